#pragma once

// The block sequence that hides a change of model pair: four blocks fade the processed signal
// out, four silent blocks follow (the first of them swaps the pair in, so the swap is never
// heard), and four blocks fade it back in. The sequence is a countdown, one step per processed
// block; 0 is idle. A shorter run of the same countdown, starting at dipStart, gives a brief dip
// to a quarter of full level and back; the editor's switch buttons, preparation and release use it.
class SwitchSequence final
{
public:
    static constexpr int selectionStart = 12; // a new model pair has been chosen
    static constexpr int swapStep = 8;        // the pending pair becomes active in this step
    static constexpr int dipStart = 3;        // short dip (editor request, preparation, release)

    struct Envelope
    {
        float start; // gain at the first sample of the block
        float end;   // gain the ramp reaches one sample after the block
    };

    // Gains of the block at this step: a ramp, silence (0 → 0) or, when idle, unity.
    static Envelope envelopeFor (int step) noexcept;

    static bool swapsAt (int step) noexcept { return step == swapStep; }

    // Applies the step's envelope in place: sample k of n is multiplied by start + k (end − start) / n.
    // Idle steps leave the samples untouched.
    static void apply (int step, float* const* channels, int numChannels, int numSamples) noexcept;

    // The step to continue with when another thread (the editor) has stored requestedStep while the
    // sequence stood at currentStep. While a swap is still ahead (fade-out or the swap block itself),
    // the request is absorbed: the running sequence already dips and comes back, and jumping to a
    // later step would skip the swap, leaving the newly chosen pair inactive. A request can neither
    // start a swap: only steps below swapStep are taken from outside.
    static int acceptRequest (int currentStep, int requestedStep) noexcept;
};

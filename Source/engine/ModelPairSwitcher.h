#pragma once

#include "model/RTNeuralLSTM.h"

#include <array>
#include <atomic>

// The model stage: the twenty model instances (a channel-0 and a channel-1 instance of each of
// the ten slots), the pair that runs and the pair chosen next, and the switch sequence that hides
// a change of pair (see SwitchSequence). The sequence's countdown is shared with the editor, whose
// switch buttons ask for a short dip from the message thread; everything else is touched only by
// preparation, release and the audio thread.
class ModelPairSwitcher final
{
public:
    static constexpr int numModelSlots = 10;
    static constexpr int noSlot = -1;

    // Loads the ten built-in model documents into both channels' instances.
    ModelPairSwitcher();

    // Chooses the pair for this rate and these switches (an unlisted rate in the host-rate mode
    // keeps the earlier choice), clears its recurrent state and starts the short dip.
    void prepare (double sampleRate, bool ultra, bool bias) noexcept;

    // Clears the active pair's recurrent state and starts the short dip.
    void release() noexcept;

    // At the start of a processed block: takes up a dip asked for by another thread, and selects a
    // new pending pair when a switch changed since the last block.
    void beginBlock (double sampleRate, bool ultra, bool bias) noexcept;

    // Whether a pair has been activated, so that the models can run.
    bool canRun() const noexcept { return modelReady && activeLeft != nullptr && activeRight != nullptr; }

    // Runs the active pair in place: channel 0 through its channel-0 instance and, when right is
    // not null, channel 1 through its channel-1 instance. Conditioned models get the drive value.
    void run (float* left, float* right, int numSamples, float drive) noexcept;

    // Performs this block's step of the switch sequence on the processed signal (fade, silence, or
    // the swap to the pending pair) and counts down. True when the step swapped the pair in.
    bool advanceSequence (float* const* channels, int numChannels, int numSamples) noexcept;

    // Clears the recurrent state of every instance that may have run in this block.
    void resetInstancesThatRan() noexcept;

    // Asks for the short dip and fade-in of the switch sequence; callable from any thread.
    void requestDip() noexcept;
    int getCountdown() const noexcept { return countdown.load(); }

    int getActiveSlot() const noexcept { return slotOf (activeLeft); }
    int getPendingSlot() const noexcept { return slotOf (pendingLeft); }

    RT_LSTM& getInstance (int channel, int slot) noexcept;

private:
    struct Pair
    {
        RT_LSTM* left = nullptr;
        RT_LSTM* right = nullptr;
        bool sharesWeights = false;
    };

    void loadBuiltInModels();
    int slotOf (const RT_LSTM* model) const noexcept;
    void startDip() noexcept;

    std::array<RT_LSTM, numModelSlots> leftModels;
    std::array<RT_LSTM, numModelSlots> rightModels;

    RT_LSTM* activeLeft = nullptr;
    RT_LSTM* activeRight = nullptr;
    RT_LSTM* pendingLeft = nullptr;
    RT_LSTM* pendingRight = nullptr;
    bool modelReady = false;         // a pair has been chosen; until then the models do not run
    bool modelIsConditioned = false; // the active pair takes the drive as a second input

    // Whether the two instances of a slot carry the same weights, so that both channels can run
    // through the stereo pair kernel. Found at preparation; looked up when a pair is chosen.
    std::array<bool, numModelSlots> slotSharesWeights {};
    bool activePairSharesWeights = false;
    bool pendingPairSharesWeights = false;

    bool switchesChanged = true; // the first block makes its own choice
    bool lastUltra = false;
    bool lastBias = false;

    // Blocks left in the switch sequence, shared with the editor. The value the audio thread (or
    // preparation and release) last stored is kept too: a different value found there at the start
    // of a block was stored by another thread, a request the sequence takes up unless a swap is
    // still ahead.
    std::atomic<int> countdown { 0 };
    int publishedCountdown = 0;
    int observedCountdown = 0;
    int step = 0; // this block's step

    std::array<RT_LSTM*, 2> instancesRunThisBlock {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModelPairSwitcher)
};

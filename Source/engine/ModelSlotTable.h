#pragma once

// Which model slot runs for a host rate and the two switches, and how far the oversampled mode
// raises that rate. Rates are compared exactly: a host at 44100.5 Hz is not a 44.1 kHz host.
// Even slots serve the recovery switch off, odd slots on; slots 8 and 9 are the 176.4/192 kHz
// models, which the oversampled mode always runs.
class ModelSlotTable final
{
public:
    static constexpr int noSlot = -1;
    static constexpr int oversampledSlot = 8; // + 1 with the recovery switch on

    // The slot for this rate and these switches, or noSlot when the host-rate mode has no model
    // for the rate.
    static int slotFor (double sampleRate, bool ultra, bool bias) noexcept;

    // Base-2 logarithm of the oversampling factor for a listed rate; previousOrder otherwise.
    static int oversamplingOrderFor (double sampleRate, int previousOrder) noexcept;
};

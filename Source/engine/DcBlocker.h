#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// The 10 Hz second-order high-pass (Q = 1/sqrt 2) that removes the models' DC offset. Its poles sit
// very close to z = 1, ever closer as the rate rises: in single precision the coefficients' rounding
// puts them on the unit circle at 192 kHz, where the filter would wander for seconds. Designed and
// run in double precision it holds its response at every rate the plug-in accepts (up to 384 kHz).
class DcBlocker final
{
public:
    static constexpr double cutoffHz = 10.0;

    DcBlocker() = default;

    // Designs for the rate and keeps one cleared state per channel. Allocates.
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    // Filters the block in place. Channels beyond the prepared count are left as they are.
    void process (juce::dsp::AudioBlock<float> block) noexcept;

    // The design's magnitude at a frequency, from its coefficients.
    double getMagnitudeForFrequency (double frequencyHz) const noexcept;

private:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // normalised: a0 = 1
    double sampleRate = 0.0;
    std::vector<std::array<double, 2>> states; // transposed direct form II, per channel

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DcBlocker)
};

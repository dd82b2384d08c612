#pragma once

#include <juce_dsp/juce_dsp.h>

// First-order high- and low-pass designs written into a filter's existing coefficient set, so
// that the block chain follows the knobs every block without allocating. The arithmetic is the
// framework's own first-order design.
//
// A first-order design is only stable below half the sample rate (the tangent of its warped
// frequency changes sign beyond it). The low-pass knob reaches 20 kHz, which a 32 kHz host
// cannot represent, so cut-offs are held just below half the rate; at 44.1 kHz and above the
// whole knob range stays untouched.
class FirstOrderFilterDesign final
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    static constexpr double highestCutoffFraction = 0.49; // of the sample rate

    static float limitCutoff (double sampleRate, float cutoffHz) noexcept;

    static void assignHighPass (Coefficients& coefficients, double sampleRate, float cutoffHz) noexcept;
    static void assignLowPass (Coefficients& coefficients, double sampleRate, float cutoffHz) noexcept;

    // Runs channel 0 of the block through the first filter and channel 1, when there is one,
    // through the second, sample by sample. Further channels are left alone.
    static void runFirstTwoChannels (juce::dsp::IIR::Filter<float>& channel0Filter,
                                     juce::dsp::IIR::Filter<float>& channel1Filter,
                                     const juce::dsp::AudioBlock<float>& block) noexcept;
};

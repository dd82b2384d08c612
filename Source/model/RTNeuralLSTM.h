#pragma once

#include <juce_core/juce_core.h>

// Placeholder until the neural runtime lands: an unloaded model passes its input through.
class RT_LSTM final
{
public:
    RT_LSTM() = default;

    void load_json (const juce::MemoryBlock&) {}
    void process (const float* input, float* output, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
            output[i] = input[i];
    }
    void process (const float* input, float, float* output, int numSamples) { process (input, output, numSamples); }
    void reset() {}

    static void processPair (RT_LSTM& left, RT_LSTM& right, const float* leftIn, const float* rightIn,
                             float* leftOut, float* rightOut, int numSamples)
    {
        left.process (leftIn, leftOut, numSamples);
        right.process (rightIn, rightOut, numSamples);
    }
    static void processPair (RT_LSTM& left, RT_LSTM& right, const float* leftIn, const float* rightIn,
                             float conditioning, float* leftOut, float* rightOut, int numSamples)
    {
        left.process (leftIn, conditioning, leftOut, numSamples);
        right.process (rightIn, conditioning, rightOut, numSamples);
    }
    bool hasSameWeightsAs (const RT_LSTM&) const { return true; }

    int inputSize = 1;
};

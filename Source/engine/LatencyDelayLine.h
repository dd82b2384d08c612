#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A whole-sample delay per channel, sized once in preparation. In the host-rate (ultra) mode it
// holds back the processed signal and the dry copy by the latency reported to the host, so that a
// host that compensates that latency sees the output in time in both modes. While the delay is not
// in use, write() keeps its history current, so that switching to the host-rate mode continues
// without replaying old audio.
class LatencyDelayLine final
{
public:
    LatencyDelayLine() = default;

    // Allocates the history; clears it.
    void prepare (int numChannels, int delaySamples);
    void reset() noexcept;

    int getDelaySamples() const noexcept { return delaySamples; }

    // Delays the samples in place. Channels beyond the prepared count are left as they are.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // Records the samples as history without delaying them.
    void write (const float* const* channels, int numChannels, int numSamples) noexcept;

private:
    template <bool replaceSamples>
    void run (float* const* channels, int numChannels, int numSamples) noexcept;

    juce::AudioBuffer<float> history;
    int delaySamples = 0;
    int position = 0; // next slot to read and overwrite, the same for every channel

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LatencyDelayLine)
};

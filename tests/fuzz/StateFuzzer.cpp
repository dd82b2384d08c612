// libFuzzer target: RovozirezAudioProcessor::setStateInformation with arbitrary bytes, as a damaged
// or hostile host project or preset file would hand them over. One processor takes every input in
// turn, as one plug-in instance would over many restores. Beyond not crashing (ASan, UBSan), every
// restore must leave each parameter finite and in its range, a save must work, and a block must
// process to finite output.

#include "FuzzHome.h"
#include "engine/RovozirezAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr double fuzzSampleRate = 48000.0; // Hz
constexpr int fuzzBlockSize = 32;

juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
RovozirezAudioProcessor* processor = nullptr;

[[noreturn]] void fail (const char* what, const juce::String& detail)
{
    std::fprintf (stderr, "velmora-fuzz-state: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    useFuzzHome();
    // Never shut down: the processor lives until the process ends, and JUCE must outlive it.
    juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    processor = new RovozirezAudioProcessor();
    processor->setRateAndBufferSizeDetails (fuzzSampleRate, fuzzBlockSize);
    processor->prepareToPlay (fuzzSampleRate, fuzzBlockSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    processor->setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto raw = processor->getParameterState().getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();
        if (! std::isfinite (raw) || raw < range.start || raw > range.end)
            fail ("parameter out of range after restore:", ranged->paramID + " = " + juce::String (raw));
    }

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    if (saved.isEmpty())
        fail ("empty state after restore", {});

    juce::AudioBuffer<float> block (2, fuzzBlockSize);
    for (int i = 0; i < fuzzBlockSize; ++i)
        for (int channel = 0; channel < 2; ++channel)
            block.setSample (channel, i, 0.5f * std::sin (0.1f * (float) i + (float) channel));
    juce::MidiBuffer midi;
    processor->processBlock (block, midi);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < fuzzBlockSize; ++i)
            if (! std::isfinite (block.getSample (channel, i)))
                fail ("non-finite output after restore", {});
    return 0;
}

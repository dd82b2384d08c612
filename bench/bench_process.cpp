// Real-time factor of the whole block chain: processBlock on stereo 512-sample blocks of a
// music-like programme, at four host rates, with ultra on (models at the host rate) and off
// (models oversampled to 176.4/192 kHz). "models_only" runs just the pair of model instances over
// the same number of model steps, the arithmetic floor the chain is measured against.
//
// Counter x_realtime: seconds of audio processed per second of CPU time on one core.

#include "engine/RovozirezAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>

namespace
{
constexpr int blockSize = 512;
constexpr int programmeBlocks = 64; // cycled, so the models see moving material

void fillProgramme (juce::AudioBuffer<float>& buffer, double rate)
{
    juce::Random random (17);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = i / rate;
            const double swell = 0.6 + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.3 * t);
            const double tone = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t + ch)
                                + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t)
                                + 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 2637.0 * t);
            buffer.setSample (ch, i, (float) (0.3 * swell * (tone + 0.05 * (random.nextFloat() * 2.0f - 1.0f))));
        }
}

void setRaw (RovozirezAudioProcessor& processor, const char* id, float raw)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
}

void processBlockBenchmark (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const bool ultra = state.range (1) != 0;

    RovozirezAudioProcessor processor;
    setRaw (processor, "ultraButton", ultra ? 1.0f : 0.0f);
    setRaw (processor, "driveKnob", 0.6f);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> programme (2, blockSize * programmeBlocks);
    fillProgramme (programme, rate);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    int next = 0;
    const auto processNext = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, programme, ch, next * blockSize, blockSize);
        next = (next + 1) % programmeBlocks;
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    };

    for (int b = 0; b < programmeBlocks; ++b) // past the first switch sequence
        processNext();

    for (auto _ : state)
        processNext();

    state.counters["x_realtime"] = benchmark::Counter (blockSize / rate, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel (ultra ? "ultra on" : "ultra off");
}

void modelsOnlyBenchmark (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const bool ultra = state.range (1) != 0;
    const int factor = ultra ? 1 : (rate <= 48000.0 ? 4 : rate <= 96000.0 ? 2 : 1);
    const int steps = blockSize * factor;

    RovozirezAudioProcessor processor;
    setRaw (processor, "ultraButton", ultra ? 1.0f : 0.0f);
    processor.prepareToPlay (rate, blockSize);
    auto& left = processor.getModelInstance (0, processor.getActiveModelSlot());
    auto& right = processor.getModelInstance (1, processor.getActiveModelSlot());

    juce::AudioBuffer<float> programme (2, steps * 16);
    fillProgramme (programme, rate * factor);
    juce::AudioBuffer<float> block (2, steps);

    int next = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, programme, ch, next * steps, steps);
        next = (next + 1) % 16;
        RT_LSTM::processPair (left, right, block.getReadPointer (0), block.getReadPointer (1),
                              block.getWritePointer (0), block.getWritePointer (1), steps);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.counters["x_realtime"] = benchmark::Counter (blockSize / rate, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel (ultra ? "ultra on" : "ultra off");
}

void rates (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "rate", "ultra" });
    for (const int ultra : { 0, 1 })
        for (const int rate : { 44100, 48000, 96000, 192000 })
            b->Args ({ rate, ultra });
    b->Unit (benchmark::kMicrosecond);
}
} // namespace

BENCHMARK (processBlockBenchmark)->Apply (rates)->Name ("process_block");
BENCHMARK (modelsOnlyBenchmark)->Apply (rates)->Name ("models_only");

int main (int argc, char** argv)
{
    // The processor writes its default preset under the user's documents: keep that in a
    // throw-away home.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("velmora-bench-home", "", false);
    home.getChildFile ("Documents").createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DOCUMENTS_DIR", home.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            result = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    home.deleteRecursively();
    return result;
}

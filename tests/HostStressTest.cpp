// The processor driven the way careless and busy hosts drive it: every sample rate a host may
// choose, blocks of every size up to the prepared one, preparation and release in any order,
// parameters moved from another thread and automated every block, many instances at once.
// Whatever happens, the output stays finite and never subnormal.

#include "BlockChainFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <random>
#include <thread>

namespace
{
using BlockChainFixture::Runner;
using ProcessorFixture::setRaw;

// No legitimate setting takes the output this far above full scale: the largest gains in the
// chain (trims, output level and automatic makeup) stay well below it.
constexpr float implausibleLevel = 1000.0f;

::testing::AssertionResult wellFormed (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto value = buffer.getSample (channel, i);
            if (! std::isfinite (value))
                return ::testing::AssertionFailure()
                       << "non-finite sample " << value << " at channel " << channel << ", " << i;
            if (value != 0.0f && std::abs (value) < FLT_MIN)
                return ::testing::AssertionFailure()
                       << "subnormal sample " << value << " at channel " << channel << ", " << i;
            if (std::abs (value) > implausibleLevel)
                return ::testing::AssertionFailure()
                       << "runaway sample " << value << " at channel " << channel << ", " << i;
        }
    return ::testing::AssertionSuccess();
}

std::unique_ptr<RovozirezAudioProcessor> makeProcessor (bool ultra, int numChannels = 2)
{
    auto processor = std::make_unique<RovozirezAudioProcessor>();
    if (numChannels == 1)
        BlockChainFixture::useLayout (*processor, juce::AudioChannelSet::mono());
    setRaw (*processor, "ultraButton", ultra ? 1.0f : 0.0f);
    setRaw (*processor, "driveKnob", 0.8f); // well into the models' saturation
    return processor;
}

void prepare (RovozirezAudioProcessor& processor, double sampleRate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

// A run of silence after sound: where recursive filters and models decay towards denormals.
::testing::AssertionResult silenceStaysWellFormed (Runner& runner, int blockSize, int numBlocks)
{
    for (int b = 0; b < numBlocks; ++b)
    {
        auto block = runner.block (blockSize, 0.0f);
        if (auto result = wellFormed (block); ! result)
            return result << " in silent block " << b;
    }
    return ::testing::AssertionSuccess();
}

constexpr double hostRates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };

class EveryHostRate : public ::testing::TestWithParam<double>
{
};

// Prepared for 512, then one block of every size from 1 to 512, in both model modes; then
// silence long enough for every tail to decay.
TEST_P (EveryHostRate, BlocksOfEverySizeUpToThePreparedOne)
{
    const double sampleRate = GetParam();
    constexpr int preparedBlock = 512;

    for (const bool ultra : { true, false })
    {
        SCOPED_TRACE (ultra ? "ultra on" : "ultra off");
        auto processor = makeProcessor (ultra);
        prepare (*processor, sampleRate, preparedBlock);
        Runner runner { *processor, sampleRate, 2 };

        for (int size = 1; size <= preparedBlock; ++size)
        {
            auto block = runner.block (size, 0.9f);
            ASSERT_TRUE (wellFormed (block)) << "block of " << size;
        }
        EXPECT_TRUE (silenceStaysWellFormed (runner, preparedBlock, (int) (sampleRate / preparedBlock)));
        processor->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (HostStress, EveryHostRate, ::testing::ValuesIn (hostRates),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

TEST (HostStress, MonoAtEveryRateWithEmptyAndSingleSampleBlocks)
{
    for (const double sampleRate : hostRates)
    {
        SCOPED_TRACE (sampleRate);
        auto processor = makeProcessor (false, 1);
        ASSERT_EQ (processor->getTotalNumOutputChannels(), 1);
        prepare (*processor, sampleRate, 64);
        Runner runner { *processor, sampleRate, 1 };
        for (const int size : { 0, 1, 64, 0, 1, 63, 2, 64 })
            ASSERT_TRUE (wellFormed (runner.block (size, 0.9f))) << "block of " << size;
    }
}

// Hosts prepare again without releasing, release without preparing, release twice, and change
// rate and block size between runs; each run must start cleanly from whatever came before.
TEST (HostStress, PrepareReleasePrepareCycles)
{
    struct Step
    {
        enum Kind
        {
            prepare,
            release,
            process
        } kind;
        double sampleRate = 0.0;
        int blockSize = 0;
    };
    // Each preparation beside the block that follows it.
    // clang-format off
    const std::vector<Step> steps {
        { Step::release },
        { Step::prepare, 44100.0, 512 },  { Step::process },
        { Step::prepare, 96000.0, 128 },  { Step::process }, // again, without release
        { Step::release },                { Step::release },
        { Step::process },                                     // not prepared: audio untouched
        { Step::prepare, 32000.0, 2048 }, { Step::process },
        { Step::release },
        { Step::prepare, 192000.0, 1 },   { Step::process },
        { Step::prepare, 48000.0, 4096 }, { Step::process },
        { Step::prepare, 384000.0, 300 }, { Step::process },
        { Step::release },
    };
    // clang-format on

    for (const bool ultra : { true, false })
    {
        SCOPED_TRACE (ultra ? "ultra on" : "ultra off");
        auto processor = makeProcessor (ultra);
        double sampleRate = 44100.0;
        int blockSize = 512;
        bool prepared = false;

        for (size_t s = 0; s < steps.size(); ++s)
        {
            const auto& step = steps[s];
            SCOPED_TRACE ("step " + std::to_string (s));
            if (step.kind == Step::prepare)
            {
                sampleRate = step.sampleRate;
                blockSize = step.blockSize;
                prepare (*processor, sampleRate, blockSize);
                prepared = true;
            }
            else if (step.kind == Step::release)
            {
                processor->releaseResources();
                prepared = false;
            }
            else
            {
                Runner runner { *processor, sampleRate, 2 };
                const auto numBlocks = juce::jmax (16, (int) (0.05 * sampleRate / blockSize));
                for (int b = 0; b < numBlocks; ++b)
                {
                    juce::AudioBuffer<float> input (2, blockSize);
                    BlockChainFixture::fillProgramme (input, runner.position, sampleRate, 0.9f);
                    auto output = runner.block (blockSize, 0.9f);
                    ASSERT_TRUE (wellFormed (output));
                    if (! prepared)
                        ASSERT_TRUE (BlockChainFixture::sameSamples (output, input));
                }
            }
        }
    }
}

// The host's automation thread (or its GUI) moves every parameter while the audio thread runs.
// Also the test that the ThreadSanitizer run (scripts/ci-tsan.sh) runs.
TEST (HostStressThreads, ParametersSetFromAnotherThreadWhileProcessing)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;
    constexpr double audioSeconds = 1.0;

    auto processor = makeProcessor (false);
    prepare (*processor, sampleRate, blockSize);

    std::atomic<bool> processing { true };
    std::atomic<long> parameterChanges { 0 };
    std::thread automation (
        [&]
        {
            std::mt19937 random (7);
            std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
            const auto& parameters = processor->getParameters();
            while (processing.load())
            {
                for (auto* parameter : parameters)
                    parameter->setValueNotifyingHost (normalised (random));
                parameterChanges.fetch_add (1);
                std::this_thread::yield();
            }
        });

    Runner runner { *processor, sampleRate, 2 };
    const auto numBlocks = (int) (audioSeconds * sampleRate / blockSize);
    bool allWellFormed = true;
    for (int b = 0; b < numBlocks && allWellFormed; ++b)
    {
        auto block = runner.block (blockSize, 0.9f);
        auto result = wellFormed (block);
        allWellFormed = result;
        EXPECT_TRUE (result) << "block " << b;
    }
    processing = false;
    automation.join();
    processor->releaseResources();

    EXPECT_GT (parameterChanges.load(), 0);
}

// A minute of audio in random block sizes, every parameter moved at random before every block
// (the switches less often, so that their fade sequences also run to the end), with loud
// passages, silence and the power switch in between.
TEST (HostStress, RandomAutomationEveryBlockForAMinute)
{
    constexpr double sampleRate = 44100.0;
    constexpr int preparedBlock = 1024;
    constexpr double audioSeconds = 60.0;
    constexpr float switchFlipChance = 0.03f; // per switch, per block

    auto processor = makeProcessor (true);
    prepare (*processor, sampleRate, preparedBlock);
    Runner runner { *processor, sampleRate, 2 };

    std::mt19937 random (2024);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_int_distribution<int> blockSizes (1, preparedBlock);
    const auto& parameters = processor->getParameters();

    const auto totalSamples = (long long) (audioSeconds * sampleRate);
    int blockNumber = 0;
    while (runner.position < totalSamples)
    {
        for (auto* parameter : parameters)
        {
            const bool isSwitch = parameter->getNumSteps() == 2;
            if (! isSwitch)
                parameter->setValueNotifyingHost (unit (random));
            else if (unit (random) < switchFlipChance)
                parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 1.0f : 0.0f);
        }

        // Level by stretch of about a second: silence, quiet, normal, hot (+6 dBFS peaks).
        const auto stretch = (runner.position / (long long) sampleRate) % 4;
        const float level = stretch == 0 ? 0.0f : stretch == 1 ? 0.01f : stretch == 2 ? 0.3f : 2.0f;

        const auto size = blockSizes (random);
        auto block = runner.block (size, level);
        ASSERT_TRUE (wellFormed (block)) << "block " << blockNumber << " of " << size << " samples";
        ++blockNumber;
    }
}

// Hosts run many instances on several threads at once. Every instance must sound exactly as it
// does alone: nothing may be shared between instances.
TEST (HostStressThreads, ThirtyTwoInstancesProcessingAtOnce)
{
    constexpr int numInstances = 32;
    constexpr int numSettings = 4;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numBlocks = 24;

    const auto configure = [] (RovozirezAudioProcessor& processor, int settings)
    {
        setRaw (processor, "ultraButton", (settings & 1) != 0 ? 1.0f : 0.0f);
        setRaw (processor, "BiasButton", (settings & 2) != 0 ? 1.0f : 0.0f);
        setRaw (processor, "driveKnob", 0.2f + 0.2f * (float) settings);
        setRaw (processor, "drymixKnob", 100.0f - 10.0f * (float) settings);
    };

    const auto render = [&] (RovozirezAudioProcessor& processor)
    {
        juce::AudioBuffer<float> output (2, numBlocks * blockSize);
        Runner runner { processor, sampleRate, 2 };
        for (int b = 0; b < numBlocks; ++b)
        {
            auto block = runner.block (blockSize, 0.8f);
            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, b * blockSize, block, channel, 0, blockSize);
        }
        return output;
    };

    std::vector<juce::AudioBuffer<float>> alone;
    for (int settings = 0; settings < numSettings; ++settings)
    {
        RovozirezAudioProcessor processor;
        configure (processor, settings);
        prepare (processor, sampleRate, blockSize);
        alone.push_back (render (processor));
    }

    std::vector<std::unique_ptr<RovozirezAudioProcessor>> instances;
    for (int i = 0; i < numInstances; ++i)
    {
        instances.push_back (std::make_unique<RovozirezAudioProcessor>());
        configure (*instances.back(), i % numSettings);
        prepare (*instances.back(), sampleRate, blockSize);
    }

    std::vector<juce::AudioBuffer<float>> together ((size_t) numInstances);
    std::atomic<int> waiting { numInstances };
    std::vector<std::thread> threads;
    for (int i = 0; i < numInstances; ++i)
        threads.emplace_back (
            [&, i]
            {
                // Start together, so that the instances really overlap.
                waiting.fetch_sub (1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                together[(size_t) i] = render (*instances[(size_t) i]);
            });
    for (auto& thread : threads)
        thread.join();

    for (int i = 0; i < numInstances; ++i)
    {
        EXPECT_TRUE (wellFormed (together[(size_t) i])) << "instance " << i;
        EXPECT_TRUE (BlockChainFixture::sameSamples (together[(size_t) i], alone[(size_t) (i % numSettings)]))
            << "instance " << i << " sounds different beside the others";
    }
}
} // namespace

// Hosts that break their promised block size: the built VST3 and LV2, loaded through JUCE's hosting
// classes, prepared for one block size and then sent longer blocks, or prepared for empty blocks
// and then sent audio. Both must neither crash nor touch memory outside their buffers (the
// AddressSanitizer build of scripts/ci-host-asan.sh runs this program), and a long block must sound
// exactly like the same samples sent in blocks of the prepared size.

#include "HostedPlugins.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr int preparedBlock = 512; // samples
constexpr double sampleRate = 48000.0;

struct Case
{
    Format format;
    int blockFactor; // the blocks sent, in prepared blocks
    bool ultra;
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << formatName (c.format) << " blocks of " << c.blockFactor << "x, ultra " << c.ultra;
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, int preparedSize, int sentSize)
{
    plugin.enableAllBuses();
    plugin.prepareToPlay (sampleRate, preparedSize);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    auto audio = programme (sampleRate);
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += sentSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                        juce::jmin (sentSize, audio.getNumSamples() - start));
        midi.clear();
        plugin.processBlock (block, midi);
    }
    plugin.releaseResources();
    return audio;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const auto d = std::abs (a.getSample (channel, i) - b.getSample (channel, i));
            if (! (d <= largest))
                largest = std::isnan (d) ? INFINITY : d;
        }
    return largest;
}

HostTestSignal::Settings settingsFor (bool ultra)
{
    return ultra ? HostTestSignal::ultraSettings() : HostTestSignal::oversampledSettings();
}

class HostedLongBlockTest : public ::testing::TestWithParam<Case>
{
};

TEST_P (HostedLongBlockTest, SoundsLikeTheSameSamplesInPreparedBlocks)
{
    const auto [format, blockFactor, ultra] = GetParam();

    auto longBlocks = loadPlugin (format, sampleRate, preparedBlock);
    auto preparedBlocks = loadPlugin (format, sampleRate, preparedBlock);
    ASSERT_NE (longBlocks, nullptr);
    ASSERT_NE (preparedBlocks, nullptr);
    applySettings (*longBlocks, format, settingsFor (ultra));
    applySettings (*preparedBlocks, format, settingsFor (ultra));

    const auto hosted = render (*longBlocks, preparedBlock, blockFactor * preparedBlock);
    const auto expected = render (*preparedBlocks, preparedBlock, preparedBlock);
    EXPECT_EQ (largestDifference (hosted, expected), 0.0f);
}

// After a preparation for empty blocks the processor has nothing to process audio with: it passes
// the audio through as it came, in every mode, and the format must not break on the way.
TEST_P (HostedLongBlockTest, PassesAudioThroughAfterAPreparationForEmptyBlocks)
{
    const auto [format, blockFactor, ultra] = GetParam();

    auto plugin = loadPlugin (format, sampleRate, preparedBlock);
    ASSERT_NE (plugin, nullptr);
    applySettings (*plugin, format, settingsFor (ultra));

    const auto hosted = render (*plugin, 0, blockFactor * preparedBlock);
    EXPECT_EQ (largestDifference (hosted, programme (sampleRate)), 0.0f);
}

std::vector<Case> cases()
{
    std::vector<Case> result;
    for (auto format : { Format::vst3, Format::lv2 })
        for (int factor : { 1, 2, 8 })
            for (bool ultra : { false, true })
                result.push_back ({ format, factor, ultra });
    return result;
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedLongBlockTest, ::testing::ValuesIn (cases()),
                          [] (const auto& info)
                          {
                              return std::string (formatName (info.param.format)) + "_blocks_x"
                                     + std::to_string (info.param.blockFactor)
                                     + (info.param.ultra ? "_ultra" : "_oversampled");
                          });

} // namespace

// Blocks longer than the preparation's largest block: the chain runs them as consecutive blocks of
// the prepared size, so they sound exactly like the same audio sent in blocks of that size.

#include "BlockChainFixture.h"

#include "engine/SwitchSequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ProcessorFixture;
using namespace BlockChainFixture;

namespace
{
struct Setting
{
    double rate;
    bool ultra;
    juce::AudioChannelSet layout;

    std::string describe() const
    {
        return layout.getDescription().toStdString() + ", " + std::to_string ((int) rate) + " Hz, ultra "
               + (ultra ? "on" : "off");
    }
};

std::unique_ptr<RovozirezAudioProcessor> preparedProcessor (const Setting& setting, int blockSize)
{
    auto processor = std::make_unique<RovozirezAudioProcessor>();
    EXPECT_TRUE (useLayout (*processor, setting.layout));
    setRaw (*processor, "ultraButton", setting.ultra ? 1.0f : 0.0f);
    setRaw (*processor, "BiasButton", 0.0f);
    setRaw (*processor, "drymixKnob", 60.0f); // both paths heard
    setRaw (*processor, "driveKnob", 0.7f);
    processor->prepareToPlay (setting.rate, blockSize);
    return processor;
}

// Feeds `sizes` to one processor as they stand and to a twin cut into blocks of at most
// `preparedSize`, with the same parameter changes at the same points of the programme, and
// expects the same samples, meter and sequence state.
void expectSameAsPreparedSizeBlocks (const Setting& setting, int preparedSize, const std::vector<int>& sizes)
{
    const auto where = setting.describe() + ", prepared for " + std::to_string (preparedSize);
    auto whole = preparedProcessor (setting, preparedSize);
    auto cut = preparedProcessor (setting, preparedSize);
    const int numChannels = setting.layout.size();
    juce::MidiBuffer midi;
    long long position = 0;

    for (size_t b = 0; b < sizes.size(); ++b)
    {
        if (b == sizes.size() / 2) // a selection and its switch sequence across the long blocks
            for (auto* processor : { whole.get(), cut.get() })
                setRaw (*processor, "BiasButton", 1.0f);

        const int n = sizes[b];
        juce::AudioBuffer<float> longBlock (numChannels, n);
        fillProgramme (longBlock, position, setting.rate);
        juce::AudioBuffer<float> pieces;
        pieces.makeCopyOf (longBlock);

        whole->processBlock (longBlock, midi);
        for (int start = 0; start == 0 || start < n; start += preparedSize) // an empty block is sent too
        {
            juce::AudioBuffer<float> piece (pieces.getArrayOfWritePointers(), numChannels, start,
                                            juce::jmin (preparedSize, n - start));
            cut->processBlock (piece, midi);
        }
        position += n;

        ASSERT_TRUE (sameSamples (longBlock, pieces)) << where << ", block " << b << " of " << n << " samples";
        ASSERT_EQ (whole->getSwitchCountdown(), cut->getSwitchCountdown()) << where << ", block " << b;
        ASSERT_EQ (whole->getMeterLevel(), cut->getMeterLevel()) << where << ", block " << b;
    }
}
} // namespace

TEST (LongBlock, SoundsLikeTheSameAudioInPreparedSizeBlocks)
{
    constexpr int preparedSize = 256;
    constexpr int longSize = preparedSize * 7 / 2; // 3.5 times the prepared size
    // Long blocks, with an empty block and blocks within the prepared size among them.
    const std::vector<int> sizes { longSize, longSize, 0, longSize, preparedSize, longSize, 100, longSize, longSize };

    for (const double rate : { 44100.0, 48000.0 })
        for (const bool ultra : { true, false })
            for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
                expectSameAsPreparedSizeBlocks ({ rate, ultra, layout }, preparedSize, sizes);
}

TEST (LongBlock, PreparedForOneSample)
{
    for (const bool ultra : { true, false })
        expectSameAsPreparedSizeBlocks ({ 48000.0, ultra, juce::AudioChannelSet::stereo() }, 1, { 37, 1, 0, 53, 16 });
}

TEST (LongBlock, PreparedForEmptyBlocks)
{
    // Nothing is sized for audio: a block with samples is left as it came, an empty block still
    // steps the sequence.
    for (const bool ultra : { true, false })
    {
        auto processor = preparedProcessor ({ 44100.0, ultra, juce::AudioChannelSet::stereo() }, 0);
        juce::MidiBuffer midi;

        juce::AudioBuffer<float> buffer (2, 64);
        fillProgramme (buffer, 0, 44100.0);
        juce::AudioBuffer<float> input;
        input.makeCopyOf (buffer);
        processor->processBlock (buffer, midi);
        EXPECT_TRUE (sameSamples (buffer, input)) << (ultra ? "ultra on" : "ultra off");

        auto twin = preparedProcessor ({ 44100.0, ultra, juce::AudioChannelSet::stereo() }, 512);
        juce::AudioBuffer<float> empty (2, 0);
        processor->processBlock (empty, midi);
        twin->processBlock (empty, midi);
        EXPECT_EQ (processor->getSwitchCountdown(), SwitchSequence::selectionStart - 1);
        EXPECT_EQ (processor->getSwitchCountdown(), twin->getSwitchCountdown());
        EXPECT_EQ (processor->getMeterLevel(), twin->getMeterLevel());
    }
}

// No heap traffic on the audio thread: HeapEventCounter (tests/support) counts it on the calling
// thread while armed. Other tests and other threads are not affected.

#include "BlockChainFixture.h"

#include "engine/SwitchSequence.h"
#include "support/HeapEventCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

using namespace ProcessorFixture;
using namespace BlockChainFixture;

// Runs the processor's processBlock with a HeapEventCounter armed on the calling thread and
// requires a count of zero, then requires every output sample to be normal or zero. This first
// test shows that the counter does register heap traffic, without which the zeros in the later
// tests would prove nothing. The later tests set parameters and prepare the processor first, then
// arm the counter just around the call. Strings, signal generation and output checks stay outside
// the armed stretch, because the test's own allocations on this thread would be counted too.
TEST (RealTimeSafety, CounterSeesAllocations)
{
    long events = 0;
    {
        // The blocks go through a volatile pointer: the optimiser drops a malloc and free pair
        // whose block nobody reads.
        HeapEventCounter counter;
        void* volatile block = std::malloc (100);
        std::free (block);
        // The vector object and its ten-int storage are separate allocations, so this line and the
        // reset below give two allocations and two releases.
        auto vector = std::make_unique<std::vector<int>> (10);
        vector.reset();
        juce::HeapBlock<float> heap (64);
        block = heap.get();
        heap.free();
        events = counter.events();
    }
    // As written, the scope makes four allocations and four releases. The four allocations alone
    // cannot reach six, so the bound also requires releases to be counted.
    EXPECT_GE (events, 6);
}

namespace
{
constexpr int maximumBlock = 4096;

// Rejects NaN, infinities and subnormal numbers. ASSERT_TRUE returns from this helper at the first
// bad sample, so a bad block gives one message and the calling test goes on.
void expectCleanOutput (const juce::AudioBuffer<float>& buffer, const std::string& where)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = buffer.getSample (ch, i);
            const int kind = std::fpclassify (x);
            ASSERT_TRUE (kind == FP_NORMAL || kind == FP_ZERO)
                << where << ": channel " << ch << " sample " << i << " = " << x;
        }
}
} // namespace

TEST (RealTimeSafety, ProcessBlockNeverTouchesTheHeap)
{
    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 32000.0 };

    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        // One processor lives through all fourteen preparations of a layout, seven rates with
        // ultra on and off, so whatever one run leaves behind meets the next preparation. The last
        // rate drops from 192000 to 32000.
        RovozirezAudioProcessor processor;
        ASSERT_TRUE (useLayout (processor, layout));
        const int channels = layout.size();
        juce::MidiBuffer midi;
        // The fixed seed gives the same sequence of block sizes on each run, so a failing block
        // can be found again.
        std::mt19937 random (5);
        juce::AudioBuffer<float> storage (channels, maximumBlock);
        // Running sample offset for fillProgramme. It grows by each block's length and is not
        // reset between rates.
        long long position = 0;

        for (const double rate : rates)
            for (const bool ultra : { true, false })
            {
                const auto where = layout.getDescription().toStdString() + ", " + std::to_string ((int) rate)
                                   + " Hz, ultra " + (ultra ? "on" : "off");
                setRaw (processor, "ultraButton", ultra ? 1.0f : 0.0f);
                setRaw (processor, "BiasButton", 0.0f);
                setRaw (processor, "drymixKnob", 100.0f);
                processor.prepareToPlay (rate, maximumBlock);

                const int sizes[] = { 1, 17, 64, 512, maximumBlock, 0 };
                int blockIndex = 0;
                const auto processOne = [&] (bool poison = false)
                {
                    // The sizes repeat every six blocks, and the 0 entry stands for a random
                    // length. Fourteen blocks are two full rounds followed by blocks of 1 and 17
                    // samples.
                    int n = sizes[blockIndex % 6];
                    if (n == 0)
                        n = 1 + (int) (random() % maximumBlock); // a varying size up to the prepared maximum
                    ++blockIndex;

                    // Refers to the first n samples of storage instead of owning any, so n must
                    // not exceed maximumBlock.
                    juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), channels, n);
                    fillProgramme (buffer, position, rate);
                    position += n;
                    // The index n / 2 is valid even for a block of one sample, where it is 0. The
                    // poisoned block's own output must pass expectCleanOutput as well.
                    if (poison)
                        buffer.setSample (0, n / 2, std::numeric_limits<float>::quiet_NaN());

                    long events = 0;
                    {
                        // The inner scope disarms the counter before the failure message and the
                        // block's label are built, as both allocate strings. The count therefore
                        // has to be copied out before the scope closes.
                        HeapEventCounter counter;
                        processor.processBlock (buffer, midi);
                        events = counter.events();
                    }
                    EXPECT_EQ (events, 0) << where << ", block " << blockIndex << " of " << n << " samples";
                    expectCleanOutput (buffer, where + ", block " + std::to_string (blockIndex));
                };

                for (int b = 0; b < 14; ++b) // the first selection's full sequence
                    processOne();

                setRaw (processor, "BiasButton",
                        1.0f); // a second full sequence, with an editor request in its fade-out
                for (int b = 0; b < 14; ++b)
                {
                    if (b == 2)
                        processor.requestSwitchDip();
                    processOne();
                }

                processor.requestSwitchDip(); // a dip while idle
                setRaw (processor, "drymixKnob", 35.0f);
                for (int b = 0; b < 4; ++b)
                    processOne();

                setRaw (processor, "powerButton", 1.0f);
                processOne();
                processOne();
                setRaw (processor, "powerButton", 0.0f);
                setRaw (processor, "drymixKnob", 100.0f);
                setRaw (processor, "ultraButton", ultra ? 0.0f : 1.0f); // a mode change while running
                for (int b = 0; b < 13; ++b)
                    processOne();

                // This is the 48th block of the run: blockIndex is 47 and 47 % 6 is 5, so the NaN
                // lands in a block of random length. The block after it holds a single sample,
                // which must already be clean.
                processOne (true); // the memories are cleared after a non-finite sample
                processOne();

                juce::AudioBuffer<float> empty (storage.getArrayOfWritePointers(), channels, 0);
                HeapEventCounter counter;
                processor.processBlock (empty, midi);
                // The count is read before the message is streamed, so the string work of a
                // failure cannot add to it. This counter stays armed until the loop body ends.
                EXPECT_EQ (counter.events(), 0) << where << ", empty block";
            }
    }
}

TEST (RealTimeSafety, LayoutWidenedWithoutPreparingAgain)
{
    // Blocks with more channels than the preparation sized the chain for run on the prepared
    // channels alone; that takes no heap either.
    for (const bool ultra : { true, false })
    {
        RovozirezAudioProcessor processor;
        ASSERT_TRUE (useLayout (processor, juce::AudioChannelSet::mono()));
        setRaw (processor, "ultraButton", ultra ? 1.0f : 0.0f);
        processor.prepareToPlay (48000.0, 512);
        // The order is the point here: the chain is prepared for mono, and the layout widens with
        // no second prepareToPlay.
        ASSERT_TRUE (useLayout (processor, juce::AudioChannelSet::stereo()));

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 512);
        for (int b = 0; b < 16; ++b)
        {
            fillProgramme (buffer, b * 512, 48000.0);
            long events = 0;
            {
                HeapEventCounter counter;
                processor.processBlock (buffer, midi);
                events = counter.events();
            }
            EXPECT_EQ (events, 0) << (ultra ? "ultra on" : "ultra off") << ", block " << b;
            // Both channels are checked, including the one the preparation did not size the chain
            // for.
            expectCleanOutput (buffer, "widened layout, block " + std::to_string (b));
        }
    }
}

TEST (RealTimeSafety, BlocksLongerThanPreparedTakeNoHeap)
{
    // Over-long blocks run as prepared-size pieces of the host's buffer; cutting them takes no
    // heap, and neither does the dry copy of a piece shorter than the prepared size.
    struct Case
    {
        int preparedSize;
        int blockSize;
    };
    // 896 samples prepared for 256 make three full pieces and one of 128, which covers a short
    // last piece. 37 samples prepared for 1 make 37 pieces of a single sample.
    const Case cases[] = { { 256, 896 }, { 1, 37 } };

    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
        for (const double rate : { 44100.0, 48000.0 })
            for (const bool ultra : { true, false })
                for (const auto& c : cases)
                {
                    const auto where = layout.getDescription().toStdString() + ", " + std::to_string ((int) rate)
                                       + " Hz, ultra " + (ultra ? "on" : "off") + ", " + std::to_string (c.blockSize)
                                       + " samples prepared for " + std::to_string (c.preparedSize);
                    // A new processor for each combination, so that each one goes through its
                    // first selection.
                    RovozirezAudioProcessor processor;
                    ASSERT_TRUE (useLayout (processor, layout));
                    setRaw (processor, "ultraButton", ultra ? 1.0f : 0.0f);
                    setRaw (processor, "drymixKnob", 50.0f);
                    processor.prepareToPlay (rate, c.preparedSize);

                    juce::MidiBuffer midi;
                    juce::AudioBuffer<float> buffer (layout.size(), c.blockSize);
                    for (int b = 0; b < 16; ++b) // through the first selection's full sequence
                    {
                        fillProgramme (buffer, (long long) b * c.blockSize, rate);
                        long events = 0;
                        {
                            HeapEventCounter counter;
                            processor.processBlock (buffer, midi);
                            events = counter.events();
                        }
                        EXPECT_EQ (events, 0) << where << ", block " << b;
                        expectCleanOutput (buffer, where + ", block " + std::to_string (b));
                    }
                }
}

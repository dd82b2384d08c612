#include "BlockChainFixture.h"

#include "engine/SwitchSequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace ProcessorFixture;
using namespace BlockChainFixture;

TEST (SwitchSequence, TwelveBlockEnvelope)
{
    // Step value → gain at the first sample and gain one sample past the block.
    const float expected[13][2] = { { 1.0f, 1.0f },  { 0.75f, 1.0f }, { 0.5f, 0.75f }, { 0.25f, 0.5f }, { 0.0f, 0.25f },
                                    { 0.0f, 0.0f },  { 0.0f, 0.0f },  { 0.0f, 0.0f },  { 0.0f, 0.0f },  { 0.25f, 0.0f },
                                    { 0.5f, 0.25f }, { 0.75f, 0.5f }, { 1.0f, 0.75f } };
    for (int step = 0; step <= 12; ++step)
    {
        const auto envelope = SwitchSequence::envelopeFor (step);
        EXPECT_EQ (envelope.start, expected[step][0]) << "step " << step;
        EXPECT_EQ (envelope.end, expected[step][1]) << "step " << step;
    }
    EXPECT_TRUE (SwitchSequence::swapsAt (8));
    EXPECT_FALSE (SwitchSequence::swapsAt (9));

    // Applied to a constant block: a + k (b − a) / n on every channel.
    constexpr int n = 100;
    for (int step = -1; step <= 13; ++step)
    {
        std::vector<float> left (n, 0.5f), right (n, -2.0f);
        float* channels[] = { left.data(), right.data() };
        SwitchSequence::apply (step, channels, 2, n);
        const auto envelope = SwitchSequence::envelopeFor (step);
        for (int k = 0; k < n; ++k)
        {
            const float gain = (step >= 1 && step <= 12)
                                   ? envelope.start + (float) k * (envelope.end - envelope.start) / (float) n
                                   : 1.0f;
            ASSERT_EQ (left[(size_t) k], 0.5f * gain) << "step " << step << " sample " << k;
            ASSERT_EQ (right[(size_t) k], -2.0f * gain) << "step " << step << " sample " << k;
        }
    }
}

TEST (SwitchSequence, RequestsNeverSkipAPendingSwap)
{
    // Fade-out and swap steps absorb a request; afterwards it is taken as it comes.
    for (int current = SwitchSequence::swapStep; current <= SwitchSequence::selectionStart; ++current)
        EXPECT_EQ (SwitchSequence::acceptRequest (current, SwitchSequence::dipStart), current);
    for (int current = 0; current < SwitchSequence::swapStep; ++current)
        EXPECT_EQ (SwitchSequence::acceptRequest (current, SwitchSequence::dipStart), SwitchSequence::dipStart);

    // A request can not reach the swap either.
    EXPECT_EQ (SwitchSequence::acceptRequest (2, SwitchSequence::swapStep), 2);
    EXPECT_EQ (SwitchSequence::acceptRequest (0, 12), 0);
    EXPECT_EQ (SwitchSequence::acceptRequest (4, -5), 4);
}

namespace
{
struct RequestFixture
{
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 256;

    RovozirezAudioProcessor processor;
    Runner runner { processor, rate, 2 };

    RequestFixture()
    {
        processor.prepareToPlay (rate, blockSize);
        runner.run (40, blockSize);
    }

    int step()
    {
        runner.block (blockSize);
        return processor.getSwitchCountdown();
    }
};
} // namespace

TEST (SwitchSequence, EditorRequestDuringFadeOutKeepsTheSwap)
{
    for (const int requestAfter : { 1, 2, 3, 4 }) // blocks into the sequence: the last leaves the swap next
    {
        SCOPED_TRACE ("request after " + juce::String (requestAfter) + " blocks");
        RequestFixture f;
        const bool biasBefore = rawValue (f.processor, "BiasButton") != 0.0f;
        setRaw (f.processor, "BiasButton", biasBefore ? 0.0f : 1.0f);
        const int slot = biasBefore ? 2 : 3;

        std::vector<int> countdowns;
        for (int b = 0; b < 12; ++b)
        {
            if (b == requestAfter)
                f.processor.requestSwitchDip();
            countdowns.push_back (f.step());
        }
        // The sequence runs on as if nothing had been asked: the dip is part of it.
        for (int b = 0; b < 12; ++b)
            EXPECT_EQ (countdowns[(size_t) b], 11 - b);
        EXPECT_EQ (f.processor.getActiveModelSlot(), slot);
        EXPECT_EQ (f.processor.getActiveModelSlot(), f.processor.getPendingModelSlot());
    }
}

TEST (SwitchSequence, EditorRequestsOtherwiseSetTheDip)
{
    RequestFixture f;

    // Idle: a dip of three blocks.
    ASSERT_EQ (f.processor.getSwitchCountdown(), 0);
    f.processor.requestSwitchDip();
    EXPECT_EQ (f.step(), 2);
    EXPECT_EQ (f.step(), 1);
    EXPECT_EQ (f.step(), 0);
    EXPECT_EQ (f.step(), 0);

    // After the swap, during the silent blocks: the request shortens the sequence.
    setRaw (f.processor, "BiasButton", 1.0f);
    for (int b = 0; b < 6; ++b)
        f.step();
    ASSERT_EQ (f.processor.getSwitchCountdown(), 6);
    EXPECT_EQ (f.processor.getActiveModelSlot(), 3);
    f.processor.requestSwitchDip();
    EXPECT_EQ (f.step(), 2);

    // A request and a selection in the same block: the selection's sequence.
    f.processor.requestSwitchDip();
    setRaw (f.processor, "BiasButton", 0.0f);
    EXPECT_EQ (f.step(), 11);

    // A request during bypass waits for processing to resume.
    for (int b = 0; b < 12; ++b)
        f.step();
    setRaw (f.processor, "powerButton", 1.0f);
    f.processor.requestSwitchDip();
    EXPECT_EQ (f.step(), SwitchSequence::dipStart);
    setRaw (f.processor, "powerButton", 0.0f);
    EXPECT_EQ (f.step(), 2);
}

TEST (SwitchSequence, RequestsFromAnotherThreadNeverLoseASwap)
{
    // The editor stores its requests at any moment, also while a block is running.
    RequestFixture f;
    std::atomic<bool> running { true };
    std::thread editor (
        [&]
        {
            std::mt19937 random (7);
            while (running)
            {
                f.processor.requestSwitchDip();
                std::this_thread::sleep_for (std::chrono::microseconds (random() % 60));
            }
        });

    std::mt19937 random (11);
    bool bias = (rawValue (f.processor, "BiasButton") != 0.0f);
    int completed = 0;
    for (int toggle = 0; toggle < 80; ++toggle)
    {
        bias = ! bias;
        setRaw (f.processor, "BiasButton", bias ? 1.0f : 0.0f);
        const int blocks = 1 + (int) (random() % 20);
        for (int b = 0; b < blocks; ++b)
            f.runner.block (32);
        if (blocks >= SwitchSequence::selectionStart) // this selection's swap is behind us
        {
            EXPECT_EQ (f.processor.getActiveModelSlot(), f.processor.getPendingModelSlot()) << "toggle " << toggle;
            ++completed;
        }
    }
    EXPECT_GT (completed, 10);
    running = false;
    editor.join();

    for (int b = 0; b < 14; ++b)
        f.runner.block (32);
    EXPECT_EQ (f.processor.getSwitchCountdown(), 0);
    EXPECT_EQ (f.processor.getActiveModelSlot(), bias ? 3 : 2);
    EXPECT_EQ (f.processor.getActiveModelSlot(), f.processor.getPendingModelSlot());
}

/*
 * Checks three small audio parts against values worked out in the test: a delay by whole samples,
 * a detector and replacer of non-finite samples, and a high-pass that removes DC. The delay and
 * the guard are compared sample by sample, with blocks fed in sequence so that state carried
 * between calls is covered. The high-pass is checked through its reported magnitude and through
 * the decay of a real step.
 */
#include "engine/DcBlocker.h"
#include "engine/LatencyDelayLine.h"
#include "engine/NonFiniteGuard.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

TEST (LatencyDelayLine, DelaysEveryChannelByWholeSamples)
{
    for (const int delay : { 0, 1, 5 })
    {
        SCOPED_TRACE (delay);
        LatencyDelayLine line;
        line.prepare (2, delay);
        EXPECT_EQ (line.getDelaySamples(), delay);

        // Uneven block lengths, shorter and longer than the delay.
        long long position = 0;
        for (const int n : { 3, 1, 0, 17, 2, 64 })
        {
            // For the block of 0 samples these vectors are empty and data() may be null, so
            // process must cope with such pointers and keep its history.
            std::vector<float> left ((size_t) n), right ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                // Counting from 1 keeps real audio apart from the initial silence, which is 0. The
                // right channel is negated so that swapped or shared channel histories would show.
                left[(size_t) i] = (float) (position + i + 1);
                right[(size_t) i] = -(float) (position + i + 1);
            }
            float* channels[] = { left.data(), right.data() };
            line.process (channels, 2, n);
            for (int i = 0; i < n; ++i)
            {
                // With a delay of 5, position 3 and i = 4, source is 2 and the expected left
                // sample is 3. A negative source falls before the first input and reads as
                // silence.
                const auto source = position + i - delay;
                ASSERT_EQ (left[(size_t) i], source >= 0 ? (float) (source + 1) : 0.0f);
                ASSERT_EQ (right[(size_t) i], source >= 0 ? -(float) (source + 1) : 0.0f);
            }
            position += n;
        }
    }
}

TEST (LatencyDelayLine, WriteKeepsTheHistoryWithoutDelaying)
{
    LatencyDelayLine line;
    line.prepare (1, 4);
    std::vector<float> block { 1, 2, 3, 4, 5, 6 };
    const float* in[] = { block.data() };
    line.write (in, 1, 6);
    EXPECT_EQ (block, (std::vector<float> { 1, 2, 3, 4, 5, 6 }));

    // After six written samples, the four-sample history holds 3, 4, 5, 6. These come out first,
    // then the new 7.
    std::vector<float> next { 7, 8, 9, 10, 11 };
    float* out[] = { next.data() };
    line.process (out, 1, 5);
    EXPECT_EQ (next, (std::vector<float> { 3, 4, 5, 6, 7 }));

    line.reset();
    std::vector<float> after { 1, 1, 1, 1, 1 };
    float* cleared[] = { after.data() };
    line.process (cleared, 1, 5);
    EXPECT_EQ (after, (std::vector<float> { 0, 0, 0, 0, 1 }));
}

TEST (NonFiniteGuard, FindsAndReplacesOnlyNonFiniteSamples)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float big = std::numeric_limits<float>::max();

    std::vector<float> left { 0.5f, -0.0f, tiny, big, -big }, right { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
    float* channels[] = { left.data(), right.data() };
    EXPECT_FALSE (NonFiniteGuard::containsNonFinite (channels, 2, 5));
    EXPECT_FALSE (NonFiniteGuard::replaceNonFinite (channels, 2, 5));
    // A subnormal is finite, so it must survive unflushed.
    EXPECT_EQ (left[2], tiny);

    right[1] = nan;
    right[3] = -inf;
    left[4] = inf;
    EXPECT_TRUE (NonFiniteGuard::containsNonFinite (channels, 2, 5));
    EXPECT_FALSE (NonFiniteGuard::containsNonFinite (channels, 1, 4)); // outside the range looked at
    EXPECT_TRUE (NonFiniteGuard::replaceNonFinite (channels, 2, 5));
    // A NaN left behind would fail this too, since NaN equals nothing. The comparison treats -0.0
    // and 0.0 as equal.
    EXPECT_EQ (left, (std::vector<float> { 0.5f, -0.0f, tiny, big, 0.0f }));
    EXPECT_EQ (right, (std::vector<float> { 1.0f, 0.0f, 3.0f, 0.0f, 5.0f }));
}

TEST (DcBlocker, SameResponseAtEveryRate)
{
    // 10 Hz second-order high-pass at every rate up to 384 kHz: -3 dB at the cut-off, -12 dB an
    // octave below it, flat in the audible band, and a step's DC gone within a second.
    for (const double rate : { 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        DcBlocker blocker;
        blocker.prepare (rate, 1);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (blocker.getMagnitudeForFrequency (10.0)), -3.0103, 0.01);
        // For a Butterworth response, 0.25 / sqrt (1 + 0.0625) is about 0.2425, or -12.3 dB.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (blocker.getMagnitudeForFrequency (5.0)), -12.3, 0.1);
        EXPECT_NEAR (blocker.getMagnitudeForFrequency (1000.0), 1.0, 1.0e-4);

        std::vector<float> step ((size_t) rate, 0.5f);
        float* channels[] = { step.data() };
        blocker.process (juce::dsp::AudioBlock<float> (channels, 1, step.size()));
        float tail = 0.0f;
        // The block wraps step's own memory, so this reads the filtered signal, taking the peak
        // from half a second onwards.
        for (size_t i = step.size() / 2; i < step.size(); ++i)
            tail = std::max (tail, std::abs (step[i]));
        EXPECT_LT (tail, 1.0e-4f);
    }
}

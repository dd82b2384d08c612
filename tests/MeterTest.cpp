/*
 * Pins down the compression meter in two layers: the plain functions targetFor and blockRms first,
 * then the moving needle, once through the whole processor and once on a bare meter. Data runs
 * from two block levels through targetFor to a target between 0 and 1, where 1 is rest, and the
 * position then glides towards it by one step per block. The input is measured before the output,
 * because the target needs both levels.
 */
#include "BlockChainFixture.h"

#include "engine/CompressionMeter.h"

#include <gtest/gtest.h>

using namespace BlockChainFixture;

TEST (CompressionMeter, CurveFigures)
{
    struct Case
    {
        float input, output, exponent, expected, tolerance;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The expected figures fit (dB / 42)^exponent, with dB the output's excess over input^1.6: 12
    // / 42 is 0.286, and 0.286^1.8 is 0.105. An excess of zero or less, one beyond the scale and a
    // NaN level give exactly 1, hence their zero tolerance.
    const Case cases[] = {
        { 0.0f, 0.0f, 1.8f, 1.0f, 0.0f },                                            // silence: rest
        { 0.0f, 0.3f, 1.8f, 1.0f, 0.0f },                                            // no input level: 0 dB
        { 0.1f, 0.1f, 1.8f, 0.105f, 1.0e-3f },                                       // about 12.0 dB
        { 0.1f, 0.1f, 1.0f, 0.286f, 1.0e-3f },   { 0.1f, 0.025f, 1.8f, 1.0f, 0.0f }, // below 0.1^1.6 ≈ 0.0251
        { 0.5f, 0.5f * 0.5f, 1.0f, 1.0f, 0.0f },                                     // still below 0.5^1.6
        { 0.001f, 1.0f, 1.8f, 1.0f, 0.0f }, // about 96 dB: beyond the scale, limited
        { 0.2f, 0.0f, 1.8f, 1.0f, 0.0f },   // no output: floor
        { nan, 0.1f, 1.8f, 1.0f, 0.0f },         { 0.1f, nan, 1.0f, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (CompressionMeter::targetFor (c.input, c.output, c.exponent), c.expected, c.tolerance)
            << c.input << " → " << c.output << " ^" << c.exponent;

    // Half way at about 28.6 dB (exponent 1.8) and 21 dB (exponent 1.0).
    const auto outputFor = [] (float input, double db)
    { return (float) (std::pow (input, 1.6) * std::pow (10.0, db / 20.0)); };
    EXPECT_NEAR (CompressionMeter::targetFor (0.05f, outputFor (0.05f, 28.6), 1.8f), 0.5f, 2.0e-3f);
    EXPECT_NEAR (CompressionMeter::targetFor (0.05f, outputFor (0.05f, 21.0), 1.0f), 0.5f, 1.0e-4f);
}

TEST (CompressionMeter, BlockRms)
{
    juce::AudioBuffer<float> buffer (2, 480);
    for (int i = 0; i < 480; ++i)
    {
        buffer.setSample (0, i, (float) std::sin (2.0 * juce::MathConstants<double>::pi * i / 48.0));
        buffer.setSample (1, i, 0.5f);
    }
    // The channels are averaged as RMS values, not as powers. The 480 samples hold ten whole sine
    // periods, so the channels give 0.7071 and 0.5 and their mean is 0.6036, while the root of the
    // mean square would be 0.6124.
    EXPECT_NEAR (CompressionMeter::blockRms (buffer, 2, 480), (std::sqrt (0.5f) + 0.5f) / 2.0f, 1.0e-6f);
    EXPECT_NEAR (CompressionMeter::blockRms (buffer, 1, 480), std::sqrt (0.5f), 1.0e-6f);
    EXPECT_NEAR (CompressionMeter::blockRms (buffer, 3, 480), (std::sqrt (0.5f) + 0.5f) / 3.0f,
                 1.0e-6f); // missing channel counts 0
    EXPECT_EQ (CompressionMeter::blockRms (buffer, 2, 0), 0.0f);
    // No channels gives NaN rather than 0. The table in CurveFigures shows that targetFor turns a
    // NaN level into rest.
    EXPECT_TRUE (std::isnan (CompressionMeter::blockRms (buffer, 0, 480)));

    buffer.clear();
    EXPECT_TRUE (buffer.hasBeenCleared());
    EXPECT_EQ (CompressionMeter::blockRms (buffer, 2, 480), 0.0f);
}

TEST (CompressionMeter, ProcessorGlidesOneStepPerBlock)
{
    constexpr double rate = 44100.0;
    RovozirezAudioProcessor processor;
    processor.prepareToPlay (rate, 64);
    ASSERT_FLOAT_EQ (processor.getMeterLevel(), 1.0f / 88.0f);
    Runner runner { processor, rate, 2 };

    // Silence keeps the target at rest: the needle glides there in equal steps, one per block.
    float previous = processor.getMeterLevel();
    // The needle starts at 1/88, so the 87 blocks of this loop bring it to 1 up to rounding; the
    // extra block after them must then give exactly 1.
    for (int b = 1; b < 88; ++b)
    {
        runner.block (64, 0.0f);
        const float now = processor.getMeterLevel();
        EXPECT_NEAR (now - previous, 1.0f / 88.0f, 1.0e-5f) << "block " << b;
        previous = now;
    }
    runner.block (64, 0.0f);
    EXPECT_EQ (processor.getMeterLevel(), 1.0f);

    // A block's target follows from its two levels and the switch's exponent.
    for (const bool bias : { false, true })
    {
        ProcessorFixture::setRaw (processor, "BiasButton", bias ? 1.0f : 0.0f);
        runner.block (64);
        EXPECT_GE (processor.getMeterLevel(), 0.0f);
        EXPECT_LE (processor.getMeterLevel(), 1.0f);
    }
}

TEST (CompressionMeter, InstanceMeasuresBothLevelsAndGlides)
{
    constexpr double rate = 48000.0;
    constexpr int numSamples = 64;
    juce::AudioBuffer<float> input (2, numSamples), output (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            input.setSample (ch, i, 0.5f * std::sin (0.3f * (float) i + (float) ch));
            output.setSample (ch, i, input.getSample (ch, i)); // the models' level law: shown as compression
        }

    for (const bool bias : { false, true })
    {
        SCOPED_TRACE (bias ? "bias on" : "bias off");
        CompressionMeter meter;
        meter.prepare (rate);
        EXPECT_FLOAT_EQ (meter.getPosition(), 1.0f / 96.0f);

        meter.measureInput (input, 2, numSamples);
        meter.measureOutput (output, 2, numSamples, bias);
        const float target =
            CompressionMeter::targetFor (CompressionMeter::blockRms (input, 2, numSamples),
                                         CompressionMeter::blockRms (output, 2, numSamples), bias ? 1.0f : 1.8f);
        EXPECT_EQ (meter.getTarget(), target);
        EXPECT_LT (target, 1.0f);
        EXPECT_GT (target, 0.0f);
        // The new target restarts the glide at its full length, so the first block covers 1/96 of
        // the distance from the start position.
        EXPECT_NEAR (meter.getPosition(), 1.0f / 96.0f + (target - 1.0f / 96.0f) / 96.0f, 1.0e-6f);

        meter.stepToRest();
        EXPECT_EQ (meter.getTarget(), 1.0f);
        // One step towards rest leaves the position short of 1, so the exact 1 below needs release
        // to jump straight to the target.
        meter.release();
        EXPECT_EQ (meter.getPosition(), 1.0f);
    }
}

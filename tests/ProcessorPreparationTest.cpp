#include "BlockChainFixture.h"

#include "engine/ModelSlotTable.h"
#include "engine/RMSLevelDetector.h"
#include "engine/SwitchSequence.h"

#include <gtest/gtest.h>

using namespace ProcessorFixture;
using namespace BlockChainFixture;

namespace
{
struct PreparationCase
{
    double rate;
    bool ultra;
    bool bias;
    int slot;
    int order;
};

constexpr PreparationCase listedRates[] = {
    { 44100.0, true, false, 0, 2 },  { 44100.0, true, true, 1, 2 },  { 44100.0, false, false, 8, 2 },
    { 44100.0, false, true, 9, 2 },  { 48000.0, true, false, 2, 2 },  { 48000.0, true, true, 3, 2 },
    { 48000.0, false, false, 8, 2 }, { 48000.0, false, true, 9, 2 },  { 88200.0, true, false, 4, 1 },
    { 88200.0, true, true, 5, 1 },   { 88200.0, false, false, 8, 1 }, { 88200.0, false, true, 9, 1 },
    { 96000.0, true, false, 6, 1 },  { 96000.0, true, true, 7, 1 },   { 96000.0, false, false, 8, 1 },
    { 96000.0, false, true, 9, 1 },  { 176400.0, true, false, 8, 0 }, { 176400.0, true, true, 9, 0 },
    { 176400.0, false, true, 9, 0 }, { 192000.0, true, false, 8, 0 }, { 192000.0, true, true, 9, 0 },
    { 192000.0, false, false, 8, 0 },
};
} // namespace

TEST (ProcessorPreparation, SlotAndOversamplingOrderForEveryListedRate)
{
    RovozirezAudioProcessor processor;

    for (const auto& c : listedRates)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, ultra " + (c.ultra ? "on" : "off") + ", bias " + (c.bias ? "on" : "off"));
        setRaw (processor, "ultraButton", c.ultra ? 1.0f : 0.0f);
        setRaw (processor, "BiasButton", c.bias ? 1.0f : 0.0f);
        processor.prepareToPlay (c.rate, 512);

        EXPECT_TRUE (processor.modelReady);
        EXPECT_EQ (processor.activeModelLeft, &processor.leftModels[(size_t) c.slot]);
        EXPECT_EQ (processor.activeModelRight, &processor.rightModels[(size_t) c.slot]);
        EXPECT_EQ (processor.pendingModelLeft, processor.activeModelLeft);
        EXPECT_EQ (processor.pendingModelRight, processor.activeModelRight);
        EXPECT_EQ (processor.oversamplingOrder, c.order);
        ASSERT_NE (processor.wetOversampler, nullptr);
        ASSERT_NE (processor.dryOversampler, nullptr);
        EXPECT_EQ (processor.wetOversampler->getOversamplingFactor(), (size_t) 1 << c.order);
        EXPECT_EQ (processor.dryOversampler->getOversamplingFactor(), (size_t) 1 << c.order);
        EXPECT_EQ (processor.switchBlockCountdown.load(), SwitchSequence::dipStart);
        EXPECT_TRUE (processor.isPrepared);
        EXPECT_EQ (processor.dryBuffer.getNumChannels(), 2);
        EXPECT_EQ (processor.dryBuffer.getNumSamples(), 512);

        const int latency = (int) processor.wetOversampler->getLatencyInSamples();
        EXPECT_EQ (processor.getLatencySamples(), latency);
        EXPECT_EQ (latency > 0, c.order > 0);
    }
}

TEST (ProcessorPreparation, UnlistedRatesOnAFreshInstance)
{
    for (const double rate : { 32000.0, 44100.5 })
    {
        SCOPED_TRACE (rate);
        RovozirezAudioProcessor processor;
        processor.prepareToPlay (rate, 256); // ultra on by default: no model for this rate

        EXPECT_FALSE (processor.modelReady);
        EXPECT_EQ (processor.activeModelLeft, nullptr);
        EXPECT_EQ (processor.pendingModelLeft, nullptr);
        EXPECT_EQ (processor.oversamplingOrder, 1);
        EXPECT_EQ (processor.wetOversampler->getOversamplingFactor(), (size_t) 2);
        EXPECT_GT (processor.getLatencySamples(), 0);

        // The chain runs without models and stays finite; no selection takes place.
        Runner runner { processor, rate, 2 };
        for (int b = 0; b < 20; ++b)
        {
            const auto out = runner.block (256);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));
        }
        EXPECT_FALSE (processor.modelReady);
        EXPECT_EQ (processor.switchBlockCountdown.load(), 0);

        // With ultra off the oversampled pair runs at the kept order.
        setRaw (processor, "ultraButton", 0.0f);
        runner.block (256);
        EXPECT_EQ (processor.pendingModelLeft, &processor.leftModels[8]);
        EXPECT_TRUE (processor.modelReady);
        EXPECT_EQ (processor.switchBlockCountdown.load(), SwitchSequence::selectionStart - 1);

        processor.releaseResources();
        EXPECT_FALSE (processor.isPrepared);
    }
}

TEST (ProcessorPreparation, LaterPreparationsReplaceOrKeepTheChoice)
{
    RovozirezAudioProcessor processor;
    setRaw (processor, "ultraButton", 0.0f);
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.oversamplingOrder, 2);
    processor.prepareToPlay (96000.0, 1024);
    EXPECT_EQ (processor.activeModelLeft, &processor.leftModels[8]);
    EXPECT_EQ (processor.oversamplingOrder, 1);
    EXPECT_EQ (processor.dryBuffer.getNumSamples(), 1024);

    // An unlisted rate with ultra on keeps the pair and the order chosen before.
    setRaw (processor, "ultraButton", 1.0f);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.activeModelLeft, &processor.leftModels[2]);
    processor.prepareToPlay (32000.0, 512);
    EXPECT_EQ (processor.activeModelLeft, &processor.leftModels[2]);
    EXPECT_EQ (processor.oversamplingOrder, 2);
    EXPECT_TRUE (processor.modelReady);
}

TEST (ProcessorPreparation, LatencyIsTheSameInBothModes)
{
    RovozirezAudioProcessor processor;
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 32000.0 })
    {
        SCOPED_TRACE (rate);
        setRaw (processor, "ultraButton", 1.0f);
        processor.prepareToPlay (rate, 512);
        const int withUltra = processor.getLatencySamples();
        setRaw (processor, "ultraButton", 0.0f);
        processor.prepareToPlay (rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), withUltra);
        EXPECT_EQ (processor.wetLatencyDelay.getDelaySamples(), withUltra);
        EXPECT_EQ (processor.dryLatencyDelay.getDelaySamples(), withUltra);
    }
}

TEST (ProcessorPreparation, MeterAfterPreparationAndRelease)
{
    RovozirezAudioProcessor processor;
    EXPECT_EQ (processor.meterLevel.load(), 1.0f);
    processor.prepareToPlay (44100.0, 512);
    EXPECT_FLOAT_EQ (processor.meterLevel.load(), 1.0f / 88.0f);
    processor.releaseResources();
    EXPECT_EQ (processor.meterLevel.load(), 1.0f);
    EXPECT_EQ (processor.switchBlockCountdown.load(), SwitchSequence::dipStart);
    EXPECT_FALSE (processor.isPrepared);

    // A later preparation starts from the last target, which is rest.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.meterLevel.load(), 1.0f);
}

TEST (ProcessorPreparation, ReleaseWithoutPreparation)
{
    RovozirezAudioProcessor processor;
    processor.releaseResources();
    EXPECT_FALSE (processor.isPrepared);
    EXPECT_EQ (processor.meterLevel.load(), 1.0f);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (ProcessorPreparation, MonoLayoutBuildsOneChannelEverywhere)
{
    RovozirezAudioProcessor processor;
    ASSERT_TRUE (useLayout (processor, juce::AudioChannelSet::mono()));
    processor.prepareToPlay (48000.0, 300);
    EXPECT_EQ (processor.dryBuffer.getNumChannels(), 1);
    EXPECT_EQ (processor.dryBuffer.getNumSamples(), 300);

    Runner runner { processor, 48000.0, 1 };
    const auto out = runner.block (300);
    EXPECT_GT (rms (out.getReadPointer (0), 300), 0.0);
}

TEST (ProcessorPreparation, ModelSlotTableComparesRatesExactly)
{
    EXPECT_EQ (ModelSlotTable::slotFor (44100.0, true, false), 0);
    EXPECT_EQ (ModelSlotTable::slotFor (44100.5, true, false), ModelSlotTable::noSlot);
    EXPECT_EQ (ModelSlotTable::slotFor (44100.5, false, true), 9);
    EXPECT_EQ (ModelSlotTable::slotFor (32000.0, false, false), 8);
    EXPECT_EQ (ModelSlotTable::oversamplingOrderFor (44099.999, 1), 1);
    EXPECT_EQ (ModelSlotTable::oversamplingOrderFor (44099.999, 2), 2);
    EXPECT_EQ (ModelSlotTable::oversamplingOrderFor (192000.0, 2), 0);
}

TEST (RMSLevelDetector, WindowLengths)
{
    struct Case
    {
        float rate, blockSize;
        size_t slots;
    };
    for (const auto& c : { Case { 44100.0f, 512.0f, 25 }, Case { 48000.0f, 64.0f, 225 }, Case { 192000.0f, 1.0f, 57600 } })
    {
        RMSLevelDetector detector;
        detector.levelHistory.assign (3, 0.5f);
        detector.writeIndex = 2;
        detector.initialize (c.rate, c.blockSize, 7);
        EXPECT_EQ (detector.levelHistory.size(), c.slots);
        EXPECT_EQ (detector.writeIndex, 0u);
        for (const float slot : detector.levelHistory)
            ASSERT_EQ (slot, 0.0f);
    }
}

TEST (RMSLevelDetector, BlockSizeZeroKeepsOneSlot)
{
    RMSLevelDetector detector;
    for (const float blockSize : { 0.0f, -0.0f, -512.0f, 0.5f, std::numeric_limits<float>::quiet_NaN() })
    {
        detector.initialize (44100.0f, blockSize, 0);
        EXPECT_EQ (detector.levelHistory.size(), 1u);
        EXPECT_EQ (detector.writeIndex, 0u);
    }

    // The processor passes the host's block size through: 0 must not disturb preparation.
    RovozirezAudioProcessor processor;
    processor.prepareToPlay (44100.0, 0);
    for (const auto& d : processor.rmsDetectors)
        EXPECT_LE (d.levelHistory.size(), 1u);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.switchBlockCountdown.load(), SwitchSequence::selectionStart - 1);
}

TEST (ProcessorPreparation, FixedFilterDesigns)
{
    // Normalised by the first denominator value, as the framework stores them: b0, b1, (b2,) a1, (a2).
    const auto expectNear = [] (const juce::dsp::IIR::Coefficients<float>& k, std::vector<double> expected, const char* what)
    {
        ASSERT_EQ ((size_t) k.coefficients.size(), expected.size()) << what;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR (k.coefficients[(int) i], expected[i], 2.0e-6 * std::max (1.0, std::abs (expected[i]))) << what << " [" << i << "]";
    };

    // Until the first preparation: 20 Hz and 20 kHz at 44.1 kHz.
    RovozirezAudioProcessor processor;
    for (auto* filter : { &processor.highPassLeft, &processor.highPassRight })
        expectNear (*filter->coefficients, { 1.0 / 1.0014248, -1.0 / 1.0014248, -0.99857527 / 1.0014248 }, "construction high-pass");
    for (auto* filter : { &processor.lowPassLeft, &processor.lowPassRight })
        expectNear (*filter->coefficients, { 6.7988005 / 7.7988005, 6.7988005 / 7.7988005, 5.7988005 / 7.7988005 }, "construction low-pass");
    for (const auto value : processor.dcBlocker.state->coefficients)
        EXPECT_EQ (value, 0.0f);

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 32000.0 })
    {
        SCOPED_TRACE (rate);
        processor.prepareToPlay (rate, 256);

        // DC blocker: second-order high-pass, 10 Hz, Q = 1/sqrt 2.
        const double n = std::tan (juce::MathConstants<double>::pi * 10.0 / rate);
        const double c = 1.0 / (1.0 + std::sqrt (2.0) * n + n * n);
        const auto& dc = *processor.dcBlocker.state;
        expectNear (dc, { c, -2.0 * c, c, 2.0 * c * (n * n - 1.0), c * (1.0 - std::sqrt (2.0) * n + n * n) }, "DC blocker");
        // At 192 kHz the float coefficients sit so close to z = 1 that their rounding moves the
        // response at 10 Hz to about -4.8 dB; below that the design is where it should be.
        if (rate < 100000.0)
            EXPECT_NEAR (juce::Decibels::gainToDecibels (dc.getMagnitudeForFrequency (10.0, rate)), -3.0103, 0.05);
        EXPECT_NEAR (dc.getMagnitudeForFrequency (1000.0, rate), 1.0, 1.0e-4);

        // First-order filters at 20 Hz and 20 kHz (held below half the rate) until the first block.
        const double nh = std::tan (juce::MathConstants<double>::pi * 20.0 / rate);
        const double nl = std::tan (juce::MathConstants<double>::pi * std::min (20000.0, 0.49 * rate) / rate);
        for (auto* filter : { &processor.highPassLeft, &processor.highPassRight })
            expectNear (*filter->coefficients, { 1.0 / (nh + 1.0), -1.0 / (nh + 1.0), (nh - 1.0) / (nh + 1.0) }, "high-pass");
        for (auto* filter : { &processor.lowPassLeft, &processor.lowPassRight })
            expectNear (*filter->coefficients, { nl / (nl + 1.0), nl / (nl + 1.0), (nl - 1.0) / (nl + 1.0) }, "low-pass");
    }
}

/*
 * Checks what prepareToPlay chooses for a sample rate and the two buttons: the model slot, the
 * oversampling order, and the latency and meter that follow. Buttons set before a preparation
 * decide its choice, while a button changed between blocks starts a selection that the switch
 * countdown tracks. A rate missing from the table makes no choice of its own, so results then
 * depend on what the instance prepared before. The last tests call the slot table and the RMS
 * window directly, without a processor around them.
 */
#include "BlockChainFixture.h"

#include "engine/ModelSlotTable.h"
#include "engine/RMSLevelDetector.h"
#include "engine/SwitchSequence.h"

#include <gtest/gtest.h>

using namespace ProcessorFixture;
using namespace BlockChainFixture;

namespace
{
// The first three fields are the input of a preparation, the last two its expected outcome.
struct PreparationCase
{
    double rate;
    bool ultra;
    bool bias;
    int slot;
    // An exponent, not a factor: 2 stands for 4 times oversampling and 0 for none.
    int order;
};

// With ultra on, the four rates up to 96000 have a slot pair each, 0 to 7; with ultra off, or at
// the two highest rates, the pair is 8 and 9. Bias takes the odd slot of a pair. The order brings
// each rate to 176400 or 192000, for example 44100 * 4 = 176400 and 96000 * 2 = 192000.
constexpr PreparationCase listedRates[] = {
    { 44100.0, true, false, 0, 2 },   { 44100.0, true, true, 1, 2 },   { 44100.0, false, false, 8, 2 },
    { 44100.0, false, true, 9, 2 },   { 48000.0, true, false, 2, 2 },  { 48000.0, true, true, 3, 2 },
    { 48000.0, false, false, 8, 2 },  { 48000.0, false, true, 9, 2 },  { 88200.0, true, false, 4, 1 },
    { 88200.0, true, true, 5, 1 },    { 88200.0, false, false, 8, 1 }, { 88200.0, false, true, 9, 1 },
    { 96000.0, true, false, 6, 1 },   { 96000.0, true, true, 7, 1 },   { 96000.0, false, false, 8, 1 },
    { 96000.0, false, true, 9, 1 },   { 176400.0, true, false, 8, 0 }, { 176400.0, true, true, 9, 0 },
    { 176400.0, false, true, 9, 0 },  { 192000.0, true, false, 8, 0 }, { 192000.0, true, true, 9, 0 },
    { 192000.0, false, false, 8, 0 },
};
} // namespace

TEST (ProcessorPreparation, SlotAndOversamplingOrderForEveryListedRate)
{
    // One instance goes through all the rows, so each preparation also has to replace the choice
    // of the row before.
    RovozirezAudioProcessor processor;

    for (const auto& c : listedRates)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, ultra " + (c.ultra ? "on" : "off") + ", bias "
                      + (c.bias ? "on" : "off"));
        setRaw (processor, "ultraButton", c.ultra ? 1.0f : 0.0f);
        setRaw (processor, "BiasButton", c.bias ? 1.0f : 0.0f);
        processor.prepareToPlay (c.rate, 512);

        EXPECT_EQ (processor.getActiveModelSlot(), c.slot);
        // Preparation applies its choice at once and leaves no switch waiting for the first block.
        EXPECT_EQ (processor.getPendingModelSlot(), processor.getActiveModelSlot());
        EXPECT_EQ (processor.getOversamplingFactor(), 1 << c.order);
        EXPECT_EQ (processor.getSwitchCountdown(), SwitchSequence::dipStart);
        EXPECT_TRUE (processor.isPreparedToPlay());

        // The reported latency is the oversampler's, whole samples.
        juce::dsp::Oversampling<float> oversampler (
            2, (size_t) c.order, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler.initProcessing (512);
        // The cast drops any fraction, because the oversampler is built without integer latency.
        // At order 0 there is no filter stage and the latency is 0, which the last check relies
        // on.
        const int latency = (int) oversampler.getLatencyInSamples();
        EXPECT_EQ (processor.getLatencySamples(), latency);
        EXPECT_EQ (latency > 0, c.order > 0);
    }
}

TEST (ProcessorPreparation, UnlistedRatesOnAFreshInstance)
{
    // 44100.5 lies next to a listed rate, so rounding or a tolerance in the lookup would show up
    // here.
    for (const double rate : { 32000.0, 44100.5 })
    {
        SCOPED_TRACE (rate);
        RovozirezAudioProcessor processor;
        processor.prepareToPlay (rate, 256); // ultra on by default: no model for this rate

        EXPECT_EQ (processor.getActiveModelSlot(), -1);
        EXPECT_EQ (processor.getPendingModelSlot(), -1);
        // No order can be chosen for these rates, so this is the one a new instance starts with:
        // order 1, a factor of 2.
        EXPECT_EQ (processor.getOversamplingFactor(), 2);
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
        // Twenty blocks later the countdown has run out and still no slot is pending.
        EXPECT_EQ (processor.getPendingModelSlot(), -1);
        EXPECT_EQ (processor.getSwitchCountdown(), 0);

        // With ultra off the oversampled pair runs at the kept order.
        setRaw (processor, "ultraButton", 0.0f);
        runner.block (256);
        // Slot 8 does not depend on the rate, so turning ultra off makes a model available even
        // here. One block is enough to pick it and to count down one step from selectionStart.
        EXPECT_EQ (processor.getPendingModelSlot(), 8);
        EXPECT_EQ (processor.getSwitchCountdown(), SwitchSequence::selectionStart - 1);

        processor.releaseResources();
        EXPECT_FALSE (processor.isPreparedToPlay());
    }
}

TEST (ProcessorPreparation, LaterPreparationsReplaceOrKeepTheChoice)
{
    RovozirezAudioProcessor processor;
    setRaw (processor, "ultraButton", 0.0f);
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.getOversamplingFactor(), 4);
    // Ultra is off, so the slot is 8 at both rates and only the order changes, from 2 to 1.
    processor.prepareToPlay (96000.0, 1024);
    EXPECT_EQ (processor.getActiveModelSlot(), 8);
    EXPECT_EQ (processor.getOversamplingFactor(), 2);

    // An unlisted rate with ultra on keeps the pair and the order chosen before.
    setRaw (processor, "ultraButton", 1.0f);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getActiveModelSlot(), 2);
    processor.prepareToPlay (32000.0, 512);
    EXPECT_EQ (processor.getActiveModelSlot(), 2);
    // The factor is 4 because 48000 chose order 2 just before; a fresh instance at 32000 would
    // have 2.
    EXPECT_EQ (processor.getOversamplingFactor(), 4);
    EXPECT_EQ (processor.getPendingModelSlot(), 2);
}

TEST (ProcessorPreparation, LatencyIsTheSameInBothModes)
{
    RovozirezAudioProcessor processor;
    // Equal latency means that toggling ultra does not change the delay a host has to compensate.
    // The unlisted 32000 comes last and so runs at the order 0 kept from 192000.
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 32000.0 })
    {
        SCOPED_TRACE (rate);
        setRaw (processor, "ultraButton", 1.0f);
        processor.prepareToPlay (rate, 512);
        const int withUltra = processor.getLatencySamples();
        setRaw (processor, "ultraButton", 0.0f);
        processor.prepareToPlay (rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), withUltra);
    }
}

TEST (ProcessorPreparation, MeterAfterPreparationAndRelease)
{
    RovozirezAudioProcessor processor;
    EXPECT_EQ (processor.getMeterLevel(), 1.0f);
    processor.prepareToPlay (44100.0, 512);
    // A first preparation moves the meter away from 1, while the one after a release leaves it at
    // 1. The value thus depends on the calls made before, not on the preparation alone.
    EXPECT_FLOAT_EQ (processor.getMeterLevel(), 1.0f / 88.0f);
    processor.releaseResources();
    EXPECT_EQ (processor.getMeterLevel(), 1.0f);
    EXPECT_EQ (processor.getSwitchCountdown(), SwitchSequence::dipStart);
    EXPECT_FALSE (processor.isPreparedToPlay());

    // A later preparation starts from the last target, which is rest.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getMeterLevel(), 1.0f);
}

TEST (ProcessorPreparation, ReleaseWithoutPreparation)
{
    RovozirezAudioProcessor processor;
    processor.releaseResources();
    EXPECT_FALSE (processor.isPreparedToPlay());
    EXPECT_EQ (processor.getMeterLevel(), 1.0f);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (ProcessorPreparation, MonoLayoutBuildsOneChannelEverywhere)
{
    RovozirezAudioProcessor processor;
    // The layout is changed while the processor is still unprepared, so that preparation sees one
    // channel. An assertion, because the rest would otherwise run in stereo and prove nothing
    // about mono.
    ASSERT_TRUE (useLayout (processor, juce::AudioChannelSet::mono()));
    processor.prepareToPlay (48000.0, 300);

    Runner runner { processor, 48000.0, 1 };
    const auto out = runner.block (300);
    EXPECT_GT (rms (out.getReadPointer (0), 300), 0.0);
}

TEST (ProcessorPreparation, ModelSlotTableComparesRatesExactly)
{
    EXPECT_EQ (ModelSlotTable::slotFor (44100.0, true, false), 0);
    EXPECT_EQ (ModelSlotTable::slotFor (44100.5, true, false), ModelSlotTable::noSlot);
    // With ultra off the rate is not looked up at all, so an unlisted one still gets slot 8 or,
    // with bias, 9.
    EXPECT_EQ (ModelSlotTable::slotFor (44100.5, false, true), 9);
    EXPECT_EQ (ModelSlotTable::slotFor (32000.0, false, false), 8);
    // The second argument is the order to keep when the rate is not listed. 192000 is listed, so
    // its 0 wins over the 2 passed in.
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
    // The expected sizes are 0.3 seconds counted in blocks and rounded down: 44100 * 0.3 / 512 =
    // 25.8 gives 25, and 48000 * 0.3 / 64 gives 225.
    for (const auto& c :
         { Case { 44100.0f, 512.0f, 25 }, Case { 48000.0f, 64.0f, 225 }, Case { 192000.0f, 1.0f, 57600 } })
    {
        RMSLevelDetector detector;
        // Old levels and a write position inside them, so the checks below prove that initialize
        // clears both and does not merely resize.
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
    // Dividing by zero or NaN gives no usable length, and a negative size gives a negative one.
    // 0.5 would work out to 26460 slots, yet it too must give the single slot, so sizes below 1
    // are not divided by.
    for (const float blockSize : { 0.0f, -0.0f, -512.0f, 0.5f, std::numeric_limits<float>::quiet_NaN() })
    {
        detector.initialize (44100.0f, blockSize, 0);
        EXPECT_EQ (detector.levelHistory.size(), 1u);
        EXPECT_EQ (detector.writeIndex, 0u);
    }

    // The processor passes the host's block size through: 0 must not disturb preparation.
    RovozirezAudioProcessor processor;
    processor.prepareToPlay (44100.0, 0);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
    // The buffer holds no samples and the countdown still moves: it counts blocks, not samples.
    EXPECT_EQ (processor.getSwitchCountdown(), SwitchSequence::selectionStart - 1);
}

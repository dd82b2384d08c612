/*
 * Pins down what a host sees of the processor's parameters: their order, ids, ranges, defaults,
 * value mapping and display text. Each test builds its own processor, so a value set in one cannot
 * leak into another. Writes go in through the parameter object, mostly as normalised values, and
 * are read back by id in raw units with rawValue.
 */
#include "ProcessorFixture.h"

#include "engine/ParameterTable.h"
#include "engine/SwitchParameter.h"

#include <gtest/gtest.h>

using namespace ProcessorFixture;

TEST (ParameterSet, ElevenParametersInHostOrder)
{
    RovozirezAudioProcessor processor;
    const auto& params = processor.getParameters();

    struct Expected
    {
        const char* id;
        const char* name;
        float minimum, maximum, defaultRaw;
    };
    // Row position is the expected host index, so reordering rows changes what the test demands.
    // The switches must stay together at the end, because the type check in the loop splits the
    // table at index 7.
    const Expected expected[] = {
        { "driveKnob", "Drive", 0.1f, 1.0f, 0.1f },          { "outputKnob", "Output Knob", -12.0f, 12.0f, 0.0f },
        { "intrimKnob", "Input Adj", -12.0f, 12.0f, 0.0f },  { "outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.0f },
        { "drymixKnob", "Dry Mix", 0.0f, 100.0f, 100.0f },   { "lpKnob", "Low Pass", 2000.0f, 20000.0f, 20000.0f },
        { "hpKnob", "High Pass", 20.0f, 500.0f, 20.0f },     { "ultraButton", "Ultra Mode", 0.0f, 1.0f, 1.0f },
        { "powerButton", "Power Switch", 0.0f, 1.0f, 0.0f }, { "AgainButton", "AutoGain", 0.0f, 1.0f, 0.0f },
        { "BiasButton", "Bias Switch", 0.0f, 1.0f, 0.0f },
    };

    // Fatal on mismatch, since the loop indexes both lists up to 11.
    ASSERT_EQ (params.size(), 11);
    for (int i = 0; i < 11; ++i)
    {
        const auto& e = expected[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr) << i;
        EXPECT_EQ (ranged->paramID, e.id) << i;
        EXPECT_EQ (ranged->getName (100), e.name) << i;
        // The label repeats the id rather than giving a unit; the value text test relies on this
        // too.
        EXPECT_EQ (ranged->getLabel(), e.id) << i;
        EXPECT_EQ (ranged->getVersionHint(), 0) << i;
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter) << i;
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().start, e.minimum) << i;
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().end, e.maximum) << i;
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().skew, 1.0f) << i;
        EXPECT_FLOAT_EQ (rawValue (processor, e.id), e.defaultRaw) << i;
        // Checks the default a host would reset to, separately from the value a fresh instance
        // starts with.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), e.defaultRaw) << i;
        EXPECT_EQ (i >= 7, dynamic_cast<SwitchParameter*> (ranged) != nullptr) << i;
    }
}

TEST (ParameterSet, NormalisedMappingIsLinearAndSnapped)
{
    RovozirezAudioProcessor processor;
    struct Case
    {
        const char* id;
        float normalised;
        float raw;
    };
    // Expected raw values are minimum + normalised * (maximum - minimum): hpKnob gives 20 + 0.5 *
    // 480 = 260, outputKnob gives -12 + 0.75 * 24 = 6.
    const Case cases[] = {
        { "driveKnob", 0.5f, 0.55f }, { "hpKnob", 0.5f, 260.0f },    { "lpKnob", 0.5f, 11000.0f },
        { "driveKnob", 0.0f, 0.1f },  { "outputKnob", 0.75f, 6.0f }, { "drymixKnob", 0.25f, 25.0f },
    };
    for (const auto& c : cases)
    {
        auto* p = processor.getParameterState().getParameter (c.id);
        p->setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (rawValue (processor, c.id), c.raw, 1e-4f) << c.id << " at " << c.normalised;
    }

    // Values below the range are clipped: the drive gain is never 0.
    setRaw (processor, "driveKnob", -3.0f);
    EXPECT_FLOAT_EQ (rawValue (processor, "driveKnob"), 0.1f);

    // Snapped to the step, measured from the minimum.
    auto* drive = processor.getParameterState().getParameter ("driveKnob");
    // With a step of 0.0001, (0.123456 - 0.1) / 0.0001 = 234.56 rounds to 235, giving 0.1235.
    // Truncating would give 0.1234, which the tolerance rejects.
    drive->setValueNotifyingHost (drive->convertTo0to1 (0.123456f));
    EXPECT_NEAR (rawValue (processor, "driveKnob"), 0.1235f, 1e-6f);
}

TEST (ParameterSet, FreshInstanceSwitches)
{
    RovozirezAudioProcessor processor;
    EXPECT_NE (rawValue (processor, "ultraButton"), 0.0f);
    EXPECT_EQ (rawValue (processor, "powerButton"), 0.0f);
    EXPECT_EQ (rawValue (processor, "AgainButton"), 0.0f);
    EXPECT_EQ (rawValue (processor, "BiasButton"), 0.0f);
}

TEST (ParameterSet, ValueTextsUseTheStepsDecimals)
{
    RovozirezAudioProcessor processor;
    auto textOf = [&] (const char* id)
    {
        auto* p = processor.getParameterState().getParameter (id);
        return p->getCurrentValueAsText() + " " + p->getLabel();
    };
    EXPECT_EQ (textOf ("driveKnob"), "0.1000 driveKnob");
    EXPECT_EQ (textOf ("drymixKnob"), "100.000 drymixKnob");
    EXPECT_EQ (textOf ("hpKnob"), "20.0 hpKnob");
    EXPECT_EQ (textOf ("outputKnob"), "0.0 outputKnob");

    auto* hp = processor.getParameterState().getParameter ("hpKnob");
    // Parsing yields a normalised value, here about 0.5, so it is converted back to raw units
    // before comparing.
    EXPECT_NEAR (hp->convertFrom0to1 (hp->getValueForText ("260.0")), 260.0f, 1e-3f);
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// An on/off host parameter that only ever holds 0 or 1. A host may set a switch to any value
// between (automation curves, randomising validators); juce::AudioParameterBool keeps such a
// value as it came and reports it back, so a restored state, whose switch is exactly on or off,
// could read back differently from what the host last saw. Texts are those of
// juce::AudioParameterBool ("On" / "Off").
class SwitchParameter final : public juce::RangedAudioParameter
{
public:
    SwitchParameter (const juce::ParameterID& id, const juce::String& name, bool defaultOn, const juce::String& label);

    bool isOn() const noexcept { return value.load() != 0.0f; }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    float getValue() const override { return value.load(); }
    void setValue (float newValue) override { value = snapped (newValue); }
    float getDefaultValue() const override { return defaultValue; }
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }
    juce::String getText (float normalised, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

    static float snapped (float normalised) noexcept { return normalised >= 0.5f ? 1.0f : 0.0f; }

private:
    const juce::NormalisableRange<float> range { 0.0f, 1.0f, 1.0f };
    const float defaultValue;
    std::atomic<float> value;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SwitchParameter)
};

/*
 * Builds a two-state parameter and converts it to and from text; getText rounds with the same
 * snapped() as setValue, so 0.5 reads "On" just as it is stored as 1.
 */
#include "SwitchParameter.h"

SwitchParameter::SwitchParameter (const juce::ParameterID& id, const juce::String& name, bool defaultOn,
                                  const juce::String& label)
    : juce::RangedAudioParameter (id, name, juce::AudioProcessorParameterWithIDAttributes().withLabel (label))
    , defaultValue (defaultOn ? 1.0f : 0.0f)
    , value (defaultValue)
{
}

juce::String SwitchParameter::getText (float normalised, int maximumLength) const
{
    return juce::String (snapped (normalised) != 0.0f ? TRANS ("On") : TRANS ("Off")).substring (0, maximumLength);
}

float SwitchParameter::getValueForText (const juce::String& text) const
{
    const auto lower = text.trim().toLowerCase();

    for (const auto* on : { "on", "yes", "true" })
        if (lower == TRANS (on).toLowerCase())
            return 1.0f;

    for (const auto* off : { "off", "no", "false" })
        if (lower == TRANS (off).toLowerCase())
            return 0.0f;

    // Other text is read as an integer: "1" gives on, while "0.7" and unknown words parse as 0 and
    // give off.
    return text.getIntValue() != 0 ? 1.0f : 0.0f;
}

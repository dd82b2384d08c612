/*
 * Looks up fixed texts by editor member name, and turns parameter values into display text and
 * back. The text lookups all go through of(), which scans one constant table and falls back to an
 * entry of empty strings, so callers need no check for an unknown name. The value functions are
 * keyed by parameter ID instead ("driveKnob", not "driveSlider"), and valueFromText strips the
 * signs and scales the units that valueText writes.
 */
#include "editor/ControlDescriptions.h"

#include <array>
#include <cmath>

namespace ControlDescriptions
{
namespace
{
// With the panel's artwork a parameter on shows the lever down (DOUBLE, OFF) and the keys unlit:
// the position names follow what the user sees, not the raw value.
// clang-format off
constexpr std::array<Description, 18> descriptions { {
    { "driveSlider", "Input",
      "Drive into the tube stage, from ×0.1 (−20\u00a0dB) to ×1.0 (0\u00a0dB): more drive, more levelling and "
      "colour. With AGain lit the output level stays about the same.",
      "", "" },
    { "outputSlider", "Output", "Level of the processed signal, −12 to +12\u00a0dB.", "", "" },
    { "inTrimSlider", "Input trim",
      "The I knob: level into the processed path ahead of the drive, −12 to +12\u00a0dB. The dry signal is "
      "not affected.",
      "", "" },
    { "outTrimSlider", "Output trim", "The O knob: final level after the mix, −12 to +12\u00a0dB.", "", "" },
    { "dryMixSlider", "Mix", "The M knob: how much of the processed signal is heard, from 0\u00a0%\u00a0wet (dry) to 100\u00a0%\u00a0wet.",
      "", "" },
    { "lowPassSlider", "Low-pass", "Cut-off of the low-pass filter after the tube stage, 2 to 20\u00a0kHz.", "", "" },
    { "highPassSlider", "High-pass",
      "Cut-off of the high-pass filter in front of the tube stage, 20 to 500\u00a0Hz: less low end drives the "
      "levelling.",
      "", "" },
    { "presetBox", "Preset",
      "Choose a preset. A * after the name means the settings have changed since it was loaded or saved.", "", "" },
    { "saveButton", "Save preset", "Save the current settings as a preset file.", "", "" },
    { "deleteButton", "Delete preset", "Delete the selected preset file. There is no undo.", "", "" },
    { "previousButton", "Previous preset", "Load the preset before this one in the list.", "", "" },
    { "nextButton", "Next preset", "Load the next preset in the list.", "", "" },
    { "meter", "Compression meter", "How hard the unit is levelling: the needle swings left as it compresses.", "",
      "" },
    { "biasSwitch", "Recovery time",
      "How fast the gain comes back after a peak: DOUBLE takes about twice as long as SINGLE, with a warmer "
      "tube bias.",
      "DOUBLE", "SINGLE" },
    { "againSwitch", "Auto gain",
      "The AGain key. Lit, the output makes up for the input drive, so the level stays about the same; "
      "unlit, the OUTPUT knob alone sets it.",
      "OFF", "ON" },
    { "ultraSwitch", "Ultra",
      "The ultra-x key. Lit, the tube models run oversampled for the cleanest top end; unlit, they run at the "
      "host's sample rate and use less processor time.",
      "models at the host rate", "models oversampled to 176.4/192 kHz" },
    { "powerSwitch", "Power", "OFF passes the audio through untouched; the switch is also the host's bypass.",
      "OFF (bypassed)", "ON" },
    { "powerLamp", "Power lamp", "Lit while the effect is on.", "", "" },
} };
// clang-format on

const Description unknown { "", "", "", "", "" };

// juce::String's plain const char* constructor expects ASCII, so texts with signs such as − or ×
// have to be marked as UTF-8 here.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

const juce::String minusSign = utf8 ("−");
const juce::String timesSign = utf8 ("×");

constexpr double hertzPerKilohertz = 1000.0;

// "+3.0", "−12.0", "0.0": a sign on every value but zero, with the typographic minus.
juce::String signedDecibels (double decibels)
{
    // Rounding to the printed tenth before testing the sign keeps sign and digits in step: −0.04
    // rounds to zero and prints "0.0 dB", not "−0.0 dB".
    const double rounded = std::round (decibels * 10.0) / 10.0;
    const auto magnitude = juce::String (std::abs (rounded), 1);
    if (rounded > 0.0)
        return "+" + magnitude + " dB";
    if (rounded < 0.0)
        return minusSign + magnitude + " dB";
    return magnitude + " dB";
}

juce::String frequency (double hertz)
{
    // The unit is picked from the unrounded value: 12500 prints "12.5 kHz", 120.4 prints "120 Hz".
    if (hertz >= hertzPerKilohertz)
        return juce::String (hertz / hertzPerKilohertz, 1) + " kHz";
    return juce::String (juce::roundToInt (hertz)) + " Hz";
}
} // namespace

const Description& of (const juce::String& member)
{
    // The match is exact and case-sensitive. Both the table and the fallback have static storage,
    // so the returned reference stays valid.
    for (const auto& description : descriptions)
        if (member == description.member)
            return description;
    return unknown;
}

juce::String title (const juce::String& member)
{
    return utf8 (of (member).title);
}

juce::String whatItDoes (const juce::String& member)
{
    return utf8 (of (member).whatItDoes);
}

juce::String position (const juce::String& member, bool toggleState)
{
    // The state is the parameter's raw one, not what the name suggests: for "againSwitch", true
    // gives "OFF".
    const auto& description = of (member);
    return utf8 (toggleState ? description.positionWhenOn : description.positionWhenOff);
}

juce::String tooltip (const juce::String& member)
{
    // The line break matters: PanelTooltipLookAndFeel::layoutFor splits the heading from the body
    // at the first one.
    return title (member) + "\n" + whatItDoes (member);
}

juce::String valueText (const juce::String& parameterId, double value)
{
    // The floor of 1.0e-5 (−100 dB) keeps log10 away from zero, where it would give minus
    // infinity. It affects the decibels only; the factor is printed as given. A value of 0.1 gives
    // "×0.10 (−20.0 dB)".
    if (parameterId == "driveKnob")
    {
        // The drive is a plain gain factor in front of the models.
        const auto decibels = 20.0 * std::log10 (juce::jmax (value, 1.0e-5));
        return timesSign + juce::String (value, 2) + " (" + signedDecibels (decibels) + ")";
    }
    if (parameterId == "outputKnob" || parameterId == "intrimKnob" || parameterId == "outtrimKnob")
        return signedDecibels (value);
    if (parameterId == "drymixKnob")
        return juce::String (juce::roundToInt (value)) + " % wet";
    if (parameterId == "lpKnob" || parameterId == "hpKnob")
        return frequency (value);
    return juce::String (value);
}

double valueFromText (const juce::String& parameterId, const juce::String& text)
{
    // getDoubleValue reads a leading number with an ASCII hyphen, so the typographic minus is
    // swapped and the × removed. "×0.55 (−5.2 dB)" becomes "0.55 (-5.2 dB)" and yields 0.55; the
    // decibels in brackets are ignored.
    const auto plain = text.replace (minusSign, "-").removeCharacters (timesSign).trim();
    const double number = plain.getDoubleValue();

    // "12.5 kHz" gives 12500, while "120 Hz" and "120" both give 120. The result is not limited to
    // the parameter's range here.
    if ((parameterId == "lpKnob" || parameterId == "hpKnob") && plain.containsIgnoreCase ("khz"))
        return number * hertzPerKilohertz;
    return number;
}
} // namespace ControlDescriptions

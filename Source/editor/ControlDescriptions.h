#pragma once

#include <juce_core/juce_core.h>

// What the editor tells the user about each of its controls: a title, a sentence on what it
// does, a knob's value in its units and the name of each position of a switch. The read-outs,
// the tooltips and the accessibility handlers all take their words from here, so a screen reader
// hears what a sighted user reads.
//
// Hosts show the parameters' own texts (plain numbers with the parameter ID as unit); these
// texts are the editor's only and are never stored.
namespace ControlDescriptions
{
struct Description
{
    const char* member;          // the editor member, as in PanelLayout
    const char* title;           // UTF-8
    const char* whatItDoes;      // UTF-8, one or two sentences
    const char* positionWhenOn;  // switches: what the panel shows with the parameter on; else empty
    const char* positionWhenOff; // ... and with it off
};

// The description of an editor member; a description with empty texts for an unknown one.
const Description& of (const juce::String& member);

juce::String title (const juce::String& member);
juce::String whatItDoes (const juce::String& member);

// The name of a switch's position for its toggle state, e.g. "DOUBLE"; empty for a control that
// has no positions.
juce::String position (const juce::String& member, bool toggleState);

// "Title\nwhat it does". A switch builds its own from its title, its position and whatItDoes,
// so that it always shows the position it is in.
juce::String tooltip (const juce::String& member);

// A knob's raw parameter value in its units: "120 Hz", "12.5 kHz", "+3.0 dB", "75 % wet",
// "×0.55 (−5.2 dB)" for the drive. Unknown IDs give the number alone.
juce::String valueText (const juce::String& parameterId, double value);

// Reads a value typed or spoken in the form valueText writes (the number first, "kHz" scaling
// by 1000; a plain number is taken in the parameter's own unit).
double valueFromText (const juce::String& parameterId, const juce::String& text);
} // namespace ControlDescriptions

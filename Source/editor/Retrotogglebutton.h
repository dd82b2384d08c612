#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A toggle drawn from a two-state image: the upper half while on, the lower half while off.
// Hover and press show nothing different.
class Retrotogglebutton final : public juce::ToggleButton
{
public:
    explicit Retrotogglebutton (const juce::String& componentName);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // Names of the two positions as the panel shows them, e.g. "DOUBLE" with the toggle on and
    // "SINGLE" off. Once set they are the switch's accessible value (else "On" or "Off"), and its
    // tooltip starts with "title: position" above the tooltip text that was set.
    void setPositionNames (const juce::String& whenOn, const juce::String& whenOff);
    juce::String getPositionName() const;

    juce::String getTooltip() override;

    juce::Image image;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String positionWhenOn, positionWhenOff;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Retrotogglebutton)
};

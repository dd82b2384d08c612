#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A toggle drawn from a two-state image: the upper half while on, the lower half while off.
// Hover and press show nothing different.
class Retrotogglebutton final : public juce::ToggleButton
{
public:
    explicit Retrotogglebutton (const juce::String& componentName);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image image;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Retrotogglebutton)
};

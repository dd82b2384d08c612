#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A push button drawn from a two-state image: the upper half normally, the lower half while held
// down. The picture fills the upper half of the bounds; the lower half stays empty but still
// takes clicks.
class DuvuvEruroruSimpleButton final : public juce::Button
{
public:
    explicit DuvuvEruroruSimpleButton (const juce::String& componentName);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image image;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DuvuvEruroruSimpleButton)
};

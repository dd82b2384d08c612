#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Large knob: 60 frames cut at the knob's own size (208 x 213), frames 0 to 58 in use.
class CustomLookAndFeel2A final : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel2A() = default;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    juce::Image image;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel2A)
};

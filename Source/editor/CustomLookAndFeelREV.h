#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Ring that empties as the value rises: 60 frames scaled into the knob, frames 0 to 58 in use.
class CustomLookAndFeelREV final : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeelREV() = default;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    juce::Image image;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeelREV)
};

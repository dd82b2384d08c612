#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Bipolar trim ring: 130 frames, frame 0 at the centre of the range, 1 to 64 lit towards
// the low end, 65 to 128 towards the high end.
class CustomLookAndFeelBI final : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeelBI() = default;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    juce::Image image;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeelBI)
};

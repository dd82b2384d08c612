/*
 * Draws a knob as one frame of a film strip, scaled to the knob's size.
 */
#include "editor/CustomLookAndFeelKn.h"

#include "editor/KnobFrame.h"

namespace
{
constexpr int positionSteps = 58; // frames 0..58 of 60
constexpr int stripFrames = 60;
} // namespace

void CustomLookAndFeelKn::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float, float, float,
                                            juce::Slider& slider)
{
    if (! image.isValid())
        return;

    // The maximum gives step 58, so frame 59 is not used; half way gives 29.
    const int frame = KnobFrame::stepsAbove (slider, positionSteps);
    KnobFrame::drawScaledFrame (g, image, stripFrames, frame, width, height);
}

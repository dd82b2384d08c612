/*
 * Draws a knob as one frame of a film strip, counted from the centre of the slider's range.
 */
#include "editor/CustomLookAndFeelBI.h"

#include "editor/KnobFrame.h"

namespace
{
constexpr int positionSteps = 128;
constexpr int centreStep = 64; // p = 0.5, shown as frame 0 (nothing lit)
constexpr int stripFrames = 130;
} // namespace

void CustomLookAndFeelBI::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float, float, float,
                                            juce::Slider& slider)
{
    if (! image.isValid())
        return;

    // The low half runs backwards through the strip: k = 0 gives frame 64, k = 64 gives frame 0,
    // and k = 65 gives frame 65.
    const int k = KnobFrame::stepsAbove (slider, positionSteps);
    const int frame = k <= centreStep ? centreStep - k : k;

    KnobFrame::drawScaledFrame (g, image, stripFrames, frame, width, height);
}

#include "editor/CustomLookAndFeel2A.h"

#include "editor/KnobFrame.h"

namespace
{
constexpr int positionSteps = 58; // frames 0..58 of 60; the last frame repeats the end position
}

void CustomLookAndFeel2A::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float, float, float,
                                            juce::Slider& slider)
{
    if (! image.isValid())
        return;

    const int frame = KnobFrame::stepsAbove (slider, positionSteps);

    // The strip's frames are exactly the knob's size, so they are cut at the drawing area's size.
    g.drawImage (image, x, y, width, height, 0, frame * height, width, height);
}

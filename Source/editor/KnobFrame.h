#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

// Frame arithmetic shared by the knob looks: the slider's position in its range, linear in the
// value (the ranges carry no skew), times the number of steps of the strip, rounded up. The
// lowest value gives 0; any value above it, however small, gives at least 1.
namespace KnobFrame
{
inline int stepsAbove (const juce::Slider& slider, int steps)
{
    const double lo = slider.getMinimum();
    const double hi = slider.getMaximum();
    const double position = (slider.getValue() - lo) / (hi - lo);
    return (int) std::ceil (position * steps);
}

// Draws frame `frame` of a strip of `frames` equal frames into (0, 0, width, height), the frame
// size derived from the image.
inline void drawScaledFrame (juce::Graphics& g, const juce::Image& strip, int frames, int frame, int width, int height)
{
    const int imageWidth = strip.getWidth();
    const int imageHeight = strip.getHeight();
    g.drawImage (strip, 0, 0, width, height, 0, (frame * imageHeight) / frames, imageWidth, imageHeight / frames);
}
} // namespace KnobFrame

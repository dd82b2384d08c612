/*
 * Draws a push button from one half of a two-state image.
 */
#include "editor/DuvuvEruroruSimpleButton.h"

DuvuvEruroruSimpleButton::DuvuvEruroruSimpleButton (const juce::String& componentName) : juce::Button (componentName) {}

void DuvuvEruroruSimpleButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    if (! image.isValid())
        return;

    // Integer division: with an odd image height the last row is never drawn.
    const int half = image.getHeight() / 2;
    const int sourceY = shouldDrawButtonAsDown ? half : 0;
    g.drawImage (image, 0, 0, getWidth(), getHeight() / 2, 0, sourceY, image.getWidth(), half);
}

#include "editor/Retrotogglebutton.h"

Retrotogglebutton::Retrotogglebutton (const juce::String& componentName) : juce::ToggleButton (componentName) {}

void Retrotogglebutton::paintButton (juce::Graphics& g, bool, bool)
{
    if (!image.isValid())
        return;

    const int half = image.getHeight() / 2;
    const int sourceY = getToggleState() ? 0 : half;
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, sourceY, image.getWidth(), half);
}

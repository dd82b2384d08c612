/*
 * Follows the desktop's keyboard focus and outlines the registered control that holds it. Controls
 * are registered through surround(); each focus change then moves or hides the ring, and refresh()
 * lays it out again.
 */
#include "editor/FocusRing.h"

namespace
{
// The amber of the lit knob rings.
const juce::Colour ringColour { 0xd9ffd88a };
} // namespace

FocusRing::FocusRing()
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusRing::~FocusRing()
{
    // The desktop keeps a plain pointer to the listener, so it must be removed before this object
    // goes.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void FocusRing::surround (juce::Component& control, juce::Rectangle<int> area)
{
    controls.push_back ({ &control, area });
}

void FocusRing::globalFocusChanged (juce::Component* focused)
{
    for (const auto& entry : controls)
    {
        if (entry.control == focused)
        {
            ring (entry);
            return;
        }
    }

    surrounded = nullptr;
    setVisible (false);
}

void FocusRing::ring (const Entry& entry)
{
    surrounded = entry.control;
    // Adding the control's position takes area from its own coordinates to the parent's, which
    // setBounds expects.
    setBounds (entry.area.translated (entry.control->getX(), entry.control->getY()).expanded (margin));
    setTransform (entry.control->getTransform());
    setVisible (true);
    repaint();
}

void FocusRing::refresh()
{
    // While the ring is hidden, surrounded is nullptr and no entry matches, so it stays hidden.
    for (const auto& entry : controls)
        if (entry.control == surrounded)
            ring (entry);
}

void FocusRing::paint (juce::Graphics& g)
{
    g.setColour (ringColour);
    // A stroke is centred on its path; insetting by half its thickness (1.5) keeps it inside the
    // bounds.
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (lineThickness * 0.5f), cornerRadius, lineThickness);
}

/*
 * Shows tooltips in the panel's look, but gives an empty tip for the knob whose value read-out is
 * visible.
 */
#include "editor/PanelTooltipWindow.h"

PanelTooltipWindow::PanelTooltipWindow (juce::Component& editor, const ValueReadout& readout)
    : juce::TooltipWindow (&editor, delayMs), valueReadout (readout)
{
    setLookAndFeel (&look);
}

PanelTooltipWindow::~PanelTooltipWindow()
{
    // The member look is destroyed before the base class, so the window must let go of it first.
    setLookAndFeel (nullptr);
}

bool PanelTooltipWindow::holdsBackTipFor (const juce::Component& component) const
{
    return valueReadout.isVisible() && &component == valueReadout.getKnobShown();
}

juce::String PanelTooltipWindow::getTipFor (juce::Component& component)
{
    if (holdsBackTipFor (component))
        return {};
    return juce::TooltipWindow::getTipFor (component);
}

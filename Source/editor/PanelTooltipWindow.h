#pragma once

#include "editor/PanelTooltipLookAndFeel.h"
#include "editor/ValueReadout.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's tooltips, drawn in the panel's look inside the editor's window. A knob's tooltip
// waits while the knob's value read-out shows, so that the two never cover each other: resting
// on a knob shows its value first, then what the knob does.
class PanelTooltipWindow final : public juce::TooltipWindow
{
public:
    PanelTooltipWindow (juce::Component& editor, const ValueReadout& readout);
    ~PanelTooltipWindow() override;

    juce::String getTipFor (juce::Component&) override;

    // True while `component` is the knob whose read-out shows.
    bool holdsBackTipFor (const juce::Component& component) const;

    static constexpr int delayMs = 700; // resting time before a tip appears

private:
    const ValueReadout& valueReadout;
    PanelTooltipLookAndFeel look;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelTooltipWindow)
};

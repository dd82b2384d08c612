#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the editor's tooltips, on the dark of the preset field: the first line (the control
// and its position) in the panel's typeface and the amber of the lit rings, the rest in the
// framework's plain face and the top bar's light ink, wrapped to a comfortable width.
class PanelTooltipLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    PanelTooltipLookAndFeel();
    ~PanelTooltipLookAndFeel() override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    static constexpr float headingHeight = 15.0f; // px
    static constexpr float bodyHeight = 14.0f;    // px
    static constexpr float maximumWidth = 320.0f; // px of text before a line wraps

private:
    juce::TextLayout layoutFor (const juce::String& text) const;

    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelTooltipLookAndFeel)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the preset selector and its popup: a transparent box whose text uses the panel's
// embedded typeface, and a flat grey popup with its own item drawing and placement.
class PresetLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();
    ~PresetLookAndFeel() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

    // The text as it fits into `width` pixels of `font` on one line: whole, or cut short with an
    // ellipsis (a trailing modified mark "*" stays after the ellipsis).
    static juce::String fitToWidth (const juce::String& text, const juce::Font& font, float width);

    static constexpr float comboBoxFontHeight = 25.0f;  // px
    static constexpr int popupMinimumWidth = 800;       // px
    static constexpr int popupTargetOffsetX = 50;       // px right of the box's left edge
    static constexpr int popupTargetWidth = 500;        // px
    static constexpr int arrowZoneWidth = 30;           // px at the box's right end, where the arrow is drawn
    static constexpr int textToArrowGap = 10;           // px kept free before the arrow's zone
    static constexpr float placeholderScale = 0.7f;     // "No Preset Selected" against a preset's name
    static constexpr float longNameMinimumScale = 0.8f; // smallest type for a name too long for the box

private:
    float cornerSize = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLookAndFeel)
};

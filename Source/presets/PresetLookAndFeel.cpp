/*
 * Draws a combo box, its label and its popup menu in flat colours with one typeface. The popup's
 * placement comes from getOptionsForComboBoxPopupMenu; its background and items are then painted
 * by separate callbacks. In the closed box, positionComboBoxText sets the label's bounds, and the
 * text is drawn inside them by drawLabel or, with nothing selected, by
 * drawComboBoxTextWhenNothingSelected. Both shorten it through fitToWidth.
 */
#include "presets/PresetLookAndFeel.h"

#include "editor/PanelTypeface.h"

namespace
{
const juce::Colour transparent { 0x00000000 };
const juce::Colour popupBackground { 0xff3e4042 };
const juce::Colour popupFill { 0xff7d8e9c };
const juce::Colour highlightedItemFill { 0xff576169 };
const juce::Colour itemText { 0xffffffff };
// Out of 255, so the line is about 30 % opaque.
constexpr juce::uint8 separatorAlpha = 0x4c;

constexpr int separatorInset = 5;          // px left and right of a separator line
constexpr int itemBorder = 1;              // px on every side of an item
constexpr int maxItemInset = 5;            // px on each side, at most a twentieth of the item width
constexpr float maxItemFontHeight = 30.0f; // px
constexpr int iconColumnWidth = 15;        // px
constexpr int iconGap = 6;                 // px after a drawn icon
constexpr int textRightMargin = 3;         // px
constexpr float chevronLineWidth = 2.0f;   // px
constexpr float disabledTextAlpha = 0.5f;
constexpr float placeholderTextAlpha = 0.5f;

// Given as UTF-8 explicitly, because a juce::String built from a plain char pointer expects ASCII.
const juce::String ellipsis { juce::CharPointer_UTF8 ("\xe2\x80\xa6") };
const juce::String modifiedMark { "*" };

juce::Font panelTypeface()
{
    return juce::Font (PanelTypeface::create());
}

// Rectangle fill with the look's corner radius. A rounded path with radius 0 would still
// soften the corner pixels, so square corners are filled as a plain rectangle.
void fillWithCorners (juce::Graphics& g, juce::Rectangle<int> area, float cornerSize)
{
    if (cornerSize > 0.0f)
        g.fillRoundedRectangle (area.toFloat(), cornerSize);
    else
        g.fillRect (area);
}
} // namespace

PresetLookAndFeel::PresetLookAndFeel()
{
    setColour (juce::ComboBox::outlineColourId, transparent);
    setColour (juce::ComboBox::backgroundColourId, transparent);
    // drawPopupMenuBackground does not read this colour: it fills with popupFill, so a change here
    // leaves that fill as it is.
    setColour (juce::PopupMenu::backgroundColourId, popupBackground);
}

PresetLookAndFeel::~PresetLookAndFeel() = default;

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (popupFill);
    fillWithCorners (g, { 0, 0, width, height }, cornerSize);
}

void PresetLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                           const juce::String& text, const juce::String&, const juce::Drawable* icon,
                                           const juce::Colour*)
{
    if (isSeparator)
    {
        auto r = area.reduced (separatorInset, 0);
        // Centres the one-pixel line: at a height of 11, 5 rows are removed, the line takes the
        // next and 5 remain below.
        r.removeFromTop (juce::roundToInt (((float) r.getHeight() * 0.5f) - 0.5f));

        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (separatorAlpha));
        fillWithCorners (g, r.removeFromTop (1), cornerSize);
        return;
    }

    auto r = area.reduced (itemBorder);

    if (isHighlighted && isActive)
    {
        g.setColour (highlightedItemFill);
        fillWithCorners (g, r, cornerSize);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        // Inactive entries (the empty-folder placeholder) are not dimmed.
        g.setColour (itemText);
    }

    // Narrow items give up less: 60 px wide loses 60 / 20 = 3 px a side, and from 100 px on the
    // limit of 5 applies.
    r.reduce (juce::jmin (maxItemInset, area.getWidth() / 20), 0);

    auto font = panelTypeface();
    if (font.getHeight() > maxItemFontHeight)
        font.setHeight (maxItemFontHeight);
    g.setFont (font);

    // The column is taken off even with no icon or tick, so ticked and unticked texts start at the
    // same x. Only a drawn icon moves its text further, by iconGap.
    const auto iconArea = r.removeFromLeft (juce::jmin (iconColumnWidth, r.getWidth())).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                          1.0f);
        r.removeFromLeft (juce::jmin (iconGap, r.getWidth()));
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        // A fifth is trimmed from each side, so a 15 px column leaves 9 px for the tick, which
        // keeps its proportions.
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        // The strip taken from the right also keeps the text clear of the chevron. With an ascent
        // of 20, the strip is 12 px wide, and the chevron is 12 px tall and reaches 7.2 px into
        // it.
        const auto arrowHeight = 0.6f * getPopupMenuFont().getAscent();
        const auto x = (float) r.removeFromRight ((int) arrowHeight).getX();
        const auto centreY = (float) (r.getY() + r.getHeight() / 2);

        juce::Path chevron;
        chevron.startNewSubPath (x, centreY - arrowHeight * 0.5f);
        chevron.lineTo (x + arrowHeight * 0.6f, centreY);
        chevron.lineTo (x, centreY + arrowHeight * 0.5f);
        g.strokePath (chevron, juce::PathStrokeType (chevronLineWidth));
    }

    r.removeFromRight (textRightMargin);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return panelTypeface().withHeight (comboBoxFontHeight);
}

// The box's text stops short of the arrow, on one line.
void PresetLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // A box 200 px wide gives a label of 200 - 30 - 10 - 1 = 159 px, which starts at 1 and ends at
    // 160, 40 px before the right edge. The lower limit of 0 keeps a very narrow box from
    // producing a negative width.
    label.setBounds (1, 1, juce::jmax (0, box.getWidth() - arrowZoneWidth - textToArrowGap - 1), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

void PresetLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    const auto font = getComboBoxFont (box).withHeight (comboBoxFontHeight * placeholderScale);
    // The label's bounds within the box, not its local bounds, because this paints on the box
    // itself.
    const auto area = label.getBorderSize().subtractedFrom (label.getBounds());

    g.setColour (box.findColour (juce::ComboBox::textColourId).withMultipliedAlpha (placeholderTextAlpha));
    g.setFont (font);
    g.drawText (fitToWidth (box.getTextWhenNothingSelected(), font, (float) area.getWidth()), area,
                label.getJustificationType(), false);
}

void PresetLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    const float alpha = label.isEnabled() ? 1.0f : disabledTextAlpha;
    // During editing the text editor shows the text, so only the background and outline are drawn
    // here.
    if (! label.isBeingEdited())
    {
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

        // A long name first gets smaller type, down to a limit, and is then cut short.
        auto font = getLabelFont (label);
        // With 100 px of room, a name 110 px wide is scaled by 100 / 110 and fits. One of 150 px
        // would need 0.67, so it stops at longNameMinimumScale, still about 120 px wide, and
        // fitToWidth cuts the rest.
        const float naturalWidth = font.getStringWidthFloat (label.getText());
        if (naturalWidth > (float) area.getWidth())
            font = font.withHeight (juce::jmax (font.getHeight() * longNameMinimumScale,
                                                font.getHeight() * (float) area.getWidth() / naturalWidth));

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);
        g.drawText (fitToWidth (label.getText(), font, (float) area.getWidth()), area, label.getJustificationType(),
                    false);
    }

    g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    g.drawRect (label.getLocalBounds());
}

juce::String PresetLookAndFeel::fitToWidth (const juce::String& text, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat (text) <= width)
        return text;

    // The mark is taken off before cutting and put back with the tail, so shortening eats the name
    // and never the sign of unsaved changes.
    const bool modified = text.endsWith (modifiedMark);
    const auto tail = modified ? ellipsis + modifiedMark : ellipsis;
    auto stem = modified ? text.dropLastCharacters (modifiedMark.length()) : text;

    // Measured with the tail and without trailing spaces, exactly as returned, so no gap appears
    // before the ellipsis. If even the tail is too wide, the loop ends on an empty stem and the
    // tail alone is returned, wider than asked.
    while (stem.isNotEmpty() && font.getStringWidthFloat (stem.trimEnd() + tail) > width)
        stem = stem.dropLastCharacters (1);

    return stem.trimEnd() + tail;
}

juce::PopupMenu::Options PresetLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    // Only x and width change; the box's top and height stay, so the menu is placed against the
    // box's own row. A box at screen x 100 gives a target from 150 to 650, while the menu itself
    // is at least popupMinimumWidth wide and so exceeds the target.
    const auto target = box.getScreenBounds().translated (popupTargetOffsetX, 0).withWidth (popupTargetWidth);
    return juce::PopupMenu::Options().withMinimumWidth (popupMinimumWidth).withTargetScreenArea (target);
}

#include "editor/PanelTooltipLookAndFeel.h"

#include "editor/PanelTypeface.h"

#include <cmath>

namespace
{
const juce::Colour backgroundColour { 0xff0b0b0c };
const juce::Colour outlineColour { 0xff3b3b40 };
const juce::Colour headingColour { 0xffffd88a };
const juce::Colour bodyColour { 0xffcfcbc2 };

constexpr float padding = 7.0f;     // px around the text
constexpr float lineSpacing = 2.0f; // px between lines
constexpr int pointerGapRight = 24; // px from the pointer to a tip on its right
constexpr int pointerGapLeft = 12;  // px from the pointer to a tip on its left
constexpr int pointerGapY = 6;      // px above or below the pointer
} // namespace

PanelTooltipLookAndFeel::PanelTooltipLookAndFeel() : typeface (PanelTypeface::create())
{
    setColour (juce::TooltipWindow::backgroundColourId, backgroundColour);
    setColour (juce::TooltipWindow::outlineColourId, outlineColour);
    setColour (juce::TooltipWindow::textColourId, bodyColour);
}

PanelTooltipLookAndFeel::~PanelTooltipLookAndFeel() = default;

juce::TextLayout PanelTooltipLookAndFeel::layoutFor (const juce::String& text) const
{
    const auto heading = text.upToFirstOccurrenceOf ("\n", false, false);
    const auto body = text.fromFirstOccurrenceOf ("\n", false, false);

    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.setLineSpacing (lineSpacing);
    s.append (heading, juce::Font (typeface).withHeight (headingHeight), headingColour);
    // The panel's wide face names the control; the explanation reads better in the plain face.
    if (body.isNotEmpty())
        s.append ("\n" + body, juce::Font (bodyHeight), bodyColour);

    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, maximumWidth);
    return layout;
}

juce::Rectangle<int> PanelTooltipLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                                juce::Rectangle<int> parentArea)
{
    const auto layout = layoutFor (tipText);
    const int w = (int) std::ceil (layout.getWidth() + 2.0f * padding);
    const int h = (int) std::ceil (layout.getHeight() + 2.0f * padding);

    // Beside the pointer, towards the middle of the window, and never beyond its edges.
    const int x =
        screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + pointerGapLeft) : screenPos.x + pointerGapRight;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + pointerGapY) : screenPos.y + pointerGapY;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void PanelTooltipLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The tooltip window is opaque: fill all of it.
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (backgroundColour);
    g.fillRect (bounds);
    g.setColour (outlineColour);
    g.drawRect (bounds, 1.0f);

    layoutFor (text).draw (g, bounds.reduced (padding));
}

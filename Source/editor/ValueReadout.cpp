#include "editor/ValueReadout.h"

#include "editor/PanelLayout.h"
#include "editor/PanelTypeface.h"

#include <algorithm>
#include <cmath>

namespace
{
// The recessed preset field's near-black, its rim a little lighter, and the amber of the lit
// knob rings.
const juce::Colour plateColour { 0xf00b0b0c };
const juce::Colour rimColour { 0xff3b3b40 };
const juce::Colour textColour { 0xffffd88a };

// Proportions of the plate, in text heights.
constexpr float horizontalPadding = 0.55f;
constexpr float verticalPadding = 0.25f;
constexpr float gapToKnob = 0.3f;
constexpr float cornerRadius = 0.28f;
constexpr float rimThickness = 0.06f;

constexpr int panelEdgeMargin = 6; // design px kept free at the panel's sides

// The text on one line, or, when it is wider than maximumWidth and ends in a part in
// parentheses, that part on a line of its own: "×0.55 (−5.2 dB)" becomes "×0.55" over "−5.2 dB".
juce::StringArray breakIntoLines (const juce::String& text, const juce::Font& font, float maximumWidth, float padding)
{
    const int open = text.lastIndexOf (" (");
    if (maximumWidth <= 0.0f || open < 0 || ! text.endsWithChar (')')
        || font.getStringWidthFloat (text) + padding <= maximumWidth)
        return juce::StringArray (text);

    return juce::StringArray (text.substring (0, open), text.substring (open + 2, text.length() - 1));
}
} // namespace

ValueReadout::ValueReadout() : typeface (PanelTypeface::create())
{
    setInterceptsMouseClicks (false, false);
    // The knob itself tells assistive technology its value; the plate only repeats it.
    setAccessible (false);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

ValueReadout::~ValueReadout()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    for (const auto& entry : followed)
    {
        entry.knob->removeListener (this);
        entry.knob->removeMouseListener (this);
    }
}

void ValueReadout::follow (juce::Slider& knob, float textHeight, int maximumWidth)
{
    forget (knob);
    followed.push_back ({ &knob, textHeight, maximumWidth });
    knob.addListener (this);
    knob.addMouseListener (this, false);
}

void ValueReadout::forget (juce::Slider& knob)
{
    const auto entry =
        std::find_if (followed.begin(), followed.end(), [&] (const Followed& f) { return f.knob == &knob; });
    if (entry == followed.end())
        return;

    knob.removeListener (this);
    knob.removeMouseListener (this);
    followed.erase (entry);
    if (shownKnob == &knob)
        hide();
    if (draggedKnob == &knob)
        draggedKnob = nullptr;
}

const ValueReadout::Followed* ValueReadout::find (const juce::Component* knob) const
{
    for (const auto& entry : followed)
        if (entry.knob == knob)
            return &entry;
    return nullptr;
}

void ValueReadout::keepClearOf (juce::Component& control)
{
    controlsToKeepClear.push_back (&control);
}

// Each control in the way pushes the plate sideways by the shorter way out that stays on the
// panel. The plate sits below its knob, so no sideways move can bring it over the knob.
juce::Rectangle<int> ValueReadout::clearOfControls (juce::Rectangle<int> plate, const juce::Component& knob) const
{
    const int leftmost = panelEdgeMargin;
    const int rightmost = PanelLayout::designWidth - panelEdgeMargin;

    for (const auto* control : controlsToKeepClear)
    {
        const auto other = control->getBounds();
        if (control == &knob || ! plate.intersects (other))
            continue;

        const auto movedLeft = plate.withX (other.getX() - plate.getWidth());
        const auto movedRight = plate.withX (other.getRight());
        const bool leftFits = movedLeft.getX() >= leftmost;
        const bool rightFits = movedRight.getRight() <= rightmost;
        const int leftDistance = plate.getX() - movedLeft.getX();
        const int rightDistance = movedRight.getX() - plate.getX();

        if (leftFits && (! rightFits || leftDistance <= rightDistance))
            plate = movedLeft;
        else if (rightFits)
            plate = movedRight;
    }
    return plate;
}

void ValueReadout::refresh()
{
    if (shownKnob != nullptr)
        show (*shownKnob);
}

juce::Font ValueReadout::fontFor (const Followed& entry) const
{
    // The transform is the editor's uniform scale: the length of the transformed x unit.
    const auto& transform = entry.knob->getTransform();
    const float scale = juce::jmax (std::hypot (transform.mat00, transform.mat10), 1.0e-3f);
    const float height = juce::jmax (entry.textHeight, minimumScreenTextHeight / scale);
    return juce::Font (typeface).withHeight (height);
}

void ValueReadout::show (juce::Slider& knob)
{
    const auto* entry = find (&knob);
    if (entry == nullptr)
        return;

    shownKnob = &knob;
    text = knob.getTextFromValue (knob.getValue());
    font = fontFor (*entry);

    const float h = font.getHeight();
    const float padding = 2.0f * horizontalPadding * h;
    lines = breakIntoLines (text, font, (float) entry->maximumWidth, padding);

    float widest = 0.0f;
    for (const auto& line : lines)
        widest = juce::jmax (widest, font.getStringWidthFloat (line));
    const int width = (int) std::ceil (widest + padding);
    const int height = (int) std::ceil (((float) lines.size() + 2.0f * verticalPadding) * h);

    // Centred under the knob, so the pointer and the knob stay in view; above it only where the
    // panel ends below.
    const auto knobBounds = knob.getBounds();
    const int gap = (int) std::ceil (gapToKnob * h);
    int y = knobBounds.getBottom() + gap;
    if (y + height > PanelLayout::designHeight)
        y = knobBounds.getY() - gap - height;

    const int rightmost = juce::jmax (panelEdgeMargin, PanelLayout::designWidth - panelEdgeMargin - width);
    const int x = juce::jlimit (panelEdgeMargin, rightmost, knobBounds.getCentreX() - width / 2);

    setBounds (clearOfControls ({ x, y, width, height }, knob));
    setTransform (knob.getTransform());
    setVisible (true);
    repaint();
}

void ValueReadout::showForAMoment (juce::Slider& knob)
{
    show (knob);
    lingeringAfterDrag = false;
    startTimer (lingerMs);
}

void ValueReadout::hide()
{
    stopTimer();
    lingeringAfterDrag = false;
    shownKnob = nullptr;
    setVisible (false);
}

void ValueReadout::paint (juce::Graphics& g)
{
    const float h = font.getHeight();
    const auto plate = getLocalBounds().toFloat();
    const float rim = rimThickness * h;

    g.setColour (rimColour);
    g.fillRoundedRectangle (plate, cornerRadius * h);
    g.setColour (plateColour);
    g.fillRoundedRectangle (plate.reduced (rim), juce::jmax (0.0f, cornerRadius * h - rim));

    g.setColour (textColour);
    g.setFont (font);
    auto row = plate.withTrimmedTop (verticalPadding * h).withHeight (h);
    for (const auto& line : lines)
    {
        g.drawText (line, row, juce::Justification::centred, false);
        row.translate (0.0f, h);
    }
}

void ValueReadout::mouseEnter (const juce::MouseEvent& e)
{
    lastPointerPosition = e.getScreenPosition();
    pointerRestsOn (e.eventComponent);
}

// The framework also sends moves of a pointer that stands still (when a component under it
// appears or goes): only a real move shows the plate again.
void ValueReadout::mouseMove (const juce::MouseEvent& e)
{
    const auto position = e.getScreenPosition();
    if (position == lastPointerPosition)
        return;
    lastPointerPosition = position;
    pointerRestsOn (e.eventComponent);
}

void ValueReadout::pointerRestsOn (const juce::Component* component)
{
    if (draggedKnob != nullptr)
        return;
    if (auto* entry = find (component))
    {
        if (shownKnob == entry->knob)
        {
            lingeringAfterDrag = false;
            startTimer (lingerMs);
        }
        else
        {
            showForAMoment (*entry->knob);
        }
    }
}

void ValueReadout::mouseExit (const juce::MouseEvent& e)
{
    // A drag usually ends with the pointer off the knob; the value still stays its moment.
    if (draggedKnob == nullptr && ! lingeringAfterDrag && shownKnob != nullptr && e.eventComponent == shownKnob)
        hide();
}

void ValueReadout::sliderDragStarted (juce::Slider* knob)
{
    draggedKnob = knob;
    lingeringAfterDrag = false;
    stopTimer();
    show (*knob);
}

void ValueReadout::sliderDragEnded (juce::Slider* knob)
{
    if (draggedKnob != knob)
        return;
    draggedKnob = nullptr;
    if (shownKnob == knob)
    {
        lingeringAfterDrag = true;
        startTimer (lingerMs);
    }
}

void ValueReadout::sliderValueChanged (juce::Slider* knob)
{
    if (knob == draggedKnob)
        show (*knob);
    else if (draggedKnob == nullptr && (knob == shownKnob || knob->hasKeyboardFocus (false)))
        showForAMoment (*knob); // a wheel or arrow key turned it, or the host moved it under the pointer
}

// Knobs take the keyboard focus only from the tab key or assistive technology (a click leaves it
// alone), so the plate shows where the focus has gone.
void ValueReadout::globalFocusChanged (juce::Component* focused)
{
    if (draggedKnob != nullptr)
        return;
    if (auto* entry = find (focused))
        showForAMoment (*entry->knob);
}

void ValueReadout::timerCallback()
{
    hide();
}

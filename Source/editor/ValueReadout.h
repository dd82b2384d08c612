#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// A small plate that shows a knob's value in its units: while the knob is dragged, and for a
// moment when the pointer comes to rest on it, the tab key reaches it or a key turns it. It
// sits just below the knob, never over it nor over another control, and takes the knob's
// transform, so it scales with the editor like every control. It draws in the panel's typeface,
// amber on the dark of the preset field, and takes no mouse clicks.
class ValueReadout final : public juce::Component,
                           private juce::Slider::Listener,
                           private juce::FocusChangeListener,
                           private juce::Timer
{
public:
    ValueReadout();
    ~ValueReadout() override;

    // Starts showing `knob`'s value; the knob must be a sibling of this read-out and outlive it
    // (or be forgotten first). textHeight is in design pixels (scale 1). A text wider than
    // maximumWidth design pixels (0: any width) puts a closing part in parentheses on a second
    // line, so that the plate stays about the knob's width and clear of its neighbours.
    void follow (juce::Slider& knob, float textHeight, int maximumWidth = 0);
    void forget (juce::Slider& knob);

    // The plate moves sideways off `control` (a sibling) where it would otherwise cover it.
    void keepClearOf (juce::Component& control);

    // Places the plate again after the editor changed its size.
    void refresh();

    // The knob whose value is shown, or nullptr while hidden.
    juce::Slider* getKnobShown() const noexcept { return shownKnob; }
    const juce::String& getText() const noexcept { return text; }
    const juce::StringArray& getLines() const noexcept { return lines; }

    void paint (juce::Graphics&) override;

    static constexpr int lingerMs = 1200;                  // after the pointer rests, or a drag or key ends
    static constexpr float minimumScreenTextHeight = 9.0f; // px on screen, so that a small window stays legible

private:
    struct Followed
    {
        juce::Slider* knob;
        float textHeight; // design px
        int maximumWidth; // design px, 0 for any
    };

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    void globalFocusChanged (juce::Component* focused) override;
    void timerCallback() override;

    const Followed* find (const juce::Component* knob) const;
    void pointerRestsOn (const juce::Component* component);
    void show (juce::Slider& knob);
    void showForAMoment (juce::Slider& knob);
    void hide();
    juce::Font fontFor (const Followed&) const;

    juce::Rectangle<int> clearOfControls (juce::Rectangle<int> plate, const juce::Component& knob) const;

    std::vector<Followed> followed;
    std::vector<juce::Component*> controlsToKeepClear;
    juce::Slider* shownKnob = nullptr;
    juce::Slider* draggedKnob = nullptr;
    bool lingeringAfterDrag = false; // a drag has just ended: leaving the knob does not hide the plate
    juce::Point<int> lastPointerPosition;
    juce::String text;
    juce::StringArray lines;
    juce::Font font;
    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueReadout)
};

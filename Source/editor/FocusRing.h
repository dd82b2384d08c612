#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// An amber outline around the control that has the keyboard focus, so that the tab key's way
// across the panel can be followed. The editor's controls take the focus only from the keyboard
// or assistive technology, never from a click, so a click leaves no ring behind. The ring takes
// the control's transform and scales with the editor; it takes no mouse clicks.
class FocusRing final : public juce::Component, public juce::FocusChangeListener
{
public:
    FocusRing();
    ~FocusRing() override;

    // Rings `control` (a sibling) while it has the focus, around `area` in its own coordinates:
    // the part of it that is drawn.
    void surround (juce::Component& control, juce::Rectangle<int> area);

    // The control ringed, or nullptr while hidden.
    juce::Component* getControlSurrounded() const noexcept { return surrounded; }

    // Places the ring again after the editor changed its size.
    void refresh();

    void paint (juce::Graphics&) override;
    void globalFocusChanged (juce::Component* focused) override;

    static constexpr int margin = 4;             // design px between the control and the ring
    static constexpr float lineThickness = 3.0f; // design px
    static constexpr float cornerRadius = 6.0f;  // design px

private:
    struct Entry
    {
        juce::Component* control;
        juce::Rectangle<int> area;
    };

    void ring (const Entry&);

    std::vector<Entry> controls;
    juce::Component* surrounded = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusRing)
};

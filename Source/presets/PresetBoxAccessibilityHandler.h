#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What assistive technology hears of the preset box. The framework's combo box handler takes the
// shown text as the title, so a screen reader would announce a preset's name ("Default") and
// never what the control is. This one keeps the box's own title ("Preset") and reports the shown
// name as the value; the role, the state and the actions are the framework's combo box's.
class PresetBoxAccessibilityHandler final : public juce::AccessibilityHandler
{
public:
    explicit PresetBoxAccessibilityHandler (juce::ComboBox& box);

    juce::AccessibleState getCurrentState() const override;
    juce::String getHelp() const override;

private:
    juce::ComboBox& box;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBoxAccessibilityHandler)
};

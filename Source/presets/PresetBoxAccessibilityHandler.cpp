/*
 * Gives a combo box an accessibility handler whose value is the text the box shows, which can be
 * read but not written. The constructor builds the value object and the menu actions and hands
 * them to the base handler. They all keep a reference to the box, so it must outlive the handler.
 * State and help are read from the box at each query, so nothing here needs updating when the box
 * changes.
 */
#include "presets/PresetBoxAccessibilityHandler.h"

namespace
{
// The name the box shows, read-only: a preset is chosen from the menu.
class ShownNameValue final : public juce::AccessibilityTextValueInterface
{
public:
    explicit ShownNameValue (juce::ComboBox& boxToRead) : box (boxToRead) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return box.getText(); }
    void setValueAsString (const juce::String&) override {}

private:
    juce::ComboBox& box;
};

juce::AccessibilityActions menuActions (juce::ComboBox& box)
{
    // Both actions only open the popup; neither picks an item.
    return juce::AccessibilityActions()
        .addAction (juce::AccessibilityActionType::press, [&box] { box.showPopup(); })
        .addAction (juce::AccessibilityActionType::showMenu, [&box] { box.showPopup(); });
}
} // namespace

PresetBoxAccessibilityHandler::PresetBoxAccessibilityHandler (juce::ComboBox& boxToWrap)
    : juce::AccessibilityHandler (boxToWrap, juce::AccessibilityRole::comboBox, menuActions (boxToWrap),
                                  { std::make_unique<ShownNameValue> (boxToWrap) })
    , box (boxToWrap)
{
}

juce::AccessibleState PresetBoxAccessibilityHandler::getCurrentState() const
{
    const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
    return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
}

juce::String PresetBoxAccessibilityHandler::getHelp() const
{
    return box.getTooltip();
}

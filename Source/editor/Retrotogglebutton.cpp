/*
 * Draws a two-state switch from one image and reports its position by name. The names come in
 * through setPositionNames; getPositionName picks one by toggle state, and both the tooltip and
 * the accessibility handler ask it, so written and spoken positions agree.
 */
#include "editor/Retrotogglebutton.h"

namespace
{
// A switch is heard as its title and the position it is in ("Recovery time", "DOUBLE"): the raw
// on/off of the parameter behind it would say the opposite of the panel for some switches.
class SwitchAccessibilityHandler final : public juce::AccessibilityHandler
{
public:
    explicit SwitchAccessibilityHandler (Retrotogglebutton& switchToWrap)
        : juce::AccessibilityHandler (switchToWrap, juce::AccessibilityRole::toggleButton,
                                      juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                              [&switchToWrap]
                                                                              { switchToWrap.triggerClick(); }),
                                      Interfaces { std::make_unique<PositionValue> (switchToWrap) })
        , toggle (switchToWrap)
    {
    }

    // This is the switch's own getTooltip, so with position names set the help text also starts
    // with title and position.
    juce::String getHelp() const override { return toggle.getTooltip(); }

private:
    class PositionValue final : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit PositionValue (Retrotogglebutton& switchToRead) : toggle (switchToRead) {}

        // The text cannot be set, so the setter below does nothing; assistive technology changes
        // the position through the press action.
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return toggle.getPositionName(); }
        void setValueAsString (const juce::String&) override {}

    private:
        Retrotogglebutton& toggle;
    };

    Retrotogglebutton& toggle;
};
} // namespace

Retrotogglebutton::Retrotogglebutton (const juce::String& componentName) : juce::ToggleButton (componentName) {}

void Retrotogglebutton::paintButton (juce::Graphics& g, bool, bool)
{
    if (! image.isValid())
        return;

    const int half = image.getHeight() / 2;
    // The upper half of the image is the on state, the reverse of a picture that starts with off.
    const int sourceY = getToggleState() ? 0 : half;
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, sourceY, image.getWidth(), half);
}

void Retrotogglebutton::setPositionNames (const juce::String& whenOn, const juce::String& whenOff)
{
    positionWhenOn = whenOn;
    positionWhenOff = whenOff;
    // Drops the existing handler so that a new one is created with the new names in place.
    invalidateAccessibilityHandler();
}

juce::String Retrotogglebutton::getPositionName() const
{
    // The fallback needs both names empty; with only one set, the other position reads as empty
    // text.
    if (positionWhenOn.isEmpty() && positionWhenOff.isEmpty())
        return getToggleState() ? "On" : "Off";
    return getToggleState() ? positionWhenOn : positionWhenOff;
}

juce::String Retrotogglebutton::getTooltip()
{
    // The call must name the base class, or this override would call itself without end.
    const auto whatItDoes = juce::ToggleButton::getTooltip();
    if (positionWhenOn.isEmpty() && positionWhenOff.isEmpty())
        return whatItDoes;
    // With the title "Recovery time" and the position "DOUBLE", the first line is "Recovery time:
    // DOUBLE".
    return getTitle() + ": " + getPositionName() + "\n" + whatItDoes;
}

std::unique_ptr<juce::AccessibilityHandler> Retrotogglebutton::createAccessibilityHandler()
{
    return std::make_unique<SwitchAccessibilityHandler> (*this);
}

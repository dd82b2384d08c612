/*
 * Turns arrow keys on a focused slider into steps sized by its range; it returns false for keys it
 * does not handle, so they can travel on.
 */
#include "editor/KnobKeyboardSteps.h"

bool KnobKeyboardSteps::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    auto* knob = dynamic_cast<juce::Slider*> (originatingComponent);
    if (knob == nullptr)
        return false;

    const auto modifiers = key.getModifiers();
    // Shift is left out of this test because it selects the fine step below.
    if (modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
        return false;

    const int code = key.getKeyCode();
    double direction = 0.0;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        direction = 1.0;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        direction = -1.0;
    else
        return false;

    const double share = modifiers.isShiftDown() ? fineStepShare : stepShare;
    // A range of 0.9 moves by 0.009 a press, or 0.0009 with shift; the slider limits the result to
    // its range.
    knob->setValue (knob->getValue() + direction * share * knob->getRange().getLength(), juce::sendNotificationSync);
    return true;
}

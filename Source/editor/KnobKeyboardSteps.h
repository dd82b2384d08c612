#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The arrow keys turn a focused knob by a hundredth of its range, or a thousandth with shift.
// The framework would step by the parameter's own interval, too fine to be of use by keyboard:
// the drive's is 0.0001 of a 0.9 range.
class KnobKeyboardSteps final : public juce::KeyListener
{
public:
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;

    static constexpr double stepShare = 0.01;      // of the knob's range
    static constexpr double fineStepShare = 0.001; // with shift
};

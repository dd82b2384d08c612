/*
 * Renders film-strip components off screen and works out from the pixels which strip frame was
 * drawn. Strips with recognisable frames stand in for the real artwork, so an expectation is
 * simply a frame number. The meter is driven through its atomic level, the knobs through slider
 * values and the buttons through toggle and mouse states. Each snapshot follows the state change
 * it is meant to show.
 */
#include "EditorTestSupport.h"

#include "editor/CustomLookAndFeel2A.h"
#include "editor/CustomLookAndFeelBI.h"
#include "editor/CustomLookAndFeelKn.h"
#include "editor/CustomLookAndFeelREV.h"
#include "editor/DuvuvEruroruSimpleButton.h"
#include "editor/FilmStripComponent.h"
#include "editor/Retrotogglebutton.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace EditorTestSupport;

namespace
{
// A rotary slider as the editor builds it, with the range that the parameter's attachment sets.
struct Knob
{
    Knob (juce::LookAndFeel& look, int width, int height, double minimum, double maximum, double step)
    {
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // The range has to match the real parameter, because the slider clamps and snaps values to
        // it and the frame depends on the position within it.
        slider.setRange (minimum, maximum, step);
        slider.setLookAndFeel (&look);
        slider.setSize (width, height);
    }

    // The slider must let go of the look-and-feel before that is destroyed. The tests declare the
    // look first, so it outlives the knob.
    ~Knob() { slider.setLookAndFeel (nullptr); }

    int frameShownAt (double value)
    {
        slider.setValue (value, juce::dontSendNotification);
        return frameAtCentre (snapshotOf (slider));
    }

    juce::Slider slider;
};
} // namespace

TEST (FilmStripComponent, MeterFrameFollowsLevel)
{
    std::atomic<float> level { 1.0f };
    FilmStripComponent meter (level);
    meter.setSize (29, 28);
    meter.setImage (syntheticStrip (60, 10, 10), 60);

    struct Case
    {
        float level;
        int frame;
    };
    // The expected frames fit level x 60 cut to a whole number and held within 0 to 59: 0.0334 x
    // 60 = 2.004 gives 2, while 3.0 stops at 59 and -0.2 at 0.
    for (const auto& c : { Case { 0.999f, 59 }, Case { 0.5f, 30 }, Case { -0.2f, 0 }, Case { 3.0f, 59 },
                           Case { 0.0f, 0 }, Case { 1.0f, 59 }, Case { 0.0334f, 2 } })
    {
        // The level is changed without telling the meter, so painting has to read the atomic
        // afresh.
        level = c.level;
        EXPECT_EQ (frameAtCentre (snapshotOf (meter)), c.frame) << "level " << c.level;
    }
}

TEST (FilmStripComponent, NeverShowsFramesBeyondSixty)
{
    std::atomic<float> level { 1.0f };
    FilmStripComponent meter (level);
    meter.setSize (10, 10);
    meter.setImage (syntheticStrip (100, 10, 10), 100);

    // Full level would reach frame 99 of this strip, yet the meter stops at 60. Below that limit
    // the strip's own frame count still sets the scale, as 0.55 gives 55.
    EXPECT_EQ (frameAtCentre (snapshotOf (meter)), 60);
    // Multiplied by the frame count, this is far beyond int, and converting such a float is
    // undefined. The limit therefore has to be applied before the conversion.
    level = 1.0e30f;
    EXPECT_EQ (frameAtCentre (snapshotOf (meter)), 60);
    level = 0.55f;
    EXPECT_EQ (frameAtCentre (snapshotOf (meter)), 55);
}

TEST (FilmStripComponent, DrawsNothingWithoutImageAndRepaintsOnTimer)
{
    std::atomic<float> level { 0.5f };
    FilmStripComponent meter (level);
    meter.setSize (10, 10);
    // The timer starts with setImage, not with construction, so a meter without an image does not
    // repaint for nothing.
    EXPECT_FALSE (meter.isTimerRunning());
    EXPECT_EQ (snapshotOf (meter).getPixelAt (5, 5).getAlpha(), 0);

    meter.setImage (syntheticStrip (60, 10, 10), 60);
    EXPECT_TRUE (meter.isTimerRunning());
    // The interval is in milliseconds, about 62 repaints a second.
    EXPECT_EQ (meter.getTimerInterval(), 16);
}

TEST (KnobLookAndFeel, TrimKnobFramesAroundItsCentre)
{
    // intrimKnob: -12 to 12 dB in steps of 0.1; 1/128 of the range is 0.1875 dB.
    CustomLookAndFeelBI look;
    // The highest expected frame is 128, so the strip has one more frame that would reveal an
    // overrun.
    look.image = syntheticStrip (130, 64, 64);
    Knob knob (look, 50, 50, -12.0, 12.0, 0.1);

    struct Case
    {
        double value;
        int frame;
    };
    // Above centre the frame is 64 plus the steps of 0.1875 dB rounded up: 6.0 is 32 steps, giving
    // 96, and 0.1 is 0.53 of a step, giving 65. Below centre it is the number of whole steps away
    // from 0: -0.3 is 1.6 steps, giving 1. Frame 64 therefore belongs to -12 dB, and the centre
    // shows frame 0.
    for (const auto& c : { Case { 0.0, 0 }, Case { -0.1, 0 }, Case { 0.1, 65 }, Case { -0.3, 1 }, Case { -12.0, 64 },
                           Case { 12.0, 128 }, Case { -11.9, 63 }, Case { 11.9, 128 }, Case { 6.0, 96 } })
        EXPECT_EQ (knob.frameShownAt (c.value), c.frame) << "value " << c.value;
}

TEST (KnobLookAndFeel, LargeKnobCutsFramesAtItsOwnSizeAndStopsAtFrame58)
{
    // driveKnob: 0.1 to 1.0; the strip's frames are the knob's bounds, 208 x 213.
    CustomLookAndFeel2A look;
    look.image = syntheticStrip (60, 208, 213);
    Knob knob (look, 208, 213, 0.1, 1.0, 0.0001);

    EXPECT_EQ (knob.frameShownAt (1.0), 58);
    EXPECT_EQ (knob.frameShownAt (0.1), 0);
    // Positions are rounded up over 58 steps, so the smallest move off the minimum already leaves
    // frame 0.
    EXPECT_EQ (knob.frameShownAt (0.1001), 1);
    // (0.54 - 0.1) / 0.9 x 58 is about 28.4, rounded up to 29. The slider stays at this value for
    // the corner checks below.
    EXPECT_EQ (knob.frameShownAt (0.54), 29);

    // The frame is cut at the drawing area's size: the knob's corners come from the same frame.
    const auto shown = snapshotOf (knob.slider);
    EXPECT_EQ (frameAt (shown, 1, 1), 29);
    EXPECT_EQ (frameAt (shown, 206, 211), 29);
}

TEST (KnobLookAndFeel, RingKnobsScaleSixtyFrameStrips)
{
    CustomLookAndFeelREV lowPassLook;
    lowPassLook.image = syntheticStrip (60, 64, 64);
    Knob lowPass (lowPassLook, 45, 45, 2000.0, 20000.0, 0.1);

    CustomLookAndFeelKn ringLook;
    ringLook.image = syntheticStrip (60, 64, 64);
    Knob dryMix (ringLook, 50, 50, 0.0, 100.0, 0.001);

    EXPECT_EQ (lowPass.frameShownAt (20000.0), 58);
    EXPECT_EQ (lowPass.frameShownAt (2000.0), 0);
    // Halfway through the range, 0.5 x 58 = 29. Over 59 steps it would be 29.5 and round up to 30,
    // so this value pins the scale.
    EXPECT_EQ (lowPass.frameShownAt (11000.0), 29);
    EXPECT_EQ (dryMix.frameShownAt (100.0), 58);
    EXPECT_EQ (dryMix.frameShownAt (0.0), 0);
    EXPECT_EQ (dryMix.frameShownAt (0.001), 1);
}

TEST (KnobLookAndFeel, EmptyImageDrawsNothing)
{
    CustomLookAndFeelBI look;
    // The look's image is left unset, as it would be before any artwork is assigned.
    Knob knob (look, 50, 50, -12.0, 12.0, 0.1);
    const auto shown = snapshotOf (knob.slider);
    for (int y = 0; y < shown.getHeight(); y += 7)
        for (int x = 0; x < shown.getWidth(); x += 7)
            ASSERT_EQ (shown.getPixelAt (x, y).getAlpha(), 0);
}

TEST (ImageButtons, ToggleShowsUpperHalfWhenOnLowerWhenOffAndNothingElse)
{
    // The A-gain key: 96 x 198, two states of 96 x 99, shown in 58 x 58.
    Retrotogglebutton toggle ("AgainButton");
    toggle.image = syntheticTwoState (96, 99);
    toggle.setSize (58, 58);

    toggle.setToggleState (true, juce::dontSendNotification);
    // Frame 0 is the upper half of the image and frame 1 the lower. Pressing or hovering must not
    // change the choice, which follows the toggle state alone.
    EXPECT_EQ (frameAtCentre (snapshotOf (toggle)), 0);
    toggle.setState (juce::Button::buttonDown);
    EXPECT_EQ (frameAtCentre (snapshotOf (toggle)), 0);
    toggle.setState (juce::Button::buttonOver);
    EXPECT_EQ (frameAtCentre (snapshotOf (toggle)), 0);

    toggle.setToggleState (false, juce::dontSendNotification);
    // The button is still in the hover state from the checks above, so it is put back to normal
    // before the off state is looked at.
    toggle.setState (juce::Button::buttonNormal);
    EXPECT_EQ (frameAtCentre (snapshotOf (toggle)), 1);
    toggle.setState (juce::Button::buttonDown);
    EXPECT_EQ (frameAtCentre (snapshotOf (toggle)), 1);
    EXPECT_EQ (toggle.getName(), "AgainButton");
}

TEST (ImageButtons, PushButtonDrawsItsPressedHalfInTheUpper46Pixels)
{
    // The Save icon: 60 x 120, two states of 60 x 60, in 46 x 93 bounds.
    DuvuvEruroruSimpleButton save ("Save Button");
    save.image = syntheticTwoState (60, 60);
    save.setSize (46, 93);

    auto shown = snapshotOf (save);
    EXPECT_EQ (frameAt (shown, 23, 23), 0);

    save.setState (juce::Button::buttonDown);
    shown = snapshotOf (save);
    // Samples near the top, middle and bottom of the 46-pixel square must all come from the
    // pressed half, which rules out both halves being squeezed into it.
    EXPECT_EQ (frameAt (shown, 23, 1), 1);
    EXPECT_EQ (frameAt (shown, 23, 23), 1);
    EXPECT_EQ (frameAt (shown, 23, 44), 1);
    // The rows below the square must stay transparent, so the icon is not stretched to the full
    // 93-pixel height.
    for (int y = 47; y < 93; ++y)
        ASSERT_EQ (shown.getPixelAt (23, y).getAlpha(), 0) << "row " << y;

    EXPECT_FALSE (save.getClickingTogglesState());
    EXPECT_EQ (save.getName(), "Save Button");
}

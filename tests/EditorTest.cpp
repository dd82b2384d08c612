/*
 * Tests the plug-in's panel from the outside: the cases open an editor on a processor, find
 * controls among its direct children and drive them through parameters, clicks or hand-made mouse
 * and focus events. Results are read from parameters, component state, accessibility handlers or
 * rendered snapshots. The fixture's settings folder must be in place before an editor opens,
 * because the window size travels from one editor to the next through a file there. Posted clicks
 * and timers need pumped messages before their effects can be checked, and the switch tests run
 * audio blocks to bring the processor's countdown to 0.
 */
#include "EditorTestSupport.h"
#include "ProcessorFixture.h"

#include "editor/ControlDescriptions.h"
#include "editor/CustomLookAndFeel2A.h"
#include "editor/CustomLookAndFeelBI.h"
#include "editor/CustomLookAndFeelKn.h"
#include "editor/CustomLookAndFeelREV.h"
#include "editor/DuvuvEruroruSimpleButton.h"
#include "editor/FilmStripComponent.h"
#include "editor/FocusRing.h"
#include "editor/KnobKeyboardSteps.h"
#include "editor/PanelLayout.h"
#include "editor/PanelTooltipLookAndFeel.h"
#include "editor/PanelTooltipWindow.h"
#include "editor/Retrotogglebutton.h"
#include "editor/RovozirezAudioProcessorEditor.h"
#include "editor/ValueReadout.h"
#include "presets/PresetBox.h"
#include "presets/PresetLookAndFeel.h"
#include "presets/ProcessorPresetManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace EditorTestSupport;
using namespace ProcessorFixture;

namespace
{
// Keeps the settings file, both its per-user and its all-users copy, inside a fresh folder of
// the test's own home (which the test main isolates per process).
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder name is chosen so that it does not exist yet; a test therefore starts without
        // a stored size, and its first editor opens at the default. The override has to be set
        // before a test body can open an editor.
        settingsFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                             .getNonexistentChildFile ("velmora-settings", "", false);
        settingsFolder.createDirectory();
        RovozirezAudioProcessorEditor::setSettingsFolderOverride (settingsFolder);
    }

    void TearDown() override
    {
        // An empty File is passed before the folder is deleted, so the override no longer names a
        // folder that is gone.
        RovozirezAudioProcessorEditor::setSettingsFolderOverride ({});
        settingsFolder.deleteRecursively();
    }

    std::unique_ptr<juce::AudioProcessorEditor> openEditor (RovozirezAudioProcessor& processor)
    {
        return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    }

    // The width the editor opens with, after an editor of `previousWidth` was closed.
    int reopenedWidth (RovozirezAudioProcessor& processor)
    {
        // The editor lives only until the return, so each call is a full open and close. What it
        // leaves in the settings file decides the width the next call sees.
        auto editor = openEditor (processor);
        return editor->getWidth();
    }

    juce::File settingsFile() const { return settingsFolder.getChildFile ("Velmora.settings"); }

    // Runs silent blocks until the switch sequence is idle, so that a later request for the dip
    // shows as a countdown of 3.
    static void finishSwitchSequence (RovozirezAudioProcessor& processor)
    {
        // At most 40 blocks of 64 samples, 2560 in all, are run, so a countdown that sticks ends
        // in a failed assertion instead of an endless loop.
        constexpr int blockSize = 64;
        if (! processor.isPreparedToPlay())
            processor.prepareToPlay (44100.0, blockSize);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < 40 && processor.getSwitchCountdown() != 0; ++i)
        {
            block.clear();
            processor.processBlock (block, midi);
        }
        ASSERT_EQ (processor.getSwitchCountdown(), 0);
    }

    double storedSizeRatio() const
    {
        // A missing or unreadable file and a file without the entry both give -1, which no width
        // divided by the full width can be. A failed lookup thus shows up as a wrong number in the
        // comparison.
        const auto xml = juce::parseXML (settingsFile());
        if (xml == nullptr)
            return -1.0;
        for (auto* value : xml->getChildIterator())
            if (value->getStringAttribute ("name") == "sizeRatio")
                return value->getDoubleAttribute ("val");
        return -1.0;
    }

    juce::File settingsFolder;
};

// Searches the direct children in their order and gives back the first with exactly this name and
// the asked type. A child with the right name but another type is passed over, and nullptr means
// that no child met both conditions.
template <typename ComponentType>
ComponentType* childNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                return typed;
    return nullptr;
}

// Takes the first direct child of the type, so it suits types of which the editor has one, such as
// the preset box or the meter; asked for a slider, it would give whichever knob comes first.
template <typename ComponentType>
ComponentType* childOfType (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            return typed;
    return nullptr;
}

// Finds the control of one layout row. Rows with a component name are looked up by it; without
// one, the preset box and the meter are found by type. Another unnamed row would give nullptr and
// fail the assertions until it gets a case here.
juce::Component* placedComponent (juce::Component& editor, const PanelLayout::Placement& placement)
{
    const juce::String name (placement.componentName);
    if (name.isNotEmpty())
        return childNamed<juce::Component> (editor, name);
    if (juce::String (placement.member) == "presetBox")
        return childOfType<PresetBox> (editor);
    if (juce::String (placement.member) == "meter")
        return childOfType<FilmStripComponent> (editor);
    return nullptr;
}
} // namespace

TEST_F (EditorTest, CreateEditorReturnsThePanelEditor)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_NE (dynamic_cast<RovozirezAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_TRUE (processor.hasEditor());
}

TEST_F (EditorTest, EveryControlSitsAtItsDesignBoundsTimesTheScale)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);

    // Full size, default size and smallest size. Each height is rounded down from the panel's
    // proportions: 920 gives 403.9 and so 403, 418 gives 183.5 and so 183.
    for (const int width : { 1674, 920, 418 })
    {
        const int height = (int) std::floor (width * 735.0 / 1674.0);
        editor->setSize (width, height);
        const float s = (float) width / 1674.0f;

        int previousIndex = -1;
        for (const auto& placement : PanelLayout::components)
        {
            auto* component = placedComponent (*editor, placement);
            ASSERT_NE (component, nullptr) << placement.member;
            SCOPED_TRACE (juce::String (placement.member) + " at width " + juce::String (width));

            // getBounds leaves the transform out, so a control keeps its design bounds at each
            // width. Scaling lives in the transform alone; a resize that changed the bounds as
            // well would scale twice.
            EXPECT_EQ (component->getBounds(),
                       juce::Rectangle<int> (placement.x, placement.y, placement.width, placement.height));
            EXPECT_TRUE (component->isVisible());

            // Applying the transform by hand gives the place on the editor's pixels. At width 920
            // the scale is about 0.5496, so a control designed at x 1000 has to appear near x
            // 549.6.
            const auto shown = component->getBounds().toFloat().transformedBy (component->getTransform());
            EXPECT_NEAR (shown.getX(), s * (float) placement.x, 1.0e-3);
            EXPECT_NEAR (shown.getY(), s * (float) placement.y, 1.0e-3);
            EXPECT_NEAR (shown.getWidth(), s * (float) placement.width, 1.0e-3);
            EXPECT_NEAR (shown.getHeight(), s * (float) placement.height, 1.0e-3);

            // Rows later in the table lie on top.
            const int index = editor->getIndexOfChildComponent (component);
            EXPECT_GT (index, previousIndex);
            previousIndex = index;
        }
    }

    // The resize grip is not looked up through the layout table. It has to lie above the scaled
    // controls to receive the drag, and its identity transform keeps it in the editor's own pixels
    // when the panel is scaled.
    auto* corner = childOfType<juce::ResizableCornerComponent> (*editor);
    ASSERT_NE (corner, nullptr);
    EXPECT_TRUE (corner->isAlwaysOnTop());
    EXPECT_GT (editor->getIndexOfChildComponent (corner),
               editor->getIndexOfChildComponent (childNamed<juce::Component> (*editor, "powerButton1")));
    EXPECT_TRUE (corner->getTransform().isIdentity());
}

TEST (PanelLayout, LooksUpEveryControlByItsWholeNameAndRefusesAnyOther)
{
    for (const auto& placement : PanelLayout::components)
        EXPECT_EQ (&PanelLayout::placementOf (placement.member), &placement) << placement.member;

    // A prefix, a longer name, another case and nothing at all name no control.
    for (const char* unknown : { "drive", "driveSlider2", "DriveSlider", "" })
    {
        EXPECT_FALSE (PanelLayout::isPlaced (unknown)) << unknown;
        EXPECT_THROW (PanelLayout::placementOf (unknown), std::invalid_argument) << unknown;
    }
}

TEST_F (EditorTest, ControlsUseTheirLooksAndBindings)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);

    const auto lookOf = [&] (const char* name) -> juce::LookAndFeel*
    {
        auto* slider = childNamed<juce::Slider> (*editor, name);
        return slider != nullptr ? &slider->getLookAndFeel() : nullptr;
    };
    EXPECT_NE (dynamic_cast<CustomLookAndFeel2A*> (lookOf ("driveKnob")), nullptr);
    EXPECT_NE (dynamic_cast<CustomLookAndFeel2A*> (lookOf ("outputKnob")), nullptr);
    EXPECT_NE (dynamic_cast<CustomLookAndFeelBI*> (lookOf ("intrimKnob")), nullptr);
    EXPECT_NE (dynamic_cast<CustomLookAndFeelBI*> (lookOf ("outtrimKnob")), nullptr);
    EXPECT_NE (dynamic_cast<CustomLookAndFeelKn*> (lookOf ("drymixKnob")), nullptr);
    EXPECT_NE (dynamic_cast<CustomLookAndFeelREV*> (lookOf ("lpKnob")), nullptr);
    EXPECT_NE (dynamic_cast<CustomLookAndFeelKn*> (lookOf ("hpKnob")), nullptr);
    EXPECT_NE (dynamic_cast<PresetLookAndFeel*> (&childOfType<PresetBox> (*editor)->getLookAndFeel()), nullptr);

    struct Knob
    {
        const char* id;
        double minimum, maximum, defaultValue;
    };
    for (const auto& knob : { Knob { "driveKnob", 0.1, 1.0, 0.1 }, Knob { "outputKnob", -12.0, 12.0, 0.0 },
                              Knob { "intrimKnob", -12.0, 12.0, 0.0 }, Knob { "outtrimKnob", -12.0, 12.0, 0.0 },
                              Knob { "drymixKnob", 0.0, 100.0, 100.0 }, Knob { "lpKnob", 2000.0, 20000.0, 20000.0 },
                              Knob { "hpKnob", 20.0, 500.0, 20.0 } })
    {
        SCOPED_TRACE (knob.id);
        auto* slider = childNamed<juce::Slider> (*editor, knob.id);
        ASSERT_NE (slider, nullptr);
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_NEAR (slider->getMinimum(), knob.minimum, 1.0e-6);
        EXPECT_NEAR (slider->getMaximum(), knob.maximum, 1.0e-6);
        EXPECT_NEAR (slider->getDoubleClickReturnValue(), knob.defaultValue, 1.0e-4);
        EXPECT_NEAR (slider->getValue(), knob.defaultValue, 1.0e-4);
        // The editor's value texts carry units; the read-out replaces the framework's pop-up.
        EXPECT_EQ (slider->getTextFromValue (knob.defaultValue),
                   ControlDescriptions::valueText (knob.id, knob.defaultValue));
        // JUCE appends the suffix to the value text. The unit is already part of that text, so a
        // suffix as well would show it twice, as in "20 Hz Hz".
        EXPECT_TRUE (slider->getTextValueSuffix().isEmpty());
    }

    // Turning a knob moves its parameter.
    childNamed<juce::Slider> (*editor, "hpKnob")->setValue (260.0, juce::sendNotificationSync);
    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // parameter can be read without pumping messages. The tolerance allows for the value's way
    // through the parameter's float range.
    EXPECT_NEAR (rawValue (processor, "hpKnob"), 260.0f, 0.05f);

    for (const auto* name : { "Save Button", "Delete Button", "Previous Preset Button", "Next Preset Button" })
    {
        auto* button = childNamed<DuvuvEruroruSimpleButton> (*editor, name);
        ASSERT_NE (button, nullptr) << name;
        EXPECT_FALSE (button->getClickingTogglesState());
        EXPECT_EQ (button->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
        // The empty lower half of the 46 x 93 area still takes clicks.
        EXPECT_TRUE (button->hitTest (23, 80));
    }
}

namespace
{
// The value texts hold characters such as × and the minus sign −, which the plain const char*
// constructor of juce::String does not take, as it expects ASCII.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// A left-button event at the centre of `component` (moved by `offset`), as the framework
// delivers it.
juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> offset = {})
{
    const auto centre = component.getLocalBounds().getCentre().toFloat() + offset;
    const auto now = juce::Time::getCurrentTime();
    // The press position equals the event position, with one click and no drag, so handing this to
    // mouseDown leaves the slider's value where it is. Calling a component's handler directly also
    // skips the mouse listeners registered on it, which is why the tests pass enter, move and exit
    // events to the read-out themselves.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre,
                             juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f,
                             0.0f, 0.0f, 0.0f, &component, &component, now, centre, now, 1, false);
}

// Where a child of the editor appears on the editor's pixels.
juce::Rectangle<int> shownArea (const juce::Component& child)
{
    // Rounded outwards, so pixels covered only in part belong to the area: a child from x 100 to
    // 146 at scale 0.5496 spans 54.96 to 80.24 and gives the pixels from 54 up to 81.
    return child.getBounds().toFloat().transformedBy (child.getTransform()).getSmallestIntegerContainer();
}

// The read-out's amber (0xffffd88a), allowing for the edges of anti-aliased glyphs' cores.
bool isReadoutAmber (juce::Colour pixel)
{
    // The pure colour is red 255, green 216, blue 138 and falls well inside the limits. A glyph
    // edge blended half with a dark plate has a red of about 128 and is left out.
    return pixel.getRed() >= 235 && pixel.getGreen() >= 190 && pixel.getGreen() <= 230 && pixel.getBlue() >= 105
           && pixel.getBlue() <= 165;
}

juce::Rectangle<int> amberArea (const juce::Image& image, juce::Rectangle<int> area)
{
    // Grows the smallest rectangle around the amber pixels: hits at (10, 5) and (14, 8) give x 10,
    // y 5, width 5 and height 4. It stays empty when there is no hit, which the tests take as the
    // sign for no text. The area has to be in image pixels.
    juce::Rectangle<int> found;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isReadoutAmber (image.getPixelAt (x, y)))
                found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                        : found.getUnion (juce::Rectangle<int> (x, y, 1, 1));
    return found;
}

int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // Colours must match exactly, without a tolerance, so both images have to be taken at the same
    // editor size. JUCE gives a transparent colour for a position outside an image, so pixels
    // outside both count as equal.
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++differing;
    return differing;
}

double darkShare (const juce::Image& image, juce::Rectangle<int> area)
{
    // Gives the dark part of the area from 0 to 1; 600 dark pixels in an area of 40 by 20 give
    // 0.75. The area must not be empty, because its size is the divisor.
    int dark = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() < 0.12f)
                ++dark;
    return (double) dark / (double) (area.getWidth() * area.getHeight());
}
} // namespace

TEST (ControlDescriptions, ValueTextsCarryUnitsAndReadBack)
{
    struct Case
    {
        const char* id;
        double value;
        const char* text;
    };
    // Drive shows its factor and the same factor in decibels: 20 · log10 (0.55) is -5.19, written
    // as −5.2. A value that rounds to zero loses its sign, so -0.04 becomes 0.0 dB, and values are
    // rounded rather than cut, so 499.96 reads 500 Hz.
    for (const auto& c : { Case { "driveKnob", 0.1, "×0.10 (−20.0 dB)" }, Case { "driveKnob", 0.55, "×0.55 (−5.2 dB)" },
                           Case { "driveKnob", 1.0, "×1.00 (0.0 dB)" }, Case { "outputKnob", 3.0, "+3.0 dB" },
                           Case { "outputKnob", -0.04, "0.0 dB" }, Case { "intrimKnob", -12.0, "−12.0 dB" },
                           Case { "outtrimKnob", 0.0, "0.0 dB" }, Case { "drymixKnob", 75.0, "75 % wet" },
                           Case { "drymixKnob", 0.0, "0 % wet" }, Case { "lpKnob", 2000.0, "2.0 kHz" },
                           Case { "lpKnob", 12500.0, "12.5 kHz" }, Case { "hpKnob", 120.0, "120 Hz" },
                           Case { "hpKnob", 499.96, "500 Hz" } })
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        const auto text = ControlDescriptions::valueText (c.id, c.value);
        EXPECT_EQ (text, utf8 (c.text));
        // What the editor writes, it reads back to the value shown.
        const auto readBack = ControlDescriptions::valueFromText (c.id, text);
        // Texts are compared and not numbers, because writing drops digits: what is read from "500
        // Hz" need not be 499.96 again, it only has to show 500 Hz once more.
        EXPECT_EQ (ControlDescriptions::valueText (c.id, readBack), text);
    }
    // A bare number is taken in hertz even where the read-out uses kilohertz, so 8500 typed for
    // the low-pass means 8.5 kHz.
    EXPECT_DOUBLE_EQ (ControlDescriptions::valueFromText ("lpKnob", "8500"), 8500.0);
    EXPECT_DOUBLE_EQ (ControlDescriptions::valueFromText ("hpKnob", "250 Hz"), 250.0);
}

TEST_F (EditorTest, ReadOutShowsTheDraggedKnobsValueBelowItAtTwoScales)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);
    auto* readout = childOfType<ValueReadout> (*editor);
    ASSERT_NE (readout, nullptr);
    EXPECT_FALSE (readout->isVisible());
    auto& readoutAsListener = static_cast<juce::MouseListener&> (*readout);

    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = { { "driveKnob", 0.55f, "×0.55 (−5.2 dB)" }, { "outputKnob", 3.0f, "+3.0 dB" },
                           { "intrimKnob", -12.0f, "−12.0 dB" },      { "drymixKnob", 75.0f, "75 % wet" },
                           { "lpKnob", 12500.0f, "12.5 kHz" },        { "hpKnob", 120.0f, "120 Hz" } };

    // Filled at width 1674 and read at 920, so the full size has to come first in the list of
    // widths; the other way round the comparison would meet an empty rectangle.
    std::map<juce::String, juce::Rectangle<int>> textAtFullSize;
    for (const int width : { 1674, 920 })
    {
        editor->setSize (width, (int) std::floor (width * 735.0 / 1674.0));
        const float scale = (float) width / 1674.0f;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.id) + " at width " + juce::String (width));
            auto* knob = childNamed<juce::Slider> (*editor, c.id);
            ASSERT_NE (knob, nullptr);
            // The value is set before the first picture, so the press is the only change between
            // the two pictures.
            setRaw (processor, c.id, c.value);
            const auto before = snapshotOf (*editor);

            const auto press = mouseEventOn (*knob);
            knob->mouseDown (press);
            EXPECT_EQ (knob->getCurrentPopupDisplay(), nullptr);
            ASSERT_TRUE (readout->isVisible());
            EXPECT_EQ (readout->getKnobShown(), knob);
            EXPECT_EQ (readout->getText(), utf8 (c.text));
            const auto shot = snapshotOf (*editor);
            knob->mouseUp (press);

            // The pointer moves on and leaves the knob: the plate goes, for a clean next picture.
            readoutAsListener.mouseMove (press);
            // The move before this exit matters: an exit straight after mouseUp leaves the plate
            // up for its moment, as the next test shows.
            readoutAsListener.mouseExit (press);
            EXPECT_FALSE (readout->isVisible());

            // Below the knob, so never over it, and over no other control either.
            const auto plate = shownArea (*readout);
            // Hiding keeps a component's bounds, so the plate can still be measured after it has
            // gone. Both sides are design coordinates here, so the check does not depend on the
            // editor's width.
            EXPECT_GE (readout->getY(), knob->getBottom());
            for (const auto& placement : PanelLayout::components)
                EXPECT_FALSE (readout->getBounds().intersects (
                    juce::Rectangle<int> (placement.x, placement.y, placement.width, placement.height)))
                    << placement.member;
            EXPECT_TRUE (editor->getLocalBounds().contains (plate));

            // The knob's pixels are exactly those it showed before the read-out appeared.
            EXPECT_EQ (differingPixels (before, shot, shownArea (*knob)), 0);

            // A dark plate with the value in amber inside it.
            const auto text = amberArea (shot, plate);
            ASSERT_FALSE (text.isEmpty());
            EXPECT_TRUE (plate.reduced (1).contains (text));
            EXPECT_GT (darkShare (shot, plate), 0.5);
            // The panel must have no amber of its own at this spot; otherwise the text found above
            // could belong to the background.
            EXPECT_EQ (amberArea (before, plate).isEmpty(), true);

            // The read-out scales with the editor as one picture.
            if (width == 1674)
            {
                textAtFullSize[c.id] = text;
            }
            else
            {
                const auto full = textAtFullSize[c.id];
                // Glyphs are drawn anew at the smaller scale and their edges fall differently,
                // hence the 3 pixels of leeway: a text 100 wide at full size should be about 55
                // wide at 920.
                EXPECT_NEAR (text.getWidth(), full.getWidth() * scale, 3.0);
                EXPECT_NEAR (text.getHeight(), full.getHeight() * scale, 3.0);
            }
        }
    }
}

TEST_F (EditorTest, ReadOutStaysForAMomentAfterADragAndWhileThePointerRests)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);
    auto* readout = childOfType<ValueReadout> (*editor);
    auto* knob = childNamed<juce::Slider> (*editor, "hpKnob");
    ASSERT_NE (readout, nullptr);
    ASSERT_NE (knob, nullptr);
    auto& readoutAsListener = static_cast<juce::MouseListener&> (*readout);
    const auto event = mouseEventOn (*knob);
    // The extra 300 ms give the timer and the message loop room to hide the plate before the
    // check.
    constexpr int longerThanTheMoment = ValueReadout::lingerMs + 300;

    auto* tooltips = childOfType<PanelTooltipWindow> (*editor);
    ASSERT_NE (tooltips, nullptr);
    EXPECT_FALSE (tooltips->holdsBackTipFor (*knob));

    // The pointer comes to rest on the knob: the value shows, and follows the host's changes,
    // while the knob's tooltip waits.
    readoutAsListener.mouseEnter (event);
    ASSERT_TRUE (readout->isVisible());
    EXPECT_EQ (readout->getText(), "20 Hz");
    EXPECT_TRUE (tooltips->holdsBackTipFor (*knob));
    EXPECT_TRUE (tooltips->getTipFor (*knob).isEmpty());
    setRaw (processor, "hpKnob", 250.0f);
    // The text has changed before any message is pumped, so the read-out follows the parameter
    // within the same call.
    EXPECT_EQ (readout->getText(), "250 Hz");
    pumpMessages (longerThanTheMoment);
    EXPECT_FALSE (readout->isVisible());
    EXPECT_FALSE (tooltips->holdsBackTipFor (*knob));

    // The framework's moves of a pointer that stands still bring nothing back; a real move does.
    readoutAsListener.mouseMove (event);
    // The event still has the position of the enter above, so it counts as no movement; the next
    // one lies 2 to the right and does.
    EXPECT_FALSE (readout->isVisible());
    readoutAsListener.mouseMove (mouseEventOn (*knob, { 2.0f, 0.0f }));
    EXPECT_TRUE (readout->isVisible());
    readoutAsListener.mouseExit (event);
    EXPECT_FALSE (readout->isVisible());

    // A drag shows it as long as it lasts, and a moment longer, even where the pointer ends up
    // off the knob.
    knob->mouseDown (event);
    pumpMessages (longerThanTheMoment);
    EXPECT_TRUE (readout->isVisible());
    knob->mouseUp (event);
    readoutAsListener.mouseExit (event);
    // An exit right after the release does not hide the plate; the moment that follows a drag has
    // to run out first.
    EXPECT_TRUE (readout->isVisible());
    pumpMessages (longerThanTheMoment);
    EXPECT_FALSE (readout->isVisible());

    // Leaving the knob hides it at once; automation alone shows nothing.
    readoutAsListener.mouseEnter (event);
    readoutAsListener.mouseExit (event);
    EXPECT_FALSE (readout->isVisible());
    setRaw (processor, "hpKnob", 100.0f);
    EXPECT_FALSE (readout->isVisible());
}

TEST_F (EditorTest, EveryControlTellsAssistiveTechnologyItsTitleAndValue)
{
    if (! haveDisplay())
        GTEST_SKIP() << "accessibility handlers need a window; run under xvfb-run -a";

    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);
    // JUCE gives out accessibility handlers only for components that have a native window.
    // Declared after the editor, this object is destroyed before the editor it refers to.
    const ScopedOnDesktop inAWindow (*editor);
    auto* box = childOfType<PresetBox> (*editor);
    ASSERT_NE (box, nullptr);

    struct Case
    {
        const char* member;
        const char* title;
        const char* value; // nullptr: the control has no value
    };
    // Checks a list of controls by their member names in the layout table, so it can be run again
    // after the parameters have changed. Titles and values come from the list; the description
    // comes from ControlDescriptions, which the tooltips are held to as well.
    const auto check = [&] (std::initializer_list<Case> cases)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.member);
            auto* component = placedComponent (*editor, PanelLayout::placementOf (c.member));
            ASSERT_NE (component, nullptr);
            auto* handler = component->getAccessibilityHandler();
            ASSERT_NE (handler, nullptr);
            EXPECT_EQ (handler->getTitle(), utf8 (c.title));
            EXPECT_EQ (handler->getDescription(), ControlDescriptions::whatItDoes (c.member));
            EXPECT_FALSE (handler->getDescription().isEmpty());

            auto* value = handler->getValueInterface();
            if (c.value == nullptr)
            {
                // A push button has nothing to report, so it must have no value interface at all,
                // not one with an empty text.
                EXPECT_EQ (value, nullptr);
                continue;
            }
            ASSERT_NE (value, nullptr);
            EXPECT_EQ (value->getCurrentValueAsString(), utf8 (c.value));
        }
    };

    // The state of a processor whose parameters have not been touched. A reading follows the
    // panel's wording and not the raw value: AgainButton and powerButton are at 0 here and read
    // ON.
    check ({ { "driveSlider", "Input", "×0.10 (−20.0 dB)" },
             { "outputSlider", "Output", "0.0 dB" },
             { "inTrimSlider", "Input trim", "0.0 dB" },
             { "outTrimSlider", "Output trim", "0.0 dB" },
             { "dryMixSlider", "Mix", "100 % wet" },
             { "lowPassSlider", "Low-pass", "20.0 kHz" },
             { "highPassSlider", "High-pass", "20 Hz" },
             { "saveButton", "Save preset", nullptr },
             { "deleteButton", "Delete preset", nullptr },
             { "previousButton", "Previous preset", nullptr },
             { "nextButton", "Next preset", nullptr },
             { "biasSwitch", "Recovery time", "SINGLE" },
             { "againSwitch", "Auto gain", "ON" },
             { "ultraSwitch", "Ultra", "models at the host rate" },
             { "powerSwitch", "Power", "ON" } });

    // The preset box is heard as what it is, with the name it shows as its value, a read-only
    // one: presets are chosen from its menu.
    const auto expectPresetBoxReads = [&] (const juce::String& shownName)
    {
        auto* boxHandler = box->getAccessibilityHandler();
        ASSERT_NE (boxHandler, nullptr);
        EXPECT_EQ (boxHandler->getRole(), juce::AccessibilityRole::comboBox);
        EXPECT_EQ (boxHandler->getTitle(), "Preset");
        EXPECT_EQ (boxHandler->getDescription(), ControlDescriptions::whatItDoes ("presetBox"));
        EXPECT_EQ (boxHandler->getHelp(), box->getTooltip());
        EXPECT_TRUE (boxHandler->getActions().contains (juce::AccessibilityActionType::showMenu));
        ASSERT_NE (boxHandler->getValueInterface(), nullptr);
        EXPECT_TRUE (boxHandler->getValueInterface()->isReadOnly());
        EXPECT_EQ (boxHandler->getValueInterface()->getCurrentValueAsString(), shownName);
        EXPECT_EQ (box->getText(), shownName);
    };
    expectPresetBoxReads ("Default");

    auto* meter = childOfType<FilmStripComponent> (*editor);
    ASSERT_NE (meter, nullptr);
    EXPECT_EQ (meter->getAccessibilityHandler()->getTitle(), "Compression meter");

    // The lamp only repeats the power switch.
    EXPECT_FALSE (childNamed<juce::Component> (*editor, "powerButton1")->isAccessible());

    // Values follow the parameters, named as the panel shows them.
    setRaw (processor, "driveKnob", 0.55f);
    setRaw (processor, "lpKnob", 12500.0f);
    setRaw (processor, "BiasButton", 1.0f);
    // Raw 1 means DOUBLE for BiasButton but OFF for AgainButton and powerButton, while raw 0 puts
    // ultraButton on oversampling. The directions differ, so a reading cannot be guessed from the
    // number.
    setRaw (processor, "AgainButton", 1.0f);
    setRaw (processor, "ultraButton", 0.0f);
    setRaw (processor, "powerButton", 1.0f);
    check ({ { "driveSlider", "Input", "×0.55 (−5.2 dB)" },
             { "lowPassSlider", "Low-pass", "12.5 kHz" },
             { "biasSwitch", "Recovery time", "DOUBLE" },
             { "againSwitch", "Auto gain", "OFF" },
             { "ultraSwitch", "Ultra", "models oversampled to 176.4/192 kHz" },
             { "powerSwitch", "Power", "OFF (bypassed)" } });

    // Values set through assistive technology reach the parameters.
    const auto setText = [&] (const char* name, const juce::String& text)
    {
        childNamed<juce::Component> (*editor, name)
            ->getAccessibilityHandler()
            ->getValueInterface()
            ->setValueAsString (text);
    };
    setText ("hpKnob", "250 Hz");
    EXPECT_NEAR (rawValue (processor, "hpKnob"), 250.0f, 0.05f);
    setText ("lpKnob", "8.5 kHz");
    EXPECT_NEAR (rawValue (processor, "lpKnob"), 8500.0f, 0.05f);
    setText ("outtrimKnob", utf8 ("−3.0 dB"));
    EXPECT_NEAR (rawValue (processor, "outtrimKnob"), -3.0f, 0.01f);

    // A switch's press action flips it, through its parameter.
    auto* bias = childNamed<juce::Component> (*editor, "BiasButton")->getAccessibilityHandler();
    EXPECT_TRUE (bias->getActions().invoke (juce::AccessibilityActionType::press));
    // The switch stands at 1 from the checks above, so one press leads to 0. The click may arrive
    // as a posted message, so messages are pumped before reading.
    pumpMessages (20);
    EXPECT_EQ (rawValue (processor, "BiasButton"), 0.0f);
    EXPECT_EQ (bias->getValueInterface()->getCurrentValueAsString(), "SINGLE");

    // Saved under another name, the box reads that name and keeps its title.
    auto& manager = processor.getPresetManager();
    const auto destination = manager.presetFolder.getChildFile ("Bright.zaz");
    // Takes the place of a file dialog: the chosen file is fixed, so saving needs no user. The
    // lambda holds its own copy of the path.
    manager.chooseDestination = [destination] (const juce::File&, const juce::String&) { return destination; };
    childNamed<juce::Button> (*editor, "Save Button")->triggerClick();
    pumpMessages (50);
    expectPresetBoxReads ("Bright");
}

TEST_F (EditorTest, TooltipsNameEveryControlAndGiveEachSwitchItsPosition)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);

    for (const auto& placement : PanelLayout::components)
    {
        SCOPED_TRACE (placement.member);
        auto* client = dynamic_cast<juce::TooltipClient*> (placedComponent (*editor, placement));
        ASSERT_NE (client, nullptr);
        const auto tip = client->getTooltip();
        EXPECT_TRUE (tip.startsWith (ControlDescriptions::title (placement.member))) << tip;
        // A tip has the title first, for a switch followed by its position, then a line break and
        // the description. Only the two ends are checked here, because the position varies.
        EXPECT_TRUE (tip.endsWith ("\n" + ControlDescriptions::whatItDoes (placement.member))) << tip;
    }

    const auto heading = [&] (const char* name)
    {
        auto* client = dynamic_cast<juce::TooltipClient*> (childNamed<juce::Component> (*editor, name));
        return client->getTooltip().upToFirstOccurrenceOf ("\n", false, false);
    };
    EXPECT_EQ (heading ("BiasButton"), "Recovery time: SINGLE");
    EXPECT_EQ (heading ("AgainButton"), "Auto gain: ON");
    EXPECT_EQ (heading ("ultraButton"), "Ultra: models at the host rate");
    EXPECT_EQ (heading ("powerButton"), "Power: ON");
    EXPECT_EQ (heading ("hpKnob"), "High-pass");
    // The tip has to keep up with the parameter while the editor is open, so it is read again
    // after the change.
    setRaw (processor, "BiasButton", 1.0f);
    setRaw (processor, "ultraButton", 0.0f);
    EXPECT_EQ (heading ("BiasButton"), "Recovery time: DOUBLE");
    EXPECT_EQ (heading ("ultraButton"), "Ultra: models oversampled to 176.4/192 kHz");

    // The editor's own tooltip window, drawn in the panel's look and kept inside the window.
    auto* tooltips = childOfType<PanelTooltipWindow> (*editor);
    ASSERT_NE (tooltips, nullptr);
    EXPECT_NE (dynamic_cast<PanelTooltipLookAndFeel*> (&tooltips->getLookAndFeel()), nullptr);

    const auto tip =
        dynamic_cast<juce::TooltipClient*> (childNamed<juce::Component> (*editor, "ultraButton"))->getTooltip();
    // The point is near the lower right corner of the default 920 by 404 window, where a tip
    // placed beside the pointer would run over the edge unless it is moved back.
    tooltips->displayTip (editor->localPointToGlobal (juce::Point<int> (880, 390)), tip);
    ASSERT_TRUE (tooltips->isVisible());
    EXPECT_TRUE (editor->getLocalBounds().contains (tooltips->getBounds()));
    // The text is held to a maximum width, with 20 allowed around it, so a long tip has to grow
    // downwards; more than two body lines of height shows that it did.
    EXPECT_LE (tooltips->getWidth(), (int) PanelTooltipLookAndFeel::maximumWidth + 20);
    EXPECT_GT (tooltips->getHeight(), (int) (2 * PanelTooltipLookAndFeel::bodyHeight));
    EXPECT_FALSE (amberArea (snapshotOf (*tooltips), tooltips->getLocalBounds()).isEmpty());
    tooltips->hideTip();
}

TEST_F (EditorTest, KeyboardFocusRunsAlongTheTopBarThenTheFrontPanelFromLeftToRight)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);

    const auto traverser = editor->createKeyboardFocusTraverser();
    ASSERT_NE (traverser, nullptr);
    std::vector<juce::String> order;
    // The preset box has no component name to list, so it gets a label here; the others appear
    // under their names.
    for (auto* component : traverser->getAllComponents (editor.get()))
        order.push_back (dynamic_cast<PresetBox*> (component) != nullptr ? "presetBox" : component->getName());

    // A click on the panel focuses the editor itself, not the first control.
    EXPECT_TRUE (editor->getWantsKeyboardFocus());

    // Sixteen stops. The meter and the lamp powerButton1 are absent, as neither can be operated,
    // so the comparison fails if one of them starts to take the focus.
    const std::vector<juce::String> expected { "hpKnob",
                                               "lpKnob",
                                               "presetBox",
                                               "Previous Preset Button",
                                               "Next Preset Button",
                                               "Save Button",
                                               "Delete Button",
                                               "intrimKnob",
                                               "outtrimKnob",
                                               "drymixKnob",
                                               "driveKnob",
                                               "AgainButton",
                                               "BiasButton",
                                               "powerButton",
                                               "ultraButton",
                                               "outputKnob" };
    EXPECT_EQ (order, expected);
}

TEST_F (EditorTest, KnobFramesThroughTheParameterAttachments)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);

    auto* inTrim = childNamed<juce::Slider> (*editor, "intrimKnob");
    auto* drive = childNamed<juce::Slider> (*editor, "driveKnob");
    ASSERT_NE (inTrim, nullptr);
    ASSERT_NE (drive, nullptr);
    // The real pictures give way to strips whose frame number can be read at the centre. The casts
    // are to references, so a knob with another look throws here instead of drawing the wrong
    // strip.
    dynamic_cast<CustomLookAndFeelBI&> (inTrim->getLookAndFeel()).image = syntheticStrip (130, 64, 64);
    dynamic_cast<CustomLookAndFeel2A&> (drive->getLookAndFeel()).image = syntheticStrip (60, 208, 213);

    // The trim knob's default is the centre of its range.
    EXPECT_EQ (frameAtCentre (snapshotOf (*inTrim)), 0);
    // The strip is split at the centre: positive values start at frame 65, and negative ones run
    // from frame 0 to frame 64 at −12 dB. So 0.1 already jumps to 65, while −0.1 still shows frame
    // 0 and −0.3 has moved on to frame 1.
    setRaw (processor, "intrimKnob", 0.1f);
    EXPECT_EQ (frameAtCentre (snapshotOf (*inTrim)), 65);
    setRaw (processor, "intrimKnob", -0.1f);
    EXPECT_EQ (frameAtCentre (snapshotOf (*inTrim)), 0);
    setRaw (processor, "intrimKnob", -0.3f);
    EXPECT_EQ (frameAtCentre (snapshotOf (*inTrim)), 1);
    setRaw (processor, "intrimKnob", -12.0f);
    EXPECT_EQ (frameAtCentre (snapshotOf (*inTrim)), 64);

    EXPECT_EQ (frameAtCentre (snapshotOf (*drive)), 0);
    setRaw (processor, "driveKnob", 1.0f);
    EXPECT_EQ (frameAtCentre (snapshotOf (*drive)), 58);
}

TEST_F (EditorTest, OpeningRequestsTheFadeUnlessBiasAgainAndUltraAreAllOn)
{
    struct Case
    {
        bool bias, again, ultra;
        int countdown;
    };
    // Only with the three switches all on does opening leave the countdown at 0. The other rows
    // have one or two of them off, and among them each switch is off by itself once, so each is
    // shown to matter.
    for (const auto& c : { Case { false, false, true, 3 }, Case { true, true, true, 0 }, Case { true, true, false, 3 },
                           Case { false, true, true, 3 }, Case { true, false, true, 3 } })
    {
        SCOPED_TRACE (juce::String ("bias ") + (c.bias ? "on" : "off") + ", again " + (c.again ? "on" : "off")
                      + ", ultra " + (c.ultra ? "on" : "off"));
        // A new processor per row, since a countdown started by one opening would still stand in
        // the next row, as no audio runs here.
        RovozirezAudioProcessor processor;
        setRaw (processor, "BiasButton", c.bias ? 1.0f : 0.0f);
        setRaw (processor, "AgainButton", c.again ? 1.0f : 0.0f);
        setRaw (processor, "ultraButton", c.ultra ? 1.0f : 0.0f);
        // Setting the parameters without an editor must not start the countdown; otherwise the 3
        // read below would prove nothing about the opening.
        ASSERT_EQ (processor.getSwitchCountdown(), 0);

        auto editor = openEditor (processor);
        EXPECT_EQ (processor.getSwitchCountdown(), c.countdown);
        EXPECT_EQ (childNamed<juce::Button> (*editor, "BiasButton")->getToggleState(), c.bias);
        EXPECT_EQ (childNamed<juce::Button> (*editor, "AgainButton")->getToggleState(), c.again);
        EXPECT_EQ (childNamed<juce::Button> (*editor, "ultraButton")->getToggleState(), c.ultra);
    }
}

TEST_F (EditorTest, LampFollowsThePowerSwitchAndIgnoresClicks)
{
    RovozirezAudioProcessor processor;
    setRaw (processor, "powerButton", 1.0f);
    auto editor = openEditor (processor);

    auto* lamp = childNamed<Retrotogglebutton> (*editor, "powerButton1");
    auto* power = childNamed<Retrotogglebutton> (*editor, "powerButton");
    ASSERT_NE (lamp, nullptr);
    ASSERT_NE (power, nullptr);
    lamp->image = syntheticTwoState (91, 85);
    EXPECT_TRUE (lamp->getToggleState());
    EXPECT_EQ (frameAtCentre (snapshotOf (*lamp)), 0);

    setRaw (processor, "powerButton", 0.0f);
    EXPECT_FALSE (power->getToggleState());
    EXPECT_FALSE (lamp->getToggleState());
    EXPECT_EQ (frameAtCentre (snapshotOf (*lamp)), 1);

    // The power switch asks for no dip.
    finishSwitchSequence (processor);
    // Opening the editor had left a countdown, which is why it is run down to 0 first. Both
    // directions are tried, and a request from either would show as 3.
    setRaw (processor, "powerButton", 1.0f);
    setRaw (processor, "powerButton", 0.0f);
    EXPECT_EQ (processor.getSwitchCountdown(), 0);

    // The pumped messages give the click its chance to act; only then does an unchanged lamp mean
    // anything.
    lamp->triggerClick();
    pumpMessages (20);
    EXPECT_FALSE (lamp->getToggleState());
    EXPECT_EQ (rawValue (processor, "powerButton"), 0.0f);

    // A click on the switch moves the parameter and the lamp.
    power->triggerClick();
    pumpMessages (20);
    EXPECT_EQ (rawValue (processor, "powerButton"), 1.0f);
    EXPECT_TRUE (lamp->getToggleState());
}

TEST_F (EditorTest, BiasAutomationFlipsTheSwitchAndRequestsTheDipOnlyWhileOpen)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);
    auto* bias = childNamed<Retrotogglebutton> (*editor, "BiasButton");
    ASSERT_NE (bias, nullptr);
    bias->image = syntheticTwoState (91, 148);
    EXPECT_EQ (frameAtCentre (snapshotOf (*bias)), 1);

    // The switch starts at 0, so each value in this list is a change. Running the sequence out
    // before each step makes sure that the 3 comes from this step and is not left over from the
    // last one.
    for (const float value : { 1.0f, 0.0f, 1.0f })
    {
        finishSwitchSequence (processor);
        setRaw (processor, "BiasButton", value);
        EXPECT_EQ (bias->getToggleState(), value != 0.0f);
        EXPECT_EQ (frameAtCentre (snapshotOf (*bias)), value != 0.0f ? 0 : 1);
        EXPECT_EQ (processor.getSwitchCountdown(), 3);
    }

    // A click does the same, through the parameter.
    finishSwitchSequence (processor);
    childNamed<juce::Button> (*editor, "AgainButton")->triggerClick();
    pumpMessages (20);
    EXPECT_EQ (rawValue (processor, "AgainButton"), 1.0f);
    EXPECT_EQ (processor.getSwitchCountdown(), 3);

    // From here on no editor is listening. Both parameters really change below, from 1 to 0, so a
    // countdown of 0 means that nothing asked for a dip.
    editor.reset();
    finishSwitchSequence (processor);
    setRaw (processor, "BiasButton", 0.0f);
    setRaw (processor, "ultraButton", 0.0f);
    EXPECT_EQ (processor.getSwitchCountdown(), 0);
}

TEST_F (EditorTest, PresetButtonsDriveThePresetBox)
{
    RovozirezAudioProcessor processor;
    auto& manager = processor.getPresetManager();
    const auto destination = manager.presetFolder.getChildFile ("Bright.zaz");
    manager.chooseDestination = [destination] (const juce::File&, const juce::String&) { return destination; };
    auto editor = openEditor (processor);
    auto* box = childOfType<PresetBox> (*editor);
    ASSERT_NE (box, nullptr);

    // A value other than the default 0, so that the output knob tells which of the two presets is
    // loaded.
    setRaw (processor, "outputKnob", 6.0f);
    childNamed<juce::Button> (*editor, "Save Button")->triggerClick();
    pumpMessages (50);
    EXPECT_TRUE (destination.existsAsFile());
    EXPECT_EQ (box->getText(), "Bright");

    // Stepping from Bright has to load Default and with it the output of 0; stepping back has to
    // load the saved 6. This shows that the buttons apply the presets' values and not just their
    // names.
    childNamed<juce::Button> (*editor, "Next Preset Button")->triggerClick();
    pumpMessages (50);
    EXPECT_EQ (box->getText(), "Default");
    EXPECT_FLOAT_EQ (rawValue (processor, "outputKnob"), 0.0f);

    childNamed<juce::Button> (*editor, "Previous Preset Button")->triggerClick();
    pumpMessages (50);
    EXPECT_EQ (box->getText(), "Bright");
    EXPECT_FLOAT_EQ (rawValue (processor, "outputKnob"), 6.0f);

    childNamed<juce::Button> (*editor, "Delete Button")->triggerClick();
    pumpMessages (50);
    EXPECT_FALSE (destination.exists());
    EXPECT_EQ (box->getText(), juce::String());
    // A failed EXPECT does not end the test, so this removes the file if the button did not. With
    // the file already gone it does nothing.
    destination.deleteFile();
}

TEST_F (EditorTest, FirstOpenUsesTheDefaultSizeAndSavesItsRatio)
{
    RovozirezAudioProcessor processor;
    {
        auto editor = openEditor (processor);
        EXPECT_EQ (editor->getWidth(), 920);
        EXPECT_EQ (editor->getHeight(), 404);
        EXPECT_TRUE (editor->isResizable());

        auto* constrainer = editor->getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1674.0 / 735.0);
        // The smallest size is a quarter of the full one with the fraction dropped: 418.5 by
        // 183.75 gives 418 by 183.
        EXPECT_EQ (constrainer->getMinimumWidth(), 418);
        EXPECT_EQ (constrainer->getMinimumHeight(), 183);
        EXPECT_EQ (constrainer->getMaximumWidth(), 1674);
        EXPECT_EQ (constrainer->getMaximumHeight(), 735);

        // Dragging the corner grip goes through the same constrainer.
        editor->setBoundsConstrained ({ 0, 0, 10, 10 });
        EXPECT_EQ (editor->getWidth(), 418);
        // At the fixed proportions a width of 418 calls for a height of 183.5, so either neighbour
        // is accepted.
        EXPECT_NEAR (editor->getHeight(), 183, 1);
        editor->setBoundsConstrained ({ 0, 0, 5000, 900 });
        EXPECT_EQ (editor->getWidth(), 1674);
        EXPECT_EQ (editor->getHeight(), 735);
        // Back to the default size, since the ratio checked after closing belongs to a width of
        // 920.
        editor->setBoundsConstrained ({ 0, 0, 920, 404 });
        EXPECT_EQ (editor->getWidth(), 920);
    }

    ASSERT_TRUE (settingsFile().existsAsFile());
    // The expected ratio is a float division widened to double. Dividing as double from the start
    // would differ after about seven digits, which is more than EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ (storedSizeRatio(), (double) (920.0f / 1674.0f));
    EXPECT_NEAR (storedSizeRatio(), 0.549582, 1.0e-6);
}

TEST_F (EditorTest, ReopeningDriftsFrom920To918AndStays)
{
    RovozirezAudioProcessor processor;
    // Each call stores what the next one reads, so these lines depend on their order and on the
    // empty settings folder from SetUp. The width loses a pixel per round until 918, which comes
    // back as itself.
    EXPECT_EQ (reopenedWidth (processor), 920);
    EXPECT_EQ (reopenedWidth (processor), 919);
    EXPECT_EQ (reopenedWidth (processor), 918);
    EXPECT_EQ (reopenedWidth (processor), 918);
}

TEST_F (EditorTest, FullSizeIsRestoredExactly)
{
    RovozirezAudioProcessor processor;
    {
        auto editor = openEditor (processor);
        // 1674 / 1674 is exactly 1 as a float, so this size is stored without rounding and has
        // nothing to lose on the way back, unlike 920.
        editor->setSize (1674, 735);
    }
    auto editor = openEditor (processor);
    EXPECT_EQ (editor->getWidth(), 1674);
    EXPECT_EQ (editor->getHeight(), 735);
}

TEST_F (EditorTest, UnusableStoredRatioOpensWithinTheSizeLimits)
{
    RovozirezAudioProcessor processor;
    struct Case
    {
        const char* stored;
        int width, height;
    };
    // A ratio too small or too large ends at the limits, and nan falls back to the default size.
    // The usable 0.3 shows the rounding: 0.3 · 1674 is 502.2 and 0.3 · 735 is 220.5, cut to 502
    // and 220.
    for (const auto& c :
         { Case { "0.0", 418, 183 }, Case { "7.5", 1674, 735 }, Case { "nan", 920, 404 }, Case { "0.3", 502, 220 } })
    {
        SCOPED_TRACE (c.stored);
        // Written in the form of a JUCE properties file, and anew for each case, because an opened
        // editor stores its own ratio there.
        settingsFile().replaceWithText (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                      "  <VALUE name=\"sizeRatio\" val=\"")
                                        + c.stored + "\"/>\n</PROPERTIES>\n");
        auto editor = openEditor (processor);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
    }
}

TEST (KnobKeyboardSteps, ArrowsTurnAKnobByAHundredthOfItsRangeAndShiftByAThousandth)
{
    KnobKeyboardSteps steps;
    juce::Slider drive;
    // Both key steps are whole multiples of 0.0001, 90 of them for 0.009 and 9 for 0.0009, so
    // snapping to the step takes nothing away.
    drive.setRange (0.1, 1.0, 0.0001); // the drive's range and step
    drive.setValue (0.5);

    struct Case
    {
        int keyCode;
        juce::ModifierKeys modifiers;
        double change; // of the value
        bool handled;
    };
    // A hundredth of the range from 0.1 to 1.0 is 0.009, a thousandth 0.0009. Ctrl with an arrow
    // and a key that is no arrow return false and leave the value, so that the key can go on to
    // others.
    for (const auto& c :
         { Case { juce::KeyPress::upKey, {}, 0.009, true }, Case { juce::KeyPress::rightKey, {}, 0.009, true },
           Case { juce::KeyPress::downKey, {}, -0.009, true },
           Case { juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, -0.0009, true },
           Case { juce::KeyPress::upKey, juce::ModifierKeys::ctrlModifier, 0.0, false },
           Case { juce::KeyPress::spaceKey, {}, 0.0, false } })
    {
        SCOPED_TRACE (c.keyCode);
        // The value carries over from case to case, so the change is measured from here and not
        // from 0.5.
        const double before = drive.getValue();
        EXPECT_EQ (steps.keyPressed (juce::KeyPress (c.keyCode, c.modifiers, 0), &drive), c.handled);
        EXPECT_NEAR (drive.getValue() - before, c.change, 1.0e-9);
    }

    // The ends of the range hold.
    drive.setValue (1.0);
    steps.keyPressed (juce::KeyPress (juce::KeyPress::upKey), &drive);
    EXPECT_DOUBLE_EQ (drive.getValue(), 1.0);

    // Anything but a knob is left to its own keys.
    juce::TextButton button;
    EXPECT_FALSE (steps.keyPressed (juce::KeyPress (juce::KeyPress::upKey), &button));
}

TEST_F (EditorTest, FocusRingSurroundsTheFocusedControlAtEveryScale)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);
    auto* ring = childOfType<FocusRing> (*editor);
    ASSERT_NE (ring, nullptr);
    EXPECT_FALSE (ring->isVisible());
    // The callback that JUCE makes on a focus change is called by hand, so the test needs no
    // window that holds the keyboard focus.
    auto& focusListener = static_cast<juce::FocusChangeListener&> (*ring);

    for (const int width : { 1674, 920 })
    {
        editor->setSize (width, (int) std::floor (width * 735.0 / 1674.0));
        for (const auto* name : { "driveKnob", "hpKnob", "BiasButton", "Save Button" })
        {
            SCOPED_TRACE (juce::String (name) + " at width " + juce::String (width));
            auto* control = childNamed<juce::Component> (*editor, name);
            ASSERT_NE (control, nullptr);
            // Clicks must not move the focus, or the ring would appear around a knob turned with
            // the mouse.
            EXPECT_FALSE (control->getMouseClickGrabsKeyboardFocus());

            focusListener.globalFocusChanged (control);
            ASSERT_TRUE (ring->isVisible());
            EXPECT_EQ (ring->getControlSurrounded(), control);

            // Around what the control draws (a push button: its upper half), with the control's scale.
            auto drawn = control->getBounds();
            // A push button's area is 46 by 93; 93 / 2 in whole numbers is 46, so the ring goes
            // around the upper 46 by 46.
            if (dynamic_cast<DuvuvEruroruSimpleButton*> (control) != nullptr)
                drawn = drawn.withHeight (drawn.getHeight() / 2);
            // Bounds and margin are in design coordinates and the transform is the control's own,
            // so the margin shrinks with the panel and the ring stays in line at each width.
            EXPECT_EQ (ring->getBounds(), drawn.expanded (FocusRing::margin));
            EXPECT_EQ (ring->getTransform(), control->getTransform());
        }
    }

    // The ring goes with the focus.
    focusListener.globalFocusChanged (nullptr);
    EXPECT_FALSE (ring->isVisible());
    // The meter is no stop of the keyboard order, so focus reported on it must leave the ring
    // hidden.
    focusListener.globalFocusChanged (childOfType<FilmStripComponent> (*editor));
    EXPECT_FALSE (ring->isVisible());
}

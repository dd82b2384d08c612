#include "EditorTestSupport.h"
#include "ProcessorFixture.h"

#include "editor/CustomLookAndFeel2A.h"
#include "editor/CustomLookAndFeelBI.h"
#include "editor/CustomLookAndFeelKn.h"
#include "editor/CustomLookAndFeelREV.h"
#include "editor/DuvuvEruroruSimpleButton.h"
#include "editor/FilmStripComponent.h"
#include "editor/PanelLayout.h"
#include "editor/Retrotogglebutton.h"
#include "editor/RovozirezAudioProcessorEditor.h"
#include "presets/PresetBox.h"
#include "presets/PresetLookAndFeel.h"
#include "presets/ProcessorPresetManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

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
        settingsFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                             .getNonexistentChildFile ("velmora-settings", "", false);
        settingsFolder.createDirectory();
        RovozirezAudioProcessorEditor::setSettingsFolderOverride (settingsFolder);
    }

    void TearDown() override
    {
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
        auto editor = openEditor (processor);
        return editor->getWidth();
    }

    juce::File settingsFile() const { return settingsFolder.getChildFile ("Velmora.settings"); }

    // Runs silent blocks until the switch sequence is idle, so that a later request for the dip
    // shows as a countdown of 3.
    static void finishSwitchSequence (RovozirezAudioProcessor& processor)
    {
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

template <typename ComponentType> ComponentType* childNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                return typed;
    return nullptr;
}

template <typename ComponentType> ComponentType* childOfType (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            return typed;
    return nullptr;
}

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

    for (const int width : {1674, 920, 418})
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

            EXPECT_EQ (component->getBounds(),
                       juce::Rectangle<int> (placement.x, placement.y, placement.width, placement.height));
            EXPECT_TRUE (component->isVisible());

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

    auto* corner = childOfType<juce::ResizableCornerComponent> (*editor);
    ASSERT_NE (corner, nullptr);
    EXPECT_TRUE (corner->isAlwaysOnTop());
    EXPECT_GT (editor->getIndexOfChildComponent (corner),
               editor->getIndexOfChildComponent (childNamed<juce::Component> (*editor, "powerButton1")));
    EXPECT_TRUE (corner->getTransform().isIdentity());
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
        const char* suffix;
        double minimum, maximum, defaultValue;
    };
    for (const auto& knob : {Knob{"driveKnob", "", 0.1, 1.0, 0.1}, Knob{"outputKnob", "", -12.0, 12.0, 0.0},
                             Knob{"intrimKnob", " dB", -12.0, 12.0, 0.0}, Knob{"outtrimKnob", " dB", -12.0, 12.0, 0.0},
                             Knob{"drymixKnob", " %", 0.0, 100.0, 100.0},
                             Knob{"lpKnob", " Hz", 2000.0, 20000.0, 20000.0}, Knob{"hpKnob", " Hz", 20.0, 500.0, 20.0}})
    {
        SCOPED_TRACE (knob.id);
        auto* slider = childNamed<juce::Slider> (*editor, knob.id);
        ASSERT_NE (slider, nullptr);
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (slider->getTextValueSuffix(), knob.suffix);
        EXPECT_NEAR (slider->getMinimum(), knob.minimum, 1.0e-6);
        EXPECT_NEAR (slider->getMaximum(), knob.maximum, 1.0e-6);
        EXPECT_NEAR (slider->getDoubleClickReturnValue(), knob.defaultValue, 1.0e-4);
        EXPECT_NEAR (slider->getValue(), knob.defaultValue, 1.0e-4);
    }
    EXPECT_TRUE (childNamed<juce::Slider> (*editor, "hpKnob")->getTextFromValue (100.0).endsWith (" Hz"));

    // Turning a knob moves its parameter.
    childNamed<juce::Slider> (*editor, "hpKnob")->setValue (260.0, juce::sendNotificationSync);
    EXPECT_NEAR (rawValue (processor, "hpKnob"), 260.0f, 0.05f);

    for (const auto* name : {"Save Button", "Delete Button", "Previous Preset Button", "Next Preset Button"})
    {
        auto* button = childNamed<DuvuvEruroruSimpleButton> (*editor, name);
        ASSERT_NE (button, nullptr) << name;
        EXPECT_FALSE (button->getClickingTogglesState());
        EXPECT_EQ (button->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
        // The empty lower half of the 46 x 93 area still takes clicks.
        EXPECT_TRUE (button->hitTest (23, 80));
    }
}

TEST_F (EditorTest, SmallKnobsShowTheirValueInTheEditorWhileDraggedLargeOnesDoNot)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();

    for (const auto* name :
         {"intrimKnob", "outtrimKnob", "drymixKnob", "lpKnob", "hpKnob", "driveKnob", "outputKnob"})
    {
        SCOPED_TRACE (name);
        auto* slider = childNamed<juce::Slider> (*editor, name);
        ASSERT_NE (slider, nullptr);

        const auto centre = slider->getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent press (mouse, centre, juce::ModifierKeys::leftButtonModifier,
                                      juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, slider, slider,
                                      now, centre, now, 1, false);
        slider->mouseDown (press);

        const bool large = juce::String (name) == "driveKnob" || juce::String (name) == "outputKnob";
        auto* popup = slider->getCurrentPopupDisplay();
        if (large)
        {
            EXPECT_EQ (popup, nullptr);
        }
        else
        {
            ASSERT_NE (popup, nullptr);
            EXPECT_EQ (popup->getParentComponent(), editor.get());
        }

        slider->mouseUp (press);
    }
}

TEST_F (EditorTest, KnobFramesThroughTheParameterAttachments)
{
    RovozirezAudioProcessor processor;
    auto editor = openEditor (processor);

    auto* inTrim = childNamed<juce::Slider> (*editor, "intrimKnob");
    auto* drive = childNamed<juce::Slider> (*editor, "driveKnob");
    ASSERT_NE (inTrim, nullptr);
    ASSERT_NE (drive, nullptr);
    dynamic_cast<CustomLookAndFeelBI&> (inTrim->getLookAndFeel()).image = syntheticStrip (130, 64, 64);
    dynamic_cast<CustomLookAndFeel2A&> (drive->getLookAndFeel()).image = syntheticStrip (60, 208, 213);

    // The trim knob's default is the centre of its range.
    EXPECT_EQ (frameAtCentre (snapshotOf (*inTrim)), 0);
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
    for (const auto& c : {Case{false, false, true, 3}, Case{true, true, true, 0}, Case{true, true, false, 3},
                          Case{false, true, true, 3}, Case{true, false, true, 3}})
    {
        SCOPED_TRACE (juce::String ("bias ") + (c.bias ? "on" : "off") + ", again " + (c.again ? "on" : "off") +
                      ", ultra " + (c.ultra ? "on" : "off"));
        RovozirezAudioProcessor processor;
        setRaw (processor, "BiasButton", c.bias ? 1.0f : 0.0f);
        setRaw (processor, "AgainButton", c.again ? 1.0f : 0.0f);
        setRaw (processor, "ultraButton", c.ultra ? 1.0f : 0.0f);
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
    setRaw (processor, "powerButton", 1.0f);
    setRaw (processor, "powerButton", 0.0f);
    EXPECT_EQ (processor.getSwitchCountdown(), 0);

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

    for (const float value : {1.0f, 0.0f, 1.0f})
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

    setRaw (processor, "outputKnob", 6.0f);
    childNamed<juce::Button> (*editor, "Save Button")->triggerClick();
    pumpMessages (50);
    EXPECT_TRUE (destination.existsAsFile());
    EXPECT_EQ (box->getText(), "Bright");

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
        EXPECT_EQ (constrainer->getMinimumWidth(), 418);
        EXPECT_EQ (constrainer->getMinimumHeight(), 183);
        EXPECT_EQ (constrainer->getMaximumWidth(), 1674);
        EXPECT_EQ (constrainer->getMaximumHeight(), 735);

        // Dragging the corner grip goes through the same constrainer.
        editor->setBoundsConstrained ({0, 0, 10, 10});
        EXPECT_EQ (editor->getWidth(), 418);
        EXPECT_NEAR (editor->getHeight(), 183, 1);
        editor->setBoundsConstrained ({0, 0, 5000, 900});
        EXPECT_EQ (editor->getWidth(), 1674);
        EXPECT_EQ (editor->getHeight(), 735);
        editor->setBoundsConstrained ({0, 0, 920, 404});
        EXPECT_EQ (editor->getWidth(), 920);
    }

    ASSERT_TRUE (settingsFile().existsAsFile());
    EXPECT_DOUBLE_EQ (storedSizeRatio(), (double) (920.0f / 1674.0f));
    EXPECT_NEAR (storedSizeRatio(), 0.549582, 1.0e-6);
}

TEST_F (EditorTest, ReopeningDriftsFrom920To918AndStays)
{
    RovozirezAudioProcessor processor;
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
    for (const auto& c : {Case{"0.0", 418, 183}, Case{"7.5", 1674, 735}, Case{"nan", 920, 404}, Case{"0.3", 502, 220}})
    {
        SCOPED_TRACE (c.stored);
        settingsFile().replaceWithText (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                      "  <VALUE name=\"sizeRatio\" val=\"") +
                                        c.stored + "\"/>\n</PROPERTIES>\n");
        auto editor = openEditor (processor);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
    }
}

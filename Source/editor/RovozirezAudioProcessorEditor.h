#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/CustomLookAndFeel2A.h"
#include "editor/CustomLookAndFeelBI.h"
#include "editor/CustomLookAndFeelKn.h"
#include "editor/CustomLookAndFeelREV.h"
#include "editor/DuvuvEruroruSimpleButton.h"
#include "editor/FilmStripComponent.h"
#include "editor/FocusRing.h"
#include "editor/KnobKeyboardSteps.h"
#include "editor/PanelTooltipWindow.h"
#include "editor/Retrotogglebutton.h"
#include "editor/ValueReadout.h"
#include "presets/PresetBox.h"
#include "presets/PresetLookAndFeel.h"

#include <memory>

class RovozirezAudioProcessor;

// The plug-in window: one panel image with image-drawn controls at fixed design coordinates,
// scaled as one picture by width / 1674. Binds the knobs and switches to the parameters, shows
// the compression meter and hosts the preset selector. Every control tells its value in its units
// (a read-out while a knob is dragged or rested on), what it does (a tooltip) and both to
// assistive technology.
class RovozirezAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit RovozirezAudioProcessorEditor (RovozirezAudioProcessor&);
    ~RovozirezAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr const char* sizeRatioKey = "sizeRatio";
    static constexpr double defaultSizeRatio = 0.55; // opens at 920 x 404
    static constexpr double minimumSizeRatio = 0.25; // a quarter of the design size: 418 x 183
    static constexpr int minimumWidth = 418;         // px
    static constexpr int minimumHeight = 183;        // px

    // Where the settings file lives. Empty (the default) means the framework's per-user and
    // all-users locations; a folder given here holds the one settings file instead, so that tests
    // and CI never write to the machine's all-users folder (writable when running as root).
    static void setSettingsFolderOverride (const juce::File& folder);
    static juce::File getSettingsFolderOverride();
    static juce::PropertiesFile::Options settingsOptions();

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    void addSlider (std::unique_ptr<juce::Slider>& slider, const char* member, juce::LookAndFeel& look);
    void describeControls();
    void showValuesInUnits (juce::Slider& slider, float readoutTextHeight, int readoutMaximumWidth);
    void setFocusOrder();
    juce::Component* componentFor (const juce::String& member);
    void requestSwitchFade();
    juce::PropertiesFile* settings();

    juce::Image backgroundImage;
    RovozirezAudioProcessor& audioProcessor;
    PresetBox presetBox;

    CustomLookAndFeel2A largeKnobLookAndFeel;
    CustomLookAndFeelBI trimKnobLookAndFeel;
    CustomLookAndFeelREV lowPassKnobLookAndFeel;
    CustomLookAndFeelKn ringKnobLookAndFeel;
    PresetLookAndFeel presetLookAndFeel;
    KnobKeyboardSteps knobKeyboardSteps;

    Retrotogglebutton biasSwitch, againSwitch;
    DuvuvEruroruSimpleButton saveButton, deleteButton, previousButton, nextButton;
    Retrotogglebutton powerSwitch, powerLamp, ultraSwitch;

    std::unique_ptr<juce::Slider> lowPassSlider, highPassSlider, driveSlider, outputSlider, inTrimSlider, outTrimSlider,
        dryMixSlider;

    std::unique_ptr<ButtonAttachment> powerAttachment, ultraAttachment, biasAttachment, againAttachment;
    std::unique_ptr<SliderAttachment> driveAttachment, outputAttachment, inTrimAttachment, outTrimAttachment,
        dryMixAttachment, lowPassAttachment, highPassAttachment;

    FilmStripComponent meter;
    ValueReadout valueReadout;
    FocusRing focusRing;
    PanelTooltipWindow tooltipWindow;
    juce::ApplicationProperties uiSettings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RovozirezAudioProcessorEditor)
};

#include "editor/RovozirezAudioProcessorEditor.h"

#include "editor/ControlDescriptions.h"
#include "editor/PanelLayout.h"
#include "engine/RovozirezAudioProcessor.h"
#include "presets/ProcessorPresetManager.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
constexpr double aspectRatio = (double) PanelLayout::designWidth / (double) PanelLayout::designHeight;
constexpr std::uint64_t meterFrames = 60;

// Value read-outs, in design pixels of text height: the large knobs' under their wide scales,
// the small knobs' to the size of the top bar's letters.
constexpr float largeKnobReadoutHeight = 24.0f;
constexpr float smallKnobReadoutHeight = 19.0f;

// Keyboard focus and screen-reader order: the top bar from left to right, then the front panel
// from left to right, as the panel is read.
constexpr const char* focusOrder[] = {
    "highPassSlider", "lowPassSlider", "presetBox",     "previousButton", "nextButton",   "saveButton",
    "deleteButton",   "inTrimSlider",  "outTrimSlider", "dryMixSlider",   "driveSlider",  "againSwitch",
    "biasSwitch",     "meter",         "powerSwitch",   "ultraSwitch",    "outputSlider",
};
static_assert (
    []
    {
        for (const auto* member : focusOrder)
            if (! PanelLayout::isPlaced (member))
                return false;
        return true;
    }(),
    "every control in the focus order has a place on the panel");

juce::Image embeddedImage (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

juce::File& settingsFolderOverrideStorage()
{
    static juce::File folder;
    return folder;
}
} // namespace

void RovozirezAudioProcessorEditor::setSettingsFolderOverride (const juce::File& folder)
{
    settingsFolderOverrideStorage() = folder;
}

juce::File RovozirezAudioProcessorEditor::getSettingsFolderOverride()
{
    return settingsFolderOverrideStorage();
}

juce::PropertiesFile::Options RovozirezAudioProcessorEditor::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Velmora";
    options.filenameSuffix = "settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // An absolute folder name replaces the framework's base folders, for both files.
    const auto folderOverride = getSettingsFolderOverride();
    if (folderOverride != juce::File())
        options.folderName = folderOverride.getFullPathName();

    return options;
}

RovozirezAudioProcessorEditor::RovozirezAudioProcessorEditor (RovozirezAudioProcessor& p)
    : juce::AudioProcessorEditor (&p)
    , backgroundImage (embeddedImage (BinaryData::temp_binary_data_19, BinaryData::temp_binary_data_19Size))
    , audioProcessor (p)
    , presetBox (p.getPresetManager())
    , biasSwitch ("BiasButton")
    , againSwitch ("AgainButton")
    , saveButton ("Save Button")
    , deleteButton ("Delete Button")
    , previousButton ("Previous Preset Button")
    , nextButton ("Next Preset Button")
    , powerSwitch ("powerButton")
    , powerLamp ("powerButton1")
    , ultraSwitch ("ultraButton")
    , meter (p.getMeterLevelSource())
    , tooltipWindow (*this, valueReadout)
{
    largeKnobLookAndFeel.image = embeddedImage (BinaryData::temp_binary_data_10, BinaryData::temp_binary_data_10Size);
    trimKnobLookAndFeel.image = embeddedImage (BinaryData::temp_binary_data_25, BinaryData::temp_binary_data_25Size);
    lowPassKnobLookAndFeel.image = embeddedImage (BinaryData::temp_binary_data_27, BinaryData::temp_binary_data_27Size);
    ringKnobLookAndFeel.image = embeddedImage (BinaryData::temp_binary_data_28, BinaryData::temp_binary_data_28Size);

    addSlider (driveSlider, "driveSlider", largeKnobLookAndFeel);
    addSlider (outputSlider, "outputSlider", largeKnobLookAndFeel);
    addSlider (inTrimSlider, "inTrimSlider", trimKnobLookAndFeel);
    addSlider (outTrimSlider, "outTrimSlider", trimKnobLookAndFeel);
    addSlider (dryMixSlider, "dryMixSlider", ringKnobLookAndFeel);
    addSlider (lowPassSlider, "lowPassSlider", lowPassKnobLookAndFeel);
    addSlider (highPassSlider, "highPassSlider", ringKnobLookAndFeel);

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetLookAndFeel);

    const auto setUpPresetButton =
        [this] (DuvuvEruroruSimpleButton& button, const char* data, int size, void (PresetBox::*action)())
    {
        button.image = embeddedImage (data, size);
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button.onClick = [this, action] { (presetBox.*action)(); };
        addAndMakeVisible (button);
    };
    setUpPresetButton (saveButton, BinaryData::temp_binary_data_60, BinaryData::temp_binary_data_60Size,
                       &PresetBox::savePreset);
    setUpPresetButton (deleteButton, BinaryData::temp_binary_data_52, BinaryData::temp_binary_data_52Size,
                       &PresetBox::deletePreset);
    setUpPresetButton (previousButton, BinaryData::temp_binary_data_54, BinaryData::temp_binary_data_54Size,
                       &PresetBox::previousPreset);
    setUpPresetButton (nextButton, BinaryData::temp_binary_data_59, BinaryData::temp_binary_data_59Size,
                       &PresetBox::nextPreset);

    meter.setImage (embeddedImage (BinaryData::temp_binary_data_23, BinaryData::temp_binary_data_23Size), meterFrames);
    addAndMakeVisible (meter);

    // Set on before they are attached: a switch whose parameter is off is then switched off by
    // its attachment, with notification, which requests the fade once per opening.
    const auto setUpSwitch =
        [this] (Retrotogglebutton& button, const char* data, int size, std::function<void()> handler)
    {
        button.image = embeddedImage (data, size);
        button.setToggleState (true, juce::dontSendNotification);
        addAndMakeVisible (button);
        button.onClick = std::move (handler);
    };
    setUpSwitch (biasSwitch, BinaryData::temp_binary_data_20, BinaryData::temp_binary_data_20Size,
                 [this] { requestSwitchFade(); });
    setUpSwitch (againSwitch, BinaryData::temp_binary_data_30, BinaryData::temp_binary_data_30Size,
                 [this] { requestSwitchFade(); });
    setUpSwitch (ultraSwitch, BinaryData::temp_binary_data_38, BinaryData::temp_binary_data_38Size,
                 [this] { requestSwitchFade(); });
    setUpSwitch (powerSwitch, BinaryData::temp_binary_data_20, BinaryData::temp_binary_data_20Size,
                 [this] { powerLamp.setToggleState (powerSwitch.getToggleState(), juce::dontSendNotification); });

    // The lamp only shows the power switch: a click on it changes nothing.
    powerLamp.image = embeddedImage (BinaryData::temp_binary_data_16, BinaryData::temp_binary_data_16Size);
    powerLamp.setClickingTogglesState (false);
    addAndMakeVisible (powerLamp);

    // Above every control, below the corner grip and the tooltips.
    addChildComponent (valueReadout);
    addChildComponent (focusRing);

    auto& state = audioProcessor.getParameterState();
    biasAttachment = std::make_unique<ButtonAttachment> (state, "BiasButton", biasSwitch);
    againAttachment = std::make_unique<ButtonAttachment> (state, "AgainButton", againSwitch);
    powerAttachment = std::make_unique<ButtonAttachment> (state, "powerButton", powerSwitch);
    ultraAttachment = std::make_unique<ButtonAttachment> (state, "ultraButton", ultraSwitch);
    driveAttachment = std::make_unique<SliderAttachment> (state, "driveKnob", *driveSlider);
    outputAttachment = std::make_unique<SliderAttachment> (state, "outputKnob", *outputSlider);
    inTrimAttachment = std::make_unique<SliderAttachment> (state, "intrimKnob", *inTrimSlider);
    outTrimAttachment = std::make_unique<SliderAttachment> (state, "outtrimKnob", *outTrimSlider);
    dryMixAttachment = std::make_unique<SliderAttachment> (state, "drymixKnob", *dryMixSlider);
    lowPassAttachment = std::make_unique<SliderAttachment> (state, "lpKnob", *lowPassSlider);
    highPassAttachment = std::make_unique<SliderAttachment> (state, "hpKnob", *highPassSlider);

    powerLamp.setToggleState (powerSwitch.getToggleState(), juce::dontSendNotification);

    // After the attachments, which install the parameters' own texts. The large knobs' plates
    // stay about the knobs' width, clear of the AGain key beside the drive.
    constexpr int largeKnobWidth = PanelLayout::placementOf ("driveSlider").width;
    showValuesInUnits (*driveSlider, largeKnobReadoutHeight, largeKnobWidth);
    showValuesInUnits (*outputSlider, largeKnobReadoutHeight, largeKnobWidth);
    for (auto* slider :
         { inTrimSlider.get(), outTrimSlider.get(), dryMixSlider.get(), lowPassSlider.get(), highPassSlider.get() })
        showValuesInUnits (*slider, smallKnobReadoutHeight, 0);

    for (const auto& placement : PanelLayout::components)
        if (auto* component = componentFor (placement.member))
            valueReadout.keepClearOf (*component);

    describeControls();
    setFocusOrder();

    uiSettings.setStorageParameters (settingsOptions());

    if (auto* constrainer = getConstrainer())
    {
        constrainer->setFixedAspectRatio (aspectRatio);
        constrainer->setSizeLimits (minimumWidth, minimumHeight, PanelLayout::designWidth, PanelLayout::designHeight);
    }

    double ratio = defaultSizeRatio;
    if (auto* file = settings())
        ratio = file->getDoubleValue (sizeRatioKey, defaultSizeRatio);

    // A damaged file must not open a window of no size or of any size at all.
    if (! std::isfinite (ratio))
        ratio = defaultSizeRatio;
    ratio = juce::jlimit (minimumSizeRatio, 1.0, ratio);

    setResizable (true, true);
    setSize ((int) (PanelLayout::designWidth * ratio), (int) (PanelLayout::designHeight * ratio));
}

RovozirezAudioProcessorEditor::~RovozirezAudioProcessorEditor()
{
    presetBox.setLookAndFeel (nullptr);
    for (auto* slider : { lowPassSlider.get(), highPassSlider.get(), driveSlider.get(), outputSlider.get(),
                          inTrimSlider.get(), outTrimSlider.get(), dryMixSlider.get() })
        slider->setLookAndFeel (nullptr);
    for (auto* button : { &saveButton, &deleteButton, &previousButton, &nextButton })
        button->setLookAndFeel (nullptr);
    for (auto* button : { &powerSwitch, &ultraSwitch, &againSwitch, &biasSwitch })
        button->setLookAndFeel (nullptr);
}

void RovozirezAudioProcessorEditor::addSlider (std::unique_ptr<juce::Slider>& slider, const char* member,
                                               juce::LookAndFeel& look)
{
    slider = std::make_unique<juce::Slider> (PanelLayout::placementOf (member).componentName);
    addAndMakeVisible (*slider);
    slider->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider->setLookAndFeel (&look);

    // Arrow keys turn a knob reached with the tab key.
    slider->setWantsKeyboardFocus (true);
    slider->addKeyListener (&knobKeyboardSteps);
}

// The read-out, the accessible value and any typed value use the editor's texts with units;
// hosts keep the parameters' own.
void RovozirezAudioProcessorEditor::showValuesInUnits (juce::Slider& slider, float readoutTextHeight,
                                                       int readoutMaximumWidth)
{
    const auto parameterId = slider.getName();
    slider.textFromValueFunction = [parameterId] (double value)
    { return ControlDescriptions::valueText (parameterId, value); };
    slider.valueFromTextFunction = [parameterId] (const juce::String& text)
    { return ControlDescriptions::valueFromText (parameterId, text); };
    valueReadout.follow (slider, readoutTextHeight, readoutMaximumWidth);
}

void RovozirezAudioProcessorEditor::describeControls()
{
    setTitle ("Velmora");
    setDescription ("Tube levelling amplifier");

    for (const auto& placement : PanelLayout::components)
    {
        auto* component = componentFor (placement.member);
        if (component == nullptr)
            continue;

        const juce::String member (placement.member);
        component->setTitle (ControlDescriptions::title (member));
        component->setDescription (ControlDescriptions::whatItDoes (member));

        auto* toggle = dynamic_cast<Retrotogglebutton*> (component);
        if (toggle != nullptr && ControlDescriptions::position (member, true).isNotEmpty())
        {
            // A switch heads its tooltip with the position it is in.
            toggle->setPositionNames (ControlDescriptions::position (member, true),
                                      ControlDescriptions::position (member, false));
            toggle->setTooltip (ControlDescriptions::whatItDoes (member));
        }
        else if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (component))
        {
            client->setTooltip (ControlDescriptions::tooltip (member));
        }
    }

    // The lamp repeats the power switch; assistive technology hears the switch alone.
    powerLamp.setAccessible (false);
    powerLamp.setWantsKeyboardFocus (false);
}

void RovozirezAudioProcessorEditor::setFocusOrder()
{
    // A click on the panel, or the window coming to the front, focuses the editor itself rather
    // than handing the focus to the first control; the tab key then starts at that control.
    setWantsKeyboardFocus (true);

    int order = 1;
    for (const auto* member : focusOrder)
    {
        auto* component = componentFor (member);
        if (component == nullptr)
            continue;

        component->setExplicitFocusOrder (order++);
        if (! component->getWantsKeyboardFocus())
            continue; // the meter: in the screen reader's order, never focused by keys

        // Only the keyboard moves the focus: a click leaves the host's keys alone.
        component->setMouseClickGrabsKeyboardFocus (false);

        // A push button draws only the upper half of its bounds.
        const auto& placement = PanelLayout::placementOf (member);
        juce::Rectangle<int> drawn (placement.width, placement.height);
        if (dynamic_cast<DuvuvEruroruSimpleButton*> (component) != nullptr)
            drawn = drawn.withHeight (placement.height / 2);
        focusRing.surround (*component, drawn);
    }
}

// Bias, A-gain and ultra change the sound abruptly; the audio thread covers the change with a
// short dip and fade-in.
void RovozirezAudioProcessorEditor::requestSwitchFade()
{
    audioProcessor.requestSwitchDip();
}

juce::PropertiesFile* RovozirezAudioProcessorEditor::settings()
{
    return uiSettings.getCommonSettings (true);
}

juce::Component* RovozirezAudioProcessorEditor::componentFor (const juce::String& member)
{
    const std::pair<const char*, juce::Component*> members[] = {
        { "driveSlider", driveSlider.get() },
        { "outputSlider", outputSlider.get() },
        { "inTrimSlider", inTrimSlider.get() },
        { "outTrimSlider", outTrimSlider.get() },
        { "dryMixSlider", dryMixSlider.get() },
        { "lowPassSlider", lowPassSlider.get() },
        { "highPassSlider", highPassSlider.get() },
        { "presetBox", &presetBox },
        { "saveButton", &saveButton },
        { "deleteButton", &deleteButton },
        { "previousButton", &previousButton },
        { "nextButton", &nextButton },
        { "meter", &meter },
        { "biasSwitch", &biasSwitch },
        { "againSwitch", &againSwitch },
        { "ultraSwitch", &ultraSwitch },
        { "powerSwitch", &powerSwitch },
        { "powerLamp", &powerLamp },
    };

    for (const auto& [name, component] : members)
        if (member == name)
            return component;
    return nullptr;
}

void RovozirezAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.drawImage (backgroundImage, 0, 0, getWidth(), getHeight(), 0, 0, PanelLayout::designWidth,
                 PanelLayout::designHeight);
}

void RovozirezAudioProcessorEditor::resized()
{
    // Only the width sets the factor: a host that imposes another height stretches the panel
    // under controls scaled by the width.
    const float scale = (float) getWidth() / (float) PanelLayout::designWidth;

    if (auto* file = settings())
        file->setValue (sizeRatioKey, (double) scale);

    const auto transform = juce::AffineTransform::scale (scale);
    for (const auto& placement : PanelLayout::components)
    {
        if (auto* component = componentFor (placement.member))
        {
            component->setBounds (placement.x, placement.y, placement.width, placement.height);
            component->setTransform (transform);
        }
    }

    valueReadout.refresh();
    focusRing.refresh();
}

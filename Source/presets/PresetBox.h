#pragma once

#include "presets/ProcessorPresetManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// The preset selector: a drop-down whose menu mirrors the preset folder (sub-folders as
// sub-menus, first; each folder's presets sorted after them). Choosing an item applies that
// preset; the box shows the current preset's name, with "*" once the state has changed since it
// was saved or chosen, and it is what marks the state as changed. The work on the files (scan,
// load, save, delete) is the preset manager's; the box shows the list and forwards the choices.
class PresetBox final : public juce::ComboBox, public juce::ValueTree::Listener
{
public:
    // Asks the user for a preset file to open; returns an empty file when cancelled. Replaceable
    // so that tests can answer without a native dialog.
    using PresetChooser = std::function<juce::File (const juce::File& startFolder, const juce::String& filter)>;

    explicit PresetBox (ProcessorPresetManager&);
    ~PresetBox() override;

    void updateValueRefs();
    void refreshMenu();
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    // The actions of the editor's save, delete, previous and next buttons.
    void savePreset();
    void deletePreset();
    void previousPreset();
    void nextPreset();

    // Tells the user that something failed. Replaceable so that tests can see it without a window.
    using FailureReport = std::function<void (const juce::String& message)>;

    static PresetChooser nativeOpenDialog();
    static FailureReport nativeFailureMessage();

    // Titled as the control it is, with the shown name as its value.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    PresetChooser choosePresetToOpen;
    FailureReport reportFailure;

private:
    void applySelectedPreset();
    void addToMenu (juce::PopupMenu& menu, const ProcessorPresetManager::Folder& folder);

    ProcessorPresetManager& presetManager;
    bool isLoadingPreset = false;
    int nextItemId = 1;
    juce::File presetFolder;
    juce::String presetExtension;
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};

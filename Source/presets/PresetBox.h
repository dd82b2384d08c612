#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class ProcessorPresetManager;

// The preset selector: a drop-down whose menu mirrors the preset folder (sub-folders as
// sub-menus, first; each folder's presets sorted after them). Choosing an item applies that
// preset; the box shows the current preset's name, with "*" once the state has changed since it
// was saved or chosen, and it is what marks the state as changed.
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

    static PresetChooser nativeOpenDialog();

    // Folders nested deeper below the preset folder are left out of the menu.
    static constexpr int maxFolderDepth = 16;

    PresetChooser choosePresetToOpen;

private:
    void applySelectedPreset();
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder, juce::StringArray& foldersOnPath);

    ProcessorPresetManager& presetManager;
    bool isLoadingPreset = false;
    int nextItemId = 1;
    juce::File presetFolder;
    juce::String presetExtension;
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};

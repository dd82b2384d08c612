#include "presets/PresetBox.h"

#include "engine/RovozirezAudioProcessor.h"
#include "engine/StateBlobValidator.h"
#include "presets/ProcessorPresetManager.h"

#include <filesystem>

namespace
{
const juce::String noPresetSelectedText{"No Preset Selected"};
const juce::String noPresetsText{"No Presets In Directory"};
const juce::String modifiedMark{"*"};

// The path with every symbolic link resolved, so that a link back up the tree is recognised as
// the folder it points to.
juce::String canonicalPathOf (const juce::File& folder)
{
    std::error_code error;
    const auto canonical = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);
    if (error)
        return folder.getFullPathName();
    return juce::String (canonical.string());
}
} // namespace

PresetBox::PresetBox (ProcessorPresetManager& manager)
    : juce::ComboBox (juce::String())
    , choosePresetToOpen (nativeOpenDialog())
    , presetManager (manager)
    , presetFolder (manager.presetFolder)
    , presetExtension (manager.presetExtension)
{
    setTextWhenNothingSelected (noPresetSelectedText);
    setTextWhenNoChoicesAvailable (noPresetsText);
    onChange = [this] { applySelectedPreset(); };

    updateValueRefs();
    presetManager.parameters->state.addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    presetManager.parameters->state.removeListener (this);
}

PresetBox::PresetChooser PresetBox::nativeOpenDialog()
{
    return [] (const juce::File& startFolder, const juce::String& filter) -> juce::File
    {
        juce::FileChooser chooser ("Choose preset...", startFolder, filter);
        if (chooser.browseForFileToOpen())
            return chooser.getResult();
        return {};
    };
}

void PresetBox::updateValueRefs()
{
    auto& state = presetManager.parameters->state;
    currentPresetValue.referTo (state.getPropertyAsValue (presetManager.currentPresetId, nullptr, true));
    presetModifiedValue.referTo (state.getPropertyAsValue (presetManager.presetModifiedId, nullptr, true));
}

void PresetBox::refreshMenu()
{
    presetManager.presetFiles.clear();
    clear (juce::sendNotificationAsync);

    populateMenu (*getRootMenu(), presetFolder);
    nextItemId = 1;

    setText (currentPresetValue.toString(), juce::dontSendNotification);

    if ((bool) presetModifiedValue.getValue())
        setText (getItemText (getSelectedItemIndex()) + modifiedMark, juce::dontSendNotification);
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    juce::StringArray foldersOnPath;
    populateMenu (menu, folder, foldersOnPath);
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder, juce::StringArray& foldersOnPath)
{
    // A folder reached again through a link would recurse without end.
    const auto canonicalPath = canonicalPathOf (folder);
    if (foldersOnPath.contains (canonicalPath))
        return;
    foldersOnPath.add (canonicalPath);

    juce::Array<juce::File> presets;
    const auto entries =
        folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::yes);
    for (const auto& entry : entries)
    {
        if (entry.getFileName().endsWithIgnoreCase (presetExtension))
        {
            int position = 0;
            while (position < presets.size() &&
                   presets.getReference (position).getFullPathName().compareIgnoreCase (entry.getFullPathName()) <= 0)
                ++position;
            presets.insert (position, entry);
        }
        else if (entry.isDirectory())
        {
            const auto canonicalEntry = canonicalPathOf (entry);
            if (foldersOnPath.contains (canonicalEntry) || foldersOnPath.size() > maxFolderDepth)
                continue;

            juce::PopupMenu subMenu;
            populateMenu (subMenu, entry, foldersOnPath);
            menu.addSubMenu (entry.getFileNameWithoutExtension(), subMenu, true);
        }
    }

    for (const auto& preset : presets)
    {
        menu.addItem (nextItemId++, preset.getFileNameWithoutExtension(), true, false);
        presetManager.presetFiles.add (preset);
    }

    foldersOnPath.removeString (canonicalPath);
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (isLoadingPreset)
        return;

    if (property == presetManager.currentPresetId || property == presetManager.presetModifiedId)
        return;

    if (!(bool) presetModifiedValue.getValue())
        presetModifiedValue = true;
}

// A restore (a preset, or the host while the editor is open) puts a new tree behind the
// processor's state; the two values must follow it or they would edit the old, detached one.
void PresetBox::valueTreeRedirected (juce::ValueTree&)
{
    updateValueRefs();
}

void PresetBox::applySelectedPreset()
{
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);

    const int index = getSelectedItemIndex();
    if (index == -1)
        return;

    auto file = juce::isPositiveAndBelow (index, presetManager.presetFiles.size()) ? presetManager.presetFiles[index]
                                                                                   : juce::File();

    if (file.getFullPathName().isEmpty() || !file.exists())
    {
        if (choosePresetToOpen != nullptr)
        {
            const auto chosen = choosePresetToOpen (presetFolder, "*" + presetExtension);
            if (chosen != juce::File())
                file = chosen;
        }
    }

    juce::FileInputStream stream (file);
    if (!stream.openedOk())
        return;

    // No state is that large: reading a huge file whole would only exhaust memory before the
    // state check refuses it.
    if (stream.getTotalLength() > (juce::int64) StateBlobValidator::maximumBlobBytes)
        return;

    juce::MemoryBlock content;
    stream.readIntoMemoryBlock (content);
    presetManager.processor.setStateInformation (content.getData(), (int) content.getSize());
    updateValueRefs();
}

void PresetBox::savePreset()
{
    // Parameter changes reach the tree on the parameter state's timer; taking a copy brings any
    // pending one in now, so that it cannot mark the state modified just after it was saved.
    presetManager.parameters->copyState();

    presetManager.savePresetInternal (this, juce::File());
    refreshMenu();
}

void PresetBox::deletePreset()
{
    const int index = getSelectedItemIndex();
    if (!juce::isPositiveAndBelow (index, presetManager.presetFiles.size()))
        return;

    const auto file = presetManager.presetFiles[index];
    if (!file.exists() || file.isDirectory())
        return;

    file.deleteFile();

    presetModifiedValue = false;
    currentPresetValue = juce::String();

    refreshMenu();
    setSelectedId (0, juce::sendNotificationSync);
}

void PresetBox::previousPreset()
{
    int index = getSelectedItemIndex();
    if (index <= 0)
        index = getNumItems();

    setSelectedId (getItemId (index - 1), juce::sendNotificationAsync);
}

void PresetBox::nextPreset()
{
    const int count = getNumItems();
    if (count == 0)
        return;

    setSelectedId (getItemId ((getSelectedItemIndex() + 1) % count), juce::sendNotificationAsync);
}

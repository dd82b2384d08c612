/*
 * Shows the preset folder as a combo box menu and keeps it in step with the preset name and
 * modified flag in the parameter state. refreshMenu rebuilds the manager's file list and the menu
 * together, so that an item's index is also its index in presetFiles. A selection made by the user
 * or by the previous and next methods arrives through onChange at applySelectedPreset, which loads
 * the file. Other property changes in the state tree mark the preset as modified, except while a
 * preset is loading.
 */
#include "presets/PresetBox.h"

#include "engine/RovozirezAudioProcessor.h"
#include "presets/PresetBoxAccessibilityHandler.h"

namespace
{
const juce::String noPresetSelectedText { "No Preset Selected" };
const juce::String noPresetsText { "No Presets In Directory" };
// Added to the displayed text only; the stored preset name stays without it.
const juce::String modifiedMark { "*" };

} // namespace

PresetBox::PresetBox (ProcessorPresetManager& manager)
    : juce::ComboBox (juce::String())
    , choosePresetToOpen (nativeOpenDialog())
    , reportFailure (nativeFailureMessage())
    , presetManager (manager)
    , presetFolder (manager.presetFolder)
    , presetExtension (manager.presetExtension)
{
    setTextWhenNothingSelected (noPresetSelectedText);
    setTextWhenNoChoicesAvailable (noPresetsText);
    onChange = [this] { applySelectedPreset(); };

    // Must come before refreshMenu, which reads both values for the text it shows.
    updateValueRefs();
    presetManager.parameters->state.addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    // Listeners belong to this ValueTree object and not to the tree behind it, so one removal is
    // enough even after redirects.
    presetManager.parameters->state.removeListener (this);
}

std::unique_ptr<juce::AccessibilityHandler> PresetBox::createAccessibilityHandler()
{
    return std::make_unique<PresetBoxAccessibilityHandler> (*this);
}

// The dialog blocks until it is closed. Cancelling gives an empty File, which applySelectedPreset
// takes as no choice.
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

PresetBox::FailureReport PresetBox::nativeFailureMessage()
{
    return [] (const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Preset", message); };
}

void PresetBox::updateValueRefs()
{
    auto& state = presetManager.parameters->state;
    // Without an undo manager, changes to these two properties never become undo steps.
    currentPresetValue.referTo (state.getPropertyAsValue (presetManager.currentPresetId, nullptr, true));
    presetModifiedValue.referTo (state.getPropertyAsValue (presetManager.presetModifiedId, nullptr, true));
}

void PresetBox::refreshMenu()
{
    presetManager.presetFiles.clear();
    clear (juce::sendNotificationAsync);

    populateMenu (*getRootMenu(), presetFolder);
    // Ready for the next rebuild. Numbering starts at 1 because a combo box reserves ID 0 for no
    // selection.
    nextItemId = 1;

    // Text that matches an item also selects it; without a notification this does not load the
    // preset again.
    setText (currentPresetValue.toString(), juce::dontSendNotification);

    // The marked text matches no item, so getSelectedItemIndex returns -1 while the mark is shown.
    if ((bool) presetModifiedValue.getValue())
        setText (getItemText (getSelectedItemIndex()) + modifiedMark, juce::dontSendNotification);
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    addToMenu (menu, presetManager.scanPresets (folder));
}

// Item IDs follow the manager's list: each folder's sub-folders first, then its own presets.
void PresetBox::addToMenu (juce::PopupMenu& menu, const ProcessorPresetManager::Folder& folder)
{
    // With two presets in a sub-folder and one beside it, the sub-folder's get IDs 1 and 2 and the
    // other gets 3, at index 2 of the list.
    for (const auto& subFolder : folder.subFolders)
    {
        juce::PopupMenu subMenu;
        addToMenu (subMenu, subFolder);
        menu.addSubMenu (subFolder.name, subMenu, true);
    }

    for (const auto& preset : folder.presets)
        menu.addItem (nextItemId++, preset.getFileNameWithoutExtension(), true, false);
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (isLoadingPreset)
        return;

    // These describe the preset and are not edits to it. Setting the flag below also calls back
    // into this method and ends here.
    if (property == presetManager.currentPresetId || property == presetManager.presetModifiedId)
        return;

    if (! (bool) presetModifiedValue.getValue())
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
    // Loading writes to the state tree, and those writes must not count as edits. The setter
    // restores the flag on every return.
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);

    const int index = getSelectedItemIndex();
    if (index == -1)
        return;

    auto file = juce::isPositiveAndBelow (index, presetManager.presetFiles.size()) ? presetManager.presetFiles[index]
                                                                                   : juce::File();

    // Reached for an item whose file has gone since the last scan, or for an index outside the
    // list.
    if (file.getFullPathName().isEmpty() || ! file.exists())
    {
        if (choosePresetToOpen != nullptr)
        {
            const auto chosen = choosePresetToOpen (presetFolder, "*" + presetExtension);
            if (chosen != juce::File())
                file = chosen;
        }
    }

    // A file that cannot be opened (or the cancelled dialog's empty file) applies nothing.
    if (presetManager.loadPreset (file).wasOk())
        updateValueRefs();
}

void PresetBox::savePreset()
{
    // Parameter changes reach the tree on the parameter state's timer; taking a copy brings any
    // pending one in now, so that it cannot mark the state modified just after it was saved.
    presetManager.parameters->copyState();

    const auto saved = presetManager.savePresetInternal (this, juce::File());
    // Rebuilt whether or not the save succeeded, and before any message appears.
    refreshMenu();
    if (saved.failed() && reportFailure != nullptr)
        reportFailure (saved.getErrorMessage());
}

void PresetBox::deletePreset()
{
    const int index = getSelectedItemIndex();
    // Also turns away -1, so nothing is deleted without a selected item.
    if (! juce::isPositiveAndBelow (index, presetManager.presetFiles.size()))
        return;

    const auto file = presetManager.presetFiles[index];
    if (! file.exists() || file.isDirectory())
        return;

    if (presetManager.deletePreset (file).failed())
        return;

    refreshMenu();
    // The rebuild may have put the deleted preset's name back as text; ID 0 clears it. The change
    // call that follows finds index -1 and loads nothing.
    setSelectedId (0, juce::sendNotificationSync);
}

void PresetBox::previousPreset()
{
    int index = getSelectedItemIndex();
    // Wraps to the end: of 5 items, index 0 or no selection leads to index 4.
    if (index <= 0)
        index = getNumItems();

    setSelectedId (getItemId (index - 1), juce::sendNotificationAsync);
}

void PresetBox::nextPreset()
{
    const int count = getNumItems();
    // Also keeps the remainder below from dividing by zero.
    if (count == 0)
        return;

    // No selection (-1) leads to the first item, and of 5 items index 4 wraps to 0. The load
    // itself follows later, from the asynchronous change call.
    setSelectedId (getItemId ((getSelectedItemIndex() + 1) % count), juce::sendNotificationAsync);
}

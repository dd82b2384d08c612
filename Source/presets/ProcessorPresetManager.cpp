#include "presets/ProcessorPresetManager.h"

#include "engine/RovozirezAudioProcessor.h"
#include "engine/StateBlobValidator.h"

#include <filesystem>

namespace
{
constexpr size_t presetWriteBufferBytes = 16384;
const juce::String defaultPresetName { "Default" };
const juce::String newPresetName { "New Preset" };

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

ProcessorPresetManager::ProcessorPresetManager (RovozirezAudioProcessor& owner,
                                                juce::AudioProcessorValueTreeState& parameterState,
                                                const juce::File& folder)
    : processor (owner)
    , parameters (&parameterState)
    , presetFolder (folder)
    , chooseDestination (nativeSaveDialog())
    , confirmReplace (nativeReplaceQuestion())
{
    // No folder: an instance without presets (a command-line tool), which touches no files.
    const bool hasFolder = presetFolder != juce::File();

    if (hasFolder && ! presetFolder.exists())
        presetFolder.createDirectory();

    parameters->state.setProperty (currentPresetId, defaultPresetName, nullptr);
    parameters->state.setProperty (presetModifiedId, false, nullptr);

    if (! hasFolder)
        return;

    const auto defaultFile = presetFolder.getChildFile (defaultPresetName + presetExtension);
    if (! defaultFile.existsAsFile())
        savePresetInternal (nullptr, defaultFile);
}

ProcessorPresetManager::~ProcessorPresetManager() = default;

ProcessorPresetManager::DestinationChooser ProcessorPresetManager::nativeSaveDialog()
{
    return [] (const juce::File& proposedFile, const juce::String& filter) -> juce::File
    {
        juce::FileChooser chooser ("Choose output file location...", proposedFile, filter);
        if (chooser.browseForFileToSave (true))
            return chooser.getResult();
        return {};
    };
}

// The same question the file dialog asks for a name typed with the extension.
ProcessorPresetManager::ReplaceConfirmation ProcessorPresetManager::nativeReplaceQuestion()
{
    return [] (const juce::File& existingFile)
    {
        return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "File already exists",
                                                   "There's already a file called: " + existingFile.getFullPathName()
                                                       + "\n\nAre you sure you want to overwrite it?",
                                                   "Overwrite", "Cancel", nullptr, nullptr);
    };
}

juce::File ProcessorPresetManager::askForDestination()
{
    auto proposed = presetFolder.getChildFile (newPresetName + presetExtension);
    if (proposed.exists())
        proposed = presetFolder.getNonexistentChildFile (newPresetName, presetExtension, true);

    if (chooseDestination == nullptr)
        return {};

    for (;;)
    {
        auto file = chooseDestination (proposed, "*" + presetExtension);
        if (file == juce::File() || file.getFileName().endsWithIgnoreCase (presetExtension))
            return file; // the dialog itself asked before replacing a file of this name

        // A name typed without the extension would save a file the preset menu never lists. With
        // the extension it may name an existing preset, which the dialog did not see: ask here,
        // and offer the dialog again if the user does not want it replaced.
        file = file.getSiblingFile (file.getFileName() + presetExtension);
        if (! file.exists() || (confirmReplace != nullptr && confirmReplace (file)))
            return file;
        proposed = file;
    }
}

juce::Result ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file)
{
    if (file == juce::File())
    {
        file = askForDestination();
        if (file == juce::File())
            return juce::Result::ok();
    }

    auto& state = parameters->state;
    const auto previousName = state.getProperty (currentPresetId);
    const auto previousModified = state.getProperty (presetModifiedId);

    // Set before the blob is taken, so that the file carries its own name, unmodified.
    state.setPropertyExcludingListener (listenerToExclude, currentPresetId, file.getFileNameWithoutExtension(),
                                        nullptr);
    state.setPropertyExcludingListener (listenerToExclude, presetModifiedId, false, nullptr);

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    if (! blob.isEmpty() && writeReplacing (file, blob))
        return juce::Result::ok();

    state.setPropertyExcludingListener (listenerToExclude, currentPresetId, previousName, nullptr);
    state.setPropertyExcludingListener (listenerToExclude, presetModifiedId, previousModified, nullptr);
    return juce::Result::fail ("The preset could not be saved to " + file.getFullPathName()
                               + ". Check that the folder exists and can be written to.");
}

juce::Result ProcessorPresetManager::loadPreset (const juce::File& file)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return juce::Result::fail ("The preset " + file.getFullPathName() + " could not be opened.");

    // No state is that large: reading a huge file whole would only exhaust memory before the
    // state check refuses it.
    if (stream.getTotalLength() > (juce::int64) StateBlobValidator::maximumBlobBytes)
        return juce::Result::fail ("The file " + file.getFullPathName() + " is not a preset.");

    juce::MemoryBlock content;
    stream.readIntoMemoryBlock (content);
    processor.setStateInformation (content.getData(), (int) content.getSize());
    return juce::Result::ok();
}

juce::Result ProcessorPresetManager::deletePreset (const juce::File& file)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("There is no preset file " + file.getFullPathName() + ".");
    if (! file.deleteFile())
        return juce::Result::fail ("The preset " + file.getFullPathName() + " could not be deleted.");

    parameters->state.setProperty (presetModifiedId, false, nullptr);
    parameters->state.setProperty (currentPresetId, juce::String(), nullptr);
    return juce::Result::ok();
}

ProcessorPresetManager::Folder ProcessorPresetManager::scanPresets (const juce::File& folder)
{
    presetFiles.clear();
    Folder root;
    root.name = folder.getFileNameWithoutExtension();
    juce::StringArray foldersOnPath;
    scanFolder (root, folder, foldersOnPath);
    return root;
}

void ProcessorPresetManager::scanFolder (Folder& into, const juce::File& folder, juce::StringArray& foldersOnPath)
{
    // A folder reached again through a link would recurse without end.
    const auto canonicalPath = canonicalPathOf (folder);
    if (foldersOnPath.contains (canonicalPath))
        return;
    foldersOnPath.add (canonicalPath);

    const auto entries =
        folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::yes);
    for (const auto& entry : entries)
    {
        if (entry.getFileName().endsWithIgnoreCase (presetExtension))
        {
            int position = 0;
            while (position < into.presets.size()
                   && into.presets.getReference (position).getFullPathName().compareIgnoreCase (entry.getFullPathName())
                          <= 0)
                ++position;
            into.presets.insert (position, entry);
        }
        else if (entry.isDirectory())
        {
            if (foldersOnPath.contains (canonicalPathOf (entry)) || foldersOnPath.size() > maxFolderDepth)
                continue;

            Folder sub;
            sub.name = entry.getFileNameWithoutExtension();
            scanFolder (sub, entry, foldersOnPath);
            into.subFolders.push_back (std::move (sub));
        }
    }

    // Depth-first menu order: a folder's sub-folders come before its own presets. The sub-folders'
    // files were added while they were scanned.
    presetFiles.addArray (into.presets);

    foldersOnPath.removeString (canonicalPath);
}

// Writes beside the destination first and renames over it, so that a failed write (full disk,
// no permission) leaves any existing preset as it was.
bool ProcessorPresetManager::writeReplacing (const juce::File& file, const juce::MemoryBlock& blob) const
{
    if (file.isDirectory())
        return false;

    const auto temporary = file.getSiblingFile ("." + file.getFileName() + ".tmp");
    temporary.deleteFile();

    bool written = false;
    {
        juce::FileOutputStream stream (temporary, presetWriteBufferBytes);
        if (stream.openedOk())
        {
            written = stream.write (blob.getData(), blob.getSize());
            stream.flush();
            written = written && stream.getStatus().wasOk();
        }
    }

    if (written)
    {
        std::error_code error;
        std::filesystem::rename (temporary.getFullPathName().toStdString(), file.getFullPathName().toStdString(),
                                 error);
        written = ! error;
    }

    if (! written)
        temporary.deleteFile();
    return written;
}

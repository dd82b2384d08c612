#include "presets/ProcessorPresetManager.h"

#include "engine/RovozirezAudioProcessor.h"

#include <filesystem>

namespace
{
constexpr size_t presetWriteBufferBytes = 16384;
const juce::String defaultPresetName { "Default" };
const juce::String newPresetName { "New Preset" };
} // namespace

ProcessorPresetManager::ProcessorPresetManager (RovozirezAudioProcessor& owner,
                                                juce::AudioProcessorValueTreeState& parameterState,
                                                const juce::File& folder)
    : processor (owner),
      parameters (&parameterState),
      presetFolder (folder),
      chooseDestination (nativeSaveDialog())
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

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file)
{
    if (file == juce::File())
    {
        auto proposed = presetFolder.getChildFile (newPresetName + presetExtension);
        if (proposed.exists())
            proposed = presetFolder.getNonexistentChildFile (newPresetName, presetExtension, true);

        if (chooseDestination == nullptr)
            return;
        file = chooseDestination (proposed, "*" + presetExtension);
        if (file == juce::File())
            return;

        // A name typed without the extension would save a file the preset menu never lists.
        if (! file.getFileName().endsWithIgnoreCase (presetExtension))
            file = file.getSiblingFile (file.getFileName() + presetExtension);
    }

    auto& state = parameters->state;
    state.setPropertyExcludingListener (listenerToExclude, currentPresetId, file.getFileNameWithoutExtension(), nullptr);
    state.setPropertyExcludingListener (listenerToExclude, presetModifiedId, false, nullptr);

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    if (blob.isEmpty())
        return;

    writeReplacing (file, blob);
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
        std::filesystem::rename (temporary.getFullPathName().toStdString(), file.getFullPathName().toStdString(), error);
        written = ! error;
    }

    if (! written)
        temporary.deleteFile();
    return written;
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

class RovozirezAudioProcessor;

// Preset files: the folder, the extension, the list the selector shows, the default preset, and
// the work on the files: scanning the folder, loading, saving and deleting, each with a result
// the selector can show. A preset file holds exactly the processor's state blob.
class ProcessorPresetManager final
{
public:
    // Asks the user where to save; returns an empty file when cancelled. Replaceable so that
    // tests and tools can answer without a native dialog.
    using DestinationChooser = std::function<juce::File (const juce::File& proposedFile, const juce::String& filter)>;

    // Asks the user whether an existing preset may be replaced. Replaceable as above.
    using ReplaceConfirmation = std::function<bool (const juce::File& existingFile)>;

    // One folder of the menu: its sub-folders first (in listing order), then its own presets,
    // sorted by path without regard to case.
    struct Folder
    {
        juce::String name;
        std::vector<Folder> subFolders;
        juce::Array<juce::File> presets;
    };

    // Folders nested deeper below the preset folder are left out of the scan.
    static constexpr int maxFolderDepth = 16;

    ProcessorPresetManager (RovozirezAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters,
                            const juce::File& presetFolder);
    ~ProcessorPresetManager();

    // Saves the current state. With no file, asks the user for one (a cancelled dialog is not a
    // failure and changes nothing). On success the preset is current and unmodified; on failure
    // the two preset properties are as they were and the result says what went wrong.
    juce::Result savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file = {});

    // Lists the folder and its sub-folders, following links but never a link back up the tree,
    // and refills presetFiles in depth-first menu order.
    Folder scanPresets (const juce::File& folder);

    // Applies a preset file to the processor.
    juce::Result loadPreset (const juce::File& file);

    // Deletes a preset file; the current preset is then none, unmodified.
    juce::Result deletePreset (const juce::File& file);

    RovozirezAudioProcessor& processor;
    juce::AudioProcessorValueTreeState* parameters;
    const juce::Identifier presetModifiedId { "Preset_Has_Been_Modified" };
    const juce::Identifier currentPresetId { "Current_Selected_Preset" };
    juce::Array<juce::File> presetFiles;
    juce::File presetFolder;
    juce::String presetExtension { ".zaz" };

    DestinationChooser chooseDestination;
    ReplaceConfirmation confirmReplace;

    static DestinationChooser nativeSaveDialog();
    static ReplaceConfirmation nativeReplaceQuestion();

private:
    juce::File askForDestination();
    bool writeReplacing (const juce::File& file, const juce::MemoryBlock& blob) const;
    void scanFolder (Folder& into, const juce::File& folder, juce::StringArray& foldersOnPath);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};

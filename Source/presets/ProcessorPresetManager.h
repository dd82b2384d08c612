#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class RovozirezAudioProcessor;

// Preset files: the folder, the extension, the list the selector shows, the default preset and
// saving. A preset file holds exactly the processor's state blob.
class ProcessorPresetManager final
{
public:
    // Asks the user where to save; returns an empty file when cancelled. Replaceable so that
    // tests and tools can answer without a native dialog.
    using DestinationChooser = std::function<juce::File (const juce::File& proposedFile, const juce::String& filter)>;

    ProcessorPresetManager (RovozirezAudioProcessor& processor,
                            juce::AudioProcessorValueTreeState& parameters,
                            const juce::File& presetFolder);
    ~ProcessorPresetManager();

    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file = {});

    RovozirezAudioProcessor& processor;
    juce::AudioProcessorValueTreeState* parameters;
    const juce::Identifier presetModifiedId { "Preset_Has_Been_Modified" };
    const juce::Identifier currentPresetId { "Current_Selected_Preset" };
    juce::Array<juce::File> presetFiles;
    juce::File presetFolder;
    juce::String presetExtension { ".zaz" };

    DestinationChooser chooseDestination;

    static DestinationChooser nativeSaveDialog();

private:
    bool writeReplacing (const juce::File& file, const juce::MemoryBlock& blob) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};

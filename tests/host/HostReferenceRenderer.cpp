// Renders the host test's programme through RovozirezAudioProcessor called directly, exactly as
// a host drives it (parameters set as normalised values, one preparation, blocks in the given
// scheme), so that the hosted VST3 and LV2 builds can be compared with it sample by sample.
//
// usage: velmora-host-reference RATE SCHEME SETTINGS AUDIO_OUT STATE_OUT [ORDER]
// ORDER is "before-prepare" (default: the parameters are set before preparation, as the VST3
// wrapper delivers them) or "after-prepare" (set after preparation and before the first block,
// as the LV2 wrapper, which prepares when it is instantiated, delivers them with the first
// block). Preparation chooses the model pair from the switches, so the order is audible.
// Writes the output as raw 32-bit floats, channel after channel, and the state blob taken after
// the parameters were set; prints "latency N".

#include "HostTestSignal.h"
#include "engine/RovozirezAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 6 && argc != 7)
    {
        std::cerr << "usage: velmora-host-reference RATE SCHEME SETTINGS AUDIO_OUT STATE_OUT [ORDER]\n";
        return 2;
    }
    const bool settingsAfterPrepare = argc == 7 && juce::String (argv[6]) == "after-prepare";

    const double sampleRate = std::atof (argv[1]);
    const auto scheme = HostTestSignal::blockScheme (argv[2]);
    const auto settings = HostTestSignal::settingsNamed (argv[3]);
    const juce::File audioOut (argv[4]);
    const juce::File stateOut (argv[5]);

    juce::ScopedJuceInitialiser_GUI juce;
    RovozirezAudioProcessor processor;

    const auto applySettings = [&]
    {
        for (const auto& [id, raw] : settings)
        {
            const auto* entry = HostTestSignal::entryFor (id);
            auto* parameter = processor.getParameterState().getParameter (id);
            if (entry == nullptr || parameter == nullptr)
            {
                std::cerr << "velmora-host-reference: unknown parameter " << id << "\n";
                return false;
            }
            parameter->setValueNotifyingHost (HostTestSignal::normalisedFor (*entry, raw));
        }
        return true;
    };

    const auto maximumBlock = HostTestSignal::maximumBlock (scheme);
    if (! settingsAfterPrepare && ! applySettings())
        return 1;
    processor.setRateAndBufferSizeDetails (sampleRate, maximumBlock);
    processor.prepareToPlay (sampleRate, maximumBlock);
    if (settingsAfterPrepare && ! applySettings())
        return 1;

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    if (! stateOut.replaceWithData (state.getData(), state.getSize()))
    {
        std::cerr << "velmora-host-reference: cannot write " << stateOut.getFullPathName() << "\n";
        return 1;
    }

    const auto length = (int) HostTestSignal::programmeLength (sampleRate);
    juce::AudioBuffer<float> output (HostTestSignal::numChannels, length);
    juce::AudioBuffer<float> block (HostTestSignal::numChannels, maximumBlock);
    juce::MidiBuffer midi;

    size_t schemeIndex = 0;
    for (int start = 0; start < length;)
    {
        const int size = juce::jmin (scheme[schemeIndex++ % scheme.size()], length - start);
        block.setSize (HostTestSignal::numChannels, size, false, false, true);
        for (int channel = 0; channel < HostTestSignal::numChannels; ++channel)
            for (int i = 0; i < size; ++i)
                block.setSample (channel, i, HostTestSignal::sampleAt (channel, start + i, sampleRate));

        processor.processBlock (block, midi);

        for (int channel = 0; channel < HostTestSignal::numChannels; ++channel)
            output.copyFrom (channel, start, block, channel, 0, size);
        start += size;
    }
    processor.releaseResources();

    juce::MemoryBlock rendered;
    for (int channel = 0; channel < HostTestSignal::numChannels; ++channel)
        rendered.append (output.getReadPointer (channel), sizeof (float) * (size_t) length);
    if (! audioOut.replaceWithData (rendered.getData(), rendered.getSize()))
    {
        std::cerr << "velmora-host-reference: cannot write " << audioOut.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "latency " << processor.getLatencySamples() << std::endl;
    return 0;
}

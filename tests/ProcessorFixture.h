#pragma once

#include "engine/RovozirezAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Shared helpers for tests that construct processors.
namespace ProcessorFixture
{
inline juce::File presetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Orvalen/Presets/Velmora");
}

inline juce::MemoryBlock stateOf (RovozirezAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline float rawValue (RovozirezAudioProcessor& processor, const juce::String& id)
{
    return processor.getParameterState().getRawParameterValue (id)->load();
}

// Sets a parameter the way a host does: through its normalised value, with notification.
inline void setRaw (RovozirezAudioProcessor& processor, const juce::String& id, float raw)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
}
} // namespace ProcessorFixture

#pragma once

// The built VST3 and LV2 plug-ins as JUCE's hosting classes load them, shared by the hosted test
// programs. Each program links HostTestMain.cpp, which sets up the two formats.

#include "HostTestSignal.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <ostream>
#include <string>

enum class Format
{
    vst3,
    lv2
};

inline const char* formatName (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}
inline void PrintTo (Format format, std::ostream* os)
{
    *os << formatName (format);
}

inline juce::VST3PluginFormat* vst3Format = nullptr; // set up by HostTestMain.cpp
inline juce::LV2PluginFormat* lv2Format = nullptr;

inline std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, double sampleRate, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::AudioPluginFormat* pluginFormat = nullptr;

    if (format == Format::vst3)
    {
        pluginFormat = vst3Format;
        vst3Format->findAllTypesForFile (found, juce::File (VELMORA_VST3_BUNDLE).getFullPathName());
    }
    else
    {
        pluginFormat = lv2Format;
        lv2Format->findAllTypesForFile (found, VELMORA_LV2_URI);
    }

    if (found.isEmpty())
    {
        ADD_FAILURE() << formatName (format) << ": plug-in not found";
        return nullptr;
    }

    juce::String error;
    auto instance = pluginFormat->createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    if (instance == nullptr)
        ADD_FAILURE() << formatName (format) << ": " << error;
    return instance;
}

// The hosted parameter for an ID. The VST3 shows the parameters in the table's order. LV2 has
// no order for patch:writable properties; JUCE's LV2 host sorts them by URI after its own
// "enabled" port, so there the parameter is found by the URI that ends in its ID.
inline juce::AudioProcessorParameter* hostedParameter (juce::AudioPluginInstance& plugin, Format format,
                                                       const std::string& id)
{
    if (format == Format::vst3)
    {
        for (size_t i = 0; i < ParameterTable::entries.size(); ++i)
            if (id == ParameterTable::entries[i].id)
                return plugin.getParameters()[(int) i];
        return nullptr;
    }

    for (auto* parameter : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID().endsWith (juce::String (VELMORA_LV2_URI ":") + id.c_str()))
                return parameter;
    return nullptr;
}

// The shared test programme as a buffer.
inline juce::AudioBuffer<float> programme (double sampleRate)
{
    const auto length = (int) HostTestSignal::programmeLength (sampleRate);
    juce::AudioBuffer<float> input (HostTestSignal::numChannels, length);
    for (int channel = 0; channel < HostTestSignal::numChannels; ++channel)
        for (int i = 0; i < length; ++i)
            input.setSample (channel, i, HostTestSignal::sampleAt (channel, i, sampleRate));
    return input;
}

// Sets raw parameter values as a host's automation does.
inline void applySettings (juce::AudioPluginInstance& plugin, Format format, const HostTestSignal::Settings& settings)
{
    for (const auto& [id, raw] : settings)
    {
        auto* parameter = hostedParameter (plugin, format, id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (HostTestSignal::normalisedFor (*HostTestSignal::entryFor (id), raw));
    }
}

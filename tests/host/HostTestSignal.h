#pragma once

#include "engine/ParameterTable.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// What the hosted plug-ins and the directly called processor are both given: one programme
// signal, named parameter settings and named block-size schemes. Kept free of JUCE so that
// the host test (its own JUCE build, with hosting) and the reference renderer (the plug-in's
// shared code) compile exactly the same definitions.
namespace HostTestSignal
{
constexpr int numChannels = 2;
constexpr double programmeSeconds = 0.25;

// Two tones per channel under a rising envelope, plus a little deterministic noise, so that
// the models, the filters and the level-dependent stages all have something to do.
inline float sampleAt (int channel, int64_t index, double sampleRate)
{
    constexpr double twoPi = 6.283185307179586;
    const double t = (double) index / sampleRate;
    const double envelope = 0.15 + 0.75 * std::fmod (t * 4.0, 1.0);
    const double low = std::sin (twoPi * (channel == 0 ? 110.0 : 164.0) * t);
    const double high = std::sin (twoPi * (channel == 0 ? 2750.0 : 4400.0) * t);

    uint32_t state = (uint32_t) (index * 2654435761u) ^ (uint32_t) (channel * 40503u + 12345u);
    state ^= state >> 13;
    state *= 0x5bd1e995u;
    state ^= state >> 15;
    const double noise = ((double) (state & 0xffffu) / 65535.0 - 0.5) * 0.02;

    return (float) (envelope * (0.6 * low + 0.25 * high) + noise);
}

inline int64_t programmeLength (double sampleRate)
{
    return (int64_t) std::llround (programmeSeconds * sampleRate);
}

using Settings = std::vector<std::pair<std::string, float>>; // parameter ID, raw value

// Oversampled path with the Bias models and the automatic gain; every knob away from its default.
inline Settings oversampledSettings()
{
    return { { "driveKnob", 0.6f },   { "outputKnob", -3.0f }, { "intrimKnob", 2.0f }, { "outtrimKnob", -1.5f },
             { "drymixKnob", 80.0f }, { "lpKnob", 12000.0f },  { "hpKnob", 60.0f },    { "ultraButton", 0.0f },
             { "powerButton", 0.0f }, { "AgainButton", 0.0f }, { "BiasButton", 1.0f } };
}

// Models at the host rate, plain output gain, low drive.
inline Settings ultraSettings()
{
    return { { "driveKnob", 0.35f },   { "outputKnob", 2.0f },  { "intrimKnob", -1.0f }, { "outtrimKnob", 0.5f },
             { "drymixKnob", 100.0f }, { "lpKnob", 18000.0f },  { "hpKnob", 25.0f },     { "ultraButton", 1.0f },
             { "powerButton", 0.0f },  { "AgainButton", 1.0f }, { "BiasButton", 0.0f } };
}

inline Settings powerOffSettings()
{
    auto settings = oversampledSettings();
    for (auto& [id, value] : settings)
        if (id == "powerButton")
            value = 1.0f;
    return settings;
}

inline Settings settingsNamed (const std::string& name)
{
    if (name == "ultra")
        return ultraSettings();
    if (name == "power")
        return powerOffSettings();
    return oversampledSettings();
}

inline const ParameterTable::Entry* entryFor (const std::string& id)
{
    for (const auto& entry : ParameterTable::entries)
        if (id == entry.id)
            return &entry;
    return nullptr;
}

// The normalised value a host automates for a raw value (linear ranges throughout).
inline float normalisedFor (const ParameterTable::Entry& entry, float raw)
{
    return (raw - entry.minimum) / (entry.maximum - entry.minimum);
}

// Block sizes in the order they are sent; the largest is the size given at preparation.
inline std::vector<int> blockScheme (const std::string& name)
{
    if (name == "varying")
        return { 512, 1, 37, 300, 64, 2, 511, 128, 7, 250, 3, 480 };
    return { std::stoi (name) };
}

inline int maximumBlock (const std::vector<int>& scheme)
{
    int largest = 0;
    for (auto size : scheme)
        largest = size > largest ? size : largest;
    return largest;
}
} // namespace HostTestSignal

#pragma once

#include <array>

// The eleven host parameters, in the order the host sees them. IDs are stable identifiers
// stored in host projects and presets: never rename or reorder them.
namespace ParameterTable
{
enum class Kind
{
    continuous,
    toggle
};

struct Entry
{
    const char* id;
    const char* name;
    Kind kind;
    float minimum;
    float maximum;
    float step;
    float defaultValue; // raw value; toggles use 0 (off) or 1 (on)
};

inline constexpr std::array<Entry, 11> entries { {
    { "driveKnob", "Drive", Kind::continuous, 0.1f, 1.0f, 0.0001f, 0.1f },         // linear factor
    { "outputKnob", "Output Knob", Kind::continuous, -12.0f, 12.0f, 0.1f, 0.0f },  // dB
    { "intrimKnob", "Input Adj", Kind::continuous, -12.0f, 12.0f, 0.1f, 0.0f },    // dB
    { "outtrimKnob", "Output Adj", Kind::continuous, -12.0f, 12.0f, 0.1f, 0.0f },  // dB
    { "drymixKnob", "Dry Mix", Kind::continuous, 0.0f, 100.0f, 0.001f, 100.0f },   // percent wet
    { "lpKnob", "Low Pass", Kind::continuous, 2000.0f, 20000.0f, 0.1f, 20000.0f }, // Hz
    { "hpKnob", "High Pass", Kind::continuous, 20.0f, 500.0f, 0.1f, 20.0f },       // Hz
    { "ultraButton", "Ultra Mode", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f },
    { "powerButton", "Power Switch", Kind::toggle, 0.0f, 1.0f, 1.0f, 0.0f },
    { "AgainButton", "AutoGain", Kind::toggle, 0.0f, 1.0f, 1.0f, 0.0f },
    { "BiasButton", "Bias Switch", Kind::toggle, 0.0f, 1.0f, 1.0f, 0.0f },
} };

inline constexpr float skew = 1.0f; // every range is linear
} // namespace ParameterTable

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The built-in demo programme: five bars of drums, bass and chords at 120 BPM, synthesised from
// a fixed seed, so every render of it is the same, sample for sample, on a machine with nothing
// else installed.
namespace DemoProgramme
{
inline constexpr double sampleRate = 48000.0; // Hz
inline constexpr int numChannels = 2;
inline constexpr int lengthInSamples = 480000; // 10 s at 48 kHz
inline constexpr float peakLevelDb = -3.0f;    // dBFS, the programme's loudest sample

juce::AudioBuffer<float> render();
} // namespace DemoProgramme

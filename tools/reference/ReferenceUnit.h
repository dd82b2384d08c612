#pragma once

#include "PolyphaseDecimator.h"
#include "PolyphaseInterpolator.h"
#include "ReferenceCore.h"

#include <vector>

namespace velmora::reference
{
// The reference unit at a target rate: the input is band-limited and raised to the internal
// rate (at least 352.8 kHz), the analogue unit runs there in double precision, and the result
// is band-limited by a linear-phase low-pass and brought back to the target rate.
//
// The rate changes run in two linear-phase stages: a sharp one between the target rate and
// twice it, which sets the band, and a short one between twice the target rate and the
// internal rate, which only has to clear the images of the first. That costs a third of the
// arithmetic of one sharp filter at the internal rate.
//
// process() streams with a delay of getLatencySamples() target samples; render() removes it,
// so that output sample k lines up with input sample k.
class ReferenceUnit final
{
public:
    static constexpr double minimumInternalRate = 352800.0; // Hz
    static constexpr double minimumRate = 8000.0;           // Hz
    static constexpr double maximumRate = 384000.0;         // Hz

    // Band-limiting low-pass, as fractions of the target rate: flat to 20 kHz at 44.1 kHz, and
    // fully stopped at the target Nyquist frequency so nothing folds back.
    static constexpr double passbandEdgeOfRate = 0.4535;
    static constexpr double stopbandEdgeOfRate = 0.5;
    // The second stage passes what the first lets through and stops its first image.
    static constexpr double imagePassbandEdgeOfRate = 0.5;
    static constexpr double imageStopbandEdgeOfRate = 1.5;
    static constexpr double stopbandAttenuationDb = 100.0;

    static constexpr double calibrationHz = 1000.0;

    // The unit's small-signal gain (-60 dBFS, calibrationHz, settled): the inverse of the
    // plug-in's model-level gains, so that the chain is unity at low drive.
    static double smallSignalGain (Recovery recovery) noexcept;
    static int oversamplingFactorFor (double sampleRate) noexcept;

    // Throws std::invalid_argument for a rate outside minimumRate..maximumRate.
    void prepare (double sampleRate, Recovery recovery);
    void reset();

    // Streaming, delayed by getLatencySamples(); any block length. grOut (optional) gets the
    // gain reduction in dB, delayed like the audio.
    void process (const double* input, double* output, int numSamples, double* grOut = nullptr) noexcept;

    // Whole buffer from a clean start, delay removed, same length as the input.
    void render (const double* input, double* output, size_t numSamples, double* grOut = nullptr);

    static std::vector<double> render (const std::vector<double>& input, double sampleRate, Recovery recovery,
                                       std::vector<double>* grOut = nullptr);

    int getLatencySamples() const noexcept { return latency; }
    int getOversamplingFactor() const noexcept { return factor; }
    double getSampleRate() const noexcept { return rate; }
    double getInternalRate() const noexcept { return rate * factor; }
    double getMakeupGain() const noexcept { return makeup; }

private:
    static constexpr int chunkSamples = 256; // target samples per internal pass

    double rate = 0.0;
    int factor = 1;
    int latency = 0;
    double makeup = 1.0;

    PolyphaseInterpolator bandInterpolator;  // target rate to twice the target rate
    PolyphaseInterpolator imageInterpolator; // twice the target rate to the internal rate
    ReferenceCore core;
    PolyphaseDecimator imageDecimator;
    PolyphaseDecimator bandDecimator;

    std::vector<double> doubled;    // chunkSamples * 2
    std::vector<double> internal;   // chunkSamples * factor
    std::vector<double> internalGr; // chunkSamples * factor
    std::vector<double> grDelay;    // aligns the gain reduction with the decimated audio
    int grDelayPosition = 0;
};
} // namespace velmora::reference

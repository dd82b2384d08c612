#pragma once

#include "ButterworthLowPass.h"
#include "FirstOrderHighPass.h"

namespace velmora::reference
{
// Position of the unit's recovery-time switch (the plug-in's BiasButton: off = single, on = double).
enum class Recovery
{
    single,
    doubled
};

// The analogue unit itself, one channel, run at the internal (oversampled) rate:
// input coupling, optical gain cell with its feedback side chain, biased tube stage with
// grid-current bias shift, output transformer and makeup gain. Every constant is in seconds,
// hertz or decibels, so the unit behaves the same at any rate it is run at.
class ReferenceCore final
{
public:
    void prepare (double internalRate, Recovery recovery, double makeupGain);
    void reset() noexcept;

    // In place; grOut (optional) receives the gain reduction in dB applied to each sample.
    void process (double* samples, double* grOut, int numSamples) noexcept;

    // Small-signal magnitude of the linear filters (without the makeup gain) at a frequency.
    double linearMagnitude (double hz) const noexcept;

    static double biasFor (Recovery recovery) noexcept;

    // Static gain-reduction target, dB, for a detector level in dB (soft knee, ratio applied).
    static double targetReductionDb (double detectorDb) noexcept;

    static constexpr double inputHighPassHz = 10.0;
    static constexpr double tubeDrive = 2.0; // k
    static constexpr double singleBias = 0.35;
    static constexpr double doubleBias = 0.60;
    static constexpr double gridThreshold = 1.0;     // k * v + b above which grid current flows
    static constexpr double gridShiftPerVolt = 0.25; // bias shift per unit over the threshold
    static constexpr double gridChargeSeconds = 0.002;
    static constexpr double gridDischargeSeconds = 0.080;
    static constexpr double detectorSeconds = 0.005;
    static constexpr double thresholdDb = -24.0;
    static constexpr double kneeWidthDb = 10.0;
    static constexpr double ratio = 3.0;
    static constexpr double attackSeconds = 0.010;
    static constexpr double slowShare = 0.35; // p
    static constexpr double singleFastRecoverySeconds = 0.060;
    static constexpr double singleSlowRecoverySeconds = 0.500;
    static constexpr double doubleFastRecoverySeconds = 0.120;
    static constexpr double doubleSlowRecoverySeconds = 1.000;
    static constexpr double transformerLowPassHz = 30000.0;
    static constexpr double transformerHighPassHz = 8.0;
    static constexpr double transformerPrewarpHz = 15000.0; // middle of the audio band

private:
    void setBias (double effectiveBias) noexcept;

    double rate = 0.0;
    double bias = singleBias;
    double makeup = 1.0;

    // One-pole coefficients per sample, 1 - exp (-1 / (tau * rate)).
    double detectorCoefficient = 0.0;
    double attackCoefficient = 0.0;
    double fastRecoveryCoefficient = 0.0;
    double slowRecoveryCoefficient = 0.0;
    double gridChargeCoefficient = 0.0;
    double gridDischargeCoefficient = 0.0;
    double kneeStartMeanSquare = 0.0; // detector mean square where the knee begins

    FirstOrderHighPass inputCoupling;
    ButterworthLowPass transformerLowPass;
    FirstOrderHighPass transformerHighPass;

    double meanSquare = 0.0;
    double previousTube = 0.0;
    double fastReduction = 0.0; // dB
    double slowReduction = 0.0; // dB
    double gridShift = 0.0;     // delta

    // Cached for the current effective bias.
    double cachedBias = 0.0;
    double tanhBias = 0.0;
    double slopeNorm = 1.0; // 1 / (k * (1 - tanh^2 (b_eff)))
};
} // namespace velmora::reference

#include "ReferenceCore.h"

#include <cmath>
#include <stdexcept>

namespace velmora::reference
{
namespace
{
constexpr double ln10 = 2.30258509299404568402;

double onePoleCoefficient (double seconds, double rate)
{
    return 1.0 - std::exp (-1.0 / (seconds * rate));
}

// tanh from one exponential: within a few units of 1e-16 of std::tanh everywhere (the tube
// stage only ever uses differences of values near its bias) and much cheaper, which counts at
// several hundred kilohertz.
inline double tanhFromExp (double x) noexcept
{
    return 1.0 - 2.0 / (std::exp (2.0 * x) + 1.0);
}
} // namespace

double ReferenceCore::biasFor (Recovery recovery) noexcept
{
    return recovery == Recovery::doubled ? doubleBias : singleBias;
}

double ReferenceCore::targetReductionDb (double detectorDb) noexcept
{
    const double over = detectorDb - thresholdDb;
    const double halfKnee = 0.5 * kneeWidthDb;
    double amount = over;

    if (over < -halfKnee)
        amount = 0.0;
    else if (over <= halfKnee)
        amount = (over + halfKnee) * (over + halfKnee) / (2.0 * kneeWidthDb);

    return (1.0 - 1.0 / ratio) * amount;
}

void ReferenceCore::prepare (double internalRate, Recovery recovery, double makeupGain)
{
    if (! (internalRate > 0.0))
        throw std::invalid_argument ("internal rate must be positive");

    rate = internalRate;
    bias = biasFor (recovery);
    makeup = makeupGain;

    const bool isDouble = recovery == Recovery::doubled;
    detectorCoefficient = onePoleCoefficient (detectorSeconds, rate);
    attackCoefficient = onePoleCoefficient (attackSeconds, rate);
    fastRecoveryCoefficient =
        onePoleCoefficient (isDouble ? doubleFastRecoverySeconds : singleFastRecoverySeconds, rate);
    slowRecoveryCoefficient =
        onePoleCoefficient (isDouble ? doubleSlowRecoverySeconds : singleSlowRecoverySeconds, rate);
    gridChargeCoefficient = onePoleCoefficient (gridChargeSeconds, rate);
    gridDischargeCoefficient = onePoleCoefficient (gridDischargeSeconds, rate);
    kneeStartMeanSquare = std::pow (10.0, (thresholdDb - 0.5 * kneeWidthDb) / 10.0);

    inputCoupling.prepare (inputHighPassHz, rate);
    transformerLowPass.prepare (transformerLowPassHz, transformerPrewarpHz, rate);
    transformerHighPass.prepare (transformerHighPassHz, rate);

    reset();
}

void ReferenceCore::reset() noexcept
{
    inputCoupling.reset();
    transformerLowPass.reset();
    transformerHighPass.reset();
    meanSquare = 0.0;
    previousTube = 0.0;
    fastReduction = 0.0;
    slowReduction = 0.0;
    gridShift = 0.0;
    setBias (bias);
}

void ReferenceCore::setBias (double effectiveBias) noexcept
{
    cachedBias = effectiveBias;
    tanhBias = tanhFromExp (effectiveBias);
    slopeNorm = 1.0 / (tubeDrive * (1.0 - tanhBias * tanhBias));
}

double ReferenceCore::linearMagnitude (double hz) const noexcept
{
    return inputCoupling.magnitude (hz, rate) * transformerLowPass.magnitude (hz, rate)
           * transformerHighPass.magnitude (hz, rate);
}

void ReferenceCore::process (double* samples, double* grOut, int numSamples) noexcept
{
    const double fastShare = 1.0 - slowShare;

    for (int i = 0; i < numSamples; ++i)
    {
        const double coupled = inputCoupling.process (samples[i]);

        // Side chain: the detector hears the tube stage's previous output sample.
        meanSquare += detectorCoefficient * (previousTube * previousTube - meanSquare);
        const double target =
            meanSquare > kneeStartMeanSquare ? targetReductionDb ((10.0 / ln10) * std::log (meanSquare)) : 0.0;

        // Opto ballistics: both parts attack together; each recovers at its own pace.
        if (target > fastReduction + slowReduction)
        {
            fastReduction += attackCoefficient * (fastShare * target - fastReduction);
            slowReduction += attackCoefficient * (slowShare * target - slowReduction);
        }
        else
        {
            fastReduction += fastRecoveryCoefficient * (fastShare * target - fastReduction);
            slowReduction += slowRecoveryCoefficient * (slowShare * target - slowReduction);
        }

        const double reduction = fastReduction + slowReduction;
        const double cellGain = reduction > 0.0 ? std::exp (-reduction * (ln10 / 20.0)) : 1.0;
        const double v = cellGain * coupled;

        // Tube stage with the bias it has now; the grid current then moves the bias for the next sample.
        const double effectiveBias = bias - gridShift;

        if (effectiveBias != cachedBias)
            setBias (effectiveBias);

        const double tube = (tanhFromExp (tubeDrive * v + effectiveBias) - tanhBias) * slopeNorm;

        const double drive = tubeDrive * v + bias;
        const double shiftTarget = drive > gridThreshold ? gridShiftPerVolt * (drive - gridThreshold) : 0.0;
        gridShift +=
            (shiftTarget > gridShift ? gridChargeCoefficient : gridDischargeCoefficient) * (shiftTarget - gridShift);

        // Once the shift has decayed far below any audible effect it is let go, so that the
        // tanh of the bias need not be recomputed for the rest of a quiet passage.
        if (gridShift < 1.0e-13)
            gridShift = 0.0;

        previousTube = tube;

        if (grOut != nullptr)
            grOut[i] = reduction;

        samples[i] = makeup * transformerHighPass.process (transformerLowPass.process (tube));
    }
}
} // namespace velmora::reference

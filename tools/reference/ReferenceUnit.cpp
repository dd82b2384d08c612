#include "ReferenceUnit.h"

#include "KaiserLowpass.h"
#include "ScopedFlushDenormals.h"
#include "engine/ModelLevel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velmora::reference
{
double ReferenceUnit::smallSignalGain (Recovery recovery) noexcept
{
    return 1.0 / (recovery == Recovery::doubled ? ModelLevel::doubleRecovery : ModelLevel::singleRecovery);
}

namespace
{
int roundUpToStep (int taps, int step)
{
    // Odd lengths of the form step * m + 1, so that (taps - 1) / 2 is a multiple of step / 2.
    return (taps - 1 + step - 1) / step * step + 1;
}
} // namespace

int ReferenceUnit::oversamplingFactorFor (double sampleRate) noexcept
{
    int f = 2;

    while (sampleRate * f < minimumInternalRate)
        f *= 2;

    return f;
}

void ReferenceUnit::prepare (double sampleRate, Recovery recovery)
{
    if (! (sampleRate >= minimumRate && sampleRate <= maximumRate))
        throw std::invalid_argument ("unsupported sample rate " + std::to_string (sampleRate)
                                     + " Hz (supported: " + std::to_string (int (minimumRate)) + " to "
                                     + std::to_string (int (maximumRate)) + " Hz)");

    rate = sampleRate;
    factor = oversamplingFactorFor (sampleRate);
    const double internalRate = rate * factor;

    // Each filter's length is rounded up so that the up-sampling half of the chain delays by a
    // whole number of target samples: the gain reduction, taken at the internal rate, then lines
    // up with the target grid, and the whole chain delays by twice that.
    KaiserLowpassDesign band;
    band.passbandEdge = passbandEdgeOfRate / 2.0;
    band.stopbandEdge = stopbandEdgeOfRate / 2.0;
    band.stopbandAttenuationDb = stopbandAttenuationDb;
    const int bandTaps = roundUpToStep (kaiserTapCount (band), 4);
    const auto bandFilter = designKaiserLowpass (band, bandTaps);
    bandInterpolator.prepare (bandFilter, 2);
    bandDecimator.prepare (bandFilter, 2);
    int upDelayInternal = (bandTaps - 1) / 2 * (factor / 2);
    double resamplerAmplitude = symmetricFirAmplitude (bandFilter, calibrationHz / (2.0 * rate));

    if (factor > 2)
    {
        KaiserLowpassDesign image;
        image.passbandEdge = imagePassbandEdgeOfRate / factor;
        image.stopbandEdge = imageStopbandEdgeOfRate / factor;
        image.stopbandAttenuationDb = stopbandAttenuationDb;
        const int imageTaps = roundUpToStep (kaiserTapCount (image), 2 * factor);
        const auto imageFilter = designKaiserLowpass (image, imageTaps);
        imageInterpolator.prepare (imageFilter, factor / 2);
        imageDecimator.prepare (imageFilter, factor / 2);
        upDelayInternal += (imageTaps - 1) / 2;
        resamplerAmplitude *= symmetricFirAmplitude (imageFilter, calibrationHz / internalRate);
    }

    latency = 2 * (upDelayInternal / factor);

    // Makeup from the linear path's small-signal response at the calibration frequency: the gain
    // cell is open and the tube stage has unity slope at -60 dBFS, so this sets the unit's gain there.
    core.prepare (internalRate, recovery, 1.0);
    const double linear = core.linearMagnitude (calibrationHz) * resamplerAmplitude * resamplerAmplitude;
    makeup = smallSignalGain (recovery) / linear;
    core.prepare (internalRate, recovery, makeup);

    doubled.assign (size_t (chunkSamples * 2), 0.0);
    internal.assign (size_t (chunkSamples * factor), 0.0);
    internalGr.assign (size_t (chunkSamples * factor), 0.0);
    grDelay.assign (size_t (std::max (1, latency / 2)), 0.0);
    reset();
}

void ReferenceUnit::reset()
{
    bandInterpolator.reset();
    imageInterpolator.reset();
    core.reset();
    imageDecimator.reset();
    bandDecimator.reset();
    std::fill (grDelay.begin(), grDelay.end(), 0.0);
    grDelayPosition = 0;
}

void ReferenceUnit::process (const double* input, double* output, int numSamples, double* grOut) noexcept
{
    const ScopedFlushDenormals noDenormals;

    while (numSamples > 0)
    {
        const int n = std::min (numSamples, chunkSamples);
        const int numInternal = n * factor;

        if (factor > 2)
        {
            bandInterpolator.process (input, doubled.data(), n);
            imageInterpolator.process (doubled.data(), internal.data(), 2 * n);
            core.process (internal.data(), grOut != nullptr ? internalGr.data() : nullptr, numInternal);
            imageDecimator.process (internal.data(), doubled.data(), 2 * n);
            bandDecimator.process (doubled.data(), output, n);
        }
        else
        {
            bandInterpolator.process (input, internal.data(), n);
            core.process (internal.data(), grOut != nullptr ? internalGr.data() : nullptr, numInternal);
            bandDecimator.process (internal.data(), output, n);
        }

        if (grOut != nullptr)
        {
            // The first internal sample of each target sample has passed the up-sampling only,
            // half the total delay; the rest comes from a short delay line.
            const int delay = latency / 2;

            for (int i = 0; i < n; ++i)
            {
                const double gr = internalGr[size_t (i * factor)];

                if (delay == 0)
                {
                    grOut[i] = gr;
                    continue;
                }

                grOut[i] = grDelay[size_t (grDelayPosition)];
                grDelay[size_t (grDelayPosition)] = gr;
                grDelayPosition = grDelayPosition + 1 == delay ? 0 : grDelayPosition + 1;
            }

            grOut += n;
        }

        input += n;
        output += n;
        numSamples -= n;
    }
}

void ReferenceUnit::render (const double* input, double* output, size_t numSamples, double* grOut)
{
    reset();

    std::vector<double> scratch (static_cast<size_t> (chunkSamples));
    std::vector<double> scratchGr (static_cast<size_t> (chunkSamples));
    const std::vector<double> silence (size_t (chunkSamples), 0.0);

    // Runs the input and then a tail of silence as long as the delay, keeping only the
    // samples that line up with the input.
    size_t consumed = 0;
    size_t produced = 0;
    size_t skipped = 0;
    const size_t toSkip = size_t (latency);

    while (produced < numSamples)
    {
        const size_t remainingInput = numSamples - consumed;
        const int n =
            int (std::min<size_t> (size_t (chunkSamples), remainingInput > 0 ? remainingInput : size_t (chunkSamples)));
        const double* source = remainingInput > 0 ? input + consumed : silence.data();

        process (source, scratch.data(), n, grOut != nullptr ? scratchGr.data() : nullptr);
        consumed += remainingInput > 0 ? size_t (n) : 0;

        int first = 0;

        if (skipped < toSkip)
        {
            first = int (std::min<size_t> (toSkip - skipped, size_t (n)));
            skipped += size_t (first);
        }

        const size_t count = std::min<size_t> (size_t (n - first), numSamples - produced);
        std::copy (scratch.begin() + first, scratch.begin() + first + long (count), output + produced);

        if (grOut != nullptr)
            std::copy (scratchGr.begin() + first, scratchGr.begin() + first + long (count), grOut + produced);

        produced += count;
    }
}

std::vector<double> ReferenceUnit::render (const std::vector<double>& input, double sampleRate, Recovery recovery,
                                           std::vector<double>* grOut)
{
    ReferenceUnit unit;
    unit.prepare (sampleRate, recovery);
    std::vector<double> output (input.size());

    if (grOut != nullptr)
        grOut->assign (input.size(), 0.0);

    unit.render (input.data(), output.data(), input.size(), grOut != nullptr ? grOut->data() : nullptr);
    return output;
}
} // namespace velmora::reference

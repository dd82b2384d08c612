#include "ReferenceUnit.h"
#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <numeric>

using namespace velmora::reference;
using namespace velmora::reference::test;

namespace
{
constexpr double targetRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
constexpr Recovery bothPositions[] = { Recovery::single, Recovery::doubled };

// The figures the unit is specified to measure, in dB.
double specifiedSmallSignalGainDb (Recovery recovery)
{
    return recovery == Recovery::doubled ? 14.04 : 11.37;
}

const char* name (Recovery recovery)
{
    return recovery == Recovery::doubled ? "double" : "single";
}

size_t samplesFor (double rate, double seconds)
{
    return size_t (std::llround (rate * seconds));
}

// The continuous-time linear path (input coupling, transformer low- and high-pass) that the
// digital unit must follow at small signal, for its phase.
std::complex<double> analogueLinearPath (double hz)
{
    const std::complex<double> s (0.0, 2.0 * pi * hz);
    const double wIn = 2.0 * pi * ReferenceCore::inputHighPassHz;
    const double wLp = 2.0 * pi * ReferenceCore::transformerLowPassHz;
    const double wHp = 2.0 * pi * ReferenceCore::transformerHighPassHz;
    return (s / (s + wIn)) * (wLp * wLp / (s * s + std::sqrt (2.0) * wLp * s + wLp * wLp)) * (s / (s + wHp));
}
} // namespace

TEST (ReferenceUnitTest, InternalRateIsAtLeast352k8AtEveryRate)
{
    EXPECT_EQ (ReferenceUnit::oversamplingFactorFor (44100.0), 8);
    EXPECT_EQ (ReferenceUnit::oversamplingFactorFor (48000.0), 8);
    EXPECT_EQ (ReferenceUnit::oversamplingFactorFor (88200.0), 4);
    EXPECT_EQ (ReferenceUnit::oversamplingFactorFor (96000.0), 4);
    EXPECT_EQ (ReferenceUnit::oversamplingFactorFor (176400.0), 2);
    EXPECT_EQ (ReferenceUnit::oversamplingFactorFor (192000.0), 2);

    for (double rate : { 22050.0, 50000.0, 64000.0, 100000.0, 150000.0 })
    {
        ReferenceUnit unit;
        unit.prepare (rate, Recovery::single);
        EXPECT_GE (unit.getInternalRate(), ReferenceUnit::minimumInternalRate) << rate;
        EXPECT_LT (unit.getInternalRate(), 2.0 * ReferenceUnit::minimumInternalRate + 1.0e-6) << rate;
    }

    // Above 176.4 kHz the rate is still doubled: the band-limiting needs room above the target band.
    EXPECT_EQ (ReferenceUnit::oversamplingFactorFor (384000.0), 2);
}

TEST (ReferenceUnitTest, RejectsRatesOutsideItsRange)
{
    ReferenceUnit unit;
    EXPECT_THROW (unit.prepare (0.0, Recovery::single), std::invalid_argument);
    EXPECT_THROW (unit.prepare (4000.0, Recovery::single), std::invalid_argument);
    EXPECT_THROW (unit.prepare (768000.0, Recovery::single), std::invalid_argument);
    EXPECT_THROW (unit.prepare (std::nan (""), Recovery::single), std::invalid_argument);
}

// -60 dBFS at 1 kHz, settled: the calibration the plug-in's model-level gains rely on.
TEST (ReferenceUnitTest, SmallSignalGainIsCalibratedAtEveryRate)
{
    for (Recovery recovery : bothPositions)
    {
        for (double rate : targetRates)
        {
            const auto x = sine (rate, 1000.0, dbToGain (-60.0), samplesFor (rate, 0.4));
            const auto y = ReferenceUnit::render (x, rate, recovery);
            const auto tone = measureTone (y, rate, 1000.0, samplesFor (rate, 0.2), samplesFor (rate, 0.2));
            const double gainDb = gainToDb (tone.amplitude / dbToGain (-60.0));

            EXPECT_NEAR (gainDb, specifiedSmallSignalGainDb (recovery), 0.05) << name (recovery) << " at " << rate;
            EXPECT_NEAR (gainDb, gainToDb (ReferenceUnit::smallSignalGain (recovery)), 0.001)
                << name (recovery) << " at " << rate;
        }
    }
}

// Several -60 dBFS tones at once (the sum stays far below the knee): level within 0.5 dB of
// the 1 kHz level, and phase as the continuous-time linear path has it, which holds only if
// the resampling delay is removed exactly.
TEST (ReferenceUnitTest, SmallSignalResponseIsFlatAndAlignedAtEveryRate)
{
    const double tones[] = { 50.0, 100.0, 1000.0, 5000.0, 10000.0, 16000.0 };
    const double toneGain = dbToGain (-60.0);

    for (double rate : targetRates)
    {
        std::vector<double> x (samplesFor (rate, 0.6), 0.0);

        for (double hz : tones)
        {
            const auto t = sine (rate, hz, toneGain, x.size());
            std::transform (x.begin(), x.end(), t.begin(), x.begin(), std::plus<double>());
        }

        const auto y = ReferenceUnit::render (x, rate, Recovery::single);
        const size_t start = samplesFor (rate, 0.4), length = samplesFor (rate, 0.2);
        const double reference = measureTone (y, rate, 1000.0, start, length).amplitude;
        const double analogueAt1k = std::arg (analogueLinearPath (1000.0));

        for (double hz : tones)
        {
            const auto tone = measureTone (y, rate, hz, start, length);
            EXPECT_NEAR (gainToDb (tone.amplitude / reference), 0.0, 0.5) << hz << " Hz at " << rate;

            const double phaseErrorDegrees =
                angleDifference (tone.phase, std::arg (analogueLinearPath (hz))) * 180.0 / pi;
            EXPECT_NEAR (phaseErrorDegrees, 0.0, 0.5) << hz << " Hz at " << rate;
        }

        EXPECT_NEAR (measureTone (y, rate, 1000.0, start, length).phase, analogueAt1k, 0.5 * pi / 180.0);
    }
}

// A click at sample k comes out centred on sample k.
TEST (ReferenceUnitTest, ClickLinesUpWithTheInput)
{
    for (double rate : targetRates)
    {
        std::vector<double> x (4096, 0.0);
        const size_t k = 1500;
        x[k] = 0.001;

        const auto y = ReferenceUnit::render (x, rate, Recovery::single);
        const auto peak = size_t (
            std::max_element (y.begin(), y.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); })
            - y.begin());

        // The transformer's 30 kHz low-pass delays the click by its group delay (7.5 us), which is
        // more than half a sample only at 176.4 kHz and up.
        const double groupDelaySamples = std::sqrt (2.0) / (2.0 * pi * ReferenceCore::transformerLowPassHz) * rate;
        EXPECT_NEAR (double (peak), double (k) + groupDelaySamples, 0.75) << rate;
    }
}

// The unit's gain reduction, reported beside the audio, is delayed like the audio: a burst
// starting at sample k gets no reduction before k, and the moment the reduction passes 0.5 dB,
// found between samples, is the same time after k at every rate.
TEST (ReferenceUnitTest, GainReductionTraceLinesUpWithTheAudio)
{
    constexpr double crossingDb = 0.5;
    constexpr double burstStartSeconds = 0.01;
    std::vector<double> crossingSeconds;

    for (double rate : targetRates)
    {
        const size_t k = samplesFor (rate, burstStartSeconds);
        std::vector<double> x (samplesFor (rate, 0.03), 0.0);
        const auto burst = sine (rate, 1000.0, dbToGain (-6.0), x.size() - k);
        std::copy (burst.begin(), burst.end(), x.begin() + long (k));

        std::vector<double> gr;
        ReferenceUnit::render (x, rate, Recovery::single, &gr);
        EXPECT_EQ (*std::max_element (gr.begin(), gr.begin() + long (k)), 0.0) << rate;

        const auto above = std::find_if (gr.begin(), gr.end(), [] (double g) { return g > crossingDb; });
        ASSERT_TRUE (above != gr.end() && above != gr.begin()) << rate;
        const double before = *(above - 1), after = *above;
        const double index = double (above - gr.begin() - 1) + (crossingDb - before) / (after - before);
        crossingSeconds.push_back ((index - double (k)) / rate);
    }

    // A one-sample slip at 44.1 kHz would move the crossing by 23 us.
    for (size_t i = 0; i < crossingSeconds.size(); ++i)
        EXPECT_NEAR (crossingSeconds[i], crossingSeconds.back(), 0.25 / targetRates[i]) << targetRates[i];
}

// Streaming in blocks of any size gives exactly what the whole-buffer render gives, delayed by
// the reported latency; and a second render on the same unit starts from a clean state.
TEST (ReferenceUnitTest, StreamingMatchesRenderExactly)
{
    const double rate = 48000.0;
    std::vector<double> x (samplesFor (rate, 0.25));

    for (size_t n = 0; n < x.size(); ++n)
        x[n] = 0.7 * std::sin (2.0 * pi * 440.0 * double (n) / rate) * std::sin (2.0 * pi * 3.0 * double (n) / rate);

    ReferenceUnit unit;
    unit.prepare (rate, Recovery::doubled);
    std::vector<double> rendered (x.size()), again (x.size());
    unit.render (x.data(), rendered.data(), x.size());
    unit.render (x.data(), again.data(), x.size());
    EXPECT_EQ (rendered, again);

    const size_t latency = size_t (unit.getLatencySamples());
    ASSERT_GT (latency, 0u);

    for (int blockSize : { 1, 37, 256, 1000 })
    {
        unit.reset();
        std::vector<double> padded (x);
        padded.resize (x.size() + latency, 0.0);
        std::vector<double> streamed (padded.size());

        for (size_t pos = 0; pos < padded.size(); pos += size_t (blockSize))
        {
            const int n = int (std::min (size_t (blockSize), padded.size() - pos));
            unit.process (padded.data() + pos, streamed.data() + pos, n);
        }

        const std::vector<double> aligned (streamed.begin() + long (latency), streamed.end());
        EXPECT_EQ (aligned, rendered) << "block size " << blockSize;
    }
}

// A 1 kHz sine held for 3 s: at -6 dBFS the gain cell settles between 4 and 10 dB of
// reduction, at -40 dBFS below 0.5 dB. The output level tells the same.
TEST (ReferenceUnitTest, StaticCompression)
{
    struct Case
    {
        double levelDb, minimumDb, maximumDb;
    };

    const double rate = 48000.0;

    for (Recovery recovery : bothPositions)
    {
        for (const Case c : { Case { -6.0, 4.0, 10.0 }, Case { -40.0, 0.0, 0.5 } })
        {
            const auto x = sine (rate, 1000.0, dbToGain (c.levelDb), samplesFor (rate, 3.0));
            std::vector<double> gr;
            const auto y = ReferenceUnit::render (x, rate, recovery, &gr);

            const size_t end = x.size(), window = samplesFor (rate, 0.1);
            const double cellReduction = std::accumulate (gr.end() - long (window), gr.end(), 0.0) / double (window);
            const double outputDb = gainToDb (measureTone (y, rate, 1000.0, end - window, window).amplitude);
            const double outputReduction = c.levelDb + gainToDb (ReferenceUnit::smallSignalGain (recovery)) - outputDb;

            EXPECT_GE (cellReduction, c.minimumDb) << name (recovery) << " at " << c.levelDb << " dBFS";
            EXPECT_LE (cellReduction, c.maximumDb) << name (recovery) << " at " << c.levelDb << " dBFS";
            EXPECT_GE (outputReduction, c.minimumDb - 0.05) << name (recovery) << " at " << c.levelDb << " dBFS";
            EXPECT_LE (outputReduction, c.maximumDb) << name (recovery) << " at " << c.levelDb << " dBFS";
        }
    }
}

namespace
{
// Seconds after a 1 s burst at -6 dBFS (1 kHz, a -40 dBFS tone continuing as the probe) until
// the probe's gain stays within 1 dB of rest, measured on the output in 5 ms windows; the gain
// cell's own trace gives the same moment.
struct RecoveryTimes
{
    double fromOutput = 0.0;
    double fromTrace = 0.0;
};

RecoveryTimes measureRecovery (Recovery recovery, double afterSeconds)
{
    const double rate = 48000.0;
    const size_t burstEnd = samplesFor (rate, 1.0);
    auto x = sine (rate, 1000.0, 1.0, samplesFor (rate, 1.0 + afterSeconds));

    for (size_t n = 0; n < x.size(); ++n)
        x[n] *= dbToGain (n < burstEnd ? -6.0 : -40.0);

    std::vector<double> gr;
    const auto y = ReferenceUnit::render (x, rate, recovery, &gr);
    const double restGain = ReferenceUnit::smallSignalGain (recovery) * dbToGain (-40.0);
    const size_t window = samplesFor (rate, 0.005), hop = samplesFor (rate, 0.001);

    RecoveryTimes times;

    for (size_t start = burstEnd; start + window <= y.size(); start += hop)
        if (gainToDb (measureTone (y, rate, 1000.0, start, window).amplitude / restGain) < -1.0)
            times.fromOutput = double (start + window / 2 - burstEnd) / rate;

    for (size_t n = burstEnd; n < gr.size(); ++n)
        if (gr[n] > 1.0)
            times.fromTrace = double (n - burstEnd) / rate;

    return times;
}
} // namespace

TEST (ReferenceUnitTest, RecoveryAfterABurst)
{
    const auto single = measureRecovery (Recovery::single, 1.0);
    const auto twice = measureRecovery (Recovery::doubled, 1.8);

    EXPECT_GE (single.fromOutput, 0.25);
    EXPECT_LE (single.fromOutput, 0.5);
    EXPECT_NEAR (single.fromTrace, single.fromOutput, 0.02);

    EXPECT_NEAR (twice.fromOutput / single.fromOutput, 2.0, 0.3);
    EXPECT_NEAR (twice.fromTrace, twice.fromOutput, 0.04);
}

// The biased tube stage: at -12 dBFS the second harmonic is above the third, and the larger
// bias at DOUBLE gives more of it.
TEST (ReferenceUnitTest, EvenHarmonicsLeadAndGrowWithTheBias)
{
    const double rate = 48000.0;
    double secondDb[2] = {};

    for (Recovery recovery : bothPositions)
    {
        const auto x = sine (rate, 1000.0, dbToGain (-12.0), samplesFor (rate, 1.0));
        const auto y = ReferenceUnit::render (x, rate, recovery);
        const size_t start = samplesFor (rate, 0.5), length = samplesFor (rate, 0.5);

        const double fundamental = measureTone (y, rate, 1000.0, start, length).amplitude;
        const double second = gainToDb (measureTone (y, rate, 2000.0, start, length).amplitude / fundamental);
        const double third = gainToDb (measureTone (y, rate, 3000.0, start, length).amplitude / fundamental);

        EXPECT_GT (second, third + 10.0) << name (recovery);
        secondDb[recovery == Recovery::doubled ? 1 : 0] = second;
    }

    EXPECT_GT (secondDb[1], secondDb[0] + 2.0);
}

// The same program rendered at 44.1 kHz and at 192 kHz, both band-limited to 18 kHz by one
// continuous-time filter and compared at the 44.1 kHz instants: the unit is defined in
// continuous time, so the two must agree to better than -50 dB.
TEST (ReferenceUnitTest, RendersAtDifferentRatesAgreeBelow18k)
{
    struct Partial
    {
        double hz, levelDb;
    };

    const Partial partials[] = { { 220.0, -10.0 }, { 3100.0, -22.0 }, { 9700.0, -28.0 }, { 15100.0, -34.0 } };
    constexpr double modulationHz = 1.5; // slow level changes keep the gain cell moving
    constexpr double seconds = 1.5;

    auto program = [&] (double rate)
    {
        std::vector<double> x (samplesFor (rate, seconds));

        for (size_t n = 0; n < x.size(); ++n)
        {
            const double t = double (n) / rate;
            double sum = 0.0;

            for (const auto& p : partials)
                sum += dbToGain (p.levelDb) * std::sin (2.0 * pi * p.hz * t);

            x[n] = sum * (1.0 + 0.5 * std::sin (2.0 * pi * modulationHz * t));
        }

        return x;
    };

    const std::int64_t low = 44100, high = 192000;

    for (Recovery recovery : bothPositions)
    {
        const auto yLow = ReferenceUnit::render (program (double (low)), double (low), recovery);
        const auto yHigh = ReferenceUnit::render (program (double (high)), double (high), recovery);

        const std::int64_t first = low / 2, count = low; // skip the first 0.5 s
        const auto a = bandLimitAt (yLow, low, low, 18000.0, 21000.0, first, count);
        const auto b = bandLimitAt (yHigh, high, low, 18000.0, 21000.0, first, count);

        double error = 0.0, signal = 0.0;

        for (size_t i = 0; i < a.size(); ++i)
        {
            error += (a[i] - b[i]) * (a[i] - b[i]);
            signal += b[i] * b[i];
        }

        const double errorDb = 10.0 * std::log10 (error / signal);
        EXPECT_LT (errorDb, -50.0) << name (recovery);
        RecordProperty (std::string ("errorDb_") + name (recovery), std::to_string (errorDb));
    }
}

// Harmonics of a loud high tone above the target Nyquist frequency are removed before the
// rate comes down, so nothing folds back into the band (here a 9 kHz tone at 44.1 kHz, whose
// 3rd, 4th and 5th harmonics, some -40, -50 and -80 dBc, would land at 17.1, 8.1 and 0.9 kHz).
TEST (ReferenceUnitTest, NothingFoldsBackIntoTheBand)
{
    const double rate = 44100.0;
    const auto x = sine (rate, 9000.0, dbToGain (-3.0), samplesFor (rate, 1.0));
    const auto y = ReferenceUnit::render (x, rate, Recovery::single);
    const size_t start = samplesFor (rate, 0.5), length = samplesFor (rate, 0.5);
    const double fundamental = measureToneWindowed (y, rate, 9000.0, start, length);

    EXPECT_GT (gainToDb (measureToneWindowed (y, rate, 18000.0, start, length) / fundamental), -60.0);

    for (double alias : { 17100.0, 8100.0, 900.0 })
    {
        const double levelDb = gainToDb (measureToneWindowed (y, rate, alias, start, length) / fundamental);
        EXPECT_LT (levelDb, -130.0) << alias << " Hz";
    }
}

#pragma once

#include <cmath>

namespace velmora::reference
{
// Second-order Butterworth low-pass by the bilinear transform, prewarped at a chosen frequency.
// Prewarping where the response matters most (rather than at the corner) keeps the digital
// filter closest to the continuous-time one there, whatever the rate.
class ButterworthLowPass final
{
public:
    void prepare (double cornerHz, double prewarpHz, double sampleRate) noexcept
    {
        const double wc = 2.0 * pi * cornerHz;
        const double c = 2.0 * pi * prewarpHz / std::tan (pi * prewarpHz / sampleRate);
        const double wc2 = wc * wc;
        const double a0 = c * c + sqrt2 * wc * c + wc2;
        b0 = wc2 / a0;
        b1 = 2.0 * b0;
        b2 = b0;
        a1 = 2.0 * (wc2 - c * c) / a0;
        a2 = (c * c - sqrt2 * wc * c + wc2) / a0;
        reset();
    }

    void reset() noexcept
    {
        s1 = 0.0;
        s2 = 0.0;
    }

    // Transposed direct form II: well behaved in double at high rates.
    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    double magnitude (double hz, double sampleRate) const noexcept
    {
        const double w = 2.0 * pi * hz / sampleRate;
        const double c1 = std::cos (w), sn1 = std::sin (w);
        const double c2 = std::cos (2.0 * w), sn2 = std::sin (2.0 * w);
        const double numRe = b0 + b1 * c1 + b2 * c2;
        const double numIm = -(b1 * sn1 + b2 * sn2);
        const double denRe = 1.0 + a1 * c1 + a2 * c2;
        const double denIm = -(a1 * sn1 + a2 * sn2);
        return std::sqrt ((numRe * numRe + numIm * numIm) / (denRe * denRe + denIm * denIm));
    }

private:
    static constexpr double pi = 3.14159265358979323846;
    static constexpr double sqrt2 = 1.41421356237309504880;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
};
} // namespace velmora::reference

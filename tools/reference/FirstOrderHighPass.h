#pragma once

#include <cmath>

namespace velmora::reference
{
// First-order high-pass, bilinear transform prewarped at its corner, so the corner is exact at any rate.
class FirstOrderHighPass final
{
public:
    void prepare (double cornerHz, double sampleRate) noexcept
    {
        const double k = std::tan (pi * cornerHz / sampleRate);
        b0 = 1.0 / (1.0 + k);
        a1 = (k - 1.0) / (k + 1.0);
        reset();
    }

    void reset() noexcept
    {
        x1 = 0.0;
        y1 = 0.0;
    }

    double process (double x) noexcept
    {
        const double y = b0 * (x - x1) - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }

    // Magnitude at a frequency in hertz, for calibrating the gain around it.
    double magnitude (double hz, double sampleRate) const noexcept
    {
        const double w = 2.0 * pi * hz / sampleRate;
        const double numRe = b0 * (1.0 - std::cos (w));
        const double numIm = b0 * std::sin (w);
        const double denRe = 1.0 + a1 * std::cos (w);
        const double denIm = -a1 * std::sin (w);
        return std::sqrt ((numRe * numRe + numIm * numIm) / (denRe * denRe + denIm * denIm));
    }

private:
    static constexpr double pi = 3.14159265358979323846;
    double b0 = 1.0, a1 = 0.0;
    double x1 = 0.0, y1 = 0.0;
};
} // namespace velmora::reference

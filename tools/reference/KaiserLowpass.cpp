/*
 * Designs a low-pass by cutting an ideal sinc response to length with a Kaiser window. The tap
 * count follows from the attenuation and the transition width, the window's shape from the
 * attenuation alone. A caller can estimate the length, make it odd, design the taps and then check
 * their response.
 */
#include "KaiserLowpass.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmora::reference
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order zero, by its power series.
double besselI0 (double x)
{
    const double quarterSquare = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;

    for (int k = 1; k < 500; ++k)
    {
        term *= quarterSquare / (double (k) * double (k));
        sum += term;

        // Past this point a term is too small to change the sum in double precision.
        if (term < sum * 1.0e-17)
            break;
    }

    return sum;
}

double kaiserBeta (double attenuationDb)
{
    // For example, 60 dB gives 0.1102 * 51.3, about 5.65.
    if (attenuationDb > 50.0)
        return 0.1102 * (attenuationDb - 8.7);

    if (attenuationDb >= 21.0)
        return 0.5842 * std::pow (attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);

    return 0.0;
}
} // namespace

int kaiserTapCount (const KaiserLowpassDesign& design)
{
    const double transition = 2.0 * pi * (design.stopbandEdge - design.passbandEdge);

    if (! (transition > 0.0))
        throw std::invalid_argument ("low-pass stop band must lie above its pass band");

    // Edges of 0.2 and 0.25 at 80 dB give 72.05 / 0.718, about 100.4, so 102 taps. An even result
    // like this must be made odd before designKaiserLowpass accepts it.
    return int (std::ceil ((design.stopbandAttenuationDb - 7.95) / (2.285 * transition))) + 1;
}

std::vector<double> designKaiserLowpass (const KaiserLowpassDesign& design, int numTaps)
{
    if (numTaps < 1 || numTaps % 2 == 0)
        throw std::invalid_argument ("low-pass needs an odd number of taps");

    const double cutoff = 0.5 * (design.passbandEdge + design.stopbandEdge);
    const double beta = kaiserBeta (design.stopbandAttenuationDb);
    const double centre = 0.5 * double (numTaps - 1);
    const double windowNorm = besselI0 (beta);

    std::vector<double> taps (static_cast<size_t> (numTaps));
    double sum = 0.0;

    for (int n = 0; n < numTaps; ++n)
    {
        const double x = double (n) - centre;
        // At the centre the quotient would be 0 / 0, so its limit is used.
        const double sinc = x == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * x) / (pi * x);
        // A single tap has centre 0 and would divide by zero.
        const double r = centre > 0.0 ? x / centre : 0.0;
        const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / windowNorm;
        taps[size_t (n)] = sinc * window;
        sum += taps[size_t (n)];
    }

    for (auto& t : taps)
        t /= sum;

    return taps;
}

double symmetricFirAmplitude (const std::vector<double>& taps, double frequency)
{
    const double centre = 0.5 * double (taps.size() - 1);
    double amplitude = 0.0;

    // Symmetry about the centre cancels the sine terms, leaving a real sum that can be negative
    // where the phase flips.
    for (size_t n = 0; n < taps.size(); ++n)
        amplitude += taps[n] * std::cos (2.0 * pi * frequency * (double (n) - centre));

    return amplitude;
}
} // namespace velmora::reference

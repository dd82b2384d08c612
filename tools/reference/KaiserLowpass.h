#pragma once

#include <vector>

namespace velmora::reference
{
// Linear-phase low-pass FIR by the Kaiser window method. Frequencies are in cycles per sample
// of the rate the filter runs at; the taps sum to one.
struct KaiserLowpassDesign
{
    double passbandEdge = 0.0; // cycles per sample
    double stopbandEdge = 0.0; // cycles per sample
    double stopbandAttenuationDb = 0.0;
};

// Number of taps the Kaiser formula asks for, before any rounding to a convenient length.
int kaiserTapCount (const KaiserLowpassDesign& design);

// Designs exactly numTaps taps (odd, so the delay is a whole number of samples).
std::vector<double> designKaiserLowpass (const KaiserLowpassDesign& design, int numTaps);

// Zero-phase amplitude of a symmetric FIR at a frequency in cycles per sample.
double symmetricFirAmplitude (const std::vector<double>& taps, double frequency);
} // namespace velmora::reference

#pragma once

// Every smoothed gain of the chain (all but the mix on the processed path) glides to a new target
// over this long, counted in samples at the host rate.
namespace GainStageRamp
{
inline constexpr double seconds = 0.5;
}

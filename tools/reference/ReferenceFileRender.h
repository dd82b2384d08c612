#pragma once

#include "ReferenceCore.h"

#include <string>

namespace velmora::reference
{
// Renders a WAV file through the reference unit, each channel on its own, into a 32-bit float
// WAV file of the same rate, channel count and length. The file's rate must equal sampleRate.
// The output is written beside its destination and moved into place only when complete.
// False with a reason in error on any failure.
bool renderReferenceFile (const std::string& inputPath, const std::string& outputPath, double sampleRate,
                          Recovery recovery, std::string& error);
} // namespace velmora::reference

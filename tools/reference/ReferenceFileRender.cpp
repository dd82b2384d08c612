/*
 * Renders a WAV file to another through one processing unit per channel. renderReferenceFile()
 * opens the input and rejects bad rates and paths before anything is written, then hands the open
 * reader to renderInto(), which streams blocks into a temporary file. That file is renamed on
 * success and removed on failure, and errors travel back as false plus a message.
 */
#include "ReferenceFileRender.h"

#include "ReferenceUnit.h"
#include "WavReader.h"
#include "WavWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace velmora::reference
{
namespace
{
constexpr size_t blockFrames = 16384;

bool renderInto (WavReader& reader, const std::string& path, double sampleRate, Recovery recovery, std::string& error)
{
    const int channels = reader.getNumChannels();
    std::vector<std::unique_ptr<ReferenceUnit>> units;

    // Each channel needs its own unit, since filter history and gain reduction carry over from
    // block to block.
    for (int c = 0; c < channels; ++c)
    {
        units.push_back (std::make_unique<ReferenceUnit>());
        units.back()->prepare (sampleRate, recovery);
    }

    // All units share one rate and recovery setting, so the first one's latency holds for each
    // channel.
    const size_t latency = size_t (units.front()->getLatencySamples());
    const std::uint64_t totalFrames = reader.getNumFrames();

    WavWriter writer;

    if (! writer.open (path, channels, reader.getSampleRate(), error))
        return false;

    std::vector<double> interleavedIn (blockFrames * size_t (channels));
    std::vector<float> interleavedOut (blockFrames * size_t (channels));
    std::vector<double> channelIn (blockFrames);
    std::vector<double> channelOut (blockFrames);

    // The units delay by their latency: the first samples out are dropped and the input is
    // followed by as much silence, so the output lines up with the input and keeps its length.
    std::uint64_t framesIn = 0;
    std::uint64_t framesOut = 0;
    std::uint64_t framesToDrop = latency;

    while (framesOut < totalFrames)
    {
        size_t n = 0;

        if (framesIn < totalFrames)
        {
            n = reader.read (interleavedIn.data(), blockFrames);

            // No frames before totalFrames is reached means the input ended early; going on would
            // loop without progress.
            if (n == 0 || reader.failed())
            {
                error = "read failed after " + std::to_string (framesIn) + " frames";
                return false;
            }

            framesIn += n;
        }
        else
        {
            n = blockFrames;
            // The buffer still holds the last input block, so it must be cleared to feed silence.
            std::fill (interleavedIn.begin(), interleavedIn.end(), 0.0);
        }

        // With 20000 frames, a latency of 100 and full reads, the passes keep 16284, 3616 and
        // finally 100 frames from the silent block.
        const size_t drop = size_t (std::min<std::uint64_t> (framesToDrop, n));
        const size_t keep = size_t (std::min<std::uint64_t> (n - drop, totalFrames - framesOut));

        for (int c = 0; c < channels; ++c)
        {
            for (size_t i = 0; i < n; ++i)
                channelIn[i] = interleavedIn[i * size_t (channels) + size_t (c)];

            units[size_t (c)]->process (channelIn.data(), channelOut.data(), int (n));

            for (size_t i = 0; i < keep; ++i)
                interleavedOut[i * size_t (channels) + size_t (c)] = float (channelOut[drop + i]);
        }

        framesToDrop -= drop;

        // keep is zero when the latency swallows the whole block.
        if (keep > 0 && ! writer.write (interleavedOut.data(), keep, error))
            return false;

        framesOut += keep;
    }

    return writer.close (error);
}
} // namespace

bool renderReferenceFile (const std::string& inputPath, const std::string& outputPath, double sampleRate,
                          Recovery recovery, std::string& error)
{
    WavReader reader;

    if (! reader.open (inputPath, error))
        return false;

    if (double (reader.getSampleRate()) != sampleRate)
    {
        error = inputPath + " is at " + std::to_string (reader.getSampleRate()) + " Hz but --rate asks for "
                + std::to_string (sampleRate) + " Hz; resample the input or give its rate";
        return false;
    }

    // ReferenceUnit::prepare() throws for these rates; testing here reports them through error
    // instead.
    if (sampleRate < ReferenceUnit::minimumRate || sampleRate > ReferenceUnit::maximumRate)
    {
        error = "unsupported sample rate " + std::to_string (reader.getSampleRate()) + " Hz";
        return false;
    }

    std::error_code ec;

    // equivalent() compares the files themselves, so a different spelling or a link to the input
    // is caught too. It needs existing files, hence the exists() test.
    if (std::filesystem::exists (outputPath, ec) && std::filesystem::equivalent (inputPath, outputPath, ec))
    {
        error = "the output would overwrite the input " + inputPath;
        return false;
    }

    const std::string partialPath = outputPath + ".partial";

    // The writer is local to renderInto(), so it is gone before the file is removed or renamed.
    if (! renderInto (reader, partialPath, sampleRate, recovery, error))
    {
        std::filesystem::remove (partialPath, ec);
        return false;
    }

    std::filesystem::rename (partialPath, outputPath, ec);

    if (ec)
    {
        // The message is built first because remove() overwrites ec.
        error = "cannot move the result to " + outputPath + ": " + ec.message();
        std::filesystem::remove (partialPath, ec);
        return false;
    }

    return true;
}
} // namespace velmora::reference

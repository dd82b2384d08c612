/*
 * Tests the WAV reader, the float WAV writer, the file renderer and the command line, using real
 * files on disk. Input comes from two sources: makeWav assembles headers and samples byte by byte,
 * so the reader is not judged only by the project's own writer, while writeFloatWav uses that
 * writer for round trips and render input. The fixture gives each test an empty folder and deletes
 * it afterwards. readAll returns a file's samples interleaved and leaves the reader open, so the
 * test can still ask for channels, rate and format.
 */
#include "ReferenceFileRender.h"
#include "ReferenceUnit.h"
#include "SignalAnalysis.h"
#include "WavReader.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace velmora::reference;
using namespace velmora::reference::test;
namespace fs = std::filesystem;

namespace
{
// Appends the lowest byte first, as WAV fields require: 44100 (0xAC44) in four bytes becomes 44 AC
// 00 00. Bits above the requested width are dropped.
void putLe (std::vector<unsigned char>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back (static_cast<unsigned char> ((value >> (8 * i)) & 0xFF));
}

// Copies exactly four characters and no terminator, so the tag must be at least four long; "fmt "
// needs its trailing space.
void putTag (std::vector<unsigned char>& out, const char* tag)
{
    out.insert (out.end(), tag, tag + 4);
}

// The cases below fill this by position, as in { 1, true, 2, 88200, 24, true }, so reordering the
// fields would silently change what they describe.
struct WavLayout
{
    std::uint16_t formatTag = 1;
    bool extensible = false;
    int channels = 1;
    std::uint32_t rate = 48000;
    int bits = 16;
    bool oddChunkBeforeData = false;
};

// A WAV file as other programs write them, built byte by byte.
std::vector<unsigned char> makeWav (const WavLayout& layout, const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> fmt;
    // In the extensible layout this field holds only the marker 0xFFFE, and the real format tag
    // moves into the extension further down.
    putLe (fmt, layout.extensible ? 0xFFFE : layout.formatTag, 2);
    putLe (fmt, std::uint64_t (layout.channels), 2);
    putLe (fmt, layout.rate, 4);
    // Bytes per second: 96000 Hz, 2 channels and 24 bits give 96000 * 6 = 576000. The division is
    // whole-number, so the 12-bit mono case gets 1 byte per frame and the 4-bit one gets 0.
    putLe (fmt, layout.rate * std::uint32_t (layout.channels * layout.bits / 8), 4);
    putLe (fmt, std::uint64_t (layout.channels * layout.bits / 8), 2);
    putLe (fmt, std::uint64_t (layout.bits), 2);

    if (layout.extensible)
    {
        // Size of the extension that follows: 2 + 4 + 2 + 14 = 22 bytes. It must change with the
        // fields below.
        putLe (fmt, 22, 2);
        putLe (fmt, std::uint64_t (layout.bits), 2);
        // Speaker mask: 3 is front left plus front right, 4 is front centre. Anything other than
        // stereo gets the centre mask.
        putLe (fmt, layout.channels == 2 ? 3 : 4, 4);
        putLe (fmt, layout.formatTag, 2);
        // The two-byte format tag just written and these 14 bytes together make up the 16-byte
        // sub-format identifier.
        const unsigned char guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        fmt.insert (fmt.end(), guidTail, guidTail + 14);
    }

    std::vector<unsigned char> body;
    putTag (body, "WAVE");
    putTag (body, "fmt ");
    putLe (body, fmt.size(), 4);
    body.insert (body.end(), fmt.begin(), fmt.end());

    if (layout.oddChunkBeforeData)
    {
        putTag (body, "LIST");
        // The size counts the three payload bytes but not the pad byte. A reader that skips 3
        // bytes instead of 4 lands on the padding and misses the data chunk.
        putLe (body, 3, 4);
        body.insert (body.end(), { 'a', 'b', 'c', 0 }); // three bytes and the pad byte
    }

    putTag (body, "data");
    // No pad byte is added after the samples, so data should have an even length, as it does in
    // the cases here.
    putLe (body, data.size(), 4);
    body.insert (body.end(), data.begin(), data.end());

    std::vector<unsigned char> file;
    putTag (file, "RIFF");
    // The RIFF size leaves out its own tag and size field, so it is the file length minus 8.
    putLe (file, body.size(), 4);
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

class WavFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep tests that run in parallel processes out of each
        // other's files.
        folder = fs::temp_directory_path()
                 / ("velmora-reference-" + std::to_string (::getpid()) + "-"
                    + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier process with the same id may have left behind.
        fs::remove_all (folder);
        fs::create_directories (folder);
    }

    void TearDown() override { fs::remove_all (folder); }

    std::string path (const std::string& leaf) const { return (folder / leaf).string(); }

    void writeBytes (const std::string& file, const std::vector<unsigned char>& bytes) const
    {
        std::ofstream out (file, std::ios::binary);
        out.write (reinterpret_cast<const char*> (bytes.data()), std::streamsize (bytes.size()));
    }

    void writeFloatWav (const std::string& file, const std::vector<float>& interleaved, int channels,
                        std::uint32_t rate)
    {
        WavWriter writer;
        std::string error;
        // ASSERT_TRUE returns from this helper only; the calling test carries on after a failure
        // here. It also needs a void function, which is why readAll uses EXPECT instead.
        ASSERT_TRUE (writer.open (file, channels, rate, error)) << error;
        // The writer counts frames, not samples: six interleaved values in two channels are three
        // frames.
        ASSERT_TRUE (writer.write (interleaved.data(), interleaved.size() / size_t (channels), error)) << error;
        ASSERT_TRUE (writer.close (error)) << error;
    }

    std::vector<double> readAll (const std::string& file, WavReader& reader)
    {
        std::string error;
        EXPECT_TRUE (reader.open (file, error)) << error;
        // read() counts frames as well, so the buffer needs frames times channels. The lower bound
        // of 1 still leaves a slot per frame if the channel count is zero.
        std::vector<double> samples (size_t (reader.getNumFrames()) * size_t (std::max (1, reader.getNumChannels())));
        EXPECT_EQ (reader.read (samples.data(), size_t (reader.getNumFrames())), size_t (reader.getNumFrames()));
        return samples;
    }

    fs::path folder;
};
} // namespace

TEST_F (WavFileTest, ReadsEveryEncodingItAccepts)
{
    struct Case
    {
        const char* label;
        WavLayout layout;
        std::vector<unsigned char> data;
        std::vector<double> expected;
    };

    std::vector<unsigned char> float32;
    for (float f : { 0.25f, -1.5f })
    {
        std::uint32_t bits;
        // Copies the bit pattern, not the value: 0.25f is 0x3E800000 and is stored as 00 00 80 3E.
        std::memcpy (&bits, &f, 4);
        putLe (float32, bits, 4);
    }

    // Integer samples are scaled by the negative full-scale value. In 16 bits, 0x4000 is 16384 /
    // 32768 = 0.5 and 0x8000 is -1.0, while the largest positive value stays just under 1. In 24
    // bits, 0xC00000 is -4194304 / 8388608 = -0.5, which also checks sign extension. Float data
    // passes through unscaled, so -1.5 survives.
    const Case cases[] = {
        { "16-bit",
          { 1, false, 1, 44100, 16, false },
          { 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F },
          { 0.0, 0.5, -1.0, 32767.0 / 32768.0 } },
        { "24-bit stereo", { 1, false, 2, 96000, 24, false }, { 0x00, 0x00, 0x40, 0x00, 0x00, 0xC0 }, { 0.5, -0.5 } },
        { "32-bit",
          { 1, false, 1, 48000, 32, true },
          { 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x20 },
          { -1.0, 0.25 } },
        { "float", { 3, false, 1, 192000, 32, false }, float32, { 0.25, -1.5 } },
        { "extensible 24-bit",
          { 1, true, 2, 88200, 24, true },
          { 0x00, 0x00, 0x20, 0xFF, 0xFF, 0xFF },
          { 0.25, -1.0 / 8388608.0 } },
        { "extensible float", { 3, true, 1, 176400, 32, false }, float32, { 0.25, -1.5 } },
    };

    for (const auto& c : cases)
    {
        // The name is reused for each case; writeBytes truncates the old file first.
        const auto file = path ("in.wav");
        writeBytes (file, makeWav (c.layout, c.data));

        WavReader reader;
        const auto samples = readAll (file, reader);
        EXPECT_EQ (reader.getNumChannels(), c.layout.channels) << c.label;
        EXPECT_EQ (reader.getSampleRate(), c.layout.rate) << c.label;
        // Exact comparison works because dividing by a power of two loses nothing in a double.
        EXPECT_EQ (samples, c.expected) << c.label;
    }
}

TEST_F (WavFileTest, RefusesWhatItCannotRead)
{
    struct Case
    {
        const char* label;
        std::vector<unsigned char> bytes;
        const char* reason;
    };

    auto noData = makeWav ({}, {});
    // An empty data chunk is just its 8-byte header at the very end, so cutting 8 bytes leaves a
    // file that stops after the format chunk. The RIFF size still counts the bytes cut off.
    noData.resize (noData.size() - 8); // drop the data chunk header

    const Case cases[] = {
        { "not RIFF", { 'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E' }, "not a RIFF/WAVE" },
        { "ADPCM", makeWav ({ 2, false, 1, 48000, 4, false }, { 0, 0 }), "unsupported WAV encoding" },
        { "12-bit", makeWav ({ 1, false, 1, 48000, 12, false }, { 0, 0 }), "unsupported sample size" },
        { "no data", noData, "no data chunk" },
    };

    for (const auto& c : cases)
    {
        const auto file = path ("bad.wav");
        writeBytes (file, c.bytes);
        WavReader reader;
        std::string error;
        EXPECT_FALSE (reader.open (file, error)) << c.label;
        // Looks for a fragment only, so the rest of the message may change freely.
        EXPECT_NE (error.find (c.reason), std::string::npos) << c.label << ": " << error;
    }

    WavReader reader;
    std::string error;
    // Nothing has created this name in the fresh folder, so opening it has to fail.
    EXPECT_FALSE (reader.open (path ("missing.wav"), error));
    EXPECT_NE (error.find ("cannot open"), std::string::npos) << error;
}

TEST_F (WavFileTest, WrittenFloatFilesReadBackExactly)
{
    // 3.5 and -2.0 would show clipping at full scale, and 1.0e-7 is smaller than one 24-bit step
    // (about 1.19e-7), so a detour through integers would show.
    const std::vector<float> interleaved = { 0.0f, 1.0f, -0.75f, 1.0e-7f, 3.5f, -2.0f };
    const auto file = path ("out.wav");
    writeFloatWav (file, interleaved, 2, 96000);

    WavReader reader;
    const auto samples = readAll (file, reader);
    EXPECT_TRUE (reader.isFloat());
    EXPECT_EQ (reader.getBitsPerSample(), 32);
    EXPECT_EQ (reader.getNumChannels(), 2);
    EXPECT_EQ (reader.getSampleRate(), 96000u);
    ASSERT_EQ (samples.size(), interleaved.size());

    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ (samples[i], double (interleaved[i]));

    // Pins the exact file size: six samples take 24 bytes, so the file must be 82 bytes long. An
    // extra chunk in the writer's output fails here.
    EXPECT_EQ (fs::file_size (file), 58u + 4u * interleaved.size());
}

// Each channel is rendered on its own, aligned, at the same length; silence stays silent.
TEST_F (WavFileTest, RendersEachChannelOnItsOwn)
{
    const double rate = 48000.0;
    const auto left = sine (rate, 440.0, dbToGain (-12.0), 12345);
    std::vector<float> interleaved;

    // The right channel is pure zero, so any leak from the left one shows up as a non-zero sample.
    for (double s : left)
    {
        interleaved.push_back (float (s));
        interleaved.push_back (0.0f);
    }

    writeFloatWav (path ("in.wav"), interleaved, 2, 48000);
    std::string error;
    ASSERT_TRUE (renderReferenceFile (path ("in.wav"), path ("out.wav"), rate, Recovery::single, error)) << error;
    // A successful render must not leave its working file next to the result.
    EXPECT_FALSE (fs::exists (path ("out.wav.partial")));

    WavReader reader;
    const auto out = readAll (path ("out.wav"), reader);
    ASSERT_EQ (reader.getNumFrames(), left.size());
    EXPECT_EQ (reader.getNumChannels(), 2);

    // The input file stores floats, so the expected render has to start from the rounded values.
    // Feeding it the original doubles would give slightly different samples.
    std::vector<double> leftAsRead (left.size());
    for (size_t i = 0; i < left.size(); ++i)
        leftAsRead[i] = double (float (left[i]));

    const auto expected = ReferenceUnit::render (leftAsRead, rate, Recovery::single);

    for (size_t i = 0; i < left.size(); ++i)
    {
        // The output is rounded to float once more when written. Even positions hold the left
        // channel, odd ones the right.
        ASSERT_EQ (out[2 * i], double (float (expected[i]))) << i;
        ASSERT_EQ (out[2 * i + 1], 0.0) << i;
    }
}

TEST_F (WavFileTest, RateMismatchFailsWithoutLeavingAFile)
{
    writeFloatWav (path ("in.wav"), std::vector<float> (100, 0.1f), 1, 44100);
    std::string error;
    EXPECT_FALSE (renderReferenceFile (path ("in.wav"), path ("out.wav"), 48000.0, Recovery::doubled, error));
    // The message has to name both the file's rate and the requested one.
    EXPECT_NE (error.find ("44100"), std::string::npos) << error;
    EXPECT_NE (error.find ("48000"), std::string::npos) << error;
    EXPECT_FALSE (fs::exists (path ("out.wav")));
    EXPECT_FALSE (fs::exists (path ("out.wav.partial")));

    // The rate matches this time, so the refusal can only come from input and output being the
    // same file.
    EXPECT_FALSE (renderReferenceFile (path ("in.wav"), path ("in.wav"), 44100.0, Recovery::single, error));
    EXPECT_NE (error.find ("overwrite"), std::string::npos) << error;
    // 100 mono samples of 4 bytes are 400; an unchanged size shows the input was not truncated
    // before the refusal.
    EXPECT_EQ (fs::file_size (path ("in.wav")), 58u + 400u);
}

// The command line: exit 0 on success, 1 on a failed render with the reason on stderr,
// 2 on bad arguments.
TEST_F (WavFileTest, CommandLineReportsFailures)
{
    writeFloatWav (path ("in.wav"), std::vector<float> (4800, 0.1f), 1, 48000);

    // Runs the program through the shell. The arguments go in unquoted so the shell splits them,
    // which is why the paths below carry their own quotes. Each run replaces stderr.txt, so it
    // must be inspected before the next one.
    auto run = [&] (const std::string& arguments)
    {
        const std::string command = std::string ("'") + VELMORA_REFERENCE_CLI + "' " + arguments + " 2>'"
                                    + path ("stderr.txt") + "' >/dev/null";
        const int status = std::system (command.c_str());
        // system() returns a wait status, not an exit code. A program killed by a signal yields -1
        // and so matches none of the expected codes.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    };

    auto stderrText = [&]
    {
        std::ifstream in (path ("stderr.txt"));
        return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    };

    const std::string in = "'" + path ("in.wav") + "'", out = "'" + path ("out.wav") + "'";

    // Every failure is one line on stderr.
    auto isOneLine = [&]
    {
        const auto text = stderrText();
        // The first newline must be the last character. The empty check is needed because for
        // empty text find() and size() - 1 both give npos and would compare equal.
        return ! text.empty() && text.find ('\n') == text.size() - 1;
    };

    // In order: no arguments, an unknown recovery, a rate that is not a number, a missing output,
    // an unknown option and one path too many.
    const std::vector<std::string> badArguments {
        "",
        "--rate 48000 --recovery triple " + in + " " + out,
        "--rate fast --recovery single " + in + " " + out,
        "--rate 48000 --recovery single " + in,
        "--speed 2 --rate 48000 --recovery single " + in + " " + out,
        "--rate 48000 --recovery single " + in + " " + out + " " + out,
    };
    for (const auto& arguments : badArguments)
    {
        EXPECT_EQ (run (arguments), 2) << arguments;
        EXPECT_TRUE (isOneLine()) << arguments << "\n" << stderrText();
    }

    // These arguments are well formed, so the failure comes from the render itself: the file is at
    // 48000 Hz.
    EXPECT_EQ (run ("--rate 44100 --recovery single " + in + " " + out), 1);
    EXPECT_NE (stderrText().find ("48000"), std::string::npos) << stderrText();
    EXPECT_TRUE (isOneLine()) << stderrText();
    EXPECT_FALSE (fs::exists (path ("out.wav")));

    // The check above showed that no output existed, so the file read next comes from this run.
    EXPECT_EQ (run ("--rate 48000 --recovery double " + in + " " + out), 0) << stderrText();
    WavReader reader;
    std::string error;
    ASSERT_TRUE (reader.open (path ("out.wav"), error)) << error;
    EXPECT_EQ (reader.getNumFrames(), 4800u);
}

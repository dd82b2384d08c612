/*
 * Runs the built renderer as a child process and checks its exit code, the text on one output
 * stream and the WAV file it writes. Tests that need files make them in a ScratchFolder, pass full
 * paths to runRenderer, then load the result with readAudioFile or inspect it with the sox tools.
 * ASSERT guards the steps that later checks depend on, while EXPECT lets the remaining checks
 * report too.
 */
#include "RenderTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace RenderTestHelpers;

namespace
{
constexpr int programTimeoutMs = 60000;

struct ProgramRun
{
    // Stays -1 when the process cannot start or does not finish in time, so a test that expects 0,
    // 1 or 2 fails in both cases.
    int exitCode = -1;
    juce::String output; // the stream asked for
};

// Runs the built renderer; only one of stdout and stderr is captured, so each test sees where
// a text went.
ProgramRun runRenderer (const juce::StringArray& arguments, bool captureStdErr)
{
    // Arguments travel as separate array entries, so a path with spaces needs no quoting.
    juce::StringArray command { VELMORA_RENDER_BINARY };
    command.addArray (arguments);

    juce::ChildProcess process;
    ProgramRun run;
    if (! process.start (command, captureStdErr ? juce::ChildProcess::wantStdErr : juce::ChildProcess::wantStdOut))
        return run;

    // The output is drained before the wait: a child that fills its pipe blocks until someone
    // reads it, and would then never exit.
    run.output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (programTimeoutMs))
    {
        process.kill();
        return run;
    }
    // The code is read only after the process has finished, since a running process has none to
    // give.
    run.exitCode = (int) process.getExitCode();
    return run;
}
} // namespace

TEST (RenderProgram, RendersAFileAndPrintsTheSummary)
{
    ScratchFolder scratch;
    const auto input = scratch.file ("short.wav");
    // The input is 24-bit, so the float check at the end shows the renderer's own output format
    // and not one carried over from the input.
    ASSERT_TRUE (writeAudioFile (input, testSignal (2, 12000, 44100.0), 44100.0, 24));
    const auto output = scratch.file ("short-out.wav");

    const auto run =
        runRenderer ({ input.getFullPathName(), output.getFullPathName(), "--set", "driveKnob=0.5" }, false);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    for (const auto* part :
         { "input", "output", "peak", "RMS", "dBFS", "latency", "samples reported", "real time", "driveKnob=0.5000" })
        EXPECT_TRUE (run.output.contains (part)) << part << "\n" << run.output;

    const auto rendered = readAudioFile (output);
    ASSERT_TRUE (rendered.loaded);
    EXPECT_EQ (rendered.sampleRate, 44100.0);
    EXPECT_EQ (rendered.buffer.getNumChannels(), 2);
    // The length must match the input exactly: a render that kept a latency delay as extra
    // samples, or cut the tail, would fail here.
    EXPECT_EQ (rendered.buffer.getNumSamples(), 12000);
    EXPECT_TRUE (rendered.usesFloat);
}

TEST (RenderProgram, DemoIsTenSecondsOfStereoAt48kHz)
{
    ScratchFolder scratch;
    const auto output = scratch.file ("demo.wav");
    const auto run = runRenderer ({ "--demo", output.getFullPathName() }, false);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("the demo programme")) << run.output;

    const auto rendered = readAudioFile (output);
    ASSERT_TRUE (rendered.loaded);
    EXPECT_EQ (rendered.sampleRate, 48000.0);
    EXPECT_EQ (rendered.buffer.getNumChannels(), 2);
    // Ten seconds at 48000 Hz make 480000 samples per channel.
    EXPECT_EQ (rendered.buffer.getNumSamples(), 480000);
    // A file of the right shape could still be silent, so the level of the first channel must be
    // above zero.
    EXPECT_GT (rendered.buffer.getRMSLevel (0, 0, 480000), 0.0f);
}

TEST (RenderProgram, HelpPrintsUsage)
{
    // Only stdout is captured, so usage text sent to stderr would leave the output empty and fail
    // the check below.
    const auto run = runRenderer ({ "--help" }, false);
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_TRUE (run.output.startsWith ("Usage:")) << run.output;
}

// Each case must end with its exit code, a single prefixed line on stderr and an unchanged folder.
// Code 2 goes with faulty arguments, such as an unknown parameter or a value out of range; code 1
// goes with files or folders that are missing or cannot be used.
TEST (RenderProgram, BadInputFailsOnStdErrAndLeavesNothingBehind)
{
    ScratchFolder scratch;
    const auto input = scratch.file ("in.wav");
    ASSERT_TRUE (writeAudioFile (input, testSignal (1, 2000, 48000.0), 48000.0));
    const auto preset = scratch.file ("broken.zaz");
    preset.replaceWithText ("no tree in here");
    const auto in = input.getFullPathName();
    const auto out = scratch.file ("out.wav").getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* messagePart;
    };
    // In each row only one thing is wrong, so the message can be tied to it. For example,
    // hpKnob=600 comes with a valid input and output path, and the message must quote the range 20
    // to 500.
    const Case cases[] = {
        { { scratch.file ("missing.wav").getFullPathName(), out }, 1, "no such file" },
        { { "--set", "fooKnob=1", in, out }, 2, "unknown parameter ID 'fooKnob'" },
        { { "--set", "hpKnob=600", in, out }, 2, "20 to 500" },
        { { "--preset", preset.getFullPathName(), in, out }, 1, "not a Velmora preset" },
        { { in, scratch.file ("gone/out.wav").getFullPathName() }, 1, "does not exist" },
        { { "--block", "0", in, out }, 2, "--block" },
        { { in }, 2, "an input file and an output file" },
    };

    // Taken after the input and the preset are written, so the list holds just those two. The
    // cases share one output path, and comparing after each run shows which case left a file
    // there.
    const auto before = scratch.entries();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runRenderer (c.arguments, true);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.output.startsWith ("velmora-render: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.messagePart)) << run.output;
        // trimEnd drops the final line break, so a line break still present means a second line of
        // text.
        EXPECT_FALSE (run.output.trimEnd().containsChar ('\n')) << run.output; // one line
        EXPECT_EQ (scratch.entries(), before);
    }
}

TEST (RenderProgram, FloatWavIsReadBySoxWithoutWarnings)
{
    const juce::File sox ("/usr/bin/sox"), soxi ("/usr/bin/soxi");
    if (! sox.existsAsFile() || ! soxi.existsAsFile())
        GTEST_SKIP() << "sox is not installed";

    struct Case
    {
        int numChannels;
        int numSamples;
    };
    // Mono and stereo together tell frames from single values: the stereo file holds 12000 frames
    // but 24000 values, and the checks below expect 12000.
    for (const auto& c : { Case { 1, 12001 }, Case { 2, 12000 } })
    {
        SCOPED_TRACE (c.numChannels);
        ScratchFolder scratch;
        const auto input = scratch.file ("in.wav");
        ASSERT_TRUE (writeAudioFile (input, testSignal (c.numChannels, c.numSamples, 44100.0), 44100.0, 24));
        const auto output = scratch.file ("out.wav");
        ASSERT_EQ (runRenderer ({ input.getFullPathName(), output.getFullPathName() }, false).exitCode, 0);

        // Both streams are merged because sox writes its warnings, and the stats report, to
        // stderr. If the tool cannot start, the returned text lacks the words the positive checks
        // look for, so the test fails instead of passing for want of a warning.
        const auto read = [] (const juce::StringArray& command)
        {
            juce::ChildProcess process;
            if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                return juce::String ("cannot start ") + command[0];
            const auto text = process.readAllProcessOutput();
            process.waitForProcessToFinish (programTimeoutMs);
            return text;
        };

        const auto info = read ({ soxi.getFullPathName(), output.getFullPathName() });
        EXPECT_FALSE (info.containsIgnoreCase ("warn")) << info;
        EXPECT_TRUE (info.contains ("32-bit Floating Point PCM")) << info;
        EXPECT_TRUE (info.contains ("= " + juce::String (c.numSamples) + " samples")) << info;

        // soxi looks at the header only; decoding to the null output -n makes sox read the audio
        // data as well.
        const auto decoded = read ({ sox.getFullPathName(), output.getFullPathName(), "-n", "stats" });
        EXPECT_FALSE (decoded.containsIgnoreCase ("warn")) << decoded;
        EXPECT_TRUE (decoded.contains ("RMS lev dB")) << decoded;

        // The fact chunk gives the length in frames, as float data asks for.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (output.loadFileAsData (bytes));
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto fact = std::search (data, data + 200, "fact", "fact" + 4);
        ASSERT_NE (fact, data + 200);
        // The count follows the four-byte chunk name and the four-byte chunk size, hence the
        // offset of 8.
        EXPECT_EQ ((int) juce::ByteOrder::littleEndianInt (fact + 8), c.numSamples);

        const auto rendered = readAudioFile (output);
        ASSERT_TRUE (rendered.loaded);
        EXPECT_TRUE (rendered.usesFloat);
        EXPECT_EQ (rendered.buffer.getNumSamples(), c.numSamples);
    }
}

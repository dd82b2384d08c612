/*
 * Runs whole renders on files in a scratch folder and compares what lands on disk with something
 * known: the input, another render, the demo programme or a model run directly. The fixture
 * supplies the folder, a writer for test input and the short path from options through RenderJob
 * to a summary; the tests then change the options they are about. Bypassed and fully dry renders
 * serve as references because their correct output is the input itself. Several tests also list
 * the folder before or after a render, since a temporary file left behind would show up there.
 */
#include "RenderJob.h"
#include "DemoProgramme.h"
#include "RenderTestHelpers.h"

#include "engine/RovozirezAudioProcessor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

using namespace RenderTestHelpers;

namespace
{
constexpr double testRate = 48000.0;       // Hz
constexpr int testBlock = 512;             // samples
// This makes 12288 samples. Tests that need a short last block pick another length or block size.
constexpr int testLength = 24 * testBlock; // a whole number of blocks: 0.256 s

// The test framework builds a new fixture for each test, so a ScratchFolder object is not shared
// between tests.
class RenderJobTest : public ::testing::Test
{
protected:
    ScratchFolder scratch;

    // Writes the signal and hands back its path. A failed write is recorded with EXPECT because
    // ASSERT only works in functions that return void. Calling it again with the same name writes
    // to the same path.
    juce::File writeInput (int numChannels, int numSamples = testLength, const juce::String& name = "in.wav")
    {
        const auto file = scratch.file (name);
        EXPECT_TRUE (writeAudioFile (file, testSignal (numChannels, numSamples, testRate), testRate));
        return file;
    }

    // The other fields keep their defaults: 512-sample blocks, 32-bit WAV, compensated latency and
    // pre-roll on. The format does not follow from the output's name here, so a test that wants
    // AIFF or FLAC sets format and bits itself.
    static RenderOptions fileOptions (const juce::File& input, const juce::File& output)
    {
        RenderOptions options;
        options.mode = RenderOptions::Mode::file;
        options.input = input;
        options.output = output;
        return options;
    }

    // Runs without callbacks; tests about progress or interruption build their own RenderJob.
    static juce::Result render (const RenderOptions& options, RenderSummary& summary)
    {
        RenderJob job (options);
        return job.run (summary);
    }
};
} // namespace

TEST_F (RenderJobTest, CompensatedRenderKeepsLengthRateAndChannels)
{
    // The second pass reuses both file names, so it also covers rendering over an existing
    // destination.
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        // 10007 is 19 blocks of 512 plus 279 samples, so both the short last block and the trimmed
        // latency have to be accounted for to keep the length.
        const auto input = writeInput (channels, 10007); // not a whole number of blocks
        const auto output = scratch.file ("out.wav");

        RenderSummary summary;
        const auto result = render (fileOptions (input, output), summary);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        const auto rendered = readAudioFile (output);
        ASSERT_TRUE (rendered.loaded);
        EXPECT_EQ (rendered.buffer.getNumChannels(), channels);
        EXPECT_EQ (rendered.buffer.getNumSamples(), 10007);
        EXPECT_EQ (rendered.sampleRate, testRate);
        // A depth of 32 bits alone could also mean integers, so the float flag is checked as well.
        EXPECT_TRUE (rendered.usesFloat);
        EXPECT_EQ (rendered.bitsPerSample, 32);

        EXPECT_EQ (summary.lengthInSamples, 10007);
        EXPECT_EQ (summary.numChannels, channels);
        EXPECT_GT (summary.inputLevel.peak(), 0.1f);
        EXPECT_GT (summary.outputLevel.rms(), 0.0);
        EXPECT_GT (summary.renderSeconds, 0.0);

        const auto text = summary.toText();
        for (const auto* part : { "peak", "RMS", "dBFS", "latency", "samples reported", "real time" })
            EXPECT_TRUE (text.contains (part)) << part << "\n" << text;

        // Exactly the input and the output: a leftover temporary file would be a third entry.
        EXPECT_EQ (scratch.entries(), juce::StringArray ({ "in.wav", "out.wav" }));
    }
}

TEST_F (RenderJobTest, PowerSwitchOnPassesTheInputThroughSampleForSample)
{
    const auto input = writeInput (2);
    auto options = fileOptions (input, scratch.file ("bypassed.wav"));
    // The switch works against its name: 1, shown as "on", bypasses the processing.
    options.settings.push_back ({ "powerButton", 1.0f });
    // 12288 samples make 122 blocks of 100 and one of 88.
    options.blockSize = 100; // blocks that do not divide the length
    // Bypass holds the input back by the reported latency, which the compensated output trims.

    RenderSummary summary;
    const auto result = render (options, summary);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    // Exact equality is a fair demand: the output is 32-bit float like the buffers, so writing it
    // rounds nothing.
    EXPECT_TRUE (buffersEqual (readAudioFile (input).buffer, readAudioFile (options.output).buffer));
    EXPECT_TRUE (summary.changedParameters.contains ("powerButton=on"));
    EXPECT_FLOAT_EQ (summary.inputLevel.peak(), summary.outputLevel.peak());
}

TEST_F (RenderJobTest, CompensatedOutputIsRawOutputWithTheLatencyTrimmed)
{
    const auto input = writeInput (2);

    // Both renders keep the pre-roll on and so start from the same state; the handling of the
    // latency is the one option that differs.
    auto raw = fileOptions (input, scratch.file ("raw.wav"));
    raw.latency = RenderOptions::Latency::raw;
    auto compensated = fileOptions (input, scratch.file ("compensated.wav"));

    RenderSummary rawSummary, compensatedSummary;
    ASSERT_TRUE (render (raw, rawSummary).wasOk());
    ASSERT_TRUE (render (compensated, compensatedSummary).wasOk());

    const int latency = compensatedSummary.latencySamples;
    EXPECT_EQ (rawSummary.latencySamples, latency);
    // Otherwise the stretch compared at the end, testLength - latency samples, would be empty or
    // negative.
    ASSERT_LT (latency, testLength);

    const auto rawAudio = readAudioFile (raw.output).buffer;
    const auto compensatedAudio = readAudioFile (compensated.output).buffer;
    ASSERT_EQ (rawAudio.getNumSamples(), testLength);
    ASSERT_EQ (compensatedAudio.getNumSamples(), testLength);
    // With a latency of 100, raw sample 100 would have to equal compensated sample 0, and so on
    // for 12188 samples. The last 100 compensated samples come from the flushed tail and have no
    // counterpart in the raw file.
    EXPECT_TRUE (buffersEqual (rawAudio, compensatedAudio, latency, 0, testLength - latency));
}

TEST_F (RenderJobTest, CompensatedDryPathLinesUpWithTheInput)
{
    // Fully dry, the processor's output is its delayed input once the dry gain has glided in,
    // which the pre-roll has done before the file starts; compensation must undo exactly the
    // reported delay, from the first sample on.
    constexpr int length = 40000;
    const auto input = writeInput (2, length);
    auto options = fileOptions (input, scratch.file ("dry.wav"));
    // 0 is the fully dry end of this parameter's range of 0 to 100.
    options.settings.push_back ({ "drymixKnob", 0.0f });

    RenderSummary summary;
    ASSERT_TRUE (render (options, summary).wasOk());
    // With no latency the output would line up even if nothing were compensated, and the test
    // would prove nothing.
    ASSERT_GT (summary.latencySamples, 0);

    const auto in = readAudioFile (input).buffer;
    const auto out = readAudioFile (options.output).buffer;
    ASSERT_EQ (out.getNumSamples(), length);
    // Stops at the first sample that is off, which with its index and the latency says more than
    // up to 80000 failures would. The tolerance leaves room for rounding in the dry gain.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length; ++i)
            ASSERT_NEAR (out.getSample (channel, i), in.getSample (channel, i), 1.0e-6f)
                << "channel " << channel << " sample " << i << ", latency " << summary.latencySamples;
}

TEST_F (RenderJobTest, PrerollStartsTheFileOnASettledInstance)
{
    // The host's view: an instance that has run on silence for two seconds before the
    // programme reaches it. Rendered from the raw start with that silence in front, it is what
    // the pre-rolled render of the programme alone must give from its first sample, with the
    // same alignment, for each block size.
    const auto programme = testSignal (2, testLength, testRate);
    for (const int block : { testBlock, 100 })
    {
        SCOPED_TRACE (block);
        // Integer division rounds down to whole blocks: for 512, 96000 / 512 gives 187, so the
        // lead is 95744 samples; for 100 it stays 96000. The programme then starts on a block
        // boundary, as it does after a pre-roll.
        const int lead = (int) (2.0 * testRate) / block * block; // whole blocks
        juce::AudioBuffer<float> led (2, lead + testLength);
        // A new AudioBuffer does not clear its memory, so without this the lead would not be
        // silence.
        led.clear();
        for (int channel = 0; channel < 2; ++channel)
            led.copyFrom (channel, lead, programme, channel, 0, testLength);
        const auto ledInput = scratch.file ("led.wav");
        ASSERT_TRUE (writeAudioFile (ledInput, led, testRate));

        // Three renders of the same programme: settled by the pre-roll, settled by silence inside
        // the file, and not settled at all. writeInput asks testSignal for the same signal as
        // programme above.
        auto prerolled = fileOptions (writeInput (2), scratch.file ("prerolled.wav"));
        prerolled.blockSize = block;
        auto host = fileOptions (ledInput, scratch.file ("host.wav"));
        host.blockSize = block;
        host.preroll = false;
        // "Raw" here means without pre-roll. The latency is still compensated, as in the other
        // two, so sample n of this file and of the pre-rolled one is the same moment as sample
        // lead + n of the host's.
        auto raw = fileOptions (prerolled.input, scratch.file ("raw.wav"));
        raw.blockSize = block;
        raw.preroll = false;

        RenderSummary prerolledSummary, hostSummary, rawSummary;
        ASSERT_TRUE (render (prerolled, prerolledSummary).wasOk());
        ASSERT_TRUE (render (host, hostSummary).wasOk());
        ASSERT_TRUE (render (raw, rawSummary).wasOk());

        EXPECT_GT (prerolledSummary.prerollSamples, 0);
        // A pre-roll of whole blocks keeps the programme's block boundaries where the led file has
        // them.
        EXPECT_EQ (prerolledSummary.prerollSamples % block, 0);
        EXPECT_LE (prerolledSummary.prerollSamples, lead); // the comparison means something
        EXPECT_TRUE (prerolledSummary.processing.contains ("settled")) << prerolledSummary.processing;
        EXPECT_EQ (rawSummary.prerollSamples, 0);

        const auto settled = readAudioFile (prerolled.output).buffer;
        const auto played = readAudioFile (host.output).buffer;
        const auto fresh = readAudioFile (raw.output).buffer;
        ASSERT_EQ (settled.getNumSamples(), testLength);
        // Largest gap over both channels, with the host's render read from where its lead ends.
        float largestDifference = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < testLength; ++i)
                largestDifference = std::max (largestDifference, std::abs (settled.getSample (channel, i)
                                                                           - played.getSample (channel, lead + i)));
        // Not bit for bit: how long an instance ran on silence leaves last-bit traces in the
        // models' state, which the programme can bring up to about -60 dB of its level.
        EXPECT_LT (largestDifference, 0.01f * programme.getMagnitude (0, testLength));
        // The limit above is relative to the loudest sample, so a quiet passage could be well off
        // and still pass; comparing levels window by window closes that gap. 25 windows fit into
        // 12288 samples, and the last 288 are covered by the peak comparison alone.
        constexpr int window = 480; // 10 ms
        for (int start = 0; start + window <= testLength; start += window)
        {
            const auto settledWindowDb = juce::Decibels::gainToDecibels (settled.getRMSLevel (0, start, window));
            const auto playedWindowDb = juce::Decibels::gainToDecibels (played.getRMSLevel (0, lead + start, window));
            ASSERT_NEAR (settledWindowDb, playedWindowDb, 0.1f) << "10 ms window at sample " << start;
        }

        // The raw start is the fade-in the pre-roll hides: far below over the first 20 ms.
        constexpr int opening = 960;
        const auto settledDb = juce::Decibels::gainToDecibels (settled.getRMSLevel (0, 0, opening));
        // The floor is lowered from JUCE's default of -100 dB, so a nearly silent opening is
        // measured as it is and not cut off at -100. The 40 dB demanded below is a factor of 100
        // in level.
        const auto freshDb = juce::Decibels::gainToDecibels (fresh.getRMSLevel (0, 0, opening), -200.0f);
        EXPECT_GT (settledDb - freshDb, 40.0f) << settledDb << " vs " << freshDb;
    }
}

TEST_F (RenderJobTest, LeavesTheHomeFolderAlone)
{
    // A fresh home whose documents folder its owner cannot write: an instance with presets
    // would add its preset folder there and give the folder write access. A render does neither.
    const auto home = scratch.file ("home");
    const auto documents = home.getChildFile ("Documents");
    ASSERT_TRUE (documents.createDirectory());
    // Read and search for everyone, write for no one. The mode is compared again at the end, so a
    // render that opens up the folder is noticed even if it writes nothing.
    ASSERT_EQ (::chmod (documents.getFullPathName().toRawUTF8(), 0555), 0);

    // HOME belongs to the whole process, so the old value is kept and put back straight after the
    // two renders.
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const auto input = writeInput (2);
    auto file = fileOptions (input, scratch.file ("out.wav"));
    // The single-model mode is tried as well, since it takes a different path from the full
    // processor render.
    RenderOptions slot;
    slot.mode = RenderOptions::Mode::modelSlot;
    slot.modelSlot = 0;
    slot.input = input;
    slot.output = scratch.file ("slot.wav");
    RenderSummary summary;
    // The outcomes are only stored here and checked once HOME is restored. An assertion at this
    // point would leave the test early, with later tests still pointed at the scratch home.
    const bool fileRendered = render (file, summary).wasOk();
    const bool slotRendered = render (slot, summary).wasOk();

    ::setenv ("HOME", previousHome.toRawUTF8(), 1);

    EXPECT_TRUE (fileRendered);
    EXPECT_TRUE (slotRendered);
    // The search is recursive, and the one entry it may find is Documents itself.
    EXPECT_EQ (
        home.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).size(), 1);
    // The struct keyword is needed because stat is also the name of a function.
    struct stat info
    {
    };
    ASSERT_EQ (::stat (documents.getFullPathName().toRawUTF8(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ (info.st_mode & 07777, 0555u);
    ::chmod (documents.getFullPathName().toRawUTF8(), 0755);
}

TEST_F (RenderJobTest, PresetAppliesAndSettingsOverrideIt)
{
    // A preset holds the processor's state blob, as the preset manager writes it.
    const auto presetFile = scratch.file ("warm.zaz");
    {
        // The source processor lives only in this block, so its values can reach the render
        // through the preset file alone.
        RovozirezAudioProcessor source;
        for (const auto& [id, raw] : { std::pair<const char*, float> { "driveKnob", 0.75f }, { "hpKnob", 80.0f } })
        {
            auto* parameter = source.getParameterState().getParameter (id);
            // The host-facing setter takes 0 to 1, so the raw value, such as 80 for hpKnob, is
            // converted first.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
        }
        juce::MemoryBlock blob;
        source.getStateInformation (blob);
        ASSERT_TRUE (presetFile.replaceWithData (blob.getData(), blob.getSize()));
    }

    auto options = fileOptions (writeInput (1), scratch.file ("out.wav"));
    options.preset = presetFile;
    // The preset says 80 for the same parameter, so the value in the summary shows which of the
    // two was applied last. driveKnob is set by the preset alone and shows that the preset was
    // loaded at all.
    options.settings.push_back ({ "hpKnob", 120.0f });

    RenderSummary summary;
    const auto result = render (options, summary);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    // The text is part of the check: four decimals for driveKnob, one for hpKnob.
    EXPECT_TRUE (summary.changedParameters.contains ("driveKnob=0.7500"))
        << summary.changedParameters.joinIntoString (" ");
    EXPECT_TRUE (summary.changedParameters.contains ("hpKnob=120.0")) << summary.changedParameters.joinIntoString (" ");
}

TEST_F (RenderJobTest, FailuresLeaveNoFileBehindAndKeepAnExistingOne)
{
    const auto input = writeInput (2);
    const auto garbagePreset = scratch.file ("garbage.zaz");
    garbagePreset.replaceWithText ("\x01\x02 not a preset");
    const auto emptyPreset = scratch.file ("empty.zaz");
    emptyPreset.create();
    const auto threeChannels = scratch.file ("three.wav");
    ASSERT_TRUE (writeAudioFile (threeChannels, testSignal (3, 1000, testRate), testRate));
    const auto notAudio = scratch.file ("notes.wav");
    // The name promises audio but the content is text, so the extension alone must not be enough
    // to accept a file.
    notAudio.replaceWithText ("these are words, not samples");
    const auto existing = scratch.file ("existing.wav");
    // Serves twice: as a destination that must survive a failed render, and as a plain file used
    // where a folder is expected.
    existing.replaceWithText ("keep me");

    struct Case
    {
        const char* what;
        juce::File input;
        juce::File preset;
        juce::File output;
        const char* messagePart;
    };
    // A row breaks one thing and leaves the rest usable, so the message can be tied to its cause.
    // An empty File in the preset column means no preset, as in RenderOptions.
    const Case cases[] = {
        { "missing input", scratch.file ("nothing.wav"), {}, scratch.file ("out.wav"), "no such file" },
        { "folder as input", scratch.folder, {}, scratch.file ("out.wav"), "folder" },
        { "not audio", notAudio, {}, scratch.file ("out.wav"), "not a WAV, AIFF or FLAC file" },
        { "three channels", threeChannels, {}, scratch.file ("out.wav"), "3 channels" },
        { "missing preset", input, scratch.file ("none.zaz"), scratch.file ("out.wav"), "no such file" },
        { "garbage preset", input, garbagePreset, scratch.file ("out.wav"), "not a Velmora preset" },
        { "empty preset", input, emptyPreset, scratch.file ("out.wav"), "not a Velmora preset" },
        { "missing folder", input, {}, scratch.file ("no/such/folder/out.wav"), "does not exist" },
        { "file as folder", input, {}, existing.getChildFile ("out.wav"), "does not exist" },
        { "folder as output", input, {}, scratch.folder, "folder" },
        { "existing kept", scratch.file ("nothing.wav"), {}, existing, "no such file" },
    };

    // Taken after the files above are written. It lists entries, not contents, so the text of the
    // existing file is checked separately after the loop.
    const auto before = scratch.entries();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto options = fileOptions (c.input, c.output);
        options.preset = c.preset;

        RenderSummary summary;
        const auto result = render (options, summary);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.messagePart)) << result.getErrorMessage();
        EXPECT_EQ (scratch.entries(), before);
    }
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
}

TEST_F (RenderJobTest, InterruptedRenderRemovesItsTemporaryFile)
{
    const auto input = writeInput (2);
    const auto output = scratch.file ("out.wav");
    output.replaceWithText ("the previous render");
    const auto before = scratch.entries();

    int blocks = 0;
    auto options = fileOptions (input, output);
    // The stop check answers false three times and true from the fourth call on, so the job is
    // under way when it is told to stop. The empty braces leave out the progress callback.
    RenderJob job (options, {}, [&blocks] { return ++blocks > 3; });
    RenderSummary summary;
    const auto result = job.run (summary);

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("interrupted"));
    // The folder must look as it did before, so the temporary file is gone; the next check shows
    // that the earlier output was not touched either.
    EXPECT_EQ (scratch.entries(), before);
    EXPECT_EQ (output.loadFileAsString(), "the previous render");
}

TEST_F (RenderJobTest, OutputFormatsAndProgress)
{
    struct Case
    {
        RenderOptions::Format format;
        int bits;
        const char* name;
    };
    // 32-bit WAV is missing here because the tests above already render to it.
    const Case cases[] = {
        { RenderOptions::Format::wav, 16, "out16.wav" },   { RenderOptions::Format::wav, 24, "out24.wav" },
        { RenderOptions::Format::aiff, 24, "out.aiff" },   { RenderOptions::Format::flac, 16, "out.flac" },
        { RenderOptions::Format::flac, 24, "out24.flac" },
    };

    const auto input = writeInput (2);
    const auto reference = readAudioFile (input).buffer;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto options = fileOptions (input, scratch.file (c.name));
        options.format = c.format;
        options.bitsPerSample = c.bits;
        options.settings.push_back ({ "powerButton", 1.0f });
        // Bypass with the latency trimmed (the default): the input itself comes out.

        std::vector<double> fractions;
        // The callback holds a reference to the vector, which is declared first and so outlives
        // the job.
        RenderJob job (options, [&fractions] (double f) { fractions.push_back (f); });
        RenderSummary summary;
        ASSERT_TRUE (job.run (summary).wasOk());

        ASSERT_FALSE (fractions.empty());
        // Progress may repeat a value but must not go back, and it has to end at exactly 1.
        EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
        EXPECT_DOUBLE_EQ (fractions.back(), 1.0);

        const auto rendered = readAudioFile (options.output);
        ASSERT_TRUE (rendered.loaded);
        EXPECT_EQ (rendered.bitsPerSample, c.bits);
        ASSERT_EQ (rendered.buffer.getNumSamples(), testLength);
        // One step of the integer format: 1/32768 for 16 bits, 1/8388608 for 24. Storing a sample
        // as an integer may move it by up to that much, so exact equality cannot be asked for
        // here.
        const auto quantisationStep = 1.0f / (float) (1 << (c.bits - 1));
        // Every 97th sample gives 127 checks per channel. 97 shares no factor with the block size
        // of 512, so the checks fall on changing positions within a block.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < testLength; i += 97)
                EXPECT_NEAR (rendered.buffer.getSample (channel, i), reference.getSample (channel, i),
                             quantisationStep);
    }
}

TEST_F (RenderJobTest, ModelSlotRunsTheLeftInstanceAloneFromAClearedStatePerChannel)
{
    // Both channels alike: a model that carried its state from channel 0 into channel 1 would
    // give two different channels.
    const auto mono = testSignal (1, 4000, testRate);
    // Not cleared, because the two copies fill both channels completely.
    juce::AudioBuffer<float> twin (2, 4000);
    twin.copyFrom (0, 0, mono, 0, 0, 4000);
    twin.copyFrom (1, 0, mono, 0, 0, 4000);
    const auto input = scratch.file ("twin.wav");
    ASSERT_TRUE (writeAudioFile (input, twin, testRate));

    constexpr int slot = 2;
    RenderOptions options;
    options.mode = RenderOptions::Mode::modelSlot;
    options.modelSlot = slot;
    options.input = input;
    options.output = scratch.file ("slot.wav");
    // 4000 samples make 13 blocks of 300 and one of 100, while the reference below runs in one
    // piece. They can only agree if the model keeps its state from block to block within a
    // channel.
    options.blockSize = 300;

    RenderSummary summary;
    const auto result = render (options, summary);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_TRUE (summary.processing.contains ("model slot 2"));

    const auto rendered = readAudioFile (options.output).buffer;
    ASSERT_EQ (rendered.getNumSamples(), 4000);

    // The same model, run directly in one piece from a cleared state.
    RovozirezAudioProcessor processor;
    // The first argument, 0, picks the left instance. It is reset so that it starts from the same
    // cleared state as each channel of the render.
    auto& model = processor.getModelInstance (0, slot);
    model.reset();
    juce::AudioBuffer<float> expected (1, 4000);
    model.process (mono.getReadPointer (0), expected.getWritePointer (0), 4000);

    // Both channels are held against the one mono reference, sample for sample; the 32-bit float
    // file adds no rounding of its own.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (rendered.getSample (channel, i), expected.getSample (0, i)) << channel << " " << i;
}

TEST (DemoProgramme, TenSecondsOfStereoAt48kHzTheSameEveryTime)
{
    // Rendered twice so that anything varying from run to run, such as an unseeded random source,
    // would show as a difference.
    const auto first = DemoProgramme::render();
    const auto second = DemoProgramme::render();

    ASSERT_EQ (first.getNumChannels(), 2);
    ASSERT_EQ (first.getNumSamples(), 480000);
    EXPECT_TRUE (buffersEqual (first, second));

    // A real programme: loud enough, with room below full scale, and both sides busy.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (first.getMagnitude (0, first.getNumSamples())), -3.0f, 0.01f);
    for (int channel = 0; channel < 2; ++channel)
    {
        // Measured per channel, so a programme with one silent side fails even though its overall
        // peak is right.
        const auto rmsDb = juce::Decibels::gainToDecibels (first.getRMSLevel (channel, 0, first.getNumSamples()));
        EXPECT_GT (rmsDb, -30.0f) << channel;
        EXPECT_LT (rmsDb, -8.0f) << channel;
    }

    // The intro (first bar, chords and hats) is quieter than the full band after it.
    const auto intro = first.getRMSLevel (0, 0, 96000);
    const auto band = first.getRMSLevel (0, 96000, 96000);
    EXPECT_GT (band, 2.0f * intro);

    // The end fades to silence, so a loop or a cut does not click.
    EXPECT_EQ (first.getSample (0, 479999), 0.0f);
    EXPECT_EQ (first.getSample (1, 479999), 0.0f);
}

TEST_F (RenderJobTest, DryDemoWritesTheProgrammeAndTheProcessedDemoMatchesItsShape)
{
    // A demo mode needs no input file, so input keeps its default here and in the processed render
    // below.
    RenderOptions dry;
    dry.mode = RenderOptions::Mode::demoDry;
    dry.output = scratch.file ("dry.wav");
    RenderSummary drySummary;
    ASSERT_TRUE (render (dry, drySummary).wasOk());
    // The unprocessed demo has to come through the file sample for sample, which the default
    // 32-bit float output allows.
    EXPECT_TRUE (buffersEqual (DemoProgramme::render(), readAudioFile (dry.output).buffer));

    RenderOptions processed;
    processed.mode = RenderOptions::Mode::demo;
    processed.output = scratch.file ("demo.wav");
    RenderSummary summary;
    const auto result = render (processed, summary);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto demo = readAudioFile (processed.output);
    EXPECT_EQ (demo.sampleRate, 48000.0);
    EXPECT_EQ (demo.buffer.getNumChannels(), 2);
    // Still 10 s at 48 kHz: the compensated latency is trimmed at the start and made up from the
    // tail.
    EXPECT_EQ (demo.buffer.getNumSamples(), 480000);
    EXPECT_EQ (summary.source, "the demo programme");
    // The input level is that of the programme before processing, so it shows the same -3 dB peak
    // as the programme's own test. The output peak depends on the processor and is not pinned down
    // here.
    EXPECT_NEAR (LevelStatistics::toDecibels (summary.inputLevel.peak()), -3.0, 0.01);
}

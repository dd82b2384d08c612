/*
 * Checks how the words of a command line become RenderOptions and which message a bad line earns.
 * Most tests send one line through the local parse helper, which splits it and resolves it against
 * a fixed folder; the switch and range tests call parseSetting directly, and the last one searches
 * the usage text. The files named in the lines are not created here, since only the parsing is
 * under test.
 */
#include "RenderCommandLine.h"

#include <gtest/gtest.h>

namespace
{
// A fixed absolute folder, so relative names resolve to the same paths wherever the tests are
// started.
const juce::File workingDirectory { "/work/here" };

RenderCommandLine::ParseResult parse (const juce::String& line)
{
    // Splits at spaces and knows no quote character, so a line here cannot carry an argument that
    // contains a space. An empty line gives no arguments at all, which the first rejected case
    // relies on.
    return RenderCommandLine::parse (juce::StringArray::fromTokens (line, " ", ""), workingDirectory);
}
} // namespace

TEST (RenderCommandLine, FileRenderWithDefaults)
{
    const auto result = parse ("in.flac out.wav");
    ASSERT_TRUE (result.succeeded()) << result.error;
    const auto& options = result.options;
    EXPECT_EQ (options.mode, RenderOptions::Mode::file);
    EXPECT_EQ (options.input, workingDirectory.getChildFile ("in.flac"));
    EXPECT_EQ (options.output, workingDirectory.getChildFile ("out.wav"));
    // The defaults are written out as numbers, so changing defaultBlockSize or defaultWavBits in
    // RenderOptions fails here until the test is changed too.
    EXPECT_EQ (options.blockSize, 512);
    EXPECT_EQ (options.format, RenderOptions::Format::wav);
    EXPECT_EQ (options.bitsPerSample, 32);
    EXPECT_EQ (options.latency, RenderOptions::Latency::compensated);
    EXPECT_TRUE (options.settings.empty());
    EXPECT_EQ (options.preset, juce::File());
    EXPECT_TRUE (options.preroll);
}

TEST (RenderCommandLine, OptionsInBothSpellingsAndAnyOrder)
{
    // Mixes "--name value" with "--name=value" and puts options before, between and after the two
    // files. In --set=powerButton=on only the first equals sign ends the option name; the second
    // belongs to the setting.
    const auto result = parse ("--set driveKnob=0.6 in.wav --set=powerButton=on --block=64 --latency raw "
                               "--preset /p/warm.zaz /abs/out.flac --bits 16 --no-preroll");
    ASSERT_TRUE (result.succeeded()) << result.error;
    const auto& options = result.options;
    // Settings are applied in order, so the order given must survive parsing. The assertion stops
    // the test before the indexing below could run past the end.
    ASSERT_EQ (options.settings.size(), 2u);
    EXPECT_EQ (options.settings[0].id, "driveKnob");
    EXPECT_FLOAT_EQ (options.settings[0].value, 0.6f);
    EXPECT_EQ (options.settings[1].id, "powerButton");
    EXPECT_EQ (options.settings[1].value, 1.0f);
    EXPECT_EQ (options.blockSize, 64);
    EXPECT_EQ (options.latency, RenderOptions::Latency::raw);
    EXPECT_EQ (options.preset, juce::File ("/p/warm.zaz"));
    EXPECT_EQ (options.output, juce::File ("/abs/out.flac"));
    EXPECT_EQ (options.format, RenderOptions::Format::flac); // from the extension
    // The explicit 16 wins over the 24 bits that FLAC gets by default.
    EXPECT_EQ (options.bitsPerSample, 16);
    EXPECT_FALSE (options.preroll);
}

TEST (RenderCommandLine, ModesAndFormatDefaults)
{
    // The last three fields are what must come out once the defaults are filled in, not what the
    // line spells out.
    struct Case
    {
        const char* line;
        RenderOptions::Mode mode;
        RenderOptions::Format format;
        int bits;
    };
    // Without --format the extension decides, and a name without one becomes WAV; with --format
    // wav, an extension it does not know, such as .raw, is accepted. Bits follow the format: 32
    // for WAV, 24 for AIFF and FLAC, unless --bits says otherwise. Help wins over an incomplete
    // line: in.wav alone is an error, in.wav --help is not.
    const Case cases[] = {
        { "--demo out/demo.wav", RenderOptions::Mode::demo, RenderOptions::Format::wav, 32 },
        { "--demo-dry dry.aiff", RenderOptions::Mode::demoDry, RenderOptions::Format::aiff, 24 },
        { "--model-slot 9 in.wav slot.flac", RenderOptions::Mode::modelSlot, RenderOptions::Format::flac, 24 },
        { "in.wav out", RenderOptions::Mode::file, RenderOptions::Format::wav, 32 },
        { "--format wav in.wav out.raw", RenderOptions::Mode::file, RenderOptions::Format::wav, 32 },
        { "--format aiff --bits 16 in.wav out", RenderOptions::Mode::file, RenderOptions::Format::aiff, 16 },
        { "-h", RenderOptions::Mode::help, RenderOptions::Format::wav, 32 },
        { "in.wav --help", RenderOptions::Mode::help, RenderOptions::Format::wav, 32 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const auto result = parse (c.line);
        ASSERT_TRUE (result.succeeded()) << result.error;
        EXPECT_EQ (result.options.mode, c.mode);
        EXPECT_EQ (result.options.format, c.format);
        EXPECT_EQ (result.options.bitsPerSample, c.bits);
    }

    // The table checks only the mode, so the slot number itself is checked here.
    EXPECT_EQ (parse ("--model-slot 3 a.wav b.wav").options.modelSlot, 3);
}

TEST (RenderCommandLine, SwitchWords)
{
    // Case does not matter for these words, and each must give exactly 1 or 0, so plain equality
    // is enough.
    for (const auto* word : { "1", "on", "true", "ON", "True" })
    {
        RenderOptions::Setting setting;
        EXPECT_TRUE (RenderCommandLine::parseSetting (juce::String ("BiasButton=") + word, setting).wasOk()) << word;
        EXPECT_EQ (setting.value, 1.0f) << word;
    }
    for (const auto* word : { "0", "off", "false", "OFF" })
    {
        RenderOptions::Setting setting;
        EXPECT_TRUE (RenderCommandLine::parseSetting (juce::String ("ultraButton=") + word, setting).wasOk()) << word;
        EXPECT_EQ (setting.value, 0.0f) << word;
    }
}

TEST (RenderCommandLine, RangeLimitsAreInclusive)
{
    // Values exactly on a limit must pass; the rejected cases below hold values just past some of
    // them, such as 0.05 and 2 for driveKnob. 0.1 has no exact binary form, so it would show a
    // parsed value and a limit that were rounded differently.
    for (const auto* text : { "driveKnob=0.1", "driveKnob=1", "outputKnob=-12", "lpKnob=20000", "hpKnob=20",
                              "drymixKnob=0", "drymixKnob=100" })
    {
        RenderOptions::Setting setting;
        EXPECT_TRUE (RenderCommandLine::parseSetting (text, setting).wasOk()) << text;
    }
}

TEST (RenderCommandLine, RejectsBadCommandLinesWithAMessage)
{
    struct Case
    {
        const char* line;
        // Only a part of the message is compared, so the wording around it may change freely.
        const char* messagePart;
    };
    // The number of files depends on the mode: two normally, one for a demo. IDs are
    // case-sensitive, so driveknob is unknown. A number must use up its whole text (0.5x fails)
    // and nan does not count as one. 65537 is one above maximumBlockSize. The bit depth is checked
    // against the final format, whether that came from --format or from the extension. Modes that
    // bypass the processor refuse the processor's options instead of ignoring them.
    const Case cases[] = {
        { "", "no input and output file" },
        { "in.wav", "an input file and an output file" },
        { "a.wav b.wav c.wav", "an input file and an output file" },
        { "--demo", "one output file" },
        { "--demo a.wav b.wav", "one output file" },
        { "--frobnicate in.wav out.wav", "unknown option --frobnicate" },
        { "in.wav out.wav --set", "--set needs a value" },
        { "--set wetKnob=3 in.wav out.wav", "unknown parameter ID 'wetKnob'" },
        { "--set driveknob=0.5 in.wav out.wav", "unknown parameter ID 'driveknob'" },
        { "--set driveKnob=2 in.wav out.wav", "out of range: driveKnob takes 0.1 to 1" },
        { "--set driveKnob=0.05 in.wav out.wav", "0.1 to 1" },
        { "--set outputKnob=12.5 in.wav out.wav", "-12 to 12" },
        { "--set lpKnob=1000 in.wav out.wav", "2000 to 20000" },
        { "--set driveKnob=loud in.wav out.wav", "not a number" },
        { "--set driveKnob=0.5x in.wav out.wav", "not a number" },
        { "--set driveKnob=nan in.wav out.wav", "not a number" },
        { "--set driveKnob= in.wav out.wav", "not a number" },
        { "--set driveKnob in.wav out.wav", "ID=VALUE" },
        { "--set powerButton=2 in.wav out.wav", "0/1, on/off or true/false" },
        { "--set powerButton=yes in.wav out.wav", "0/1, on/off or true/false" },
        { "--block 0 in.wav out.wav", "--block takes a whole number" },
        { "--block -5 in.wav out.wav", "--block takes a whole number" },
        { "--block 12.5 in.wav out.wav", "--block takes a whole number" },
        { "--block many in.wav out.wav", "--block takes a whole number" },
        { "--block 65537 in.wav out.wav", "1 to 65536" },
        { "--latency late in.wav out.wav", "raw or compensated" },
        { "--format mp3 in.wav out.mp3", "wav, aiff or flac" },
        { "--format flac in.wav out.wav", "does not match" },
        { "in.wav out.mp3", "cannot tell the output format from the extension .mp3" },
        { "--bits 8 in.wav out.wav", "16, 24 or 32" },
        { "--bits 32 in.wav out.flac", "16 or 24 bits" },
        { "--format aiff --bits 32 in.wav out", "16 or 24 bits" },
        { "--model-slot 10 in.wav out.wav", "0 to 9" },
        { "--model-slot x in.wav out.wav", "0 to 9" },
        { "--demo --demo-dry out.wav", "choose one" },
        { "--demo --model-slot 1 in.wav out.wav", "choose one" },
        { "--demo-dry --set driveKnob=0.5 out.wav", "do not apply to --demo-dry" },
        { "--model-slot 2 --preset p.zaz in.wav out.wav", "do not apply to --model-slot" },
        { "--demo=yes out.wav", "takes no value" },
        { "--no-preroll=1 in.wav out.wav", "takes no value" },
        { "--demo-dry --no-preroll out.wav", "do not apply to --demo-dry" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const auto result = parse (c.line);
        // An expectation rather than an assertion, so one bad row does not hide the results of the
        // rows after it.
        EXPECT_FALSE (result.succeeded());
        EXPECT_TRUE (result.error.contains (c.messagePart)) << result.error.toStdString();
    }
}

TEST (RenderCommandLine, UsageNamesEveryOptionAndParameter)
{
    const auto text = RenderCommandLine::usage();
    // The last word is the range of driveKnob, so the usage text has to give limits as well as
    // names.
    for (const auto* word : { "--set", "--preset", "--block", "--format", "--bits", "--latency", "--demo", "--demo-dry",
                              "--model-slot", "--no-preroll", "--help", "driveKnob", "BiasButton", "0.1 to 1" })
        EXPECT_TRUE (text.contains (word)) << word;
}

/*
 * Turns the argument strings into render options or a single error message, stopping at the first
 * fault it meets. One pass over the arguments checks each option by itself, stores its value and
 * collects the file names. Checks that depend on a combination wait until the pass is over,
 * because options may come in any order: one mode at most, the number of files, options that do
 * not fit the mode, then format and bit depth. Settings are checked against the parameter table,
 * and the usage text prints its parameter list from the same table.
 */
#include "RenderCommandLine.h"

#include "engine/ParameterTable.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace RenderCommandLine
{
namespace
{
// Compares IDs exactly, case included. The loop binds by reference, so the pointer leads to the
// table's own entry and not to a copy that dies with the loop.
const ParameterTable::Entry* findParameter (const juce::String& id)
{
    for (const auto& entry : ParameterTable::entries)
        if (id == entry.id)
            return &entry;
    return nullptr;
}

juce::String knownIds()
{
    juce::StringArray ids;
    for (const auto& entry : ParameterTable::entries)
        ids.add (entry.id);
    return ids.joinIntoString (", ");
}

juce::String rangeText (const ParameterTable::Entry& entry)
{
    if (entry.kind == ParameterTable::Kind::toggle)
        return "0/1, on/off or true/false";
    return juce::String (entry.minimum) + " to " + juce::String (entry.maximum);
}

// Accepts a plain decimal number and nothing else: no trailing text, no NaN or infinity.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    // strtod converts nothing in an empty string and leaves end at its start, which is also its
    // end, so the check below would accept it as 0.
    if (trimmed.isEmpty())
        return std::nullopt;

    const std::string s = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (s.c_str(), &end);
    // For "0.5x" strtod stops at the x, short of the end. "nan" is read in full, and "1e999"
    // overflows to infinity; isfinite refuses both.
    if (end != s.c_str() + s.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<int> parseWholeNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Digits only means no sign, so the result is never negative. Nine digits reach 999999999,
    // which fits an int, while ten could pass 2147483647. Leading zeros count towards the nine.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 9)
        return std::nullopt;
    return trimmed.getIntValue();
}

// Gives nothing both for an extension it does not know and for a name without one; parse tells the
// two apart by looking at the extension itself.
std::optional<RenderOptions::Format> formatFromExtension (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav" || extension == ".wave")
        return RenderOptions::Format::wav;
    if (extension == ".aif" || extension == ".aiff" || extension == ".aifc")
        return RenderOptions::Format::aiff;
    if (extension == ".flac")
        return RenderOptions::Format::flac;
    return std::nullopt;
}

juce::String formatName (RenderOptions::Format format)
{
    switch (format)
    {
        case RenderOptions::Format::wav:
            return "wav";
        case RenderOptions::Format::aiff:
            return "aiff";
        case RenderOptions::Format::flac:
            return "flac";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new format is not handled above.
    return {};
}

bool formatHoldsBits (RenderOptions::Format format, int bits)
{
    if (bits == 16 || bits == 24)
        return true;
    return bits == 32 && format == RenderOptions::Format::wav; // 32-bit float
}

// The result carries default options, not what was read so far, so a caller must look at the error
// before using them.
ParseResult failure (juce::String message)
{
    ParseResult result;
    result.error = std::move (message);
    return result;
}
} // namespace

// Writes to setting only on success; every failure leaves it as it was. The text is split at the
// first equals sign, so in "a=b=c" the value is "b=c", which is then refused as neither a switch
// word nor a number.
juce::Result parseSetting (const juce::String& text, RenderOptions::Setting& setting)
{
    if (! text.containsChar ('='))
        return juce::Result::fail ("--set expects ID=VALUE, got '" + text + "'");

    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto valueText = text.fromFirstOccurrenceOf ("=", false, false).trim();

    const auto* entry = findParameter (id);
    if (entry == nullptr)
        return juce::Result::fail ("unknown parameter ID '" + id + "'; the IDs are " + knownIds());

    if (entry->kind == ParameterTable::Kind::toggle)
    {
        // A switch takes these six words in upper or lower case and no other number, so "0.5" and
        // even "1.0" are refused.
        const auto word = valueText.toLowerCase();
        if (word == "1" || word == "on" || word == "true")
            setting = { id, 1.0f };
        else if (word == "0" || word == "off" || word == "false")
            setting = { id, 0.0f };
        else
            return juce::Result::fail ("value '" + valueText + "' for " + id + " is not valid: " + id
                                       + " is a switch and takes " + rangeText (*entry));
        return juce::Result::ok();
    }

    const auto number = parseNumber (valueText);
    if (! number.has_value())
        return juce::Result::fail ("value '" + valueText + "' for " + id + " is not a number; " + id + " takes "
                                   + rangeText (*entry));

    // The table's limits are floats, and so is the parameter: compare in float.
    const auto value = (float) *number;
    // Both limits are allowed values. A minimum of 0.1f is about 0.1000000015 as a double, so a
    // typed 0.1 would fall below it in double; rounded to float it is equal and passes.
    if (value < entry->minimum || value > entry->maximum)
        return juce::Result::fail ("value " + valueText + " for " + id + " is out of range: " + id + " takes "
                                   + rangeText (*entry));

    setting = { id, value };
    return juce::Result::ok();
}

ParseResult parse (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    ParseResult result;
    auto& options = result.options;

    juce::StringArray positional;
    // Optionals and flags record that the user gave an option, which the stored value cannot show:
    // "--latency compensated" may leave the options exactly as they were, yet it must still be
    // refused in a mode without the processor.
    std::optional<RenderOptions::Format> explicitFormat;
    std::optional<int> explicitBits;
    bool latencyGiven = false;
    bool prerollGiven = false;
    int modeCount = 0;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--")
        {
            // Advances the outer loop's own index to the end. After the double dash a file name
            // may start with a dash, such as "-take.wav".
            for (++i; i < arguments.size(); ++i)
                positional.add (arguments[i]);
            break;
        }

        if (! argument.startsWith ("-") || argument == "-")
        {
            positional.add (argument);
            continue;
        }

        // Both "--name value" and "--name=value".
        auto name = argument;
        std::optional<juce::String> inlineValue;
        // Only long options are split, and at the first equals sign, so "--set=ID=0.5" gives the
        // name "--set" and the value "ID=0.5".
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            name = argument.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = argument.fromFirstOccurrenceOf ("=", false, false);
        }

        // Moves the loop index past a separate value, so it may be called only once per option.
        // The next argument is taken whatever it looks like: in "--block --demo" the value is
        // "--demo", which then fails as a number. "--block=" has an inline value, an empty one,
        // and does not reach for the next argument.
        auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (inlineValue.has_value())
                return inlineValue;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };

        auto flagOnly = [&] { return ! inlineValue.has_value(); };

        if (name == "-h" || name == "--help")
        {
            // Returns with no error at once, so nothing after the help option is checked, not even
            // the number of files. A fault in an earlier argument has already ended the parse by
            // then.
            options.mode = RenderOptions::Mode::help;
            return result;
        }

        if (name == "--demo" || name == "--demo-dry")
        {
            if (! flagOnly())
                return failure (name + " takes no value; the output file follows as an argument");
            options.mode = name == "--demo" ? RenderOptions::Mode::demo : RenderOptions::Mode::demoDry;
            // The last mode given overwrites the one before, and the count lets the check after
            // the loop refuse the line. The same option given twice counts as two.
            ++modeCount;
            continue;
        }

        if (name == "--no-preroll")
        {
            if (! flagOnly())
                return failure ("--no-preroll takes no value");
            options.preroll = false;
            prerollGiven = true;
            continue;
        }

        const bool takesValue = name == "--set" || name == "--preset" || name == "--block" || name == "--format"
                                || name == "--bits" || name == "--latency" || name == "--model-slot";
        // Comes before the value is fetched, so an option that does not exist is reported as
        // unknown even when it stands last, not as one that needs a value.
        if (! takesValue)
            return failure ("unknown option " + name);

        const auto value = takeValue();
        if (! value.has_value())
            return failure (name + " needs a value");

        if (name == "--set")
        {
            RenderOptions::Setting setting;
            const auto parsed = parseSetting (*value, setting);
            if (parsed.failed())
                return failure (parsed.getErrorMessage());
            // Settings keep their order and duplicates stay in the list. The render applies them
            // one by one, so the last value for an ID wins.
            options.settings.push_back (setting);
        }
        else if (name == "--preset")
        {
            if (value->isEmpty())
                return failure ("--preset needs a file");
            options.preset = workingDirectory.getChildFile (*value);
        }
        else if (name == "--block")
        {
            const auto block = parseWholeNumber (*value);
            // Zero parses as a whole number and has to be refused here. A negative size never gets
            // this far, because the sign already fails the parse.
            if (! block.has_value() || *block < 1 || *block > RenderOptions::maximumBlockSize)
                return failure ("--block takes a whole number of samples from 1 to "
                                + juce::String (RenderOptions::maximumBlockSize) + ", got '" + *value + "'");
            options.blockSize = *block;
        }
        else if (name == "--format")
        {
            const auto word = value->toLowerCase();
            if (word == "wav")
                explicitFormat = RenderOptions::Format::wav;
            else if (word == "aiff" || word == "aif")
                explicitFormat = RenderOptions::Format::aiff;
            else if (word == "flac")
                explicitFormat = RenderOptions::Format::flac;
            else
                return failure ("--format takes wav, aiff or flac, got '" + *value + "'");
        }
        else if (name == "--bits")
        {
            const auto bits = parseWholeNumber (*value);
            // Accepts 32 whatever the format, since a later option or the output file's extension
            // may still decide that. The last check in this method settles whether the two fit.
            if (! bits.has_value() || (*bits != 16 && *bits != 24 && *bits != 32))
                return failure ("--bits takes 16, 24 or 32, got '" + *value + "'");
            explicitBits = *bits;
        }
        else if (name == "--latency")
        {
            if (*value == "raw")
                options.latency = RenderOptions::Latency::raw;
            else if (*value == "compensated")
                options.latency = RenderOptions::Latency::compensated;
            else
                return failure ("--latency takes raw or compensated, got '" + *value + "'");
            latencyGiven = true;
        }
        else if (name == "--model-slot")
        {
            const auto slot = parseWholeNumber (*value);
            // Needs no lower limit: the parser refuses a minus sign, and slot 0 is valid.
            if (! slot.has_value() || *slot > 9)
                return failure ("--model-slot takes a slot number from 0 to 9, got '" + *value + "'");
            options.mode = RenderOptions::Mode::modelSlot;
            options.modelSlot = *slot;
            ++modeCount;
        }
    }

    if (modeCount > 1)
        return failure ("choose one of --demo, --demo-dry and --model-slot");

    const bool usesInput = options.mode == RenderOptions::Mode::file || options.mode == RenderOptions::Mode::modelSlot;
    // The output is the last file in both cases: index 1 after an input, index 0 in the demo
    // modes.
    const int expected = usesInput ? 2 : 1;
    if (positional.size() != expected)
    {
        if (positional.isEmpty() && modeCount == 0)
            return failure ("no input and output file given");
        return failure (usesInput ? "expected an input file and an output file" : "expected one output file");
    }

    if (usesInput)
        options.input = workingDirectory.getChildFile (positional[0]);
    options.output = workingDirectory.getChildFile (positional[expected - 1]);

    const bool runsProcessor = options.mode == RenderOptions::Mode::file || options.mode == RenderOptions::Mode::demo;
    if (! runsProcessor)
    {
        // Help has returned long before, so the modes left here are the dry demo and the model
        // slot. Options without effect in them are refused, not silently ignored; block size,
        // format and bits remain allowed.
        const auto what =
            options.mode == RenderOptions::Mode::demoDry ? juce::String ("--demo-dry") : juce::String ("--model-slot");
        if (! options.settings.empty() || options.preset != juce::File() || latencyGiven || prerollGiven)
            return failure ("--set, --preset, --latency and --no-preroll do not apply to " + what
                            + ", which runs without the processor");
    }

    const auto extensionFormat = formatFromExtension (options.output);
    // Tells an unknown extension from none at all. "out.dat" needs --format and is then accepted
    // under that name, while plain "out" falls back to wav.
    const bool unknownExtension = options.output.getFileExtension().isNotEmpty() && ! extensionFormat.has_value();
    if (unknownExtension && ! explicitFormat.has_value())
        return failure ("cannot tell the output format from the extension " + options.output.getFileExtension()
                        + "; use .wav, .aiff or .flac, or give --format");
    if (explicitFormat.has_value() && extensionFormat.has_value() && *explicitFormat != *extensionFormat)
        return failure ("--format " + formatName (*explicitFormat) + " does not match the output file's extension "
                        + options.output.getFileExtension());

    // The option comes first, then the extension, then wav. The format must be settled before the
    // bit depth, whose default depends on it.
    options.format = explicitFormat.value_or (extensionFormat.value_or (RenderOptions::Format::wav));
    options.bitsPerSample =
        explicitBits.value_or (options.format == RenderOptions::Format::wav ? RenderOptions::defaultWavBits
                                                                            : RenderOptions::defaultIntegerFormatBits);
    // Stops "--bits 32" with an .aiff or .flac output. For wav, each value that --bits accepts
    // passes.
    if (! formatHoldsBits (options.format, options.bitsPerSample))
        return failure (formatName (options.format) + " holds 16 or 24 bits; 32-bit float is for wav only");

    return result;
}

// The block size limits are streamed in from the options, so the text follows those constants. The
// slot range, sample rate and default bits are written out as words and have to be changed by hand
// along with the code.
juce::String usage()
{
    juce::String text;
    text << "Usage:\n"
            "  velmora-render [options] IN OUT           render IN through Velmora into OUT\n"
            "  velmora-render [options] --demo OUT       render the built-in demo programme into OUT\n"
            "  velmora-render --demo-dry OUT             write the demo programme unprocessed\n"
            "  velmora-render --model-slot N IN OUT      run model slot N (0 to 9) alone over IN\n"
            "\n"
            "IN is a WAV, AIFF or FLAC file, mono or stereo. OUT has IN's sample rate and channels;\n"
            "it appears only when the render succeeds. The demo programme is 10 s of drums, bass and\n"
            "chords, stereo, at 48000 Hz. --model-slot runs the slot's channel-0 model at IN's rate,\n"
            "each channel from a cleared state, with nothing around it.\n"
            "\n"
            "Before IN (or the demo) reaches it, a fresh instance runs on silence until its start-up\n"
            "gain glides and first model selection have finished, as in a host that has been playing,\n"
            "so OUT has its full level from the first sample. That silence is not written, and it\n"
            "changes neither the latency nor the alignment.\n"
            "\n"
            "Options:\n"
            "  --set ID=VALUE           set a parameter to a raw value; repeatable, applied after --preset\n"
            "  --preset FILE            load a preset (.zaz) before the --set values\n"
            "  --block N                block size in samples, 1 to "
         << RenderOptions::maximumBlockSize << " (default " << RenderOptions::defaultBlockSize
         << ")\n"
            "  --format wav|aiff|flac   output format (default: from OUT's extension .wav, .aiff or .flac;\n"
            "                           wav when OUT has no extension)\n"
            "  --bits 16|24|32          output bits (default: 32-bit float for wav, 24 for aiff and flac;\n"
            "                           32 is float and wav only)\n"
            "  --latency compensated|raw\n"
            "                           compensated (default): the reported latency is trimmed from the\n"
            "                           start and the tail flushed, so OUT lines up with IN sample for\n"
            "                           sample and has its length; raw: the output as the processor gives\n"
            "                           it, delayed by the reported latency, cut at IN's length\n"
            "  --no-preroll             start IN on the freshly prepared instance instead, its gains\n"
            "                           still gliding in and its first model selection still running\n"
            "  -h, --help               print this text\n"
            "\n"
            "Parameters (ID, name, values, default):\n";

    // A new table entry gets its row without a change here. Padding only fills up to the column
    // width and never cuts, so an ID of 13 characters or more would run straight into the name.
    for (const auto& entry : ParameterTable::entries)
    {
        const bool toggle = entry.kind == ParameterTable::Kind::toggle;
        const auto values = toggle ? juce::String ("on/off") : rangeText (entry);
        const auto byDefault =
            toggle ? juce::String (entry.defaultValue != 0.0f ? "on" : "off") : juce::String (entry.defaultValue);
        text << "  " << juce::String (entry.id).paddedRight (' ', 13) << juce::String (entry.name).paddedRight (' ', 14)
             << values.paddedRight (' ', 16) << "default " << byDefault << "\n";
    }

    text << "  Switches take 0/1, on/off or true/false.\n"
            "\n"
            "A summary follows every render: input and output peak and RMS in dBFS, the reported\n"
            "latency in samples and the real-time factor. A progress bar shows on a terminal.\n"
            "Exit status: 0 on success, 1 when the render fails, 2 for a bad command line,\n"
            "130 when interrupted.\n";
    return text;
}
} // namespace RenderCommandLine

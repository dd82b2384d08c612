/*
 * Carries out one render from opening the source to committing the output file. The source, a file
 * or the demo, is read through one reader interface, and the result goes to a destination that is
 * committed last, after every sample is written. A model slot run takes a path of its own: it
 * loads the whole file and runs one model over each channel. The other modes share a block loop,
 * which feeds silence, input and more silence through the processor, or through nothing for the
 * dry demo. Both paths fill the summary as they go and can be stopped between blocks.
 */
#include "RenderJob.h"

#include "AudioBufferReader.h"
#include "AudioFileDestination.h"
#include "DemoProgramme.h"

#include "engine/ParameterTable.h"
#include "engine/RovozirezAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
constexpr int maximumChannels = 2; // the processor takes mono or stereo
const juce::Identifier presetTreeType { "Velmora" };
const juce::String interruptedMessage { "interrupted; no output written" };

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

double secondsSince (double startMs)
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}

// On success the reader is set, with one or two channels, a finite rate above zero and a length of
// zero or more; run relies on this without checking again. An empty file passes.
juce::Result openInput (const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader)
{
    if (file.isDirectory())
        return juce::Result::fail ("cannot read " + quoted (file) + ": it is a folder");
    if (! file.existsAsFile())
        return juce::Result::fail ("cannot read " + quoted (file) + ": no such file");

    // Opened only for its error text. The format manager answers every failure with a null reader,
    // which could not tell a file without read permission from a damaged one.
    juce::FileInputStream probe (file);
    if (! probe.openedOk())
        return juce::Result::fail ("cannot read " + quoted (file) + ": " + probe.getStatus().getErrorMessage());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    reader.reset (formats.createReaderFor (file));
    if (reader == nullptr)
        return juce::Result::fail ("cannot read " + quoted (file) + ": not a WAV, AIFF or FLAC file, or damaged");

    if (reader->numChannels < 1 || reader->numChannels > (unsigned int) maximumChannels)
        return juce::Result::fail (quoted (file) + " has " + juce::String (reader->numChannels)
                                   + " channels; only mono and stereo files can be rendered");
    // Written as a negation so that NaN, which compares false with everything, is refused too.
    if (! (reader->sampleRate > 0.0) || ! std::isfinite (reader->sampleRate))
        return juce::Result::fail (quoted (file) + " has no valid sample rate");
    if (reader->lengthInSamples < 0)
        return juce::Result::fail ("cannot read " + quoted (file) + ": damaged length");

    return juce::Result::ok();
}

// The tree is parsed only to check its type. The caller gets the file's bytes unchanged and hands
// them to the processor, which reads them itself.
juce::Result readPreset (const juce::File& file, juce::MemoryBlock& blob)
{
    if (file.isDirectory())
        return juce::Result::fail ("cannot read preset " + quoted (file) + ": it is a folder");
    if (! file.existsAsFile())
        return juce::Result::fail ("cannot read preset " + quoted (file) + ": no such file");
    if (! file.loadFileAsData (blob))
        return juce::Result::fail ("cannot read preset " + quoted (file) + ": permission denied or read error");

    // The processor would take any tree; a renderer asked for a preset should not quietly
    // render with the defaults because the file was something else.
    const auto tree = juce::ValueTree::readFromData (blob.getData(), blob.getSize());
    if (! tree.isValid() || ! tree.hasType (presetTreeType))
        return juce::Result::fail ("cannot read preset " + quoted (file) + ": not a Velmora preset");

    return juce::Result::ok();
}

juce::StringArray changedParameters (RovozirezAudioProcessor& processor)
{
    juce::StringArray changed;
    for (const auto& entry : ParameterTable::entries)
    {
        // The raw value is in the parameter's own units, as is the table's default, so the two
        // compare directly. Because the processor is asked and not the options, values that came
        // from a preset are listed too, and a setting equal to its default is not.
        const auto raw = processor.getParameterState().getRawParameterValue (entry.id)->load();
        if (raw == entry.defaultValue)
            continue;

        if (entry.kind == ParameterTable::Kind::toggle)
            changed.add (juce::String (entry.id) + "=" + (raw != 0.0f ? "on" : "off"));
        else
            changed.add (juce::String (entry.id) + "="
                         + processor.getParameterState().getParameter (entry.id)->getCurrentValueAsText());
    }
    return changed;
}

void addLevelWarnings (RenderSummary& summary, int bitsPerSample)
{
    if (summary.outputLevel.hasNonFinite())
        summary.warnings.add ("the output holds non-finite samples (NaN or infinity); they are left out of the levels");
    // A 32-bit output is float and keeps a peak of 1.2 as it is; 16 and 24 bits stop at full
    // scale. A peak of exactly 1 gives no warning.
    if (bitsPerSample < 32 && summary.outputLevel.peak() > 1.0f)
        summary.warnings.add ("the output peaks above 0 dBFS and was clipped in the " + juce::String (bitsPerSample)
                              + "-bit file; --bits 32 keeps it");
}
} // namespace

// Both callbacks may be empty: run then reports nothing and cannot be stopped. They are called
// from inside the render loops, so a slow one slows the render.
RenderJob::RenderJob (RenderOptions optionsToUse, ProgressCallback progressCallback, StopCheck stopCheck)
    : options (std::move (optionsToUse)), progress (std::move (progressCallback)), shouldStop (std::move (stopCheck))
{
}

juce::Result RenderJob::run (RenderSummary& summary)
{
    using Mode = RenderOptions::Mode;
    jassert (options.mode != Mode::help);

    const bool fromDemo = options.mode == Mode::demo || options.mode == Mode::demoDry;

    std::unique_ptr<juce::AudioFormatReader> reader;
    if (fromDemo)
    {
        reader = std::make_unique<AudioBufferReader> (DemoProgramme::render(), DemoProgramme::sampleRate);
    }
    else
    {
        const auto opened = openInput (options.input, reader);
        if (opened.failed())
            return opened;
    }

    juce::MemoryBlock presetBlob;
    // A default-constructed File stands for no preset. Input and preset are both read before the
    // destination is opened, so a bad one ends the run before the output is touched.
    if (options.preset != juce::File())
    {
        const auto readResult = readPreset (options.preset, presetBlob);
        if (readResult.failed())
            return readResult;
    }

    const auto sampleRate = reader->sampleRate;
    const auto numChannels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;

    AudioFileDestination destination (options.output, options.format, options.bitsPerSample);
    if (const auto opened = destination.open (sampleRate, numChannels); opened.failed())
        return opened;

    // The caller's summary is untouched by any failure above this point. Failures further down
    // leave it partly filled.
    summary = {};
    summary.source = fromDemo ? juce::String ("the demo programme") : quoted (options.input);
    summary.destination = quoted (options.output);
    summary.outputFormat = AudioFileDestination::describe (options.format, options.bitsPerSample);
    summary.sampleRate = sampleRate;
    summary.numChannels = numChannels;
    summary.lengthInSamples = length;
    summary.blockSize = options.blockSize;

    auto stopRequested = [this] { return shouldStop != nullptr && shouldStop(); };
    auto report = [this] (double fraction)
    {
        if (progress != nullptr)
            progress (fraction);
    };

    if (options.mode == Mode::modelSlot)
    {
        // Buffer sizes are ints, and this path holds the whole signal in one buffer. The limit of
        // 2147483647 samples is about 12.4 hours at 48 kHz.
        if (length > std::numeric_limits<int>::max())
            return juce::Result::fail (quoted (options.input) + " is too long to run a model over in one piece");

        // The processor owns and loads the built-in models; only the one instance runs here.
        RovozirezAudioProcessor processor { juce::File() };
        auto& model = processor.getModelInstance (0, options.modelSlot);
        // Read from a fresh processor to which no preset or setting has been applied, so it is the
        // value the processor starts with.
        const auto conditioning = processor.getParameterState().getRawParameterValue ("driveKnob")->load();

        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        juce::AudioBuffer<float> audio (numChannels, (int) length);
        if (! reader->read (&audio, 0, (int) length, 0, true, true))
            return juce::Result::fail ("reading " + quoted (options.input) + " failed");
        summary.inputLevel.add (audio, 0, (int) length);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            model.reset(); // every channel starts from a cleared state
            auto* samples = audio.getWritePointer (channel);
            for (int start = 0; start < (int) length; start += options.blockSize)
            {
                if (stopRequested())
                    return juce::Result::fail (interruptedMessage);

                // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488.
                const int n = std::min (options.blockSize, (int) length - start);
                // A model with two or more inputs also gets the conditioning value, the others
                // only the samples. Input and output are the same memory, so each block is
                // overwritten in place.
                if (model.inputSize >= 2)
                    model.process (samples + start, conditioning, samples + start, n);
                else
                    model.process (samples + start, samples + start, n);
                // Channels run one after the other, so each has an equal share of the bar. With
                // two channels of 1000 samples, the first 512 of the second give 1512 / 2000, or
                // 75.6 %.
                report (((double) channel * (double) length + start + n) / ((double) numChannels * (double) length));
            }
        }

        summary.outputLevel.add (audio, 0, (int) length);
        if (const auto written = destination.write (audio, 0, (int) length); written.failed())
            return written;
        if (const auto committed = destination.commit(); committed.failed())
            return committed;

        summary.renderSeconds = secondsSince (startMs);
        summary.processing =
            "model slot " + juce::String (options.modelSlot) + " alone (channel-0 instance, cleared for each channel)";
        addLevelWarnings (summary, options.bitsPerSample);
        return juce::Result::ok();
    }

    std::unique_ptr<RovozirezAudioProcessor> processor;
    // Becomes true only after prepareToPlay. Until then, and throughout a dry demo, where the
    // processor is null, the guard below does nothing. Both variables are declared before the
    // guard, so they still exist when it runs.
    bool prepared = false;
    // However the render ends from here on, a prepared processor releases its resources once.
    const juce::ScopeGuard releaseProcessor { [&]
                                              {
                                                  if (prepared)
                                                      processor->releaseResources();
                                              } };

    if (options.mode != Mode::demoDry)
    {
        // A render is not a session: no preset folder, so nothing is written into the user's
        // documents.
        processor = std::make_unique<RovozirezAudioProcessor> (juce::File());

        // As a host does when it opens a project: state first, then the automation, then playback.
        if (presetBlob.getSize() > 0)
            processor->setStateInformation (presetBlob.getData(), (int) presetBlob.getSize());

        // Comes after the preset, so a setting overrides the preset's value. The host-side call
        // takes a position from 0 to 1, hence the conversion from the raw value.
        for (const auto& setting : options.settings)
        {
            auto* parameter = processor->getParameterState().getParameter (setting.id);
            jassert (parameter != nullptr); // the command line checked the ID
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));
        }

        const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channelSet);
        layout.outputBuses.add (channelSet);
        // The layout has to be in place before prepareToPlay, which sets the processor up for the
        // channels it finds.
        if (! processor->setBusesLayout (layout))
            return juce::Result::fail ("the processor does not accept a " + channelSet.getDescription() + " layout");

        processor->setNonRealtime (true);
        // Stores rate and block size in the processor first, so that its getters already give the
        // right answers inside prepareToPlay.
        processor->setRateAndBufferSizeDetails (sampleRate, options.blockSize);
        processor->prepareToPlay (sampleRate, options.blockSize);
        prepared = true;

        summary.ranProcessor = true;
        // Read after prepareToPlay, where a processor may still change it. A negative report
        // counts as 0, so compensation never skips backwards.
        summary.latencySamples = std::max (0, processor->getLatencySamples());
        summary.latencyCompensated = options.latency == RenderOptions::Latency::compensated;
        summary.changedParameters = changedParameters (*processor);

        // Whole blocks, so that the input meets the same block boundaries as without it.
        if (options.preroll)
        {
            const juce::int64 block = options.blockSize;
            // Rounds up to whole blocks: 1000 settling samples in blocks of 512 become 1024, and 0
            // stays 0.
            summary.prerollSamples = (processor->getSettlingSamples() + block - 1) / block * block;
        }

        summary.processing =
            "Velmora, " + juce::String (options.blockSize) + "-sample blocks, "
            + (options.preroll ? "settled on " + juce::String ((double) summary.prerollSamples / sampleRate, 3)
                                     + " s of silence first"
                               : juce::String ("raw start (no pre-roll)"))
            + ", latency " + (summary.latencyCompensated ? "compensated" : "raw");
    }
    else
    {
        summary.processing = "none (the demo programme as synthesised)";
    }

    // Compensation feeds `skip` samples of silence after the input and drops as many from the
    // start, so the output has the input's length and lines up with it. The pre-roll's blocks
    // come before position 0 and leave nothing in the output.
    const juce::int64 skip = summary.latencyCompensated ? summary.latencySamples : 0;
    const juce::int64 total = length + skip;
    const juce::int64 preroll = summary.prerollSamples;

    juce::AudioBuffer<float> buffer (numChannels, options.blockSize);
    juce::MidiBuffer midi;

    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    // Counts in input samples, with the pre-roll below zero. The pre-roll is a multiple of the
    // block size, so with 1024 samples the blocks start at -1024, -512 and 0, and none holds both
    // pre-roll and input.
    for (juce::int64 fed = -preroll; fed < total;)
    {
        if (stopRequested())
            return juce::Result::fail (interruptedMessage);

        const int n = (int) std::min<juce::int64> (options.blockSize, total - fed);
        // With 1000 input samples, a skip of 100 and blocks of 512, the block at 512 takes 488
        // from the input and the last one, 76 samples from 1024, takes none; there the difference
        // is negative and the limit makes it 0.
        const int fromInput = fed < 0 ? 0 : (int) juce::jlimit<juce::int64> (0, n, length - fed);

        // The host's view of this block: n samples of the preallocated buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
        // The buffer still holds the last block's output. Clearing it supplies the silence for the
        // pre-roll, for the flush and for the rest of a block where the input ends.
        block.clear();
        if (fromInput > 0)
        {
            if (! reader->read (&block, 0, fromInput, fed, true, true))
                return juce::Result::fail ("reading " + summary.source + " failed");
            summary.inputLevel.add (block, 0, fromInput);
        }

        if (processor != nullptr)
        {
            const juce::ScopedLock lock (processor->getCallbackLock());
            processor->processBlock (block, midi);
        }

        // With a skip of 600 and blocks of 512, the first block keeps 512 - 600, less than
        // nothing, and is dropped; the second keeps 424 samples from offset 88. A pre-roll block
        // ends at 0 or before, so it keeps none. Over the whole run the kept samples add up to the
        // input's length.
        const auto firstKept = std::max (fed, skip);
        const int keep = (int) (fed + n - firstKept);
        if (keep > 0)
        {
            const int offset = (int) (firstKept - fed);
            summary.outputLevel.add (block, offset, keep);
            if (const auto written = destination.write (block, offset, keep); written.failed())
                return written;
        }

        fed += n;
        // The pre-roll counts as work, so the bar moves from the first block and reaches exactly 1
        // on the last.
        report ((double) (fed + preroll) / (double) (total + preroll));
    }

    // The only commit on this path. An interruption or a failed read or write returns before it.
    if (const auto committed = destination.commit(); committed.failed())
        return committed;

    summary.renderSeconds = secondsSince (startMs);
    // Has to wait for the end of the loop, because the peak and the non-finite count cover the
    // whole output only then.
    addLevelWarnings (summary, options.bitsPerSample);
    return juce::Result::ok();
}

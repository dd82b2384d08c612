#include "engine/RovozirezAudioProcessor.h"

#include "editor/RovozirezAudioProcessorEditor.h"
#include "engine/GainStageRamp.h"
#include "engine/NonFiniteGuard.h"
#include "engine/ParameterTable.h"
#include "engine/StateBlobValidator.h"
#include "engine/SwitchParameter.h"
#include "engine/SwitchSequence.h"
#include "presets/ProcessorPresetManager.h"

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
const juce::Identifier stateTreeType { "Velmora" };
const juce::Identifier parameterNodeType { "PARAM" };
const juce::Identifier parameterIdProperty { "id" };
const juce::Identifier parameterValueProperty { "value" };

// A documents folder the owner cannot write would make every preset save fail. Only the
// owner's write bit is added: the framework's setReadOnly (false) would open the folder to
// every user of the machine.
void giveOwnerWriteAccess (const juce::File& folder)
{
#if JUCE_WINDOWS
    if (folder.isDirectory() && ! folder.hasWriteAccess())
        folder.setReadOnly (false, false);
#else
    const auto path = folder.getFullPathName();
    struct stat info;
    if (::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        ::chmod (path.toRawUTF8(), (info.st_mode & 07777) | S_IWUSR);
#endif
}

// A stored parameter value that is not a number passes the parameters' range clipping and would
// reach the signal chain: it counts as missing, so the parameter takes its default. Other
// non-finite numbers go too, because the framework turns ids and names into text and has no text
// for them. An infinite parameter value stays, to be clipped into range like any other.
void dropNonFiniteNumbers (juce::ValueTree node, int depth)
{
    for (int i = node.getNumProperties(); --i >= 0;)
    {
        const auto name = node.getPropertyName (i);
        const auto value = node.getProperty (name);
        if (! value.isDouble() || std::isfinite ((double) value))
            continue;

        const bool clippedByParameter = depth == 1 && name == parameterValueProperty && ! std::isnan ((double) value);
        if (! clippedByParameter)
            node.removeProperty (name, nullptr);
    }

    for (auto child : node)
        dropNonFiniteNumbers (child, depth + 1);
}

juce::File presetFolderLocation()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    giveOwnerWriteAccess (documents);
    return documents.getChildFile ("Orvalen/Presets/Velmora/");
}
} // namespace

RovozirezAudioProcessor::RovozirezAudioProcessor() : RovozirezAudioProcessor (presetFolderLocation()) {}

RovozirezAudioProcessor::RovozirezAudioProcessor (const juce::File& presetFolder)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    parameters = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, stateTreeType, generateLayout());
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *parameters, presetFolder);
}

RovozirezAudioProcessor::~RovozirezAudioProcessor()
{
#if JUCE_LINUX || JUCE_BSD
    // The parameter tree flushes itself from a timer on JUCE's message thread. On Linux a plug-in
    // runs that thread itself, and the LV2 wrapper deletes the processor from the host's thread,
    // where the timer could fire into a tree half gone: hold the message thread while it goes.
    const juce::MessageManagerLock messageThreadLock;
#endif
    presetManager.reset();
    parameters.reset();
}

juce::AudioProcessorValueTreeState::ParameterLayout RovozirezAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& entry : ParameterTable::entries)
    {
        const juce::ParameterID id { entry.id, 0 };
        const auto label = juce::AudioParameterFloatAttributes().withLabel (entry.id);

        if (entry.kind == ParameterTable::Kind::continuous)
        {
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                id, entry.name,
                juce::NormalisableRange<float> (entry.minimum, entry.maximum, entry.step, ParameterTable::skew),
                entry.defaultValue, label));
        }
        else
        {
            layout.add (std::make_unique<SwitchParameter> (id, entry.name, entry.defaultValue != 0.0f, entry.id));
        }
    }

    return layout;
}

const juce::String RovozirezAudioProcessor::getName() const
{
    return "Velmora";
}

double RovozirezAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool RovozirezAudioProcessor::acceptsMidi() const
{
    return false;
}
bool RovozirezAudioProcessor::producesMidi() const
{
    return false;
}
bool RovozirezAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* RovozirezAudioProcessor::createEditor()
{
    return new RovozirezAudioProcessorEditor (*this);
}

bool RovozirezAudioProcessor::hasEditor() const
{
    return true;
}

int RovozirezAudioProcessor::getNumPrograms()
{
    return 1;
}
int RovozirezAudioProcessor::getCurrentProgram()
{
    return 0;
}
void RovozirezAudioProcessor::setCurrentProgram (int) {}
const juce::String RovozirezAudioProcessor::getProgramName (int)
{
    return {};
}
void RovozirezAudioProcessor::changeProgramName (int, const juce::String&) {}

bool RovozirezAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.outputBuses.getReference (0);
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.inputBuses.getReference (0);

    const bool outputSupported = output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
    return outputSupported && input == output;
}

// The host's bypass button and the panel's power switch are one control. Not so in LV2: its
// wrapper writes the host's "enabled" port into the bypass parameter before every block, which
// would throw the power switch (set from the panel, automation or a restored state) back off;
// there the host's bypass stays a separate pass-through.
juce::AudioProcessorParameter* RovozirezAudioProcessor::getBypassParameter() const
{
    if (wrapperType == wrapperType_LV2)
        return nullptr;
    return parameters->getParameter ("powerButton");
}

void RovozirezAudioProcessor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}

void RovozirezAudioProcessor::findLiveParameters()
{
    const auto find = [this] (const char* id) { return parameters->getRawParameterValue (id); };
    live.outtrim = find ("outtrimKnob");
    live.intrim = find ("intrimKnob");
    live.drymix = find ("drymixKnob");
    live.power = find ("powerButton");
    live.drive = find ("driveKnob");
    live.output = find ("outputKnob");
    live.lowPass = find ("lpKnob");
    live.highPass = find ("hpKnob");
    live.ultra = find ("ultraButton");
    live.bias = find ("BiasButton");
    live.autoGain = find ("AgainButton");
}

void RovozirezAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    findLiveParameters();
    preparedSampleRate = sampleRate;

    const auto numChannels = getTotalNumOutputChannels();
    preparedNumChannels = numChannels;
    preparedBlockSize = juce::jmax (0, samplesPerBlock);
    const juce::dsp::ProcessSpec processSpec { sampleRate, (juce::uint32) preparedBlockSize,
                                               (juce::uint32) numChannels };

    const auto settings = readBlockSettings();
    models.prepare (sampleRate, settings.ultra, settings.bias);
    modelPath.prepare (sampleRate, numChannels, preparedBlockSize);
    inputStage.prepare (processSpec);
    outputStage.prepare (processSpec);
    meter.prepare (sampleRate);

    for (auto& detector : rmsDetectors)
        detector.initialize ((float) sampleRate, (float) samplesPerBlock, 0);

    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != preparedBlockSize)
        dryBuffer.setSize (numChannels, preparedBlockSize);

    setLatencySamples (modelPath.getLatencySamples());
    bypassDelay.prepare (numChannels, modelPath.getLatencySamples());

    isPrepared = true;
}

void RovozirezAudioProcessor::releaseResources()
{
    inputStage.reset();
    outputStage.reset();
    models.release();
    meter.release();

    isPrepared = false;
}

void RovozirezAudioProcessor::requestSwitchDip() noexcept
{
    models.requestDip();
}

int RovozirezAudioProcessor::getSettlingSamples() const noexcept
{
    // The glides and the sequence run side by side; their sum leaves the filters and the models
    // a whole glide after the swap to settle.
    const auto glideSamples = (int) std::ceil (GainStageRamp::seconds * preparedSampleRate);
    return glideSamples + SwitchSequence::selectionStart * preparedBlockSize;
}

BlockSettings RovozirezAudioProcessor::readBlockSettings() const noexcept
{
    BlockSettings settings;
    settings.outputTrimDb = live.outtrim->load();
    settings.inputTrimDb = live.intrim->load();
    settings.wetFraction = live.drymix->load() / 100.0f;
    settings.power = live.power->load() != 0.0f;
    settings.drive = live.drive->load();
    settings.outputDb = live.output->load();
    settings.lowPassHz = live.lowPass->load();
    settings.highPassHz = live.highPass->load();
    settings.ultra = live.ultra->load() != 0.0f;
    settings.bias = live.bias->load() != 0.0f;
    settings.autoGainButton = live.autoGain->load() != 0.0f;
    return settings;
}

void RovozirezAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processInPreparedBlocks (buffer, false);
}

// The LV2 host's own bypass (the other formats' bypass is the power switch).
void RovozirezAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processInPreparedBlocks (buffer, true);
}

void RovozirezAudioProcessor::processInPreparedBlocks (juce::AudioBuffer<float>& buffer, bool hostBypass) noexcept
{
    if (! isPrepared)
        return;

    // A host that widened the layout without preparing again: the oversamplers, the DC blocker
    // and the delay lines only have the prepared channels, so the chain runs on those and the
    // others are silenced.
    if (buffer.getNumChannels() > preparedNumChannels)
    {
        for (int channel = preparedNumChannels; channel < buffer.getNumChannels(); ++channel)
            buffer.clear (channel, 0, buffer.getNumSamples());

        juce::AudioBuffer<float> preparedChannels (buffer.getArrayOfWritePointers(), preparedNumChannels,
                                                   buffer.getNumSamples());
        processInPreparedBlocks (preparedChannels, hostBypass);
        return;
    }

    // A host that sent more samples than the preparation's largest block: the oversamplers and
    // the dry copy only hold that many, so the block runs as consecutive blocks of at most the
    // prepared size, each exactly as if the host had sent it. After a preparation for empty
    // blocks nothing can be processed; such a block is left as it came.
    if (buffer.getNumSamples() > preparedBlockSize)
    {
        if (preparedBlockSize <= 0)
            return;

        auto* const* channelPointers = buffer.getArrayOfWritePointers();
        const int totalSamples = buffer.getNumSamples();
        for (int start = 0; start < totalSamples; start += preparedBlockSize)
        {
            juce::AudioBuffer<float> part (channelPointers, buffer.getNumChannels(), start,
                                           juce::jmin (preparedBlockSize, totalSamples - start));
            processPreparedBlock (part, hostBypass);
        }
        return;
    }

    processPreparedBlock (buffer, hostBypass);
}

void RovozirezAudioProcessor::processPreparedBlock (juce::AudioBuffer<float>& buffer, bool hostBypass) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int numInputChannels = getTotalNumInputChannels();
    const int numChannels = juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels());
    const int numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int channel = numInputChannels; channel < numChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    const auto settings = readBlockSettings();
    if (settings.power || hostBypass)
    {
        passThroughDelayed (buffer, numChannels);
        return;
    }

    const bool inputNonFinite = NonFiniteGuard::containsNonFinite (channels, numChannels, numSamples);
    bypassDelay.write (channels, numChannels, numSamples);

    models.beginBlock (preparedSampleRate, settings.ultra, settings.bias);
    dryBuffer.makeCopyOf (buffer, true);

    auto wet = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) numChannels);
    inputStage.process (wet, settings);
    meter.measureInput (buffer, numInputChannels, numSamples);

    modelPath.process (wet, juce::dsp::AudioBlock<float> (dryBuffer), settings.ultra, models, settings.drive);

    outputStage.removeDc (wet);
    meter.measureOutput (buffer, numInputChannels, numSamples, settings.bias);

    if (models.advanceSequence (channels, numChannels, numSamples))
        outputStage.resetDcBlocker(); // the new pair starts from a clean filter

    outputStage.process (buffer, numChannels, dryBuffer, settings);

    // A non-finite sample from the host (or one the chain produced) never reaches the output,
    // and the memories it went through are cleared, so the next clean block sounds normal.
    const bool outputNonFinite = NonFiniteGuard::replaceNonFinite (channels, numChannels, numSamples);
    if (inputNonFinite || outputNonFinite)
        clearSignalMemories();
}

// Bypassed, nothing moves but the meter, which heads for rest.
void RovozirezAudioProcessor::passThroughDelayed (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    bypassDelay.process (buffer.getArrayOfWritePointers(), numChannels, buffer.getNumSamples());
    meter.stepToRest();
}

void RovozirezAudioProcessor::clearSignalMemories() noexcept
{
    inputStage.reset();
    outputStage.reset();
    modelPath.reset();
    bypassDelay.reset();
    models.resetInstancesThatRan();
}

void RovozirezAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters->copyState();
    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void RovozirezAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Host projects and preset files are outside input; the framework's reader must only see
    // blobs whose counts, sizes and nesting it can follow without running away.
    if (! StateBlobValidator::isSafeToRead (data, (size_t) sizeInBytes))
        return;

    juce::MemoryInputStream stream (data, (size_t) sizeInBytes, false);
    auto restored = juce::ValueTree::readFromStream (stream);
    if (! restored.isValid())
        return;

    dropNonFiniteNumbers (restored, 0);

    // A parameter without a node in the restored tree keeps its current value and gets a node
    // holding only its id. The value tree state would give it its default instead, so the node
    // is appended with the current value (the re-binding then changes nothing) and that value
    // is taken out again once the tree is in place.
    juce::StringArray unboundIds;
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || restored.getChildWithProperty (parameterIdProperty, ranged->paramID).isValid())
            continue;
        unboundIds.add (ranged->paramID);
    }
    unboundIds.sort (false);

    for (const auto& id : unboundIds)
    {
        juce::ValueTree node (parameterNodeType);
        node.setProperty (parameterIdProperty, id, nullptr);
        node.setProperty (parameterValueProperty, parameters->getRawParameterValue (id)->load(), nullptr);
        restored.appendChild (node, nullptr);
    }

    parameters->replaceState (restored);

    if (unboundIds.isEmpty())
        return;

    // The value tree state is a private listener of its own tree; while the value is taken out
    // it must not hear it, or it would re-bind the parameter to its default.
    auto* stateListener = (juce::ValueTree::Listener*) parameters.get();
    parameters->state.removeListener (stateListener);
    for (const auto& id : unboundIds)
        parameters->state.getChildWithProperty (parameterIdProperty, id)
            .removeProperty (parameterValueProperty, nullptr);
    parameters->state.addListener (stateListener);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RovozirezAudioProcessor();
}

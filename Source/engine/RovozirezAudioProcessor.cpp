#include "engine/RovozirezAudioProcessor.h"

#include "editor/RovozirezAudioProcessorEditor.h"
#include "engine/CompressionMeter.h"
#include "engine/FirstOrderFilterDesign.h"
#include "engine/ModelSlotTable.h"
#include "engine/NonFiniteGuard.h"
#include "engine/ParameterTable.h"
#include "engine/StateBlobValidator.h"
#include "engine/SwitchParameter.h"
#include "engine/SwitchSequence.h"
#include "model/BuiltInModels.h"
#include "presets/ProcessorPresetManager.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
// Fixed first-order designs used until the first preparation replaces them (44.1 kHz).
constexpr double constructionSampleRate = 44100.0; // Hz
constexpr float constructionHighPassHz = 20.0f;
constexpr float constructionLowPassHz = 20000.0f;

// Preparation and block chain.
constexpr float dcBlockerHz = 10.0f;
constexpr double meterRampSeconds = 0.002;   // counted in blocks: the meter steps once per block
constexpr double gainRampSeconds = 0.5;
constexpr float fixedHighPassHz = 20.0f;     // until the first block designs from the knobs
constexpr float fixedLowPassHz = 20000.0f;
constexpr float gainFloorDb = -100.0f;       // at or below: silence

// Per-block constants chosen by the recovery (bias) switch.
constexpr float modelLevelBiasOff = 0.27001f; // linear, about -11.37 dB
constexpr float modelLevelBiasOn = 0.198572f; // linear, about -14.04 dB
constexpr float autoGainMakeupBiasOffDb = 5.08126f;
constexpr float autoGainMakeupBiasOnDb = 6.77306f;
constexpr float autoGainDriveThreshold = 0.5f; // drive above this gets the fixed makeup
constexpr float meterExponentBiasOff = 1.8f;
constexpr float meterExponentBiasOn = 1.0f;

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

RovozirezAudioProcessor::RovozirezAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    highPassLeft.coefficients = Coefficients::makeFirstOrderHighPass (constructionSampleRate, constructionHighPassHz);
    highPassRight.coefficients = Coefficients::makeFirstOrderHighPass (constructionSampleRate, constructionHighPassHz);
    lowPassLeft.coefficients = Coefficients::makeFirstOrderLowPass (constructionSampleRate, constructionLowPassHz);
    lowPassRight.coefficients = Coefficients::makeFirstOrderLowPass (constructionSampleRate, constructionLowPassHz);

    loadBuiltInModels();

    parameters = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, stateTreeType, generateLayout());
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *parameters, presetFolderLocation());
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

void RovozirezAudioProcessor::loadBuiltInModels()
{
    // All copies first, then twenty parses: each slot's document goes into both channels.
    std::array<juce::MemoryBlock, numModelSlots> documents;
    for (int slot = 0; slot < numModelSlots; ++slot)
    {
        const auto resource = BuiltInModels::documentForSlot (slot);
        documents[(size_t) slot] = juce::MemoryBlock (resource.data, resource.size);
    }

    for (size_t slot = 0; slot < (size_t) numModelSlots; ++slot)
    {
        leftModels[slot].load_json (documents[slot]);
        rightModels[slot].load_json (documents[slot]);
    }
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

const juce::String RovozirezAudioProcessor::getName() const { return "Velmora"; }

double RovozirezAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool RovozirezAudioProcessor::acceptsMidi() const { return false; }
bool RovozirezAudioProcessor::producesMidi() const { return false; }
bool RovozirezAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* RovozirezAudioProcessor::createEditor()
{
    return new RovozirezAudioProcessorEditor (*this);
}

bool RovozirezAudioProcessor::hasEditor() const { return true; }

int RovozirezAudioProcessor::getNumPrograms() { return 1; }
int RovozirezAudioProcessor::getCurrentProgram() { return 0; }
void RovozirezAudioProcessor::setCurrentProgram (int) {}
const juce::String RovozirezAudioProcessor::getProgramName (int) { return {}; }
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
    const juce::dsp::ProcessSpec processSpec { sampleRate, (juce::uint32) juce::jmax (0, samplesPerBlock),
                                               (juce::uint32) numChannels };

    *dcBlocker.state = *juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, dcBlockerHz);
    dcBlocker.prepare (processSpec);

    meterSmoother.reset (sampleRate, meterRampSeconds);
    stepMeterToRest();

    const bool ultra = live.ultra->load() != 0.0f;
    const bool bias = live.bias->load() != 0.0f;

    oversamplingOrder = ModelSlotTable::oversamplingOrderFor (sampleRate, oversamplingOrder);
    const int slot = ModelSlotTable::slotFor (sampleRate, ultra, bias);

    for (size_t s = 0; s < (size_t) numModelSlots; ++s)
        slotSharesWeights[s] = leftModels[s].hasSameWeightsAs (rightModels[s]);

    if (slot != ModelSlotTable::noSlot)
    {
        activeModelLeft = pendingModelLeft = &leftModels[(size_t) slot];
        activeModelRight = pendingModelRight = &rightModels[(size_t) slot];
        activePairSharesWeights = pendingPairSharesWeights = slotSharesWeights[(size_t) slot];
        modelIsConditioned = leftModels[(size_t) slot].inputSize >= 2;
        switchBlockCountdown = 0;
        modelReady = true;
    }

    const auto makeOversampler = [&]
    {
        auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
            (size_t) numChannels, (size_t) oversamplingOrder,
            juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler->initProcessing ((size_t) juce::jmax (0, samplesPerBlock));
        return oversampler;
    };
    wetOversampler.reset();
    wetOversampler = makeOversampler();
    dryOversampler.reset();
    dryOversampler = makeOversampler();

    highPassLeft.reset();
    highPassRight.reset();
    lowPassLeft.reset();
    lowPassRight.reset();

    for (auto& detector : rmsDetectors)
        detector.initialize ((float) sampleRate, (float) samplesPerBlock, 0);

    for (auto* gain : { &inputTrimGain, &driveGain, &outputTrimGain, &dryGain, &modelLevelGain, &outputGain })
    {
        gain->prepare (processSpec);
        gain->setRampDurationSeconds (gainRampSeconds);
    }

    FirstOrderFilterDesign::assignHighPass (*highPassLeft.coefficients, sampleRate, fixedHighPassHz);
    FirstOrderFilterDesign::assignHighPass (*highPassRight.coefficients, sampleRate, fixedHighPassHz);
    FirstOrderFilterDesign::assignLowPass (*lowPassLeft.coefficients, sampleRate, fixedLowPassHz);
    FirstOrderFilterDesign::assignLowPass (*lowPassRight.coefficients, sampleRate, fixedLowPassHz);

    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != samplesPerBlock)
        dryBuffer.setSize (numChannels, juce::jmax (0, samplesPerBlock));

    if (activeModelLeft != nullptr)
        activeModelLeft->reset();
    if (activeModelRight != nullptr)
        activeModelRight->reset();

    // The oversampler's delay is what the host compensates; the host-rate mode adds the same
    // whole-sample delay on purpose, so the figure holds whichever mode is running.
    const auto latency = (int) wetOversampler->getLatencyInSamples();
    setLatencySamples (latency);
    wetLatencyDelay.prepare (numChannels, latency);
    dryLatencyDelay.prepare (numChannels, latency);

    isPrepared = true;
    switchBlockCountdown = SwitchSequence::dipStart;
    publishedCountdown = SwitchSequence::dipStart;
}

void RovozirezAudioProcessor::releaseResources()
{
    dcBlocker.reset();

    highPassLeft.reset();
    highPassRight.reset();
    lowPassLeft.reset();
    lowPassRight.reset();

    if (activeModelLeft != nullptr)
        activeModelLeft->reset();
    if (activeModelRight != nullptr)
        activeModelRight->reset();

    switchBlockCountdown = SwitchSequence::dipStart;
    publishedCountdown = SwitchSequence::dipStart;

    meterSmoother.setTargetValue (CompressionMeter::restPosition);
    meterLevel = CompressionMeter::restPosition;

    isPrepared = false;
}

void RovozirezAudioProcessor::requestSwitchDip() noexcept
{
    switchBlockCountdown = SwitchSequence::dipStart;
}

void RovozirezAudioProcessor::stepMeterToRest() noexcept
{
    meterSmoother.setTargetValue (CompressionMeter::restPosition);
    meterLevel = meterSmoother.getNextValue();
}

void RovozirezAudioProcessor::runActiveModels (float* left, float* right, int numSamples, float drive) noexcept
{
    // Both channels always run the same slot; the pair kernel gives the same samples as two
    // separate runs, faster. It needs the two instances to share their weights.
    if (right != nullptr && activePairSharesWeights)
    {
        if (modelIsConditioned)
            RT_LSTM::processPair (*activeModelLeft, *activeModelRight, left, right, drive, left, right, numSamples);
        else
            RT_LSTM::processPair (*activeModelLeft, *activeModelRight, left, right, left, right, numSamples);
        return;
    }

    if (modelIsConditioned)
        activeModelLeft->process (left, drive, left, numSamples);
    else
        activeModelLeft->process (left, left, numSamples);

    if (right != nullptr)
    {
        if (modelIsConditioned)
            activeModelRight->process (right, drive, right, numSamples);
        else
            activeModelRight->process (right, right, numSamples);
    }
}

void RovozirezAudioProcessor::clearSignalMemories() noexcept
{
    highPassLeft.reset();
    highPassRight.reset();
    lowPassLeft.reset();
    lowPassRight.reset();
    dcBlocker.reset();

    if (wetOversampler != nullptr)
        wetOversampler->reset();
    if (dryOversampler != nullptr)
        dryOversampler->reset();

    wetLatencyDelay.reset();
    dryLatencyDelay.reset();

    // Every instance that may have run in this block: the active pair, and the pair it replaced
    // when this block performed a swap (the models run before the swap step).
    for (auto* model : { activeModelLeft, activeModelRight, modelsRunThisBlock[0], modelsRunThisBlock[1] })
        if (model != nullptr)
            model->reset();
}

void RovozirezAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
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
        processBlock (preparedChannels, midi);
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
            processBlock (part, midi);
        }
        return;
    }

    juce::ScopedNoDenormals noDenormals;

    const int numInputChannels = getTotalNumInputChannels();
    const int numChannels = juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels());
    const int numSamples = buffer.getNumSamples();
    const bool stereo = numChannels >= 2;

    for (int channel = numInputChannels; channel < numChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    const float outtrimDb = live.outtrim->load();
    const float intrimDb = live.intrim->load();
    const float mix = live.drymix->load() / 100.0f;
    const bool power = live.power->load() != 0.0f;
    const float drive = live.drive->load();
    const float outputDb = live.output->load();
    const float lowPassHz = live.lowPass->load();
    const float highPassHz = live.highPass->load();
    const bool ultra = live.ultra->load() != 0.0f;
    const bool bias = live.bias->load() != 0.0f;
    const bool autoGainOff = live.autoGain->load() == 0.0f;

    if (power)
    {
        stepMeterToRest();
        return;
    }

    auto* const* channels = buffer.getArrayOfWritePointers();
    const bool inputNonFinite = NonFiniteGuard::containsNonFinite (channels, numChannels, numSamples);
    modelsRunThisBlock = { nullptr, nullptr };

    // Switch sequence: anything but our own last value in the countdown was stored by the editor.
    const int observedCountdown = switchBlockCountdown.load();
    int step = publishedCountdown;
    if (observedCountdown != publishedCountdown)
        step = SwitchSequence::acceptRequest (publishedCountdown, observedCountdown);

    if (ultra != lastUltra)
    {
        switchesChanged = true;
        lastUltra = ultra;
    }
    if (bias != lastBias)
    {
        switchesChanged = true;
        lastBias = bias;
    }
    if (switchesChanged)
    {
        const int slot = ModelSlotTable::slotFor (preparedSampleRate, ultra, bias);
        if (slot != ModelSlotTable::noSlot)
        {
            pendingModelLeft = &leftModels[(size_t) slot];
            pendingModelRight = &rightModels[(size_t) slot];
            pendingPairSharesWeights = slotSharesWeights[(size_t) slot];
            step = SwitchSequence::selectionStart;
            modelReady = true;
        }
        switchesChanged = false;
    }

    dryBuffer.makeCopyOf (buffer, true);

    driveGain.setGainLinear (drive);
    inputTrimGain.setGainDecibels (intrimDb);
    FirstOrderFilterDesign::assignHighPass (*highPassLeft.coefficients, preparedSampleRate, highPassHz);
    FirstOrderFilterDesign::assignHighPass (*highPassRight.coefficients, preparedSampleRate, highPassHz);
    FirstOrderFilterDesign::assignLowPass (*lowPassLeft.coefficients, preparedSampleRate, lowPassHz);
    FirstOrderFilterDesign::assignLowPass (*lowPassRight.coefficients, preparedSampleRate, lowPassHz);
    modelLevelTarget = bias ? modelLevelBiasOn : modelLevelBiasOff;
    autoGainMakeupDb = bias ? autoGainMakeupBiasOnDb : autoGainMakeupBiasOffDb;
    meterExponent = bias ? meterExponentBiasOn : meterExponentBiasOff;
    dryGain.setGainLinear (1.0f - mix);
    wetGain.setGainLinear (mix);
    modelLevelGain.setGainLinear (modelLevelTarget);
    outputTrimGain.setGainDecibels (outtrimDb);

    juce::dsp::AudioBlock<float> wetBlock (buffer);
    wetBlock = wetBlock.getSubsetChannelBlock (0, (size_t) numChannels);
    const juce::dsp::ProcessContextReplacing<float> wetContext (wetBlock);
    inputTrimGain.process (wetContext);
    driveGain.process (wetContext);

    const auto filterChannel = [numSamples] (juce::dsp::IIR::Filter<float>& filter, float* samples)
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = filter.processSample (samples[i]);
    };
    if (numSamples > 0)
    {
        filterChannel (highPassLeft, channels[0]);
        if (stereo)
            filterChannel (highPassRight, channels[1]);
    }

    inputRms = CompressionMeter::blockRms (buffer, numInputChannels, numSamples);

    juce::dsp::AudioBlock<float> dryBlock (dryBuffer);
    auto* const* dryChannels = dryBuffer.getArrayOfWritePointers();
    const int numDryChannels = dryBuffer.getNumChannels();

    // A first selection (made when preparation found no pair, at an unlisted rate in the host-rate
    // mode) marks the models ready before its swap: until the swap there is no pair to run.
    const bool runModels = modelReady && activeModelLeft != nullptr && activeModelRight != nullptr;
    if (runModels)
        modelsRunThisBlock = { activeModelLeft, stereo ? activeModelRight : nullptr };

    if (ultra)
    {
        if (runModels)
            runActiveModels (channels[0], stereo ? channels[1] : nullptr, numSamples, drive);

        // The oversampled mode delays both paths by the oversampler's latency; here the same
        // whole-sample delay keeps the reported latency true.
        wetLatencyDelay.process (channels, numChannels, numSamples);
        dryLatencyDelay.process (dryChannels, numDryChannels, numSamples);
    }
    else
    {
        dryLatencyDelay.write (dryChannels, numDryChannels, numSamples);

        auto upsampledWet = wetOversampler->processSamplesUp (wetBlock);
        dryOversampler->processSamplesUp (dryBlock);

        if (runModels && upsampledWet.getNumChannels() > 0)
        {
            const bool upsampledStereo = stereo && upsampledWet.getNumChannels() >= 2;
            runActiveModels (upsampledWet.getChannelPointer (0),
                             upsampledStereo ? upsampledWet.getChannelPointer (1) : nullptr,
                             (int) upsampledWet.getNumSamples(), drive);
        }

        wetOversampler->processSamplesDown (wetBlock);
        dryOversampler->processSamplesDown (dryBlock);

        wetLatencyDelay.write (channels, numChannels, numSamples);
    }

    dcBlocker.process (wetContext);

    outputRms = CompressionMeter::blockRms (buffer, numInputChannels, numSamples);
    meterSmoother.setTargetValue (CompressionMeter::targetFor (inputRms, outputRms, meterExponent));
    meterLevel = meterSmoother.getNextValue();

    if (step >= 1)
    {
        if (SwitchSequence::swapsAt (step) && pendingModelLeft != nullptr)
        {
            activeModelLeft = pendingModelLeft;
            activeModelRight = pendingModelRight;
            activePairSharesWeights = pendingPairSharesWeights;
            dcBlocker.reset();
            modelIsConditioned = activeModelLeft->inputSize >= 2;
        }

        SwitchSequence::apply (step, channels, numChannels, numSamples);
        --step;
    }

    // If the editor stored a request while this block ran, it stays in the countdown and is
    // taken up by the next block.
    auto expectedCountdown = observedCountdown;
    switchBlockCountdown.compare_exchange_strong (expectedCountdown, step);
    publishedCountdown = step;

    if (numSamples > 0)
    {
        filterChannel (lowPassLeft, channels[0]);
        if (stereo)
            filterChannel (lowPassRight, channels[1]);
    }

    wetGain.process (wetContext);
    modelLevelGain.process (wetContext);

    if (! autoGainOff)
    {
        outputGain.setGainDecibels (outputDb);
    }
    else if (drive > autoGainDriveThreshold)
    {
        outputGain.setGainDecibels (outputDb + autoGainMakeupDb);
    }
    else
    {
        // Undo the drive attenuation exactly.
        const float driveDb = drive > 0.0f ? juce::jmax (20.0f * std::log10 (drive), gainFloorDb) : gainFloorDb;
        outputGain.setGainDecibels (outputDb - driveDb);
    }
    outputGain.process (wetContext);

    dryGain.process (juce::dsp::ProcessContextReplacing<float> (dryBlock));

    const int mixSamples = juce::jmin (numSamples, dryBuffer.getNumSamples());
    for (int channel = 0; channel < juce::jmin (numChannels, numDryChannels); ++channel)
        buffer.addFrom (channel, 0, dryBuffer, channel, 0, mixSamples);

    outputTrimGain.process (wetContext);

    // A non-finite sample from the host (or one the chain produced) never reaches the output,
    // and the memories it went through are cleared, so the next clean block sounds normal.
    const bool outputNonFinite = NonFiniteGuard::replaceNonFinite (channels, numChannels, numSamples);
    if (inputNonFinite || outputNonFinite)
        clearSignalMemories();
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
        parameters->state.getChildWithProperty (parameterIdProperty, id).removeProperty (parameterValueProperty, nullptr);
    parameters->state.addListener (stateListener);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RovozirezAudioProcessor();
}

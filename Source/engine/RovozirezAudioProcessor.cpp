#include "engine/RovozirezAudioProcessor.h"

#include "editor/RovozirezAudioProcessorEditor.h"
#include "engine/ParameterTable.h"
#include "model/BuiltInModels.h"
#include "presets/ProcessorPresetManager.h"

namespace
{
// Fixed first-order designs used until the first preparation replaces them (44.1 kHz).
constexpr double constructionSampleRate = 44100.0; // Hz
constexpr float constructionHighPassHz = 20.0f;
constexpr float constructionLowPassHz = 20000.0f;

const juce::Identifier stateTreeType { "Velmora" };
const juce::Identifier parameterNodeType { "PARAM" };
const juce::Identifier parameterIdProperty { "id" };
const juce::Identifier parameterValueProperty { "value" };

juce::File presetFolderLocation()
{
    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    // A documents folder the owner cannot write would make every preset save fail.
    if (documents.isDirectory() && ! documents.hasWriteAccess())
        documents.setReadOnly (false, false);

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

RovozirezAudioProcessor::~RovozirezAudioProcessor() = default;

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
            layout.add (std::make_unique<juce::AudioParameterBool> (
                id, entry.name, entry.defaultValue != 0.0f, juce::AudioParameterBoolAttributes().withLabel (entry.id)));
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

void RovozirezAudioProcessor::prepareToPlay (double, int)
{
    isPrepared = true;
}

void RovozirezAudioProcessor::releaseResources()
{
    isPrepared = false;
}

void RovozirezAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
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

    juce::MemoryInputStream stream (data, (size_t) sizeInBytes, false);
    auto restored = juce::ValueTree::readFromStream (stream);
    if (! restored.isValid())
        return;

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

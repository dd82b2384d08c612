// The built VST3 and LV2 plug-ins, loaded through JUCE's own hosting classes, compared with the
// processor called directly (velmora-host-reference renders the same programme with the same
// settings and block sizes). This program has its own JUCE build with hosting enabled and so
// cannot link the plug-in's shared code; everything it knows of the plug-in comes through the
// plug-in formats, apart from the parameter table and the test signal, which both sides share.

#include "HostTestSignal.h"
#include "HostedPlugins.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

namespace
{
constexpr float formatTolerance = 1.0e-6f; // largest difference allowed where a format converts values
constexpr int latencyMessageWaitMs = 20;
constexpr int latencyDeliveryTimeoutMs = 10000; // a loaded machine can hold the restart message back for long

struct Rendering
{
    juce::AudioBuffer<float> audio;
    juce::MemoryBlock state;
    int latency = -1;
};

// The programme as a bypassed plug-in gives it back: held back by the reported latency, so that it
// lines up with the processed signal in a host that compensates.
juce::AudioBuffer<float> delayedProgramme (double sampleRate, int latency)
{
    const auto input = programme (sampleRate);
    juce::AudioBuffer<float> delayed (input.getNumChannels(), input.getNumSamples());
    delayed.clear();
    for (int channel = 0; channel < input.getNumChannels(); ++channel)
        delayed.copyFrom (channel, latency, input, channel, 0, input.getNumSamples() - latency);
    return delayed;
}

// The order in which a format's wrapper prepares the processor and hands it the host's settings.
// Preparation chooses the model pair from the switches, so the order is audible: the VST3 wrapper
// has the parameters before preparation; the LV2 wrapper prepares when it is instantiated and
// receives the parameters with the first block.
const char* settingsOrder (Format format)
{
    return format == Format::vst3 ? "before-prepare" : "after-prepare";
}

// Runs the directly called processor once per case; results are kept for the other tests.
const Rendering& reference (Format format, double sampleRate, const std::string& scheme, const std::string& settings)
{
    static std::map<std::tuple<std::string, double, std::string, std::string>, Rendering> cache;
    const auto key = std::make_tuple (std::string (settingsOrder (format)), sampleRate, scheme, settings);
    if (auto found = cache.find (key); found != cache.end())
        return found->second;

    auto& result = cache[key];
    // A unique name: CTest runs several of these processes at once over one temporary folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("velmora-host-reference-" + juce::Uuid().toString());
    folder.createDirectory();
    const auto audioFile = folder.getChildFile ("audio.f32");
    const auto stateFile = folder.getChildFile ("state.bin");

    juce::ChildProcess child;
    const juce::StringArray command {
        VELMORA_HOST_REFERENCE,      juce::String (sampleRate, 1), scheme, settings, audioFile.getFullPathName(),
        stateFile.getFullPathName(), settingsOrder (format)
    };
    if (! child.start (command))
    {
        ADD_FAILURE() << "cannot start " << VELMORA_HOST_REFERENCE;
        return result;
    }
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    if (child.getExitCode() != 0 || ! output.startsWith ("latency "))
    {
        ADD_FAILURE() << "reference renderer failed: " << output;
        return result;
    }
    result.latency = output.fromFirstOccurrenceOf ("latency ", false, false).getIntValue();

    juce::MemoryBlock audio;
    audioFile.loadFileAsData (audio);
    stateFile.loadFileAsData (result.state);
    const auto length = (int) HostTestSignal::programmeLength (sampleRate);
    if (audio.getSize() != sizeof (float) * (size_t) (length * HostTestSignal::numChannels))
    {
        ADD_FAILURE() << "reference renderer wrote " << audio.getSize() << " bytes";
        return result;
    }
    result.audio.setSize (HostTestSignal::numChannels, length);
    for (int channel = 0; channel < HostTestSignal::numChannels; ++channel)
        result.audio.copyFrom (channel, 0, static_cast<const float*> (audio.getData()) + channel * length, length);

    folder.deleteRecursively();
    return result;
}

// The latency the host has been told of, once any pending restart message has arrived. The
// wrapper posts that message asynchronously, so on a busy machine it may still be queued when
// rendering ends; the host would get it from its event loop, and so does this.
int deliveredLatency (juce::AudioPluginInstance& plugin, int expected)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) latencyDeliveryTimeoutMs;
    while (plugin.getLatencySamples() != expected && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (latencyMessageWaitMs);
    return plugin.getLatencySamples();
}

// Drives one or more hosted instances the way a host does: same block sizes as the reference,
// instances processed in turn, block after block.
std::vector<juce::AudioBuffer<float>> renderHosted (const std::vector<juce::AudioPluginInstance*>& plugins,
                                                    double sampleRate, const std::vector<int>& scheme)
{
    const auto input = programme (sampleRate);
    const auto length = input.getNumSamples();
    const auto maximumBlock = HostTestSignal::maximumBlock (scheme);

    for (auto* plugin : plugins)
    {
        plugin->enableAllBuses();
        plugin->prepareToPlay (sampleRate, maximumBlock);
    }
    // The VST3 wrapper tells the host of a new latency through a restart request posted to the
    // message thread, as a host's own event loop would deliver it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (latencyMessageWaitMs);

    std::vector<juce::AudioBuffer<float>> outputs (plugins.size(),
                                                   juce::AudioBuffer<float> (HostTestSignal::numChannels, length));
    juce::AudioBuffer<float> block (HostTestSignal::numChannels, maximumBlock);
    juce::MidiBuffer midi;

    size_t schemeIndex = 0;
    for (int start = 0; start < length;)
    {
        const int size = juce::jmin (scheme[schemeIndex++ % scheme.size()], length - start);
        for (size_t p = 0; p < plugins.size(); ++p)
        {
            block.setSize (HostTestSignal::numChannels, size, false, false, true);
            for (int channel = 0; channel < HostTestSignal::numChannels; ++channel)
                block.copyFrom (channel, 0, input, channel, start, size);
            midi.clear();
            plugins[p]->processBlock (block, midi);
            for (int channel = 0; channel < HostTestSignal::numChannels; ++channel)
                outputs[p].copyFrom (channel, start, block, channel, 0, size);
        }
        start += size;
    }
    return outputs;
}

struct Difference
{
    float largest = 0.0f;
    int channel = -1;
    int index = -1;
};

Difference largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    Difference result;
    for (int channel = 0; channel < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++channel)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
        {
            const auto d = std::abs (a.getSample (channel, i) - b.getSample (channel, i));
            if (! (d <= result.largest)) // also catches NaN
            {
                result = { std::isnan (d) ? INFINITY : d, channel, i };
                if (std::isnan (d))
                    return result;
            }
        }
    return result;
}

void expectSameAudio (const juce::AudioBuffer<float>& hosted, const juce::AudioBuffer<float>& direct,
                      const std::string& what)
{
    ASSERT_EQ (hosted.getNumChannels(), direct.getNumChannels()) << what;
    ASSERT_EQ (hosted.getNumSamples(), direct.getNumSamples()) << what;
    const auto difference = largestDifference (hosted, direct);
    EXPECT_LE (difference.largest, formatTolerance)
        << what << ": channel " << difference.channel << " sample " << difference.index << " hosted "
        << hosted.getSample (juce::jmax (0, difference.channel), juce::jmax (0, difference.index)) << " direct "
        << direct.getSample (juce::jmax (0, difference.channel), juce::jmax (0, difference.index));
}

bool containsBytes (const juce::MemoryBlock& haystack, const void* needle, size_t size)
{
    const auto* begin = static_cast<const char*> (haystack.getData());
    const auto* end = begin + haystack.getSize();
    const auto* first = static_cast<const char*> (needle);
    return size > 0 && std::search (begin, end, first, first + size) != end;
}

// The processor's own blob inside the format's state: the VST3 host wraps the component state
// as base64 in XML; the LV2 plug-in stores the blob in JUCE's base64 text, which the LV2 host
// keeps inside its Turtle.
bool stateCarriesBlob (Format format, const juce::MemoryBlock& hostState, const juce::MemoryBlock& blob)
{
    if (format == Format::vst3)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* element = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (element == nullptr)
            return false;
        juce::MemoryBlock component;
        component.fromBase64Encoding (element->getAllSubText());
        return containsBytes (component, blob.getData(), blob.getSize());
    }

    const auto text = blob.toBase64Encoding();
    return containsBytes (hostState, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

class HostedPluginTest : public ::testing::TestWithParam<Format>
{
};

TEST_P (HostedPluginTest, ShowsTheElevenParametersWithTheirNamesRangesAndDefaults)
{
    const auto format = GetParam();
    auto plugin = loadPlugin (format, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getParameters();

    for (size_t i = 0; i < ParameterTable::entries.size(); ++i)
    {
        const auto& entry = ParameterTable::entries[i];
        SCOPED_TRACE (entry.id);
        auto* parameter = hostedParameter (*plugin, format, entry.id);
        ASSERT_NE (parameter, nullptr);

        if (format == Format::vst3)
            EXPECT_EQ (parameter, parameters[(int) i]); // table order

        EXPECT_EQ (parameter->getName (100), juce::String (entry.name));
        EXPECT_NEAR (parameter->getDefaultValue(), HostTestSignal::normalisedFor (entry, entry.defaultValue), 1.0e-6);

        if (entry.kind == ParameterTable::Kind::continuous)
        {
            EXPECT_NEAR (parameter->getText (0.0f, 100).getFloatValue(), entry.minimum, 1.0e-4);
            EXPECT_NEAR (parameter->getText (1.0f, 100).getFloatValue(), entry.maximum, 1.0e-4);
            EXPECT_NEAR (parameter->getText (0.5f, 100).getFloatValue(), 0.5f * (entry.minimum + entry.maximum),
                         1.0e-2);
        }
        else
        {
            EXPECT_EQ (parameter->getNumSteps(), 2);
            EXPECT_EQ (parameter->getText (0.0f, 100), "Off");
            EXPECT_EQ (parameter->getText (1.0f, 100), "On");
        }

        if (format == Format::vst3)
            EXPECT_EQ (parameter->getLabel(), juce::String (entry.id)); // the unit text
    }

    if (format == Format::vst3)
    {
        // The power switch is the host's bypass: no second bypass parameter after the eleven.
        EXPECT_EQ (parameters.size(), (int) ParameterTable::entries.size());
        EXPECT_EQ (plugin->getBypassParameter(), parameters[8]);
    }
    else
    {
        // Besides the eleven, only the LV2 host's own bypass for the "enabled" port.
        EXPECT_EQ (parameters.size(), (int) ParameterTable::entries.size() + 1);
        for (auto* parameter : parameters)
            if (parameter != plugin->getBypassParameter())
                EXPECT_TRUE (dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter)->getParameterID().contains (
                    VELMORA_LV2_URI ":"));
    }
}

struct ProcessingCase
{
    Format format;
    double sampleRate;
    std::string scheme;
};

void PrintTo (const ProcessingCase& c, std::ostream* os)
{
    *os << formatName (c.format) << " " << c.sampleRate << " Hz, blocks " << c.scheme;
}

class HostedProcessingTest : public ::testing::TestWithParam<ProcessingCase>
{
};

TEST_P (HostedProcessingTest, SoundsLikeTheProcessorCalledDirectly)
{
    const auto [format, sampleRate, schemeName] = GetParam();
    const auto scheme = HostTestSignal::blockScheme (schemeName);

    for (const std::string settingsName : { "oversampled", "ultra" })
    {
        SCOPED_TRACE (settingsName);
        const auto& direct = reference (format, sampleRate, schemeName, settingsName);
        ASSERT_GT (direct.audio.getNumSamples(), 0);

        auto plugin = loadPlugin (format, sampleRate, HostTestSignal::maximumBlock (scheme));
        ASSERT_NE (plugin, nullptr);
        applySettings (*plugin, format, HostTestSignal::settingsNamed (settingsName));

        const auto hosted = renderHosted ({ plugin.get() }, sampleRate, scheme);
        expectSameAudio (hosted[0], direct.audio, std::string (formatName (format)) + " " + settingsName);
        EXPECT_EQ (deliveredLatency (*plugin, direct.latency), direct.latency);
        plugin->releaseResources();
    }
}

std::vector<ProcessingCase> processingCases()
{
    std::vector<ProcessingCase> cases;
    for (auto format : { Format::vst3, Format::lv2 })
        for (auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const char* scheme : { "1", "64", "512", "varying" })
                cases.push_back ({ format, rate, scheme });
    return cases;
}

TEST_P (HostedPluginTest, StateRoundTripsThroughTheFormatUnchanged)
{
    const auto format = GetParam();
    const auto& direct = reference (format, 48000.0, "512", "oversampled");

    auto first = loadPlugin (format, 48000.0, 512);
    ASSERT_NE (first, nullptr);
    applySettings (*first, format, HostTestSignal::oversampledSettings());
    renderHosted ({ first.get() }, 48000.0, { 512 });

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);
    EXPECT_TRUE (stateCarriesBlob (format, saved, direct.state))
        << "the host's state does not hold the processor's blob";

    auto second = loadPlugin (format, 48000.0, 512);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    juce::MemoryBlock restored;
    second->getStateInformation (restored);
    EXPECT_EQ (restored, saved);

    // The restored instance sounds like the one it was restored from. (The LV2 host learns the
    // restored values from the plug-in's messages after the next block, so they are compared after it.)
    const auto& directSound = reference (format, 48000.0, "64", "oversampled");
    const auto hosted = renderHosted ({ second.get() }, 48000.0, { 64 });
    expectSameAudio (hosted[0], directSound.audio, "restored instance");

    for (size_t i = 0; i < ParameterTable::entries.size(); ++i)
        EXPECT_NEAR (hostedParameter (*second, format, ParameterTable::entries[i].id)->getValue(),
                     hostedParameter (*first, format, ParameterTable::entries[i].id)->getValue(), 1.0e-6)
            << ParameterTable::entries[i].id;
}

// A host sets a parameter to any value, then restores a saved state: every parameter must read
// back the saved value, a switch exactly on or off, whatever the value in between was. The host
// keeps showing a switch at the value it set until then. The VST3 host reads the values straight after the restore; an
// LV2 plug-in can only report values from a run, so there a block runs after each change and each restore.
TEST_P (HostedPluginTest, RestoredStateReadsBackItsExactValues)
{
    const auto format = GetParam();
    auto plugin = loadPlugin (format, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    plugin->enableAllBuses();
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (HostTestSignal::numChannels, 512);
    juce::MidiBuffer midi;
    const auto runBlockIfLv2 = [&]
    {
        if (format != Format::lv2)
            return;
        block.clear();
        midi.clear();
        plugin->processBlock (block, midi);
    };

    applySettings (*plugin, format, HostTestSignal::oversampledSettings());
    runBlockIfLv2();
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    std::vector<float> stored;
    for (const auto& entry : ParameterTable::entries)
        stored.push_back (hostedParameter (*plugin, format, entry.id)->getValue());

    juce::Random random (20240607);
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < ParameterTable::entries.size(); ++i)
        {
            const auto& entry = ParameterTable::entries[i];
            auto* parameter = hostedParameter (*plugin, format, entry.id);
            const auto value = random.nextFloat();
            parameter->setValue (value);
            runBlockIfLv2();

            plugin->setStateInformation (saved.getData(), (int) saved.getSize());
            runBlockIfLv2();
            for (size_t j = 0; j < ParameterTable::entries.size(); ++j)
            {
                const auto readBack = hostedParameter (*plugin, format, ParameterTable::entries[j].id)->getValue();
                if (ParameterTable::entries[j].kind == ParameterTable::Kind::toggle)
                    EXPECT_EQ (readBack, stored[j]) << ParameterTable::entries[j].id << " after setting " << entry.id;
                else
                    EXPECT_NEAR (readBack, stored[j], 1.0e-6f)
                        << ParameterTable::entries[j].id << " after setting " << entry.id;
            }
        }

    plugin->releaseResources();
}

TEST_P (HostedPluginTest, TwoInstancesSideBySideKeepTheirOwnState)
{
    const auto format = GetParam();
    auto oversampled = loadPlugin (format, 48000.0, 64);
    auto ultra = loadPlugin (format, 48000.0, 64);
    ASSERT_NE (oversampled, nullptr);
    ASSERT_NE (ultra, nullptr);
    applySettings (*oversampled, format, HostTestSignal::oversampledSettings());
    applySettings (*ultra, format, HostTestSignal::ultraSettings());

    const auto hosted = renderHosted ({ oversampled.get(), ultra.get() }, 48000.0, { 64 });
    expectSameAudio (hosted[0], reference (format, 48000.0, "64", "oversampled").audio, "first instance");
    expectSameAudio (hosted[1], reference (format, 48000.0, "64", "ultra").audio, "second instance");
}

TEST_P (HostedPluginTest, PowerSwitchPassesAudioThroughAndStaysOn)
{
    const auto format = GetParam();
    auto plugin = loadPlugin (format, 44100.0, 256);
    ASSERT_NE (plugin, nullptr);
    applySettings (*plugin, format, HostTestSignal::powerOffSettings());

    const auto hosted = renderHosted ({ plugin.get() }, 44100.0, { 256 });
    const auto input = programme (44100.0);
    ASSERT_GT (plugin->getLatencySamples(), 0);
    EXPECT_EQ (largestDifference (hosted[0], delayedProgramme (44100.0, plugin->getLatencySamples())).largest, 0.0f);

    // Nothing in the format may throw the switch back while audio runs.
    EXPECT_EQ (hostedParameter (*plugin, format, "powerButton")->getValue(), 1.0f);
    EXPECT_EQ (reference (format, 44100.0, "256", "power").audio.getNumSamples(), input.getNumSamples());
    expectSameAudio (hosted[0], reference (format, 44100.0, "256", "power").audio, "power switch on");
}

TEST (HostedVst3Test, HostBypassIsThePowerSwitch)
{
    auto plugin = loadPlugin (Format::vst3, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Power Switch");

    applySettings (*plugin, Format::vst3, HostTestSignal::oversampledSettings());
    bypass->setValueNotifyingHost (1.0f);
    const auto hosted = renderHosted ({ plugin.get() }, 48000.0, { 512 });
    ASSERT_GT (plugin->getLatencySamples(), 0);
    EXPECT_EQ (largestDifference (hosted[0], delayedProgramme (48000.0, plugin->getLatencySamples())).largest, 0.0f);
    EXPECT_EQ (plugin->getParameters()[8]->getValue(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPluginTest, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (formatName (info.param)); });

INSTANTIATE_TEST_SUITE_P (Formats, HostedProcessingTest, ::testing::ValuesIn (processingCases()),
                          [] (const auto& info)
                          {
                              return std::string (formatName (info.param.format)) + "_"
                                     + std::to_string ((int) info.param.sampleRate) + "Hz_blocks_" + info.param.scheme;
                          });

} // namespace

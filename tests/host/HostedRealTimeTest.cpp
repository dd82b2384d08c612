// Heap traffic on the audio thread of a host: the built VST3 and LV2, loaded through JUCE's hosting
// classes, must not allocate or free while their processBlock runs, whatever the mode, through
// every sequence of switch changes, while a knob moves, and for blocks longer than prepared. The
// counter sees the whole call, which is what a real host's audio thread goes through; what counts
// against the plug-in is what its own binary (format wrapper and processor) asks for. JUCE's
// hosting side, which is this test program, fills its channel tables on the first block of a
// new size, which is reported but is not the plug-in's.

#include "HostedPlugins.h"
#include "support/HeapEventCounter.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <dlfcn.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{
constexpr int preparedBlock = 512; // samples
constexpr int blocksPerStep = 16;  // longer than a model switch's whole fade and swap
const char* const switchIds[] { "ultraButton", "BiasButton", "AgainButton", "powerButton" };
constexpr int numSwitches = 4;

// An address inside the plug-in's loaded binary: its format's entry point.
const void* pluginEntryPoint (Format format)
{
    const auto library = format == Format::vst3
                             ? juce::File (VELMORA_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Velmora.so")
                             : juce::File (VELMORA_LV2_FOLDER).getChildFile ("Velmora.lv2/libVelmora.so");
    auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return nullptr;
    auto* entry = dlsym (handle, format == Format::vst3 ? "GetPluginFactory" : "lv2_descriptor");
    dlclose (handle);
    return entry;
}

struct Case
{
    Format format;
    double sampleRate;
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << formatName (c.format) << " " << c.sampleRate << " Hz";
}

class HostedRealTimeTest : public ::testing::TestWithParam<Case>
{
};

// Every combination of the four switches, one switch changed at a time (a Gray code), back to
// where it started; then each switch flipped on and off in consecutive blocks, inside the
// previous change's fade.
std::vector<std::vector<int>> switchSequences()
{
    std::vector<std::vector<int>> states;
    for (int i = 0; i <= (1 << numSwitches); ++i)
    {
        const int gray = (i % (1 << numSwitches)) ^ ((i % (1 << numSwitches)) >> 1);
        std::vector<int> state;
        for (int s = 0; s < numSwitches; ++s)
            state.push_back ((gray >> s) & 1);
        states.push_back (state);
    }
    return states;
}

TEST_P (HostedRealTimeTest, ProcessBlockNeitherAllocatesNorFrees)
{
    const auto [format, sampleRate] = GetParam();
    auto plugin = loadPlugin (format, sampleRate, preparedBlock);
    ASSERT_NE (plugin, nullptr);
    plugin->enableAllBuses();
    plugin->prepareToPlay (sampleRate, preparedBlock);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    std::vector<juce::AudioProcessorParameter*> switches;
    for (const auto* id : switchIds)
    {
        switches.push_back (hostedParameter (*plugin, format, id));
        ASSERT_NE (switches.back(), nullptr) << id;
    }
    auto* drive = hostedParameter (*plugin, format, "driveKnob");
    ASSERT_NE (drive, nullptr);

    const auto input = programme (sampleRate);
    juce::AudioBuffer<float> block (HostTestSignal::numChannels, 8 * preparedBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    int position = 0;
    int blockIndex = 0;
    std::vector<std::string> failures;
    long hostEvents = 0;
    const auto* entryPoint = pluginEntryPoint (format);
    ASSERT_NE (entryPoint, nullptr) << "the plug-in's binary is not loaded where expected";

    const auto runBlock = [&] (int size, const std::string& step)
    {
        block.setSize (HostTestSignal::numChannels, size, false, false, true);
        for (int channel = 0; channel < HostTestSignal::numChannels; ++channel)
            for (int i = 0; i < size; ++i)
                block.setSample (channel, i, input.getSample (channel, (position + i) % input.getNumSamples()));
        position += size;
        midi.clear();

        // The knob moves between blocks, as automation does.
        drive->setValueNotifyingHost ((float) (blockIndex++ % 100) / 99.0f);

        long events = 0;
        {
            HeapEventCounter counter (entryPoint);
            plugin->processBlock (block, midi);
            events = counter.eventsInModule();
            hostEvents += counter.events() - events;
        }
        if (events != 0)
            failures.push_back (step + ", block of " + std::to_string (size) + ": " + std::to_string (events)
                                + " heap events");
    };

    const auto setSwitches = [&] (const std::vector<int>& state)
    {
        std::string name;
        for (size_t s = 0; s < state.size(); ++s)
        {
            switches[s]->setValueNotifyingHost ((float) state[s]);
            name += std::string (switchIds[s]) + "=" + std::to_string (state[s]) + " ";
        }
        return name;
    };

    for (const auto& state : switchSequences())
    {
        const auto name = setSwitches (state);
        for (int b = 0; b < blocksPerStep; ++b)
            runBlock (preparedBlock, name);
    }

    for (int s = 0; s < numSwitches; ++s)
    {
        for (const float value : { 1.0f, 0.0f, 1.0f, 0.0f })
        {
            switches[(size_t) s]->setValueNotifyingHost (value);
            runBlock (preparedBlock, std::string ("flipping ") + switchIds[s]);
        }
        for (int b = 0; b < blocksPerStep; ++b)
            runBlock (preparedBlock, std::string ("after flipping ") + switchIds[s]);
    }

    // Varying block sizes, and a host that breaks its promised block size, in the oversampled and
    // the host-rate modes.
    for (const float ultra : { 0.0f, 1.0f })
    {
        switches[0]->setValueNotifyingHost (ultra);
        for (const int size :
             { 1, 37, preparedBlock, 300, 2 * preparedBlock, 8 * preparedBlock, 3 * preparedBlock + 7, preparedBlock })
            runBlock (size, std::string ("ultra=") + (ultra != 0.0f ? "1" : "0") + " varying and long blocks");
    }

    EXPECT_TRUE (failures.empty()) << failures.size() << " blocks with heap traffic, first: " << failures.front();
    RecordProperty ("host_heap_events", (int) hostEvents);
    if (hostEvents != 0)
        std::cout << formatName (format) << ": " << hostEvents << " heap events on JUCE's hosting side\n";
    plugin->releaseResources();
}

std::vector<Case> cases()
{
    std::vector<Case> result;
    for (auto format : { Format::vst3, Format::lv2 })
        for (auto rate : { 44100.0, 96000.0 })
            result.push_back ({ format, rate });
    return result;
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedRealTimeTest, ::testing::ValuesIn (cases()),
                          [] (const auto& info) {
                              return std::string (formatName (info.param.format)) + "_"
                                     + std::to_string ((int) info.param.sampleRate) + "Hz";
                          });

} // namespace

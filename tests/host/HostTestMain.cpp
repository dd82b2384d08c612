// The main of the hosted test programs: JUCE's message thread, the two plug-in formats, and a
// temporary home folder so that the plug-ins' default preset never lands in the user's documents.

#include "HostedPlugins.h"
#include "support/IsolatedHome.h"

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const auto home = makeIsolatedHome ("velmora-host-test-home");
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::VST3PluginFormat vst3;
        juce::LV2PluginFormat lv2;
        lv2.searchPathsForPlugins (juce::FileSearchPath (VELMORA_LV2_FOLDER), false, false);
        vst3Format = &vst3;
        lv2Format = &lv2;

        result = RUN_ALL_TESTS();

        vst3Format = nullptr;
        lv2Format = nullptr;
    }
    home.deleteRecursively();
    return result;
}

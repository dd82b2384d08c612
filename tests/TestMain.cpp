/*
 * Runs the GoogleTest cases inside an isolated home folder, which is deleted only after JUCE has
 * shut down.
 */
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/IsolatedHome.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const auto home = makeIsolatedHome ("velmora-test-home");
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}

#include "ProcessorFixture.h"

#include "presets/ProcessorPresetManager.h"

#include <gtest/gtest.h>

using namespace ProcessorFixture;

// Where an instance keeps its presets is given when it is made: the documents folder for the
// plug-in, any folder for a tool, or none at all.
namespace
{
class PresetFolder : public ::testing::Test
{
protected:
    // The documents folder's "Orvalen" tree, which only the plug-in's default may create.
    const juce::File documentsTree = presetFolder().getParentDirectory().getParentDirectory();
    const juce::File scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("velmora-preset-folder-" + juce::Uuid().toString());

    void SetUp() override { documentsTree.deleteRecursively(); }
    void TearDown() override
    {
        documentsTree.deleteRecursively();
        scratch.deleteRecursively();
    }
};
} // namespace

TEST_F (PresetFolder, GivenFolderTakesTheDefaultPresetAndTheDocumentsStayUntouched)
{
    const auto folder = scratch.getChildFile ("nested/presets");
    RovozirezAudioProcessor processor (folder);

    EXPECT_EQ (processor.getPresetManager().presetFolder, folder);
    juce::MemoryBlock written;
    ASSERT_TRUE (folder.getChildFile ("Default.zaz").loadFileAsData (written));
    EXPECT_EQ (written, stateOf (processor));
    EXPECT_FALSE (documentsTree.exists());
}

TEST_F (PresetFolder, NoFolderWritesNothingAndKeepsTheStateProperties)
{
    RovozirezAudioProcessor processor { juce::File() };

    EXPECT_FALSE (documentsTree.exists());
    EXPECT_EQ (processor.getParameterState().state["Current_Selected_Preset"].toString(), "Default");
    EXPECT_FALSE ((bool) processor.getParameterState().state["Preset_Has_Been_Modified"]);

    // Its state still goes into any other instance, as a host or a preset file carries it.
    RovozirezAudioProcessor other { juce::File() };
    const auto blob = stateOf (processor);
    other.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (stateOf (other), blob);
    EXPECT_FALSE (documentsTree.exists());
}

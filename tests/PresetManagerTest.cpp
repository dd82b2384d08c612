#include "ProcessorFixture.h"

#include "presets/ProcessorPresetManager.h"

#include <gtest/gtest.h>

using namespace ProcessorFixture;

namespace
{
class PresetManager : public ::testing::Test
{
protected:
    void SetUp() override { presetFolder().getParentDirectory().getParentDirectory().deleteRecursively(); }
    void TearDown() override { presetFolder().getParentDirectory().getParentDirectory().deleteRecursively(); }

    static juce::MemoryBlock contentOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }
};
} // namespace

TEST_F (PresetManager, FirstStartCreatesFolderAndDefaultPreset)
{
    ASSERT_FALSE (presetFolder().exists());
    RovozirezAudioProcessor processor;

    const auto defaultFile = presetFolder().getChildFile ("Default.zaz");
    ASSERT_TRUE (defaultFile.existsAsFile());
    EXPECT_EQ (contentOf (defaultFile), stateOf (processor));
    EXPECT_EQ (processor.getPresetManager().presetFolder, presetFolder());
    EXPECT_EQ (processor.getPresetManager().presetExtension, ".zaz");
    EXPECT_EQ (processor.getParameterState().state["Current_Selected_Preset"].toString(), "Default");
    EXPECT_FALSE ((bool) processor.getParameterState().state["Preset_Has_Been_Modified"]);
    EXPECT_TRUE (processor.getPresetManager().presetFiles.isEmpty());
}

TEST_F (PresetManager, ExistingDefaultPresetIsNeverOverwritten)
{
    presetFolder().createDirectory();
    const auto defaultFile = presetFolder().getChildFile ("Default.zaz");
    ASSERT_TRUE (defaultFile.replaceWithText ("the user's own default"));

    RovozirezAudioProcessor first;
    RovozirezAudioProcessor second;
    EXPECT_EQ (defaultFile.loadFileAsString(), "the user's own default");
}

TEST_F (PresetManager, FolderNamedLikeTheDefaultPresetIsLeftAlone)
{
    presetFolder().getChildFile ("Default.zaz").createDirectory();
    RovozirezAudioProcessor processor;
    EXPECT_TRUE (presetFolder().getChildFile ("Default.zaz").isDirectory());
    EXPECT_EQ (processor.getParameterState().state["Current_Selected_Preset"].toString(), "Default");
}

TEST_F (PresetManager, SaveWritesTheBlobUnderItsOwnName)
{
    RovozirezAudioProcessor processor;
    setRaw (processor, "driveKnob", 0.9f);
    processor.getParameterState().state.setProperty ("Preset_Has_Been_Modified", true, nullptr);

    const auto file = presetFolder().getChildFile ("Warm.zaz");
    processor.getPresetManager().savePresetInternal (nullptr, file);

    EXPECT_EQ (processor.getParameterState().state["Current_Selected_Preset"].toString(), "Warm");
    EXPECT_FALSE ((bool) processor.getParameterState().state["Preset_Has_Been_Modified"]);
    EXPECT_EQ (contentOf (file), stateOf (processor));

    // Applying it elsewhere restores the name stored inside, even after a rename on disk.
    const auto renamed = presetFolder().getChildFile ("Renamed.zaz");
    ASSERT_TRUE (file.moveFileTo (renamed));
    RovozirezAudioProcessor other;
    const auto content = contentOf (renamed);
    other.setStateInformation (content.getData(), (int) content.getSize());
    EXPECT_EQ (other.getParameterState().state["Current_Selected_Preset"].toString(), "Warm");
    EXPECT_FLOAT_EQ (rawValue (other, "driveKnob"), 0.9f);
}

TEST_F (PresetManager, SaveOverAnExistingPresetReplacesItEntirely)
{
    RovozirezAudioProcessor processor;
    const auto file = presetFolder().getChildFile ("Big.zaz");
    juce::MemoryBlock junk (100000, true);
    ASSERT_TRUE (file.replaceWithData (junk.getData(), junk.getSize()));

    processor.getPresetManager().savePresetInternal (nullptr, file);
    EXPECT_EQ (contentOf (file), stateOf (processor));
    // Nothing else is left beside it.
    EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 2);
    EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST_F (PresetManager, FailedSaveKeepsTheOldPreset)
{
    RovozirezAudioProcessor processor;
    const auto file = presetFolder().getChildFile ("Keep.zaz");
    ASSERT_TRUE (file.replaceWithText ("old preset"));

    // A temporary file that cannot be created (a folder stands in its way) makes the write fail.
    const auto blocker = presetFolder().getChildFile (".Keep.zaz.tmp");
    ASSERT_TRUE (blocker.getChildFile ("inside").create().wasOk());
    processor.getPresetManager().savePresetInternal (nullptr, file);
    EXPECT_EQ (file.loadFileAsString(), "old preset");
    blocker.deleteRecursively();

    // A destination that is a folder is not written and not removed.
    const auto folder = presetFolder().getChildFile ("Folder.zaz");
    ASSERT_TRUE (folder.createDirectory());
    processor.getPresetManager().savePresetInternal (nullptr, folder);
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (PresetManager, SaveDialogProposesTheNextFreeName)
{
    RovozirezAudioProcessor processor;
    auto& manager = processor.getPresetManager();

    juce::File proposed;
    juce::String filter;
    manager.chooseDestination = [&] (const juce::File& p, const juce::String& f)
    {
        proposed = p;
        filter = f;
        return juce::File();
    };

    const auto before = stateOf (processor);
    manager.savePresetInternal (nullptr);
    EXPECT_EQ (proposed, presetFolder().getChildFile ("New Preset.zaz"));
    EXPECT_EQ (filter, "*.zaz");
    EXPECT_EQ (stateOf (processor), before) << "a cancelled save changes nothing";

    presetFolder().getChildFile ("New Preset.zaz").create();
    manager.savePresetInternal (nullptr);
    EXPECT_EQ (proposed, presetFolder().getChildFile ("New Preset(2).zaz"));

    manager.chooseDestination = [&] (const juce::File&, const juce::String&) { return presetFolder().getChildFile ("Typed"); };
    manager.savePresetInternal (nullptr);
    EXPECT_TRUE (presetFolder().getChildFile ("Typed.zaz").existsAsFile()) << "the extension is added to a typed name";
    EXPECT_FALSE (presetFolder().getChildFile ("Typed").exists());

    const auto chosen = presetFolder().getChildFile ("Sub/Chosen.zaz");
    chosen.getParentDirectory().createDirectory();
    manager.chooseDestination = [&] (const juce::File&, const juce::String&) { return chosen; };
    manager.savePresetInternal (nullptr);
    EXPECT_EQ (processor.getParameterState().state["Current_Selected_Preset"].toString(), "Chosen");
    EXPECT_EQ (contentOf (chosen), stateOf (processor));
}

TEST_F (PresetManager, SaveSkipsTheExcludedListener)
{
    struct Recorder : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { heard.add (id.toString()); }
        juce::StringArray heard;
    };

    RovozirezAudioProcessor processor;
    Recorder excluded, other;
    processor.getParameterState().state.addListener (&excluded);
    processor.getParameterState().state.addListener (&other);

    processor.getPresetManager().savePresetInternal (&excluded, presetFolder().getChildFile ("Quiet.zaz"));
    EXPECT_TRUE (excluded.heard.isEmpty());
    EXPECT_TRUE (other.heard.contains ("Current_Selected_Preset"));

    processor.getParameterState().state.removeListener (&excluded);
    processor.getParameterState().state.removeListener (&other);
}

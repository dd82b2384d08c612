/*
 * Tests how an instance sets up its preset folder, writes presets through savePresetInternal and
 * asks the user for a destination. The fixture deletes the folder tree before and after a test, so
 * whatever lies in it came from that test or from the processors it built. A save goes either to a
 * file passed in or through the chooseDestination and confirmReplace callbacks, which the tests
 * replace with lambdas. Results are checked on two sides: the file's bytes against what
 * getStateInformation gives, and the state tree's properties for the preset's name and its
 * modified flag.
 */
#include "ProcessorFixture.h"

#include "presets/ProcessorPresetManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace ProcessorFixture;

namespace
{
// Works in the real documents folder that JUCE reports for the user, so two of these tests running
// at the same time would delete each other's files.
class PresetManager : public ::testing::Test
{
protected:
    // Two parents up from Orvalen/Presets/Velmora is Orvalen itself, so all three levels go and
    // the documents folder stays.
    void SetUp() override { presetFolder().getParentDirectory().getParentDirectory().deleteRecursively(); }
    void TearDown() override { presetFolder().getParentDirectory().getParentDirectory().deleteRecursively(); }

    static juce::MemoryBlock contentOf (const juce::File& file)
    {
        // The result of the load is dropped: a missing file gives an empty block, and it is the
        // caller's comparison with a processor's state that then fails.
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }
};
} // namespace

TEST_F (PresetManager, FirstStartCreatesFolderAndDefaultPreset)
{
    // Without this check a folder left over from earlier would let the test pass even if the
    // constructor created nothing.
    ASSERT_FALSE (presetFolder().exists());
    RovozirezAudioProcessor processor;

    const auto defaultFile = presetFolder().getChildFile ("Default.zaz");
    ASSERT_TRUE (defaultFile.existsAsFile());
    // The state is read after construction, so the bytes written by the constructor must already
    // carry the preset name that the tree holds now.
    EXPECT_EQ (contentOf (defaultFile), stateOf (processor));
    EXPECT_EQ (processor.getPresetManager().presetFolder, presetFolder());
    EXPECT_EQ (processor.getPresetManager().presetExtension, ".zaz");
    EXPECT_EQ (processor.getParameterState().state["Current_Selected_Preset"].toString(), "Default");
    EXPECT_FALSE ((bool) processor.getParameterState().state["Preset_Has_Been_Modified"]);
    // Stays empty although Default.zaz is on disk: construction does not enter the file it has
    // just written.
    EXPECT_TRUE (processor.getPresetManager().presetFiles.isEmpty());
}

TEST_F (PresetManager, ExistingDefaultPresetIsNeverOverwritten)
{
    presetFolder().createDirectory();
    const auto defaultFile = presetFolder().getChildFile ("Default.zaz");
    // Plain text rather than a state blob, so any write by a constructor would change it visibly.
    ASSERT_TRUE (defaultFile.replaceWithText ("the user's own default"));

    RovozirezAudioProcessor first;
    RovozirezAudioProcessor second;
    EXPECT_EQ (defaultFile.loadFileAsString(), "the user's own default");
}

TEST_F (PresetManager, FolderNamedLikeTheDefaultPresetIsLeftAlone)
{
    // createDirectory makes the missing parents too. existsAsFile is false for a folder, so a
    // check for a file alone would take the default as missing and try to write over this one.
    presetFolder().getChildFile ("Default.zaz").createDirectory();
    RovozirezAudioProcessor processor;
    EXPECT_TRUE (presetFolder().getChildFile ("Default.zaz").isDirectory());
    EXPECT_EQ (processor.getParameterState().state["Current_Selected_Preset"].toString(), "Default");
}

TEST_F (PresetManager, SaveWritesTheBlobUnderItsOwnName)
{
    RovozirezAudioProcessor processor;
    setRaw (processor, "driveKnob", 0.9f);
    // Set by hand so that the false expected below can only come from the save.
    processor.getParameterState().state.setProperty ("Preset_Has_Been_Modified", true, nullptr);

    const auto file = presetFolder().getChildFile ("Warm.zaz");
    processor.getPresetManager().savePresetInternal (nullptr, file);

    EXPECT_EQ (processor.getParameterState().state["Current_Selected_Preset"].toString(), "Warm");
    EXPECT_FALSE ((bool) processor.getParameterState().state["Preset_Has_Been_Modified"]);
    // The state is read after the save and already names "Warm", so equal bytes mean the blob was
    // built with the new name, not with "Default".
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
    // A large zero-filled file: a save that only overwrote its start would leave a tail, and the
    // comparison below would fail.
    juce::MemoryBlock junk (100000, true);
    ASSERT_TRUE (file.replaceWithData (junk.getData(), junk.getSize()));

    processor.getPresetManager().savePresetInternal (nullptr, file);
    EXPECT_EQ (contentOf (file), stateOf (processor));
    // Nothing else is left beside it.
    EXPECT_EQ (
        presetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 2);
    // The two entries are Default.zaz, written by the constructor, and Big.zaz. The count above
    // skips hidden files; this one includes them, so a leftover such as ".Big.zaz.tmp" would make
    // it 3.
    EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST_F (PresetManager, FailedSaveKeepsTheOldPreset)
{
    RovozirezAudioProcessor processor;
    const auto file = presetFolder().getChildFile ("Keep.zaz");
    ASSERT_TRUE (file.replaceWithText ("old preset"));

    // A temporary file that cannot be created (a folder stands in its way) makes the write fail.
    const auto blocker = presetFolder().getChildFile (".Keep.zaz.tmp");
    // create() makes the parent folders as well, so the temporary file's name becomes a folder
    // with something in it, which a plain delete of that name cannot clear away.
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
    // Records what the dialog would have shown and returns an empty File, which the manager takes
    // as a cancelled dialog.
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

    // The cancelled save left no file, so the name is occupied by hand. The search for a free name
    // then goes on at 2, written without a space before the bracket.
    presetFolder().getChildFile ("New Preset.zaz").create();
    manager.savePresetInternal (nullptr);
    EXPECT_EQ (proposed, presetFolder().getChildFile ("New Preset(2).zaz"));

    manager.chooseDestination = [&] (const juce::File&, const juce::String&)
    { return presetFolder().getChildFile ("Typed"); };
    manager.savePresetInternal (nullptr);
    EXPECT_TRUE (presetFolder().getChildFile ("Typed.zaz").existsAsFile()) << "the extension is added to a typed name";
    EXPECT_FALSE (presetFolder().getChildFile ("Typed").exists());

    // The preset name comes from the file name alone: "Sub/Chosen.zaz" gives "Chosen", without the
    // subfolder or the extension.
    const auto chosen = presetFolder().getChildFile ("Sub/Chosen.zaz");
    chosen.getParentDirectory().createDirectory();
    manager.chooseDestination = [&] (const juce::File&, const juce::String&) { return chosen; };
    manager.savePresetInternal (nullptr);
    EXPECT_EQ (processor.getParameterState().state["Current_Selected_Preset"].toString(), "Chosen");
    EXPECT_EQ (contentOf (chosen), stateOf (processor));
}

TEST_F (PresetManager, SaveSkipsTheExcludedListener)
{
    // Notes the name of every property change it is told about, so an empty list means that the
    // save passed this listener over.
    struct Recorder : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override
        {
            heard.add (id.toString());
        }
        juce::StringArray heard;
    };

    RovozirezAudioProcessor processor;
    Recorder excluded, other;
    // JUCE keeps listeners with the ValueTree object they were added to, not with the data it
    // shares, so they go on the processor's own state member and not on a copy.
    processor.getParameterState().state.addListener (&excluded);
    processor.getParameterState().state.addListener (&other);

    processor.getPresetManager().savePresetInternal (&excluded, presetFolder().getChildFile ("Quiet.zaz"));
    EXPECT_TRUE (excluded.heard.isEmpty());
    EXPECT_TRUE (other.heard.contains ("Current_Selected_Preset"));

    // The recorders are declared after the processor and so die before it. Removing them first
    // keeps the tree from holding pointers to dead listeners.
    processor.getParameterState().state.removeListener (&excluded);
    processor.getParameterState().state.removeListener (&other);
}

TEST_F (PresetManager, FailedSaveSaysSoAndKeepsThePresetModified)
{
    RovozirezAudioProcessor processor;
    auto& manager = processor.getPresetManager();
    auto& state = processor.getParameterState().state;
    // Raised beforehand, so the loop can tell a flag that survived a failed save from one that was
    // never set.
    state.setProperty ("Preset_Has_Been_Modified", true, nullptr);

    // A destination whose folder is a plain file cannot be written, by any user. A read-only
    // folder stops every user but root.
    const auto blocker = presetFolder().getChildFile ("NotAFolder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    std::vector<juce::File> destinations { blocker.getChildFile ("Lost.zaz") };
    const auto readOnly = presetFolder().getChildFile ("ReadOnly");
    ASSERT_TRUE (readOnly.createDirectory());
    // The read-only case joins the list only when the mode change worked and the user is not root;
    // otherwise the loop runs with the first destination alone.
    if (geteuid() != 0 && chmod (readOnly.getFullPathName().toRawUTF8(), 0555) == 0)
        destinations.push_back (readOnly.getChildFile ("Lost.zaz"));

    for (const auto& destination : destinations)
    {
        SCOPED_TRACE (destination.getFullPathName());
        const auto result = manager.savePresetInternal (nullptr, destination);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (destination.getFullPathName()));
        EXPECT_FALSE (destination.exists());
        // A successful save stores the new name inside the blob, yet after a failure the tree must
        // still say "Default". The name and flag therefore may not stay changed once the write has
        // failed.
        EXPECT_EQ (state["Current_Selected_Preset"].toString(), "Default");
        EXPECT_TRUE ((bool) state["Preset_Has_Been_Modified"]);
    }
    chmod (readOnly.getFullPathName().toRawUTF8(), 0755);

    // The same manager saves normally afterwards, so a failure leaves nothing behind that blocks
    // the next save.
    EXPECT_TRUE (manager.savePresetInternal (nullptr, presetFolder().getChildFile ("Fine.zaz")).wasOk());
    EXPECT_EQ (state["Current_Selected_Preset"].toString(), "Fine");
    EXPECT_FALSE ((bool) state["Preset_Has_Been_Modified"]);
}

TEST_F (PresetManager, BareNameOfAnExistingPresetAsksBeforeReplacingIt)
{
    RovozirezAudioProcessor processor;
    auto& manager = processor.getPresetManager();
    const auto existing = presetFolder().getChildFile ("Loud Bus.zaz");
    setRaw (processor, "driveKnob", 0.9f);
    ASSERT_TRUE (manager.savePresetInternal (nullptr, existing).wasOk());
    const auto before = contentOf (existing);
    // Differs from the 0.9 already saved, so the file's bytes show whether it was replaced.
    setRaw (processor, "driveKnob", 0.2f);
    processor.getParameterState().copyState(); // the tree takes the new value now

    // The user types "Loud Bus" without the extension, declines the question, and is offered the
    // dialog again with that name; the second time the dialog is cancelled.
    std::vector<juce::File> proposals;
    int asked = 0;
    // The size is read after push_back, so the first call sees 1 and answers with the bare name,
    // and the second call cancels.
    manager.chooseDestination = [&] (const juce::File& proposed, const juce::String&)
    {
        proposals.push_back (proposed);
        return proposals.size() == 1 ? presetFolder().getChildFile ("Loud Bus") : juce::File();
    };
    // The question is asked about "Loud Bus.zaz", so the extension has to be added before the
    // check for an existing file. Checking the typed name as it stands would find nothing to
    // replace.
    manager.confirmReplace = [&] (const juce::File& file)
    {
        ++asked;
        EXPECT_EQ (file, existing);
        return false;
    };
    // Declining and then cancelling is not an error: the result is still ok, unlike that of a
    // failed write.
    EXPECT_TRUE (manager.savePresetInternal (nullptr).wasOk());
    EXPECT_EQ (asked, 1);
    ASSERT_EQ (proposals.size(), 2u);
    // The second dialog starts from the declined file, not from the next free "New Preset" name.
    EXPECT_EQ (proposals[1], existing);
    EXPECT_EQ (contentOf (existing), before) << "declined: the preset keeps its settings";

    // Confirmed: replaced.
    proposals.clear();
    manager.chooseDestination = [&] (const juce::File&, const juce::String&)
    { return presetFolder().getChildFile ("Loud Bus"); };
    manager.confirmReplace = [&] (const juce::File&)
    {
        ++asked;
        return true;
    };
    EXPECT_TRUE (manager.savePresetInternal (nullptr).wasOk());
    // The counter runs on from the declined round, so 2 means exactly one more question.
    EXPECT_EQ (asked, 2);
    EXPECT_EQ (contentOf (existing), stateOf (processor));

    // A new bare name asks nothing.
    manager.chooseDestination = [&] (const juce::File&, const juce::String&)
    { return presetFolder().getChildFile ("Fresh"); };
    EXPECT_TRUE (manager.savePresetInternal (nullptr).wasOk());
    EXPECT_EQ (asked, 2);
    EXPECT_TRUE (presetFolder().getChildFile ("Fresh.zaz").existsAsFile());
}

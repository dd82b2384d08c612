/*
 * Checks how the processor's state survives saving and restoring. Most tests take a saved blob
 * from stateOf, decode it with treeOf, edit the detached tree where needed, and feed it back
 * through blobOf and restore. They then compare raw parameter values or a second save. The last
 * tests hand over empty, cut or altered data and expect the processor to keep working.
 */
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace ProcessorFixture;

namespace
{
juce::ValueTree treeOf (const juce::MemoryBlock& blob)
{
    return juce::ValueTree::readFromData (blob.getData(), blob.getSize());
}

juce::MemoryBlock blobOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    // The stream may allocate more than it has written; flush trims the block to the real length.
    // Leaving that to the destructor could be too late, since the return value may be taken first.
    stream.flush();
    return block;
}

void restore (RovozirezAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}
} // namespace

TEST (StatePersistence, BlobStartsWithTheTreeTypeAndTwoProperties)
{
    RovozirezAudioProcessor processor;
    const auto blob = stateOf (processor);
    ASSERT_GE (blob.getSize(), 10u);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes), 7), "Velmora");
    EXPECT_EQ (bytes[7], 0);
    // JUCE writes the property count as a compressed integer: first how many bytes follow, here 1,
    // then the value, here 2.
    EXPECT_EQ (bytes[8], 1);
    EXPECT_EQ (bytes[9], 2);

    const auto tree = treeOf (blob);
    EXPECT_EQ (tree.getPropertyName (0).toString(), "Current_Selected_Preset");
    EXPECT_EQ (tree.getPropertyName (1).toString(), "Preset_Has_Been_Modified");
    EXPECT_EQ (tree["Current_Selected_Preset"].toString(), "Default");
    EXPECT_FALSE ((bool) tree["Preset_Has_Been_Modified"]);

    // Order by character code, so the capitalised ids come before the lower-case ones, and
    // outputKnob precedes outtrimKnob because p sorts before t.
    const char* sortedIds[] = { "AgainButton", "BiasButton", "driveKnob",   "drymixKnob",  "hpKnob",     "intrimKnob",
                                "lpKnob",      "outputKnob", "outtrimKnob", "powerButton", "ultraButton" };
    ASSERT_EQ (tree.getNumChildren(), 11);
    for (int i = 0; i < 11; ++i)
    {
        const auto child = tree.getChild (i);
        EXPECT_EQ (child.getType().toString(), "PARAM");
        EXPECT_EQ (child.getPropertyName (0).toString(), "id");
        EXPECT_EQ (child.getPropertyName (1).toString(), "value");
        EXPECT_EQ (child["id"].toString(), sortedIds[i]);
        EXPECT_TRUE (child["value"].isDouble()) << sortedIds[i];
    }
}

TEST (StatePersistence, RoundTripIntoAFreshInstance)
{
    RovozirezAudioProcessor source;
    setRaw (source, "driveKnob", 0.5f);
    setRaw (source, "hpKnob", 120.0f);
    setRaw (source, "BiasButton", 1.0f);
    setRaw (source, "ultraButton", 0.0f);
    const auto blob = stateOf (source);

    // A save made at once, before the periodic update, already carries the new value.
    const auto drive = treeOf (blob).getChildWithProperty ("id", "driveKnob");
    EXPECT_NEAR ((double) drive["value"], 0.5, 1e-6);

    RovozirezAudioProcessor target;
    restore (target, blob);
    EXPECT_FLOAT_EQ (rawValue (target, "driveKnob"), 0.5f);
    EXPECT_FLOAT_EQ (rawValue (target, "hpKnob"), 120.0f);
    EXPECT_EQ (rawValue (target, "BiasButton"), 1.0f);
    EXPECT_EQ (rawValue (target, "ultraButton"), 0.0f);
    // Byte equality also demands the same order of properties and children, not just equal values.
    EXPECT_EQ (stateOf (target), blob);
}

TEST (StatePersistence, FreshBlobRestoresDefaults)
{
    RovozirezAudioProcessor source;
    RovozirezAudioProcessor target;
    // Moved off its default of 0 first, so that the check below can't pass unless the restore
    // wrote the value.
    setRaw (target, "outputKnob", 5.0f);
    restore (target, stateOf (source));
    EXPECT_FLOAT_EQ (rawValue (target, "outputKnob"), 0.0f);
    EXPECT_EQ (target.getParameterState().state["Current_Selected_Preset"].toString(), "Default");
    EXPECT_FALSE ((bool) target.getParameterState().state["Preset_Has_Been_Modified"]);
}

TEST (StatePersistence, MissingParameterNodeKeepsTheCurrentValue)
{
    RovozirezAudioProcessor processor;
    setRaw (processor, "hpKnob", 300.0f);

    auto tree = treeOf (stateOf (processor));
    tree.removeChild (tree.getChildWithProperty ("id", "hpKnob"), nullptr);
    tree.getChildWithProperty ("id", "driveKnob").setProperty ("value", 0.8, nullptr);
    restore (processor, blobOf (tree));

    EXPECT_FLOAT_EQ (rawValue (processor, "hpKnob"), 300.0f);
    EXPECT_FLOAT_EQ (rawValue (processor, "driveKnob"), 0.8f);

    // The node comes back at the end, holding only its id, and is saved that way.
    const auto saved = treeOf (stateOf (processor));
    const auto last = saved.getChild (saved.getNumChildren() - 1);
    EXPECT_EQ (last["id"].toString(), "hpKnob");
    EXPECT_FALSE (last.hasProperty ("value"));
    EXPECT_EQ (last.getNumProperties(), 1);

    // A node without a value restores the default.
    restore (processor, stateOf (processor));
    EXPECT_FLOAT_EQ (rawValue (processor, "hpKnob"), 20.0f);

    // The next change gives the node its value again.
    RovozirezAudioProcessor other;
    restore (other, blobOf (tree));
    setRaw (other, "hpKnob", 150.0f);
    const auto node = treeOf (stateOf (other)).getChildWithProperty ("id", "hpKnob");
    EXPECT_DOUBLE_EQ ((double) node["value"], 150.0);
}

TEST (StatePersistence, UnknownPropertiesAndChildrenTravelOn)
{
    RovozirezAudioProcessor processor;
    auto tree = treeOf (stateOf (processor));
    tree.setProperty ("Host_Note", "kept", nullptr);
    juce::ValueTree extra ("EXTRA");
    extra.setProperty ("x", 3, nullptr);
    tree.appendChild (extra, nullptr);
    restore (processor, blobOf (tree));

    const auto saved = treeOf (stateOf (processor));
    EXPECT_EQ (saved["Host_Note"].toString(), "kept");
    EXPECT_EQ ((int) saved.getChildWithName ("EXTRA")["x"], 3);
}

TEST (StatePersistence, OutOfRangeValuesAreClipped)
{
    RovozirezAudioProcessor processor;
    auto tree = treeOf (stateOf (processor));
    tree.getChildWithProperty ("id", "outputKnob").setProperty ("value", 99.0, nullptr);
    // 123.456 lies inside the range, yet comes back as 123.5: a restored value is snapped to the
    // parameter's step as well as limited.
    tree.getChildWithProperty ("id", "hpKnob").setProperty ("value", 123.456, nullptr);
    restore (processor, blobOf (tree));
    EXPECT_FLOAT_EQ (rawValue (processor, "outputKnob"), 12.0f);
    EXPECT_NEAR (rawValue (processor, "hpKnob"), 123.5f, 1e-4f);
}

TEST (StatePersistence, UnreadableBlobsChangeNothing)
{
    RovozirezAudioProcessor processor;
    // A non-default value makes an unwanted reset visible in the final comparison.
    setRaw (processor, "driveKnob", 0.42f);
    const auto before = stateOf (processor);

    // A leading zero byte reads as an empty type name, from which ValueTree builds an invalid
    // tree.
    const unsigned char noTypeName[] = { 0, 1, 2, 3 };
    processor.setStateInformation (nullptr, 0);
    processor.setStateInformation (before.getData(), 0);
    processor.setStateInformation (noTypeName, (int) sizeof (noTypeName));
    processor.setStateInformation (before.getData(), -5);

    EXPECT_EQ (stateOf (processor), before);
}

TEST (StatePersistence, DamagedBlobsNeverCrash)
{
    RovozirezAudioProcessor processor;
    const auto good = stateOf (processor);
    // The fixed seed repeats the same 200 damaged blobs on every run, so a failure can be
    // reproduced.
    juce::Random random (42);

    for (int trial = 0; trial < 200; ++trial)
    {
        juce::MemoryBlock damaged (good);
        // nextInt(n) yields 0 to n - 1, so the blob loses at least one byte. A cut of 0 is raised
        // to 1 because the nextInt call in the flip loop needs a positive bound.
        const auto cut = (size_t) random.nextInt ((int) damaged.getSize());
        damaged.setSize (juce::jmax ((size_t) 1, cut));
        // Zero to three bytes are overwritten, and a position may be hit twice or receive the
        // value it had.
        for (int flips = random.nextInt (4); flips > 0; --flips)
            damaged[random.nextInt ((int) damaged.getSize())] = (char) random.nextInt (256);
        // One processor takes all the trials, so whatever a damaged blob leaves behind is the
        // start for the next.
        restore (processor, damaged);
    }

    // Still a working instance whose state round-trips.
    restore (processor, good);
    EXPECT_EQ (stateOf (processor), good);
}

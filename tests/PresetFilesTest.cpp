// Preset files and folders that fight back: a folder that is not one, presets that are folders,
// garbage and huge files, link cycles, a read-only documents folder and a full disk. Whatever the
// file system does, nothing crashes and no existing preset is lost or changed.
//
// The tests run as root on CI, where permission bits stop nothing, so read-only and full file
// systems are real tmpfs mounts (skipped where mounting is not allowed).

#include "ProcessorFixture.h"
#include "engine/StateBlobValidator.h"
#include "presets/PresetBox.h"
#include "presets/ProcessorPresetManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sys/mount.h>
#include <unistd.h>

namespace
{
using ProcessorFixture::stateOf;

// Points HOME at a fresh folder of its own for the lifetime of the object, so that a processor
// created meanwhile takes its documents folder (and preset folder) from there.
class ScopedHome final
{
public:
    ScopedHome()
        : previous (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "")
        , home (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("velmora-preset-files-" + juce::Uuid().toString()))
    {
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        setenv ("HOME", previous.c_str(), 1);
        home.deleteRecursively();
    }

    juce::File documents() const { return home.getChildFile ("Documents"); }
    juce::File presetFolder() const { return documents().getChildFile ("Orvalen/Presets/Velmora"); }

    const std::string previous;
    const juce::File home;
};

// A tmpfs of the given size mounted for the lifetime of the object.
class ScopedTmpfs final
{
public:
    ScopedTmpfs (const juce::File& where, int sizeBytes) : point (where)
    {
        point.createDirectory();
        options = "size=" + std::to_string (sizeBytes) + ",mode=0755";
        mounted = ::mount ("tmpfs", point.getFullPathName().toRawUTF8(), "tmpfs", 0, options.c_str()) == 0;
    }

    ~ScopedTmpfs()
    {
        if (mounted)
            ::umount2 (point.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    bool remountReadOnly()
    {
        return ::mount ("tmpfs", point.getFullPathName().toRawUTF8(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.c_str())
               == 0;
    }

    const juce::File point;
    bool mounted = false;

private:
    std::string options;
};

// Fills a file system until a write fails.
void fillUp (const juce::File& folder)
{
    juce::FileOutputStream filler (folder.getChildFile ("filler"));
    const std::vector<char> chunk (512, 'x');
    while (filler.write (chunk.data(), chunk.size()) && filler.getStatus().wasOk())
    {
        filler.flush();
        if (! filler.getStatus().wasOk())
            break;
    }
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << file.getFullPathName();
}

::testing::AssertionResult parametersWellFormed (RovozirezAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto raw = ProcessorFixture::rawValue (processor, ranged->paramID);
        const auto& range = ranged->getNormalisableRange();
        if (! std::isfinite (raw) || raw < range.start || raw > range.end)
            return ::testing::AssertionFailure() << ranged->paramID << " = " << raw;
    }
    return ::testing::AssertionSuccess();
}

// Chooses, in the selector, the menu item whose text is the given name.
bool chooseInBox (PresetBox& box, const juce::String& name)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == name)
        {
            box.setSelectedItemIndex (i, juce::sendNotificationSync);
            return true;
        }
    return false;
}

juce::MemoryBlock presetWithDrive (float drive)
{
    RovozirezAudioProcessor source;
    ProcessorFixture::setRaw (source, "driveKnob", drive);
    return stateOf (source);
}

TEST (PresetFiles, PresetFolderThatIsAFileOrADanglingLink)
{
    for (const bool danglingLink : { false, true })
    {
        SCOPED_TRACE (danglingLink ? "dangling link" : "regular file");
        ScopedHome home;
        const auto folder = home.presetFolder();
        folder.getParentDirectory().createDirectory();
        const juce::MemoryBlock userData ("not a folder", 12);
        if (danglingLink)
            ASSERT_TRUE (home.home.getChildFile ("nowhere").createSymbolicLink (folder, true));
        else
            writeBytes (folder, userData);

        RovozirezAudioProcessor processor;
        auto& manager = processor.getPresetManager();
        manager.chooseDestination = [&] (const juce::File&, const juce::String&)
        { return folder.getChildFile ("Mine.zaz"); };
        manager.savePresetInternal (nullptr);

        PresetBox box (manager);

        box.choosePresetToOpen = nullptr; // no dialog in tests
        EXPECT_EQ (box.getNumItems(), 0);
        box.nextPreset();
        box.deletePreset();
        EXPECT_TRUE (parametersWellFormed (processor));

        if (! danglingLink)
            EXPECT_EQ (contentOf (folder), userData); // the file in the folder's place is the user's
    }
}

TEST (PresetFiles, UnreadablePresetFolder)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";

    ScopedHome home;
    RovozirezAudioProcessor processor;
    const auto folder = processor.getPresetManager().presetFolder;
    ASSERT_TRUE (folder.getChildFile ("Default.zaz").existsAsFile());
    ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0), 0);

    {
        PresetBox box (processor.getPresetManager());
        box.choosePresetToOpen = nullptr; // no dialog in tests
        EXPECT_EQ (box.getNumItems(), 0);
        box.nextPreset();
    }
    chmod (folder.getFullPathName().toRawUTF8(), 0755);
    EXPECT_TRUE (folder.getChildFile ("Default.zaz").existsAsFile());
}

TEST (PresetFiles, PresetThatIsAFolderIsNeitherAppliedNorOverwritten)
{
    ScopedHome home;
    RovozirezAudioProcessor processor;
    auto& manager = processor.getPresetManager();
    const auto folderPreset = manager.presetFolder.getChildFile ("Folder.zaz");
    ASSERT_TRUE (folderPreset.createDirectory());
    const auto inside = folderPreset.getChildFile ("Inside.zaz");
    writeBytes (inside, presetWithDrive (0.9f));
    const auto insideBefore = contentOf (inside);

    ProcessorFixture::setRaw (processor, "driveKnob", 0.3f);
    const auto before = stateOf (processor);

    PresetBox box (manager);

    box.choosePresetToOpen = nullptr; // no dialog in tests
    ASSERT_TRUE (chooseInBox (box, "Folder"));
    EXPECT_EQ (stateOf (processor), before);

    // Saving onto it writes nothing and leaves the folder and its contents alone.
    manager.savePresetInternal (nullptr, folderPreset);
    EXPECT_TRUE (folderPreset.isDirectory());
    EXPECT_EQ (contentOf (inside), insideBefore);
    EXPECT_FALSE (manager.presetFolder.getChildFile (".Folder.zaz.tmp").exists());
}

TEST (PresetFiles, GarbagePresetsChangeNothingAndStayAsTheyAre)
{
    ScopedHome home;
    RovozirezAudioProcessor processor;
    auto& manager = processor.getPresetManager();

    std::mt19937 random (99);
    std::vector<std::pair<juce::String, juce::MemoryBlock>> garbage;
    for (int i = 0; i < 8; ++i)
    {
        juce::MemoryBlock bytes ((size_t) (1 + random() % 3000));
        for (size_t b = 0; b < bytes.getSize(); ++b)
            bytes[b] = (char) (random() & 0xff);
        if (i % 2 == 0)
            bytes[0] = 0; // no type name: unreadable
        else
            bytes[0] = 'G'; // a type name, then damage
        garbage.emplace_back ("Garbage" + juce::String (i), bytes);
        writeBytes (manager.presetFolder.getChildFile (garbage.back().first + ".zaz"), bytes);
    }
    ASSERT_TRUE (manager.presetFolder.getChildFile ("Empty.zaz").create());
    const auto defaultBefore = contentOf (manager.presetFolder.getChildFile ("Default.zaz"));

    PresetBox box (manager);

    box.choosePresetToOpen = nullptr; // no dialog in tests
    for (const auto& [name, bytes] : garbage)
    {
        SCOPED_TRACE (name);
        ProcessorFixture::setRaw (processor, "driveKnob", 0.45f);
        const auto before = stateOf (processor);
        ASSERT_TRUE (chooseInBox (box, name));
        EXPECT_TRUE (parametersWellFormed (processor));
        if (bytes[0] == 0)
            EXPECT_EQ (stateOf (processor), before);
        // The parameters a damaged file does not name keep their values.
        EXPECT_FLOAT_EQ (ProcessorFixture::rawValue (processor, "driveKnob"), 0.45f);
        EXPECT_EQ (contentOf (manager.presetFolder.getChildFile (name + ".zaz")), bytes);
    }

    const auto before = stateOf (processor);
    ASSERT_TRUE (chooseInBox (box, "Empty"));
    EXPECT_EQ (stateOf (processor), before);
    EXPECT_EQ (contentOf (manager.presetFolder.getChildFile ("Default.zaz")), defaultBefore);
}

TEST (PresetFiles, HugePresetFileIsRefused)
{
    ScopedHome home;
    RovozirezAudioProcessor processor;
    auto& manager = processor.getPresetManager();

    // Larger than any state: a valid blob at its start, then a sparse stretch of zeros.
    const auto huge = manager.presetFolder.getChildFile ("Huge.zaz");
    writeBytes (huge, presetWithDrive (0.9f));
    constexpr juce::int64 hugeBytes = 8 * (juce::int64) StateBlobValidator::maximumBlobBytes;
    ASSERT_EQ (truncate (huge.getFullPathName().toRawUTF8(), hugeBytes), 0);

    ProcessorFixture::setRaw (processor, "driveKnob", 0.2f);
    const auto before = stateOf (processor);
    PresetBox box (manager);
    box.choosePresetToOpen = nullptr; // no dialog in tests
    ASSERT_TRUE (chooseInBox (box, "Huge"));
    EXPECT_EQ (stateOf (processor), before);
    EXPECT_EQ (huge.getSize(), hugeBytes);
}

TEST (PresetFiles, SymbolicLinkCyclesInThePresetFolder)
{
    ScopedHome home;
    RovozirezAudioProcessor processor;
    auto& manager = processor.getPresetManager();
    const auto folder = manager.presetFolder;

    const auto sub = folder.getChildFile ("Sub");
    ASSERT_TRUE (sub.createDirectory());
    writeBytes (sub.getChildFile ("Inner.zaz"), presetWithDrive (0.7f));
    ASSERT_TRUE (folder.createSymbolicLink (folder.getChildFile ("Loop"), true)); // the folder itself
    ASSERT_TRUE (folder.createSymbolicLink (sub.getChildFile ("Up"), true));      // a parent
    ASSERT_TRUE (folder.getChildFile ("Self.zaz").createSymbolicLink (folder.getChildFile ("Self.zaz"), true));
    ASSERT_TRUE (sub.getChildFile ("B").createSymbolicLink (sub.getChildFile ("A"), true)); // A -> B -> A
    ASSERT_TRUE (sub.getChildFile ("A").createSymbolicLink (sub.getChildFile ("B"), true));

    PresetBox box (manager);

    box.choosePresetToOpen = nullptr; // no dialog in tests
    // Each real preset is listed once, however many ways lead to it.
    int inner = 0, defaults = 0;
    for (const auto& file : manager.presetFiles)
    {
        inner += file.getFileName() == "Inner.zaz" ? 1 : 0;
        defaults += file.getFileName() == "Default.zaz" ? 1 : 0;
    }
    EXPECT_EQ (inner, 1);
    EXPECT_EQ (defaults, 1);

    ProcessorFixture::setRaw (processor, "driveKnob", 0.25f);
    const auto before = stateOf (processor);
    ASSERT_TRUE (chooseInBox (box, "Self")); // a link to itself opens nothing
    EXPECT_EQ (stateOf (processor), before);

    box.nextPreset();
    box.previousPreset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (parametersWellFormed (processor));
}

TEST (PresetFiles, ReadOnlyDocumentsFolder)
{
    const auto kept = presetWithDrive (0.8f);
    ScopedHome home;
    ScopedTmpfs documents (home.documents(), 1 << 20);
    if (! documents.mounted)
        GTEST_SKIP() << "cannot mount a file system here";

    // A preset the user made before the folder became read-only.
    home.presetFolder().createDirectory();
    writeBytes (home.presetFolder().getChildFile ("Kept.zaz"), kept);
    ASSERT_TRUE (documents.remountReadOnly());

    RovozirezAudioProcessor processor;
    auto& manager = processor.getPresetManager();
    EXPECT_FALSE (manager.presetFolder.getChildFile ("Default.zaz").exists());

    manager.chooseDestination = [&] (const juce::File&, const juce::String&)
    { return manager.presetFolder.getChildFile ("Kept.zaz"); };
    manager.savePresetInternal (nullptr);
    manager.savePresetInternal (nullptr, manager.presetFolder.getChildFile ("New.zaz"));
    EXPECT_EQ (contentOf (manager.presetFolder.getChildFile ("Kept.zaz")), kept);
    EXPECT_FALSE (manager.presetFolder.getChildFile ("New.zaz").exists());

    // Reading still works.
    PresetBox box (manager);
    box.choosePresetToOpen = nullptr; // no dialog in tests
    ASSERT_TRUE (chooseInBox (box, "Kept"));
    EXPECT_FLOAT_EQ (ProcessorFixture::rawValue (processor, "driveKnob"), 0.8f);
}

TEST (PresetFiles, FullDiskDuringSaveLosesNoPreset)
{
    ScopedHome home;
    ScopedTmpfs disk (home.home.getChildFile ("disk"), 64 * 1024);
    if (! disk.mounted)
        GTEST_SKIP() << "cannot mount a file system here";

    RovozirezAudioProcessor processor;
    auto& manager = processor.getPresetManager();
    const auto existing = disk.point.getChildFile ("Existing.zaz");
    const auto kept = presetWithDrive (0.65f);
    writeBytes (existing, kept);
    fillUp (disk.point);

    ProcessorFixture::setRaw (processor, "driveKnob", 0.15f);
    manager.savePresetInternal (nullptr, existing);
    EXPECT_EQ (contentOf (existing), kept);

    const auto fresh = disk.point.getChildFile ("Fresh.zaz");
    manager.savePresetInternal (nullptr, fresh);
    EXPECT_TRUE (! fresh.exists() || contentOf (fresh) == stateOf (processor)) << "a partial preset was left";

    // No temporary files left behind.
    for (const auto& file : disk.point.findChildFiles (juce::File::findFiles, false, "*.tmp"))
        ADD_FAILURE() << "left behind: " << file.getFileName();

    // Space again: the save goes through.
    disk.point.getChildFile ("filler").deleteFile();
    manager.savePresetInternal (nullptr, existing);
    EXPECT_EQ (contentOf (existing), stateOf (processor));
}

TEST (PresetFiles, FullDiskAtFirstStart)
{
    ScopedHome home;
    ScopedTmpfs documents (home.documents(), 64 * 1024);
    if (! documents.mounted)
        GTEST_SKIP() << "cannot mount a file system here";
    fillUp (documents.point);

    RovozirezAudioProcessor processor;
    const auto defaultFile = processor.getPresetManager().presetFolder.getChildFile ("Default.zaz");
    EXPECT_TRUE (! defaultFile.exists() || contentOf (defaultFile) == stateOf (processor))
        << "a partial default preset";
    EXPECT_TRUE (parametersWellFormed (processor));
}
} // namespace

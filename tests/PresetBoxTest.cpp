/*
 * Exercises the preset selector, the preset manager behind it and the look that draws it, using a
 * real processor and real files on disk. A test first writes presets through the manager, then
 * opens the box, which builds its menu from the folder at that moment, and then drives it by item
 * id or by its step, save and delete calls. Results are read from three places: the box's text and
 * selection, the processor's raw parameter values, and the two preset properties in the parameter
 * state. Notifications and parameter updates arrive through the message loop, so messages must be
 * pumped before checking. The drawing tests render into transparent images and judge the pixels.
 */
#include "EditorTestSupport.h"
#include "ProcessorFixture.h"

#include "presets/PresetBox.h"
#include "presets/PresetLookAndFeel.h"
#include "presets/ProcessorPresetManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

using namespace EditorTestSupport;
using namespace ProcessorFixture;

namespace
{
// These two names have to match the properties the preset code uses in the state tree, since the
// tests read and write them there directly.
const juce::Identifier currentPreset { "Current_Selected_Preset" };
const juce::Identifier presetModified { "Preset_Has_Been_Modified" };

// A processor whose preset manager looks at a fresh folder of its own, inside the test's home.
class PresetBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The processor member is already constructed when this runs, so the manager's folder is
        // redirected here, before a test writes its first preset. A name not yet in use keeps
        // leftovers of another run out of the menu.
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                     .getNonexistentChildFile ("velmora-presets", "", false);
        folder.createDirectory();
        manager().presetFolder = folder;
        // writePreset() hands the manager an explicit file, so no chooser is needed. Tests that go
        // through savePreset() install their own.
        manager().chooseDestination = nullptr;
    }

    void TearDown() override
    {
        // The box goes first, while the manager it was built on and the folder it lists still
        // exist.
        box.reset();
        folder.deleteRecursively();
    }

    ProcessorPresetManager& manager() { return processor.getPresetManager(); }
    // A ValueTree is a handle to shared data, so setting a property on the returned copy changes
    // the live state. Fetching it anew on each call keeps this true after the state has been
    // replaced.
    juce::ValueTree state() { return processor.getParameterState().state; }

    // Writes a preset whose drive value tells it apart.
    void writePreset (const juce::String& relativePath, float drive)
    {
        const auto file = folder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        // Saving captures the processor's current state, so the drive value has to be set first.
        // It also stays set afterwards: once writeExampleFolder() is done, the processor holds
        // 0.5, the value of the last preset written.
        setRaw (processor, "driveKnob", drive);
        manager().savePresetInternal (nullptr, file);
    }

    void writeExampleFolder()
    {
        // Written out of alphabetical order, with mixed case in names and extension, so that the
        // menu's sorting and filtering are put to the test. The resulting ids are x = 1, A = 2, b
        // = 3 and c = 4, one more than the item index. The text file must get no id.
        writePreset ("b.zaz", 0.3f);
        writePreset ("A.zaz", 0.2f);
        writePreset ("c.ZAZ", 0.4f);
        folder.getChildFile ("notes.txt").replaceWithText ("not a preset");
        writePreset ("Sub/x.zaz", 0.5f);
    }

    PresetBox& openBox()
    {
        // Files have to be written before this call, as the menu is filled during construction.
        // Later changes on disk show up only after a rebuild.
        box = std::make_unique<PresetBox> (manager());
        // Stands in for the file dialog, which would block a test. It records what it was asked,
        // and the default answer, an empty File, means that the user cancelled.
        box->choosePresetToOpen = [this] (const juce::File& start, const juce::String& filter)
        {
            ++openDialogs;
            lastDialogFolder = start;
            lastDialogFilter = filter;
            return openDialogAnswer;
        };
        return *box;
    }

    void select (int itemId)
    {
        // The notification is asynchronous, so the preset is applied while the messages are pumped
        // and not inside setSelectedId(). Choosing the id that is already selected sends nothing.
        box->setSelectedId (itemId, juce::sendNotificationAsync);
        pumpMessages (20);
    }

    // Parameter changes reach the tree on the parameter state's 100 ms timer.
    void changeParameter (const juce::String& id, float raw)
    {
        setRaw (processor, id, raw);
        // 250 ms covers two full periods of that timer, so the change has surely been noticed when
        // this returns.
        pumpMessages (250);
    }

    // Declared before the box, so that it is destroyed after it.
    RovozirezAudioProcessor processor;
    juce::File folder;
    std::unique_ptr<PresetBox> box;

    int openDialogs = 0;
    juce::File openDialogAnswer;
    juce::File lastDialogFolder;
    juce::String lastDialogFilter;
};

// One line of a flattened menu. Depth 0 is the top level, and a sub-folder's own entry carries id
// 0 because it can't be chosen.
struct MenuEntry
{
    juce::String text;
    int id;
    int depth;
};

// Walks the menu in display order: an entry is followed at once by the contents of its sub-menu,
// one level deeper. Folder "Sub" holding "x" becomes {Sub, 0, 0}, {x, 1, 1}.
std::vector<MenuEntry> flatten (const juce::PopupMenu& menu, int depth = 0)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.text, item.itemID, depth });
        if (item.subMenu != nullptr)
            for (const auto& e : flatten (*item.subMenu, depth + 1))
                entries.push_back (e);
    }
    return entries;
}

// Lets EXPECT_EQ compare whole vectors of entries. It stands in the same namespace as MenuEntry so
// that argument-dependent lookup finds it from inside the standard library.
bool operator== (const MenuEntry& a, const MenuEntry& b)
{
    return a.text == b.text && a.id == b.id && a.depth == b.depth;
}

// GoogleTest uses this to print readable entries when a comparison fails.
std::ostream& operator<< (std::ostream& out, const MenuEntry& e)
{
    return out << "{" << e.text << ", " << e.id << ", depth " << e.depth << "}";
}
} // namespace

TEST_F (PresetBoxTest, MenuListsSubFoldersFirstThenSortedPresetsWithDepthFirstIds)
{
    writeExampleFolder();
    // An empty folder is listed too, but uses up no id, so x is 1 wherever this folder lands.
    folder.getChildFile ("Empty").createDirectory();
    auto& presetBox = openBox();

    auto entries = flatten (*presetBox.getRootMenu());
    // Sub-folders come in listing order, which the file system chooses.
    const bool emptyFirst = entries.front().text == "Empty";
    const std::vector<MenuEntry> subThenEmpty { { "Sub", 0, 0 }, { "x", 1, 1 }, { "Empty", 0, 0 } };
    const std::vector<MenuEntry> emptyThenSub { { "Empty", 0, 0 }, { "Sub", 0, 0 }, { "x", 1, 1 } };
    std::vector<MenuEntry> expected = emptyFirst ? emptyThenSub : subThenEmpty;
    // Sorting ignores case: a plain byte comparison would also put A first, but the listing must
    // not depend on the order of writing, which was b, A, c.
    expected.insert (expected.end(), { { "A", 2, 0 }, { "b", 3, 0 }, { "c", 4, 0 } });
    EXPECT_EQ (entries, expected);

    // The files stand in the order of the ids, so the preset with id n is element n - 1. Choosing
    // an item relies on this match.
    const juce::Array<juce::File> files { folder.getChildFile ("Sub/x.zaz"), folder.getChildFile ("A.zaz"),
                                          folder.getChildFile ("b.zaz"), folder.getChildFile ("c.ZAZ") };
    EXPECT_EQ (manager().presetFiles, files);

    // The last preset written is current and unmodified, so the box shows it, selected.
    EXPECT_EQ (presetBox.getText(), "x");
    EXPECT_EQ (presetBox.getSelectedItemIndex(), 0);
    EXPECT_EQ (presetBox.getTextWhenNothingSelected(), "No Preset Selected");
    EXPECT_EQ (presetBox.getTextWhenNoChoicesAvailable(), "No Presets In Directory");
    EXPECT_EQ (presetBox.getName(), juce::String());
}

TEST_F (PresetBoxTest, HiddenEntriesAreListedButASaveLeavesNoTemporaryFileInTheMenu)
{
    writePreset (".Night.zaz", 0.6f);
    writePreset (".Old/y.zaz", 0.7f);
    writePreset ("A.zaz", 0.2f);
    writePreset ("A.zaz", 0.25f); // replaced through a temporary sibling file
    auto& presetBox = openBox();

    // The name written twice appears once, and no entry exists for the temporary file. Ids follow
    // the same order as above: the folder's content first, then the files beside it.
    const std::vector<MenuEntry> expected { { ".Old", 0, 0 }, { "y", 1, 1 }, { ".Night", 2, 0 }, { "A", 3, 0 } };
    EXPECT_EQ (flatten (*presetBox.getRootMenu()), expected);
    EXPECT_EQ (manager().presetFiles.size(), 3);
}

TEST_F (PresetBoxTest, ChoosingAnItemAppliesItsFileWithoutMarkingTheStateModified)
{
    writeExampleFolder();
    auto& presetBox = openBox();

    select (3); // b
    EXPECT_FLOAT_EQ (rawValue (processor, "driveKnob"), 0.3f);
    EXPECT_EQ (state()[currentPreset].toString(), "b");
    // Applying a preset changes parameters, and these reach the tree later, on the timer. Waiting
    // it out shows that this late update isn't mistaken for an edit by the user.
    pumpMessages (250);
    EXPECT_FALSE ((bool) state()[presetModified]);
    EXPECT_EQ (presetBox.getText(), "b");
    EXPECT_EQ (openDialogs, 0);
}

TEST_F (PresetBoxTest, NextAndPreviousWrapAround)
{
    writeExampleFolder();
    auto& presetBox = openBox();

    // Four presets have the indices 0 to 3, so id 4 is index 3 and the next step must land on 0,
    // which is x with drive 0.5.
    select (4); // c, the last
    presetBox.nextPreset();
    pumpMessages (20);
    EXPECT_EQ (presetBox.getSelectedItemIndex(), 0);
    EXPECT_FLOAT_EQ (rawValue (processor, "driveKnob"), 0.5f);

    presetBox.previousPreset();
    pumpMessages (20);
    EXPECT_EQ (presetBox.getSelectedItemIndex(), 3);
    EXPECT_FLOAT_EQ (rawValue (processor, "driveKnob"), 0.4f);

    // An ordinary step from 3 to 2, to show that wrapping happens at the ends only.
    presetBox.previousPreset();
    pumpMessages (20);
    EXPECT_EQ (presetBox.getSelectedItemIndex(), 2);

    // With nothing selected, next selects the first item and previous the last.
    presetBox.setSelectedId (0, juce::dontSendNotification);
    presetBox.nextPreset();
    pumpMessages (20);
    EXPECT_EQ (presetBox.getSelectedItemIndex(), 0);

    presetBox.setSelectedId (0, juce::dontSendNotification);
    presetBox.previousPreset();
    pumpMessages (20);
    EXPECT_EQ (presetBox.getSelectedItemIndex(), 3);
}

TEST_F (PresetBoxTest, EmptyFolderGivesNoItemsAndStepsApplyNothing)
{
    auto& presetBox = openBox();
    EXPECT_EQ (presetBox.getNumItems(), 0);
    const auto before = stateOf (processor);

    // With no items there is no index to wrap to and no file to delete, so each call has to leave
    // both selection and state alone.
    presetBox.nextPreset();
    presetBox.previousPreset();
    presetBox.deletePreset();
    pumpMessages (20);
    EXPECT_EQ (presetBox.getSelectedItemIndex(), -1);
    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (PresetBoxTest, ParameterChangeMarksModifiedAndTheStarAppearsAtTheNextRebuild)
{
    writeExampleFolder();
    auto& presetBox = openBox();
    select (2); // A

    // The preset properties themselves never count as a change.
    state().setProperty (currentPreset, "A", nullptr);
    EXPECT_FALSE ((bool) state()[presetModified]);

    changeParameter ("outputKnob", 3.0f);
    EXPECT_TRUE ((bool) state()[presetModified]);
    // The flag is set at once, but the text is composed when the menu is rebuilt, so the star is
    // still absent here.
    EXPECT_EQ (presetBox.getText(), "A");

    presetBox.refreshMenu();
    pumpMessages (20);
    EXPECT_EQ (presetBox.getText(), "A*");
    // "A*" is the text of no item, so the box counts as having no selection. The checks below on
    // deleting and stepping follow from this.
    EXPECT_EQ (presetBox.getSelectedItemIndex(), -1);
    EXPECT_FLOAT_EQ (rawValue (processor, "outputKnob"), 3.0f);

    // While the modified name is shown, delete does nothing and next selects the first preset.
    presetBox.deletePreset();
    EXPECT_TRUE (folder.getChildFile ("A.zaz").existsAsFile());
    presetBox.nextPreset();
    pumpMessages (20);
    EXPECT_EQ (presetBox.getSelectedItemIndex(), 0);
    // Applying x, the first preset, clears the flag that the edit had set.
    EXPECT_FALSE ((bool) state()[presetModified]);
}

TEST_F (PresetBoxTest, ModifiedNameThatMatchesNoItemShowsTheStarAlone)
{
    writeExampleFolder();
    // Both properties are set before the box opens, because the name shown is worked out while the
    // menu is built. "Gone" has no item, so only the mark remains.
    state().setProperty (currentPreset, "Gone", nullptr);
    state().setProperty (presetModified, true, nullptr);
    auto& presetBox = openBox();
    EXPECT_EQ (presetBox.getText(), "*");
}

TEST_F (PresetBoxTest, ChoosingTheModifiedCurrentPresetReappliesItFromItsFile)
{
    writeExampleFolder();
    auto& presetBox = openBox();
    select (3); // b
    changeParameter ("driveKnob", 0.9f);
    // The rebuild replaces the selected "b" by the unselected text "b*". After that, choosing id 3
    // is a change again and sends its notification; with b still selected it would send none.
    presetBox.refreshMenu();
    pumpMessages (20);
    ASSERT_EQ (presetBox.getText(), "b*");

    select (3);
    EXPECT_FLOAT_EQ (rawValue (processor, "driveKnob"), 0.3f);
    EXPECT_EQ (presetBox.getText(), "b");
    EXPECT_FALSE ((bool) state()[presetModified]);
}

TEST_F (PresetBoxTest, DeleteRemovesTheSelectedFileAndEmptiesTheBox)
{
    writeExampleFolder();
    auto& presetBox = openBox();
    select (3); // b

    presetBox.deletePreset();
    pumpMessages (20);
    EXPECT_FALSE (folder.getChildFile ("b.zaz").exists());
    EXPECT_EQ (presetBox.getText(), juce::String());
    EXPECT_EQ (presetBox.getSelectedItemIndex(), -1);
    // Four presets less the deleted one. The manager's file list must shrink along with the menu,
    // or the ids would point at the wrong files.
    EXPECT_EQ (presetBox.getNumItems(), 3);
    EXPECT_EQ (manager().presetFiles.size(), 3);
    EXPECT_EQ (state()[currentPreset].toString(), juce::String());
    EXPECT_FALSE ((bool) state()[presetModified]);
}

TEST_F (PresetBoxTest, SaveWritesThroughTheDestinationSeamAndShowsTheNewPreset)
{
    writeExampleFolder();
    auto& presetBox = openBox();
    const auto destination = folder.getChildFile ("Warm.zaz");
    // Answers the save dialog with a fixed file inside the preset folder, so the new preset
    // belongs in the menu.
    manager().chooseDestination = [destination] (const juce::File&, const juce::String&) { return destination; };

    setRaw (processor, "drymixKnob", 40.0f);
    presetBox.savePreset();
    // Long enough for the parameter change made just before saving to reach the tree. Arriving
    // late, it must not mark the freshly saved preset as modified.
    pumpMessages (250);

    EXPECT_TRUE (destination.existsAsFile());
    EXPECT_EQ (presetBox.getText(), "Warm");
    EXPECT_EQ (presetBox.getNumItems(), 5);
    EXPECT_FALSE ((bool) state()[presetModified]);
    EXPECT_FLOAT_EQ (rawValue (processor, "drymixKnob"), 40.0f);
}

TEST_F (PresetBoxTest, MissingFileOffersTheOpenDialog)
{
    writeExampleFolder();
    auto& presetBox = openBox();
    // Deleted after the menu was built, so id 2 still leads to the vanished file.
    folder.getChildFile ("A.zaz").deleteFile();

    select (2); // A, gone from the disk; the dialog is cancelled
    EXPECT_EQ (openDialogs, 1);
    EXPECT_EQ (lastDialogFolder, folder);
    EXPECT_EQ (lastDialogFilter, "*.zaz");
    // Still the 0.5 left by writeExampleFolder(), so cancelling has applied nothing.
    EXPECT_FLOAT_EQ (rawValue (processor, "driveKnob"), 0.5f);

    openDialogAnswer = folder.getChildFile ("c.ZAZ");
    // Choosing b in between makes the second choice of A a real change. It also sets drive to 0.3,
    // so the 0.4 below can only come from the file the dialog returns.
    select (3);
    select (2);
    EXPECT_EQ (openDialogs, 2);
    EXPECT_FLOAT_EQ (rawValue (processor, "driveKnob"), 0.4f);
}

TEST_F (PresetBoxTest, FolderNamedLikeAPresetIsListedButAppliesNothing)
{
    writePreset ("A.zaz", 0.2f);
    folder.getChildFile ("Folder.zaz").createDirectory();
    auto& presetBox = openBox();
    ASSERT_EQ (presetBox.getNumItems(), 2);
    EXPECT_EQ (presetBox.getItemText (1), "Folder");

    const auto before = stateOf (processor);
    // Id 2 is the folder at index 1, after A.
    select (2);
    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (PresetBoxTest, SymbolicLinkCycleTerminates)
{
    writePreset ("Sub/x.zaz", 0.5f);
    // "Sub/up" leads back to the preset folder and "Sub/here" to Sub itself. Followed blindly,
    // either would make the scan endless or list x again and again.
    ASSERT_EQ (
        symlink (folder.getFullPathName().toRawUTF8(), folder.getChildFile ("Sub/up").getFullPathName().toRawUTF8()),
        0);
    ASSERT_EQ (symlink (".", folder.getChildFile ("Sub/here").getFullPathName().toRawUTF8()), 0);

    auto& presetBox = openBox();
    EXPECT_EQ (presetBox.getNumItems(), 1);
    EXPECT_EQ (manager().presetFiles.size(), 1);
}

TEST_F (PresetBoxTest, DeepFoldersStopAtTheDepthLimit)
{
    juce::String path;
    // Each level holds one preset, and the tree goes three levels past the limit. The number of
    // items therefore equals the number of levels scanned, and the last three presets are left
    // out.
    for (int depth = 1; depth <= ProcessorPresetManager::maxFolderDepth + 3; ++depth)
    {
        path += "d" + juce::String (depth) + "/";
        writePreset (path + "p" + juce::String (depth) + ".zaz", 0.5f);
    }

    auto& presetBox = openBox();
    EXPECT_EQ (presetBox.getNumItems(), ProcessorPresetManager::maxFolderDepth);
}

TEST_F (PresetBoxTest, HostRestoreWhileOpenKeepsTheValuesOnTheLiveTree)
{
    writeExampleFolder();
    openBox();
    const auto blob = stateOf (processor);

    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    // Has to hold first, otherwise the check after the parameter change would prove nothing.
    ASSERT_FALSE ((bool) state()[presetModified]);

    // A restore may put a new tree in place. The change is noticed only if the code that marks
    // presets as modified follows the tree now in use.
    changeParameter ("hpKnob", 100.0f);
    EXPECT_TRUE ((bool) state()[presetModified]);
}

TEST (PresetLookAndFeel, PopupOpensWideRightOfTheBox)
{
    PresetLookAndFeel look;
    juce::ComboBox box;
    box.setBounds (585, 10, 400, 81);
    juce::Label label;

    const auto options = look.getOptionsForComboBoxPopupMenu (box, label);
    EXPECT_EQ (options.getMinimumWidth(), 800);
    // For this box the area runs from x = 635 to 1135: moved right by 50 and 500 wide, whatever
    // the box's own width of 400.
    EXPECT_EQ (options.getTargetScreenArea(), box.getScreenBounds().translated (50, 0).withWidth (500));
    EXPECT_EQ (options.getTargetComponent(), nullptr);
    EXPECT_EQ (options.getStandardItemHeight(), 0);

    EXPECT_EQ (look.findColour (juce::ComboBox::backgroundColourId), juce::Colour (0x00000000));
    EXPECT_EQ (look.findColour (juce::ComboBox::outlineColourId), juce::Colour (0x00000000));
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff3e4042));
    EXPECT_FLOAT_EQ (look.getComboBoxFont (box).getHeight(), 25.0f);
}

TEST (PresetLookAndFeel, ItemsAreFilledOnlyWhenHighlightedAndActive)
{
    PresetLookAndFeel look;
    const juce::Rectangle<int> area (0, 0, 200, 24);

    // Starts from a cleared image, so a pixel with alpha 0 is one the item didn't paint. The flags
    // passed as false are separator, ticked and sub-menu.
    const auto drawItem = [&] (bool active, bool highlighted)
    {
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        look.drawPopupMenuItem (g, area, false, active, highlighted, false, false, "Warm", {}, nullptr, nullptr);
        return image;
    };

    EXPECT_EQ (drawItem (true, true).getPixelAt (2, 2), juce::Colour (0xff576169));
    // The highlight stays clear of the item's border, so the corner is untouched while (2, 2) is
    // filled.
    EXPECT_EQ (drawItem (true, true).getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (drawItem (false, true).getPixelAt (2, 2).getAlpha(), 0);

    // An inactive entry is drawn in white like an active one: some text pixel is pure white.
    const auto inactive = drawItem (false, false);
    bool foundWhite = false;
    for (int y = 0; y < inactive.getHeight() && ! foundWhite; ++y)
        for (int x = 0; x < inactive.getWidth() && ! foundWhite; ++x)
            foundWhite = inactive.getPixelAt (x, y) == juce::Colour (0xffffffff);
    EXPECT_TRUE (foundWhite);

    juce::Image background (juce::Image::ARGB, 30, 30, true);
    {
        juce::Graphics g (background);
        look.drawPopupMenuBackground (g, 30, 30);
    }
    // The corners show a border colour that differs from the popup's background colour checked in
    // the test above.
    EXPECT_EQ (background.getPixelAt (0, 0), juce::Colour (0xff7d8e9c));
    EXPECT_EQ (background.getPixelAt (29, 29), juce::Colour (0xff7d8e9c));
}

namespace
{
// The first and last column in which anything was drawn at or right of `fromX`, or {-1, -1}.
// Also checks that every drawn pixel is white, the colour of an item that is not highlighted.
std::pair<int, int> drawnColumns (const juce::Image& image, int fromX = 0)
{
    std::pair<int, int> columns { -1, -1 };
    for (int x = fromX; x < image.getWidth(); ++x)
    {
        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto pixel = image.getPixelAt (x, y);
            if (pixel.getAlpha() == 0)
                continue;
            // 250 and not 255 leaves room for rounding in partly covered edge pixels.
            EXPECT_GE (juce::jmin (pixel.getRed(), pixel.getGreen(), pixel.getBlue()), 250) << "at " << x << ", " << y;
            if (columns.first < 0)
                columns.first = x;
            // Columns are visited from left to right, so the last assignment is the rightmost one
            // drawn.
            columns.second = x;
        }
    }
    return columns;
}
} // namespace

TEST (PresetLookAndFeel, TickColumnTextStartAndChevronOfAnItem)
{
    PresetLookAndFeel look;
    constexpr int itemHeight = 24;
    // Draws an active item that isn't highlighted, so that whatever appears is tick, text or
    // chevron and not a fill.
    const auto draw = [&] (int width, bool ticked, bool hasSubMenu, const juce::String& text)
    {
        juce::Image image (juce::Image::ARGB, width, itemHeight, true);
        juce::Graphics g (image);
        look.drawPopupMenuItem (g, { 0, 0, width, itemHeight }, false, true, false, ticked, hasSubMenu, text, {},
                                nullptr, nullptr);
        return image;
    };

    // A 200 px item: 1 px border, then min(5, 200 / 20) = 5 px each side, so the content runs from
    // x = 6 to 194; the icon column is 6 to 21 and the tick fills it narrowed by 3 px each side.
    const auto tick = drawnColumns (draw (200, true, false, {}));
    ASSERT_GE (tick.first, 0);
    // 6 + 3 = 9 is the first column the tick may use, and 21 - 3 = 18 is the first one past it,
    // hence 17 below.
    EXPECT_GE (tick.first, 9);
    EXPECT_LE (tick.second, 17);

    // Text starts after the column, ticked or not.
    const auto text = drawnColumns (draw (200, false, false, "Warm"));
    ASSERT_GE (text.first, 0);
    EXPECT_GE (text.first, 21);
    // The search begins at 18, just past the tick's last column, so the tick isn't taken for text.
    EXPECT_EQ (drawnColumns (draw (200, true, false, "Warm"), 18).first, text.first);

    // A folder's chevron: 0.6 x the popup font's ascent, taken from the right of the content.
    const float arrow = 0.6f * look.getPopupMenuFont().getAscent();
    // The arrow size is cut to whole pixels. With an ascent of 20, say, the arrow is 12, the strip
    // starts at 182 and the tip may reach column 191, since 182 + 7.2 + 1.5 = 190.7 is rounded up.
    const int stripLeft = 194 - (int) arrow;
    const auto chevron = drawnColumns (draw (200, false, true, {}));
    ASSERT_GE (chevron.first, 0);
    EXPECT_GE (chevron.first, stripLeft - 1); // half the 2 px line left of the strip's edge
    EXPECT_LE (chevron.second, (int) std::ceil ((float) stripLeft + 0.6f * arrow + 1.5f)); // mitred tip

    // Narrower than 20 px: no inset, so the same tick sits 5 px further left.
    const auto narrowTick = drawnColumns (draw (19, true, false, {}));
    EXPECT_EQ (narrowTick.first, tick.first - 5);
    EXPECT_EQ (narrowTick.second, tick.second - 5);
}

TEST_F (PresetBoxTest, FailedSaveIsReportedToTheUser)
{
    writeExampleFolder();
    auto& presetBox = openBox();
    juce::StringArray reports;
    presetBox.reportFailure = [&reports] (const juce::String& message) { reports.add (message); };

    // A regular file can have no children, so a save to a path below it fails, even for root.
    const auto blocker = folder.getChildFile ("NotAFolder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    manager().chooseDestination = [blocker] (const juce::File&, const juce::String&)
    { return blocker.getChildFile ("Warm.zaz"); };

    // Set by hand so that the check after the save can tell whether a failure wrongly clears it.
    state().setProperty (presetModified, true, nullptr);
    presetBox.savePreset();
    pumpMessages (50);
    ASSERT_EQ (reports.size(), 1);
    EXPECT_TRUE (reports[0].contains ("could not be saved"));
    EXPECT_TRUE ((bool) state()[presetModified]);
    // The four example presets. Neither the blocking file nor the failed save adds an item.
    EXPECT_EQ (presetBox.getNumItems(), 4);

    // A cancelled dialog is no failure.
    manager().chooseDestination = [] (const juce::File&, const juce::String&) { return juce::File(); };
    presetBox.savePreset();
    EXPECT_EQ (reports.size(), 1);
}

namespace
{
// Rows and columns of everything the box drew (its background is transparent), split at the
// left edge of the drop-down arrow's zone.
struct Ink
{
    int top = -1, bottom = -1; // rows of the text, left of the arrow's zone
    int right = -1;            // last column of the text
    bool arrowDrawn = false;
};

// Splits what was drawn into text and arrow by column. If nothing lies left of the zone, the rows
// and the right edge stay at -1.
Ink inkOf (const juce::Image& image, int arrowZoneLeft)
{
    Ink ink;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            // Skips pixels below a quarter of full opacity, so that faint smoothed edges don't
            // widen the measured text.
            if (image.getPixelAt (x, y).getAlpha() < 0x40)
                continue;
            if (x >= arrowZoneLeft)
            {
                ink.arrowDrawn = true;
                continue;
            }
            // Rows are visited from top to bottom: the first one with text fixes the top, and each
            // later one moves the bottom down.
            ink.top = ink.top < 0 ? y : ink.top;
            ink.bottom = y;
            ink.right = juce::jmax (ink.right, x);
        }
    }
    return ink;
}
} // namespace

TEST_F (PresetBoxTest, LongNameShowsOnOneLineWithAnEllipsisClearOfTheArrow)
{
    auto& presetBox = openBox();
    PresetLookAndFeel look;
    presetBox.setLookAndFeel (&look);
    presetBox.setBounds (0, 0, 400, 81); // its bounds on the panel
    const int arrowZoneLeft = presetBox.getWidth() - PresetLookAndFeel::arrowZoneWidth;
    const float lineHeight = PresetLookAndFeel::comboBoxFontHeight;

    // The empty string is included because the box then draws its "No Preset Selected" text, which
    // has to keep clear of the arrow as well.
    for (const juce::String text : { "Mastering Glue Very Long Name", "Mastering Glue Very Long Name*", "Default", "" })
    {
        SCOPED_TRACE (text.isEmpty() ? juce::String ("(nothing selected)") : text);
        presetBox.setText (text, juce::dontSendNotification);
        const auto ink = inkOf (snapshotOf (presetBox), arrowZoneLeft);

        ASSERT_GE (ink.top, 0);
        EXPECT_LE (ink.bottom - ink.top + 1, (int) (1.2f * lineHeight)); // one line, not three
        // Both sides are pixel columns, and the + 1 allows the last text column to lie exactly at
        // the gap's left edge.
        EXPECT_LT (ink.right, arrowZoneLeft - PresetLookAndFeel::textToArrowGap + 1);
        EXPECT_TRUE (ink.arrowDrawn);
    }

    // What the box shows: the name's start and an ellipsis, the modified mark kept at the end.
    const auto font =
        look.getComboBoxFont (presetBox).withHeight (lineHeight * PresetLookAndFeel::longNameMinimumScale);
    // The explicit UTF-8 pointer is needed because juce::String expects plain ASCII from an
    // ordinary char literal.
    const auto ellipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    const auto fitted = PresetLookAndFeel::fitToWidth ("Mastering Glue Very Long Name", font, 300.0f);
    EXPECT_TRUE (fitted.startsWith ("Mastering Gl")) << fitted;
    EXPECT_TRUE (fitted.endsWith (ellipsis)) << fitted;
    // The ellipsis counts towards the width, so the shortened name as a whole has to fit.
    EXPECT_LE (font.getStringWidthFloat (fitted), 300.0f);
    EXPECT_TRUE (
        PresetLookAndFeel::fitToWidth ("Mastering Glue Very Long Name*", font, 300.0f).endsWith (ellipsis + "*"));
    // A name that fits comes back unchanged, without an ellipsis.
    EXPECT_EQ (PresetLookAndFeel::fitToWidth ("Default", font, 300.0f), "Default");

    // The look is local to this test while the box lives until TearDown(), so it has to be
    // detached before it is destroyed.
    presetBox.setLookAndFeel (nullptr);
}

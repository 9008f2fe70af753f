/*
 * Drives real editors and their menu against a settings file in a temporary home folder, then
 * checks the file, the menu's fields and the widgets. Most tests take the same path: prepare files
 * or environment, open an editor, which reads the settings, pass a choice to handleChoice, and
 * read back the result. Where a choice would open a page, a file or a dialog, most tests put a
 * recording lambda in the menu's hook first. HOME and JUCE's global scale factor belong to the
 * whole process, so the fixture resets them after each of its tests, and tests must not run at the
 * same time in one process.
 */
#include "MQF9DEditor.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using QLT::Menu;
using test::makeProcessor;

namespace
{
/** Each test gets a fresh home folder, so the user's real settings are never touched. */
class UserFolder : public testing::Test
{
protected:
    // Runs after the members are built, so the processor already exists when HOME changes. Editors
    // come later, so they see the temporary home; a test that needs a settings file must write it
    // before opening one.
    void SetUp() override
    {
        // TemporaryFile only picks an unused name; the folder itself has to be made here.
        ASSERT_TRUE (home.getFile().createDirectory());
        // Copied into a juce::String, since setenv may invalidate the pointer that getenv
        // returned.
        previousHome = std::getenv ("HOME");
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        // A value from the surrounding environment would lead the editor away from the .config
        // folder that settingsFile() names. TearDown does not touch this variable, so clearing it
        // here also undoes what an earlier test set.
        unsetenv ("XDG_CONFIG_HOME");
    }

    void TearDown() override
    {
        // Editors change this scale for the whole process, and the next test would otherwise start
        // with the size chosen in this one.
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        // TemporaryFile's own clean-up cannot remove a folder that still has something in it.
        home.getFile().deleteRecursively();
    }

    // Built from the fixture's folder and not from the environment, so it names the .config path
    // even while a test points XDG_CONFIG_HOME elsewhere.
    juce::File settingsFile() const { return home.getFile().getChildFile (".config/QueltAudio/settings.json"); }

    // The parent folder is made on demand, and one that exists already is no error. A failed
    // ASSERT in here records a failure but returns from this helper only; the calling test goes
    // on.
    void writeSettings (const juce::String& text) const
    {
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText (text));
    }

    // Calls createEditor directly, so each call yields a new editor and several can be open on one
    // processor. The caller owns the result and must drop it before the processor goes; the tests
    // do so by keeping editors as locals. The pointer is null if the cast fails.
    std::unique_ptr<QLT::MQF9DEditor> openEditor()
    {
        return std::unique_ptr<QLT::MQF9DEditor> (dynamic_cast<QLT::MQF9DEditor*> (processor->createEditor()));
    }

    // A member of the fixture, so it outlives the editors that test bodies hold.
    std::unique_ptr<QLT::BaseProcessor> processor = makeProcessor();
    juce::TemporaryFile home;
    juce::String previousHome;
};

// The exact text of a save with every setting at its default, with CRLF line ends and no line end
// after the closing brace.
const juce::String defaultSettingsJson =
    "{\r\n  \"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"normal\",\r\n  \"gui_size\": \"m\"\r\n}";

// Holds copies of an item's values, so a list of entries stays valid after the menu it came from
// is gone.
struct MenuEntry
{
    juce::String text;
    int id;
    bool ticked;
    bool isSubMenu;
};

// Lists the top level only: without its second argument the iterator does not step into submenus,
// which show up just as one entry with isSubMenu set.
std::vector<MenuEntry> entries (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> result;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // A separator has no text of its own, so the dashes make its place visible in an expected
        // list.
        result.push_back (
            { item.isSeparator ? "---" : item.text, item.itemID, item.isTicked, item.subMenu != nullptr });
    }

    return result;
}
} // namespace

//==============================================================================
using SettingsFile = UserFolder;

// Each setting falls back by itself. In the case "a number", the 2 is no valid knob mode and gives
// linear, while "low" beside it still counts. Text that is no JSON object gives all three
// defaults.
TEST_F (SettingsFile, openingAnEditorAppliesWhatTheFileSaysOrTheDefaults)
{
    // One state of the disk and the three choices it must lead to. The function gets the path of
    // the settings file at a time when even its folder is gone, so it must make whatever it needs.
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> prepare;
        Menu::MenuChoice mode, sensitivity, size;
    };

    // The returned function keeps only the pointer, so content must outlive the table of cases, as
    // the string literals here do.
    const auto text = [] (const char* content)
    {
        return [content] (const juce::File& f)
        {
            f.getParentDirectory().createDirectory();
            f.replaceWithText (content);
        };
    };

    // The same settings as the byte-order mark and the code units of another encoding.
    const auto encoded = [] (std::vector<unsigned char> mark, bool utf16, bool bigEndian)
    {
        return [=] (const juce::File& f)
        {
            // Copied because the captured mark is const within this lambda; the text's bytes are
            // then added behind it.
            auto bytes = mark;
            for (const auto c : std::string ("{\"knob_mode\":\"circular\",\"gui_size\":\"l\"}"))
            {
                // The text is plain ASCII, so the upper byte of each UTF-16 unit is zero and only
                // its place differs: the letter k becomes 00 6b in big-endian order and 6b 00 in
                // little-endian order.
                if (utf16 && bigEndian)
                    bytes.push_back (0);
                bytes.push_back ((unsigned char) c);
                if (utf16 && ! bigEndian)
                    bytes.push_back (0);
            }

            f.getParentDirectory().createDirectory();
            f.replaceWithData (bytes.data(), bytes.size());
        };
    };

    // The names on the left appear in failure messages. The expected values are spelt out for each
    // row, so a row whose expectation equals the defaults means that its content was ignored as a
    // whole or key by key.
    const Case cases[] = {
        { "no file", [] (const juce::File&) {}, Menu::linear, Menu::normal, Menu::sizeM },
        { "UTF-8 with a byte-order mark", encoded ({ 0xef, 0xbb, 0xbf }, false, false), Menu::circular, Menu::normal,
          Menu::sizeL },
        { "UTF-16, little-endian", encoded ({ 0xff, 0xfe }, true, false), Menu::circular, Menu::normal, Menu::sizeL },
        { "UTF-16, big-endian", encoded ({ 0xfe, 0xff }, true, true), Menu::circular, Menu::normal, Menu::sizeL },
        { "a directory in its place", [] (const juce::File& f) { f.createDirectory(); }, Menu::linear, Menu::normal,
          Menu::sizeM },
        { "empty file", text (""), Menu::linear, Menu::normal, Menu::sizeM },
        { "an array", text ("[]"), Menu::linear, Menu::normal, Menu::sizeM },
        { "starts with a letter", text ("knob_mode: circular"), Menu::linear, Menu::normal, Menu::sizeM },
        { "only the size", text ("{ \"gui_size\": \"xxl\" }"), Menu::linear, Menu::normal, Menu::sizeXXL },
        { "wrong case", text ("{\"knob_mode\":\"Circular\",\"knob_sensitivity\":\"Medium\",\"gui_size\":\"XL\"}"),
          Menu::linear, Menu::normal, Menu::sizeM },
        { "a number", text ("{\"knob_mode\": 2, \"knob_sensitivity\": \"low\"}"), Menu::linear, Menu::low,
          Menu::sizeM },
        { "extra keys, any order",
          text ("{\"gui_size\":\"s\",\"colour\":\"red\",\"knob_mode\":\"circular\",\"knob_sensitivity\":\"medium\"}"),
          Menu::circular, Menu::medium, Menu::sizeS },
        { "a plain file where the folder should be",
          [] (const juce::File& f)
          {
              // Makes only the folder two levels up, then puts a plain file where the settings
              // folder belongs. The settings path now leads through a file, so nothing can exist
              // there.
              f.getParentDirectory().getParentDirectory().createDirectory();
              f.getParentDirectory().replaceWithText ("x");
          },
          Menu::linear, Menu::normal, Menu::sizeM },
    };

    for (const auto& c : cases)
    {
        // Removes whatever the last case left, be it a folder, a plain file in the folder's place
        // or a directory named like the settings file, so each case starts from nothing.
        settingsFile().getParentDirectory().deleteRecursively();
        c.prepare (settingsFile());
        // Taken before the editor opens. A directory in the file's place counts as no file here,
        // and text that cannot be loaded compares as an empty string, so the later checks work for
        // every case.
        const auto existedAsFile = settingsFile().existsAsFile();
        const auto before = settingsFile().loadFileAsString();

        const auto editor = openEditor();
        auto& menu = editor->menu;
        EXPECT_EQ (menu.knobMode, c.mode) << c.name;
        EXPECT_EQ (menu.knobSensitivity, c.sensitivity) << c.name;
        EXPECT_EQ (menu.uiSize, c.size) << c.name;

        EXPECT_EQ (settingsFile().existsAsFile(), existedAsFile) << c.name << ": opening an editor writes nothing";
        EXPECT_EQ (settingsFile().loadFileAsString(), before) << c.name;
        // Even the case with "xxl" keeps these numbers: the chosen size acts through the desktop's
        // scale factor and leaves the editor's own bounds alone.
        EXPECT_EQ (editor->getWidth(), 1280);
        EXPECT_EQ (editor->getHeight(), 266);
    }
}

// A save writes the changed setting together with the other two: the size read from the file
// stays, the mode that the file lacked is written as its default, and the unknown key "colour" is
// dropped.
TEST_F (SettingsFile, aChoiceWritesAllThreeKeysExactly)
{
    writeSettings ("{\"colour\":\"red\",\"gui_size\":\"xl\"}");
    const auto editor = openEditor();
    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);

    editor->menu.handleChoice (Menu::medium);
    EXPECT_EQ (
        settingsFile().loadFileAsString(),
        "{\r\n  \"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"xl\"\r\n}");

    // Going back to the defaults does not leave keys out: after both choices the file again names
    // all three.
    editor->menu.handleChoice (Menu::sizeM);
    editor->menu.handleChoice (Menu::normal);
    EXPECT_EQ (settingsFile().loadFileAsString(), defaultSettingsJson);
    // Loading as a string would hide a byte-order mark or another encoding. 82 is the count of
    // characters in the expected text, so the file must hold one byte for each and nothing more.
    EXPECT_EQ (settingsFile().getSize(), 82);
}

// Two obstacles in turn: a plain file with the folder's name, then a link whose target does not
// exist. In both the choice takes effect in the open editor, while the disk stays as it was.
TEST_F (SettingsFile, somethingElseWhereTheFileOrItsFolderShouldBeStaysAndNothingIsSaved)
{
    const auto folder = settingsFile().getParentDirectory();
    // The folder "unmounted" is never made, so a link to this path leads nowhere and a save
    // through it has no place to write.
    const auto unmounted = home.getFile().getChildFile ("unmounted/settings.json");
    // Makes the folder above only; the settings folder's own name must stay free for the plain
    // file below.
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());

    {
        ASSERT_TRUE (folder.replaceWithText ("in the way"));
        const auto editor = openEditor();
        editor->menu.handleChoice (Menu::circular);
        EXPECT_EQ (editor->menu.knobMode, Menu::circular) << "the choice holds for the session";
        EXPECT_EQ (folder.loadFileAsString(), "in the way") << "a plain file named as the folder stays";
        // Clears the name so that the next block can make a real folder there.
        ASSERT_TRUE (folder.deleteFile());
    }

    {
        ASSERT_TRUE (folder.createDirectory());
        // JUCE calls this on the target and takes the link to create as the argument, so
        // settingsFile() becomes the link.
        ASSERT_TRUE (unmounted.createSymbolicLink (settingsFile(), true));
        const auto editor = openEditor();
        editor->menu.handleChoice (Menu::circular);
        EXPECT_EQ (editor->menu.knobMode, Menu::circular) << "the choice holds for the session";
        EXPECT_TRUE (settingsFile().isSymbolicLink()) << "a link to nothing stays";
        EXPECT_FALSE (unmounted.exists()) << "and nothing is made where it leads";
        // The link must be the only entry. Visible entries are counted first, hidden ones are then
        // looked for by their leading dot, since a temporary file could be either.
        EXPECT_EQ (
            folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no temporary file left";
    }
}

// The folder is locked, not the file: nothing can be created, renamed or removed in it, though the
// file could still be opened for writing. Unchanged text therefore shows that a save which cannot
// replace the file does not write over it in place either.
TEST_F (SettingsFile, aFailedSaveLeavesTheOldFileWhole)
{
    writeSettings ("{\"gui_size\":\"s\"}");
    const auto folder = settingsFile().getParentDirectory().getFullPathName();

    // Root ignores permissions; an immutable folder refuses even root.
    const auto asRoot = geteuid() == 0;
    // Returns true only if the tool started, ended within five seconds and reported success, so a
    // system without chattr, or one that refuses it, counts as not lockable.
    const auto lock = [&] (bool locked)
    {
        juce::ChildProcess process;
        const auto command = asRoot ? juce::StringArray { "chattr", locked ? "+i" : "-i", folder }
                                    : juce::StringArray { "chmod", locked ? "555" : "755", folder };
        return process.start (command) && process.waitForProcessToFinish (5000) && process.getExitCode() == 0;
    };

    // Without the lock the save would simply succeed and the checks below would prove nothing, so
    // the test is skipped.
    if (! lock (true))
        GTEST_SKIP() << "cannot make " << folder << " read-only here";

    const auto editor = openEditor();
    editor->menu.handleChoice (Menu::low);
    // Unlocked before the checks, because TearDown could not empty a folder that is still locked.
    lock (false);

    EXPECT_EQ (settingsFile().loadFileAsString(), "{\"gui_size\":\"s\"}");
    // The old file is the only entry, so the failed save left no temporary file behind.
    EXPECT_EQ (settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (editor->menu.knobSensitivity, Menu::low) << "the choice stays in effect";
}

// Opening an editor must come to an end and give the defaults for input that is too deep, too
// long, broken, endless or blocking. Most of the written texts name "xl", so a reader that kept
// the part before the trouble would show XL where M is expected.
TEST_F (SettingsFile, aFileThatIsNoSettingsFileGivesTheDefaultsAndStaysAsItIs)
{
    // A parser that calls itself for each level without a limit would run out of stack here.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    // Valid JSON followed by blanks, 200018 bytes in all. A reader that took in the whole text
    // would apply XL, so the expected M shows that length alone rules the file out.
    const auto huge = "{\"gui_size\": \"xl\"}" + juce::String::repeatedString (" ", 200000);
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a plain
    // read would hang the test.
    const auto fifo = home.getFile().getChildFile ("fifo");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Each function puts one kind of file in place. The two devices deliver bytes without end, so
    // reading them up to the end of the file would not finish.
    const std::function<void()> cases[] = {
        [&] { writeSettings (deep); },
        [&]
        {
            writeSettings ("{\"gui_size\": " + juce::String::repeatedString ("{\"a\": ", 100000) + "1"
                           + juce::String::repeatedString ("}", 100000) + "}");
        },
        [&] { writeSettings (huge); },
        [&] { writeSettings ("{\"gui_size\": \"xl\", \"n\": 77777777777777777777777777}"); },
        [&] { writeSettings ("{\"gui_size\": \"xl\", \"n\": 5e4444444444}"); },
        [&] { writeSettings ("{\"gui_size\": \"xl\", \"n\": -"); },
        [&] { ASSERT_TRUE (settingsFile().replaceWithData ("\xef\xbb\xbf", 3)); }, // a byte-order mark alone
        [&] { ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (settingsFile(), true)); },
        [&] { ASSERT_TRUE (juce::File ("/dev/urandom").createSymbolicLink (settingsFile(), true)); },
        [&] { ASSERT_TRUE (fifo.createSymbolicLink (settingsFile(), true)); },
    };

    // The cases that make links or write raw bytes do not go through writeSettings and rely on
    // this folder.
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // Deletes a link itself and not what it leads to, so the FIFO is there for its case and
        // the devices are left alone.
        settingsFile().deleteFile();
        cases[i]();
        // What must stay the same is the link's target for a link and the size for a plain file.
        // Contents are not compared, as a device or a FIFO cannot be read to an end.
        const auto before = settingsFile().isSymbolicLink() ? settingsFile().getLinkedTarget().getFullPathName()
                                                            : juce::String (settingsFile().getSize());

        const auto editor = openEditor();
        EXPECT_EQ (editor->menu.knobMode, Menu::linear) << "case " << i;
        EXPECT_EQ (editor->menu.uiSize, Menu::sizeM) << "case " << i;
        EXPECT_EQ (settingsFile().isSymbolicLink() ? settingsFile().getLinkedTarget().getFullPathName()
                                                   : juce::String (settingsFile().getSize()),
                   before)
            << "case " << i;
    }
}

// Calls JUCE's decoder directly and needs neither an editor nor a home folder.
TEST (SettingsText, aByteOrderMarkAloneAtTheEndOfItsMemoryIsReadAsNothing)
{
    // The three bytes end where the memory does: the page after them may not be read.
    const auto page = (size_t) sysconf (_SC_PAGESIZE);
    // Two neighbouring pages: the first holds the data and the second becomes the barrier behind
    // it.
    auto* const memory =
        static_cast<char*> (mmap (nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (memory, MAP_FAILED);
    // From here on a read in the second page raises a signal that ends the test program, so
    // reading too far cannot pass unnoticed.
    ASSERT_EQ (mprotect (memory + page, page, PROT_NONE), 0);
    // With pages of 4096 bytes the mark takes offsets 4093 to 4095, and offset 4096 is the first
    // forbidden byte.
    auto* const mark = memory + page - 3;
    std::memcpy (mark, "\xef\xbb\xbf", 3);

    EXPECT_TRUE (juce::String::createStringFromData (mark, 3).isEmpty());
    munmap (memory, 2 * page);
}

// Covers a settings file that is a link to a real file elsewhere: reading follows the link, and a
// save must change the target while the link stays a link.
TEST_F (SettingsFile, aLinkedFileIsReadAndWrittenWhereItLives)
{
    const auto dotfiles = home.getFile().getChildFile ("dotfiles/settings.json");
    ASSERT_TRUE (dotfiles.getParentDirectory().createDirectory());
    ASSERT_TRUE (dotfiles.replaceWithText ("{\"gui_size\": \"xl\"}"));
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (dotfiles.createSymbolicLink (settingsFile(), true));

    const auto editor = openEditor();
    EXPECT_EQ (editor->menu.uiSize, Menu::sizeXL);

    editor->menu.handleChoice (Menu::medium);
    // A save that renamed a new file onto the link's own path would turn the link into a plain
    // file and leave the target with its old text.
    EXPECT_TRUE (settingsFile().isSymbolicLink());
    EXPECT_EQ (
        dotfiles.loadFileAsString(),
        "{\r\n  \"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"medium\",\r\n  \"gui_size\": \"xl\"\r\n}");
    EXPECT_EQ (dotfiles.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1)
        << "no temporary file left beside it";
}

// First a link to a FIFO, then plain files of two modes. A writable file gets the change and keeps
// its mode; a write-protected one keeps both its mode and its text.
TEST_F (SettingsFile, aChangeGoesThroughOnlyToARegularFileAndKeepsItsMode)
{
    const auto target = [] (const juce::File& link) { return link.getLinkedTarget().getFullPathName().toStdString(); };
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    const auto fifo = home.getFile().getChildFile ("fifo");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (fifo.createSymbolicLink (settingsFile(), true));

    {
        // The block closes this editor before the files are looked at and replaced.
        const auto editor = openEditor();
        editor->menu.handleChoice (Menu::circular);
        EXPECT_EQ (editor->menu.knobMode, Menu::circular) << "the choice holds for the session";
    }

    struct stat status
    {};
    // The path is a temporary string that lives until this whole expression ends, which is long
    // enough for c_str().
    ASSERT_EQ (stat (target (settingsFile()).c_str(), &status), 0);
    EXPECT_TRUE (S_ISFIFO (status.st_mode)) << "a link to a FIFO leaves the FIFO alone";

    for (const auto mode : { 0600, 0444 })
    {
        // Clears the link to the FIFO in the first round and the first file in the second, so
        // writeSettings makes a new plain file each time.
        settingsFile().deleteFile();
        writeSettings ("{\"gui_size\":\"s\"}");
        // A save by renaming needs only a writable folder, which this one is. So 0444 on the file
        // would not by itself stop such a save, and the mode has to be respected on purpose.
        ASSERT_EQ (chmod (settingsFile().getFullPathName().toRawUTF8(), (mode_t) mode), 0);

        // The temporary editor lives until the end of the statement, so the choice is handled
        // before the file is checked.
        openEditor()->menu.handleChoice (Menu::low);
        ASSERT_EQ (stat (settingsFile().getFullPathName().toRawUTF8(), &status), 0);
        // The mask drops the bits for the file's type and leaves the permission bits to compare.
        EXPECT_EQ (status.st_mode & 07777, (mode_t) mode);
        EXPECT_EQ (settingsFile().loadFileAsString().contains ("low"), mode == 0600) << "a write-protected file stays";
    }
}

// Both editors start with linear, normal and M. After the first picks circular, the second still
// had linear when it opened, yet its save of low must not put linear back. A save therefore
// changes one setting and takes the others from the file as it is at that moment.
TEST_F (SettingsFile, editorsOpenSideBySideKeepEachOthersChoices)
{
    const auto first = openEditor();
    const auto second = openEditor();
    first->menu.handleChoice (Menu::circular);
    second->menu.handleChoice (Menu::low);
    first->menu.handleChoice (Menu::sizeL);

    EXPECT_EQ (settingsFile().loadFileAsString(),
               "{\r\n  \"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"low\",\r\n  \"gui_size\": \"l\"\r\n}");

    // A second change in a window that has merged the other's choice keeps it still.
    second->menu.handleChoice (Menu::sizeS);
    EXPECT_EQ (settingsFile().loadFileAsString(),
               "{\r\n  \"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"low\",\r\n  \"gui_size\": \"s\"\r\n}");
}

// The old file serves as a source only. The first save goes to the XDG folder and carries over the
// size XL read from the old file, whose own text does not change.
TEST_F (SettingsFile, xdgConfigHomeIsHonouredAndTheUsualFileReadUntilItHasOne)
{
    writeSettings ("{\"gui_size\":\"xl\"}");
    const auto xdg = home.getFile().getChildFile ("xdg");
    // Set after writeSettings and before any editor opens; the folder itself does not exist yet,
    // so the save has to make it.
    setenv ("XDG_CONFIG_HOME", xdg.getFullPathName().toRawUTF8(), 1);

    {
        const auto editor = openEditor();
        EXPECT_EQ (editor->menu.uiSize, Menu::sizeXL) << "read from ~/.config while the XDG folder has none";
        editor->menu.handleChoice (Menu::circular);
    }

    EXPECT_EQ (settingsFile().loadFileAsString(), "{\"gui_size\":\"xl\"}");
    EXPECT_EQ (
        xdg.getChildFile ("QueltAudio/settings.json").loadFileAsString(),
        "{\r\n  \"knob_mode\": \"circular\",\r\n  \"knob_sensitivity\": \"normal\",\r\n  \"gui_size\": \"xl\"\r\n}");

    setenv ("XDG_CONFIG_HOME", "relative/path", 1); // not absolute: ignored, as XDG's base-directory rules say
    // The file in the XDG folder says circular and the one in .config names no mode, so linear
    // shows that the XDG file is no longer in use.
    EXPECT_EQ (openEditor()->menu.knobMode, Menu::linear);
}

//==============================================================================
using SettingsMenu = UserFolder;

// Checks the top level first, then the choices inside the submenus. The ids are written as plain
// numbers, so a shift in the numbering shows up here.
TEST_F (SettingsMenu, listsItsItemsWithTheCurrentChoicesTicked)
{
    const auto editor = openEditor();
    const auto top = entries (editor->menu.build());

    const std::vector<std::pair<juce::String, bool>> expectedTop { { "Knob Mode", true },
                                                                   { "Knob Sensitivity", true },
                                                                   { "GUI Size", true },
                                                                   { "---", false },
                                                                   { "Check for Updates...", false },
                                                                   { "Open Manual...", false },
                                                                   { "About...", false },
                                                                   { "---", false },
                                                                   { "Plugin/DAW Info...", false },
                                                                   { "Save Preset...", false } };
    ASSERT_EQ (top.size(), expectedTop.size());
    for (size_t i = 0; i < top.size(); ++i)
    {
        EXPECT_EQ (top[i].text, expectedTop[i].first);
        EXPECT_EQ (top[i].isSubMenu, expectedTop[i].second);
        // The current choice is marked inside a submenu; the entry that opens the submenu has no
        // tick.
        EXPECT_FALSE (top[i].ticked);
    }

    // Indexes 3 and 7 are separators and are passed over. The command ids follow on from the
    // choices, which use 1 to 11.
    EXPECT_EQ (top[4].id, 12);
    EXPECT_EQ (top[5].id, 13);
    EXPECT_EQ (top[6].id, 14);
    EXPECT_EQ (top[8].id, 15);
    EXPECT_EQ (top[9].id, 16);

    juce::StringArray items, ticked;
    juce::Array<int> ids;
    // Kept in a variable because the iterator points into the menu; a temporary would be gone
    // before the loop body runs.
    const auto menu = editor->menu.build();
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        // The recursive walk also returns the submenu entries, the separators and the commands.
        // The id range and the test for a submenu leave just the choices.
        if (item.subMenu == nullptr && item.itemID >= 1 && item.itemID <= 11)
        {
            items.add (item.text);
            ids.add (item.itemID);
            if (item.isTicked)
                ticked.add (item.text);
        }
    }

    EXPECT_EQ (items.joinIntoString ("|"),
               "Linear|Circular|Normal|Medium|Low|XS (80%)|S (90%)|M (100%)|L (110%)|XL (150%)|XXL (200%)");
    EXPECT_EQ (ids, juce::Array<int> ({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }));
    // One tick for each of the three groups, here at their defaults because no settings file
    // exists.
    EXPECT_EQ (ticked.joinIntoString ("|"), "Linear|Normal|M (100%)");
}

// The knob mode changes the slider style, and a linear slider must keep its own, or a fader would
// turn into a rotary knob.
TEST_F (SettingsMenu, knobChoicesReachEveryKnobButAFader)
{
    const auto editor = openEditor();
    auto owned = std::make_unique<QLT::Knob> (juce::Image(), 11);
    // The plain pointer is taken before ownership moves into the editor, so the fader can still be
    // checked afterwards.
    auto* fader = owned.get();
    fader->setSliderStyle (juce::Slider::LinearVertical);
    editor->addKnob (std::move (owned), 1);

    editor->menu.handleChoice (Menu::circular);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (editor->knobs[i]->getSliderStyle(), juce::Slider::Rotary);
    EXPECT_EQ (fader->getSliderStyle(), juce::Slider::LinearVertical);

    editor->menu.handleChoice (Menu::linear);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (editor->knobs[i]->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (fader->getSliderStyle(), juce::Slider::LinearVertical);

    // JUCE counts this sensitivity in pixels of drag for the full range. Six positions are five
    // steps apart, so the knob with two positions gets a fifth: 370 / 5 = 74, 290 / 5 = 58 and 215
    // / 5 = 43.
    for (const auto& [choice, pixels] : { std::pair { Menu::low, 370 }, { Menu::medium, 290 }, { Menu::normal, 215 } })
    {
        editor->menu.handleChoice (choice);
        for (auto* knob : editor->knobs)
            EXPECT_EQ (knob->getMouseDragSensitivity(), knob->getComponentID() == "Z" ? pixels / 5 : pixels)
                << "a two-step knob takes the drag of one step of a knob of six";
    }
}

// The size lives in the desktop's global scale, so one change reaches all open editors, and the
// saved choice reaches those opened later.
TEST_F (SettingsMenu, sizeScalesEveryEditorAndTheNextOne)
{
    const auto first = openEditor();
    first->menu.handleChoice (Menu::sizeXXL);

    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f);
    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("\"gui_size\": \"xxl\""));
    EXPECT_EQ (first->getWidth(), 1280) << "the logical size stays";

    // Put back by hand, so that the 2.0 below can come only from the second editor applying the
    // saved size as it opens.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    const auto second = openEditor();
    EXPECT_EQ (second->menu.uiSize, Menu::sizeXXL);
    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f);

    // Medium comes last, which leaves the scale at 1.0.
    for (const auto& [choice, scale] : { std::pair { Menu::sizeXS, 0.8f },
                                         { Menu::sizeS, 0.9f },
                                         { Menu::sizeL, 1.1f },
                                         { Menu::sizeXL, 1.5f },
                                         { Menu::sizeM, 1.0f } })
    {
        second->menu.handleChoice (choice);
        EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), scale);
    }
}

// Tells the chosen size from the one applied. A choice too big for the display stays in uiSize and
// in the file, while the scale drops to the largest size that fits.
TEST_F (SettingsMenu, sizesThatRunOffTheDisplayAreNeitherOfferedNorAppliedButStayChosen)
{
    writeSettings ("{\"gui_size\": \"xxl\"}");
    const auto editor = openEditor();
    auto& menu = editor->menu;

    // A display of one and a half times the editor's size at 100 %: up to XL (150 %) fits.
    const auto width = (int) std::ceil (editor->getWidth() * 1.5), height = (int) std::ceil (editor->getHeight() * 1.5);
    // For an editor of 1280 by 266 this is 1920 by 399: XL fills it exactly, while XXL would need
    // 2560 by 532. The hook must be in place before loadSettings, which works out the scale.
    menu.displayArea = [=] { return juce::Rectangle<int> (0, 0, width, height); };
    menu.loadSettings();
    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.5f);
    EXPECT_EQ (menu.uiSize, Menu::sizeXXL) << "the choice stays for a larger display";

    juce::StringArray offered;
    const auto built = menu.build();
    // Walks into the submenus and keeps only size items that are enabled, since a size can be
    // listed and still not be on offer.
    for (juce::PopupMenu::MenuItemIterator it (built, true); it.next();)
        if (it.getItem().itemID >= Menu::sizeXS && it.getItem().itemID <= Menu::sizeXXL && it.getItem().isEnabled)
            offered.add (it.getItem().text);
    EXPECT_EQ (offered.joinIntoString ("|"), "XS (80%)|S (90%)|M (100%)|L (110%)|XL (150%)");

    // Saving another setting must write the chosen XXL and not the XL in use, or the wish for the
    // larger size would be lost.
    menu.handleChoice (Menu::low);
    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("\"gui_size\": \"xxl\""));

    // Now 3840 by 798, so the 2560 by 532 of XXL fits and the same stored choice takes full
    // effect.
    menu.displayArea = [=] { return juce::Rectangle<int> (0, 0, 2 * width, 2 * height); };
    menu.loadSettings();
    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f) << "applied where it fits";
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
}

// Runs the commands one after another with the hooks replaced, so no browser, viewer or window
// opens. The list of recorded calls shows both which hook was used and in what order.
TEST_F (SettingsMenu, commandsOpenPagesTheManualTheOverlayAndTheReport)
{
    const auto editor = openEditor();
    auto& menu = editor->menu;
    juce::StringArray launched;
    menu.launchUrl = [&] (const juce::URL& url) { launched.add ("url " + url.toString (false)); };
    menu.launchFile = [&] (const juce::File& file) { launched.add ("file " + file.getFullPathName()); };
    menu.showReport = [&] (const juce::String& title, const juce::String& text, juce::Component* owner)
    {
        // Keeps just the report's first line, as later ones depend on the machine, and notes
        // whether the editor was passed as the owner.
        launched.add ("report " + title + " " + juce::String (text.upToFirstOccurrenceOf ("\n", false, false))
                      + (owner == editor.get() ? " owned" : ""));
    };
    // Both places where a manual is looked for are moved into the empty home folder, so a copy
    // installed on the machine cannot change the result.
    menu.applicationsFolder = home.getFile().getChildFile ("Applications");
    menu.moduleFile = home.getFile().getChildFile ("bin/mqf-9d");

    menu.handleChoice (Menu::checkForUpdates);
    // No manual exists yet, so this falls back to the web address; the same command after the file
    // is created opens the file instead.
    menu.handleChoice (Menu::openManual);
    const auto manual = menu.applicationsFolder.getChildFile ("Quelt Audio/Manuals/MQF-9D.pdf");
    ASSERT_TRUE (manual.create());
    menu.handleChoice (Menu::openManual);
    menu.handleChoice (Menu::showInformation);
    // Zero is what a JUCE menu returns when it is dismissed, and 99 belongs to no item. Neither
    // may add a line to the list.
    menu.handleChoice (0);
    menu.handleChoice (99);

    EXPECT_EQ (launched.joinIntoString ("\n"), "url https://github.com/quelt-audio/mqf-9d/releases\n"
                                               "url https://github.com/quelt-audio/mqf-9d/raw/main/docs/MQF-9D.pdf\n"
                                               "file "
                                                   + manual.getFullPathName()
                                                   + "\n"
                                                     "report MQF-9D Plugin: MQF-9D owned");

    // In JUCE the first child lies at the back and the last in front. The overlay starts at the
    // back and has to become the last child to cover the others.
    EXPECT_EQ (editor->getIndexOfChildComponent (&editor->about), 0);
    menu.handleChoice (Menu::showAbout);
    EXPECT_EQ (editor->getIndexOfChildComponent (&editor->about), editor->getNumChildComponents() - 1);
    EXPECT_FALSE (settingsFile().exists()) << "commands save no settings";
}

// Leaves launchFile as it is, so the real way of opening a file runs, down to the program it
// starts. Folder names full of shell syntax must arrive as one unchanged argument.
TEST_F (SettingsMenu, openManualHandsAnyFolderNameOverAsItIsAndRunsNothingInIt)
{
    // A stand-in for the desktop's opener that records what it was given.
    const auto bin = home.getFile().getChildFile ("bin");
    const auto record = home.getFile().getChildFile ("opened");
    ASSERT_TRUE (bin.createDirectory());
    // The script writes the number of arguments and the first one, then renames the result into
    // place, so the record appears only when it is complete. Plain LF line ends are asked for
    // because a carriage return after /bin/sh would spoil the first line.
    ASSERT_TRUE (
        bin.getChildFile ("xdg-open")
            .replaceWithText (
                "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$RECORD.part\" && mv \"$RECORD.part\" \"$RECORD\"\n",
                false, false, "\n"));
    ASSERT_TRUE (bin.getChildFile ("xdg-open").setExecutePermission (true));
    const juce::String path = std::getenv ("PATH");
    // Put in front, so this script is found before any real opener. The started program inherits
    // PATH as well as RECORD.
    setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);
    setenv ("RECORD", record.getFullPathName().toRawUTF8(), 1);

    const auto editor = openEditor();
    // HOME is the test's own folder, so a shell that expanded one of the names below would create
    // exactly this file.
    const auto witness = home.getFile().getChildFile ("ran");

    for (const juce::String folder :
         { "$(touch \"$HOME/ran\")", "`touch \"$HOME/ran\"`", "a \"quoted\" name", "with space", "new\nline" })
    {
        // The slash in the first two names splits each into two nested folders, but the full path
        // still contains the whole command.
        const auto manual = home.getFile().getChildFile (folder).getChildFile ("MQF-9D.pdf");
        ASSERT_TRUE (manual.create()) << folder;
        editor->menu.moduleFile = manual.getSiblingFile ("mqf-9d");
        // Removed each time, or the wait below would end at once on the record of the name before.
        record.deleteFile();

        editor->menu.handleChoice (Menu::openManual);

        // The opener runs as a separate process, so its record is awaited for up to 500 times 10
        // ms, which is five seconds.
        for (int wait = 0; wait < 500 && ! record.existsAsFile(); ++wait)
            juce::Thread::sleep (10);

        // The leading 1 is the argument count: a path split at its space would arrive as two
        // arguments and be recorded with a 2.
        EXPECT_EQ (record.loadFileAsString(), "1|" + manual.getFullPathName()) << folder;
    }

    EXPECT_FALSE (witness.exists()) << "a folder's name ran as a command";
    // TearDown restores HOME but not PATH, so this test has to put it back.
    setenv ("PATH", path.toRawUTF8(), 1);
}

// A manual also lies in the applications folder throughout, so each layout has to win against it
// and not merely be found for want of another.
TEST_F (SettingsMenu, openManualFindsTheManualInTheBinarysOwnBundleFirst)
{
    const auto editor = openEditor();
    auto& menu = editor->menu;
    juce::StringArray launched;
    menu.launchFile = [&] (const juce::File& file) { launched.add (file.getFullPathName()); };
    menu.applicationsFolder = home.getFile().getChildFile ("Applications");
    ASSERT_TRUE (menu.applicationsFolder.getChildFile ("Quelt Audio/Manuals/MQF-9D.pdf").create());

    const auto root = home.getFile();
    // Pairs a binary's path with the place of its manual. In the first row the search goes up from
    // x86_64-linux to Contents and then down into Resources; in the last it goes from usr/bin to
    // usr/share/doc.
    const struct
    {
        const char* binary;
        const char* manual;
    } bundles[] = {
        { "vst3/MQF-9D.vst3/Contents/x86_64-linux/MQF-9D.so", "vst3/MQF-9D.vst3/Contents/Resources/MQF-9D.pdf" },
        { "lv2/MQF-9D.lv2/libMQF-9D.so", "lv2/MQF-9D.lv2/MQF-9D.pdf" },
        { "app/MQF-9D", "app/MQF-9D.pdf" },
        { "usr/bin/mqf-9d", "usr/share/doc/mqf-9d/MQF-9D.pdf" },
    };

    for (const auto& bundle : bundles)
    {
        ASSERT_TRUE (root.getChildFile (bundle.manual).create());
        // Only the path is needed; the binary itself is not created.
        menu.moduleFile = root.getChildFile (bundle.binary);
        menu.handleChoice (Menu::openManual);
        // Stops the test if nothing was opened, so that there is an entry to take below.
        ASSERT_FALSE (launched.isEmpty());
        EXPECT_EQ (launched.strings.getLast(), root.getChildFile (bundle.manual).getFullPathName()) << bundle.binary;
    }
}

//==============================================================================
using PresetBar = UserFolder;

// Box ids are program numbers plus one, because a JUCE combo box uses 0 for no selection. Id 3
// therefore picks program 2, "Warmth".
TEST_F (PresetBar, listsTheProgramsAndSwitchesToTheChosenOne)
{
    const auto editor = openEditor();
    auto& box = editor->presetManager.presetBox;

    EXPECT_EQ (editor->presetManager.getBounds(), juce::Rectangle<int> (755, 241, 170, 23));
    EXPECT_TRUE (editor->presetManager.isShowing() || editor->presetManager.isVisible());
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_EQ (box.getTextWhenNothingSelected(), "No preset Selected");
    ASSERT_EQ (box.getNumItems(), 4);
    for (const auto& [index, name] :
         { std::pair { 0, "Default" }, { 1, "RemoveRumble" }, { 2, "Warmth" }, { 3, "Telephone" } })
    {
        EXPECT_EQ (box.getItemText (index), name);
        EXPECT_EQ (box.getItemId (index), index + 1);
    }

    // The synchronous notification runs the box's callback before this returns, so the program can
    // be checked at once.
    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor->getCurrentProgram(), 2);
    EXPECT_EQ (test::valueText (*processor, "HiCut"), "12 KCS");
    EXPECT_EQ (box.getText(), "Warmth");
}

// Covers the other direction, from processor to box: a program set before the editor exists, one
// set on this thread, and one set on another thread.
TEST_F (PresetBar, followsTheProgramTheHostChoosesOnAnyThread)
{
    processor->ignoreNextProgramChange = false;
    processor->setCurrentProgram (3);
    const auto editor = openEditor();
    auto& box = editor->presetManager.presetBox;
    EXPECT_EQ (box.getText(), "Telephone") << "chosen before the editor opened";

    // The box catches up through the message loop, which does not run by itself in a test. This
    // runs it for 100 ms so that pending updates arrive.
    const auto settle = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (100); };
    processor->setCurrentProgram (1);
    settle();
    EXPECT_EQ (box.getText(), "RemoveRumble");

    // JUCE's VST3 wrapper applies a host's program change on the audio thread.
    std::thread ([&] { processor->setCurrentProgram (2); }).join();
    settle();
    EXPECT_EQ (box.getText(), "Warmth");

    // A setting that departs from the chosen program adds the star to the shown name.
    test::parameter (*processor, "LowCut").setValueNotifyingHost (0.5f);
    settle();
    EXPECT_EQ (box.getText(), "Warmth *");
}

// A pick in the box has to take effect even when the processor would pass over the same request
// from a host, and even when that program is already the selected one.
TEST_F (PresetBar, aPickAlwaysAppliesAndAChangedSettingIsMarked)
{
    // A restored session leaves the processor guarding against a host's re-selection of program 0.
    juce::MemoryBlock state;
    // Builds a saved session with one changed value, HiCut, so that applying the default program
    // afterwards makes a visible difference.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (R"(<OK><PARAM id="HiCut" value="2.0"/></OK>)"), state);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (processor->ignoreNextProgramChange.load());

    const auto editor = openEditor();
    auto& box = editor->presetManager.presetBox;
    const auto pick = [&] (int id)
    {
        box.setSelectedId (id, juce::sendNotificationSync);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };

    // Id 1 is program 0, the very one that the guard holds back when a host asks for it.
    pick (1);
    EXPECT_EQ (test::valueText (*processor, "HiCut"), "Off") << "\"Default\" applies";

    pick (3);
    EXPECT_EQ (box.getText(), "Warmth");
    test::parameter (*processor, "LowCut").setValueNotifyingHost (0.5f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (box.getText(), "Warmth *");

    // Back at the program's value the star goes away, so the mark reflects a comparison with the
    // program and not merely that something was touched.
    test::parameter (*processor, "LowCut").setValueNotifyingHost (0.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (box.getText(), "Warmth");

    test::parameter (*processor, "Z").setValueNotifyingHost (1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (box.getText(), "Warmth *");
    // The same id as before, yet the changed value must return to that of the program and the star
    // must go.
    pick (3);
    EXPECT_EQ (test::valueText (*processor, "Z"), "500 Ohm") << "picking the marked program again applies it";
    EXPECT_EQ (box.getText(), "Warmth");
}

// The listing shows values on the controls' own scale, not the 0 to 1 that a host uses: LowCut set
// to 1.0 reads 10, and Pow is followed by its word.
TEST_F (PresetBar, listingHoldsTheControlValuesExactly)
{
    const auto editor = openEditor();
    const auto file = home.getFile().getChildFile ("listing.h");
    // Longer than the new listing, so a save that wrote over the start without shortening the file
    // would leave a tail of this text.
    ASSERT_TRUE (file.replaceWithText ("an older, much longer listing that must not survive the next save"));

    editor->menu.writePresetListing (file);
    EXPECT_EQ (file.loadFileAsString(), "Preset for MQF-9D\r\n\r\nLowCut: 0\r\nHiCut: 10\r\nZ: 0\r\nPow: 1 On\r\n");

    for (const auto& [id, value] : { std::pair { "LowCut", 1.0f }, { "HiCut", 0.0f }, { "Z", 1.0f }, { "Pow", 0.0f } })
        test::parameter (*processor, id).setValueNotifyingHost (value);

    editor->menu.writePresetListing (file);
    EXPECT_EQ (file.loadFileAsString(), "Preset for MQF-9D\r\n\r\nLowCut: 10\r\nHiCut: 0\r\nZ: 1\r\nPow: 0 Off\r\n");

    // An empty file is how the file dialog reports that it was cancelled. The count of one is the
    // listing from before.
    editor->menu.presetFileChosen ({});
    EXPECT_EQ (home.getFile().getNumberOfChildFiles (juce::File::findFiles), 1) << "a cancelled dialog writes nothing";
}

// Two failures with their own reasons: a file that may not be written and a folder that does not
// exist. Each must give one warning that names the full path.
TEST_F (PresetBar, aListingThatCannotBeSavedSaysWhy)
{
    const auto editor = openEditor();
    juce::StringArray warnings;
    editor->menu.showWarning = [&] (const juce::String& title, const juce::String& text, juce::Component* owner)
    {
        // The warning has to belong to the editor it was raised from.
        EXPECT_EQ (owner, editor.get());
        warnings.add (title + "|" + text);
    };

    const auto locked = home.getFile().getChildFile ("locked.h");
    ASSERT_TRUE (locked.replaceWithText ("keep"));
    ASSERT_EQ (chmod (locked.getFullPathName().toRawUTF8(), 0444), 0);
    const auto nowhere = home.getFile().getChildFile ("gone/listing.h");

    // Goes in where the file dialog would hand over its result, so no dialog has to open.
    editor->menu.presetFileChosen (locked);
    editor->menu.presetFileChosen (nowhere);
    EXPECT_EQ (warnings.joinIntoString ("\n"), "Save Preset...|Could not save " + locked.getFullPathName()
                                                   + ": it is write-protected.\n"
                                                     "Save Preset...|Could not save "
                                                   + nowhere.getFullPathName() + ": no such file or directory.");
    // The refused file must keep its text, so the check for write protection has to come before
    // anything is replaced.
    EXPECT_EQ (locked.loadFileAsString(), "keep");
}

//==============================================================================
TEST (InformationReport, namesPluginSystemHostAndTheLastPreparation)
{
    auto processor = makeProcessor();
    // Taken from the running machine through the same JUCE calls, so the expected text fits
    // wherever the test runs.
    const auto system = juce::SystemStats::getOperatingSystemName() + " (" + juce::SystemStats::getCpuModel() + " "
                        + juce::SystemStats::getCpuVendor() + ")";
    // Fills in the three values that depend on preparation; the rest of the report is the same in
    // each check. The host is unknown because no host runs the plug-in here.
    const auto report = [&] (const char* channels, const char* block, const char* rate)
    {
        return "Plugin: MQF-9D\nVersion: 3.0.0 BUILD 336\nFormat: Undefined\n\nOS: " + system
               + "\n\nHost: Unknown\n\nChannel Config: " + channels + "\nBlocksize: " + block
               + " Samples\nSamplerate: " + rate + " Hz";
    };

    // Before the first prepareToPlay there are no channels, no block size and no rate, and the
    // report shows zeros for them.
    EXPECT_EQ (Menu::informationReport (*processor), report ("0-0", "0", "0"));

    processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (Menu::informationReport (*processor), report ("2-2", "512", "48000"));

    // A fractional rate is cut and not rounded: 44100.9 reads 44100. The new block size also shows
    // that the latest preparation replaces the one before.
    processor->prepareToPlay (44100.9, 64);
    EXPECT_TRUE (Menu::informationReport (*processor).endsWith ("\nBlocksize: 64 Samples\nSamplerate: 44100 Hz"));
}

// Closing the editor while one of its pop-ups is open must be safe: whatever the pop-up does
// afterwards finds the editor gone and does nothing.

#include "MQF9DEditor.h"
#include "test_helpers.h"
#include "window_test.h"

#include <cstdlib>
#include <functional>

namespace
{
// Puts a real editor window on the desktop, so that tests can drive it with xdotool as a user
// would. Tests may destroy the editor themselves, and `TearDown` therefore does not touch it.
class OpenWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_DISPLAY();
        editor.reset (dynamic_cast<QLT::MQF9DEditor*> (processor->createEditor()));
        editor->addToDesktop (0);
        editor->setVisible (true);
        // Lets the window come up before a test points or types at it.
        test::dispatchMessages();
    }

    void TearDown() override
    {
        // Closes whatever pop-up a test left behind, so that it cannot reach into the next test;
        // the messages then carry this out.
        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::dispatchMessages();
    }

    /** Presses keys in whatever window has the keyboard (the pop-up under the mouse). */
    static void press (const juce::StringArray& keys)
    {
        // All keys go into one xdotool command and are pressed in the order given.
        juce::StringArray command { "xdotool", "key" };
        command.addArray (keys);
        test::run (command);
        test::dispatchMessages (300);
    }

    std::unique_ptr<QLT::BaseProcessor> processor = test::makeProcessor();
    // Declared after the processor and so destroyed before it, as the editor refers to it.
    std::unique_ptr<QLT::MQF9DEditor> editor;
};

/** A home folder of the test's own, so the save dialog finds what the test put there. */
class SaveDialog : public OpenWindow
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (home.getFile().createDirectory());
        // Copied into a String, since the pointer from `getenv` may become invalid once `setenv`
        // has run.
        previousHome = std::getenv ("HOME");
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        // Comes last, because the editor and its dialog have to see the new home folder.
        OpenWindow::SetUp();
    }

    void TearDown() override
    {
        // The reverse of `SetUp`: dialogs close while their folder still exists, then HOME is
        // restored, and only then is the folder deleted.
        OpenWindow::TearDown();
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.getFile().deleteRecursively();
    }

    /** Opens "Save Preset..." and returns the dialog's file browser. */
    juce::FileBrowserComponent* openDialog()
    {
        editor->menu.savePreset();
        test::dispatchMessages (300);
        // Index 0 is the modal component in front. If no dialog came up this is null, which the
        // callers check for.
        auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        return modal == nullptr ? nullptr : find<juce::FileBrowserComponent> (*modal);
    }

    // Searches depth first: each child is tested before its own children, and the first match
    // wins. An empty `wanted` accepts any component of the type, and null means there was none.
    template <typename Type>
    static Type* find (juce::Component& parent, const std::function<bool (Type&)>& wanted = {})
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* match = dynamic_cast<Type*> (child); match != nullptr && (! wanted || wanted (*match)))
                return match;
            if (auto* match = find<Type> (*child, wanted))
                return match;
        }
        return nullptr;
    }

    // Supplies an unused path and deletes nothing but that; `SetUp` makes a folder of it.
    juce::TemporaryFile home;
    juce::String previousHome;
};
} // namespace

TEST_F (OpenWindow, aMenuChoiceAfterTheEditorClosedDoesNothing)
{
    const auto centre = editor->getScreenBounds().getCentre();
    // The pointer goes over the editor first, so that the menu opens under it and gets the keys.
    test::run ({ "xdotool", "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y) });
    editor->menu.show();
    test::dispatchMessages (300);

    // The menu is a window of its own and outlives the editor, so the keys below still reach it.
    editor.reset();
    press ({ "Up", "Up", "Up", "Return" }); // "About..." in a menu whose editor is gone
    // False means that no menu was left to dismiss, so the choice had really been made.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

TEST_F (OpenWindow, closingWithTheInformationBoxOpenIsSafe)
{
    editor->menu.handleChoice (QLT::Menu::showInformation);
    test::dispatchMessages (300);
    // Without an open box, closing the editor would test nothing.
    EXPECT_GT (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    editor.reset();
    test::dispatchMessages (300);
    press ({ "Return" });
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F (OpenWindow, aTwoStepKnobFlipsWithinAShortDrag)
{
    // Set here so that the length of the drag does not depend on an earlier setting.
    editor->menu.setKnobSensitivity (QLT::Menu::normal);
    auto* load = editor->findChildWithID ("Z");
    ASSERT_NE (load, nullptr);
    auto& parameter = *processor->valueTreeState.getParameter ("Z");
    ASSERT_EQ (parameter.getValue(), 0.0f);

    const auto centre = load->getScreenBounds().getCentre();
    // `--sync` waits until the pointer has moved, and the messages then let the knob see each
    // position.
    const auto moveTo = [&] (int y)
    {
        test::run ({ "xdotool", "mousemove", "--sync", juce::String (centre.x), juce::String (y) });
        test::dispatchMessages (50);
    };

    moveTo (centre.y);
    test::run ({ "xdotool", "mousedown", "1" });
    test::dispatchMessages (50);
    // Six moves of 5 pixels, as a real drag arrives, instead of one jump. Screen y grows
    // downwards, so subtracting moves up.
    for (int up = 5; up <= 30; up += 5)
        moveTo (centre.y - up);
    test::run ({ "xdotool", "mouseup", "1" });
    test::dispatchMessages (100);

    EXPECT_EQ (parameter.getValue(), 1.0f) << "600 Ohm after a drag of 30 pixels";
}

TEST_F (OpenWindow, aClickOnTheVersionLineClosesTheAbout)
{
    editor->about.toFront (true);
    test::dispatchMessages();
    ASSERT_EQ (editor->getIndexOfChildComponent (&editor->about), editor->getNumChildComponents() - 1);

    const auto label = editor->about.versionLabel.getScreenBounds().getCentre();
    // The label lies on top of the overlay, so its clicks must be passed on for the overlay to
    // close.
    test::run ({ "xdotool", "mousemove", "--sync", juce::String (label.x), juce::String (label.y), "click", "1" });
    test::dispatchMessages (300);
    EXPECT_EQ (editor->getIndexOfChildComponent (&editor->about), 0);
}

TEST_F (SaveDialog, asksBeforeReplacingAnExistingFile)
{
    const auto documents = home.getFile().getChildFile ("Documents");
    const auto thesis = documents.getChildFile ("thesis.txt");
    // The folder must exist before the dialog opens, as that is when the starting folder is
    // chosen.
    ASSERT_TRUE (documents.createDirectory());
    ASSERT_TRUE (thesis.replaceWithText ("three years of work"));

    auto* browser = openDialog();
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), documents);

    browser->setFileName ("thesis.txt");
    // The dialog is still in front here; after the click the question takes its place.
    auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
    auto* save = find<juce::TextButton> (*modal, [] (juce::TextButton& b) { return b.getButtonText() == "Save"; });
    ASSERT_NE (save, nullptr);
    save->triggerClick();
    test::dispatchMessages (300);

    // Read before the question is answered: asking must come before writing.
    EXPECT_EQ (thesis.loadFileAsString(), "three years of work");
    // The cast gives null if the dialog is still in front, that is, if no question was asked.
    auto* question =
        dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (question, nullptr) << "the user is asked";
    question->exitModalState (0); // "Cancel"
    test::dispatchMessages (300);
    EXPECT_EQ (thesis.loadFileAsString(), "three years of work");
}

TEST_F (SaveDialog, startsAtHomeWhenThereIsNoDocumentsFolder)
{
    auto* browser = openDialog();
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), home.getFile());
    EXPECT_FALSE (browser->getSelectedFile (0).getFileName() == "Documents")
        << "no folder name offered as the file to write";
    // Falling back to the home folder must not create the missing one either.
    EXPECT_FALSE (home.getFile().getChildFile ("Documents").exists());
}

TEST_F (SaveDialog, closingTheEditorWithTheDialogOpenWritesNothing)
{
    ASSERT_NE (openDialog(), nullptr);

    editor.reset();
    test::dispatchMessages (300);
    // Had the dialog outlived the editor, this key would save into the empty home folder and the
    // file would be found below.
    press ({ "Return" }); // "Save", with the name the dialog offers

    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    // Desktop libraries may keep caches under hidden folders; the preset listing is no hidden file.
    const auto files = home.getFile().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, true);
    EXPECT_TRUE (files.isEmpty()) << files[0].getFullPathName();
}

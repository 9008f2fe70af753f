// Closing the editor while one of its pop-ups is open must be safe: whatever the pop-up does
// afterwards finds the editor gone and does nothing.

#include "MQF9DEditor.h"
#include "test_helpers.h"
#include "window_test.h"

namespace
{
class OpenWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_DISPLAY();
        editor.reset (dynamic_cast<QLT::MQF9DEditor*> (processor->createEditor()));
        editor->addToDesktop (0);
        editor->setVisible (true);
        test::dispatchMessages();
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        test::dispatchMessages();
    }

    /** Presses keys in whatever window has the keyboard (the pop-up under the mouse). */
    static void press (const juce::StringArray& keys)
    {
        juce::StringArray command { "xdotool", "key" };
        command.addArray (keys);
        test::run (command);
        test::dispatchMessages (300);
    }

    std::unique_ptr<QLT::BaseProcessor> processor = test::makeProcessor();
    std::unique_ptr<QLT::MQF9DEditor> editor;
};
} // namespace

TEST_F (OpenWindow, aMenuChoiceAfterTheEditorClosedDoesNothing)
{
    const auto centre = editor->getScreenBounds().getCentre();
    test::run ({ "xdotool", "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y) });
    editor->menu.show();
    test::dispatchMessages (300);

    editor.reset();
    press ({ "Up", "Up", "Up", "Return" }); // "About..." in a menu whose editor is gone
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

TEST_F (OpenWindow, closingWithTheSaveDialogOpenIsSafe)
{
    editor->menu.savePreset();
    test::dispatchMessages (300);
    ASSERT_NE (editor->menu.fileChooser, nullptr);

    editor.reset();
    test::dispatchMessages (300);
    press ({ "Return" });
}

TEST_F (OpenWindow, closingWithTheInformationBoxOpenIsSafe)
{
    editor->menu.handleChoice (QLT::Menu::showInformation);
    test::dispatchMessages (300);
    EXPECT_GT (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    editor.reset();
    test::dispatchMessages (300);
    press ({ "Return" });
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

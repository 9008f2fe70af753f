// The Standalone application in a real X window, driven by real mouse and keyboard input (xdotool)
// and checked by screenshots (ImageMagick's import), which are kept under the build folder.

#include "MQF9DLayout.h"
#include "window_test.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <functional>

using test::run;

namespace
{
// One folder serves all the tests, so a picture's name has to be unique among them; a later run
// replaces the pictures of an earlier one.
const juce::File screenshots (MQF9D_SCREENSHOT_DIR);

// Gives each test a fresh home directory and an application started in it, so that no setting or
// filter state carries over from another test or from the user's own account. A test that closes
// the application can read what it saved until TearDown deletes that home.
class StandaloneWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE (home.getFile().createDirectory());
        ASSERT_TRUE (screenshots.createDirectory());
        // Copied into a juce::String, because the pointer getenv returns may become invalid once
        // setenv changes the variable.
        previousHome = std::getenv ("HOME");
        // Has to precede the start: the child process inherits the environment as it is at that
        // moment, and finds its settings through HOME.
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        startApplication();
    }

    void TearDown() override
    {
        // Reached with a live process when a test failed midway or ended with the window open. It
        // has to be gone before its home is deleted.
        if (application.isRunning())
            application.kill();

        setenv ("HOME", previousHome.toRawUTF8(), 1);
        // TemporaryFile only supplies the unique name. Its own clean-up deletes a single file or
        // an empty directory, which is not enough once settings lie inside.
        home.getFile().deleteRecursively();
    }

    void startApplication()
    {
        // The flags of 0 ask for no output, so the application cannot stall on a pipe that nobody
        // reads.
        ASSERT_TRUE (application.start (juce::StringArray { MQF9D_STANDALONE }, 0));
        // --sync makes xdotool wait for a matching window, and timeout ends that wait after 30
        // seconds. If several windows match, there is one id on each line, and the first is taken.
        window = run ({ "timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "MQF-9D" })
                     .upToFirstOccurrenceOf ("\n", false, false);
        ASSERT_TRUE (window.containsOnly ("0123456789") && window.isNotEmpty()) << "the window did not appear";
        // Read before the origin is derived from it; closeApplication also aims by this rectangle.
        windowArea = geometry();

        // The editor fills the bottom of the window inside its 1-pixel border, below the title
        // and notification bars.
        editorOrigin = windowArea.getBottomLeft().translated (1, -1 - 266);
        waitUntilDrawn();
    }

    // The --shell output has one KEY=number line for each property. Keys other than these four are
    // skipped, and a key that is absent leaves its part of the rectangle at 0.
    juce::Rectangle<int> geometry() const
    {
        juce::Rectangle<int> area;

        for (const auto& line :
             juce::StringArray::fromLines (run ({ "xdotool", "getwindowgeometry", "--shell", window })))
        {
            const auto key = line.upToFirstOccurrenceOf ("=", false, false);
            const auto number = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
            if (key == "X")
                area.setX (number);
            if (key == "Y")
                area.setY (number);
            if (key == "WIDTH")
                area.setWidth (number);
            if (key == "HEIGHT")
                area.setHeight (number);
        }

        return area;
    }

    /** Closes the application with its title bar's close button, as a user would; it saves its state. */
    void closeApplication (float scale = 1.0f)
    {
        // Aims from the window's top right corner, and the offsets grow with the GUI size: at 200%
        // the button is 36 pixels in and 26 down. `windowArea` must therefore be current, and
        // `scale` must match it.
        clickScreen ({ windowArea.getRight() - juce::roundToInt (18 * scale),
                       windowArea.getY() + juce::roundToInt (13 * scale) });
        // The state is on disk for certain only after the process has ended, so savedValue is
        // called after this.
        ASSERT_TRUE (application.waitForProcessToFinish (20000));
    }

    /** A photograph of the whole screen: the window and whatever it opened, wherever that went. */
    juce::Image photograph (const juce::String& name)
    {
        const auto file = screenshots.getChildFile (name + ".png");
        run ({ "import", "-window", "root", file.getFullPathName() });
        return juce::ImageFileFormat::loadFrom (file);
    }

    /** A screenshot of the editor, also saved as `name`.png for a person to look at. */
    juce::Image screenshot (const juce::String& name)
    {
        const auto file = screenshots.getChildFile (name + ".png");
        // Cropping the root window, not capturing the application's own, keeps a menu lying over
        // the editor in the picture. The crop has the editor's size at 100%; +repage drops its
        // offset, so that pixel (0, 0) is the editor's top left corner.
        run ({ "import", "-window", "root", "-crop",
               "1280x266+" + juce::String (editorOrigin.x) + "+" + juce::String (editorOrigin.y), "+repage",
               file.getFullPathName() });
        return juce::ImageFileFormat::loadFrom (file);
    }

    // Gives up silently after 100 attempts, so a test that needs the panel checks its first
    // picture itself. The two sample points also work at larger sizes: at 200% the crop is the
    // lower half of a 532-pixel editor, and its row 252 is row 518 there, or 259 unscaled, still
    // in the footer that starts at 237.
    void waitUntilDrawn()
    {
        // Drawn once the panel's top differs from the footer's black. Each test has its own file:
        // tests run side by side, and one must not read another's half-written picture.
        const auto name = juce::String (testing::UnitTest::GetInstance()->current_test_info()->name()) + "-startup";

        for (int i = 0; i < 100; ++i)
        {
            const auto image = screenshot (name);
            if (image.isValid() && image.getPixelAt (640, 40) != image.getPixelAt (640, 252))
                return;
            juce::Thread::sleep (100);
        }
    }

    void xdotool (juce::StringArray args)
    {
        args.insert (0, "xdotool");
        run (args);
        juce::Thread::sleep (150); // let the application repaint
    }

    // Takes editor coordinates at 100%; at other sizes `editorOrigin` is not the editor's corner.
    // Button 3 is the right one.
    void click (juce::Point<int> at, int button = 1) { clickScreen (editorOrigin + at, button); }

    void clickScreen (juce::Point<int> p, int button = 1)
    {
        xdotool ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y), "click", juce::String (button) });
    }

    /** The first screenshot within three seconds for which `done` holds, or the last one tried. */
    juce::Image waitFor (const juce::String& name, const std::function<bool (const juce::Image&)>& done)
    {
        // The last picture is returned even if `done` rejects it, so callers repeat the comparison
        // in an EXPECT to tell success from a timeout.
        auto image = screenshot (name);

        for (int i = 0; i < 30 && ! done (image); ++i)
        {
            juce::Thread::sleep (100);
            image = screenshot (name);
        }

        return image;
    }

    juce::Image waitForChange (const juce::Image& reference, juce::Rectangle<int> area, const juce::String& name,
                               double threshold = 5.0)
    {
        return waitFor (name,
                        [&] (const juce::Image& image) { return difference (reference, image, area) > threshold; });
    }

    // The mean difference per colour channel, from 0 to 255. A tenth of the area changing by 30 in
    // all three channels gives 3. The area must not be empty, since its size is the divisor.
    static double difference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        double sum = 0.0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                       + std::abs (p.getBlue() - q.getBlue());
            }
        return sum / (3.0 * area.getWidth() * area.getHeight());
    }

    /** A parameter's value in the state the application saved when it closed; -1 if there is none. */
    double savedValue (const juce::String& id) const
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "MQF-9D";
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        // The path is given outright, so the file is read from the test's home and not from the
        // folder the options would lead to.
        juce::PropertiesFile settings (home.getFile().getChildFile (".config/MQF-9D.settings"), options);

        juce::MemoryBlock state;
        // JUCE's binary form of XML is an 8-byte header, the text and a closing zero. A state of
        // 109 bytes thus holds 100 bytes of text, and one below 9 bytes cannot hold any.
        if (! state.fromBase64Encoding (settings.getValue ("filterState")) || state.getSize() < 9)
            return -1.0;

        const auto xml = juce::parseXML (
            juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9));
        // Looks only at the root's direct children. The -1 for a missing one differs from a saved
        // 0, so a test expecting 0 fails when nothing was saved.
        const auto* element = xml == nullptr ? nullptr : xml->getChildByAttribute ("id", id);
        return element == nullptr ? -1.0 : element->getDoubleAttribute ("value");
    }

    // Separate from the file that holds the filter state. The GUI size is read from here at the
    // start, which lets a test choose the size by writing it beforehand.
    juce::File settingsJson() const { return home.getFile().getChildFile (".config/QueltAudio/settings.json"); }

    juce::String window, previousHome;
    // Refreshed by startApplication only; a test that resizes the window has to update it before
    // closing.
    juce::Rectangle<int> windowArea;
    // For a window whose bottom left is (100, 400), this is (101, 133).
    juce::Point<int> editorOrigin;
    juce::TemporaryFile home;
    juce::ChildProcess application;
};
} // namespace

TEST_F (StandaloneWindow, showsThePanelTheAboutOverlayAndTurnsTheLowCutKnob)
{
    // The two rectangles split the 266 rows of the editor, 237 and 29, so that each can be
    // compared by itself.
    const juce::Rectangle<int> panel (0, 0, 1280, 237), footer (0, 237, 1280, 29);
    const auto lowCutKnob = QLT::MQF9DLayout::knobs[0].bounds(), highCutKnob = QLT::MQF9DLayout::knobs[1].bounds();

    const auto start = screenshot ("1-panel");
    ASSERT_TRUE (start.isValid());
    EXPECT_EQ (start.getWidth(), 1280);

    click (QLT::MQF9DLayout::logo.getCentre());
    const auto about = waitForChange (start, lowCutKnob, "2-about", 10.0);
    EXPECT_GT (difference (start, about, lowCutKnob), 10.0) << "the overlay covers the knobs";
    EXPECT_LT (difference (start, about, footer), 1.0) << "the footer stays";

    click ({ 640, 200 });
    // Compared with the first picture, not with the overlay's, so the wait lasts until the panel
    // has fully returned.
    const auto closed =
        waitFor ("3-about-closed", [&] (const juce::Image& image) { return difference (start, image, panel) < 0.5; });
    EXPECT_LT (difference (start, closed, panel), 0.5) << "the panel is back";

    const auto knob = editorOrigin + lowCutKnob.getCentre();
    // The button stays down while ten separate moves of 10 pixels follow, so the knob receives a
    // drag of 100 pixels upwards and not one jump.
    xdotool ({ "mousemove", "--sync", juce::String (knob.x), juce::String (knob.y), "mousedown", "1" });
    for (int step = 1; step <= 10; ++step)
        xdotool ({ "mousemove", "--sync", juce::String (knob.x), juce::String (knob.y - 10 * step) });
    xdotool ({ "mouseup", "1" });

    const auto turned = waitForChange (closed, lowCutKnob, "4-low-cut-turned", 2.0);
    EXPECT_GT (difference (closed, turned, lowCutKnob), 2.0) << "the knob shows another frame";
    EXPECT_LT (difference (closed, turned, highCutKnob), 0.5) << "the high-cut knob stays";

    // Closing saves the state; the low cut is no longer "Off".
    closeApplication();
    // Fails both for a knob still at its first step, 0, and for a state that was not saved, -1.
    EXPECT_GT (savedValue ("LowCut"), 0.0);
}

TEST_F (StandaloneWindow, rightClickMenuEnlargesTheWindowAndTheNextOneOpensAtThatSize)
{
    const auto start = screenshot ("5-before-menu");
    click ({ 640, 200 }, 3);
    // The area is 400 pixels wide and centred on the click at x = 640.
    const auto menu = waitForChange (start, juce::Rectangle<int> (440, 0, 400, 237), "6-menu");
    EXPECT_GT (difference (start, menu, juce::Rectangle<int> (440, 0, 400, 237)), 5.0) << "the menu opens at the mouse";

    // "GUI Size" is the third entry; its fifth item is "XL (150%)".
    xdotool ({ "key", "Down", "Down", "Down", "Right" });
    // Four presses reach the fifth item because opening the submenu with Right already highlights
    // its first. The main menu opens with nothing highlighted, so three presses reached its third
    // entry.
    xdotool ({ "key", "Down", "Down", "Down", "Down", "Return" });
    juce::Thread::sleep (300);

    const auto enlarged = geometry();
    EXPECT_NEAR (enlarged.getWidth(), windowArea.getWidth() * 1.5, 2.0);
    EXPECT_NEAR (enlarged.getHeight(), windowArea.getHeight() * 1.5, 2.0);
    // Compares the whole text, so line endings, key order and the values of the two untouched
    // settings are all fixed by this test.
    EXPECT_EQ (
        settingsJson().loadFileAsString(),
        "{\r\n  \"knob_mode\": \"linear\",\r\n  \"knob_sensitivity\": \"normal\",\r\n  \"gui_size\": \"xl\"\r\n}");

    // The close button has moved with the enlarged window, so the old rectangle would make the
    // click miss.
    windowArea = enlarged;
    closeApplication (1.5f);
    // The home is still the same, so this second process reads the size the first one stored.
    startApplication();
    EXPECT_NEAR (geometry().getWidth(), enlarged.getWidth(), 2.0);
    EXPECT_NEAR (geometry().getHeight(), enlarged.getHeight(), 2.0);
}

TEST_F (StandaloneWindow, theFirstPresetPickedAppliesAndATurnedKnobMarksIt)
{
    const auto lowCutKnob = QLT::MQF9DLayout::knobs[0].bounds();
    // Lies in the footer; its centre is (840, 252).
    const juce::Rectangle<int> bar (755, 241, 170, 23);
    const auto start = screenshot ("7-before-preset");

    click (bar.getCentre());
    juce::Thread::sleep (300);
    // Kept for viewing only; no expectation depends on it.
    screenshot ("8-preset-list");
    xdotool ({ "key", "Down", "Down", "Down", "Down", "Return" }); // "Telephone"
    const auto picked = waitForChange (start, lowCutKnob, "9-preset-picked", 2.0);
    EXPECT_GT (difference (start, picked, lowCutKnob), 2.0) << "the low-cut knob moved to the program's step";

    const auto knob = editorOrigin + lowCutKnob.getCentre();
    xdotool ({ "mousemove", "--sync", juce::String (knob.x), juce::String (knob.y), "mousedown", "1" });
    xdotool ({ "mousemove", "--sync", juce::String (knob.x), juce::String (knob.y + 30) });
    xdotool ({ "mouseup", "1" });
    // Only the left part of the bar is compared, with a low threshold because the mark is small.
    // Over 100 x 23 pixels, 0.2 amounts to 1380 colour levels, which two pixels turning from black
    // to white exceed with 1530.
    const auto name = bar.withWidth (100);
    const auto marked = waitForChange (picked, name, "10-preset-marked", 0.2);
    EXPECT_GT (difference (picked, marked, name), 0.2) << "the bar shows the program as changed";

    closeApplication();
    // This test does not touch the high-cut knob, so its value can only come from the preset.
    EXPECT_EQ (savedValue ("HiCut"), 0.0) << "\"1.5 KCS\" from the program";
}

TEST_F (StandaloneWindow, photographsThePanelAndEverythingItOpensAtEachSize)
{
    for (const auto& [size, scale] : { std::pair { "m", 1.0f }, { "xl", 1.5f }, { "xxl", 2.0f } })
    {
        // Finds the scale of the window still open from the previous round by its width: about
        // 1282, 1923 or 2564 pixels.
        closeApplication (windowArea.getWidth() > 2000 ? 2.0f : (windowArea.getWidth() > 1500 ? 1.5f : 1.0f));
        ASSERT_TRUE (settingsJson().getParentDirectory().createDirectory());
        // Written while no application is running, so the next start finds it.
        ASSERT_TRUE (settingsJson().replaceWithText (juce::String ("{\"gui_size\": \"") + size + "\"}"));
        startApplication();
        // 1282 is the editor's 1280 pixels and a 1-pixel border on either side.
        ASSERT_NEAR (windowArea.getWidth(), 1282 * scale, 4.0f) << size;

        const auto percent = juce::String (juce::roundToInt (scale * 100)) + "%";
        // `editorOrigin` assumes 266 rows, so the corner is worked out anew for this scale: 399
        // rows at 150%.
        const auto origin = windowArea.getBottomLeft().translated (1, -1 - juce::roundToInt (266 * scale));
        // Turns a point of the 100% layout into a screen position; at 150%, (840, 252) lies (1260,
        // 378) from the origin.
        const auto at = [&] (juce::Point<int> p) { return origin + (p.toFloat() * scale).roundToInt(); };
        const auto clickAt = [&] (juce::Point<int> p, int button = 1)
        {
            clickScreen (at (p), button);
            juce::Thread::sleep (300);
        };
        const auto panel = photograph ("panel-" + percent);
        // The mean covers the entire screen, so a menu or dialog on a small part of it moves the
        // figure only a little; hence the low threshold.
        const auto changed = [&] (const juce::Image& image)
        { return difference (panel, image, panel.getBounds()) > 0.05; };

        clickAt ({ 640, 200 }, 3);
        EXPECT_TRUE (changed (photograph ("menu-" + percent))) << percent;
        xdotool ({ "key", "Down", "Down", "Down", "Right" });
        juce::Thread::sleep (300);
        photograph ("menu-size-" + percent);
        // One press for the submenu and one for the menu.
        xdotool ({ "key", "Escape", "Escape" });

        clickAt ({ 840, 252 });
        EXPECT_TRUE (changed (photograph ("presets-" + percent))) << percent;
        xdotool ({ "key", "Escape" });

        clickAt ({ 640, 200 }, 3);
        xdotool ({ "key", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return" }); // "Plugin/DAW Info..."
        juce::Thread::sleep (500);
        EXPECT_TRUE (changed (photograph ("information-" + percent))) << percent;
        xdotool ({ "key", "Return" });

        clickAt ({ 640, 200 }, 3);
        xdotool (
            { "key", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return" }); // "Save Preset..."
        juce::Thread::sleep (800);
        const auto dialogShown = photograph ("save-" + percent);
        EXPECT_TRUE (changed (dialogShown)) << percent;
        // The file name field lies across the dialog, near its foot.
        ASSERT_TRUE (home.getFile().getChildFile ("listing.h").replaceWithText ("an earlier listing"));
        juce::StringPairArray dialog;
        // The chained command prints the dialog's geometry as KEY=number lines, collected here
        // because geometry() reads only the main window.
        for (const auto& line : juce::StringArray::fromLines (
                 run ({ "xdotool", "search", "--name", "Save Preset", "getwindowgeometry", "--shell" })))
            dialog.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
        clickScreen ({ dialog["X"].getIntValue() + dialog["WIDTH"].getIntValue() / 2,
                       dialog["Y"].getIntValue() + dialog["HEIGHT"].getIntValue() - juce::roundToInt (65 * scale) });
        xdotool ({ "type", "listing.h" });
        xdotool ({ "key", "Return" });
        juce::Thread::sleep (800);
        // The reference is the open dialog, since a comparison with the bare panel would succeed
        // without any question.
        EXPECT_GT (difference (dialogShown, photograph ("save-exists-" + percent), dialogShown.getBounds()), 0.01)
            << "the question over an existing file, " << percent;
        // Closes the question first and then the dialog, with a pause so that the second key
        // reaches the right window.
        xdotool ({ "key", "Escape" });
        juce::Thread::sleep (300);
        xdotool ({ "key", "Escape" });
        juce::Thread::sleep (300);

        clickAt (QLT::MQF9DLayout::logo.getCentre());
        juce::Thread::sleep (300);
        EXPECT_TRUE (changed (photograph ("about-" + percent))) << percent;
        // Dismisses the overlay, so that the next round starts from the bare panel.
        clickAt ({ 640, 120 });
    }
}

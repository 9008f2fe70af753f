// The Standalone application in a real X window (Xvfb), driven by real mouse input (xdotool) and
// checked by screenshots (ImageMagick's import), which are kept under the build folder.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace
{
const juce::File screenshots (MQF9D_SCREENSHOT_DIR);

juce::String run (const juce::StringArray& command, int timeoutMs = 20000)
{
    juce::ChildProcess process;

    if (! process.start (command))
        return {};

    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    return output.trim();
}

bool installed (const char* program)
{
    return run ({ "sh", "-c", juce::String ("command -v ") + program }).isNotEmpty();
}

class StandaloneWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto* program : { "Xvfb", "xdotool", "import" })
            if (! installed (program))
                GTEST_SKIP() << program << " is not installed (bash build.sh installs it)";

        // A display number no other server holds.
        for (int number = 90 + juce::Random::getSystemRandom().nextInt (400);; ++number)
        {
            if (! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists() && ! juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
            {
                display = ":" + juce::String (number);
                break;
            }
        }

        ASSERT_TRUE (server.start (juce::StringArray { "Xvfb", display, "-screen", "0", "1600x900x24", "-nolisten", "tcp" }, 0));

        for (int i = 0; i < 200 && ! juce::File ("/tmp/.X11-unix/X" + display.substring (1)).exists(); ++i)
            juce::Thread::sleep (50);

        if (! juce::File ("/tmp/.X11-unix/X" + display.substring (1)).exists())
            GTEST_SKIP() << "no X display server could start";

        setenv ("DISPLAY", display.toRawUTF8(), 1);
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        ASSERT_TRUE (home.getFile().createDirectory());
        ASSERT_TRUE (screenshots.createDirectory());

        ASSERT_TRUE (application.start (juce::StringArray { MQF9D_STANDALONE }, 0));
        window = run ({ "timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "MQF-9D" }).upToFirstOccurrenceOf ("\n", false, false);
        ASSERT_TRUE (window.containsOnly ("0123456789") && window.isNotEmpty()) << "the window did not appear";

        // The editor fills the bottom of the window inside its 1-pixel border, below the title
        // and notification bars.
        const auto geometry = juce::StringArray::fromLines (run ({ "xdotool", "getwindowgeometry", "--shell", window }));
        for (const auto& line : geometry)
        {
            const auto key = line.upToFirstOccurrenceOf ("=", false, false);
            const auto number = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
            if (key == "X") windowArea.setX (number);
            if (key == "Y") windowArea.setY (number);
            if (key == "WIDTH") windowArea.setWidth (number);
            if (key == "HEIGHT") windowArea.setHeight (number);
        }

        editorOrigin = windowArea.getBottomLeft().translated (1, -1 - 266);
        waitUntilDrawn();
    }

    void TearDown() override
    {
        if (application.isRunning())
            application.kill();

        server.kill();
        unsetenv ("DISPLAY");
        home.getFile().deleteRecursively();
    }

    /** A screenshot of the editor, also saved as `name`.png for a person to look at. */
    juce::Image screenshot (const juce::String& name)
    {
        const auto file = screenshots.getChildFile (name + ".png");
        run ({ "import", "-window", "root", "-crop", "1280x266+" + juce::String (editorOrigin.x) + "+" + juce::String (editorOrigin.y), "+repage", file.getFullPathName() });
        return juce::ImageFileFormat::loadFrom (file);
    }

    void waitUntilDrawn()
    {
        // The panel is drawn when its screws' corner is no longer the window's empty colour.
        for (int i = 0; i < 100; ++i)
        {
            const auto image = screenshot ("startup");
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

    void click (juce::Point<int> at)
    {
        clickScreen (editorOrigin + at);
    }

    void clickScreen (juce::Point<int> p)
    {
        xdotool ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y), "click", "1" });
    }

    static double difference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        double sum = 0.0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
            }
        return sum / (3.0 * area.getWidth() * area.getHeight());
    }

    juce::String display, window;
    juce::Rectangle<int> windowArea;
    juce::Point<int> editorOrigin;
    juce::TemporaryFile home;
    juce::ChildProcess server, application;
};
} // namespace

TEST_F (StandaloneWindow, showsThePanelTheAboutOverlayAndTurnsTheLowCutKnob)
{
    const juce::Rectangle<int> panel (0, 0, 1280, 237), lowCutKnob (396, 60, 120, 120), footer (0, 237, 1280, 29);

    const auto start = screenshot ("1-panel");
    ASSERT_TRUE (start.isValid());
    EXPECT_EQ (start.getWidth(), 1280);

    click ({ 70, 120 });
    const auto about = screenshot ("2-about");
    EXPECT_GT (difference (start, about, lowCutKnob), 10.0) << "the overlay covers the knobs";
    EXPECT_LT (difference (start, about, footer), 1.0) << "the footer stays";

    click ({ 640, 200 });
    const auto closed = screenshot ("3-about-closed");
    EXPECT_LT (difference (start, closed, panel), 0.5) << "the panel is back";

    const auto knob = editorOrigin + lowCutKnob.getCentre();
    xdotool ({ "mousemove", "--sync", juce::String (knob.x), juce::String (knob.y), "mousedown", "1" });
    for (int step = 1; step <= 10; ++step)
        xdotool ({ "mousemove", "--sync", juce::String (knob.x), juce::String (knob.y - 10 * step) });
    xdotool ({ "mouseup", "1" });

    const auto turned = screenshot ("4-low-cut-turned");
    EXPECT_GT (difference (closed, turned, lowCutKnob), 2.0) << "the knob shows another frame";
    EXPECT_LT (difference (closed, turned, juce::Rectangle<int> (759, 60, 120, 120)), 0.5) << "the high-cut knob stays";

    // Closing with the title bar's close button saves the state; the low cut is no longer "Off".
    clickScreen ({ windowArea.getRight() - 18, windowArea.getY() + 13 });
    ASSERT_TRUE (application.waitForProcessToFinish (20000));

    juce::PropertiesFile::Options options;
    options.applicationName = "MQF-9D";
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    juce::PropertiesFile settings (home.getFile().getChildFile (".config/MQF-9D.settings"), options);

    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (settings.getValue ("filterState")));
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    const auto* lowCut = xml->getChildByAttribute ("id", "LowCut");
    ASSERT_NE (lowCut, nullptr);
    EXPECT_GT (lowCut->getDoubleAttribute ("value"), 0.0);
}

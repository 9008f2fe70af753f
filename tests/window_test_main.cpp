// Tests that need a display get their own X server (Xvfb) for the whole run, started before JUCE
// connects to it and stopped after JUCE has let go of it.

#include "window_test.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace test
{
bool displayAvailable = false;
juce::String displayProblem;
} // namespace test

namespace
{
bool installed (const char* program)
{
    return test::run ({ "sh", "-c", juce::String ("command -v ") + program }).isNotEmpty();
}

juce::String freeDisplay()
{
    for (int number = 90 + juce::Random::getSystemRandom().nextInt (400);; ++number)
        if (! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists() && ! juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
            return ":" + juce::String (number);
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ChildProcess server;

    for (const auto* program : { "Xvfb", "xdotool", "import" })
        if (! installed (program))
            test::displayProblem = juce::String (program) + " is not installed (bash build.sh installs it)";

    if (test::displayProblem.isEmpty())
    {
        const auto display = freeDisplay();
        const juce::File socket ("/tmp/.X11-unix/X" + display.substring (1));

        if (server.start (juce::StringArray { "Xvfb", display, "-screen", "0", "2600x1200x24", "-nolisten", "tcp" }, 0))
            for (int i = 0; i < 200 && ! socket.exists(); ++i)
                juce::Thread::sleep (50);

        test::displayAvailable = socket.exists();
        test::displayProblem = test::displayAvailable ? juce::String() : "no X display server could start";
        setenv ("DISPLAY", display.toRawUTF8(), 1);
    }

    // JUCE leaves X error handling to the host application, as this test program is here; a host
    // ignores the harmless errors of windows without a window manager instead of exiting.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    server.kill();
    return result;
}

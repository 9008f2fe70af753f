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
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ChildProcess server;

    for (const auto* program : { "Xvfb", "xdotool", "import" })
        if (! installed (program))
            test::displayProblem = juce::String (program) + " is not installed (bash build.sh installs it)";

    // Xvfb picks a free display itself and writes its number once it accepts connections, so
    // test programs started side by side never share (and then kill) one server.
    if (test::displayProblem.isEmpty())
    {
        char number[16] {};

        if (server.start (juce::StringArray { "Xvfb", "-displayfd", "1", "-screen", "0", "2600x1200x24", "-nolisten", "tcp" }, juce::ChildProcess::wantStdOut))
            server.readProcessOutput (number, (int) sizeof (number) - 1);

        const auto display = ":" + juce::String (number).trim();
        test::displayAvailable = display.length() > 1 && display.substring (1).containsOnly ("0123456789");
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

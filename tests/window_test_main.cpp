// Tests that need a display get their own X server (Xvfb) for the whole run, started before JUCE
// connects to it and stopped after JUCE has let go of it.

#include "window_test.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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

/** An X server of this test program's own, on a display no other program uses. Started with its
    own process id, so that it can be stopped with SIGTERM and remove its socket and lock. */
class XServer
{
public:
    XServer()
    {
        for (int attempt = 0; attempt < 20 && pid < 0; ++attempt)
            tryDisplay (100 + juce::Random::getSystemRandom().nextInt (800));
    }

    ~XServer()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    juce::String display;

private:
    void tryDisplay (int number)
    {
        const juce::File lock ("/tmp/.X" + juce::String (number) + "-lock"),
            socket ("/tmp/.X11-unix/X" + juce::String (number));

        if (lock.exists())
            return;

        const auto name = ":" + juce::String (number);
        std::string arguments[] { "Xvfb", name.toStdString(), "-screen", "0", "2600x1200x24", "-nolisten", "tcp" };
        char* argv[] { arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                       arguments[4].data(), arguments[5].data(), arguments[6].data(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        const auto started = posix_spawnp (&child, "Xvfb", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy (&actions);

        if (! started)
            return;

        // Another test program may have picked the same number a moment earlier: then this server
        // finds its lock taken and ends, and the socket that appears is the other one's.
        for (int i = 0; i < 200 && ! socket.exists() && waitpid (child, nullptr, WNOHANG) == 0; ++i)
            juce::Thread::sleep (50);

        juce::Thread::sleep (200);

        if (socket.exists() && waitpid (child, nullptr, WNOHANG) == 0)
        {
            pid = child;
            display = name;
        }
        else
        {
            kill (child, SIGTERM);
            waitpid (child, nullptr, 0);
        }
    }

    pid_t pid = -1;
};

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    for (const auto* program : { "Xvfb", "xdotool", "import" })
        if (! installed (program))
            test::displayProblem = juce::String (program) + " is not installed (bash build.sh installs it)";

    std::unique_ptr<XServer> server;

    if (test::displayProblem.isEmpty())
    {
        server = std::make_unique<XServer>();
        test::displayAvailable = server->display.isNotEmpty();
        test::displayProblem = test::displayAvailable ? juce::String() : "no X display server could start";
        setenv ("DISPLAY", server->display.toRawUTF8(), 1);
    }

    // JUCE leaves X error handling to the host application, as this test program is here; a host
    // ignores the harmless errors of windows without a window manager instead of exiting.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    return result;
}

// Tests that need a display get their own X server (Xvfb) for the whole run, started before JUCE
// connects to it and stopped after JUCE has let go of it.

#include "window_test.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

/** An X server of this test program's own. Xvfb picks a free display itself (-displayfd) and takes
    its lock in one step, so test programs starting side by side never share one; it is started with
    its own process id, so that it can be stopped with SIGTERM and remove its socket and lock. */
class XServer
{
public:
    XServer()
    {
        // The write end goes to Xvfb under its own number, the read end stays here.
        int fds[2];
        if (pipe2 (fds, O_CLOEXEC) != 0)
            return;

        fcntl (fds[1], F_SETFD, 0);
        const auto fd = std::to_string (fds[1]);
        std::string arguments[] { "Xvfb", "-displayfd", fd, "-screen", "0", "2600x1200x24", "-nolisten", "tcp" };
        char* argv[] { arguments[0].data(), arguments[1].data(), arguments[2].data(),
                       arguments[3].data(), arguments[4].data(), arguments[5].data(),
                       arguments[6].data(), arguments[7].data(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Nothing of the test's output is inherited: a test that crashes leaves Xvfb behind, which
        // would otherwise keep the runner waiting for the end of that output.
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        const auto started = posix_spawnp (&child, "Xvfb", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        close (fds[1]);

        // Xvfb writes the display's number once it takes connections, or ends without a word.
        std::string number;
        pollfd ready { fds[0], POLLIN, 0 };
        for (char c = 0; started && poll (&ready, 1, 20000) > 0 && read (fds[0], &c, 1) == 1 && c != '\n';)
            number += c;
        close (fds[0]);

        if (! number.empty())
        {
            pid = child;
            display = ":" + juce::String (number);
        }
        else if (started)
        {
            kill (child, SIGTERM);
            waitpid (child, nullptr, 0);
        }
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

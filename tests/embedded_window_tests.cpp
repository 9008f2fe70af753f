// A plug-in's window embedded in a host's, as JUCE hosts an LV2 plug-in's editor: a resize that the
// host reads just before it closes the editor must find the host's component gone and do nothing.

#include "window_test.h"

#include <juce_gui_extra/juce_gui_extra.h>

// After JUCE, whose names Xlib's macros would otherwise replace.
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace
{
/** A window of another client of the X server, as a plug-in's editor is. */
struct ForeignWindow
{
    ForeignWindow()
    {
        if (display != nullptr)
        {
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 200, 100, 0, 0, 0);
            XSync (display, False);
        }
    }

    ~ForeignWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

    void resize (unsigned int width, unsigned int height) const
    {
        XResizeWindow (display, window, width, height);
        XSync (display, False);
    }

    Display* display = XOpenDisplay (nullptr);
    Window window = 0;
};
} // namespace

TEST (EmbeddedWindow, aResizeReadJustBeforeTheHostClosesIsIgnored)
{
    SKIP_WITHOUT_DISPLAY();
    const ForeignWindow plugin;
    ASSERT_NE (plugin.display, nullptr);

    juce::Component host;
    host.setSize (300, 200);
    host.addToDesktop (0);
    host.setVisible (true);
    auto embedded = std::make_unique<juce::XEmbedComponent> (plugin.window, false, false);
    host.addAndMakeVisible (*embedded);
    embedded->setBounds (0, 0, 200, 100);
    test::dispatchMessages();

    // One pass of the event loop reads the resize and answers it with a message; the component is
    // deleted before that message is delivered.
    plugin.resize (250, 120);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    embedded.reset();

    test::dispatchMessages();
}

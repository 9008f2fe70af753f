// A plug-in's window embedded in a host's, as JUCE hosts an LV2 plug-in's editor: a resize that the
// host reads just before it closes the editor must find the host's component gone and do nothing.

#include "window_test.h"

#include <juce_gui_extra/juce_gui_extra.h>

// After JUCE, whose names Xlib's macros would otherwise replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>
#include <utility>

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

    /** Sends the host a property change, after which it reads its events and sends what it wrote. */
    void nudgeHost() const
    {
        const auto atom = XInternAtom (display, "MQF9D_TEST_NUDGE", False);
        const long value = 1;
        XChangeProperty (display, window, atom, XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&value), 1);
        XSync (display, False);
        test::dispatchMessages();
    }

    Window parent() const
    {
        Window root, parentWindow, *children = nullptr;
        unsigned int numChildren = 0;
        XQueryTree (display, window, &root, &parentWindow, &children, &numChildren);
        XFree (children);
        return parentWindow;
    }

    std::pair<unsigned int, unsigned int> size() const
    {
        Window root;
        int x, y;
        unsigned int width, height, border, depth;
        XSync (display, False);
        XGetGeometry (display, window, &root, &x, &y, &width, &height, &border, &depth);
        return { width, height };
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

    // A component that may not be resized answers the plug-in's resize with its own size.
    plugin.resize (250, 120);
    test::dispatchMessages();
    plugin.nudgeHost();
    ASSERT_EQ (plugin.size(), std::pair (200u, 100u));

    // One pass of the event loop reads the resize and answers it with a message; the component is
    // deleted before that message is delivered, which then leaves the window as the plug-in made it.
    plugin.resize (250, 120);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    embedded.reset();

    test::dispatchMessages();
    plugin.nudgeHost();
    EXPECT_EQ (plugin.size(), std::pair (250u, 120u));
    EXPECT_EQ (plugin.parent(), DefaultRootWindow (plugin.display)) << "the host let the window go";
}

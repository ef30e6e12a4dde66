// Bringing a window to the front and waking the display, on a private Xvfb: first without a
// window manager (raise and focus), then with openbox (the _NET_ACTIVE_WINDOW request).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/KemPeerProcess.h"
#include "x11/PlatformX11.h"
#include "x11/PlatformX11Windows.h"

namespace {

// The shell's command -v exits with 0 when it finds the tool; its output is thrown away.
bool OnPath(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Polls the condition until it holds (bounded: a loaded machine may need seconds).
bool Eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try, in case the condition came true during the final sleep.
    return condition();
}

// None when the property is missing or empty, as it is before a manager sets it.
Window ActiveWindow(Display* display)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
        active = Window(reinterpret_cast<unsigned long*>(data)[0]);
    if (data)
        XFree(data);
    return active;
}

Window MakeWindow(Display* display)
{
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0xffffff);
    XMapWindow(display, window);
    // The functions under test use another connection, so the server must have created the window
    // before its id is handed to them.
    XSync(display, False);
    return window;
}

}  // namespace

TEST(PlatformX11Windows, SwitchToWindowAndWakeDisplay)
{
    if (!OnPath("Xvfb") || !OnPath("openbox"))
        GTEST_SKIP() << "Xvfb or openbox is not installed";
    int fds[2];
    // O_CLOEXEC keeps both ends out of other child processes; the write end is passed to Xvfb
    // through keepFd.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    KemPeerProcessOptions withFd; // Xvfb writes its display number into descriptor 3
    withFd.keepFd = fds[1];
    KemPeerProcess xvfb;
    const bool started =
        xvfb.Start("Xvfb", {"-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"}, withFd);
    // With the parent's copy of the write end closed, the read below ends if Xvfb exits without
    // writing a number; otherwise it would wait forever.
    close(fds[1]);
    ASSERT_TRUE(started);
    std::string number;
    char c;
    // Xvfb ends the number with a newline: "99\n" becomes the display name ":99".
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty());
    const std::string name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    // Must come before the first call that opens the thread's connection, so that it reaches the
    // private server.
    PlatformX11SetDisplayName(name.c_str());
    Display* display = XOpenDisplay(name.c_str());
    ASSERT_NE(display, nullptr);

    // Window 0 is turned down before a connection is even looked up.
    EXPECT_FALSE(PlatformX11SwitchToWindow(0));

    // No window manager: raised and focused directly.
    const Window first = MakeWindow(display);
    // Mapped later, so it lies above the first window when that one is brought to the front.
    const Window second = MakeWindow(display);
    ASSERT_TRUE(PlatformX11SwitchToWindow(uint32_t(first)));
    Window focus = None;
    int revert = 0;
    // No polling is needed: PlatformX11SwitchToWindow waits for the server before it returns, so
    // the focus is already set.
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, first);

    // The screen saver on, then woken.
    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(display, &eventBase, &errorBase));
    XForceScreenSaver(display, ScreenSaverActive);
    XSync(display, False);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    // Confirms that the saver really is on; otherwise the wake below would prove nothing.
    EXPECT_EQ(info->state, ScreenSaverOn);
    ASSERT_TRUE(PlatformX11WakeDisplay());
    // The wake request is flushed but not waited for, and this query runs on another connection,
    // so the server may handle the query first.
    EXPECT_TRUE(Eventually([&] {
        XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
        return info->state == ScreenSaverOff;
    }));
    XFree(info);

    // With openbox: the request goes through the manager, which records the active window.
    KemPeerProcess openbox;
    ASSERT_TRUE(openbox.Start("openbox", {"--sm-disable"}, KemPeerProcessOptions{}));
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // openbox needs time to start. Until the root names a manager, PlatformX11SwitchToWindow would
    // take the direct path instead of the one tested here.
    ASSERT_TRUE(Eventually([&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
        if (data)
            XFree(data);
        return count == 1;
    }));
    const Window third = MakeWindow(display);
    // Each target differs from the one before, so the value left by the previous round cannot pass
    // the check.
    for (Window target : {first, third, second}) {
        ASSERT_TRUE(PlatformX11SwitchToWindow(uint32_t(target)));
        EXPECT_TRUE(Eventually([&] { return ActiveWindow(display) == target; })) << "window " << target;
    }

    // Both connections are closed before the server stops: Xlib ends the whole process by default
    // when it finds a connection broken.
    XCloseDisplay(display);
    PlatformX11CloseThreadConnection();
    openbox.Terminate();
    xvfb.Terminate();
}

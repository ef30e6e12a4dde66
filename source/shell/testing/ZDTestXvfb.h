// An X server of its own for tests and benchmarks that drive real windows: Xvfb on a display
// number it picks itself (-displayfd), ended with the caller even when the caller crashes.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/peers/KemPeerProcess.h"

// How the servers, the window manager and its wake-up loop run: ended with the caller.
inline KemPeerProcessOptions ZDTestXOptions()
{
    KemPeerProcessOptions options;
    options.input = "/dev/null";
    options.endsWithTest = true;
    return options;
}

// Starts Xvfb with one screen of the given geometry ("1024x768x24") as *server; returns the
// display number, or -1 when it did not start.
inline int ZDTestStartXvfb(KemPeerProcess* server, const char* screen)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    KemPeerProcessOptions options = ZDTestXOptions();
    options.keepFd = fds[1];
    const bool started =
        server->Start("Xvfb", {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, options);
    close(fds[1]);
    std::string number;
    char c;
    while (started && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.empty() ? -1 : std::stoi(number);
}

// Points this process's X clients at display number `number`: DISPLAY, Qt's xcb platform at a
// scale of 1, the C locale.
inline void ZDTestUseDisplay(const std::string& number)
{
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("LANG", "C", 1);
}

// Whether a window manager has the display named by DISPLAY: it names its check window on the
// root.
inline bool ZDTestWindowManaged()
{
    FILE* xprop = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r");
    if (!xprop)
        return false;
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, xprop)) > 0)
        out.append(buffer, n);
    return pclose(xprop) == 0 && out.find("window id") != std::string::npos;
}

// Starts openbox on the display named by DISPLAY (*wm, ended with the caller even when the
// caller crashes) and waits up to `seconds` for it to manage the screen; false, said on standard
// error, when it did not. An openbox started beside a loaded server was seen to end silently
// before managing it: one that ended is said and started again (three times at most).
inline bool ZDTestStartOpenbox(KemPeerProcess* wm, int seconds)
{
    const auto start = [wm] { wm->Start("openbox", {"--sm-disable"}, ZDTestXOptions()); };
    start();
    int starts = 1;
    bool managed = false;
    for (int i = 0; i < seconds * 20 && !managed; ++i)
    {
        managed = ZDTestWindowManaged();
        if (managed)
            break;
        if (starts < 4 && !wm->Running())
        {
            fprintf(stderr, "openbox ended before managing the screen (status %d): started again\n",
                    wm->exitStatus());
            start();
            ++starts;
        }
        usleep(50 * 1000);
    }
    if (!managed)
        fprintf(stderr, "openbox did not start\n");
    return managed;
}

// openbox reads the server's events from its GLib loop, which waits on the connection: a request
// the server put in Xlib's queue while openbox was in another call waits there until the next
// event (seen on a loaded machine: windows mapped, never managed, openbox idle). A root property
// set once a second wakes it; the loop ends by itself five seconds after the display goes. Start
// it once openbox manages the screen: before, each of its clients would be the server's last and
// reset it.
#define ZD_TEST_WAKE_WINDOW_MANAGER "n=0; while [ $n -lt 5 ]; do if xprop -root -f _KEM_WAKE 32c -set _KEM_WAKE 1 2>/dev/null; then n=0; else n=$((n+1)); fi; sleep 1; done"

// Starts the wake-up loop above on the display named by DISPLAY as *wake.
inline void ZDTestStartWindowManagerWake(KemPeerProcess* wake)
{
    wake->Start("sh", {"-c", ZD_TEST_WAKE_WINDOW_MANAGER}, ZDTestXOptions());
}

// A desktop of its own for a whole suite: Xvfb with one screen of the given geometry, this
// process's X clients pointed at it (ZDTestUseDisplay) and openbox managing it; both ended with
// the object.
struct ZDTestXvfbDesktop
{
    KemPeerProcess xvfb, openbox, wake;

    // False, said on standard error, when Xvfb or openbox (waited for up to `seconds`) did not
    // come up.
    bool Start(const char* screen, int seconds)
    {
        const int display = ZDTestStartXvfb(&xvfb, screen);
        if (display < 0)
        {
            fprintf(stderr, "Xvfb did not start\n");
            return false;
        }
        ZDTestUseDisplay(std::to_string(display));
        if (!ZDTestStartOpenbox(&openbox, seconds))
            return false;
        ZDTestStartWindowManagerWake(&wake);
        return true;
    }

    ~ZDTestXvfbDesktop()
    {
        wake.Terminate();
        openbox.Terminate();
        xvfb.Terminate();
    }
};

#include "Capture/testing/KemX11TestSupport.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

// A server, manager or helper of the X tests: no input or output of its own, DISPLAY the
// given one (none when empty), keepFd (when set) its descriptor 3.
static bool spawn(KemPeerProcess* process, const std::vector<std::string>& args, const std::string& display, int keepFd)
{
    KemPeerProcessOptions options;
    options.input = options.output = options.errors = "/dev/null";
    options.environment = {display.empty() ? "DISPLAY" : "DISPLAY=" + display};
    options.keepFd = keepFd;
    options.stopLimit = std::chrono::seconds(30);
    return process->Start(args[0], {args.begin() + 1, args.end()}, options);
}

static bool listed(::Display* d, Window window)
{
    Atom list = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1 << 20, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        data)
    {
        for (unsigned long i = 0; i < n; i++)
            found |= ((unsigned long*)data)[i] == window;
    }
    if (data)
        XFree(data);
    return found;
}

bool KemX11TestServer::Start(int width, int height, bool windowManager)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    char screen[64];
    std::snprintf(screen, sizeof screen, "%dx%dx24", width, height);
    const bool started =
        spawn(&xvfb_, {"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen}, "", fds[1]);
    close(fds[1]);
    if (!started)
    {
        close(fds[0]);
        return false;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    struct pollfd p = {fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0)
    {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty())
    {
        Stop();
        return false;
    }
    display_ = ":" + number;
    if (!windowManager)
        return true;
    if (!spawn(&wm_, {"openbox", "--sm-disable"}, display_, -1))
    {
        Stop();
        return false;
    }
    // The manager is ready when it announces itself on the root window.
    ::Display* d = XOpenDisplay(display_.c_str());
    if (!d)
    {
        Stop();
        return false;
    }
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    bool ready = false;
    int restarts = 0;
    for (int i = 0; i < 2000 && !ready; i++)
    {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                               &data) == Success &&
            n == 1)
            ready = true;
        if (data)
            XFree(data);
        // An openbox started beside a loaded server was seen to end silently before managing
        // it: one that ended is said and started again (three times at most).
        if (!ready && restarts < 3 && !wm_.Running())
        {
            fprintf(stderr, "openbox ended before managing the screen (status %d): started again\n", wm_.exitStatus());
            ++restarts;
            if (!spawn(&wm_, {"openbox", "--sm-disable"}, display_, -1))
                break;
        }
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The manager announces itself before it manages windows: a probe window is mapped
    // (again) until the manager lists it.
    bool managing = false;
    for (int attempt = 0; ready && attempt < 20 && !managing; attempt++)
    {
        Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 20, 20, 0, 0, 0);
        XMapWindow(d, probe);
        XSync(d, False);
        for (int i = 0; i < 50 && !managing; i++)
        {
            managing = listed(d, probe);
            if (!managing)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XDestroyWindow(d, probe);
        XSync(d, False);
    }
    XCloseDisplay(d);
    // openbox reads the server's events from its GLib loop, which waits on the connection: a
    // request the server put in Xlib's queue while openbox was in another call waits there
    // until the next event (seen on a loaded machine: windows mapped, never managed). A root
    // property set once a second wakes it; the loop ends by itself five seconds after the
    // display goes. Started once openbox holds the server (else each of its clients would be
    // the server's last and reset it).
    if (ready && managing)
        spawn(&wake_,
              {"sh", "-c",
               "n=0; while [ $n -lt 5 ]; do if xprop -root -f _KEM_WAKE 32c -set _KEM_WAKE 1 2>/dev/null; then n=0; "
               "else n=$((n+1)); fi; sleep 1; done"},
              display_, -1);
    return ready && managing;
}

void KemX11TestServer::Stop()
{
    // Bounded: a server or window manager that does not end on SIGTERM (seen once on a loaded
    // machine) is killed instead of holding the test past its time-out.
    wake_.Terminate();
    wm_.Terminate();
    xvfb_.Terminate();
}

int KemX11TestServer::Run(const std::string& command, std::string* out) const
{
    std::string text, errors;
    const int status = Read(command + " 2>&1", &text, &errors);
    if (out)
        *out = text + errors; // the shell's own complaints
    return status;
}

int KemX11TestServer::Read(const std::string& command, std::string* out, std::string* errors) const
{
    return KemPeerRunShell("DISPLAY=" + display_ + " " + command, out, errors);
}

bool KemX11TestServer::WaitFor(const std::string& command, const std::string& expected) const
{
    std::string out, errors;
    for (int i = 0; i < 1000; i++)
    {
        Read(command, &out, &errors);
        if (out.find(expected) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fprintf(stderr, "%s: no \"%s\" in its output \"%s\" (error output \"%s\")\n", command.c_str(), expected.c_str(),
            out.c_str(), errors.c_str());
    return false;
}

uint32_t KemX11TestPatternPixel(uint32_t seed, int x, int y)
{
    // Tiles of 8 x 8 in colours that differ per tile and per seed.
    uint32_t t = (uint32_t)(x / 8) * 73856093u ^ (uint32_t)(y / 8) * 19349663u ^ seed * 83492791u;
    t ^= t >> 13;
    t *= 0x5bd1e995u;
    t ^= t >> 15;
    return t & 0xFFFFFF;
}

static void setAtoms(::Display* d, Window w, const char* property, const std::vector<Atom>& atoms)
{
    XChangeProperty(d, w, XInternAtom(d, property, False), XA_ATOM, 32, PropModeReplace,
                    (const unsigned char*)atoms.data(), (int)atoms.size());
}

bool KemX11TestWindowCreate(KemX11TestWindow* w, ::Display* d, const char* title, int x, int y, int width,
                            int height, uint32_t seed, const char* type, Window transientFor, bool above)
{
    w->display = d;
    int screen = DefaultScreen(d);
    Window root = DefaultRootWindow(d);
    // The pattern as a pixmap the server tiles into the window on every exposure.
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!image)
        return false;
    image->data = (char*)malloc((size_t)image->bytes_per_line * height);
    for (int row = 0; row < height; row++)
        for (int col = 0; col < width; col++)
            XPutPixel(image, col, row, KemX11TestPatternPixel(seed, col, row));
    w->pattern = XCreatePixmap(d, root, width, height, 24);
    GC gc = XCreateGC(d, w->pattern, 0, nullptr);
    XPutImage(d, w->pattern, gc, image, 0, 0, 0, 0, width, height);
    XFreeGC(d, gc);
    XDestroyImage(image);
    XSetWindowAttributes attributes;
    attributes.background_pixmap = w->pattern;
    w->window = XCreateWindow(d, root, x, y, width, height, 0, 24, InputOutput, DefaultVisual(d, screen), CWBackPixmap,
                              &attributes);
    XStoreName(d, w->window, title);
    XChangeProperty(d, w->window, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, (const unsigned char*)title, (int)std::strlen(title));
    XClassHint hint{const_cast<char*>("kemtest"), const_cast<char*>("KemTest")};
    XSetClassHint(d, w->window, &hint);
    long pid = getpid();
    XChangeProperty(d, w->window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (const unsigned char*)&pid, 1);
    // Keep the requested position: the manager would otherwise place the window itself.
    XSizeHints sizeHints{};
    sizeHints.flags = USPosition | PPosition | USSize;
    sizeHints.x = x;
    sizeHints.y = y;
    sizeHints.width = width;
    sizeHints.height = height;
    XSetWMNormalHints(d, w->window, &sizeHints);
    if (type)
        setAtoms(d, w->window, "_NET_WM_WINDOW_TYPE",
                 {XInternAtom(d, (std::string("_NET_WM_WINDOW_TYPE_") + type).c_str(), False)});
    if (above)
        setAtoms(d, w->window, "_NET_WM_STATE", {XInternAtom(d, "_NET_WM_STATE_ABOVE", False)});
    if (transientFor)
        XSetTransientForHint(d, w->window, transientFor);
    XMapWindow(d, w->window);
    XSync(d, False);
    return KemX11TestWaitMapped(d, w->window);
}

void KemX11TestWindowDestroy(KemX11TestWindow* w)
{
    if (!w->display)
        return;
    if (w->window)
        XDestroyWindow(w->display, w->window);
    if (w->pattern)
        XFreePixmap(w->display, w->pattern);
    XSync(w->display, False);
    w->window = 0;
    w->pattern = 0;
}

bool KemX11TestWaitMapped(::Display* d, Window window)
{
    for (int i = 0; i < 1000; i++)
    {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable && listed(d, window))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

KemScreen* KemX11TestFindScreen(KemScreenManager* manager, const char* id)
{
    KemScreenManagerRefresh(manager);
    KemString key;
    if (!KemScreenIdConstruct(&key, id, KemAllocatorGetDefault()))
        return nullptr;
    KemScreen* screen = KemScreenManagerFindScreen(manager, &key);
    KemStringDestruct(&key);
    return screen;
}

bool KemX11TestReadRaw(const std::string& path, size_t bytes, std::vector<uint8_t>* data)
{
    std::ifstream in(path, std::ios::binary);
    data->assign(bytes, 0);
    in.read((char*)data->data(), (std::streamsize)bytes);
    return in.gcount() == (std::streamsize)bytes;
}

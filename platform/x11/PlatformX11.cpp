#include "PlatformX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformX11Native.h"
#include "PlatformX11Property.h"

struct PlatformX11Connection
{
    Display* display;
    Window root;
    PlatformX11Atoms atoms;
    Atom clientListStacking, wmName, netWmName, wmClass, wmState, netWmState, netWmType, netWmPid, netWmDesktop,
        currentDesktop, workArea;
    int randrEvent;  // first event number of XRandR, -1 without it
    bool composite;
    bool fixes;
    bool shm;
    bool broken; // the server went away; every call fails from then on
};

// Xlib's default handler ends the process on any error; windows vanish under us all the
// time, so errors are recorded for the thread that caused them instead.
static thread_local int t_lastError;
static int recordError(Display*, XErrorEvent* event)
{
    t_lastError = event->error_code;
    return 0;
}

// A server that goes away must not end the process (Xlib's default): the connection is
// marked broken and its calls fail.
static int ignoreIoError(Display*) { return 0; }
static void markBroken(Display*, void* connection) { ((PlatformX11Connection*)connection)->broken = true; }

static std::mutex g_lock; // guards the two settings below
static std::string g_displayName;
static unsigned g_displayGeneration;
static std::vector<PlatformX11Monitor> g_memoryMonitors;
static bool g_memoryMode;

void PlatformX11SetDisplayName(const char* name)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_displayName = name ? name : "";
    g_displayGeneration++;
}

static Atom intern(Display* d, const char* name) { return XInternAtom(d, name, False); }

PlatformX11Connection* PlatformX11Open(const char* name)
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(recordError);
        XSetIOErrorHandler(ignoreIoError);
    });
    std::string chosen;
    if (name)
        chosen = name;
    else
    {
        std::lock_guard<std::mutex> guard(g_lock);
        chosen = g_displayName;
    }
    Display* d = XOpenDisplay(chosen.empty() ? nullptr : chosen.c_str());
    if (!d)
        return nullptr;
    PlatformX11Connection* c = new PlatformX11Connection();
    c->display = d;
    XSetIOErrorExitHandler(d, markBroken, c);
    c->root = DefaultRootWindow(d);
    PlatformX11Atoms& a = c->atoms;
    a.utf8String = intern(d, "UTF8_STRING");
    a.string = XA_STRING;
    a.stateHidden = intern(d, "_NET_WM_STATE_HIDDEN");
    a.stateMaximizedVert = intern(d, "_NET_WM_STATE_MAXIMIZED_VERT");
    a.stateMaximizedHorz = intern(d, "_NET_WM_STATE_MAXIMIZED_HORZ");
    a.stateAbove = intern(d, "_NET_WM_STATE_ABOVE");
    a.stateFullscreen = intern(d, "_NET_WM_STATE_FULLSCREEN");
    a.typeNormal = intern(d, "_NET_WM_WINDOW_TYPE_NORMAL");
    a.typeDesktop = intern(d, "_NET_WM_WINDOW_TYPE_DESKTOP");
    a.typeDock = intern(d, "_NET_WM_WINDOW_TYPE_DOCK");
    a.typeUtility = intern(d, "_NET_WM_WINDOW_TYPE_UTILITY");
    a.typeToolbar = intern(d, "_NET_WM_WINDOW_TYPE_TOOLBAR");
    a.typeMenu = intern(d, "_NET_WM_WINDOW_TYPE_MENU");
    a.typeSplash = intern(d, "_NET_WM_WINDOW_TYPE_SPLASH");
    a.typeDialog = intern(d, "_NET_WM_WINDOW_TYPE_DIALOG");
    c->clientListStacking = intern(d, "_NET_CLIENT_LIST_STACKING");
    c->wmName = XA_WM_NAME;
    c->netWmName = intern(d, "_NET_WM_NAME");
    c->wmClass = XA_WM_CLASS;
    c->wmState = intern(d, "WM_STATE");
    c->netWmState = intern(d, "_NET_WM_STATE");
    c->netWmType = intern(d, "_NET_WM_WINDOW_TYPE");
    c->netWmPid = intern(d, "_NET_WM_PID");
    c->netWmDesktop = intern(d, "_NET_WM_DESKTOP");
    c->currentDesktop = intern(d, "_NET_CURRENT_DESKTOP");
    c->workArea = intern(d, "_NET_WORKAREA");
    int eventBase, errorBase, major = 0, minor = 0;
    c->randrEvent = XRRQueryExtension(d, &eventBase, &errorBase) ? eventBase : -1;
    c->composite = XCompositeQueryExtension(d, &eventBase, &errorBase) && XCompositeQueryVersion(d, &major, &minor) &&
                   (major > 0 || minor >= 2);
    c->fixes = XFixesQueryExtension(d, &eventBase, &errorBase);
    c->shm = XShmQueryExtension(d);
    return c;
}

void PlatformX11Close(PlatformX11Connection* connection)
{
    if (!connection)
        return;
    XCloseDisplay(connection->display);
    delete connection;
}

namespace
{
struct ThreadConnection
{
    PlatformX11Connection* connection = nullptr;
    unsigned generation = 0;
    ~ThreadConnection() { PlatformX11Close(connection); }
};
} // namespace

static thread_local ThreadConnection cached;

void PlatformX11CloseThreadConnection()
{
    PlatformX11Close(cached.connection);
    cached.connection = nullptr;
}

PlatformX11Connection* PlatformX11ThreadConnection()
{
    unsigned generation;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        generation = g_displayGeneration;
    }
    if (cached.connection && (cached.generation != generation || cached.connection->broken))
    {
        PlatformX11Close(cached.connection);
        cached.connection = nullptr;
    }
    if (!cached.connection)
    {
        cached.connection = PlatformX11Open(nullptr);
        cached.generation = generation;
    }
    return cached.connection;
}

Display* PlatformX11NativeDisplay(PlatformX11Connection* connection)
{
    return connection && !connection->broken ? connection->display : nullptr;
}

int PlatformX11TakeLastError()
{
    int error = t_lastError;
    t_lastError = 0;
    return error;
}

int PlatformX11GetFd(PlatformX11Connection* connection)
{
    return connection && !connection->broken ? ConnectionNumber(connection->display) : -1;
}

bool PlatformX11GetRootSize(PlatformX11Connection* connection, int32_t* width, int32_t* height)
{
    if (!connection || connection->broken)
        return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(connection->display, connection->root, &attributes))
        return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

// Reads a property into a buffer Xlib allocated; the caller frees data with XFree.
namespace
{
struct Property
{
    PlatformX11Property value{};
    unsigned char* data = nullptr;
    ~Property()
    {
        if (data)
            XFree(data);
    }
};
} // namespace

// False when the window has gone; an absent property reads as an empty value.
static bool readProperty(PlatformX11Connection* c, Window window, Atom name, long maxLongs, Property* out)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    t_lastError = 0;
    int status = XGetWindowProperty(c->display, window, name, 0, maxLongs, False, AnyPropertyType, &type, &format,
                                    &count, &after, &out->data);
    if (status != Success || t_lastError == BadWindow)
        return false;
    out->value.type = (uint32_t)type;
    out->value.format = format;
    out->value.data = out->data;
    out->value.itemCount = out->data ? count : 0;
    return true;
}

uint32_t PlatformX11GetCurrentDesktop(PlatformX11Connection* connection)
{
    if (!connection || connection->broken)
        return 0;
    Property p;
    uint32_t desktop = 0;
    if (readProperty(connection, connection->root, connection->currentDesktop, 1, &p))
        PlatformX11DecodeCardinals(&p.value, &desktop, 1);
    return desktop;
}

// ---------------------------------------------------------------------------------------
// Monitors

void PlatformX11SetMemoryMonitors(const PlatformX11Monitor* monitors, int count)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_memoryMode = count >= 0;
    g_memoryMonitors.assign(monitors, monitors + (count > 0 ? count : 0));
}

static uint32_t rotationDegrees(Rotation rotation)
{
    switch (rotation & 0xF)
    {
    case RR_Rotate_90: return 90;
    case RR_Rotate_180: return 180;
    case RR_Rotate_270: return 270;
    default: return 0;
    }
}

static PlatformX11Rect clipRect(const PlatformX11Rect& a, const PlatformX11Rect& b)
{
    PlatformX11Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

int PlatformX11GetMonitors(PlatformX11Connection* connection, PlatformX11Monitor* monitors, int max)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_memoryMode)
        {
            int n = std::min<int>(max, (int)g_memoryMonitors.size());
            std::copy(g_memoryMonitors.begin(), g_memoryMonitors.begin() + n, monitors);
            return n;
        }
    }
    if (!connection || connection->broken || connection->randrEvent < 0)
        return -1;
    Display* d = connection->display;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d, connection->root, True, &count);
    if (!info)
        return -1;
    PlatformX11Rect desktopArea{};
    bool haveArea = false;
    {
        Property p;
        if (readProperty(connection, connection->root, connection->workArea, 4096, &p))
            haveArea = PlatformX11DecodeWorkArea(&p.value, PlatformX11GetCurrentDesktop(connection), &desktopArea);
    }
    XRRScreenResources* resources = nullptr;
    int n = 0;
    for (int i = 0; i < count && n < max; i++)
    {
        PlatformX11Monitor& m = monitors[n];
        std::memset(&m, 0, sizeof m);
        char* name = XGetAtomName(d, info[i].name);
        if (name)
        {
            std::snprintf(m.name, sizeof m.name, "%s", name);
            XFree(name);
        }
        m.rect = {info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height};
        m.workArea = haveArea ? clipRect(desktopArea, m.rect) : m.rect;
        m.widthMm = (uint32_t)std::max(info[i].mwidth, 0);
        m.heightMm = (uint32_t)std::max(info[i].mheight, 0);
        m.primary = info[i].primary;
        if (info[i].noutput > 0)
        {
            if (!resources)
                resources = XRRGetScreenResourcesCurrent(d, connection->root);
            XRROutputInfo* output = resources ? XRRGetOutputInfo(d, resources, info[i].outputs[0]) : nullptr;
            if (output && output->crtc)
            {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, output->crtc);
                if (crtc)
                {
                    m.rotation = rotationDegrees(crtc->rotation);
                    XRRFreeCrtcInfo(crtc);
                }
            }
            if (output)
                XRRFreeOutputInfo(output);
        }
        n++;
    }
    if (resources)
        XRRFreeScreenResources(resources);
    XRRFreeMonitors(info);
    return n;
}

bool PlatformX11WatchScreenChanges(PlatformX11Connection* connection)
{
    if (!connection || connection->broken || connection->randrEvent < 0)
        return false;
    XRRSelectInput(connection->display, connection->root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // Work-area changes arrive as property changes of the root window.
    XSelectInput(connection->display, connection->root, PropertyChangeMask);
    XFlush(connection->display);
    return true;
}

bool PlatformX11TakeScreenChanges(PlatformX11Connection* connection)
{
    if (!connection || connection->broken)
        return false;
    bool changed = false;
    while (XPending(connection->display))
    {
        XEvent event;
        XNextEvent(connection->display, &event);
        if (connection->randrEvent >= 0 && event.type >= connection->randrEvent &&
            event.type <= connection->randrEvent + RRNotify)
        {
            XRRUpdateConfiguration(&event);
            changed = true;
        }
        else if (event.type == PropertyNotify && event.xproperty.atom == connection->workArea)
            changed = true;
    }
    return changed;
}

// ---------------------------------------------------------------------------------------
// Windows

int PlatformX11GetClientStacking(PlatformX11Connection* connection, uint32_t* windows, int max, int* total)
{
    if (!connection || connection->broken)
        return -1;
    Property p;
    if (!readProperty(connection, connection->root, connection->clientListStacking, 1 << 20, &p) ||
        p.value.format != 32)
        return -1;
    size_t all = p.value.itemCount;
    if (total)
        *total = (int)all;
    // The manager lists bottom first; callers want the top first.
    size_t n = std::min<size_t>(all, max > 0 ? (size_t)max : 0);
    std::vector<uint32_t> values(all);
    PlatformX11DecodeCardinals(&p.value, values.data(), all);
    for (size_t i = 0; i < n; i++)
        windows[i] = values[all - 1 - i];
    return (int)n;
}

bool PlatformX11GetWindowInfo(PlatformX11Connection* connection, uint32_t window, PlatformX11WindowInfo* info)
{
    if (!connection || connection->broken || !window)
        return false;
    Display* d = connection->display;
    std::memset(info, 0, sizeof *info);
    XWindowAttributes attributes;
    t_lastError = 0;
    if (!XGetWindowAttributes(d, window, &attributes) || t_lastError)
        return false;
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(d, window, connection->root, 0, 0, &x, &y, &child) || t_lastError)
        return false;
    info->rect = {x, y, x + attributes.width, y + attributes.height};
    info->mapped = attributes.map_state != IsUnmapped;
    info->viewable = attributes.map_state == IsViewable;
    Window owner = 0;
    if (XGetTransientForHint(d, window, &owner))
        info->transientFor = (uint32_t)owner;
    Property pid, desktop, state, netState, type;
    if (!readProperty(connection, window, connection->netWmPid, 1, &pid))
        return false;
    PlatformX11DecodeCardinals(&pid.value, &info->pid, 1);
    info->desktop = PLATFORM_X11_ALL_DESKTOPS;
    if (readProperty(connection, window, connection->netWmDesktop, 1, &desktop))
        PlatformX11DecodeCardinals(&desktop.value, &info->desktop, 1);
    uint32_t wmState = 0;
    if (readProperty(connection, window, connection->wmState, 2, &state) &&
        PlatformX11DecodeCardinals(&state.value, &wmState, 1) == 1)
        info->iconic = wmState == IconicState;
    if (readProperty(connection, window, connection->netWmState, 64, &netState))
        info->states = PlatformX11DecodeStates(&netState.value, &connection->atoms);
    info->types = PlatformX11TypeNormal;
    if (readProperty(connection, window, connection->netWmType, 64, &type) && type.value.itemCount)
        info->types = PlatformX11DecodeTypes(&type.value, &connection->atoms);
    return t_lastError != BadWindow;
}

bool PlatformX11GetWindowTitle(PlatformX11Connection* connection, uint32_t window, char* title, size_t size)
{
    if (!connection || connection->broken || size == 0)
        return false;
    title[0] = 0;
    Property p;
    if (!readProperty(connection, window, connection->netWmName, 1024, &p))
        return false;
    if (p.value.itemCount && PlatformX11DecodeText(&p.value, &connection->atoms, title, size) && title[0])
        return true;
    Property legacy;
    if (!readProperty(connection, window, connection->wmName, 1024, &legacy))
        return false;
    PlatformX11DecodeText(&legacy.value, &connection->atoms, title, size);
    return true;
}

bool PlatformX11GetWindowClass(PlatformX11Connection* connection, uint32_t window, char* name, size_t size)
{
    if (!connection || connection->broken || size == 0)
        return false;
    name[0] = 0;
    Property p;
    if (!readProperty(connection, window, connection->wmClass, 256, &p))
        return false;
    PlatformX11DecodeClass(&p.value, name, size);
    return true;
}

bool PlatformX11GetPointer(PlatformX11Connection* connection, int32_t* x, int32_t* y)
{
    if (!connection || connection->broken)
        return false;
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (!XQueryPointer(connection->display, connection->root, &root, &child, &rx, &ry, &wx, &wy, &mask))
        return false;
    *x = rx;
    *y = ry;
    return true;
}

void PlatformX11RepaintWindow(PlatformX11Connection* connection, uint32_t window)
{
    if (!connection || connection->broken)
        return;
    XClearArea(connection->display, window, 0, 0, 0, 0, True);
    XFlush(connection->display);
}

bool PlatformX11GetProcessName(uint32_t pid, char* name, size_t size)
{
    if (!pid || size == 0)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/comm", pid);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    bool ok = std::fgets(name, (int)std::min<size_t>(size, 4096), f) != nullptr;
    std::fclose(f);
    if (ok)
        name[strcspn(name, "\n")] = 0;
    return ok;
}

// ---------------------------------------------------------------------------------------
// Pixels

struct PlatformX11Grabber
{
    PlatformX11Connection* connection;
    XImage* image = nullptr; // shared-memory image of the largest size asked for so far
    XShmSegmentInfo segment{};
    uint32_t imageWidth = 0, imageHeight = 0;
    std::vector<uint32_t> redirected; // windows this grabber redirected
    std::vector<uint32_t> cursor;
    std::vector<uint8_t> composed; // screen areas that reach past the root window
};

PlatformX11Grabber* PlatformX11GrabberCreate(PlatformX11Connection* connection)
{
    if (!connection || connection->broken)
        return nullptr;
    PlatformX11Grabber* g = new PlatformX11Grabber();
    g->connection = connection;
    return g;
}

static void releaseImage(PlatformX11Grabber* g)
{
    if (!g->image)
        return;
    XShmDetach(g->connection->display, &g->segment);
    XSync(g->connection->display, False);
    XDestroyImage(g->image);
    shmdt(g->segment.shmaddr);
    g->image = nullptr;
    g->imageWidth = g->imageHeight = 0;
}

void PlatformX11GrabberDestroy(PlatformX11Grabber* grabber)
{
    if (!grabber)
        return;
    releaseImage(grabber);
    for (uint32_t w : grabber->redirected)
        XCompositeUnredirectWindow(grabber->connection->display, w, CompositeRedirectAutomatic);
    XSync(grabber->connection->display, False);
    delete grabber;
}

// A shared image of at least width x height (32 bits a pixel), null when none can be made.
static XImage* sharedImage(PlatformX11Grabber* g, uint32_t width, uint32_t height)
{
    if (g->image && width <= g->imageWidth && height <= g->imageHeight)
        return g->image;
    releaseImage(g);
    Display* d = g->connection->display;
    if (!g->connection->shm)
        return nullptr;
    int screen = DefaultScreen(d);
    uint32_t w = std::max(width, 1u), h = std::max(height, 1u);
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr,
                                    &g->segment, w, h);
    if (!image)
        return nullptr;
    if (image->bits_per_pixel != 32)
    {
        XDestroyImage(image);
        return nullptr;
    }
    g->segment.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * h, IPC_CREAT | 0600);
    if (g->segment.shmid < 0)
    {
        XDestroyImage(image);
        return nullptr;
    }
    g->segment.shmaddr = image->data = (char*)shmat(g->segment.shmid, nullptr, 0);
    // Marked for removal at once: the segment goes with the last detach, also after a crash.
    shmctl(g->segment.shmid, IPC_RMID, nullptr);
    if (g->segment.shmaddr == (char*)-1)
    {
        image->data = nullptr;
        XDestroyImage(image);
        return nullptr;
    }
    g->segment.readOnly = False;
    t_lastError = 0;
    if (!XShmAttach(d, &g->segment))
    {
        shmdt(g->segment.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        return nullptr;
    }
    XSync(d, False);
    if (t_lastError)
    {
        shmdt(g->segment.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        return nullptr;
    }
    g->image = image;
    g->imageWidth = w;
    g->imageHeight = h;
    return image;
}

// Reads width x height at (x, y) of a drawable into pixels, rows of width * 4 bytes.
static bool grabDrawable(PlatformX11Grabber* g, Drawable drawable, int x, int y, uint32_t width, uint32_t height,
                         uint8_t* pixels, size_t stride)
{
    XImage* image = sharedImage(g, width, height);
    if (!image)
        return false;
    // The server fills width x height with rows of its own width: the image is used as a
    // view of that size, rows packed.
    int savedWidth = image->width, savedHeight = image->height, savedStride = image->bytes_per_line;
    image->width = (int)width;
    image->height = (int)height;
    image->bytes_per_line = (int)width * 4;
    t_lastError = 0;
    Bool ok = XShmGetImage(g->connection->display, drawable, image, x, y, AllPlanes);
    image->width = savedWidth;
    image->height = savedHeight;
    image->bytes_per_line = savedStride;
    if (!ok || t_lastError)
        return false;
    if (pixels == (uint8_t*)image->data)
        return true; // read in place
    if (stride == (size_t)width * 4)
        std::memcpy(pixels, image->data, stride * height);
    else
        for (uint32_t row = 0; row < height; row++)
            std::memcpy(pixels + row * stride, image->data + (size_t)row * width * 4, (size_t)width * 4);
    return true;
}

bool PlatformX11GrabScreen(PlatformX11Grabber* grabber, const PlatformX11Rect* rect, uint8_t* pixels)
{
    if (!grabber || !rect || rect->right <= rect->left || rect->bottom <= rect->top)
        return false;
    int32_t rootWidth = 0, rootHeight = 0;
    if (!PlatformX11GetRootSize(grabber->connection, &rootWidth, &rootHeight))
        return false;
    uint32_t width = (uint32_t)(rect->right - rect->left), height = (uint32_t)(rect->bottom - rect->top);
    size_t stride = (size_t)width * 4;
    PlatformX11Rect inside = clipRect(*rect, PlatformX11Rect{0, 0, rootWidth, rootHeight});
    bool partial = inside.left != rect->left || inside.top != rect->top || inside.right != rect->right ||
                   inside.bottom != rect->bottom;
    if (partial)
        std::memset(pixels, 0, stride * height);
    if (inside.right <= inside.left || inside.bottom <= inside.top)
        return true;
    uint8_t* at = pixels + (size_t)(inside.top - rect->top) * stride + (size_t)(inside.left - rect->left) * 4;
    return grabDrawable(grabber, grabber->connection->root, inside.left, inside.top,
                        (uint32_t)(inside.right - inside.left), (uint32_t)(inside.bottom - inside.top), at, stride);
}

bool PlatformX11GrabScreenView(PlatformX11Grabber* grabber, const PlatformX11Rect* rect, uint8_t** pixels)
{
    if (!grabber || !rect || rect->right <= rect->left || rect->bottom <= rect->top)
        return false;
    int32_t rootWidth = 0, rootHeight = 0;
    if (!PlatformX11GetRootSize(grabber->connection, &rootWidth, &rootHeight))
        return false;
    uint32_t width = (uint32_t)(rect->right - rect->left), height = (uint32_t)(rect->bottom - rect->top);
    if (rect->left >= 0 && rect->top >= 0 && rect->right <= rootWidth && rect->bottom <= rootHeight)
    {
        XImage* image = sharedImage(grabber, width, height);
        if (!image || !grabDrawable(grabber, grabber->connection->root, rect->left, rect->top, width, height,
                                    (uint8_t*)image->data, (size_t)width * 4))
            return false;
        *pixels = (uint8_t*)image->data;
        return true;
    }
    grabber->composed.resize((size_t)width * height * 4);
    if (!PlatformX11GrabScreen(grabber, rect, grabber->composed.data()))
        return false;
    *pixels = grabber->composed.data();
    return true;
}

bool PlatformX11GrabWindow(PlatformX11Grabber* grabber, uint32_t window, uint32_t width, uint32_t height,
                           uint8_t* pixels)
{
    if (!grabber || grabber->connection->broken || !grabber->connection->composite || width == 0 || height == 0)
        return false;
    Display* d = grabber->connection->display;
    if (std::find(grabber->redirected.begin(), grabber->redirected.end(), window) == grabber->redirected.end())
    {
        t_lastError = 0;
        XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
        XSync(d, False);
        if (t_lastError)
            return false;
        grabber->redirected.push_back(window);
        // What the window held under other windows is not in its new pixmap yet.
        PlatformX11RepaintWindow(grabber->connection, window);
        XSync(d, False);
    }
    t_lastError = 0;
    Pixmap pixmap = XCompositeNameWindowPixmap(d, window);
    XSync(d, False);
    if (t_lastError)
        return false;
    Window root;
    int px, py;
    unsigned pw = 0, ph = 0, border, depth;
    bool ok = XGetGeometry(d, pixmap, &root, &px, &py, &pw, &ph, &border, &depth) && !t_lastError;
    if (ok)
    {
        // The pixmap may be smaller than asked for while a resize is on its way.
        uint32_t w = std::min<uint32_t>(width, pw), h = std::min<uint32_t>(height, ph);
        if (w < width || h < height)
            std::memset(pixels, 0, (size_t)width * height * 4);
        ok = grabDrawable(grabber, pixmap, 0, 0, w, h, pixels, (size_t)width * 4);
    }
    XFreePixmap(d, pixmap);
    return ok;
}

bool PlatformX11GrabCursor(PlatformX11Grabber* grabber, PlatformX11Cursor* cursor)
{
    if (!grabber || grabber->connection->broken || !grabber->connection->fixes)
        return false;
    XFixesCursorImage* image = XFixesGetCursorImage(grabber->connection->display);
    if (!image)
        return false;
    size_t count = (size_t)image->width * image->height;
    grabber->cursor.resize(count);
    for (size_t i = 0; i < count; i++)
        grabber->cursor[i] = (uint32_t)image->pixels[i];
    cursor->x = image->x;
    cursor->y = image->y;
    cursor->hotX = image->xhot;
    cursor->hotY = image->yhot;
    cursor->width = image->width;
    cursor->height = image->height;
    cursor->pixels = grabber->cursor.data();
    XFree(image);
    return true;
}

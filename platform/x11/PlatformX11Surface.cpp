#include "PlatformX11Surface.h"

#include <mutex>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "PlatformX11.h"
#include "PlatformX11Native.h"

struct PlatformX11Surface
{
    PlatformX11Connection* connection;
    Display* display;
    Window window;
    GC gc;
    XImage* image;
    XShmSegmentInfo shm;
    bool attached;
};

namespace
{
bool windowRect(Display* d, Window window, PlatformX11Rect* rect)
{
    XWindowAttributes attributes;
    PlatformX11TakeLastError();
    if (!XGetWindowAttributes(d, window, &attributes) || PlatformX11TakeLastError())
        return false;
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) || PlatformX11TakeLastError())
        return false;
    *rect = {x, y, x + attributes.width, y + attributes.height};
    return true;
}

int64_t overlap(const PlatformX11Rect& a, const PlatformX11Rect& b)
{
    int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
    int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}
} // namespace

PlatformX11Surface* PlatformX11SurfaceCreate(uint32_t window, uint32_t width, uint32_t height, int* error)
{
    *error = 0;
    if (!window)
    {
        *error = PlatformX11ErrorNoWindow;
        return nullptr;
    }
    PlatformX11Surface* s = new (std::nothrow) PlatformX11Surface();
    if (!s)
    {
        *error = BadAlloc;
        return nullptr;
    }
    s->shm.shmid = -1;
    s->shm.shmaddr = (char*)-1;
    s->window = window;
    s->connection = PlatformX11Open(nullptr);
    s->display = PlatformX11NativeDisplay(s->connection);
    if (!s->display)
        *error = PlatformX11ErrorNoServer;
    else if (!XShmQueryExtension(s->display))
        *error = PlatformX11ErrorNoShm;
    XWindowAttributes attributes;
    if (!*error)
    {
        PlatformX11TakeLastError();
        if (!XGetWindowAttributes(s->display, window, &attributes))
            *error = PlatformX11TakeLastError();
        if (!*error && (*error = PlatformX11TakeLastError()) == 0 &&
            (attributes.visual->c_class != TrueColor || (attributes.depth != 24 && attributes.depth != 32) ||
             attributes.visual->red_mask != 0xFF0000 || attributes.visual->blue_mask != 0xFF))
            *error = PlatformX11ErrorVisual;
    }
    if (!*error)
    {
        s->image = XShmCreateImage(s->display, attributes.visual, attributes.depth, ZPixmap, nullptr, &s->shm, width,
                                   height);
        if (!s->image || s->image->bits_per_pixel != 32)
            *error = PlatformX11ErrorVisual;
    }
    if (!*error)
    {
        s->shm.shmid = shmget(IPC_PRIVATE, (size_t)s->image->bytes_per_line * height, IPC_CREAT | 0600);
        s->shm.shmaddr = s->shm.shmid >= 0 ? (char*)shmat(s->shm.shmid, nullptr, 0) : (char*)-1;
        if (s->shm.shmaddr == (char*)-1)
            *error = PlatformX11ErrorSegment;
    }
    if (!*error)
    {
        s->image->data = s->shm.shmaddr;
        s->shm.readOnly = True;
        PlatformX11TakeLastError();
        XShmAttach(s->display, &s->shm);
        XSync(s->display, False);
        *error = PlatformX11TakeLastError();
        s->attached = *error == 0;
        // The segment goes when both sides have detached.
        shmctl(s->shm.shmid, IPC_RMID, nullptr);
        if (!*error && !PlatformX11NativeDisplay(s->connection))
            *error = PlatformX11ErrorNoServer;
    }
    if (!*error)
    {
        s->gc = XCreateGC(s->display, window, 0, nullptr);
        XSync(s->display, False);
        *error = PlatformX11TakeLastError();
    }
    if (*error)
    {
        PlatformX11SurfaceDestroy(s);
        return nullptr;
    }
    return s;
}

void PlatformX11SurfaceDestroy(PlatformX11Surface* s)
{
    if (!s)
        return;
    Display* d = PlatformX11NativeDisplay(s->connection);
    if (d && s->attached)
        XShmDetach(d, &s->shm);
    if (d && s->gc)
        XFreeGC(d, s->gc);
    if (d)
        XSync(d, False);
    PlatformX11TakeLastError();
    if (s->image)
    {
        s->image->data = nullptr;
        XDestroyImage(s->image);
    }
    if (s->shm.shmaddr != (char*)-1)
        shmdt(s->shm.shmaddr);
    else if (s->shm.shmid >= 0)
        shmctl(s->shm.shmid, IPC_RMID, nullptr);
    PlatformX11Close(s->connection);
    delete s;
}

uint8_t* PlatformX11SurfaceGetPixels(PlatformX11Surface* s, uint32_t* pitch)
{
    *pitch = (uint32_t)s->image->bytes_per_line;
    return (uint8_t*)s->image->data;
}

int PlatformX11SurfaceCheck(PlatformX11Surface* s)
{
    return PlatformX11NativeDisplay(s->connection) ? 0 : PlatformX11ErrorNoServer;
}

int PlatformX11SurfacePut(PlatformX11Surface* s, int32_t x, int32_t y, uint32_t width, uint32_t height,
                          int32_t windowX, int32_t windowY)
{
    Display* d = PlatformX11NativeDisplay(s->connection);
    if (!d)
        return PlatformX11ErrorNoServer;
    PlatformX11TakeLastError();
    XShmPutImage(d, s->window, s->gc, s->image, x, y, windowX, windowY, width, height, False);
    // The server reads the segment when it handles the request: the round trip is what lets
    // the next frame write into it.
    XSync(d, False);
    int error = PlatformX11TakeLastError();
    if (!error && !PlatformX11NativeDisplay(s->connection))
        error = PlatformX11ErrorNoServer;
    return error;
}

uint32_t PlatformX11SurfaceGetRefreshRate(PlatformX11Surface* s)
{
    Display* d = PlatformX11NativeDisplay(s->connection);
    PlatformX11Rect rect;
    int base, errorBase;
    if (!d || !XRRQueryExtension(d, &base, &errorBase) || !windowRect(d, s->window, &rect))
        return 0;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    if (!resources)
        return 0;
    uint32_t rate = 0;
    int64_t best = -1;
    for (int i = 0; i < resources->ncrtc; i++)
    {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, resources->crtcs[i]);
        if (!crtc)
            continue;
        PlatformX11Rect r{crtc->x, crtc->y, crtc->x + (int32_t)crtc->width, crtc->y + (int32_t)crtc->height};
        int64_t area = overlap(rect, r);
        if (crtc->mode != None && area > best)
        {
            for (int m = 0; m < resources->nmode; m++)
            {
                const XRRModeInfo& mode = resources->modes[m];
                if (mode.id != crtc->mode)
                    continue;
                best = area;
                uint64_t frame = (uint64_t)mode.hTotal * mode.vTotal;
                rate = frame ? (uint32_t)((mode.dotClock + frame / 2) / frame) : 0;
            }
        }
        XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(resources);
    return rate;
}

int PlatformX11GetClientSize(uint32_t window, uint32_t* width, uint32_t* height)
{
    Display* d = PlatformX11NativeDisplay(PlatformX11ThreadConnection());
    if (!d)
        return PlatformX11ErrorNoServer;
    if (!window)
        return PlatformX11ErrorNoWindow;
    XWindowAttributes attributes;
    PlatformX11TakeLastError();
    int error = XGetWindowAttributes(d, window, &attributes) ? 0 : BadWindow;
    if (int last = PlatformX11TakeLastError())
        error = last;
    if (!error && !PlatformX11NativeDisplay(PlatformX11ThreadConnection()))
        error = PlatformX11ErrorNoServer;
    if (error)
        return error;
    *width = (uint32_t)attributes.width;
    *height = (uint32_t)attributes.height;
    return 0;
}

int PlatformX11GetWindowMonitor(uint32_t window)
{
    PlatformX11Connection* connection = PlatformX11ThreadConnection();
    Display* d = PlatformX11NativeDisplay(connection);
    PlatformX11Rect rect;
    if (!d || !window || !windowRect(d, window, &rect))
        return -1;
    PlatformX11Monitor monitors[16];
    int count = PlatformX11GetMonitors(connection, monitors, 16);
    int chosen = -1;
    int64_t best = 0;
    for (int i = 0; i < count; i++)
    {
        int64_t area = overlap(rect, monitors[i].rect);
        if (area > best)
        {
            best = area;
            chosen = monitors[i].primary ? 0 : 1;
        }
    }
    return chosen;
}

void PlatformX11ErrorText(int error, char* name, size_t nameSize, char* description, size_t descriptionSize)
{
    static const char* const names[] = {"Success",     "BadRequest", "BadValue",   "BadWindow",     "BadPixmap",
                                        "BadAtom",     "BadCursor",  "BadFont",    "BadMatch",      "BadDrawable",
                                        "BadAccess",   "BadAlloc",   "BadColor",   "BadGC",         "BadIDChoice",
                                        "BadName",     "BadLength",  "BadImplementation"};
    struct Own
    {
        int code;
        const char* name;
        const char* description;
    };
    static const Own own[] = {
        {PlatformX11ErrorNoServer, "NoServer", "The X server cannot be reached or the connection was lost"},
        {PlatformX11ErrorNoShm, "NoShm", "The X server does not offer the MIT-SHM extension"},
        {PlatformX11ErrorVisual, "BadVisual", "The window's visual is not 24- or 32-bit true colour"},
        {PlatformX11ErrorSegment, "NoSegment", "A shared-memory segment could not be made"},
        {PlatformX11ErrorNoWindow, "NoWindow", "The window does not exist yet"},
    };
    if (nameSize)
        name[0] = 0;
    if (descriptionSize)
        description[0] = 0;
    for (const Own& o : own)
        if (o.code == error)
        {
            std::snprintf(name, nameSize, "%s", o.name);
            std::snprintf(description, descriptionSize, "%s", o.description);
            return;
        }
    if (error >= 0 && error < (int)(sizeof names / sizeof names[0]))
        std::snprintf(name, nameSize, "%s", names[error]);
    else
        std::snprintf(name, nameSize, "X error %d", error);
    Display* d = PlatformX11NativeDisplay(PlatformX11ThreadConnection());
    if (d && descriptionSize && error > 0)
    {
        // Xlib reads its error database lazily into resource-manager state that XInitThreads
        // does not guard: two render threads describing an error at once corrupted its heap.
        static std::mutex errorDatabaseLock;
        std::lock_guard<std::mutex> guard(errorDatabaseLock);
        XGetErrorText(d, error, description, (int)descriptionSize);
    }
}

/*
 * Makes, changes and queries windows through Xlib and turns their events into
 * PlatformX11WindowEvent records. Xlib queues requests and reports a refusal later, so where the
 * outcome matters the code drops any old error, sends the request, waits with XSync and reads the
 * last error. Other requests are only flushed. The WM_PROTOCOLS property written at creation marks
 * a top-level window, and the geometry functions read it back to decide whether a manager's frame
 * counts. The owner drains events by calling PlatformX11WindowNextEvent until it returns false.
 */
#include "PlatformX11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <cstring>

#include "PlatformX11Native.h"

// False makes the server create a missing name, so an atom no other client has used yet is still
// usable.
static Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// These bits decide what PlatformX11WindowNextEvent can see: StructureNotifyMask brings configure,
// map, unmap and destroy, PropertyChangeMask the frame's extents. Client messages such as
// WM_DELETE_WINDOW need no bit.
static const long kEventMask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                               PointerMotionMask | StructureNotifyMask | PropertyChangeMask;

uint32_t PlatformX11WindowCreate(PlatformX11Connection* c, int kind, uint32_t parent, int32_t x, int32_t y,
                                 uint32_t width, uint32_t height, bool border, const char* title)
{
    Display* d = PlatformX11NativeDisplay(c);
    if (!d)
        return 0;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
    attributes.event_mask = kEventMask;
    // With override_redirect set, the server maps and places the window without asking the window
    // manager.
    attributes.override_redirect = kind == PlatformX11WindowPopup;
    Window parentWindow = parent ? parent : DefaultRootWindow(d);
    // Drops an error left by earlier requests, so that the one read after XSync belongs to this
    // creation.
    PlatformX11TakeLastError();
    // A width or height of 0 is a BadValue error in X, hence the minimum of 1. The id is chosen on
    // the client side and comes back nonzero even if the server will refuse the request; only the
    // XSync and the error check below tell.
    Window w = XCreateWindow(d, parentWindow, x, y, width ? width : 1, height ? height : 1, border ? 1 : 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask | CWOverrideRedirect, &attributes);
    XSync(d, False);
    if (!w || PlatformX11TakeLastError() != 0)
        return 0;
    XClassHint hint{const_cast<char*>("kem-renderer"), const_cast<char*>("KEM Renderer")};
    XSetClassHint(d, w, &hint);
    if (kind == PlatformX11WindowTopLevel)
    {
        Atom del = atom(d, "WM_DELETE_WINDOW");
        // Besides asking for a close message instead of a killed connection, this property is what
        // isTopLevel looks for. Without it PlatformX11WindowGetRects and PlatformX11WindowMove
        // would ignore the frame.
        XSetWMProtocols(d, w, &del, 1);
        // Ask for the frame's size now, so the outer rectangle is known before mapping.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom(d, "_NET_REQUEST_FRAME_EXTENTS");
        e.xclient.format = 32;
        // Sent to the root with the substructure masks because that is where a window manager
        // listens. Its answer arrives later as a _NET_FRAME_EXTENTS property change, which the
        // event loop reports as PlatformX11EventFrameExtents.
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        // Keep the position given: the manager would otherwise place the window itself.
        XSizeHints sizeHints{};
        sizeHints.flags = USPosition | PPosition;
        sizeHints.x = x;
        sizeHints.y = y;
        XSetWMNormalHints(d, w, &sizeHints);
    }
    if (title)
        PlatformX11WindowSetTitle(c, (uint32_t)w, title);
    // The hints, properties and title were queued after the XSync above, so they need a flush of
    // their own.
    XFlush(d);
    return (uint32_t)w;
}

void PlatformX11WindowDestroy(PlatformX11Connection* c, uint32_t window)
{
    Display* d = PlatformX11NativeDisplay(c);
    if (!d || !window)
        return;
    XDestroyWindow(d, window);
    // Waits so that a BadWindow, for a window already gone, arrives here and is dropped rather
    // than being blamed on a later call. Events stay queued, so the window's destroy event can
    // still come out of PlatformX11WindowNextEvent afterwards.
    XSync(d, False);
    PlatformX11TakeLastError();
}

bool PlatformX11WindowNextEvent(PlatformX11Connection* c, PlatformX11WindowEvent* event)
{
    Display* d = PlatformX11NativeDisplay(c);
    // QueuedAfterFlush sends the output buffer and reads what the socket holds without waiting.
    // XNextEvent blocks on an empty queue, so it may run only after a nonzero count.
    if (!d || XEventsQueued(d, QueuedAfterFlush) == 0)
        return false;
    XEvent e;
    XNextEvent(d, &e);
    // Zeroing makes the type PlatformX11EventNone, which stays for events that no case below
    // accepts. The function still returns true for them, so the caller must go on until false.
    std::memset(event, 0, sizeof *event);
    event->window = (uint32_t)e.xany.window;
    // Can be compared with the number PlatformX11WindowShow returns, to tell events older than
    // that request from its result.
    event->serial = e.xany.serial;
    switch (e.type)
    {
    case ConfigureNotify:
        event->type = PlatformX11EventConfigure;
        event->window = (uint32_t)e.xconfigure.window;
        // Inside a manager's frame these may be relative to the frame, or to the root when the
        // manager sent the event itself. PlatformX11WindowGetRects asks for the root position
        // instead.
        event->x = e.xconfigure.x;
        event->y = e.xconfigure.y;
        event->width = e.xconfigure.width;
        event->height = e.xconfigure.height;
        break;
    case Expose:
        // count is the number of exposures still to follow: a series with 2, 1, 0 gives two None
        // events and then one Expose, so the owner repaints once.
        if (e.xexpose.count == 0)
            event->type = PlatformX11EventExpose;
        break;
    case KeyPress:
    case KeyRelease:
        event->type = e.type == KeyPress ? PlatformX11EventKeyPress : PlatformX11EventKeyRelease;
        // The unshifted symbol: a key is the same key whatever the modifiers.
        event->keysym = (uint32_t)XLookupKeysym(&e.xkey, 0);
        event->state = e.xkey.state;
        event->time = e.xkey.time;
        break;
    case ButtonPress:
    case ButtonRelease:
        event->type = e.type == ButtonPress ? PlatformX11EventButtonPress : PlatformX11EventButtonRelease;
        event->button = e.xbutton.button;
        event->x = e.xbutton.x;
        event->y = e.xbutton.y;
        // The state is the one just before the event: a left press does not yet have 0x100 in it,
        // while its release still does.
        event->state = e.xbutton.state;
        event->time = e.xbutton.time;
        break;
    case MotionNotify:
        event->type = PlatformX11EventMotion;
        event->x = e.xmotion.x;
        event->y = e.xmotion.y;
        event->state = e.xmotion.state;
        event->time = e.xmotion.time;
        break;
    case DestroyNotify:
        // Structure events come for the window itself and (from its parent's mask) for its
        // children: the destroyed window is the one that counts.
        event->type = PlatformX11EventDestroy;
        event->window = (uint32_t)e.xdestroywindow.window;
        break;
    case UnmapNotify:
        event->type = PlatformX11EventUnmap;
        event->window = (uint32_t)e.xunmap.window;
        break;
    case MapNotify:
        event->type = PlatformX11EventMap;
        event->window = (uint32_t)e.xmap.window;
        break;
    case PropertyNotify:
        // The frame's size comes as a property, with no configure of the window when only the
        // frame changed (or when the manager answers a request for it before mapping).
        if (e.xproperty.atom == atom(d, "_NET_FRAME_EXTENTS"))
            event->type = PlatformX11EventFrameExtents;
        break;
    case ClientMessage:
        // data.l is meaningful only in format 32, and its first item names the protocol. The event
        // is just a request: the window stays until the owner destroys it.
        if (e.xclient.message_type == atom(d, "WM_PROTOCOLS") && e.xclient.format == 32 &&
            (Atom)e.xclient.data.l[0] == atom(d, "WM_DELETE_WINDOW"))
            event->type = PlatformX11EventClose;
        break;
    default:
        break;
    }
    return true;
}

// Reads left, right, top and bottom, in that order. On failure extents keeps what the caller put
// there, which PlatformX11WindowMove uses by passing zeros.
static bool frameExtents(Display* d, Window w, long extents[4])
{
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    // The length of 4 counts 32-bit items, but Xlib hands each one over as a C long, so 32 bytes
    // are copied where long has 8. A missing property also returns Success, with n 0.
    bool ok = XGetWindowProperty(d, w, atom(d, "_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type, &format, &n,
                                 &after, &data) == Success &&
              data && format == 32 && n == 4;
    if (ok)
        std::memcpy(extents, data, 4 * sizeof(long));
    if (data)
        XFree(data);
    return ok;
}

// Only the presence of WM_PROTOCOLS is tested, so one item is enough. PlatformX11WindowCreate
// gives it to top-level windows and not to children or pop-ups.
static bool isTopLevel(Display* d, Window w)
{
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(d, w, atom(d, "WM_PROTOCOLS"), 0, 1, False, AnyPropertyType, &type, &format, &n,
                                 &after, &data) == Success &&
              n > 0;
    if (data)
        XFree(data);
    return ok;
}

bool PlatformX11WindowGetRects(PlatformX11Connection* c, uint32_t window, PlatformX11Rect* client,
                               PlatformX11Rect* outer)
{
    Display* d = PlatformX11NativeDisplay(c);
    if (!d || !window)
        return false;
    PlatformX11TakeLastError();
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a) || PlatformX11TakeLastError() != 0)
        return false;
    // These are relative to the parent, which is already the answer for a child, and for a pop-up
    // on the root.
    int x = a.x, y = a.y;
    // A top-level window may sit in the manager's frame: its position is read on the root.
    bool top = isTopLevel(d, window);
    if (top)
    {
        Window child;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    }
    *client = {x, y, x + a.width, y + a.height};
    *outer = *client;
    // Example: a 640 x 480 client at (105, 130) with extents 5, 5, 30, 5 gives client {105, 130,
    // 745, 610} and outer {100, 100, 750, 615}.
    long e[4];
    if (top && frameExtents(d, window, e))
        *outer = {x - (int32_t)e[0], y - (int32_t)e[2], x + a.width + (int32_t)e[1], y + a.height + (int32_t)e[3]};
    // The window can vanish between the requests, so the rectangles may be used only when this is
    // true, though both are already written.
    return PlatformX11TakeLastError() == 0;
}

void PlatformX11WindowMove(PlatformX11Connection* c, uint32_t window, const PlatformX11Rect* rect)
{
    Display* d = PlatformX11NativeDisplay(c);
    if (!d || !window)
        return;
    // Zeros stand for no frame: a child, a pop-up, or a top-level window whose manager has set no
    // extents.
    long e[4] = {0, 0, 0, 0};
    if (isTopLevel(d, window))
        frameExtents(d, window, e);
    // The reverse of PlatformX11WindowGetRects: outer {100, 100, 750, 615} with extents 5, 5, 30,
    // 5 gives back 640 x 480.
    int w = rect->right - rect->left - (int)(e[0] + e[1]);
    int h = rect->bottom - rect->top - (int)(e[2] + e[3]);
    XSizeHints hints{};
    long supplied;
    // Equal minimum and maximum are how PlatformX11WindowSetSizing mode 1 fixes a size. The hints
    // must change before the resize, or the manager could hold the window at the old size.
    if (XGetWMNormalHints(d, window, &hints, &supplied) && (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
        hints.min_width == hints.max_width && hints.min_height == hints.max_height)
    {
        hints.min_width = hints.max_width = w > 0 ? w : 1;
        hints.min_height = hints.max_height = h > 0 ? h : 1;
        XSetWMNormalHints(d, window, &hints);
    }
    // With north-west gravity the manager puts the frame's corner where the client asks.
    XMoveResizeWindow(d, window, rect->left, rect->top, w > 0 ? w : 1, h > 0 ? h : 1);
    XFlush(d);
}

uint64_t PlatformX11WindowShow(PlatformX11Connection* c, uint32_t window, bool show)
{
    Display* d = PlatformX11NativeDisplay(c);
    if (!d || !window)
        return 0;
    // The number the next request will get, so no other request may come between this line and the
    // map or unmap.
    const uint64_t serial = NextRequest(d);
    if (show)
        XMapWindow(d, window);
    else
        XUnmapWindow(d, window);
    XFlush(d);
    return serial;
}

void PlatformX11WindowRaise(PlatformX11Connection* c, uint32_t window)
{
    if (Display* d = PlatformX11NativeDisplay(c))
    {
        // For a managed window the server turns this into a request to the manager, which decides.
        XRaiseWindow(d, window);
        XFlush(d);
    }
}

void PlatformX11WindowSetBorder(PlatformX11Connection* c, uint32_t window, bool border)
{
    if (Display* d = PlatformX11NativeDisplay(c))
    {
        XSetWindowBorderWidth(d, window, border ? 1 : 0);
        XFlush(d);
    }
}

void PlatformX11WindowSetTitle(PlatformX11Connection* c, uint32_t window, const char* title)
{
    Display* d = PlatformX11NativeDisplay(c);
    if (!d || !title)
        return;
    // _NET_WM_NAME carries the UTF-8 text for managers that follow EWMH; XStoreName sets the older
    // WM_NAME for those that do not. The length leaves out the terminating zero.
    XChangeProperty(d, window, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 8, PropModeReplace,
                    (const unsigned char*)title, (int)std::strlen(title));
    XStoreName(d, window, title);
    XFlush(d);
}

bool PlatformX11WindowReparent(PlatformX11Connection* c, uint32_t window, uint32_t parent, int32_t x, int32_t y)
{
    Display* d = PlatformX11NativeDisplay(c);
    if (!d)
        return false;
    PlatformX11TakeLastError();
    // The server unmaps a mapped window before moving it and maps it again afterwards, so the
    // owner sees an unmap and a map event it did not ask for.
    XReparentWindow(d, window, parent ? parent : DefaultRootWindow(d), x, y);
    XSync(d, False);
    return PlatformX11TakeLastError() == 0;
}

void PlatformX11WindowSetSizing(PlatformX11Connection* c, uint32_t window, int mode, uint32_t width,
                                uint32_t height)
{
    Display* d = PlatformX11NativeDisplay(c);
    if (!d)
        return;
    XSizeHints hints{};
    long supplied;
    // The old hints are read first to keep the other fields, such as the position set at creation.
    // Without any, the zeroed structure serves.
    XGetWMNormalHints(d, window, &hints, &supplied);
    // Clearing all three first lets modes replace each other; mode 0, or a zero size, then leaves
    // the window free.
    hints.flags &= ~(PMinSize | PMaxSize | PAspect);
    if (mode == 1 && width && height)
    {
        hints.flags |= PMinSize | PMaxSize;
        hints.min_width = hints.max_width = (int)width;
        hints.min_height = hints.max_height = (int)height;
    }
    else if (mode == 2 && width && height)
    {
        hints.flags |= PAspect;
        // Equal minimum and maximum ratios allow just one shape: 1920 and 1080 keep 16:9 at every
        // size.
        hints.min_aspect.x = hints.max_aspect.x = (int)width;
        hints.min_aspect.y = hints.max_aspect.y = (int)height;
    }
    XSetWMNormalHints(d, window, &hints);
    XFlush(d);
}

void PlatformX11WindowSetFullscreen(PlatformX11Connection* c, uint32_t window, bool on)
{
    Display* d = PlatformX11NativeDisplay(c);
    if (!d)
        return;
    Atom state = atom(d, "_NET_WM_STATE"), full = atom(d, "_NET_WM_STATE_FULLSCREEN");
    XWindowAttributes a;
    if (XGetWindowAttributes(d, window, &a) && a.map_state == IsUnmapped)
    {
        // Not managed yet: the manager reads the state when the window is mapped.
        if (on)
            XChangeProperty(d, window, state, XA_ATOM, 32, PropModeReplace, (const unsigned char*)&full, 1);
        else
            XDeleteProperty(d, window, state);
    }
    else
    {
        // Once a window is mapped its state belongs to the manager, so the change is requested
        // through the root and takes effect later.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = on ? 1 : 0; // add / remove
        e.xclient.data.l[1] = (long)full;
        e.xclient.data.l[3] = 1; // from an application
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    XFlush(d);
}

void PlatformX11WindowSetHandCursor(PlatformX11Connection* c, uint32_t window, bool hand)
{
    Display* d = PlatformX11NativeDisplay(c);
    if (!d)
        return;
    // Nothing is flushed here: the new shape goes out with the next call that flushes, such as
    // PlatformX11WindowNextEvent.
    Cursor cursor = XCreateFontCursor(d, hand ? XC_hand2 : XC_left_ptr);
    XDefineCursor(d, window, cursor);
    XFreeCursor(d, cursor); // the window keeps its own reference
}

void PlatformX11WindowFocus(PlatformX11Connection* c, uint32_t window)
{
    if (Display* d = PlatformX11NativeDisplay(c))
    {
        PlatformX11TakeLastError();
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        // Brings a refusal back now, so that it is dropped here and not read as the failure of a
        // later request.
        XSync(d, False);
        PlatformX11TakeLastError(); // an unviewable window cannot take it; nothing to do then
    }
}

/*
 * Wakes the display, activates a window and reads the Caps Lock key, each on the calling thread's
 * own connection and each giving up when there is none. Activation first finds out whether a
 * window manager is running, because that decides between asking the manager and acting on the
 * window directly.
 */
#include "PlatformX11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/dpms.h>

#include "PlatformX11.h"
#include "PlatformX11Native.h"

namespace {

Display* ThreadDisplay()
{
    return PlatformX11NativeDisplay(PlatformX11ThreadConnection());
}

// The window a running manager names on the root, when that window names itself too.
bool HasWindowManager(Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) != Success)
        return false;
    const bool named = type == XA_WINDOW && format == 32 && count == 1 && data;
    // Format-32 items arrive as C longs, whatever the size of long.
    Window manager = named ? Window(reinterpret_cast<unsigned long*>(data)[0]) : None;
    if (data)
        XFree(data);
    if (manager == None)
        return false;
    data = nullptr;
    if (XGetWindowProperty(display, manager, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) != Success)
        return false;
    // A manager that has ended can leave its property on the root, with an id that is gone or
    // reused. Only a live manager's window also names itself.
    const bool self = type == XA_WINDOW && format == 32 && count == 1 && data && Window(reinterpret_cast<unsigned long*>(data)[0]) == manager;
    if (data)
        XFree(data);
    PlatformX11TakeLastError();
    return self;
}

}  // namespace

bool PlatformX11WakeDisplay()
{
    Display* display = ThreadDisplay();
    if (!display)
        return false;
    XForceScreenSaver(display, ScreenSaverReset);
    int eventBase = 0, errorBase = 0;
    if (DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display))
        DPMSForceLevel(display, DPMSModeOn);
    XFlush(display);
    return true;
}

bool PlatformX11SwitchToWindow(uint32_t window)
{
    if (window == 0)
        return false;
    Display* display = ThreadDisplay();
    if (!display)
        return false;
    PlatformX11TakeLastError();
    if (HasWindowManager(display)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // source: a pager
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // Raising alone would leave the keyboard with the old window.
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    // Collects errors from the direct path. With a manager, true means the request was sent; the
    // manager acts on it later.
    XSync(display, False);
    return PlatformX11TakeLastError() == 0;
}

int PlatformX11CapsLockState()
{
    Display* display = ThreadDisplay();
    if (!display)
        return -1;
    int state = 0;
    unsigned int indicators = 0;
    const Atom caps = XInternAtom(display, "Caps Lock", False);
    int index = -1;
    // index is the indicator's bit number in the mask: index 0 tests 0x1.
    if (XkbGetNamedIndicator(display, caps, &index, nullptr, nullptr, nullptr) && index >= 0 &&
        XkbGetIndicatorState(display, XkbUseCoreKbd, &indicators) == Success && (indicators & (1u << index)))
        state |= 1;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const KeyCode code = XKeysymToKeycode(display, XK_Caps_Lock);
    // The map has one bit per keycode: code 66 is bit 2 of byte 8. Code 0 means no key carries
    // Caps Lock.
    if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
        state |= 0x80;
    PlatformX11TakeLastError();
    return state;
}

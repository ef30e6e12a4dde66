// The _NET_WM_ICON decoder (declared with the other property decoders), and the server side
// of the desktop's share list and window-change watcher (PlatformX11Share.h).
#include <cstring>

#include <X11/Xatom.h>

#include "PlatformX11Native.h"
#include "PlatformX11Property.h"
#include "PlatformX11Share.h"

namespace
{
// Item i of a format-32 value: a C long on the client side, the server's 32 bits in it.
uint32_t Item(const PlatformX11Property* property, size_t i)
{
    long value;
    std::memcpy(&value, property->data + i * sizeof(long), sizeof value);
    return (uint32_t)value;
}
} // namespace

bool PlatformX11DecodeIcon(const PlatformX11Property* property, uint32_t minimum, uint32_t* pixels,
                           size_t maxPixels, uint32_t* width, uint32_t* height)
{
    if (!property || property->format != 32 || !property->data || !pixels || !width || !height)
        return false;
    const size_t count = property->itemCount;
    size_t best = 0, bestArea = 0;
    bool bestLarge = false, found = false;
    for (size_t at = 0; at < count && count - at >= 2;)
    {
        const uint32_t w = Item(property, at), h = Item(property, at + 1);
        if (w == 0 || h == 0)
            break;
        // Sides of up to 2^32 - 1: the area fits 64 bits; an entry past the value ends the walk.
        const uint64_t area = (uint64_t)w * h;
        if (area > count - at - 2)
            break;
        if (area <= maxPixels)
        {
            const bool large = w >= minimum && h >= minimum;
            // Any large entry beats every small one; among large ones the smallest, among
            // small ones the largest.
            const bool better = !found || (large && !bestLarge) ||
                                (large == bestLarge && (large ? area < bestArea : area > bestArea));
            if (better)
            {
                best = at;
                bestArea = (size_t)area;
                bestLarge = large;
                found = true;
            }
        }
        at += 2 + (size_t)area;
    }
    if (!found)
        return false;
    *width = Item(property, best);
    *height = Item(property, best + 1);
    for (size_t i = 0; i < bestArea; ++i)
        pixels[i] = Item(property, best + 2 + i);
    return true;
}

// ---------------------------------------------------------------------------------------
// The server side of the share list and the window-change watcher.

namespace
{
constexpr size_t kMostIconPixels = 1024 * 1024;

struct Value
{
    unsigned char* data = nullptr;
    ~Value()
    {
        if (data)
            XFree(data);
    }
};

Atom Intern(Display* d, const char* name)
{
    return XInternAtom(d, name, False);
}
} // namespace

bool PlatformX11GetWindowIcon(PlatformX11Connection* connection, uint32_t window, uint32_t minimum,
                              std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height)
{
    Display* d = PlatformX11NativeDisplay(connection);
    if (!d || !pixels || !width || !height)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    Value value;
    // Bounded: one largest icon and its header, a few smaller ones beside it.
    const long most = (long)(kMostIconPixels + 4096);
    if (XGetWindowProperty(d, window, Intern(d, "_NET_WM_ICON"), 0, most, False, XA_CARDINAL, &type, &format, &count,
                           &after, &value.data) != Success ||
        !value.data)
    {
        PlatformX11TakeLastError();
        return false;
    }
    PlatformX11Property property = {(uint32_t)type, format, value.data, (size_t)count};
    // No entry holds more pixels than the value has items.
    pixels->assign(count < kMostIconPixels ? (size_t)count : kMostIconPixels, 0);
    if (!PlatformX11DecodeIcon(&property, minimum, pixels->data(), pixels->size(), width, height))
    {
        pixels->clear();
        return false;
    }
    pixels->resize((size_t)*width * *height);
    return true;
}

uint32_t PlatformX11GetActiveWindow(PlatformX11Connection* connection)
{
    Display* d = PlatformX11NativeDisplay(connection);
    if (!d)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    Value value;
    if (XGetWindowProperty(d, DefaultRootWindow(d), Intern(d, "_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &value.data) != Success ||
        !value.data)
        return 0;
    PlatformX11Property property = {(uint32_t)type, format, value.data, (size_t)count};
    uint32_t active = 0;
    return PlatformX11DecodeCardinals(&property, &active, 1) == 1 ? active : 0;
}

bool PlatformX11WatchActiveWindow(PlatformX11Connection* connection)
{
    Display* d = PlatformX11NativeDisplay(connection);
    if (!d)
        return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, DefaultRootWindow(d), &attributes))
        return false;
    XSelectInput(d, DefaultRootWindow(d), attributes.your_event_mask | PropertyChangeMask);
    XFlush(d);
    return true;
}

bool PlatformX11TakeActiveWindowChanges(PlatformX11Connection* connection)
{
    Display* d = PlatformX11NativeDisplay(connection);
    if (!d)
        return false;
    const Atom active = Intern(d, "_NET_ACTIVE_WINDOW");
    bool changed = false;
    while (XPending(d) > 0)
    {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == active)
            changed = true;
    }
    return changed;
}

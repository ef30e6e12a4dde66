// The _NET_WM_ICON decoder (declared with the other property decoders).
#include <cstring>

#include "PlatformX11Property.h"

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

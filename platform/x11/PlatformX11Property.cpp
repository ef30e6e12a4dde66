#include "PlatformX11Property.h"

#include <cstring>

#include "PlatformX11.h"

static uint32_t itemAt(const PlatformX11Property* property, size_t index)
{
    long value;
    std::memcpy(&value, property->data + index * sizeof(long), sizeof(long));
    return (uint32_t)value;
}

size_t PlatformX11DecodeCardinals(const PlatformX11Property* property, uint32_t* values, size_t max)
{
    if (!property || !property->data || property->format != 32)
        return 0;
    size_t n = property->itemCount < max ? property->itemCount : max;
    for (size_t i = 0; i < n; i++)
        values[i] = itemAt(property, i);
    return n;
}

// Length of the UTF-8 sequence that starts with lead at text[i], 1 when it is broken.
static size_t sequenceLength(const unsigned char* text, size_t i, size_t length)
{
    unsigned char lead = text[i];
    size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > length)
        return 1;
    for (size_t k = 1; k < n; k++)
        if ((text[i + k] & 0xC0) != 0x80)
            return 1;
    return n;
}

size_t PlatformX11Utf8Prefix(const char* text, size_t length, size_t max)
{
    const unsigned char* bytes = (const unsigned char*)text;
    size_t i = 0;
    while (i < length)
    {
        size_t n = sequenceLength(bytes, i, length);
        if (i + n > max)
            break;
        i += n;
    }
    return i;
}

bool PlatformX11DecodeText(const PlatformX11Property* property, const PlatformX11Atoms* atoms, char* out,
                           size_t size)
{
    if (size == 0)
        return false;
    out[0] = 0;
    if (!property || property->format != 8 || (!property->data && property->itemCount))
        return false;
    const char* text = (const char*)property->data;
    size_t length = property->data ? strnlen(text, property->itemCount) : 0;
    if (atoms && atoms->string && property->type == atoms->string)
    {
        // Latin-1: every byte at or above 0x80 takes two bytes in UTF-8.
        size_t o = 0;
        for (size_t i = 0; i < length; i++)
        {
            unsigned char c = (unsigned char)text[i];
            size_t need = c < 0x80 ? 1 : 2;
            if (o + need > size - 1)
                break;
            if (c < 0x80)
                out[o++] = (char)c;
            else
            {
                out[o++] = (char)(0xC0 | (c >> 6));
                out[o++] = (char)(0x80 | (c & 0x3F));
            }
        }
        out[o] = 0;
        return true;
    }
    size_t n = length ? PlatformX11Utf8Prefix(text, length, size - 1) : 0;
    if (n)
        std::memcpy(out, text, n);
    out[n] = 0;
    return true;
}

bool PlatformX11DecodeClass(const PlatformX11Property* property, char* out, size_t size)
{
    if (size == 0)
        return false;
    out[0] = 0;
    if (!property || property->format != 8 || !property->data)
        return false;
    const char* text = (const char*)property->data;
    size_t total = property->itemCount;
    size_t instance = strnlen(text, total);
    const char* chosen = text;
    size_t length = instance;
    if (instance + 1 < total && text[instance + 1])
    {
        chosen = text + instance + 1;
        length = strnlen(chosen, total - instance - 1);
    }
    size_t n = PlatformX11Utf8Prefix(chosen, length, size - 1);
    std::memcpy(out, chosen, n);
    out[n] = 0;
    return true;
}

uint32_t PlatformX11DecodeStates(const PlatformX11Property* property, const PlatformX11Atoms* atoms)
{
    if (!property || property->format != 32 || !property->data || !atoms)
        return 0;
    uint32_t states = 0;
    bool vert = false, horz = false;
    for (size_t i = 0; i < property->itemCount; i++)
    {
        uint32_t atom = itemAt(property, i);
        if (atom == 0)
            continue;
        if (atom == atoms->stateHidden)
            states |= PlatformX11StateHidden;
        else if (atom == atoms->stateMaximizedVert)
            vert = true;
        else if (atom == atoms->stateMaximizedHorz)
            horz = true;
        else if (atom == atoms->stateAbove)
            states |= PlatformX11StateAbove;
        else if (atom == atoms->stateFullscreen)
            states |= PlatformX11StateFullscreen;
    }
    if (vert && horz)
        states |= PlatformX11StateMaximized;
    return states;
}

uint32_t PlatformX11DecodeTypes(const PlatformX11Property* property, const PlatformX11Atoms* atoms)
{
    if (!property || property->format != 32 || !property->data || !atoms)
        return PlatformX11TypeNormal;
    uint32_t types = 0;
    for (size_t i = 0; i < property->itemCount; i++)
    {
        uint32_t atom = itemAt(property, i);
        if (atom == 0)
            continue;
        if (atom == atoms->typeNormal)
            types |= PlatformX11TypeNormal;
        else if (atom == atoms->typeDesktop)
            types |= PlatformX11TypeDesktop;
        else if (atom == atoms->typeDock)
            types |= PlatformX11TypeDock;
        else if (atom == atoms->typeUtility)
            types |= PlatformX11TypeUtility;
        else if (atom == atoms->typeToolbar)
            types |= PlatformX11TypeToolbar;
        else if (atom == atoms->typeDialog)
            types |= PlatformX11TypeDialog;
        else
            types |= PlatformX11TypeOther;
    }
    return types ? types : (uint32_t)PlatformX11TypeNormal;
}

bool PlatformX11DecodeWorkArea(const PlatformX11Property* property, uint32_t desktop, PlatformX11Rect* area)
{
    if (!property || property->format != 32 || !property->data)
        return false;
    if (desktop >= property->itemCount / 4)
        return false;
    size_t base = (size_t)desktop * 4;
    int32_t x = (int32_t)itemAt(property, base), y = (int32_t)itemAt(property, base + 1);
    uint32_t w = itemAt(property, base + 2), h = itemAt(property, base + 3);
    if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
        return false;
    area->left = x;
    area->top = y;
    area->right = (int32_t)((int64_t)x + w > INT32_MAX ? INT32_MAX : x + (int64_t)w);
    area->bottom = (int32_t)((int64_t)y + h > INT32_MAX ? INT32_MAX : y + (int64_t)h);
    return true;
}

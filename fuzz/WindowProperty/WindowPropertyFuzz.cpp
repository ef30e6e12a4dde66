// Fuzz target of the window-property decoders: any client may set any property on its
// windows, so whatever the format, type and bytes, the decoders stay inside the value and
// their output buffers and give whole UTF-8 text; an icon chosen fits its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "x11/PlatformX11.h"
#include "x11/PlatformX11Property.h"

namespace
{
bool wholeUtf8(const char* text)
{
    size_t length = std::strlen(text);
    // A prefix that ends on a whole character has the full length.
    return PlatformX11Utf8Prefix(text, length, length) == length;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    static const int formats[] = {8, 16, 32, 0};
    PlatformX11Atoms atoms;
    std::memset(&atoms, 0, sizeof atoms);
    atoms.utf8String = 1;
    atoms.string = 2;
    atoms.stateHidden = 10;
    atoms.stateMaximizedVert = 11;
    atoms.stateMaximizedHorz = 12;
    atoms.stateAbove = 13;
    atoms.typeUtility = 20;
    atoms.typeDesktop = 21;
    // The value gets its own allocation of exactly its size, so a read past it is caught.
    std::vector<uint8_t> bytes(data + 4, data + size);
    PlatformX11Property property;
    property.format = formats[data[0] & 3];
    property.type = data[1] & 3;
    property.data = bytes.empty() ? nullptr : bytes.data();
    property.itemCount = property.format == 32 ? bytes.size() / sizeof(long)
                         : property.format == 16 ? bytes.size() / 2
                                                 : bytes.size();
    size_t outSize = 1 + data[2] % 64;
    std::vector<char> text(outSize);
    if (PlatformX11DecodeText(&property, &atoms, text.data(), outSize))
    {
        if (std::strlen(text.data()) >= outSize || (property.type == 1 && !wholeUtf8(text.data())))
            abort();
    }
    if (PlatformX11DecodeClass(&property, text.data(), outSize) && std::strlen(text.data()) >= outSize)
        abort();
    uint32_t values[8];
    if (PlatformX11DecodeCardinals(&property, values, 8) > 8)
        abort();
    PlatformX11DecodeStates(&property, &atoms);
    PlatformX11DecodeTypes(&property, &atoms);
    PlatformX11Rect area;
    if (PlatformX11DecodeWorkArea(&property, data[3], &area) && (area.right < area.left || area.bottom < area.top))
        abort();
    uint32_t pixels[64];
    uint32_t width = 0, height = 0;
    if (PlatformX11DecodeIcon(&property, data[3] % 32, pixels, 64, &width, &height) &&
        (width == 0 || height == 0 || (uint64_t)width * height > 64))
        abort();
    size_t max = data[2];
    if (PlatformX11Utf8Prefix((const char*)bytes.data(), bytes.size(), max) > max)
        abort();
    return 0;
}

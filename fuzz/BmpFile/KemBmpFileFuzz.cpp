// Fuzz target of the 24-bit BMP loader: any bytes are taken as a whole file. A header the
// reader accepts must describe rows that lie inside the bytes (checked here independently),
// and the loaded image must have the header's size.
#include <cstdint>
#include <cstdlib>

#include "Video/KemBmpReader.h"
#include "Video/KemYuv420ImageConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KemBmpInfo info;
    const bool accepted = KemBmpParseHeader(data, size, size, &info);
    if (accepted &&
        uint64_t(info.dataOffset) +
                uint64_t(info.pitch) * uint64_t(info.height < 0 ? -int64_t(info.height) : info.height) >
            size)
        abort();
    KemYuv420Image image;
    if (!KemYuv420ImageConstructFromBmpBytes(&image, data, size, nullptr, KemAllocatorGetDefault()))
    {
        if (accepted)
            abort(); // an accepted header always loads with the default allocator
        return 0;
    }
    if (!accepted || int64_t(KemYuv420ImageGetWidth(&image)) != info.width)
        abort();
    KemYuv420ImageDestruct(&image);
    return 0;
}

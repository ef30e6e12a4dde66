// Fuzz target of the camera frame-intake step: the first 12 bytes choose the format, the
// width, height and pitch, the crop and the ratio; the rest is the frame, copied into a
// buffer of exactly its length so that any read past it is caught. A frame the step accepts
// must be as long as its format needs (checked here independently of the step's own sum).
// The vector kernels the processor offers are installed first, as the client's start-up
// does, so their edge columns and short rows are the ones driven.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Video/KemVideoKernelTable.h"
#include "appframework/KemAppCapturerVideo.h"

namespace
{
const char* const kFormats[] = {"I420", "YU12", "NV12", "NV21", "YUY2", "yuvs", "UYVY", "HDYC", "YUYV",
                                "2vuy", "RGBA", "BGRA", "24BG", "BYR1", "BYR2", "420f", "420v", "ARGB"};
const uint32_t kRatios[][2] = {{1, 1}, {3, 4}, {1, 2}, {1, 4}, {2, 3}};

uint64_t Need(const char* f, uint64_t pitch, uint64_t rows)
{
    if (!strcmp(f, "I420") || !strcmp(f, "YU12"))
        return pitch * rows + 2 * ((pitch + 1) / 2) * ((rows + 1) / 2);
    if (!strcmp(f, "NV12") || !strcmp(f, "NV21") || !strcmp(f, "420f") || !strcmp(f, "420v"))
        return pitch * rows + ((pitch + 1) & ~1ull) * ((rows + 1) / 2);
    if (!strcmp(f, "24BG"))
        return pitch * 3 * rows;
    if (!strcmp(f, "BYR1"))
        return pitch * rows;
    if (!strcmp(f, "RGBA") || !strcmp(f, "BGRA") || !strcmp(f, "BYR2") || !strcmp(f, "ARGB"))
        return pitch * 4 * rows;
    return pitch * 2 * rows;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemVideoCommonInitializeKernels();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12)
        return 0;
    const char* fourcc = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
    const int32_t width = (int32_t)(data[1] | (data[2] & 0x03) << 8);          // 0 .. 1023
    int32_t height = (int32_t)(data[3] | (data[4] & 0x03) << 8);               // 0 .. 1023
    if (data[4] & 0x80)
        height = -height;                                                      // bottom-up
    const int32_t pitch = width + (int32_t)(data[5] % 9) - 2;                  // a little short or long
    const uint32_t cropWidth = data[6] * 4u, cropHeight = data[7] * 4u;
    const uint32_t* ratio = kRatios[data[8] % 5];
    std::vector<uint8_t> frame(data + 12, data + size);
    KemMediaFormat format;
    KemMediaFormatConstructFromString(&format, fourcc);
    KemYuv420Image image;
    const uint32_t r = KemAppCapturerFrameIntake(&format, frame.data(), frame.size(), pitch, width, height, cropWidth,
                                                 cropHeight, ratio[0], ratio[1], &image, KemAllocatorGetDefault());
    if (r != KemAppFrameIntakeOk)
        return 0;
    if (pitch < width || Need(fourcc, (uint64_t)pitch, (uint64_t)std::abs(height)) > frame.size())
        abort();
    KemYuv420ImageDestruct(&image);
    return 0;
}

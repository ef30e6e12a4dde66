// The visible samples of a 4:2:0 image as the tests compare pictures: rows of Y, then U, then
// V, without the stride's padding (the layout of ffmpeg's rawvideo yuv420p output).
#pragma once

#include <cstdint>
#include <vector>

#include "Video/KemYuv420Image.h"

inline std::vector<uint8_t> KemYuv420ImageVisibleSamples(const KemYuv420Image* image)
{
    std::vector<uint8_t> out;
    const uint32_t w = KemYuv420ImageGetWidth(image), h = KemYuv420ImageGetHeight(image);
    const uint8_t* planes[3] = {KemYuv420ImageGetY(image), KemYuv420ImageGetU(image), KemYuv420ImageGetV(image)};
    const int32_t strides[3] = {KemYuv420ImageGetYStride(image), KemYuv420ImageGetUStride(image),
                                KemYuv420ImageGetVStride(image)};
    for (int p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < (p ? h / 2 : h); ++y)
            out.insert(out.end(), planes[p] + (size_t)y * strides[p],
                       planes[p] + (size_t)y * strides[p] + (p ? w / 2 : w));
    return out;
}

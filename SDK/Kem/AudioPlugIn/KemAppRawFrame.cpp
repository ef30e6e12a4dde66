/*
 * Turns a raw 24-bit picture into a 4:2:0 image, wraps that in a video frame and passes it to the
 * session, destroying both before it returns, so the pixels need to last only for the call.
 */
#include "AudioPlugIn/KemAppRawFrame.h"

#include "Client/KemClientMediaSessionSources.h"
#include "Os/KemTime.h"
#include "Video/KemVideoFrame.h"
#include "Video/KemYuv420ImageConvert.h"

namespace
{

int64_t Magnitude(int32_t v)
{
    // Widened before negating, because INT32_MIN has no positive int32_t counterpart; here it
    // gives 2147483648, which the size check then rejects.
    return v < 0 ? -(int64_t)v : (int64_t)v;
}

} // namespace

bool KemAppInjectRawFrame(const uint8_t* pixels, int32_t height, int32_t width, const KemAppRawFrameSource* source,
                          KemAllocator* allocator)
{
    const int64_t w = Magnitude(width), h = Magnitude(height);
    // A row must have a pitch the converter can take.
    if (!pixels || !source || !source->session || w == 0 || h == 0 || w * 3 > INT32_MAX || h > INT32_MAX)
        return false;
    KemYuv420Image image;
    if (!KemYuv420ImageConstructFrom24BG(&image, pixels, (int32_t)(w * 3), (int32_t)w, (int32_t)h, nullptr, allocator))
        return false;
    KemVideoFrame frame;
    const bool built = KemVideoFrameConstruct(&frame, &image, 1, 1, KemTimeGetCurrentMonotonicTime(),
                                              KemTimeGetCurrentWallClockTime(), allocator) != nullptr;
    if (built)
    {
        KemClientMediaSessionProcessFrame(source->session, source->sourceId, reinterpret_cast<KemMediaFrame*>(&frame));
        KemVideoFrameDestruct(&frame);
    }
    KemYuv420ImageDestruct(&image);
    return built;
}

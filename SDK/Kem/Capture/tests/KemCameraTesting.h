// What the camera tests share: the in-memory V4L2 node set selected for one test, frames made
// by ffmpeg from testsrc2, and a frame sink that keeps what the capture thread delivered.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "Capture/KemVideoCapturer.h"
#include "Capture/KemVideoCapturerManager.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "Video/KemVideoCommon.h"
#include "v4l2/PlatformV4l2Memory.h"

namespace kem_camera_test
{

// A folder of its own for one test's files, removed with everything in it.
using TempDir = KemTestTempDir;

// Raw frames of testsrc2 in an ffmpeg pixel format, back to back; empty when ffmpeg fails.
inline std::vector<uint8_t> Testsrc2(const TempDir& dir, int width, int height, int frames, const char* pixFmt)
{
    std::string out = dir / ("testsrc2." + std::string(pixFmt));
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                      std::to_string(height) + ":rate=30 -frames:v " + std::to_string(frames) + " -pix_fmt " +
                      pixFmt + " -f rawvideo '" + out + "'";
    return RunQuiet(cmd) ? ReadFileBytes(out) : std::vector<uint8_t>();
}

// One JPEG picture of testsrc2 as a camera sends it, and ffmpeg's own BGRA decoding of it.
inline bool Testsrc2Jpeg(const TempDir& dir, int width, int height, std::vector<uint8_t>* jpeg,
                         std::vector<uint8_t>* bgra)
{
    std::string j = dir / "frame.jpg", b = dir / "frame.bgra";
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (!RunQuiet("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                  " -frames:v 1 -c:v mjpeg -q:v 3 -f image2 '" + j + "'") ||
        !RunQuiet("ffmpeg -nostdin -v error -y -i '" + j + "' -pix_fmt bgra -f rawvideo '" + b + "'"))
        return false;
    *jpeg = ReadFileBytes(j);
    if (bgra)
        *bgra = ReadFileBytes(b);
    return !jpeg->empty() && (!bgra || !bgra->empty());
}

// PSNR of the colour bytes of two BGRA pictures (alpha ignored).
inline double PsnrBgra(const uint8_t* a, const uint8_t* b, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
        {
            double d = (double)a[4 * i + c] - b[4 * i + c];
            sum += d * d;
        }
    double mse = sum / (3.0 * pixels);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The in-memory nodes for the length of one test; the video module started.
class CameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemVideoCommonInitialize());
        ASSERT_TRUE(KemVideoCapturerManagerInitialize());
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());
    }
    void TearDown() override
    {
        PlatformV4l2Use(nullptr);
        PlatformV4l2MemoryReset();
        KemVideoCapturerManagerUninitialize();
        KemVideoCommonUninitialize();
    }
};

// One discrete size with one interval (in seconds, num/den).
inline PlatformV4l2MemorySize Discrete(uint32_t w, uint32_t h, uint32_t num = 1, uint32_t den = 30)
{
    PlatformV4l2MemorySize s;
    s.width = w;
    s.height = h;
    s.intervals.push_back({num, den});
    return s;
}

// A size with an interval range in 100-ns units.
inline PlatformV4l2MemorySize Range(uint32_t w, uint32_t h, uint32_t min100ns, uint32_t max100ns)
{
    PlatformV4l2MemorySize s;
    s.width = w;
    s.height = h;
    s.intervalRange = true;
    s.minInterval = {min100ns, 10000000};
    s.maxInterval = {max100ns, 10000000};
    s.stepInterval = {1, 10000000};
    return s;
}

// Frames a capture delivered: format, size, bytes.
struct Delivered
{
    uint32_t format;
    int32_t width, height;
    std::vector<uint8_t> bytes;
    KemTime time;
};

struct Sink
{
    KemTestCondition condition;
    std::vector<Delivered> frames;

    static void OnFrame(KemVideoCapturer*, const KemVideoFrame* f, void* self)
    {
        auto* s = static_cast<Sink*>(self);
        const auto* data = static_cast<const uint8_t*>(KemVideoFrameGetData(f));
        Delivered d{KemMediaFormatGetValue(&f->base.format), f->width, f->height,
                    std::vector<uint8_t>(data, data + f->base.size), f->time};
        s->condition.Update([&] { s->frames.push_back(std::move(d)); });
    }
    bool WaitFor(size_t n)
    {
        return condition.Wait([&] { return frames.size() >= n; });
    }
    size_t Count()
    {
        return condition.Read([&] { return frames.size(); });
    }
};

} // namespace kem_camera_test

// A raw picture of the application enters the media session as one video frame of a local
// source: converted as libyuv converts the same pixels (within 1), stamped with the clocks of
// now, and the same for a negative height; bad input sends nothing.
#include <gtest/gtest.h>

#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "AudioPlugIn/KemAppRawFrame.h"
#include "AudioPlugIn/KemConfDataTable.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "MediaDescription/KemMedia.h"
#include "Os/KemTime.h"
#include "Video/KemVideoFrame.h"

namespace
{

using kem_client_session_test::Alloc;
using kem_client_session_test::ClientSessionNetwork;
using kem_client_session_test::Side;

// The id under which the fixture registers its video source; the last test uses 999 as one that
// was not added.
constexpr uint32_t kSource = 2001;

// A copy of what the encoder was given, so the tests can compare after the callback has returned
// without holding on to the frame.
struct Seen
{
    uint32_t format = 0;
    int32_t width = 0, height = 0, aspectNumerator = 0, aspectDenominator = 0;
    KemTime time = 0, wallClockTime = 0;
    std::vector<uint8_t> planes[3];
};

// Copies width bytes from each row and skips the padding up to the pitch, so the result can be
// compared with a tightly packed reference.
std::vector<uint8_t> PlaneBytes(const KemImagePlane* plane)
{
    std::vector<uint8_t> bytes;
    const int32_t pitch = KemImagePlaneGetPitch(plane);
    for (int32_t r = 0; r < plane->height; ++r)
        bytes.insert(bytes.end(), plane->data + r * pitch, plane->data + r * pitch + plane->width);
    return bytes;
}

// Largest difference between two bytes at the same position. Bytes differ by at most 255, so 256
// for unequal sizes fails whatever tolerance a caller allows. The subtraction is done in int and
// may go negative before abs.
int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Connects two sides over video and records each frame that reaches the video encoder of side a.
// The source the tests inject into names that side's session and kSource.
class KemAppRawFrame : public ClientSessionNetwork
{
protected:
    void SetUp() override
    {
        ClientSessionNetwork::SetUp();
        Side* a = NewSide(false);
        Side* b = NewSide(false);
        ASSERT_TRUE(AddConnections(a, {KemMediaTypeVideo}, false) && AddConnections(b, {KemMediaTypeVideo}, false));
        ASSERT_TRUE(Connect(a, b));
        // Stands at the far end of the path under test: what arrives here has passed through the
        // session as a frame of the local source.
        a->videoEncoder.onFrame = [this](const KemMediaFrame* frame)
        {
            const KemVideoFrame* video = reinterpret_cast<const KemVideoFrame*>(frame);
            Seen s;
            s.format = video->base.format.value;
            s.width = video->width;
            s.height = video->height;
            s.aspectNumerator = video->aspectNumerator;
            s.aspectDenominator = video->aspectDenominator;
            s.time = video->time;
            s.wallClockTime = video->wallClockTime;
            const KemYuv420Image* image = static_cast<const KemYuv420Image*>(video->base.data);
            for (int p = 0; p < 3; ++p)
                s.planes[p] = PlaneBytes(&image->planes[p]);
            seen.push_back(s);
        };
        ASSERT_NE(AddLocalSource(a, KemMediaTypeVideo, kSource), nullptr);
        source = {&a->session, kSource};
    }

    KemAppRawFrameSource source{};
    std::vector<Seen> seen;
};

TEST_F(KemAppRawFrame, A640x480PictureReachesTheSessionAsOne420FrameWithinOneOfLibyuv)
{
    const int w = 640, h = 480;
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    // A fixed seed makes the noise, and so any failure, repeatable.
    srand(7);
    // A different slope for each colour channel plus a little noise. The cast wraps, which adds
    // hard edges to the gradients: at x 639, y 479 the first channel's slope is 519, stored as 7
    // before noise.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(size_t(y) * w + x) * 3 + c] = (uint8_t)((x * (c + 1) + y * (3 - c)) / 4 + rand() % 24);
    // The chroma planes are halved in both directions, 320 by 240, hence a quarter of the luma
    // size and a stride of w / 2.
    std::vector<uint8_t> ref[3] = {std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(w) * h / 4),
                                   std::vector<uint8_t>(size_t(w) * h / 4)};
    ASSERT_EQ(
        libyuv::RGB24ToI420(pixels.data(), w * 3, ref[0].data(), w, ref[1].data(), w / 2, ref[2].data(), w / 2, w, h),
        0);

    // Both signs are compared with the same reference, so a picture flipped for the negative
    // height would fail.
    for (int sign : {1, -1})
    {
        SCOPED_TRACE(sign);
        // Keeps the count of one below limited to this round's injection.
        seen.clear();
        // The wall clock is read on both sides of the call to bracket the frame's stamp; the
        // monotonic stamp is only checked from below.
        const KemTime before = KemTimeGetCurrentWallClockTime();
        const KemTime monotonicBefore = KemTimeGetCurrentMonotonicTime();
        ASSERT_TRUE(KemAppInjectRawFrame(pixels.data(), sign * h, w, &source, Alloc()));
        const KemTime after = KemTimeGetCurrentWallClockTime();
        // Checked straight after the call, so the frame has to reach the encoder before
        // KemAppInjectRawFrame returns.
        ASSERT_EQ(seen.size(), 1u);
        const Seen& s = seen[0];
        EXPECT_EQ(s.format, KemMediaFormatCode("*420"));
        EXPECT_EQ(s.width, w);
        EXPECT_EQ(s.height, h);
        EXPECT_EQ(s.aspectNumerator, 1);
        EXPECT_EQ(s.aspectDenominator, 1);
        EXPECT_GE(s.wallClockTime, before);
        EXPECT_LE(s.wallClockTime, after);
        EXPECT_GE(s.time, monotonicBefore);
        // A negative height is its magnitude: the rows are still read top row first.
        for (int p = 0; p < 3; ++p)
            EXPECT_LE(WorstDifference(s.planes[p], ref[p]), 1) << "plane " << p;
    }
}

TEST_F(KemAppRawFrame, BadInputSendsNothing)
{
    uint8_t pixels[4 * 4 * 3] = {};
    KemAppRawFrameSource noSession{nullptr, kSource};
    // Each case spoils one argument and keeps the rest valid, so a refusal can only come from that
    // one. The buffer really holds 4 by 4 pixels of three bytes.
    const struct
    {
        const char* what;
        const uint8_t* pixels;
        int32_t height, width;
        const KemAppRawFrameSource* source;
    } cases[] = {
        {"no pixels", nullptr, 4, 4, &source},    {"no height", pixels, 0, 4, &source},
        {"no width", pixels, 4, 0, &source},      {"no source", pixels, 4, 4, nullptr},
        {"no session", pixels, 4, 4, &noSession},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(KemAppInjectRawFrame(c.pixels, c.height, c.width, c.source, Alloc())) << c.what;
    EXPECT_TRUE(seen.empty());
    // A source the session does not know: the frame is built and handed over, and goes no further.
    KemAppRawFrameSource unknown{source.session, 999};
    // True here means only that the frame was handed to the session, not that an encoder received
    // it.
    EXPECT_TRUE(KemAppInjectRawFrame(pixels, 4, 4, &unknown, Alloc()));
    EXPECT_TRUE(seen.empty());
}

} // namespace

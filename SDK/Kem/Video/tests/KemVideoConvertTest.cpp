// Conversions checked against real producers and a reference implementation: frames that
// ffmpeg makes at run time (testsrc2, rawvideo in each layout, even and odd sizes, packed RGB
// also turned bottom-up here) go through the conversion driver and are compared with libyuv
// on the same bytes; crop, scale, rotation and fitting cases; BMP files written by ffmpeg and
// ImageMagick against ffmpeg's own top-down dump, and a table of broken files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "libyuv.h"
#include "Os/testing/KemTestAllocator.h"
#include "Video/KemBmpReader.h"
#include "Video/KemVideoKernelTable.h"
#include "Video/KemYuv420ImageConvert.h"
#include "Video/KemYuv420Scale.h"

namespace
{
// Feeds generated pictures through the image constructors and compares the resulting planes with
// libyuv's output, with a second route through the same code, or with values worked out by hand.
// Ffmpeg supplies the source bytes from a cache, Convert runs the conversion driver on them, and
// FromImage strips the row padding so that whole planes can be compared. The fixture forces one
// kernel tier before each test and supplies an allocator that counts live blocks and can fail a
// chosen allocation. Tests therefore destroy each image they build before checking that no block
// is left. The BMP tests and the allocation sweep at the end rely on the same fixture and scratch
// folder.
typedef std::vector<uint8_t> Bytes;

// One scratch folder for the whole program, removed at its end.
std::string TempDir()
{
    static const KemTestTempDir dir("kem-video");
    return dir.path;
}

// The redirection is added at the end of the string, so it silences a single command; a chain of
// commands would keep the output of all but its last. Success means that the shell reported exit
// status zero.
bool RunCommand(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The order matters: the last entry, at index 10, marks a complete set of frames in Ffmpeg. A new
// format must go before it, and the index used there must move with it.
const char* const kPixelFormats[] = {"yuv420p", "nv12", "nv21", "yuyv422", "uyvy422", "bgra",
                                     "rgba",    "argb", "abgr", "bgr24",   "rgb24"};

// The testsrc2 picture source of w × h (made one larger and cropped through rgb24, so odd
// sizes stay odd) as ffmpeg arguments.
std::string Source(int w, int h)
{
    return "-f lavfi -i testsrc2=size=" + std::to_string(w + 1) + "x" + std::to_string(h + 1) + ":rate=1";
}
// These options belong to one output file, so they are repeated for each output of a run. The
// change to rgb24 comes before the crop because a subsampled format could round an odd crop such
// as 33 × 17 to whole chroma pairs.
std::string Output(int w, int h)
{
    return " -frames:v 1 -vf format=rgb24,crop=" + std::to_string(w) + ":" + std::to_string(h) + ":0:0";
}

// One testsrc2 picture of w × h in an ffmpeg pixel format; one ffmpeg run writes every
// layout of a size.
const Bytes& Ffmpeg(const std::string& pixFmt, int w, int h)
{
    // A map keeps its elements in place when others are added, so a returned reference stays valid
    // while a test asks for a second layout of the picture.
    static std::map<std::string, Bytes> cache;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string key = pixFmt + "-" + size;
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    // The frames are kept in a shared folder between the test processes (ctest runs each
    // case in its own); a process writes into its private folder, then renames into place.
    const std::string shared = "/tmp/kem-video-ffmpeg-frames-" + std::to_string(getuid());
    // The result is ignored because the folder normally exists already once another test process
    // has run.
    mkdir(shared.c_str(), 0700);
    const auto path = [&](const std::string& dir, const char* f)
    { return dir + "/" + f + "-" + size + ".raw"; };
    // Only the marker file is looked for. It is renamed last, so a process that finds it can also
    // read the formats renamed before it.
    if (access(path(shared, kPixelFormats[10]).c_str(), R_OK) != 0)
    {
        std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin " + Source(w, h);
        // One command collects an output for each layout, so all of them show the same picture and
        // the source is generated once per size.
        for (const char* f : kPixelFormats)
            cmd += Output(w, h) + " -f rawvideo -pix_fmt " + f + " -y " + path(TempDir(), f);
        if (RunCommand(cmd))
            for (const char* f : kPixelFormats) // the last one renamed marks the set complete
                std::rename(path(TempDir(), f).c_str(), path(shared, f).c_str());
    }
    // All layouts of the size are loaded together, so later requests for any of them are answered
    // from memory.
    for (const char* f : kPixelFormats)
        cache[std::string(f) + "-" + size] = ReadFileBytes(path(shared, f));
    // A format that is missing from the table gets an empty entry here, which the callers' checks
    // for empty bytes would report.
    return cache[key];
}

// The array reference accepts exactly four characters and the terminator, so a code of the wrong
// length does not compile. That is why the three-letter code is written with a trailing space, as
// "raw ".
KemMediaFormat Format(const char (&code)[5])
{
    return KemMediaFormat{KemMediaFormatCode(code)};
}

// An image as three tightly packed planes for comparison (chroma at cw × ch).
struct Planes
{
    int w, h, cw, ch;
    Bytes y, u, v;
    // Members are initialised in declaration order, so the sizes must stay declared before the
    // planes that use them. The chroma size is passed in instead of derived because some tests
    // round it up, some round it down and rotated ones swap it.
    Planes(int width, int height, int chromaW, int chromaH)
        : w(width), h(height), cw(chromaW), ch(chromaH), y(size_t(w) * h), u(size_t(cw) * ch),
          v(size_t(cw) * ch)
    {
    }
};

// Copies row by row from the image's own strides into planes without padding. The result owns its
// bytes, so callers may destroy the image before they compare.
Planes FromImage(const KemYuv420Image* image, int cw, int ch)
{
    Planes p(int(KemYuv420ImageGetWidth(image)), int(KemYuv420ImageGetHeight(image)), cw, ch);
    libyuv::CopyPlane(KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image), p.y.data(), p.w, p.w, p.h);
    libyuv::CopyPlane(KemYuv420ImageGetU(image), KemYuv420ImageGetUStride(image), p.u.data(), cw, cw, ch);
    libyuv::CopyPlane(KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image), p.v.data(), cw, cw, ch);
    return p;
}

// The picture with its rows in reverse order (a bottom-up layout of the same picture).
Bytes BottomUp(const Bytes& top, int rowBytes, int rows)
{
    // Row r goes to rows - 1 - r, so with 17 rows the first becomes row 16. Rows are taken as
    // packed, with no padding between them.
    Bytes out(top.size());
    for (int r = 0; r < rows; ++r)
        std::copy(top.begin() + r * rowBytes, top.begin() + (r + 1) * rowBytes,
                  out.begin() + (rows - 1 - r) * rowBytes);
    return out;
}

struct Size
{
    int w, h;
};
// One even size and one odd in both directions; the odd one gives chroma planes of 17 × 9, rounded
// up.
const Size kSizes[] = {{64, 48}, {33, 17}};

class KemVideoConvert : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Set before each test body, so the driver and the direct calls through the kernel table
        // run on the same tier whichever machine or test order is used.
        KemVideoKernelTableForceTier(KemVideoKernelTierSsse3);
        // A fatal failure here makes the test framework skip the body, so a missing tool gives
        // this one message instead of many empty comparisons.
        ASSERT_TRUE(RunCommand("ffmpeg -version")) << "ffmpeg (scripts/install-deps) is needed";
    }
    // Each test gets a new fixture object and so a new allocator, which lets the block counts
    // start from zero.
    KemTestAllocator allocator;

    // Runs the driver over the whole picture with no crop and no scaling. The pitch is in pixels,
    // and a negative height says that the rows are stored bottom-up, which is why the crop size
    // uses absolute values. The chroma size is that of the result, so callers swap it for a
    // quarter turn.
    Planes Convert(const char (&code)[5], const Bytes& src, int pitch, int w, int h, int cw, int ch,
                   int rotation = 0)
    {
        KemYuv420Image image;
        const KemMediaFormat f = Format(code);
        const int W = std::abs(w), H = std::abs(h);
        // A non-fatal check is needed because this method returns a value, and the fatal macros
        // can only be used in functions that return nothing.
        EXPECT_TRUE(KemYuv420ImageConstructUsingMediaFormatEx(&image, &f, src.data(), pitch, w, h, W, H, 0, 0,
                                                              100, 0, 0, rotation, nullptr, allocator.get()))
            << code;
        if (KemYuv420ImageGetY(&image) == nullptr)
            return Planes(0, 0, 0, 0);
        Planes p = FromImage(&image, cw, ch);
        KemYuv420ImageDestruct(&image);
        return p;
    }
};
} // namespace

TEST_F(KemVideoConvert, PackedYuvAndSemiPlanarAreByteIdenticalToLibyuv)
{
    // Several codes name the same byte order, so "YUY2" and "YUYV" are run on identical bytes and
    // must give identical planes, as must "UYVY" and "2vuy".
    const struct
    {
        const char* ff;
        char code[5];
        int kind; // 0 YUY2, 1 UYVY, 2 NV12, 3 NV21, 4 I420 copy
    } cases[] = {{"yuyv422", "YUY2", 0}, {"yuyv422", "YUYV", 0}, {"uyvy422", "UYVY", 1},
                 {"uyvy422", "2vuy", 1}, {"nv12", "NV12", 2},    {"nv21", "NV21", 3},
                 {"yuv420p", "I420", 4}};
    // The third size pairs an even width with an odd height, so the packed layouts, which skip 33
    // × 17, are still tested with an unpaired last row.
    for (const auto& c : cases)
        for (Size s : {Size{64, 48}, Size{33, 17}, Size{34, 17}})
        {
            if (c.kind <= 1 && (s.w & 1))
                continue; // packed 4:2:2 has no odd widths
            const Bytes& src = Ffmpeg(c.ff, s.w, s.h);
            ASSERT_FALSE(src.empty()) << c.ff;
            const int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
            const int cwCompared = c.kind <= 1 ? s.w / 2 : cw;
            Planes ref(s.w, s.h, cw, ch);
            const uint8_t* p = src.data();
            switch (c.kind)
            {
            case 0:
                libyuv::YUY2ToI420(p, 2 * s.w, ref.y.data(), s.w, ref.u.data(), cw, ref.v.data(), cw, s.w,
                                   s.h);
                break;
            case 1:
                libyuv::UYVYToI420(p, 2 * s.w, ref.y.data(), s.w, ref.u.data(), cw, ref.v.data(), cw, s.w,
                                   s.h);
                break;
            case 2:
                // The interleaved chroma follows the luma directly and has two bytes per chroma
                // column. At 33 × 17 it starts at byte 561 and its rows are 34 bytes long, one
                // more than the luma rows.
                libyuv::NV12ToI420(p, s.w, p + s.w * s.h, 2 * cw, ref.y.data(), s.w, ref.u.data(), cw,
                                   ref.v.data(), cw, s.w, s.h);
                break;
            case 3:
                libyuv::NV21ToI420(p, s.w, p + s.w * s.h, 2 * cw, ref.y.data(), s.w, ref.u.data(), cw,
                                   ref.v.data(), cw, s.w, s.h);
                break;
            default:
                // The three planes lie one after another. At 33 × 17 the U plane starts at 561
                // and, being 17 × 9 = 153 bytes, puts the V plane at 714.
                libyuv::I420Copy(p, s.w, p + s.w * s.h, cw, p + s.w * s.h + cw * ch, cw, ref.y.data(), s.w,
                                 ref.u.data(), cw, ref.v.data(), cw, s.w, s.h);
            }
            const int bpp = c.kind <= 1 ? 2 : 1;
            (void)bpp;
            // The driver gets its pitch in pixels, so s.w is passed even for two-byte pixels,
            // whereas libyuv above is given 2 * s.w bytes.
            Planes got = Convert(c.code, src, s.w, s.w, s.h, cw, ch);
            const std::string what =
                std::string(c.code) + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
            EXPECT_EQ(got.y, ref.y) << what;
            for (int r = 0; r < ch; ++r)
                for (int x = 0; x < cwCompared; ++x)
                {
                    // A fatal check ends the test at the first wrong sample and names its
                    // position, instead of reporting the rest of the plane as well.
                    ASSERT_EQ(got.u[r * cw + x], ref.u[r * cw + x]) << what << " U " << x << "," << r;
                    ASSERT_EQ(got.v[r * cw + x], ref.v[r * cw + x]) << what << " V " << x << "," << r;
                }
        }
}

TEST_F(KemVideoConvert, RotationMirrorFlipAndBoxFilterAreByteIdenticalToLibyuv)
{
    for (Size s : kSizes)
    {
        const Bytes& src = Ffmpeg("yuv420p", s.w, s.h);
        const Bytes& nv12 = Ffmpeg("nv12", s.w, s.h);
        const int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
        const uint8_t* y = src.data();
        const uint8_t* u = y + s.w * s.h;
        const uint8_t* v = u + cw * ch;
        for (int angle : {90, 180, 270})
        {
            // A quarter turn exchanges width and height in both luma and chroma: 33 × 17 with 17 ×
            // 9 chroma becomes 17 × 33 with 9 × 17. A half turn keeps the sizes.
            const bool swap = angle != 180;
            const int ow = swap ? s.h : s.w, oh = swap ? s.w : s.h, ocw = swap ? ch : cw,
                      och = swap ? cw : ch;
            Planes ref(ow, oh, ocw, och);
            libyuv::I420Rotate(y, s.w, u, cw, v, cw, ref.y.data(), ow, ref.u.data(), ocw, ref.v.data(), ocw,
                               s.w, s.h, libyuv::RotationMode(angle));
            const std::string what =
                std::to_string(angle) + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
            Planes got = Convert("I420", src, s.w, s.w, s.h, ocw, och, angle);
            EXPECT_EQ(got.y, ref.y) << what;
            EXPECT_EQ(got.u, ref.u) << what;
            EXPECT_EQ(got.v, ref.v) << what;
            // NV12 against libyuv's own rotating split of the same bytes.
            libyuv::NV12ToI420Rotate(nv12.data(), s.w, nv12.data() + s.w * s.h, 2 * cw, ref.y.data(), ow,
                                     ref.u.data(), ocw, ref.v.data(), ocw, s.w, s.h,
                                     libyuv::RotationMode(angle));
            // By now ref holds libyuv's result for the NV12 bytes, so the I420 comparisons have to
            // come before this reuse of the planes.
            Planes fromNv12 = Convert("NV12", nv12, s.w, s.w, s.h, ocw, och, angle);
            EXPECT_EQ(fromNv12.y, ref.y) << "NV12 " << what;
            EXPECT_EQ(fromNv12.u, ref.u) << "NV12 " << what;
            EXPECT_EQ(fromNv12.v, ref.v) << "NV12 " << what;
        }
        // Mirror.
        Planes ref(s.w, s.h, cw, ch);
        libyuv::I420Mirror(y, s.w, u, cw, v, cw, ref.y.data(), s.w, ref.u.data(), cw, ref.v.data(), cw, s.w,
                           s.h);
        KemYuv420Image image;
        ASSERT_TRUE(KemYuv420ImageConstructMirrored(&image, y, s.w, u, cw, v, cw, s.w, s.h, nullptr,
                                                    allocator.get()));
        Planes got = FromImage(&image, cw, ch);
        KemYuv420ImageDestruct(&image);
        EXPECT_EQ(got.y, ref.y);
        EXPECT_EQ(got.u, ref.u);
        EXPECT_EQ(got.v, ref.v);
        // Flip (the chroma rule covers height / 2 rows, so an even height).
        if (s.h % 2 == 0)
        {
            KemYuv420Image flipped;
            // The flip works in place, so it is given an image of its own and the source bytes
            // stay usable for the reference.
            ASSERT_TRUE(KemYuv420ImageConstructFromI420Planes(&flipped, y, s.w, u, cw, v, cw, s.w, s.h,
                                                              nullptr, allocator.get()));
            KemYuv420ImageFlip(&flipped);
            // A negative height makes libyuv read the source from its last row upwards, which
            // yields the flipped reference.
            libyuv::I420Copy(y, s.w, u, cw, v, cw, ref.y.data(), s.w, ref.u.data(), cw, ref.v.data(), cw, s.w,
                             -s.h);
            got = FromImage(&flipped, s.w / 2, s.h / 2);
            KemYuv420ImageDestruct(&flipped);
            EXPECT_EQ(got.y, ref.y);
            for (int r = 0; r < s.h / 2; ++r)
                for (int x = 0; x < s.w / 2; ++x)
                    ASSERT_EQ(got.u[r * (s.w / 2) + x], ref.u[r * cw + x]);
        }
        // The 2:1 box filter.
        const int bw = s.w / 2, bh = s.h / 2;
        Bytes box(size_t(bw) * bh), refBox(size_t(bw) * bh);
        // This calls the installed kernel directly. The source is trimmed to twice the output
        // size, so 33 × 17 is read as 32 × 16 and gives 16 × 8. Without the trim libyuv would be
        // asked for a ratio other than 2:1 and the results could not be compared byte for byte.
        KemVideoKernels.downscale2Box(y, s.w, box.data(), bw, bw, bh);
        libyuv::ScalePlane(y, s.w, bw * 2, bh * 2, refBox.data(), bw, bw, bh, libyuv::kFilterBox);
        EXPECT_EQ(box, refBox);
    }
}

TEST_F(KemVideoConvert, PackedRgbIsWithinTheStatedTolerancesOfLibyuv)
{
    // The libyuv converters used here share this signature, which lets the table hold the matching
    // reference for each layout.
    typedef int (*ToI420)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
    // libyuv names its four-byte formats after a little-endian word, so bytes stored as B, G, R, A
    // are its ARGB. The two columns therefore look reversed although they describe the same memory
    // order. In the three-byte rows, RGB24 stands for B, G, R in memory and RAW for R, G, B.
    const struct
    {
        const char* ff;
        char code[5];
        int bpp;
        ToI420 reference;
    } cases[] = {
        {"bgra", "BGRA", 4, libyuv::ARGBToI420},   {"rgba", "RGBA", 4, libyuv::ABGRToI420},
        {"argb", "ARGB", 4, libyuv::BGRAToI420},   {"abgr", "ABGR", 4, libyuv::RGBAToI420},
        {"bgr24", "24BG", 3, libyuv::RGB24ToI420}, {"rgb24", "raw ", 3, libyuv::RAWToI420},
    };
    for (const auto& c : cases)
        for (Size s : kSizes)
        {
            const Bytes& top = Ffmpeg(c.ff, s.w, s.h);
            ASSERT_FALSE(top.empty());
            const int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
            Planes ref(s.w, s.h, cw, ch);
            c.reference(top.data(), c.bpp * s.w, ref.y.data(), s.w, ref.u.data(), cw, ref.v.data(), cw, s.w,
                        s.h);
            const std::string what =
                std::string(c.code) + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
            // Starts empty because the two branches below obtain the image in different ways, and
            // both fill it in.
            Planes got(0, 0, 0, 0);
            if (std::string(c.code) == "ABGR") // not a driver format: its constructor
            {
                KemYuv420Image image;
                ASSERT_TRUE(KemYuv420ImageConstructFromABGR(&image, top.data(), 4 * s.w, s.w, s.h, nullptr,
                                                            allocator.get()));
                got = FromImage(&image, cw, ch);
                KemYuv420ImageDestruct(&image);
            }
            else
            {
                got = Convert(c.code, top, s.w, s.w, s.h, cw, ch);
                // The same picture stored bottom-up converts to the same image.
                const Bytes bottom = BottomUp(top, c.bpp * s.w, s.h);
                // The negative height tells the driver that the rows are reversed. Both results
                // come from the same conversion, so they must agree exactly, without the tolerance
                // allowed against libyuv.
                Planes fromBottom = Convert(c.code, bottom, s.w, s.w, -s.h, cw, ch);
                EXPECT_EQ(fromBottom.y, got.y) << what;
                EXPECT_EQ(fromBottom.u, got.u) << what;
                EXPECT_EQ(fromBottom.v, got.v) << what;
            }
            // The corner block of an odd 3-byte picture is completed from its neighbours
            // rather than read, so it is left out of the comparison.
            const bool skipCorner = c.bpp == 3 && (s.w & 1) && (s.h & 1);
            // The largest difference over the picture is kept and checked once. For a skipped
            // corner at 33 × 17, the luma sample at column 32, row 16 and the chroma sample at
            // column 16, row 8 are left out.
            int lumaWorst = 0, chromaWorst = 0;
            for (int r = 0; r < s.h; ++r)
                for (int x = 0; x < s.w; ++x)
                    if (!(skipCorner && r == s.h - 1 && x == s.w - 1))
                        lumaWorst = std::max(lumaWorst, std::abs(got.y[r * s.w + x] - ref.y[r * s.w + x]));
            for (int r = 0; r < ch; ++r)
                for (int x = 0; x < cw; ++x)
                    if (!(skipCorner && r == ch - 1 && x == cw - 1))
                        chromaWorst = std::max({chromaWorst, std::abs(got.u[r * cw + x] - ref.u[r * cw + x]),
                                                std::abs(got.v[r * cw + x] - ref.v[r * cw + x])});
            EXPECT_LE(lumaWorst, 1) << what;
            // Four-byte layouts must match the reference chroma exactly, while three-byte ones may
            // differ by one. Luma may differ by one in both.
            EXPECT_LE(chromaWorst, c.bpp == 4 ? 0 : 1) << what;
        }
}

TEST_F(KemVideoConvert, I420ToPackedRgbIsWithinThreeOfLibyuv)
{
    typedef int (*FromI420)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, int, int,
                            int);
    // Our converters return the destination pointer on success and null on refusal, so the result
    // serves as the status below.
    typedef uint8_t* (*Ours)(const KemYuv420Image*, uint8_t*, uint32_t, int32_t);
    const struct
    {
        const char* name;
        Ours ours;
        FromI420 reference;
    } cases[] = {{"BGRA", KemYuv420ImageToBgra, libyuv::I420ToARGB},
                 {"RGBA", KemYuv420ImageToRgba, libyuv::I420ToABGR},
                 {"ARGB", KemYuv420ImageToArgb, libyuv::I420ToBGRA},
                 {"ABGR", KemYuv420ImageToAbgr, libyuv::I420ToRGBA}};
    for (Size s : kSizes)
    {
        const Bytes& src = Ffmpeg("yuv420p", s.w, s.h);
        const int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
        KemYuv420Image image;
        ASSERT_TRUE(KemYuv420ImageConstructFromI420Buffer(&image, src.data(), s.w, s.w, s.h, nullptr,
                                                          allocator.get()));
        for (const auto& c : cases)
        {
            Bytes ours(size_t(4) * s.w * s.h), ref(ours.size());
            ASSERT_EQ(c.ours(&image, ours.data(), uint32_t(4 * s.w), 0), ours.data());
            c.reference(src.data(), s.w, src.data() + s.w * s.h, cw, src.data() + s.w * s.h + cw * ch, cw,
                        ref.data(), 4 * s.w, s.w, s.h);
            int worst = 0;
            // At 33 × 17 the loops stop after 16 rows and 32 pixels, which is 128 bytes of each
            // 132-byte row. The skipped bytes still hold the zeros the buffer was created with, so
            // comparing them would fail.
            for (int r = 0; r < s.h / 2 * 2; ++r) // an odd last row and column are not written
                for (int x = 0; x < 4 * (s.w / 2 * 2); ++x)
                    worst = std::max(worst, std::abs(ours[r * 4 * s.w + x] - ref[r * 4 * s.w + x]));
            EXPECT_LE(worst, 3) << c.name << " " << s.w << "x" << s.h;
        }
        // Packed 4:2:2 back out is exact against libyuv.
        Bytes yuyv(size_t(2) * s.w * s.h), refYuyv(yuyv.size());
        ASSERT_TRUE(KemYuv420ImageToPacked(&image, yuyv.data(), uint32_t(2 * s.w), 0));
        libyuv::I420ToYUY2(src.data(), s.w, src.data() + s.w * s.h, cw, src.data() + s.w * s.h + cw * ch, cw,
                           refYuyv.data(), 2 * s.w, s.w, s.h);
        // Two pixels share four bytes, so at width 33 there are 16 pairs, or 64 compared bytes,
        // while rows are still 66 bytes apart.
        for (int r = 0; r < s.h / 2 * 2; ++r)
            for (int x = 0; x < 4 * (s.w / 2); ++x)
                ASSERT_EQ(yuyv[r * 2 * s.w + x], refYuyv[r * 2 * s.w + x]) << r << "," << x;
        // A pitch one byte short writes nothing.
        Bytes untouched(size_t(2) * s.w * s.h, 0x33);
        // At width 33 a packed row needs 66 bytes and a four-byte row 132, so 65 and 131 are
        // refused. The buffer holds only two bytes per pixel, so the second call also depends on
        // the pitch being checked before the first write.
        EXPECT_EQ(KemYuv420ImageToPacked(&image, untouched.data(), uint32_t(2 * s.w - 1), 0), nullptr);
        EXPECT_EQ(KemYuv420ImageToBgra(&image, untouched.data(), uint32_t(4 * s.w - 1), 0), nullptr);
        EXPECT_EQ(untouched, Bytes(untouched.size(), 0x33));
        KemYuv420ImageDestruct(&image);
    }
}

// ---- crop, scale, rotation, fitting --------------------------------------------------------------

namespace
{
// A packed 4:2:2 buffer whose luma encodes its own position (x + 3y modulo 251).
Bytes PositionYuy2(int w, int h)
{
    // Luma takes the even bytes and the constant chroma the odd ones. Moving one column changes
    // the luma by 1 and moving one row by 3, so a crop that starts one step off shows a different
    // first sample.
    Bytes b(size_t(2) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            b[(y * w + x) * 2] = uint8_t((x + 3 * y) % 251);
            b[(y * w + x) * 2 + 1] = 128;
        }
    return b;
}
} // namespace

TEST_F(KemVideoConvert, CropScaleAndRotationCases)
{
    // This object is reused for many cases, so each successful construction is followed by a
    // destruct before the next one; otherwise its planes would still count as live blocks at the
    // end.
    KemYuv420Image image;
    // "YUY2" 640 × 480 cropped to 320 × 240 at x = 11, y centred reads from column 10, row 120.
    const Bytes yuy2 = PositionYuy2(640, 480);
    KemMediaFormat f = Format("YUY2");
    // Two pixels share one chroma pair, so a crop at x = 11 starts at the pair's first column, 10.
    // The -1 asks for centring, which gives (480 - 240) / 2 = 120. The expected luma is therefore
    // (10 + 360) % 251 = 119.
    ASSERT_TRUE(KemYuv420ImageConstructUsingMediaFormatCropped(&image, &f, yuy2.data(), 640, 640, 480, 320,
                                                               240, 11, -1, nullptr, allocator.get()));
    EXPECT_EQ(KemYuv420ImageGetWidth(&image), 320u);
    EXPECT_EQ(KemYuv420ImageGetY(&image)[0], (10 + 3 * 120) % 251);
    KemYuv420ImageDestruct(&image);

    // An odd crop width of a pair-packed source: the last luma line repeats its neighbour
    // (the last column upright, the last row after a quarter turn); a single column is refused.
    for (int rotation : {0, 90})
    {
        // The crop is 33 × 8, so the quarter turn makes an image 8 wide and 33 high, and what was
        // column 32 becomes row 32.
        ASSERT_TRUE(KemYuv420ImageConstructUsingMediaFormatEx(&image, &f, yuy2.data(), 640, 640, 480, 33, 8,
                                                              0, 0, 100, 0, 0, rotation, nullptr,
                                                              allocator.get()));
        const uint8_t* y = KemYuv420ImageGetY(&image);
        const int pitch = KemYuv420ImageGetYStride(&image);
        if (rotation == 0)
        {
            EXPECT_EQ(y[32], y[31]);
            EXPECT_EQ(y[7 * pitch + 32], y[7 * pitch + 31]);
        }
        else
        {
            // Only the 8 picture bytes of each row are compared, since the pitch may include
            // padding.
            EXPECT_EQ(0, std::memcmp(y + 32 * pitch, y + 31 * pitch, 8));
        }
        KemYuv420ImageDestruct(&image);
    }
    // Unlike the driver, this constructor takes its pitch in bytes: 1280 for 640 two-byte pixels.
    // With one column there is no neighbour to repeat, hence the null result.
    EXPECT_EQ(KemYuv420ImageConstructFromYUY2(&image, yuy2.data(), 1280, 1, 8, nullptr, allocator.get()),
              nullptr);

    // A bottom-up 640 × 480 "BGRA" cropped to 640 × 400 at y = 0 takes the top 400 picture
    // rows, the last 400 in memory.
    Bytes top(size_t(640) * 480 * 4);
    // A row is 640 × 4 = 2560 bytes, so the first term is the row number times 3. Neighbouring
    // rows differ, and a crop taken from the wrong end would not match.
    for (size_t i = 0; i < top.size(); ++i)
        top[i] = uint8_t((i / 2560) * 3 + i % 7);
    const Bytes bottom = BottomUp(top, 2560, 480);
    f = Format("BGRA");
    KemYuv420Image fromTop, fromBottom;
    ASSERT_TRUE(KemYuv420ImageConstructUsingMediaFormatCropped(&fromTop, &f, top.data(), 640, 640, 480, 640,
                                                               400, 0, 0, nullptr, allocator.get()));
    // The crop position counts picture rows from the top, not rows in memory, so both sources are
    // given y = 0 and must produce the same image.
    ASSERT_TRUE(KemYuv420ImageConstructUsingMediaFormatCropped(&fromBottom, &f, bottom.data(), 640, 640, -480,
                                                               640, 400, 0, 0, nullptr, allocator.get()));
    EXPECT_EQ(FromImage(&fromTop, 320, 200).y, FromImage(&fromBottom, 320, 200).y);
    EXPECT_EQ(FromImage(&fromTop, 320, 200).v, FromImage(&fromBottom, 320, 200).v);
    KemYuv420ImageDestruct(&fromTop);
    KemYuv420ImageDestruct(&fromBottom);

    // Rotation 90 of a 640 × 480 "NV12" makes 480 × 640; 45 degrees fails.
    Bytes nv12(size_t(640) * 480 * 3 / 2, 90);
    f = Format("NV12");
    // A scale of 100 goes with a final size of 0 × 0 here. The fill is a single value because only
    // the swapped dimensions are checked.
    ASSERT_TRUE(KemYuv420ImageConstructUsingMediaFormatEx(&image, &f, nv12.data(), 640, 640, 480, 640, 480, 0,
                                                          0, 100, 0, 0, 90, nullptr, allocator.get()));
    EXPECT_EQ(KemYuv420ImageGetWidth(&image), 480u);
    EXPECT_EQ(KemYuv420ImageGetHeight(&image), 640u);
    KemYuv420ImageDestruct(&image);
    EXPECT_EQ(KemYuv420ImageConstructUsingMediaFormatEx(&image, &f, nv12.data(), 640, 640, 480, 640, 480, 0,
                                                        0, 100, 0, 0, 45, nullptr, allocator.get()),
              nullptr);

    // Scale 50 % of a 1280 × 720 "I420" with final size 640 × 360; 60 % fails; 25 and 75 %.
    Bytes i420(size_t(1280) * 720 * 3 / 2);
    for (size_t i = 0; i < i420.size(); ++i)
        i420[i] = uint8_t(i * 13 >> 3);
    f = Format("I420");
    const struct
    {
        // The final size must be the percentage of the crop: 1280 × 720 at 25 % is 320 × 180, at
        // 50 % 640 × 360 and at 75 % 960 × 540.
        int percent, w, h;
    } scales[] = {{25, 320, 180}, {50, 640, 360}, {75, 960, 540}};
    for (const auto& s : scales)
    {
        ASSERT_TRUE(KemYuv420ImageConstructUsingMediaFormatEx(&image, &f, i420.data(), 1280, 1280, 720, 1280,
                                                              720, 0, 0, s.percent, s.w, s.h, 0, nullptr,
                                                              allocator.get()));
        EXPECT_EQ(KemYuv420ImageGetWidth(&image), uint32_t(s.w));
        EXPECT_EQ(KemYuv420ImageGetHeight(&image), uint32_t(s.h));
        KemYuv420ImageDestruct(&image);
    }
    EXPECT_EQ(KemYuv420ImageConstructUsingMediaFormatEx(&image, &f, i420.data(), 1280, 1280, 720, 1280, 720,
                                                        0, 0, 60, 640, 360, 0, nullptr, allocator.get()),
              nullptr);
    // A bottom-up planar source cannot be rotated.
    EXPECT_EQ(KemYuv420ImageConstructUsingMediaFormatEx(&image, &f, i420.data(), 1280, 1280, -720, 1280, 720,
                                                        0, 0, 100, 0, 0, 90, nullptr, allocator.get()),
              nullptr);

    // "yuv2" and "MJPG" are refused, as are crops outside the picture.
    for (const char* code : {"yuv2", "yuvu", "MJPG"})
    {
        // These codes are loop variables and not literals, so they are built at run time from a
        // string instead of through Format.
        KemMediaFormat other;
        KemMediaFormatConstructFromString(&other, code);
        EXPECT_EQ(KemYuv420ImageConstructUsingMediaFormat(&image, &other, i420.data(), 64, 64, 64, nullptr,
                                                          allocator.get()),
                  nullptr)
            << code;
    }
    // The crop starts at column 640 and is 641 wide, so it would end at 1281, one past the 1280
    // columns of the picture.
    EXPECT_EQ(KemYuv420ImageConstructUsingMediaFormatCropped(&image, &f, i420.data(), 1280, 1280, 720, 641,
                                                             10, 640, 0, nullptr, allocator.get()),
              nullptr);
    // The refused constructions count here too: one that left a temporary image behind would show
    // up although it returned null.
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(KemVideoConvert, Star420WithoutChangesSharesThePlanes)
{
    KemYuv420Image source, image;
    ASSERT_TRUE(KemYuv420ImageConstruct(&source, 64, 32, nullptr, allocator.get()));
    // This fills just the first row, 64 bytes, which is enough to recognise the source's luma
    // after the crop further down.
    std::memset(KemYuv420ImageGetY(&source), 9, 64);
    KemMediaFormat f = Format("*420");
    // For this format the source pointer is an image object and not pixel bytes.
    ASSERT_TRUE(
        KemYuv420ImageConstructUsingMediaFormat(&image, &f, &source, 64, 64, 32, nullptr, allocator.get()));
    EXPECT_EQ(KemYuv420ImageGetY(&image), KemYuv420ImageGetY(&source));
    // While two images share a plane, writing through either would change the other, so both must
    // report that they are not writable.
    EXPECT_FALSE(KemYuv420ImageIsWritable(&image));
    EXPECT_FALSE(KemYuv420ImageIsWritable(&source));
    // Dropping the sharing image must leave the source's planes alive, because the crop that
    // follows reads them.
    KemYuv420ImageDestruct(&image);
    // Cropped: a private copy.
    ASSERT_TRUE(KemYuv420ImageConstructUsingMediaFormatCropped(&image, &f, &source, 64, 64, 32, 32, 16, 0, 0,
                                                               nullptr, allocator.get()));
    EXPECT_NE(KemYuv420ImageGetY(&image), KemYuv420ImageGetY(&source));
    EXPECT_EQ(KemYuv420ImageGetY(&image)[5], 9);
    KemYuv420ImageDestruct(&image);
    // A picture larger than the image is refused rather than read past it.
    EXPECT_EQ(KemYuv420ImageConstructUsingMediaFormatCropped(&image, &f, &source, 64, 128, 32, 64, 16, 0, 0,
                                                             nullptr, allocator.get()),
              nullptr);
    KemYuv420ImageDestruct(&source);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(KemVideoConvert, FittingChoosesTheCropAndScale)
{
    Bytes i420(size_t(1280) * 720 * 3 / 2);
    for (size_t i = 0; i < i420.size(); ++i)
        i420[i] = uint8_t((i * 7) ^ (i >> 9));
    const KemMediaFormat f = Format("I420");
    KemVideoFrame frame;
    // The frame stays alive for the whole test. The fitted images are built from it, while the
    // expected ones are built from the same source bytes directly.
    ASSERT_TRUE(KemVideoFrameConstructFromImage(&frame, i420.data(), uint32_t(i420.size()), &f, 1280, 720, 1,
                                                1, 0, 0, allocator.get()));
    const uint8_t* y = i420.data();
    // The luma takes 1280 × 720 = 921600 bytes, and each chroma plane after it takes 640 × 360 =
    // 230400.
    const uint8_t* u = y + 1280 * 720;
    const uint8_t* v = u + 640 * 360;
    const struct
    {
        int w, h;
        // The first three sizes are 25, 50 and 75 % of 1280 × 720, so the whole picture is scaled.
        // 1000 × 600 is none of these, so a centred part of that size is cut out without scaling.
        int cropW, cropH; // the crop expected before the scale to w × h
    } cases[] = {{320, 180, 1280, 720}, {640, 360, 1280, 720}, {960, 540, 1280, 720}, {1000, 600, 1000, 600}};
    for (const auto& c : cases)
    {
        KemYuv420Image fitted, expected;
        ASSERT_TRUE(
            KemYuv420ImageConstructFromVideoFrameFitted(&fitted, &frame, c.w, c.h, 0, allocator.get()));
        EXPECT_EQ(KemYuv420ImageGetWidth(&fitted), uint32_t(c.w));
        EXPECT_EQ(KemYuv420ImageGetHeight(&fitted), uint32_t(c.h));
        // For 1000 × 600 the crop starts at (140, 60), and its chroma at half of that, (70, 30).
        // The cases with a full crop give zero for both.
        const int x = (1280 - c.cropW) / 2, yy = (720 - c.cropH) / 2;
        // Equal widths mean that the crop already has the final size, so the reference is a plain
        // copy of the planes. Otherwise it comes from the scaling constructor over the whole
        // picture.
        if (c.cropW == c.w)
            ASSERT_TRUE(KemYuv420ImageConstructFromI420Planes(
                &expected, y + yy * 1280 + x, 1280, u + yy / 2 * 640 + x / 2, 640, v + yy / 2 * 640 + x / 2,
                640, c.w, c.h, nullptr, allocator.get()));
        else
            ASSERT_TRUE(KemYuv420ImageConstructScaled(&expected, c.w, c.h, y, 1280, u, 640, v, 640, 1280, 720,
                                                      nullptr, allocator.get()));
        EXPECT_EQ(FromImage(&fitted, c.w / 2, c.h / 2).y, FromImage(&expected, c.w / 2, c.h / 2).y) << c.w;
        EXPECT_EQ(FromImage(&fitted, c.w / 2, c.h / 2).u, FromImage(&expected, c.w / 2, c.h / 2).u) << c.w;
        KemYuv420ImageDestruct(&fitted);
        KemYuv420ImageDestruct(&expected);
    }
    KemYuv420Image image;
    // An odd width, a width beyond the 1280 of the source and a turn that is not a multiple of 90
    // degrees are each refused.
    EXPECT_EQ(KemYuv420ImageConstructFromVideoFrameFitted(&image, &frame, 321, 180, 0, allocator.get()),
              nullptr);
    EXPECT_EQ(KemYuv420ImageConstructFromVideoFrameFitted(&image, &frame, 1282, 720, 0, allocator.get()),
              nullptr);
    EXPECT_EQ(KemYuv420ImageConstructFromVideoFrameFitted(&image, &frame, 320, 180, 45, allocator.get()),
              nullptr);
    frame.rotation = 90; // adds to the asked rotation: 90 + 180 = 270, dimensions swapped
    // The size asked for is that before the turn: 640 × 360 is reached by scaling to 50 %, and the
    // quarter turn then makes it 360 × 640.
    ASSERT_TRUE(KemYuv420ImageConstructFromVideoFrameFitted(&image, &frame, 640, 360, 180, allocator.get()));
    EXPECT_EQ(KemYuv420ImageGetWidth(&image), 360u);
    EXPECT_EQ(KemYuv420ImageGetHeight(&image), 640u);
    KemYuv420ImageDestruct(&image);
    // The frame has to be released before the count below, which would otherwise include whatever
    // it still holds.
    KemVideoFrameDestruct(&frame);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(KemVideoConvert, M420AndBayerSourcesStayInsideTheirBuffers)
{
    // "M420" 8 × 6: three groups of (two luma lines, one U,V line), in an exact-size buffer.
    const int w = 8, h = 6;
    // Three groups of 3 × 8 bytes make 72 bytes with nothing spare, so a read past the last group
    // leaves the allocation.
    Bytes m420(size_t(w) * 3 * (h / 2));
    for (size_t i = 0; i < m420.size(); ++i)
        m420[i] = uint8_t(i);
    const KemMediaFormat m = Format("M420");
    KemYuv420Image image;
    ASSERT_TRUE(
        KemYuv420ImageConstructUsingMediaFormat(&image, &m, m420.data(), w, w, h, nullptr, allocator.get()));
    // Luma row 3 is the second line of the second group. That group starts at byte 24 and its
    // second line at 32, so column 1 is byte 33.
    EXPECT_EQ(KemYuv420ImageGetY(&image)[KemYuv420ImageGetYStride(&image) * 3 + 1], m420[w * 3 + w + 1]);
    // Chroma row 2 belongs to the third group, which starts at byte 48 and has its chroma line at
    // 64. U and V alternate there, so V of column 1 is byte 67.
    EXPECT_EQ(KemYuv420ImageGetV(&image)[KemYuv420ImageGetVStride(&image) * 2 + 1], m420[w * 6 + 2 * w + 3]);
    KemYuv420ImageDestruct(&image);
    // A crop on a row pair reads the right group; odd rows, odd heights and bottom-up are refused.
    ASSERT_TRUE(KemYuv420ImageConstructUsingMediaFormatCropped(&image, &m, m420.data(), w, w, h, 4, 4, 2, 2,
                                                               nullptr, allocator.get()));
    // Row 2 opens the second group at byte 24, so column 2 is byte 26. The chroma line of that
    // group starts at byte 40, and luma column 2 is chroma column 1, whose U is byte 42.
    EXPECT_EQ(KemYuv420ImageGetY(&image)[0], m420[w * 3 + 2]);
    EXPECT_EQ(KemYuv420ImageGetU(&image)[0], m420[w * 3 + 2 * w + 2]);
    KemYuv420ImageDestruct(&image);
    // Row 1 would split the two luma lines that share a chroma line, as would the height of 3
    // tried next.
    EXPECT_EQ(KemYuv420ImageConstructUsingMediaFormatCropped(&image, &m, m420.data(), w, w, h, 4, 4, 2, 1,
                                                             nullptr, allocator.get()),
              nullptr);
    EXPECT_EQ(KemYuv420ImageConstructUsingMediaFormatCropped(&image, &m, m420.data(), w, w, h, 4, 3, 2, 2,
                                                             nullptr, allocator.get()),
              nullptr);
    EXPECT_EQ(
        KemYuv420ImageConstructUsingMediaFormat(&image, &m, m420.data(), w, w, -h, nullptr, allocator.get()),
        nullptr);

    // "BYR1": one byte per pixel for pitch and crop; an exact-size buffer read whole and cropped.
    const int bw = 12, bh = 8;
    Bytes bayer(size_t(bw) * bh);
    for (size_t i = 0; i < bayer.size(); ++i)
        bayer[i] = uint8_t(i * 29);
    const KemMediaFormat b = Format("BYR1");
    ASSERT_TRUE(KemYuv420ImageConstructUsingMediaFormat(&image, &b, bayer.data(), bw, bw, bh, nullptr,
                                                        allocator.get()));
    EXPECT_EQ(KemYuv420ImageGetWidth(&image), uint32_t(bw));
    KemYuv420ImageDestruct(&image);
    KemYuv420Image cropped, direct;
    // The crop starts at an even column and row, which keeps the colour order of the sensor's
    // two-by-two pattern. It must therefore match a direct conversion from byte 4 × 12 + 6 = 54.
    ASSERT_TRUE(KemYuv420ImageConstructUsingMediaFormatCropped(&cropped, &b, bayer.data(), bw, bw, bh, 6, 4,
                                                               6, 4, nullptr, allocator.get()));
    ASSERT_TRUE(KemYuv420ImageConstructFromBYR1(&direct, bayer.data() + 4 * bw + 6, bw, 6, 4, nullptr,
                                                allocator.get()));
    EXPECT_EQ(FromImage(&cropped, 3, 2).y, FromImage(&direct, 3, 2).y);
    EXPECT_EQ(FromImage(&cropped, 3, 2).u, FromImage(&direct, 3, 2).u);
    KemYuv420ImageDestruct(&cropped);
    KemYuv420ImageDestruct(&direct);
    EXPECT_EQ(KemYuv420ImageConstructUsingMediaFormat(&image, &b, bayer.data(), bw, bw, -bh, nullptr,
                                                      allocator.get()),
              nullptr);
    // The demosaic's buffer failing fails the construction with nothing left behind.
    allocator.FailAt(7);
    EXPECT_EQ(KemYuv420ImageConstructFromBYR1(&image, bayer.data(), bw, bw, bh, nullptr, allocator.get()),
              nullptr);
    // Zero turns the forced failure off again. Without this the setting could reach into a later
    // allocation.
    allocator.FailAt(0);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(KemVideoConvert, SharpenResultsAndPlanarFourTwoTwo)
{
    KemYuv420Image source, destination, small;
    ASSERT_TRUE(KemYuv420ImageConstruct(&source, 32, 16, nullptr, allocator.get()));
    ASSERT_TRUE(KemYuv420ImageConstruct(&destination, 32, 16, nullptr, allocator.get()));
    ASSERT_TRUE(KemYuv420ImageConstruct(&small, 16, 16, nullptr, allocator.get()));
    // Each row gets its own level, 0 to 240 in steps of 16, so the sharpening has vertical
    // differences to work on. Rows are reached through the stride because it may exceed 32.
    for (int i = 0; i < 16; ++i)
        std::memset(KemYuv420ImageGetY(&source) + i * KemYuv420ImageGetYStride(&source), i * 16, 32);
    // Each call isolates one result. Level 0 has nothing to do and 7 is out of range, while a
    // valid level 3 fails once because the destination is 16 wide instead of 32 and once because
    // its first allocation fails. Level 6 is still accepted and completes.
    EXPECT_EQ(KemYuv420ImageSharpen(&source, nullptr, &destination, 0, allocator.get()),
              KemYuv420SharpenNothingToDo);
    EXPECT_EQ(KemYuv420ImageSharpen(&source, nullptr, &destination, 7, allocator.get()),
              KemYuv420SharpenBadLevel);
    EXPECT_EQ(KemYuv420ImageSharpen(&source, nullptr, &small, 3, allocator.get()), KemYuv420SharpenTooSmall);
    allocator.FailAt(1);
    EXPECT_EQ(KemYuv420ImageSharpen(&source, nullptr, &destination, 3, allocator.get()),
              KemYuv420SharpenNoMemory);
    allocator.FailAt(0);
    EXPECT_EQ(KemYuv420ImageSharpen(&source, nullptr, &destination, 6, allocator.get()),
              KemYuv420SharpenDone);
    EXPECT_TRUE(KemImagePlaneIsWritable(&destination.planes[1])); // a private copy of the source's chroma
    EXPECT_NE(KemYuv420ImageGetU(&destination), KemYuv420ImageGetU(&source));
    KemYuv420ImageDestruct(&source);
    KemYuv420ImageDestruct(&destination);
    KemYuv420ImageDestruct(&small);

    // Planar 4:2:2 of 4 × 3: chroma rows averaged in pairs, the odd last row copied.
    const uint8_t buffer[4 * 3 + 2 * 3 * 2] = {0, 0, 0, 0,  0,  0,  0,  0,  0,
                                               0, 0, 0, 10, 20, 31, 41, 50, 60, // U rows
                                               1, 2, 3, 4,  5,  6};             // V rows
    // The buffer is 24 bytes long: 12 of luma, then three rows of two U samples and three rows of
    // two V samples. Three chroma rows become two in the 4:2:0 image.
    KemYuv420Image i422;
    ASSERT_TRUE(KemYuv420ImageConstructFromI422Buffer(&i422, buffer, 4, 4, 3, nullptr, allocator.get()));
    // The average rounds halves up: 10 and 31 give 42 >> 1 = 21, where plain truncation would give
    // 20. The 20 and 41 next to them give 31.
    EXPECT_EQ(KemYuv420ImageGetU(&i422)[0], (10 + 31 + 1) >> 1);
    EXPECT_EQ(KemYuv420ImageGetU(&i422)[1], (20 + 41 + 1) >> 1);
    EXPECT_EQ(KemYuv420ImageGetU(&i422)[KemYuv420ImageGetUStride(&i422)], 50);
    // The third V row has no partner and is copied, so its second sample, the last byte of the
    // buffer, arrives unchanged as 6.
    EXPECT_EQ(KemYuv420ImageGetV(&i422)[KemYuv420ImageGetVStride(&i422) + 1], 6);
    KemYuv420ImageDestruct(&i422);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// ---- BMP ------------------------------------------------------------------------------------------

namespace
{
// Prefers the binary whose name carries the version when it can be executed, and otherwise leaves
// the shell to find convert on its search path.
std::string ImageMagick()
{
    return access("/usr/bin/convert-im6.q16", X_OK) == 0 ? "/usr/bin/convert-im6.q16" : "convert";
}

// A 24-bit BMP of a top-down B,G,R picture, written here (for the top-down form and the
// broken variants).
Bytes MakeBmp(const Bytes& bgrTopDown, int w, int h, bool topDown)
{
    // BMP rows are padded to a multiple of four bytes: width 5 has 15 bytes of pixels and a pitch
    // of 16, width 33 has 99 and a pitch of 100.
    const int pitch = (w * 3 + 3) & ~3;
    // The headers take 14 + 40 = 54 bytes. The zero fill also supplies the row padding and the
    // header fields not set below, among them the compression field, where zero means
    // uncompressed.
    Bytes file(54 + size_t(pitch) * h, 0);
    // Writes the bytes lowest first by shifting, so the file comes out the same whatever the byte
    // order of the machine.
    auto le32 = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            file[at + i] = uint8_t(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    le32(2, uint32_t(file.size()));
    le32(10, 54);
    le32(14, 40);
    le32(18, uint32_t(w));
    // A negative height marks rows stored from the top down; a positive one means that the last
    // picture row comes first.
    le32(22, uint32_t(topDown ? -h : h));
    file[26] = 1;
    file[28] = 24;
    le32(34, uint32_t(pitch * h));
    for (int r = 0; r < h; ++r)
    {
        // Picture row r keeps its place in a top-down file. Otherwise row 0 of a 4-row picture is
        // written as row 3.
        const int stored = topDown ? r : h - 1 - r;
        std::copy(bgrTopDown.begin() + r * w * 3, bgrTopDown.begin() + (r + 1) * w * 3,
                  file.begin() + 54 + stored * pitch);
    }
    return file;
}
} // namespace

TEST_F(KemVideoConvert, BmpFilesFromFfmpegAndImageMagickLoadUpright)
{
    // These widths need row padding of 1, 3, 1 and 1 bytes, so a reader that ignored the padding
    // would shear each picture that has more than one row.
    for (int w : {1, 3, 5, 33})
        for (int h : {7})
        {
            const std::string base = TempDir() + "/bmp-" + std::to_string(w) + "x" + std::to_string(h);
            const std::string out = Output(w, h);
            // One run writes the BMP and the two raw dumps, so all three hold the same frame.
            ASSERT_TRUE(RunCommand("ffmpeg -hide_banner -loglevel error -nostdin " + Source(w, h) + out +
                                   " -c:v bmp -pix_fmt bgr24 -y " + base + "-ffmpeg.bmp" + out +
                                   " -f rawvideo -pix_fmt bgr24 -y " + base + ".bgr" + out +
                                   " -f rawvideo -pix_fmt rgb24 -y " + base + ".rgb"));
            // Raw bytes carry no header, so the size and depth have to be given. The input is the
            // R,G,B dump, and the BMP3 prefix selects the version 3 header.
            ASSERT_TRUE(RunCommand(ImageMagick() + " -size " + std::to_string(w) + "x" + std::to_string(h) +
                                   " -depth 8 rgb:" + base + ".rgb BMP3:" + base + "-magick.bmp"));
            const Bytes dump = ReadFileBytes(base + ".bgr");
            // Confirms that the dump has the exact odd size and no row padding, which MakeBmp and
            // the constructor below both take for granted.
            ASSERT_EQ(dump.size(), size_t(3) * w * h);
            WriteFileBytes(base + "-topdown.bmp", MakeBmp(dump, w, h, true));
            KemYuv420Image expected;
            // The expected image comes from the same pixels through the in-memory constructor.
            // Colour conversion is thus equal on both sides, and a difference points to the file's
            // row order, padding or offset.
            ASSERT_TRUE(KemYuv420ImageConstructFrom24BG(&expected, dump.data(), 3 * w, w, h, nullptr,
                                                        allocator.get()));
            const Planes want = FromImage(&expected, (w + 1) / 2, (h + 1) / 2);
            KemYuv420ImageDestruct(&expected);
            for (const char* which : {"-ffmpeg.bmp", "-magick.bmp", "-topdown.bmp"})
            {
                KemYuv420Image loaded;
                ASSERT_TRUE(KemYuv420ImageConstructFromBmpFile(&loaded, (base + which).c_str(), nullptr,
                                                               allocator.get()))
                    << base << which;
                const Planes got = FromImage(&loaded, (w + 1) / 2, (h + 1) / 2);
                KemYuv420ImageDestruct(&loaded);
                EXPECT_EQ(got.y, want.y) << base << which;
                EXPECT_EQ(got.u, want.u) << base << which;
                EXPECT_EQ(got.v, want.v) << base << which;
            }
        }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(KemVideoConvert, BrokenBmpFilesGiveNull)
{
    Bytes picture(size_t(5) * 4 * 3);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i * 5);
    // A 5 × 4 picture has a pitch of 16, so the good file is 54 + 64 = 118 bytes long. The
    // variants below each depart from it in one respect.
    const Bytes good = MakeBmp(picture, 5, 4, false);
    // Overwrites a header field in a copy of the good file, lowest byte first. Two-byte fields
    // pass 2 so that the field behind them is not touched.
    auto patched = [&](size_t at, uint32_t value, int bytes = 4)
    {
        Bytes b = good;
        for (int i = 0; i < bytes; ++i)
            b[at + i] = uint8_t(value >> (8 * i));
        return b;
    };
    const struct
    {
        const char* name;
        // The sizes are chosen against the 118-byte file: an offset of 119 lies past its end, and
        // a pixel size of 20 is less than the 64 bytes the rows need. In the last case 0xFFFFFFF0
        // plus the offset 54 wraps to 38 in 32 bits, so a narrow sum would seem to fit.
        Bytes file;
    } cases[] = {
        {"empty", Bytes()},
        {"header only part", Bytes(good.begin(), good.begin() + 30)},
        {"truncated rows", Bytes(good.begin(), good.end() - 1)},
        {"wrong magic", patched(0, 'B' | 'N' << 8, 2)},
        {"32 bits", patched(28, 32, 2)},
        {"compressed", patched(30, 1)},
        {"zero width", patched(18, 0)},
        {"zero height", patched(22, 0)},
        {"negative width", patched(18, uint32_t(-5))},
        {"huge width", patched(18, 16385)},
        {"huge height", patched(22, uint32_t(-16385))},
        {"offset past the end", patched(10, uint32_t(good.size() + 1))},
        {"offset inside the header", patched(10, 20)},
        {"pixel size larger than the file", patched(34, uint32_t(good.size()))},
        {"rows larger than the pixel size", patched(34, 20)},
        {"size field wraps", patched(34, 0xFFFFFFF0u)},
    };
    for (const auto& c : cases)
    {
        // Exact-size copies, so any read past the bytes is caught by AddressSanitizer.
        std::vector<uint8_t> exact(c.file.begin(), c.file.end());
        // Each variant is tried from memory and then from disk, so both entry points have to
        // refuse it.
        KemYuv420Image image;
        EXPECT_EQ(
            KemYuv420ImageConstructFromBmpBytes(&image, exact.data(), exact.size(), nullptr, allocator.get()),
            nullptr)
            << c.name;
        const std::string path = TempDir() + "/broken.bmp";
        WriteFileBytes(path, c.file);
        EXPECT_EQ(KemYuv420ImageConstructFromBmpFile(&image, path.c_str(), nullptr, allocator.get()), nullptr)
            << c.name;
    }
    KemYuv420Image image;
    EXPECT_EQ(KemYuv420ImageConstructFromBmpFile(&image, (TempDir() + "/missing.bmp").c_str(), nullptr,
                                                 allocator.get()),
              nullptr);
    // A directory is passed as the file name: the path exists, but there are no file bytes to read
    // from it.
    EXPECT_EQ(KemYuv420ImageConstructFromBmpFile(&image, TempDir().c_str(), nullptr, allocator.get()),
              nullptr);
    // The good file loads, and its pixel buffer failing gives null with nothing left.
    const std::string path = TempDir() + "/good.bmp";
    WriteFileBytes(path, good);
    // The file has to load once without forced failures, otherwise the null results in the loop
    // below would prove nothing about the allocations.
    ASSERT_TRUE(KemYuv420ImageConstructFromBmpFile(&image, path.c_str(), nullptr, allocator.get()));
    KemYuv420ImageDestruct(&image);
    // Each of the first seven allocations fails in turn, so the cleanup is tried from seven
    // different stages of the load.
    for (int n = 1; n <= 7; ++n)
    {
        allocator.FailAt(uint64_t(n));
        EXPECT_EQ(KemYuv420ImageConstructFromBmpFile(&image, path.c_str(), nullptr, allocator.get()),
                  nullptr);
        allocator.FailAt(0);
        // Checked after each round, so a leak is reported for the allocation that caused it.
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
    }
}

TEST_F(KemVideoConvert, DriverPathsUnderFailingAllocations)
{
    // Each path allocates several times (a temporary image before a rotation, the converted
    // image, the scaled image and the scaler's scratch, the demosaic buffer); every failure
    // must leave nothing behind and report null.
    Bytes bgra(size_t(64) * 32 * 4), i420(size_t(64) * 32 * 3 / 2), bayer(size_t(64) * 32);
    // Only this source gets a pattern. The other two stay zero, since the test looks at
    // allocations and null results and not at pixels.
    for (size_t i = 0; i < bgra.size(); ++i)
        bgra[i] = uint8_t(i * 3);
    const struct
    {
        const char* name;
        char code[5];
        // A pointer avoids copying the buffers into the table, so they must outlive it.
        const Bytes* source;
        // The final size is the scaled size before any turn: 64 × 32 at 50 % is 32 × 16, at 25 %
        // 16 × 8 and at 75 % 48 × 24. Unscaled cases pass zero.
        int scale, rotation, finalW, finalH;
    } cases[] = {
        {"packed rotated", "BGRA", &bgra, 100, 90, 0, 0},  {"planar scaled", "I420", &i420, 50, 0, 32, 16},
        {"planar quarter", "I420", &i420, 25, 180, 16, 8}, {"packed 3/4", "BGRA", &bgra, 75, 270, 48, 24},
        {"bayer rotated", "BYR1", &bayer, 100, 90, 0, 0},
    };
    for (const auto& c : cases)
    {
        const KemMediaFormat f = Format(c.code);
        int n = 1;
        // Fails the first allocation, then the second and so on. Once n exceeds the number of
        // allocations the path makes, nothing fails and the construction succeeds, which ends the
        // loop. The number need not be known, and the bound stops a path that keeps failing for
        // another reason.
        for (; n < 32; ++n)
        {
            KemYuv420Image image;
            allocator.FailAt(uint64_t(n));
            const bool ok = KemYuv420ImageConstructUsingMediaFormatEx(
                                &image, &f, c.source->data(), 64, 64, 32, 64, 32, 0, 0, c.scale, c.finalW,
                                c.finalH, c.rotation, nullptr, allocator.get()) != nullptr;
            // Turned off straight after the call, so the pending failure applies to the
            // construction alone.
            allocator.FailAt(0);
            if (ok)
            {
                KemYuv420ImageDestruct(&image);
                break;
            }
            EXPECT_EQ(allocator.LiveBlocks(), 0u) << c.name << " failing allocation " << n;
        }
        // Ending above 3 shows that at least the first three allocations were made to fail, so the
        // path has several stages to clean up. Ending below 32 shows that the loop stopped on
        // success and not at its bound.
        EXPECT_GT(n, 3) << c.name;
        EXPECT_LT(n, 32) << c.name;
        EXPECT_EQ(allocator.LiveBlocks(), 0u) << c.name;
        // The count of live blocks alone would miss a cleanup that releases something it should
        // not, so the allocator's record of bad frees is checked as well.
        EXPECT_EQ(allocator.BadFrees(), 0u) << c.name;
    }
}

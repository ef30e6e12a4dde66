// The software renderer on a private Xvfb: pictures drawn into a plain window of the test's own
// are read back with xwd and compared with ffmpeg's own scaling and conversion of the same frame.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemOs.h"
#include "Os/KemRandom.h"
#include "Render/KemDirectXRenderer.h"
#include "Render/KemDirectXRendererInternal.h"
#include "Render/KemLabelFont.h"
#include "Video/KemVideoCommon.h"
#include "Video/KemYuv420ImageConvert.h"
#include "x11/PlatformX11.h"

namespace
{
KemX11TestServer* g_server;
::Display* g_display;
std::unique_ptr<KemTestTempDir> g_folder;
std::string g_dir;

// Two monitors side by side on a 1600 x 800 screen; the left one is the primary.
const PlatformX11Monitor kMonitors[2] = {
    {"left", {0, 0, 800, 800}, {0, 0, 800, 800}, 0, 0, true, 0},
    {"right", {800, 0, 1600, 800}, {800, 0, 1600, 800}, 0, 0, false, 0},
};

// Every suite of this file: its own Xvfb with two monitors, the modules the renderer needs, and
// the X stand-in pointed at that server (put back when the suite ends, for the other suites of
// the program).
class RendererSuite : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KemVideoCommonInitialize());
        KemRandomInitialize();
        ASSERT_TRUE(KemLabelFontInitialize());
        g_server = new KemX11TestServer();
        ASSERT_TRUE(g_server->Start(1600, 800, false));
        PlatformX11SetDisplayName(g_server->Display().c_str());
        PlatformX11SetMemoryMonitors(kMonitors, 2);
        g_display = XOpenDisplay(g_server->Display().c_str());
        ASSERT_NE(g_display, nullptr);
        ASSERT_TRUE(KemDirectXRendererInitialize());
        KemDirectXRendererSetCreationDelay(0);
        g_folder = std::make_unique<KemTestTempDir>("kem-x11");
        g_dir = g_folder->path;
    }
    static void TearDownTestSuite()
    {
        KemDirectXRendererSetCreationDelay(-1);
        KemDirectXRendererUninitialize();
        PlatformX11CloseThreadConnection();
        if (g_display)
            XCloseDisplay(g_display);
        g_display = nullptr;
        PlatformX11SetMemoryMonitors(nullptr, -1);
        PlatformX11SetDisplayName("");
        g_folder.reset();
        delete g_server;
        g_server = nullptr;
        KemLabelFontUninitialize();
        KemRandomUninitialize();
        KemVideoCommonUninitialize();
    }
};
class KemDirectXRendererDraw : public RendererSuite
{
};
class KemDirectXRendererLabels : public RendererSuite
{
};
class KemDirectXRendererDevices : public RendererSuite
{
};
class KemDirectXRendererServerLoss : public RendererSuite
{
};
class KemDirectXRendererThreads : public RendererSuite
{
};

std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// One testsrc2 frame as yuv420p, made by ffmpeg.
bool TestSource(int w, int h, KemYuv420Image* image, std::vector<uint8_t>* raw)
{
    std::string file = g_dir + "/src" + Size(w, h) + ".yuv";
    // Made once per size.
    if (g_server->Run("test -f " + file + " || ffmpeg -v error -y -f lavfi -i testsrc2=size=" + Size(w, h) +
                      " -frames:v 1 -pix_fmt yuv420p -f rawvideo " + file) != 0 ||
        !KemX11TestReadRaw(file, (size_t)w * h * 3 / 2, raw))
        return false;
    return KemYuv420ImageConstructFromI420Buffer(image, raw->data(), w, w, h, nullptr, KemAllocatorGetDefault()) !=
           nullptr;
}

// ffmpeg's own scaling of the frame to dw x dh and its conversion to BGRA: bicubic in 4:2:0,
// then converted, as the surface path works; or, for the back-buffer path, bilinear straight
// to BGRA.
bool Reference(int w, int h, int dw, int dh, bool backBufferPath, std::vector<uint8_t>* out)
{
    std::string src = g_dir + "/src" + Size(w, h) + ".yuv", ref = g_dir + "/ref.raw";
    std::string filter = "scale=" + std::to_string(dw) + ":" + std::to_string(dh) +
                         (backBufferPath ? ":flags=bilinear" : ":flags=bicubic,format=yuv420p");
    return g_server->Run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + Size(w, h) + " -i " + src +
                         " -vf " + filter + " -pix_fmt bgra -f rawvideo " + ref) == 0 &&
           KemX11TestReadRaw(ref, (size_t)dw * dh * 4, out);
}

// The window's pixels through xwd, decoded by ffmpeg.
bool Capture(Window window, int w, int h, std::vector<uint8_t>* out)
{
    std::string xwd = g_dir + "/w.xwd", raw = g_dir + "/w.raw";
    return g_server->Run("xwd -silent -id " + std::to_string(window) + " -out " + xwd) == 0 &&
           g_server->Run("ffmpeg -v error -y -i " + xwd + " -f rawvideo -pix_fmt bgra " + raw) == 0 &&
           KemX11TestReadRaw(raw, (size_t)w * h * 4, out);
}

// The same read straight from the server, for the checks that need no outside decoder.
bool Grab(Window window, int w, int h, std::vector<uint8_t>* out)
{
    XImage* image = XGetImage(g_display, window, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image)
        return false;
    out->resize((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        memcpy(&(*out)[(size_t)y * w * 4], image->data + (size_t)y * image->bytes_per_line, (size_t)w * 4);
    XDestroyImage(image);
    return true;
}

uint32_t Pixel(const std::vector<uint8_t>& p, int w, int x, int y)
{
    const uint8_t* q = &p[((size_t)y * w + x) * 4];
    return (uint32_t)q[2] << 16 | (uint32_t)q[1] << 8 | q[0];
}

// A plain window of the test's own, mapped, with its renderer's view.
struct TestWindow
{
    uint32_t hwnd = 0;
    KemString name;
    uint8_t background[3] = {0x20, 0x40, 0x60};
    uint32_t conversionMode = 2;
    KemMutex labelLock;
    KemVector_KemVideoLabel labels;
    KemDirectXWindowView view{};
    KemDirectXRenderer renderer;
    int width, height;

    TestWindow(int w, int h, int x = 0, int y = 0) : width(w), height(h)
    {
        KemStringConstructCStr(&name, "test", KemAllocatorGetDefault());
        KemMutexConstruct(&labelLock);
        KemVector_KemVideoLabelConstructDefault(&labels, KemAllocatorGetDefault());
        hwnd = (uint32_t)XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), x, y, w, h, 0, 0, 0);
        XMapWindow(g_display, hwnd);
        XSync(g_display, False);
        view = {&hwnd, &name, background, &conversionMode, &labelLock, &labels};
        EXPECT_NE(KemDirectXRendererConstruct(&renderer, &view, KemAllocatorGetDefault()), nullptr);
        KemDirectXRendererShow(&renderer);
    }
    ~TestWindow()
    {
        KemDirectXRendererDestruct(&renderer);
        if (hwnd)
            XDestroyWindow(g_display, hwnd);
        XSync(g_display, False);
        KemVector_KemVideoLabelDestruct(&labels);
        KemMutexDestruct(&labelLock);
        KemStringDestruct(&name);
    }
    int32_t Render(const KemRect& dest, const KemYuv420Image* picture)
    {
        return KemDirectXRendererRenderImage(&renderer, &view, &dest, picture);
    }
    void Resize(int w, int h)
    {
        XResizeWindow(g_display, hwnd, w, h);
        XSync(g_display, False);
        width = w;
        height = h;
    }
    // Renders until the device in use has the client size and the adapter (bounded).
    bool RenderUntilDevice(const KemRect& dest, const KemYuv420Image* picture, uint32_t adapter)
    {
        for (int i = 0; i < 2000; i++)
        {
            EXPECT_EQ(Render(dest, picture), KemDirectXRenderDrawn);
            const KemDirectXRendererDevice& d = renderer.device;
            if (d.surface && d.backBufferWidth == (uint32_t)width && d.backBufferHeight == (uint32_t)height &&
                d.adapter == adapter)
                return true;
        }
        return false;
    }
};

double Psnr(const std::vector<uint8_t>& shown, int sw, const std::vector<uint8_t>& ref, int rw, int x0, int y0,
            int x1, int y1, int rx, int ry)
{
    double sum = 0;
    uint64_t n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++)
            {
                double d = (double)shown[((size_t)y * sw + x) * 4 + c] -
                           ref[((size_t)(y - ry) * rw + (x - rx)) * 4 + c];
                sum += d * d;
                n++;
            }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

struct PlacementCase
{
    const char* what;
    int pictureWidth, pictureHeight;
    int clientWidth, clientHeight;
    KemRect dest;
    uint32_t conversionMode;
    bool backBufferPath;
    double minPsnr;
    bool longOnly; // run with KEM_LONG_TESTS=1
};

// Letterbox, the placement of a 320 x 240 picture at twice its size in 1000 x 700, the 853
// pixels of 640 x 360 at 4:3 (and 854), a panned crop reaching past every side, a 720p picture
// shrunk with and without dither, a stretch to the whole client, a picture at its own size,
// the back-buffer path's stretch, and pictures cut at odd offsets (a tile narrower or lower than
// its picture, a pan): each pixel keeps the chroma of its own 2 x 2 block of the destination
// (read a pixel off, such tiles fell to 24-29 dB). At an odd width ffmpeg
// converts with chroma interpolated to every column (its converter forces that for odd
// widths) while the renderer keeps one chroma sample per pixel pair: about 32.5 dB there.
const PlacementCase kCases[] = {
    {"letterbox", 640, 360, 800, 600, {0, 75, 800, 525}, 2, false, 35, true},
    {"twice the size, centred", 320, 240, 1000, 700, {180, 110, 820, 590}, 2, false, 35, false},
    {"853 wide", 640, 360, 900, 500, {23, 10, 876, 490}, 2, false, 32, false},
    {"panned crop", 640, 480, 400, 300, {-100, -60, 560, 420}, 2, false, 35, false},
    {"dithered 720p shrunk", 1280, 720, 660, 400, {10, 20, 650, 380}, 0, false, 35, false},
    {"plain 720p shrunk", 1280, 720, 660, 400, {10, 20, 650, 380}, 2, false, 35, true},
    {"854 wide", 640, 360, 900, 500, {23, 10, 877, 490}, 2, false, 35, true},
    {"stretched to the client", 640, 360, 500, 400, {0, 0, 500, 400}, 2, false, 35, true},
    {"own size, centred", 320, 240, 400, 300, {40, 30, 360, 270}, 2, false, 35, false},
    {"own size, odd offset", 320, 240, 400, 300, {41, 31, 361, 271}, 2, false, 35, true},
    {"back-buffer path", 640, 360, 700, 500, {30, 52, 670, 412}, 2, true, 35, false},
    // A tile narrower or lower than the picture's aspect: the picture fills it, cut at an odd
    // offset on one side (the chroma samples of the visible pixel pairs lie between those of
    // the whole picture's grid).
    {"odd cut at the left", 640, 360, 480, 300, {-27, 0, 507, 300}, 2, false, 35, false},
    {"odd cut at the top", 640, 360, 866, 342, {0, -73, 866, 415}, 2, false, 35, false},
    {"own size, panned by odd amounts", 320, 240, 300, 200, {-11, -7, 309, 233}, 2, false, 35, false},
};

TEST_F(KemDirectXRendererDraw, PictureMatchesFfmpegScalingAndMarginsAreBackground)
{
    const char* longTests = getenv("KEM_LONG_TESTS");
    bool all = longTests && strcmp(longTests, "1") == 0;
    for (const PlacementCase& c : kCases)
    {
        if (c.longOnly && !all)
            continue;
        SCOPED_TRACE(c.what);
        KemYuv420Image picture;
        std::vector<uint8_t> raw, ref, shown;
        ASSERT_TRUE(TestSource(c.pictureWidth, c.pictureHeight, &picture, &raw));
        TestWindow w(c.clientWidth, c.clientHeight);
        w.conversionMode = c.conversionMode;
        if (c.backBufferPath)
            KemDirectXRendererSetCpuColorConversion(&w.renderer, true);
        EXPECT_EQ(w.Render(c.dest, &picture), KemDirectXRenderDrawn);
        int dw = c.dest.right - c.dest.left, dh = c.dest.bottom - c.dest.top;
        ASSERT_TRUE(Reference(c.pictureWidth, c.pictureHeight, dw, dh, c.backBufferPath, &ref));
        ASSERT_TRUE(Capture(w.hwnd, c.clientWidth, c.clientHeight, &shown));
        int x0 = std::max(0, c.dest.left), y0 = std::max(0, c.dest.top);
        int x1 = std::min(c.clientWidth, c.dest.right), y1 = std::min(c.clientHeight, c.dest.bottom);
        double psnr = Psnr(shown, c.clientWidth, ref, dw, x0, y0, x1, y1, c.dest.left, c.dest.top);
        std::printf("%-22s PSNR %.2f dB (at least %.0f)\n", c.what, psnr, c.minPsnr);
        EXPECT_GE(psnr, c.minPsnr);
        uint32_t margins = 0, wrong = 0;
        for (int y = 0; y < c.clientHeight; y++)
            for (int x = 0; x < c.clientWidth; x++)
                if (x < x0 || x >= x1 || y < y0 || y >= y1)
                {
                    margins++;
                    wrong += Pixel(shown, c.clientWidth, x, y) != 0x204060;
                }
        EXPECT_EQ(wrong, 0u) << "of " << margins << " margin pixels";
        KemYuv420ImageDestruct(&picture);
    }
}

// A picture wider than the surface's bound: scaled from the whole picture (its right half
// shows in the window's right half), nothing written past the surface.
TEST_F(KemDirectXRendererDraw, PictureBeyondTheSurfaceBoundIsScaledWhole)
{
    const int pw = 10192, ph = 16;
    KemYuv420Image picture;
    ASSERT_NE(KemYuv420ImageConstruct(&picture, pw, ph, nullptr, KemAllocatorGetDefault()), nullptr);
    for (int y = 0; y < ph; y++)
        for (int x = 0; x < pw; x++)
            KemYuv420ImageGetY(&picture)[(size_t)y * KemYuv420ImageGetYStride(&picture) + x] = x < pw / 2 ? 16 : 235;
    for (int y = 0; y < ph / 2; y++)
    {
        memset(KemYuv420ImageGetU(&picture) + (size_t)y * KemYuv420ImageGetUStride(&picture), 128, pw / 2);
        memset(KemYuv420ImageGetV(&picture) + (size_t)y * KemYuv420ImageGetVStride(&picture), 128, pw / 2);
    }
    TestWindow w(400, 40);
    EXPECT_EQ(w.Render({0, 0, 400, 40}, &picture), KemDirectXRenderDrawn);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(Grab(w.hwnd, 400, 40, &shown));
    EXPECT_LT(Pixel(shown, 400, 190, 20) & 0xFF, 8u);
    EXPECT_GT(Pixel(shown, 400, 210, 20) & 0xFF, 240u) << "a cut picture would still be dark here";
    KemYuv420ImageDestruct(&picture);
}

// A solid picture of one colour.
void Solid(KemYuv420Image* image, int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    ASSERT_NE(KemYuv420ImageConstruct(image, w, h, nullptr, KemAllocatorGetDefault()), nullptr);
    for (int r = 0; r < h; r++)
        memset(KemYuv420ImageGetY(image) + (size_t)r * KemYuv420ImageGetYStride(image), y, w);
    for (int r = 0; r < h / 2; r++)
    {
        memset(KemYuv420ImageGetU(image) + (size_t)r * KemYuv420ImageGetUStride(image), u, w / 2);
        memset(KemYuv420ImageGetV(image) + (size_t)r * KemYuv420ImageGetVStride(image), v, w / 2);
    }
}

// Solid pictures at sizes where the filters fold onto the edges or need more than eight taps,
// in odd-sized destinations: every shown pixel has the picture's one colour.
TEST_F(KemDirectXRendererDraw, SolidPicturesStaySolidAtEveryRatio)
{
    struct Size
    {
        int pictureWidth, pictureHeight;
        KemRect dest;
    } sizes[] = {{2, 2, {0, 0, 97, 61}}, {6, 4, {3, 5, 100, 80}}, {1000, 600, {-7, 1, 93, 71}}, {64, 48, {0, 0, 64, 48}}};
    TestWindow w(100, 80);
    for (const Size& size : sizes)
    {
        KemYuv420Image picture;
        Solid(&picture, size.pictureWidth, size.pictureHeight, 120, 90, 200);
        EXPECT_EQ(w.Render(size.dest, &picture), KemDirectXRenderDrawn);
        std::vector<uint8_t> shown;
        ASSERT_TRUE(Grab(w.hwnd, 100, 80, &shown));
        uint32_t colour = Pixel(shown, 100, std::max(0, size.dest.left), std::max(0, size.dest.top)), off = 0;
        for (int y = std::max(0, size.dest.top); y < std::min(80, size.dest.bottom); y++)
            for (int x = std::max(0, size.dest.left); x < std::min(100, size.dest.right); x++)
                off += Pixel(shown, 100, x, y) != colour;
        EXPECT_EQ(off, 0u) << size.pictureWidth << " x " << size.pictureHeight;
        EXPECT_NE(colour, 0x204060u);
        KemYuv420ImageDestruct(&picture);
    }
}

void AddLabel(TestWindow* w, int x, int y, int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha,
              const char* text)
{
    KemVideoLabel label;
    KemVideoLabelConstruct(&label, x, y, width, height, KemAllocatorGetDefault());
    label.red = r;
    label.green = g;
    label.blue = b;
    label.alpha = alpha;
    label.textAlignment = 0;
    if (text)
    {
        KemLabelTextSegment segment;
        KemLabelTextSegmentConstruct(&segment, text, nullptr, 255, 255, 255, KemAllocatorGetDefault());
        KemVector_KemLabelTextSegmentPushBack(&label.segments, &segment);
        KemLabelTextSegmentDestruct(&segment);
    }
    KemMutexLock(&w->labelLock);
    KemVector_KemVideoLabelPushBack(&w->labels, &label);
    KemMutexUnlock(&w->labelLock);
    KemVideoLabelDestruct(&label);
}

int Channel(uint32_t rgb, int shift) { return (int)(rgb >> shift) & 255; }

TEST_F(KemDirectXRendererLabels, BackgroundBlendsPictureAndTextStaysInside)
{
    KemYuv420Image picture;
    Solid(&picture, 320, 240, 120, 90, 200);
    TestWindow w(640, 480);
    // Background at half opacity over the left quarter; white text in the lower band.
    AddLabel(&w, 0, 0, 25, 50, 200, 30, 10, 128, nullptr);
    AddLabel(&w, 10, 80, 80, 10, 0, 0, 0, 0, "Participant name");
    EXPECT_EQ(w.Render({0, 0, 640, 480}, &picture), KemDirectXRenderDrawn);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(Grab(w.hwnd, 640, 480, &shown));
    uint32_t under = Pixel(shown, 640, 400, 100), blended = Pixel(shown, 640, 50, 100);
    const int label[3] = {200, 30, 10};
    for (int c = 0; c < 3; c++)
    {
        int expected = (label[c] * 128 + Channel(under, 16 - 8 * c) * 127 + 127) / 255;
        EXPECT_NEAR(Channel(blended, 16 - 8 * c), expected, 1) << "channel " << c;
    }
    EXPECT_EQ(Pixel(shown, 640, 160, 100), under) << "outside the label's 160 pixels";
    // Text pixels: some white ones, all inside the label's rectangle (64, 384)-(576, 432).
    int white = 0, outside = 0;
    for (int y = 250; y < 480; y++)
        for (int x = 0; x < 640; x++)
        {
            uint32_t p = Pixel(shown, 640, x, y);
            if (p == under)
                continue;
            if (x >= 64 && x < 576 && y >= 384 && y < 432)
                white += p == 0xFFFFFF;
            else
                outside++;
        }
    EXPECT_GT(white, 50);
    EXPECT_EQ(outside, 0);
    const KemDirectXLabelImage* text = w.renderer.device.labelImages->next;
    EXPECT_EQ(text->textHeight, 48) << "fits at the label's height";
    EXPECT_LT(text->textWidth, 512);
    KemYuv420ImageDestruct(&picture);
}

TEST_F(KemDirectXRendererLabels, TextTooWideEndsAtHeightOneAndZeroHeightMakesNoFont)
{
    TestWindow w(200, 100);
    AddLabel(&w, 0, 0, 2, 50, 0, 0, 0, 255, "far too long a text for four pixels");
    AddLabel(&w, 0, 60, 50, 0, 0, 0, 0, 255, "no height");
    EXPECT_EQ(w.Render({0, 0, 0, 0}, nullptr), KemDirectXRenderDrawn);
    const KemDirectXLabelImage* narrow = w.renderer.device.labelImages;
    EXPECT_EQ(narrow->textHeight, 1);
    const KemDirectXLabelFont* fonts = w.renderer.device.labelFonts;
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(fonts->height, 1);
    ASSERT_NE(fonts->next, nullptr);
    EXPECT_EQ(fonts->next->face, nullptr) << "a label of height 0 opens no face";
    // A removed label's image and font are freed at the next frame.
    KemMutexLock(&w.labelLock);
    KemVector_KemVideoLabelPopBack(&w.labels);
    KemMutexUnlock(&w.labelLock);
    EXPECT_EQ(w.Render({0, 0, 0, 0}, nullptr), KemDirectXRenderDrawn);
    EXPECT_EQ(w.renderer.device.labelImages->next, nullptr);
    EXPECT_EQ(w.renderer.device.labelFonts->next, nullptr);
}

TEST_F(KemDirectXRendererLabels, PictureKeepsItsAspectAtTheAlignment)
{
    TestWindow w(400, 200);
    // A 2 x 1 opaque red picture in a 200 x 200 label: 200 x 100, at the bottom (0), middle
    // (1) or top (2).
    const uint8_t red[8] = {255, 0, 0, 255, 255, 0, 0, 255};
    const int tops[3] = {100, 50, 0};
    for (uint32_t alignment = 0; alignment < 3; alignment++)
    {
        KemMutexLock(&w.labelLock);
        KemVector_KemVideoLabelClear(&w.labels);
        KemMutexUnlock(&w.labelLock);
        AddLabel(&w, 0, 0, 50, 100, 0, 0, 0, 0, nullptr);
        KemMutexLock(&w.labelLock);
        KemVideoLabel* label = KemVector_KemVideoLabelAt(&w.labels, 0);
        ASSERT_TRUE(KemVideoLabelSetPicture(label, red, 2, 1, 0));
        label->pictureAlignment = alignment;
        KemMutexUnlock(&w.labelLock);
        EXPECT_EQ(w.Render({0, 0, 0, 0}, nullptr), KemDirectXRenderDrawn);
        std::vector<uint8_t> shown;
        ASSERT_TRUE(Grab(w.hwnd, 400, 200, &shown));
        for (int y = 0; y < 200; y += 10)
            EXPECT_EQ(Pixel(shown, 400, 100, y) == 0xFF0000, y >= tops[alignment] && y < tops[alignment] + 100)
                << "alignment " << alignment << " row " << y;
        EXPECT_EQ(Pixel(shown, 400, 300, 120), 0x204060u);
    }
}

TEST_F(KemDirectXRendererDevices, HiddenWindowGivesUpItsDeviceAndShowingMakesANewOne)
{
    KemYuv420Image picture;
    Solid(&picture, 64, 48, 100, 128, 128);
    TestWindow w(320, 240);
    EXPECT_EQ(w.Render({0, 0, 320, 240}, &picture), KemDirectXRenderDrawn);
    uint32_t built = KemDirectXRendererGetDevicesBuilt();
    KemDirectXRendererHide(&w.renderer);
    EXPECT_EQ(w.Render({0, 0, 320, 240}, &picture), KemDirectXRenderHidden);
    EXPECT_EQ(w.renderer.device.surface, nullptr);
    EXPECT_EQ(w.Render({0, 0, 320, 240}, &picture), KemDirectXRenderHidden);
    KemDirectXRendererShow(&w.renderer);
    EXPECT_EQ(w.Render({0, 0, 320, 240}, &picture), KemDirectXRenderDrawn);
    EXPECT_EQ(KemDirectXRendererGetDevicesBuilt(), built + 1);
    EXPECT_NE(w.renderer.device.surface, nullptr);
    KemYuv420ImageDestruct(&picture);
}

TEST_F(KemDirectXRendererDevices, ResizeAndMoveToTheOtherMonitorBringNewDevices)
{
    KemYuv420Image picture;
    Solid(&picture, 64, 48, 100, 128, 128);
    TestWindow w(320, 240, 100, 100);
    EXPECT_EQ(w.Render({0, 0, 320, 240}, &picture), KemDirectXRenderDrawn);
    EXPECT_EQ(w.renderer.device.adapter, 0u);
    EXPECT_EQ(KemDirectXRendererGetRefreshRate(&w.renderer), w.renderer.device.refreshRate);
    EXPECT_GT(w.renderer.device.refreshRate, 0u);
    w.Resize(500, 300);
    EXPECT_TRUE(w.RenderUntilDevice({0, 0, 500, 300}, &picture, 0));
    XMoveWindow(g_display, w.hwnd, 900, 100);
    XSync(g_display, False);
    EXPECT_TRUE(w.RenderUntilDevice({0, 0, 500, 300}, &picture, 1));
    std::vector<uint8_t> shown;
    ASSERT_TRUE(Grab(w.hwnd, 500, 300, &shown));
    EXPECT_EQ(Pixel(shown, 500, 499, 299), Pixel(shown, 500, 0, 0)) << "the picture fills the new size";
    KemYuv420ImageDestruct(&picture);
}

TEST_F(KemDirectXRendererDevices, LostDevicesReportSix)
{
    KemYuv420Image picture;
    Solid(&picture, 64, 48, 100, 128, 128);
    {
        // A window that never existed: the attach fails.
        TestWindow w(64, 48);
        uint32_t real = w.hwnd;
        w.hwnd = real + 0x100000;
        EXPECT_EQ(w.Render({0, 0, 64, 48}, &picture), KemDirectXRenderDeviceLost);
        w.hwnd = real;
    }
    {
        // A destroyed window.
        TestWindow w(64, 48);
        EXPECT_EQ(w.Render({0, 0, 64, 48}, &picture), KemDirectXRenderDrawn);
        XDestroyWindow(g_display, w.hwnd);
        XSync(g_display, False);
        EXPECT_EQ(w.Render({0, 0, 64, 48}, &picture), KemDirectXRenderDeviceLost);
        EXPECT_EQ(w.renderer.device.surface, nullptr);
        w.hwnd = 0;
    }
    KemYuv420ImageDestruct(&picture);
}

// Kept out of the ThreadSanitizer run: after the server goes, Xlib's own error path unlocks its
// display lock in a way the sanitizer reports.
TEST_F(KemDirectXRendererServerLoss, ServerGoneUnderAWorkingDeviceReportsSix)
{
    KemYuv420Image picture;
    Solid(&picture, 64, 48, 100, 128, 128);
    {
        // A server that goes away under a working device.
        KemX11TestServer other;
        ASSERT_TRUE(other.Start(320, 240, false));
        ::Display* d = XOpenDisplay(other.Display().c_str());
        ASSERT_NE(d, nullptr);
        Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 48, 0, 0, 0);
        XMapWindow(d, window);
        XSync(d, False);
        PlatformX11SetDisplayName(other.Display().c_str());
        PlatformX11SetMemoryMonitors(nullptr, -1);
        uint32_t hwnd = (uint32_t)window;
        uint32_t mode = 2;
        KemDirectXWindowView view{&hwnd, nullptr, nullptr, &mode, nullptr, nullptr};
        KemDirectXRenderer renderer;
        ASSERT_NE(KemDirectXRendererConstruct(&renderer, &view, KemAllocatorGetDefault()), nullptr);
        KemDirectXRendererShow(&renderer);
        KemRect dest{0, 0, 64, 48};
        EXPECT_EQ(KemDirectXRendererRenderImage(&renderer, &view, &dest, &picture), KemDirectXRenderDrawn);
        XCloseDisplay(d);
        other.Stop();
        EXPECT_EQ(KemDirectXRendererRenderImage(&renderer, &view, &dest, &picture), KemDirectXRenderDeviceLost);
        KemDirectXRendererDestruct(&renderer);
        PlatformX11CloseThreadConnection();
        PlatformX11SetDisplayName(g_server->Display().c_str());
        PlatformX11SetMemoryMonitors(kMonitors, 2);
    }
    KemYuv420ImageDestruct(&picture);
}

TEST_F(KemDirectXRendererDevices, EmptyPictureShowsTheBackground)
{
    TestWindow w(120, 80);
    EXPECT_EQ(w.Render({0, 0, 0, 0}, nullptr), KemDirectXRenderDrawn);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(Grab(w.hwnd, 120, 80, &shown));
    EXPECT_EQ(Pixel(shown, 120, 0, 0), 0x204060u);
    EXPECT_EQ(Pixel(shown, 120, 119, 79), 0x204060u);
    EXPECT_EQ(KemDirectXRendererGetRefreshRate(nullptr), 0u);
}

// Show, hide, vsync and path changes from another thread while frames are drawn.
TEST_F(KemDirectXRendererThreads, SettersRaceWithRendering)
{
    KemYuv420Image picture;
    Solid(&picture, 640, 480, 100, 128, 128);
    TestWindow w(160, 120);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; !done.load(); i++)
        {
            if (i % 2)
                KemDirectXRendererHide(&w.renderer);
            else
                KemDirectXRendererShow(&w.renderer);
            KemDirectXRendererSetVsync(&w.renderer, i % 3 == 0);
            KemDirectXRendererSetCpuColorConversion(&w.renderer, i % 5 == 0);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 60; i++)
    {
        int32_t r = w.Render({0, 0, 160, 120}, &picture);
        EXPECT_TRUE(r == KemDirectXRenderDrawn || r == KemDirectXRenderHidden) << r;
    }
    done = true;
    other.join();
    PlatformX11CloseThreadConnection();
    KemYuv420ImageDestruct(&picture);
}
} // namespace

// The application renderer: display-list ranges, window choice, merged update passes, and,
// on a private X server, which window each remote source lands in.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemTestWatchdog.h"
#include "Render/tests/KemWindowTesting.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/KemAppRendererInternal.h"
#include "appframework/testing/KemAppRendererTesting.h"

namespace app_renderer_test
{
using kem_test::KemLogCapture;
using app_renderer_testing::StartWindows;
using app_renderer_testing::StopWindows;
}
namespace app_renderer_test
{
TEST(KemAppRendererRanges, FollowTheListSizes)
{
    struct Case
    {
        uint32_t pinned, selected, always, docked;
        bool selfView;
        KemAppRendererRanges want; // remote windows, tiles, kept, dynamic first/end, other end
    } cases[] = {
        {3, 5, 2, 1, false, {10, 10, 5, 4, 8, 10}},
        {0, 16, 3, 0, false, {18, 18, 15, 0, 15, 18}}, // 19 sources: one selected drops out
        {0, 16, 2, 0, true, {17, 18, 15, 0, 15, 17}},  // 18 with the self-view tile
        {2, 16, 5, 1, false, {18, 18, 11, 3, 13, 18}},
        {0, 0, 19, 0, false, {18, 18, 0, 0, 0, 19}}, // nothing selected to drop
        {0, 0, 0, 0, true, {0, 1, 0, 0, 0, 0}},
        {20, 0, 0, 0, false, {18, 18, 0, 18, 18, 20}},
    };
    for (const Case& c : cases)
    {
        KemAppRendererRanges got = KemAppRendererComputeRanges(c.pinned, c.selected, c.always, c.docked, c.selfView);
        SCOPED_TRACE(testing::Message() << c.pinned << "/" << c.selected << "/" << c.always << " docked " << c.docked
                                        << " self " << c.selfView);
        EXPECT_EQ(got.remoteWindows, c.want.remoteWindows);
        EXPECT_EQ(got.tiles, c.want.tiles);
        EXPECT_EQ(got.kept, c.want.kept);
        EXPECT_EQ(got.dynamicFirst, c.want.dynamicFirst);
        EXPECT_EQ(got.dynamicEnd, c.want.dynamicEnd);
        EXPECT_EQ(got.otherEnd, c.want.otherEnd);
    }
}

TEST(KemAppRendererChooseWindows, SourcesKeepEqualTilesOnly)
{
    const uint32_t N = KEM_APP_RENDERER_NO_WINDOW;
    struct Case
    {
        const char* what;
        uint32_t n;
        std::vector<uint32_t> current, ranks;
        bool anyRank;
        std::vector<uint32_t> want;
    } cases[] = {
        {"new sources take windows in order", 3, {N, N, N}, {0, 0, 0}, false, {0, 1, 2}},
        {"equal tiles swapped back", 3, {2, 1, 0}, {0, 0, 0}, false, {2, 1, 0}},
        {"a big tile is not traded for a small one", 3, {1, 0, 2}, {0, 1, 1}, false, {0, 1, 2}},
        {"any rank with equal distribution", 3, {1, 0, 2}, {0, 1, 1}, true, {1, 0, 2}},
        {"windows beyond the count are not kept", 2, {5, 0}, {0, 0, 0, 0, 0, 0}, false, {1, 0}},
        {"a new source fills the gap", 3, {N, 0, 1}, {0, 0, 0}, false, {2, 0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> ranks(KEM_APP_RENDERER_WINDOWS, 0);
        std::copy(c.ranks.begin(), c.ranks.end(), ranks.begin());
        std::vector<uint32_t> got(c.n);
        KemAppRendererChooseWindows(c.n, c.current.data(), ranks.data(), c.anyRank, got.data());
        EXPECT_EQ(got, c.want);
    }
}

// The update cycle alone: passes run by whoever started the update, requests made meanwhile
// merged into one more pass.
struct UpdateProbe
{
    KemAppRendererUpdateState state;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<uint32_t> seen{0}; // every flag bit that ran
    std::atomic<int> passes{0};
    UpdateProbe()
    {
        KemMutexConstruct(&state.lock);
        state.pending = 0;
        state.running = 0;
    }
    ~UpdateProbe() { KemMutexDestruct(&state.lock); }
    template <typename Step> void Update(uint32_t flags, Step step)
    {
        if (!KemAppRendererUpdateBegin(&state, flags))
            return;
        do
        {
            if (inside.fetch_add(1) != 0)
                overlaps++;
            passes++;
            seen |= flags;
            step(flags);
            inside--;
        } while ((flags = KemAppRendererUpdateNext(&state)) != 0);
    }
};

TEST(KemAppRendererUpdateCycle, RequestFromInsideAPassRunsOnceMoreMerged)
{
    UpdateProbe probe;
    std::vector<uint32_t> ran;
    probe.Update(0x1, [&](uint32_t flags) {
        ran.push_back(flags);
        if (ran.size() == 1)
        {
            probe.Update(0x8, [](uint32_t) { ADD_FAILURE() << "ran inside a pass"; });
            probe.Update(0x10, [](uint32_t) { ADD_FAILURE() << "ran inside a pass"; });
        }
    });
    EXPECT_EQ(ran, (std::vector<uint32_t>{0x1, 0x18}));
    EXPECT_EQ(probe.state.running, 0);
    // Over: the next request runs at once.
    probe.Update(0x4, [&](uint32_t flags) { ran.push_back(flags); });
    EXPECT_EQ(ran.back(), 0x4u);
}

TEST(KemAppRendererUpdateThreads, RequestsFromManyThreadsNeverOverlap)
{
    UpdateProbe probe;
    const uint32_t bits[] = {0x1, 0x2, 0x4, 0x8, 0x10};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i)
                probe.Update(bits[(t + i) % 5], [](uint32_t) { std::this_thread::yield(); });
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(probe.overlaps.load(), 0);
    EXPECT_EQ(probe.seen.load(), 0x1Fu);
    EXPECT_LE(probe.passes.load(), 1200);
    EXPECT_EQ(probe.state.running, 0);
    EXPECT_EQ(probe.state.pending, 0u);
}

// ---- on a private X server ----------------------------------------------------------------

struct Remote
{
    KemRemoteParticipant* participant = nullptr;
    KemRemoteSource* camera = nullptr;
};

// Each case on a private X server of its own, with openbox and without a window manager.
class KemAppRendererWindows : public ::testing::TestWithParam<bool>
{
  protected:
    KemX11TestServer* server_ = nullptr;
    void SetUp() override { StartWindows(&server_, 1280, 1024, GetParam(), {}); }

    KemAppRenderer* r = nullptr;
    std::vector<Remote> remotes;
    std::vector<std::pair<uint32_t, KemRemoteSource*>> events;

    void Build(uint32_t width = 640, uint32_t height = 360)
    {
        r = new KemAppRenderer();
        ASSERT_NE(KemAppRendererConstruct(r, width, height, nullptr, 16, 0, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, this, KemAllocatorGetDefault()),
                  nullptr);
        KemAppRendererSetWindowEventCallback(r, [](KemAppRenderer*, uint32_t type, void*,
                                                   const KemAppRendererEventSource* es, void* ud) {
            auto* self = (KemAppRendererWindows*)ud;
            self->events.emplace_back(type, es && es->source ? *es->source : nullptr);
        });
        KemAppRendererStartMedia(r);
    }
    void TearDown() override
    {
        for (Remote& rm : remotes)
        {
            if (rm.camera)
            {
                OnRemoteSourceRemoved(r, rm.participant, rm.camera);
                KemRemoteSourceRelease(rm.camera);
            }
            KemAppRendererOnRemoteParticipantRemoved(r, rm.participant);
            KemRemoteParticipantRelease(rm.participant);
        }
        if (r)
        {
            KemAppRendererDestruct(r);
            delete r;
        }
        StopWindows(&server_);
    }
    // A participant with one camera, known to the renderer (not selected yet).
    Remote& AddRemote(const std::string& name)
    {
        Remote rm;
        KemUri uri;
        KemUriConstructCStr(&uri, ("scip:" + name + "@x.test").c_str(), KemAllocatorGetDefault());
        KemVector_KemMediaSource none;
        KemVector_KemMediaSourceConstructDefault(&none, KemAllocatorGetDefault());
        rm.participant = KemRemoteParticipantCreate(&uri, name.c_str(), &none, nullptr, KemAllocatorGetDefault());
        KemVector_KemMediaSourceDestruct(&none);
        KemUriDestruct(&uri);
        KemAppRendererOnRemoteParticipantAdded(r, rm.participant);
        remotes.push_back(rm);
        return remotes.back();
    }
    void AddCamera(Remote& rm, uint32_t id)
    {
        KemMediaSource ms;
        KemMediaSourceConstruct(&ms, KemAppSourceCamera, id, KemAllocatorGetDefault());
        rm.camera = KemRemoteSourceCreate(&ms, rm.participant, KemAllocatorGetDefault());
        KemMediaSourceDestruct(&ms);
        OnRemoteSourceAdded(r, rm.participant, rm.camera);
    }
    void Select(std::vector<std::pair<size_t, uint32_t>> moves, uint32_t total)
    {
        std::vector<KemRemoteParticipant*> ps;
        std::vector<uint32_t> olds, news;
        for (auto& m : moves)
        {
            ps.push_back(remotes[m.first].participant);
            olds.push_back(KemAppRendererGetParticipantData(remotes[m.first].participant)->position);
            news.push_back(m.second);
        }
        OnSelectionChange(r, ps.data(), olds.data(), news.data(), (uint32_t)ps.size(), total);
    }
    // A call without router selection and one camera of name, detached into a floating window.
    KemFloatingWindow* FloatingCamera(const char* name)
    {
        Build();
        KemAppRendererOnCallEstablished(r, false);
        AddCamera(AddRemote(name), 1);
        return KemAppRendererSetVideoMode(r, remotes[0].camera, KemAppViewFloating);
    }
    uint32_t WindowOf(const Remote& rm)
    {
        KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(rm.camera);
        return vd->staticIndex != KEM_APP_RENDERER_NO_WINDOW ? vd->staticIndex : vd->dynamicIndex;
    }
    static int ShownId(KemWindow* w) { return app_renderer_testing::ShownLuma(w); }
};

TEST_P(KemAppRendererWindows, SelectedCamerasGetWindowsFramesLandAndEqualTilesKeepTheirSources)
{
    Build();
    KemAppRendererOnCallEstablished(r, true);
    for (int i = 0; i < 3; ++i)
        AddRemote("p" + std::to_string(i));
    // Selected before the camera arrives: displayed as soon as it is added.
    Select({{0, 0}, {1, 1}, {2, 2}}, 3);
    for (int i = 0; i < 3; ++i)
        AddCamera(remotes[i], 10 + i);
    EXPECT_EQ(r->lists.remoteWindows, 3u);
    std::vector<uint32_t> before;
    for (int i = 0; i < 3; ++i)
    {
        before.push_back(WindowOf(remotes[i]));
        EXPECT_LT(before.back(), 3u);
    }
    EXPECT_NE(before[0], before[1]);
    EXPECT_NE(before[1], before[2]);
    for (int i = 0; i < 3; ++i)
    {
        KemWindowTestFrame f((uint8_t)(100 + i), KemTimeGetCurrentMonotonicTime(), 64, 36);
        OnReceivedMedia(r, remotes[i].camera, &f);
    }
    for (int i = 0; i < 3; ++i)
    {
        KemWindow* w = &r->windows[before[i]];
        EXPECT_TRUE(KemTestWaitUntil([&] { return ShownId(w) == 100 + i; })) << "window " << before[i];
    }
    // The loudest order reverses: the display list is sorted anew, but the tiles are all of one
    // size, so every source stays where it was.
    Select({{0, 2}, {2, 0}}, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WindowOf(remotes[i]), before[i]);
    // Leaving the selection frees the window; frames for it are tossed.
    KemLogCapture log;
    Select({{1, KEM_APP_RENDERER_NOT_SELECTED}}, 2);
    EXPECT_EQ(r->lists.remoteWindows, 2u);
    EXPECT_EQ(WindowOf(remotes[1]), KEM_APP_RENDERER_NO_WINDOW);
    KemWindowTestFrame f(7, KemTimeGetCurrentMonotonicTime(), 64, 36);
    OnReceivedMedia(r, remotes[1].camera, &f);
    EXPECT_EQ(log.Count("Tossing frame for p1"), 1u);
}

// Flat frames read back from the X server: each colour shows in the window of its source, and
// again after a resize with its stream paused.
TEST_P(KemAppRendererWindows, FlatFramesShowInTheirSourcesWindows)
{
    Build();
    KemAppRendererOnCallEstablished(r, false);
    AddCamera(AddRemote("white"), 1);
    AddCamera(AddRemote("black"), 2);
    const uint8_t luma[2] = {235, 16};
    for (int i = 0; i < 2; ++i)
    {
        KemWindowTestFrame f(luma[i], KemTimeGetCurrentMonotonicTime(), 64, 36);
        uint8_t* y = KemYuv420ImageGetY(&f.image);
        for (uint32_t row = 0; row < 36; ++row)
            std::memset(y + row * KemYuv420ImageGetYStride(&f.image), luma[i], 64);
        for (uint32_t row = 0; row < 18; ++row)
        {
            std::memset(KemYuv420ImageGetU(&f.image) + row * KemYuv420ImageGetUStride(&f.image), 128, 32);
            std::memset(KemYuv420ImageGetV(&f.image) + row * KemYuv420ImageGetVStride(&f.image), 128, 32);
        }
        OnReceivedMedia(r, remotes[i].camera, &f);
    }
    Display* x = XOpenDisplay(server_->Display().c_str());
    ASSERT_NE(x, nullptr);
    // The green component at the centre of a window (-1 when it cannot be read).
    auto centre = [&](KemWindow* w) {
        KemRect c;
        KemWindowGetRects(w, &c, nullptr);
        XImage* img = XGetImage(x, w->hwnd, c.right / 2, c.bottom / 2, 1, 1, AllPlanes, ZPixmap);
        if (!img)
            return -1;
        int g = (int)((img->f.get_pixel(img, 0, 0) >> 8) & 0xFF);
        img->f.destroy_image(img);
        return g;
    };
    KemWindow* white = &r->windows[WindowOf(remotes[0])];
    KemWindow* black = &r->windows[WindowOf(remotes[1])];
    EXPECT_TRUE(KemTestWaitUntil([&] { return centre(white) > 200; })) << centre(white);
    EXPECT_TRUE(KemTestWaitUntil([&] { return centre(black) >= 0 && centre(black) < 30; })) << centre(black);
    // The streams pause and the window grows: the server empties the resized tiles (black),
    // and each shows its last picture again without a new frame.
    KemRect before;
    KemWindowGetRects(white, &before, nullptr);
    KemWindowSetClientSize(&r->mainWindow, 800, 450);
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemRect now;
        KemWindowGetRects(white, &now, nullptr);
        return now.right != before.right || now.bottom != before.bottom;
    }));
    EXPECT_TRUE(KemTestWaitUntil([&] { return centre(white) > 200; })) << centre(white);
    XCloseDisplay(x);
}

TEST_P(KemAppRendererWindows, NineteenthSourceOrEighteenthWithSelfViewIsNotDisplayed)
{
    Build();
    KemAppRendererOnCallEstablished(r, false); // every camera is always shown
    KemLogCapture log;
    for (int i = 0; i < 19; ++i)
        AddCamera(AddRemote("q" + std::to_string(i)), 100 + i);
    KemAppRendererUpdate(r, KemAppRendererUpdateAll);
    EXPECT_EQ(r->lists.remoteWindows, 18u);
    std::vector<bool> used(KEM_APP_RENDERER_WINDOWS, false);
    uint32_t hidden = 0;
    for (Remote& rm : remotes)
    {
        uint32_t w = WindowOf(rm);
        if (w == KEM_APP_RENDERER_NO_WINDOW)
            hidden++;
        else
        {
            EXPECT_FALSE(used[w]) << "window " << w << " given twice";
            used[w] = true;
        }
    }
    EXPECT_EQ(hidden, 1u);
    EXPECT_GE(log.Count("not displayed. No more windows."), 1u);

    KemAppRendererEnablePreview(r, true); // mode 2: the self-view takes a tile
    EXPECT_EQ(r->lists.remoteWindows, 17u);
    EXPECT_EQ(r->lists.tiles, 18u);
    hidden = 0;
    for (Remote& rm : remotes)
        hidden += WindowOf(rm) == KEM_APP_RENDERER_NO_WINDOW;
    EXPECT_EQ(hidden, 2u);
    KemWindowTestFrame self(55, KemTimeGetCurrentMonotonicTime(), 64, 36);
    KemAppRendererRenderPreviewFrame(r, &self);
    EXPECT_TRUE(KemTestWaitUntil([&] { return ShownId(&r->windows[17]) == 55; }));
}

TEST_P(KemAppRendererWindows, MediaWhileStoppedIsDroppedWithoutTouchingWindows)
{
    Build();
    KemAppRendererOnCallEstablished(r, false);
    AddCamera(AddRemote("m"), 1);
    uint32_t w = WindowOf(remotes[0]);
    ASSERT_LT(w, KEM_APP_RENDERER_WINDOWS);
    KemAppRendererStopMedia(r);
    KemWindowTestFrame f(9, KemTimeGetCurrentMonotonicTime(), 64, 36);
    OnReceivedMedia(r, remotes[0].camera, &f);
    EXPECT_EQ(ShownId(&r->windows[w]), -1);
    EXPECT_EQ(KemAppRendererGetVideoSourceData(remotes[0].camera)->lastWidth, 0u);
}

TEST_P(KemAppRendererWindows, PreviewModesPlaceTheSelfViewAndOnlyModeTwoChangesTheLayout)
{
    Build(1024, 768);
    uint32_t passes = r->update.passes;
    KemAppRendererEnablePreview(r, true);
    EXPECT_GT(r->update.passes.load(), passes); // mode 2 takes a tile
    EXPECT_EQ(r->lists.tiles, 1u);

    passes = r->update.passes;
    KemAppRendererSetPreviewMode(r, 0);
    EXPECT_GT(r->update.passes.load(), passes);
    ASSERT_NE(r->preview, nullptr);
    KemRect full = r->preview->window.windowRect;
    EXPECT_EQ(full.left, -128);
    EXPECT_EQ(full.top, 24);
    EXPECT_EQ(full.right, 1152);
    EXPECT_EQ(full.bottom, 744);
    EXPECT_EQ(r->lists.tiles, 0u);

    passes = r->update.passes;
    KemAppRendererSetPreviewMode(r, 1);
    EXPECT_EQ(r->update.passes.load(), passes); // 0 -> 1 keeps the layout
    KemRect corner = r->preview->window.windowRect;
    // A fifth of 1024x768 holds 204x114 at 16:9, 4 pixels inside the bottom-right corner.
    EXPECT_EQ(corner.right, 1020);
    EXPECT_EQ(corner.bottom, 764);
    EXPECT_EQ(corner.right - corner.left, 204);
    EXPECT_EQ(corner.bottom - corner.top, 114);

    KemAppRendererSetPreviewMode(r, 3);
    EXPECT_EQ(r->update.passes.load(), passes);
    EXPECT_EQ(r->preview->window.clientRect.right, 400);
    EXPECT_EQ(r->preview->window.clientRect.bottom, 300);
    KemAppRendererSetPreviewMode(r, 3); // unchanged: nothing
    EXPECT_EQ(r->update.passes.load(), passes);
    KemAppRendererSetPreviewMode(r, 2);
    EXPECT_EQ(r->preview, nullptr);
    EXPECT_GT(r->update.passes.load(), passes);
}

TEST_P(KemAppRendererWindows, FloatingWindowShowsTheSourceAndDocksItWhenReleased)
{
    KemFloatingWindow* fw = FloatingCamera("f");
    ASSERT_NE(fw, nullptr);
    EXPECT_TRUE(KemAppRendererHasFloatingWindow(r));
    EXPECT_EQ(fw->window.clientRect.right, 1280);
    EXPECT_EQ(fw->window.clientRect.bottom, 720);
    EXPECT_EQ(WindowOf(remotes[0]), KEM_APP_RENDERER_NO_WINDOW);
    KemWindowTestFrame f(77, KemTimeGetCurrentMonotonicTime(), 64, 36);
    OnReceivedMedia(r, remotes[0].camera, &f);
    EXPECT_TRUE(KemTestWaitUntil([&] { return ShownId(&fw->window) == 77; }));

    events.clear();
    EXPECT_EQ(KemAppRendererSetVideoMode(r, remotes[0].camera, KemAppViewDynamic), nullptr);
    EXPECT_FALSE(KemAppRendererHasFloatingWindow(r));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, (uint32_t)KemWindowEventClosed);
    EXPECT_EQ(events[0].second, remotes[0].camera);
    EXPECT_EQ(KemAppRendererGetVideoSourceData(remotes[0].camera)->viewType, (uint32_t)KemAppViewDynamic);
}

// A source that changes windows, or keeps its window as it is pinned, shows its last picture
// there at once: a paused stream or a still share would otherwise leave its tile blank until its
// next frame.
TEST_P(KemAppRendererWindows, ASourceThatChangesWindowsKeepsShowingItsPicture)
{
    Build();
    KemAppRendererOnCallEstablished(r, true);
    for (int i = 0; i < 3; ++i)
        AddCamera(AddRemote("m" + std::to_string(i)), 1 + i);
    Select({{0, 0}, {1, 1}, {2, 2}}, 3);
    for (int i = 0; i < 3; ++i)
    {
        KemWindowTestFrame f((uint8_t)(100 + i), KemTimeGetCurrentMonotonicTime(), 64, 36);
        OnReceivedMedia(r, remotes[i].camera, &f);
    }
    auto shows = [&](int i) {
        return KemTestWaitUntil([&] {
            uint32_t w = WindowOf(remotes[i]);
            return w < KEM_APP_RENDERER_WINDOWS && ShownId(&r->windows[w]) == 100 + i;
        });
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(shows(i)) << "source " << i;
    // Pinned: from its dynamic index to a static one, in the same window.
    const uint32_t pinnedWindow = WindowOf(remotes[2]);
    ASSERT_TRUE(KemAppRendererPinVideo(r, remotes[2].camera, KemAppViewPinned));
    EXPECT_EQ(WindowOf(remotes[2]), pinnedWindow);
    EXPECT_TRUE(shows(2)) << "pinned";
    // The loudest order reverses (equal tiles: every source stays) and the third is unpinned;
    // then the first leaves the selection: the third, now first, moves into its window.
    Select({{0, 2}, {2, 0}}, 3);
    ASSERT_TRUE(KemAppRendererPinVideo(r, remotes[2].camera, KemAppViewDynamic));
    EXPECT_TRUE(shows(2)) << "unpinned";
    KemLogCapture log;
    const uint32_t freed = WindowOf(remotes[0]);
    Select({{0, KEM_APP_RENDERER_NOT_SELECTED}}, 2);
    EXPECT_EQ(WindowOf(remotes[2]), freed);
    EXPECT_EQ(log.Count("m2 moved from window"), 1u);
    EXPECT_TRUE(shows(2)) << "moved";
    EXPECT_TRUE(shows(1)) << "kept in window " << WindowOf(remotes[1]);
}

TEST_P(KemAppRendererWindows, PinnedParticipantSelectedByTheRouterIsShownOnce)
{
    Build();
    KemAppRendererOnCallEstablished(r, true);
    AddRemote("a");
    AddRemote("b");
    AddCamera(remotes[0], 1);
    AddCamera(remotes[1], 2);
    ASSERT_TRUE(KemAppRendererPinVideo(r, remotes[0].camera, KemAppViewPinned));
    EXPECT_FALSE(KemAppRendererPinVideo(r, remotes[0].camera, KemAppViewPinned)); // unchanged
    EXPECT_EQ(r->pinnedCount, 1u);
    KemLogCapture log;
    Select({{0, 0}, {1, 1}}, 2);
    EXPECT_EQ(log.Count("Ignoring the pinned remote participant (name = a"), 1u);
    EXPECT_EQ(r->lists.display.size(), 2u);
    EXPECT_LT(WindowOf(remotes[0]), 2u);
    EXPECT_LT(WindowOf(remotes[1]), 2u);
    EXPECT_NE(WindowOf(remotes[0]), WindowOf(remotes[1]));
    // Unpinning hands it back to the router's selection.
    ASSERT_TRUE(KemAppRendererPinVideo(r, remotes[0].camera, KemAppViewDynamic));
    EXPECT_EQ(r->pinnedCount, 0u);
    EXPECT_EQ(r->lists.display.size(), 2u);
}

TEST_P(KemAppRendererWindows, FloatingWindowSizeEventsStopOrResizeTheSource)
{
    KemFloatingWindow* fw = FloatingCamera("g");
    ASSERT_NE(fw, nullptr);
    KemLogCapture log;
    // The size events as the window loop hands them over, with the client size they report.
    KemWindowSizeEvent e{1, 0};
    KemRect saved = fw->window.clientRect;
    fw->window.clientRect = KemRect{0, 0, 0, 0};
    fw->window.eventCallback(&fw->window, KemWindowEventSize, &e, fw->window.userData);
    EXPECT_EQ(log.Count("Window minimized. Shutting off source."), 1u);
    fw->window.clientRect = KemRect{0, 0, 640, 360};
    fw->window.eventCallback(&fw->window, KemWindowEventSize, &e, fw->window.userData);
    EXPECT_EQ(log.Count("Window resized. Requesting new video size 640x360."), 1u);
    r->halfResolution = 1;
    fw->window.eventCallback(&fw->window, KemWindowEventSize, &e, fw->window.userData);
    EXPECT_EQ(log.Count("Window resized. Requesting new video size 320x180."), 1u);
    fw->window.clientRect = saved;
    // Keys and mouse go to the application with the source.
    events.clear();
    KemWindowKeyEvent key{0, 65, 1};
    fw->window.eventCallback(&fw->window, KemWindowEventKeyDown, &key, fw->window.userData);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, remotes[0].camera);
    // Closing it docks the source and tells the application.
    events.clear();
    fw->window.eventCallback(&fw->window, KemWindowEventClosed, nullptr, fw->window.userData);
    EXPECT_EQ(log.Count("Floating window closed. Docking the source."), 1u);
    EXPECT_FALSE(KemAppRendererHasFloatingWindow(r));
    EXPECT_EQ(KemAppRendererGetVideoSourceData(remotes[0].camera)->viewType, (uint32_t)KemAppViewDynamic);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, (uint32_t)KemWindowEventClosed);
    EXPECT_EQ(events.back().second, remotes[0].camera);
}

TEST_P(KemAppRendererWindows, VideoWindowEventsCarryTheShownSourceAndOddFramesAreHarmless)
{
    Build();
    KemAppRendererOnCallEstablished(r, false);
    AddCamera(AddRemote("e"), 1);
    uint32_t w = WindowOf(remotes[0]);
    ASSERT_LT(w, KEM_APP_RENDERER_WINDOWS);
    KemWindowMouseEvent mouse{};
    mouse.action = 0;
    mouse.button = 1;
    mouse.x = 5;
    mouse.y = 6;
    events.clear();
    KemAppRendererOnVideoWindowEvent(&r->windows[w], KemWindowEventMouseDown, &mouse, r);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, remotes[0].camera);
    // A window with nothing in it: kind 1, no source.
    uint32_t empty = (w + 1) % KEM_APP_RENDERER_WINDOWS;
    KemAppRendererOnVideoWindowEvent(&r->windows[empty], KemWindowEventMouseDown, &mouse, r);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second, nullptr);
    // Event types the video windows do not forward.
    KemAppRendererOnVideoWindowEvent(&r->windows[w], KemWindowEventRedraw, nullptr, r);
    EXPECT_EQ(events.size(), 2u);
    // Frames of no size, and a tall one (letterboxed), from the far end.
    KemWindowTestFrame tall(3, KemTimeGetCurrentMonotonicTime(), 16, 64);
    OnReceivedMedia(r, remotes[0].camera, &tall);
    EXPECT_EQ(r->windows[w].scalingMode, 2u);
    KemWindowTestFrame zero(4, KemTimeGetCurrentMonotonicTime(), 16, 16);
    zero.frame.width = 0;
    zero.frame.height = 0;
    OnReceivedMedia(r, remotes[0].camera, &zero);
    OnReceivedMedia(r, remotes[0].camera, nullptr);
    EXPECT_EQ(KemAppRendererGetVideoSourceData(remotes[0].camera)->lastWidth, 0u);
}

TEST(KemAppRendererBackground, TiledInWholeCopiesAcrossAndDown)
{
    KemYuv420Image src;
    ASSERT_NE(KemYuv420ImageConstruct(&src, 3, 2, nullptr, KemAllocatorGetDefault()), nullptr);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            KemYuv420ImageGetY(&src)[y * KemYuv420ImageGetYStride(&src) + x] = (uint8_t)(10 * y + x);
    KemYuv420ImageGetU(&src)[0] = 1;
    KemYuv420ImageGetU(&src)[1] = 2;
    struct Case
    {
        uint32_t width, height, wantW, wantH;
    } cases[] = {{7, 5, 9, 6}, {3, 2, 3, 2}, {0, 0, 3, 2}, {4, 1, 6, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        KemYuv420Image out;
        ASSERT_TRUE(KemAppRendererTileImage(&src, c.width, c.height, &out));
        ASSERT_EQ(KemYuv420ImageGetWidth(&out), c.wantW);
        ASSERT_EQ(KemYuv420ImageGetHeight(&out), c.wantH);
        for (uint32_t y = 0; y < c.wantH; ++y)
            for (uint32_t x = 0; x < c.wantW; ++x)
                ASSERT_EQ(KemYuv420ImageGetY(&out)[y * KemYuv420ImageGetYStride(&out) + x], 10 * (y % 2) + x % 3)
                    << x << "," << y;
        // Chroma rows of the odd-width picture repeat with the copies: 2 samples per copy.
        if (c.wantW == 9)
        {
            EXPECT_EQ(KemYuv420ImageGetU(&out)[2], 1);
            EXPECT_EQ(KemYuv420ImageGetU(&out)[3], 2);
        }
        KemYuv420ImageDestruct(&out);
    }
    KemYuv420Image none, out;
    KemYuv420ImageConstructDefault(&none, KemAllocatorGetDefault());
    EXPECT_FALSE(KemAppRendererTileImage(&none, 10, 10, &out));
    KemYuv420ImageDestruct(&none);
    KemYuv420ImageDestruct(&src);
}

TEST_P(KemAppRendererWindows, SelectedListDebugTextsTiledBackgroundAndAChildRenderer)
{
    Build();
    EXPECT_NE(r->legacy, nullptr);
    KemAppRendererOnCallEstablished(r, true);
    for (int i = 0; i < 3; ++i)
        AddRemote("s" + std::to_string(i));
    Select({{0, 1}, {1, 0}, {2, 2}}, 3);
    for (int i = 0; i < 3; ++i)
        AddCamera(remotes[i], 20 + i);
    // The router's selection in position order, each entry referenced.
    KemAppParticipantList list;
    ASSERT_TRUE(KemAppParticipantListConstruct(&list, KemAllocatorGetDefault()));
    KemAppRendererGetSelectedParticipants(r, &list);
    ASSERT_EQ(KemAppParticipantListGetSize(&list), 3u);
    EXPECT_EQ(KemAppParticipantListAt(&list, 0), remotes[1].participant);
    EXPECT_EQ(KemAppParticipantListAt(&list, 1), remotes[0].participant);
    EXPECT_EQ(KemAppParticipantListAt(&list, 2), remotes[2].participant);
    EXPECT_EQ(KemAppParticipantListAt(&list, 3), nullptr);
    EXPECT_FALSE(KemAppRendererGetRemoteParticipants(r, &list)); // no call attached
    EXPECT_EQ(KemAppParticipantListGetSize(&list), 0u);
    KemAppParticipantListDestruct(&list);
    // Each shown window is named after its participant.
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(KemStringGetCStr(&r->windows[WindowOf(remotes[i])].name), ("s" + std::to_string(i)).c_str());

    // A background smaller than the main window is repeated over it in whole copies.
    KemYuv420Image tile;
    ASSERT_NE(KemYuv420ImageConstruct(&tile, 100, 60, nullptr, KemAllocatorGetDefault()), nullptr);
    std::memset(KemYuv420ImageGetY(&tile), 90, (size_t)KemYuv420ImageGetYStride(&tile) * 60);
    EXPECT_FALSE(KemAppRendererSetBackground(r, &tile, 4));
    ASSERT_TRUE(KemAppRendererSetBackground(r, &tile, 3));
    KemYuv420ImageDestruct(&tile);
    EXPECT_EQ(r->mainWindow.scalingMode, 0u);
    auto shownSize = [&](KemWindow* w) {
        KemMutexGuard g(&w->queueLock);
        return std::make_pair(KemYuv420ImageGetWidth(&w->lastFrame.image), KemYuv420ImageGetHeight(&w->lastFrame.image));
    };
    EXPECT_TRUE(KemTestWaitUntil([&] { return shownSize(&r->mainWindow) == std::make_pair(700u, 360u); }));
    // A repaint event paints it again; without a picture it paints nothing.
    ASSERT_TRUE(KemAppRendererSetBackground(r, nullptr, 0));
    OnMainWindowEvent(&r->mainWindow, KemWindowEventRedraw, nullptr, r);

    // A second renderer inside another client's window.
    KemAppRenderer* child = new KemAppRenderer();
    KemRect at{10, 10, 330, 190};
    ASSERT_NE(KemAppRendererConstructChild(child, &r->mainWindow.hwnd, &at, nullptr, 16, 0, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, KemAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(child->mainWindow.parentHwnd, r->mainWindow.hwnd);
    EXPECT_EQ(child->mainWindowTopLevel, 0u);
    EXPECT_EQ(child->mainWindow.clientRect.right, 320);
    EXPECT_EQ(child->mainWindow.clientRect.bottom, 180);
    KemAppRendererDestruct(child);
    delete child;
    KemAppRenderer refused{};
    EXPECT_EQ(KemAppRendererConstructChild(&refused, nullptr, &at, nullptr, 16, 0, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, KemAllocatorGetDefault()),
              nullptr);
}

// What another X client can do to the renderer's windows: size the main window to almost
// nothing and beyond the screen, destroy a floating window and a video window under it.
TEST_P(KemAppRendererWindows, WindowsSizedOrDestroyedByAnotherClient)
{
    Build();
    KemAppRendererOnCallEstablished(r, false);
    AddCamera(AddRemote("x0"), 1);
    AddCamera(AddRemote("x1"), 2);
    KemFloatingWindow* fw = KemAppRendererSetVideoMode(r, remotes[1].camera, KemAppViewFloating);
    ASSERT_NE(fw, nullptr);
    auto frames = [&] {
        for (Remote& rm : remotes)
        {
            KemWindowTestFrame f(5, KemTimeGetCurrentMonotonicTime(), 64, 36);
            OnReceivedMedia(r, rm.camera, &f);
        }
    };
    auto clientWidth = [&] {
        KemRect c;
        KemWindowGetRects(&r->mainWindow, &c, nullptr);
        return c.right - c.left;
    };
    const std::string main = std::to_string(r->mainWindow.hwnd);
    ASSERT_EQ(server_->Run("xdotool windowsize " + main + " 1 1"), 0);
    EXPECT_TRUE(KemTestWaitUntil([&] { return clientWidth() <= 1; }));
    KemAppRendererUpdate(r, KemAppRendererUpdateAll);
    frames();
    ASSERT_EQ(server_->Run("xdotool windowsize " + main + " 5000 4000"), 0);
    EXPECT_TRUE(KemTestWaitUntil([&] { return clientWidth() > 1; }));
    KemAppRendererUpdate(r, KemAppRendererUpdateAll);
    frames();
    uint32_t w0 = WindowOf(remotes[0]);
    ASSERT_LT(w0, KEM_APP_RENDERER_WINDOWS);
    // The main window may be sized back while the layout of the last size is still applied.
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemRect tile;
        KemWindowGetRects(&r->windows[w0], nullptr, &tile);
        return tile.right <= clientWidth();
    }));

    Display* x = XOpenDisplay(server_->Display().c_str());
    ASSERT_NE(x, nullptr);
    // The floating window goes: the source is docked and the application told.
    events.clear();
    XDestroyWindow(x, fw->window.hwnd);
    XSync(x, False);
    EXPECT_TRUE(KemTestWaitUntil([&] { return !KemAppRendererHasFloatingWindow(r); }));
    EXPECT_EQ(KemAppRendererGetVideoSourceData(remotes[1].camera)->viewType, (uint32_t)KemAppViewDynamic);
    frames();
    // A video window goes: its source keeps the window index, frames and layouts find no
    // native window behind it.
    XDestroyWindow(x, r->windows[w0].hwnd);
    XSync(x, False);
    EXPECT_TRUE(KemTestWaitUntil([&] { return r->windows[w0].hwnd == 0; }));
    frames();
    KemAppRendererUpdate(r, KemAppRendererUpdateAll);
    XCloseDisplay(x);
}

// Minimising a floating window stops its source, restoring it asks for the restored size:
// iconified by openbox, or unmapped and mapped again by another client without a manager.
TEST_P(KemAppRendererWindows, FloatingWindowMinimisedAndRestored)
{
    KemFloatingWindow* fw = FloatingCamera("m");
    ASSERT_NE(fw, nullptr);
    const std::string id = std::to_string(fw->window.hwnd);
    ASSERT_TRUE(server_->WaitFor("xwininfo -id " + id + " | grep -c IsViewable", "1\n"));
    KemLogCapture log;
    ASSERT_EQ(server_->Run(GetParam() ? "xdotool windowminimize " + id : "xdotool windowunmap " + id), 0);
    EXPECT_TRUE(KemTestWaitUntil([&] { return log.Count("Window minimized. Shutting off source.") == 1; }));
    EXPECT_TRUE(KemAppRendererHasFloatingWindow(r));
    ASSERT_EQ(server_->Run(GetParam() ? "xdotool windowactivate " + id : "xdotool windowmap " + id), 0);
    EXPECT_TRUE(KemTestWaitUntil([&] { return log.Count("Window resized. Requesting new video size 1280x720.") == 1; }));
    // The owner's own hiding is no minimising.
    KemWindowHide(&fw->window);
    KemWindowShow(&fw->window);
    EXPECT_EQ(log.Count("Window minimized. Shutting off source."), 1u);
}

// Frames from a decoder thread, layout changes from the application and the window loop, and
// sources leaving on the signalling thread, all at once.
class KemAppRendererThreads : public KemAppRendererWindows
{
};

TEST_P(KemAppRendererThreads, FramesAndUpdatesWhileSourcesAreRemoved)
{
    // Seen once in a soak: a pass that never ended (most take 2 s, a few up to 24 s on a loaded
    // machine); a next one prints where each thread stood.
    KemTestWatchdog watchdog(std::chrono::seconds(150), "FramesAndUpdatesWhileSourcesAreRemoved");
    Build();
    KemAppRendererOnCallEstablished(r, false);
    const int kSources = 6;
    for (int i = 0; i < kSources; ++i)
        AddCamera(AddRemote("t" + std::to_string(i)), 1 + i);
    std::vector<KemRemoteSource*> held;
    for (Remote& rm : remotes)
    {
        KemRemoteSourceAddReference(rm.camera);
        held.push_back(rm.camera);
    }
    std::atomic<bool> stop{false};
    std::thread decoder([&] {
        KemWindowTestFrame f(1, KemTimeGetCurrentMonotonicTime(), 32, 18);
        // Paced like a fast decoder (200 pictures a second each): a window's render thread holds
        // its renderer's lock while it draws, and one kept drawing without a pause (sanitizer
        // build, loaded machine) starves the window loop's thread of that lock for minutes.
        while (!stop)
        {
            for (KemRemoteSource* s : held)
                OnReceivedMedia(r, s, &f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread application([&] {
        for (int i = 0; !stop; ++i)
        {
            KemAppRendererEnablePreview(r, i % 2 == 0);
            KemAppRendererUpdate(r, 0x1C);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < kSources; ++i)
    {
        KemWindowSetClientSize(&r->mainWindow, 600 + 10 * i, 340); // size events on the loop thread
        OnRemoteSourceRemoved(r, remotes[i].participant, remotes[i].camera);
        KemRemoteSourceRelease(remotes[i].camera);
        remotes[i].camera = nullptr;
    }
    stop = true;
    decoder.join();
    application.join();
    KemAppRendererUpdate(r, KemAppRendererUpdateAll);
    // Size events may still be arriving on the window loop, which runs updates of its own.
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemMutexGuard g(&r->update.lock);
        return r->update.running == 0;
    }));
    {
        KemMutexGuard g(&r->listsLock);
        EXPECT_EQ(r->lists.display.size(), 0u);
    }
    for (KemRemoteSource* s : held)
    {
        EXPECT_EQ(s->ownerData, nullptr);
        KemRemoteSourceRelease(s);
    }
}

static std::string WindowManagerName(const ::testing::TestParamInfo<bool>& i)
{
    return i.param ? "Openbox" : "None";
}
INSTANTIATE_TEST_SUITE_P(WindowManager, KemAppRendererWindows, ::testing::Values(true, false), WindowManagerName);
INSTANTIATE_TEST_SUITE_P(WindowManager, KemAppRendererThreads, ::testing::Values(true, false), WindowManagerName);

// Tiles over the screens of a window group: the renderer's own windows on monitors set by
// xrandr, flat frames read back from each source's window.
class KemAppRendererScreens : public KemAppRendererWindows
{
  protected:
    void SetUp() override {}
    // count screens of 512x512 side by side, a camera on each of tiles always-shown sources
    // (luma 100 + i), the group over them; the number of tiles each screen holds.
    std::vector<uint32_t> Spread(uint32_t screens, uint32_t tiles, bool equal)
    {
        std::vector<std::string> monitors;
        for (uint32_t i = 0; i < screens; ++i)
            monitors.push_back("m" + std::to_string(i) + " 512/100x512/100+" + std::to_string(512 * i) + "+0 " +
                               (i == 0 ? "screen" : "none"));
        StartWindows(&server_, 512 * screens, 512, GetParam(), monitors);
        Build();
        r->equalDistribution = equal;
        KemAppRendererOnCallEstablished(r, false);
        for (uint32_t i = 0; i < tiles; ++i)
            AddCamera(AddRemote("c" + std::to_string(i)), 1 + i);
        group = KemAppRendererCreateWindowGroup(r, 0, nullptr);
        EXPECT_NE(group, nullptr);
        if (!group || group->screenCount != screens)
            return {};
        std::vector<uint32_t> per(screens, 0);
        for (uint32_t w = 0; w < tiles; ++w)
            for (uint32_t k = 0; k < screens; ++k)
                per[k] += r->windows[w].parentHwnd == group->screens[k]->hwnd;
        for (uint32_t i = 0; i < tiles; ++i)
        {
            KemWindowTestFrame f((uint8_t)(100 + i), KemTimeGetCurrentMonotonicTime(), 64, 36);
            OnReceivedMedia(r, remotes[i].camera, &f);
        }
        for (uint32_t i = 0; i < tiles; ++i)
        {
            KemWindow* w = &r->windows[WindowOf(remotes[i])];
            EXPECT_TRUE(KemTestWaitUntil([&] { return ShownId(w) == (int)(100 + i); })) << "source " << i;
        }
        return per;
    }
    KemAppRendererWindowGroup* group = nullptr;
};

TEST_P(KemAppRendererScreens, SevenTilesOverThreeScreensEquallyOrNot)
{
    EXPECT_EQ(Spread(3, 7, false), (std::vector<uint32_t>{1, 4, 2}));
    // Equal distribution: the next layout puts 3, 2 and 2 on the screens.
    r->equalDistribution = 1;
    KemAppRendererUpdate(r, KemAppRendererUpdateAll);
    std::vector<uint32_t> per(3, 0);
    for (uint32_t w = 0; w < 7; ++w)
        for (uint32_t k = 0; k < 3; ++k)
            per[k] += r->windows[w].parentHwnd == group->screens[k]->hwnd;
    EXPECT_EQ(per, (std::vector<uint32_t>{3, 2, 2}));
}

TEST_P(KemAppRendererScreens, TenTilesOverTwoScreens)
{
    EXPECT_EQ(Spread(2, 10, false), (std::vector<uint32_t>{4, 6}));
}
INSTANTIATE_TEST_SUITE_P(WindowManager, KemAppRendererScreens, ::testing::Values(true, false), WindowManagerName);

// A window group over three monitors, with openbox and without a window manager.
class KemAppRendererGroups : public ::testing::TestWithParam<bool>
{
};

TEST_P(KemAppRendererGroups, TilesAndPreviewFollowTheGroupOverThreeMonitors)
{
    KemX11TestServer* server = nullptr;
    StartWindows(&server, 1536, 512, GetParam(),
                 {"a 512/100x512/100+0+0 screen", "b 512/100x512/100+512+0 none", "c 512/100x512/100+1024+0 none"});
    {
        KemAppRenderer* r = new KemAppRenderer();
        ASSERT_NE(KemAppRendererConstruct(r, 640, 360, nullptr, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, KemAllocatorGetDefault()),
                  nullptr);
        ASSERT_EQ(KemWindowGetMonitorCount(), 3u);
        KemAppRendererWindowGroup* g = KemAppRendererCreateWindowGroup(r, 0, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(r->requestedGroup, g);
        ASSERT_EQ(g->screenCount, 3u);
        for (uint32_t i = 0; i < 3; ++i)
        {
            KemRect m;
            ASSERT_TRUE(KemWindowGetMonitorRect(i, &m));
            EXPECT_EQ(g->screens[i]->clientRect.right, m.right - m.left) << i;
            EXPECT_EQ(g->screens[i]->clientRect.bottom, m.bottom - m.top) << i;
        }
        // The corner self-view sits on the last screen, then moves to the first.
        KemAppRendererEnablePreview(r, true);
        KemAppRendererSetPreviewMode(r, 1);
        ASSERT_NE(r->preview, nullptr);
        EXPECT_EQ(r->preview->parentScreen, g->screens[2]);
        KemRect corner = r->preview->window.windowRect;
        EXPECT_EQ(corner.right, 508);
        EXPECT_EQ(corner.bottom, 508);
        KemAppRendererSetPreviewScreen(r, true);
        EXPECT_EQ(r->preview->parentScreen, g->screens[0]);
        // Back to the main window: the group goes with its last reference.
        KemAppRendererSetPreviewMode(r, 2);
        r->ownGroup->refCount++; // the caller's reference, which the change takes over
        KemAppRendererChangeWindowGroup(r, r->ownGroup);
        EXPECT_EQ(r->requestedGroup, r->ownGroup);
        KemAppRendererDestruct(r);
        delete r;
    }
    StopWindows(&server);
}
INSTANTIATE_TEST_SUITE_P(WindowManager, KemAppRendererGroups, ::testing::Values(true, false), WindowManagerName);
} // namespace app_renderer_test

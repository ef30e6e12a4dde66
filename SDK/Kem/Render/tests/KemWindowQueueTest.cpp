// The frame queue and the render thread's timing, in virtual time: the render thread's sleeps
// are handed to the test, which lets each one end, and frames go to a recorder instead of the
// renderer, which the test can hold in the middle of a frame.
#include <gtest/gtest.h>

#include <thread>

#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemVirtualClock.h"
#include "Render/KemWindowInternal.h"
#include "Render/tests/KemWindowTesting.h"

namespace
{

// The render thread's sleeps: each one waits until the test lets it end, then moves the
// virtual clock on by its length. Free-running after Finish.
struct Pacer
{
    KemVirtualClock clock;
    KemTestCondition condition;
    std::vector<KemTime> requested;
    size_t released = 0;
    bool finished = false;

    static void Sleep(void* context, KemTime duration)
    {
        auto* p = (Pacer*)context;
        size_t index = 0;
        p->condition.Update([&] {
            index = p->requested.size();
            p->requested.push_back(duration);
        });
        p->condition.Wait([&] { return p->finished || p->released > index; });
        p->clock.Advance(duration);
    }
    // Waits for the next sleep the test has not seen yet and returns its length (-1: none came).
    KemTime Next()
    {
        KemTime d = -1;
        condition.Wait([&] {
            if (requested.size() <= released)
                return false;
            d = requested[released];
            return true;
        });
        return d;
    }
    void Release()
    {
        condition.Update([&] { released++; });
    }
    void Finish()
    {
        condition.Update([&] { finished = true; });
    }
};

// Frames drawn: the first luma byte and the destination. Holds the render thread inside a
// frame while the gate is closed.
struct Recorder
{
    KemTestCondition condition;
    std::vector<int> ids;
    std::vector<KemRect> rects;
    std::vector<uint32_t> widths;
    int entered = 0;
    bool gateOpen = true;
    int32_t result = 1;

    static int32_t Render(void* context, KemWindow*, const KemRect* dest, const KemYuv420Image* picture)
    {
        auto* r = (Recorder*)context;
        r->condition.Update([&] { r->entered++; });
        r->condition.Wait([&] { return r->gateOpen; });
        uint32_t width = KemYuv420ImageGetWidth(picture);
        int id = width ? KemYuv420ImageGetY(picture)[0] : -1;
        r->condition.Update([&] {
            r->ids.push_back(id);
            r->rects.push_back(*dest);
            r->widths.push_back(width);
        });
        return r->result;
    }
    void Gate(bool open)
    {
        condition.Update([&] { gateOpen = open; });
    }
    bool WaitEntered(int n)
    {
        return condition.Wait([&] { return entered >= n; });
    }
    bool WaitRendered(size_t n)
    {
        return condition.Wait([&] { return ids.size() >= n; });
    }
    std::vector<int> Ids()
    {
        return condition.Read([&] { return ids; });
    }
};

// The window's clock for one chosen thread: its read stops until the test lets it go, which
// holds that thread's submission between its steps. Other threads read the pacer's clock.
struct HeldClock
{
    KemClock clock;
    KemVirtualClock* time;
    KemTestCondition condition;
    std::thread::id held;
    bool inside = false, released = false;

    explicit HeldClock(KemVirtualClock* t) : time(t) { KemClockConstruct(&clock, &Now, this); }
    static KemTime Now(void* context)
    {
        auto* c = (HeldClock*)context;
        if (c->condition.Read([&] { return c->held == std::this_thread::get_id(); }))
        {
            c->condition.Update([&] { c->inside = true; });
            c->condition.Wait([&] { return c->released; });
        }
        return c->time->Now();
    }
    // Called by the thread to be held.
    void HoldMe()
    {
        condition.Update([&] { held = std::this_thread::get_id(); });
    }
    bool WaitInside()
    {
        return condition.Wait([&] { return inside; });
    }
    void Release()
    {
        condition.Update([&] { released = true; });
    }
};

const KemTime kMs = KEM_TIME_NS_PER_MS;
std::atomic<int32_t> g_lastResultCallback{0};

class KemWindowQueue : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { display_.Start(800, 600); }
    static void TearDownTestSuite() { display_.Stop(); }

    void SetUp() override
    {
        ASSERT_NE(KemWindowConstruct(&window_, "queue", 1000, 700, nullptr, nullptr, KemAllocatorGetDefault()),
                  nullptr);
        KemWindowSetName(&window_, "q");
        KemWindowSetTiming(&window_, pacer_.clock.clock(), Pacer::Sleep, &pacer_);
        KemWindowSetRenderFunction(&window_, Recorder::Render, &recorder_);
    }
    void TearDown() override
    {
        pacer_.Finish();
        recorder_.Gate(true);
        KemWindowDestruct(&window_);
    }
    // Frame 0 is taken by the render thread and held inside the recorder.
    void HoldFirstFrame(KemTime time = 0)
    {
        recorder_.Gate(false);
        int entered = recorder_.condition.Read([&] { return recorder_.entered; });
        KemWindowTestFrame f0(0, time);
        ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &f0));
        ASSERT_TRUE(recorder_.WaitEntered(entered + 1));
    }

    static KemWindowTestDisplay display_;
    kem_test::KemLogCapture log_{"all@KemUi"};
    Pacer pacer_;
    Recorder recorder_;
    KemWindow window_;
    KemTime t0_ = 0;
};
KemWindowTestDisplay KemWindowQueue::display_;

TEST_F(KemWindowQueue, LimitOfThreeWithoutDelayAndSixteenWithOne)
{
    HoldFirstFrame();
    for (uint8_t id = 1; id <= 3; id++)
    {
        KemWindowTestFrame f(id, id * 33 * kMs);
        EXPECT_TRUE(KemWindowRenderVideoFrame(&window_, &f));
    }
    KemWindowTestFrame fourth(4, 4 * 33 * kMs);
    EXPECT_FALSE(KemWindowRenderVideoFrame(&window_, &fourth));
    EXPECT_EQ(log_.Count("Dropping frame for (q) due to queue limit of 3. Delay is 0ms."), 1u);

    // With a delay only the hard limit holds.
    KemWindowSetRenderDelay(&window_, 1000);
    for (uint8_t id = 4; id <= 16; id++)
    {
        KemWindowTestFrame f(id, id * kMs);
        EXPECT_TRUE(KemWindowRenderVideoFrame(&window_, &f)) << (int)id;
    }
    KemWindowTestFrame seventeenth(17, 17 * kMs);
    EXPECT_FALSE(KemWindowRenderVideoFrame(&window_, &seventeenth));
    EXPECT_EQ(log_.Count("Dropping frame for (q) due to queue limit of 16. Delay is 1000ms."), 1u);

    // Sixteen queued are past the point where the delay gives way: drawn at once, in order
    // (the sleeps are not looked at here).
    pacer_.Finish();
    recorder_.Gate(true);
    ASSERT_TRUE(recorder_.WaitRendered(2));
    EXPECT_EQ(recorder_.Ids()[1], 1);
    EXPECT_EQ(log_.Count("Queue for (q) is 16 approaching the limit of 16 with delay of 1000ms. Rendering now."), 1u);
}

TEST_F(KemWindowQueue, LipSyncHoldsEachFrameTheDelayFromItsSubmissionThenSmoothness)
{
    KemWindowSetRenderDelay(&window_, 102);
    // Lets n of the hold's 5 ms polls go.
    auto polls = [&](int n) {
        for (int i = 0; i < n; i++)
        {
            ASSERT_EQ(pacer_.Next(), 5 * kMs);
            pacer_.Release();
        }
    };
    // The last poll ends at the frame's due time, and the frame is drawn then.
    auto drawnAt = [&](size_t count, KemTime at) {
        ASSERT_EQ(pacer_.Next(), 2 * kMs);
        EXPECT_EQ(recorder_.Ids().size(), count - 1);
        pacer_.Release();
        ASSERT_TRUE(recorder_.WaitRendered(count));
        EXPECT_EQ(pacer_.clock.Now() - t0_, at);
    };
    t0_ = pacer_.clock.Now();
    // A frame that arrives alone, as every frame of a steady stream drawn on time does, is held.
    KemWindowTestFrame f1(1, 0), f2(2, 102 * kMs), f3(3, 137 * kMs), f4(4, 337 * kMs);
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &f1));
    polls(20);
    drawnAt(1, 102 * kMs);
    EXPECT_EQ(log_.Count("Adding Lip Sync delay for (q) of 102ms. queue size is 1"), 1u);

    // Frames 2 and 3 come 35 ms apart: each is drawn 102 ms after it came, unpaced.
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &f2));
    polls(7);
    ASSERT_EQ(pacer_.Next(), 5 * kMs); // the clock has moved on by the last poll
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &f3));
    polls(13);
    drawnAt(2, 204 * kMs);
    polls(7);
    ASSERT_TRUE(recorder_.WaitRendered(3));
    EXPECT_EQ(pacer_.clock.Now() - t0_, 239 * kMs);

    // Frame 4 is 200 ms of media after frame 3 but comes at once: after its hold it is
    // 200 - 102 - 5 = 93 ms early, slept off.
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &f4));
    polls(20);
    ASSERT_EQ(pacer_.Next(), 2 * kMs);
    pacer_.Release();
    EXPECT_EQ(pacer_.Next(), 93 * kMs);
    pacer_.Release();
    ASSERT_TRUE(recorder_.WaitRendered(4));
    EXPECT_EQ(recorder_.Ids(), std::vector<int>({1, 2, 3, 4}));
    EXPECT_EQ(log_.Count("Adding Smoothness delay for (q) of 93ms queue size is 1 delay 102ms)"), 1u);
}

TEST_F(KemWindowQueue, LoweringTheDelayDropsOlderFramesAndAnOlderStampIsNotPaced)
{
    HoldFirstFrame(500 * kMs);
    KemWindowSetRenderDelay(&window_, 300);
    std::vector<std::unique_ptr<KemWindowTestFrame>> frames;
    for (uint8_t id = 1; id <= 5; id++)
    {
        frames.emplace_back(new KemWindowTestFrame(id, (500 + id * 33) * kMs));
        ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &frames.back()->frame));
    }
    KemWindowSetRenderDelay(&window_, 0);
    EXPECT_EQ(log_.Count("Dropping frame for (q) due to decreased delay of 0ms."), 4u);
    recorder_.Gate(true);
    // Frame 5 is 165 ms of media after frame 0 and no time later: 160 ms of smoothness.
    EXPECT_EQ(pacer_.Next(), 160 * kMs);
    pacer_.Release();
    ASSERT_TRUE(recorder_.WaitRendered(2));
    EXPECT_EQ(recorder_.Ids(), std::vector<int>({0, 5}));

    // A stamp older than the previous one is drawn without a sleep.
    KemWindowTestFrame older(6, 0);
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &older));
    ASSERT_TRUE(recorder_.WaitRendered(3));
    EXPECT_EQ(pacer_.condition.Read([&] { return pacer_.requested.size(); }), 1u);
}

TEST_F(KemWindowQueue, SynchronousSubmissionsReturnWhenDrawnRefusedOrDropped)
{
    KemWindowSetRenderResultCallback(&window_, [](KemWindow*, int32_t result) { g_lastResultCallback = result; });
    recorder_.result = 5;
    KemWindowTestFrame drawn(1, 0);
    EXPECT_EQ(KemWindowRenderVideoFrameSync(&window_, &drawn), 5);
    EXPECT_TRUE(KemTestWaitUntil([] { return g_lastResultCallback.load() == 5; })); // called after the waiter goes
    recorder_.result = 1;

    // Refused at the queue limit: at once.
    HoldFirstFrame();
    KemWindowTestFrame a(2, 0), b(3, 0), c(4, 0), refused(5, 0);
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &a));
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &b));
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &c));
    EXPECT_EQ(KemWindowRenderVideoFrameSync(&window_, &refused), KEM_WINDOW_RESULT_NOT_RENDERED);

    // Dropped by a clear while queued: the waiter is let go, the clear draws an empty picture.
    int32_t result = -1;
    KemWindowTestFrame dropped(6, 0);
    KemWindowSetRenderDelay(&window_, 300);
    std::thread waiter([&] { result = KemWindowRenderVideoFrameSync(&window_, &dropped); });
    ASSERT_TRUE(KemTestWaitUntil([&] { return window_.queueCount.load() == 4; }));
    ASSERT_TRUE(KemWindowClear(&window_));
    recorder_.Gate(true);
    waiter.join();
    EXPECT_EQ(result, KEM_WINDOW_RESULT_NOT_RENDERED);
    ASSERT_TRUE(recorder_.WaitRendered(3));
    EXPECT_EQ(recorder_.Ids(), std::vector<int>({1, 0, -1}));
}

TEST_F(KemWindowQueue, ASynchronousSubmitterIsLetGoWhenTheWindowCloses)
{
    HoldFirstFrame();
    KemWindowSetRenderDelay(&window_, 300);
    int32_t result = -1;
    KemWindowTestFrame queued(1, 10 * kMs);
    std::thread waiter([&] { result = KemWindowRenderVideoFrameSync(&window_, &queued); });
    ASSERT_TRUE(KemTestWaitUntil([&] { return window_.queueCount.load() == 1; }));
    // What a close by the window manager does on the loop thread.
    std::thread closing([&] { KemWindowStopRenderThread(&window_); });
    ASSERT_TRUE(KemTestWaitUntil([&] { return !window_.running.load(); }));
    recorder_.Gate(true);
    closing.join();
    waiter.join();
    EXPECT_EQ(result, KEM_WINDOW_RESULT_NOT_RENDERED);
    EXPECT_FALSE(KemWindowRenderVideoFrame(&window_, &queued));
}

TEST_F(KemWindowQueue, FrameRateLineEvery120Frames)
{
    // Same stamps (no smoothness sleeps); 33 ms of virtual time between frames.
    for (int i = 0; i < 120; i++)
    {
        if (i > 0)
            pacer_.clock.Advance(33 * kMs);
        KemWindowTestFrame f((uint8_t)i, 0);
        ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &f));
        ASSERT_TRUE(recorder_.WaitRendered((size_t)i + 1));
    }
    // The line is written just after the picture is handed over.
    EXPECT_TRUE(KemTestWaitUntil([&] { return log_.Count("Rendered for (q) FPS: 30 TotalFrames: 120 @ 16x16") == 1; }));
    // An interval under a millisecond counts as one instead of dividing by zero.
    for (int i = 0; i < 120; i++)
    {
        KemWindowTestFrame f((uint8_t)i, 0);
        ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &f));
        ASSERT_TRUE(recorder_.WaitRendered((size_t)i + 121));
    }
    EXPECT_TRUE(
        KemTestWaitUntil([&] { return log_.Count("Rendered for (q) FPS: 120000 TotalFrames: 240 @ 16x16") == 1; }));
}

// Redraws (the last picture again, what the window loop asks for when the window was exposed):
// the empty picture before any came, else the newest, also when a frame is submitted on another
// thread while the redraw's submission is under way; while the render thread is behind, redraws
// neither pile up nor take the places of the frames that follow them.
TEST_F(KemWindowQueue, RedrawsShowTheNewestPictureAndNeverCrowdOutFrames)
{
    auto shown = [&] {
        KemMutexGuard hold(&window_.queueLock);
        const uint8_t* y = KemYuv420ImageGetY(&window_.lastFrame.image);
        return y ? y[0] : -1;
    };
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, nullptr));
    ASSERT_TRUE(recorder_.WaitRendered(1));
    KemWindowTestFrame f1(1, 0);
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &f1));
    ASSERT_TRUE(recorder_.WaitRendered(2));
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, nullptr));
    ASSERT_TRUE(recorder_.WaitRendered(3));
    EXPECT_EQ(recorder_.Ids(), std::vector<int>({-1, 1, 1}));

    // The loop thread's redraw stopped inside its submission while frame 2 comes and is drawn.
    {
        HeldClock held(&pacer_.clock);
        KemWindowSetTiming(&window_, &held.clock, Pacer::Sleep, &pacer_);
        struct Restore
        {
            KemWindow* window;
            Pacer* pacer;
            ~Restore() { KemWindowSetTiming(window, pacer->clock.clock(), Pacer::Sleep, pacer); }
        } restore{&window_, &pacer_};
        std::thread redraw([&] {
            held.HoldMe();
            EXPECT_TRUE(KemWindowRenderVideoFrame(&window_, nullptr));
        });
        EXPECT_TRUE(held.WaitInside());
        KemWindowTestFrame f2(2, 0);
        EXPECT_TRUE(KemWindowRenderVideoFrame(&window_, &f2));
        EXPECT_TRUE(recorder_.WaitRendered(4));
        held.Release();
        redraw.join();
        ASSERT_TRUE(recorder_.WaitRendered(5));
    }
    EXPECT_EQ(recorder_.Ids(), std::vector<int>({-1, 1, 1, 2, 2}));
    EXPECT_EQ(shown(), 2);

    // Frame 3 held inside the renderer; exposes meanwhile queue one redraw, which the next
    // frame replaces: three frames still fit, the fourth is refused, and a redraw with frames
    // queued adds nothing but places them for the window's new size.
    recorder_.Gate(false);
    KemWindowTestFrame f3(3, 0);
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &f3));
    ASSERT_TRUE(recorder_.WaitEntered(6));
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(KemWindowRenderVideoFrame(&window_, nullptr));
    EXPECT_EQ(window_.queueCount.load(), 1u);
    std::vector<std::unique_ptr<KemWindowTestFrame>> frames;
    for (uint8_t id = 4; id <= 7; id++)
    {
        frames.emplace_back(new KemWindowTestFrame(id, 0));
        EXPECT_EQ(KemWindowRenderVideoFrame(&window_, &frames.back()->frame), id != 7) << (int)id;
    }
    KemWindowSetClientSize(&window_, 640, 480);
    ASSERT_TRUE(KemTestWaitUntil([&] {
        KemMutexGuard hold(&window_.queueLock);
        return window_.clientRect.right == 640 && window_.clientRect.bottom == 480 && !window_.layoutValid;
    }));
    EXPECT_TRUE(KemWindowRenderVideoFrame(&window_, nullptr));
    EXPECT_EQ(window_.queueCount.load(), 4u); // the dropped redraw and frames 4 to 6
    EXPECT_EQ(shown(), 6);
    recorder_.Gate(true);
    ASSERT_TRUE(recorder_.WaitRendered(9));
    EXPECT_EQ(recorder_.Ids(), std::vector<int>({-1, 1, 1, 2, 2, 3, 4, 5, 6}));
    const KemRect fill = {0, -80, 640, 560}; // 16 x 16 filling 640 x 480
    for (size_t i = 6; i < 9; i++)
    {
        const KemRect r = recorder_.condition.Read([&] { return recorder_.rects[i]; });
        EXPECT_TRUE(r.left == fill.left && r.top == fill.top && r.right == fill.right && r.bottom == fill.bottom)
            << "frame " << recorder_.Ids()[i] << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

// Placement in a 1000 x 700 client area.
TEST_F(KemWindowQueue, ScalingModesAspectAndPan)
{
    struct Case
    {
        uint32_t mode, width, height;
        int32_t aspectNum, aspectDen;
        KemRect expected;
    } cases[] = {
        {3, 320, 240, 1, 1, {180, 110, 820, 590}}, // k = 2, centred
        {0, 640, 360, 4, 3, {73, 170, 926, 530}},  // display width 853
        {2, 320, 240, 1, 1, {33, 0, 966, 700}},    // fit: bars left and right
        {1, 320, 240, 1, 1, {0, -25, 1000, 725}},  // fill: cut at top and bottom
    };
    int n = 0;
    for (const Case& c : cases)
    {
        KemWindowSetScalingMode(&window_, c.mode);
        KemWindowTestFrame f((uint8_t)n, 0, c.width, c.height, c.aspectNum, c.aspectDen);
        ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &f));
        ASSERT_TRUE(recorder_.WaitRendered((size_t)++n));
        KemRect r = recorder_.condition.Read([&] { return recorder_.rects.back(); });
        EXPECT_EQ(r.left, c.expected.left) << "mode " << c.mode;
        EXPECT_EQ(r.top, c.expected.top) << "mode " << c.mode;
        EXPECT_EQ(r.right, c.expected.right) << "mode " << c.mode;
        EXPECT_EQ(r.bottom, c.expected.bottom) << "mode " << c.mode;
    }
    EXPECT_EQ(window_.overflow, 1);

    // A drag pans the overflowing picture, clamped so that no gap shows at either edge.
    KemWindowDragTo(&window_, 500, 300, false);
    KemWindowDragTo(&window_, 500, 290, true);
    KemWindowTestFrame same(9, 0, 320, 240);
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &same));
    ASSERT_TRUE(recorder_.WaitRendered((size_t)++n));
    EXPECT_EQ(recorder_.condition.Read([&] { return recorder_.rects.back().top; }), -35);
    KemWindowDragTo(&window_, 500, 900, true);
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &same));
    ASSERT_TRUE(recorder_.WaitRendered((size_t)++n));
    EXPECT_EQ(recorder_.condition.Read([&] { return recorder_.rects.back().top; }), 0);
    KemWindowDragTo(&window_, 500, -900, true);
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &same));
    ASSERT_TRUE(recorder_.WaitRendered((size_t)++n));
    EXPECT_EQ(recorder_.condition.Read([&] { return recorder_.rects.back().top; }), -50);

    // Without panning the picture stays centred.
    window_.panAllowed = 0;
    ASSERT_TRUE(KemWindowRenderVideoFrame(&window_, &same));
    ASSERT_TRUE(recorder_.WaitRendered((size_t)++n));
    EXPECT_EQ(recorder_.condition.Read([&] { return recorder_.rects.back().top; }), -25);
}

} // namespace

// A shown window under load from every side at once: submitters (also synchronous ones), its
// render thread drawing through the real renderer, the message loop resizing it and panning
// on a drag, render-delay and label changes; then destruction with frames still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Render/tests/KemWindowTesting.h"

namespace
{

class KemWindowThreads : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { display_.Start(800, 600); }
    static void TearDownTestSuite() { display_.Stop(); }
    static KemWindowTestDisplay display_;
};
KemWindowTestDisplay KemWindowThreads::display_;

TEST_F(KemWindowThreads, SubmittersRendererLoopDelayLabelsAndDestruction)
{
    KemWindowTestEvents events;
    KemWindow w;
    ASSERT_NE(KemWindowConstruct(&w, "Kem threads", 320, 240, KemWindowTestEvents::Callback, &events,
                                 KemAllocatorGetDefault()),
              nullptr);
    KemWindowTestGuard guard(&w);
    KemWindowSetName(&w, "threads");
    KemWindowShow(&w);
    std::string id = std::to_string(w.hwnd);
    ASSERT_EQ(display_.server->Run("xdotool search --sync --onlyvisible --name 'Kem threads'"), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> queued{0}, drawn{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; s++)
        threads.emplace_back([&, s] {
            for (int i = 0; i < 60 && !stop; i++)
            {
                // Larger than the window, so that it overflows and pans.
                KemWindowTestFrame f((uint8_t)i, (KemTime)i * 33 * KEM_TIME_NS_PER_MS, 480, 360);
                if (s == 0 && i % 10 == 0)
                    drawn += KemWindowRenderVideoFrameSync(&w, &f) == 1;
                else
                    queued += KemWindowRenderVideoFrame(&w, &f);
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 6; i++)
        {
            KemWindowSetClientSize(&w, 300 + 20 * (i % 3), 220 + 10 * (i % 2));
            KemWindowSetRenderDelay(&w, i % 2 ? 60 : 0);
        }
        // Held frames wait for newer ones; without a delay nothing is held when the submitters end.
        KemWindowSetRenderDelay(&w, 0);
    });
    threads.emplace_back([&] {
        KemVideoLabel label;
        KemVideoLabelConstruct(&label, 10, 80, 80, 15, KemAllocatorGetDefault());
        label.alpha = 128;
        for (int i = 0; i < 10; i++)
        {
            KemWindowSetLabels(&w, &label, 1);
            KemWindowAddLabel(&w, &label);
            KemWindowClearLabels(&w);
        }
        KemWindowSetLabels(&w, &label, 1);
        KemVideoLabelDestruct(&label);
    });
    ASSERT_EQ(display_.server->Run("xdotool mousemove --window " + id + " 100 100 mousedown 1 mousemove_relative 20 10 "
                                   "mousemove_relative -- -40 -20 mouseup 1"),
              0);
    for (std::thread& t : threads)
        t.join();
    EXPECT_GT(queued.load(), 0);
    EXPECT_TRUE(events.Wait(KemWindowEventMouseUp));
    // Frames may still be queued: destruction releases them.
    guard.Destruct();
}

} // namespace

// Layer selection used from two threads as the plug-in uses it: the encoder thread updates
// after every picture and receives the recommendation in a callback that applies it at once,
// while the application and the sender change limits, rates and inputs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "H264PlugIn/KemPace.h"
#include "Os/testing/KemVirtualClock.h"

namespace
{

struct Applier
{
    KemPace* pace;
    std::atomic<int> calls{0};
};

// Runs inside KemPaceUpdate on the encoder thread and calls back into the same KemPace, so the
// lock has to admit re-entry by its holder. The layer count is scalability plus one: scalability 1
// gives 2 layers.
void ApplyAtOnce(void* userData, const KemPaceInfo* info)
{
    Applier* a = static_cast<Applier*>(userData);
    a->calls.fetch_add(1);
    KemPaceSetEncoderParams(a->pace, info->width, info->height, info->frameRate, info->mode.scalability + 1,
                            &info->mode, true);
}

TEST(KemPaceThreaded, UpdatesWhileConfigurationChanges)
{
    KemVirtualClock clock;
    KemPace pace;
    ASSERT_EQ(KemPaceConstruct(&pace, clock.clock()), &pace);
    Applier applier{&pace};
    KemPaceSetEnabled(&pace, true);
    KemPaceSetMaxInputParams(&pace, 1280, 720, 30);
    KemPaceOperatingMode med = {1, 1, 1};
    KemPaceSetEncoderParams(&pace, 1280, 720, 30, 3, &med, false);
    KemPaceSetCallback(&pace, &ApplyAtOnce, &applier);
    // 27648000 is 1280 x 720 x 30, the pixel rate of the full input.
    KemPaceSetServerParams(&pace, 320, 180, 1280, 720, 15, 30, 27648000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);

    const int kPictures = 400;
    std::thread encoder([&] {
        uint32_t rates[3] = {100000, 200000, 400000};
        for (int i = 0; i < kPictures; ++i)
        {
            // Only this thread moves the clock. 400 steps of 100 ms make 40 s, and evaluations
            // must be more than 5 s apart, so at most eight of the updates evaluate.
            clock.Advance(KEM_TIME_NS_PER_S / 10);
            KemPaceSetStatistics(&pace, true);
            KemPaceUpdate(&pace, rates, 3);
        }
    });
    std::thread application([&] {
        for (uint32_t i = 0; i < 200; ++i)
        {
            KemPaceSetServerParams(&pace, 320, 180, 1280, 720, 15, 30, 2000000 + 1000000 * (i % 7), 0xFFFFFFFFu,
                                   300000 + 100000 * (i % 5), 2000000);
            KemPaceEncoderParamsUpdateTargetBitrate(&pace, 200000 * (1 + i % 6));
            KemPaceSetGdParams(&pace, 1 + i % 2, nullptr, nullptr);
            KemPaceSetMaxNumberOfFrameRatePoints(&pace, 1 + i % 2);
            KemPaceEncoderParamsUpdateThreshLevel(&pace, i % 3);
            // Alternates the input: 1280x720 at i = 0 and 100, 640x360 at 50 and 150, rebuilding
            // the operating points under the running encoder.
            if (i % 50 == 0)
                KemPaceSetMaxInputParams(&pace, i % 100 ? 640 : 1280, i % 100 ? 360 : 720, 30);
            KemPaceInfo info;
            KemPaceGetInfo(&pace, &info);
        }
    });
    // Both threads hold references to these locals, so they must end before the destruct.
    encoder.join();
    application.join();
    // Thread interleaving varies, so only a lower bound can be checked.
    EXPECT_GE(applier.calls.load(), 1);
    KemPaceDestruct(&pace);
}

} // namespace

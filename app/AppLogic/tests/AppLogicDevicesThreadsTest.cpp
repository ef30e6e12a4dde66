// Device callbacks from three threads (cameras plugged on one, suspended on another, the
// in-memory sound system's devices changing on the audio managers' thread) while a fourth
// selects and lists as the GUI does; the report threads run their waits at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AppLogicDevicesTesting.h"
#include "AudioDevice/KemCoreAudio.h"
#include "ZivraClientRequests.h"
#include "audio/PlatformAudio.h"

using namespace app_devices_test;

namespace
{

// Runs device changes and GUI calls against one running logic at the same time, then checks the
// state left behind. The fixture starts with one camera, two microphones and one speaker. Three
// threads each do a fixed number of rounds that undo their own change, while the GUI thread loops
// until those three are joined. Once the posted events are handled and the report threads have
// ended, only the camera that was never unplugged may be listed.
class AppLogicDevicesThreads : public AppLogicDevicesTest
{
protected:
    void SetUp() override
    {
        // Goes first because it resets the in-memory cameras, so one added earlier would be lost.
        AppLogicDevicesTest::SetUp();
        memory_ = PlatformAudioMemoryCreate();
        PlatformAudioUseMemory(memory_);
        KemCoreAudioForgetDecision();
        const PlatformAudioFormat f{PlatformAudioS16, 32000, 1};
        for (const char* id : {"m0", "m1"})
        {
            ASSERT_TRUE(PlatformAudioMemoryAddDevice(memory_, PlatformAudioCapture, id, &f, true));
            PlatformAudioMemorySetDescription(memory_, PlatformAudioCapture, id, id, "Maker");
        }
        ASSERT_TRUE(PlatformAudioMemoryAddDevice(memory_, PlatformAudioPlayback, "s0", &f, true));
        PlatformAudioMemorySetDescription(memory_, PlatformAudioPlayback, "s0", "s0", "Maker");
        PlatformV4l2MemorySetWatchAvailable(false);
        PlatformV4l2MemoryAdd(Camera("Steady Camera", "usb-1"));
        clock_.Release();
    }
    void TearDown() override
    {
        // Stops the logic while the in-memory sound system still exists; memory_ is destroyed only
        // after the switch away from it.
        AppLogicDevicesTest::TearDown();
        PlatformAudioUseServer();
        PlatformAudioMemoryDestroy(memory_);
        KemCoreAudioForgetDecision();
    }
    PlatformAudioMemory* memory_ = nullptr;
    // As a member it outlives TearDown, so the sleep function stays in place until the logic has
    // stopped.
    VirtualSleep clock_;
};

TEST_F(AppLogicDevicesThreads, DetectorCallbacksWhileTheGuiSelectsAndLists)
{
    StartLogic();
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> bad{0};
    const int rounds = 15;
    // Taken before the threads start, while index 0 can only be the steady camera.
    KemVideoCapturer* steady = KemVideoCapturerManagerGetDevice(&logic_.devices->cameras, 0);
    ASSERT_NE(steady, nullptr);
    std::thread plugger([&] {
        for (int i = 0; i < rounds; ++i)
        {
            PlatformV4l2MemoryDevice* d = PlatformV4l2MemoryAdd(Camera("Coming Camera", "usb-2"));
            KemVideoCapturerManagerUpdateDevices();
            PlatformV4l2MemoryRemove(d);
            KemVideoCapturerManagerUpdateDevices();
        }
    });
    std::thread suspender([&] {
        for (int i = 0; i < rounds; ++i)
        {
            KemVideoCapturerNotifySuspended(steady);
            KemVideoCapturerNotifyUnsuspended(steady);
        }
    });
    std::thread sound([&] {
        const PlatformAudioFormat f{PlatformAudioS16, 32000, 1};
        for (int i = 0; i < rounds; ++i)
        {
            PlatformAudioMemoryAddDevice(memory_, PlatformAudioCapture, "m2", &f, true);
            PlatformAudioMemoryNotify(memory_);
            std::this_thread::yield();
            PlatformAudioMemoryRemoveDevice(memory_, PlatformAudioCapture, "m2");
            PlatformAudioMemoryNotify(memory_);
        }
    });
    std::thread gui([&] {
        uint32_t round = 0;
        while (!stop.load())
        {
            // Zeroed, so a request that fails without filling it leaves count at 0 and the name
            // loop is skipped.
            ZivraClientDevicesWithState r{};
            r.kind = APP_DEVICE_CAMERA;
            if (AppLogicRequestGetDevices(&logic_, &r, sizeof(r)) != 0 || r.count > 30)
                ++bad;
            for (uint32_t i = 0; i < r.count && i < 30; ++i)
                if (!r.devices[i].name[0])
                    ++bad;
            // Rounds 0, 1, 2 give -1, 0, 1; index 1 is past the end whenever only the steady
            // camera is listed.
            r.selected = (int32_t)(round % 3) - 1;
            AppLogicRequestSetDevices(&logic_, &r, sizeof(r));
            AppLogicDevicesSelectByIndex(&logic_, APP_DEVICE_MICROPHONE, (int32_t)(round % 4), 1, 2);
            AppLogicDeviceCache cache;
            AppLogicDevicesCopyCache(&logic_, APP_DEVICE_MICROPHONE, &cache);
            if (cache.count > 30)
                ++bad;
            ++round;
        }
    });
    plugger.join();
    suspender.join();
    sound.join();
    // Set only after the three joins, so the GUI calls overlap all their rounds; joining gui
    // before this would never return.
    stop = true;
    gui.join();
    Drain();
    // Needs no Advance, as the released clock lets every sleep return at once.
    ASSERT_TRUE(KemTestWaitUntil([&] { return Live() == 0; }));
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_EQ(Names(APP_DEVICE_CAMERA), std::vector<std::string>{"Steady Camera"});
    // The exact number depends on how the threads interleave.
    EXPECT_GT(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
}

} // namespace

// Change events from the device managers' threads, handled on an event thread, while
// another thread queries and selects as the GUI does: no query sees a list half replaced.
#include <gtest/gtest.h>

#include <atomic>

#include "DeviceSelectionTesting.h"

using namespace device_selection_test;

namespace
{

const uint32_t MIC = DEVICE_SELECTION_MICROPHONE, SPK = DEVICE_SELECTION_SPEAKER;

using DeviceSelectionThreads = DeviceSelectionTest;

TEST_F(DeviceSelectionThreads, ManagerEventsAndGuiQueriesInterleave)
{
    DeviceSelectionManagerInitialize(Alloc(), false);
    AudioRig rig;
    rig.Add(PlatformAudioCapture, "m0", "Microphone (Desk)");
    rig.Add(PlatformAudioPlayback, "s0", "Speakers (Desk)");
    rig.Add(PlatformAudioPlayback, "s1", "Speakers (Plantronics C520-M)");
    {
        AppLogicStandIn logic(Alloc());
        // Bound before the managers start, as OnEvent drops events of a handle it cannot match to
        // a kind.
        logic.Bind(MIC, rig.Handle(MIC));
        logic.Bind(SPK, rig.Handle(SPK));
        // The steps of AudioRig::Start are repeated here because that method passes no callback.
        // Setting started_ by hand afterwards is what makes rig.Stop() do its work.
        ASSERT_TRUE(KemAudioCapturerManagerInitialize());
        ASSERT_TRUE(KemAudioPlaybackManagerInitialize());
        KemAudioCapturerManagerConstruct(&rig.mics_, nullptr);
        KemAudioPlaybackManagerConstruct(&rig.speakers_, nullptr);
        ASSERT_TRUE(KemAudioCapturerManagerStart(&rig.mics_, &AppLogicStandIn::OnEvent, &logic));
        ASSERT_TRUE(KemAudioPlaybackManagerStart(&rig.speakers_, &AppLogicStandIn::OnEvent, &logic));
        rig.started_ = true;
        std::atomic<bool> stop{false};
        // The gui thread counts problems instead of asserting, and the count is checked once it
        // has been joined.
        std::atomic<uint64_t> bad{0}, queries{0};
        std::thread gui([&] {
            SdkDeviceList all;
            uint32_t round = 0;
            while (!stop.load())
            {
                for (uint32_t kind : {MIC, SPK})
                {
                    if (!DeviceSelectionManagerGetAllDeviceDetails(kind, &all))
                        ++bad;
                    // Every listed entry is whole: a name and an id of this kind.
                    for (uint32_t i = 0; i < all.count; ++i)
                        if (!all.devices[i].name[0] || !all.devices[i].id[0] ||
                            DeviceSelectionKindOfProperties(all.devices[i].properties) != kind)
                            ++bad;
                    // Indexes below 0 or from 30 up are not checked here; 30 is what Record stores
                    // by default. With three devices, 2 passes and 3 counts as bad.
                    if (all.selectedIndex >= 0 && all.selectedIndex < 30 && (uint32_t)all.selectedIndex >= all.count)
                        ++bad;
                    const std::string name = Selected(kind);
                    (void)name;
                }
                DeviceSelectionManagerEchoCancellationEnabled();
                // Every fourth round selects a microphone: rounds 4, 8 and 12 pick index 1, 2 and
                // 0.
                if (++round % 4 == 0)
                    DeviceSelectionManagerSetSelectedDevice(MIC, round % 3, false);
                ++queries;
            }
        });
        // The changes, on this thread; the GUI thread is stopped and joined however they end.
        [&] {
            // A failing ASSERT returns from this lambda and not from the test, so stop and join
            // still run. Destroying a std::thread that was not joined would end the process.
            const PlatformAudioFormat f{PlatformAudioS16, 32000, 1};
            for (int i = 1; i <= 12; ++i)
            {
                const std::string id = "m" + std::to_string(i);
                ASSERT_TRUE(PlatformAudioMemoryAddDevice(rig.memory_, PlatformAudioCapture, id.c_str(), &f, true));
                if (i % 3 == 0)
                    PlatformAudioMemorySetDefault(rig.memory_, PlatformAudioPlayback, i % 2 ? "s0" : "s1");
                PlatformAudioMemoryNotify(rig.memory_);
                // The list holds the virtual device, "m0" and "m1" to "m<i>": for i = 1 that is 3.
                ASSERT_TRUE(KemTestWaitUntil([&] { return KemAudioCapturerManagerGetNumDevices(&rig.mics_) == (uint32_t)i + 2; }));
                if (i % 2 == 0)
                {
                    const std::string gone = "m" + std::to_string(i - 1);
                    PlatformAudioMemoryRemoveDevice(rig.memory_, PlatformAudioCapture, gone.c_str());
                    PlatformAudioMemoryNotify(rig.memory_);
                    ASSERT_TRUE(KemTestWaitUntil(
                        [&] { return KemAudioCapturerManagerGetNumDevices(&rig.mics_) == (uint32_t)i + 1; }));
                    // Added back without a notify, so the next round's notify can report two
                    // additions at once.
                    PlatformAudioMemoryAddDevice(rig.memory_, PlatformAudioCapture, gone.c_str(), &f, true);
                }
            }
            logic.Drain();
            // Makes sure that the queries really ran, more than 20 rounds of them, before the
            // thread is told to stop.
            ASSERT_TRUE(KemTestWaitUntil([&] { return queries.load() > 20; }));
        }();
        stop = true;
        gui.join();
        EXPECT_EQ(bad.load(), 0u);
        // The virtual device, "s0" and "s1". The microphone count is compared with the manager's
        // own, as the last device added back had no notify.
        EXPECT_EQ(DeviceSelectionManagerGetNumDevices(SPK), 3u);
        EXPECT_EQ(DeviceSelectionManagerGetNumDevices(MIC), KemAudioCapturerManagerGetNumDevices(&rig.mics_));
        EXPECT_NE(Selected(MIC), "");
        rig.Stop();
        logic.Drain();
    }
    DeviceSelectionManagerUninitialize(Alloc());
}

} // namespace

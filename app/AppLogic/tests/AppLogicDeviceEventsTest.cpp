// Cameras that come and go (in-memory V4L2 devices through the real camera manager, the
// logic's event thread, the report threads in virtual time), the camera list requests and
// the checks of device indexes from the GUI.
#include <gtest/gtest.h>

#include "AppLogicDevicesTesting.h"
#include "ZivraClientRequests.h"

#include <poll.h>

using namespace app_devices_test;

namespace
{

const uint32_t CAM = APP_DEVICE_CAMERA;

class AppLogicDeviceEvents : public AppLogicDevicesTest
{
protected:
    void SetUp() override
    {
        AppLogicDevicesTest::SetUp();
        PlatformV4l2MemorySetWatchAvailable(false); // refreshes come from the test only
        a_ = PlatformV4l2MemoryAdd(Camera("Cam A", "usb-1"));
        PlatformV4l2MemoryAdd(Camera("ZivraCamera", "virtual-1"));
        b_ = PlatformV4l2MemoryAdd(Camera("Cam B", "usb-2"));
    }
    void TearDown() override
    {
        clock_.Release(); // the report threads run out at once and see the stop
        AppLogicDevicesTest::TearDown();
    }
    void Refresh()
    {
        KemVideoCapturerManagerUpdateDevices();
        Drain();
    }
    void Unplug(PlatformV4l2MemoryDevice* d)
    {
        PlatformV4l2MemoryRemove(d);
        Refresh();
    }
    PlatformV4l2MemoryDevice* Plug(const char* name, const char* bus)
    {
        PlatformV4l2MemoryDevice* d = PlatformV4l2MemoryAdd(Camera(name, bus));
        Refresh();
        return d;
    }
    ZivraClientOutEventDeviceSelectionChanged Lost()
    {
        ZivraClientOutEventDeviceSelectionChanged r{};
        auto events = out_.Of(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED);
        EXPECT_EQ(events.size(), 1u);
        if (!events.empty())
            memcpy(&r, events[0].bytes.data(), sizeof(r));
        return r;
    }
    PlatformV4l2MemoryDevice *a_ = nullptr, *b_ = nullptr;
    VirtualSleep clock_;
};

TEST_F(AppLogicDeviceEvents, ListsSkipTheVirtualCamerasAndTheCacheFollows)
{
    StartLogic();
    EXPECT_EQ(Names(CAM), (std::vector<std::string>{"Cam A", "Cam B"}));
    ZivraClientDevicesWithState r{};
    r.kind = CAM;
    ASSERT_EQ(AppLogicRequestGetDevices(&logic_, &r, sizeof(r)), 0);
    ASSERT_EQ(r.count, 2u);
    EXPECT_STREQ(r.devices[0].name, "Cam A");
    EXPECT_STREQ(r.devices[1].name, "Cam B");
    EXPECT_EQ(r.devices[1].enabled, 1);
    EXPECT_GE(r.selected, 0);
    AppLogicDeviceCache cache;
    AppLogicDevicesCopyCache(&logic_, CAM, &cache);
    EXPECT_EQ(cache.count, 3u) << "the cache mirrors the manager";
}

TEST_F(AppLogicDeviceEvents, CameraRequestsSelectRemoveAndRefuse)
{
    StartLogic();
    ZivraClientDevicesWithState r{};
    // Wrong kind and short records leave the record alone.
    r.kind = APP_DEVICE_MICROPHONE;
    r.count = 77;
    EXPECT_EQ(AppLogicRequestGetDevices(&logic_, &r, sizeof(r)), 0x400000);
    EXPECT_EQ(r.count, 77u);
    EXPECT_EQ(AppLogicRequestSetDevices(&logic_, &r, sizeof(r) - 1), 2);
    r = {};
    r.kind = CAM;
    ASSERT_EQ(AppLogicRequestGetDevices(&logic_, &r, sizeof(r)), 0);
    const int32_t first = r.selected;
    const int32_t other = first == 0 ? 1 : 0;
    EXPECT_EQ(AppLogicRequestSetDevices(&logic_, &r, sizeof(r)), 4) << "the current selection";
    r.selected = other;
    EXPECT_EQ(AppLogicRequestSetDevices(&logic_, &r, sizeof(r)), 0);
    EXPECT_EQ(Selected(CAM), r.devices[other].name);
    EXPECT_EQ(media_.Get(CAM) != nullptr, true);
    for (int32_t bad : {2, 30, -2, 1000})
    {
        r.selected = bad;
        EXPECT_EQ(AppLogicRequestSetDevices(&logic_, &r, sizeof(r)), 128) << bad;
    }
    EXPECT_EQ(Selected(CAM), r.devices[other].name) << "a refused index changes nothing";
    r.selected = -1;
    EXPECT_EQ(AppLogicRequestSetDevices(&logic_, &r, sizeof(r)), 0);
    EXPECT_EQ(Selected(CAM), "");
    EXPECT_EQ(media_.Get(CAM), nullptr);
    EXPECT_FALSE(AppLogicDevicesKindSelected(&logic_, CAM));

    // The configuration record's path: out-of-range indexes are refused with their bit.
    EXPECT_EQ(AppLogicDevicesSelectByIndex(&logic_, CAM, 2, 0x100, 0x200), 0x100u);
    EXPECT_EQ(AppLogicDevicesSelectByIndex(&logic_, CAM, -5, 0x100, 0x200), 0x100u);
    EXPECT_EQ(Selected(CAM), "");
    EXPECT_EQ(AppLogicDevicesSelectByIndex(&logic_, CAM, 1, 0x100, 0x200), 0u);
    EXPECT_EQ(Selected(CAM), "Cam B");
    EXPECT_EQ(AppLogicDevicesSelectByIndex(&logic_, CAM, 30, 0x100, 0x200), 0u);
    EXPECT_EQ(Selected(CAM), "");

    // No camera chosen and one added: the list changed; the automatic method takes a camera by
    // itself, so the user is not asked.
    out_.Clear();
    Plug("Cam F", "usb-6");
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), 1u);
    EXPECT_FALSE(Selected(CAM).empty());
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u);
}

// OUT 600 asks the user to choose: an addition was reported and still no camera can be
// selected (only a virtual one came), unless the kiosk method chooses for the user; a real
// camera is taken by the selection itself.
TEST_F(AppLogicDeviceEvents, AnAdditionThatLeavesNoCameraAsksTheUserOutsideKiosk)
{
    StartLogic();
    Unplug(a_);
    Unplug(b_);
    clock_.Advance(3000, [&] { return Live(); });
    ASSERT_EQ(Selected(CAM), "");
    const struct
    {
        uint32_t method;
        const char* name;
        size_t asked;
        const char* selected;
    } cases[] = {{DEVICE_SELECTION_MODE_KIOSK, "WebPluginVirtualCamera", 0, ""},
                 {DEVICE_SELECTION_MODE_AUTOMATIC, "WebPluginVirtualCamera", 1, ""},
                 {DEVICE_SELECTION_MODE_AUTOMATIC, "Cam G", 0, "Cam G"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " / method " + std::to_string(c.method));
        AppConfigurationSetDeviceSelectionMethod(&config_, c.method);
        out_.Clear();
        PlatformV4l2MemoryDevice* added = Plug(c.name, "usb-9");
        EXPECT_EQ(out_.Kinds(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{CAM});
        EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT), c.asked);
        EXPECT_EQ(Selected(CAM), c.selected);
        // Gone again, and its loss reported, before the next case.
        Unplug(added);
        clock_.Advance(3000, [&] { return Live(); });
    }
}

TEST_F(AppLogicDeviceEvents, AnUnplugAndReplugWithinTheGraceIsNotReported)
{
    StartLogic();
    logic_.callState = APP_STATE_JOINED;
    AppLogicDevicesSelectByIndex(&logic_, CAM, 0, 1, 2);
    ASSERT_EQ(Selected(CAM), "Cam A");
    out_.Clear();
    Unplug(a_);
    EXPECT_EQ(Live(), 1u);
    EXPECT_EQ(media_.Get(CAM) != nullptr, true) << "the other camera took over";
    clock_.Advance(250, [&] { return Live(); });
    Plug("Cam A", "usb-1");
    clock_.Advance(3000, [&] { return Live(); });
    EXPECT_EQ(Live(), 0u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
}

TEST_F(AppLogicDeviceEvents, ALostCameraInUseIsReportedWithItsReplacement)
{
    StartLogic();
    logic_.callState = APP_STATE_JOINED;
    AppLogicDevicesSelectByIndex(&logic_, CAM, 0, 1, 2);
    out_.Clear();
    Unplug(a_);
    clock_.Advance(475, [&] { return Live(); });
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u) << "still in the grace period";
    clock_.Advance(25, [&] { return Live(); });
    EXPECT_EQ(out_.Kinds(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{CAM});
    clock_.Advance(2475, [&] { return Live(); });
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u) << "3 s after the removal";
    clock_.Advance(25, [&] { return Live(); });
    const auto r = Lost();
    EXPECT_EQ(r.kind, CAM);
    EXPECT_EQ(r.replaced, 1u);
    EXPECT_STREQ(r.lostDevice, "Cam A");
    EXPECT_STREQ(r.selectedDevice, "Cam B");
    EXPECT_EQ(Live(), 0u);
    EXPECT_TRUE(KemTestWaitUntil([&] { return AppLogicDevicesReportBlocksPending(&logic_) == 0; })) << "joined and freed";

    // A camera not in use is reported as changed only; an added one at once.
    out_.Clear();
    Plug("Cam C", "usb-3");
    EXPECT_EQ(out_.Kinds(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{CAM});
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u) << "a camera is selected";
}

TEST_F(AppLogicDeviceEvents, TheLastCameraLostLeavesNoneAndAnAddedOneAsksTheUser)
{
    StartLogic();
    logic_.callState = APP_STATE_JOINED;
    Unplug(b_);
    AppLogicDevicesSelectByIndex(&logic_, CAM, 0, 1, 2);
    clock_.Advance(3000, [&] { return Live(); });
    out_.Clear();
    Unplug(a_);
    clock_.Advance(3000, [&] { return Live(); });
    const auto r = Lost();
    EXPECT_EQ(r.replaced, 0u);
    EXPECT_STREQ(r.lostDevice, "Cam A");
    EXPECT_STREQ(r.selectedDevice, "");
    // Nothing is selected after an addition only when the service chose nothing: with the
    // automatic method it takes the new camera, so no 600.
    out_.Clear();
    Plug("Cam D", "usb-4");
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), 1u);
    EXPECT_EQ(Selected(CAM), "Cam D");
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u);
}

TEST_F(AppLogicDeviceEvents, ASeventeenthLossIsReportedAtOnceWhenTheTableIsFull)
{
    StartLogic();
    for (int i = 0; i < 16; ++i)
        ReportDeviceChangeAndSelectionChange(&logic_, APP_DEVICE_MICROPHONE, ("Mic " + std::to_string(i)).c_str(),
                                             false);
    ASSERT_TRUE(clock_.Settle([&] { return Live(); }));
    EXPECT_EQ(Live(), 16u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    ReportDeviceChangeAndSelectionChange(&logic_, APP_DEVICE_SPEAKER, "Speaker 17", false);
    ASSERT_TRUE(KemTestWaitUntil([&] { return out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED) == 1; }));
    EXPECT_EQ(out_.Kinds(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{APP_DEVICE_SPEAKER});
    // One of the waiting devices comes back: its loss is not reported.
    EXPECT_TRUE(UpdateDeviceRemovedDataWithDeviceAddedBack(&logic_, APP_DEVICE_MICROPHONE, "MIC 3"));
    EXPECT_FALSE(UpdateDeviceRemovedDataWithDeviceAddedBack(&logic_, APP_DEVICE_SPEAKER, "Mic 4")) << "other kind";
    clock_.Advance(500, [&] { return Live(); });
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), 16u);
    EXPECT_EQ(Live(), 0u);
}

TEST_F(AppLogicDeviceEvents, KioskCameraReports)
{
    StartLogic();
    AppConfigurationSetDeviceSelectionMethod(&config_, DEVICE_SELECTION_MODE_KIOSK);
    AppConfigurationSetSelectedCameraKioskMode(&config_, "Cam A:DevId=x");
    logic_.callState = APP_STATE_JOINED;
    out_.Clear();
    Unplug(a_);
    clock_.Advance(500, [&] { return Live(); });
    auto kiosk = out_.Of(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED);
    ASSERT_EQ(kiosk.size(), 1u);
    ZivraClientPrivateOutEventKioskDeviceStateChanged k{};
    memcpy(&k, kiosk[0].bytes.data(), sizeof(k));
    EXPECT_EQ(k.kind, CAM);
    EXPECT_EQ(k.change, 1u);
    EXPECT_STREQ(k.name, "Cam A");
    clock_.Advance(3000, [&] { return Live(); });
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u) << "no selection report in kiosk mode";
    out_.Clear();
    Plug("Cam A", "usb-1");
    kiosk = out_.Of(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED);
    ASSERT_EQ(kiosk.size(), 1u);
    memcpy(&k, kiosk[0].bytes.data(), sizeof(k));
    EXPECT_EQ(k.change, 0u);

    // Suspended and resumed: the list changed each time, the kiosk camera present (0).
    out_.Clear();
    KemVideoCapturer* camera = nullptr;
    for (uint32_t i = 0; i < KemVideoCapturerManagerGetNumDevices(&logic_.devices->cameras); ++i)
    {
        KemVideoCapturer* c = KemVideoCapturerManagerGetDevice(&logic_.devices->cameras, i);
        if (std::string(KemStringGetCStr(KemVideoCapturerGetName(c))) == "Cam A")
            camera = c;
    }
    ASSERT_NE(camera, nullptr);
    KemVideoCapturerNotifySuspended(camera);
    Drain();
    KemVideoCapturerNotifyUnsuspended(camera);
    Drain();
    EXPECT_EQ(out_.Kinds(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), (std::vector<uint32_t>{CAM, CAM}));
    kiosk = out_.Of(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED);
    ASSERT_EQ(kiosk.size(), 2u);
    for (const auto& e : kiosk)
    {
        memcpy(&k, e.bytes.data(), sizeof(k));
        EXPECT_EQ(k.change, 0u);
    }
}

TEST_F(AppLogicDeviceEvents, EventsBeforeTheStartCompletesAreOnlyLogged)
{
    StartLogic();
    logic_.devices->initialised = false;
    out_.Clear();
    Unplug(b_);
    Plug("Cam E", "usb-5");
    EXPECT_EQ(Live(), 0u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    logic_.devices->initialised = true;
}

} // namespace

namespace
{

TEST_F(AppLogicDeviceEvents, TheCameraRestartRunsOnlyWhileJoiningOrJoined)
{
    StartLogic();
    SelectCamera(&logic_);
    ASSERT_NE(media_.Get(CAM), nullptr);
    media_.Set(CAM, nullptr);
    LogicReconfigureAndRestartCamera(&logic_);
    EXPECT_EQ(media_.Get(CAM), nullptr) << "idle: no restart";
    // Joining: the event the join posts gives the capturer its camera again.
    logic_.callState = APP_STATE_JOINING;
    ASSERT_TRUE(AppLogicPostInternalEvent(APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA, nullptr, 0, &logic_));
    ASSERT_TRUE(KemTestWaitUntil([&] { return media_.Get(CAM) != nullptr; }));
}

// The system stalls for memory (the watch's source written): the client raises low memory once
// and the user is told (user message 52); what comes during the minute's rest after it is left
// unread for the next shortage, so one shortage is one report.
TEST_F(AppLogicDeviceEvents, MemoryPressureRaisesLowMemoryOnce)
{
    StartLogic();
    out_.Clear();
    ASSERT_EQ(write(pressure_[1], "1", 1), 1);
    ASSERT_TRUE(KemTestWaitUntil([&] { return out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE) == 1; }));
    EXPECT_EQ(out_.Kinds(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE), std::vector<uint32_t>{52});
    ASSERT_EQ(write(pressure_[1], "1", 1), 1);
    StopLogic();
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE), 1u);
    pollfd p{pressure_[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1) << "the second report was taken during the rest";
}

} // namespace

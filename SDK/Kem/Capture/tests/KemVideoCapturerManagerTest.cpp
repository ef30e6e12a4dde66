#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KemCameraTesting.h"
#include "Os/testing/KemVirtualClock.h"

using namespace kem_camera_test;

namespace
{
struct Event
{
    uint32_t number;
    std::string name, id, description;
};

struct Client
{
    KemVideoCapturerManager handle;
    KemTestCondition condition;
    std::vector<Event> events;

    Client() { KemVideoCapturerManagerConstruct(&handle, KemAllocatorGetDefault()); }
    ~Client()
    {
        KemVideoCapturerManagerStop(&handle);
        KemVideoCapturerManagerDestruct(&handle);
    }
    static void OnEvent(KemDeviceManagerHandle*, uint32_t event, void* device, void* self)
    {
        auto* c = static_cast<Client*>(self);
        auto* d = static_cast<KemVideoCapturer*>(device);
        Event e{event, KemStringGetCStr(KemVideoCapturerGetName(d)), KemStringGetCStr(KemVideoCapturerGetId(d)),
                KemStringGetCStr(KemVideoCapturerGetDescription(d))};
        c->condition.Update([&] { c->events.push_back(e); });
    }
    bool Start() { return KemVideoCapturerManagerStart(&handle, &OnEvent, this); }
    size_t Count()
    {
        return condition.Read([&] { return events.size(); });
    }
};

PlatformV4l2MemoryDescription Camera(const char* card, const char* bus, const char* byId = "",
                                     const char* driver = "uvcvideo")
{
    PlatformV4l2MemoryDescription d;
    d.card = card;
    d.busInfo = bus;
    d.byId = byId;
    d.driver = driver;
    PlatformV4l2MemoryFormat f;
    f.pixelformat = V4L2_PIX_FMT_YUYV;
    f.sizes.push_back(Discrete(320, 240));
    d.formats.push_back(f);
    return d;
}

class KemVideoCapturerManagerTest : public CameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        KemDeviceManagerInternalSetClock(KemVideoCapturerManagerGetInternal(), clock.clock());
    }
    void TearDown() override
    {
        KemDeviceManagerInternalSetClock(KemVideoCapturerManagerGetInternal(), nullptr);
        CameraTest::TearDown();
    }
    KemVirtualClock clock;
};
} // namespace

// Names, ids and descriptions follow the enumeration's rules; nodes that cannot capture are
// not listed; a starting client hears of every camera in order; the default is the first.
TEST_F(KemVideoCapturerManagerTest, NamingOrderAndDefault)
{
    PlatformV4l2MemoryAdd(Camera("HD Webcam", "usb-0000:00:14.0-1", "/dev/v4l/by-id/usb-Maker_HD_Webcam-video-index0"));
    PlatformV4l2MemoryDescription meta = Camera("HD Webcam", "usb-0000:00:14.0-1");
    meta.capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING; // the camera's metadata node
    PlatformV4l2MemoryAdd(meta);
    PlatformV4l2MemoryAdd(Camera("", "", "", ""));
    PlatformV4l2MemoryAdd(Camera("", "platform:vivid-000", "", ""));
    Client a;
    ASSERT_TRUE(a.Start());
    const Event expected[] = {
        {0, "HD Webcam", "/dev/v4l/by-id/usb-Maker_HD_Webcam-video-index0", "uvcvideo"},
        {0, "camera-1", "camera-1", "unknown"},
        {0, "camera-2", "platform:vivid-000", "unknown"},
    };
    ASSERT_EQ(a.Count(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a.events[i].number, expected[i].number);
        EXPECT_EQ(a.events[i].name, expected[i].name);
        EXPECT_EQ(a.events[i].id, expected[i].id);
        EXPECT_EQ(a.events[i].description, expected[i].description);
    }
    EXPECT_EQ(KemVideoCapturerManagerGetNumDevices(&a.handle), 3u);
    EXPECT_EQ(KemVideoCapturerManagerGetSystemDefaultDevice(&a.handle), KemVideoCapturerManagerGetDevice(&a.handle, 0));
    EXPECT_EQ(KemVideoCapturerManagerGetDevice(&a.handle, 3), nullptr);
    // A second client hears of the same cameras; its stop tells it of each, last first.
    {
        Client b;
        ASSERT_TRUE(b.Start());
        EXPECT_EQ(b.Count(), 3u);
        KemVideoCapturerManagerStop(&b.handle);
        ASSERT_EQ(b.Count(), 6u);
        EXPECT_EQ(b.events[3].number, 1u);
        EXPECT_EQ(b.events[3].name, "camera-2");
        EXPECT_EQ(b.events[5].name, "HD Webcam");
    }
    // Not attached: nothing.
    Client idle;
    EXPECT_EQ(KemVideoCapturerManagerGetNumDevices(&idle.handle), 0u);
    EXPECT_EQ(KemVideoCapturerManagerGetSystemDefaultDevice(&idle.handle), nullptr);
}

// The first client's start fails when the nodes cannot be listed; with no client an update
// does nothing.
TEST_F(KemVideoCapturerManagerTest, FirstStartNeedsTheList)
{
    PlatformV4l2MemoryAdd(Camera("Cam", "usb-1"));
    EXPECT_TRUE(KemVideoCapturerManagerUpdateDevices());
    EXPECT_EQ(PlatformV4l2MemoryListCount(), 0u);
    PlatformV4l2MemoryFailNextList();
    Client a;
    EXPECT_FALSE(a.Start());
    EXPECT_EQ(a.Count(), 0u);
    Client b;
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(b.Count(), 1u);
}

// A camera plugged in is listed by the refresh 0.5 s after the change and confirmed by the
// one 1 s later: two refreshes, one event 0. Unplugged, it goes with event 1; a renamed camera
// on the same path is a new device.
TEST_F(KemVideoCapturerManagerTest, HotPlugInVirtualTime)
{
    Client a;
    ASSERT_TRUE(a.Start());
    // The start's refresh and the detector's own first one.
    ASSERT_TRUE(KemTestWaitUntil([] { return PlatformV4l2MemoryListCount() >= 2; }));
    const uint32_t base = PlatformV4l2MemoryListCount();
    PlatformV4l2MemoryDevice* cam = PlatformV4l2MemoryAdd(Camera("Cam", "usb-1"));
    ASSERT_TRUE(KemTestWaitUntil([] { return KemVideoCapturerManagerGetChangesNoticed() == 1; }));
    clock.Advance(499 * KEM_TIME_NS_PER_MS);
    EXPECT_EQ(PlatformV4l2MemoryListCount(), base);
    clock.Advance(1 * KEM_TIME_NS_PER_MS);
    clock.Advance(500 * KEM_TIME_NS_PER_MS);
    ASSERT_TRUE(a.condition.Wait([&] { return a.events.size() == 1; }));
    EXPECT_EQ(a.events[0].number, 0u);
    // Each refresh lists the nodes once; the new camera's lookup of its node once more.
    EXPECT_EQ(PlatformV4l2MemoryListCount(), base + 2);
    clock.Advance(1000 * KEM_TIME_NS_PER_MS);
    ASSERT_TRUE(KemTestWaitUntil([&] { return PlatformV4l2MemoryListCount() == base + 3; }));
    EXPECT_EQ(a.Count(), 1u);
    const uint32_t afterPlug = PlatformV4l2MemoryListCount();

    PlatformV4l2MemoryRemove(cam);
    ASSERT_TRUE(KemTestWaitUntil([] { return KemVideoCapturerManagerGetChangesNoticed() == 2; }));
    clock.Advance(500 * KEM_TIME_NS_PER_MS);
    ASSERT_TRUE(a.condition.Wait([&] { return a.events.size() == 2; }));
    EXPECT_EQ(a.events[1].number, 1u);
    EXPECT_EQ(KemVideoCapturerManagerGetNumDevices(&a.handle), 0u);
    clock.Advance(1000 * KEM_TIME_NS_PER_MS);
    ASSERT_TRUE(KemTestWaitUntil([&] { return PlatformV4l2MemoryListCount() == afterPlug + 2; }));

    // Same bus, new name: removed and added again.
    PlatformV4l2MemoryDevice* first = PlatformV4l2MemoryAdd(Camera("Cam", "usb-2"));
    ASSERT_TRUE(KemVideoCapturerManagerUpdateDevices());
    ASSERT_EQ(a.Count(), 3u);
    PlatformV4l2MemoryRemove(first);
    PlatformV4l2MemoryAdd(Camera("Cam (renamed)", "usb-2"));
    ASSERT_TRUE(KemVideoCapturerManagerUpdateDevices());
    ASSERT_EQ(a.Count(), 5u);
    EXPECT_EQ(a.events[3].number, 1u);
    EXPECT_EQ(a.events[4].number, 0u);
    EXPECT_EQ(a.events[4].name, "Cam (renamed)");
    // The last client's stop removes every camera; a new start lists them again.
    KemVideoCapturerManagerStop(&a.handle);
    EXPECT_EQ(a.Count(), 6u);
    Client b;
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(b.Count(), 1u);
}

// Without a change watch the list is polled every 5 s of the manager's clock; the stop of
// the last client does not wait for anything the detector never got.
TEST_F(KemVideoCapturerManagerTest, WithoutAWatchTheListIsPolled)
{
    PlatformV4l2MemorySetWatchAvailable(false);
    Client a;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(KemTestWaitUntil([] { return PlatformV4l2MemoryListCount() >= 2; }));
    PlatformV4l2MemoryAdd(Camera("Cam", "usb-1"));
    clock.Advance(4 * KEM_TIME_NS_PER_S);
    EXPECT_EQ(a.Count(), 0u);
    clock.Advance(1 * KEM_TIME_NS_PER_S);
    ASSERT_TRUE(a.condition.Wait([&] { return a.events.size() == 1; }));
    EXPECT_EQ(KemVideoCapturerManagerGetChangesNoticed(), 0u);
    KemVideoCapturerManagerStop(&a.handle);
    EXPECT_EQ(a.Count(), 2u);
}

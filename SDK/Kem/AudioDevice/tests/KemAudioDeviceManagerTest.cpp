/*
 * Runs the capturer and playback managers on an in-memory audio back end whose devices, defaults
 * and failures the tests set directly. Clients receive event 0 for an added device, 1 for a
 * removed one and 2 when the virtual device moves to a new default. Most tests refresh the lists
 * by a direct call and compare the exact sequence of events once it returns. The notification test
 * instead lets the detector thread do the refresh, so it records events under a lock and waits for
 * them. The back end must be populated before the managers come up and must outlive them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AudioDevice/KemAudioCapturerManager.h"
#include "AudioDevice/KemAudioPlaybackManager.h"
#include "KemAudioDeviceTesting.h"

using kem_test::KemLogCapture;

namespace
{
// What a client heard: "0 Same as system", "1 Front mic", ...
struct Events
{
    // No lock guards this. It suits tests that cause their events by direct calls and read them
    // afterwards; events from the detector thread go to LockedEvents.
    std::vector<std::string> seen;
    static void OnCapture(KemDeviceManagerHandle*, uint32_t event, void* device, void* user)
    {
        auto* c = static_cast<KemAudioCapturer*>(device);
        static_cast<Events*>(user)->seen.push_back(std::to_string(event) + " " +
                                                   KemStringGetCStr(KemAudioCapturerGetName(c)));
    }
    static void OnPlayback(KemDeviceManagerHandle*, uint32_t event, void* device, void* user)
    {
        auto* d = static_cast<KemAudioPlaybackDevice*>(device);
        static_cast<Events*>(user)->seen.push_back(std::to_string(event) + " " +
                                                   KemStringGetCStr(KemAudioPlaybackDeviceGetName(d)));
    }
    // Hands over the events and leaves the record empty, so each expectation covers what came
    // since the last call.
    std::vector<std::string> Take()
    {
        std::vector<std::string> s;
        s.swap(seen);
        return s;
    }
};

// The base class supplies the memory back end and its devices. This fixture cuts them down to a
// known set, because the tests compare whole lists in order.
class KemAudioDeviceManagerTest : public kem_test::MemoryAudio
{
protected:
    void SetUp() override
    {
        MemoryAudio::SetUp();
        // Two microphones and two speakers, with names for people.
        for (const char* id : {"mic", "mic48", "micFloat", "micWide"})
            PlatformAudioMemoryRemoveDevice(memory_, PlatformAudioCapture, id);
        // The base's "speaker" stays and gets a readable name below; "phones" is added as the
        // second output.
        for (const char* id : {"speakerFloat", "speakerWide"})
            PlatformAudioMemoryRemoveDevice(memory_, PlatformAudioPlayback, id);
        AddMic("front", "Front mic");
        AddMic("usb", "USB mic");
        Add(PlatformAudioPlayback, "phones", kem_test::Format(PlatformAudioS16, 48000, 2), true);
        PlatformAudioMemorySetDescription(memory_, PlatformAudioPlayback, "speaker", "Speakers", "Maker");
        PlatformAudioMemorySetDescription(memory_, PlatformAudioPlayback, "phones", "Headphones", "Maker");
        // The default is the second microphone, so a virtual device that merely took the first one
        // would be noticed.
        PlatformAudioMemorySetDefault(memory_, PlatformAudioCapture, "usb");
        ASSERT_TRUE(KemAudioCapturerManagerInitialize());
        ASSERT_TRUE(KemAudioPlaybackManagerInitialize());
    }
    void TearDown() override
    {
        // The managers go down before the base class, since their devices live on its back end.
        KemAudioPlaybackManagerUninitialize();
        KemAudioCapturerManagerUninitialize();
        MemoryAudio::TearDown();
    }
    void AddMic(const char* id, const char* name)
    {
        Add(PlatformAudioCapture, id, kem_test::Format(PlatformAudioS16, 32000, 1), true);
        PlatformAudioMemorySetDescription(memory_, PlatformAudioCapture, id, name, "Maker");
    }
    // Refreshes the capture list directly. The events it causes are in the record when it returns,
    // so the tests need no waiting.
    void Refresh() { KemDeviceManagerInternalProcessDeviceChange(KemAudioCapturerManagerGetInternal()); }
};
} // namespace

TEST_F(KemAudioDeviceManagerTest, ListsFollowDevicesAndTheDefault)
{
    KemAudioCapturerManager client;
    KemAudioCapturerManagerConstruct(&client, nullptr);
    EXPECT_EQ(KemAudioCapturerManagerGetNumDevices(&client), 0u) << "a handle never started lists nothing";
    EXPECT_EQ(KemAudioCapturerManagerGetVirtualDevice(&client), nullptr);
    Events events;
    ASSERT_TRUE(KemAudioCapturerManagerStart(&client, &Events::OnCapture, &events));
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"0 Same as system", "0 Front mic", "0 USB mic"}));
    ASSERT_EQ(KemAudioCapturerManagerGetNumDevices(&client), 3u);
    // The index equals the count, one past the last device, and gives null.
    EXPECT_EQ(KemAudioCapturerManagerGetDevice(&client, 3), nullptr);
    KemAudioCapturer* v = KemAudioCapturerManagerGetVirtualDevice(&client);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(KemStringGetCStr(KemAudioCapturerGetPhysicalId(v)), "usb") << "the virtual device follows the default";
    // The list is the virtual device at 0, "Front mic" at 1 and "USB mic" at 2, so the system
    // default is the physical device and not the virtual one.
    EXPECT_EQ(KemAudioCapturerManagerGetSystemDefaultDevice(&client), KemAudioCapturerManagerGetDevice(&client, 2));

    AddMic("desk", "Desk mic");
    Refresh();
    EXPECT_EQ(events.Take(), std::vector<std::string>{"0 Desk mic"});
    Refresh();
    EXPECT_TRUE(events.Take().empty()) << "a listed id is not added again";
    PlatformAudioMemoryRemoveDevice(memory_, PlatformAudioCapture, "desk");
    Refresh();
    EXPECT_EQ(events.Take(), std::vector<std::string>{"1 Desk mic"});

    // The default moves while the virtual device captures: the capture goes on from the new
    // device with the same callback and format.
    kem_test::CapturedFrames frames;
    // At 32 kHz a 20-ms frame is 640 samples, the size of the packet pushed below, so one push
    // makes exactly one frame.
    ASSERT_TRUE(KemAudioCapturerStart(v, &kem_test::CapturedFrames::OnFrame, 32000, 1, 16, 20, &frames));
    PlatformAudioMemorySetDefault(memory_, PlatformAudioCapture, "front");
    Refresh();
    // A single event 2 and nothing else: the virtual device stays the same object, v remains
    // valid, and no removal or addition is reported.
    EXPECT_EQ(events.Take(), std::vector<std::string>{"2 Same as system"});
    EXPECT_STREQ(KemStringGetCStr(KemAudioCapturerGetPhysicalId(v)), "front");
    std::vector<int16_t> packet(640, 7);
    ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "front", packet.data(), 640));
    ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "front"));
    // Exactly one frame: the move to the new device neither repeats nor loses a packet.
    ASSERT_EQ(frames.Count(), 1u);
    EXPECT_EQ(frames.samples[0], packet);

    // The last microphones go: the virtual device goes after them.
    PlatformAudioMemoryRemoveDevice(memory_, PlatformAudioCapture, "usb");
    // Both go before a single refresh, so the list empties in one pass. v is still capturing at
    // this point. It leaves the list with that refresh and is not used again.
    PlatformAudioMemoryRemoveDevice(memory_, PlatformAudioCapture, "front");
    Refresh();
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"1 Front mic", "1 USB mic", "1 Same as system"}));
    EXPECT_EQ(KemAudioCapturerManagerGetNumDevices(&client), 0u);
    KemAudioCapturerManagerStop(&client);
    // The removals were already reported, so stopping reports nothing twice.
    EXPECT_TRUE(events.Take().empty());
}

TEST_F(KemAudioDeviceManagerTest, ClientsComeAndGo)
{
    KemAudioCapturerManager first, second;
    KemAudioCapturerManagerConstruct(&first, nullptr);
    KemAudioCapturerManagerConstruct(&second, nullptr);
    Events a, b;
    ASSERT_TRUE(KemAudioCapturerManagerStart(&first, &Events::OnCapture, &a));
    a.Take();
    ASSERT_TRUE(KemAudioCapturerManagerStart(&second, &Events::OnCapture, &b));
    // A client that joins later is told of the existing devices as additions.
    EXPECT_EQ(b.Take(), (std::vector<std::string>{"0 Same as system", "0 Front mic", "0 USB mic"}));
    EXPECT_TRUE(a.Take().empty()) << "the first client hears nothing of a later one";
    KemAudioCapturerManagerStop(&second);
    // A stopping client hears removals in reverse list order, the virtual device last. Devices
    // that vanish in a refresh are reported in list order instead, again with the virtual device
    // last.
    EXPECT_EQ(b.Take(), (std::vector<std::string>{"1 USB mic", "1 Front mic", "1 Same as system"}));
    EXPECT_TRUE(a.Take().empty());
    EXPECT_EQ(KemAudioCapturerManagerGetNumDevices(&first), 3u) << "the devices stay for the other client";
    EXPECT_EQ(KemAudioCapturerManagerGetNumDevices(&second), 0u);
    KemAudioCapturerManagerStop(&first);
    EXPECT_EQ(a.Take(), (std::vector<std::string>{"1 USB mic", "1 Front mic", "1 Same as system"}));
    EXPECT_EQ(KemAudioCapturerManagerGetInternal()->devices.begin, KemAudioCapturerManagerGetInternal()->devices.end)
        << "the last client's stop destroys every device";
}

TEST_F(KemAudioDeviceManagerTest, PlaybackManagerTheSame)
{
    PlatformAudioMemorySetDefault(memory_, PlatformAudioPlayback, "phones");
    KemAudioPlaybackManager client;
    KemAudioPlaybackManagerConstruct(&client, nullptr);
    Events events;
    ASSERT_TRUE(KemAudioPlaybackManagerStart(&client, &Events::OnPlayback, &events));
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"0 Same as system", "0 Speakers", "0 Headphones"}));
    KemAudioPlaybackDevice* v = KemAudioPlaybackManagerGetVirtualDevice(&client);
    EXPECT_STREQ(KemStringGetCStr(KemAudioPlaybackDeviceGetPhysicalId(v)), "phones");
    {
        // The capture covers this one refresh, so the count is that of a single comparison of the
        // default with the current device.
        KemLogCapture log("debug@KemAudioPlaybackManager");
        KemDeviceManagerInternalProcessDeviceChange(KemAudioPlaybackManagerGetInternal());
        EXPECT_EQ(log.Count("System default playback device is same as current: phones"), 1u);
    }
    PlatformAudioMemorySetDefault(memory_, PlatformAudioPlayback, "speaker");
    KemDeviceManagerInternalProcessDeviceChange(KemAudioPlaybackManagerGetInternal());
    // The speakers themselves have not changed, so the move of the virtual device is the whole
    // report.
    EXPECT_EQ(events.Take(), std::vector<std::string>{"2 Same as system"});
    KemAudioPlaybackManagerStop(&client);
}

#include "AudioDevice/KemDeviceManager.h"
#include "Os/KemMutex.h"
#include "AudioDevice/KemAudioDeviceManagerCoreAudio.h"
#include "Os/testing/KemTestWait.h"

namespace
{
// Events from the detector thread.
struct LockedEvents
{
    // Guards seen, which the detector thread extends while the test thread waits on it.
    KemTestCondition changed;
    std::vector<std::string> seen;
    static void On(KemDeviceManagerHandle*, uint32_t event, void* device, void* user)
    {
        auto* self = static_cast<LockedEvents*>(user);
        // Records ids, not names. The virtual device's id is "0", so "2 0" means that it moved to
        // another default.
        std::string text = std::to_string(event) + " " +
                           KemStringGetCStr(KemAudioCapturerGetId(static_cast<KemAudioCapturer*>(device)));
        self->changed.Update([&] { self->seen.push_back(text); });
    }
    // Searches everything seen so far, so an event that has already arrived ends the wait at once.
    // It suits texts that occur once in a test.
    bool WaitFor(const std::string& text)
    {
        return changed.Wait([&] { return std::find(seen.begin(), seen.end(), text) != seen.end(); });
    }
};
} // namespace

TEST_F(KemAudioDeviceManagerTest, NotificationsRefreshBothListsOnTheDetectorThread)
{
    KemAudioCapturerManager client;
    KemAudioCapturerManagerConstruct(&client, nullptr);
    LockedEvents events;
    ASSERT_TRUE(KemAudioCapturerManagerStart(&client, &LockedEvents::On, &events));
    uint32_t before = KemAudioDeviceManagerCoreAudioGetRefreshCount();
    AddMic("desk", "Desk mic");
    {
        // The burst arrives while the detector is held at the capture list, so it is one burst
        // however the threads are scheduled.
        KemDeviceManagerInternal* capture = KemAudioCapturerManagerGetInternal();
        // The detector may already have taken the first notification and be waiting for this lock;
        // the remaining ones then collect into a second refresh, hence the limit of two. The lock
        // must be released before the wait below, or the refresh could not go on.
        KemMutexGuard hold(&capture->deviceLock);
        for (int i = 0; i < 10; ++i)
            PlatformAudioMemoryNotify(memory_);
    }
    EXPECT_TRUE(events.WaitFor("0 desk"));
    // The event can be seen before the refresh has been counted, so the count is waited for
    // separately.
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemAudioDeviceManagerCoreAudioGetRefreshCount() > before; }));
    EXPECT_LE(KemAudioDeviceManagerCoreAudioGetRefreshCount() - before, 2u) << "a burst costs one refresh, two at most";
    PlatformAudioMemorySetDefault(memory_, PlatformAudioCapture, "desk");
    PlatformAudioMemoryNotify(memory_);
    EXPECT_TRUE(events.WaitFor("2 0"));
    PlatformAudioMemoryRemoveDevice(memory_, PlatformAudioCapture, "desk");
    PlatformAudioMemoryNotify(memory_);
    EXPECT_TRUE(events.WaitFor("1 desk"));
    KemAudioCapturerManagerStop(&client);
}

TEST_F(KemAudioDeviceManagerTest, ADeviceThatCannotBeMadeIsTriedAgain)
{
    KemAudioCapturerManager client;
    KemAudioCapturerManagerConstruct(&client, nullptr);
    Events events;
    ASSERT_TRUE(KemAudioCapturerManagerStart(&client, &Events::OnCapture, &events));
    events.Take();
    AddMic("desk", "Desk mic");
    // Makes one format query fail, which is enough to spoil the creation of the new device once.
    PlatformAudioMemoryFailFormats(memory_, 1);
    {
        KemLogCapture log("warning@KemAudioCapturerManager");
        Refresh();
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Unable to add Audio Capturer Device: Desk mic (desk)"});
    }
    EXPECT_TRUE(events.Take().empty());
    // The virtual device and the two microphones stay; the failure does not disturb them.
    EXPECT_EQ(KemAudioCapturerManagerGetNumDevices(&client), 3u);
    // The failed device never entered the list, so the next refresh meets it as new and adds it.
    Refresh();
    EXPECT_EQ(events.Take(), std::vector<std::string>{"0 Desk mic"});
    KemAudioCapturerManagerStop(&client);
}

// Shared set-up of the device tests of the application logic: the logic on the in-memory
// registry (or a settings file) with its event thread, an OUT-event recorder, the media
// framework's device slots played by a recorder, in-memory cameras, and a virtual clock for
// the lost-device report threads' 25 ms steps.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Os/testing/KemTestWait.h"
#include "Video/KemMediaFormat.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/Config/tests/AppConfigurationTestSupport.h"
#include "memory/PlatformMemoryPressure.h"
#include "v4l2/PlatformV4l2Memory.h"
#include "ZivraClientEvents.h"

namespace app_devices_test
{

// Log lines as one text, a line each (for a failure's message).
inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

struct OutEvent
{
    uint32_t event;
    std::vector<uint8_t> bytes;
};

class OutRecorder
{
public:
    static void Callback(uint32_t event, void* param, uint32_t size, void* self)
    {
        auto* r = static_cast<OutRecorder*>(self);
        std::lock_guard<std::mutex> hold(r->lock_);
        OutEvent e{event, {}};
        if (param && size)
            e.bytes.assign((uint8_t*)param, (uint8_t*)param + size);
        r->events_.push_back(e);
    }
    std::vector<OutEvent> Of(uint32_t event)
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<OutEvent> out;
        for (const OutEvent& e : events_)
            if (e.event == event)
                out.push_back(e);
        return out;
    }
    // The records of the events of that number, in order.
    std::vector<std::vector<uint8_t>> Records(uint32_t event)
    {
        std::vector<std::vector<uint8_t>> out;
        for (OutEvent& e : Of(event))
            out.push_back(std::move(e.bytes));
        return out;
    }
    size_t Count(uint32_t event) { return Of(event).size(); }
    // Kinds of the 4-byte kind records (601, 603) in order.
    std::vector<uint32_t> Kinds(uint32_t event)
    {
        std::vector<uint32_t> kinds;
        for (const OutEvent& e : Of(event))
        {
            uint32_t k = 0;
            memcpy(&k, e.bytes.data(), 4);
            kinds.push_back(k);
        }
        return kinds;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        events_.clear();
    }

private:
    std::mutex lock_;
    std::vector<OutEvent> events_;
};

// The media framework's slots: remembers what it was given.
class MediaRecorder
{
public:
    AppLogicMediaDevices Table()
    {
        AppLogicMediaDevices t{};
        t.context = this;
        t.setCamera = [](void* c, KemVideoCapturer* camera, const KemVector_KemVideoCapturerFormat*, bool) {
            static_cast<MediaRecorder*>(c)->Set(APP_DEVICE_CAMERA, camera);
        };
        t.setMicrophone = [](void* c, KemAudioCapturer* mic, bool) {
            static_cast<MediaRecorder*>(c)->Set(APP_DEVICE_MICROPHONE, mic);
        };
        t.setSpeaker = [](void* c, KemAudioPlaybackDevice* spk, bool) {
            static_cast<MediaRecorder*>(c)->Set(APP_DEVICE_SPEAKER, spk);
            return true;
        };
        t.current = [](void* c, uint32_t kind) { return static_cast<MediaRecorder*>(c)->Get(kind); };
        t.setSpeakerVolume = [](void* c, uint32_t percent) { static_cast<MediaRecorder*>(c)->speakerVolume = percent; };
        t.speakerVolume = [](void* c) { return static_cast<MediaRecorder*>(c)->speakerVolume.load(); };
        return t;
    }
    // The renderer's playback volume the slots were given.
    std::atomic<uint32_t> speakerVolume{100};
    void Set(uint32_t kind, void* device)
    {
        std::lock_guard<std::mutex> hold(lock_);
        current_[kind] = device;
    }
    void* Get(uint32_t kind)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return current_[kind];
    }

private:
    std::mutex lock_;
    void* current_[4] = {};
};

// Virtual time for AppLogicSleep: a sleeper wakes when the test has moved the clock past
// its end. Advance moves in 25 ms steps and returns once every live report thread sleeps
// again (or has ended), so what they send in between has been sent.
class VirtualSleep
{
public:
    static VirtualSleep*& Current()
    {
        static VirtualSleep* current = nullptr;
        return current;
    }
    VirtualSleep() { Current() = this; AppLogicSetSleepFunction(&Sleep); }
    ~VirtualSleep()
    {
        Release();
        AppLogicSetSleepFunction(nullptr);
        Current() = nullptr;
    }
    // Every sleep from now on returns at once.
    void Release()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            released_ = true;
        }
        wake_.notify_all();
    }
    static void Sleep(KemTime duration)
    {
        VirtualSleep* v = Current();
        std::unique_lock<std::mutex> hold(v->lock_);
        const KemTime end = v->now_ + duration;
        auto it = v->sleepers_.insert(end);
        v->changed_.notify_all();
        v->wake_.wait(hold, [&] { return v->released_ || v->now_ >= end; });
        v->sleepers_.erase(it);
        v->changed_.notify_all();
    }
    // Until `live` threads sleep with an end in the future.
    bool Settle(const std::function<uint32_t()>& live)
    {
        return KemTestWaitUntil([&] {
            std::lock_guard<std::mutex> hold(lock_);
            uint32_t waiting = 0;
            for (KemTime end : sleepers_)
                waiting += end > now_;
            return waiting == sleepers_.size() && waiting == live();
        });
    }
    void Advance(uint32_t ms, const std::function<uint32_t()>& live)
    {
        for (uint32_t step = 0; step < ms; step += 25)
        {
            ASSERT_TRUE(Settle(live));
            {
                std::lock_guard<std::mutex> hold(lock_);
                now_ += 25 * KEM_TIME_NS_PER_MS;
            }
            wake_.notify_all();
        }
        ASSERT_TRUE(Settle(live));
    }

private:
    std::mutex lock_;
    std::condition_variable wake_, changed_;
    std::multiset<KemTime> sleepers_;
    KemTime now_ = 0;
    bool released_ = false;
};

inline PlatformV4l2MemoryFormat Format(uint32_t pixelformat, std::vector<std::pair<uint32_t, uint32_t>> sizes,
                                       std::vector<uint32_t> rates)
{
    PlatformV4l2MemoryFormat f;
    f.pixelformat = pixelformat;
    for (auto& wh : sizes)
    {
        PlatformV4l2MemorySize s;
        s.width = wh.first;
        s.height = wh.second;
        for (uint32_t r : rates)
            s.intervals.push_back({1, r});
        f.sizes.push_back(s);
    }
    return f;
}

inline PlatformV4l2MemoryDescription Camera(const std::string& card, const std::string& bus,
                                            std::vector<PlatformV4l2MemoryFormat> formats = {})
{
    PlatformV4l2MemoryDescription d;
    d.card = card;
    d.busInfo = bus;
    d.driver = "uvcvideo";
    if (formats.empty())
        formats.push_back(Format(V4L2_PIX_FMT_YUYV, {{640, 480}}, {30}));
    d.formats = formats;
    return d;
}

// The application logic with its event thread and its devices over the configuration.
class AppLogicDevicesTest : public app_config_test::ConfigurationTest
{
protected:
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());
        // The system's memory pressure stays out of these tests: the watch reads a pipe that
        // only a test writes to.
        ASSERT_EQ(pipe2(pressure_, O_CLOEXEC), 0);
        PlatformMemoryPressureUseDescriptor(pressure_[0]);
    }
    void TearDown() override
    {
        StopLogic();
        PlatformMemoryPressureUseDescriptor(-1);
        for (int& fd : pressure_)
            if (fd >= 0)
                close(fd);
        PlatformV4l2MemoryReset();
        ConfigurationTest::TearDown();
    }
    int pressure_[2] = {-1, -1}; // the memory-pressure watch's source, written by a test
    // Builds the configuration (on the current registry) and starts the logic and devices.
    void StartLogic()
    {
        ASSERT_NE(AppConfigurationConstruct(&config_, "", alloc_.get()), nullptr);
        configBuilt_ = true;
        if (beforeDevices_)
            beforeDevices_();
        ASSERT_NE(AppLogicConstruct(&logic_, &OutRecorder::Callback, &out_, 0, nullptr, alloc_.get()), nullptr);
        logicBuilt_ = true;
        AppLogicSetClientState(3);
        ASSERT_TRUE(AppLogicStart(&logic_, "endpoint"));
        ASSERT_TRUE(AppLogicDevicesStart(&logic_, &config_));
        if (withMedia_)
            AppLogicDevicesSetMedia(&logic_, &mediaTable_);
    }
    void StopLogic()
    {
        if (logicBuilt_)
        {
            AppLogicSetClientState(4);
            AppLogicStop(&logic_);
            AppLogicDevicesStop(&logic_);
            AppLogicDestruct(&logic_);
            AppLogicSetClientState(0);
            logicBuilt_ = false;
            for (uint32_t kind = 1; kind <= 3; ++kind)
                media_.Set(kind, nullptr); // the framework goes with the logic
        }
        if (configBuilt_)
        {
            AppConfigurationDestruct(&config_);
            configBuilt_ = false;
        }
    }
    // What a test stores in the configuration before the devices start.
    std::function<void()> beforeDevices_;
    uint32_t Live() { return AppLogicDevicesReportThreadsLive(&logic_); }
    std::string Selected(uint32_t kind)
    {
        KemString name;
        KemStringConstructDefault(&name, KemAllocatorGetDefault());
        std::string s = DeviceSelectionManagerGetSelectedDeviceName(kind, &name) ? KemStringGetCStr(&name) : "";
        KemStringDestruct(&name);
        return s;
    }
    std::vector<std::string> Names(uint32_t kind)
    {
        SdkDeviceList list{};
        list.kind = kind;
        EXPECT_EQ(GetDevicesFromManager(&logic_, &list, sizeof(list)), 0u);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < list.count; ++i)
            names.push_back(list.devices[i].name);
        return names;
    }
    // Until the event thread has handled every callback event posted so far.
    void Drain() { ASSERT_TRUE(KemTestWaitUntil([&] { return AppLogicDevicesEventsHandled(&logic_); })); }

    AppConfiguration config_{};
    AppLogic logic_{};
    OutRecorder out_;
    MediaRecorder media_;
    AppLogicMediaDevices mediaTable_ = media_.Table();
    bool withMedia_ = true;
    bool configBuilt_ = false, logicBuilt_ = false;
};

} // namespace app_devices_test

// Shared set-up of the device selection tests: the configuration on the in-memory registry
// (or a settings file), the module bound to it, device-list records from plain tables, and
// microphones and speakers from the audio managers over the in-memory sound system.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioDevice/KemAudioCapturerManager.h"
#include "AudioDevice/KemAudioPlaybackManager.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/testing/KemTestWait.h"
#include "app/Config/tests/AppConfigurationTestSupport.h"
#include "app/DeviceSelection/ZivraClientDeviceSelection.h"
#include "audio/PlatformAudio.h"

namespace device_selection_test
{

struct Dev
{
    std::string name, id;
};

inline SdkDeviceList Record(uint32_t kind, const std::vector<Dev>& devices, int32_t selected = 30)
{
    SdkDeviceList r{};
    r.kind = kind;
    for (const Dev& d : devices)
    {
        SdkDeviceEntry& e = r.devices[r.count++];
        snprintf(e.name, sizeof(e.name), "%s", d.name.c_str());
        snprintf(e.id, sizeof(e.id), "%s", d.id.c_str());
        e.properties = kind == DEVICE_SELECTION_SPEAKER ? 2 : kind == DEVICE_SELECTION_MICROPHONE ? 4 : 0;
    }
    r.selectedIndex = selected;
    return r;
}

// The selected device's name, "" for none.
inline std::string Selected(uint32_t kind)
{
    DeviceDetail d;
    DeviceDetailConstructDefault(&d, KemAllocatorGetDefault());
    std::string name = DeviceSelectionManagerGetSelectedDeviceDetails(kind, &d, nullptr) ? KemStringGetCStr(&d.name)
                                                                                          : "";
    DeviceDetailDestruct(&d);
    return name;
}

inline uint32_t MicBits()
{
    DeviceDetail d;
    DeviceDetailConstructDefault(&d, KemAllocatorGetDefault());
    const uint32_t bits = DeviceSelectionManagerGetSelectedDeviceDetails(DEVICE_SELECTION_MICROPHONE, &d, nullptr)
                              ? d.properties & (DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC)
                              : 0xFFu;
    DeviceDetailDestruct(&d);
    return bits;
}

// The stored texts of a database, most recent first.
inline std::vector<std::string> StoredDb(AppConfiguration* c, uint32_t type)
{
    std::vector<std::string> out;
    const bool video = type == DEVICE_SELECTION_DB_VIDEO;
    const uint32_t n = video ? AppConfigurationGetVideoDeviceSelectionDbCount(c)
                             : AppConfigurationGetAudioDeviceSelectionDbCount(c);
    for (uint32_t i = 0; i < n; ++i)
    {
        std::string s(9000, '\0');
        const uint32_t len = video ? AppConfigurationGetVideoDeviceSelectionDbAt(c, i, &s[0], (uint32_t)s.size())
                                   : AppConfigurationGetAudioDeviceSelectionDbAt(c, i, &s[0], (uint32_t)s.size());
        s.resize(len);
        out.push_back(s);
    }
    return out;
}

inline std::string ConfigText(uint32_t (*get)(AppConfiguration*, char*, uint32_t), AppConfiguration* c)
{
    char buffer[2048];
    get(c, buffer, sizeof(buffer));
    return buffer;
}

// The configuration record on the registry of ConfigurationTest, the module bound to it.
class DeviceSelectionTest : public app_config_test::ConfigurationTest
{
protected:
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        ASSERT_NE(AppConfigurationConstruct(&config_, "", alloc_.get()), nullptr);
        DeviceSelectionManagerSetConfiguration(&config_);
        const int policy[2] = {1, 1};
        DeviceSelectionSetRecommendedDevicePolicy(policy);
    }
    void TearDown() override
    {
        DeviceSelectionManagerUninitialize(alloc_.get());
        DeviceSelectionManagerSetConfiguration(nullptr);
        AppConfigurationDestruct(&config_);
        ConfigurationTest::TearDown();
    }

public:
    KemAllocator* Alloc() { return alloc_.get(); }
    bool SetList(const SdkDeviceList& r, bool useSelection = false, bool retain = false, bool keep = false,
                 KemDeviceManagerHandle* manager = nullptr)
    {
        return DeviceSelectionManagerSetNewDeviceList(alloc_.get(), &r, useSelection, false, retain, keep, false,
                                                      manager);
    }
    AppConfiguration config_;
};

// Microphones and speakers of the in-memory sound system through the real device managers:
// index 0 the virtual "Same as system" device, then the declared devices.
class AudioRig
{
public:
    AudioRig()
    {
        memory_ = PlatformAudioMemoryCreate();
        PlatformAudioUseMemory(memory_);
        KemCoreAudioForgetDecision();
    }
    ~AudioRig()
    {
        Stop();
        PlatformAudioUseServer();
        PlatformAudioMemoryDestroy(memory_);
        KemCoreAudioForgetDecision();
    }
    void Add(PlatformAudioDirection d, const std::string& id, const std::string& name)
    {
        const PlatformAudioFormat f{PlatformAudioS16, 32000, 1};
        ASSERT_TRUE(PlatformAudioMemoryAddDevice(memory_, d, id.c_str(), &f, true));
        ASSERT_TRUE(PlatformAudioMemorySetDescription(memory_, d, id.c_str(), name.c_str(), "Maker"));
    }
    void Start()
    {
        ASSERT_TRUE(KemAudioCapturerManagerInitialize());
        ASSERT_TRUE(KemAudioPlaybackManagerInitialize());
        KemAudioCapturerManagerConstruct(&mics_, nullptr);
        KemAudioPlaybackManagerConstruct(&speakers_, nullptr);
        ASSERT_TRUE(KemAudioCapturerManagerStart(&mics_, nullptr, nullptr));
        ASSERT_TRUE(KemAudioPlaybackManagerStart(&speakers_, nullptr, nullptr));
        started_ = true;
    }
    void Stop()
    {
        if (!started_)
            return;
        started_ = false;
        KemAudioCapturerManagerStop(&mics_);
        KemAudioPlaybackManagerStop(&speakers_);
        KemAudioCapturerManagerDestruct(&mics_);
        KemAudioPlaybackManagerDestruct(&speakers_);
        KemAudioPlaybackManagerUninitialize();
        KemAudioCapturerManagerUninitialize();
    }
    // The new default, once the manager has followed it.
    void SetDefault(PlatformAudioDirection d, const std::string& id)
    {
        ASSERT_TRUE(PlatformAudioMemorySetDefault(memory_, d, id.c_str()));
        if (!started_)
            return;
        PlatformAudioMemoryNotify(memory_);
        KemDeviceManagerHandle* h = d == PlatformAudioCapture ? &mics_ : &speakers_;
        ASSERT_TRUE(KemTestWaitUntil([&] {
            KemMutexLock(&h->manager->deviceLock); // the manager's thread switches the device under it
            void* v = KemDeviceManagerHandleGetVirtualDevice(h);
            const bool moved = v && std::string(h->manager->kind->physicalId(v)) == id;
            KemMutexUnlock(&h->manager->deviceLock);
            return moved;
        }));
    }
    // The manager's list as a record of its kind.
    SdkDeviceList List(uint32_t kind)
    {
        KemDeviceManagerHandle* h = kind == DEVICE_SELECTION_MICROPHONE ? &mics_ : &speakers_;
        std::vector<Dev> devices;
        for (uint32_t i = 0; i < KemDeviceManagerHandleGetNumDevices(h); ++i)
        {
            void* d = KemDeviceManagerHandleGetDevice(h, i);
            devices.push_back({h->manager->kind->name(d), h->manager->kind->id(d)});
        }
        return Record(kind, devices);
    }
    KemDeviceManagerHandle* Handle(uint32_t kind) { return kind == DEVICE_SELECTION_MICROPHONE ? &mics_ : &speakers_; }

    PlatformAudioMemory* memory_ = nullptr;
    KemAudioCapturerManager mics_{};
    KemAudioPlaybackManager speakers_{};
    bool started_ = false;
};

// The manager's list as a record of a kind.
inline SdkDeviceList ListOf(KemDeviceManagerHandle* h, uint32_t kind)
{
    std::vector<Dev> devices;
    KemDeviceManagerInternal* m = h->manager;
    if (!m)
        return Record(kind, devices);
    KemMutexLock(&m->deviceLock);
    for (uint32_t i = 0; i < KemDeviceManagerHandleGetNumDevices(h); ++i)
    {
        void* d = KemDeviceManagerHandleGetDevice(h, i);
        devices.push_back({m->kind->name(d), m->kind->id(d)});
    }
    KemMutexUnlock(&m->deviceLock);
    return Record(kind, devices);
}

// What the application logic does with the device managers: a change event (on the
// manager's thread) makes a record of the manager's list, which its event thread hands to
// the device selection; a move of the virtual device re-runs the choice on an unchanged list.
class AppLogicStandIn
{
public:
    explicit AppLogicStandIn(KemAllocator* allocator) : allocator_(allocator), thread_([this] { Run(); }) {}
    ~AppLogicStandIn()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // The handle's events reach this object (pass these as the manager's callback and user data).
    static void OnEvent(KemDeviceManagerHandle* h, uint32_t event, void*, void* self)
    {
        auto* t = static_cast<AppLogicStandIn*>(self);
        const uint32_t kind = t->KindOf(h);
        if (!kind)
            return;
        Item item{ListOf(h, kind), h, event == KEM_DEVICE_MANAGER_EVENT_MOVED};
        {
            std::lock_guard<std::mutex> hold(t->lock_);
            t->queue_.push_back(item);
            ++t->posted_;
        }
        t->wake_.notify_all();
    }
    void Bind(uint32_t kind, KemDeviceManagerHandle* h)
    {
        std::lock_guard<std::mutex> hold(lock_);
        handles_[kind] = h;
    }
    // Until every event posted so far was handled.
    void Drain()
    {
        std::unique_lock<std::mutex> hold(lock_);
        const uint64_t target = posted_;
        done_.wait(hold, [&] { return handled_ >= target; });
    }

private:
    struct Item
    {
        SdkDeviceList record;
        KemDeviceManagerHandle* handle;
        bool force;
    };
    uint32_t KindOf(KemDeviceManagerHandle* h)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (uint32_t k = 1; k <= 3; ++k)
            if (handles_[k] == h)
                return k;
        return 0;
    }
    void Run()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;)
        {
            wake_.wait(hold, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            Item item = queue_.front();
            queue_.pop_front();
            hold.unlock();
            DeviceSelectionManagerSetNewDeviceList(allocator_, &item.record, false, false, false, false, item.force,
                                                   item.handle);
            hold.lock();
            ++handled_;
            done_.notify_all();
        }
    }
    KemAllocator* allocator_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::deque<Item> queue_;
    KemDeviceManagerHandle* handles_[4] = {};
    uint64_t posted_ = 0, handled_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace device_selection_test

// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "AudioDevice/KemAudioDeviceManagerCoreAudio.h"

#include <atomic>
#include <mutex>

#include "AudioDevice/KemAudioDeviceThread.h"
#include "Os/KemLog.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "audio/PlatformAudio.h"

KEM_LOG_CATEGORY(KemAudioDeviceManagerCoreAudioGetLogCategory, "KemAudioDeviceManagerCoreAudio",
                 "Core Audio device manager logging")

#define DD_LOG(level, ...) KEM_LOG(level, KemAudioDeviceManagerCoreAudioGetLogCategory(), __VA_ARGS__)

namespace
{
std::mutex g_lock; // starts and stops
uint32_t g_starts = 0;
std::atomic<int32_t> g_pending{0};
std::atomic<uint32_t> g_refreshes{0};
std::atomic<KemDeviceManagerInternal*> g_capture{nullptr};
std::atomic<KemDeviceManagerInternal*> g_playback{nullptr};
KemAudioDeviceThread g_thread{};
PlatformAudioWatch* g_watch = nullptr;
// Wakes the processing thread for a change or its stop; made once, kept for the process so
// that a late notification never meets a destroyed semaphore.
KemSemaphore g_wake;
bool g_wakeMade = false; // under g_lock

void OnChange(void*)
{
    int32_t idle = 0;
    g_pending.compare_exchange_strong(idle, 1);
    KemSemaphorePost(&g_wake);
}

int32_t Detector(KemThread*, void*)
{
    while (g_thread.running.load())
    {
        // The flag is taken down before the refresh: a change reported while the lists are
        // being read raises it again and is read on the next round, never lost.
        if (g_pending.exchange(0) > 0)
        {
            if (KemDeviceManagerInternal* m = g_playback.load())
                KemDeviceManagerInternalProcessDeviceChange(m);
            if (KemDeviceManagerInternal* m = g_capture.load())
                KemDeviceManagerInternalProcessDeviceChange(m);
            g_refreshes.fetch_add(1);
        }
        KemSemaphoreWait(&g_wake);
    }
    return 0;
}
} // namespace

bool KemAudioDeviceManagerCoreAudioInitialize() { return KemAudioDeviceManagerCoreAudioGetLogCategory() >= 0; }
void KemAudioDeviceManagerCoreAudioUninitialize() {}

void KemAudioDeviceManagerCoreAudioAttachCapturerManager(KemDeviceManagerInternal* m) { g_capture.store(m); }
void KemAudioDeviceManagerCoreAudioAttachPlaybackManager(KemDeviceManagerInternal* m) { g_playback.store(m); }

bool KemAudioDeviceManagerCoreAudioStartDeviceDetector_()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_starts > 0)
    {
        ++g_starts;
        return true;
    }
    if (!g_wakeMade)
    {
        if (!KemSemaphoreConstructBinary(&g_wake))
        {
            DD_LOG(KemLogLevelError, "Failed to construct capturer change processing thread");
            return false;
        }
        g_wakeMade = true;
    }
    g_watch = PlatformAudioWatchStart(&OnChange, nullptr);
    if (!g_watch)
    {
        DD_LOG(KemLogLevelError, "Failed to register notification callback");
        return false;
    }
    bool notMade = false;
    if (!KemAudioDeviceThreadStart(&g_thread, "KemAudioCapturerManagerDeviceProcessing", KemThreadGetMaxPriority(),
                                   &Detector, nullptr, &notMade))
    {
        DD_LOG(KemLogLevelError, notMade ? "Failed to construct capturer change processing thread"
                                         : "Failed to start capturer change processing thread");
        PlatformAudioWatchStop(g_watch);
        g_watch = nullptr;
        return false;
    }
    ++g_starts;
    return true;
}

void KemAudioDeviceManagerCoreAudioStopDeviceDetector_()
{
    std::lock_guard<std::mutex> hold(g_lock);
    // Only the last user stops it: the other list still wants to hear of changes.
    if (g_starts == 0 || --g_starts > 0)
        return;
    PlatformAudioWatchStop(g_watch);
    g_watch = nullptr;
    KemAudioDeviceThreadRequestStop(&g_thread);
    KemSemaphorePost(&g_wake);
    KemAudioDeviceThreadJoin(&g_thread);
    g_pending.store(0);
}

uint32_t KemAudioDeviceManagerCoreAudioGetRefreshCount() { return g_refreshes.load(); }

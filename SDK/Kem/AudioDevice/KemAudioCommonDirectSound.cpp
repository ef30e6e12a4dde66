/*
 * Gives the alsa-lib back ends a counted log category, the playback loop's next step and the state
 * of a started device. A state begins with no PCM and an idle thread, gets its thread through the
 * start call, and is stopped before its memory returns to the allocator it remembers. The mutex
 * guards the set-up count, while the category is atomic so that logging can read it without the
 * lock.
 */
#include "AudioDevice/KemAudioCommonDirectSound.h"

#include <atomic>
#include <mutex>
#include <new>

#include "Os/KemLog.h"

namespace
{
std::mutex g_lock;
int g_count = 0;
std::atomic<int> g_category{-1};
} // namespace

bool KemAudioCommonDirectSoundInitialize()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_count > 0)
    {
        ++g_count;
        return true;
    }
    int category =
        KemLogRegisterCategory("KemAudioCommonDirectSound", "Direct Sound information for common operations of capture and playback");
    g_category.store(category);
    // The count stays 0 here, so the next call tries to register again and this one needs no
    // matching uninitialise.
    if (category == -1)
        return false;
    ++g_count;
    return true;
}

void KemAudioCommonDirectSoundUninitialize()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_count == 0 || --g_count > 0)
        return;
    g_category.store(-1);
}

int KemAudioCommonDirectSoundGetLogCategory() { return g_category.load(); }

KemAudioPlaybackLeadAction KemAudioPlaybackLeadNext(uint32_t* minimumLead, uint32_t maximumLead, uint32_t step,
                                                    int32_t queued)
{
    // With a lead of 1920, a step of 960 and a maximum of 2400, an underrun gives 2400, not 2880.
    if (queued < 0)
    {
        *minimumLead = *minimumLead + step < maximumLead ? *minimumLead + step : maximumLead;
        return KemAudioPlaybackLeadWrite;
    }
    // Negative values have returned above, so the cast keeps the value. With a lead of 1920, 1919
    // queued writes, 1920 to 3840 waits and 3841 clears.
    if ((uint32_t)queued < *minimumLead)
        return KemAudioPlaybackLeadWrite;
    if ((uint32_t)queued > 2 * *minimumLead)
        return KemAudioPlaybackLeadClear;
    return KemAudioPlaybackLeadWait;
}

KemAudioDirectSoundState* KemAudioDirectSoundStateCreate(KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemAudioDirectSoundState));
    if (!block)
        return nullptr;
    auto* s = new (block) KemAudioDirectSoundState;
    s->pcm = nullptr;
    KemAudioDeviceThreadConstruct(&s->thread);
    s->minimumLead = s->maximumLead = 0;
    s->allocator = allocator;
    return s;
}

void KemAudioDirectSoundStateDestroy(KemAudioDirectSoundState* s)
{
    if (!s)
        return;
    KemAudioDirectSoundStop(s);
    // Read before the destructor ends the state that holds it.
    KemAllocator* allocator = s->allocator;
    s->~KemAudioDirectSoundState();
    KemAllocatorDeallocate(allocator, s, (uint32_t)sizeof(KemAudioDirectSoundState));
}

bool KemAudioDirectSoundStartThread(KemAudioDirectSoundState* s, const char* name, KemThreadBody body, void* device,
                                    bool* notMade)
{
    return KemAudioDeviceThreadStart(&s->thread, name, KemThreadGetMaxPriority(), body, device, notMade);
}

void KemAudioDirectSoundStop(KemAudioDirectSoundState* s)
{
    // Joined first, so the device thread has ended before its PCM is closed.
    KemAudioDeviceThreadJoin(&s->thread);
    if (s->pcm)
    {
        PlatformAlsaClose(s->pcm);
        s->pcm = nullptr;
    }
}

// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "AudioDevice/KemAudioPlaybackDevice.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Audio/KemAudioKernels.h"
#include "AudioDevice/KemAudioDeviceTiming.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "audio/PlatformAudio.h"

// Runs one playback device: it starts and stops the back end, owns the streams and mixes them on
// demand. Streams are kept twice, in a vector of all of them and a list of those with audio to
// play; ActivateStream links a stream into the list, and GetSamples drops it again when its buffer
// runs dry. The state is 0 while playing, 1 while a stop is under way and 2 when stopped, while a
// separate started flag falls early if playback fails. The device lock guards the lists, the
// format and the callback, but is released for the mixing itself and for the back end's stop.
KEM_VECTOR_IMPLEMENT_IN(KemAudioBufferStats, KemAudioBufferStats, __FILE__);

KEM_LOG_CATEGORY(KemAudioPlaybackDeviceGetLogCategory, "KemAudioPlaybackDevice", "Audio Playback Device logging")

#define PD_LOG(level, ...) KEM_LOG(level, KemAudioPlaybackDeviceGetLogCategory(), __VA_ARGS__)

namespace
{
std::mutex g_initLock;
// Number of successful Initialize calls not yet undone, guarded by g_initLock. It is raised only
// once the whole set-up has succeeded, so a failed first call leaves it at 0 and the next call
// tries again.
int g_initCount = 0;
std::mutex g_programLock;
std::string g_settingsProgram = "pavucontrol";

// 50 blocks of 8192 samples of 2 bytes make 819200 bytes. The same figure must be used to allocate
// and to free mixBlocks.
constexpr uint32_t kMixBytes = KEM_AUDIO_PLAYBACK_MIX_BLOCKS * KEM_AUDIO_PLAYBACK_BLOCK_SAMPLES * sizeof(int16_t);
// Indexed by the KEM_AUDIO_PLAYBACK_MODE_ values 0 to 2, so the order must follow them.
const char* const kModes[3] = {"exclusive", "mixed", "ducked"};

const char* Name(KemAudioPlaybackDevice* d) { return KemStringGetCStr(&d->name); }
const char* Id(KemAudioPlaybackDevice* d) { return KemStringGetCStr(&d->id); }

// No range check: the caller holds the device lock and keeps i below the vector's size.
KemAudioPlaybackStream* StreamAt(KemAudioPlaybackDevice* d, uint32_t i)
{
    return static_cast<KemAudioPlaybackStream*>(*KemVector_KemVoidPtrAt(&d->streams, i));
}

// Takes a stream out of the mix, for a caller that holds the device lock. List, count and the
// stream's active flag change together; a stream that isn't in the list leaves all three as they
// were.
void Unlink(KemAudioPlaybackDevice* d, KemAudioPlaybackStream* s)
{
    for (KemListNode_KemVoidPtr* n = KemList_KemVoidPtrBegin(&d->activeStreams);
         n != KemList_KemVoidPtrEnd(&d->activeStreams); n = KemList_KemVoidPtrNext(n))
    {
        if (n->value == s)
        {
            KemList_KemVoidPtrErase(&d->activeStreams, n);
            --d->activeCount;
            KemAudioPlaybackStreamSetActiveStatus(s, false);
            // The erased node can't be used to step on, so the walk ends here.
            return;
        }
    }
}

// Under the device lock; the streams' started flags need no stream lock.
void MarkStreams(KemAudioPlaybackDevice* d, bool started)
{
    uint32_t n = KemVector_KemVoidPtrSize(&d->streams);
    for (uint32_t i = 0; i < n; ++i)
        StreamAt(d, i)->started.store(started);
}

// The bookkeeping lives in the device between calls and is handed over as pointers; the update
// works on it and reports whether this pull came late and whether a new rate was measured.
void UpdateTiming(KemAudioPlaybackDevice* d, uint32_t count)
{
    const KemAudioDeviceTiming timing{&d->lastGetTime, &d->rateWindowStart, &d->rateWindowSamples, &d->measuredRate};
    KemAudioDeviceTimingReport report =
        KemAudioDeviceTimingUpdate(&timing, KemClockNow(&d->clock), count, d->sampleRate, d->numChannels);
    if (report.late)
        PD_LOG(KemLogLevelDebug, "Audio playback device %s (%s) delayed for %lld ms.", Name(d), Id(d), report.lateMs);
    if (report.measured)
        PD_LOG(KemLogLevelInfo, "Audio playback device %s (%s) clock skew %u samples/sec", Name(d), Id(d),
               report.rate);
}
} // namespace

// The first call sets up the audio module and then the platform layer; later calls only count. Two
// calls therefore need two Uninitialize calls, of which the second tears down (2 to 1, then 1 to
// 0).
bool KemAudioPlaybackDeviceInitialize()
{
    std::lock_guard<std::mutex> hold(g_initLock);
    if (g_initCount > 0)
    {
        ++g_initCount;
        return true;
    }
    // The log categories are tested first, so when one fails the audio module has not been
    // initialized and nothing has to be undone.
    if (KemAudioPlaybackDeviceGetLogCategory() < 0 || KemAudioPlaybackStreamGetLogCategory() < 0 ||
        !KemAudioInitialize())
        return false;
    if (!KemAudioPlaybackDeviceInitialize_())
    {
        KemAudioUninitialize();
        return false;
    }
    ++g_initCount;
    return true;
}

void KemAudioPlaybackDeviceUninitialize()
{
    std::lock_guard<std::mutex> hold(g_initLock);
    // An unmatched call at count 0 returns before the decrement, since the count would otherwise
    // go below zero.
    if (g_initCount == 0 || --g_initCount > 0)
        return;
    KemAudioPlaybackDeviceUninitialize_();
    KemAudioUninitialize();
}

// Builds the device in numbered steps and returns it, or undoes the finished steps and returns
// null. The memory of d itself stays the caller's in both cases. The new device is stopped, at
// 32000 Hz, 16 bits, one channel and volume 100.
KemAudioPlaybackDevice* KemAudioPlaybackDeviceConstruct(KemAudioPlaybackDevice* d, const char* name, const char* id,
                                                        const char* manufacturer, void* userData, bool isVirtual,
                                                        KemAllocator* allocator)
{
    if (!d || !allocator)
        return nullptr;
    name = name ? name : "";
    id = id ? id : "";
    d->userData = userData;
    d->allocator = allocator;
    d->started = false;
    d->backEnd = nullptr;
    d->muted = false;
    d->volume = 100;
    d->sampleRate = 32000;
    d->bitsPerSample = 16;
    d->numChannels = 1;
    d->mixBlocks = nullptr;
    d->activeCount = 0;
    d->mixedDataCallback = nullptr;
    // 2 is stopped, which lets a Stop on a device that never ran return at once.
    d->state.store(2);
    d->lastGetTime = d->rateWindowStart = 0;
    d->rateWindowSamples = 0;
    d->measuredRate.store(0);
    d->isVirtual = isVirtual;
    d->mixer = nullptr;
    d->clock = *KemClockGetMonotonic();
    if (!KemAudioDeviceStopWaitConstruct(&d->stopWait))
        return nullptr;
    // Built in this order, undone in reverse.
    int step = 0;
    bool ok = true;
    if (!KemStringConstructCStr(&d->id, id, allocator))
    {
        PD_LOG(KemLogLevelError, "Failed to construct audio playback device %s (%s): ID construction failed.", name, id);
        // Only the stop wait exists at this point, so this failure returns directly and the shared
        // undo code can destruct the id without a test.
        KemAudioDeviceStopWaitDestruct(&d->stopWait);
        return nullptr;
    }
    step = 1;
    if (!KemStringConstructCStr(&d->name, name, allocator))
    {
        PD_LOG(KemLogLevelError, "Failed to construct audio playback device %s (%s): Name construction failed.", name,
               id);
        ok = false;
    }
    else
        step = 2;
    if (ok && !KemStringConstructCStr(&d->manufacturer, manufacturer ? manufacturer : "", allocator))
    {
        PD_LOG(KemLogLevelError,
               "Failed to construct audio playback device %s (%s): Manufacturer construction failed.", name, id);
        ok = false;
    }
    else if (ok)
        step = 3;
    if (ok)
    {
        // These four constructors have no result to test, so they share one step and are undone
        // together.
        KemMutexConstruct(&d->lock);
        KemVector_KemVoidPtrConstructDefault(&d->streams, allocator);
        KemList_KemVoidPtrConstructDefault(&d->activeStreams, allocator);
        KemAudioDtmfGeneratorConstruct(&d->dtmf, allocator);
        step = 4;
        // The physical name and id start as copies of the logical ones; for a virtual device
        // SwitchVirtualDevice can later replace them with those of the target.
        ok = KemStringConstructCStr(&d->physicalName, name, allocator) != nullptr;
    }
    if (ok)
    {
        step = 5;
        ok = KemStringConstructCStr(&d->physicalId, id, allocator) != nullptr;
    }
    if (ok)
    {
        // The platform part comes after the strings, lock and lists, so it is handed a device
        // whose common members are already usable.
        step = 6;
        ok = KemAudioPlaybackDeviceConstruct_(d) != nullptr;
    }
    if (ok)
    {
        step = 7;
        d->mixBlocks = static_cast<int16_t*>(KemAllocatorAllocate(allocator, (uint32_t)kMixBytes));
        ok = d->mixBlocks != nullptr;
    }
    if (ok)
    {
        step = 8;
        void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemAudioMixer));
        d->mixer = block ? KemAudioMixerConstruct(static_cast<KemAudioMixer*>(block), 32000, 1) : nullptr;
        ok = d->mixer != nullptr;
        // The block is released here because d->mixer is null on this path and the undo code could
        // no longer find it.
        if (!ok && block)
            KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(KemAudioMixer));
    }
    if (ok)
    {
        step = 9;
        KemAudioPcmBufferConstruct(&d->mixed, 16, 32000, 1, allocator);
        ok = KemAudioPcmBufferAllocate(&d->mixed, KEM_AUDIO_PLAYBACK_BLOCK_SAMPLES, nullptr);
        // The buffer object is already constructed when its allocation fails, and no step number
        // covers it, so it is destructed on the spot.
        if (!ok)
            KemAudioPcmBufferDestruct(&d->mixed);
    }
    if (ok)
        return d;
    if (step >= 9)
    {
        KemAudioMixerDestruct(d->mixer);
        KemAllocatorDeallocate(allocator, d->mixer, (uint32_t)sizeof(KemAudioMixer));
    }
    if (step >= 8)
        KemAllocatorDeallocate(allocator, d->mixBlocks, (uint32_t)kMixBytes);
    if (step >= 7)
        KemAudioPlaybackDeviceDestruct_(d);
    if (step >= 6)
        KemStringDestruct(&d->physicalId);
    if (step >= 5)
        KemStringDestruct(&d->physicalName);
    if (step >= 4)
    {
        KemAudioDtmfGeneratorDestruct(&d->dtmf);
        KemList_KemVoidPtrDestruct(&d->activeStreams);
        KemVector_KemVoidPtrDestruct(&d->streams);
        KemMutexDestruct(&d->lock);
    }
    if (step >= 3)
        KemStringDestruct(&d->manufacturer);
    if (step >= 2)
        KemStringDestruct(&d->name);
    KemStringDestruct(&d->id);
    KemAudioDeviceStopWaitDestruct(&d->stopWait);
    return nullptr;
}

void KemAudioPlaybackDeviceDestruct(KemAudioPlaybackDevice* d)
{
    if (!d)
        return;
    // Stopping comes first because the render thread uses the mixer, the mixing blocks and the
    // lists that are released next. The rest runs in the reverse order of the construction.
    KemAudioPlaybackDeviceStop(d);
    KemAudioPcmBufferDestruct(&d->mixed);
    KemAudioMixerDestruct(d->mixer);
    KemAllocatorDeallocate(d->allocator, d->mixer, (uint32_t)sizeof(KemAudioMixer));
    KemAllocatorDeallocate(d->allocator, d->mixBlocks, (uint32_t)kMixBytes);
    KemAudioPlaybackDeviceDestruct_(d);
    KemStringDestruct(&d->physicalId);
    KemStringDestruct(&d->physicalName);
    KemAudioDtmfGeneratorDestruct(&d->dtmf);
    KemList_KemVoidPtrDestruct(&d->activeStreams);
    KemVector_KemVoidPtrDestruct(&d->streams);
    KemMutexDestruct(&d->lock);
    KemStringDestruct(&d->manufacturer);
    KemStringDestruct(&d->name);
    KemStringDestruct(&d->id);
    KemAudioDeviceStopWaitDestruct(&d->stopWait);
}

bool KemAudioPlaybackDeviceEqual(KemAudioPlaybackDevice* a, KemAudioPlaybackDevice* b)
{
    // Both the id and the name must match; the physical names, manufacturer and state play no
    // part.
    return strcmp(Id(a), Id(b)) == 0 && strcmp(Name(a), Name(b)) == 0;
}

void KemAudioPlaybackDeviceSetClock(KemAudioPlaybackDevice* d, const KemClock* clock)
{
    KemMutexGuard hold(&d->lock);
    d->clock = clock ? *clock : *KemClockGetMonotonic();
}

// These getters return pointers into the device, so the strings live no longer than it does. The
// physical name and id may also change when a virtual device is switched.
const KemString* KemAudioPlaybackDeviceGetName(KemAudioPlaybackDevice* d) { return &d->name; }
const KemString* KemAudioPlaybackDeviceGetPhysicalName(KemAudioPlaybackDevice* d) { return &d->physicalName; }
const KemString* KemAudioPlaybackDeviceGetId(KemAudioPlaybackDevice* d) { return &d->id; }
const KemString* KemAudioPlaybackDeviceGetPhysicalId(KemAudioPlaybackDevice* d) { return &d->physicalId; }
const KemString* KemAudioPlaybackDeviceGetManufacturer(KemAudioPlaybackDevice* d) { return &d->manufacturer; }
bool KemAudioPlaybackDeviceIsVirtual(KemAudioPlaybackDevice* d) { return d->isVirtual; }

// Not the same as state 0: after a playback failure this answers false while the state stays 0
// until a Stop has released the back end.
bool KemAudioPlaybackDeviceIsStarted(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    return d->started;
}

// Clears only the started flag. The state is left at 0 on purpose of the clean-up: Start
// recognizes the pair "state 0, not started" and runs a full Stop first, and Stop releases the
// back end for state 0 even though started is false.
void KemAudioPlaybackDevicePlaybackEnded(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    // Does nothing if a stop is already under way or the failure was reported before, so the error
    // is logged once per start.
    if (d->state.load() != 0 || !d->started)
        return;
    d->started = false;
    PD_LOG(KemLogLevelError, "Audio playback device %s (%s) stopped playing: the device failed.", Name(d), Id(d));
}

int32_t KemAudioPlaybackDeviceGetState(KemAudioPlaybackDevice* d) { return d->state.load(); }
void KemAudioPlaybackDeviceSetState(KemAudioPlaybackDevice* d, int32_t state)
{
    KemMutexGuard hold(&d->lock);
    d->state.store(state);
    // State 1 is what a waiting Start waits on, so a change to another value has to wake it.
    if (state != 1)
        KemAudioDeviceStopWaitEnded(&d->stopWait);
}

uint32_t KemAudioPlaybackDeviceGetSampleRate(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    return d->sampleRate;
}

uint32_t KemAudioPlaybackDeviceGetNumChannels(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    return d->numChannels;
}

uint32_t KemAudioPlaybackDeviceGetBitsPerSample(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    return d->bitsPerSample;
}

// Read without the device lock; the value is atomic because the render thread updates it while
// other threads ask.
uint32_t KemAudioPlaybackDeviceGetMeasuredRate(KemAudioPlaybackDevice* d) { return d->measuredRate.load(); }

// Checks the format, waits out a stop on another thread, clears up after a failed playback and
// then starts the back end under the device lock. On a device that is already playing it returns
// true and ignores the new format and userData.
bool KemAudioPlaybackDeviceStart(KemAudioPlaybackDevice* d, uint32_t sampleRate, uint32_t numChannels,
                                 uint32_t bitsPerSample, void* userData)
{
    static const char kBad[] =
        "Failed to start audio playback device %s (%s): Input parameter for \"%s\" has invalid value %u.";
    if (sampleRate == 0)
    {
        PD_LOG(KemLogLevelError, kBad, Name(d), Id(d), "sampling rate", 0u);
        return false;
    }
    // Channels and bits are both checked before giving up, so one call with two bad values logs
    // both.
    bool bad = false;
    if (numChannels == 0)
    {
        PD_LOG(KemLogLevelError, kBad, Name(d), Id(d), "number of channels", 0u);
        bad = true;
    }
    if (bitsPerSample == 0)
    {
        PD_LOG(KemLogLevelError, kBad, Name(d), Id(d), "bits per sample", 0u);
        bad = true;
    }
    if (bad)
        return false;
    // Called without the lock held, since it is given the lock to wait with. Going on during state
    // 1 would start a back end that is still being taken down.
    KemAudioDeviceStopWaitWhile(&d->stopWait, &d->lock, &d->state, 1);
    // A playback that ended on a failure still holds its thread and stream.
    if (d->state.load() == 0 && !KemAudioPlaybackDeviceIsStarted(d))
        KemAudioPlaybackDeviceStop(d);
    {
        KemMutexGuard hold(&d->lock);
        // Tested again under the lock, as another thread may have started the device since the
        // wait ended.
        if (d->state.load() == 0)
            return true;
        d->sampleRate = sampleRate;
        d->numChannels = numChannels;
        d->bitsPerSample = bitsPerSample;
        // State, flag and format are set before the back end starts because it reads them from the
        // device. A render thread that fails at once blocks in PlaybackEnded until this lock is
        // released, then finds state 0 and started true and records the failure.
        d->state.store(0);
        d->started = true;
        d->userData = userData;
        if (!KemAudioPlaybackDeviceStart_(d))
        {
            PD_LOG(KemLogLevelError, "Failed to start audio playback device %s (%s): OS specific failure.", Name(d),
                   Id(d));
            d->started = false;
            // Back to stopped, so a later Start can try again; the streams have not been marked as
            // started yet.
            d->state.store(2);
            return false;
        }
        MarkStreams(d, true);
    }
    KemMutexGuard hold(&d->lock);
    PD_LOG(KemLogLevelInfo, "Audio playback device %s (%s) started with sample rate:  %u, number of channels: %u.",
           Name(d), Id(d), d->sampleRate, d->numChannels);
    return true;
}

// Works in three phases: claim the stop under the lock, take down the back end without it, then
// publish state 2 under the lock again and wake any waiting Start.
void KemAudioPlaybackDeviceStop(KemAudioPlaybackDevice* d)
{
    KemMutexLock(&d->lock);
    int32_t state = d->state.load();
    // A stop that is under way or done belongs to another call. This one returns at once and
    // doesn't wait for it to finish.
    if (state == 1 || state == 2)
    {
        KemMutexUnlock(&d->lock);
        return;
    }
    bool wasStarted = d->started;
    d->state.store(1);
    d->started = false;
    MarkStreams(d, false);
    // GetSamples and PlaybackEnded take this lock on the render thread. Holding it across the back
    // end's stop would block that thread, and a stop that waits for the thread to end would never
    // return.
    KemMutexUnlock(&d->lock);
    // A playback that ended on a failure is no longer started but still holds its back end.
    if (wasStarted || state == 0)
        KemAudioPlaybackDeviceStop_(d);
    PD_LOG(KemLogLevelInfo, "Audio playback device %s (%s) stopped.", Name(d), Id(d));
    KemMutexGuard hold(&d->lock);
    // The state must leave 1 before the wake-up, or a woken Start would see the stop as still
    // running.
    d->state.store(2);
    KemAudioDeviceStopWaitEnded(&d->stopWait);
}

void KemAudioPlaybackDeviceMute(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    // Flag and buffers change under one lock, so the render thread can't pull a block between the
    // two.
    d->muted = true;
    for (KemListNode_KemVoidPtr* n = KemList_KemVoidPtrBegin(&d->activeStreams);
         n != KemList_KemVoidPtrEnd(&d->activeStreams); n = KemList_KemVoidPtrNext(n))
        KemAudioBufferReset(&static_cast<KemAudioPlaybackStream*>(n->value)->buffer);
}

void KemAudioPlaybackDeviceUnmute(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    d->muted = false;
}

bool KemAudioPlaybackDeviceIsMuted(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    return d->muted;
}

void KemAudioPlaybackDeviceSetVolume(KemAudioPlaybackDevice* d, uint32_t percent)
{
    KemMutexGuard hold(&d->lock);
    // Values above the limit are cut, not refused: 700 is stored as 500.
    d->volume = percent < 500 ? percent : 500;
}

uint32_t KemAudioPlaybackDeviceGetVolume(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    return d->volume;
}

void KemAudioPlaybackDeviceSetMixedDataCallback(KemAudioPlaybackDevice* d, KemAudioPlaybackMixedDataCallback callback)
{
    KemMutexGuard hold(&d->lock);
    d->mixedDataCallback = callback;
}

bool KemAudioPlaybackDevicePlayDtmf(KemAudioPlaybackDevice* d, char digit, uint32_t durationMs)
{
    // The device's current sample rate is passed along with the duration. The tone is heard when
    // the next GetSamples finds the generator active.
    return KemAudioDtmfGeneratorAddTone(&d->dtmf, digit, durationMs, KemAudioPlaybackDeviceGetSampleRate(d));
}

bool KemAudioPlaybackDeviceStartDtmf(KemAudioPlaybackDevice* d, char digit)
{
    return KemAudioDtmfGeneratorAddContinuousTone(&d->dtmf, digit);
}

void KemAudioPlaybackDeviceStopDtmf(KemAudioPlaybackDevice* d) { KemAudioDtmfGeneratorClear(&d->dtmf); }

bool KemAudioPlaybackDeviceGetMode(KemAudioPlaybackDevice* d, uint32_t* mode)
{
    return KemAudioPlaybackDeviceGetMode_(d, mode);
}

bool KemAudioPlaybackDeviceSetMode(KemAudioPlaybackDevice* d, uint32_t mode)
{
    const char* word = mode < 3 ? kModes[mode] : "unknown";
    // The range test comes first, so a mode of 3 or more never reaches the platform layer; it is
    // logged as "unknown" and refused.
    if (mode < 3 && KemAudioPlaybackDeviceSetMode_(d, mode))
    {
        PD_LOG(KemLogLevelInfo, "Audio playback device %s (%s): Playback mode set to %s", Name(d), Id(d), word);
        return true;
    }
    PD_LOG(KemLogLevelError, "Audio playback device %s (%s) failed to set audio playback mode to %s", Name(d), Id(d),
           word);
    return false;
}

void KemAudioPlaybackDeviceSetSettingsProgram(const char* program)
{
    std::lock_guard<std::mutex> hold(g_programLock);
    g_settingsProgram = program ? program : "";
}

bool KemAudioPlaybackDeviceShowSettings() { return KemAudioPlaybackDeviceShowSettings_(); }

// What the platform layer starts.
std::string KemAudioPlaybackDeviceSettingsProgram()
{
    std::lock_guard<std::mutex> hold(g_programLock);
    // Returns a copy made under the lock, so the caller can use it while another thread sets a new
    // program.
    return g_settingsProgram;
}

// The device owns the stream it returns; it is released by DestroyStream or DestroyAllStreams with
// the same allocator. Construction happens before the lock is taken, and the stream becomes
// visible to other threads only with the push into the vector.
KemAudioPlaybackStream* KemAudioPlaybackDeviceAddStream(KemAudioPlaybackDevice* d, void* owner)
{
    void* block = KemAllocatorAllocate(d->allocator, (uint32_t)sizeof(KemAudioPlaybackStream));
    if (!block)
        return nullptr;
    auto* s = static_cast<KemAudioPlaybackStream*>(block);
    if (!KemAudioPlaybackStreamConstruct(s, owner, d, d->allocator))
    {
        KemAllocatorDeallocate(d->allocator, block, (uint32_t)sizeof(KemAudioPlaybackStream));
        return nullptr;
    }
    KemMutexGuard hold(&d->lock);
    void* entry = s;
    if (!KemVector_KemVoidPtrPushBack(&d->streams, &entry))
    {
        KemAudioPlaybackStreamDestruct(s);
        KemAllocatorDeallocate(d->allocator, block, (uint32_t)sizeof(KemAudioPlaybackStream));
        return nullptr;
    }
    return s;
}

bool KemAudioPlaybackDeviceDestroyStream(KemAudioPlaybackDevice* d, KemAudioPlaybackStream* s)
{
    if (!s)
        return false;
    // Done before the device lock is taken, because a stream's lock comes first in the lock order.
    KemAudioPlaybackStreamStop(s);
    KemMutexGuard hold(&d->lock);
    void* entry = s;
    // A stream that isn't in this device's vector is not freed, and the call answers false.
    if (!KemVector_KemVoidPtrRemove(&d->streams, &entry))
        return false;
    // The active list holds plain pointers. A stream freed while still linked would be read by the
    // next GetSamples.
    if (s->active)
        Unlink(d, s);
    KemAudioPlaybackStreamDestruct(s);
    KemAllocatorDeallocate(d->allocator, s, (uint32_t)sizeof(KemAudioPlaybackStream));
    return true;
}

void KemAudioPlaybackDeviceDestroyAllStreams(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    // The list is emptied before the streams are freed, and the lock is held throughout, so the
    // render thread never meets a pointer to a freed stream.
    KemList_KemVoidPtrClear(&d->activeStreams);
    d->activeCount = 0;
    uint32_t n = KemVector_KemVoidPtrSize(&d->streams);
    for (uint32_t i = 0; i < n; ++i)
    {
        KemAudioPlaybackStream* s = StreamAt(d, i);
        KemAudioPlaybackStreamDestruct(s);
        KemAllocatorDeallocate(d->allocator, s, (uint32_t)sizeof(KemAudioPlaybackStream));
    }
    KemVector_KemVoidPtrClear(&d->streams);
}

uint32_t KemAudioPlaybackDeviceGetNumStreams(KemAudioPlaybackDevice* d)
{
    KemMutexGuard hold(&d->lock);
    return KemVector_KemVoidPtrSize(&d->streams);
}

KemAudioPlaybackStream* KemAudioPlaybackDeviceGetStreamAt(KemAudioPlaybackDevice* d, uint32_t index)
{
    KemMutexGuard hold(&d->lock);
    if (index >= KemVector_KemVoidPtrSize(&d->streams))
    {
        PD_LOG(KemLogLevelError, "Position %u exceeds the number of present audio playback devices", index);
        return nullptr;
    }
    // The lock covers only the lookup; the pointer is good until the stream is destroyed, and
    // indexes can shift when one is removed.
    return StreamAt(d, index);
}

bool KemAudioPlaybackDeviceGetBufferStats(KemAudioPlaybackDevice* d, KemVector_KemAudioBufferStats* stats)
{
    KemMutexGuard hold(&d->lock);
    for (KemListNode_KemVoidPtr* n = KemList_KemVoidPtrBegin(&d->activeStreams);
         n != KemList_KemVoidPtrEnd(&d->activeStreams); n = KemList_KemVoidPtrNext(n))
        if (!KemVector_KemAudioBufferStatsPushBack(
                stats, KemAudioBufferGetStats(&static_cast<KemAudioPlaybackStream*>(n->value)->buffer)))
            return false;
    return true;
}

bool KemAudioPlaybackDeviceActivateStream(KemAudioPlaybackDevice* d, KemAudioPlaybackStream* s)
{
    KemMutexGuard hold(&d->lock);
    // A stream that is already linked must not be added again, or it would be pulled and mixed
    // twice per block.
    if (s->active)
        return true;
    // One mixing block per active stream, and one left for the tone.
    void* entry = s;
    // With 50 mixing blocks the 49th active stream is still accepted and the next one is refused.
    if (d->activeCount >= KEM_AUDIO_PLAYBACK_MAX_ACTIVE_STREAMS ||
        !KemList_KemVoidPtrPushBack(&d->activeStreams, &entry))
        return false;
    ++d->activeCount;
    KemAudioPlaybackStreamSetActiveStatus(s, true);
    return true;
}

// Pulls one block per active stream under the lock, mixes without it, then shows the mix to the
// callback under the lock again. False comes only from bad arguments; with nothing to play it
// delivers silence and returns true.
bool KemAudioPlaybackDeviceGetSamples(KemAudioPlaybackDevice* d, int16_t* samples, uint32_t count)
{
    UpdateTiming(d, count);
    if (count > KEM_AUDIO_PLAYBACK_BLOCK_SAMPLES || !samples)
        return false;
    const int16_t* inputs[KEM_AUDIO_PLAYBACK_MIX_BLOCKS];
    uint32_t filled = 0;
    uint32_t rate, channels;
    {
        KemMutexGuard hold(&d->lock);
        // Rate and channels are copied together under the lock, so tone, mixer and callback all
        // use one consistent format for this block.
        rate = d->sampleRate;
        channels = d->numChannels;
        KemListNode_KemVoidPtr* n = KemList_KemVoidPtrBegin(&d->activeStreams);
        while (n != KemList_KemVoidPtrEnd(&d->activeStreams))
        {
            auto* s = static_cast<KemAudioPlaybackStream*>(n->value);
            // The target is the first unused block. If the second of three streams is dry, filled
            // stays at 1 and the third stream reuses block 1, so inputs has no gaps.
            int16_t* block = d->mixBlocks + (size_t)filled * KEM_AUDIO_PLAYBACK_BLOCK_SAMPLES;
            if (filled < KEM_AUDIO_PLAYBACK_MAX_ACTIVE_STREAMS && KemAudioBufferGetSamples(&s->buffer, block, count))
            {
                inputs[filled++] = block;
                n = KemList_KemVoidPtrNext(n);
                continue;
            }
            // Dry: it leaves the mix until its next frame.
            KemAudioPlaybackStreamSetActiveStatus(s, false);
            // Erase gives back the following node, which keeps the walk valid after the current
            // node is gone.
            n = KemList_KemVoidPtrErase(&d->activeStreams, n);
            --d->activeCount;
        }
    }
    // From here on the data sits in mixBlocks, not in the streams, so a stream may be destroyed
    // during the mixing. The test of channels guards the division below.
    if (channels && KemAudioDtmfGeneratorIsActive(&d->dtmf))
    {
        int16_t* block = d->mixBlocks + (size_t)filled * KEM_AUDIO_PLAYBACK_BLOCK_SAMPLES;
        // count covers all channels, while the generator is given samples per channel: 960
        // interleaved stereo samples make 480. The block is free even with 49 streams, as those
        // use blocks 0 to 48.
        if (KemAudioDtmfGeneratorGenerate(&d->dtmf, block, count / channels, rate, channels))
            inputs[filled++] = block;
    }
    // If no source delivered or the mixer fails, the output is filled with zeros, so the back end
    // never plays what was left in its buffer.
    if (filled == 0 || !KemAudioMixerMix(d->mixer, inputs, samples, count, filled, channels, rate))
        memset(samples, 0, (size_t)count * sizeof(int16_t));
    KemMutexGuard hold(&d->lock);
    if (d->mixedDataCallback)
    {
        KemAudioPcmBuffer* mixed = &d->mixed;
        // A listener that kept the previous block keeps it; this one gets a new block.
        if (!KemAudioPcmBufferIsUnique(mixed) &&
            !KemAudioPcmBufferAllocate(mixed, KEM_AUDIO_PLAYBACK_BLOCK_SAMPLES, nullptr))
            return true;
        int16_t* copy = KemAudioPcmBufferGetSamples(mixed);
        memcpy(copy, samples, (size_t)count * sizeof(int16_t));
        // The format is written for each block because it can differ from the one the buffer was
        // constructed with.
        mixed->sampleCount = count;
        mixed->samplingRate = rate;
        mixed->channels = channels;
        // Runs on the render thread with the device lock held, so a slow callback delays both the
        // output and other users of the device.
        d->mixedDataCallback(d, mixed, d->userData);
        // The listener may change the samples in place; copying them back makes those changes part
        // of what is played.
        memcpy(samples, copy, (size_t)count * sizeof(int16_t));
    }
    return true;
}

// A device that isn't started only takes over the target's userData and physical names, ready for
// its next start. A started one is handed to the platform layer, after the lock has been released.
bool KemAudioPlaybackDeviceSwitchVirtualDevice(KemAudioPlaybackDevice* v, KemAudioPlaybackDevice* target)
{
    {
        KemMutexGuard hold(&v->lock);
        if (!v->started)
        {
            v->userData = target->userData;
            return KemStringAssign(&v->physicalId, &target->physicalId) &&
                   KemStringAssign(&v->physicalName, &target->physicalName);
        }
    }
    if (KemAudioPlaybackDeviceSwitchVirtualDevice_(v, target))
        return true;
    PD_LOG(KemLogLevelWarning, "Failed to switch audio playback device from %s (%s) to %s (%s)", Name(v),
           KemStringGetCStr(&v->physicalId), Name(target), KemStringGetCStr(&target->physicalId));
    return false;
}

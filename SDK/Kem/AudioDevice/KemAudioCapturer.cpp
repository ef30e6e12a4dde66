/*
 * Turns the chunks that the platform's capture thread delivers into frames of a fixed length and
 * format, and hands them to the client's callbacks. A start builds a ring of reusable frames and a
 * re-blocking buffer, then starts the platform layer; samples then go through the buffer into the
 * next ring slot, get mute or volume, tones and a level, and leave on the capture thread. Two
 * markers describe a run: state tells whether the ring and buffer are in place, started whether
 * the device still delivers. They differ after a device failure, until a stop or the next start
 * cleans up.
 */
#include "AudioDevice/KemAudioCapturer.h"

#include <cstring>
#include <mutex>

#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioMixer.h"
#include "Audio/KemAudioResampler.h"
#include "AudioDevice/KemAudioDeviceTiming.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"

KEM_LOG_CATEGORY(KemAudioCapturerGetLogCategory, "KemAudioCapturer", "Audio Device Capturer Management")

#define AC_LOG(level, ...) KEM_LOG(level, KemAudioCapturerGetLogCategory(), __VA_ARGS__)

namespace
{
std::mutex g_initLock;
// Number of initializations not yet undone, guarded by g_initLock. The platform layer is set up on
// the step from 0 to 1 and torn down on the step from 1 to 0.
int g_initCount = 0;

const char* Name(KemAudioCapturer* c) { return KemStringGetCStr(&c->name); }
const char* Id(KemAudioCapturer* c) { return KemStringGetCStr(&c->id); }

// Destructs just the ringBuilt frames that were constructed but gives back the whole block, so
// ringSize has to be the value the block was allocated with. The null pointer left behind makes a
// second call do nothing and makes KemAudioCapturerAddSamples refuse samples.
void ReleaseRing(KemAudioCapturer* c)
{
    if (!c->ring)
        return;
    for (uint32_t i = 0; i < c->ringBuilt; ++i)
        KemMediaFrameDestruct(&c->ring[i]);
    KemAllocatorDeallocate(c->allocator, c->ring, c->ringSize * (uint32_t)sizeof(KemMediaFrame));
    c->ring = nullptr;
    c->ringBuilt = 0;
}

// The ring holds the frames themselves, each the only owner of its samples until a consumer
// keeps a copy, so that delivering a frame allocates nothing.
bool BuildRing(KemAudioCapturer* c)
{
    c->ringBuilt = 0;
    c->ring =
        static_cast<KemMediaFrame*>(KemAllocatorAllocate(c->allocator, c->ringSize * (uint32_t)sizeof(KemMediaFrame)));
    if (!c->ring)
    {
        AC_LOG(KemLogLevelError, "Failed to start audio capturer %s (%s): Failed to construct PCM frame.", Name(c),
               Id(c));
        return false;
    }
    for (uint32_t i = 0; i < c->ringSize; ++i)
    {
        // A temporary handle: the samples are allocated through it, the frame is constructed from
        // it, and it is destructed whether or not that worked. If it stayed alive, the slot's
        // samples would have a second owner and the uniqueness test in KemAudioCapturerAddSamples
        // would ask for a copy.
        KemAudioPcmBuffer pcm;
        KemAudioPcmBufferConstruct(&pcm, c->bitsPerSample, c->requestedRate, c->requestedChannels, c->allocator);
        if (!KemAudioPcmBufferAllocate(&pcm, c->frameSamples, nullptr))
        {
            AC_LOG(KemLogLevelError, "Failed to start audio capturer %s (%s): Failed to construct PCM frame data buffer.",
                   Name(c), Id(c));
            KemAudioPcmBufferDestruct(&pcm);
            ReleaseRing(c);
            return false;
        }
        memset(KemAudioPcmBufferGetSamples(&pcm), 0, c->frameBytes);
        bool built = KemMediaFrameConstructPcm(&c->ring[i], &pcm, 0, 0, c->allocator) != nullptr;
        KemAudioPcmBufferDestruct(&pcm);
        if (!built)
        {
            AC_LOG(KemLogLevelError, "Failed to start audio capturer %s (%s): Failed to construct PCM frame.", Name(c),
                   Id(c));
            ReleaseRing(c);
            return false;
        }
        // Counted only after the slot is complete, so a failure can release exactly what exists:
        // if slot 2 fails, ringBuilt is 2 and ReleaseRing destructs slots 0 and 1.
        c->ringBuilt = i + 1;
    }
    return true;
}

// The fields copy and assign carry over (a started source is refused before).
bool CopySettings(KemAudioCapturer* d, KemAudioCapturer* s)
{
    if (!KemStringAssign(&d->physicalName, &s->physicalName) || !KemStringAssign(&d->name, &s->name) ||
        !KemStringAssign(&d->id, &s->id) || !KemStringAssign(&d->physicalId, &s->physicalId) ||
        !KemStringAssign(&d->manufacturer, &s->manufacturer))
        return false;
    d->rawFrameCallback = s->rawFrameCallback;
    d->frameCallback = s->frameCallback;
    d->userData = s->userData;
    d->packetInterval = s->packetInterval;
    d->volume = s->volume;
    d->muted = s->muted;
    d->actualRate = s->actualRate;
    d->actualChannels = s->actualChannels;
    d->requestedRate = s->requestedRate;
    d->bitsPerSample = s->bitsPerSample;
    d->requestedChannels = s->requestedChannels;
    d->frameTime = s->frameTime;
    d->isVirtual = s->isVirtual;
    // Takes the remembered on/off value along with the setter and getter, so the next start of d
    // applies the choices made on s.
    d->features[0] = s->features[0];
    d->features[1] = s->features[1];
    d->featuresSupported = s->featuresSupported;
    d->clock = s->clock;
    return true;
}

// Sets feature 0 (voice processing) or 1 (automatic gain); number indexes c->features and both
// text tables, so the three must keep the same order. The texts take their arguments in opposite
// order: kOn wants the name first, kFail the verb first.
bool SetFeature(KemAudioCapturer* c, uint32_t number, bool on)
{
    static const char* const kOn[2] = {"Voice Processing for audio capturer %s has been %s",
                                       "Automatic gain control for audio capturer %s has been %s"};
    static const char* const kFail[2] = {"Failed to %s Voice Processing for audio capturer %s",
                                         "Failed to %s Auto Gain Control for audio capturer %s"};
    KemMutexGuard hold(&c->lock);
    if (!c->featuresSupported)
        return false;
    // Stored before the device is asked, so the value survives a refusal and is tried again at the
    // next start. On a stopped device storing it is the whole job and counts as success.
    c->features[number].value = on;
    if (!c->started)
        return true;
    bool ok = number == 0 ? KemAudioCapturerSetVoiceProcessing_(c, on) : KemAudioCapturerSetAutoGain_(c, on);
    if (ok)
        KemLog(KemLogLevelInfo, KemAudioCapturerGetLogCategory(), __FILE__, __LINE__, __func__, kOn[number], Name(c),
               on ? "enabled" : "disabled");
    else
        KemLog(KemLogLevelWarning, KemAudioCapturerGetLogCategory(), __FILE__, __LINE__, __func__, kFail[number],
               on ? "enable" : "disable", Name(c));
    return ok;
}

// Asks the device while it is started and otherwise returns the remembered value. A device without
// these features answers true with *on false, whereas SetFeature returns false for it.
bool GetFeature(KemAudioCapturer* c, uint32_t number, bool* on)
{
    static const char* const kFail[2] = {"Failed to get Voice Processing for audio capturer %s",
                                         "Failed to get Auto Gain Control for audio capturer %s"};
    *on = false;
    KemMutexGuard hold(&c->lock);
    if (!c->featuresSupported)
        return true;
    if (!c->started)
    {
        *on = c->features[number].value;
        return true;
    }
    bool ok = number == 0 ? KemAudioCapturerGetVoiceProcessing_(c, on) : KemAudioCapturerGetAutoGain_(c, on);
    if (!ok)
        KemLog(KemLogLevelWarning, KemAudioCapturerGetLogCategory(), __FILE__, __LINE__, __func__, kFail[number],
               Name(c));
    return ok;
}
} // namespace

bool KemAudioCapturerInitialize()
{
    std::lock_guard<std::mutex> hold(g_initLock);
    if (g_initCount > 0)
    {
        ++g_initCount;
        return true;
    }
    // The count rises only at the end, so after a failure here the next caller tries the full
    // set-up again. If the platform layer fails, the audio module that was just initialized is
    // released first.
    if (KemAudioCapturerGetLogCategory() < 0 || !KemAudioInitialize())
        return false;
    if (!KemAudioCapturerInitialize_())
    {
        KemAudioUninitialize();
        return false;
    }
    ++g_initCount;
    return true;
}

void KemAudioCapturerUninitialize()
{
    std::lock_guard<std::mutex> hold(g_initLock);
    // An extra call at count 0 does nothing instead of wrapping the count. Otherwise only the last
    // user goes on to the teardown, which runs in the reverse order of the set-up.
    if (g_initCount == 0 || --g_initCount > 0)
        return;
    KemAudioCapturerUninitialize_();
    KemAudioUninitialize();
}

// Builds a stopped device in the memory at c. What was built before a failure is undone in
// reverse, so the caller has nothing to destruct when null comes back.
KemAudioCapturer* KemAudioCapturerConstruct(KemAudioCapturer* c, const char* name, const char* id,
                                            const char* manufacturer, void* userData, bool isVirtual,
                                            bool featuresSupported, KemAllocator* allocator)
{
    if (!c || !allocator)
        return nullptr;
    if (!KemAudioDeviceStopWaitConstruct(&c->stopWait))
        return nullptr;
    KemMutexConstruct(&c->lock);
    c->allocator = allocator;
    // A virtual device gets fixed texts whatever the caller passed; for other devices a null text
    // becomes an empty string.
    if (isVirtual)
    {
        name = "Same as system";
        id = "0";
        manufacturer = "Default OS device";
    }
    const char* physicalName = name ? name : "";
    const char* physicalId = id ? id : "";
    // Counts the strings constructed so far, which is what the unwinding needs: if strings[3]
    // fails, built is 3 and strings 2, 1 and 0 are destructed.
    int built = 0;
    KemString* strings[5] = {&c->name, &c->id, &c->manufacturer, &c->physicalName, &c->physicalId};
    const char* texts[5] = {physicalName, physicalId, manufacturer ? manufacturer : "", physicalName, physicalId};
    for (; built < 5; ++built)
        if (!KemStringConstructCStr(strings[built], texts[built], allocator))
            break;
    if (built < 5)
    {
        while (built > 0)
            KemStringDestruct(strings[--built]);
        KemMutexDestruct(&c->lock);
        KemAudioDeviceStopWaitDestruct(&c->stopWait);
        return nullptr;
    }
    c->started = false;
    c->rawFrameCallback = nullptr;
    c->frameCallback = nullptr;
    c->userData = userData;
    // Defaults until the first start: 40 ms packets of 16-bit mono at 32000 Hz. The getters and
    // KemAudioCapturerPlayDtmf can read them before any start.
    c->packetInterval = 40;
    c->volume = 100;
    c->muted = false;
    c->actualRate = 32000;
    c->actualChannels = 1;
    c->requestedRate = 32000;
    c->bitsPerSample = 16;
    c->requestedChannels = 1;
    c->ringSize = 4;
    c->ringIndex = 0;
    // The ring and c->buffer exist only between a start and its stop; the null ring is what marks
    // their absence.
    c->ring = nullptr;
    c->ringBuilt = 0;
    c->frameBytes = 0;
    c->frameSamples = 0;
    c->state.store(KEM_AUDIO_CAPTURER_STATE_STOPPED);
    c->frameTime = 0;
    c->lastAddTime = 0;
    c->rateWindowStart = 0;
    c->rateWindowSamples = 0;
    c->measuredRate.store(0);
    c->isVirtual = isVirtual;
    // An entry's number equals its index. The setters stored here are the public ones, so applying
    // a value at start follows the same path as a client's call.
    c->features[0] = {0, false, &KemAudioCapturerSetVoiceProcessing, &KemAudioCapturerGetVoiceProcessing};
    c->features[1] = {1, false, &KemAudioCapturerSetAutoGain, &KemAudioCapturerGetAutoGain};
    c->featuresSupported = featuresSupported;
    c->clock = *KemClockGetMonotonic();
    c->backEnd = nullptr;
    KemAudioDelayTraceInit(&c->delayTrace, "capture block");
    KemAudioDtmfGeneratorConstruct(&c->dtmf, allocator);
    // The platform hook runs last, when the lock, strings and defaults it may want to read or
    // change are in place. If it refuses, everything built above is taken down again.
    if (!KemAudioCapturerConstruct_(c, userData))
    {
        KemAudioDtmfGeneratorDestruct(&c->dtmf);
        for (KemString* s : strings)
            KemStringDestruct(s);
        KemMutexDestruct(&c->lock);
        KemAudioDeviceStopWaitDestruct(&c->stopWait);
        return nullptr;
    }
    return c;
}

void KemAudioCapturerDestruct(KemAudioCapturer* c)
{
    if (!c)
        return;
    // The stop has to come first: it ends the back end's run and releases the ring and buffer, and
    // it still needs the lock, the strings for its log text and the stop wait destructed below.
    KemAudioCapturerStop(c);
    KemAudioCapturerDestruct_(c);
    KemStringDestruct(&c->physicalName);
    KemStringDestruct(&c->name);
    KemStringDestruct(&c->id);
    KemStringDestruct(&c->physicalId);
    KemStringDestruct(&c->manufacturer);
    KemAudioDtmfGeneratorDestruct(&c->dtmf);
    KemMutexDestruct(&c->lock);
    KemAudioDeviceStopWaitDestruct(&c->stopWait);
}

// Holds the source's lock throughout, so the settings copied belong together. The platform hook
// comes first and can refuse before anything is built.
KemAudioCapturer* KemAudioCapturerConstructCopy(KemAudioCapturer* c, KemAudioCapturer* s)
{
    KemMutexGuard hold(&s->lock);
    if (!KemAudioCapturerConstructCopy_(c, s))
        return nullptr;
    // Passes false for isVirtual even for a virtual source, so the source's own texts are used in
    // place of the fixed ones. CopySettings then carries over the real flag and the physical name
    // and id.
    if (!KemAudioCapturerConstruct(c, KemStringGetCStr(&s->name), KemStringGetCStr(&s->id),
                                   KemStringGetCStr(&s->manufacturer), s->userData, false, s->featuresSupported,
                                   s->allocator))
        return nullptr;
    if (!CopySettings(c, s))
    {
        KemAudioCapturerDestruct(c);
        return nullptr;
    }
    return c;
}

KemAudioCapturer* KemAudioCapturerAssign(KemAudioCapturer* c, KemAudioCapturer* s)
{
    // Assigning a device to itself must end here, since the steps below would take the same lock
    // twice and assign each string to itself.
    if (c == s)
        return c;
    KemMutexGuard hold(&s->lock);
    if (!KemAudioCapturerAssign_(c, s))
        return nullptr;
    KemMutexGuard holdDestination(&c->lock);
    return CopySettings(c, s) ? c : nullptr;
}

// Compares the public id and name, not the physical ones. Virtual devices are built with the same
// pair, so two of them are equal whichever physical device they stand for.
bool KemAudioCapturerEqual(KemAudioCapturer* a, KemAudioCapturer* b)
{
    return strcmp(Id(a), Id(b)) == 0 && strcmp(Name(a), Name(b)) == 0;
}

// Null brings back the monotonic clock.
void KemAudioCapturerSetClock(KemAudioCapturer* c, const KemClock* clock)
{
    KemMutexGuard hold(&c->lock);
    c->clock = clock ? *clock : *KemClockGetMonotonic();
}

// The five string getters return pointers into the device without taking the lock. They end with
// the device, and KemAudioCapturerAssign rewrites the strings behind them.
const KemString* KemAudioCapturerGetName(KemAudioCapturer* c) { return &c->name; }
const KemString* KemAudioCapturerGetId(KemAudioCapturer* c) { return &c->id; }
const KemString* KemAudioCapturerGetPhysicalName(KemAudioCapturer* c) { return &c->physicalName; }
const KemString* KemAudioCapturerGetPhysicalId(KemAudioCapturer* c) { return &c->physicalId; }
const KemString* KemAudioCapturerGetManufacturer(KemAudioCapturer* c) { return &c->manufacturer; }
bool KemAudioCapturerIsVirtual(KemAudioCapturer* c) { return c->isVirtual; }

// Tells whether capture is really running. After a device failure this is false while
// KemAudioCapturerGetState still reports started, because the ring and buffer have not been
// released yet.
bool KemAudioCapturerIsStarted(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    return c->started;
}

int32_t KemAudioCapturerGetState(KemAudioCapturer* c) { return c->state.load(); }
// Any state but stopping wakes the starts that wait for a stop to end; without the wake-up they
// would not learn of the change.
void KemAudioCapturerSetState(KemAudioCapturer* c, int32_t state)
{
    KemMutexGuard hold(&c->lock);
    c->state.store(state);
    if (state != KEM_AUDIO_CAPTURER_STATE_STOPPING)
        KemAudioDeviceStopWaitEnded(&c->stopWait);
}

// This and the getters after it report the format asked for at the last start, not the actual
// format the back end delivers.
uint32_t KemAudioCapturerGetSampleRate(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    return c->requestedRate;
}

uint32_t KemAudioCapturerGetNumChannels(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    return c->requestedChannels;
}

uint32_t KemAudioCapturerGetBitsPerSample(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    return c->bitsPerSample;
}

uint32_t KemAudioCapturerGetPacketInterval(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    return c->packetInterval;
}

void* KemAudioCapturerGetUserData(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    return c->userData;
}

void KemAudioCapturerSetUserData(KemAudioCapturer* c, void* userData)
{
    KemMutexGuard hold(&c->lock);
    c->userData = userData;
}

// Needs no lock: the value is atomic and is written by the capture thread through the timing
// update.
uint32_t KemAudioCapturerGetMeasuredRate(KemAudioCapturer* c) { return c->measuredRate.load(); }

bool KemAudioCapturerStart(KemAudioCapturer* c, KemAudioCapturerFrameCallback frameCallback, uint32_t sampleRate,
                           uint32_t numChannels, uint32_t bitsPerSample, uint32_t packetInterval, void* userData)
{
    static const char kBad[] = "Failed to start audio capturer %s (%s): Input parameter for \"%s\" has invalid value %u.";
    // A zero rate ends the check at once, while the other three values are all examined, so one
    // call logs each of them that is zero.
    if (sampleRate == 0)
    {
        AC_LOG(KemLogLevelError, kBad, Name(c), Id(c), "sampling rate", 0u);
        return false;
    }
    bool bad = false;
    const struct
    {
        uint32_t value;
        const char* words;
    } checks[] = {{numChannels, "number of channels"}, {bitsPerSample, "bits per sample"},
                  {packetInterval, "packet interval"}};
    for (const auto& check : checks)
    {
        if (check.value == 0)
        {
            AC_LOG(KemLogLevelError, kBad, Name(c), Id(c), check.words, check.value);
            bad = true;
        }
    }
    if (bad)
        return false;
    // A stop releases the ring and buffer after it has dropped the lock, and only the stopping
    // state shows that it is still at work. Building new ones before it ends would let it release
    // those instead.
    KemAudioDeviceStopWaitWhile(&c->stopWait, &c->lock, &c->state, KEM_AUDIO_CAPTURER_STATE_STOPPING);
    // A capture that ended on a failure still holds its thread, ring and buffer.
    if (c->state.load() == KEM_AUDIO_CAPTURER_STATE_STARTED && !KemAudioCapturerIsStarted(c))
        KemAudioCapturerStop(c);

    KemMutexGuard hold(&c->lock);
    // Looked at again under the lock, since another thread may have started the device in the
    // meantime. That start's format and callback then stay, and the arguments given here are
    // ignored.
    if (c->state.load() == KEM_AUDIO_CAPTURER_STATE_STARTED)
        return true;
    c->userData = userData;
    c->frameCallback = frameCallback;
    c->requestedChannels = numChannels;
    // Samples over all channels in one packet, and their size in bytes. For 32000 Hz, mono, 16
    // bits and 40 ms: 1 * 32 * 40 = 1280 samples, 1280 * 16 / 8 = 2560 bytes. BuildRing reads
    // these two values, so they must be set before it.
    c->frameSamples = numChannels * (sampleRate / 1000) * packetInterval;
    c->frameBytes = c->frameSamples * bitsPerSample / 8;
    c->packetInterval = packetInterval;
    c->requestedRate = sampleRate;
    c->bitsPerSample = bitsPerSample;
    auto fail = [c]() {
        c->started = false;
        c->state.store(KEM_AUDIO_CAPTURER_STATE_STOPPED);
        return false;
    };
    if (!BuildRing(c))
        return fail();
    // Constructed in the requested format; KemAudioCapturerAddSamples names the actual format with
    // each chunk it puts in.
    if (!KemAudioBufferConstruct(&c->buffer, sampleRate, bitsPerSample, numChannels, c->allocator))
    {
        AC_LOG(KemLogLevelError, "Failed to start audio capturer %s (%s): Failed to construct audio buffer.", Name(c),
               Id(c));
        ReleaseRing(c);
        return fail();
    }
    KemAudioBufferSetAdaptive(&c->buffer, false);
    KemAudioBufferSetName(&c->buffer, "Audio Capturer");
    KemAudioBufferSetClock(&c->buffer, &c->clock);
    // Must be true before the features are applied below, or SetFeature would merely remember
    // them. The lock is held until the start returns, so a capture thread that already runs waits
    // for it in KemAudioCapturerAddSamples.
    c->started = true;
    c->state.store(KEM_AUDIO_CAPTURER_STATE_STARTED);
    if (!KemAudioCapturerStart_(c))
    {
        AC_LOG(KemLogLevelError, "Failed to start audio capturer %s (%s): OS specific failure.", Name(c), Id(c));
        KemAudioBufferDestruct(&c->buffer);
        ReleaseRing(c);
        return fail();
    }
    // Applies the remembered values now that the device runs. The setters lock c->lock again on
    // this thread, so the mutex has to allow that. Their results are ignored: a device without a
    // feature still starts.
    for (KemAudioCapturerFeature& f : c->features)
        f.set(c, f.value);
    AC_LOG(KemLogLevelInfo,
           "Audio capturer %s (%s) started with sample rate:  %u(requested)/%u(actual), number of channels: "
           "%u(requested)/%u(actual), bitsPerSample: %u, packet interval: %u.",
           Name(c), Id(c), c->requestedRate, c->actualRate, c->requestedChannels, c->actualChannels, c->bitsPerSample,
           c->packetInterval);
    return true;
}

// The callbacks are cleared even when the device is already stopped. A start sets only the frame
// callback, so the raw one has to be given again after a stop.
void KemAudioCapturerStop(KemAudioCapturer* c)
{
    KemMutexLock(&c->lock);
    c->frameCallback = nullptr;
    c->rawFrameCallback = nullptr;
    int32_t state = c->state.load();
    if (state == KEM_AUDIO_CAPTURER_STATE_STOPPING || state == KEM_AUDIO_CAPTURER_STATE_STOPPED)
    {
        KemMutexUnlock(&c->lock);
        return;
    }
    // Started, or ended on a failure with everything still built.
    c->state.store(KEM_AUDIO_CAPTURER_STATE_STOPPING);
    c->started = false;
    // The lock is dropped before the back end is stopped, so a capture thread inside
    // KemAudioCapturerAddSamples can still get it and finish its chunk. The stopping state keeps
    // other starts and stops out meanwhile.
    KemMutexUnlock(&c->lock);
    KemAudioCapturerStop_(c);
    // Only after the back end has stopped, as the capture thread writes to the ring and buffer
    // without holding the lock.
    ReleaseRing(c);
    KemAudioBufferDestruct(&c->buffer);
    AC_LOG(KemLogLevelInfo, "Audio Capturer %s (%s) stopped.", Name(c), Id(c));
    KemMutexGuard hold(&c->lock);
    // Stopped is announced last, with the ring and buffer gone, so a start that wakes up here can
    // build its own.
    c->state.store(KEM_AUDIO_CAPTURER_STATE_STOPPED);
    KemAudioDeviceStopWaitEnded(&c->stopWait);
}

void KemAudioCapturerCaptureEnded(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    // During a stop, or when the failure was already noted, there is nothing to record; an
    // ordinary stop therefore logs no device error. State stays at started on purpose of the
    // clean-up: it tells a later stop or start that there is something to release.
    if (c->state.load() != KEM_AUDIO_CAPTURER_STATE_STARTED || !c->started)
        return;
    c->started = false;
    AC_LOG(KemLogLevelError, "Audio capturer %s (%s) stopped capturing: the device failed.", Name(c), Id(c));
}

void KemAudioCapturerSetRawFrameCallback(KemAudioCapturer* c, KemAudioCapturerFrameCallback callback)
{
    KemMutexGuard hold(&c->lock);
    c->rawFrameCallback = callback;
}

void KemAudioCapturerMute(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    c->muted = true;
}

void KemAudioCapturerUnmute(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    c->muted = false;
}

bool KemAudioCapturerIsMuted(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    return c->muted;
}

// Values above 100 are cut to 100, so volume can lower the samples but not amplify them.
void KemAudioCapturerSetVolume(KemAudioCapturer* c, uint32_t percent)
{
    KemMutexGuard hold(&c->lock);
    c->volume = percent < 100 ? percent : 100;
}

uint32_t KemAudioCapturerGetVolume(KemAudioCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    return c->volume;
}

// The duration is counted at the requested rate, the same rate at which KemAudioCapturerAddSamples
// later generates the tone.
bool KemAudioCapturerPlayDtmf(KemAudioCapturer* c, char digit, uint32_t durationMs)
{
    return KemAudioDtmfGeneratorAddTone(&c->dtmf, digit, durationMs, KemAudioCapturerGetSampleRate(c));
}

// Has no duration: the tone goes on until KemAudioCapturerStopDtmf clears the generator.
bool KemAudioCapturerStartDtmf(KemAudioCapturer* c, char digit)
{
    return KemAudioDtmfGeneratorAddContinuousTone(&c->dtmf, digit);
}

void KemAudioCapturerStopDtmf(KemAudioCapturer* c) { KemAudioDtmfGeneratorClear(&c->dtmf); }

// The master volume calls go straight to the platform layer and are apart from c->volume, which
// scales the samples in KemAudioCapturerAddSamples.
bool KemAudioCapturerIsMasterVolumeSupported(KemAudioCapturer* c, bool* supported)
{
    return KemAudioCapturerIsMasterVolumeSupported_(c, supported);
}

bool KemAudioCapturerIsMasterVolumeChangeable(KemAudioCapturer* c, bool* changeable)
{
    return KemAudioCapturerIsMasterVolumeChangeable_(c, changeable);
}

bool KemAudioCapturerSetMasterVolume(KemAudioCapturer* c, uint32_t level)
{
    return KemAudioCapturerSetMasterVolume_(c, level);
}

bool KemAudioCapturerGetMasterVolume(KemAudioCapturer* c, uint32_t* level)
{
    return KemAudioCapturerGetMasterVolume_(c, level);
}

// The literals 0 and 1 are the positions in c->features.
bool KemAudioCapturerSetVoiceProcessing(KemAudioCapturer* c, bool on) { return SetFeature(c, 0, on); }
bool KemAudioCapturerGetVoiceProcessing(KemAudioCapturer* c, bool* on) { return GetFeature(c, 0, on); }
bool KemAudioCapturerSetAutoGain(KemAudioCapturer* c, bool on) { return SetFeature(c, 1, on); }
bool KemAudioCapturerGetAutoGain(KemAudioCapturer* c, bool* on) { return GetFeature(c, 1, on); }

bool KemAudioCapturerIsVoiceProcessingSupported(KemAudioCapturer* c, bool* supported)
{
    return KemAudioCapturerIsVoiceProcessingSupported_(c, supported);
}

bool KemAudioCapturerIsVoiceProcessingChangeable(KemAudioCapturer* c, bool* changeable)
{
    return KemAudioCapturerIsVoiceProcessingChangeable_(c, changeable);
}

bool KemAudioCapturerIsAutoGainSupported(KemAudioCapturer* c, bool* supported)
{
    return KemAudioCapturerIsAutoGainSupported_(c, supported);
}

bool KemAudioCapturerIsAutoGainChangeable(KemAudioCapturer* c, bool* changeable)
{
    return KemAudioCapturerIsAutoGainChangeable_(c, changeable);
}

// Stores one chunk and sends out as many whole frames as the buffer then holds. With 40 ms
// packets, 10 ms chunks give a frame on every fourth call, while a 100 ms chunk on an empty buffer
// gives two frames and leaves 20 ms for the next call.
bool KemAudioCapturerAddSamples(KemAudioCapturer* c, const int16_t* samples, uint32_t count, KemTime captureTime)
{
    // The diagnostics count in the format the back end delivers.
    const KemAudioDeviceTiming timing{&c->lastAddTime, &c->rateWindowStart, &c->rateWindowSamples, &c->measuredRate};
    KemAudioDeviceTimingReport report =
        KemAudioDeviceTimingUpdate(&timing, KemClockNow(&c->clock), count, c->actualRate, c->actualChannels);
    if (report.late)
        AC_LOG(KemLogLevelDebug, "Audio capturer %s (%s) delayed for %lld ms.", Name(c), Id(c), report.lateMs);
    if (report.measured)
        AC_LOG(KemLogLevelInfo, "Audio capturer %s (%s) clock skew %u samples/sec", Name(c), Id(c), report.rate);

    KemAudioCapturerFrameCallback frameCallback, rawFrameCallback;
    void* userData;
    uint32_t volume;
    bool muted;
    {
        // Copies are taken so that the callbacks run without the lock. A mute, volume or callback
        // change made during this call takes effect with the next chunk.
        KemMutexGuard hold(&c->lock);
        frameCallback = c->frameCallback;
        rawFrameCallback = c->rawFrameCallback;
        userData = c->userData;
        volume = c->volume;
        muted = c->muted;
        // No ring means no start is in force, and then c->buffer is not constructed either.
        if (!c->ring)
            return false;
    }
    if (!KemAudioBufferAddSamples(&c->buffer, samples, count, c->actualRate, c->actualChannels, 0, 0, false))
        return false;
    // The value a muted frame reports: muted is fixed for the whole call and the energy is
    // calculated only for audio that is not muted.
    int32_t level = -96;
    while (KemAudioBufferGetSizeInMilliseconds(&c->buffer) >= c->packetInterval)
    {
        // Advances before use, so the first frame of a new device is slot 1. With four slots, a
        // slot comes round again after three others.
        c->ringIndex = (c->ringIndex + 1) % c->ringSize;
        KemMediaFrame* frame = &c->ring[c->ringIndex];
        KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(frame);
        // A consumer that kept the frame still shares these samples. Writing over them would
        // change its audio, so the slot gets samples of its own first.
        if (!KemAudioPcmBufferIsUnique(pcm))
        {
            AC_LOG(KemLogLevelWarning, "Audio capturer %s (%s) buffer not exclusive, making a copy.", Name(c), Id(c));
            if (!KemAudioPcmBufferMakeUnique(pcm))
                return false;
        }
        int16_t* out = KemAudioPcmBufferGetSamples(pcm);
        if (!KemAudioBufferGetSamples(&c->buffer, out, c->frameSamples))
            return false;
        // Runs on by one packet per frame, giving 40, 80, 120 ms and so on, and is not reset by a
        // new start. Unlike it, captureTime is the same for all frames made from one chunk.
        c->frameTime += (KemTime)c->packetInterval * KEM_TIME_NS_PER_MS;
        frame->time1 = c->frameTime;
        frame->time2 = captureTime;
        frame->levelPresent = 1;
        if (KemAudioDelayTraceWanted() && c->actualRate && c->actualChannels)
        {
            // The frame's first sample, counted back from the end of the piece just added.
            const KemTime now = KemTimeGetCurrentWallClockTime();
            // The end of the chunk less one packet. If a 10 ms chunk completes a 40 ms frame, the
            // first sample lies at captureTime + 10 - 40, that is 30 ms before captureTime.
            const KemTime first = captureTime + (KemTime)count * KEM_TIME_NS_PER_S / (c->actualRate * c->actualChannels) -
                                  (KemTime)c->packetInterval * KEM_TIME_NS_PER_MS;
            KemAudioDelayTraceAdd(&c->delayTrace, now, now - first);
        }
        frame->level = level;
        // The raw callback sees the audio before mute, volume and tones, and runs only when a
        // frame callback is set too.
        if (frameCallback && rawFrameCallback)
            rawFrameCallback(c, frame, userData);
        // Muting also skips the tone step, so a muted frame carries no tone and takes nothing from
        // the generator.
        if (muted)
            memset(out, 0, c->frameSamples * sizeof(int16_t));
        else
        {
            // Volume comes before the tone, which therefore keeps its own loudness.
            if (volume != 100)
                KemAudioApplyVolume(out, out, c->frameSamples, (int32_t)volume);
            if (KemAudioDtmfGeneratorIsActive(&c->dtmf))
            {
                // The tone is added to what the microphone hears, saturated, so both are sent.
                int16_t tone[KEM_AUDIO_MIXER_MAX_SAMPLES];
                uint32_t done = 0;
                while (done < c->frameSamples)
                {
                    // Here frames counts samples per channel while done counts samples over all
                    // channels. The tone array limits one round: in stereo, most is half of
                    // KEM_AUDIO_MIXER_MAX_SAMPLES.
                    uint32_t frames = (c->frameSamples - done) / c->requestedChannels;
                    uint32_t most = KEM_AUDIO_MIXER_MAX_SAMPLES / c->requestedChannels;
                    if (frames > most)
                        frames = most;
                    // Zero frames would repeat the loop without progress. If the generator has
                    // nothing more to give, the rest of the frame stays as the microphone heard
                    // it.
                    if (frames == 0 ||
                        !KemAudioDtmfGeneratorGenerate(&c->dtmf, tone, frames, c->requestedRate, c->requestedChannels))
                        break;
                    const int16_t* inputs[2] = {out + done, tone};
                    KemAudioMixSaturate(inputs, out + done, frames * c->requestedChannels, 2);
                    done += frames * c->requestedChannels;
                }
            }
            // Measured after volume and tones, so the level describes what the frame callback
            // receives.
            level = KemAudioCalculateEnergy(out, c->frameSamples, c->requestedChannels, true);
        }
        // The second figure moves the scale so that -96 dBFS reads as 0 dB; -30 dBFS reads as 66
        // dB.
        AC_LOG(KemLogLevelDebug, "Audio capturer %s (%s): Energy: \t%d(dBFS) \t %d(dB) \tSpeech: \t%s", Name(c), Id(c),
               level, level + 96, "true");
        if (frameCallback)
        {
            frame->level = level;
            frameCallback(c, frame, userData);
        }
    }
    return true;
}

// The platform layer does the rebinding; this only reports a failure. The text gives physicalId
// because a virtual device is built with the fixed id "0", which would not tell which device it
// stands for.
bool KemAudioCapturerSwitchVirtualDevice(KemAudioCapturer* v, KemAudioCapturer* target)
{
    if (KemAudioCapturerSwitchVirtualDevice_(v, target))
        return true;
    AC_LOG(KemLogLevelWarning, "Failed to switch audio capturer from %s ('%s') to %s (%s)", Name(v),
           KemStringGetCStr(&v->physicalId), Name(target), KemStringGetCStr(&target->physicalId));
    return false;
}

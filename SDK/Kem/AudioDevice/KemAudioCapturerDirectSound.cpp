// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "AudioDevice/KemAudioCapturerDirectSound.h"

#include "AudioDevice/KemAudioCommonDirectSound.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"

#define DS_LOG(level, ...) KEM_LOG(level, KemAudioCapturerGetLogCategory(), __VA_ARGS__)

namespace
{
KemAudioDirectSoundState* State(KemAudioCapturer* c) { return static_cast<KemAudioDirectSoundState*>(c->backEnd); }
const char* Name(KemAudioCapturer* c) { return KemStringGetCStr(&c->name); }

// Opens the PCM at the rate or, refused, at half of it while the rate tried was 16 kHz or more.
bool OpenBuffer(KemAudioCapturer* c)
{
    KemAudioDirectSoundState* s = State(c);
    uint32_t rate = c->requestedRate;
    if (rate < 8000)
        return false;
    for (;;)
    {
        int32_t error = 0;
        s->pcm = PlatformAlsaOpen(PlatformAudioCapture, KemStringGetCStr(&c->physicalId), rate, c->requestedChannels,
                                  &error);
        if (s->pcm)
        {
            DS_LOG(KemLogLevelDebug, "Created Direct Sound Capture buffer %s with %d sampleRate", Name(c), (int)rate);
            c->actualRate = rate;
            c->actualChannels = c->requestedChannels;
            return true;
        }
        DS_LOG(KemLogLevelWarning, "Unable to create Direct Sound Capture buffer %s with %d sampleRate", Name(c),
               (int)rate);
        if (rate < 16000)
            return false;
        rate /= 2;
    }
}

int32_t CaptureLoop(KemThread*, void* argument)
{
    auto* c = static_cast<KemAudioCapturer*>(argument);
    KemAudioDirectSoundState* s = State(c);
    const uint32_t frames = c->packetInterval * (c->actualRate / 1000);
    const uint32_t samples = frames * c->actualChannels;
    const uint32_t bytes = samples * (uint32_t)sizeof(int16_t);
    c->measuredRate.store(c->actualRate);
    auto* block = static_cast<int16_t*>(KemAllocatorAllocate(s->allocator, bytes));
    if (!block)
    {
        DS_LOG(KemLogLevelError, "Unable to allocate buffer");
        KemAudioCapturerCaptureEnded(c);
        return 1;
    }
    while (s->thread.running.load())
    {
        if (PlatformAlsaRead(s->pcm, block, frames) != (int32_t)frames)
        {
            DS_LOG(KemLogLevelError, "Unable to get Current capture position");
            // The PCM is gone: the owner sees the device stopped; its stop still joins this thread.
            KemAudioCapturerCaptureEnded(c);
            break;
        }
        KemTime captureTime = KemTimeGetCurrentWallClockTime() - (KemTime)c->packetInterval * KEM_TIME_NS_PER_MS;
        KemAudioCapturerAddSamples(c, block, samples, captureTime);
    }
    KemAllocatorDeallocate(s->allocator, block, bytes);
    return 0;
}
} // namespace

KemAudioCapturer* KemAudioCapturerDirectSoundConstruct(KemAudioCapturer* c)
{
    c->backEnd = KemAudioDirectSoundStateCreate(c->allocator);
    return c->backEnd ? c : nullptr;
}

void KemAudioCapturerDirectSoundDestruct(KemAudioCapturer* c)
{
    KemAudioDirectSoundStateDestroy(State(c));
    c->backEnd = nullptr;
}

bool KemAudioCapturerDirectSoundStart(KemAudioCapturer* c)
{
    KemAudioDirectSoundState* s = State(c);
    if (!OpenBuffer(c))
    {
        DS_LOG(KemLogLevelError, "Direct Sound Capturer construction failed for %s", Name(c));
        return false;
    }
    bool notMade = false;
    if (!KemAudioDirectSoundStartThread(s, "KemAudioCapturer", &CaptureLoop, c, &notMade))
    {
        DS_LOG(KemLogLevelError,
               notMade ? "Failed to construct thread for audio capturer %s"
                       : "Failed to start new thread for audio capturer %s",
               Name(c));
        KemAudioDirectSoundStop(s);
        return false;
    }
    DS_LOG(KemLogLevelInfo, "Audio capturer '%s' has been started", Name(c));
    return true;
}

void KemAudioCapturerDirectSoundStop(KemAudioCapturer* c)
{
    KemAudioDirectSoundState* s = State(c);
    if (!s || (!s->thread.started && !s->pcm))
        return;
    KemAudioDirectSoundStop(s);
    DS_LOG(KemLogLevelInfo, "Audio capturer '%s' has been stopped", Name(c));
}

bool KemAudioCapturerDirectSoundIsMasterVolumeSupported(KemAudioCapturer* c, bool* supported)
{
    uint32_t level = 0;
    *supported = PlatformAlsaGetCaptureVolume(KemStringGetCStr(&c->physicalId), &level) != PlatformAudioNotSupported;
    return true;
}

bool KemAudioCapturerDirectSoundSetMasterVolume(KemAudioCapturer* c, uint32_t percent)
{
    PlatformAudioResult r = PlatformAlsaSetCaptureVolume(KemStringGetCStr(&c->physicalId), percent);
    if (r == PlatformAudioNotSupported)
        DS_LOG(KemLogLevelError, "Microphone not found.");
    else if (r != PlatformAudioOk)
        DS_LOG(KemLogLevelError, "volumeControl returned false");
    return r == PlatformAudioOk;
}

bool KemAudioCapturerDirectSoundGetMasterVolume(KemAudioCapturer* c, uint32_t* percent)
{
    PlatformAudioResult r = PlatformAlsaGetCaptureVolume(KemStringGetCStr(&c->physicalId), percent);
    if (r == PlatformAudioNotSupported)
        DS_LOG(KemLogLevelError, "Microphone not found.");
    else if (r != PlatformAudioOk)
        DS_LOG(KemLogLevelError, "volumeControl returned false");
    return r == PlatformAudioOk;
}

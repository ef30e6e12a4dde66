// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "AudioDevice/KemAudioCapturerCoreAudio.h"

#include <cstring>

#include "Audio/KemAudioDelayTrace.h"
#include "AudioDevice/KemAudioDeviceTiming.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"

KEM_LOG_CATEGORY(KemAudioCapturerCoreAudioGetLogCategory, "KemAudioCapturerCoreAudio", "Audio capturer for CoreAudio")

#define CA_LOG(level, ...) KEM_LOG(level, KemAudioCapturerCoreAudioGetLogCategory(), __VA_ARGS__)

namespace
{
KemCoreAudioState* State(KemAudioCapturer* c) { return static_cast<KemCoreAudioState*>(c->backEnd); }
const char* Name(KemAudioCapturer* c) { return KemStringGetCStr(&c->name); }

// What the loop keeps between packets.
struct LoopState
{
    KemTime previousPacket = 0; // when the loop last came back for a packet
    KemTime aheadNs = 0;        // how far the pacer's burst had then run ahead of the clock
    KemAudioCapturePacer pacer;
    KemAudioDelayTrace server; // what the sound server still held after each read
};

// Waits on the device's clock until a piece of pieceNs may go out; false when the device
// stops meanwhile. Short naps, so that a stop is seen at once and a test's virtual clock is
// followed as it moves.
bool WaitForPace(KemAudioCapturer* c, KemCoreAudioState* s, LoopState* loop, KemTime pieceNs)
{
    for (;;)
    {
        if (!s->thread.running.load())
            return false;
        const KemTime now = KemClockNow(&c->clock);
        const KemTime wait = KemAudioCapturePacerWait(&loop->pacer, now, pieceNs);
        if (wait == 0)
        {
            KemAudioCapturePacerSpend(&loop->pacer, now, pieceNs);
            return true;
        }
        const KemTime nap = 2 * KEM_TIME_NS_PER_MS;
        KemThreadSleep(wait < nap ? KEM_TIME_NS_PER_MS : nap);
    }
}

int32_t CaptureLoop(KemThread*, void* argument)
{
    auto* c = static_cast<KemAudioCapturer*>(argument);
    KemCoreAudioState* s = State(c);
    KemCoreAudioRaisePriority("Unable to set real time priority on audio capturer thread: %d",
                              KemAudioCapturerCoreAudioGetLogCategory());
    const uint32_t frameBytes = PlatformAudioBytesPerSample(s->sampleType) * s->channels;
    const uint32_t maxFrames = KEM_CORE_AUDIO_BLOCK_SAMPLES / s->channels;
    const uint32_t bytes = maxFrames * frameBytes;
    // Packets go on in pieces of 10 ms, paced, whatever the device hands over at once.
    const uint32_t pieceFrames = s->samplingRate >= 100 ? s->samplingRate / 100 : 1;
    void* raw = KemAllocatorAllocate(s->allocator, bytes);
    if (!raw)
    {
        CA_LOG(KemLogLevelError, "Unable to allocate buffer");
        KemAudioCapturerCaptureEnded(c);
        return 1;
    }
    LoopState loop;
    KemAudioCapturePacerReset(&loop.pacer);
    KemAudioDelayTraceInit(&loop.server, "microphone server");
    bool first = true;
    while (s->thread.running.load())
    {
        int32_t frames = PlatformAudioRead(s->stream, raw, maxFrames);
        if (frames == 0)
            continue; // interrupted: the loop ends when the device stops
        if (frames < 0)
        {
            CA_LOG(KemLogLevelWarning, "Failed to get buffer in audio capturer thread: %x for %s", (unsigned)frames,
                   Name(c));
            // The stream is gone (device removed): the owner sees the device stopped; its
            // stop still joins this thread.
            KemAudioCapturerCaptureEnded(c);
            break;
        }
        const KemTime now = KemClockNow(&c->clock);
        // What the device still holds decides whether this packet is paced (see the pacer).
        const int64_t held = PlatformAudioGetLatency(s->stream);
        KemAudioCapturePacerSetBacklog(&loop.pacer, now, held);
        if (held >= 0)
            KemAudioDelayTraceAdd(&loop.server, now, held);
        if (!first && loop.previousPacket != 0)
        {
            // Expected from the packet's own length, so the check never divides by zero. The
            // time the loop spent pacing the previous packet is not the device's lateness, nor
            // the wait for a device that the pacer's burst had run ahead of.
            uint64_t expected =
                (uint64_t)frames * 1000 / s->samplingRate + (uint64_t)(loop.aheadNs / KEM_TIME_NS_PER_MS);
            KemTime elapsedNs = now - loop.previousPacket;
            uint64_t elapsed = elapsedNs > 0 ? (uint64_t)(elapsedNs / KEM_TIME_NS_PER_MS) : 0;
            if (elapsed > expected + 20)
                CA_LOG(KemLogLevelWarning, "Capture loop has fallen %u ms behind", (unsigned)(elapsed - expected));
        }
        first = false;
        // The packet's first sample was taken its length ago.
        const KemTime packetTime =
            KemTimeGetCurrentWallClockTime() - (KemTime)frames * KEM_TIME_NS_PER_S / s->samplingRate;
        uint32_t done = 0;
        while (done < (uint32_t)frames)
        {
            const uint32_t left = (uint32_t)frames - done;
            const uint32_t piece = left < pieceFrames ? left : pieceFrames;
            if (!WaitForPace(c, s, &loop, (KemTime)piece * KEM_TIME_NS_PER_S / s->samplingRate))
                break;
            KemAudioCapturerCoreAudioDeliver(c, static_cast<uint8_t*>(raw) + (size_t)done * frameBytes, piece,
                                             packetTime + (KemTime)done * KEM_TIME_NS_PER_S / s->samplingRate);
            done += piece;
        }
        loop.previousPacket = KemClockNow(&c->clock);
        const KemTime unused = loop.pacer.credit + (KemTime)pieceFrames * KEM_TIME_NS_PER_S / s->samplingRate;
        loop.aheadNs = unused < KEM_AUDIO_CAPTURE_PACER_BURST_NS ? KEM_AUDIO_CAPTURE_PACER_BURST_NS - unused : 0;
    }
    KemAllocatorDeallocate(s->allocator, raw, bytes);
    return 0;
}
} // namespace

bool KemAudioCapturerCoreAudioInitialize()
{
    return KemAudioCapturerCoreAudioGetLogCategory() >= 0 && KemCoreAudioInitialize();
}

void KemAudioCapturerCoreAudioUninitialize() { KemCoreAudioUninitialize(); }

KemAudioCapturer* KemAudioCapturerCoreAudioConstruct(KemAudioCapturer* c)
{
    const char* id = KemStringGetCStr(&c->physicalId);
    PlatformAudioFormat format;
    if (!c->isVirtual && !PlatformAudioGetDeviceFormat(PlatformAudioCapture, id, &format))
    {
        CA_LOG(KemLogLevelError, "Failed to get device from id %s", id);
        return nullptr;
    }
    c->backEnd = KemCoreAudioStateCreate(c->allocator);
    return c->backEnd ? c : nullptr;
}

void KemAudioCapturerCoreAudioDestruct(KemAudioCapturer* c)
{
    KemCoreAudioStateDestroy(State(c));
    c->backEnd = nullptr;
}

bool KemAudioCapturerCoreAudioStart(KemAudioCapturer* c)
{
    KemCoreAudioState* s = State(c);
    if (!KemCoreAudioOpen(s, PlatformAudioCapture, KemStringGetCStr(&c->physicalId), Name(c), c->requestedRate,
                          c->requestedChannels, c->bitsPerSample, KemAudioCapturerCoreAudioGetLogCategory()))
    {
        CA_LOG(KemLogLevelError, "Core Audio Capturer construction failed for %s", Name(c));
        return false;
    }
    c->actualRate = s->samplingRate;
    c->actualChannels = s->channels;
    bool notMade = false;
    if (!KemCoreAudioStartThread(s, "KemAudioCapturer", &CaptureLoop, c, &notMade))
    {
        CA_LOG(KemLogLevelError,
               notMade ? "Failed to construct thread for audio capturer %s"
                       : "Failed to start new thread for audio capturer %s",
               Name(c));
        KemCoreAudioStop(s);
        return false;
    }
    CA_LOG(KemLogLevelInfo, "Audio capturer '%s' has been started", Name(c));
    return true;
}

void KemAudioCapturerCoreAudioStop(KemAudioCapturer* c)
{
    KemCoreAudioState* s = State(c);
    if (!s || (!s->thread.started && !s->stream))
        return;
    KemCoreAudioStop(s);
    CA_LOG(KemLogLevelInfo, "Audio capturer '%s' has been stopped", Name(c));
}

bool KemAudioCapturerCoreAudioDeliver(KemAudioCapturer* c, const void* data, uint32_t frames, KemTime captureTime)
{
    KemCoreAudioState* s = State(c);
    const uint32_t frameBytes = PlatformAudioBytesPerSample(s->sampleType) * s->channels;
    const uint32_t most = KEM_CORE_AUDIO_BLOCK_SAMPLES / s->channels;
    int16_t converted[KEM_CORE_AUDIO_BLOCK_SAMPLES];
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (captureTime == 0) // the packet's first sample was taken its length ago
        captureTime = KemTimeGetCurrentWallClockTime() - (KemTime)frames * KEM_TIME_NS_PER_S / s->samplingRate;
    bool ok = true;
    while (frames > 0)
    {
        uint32_t piece = frames < most ? frames : most;
        KemCoreAudioToS16(s->sampleType, bytes, converted, piece * s->channels);
        ok = KemAudioCapturerAddSamples(c, converted, piece * s->channels, captureTime) && ok;
        captureTime += (KemTime)piece * KEM_TIME_NS_PER_S / s->samplingRate;
        bytes += (size_t)piece * frameBytes;
        frames -= piece;
    }
    return ok;
}

bool KemAudioCapturerCoreAudioIsMasterVolumeSupported(KemAudioCapturer* c, bool* supported)
{
    uint32_t level = 0;
    *supported = PlatformAudioGetVolume(PlatformAudioCapture, KemStringGetCStr(&c->physicalId), &level) !=
                 PlatformAudioNotSupported;
    return true;
}

bool KemAudioCapturerCoreAudioSetMasterVolume(KemAudioCapturer* c, uint32_t percent)
{
    const char* id = KemStringGetCStr(&c->physicalId);
    uint32_t current = 0;
    PlatformAudioResult r = PlatformAudioGetVolume(PlatformAudioCapture, id, &current);
    if (r != PlatformAudioOk)
    {
        CA_LOG(KemLogLevelError, "Failed to activate IAudioEndpointVolume with error %d", (int)r);
        return false;
    }
    CA_LOG(KemLogLevelInfo, "Master volume changed: %u --> %u", current, percent);
    r = PlatformAudioSetVolume(PlatformAudioCapture, id, percent);
    if (r != PlatformAudioOk)
    {
        CA_LOG(KemLogLevelError, "Failed to set master volume to %f with error %d", percent / 100.0, (int)r);
        return false;
    }
    return true;
}

bool KemAudioCapturerCoreAudioGetMasterVolume(KemAudioCapturer* c, uint32_t* percent)
{
    PlatformAudioResult r = PlatformAudioGetVolume(PlatformAudioCapture, KemStringGetCStr(&c->physicalId), percent);
    if (r != PlatformAudioOk)
    {
        CA_LOG(KemLogLevelError, "Failed to get master volume with error %d", (int)r);
        return false;
    }
    return true;
}

bool KemAudioCapturerCoreAudioSwitchVirtualDevice(KemAudioCapturer* v, KemAudioCapturer* target)
{
    KemMutexLock(&v->lock);
    if (!v->started)
    {
        v->userData = target->userData;
        bool ok = KemStringAssign(&v->physicalId, &target->physicalId) &&
                  KemStringAssign(&v->physicalName, &target->physicalName);
        KemMutexUnlock(&v->lock);
        return ok;
    }
    KemAudioCapturerFrameCallback raw = v->rawFrameCallback, frame = v->frameCallback;
    uint32_t rate = v->requestedRate, channels = v->requestedChannels, bits = v->bitsPerSample,
             interval = v->packetInterval;
    void* userData = v->userData;
    KemMutexUnlock(&v->lock);
    // The stop joins the capture thread, which takes the lock: it must not be held here.
    KemAudioCapturerStop(v);
    {
        KemMutexGuard hold(&v->lock);
        if (!KemStringAssign(&v->physicalId, &target->physicalId) ||
            !KemStringAssign(&v->physicalName, &target->physicalName))
            return false;
        v->rawFrameCallback = raw;
    }
    if (!KemAudioCapturerStart(v, frame, rate, channels, bits, interval, userData))
    {
        CA_LOG(KemLogLevelError, "Failed to start virtual audio capturer after switching (name: %s, id: %s)",
               Name(target), KemStringGetCStr(&target->physicalId));
        return false;
    }
    return true;
}

/*
 * Holds what is common to devices on the sound server: the choice between the two back ends, the
 * per-device state, opening and stopping a stream, and sample conversion. A state is created,
 * opened, given a thread, stopped and destroyed, in that order. Opening replaces the requested
 * format in the state with the one in use, and the thread's loop sizes its blocks from that. The
 * back-end choice and the set-up count are process-wide and share one lock.
 */
#include "AudioDevice/KemCoreAudio.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemCoreAudioGetLogCategory, "KemAudioCommonCoreAudio", "Common Core Audio logging")

namespace
{
std::mutex g_lock;
int g_decision = -1; // -1 undecided, 0 no, 1 yes
int g_initCount = 0;

// Answers null for a null, empty or "0" id; KemCoreAudioOpen then skips the format query.
const char* DeviceArgument(const char* physicalId)
{
    // The virtual device before its first switch follows the server's default.
    return (!physicalId || !*physicalId || strcmp(physicalId, "0") == 0) ? nullptr : physicalId;
}
} // namespace

bool KemCoreAudioInitialize()
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_initCount;
    return KemCoreAudioGetLogCategory() >= 0;
}

void KemCoreAudioUninitialize()
{
    std::lock_guard<std::mutex> hold(g_lock);
    // An extra call leaves the count at zero and does not wrap it below.
    if (g_initCount > 0)
        --g_initCount;
}

bool KemCoreAudioIsSupported()
{
    std::lock_guard<std::mutex> hold(g_lock);
    // Decided once and then kept, so that every module asking gets the same back end. A later
    // change of the environment variable has no effect until KemCoreAudioForgetDecision. The
    // server is not even probed when DirectSound is asked for, in upper or lower case.
    if (g_decision < 0)
    {
        const char* framework = getenv("ZIVRA_AUDIO_FRAMEWORK");
        bool directSound = framework && strcasecmp(framework, "DirectSound") == 0;
        g_decision = !directSound && PlatformAudioIsAvailable() ? 1 : 0;
        KEM_LOG(KemLogLevelInfo, KemCoreAudioGetLogCategory(),
                g_decision ? "KemAudioCapturer using Core Audio" : "KemAudioCapturer using Direct Sound");
    }
    return g_decision == 1;
}

void KemCoreAudioForgetDecision()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_decision = -1;
}

KemCoreAudioState* KemCoreAudioStateCreate(KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemCoreAudioState));
    if (!block)
        return nullptr;
    // The allocator gives raw memory, so the object is constructed in place;
    // KemCoreAudioStateDestroy therefore calls the destructor by hand.
    auto* s = new (block) KemCoreAudioState;
    s->stream = nullptr;
    KemAudioDeviceThreadConstruct(&s->thread);
    s->samplingRate = s->channels = s->bitsPerSample = 0;
    s->formatTag = KEM_CORE_AUDIO_FORMAT_PCM;
    s->sampleType = PlatformAudioS16;
    s->allocator = allocator;
    return s;
}

void KemCoreAudioStateDestroy(KemCoreAudioState* s)
{
    if (!s)
        return;
    // Stopping comes first, since the thread's loop uses this state until it is joined. The
    // allocator is copied out next because it is stored in the object about to be destroyed.
    KemCoreAudioStop(s);
    KemAllocator* allocator = s->allocator;
    s->~KemCoreAudioState();
    KemAllocatorDeallocate(allocator, s, (uint32_t)sizeof(KemCoreAudioState));
}

bool KemCoreAudioOpen(KemCoreAudioState* s, PlatformAudioDirection direction, const char* physicalId, const char* name,
                      uint32_t rate, uint32_t channels, uint32_t bits, int category)
{
    // The request is stored first; on success the values at the end replace it.
    s->samplingRate = rate;
    s->channels = channels;
    s->bitsPerSample = bits;
    const char* device = DeviceArgument(physicalId);
    PlatformAudioFormat format;
    if (device ? !PlatformAudioGetDeviceFormat(direction, device, &format) : false)
    {
        KEM_LOG(KemLogLevelError, category, "Failed to get device from id %s", physicalId);
        return false;
    }
    if (!device)
    {
        // The default device's format is the server's business; ask for the requested one.
        format.type = PlatformAudioS16;
        format.rate = rate;
        format.channels = channels;
    }
    // Playback of a 16-bit device runs at the requested format; the server converts.
    if (direction == PlatformAudioPlayback && format.type == PlatformAudioS16)
    {
        // Only the rate and channels are overridden. A capture device, or one with another sample
        // type, keeps its own format and the caller has to convert.
        format.rate = rate;
        format.channels = channels;
    }
    int32_t error = 0;
    s->stream = PlatformAudioOpen(direction, device, &format, direction == PlatformAudioCapture ? 10 : 20, &error);
    if (!s->stream)
    {
        KEM_LOG(KemLogLevelError, category, "Failed to activate device %s (error %d)", name, error);
        return false;
    }
    // Read back after opening, because the format was passed by address and the state must
    // describe the stream as opened. A float device ends up with the float tag and 32 bits per
    // sample.
    s->sampleType = format.type;
    s->formatTag = format.type == PlatformAudioF32 ? KEM_CORE_AUDIO_FORMAT_FLOAT : KEM_CORE_AUDIO_FORMAT_PCM;
    s->samplingRate = format.rate;
    s->channels = format.channels;
    s->bitsPerSample = PlatformAudioBytesPerSample(format.type) * 8;
    return true;
}

bool KemCoreAudioStartThread(KemCoreAudioState* s, const char* threadName, KemThreadBody body, void* device,
                             bool* notMade)
{
    return KemAudioDeviceThreadStart(&s->thread, threadName, KemThreadGetMaxPriority(), body, device, notMade);
}

void KemCoreAudioStop(KemCoreAudioState* s)
{
    // The order matters. The flag is cleared first so that the loop sees a stop and not a lost
    // device; the interrupt then wakes a thread waiting on the stream. Only after the join is the
    // stream closed, because the loop uses it to the end.
    KemAudioDeviceThreadRequestStop(&s->thread);
    if (s->stream)
        PlatformAudioInterrupt(s->stream);
    KemAudioDeviceThreadJoin(&s->thread);
    if (s->stream)
    {
        PlatformAudioClose(s->stream);
        s->stream = nullptr;
    }
}

// Called by the audio thread for itself. The warning is a format string with one integer
// placeholder for the error; a failure is only logged and playback goes on at the old priority.
void KemCoreAudioRaisePriority(const char* warning, int category)
{
    int32_t error = 0;
    if (!PlatformAudioRaiseThreadPriority(&error))
        KEM_LOG(KemLogLevelWarning, category, warning, error);
}

void KemCoreAudioToS16(PlatformAudioSampleType type, const void* source, int16_t* destination, uint32_t count)
{
    if (type == PlatformAudioF32)
    {
        const float* f = static_cast<const float*>(source);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Full scale and beyond saturate instead of wrapping; NaN becomes silence.
            float v = f[i] * 32768.0f;
            // The limits are tested before the cast, as converting an out-of-range float to an
            // integer is undefined. 0.5 gives 16384 and 1.0 gives 32767. NaN fails both
            // comparisons and so reaches its own test.
            int32_t x = v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : std::isnan(v) ? 0 : (int32_t)v;
            destination[i] = (int16_t)x;
        }
    }
    else if (type == PlatformAudioS32)
    {
        // Keeps the upper 16 bits and drops the rest without rounding: 0x12345678 becomes 0x1234.
        const int32_t* w = static_cast<const int32_t*>(source);
        for (uint32_t i = 0; i < count; ++i)
            destination[i] = (int16_t)(w[i] >> 16);
    }
    else if (destination != source)
        memcpy(destination, source, (size_t)count * sizeof(int16_t));
}

// The inverse of KemCoreAudioToS16: a sample converted here and back keeps its value. As floats,
// -32768 becomes -1.0 and 32767 stays just below 1.0. For 16-bit devices it is a plain copy,
// skipped when both pointers are the same.
void KemCoreAudioFromS16(PlatformAudioSampleType type, const int16_t* source, void* destination, uint32_t count)
{
    if (type == PlatformAudioF32)
    {
        float* f = static_cast<float*>(destination);
        for (uint32_t i = 0; i < count; ++i)
            f[i] = source[i] * (1.0f / 32768.0f);
    }
    else if (type == PlatformAudioS32)
    {
        // The shift is done unsigned because shifting a negative signed value left was undefined
        // before C++20. -1 becomes 0xFFFF0000, which is -65536.
        int32_t* w = static_cast<int32_t*>(destination);
        for (uint32_t i = 0; i < count; ++i)
            w[i] = (int32_t)((uint32_t)(int32_t)source[i] << 16);
    }
    else if (destination != source)
        memcpy(destination, source, (size_t)count * sizeof(int16_t));
}

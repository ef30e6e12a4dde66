/*
 * Each setting sits in its own atomic at namespace scope, so one store reaches every decoder in
 * the process and lasts until the next store. Setters check only the key, a temporal identifier or
 * media type, and store the value itself as given. Relaxed order keeps each value whole but does
 * not order two settings: a reader may see a new clock rate limit with the old cutoff.
 */
#include "H264PlugIn/KemSvcDecoderSettings.h"

#include <atomic>

namespace
{
// Indexed by temporal identifier 1 to 3.
std::atomic<KemTime> g_maxPacketAge[3] = {{70000000}, {50000000}, {30000000}};
std::atomic<KemTime> g_maxFrameAgeVideo{350000000};
std::atomic<KemTime> g_maxFrameAgeShare{1000000000};
std::atomic<bool> g_clockRateCheck{true};
std::atomic<uint32_t> g_maxClockRate{180000};
std::atomic<uint32_t> g_clockRateCutoff{3};
std::atomic<bool> g_multipleConcealment{false};
std::atomic<bool> g_ignorePackets{false};

// Setter and getter both find the value here, so they agree on which media types have one; null
// means no limit is kept, as for type 1.
std::atomic<KemTime>* FrameAge(uint32_t mediaType)
{
    return mediaType == 0 ? &g_maxFrameAgeVideo : mediaType == 2 ? &g_maxFrameAgeShare : nullptr;
}
} // namespace

void KemSvcDecoderSetMaxPacketAge(uint32_t temporalId, KemTime age)
{
    // The lower bound matters: identifier 0 would wrap in the unsigned subtraction and index far
    // outside the array. Identifier 3 uses element 2, 30 ms by default.
    if (temporalId >= 1 && temporalId <= 3)
        g_maxPacketAge[temporalId - 1].store(age, std::memory_order_relaxed);
}

KemTime KemSvcDecoderGetMaxPacketAge(uint32_t temporalId)
{
    if (temporalId >= 1 && temporalId <= 3)
        return g_maxPacketAge[temporalId - 1].load(std::memory_order_relaxed);
    // As the largest 64-bit value, this lets callers compare an age without a special case.
    return KEM_SVC_DECODER_NO_LIMIT;
}

void KemSvcDecoderSetMaxFrameAge(uint32_t mediaType, KemTime age)
{
    if (std::atomic<KemTime>* value = FrameAge(mediaType))
        value->store(age, std::memory_order_relaxed);
}

KemTime KemSvcDecoderGetMaxFrameAge(uint32_t mediaType)
{
    const std::atomic<KemTime>* value = FrameAge(mediaType);
    return value ? value->load(std::memory_order_relaxed) : KEM_SVC_DECODER_NO_LIMIT;
}

void KemSvcDecoderSetClockRateCheck(bool on)
{
    g_clockRateCheck.store(on, std::memory_order_relaxed);
}

bool KemSvcDecoderGetClockRateCheck()
{
    return g_clockRateCheck.load(std::memory_order_relaxed);
}

void KemSvcDecoderSetMaxClockRate(uint32_t samplesPerSecond)
{
    g_maxClockRate.store(samplesPerSecond, std::memory_order_relaxed);
}

uint32_t KemSvcDecoderGetMaxClockRate()
{
    return g_maxClockRate.load(std::memory_order_relaxed);
}

void KemSvcDecoderSetClockRateCutoff(uint32_t frames)
{
    g_clockRateCutoff.store(frames, std::memory_order_relaxed);
}

uint32_t KemSvcDecoderGetClockRateCutoff()
{
    return g_clockRateCutoff.load(std::memory_order_relaxed);
}

void KemSvcDecoderSetMultipleConcealment(bool on)
{
    g_multipleConcealment.store(on, std::memory_order_relaxed);
}

bool KemSvcDecoderGetMultipleConcealment()
{
    return g_multipleConcealment.load(std::memory_order_relaxed);
}

void KemSvcDecoderSetIgnorePackets(bool on)
{
    g_ignorePackets.store(on, std::memory_order_relaxed);
}

bool KemSvcDecoderGetIgnorePackets()
{
    return g_ignorePackets.load(std::memory_order_relaxed);
}

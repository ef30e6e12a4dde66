// Fuzz target of the receive-side trackers with what a peer controls: the session sequence
// numbers ("#SSQ", 24 bits) and send times ("#TFR", µs) of its packets, with local arrival
// times that only move forward. Each 8-byte record is one packet: 3 bytes of sequence number,
// 4 bytes of send time, 1 byte of arrival step (ms). Work per packet stays bounded and the
// figures stay in their ranges.
#include <cstdint>
#include <cstdlib>

#include "Os/KemAllocator.h"
#include "Os/KemByteOrder.h"
#include "Os/KemOs.h"
#include "RateShaper/KemDelayDiffTracker.h"
#include "RateShaper/KemLossEventTracker.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemOsInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KemLossEventTracker loss;
    KemLossEventTrackerConstruct(&loss);
    KemDelayDiffTracker delay;
    if (!KemDelayDiffTrackerConstruct(&delay, KemAllocatorGetDefault()))
        return 0;
    KemTime arrival = 1000 * KEM_TIME_NS_PER_S;
    for (size_t i = 0; i + 8 <= size; i += 8)
    {
        const uint8_t* r = data + i;
        uint32_t seq = KemReadBe24(r);
        uint32_t send = KemReadBe32(r + 3);
        arrival += (KemTime)r[7] * KEM_TIME_NS_PER_MS;
        bool event = false;
        KemLossEventTrackerUpdate(&loss, seq, send, arrival, &event);
        KemLossEventTrackerGetLossEventRate(&loss);
        KemDelayDiffTrackerCalculateDelayDiff(&delay, send, "fuzz", arrival, nullptr);
        if (loss.intervalCount > 9 || loss.recentCount > 3 || delay.avgDelayDiff > 1000000000 ||
            delay.avgDelayDiff < -1000000000 || delay.avgClampedDelayDiff > delay.clampCeiling ||
            delay.avgClampedDelayDiff < delay.clampFloor)
            abort();
    }
    KemDelayDiffTrackerDestruct(&delay);
    return 0;
}

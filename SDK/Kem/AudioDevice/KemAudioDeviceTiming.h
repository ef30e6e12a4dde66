// The timing diagnostics both device kinds run on each packet of their device thread: a
// packet that comes more than three of its lengths after the previous one, and the samples
// per second per channel over 10-s windows (the device clock's drift).
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemOsTypes.h"

struct KemAudioDeviceTiming
{
    KemTime* last;           // time of the previous packet; 0 = none yet
    KemTime* windowStart;
    uint32_t* windowSamples;
    std::atomic<uint32_t>* measuredRate;
};

struct KemAudioDeviceTimingReport
{
    bool late;
    long long lateMs; // beyond the packet's own length
    bool measured;    // a window closed; the rate is in *measuredRate
    uint32_t rate;
};

// count samples of all channels at rate and channels as delivered.
KemAudioDeviceTimingReport KemAudioDeviceTimingUpdate(const KemAudioDeviceTiming* timing, KemTime now, uint32_t count,
                                                      uint32_t rate, uint32_t channels);

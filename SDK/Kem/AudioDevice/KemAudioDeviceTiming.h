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

// The pace of captured sound: a device may hand over seconds of sound at once (large hardware
// periods, some USB and Bluetooth devices, a server that ignores the latency asked for), which
// would leave as a burst of packets and then nothing. Pieces go out as credit allows: credit
// grows with the clock a little faster than real time (so a device whose clock runs fast
// cannot build a backlog) up to a small burst, and each piece spends its own length. A steady
// device never waits.
struct KemAudioCapturePacer
{
    KemTime credit; // ns of sound that may go out now
    KemTime last;   // when credit was last brought up to date; 0 = not started
};

#define KEM_AUDIO_CAPTURE_PACER_BURST_NS (40 * KEM_TIME_NS_PER_MS)
// Credit grows by this many parts per thousand faster than the clock.
#define KEM_AUDIO_CAPTURE_PACER_LEAD_PERMILLE 2

void KemAudioCapturePacerReset(KemAudioCapturePacer* pacer);
// How long from now until a piece of pieceNs may go out; 0 when it may go now.
KemTime KemAudioCapturePacerWait(KemAudioCapturePacer* pacer, KemTime now, KemTime pieceNs);
// The piece went out at now.
void KemAudioCapturePacerSpend(KemAudioCapturePacer* pacer, KemTime now, KemTime pieceNs);

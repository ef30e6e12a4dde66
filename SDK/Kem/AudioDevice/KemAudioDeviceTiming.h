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
// device never waits. Where the device tells what it still holds, only one that held a block
// (KEM_AUDIO_CAPTURE_PACER_BLOCK_NS or more) within the last KEM_AUDIO_CAPTURE_PACER_HOLD_NS is
// paced so: any other backlog (the loop held up for a moment) is worked off at twice the
// clock's pace instead of staying on as delay for as long as the small lead takes, and not all
// at once, which would outrun the frames the capture device lends to the encoder.
struct KemAudioCapturePacer
{
    KemTime credit;      // ns of sound that may go out now
    KemTime last;        // when credit was last brought up to date; 0 = not started
    bool told;           // the device has told its backlog
    KemTime blocksUntil; // paced until then (the last block seen plus the hold)
};

#define KEM_AUDIO_CAPTURE_PACER_BURST_NS (40 * KEM_TIME_NS_PER_MS)
// Credit grows by this many parts per thousand faster than the clock.
#define KEM_AUDIO_CAPTURE_PACER_LEAD_PERMILLE 2
#define KEM_AUDIO_CAPTURE_PACER_CATCH_UP_PERMILLE 1000
#define KEM_AUDIO_CAPTURE_PACER_BLOCK_NS (400 * KEM_TIME_NS_PER_MS)
#define KEM_AUDIO_CAPTURE_PACER_HOLD_NS (10 * KEM_TIME_NS_PER_S)

void KemAudioCapturePacerReset(KemAudioCapturePacer* pacer);
// How long from now until a piece of pieceNs may go out; 0 when it may go now.
KemTime KemAudioCapturePacerWait(KemAudioCapturePacer* pacer, KemTime now, KemTime pieceNs);
// The piece went out at now.
void KemAudioCapturePacerSpend(KemAudioCapturePacer* pacer, KemTime now, KemTime pieceNs);
// After a read: the sound the device still holds at now (ns); negative when it cannot tell,
// which leaves the pacer as it was.
void KemAudioCapturePacerSetBacklog(KemAudioCapturePacer* pacer, KemTime now, KemTime backlogNs);

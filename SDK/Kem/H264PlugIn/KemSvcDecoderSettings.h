// KemSvcDecoderSettings: the process-wide settings of the SVC receive path: how old a packet
// of a temporal layer and a frame of a media type may be, the clock-rate check of frame
// display, the multiple-concealment switch and the switch that ignores every packet. Each has
// a fixed default; nothing in the system changes them, but each has a setter (for start-up
// code and tests) and a getter. Values are atomics read relaxed, so decode threads may read
// them while a setter runs.
#pragma once

#include <cstdint>

#include "Os/KemOsTypes.h"

// The getters' answer for a key without a limit: no limit.
#define KEM_SVC_DECODER_NO_LIMIT INT64_MAX

// Maximum packet age in nanoseconds for temporal identifier 1, 2 or 3 (defaults 70, 50 and
// 30 ms). The setter ignores other identifiers; the getter returns KEM_SVC_DECODER_NO_LIMIT
// for them.
void KemSvcDecoderSetMaxPacketAge(uint32_t temporalId, KemTime age);
KemTime KemSvcDecoderGetMaxPacketAge(uint32_t temporalId);

// Maximum frame age in nanoseconds for media type 0 (video, default 350 ms) or 2 (application
// share, default 1 s); other media types as above.
void KemSvcDecoderSetMaxFrameAge(uint32_t mediaType, KemTime age);
KemTime KemSvcDecoderGetMaxFrameAge(uint32_t mediaType);

// The clock-rate check of frame display (default on), its limit in samples per second
// (default 180,000) and the number of frames in a row beyond it that trip it (default 3).
void KemSvcDecoderSetClockRateCheck(bool on);
bool KemSvcDecoderGetClockRateCheck();
void KemSvcDecoderSetMaxClockRate(uint32_t samplesPerSecond);
uint32_t KemSvcDecoderGetMaxClockRate();
void KemSvcDecoderSetClockRateCutoff(uint32_t frames);
uint32_t KemSvcDecoderGetClockRateCutoff();

// Multiple concealment in the TL0 index check (default off).
void KemSvcDecoderSetMultipleConcealment(bool on);
bool KemSvcDecoderGetMultipleConcealment();

// Every received packet ignored at entry (default off); the getter is the packet entry's read.
void KemSvcDecoderSetIgnorePackets(bool on);
bool KemSvcDecoderGetIgnorePackets();

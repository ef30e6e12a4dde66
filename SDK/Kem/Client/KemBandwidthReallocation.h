// KemBandwidthReallocation: divides the send bandwidth of one client media session among
// its media types (slots 0 video, 1 audio, 2 data; 3 and 4 take part with zeros): the rate
// each rate-shaper slot lets through ("alloc"), the bit rate the type's encoders aim at
// ("tar") and the RTCP bandwidth of each media connection. It reacts to the queueing delay
// the rate shaper measures for video and data.
// The session gathers what it knows into a KemBandwidthReallocationInput, the calculation
// fills a KemBandwidthReallocationResult, and the session applies it: for each type with a
// connection, in type order, the shaper slot's rate (alloc), the type's target encode bit
// rate (target) and the connection's RTCP bandwidth (rtcpBandwidth); the video slot's delay
// thresholds when videoDelayThreshold is set. No lock: the input is a snapshot; the
// remembered data delay is the session's and is passed in and out.
// Arithmetic is 64-bit and every rate handed out stays within 32 bits.
#pragma once

#include <cstdint>

#include "Os/KemOsTypes.h"

#define KEM_BANDWIDTH_REALLOCATION_TYPES 5
#define KEM_BANDWIDTH_REALLOCATION_VIDEO 0
#define KEM_BANDWIDTH_REALLOCATION_AUDIO 1
#define KEM_BANDWIDTH_REALLOCATION_DATA 2
// A delay the shaper reports when its rate is 0 while bits wait.
#define KEM_BANDWIDTH_REALLOCATION_DELAY_INFINITE 0xFFFFFFFFu

struct KemBandwidthReallocationType
{
    uint8_t hasConnection;   // a media connection serves the type
    uint32_t connectionType; // media type of that connection (types sharing one add up their RTCP)
    uint32_t sources;        // local sources of the type
    uint32_t maxRate;        // sum of the active primary senders' maximum bit rates
    uint32_t rangeMin;       // sums of the primary senders' supported bit-rate range
    uint32_t rangeMax;
    uint32_t receiveBitRate; // one-second receive rate of the type
    uint32_t sentRate;       // shaper's rate after shaping (for the log)
    uint32_t encodedRate;    // shaper's rate of bits handed in (for the log)
};

struct KemBandwidthReallocationInput
{
    uint32_t maxBw;    // maximum send bandwidth set on the session
    uint32_t remoteBw; // what the remote side allows
    uint32_t availBw;  // ABA estimate, 0xFFFFFFFF while none
    KemBandwidthReallocationType types[KEM_BANDWIDTH_REALLOCATION_TYPES];
    uint32_t dataQuality;     // highest quality level of the data encoders (1 to 4, 0 none)
    uint32_t videoFrameRate;  // of the first active primary video sender
    uint32_t videoDrainTime;  // ms to send what waits in the video slot's queues 1 and 2
    uint32_t dataDrainTime;   // the same for the data slot
    uint32_t dataHeadAge;     // ms the oldest packet of the data slot's queue 1 has waited
    uint32_t totalSentRate;   // session-wide sent rate (for the log)
    KemTime now;              // for spacing the log lines
};

struct KemBandwidthReallocationResult
{
    uint8_t applied; // false: nothing is to change (no bandwidth, or no sources at all)
    uint32_t alloc[KEM_BANDWIDTH_REALLOCATION_TYPES];
    uint32_t target[KEM_BANDWIDTH_REALLOCATION_TYPES];
    // RTCP bandwidth to set on the connection of type i at step i (at least 10,000), in
    // type order; 0 for a type without a connection.
    uint32_t rtcpBandwidth[KEM_BANDWIDTH_REALLOCATION_TYPES];
    uint32_t totalRtcp;
    uint32_t videoDelayThreshold; // ms for the video slot's delay thresholds; 0: leave them
    uint32_t videoDelay;
    uint32_t dataDelay;
};

// Piecewise-linear map of a delay (ms) to a percentage: 5 below 20 ms, 100 from 1 s.
uint32_t KemBandwidthReallocationDelayToPercent(uint32_t delayMs);

// One reallocation. rememberedDataDelay is the session's remembered data drain time (read,
// and written when video and data share the bandwidth).
void KemBandwidthReallocationCalculate(const KemBandwidthReallocationInput* input, uint32_t* rememberedDataDelay,
                                       KemBandwidthReallocationResult* result);

// The category "KemBandwidthReallocation".
int KemBandwidthReallocationGetLogCategory();

// AppLogicStat: the statistics thread of a joined conference ("AppLogicStatThread") and the
// alarms it keeps current.
//
// Once a second, while the call is in a state with media (1, 3, 4, 6, 7, 9), one pass measures
// the machine's CPU usage from the system times (kept, fed to the renderer's adaptation and
// averaged over the last 30 seconds, or the last 5 while the CPU alarm is raised), raises or
// clears the CPU (0), DC-power (11) and power-saver (12) alarms and the transmit-bandwidth
// downsampling alarm (1), computes the load of the received video (pixels over 1280 x 720),
// warns about a round-trip spike of 50 ms or more and, while the GUI has statistics enabled,
// writes the "AppStats" lines and the per-participant receive rates that requests 300712 and
// 300713 read.
//
// The media framework's CPU-usage actions reach the event thread as internal event 26: actions
// 1-6 go to the capturer, every action is reported as OUT 2720 and raises the decode and
// encode reduction alarms (7, 8, 9, 4); action 9 (the renderer undid every reduction) clears
// them.
//
// Threads: StartStatistics and StopStatistics run on the event thread (the call road);
// StopStatistics wakes the thread and joins it. The pass reads the framework object under
// media.frameworkLock. The figures the requests read are single atomic words, the receive-rate
// table is under its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Os/KemSemaphore.h"
#include "Os/KemThread.h"

struct AppLogic;
struct KemAppRenderer;
struct KemAppRendererCpuRecord;

#define APP_STAT_CPU_SAMPLES 30u
#define APP_STAT_CPU_SHORT_SAMPLES 5u
// The received-video load's unit: the pixels of 1280 x 720.
#define APP_STAT_LOAD_UNIT 921600.0f
// A round trip that grows by this much (ms) from one second to the next is logged.
#define APP_STAT_RTT_SPIKE_MS 50u
#define APP_STAT_KEY_SIZE 80u

// The averaging of the CPU usage: the last 30 one-second samples, their sum and the sum of the
// last 5.
struct AppLogicCpuAverage
{
    uint32_t samples[APP_STAT_CPU_SAMPLES];
    uint32_t next;
    uint32_t sum30;
    uint32_t sum5;
};

struct AppLogicStatRates;

// The logic's statistics block (a member of AppLogic).
struct AppLogicStatistics
{
    KemThread thread{};
    KemSemaphore wake{};
    bool wakeBuilt = false;
    bool threadBuilt = false; // event thread only
    std::atomic<bool> running{false};

    // CPU usage: the previous system-times sample, the current usage (percent) and the
    // threshold of the CPU alarm (the renderer's "high" value once a framework object exists;
    // 0: take it from the renderer at each pass).
    uint64_t previousIdle = 0;
    uint64_t previousTotal = 0;
    AppLogicCpuAverage average{};
    std::atomic<uint32_t> cpuThreshold{0};

    // the received-video load (float bits) and the previous round trip in ms
    std::atomic<uint32_t> receivedVideoLoad{0};
    uint32_t previousRtt = 10000;
    bool infoHeadersWritten = false;

    // the receive-rate table: a participant's key to its byte counts and rates
    std::mutex ratesLock;
    AppLogicStatRates* rates = nullptr;

    // the framework's send and receive limits set at join (bit/s; -1 automatic) and the
    // bandwidth level a room system asked for last (private IN 200400)
    std::atomic<int32_t> sendLimit{-1};
    std::atomic<int32_t> receiveLimit{-1};
    std::atomic<int32_t> requestedBandwidthLevel{0};
};

// ---- the thread ----
// After a good join: starts "AppLogicStatThread" unless it runs (statistics logging off).
// False, logged, when the table or the thread cannot be made.
bool StartStatistics(AppLogic* logic);
// When the conference is left (and before the framework object goes): ends and joins the
// thread and drops the rate table; nothing when it does not run.
void StopStatistics(AppLogic* logic);
// One second's pass of the thread (skipped in the call states without media). Tests call it
// in place of the thread's one-second wait.
void AppLogicStatisticsPass(AppLogic* logic);

// ---- the pieces of a pass ----
// CPU usage in percent between two system-times samples (the idle share rounded); with no
// time between them the previous usage; an idle share above 100 % (the counters went back)
// gives 0 with a warning.
uint32_t AppLogicStatCpuUsage(uint64_t previousIdle, uint64_t previousTotal, uint64_t idle, uint64_t total,
                              uint32_t previousUsage);
// Puts a sample into the averaging and returns the average to compare with the threshold: over
// 30 samples while the CPU alarm is down, over the last 5 while it is raised; in that case an
// average at or below the threshold wipes the history.
uint32_t LogicAverageCpuUsage(AppLogicCpuAverage* average, uint32_t usage, bool alarmRaised, uint32_t threshold);
// True when a round trip of rtt ms after one of previous ms is a spike worth a warning.
inline bool AppLogicStatRttSpike(uint32_t previous, uint32_t rtt)
{
    return (uint64_t)rtt >= (uint64_t)previous + APP_STAT_RTT_SPIKE_MS;
}
// Takes the system times and the power status, updates the usage and alarms 0, 11 and 12.
void UpdateCpuAlarmsStatus(AppLogic* logic);
// Alarm 1 from the capturer's transmit-bandwidth downsampling.
void LogicUpdateTxBandwidthAlarm(AppLogic* logic);
// The "AppStats" lines of the video, bandwidth and rate-shaper figures.
void LogStatisticsInfo(AppLogic* logic);

// ---- bandwidth (AppLogicStatBandwidth.cpp) ----
// What the join applies for the sign-in's maxima (bit/s; 0xFFFFFFFF: none) and the video
// preference: the renderer's receive bandwidth, the limits kept (-1 automatic), the session's
// initial send bit rate (0: left alone) and the participant's maxima (0: left alone).
struct AppLogicJoinBandwidth
{
    uint32_t rendererReceive;
    int32_t sendLimit, receiveLimit;
    uint32_t initialSend;
    uint32_t participantMaxSend, participantMaxReceive;
};
AppLogicJoinBandwidth AppLogicStatJoinBandwidth(uint32_t videoPreference, uint32_t maxSend, uint32_t maxReceive);
// Join thread, after the participant is built: applies AppLogicStatJoinBandwidth's figures.
void SetMaxSendReceiveBandWidth(AppLogic* logic);
// The send bandwidth of a room system's level (1-7, 384), 0 for another level; and the
// capturer's video share of a send bandwidth.
uint32_t AppLogicStatLevelBandwidth(int32_t level);
uint32_t AppLogicStatVideoSendBitRate(uint32_t bandwidth);
// IN 1502 and private IN 200400 (event thread): only on a room system holding the camera
// encoder; the participant's receive maximum from the sign-in, its send maximum and the
// capturer's video send bit rate from the level.
void ChangeBandwidths(AppLogic* logic, int32_t level);
// The IN events of this block (private 200400: the level stored as the requested one, then
// ChangeBandwidths); false for another number.
bool AppLogicStatOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);

// The send and receive limits (the framework object's; bit/s kept, -1 automatic), set in
// kilobits per second (-1: automatic). Send: the capturer's video send rate becomes the smaller of
// the limit and the sign-in's maximum, or that maximum with the automatic mode on for -1.
// Receive: the renderer's receive bandwidth becomes the smaller of the limit and the sign-in's
// maximum (the maximum for -1; 280,000 at most in "Limited Bandwidth"), kept as -1 when
// unlimited. False without a framework object.
bool AppLogicStatApplySendLimit(AppLogic* logic, int32_t kbps);
bool AppLogicStatApplyReceiveLimit(AppLogic* logic, int32_t kbps);
// Both limits in force applied again (a layout change).
void AppLogicStatReapplyLimits(AppLogic* logic);

// ---- CPU-usage actions ----
// The renderer's resource callback: posts the action as internal event 26 (client started) and
// returns the action, or 9 when nothing was posted.
uint32_t AppLogicCpuUsageImpactCallback(KemAppRenderer* renderer, const KemAppRendererCpuRecord* record, void* logic);
// Internal event 26 on the event thread (the 60-byte record).
void LogicProcessCpuUsageImpact(AppLogic* logic, const void* payload, uint32_t size);
// Internal event 29 (the camera's encoder was made): the renderer's decode budget from the
// encode pixel rate (width x height x frame rate) and the limited-bandwidth preference; a rate
// of 0 (no camera encoding) changes nothing. Returns the rate.
uint32_t LogicUpdateCpuPixelRatePerStream(AppLogic* logic);

// ---- requests ----
// GET_ALARMS (102500): the 14 flags, then the 14 values from byte 16.
uint32_t AppLogicStatGetAlarms(AppLogic* logic, void* record, uint32_t size, uint32_t index);
// 100400-100403: the send and receive limits in kilobits per second (-1 automatic); 1 without a
// framework object. 100403 logs "GUI - Setting max receive BW to ...". 300500-300503: the same
// while a framework object exists, always answering 0.
uint32_t AppLogicStatGetSendMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicStatSetSendMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicStatGetRecvMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicStatSetRecvMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicStatPrivateGetSendMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicStatPrivateSetSendMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicStatPrivateGetRecvMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicStatPrivateSetRecvMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index);
// 300702: the received-video load as a float.
uint32_t AppLogicStatGetTotalVideoResolution(AppLogic* logic, void* record, uint32_t size, uint32_t index);
// 300712 and 300713: the video or audio kilobits per second the rate table holds for the
// participant at index (0 when the thread does not run or the participant has no entry yet).
uint32_t AppLogicStatGetVideoKbpsAt(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicStatGetAudioKbpsAt(AppLogic* logic, void* record, uint32_t size, uint32_t index);

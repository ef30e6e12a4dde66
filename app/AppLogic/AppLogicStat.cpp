// The statistics thread of a joined conference: CPU usage and its alarms, the power alarms, the
// transmit-bandwidth alarm, the received-video load, the round-trip watch, the "AppStats" lines
// and the per-participant receive rates; and the requests that read them.
#include "app/AppLogic/AppLogicStat.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "Client/KemClientReceiver.h"
#include "Os/KemLog.h"
#include "ProtocolStack/KemUri.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/Config/AppLog.h"
#include "appframework/KemAppCapturerVideo.h"
#include "appframework/call/AppLogProcessCpuUsage.h"
#include "cpu/PlatformCpu.h"
#include "process/PlatformProcess.h"

#define APP_CAT AppLogCategory()
#define STATS_CAT AppStatsLogCategory()

// The rate table: a participant's key to its last byte counts and the rates of the last pass.
struct AppLogicStatRates
{
    // The byte fields are running totals as last read and serve only as the baseline for the next
    // difference; the Kbps fields are what the requests hand out.
    struct Entry
    {
        uint32_t videoBytes, audioBytes, videoKbps, audioKbps;
    };
    // Guarded by ratesLock, since the statistics thread writes it while requests read it. Nothing
    // is erased singly: the whole table is dropped when the statistics stop.
    std::map<std::string, Entry> entries;
};

namespace
{

// One second in nanoseconds, the wait between two passes. UpdateRates relies on it when it takes a
// byte difference as the amount for one second.
constexpr KemTime kSecond = 1000000000;
// The "above normal" process priority (nice value).
constexpr int kAboveNormal = -5;
// Process-wide and set only once a re-read confirms the priority, so a failed attempt is repeated
// on the next pass.
std::atomic<bool> g_priorityRaised{false};
// Also process-wide: stopping and starting the statistics again does not bring the headers back at
// info level.
std::atomic<bool> g_statsHeadersWritten{false};

// What a pass reads of one remote participant.
struct RemoteFigures
{
    // The key from KeyOf, the same string that indexes the rate table.
    std::string key;
    uint32_t width = 0, height = 0;
    // audioBytes stays 0 when ReadRemotes is called without withBytes, so such a record must not
    // be fed to UpdateRates.
    uint32_t videoBytes = 0, audioBytes = 0;
};

// A participant's key: its URI, at most 79 characters.
std::string KeyOf(KemRemoteParticipant* p)
{
    // Stays empty when the URI string cannot be constructed or read.
    std::string key;
    KemString uri;
    if (KemStringConstructDefault(&uri, KemAllocatorGetDefault()))
    {
        if (KemRemoteParticipantGetUriString(p, &uri))
            key = KemStringGetCStr(&uri);
        KemStringDestruct(&uri);
    }
    // Writer and reader of the rate table both get their keys here, so a long URI is cut the same
    // way on both sides and still matches.
    if (key.size() > APP_STAT_KEY_SIZE - 1)
        key.resize(APP_STAT_KEY_SIZE - 1);
    return key;
}

// The remote participants of the call with their camera size and receive byte counts (index:
// only that one). False without a framework object or local participant.
bool ReadRemotes(AppLogic* logic, std::vector<RemoteFigures>* out, bool withBytes, int64_t only = -1)
{
    // Held for the whole read, because the framework object, its local participant and the
    // participant list are all used down to the end.
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    KemLocalParticipant* lp = f ? f->localParticipant.load() : nullptr;
    if (!lp)
        return false;
    KemAppParticipantList list;
    if (!KemAppParticipantListConstruct(&list, KemAllocatorGetDefault()))
        return false;
    const bool ok = KemAppRendererGetRemoteParticipants(&f->renderer, &list);
    const size_t n = ok ? KemAppParticipantListGetSize(&list) : 0;
    for (size_t i = 0; i < n; ++i)
    {
        // An index past the end of the list matches nothing: out stays empty while the result is
        // still true, so callers must check for emptiness as well. The signed 64-bit type keeps -1
        // apart from every 32-bit index.
        if (only >= 0 && (size_t)only != i)
            continue;
        KemRemoteParticipant* p = KemAppParticipantListAt(&list, i);
        RemoteFigures r;
        r.key = KeyOf(p);
        for (uint32_t k = 0; k < KemVector_KemVoidPtrSize(&p->sources); ++k)
        {
            const KemRemoteSource* s = static_cast<const KemRemoteSource*>(*KemVector_KemVoidPtrAt(&p->sources, k));
            // Camera sources always pass; audio sources pass only with withBytes, which saves a
            // statistics query when only sizes or keys are wanted. Other source types are skipped.
            if (s->source.type != KemAppSourceCamera && (!withBytes || s->source.type != KemAppSourceAudio))
                continue;
            KemClientReceiverStatistics st;
            // A source without statistics leaves its figures at 0, but the participant is still
            // added to the list.
            if (!KemLocalParticipantGetRemoteSourceStatistics(lp, s, &st))
                continue;
            if (s->source.type == KemAppSourceAudio)
                r.audioBytes = st.bytesReceived;
            else
            {
                r.width = st.width;
                r.height = st.height;
                r.videoBytes = st.bytesReceived;
            }
        }
        out->push_back(std::move(r));
    }
    KemAppParticipantListDestruct(&list);
    return ok;
}

// A lower nice value means a higher priority, so a process already at -5 or below is left as it
// is. Otherwise the value is set and then read back before the flag is stored.
void RaiseProcessPriorityOnce()
{
    if (g_priorityRaised.load())
        return;
    // getpriority can return -1 as a valid nice value, so errno must be cleared first to tell that
    // apart from a failure.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    if (!(errno == 0 && now <= kAboveNormal) && setpriority(PRIO_PROCESS, 0, kAboveNormal) != 0)
    {
        KEM_LOG_DEBUG(APP_CAT, "Process priority could not be raised to above normal (errno %d)", errno);
        return;
    }
    errno = 0;
    const int after = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && after <= kAboveNormal)
        g_priorityRaised.store(true);
}

// Grades how far second exceeds first, as a percentage. With first 100, a second of 100 gives 0,
// 150 gives 1 and 200 gives 2. A first of 0 gives 0 instead of a division by zero, and the 64-bit
// product cannot overflow.
uint32_t Severity(uint32_t first, uint32_t second)
{
    const uint64_t ratio = first ? (uint64_t)second * 100u / first : 0;
    return ratio <= 100 ? 0 : ratio < 200 ? 1 : 2;
}

// Waits before each pass, so the first one comes about a second after the start. The time a pass
// takes adds to the period.
int32_t StatisticsThreadEntry(KemThread*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    AppLogicStatistics& s = logic->stats;
    while (s.running.load())
    {
        // Woken early only by StopStatistics.
        KemSemaphoreWaitTimed(&s.wake, kSecond);
        // Checked again after the wait, because StopStatistics clears the flag before it posts;
        // without this a stop would cost one more full pass.
        if (!s.running.load())
            break;
        AppLogicStatisticsPass(logic);
    }
    s.running.store(false);
    return 0;
}

// Turns the running byte counts into rates against the previous pass. It needs remotes read with
// withBytes; otherwise the audio counts would be 0.
void UpdateRates(AppLogic* logic, const std::vector<RemoteFigures>& remotes)
{
    AppLogicStatistics& s = logic->stats;
    std::lock_guard<std::mutex> hold(s.ratesLock);
    if (!s.rates)
        return;
    for (const RemoteFigures& r : remotes)
    {
        auto it = s.rates->entries.find(r.key);
        if (it == s.rates->entries.end())
        {
            // First sight of a participant only stores the baseline. Its rates stay 0 until the
            // next pass has a difference to work with.
            s.rates->entries.emplace(r.key, AppLogicStatRates::Entry{r.videoBytes, r.audioBytes, 0, 0});
            continue;
        }
        // Example across a wrap: from 4294967000 to 124704 bytes the 32-bit difference is 125000,
        // and 125000 * 8 / 1000 gives 1000 kbps. The difference is widened to 64 bits before the
        // multiplication so that times 8 cannot overflow.
        AppLogicStatRates::Entry& e = it->second;
        // Counters of 32 bits: the difference modulo 2^32 is right across a wrap.
        e.videoKbps = (uint32_t)((uint64_t)(uint32_t)(r.videoBytes - e.videoBytes) * 8 / 1000);
        e.audioKbps = (uint32_t)((uint64_t)(uint32_t)(r.audioBytes - e.audioBytes) * 8 / 1000);
        e.videoBytes = r.videoBytes;
        e.audioBytes = r.audioBytes;
    }
}

// Finds the participant now at this index, then looks its key up in the table the statistics
// thread fills. The answer is 0 when the thread is not running, the index is out of range or the
// participant has no entry yet; the return code is 0 in all of these cases. The table is filled
// only while statisticsEnabled is set.
uint32_t KbpsAt(AppLogic* logic, void* record, uint32_t index, bool video)
{
    uint32_t value = 0;
    std::vector<RemoteFigures> remotes;
    if (logic->stats.running.load() && ReadRemotes(logic, &remotes, false, index) && !remotes.empty())
    {
        // ReadRemotes has released the framework lock by now, so the two locks are taken one after
        // the other and never nested here.
        AppLogicStatistics& s = logic->stats;
        std::lock_guard<std::mutex> hold(s.ratesLock);
        if (s.rates)
        {
            auto it = s.rates->entries.find(remotes.front().key);
            if (it != s.rates->entries.end())
                value = video ? it->second.videoKbps : it->second.audioKbps;
        }
    }
    // record must have room for 4 bytes; copying makes no demand on its alignment.
    memcpy(record, &value, 4);
    return 0;
}

} // namespace

// ---- the thread ----

bool StartStatistics(AppLogic* logic)
{
    // Builds the rate table, the semaphore and the thread in that order, and each failure undoes
    // what was built before it. A call while the thread runs changes nothing and returns true.
    AppLogicStatistics& s = logic->stats;
    if (s.running.load())
        return true;
    if (s.threadBuilt)
        StopStatistics(logic); // a thread that ended on its own is joined first
    {
        std::lock_guard<std::mutex> hold(s.ratesLock);
        s.rates = new (std::nothrow) AppLogicStatRates();
        if (!s.rates)
        {
            KEM_LOG_ERROR(APP_CAT, "KemUnorderedMapConstruct() returned error!");
            return false;
        }
    }
    // Shared by the failure paths below. It takes ratesLock because a rate request may look at the
    // pointer at the same time.
    auto dropTable = [&s] {
        std::lock_guard<std::mutex> hold(s.ratesLock);
        delete s.rates;
        s.rates = nullptr;
    };
    if (!KemSemaphoreConstruct(&s.wake, 0))
    {
        KEM_LOG_ERROR(APP_CAT, "KemThreadConstruct() returned error!");
        dropTable();
        return false;
    }
    s.wakeBuilt = true;
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&s.thread, "AppLogicStatThread", priority, 0, &StatisticsThreadEntry, logic))
    {
        KEM_LOG_ERROR(APP_CAT, "KemThreadConstruct() returned error!");
        KemSemaphoreDestruct(&s.wake);
        s.wakeBuilt = false;
        dropTable();
        return false;
    }
    s.threadBuilt = true;
    // Must be set before the thread starts: the entry function loops only while it is true and
    // would otherwise return at once.
    s.running.store(true);
    // Every start begins with the log lines and the rate table updates switched off, whatever the
    // previous run had.
    logic->requests.statisticsEnabled.store(false);
    if (!KemThreadStart(&s.thread))
    {
        s.running.store(false);
        KemThreadDestruct(&s.thread);
        s.threadBuilt = false;
        KemSemaphoreDestruct(&s.wake);
        s.wakeBuilt = false;
        dropTable();
        KEM_LOG_ERROR(APP_CAT, "KemThreadStart() returned error!");
        return false;
    }
    return true;
}

// Blocks until the thread has ended, so it must not be called with frameworkLock or ratesLock
// held: a pass in progress may need either one to finish.
void StopStatistics(AppLogic* logic)
{
    AppLogicStatistics& s = logic->stats;
    if (!s.threadBuilt)
        return;
    logic->requests.statisticsEnabled.store(false);
    // Cleared before the post, so that the woken thread sees it and leaves its loop.
    s.running.store(false);
    KemSemaphorePost(&s.wake);
    KemThreadDestruct(&s.thread); // joins
    s.threadBuilt = false;
    // Only after the join, since the thread waits on this semaphore.
    KemSemaphoreDestruct(&s.wake);
    s.wakeBuilt = false;
    // The statistics thread is gone, but a request on another thread may still be inside KbpsAt;
    // the lock keeps the table alive until that lookup is done.
    std::lock_guard<std::mutex> hold(s.ratesLock);
    delete s.rates;
    s.rates = nullptr;
}

// One round of measurements, run on the statistics thread. The CPU figure is refreshed first, so
// the statistics line printed near the end shows this pass's value.
void AppLogicStatisticsPass(AppLogic* logic)
{
    switch (logic->callState.load(std::memory_order_relaxed))
    {
    // In these states the pass does nothing at all: alarms, load and rates keep what the last full
    // pass left.
    case APP_STATE_IDLE:
    case APP_STATE_WAIT_CALLING:
    case APP_STATE_JOINING:
    case APP_STATE_LEAVING_RETRY:
    case APP_STATE_CLEANUP_RETRY:
        return;
    default:
        break;
    }
    RaiseProcessPriorityOnce();
    UpdateCpuAlarmsStatus(logic);
    LogicUpdateTxBandwidthAlarm(logic);

    AppLogicStatistics& s = logic->stats;
    // Read once and used twice. If it were read again below and had changed in between,
    // UpdateRates could get records without audio counts.
    const bool enabled = logic->requests.statisticsEnabled.load();
    std::vector<RemoteFigures> remotes;
    ReadRemotes(logic, &remotes, enabled);
    // Sums the camera areas of all remotes: 1280x720 and 640x360 make 921600 + 230400 = 1152000
    // pixels, then divided by the load unit. If the remotes cannot be read, the list is empty and
    // the load becomes 0.
    uint64_t pixels = 0;
    for (const RemoteFigures& r : remotes)
        pixels += (uint64_t)r.width * r.height;
    const float load = (float)pixels / APP_STAT_LOAD_UNIT;
    // The float travels as its bit pattern in a 32-bit atomic; AppLogicStatGetTotalVideoResolution
    // hands out the same bits.
    uint32_t bits;
    memcpy(&bits, &load, 4);
    s.receivedVideoLoad.store(bits);

    // The round trip of the camera's sender; nothing before the first receiver report.
    ZivraClientRequestMediaInfo info;
    if (AppLogicMediaGetMediaInfo(logic, &info) == 0 && info.roundTripMs != 0)
    {
        if (AppLogicStatRttSpike(s.previousRtt, info.roundTripMs))
            KEM_LOG_WARNING(APP_CAT, "RTT measurements spike from %d ms to %d ms", (int)s.previousRtt,
                            (int)info.roundTripMs);
        // Stored whether or not a spike was logged, so each measurement is compared with the one
        // just before it and not with a fixed baseline.
        s.previousRtt = info.roundTripMs;
    }

    if (enabled)
    {
        LogStatisticsInfo(logic);
        UpdateRates(logic, remotes);
    }
}

// ---- CPU usage and power ----

uint32_t AppLogicStatCpuUsage(uint64_t previousIdle, uint64_t previousTotal, uint64_t idle, uint64_t total,
                              uint32_t previousUsage)
{
    // Works out the busy share between two samples of the cumulative idle and total times.
    // Example: idle from 1000 to 1150 and total from 4000 to 4200 give (150 * 100 + 100) / 200 =
    // 75 % idle, so 25 % usage.
    if (total == previousTotal)
        return previousUsage; // no time between the samples: no figure, not a false 100 %
    const uint64_t totalDelta = total - previousTotal;
    // Counters that went back (a reset, an idle count the kernel corrected) read as more idle
    // time than there was.
    const uint64_t idlePct = total < previousTotal || idle < previousIdle
                                 ? 101
                                 : ((idle - previousIdle) * 100 + totalDelta / 2) / totalDelta;
    // Also reached when idle grew faster than total: 300 against 200 gives 150. Without this the
    // subtraction at the end would wrap below zero.
    if (idlePct > 100)
    {
        KEM_LOG_WARNING(APP_CAT, "Timeelapsed = non zero, idlePct = %u",
                        (unsigned)(idlePct > 0xFFFFFFFFu ? 0xFFFFFFFFu : idlePct));
        KEM_LOG_WARNING(APP_CAT, "Resetting CPU usage");
        return 0;
    }
    return (uint32_t)(100 - idlePct);
}

// Keeps a ring of samples with two running sums, one over the whole ring and one over its newest
// APP_STAT_CPU_SHORT_SAMPLES. The long average decides whether the alarm rises, the short one
// whether it falls, so it takes sustained load to raise it and a brief calm to clear it.
uint32_t LogicAverageCpuUsage(AppLogicCpuAverage* a, uint32_t usage, bool alarmRaised, uint32_t threshold)
{
    const uint32_t slot = a->next % APP_STAT_CPU_SAMPLES;
    // The sample that drops out of the short window, found that many slots behind the write
    // position. Adding the ring size first keeps the unsigned subtraction from wrapping.
    const uint32_t leaving5 = a->samples[(slot + APP_STAT_CPU_SAMPLES - APP_STAT_CPU_SHORT_SAMPLES) % APP_STAT_CPU_SAMPLES];
    // Must come before the slot is overwritten, because the old value there is the one leaving the
    // long sum.
    a->sum30 = a->sum30 - a->samples[slot] + usage;
    a->sum5 = a->sum5 - leaving5 + usage;
    a->samples[slot] = usage;
    a->next = (slot + 1) % APP_STAT_CPU_SAMPLES;
    if (!alarmRaised)
        return a->sum30 / APP_STAT_CPU_SAMPLES;
    const uint32_t average = a->sum5 / APP_STAT_CPU_SHORT_SAMPLES;
    // Starts the history afresh once the load has calmed down. Otherwise the high samples still in
    // the ring could raise the alarm again on the next pass. The caller clears the alarm on the
    // same comparison.
    if (average <= threshold)
        *a = AppLogicCpuAverage{};
    return average;
}

// Measures the CPU usage, passes it to the renderer and then sets or clears the alarms for load
// (0), power source (11) and power saving (12).
void UpdateCpuAlarmsStatus(AppLogic* logic)
{
    AppLogicStatistics& s = logic->stats;
    uint64_t idle = 0, total = 0;
    uint32_t usage = 0;
    if (PlatformCpuReadSystemTimes(&idle, &total))
    {
        // The last published usage goes in as the fallback for two samples with the same total.
        usage = AppLogicStatCpuUsage(s.previousIdle, s.previousTotal, idle, total,
                                     logic->requests.cpuUtilization.load(std::memory_order_relaxed));
        s.previousIdle = idle;
        s.previousTotal = total;
    }
    // When the system times cannot be read, usage is 0 and the previous samples are kept, so the
    // next good reading covers the longer span.
    logic->requests.cpuUtilization.store(usage, std::memory_order_relaxed);

    // A stored value other than 0 wins; 0 means the renderer's own high threshold is taken, read
    // under its resourceLock inside the framework lock.
    uint32_t threshold = s.cpuThreshold.load();
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (f && f->rendererBuilt)
        {
            KemAppRendererUpdateCpuUsage(&f->renderer, usage);
            if (threshold == 0)
            {
                KemMutexGuard resources(&f->renderer.resourceLock);
                threshold = f->renderer.cpuThresholdHigh;
            }
        }
    }
    if (threshold == 0)
        threshold = 85; // the dual-core default until a renderer tells
    // Alarm 0's present state picks the window, so it has to be read before the alarm is changed
    // below.
    const uint32_t average = LogicAverageCpuUsage(&s.average, usage, AppLogicAlarmRaised(logic, 0), threshold);
    const bool high = average > threshold;
    const bool powerSaver = PlatformProcessIsPowerSaving();
    bool dcPowered = false;
    // The power source is read only under high load or power saving. In any other case dcPowered
    // stays false and alarm 11 is cleared, even on battery.
    if (high || powerSaver)
        dcPowered = PlatformPowerReadAcLine() == PLATFORM_POWER_AC_OFFLINE;
    if (high)
    {
        RaiseAlarm(logic, 0, 2);
        if (logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED)
            AppLogProcessCPUUsageThreadStart();
    }
    else
        ClearAlarm(logic, 0);
    if (powerSaver)
        RaiseAlarm(logic, 12, 1);
    else
        ClearAlarm(logic, 12);
    if (dcPowered)
        RaiseAlarm(logic, 11, 1);
    else
        ClearAlarm(logic, 11);
}

// Follows the capturer's uplink pace flag and acts only on a change, so the severity given when
// the alarm was raised stays until it clears. Without a capturer the alarm is left as it is.
void LogicUpdateTxBandwidthAlarm(AppLogic* logic)
{
    bool downsampling = false;
    KemAppEncodeParameters p{};
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (!f || !f->capturerBuilt)
            return;
        downsampling = (KemAppCapturerGetPaceFlags(&f->capturer) & KemAppPaceFlagUplink) != 0;
        if (downsampling)
            KemAppCapturerGetEncodeParameters(&f->capturer, &p);
    }
    // Raised and cleared with the framework lock released: the OUT callback may ask a request.
    const bool raised = AppLogicAlarmRaised(logic, 1);
    // The severity compares the two squared figures of the encode parameters: an upSquared of 4
    // and a downSquared of 9 give 225 %, which is severity 2.
    if (!raised && downsampling)
        RaiseAlarm(logic, 1, Severity(p.upSquared, p.downSquared));
    else if (raised && !downsampling)
        ClearAlarm(logic, 1);
}

// ---- statistics lines ----

void LogStatisticsInfo(AppLogic* logic)
{
    if (!AppLogicMediaGetLocalParticipant(logic))
        return;
    // Stay 0 in the log line when there is no capturer or it gives no encode parameters.
    uint32_t width = 0, height = 0;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (!f || !f->localParticipant.load())
            return;
        KemAppEncodeParameters p{};
        if (f->capturerBuilt && KemAppCapturerGetEncodeParameters(&f->capturer, &p))
        {
            width = p.width;
            height = p.height;
        }
    }
    uint32_t rates[3] = {0, 0, 0};
    AppLogicMediaGetVideoFrameRateInfo(logic, rates);
    ZivraClientRequestMediaInfo info;
    AppLogicMediaGetMediaInfo(logic, &info);
    ZivraClientRequestBandwidthInfo b;
    memset(&b, 0, sizeof(b));
    AppLogicMediaGetBandwidthInfo(logic, &b);
    uint32_t shaper[4][3];
    memset(shaper, 0, sizeof(shaper));
    AppLogicMediaGetRateShaperFigures(logic, shaper);

    // The exchange lets exactly one caller in the process see true. It comes after the early
    // returns, so a call that prints nothing does not use up the headers.
    const bool first = !g_statsHeadersWritten.exchange(true);
    // The headers go out at info level the first time and at debug level afterwards, so a log at
    // info level shows them once and then only the figures.
    auto header = [first](const char* text) {
        if (first)
            KEM_LOG_INFO(STATS_CAT, "%s", text);
        else
            KEM_LOG_DEBUG(STATS_CAT, "%s", text);
    };
    header("Video CPU% Widt Heig Cap Enc Trx IFram FIRs  Nacks meRTT");
    KEM_LOG_INFO(STATS_CAT, "Video %4d %4d %4d %3d %3d %3d %5d %5d %5d %5d",
                 (int)logic->requests.cpuUtilization.load(std::memory_order_relaxed), (int)width, (int)height,
                 (int)rates[0], (int)rates[1], (int)rates[2], (int)info.intraFrames, (int)info.firsReceived,
                 (int)info.nacksReceived, (int)info.roundTripMs);
    header("Bandwidth ViTxAv AuTxAv ApTxAv ToTxAv  ViTxAc AuTxAc ApTxAc ToTxAc  ViRxAv AuRxAv ApRxAv ToRxAv  ViRxAc "
           "AuRxAc ApRxAc ToRxAc");
    KEM_LOG_INFO(STATS_CAT,
                 "Bandwidth %6d %6d %6d %6d  %6d %6d %6d %6d  %6d %6d %6d %6d  %6d %6d %6d %6d",
                 (int)b.availableSend[0], (int)b.availableSend[1], (int)b.availableSend[2], (int)b.availableSend[3],
                 (int)b.sendVideo, (int)b.sendAudio, (int)b.sendApplication, (int)b.sendTotal,
                 (int)b.availableReceive[0], (int)b.availableReceive[1], (int)b.availableReceive[2],
                 (int)b.availableReceive[3], (int)b.receiveVideo, (int)b.receiveAudio, (int)b.receiveApplication,
                 (int)b.receiveTotal);
    header("Rateshaper VDeN VNpN VNfN VNdN VDeR VNpR  ADeN ANpN ANfN ANdN ADeR ANpR");
    // Video (queries 0 and 1), then application (2 and 3): queue 1's first two figures, a zero,
    // its third, then queue 2's first two.
    KEM_LOG_DEBUG(STATS_CAT, "Rateshape %4d %4d %4d %4d %4d %4d  %4d %4d %4d %4d %4d %4d", (int)shaper[0][0],
                  (int)shaper[0][1], 0, (int)shaper[0][2], (int)shaper[1][0], (int)shaper[1][1], (int)shaper[2][0],
                  (int)shaper[2][1], 0, (int)shaper[2][2], (int)shaper[3][0], (int)shaper[3][1]);
}

// ---- requests ----

uint32_t AppLogicStatGetAlarms(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // Filled locally from zero and copied whole, so record must have room for the full structure.
    ZivraClientRequestAlarms out;
    memset(&out, 0, sizeof(out));
    AppLogicAlarmTable(logic, out.raised, out.values);
    memcpy(record, &out, sizeof(out));
    return 0;
}

uint32_t AppLogicStatGetTotalVideoResolution(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // The bits of a float, not an integer count. The value is that of the last full pass and is
    // not reset when the statistics stop.
    const uint32_t bits = logic->stats.receivedVideoLoad.load();
    memcpy(record, &bits, 4);
    return 0;
}

uint32_t AppLogicStatGetVideoKbpsAt(AppLogic* logic, void* record, uint32_t, uint32_t index)
{
    // index is the position in the current participant list, which can shift as people join or
    // leave; the rate itself is looked up by URI.
    return KbpsAt(logic, record, index, true);
}

uint32_t AppLogicStatGetAudioKbpsAt(AppLogic* logic, void* record, uint32_t, uint32_t index)
{
    return KbpsAt(logic, record, index, false);
}

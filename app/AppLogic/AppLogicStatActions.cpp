// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The media framework's CPU-usage actions: the renderer's resource callback posts each one as
// internal event 26; on the event thread the capturer takes the encode actions, the GUI hears of
// every action (OUT 2720) and the reduction alarms follow the figures: raised as the renderer
// cuts, cleared when it reports every cut undone (action 9).
#include <cstring>

#include "Os/KemLog.h"
#include "ZivraClientEvents.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/AppLogic/AppLogicStat.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "appframework/KemAppRendererCpu.h"

#define APP_CAT AppLogCategory()

static_assert(sizeof(KemAppRendererCpuRecord) == 60, "the CPU-usage action record is 60 bytes");
static_assert(sizeof(ZivraClientOutEventCpuUsageImpact) == 40, "OUT 2720's record is 40 bytes");

namespace
{

// The action the renderer sends once every reduction is undone.
constexpr uint32_t kAllUndone = KemAppRendererActionReductionsUndone;

ZivraClientOutEventCpuUsageImpact ImpactOf(const KemAppRendererCpuRecord& r)
{
    ZivraClientOutEventCpuUsageImpact out;
    memset(&out, 0, sizeof(out));
    out.level = r.state == KemAppRendererCpuStateHigh ? 2 : 1;
    out.decodeFrameRate[0] = r.cuts[KemAppRendererCutFps30];
    out.decodeFrameRate[1] = r.cuts[KemAppRendererCutFps15];
    out.decodeFrameRate[2] = r.cuts[KemAppRendererCutFps7];
    out.decodeResolution[0] = r.cuts[KemAppRendererCutResolutionThreeFourth];
    out.decodeResolution[1] = r.cuts[KemAppRendererCutResolutionHalf];
    out.decodeSourcesRemoved = r.cuts[KemAppRendererCutStreamsToFour] + r.cuts[KemAppRendererCutStreamsToOne];
    out.encodeFrameRate = r.cuts[KemAppRendererCutEncodeFps];
    out.further[0] = r.cuts[KemAppRendererCutEncodeThreeFourth];
    out.further[1] = r.cuts[KemAppRendererCutEncodeHalf];
    return out;
}

// The participants limit in force (at most the maximum).
uint32_t ParticipantsLimit(AppLogic* logic)
{
    const uint32_t limit = logic->media.participantLimit.load();
    const uint32_t max = AppLogicMaxParticipantCount(logic);
    return limit < max ? limit : max;
}

void LogicRaiseCpuUsageActionAlarm(AppLogic* logic, const ZivraClientOutEventCpuUsageImpact& i)
{
    if ((i.decodeFrameRate[0] || i.decodeFrameRate[1] || i.decodeFrameRate[2]) && !AppLogicAlarmRaised(logic, 7))
    {
        KEM_LOG_INFO(APP_CAT, "Raising RX FPS reduction due to CPU usage alarm");
        RaiseAlarm(logic, 7, i.decodeFrameRate[2] ? 2 : 1);
    }
    if ((i.decodeResolution[0] || i.decodeResolution[1]) && !AppLogicAlarmRaised(logic, 8))
    {
        KEM_LOG_INFO(APP_CAT, "Raising RX resolution reduction due to CPU usage alarm");
        RaiseAlarm(logic, 8, i.decodeResolution[1] ? 2 : 1);
    }
    if (i.decodeSourcesRemoved && !AppLogicAlarmRaised(logic, 9))
    {
        const uint32_t limit = ParticipantsLimit(logic);
        const uint32_t share = limit ? (uint32_t)((uint64_t)i.decodeSourcesRemoved * 100 / limit) : 0;
        RaiseAlarm(logic, 9, limit == 0 || share <= 50 ? 1 : 2);
    }
    if (i.encodeFrameRate && !AppLogicAlarmRaised(logic, 4))
        RaiseAlarm(logic, 4, 1);
}

void LogicClearAllCpuUsageActionAlarm(AppLogic* logic)
{
    static const struct
    {
        uint32_t alarm;
        const char* text;
    } kClears[] = {
        {7, "Clearing RX FPS reduction due to CPU usage alarm"},
        {8, "Clearing RX resolution reduction due to CPU usage alarm"},
        {9, "Clearing RX sources reduction due to CPU usage alarm"},
        {4, "Clearing TX FPS reduction due to CPU usage alarm"},
    };
    for (const auto& c : kClears)
        if (AppLogicAlarmRaised(logic, c.alarm))
        {
            KEM_LOG_INFO(APP_CAT, "%s", c.text);
            ClearAlarm(logic, c.alarm);
        }
}

} // namespace

uint32_t AppLogicCpuUsageImpactCallback(KemAppRenderer*, const KemAppRendererCpuRecord* record, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    if (!record || !logic)
        return kAllUndone;
    // Posted only while the client is started; the posting entry logs a failed post and sends
    // OUT 100 type 86.
    if (!AppLogicPostInternalEvent(APP_INTERNALEVENT_CPU_USAGE_IMPACT, record, sizeof(*record), logic))
        return kAllUndone;
    return record->action;
}

void LogicProcessCpuUsageImpact(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!payload || size < sizeof(KemAppRendererCpuRecord))
        return;
    KemAppRendererCpuRecord r;
    memcpy(&r, payload, sizeof(r));
    if (r.action >= 1 && r.action <= 6)
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (!f || !f->capturerBuilt || !KemAppCapturerSetCpuChangeEncodeRecommendation(&f->capturer, (int32_t)r.action))
            KEM_LOG_DEBUG(APP_CAT, "Failed to apply CPU usage action %d", (int)r.action);
    }
    // Actions 7 and 8: the renderer has applied its decode cuts itself.
    else if (r.action == kAllUndone)
        LogicClearAllCpuUsageActionAlarm(logic);
    const ZivraClientOutEventCpuUsageImpact impact = ImpactOf(r);
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, &impact, sizeof(impact));
    LogicRaiseCpuUsageActionAlarm(logic, impact);
}

uint32_t LogicUpdateCpuPixelRatePerStream(AppLogic* logic)
{
    AppConfiguration* c = applogic_account::Config(logic);
    const bool limited = c && AppConfigurationGetVideoPreferences(c) == 3;
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f || !f->localParticipant.load() || !f->capturerBuilt || !f->rendererBuilt)
        return 0;
    KemAppEncodeParameters p{};
    KemAppCapturerGetEncodeParameters(&f->capturer, &p);
    const uint64_t rate64 = (uint64_t)p.width * p.height * p.rate;
    const uint32_t rate = rate64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)rate64;
    if (rate == 0)
        return 0;
    KEM_LOG_INFO(APP_CAT, "Recalculating number of decode streams based on encode pixel rate: (%d) and limited BW = %d",
                 (int)rate, limited ? 1 : 0);
    // No local share runs here: sharing is not part of the client yet.
    KemAppRendererRecalculateCpuPixelRatePerStream(&f->renderer, rate, limited, false, false);
    return rate;
}

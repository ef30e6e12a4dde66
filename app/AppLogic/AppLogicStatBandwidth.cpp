// The bandwidth limits of a call: what the join applies from the sign-in's maxima and the video
// preference, and a room system's send-bandwidth levels.
#include <algorithm>
#include <cstring>

#include "Client/KemClientMediaSession.h"
#include "Os/KemLog.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicCameraEncoder.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/AppLogic/AppLogicStat.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"

// Works out bandwidth limits and applies them to the renderer, the capturer and the local
// participant. Three routes lead here: the join, which turns the sign-in's maxima and the video
// preference into starting figures; a room system's level, which sets the capturer's video rate;
// and the send and receive limits read and set by request. The join and the set requests share
// stats.sendLimit and stats.receiveLimit, kept in bits per second with -1 for automatic, while
// requests speak kilobits. Changes to the media objects are made under media.frameworkLock.
#define APP_CAT AppLogCategory()

namespace
{
constexpr uint32_t kUnlimited = 100000000;
constexpr uint32_t kLimitedReceive = 280000;
constexpr uint32_t kLimitedSend = 208000;
constexpr uint32_t kRoomMaxSend = 10485760;
} // namespace

// Pure calculation apart from its log lines. A figure left at 0 by the zeroed result tells
// SetMaxSendReceiveBandWidth to skip that setting.
AppLogicJoinBandwidth AppLogicStatJoinBandwidth(uint32_t videoPreference, uint32_t maxSend, uint32_t maxReceive)
{
    AppLogicJoinBandwidth b{};
    if (videoPreference == 3)
    {
        const uint32_t receive = std::min(maxReceive, kLimitedReceive);
        const uint32_t send = std::min(maxSend, kLimitedSend);
        KEM_LOG_INFO(APP_CAT,
                     "Limited bandwidth mode set at client configuration. Setting initial receive bitrate to %d, initial "
                     "send bitrate to %d, maximum send bitrate to %d, max recv bitrate to %d",
                     (int)receive, (int)send, (int)kLimitedSend, (int)kLimitedReceive);
        b.rendererReceive = receive;
        b.initialSend = send;
        // The participant's maxima are the fixed caps, not the clamped figures. With a sign-in
        // send maximum of 150,000, the initial rate and the kept limit are 150,000, but the
        // participant's maximum is still 208,000.
        b.participantMaxSend = kLimitedSend;
        b.participantMaxReceive = kLimitedReceive;
        b.receiveLimit = (int32_t)receive;
        b.sendLimit = (int32_t)send;
        return b;
    }
    const uint32_t receive = std::min(maxReceive, kUnlimited);
    b.rendererReceive = receive;
    // Automatic needs both directions unlimited. If only receive is restricted, say to 2,000,000,
    // the send limit is kept as 100,000,000 rather than -1.
    if (maxSend >= kUnlimited && receive == kUnlimited)
    {
        KEM_LOG_INFO(APP_CAT, "Portal user group configuration has default send (%d) and recv (%d) bandwidth setting.",
                     (int)kUnlimited, (int)kUnlimited);
        b.sendLimit = b.receiveLimit = -1;
        return b;
    }
    const uint32_t send = std::min(maxSend, kUnlimited);
    KEM_LOG_INFO(APP_CAT, "Portal user group configuration has non-default send (%d) and recv (%d) bandwidth setting.",
                 (int)send, (int)receive);
    // Both figures are at most 100,000,000 here, so the signed fields hold them without turning
    // negative.
    b.sendLimit = (int32_t)send;
    b.receiveLimit = (int32_t)receive;
    // An initial rate is forced only for a send maximum of 208,000 or less; above that the session
    // keeps its own starting rate.
    if (send <= kLimitedSend)
        b.initialSend = send;
    return b;
}

void SetMaxSendReceiveBandWidth(AppLogic* logic)
{
    AppConfiguration* c = applogic_account::Config(logic);
    // The sign-in's maxima; none given (-1) reads as no limit.
    const AppLogicJoinBandwidth b =
        AppLogicStatJoinBandwidth(c ? AppConfigurationGetVideoPreferences(c) : 0,
                                  (uint32_t)logic->account.maxSendBandwidth, (uint32_t)logic->account.maxReceiveBandwidth);
    // Stored before the framework object is looked up, so the limits are kept even when there is
    // nothing yet to apply them to.
    logic->stats.sendLimit.store(b.sendLimit);
    logic->stats.receiveLimit.store(b.receiveLimit);
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return;
    if (f->rendererBuilt)
        KemAppRendererResetReceiveBandwidth(&f->renderer, b.rendererReceive);
    KemLocalParticipant* lp = f->localParticipant.load();
    if (!lp)
        return;
    if (b.initialSend)
        if (KemClientMediaSession* session = KemLocalParticipantGetMediaSession(lp))
            KemClientMediaSessionSetInitialSendBandwidth(session, b.initialSend);
    if (b.participantMaxSend)
        KemLocalParticipantSetMaxSendBandwidth(lp, b.participantMaxSend);
    if (b.participantMaxReceive)
        KemLocalParticipantSetMaxReceiveBandwidth(lp, b.participantMaxReceive);
}

// Level numbers are not in order of rate: 5 (524,288) and 7 (786,432) both lie below level 1. The
// 0 for an unknown level makes ChangeBandwidths leave the send side alone.
uint32_t AppLogicStatLevelBandwidth(int32_t level)
{
    switch (level)
    {
    case 1:
        return 1048576;
    case 2:
        return 2097152;
    case 3:
        return 3145728;
    case 4:
        return 4120576; // as the room systems have always been given it
    case 5:
        return 524288;
    case 6:
        return 6291456;
    case 7:
        return 786432;
    case 384:
        return 393216;
    default:
        return 0;
    }
}

// The bandwidth must be at least 46,080, or the unsigned subtraction wraps; the lowest level gives
// 393,216. The boundary itself takes the smaller deduction: 524,288 gives 478,208, while 786,432
// gives 712,704.
uint32_t AppLogicStatVideoSendBitRate(uint32_t bandwidth)
{
    // Audio and overhead come off the top.
    return bandwidth > 524288 ? bandwidth - 73728 : bandwidth - 46080;
}

void ChangeBandwidths(AppLogic* logic, int32_t level)
{
    if (!logic->roomSystem || !AppLogicGetCameraEncoder(logic))
        return;
    KEM_LOG_INFO(APP_CAT, "val: %d", (int)level);
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    KemLocalParticipant* lp = f ? f->localParticipant.load() : nullptr;
    if (lp)
    {
        // The cast turns -1 into 0xFFFFFFFF, which the minimum then brings down to 100,000,000.
        const uint32_t maxReceive = (uint32_t)logic->account.maxReceiveBandwidth; // -1: automatic
        KemLocalParticipantSetMaxReceiveBandwidth(lp, std::min(maxReceive, kUnlimited));
    }
    // The receive maximum above is applied even for an unknown level. For a known one the
    // participant's send maximum is the same 10,485,760 whatever the level; the level takes effect
    // through the capturer's video rate, for example 6,217,728 for level 6.
    const uint32_t bandwidth = AppLogicStatLevelBandwidth(level);
    if (bandwidth == 0)
        return;
    // SetMaxSendBandwidth
    if (lp)
        KemLocalParticipantSetMaxSendBandwidth(lp, kRoomMaxSend);
    KEM_LOG_DEBUG(APP_CAT, "SetMaxSendBandwidth: %u", kRoomMaxSend);
    const uint32_t video = AppLogicStatVideoSendBitRate(bandwidth);
    if (f && f->capturerBuilt)
        KemAppCapturerSetMaxVideoSendBitRate_(&f->capturer, video);
    KEM_LOG_DEBUG(APP_CAT, "SetMaxVideoSendBitRate: %u", video);
}

bool AppLogicStatOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    if (event != 200400)
        return false;
    // True means the event number belongs here, so a missing or short payload still counts as
    // handled.
    if (!payload || size < 4)
        return true;
    int32_t level;
    memcpy(&level, payload, 4);
    // Stored first, so the requested level is remembered even when ChangeBandwidths returns
    // without applying it.
    logic->stats.requestedBandwidthLevel.store(level);
    ChangeBandwidths(logic, level);
    return true;
}

// ---- the send and receive limits the GUI reads and sets ----

namespace
{
// The sign-in's maxima (0xFFFFFFFF: none), at most the unlimited figure.
uint32_t MaxSend(AppLogic* logic)
{
    return std::min((uint32_t)logic->account.maxSendBandwidth, kUnlimited);
}
uint32_t MaxReceive(AppLogic* logic)
{
    return std::min((uint32_t)logic->account.maxReceiveBandwidth, kUnlimited);
}
// Kilobits per second to bits, as the unsigned figure the limits compare (-1 stays all ones).
uint32_t Bits(int32_t kbps)
{
    // Widened to 64 bits so the product cannot wrap. -1 becomes 4,294,967,295 x 1000 and saturates
    // to all ones, as does any figure above 4,294,967.
    const uint64_t bits = (uint64_t)(uint32_t)kbps * 1000u;
    return bits > UINT32_MAX ? UINT32_MAX : (uint32_t)bits;
}
int32_t Kbps(int32_t limit)
{
    // -1 is tested first, since the unsigned division would make it 4,294,967. The division goes
    // through unsigned because a send limit above 2,147,483,647 is stored as a negative number.
    // Fractions are dropped: 1,500,500 reads as 1500.
    return limit == -1 ? -1 : (int32_t)((uint32_t)limit / 1000u);
}
} // namespace

bool AppLogicStatApplySendLimit(AppLogic* logic, int32_t kbps)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return false;
    const uint32_t maxSend = MaxSend(logic);
    if (kbps == -1)
    {
        logic->stats.sendLimit.store(-1);
        if (f->capturerBuilt)
        {
            KemAppCapturerSetMaxVideoSendBitRate_(&f->capturer, maxSend);
            KemAppCapturerSetSendLimitAbsent(&f->capturer, true);
        }
        return true;
    }
    const uint32_t limit = Bits(kbps);
    // The limit asked for is kept, not the one in force. Asking for 2000 with a sign-in maximum of
    // 1,500,000 stores 2,000,000, while the capturer gets 1,500,000.
    logic->stats.sendLimit.store((int32_t)limit);
    if (f->capturerBuilt)
    {
        KemAppCapturerSetSendLimitAbsent(&f->capturer, false);
        KemAppCapturerSetMaxVideoSendBitRate_(&f->capturer, std::min(limit, maxSend));
    }
    return true;
}

bool AppLogicStatApplyReceiveLimit(AppLogic* logic, int32_t kbps)
{
    AppConfiguration* c = applogic_account::Config(logic);
    const bool limitedBandwidth = c && AppConfigurationGetVideoPreferences(c) == 3;
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return false;
    const uint32_t maxReceive = MaxReceive(logic);
    uint32_t effective = kbps == -1 ? maxReceive : std::min(Bits(kbps), maxReceive);
    // In limited mode 500 kilobits becomes 280,000 and 200 stays 200,000. Automatic ends at
    // 280,000 at most too, so it is stored as a number and reads back as 280, not -1.
    if (limitedBandwidth && effective > kLimitedReceive - 1)
        effective = kLimitedReceive;
    if (f->rendererBuilt)
        KemAppRendererResetReceiveBandwidth(&f->renderer, effective);
    // Unlike the send side, this keeps the capped figure. Automatic under a sign-in maximum of
    // 2,000,000 is stored as 2,000,000 and reads back as 2000.
    logic->stats.receiveLimit.store(effective == kUnlimited ? -1 : (int32_t)effective);
    return true;
}

void AppLogicStatReapplyLimits(AppLogic* logic)
{
    // The limits pass through whole kilobits, so a join limit of 1,500,500 comes back as
    // 1,500,000. Each call takes the framework lock itself, and without a framework object both
    // stored limits stay as they were.
    AppLogicStatApplySendLimit(logic, Kbps(logic->stats.sendLimit.load()));
    AppLogicStatApplyReceiveLimit(logic, Kbps(logic->stats.receiveLimit.load()));
}

namespace
{
int32_t WordOf(const void* record)
{
    int32_t v;
    memcpy(&v, record, 4);
    return v;
}
void LogReceiveLimit(int32_t kbps)
{
    if (kbps == -1)
        KEM_LOG_INFO(APP_CAT, "GUI - Setting max receive BW to Auto");
    else
        KEM_LOG_INFO(APP_CAT, "GUI - Setting max receive BW to %u bps", (unsigned)kbps);
}
} // namespace

uint32_t AppLogicStatGetSendMaxKbps(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // The pointer is only tested, not used, and the limit is an atomic word, so no lock is taken.
    // The record is left unwritten when the answer is 1.
    if (!AppLogicMediaFramework(logic))
        return 1;
    const int32_t v = Kbps(logic->stats.sendLimit.load());
    memcpy(record, &v, 4);
    return 0;
}

uint32_t AppLogicStatSetSendMaxKbps(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    return AppLogicStatApplySendLimit(logic, WordOf(record)) ? 0 : 1;
}

uint32_t AppLogicStatGetRecvMaxKbps(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    if (!AppLogicMediaFramework(logic))
        return 1;
    const int32_t v = Kbps(logic->stats.receiveLimit.load());
    memcpy(record, &v, 4);
    return 0;
}

uint32_t AppLogicStatSetRecvMaxKbps(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    const int32_t kbps = WordOf(record);
    if (!AppLogicStatApplyReceiveLimit(logic, kbps))
        return 1;
    // Logged only once applied, and with the figure asked for, which the sign-in's maximum or
    // limited mode may have lowered.
    LogReceiveLimit(kbps);
    return 0;
}

uint32_t AppLogicStatPrivateGetSendMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index)
{
    // The result is dropped: without a framework object the answer is still 0 and the record keeps
    // what the caller put there.
    AppLogicStatGetSendMaxKbps(logic, record, size, index);
    return 0;
}

uint32_t AppLogicStatPrivateSetSendMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index)
{
    AppLogicStatSetSendMaxKbps(logic, record, size, index);
    return 0;
}

uint32_t AppLogicStatPrivateGetRecvMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index)
{
    AppLogicStatGetRecvMaxKbps(logic, record, size, index);
    return 0;
}

uint32_t AppLogicStatPrivateSetRecvMaxKbps(AppLogic* logic, void* record, uint32_t size, uint32_t index)
{
    // Goes through the public request, so a limit set this way is logged as a GUI setting too.
    AppLogicStatSetRecvMaxKbps(logic, record, size, index);
    return 0;
}

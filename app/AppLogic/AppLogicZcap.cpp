// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The manager's ZCAP requests on the event thread: BindUser (answered with the challenge
// response only over a verified TLS link), UnbindUser, MediaControl and LectureMode, the
// lecture views and the bind-user monitor.
#include <cctype>
#include <cstdlib>

#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicMedia.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppLogicServices.h"
#include "app/Emcp/AppEmcpClient.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/Zcap/AppZcapClient.h"
#include "app/Zcap/AppZcapTransaction.h"

using namespace applogic_account;

namespace
{

const char* const kLanguages[] = {"en", "fr", "ja", "zh_cn", "es", "it", "de", "ko", "pt",
                                  "pl", "fi", "zh_tw", "th", "ru", "tr", "no", "sv", "nl"};

std::atomic<AppLogicMonitorWaitFunc> g_monitorWait{nullptr};

const char* Text(const KemString* s)
{
    return s ? KemStringGetCStr(s) : nullptr;
}

void NotifyLectureModeStage(uint32_t stage, AppLogic* logic)
{
    KEM_LOG_DEBUG(ACC_CAT, "Sending ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE with  stage = %d", (int)stage);
    SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &stage, sizeof(stage));
}

void SendMediaControl(AppLogic* logic, uint32_t command, uint32_t type, uint32_t source)
{
    ZivraClientOutEventMediaControl out;
    memset(&out, 0, sizeof(out));
    out.command = command;
    out.mediaType = type;
    out.source = source;
    SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_MEDIA_CONTROL, &out, sizeof(out));
}

void PostView(AppLogic* logic, uint32_t view)
{
    if (AppLogicGetClientState() == 3)
        AppLogicPostInternalEvent(APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW, &view, sizeof(view), logic);
}

void SaveRestoreInfo(AppLogic* logic, uint32_t first)
{
    AppLogicAccount& a = logic->account;
    const uint32_t count = a.participantLimit;
    const uint32_t preferred =
        logic->mediaFrameworkPresent.load() && Config(logic) ? (AppConfigurationGetPreferredLayout(Config(logic)) ? 1 : 0) : 1;
    KEM_LOG_DEBUG(ACC_CAT, "Lecture Mode : Saving :  (%d, %d, %d, %d)", (int)first, 0, (int)count, (int)preferred);
    a.lectureRestoreCount = count;
    a.lectureRestorePreferred = preferred;
}

void ZcapBindUserRequest(AppLogic* logic, AppZcapTransaction* t)
{
    AppLogicAccount& a = logic->account;
    char manager[193];
    ManagerAddressInUse(logic, manager, sizeof(manager));
    if (!manager[0])
    {
        KEM_LOG_INFO(ACC_CAT, "BindUser request received in signed off state");
        AppZcapClientTransactionClose(t);
        return;
    }
    // The response lets whoever reads it recover the password: it goes only over a link that is
    // TLS with a verified manager.
    if (!AppZcapBindUserIsLinkVerified(t))
    {
        KEM_LOG_WARNING(ACC_CAT, "BindUser received over a link without a verified TLS peer; user is not bound");
        if (!AppZcapBindUserTransactionRespond(t, AppZcapResultUnauthorized, "Link not verified", nullptr))
            AppZcapClientTransactionClose(t);
        return;
    }
    a.bindMonitorRunning = 0;
    EndBindMonitorWait(logic);
    char user[190];
    Copy(user, sizeof(user), Text(AppZcapBindUserGetUsername(t)));
    char challenge[257];
    const char* given = Text(AppZcapBindUserGetChallenge(t));
    if (given)
        Copy(challenge, sizeof(challenge), given);
    else
    {
        uint8_t multiplier;
        AppLogicChallengeConstants(challenge, &multiplier);
    }
    const char* display = Text(AppZcapBindUserGetDisplayName(t));
    {
        KemMutexGuard hold(&a.lock); // the requests read it on their callers' threads
        Copy(a.boundDisplayName, sizeof(a.boundDisplayName), display ? display : user);
    }
    const char* language = Text(AppZcapBindUserGetLanguage(t));
    char lower[32];
    Copy(lower, sizeof(lower), language ? language : "en");
    for (char* p = lower; *p; ++p)
        *p = (char)tolower((unsigned char)*p);
    a.userLanguage = 18;
    for (uint32_t i = 0; i < sizeof(kLanguages) / sizeof(kLanguages[0]); ++i)
        if (strcmp(lower, kLanguages[i]) == 0)
            a.userLanguage = i;
    // The limits of media type "None" (0 in the ZCAP client's numbering), local 1 and remote 2.
    const uint32_t* send = AppZcapBindUserGetBitrateLimit(t, 1, 0);
    const uint32_t* receive = AppZcapBindUserGetBitrateLimit(t, 2, 0);
    a.maxSendBandwidth = send ? (int32_t)*send : -1;
    a.maxReceiveBandwidth = receive ? (int32_t)*receive : -1;
    uint32_t dscp[5]; // signaling, video, audio, data, OAM
    AppConfiguration* c = Config(logic);
    if (AppZcapBindUserGetDscpValues(t, dscp))
    {
        struct
        {
            uint32_t value;
            const char* line;
            bool (*set)(AppConfiguration*, uint32_t);
        } rows[] = {{dscp[2], "Invalid DSCP value (%d) for audio is ignored", AppConfigurationSetAudioIpPrecedence},
                    {dscp[3], "Invalid DSCP value (%d) for data is ignored", AppConfigurationSetApplicationIpPrecedence},
                    {dscp[1], "Invalid DSCP value (%d) for video is ignored", AppConfigurationSetVideoIpPrecedence},
                    {dscp[4], "Invalid DSCP value (%d) for OAM is ignored", AppConfigurationSetOamIpPrecedence},
                    {dscp[0], "Invalid DSCP value (%d) for signaling is ignored", AppConfigurationSetSignalingIpPrecedence}};
        for (const auto& row : rows)
        {
            if (row.value > 63)
                KEM_LOG_WARNING(ACC_CAT, row.line, (int)row.value);
            else if (c)
                row.set(c, row.value);
        }
        KEM_LOG_INFO(ACC_CAT, "DSCP values are received from portal are Audio = %d Video = %d, Data = %d, Signaling = %d & Oam = %d",
                     (int)dscp[2], (int)dscp[1], (int)dscp[3], (int)dscp[0], (int)dscp[4]);
    }
    else
        KEM_LOG_INFO(ACC_CAT, "No DSCP values are received from portal");
    const bool guest = GuestCurrent(logic);
    if (!guest && c)
        AppConfigurationSetUserID(c, user);
    Copy(a.boundUserName, sizeof(a.boundUserName), user);
    KEM_LOG_INFO(ACC_CAT, "User %s (%s) associated with client", LogName(user).text, LogName(a.boundDisplayName).text);
    KEM_LOG_INFO(ACC_CAT, "User profile (language=%s, max-send-bw=%d, max-recv-bw=%d)", language ? language : "en",
                 a.maxSendBandwidth < 0 ? 0 : a.maxSendBandwidth, a.maxReceiveBandwidth < 0 ? 0 : a.maxReceiveBandwidth);
    char password[257], response[257];
    AppLogicGetPassword(logic, password, sizeof(password));
    BuildZcapChallengeResponse(challenge, password, response, sizeof(response));
    KemMemoryWipe(password, sizeof(password));
    KemMemoryWipe(challenge, sizeof(challenge));
    {
        KemMutexGuard hold(&a.lock);
        Copy(a.challengeResponse, sizeof(a.challengeResponse), response);
    }
    a.signedInThroughClient = 1;
    const bool sent = AppZcapBindUserTransactionRespond(t, AppZcapResultOk, nullptr, response);
    KemMemoryWipe(response, sizeof(response));
    if (!sent)
    {
        KEM_LOG_ERROR(ACC_CAT, "Failed in sending response to BindUser request");
        AppZcapClientTransactionClose(t);
        return;
    }
    SubscribeEvent(logic, 2);
    if (logic->loginState.load() == 1)
    {
        KEM_LOG_DEBUG(ACC_CAT, "BindUser request received - sending signed-in out event");
        SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0);
    }
    else
        KEM_LOG_DEBUG(ACC_CAT, "BindUser request received in user sign-in state");
    if (!guest)
    {
        char token[8] = "";
        if (c)
            AppConfigurationGetAuthToken(c, token, sizeof(token));
        if (token[0])
        {
            const uint8_t up = 1;
            if (!AppLogicPostInternalEvent(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &up, 1, logic))
                KEM_LOG_WARNING(ACC_CAT, "Failed to send portal communication status after user bond");
        }
        else
            RequestAuthenticationToken(logic);
        KemMemoryWipe(token, sizeof(token));
    }
    ReleaseLoginWaiter(logic);
}

void ZcapUnbindUserRequest(AppLogic* logic, AppZcapTransaction* t)
{
    AppLogicAccount& a = logic->account;
    if (!AppZcapUnbindUserTransactionRespond(t, AppZcapResultOk, nullptr))
    {
        KEM_LOG_ERROR(ACC_CAT, "Failed in sending response to UnbindUser request");
        AppZcapClientTransactionClose(t);
        return;
    }
    a.bindMonitorRunning = 0;
    EndBindMonitorWait(logic);
    Logout(logic);
    SubscribeEvent(logic, 0);
    if (logic->loginState.load() == 1 && a.signedInThroughClient)
    {
        KEM_LOG_INFO(ACC_CAT, "User unbound by server. Signing out");
        if (GuestCurrent(logic))
        {
            {
                KemMutexGuard hold(&a.lock);
                a.signInRecord.guest = 0;
            }
            LogicReconnectSignedInUser(logic);
        }
        else
        {
            LogicSignOff(logic, false, true);
            ZivraClientOutEventSignedOut out{2, 0, 0};
            SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, &out, sizeof(out));
        }
    }
    else if (logic->loginState.load() == 1)
        KEM_LOG_INFO(ACC_CAT, "User unbound by server as part of sign-in thru browser interface. Ignoring the event and "
                              "waiting for bindUser.");
    else
        KEM_LOG_INFO(ACC_CAT, "User unbound by server as part of sign-in thru client interface.");
}

void ZcapMediaControlRequest(AppLogic* logic, AppZcapTransaction* t)
{
    // The ZCAP client numbers commands None 0, Mute 1, Unmute 2, Silence 3, Pause 4, Unpause 5.
    const uint32_t wire = AppZcapMediaControlTransactionGetCommand(t);
    if (wire < 1 || wire > 3)
    {
        KEM_LOG_ERROR(ACC_CAT, "ZCAP MediaControl request contained an invalid/unknown command type");
        AppZcapClientTransactionClose(t);
        return;
    }
    const uint32_t command = wire - 1;
    const uint32_t channels = AppZcapMediaControlTransactionGetChannelCount(t);
    for (uint32_t i = 0; i < channels; ++i)
    {
        // Video 1, Application 2, Audio 3, Speaker 5 in the client's numbering.
        const uint32_t wireType = AppZcapMediaControlTransactionGetMediaType(t, i);
        const uint32_t type = wireType == 1 ? 0 : wireType == 2 ? 1 : wireType == 3 ? 2 : wireType == 5 ? 3 : 4;
        const uint32_t wireSource = AppZcapMediaControlTransactionGetMediaSource(t, i);
        const uint32_t source = wireSource == 1 ? 0 : wireSource == 2 ? 1 : 2;
        ProcessMediaCommand(logic, command, type, source);
        SendMediaControl(logic, command, type, source);
    }
    if (!AppZcapMediaControlTransactionRespond(t, AppZcapResultOk, nullptr))
    {
        KEM_LOG_ERROR(ACC_CAT, "Failed in sending response to MediaControl request");
        AppZcapClientTransactionClose(t);
    }
}

// 0 lecture on, 1 off, 2 no lecture-status update.
uint32_t ZcapProcessLectureModeStage(AppZcapTransaction* t, AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    const uint32_t stage = AppZcapLectureModeTransactionGetStage(t);
    if (stage != 0)
        return stage;
    if (a.lectureModeOn)
    {
        KEM_LOG_DEBUG(ACC_CAT, "Ignoring as We are already in lecture mode");
        return 0;
    }
    NotifyLectureModeStage(3, logic);
    SaveRestoreInfo(logic, 1);
    a.lectureModeOn = 1;
    a.lecturePresenting = 0;
    return 0;
}

void ZcapLectureModeRequest(AppLogic* logic, AppZcapTransaction* t)
{
    AppLogicAccount& a = logic->account;
    const uint32_t stage = ZcapProcessLectureModeStage(t, logic);
    const KemString* presenterText = AppZcapLectureModeTransactionGetPresenter(t);
    if (stage != 2 && presenterText)
    {
        {
            // The renderer's participant callback reads and empties it on a framework thread.
            KemMutexGuard hold(&a.lock);
            Copy(a.lecturePresenter, sizeof(a.lecturePresenter), Text(presenterText));
        }
        KEM_LOG_DEBUG(ACC_CAT, "Sending ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED with  presenter = %s",
                      a.lecturePresenter);
        SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, a.lecturePresenter,
                sizeof(a.lecturePresenter));
        uint32_t view;
        if (stage == 1)
        {
            KEM_LOG_INFO(ACC_CAT, "Lecture mode : Coming out of lecture mode visually");
            view = 3;
        }
        else if (a.participantId[0] && strstr(a.lecturePresenter, a.participantId))
            view = 2;
        else
            view = a.lecturePresenter[0] ? 1 : 0;
        PostView(logic, view);
    }
    if (AppZcapLectureModeTransactionGetHandDismissed(t) == 0)
    {
        KEM_LOG_DEBUG(ACC_CAT, "Sending ZIVRA_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED");
        SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED, nullptr, 0);
    }
    const uint32_t mute = AppZcapLectureModeTransactionGetMuteAudio(t);
    if (mute != 2 && AppLogicGetClientState() == 3)
    {
        const uint32_t value = mute == 0 ? 0 : 1;
        AppLogicPostInternalEvent(APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS, &value, sizeof(value), logic);
    }
    if (!AppZcapLectureModeTransactionRespond(t, AppZcapResultOk, nullptr))
    {
        KEM_LOG_ERROR(ACC_CAT, "Failed in sending response to Lecture mode request");
        AppZcapClientTransactionClose(t);
    }
}

int32_t MonitorThreadEntry(KemThread*, void* data)
{
    AppLogicThreadRecord* record = static_cast<AppLogicThreadRecord*>(data);
    AppLogic* logic = record->logic;
    AppLogicAccount& a = logic->account;
    if (AppLogicGetClientState() != 3)
        return 0;
    uint32_t seconds = Config(logic) ? AppConfigurationGetBindUserWaitTimeout(Config(logic)) : 90;
    a.bindMonitorState.store(1);
    AppLogicMonitorWaitFunc wait = g_monitorWait.load();
    const KemTime timeout = (KemTime)seconds * KEM_TIME_NS_PER_S;
    const bool released = wait ? wait(&a.bindMonitorSemaphore, timeout)
                               : KemSemaphoreWaitTimed(&a.bindMonitorSemaphore, timeout);
    a.bindMonitorState.store(0);
    if (!released && AppLogicGetClientState() == 3)
        AppLogicPostInternalEvent(APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND, &record, sizeof(record), logic);
    return 0;
}

void FreeMonitor(AppLogicThreadRecord* record)
{
    KemThreadJoin(record->thread);
    KemThreadDestruct(record->thread);
    delete record->thread;
    delete record;
}

} // namespace

namespace applogic_account
{

void EndBindMonitorWait(AppLogic* logic)
{
    int32_t waiting = 1;
    if (logic->account.bindMonitorState.compare_exchange_strong(waiting, 2))
        KemSemaphorePost(&logic->account.bindMonitorSemaphore);
}

void MonitorBindUserFromPortal(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    if (a.monitorRecord)
    {
        // The previous monitor ended (released or timed out); reclaim it first.
        EndBindMonitorWait(logic);
        FreeMonitor(a.monitorRecord);
        a.monitorRecord = nullptr;
    }
    while (KemSemaphoreWaitTimed(&a.bindMonitorSemaphore, 0))
    {
    }
    auto* record = new (std::nothrow) AppLogicThreadRecord{logic, new (std::nothrow) KemThread()};
    if (!record || !record->thread)
    {
        KEM_LOG_ERROR(ACC_CAT, "KemThreadConstruct() returned error!");
        if (record)
            delete record;
        return;
    }
    char name[64];
    snprintf(name, sizeof(name), "%s_%i", "BindUserMonitoringThread", (int)a.threadCounter++);
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(record->thread, name, priority, 0, &MonitorThreadEntry, record))
    {
        KEM_LOG_ERROR(ACC_CAT, "KemThreadConstruct() returned error!");
        delete record->thread;
        delete record;
        return;
    }
    if (!KemThreadStart(record->thread))
    {
        KEM_LOG_ERROR(ACC_CAT, "KemThreadStart() returned error!");
        KemThreadDestruct(record->thread);
        delete record->thread;
        delete record;
        return;
    }
    a.monitorRecord = record;
    KEM_LOG_DEBUG(ACC_CAT, "%s started", name);
}

void JoinMonitorThread(const void* payload, uint32_t size)
{
    if (!payload || size != sizeof(AppLogicThreadRecord*))
        return;
    AppLogicThreadRecord* record;
    memcpy(&record, payload, sizeof(record));
    AppLogic* logic = record->logic;
    if (logic->account.monitorRecord == record)
        logic->account.monitorRecord = nullptr;
    FreeMonitor(record);
}

} // namespace applogic_account

void AppLogicSetMonitorWait(AppLogicMonitorWaitFunc wait)
{
    g_monitorWait.store(wait);
}

void AppLogicChallengeConstants(char challenge[12], uint8_t* multiplier)
{
    uint8_t first[8], second[8];
    AppLogicServicesGetCipherConstants(first, second, multiplier);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 11; ++i)
    {
        const uint8_t byte = i / 2 < 8 ? first[i / 2] : second[i / 2 - 8];
        challenge[i] = kHex[(i & 1) ? byte & 15 : byte >> 4];
    }
    challenge[11] = '\0';
    KemMemoryWipe(first, sizeof(first));
    KemMemoryWipe(second, sizeof(second));
}

void BuildZcapChallengeResponse(const char* challenge, const char* key, char* out, uint32_t size)
{
    if (!size)
        return;
    out[0] = '\0';
    const size_t keyLength = key ? strlen(key) : 0;
    const size_t challengeLength = challenge ? strlen(challenge) : 0;
    if (!keyLength || !challengeLength)
    {
        KEM_LOG_ERROR(ACC_CAT, "fnXorChallengeResponse - one of the string lengths are 0");
        return;
    }
    const size_t length = keyLength <= 16 ? keyLength : 64;
    if (2 * length + 1 > size)
        return;
    char c[65], k[65];
    for (size_t i = 0; i < length; ++i)
    {
        c[i] = challenge[i % challengeLength];
        k[i] = key[i % keyLength];
    }
    uint8_t multiplier = 0;
    char unused[12];
    AppLogicChallengeConstants(unused, &multiplier);
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += (uint8_t)c[i];
    uint8_t stream = (uint8_t)(sum * multiplier);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i)
    {
        if (i > 0)
            stream = (uint8_t)(((uint32_t)(uint8_t)c[i] + stream) * multiplier);
        const uint8_t value = stream ^ (uint8_t)k[i];
        out[2 * i] = kHex[value >> 4];
        out[2 * i + 1] = kHex[value & 15];
    }
    out[2 * length] = '\0';
    // The adjusted challenge is part of what reveals the key: only its length is logged.
    KEM_LOG_DEBUG(ACC_CAT, "Challenged with <%d characters>", (int)length);
    KemMemoryWipe(c, sizeof(c));
    KemMemoryWipe(k, sizeof(k));
    KemMemoryWipe(unused, sizeof(unused));
}

void ProcessMediaCommand(AppLogic* logic, uint32_t command, uint32_t mediaType, uint32_t)
{
    AppLogicAccount& a = logic->account;
    static const char* const kNames[] = {"MUTE", "UNMUTE", "SILENCE"};
    if (command > 2)
    {
        KEM_LOG_ERROR(ACC_CAT, "Unrecognized media command from server");
        return;
    }
    switch (mediaType)
    {
    case 0:
        if (command == 2)
        {
            KEM_LOG_INFO(ACC_CAT, "User controllable video mute requested by server");
            a.videoPrivacy = 1;
            SetVideoPrivacy(logic, true);
        }
        else
        {
            a.videoMutedByServer = command == 0 ? 1 : 0;
            SetVideoMuteByServer(logic, command == 0);
        }
        break;
    case 2:
        if (command == 2)
        {
            KEM_LOG_INFO(ACC_CAT, "Audio silence requested by server");
            a.microphoneMuted = 1;
            SetMicrophoneMute(logic, true);
        }
        else
        {
            a.microphoneMutedByServer = command == 0 ? 1 : 0;
            SetMicrophoneMuteByServer(logic, command == 0);
        }
        break;
    case 3:
        KEM_LOG_INFO(ACC_CAT, "Received server %s for speaker", kNames[command]);
        break;
    default:
        KEM_LOG_ERROR(ACC_CAT, "Unrecognized media type:%d for %s", (int)mediaType, kNames[command]);
        break;
    }
}

void LogicSetLectureModeViews(AppLogic* logic, uint32_t view)
{
    AppLogicAccount& a = logic->account;
    if (!logic->mediaFrameworkPresent.load() || logic->callState.load(std::memory_order_relaxed) != APP_STATE_JOINED)
    {
        a.lectureViewRequested = view;
        KEM_LOG_INFO(ACC_CAT, "Postponing Setting view with value : (%d)", (int)view);
        return;
    }
    if (view == 0 || view == 1)
    {
        KEM_LOG_INFO(ACC_CAT, "Setting view :  (%d, %d)", (int)view, 1);
        // Only the presenter or nobody is shown: a running local share ends.
        if (logic->share.localShareActive.load() || logic->share.externalBuilt.load())
            Unshare(logic);
    }
    else if (view == 2)
    {
        a.lectureModeOn = 0;
        a.lecturePresenting = 1;
        KEM_LOG_INFO(ACC_CAT, "Setting view :  (%d, %d)", (int)a.lectureRestoreCount, (int)a.lectureRestorePreferred);
        NotifyLectureModeStage(1, logic);
    }
    else if (view == 3)
    {
        a.lectureModeOn = 0;
        a.lecturePresenting = 0;
        KEM_LOG_INFO(ACC_CAT, "Setting view :  (%d, %d)", (int)a.lectureRestoreCount, (int)a.lectureRestorePreferred);
        NotifyLectureModeStage(10, logic);
        SaveRestoreInfo(logic, 0);
    }
    a.lectureViewApplied = view;
    a.lectureViewRequested = view;
}

bool AppLogicLectureModeWithPresenter(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    if (!a.built)
        return false;
    KemMutexGuard hold(&a.lock);
    return a.lectureModeOn && a.lecturePresenter[0];
}

void ParticipantDroppedInLectureModeWithPresenter(const char* uri, AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    KEM_LOG_DEBUG(ACC_CAT, "ParticipantRemovedInLectureModeWithPresenter");
    if (!uri || !*uri || !a.built)
        return;
    const LogName who(uri);
    if (a.participantId[0] && strstr(uri, a.participantId))
    {
        KEM_LOG_INFO(ACC_CAT, "I am being dropped in lecture mode= %s", who.text);
        return;
    }
    char presenter[sizeof(a.lecturePresenter)];
    {
        KemMutexGuard hold(&a.lock);
        if (!a.lecturePresenter[0] || !strstr(uri, a.lecturePresenter))
            return;
        a.lecturePresenter[0] = '\0';
        Copy(presenter, sizeof(presenter), a.lecturePresenter);
    }
    KEM_LOG_INFO(ACC_CAT, "Presenter is dropped = %s", who.text);
    PostView(logic, 0);
    KEM_LOG_DEBUG(ACC_CAT, "Sending ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED with  presenter = %s", presenter);
    SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, presenter, sizeof(presenter));
}

void LogicSetLectureModeMute(AppLogic* logic, uint32_t mute)
{
    const uint32_t command = mute ? 1 : 0;
    ProcessMediaCommand(logic, command, 2, 1);
    KEM_LOG_DEBUG(ACC_CAT, "Sending ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE with  mute status = %d", (int)mute);
    SendMediaControl(logic, command, 2, 1);
    if (logic->account.lectureModeOn)
        NotifyLectureModeStage(mute ? 2 : 0, logic);
}

void LogicBindUserTimeout(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    if (AppLogicGetClientState() != 3)
        return;
    if (logic->loginState.load() == 1 && a.managerStatus.load() == 1 && a.bindMonitorRunning)
    {
        if (GuestCurrent(logic))
        {
            KEM_LOG_INFO(ACC_CAT, "Failed to receive bindUser or unbindUser from server. Will try to revert back "
                                  "GuestUser to normal user");
            {
                KemMutexGuard hold(&a.lock);
                a.signInRecord.guest = 0;
            }
            LogicReconnectSignedInUser(logic);
        }
        else
        {
            KEM_LOG_INFO(ACC_CAT, "Failed to receive bindUser or unbindUser from server. User will be logged out");
            LogicSignOff(logic, false, false);
            ZivraClientOutEventSignedOut out{3, 0, 0};
            SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, &out, sizeof(out));
        }
    }
    a.bindMonitorRunning = 0;
}

void OnZcapEvent(uint32_t event, AppLogic* logic, AppZcapTransaction* t)
{
    if (!t)
        return;
    switch (event)
    {
    case APPZCAP_EVENT_REQUEST_BINDUSER:
        KEM_LOG_DEBUG(ACC_CAT, "Recieved ZCAP event - BindUser message");
        ZcapBindUserRequest(logic, t);
        break;
    case APPZCAP_EVENT_REQUEST_UNBINDUSER:
        KEM_LOG_DEBUG(ACC_CAT, "Recieved ZCAP event - UnbindUser message");
        ZcapUnbindUserRequest(logic, t);
        break;
    case APPZCAP_EVENT_REQUEST_MEDIACONTROL:
        KEM_LOG_DEBUG(ACC_CAT, "Recieved ZCAP event - MediaControl message");
        ZcapMediaControlRequest(logic, t);
        break;
    case APPZCAP_EVENT_REQUEST_LECTUREMODE:
        KEM_LOG_DEBUG(ACC_CAT, "Recieved ZCAP event - LectureMode message");
        ZcapLectureModeRequest(logic, t);
        break;
    default:
        KEM_LOG_ERROR(ACC_CAT, "Received unknown ZCAP event");
        AppZcapClientTransactionClose(t);
        break;
    }
}

int AppLogicRequestGetLectureModeStatus(AppLogic* logic, void* data, uint32_t size)
{
    // The two state bytes, then whether a presenter is known.
    if (!data || size < sizeof(ZivraClientPrivateRequestLectureModeStatus))
        return 2;
    auto* r = static_cast<ZivraClientPrivateRequestLectureModeStatus*>(data);
    KemMutexGuard hold(&logic->account.lock);
    r->state = logic->account.lectureModeOn;
    r->state2 = logic->account.lecturePresenting;
    r->presenterKnown = logic->account.lecturePresenter[0] ? 1 : 0;
    return 0;
}

void AppLogicAccountStop(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    if (!a.built)
        return;
    if (a.monitorRecord)
    {
        a.bindMonitorState.store(2);
        KemSemaphorePost(&a.bindMonitorSemaphore);
        FreeMonitor(a.monitorRecord);
        a.monitorRecord = nullptr;
    }
    JoinCredentialReport(logic, nullptr, 0);
    ReleaseLoginWaiter(logic);
    // The ZCAP worker sends through the manager client: it ends first; the manager client's
    // messages then find a stopped ZCAP client until both are freed.
    if (a.zcap)
        AppZcapClientStop(a.zcap);
    if (a.emcp)
    {
        AppEmcpClientDestroy(a.emcp);
        a.emcp = nullptr;
    }
    if (a.zcap)
    {
        AppZcapClientDestroy(a.zcap);
        a.zcap = nullptr;
    }
    ZivraClientSoapUninitializeListOfThreads(logic);
}

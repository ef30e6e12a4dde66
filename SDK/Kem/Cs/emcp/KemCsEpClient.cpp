// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/emcp/KemCsEpClient.h"

#include <openssl/crypto.h>

#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemRandom.h"
#include "Os/KemThread.h"
#include "Cs/emcp/KemCsEmcp.h"
#include "Cs/transport/KemCsUtils.h"

// Keeps the endpoint registered with the conference manager as a state machine on top of
// KemCsEmcpClient: a join leads to Joined, StartUpdates to Updating, and a reset, an exit or a
// fatal answer to Idle. One periodic timer drives heartbeats and join retries, so a failed send
// waits for a later tick. State, status and the outstanding flags are shared by timer, EMCP
// callbacks and application calls under the client's lock, which is taken before the EMCP client's
// own. Commands reach the application outside the lock, status changes inside it. A stopped client
// does not start again.
KEM_LOG_CATEGORY(KemCsEpClientGetLogCategory, "KemCsEpClient", "Endpoint Client")

namespace
{

const KemTime kSecond = 1000000000LL;
// Period of the one timer that sends heartbeats and repeats joins, so the limits below are noticed
// at a tick, up to about 10 s after they have passed.
const KemTime kHeartbeatPeriod = 10 * kSecond;
// How long a join may go on before its failure is reported. Shorter troubles pass unreported, with
// retries at the ticks in between.
const KemTime kJoinFailureReport = 30 * kSecond;
// After this long in Joining under NoComms, a retry drops the contact and begins anew instead of
// sending on it again.
const KemTime kNoCommsRestart = 120 * kSecond;
const KemTime kLongAuthWait = 30 * kSecond;

// This table and g_counter go together to the counted init calls, so Initialize calls must be
// paired with as many Uninitialize calls.
const KemInitTableEntry kTable[] = {
    {KemCsUtilsInitialize, KemCsUtilsUninitialize},
    {KemCsEmcpInitialize, KemCsEmcpUninitialize},
};
int g_counter = 0;

int Cat()
{
    return KemCsEpClientGetLogCategory();
}

KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// The identity is held in emcp.epId, so this works from the moment the EMCP client is constructed
// until it is destructed.
const char* Id(const KemCsEpClient* c)
{
    return KemStringGetCStr(&c->emcp.epId);
}

const char* Opt(const KemString* s, bool present)
{
    return present ? KemStringGetCStr(s) : "NULL";
}

const char* Text(const KemString* s)
{
    return s ? KemStringGetCStr(s) : "NULL";
}

// Time comes from the timer manager, so a timer manager supplied by the caller also governs the
// time limits here.
KemTime Now(const KemCsEpClient* c)
{
    return KemTimerManagerGetCurrentTime(c->timerManager);
}

// A personal text as the log shows it: obfuscated when the log obfuscates.
struct LogSafe
{
    KemString text;
    explicit LogSafe(const KemString* value)
    {
        KemStringConstructDefault(&text, Alloc());
        if (value && !KemLogObfuscate(value, &text))
            KemStringAssignCStr(&text, "?");
        if (!value)
            KemStringAssignCStr(&text, "NULL");
    }
    ~LogSafe() { KemStringDestruct(&text); }
    const char* c_str() const { return KemStringGetCStr(&text); }
};

// The statuses under which attempts are thinned out; with another status KemCsEpClientBackoffGrant
// starts counting from 0 again.
bool IsCommsFailure(uint32_t status)
{
    return status == KemCsEpClientStatusContactLost || status == KemCsEpClientStatusZmSysErr ||
           status == KemCsEpClientStatusNoComms;
}

// Under the lock.
void ChangeStatus(KemCsEpClient* c, uint32_t status)
{
    // A status that stays the same is not reported again, so the timer can call this at each tick
    // past a limit and the application hears of it once.
    if (status == c->status)
        return;
    KEM_LOG_INFO(Cat(), "EpClient %s status changed to %s.", Id(c), KemCsEpClientStatusName(status));
    c->status = status;
    // Runs with the lock held and passes the state as it is now, so callers set the state first. A
    // slow callback holds up the timer, received commands and the senders.
    c->callbacks.statusChanged(c, c->userData, status, c->state);
}

bool SendJoin(KemCsEpClient* c, const KemString* localAddress)
{
    // An old manager gets just the session id and the endpoint name; addresses, location tag and
    // heartbeat timeout are left out.
    if (KemCsEmcpGetCompatibilityMode() == KemCsEmcpCompatibility204)
        return KemCsEmcpClientSendJoin(&c->emcp, nullptr, nullptr, c->hasSessionId ? &c->sessionId : nullptr,
                                       c->hasEndpointName ? &c->endpointName : nullptr, nullptr, nullptr, 0);
    return KemCsEmcpClientSendJoin(&c->emcp, nullptr, localAddress, c->hasSessionId ? &c->sessionId : nullptr,
                                   c->hasEndpointName ? &c->endpointName : nullptr,
                                   c->hasLocationTag ? &c->locationTag : nullptr,
                                   c->hasExternalAddress ? &c->externalAddress : nullptr, c->heartbeatTimeout);
}

// Sends what opens joining: the Join itself for an old manager, a ConnCheck otherwise.
bool SendJoinOpening(KemCsEpClient* c, bool resend)
{
    // Mode 204 has no ConnCheck round, so the Join goes out at once and without a local address.
    // Otherwise the Join follows from OnConnCheckAck.
    if (KemCsEmcpGetCompatibilityMode() == KemCsEmcpCompatibility204)
    {
        if (resend)
            KEM_LOG_INFO(Cat(), "EpClient %s resending join to ZivraManager.", Id(c));
        const bool sent = SendJoin(c, nullptr);
        if (!sent)
            KEM_LOG_INFO(Cat(), resend ? "EpClient %s join resend failed." : "EpClient %s: Join send failed.", Id(c));
        return sent;
    }
    if (resend)
        KEM_LOG_INFO(Cat(), "EpClient %s resending ConnCheck to ZivraManager.", Id(c));
    const bool sent = KemCsEmcpClientSendConnCheck(&c->emcp, nullptr);
    if (!sent)
        KEM_LOG_INFO(Cat(), resend ? "EpClient %s ConnCheck resend failed." : "EpClient %s: ConnCheck send failed.",
                     Id(c));
    return sent;
}

// Under the lock.
void JoinStart(KemCsEpClient* c, bool reportOk)
{
    c->state = KemCsEpClientJoining;
    c->joinStartTime = Now(c);
    // What the timer reports after 30 s, unless a JoinAck gives a more precise reason, ContactLost
    // or ZmSysErr.
    c->pendingFailureStatus = KemCsEpClientStatusNoComms;
    // reportOk is false at the first start and at a restart by the timer, so the old status stays
    // until a JoinAck brings OK.
    if (reportOk)
        ChangeStatus(c, KemCsEpClientStatusOK);
    // A failed send leaves the flag false, so a later tick may try again. A quick acknowledgement
    // on another thread has to wait for the lock and cannot clear the flag before it is set.
    c->joinOutstanding = false;
    if (SendJoinOpening(c, false))
        c->joinOutstanding = true;
}

// Under the lock; releases it around the disconnect and checks the state again afterwards.
void Restart(KemCsEpClient* c, bool resetBackoff)
{
    // Before Start there is no contact to drop, and a stopped client stays stopped. An Idle or
    // Exiting client does begin again.
    if (c->state == KemCsEpClientInitial || c->state == KemCsEpClientStopped)
        return;
    // The acknowledgement handlers act in none of their cases on this state, so an answer from the
    // old contact that arrives while the lock is open does not move the state.
    c->state = KemCsEpClientRestarting;
    // The EMCP client's callbacks take this lock on their own threads; holding it while the
    // contact goes down could leave them and this call waiting for each other.
    KemMutexUnlock(&c->lock);
    KemCsEmcpClientDisconnectVm(&c->emcp);
    KemMutexLock(&c->lock);
    // Stop or another call may have moved the state while the lock was open. The later state wins,
    // and no join is sent.
    if (c->state != KemCsEpClientRestarting)
        return;
    // An address change starts at full pace again. A restart by the timer keeps the count, or
    // restarts that keep failing would not thin out.
    if (resetBackoff)
        c->backoffCount = 0;
    if (c->connectOut)
    {
        KEM_LOG_INFO(Cat(), "EpClient %s Sending Join (after disconnect) to ZivraManager.", Id(c));
        JoinStart(c, resetBackoff);
    }
    else
    {
        // Without an address it is the manager that connects; OnConnect then starts the join.
        KEM_LOG_INFO(Cat(), "EpClient %s waiting for ZivraManager to connect.", Id(c));
        c->state = KemCsEpClientWaitConnect;
        if (resetBackoff)
            ChangeStatus(c, KemCsEpClientStatusOK);
    }
}

bool RandomBytes(void* buffer, size_t length)
{
    return KemRandomGetBytes(buffer, length);
}

bool Attempt(KemCsEpClient* c)
{
    // Each call moves the count on, whether it is granted or not. The timer therefore tests the
    // outstanding flag first, so a tick that is still waiting for an answer uses up nothing.
    return KemCsEpClientBackoffGrant(&c->backoffCount, c->status, RandomBytes);
}

void HeartbeatTimer(KemTimer*, void* data)
{
    auto* c = static_cast<KemCsEpClient*>(data);
    KEM_LOG_DEBUG(Cat(), "EpClient %s heartbeat timer executing.", Id(c));
    KemMutexGuard g(&c->lock);
    // Stop sets this state under the lock, so a tick that was already waiting for the lock ends
    // here without arming the timer again.
    if (c->state == KemCsEpClientStopped)
    {
        KEM_LOG_INFO(Cat(), "EpClient %s heartbeat timer not rescheduled.", Id(c));
        return;
    }
    const KemTime now = Now(c);
    if (c->state == KemCsEpClientJoining)
    {
        // Tested apart from the retry below, so the failure is reported even while an answer is
        // still outstanding.
        if (now - c->joinStartTime >= kJoinFailureReport)
            ChangeStatus(c, c->pendingFailureStatus);
        if (!c->joinOutstanding && Attempt(c))
        {
            // JoinStart sets joinStartTime anew, so the next restart is again at least 120 s away.
            // After a ContactLost or ZmSysErr answer the manager has been reached, so the opening
            // message is just sent again on the contact.
            if (c->status == KemCsEpClientStatusNoComms && now - c->joinStartTime >= kNoCommsRestart)
                Restart(c, false);
            else if (SendJoinOpening(c, true))
                c->joinOutstanding = true;
        }
    }
    else if (c->state == KemCsEpClientJoined || c->state == KemCsEpClientUpdating)
    {
        // With the default of 40 s and the last acknowledgement at second 0, the first tick at or
        // after second 40 reports NoComms.
        if (now - c->lastHeartbeatAckTime >= c->effectiveHeartbeatTimeout)
            ChangeStatus(c, KemCsEpClientStatusNoComms);
        // The answer or its 8 s time-out clears the flag before the next 10 s tick, so in normal
        // running one heartbeat goes out per tick.
        if (!c->heartbeatOutstanding && Attempt(c))
        {
            // A silent contact is replaced instead of getting another heartbeat; the join that
            // follows registers the endpoint again.
            if (c->status == KemCsEpClientStatusNoComms)
                Restart(c, false);
            else
            {
                KEM_LOG_DEBUG(Cat(), "EpClient %s sending heartbeat.", Id(c));
                if (KemCsEmcpClientSendHeartbeat(&c->emcp, nullptr))
                    c->heartbeatOutstanding = true;
                else
                    KEM_LOG_INFO(Cat(), "EpClient %s heartbeat send failed.", Id(c));
            }
        }
    }
    // Restart opens the lock, so Stop may have run since the check at the top. The timer is armed
    // in Idle too, where it sends nothing, so it is still running when an address change starts a
    // new join.
    if (c->state != KemCsEpClientStopped)
        KemTimerStart(&c->heartbeatTimer, kHeartbeatPeriod);
}

KemCsEpClient* Self(void* userData)
{
    return static_cast<KemCsEpClient*>(userData);
}

// ---- EMCP client callbacks -------------------------------------------------------------------

// Answers a command the client refuses or accepts by itself.
void Answer(KemCsEmcpClient* emcp, KemCsEmcpTransaction t, int32_t code,
            bool (*send)(KemCsEmcpClient*, KemCsEmcpTransaction*, int32_t))
{
    // t is a copy, but send consumes the connection reference in it, so the caller must not use
    // its own transaction afterwards.
    send(emcp, &t, code);
}

void OnStartUpdates(KemCsEmcpClient* emcp, void* ud, KemCsEmcpTransaction t)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s StartUpdates received.", Id(c));
    bool notify = false;
    {
        KemMutexGuard g(&c->lock);
        if (c->state == KemCsEpClientJoined)
        {
            // The answer goes out before the state changes. If it cannot be sent the client stays
            // Joined, and a repeated StartUpdates is taken up like the first.
            if (!KemCsEmcpClientSendStartUpdatesResponse(emcp, &t, 0))
                KEM_LOG_ERROR(Cat(), "EpClient %s StartUpdates response send failed.", Id(c));
            else
            {
                c->state = KemCsEpClientUpdating;
                notify = true;
            }
        }
        else
        {
            // A repeated StartUpdates is answered with 0 without telling the application a second
            // time; in the remaining states the answer is 1.
            const bool updating = c->state == KemCsEpClientUpdating;
            KEM_LOG_WARNING(Cat(), "EpClient %s received unexpected StartUpdates command, %s.", Id(c),
                            updating ? "ignoring" : "rejected");
            Answer(emcp, t, updating ? 0 : 1, KemCsEmcpClientSendStartUpdatesResponse);
        }
    }
    // Called after the guard has gone, so the application may call back into the client, whose
    // methods take the lock, and finds it in Updating.
    if (notify)
        c->callbacks.startUpdates(c, c->userData);
}

// The commands the application answers: handed over in Updating, refused otherwise.
template <typename Call>
void HandOver(KemCsEpClient* c, KemCsEmcpTransaction t, const char* name, bool allowedInJoined,
              bool (*refuse)(KemCsEmcpClient*, KemCsEmcpTransaction*, int32_t), Call call)
{
    // The decision is made under the lock but the call runs outside it, so the state may change
    // before the application answers; Respond therefore checks it again. When allowed, the
    // transaction passes to the application, which has to answer it.
    bool allowed;
    {
        KemMutexGuard g(&c->lock);
        allowed = c->state == KemCsEpClientUpdating || (allowedInJoined && c->state == KemCsEpClientJoined);
        if (!allowed)
        {
            KEM_LOG_WARNING(Cat(), "EpClient %s received unexpected %s command, rejected.", Id(c), name);
            Answer(&c->emcp, t, 1, refuse);
        }
    }
    if (allowed)
        call();
}

// The commands the client answers itself before telling the application.
template <typename Call>
void AnswerThenTell(KemCsEpClient* c, KemCsEmcpTransaction t, const char* name,
                    bool (*send)(KemCsEmcpClient*, KemCsEmcpTransaction*, int32_t), Call call)
{
    // The manager gets its answer first, and the application hears of the command only if that
    // answer could be sent. The answer consumes the transaction, so the application's callback is
    // given none.
    bool tell = false;
    {
        KemMutexGuard g(&c->lock);
        if (c->state == KemCsEpClientUpdating)
        {
            tell = send(&c->emcp, &t, 0);
            if (!tell)
                KEM_LOG_WARNING(Cat(), "EpClient %s %s response send failed.", Id(c), name);
        }
        else
        {
            KEM_LOG_WARNING(Cat(), "EpClient %s received unexpected %s command, rejected.", Id(c), name);
            Answer(&c->emcp, t, 1, send);
        }
    }
    if (tell)
        call();
}

void OnJoinConf(KemCsEmcpClient*, void* ud, KemCsEmcpTransaction t, const KemString* conference,
                const KemString* name, bool resume, const KemString* router, const KemString* address,
                const KemString* info, const KemDataBuffer* app)
{
    KemCsEpClient* c = Self(ud);
    LogSafe safeName(name);
    KEM_LOG_INFO(Cat(),
                 "EpClient %s JoinConf received (conferenceId:%s, displayName=%s, resume=%s, routerId=%s, "
                 "routerAddr=%s, routerInfo=%s, appInfo=%s).",
                 Id(c), Text(conference), safeName.c_str(), resume ? "Yes" : "No", Text(router), Text(address),
                 Text(info), app ? "yes" : "No");
    // Refused in Joined: the commands about conferences, ringing and alerts need StartUpdates
    // first.
    HandOver(c, t, "JoinConf", false, KemCsEmcpClientSendJoinConfResponse, [&] {
        c->callbacks.joinConf(c, c->userData, t, conference, name, resume, router, address, info, app);
    });
}

void OnLeaveConf(KemCsEmcpClient*, void* ud, KemCsEmcpTransaction t)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s LeaveConf received.", Id(c));
    AnswerThenTell(c, t, "LeaveConf", KemCsEmcpClientSendLeaveConfResponse,
                   [&] { c->callbacks.leaveConf(c, c->userData); });
}

void OnStartRing(KemCsEmcpClient*, void* ud, KemCsEmcpTransaction t, const KemString* source, uint32_t duration,
                 const KemDataBuffer* info)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s StartRing received (source:%s, duration=%u, ringInfo=%s).", Id(c),
                 Text(source), duration, info ? "yes" : "No");
    HandOver(c, t, "StartRing", false, KemCsEmcpClientSendStartRingResponse,
             [&] { c->callbacks.startRing(c, c->userData, t, source, duration, info); });
}

void OnStopRing(KemCsEmcpClient*, void* ud, KemCsEmcpTransaction t)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s StopRing received.", Id(c));
    AnswerThenTell(c, t, "StopRing", KemCsEmcpClientSendStopRingResponse,
                   [&] { c->callbacks.stopRing(c, c->userData); });
}

void OnStartAlert(KemCsEmcpClient*, void* ud, KemCsEmcpTransaction t, const KemString* target,
                  const KemDataBuffer* info)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s StartAlert received (target:%s, alertInfo=%s).", Id(c), Text(target),
                 info ? "yes" : "No");
    HandOver(c, t, "StartAlert", false, KemCsEmcpClientSendStartAlertResponse,
             [&] { c->callbacks.startAlert(c, c->userData, t, target, info); });
}

void OnStopAlert(KemCsEmcpClient*, void* ud, KemCsEmcpTransaction t, uint32_t reason)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s StopAlert received.", Id(c));
    AnswerThenTell(c, t, "StopAlert", KemCsEmcpClientSendStopAlertResponse,
                   [&] { c->callbacks.stopAlert(c, c->userData, reason); });
}

void OnEndpointStatus(KemCsEmcpClient* emcp, void* ud, KemCsEmcpTransaction t)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s EndpointStatus received.", Id(c));
    KemMutexGuard g(&c->lock);
    // The EndpointStatus response has no result code to refuse with, so a command at the wrong
    // time is released unanswered.
    if (c->state != KemCsEpClientJoined && c->state != KemCsEpClientUpdating)
    {
        KEM_LOG_WARNING(Cat(), "EpClient %s received unexpected EndpointStatus command, ignoring.", Id(c));
        KemCsEmcpTransactionRelease(&t);
        return;
    }
    KemString conference, router;
    if (!KemStringConstructDefault(&conference, Alloc()))
    {
        KEM_LOG_WARNING(Cat(), "EpClient %s StringConstructDefault error creating EndpointStatus conference response, "
                               "ignoring.",
                        Id(c));
        KemCsEmcpTransactionRelease(&t);
        return;
    }
    if (!KemStringConstructDefault(&router, Alloc()))
    {
        KemStringDestruct(&conference);
        KEM_LOG_WARNING(Cat(), "EpClient %s StringConstructDefault error creating EndpointStatus routerId response, "
                               "ignoring.",
                        Id(c));
        KemCsEmcpTransactionRelease(&t);
        return;
    }
    // These values are sent where the application does not fill them in.
    bool ringing = false, alerting = false;
    int32_t lastRing = 0, lastAlert = 0;
    // Opened by hand so that the application can call the client from its callback. It must be
    // locked again afterwards, both for the second look at the state and because the guard unlocks
    // at the end of the scope.
    KemMutexUnlock(&c->lock);
    c->callbacks.endpointStatus(c, c->userData, &conference, &router, &ringing, &lastRing, &alerting, &lastAlert);
    KemMutexLock(&c->lock);
    if (c->state == KemCsEpClientJoined || c->state == KemCsEpClientUpdating)
    {
        if (!KemCsEmcpClientSendEndpointStatusResponse(emcp, &t, &conference, &router, ringing, lastRing, alerting,
                                                       lastAlert))
            KEM_LOG_WARNING(Cat(), "EpClient %s EndpointStatus response send failed.", Id(c));
    }
    else
    {
        KEM_LOG_WARNING(Cat(), "EpClient %s stopped during EndpointStatus command, ignoring.", Id(c));
        KemCsEmcpTransactionRelease(&t);
    }
    KemStringDestruct(&router);
    KemStringDestruct(&conference);
}

// Gives the AppMsg response, which also takes result data, the signature that HandOver expects. A
// refusal made here carries no data.
bool RefuseAppMsg(KemCsEmcpClient* client, KemCsEmcpTransaction* transaction, int32_t resultCode)
{
    return KemCsEmcpClientSendAppMsgResponse(client, transaction, resultCode, nullptr);
}

void OnAppMsg(KemCsEmcpClient*, void* ud, KemCsEmcpTransaction t, const KemDataBuffer* payload)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s AppMsg received.", Id(c));
    // The one command that HandOver lets through in Joined as well, before StartUpdates has come.
    HandOver(c, t, "AppMsg", true, RefuseAppMsg,
             [&] { c->callbacks.appMsg(c, c->userData, t, payload); });
}

void OnReset(KemCsEmcpClient* emcp, void* ud, KemCsEmcpTransaction t, uint32_t type)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s Reset received (resetOption:%d).", Id(c), int(type));
    KemMutexGuard g(&c->lock);
    if (c->state != KemCsEpClientJoined && c->state != KemCsEpClientUpdating)
    {
        KEM_LOG_WARNING(Cat(), "EpClient %s received unexpected Reset command, rejected.", Id(c));
        KemCsEmcpClientSendResetResponse(emcp, &t, 1);
        return;
    }
    // A failed response is logged and the reset goes on. The client itself just goes to Idle; what
    // the manager asked for reaches the application as the status.
    if (!KemCsEmcpClientSendResetResponse(emcp, &t, 0))
        KEM_LOG_WARNING(Cat(), "EpClient %s Reset response send failed.", Id(c));
    c->state = KemCsEpClientIdle;
    // Indexed by the reset type in the message, so the order of the entries must stay: 2 gives
    // RebootRequested, while 4 is outside the table and ends in BadComms.
    static const uint32_t kByType[] = {KemCsEpClientStatusShutdownRequested, KemCsEpClientStatusRestartRequested,
                                       KemCsEpClientStatusRebootRequested, KemCsEpClientStatusClearRequested};
    if (type < 4)
        ChangeStatus(c, kByType[type]);
    else
    {
        KEM_LOG_WARNING(Cat(), "EpClient %s received unknown reset option, dropping communications.", Id(c));
        ChangeStatus(c, KemCsEpClientStatusBadComms);
    }
}

void OnJoinAck(KemCsEmcpClient*, void* ud, void*, bool received, uint32_t reject, const KemString* version,
               const KemString* session, const KemString* participant)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s JoinAck %s (rejectCode=%d, sysVersion=%s, sessionId=%s, participantId=%s)", Id(c),
                 received ? "received" : "timeout", int(reject), received ? Text(version) : "NONE",
                 received ? Text(session) : "NONE", received ? Text(participant) : "NONE");
    KemMutexGuard g(&c->lock);
    // Cleared before the state is checked, because the request is over whatever the state is now;
    // left set, it would keep the timer from retrying.
    c->joinOutstanding = false;
    if (c->state != KemCsEpClientJoining)
    {
        KEM_LOG_ERROR(Cat(), "EpClient %s unexpected JoinAck.", Id(c));
        return;
    }
    if (!received)
    {
        // The state stays Joining. The timer sends again and reports this status once 30 s have
        // passed since the join began.
        c->pendingFailureStatus = KemCsEpClientStatusNoComms;
        return;
    }
    KemStringAssign(&c->serverVersion, version);
    switch (reject)
    {
    // Both codes mean that the endpoint is registered and differ in authorised alone. When
    // authorisation comes later, a heartbeat acknowledgement tells.
    case KEMCSEMCPPARSERREJECTCODETYPE_OK:
    case KEMCSEMCPPARSERREJECTCODETYPE_WaitAuthorization:
    {
        const bool ok = reject == KEMCSEMCPPARSERREJECTCODETYPE_OK;
        KEM_LOG_INFO(Cat(),
                     ok ? "EpClient %s joined to session %s, waiting for StartUpdates command."
                        : "EpClient %s joined to session %s but not yet authorized, waiting for StartUpdates command.",
                     Id(c), Text(session));
        // The flag follows the result of the assignment, so later Joins offer the session id only
        // when it was really stored.
        c->hasSessionId = KemStringAssign(&c->sessionId, session) != nullptr;
        c->hasParticipantId = participant && KemStringAssign(&c->participantId, participant) != nullptr;
        c->state = KemCsEpClientJoined;
        c->authorised = ok;
        // The join counts as the first sign of life; with an old time left here the next tick
        // could report NoComms at once. joinAckTime also starts the 30 s of waiting for
        // authorisation.
        c->joinAckTime = c->lastHeartbeatAckTime = Now(c);
        ChangeStatus(c, KemCsEpClientStatusOK);
        break;
    }
    // ContactLost and SystemError are treated as passing: the state stays Joining and the timer
    // retries. The cases after them go to Idle, where the timer neither retries nor sends
    // heartbeats.
    case KEMCSEMCPPARSERREJECTCODETYPE_ContactLost:
        KEM_LOG_WARNING(Cat(), "EpClient %s join rejected due to contact lost condition, retrying.", Id(c));
        c->pendingFailureStatus = KemCsEpClientStatusContactLost;
        break;
    case KEMCSEMCPPARSERREJECTCODETYPE_SystemError:
        KEM_LOG_ERROR(Cat(), "EpClient %s join rejected due to ZivraManager error.", Id(c));
        c->pendingFailureStatus = KemCsEpClientStatusZmSysErr;
        break;
    case KEMCSEMCPPARSERREJECTCODETYPE_BadSessionId:
        KEM_LOG_WARNING(Cat(), "EpClient %s join rejected due to bad session ID, app must clear and restart.", Id(c));
        c->state = KemCsEpClientIdle;
        ChangeStatus(c, KemCsEpClientStatusBadSessionId);
        break;
    case KEMCSEMCPPARSERREJECTCODETYPE_BadVersion:
        KEM_LOG_ERROR(Cat(), "EpClient %s join rejected due to bad version.", Id(c));
        c->state = KemCsEpClientIdle;
        ChangeStatus(c, KemCsEpClientStatusBadVersion);
        break;
    default:
        KEM_LOG_ERROR(Cat(), "EpClient %s join rejected due to unknown error.", Id(c));
        c->state = KemCsEpClientIdle;
        ChangeStatus(c, KemCsEpClientStatusBadComms);
        break;
    }
}

void OnExitAck(KemCsEmcpClient*, void* ud, void*, bool received)
{
    KemCsEpClient* c = Self(ud);
    KemMutexGuard g(&c->lock);
    // An address change or a stop may have moved the state on since the Exit was sent; its late
    // acknowledgement must not put the client into Idle then.
    if (c->state != KemCsEpClientExiting)
    {
        KEM_LOG_ERROR(Cat(), "EpClient %s unexpected ExitAck, ignoring", Id(c));
        return;
    }
    KEM_LOG_INFO(Cat(), "EpClient %s ExitAck %s, going to idle.", Id(c), received ? "received" : "timeout");
    // A time-out ends the exit too; the answer just decides between ExitAcked and ExitFailed.
    c->state = KemCsEpClientIdle;
    ChangeStatus(c, received ? KemCsEpClientStatusExitAcked : KemCsEpClientStatusExitFailed);
}

void OnHeartbeatAck(KemCsEmcpClient*, void* ud, void*, bool received, uint32_t status)
{
    KemCsEpClient* c = Self(ud);
    KemMutexGuard g(&c->lock);
    c->heartbeatOutstanding = false;
    const bool registered = c->state == KemCsEpClientJoined || c->state == KemCsEpClientUpdating;
    // A missing acknowledgement changes no status here. The timer judges by the age of
    // lastHeartbeatAckTime, so a single lost heartbeat has no effect until the whole timeout has
    // run out.
    if (!received || !registered)
    {
        KEM_LOG_ERROR(Cat(), "EpClient %s %s HeartbeatAck, ignoring", Id(c), received ? "unexpected" : "timeout");
        return;
    }
    const KemTime now = Now(c);
    // Renewed whatever status the acknowledgement carries, since it shows that the manager can be
    // reached.
    c->lastHeartbeatAckTime = now;
    switch (status)
    {
    case KEMCSEMCPPARSERHEARTBEATSTATUSTYPE_Rejoin:
        KEM_LOG_INFO(Cat(), "EpClient %s HeartbeatAck received, rejoin requested.", Id(c));
        // Joins again on the contact in use, without the disconnect that Restart makes, and
        // reports OK in the meantime.
        JoinStart(c, true);
        break;
    case KEMCSEMCPPARSERHEARTBEATSTATUSTYPE_NotAuthorized:
        KEM_LOG_INFO(Cat(), "EpClient %s HeartbeatAck received, still not authorized.", Id(c));
        // Believed only while the client is still waiting for authorisation, where it leads to
        // LongAuthWait from 30 s after the JoinAck. After authorisation or StartUpdates it
        // contradicts what the manager said before, so the client gives up with BadComms.
        if (c->state != KemCsEpClientJoined || c->authorised)
        {
            KEM_LOG_ERROR(Cat(), "EpClient %s HeartbeatAck idicates not authorized after we were authorized.", Id(c));
            c->state = KemCsEpClientIdle;
            ChangeStatus(c, KemCsEpClientStatusBadComms);
        }
        else if (now - c->joinAckTime >= kLongAuthWait)
            ChangeStatus(c, KemCsEpClientStatusLongAuthWait);
        break;
    case KEMCSEMCPPARSERHEARTBEATSTATUSTYPE_OK:
        KEM_LOG_INFO(Cat(), "EpClient %s HeartbeatAck received.", Id(c));
        // The wait is over, so OK replaces a LongAuthWait that may have been reported.
        if (c->state == KemCsEpClientJoined && !c->authorised)
        {
            c->authorised = true;
            ChangeStatus(c, KemCsEpClientStatusOK);
        }
        break;
    default:
        KEM_LOG_ERROR(Cat(), "EpClient %s HeartbeatAck received, unknown status.", Id(c));
        c->state = KemCsEpClientIdle;
        ChangeStatus(c, KemCsEpClientStatusBadComms);
        break;
    }
}

// Takes no lock: it looks at no state, and the callbacks and user data are set at construction.
// The manager's result code is not passed on, so the application learns just whether an answer
// came.
void OnEndpointChangedAck(KemCsEmcpClient*, void* ud, void* requestData, bool received, uint32_t)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s EndpointChangedAck %s.", Id(c), received ? "received" : "timeout");
    c->callbacks.endpointChangedAck(c, c->userData, requestData, received);
}

void OnAppEventAck(KemCsEmcpClient*, void* ud, void* requestData, bool received, uint32_t code)
{
    KemCsEpClient* c = Self(ud);
    KEM_LOG_INFO(Cat(), "EpClient %s AppEventAck %s.", Id(c),
                 !received ? "timeout" : code != 0 ? "rejected" : "received");
    // The last argument is the verdict. An answer with code 0 gives true and true, one with code 3
    // gives true and false, a time-out gives false and false.
    c->callbacks.appEventAck(c, c->userData, requestData, received, received && code == 0);
}

// Second step of joining: the ConnCheck answer brings a local address, and the Join is sent from
// here with it.
void OnConnCheckAck(KemCsEmcpClient*, void* ud, void*, bool received, const KemString* sender,
                    const KemString* localAddress)
{
    KemCsEpClient* c = Self(ud);
    KemMutexGuard g(&c->lock);
    if (c->state != KemCsEpClientJoining)
    {
        KEM_LOG_ERROR(Cat(), "EpClient %s: unexpected ConnCheckAck.", Id(c));
        c->joinOutstanding = false;
        return;
    }
    if (!received)
    {
        // The state stays Joining with nothing outstanding, so a later tick sends another
        // ConnCheck.
        c->pendingFailureStatus = KemCsEpClientStatusNoComms;
        KEM_LOG_INFO(Cat(), "EpClient %s: ConnCheckAck timeout.", Id(c));
        c->joinOutstanding = false;
        return;
    }
    KEM_LOG_INFO(Cat(), "EpClient %s: ConnCheckAck received from %s (localAddress:%s).", Id(c), Text(sender),
                 Text(localAddress));
    // A local address given at construction wins over the one in the acknowledgement. Once sent,
    // the Join takes over joinOutstanding from the ConnCheck, and OnJoinAck clears it.
    if (!SendJoin(c, c->hasLocalAddress ? &c->localAddress : localAddress))
        KEM_LOG_ERROR(Cat(), "EpClient %s: Could not send Join in ConnCheckAck.", Id(c));
}

void OnConnect(KemCsEmcpClient* emcp, void* ud, const KemString* endpointId, const KemString* sender,
               const KemString* localAddress, bool connectOk)
{
    KemCsEpClient* c = Self(ud);
    KemMutexGuard g(&c->lock);
    if (c->state == KemCsEpClientWaitConnect)
    {
        // The connection this client was waiting for. OK is reported as soon as the join starts,
        // without waiting for its acknowledgement.
        if (connectOk)
        {
            KEM_LOG_INFO(Cat(), "EpClient %s: Connect received from %s on %s, sending join.", Id(c), Text(sender),
                         Text(localAddress));
            JoinStart(c, true);
            return;
        }
        KEM_LOG_ERROR(Cat(),
                      "EpClient %s: Connect received but ZM expected a different endpoint (endpointId:%s, zmId:%s, "
                      "localAddress:%s).",
                      Id(c), Text(endpointId), Text(sender), Text(localAddress));
        c->state = KemCsEpClientIdle;
        // Stored before the status changes, so the id from the message is in place when the
        // application is told of BadConnect.
        if (!KemStringAssign(&c->expectedEndpointId, endpointId))
        {
            KEM_LOG_ERROR(Cat(), "EpClient %s: StringAssign of expectedEndpoint failed in Connect received.", Id(c));
            ChangeStatus(c, KemCsEpClientStatusInternalError);
        }
        else
            ChangeStatus(c, KemCsEpClientStatusBadConnect);
        return;
    }
    if (connectOk)
    {
        KEM_LOG_INFO(Cat(), "EpClient %s: Connect received during disconnect, dropping.", Id(c));
        // A good connection that is not being waited for is dropped. The lock is opened for the
        // disconnect as in Restart, and taken again because the guard unlocks it on return.
        KemMutexUnlock(&c->lock);
        KemCsEmcpClientDisconnectVm(emcp);
        KemMutexLock(&c->lock);
        return;
    }
    KEM_LOG_ERROR(Cat(),
                  "EpClient %s: Connect received, connection went bad (endpointId:%s, zmId:%s, localAddress:%s).",
                  Id(c), Text(endpointId), Text(sender), Text(localAddress));
    KemStringAssign(&c->expectedEndpointId, endpointId);
    c->state = KemCsEpClientIdle;
    ChangeStatus(c, KemCsEpClientStatusBadConnect);
}

// Filled by position, so the order must follow the struct. OnLeaveConf and OnStopRing, for
// example, have the same signature, and swapping them would compile without a word.
const KemCsEmcpClientCallbacks kEmcpCallbacks = {
    OnStartUpdates, OnJoinConf,   OnLeaveConf,    OnStartRing,          OnStopRing,    OnStartAlert,
    OnStopAlert,    OnEndpointStatus, OnAppMsg,   OnReset,              OnJoinAck,     OnExitAck,
    OnHeartbeatAck, OnEndpointChangedAck, OnAppEventAck, OnConnCheckAck, OnConnect,
};

// Null and empty both count as absent and succeed; false means that the copy failed. The flag is
// set after the copy, so DropOptional destructs just what was constructed.
bool CopyOptional(KemString* field, bool* present, const KemString* value)
{
    *present = false;
    if (!value || KemStringGetLength(value) == 0)
        return true;
    if (!KemStringConstructCopy(field, value))
        return false;
    *present = true;
    return true;
}

// Clearing the flag makes a second call harmless, and fields that were not reached during
// construction are passed over.
void DropOptional(KemString* field, bool* present)
{
    if (*present)
        KemStringDestruct(field);
    *present = false;
}

// The answers of the application.
bool Respond(KemCsEpClient* c, KemCsEmcpTransaction* t, bool accepted, const char* name, bool allowedInJoined,
             bool (*send)(KemCsEmcpClient*, KemCsEmcpTransaction*, int32_t))
{
    if (!c || !t)
        return false;
    KEM_LOG_INFO(Cat(), "EpClient %s %sResponse:%d", Id(c), name, int(accepted));
    KemMutexGuard g(&c->lock);
    // An acceptance that comes too late turns into a refusal: accepted in Updating sends 0,
    // accepted in Idle sends 1. Either way the transaction is used up, and the return value tells
    // whether the response was sent, not which one.
    const bool allowed = c->state == KemCsEpClientUpdating || (allowedInJoined && c->state == KemCsEpClientJoined);
    if (!accepted)
        KEM_LOG_WARNING(Cat(), "EpClient %s rejecting %s command because of application request.", Id(c), name);
    else if (!allowed)
        KEM_LOG_WARNING(Cat(), "EpClient %s rejecting %s command because client no longer running.", Id(c), name);
    const bool sent = send(&c->emcp, t, accepted && allowed ? 0 : 1);
    if (!sent)
        KEM_LOG_WARNING(Cat(), "EpClient %s %sResponse send failed.", Id(c), name);
    return sent;
}

} // namespace

// ---- module and names -----------------------------------------------------------------------

bool KemCsEpClientInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter) &&
           KemCsEpClientGetLogCategory() >= 0;
}

void KemCsEpClientUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

const char* KemCsEpClientStatusName(uint32_t status)
{
    // Indexed by the status value, so the names must keep the order of those values; a value
    // beyond the table reads as Undefined.
    static const char* const names[] = {
        "KEMCSEPCLIENT_Status_OK",          "KEMCSEPCLIENT_Status_ContactLost",
        "KEMCSEPCLIENT_Status_ZmSysErr",    "KEMCSEPCLIENT_Status_NoComms",
        "KEMCSEPCLIENT_Status_LongAuthWait", "KEMCSEPCLIENT_Status_BadConnect",
        "KEMCSEPCLIENT_Status_BadVersion",  "KEMCSEPCLIENT_Status_BadSessionId",
        "KEMCSEPCLIENT_Status_ExitAcked",   "KEMCSEPCLIENT_Status_ExitFailed",
        "KEMCSEPCLIENT_Status_BadComms",    "KEMCSEPCLIENT_Status_RebootRequested",
        "KEMCSEPCLIENT_Status_ShutdownRequested", "KEMCSEPCLIENT_Status_RestartRequested",
        "KEMCSEPCLIENT_Status_ClearRequested", "KEMCSEPCLIENT_Status_InternalError"};
    return status < sizeof names / sizeof names[0] ? names[status] : "KEMCSEPCLIENT_Status_Undefined";
}

// Decides whether an attempt may be made now. Under a communication failure the first 6 calls are
// granted; then come windows of 12, 24, 48 and more calls, with grants a sixth of the window
// apart, so the pace halves from window to window.
bool KemCsEpClientBackoffGrant(uint32_t* counter, uint32_t status, bool (*random)(void* buffer, size_t length))
{
    if (!IsCommsFailure(status))
    {
        *counter = 0;
        KEM_LOG_DEBUG(Cat(), "BackoffCount reset to 0 because of status %s.", KemCsEpClientStatusName(status));
        return true;
    }
    // Refused calls count as well; that is what moves the place in the window on to the next
    // grant.
    uint32_t n = (*counter)++;
    if (n < 6)
        return true;
    n -= 6;
    uint32_t window = 12;
    // Finds the window and the place in it. Counter 26 gives 20, less 12 is 8 in the window of 24;
    // the spacing is 4, so it is granted. Counter 27 gives 9 and is refused. The window stops
    // growing at 12288, from where grants come 2048 calls apart.
    while (n >= window && window <= 11000)
    {
        n -= window;
        window *= 2;
    }
    if (n > 0)
        return n % (window / 6) == 0;
    // At the start of a window the counter jumps ahead by a random part of the spacing, so
    // endpoints that lost the manager together do not return in step. At counter 18 the spacing is
    // 4: a jump of 3 makes the next call count 22, which is granted, where without it three calls
    // would be refused first.
    uint32_t r = 0;
    if (random && random(&r, sizeof r))
        *counter += r % (window / 6);
    else
        KEM_LOG_WARNING(Cat(), "KemRandomGetBytes failed, skipping random back-off.");
    // The attempt is granted without random bytes too; just the spreading is lost.
    return true;
}

// ---- lifecycle -------------------------------------------------------------------------------

KemCsEpClient* KemCsEpClientConstruct(KemCsEpClient* c, const KemString* sysVersion, const KemString* epId,
                                      const KemString* endpointName, const KemString* locationTag,
                                      const KemString* externalAddress, const KemString* localAddress,
                                      uint32_t heartbeatTimeout, const KemCsProxyInfo* proxyInfo, int32_t precedence,
                                      bool enableTls, const KemCsEpClientCallbacks* callbacks, void* userData)
{
    // Null for the timer manager makes the client create and own a timer loop.
    return KemCsEpClientConstructOnTimerManager(c, nullptr, sysVersion, epId, endpointName, locationTag,
                                                externalAddress, localAddress, heartbeatTimeout, proxyInfo,
                                                precedence, enableTls, callbacks, userData);
}

KemCsEpClient* KemCsEpClientConstructOnTimerManager(KemCsEpClient* c, KemTimerManager* timerManager,
                                                    const KemString* sysVersion, const KemString* epId,
                                                    const KemString* endpointName, const KemString* locationTag,
                                                    const KemString* externalAddress, const KemString* localAddress,
                                                    uint32_t heartbeatTimeout, const KemCsProxyInfo* proxyInfo,
                                                    int32_t precedence, bool enableTls,
                                                    const KemCsEpClientCallbacks* callbacks, void* userData)
{
    if (!c || !epId || KemStringGetLength(epId) == 0 || !callbacks)
        return nullptr;
    const KemCsEpClientCallbacks& cb = *callbacks;
    // The code calls these without checking for null, so each must be present. The check comes
    // before anything is written to c, so returning null here leaves nothing to undo.
    if (!cb.startUpdates || !cb.joinConf || !cb.leaveConf || !cb.startRing || !cb.stopRing || !cb.startAlert ||
        !cb.stopAlert || !cb.endpointStatus || !cb.appMsg || !cb.endpointChangedAck || !cb.appEventAck ||
        !cb.statusChanged)
        return nullptr;

    // Built in order; a failure undoes what came before it.
    int built = 0;
    // Takes down what exists, last made first, guided by built. The optional texts have their own
    // flags, hence the gap between 5 and 12. Its messages carry no client id, because the EMCP
    // client that holds it is constructed last.
    auto undo = [&](const char* text) {
        KEM_LOG_ERROR(Cat(), "%s", text);
        if (built >= 13)
            KemTimerDestruct(&c->heartbeatTimer);
        if (built >= 12 && c->ownsTimerLoop)
            KemTimerLoopDestruct(&c->timerLoop);
        DropOptional(&c->localAddress, &c->hasLocalAddress);
        DropOptional(&c->externalAddress, &c->hasExternalAddress);
        DropOptional(&c->locationTag, &c->hasLocationTag);
        DropOptional(&c->endpointName, &c->hasEndpointName);
        if (built >= 5)
            KemStringDestruct(&c->expectedEndpointId);
        if (built >= 4)
            KemStringDestruct(&c->serverVersion);
        if (built >= 3)
            KemStringDestruct(&c->participantId);
        if (built >= 2)
            KemStringDestruct(&c->sessionId);
        if (built >= 1)
            KemMutexDestruct(&c->lock);
        return nullptr;
    };
    // Needed before the first step that can fail, since undo reads these flags whatever built
    // says.
    c->hasEndpointName = c->hasLocationTag = c->hasExternalAddress = c->hasLocalAddress = false;
    KemMutexConstruct(&c->lock);
    built = 1;
    if (!KemStringConstructDefault(&c->sessionId, Alloc()))
        return undo("EpClientConstruct failed - StringConstructDefault for sessionId failed.");
    built = 2;
    if (!KemStringConstructDefault(&c->participantId, Alloc()))
        return undo("EpClientConstruct failed - StringConstructDefault for participantId failed.");
    built = 3;
    if (!KemStringConstructDefault(&c->serverVersion, Alloc()))
        return undo("EpClientConstruct failed - StringConstructDefault for serverSysVersion failed.");
    built = 4;
    if (!KemStringConstructDefault(&c->expectedEndpointId, Alloc()))
        return undo("EpClientConstruct failed - StringConstructDefault for expectedEndpointId failed.");
    built = 5;
    if (!CopyOptional(&c->endpointName, &c->hasEndpointName, endpointName))
        return undo("EpClientConstruct failed - StringConstructCopy for endpointName failed.");
    if (!CopyOptional(&c->locationTag, &c->hasLocationTag, locationTag))
        return undo("EpClientConstruct failed - StringConstructCopy for locationTag failed.");
    if (!CopyOptional(&c->externalAddress, &c->hasExternalAddress, externalAddress))
        return undo("EpClientConstruct failed - StringConstructCopy for externalAddress failed.");
    if (!CopyOptional(&c->localAddress, &c->hasLocalAddress, localAddress))
        return undo("EpClientConstruct failed - StringConstructCopy for localAddress failed.");
    c->ownsTimerLoop = timerManager == nullptr;
    if (c->ownsTimerLoop)
    {
        // If this fails, built is still 5, so undo does not touch the loop.
        if (!KemTimerLoopConstruct(&c->timerLoop, "EpClient Timer Manager", KemThreadGetMaxPriority(), 1, Alloc()))
            return undo("EpClientConstruct failed - TimerLoopConstruct failed.");
        timerManager = KemTimerLoopGetTimerManager(&c->timerLoop);
    }
    c->timerManager = timerManager;
    built = 12;
    if (!KemTimerConstruct(&c->heartbeatTimer, HeartbeatTimer, c, timerManager))
        return undo("EpClientConstruct failed - TimerConstruct for heartbeat timer failed.");
    built = 13;
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    // The last step that can fail. c goes in as user data while its callbacks, state and status
    // are still unset, which works because the contact manager accepts and connects only after
    // Start.
    if (!KemCsEmcpClientConstruct(&c->emcp, sysVersion ? sysVersion : KemCsUtilsGetReleaseName(), epId, timerManager,
                                  1, priority, proxyInfo, precedence, enableTls, &kEmcpCallbacks, c))
        return undo("EpClientConstruct failed - EmcpClientConstruct failed.");
    c->userData = userData;
    c->callbacks = cb;
    c->heartbeatTimeout = heartbeatTimeout;
    // 0 gives 40 s, and short values are raised to 20 s, two timer periods: 5 becomes 20, 60 stays
    // 60. Outside mode 204 the Join carries the value as it was given.
    c->effectiveHeartbeatTimeout =
        heartbeatTimeout == 0 ? 40 * kSecond : KemTime(heartbeatTimeout < 20 ? 20 : heartbeatTimeout) * kSecond;
    c->hasSessionId = c->hasParticipantId = false;
    c->state = KemCsEpClientInitial;
    c->status = KemCsEpClientStatusNone;
    c->pendingFailureStatus = KemCsEpClientStatusNoComms;
    c->connectOut = c->authorised = false;
    c->joinAckTime = c->lastHeartbeatAckTime = c->joinStartTime = 0;
    c->heartbeatOutstanding = c->joinOutstanding = false;
    c->backoffCount = 0;
    LogSafe safeName(c->hasEndpointName ? &c->endpointName : nullptr);
    KEM_LOG_INFO(Cat(),
                 "EpClient %s Constructed (Name:%s, LocationTag:%s, ExternalAddress:%s, HeartbeatTimeout:%u, "
                 "SysVersion:%s, EMCP Version:%s, OpenSSL version:%s, TLS %s, Proxy %s)",
                 Id(c), safeName.c_str(), Opt(&c->locationTag, c->hasLocationTag),
                 Opt(&c->externalAddress, c->hasExternalAddress), heartbeatTimeout,
                 KemStringGetCStr(&c->emcp.sysVersion), KemStringGetCStr(KemCsEmcpGetVersion()),
                 OpenSSL_version(OPENSSL_VERSION), enableTls ? "ENABLED" : "DISABLED", proxyInfo ? "YES" : "NO");
    return c;
}

void KemCsEpClientDestruct(KemCsEpClient* c)
{
    if (!c)
        return;
    KemCsEpClientStop(c);
    KEM_LOG_INFO(Cat(), "EpClient %s Destructed", Id(c));
    // Goes before the timer loop, because it was built on the same timer manager, and before the
    // texts and the lock that its callbacks use.
    KemCsEmcpClientDestruct(&c->emcp);
    // Needed here as well, because KemCsEpClientStop returns early for a client that was not
    // started or is already stopped.
    KemTimerStop(&c->heartbeatTimer);
    // The client's own loop stops before its timer is destructed, so no tick can be running then.
    // A caller's timer manager is left alone and must outlive the client.
    if (c->ownsTimerLoop)
        KemTimerLoopStop(&c->timerLoop);
    KemTimerDestruct(&c->heartbeatTimer);
    if (c->ownsTimerLoop)
        KemTimerLoopDestruct(&c->timerLoop);
    DropOptional(&c->localAddress, &c->hasLocalAddress);
    DropOptional(&c->externalAddress, &c->hasExternalAddress);
    DropOptional(&c->locationTag, &c->hasLocationTag);
    DropOptional(&c->endpointName, &c->hasEndpointName);
    KemStringDestruct(&c->expectedEndpointId);
    KemStringDestruct(&c->serverVersion);
    KemStringDestruct(&c->participantId);
    KemStringDestruct(&c->sessionId);
    KemMutexDestruct(&c->lock);
}

static bool ChangeAddress(KemCsEpClient* c, const KemString* zmId, const KemString* zmAddress, bool secure,
                          const KemString* caList, const KemString* cert, const KemString* privateKey,
                          const KemString* keyPassword, bool requirePeerCertificate)
{
    if (!c)
        return false;
    KemMutexGuard g(&c->lock);
    const bool changed = secure ? KemCsEmcpClientChangeZmAddressSecure(&c->emcp, zmId, zmAddress, caList, cert,
                                                                       privateKey, keyPassword, requirePeerCertificate)
                                : KemCsEmcpClientChangeZmAddress(&c->emcp, zmId, zmAddress);
    // A refused address leaves connectOut and the running connection as they were.
    if (!changed)
    {
        KEM_LOG_ERROR(Cat(),
                      secure ? "EpClient %s: ZM %s secure address change to %s failed in EMCP Client."
                             : "EpClient %s: ZM %s address change to %s failed in EMCP Client.",
                      Id(c), Text(zmId), Text(zmAddress));
        return false;
    }
    KEM_LOG_INFO(Cat(), secure ? "EpClient %s: ZM %s secure address change to %s" : "EpClient %s: ZM %s address change to %s",
                 Id(c), Text(zmId), Text(zmAddress));
    // Set before Restart, which chooses by it between joining and waiting for the manager. Before
    // Start, Restart returns at once, and Start reads the flag later.
    c->connectOut = zmAddress && KemStringGetLength(zmAddress) > 0;
    Restart(c, true);
    return true;
}

bool KemCsEpClientChangeZmAddress(KemCsEpClient* c, const KemString* zmId, const KemString* zmAddress)
{
    return ChangeAddress(c, zmId, zmAddress, false, nullptr, nullptr, nullptr, nullptr, false);
}

bool KemCsEpClientChangeZmAddressSecure(KemCsEpClient* c, const KemString* zmId, const KemString* zmAddress,
                                        const KemString* caList, const KemString* cert, const KemString* privateKey,
                                        const KemString* keyPassword, bool requirePeerCertificate)
{
    return ChangeAddress(c, zmId, zmAddress, true, caList, cert, privateKey, keyPassword, requirePeerCertificate);
}

bool KemCsEpClientStart(KemCsEpClient* c)
{
    if (!c)
        return false;
    KemMutexGuard g(&c->lock);
    // In the other states this returns true and starts nothing, and that includes a client already
    // stopped.
    if (c->state != KemCsEpClientInitial)
        return true;
    // The lock is held until the state is set below, so a callback or tick that comes at once
    // waits and does not see Initial.
    KemCsEmcpClientStart(&c->emcp);
    KemTimerStart(&c->heartbeatTimer, kHeartbeatPeriod);
    if (c->connectOut)
    {
        KEM_LOG_INFO(Cat(), "EpClient %s started, connecting to ZivraManager and sending Join.", Id(c));
        JoinStart(c, false); // OK comes with the JoinAck, when the endpoint is registered
    }
    else
    {
        c->state = KemCsEpClientWaitConnect;
        KEM_LOG_INFO(Cat(), "EpClient %s started, waiting for ZivraManager to connect.", Id(c));
    }
    return true;
}

bool KemCsEpClientExit(KemCsEpClient* c)
{
    if (!c)
        return false;
    KemMutexGuard g(&c->lock);
    // An Exit needs a registration to end. While the client is Exiting the timer sends nothing,
    // and OnExitAck brings it to Idle.
    if (c->state != KemCsEpClientJoined && c->state != KemCsEpClientUpdating)
    {
        KEM_LOG_ERROR(Cat(), "EpClient %s ZM Exit send not allowed.", Id(c));
        return false;
    }
    if (KemCsEmcpClientSendExit(&c->emcp, nullptr))
    {
        c->state = KemCsEpClientExiting;
        KEM_LOG_INFO(Cat(), "EpClient %s Exit sent.", Id(c));
    }
    else
    {
        KEM_LOG_WARNING(Cat(), "EpClient %s Exit could not be sent.", Id(c));
        // No acknowledgement will follow, so the client goes to Idle here. The call still returns
        // true: the failure is reported as the status, and false is kept for a call that was not
        // allowed.
        c->state = KemCsEpClientIdle;
        ChangeStatus(c, KemCsEpClientStatusExitFailed);
    }
    return true;
}

void KemCsEpClientStop(KemCsEpClient* c)
{
    if (!c)
        return;
    uint32_t was;
    {
        KemMutexGuard g(&c->lock);
        was = c->state;
        // Set first and under the lock, so a tick that runs from now on does not arm the timer
        // again, and a Restart whose lock is open gives up.
        c->state = KemCsEpClientStopped;
    }
    // In Initial nothing has been started yet, and in Stopped it has been stopped before.
    if (was == KemCsEpClientInitial || was == KemCsEpClientStopped)
        return;
    // Done without the lock, because the timer function and the EMCP callbacks take it; a stop
    // that waited for one of them would otherwise block.
    KemTimerStop(&c->heartbeatTimer);
    KemCsEmcpClientStop(&c->emcp);
    KEM_LOG_INFO(Cat(), "EpClient %s stopped", Id(c));
}

bool KemCsEpClientSendEndpointChanged(KemCsEpClient* c, void* requestData, const KemString* conferenceId,
                                      const KemString* routerId, bool ringing, int32_t lastRing, bool alerting,
                                      int32_t lastAlert)
{
    if (!c)
        return false;
    KemMutexGuard g(&c->lock);
    // Stricter than AppEvent, which Joined allows too: changes are sent only after StartUpdates.
    // requestData comes back with endpointChangedAck.
    if (c->state != KemCsEpClientUpdating)
    {
        KEM_LOG_ERROR(Cat(), "EpClient %s ZM EndpointChanged send not allowed.", Id(c));
        return false;
    }
    const bool sent = KemCsEmcpClientSendEndpointChanged(&c->emcp, requestData, conferenceId, routerId, ringing,
                                                         lastRing, alerting, lastAlert);
    KEM_LOG_INFO(Cat(), "EpClient %s EndpointChanged send %s.", Id(c), sent ? "successful" : "FAILED");
    return sent;
}

bool KemCsEpClientSendAppEvent(KemCsEpClient* c, void* requestData, const KemDataBuffer* data)
{
    if (!c || !data)
        return false;
    KemMutexGuard g(&c->lock);
    if (c->state != KemCsEpClientJoined && c->state != KemCsEpClientUpdating)
    {
        KEM_LOG_ERROR(Cat(), "EpClient %s ZM AppEvent send not allowed.", Id(c));
        return false;
    }
    const bool sent = KemCsEmcpClientSendAppEvent(&c->emcp, requestData, data);
    KEM_LOG_INFO(Cat(), "EpClient %s AppEvent send %s.", Id(c), sent ? "successful" : "FAILED");
    return sent;
}

bool KemCsEpClientJoinConfResponse(KemCsEpClient* c, KemCsEmcpTransaction* t, bool accepted)
{
    return Respond(c, t, accepted, "JoinConf", false, KemCsEmcpClientSendJoinConfResponse);
}

bool KemCsEpClientStartRingResponse(KemCsEpClient* c, KemCsEmcpTransaction* t, bool accepted)
{
    return Respond(c, t, accepted, "StartRing", false, KemCsEmcpClientSendStartRingResponse);
}

bool KemCsEpClientStartAlertResponse(KemCsEpClient* c, KemCsEmcpTransaction* t, bool accepted)
{
    return Respond(c, t, accepted, "StartAlert", false, KemCsEmcpClientSendStartAlertResponse);
}

bool KemCsEpClientAppMsgResponse(KemCsEpClient* c, KemCsEmcpTransaction* t, bool accepted,
                                 const KemDataBuffer* resultData)
{
    if (!c || !t)
        return false;
    KEM_LOG_INFO(Cat(), "EpClient %s AppMsgResponse:%d, msg:%s", Id(c), int(accepted), resultData ? "Yes" : "No");
    KemMutexGuard g(&c->lock);
    // Joined is enough, as in OnAppMsg. Unlike the other answers this one carries resultData,
    // which goes along with a refusal too.
    const bool allowed = c->state == KemCsEpClientJoined || c->state == KemCsEpClientUpdating;
    if (!accepted)
        KEM_LOG_WARNING(Cat(), "EpClient %s rejecting AppMsg command because of application request.", Id(c));
    else if (!allowed)
        KEM_LOG_WARNING(Cat(), "EpClient %s rejecting AppMsg command because client no longer running.", Id(c));
    const bool sent = KemCsEmcpClientSendAppMsgResponse(&c->emcp, t, accepted && allowed ? 0 : 1, resultData);
    if (!sent)
        KEM_LOG_WARNING(Cat(), "EpClient %s AppMsgResponse send failed.", Id(c));
    return sent;
}

KemString* KemCsEpClientGetParticipantId(KemCsEpClient* c, KemString* out)
{
    if (!c || !out)
        return nullptr;
    KemMutexGuard g(&c->lock);
    // Set by an accepted JoinAck that names a participant, and kept through restarts until the
    // next accepted one.
    if (!c->hasParticipantId)
        return nullptr;
    // Constructs out, so it must not hold a text yet, and the caller destructs it afterwards. The
    // copy is made under the lock because a later JoinAck can overwrite the field.
    return KemStringConstructCopy(out, &c->participantId);
}

uint32_t KemCsEpClientGetState(KemCsEpClient* c)
{
    // Here c must not be null. The state may already have moved on when the caller looks at the
    // result, so the calls that depend on it check it again themselves.
    KemMutexGuard g(&c->lock);
    return c->state;
}

uint32_t KemCsEpClientGetStatus(KemCsEpClient* c)
{
    KemMutexGuard g(&c->lock);
    return c->status;
}

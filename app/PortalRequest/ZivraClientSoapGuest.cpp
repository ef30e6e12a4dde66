/*
 * Signs a guest in to a portal and joins a room, or, for a signed-in user, looks a room up by its
 * key and joins it. The guest run carries one GuestRoad through version request, sign-in, linking,
 * manager wait and join; the steps leave their codes in that struct, and End turns them into
 * reports. Cancellation arrives through the shared login state: a 0 read between steps stops the
 * run. The fill functions prepare the operation record first, and the run functions then work from
 * it on the request's thread.
 */
#include "app/PortalRequest/ZivraClientSoapGuest.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "app/PortalRequest/ZivraClientSoapInterfaceInternal.h"
#include "app/PortalRequest/ZivraClientSoapSignIn.h"

namespace
{

const char* const kGuestService = "ZivraPortalGuestService";

// Without a login-state hook the answer is 1, so the checks for 0, which stand for a cancelled
// sign-in, do not fire.
int32_t State(const AppLogicServices& s) { return s.getLoginState ? s.getLoginState(s.context) : 1; }
void SetState(const AppLogicServices& s, int32_t v)
{
    if (s.setLoginState)
        s.setLoginState(s.context, v);
}

// Sends one progress event. The struct is cleared first because all sizeof(e) bytes are handed out
// and the address may be shorter than its field.
void ReportRoomLink(const AppLogicServices& s, uint32_t result, int32_t stage, const char* address)
{
    ZivraClientOutEventRoomLink_ e;
    memset(&e, 0, sizeof(e));
    e.result = (int32_t)result;
    e.stage = stage;
    ZivraClientSoapCopy(e.portalAddress, sizeof(e.portalAddress), address);
    if (s.outEvent)
        s.outEvent(s.context, ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, &e, sizeof(e));
}

void StopManagerClient(const AppLogicServices& s)
{
    if (s.sendEvent)
        s.sendEvent(s.context, ZIVRA_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, nullptr, 0);
}

void ClearGuestFeatures(const AppLogicServices& s)
{
    if (s.setGuestFeaturesValid)
        s.setGuestFeaturesValid(s.context, false);
}

// The stack's time-out as a guest portal's version request shows it: the HTTP stack reports
// "nothing exchanged" as 408; 28 is kept for stacks that report the transfer's own code.
bool IsTimeOut(uint32_t combined) { return combined == 408 || combined == 28; }

// One guest attempt's working state.
struct GuestRoad
{
    const AppLogicServices& s;
    ZivraClientSoapRequest* request;
    AppZcsoapClient* client;
    ZivraClientSoapGuestLogInOperation* op;
    // Must match the client's own proxy setting: Run and End use it to choose between the proxy's
    // and the portal's address in their reports.
    bool viaProxy;
    // Starts as the record's portal address and changes with a redirect or a switch to https;
    // later steps and reports read it here, so they follow the change.
    char address[257];
    // The step last tried, not the last that succeeded: it is set before that step's result is
    // judged, and End puts it in the failure report.
    int32_t stage;
    uint32_t returned; // the last operation's returned result
    // The last answer folded into one number, 0 for success. Kept apart from returned, because a
    // status of 200 folds to 0 whatever the result word says.
    uint32_t combined;
    bool linked;
    // Set when the manager wait was cancelled; End then sends no end report and no stop event.
    bool cancelledWait;
};

const char* Path(const GuestRoad& g) { return g.viaProxy ? "Web Proxy" : "Direct"; }

// Ends the attempt: the end report, then the room-link report of how far it came.
void End(GuestRoad& g)
{
    const AppLogicServices& s = g.s;
    const int32_t state = State(s);
    const uint32_t R = g.returned;
    // The operation's own code wins over the derived ones. With R at 0, a linked guest gives 0 and
    // an unlinked one 2002; a state of 0 then replaces the reason with 2003. So R = 500 with state
    // 0 is reported with 500 as the result and 2003 as the reason.
    int32_t reason = R != 0 ? (int32_t)R : (g.linked ? 0 : 2002);
    if (state == 0)
        reason = 2003;
    if (!g.cancelledWait)
    {
        // The manager client is stopped unless the guest is linked without error or cancel; after
        // a full success it has to keep running.
        if (R != 0 || !g.linked || state == 0)
        {
            KEM_LOG_WARNING(AppLogCategory(), "Guest login failed error = %u, linked = %u and logninState = %u", R,
                            (unsigned)g.linked, (unsigned)state);
            StopManagerClient(s);
        }
        // Whatever ended the attempt short of signed in is reported as its failure.
        ZivraClientSoapReportLoginEnd(s, R != 0 ? R : (uint32_t)reason, reason, g.linked, true);
    }
    // Taken by a full success and by a cancelled wait. For the success R, reason and combined are
    // all 0, the Joined event has already gone out, and the state is set back to 1.
    if ((g.cancelledWait || (R == 0 && reason == 0)) && g.combined == 0)
    {
        if (state == 0)
        {
            KEM_LOG_WARNING(AppLogCategory(), "Guest login faileddue to user cancel");
            ReportRoomLink(s, 0, ZivraClientRoomLinkCancelled, g.address);
            ClearGuestFeatures(s);
        }
        SetState(s, 1);
        return;
    }
    // 407 is the proxy asking for its own authentication, so the report names the proxy's address;
    // other failures name the portal's.
    const bool proxyAddress = g.viaProxy && R == 407;
    ReportRoomLink(s, g.combined, g.stage, proxyAddress ? g.client->webProxyAddress : g.address);
    KEM_LOG_WARNING(AppLogCategory(), "Guest login failed error = %u, errorCombo = %u", R != 0 ? R : (uint32_t)reason,
                    g.combined);
    ClearGuestFeatures(s);
    SetState(s, 1);
}

// The portal's version on the guest service, at most two attempts; false when the attempt ends.
bool AskVersion(GuestRoad& g, AppZcsoapPortalVersionRecord* version)
{
    // A true result lets Run go on to the sign-in. The second round is spent on one change: a
    // redirect target, no proxy, or https.
    const AppLogicServices& s = g.s;
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        char where[257];
        ZivraClientSoapCopy(where, sizeof(where), g.address);
        AppZcsoapClientSetPortal(g.client, where, kGuestService, "", "");
        SetState(s, 2);
        memset(version, 0, sizeof(*version));
        version->head.requestType = 34;
        version->head.httpStatus = 200;
        version->result = AppZcsoapResultFailure;
        g.returned = AppZcsoapGetPortalVersionRequest(g.client, version, kGuestService);
        g.combined = ZivraClientSoapCombineResult(version->head.pluginResult, version->head.httpStatus, version->result);
        if (State(s) == 0 || g.combined == 0)
            return State(s) != 0;
        // A 301 arrives here too, since the combining step returns 302 for both. The target is
        // used if ZivraClientSoapAcceptHttpsRedirect takes it; otherwise the attempt ends with the
        // address unchanged.
        if (g.combined == 302)
        {
            KEM_LOG_INFO(AppLogCategory(), "Got HTTP_302_REDIRECT error after %d attempt", attempt);
            char next[257] = "";
            if (!ZivraClientSoapAcceptHttpsRedirect(g.address, version->redirectUrl, next, sizeof(next)))
                return false;
            ZivraClientSoapCopy(g.address, sizeof(g.address), next);
            continue;
        }
        if (IsTimeOut(g.combined))
        {
            KEM_LOG_INFO(AppLogCategory(), "Got TIMED_OUT error after %d attempt", attempt);
            // The proxy is the first thing dropped after a time-out; the switch to https is for a
            // direct connection. The client's proxy fields and viaProxy change together, or the
            // reports would name the wrong address.
            if (g.viaProxy)
            {
                AppZcsoapClientSetWebProxy(g.client, "", "", "", "");
                g.viaProxy = false;
                continue;
            }
            if (strncasecmp(g.address, "https://", 8) != 0 && ZivraClientSoapSwitchToHttps(g.address, sizeof(g.address)))
                continue;
            return false;
        }
        KEM_LOG_ERROR(AppLogCategory(),
                      "GetPortalVersionRequest for guest login failed %d time with plugin error = %d and HTTP status "
                      "code = %d using path = %s",
                      attempt, (int)g.combined, (int)g.op->login.head.httpStatus, Path(g));
        // A portal that cannot say its version may still take the guest.
        return g.returned == 500;
    }
    return false;
}

// The guest's sign-in record as the link step takes it.
void ToLogInRecord(const GuestRoad& g, AppZcsoapLogInOperation* login)
{
    // Maps the guest answer onto the record type that LoginLinkEndPointAndReportSuccess takes. The
    // record comes from a plain new and holds undetermined bytes, so it is cleared before the
    // fields are set.
    const AppZcsoapLogInGuestRecord& a = g.op->login;
    memset(login, 0, sizeof(*login));
    login->login.head = a.head;
    login->login.clientType = g.op->clientType;
    ZivraClientSoapCopyField(login->login.pak, a.pak);
    ZivraClientSoapCopyField(login->login.managerAddress, a.managerAddress);
    ZivraClientSoapCopyField(login->login.proxyAddress, a.proxyAddress);
    if (g.op->locationTag[0])
        ZivraClientSoapCopyField(login->login.locationTag, g.op->locationTag);
    else
        ZivraClientSoapCopyField(login->login.locationTag, a.locationTag);
    login->login.proxyKind = a.proxyKind;
    ZivraClientSoapCopyField(login->login.reverseProxyAddress, a.reverseProxyAddress);
    ZivraClientSoapCopyField(login->login.clientExternalIp, a.clientExternalIp);
    ZivraClientSoapCopyField(login->login.pak2, a.pak2);
    ZivraClientSoapCopyField(login->portalAddress, g.address);
    ZivraClientSoapCopyField(login->userName, a.userName);
}

// Runs the steps in order; each exit passes through End once, which sends the closing reports and
// resets the state. The state is 2 during the version request, 5 for the sign-in, 6 once that is
// answered, 8 for linking and 9 for the manager wait.
void Run(GuestRoad& g)
{
    const AppLogicServices& s = g.s;
    ZivraClientSoapGuestLogInOperation* op = g.op;
    ZivraClientSoapCopyField(g.address, op->portalAddress);
    if (!strstr(g.address, "//"))
        ZivraClientSoapAddHttpScheme(g.address, sizeof(g.address));
    size_t length = strlen(g.address);
    if (length && g.address[length - 1] != '/' && length + 1 < sizeof(g.address))
        strcat(g.address, "/");
    // The 9 is the length of "services/": with 247 characters the result fills 256 plus the
    // terminator, and a longer address stays without the suffix.
    if (!strstr(g.address, "services/") && strlen(g.address) + 9 < sizeof(g.address))
        strcat(g.address, "services/");
    StopManagerClient(s);
    KEM_LOG_DEBUG(AppLogCategory(), "Sending LogInGuest request to %s", g.address);

    AppZcsoapPortalVersionRecord version;
    if (!AskVersion(g, &version))
        return End(g);

    // The guest sign-in.
    SetState(s, 5);
    op->login.result = AppZcsoapResultFailure;
    g.returned = AppZcsoapLogInGuest(g.client, &op->login);
    if (g.returned == 301)
        g.returned = 302;
    g.combined = ZivraClientSoapCombineResult(op->login.head.pluginResult, op->login.head.httpStatus, op->login.result);
    g.stage = ZivraClientRoomLinkSignedIn;
    if (State(s) == 0)
        return End(g);
    SetState(s, 6);
    ZivraClientSoapReportLogin(s, g.returned, g.viaProxy ? g.client->webProxyAddress : g.address, op->login.guestName);
    if (g.returned != 0 || g.combined != 0)
    {
        KEM_LOG_WARNING(AppLogCategory(), "Guest login failed with error = %d", (int)g.returned);
        return End(g);
    }
    ReportRoomLink(s, 0, ZivraClientRoomLinkSignedIn, g.address);
    const bool features = ZivraClientSoapAskPortalFeatures(s, g.client, true);
    SetState(s, 8);

    // Link the endpoint to the guest, then wait for the manager registration.
    AppZcsoapLogInOperation* login = new AppZcsoapLogInOperation;
    ToLogInRecord(g, login);
    const uint32_t linked =
        LoginLinkEndPointAndReportSuccess(s, g.client, login, g.address, &version, features, op->login.guestId);
    KemMemoryWipe(login, sizeof(*login));
    delete login;
    g.stage = ZivraClientRoomLinkLinked;
    g.returned = linked;
    if (linked != 0 || State(s) == 0)
    {
        KEM_LOG_WARNING(AppLogCategory(), "Guest login failed with error = %d loginstate = %d", (int)linked,
                        (int)State(s));
        if (linked == 0)
            g.linked = true;
        return End(g);
    }
    g.linked = true;
    SetState(s, 9);
    bool cancelled = false;
    const bool active = LoginWaitForLinking(s, &cancelled, true);
    if (cancelled)
    {
        // combined is still 0 from the sign-in, so End takes its cancel branch and, with the state
        // at 0, reports the Cancelled stage.
        g.cancelledWait = true;
        return End(g);
    }
    if (!active || State(s) == 0)
    {
        KEM_LOG_WARNING(AppLogCategory(), "Guest login failed with error = %d loginstate = %d linked = %d", 0,
                        (int)State(s), (int)active);
        // An inactive registration takes back the linked flag, so End, with R at 0 and no cancel,
        // derives the reason 2002.
        g.linked = active;
        return End(g);
    }
    ReportRoomLink(s, 0, ZivraClientRoomLinkLinked, g.address);
    if (State(s) == 0)
    {
        KEM_LOG_WARNING(AppLogCategory(), "Guest login cancelled in loginstate = %d, loginWaiter.loginState = %d", 0,
                        (int)State(s));
        return End(g);
    }

    // Endpoint details and the join.
    if (ZivraClientSetEndpointDetails(s, g.client, op->login.guestId) != 0)
        KEM_LOG_WARNING(AppLogCategory(), "Guest login - SetEndpoint features failed");
    else
        KEM_LOG_INFO(AppLogCategory(), "Guest login - SetEndpoint features completed");
    AppZcsoapJoinConferenceGuestRecord join;
    memset(&join, 0, sizeof(join));
    join.head.requestType = ZivraClientSoapGuestLogIn;
    join.head.httpStatus = 200;
    join.head.requestTag = op->login.head.requestTag;
    join.guestId = op->login.guestId;
    ZivraClientSoapCopyField(join.roomPin, op->roomPin);
    ZivraClientSoapCopyField(join.referenceNumber, op->referenceNumber);
    join.result = AppZcsoapResultFailure;
    g.returned = AppZcsoapJoinConferenceGuest(g.client, &join);
    g.combined = ZivraClientSoapCombineResult(join.head.pluginResult, join.head.httpStatus, join.result);
    g.stage = ZivraClientRoomLinkJoined;
    if (!join.ok)
    {
        // Overwrites a possible 0 from a status of 200. With R and combined both 0, End would take
        // a refused join for a success.
        g.combined = 1020;
        ZivraClientSoapGuestJoinFailure failure;
        memset(&failure, 0, sizeof(failure));
        failure.requestType = ZivraClientSoapGuestLogIn;
        failure.result = (int32_t)g.returned;
        failure.httpStatus = (int32_t)join.head.httpStatus;
        failure.requestTag = join.head.requestTag;
        failure.resultWord = (int32_t)join.result;
        failure.faultKind = (int32_t)join.faultKind;
        ZivraClientSoapReport(g.request, s, &failure, sizeof(failure));
        KEM_LOG_ERROR(AppLogCategory(),
                      "ZCSOAP_GUEST_LINK: AppZcsoapJoinConferenceGuest returned non-OK- error = %d, fault = %d, httop "
                      "code = %d",
                      (int)join.result, (int)join.faultKind, (int)join.head.httpStatus);
        return End(g);
    }
    ReportRoomLink(s, 0, ZivraClientRoomLinkJoined, g.address);
    End(g);
}

void ReportRoomLinkResult(const ZivraClientSoapRequest* request, const AppLogicServices& s, uint32_t result,
                          const AppZcsoapRecordHead& head, uint32_t resultWord, uint32_t faultKind)
{
    ZivraClientSoapRoomLinkResult payload;
    payload.requestType = ZivraClientSoapRoomLink;
    payload.result = (int32_t)result;
    payload.httpStatus = (int32_t)head.httpStatus;
    payload.requestTag = head.requestTag;
    payload.resultWord = (int32_t)resultWord;
    payload.faultKind = (int32_t)faultKind;
    ZivraClientSoapReport(request, s, &payload, sizeof(payload));
}

} // namespace

// Works on a record that is already cleared and has its head filled; clearing it here would lose
// the request type and tag. The PIN and the reference number stay beside the sign-in part until
// the join.
void ZivraClientSoapFillGuestLogIn(void* record, const ZivraClientPrivateSoapInEvent* input,
                                   const ZivraClientSoapRequest* request)
{
    auto* op = static_cast<ZivraClientSoapGuestLogInOperation*>(record);
    const auto& in = input->guestLogIn;
    if (in.portalAddress[0])
        ZivraClientSoapCopyField(op->portalAddress, in.portalAddress);
    else
        ZivraClientSoapCopyField(op->portalAddress, request->portalAddress);
    ZivraClientSoapCopyField(op->login.roomKey, in.roomKey);
    ZivraClientSoapCopyField(op->login.guestName, in.guestName);
    ZivraClientSoapCopyField(op->roomPin, in.roomPin);
    op->clientType = in.clientType;
    ZivraClientSoapCopyField(op->referenceNumber, in.referenceNumber);
    ZivraClientSoapCopyField(op->locationTag, in.locationTag);
    op->login.result = AppZcsoapResultFailure;
}

void ZivraClientSoapFillRoomLink(void* record, const ZivraClientPrivateSoapInEvent* input,
                                 const ZivraClientSoapRequest*)
{
    auto* op = static_cast<ZivraClientSoapRoomLinkOperation*>(record);
    const auto& in = input->roomLink;
    ZivraClientSoapCopyField(op->lookup.roomKey, in.roomKey);
    ZivraClientSoapCopyField(op->roomPin, in.roomPin);
    ZivraClientSoapCopyField(op->referenceNumber, in.referenceNumber);
    op->clientType = in.clientType;
    op->lookup.result = AppZcsoapResultFailure;
}

void ZivraClientSoapRunGuestLogIn(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                                  bool guestViaProxy)
{
    auto* op = static_cast<ZivraClientSoapGuestLogInOperation*>(request->operationRecord);
    op->clientType = ZivraClientSoapMapClientType(op->clientType);
    // The initialisers follow the field order of GuestRoad: empty address, stage before sign-in,
    // both codes 0, both flags false. A new field needs its value at the same position.
    GuestRoad g{s, request, client, op, guestViaProxy, {}, ZivraClientRoomLinkBeforeLogIn, 0, 0, false, false};
    Run(g);
}

// Two requests, lookup then join. A failed lookup and the join's outcome are each sent twice: in
// full as a private result, and as a ROOM_LINK event with one combined code.
void ZivraClientSoapRunRoomLink(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client)
{
    auto* op = static_cast<ZivraClientSoapRoomLinkOperation*>(request->operationRecord);
    KEM_LOG_DEBUG(AppLogCategory(), "Sending GetEntityByRoomKey request");
    ZivraClientSoapUseVersionedService(s, client);
    const uint32_t r = AppZcsoapGetEntityByRoomKey(client, &op->lookup);
    if (State(s) == 0)
        return ReportRoomLink(s, 0, ZivraClientRoomLinkCancelled, "");
    const AppZcsoapRecordHead& head = op->lookup.head;
    if (r != 0)
    {
        ReportRoomLinkResult(request, s, r, head, op->lookup.result, op->lookup.faultKind);
        return ReportRoomLink(s, ZivraClientSoapCombineResult(head.pluginResult, head.httpStatus, op->lookup.result),
                              ZivraClientRoomLinkLookupFailed, "");
    }
    const AppZcsoapEntity& room = op->lookup.entity;
    // Stays empty without the hook; a room with an owner id then counts as someone else's.
    char self[129] = "";
    if (s.getSelfEntityId)
        s.getSelfEntityId(s.context, self, sizeof(self));
    // The owner needs no PIN for a room of their own. With a PIN on the room, none given and
    // another owner, the join is not sent.
    if (room.roomHasPin && !op->roomPin[0] && strcmp(room.ownerId, self) != 0)
    {
        // Another user's room behind a PIN: asking the portal without one can only fail.
        AppZcsoapRecordHead refused = head;
        refused.httpStatus = 500;
        ReportRoomLinkResult(request, s, 500, refused, 0, 6);
        return ReportRoomLink(s, AppZcsoapResultWrongPin, ZivraClientRoomLinkLookupFailed, "");
    }
    AppZcsoapJoinConferenceRecord join;
    memset(&join, 0, sizeof(join));
    join.head.requestType = ZivraClientSoapRoomLink;
    join.head.httpStatus = 200;
    join.head.requestTag = head.requestTag;
    ZivraClientSoapCopyField(join.conferenceId, room.entityId);
    ZivraClientSoapCopyField(join.roomPin, op->roomPin);
    ZivraClientSoapCopyField(join.referenceNumber, op->referenceNumber);
    join.result = AppZcsoapResultFailure;
    KEM_LOG_INFO(AppLogCategory(), "Sending SOAP Join Conference request");
    const uint32_t joined = AppZcsoapJoinConference(client, &join);
    // Sent for success and failure alike: the Joined stage says that the join was tried, and the
    // combined code, 0 for a status of 200, says how it went.
    ReportRoomLinkResult(request, s, joined, join.head, join.result, join.faultKind);
    ReportRoomLink(s, ZivraClientSoapCombineResult(join.head.pluginResult, join.head.httpStatus, join.result),
                   ZivraClientRoomLinkJoined, "");
}

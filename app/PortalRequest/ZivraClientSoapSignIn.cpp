// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "app/PortalRequest/ZivraClientSoapSignIn.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemTime.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppLog.h"
#include "app/Helper/AppHelperRequest.h"
#include "appframework/call/KemClientUtils.h"
#include "app/PortalRequest/ZivraClientSoapInterfaceInternal.h"

namespace
{


// Searches without regard to case and returns a pointer into text itself, so the caller can
// measure the offset from the start. Returns null when nothing matches, and also for an empty
// text, because the loop then never runs.
const char* CaseFind(const char* text, const char* part)
{
    const size_t n = strlen(part);
    for (const char* p = text; *p; ++p)
        if (strncasecmp(p, part, n) == 0)
            return p;
    return nullptr;
}

// The sign-in attempt the calling request thread runs (none on other threads). A user who
// cancels and signs in again has given it up: from then on it reads as cancelled, writes no
// state, reports nothing and signs nobody in, whatever its portal still answers.
thread_local bool t_inAttempt = false;
// Means something only while t_inAttempt is true; the number of a finished attempt stays here and
// must not be read without looking at the flag first.
thread_local uint32_t t_attempt = 0;

// Ties the attempt to a block of code, so that every return from it clears the mark. A thread that
// kept the flag would have its later requests judged by an old attempt number and silently muted.
struct AttemptScope
{
    explicit AttemptScope(uint32_t attempt)
    {
        t_inAttempt = true;
        t_attempt = attempt;
    }
    ~AttemptScope() { t_inAttempt = false; }
};

// Compares the attempt number the logic holds now with the one this thread started under. Example:
// the thread runs attempt 4, the user cancels and starts attempt 5, and from then on this returns
// true. Outside an attempt, or without the getLoginAttempt hook, nothing counts as given up.
bool GivenUp(const AppLogicServices& s)
{
    return t_inAttempt && s.getLoginAttempt && s.getLoginAttempt(s.context) != t_attempt;
}

// State 0 means cancelled to all callers here. A given-up attempt reads as 0 even though the
// logic's real state belongs to a newer attempt; without a state hook the answer is 1, so the
// chain is not taken for cancelled.
int32_t State(const AppLogicServices& s)
{
    if (GivenUp(s))
        return 0;
    return s.getLoginState ? s.getLoginState(s.context) : 1;
}
// Writes go through here rather than straight to the hook, because the state word is shared with
// the next attempt: a late write from an old thread would overwrite the progress of the new one.
void SetState(const AppLogicServices& s, int32_t v)
{
    if (s.setLoginState && !GivenUp(s))
        s.setLoginState(s.context, v);
}
void Out(const AppLogicServices& s, uint32_t event, const void* payload, uint32_t size)
{
    if (s.outEvent && !GivenUp(s))
        s.outEvent(s.context, event, payload, size);
}
// False covers three cases: the attempt was given up, there is no hook, or the hook itself
// refused. A caller that wants to log only a real refusal has to ask GivenUp first, as
// PostSelfAccount does.
bool Internal(const AppLogicServices& s, uint32_t event, const void* payload, uint32_t size)
{
    return !GivenUp(s) && s.sendInternalEvent && s.sendInternalEvent(s.context, event, payload, size);
}
// how is 0 when an http timeout made the chain change to https, and 1 when the portal's redirect
// was followed.
void PostSwitched(const AppLogicServices& s, int32_t how) { Out(s, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_SWITCHED, &how, 4); }
const char* Path() { return ZivraClientSoapGetWebProxyUse() == 1 ? "Web Proxy" : "Direct"; }
// Looks for the text anywhere in the version. An empty version is not old, so callers that need a
// known version must test for that themselves.
bool IsVersionOld(const char* v) { return strstr(v, "2.1.") || strstr(v, "2.0."); }

// One attempt's working state.
struct Chain
{
    const AppLogicServices& s;
    // Borrowed from the caller. The chain changes its address, service, password and web proxy
    // while it runs, so a retry starts from whatever the step before left in it.
    AppZcsoapClient* client;
    AppZcsoapLogInOperation* op;
    AppZcsoapPortalVersionRecord version;
    // The portal address that reports, logs and the history use. During a redirect the client is
    // pointed at the new address first, and this field follows only once that address has answered
    // with 0.
    char address[257];
    // True while the address was written without https and the password has not yet been allowed
    // on it. Run clears it once the version step is over.
    bool plain;
    // Set only when a portal gave its version; otherwise the sign-in record is sent with an empty
    // version.
    bool haveVersion;
};

// Clears the record before each try, so a retry cannot show the version, redirect address or error
// of the try before. The result starts as failure for the case that the request ends without
// filling it in.
uint32_t AskVersion(Chain& c)
{
    memset(&c.version, 0, sizeof(c.version));
    c.version.head.requestType = 34;
    c.version.head.httpStatus = 200;
    c.version.result = AppZcsoapResultFailure;
    if (c.s.getLoginType && c.s.getLoginType(c.s.context) == AppZcsoapLoginTypeCac)
    {
        // The question goes out through a copy, so the service path and credentials of the real
        // client stay as the login request needs them. The copy holds the same secrets as the
        // original and is wiped before returning.
        AppZcsoapClient guest = *c.client;
        AppZcsoapClientSetPortal(&guest, c.client->portalAddress, "ZivraPortalGuestService", "", "");
        // A portal that asks every connection for a certificate sees the one the user chose
        // from the first request on.
        char cac[513] = "";
        if (c.s.getCacCertificate)
            c.s.getCacCertificate(c.s.context, cac, sizeof(cac));
        ZivraClientSoapCopy(guest.cacCertificateName, sizeof(guest.cacCertificateName), cac);
        const uint32_t r = AppZcsoapGetPortalVersionRequest(&guest, &c.version, "");
        AppZcsoapClientWipe(&guest);
        return r;
    }
    return AppZcsoapGetPortalVersionRequest(c.client, &c.version, "");
}

// Sends the login with the service path and credentials the client has at that moment, so
// SetPortal and, where it applies, UseVersioned must have run before. It relies on c.version from
// AskVersion to choose the form of the request.
uint32_t AskLogIn(Chain& c)
{
    char cac[513] = "";
    if (strstr(c.client->servicePath, "ZivraPortalCACService") && c.s.getCacCertificate)
        c.s.getCacCertificate(c.s.context, cac, sizeof(cac));
    // Written on every call, also with an empty name, so that a certificate left from an earlier
    // request is not offered to a service that does not use one.
    ZivraClientSoapCopy(c.client->cacCertificateName, sizeof(c.client->cacCertificateName), cac);
    const char* v = c.version.portalVersion;
    // The login type is sent only to a portal known to be newer. Example: "3.2.1" gives true,
    // while "2.3.4", "3.0.0" and an empty, unknown version give false.
    const bool withType = !(v[0] == 0 || strstr(v, "2.1.") || strstr(v, "2.2.") || strstr(v, "2.3.") || strstr(v, "3.0."));
    return AppZcsoapLogIn(c.client, &c.op->login, withType);
}

// Points the client at address; the setter may not read the client's own fields, so the
// service, address and names are copied first.
void SetPortal(Chain& c, const char* address, bool withPassword)
{
    char service[257], where[257];
    ZivraClientSoapCopy(service, sizeof(service), c.client->servicePath);
    ZivraClientSoapCopy(where, sizeof(where), address);
    AppZcsoapClientSetPortal(c.client, where, service, c.op->userName, withPassword ? c.op->password : "");
}

// The user name as log lines show it: personal text never goes into a log readable.
struct SafeName
{
    // The text lives inside this object. As a temporary in a log call it lasts until the end of
    // that full expression, so the pointer must not be kept.
    explicit SafeName(const char* name) { KemClientUtilsGetUnreadableCharInCharOut(name, text, sizeof(text), KemAllocatorGetDefault()); }
    char text[512];
};

// Changes the client only, not c.address, and logs whether the password goes along. A caller that
// moves to another address for good has to update c.address itself.
void PointAt(Chain& c, const char* address, bool withPassword)
{
    SetPortal(c, address, withPassword);
    KEM_LOG_DEBUG(AppLogCategory(), "Sending login request from User %s to Portal %s using path = %s %s",
                  SafeName(c.op->userName).text, address, Path(), withPassword ? "with password" : "without password");
}

// With proxyAddress set, the report names the web proxy instead of the portal, so that the user is
// told which of the two the result belongs to.
void ReportLogin(Chain& c, uint32_t result, bool proxyAddress)
{
    ZivraClientSoapReportLogin(c.s, result, proxyAddress ? c.client->webProxyAddress : c.address, c.op->userName);
}

// Asks the features the signed-in user has and applies them to the client.
void AskFeatures(Chain& c)
{
    // For these versions, or when none is known, nothing is asked and the client keeps the request
    // level and endpoint-details setting it already had.
    if (!c.version.portalVersion[0] || strstr(c.version.portalVersion, "2.1.") ||
        strstr(c.version.portalVersion, "2.2."))
    {
        KEM_LOG_WARNING(AppLogCategory(), "Portal version is very old");
        return;
    }
    ZivraClientSoapAskPortalFeatures(c.s, c.client, false);
}

int32_t MapClientType(int32_t t) { return ZivraClientSoapMapClientType(t); }

// The versioned service: "v1_1/" before the service path, namespace version "v1_1".
void UseVersioned(AppZcsoapClient* client)
{
    // The prefix test makes a second call harmless: "ZivraPortalX" becomes "v1_1/ZivraPortalX"
    // once and then stays so, instead of growing another prefix.
    if (strncmp(client->servicePath, "v1_1/", 5) != 0)
    {
        char service[257] = "v1_1/";
        ZivraClientSoapCopy(service + 5, sizeof(service) - 5, client->servicePath);
        AppZcsoapClientSetService(client, service);
    }
    AppZcsoapClientSetNamespaceVersion(client, "v1_1");
}

// This machine's names as the link requests send them (model "Unknown Device" when none).
void FillMachine(const AppLogicServices& s, char* name, char* version, char* os, char* model)
{
    // The destinations must hold at least 24 bytes for name, os and model and 32 for version.
    // Without its hook, name or version keeps what the record held before, which is why records
    // are zeroed when they are built.
    if (s.getProductName)
        s.getProductName(s.context, name, 24);
    if (s.getVersionTag)
        s.getVersionTag(s.context, version, 32);
    ZivraClientSoapGetOsName(s.getOsVersion ? s.getOsVersion(s.context) : 0, os);
    if (!s.getSystemModel || !s.getSystemModel(s.context, model, 24))
        ZivraClientSoapCopy(model, 24, "Unknown Device");
}

void PostSelfAccount(const AppLogicServices& s, const AppZcsoapEntity& entity)
{
    // The account is kept in the entity form of the API's records, as the own-account answer
    // gives it: the operation's packed entity puts every field after the entity type two bytes
    // early, so its display name read as the API's came without its first two letters.
    ZivraClientEntity record;
    memset(&record, 0, sizeof(record));
    ZivraClientSoapCopyEntity(&record, &entity);
    // Asked separately because Internal also returns false for a given-up attempt, and that would
    // be logged as an error although nothing went wrong.
    if (GivenUp(s))
        return;
    if (!Internal(s, APP_INTERNALEVENT_SELF_ACCOUNT_DATA, &record, sizeof(record)))
        KEM_LOG_WARNING(AppLogCategory(), "AppZcsoapLinkEndpoint for regular user: "
                                          "AppLogicSendEventSelfAccountDataZivraClientThread() returned error!");
    KEM_LOG_DEBUG(AppLogCategory(), "EntityID of linked user is %s", entity.entityId);
}

void PostSignedOut(const AppLogicServices& s, int32_t reason)
{
    if (!GivenUp(s))
        ZivraClientSoapPostSignedOut(s, reason);
}

} // namespace

// Turns the login answer into the sign-in record, links the endpoint as a guest or as a user, and
// hands the record to the logic only if linking worked and nobody cancelled. Returns 0, 2003 for a
// cancel, or the link error. A guestId of 0 means a regular user. Zero does not yet mean signed
// in: the caller still has to wait for the registration.
uint32_t LoginLinkEndPointAndReportSuccess(const AppLogicServices& s, AppZcsoapClient* client,
                                           AppZcsoapLogInOperation* op, const char* portalAddress,
                                           const AppZcsoapPortalVersionRecord* version, bool haveVersion,
                                           uint32_t guestId)
{
    AppZcsoapLogInRecord& login = op->login;
    // Carries the portal access key, so it is wiped before it is deleted. The function has a
    // single way out for that reason; a new early return would have to do both.
    AppSignInInfo* info = new AppSignInInfo;
    memset(info, 0, sizeof(*info));
    ZivraClientManagerAddress manager;
    // The portal address is the fallback: when the login answer names no manager, its host is used
    // with the default port.
    ZivraClientSoapSplitManagerAddress(login.managerAddress, portalAddress, &manager);
    ZivraClientSoapCopy(info->managerHost, sizeof(info->managerHost), manager.host);
    ZivraClientSoapCopy(info->managerPort, sizeof(info->managerPort), manager.port);
    ZivraClientSoapCopy(info->managerIdentity, sizeof(info->managerIdentity), manager.identity);
    info->secured = manager.secured;
    if (login.proxyKind == AppZcsoapProxyKindReverseProxy && login.reverseProxyAddress[0])
    {
        const char* a = login.reverseProxyAddress;
        const char* scheme = strstr(a, "://");
        const char* colon = strchr(scheme ? scheme + 3 : a, ':');
        const size_t hostLength = colon ? (size_t)(colon - a) : strlen(a);
        snprintf(info->reverseProxyHosts[0], sizeof(info->reverseProxyHosts[0]), "%.*s", (int)hostLength, a);
        snprintf(info->reverseProxyPorts[0], sizeof(info->reverseProxyPorts[0]), "%.7s", colon ? colon + 1 : "443");
        info->proxyCount = 1;
    }
    else if (login.proxyKind == AppZcsoapProxyKindProxy && login.proxyAddress[0])
    {
        // Split at the first colon: "proxy.example.org:3128" gives the host "proxy.example.org"
        // and the port "3128". Without a colon the whole text is the host and the port is "443".
        const char* colon = strchr(login.proxyAddress, ':');
        const size_t hostLength = colon ? (size_t)(colon - login.proxyAddress) : strlen(login.proxyAddress);
        snprintf(info->proxyHosts[0], sizeof(info->proxyHosts[0]), "%.*s", (int)hostLength, login.proxyAddress);
        snprintf(info->proxyPorts[0], sizeof(info->proxyPorts[0]), "%.7s", colon ? colon + 1 : "443");
        info->proxyCount = 1;
    }
    // Copied even when the answer gave no address for that kind; proxyCount is then 0 and tells
    // the reader that the lists are empty.
    info->proxyKind = login.proxyKind;
    ZivraClientSoapCopy(info->userName, sizeof(info->userName), op->userName);
    // The second key wins whenever the portal sent one. The same test decides cac2 below, so the
    // key in the record and the flag sent with the link request agree.
    ZivraClientSoapCopy(info->portalAccessKey, sizeof(info->portalAccessKey), login.pak2[0] ? login.pak2 : login.pak);
    ZivraClientSoapCopy(info->portalAddress, sizeof(info->portalAddress), portalAddress);
    ZivraClientSoapCopy(info->portalVersion, sizeof(info->portalVersion),
                        haveVersion && version ? version->portalVersion : "");
    ZivraClientSoapCopy(info->locationTag, sizeof(info->locationTag), login.locationTag);
    ZivraClientSoapCopy(info->externalAddress, sizeof(info->externalAddress), login.clientExternalIp);
    info->showDialPad = 1;
    info->showStartMeeting = 1;
    info->guestId = (int32_t)guestId;
    const bool cac2 = login.pak2[0] != 0;
    // A guest sign-in leaves the stored setting alone, and so does an attempt that was given up,
    // since the value would otherwise replace that of the running sign-in.
    if (guestId == 0 && !GivenUp(s))
    {
        if (s.setPortalIsCac2)
            s.setPortalIsCac2(s.context, cac2);
        if (void* config = s.getConfiguration ? s.getConfiguration(s.context) : nullptr)
            AppConfigurationSetPortalIsCac2(static_cast<AppConfiguration*>(config), cac2);
    }

    char eid[257] = "";
    if (s.getEndpointId)
        s.getEndpointId(s.context, eid, sizeof(eid));
    uint32_t result = 0;
    // Last look before the network request; after a cancel the endpoint is not linked at all.
    if (State(s) == 0)
        result = 2003;
    else if (guestId != 0)
    {
        SetState(s, 8);
        AppZcsoapLinkEndpointGuestRecord* link = new AppZcsoapLinkEndpointGuestRecord;
        memset(link, 0, sizeof(*link));
        link->head.requestType = 57;
        link->head.httpStatus = 200;
        link->guestId = guestId;
        // A guest is linked with the client type from the login answer, while a regular user below
        // is linked with the type the logic reports.
        link->clientType = MapClientType(login.clientType);
        ZivraClientSoapCopy(link->eid, sizeof(link->eid), eid);
        ZivraClientSoapCopy(link->zrIp, sizeof(link->zrIp), login.clientExternalIp);
        FillMachine(s, link->applicationName, link->applicationVersion, link->applicationOs, link->deviceModel);
        link->pak2Flag = cac2 ? 1 : 0;
        link->result = AppZcsoapResultFailure;
        AppZcsoapLinkEndpointGuest(client, link);
        // The outcome is put together from the transport error, the HTTP status and the portal's
        // own result, so all three have preset values before the request.
        result = ZivraClientSoapCombineResult(link->head.pluginResult, link->head.httpStatus, link->result);
        info->guestLogin = 1;
        delete link;
    }
    else
    {
        SetState(s, 8);
        AppZcsoapLinkEndpointRecord* link = new AppZcsoapLinkEndpointRecord;
        memset(link, 0, sizeof(*link));
        ZivraClientSoapCopy(link->eid, sizeof(link->eid), eid);
        link->head.requestType = 10;
        link->head.httpStatus = 200;
        link->clientType = MapClientType(s.getClientType ? s.getClientType(s.context) : 2);
        FillMachine(s, link->applicationName, link->applicationVersion, link->applicationOs, link->deviceModel);
        link->pak2Flag = cac2 ? 1 : 0;
        link->serviceKind = login.serviceKind;
        link->result = AppZcsoapResultFailure;
        result = AppZcsoapLinkEndpoint(client, link);
        // The account data goes to the logic before the signed-in event that follows below.
        if (result == 0)
            PostSelfAccount(s, link->entity);
        delete link;
    }
    if (result == 0)
    {
        // The link request may have taken long enough for the user to cancel. Then no signed-in
        // event is sent and the caller gets 2003 although the endpoint was linked.
        if (State(s) == 0)
            result = 2003;
        else if (t_inAttempt)
        {
            // With the attempt's number behind the record: the logic drops it when the attempt
            // was given up after the look above.
            uint8_t* tagged = new uint8_t[sizeof(*info) + 4];
            memcpy(tagged, info, sizeof(*info));
            memcpy(tagged + sizeof(*info), &t_attempt, 4);
            Internal(s, APP_INTERNALEVENT_USER_SIGNED_IN, tagged, sizeof(*info) + 4);
            KemMemoryWipe(tagged, sizeof(*info) + 4);
            delete[] tagged;
        }
        else
            Internal(s, APP_INTERNALEVENT_USER_SIGNED_IN, info, sizeof(*info));
    }
    KemMemoryWipe(info, sizeof(*info));
    delete info;
    return result;
}

namespace
{

// One wait on the link semaphore in the given state; false when cancelled or not runnable.
// One wait on the link semaphore; *released says whether a release ended it before its time.
bool WaitOnce(const AppLogicServices& s, int32_t state, uint32_t timeoutMs, bool* cancelled, bool* released)
{
    *released = false;
    // A cancel that came before the wait is posted as a sign-out here. *cancelled stays false, so
    // the caller goes on to report the end of the attempt.
    if (State(s) == 0)
    {
        PostSignedOut(s, 2);
        return false;
    }
    if (s.isClientStarted && !s.isClientStarted(s.context))
    {
        KEM_LOG_WARNING(AppLogCategory(), "ZivraClient is not running");
        return false;
    }
    SetState(s, state);
    // The word is 1 while this thread waits. Reading 2 afterwards means that someone cancelled the
    // wait, which the semaphore's release alone would not tell. It must be set before waiting and
    // read before it is put back to 0.
    if (s.setLinkWaitWord)
        s.setLinkWaitWord(s.context, 1);
    // Without the hook released stays false, and WaitWhileRegistration then treats the wait as
    // having run out.
    if (s.waitLinkSemaphore)
        *released = s.waitLinkSemaphore(s.context, timeoutMs);
    const int32_t word = s.getLinkWaitWord ? s.getLinkWaitWord(s.context) : 0;
    if (s.setLinkWaitWord)
        s.setLinkWaitWord(s.context, 0);
    if (word == 2)
        *cancelled = true;
    if (State(s) == 0)
        PostSignedOut(s, 2);
    return word != 2;
}

// WaitForLinking works with three values: 0 is where the first wait starts, 1 needs the second
// wait, and 2 is the active status that counts as success. Without the hook the status is 0.
int32_t Registration(const AppLogicServices& s) { return s.getRegistrationState ? s.getRegistrationState(s.context) : 0; }

// Waits (state 7 or 10) until the registration leaves the status it had, for at most ms in all: a
// release that left it unchanged (the report of an earlier connection, the manager reset at a
// call's end overlapping a sign-out) does not end the wait. False when cancelled or signed out.
bool WaitWhileRegistration(const AppLogicServices& s, int32_t state, int32_t status, uint32_t ms, bool* cancelled)
{
    // The end is fixed once, before the loop. Giving each round the full time again would let a
    // series of unrelated releases stretch the wait without limit.
    const KemTime deadline = KemTimeGetCurrentMonotonicTime() + KemTime(ms) * KEM_TIME_NS_PER_MS;
    uint32_t left = ms;
    for (;;)
    {
        bool released = false;
        if (!WaitOnce(s, state, left, cancelled, &released))
            return false;
        const KemTime now = KemTimeGetCurrentMonotonicTime();
        // A wait that ran out its time is the end of it, whatever the clock says.
        if (!released || Registration(s) != status || now >= deadline)
            return true;
        // Rounds up to whole milliseconds: with 1,500,000 ns left the next wait is 2 ms. Since now
        // is before the deadline here, the result is at least 1 and the loop cannot spin on waits
        // of 0 ms.
        left = uint32_t((deadline - now + KEM_TIME_NS_PER_MS - 1) / KEM_TIME_NS_PER_MS);
    }
}

// Waits in two stages: first for the status to leave 0, then, if it became 1, for it to leave 1.
// Only status 2 at the end gives true. Example: 0, then 1, then 2 succeeds; 0, then 1, then back
// to 0 fails. With linkFirst set it waits at least once even if the status is already 1 or 2.
bool WaitForLinking(const AppLogicServices& s, bool* cancelled, bool linkFirst)
{
    *cancelled = false;
    bool waited = false;
    if (!linkFirst && (Registration(s) == 1 || Registration(s) == 2))
        KEM_LOG_INFO(AppLogCategory(), "Login Wait For Linking did not wait because end point status is %d",
                     Registration(s));
    else
    {
        if (!WaitWhileRegistration(s, 7, 0, 60000, cancelled))
            return false;
        waited = true;
    }
    if (Registration(s) == 1)
    {
        // The configured timeout applies only if the first stage really waited; when the status
        // was already 1 on entry, 60 seconds are used.
        uint32_t seconds = 60;
        if (waited && s.getConfiguration && s.getConfiguration(s.context))
            seconds = AppConfigurationGetBindUserWaitTimeout(static_cast<AppConfiguration*>(s.getConfiguration(s.context)));
        if (!WaitWhileRegistration(s, 10, 1, seconds * 1000, cancelled))
            return false;
    }
    if (Registration(s) == 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "ZCSOAP_LOGIN:  LoginWaitForLinking got  _ACTIVE");
        return true;
    }
    return false;
}

// Order matters to the receiver: the state goes back to 1, then the link event carries the reason,
// and the signed-in or signed-out event comes last. A result of 0 without linked still ends as
// signed out.
void ReportLoginEnd(const AppLogicServices& s, uint32_t result, int32_t reason, bool linked, bool guest)
{
    SetState(s, 1);
    Out(s, ZIVRA_CLIENT_OUT_EVENT_LINKE, &reason, sizeof(reason));
    if (result != 0 || !linked)
    {
        ZivraClientOutEventSignedOut_ e{0, reason, (uint8_t)(guest ? 1 : 0)};
        Out(s, ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, &e, sizeof(e));
    }
    else
        Out(s, ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0);
}

// Works out one reason for the end and sends every closing report. A cancel outranks all else:
// after EndAttempt(c, 0, false) with state 0 the reason goes from 2002 to 2003 and the result
// becomes 2003 as well. With result 0, linked set and a state other than 0 the reason is 0.
void EndAttempt(Chain& c, uint32_t result, bool linked)
{
    const AppLogicServices& s = c.s;
    if (GivenUp(s))
    {
        // Its end was the cancel; another attempt may run now and owns every report.
        KEM_LOG_INFO(AppLogCategory(), "Sign-in to portal %s given up by the user has ended", c.address);
        return;
    }
    // Must be read before ReportLoginEnd, which sets the state to 1 and so erases the sign of a
    // cancel.
    const int32_t state = State(s);
    int32_t reason = result != 0 ? (int32_t)result : 2002;
    if (result == 0 && linked)
        reason = 0;
    if (state == 0)
        reason = 2003;
    // A sign-in that did not end signed in is a failure, whatever step it stopped at.
    if (reason != 0 && result == 0)
        result = (uint32_t)reason;
    if (result == 0 && linked && state != 0)
    {
        if (s.setClientType)
            s.setClientType(s.context, c.op->login.clientType);
    }
    else
    {
        KEM_LOG_WARNING(AppLogCategory(), "Login failed error = %u, linked = %u and logninState = %u", result,
                        (unsigned)linked, (unsigned)state);
        if (s.sendEvent)
            s.sendEvent(s.context, ZIVRA_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, nullptr, 0);
        // Both values are treated as a timeout; this affects the log line only.
        if (result == 28 || result == 408)
            KEM_LOG_ERROR(AppLogCategory(), "Attempt to sign-in to portal %s timedout", c.address);
    }
    ReportLoginEnd(s, result, reason, linked, false);
    if (result == 0 && linked)
    {
        // Only a completed sign-in enters the history, with the final address after any redirect
        // and the user name as the portal gave it, if it did. A refused event is logged but does
        // not undo the sign-in.
        ZivraClientPortalAccount account;
        memset(&account, 0, sizeof(account));
        ZivraClientSoapCopy(account.portalAddress, sizeof(account.portalAddress), c.address);
        ZivraClientSoapCopy(account.userName, sizeof(account.userName), c.op->userName);
        if (!Internal(s, APP_INTERNALEVENT_PORTAL_HISTORY, &account, sizeof(account)))
            KEM_LOG_WARNING(AppLogCategory(), "Failed to send portal account!");
    }
    SetState(s, 1);
}

// Judges the target against c.address, so that field must still hold the address the request was
// sent to. next needs room for 257 bytes and is not written on false.
bool Redirect(Chain& c, const char* url, char* next)
{
    return ZivraClientSoapAcceptHttpsRedirect(c.address, url, next, 257);
}

// The chain after the common frame; returns with the attempt reported (or silently after a
// cancelled link wait).
void Run(Chain& c)
{
    const AppLogicServices& s = c.s;
    AppZcsoapLogInOperation* op = c.op;
    KEM_LOG_DEBUG(AppLogCategory(), "Sending LogIn request");
    op->login.serviceKind = s.getLoginType && s.getLoginType(s.context) == AppZcsoapLoginTypeCac ? 4 : 1;

    ZivraClientSoapCopy(c.address, 257, op->portalAddress);
    // A bare host is asked over https, with the password: it goes over plain http only to an
    // address the user wrote with "http://" (the GUI has the user confirm that), and there
    // the first request still goes without it.
    c.plain = false;
    if (!strstr(c.address, "//"))
        ZivraClientSoapAddHttpsScheme(c.address, sizeof(c.address));
    else if (strncasecmp(c.address, "https", 5) != 0)
        c.plain = true;
    // There is a "//" by now, either from the user or from the added scheme, so the pointer is not
    // null.
    char* rest = strstr(c.address, "//") + 2;
    if (ZivraClientSoapIsIpv6Address(rest) && !strchr(c.address, ']'))
    {
        char fixed[257];
        size_t restLength = strlen(rest);
        const bool slash = restLength && rest[restLength - 1] == '/';
        snprintf(fixed, sizeof(fixed), "%.*s[%.*s]%s", (int)(rest - c.address), c.address,
                 (int)(restLength - (slash ? 1 : 0)), rest, slash ? "/" : "");
        KEM_LOG_DEBUG(AppLogCategory(), "Sign-in to portal - IP V6 address is corrected from %s to %s", c.address, fixed);
        ZivraClientSoapCopy(c.address, sizeof(c.address), fixed);
    }
    size_t length = strlen(c.address);
    // The slash has to come before "services/" is added. Both additions are left out when the
    // buffer has no room for them.
    if (length && c.address[length - 1] != '/' && length + 1 < sizeof(c.address))
        strcat(c.address, "/");
    if (!strstr(c.address, "services/") && strlen(c.address) + 9 < sizeof(c.address))
        strcat(c.address, "services/");
    ZivraClientSoapCopy(op->portalAddress, sizeof(op->portalAddress), c.address);
    PointAt(c, c.address, !c.plain);

    // The portal's version.
    if (State(s) == 0)
        return EndAttempt(c, 0, false);
    SetState(s, 2);
    uint32_t r = AskVersion(c);
    if (State(s) == 0)
        return EndAttempt(c, 0, false);
    // On an http address a 401 is the expected reply to the question without a password, so it is
    // asked again with the password. On https the password was sent the first time and the 401
    // stands.
    if (r == 401 && c.plain)
    {
        PointAt(c, c.address, true);
        SetState(s, 2);
        r = AskVersion(c);
    }
    if (r != 500 && c.version.head.pluginResult == 60)
        return EndAttempt(c, 60, false);
    // A portal that does not answer on http may listen on https only. The address itself is
    // changed here, so all later requests and reports use the new scheme.
    if (r == 408 && c.plain && ZivraClientSoapSwitchToHttps(c.address, sizeof(c.address)))
    {
        c.plain = false;
        PostSwitched(s, 0);
        PointAt(c, c.address, true);
        r = AskVersion(c);
        if (r == 0)
            KEM_LOG_DEBUG(AppLogCategory(), "Login - http timeout and https is successful");
    }
    if (State(s) == 0)
        return EndAttempt(c, 0, false);
    c.plain = false;
    // From here on the client has the password whatever the scheme, ready for a redirect, a direct
    // retry or the login. SetPortal is used because no request follows at once that PointAt should
    // log.
    SetPortal(c, c.address, true);
    bool skipChecks = false;
    if (r == 301 || r == 302)
    {
        char next[257] = "";
        // A redirect that Redirect does not accept ends the attempt with 6, before the client,
        // which holds the password, is pointed at the new address.
        if (!Redirect(c, c.version.redirectUrl, next))
            return EndAttempt(c, 6, false);
        SetPortal(c, next, true);
        KEM_LOG_DEBUG(AppLogCategory(), "Redirecting portal version request from %s to %s", c.address, next);
        PostSwitched(s, 1);
        SetState(s, 2);
        r = AskVersion(c);
        if (State(s) == 0)
            return EndAttempt(c, 0, false);
        if (r == 0)
        {
            SetState(s, 3);
            // The new address is adopted only after it answered. Just one redirect is followed: a
            // second 301 or 302 leaves r as it is and the old address in c.address.
            ZivraClientSoapCopy(c.address, sizeof(c.address), next);
            ZivraClientSoapCopy(op->portalAddress, sizeof(op->portalAddress), next);
        }
    }
    if (r != 0 && r != 301 && r != 302 && r != 401)
    {
        KEM_LOG_ERROR(AppLogCategory(),
                      "Portal Version request failed with plugin error = %d and HTTP status code =%d using path = %s",
                      (int)c.version.head.pluginResult, (int)c.version.head.httpStatus, Path());
        if (ZivraClientSoapGetWebProxyUse() == 1)
        {
            // A failure may be the web proxy's fault, so the question is repeated without it. The
            // proxy stays removed from this client afterwards, also when the second try fails.
            AppZcsoapClientSetWebProxy(c.client, "", "", "", "");
            SetState(s, 2);
            const uint32_t again = AskVersion(c);
            SetState(s, 3);
            if (again == 0)
            {
                // Remembers that the direct path works, so later calls of
                // ZivraClientSoapGetWebProxyUse no longer choose the proxy. If the retry fails, r
                // keeps the error of the first try.
                ZivraClientSoapSetWebProxyUse(2);
                KEM_LOG_INFO(AppLogCategory(), "Portal Version response received on attempt using direct path");
                c.haveVersion = true;
                skipChecks = true;
                r = 0;
            }
            else
                KEM_LOG_ERROR(AppLogCategory(),
                              "Portal Version request failed again with plugin error = %d and HTTP status code = %d "
                              "using direct path",
                              (int)c.version.head.pluginResult, (int)c.version.head.httpStatus);
        }
    }
    if (r == 0 && !skipChecks)
    {
        if (!c.version.portalVersion[0])
            KEM_LOG_ERROR(AppLogCategory(), "Portal Version response received in no version information");
        else
        {
            KEM_LOG_INFO(AppLogCategory(), "Portal Version is %s", c.version.portalVersion);
            c.haveVersion = true;
            const bool cac = s.getLoginType && s.getLoginType(s.context) == AppZcsoapLoginTypeCac;
            // The versioned service is chosen only when the version is known and not old. A
            // certificate login keeps its service path.
            if (!IsVersionOld(c.version.portalVersion) && !cac)
                UseVersioned(c.client);
        }
    }
    if (State(s) == 0)
        return EndAttempt(c, 0, false);
    // Only these results stop the attempt here. Any other failed version request, such as 500,
    // lets the login go ahead without a known version.
    if (r == 401 || r == 28 || r == 408 || r == 407)
    {
        // 407 is a request for proxy credentials, so with the web proxy in use the report names
        // the proxy; for the other results it names the portal.
        ReportLogin(c, r, ZivraClientSoapGetWebProxyUse() == 1 && r == 407);
        return EndAttempt(c, r, false);
    }

    // Log in.
    SetState(s, 5);
    r = AskLogIn(c);
    if (State(s) == 0)
        return EndAttempt(c, 0, false);
    if (r != 500 && op->login.head.pluginResult == 60)
        return EndAttempt(c, 60, false);
    if (r == 408 && c.plain && ZivraClientSoapSwitchToHttps(c.address, sizeof(c.address)))
    {
        c.plain = false;
        PostSwitched(s, 0);
        PointAt(c, c.address, true);
        r = AskLogIn(c);
        if (r == 0)
            KEM_LOG_DEBUG(AppLogCategory(), "Login - http timeout and https is successful");
    }
    if (r == 301 || r == 302)
    {
        char next[257] = "";
        // Checked in the same way as for the version request: the login carries the password, so a
        // target that is not accepted ends the attempt.
        if (!Redirect(c, op->login.redirectUrl, next))
            return EndAttempt(c, 6, false);
        KEM_LOG_DEBUG(AppLogCategory(), "Redirecting login request from User %s to Portal %s using path = %s",
                      SafeName(op->userName).text, next, Path());
        SetPortal(c, next, true);
        PostSwitched(s, 1);
        SetState(s, 5);
        r = AskLogIn(c);
        if (r == 0)
        {
            SetState(s, 6);
            ZivraClientSoapCopy(c.address, sizeof(c.address), next);
            ZivraClientSoapCopy(op->portalAddress, sizeof(op->portalAddress), next);
        }
    }
    else if (r != 0 && r != 401)
    {
        KEM_LOG_ERROR(AppLogCategory(), "LogIn request failed with plugin error = %d and HTTP status code = %d using path = %s",
                      (int)op->login.head.pluginResult, (int)op->login.head.httpStatus, Path());
        // Same retry without the web proxy as in the version step, this time with the login
        // itself.
        if (ZivraClientSoapGetWebProxyUse() == 1)
        {
            AppZcsoapClientSetWebProxy(c.client, "", "", "", "");
            SetState(s, 5);
            const uint32_t again = AskLogIn(c);
            SetState(s, 6);
            if (again == 0)
            {
                ZivraClientSoapSetWebProxyUse(2);
                KEM_LOG_INFO(AppLogCategory(), "LogIn response received on attempt using direct path");
                r = 0;
            }
            else
                KEM_LOG_ERROR(AppLogCategory(),
                              "LogIn request failed again with plugin error = %d and HTTP status code =%d using direct path",
                              (int)op->login.head.pluginResult, (int)op->login.head.httpStatus);
        }
    }
    else if (r == 0)
    {
        KEM_LOG_INFO(AppLogCategory(), "LogIn response received");
        AskFeatures(c);
    }
    if (State(s) == 0)
        return EndAttempt(c, 0, false);

    if (r == 0 && !GivenUp(s))
    {
        // Kept so that ZivraClientSoapRunAuthToken can fall back on it when no token can be had;
        // that method clears it once a token has arrived.
        ZivraClientSoapSetSavedPassword(op->password);
        AppZcsoapUserNameRecord user;
        memset(&user, 0, sizeof(user));
        user.head.requestType = 39;
        user.head.httpStatus = 200;
        user.result = AppZcsoapResultFailure;
        user.loginType = s.getLoginType ? s.getLoginType(s.context) : 1;
        const uint32_t named = AppZcsoapGetUserNameRequest(c.client, &user);
        SetState(s, 4);
        // A failed or empty answer is no error: the name the user typed stays in use. This runs
        // before the login report so that the report already shows the portal's name.
        if (named == 0 && user.realUserName[0])
        {
            // Both copies change together, because the link request uses the client's name while
            // the reports and the history use the operation's.
            ZivraClientSoapCopy(op->userName, sizeof(op->userName), user.realUserName);
            ZivraClientSoapCopy(c.client->userName, sizeof(c.client->userName), user.realUserName);
        }
    }
    ReportLogin(c, r, ZivraClientSoapGetWebProxyUse() == 1);
    if (r != 0)
        return EndAttempt(c, r, false);

    // Link the endpoint, then wait for the manager registration.
    const uint32_t linked = LoginLinkEndPointAndReportSuccess(s, c.client, op, c.address, &c.version, c.haveVersion, 0);
    if (State(s) == 0)
    {
        // The endpoint was linked before the cancel was seen, so the logic is told about the
        // sign-out as well. If linking failed there is nothing to sign out from.
        if (linked == 0)
            PostSignedOut(s, 2);
        return EndAttempt(c, 2003, linked == 0);
    }
    SetState(s, 9);
    if (linked != 0)
    {
        KEM_LOG_ERROR(AppLogCategory(), "LinkEndpoint request failed with error %d", (int)linked);
        return EndAttempt(c, linked, false);
    }
    bool cancelled = false;
    const bool active = WaitForLinking(s, &cancelled, false);
    if (cancelled)
        return;
    // Linking alone is not enough: when the registration did not become active in time, the
    // attempt ends with 2002 and the user is reported as signed out.
    EndAttempt(c, active ? 0 : 2002, true);
}

#pragma pack(push, 1)
// Passed on as raw bytes, so order and sizes are fixed: five fields of 4 bytes, 257 for the token
// and 3 of padding make 280, which the assertion below checks.
struct AuthTokenPayload
{
    int32_t requestType;
    int32_t pluginResult;
    int32_t httpStatus;
    uint32_t requestTag;
    uint32_t result;
    char token[257];
    uint8_t pad[3];
};
#pragma pack(pop)
static_assert(sizeof(AuthTokenPayload) == 280, "token payload");

#pragma pack(push, 1)
struct ResultPayload20
{
    int32_t requestType;
    int32_t pluginResult;
    int32_t httpStatus;
    uint32_t requestTag;
    uint32_t result;
};
#pragma pack(pop)

} // namespace

// Types 0, 1 and 3 to 10 pass unchanged and all else becomes 2. Example: 7 stays 7, while 11 and
// -1 give 2.
int32_t ZivraClientSoapMapClientType(int32_t t) { return (t == 0 || t == 1 || (t >= 3 && t <= 10)) ? t : 2; }

// For requests made after the sign-in: the version comes from the configuration, not from a fresh
// question to the portal. With no stored version the versioned service is used.
void ZivraClientSoapUseVersionedService(const AppLogicServices& s, AppZcsoapClient* client)
{
    char version[257] = "";
    if (void* config = s.getConfiguration ? s.getConfiguration(s.context) : nullptr)
        AppConfigurationGetPortalVersion(static_cast<AppConfiguration*>(config), version, sizeof(version));
    if (!IsVersionOld(version))
        UseVersioned(client);
}

// Asks for the features, gives them to the logic and adjusts the client. After a failure it
// returns false and leaves both as they were.
bool ZivraClientSoapAskPortalFeatures(const AppLogicServices& s, AppZcsoapClient* client, bool guest)
{
    AppZcsoapPortalFeaturesRecord f;
    memset(&f, 0, sizeof(f));
    f.head.requestType = guest ? ZivraClientSoapPortalFeaturesAnonymous : ZivraClientSoapPortalFeatures;
    f.head.httpStatus = 200;
    f.result = AppZcsoapResultFailure;
    KEM_LOG_INFO(AppLogCategory(), "Sending SOAP GetPortalFeatures request");
    if (AppZcsoapGetPortalFeaturesRequest(client, &f) != 0)
    {
        KEM_LOG_ERROR(AppLogCategory(), "GetPortalFeatures Request failed with plugin error = %d and HTTP status code = %d",
                      (int)f.head.pluginResult, (int)f.head.httpStatus);
        return false;
    }
    // The portal states the count itself, so it is limited to the size of the arrays before it is
    // used as a loop end.
    const uint32_t count = f.featureCount > APP_ZCSOAP_MAX_FEATURES ? APP_ZCSOAP_MAX_FEATURES : f.featureCount;
    uint32_t numbers[APP_ZCSOAP_MAX_FEATURES];
    uint8_t enabled[APP_ZCSOAP_MAX_FEATURES];
    bool level2 = false, details = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        numbers[i] = f.features[i].feature;
        enabled[i] = f.features[i].enabled;
        // A feature that is listed but not enabled does not count. If a number appears twice, one
        // enabled entry is enough.
        level2 |= numbers[i] == 11 && enabled[i];
        details |= numbers[i] == 12 && enabled[i];
    }
    if (s.setPortalFeatures)
        s.setPortalFeatures(s.context, guest, count, numbers, enabled);
    // Both settings are written in either direction, so a client that moves to a portal without
    // the feature loses what an earlier portal had switched on. The second one decides whether
    // ZivraClientSetEndpointDetails sends anything.
    AppZcsoapClientSetRequestLevel(client, level2 ? 2 : 1);
    AppZcsoapClientSetEndpointDetailsSupported(client, details ? 1 : 0);
    return true;
}

void ZivraClientSoapReportLogin(const AppLogicServices& s, uint32_t result, const char* address, const char* userName)
{
    ZivraClientOutEventLogIn_ e;
    memset(&e, 0, sizeof(e));
    e.result = (int32_t)result;
    ZivraClientSoapCopy(e.address, sizeof(e.address), address);
    ZivraClientSoapCopy(e.userName, sizeof(e.userName), userName);
    Out(s, ZIVRA_CLIENT_OUT_EVENT_LOGIN, &e, sizeof(e));
}

bool LoginWaitForLinking(const AppLogicServices& s, bool* cancelled, bool linkFirst)
{
    return WaitForLinking(s, cancelled, linkFirst);
}

void ZivraClientSoapReportLoginEnd(const AppLogicServices& s, uint32_t result, int32_t reason, bool linked, bool guest)
{
    ReportLoginEnd(s, result, reason, linked, guest);
}

// Links the endpoint again for a queued request, outside a sign-in. Success and failure take the
// same path: the account data goes to the logic first, then the request is answered with the
// mapped result.
void ZivraClientSoapRunRelink(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client)
{
    auto* op = static_cast<AppZcsoapLinkEndpointRecord*>(request->operationRecord);
    KEM_LOG_INFO(AppLogCategory(), "Sending SOAP link endpoint request");
    ZivraClientSoapUseVersionedService(s, client);
    const bool cac = s.getLoginType && s.getLoginType(s.context) == AppZcsoapLoginTypeCac;
    op->serviceKind = cac ? APP_ZCSOAP_SERVICE_KIND_CAC : 1;
    char certificate[513] = "";
    if (cac && s.getCacCertificate)
        s.getCacCertificate(s.context, certificate, sizeof(certificate));
    // Without a certificate login the name is empty and replaces whatever the client held before.
    ZivraClientSoapCopy(client->cacCertificateName, sizeof(client->cacCertificateName), certificate);
    if (s.getEndpointId)
        s.getEndpointId(s.context, op->eid, sizeof(op->eid));
    op->clientType = MapClientType(s.getClientType ? s.getClientType(s.context) : 2);
    FillMachine(s, op->applicationName, op->applicationVersion, op->applicationOs, op->deviceModel);
    op->result = AppZcsoapResultFailure;
    if (AppZcsoapLinkEndpoint(client, op) != 0)
        KEM_LOG_ERROR(AppLogCategory(), "Link endpoint Request failed with plugin error = %d and HTTP status code = %d",
                      (int)op->head.pluginResult, (int)op->head.httpStatus);
    // The logic takes the account data (empty after a failure) either way.
    PostSelfAccount(s, op->entity);
    ZivraClientSoapEntityPayload payload;
    memset(&payload, 0, sizeof(payload));
    payload.head.requestType = ZivraClientSoapLinkEndpoint;
    payload.head.pluginResult = (int32_t)op->head.pluginResult;
    payload.head.httpStatus = (int32_t)op->head.httpStatus;
    payload.head.requestTag = op->head.requestTag;
    payload.result = ZivraClientPrivateMapResultCode(op->result);
    ZivraClientSoapCopyEntity(&payload.entity, &op->entity);
    ZivraClientSoapReport(request, s, &payload, sizeof(payload));
}

// Gets a token in up to three steps: the request, repeats while the endpoint is not yet bound, and
// a try without the web proxy. If all fail but a password from the sign-in is still saved, the
// answer counts as success. The request is answered in every case.
void ZivraClientSoapRunAuthToken(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client)
{
    auto* op = static_cast<AppZcsoapAuthTokenRecord*>(request->operationRecord);
    KEM_LOG_INFO(AppLogCategory(), "Sending SOAP Generate Authentication Token request");
    op->loginType = s.getLoginType ? s.getLoginType(s.context) : 1;
    char cac[513] = "";
    if (strstr(client->servicePath, "ZivraPortalCACService") && s.getCacCertificate)
        s.getCacCertificate(s.context, cac, sizeof(cac));
    ZivraClientSoapCopy(client->cacCertificateName, sizeof(client->cacCertificateName), cac);
    uint32_t r = AppZcsoapGenerateAuthTokenRequest(client, op);
    if (r != 0)
    {
        KEM_LOG_WARNING(AppLogCategory(),
                        "Generate Authentication Token Request failed with plugin error = %d and HTTP status code = %d",
                        (int)op->head.pluginResult, (int)op->head.httpStatus);
        // The endpoint may not be bound to the user yet: ask again while the manager is active.
        for (int i = 0; i < 5 && op->result == AppZcsoapResultEndpointNotBound && Registration(s) == 2; ++i)
        {
            ZivraClientSoapSleep(1000);
            char key[257] = "";
            if (s.getSessionAccessKey)
                s.getSessionAccessKey(s.context, key, sizeof(key));
            // The client signs in with the session access key as its password. If that key was
            // renewed during the pause, repeating with the old one would fail, so the client takes
            // the new one first.
            if (strcmp(key, client->password) != 0)
            {
                // The keys themselves are secrets: never logged.
                KEM_LOG_WARNING(AppLogCategory(), "GenerateAuthToken Request SAK changed while waiting due to user not bond");
                ZivraClientSoapCopy(client->password, sizeof(client->password), key);
            }
            KemMemoryWipe(key, sizeof(key));
            op->loginType = s.getLoginType ? s.getLoginType(s.context) : 1;
            r = AppZcsoapGenerateAuthTokenRequest(client, op);
        }
        if (r == 0)
            KEM_LOG_INFO(AppLogCategory(), "Response received for GenerateAuthToken Request");
        else if (r == 401 && op->head.httpStatus == 401)
            // The session access key is a secret: never logged, not even in its log-safe form.
            KEM_LOG_WARNING(AppLogCategory(), "GenerateAuthToken Request failed with error = %d user = %s, EID = %s", 401,
                            SafeName(client->userName).text, op->eid);
        else if (ZivraClientSoapGetWebProxyUse() == 1)
        {
            // Reached after failures other than a 401, with the web proxy in use. A success here
            // makes the direct path the choice for later requests.
            AppZcsoapClientSetWebProxy(client, "", "", "", "");
            r = AppZcsoapGenerateAuthTokenRequest(client, op);
            if (r == 0)
            {
                ZivraClientSoapSetWebProxyUse(2);
                KEM_LOG_INFO(AppLogCategory(), "GenerateAuthToken Request failed using web proxy and successful without web-proxy");
            }
            else
                KEM_LOG_WARNING(AppLogCategory(),
                                "GenerateAuthToken Request failed with no web proxy plugin error = %d and HTTP status code = %d",
                                (int)op->head.pluginResult, (int)op->head.httpStatus);
        }
    }
    else
        KEM_LOG_INFO(AppLogCategory(), "Response received for GenerateAuthToken Request");
    if (r == 0)
    {
        // The saved password is given up only for a real token. A success without a token leaves
        // it in place.
        if (op->authToken[0])
        {
            if (void* config = s.getConfiguration ? s.getConfiguration(s.context) : nullptr)
                AppConfigurationSetAuthToken(static_cast<AppConfiguration*>(config), op->authToken);
            ZivraClientSoapClearSavedPassword();
        }
    }
    else
    {
        char saved[257];
        if (ZivraClientSoapGetSavedPassword(saved, sizeof(saved)))
        {
            KEM_LOG_INFO(AppLogCategory(), "GenerateAuthToken Request failed, but has password");
            // Turns the failure into success for the receiver. The plugin error and HTTP status in
            // the payload still show what happened to the request.
            op->result = AppZcsoapResultSuccess;
        }
        KemMemoryWipe(saved, sizeof(saved));
    }
    AuthTokenPayload payload;
    memset(&payload, 0, sizeof(payload));
    payload.requestType = (int32_t)op->head.requestType;
    payload.pluginResult = (int32_t)op->head.pluginResult;
    payload.httpStatus = (int32_t)op->head.httpStatus;
    payload.requestTag = op->head.requestTag;
    payload.result = ZivraClientPrivateMapResultCode(op->result);
    // The token field stays empty unless the result is success; the payload was zeroed, so no
    // leftover stack bytes are sent.
    if (payload.result == AppZcsoapResultSuccess)
        ZivraClientSoapCopy(payload.token, sizeof(payload.token), op->authToken);
    ZivraClientSoapReport(request, s, &payload, sizeof(payload));
    KemMemoryWipe(&payload, sizeof(payload));
}

namespace
{

// The endpoint-details operation with its retries while the endpoint is not yet bound; a
// user request takes a changed token on the way. Returns the operation's outcome.
uint32_t SetEndpointDetails(const AppLogicServices& s, AppZcsoapClient* client, AppZcsoapEndpointDetailsRecord* op,
                            bool userRequest, const char* failureText)
{
    // An endpoint id the caller has already put into the record is kept; only an empty one is
    // filled in.
    if (!op->eid[0] && s.getEndpointId)
        s.getEndpointId(s.context, op->eid, sizeof(op->eid));
    FillMachine(s, op->applicationName, op->applicationVersion, op->applicationOs, op->deviceModel);
    uint32_t r = AppZcsoapSetEndpointDetails(client, op);
    if (r == 0)
        return r;
    // failureText is used as a format string, so each caller must pass a text with exactly two %d,
    // for the plugin error and the HTTP status.
    KEM_LOG_ERROR(AppLogCategory(), failureText, (int)op->head.pluginResult, (int)op->head.httpStatus);
    int retries = 0;
    void* config = s.getConfiguration ? s.getConfiguration(s.context) : nullptr;
    // At most five repeats, and only for an endpoint that is not yet bound while the registration
    // is active. A 401 ends the loop at once, because repeating would not change the credentials'
    // refusal.
    while (r != 401 && retries < 5 && op->result == AppZcsoapResultEndpointNotBound && Registration(s) == 2)
    {
        ZivraClientSoapSleep(1000);
        ++retries;
        // The password is the authentication token only if the client signs in under the endpoint
        // id. With any other user name it is something else and must not be replaced by a token.
        if (userRequest && config && strcmp(client->userName, op->eid) == 0)
        {
            char token[257] = "";
            AppConfigurationGetAuthToken(static_cast<AppConfiguration*>(config), token, sizeof(token));
            if (token[0] && strcmp(token, client->password) != 0)
            {
                // The tokens themselves are secrets: never logged.
                KEM_LOG_WARNING(AppLogCategory(), "SetEndPointDetailsRequest Authentication Token changed while "
                                                  "waiting due to user not bond");
                ZivraClientSoapCopy(client->password, sizeof(client->password), token);
            }
            KemMemoryWipe(token, sizeof(token));
        }
        r = AppZcsoapSetEndpointDetails(client, op);
    }
    if (r == 0)
        KEM_LOG_INFO(AppLogCategory(), "Response received for SetEndPointDetailsRequest Request after %d retry", retries);
    return r;
}

} // namespace

void ZivraClientSoapRunEndpointDetails(ZivraClientSoapRequest* request, const AppLogicServices& s,
                                       AppZcsoapClient* client, bool userRequest)
{
    auto* op = static_cast<AppZcsoapEndpointDetailsRecord*>(request->operationRecord);
    KEM_LOG_INFO(AppLogCategory(), "Sending SOAP Set Endpoint details request");
    AppZcsoapClientSetNamespaceVersion(client, "v1_1");
    op->guestId = 0;
    // The return value is not needed: the answer is built from what the operation left in its
    // record, also after a failure.
    SetEndpointDetails(s, client, op, userRequest,
                       "Set endpoint details Request failed with plugin error = %d and HTTP status code = %d");
    // Not zeroed first because the struct is packed and all five fields are assigned below; a new
    // field would have to be set here too.
    ResultPayload20 payload;
    payload.requestType = (int32_t)op->head.requestType;
    payload.pluginResult = (int32_t)op->head.pluginResult;
    payload.httpStatus = (int32_t)op->head.httpStatus;
    payload.requestTag = op->head.requestTag;
    payload.result = ZivraClientPrivateMapResultCode(op->result);
    ZivraClientSoapReport(request, s, &payload, sizeof(payload));
}

// For calls from the code itself, with no request to answer. Returns 2004 without contacting the
// portal when the client was not marked as supporting endpoint details; otherwise it returns the
// outcome of the operation.
uint32_t ZivraClientSetEndpointDetails(const AppLogicServices& s, AppZcsoapClient* client, uint32_t guestId)
{
    if (!client->endpointDetailsSupported)
    {
        KEM_LOG_INFO(AppLogCategory(), "Endpoint details feature is not supported in this portal");
        return 2004;
    }
    AppZcsoapEndpointDetailsRecord op;
    // Leaves the endpoint id empty, which makes SetEndpointDetails fetch it from the logic.
    memset(&op, 0, sizeof(op));
    op.head.requestType = ZivraClientSoapSetEndpointDetails;
    op.head.httpStatus = 200;
    op.result = AppZcsoapResultFailure;
    op.guestId = guestId;
    KEM_LOG_INFO(AppLogCategory(), "Sending SOAP SetEndPointDeatils request");
    AppZcsoapClientSetNamespaceVersion(client, "v1_1");
    return SetEndpointDetails(s, client, &op, false,
                              "SetEndpointDetails Request failed with plugin error = %d and HTTP status code = %d");
}

void ZivraClientSoapFillLogIn(AppZcsoapLogInOperation* op, const ZivraClientSoapRequest* request, int32_t clientType)
{
    op->login.clientType = clientType > 11 ? clientType : 2;
    ZivraClientSoapCopy(op->portalAddress, sizeof(op->portalAddress), request->portalAddress);
    ZivraClientSoapCopy(op->userName, sizeof(op->userName), request->userName);
    // Makes a second copy of the password; ZivraClientSoapRunLogIn wipes that copy when the chain
    // has ended.
    ZivraClientSoapCopy(op->password, sizeof(op->password), request->credential);
}

void ZivraClientSoapRunLogIn(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client)
{
    auto* op = static_cast<AppZcsoapLogInOperation*>(request->operationRecord);
    // Has to exist before Run starts and until it returns, since all state writes and reports in
    // between check the attempt number.
    AttemptScope attempt(request->loginAttempt);
    Chain c{s, client, op, {}, {}, false, false};
    Run(c);
    // Run has many ways out, so the wipe stands here, where each of them comes by.
    KemMemoryWipe(op->password, sizeof(op->password));
}

namespace
{
// The address with the scheme in front, cut to 256 characters in all; an address that already
// names one ("//") is left alone.
bool AddScheme(char* address, size_t size, const char* scheme)
{
    if (strstr(address, "//"))
        return false;
    const int keep = 256 - int(strlen(scheme));
    char out[257];
    snprintf(out, sizeof(out) < size ? sizeof(out) : size, "%s%.*s", scheme, keep, address);
    // The finished text is held to the same number, scheme included, so an https address ends up
    // with at most 248 characters.
    if (strlen(out) > size_t(keep))
        out[keep] = 0;
    ZivraClientSoapCopy(address, size, out);
    return true;
}
} // namespace

bool ZivraClientSoapAddHttpScheme(char* address, size_t size)
{
    return AddScheme(address, size, "http://");
}

bool ZivraClientSoapAddHttpsScheme(char* address, size_t size)
{
    return AddScheme(address, size, "https://");
}

bool ZivraClientSoapSwitchToHttps(char* address, size_t size)
{
    if (!strstr(address, "http://"))
        return false;
    char out[257];
    snprintf(out, sizeof(out), "https://%s", strlen(address) > 7 ? address + 7 : "");
    if (strlen(out) > 248)
        out[248] = 0;
    ZivraClientSoapCopy(address, size, out);
    return true;
}

// Two colons behind the scheme decide it: "2001:db8::5" is taken as IPv6,
// "portal.example.org:8443" is not. An address in brackets gives true as well, so Run also looks
// for "]" before adding any.
bool ZivraClientSoapIsIpv6Address(const char* address)
{
    // The scheme is skipped because its colon would otherwise count, and a host with a port would
    // look like IPv6.
    if (strncmp(address, "http", 4) == 0)
    {
        const char* colon = strchr(address, ':');
        if (colon)
            address = colon + 1;
        while (*address == '/')
            ++address;
    }
    const char* first = strchr(address, ':');
    return first && strchr(first + 1, ':');
}

// Accepts a redirect only if it leads from http to https on the very same address. Another host,
// another port or a start from https gives false, and newAddress is then not written.
bool ZivraClientSoapAcceptHttpsRedirect(const char* oldAddress, const char* url, char* newAddress, size_t size)
{
    if (!oldAddress || !url || !oldAddress[0] || !url[0])
        return false;
    if (strncasecmp(oldAddress, "http://", 7) != 0 || strncasecmp(url, "https://", 8) != 0)
        return false;
    const char* services = CaseFind(url, "/services/");
    if (!services)
        return false;
    char cut[257];
    snprintf(cut, sizeof(cut), "%.*s", (int)(services + 10 - url), url);
    if (strcasecmp(cut + 8, oldAddress + 7) != 0)
        return false;
    ZivraClientSoapCopy(newAddress, size, cut);
    return true;
}

void ZivraClientSoapSplitManagerAddress(const char* managerAddress, const char* portalAddress,
                                        ZivraClientManagerAddress* out)
{
    memset(out, 0, sizeof(*out));
    const char* address = managerAddress ? managerAddress : "";
    const char* at = strchr(address, '@');
    if (at)
    {
        snprintf(out->identity, sizeof(out->identity), "%.*s", (int)(at - address), address);
        address = at + 1;
    }
    else if (address[0])
        KEM_LOG_ERROR(AppLogCategory(), "Sign In Response: ZM ID is unknown:<%s>", address);
    // Set before any parsing, so both the fallback to the portal host and an address without a
    // port end with a usable port.
    ZivraClientSoapCopy(out->port, sizeof(out->port), "17992");
    if (!address[0])
    {
        const char* p = portalAddress ? portalAddress : "";
        const char* scheme = strstr(p, "//");
        if (scheme)
            p = scheme + 2;
        snprintf(out->host, sizeof(out->host), "%.*s", (int)strcspn(p, "/"), p);
        return;
    }
    const size_t first = strcspn(address, "=&;? ");
    char hostPort[257];
    snprintf(hostPort, sizeof(hostPort), "%.*s", (int)first, address);
    // Parameters: "transport" followed by "tls" marks a secured manager.
    const char* rest = address + first;
    char pieces[3][64] = {{0}};
    int n = 0;
    // Reads at most three pieces, each cut to 63 characters. Only the first two are compared, so
    // "transport" and "tls" must come right after the host to mark the manager as secured.
    while (*rest && n < 3)
    {
        rest += strspn(rest, "=&;? ");
        const size_t len = strcspn(rest, "=&;? ");
        snprintf(pieces[n++], sizeof(pieces[0]), "%.*s", (int)len, rest);
        rest += len;
    }
    if (strcasecmp(pieces[0], "transport") == 0 && strcasecmp(pieces[1], "tls") == 0)
        out->secured = 1;
    // The port is looked for behind a closing bracket if there is one: "[2001:db8::5]:5061" gives
    // the host "[2001:db8::5]" and the port "5061", instead of a split inside the IPv6 address.
    const char* bracket = strchr(hostPort, ']');
    const char* colon = strchr(bracket ? bracket : hostPort, ':');
    if (colon)
    {
        snprintf(out->host, sizeof(out->host), "%.*s", (int)(colon - hostPort), hostPort);
        // A colon with nothing behind it keeps the default port.
        if (colon[1])
            snprintf(out->port, sizeof(out->port), "%.7s", colon + 1);
    }
    else
        ZivraClientSoapCopy(out->host, sizeof(out->host), hostPort);
}

// name must hold at least 24 bytes. For 9 and 10 it is left untouched, so the caller has to start
// with a cleared buffer.
void ZivraClientSoapGetOsName(int32_t osVersion, char* name)
{
    static const char* const kNames[] = {nullptr,         "Windows XP",   "Windows 7",    "Windows 8",
                                         "Windows 8.1",   "Windows Vista", "Windows 2003", "Windows 2000",
                                         "Mac OS",        nullptr,         nullptr,        "Android",
                                         "Windows 10",    "Linux"};
    if (osVersion == 9 || osVersion == 10)
        return;
    // Numbers outside 1 to 13 give "Unknown OS", including the 0 that FillMachine passes when the
    // logic offers no version. The empty table entries at 0, 9 and 10 are thus not reached, so a
    // null pointer is not printed.
    const char* text = osVersion >= 1 && osVersion <= 13 ? kNames[osVersion] : "Unknown OS";
    snprintf(name, 24, "%s", text);
}

// kem: own-translation-unit (its file-local names meet those of another file of the module)
// Sign-in and sign-out on the event thread: the portal log-in, a sign-in record applied to the
// configuration and the logic, the sign-out that empties every credential, and the services
// the portal request threads read.
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "ZivraClientEventTable.h"
#include "app/AppLogic/AppLogicCallInternal.h"
#include "app/AppLogic/AppLogicPortalDataCache.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppLogicServices.h"
#include "app/Emcp/AppEmcpClient.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/Zcap/AppZcapClient.h"

using namespace applogic_account;

namespace applogic_account
{

// Signs users and guests in and out and answers the portal request threads. A sign-in record goes
// through LogicSignIn, which compares it with the configuration, stores it there unless it is a
// guest's, keeps it as the current record and resets, resubscribes or leaves the manager
// connection. Because a guest's data stays out of the configuration, helpers look at the current
// record first. Sign-out sends the portal logout while the credentials still exist and then
// empties them. The account lock guards the current record, the challenge response and the feature
// lists; loginAttempt and the login waiter let a given-up attempt be recognised.
bool GuestCurrent(AppLogic* logic)
{
    KemMutexGuard hold(&logic->account.lock);
    return logic->account.signInRecord.guest != 0;
}

void SendOut(AppLogic* logic, uint32_t event, const void* record, uint32_t size)
{
    AppLogicSendOutEvent(logic, event, record, size);
}

// The valid flag and the data change under one lock, so getSelfEntityId cannot see the flag of one
// account with the bytes of another.
void ClearSelfAccount(AppLogic* logic)
{
    KemMutexGuard hold(&logic->account.lock);
    logic->account.selfAccountValid = 0;
    memset(logic->account.selfAccountData, 0, sizeof(logic->account.selfAccountData));
}

void StopPortalCaches(AppLogic* logic)
{
    AppLogicPortalDataCacheStop(logic);
    KEM_LOG_DEBUG(ACC_CAT, "Portal data caches stopped");
}

// Wakes a thread waiting in waitLinkSemaphore, provided the wait word is 1. The cancelled form
// moves the word from 1 to 2 in one atomic step, so two cancels post once and a cancel with nobody
// waiting posts nothing. The other form leaves the word at 1 and may post more than once;
// setLinkWaitWord drains such leftovers before the next wait.
void ReleaseLoginWaiter(AppLogic* logic, bool cancelled)
{
    // The request layer reads 2 as a cancelled wait: a release by the manager leaves the word.
    int32_t waiting = 1;
    if (cancelled ? logic->account.loginWaiterState.compare_exchange_strong(waiting, 2)
                  : logic->account.loginWaiterState.load() == 1)
        KemSemaphorePost(&logic->account.loginWaiterSemaphore);
}

// A guest's manager address is taken from the current record, a user's from the configuration. The
// lock is given back before the configuration is read. size must be at least 1, as out is
// terminated without a check.
void ManagerAddressInUse(AppLogic* logic, char* out, uint32_t size)
{
    {
        KemMutexGuard hold(&logic->account.lock);
        if (logic->account.signInRecord.guest)
        {
            Copy(out, size, logic->account.signInRecord.managerAddress);
            return;
        }
    }
    out[0] = '\0';
    if (Config(logic))
        AppConfigurationGetServerAddress(Config(logic), out, size);
}

// UserBound reads an empty challenge response as not bound, so this also ends the binding as far
// as that test goes. The wipe covers the whole field, where ending the string at its first byte
// would leave the rest of the response in memory.
void ClearChallengeResponse(AppLogic* logic)
{
    KemMutexGuard hold(&logic->account.lock);
    KemMemoryWipe(logic->account.challengeResponse, sizeof(logic->account.challengeResponse));
}

bool UserBound(AppLogic* logic)
{
    KemMutexGuard hold(&logic->account.lock);
    return logic->account.challengeResponse[0] != '\0';
}

// input must point to a whole ZivraClientPrivateSoapInEvent; its request type is overwritten with
// type. Portal and user come from the configuration and stay empty without one, the password from
// AppLogicGetPassword. The result tells whether the request was made, not what the portal
// answered.
bool PortalRequest(AppLogic* logic, int32_t type, void* input, void (*callback)(void*, uint32_t, const void*, uint32_t))
{
    ZivraClientPrivateSoapInEvent* in = static_cast<ZivraClientPrivateSoapInEvent*>(input);
    in->requestType = type;
    char portal[257] = "", user[190] = "", password[257] = "";
    if (Config(logic))
    {
        AppConfigurationGetPortalAddress(Config(logic), portal, sizeof(portal));
        AppConfigurationGetUserID(Config(logic), user, sizeof(user));
    }
    AppLogicGetPassword(logic, password, sizeof(password));
    const bool made = ZivraClientSoapInterfaceMakeSoapRequest(logic, in, portal, user, password, callback);
    KemMemoryWipe(password, sizeof(password));
    return made;
}

// Ends whatever call is going on; the call states beyond idle belong to the call logic.
void Logout(AppLogic* logic)
{
    AppLogicCallLogout(logic);
}

// Brings back the user whose data is still in the configuration once a guest has left. The
// connection is stopped first, then the portal is asked to link the endpoint again; its answer is
// posted as APP_INTERNALEVENT_LINK_END_POINT_STATUS, whose handler restarts the manager
// connection. Without a stored portal, user or password nothing is asked.
void LogicReconnectSignedInUser(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    Field<257> portal(Config(logic), AppConfigurationGetPortalAddress);
    Field<190> user(Config(logic), AppConfigurationGetUserID);
    char password[257];
    AppLogicGetPassword(logic, password, sizeof(password));
    a.portalCommunicationUp = 0;
    // Decided before the wipe: further down just the fact that a password exists is needed, not
    // its text.
    const bool have = portal.text[0] && user.text[0] && password[0];
    KemMemoryWipe(password, sizeof(password));
    // Status and event follow a stop that returned true; without a client, or after false,
    // managerStatus keeps its value and the GUI hears nothing.
    if (a.emcp && AppEmcpClientStop(a.emcp))
    {
        a.managerStatus = 0;
        ZivraClientOutEventSubscribing status{0};
        SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING, &status, sizeof(status));
    }
    if (!have)
    {
        KEM_LOG_INFO(ACC_CAT, "No user signedin information after guest disconnected - will remain in logedout state");
        return;
    }
    KEM_LOG_INFO(ACC_CAT, "Initiating request for link end point after Guest user is disconnected");
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    // The lambda captures nothing, as the request layer takes a plain function pointer; the logic
    // comes back as its first argument. It posts an internal event instead of restarting the
    // connection inside the callback.
    PortalRequest(logic, ZivraClientSoapLinkEndpoint, &in, [](void* l, uint32_t event, const void* payload, uint32_t size) {
        if (event != 200900 || !payload || size < 20)
            return;
        uint32_t result = 0;
        // The result is the 32-bit value at offset 16, which is why a payload under 20 bytes is
        // refused. A result of 1000 posts linked = 1, another one posts 0. memcpy avoids a
        // misaligned read.
        memcpy(&result, static_cast<const uint8_t*>(payload) + 16, 4);
        const uint8_t linked = result == 1000 ? 1 : 0;
        if (!AppLogicPostInternalEvent(APP_INTERNALEVENT_LINK_END_POINT_STATUS, &linked, 1, static_cast<AppLogic*>(l)))
            KEM_LOG_WARNING(ACC_CAT, "Failed to send link end point response!");
    });
}

} // namespace applogic_account

// Before AppLogicAccountConstruct has run there is no lock to take, hence the look at built first.
bool AppLogicIsGuestSignedIn(AppLogic* logic)
{
    return logic && logic->account.built && GuestCurrent(logic);
}

// Fills buffer with the guest's password from the current record, or else the stored one. With a
// size above 0 the buffer is emptied before anything can fail, so callers can test its first byte
// even without logic, account or configuration. The caller owns the copy and must wipe it, as
// PortalRequest does.
void AppLogicGetPassword(AppLogic* logic, char* buffer, uint32_t size)
{
    if (!size)
        return;
    buffer[0] = '\0';
    if (!logic || !logic->account.built)
        return;
    {
        KemMutexGuard hold(&logic->account.lock);
        if (logic->account.signInRecord.guest)
        {
            Copy(buffer, size, logic->account.signInRecord.password);
            return;
        }
    }
    if (Config(logic))
        AppConfigurationGetPassword(Config(logic), buffer, size);
}

void CheckAccountWithoutCertificate(AppLogic* logic, const char* userName, const char* portalAddress)
{
    if (Config(logic) &&
        !AppConfigurationCheckAccountWithoutCertificate(Config(logic), userName ? userName : "", portalAddress ? portalAddress : ""))
        KEM_LOG_ERROR(ACC_CAT, "AppConfigurationSetverifyCertPortalAcct() returned error!");
}

// Replaces both proxy lists by what one record brings. They are emptied before the kind is looked
// at, so proxies of an earlier sign-in do not outlive it, whether the new kind is 0, unknown or
// valid. LogicSignOff relies on this and passes a zeroed record to empty the lists.
void UpdateProxyList(AppLogic* logic, const ZivraClientInEventSignIn* record)
{
    AppConfiguration* c = Config(logic);
    if (!c)
        return;
    AppConfigurationClearZivraProxies(c);
    AppConfigurationClearReverseProxies(c);
    const uint32_t count = record->proxyCount < 8 ? record->proxyCount : 8;
    if (record->proxyKind == 0)
    {
        KEM_LOG_DEBUG(ACC_CAT, "No proxy information in sign-in message.");
        return;
    }
    if (record->proxyKind != 1 && record->proxyKind != 2)
    {
        KEM_LOG_ERROR(ACC_CAT, "Unknown proxy type in sign-in message = %d", (int)record->proxyKind);
        return;
    }
    const bool zivra = record->proxyKind == 1;
    for (uint32_t i = 0; i < count; ++i)
    {
        const char* address = zivra ? record->proxyAddresses[i] : record->reverseProxyAddresses[i];
        const char* port = zivra ? record->proxyPorts[i] : record->reverseProxyPorts[i];
        // The widths fit together: 128 characters of address, a colon, 8 of port and the
        // terminator need 138 of the 140 bytes of entry, so snprintf has nothing to cut.
        char a[129], p[9], entry[140];
        Copy(a, sizeof(a), address);
        Copy(p, sizeof(p), port);
        // The first empty address ends the list even if proxyCount is higher: addresses in places
        // 0, 1 and 3 give two proxies.
        if (!a[0])
            break;
        snprintf(entry, sizeof(entry), "%s:%s", a, p);
        if (zivra ? !AppConfigurationAddZivraProxy(c, entry) : !AppConfigurationAddReverseProxy(c, entry))
            KEM_LOG_ERROR(ACC_CAT, zivra ? "AppConfigurationAddZivraProxy returned error"
                                         : "AppConfigurationAddReverseProxy returned error");
    }
}

namespace
{

// A text field of a sign-in record, terminated within its width.
template <size_t N> struct RecordText
{
    char text[N + 1];
    // The array reference lets the compiler check N against the field's real width, and a field
    // that fills its width still gets a terminator in the extra byte. As the destructor wipes the
    // text, a temporary RecordText passed to a call is valid until that full expression ends and
    // not after it.
    explicit RecordText(const char (&field)[N]) { Copy(text, sizeof(text), field); }
    ~RecordText() { KemMemoryWipe(text, sizeof(text)); }
};

// result is 0 for the sign-outs made by the two event handlers and 401 when OnGuiLogIn turns down
// a log-in without name or password.
void SendSignedOut(AppLogic* logic, uint32_t cause, int32_t result)
{
    ZivraClientOutEventSignedOut out{cause, result, 0};
    SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, &out, sizeof(out));
}

// Kind 0 is logged as External and sent for a type 2 sign-in, kind 1 as Automatic and sent by
// AppLogicInitiateAutoLogin. The log gets the user name through LogName, while the event carries
// the plain text.
void SendLoginStartEvent(uint32_t kind, AppLogic* logic, const char* userName, const char* portalAddress, uint8_t guest)
{
    KEM_LOG_INFO(ACC_CAT, "Sending %s login started event for user %s & portal %s guest = %d",
                 kind == 0 ? "External" : kind == 1 ? "Automatic" : "Unknown", LogName(userName).text, portalAddress,
                 (int)guest);
    ZivraClientPrivateOutEventLoginStarted e;
    memset(&e, 0, sizeof(e));
    e.kind = kind;
    Copy(e.portalAddress, sizeof(e.portalAddress), portalAddress);
    Copy(e.userName, sizeof(e.userName), userName);
    e.guest = guest;
    SendOut(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED, &e, sizeof(e));
}

// Behaves in two ways: in client state 3 the GUI is told the cause, in another state nothing is
// sent and the stored password is emptied. The causes passed are 0 for a missing portal, user or
// password, 1 for a missing or old portal version and 2 for auto log-in not switched on.
void SendNoLoginCredentialEvent(uint32_t cause, AppLogic* logic)
{
    if (AppLogicGetClientState() == 3)
    {
        KEM_LOG_INFO(ACC_CAT, "Sending no login credential event with cause %d", (int)cause);
        ZivraClientPrivateOutEventNoLoginCredential e{cause};
        SendOut(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, &e, sizeof(e));
    }
    else
    {
        KEM_LOG_INFO(ACC_CAT, "Deleting credentials - cause %d", (int)cause);
        if (Config(logic))
            AppConfigurationSetPassword(Config(logic), "");
    }
}

// The portal address of a sign-in with "/" and "services/" added when missing.
bool NormalisePortal(const char* in, char* out, size_t size)
{
    // Returns true when something had to be added, which the caller turns into a warning. "host"
    // becomes "host/" and then "host/services/"; an address that already contains "services/" gets
    // at most the slash. An empty address stays empty.
    Copy(out, size, in);
    if (!out[0])
        return false;
    bool changed = false;
    size_t n = strlen(out);
    // The room for the extra character and its terminator is checked first; without it the address
    // is left as it is. The same holds for the nine characters of "services/" below.
    if (out[n - 1] != '/' && n + 1 < size)
    {
        strcat(out, "/");
        changed = true;
    }
    if (!strstr(out, "services/") && strlen(out) + 9 < size)
    {
        strcat(out, "services/");
        changed = true;
    }
    return changed;
}

// A secret of the sign-in record stored when it differs; its value is never logged.
void StoreSecret(AppConfiguration* c, const char* value, uint32_t (*get)(AppConfiguration*, char*, uint32_t),
                 bool (*set)(AppConfiguration*, const char*), const char* line)
{
    char stored[1025];
    get(c, stored, sizeof(stored));
    // An unchanged secret causes no write to the configuration. line must be a format with one %d,
    // which receives the length.
    if (strcmp(stored, value) != 0)
    {
        set(c, value);
        KEM_LOG_DEBUG(ACC_CAT, line, (int)strlen(value));
    }
    KemMemoryWipe(stored, sizeof(stored));
}

} // namespace

// Applies one sign-in record. The event handlers below pass type 3; type 2 adds the browser link
// and the log-in started event. The order matters: old values are compared before they are
// overwritten, the record becomes current before the connection is reset, and user and password
// are stored after both.
void LogicSignIn(AppLogic* logic, const ZivraClientInEventSignIn* record, uint32_t type)
{
    AppLogicAccount& a = logic->account;
    AppConfiguration* c = Config(logic);
    const bool applyRecord = !(record->guest && type == 3);
    // True just for a non-guest record with a configuration at hand. A guest's values are still
    // compared below, to find out whether the connection must change, but they are not written.
    const bool store = applyRecord && !record->guest && c;
    bool portalChanged = false, externalChanged = false, managerChanged = false, identityChanged = false,
         locationChanged = false, userChanged = false, clearCall = false;
    // Terminated copies, needed because the record's own fields may use their full width. They are
    // wiped when the function returns.
    RecordText<192> manager(record->managerAddress);
    RecordText<8> port(record->managerPort);
    RecordText<190> user(record->userName);
    RecordText<257> password(record->password);
    RecordText<128> portalIn(record->portalAddress);
    RecordText<256> version(record->portalVersion);
    RecordText<64> identity(record->managerIdentity);
    RecordText<40> location(record->locationTag);
    RecordText<49> external(record->externalAddress);

    KEM_LOG_DEBUG(ACC_CAT, "About to signin with user %s, ZivraManager address %s:%s%s, Portal address %s (%s)",
                  LogName(user.text).text, manager.text, port.text, record->secured ? " (secured)" : "", portalIn.text,
                  version.text[0] ? version.text : "none");
    KEM_LOG_DEBUG(ACC_CAT, ".... and  zmIdentity=%s, locationTag=%s, xternalAddress=%s, proxy=%d,%d,%.127s,%.7s, guestLogin=%d",
                  identity.text, location.text, external.text, (int)record->proxyKind, (int)record->proxyCount,
                  record->proxyAddresses[0], record->proxyPorts[0], (int)record->guest);

    // A sign-in that comes with a browser cookie takes a detour: the record is parked, the portal
    // is asked to link first, and its answer posts the parked record as a signed-in event. Nothing
    // below this block runs in this pass.
    if (type == 2 && record->browserCookie[0])
    {
        KEM_LOG_INFO(ACC_CAT, "Sign in has cookie set!");
        // The record belongs to the caller while the portal's answer comes back through a
        // callback, so a heap copy is kept. Its ownership lies in browserSignInRecord: whoever
        // exchanges it out wipes and frees it.
        auto* copy = static_cast<ZivraClientInEventSignIn*>(malloc(sizeof(ZivraClientInEventSignIn)));
        if (!copy)
            return;
        memcpy(copy, record, sizeof(*copy));
        // A second browser sign-in replaces the parked one; the displaced record holds a password
        // and a cookie and is wiped before it is freed.
        ZivraClientInEventSignIn* old = a.browserSignInRecord.exchange(copy);
        if (old)
        {
            KemMemoryWipe(old, sizeof(*old));
            free(old);
        }
        ZivraClientPrivateSoapInEvent in;
        memset(&in, 0, sizeof(in));
        Copy(in.browserLink.endpointId, sizeof(in.browserLink.endpointId), logic->endpointId);
        in.browserLink.clientType = (int32_t)record->browserLinkKind;
        Copy(in.browserLink.longText, sizeof(in.browserLink.longText), RecordText<512>(record->browserCookie).text);
        Copy(in.browserLink.text, sizeof(in.browserLink.text), portalIn.text);
        // The link request takes the portal without its service path: "host/services/" becomes
        // "host".
        if (char* cut = strstr(in.browserLink.text, "/services"))
            *cut = '\0';
        PortalRequest(logic, 11, &in, [](void* l, uint32_t event, const void* payload, uint32_t) {
            AppLogic* lg = static_cast<AppLogic*>(l);
            if (event != 200900 || !payload)
            {
                KEM_LOG_ERROR(ACC_CAT, "Invalid state to handle");
                return;
            }
            // Taking the pointer out with an exchange makes this callback the sole owner; a second
            // answer finds null and stops.
            ZivraClientInEventSignIn* saved = lg->account.browserSignInRecord.exchange(nullptr);
            if (!saved)
            {
                KEM_LOG_ERROR(ACC_CAT, "No saved state for BrowserBasedLinkEndpointResponse");
                return;
            }
            // The posted record comes back to LogicSignIn as type 3 and, without its cookie, takes
            // the ordinary road. It carries no attempt number, so the check for a given-up attempt
            // does not apply to it.
            memset(saved->browserCookie, 0, sizeof(saved->browserCookie));
            AppLogicPostInternalEvent(APP_INTERNALEVENT_USER_SIGNED_IN, saved, sizeof(*saved), lg);
            KemMemoryWipe(saved, sizeof(*saved));
            free(saved);
        });
        KemMemoryWipe(&in, sizeof(in));
        return;
    }
    a.signedInThroughClient = type == 3 ? 1 : 0;

    // Read before anything is stored: userChanged and the cache decision below compare against the
    // user that was configured until now.
    Field<257> currentUser(c, AppConfigurationGetUserID);
    if (store)
    {
        CheckAccountWithoutCertificate(logic, user.text, portalIn.text);
        AppConfigurationSetEmcpSecured(c, record->secured);
        char portal[128];
        if (NormalisePortal(portalIn.text, portal, sizeof(portal)))
            KEM_LOG_WARNING(ACC_CAT,
                            type == 2 ? "Incomplete portal address %s received in Sign-in from portal is corrected to %s"
                                      : "Incomplete portal address %s received in internal Sign-in is corrected to %s",
                            portalIn.text, portal);
        Field<257> stored(c, AppConfigurationGetPortalAddress);
        // Measured on the completed address, so a record with "host" against a stored
        // "host/services/" counts as the same portal.
        if (strcmp(stored.text, portal) != 0)
        {
            AppConfigurationSetPortalAddress(c, portal);
            portalChanged = true;
        }
        UpdateProxyList(logic, record);
        AppConfigurationSetPortalVersion(c, version.text);
        Field<64> ext(c, AppConfigurationGetClientExternalIPAddress);
        if (strcmp(ext.text, external.text) != 0)
        {
            AppConfigurationSetClientExternalIPAddress(c, external.text);
            externalChanged = true;
        }
        // The stored token belongs to an earlier sign-in. While it is empty, LogicSignOff sends
        // the password in its place.
        AppConfigurationSetAuthToken(c, "");
        // Only the lengths of these secrets reach the log.
        StoreSecret(c, RecordText<1024>(record->accessToken).text, AppConfigurationGetExternalAccessToken,
                    AppConfigurationSetExternalAccessToken, "External access token received (%d characters)");
        StoreSecret(c, RecordText<1024>(record->passphrase).text, AppConfigurationGetPassphrase,
                    AppConfigurationSetPassphrase, "Passphrase received (%d characters)");
    }
    else
    {
        // Compared without being stored; a difference still resets the connection further down.
        Field<64> ext(c, AppConfigurationGetClientExternalIPAddress);
        externalChanged = strcmp(ext.text, external.text) != 0;
    }

    if (manager.text[0])
    {
        KEM_LOG_INFO(ACC_CAT, "Signin with user %s, ZivraManager address %s:%s%s, Portal address %s (%s)",
                     LogName(user.text).text, manager.text, port.text, record->secured ? " (secured)" : "",
                     portalIn.text, version.text[0] ? version.text : "none");
        for (uint32_t i = 0; i < 8 && record->proxyAddresses[i][0]; ++i)
            KEM_LOG_INFO(ACC_CAT, "Sign-in provided ZivraProxy address %.127s:%.7s", record->proxyAddresses[i],
                         record->proxyPorts[i]);
    }
    else
    {
        // A record without manager address is still processed to the end, but no sign-in event
        // goes out for it. If the user name is empty too, the caches and account data of the
        // former user are dropped at once.
        KEM_LOG_INFO(ACC_CAT, "No server address for sign-in. Will sign out");
        if (!user.text[0])
        {
            StopPortalCaches(logic);
            ClearSelfAccount(logic);
        }
    }
    // Portal data and the own account record belong to one pair of portal and user, so a type 2
    // sign-in that changes either drops them. Type 3 does not pass here.
    if (store && type == 2 && (portalChanged || strcmp(user.text, currentUser.text) != 0))
    {
        StopPortalCaches(logic);
        ClearSelfAccount(logic);
    }
    {
        // These comparisons decide whether the manager connection must be rebuilt. For a guest the
        // flags are set as well, although the configuration keeps the user's values for
        // LogicReconnectSignedInUser to find later.
        Field<192> storedManager(c, AppConfigurationGetServerAddress);
        Field<8> storedPort(c, AppConfigurationGetServerPort);
        if (strcmp(storedManager.text, manager.text) != 0 || strcmp(storedPort.text, port.text) != 0)
        {
            managerChanged = true;
            if (store && (!AppConfigurationSetServerAddress(c, manager.text)))
                KEM_LOG_ERROR(ACC_CAT, "AppConfigurationSetServerAddress() returned error!");
            if (store && !AppConfigurationSetServerPort(c, port.text))
                KEM_LOG_ERROR(ACC_CAT, "AppConfigurationSetServerPort() returned error!");
        }
        Field<64> storedIdentity(c, AppConfigurationGetZmIdentity);
        if (strcmp(storedIdentity.text, identity.text) != 0)
        {
            identityChanged = true;
            if (store && !AppConfigurationSetZivraManagerId(c, identity.text))
                KEM_LOG_ERROR(ACC_CAT, "AppConfigurationSetZivraManagerId() returned error!");
        }
        Field<40> storedLocation(c, AppConfigurationGetEndPointLocationTag);
        if (strcmp(storedLocation.text, location.text) != 0)
        {
            locationChanged = true;
            if (store && !AppConfigurationSetEndPointLocationTag(c, location.text))
                KEM_LOG_ERROR(ACC_CAT, "AppConfigurationSetEndPointLocationTag() returned error!");
        }
    }
    userChanged = strcmp(user.text, currentUser.text) != 0;
    char oldPassword[257];
    // Must come before the record is replaced below: with a guest signed in, AppLogicGetPassword
    // answers from the current record, and afterwards it would return the new password and hide
    // the change.
    AppLogicGetPassword(logic, oldPassword, sizeof(oldPassword));
    const bool passwordChanged = strcmp(oldPassword, password.text) != 0;
    KemMemoryWipe(oldPassword, sizeof(oldPassword));
    {
        // From here on GuestCurrent, ManagerAddressInUse and AppLogicGetPassword answer for the
        // new sign-in. The copy is made under the lock because the portal request threads read the
        // record too.
        KemMutexGuard hold(&a.lock);
        memcpy(&a.signInRecord, record, sizeof(a.signInRecord));
    }

    const bool anyManager = managerChanged || identityChanged || locationChanged || userChanged;
    // A call under way is ended when manager, identity, location or user change; a changed
    // external address alone does not end it here. The Logout follows further down, after the
    // connection has been dealt with.
    if (anyManager && logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE)
    {
        clearCall = true;
        if (record->guest)
            a.newGuestSignInPending = 1;
    }
    // With a call to end, the connection is not reset under it: the path is just marked as not
    // chosen. Without a call the reset happens at once.
    if (managerChanged || identityChanged || locationChanged || externalChanged)
    {
        if (clearCall)
        {
            a.connectionPath = 0;
            a.connectionPathChosen = 0;
        }
        else
            LogicResetEmcp(logic);
    }
    else
    {
        if (a.emcp && AppEmcpClientIsRegistered(a.emcp))
        {
            // Same manager and already registered, so the connection stays up. The challenge
            // response was made for the old user or password and is cleared before the new
            // subscription, otherwise UserBound would go on answering yes.
            if (userChanged || passwordChanged)
            {
                ClearChallengeResponse(logic);
                SubscribeEvent(logic, 1);
            }
            KEM_LOG_DEBUG(ACC_CAT, "Signin received. No reconnection required");
        }
        else if (a.emcp && AppEmcpClientIsConnecting(a.emcp))
            KEM_LOG_INFO(ACC_CAT, "Signin received with same information and connection to ZM is ongoing.");
        else
        {
            // Neither registered nor connecting: even a sign-in that changes nothing has to start
            // the connection here.
            KEM_LOG_INFO(ACC_CAT, "Signin received with same information and connection to ZM is idle. Start connection.");
            LogicResetEmcp(logic);
        }
    }
    if (clearCall)
    {
        KEM_LOG_WARNING(ACC_CAT, "Sign-in received when client is in %d state. Clearing the ongoing call.",
                        (int)logic->callState.load(std::memory_order_relaxed));
        Logout(logic);
    }
    // Written after userChanged and passwordChanged were worked out, otherwise the new values
    // would be compared with themselves. A guest's log-in does not get here, which keeps the
    // user's stored one for the time after the guest.
    if (store && (type == 2 || type == 3))
    {
        if (!AppConfigurationSetUserID(c, user.text))
            KEM_LOG_ERROR(ACC_CAT, "AppConfigurationSetUserID() returned error!");
        if (!AppConfigurationSetPassword(c, password.text))
            KEM_LOG_ERROR(ACC_CAT, "AppConfigurationSetPassword() returned error!");
    }
    if (manager.text[0])
    {
        if (!record->guest && c)
        {
            AppConfigurationSetShowDialpad(c, record->showDialPad != 0);
            AppConfigurationSetShowStartmeeting(c, record->showStartMeeting != 0);
        }
        ZivraClientOutEventSignIn out;
        memset(&out, 0, sizeof(out));
        out.one = 1;
        out.guest = record->guest;
        out.showDialPad = record->showDialPad;
        out.showStartMeeting = record->showStartMeeting;
        out.signInType = type;
        out.secured = record->secured;
        SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_SIGN_IN, &out, sizeof(out));
    }
    if (type == 2)
        SendLoginStartEvent(0, logic, user.text, portalIn.text, record->guest);
}

// Ends the call, stops the manager connection, tells the portal and then empties what the sign-in
// left behind. newSignInFollows spares the reset through CheckAccountWithoutCertificate when
// OnGuiLogIn clears the way for the next log-in; noPortalLogout is set for a sign-out with reason
// 4. Setting loginState and telling the GUI are left to the callers.
void LogicSignOff(AppLogic* logic, bool newSignInFollows, bool noPortalLogout)
{
    AppLogicAccount& a = logic->account;
    AppConfiguration* c = Config(logic);
    Logout(logic);
    KEM_LOG_INFO(ACC_CAT, "Sending request to sign-out");
    if (a.emcp)
        AppEmcpClientStop(a.emcp);
    // Has to precede the wipes below: portal, user and token are read from the configuration and
    // copied into the request. If no token is stored, the password goes in its place.
    if (!noPortalLogout && c)
    {
        Field<257> portal(c, AppConfigurationGetPortalAddress);
        if (portal.text[0])
        {
            ZivraClientPrivateSoapInEvent in;
            memset(&in, 0, sizeof(in));
            Field<190> user(c, AppConfigurationGetUserID);
            Copy(in.logout.userName, sizeof(in.logout.userName), user.text);
            AppConfigurationGetAuthToken(c, in.logout.authToken, sizeof(in.logout.authToken));
            if (!in.logout.authToken[0])
                AppLogicGetPassword(logic, in.logout.authToken, sizeof(in.logout.authToken));
            PortalRequest(logic, ZivraClientSoapLogout, &in, nullptr);
            KemMemoryWipe(&in, sizeof(in));
        }
    }
    {
        // With the record zeroed its guest flag is 0, so the helpers turn to the configuration
        // again, which is emptied further down.
        KemMutexGuard hold(&a.lock);
        KemMemoryWipe(&a.signInRecord, sizeof(a.signInRecord));
        memset(a.portalPrefix, 0, sizeof(a.portalPrefix));
    }
    ZivraClientSoapResetWebProxyUse();
    if (!newSignInFollows)
        CheckAccountWithoutCertificate(logic, "", "");
    // The flag goes down before the wait is ended, so a monitor that wakes up finds it already
    // lowered.
    a.bindMonitorRunning = 0;
    EndBindMonitorWait(logic);
    // A zeroed record has proxy kind 0, which makes UpdateProxyList empty both lists and stop.
    ZivraClientInEventSignIn empty;
    memset(&empty, 0, sizeof(empty));
    UpdateProxyList(logic, &empty);
    // AppLogicInitiateAutoLogin and the credential report test portal, user and password for a
    // first character, so emptying them here keeps the old account from being taken up again.
    if (c)
    {
        AppConfigurationSetEmcpSecured(c, 0);
        AppConfigurationSetPortalAddress(c, "");
        AppConfigurationSetClientExternalIPAddress(c, "");
        AppConfigurationSetAuthToken(c, "");
        AppConfigurationSetExternalAccessToken(c, "");
        AppConfigurationSetPassphrase(c, "");
        AppConfigurationSetServerAddress(c, "");
        AppConfigurationSetServerPort(c, "");
        AppConfigurationSetUserID(c, "");
        AppConfigurationSetZivraManagerId(c, "");
        AppConfigurationSetEndPointLocationTag(c, "");
        AppConfigurationSetPassword(c, "");
    }
    StopPortalCaches(logic);
    ClearSelfAccount(logic);
    ClearChallengeResponse(logic);
    // Emptying the configuration is not enough: the request layer, the challenge response and the
    // bound names hold data of the old sign-in as well.
    ZivraClientSoapClearSavedPassword();
    KemMemoryWipe(a.boundUserName, sizeof(a.boundUserName));
    a.managerStatus = 0;
    {
        KemMutexGuard hold(&a.lock);
        KemMemoryWipe(a.boundDisplayName, sizeof(a.boundDisplayName));
        a.userPortalFeaturesValid = 0;
        a.guestPortalFeaturesValid = 0;
        memset(&a.userPortalFeatures, 0, sizeof(a.userPortalFeatures));
        memset(&a.guestPortalFeatures, 0, sizeof(a.guestPortalFeatures));
    }
    a.portalCommunicationUp = 0;
}

// Accepts a log-in in state 1 alone, sets state 2 while the portal is asked and falls back to 1 if
// no request could be made. The former account is signed off first, so a log-in refused for
// missing credentials leaves nobody signed in. Login type 4 may go without name and password.
void OnGuiLogIn(AppLogic* logic, const ZivraClientInEventLogIn* record)
{
    const int32_t state = logic->loginState.load();
    if (state != 1)
    {
        KEM_LOG_WARNING(ACC_CAT, "Tried to log-in when loginState = %i", (int)state);
        return;
    }
    LogicSignOff(logic, true, false);
    RecordText<257> portal(record->portalAddress);
    RecordText<128> user(record->userName);
    RecordText<257> password(record->password);
    if (logic->account.loginType.load() == 4 || (user.text[0] && password.text[0]))
    {
        // State and attempt number change before the request is made, since the request's thread
        // may ask for the number through getLoginAttempt before this call returns.
        logic->loginState.store(2);
        logic->loginAttempt.fetch_add(1);
        ZivraClientPrivateSoapInEvent in;
        memset(&in, 0, sizeof(in));
        in.requestType = ZivraClientSoapLogIn;
        in.logIn.clientType = (int32_t)record->clientKind;
        if (!ZivraClientSoapInterfaceMakeSoapRequest(logic, &in, portal.text, user.text, password.text, nullptr))
            logic->loginState.store(1);
        return;
    }
    // Refused without asking the portal: the GUI gets a log-in, a link and a signed-out event,
    // each with 401, and the state is back at 1 for the next try.
    ZivraClientOutEventLogIn login;
    memset(&login, 0, sizeof(login));
    login.result = 401;
    Copy(login.address, sizeof(login.address), portal.text);
    Copy(login.userName, sizeof(login.userName), user.text);
    SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_LOGIN, &login, sizeof(login));
    logic->loginState.store(1);
    ZivraClientOutEventLinked linked{401};
    SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_LINKED, &linked, sizeof(linked));
    SendSignedOut(logic, 0, 401);
    KEM_LOG_WARNING(ACC_CAT, "Attempted Login with zero length username or password");
}

// Four cases, by the new setting and by whether a call is going on; values other than 1 mean
// online. Going offline in a call ends the call, and going online in one just clears the flag. The
// manager connection is stopped or restarted here when the client is idle.
void OnGuiSetOffline(AppLogic* logic, uint8_t offline)
{
    AppLogicAccount& a = logic->account;
    const bool inCall = logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE;
    if (offline == 1 && inCall)
    {
        KEM_LOG_INFO(ACC_CAT, "Set offline - Terminate ongoing call as part of going offline");
        // Nothing the call still receives is shown while it ends.
        applogic_call::StopReceivedMediaOf(logic);
        // Set before Logout, so that code run by the end of the call already finds the client
        // offline. The path is forgotten after it, which makes a later return online pick one anew
        // through SetNextEmcpConnectionPath.
        a.offline = 1;
        Logout(logic);
        a.connectionPathChosen = 0;
        a.connectionPath = 0;
    }
    else if (offline == 1)
    {
        KEM_LOG_INFO(ACC_CAT, "Set off ine - No active call. EMCP connection will stop as part of going offline");
        if (a.emcp)
            AppEmcpClientStop(a.emcp);
        a.offline = 1;
    }
    else if (inCall)
        a.offline = 0;
    else
    {
        KEM_LOG_INFO(ACC_CAT, "Set online - Restart EMCP connection as part of going online");
        // A path chosen earlier is used again; a new one is picked when none is marked, and that
        // has to happen before the restart.
        if (!a.connectionPathChosen)
            SetNextEmcpConnectionPath(logic);
        LogicRestartEmcp(logic);
        a.offline = 0;
    }
}

// Joins a conference by link, as the signed-in user when the manager status is 2 and the link
// belongs to the configured portal, otherwise as a guest. A request turned down here is answered
// at once: 2007 when loginState is not 1, 2006 without portal or room key, 1008 for a guest
// without a name.
void OnGuiRoomLinkEx(AppLogic* logic, const ZivraClientInEventRoomLink* link)
{
    auto answer = [logic, link](int32_t result) {
        ZivraClientOutEventRoomLink out;
        memset(&out, 0, sizeof(out));
        out.result = result;
        Copy(out.portalAddress, sizeof(out.portalAddress), RecordText<257>(link->portalAddress).text);
        SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK, &out, sizeof(out));
    };
    const int32_t state = logic->loginState.load();
    if (state != 1)
    {
        KEM_LOG_WARNING(ACC_CAT, "Attempted to join Conf via Room Link when loginState = %i", (int)state);
        return answer(2007);
    }
    RecordText<257> portal(link->portalAddress);
    RecordText<128> roomKey(link->roomKey);
    RecordText<128> guestName(link->guestName);
    if (!portal.text[0] || !roomKey.text[0])
    {
        KEM_LOG_WARNING(ACC_CAT, "Attempted to join Conf via Room Link with zero length portalUri or roomKey");
        return answer(2006);
    }
    bool asUser = false;
    if (logic->account.managerStatus.load() == 2)
    {
        // The configured portal's host, lower-cased, found in the link's address.
        Field<257> configured(Config(logic), AppConfigurationGetPortalAddress);
        const char* host = strstr(configured.text, "//");
        host = host ? host + 2 : configured.text;
        char lowerHost[257], lowerLink[258];
        Copy(lowerHost, sizeof(lowerHost), host);
        lowerHost[strcspn(lowerHost, "/")] = '\0';
        Copy(lowerLink, sizeof(lowerLink), portal.text);
        for (char* p = lowerHost; *p; ++p)
            *p = (char)tolower((unsigned char)*p);
        for (char* p = lowerLink; *p; ++p)
            *p = (char)tolower((unsigned char)*p);
        // An empty host is ruled out first, because strstr finds an empty text in any link and the
        // join would then go out as the user.
        asUser = lowerHost[0] && strstr(lowerLink, lowerHost);
    }
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    if (asUser)
    {
        Copy(in.roomLink.roomKey, sizeof(in.roomLink.roomKey), roomKey.text);
        Copy(in.roomLink.roomPin, sizeof(in.roomLink.roomPin), RecordText<17>(link->roomPin).text);
        Copy(in.roomLink.referenceNumber, sizeof(in.roomLink.referenceNumber), RecordText<64>(link->requestText).text);
        in.roomLink.clientType = (int32_t)link->requestParameter;
        PortalRequest(logic, ZivraClientSoapRoomLink, &in, nullptr);
    }
    else
    {
        // The name is needed for a guest alone, so the check sits in this branch and a signed-in
        // user may leave it empty.
        if (!guestName.text[0])
        {
            KEM_LOG_WARNING(ACC_CAT, "Attempted to join Conf via Room Link with zero length displaytName");
            return answer(1008);
        }
        Copy(in.guestLogIn.portalAddress, sizeof(in.guestLogIn.portalAddress), portal.text);
        Copy(in.guestLogIn.roomKey, sizeof(in.guestLogIn.roomKey), roomKey.text);
        Copy(in.guestLogIn.guestName, sizeof(in.guestLogIn.guestName), guestName.text);
        Copy(in.guestLogIn.roomPin, sizeof(in.guestLogIn.roomPin), RecordText<17>(link->roomPin).text);
        in.guestLogIn.clientType = (int32_t)link->requestParameter;
        Copy(in.guestLogIn.referenceNumber, sizeof(in.guestLogIn.referenceNumber), RecordText<64>(link->requestText).text);
        Copy(in.guestLogIn.locationTag, sizeof(in.guestLogIn.locationTag), RecordText<40>(link->guestText).text);
        in.requestType = ZivraClientSoapGuestLogIn;
        // Asked directly and not through PortalRequest, which would send the configured portal,
        // user and password; the guest goes to the link's portal without name or password.
        ZivraClientSoapInterfaceMakeSoapRequest(logic, &in, portal.text, nullptr, nullptr, nullptr);
    }
    KEM_LOG_INFO(ACC_CAT, "Request to join to conference using room link with %s local mic %s and local speaker %s. Joining as %s",
                 link->cameraPrivacy ? "Privacy On" : "Privacy Off", link->microphoneMuted ? "muted" : "unmuted",
                 link->speakerMuted ? "muted" : "unmuted", asUser ? "signed-in user" : "guest user");
}

// Returns false just when the logic is missing, not started or its account not built. True means
// the question was dealt with, whether the connection was started or the GUI was told with cause 2
// that auto log-in is not on.
bool AppLogicInitiateAutoLogin(AppLogic* logic)
{
    if (!logic || !logic->started.load(std::memory_order_relaxed) || !logic->account.built)
        return false;
    AppConfiguration* c = Config(logic);
    if (c && AppConfigurationGetAutoLogIn(c))
    {
        // The started event is a report and follows a reset that returned true. It is left out
        // when portal, user, password or version is missing or the version matches the list; the
        // function returns true even then.
        if (LogicResetEmcp(logic))
        {
            Field<257> portal(c, AppConfigurationGetPortalAddress);
            Field<190> user(c, AppConfigurationGetUserID);
            Field<256> version(c, AppConfigurationGetPortalVersion);
            char password[257];
            AppLogicGetPassword(logic, password, sizeof(password));
            static const char* const kOld[] = {"2.1.", "2.0.", "2.2."};
            if (portal.text[0] && user.text[0] && password[0] && version.text[0] &&
                !AppLogicPortalVersionHasAny(version.text, kOld, 3))
            {
                KEM_LOG_INFO(ACC_CAT, "Sending automatic login started event for user %s & portal %s guest = %d",
                             LogName(user.text).text, portal.text, (int)GuestCurrent(logic));
                SendLoginStartEvent(1, logic, user.text, portal.text, GuestCurrent(logic) ? 1 : 0);
            }
            KemMemoryWipe(password, sizeof(password));
        }
        return true;
    }
    KEM_LOG_INFO(ACC_CAT, "Auto login is not started because the end point is configured to disable auto login");
    SendNoLoginCredentialEvent(2, logic);
    return true;
}

// ---- the user-credential report ----
namespace
{

std::atomic<AppLogicSleepFunc> g_reportSleep{nullptr};
std::atomic<uint32_t> g_reportCounter{0};
// Six seconds in steps of 25 ms make 240 looks at the client state, so a stop is noticed within
// about one step instead of after the whole delay.
constexpr KemTime kReportDelay = 6 * KEM_TIME_NS_PER_S;
constexpr KemTime kReportStep = 25 * KEM_TIME_NS_PER_MS;

// Joining comes first, as the thread uses the record and nothing may be freed while it runs. The
// call therefore blocks until the thread has ended.
void FreeReport(AppLogicThreadRecord* record)
{
    KemThreadJoin(record->thread);
    KemThreadDestruct(record->thread);
    delete record->thread;
    delete record;
}

// Six seconds after the start, tells the GUI why no sign-in can start by itself (nothing
// stored, or a portal too old for it), unless a sign-in or a guest is already under way.
int32_t UserCredentialReportThreadEntry(KemThread*, void* data)
{
    AppLogicThreadRecord* record = static_cast<AppLogicThreadRecord*>(data);
    AppLogic* logic = record->logic;
    for (KemTime waited = 0; waited < kReportDelay; waited += kReportStep)
    {
        // Leaving here posts no end event; the record stays in credentialReportRecord until the
        // next report, or JoinCredentialReport without payload, frees it.
        if (AppLogicGetClientState() != 3)
        {
            KEM_LOG_INFO(ACC_CAT, "User credential report thread is existing as ZivraClient is stopped");
            return 0;
        }
        const AppLogicSleepFunc sleep = g_reportSleep.load();
        if (sleep)
            sleep(kReportStep);
        else
            AppLogicSleep(kReportStep);
    }
    // Counted in, so that a stop waits for the report before it takes the logic down.
    if (!AppLogicEnter())
    {
        KEM_LOG_INFO(ACC_CAT, "User credential report thread is existing as ZivraClient is stopped");
        return 0;
    }
    if (GuestCurrent(logic))
        KEM_LOG_DEBUG(ACC_CAT, "Guest is logged in - not sending user credential report");
    else if (logic->loginState.load() == 1)
    {
        AppConfiguration* c = Config(logic);
        Field<257> portal(c, AppConfigurationGetPortalAddress);
        Field<190> user(c, AppConfigurationGetUserID);
        Field<257> password(c, AppConfigurationGetPassword);
        Field<256> version(c, AppConfigurationGetPortalVersion);
        static const char* const kOld[] = {"2.1.", "2.0.", "2.2."};
        // Missing data is looked at before the version, so a client without a stored account
        // reports cause 0 even though its version is empty as well.
        if (!portal.text[0] || !user.text[0] || !password.text[0])
            SendNoLoginCredentialEvent(0, logic);
        else if (!version.text[0] || AppLogicPortalVersionHasAny(version.text, kOld, 3))
            SendNoLoginCredentialEvent(1, logic);
    }
    else
        KEM_LOG_DEBUG(ACC_CAT, "Another signin is in progress - not sending user credential report");
    // The pointer itself is the payload, for JoinCredentialReport to compare before it joins this
    // thread. It is posted before AppLogicLeave, while a stop still has to wait for this thread.
    AppLogicPostInternalEvent(APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND, &record, sizeof(record), logic);
    AppLogicLeave();
    return 0;
}

} // namespace

void AppLogicSetCredentialReportSleep(AppLogicSleepFunc sleep)
{
    g_reportSleep.store(sleep);
}

// Starts the delayed report, one at a time: a report still held is joined and freed first, which
// can block for the rest of its delay. The thread record then belongs to credentialReportRecord
// and is freed by FreeReport after the join. A failure is logged and leaves neither thread nor
// record behind.
void ReportUserCredentialToConnectToPortal(AppLogic* logic)
{
    if (!logic || !logic->account.built)
        return;
    AppLogicAccount& a = logic->account;
    if (a.credentialReportRecord)
    {
        FreeReport(a.credentialReportRecord);
        a.credentialReportRecord = nullptr;
    }
    // Either allocation may give null instead of throwing. Deleting a null record does nothing,
    // and a record without a thread has nothing else to free.
    auto* record = new (std::nothrow) AppLogicThreadRecord{logic, new (std::nothrow) KemThread()};
    if (!record || !record->thread)
    {
        KEM_LOG_ERROR(ACC_CAT, "KemThreadConstruct() returned error!");
        delete record;
        return;
    }
    char name[64];
    snprintf(name, sizeof(name), "%s_%i", "UserCredentialReportThread", (int)g_reportCounter.fetch_add(1));
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(record->thread, name, priority, 0, &UserCredentialReportThreadEntry, record))
    {
        KEM_LOG_ERROR(ACC_CAT, "KemThreadConstruct() returned error!");
        // The thread was not constructed, so it is deleted without KemThreadDestruct; the failed
        // start further down needs both.
        delete record->thread;
        delete record;
        return;
    }
    // Known before the thread runs: its end event may be handled before this returns.
    a.credentialReportRecord = record;
    if (!KemThreadStart(record->thread))
    {
        KEM_LOG_ERROR(ACC_CAT, "KemThreadStart() returned error!");
        a.credentialReportRecord = nullptr;
        KemThreadDestruct(record->thread);
        delete record->thread;
        delete record;
        return;
    }
    KEM_LOG_DEBUG(ACC_CAT, "%s started", name);
}

namespace applogic_account
{

// Serves two uses: with the end event's payload, the pointer of the ended record, or without
// payload, to join whichever report is held. The pointer is compared and not followed, because a
// late event may name a record that ReportUserCredentialToConnectToPortal has already freed.
void JoinCredentialReport(AppLogic* logic, const void* payload, uint32_t size)
{
    AppLogicAccount& a = logic->account;
    AppLogicThreadRecord* record = a.credentialReportRecord;
    if (payload)
    {
        // The end event of a report this logic started (another one is left to the stop).
        if (size != sizeof(AppLogicThreadRecord*))
            return;
        AppLogicThreadRecord* ended;
        memcpy(&ended, payload, sizeof(ended));
        if (ended != record)
            return;
    }
    if (!record)
        return;
    a.credentialReportRecord = nullptr;
    FreeReport(record);
}

} // namespace applogic_account

// Refused outside client state 3. The sign-off itself is done later by the handler of the posted
// event, which maps the reason to the cause for the GUI.
bool AppLogicSendEventSignedOutZivraClientThread(AppLogic* logic, uint32_t reason)
{
    if (AppLogicGetClientState() != 3)
        return false;
    return AppLogicPostInternalEvent(APP_INTERNALEVENT_USER_SIGNED_OUT, &reason, sizeof(reason), logic);
}

// The desktop's installer download (portal request 2) comes as a record of its own, 1,976 bytes:
// type, tag, the address (UTF-8) in bytes 8 to 943, the action at 944, the file (UTF-16) from
// 952 to the end. Read into the request's input, the file as UTF-8; false when the file's
// units do not end inside the record or do not convert.
static constexpr uint32_t kGuiDownloadRecordSize = 1976;
static_assert(sizeof(ZivraClientPrivateSoapInEvent) != kGuiDownloadRecordSize, "the GUI's download record is told by its size");
static bool ReadGuiDownload(const uint8_t* record, ZivraClientPrivateSoapInEvent* in)
{
    // The caller has already copied the raw record over the input, where its offsets do not fit
    // this type, so the download part is emptied before it is filled.
    memset(&in->download, 0, sizeof(in->download));
    memcpy(&in->download.action, record + 944, 4);
    // Bytes 8 to 943 make 936. The smaller of that and the target's width is copied, and the
    // target's last byte is then forced to zero.
    const size_t urlWidth = sizeof(in->download.url) < 936 ? sizeof(in->download.url) : 936;
    memcpy(in->download.url, record + 8, urlWidth);
    in->download.url[sizeof(in->download.url) - 1] = '\0';
    // (1976 - 952) / 2 gives 512 units. They are copied into an array of their own because the
    // record is plain bytes and may not be aligned for 16-bit reads.
    uint16_t wide[(kGuiDownloadRecordSize - 952) / 2];
    memcpy(wide, record + 952, sizeof(wide));
    bool ended = false;
    // A zero unit at some place is required because the converter below is given no input length
    // and would otherwise read past the array.
    for (uint16_t unit : wide)
        ended = ended || unit == 0;
    if (!ended)
        return false;
    // An empty file name is accepted without asking the converter; filePath stays empty from the
    // memset.
    if (wide[0] == 0)
        return true;
    return KemUtf16ToUtf8Win32(wide, in->download.filePath, sizeof(in->download.filePath)) != 0;
}

// A portal request of the GUI (private IN 201000): {type, tag, the type's parameters}, asked
// with the signed-in user's portal and credentials; the answer is private OUT 200900.
// IN 1605: the version a portal offers a guest, asked as the guest client version request; its
// answer goes out as OUT 2306. The portal address is read within its field.
static void OnGuiClientVersionOnServer(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!payload || size < sizeof(ZivraClientInEventClientVersionOnServer))
    {
        KEM_LOG_ERROR(ACC_CAT, "Client version request of the GUI too short (%u bytes)", size);
        return;
    }
    ZivraClientInEventClientVersionOnServer record;
    memcpy(&record, payload, sizeof(record));
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = 60;
    in.clientVersion.clientType = int32_t(record.version);
    in.clientVersion.flag = record.flag;
    // The scan stops one byte before the field's end, so an unterminated address gives at most its
    // width less one character.
    const size_t length = strnlen(record.portalAddress, sizeof(record.portalAddress) - 1);
    memcpy(in.clientVersion.portalAddress, record.portalAddress, length);
    if (!PortalRequest(logic, 60, &in, nullptr))
        KEM_LOG_WARNING(ACC_CAT, "Guest client version request of the GUI was not made");
}

static void OnGuiPortalRequest(AppLogic* logic, const void* payload, uint32_t size)
{
    // Type and tag take the first 8 bytes, so a shorter record has no complete head. One shorter
    // than the whole input is allowed, and its tail reads as zero.
    if (!payload || size < 8)
        return;
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    memcpy(&in, payload, size < sizeof(in) ? size : sizeof(in));
    if (in.requestType == 2 && size == kGuiDownloadRecordSize && !ReadGuiDownload(static_cast<const uint8_t*>(payload), &in))
    {
        KEM_LOG_ERROR(ACC_CAT, "Download request of the GUI with a file path that does not convert");
        return;
    }
    if (!PortalRequest(logic, in.requestType, &in, nullptr))
        KEM_LOG_WARNING(ACC_CAT, "Portal request %d of the GUI was not made", (int)in.requestType);
    // A password update carries the new password.
    KemMemoryWipe(&in, sizeof(in));
}

// True means the event belongs to the account, even when its payload was too short and nothing was
// done; false is returned for the events not listed. A record's size is checked before the payload
// is cast to it, so a short one is not read past its end.
bool AppLogicAccountOnInEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    switch (event)
    {
    case ZIVRA_CLIENT_IN_EVENT_SIGN_IN:
        if (payload && size >= sizeof(ZivraClientInEventSignIn))
            LogicSignIn(logic, static_cast<const ZivraClientInEventSignIn*>(payload), 3);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_LOGIN:
        if (payload && size >= sizeof(ZivraClientInEventLogIn))
            OnGuiLogIn(logic, static_cast<const ZivraClientInEventLogIn*>(payload));
        return true;
    case ZIVRA_CLIENT_IN_EVENT_LOGIN_CANCEL:
        if (logic->loginState.load() != 1)
        {
            logic->loginState.store(0);
            ReleaseLoginWaiter(logic, true);
        }
        return true;
    case ZIVRA_CLIENT_IN_EVENT_SIGNOFF:
        // A sign-out during a sign-in (the GUI's Cancel) gives that attempt up for good: its
        // thread may still be waiting on the portal, and whatever it gets later is dropped.
        if (logic->loginState.load() != 1)
            logic->loginAttempt.fetch_add(1);
        // A sign-in still waiting for the manager's registration or binding ends with it: left
        // waiting, it would take the next sign-in's registration for its own.
        ReleaseLoginWaiter(logic, true);
        // Attempt number and waiter have been dealt with by now, so the thread of an old attempt
        // is dismissed before its credentials disappear. loginState returns to 1 last, which lets
        // OnGuiLogIn accept a new log-in after the old one is emptied.
        LogicSignOff(logic, false, false);
        SendSignedOut(logic, 1, 0);
        logic->loginState.store(1);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_ROOM_LINK:
    case ZIVRA_CLIENT_IN_EVENT_ROOM_LINK_EX:
    {
        // The short form carries the first 604 bytes; the rest reads as zero.
        ZivraClientInEventRoomLink link;
        memset(&link, 0, sizeof(link));
        if (payload)
            memcpy(&link, payload, size < sizeof(link) ? size : sizeof(link));
        OnGuiRoomLinkEx(logic, &link);
        KemMemoryWipe(&link, sizeof(link));
        return true;
    }
    case ZIVRA_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER:
        OnGuiClientVersionOnServer(logic, payload, size);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_SET_OFFLINE:
        if (payload && size >= 1)
            OnGuiSetOffline(logic, *static_cast<const uint8_t*>(payload));
        return true;
    case ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE:
        OnPortalService(logic, payload, size);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_IS_PORTAL_AVAILABLE:
        OnGuiIsPortalAvailable(logic, payload, size);
        return true;
    case ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP:
        OnGuiPortalRequest(logic, payload, size);
        return true;
    case ZIVRA_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP:
        if (a.emcp)
            AppEmcpClientStop(a.emcp);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND:
        OnGuiLectureClearRaiseHand(logic, payload, size);
        return true;
    default:
        return false;
    }
}

// Follows the same contract as AppLogicAccountOnInEvent, for events posted inside the client.
// Portal callbacks and the report thread post here instead of changing the account themselves, so
// their results are applied on the event thread.
bool AppLogicAccountOnInternalEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic)
{
    switch (event)
    {
    case APP_INTERNALEVENT_ZCSOAPTHREADEND:
        if (payload && size == sizeof(ZivraClientSoapRequest))
            ZivraClientSoapRequestEnded(static_cast<const ZivraClientSoapRequest*>(payload));
        return true;
    case APP_INTERNALEVENT_SELF_ACCOUNT_DATA:
        if (payload && size > 0)
        {
            // The record as the request layer gives it, its entity identifier first.
            uint8_t record[APP_SELF_ACCOUNT_SIZE] = {};
            memcpy(record, payload, size < sizeof(record) ? size : sizeof(record));
            LogicProcessSelfAccountData(logic, record);
        }
        return true;
    case APP_INTERNALEVENT_USER_SIGNED_IN:
        // The sign-in road appends the number of its attempt: one given up meanwhile (the
        // cancel came after the thread's last look) signs nobody in.
        if (payload && size == sizeof(ZivraClientInEventSignIn) + 4)
        {
            uint32_t attempt = 0;
            memcpy(&attempt, static_cast<const uint8_t*>(payload) + sizeof(ZivraClientInEventSignIn), 4);
            // Example: the thread started as attempt 7 and a sign-off made the number 8, so the
            // record that carries 7 is dropped. A record without the four extra bytes skips this
            // test.
            if (attempt != logic->loginAttempt.load())
            {
                KEM_LOG_INFO(ACC_CAT, "Sign-in of an attempt given up is ignored");
                return true;
            }
        }
        if (payload && size >= sizeof(ZivraClientInEventSignIn))
            LogicSignIn(logic, static_cast<const ZivraClientInEventSignIn*>(payload), 3);
        return true;
    case APP_INTERNALEVENT_USER_SIGNED_OUT:
    {
        uint32_t reason = 0;
        if (payload && size >= 4)
            memcpy(&reason, payload, 4);
        LogicSignOff(logic, false, reason == 4);
        // Indexed by reason, giving the cause for the GUI: 1 gives 1, 3 gives 4, 4 gives 2, 5
        // gives 3 and 6 gives 5. Reasons 0 and 2, and those from 7 up, sign off without an event.
        static const int32_t kCause[] = {-1, 1, -1, 4, 2, 3, 5};
        if (reason < 7 && kCause[reason] >= 0)
            SendSignedOut(logic, (uint32_t)kCause[reason], 0);
        return true;
    }
    case APP_UPDATE_PORTAL_HISTORY:
        // 257 bytes of portal and 128 of user make the 385 required. The buffers are one byte
        // wider than these fields, so full fields still get a terminator.
        if (payload && size >= 385)
        {
            char portal[258], user[129];
            Copy(portal, sizeof(portal), static_cast<const char*>(payload));
            Copy(user, sizeof(user), static_cast<const char*>(payload) + 257);
            LogicProcessUpdatePortalHistory(logic, portal, user);
        }
        else
            KEM_LOG_WARNING(ACC_CAT, "LogicProcessUpdatePortalHistory: Invalid paramaters");
        return true;
    case APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS:
        if (payload && size >= 1)
            LogicProcessPortalCommunicationStatus(logic, *static_cast<const uint8_t*>(payload));
        return true;
    case APP_INTERNALEVENT_LINK_END_POINT_STATUS:
        // A guest may have signed in while the link request of LogicReconnectSignedInUser was
        // under way; the connection is then left to the guest and not restarted.
        if (GuestCurrent(logic))
            KEM_LOG_INFO(ACC_CAT, "End point is linked after returning from guest - but state changed to guest login again!");
        else if (LogicRestartEmcp(logic))
            KEM_LOG_INFO(ACC_CAT, "Restarted ZM connection after End point is linked");
        else
        {
            SendOut(logic, 201400, nullptr, 0);
            KEM_LOG_INFO(ACC_CAT, "Restart ZM connection after End point linked is failed");
        }
        return true;
    case APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND:
        if (payload)
            JoinCredentialReport(logic, payload, size);
        return true;
    case APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND:
        JoinMonitorThread(payload, size);
        LogicBindUserTimeout(logic);
        return true;
    case APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW:
        if (payload && size >= 4)
        {
            uint32_t view;
            memcpy(&view, payload, 4);
            LogicSetLectureModeViews(logic, view);
        }
        return true;
    case APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS:
        if (payload && size >= 4)
        {
            uint32_t mute;
            memcpy(&mute, payload, 4);
            LogicSetLectureModeMute(logic, mute);
        }
        return true;
    default:
        return false;
    }
}

// ---- services the portal request threads call ----
namespace
{

AppLogic* L(void* context)
{
    return static_cast<AppLogic*>(context);
}

} // namespace

// The download-cancel flag: set by a cancel request (portal request 2, action 4), cleared when a
// download starts, read by the download's progress and at its end. One client per process.
static std::atomic<bool> s_downloadCancel{false};

// Hands the request threads a table of functions that take the logic as their context. As they run
// on those threads, records are read under the account lock and single words through atomic loads
// and stores. The logic must outlive the use of the table.
void AppLogicAccountFillServices(AppLogicServices* s, AppLogic* logic)
{
    s->context = logic;
    s->getDownloadCancel = [](void*) { return s_downloadCancel.load(); };
    s->setDownloadCancel = [](void*, bool cancel) { s_downloadCancel.store(cancel); };
    s->getLoginAttempt = [](void* c) { return L(c)->loginAttempt.load(); };
    s->getLinkWaitWord = [](void* c) { return L(c)->account.loginWaiterState.load(); };
    s->setLinkWaitWord = [](void* c, int32_t word) {
        // A wait counts only the releases made while it waits: a release that came after the
        // last wait had already woken (a registration and a binding reported together, the
        // manager reset at a call's end) would end the next wait at once, before its
        // registration.
        if (word == 1 && L(c)->account.built)
            while (KemSemaphoreWaitTimed(&L(c)->account.loginWaiterSemaphore, 0))
            {
            }
        // Stored after the draining, so a release made for this wait, which needs the word at 1,
        // is not thrown away together with the old ones.
        L(c)->account.loginWaiterState.store(word);
    };
    // The cast to KemTime comes before the multiplication: 10,000 ms are 10,000,000,000 ns, which
    // a 32-bit product could not hold. An account that is not built gives false without waiting.
    s->waitLinkSemaphore = [](void* c, uint32_t ms) {
        return L(c)->account.built &&
               KemSemaphoreWaitTimed(&L(c)->account.loginWaiterSemaphore, (KemTime)ms * KEM_TIME_NS_PER_MS);
    };
    s->getRegistrationState = [](void* c) { return L(c)->account.managerStatus.load(); };
    s->getManagerStatus = [](void* c) { return L(c)->account.managerStatus.load(); };
    s->getPassword = [](void* c, char* b, uint32_t n) { AppLogicGetPassword(L(c), b, n); };
    s->isGuestSignedIn = [](void* c) { return AppLogicIsGuestSignedIn(L(c)); };
    s->getLoginType = [](void* c) { return L(c)->account.loginType.load(); };
    // The smart-card sign-in presents the certificate the user chose, not the best one by usage.
    s->getCacCertificate = [](void* c, char* b, uint32_t n) { AppLogicRequestGetAuthenticationCertificate(L(c), b, n); };
    s->setLoginType = [](void* c, int32_t type) { L(c)->account.loginType.store(type); };
    // An unknown feature, a list not marked valid and an account not built give the same false.
    // Should a number occur twice, its first entry decides.
    s->isPortalFeatureEnabled = [](void* c, bool guest, uint32_t feature) {
        AppLogicAccount& a = L(c)->account;
        if (!a.built)
            return false;
        KemMutexGuard hold(&a.lock);
        const PortalFeatureList& list = guest ? a.guestPortalFeatures : a.userPortalFeatures;
        if (!(guest ? a.guestPortalFeaturesValid : a.userPortalFeaturesValid))
            return false;
        for (uint32_t i = 0; i < list.count && i < APP_PORTAL_FEATURE_SLOTS; ++i)
            if (list.entries[i].feature == feature)
                return list.entries[i].enabled != 0;
        return false;
    };
    // The list is put together on the stack and then handed over whole. Features beyond
    // APP_PORTAL_FEATURE_SLOTS are dropped and the count is cut with them, so readers do not run
    // past the entries.
    s->setPortalFeatures = [](void* c, bool guest, uint32_t count, const uint32_t* features, const uint8_t* enabled) {
        PortalFeatureList list;
        memset(&list, 0, sizeof(list));
        list.count = count < APP_PORTAL_FEATURE_SLOTS ? count : APP_PORTAL_FEATURE_SLOTS;
        for (uint32_t i = 0; i < list.count; ++i)
        {
            list.entries[i].feature = features[i];
            list.entries[i].enabled = enabled[i] ? 1 : 0;
        }
        if (guest)
            SetGuestPortalFeatures(L(c), &list);
        else
            SetUserPortalFeatures(L(c), &list);
    };
    s->setGuestFeaturesValid = [](void* c, bool valid) {
        KemMutexGuard hold(&L(c)->account.lock);
        L(c)->account.guestPortalFeaturesValid = valid ? 1 : 0;
    };
    s->getPortalPrefix = [](void* c, char* b, uint32_t n) {
        KemMutexGuard hold(&L(c)->account.lock);
        Copy(b, n, L(c)->account.portalPrefix);
    };
    // The entity identifier is the text at the start of selfAccountData; the copy is limited to
    // 130 bytes, whatever room the caller has. Without a valid account the answer is an empty
    // string.
    s->getSelfEntityId = [](void* c, char* b, uint32_t n) {
        KemMutexGuard hold(&L(c)->account.lock);
        Copy(b, n < 130 ? n : 130, L(c)->account.selfAccountValid ? (const char*)L(c)->account.selfAccountData : "");
    };
    // The buffer is emptied first, so the caller finds a string even without a configuration; n
    // must be at least 1.
    s->getPortalAddress = [](void* c, char* b, uint32_t n) {
        b[0] = '\0';
        if (Config(L(c)))
            AppConfigurationGetPortalAddress(Config(L(c)), b, n);
    };
    s->getUserName = [](void* c, char* b, uint32_t n) {
        b[0] = '\0';
        if (Config(L(c)))
            AppConfigurationGetUserID(Config(L(c)), b, n);
    };
    s->collectWebProxyConfiguration = [](void* c, const char* destination, void* wpad, void* info) {
        return AppLogicCollectPortalWebProxyConfiguration(L(c), destination, wpad, info);
    };
    s->getClientLinkEnabled = [](void* c) { return L(c)->account.clientLinkEnabled.load() != 0; };
    s->isCallInProgress = [](void* c) { return L(c)->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE; };
}

// Answers from one source: the guest's record, with temporarySignIn set, or the configuration.
// Result 2 means the size is wrong, and data is then left untouched. The lock covers the copy of
// the guest's fields; the local flag remembers the decision so that the configuration is read
// after the lock is released.
int AppLogicRequestGetConnectivityInfo(AppLogic* logic, void* data, uint32_t size)
{
    if (size != sizeof(ZivraClientRequestConnectivityInfo))
        return 2;
    auto* info = static_cast<ZivraClientRequestConnectivityInfo*>(data);
    memset(info, 0, sizeof(*info));
    AppConfiguration* c = Config(logic);
    bool guest = false;
    {
        KemMutexGuard hold(&logic->account.lock);
        const ZivraClientInEventSignIn& r = logic->account.signInRecord;
        if (r.guest)
        {
            guest = true;
            Copy(info->managerAddress, sizeof(info->managerAddress), RecordText<192>(r.managerAddress).text);
            Copy(info->managerPort, sizeof(info->managerPort), RecordText<8>(r.managerPort).text);
            info->managerSecured = r.secured ? 1 : 0;
            Copy(info->managerIdentity, sizeof(info->managerIdentity), RecordText<64>(r.managerIdentity).text);
            Copy(info->userId, sizeof(info->userId), RecordText<190>(r.userName).text);
            Copy(info->portalAddress, sizeof(info->portalAddress), RecordText<128>(r.portalAddress).text);
            Copy(info->portalVersion, sizeof(info->portalVersion), RecordText<256>(r.portalVersion).text);
            Copy(info->locationTag, sizeof(info->locationTag), RecordText<40>(r.locationTag).text);
            Copy(info->externalAddress, sizeof(info->externalAddress), RecordText<49>(r.externalAddress).text);
            info->temporarySignIn = 1;
        }
    }
    if (!guest && c)
    {
        AppConfigurationGetServerAddress(c, info->managerAddress, sizeof(info->managerAddress));
        AppConfigurationGetServerPort(c, info->managerPort, sizeof(info->managerPort));
        info->managerSecured = AppConfigurationGetEmcpSecured(c) ? 1 : 0;
        AppConfigurationGetZmIdentity(c, info->managerIdentity, sizeof(info->managerIdentity));
        AppConfigurationGetUserID(c, info->userId, sizeof(info->userId));
        AppConfigurationGetPortalAddress(c, info->portalAddress, sizeof(info->portalAddress));
        AppConfigurationGetPortalVersion(c, info->portalVersion, sizeof(info->portalVersion));
        AppConfigurationGetEndPointLocationTag(c, info->locationTag, sizeof(info->locationTag));
        AppConfigurationGetClientExternalIPAddress(c, info->externalAddress, sizeof(info->externalAddress));
    }
    uint32_t kind = 0;
    AppLogicGetProxyForEmcp(logic, info->proxyAddress, info->proxyPort, info->reverseProxyPort,
                            info->reverseProxyAddress, &kind);
    info->proxyKind = kind;
    return 0;
}

// ---- lifecycle ----
bool AppLogicAccountConstruct(AppLogic* logic)
{
    // A step that fails destroys what the steps before it made, in reverse order, so the caller
    // has nothing to undo.
    AppLogicAccount& a = logic->account;
    if (!KemMutexConstruct(&a.lock))
        return false;
    if (!KemSemaphoreConstruct(&a.loginWaiterSemaphore, 0))
    {
        KemMutexDestruct(&a.lock);
        return false;
    }
    if (!KemSemaphoreConstruct(&a.bindMonitorSemaphore, 0))
    {
        KemSemaphoreDestruct(&a.loginWaiterSemaphore);
        KemMutexDestruct(&a.lock);
        return false;
    }
    // Set last, because the other functions take built as proof that the lock and both semaphores
    // exist.
    a.built = true;
    return true;
}

void AppLogicAccountDestruct(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    if (!a.built)
        return;
    // Comes before the lock and the semaphores are destroyed, since account threads may still be
    // using them. A parked browser sign-in whose answer did not come is wiped and freed after it.
    // With built false at the end, a second call returns at once.
    AppLogicAccountStop(logic);
    if (ZivraClientInEventSignIn* saved = a.browserSignInRecord.exchange(nullptr))
    {
        KemMemoryWipe(saved, sizeof(*saved));
        free(saved);
    }
    KemMemoryWipe(&a.signInRecord, sizeof(a.signInRecord));
    KemMemoryWipe(a.challengeResponse, sizeof(a.challengeResponse));
    KemSemaphoreDestruct(&a.bindMonitorSemaphore);
    KemSemaphoreDestruct(&a.loginWaiterSemaphore);
    KemMutexDestruct(&a.lock);
    a.built = false;
}

// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The portal services that complete a sign-in towards the GUI: the communication status
// (OUT 201900 and 2307), the feature lists, the self-account record, the authentication token
// and the invalidation of the user's other tokens, the portal history, the GUI's portal services
// (IN 4000, answered by OUT 3000) and the portal-availability test (IN 5020, OUT 4020).
#include <memory>

#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"

using namespace applogic_account;

namespace
{

// The index is the portal's feature number, so the order of the names is fixed. LogPortalFeatures
// indexes it with numbers up to 17, the last entry here; a name added at the end needs that bound
// raised too.
const char* const kFeatureNames[] = {"none",          "SCHEDULED_ROOM", "GUEST",          "IPC_OUTBOUND",
                                     "IPC_INBOUND",   "MODERATOR_URL",  "TLS_TUNNELING",  "LOGIN_BANNER",
                                     "WELCOME_BANNER", "PRIVATE_CHAT",  "GROUP_CHAT",     "CDR_VERSION_2_1",
                                     "ENDPOINT_DETAILS", "16_TILES",    "HTML_CHANGE_PASSWORD",
                                     "ROUTER_PARTICIPANT_INFORMATION",  "MODERATED_CONFERENCE", "OPUS_AUDIO"};

// Reads the portal's result word, 1000 on success, out of an untyped answer; memcpy avoids a
// misaligned read. There is no length check here: a caller has to know that at least 20 bytes are
// present, which the handlers below do by testing the answer's size first.
uint32_t ResultAt16(const void* payload)
{
    uint32_t result = 0;
    memcpy(&result, static_cast<const uint8_t*>(payload) + 16, 4);
    return result;
}

// Gives the token byte of the communication status from the configured portal version: 0 when one
// of the listed versions matches, otherwise 1. "2.3.4" gives 0 and "3.0.1" gives 1; an empty
// version matches nothing and so also gives 1.
uint8_t TokenByte(AppLogic* logic)
{
    Field<257> version(Config(logic), AppConfigurationGetPortalVersion);
    static const char* const kOld[] = {"2.1.", "2.0.", "2.2.", "2.3"};
    return AppLogicPortalVersionHasAny(version.text, kOld, 4) ? 0 : 1;
}

void SendStatus(AppLogic* logic, uint8_t status, uint8_t token)
{
    KEM_LOG_INFO(ACC_CAT, "Sending portal communication status (%d) with token = %d", (int)status, (int)token);
    ZivraClientPrivateOutEventPortalCommunicationStatus out{status, token};
    SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, &out, sizeof(out));
    // Sign-in completion follows only a status of 1, and after the status event, so the GUI
    // already knows the portal state when it is told that the sign-in is done.
    if (status == 1)
    {
        KEM_LOG_INFO(ACC_CAT, "Sending ZIVRA_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE");
        SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE, nullptr, 0);
    }
}

void LogPortalFeatures(const PortalFeatureList* list, int guest)
{
    KEM_LOG_INFO(ACC_CAT, "ListPortalFeature for guest=%d", guest);
    // The count arrives with the list, so the second condition keeps the loop inside the fixed
    // slots whatever count was sent. The other loops over a feature list in this module use the
    // same pair of conditions.
    for (uint32_t i = 0; i < list->count && i < APP_PORTAL_FEATURE_SLOTS; ++i)
    {
        const uint32_t n = list->entries[i].feature;
        KEM_LOG_INFO(ACC_CAT, "...PortalFeature: (%d,  %s) = %d", (int)n, n <= 17 ? kFeatureNames[n] : "Unknown",
                     list->entries[i].enabled ? 1 : 0);
    }
    KEM_LOG_INFO(ACC_CAT, "..........");
}

void ResetAndProcessOpus(AppLogic* logic, const PortalFeatureList* list)
{
    logic->account.opusStatus = 0;
    KEM_LOG_INFO(ACC_CAT, "Opus Audio codec support status is disabled");
    for (uint32_t i = 0; i < list->count && i < APP_PORTAL_FEATURE_SLOTS; ++i)
        if (list->entries[i].feature == 17)
            KEM_LOG_INFO(ACC_CAT, "OPUS audio codec status is changed to 0");
}

// Tells "not listed" from "listed but off": false leaves *value untouched, true sets it to 0 or 1.
// If a feature is listed twice, the first entry counts. The list is read without locking, so for
// the lists in the account the caller holds the account's lock.
bool ListValue(const PortalFeatureList& list, uint32_t feature, uint8_t* value)
{
    for (uint32_t i = 0; i < list.count && i < APP_PORTAL_FEATURE_SLOTS; ++i)
        if (list.entries[i].feature == feature)
        {
            *value = list.entries[i].enabled ? 1 : 0;
            return true;
        }
    return false;
}

// Fetches the portal prefix unless it is already known or the user's feature list switches feature
// 1 off. A list that lacks feature 1 does not stop it; only an explicit "off" does. The request
// itself is made for login type 4 alone, other login types end here without one.
void PortalPrefixStep(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    bool have, scheduled = false, listed = false;
    {
        // The decision's inputs are taken together under the lock and acted on after its release,
        // so the lock is not held while the portal request is made.
        KemMutexGuard hold(&a.lock);
        have = a.portalPrefix[0] != '\0';
        uint8_t value = 0;
        listed = a.userPortalFeaturesValid && ListValue(a.userPortalFeatures, 1, &value);
        scheduled = listed && value;
    }
    if (listed && !scheduled)
    {
        KEM_LOG_DEBUG(ACC_CAT, "Scheduled room is disabled - so not retrieving portal prefix");
        return;
    }
    if (have)
    {
        KEM_LOG_DEBUG(ACC_CAT, "Portal Prefix %s is valid", a.portalPrefix);
        return;
    }
    KEM_LOG_DEBUG(ACC_CAT, "Portal Prefix is invalid - retrieve it");
    if (a.loginType.load() == 4)
    {
        ZivraClientPrivateSoapInEvent in;
        memset(&in, 0, sizeof(in));
        // The handler captures nothing, so it can be passed as a plain callback; the logic comes
        // back through its first argument. An answer of another event or size is ignored, and the
        // GUI then gets no prefix event from it.
        PortalRequest(logic, 70, &in, [](void* l, uint32_t event, const void* payload, uint32_t size) {
            AppLogic* lg = static_cast<AppLogic*>(l);
            if (event != 200900 || !payload || size != 40)
                return;
            struct
            {
                uint32_t result;
                char prefix[17];
                // Fills the record to 24 bytes (4 + 17 + 3) with named bytes, so that the memset
                // and the size sent cover no hidden padding.
                uint8_t zero[3];
            } out;
            memset(&out, 0, sizeof(out));
            out.result = ResultAt16(payload);
            // Only a result of 1000 stores the prefix. The GUI is told either way: on failure it
            // gets the portal's result with an empty prefix. The lock ends with this branch,
            // before the event is sent.
            if (out.result == 1000)
            {
                Copy(out.prefix, sizeof(out.prefix), static_cast<const char*>(payload) + 20);
                KemMutexGuard hold(&lg->account.lock);
                Copy(lg->account.portalPrefix, sizeof(lg->account.portalPrefix), out.prefix);
                KEM_LOG_DEBUG(ACC_CAT, "Portal Prefix %s is updated", out.prefix);
            }
            else
                KEM_LOG_DEBUG(ACC_CAT, "Failed to retrieve Portal Prefix. Reason = %d", (int)out.result);
            SendOut(lg, ZIVRA_CLIENT_OUT_EVENT_PORTAL_PREFIX, &out, sizeof(out));
        });
    }
}

// Asks the portal to invalidate the user's other tokens (request 73), with no handler for the
// answer. The list of versions left out has "3.0." in addition to those of TokenByte: "3.0.1"
// therefore has token byte 1 but gets no such request.
void OnGenerateAllLogout(AppLogic* logic)
{
    Field<257> version(Config(logic), AppConfigurationGetPortalVersion);
    static const char* const kOld[] = {"3.0.", "2.1.", "2.0.", "2.2.", "2.3"};
    if (AppLogicPortalVersionHasAny(version.text, kOld, 5))
    {
        KEM_LOG_INFO(ACC_CAT, "Older portal version and therefore not attempting to invalidate other tokens");
        return;
    }
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    PortalRequest(logic, 73, &in, nullptr);
}

} // namespace

// A mark counts wherever it occurs in the version, not just at the start. A null version gives
// false, so callers treat an unknown version like one that has none of the marks.
bool AppLogicPortalVersionHasAny(const char* version, const char* const* marks, uint32_t count)
{
    for (uint32_t i = 0; version && i < count; ++i)
        if (strstr(version, marks[i]))
            return true;
    return false;
}

namespace
{
// The status waits for the user's account; without it the sign-in has not completed, and the
// GUI hears so (status 0) instead of waiting for ever.
void SelfAccountFailed(AppLogic* logic)
{
    // The failure is posted as an internal event instead of being processed here, because this
    // runs in the handler of a portal answer.
    const uint8_t down = 0;
    if (!AppLogicPostInternalEvent(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &down, 1, logic))
        KEM_LOG_WARNING(ACC_CAT, "Failed to send portal communication status after the account request failed");
}
} // namespace

// Acts on a change of the portal connection for a signed-in user; a guest, or a configuration
// without a server address, gets no event. With status 1 it first asks for whatever is missing,
// the feature list and the account record. While the account is being fetched nothing is sent:
// LogicProcessSelfAccountData sends the status once the record arrives.
void LogicProcessPortalCommunicationStatus(AppLogic* logic, uint8_t status)
{
    AppLogicAccount& a = logic->account;
    Field<192> server(Config(logic), AppConfigurationGetServerAddress);
    if (GuestCurrent(logic) || !server.text[0])
        return;
    uint8_t token = 0;
    if (status == 1)
    {
        // Has to be set before the account request, since LogicProcessSelfAccountData sends the
        // delayed status only while this flag is on.
        a.portalCommunicationUp = 1;
        token = TokenByte(logic);
        bool featuresValid, selfValid;
        {
            KemMutexGuard hold(&a.lock);
            featuresValid = a.userPortalFeaturesValid != 0;
            selfValid = a.selfAccountValid != 0;
        }
        if (!featuresValid)
        {
            KEM_LOG_DEBUG(ACC_CAT, "Retrieving portal features");
            ZivraClientPrivateSoapInEvent in;
            memset(&in, 0, sizeof(in));
            // This handler only logs; the list is stored by SetUserPortalFeatures. The prefix step
            // needs the stored list to judge feature 1, so it runs on a pass that finds the list
            // valid, not on the pass that requests it.
            PortalRequest(logic, ZivraClientSoapPortalFeatures, &in, [](void* l, uint32_t event, const void* payload, uint32_t size) {
                if (event == 200900 && payload && size == 168 && ResultAt16(payload) == 1000 &&
                    !AppLogicIsGuestSignedIn(static_cast<AppLogic*>(l)))
                    KEM_LOG_DEBUG(ACC_CAT, "Portal features received");
            });
        }
        else
            PortalPrefixStep(logic);
        if (!selfValid)
        {
            KEM_LOG_INFO(ACC_CAT, "Initiating request for my account");
            ZivraClientPrivateSoapInEvent in;
            memset(&in, 0, sizeof(in));
            const bool asked = PortalRequest(logic, 20, &in, [](void* l, uint32_t event, const void* payload, uint32_t size) {
                if (event != 200900 || !payload || size != 1184)
                    return;
                // The result word stands at 16 and the account record follows at 20. A failed
                // result must still lead to a status, because the caller has returned without
                // sending one and relies on this handler.
                if (ResultAt16(payload) != 1000)
                {
                    KEM_LOG_WARNING(ACC_CAT, "SOAP request to self account data is failed");
                    SelfAccountFailed(static_cast<AppLogic*>(l));
                }
                else if (!AppLogicPostInternalEvent(APP_INTERNALEVENT_SELF_ACCOUNT_DATA,
                                                    static_cast<const uint8_t*>(payload) + 20, APP_SELF_ACCOUNT_SIZE,
                                                    static_cast<AppLogic*>(l)))
                    KEM_LOG_WARNING(ACC_CAT, "Failed to send self account data!");
            });
            if (asked)
            {
                KEM_LOG_INFO(ACC_CAT, "Sending portal communication status (%d) with token = %d is delayed until enity id is retrieved",
                             (int)status, (int)token);
                // Sending now as well would complete the sign-in towards the GUI before the
                // account is known, and then a second time when the record arrives.
                return;
            }
            KEM_LOG_WARNING(ACC_CAT, "SOAP request to self account data is failed");
            // No request was made, so no answer will ever release the delayed status. The state is
            // put back to down and the GUI is told at once with status 0 and token 0.
            a.portalCommunicationUp = 0;
            status = 0;
            token = 0;
        }
        KEM_LOG_INFO(ACC_CAT, "Starting cache for my contacts");
    }
    else
    {
        a.portalCommunicationUp = 0;
        // Every status other than 1 is reported to the GUI as 0; the token byte is still 0 on this
        // path.
        status = 0;
    }
    SendStatus(logic, status, token);
}

// Stores the user's account record and sends the status that LogicProcessPortalCommunicationStatus
// held back. It goes out only if the portal is still marked up, a login of type 4 already has its
// token, and the manager status is not 0. A null record changes nothing.
void LogicProcessSelfAccountData(AppLogic* logic, const uint8_t* record)
{
    AppLogicAccount& a = logic->account;
    if (!record)
        return;
    bool before;
    {
        KemMutexGuard hold(&a.lock);
        // The earlier state is read before it is overwritten, under the same lock, so that the
        // contact-cache message is logged for the first record and not for a refresh.
        before = a.selfAccountValid != 0;
        memcpy(a.selfAccountData, record, APP_SELF_ACCOUNT_SIZE);
        a.selfAccountValid = 1;
    }
    if (logic->loginState.load() == 1 && !before)
        KEM_LOG_INFO(ACC_CAT, "Starting to cache my contacts");
    KEM_LOG_INFO(ACC_CAT, "Saved my account data");
    // The portal was lost, or never reported up, while the record was on its way: the record is
    // kept, and a later status 1 finds it valid and is sent without another account request.
    if (!a.portalCommunicationUp)
        return;
    const uint8_t token = TokenByte(logic);
    // Only whether a token exists matters here, so a small buffer is enough; it is wiped right
    // after the test because it may hold part of the token.
    char stored[8] = "";
    if (Config(logic))
        AppConfigurationGetAuthToken(Config(logic), stored, sizeof(stored));
    const bool haveToken = stored[0] != '\0';
    KemMemoryWipe(stored, sizeof(stored));
    // Login type 4 completes only with a token. The answer to RequestAuthenticationToken posts a
    // new communication status, and as the account record is valid by then, that status is no
    // longer delayed.
    if (a.loginType.load() == 4 && !haveToken)
    {
        KEM_LOG_INFO(ACC_CAT, "Delaying sending portal communication status as we are in Cac mode and have not received token");
        return;
    }
    if (a.managerStatus.load() != 0)
        SendStatus(logic, 1, token);
    else
        KEM_LOG_INFO(ACC_CAT, "No Sending portal communication status (%d) with token = %d as endpointStatus = "
                              "ZIVRA_CLIENT_ENDPOINT_STATUS_INACTIVE",
                     1, (int)token);
}

// Takes over a new feature list of the signed-in user: stores it, writes the resulting proxy TLS
// choice to the configuration and passes the list on to the GUI. The stored choice is what
// GetPortalFeatureValue falls back on for feature 6 while no user list is valid.
void SetUserPortalFeatures(AppLogic* logic, const PortalFeatureList* list)
{
    AppLogicAccount& a = logic->account;
    {
        KemMutexGuard hold(&a.lock);
        a.userPortalFeatures = *list;
        a.userPortalFeaturesValid = 1;
    }
    if (Config(logic))
    {
        if (IsZivraProxyTlsEnabled(logic))
            AppConfigurationEnableZivraProxyTls(Config(logic));
        else
            AppConfigurationDisableZivraProxyTls(Config(logic));
    }
    LogPortalFeatures(list, 0);
    ResetAndProcessOpus(logic, list);
    // Numbers outside 1 to 17 become 18 in the GUI's copy only: 0 and 23 both arrive as 18, while
    // 17 stays 17. The stored list keeps the portal's own numbers.
    PortalFeatureList out = *list;
    for (uint32_t i = 0; i < out.count && i < APP_PORTAL_FEATURE_SLOTS; ++i)
        if (out.entries[i].feature < 1 || out.entries[i].feature > 17)
            out.entries[i].feature = 18;
    SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_PORTAL_FEATURES_RESET, &out, sizeof(out));
}

// The guest's list is kept apart from the user's, so neither overwrites the other. Unlike the
// user's list it does not touch the proxy TLS setting, and no event goes to the GUI.
void SetGuestPortalFeatures(AppLogic* logic, const PortalFeatureList* list)
{
    {
        KemMutexGuard hold(&logic->account.lock);
        logic->account.guestPortalFeatures = *list;
        logic->account.guestPortalFeaturesValid = 1;
    }
    LogPortalFeatures(list, 1);
    ResetAndProcessOpus(logic, list);
}

// Looks a feature up in the list of whoever is signed in, guest or user. A listed feature gives
// its own value. One that is not listed, or has no valid list, gives the caller's fallback, except
// for features 6 and 11, which have rules of their own.
uint8_t GetPortalFeatureValue(AppLogic* logic, uint32_t feature, uint8_t fallback)
{
    AppLogicAccount& a = logic->account;
    const bool guest = GuestCurrent(logic);
    uint8_t value = 0;
    bool valid;
    bool found = false;
    {
        KemMutexGuard hold(&a.lock);
        valid = guest ? a.guestPortalFeaturesValid : a.userPortalFeaturesValid;
        if (valid)
            found = ListValue(guest ? a.guestPortalFeatures : a.userPortalFeatures, feature, &value);
    }
    if (found)
        return value;
    // The caller's fallback is ignored for these two: feature 11 with fallback 1 and no list still
    // gives 0, where feature 9 would give 1.
    if (feature == 6 || feature == 11)
    {
        // Before the user's list has arrived, the proxy TLS choice saved in the configuration
        // stands in for feature 6. Once a valid list exists, a missing entry means off; a guest
        // never gets the saved choice.
        if (!valid && !guest && feature == 6 && Config(logic))
            return AppConfigurationGetZivraProxyTls(Config(logic)) ? 1 : 0;
        return 0;
    }
    return fallback;
}

// Requests a token for this endpoint and turns the answer into a communication status of 1 or 0,
// posted as an internal event. The handler reads the result alone, not the token. An answer of any
// size other than 280 produces no status.
void RequestAuthenticationToken(AppLogic* logic)
{
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    Copy(in.authToken.endpointId, sizeof(in.authToken.endpointId), logic->endpointId);
    PortalRequest(logic, ZivraClientSoapGenerateAuthToken, &in, [](void* l, uint32_t event, const void* payload, uint32_t size) {
        AppLogic* lg = static_cast<AppLogic*>(l);
        if (event != 200900 || !payload || size != 280)
            return;
        const uint8_t status = ResultAt16(payload) == 1000 ? 1 : 0;
        if (!AppLogicPostInternalEvent(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &status, 1, lg))
            KEM_LOG_WARNING(ACC_CAT, "Failed to send generate auth token response!");
        OnGenerateAllLogout(lg);
    });
}

// Moves the portal and user just used to the front of the stored history. The configuration is
// only cleared and appended to here, so the old entries are read out first and written back behind
// the new one.
void LogicProcessUpdatePortalHistory(AppLogic* logic, const char* portalAddress, const char* userName)
{
    AppConfiguration* c = Config(logic);
    if (!c)
    {
        KEM_LOG_WARNING(ACC_CAT, "Failed to retrieve PortalHistory");
        return;
    }
    char portal[258];
    Copy(portal, sizeof(portal), portalAddress);
    // The portal's name is the part before "/services": "host/services/x" is kept as "host". An
    // address without that part leaves the portal empty in the entry.
    if (char* cut = strstr(portal, "/services"))
        *cut = '\0';
    else
        portal[0] = '\0';
    char entry[392];
    // Old entries are compared with this text as a whole, so a change of the format would make
    // stored entries look different and list the same portal twice.
    snprintf(entry, sizeof(entry), "portal=%s&un=%s", portal, userName);
    const uint32_t count = AppConfigurationGetPortalHistoryCount(c);
    char stored[ZIVRA_CLIENT_PORTAL_HISTORY_MAX][392];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && n < ZIVRA_CLIENT_PORTAL_HISTORY_MAX; ++i)
        AppConfigurationGetPortalHistoryAt(c, i, stored[n++], sizeof(stored[0]));
    // The entry is already the newest one, so the configuration is left unwritten.
    if (n > 0 && strcmp(stored[0], entry) == 0)
        return;
    bool ok = AppConfigurationClearPortalHistory(c) && AppConfigurationAddPortalHistory(c, entry);
    // Starts at 1 for the new entry. With B, A stored and A used again, the result is A, B: the
    // old A is skipped and does not count. When the history is full and the entry is new, the last
    // old one drops out.
    uint32_t written = 1;
    for (uint32_t i = 0; ok && i < n && written < ZIVRA_CLIENT_PORTAL_HISTORY_MAX; ++i)
        if (strcmp(stored[i], entry) != 0)
        {
            ok = AppConfigurationAddPortalHistory(c, stored[i]);
            ++written;
        }
    if (!ok)
        KEM_LOG_WARNING(ACC_CAT, "Failed to update PortalHistory");
}

namespace applogic_account
{

// Turns the GUI's service request into a portal request. The GUI's numbers 0 to 5 differ from the
// portal's request types, and for a direct call and an invitation some fields have to move to
// where the request reads them. The answer comes back through AppLogicPortalServiceResponse.
void OnPortalService(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!payload || size < 8)
    {
        KEM_LOG_WARNING(ACC_CAT, "Portal service request without its record");
        return;
    }
    // The service type and the request identifier, then the service's parameters: the head of
    // the request record, whose other bytes read as zero.
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    memcpy(&in, payload, size < sizeof(in) ? size : sizeof(in));
    // Indexed by the GUI's service number, so the order matters: 0 is sent as type 18, 1 as 12, 2
    // as 23, 3 as 33, 4 as 5 and 5 as 52. A new service also needs the range check below widened.
    static const struct
    {
        const char* name;
        int32_t type;
    } kServices[] = {{"ZIVRA_CLIENT_SERVICE_TYPE_DIRECT_CALL", 18},     {"ZIVRA_CLIENT_SERVICE_SEARCH", 12},
                     {"ZIVRA_CLIENT_SERVICE_INVITE_TO_CONFERENCE", 23}, {"ZIVRA_CLIENT_SERVICE_DROP_PARTICIPANT", 33},
                     {"ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE", 5},       {"ZIVRA_CLIENT_SERVICE_GET_CONFERENCE_ID", 52}};
    // At this point the field still holds the GUI's service number, not a portal request type; the
    // type is looked up later and handed to PortalRequest separately.
    const int32_t service = in.requestType;
    // A direct call names its callee by entity ID at 12 (the field the request's conference
    // takes), or by a typed address at 141; the request reads the callee at 141.
    if (service == 0 && in.call.entityType != 3)
    {
        memcpy(in.call.entityId, in.call.conferenceId, sizeof(in.call.entityId));
        memset(in.call.conferenceId, 0, sizeof(in.call.conferenceId));
    }
    // An invitation by address carries the address at 270 (after the invitee's entity ID at
    // 141); the request reads its invitation text at 141.
    constexpr uint32_t kInviteAddressAt = 270, kInviteAddressSize = 128;
    if (service == 2 && in.call.entityType == 3)
    {
        // The invitee's entity ID is cleared first, so a short address leaves no remains of it
        // behind, and a record that ends before the address leaves the field empty.
        memset(in.call.entityId, 0, sizeof(in.call.entityId));
        if (size > kInviteAddressAt)
        {
            // Limits the read to what the record really holds: a size of 300 leaves 30 bytes, a
            // size of 500 gives the full 128. strnlen then stops at the terminator, or at this
            // limit if there is none.
            const uint32_t n = size - kInviteAddressAt < kInviteAddressSize ? size - kInviteAddressAt : kInviteAddressSize;
            const char* address = static_cast<const char*>(payload) + kInviteAddressAt;
            memcpy(in.call.entityId, address, strnlen(address, n));
        }
    }
    if (service < 0 || service > 5)
    {
        // No request of this type exists: answered at once as failed instead of being sent.
        KEM_LOG_ERROR(ACC_CAT, "Unknown Portal service request of type :  (%d)", (int)service);
        // Static, because 37280 bytes would be a heavy load for the stack. The buffer is shared by
        // all calls and cleared for each, so calls must not overlap.
        static uint8_t out[37280];
        memset(out, 0, sizeof(out));
        const uint32_t failure = 1001;
        memcpy(out + 4, &failure, 4);
        // The GUI's own request tag goes back with the failure, so it can match the answer to its
        // request.
        memcpy(out + 12, &in.requestTag, 4);
        SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE, out, sizeof(out));
        return;
    }
    KEM_LOG_DEBUG(ACC_CAT, "Received ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE  / %s", kServices[service].name);
    // A request that starts a call is dropped while the last call is still being left.
    if (!LogicIsItSafeToEnterCallState(logic, &kServices[service].type))
        return;
    const int32_t type = kServices[service].type;
    // The logic starts waiting for the call only when the request was really made, and only for a
    // join (5) or a direct call (18); after a refused request the call state stays as it was.
    if (PortalRequest(logic, type, &in, &AppLogicPortalServiceResponse) && (type == 5 || type == 18 || type == 19))
        EnterWaitCalling(logic);
}

// On the request thread: the answer of a portal service as OUT 3000, the service's fields over
// a zeroed record (a search's whole answer first).
void AppLogicPortalServiceResponse(void* l, uint32_t event, const void* payload, uint32_t size)
{
    if (event != ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP || !payload || size < sizeof(ZivraClientSoapPayloadHead))
        return;
    const uint8_t* answer = static_cast<const uint8_t*>(payload);
    // Reads a word of the answer, or 0 if it would run past the end: in an answer of 18 bytes the
    // word at 16 reads as 0.
    auto word = [&](uint32_t offset) {
        int32_t v = 0;
        if (offset + 4 <= size)
            memcpy(&v, answer + offset, 4);
        return v;
    };
    ZivraClientSoapPayloadHead head;
    memcpy(&head, answer, sizeof(head));
    // The parentheses zero the record, so fields that a service does not fill reach the GUI as
    // zero. If the allocation fails, the answer is dropped.
    std::unique_ptr<ZivraClientOutEventPortalService> out(new (std::nothrow) ZivraClientOutEventPortalService());
    if (!out)
        return;
    switch (head.requestType)
    {
    case 18: // direct call
        out->service = ZIVRA_CLIENT_SERVICE_TYPE_DIRECT_CALL;
        out->result = word(16);
        break;
    case 12: // search: the whole answer, the head over it
        // The copy has to come first: it also covers the common fields, which are then set over it
        // here and after the switch. The search's result is taken from 28, not from 16 as for the
        // other services.
        memcpy(out.get(), answer, size < sizeof(*out) ? size : sizeof(*out));
        out->service = ZIVRA_CLIENT_SERVICE_SEARCH;
        out->result = word(28);
        break;
    case 23:
    case 33:
    case 5:
    case 52:
        out->service = head.requestType == 23   ? ZIVRA_CLIENT_SERVICE_INVITE_TO_CONFERENCE
                       : head.requestType == 33 ? ZIVRA_CLIENT_SERVICE_DROP_PARTICIPANT
                       : head.requestType == 5  ? ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE
                                                : ZIVRA_CLIENT_SERVICE_GET_CONFERENCE_ID;
        // Two results are passed on: the one from the answer's head, and the service's own word at
        // 16.
        out->result = head.pluginResult;
        out->serviceResult = word(16);
        if (head.requestType == 5)
            out->joinWord = word(20);
        if (head.requestType == 52 && size > 20)
        {
            const uint32_t n = size - 20 < sizeof(out->conferenceId) ? size - 20 : sizeof(out->conferenceId);
            // One byte longer than the field and zeroed, so the text is terminated even if the
            // answer fills the whole field without a terminator.
            char text[sizeof(out->conferenceId) + 1] = {};
            memcpy(text, answer + 20, n);
            Copy(out->conferenceId, sizeof(out->conferenceId), text);
        }
        break;
    default:
        KEM_LOG_ERROR(ACC_CAT, "Unknown Portal service response of type :  (%d)", (int)head.requestType);
        break;
    }
    out->httpStatus = head.httpStatus;
    out->requestId = (int32_t)head.requestTag;
    SendOut(static_cast<AppLogic*>(l), ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE, out.get(), sizeof(*out));
}

// On the request thread: the portal's answer of a moderator's control of all participants
// (request types 76 to 80, 83, 85) as OUT 2855, or of one participant (82, 84) as OUT 2856.
void AppLogicConferenceControlResponse(void* l, uint32_t event, const void* payload, uint32_t size)
{
    if (event != ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP || !payload || size < sizeof(ZivraClientSoapResultPayload))
        return;
    const uint8_t* answer = static_cast<const uint8_t*>(payload);
    ZivraClientSoapPayloadHead head;
    memcpy(&head, answer, sizeof(head));
    uint32_t result;
    memcpy(&result, answer + 16, 4);
    // The switches (77, 79) carry their flag byte at 16 and the result at 20.
    const bool flagged = head.requestType == 77 || head.requestType == 79;
    if (flagged)
    {
        // The check at the top covers just the plain result record; a switch's answer is longer
        // and needs its own check before the word at 20 is read.
        if (size < sizeof(ZivraClientSoapSwitchPayload))
            return;
        memcpy(&result, answer + 20, 4);
    }
    // The flag picks between two commands of one request type: type 77 gives command 2 when on and
    // 3 when off, type 79 gives 5 or 6.
    const bool on = flagged && answer[16] != 0;
    ZivraClientOutEventControlResult out{head.requestTag, 0, result};
    uint32_t number = ZIVRA_CLIENT_OUT_EVENT_CONTROL_ALL_PARTICIPANTS_RESULT;
    switch (head.requestType)
    {
    case 76:
        out.command = 1;
        break;
    case 77:
        out.command = on ? 2 : 3;
        break;
    case 78:
        out.command = 4;
        break;
    case 79:
        out.command = on ? 5 : 6;
        break;
    case 80:
        out.command = 7;
        break;
    case 83:
        out.command = 8;
        break;
    case 85:
        out.command = 9;
        break;
    case 82:
    case 84:
        number = ZIVRA_CLIENT_OUT_EVENT_CONTROL_PARTICIPANT_RESULT;
        out.command = head.requestType == 82 ? 8 : 9;
        break;
    default:
        // An unknown type is still answered, as a failure: command 0 with result 1001, whatever
        // result the answer carried.
        out.result = 1001;
        break;
    }
    SendOut(static_cast<AppLogic*>(l), number, &out, sizeof(out));
}

// Tests the portal address given by the GUI, not the one in use, which is why the request is made
// directly with that address instead of through PortalRequest. The record is zeroed first, so a
// short one reads as zero in its missing fields.
void OnGuiIsPortalAvailable(AppLogic* logic, const void* payload, uint32_t size)
{
    ZivraClientInEventIsPortalAvailable r;
    memset(&r, 0, sizeof(r));
    if (payload)
        memcpy(&r, payload, size < sizeof(r) ? size : sizeof(r));
    char address[sizeof(r.portalAddress)];
    Copy(address, sizeof(address), r.portalAddress);
    if (!address[0])
        KEM_LOG_ERROR(ACC_CAT, "Invalid portal address!");
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = 81;
    in.requestTag = r.requestId;
    // The address with "/services/", at most 256 characters (a longer one is cut).
    snprintf(in.loginType.portalAddress, sizeof(in.loginType.portalAddress), "%.246s/services/", address);
    char user[190] = "", password[257] = "";
    if (Config(logic))
        AppConfigurationGetUserID(Config(logic), user, sizeof(user));
    AppLogicGetPassword(logic, password, sizeof(password));
    ZivraClientSoapInterfaceMakeSoapRequest(
        logic, &in, in.loginType.portalAddress, user, password, [](void* l, uint32_t event, const void* p, uint32_t n) {
            // On the request thread: the answer names the address the request finally used.
            if (event != 200900 || !p || n < sizeof(ZivraClientPrivateSoapOutEventGetLoginType_))
                return;
            ZivraClientPrivateSoapOutEventGetLoginType_ answer;
            memcpy(&answer, p, sizeof(answer));
            ZivraClientOutEventIsPortalAvailable out;
            memset(&out, 0, sizeof(out));
            out.requestId = answer.head.requestTag;
            Copy(out.portalAddress, sizeof(out.portalAddress), answer.loginAddress);
            // Only a result of 1000 counts as available; every other result is reported as 0 under
            // the same request identifier.
            out.available = answer.result == 1000 ? 1 : 0;
            SendOut(static_cast<AppLogic*>(l), ZIVRA_CLIENT_OUT_EVENT_IS_PORTAL_AVAILABLE, &out, sizeof(out));
        });
    // Clears this function's copy of the password once the request has been made, so that it does
    // not stay behind on the stack.
    KemMemoryWipe(password, sizeof(password));
}

// IN 3200: the user raises (selector 1) or clears their hand in a lecture: portal request 71
// with the account in use; its answer reaches the GUI as the private portal answer.
void OnGuiLectureClearRaiseHand(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!payload || size < sizeof(ZivraClientInEventLectureClearRaiseHand))
    {
        KEM_LOG_ERROR(ACC_CAT, "LECTURE_CLEAR_RAISE_HAND of %u bytes: dropped", (unsigned)size);
        return;
    }
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.conference.on = static_cast<const ZivraClientInEventLectureClearRaiseHand*>(payload)->selector;
    PortalRequest(logic, 71, &in, nullptr);
}

} // namespace applogic_account

// Gives the signed-in user's list, never the guest's. Without a valid list it still succeeds, with
// a zeroed list of count 0; a wrong size returns 2 and leaves the data untouched.
int AppLogicRequestGetPortalFeatures(AppLogic* logic, void* data, uint32_t size)
{
    if (size != sizeof(PortalFeatureList))
        return 2;
    PortalFeatureList out;
    memset(&out, 0, sizeof(out));
    {
        KemMutexGuard hold(&logic->account.lock);
        if (logic->account.userPortalFeaturesValid)
            out = logic->account.userPortalFeatures;
    }
    for (uint32_t i = 0; i < out.count && i < APP_PORTAL_FEATURE_SLOTS; ++i)
        if (out.entries[i].feature > 17)
            out.entries[i].feature = 18;
    memcpy(data, &out, sizeof(out));
    return 0;
}

// Returns the stored history in its stored order, newest use first as
// LogicProcessUpdatePortalHistory writes it. Without a configuration the result is an empty
// history and still 0; only a wrong size gives 2.
int AppLogicRequestGetPortalHistory(AppLogic* logic, void* data, uint32_t size)
{
    if (size != sizeof(ZivraClientRequestPortalHistory))
    {
        KEM_LOG_ERROR(ACC_CAT, "Parameter size is invalid!");
        return 2;
    }
    auto* out = static_cast<ZivraClientRequestPortalHistory*>(data);
    memset(out, 0, sizeof(*out));
    AppConfiguration* c = Config(logic);
    const uint32_t count = c ? AppConfigurationGetPortalHistoryCount(c) : 0;
    for (uint32_t i = 0; i < count && i < ZIVRA_CLIENT_PORTAL_HISTORY_MAX; ++i)
        AppConfigurationGetPortalHistoryAt(c, i, out->portals[i], sizeof(out->portals[i]));
    // Capped like the loop above, so the count never exceeds the entries the record has room for.
    out->count = count < ZIVRA_CLIENT_PORTAL_HISTORY_MAX ? count : ZIVRA_CLIENT_PORTAL_HISTORY_MAX;
    return 0;
}

// Replaces the whole stored history with the caller's, keeping its order; a count of 0 empties it.
// Returns 2 for a wrong size and 1 without a configuration, in both cases before anything is
// cleared.
int AppLogicRequestSetPortalHistory(AppLogic* logic, void* data, uint32_t size)
{
    if (size != sizeof(ZivraClientRequestPortalHistory))
    {
        KEM_LOG_ERROR(ACC_CAT, "Parameter size is invalid!");
        return 2;
    }
    const auto* in = static_cast<const ZivraClientRequestPortalHistory*>(data);
    AppConfiguration* c = Config(logic);
    if (!c)
        return 1;
    AppConfigurationClearPortalHistory(c);
    // The count comes from the caller, so it is also limited to the entries the record can hold.
    for (uint32_t i = 0; i < in->count && i < ZIVRA_CLIENT_PORTAL_HISTORY_MAX; ++i)
    {
        char entry[392];
        Copy(entry, sizeof(entry), in->portals[i]);
        AppConfigurationAddPortalHistory(c, entry);
    }
    return 0;
}

int AppLogicRequestGetSelfAccountData(AppLogic* logic, void* data, uint32_t size)
{
    if (size != sizeof(ZivraClientPrivateRequestSelfAccountData))
    {
        KEM_LOG_ERROR(ACC_CAT, "Parameter size is invalid!");
        return 2;
    }
    auto* out = static_cast<ZivraClientPrivateRequestSelfAccountData*>(data);
    memset(out, 0, sizeof(*out));
    // Held to the end of the function, because the record is copied straight into the caller's
    // data and LogicProcessSelfAccountData may replace it. Without a valid record the call still
    // returns 0, with present left at 0.
    KemMutexGuard hold(&logic->account.lock);
    if (logic->account.selfAccountValid)
    {
        out->present = 1;
        memcpy(out->entity, logic->account.selfAccountData, sizeof(out->entity));
    }
    return 0;
}

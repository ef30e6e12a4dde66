// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The connection to the conference manager: the manager and ZCAP clients this layer owns,
// the start record of each attempt, the path cycle and retry count, the status the GUI sees
// (OUT 400) and the manager client's events 1 to 9.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/CertificateStore/AppCertificateStore.h"
#include "app/Config/AppLogicServices.h"
#include "app/Emcp/AppEmcpClient.h"
#include "app/Wpad/AppWpad.h"
#include "app/Zcap/AppZcapClient.h"
#include "app/Zcap/AppZcapTransaction.h"

using namespace applogic_account;

namespace
{

// Names the three values that SubscribeEvent stores in managerStatus. The rest of the file tests
// them as numbers: 2 is what OnEmcpEvent calls active, and 1 is a registration whose user is not
// bound yet.
const char* StatusName(int32_t status)
{
    switch (status)
    {
    case 0:
        return "Inactive";
    case 1:
        return "Registered";
    case 2:
        return "Active";
    default:
        return "<Unknown>";
    }
}

// ---- glue between the manager client, the ZCAP client and the event thread ----
void OnEmcpStatus(uint32_t event, const void* data, uint32_t size, void* userData)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    // A false return leaves the payload with this callback. For a command event that payload is a
    // pointer to a record which has to go back to the client, so it is closed here. For other
    // event numbers the close function does nothing, so no test of the number is needed first.
    if (!AppLogicOnEmcpEvent(event, data, size, logic))
        AppLogicCloseEmcpCommandRecord(logic, event, data, size);
}

// Passes message bytes that arrive over the manager link to the ZCAP client, the opposite
// direction of OnZcapSend. It answers false while there is no ZCAP client.
bool OnEmcpAppMsg(const uint8_t* bytes, uint32_t length, void* userData)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    return logic->account.zcap &&
           AppZcapClientReceiveData(logic->account.zcap, reinterpret_cast<const char*>(bytes), length);
}

// Moves a ZCAP transaction to the event queue. What is posted is the pointer itself, hence the
// address of the parameter and the size of a pointer. Ownership goes with a successful post, and
// the return value tells the ZCAP client whether that happened.
bool OnZcapTransaction(uint32_t event, AppZcapTransaction* transaction, void* userData)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    bool posted = false;
    if (AppLogicEnter())
    {
        posted = OnEvent(EVENT_SOURCE_ZCAP, event, &transaction, sizeof(transaction), logic);
        AppLogicLeave();
    }
    // This covers both ways of not posting: AppLogicEnter refused, or OnEvent did not take the
    // event. Closing after a successful post would leave the event thread with a dead pointer.
    if (!posted && transaction)
        AppZcapClientTransactionClose(transaction);
    return posted;
}

bool OnZcapSend(const char* text, uint32_t length, void* userData, AppZcapTransaction*)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    return logic->account.emcp &&
           AppEmcpEndpointSendMessage(AppEmcpClientGetEndpoint(logic->account.emcp),
                                      reinterpret_cast<const uint8_t*>(text), length);
}

// The ZCAP client's question about the link, registered in AppLogicAccountStart.
// AppEmcpLinkTlsVerified is the one security level that gives true; any other level, or no manager
// client, gives false.
bool LinkVerified(void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    return logic->account.emcp && AppEmcpClientGetLinkSecurity(logic->account.emcp) == AppEmcpLinkTlsVerified;
}

// Web-proxy discovery for the manager client: the question the start record carries,
// answered by the discovery module.
bool FindWebProxy(void*, const char* destination, const char* scriptUrl, uint32_t accessFlags, char* host,
                  uint16_t* port)
{
    AppWpadClient client;
    AppWpadClientSetConfiguration(&client, destination, scriptUrl, accessFlags);
    AppWpadWebProxyInfo info;
    memset(&info, 0, sizeof(info));
    // The configured proxy comes in host and port; discovery answers with it when it chooses it.
    if (accessFlags & APP_WPAD_FLAG_CONFIGURED)
    {
        // The host and port parameters are both input and output. The configured proxy has to be
        // read out of them here, before the lines below empty them for the answer.
        Copy(info.proxyAddress, sizeof(info.proxyAddress), host);
        snprintf(info.proxyPort, sizeof(info.proxyPort), "%u", (unsigned)*port);
    }
    *port = 0;
    // From here on an empty host means no proxy. The function can therefore return true with an
    // empty host, when discovery worked but chose no proxy, while false means that discovery
    // itself failed.
    host[0] = '\0';
    if (!AppWpadGetWebProxy(&client, &info, APP_WPAD_MODE_NORMAL))
        return false;
    if (info.accessMethod == APP_WPAD_ACCESS_PROXY && info.proxyAddress[0])
    {
        // The size of the host buffer is not passed in, so 257 is a condition on the caller: a
        // shorter buffer would be overrun.
        Copy(host, 257, info.proxyAddress);
        *port = (uint16_t)atoi(info.proxyPort);
    }
    KemMemoryWipe(&info, sizeof(info));
    return true;
}

// The web-proxy settings one collection gives.
struct WebProxySettings
{
    char address[257];
    char port[6];
    char user[128];
    char password[257];
    // Wiping in the destructor clears the user name and password on each way out of a function
    // that holds one of these, early returns included. Because the destructor makes the type
    // non-trivial, users zero it through a void pointer cast.
    ~WebProxySettings() { KemMemoryWipe(this, sizeof(*this)); }
};

} // namespace

// A command record nobody will take goes back to the client.
void AppLogicCloseEmcpCommandRecord(AppLogic* logic, uint32_t event, const void* data, uint32_t size)
{
    // The payload of a command event is one record pointer, so any other size is refused before
    // the bytes are read as a pointer. Events outside the range from Invite to Leave carry no
    // record to give back.
    if (event >= AppEmcpEventInvite && event <= AppEmcpEventLeave && data && size == sizeof(void*))
    {
        void* record;
        memcpy(&record, data, sizeof(record));
        AppEmcpEndpoint* endpoint = AppEmcpClientGetEndpoint(logic->account.emcp);
        switch (event)
        {
        case AppEmcpEventInvite:
            AppEmcpEndpointInviteClose(endpoint, static_cast<AppEmcpEndpointInviteRequest*>(record));
            break;
        case AppEmcpEventCalling:
            AppEmcpEndpointCallingClose(endpoint, static_cast<AppEmcpEndpointCallingRequest*>(record));
            break;
        case AppEmcpEventReject:
            AppEmcpEndpointRejectClose(endpoint, static_cast<AppEmcpEndpointRejectRequest*>(record));
            break;
        case AppEmcpEventCancel:
            AppEmcpEndpointCancelClose(endpoint, static_cast<AppEmcpEndpointCancelRequest*>(record));
            break;
        case AppEmcpEventJoin:
            AppEmcpEndpointJoinClose(endpoint, static_cast<AppEmcpEndpointJoinRequest*>(record));
            break;
        default:
            // The range test at the top and the five cases above leave the Leave record for this
            // branch. A new command number inside the range needs its own case, or its record
            // would be cast to the wrong type here.
            AppEmcpEndpointLeaveClose(endpoint, static_cast<AppEmcpEndpointLeaveRequest*>(record));
            break;
        }
    }
}

// Whether the destination is in the system's proxy exceptions ("ProxyOverride").
static bool IsDestinationAddressInWebProxyExceptionList(const char* destination)
{
    if (!destination)
        return false;
    // The lower-case variable wins, and the upper-case one is read when the first is unset or
    // empty. With neither set there are no exceptions.
    const char* list = getenv("no_proxy");
    if (!list || !*list)
        list = getenv("NO_PROXY");
    if (!list || !*list)
        return false;
    // Reduces a destination or a list entry to its host part, so that both sides compare alike:
    // the scheme is dropped in any letter case and the text is cut at the first slash. A port
    // stays, so host:443/path becomes host:443 and does not equal an entry that reads just host.
    auto strip = [](std::string s) {
        for (const char* scheme : {"http://", "https://"})
            if (strncasecmp(s.c_str(), scheme, strlen(scheme)) == 0)
                s = s.substr(strlen(scheme));
        const size_t slash = s.find('/');
        return slash == std::string::npos ? s : s.substr(0, slash);
    };
    const std::string target = strip(destination);
    std::stringstream in(std::string(list).substr(0, 2047));
    std::string entry;
    while (std::getline(in, entry, entry.find(';') != std::string::npos ? ';' : ','))
        if (!entry.empty() && strcasecmp(strip(entry).c_str(), target.c_str()) == 0)
        {
            KEM_LOG_INFO(ACC_CAT, "No webproxy is used for destination %s as it is present in configured exception list (%s)",
                         destination, list);
            return true;
        }
    return false;
}

// Fills the discovery question and the settings for one destination; true when any method
// applies.
static bool AppLogicCollectWebProxyConfiguration(AppLogic* logic, AppEmcpDiscovery* question, char* scriptUrl,
                                                 WebProxySettings* settings, const char* destination)
{
    AppConfiguration* c = Config(logic);
    // A refusal here leaves question and settings untouched, so callers zero the settings
    // beforehand and read the question only after a true result. The script buffer is not tested:
    // it must be non-null and hold 257 bytes.
    if (!c || !question || !settings || !destination || !destination[0])
        return false;
    memset(question, 0, sizeof(*question));
    const uint32_t bits = AppConfigurationGetProxySettings(c);
    uint32_t methods = 0;
    scriptUrl[0] = '\0';
    // Bit 0x20 chooses which group of bits counts: 0x200, 0x400 and 0x800 for the manual settings,
    // or 0x40, 0x80 and 0x100 for the system's. For example, 0x620 gives auto-detection and the
    // manual script, while 0x0C0 gives auto-detection and the system script. Bits of the group not
    // chosen have no effect.
    if (bits & 0x20)
    {
        KEM_LOG_DEBUG(ACC_CAT, "Webproxy configuration is to follow manually configured setting");
        if (bits & 0x200)
            methods |= APP_WPAD_FLAG_AUTO_DETECT;
        if (bits & 0x400)
        {
            methods |= APP_WPAD_FLAG_PAC_SCRIPT;
            AppConfigurationGetWebProxyPacScript(c, scriptUrl, 257);
        }
        if (bits & 0x800)
        {
            methods |= APP_WPAD_FLAG_CONFIGURED;
            AppConfigurationGetWebProxyAddress(c, settings->address, sizeof(settings->address));
            AppConfigurationGetWebProxyPort(c, settings->port, sizeof(settings->port));
        }
    }
    else
    {
        KEM_LOG_DEBUG(ACC_CAT, "Webproxy configuration is to follow OS or IE setting");
        if (bits & 0x40)
            methods |= APP_WPAD_FLAG_AUTO_DETECT;
        if (bits & 0x80)
        {
            methods |= APP_WPAD_FLAG_PAC_SCRIPT;
            AppConfigurationGetSystemWebProxyScriptUrl(c, scriptUrl, 257);
        }
        // The exception list takes away only the system's fixed proxy. Auto-detection and a script
        // chosen above still apply to a listed destination, and the manual group does not consult
        // the list at all.
        if ((bits & 0x100) && !IsDestinationAddressInWebProxyExceptionList(destination))
        {
            methods |= APP_WPAD_FLAG_CONFIGURED;
            AppConfigurationGetSystemWebProxyAddress(c, settings->address, sizeof(settings->address));
            AppConfigurationGetSystemWebProxyPort(c, settings->port, sizeof(settings->port));
        }
    }
    AppLogicAccount& a = logic->account;
    bool runCredentials = false;
    if (a.built)
    {
        // Portal request threads collect too, while the event thread may set the run's credentials.
        KemMutexGuard hold(&a.lock);
        // Credentials set for this run win over the stored ones, and the user name alone decides:
        // with an empty run user name both values come from the configuration. Name and password
        // are copied under one hold of the lock, so they cannot come from two different settings.
        runCredentials = a.runWebProxyUser[0] != '\0';
        if (runCredentials)
        {
            Copy(settings->user, sizeof(settings->user), a.runWebProxyUser);
            Copy(settings->password, sizeof(settings->password), a.runWebProxyPassword);
        }
    }
    if (!runCredentials)
    {
        AppConfigurationGetWebProxyUsername(c, settings->user, sizeof(settings->user));
        AppConfigurationGetWebProxyPassword(c, settings->password, sizeof(settings->password));
    }
    // The question keeps pointers, not text: the script buffer and the destination string must
    // outlive it. This is why a caller with two questions needs two script buffers.
    question->accessFlags = methods;
    question->scriptUrl = scriptUrl;
    question->destinationUrl = destination;
    // The password never reaches the log, only whether there is one.
    KEM_LOG_DEBUG(ACC_CAT,
                  "Webproxy configuration for destination %s are: UN = %s PW = %s, Script URL = %s and discovery method "
                  "= %d, Proxy Setting = %d, WebProxy URL = %s and Port = %s",
                  destination, LogName(settings->user).text, settings->password[0] ? "(set)" : "(none)", scriptUrl,
                  (int)methods, (int)bits, settings->address, settings->port);
    // False means that no discovery method applies. The settings are filled all the same, so the
    // user name and password can be present after a false result.
    return methods != 0;
}

bool AppLogicCollectPortalWebProxyConfiguration(AppLogic* logic, const char* destination, void* wpadClient,
                                                void* proxyInfo)
{
    auto* client = static_cast<AppWpadClient*>(wpadClient);
    auto* info = static_cast<AppWpadWebProxyInfo*>(proxyInfo);
    if (!client || !info)
        return false;
    memset(client, 0, sizeof(*client));
    memset(info, 0, sizeof(*info));
    AppEmcpDiscovery question;
    char scriptUrl[257] = "";
    WebProxySettings settings;
    // Zeroed first because the collection may return before it writes anything; the copies below
    // then yield empty strings instead of stack contents.
    memset(static_cast<void*>(&settings), 0, sizeof(settings));
    const bool discover = AppLogicCollectWebProxyConfiguration(logic, &question, scriptUrl, &settings, destination);
    // The configured proxy goes into the answer; discovery answers with it when it chooses it.
    Copy(info->proxyAddress, sizeof(info->proxyAddress), settings.address);
    Copy(info->proxyPort, sizeof(info->proxyPort), settings.port);
    Copy(info->userName, sizeof(info->userName), settings.user);
    Copy(info->password, sizeof(info->password), settings.password);
    // The question is uninitialised when the collection refused its input, so its flags are read
    // only after a true result. The answer structure is filled in either case.
    if (discover)
        AppWpadClientSetConfiguration(client, destination, scriptUrl, question.accessFlags);
    return discover;
}

// Splits an entry at the colon before its port. Take a reverse entry made of the https scheme and
// gate:8443: skip is 8, the colon is found at index 12, the address gets the first 12 characters,
// scheme included, and the port becomes 8443.
void AppLogicSplitProxyEntry(const char* entry, bool reverse, char* address, uint32_t addressSize, char* port,
                             uint32_t portSize)
{
    size_t skip = 0;
    if (reverse)
    {
        // The search for the port must start behind the scheme, or it would stop at the scheme's
        // own colon. 8 and 7 are the lengths of the two schemes with their colon and slashes.
        if (strncmp(entry, "https", 5) == 0 || strncmp(entry, "HTTPS", 5) == 0)
            skip = 8;
        else if (strncmp(entry, "http", 4) == 0 || strncmp(entry, "HTTP", 4) == 0)
            skip = 7;
        // An entry shorter than its assumed scheme would put the search beyond the end of the
        // string. For the bare text http, skip falls from 7 to 4, the search starts at the
        // terminator, and the entry counts as one without a port.
        if (skip > strlen(entry))
            skip = strlen(entry);
    }
    const char* colon = strchr(entry + skip, ':');
    if (!colon)
    {
        Copy(address, addressSize, entry);
        Copy(port, portSize, "443");
        return;
    }
    const size_t n = (size_t)(colon - entry);
    // The capacity is used to end the copy at the colon: n characters and the terminator. For
    // proxy:443, n is 5 and the capacity 6, which gives proxy. A smaller caller's buffer still
    // sets the limit.
    Copy(address, addressSize < n + 1 ? addressSize : n + 1, entry);
    Copy(port, portSize < 8 ? portSize : 8, colon + 1);
}

void AppLogicGetProxyForEmcp(AppLogic* logic, char* address, char* port, char* reversePort, char* reverseAddress,
                             uint32_t* kind)
{
    // All outputs are emptied first, so each early return below means no proxy, with kind 0. Kind
    // 1 fills address and port, kind 2 the reverse pair. The caller's buffers must hold 128 bytes
    // for an address and 8 for a port.
    address[0] = port[0] = reversePort[0] = reverseAddress[0] = '\0';
    *kind = 0;
    {
        KemMutexGuard hold(&logic->account.lock);
        const ZivraClientInEventSignIn& r = logic->account.signInRecord;
        if (r.guest)
        {
            // A count above 7 makes the guest's whole proxy list count as absent. Otherwise the
            // first entry is the one used, and a kind other than 1 or 2 is handed on with empty
            // addresses, which LogicRestartEmcp treats as no proxy available.
            if (r.proxyCount > 7)
                return;
            *kind = r.proxyKind;
            if (r.proxyKind == 1)
            {
                Copy(address, 128, r.proxyAddresses[0]);
                Copy(port, 8, r.proxyPorts[0]);
            }
            else if (r.proxyKind == 2)
            {
                Copy(reverseAddress, 128, r.reverseProxyAddresses[0]);
                Copy(reversePort, 8, r.reverseProxyPorts[0]);
            }
            // A guest's answer comes from the sign-in record alone. Falling through would connect
            // the guest by way of the proxies configured for the regular user.
            return;
        }
    }
    AppConfiguration* c = Config(logic);
    if (!c)
        return;
    char entry[257];
    // A configured ZivraProxy takes precedence; the reverse proxies are looked at when there is
    // none. In both lists the first entry is taken.
    if (AppConfigurationGetZivraProxyCount(c) > 0)
    {
        AppConfigurationGetZivraProxyAt(c, 0, entry, sizeof(entry));
        AppLogicSplitProxyEntry(entry, false, address, 128, port, 8);
        *kind = 1;
    }
    else if (AppConfigurationGetReverseProxyCount(c) > 0)
    {
        AppConfigurationGetReverseProxyAt(c, 0, entry, sizeof(entry));
        AppLogicSplitProxyEntry(entry, true, reverseAddress, 128, reversePort, 8);
        *kind = 2;
    }
}

bool IsZivraProxyTlsEnabled(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    bool enabled = false;
    bool decided = false;
    {
        KemMutexGuard hold(&a.lock);
        const bool guest = a.signInRecord.guest != 0;
        const PortalFeatureList* list =
            guest ? (a.guestPortalFeaturesValid ? &a.guestPortalFeatures : nullptr)
                  : (a.userPortalFeaturesValid ? &a.userPortalFeatures : nullptr);
        // A portal feature list settles the question, even when it has no entry for feature 6,
        // which then means disabled. A guest without a list is settled as disabled too. Only a
        // regular user without a list goes on to the local configuration below.
        if (guest || list)
        {
            decided = true;
            // The loop is bounded by the array size as well as by the count, so a count that is
            // too large cannot read past the entries. It does not stop at a match: with two
            // entries for feature 6 the last one decides.
            for (uint32_t i = 0; list && i < list->count && i < APP_PORTAL_FEATURE_SLOTS; ++i)
                if (list->entries[i].feature == 6)
                    enabled = list->entries[i].enabled != 0;
        }
    }
    if (!decided && Config(logic))
        enabled = AppConfigurationGetZivraProxyTls(Config(logic));
    KEM_LOG_DEBUG(ACC_CAT, enabled ? "... Tls debug: Tls is enabled..." : "... Tls debug: Tls is disabled...");
    return enabled;
}

void SubscribeEvent(AppLogic* logic, int32_t status)
{
    // The status is stored before the event goes out, so a receiver that leads back into this
    // layer already finds the new value. There is no comparison with the old status: a repeated
    // value is reported again.
    logic->account.managerStatus.store(status);
    KEM_LOG_INFO(ACC_CAT, "ZivraManager connection status is %s", StatusName(status));
    ZivraClientOutEventSubscribing out{(uint32_t)status};
    SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING, &out, sizeof(out));
}

void SetNextEmcpConnectionPath(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    KEM_LOG_DEBUG(ACC_CAT, "In state: %i", (int)a.connectionPath);
    // The cycle runs 1, 2, 3 and back to 1. Path 0 is the starting value and leads to 1; a value
    // above 3 goes back to 0, the one result that leaves connectionPathChosen as it was.
    // LogicRestartEmcp hands the path to the client as the preferred one.
    a.connectionPath = a.connectionPath > 3 ? 0 : a.connectionPath == 3 ? 1 : a.connectionPath + 1;
    if (a.connectionPath != 0)
        a.connectionPathChosen = 1;
    KEM_LOG_DEBUG(ACC_CAT, "Out state: %i", (int)a.connectionPath);
}

bool LogicResetEmcp(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    KEM_LOG_INFO(ACC_CAT, "ZivraManager connection path reset");
    a.emcpConnectionMode = 0;
    a.connectionPathChosen = 0;
    // Path 0 is set so that the step below arrives at 1. Together with the cleared retry count, a
    // reset starts the whole series of attempts afresh.
    a.connectionPath = 0;
    a.emcpRetryCount = 0;
    SetNextEmcpConnectionPath(logic);
    SubscribeEvent(logic, a.managerStatus.load() == 2 ? 1 : 0);
    return LogicRestartEmcp(logic);
}

bool LogicRestartEmcp(AppLogic* logic)
{
    // Each attempt builds its start record anew from the current sign-in record or configuration,
    // so changed settings take effect at the next restart. Failures before AppEmcpClientStop leave
    // a running connection alone; failures after it leave the client stopped.
    AppLogicAccount& a = logic->account;
    AppConfiguration* c = Config(logic);
    if (!a.emcp || !c)
        return false;
    char manager[192] = "", port[9] = "", identity[65] = "", location[41] = "", external[64] = "", version[257] = "";
    uint32_t secured = 0;
    bool guest = false;
    {
        // The guest's values are copied out under the lock, because the sign-in record may change
        // once it is released. The remaining work, with its file access and client calls, then
        // runs without holding the lock.
        KemMutexGuard hold(&a.lock);
        const ZivraClientInEventSignIn& r = a.signInRecord;
        if (r.guest)
        {
            guest = true;
            Copy(manager, sizeof(manager), r.managerAddress);
            Copy(port, sizeof(port), r.managerPort);
            Copy(identity, sizeof(identity), r.managerIdentity);
            Copy(location, sizeof(location), r.locationTag);
            Copy(external, sizeof(external), r.externalAddress);
            Copy(version, sizeof(version), r.portalVersion);
            secured = r.secured;
        }
    }
    if (!guest)
    {
        AppConfigurationGetServerAddress(c, manager, sizeof(manager));
        AppConfigurationGetServerPort(c, port, sizeof(port));
        AppConfigurationGetZmIdentity(c, identity, sizeof(identity));
        AppConfigurationGetEndPointLocationTag(c, location, sizeof(location));
        AppConfigurationGetClientExternalIPAddress(c, external, sizeof(external));
        AppConfigurationGetPortalVersion(c, version, sizeof(version));
        secured = AppConfigurationGetEmcpSecured(c);
    }
    const uint32_t bits = AppConfigurationGetProxySettings(c);
    // Either bit is enough to force the proxy. The wish is dropped further down when no proxy
    // address is available, so that a direct connection can still be tried.
    bool forceProxy = (bits & 0x1) || (bits & 0x1000);
    const bool proxyTls = IsZivraProxyTlsEnabled(logic);
    char proxyAddress[128], proxyPort[8], reversePort[8], reverseAddress[128];
    uint32_t kind = 0;
    AppLogicGetProxyForEmcp(logic, proxyAddress, proxyPort, reversePort, reverseAddress, &kind);
    if (!identity[0])
    {
        KEM_LOG_WARNING(ACC_CAT, "LogicRestartEmcp - zmIdentity is null, emcp would not restart");
        return false;
    }
    bool proxyAvailable = false;
    if (kind == 1 && proxyAddress[0])
    {
        proxyAvailable = true;
        KEM_LOG_INFO(ACC_CAT, "May use ZivraProxy to connect to ZM: %s", proxyAddress);
    }
    else if (kind == 2 && reverseAddress[0])
    {
        proxyAvailable = true;
        KEM_LOG_DEBUG(ACC_CAT, "may use Reverse Proxy to connect to ZM: %s", reverseAddress);
    }
    if (forceProxy && !proxyAvailable)
    {
        KEM_LOG_WARNING(ACC_CAT, "Configured to force ZivraProxy for ZM connection, but no valid ZivraProxy available. "
                                 "So will try to connect directly");
        forceProxy = false;
    }
    else if (forceProxy)
        KEM_LOG_DEBUG(ACC_CAT, "ZivraProxy is forced to connect to ZM");
    // The old connection has to end before the client can take a new start record. Past this point
    // a false return means that no connection is running.
    if (!AppEmcpClientStop(a.emcp))
    {
        KEM_LOG_ERROR(ACC_CAT, "AppEmcpClientStop() returns error");
        return false;
    }
    if (!manager[0])
    {
        KEM_LOG_INFO(ACC_CAT, "No ZivraManager address. EMCP connection will not be started");
        return false;
    }
    // An address of the form id@host holds both values: zm7@host gives the identity zm7 and the
    // manager host. The host goes through a buffer of its own because it lies inside the string
    // being overwritten, and the identity is taken before that happens. Both are written back, so
    // the next restart reads them already split.
    if (char* at = strchr(manager, '@'))
    {
        *at = '\0';
        char host[192];
        Copy(host, sizeof(host), at + 1);
        Copy(identity, sizeof(identity), manager);
        Copy(manager, sizeof(manager), host);
        KEM_LOG_INFO(ACC_CAT, "Upgrade from 2.0.x to 2.1 or higher release. ZM Address = %s and ZM ID = %s", manager,
                     identity);
        if (!AppConfigurationSetServerAddress(c, manager))
            KEM_LOG_ERROR(ACC_CAT, "AppConfigurationSetServerAddress() returned error!");
        if (!AppConfigurationSetZivraManagerId(c, identity))
            KEM_LOG_ERROR(ACC_CAT, "AppConfigurationSetZivraManagerId() returned error!");
    }
    if (!port[0])
        Copy(port, sizeof(port), "17992");
    char address[136];
    // snprintf returns the length the full text needs, so a result of 136 or more means the
    // address was cut. With a five-digit port the longest host that fits has 129 characters: 129,
    // the colon and 5 make 135, plus the terminator.
    if ((size_t)snprintf(address, sizeof(address), "%s:%s", manager, port) >= sizeof(address))
    {
        KEM_LOG_ERROR(ACC_CAT, "Hostname too long");
        return false;
    }
    // The account the user accepted an unverified portal certificate for still has its manager's
    // chain checked against the trusted bundle: only the host name is not. The manager's
    // answers (the bind that carries the challenge response) count only from a trusted manager.
    Field<512> account(c, AppConfigurationGetAccountWithoutCertificate);
    const bool chainOnly = account.text[0] != '\0';
    // Declared outside the branch because the start record points into this string; it has to live
    // until AppEmcpClientStart has been called.
    std::string caList;
    if (secured)
    {
        std::ifstream bundle(AppCertificateStoreFilePath);
        std::stringstream text;
        text << bundle.rdbuf();
        caList = text.str();
        if (chainOnly)
            KEM_LOG_WARNING(ACC_CAT, "Connecting to ZivraManager %s without verifying its host name (account without "
                                     "certificate)", manager);
    }

    AppEmcpClientStartInfo info;
    // Zeroing gives the two discovery pointers their meaning: they stay null when no discovery
    // method applies to that destination.
    memset(&info, 0, sizeof(info));
    AppEmcpDiscovery managerQuestion, proxyQuestion;
    char managerScript[257], proxyScript[257];
    WebProxySettings settings;
    memset(static_cast<void*>(&settings), 0, sizeof(settings));
    const char* proxyDestination = kind == 1 ? proxyAddress : reverseAddress;
    // Both collections write into the same settings, the manager's first and the proxy's second.
    // The fixed system proxy depends on the destination's exceptions, so its address may come from
    // either pass; the access flags in each question say whether it applies to that destination.
    if (AppLogicCollectWebProxyConfiguration(logic, &managerQuestion, managerScript, &settings, manager))
        info.managerDiscovery = &managerQuestion;
    if (proxyAvailable &&
        AppLogicCollectWebProxyConfiguration(logic, &proxyQuestion, proxyScript, &settings, proxyDestination))
        info.proxyDiscovery = &proxyQuestion;
    char buildTag[64] = "";
    AppLogicServices services = AppLogicServicesGet();
    if (services.getVersionTag)
        services.getVersionTag(services.context, buildTag, sizeof(buildTag));
    // The text pointers refer to locals of this function, which end when it returns. The discovery
    // context, in contrast, is the logic itself, since FindWebProxy may be called from the client.
    info.managerAddress = address;
    info.zmId = identity;
    info.locationTag = location;
    info.zivraProxyAddress = proxyAddress;
    info.zivraProxyPort = proxyPort;
    info.managerHost = manager;
    info.reverseProxyAddress = reverseAddress;
    info.reverseProxyPort = reversePort;
    info.webProxyAddress = settings.address;
    info.webProxyPort = settings.port;
    info.webProxyUser = settings.user;
    info.webProxyPassword = settings.password;
    info.sysVersion = buildTag;
    info.externalAddress = external;
    info.caList = secured ? caList.c_str() : nullptr;
    info.portalVersion = version;
    info.proxyKind = kind;
    info.preferredPath = a.connectionPath;
    // Verification is requested on every attempt. The account exception sets the next field, which
    // lifts the host name check and leaves the chain check in place.
    info.verify = true;
    info.verifyChainOnly = chainOnly;
    a.heartbeatTimeout = 40;
    info.heartbeatTimeout = a.heartbeatTimeout;
    info.forceProxy = forceProxy;
    info.zivraProxyTls = proxyTls;
    info.precedence = (int32_t)AppConfigurationGetSignalingIpPrecedence(c);
    info.findWebProxy = &FindWebProxy;
    info.findWebProxyContext = logic;
    if (!AppEmcpClientStart(a.emcp, &info))
    {
        KEM_LOG_ERROR(ACC_CAT, "AppAppEmcpClientStart() returns error");
        return false;
    }
    return true;
}

namespace
{

// Whether a manager connection belongs to a sign-in: a manager address configured for the
// user, or a guest's sign-in record (what the connection's start reads).
bool ManagerConfigured(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    {
        KemMutexGuard hold(&a.lock);
        // A guest counts only with a manager address in the record. Without one the test goes on
        // to the configured address, just as for a regular user.
        if (a.signInRecord.guest && a.signInRecord.managerAddress[0])
            return true;
    }
    Field<192> manager(Config(logic), AppConfigurationGetServerAddress);
    return manager.text[0] != '\0';
}

void EmcpRegistered(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    const uint32_t mode = AppEmcpClientGetConnectionPath(a.emcp);
    // Paths 1 to 4 are kept as they are; any other value is recorded as 0, the same value that a
    // reset or an unregistration leaves.
    a.emcpConnectionMode = mode >= 1 && mode <= 4 ? (int32_t)mode : 0;
    ClearChallengeResponse(logic);
    KemString id;
    if (AppEmcpClientGetParticipantId(a.emcp, &id))
    {
        const char* text = KemStringGetCStr(&id);
        if (strcmp(text, a.participantId) != 0)
        {
            // A new ID during a call is only logged as a warning; it still replaces the old one
            // below.
            if (logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE)
                KEM_LOG_WARNING(ACC_CAT, "Received new participant ID while in non Idle state");
            if (strlen(text) > 128)
                KEM_LOG_ERROR(ACC_CAT, "Participant ID %s too long", text);
            Copy(a.participantId, sizeof(a.participantId), text);
            KEM_LOG_INFO(ACC_CAT, "Registered using participant ID %s", a.participantId);
        }
        // The string is released only inside this branch, because it is filled only when the
        // getter returned true.
        KemStringDestruct(&id);
    }
}

// Shared by a new registration and a refresh. It reports 2 when the user is bound and 1 otherwise,
// and in both cases releases whoever waits for the login.
void RegistrationRefreshed(AppLogic* logic)
{
    AppLogicAccount& a = logic->account;
    if (UserBound(logic))
        SubscribeEvent(logic, 2);
    else
    {
        SubscribeEvent(logic, 1);
        // The flag is set before the monitor starts, so that repeated refreshes while the user is
        // still unbound do not start a second one.
        if (logic->loginState.load() == 1 && a.managerStatus.load() == 1 && !a.bindMonitorRunning)
        {
            a.bindMonitorRunning = 1;
            MonitorBindUserFromPortal(logic);
        }
    }
    ReleaseLoginWaiter(logic);
}

} // namespace

void OnEmcpEvent(uint32_t event, AppLogic* logic, const void* payload, uint32_t size)
{
    AppLogicAccount& a = logic->account;
    // Read before the switch, because SubscribeEvent overwrites the status. Several cases need the
    // old value: a client that was active drops to 1, any other to 0.
    const bool active = a.managerStatus.load() == 2;
    switch (event)
    {
    case 1:
    {
        KEM_LOG_INFO(ACC_CAT, "EMCP Error reported");
        SubscribeEvent(logic, 0);
        // Stays 0 when the payload is missing or shorter than four bytes, which selects message
        // 33. Only kind 2 selects message 21.
        uint32_t kind = 0;
        if (payload && size >= 4)
            memcpy(&kind, payload, 4);
        AppLogicSendUserMessage(logic, kind == 2 ? 21 : 33, 0);
        break;
    }
    case 2:
        if (!ManagerConfigured(logic))
        {
            // A registration the connection made before a sign-out stopped it (the reset at a
            // call's end overlapping the sign-out): the signed-out client must not stay
            // registered, nor report itself registered.
            KEM_LOG_INFO(ACC_CAT, "Registered with ZivraManager after sign-out; stopping the connection");
            if (a.emcp)
                AppEmcpClientStop(a.emcp);
            break;
        }
        KEM_LOG_INFO(ACC_CAT, "Client successfully registered with ZivraManager");
        EmcpRegistered(logic);
        RegistrationRefreshed(logic);
        break;
    case 8:
        RegistrationRefreshed(logic);
        break;
    case 3:
        KEM_LOG_INFO(ACC_CAT, "Client unregistered from ZivraManager");
        a.emcpConnectionMode = 0;
        ClearChallengeResponse(logic);
        SubscribeEvent(logic, 0);
        break;
    case 4:
        KEM_LOG_INFO(ACC_CAT, "Lost connection with ZivraManager");
        SubscribeEvent(logic, active ? 1 : 0);
        break;
    case 5:
        KEM_LOG_INFO(ACC_CAT, "Connection to ZivraManager failed. Retrying.");
        SubscribeEvent(logic, active ? 1 : 0);
        SetNextEmcpConnectionPath(logic);
        // Starting from a reset, with path 1 and count 0, the first four failures restart on paths
        // 2, 3, 1 and 2. The fifth steps the path once more but does not restart: it clears the
        // count and posts the signed-out event with the value 6.
        if (++a.emcpRetryCount <= 4)
            LogicRestartEmcp(logic);
        else
        {
            KEM_LOG_WARNING(ACC_CAT, "Emcp retries exceeded");
            a.emcpRetryCount = 0;
            AppLogicSendEventSignedOutZivraClientThread(logic, 6);
        }
        break;
    case 6:
        KEM_LOG_INFO(ACC_CAT, "Network connectivity could not be established");
        SubscribeEvent(logic, active ? 1 : 0);
        break;
    case 7:
        SubscribeEvent(logic, 0);
        break;
    case 9:
        KEM_LOG_INFO(ACC_CAT, "Connection ZivraManger has problem - reset request received. Retrying");
        SubscribeEvent(logic, active ? 1 : 0);
        // Unlike a failed connection, this does not use up a retry: the reset clears the count and
        // returns to path 1 before it restarts.
        LogicResetEmcp(logic);
        break;
    default:
        // The call code is offered the event first and keeps the record when it returns true. Only
        // a command it did not take reaches the close below, so a record is not closed twice.
        if (AppLogicCallOnEmcpEvent(logic, event, payload, size))
            break;
        if (event >= 10 && event <= 15 && payload && size == sizeof(void*))
        {
            // The direct calls' commands: until they are handled, the record goes back.
            AppLogicCloseEmcpCommandRecord(logic, event, payload, size);
            break;
        }
        KEM_LOG_ERROR(ACC_CAT, "Unexpected EMCP event");
        break;
    }
}

bool AppLogicAccountStart(AppLogic* logic, AppConfiguration* configuration, KemTimerManager* timerManager)
{
    AppLogicAccount& a = logic->account;
    a.configuration = configuration;
    if (!a.built || !timerManager)
        return false;
    // The ZCAP client is made first because the manager client delivers messages into it. No
    // connection is opened here: the manager client is only created, and LogicRestartEmcp starts
    // it.
    a.zcap = AppZcapClientCreate("EMCP", &OnZcapTransaction, &OnZcapSend, logic, timerManager, logic->allocator);
    if (!a.zcap || !AppZcapClientStart(a.zcap))
    {
        KEM_LOG_ERROR(ACC_CAT, "AppZcapClientStart() returned error!");
        // The condition above fails for a client that was not created as well as for one that did
        // not start, and only the second needs destroying. The pointer is then cleared, since
        // OnEmcpAppMsg tests it before use.
        if (a.zcap)
            AppZcapClientDestroy(a.zcap);
        a.zcap = nullptr;
        return false;
    }
    // The getter may be registered before the manager client exists: LinkVerified answers false
    // while that pointer is null.
    AppZcapClientSetLinkVerifiedGetter(a.zcap, &LinkVerified, logic);
    a.emcp = AppEmcpClientCreate(logic->endpointId, &OnEmcpStatus, &OnEmcpAppMsg, logic, timerManager, logic->allocator);
    if (!a.emcp)
    {
        KEM_LOG_ERROR(ACC_CAT, "AppEmcpClientCreate() returned error!");
        // The client already started is taken down again, so that a false result leaves neither of
        // the two behind.
        AppZcapClientDestroy(a.zcap);
        a.zcap = nullptr;
        return false;
    }
    return true;
}

int AppLogicRequestGetWebProxySettingValid(AppLogic* logic, void* data, uint32_t size)
{
    if (size != 1)
    {
        KEM_LOG_ERROR(ACC_CAT, "GetWebProxySettings:Parameter size is invalid!");
        return 2;
    }
    uint8_t* valid = static_cast<uint8_t*>(data);
    *valid = 0;
    AppConfiguration* c = Config(logic);
    if (!c)
        return 0;
    const uint32_t bits = AppConfigurationGetProxySettings(c);
    Field<128> user(c, AppConfigurationGetWebProxyUsername);
    Field<257> password(c, AppConfigurationGetWebProxyPassword);
    // Without bit 0x8, or with either credential empty, the answer stays 0 whatever proxy is
    // configured.
    if (!(bits & 0x8) || !user.text[0] || !password.text[0])
        return 0;
    Field<257> a(c, AppConfigurationGetSystemWebProxyScriptUrl);
    Field<257> host(c, AppConfigurationGetSystemWebProxyAddress);
    Field<16> port(c, AppConfigurationGetSystemWebProxyPort);
    Field<257> script(c, AppConfigurationGetWebProxyPacScript);
    Field<257> manualHost(c, AppConfigurationGetWebProxyAddress);
    Field<16> manualPort(c, AppConfigurationGetWebProxyPort);
    // Bit 0x10 chooses the system's group here. Each method counts only with its data: bits 0x98
    // are valid when the system script URL is not empty, and a fixed proxy needs both host and
    // port. Auto-detection needs nothing more than its bit.
    if (bits & 0x10)
        *valid = (bits & 0x40) || ((bits & 0x80) && a.text[0]) || ((bits & 0x100) && host.text[0] && port.text[0]);
    else
        *valid = (bits & 0x200) || ((bits & 0x400) && script.text[0]) ||
                 ((bits & 0x800) && manualHost.text[0] && manualPort.text[0]);
    return 0;
}

int AppLogicRequestSetWebProxyUsernamePassword(AppLogic* logic, void* data, uint32_t size)
{
    if (size != sizeof(ZivraClientRequestWebProxyCredentials))
        return 2;
    const auto* in = static_cast<const ZivraClientRequestWebProxyCredentials*>(data);
    AppLogicAccount& a = logic->account;
    char user[65], password[65];
    Copy(user, sizeof(user), in->userName);
    Copy(password, sizeof(password), in->password);
    if (in->store == 1)
    {
        if (Config(logic))
        {
            AppConfigurationSetWebProxyUsername(Config(logic), user);
            AppConfigurationSetWebProxyPassword(Config(logic), password);
        }
        KEM_LOG_DEBUG(ACC_CAT, "Web Proxy UN set to %s", LogName(user).text);
        KEM_LOG_DEBUG(ACC_CAT, "Web Proxy PWD set (%s)", password[0] ? "not empty" : "empty");
        {
            // The run's credentials have to go when new ones are stored, because the collection
            // prefers a non-empty run user name and would otherwise keep using the old pair.
            KemMutexGuard hold(&a.lock);
            KemMemoryWipe(a.runWebProxyUser, sizeof(a.runWebProxyUser));
            KemMemoryWipe(a.runWebProxyPassword, sizeof(a.runWebProxyPassword));
        }
        AppWpadSetWebProxyUsernamePassword(nullptr, nullptr);
    }
    else
    {
        {
            // Name and password change under one hold of the lock, which matches the reader in the
            // web-proxy collection: a portal request thread sees the old pair or the new one, not
            // a mixture. This pair is not written to the configuration.
            KemMutexGuard hold(&a.lock);
            Copy(a.runWebProxyUser, sizeof(a.runWebProxyUser), user);
            Copy(a.runWebProxyPassword, sizeof(a.runWebProxyPassword), password);
        }
        AppWpadSetWebProxyUsernamePassword(user, password);
        KEM_LOG_DEBUG(ACC_CAT, "Web Proxy PWD set for this run (%s)", password[0] ? "not empty" : "empty");
    }
    // The stack copy is wiped after its last use, the log lines above included, which only test
    // whether it is empty.
    KemMemoryWipe(password, sizeof(password));
    return 0;
}

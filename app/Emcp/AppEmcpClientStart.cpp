// The start of the application's EMCP client: the start record as a queue item, the choice of
// the path to the manager, the proxy settings, the compatibility mode and the endpoint client.
#include "AppEmcpClientInternal.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Os/KemLog.h"
#include "Cs/emcp/KemCsEmcp.h"

namespace
{

// Building a std::string from a null pointer is undefined, so the optional texts of the start
// record go through here, and null becomes the empty string.
std::string Text(const char* s)
{
    return s ? s : "";
}

// strtoul stops at the first character that is no digit, so "8080x" gives 8080. Null, "0", "abc"
// and "70000" all end at 443.
uint16_t PortOr443(const char* text)
{
    const unsigned long port = text ? strtoul(text, nullptr, 10) : 0;
    return port == 0 || port > 65535 ? 443 : uint16_t(port);
}

// Fills host and port from the look-up; port 0 for no web proxy.
bool Lookup(const AppEmcpStartItem& item, const std::string& destination, uint32_t flags, char* host,
            uint16_t* port)
{
    if (flags == 0)
        return *port != 0;
    // Port 0 after a successful call means that no web proxy is needed and is not logged. A
    // missing function or a failed call is logged and then treated the same way.
    if (!item.findWebProxy || !item.findWebProxy(item.findWebProxyContext, destination.c_str(),
                                                 item.scriptUrl.c_str(), flags, host, port))
    {
        *port = 0;
        KEM_LOG_ERROR(AppEmcpClientGetLogCategory(), "EmcpClientStart:AppWpadGetWebProxy() returned error!");
    }
    return *port != 0;
}

// Any kind other than 1 selects the reverse proxy's address, which is empty when none was
// configured.
const std::string& ProxyAddress(const AppEmcpStartItem& item)
{
    return item.proxyKind == 1 ? item.zivraProxyAddress : item.reverseProxyAddress;
}

bool HasProxyKind(const AppEmcpStartItem& item)
{
    return item.proxyKind == 1 || item.proxyKind == 2;
}

} // namespace

// The text is searched anywhere, not just at its start, and "2.0." is tried first: "v2.1.0-2.0.1"
// gives 204. The trailing dot counts, so a bare "2.0" matches nothing and gives no mode.
uint32_t AppEmcpCompatibilityModeForPortal(const char* portalVersion)
{
    if (!portalVersion || !*portalVersion)
        return KemCsEmcpCompatibility214;
    if (strstr(portalVersion, "2.0."))
        return KemCsEmcpCompatibility204;
    if (strstr(portalVersion, "2.1.") || strstr(portalVersion, "2.2."))
        return KemCsEmcpCompatibility214;
    return KemCsEmcpCompatibilityNone;
}

// Takes off one scheme at most, and null counts as empty. The caller constructs out beforehand and
// destructs it afterwards.
bool AppEmcpStripScheme(const char* text, KemString* out)
{
    const char* start = text ? text : "";
    if (strncasecmp(start, "https://", 8) == 0)
        start += 8;
    else if (strncasecmp(start, "http://", 7) == 0)
        start += 7;
    return KemStringAssignCStr(out, start) != nullptr;
}

// Walks the preferred path until an attempt fits. A path that does not fit falls back to 1, and
// path 1 ends the walk whatever the look-ups say, so two rounds are the most it takes.
AppEmcpPathChoice AppEmcpChoosePathOfItem(const AppEmcpStartItem& item)
{
    const int cat = AppEmcpClientGetLogCategory();
    AppEmcpPathChoice choice{};
    uint32_t p = item.preferredPath;
    const bool forced = item.forceProxy;
    // Each attempt starts from the configured web proxy; a look-up replaces it.
    auto lookup = [&](bool forProxy) {
        // strncpy writes no terminator when the source fills the space, hence the explicit one on
        // the next line; a host is cut at 256 characters.
        strncpy(choice.webProxyHost, item.webProxyAddress.c_str(), sizeof choice.webProxyHost - 1);
        choice.webProxyHost[sizeof choice.webProxyHost - 1] = '\0';
        choice.webProxyPort = item.webProxyPort;
        const uint32_t flags = forProxy ? item.proxyDiscoveryFlags : item.managerDiscoveryFlags;
        // For the conference proxy the destination is the proxy's own address, not the one in its
        // discovery configuration. The script URL is the same for both kinds of look-up.
        const std::string& destination = forProxy ? ProxyAddress(item) : item.destinationUrl;
        const bool found = Lookup(item, destination, flags, choice.webProxyHost, &choice.webProxyPort);
        if (!found)
            choice.webProxyPort = 0;
        return found;
    };
    for (int round = 0; round < 4; ++round)
    {
        choice.useProxy = choice.useWebProxy = false;
        choice.webProxyPort = 0;
        if (!forced && (p == 1 || p == 2))
        {
            KEM_LOG_DEBUG(cat, "Connection state: %i", int(p));
            bool wp = false;
            if (item.managerDiscoveryFlags && (wp = lookup(false)))
                KEM_LOG_DEBUG(cat, "WP used for server: %s", choice.webProxyHost);
            // h is the path that the manager's look-up speaks for: 1 when a web proxy serves the
            // manager, 2 when none does. A preferred path that disagrees goes direct: 1 without a
            // web proxy, or 2 with one.
            const uint32_t h = wp ? 1 : 2;
            if (p != h)
            {
                choice.webProxyPort = 0;
                break; // direct
            }
            if (!HasProxyKind(item))
            {
                // Path 1 gets here only with wp true, so choice already holds the web proxy found
                // for the manager. Path 2 gets here only without one and starts over at 1.
                if (p == 1)
                {
                    choice.useWebProxy = true;
                    break;
                }
                KEM_LOG_DEBUG(cat, "No ZP, falling back to beginning");
                p = 1;
                continue;
            }
            // From here on the web proxy in front of the conference proxy matters. The look-up
            // overwrites the host and port found for the manager, which are not used on this
            // route.
            wp = false;
            if (item.proxyDiscoveryFlags && (wp = lookup(true)))
                KEM_LOG_DEBUG(cat, "WP used for ZP: %s", choice.webProxyHost);
            choice.useProxy = true;
            choice.useWebProxy = wp;
            break;
        }
        if (!forced && p == 3)
        {
            KEM_LOG_DEBUG(cat, "Connection state: %i", int(p));
            // Path 3 needs a web proxy to be found for the conference proxy but then goes to the
            // conference proxy without it; useWebProxy stays false.
            if (HasProxyKind(item) && item.proxyDiscoveryFlags && lookup(true))
            {
                KEM_LOG_DEBUG(cat, "WP required but not used for ZP: %s", choice.webProxyHost);
                choice.useProxy = true;
                break;
            }
            KEM_LOG_DEBUG(cat, "Third attempt falling back to beginning");
            p = 1;
            continue;
        }
        // A forced start skips the manager's look-up and never goes direct. Path 1 uses the web
        // proxy if one is found; path 2 wants one found, bypasses it, and otherwise falls back to
        // 1.
        if (forced && p >= 1 && p <= 3)
        {
            KEM_LOG_DEBUG(cat, "Connection state: %i, force proxy", int(p));
            if (p == 3)
            {
                KEM_LOG_DEBUG(cat, "state 3 is not used for force proxy - back to step 1");
                p = 1;
            }
            bool wp = false;
            if (item.proxyDiscoveryFlags && (wp = lookup(true)))
                KEM_LOG_DEBUG(cat, "WP used for ZP: %s", choice.webProxyHost);
            if (p == 1)
            {
                choice.useProxy = true;
                choice.useWebProxy = wp;
                break;
            }
            if (wp)
            {
                choice.useProxy = true;
                break;
            }
            KEM_LOG_DEBUG(cat, "No WP, falling back to beginning");
            p = 1;
            continue;
        }
        // Reached for 0, 4 or anything larger, forced or not. Both use flags were cleared at the
        // top of the round, and valid is still false.
        KEM_LOG_ERROR(cat, "Bad preferredPath: %i", int(p));
        return choice; // not valid
    }
    // A look-up may have left a port behind on a route that bypasses the web proxy, as path 3
    // does. Clearing it keeps a non-zero port tied to useWebProxy; the host text may remain.
    if (!choice.useWebProxy)
        choice.webProxyPort = 0;
    // This is the path after fall-backs: a start with 3 that finds no web proxy for the conference
    // proxy reports 1.
    choice.preferredPath = p;
    choice.valid = true;
    return choice;
}

AppEmcpPathChoice AppEmcpChoosePath(const AppEmcpClientStartInfo* info, const char* webProxyHost,
                                    uint16_t webProxyPort)
{
    AppEmcpStartItem item;
    AppEmcpBuildItem(info, &item);
    // The two arguments replace whatever web proxy the record itself configured, even when they
    // are null and 0.
    item.webProxyAddress = Text(webProxyHost);
    item.webProxyPort = webProxyPort;
    return AppEmcpChoosePathOfItem(item);
}

// Builds the item; false (with a log line) when the record cannot be taken.
bool AppEmcpBuildItem(const AppEmcpClientStartInfo* info, AppEmcpStartItem* item)
{
    const int cat = AppEmcpClientGetLogCategory();
    if (!info || !info->managerAddress || !*info->managerAddress)
    {
        KEM_LOG_ERROR(cat, "NULL parameter error!");
        return false;
    }
    item->managerAddress = info->managerAddress;
    item->proxyKind = info->proxyKind;
    // Without an address the port and TLS flag are ignored and the item keeps its defaults.
    if (info->zivraProxyAddress && *info->zivraProxyAddress)
    {
        item->zivraProxyAddress = info->zivraProxyAddress;
        item->zivraProxyPort = PortOr443(info->zivraProxyPort);
        item->zivraProxyTls = info->zivraProxyTls;
    }
    if (info->webProxyAddress && *info->webProxyAddress)
    {
        item->webProxyAddress = info->webProxyAddress;
        const unsigned long port = info->webProxyPort ? strtoul(info->webProxyPort, nullptr, 10) : 0;
        item->webProxyPort = port == 0 || port > 65535 ? 443 : uint16_t(port);
        // Port 443 turns TLS on whatever the flag says, also when 443 is only the default for a
        // missing or unusable port. With 3128 the flag decides.
        if (item->webProxyPort == 443)
        {
            item->webProxyTls = true;
            KEM_LOG_DEBUG(cat, "Enabled TLS for WebProxy");
        }
        else
            item->webProxyTls = info->webProxyTls;
    }
    const bool hasUser = info->webProxyUser && *info->webProxyUser;
    const bool hasPassword = info->webProxyPassword && *info->webProxyPassword;
    // A refusal here comes after some fields were filled, so an item must not be used once false
    // is returned. A colon in the password is allowed, since only the first one splits the pair.
    if (hasUser && strchr(info->webProxyUser, ':'))
    {
        // The proxy credentials travel as "user:password": a colon in the name would move the split.
        KEM_LOG_ERROR(cat, "Web proxy user names may not contain ':'.");
        return false;
    }
    // Either half is enough: the user "ann" without a password gives "ann:". This does not depend
    // on a configured web proxy address, because discovery can name a proxy that needs the
    // credentials.
    if (hasUser || hasPassword)
    {
        item->webProxyUser = Text(info->webProxyUser);
        item->webProxyAuth = item->webProxyUser + ":" + Text(info->webProxyPassword);
    }
    item->caList = Text(info->caList);
    item->verify = info->verify;
    item->verifyChainOnly = info->verifyChainOnly;
    item->heartbeatTimeout = info->heartbeatTimeout == 0 ? 40 : info->heartbeatTimeout;
    item->precedence = info->precedence;
    // Copied unchecked; a value outside 1 to 3 is only turned down when the path is chosen.
    item->preferredPath = info->preferredPath;
    if (info->managerDiscovery)
    {
        item->destinationUrl = Text(info->managerDiscovery->destinationUrl);
        item->scriptUrl = Text(info->managerDiscovery->scriptUrl);
        item->managerDiscoveryFlags = info->managerDiscovery->accessFlags;
    }
    if (info->proxyDiscovery)
    {
        item->proxyDiscoveryFlags = info->proxyDiscovery->accessFlags;
        // The item has room for one script URL, and the manager's discovery wins. The proxy's
        // texts are taken only when the manager's flags are 0, so this block must come after the
        // manager's.
        if (item->proxyDiscoveryFlags != 0 && item->managerDiscoveryFlags == 0)
        {
            item->destinationUrl = Text(info->proxyDiscovery->destinationUrl);
            item->scriptUrl = Text(info->proxyDiscovery->scriptUrl);
        }
    }
    if (info->zmId && *info->zmId)
    {
        item->zmId = info->zmId;
        item->hasZmId = true;
        KEM_LOG_DEBUG(cat, "App EMCP Client Start with ZM ID = %s", info->zmId);
    }
    if (info->locationTag && *info->locationTag)
    {
        item->locationTag = info->locationTag;
        KEM_LOG_DEBUG(cat, "App EMCP Client Start with location tag = %s", info->locationTag);
    }
    item->managerHost = Text(info->managerHost);
    item->sysVersion = Text(info->sysVersion);
    item->compatibilityMode = AppEmcpCompatibilityModeForPortal(info->portalVersion);
    if (info->reverseProxyAddress && *info->reverseProxyAddress)
    {
        const char* start = info->reverseProxyAddress;
        if (strncasecmp(start, "https://", 8) == 0)
            start += 8;
        else if (strncasecmp(start, "http://", 7) == 0)
            start += 7;
        item->reverseProxyAddress = start;
        item->reverseProxyPort = PortOr443(info->reverseProxyPort);
        item->reverseProxyTls = info->reverseProxyTls;
    }
    if (!item->zivraProxyAddress.empty() || !item->reverseProxyAddress.empty())
        item->forceProxy = info->forceProxy;
    item->externalAddress = Text(info->externalAddress);
    // Only the pointers are kept, so the context must stay valid until the look-ups of this start
    // have run on the "EMCP" thread.
    item->findWebProxy = info->findWebProxy;
    item->findWebProxyContext = info->findWebProxyContext;
    return true;
}

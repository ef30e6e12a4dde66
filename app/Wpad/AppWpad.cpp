#include "app/Wpad/AppWpad.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemTime.h"
#include "webproxy/PlatformWebProxy.h"

namespace
{

KEM_LOG_CATEGORY(AppWpadLogCategory, "AppWebProxy", "ZivraClient WebProxy")

// Error numbers of the discovery failures, as the platform's own discovery reports them.
const int kErrorAutoDetectionFailed = 12180;
const int kErrorUnableToDownloadScript = 12167;
const char kNotLogged[] = "[not logged]";

KemTime WallClock(void*)
{
    return KemTimeGetCurrentWallClockTime();
}

struct State
{
    std::atomic<bool> initialized{false};
    std::mutex lock; // the cache, the credentials and the settings below
    AppWpadCacheEntry cache[APP_WPAD_CACHE_SLOTS];
    char user[64];
    char password[64];
    KemClock wallClock{&WallClock, nullptr};
    KemClock clock{&WallClock, nullptr};
    AppWpadFetchFunc fetch = nullptr;
    void* fetchContext = nullptr;
    PlatformWebProxyPacLimits limits = PlatformWebProxyPacDefaultLimits();
};

State& S()
{
    static State state;
    return state;
}

// Copies src into dst of size bytes, cut to size - 1 bytes, always terminated.
void CopyCut(char* dst, size_t size, const char* src)
{
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = 0;
}

void ForgetCredentials(State& s)
{
    KemMemoryWipe(s.user, sizeof s.user);
    KemMemoryWipe(s.password, sizeof s.password);
}

// Splits the first entry of a proxy list ("a:1;b:2" or blank-separated) into address
// and port; a bracketed IPv6 literal keeps its colons.
void SplitFirstEntry(const char* list, std::string* address, std::string* port)
{
    std::string entry(list);
    size_t end = entry.find_first_of("; \t");
    if (end != std::string::npos)
        entry.resize(end);
    size_t colon;
    if (!entry.empty() && entry[0] == '[')
    {
        size_t close = entry.find(']');
        if (close != std::string::npos)
        {
            *address = entry.substr(1, close - 1);
            *port = close + 1 < entry.size() && entry[close + 1] == ':' ? entry.substr(close + 2) : std::string();
            return;
        }
    }
    colon = entry.find(':');
    *address = entry.substr(0, colon);
    *port = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
}

} // namespace

void AppWpadInitialize()
{
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.initialized.load())
        return;
    memset(s.cache, 0, sizeof s.cache);
    ForgetCredentials(s);
    s.initialized.store(true);
}

void AppWpadUninitialize()
{
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.initialized.load())
        return;
    ForgetCredentials(s);
    s.initialized.store(false);
}

void AppWpadClientSetConfiguration(AppWpadClient* client, const char* destination, const char* pacScriptUrl,
                                   uint32_t flags)
{
    if (!client)
        return;
    CopyCut(client->destinationUrl, sizeof client->destinationUrl, destination);
    CopyCut(client->pacScriptUrl, sizeof client->pacScriptUrl, pacScriptUrl);
    client->flags = flags;
}

bool AppWpadFindWebProxyInCache(const char* destination, AppWpadWebProxyInfo* info)
{
    State& s = S();
    if (!s.initialized.load() || !destination || !*destination || !info)
        return false;
    const int cat = AppWpadLogCategory();
    std::lock_guard<std::mutex> hold(s.lock);
    const KemTime now = KemClockNow(&s.clock);
    for (AppWpadCacheEntry& e : s.cache)
    {
        if (!e.inUse)
            continue;
        const int64_t ageMs = now > e.timeStored ? (now - e.timeStored) / 1000000 : 0;
        const bool fresh = ageMs <= APP_WPAD_CACHE_LIFETIME_MS;
        if (strcmp(e.destinationUrl, destination) == 0)
        {
            if (fresh)
            {
                info->accessMethod = e.accessMethod;
                if (e.accessMethod == APP_WPAD_ACCESS_PROXY)
                {
                    CopyCut(info->proxyAddress, sizeof info->proxyAddress, e.proxyAddress);
                    CopyCut(info->proxyPort, sizeof info->proxyPort, e.proxyPort);
                }
                return true;
            }
            e.inUse = 0;
        }
        else if (!fresh)
        {
            e.inUse = 0;
            KEM_LOG_DEBUG(cat, "Web-proxy %s:%s for dest %s is invalidated from cache as it is too old. Access method = %d",
                          e.proxyAddress, e.proxyPort, e.destinationUrl, e.accessMethod);
        }
    }
    return false;
}

void AppWpadAddWebProxyToCache(const char* destination, const AppWpadWebProxyInfo* info)
{
    State& s = S();
    if (!s.initialized.load() || !destination || !*destination || !info)
        return;
    std::lock_guard<std::mutex> hold(s.lock);
    AppWpadCacheEntry* slot = nullptr;
    for (AppWpadCacheEntry& e : s.cache)
        if (!e.inUse || strcmp(e.destinationUrl, destination) == 0)
        {
            slot = &e;
            break;
        }
    if (!slot)
    {
        slot = &s.cache[0];
        for (AppWpadCacheEntry& e : s.cache)
            if (e.timeStored < slot->timeStored)
                slot = &e;
    }
    slot->inUse = 1;
    slot->timeStored = KemClockNow(&s.clock);
    CopyCut(slot->destinationUrl, sizeof slot->destinationUrl, destination);
    slot->accessMethod = info->accessMethod;
    CopyCut(slot->proxyAddress, sizeof slot->proxyAddress, info->proxyAddress);
    CopyCut(slot->proxyPort, sizeof slot->proxyPort, info->proxyPort);
}

void AppWpadCacheClear()
{
    State& s = S();
    if (!s.initialized.load())
        return;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        memset(s.cache, 0, sizeof s.cache);
        ForgetCredentials(s);
    }
    KEM_LOG_INFO(AppWpadLogCategory(), "Webproxy cache is cleared");
}

bool AppWpadSetWebProxyUsernamePassword(const char* user, const char* password)
{
    State& s = S();
    if (!s.initialized.load())
        return false;
    if (user && !password)
        return false;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        ForgetCredentials(s);
        if (user)
        {
            CopyCut(s.user, sizeof s.user, user);
            CopyCut(s.password, sizeof s.password, password);
        }
    }
    // The texts themselves stay out of the log: it is shared with support staff.
    if (user)
        KEM_LOG_DEBUG(AppWpadLogCategory(), "WebProxy: Setting username to %s, password to %s", kNotLogged,
                      kNotLogged);
    return true;
}

bool AppWpadGetWebProxyUsernamePassword(AppWpadWebProxyInfo* info)
{
    State& s = S();
    if (!s.initialized.load() || !info)
        return false;
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.user[0])
        return false;
    CopyCut(info->userName, sizeof info->userName, s.user);
    CopyCut(info->password, sizeof info->password, s.password);
    return true;
}

bool AppWpadAutoDiscoverWebProxyForUrl(const AppWpadClient* client, AppWpadWebProxyInfo* info)
{
    State& s = S();
    if (!s.initialized.load() || !client || !info || !client->destinationUrl[0])
        return false;
    const int cat = AppWpadLogCategory();
    const char* destination = client->destinationUrl;
    KEM_LOG_INFO(cat, "Starting AppWpadAutoDiscoverWebProxyForUrl for: %s", destination);

    const std::string dest(destination);
    std::string host = dest;
    if (dest.find("https://") != std::string::npos)
        host = dest.substr(8);
    else if (dest.find("http://") != std::string::npos)
        host = dest.substr(7);
    host = host.substr(0, host.find('/'));
    const bool hasScheme = dest.find("https://") != std::string::npos || dest.find("http://") != std::string::npos;
    const std::string url = hasScheme ? dest : "https://" + dest;
    KEM_LOG_DEBUG(cat, "Final destination URL used to do winhttpconnet for WebProxy discovery is: %s", host.c_str());

    // The host name the script sees has no port or IPv6 brackets.
    std::string scriptHost = host;
    if (!scriptHost.empty() && scriptHost[0] == '[')
        scriptHost = scriptHost.substr(1, scriptHost.find(']') - 1);
    else
        scriptHost = scriptHost.substr(0, scriptHost.find(':'));

    PlatformWebProxyDiscovery discovery{};
    if (client->flags & APP_WPAD_FLAG_AUTO_DETECT)
    {
        discovery.autoDetect = true;
        discovery.useSystemScript = true;
        KEM_LOG_DEBUG(cat, "DHCP and DNS Automatic WebProxy discovery is set for: %s", host.c_str());
    }
    if ((client->flags & APP_WPAD_FLAG_PAC_SCRIPT) && client->pacScriptUrl[0])
    {
        discovery.scriptUrl = client->pacScriptUrl;
        KEM_LOG_DEBUG(cat, "Pac script based automatic WebProxy discovery is set for: %s", host.c_str());
    }
    if (!discovery.autoDetect && !discovery.scriptUrl)
    {
        KEM_LOG_INFO(cat, "Incomplete automatic discovery configuration");
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(s.lock);
        discovery.fetch = s.fetch;
        discovery.fetchContext = s.fetchContext;
        discovery.limits = s.limits;
    }

    KEM_LOG_DEBUG(cat, "WinHttpGetProxyForUrl - call started");
    char list[PLATFORM_WEB_PROXY_LIST_SIZE];
    PlatformWebProxyReport report;
    const PlatformWebProxyOutcome outcome = PlatformWebProxyDiscover(&discovery, url.c_str(), scriptHost.c_str(),
                                                                     list, &report);
    if (outcome == PlatformWebProxyNoAnswer)
    {
        KEM_LOG_INFO(cat, "WinHttpGetProxyForUrl failed to get Proxy Info with error %d!",
                     discovery.autoDetect ? kErrorAutoDetectionFailed : kErrorUnableToDownloadScript);
        return false;
    }
    KEM_LOG_DEBUG(cat, "WinHttpGetProxyForUrl success for: %s", destination);
    if (report.pacStatus != PlatformWebProxyPacOk)
        KEM_LOG_ERROR(cat, "Pac script %s could not be run (%s); going direct for: %s", report.scriptUrl,
                      report.detail, destination);
    if (outcome == PlatformWebProxyDirect)
    {
        info->accessMethod = APP_WPAD_ACCESS_DIRECT;
        KEM_LOG_DEBUG(cat, "WinHttpGetProxyForUrl success for: %s and result is to direct access with no webproxy",
                      destination);
        return true;
    }
    std::string address, port;
    SplitFirstEntry(list, &address, &port);
    info->accessMethod = APP_WPAD_ACCESS_PROXY;
    CopyCut(info->proxyAddress, sizeof info->proxyAddress, address.c_str());
    if (port.empty())
    {
        KEM_LOG_DEBUG(cat, "WebProxy port is 0 for URL: %s. So set to 80", destination);
        port = "80";
    }
    CopyCut(info->proxyPort, sizeof info->proxyPort, port.c_str());
    KEM_LOG_DEBUG(cat, "WinHttpGetProxyForUrl success for: %s and got WebProxy %s:%s", destination,
                  info->proxyAddress, info->proxyPort);
    return true;
}

bool AppWpadGetWebProxy(const AppWpadClient* client, AppWpadWebProxyInfo* info, int mode)
{
    if (!S().initialized.load() || !client || !info)
        return false;
    const int cat = AppWpadLogCategory();
    const char* dest = client->destinationUrl;
    const uint32_t flags = client->flags;
    const bool discover = (flags & (APP_WPAD_FLAG_AUTO_DETECT | APP_WPAD_FLAG_PAC_SCRIPT)) != 0;
    const bool configured = (flags & APP_WPAD_FLAG_CONFIGURED) != 0;

    if (discover && mode != APP_WPAD_MODE_NO_CACHE && AppWpadFindWebProxyInCache(dest, info))
    {
        KEM_LOG_DEBUG(cat, "Web-proxy %s:%s for dest %s is retrieved from cache. Access method = %d",
                      info->proxyAddress, info->proxyPort, dest, info->accessMethod);
        return true;
    }
    if (!discover && configured)
    {
        info->accessMethod = APP_WPAD_ACCESS_PROXY;
        KEM_LOG_DEBUG(cat, "Configured to use Web-proxy %s:%s for dest %s", info->proxyAddress, info->proxyPort, dest);
        return true;
    }
    if (discover && mode != APP_WPAD_MODE_NO_DISCOVERY)
    {
        // Discovery writes only what it found; the configured proxy stays for the fallback.
        AppWpadWebProxyInfo found = *info;
        if (AppWpadAutoDiscoverWebProxyForUrl(client, &found))
        {
            info->accessMethod = found.accessMethod;
            if (found.accessMethod == APP_WPAD_ACCESS_PROXY)
            {
                memcpy(info->proxyAddress, found.proxyAddress, sizeof info->proxyAddress);
                memcpy(info->proxyPort, found.proxyPort, sizeof info->proxyPort);
            }
            AppWpadAddWebProxyToCache(dest, info);
            if (info->accessMethod == APP_WPAD_ACCESS_PROXY)
                KEM_LOG_INFO(cat, "Web-proxy %s:%s for dest %s is cached", info->proxyAddress, info->proxyPort, dest);
            else
                KEM_LOG_INFO(cat, "Web-proxy cached for dest %s is direct access", dest);
            return true;
        }
        if (configured)
        {
            info->accessMethod = APP_WPAD_ACCESS_PROXY;
            KEM_LOG_DEBUG(cat,
                          "Auto discovery did not provided WebProxy. So using configured Web-proxy %s:%s for dest %s",
                          info->proxyAddress, info->proxyPort, dest);
            return true;
        }
        KEM_LOG_DEBUG(cat, "Auto discovery did not provided WebProxy for dest %s", dest);
        return false;
    }
    if (configured)
    {
        info->accessMethod = APP_WPAD_ACCESS_PROXY;
        KEM_LOG_DEBUG(cat, "Configured to use Web-proxy %s:%s for dest %s", info->proxyAddress, info->proxyPort, dest);
        return true;
    }
    KEM_LOG_DEBUG(cat, "WebProxy discovery for dest %s hit an unexpected state", dest);
    return false;
}

void AppWpadSetClock(const KemClock* clock)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().clock = clock ? *clock : S().wallClock;
}

void AppWpadSetScriptFetcher(AppWpadFetchFunc fetch, void* context)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().fetch = fetch;
    S().fetchContext = context;
}

void AppWpadSetPacLimits(uint32_t timeMs, size_t memoryBytes)
{
    std::lock_guard<std::mutex> hold(S().lock);
    const PlatformWebProxyPacLimits defaults = PlatformWebProxyPacDefaultLimits();
    S().limits.timeMs = timeMs ? timeMs : defaults.timeMs;
    S().limits.memoryBytes = memoryBytes ? memoryBytes : defaults.memoryBytes;
}

void AppWpadGetCacheSnapshot(AppWpadCacheEntry slots[APP_WPAD_CACHE_SLOTS])
{
    std::lock_guard<std::mutex> hold(S().lock);
    memcpy(slots, S().cache, sizeof S().cache);
}

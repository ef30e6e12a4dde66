#include "webproxy/PlatformWebProxy.h"
#include "webproxy/PlatformWebProxyInternal.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netdb.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>
#include <libpsl.h>

namespace
{

std::atomic<int> g_backend{PlatformWebProxyBackendSystem};

struct MemorySettings
{
    std::mutex lock;
    std::string pacUrl;
    std::string domain;
    uint16_t wpadPort = 0;
};

MemorySettings& Memory()
{
    static MemorySettings m;
    return m;
}

bool CopyOut(const std::string& text, char* out, size_t size)
{
    if (!out || size == 0 || text.empty())
        return false;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = 0;
    return true;
}

std::string SystemPacUrl()
{
    GSettings* settings = PlatformWebProxyOpenGnomeProxySettings();
    if (!settings)
        return std::string();
    gchar* mode = g_settings_get_string(settings, "mode");
    gchar* url = g_settings_get_string(settings, "autoconfig-url");
    std::string found = mode && strcmp(mode, "auto") == 0 && url ? url : "";
    g_free(mode);
    g_free(url);
    g_object_unref(settings);
    return found;
}

std::string SystemDomain()
{
    char name[256] = {0};
    if (gethostname(name, sizeof name - 1) == 0 && name[0])
    {
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* info = nullptr;
        std::string canonical = name;
        if (getaddrinfo(name, nullptr, &hints, &info) == 0 && info && info->ai_canonname)
            canonical = info->ai_canonname;
        if (info)
            freeaddrinfo(info);
        size_t dot = canonical.find('.');
        if (dot != std::string::npos && dot + 1 < canonical.size())
            return canonical.substr(dot + 1);
    }
    std::ifstream resolv("/etc/resolv.conf");
    std::string line;
    while (std::getline(resolv, line))
    {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        if ((key == "domain" || key == "search") && !value.empty())
            return value;
    }
    return std::string();
}

const psl_ctx_t* Suffixes()
{
    static const psl_ctx_t* psl = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        psl = psl_latest(nullptr);
        if (!psl)
            psl = psl_builtin();
    });
    return psl;
}

// Lower-cased domain without a trailing dot; "" unless it is made of non-empty labels of
// letters, digits and hyphens.
std::string CleanDomain(const char* domain)
{
    std::string d;
    for (const char* p = domain; p && *p; ++p)
        d += (char)tolower((unsigned char)*p);
    if (!d.empty() && d.back() == '.')
        d.pop_back();
    if (d.empty() || d.size() > 253)
        return std::string();
    size_t label = 0;
    for (char c : d)
    {
        if (c == '.')
        {
            if (label == 0)
                return std::string();
            label = 0;
        }
        else if (isalnum((unsigned char)c) || c == '-')
        {
            if (++label > 63)
                return std::string();
        }
        else
            return std::string();
    }
    return label == 0 ? std::string() : d;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A proxy entry the HTTP stack can use: printable, without blanks or separators.
bool UsableEntry(const std::string& entry)
{
    if (entry.empty())
        return false;
    for (char c : entry)
        if (!isgraph((unsigned char)c) || c == ';' || c == '/' || c == '@')
            return false;
    return true;
}

void SetReport(PlatformWebProxyReport* report, PlatformWebProxyPacStatus status, const std::string& url,
               const char* detail)
{
    if (!report)
        return;
    report->pacStatus = status;
    report->scriptUrl[0] = 0;
    report->detail[0] = 0;
    CopyOut(url, report->scriptUrl, sizeof report->scriptUrl);
    CopyOut(detail ? detail : "", report->detail, sizeof report->detail);
}

} // namespace

void PlatformWebProxySetBackend(PlatformWebProxyBackend backend)
{
    g_backend.store(backend);
}

void PlatformWebProxyMemorySetSettings(const char* pacUrl, const char* domain, uint16_t wpadPort)
{
    MemorySettings& m = Memory();
    std::lock_guard<std::mutex> hold(m.lock);
    m.pacUrl = pacUrl ? pacUrl : "";
    m.domain = domain ? domain : "";
    m.wpadPort = wpadPort;
}

bool PlatformWebProxyGetSystemPacUrl(char* url, size_t size)
{
    if (url && size)
        url[0] = 0;
    if (g_backend.load() == PlatformWebProxyBackendMemory)
    {
        MemorySettings& m = Memory();
        std::lock_guard<std::mutex> hold(m.lock);
        return CopyOut(m.pacUrl, url, size);
    }
    return CopyOut(SystemPacUrl(), url, size);
}

bool PlatformWebProxyGetHostDomain(char* domain, size_t size)
{
    if (domain && size)
        domain[0] = 0;
    if (g_backend.load() == PlatformWebProxyBackendMemory)
    {
        MemorySettings& m = Memory();
        std::lock_guard<std::mutex> hold(m.lock);
        return CopyOut(m.domain, domain, size);
    }
    return CopyOut(SystemDomain(), domain, size);
}

size_t PlatformWebProxyWpadUrls(const char* domain, uint16_t port,
                                char urls[PLATFORM_WEB_PROXY_MAX_WPAD_URLS][PLATFORM_WEB_PROXY_URL_SIZE])
{
    const std::string d = CleanDomain(domain);
    if (d.empty() || d.find('.') == std::string::npos)
        return 0;
    in_addr v4;
    if (inet_pton(AF_INET, d.c_str(), &v4) == 1)
        return 0;
    const psl_ctx_t* psl = Suffixes();
    const char* registrable = psl ? psl_registrable_domain(psl, d.c_str()) : nullptr;
    if (!registrable)
        return 0; // a public suffix: its wpad host belongs to nobody in particular
    const std::string stop = registrable;
    const std::string portText = port ? ":" + std::to_string(port) : std::string();
    size_t count = 0;
    std::string current = d;
    while (count < PLATFORM_WEB_PROXY_MAX_WPAD_URLS)
    {
        snprintf(urls[count++], PLATFORM_WEB_PROXY_URL_SIZE, "http://wpad.%s%s/wpad.dat", current.c_str(),
                 portText.c_str());
        if (current == stop || current.size() <= stop.size())
            break;
        current = current.substr(current.find('.') + 1);
    }
    return count;
}

PlatformWebProxyOutcome PlatformWebProxyParsePacAnswer(const char* answer, char proxyList[PLATFORM_WEB_PROXY_LIST_SIZE])
{
    proxyList[0] = 0;
    std::string list;
    std::stringstream entries(answer ? answer : "");
    std::string entry;
    while (std::getline(entries, entry, ';'))
    {
        entry = Trim(entry);
        size_t blank = entry.find_first_of(" \t");
        std::string keyword = entry.substr(0, blank);
        for (char& c : keyword)
            c = (char)toupper((unsigned char)c);
        if (keyword == "DIRECT")
            break;
        if (keyword != "PROXY" && keyword != "HTTP" && keyword != "HTTPS")
            continue; // SOCKS and anything unknown cannot carry our requests
        std::string target = blank == std::string::npos ? std::string() : Trim(entry.substr(blank));
        if (!UsableEntry(target))
            continue;
        std::string next = list.empty() ? target : list + ";" + target;
        if (next.size() >= PLATFORM_WEB_PROXY_LIST_SIZE)
            break;
        list = next;
    }
    if (list.empty())
        return PlatformWebProxyDirect;
    memcpy(proxyList, list.c_str(), list.size() + 1);
    return PlatformWebProxyNamed;
}

PlatformWebProxyOutcome PlatformWebProxyDiscover(const PlatformWebProxyDiscovery* discovery, const char* url,
                                                 const char* host, char proxyList[PLATFORM_WEB_PROXY_LIST_SIZE],
                                                 PlatformWebProxyReport* report)
{
    proxyList[0] = 0;
    SetReport(report, PlatformWebProxyPacOk, std::string(), nullptr);
    if (!discovery || !discovery->fetch || !url)
        return PlatformWebProxyNoAnswer;

    // Detection first (the desktop's script, then DNS WPAD), then the script URL given.
    std::vector<std::string> candidates;
    if (discovery->autoDetect)
    {
        char pac[PLATFORM_WEB_PROXY_URL_SIZE];
        if (discovery->useSystemScript && PlatformWebProxyGetSystemPacUrl(pac, sizeof pac))
            candidates.push_back(pac);
        char domain[256];
        if (PlatformWebProxyGetHostDomain(domain, sizeof domain))
        {
            uint16_t port = 0;
            if (g_backend.load() == PlatformWebProxyBackendMemory)
            {
                std::lock_guard<std::mutex> hold(Memory().lock);
                port = Memory().wpadPort;
            }
            char wpad[PLATFORM_WEB_PROXY_MAX_WPAD_URLS][PLATFORM_WEB_PROXY_URL_SIZE];
            size_t n = PlatformWebProxyWpadUrls(domain, port, wpad);
            for (size_t i = 0; i < n; ++i)
                candidates.push_back(wpad[i]);
        }
    }
    if (discovery->scriptUrl && *discovery->scriptUrl)
        candidates.push_back(discovery->scriptUrl);

    for (const std::string& candidate : candidates)
    {
        char* body = nullptr;
        size_t length = 0;
        if (!discovery->fetch(discovery->fetchContext, candidate.c_str(), &body, &length) || !body)
        {
            free(body);
            continue;
        }
        char answer[PLATFORM_WEB_PROXY_LIST_SIZE * 2];
        char detail[256];
        PlatformWebProxyPacStatus status = PlatformWebProxyRunPac(body, length, url, host ? host : "",
                                                                  &discovery->limits, answer, sizeof answer, detail,
                                                                  sizeof detail);
        free(body);
        SetReport(report, status, candidate, status == PlatformWebProxyPacOk ? nullptr : detail);
        if (status != PlatformWebProxyPacOk)
            return PlatformWebProxyDirect;
        return PlatformWebProxyParsePacAnswer(answer, proxyList);
    }
    return PlatformWebProxyNoAnswer;
}

GSettings* PlatformWebProxyOpenGnomeProxySettings()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    // g_settings_new aborts on a schema that is not installed, so look it up first.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
    if (!schema)
        return nullptr;
    const bool hasKeys = g_settings_schema_has_key(schema, "mode") &&
                         g_settings_schema_has_key(schema, "autoconfig-url") &&
                         g_settings_schema_has_key(schema, "ignore-hosts");
    g_settings_schema_unref(schema);
    return hasKeys ? g_settings_new("org.gnome.system.proxy") : nullptr;
}

bool PlatformWebProxyUsesMemory()
{
    return g_backend.load() == PlatformWebProxyBackendMemory;
}

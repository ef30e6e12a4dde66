#include "webproxy/PlatformSystemProxy.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <gio/gio.h>

#include "webproxy/PlatformWebProxyInternal.h"

namespace
{

std::mutex g_lock;
PlatformSystemProxySettings g_memory;
bool g_memorySet = false;

void Copy(char* out, size_t size, const std::string& text)
{
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = 0;
}

// "scheme://user:pass@host:port/path" -> "host:port".
std::string HostPort(const char* url)
{
    std::string s = url ? url : "";
    const size_t scheme = s.find("://");
    if (scheme != std::string::npos)
        s = s.substr(scheme + 3);
    const size_t at = s.rfind('@');
    if (at != std::string::npos)
        s = s.substr(at + 1);
    const size_t slash = s.find('/');
    if (slash != std::string::npos)
        s = s.substr(0, slash);
    return s;
}

void FromEnvironment(PlatformSystemProxySettings* out)
{
    auto get = [](const char* lower, const char* upper) {
        const char* v = getenv(lower);
        return v && v[0] ? v : getenv(upper);
    };
    std::string server;
    const char* http = get("http_proxy", "HTTP_PROXY");
    const char* https = get("https_proxy", "HTTPS_PROXY");
    if (http && http[0])
        server = "http=" + HostPort(http);
    if (https && https[0])
        server += (server.empty() ? "" : ";") + std::string("https=") + HostPort(https);
    std::string bypass = get("no_proxy", "NO_PROXY") ? get("no_proxy", "NO_PROXY") : "";
    for (char& c : bypass)
        if (c == ',')
            c = ';';
    Copy(out->proxyServer, sizeof(out->proxyServer), server);
    Copy(out->proxyOverride, sizeof(out->proxyOverride), bypass);
    if (!server.empty())
        out->flags |= PLATFORM_SYSTEM_PROXY_FIXED;
}

std::string HostAndPort(GSettings* settings, const char* child)
{
    GSettings* c = g_settings_get_child(settings, child);
    gchar* host = g_settings_get_string(c, "host");
    const int port = g_settings_get_int(c, "port");
    std::string found = host && host[0] ? std::string(host) + ":" + std::to_string(port) : "";
    g_free(host);
    g_object_unref(c);
    return found;
}

// False when the desktop has no settings of its own.
bool FromDesktop(PlatformSystemProxySettings* out)
{
    GSettings* settings = PlatformWebProxyOpenGnomeProxySettings();
    if (!settings)
        return false;
    gchar* mode = g_settings_get_string(settings, "mode");
    bool used = mode && strcmp(mode, "none") != 0;
    if (used && strcmp(mode, "manual") == 0)
    {
        std::string server;
        const std::string http = HostAndPort(settings, "http");
        const std::string https = HostAndPort(settings, "https");
        if (!http.empty())
            server = "http=" + http;
        if (!https.empty())
            server += (server.empty() ? "" : ";") + ("https=" + https);
        gchar** hosts = g_settings_get_strv(settings, "ignore-hosts");
        std::string bypass;
        for (gchar** h = hosts; h && *h; ++h)
            bypass += (bypass.empty() ? "" : ";") + std::string(*h);
        g_strfreev(hosts);
        Copy(out->proxyServer, sizeof(out->proxyServer), server);
        Copy(out->proxyOverride, sizeof(out->proxyOverride), bypass);
        if (!server.empty())
            out->flags |= PLATFORM_SYSTEM_PROXY_FIXED;
    }
    else if (used)
    {
        gchar* url = g_settings_get_string(settings, "autoconfig-url");
        Copy(out->autoConfigUrl, sizeof(out->autoConfigUrl), url ? url : "");
        out->flags |= url && url[0] ? PLATFORM_SYSTEM_PROXY_SCRIPT : PLATFORM_SYSTEM_PROXY_DETECT;
        g_free(url);
    }
    g_free(mode);
    g_object_unref(settings);
    return used;
}

} // namespace

void PlatformSystemProxyRead(PlatformSystemProxySettings* settings)
{
    memset(settings, 0, sizeof(*settings));
    settings->flags = PLATFORM_SYSTEM_PROXY_DIRECT;
    if (PlatformWebProxyUsesMemory())
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_memorySet)
            *settings = g_memory;
        return;
    }
    if (!FromDesktop(settings))
        FromEnvironment(settings);
}

void PlatformSystemProxyMemorySet(const PlatformSystemProxySettings* settings)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_memorySet = settings != nullptr;
    if (settings)
        g_memory = *settings;
}

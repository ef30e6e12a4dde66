// PlatformSystemProxy: the user's own proxy settings of the desktop, in the shape the
// configuration reads them: the fixed proxy server as "http=host:port;https=host:port",
// the automatic configuration script URL, the bypass list separated by ';' and the
// connection flags. Read from GNOME's "org.gnome.system.proxy" (GSettings) when that schema
// is installed and its mode is not "none", else from http_proxy, https_proxy and no_proxy.
// With the memory back end of PlatformWebProxy the values a test set are answered.
#pragma once

#include <cstddef>
#include <cstdint>

// Connection flags.
enum : uint8_t
{
    PLATFORM_SYSTEM_PROXY_DIRECT = 0x1,
    PLATFORM_SYSTEM_PROXY_FIXED = 0x2,
    PLATFORM_SYSTEM_PROXY_SCRIPT = 0x4,
    PLATFORM_SYSTEM_PROXY_DETECT = 0x8,
};

struct PlatformSystemProxySettings
{
    char proxyServer[512];
    char autoConfigUrl[1024];
    char proxyOverride[4096];
    uint8_t flags;
};

// Fills settings (every text terminated, cut to its buffer); always succeeds: without any
// setting the texts are empty and the flags PLATFORM_SYSTEM_PROXY_DIRECT.
void PlatformSystemProxyRead(PlatformSystemProxySettings* settings);
// The memory back end's answer (null: no settings).
void PlatformSystemProxyMemorySet(const PlatformSystemProxySettings* settings);

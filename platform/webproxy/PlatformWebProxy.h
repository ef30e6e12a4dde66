// PlatformWebProxy: automatic web-proxy discovery for a destination URL. Two ways lead to
// a proxy auto-configuration (PAC) script: the script URL the desktop's proxy settings
// name, and DNS WPAD ("http://wpad.<domain>/wpad.dat" for the host's domain and each
// parent up to, never above, its registrable domain). The script is fetched through a
// function the caller supplies (the application's HTTP stack) and run by a small
// JavaScript runner with the standard PAC helper functions, bounded in time and memory.
// DHCP-announced scripts are not available here.
//
// The system back end reads the desktop's proxy settings (GSettings
// "org.gnome.system.proxy" when installed) and the host's DNS domain (the canonical host
// name, else resolv.conf). The memory back end, which tests select, answers both from
// values the test sets and can move the WPAD port off 80.
#pragma once

#include <cstddef>
#include <cstdint>

enum PlatformWebProxyBackend
{
    PlatformWebProxyBackendSystem = 0,
    PlatformWebProxyBackendMemory = 1
};

// Process-wide choice of back end; switch only while no discovery runs.
void PlatformWebProxySetBackend(PlatformWebProxyBackend backend);

// Memory back end: the script URL of the desktop settings (null or "" for none), the
// host's domain (null or "" for none) and the port of the WPAD URLs (0: the URL names none).
void PlatformWebProxyMemorySetSettings(const char* pacUrl, const char* domain, uint16_t wpadPort);

// The desktop settings' script URL into url (NUL-terminated, cut to size); false when none.
bool PlatformWebProxyGetSystemPacUrl(char* url, size_t size);
// The host's DNS domain into domain; false when it has none.
bool PlatformWebProxyGetHostDomain(char* domain, size_t size);

// ---- DNS WPAD --------------------------------------------------------------------------

#define PLATFORM_WEB_PROXY_MAX_WPAD_URLS 8
#define PLATFORM_WEB_PROXY_URL_SIZE 300

// The WPAD script URLs for domain, most specific first: one per domain from domain itself
// up to its registrable domain (by the public suffix list). None for a public suffix, a
// single label or an IP address. port 0 leaves the port out. Returns the count written.
size_t PlatformWebProxyWpadUrls(const char* domain, uint16_t port,
                                char urls[PLATFORM_WEB_PROXY_MAX_WPAD_URLS][PLATFORM_WEB_PROXY_URL_SIZE]);

// ---- PAC runner ------------------------------------------------------------------------

enum PlatformWebProxyPacStatus
{
    PlatformWebProxyPacOk = 0,
    PlatformWebProxyPacScriptError = 1, // does not compile, throws, or lacks FindProxyForURL
    PlatformWebProxyPacTimedOut = 2,    // ran past its time bound
    PlatformWebProxyPacOutOfMemory = 3, // wanted more than its memory bound
    PlatformWebProxyPacBadResult = 4    // the answer is not a text or does not fit
};

struct PlatformWebProxyPacLimits
{
    uint32_t timeMs;      // execution time of compile and call together
    size_t memoryBytes;   // the interpreter's heap
};

// The bounds used when none are given: 2 seconds and 16 MiB.
PlatformWebProxyPacLimits PlatformWebProxyPacDefaultLimits();

// Runs script (length bytes, need not be NUL-terminated) and calls FindProxyForURL(url,
// host). On success result holds the answer ("PROXY a:1; DIRECT"...). On failure error
// (when given) holds a short reason. Each call has an interpreter of its own, so calls on
// several threads do not meet. dnsResolve, isResolvable and isInNet resolve through
// platform/netif; myIpAddress answers the first IPv4 address of an adapter that is up.
PlatformWebProxyPacStatus PlatformWebProxyRunPac(const char* script, size_t length, const char* url, const char* host,
                                                 const PlatformWebProxyPacLimits* limits, char* result,
                                                 size_t resultSize, char* error, size_t errorSize);

// ---- Discovery -------------------------------------------------------------------------

// Fetches url; on success *body holds malloc'ed bytes (freed by the caller with free) and
// *length their count. False when nothing usable came back.
typedef bool (*PlatformWebProxyFetchFunc)(void* context, const char* url, char** body, size_t* length);

enum PlatformWebProxyOutcome
{
    PlatformWebProxyNoAnswer = 0, // no script found or fetched
    PlatformWebProxyNamed = 1,    // proxyList holds "host:port" entries separated by ";"
    PlatformWebProxyDirect = 2    // go direct (the script said so, or it failed to run)
};

#define PLATFORM_WEB_PROXY_LIST_SIZE 512

struct PlatformWebProxyDiscovery
{
    bool autoDetect;            // DNS WPAD
    const char* scriptUrl;      // a script URL given by the caller; null or "" for none
    bool useSystemScript;       // with autoDetect: try the desktop settings' script first
    PlatformWebProxyFetchFunc fetch;
    void* fetchContext;
    PlatformWebProxyPacLimits limits;
};

// Why a discovery ended as it did, for the caller's log.
struct PlatformWebProxyReport
{
    PlatformWebProxyPacStatus pacStatus; // of the script that ran (Ok when none ran)
    char scriptUrl[PLATFORM_WEB_PROXY_URL_SIZE]; // the script used, "" when none
    char detail[256];                     // the runner's reason on failure
};

// Finds the proxy for url (whose host is host): with autoDetect the desktop settings'
// script and the WPAD URLs in order, then the caller's script URL; the first script
// fetched decides. Its answer's PROXY entries (and HTTP/HTTPS ones) go into proxyList in
// order until the first DIRECT; SOCKS entries are skipped. A script that fails to run
// gives Direct with report->pacStatus saying why.
PlatformWebProxyOutcome PlatformWebProxyDiscover(const PlatformWebProxyDiscovery* discovery, const char* url,
                                                 const char* host, char proxyList[PLATFORM_WEB_PROXY_LIST_SIZE],
                                                 PlatformWebProxyReport* report);

// Turns a PAC answer into the proxy list as above; returns Named or Direct.
PlatformWebProxyOutcome PlatformWebProxyParsePacAnswer(const char* answer, char proxyList[PLATFORM_WEB_PROXY_LIST_SIZE]);

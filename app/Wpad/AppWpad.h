// AppWpad: which web proxy to use for a destination. The answer comes, by the access
// methods the caller allows, from a process-wide cache of earlier discoveries (10 slots,
// 24 hours each), from automatic discovery (desktop script URL or DNS WPAD, or a given
// PAC script URL; platform/webproxy), or from the proxy the configuration names. The
// module also keeps the web-proxy user name and password typed for this run only; they
// are never stored on disk and never written to the log.
//
// Callers fill an AppWpadClient with AppWpadClientSetConfiguration, then call
// AppWpadGetWebProxy with mode 1. One lock guards the cache and the credentials;
// discovery runs outside it on the caller's thread. Logs under "AppWebProxy".
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemClock.h"

struct KemHttpStack;

// Access-method flags of a question.
#define APP_WPAD_FLAG_AUTO_DETECT 0x1   // DNS WPAD (and the desktop's script URL)
#define APP_WPAD_FLAG_PAC_SCRIPT 0x2    // the PAC script URL of the question
#define APP_WPAD_FLAG_CONFIGURED 0x4    // the configured proxy written into the answer

// Access method of an answer.
#define APP_WPAD_ACCESS_PROXY 1
#define APP_WPAD_ACCESS_DIRECT 2

// Modes of AppWpadGetWebProxy.
#define APP_WPAD_MODE_NORMAL 1
#define APP_WPAD_MODE_NO_DISCOVERY 2
#define APP_WPAD_MODE_NO_CACHE 3

#define APP_WPAD_URL_SIZE 257
#define APP_WPAD_PORT_SIZE 6
#define APP_WPAD_CACHE_SLOTS 10
#define APP_WPAD_CACHE_LIFETIME_MS 86400000LL

// The question; owned by the caller.
struct AppWpadClient
{
    uint32_t flags;
    char pacScriptUrl[APP_WPAD_URL_SIZE];
    char destinationUrl[APP_WPAD_URL_SIZE]; // with or without a scheme
};

// The answer; owned by the caller. With APP_WPAD_FLAG_CONFIGURED the caller writes the
// configured proxy's address and port before the call; choosing it only sets the method.
struct AppWpadWebProxyInfo
{
    int32_t accessMethod;
    char proxyAddress[APP_WPAD_URL_SIZE];
    char proxyPort[APP_WPAD_PORT_SIZE]; // decimal text
    char userName[128];
    char password[257];
};

struct AppWpadCacheEntry
{
    uint8_t inUse;
    int64_t timeStored; // nanoseconds since 1970 on the module's clock
    char destinationUrl[APP_WPAD_URL_SIZE];
    int32_t accessMethod;
    char proxyAddress[APP_WPAD_URL_SIZE];
    char proxyPort[APP_WPAD_PORT_SIZE];
};

// The first call clears the cache and the credentials and marks the module initialised;
// later calls do nothing. Uninitialize marks it uninitialised. Every call below except
// AppWpadClientSetConfiguration does nothing and answers false while uninitialised.
void AppWpadInitialize();
void AppWpadUninitialize();

// Copies both texts (null gives "", each cut to 256 bytes) and the flags; null client is ignored.
void AppWpadClientSetConfiguration(AppWpadClient* client, const char* destination, const char* pacScriptUrl,
                                   uint32_t flags);

// True when info may be used: from the cache, from discovery (then cached), or the
// configured proxy; false when no allowed source answered.
bool AppWpadGetWebProxy(const AppWpadClient* client, AppWpadWebProxyInfo* info, int mode);

// Runs discovery for the client's destination; true when it produced an answer (proxy or
// direct). A PAC script that cannot be run (it loops, grows without end, throws) gives
// direct access with an ERROR record.
bool AppWpadAutoDiscoverWebProxyForUrl(const AppWpadClient* client, AppWpadWebProxyInfo* info);

// True when a fresh (at most 24 hours old) answer for destination was copied into info.
bool AppWpadFindWebProxyInCache(const char* destination, AppWpadWebProxyInfo* info);
// Stores the answer in info for destination (the first free or same slot, else the oldest).
void AppWpadAddWebProxyToCache(const char* destination, const AppWpadWebProxyInfo* info);
// Empties every slot and forgets the credentials.
void AppWpadCacheClear();

// Session-only credentials: a null user clears them; otherwise both are kept (each cut to
// 63 bytes; a null password is refused). Get copies them into info; false when none.
bool AppWpadSetWebProxyUsernamePassword(const char* user, const char* password);
bool AppWpadGetWebProxyUsernamePassword(AppWpadWebProxyInfo* info);

// ---- Settings the client start and tests choose ------------------------------------------

// The clock of the cache's times, in nanoseconds since 1970 (null: the wall clock). The
// clock's context must outlive its use.
void AppWpadSetClock(const KemClock* clock);
// Fetches a PAC script for discovery: true with *body malloc'ed (freed with free) and
// *length set. Without a fetcher discovery finds no script.
typedef bool (*AppWpadFetchFunc)(void* context, const char* url, char** body, size_t* length);
void AppWpadSetScriptFetcher(AppWpadFetchFunc fetch, void* context);
// The fetcher the client installs: a GET of the script URL through the HTTP stack given as
// context (a KemHttpStack*), straight to the script's server; true only for a 200 answer.
bool AppWpadFetchScriptWithStack(void* context, const char* url, char** body, size_t* length);
// Installs it for stack (null removes the fetcher). The stack must outlive discovery.
void AppWpadUseHttpStack(KemHttpStack* stack);
// Time (ms) and memory (bytes) bound of one PAC script run; 0 keeps the default.
void AppWpadSetPacLimits(uint32_t timeMs, size_t memoryBytes);

// Read-only copy of the cache table, for tests and diagnostics.
void AppWpadGetCacheSnapshot(AppWpadCacheEntry slots[APP_WPAD_CACHE_SLOTS]);

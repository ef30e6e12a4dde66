// AppHelperRequest: what the loopback helper answers to a local program or web page. Pure
// functions over bytes (no sockets, no globals): the joining of a request that arrives in
// several receives, the HTTP GET handler that turns one whole request into its replies and
// at most one helper event, and the UDP command decoder. The server (AppHelperServer) feeds
// them and sends what they give back; the fuzz targets feed them directly.
#pragma once

#include <cstddef>
#include <cstdint>

// Helper event numbers handed to the application logic's sink.
enum AppHelperEvent
{
    APP_HELPEREVENT_SIGNIN = 0,
    APP_HELPEREVENT_CLIENT_LINK = 1,
    APP_HELPEREVENT_QUIT = 2,
    APP_HELPEREVENT_PING = 3,
    APP_HELPEREVENT_ECHO = 4,
    APP_HELPEREVENT_NONE = -1
};

#define APP_SIGNIN_PROXY_MAX 8

// The sign-in record a browser sign-in hands to the application logic. Texts are
// zero-terminated and cut to their field less one.
struct AppSignInInfo
{
    char managerHost[192];
    char managerPort[8];
    char userName[190];
    char portalAccessKey[257];
    char portalAddress[128];
    char portalVersion[256];
    char managerIdentity[64];
    char locationTag[40];
    char externalAddress[48];
    int32_t proxyKind; // 0 none, 1 proxy servers, 2 reverse proxies
    char proxyHosts[APP_SIGNIN_PROXY_MAX][128];
    char proxyPorts[APP_SIGNIN_PROXY_MAX][8];
    char reverseProxyHosts[APP_SIGNIN_PROXY_MAX][128];
    char reverseProxyPorts[APP_SIGNIN_PROXY_MAX][8];
    char passphrase[1024];
    char token[1024];
    int32_t proxyCount;
    int32_t secured;
    uint8_t guestLogin;
    uint8_t showDialPad;
    uint8_t showStartMeeting;
    int32_t guestId;
    int32_t cookieSignInValue;
    char cookie[512];
};

// The room link a page hands over: the application logic asks the user to join as a guest.
struct AppHelperClientLink
{
    uint8_t flag; // always 0 from the helper
    char portalAddress[257];
    char roomKey[128];
};

// A request joined over several receives: complete at its blank line (or at the policy
// request), at most APP_HELPER_REQUEST_MAX bytes.
#define APP_HELPER_REQUEST_MAX 8192u
struct AppHelperRequestBuffer
{
    char data[APP_HELPER_REQUEST_MAX + 1];
    uint32_t length;
};
enum AppHelperJoinState
{
    AppHelperJoinMore = 0,     // wait for the next receive
    AppHelperJoinComplete = 1, // data/length hold one whole request
    AppHelperJoinTooLong = 2   // over the limit: answer 400 and forget it
};
void AppHelperRequestBufferClear(AppHelperRequestBuffer* buffer);
// Appends one receive; the buffer is cleared by the caller after Complete or TooLong.
AppHelperJoinState AppHelperRequestBufferAppend(AppHelperRequestBuffer* buffer, const uint8_t* data, uint32_t length);

// What the handler needs to know of the client when a request arrives.
struct AppHelperState
{
    const char* endpointId;      // at most 51 characters
    uint16_t port;               // the helper port, for the policy answer
    const char* sessionId;       // "" when none was generated
    const char* userId;          // configured "User ID"
    const char* portalAddress;   // configured "Portal Address"
    const char* clientVersion;   // for the sign-in redirect
    bool clientLinkEnabled;
    int32_t managerStatus;       // 0 inactive, 1 registered, 2 active with the user bound
    bool callInProgress;
    const char* const* approvedDomains; // hosts a browser sign-in may name besides the portal's
    uint32_t approvedDomainCount;
};

#define APP_HELPER_REPLY_MAX 2048u
#define APP_HELPER_REPLIES_MAX 16u
struct AppHelperReply
{
    char data[APP_HELPER_REPLY_MAX];
    uint32_t length;
};

// Everything one request gives: the replies to send, in order, on its connection, the event
// to raise (APP_HELPEREVENT_NONE for none) with its payload, and the request line as it may
// be logged (secrets masked).
struct AppHelperOutcome
{
    AppHelperReply replies[APP_HELPER_REPLIES_MAX];
    uint32_t replyCount;
    int32_t event;
    AppSignInInfo signIn;
    AppHelperClientLink clientLink;
    char logLine[1024];
};

// Handles one whole request (bytes as received; need not be terminated). Never reads past
// length. The outcome is reset first. An HTTP request is answered only when it carries one
// Host header naming "localhost", "127.0.0.1" or "[::1]" with the helper port (else 400);
// a browser sign-in only for the configured portal or an approved domain with the same
// scheme and port (a text without scheme reads as https, port 443); a room link only for
// an http or https portal.
void AppHelperHandleRequest(const AppHelperState* state, const char* text, uint32_t length, AppHelperOutcome* out);
// The 400 reply alone (a request too long to be read).
void AppHelperBadRequestReply(AppHelperReply* reply);

// Decodes a helper datagram that is not "ping": true with APP_HELPEREVENT_QUIT when it is a
// "kem://" URI whose items hold the key "quit" (any case); false otherwise.
bool AppHelperParseCommand(const char* text, uint32_t length, int32_t* command);

// Helpers shared with the tests.
// Percent-decodes text into out (size bytes, terminated); false on a bad escape, a decoded
// zero byte or no room.
bool AppHelperPercentDecode(const char* text, size_t length, char* out, size_t size);

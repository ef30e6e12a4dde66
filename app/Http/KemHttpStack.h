// KemHttpStack: the interface between the portal SOAP client and an HTTP stack plug-in.
// A stack object is built once and hands out one session per request; a session sends one
// synchronous POST (with at most one retry inside) and fills a response record.
//
// Records are plain structures that begin with their operation table, as every plug-in of
// this system does. The caller owns the options and the response; it destroys a session
// itself with KemHttpSessionDestroy (URL string, then the block, to the session's allocator).
#pragma once

#include <cstdint>
#include <cstdio>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"

struct KemHttpStack;
struct KemHttpSession;
struct KemHttpResponse;
struct KemHttpRequestOptions;

// The option map: name to value, both copied. Inserting a name already present keeps the first
// value (KemUnordered_KemString__KemStringInsert does exactly that).
typedef KemUnordered_KemString__KemString KemHttpOptionMap;

// ---- Stack -----------------------------------------------------------------------------------

// Returns a new session for url (null copies as empty) allocated from allocator (not the
// stack's), or null when allocation fails.
typedef KemHttpSession* (*KemHttpStackCreateSessionFunc)(KemHttpStack* stack, const KemString* url,
                                                         KemAllocator* allocator);

struct KemHttpStackPlugIn
{
    KemHttpStackCreateSessionFunc createSession;
};

struct KemHttpStack
{
    const KemHttpStackPlugIn* plugIn;
    KemAllocator* allocator; // the stack object's own block; its owner returns it there
};

// ---- Session ---------------------------------------------------------------------------------

typedef bool (*KemHttpSessionOpenFunc)(KemHttpSession* session);  // placeholder: true
typedef void (*KemHttpSessionCloseFunc)(KemHttpSession* session); // placeholder: nothing
// Sends body (may be null or empty; ignored in download mode) with options to the session's
// URL; response may be null. True only when the server answered 200; otherwise the
// response's status and result say what happened.
typedef bool (*KemHttpSessionSendRequestFunc)(KemHttpSession* session, const KemString* body,
                                              const KemHttpRequestOptions* options, KemHttpResponse* response);

struct KemHttpSessionPlugIn
{
    KemHttpSessionOpenFunc open;               // slot 0
    KemHttpSessionCloseFunc close;             // slot 1
    KemHttpSessionSendRequestFunc sendRequest; // slot 2
};

struct KemHttpSession
{
    const KemHttpSessionPlugIn* plugIn;
    KemString url;
    KemAllocator* allocator; // the session's own block
};

// ---- Response and options --------------------------------------------------------------------

// The result word of a response.
enum
{
    KemHttpResultNone = -1,          // no exchange happened (status 408)
    KemHttpResultOk = 0,             // an answer came (any status)
    KemHttpResultUntrustedRoot = 58, // status 406: the chain ends in a root we do not trust
    KemHttpResultInvalidCa = 60,     // status 60: the server's issuer is unknown
    KemHttpResultTlsFailure = 35     // status 495: the secure channel failed while the answer was read
};

// Status values that no server sent.
enum
{
    KemHttpStatusNoExchange = 408,
    KemHttpStatusInvalidCa = 60,
    KemHttpStatusUntrustedRoot = 406,
    KemHttpStatusTlsFailure = 495
};

struct KemHttpResponse
{
    KemString body;        // appended to; unused in download mode
    KemString redirectUrl; // set only for a 302 that carries Location
    uint32_t httpStatus;
    int32_t result;
};

// Progress of a download: (user data, total length, bytes so far, 0.0, 0.0); the return is ignored.
typedef int (*KemHttpProgressFunc)(void* userData, double total, double now, double unused1, double unused2);

struct KemHttpRequestOptions
{
    KemHttpOptionMap options;
    KemHttpProgressFunc progress; // download mode only, and only when the length is known
    void* progressUserData;
    FILE* outputFile; // download mode only; opened and closed by the caller
};

// Option names and the values the stack compares with (exact, case-sensitive).
#define KEM_HTTP_OPTION_CONNECTION "Connection"  // "Secure" for TLS
#define KEM_HTTP_OPTION_VERIFY_PEER "VerifyPeer" // "False" forgives an unknown issuer only
#define KEM_HTTP_OPTION_USER_AGENT "User-Agent"
#define KEM_HTTP_OPTION_FILE_DOWNLOAD "FileDownload" // "True": body to the output file
#define KEM_HTTP_OPTION_SOAP_ACTION "SoapAction"
#define KEM_HTTP_OPTION_USER_PASS "UserPass" // "user:password", Basic, sent pre-emptively
#define KEM_HTTP_OPTION_WEB_PROXY_ADDRESS "WebProxyAddress"
#define KEM_HTTP_OPTION_WEB_PROXY_PORT "WebProxyPort" // absent or 0: 443
#define KEM_HTTP_OPTION_WEB_PROXY_AUTH_INFO "WebProxyAuthInfo"
#define KEM_HTTP_OPTION_CAC "Cac"                        // "True": client certificate by name
#define KEM_HTTP_OPTION_CAC_CERTIFICATE "CacCertificate" // "<reversed subject>;<index>"
#define KEM_HTTP_OPTION_CERTIFICATE "Certificate" // trust bundle (PEM file) the server is checked against; absent,
                                                 // empty or unreadable: the stack's authority file
#define KEM_HTTP_OPTION_METHOD "Method"                  // "GET" (no body sent) or "POST"; absent: POST

// ---- Helpers for callers ---------------------------------------------------------------------

// Constructs empty options on allocator (no progress, no file). False when the map cannot be built.
bool KemHttpRequestOptionsConstruct(KemHttpRequestOptions* options, KemAllocator* allocator);
void KemHttpRequestOptionsDestruct(KemHttpRequestOptions* options);
// Adds name=value; an existing name keeps its first value. False when memory runs out.
bool KemHttpRequestOptionsSet(KemHttpRequestOptions* options, const char* name, const char* value);
// The value of name, or null when absent.
const KemString* KemHttpRequestOptionsGet(const KemHttpRequestOptions* options, const char* name);

// Constructs an empty response (status 408, result -1) on allocator.
void KemHttpResponseConstruct(KemHttpResponse* response, KemAllocator* allocator);
void KemHttpResponseDestruct(KemHttpResponse* response);

// The operations through the tables.
inline KemHttpSession* KemHttpStackCreateSession(KemHttpStack* stack, const KemString* url, KemAllocator* allocator)
{
    return stack->plugIn->createSession(stack, url, allocator);
}
inline bool KemHttpSessionSendRequest(KemHttpSession* session, const KemString* body,
                                      const KemHttpRequestOptions* options, KemHttpResponse* response)
{
    return session->plugIn->sendRequest(session, body, options, response);
}
// Destructs the session's URL and returns the block to the session's allocator; null is ignored.
void KemHttpSessionDestroy(KemHttpSession* session);

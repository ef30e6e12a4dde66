// KemWinHttpStack: the system's HTTP stack plug-in. Each request is one synchronous HTTP/1.1
// POST over a fresh connection (no keep-alive, redirects never followed: a 302 comes back
// with its Location), directly or through a web proxy:
// - http through a proxy goes in absolute form with Proxy-Authorization (Basic, or the NTLM
//   handshake kept on one connection); https through a proxy goes through a CONNECT tunnel;
// - TLS sends the server name and checks the host name on every hop; the chain is checked
//   against the stack's authority file (the trusted-certificate bundle) or, without one, the
//   system's store. "VerifyPeer"="False" forgives an unknown issuer only (a self-signed leaf
//   or chain root included), never a wrong host name or dates;
// - server credentials ("UserPass") are sent pre-emptively with Basic;
// - answers with Content-Length, chunked or ended by the close are read, up to 64 KiB of
//   headers and 16 MiB of body (no body bound in download mode).
//
// Status and result of the response:
//   408 / -1   nothing was exchanged (refused, unreachable, the request not sent within the send
//              time-out, no answer within the receive time-out, ...)
//   code / 0   the server answered with that status, or the proxy refused the CONNECT tunnel
//              with it (407 when it would not take the credentials)
//   60 / 60    the TLS handshake failed on an unknown issuer
//   406 / 58   the TLS handshake failed on a chain root we do not trust
//   495 / 35   the secure channel failed while the answer was being read
// "Method"="GET" (for script fetches) sends a GET without a body instead of the POST.
// A send returns true only for 200. A failed attempt is retried once with the other proxy
// authentication scheme when it ended with 407, or with 408 through a proxy, or on a
// transient connection error (a send time-out included); a retry that works makes that scheme the process-wide default.
//
// Threads: a stack serves any number of sessions at once, each on its caller's thread; the
// stack owns one socket loop whose thread delivers the bytes the callers wait for. The only
// shared state is the default proxy scheme (atomic). Log category "KemWinHttp".
#pragma once

#include <atomic>
#include <cstdint>

#include "app/Http/KemHttpStack.h"

// Proxy authentication schemes of an attempt.
enum
{
    KemWinHttpAuthSchemeBasic = 1,
    KemWinHttpAuthSchemeNtlm = 2
};

// Default time-outs in milliseconds.
#define KEM_WIN_HTTP_CONNECT_TIMEOUT_MS 60000u
#define KEM_WIN_HTTP_SEND_TIMEOUT_MS 30000u
#define KEM_WIN_HTTP_RECEIVE_TIMEOUT_MS 30000u

// Bounds of an answer.
#define KEM_WIN_HTTP_MAX_HEADER_BYTES 0x10000u
#define KEM_WIN_HTTP_MAX_BODY_BYTES 0x1000000u

struct KemWinHttpStackState; // the socket loop and transports (private)

struct KemWinHttpStack
{
    KemHttpStack base;           // operation table and allocator
    uint32_t connectTimeoutMs;   // TCP connect, proxy tunnel and TLS handshake together
    uint32_t sendTimeoutMs;      // until the request has left for the network (a peer that stops reading)
    uint32_t receiveTimeoutMs;   // for each part of the answer once the request is out
    KemString authorityFile;     // PEM bundle of trusted authorities; empty: the system's store
    KemString certificateFolder; // client certificates (PEM and PKCS#12 files); empty: none
    KemWinHttpStackState* state;
};

struct KemWinHttpSession
{
    KemHttpSession base;
    KemWinHttpStack* stack;
};

// Allocates and builds a stack from allocator (registering the log category on first use and
// starting the stack's socket loop); null when any of it fails (nothing left behind).
KemHttpStack* KemWinHttpStackConstruct(KemAllocator* allocator);
// Stops the loop and returns the stack to its allocator. No session may be sending.
void KemWinHttpStackDestroy(KemHttpStack* stack);
// The stack behind an interface pointer built by KemWinHttpStackConstruct (null otherwise).
KemWinHttpStack* KemWinHttpStackFromStack(KemHttpStack* stack);

// Settings; call before sessions send. A time-out of 0 keeps the current value.
void KemWinHttpStackSetTimeouts(KemHttpStack* stack, uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs);
// The trusted-certificate bundle every TLS hop checks the server against (null or empty: the
// system's store). False when the copy fails.
bool KemWinHttpStackSetAuthorityFile(KemHttpStack* stack, const char* path);
// The folder of the user's client certificates (*.pem with key, *.p12/*.pfx without a
// password) that stands in for the personal certificate store. False when the copy fails.
bool KemWinHttpStackSetCertificateFolder(KemHttpStack* stack, const char* path);

// Stack operation 0 and session operation 2 (also reachable through the tables).
KemHttpSession* KemWinHttpStackCreateSession(KemHttpStack* stack, const KemString* url, KemAllocator* allocator);
bool KemWinHttpSessionSendRequest(KemHttpSession* session, const KemString* body, const KemHttpRequestOptions* options,
                                  KemHttpResponse* response);

// ---- Pieces exposed for their own tests --------------------------------------------------------

// The port written in url and, in rewritten, url without ":port" (a path "/" added when
// nothing or a query followed the port; "https://" forced for port 443). The URL is read by
// KemUrlSplit, the reading the helper's portal check shares. -1 (rewritten a plain copy)
// when there is no port, it is not a number from 1 to 65535, or the URL is none (a URL with
// user-info is refused by the request itself).
int KemWinHttpExtractPortFromUrl(const KemString* url, KemString* rewritten);
// The process-wide default proxy scheme, the other one, and the switch after a retry worked.
uint32_t KemWinHttpGetDefaultAuthScheme();
void KemWinHttpSetDefaultAuthScheme(uint32_t scheme);
uint32_t KemWinHttpGetAuthenticationMethod();
void KemWinHttpChangeAuthenticationMethod();
// The only form in which a request or answer body is logged: the log mask's form
// (Xml/KemXmlLogMask.h: passwords, keys, tokens, PINs, room keys ... become KEM_XML_LOG_MASK),
// in which the contents of every element whose local name is password, token, pak or
// passphrase in any other case (any prefix) also become "[not logged]". out is assigned;
// false when memory runs out (out then holds the mask alone).
bool KemWinHttpMaskBodyForLog(const KemString* body, KemString* out);
// Logs the TLS library's version, flags, build date, platform and directory once per process
// (DEBUG "SSL Version:    %s" and the four lines after it); later calls do nothing.
void KemWinHttpLogTlsLibrary();
// The category "KemWinHttp", registering it on first use.
int KemWinHttpGetLogCategory();

// KemCsWebProxyNegotiate: the tokens of "Negotiate" authentication toward a web proxy,
// produced by the system's security package (platform/negotiate) with the credentials of
// the logged-on user; no user name or password of the configuration is used. One session
// per proxy connection turns each proxy challenge into the next token. Only mutual
// authentication is asked for; credentials are never delegated to the proxy.
//
// Failures are logged in the category "KemCsWebProxy".
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "platform/negotiate/PlatformNegotiate.h"

// Storage owned by the web-proxy connection.
struct KemCsWebProxyNegotiateSession
{
    KemString targetName; // "HTTP@" and the proxy's host name
    PlatformNegotiateCredentials credentials;
    PlatformNegotiateContext context;
    uint8_t contextValid; // 1 once a first token has been produced
    uint32_t maxTokenSize; // the package's largest token, read at construction
    KemAllocator* allocator;
};

// Finds the security package on first use; true when Negotiate can be used. A failure
// leaves nothing behind, so the next call tries again. Thread-safe.
bool KemCsWebProxyNegotiateInit();
// The same call under the name the web-proxy transport uses at construction.
bool KemCsWebProxyNegotiateIsAvailable();
// Builds a session toward the proxy at proxyAddress ("host" or "host:port"), acquiring
// the current user's outbound credentials. Null when an argument is missing, the package
// is unavailable, the address is a bracketed IPv6 literal (the service needs a name) or
// credentials cannot be acquired.
KemCsWebProxyNegotiateSession* KemCsWebProxyNegotiateSessionConstruct(KemCsWebProxyNegotiateSession* session,
                                                                      const KemString* proxyAddress,
                                                                      KemAllocator* allocator);
// Produces the next token into out (an unconstructed string the caller destroys).
// challenge holds the decoded bytes of the proxy's last Negotiate challenge, or null
// before the first token (a challenge given then is ignored); *negotiationComplete is set
// when the package reports the negotiation complete. Returns out, or null when an
// argument is missing, a continued step has no challenge, or the package fails.
KemString* KemCsWebProxyNegotiateSessionConstructToken(KemCsWebProxyNegotiateSession* session, KemString* out,
                                                       const KemString* challenge, uint8_t* negotiationComplete);
// Releases the context, the credentials and the target name; null is ignored.
void KemCsWebProxyNegotiateSessionDestruct(KemCsWebProxyNegotiateSession* session);

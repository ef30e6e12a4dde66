// PlatformNegotiate: the "Negotiate" (SPNEGO) security package with the credentials of the
// logged-on user, as the web-proxy client needs it to answer a proxy's Negotiate demand.
// Backed by GSSAPI (MIT Kerberos): the user's credentials are those of the default
// credentials cache, the target is the host-based service name "service@host". Only
// mutual authentication is requested; credentials are never delegated.
//
// A test may put a backend of its own in place (deterministic tokens, chosen statuses).
#pragma once

#include <cstdint>

// Outcome of a call.
enum PlatformNegotiateStatus
{
    PlatformNegotiateOk = 0,       // done (for a context step: negotiation complete)
    PlatformNegotiateContinue = 1, // a context step produced a token and expects an answer
    PlatformNegotiateFailed = 2
};

// Outbound credentials of the current user; null handle when none is held.
struct PlatformNegotiateCredentials
{
    void* handle;
};

// One security context; null handle before the first step.
struct PlatformNegotiateContext
{
    void* handle;
};

// True when the package exists; stores the largest token it produces.
bool PlatformNegotiateQueryPackage(uint32_t* maxTokenSize);
// Acquires outbound credentials of the current user into credentials. PlatformNegotiateOk
// or PlatformNegotiateFailed; code receives the system's status word (0 on success).
PlatformNegotiateStatus PlatformNegotiateAcquireCredentials(PlatformNegotiateCredentials* credentials,
                                                            int32_t* code);
// One context step toward target ("service@host"): input is the peer's last token (null
// with length 0 on the first step); the produced token is copied into output (capacity
// bytes) with its length. Ok when the negotiation is complete, Continue when the peer's
// answer is awaited, Failed otherwise (also when the token does not fit); code receives
// the system's status word. The context is created on the first step and kept on
// failure; only PlatformNegotiateDeleteContext releases it.
PlatformNegotiateStatus PlatformNegotiateInitContext(PlatformNegotiateCredentials* credentials,
                                                     PlatformNegotiateContext* context, const char* target,
                                                     const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                                     uint32_t capacity, uint32_t* outputLength, int32_t* code);
// Release a context / credentials; a null handle is ignored; the handle is cleared.
void PlatformNegotiateDeleteContext(PlatformNegotiateContext* context);
void PlatformNegotiateFreeCredentials(PlatformNegotiateCredentials* credentials);

// A replacement backend; every entry must be set. Null restores GSSAPI.
struct PlatformNegotiateBackend
{
    bool (*queryPackage)(uint32_t* maxTokenSize);
    PlatformNegotiateStatus (*acquireCredentials)(PlatformNegotiateCredentials* credentials, int32_t* code);
    PlatformNegotiateStatus (*initContext)(PlatformNegotiateCredentials* credentials,
                                           PlatformNegotiateContext* context, const char* target,
                                           const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                           uint32_t capacity, uint32_t* outputLength, int32_t* code);
    void (*deleteContext)(PlatformNegotiateContext* context);
    void (*freeCredentials)(PlatformNegotiateCredentials* credentials);
};
void PlatformNegotiateSetBackend(const PlatformNegotiateBackend* backend);

#include "Cs/transport/KemCsWebProxyNegotiate.h"

#include <cstring>
#include <mutex>

#include "Os/KemLog.h"
#include "Cs/transport/KemCsWebProxy.h"

#define NEG_ERROR(...) KEM_LOG_ERROR(KemCsWebProxyGetLogCategory(), __VA_ARGS__)
#define NEG_DEBUG(...) KEM_LOG_DEBUG(KemCsWebProxyGetLogCategory(), __VA_ARGS__)

namespace
{

std::mutex g_lock;
bool g_loaded = false;

} // namespace

bool KemCsWebProxyNegotiateInit()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_loaded)
        return true;
    uint32_t maxToken = 0;
    if (!PlatformNegotiateQueryPackage(&maxToken) || maxToken == 0)
    {
        NEG_ERROR("WebProxyNegotiateInit: pQuerySecurityPackageInfo failed.");
        return false;
    }
    g_loaded = true;
    return true;
}

bool KemCsWebProxyNegotiateIsAvailable()
{
    return KemCsWebProxyNegotiateInit();
}

KemCsWebProxyNegotiateSession* KemCsWebProxyNegotiateSessionConstruct(KemCsWebProxyNegotiateSession* session,
                                                                      const KemString* proxyAddress,
                                                                      KemAllocator* allocator)
{
    if (!session || !proxyAddress || !allocator || !KemCsWebProxyNegotiateInit())
        return nullptr;
    memset(session, 0, sizeof(*session));
    const char* text = KemStringGetCStr(proxyAddress);
    if (strchr(text, '['))
    {
        NEG_ERROR("WebProxyNegotiateSessionConstruct: webProxyAddress is an IP address, not a name.");
        return nullptr;
    }
    const char* colon = strchr(text, ':');
    int hostLength = colon ? (int)(colon - text) : (int)strlen(text);
    if (!KemStringConstructFormatted(&session->targetName, allocator, "HTTP@%.*s", hostLength, text))
    {
        NEG_ERROR("WebProxyNegotiateSessionConstruct: StringConstructFormatted failed.");
        return nullptr;
    }
    if (!PlatformNegotiateQueryPackage(&session->maxTokenSize) || session->maxTokenSize == 0)
    {
        NEG_ERROR("WebProxyNegotiateInit: pQuerySecurityPackageInfo failed.");
        KemStringDestruct(&session->targetName);
        return nullptr;
    }
    int32_t code = 0;
    if (PlatformNegotiateAcquireCredentials(&session->credentials, &code) != PlatformNegotiateOk)
    {
        NEG_ERROR("WebProxyNegotiateSessionConstruct: pAcquireCredentialsHandle failed.");
        KemStringDestruct(&session->targetName);
        return nullptr;
    }
    session->allocator = allocator;
    session->contextValid = 0;
    return session;
}

KemString* KemCsWebProxyNegotiateSessionConstructToken(KemCsWebProxyNegotiateSession* session, KemString* out,
                                                       const KemString* challenge, uint8_t* negotiationComplete)
{
    if (!session || !out || !negotiationComplete)
        return nullptr;
    if (session->contextValid && !challenge)
    {
        NEG_ERROR("WebProxyNegotiateSessionConstructToken: continued negotiation requires a challenge string.");
        return nullptr;
    }
    *negotiationComplete = 0;
    uint32_t capacity = session->maxTokenSize;
    auto* output = static_cast<uint8_t*>(KemAllocatorAllocate(session->allocator, capacity));
    if (!output)
    {
        NEG_ERROR("WebProxyNegotiateSessionConstructToken: could not allocate output buffer.");
        return nullptr;
    }
    const uint8_t* input = nullptr;
    uint32_t inputLength = 0;
    if (session->contextValid)
    {
        input = reinterpret_cast<const uint8_t*>(KemStringGetCStr(challenge));
        inputLength = KemStringGetLength(challenge);
    }
    uint32_t outputLength = 0;
    int32_t code = 0;
    PlatformNegotiateStatus status =
        PlatformNegotiateInitContext(&session->credentials, &session->context, KemStringGetCStr(&session->targetName),
                                     input, inputLength, output, capacity, &outputLength, &code);
    KemString* result = nullptr;
    if (status == PlatformNegotiateOk || status == PlatformNegotiateContinue)
    {
        session->contextValid = 1;
        if (status == PlatformNegotiateOk)
            *negotiationComplete = 1;
        result = KemStringConstructCStrLen(out, reinterpret_cast<const char*>(output), outputLength,
                                           session->allocator);
        NEG_DEBUG("Negotiate authentication token created (negotiationComplete = %d).", (int)*negotiationComplete);
    }
    else
        NEG_ERROR("pInitializeSecurityContext failed: %d", (int)code);
    KemAllocatorDeallocate(session->allocator, output, capacity);
    return result;
}

void KemCsWebProxyNegotiateSessionDestruct(KemCsWebProxyNegotiateSession* session)
{
    if (!session)
        return;
    // The platform keeps a context created by a failed first step; release it too.
    PlatformNegotiateDeleteContext(&session->context);
    session->contextValid = 0;
    PlatformNegotiateFreeCredentials(&session->credentials);
    KemStringDestruct(&session->targetName);
}

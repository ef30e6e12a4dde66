// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/transport/KemCsZivraProxyHop.h"

#include <cstring>

#include "Os/KemLog.h"

namespace
{
int Cat()
{
    return KemCsZivraProxyGetLogCategory();
}
} // namespace

bool KemCsZivraProxyHopConstruct(KemCsZivraProxyHop* hop, const char* constructName, const char* registerName,
                                 const char* defaultName, KemTransport* lowerTransport, bool useTls, bool useTls12Only,
                                 const KemString* caList, const KemString* proxyAddress, KemAllocator* allocator)
{
    auto fail = [&](const char* what)
    {
        KemLog(KemLogLevelError, Cat(), __FILE__, __LINE__, constructName, "%s: %s failed.", constructName, what);
        return false;
    };
    hop->allocator = allocator;
    hop->lowerTransport = lowerTransport;
    hop->proxyReachingTransport = lowerTransport;
    hop->useTls = useTls;
    hop->useTls12Only = useTls12Only;
    hop->caListGiven = caList && KemStringGetLength(caList) > 0;
    if (useTls)
    {
        if (!KemCsTlsTransportConstruct(&hop->tlsTransport, nullptr, lowerTransport, nullptr, allocator))
            return fail("TlsTransportConstruct");
        hop->proxyReachingTransport = KemCsTlsTransportGetTransport(&hop->tlsTransport);
    }
    auto undoTls = [&]
    {
        if (useTls)
            KemCsTlsTransportDestruct(&hop->tlsTransport);
    };
    if (!(hop->caListGiven ? KemStringConstructCopy(&hop->caList, caList)
                           : KemStringConstructDefault(&hop->caList, allocator)))
    {
        undoTls();
        return fail("String construct of caList");
    }
    if (!KemStringConstructCStr(&hop->cipherList, KEM_CS_ZIVRA_PROXY_CIPHER_LIST, allocator))
    {
        KemStringDestruct(&hop->caList);
        undoTls();
        return fail("String construct of ciphers");
    }
    if (!KemTransportAddressConstructFromString(&hop->proxyAddress, hop->proxyReachingTransport,
                                                KemStringGetCStr(proxyAddress), KemStringGetLength(proxyAddress)))
    {
        KemStringDestruct(&hop->cipherList);
        KemStringDestruct(&hop->caList);
        undoTls();
        return fail("TransportAddressConstructFromString");
    }
    if (!KemStringConstructCStr(&hop->registerName, registerName ? registerName : defaultName, allocator))
    {
        KemTransportAddressDestruct(&hop->proxyAddress);
        KemStringDestruct(&hop->cipherList);
        KemStringDestruct(&hop->caList);
        undoTls();
        return fail("StringConstructCStr of registerName");
    }
    return true;
}

void KemCsZivraProxyHopDestruct(KemCsZivraProxyHop* hop, const void* transport, const char* kind)
{
    if (!hop)
        return;
    KEM_LOG(KemLogLevelInfo, Cat(), "Destructing Zivra Proxy %s Client transport %p", kind, transport);
    KemStringDestruct(&hop->registerName);
    KemTransportAddressDestruct(&hop->proxyAddress);
    KemStringDestruct(&hop->caList);
    KemStringDestruct(&hop->cipherList);
    if (hop->useTls)
        KemCsTlsTransportDestruct(&hop->tlsTransport);
    hop->plugIn = nullptr;
}

bool KemCsZivraProxyLowerSendMsg(void*, const KemStreamFramerBuffer* buffers, uint32_t count, void* sendContext)
{
    return KemTransportConnectionSendMsg(static_cast<KemTransportConnection*>(sendContext), buffers, count);
}

bool KemCsZivraProxyApplyTlsSettings(KemTransportAddress* lowerAddress, bool caListGiven, const KemString* caList,
                                     bool useTls12Only)
{
    // The proxy's certificate must name the proxy host in either case: against the system's
    // trust store, any publicly trusted certificate for another host would pass otherwise.
    bool ok;
    if (caListGiven)
        ok = KemCsTlsTransportAddressSetTlsInfo(lowerAddress, nullptr, nullptr, nullptr, caList, false, true);
    else
    {
        KemString ciphers;
        KemStringConstructCStr(&ciphers, KEM_CS_ZIVRA_PROXY_CIPHER_LIST, KemAllocatorGetDefault());
        ok = KemStringGetLength(&ciphers) != 0 &&
             KemCsTlsTransportAddressSetTlsInfo(lowerAddress, nullptr, nullptr, nullptr, nullptr, false, false) &&
             KemCsTlsTransportAddressSetTlsCipherList(lowerAddress, &ciphers);
        KemStringDestruct(&ciphers);
    }
    return ok && KemCsTlsTransportAddressEnableHostNameVerification(lowerAddress) &&
           KemCsTlsTransportAddressSetUseTls12Only(lowerAddress, useTls12Only);
}

void KemCsZivraProxySetSocketAddressFromText(KemTransportAddress* address, const char* text, uint32_t length)
{
    // Only the address-with-port forms: "a.b.c.d:port" (one colon) and "[v6]:port".
    if (length == 0 || !text)
        return;
    const char* end = text + length;
    const char* close = static_cast<const char*>(memchr(text, ']', length));
    bool withPort = text[0] == '['
                        ? close && close + 1 < end && close[1] == ':'
                        : memchr(text, ':', length) && memchr(text, ':', length) == memrchr(text, ':', length);
    KemSocketAddress parsed;
    if (withPort && KemSocketAddressConstructFromStringLen(&parsed, text, length))
        KemTransportAddressSetSocketAddress(address, &parsed);
}

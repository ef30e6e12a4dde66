// Fuzz target of the SRTP plug-in's receive path: the first byte picks one of the six
// policies (low bits) and RTP or RTCP (bit 7), the rest is a received packet unprotected with
// a fixed master key by a fresh session. Whatever the bytes, nothing is read or written
// outside the packet, and an accepted packet is never longer than what arrived. The
// confidentiality-only policy lets any header through to the decryption.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "MediaDescription/KemConnection.h"
#include "Os/KemAllocator.h"
#include "Rtp/KemSrtp.h"

namespace
{
struct Policy
{
    uint32_t cipherBits; // 0: none
    uint32_t tagBits;    // 0: none
};
const Policy kPolicies[6] = {{128, 80}, {128, 32}, {256, 80}, {256, 32}, {128, 0}, {0, 80}};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!SrtpPlugInInitialize())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const Policy& p = kPolicies[(data[0] & 0x7F) % 6];
    const bool rtcp = (data[0] & 0x80) != 0;
    KemAllocator* a = KemAllocatorGetDefault();

    uint8_t key[32], salt[14];
    for (uint8_t i = 0; i < 32; ++i)
        key[i] = i;
    for (uint8_t i = 0; i < 14; ++i)
        salt[i] = (uint8_t)(0xA0 + i);
    KemVector_KemMasterKey keys;
    KemVector_KemMasterKeyConstructDefault(&keys, a);
    KemMasterKey k;
    KemMasterKeyConstruct(&k, salt, 14, key, p.cipherBits == 256 ? 32 : 16, a);
    KemVector_KemMasterKeyPushBack(&keys, &k);
    KemMasterKeyDestruct(&k);
    KemComponent rtpComponent, rtcpComponent;
    KemComponentConstruct(&rtpComponent, KemComponentRtp, nullptr, a);
    KemComponentConstruct(&rtcpComponent, KemComponentRtcp, nullptr, a);
    if (p.cipherBits)
    {
        KemComponentSetEncryption(&rtpComponent, "AES", "CM", p.cipherBits);
        KemComponentSetEncryption(&rtcpComponent, "AES", "CM", p.cipherBits);
    }
    if (p.tagBits)
    {
        KemComponentSetAuthentication(&rtpComponent, "SHA-1", "HMAC", 160, p.tagBits);
        KemComponentSetAuthentication(&rtcpComponent, "SHA-1", "HMAC", 160, 80);
    }

    SrtpFactory factory;
    SrtpFactoryConstruct(&factory, a);
    SrtpSession* session = SrtpFactoryCreateSession(&factory);
    if (session && session->ops->setRemoteCryptoData(session, &keys, KemComponentGetEncryption(&rtpComponent),
                                                     KemComponentGetAuthentication(&rtpComponent),
                                                     KemComponentGetEncryption(&rtcpComponent),
                                                     KemComponentGetAuthentication(&rtcpComponent)))
    {
        // Exactly the packet's bytes in a block of their own, so the sanitizer sees any read
        // past them.
        const uint32_t length = (uint32_t)(size - 1);
        uint8_t* packet = static_cast<uint8_t*>(malloc(length ? length : 1));
        memcpy(packet, data + 1, length);
        KemDataBuffer out;
        KemDataBufferConstruct(&out, 0, a);
        const bool ok = rtcp ? session->ops->decryptRtcp(session, packet, length, &out, a)
                             : session->ops->decryptRtp(session, packet, length, &out, a);
        if (ok && out.length > length)
            abort();
        KemDataBufferDestruct(&out);
        free(packet);
    }
    SrtpFactoryDestroySession(&factory, session);
    SrtpFactoryDestruct(&factory);
    KemComponentDestruct(&rtpComponent);
    KemComponentDestruct(&rtcpComponent);
    KemVector_KemMasterKeyDestruct(&keys);
    return 0;
}

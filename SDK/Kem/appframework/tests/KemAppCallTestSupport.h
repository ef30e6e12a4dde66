// What the call tests between two application participants in one process share: a
// participant on loopback UDP, and the far end's source asked for as a renderer would.
#pragma once

#include <string>

#include "appframework/KemAppParticipant.h"

namespace kem_app_call_test
{
// A participant listening on UDP with its media bound on address (loopback by default); 0
// when built.
inline uint32_t BuildLoopbackParticipant(KemAppParticipantHandle* h, const char* user, SrtpFactory* srtp, bool opus,
                                         void* userData = nullptr, int32_t rateLimit = 0,
                                         const KemAppDscpValues* dscp = nullptr, const char* address = "127.0.0.1")
{
    KemTransport* udp = KemAppGetDefaultUdpTransport();
    const std::string uri = std::string("scip:") + user + "@" + address + ";transport=UDP";
    const std::string bind = std::string(address) + ":0";
    KemAppListenAddress listen = {uri.c_str(), bind.c_str()};
    KemVector_KemTransportAddress media;
    KemVector_KemTransportAddressConstructDefault(&media, KemAllocatorGetDefault());
    KemTransportAddress a;
    KemTransportAddressConstructFromString(&a, udp, bind.c_str(), (uint32_t)bind.size());
    KemVector_KemTransportAddressPushBack(&media, &a);
    KemTransportAddressDestruct(&a);
    const uint32_t code = KemAppParticipantConstructEx(h, user, udp, &listen, 1, &media, 0, nullptr, rateLimit,
                                                       dscp != nullptr, dscp, srtp ? SrtpFactoryGetBase(srtp) : nullptr,
                                                       opus, userData);
    KemVector_KemTransportAddressDestruct(&media);
    return code;
}

// Asks for the call peer's first source of the media type; false while the call shows none.
inline bool RequestPeerSource(KemLocalParticipant* lp, uint32_t mediaType)
{
    KemVector_KemVoidPtr peers;
    KemVector_KemVoidPtrConstructDefault(&peers, KemAllocatorGetDefault());
    KemLocalParticipantGetRemoteParticipants(lp, &peers);
    bool requested = false;
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&peers); ++i)
    {
        auto* p = static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&peers, i));
        for (uint32_t j = 0; !requested && j < KemVector_KemVoidPtrSize(&p->sources); ++j)
        {
            auto* src = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&p->sources, j));
            if ((uint32_t)src->source.type == mediaType)
                requested = KemLocalParticipantRequestRemoteSource(lp, src, nullptr);
        }
        KemRemoteParticipantRelease(p);
    }
    KemVector_KemVoidPtrDestruct(&peers);
    return requested;
}
} // namespace kem_app_call_test

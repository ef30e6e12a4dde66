// An application participant on loopback UDP, for the framework's tests, the participant test
// peer and the benchmarks that run calls.
#pragma once

#include <string>

#include "Rtp/KemSrtp.h"
#include "Transport/KemTransport.h"
#include "Transport/KemTransportAddress.h"
#include "appframework/KemAppParticipant.h"

namespace kem_app_call_test
{
// A participant listening on UDP with its media bound on address (loopback by default), its
// media connections checked with ICE (host candidates only) when asked; 0 when built.
inline uint32_t BuildLoopbackParticipant(KemAppParticipantHandle* h, const char* user, SrtpFactory* srtp, bool opus,
                                         void* userData = nullptr, int32_t rateLimit = 0,
                                         const KemAppDscpValues* dscp = nullptr, const char* address = "127.0.0.1",
                                         bool ice = false)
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
    const uint32_t code = KemAppParticipantConstructEx(h, user, udp, &listen, 1, &media, ice ? 1 : 0, nullptr, rateLimit,
                                                       dscp != nullptr, dscp, srtp ? SrtpFactoryGetBase(srtp) : nullptr,
                                                       opus, userData);
    KemVector_KemTransportAddressDestruct(&media);
    return code;
}
} // namespace kem_app_call_test

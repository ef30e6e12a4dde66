// Fuzz target of the RTCP session: the input goes through KemRtcpSessionRtcpReceived whole and
// in two halves, then every 8 bytes of it become an RTP header (SSRC, sequence number,
// timestamp) accounted as received, with NACK windows and requests for some sources; the
// session's timers then run in virtual time and build and cut its compounds, which must read
// back. Sources are bounded by the member limit whatever the input invents.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/KemAllocator.h"
#include "Os/KemByteOrder.h"
#include "Os/KemOs.h"
#include "Os/testing/KemVirtualClock.h"
#include "Rtp/KemRtcpSession.h"
#include "Rtp/KemRtp.h"
#include "Rtp/testing/KemRtcpSessionTestSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemOsInitialize();
    KemRtpInitialize();
    return 0;
}

namespace
{

void OnSend(KemRtcpSession*, const KemString* packet)
{
    const std::string bytes(KemStringGetCStr(packet), KemStringGetLength(packet));
    if (bytes.size() > 1300 || kem_rtcp_test::Describe(bytes) == "?")
        abort();
}

bool OnReceived(KemRtcpSession* s, const KemRtcpSubpacket* r)
{
    // What an owner does with feedback: call back into the session.
    if (r->packetType == KemRtcpTypePsfb)
        KemRtcpSessionClearFir(s, r->feedback.mediaSsrc);
    return true;
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    KemAllocator* a = KemAllocatorGetDefault();
    KemVirtualClock clock;
    KemTimerManager manager;
    if (!KemTimerManagerConstruct(&manager, 4, 1, a))
        return 0;
    KemTimerManagerSetClock(&manager, clock.clock());
    KemMutex lock;
    KemMutexConstruct(&lock);
    KemRtcpSession s;
    if (!KemRtcpSessionConstruct(&s, KEM_RTCP_PROFILE_AVPF, 1, &OnSend, &OnReceived, nullptr, nullptr, &manager,
                                 KEM_TIME_NS_PER_S, 90000, 64000, nullptr, &lock, a))
        abort();
    KemRtcpSessionSetMaxRemoteMembers(&s, 64);
    KemString cname;
    KemStringConstructCStr(&cname, "fuzz@host", a);
    KemRtcpSessionSetLocalMemberSdesItem(&s, 0x1000, KemRtcpSdesItemCname, &cname);
    kem_rtcp_test::Header sent(0x1000, 1, 1);
    KemRtcpSessionRtpSent(&s, &sent.h, nullptr, 100, 1700000000 * KEM_TIME_NS_PER_S);
    KemRtcpSessionStartRtcp(&s);
    clock.AdvanceAndExecute(&manager, 0);

    {
        kem_rtcp_test::Bytes whole(std::string(reinterpret_cast<const char*>(data), size));
        KemRtcpSessionRtcpReceived(&s, &whole.b);
        const size_t half = size / 2;
        kem_rtcp_test::Bytes first(std::string(reinterpret_cast<const char*>(data), half));
        kem_rtcp_test::Bytes second(std::string(reinterpret_cast<const char*>(data) + half, size - half));
        KemRtcpSessionRtcpReceived(&s, &first.b);
        KemRtcpSessionRtcpReceived(&s, &second.b);
    }
    for (size_t pos = 0; pos + 8 <= size; pos += 8)
    {
        const uint32_t ssrc = KemReadBe32(data + pos);
        const uint16_t seq = KemReadBe16(data + pos + 4);
        kem_rtcp_test::Header h(ssrc, seq, KemReadBe32(data + pos + 4));
        KemRtcpSessionRtpReceived(&s, &h.h, nullptr);
        if (data[pos + 6] & 1)
            KemRtcpSessionSetNackWindow(&s, ssrc, 1 + data[pos + 7] % 128);
        if (data[pos + 6] & 2)
            KemRtcpSessionSendNack(&s, ssrc, (uint16_t)(seq - data[pos + 7]));
        if (data[pos + 6] & 4)
            KemRtcpSessionSendFir(&s, ssrc);
        if (data[pos + 6] & 8)
            KemRtcpSessionClearNacks(&s, ssrc, (uint16_t)(seq - 40), seq);
        clock.AdvanceAndExecute(&manager, (KemTime)data[pos + 7] * KEM_TIME_NS_PER_MS);
    }
    if (KemRtcpSessionGetNumRemoteMembers(&s) > 64)
        abort();
    clock.AdvanceAndExecute(&manager, 3 * KEM_TIME_NS_PER_S);
    KemRtcpSessionByeAll(&s, nullptr);
    KemRtcpSessionStopRtcp(&s);
    KemRtcpSessionDestruct(&s);
    KemStringDestruct(&cname);
    KemMutexDestruct(&lock);
    KemTimerManagerDestruct(&manager);
    return 0;
}

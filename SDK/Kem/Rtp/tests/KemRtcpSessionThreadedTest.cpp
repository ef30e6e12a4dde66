// The RTCP session under real threads: RTP accounted and RTCP read on a socket thread,
// requests from other threads, both timers firing on their own timer threads, and stop,
// restart and bandwidth changes racing with all of it. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemOs.h"
#include "Os/KemTime.h"
#include "Rtp/KemRtcpSession.h"
#include "Rtp/KemRtp.h"
#include "Rtp/testing/KemRtcpSessionTestSupport.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "Transport/KemTimerLoop.h"

using kem_rtcp_test::Bytes;
using kem_rtcp_test::Header;

namespace
{

constexpr uint32_t kLocal = 0x1000;
constexpr uint32_t kPeers = 8;

std::atomic<uint64_t> g_sent{0};
std::atomic<uint64_t> g_unreadable{0};
std::atomic<uint64_t> g_received{0};

void OnSend(KemRtcpSession*, const KemString* packet)
{
    ++g_sent;
    if (kem_rtcp_test::Describe(kem_rtp_test::Of(packet)) == "?")
        ++g_unreadable;
}

bool OnReceived(KemRtcpSession* s, const KemRtcpSubpacket* r)
{
    ++g_received;
    // The owner may call back into the session from here.
    if (r->packetType == KemRtcpTypeSr)
        KemRtcpSessionClearFir(s, r->sr.ssrc);
    return true;
}

TEST(KemRtcpSessionThreadedTest, AccountingRequestsTimersAndRestartsRace)
{
    ASSERT_TRUE(KemOsInitialize());
    ASSERT_TRUE(KemRtpInitialize());
    KemAllocator* a = KemAllocatorGetDefault();
    KemTimerLoop loop;
    ASSERT_TRUE(KemTimerLoopConstruct(&loop, "RtcpTimers", 0, 2, a));
    KemMutex lock;
    ASSERT_TRUE(KemMutexConstruct(&lock));
    KemRtcpSession s;
    // A regular interval of 20 ms and a wide bandwidth keep both timers busy.
    ASSERT_TRUE(KemRtcpSessionConstruct(&s, KEM_RTCP_PROFILE_AVPF, 1, &OnSend, &OnReceived, nullptr, nullptr,
                                        KemTimerLoopGetTimerManager(&loop), 20 * KEM_TIME_NS_PER_MS, 90000, 2000000,
                                        nullptr, &lock, a));
    KemString cname;
    KemStringConstructCStr(&cname, "threads@host", a);
    ASSERT_TRUE(KemRtcpSessionSetLocalMemberSdesItem(&s, kLocal, KemRtcpSdesItemCname, &cname));
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s));

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The socket thread: RTP of the peers, and RTCP from them.
    threads.emplace_back(
        [&]
        {
            const std::string rtcp =
                kem_rtp_test::Hex("80 C8 00 06 00 00 AA 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 "
                                  "00 00 00 05 81 CA 00 02 00 00 AA 00 01 01 61 00");
            for (uint32_t i = 0; i < 4000; ++i)
            {
                const uint32_t peer = 0xAA00 + i % kPeers;
                if (i % 13 != 0) // leave holes to NACK
                {
                    Header h(peer, (uint16_t)(i / kPeers), i * 90);
                    KemRtcpSessionRtpReceived(&s, &h.h, nullptr);
                }
                if (i % 50 == 0)
                {
                    Bytes b(rtcp);
                    KemRtcpSessionRtcpReceived(&s, &b.b);
                }
                if (i % 200 == 0)
                    std::this_thread::yield();
            }
        });
    // The media connection: NACK windows, NACKs, FIRs and their clearing.
    threads.emplace_back(
        [&]
        {
            for (uint32_t i = 0; i < 3000; ++i)
            {
                const uint32_t peer = 0xAA00 + i % kPeers;
                KemRtcpSessionSetNackWindow(&s, peer, i % 500 == 0 ? 0 : 64);
                KemRtcpSessionSendNack(&s, peer, (uint16_t)(i / kPeers));
                if (i % 7 == 0)
                    KemRtcpSessionClearNacksBefore(&s, peer, (uint16_t)(i / kPeers - 10));
                if (i % 11 == 0)
                    KemRtcpSessionSendFir(&s, peer);
                if (i % 17 == 0)
                    KemRtcpSessionClearFir(&s, peer);
                KemRtcpSessionIsNackPending(&s, peer, (uint16_t)i);
                KemRtcpSessionGetLossFraction(&s, peer);
            }
        });
    // The bandwidth estimator and the sender.
    threads.emplace_back(
        [&]
        {
            for (uint32_t i = 0; i < 3000; ++i)
            {
                KemRtcpSessionSendAbaFeedback(&s, i, i % 3 ? i : 0, i, 0, i, -1, 1);
                if (i % 5 == 0)
                    KemRtcpSessionSendAvailableLinkBitrate(&s, i);
                Header h(kLocal, (uint16_t)i, i * 3000);
                KemRtcpSessionRtpSent(&s, &h.h, nullptr, 1000, KemTimeGetCurrentWallClockTime());
            }
        });
    // Stop, restart and bandwidth changes.
    threads.emplace_back(
        [&]
        {
            for (uint32_t i = 0; i < 300 && !stop; ++i)
            {
                switch (i % 4)
                {
                case 0:
                    KemRtcpSessionStopRtcp(&s);
                    break;
                case 1:
                    KemRtcpSessionStartRtcp(&s);
                    break;
                case 2:
                    KemRtcpSessionSetSessionBandwidth(&s, 0);
                    break;
                default:
                    KemRtcpSessionSetSessionBandwidth(&s, 1000000 + i);
                    break;
                }
                std::this_thread::yield();
            }
        });
    for (auto& t : threads)
        t.join();
    // Let the timers run on their own for a moment after the storm.
    const uint64_t before = g_sent.load();
    KemRtcpSessionSetSessionBandwidth(&s, 2000000);
    KemRtcpSessionStartRtcp(&s);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_sent.load() < before + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling, bounded
    EXPECT_GE(g_sent.load(), before + 3);
    EXPECT_EQ(g_unreadable.load(), 0u);
    EXPECT_GT(g_received.load(), 0u);

    KemRtcpSessionByeAll(&s, nullptr);
    KemRtcpSessionStopRtcp(&s);
    KemRtcpSessionDestruct(&s);
    KemStringDestruct(&cname);
    KemMutexDestruct(&lock);
    KemTimerLoopStop(&loop);
    KemTimerLoopDestruct(&loop);
    KemOsUninitialize();
}

} // namespace

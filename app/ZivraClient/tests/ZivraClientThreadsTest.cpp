// Four threads post IN events and requests through the entry points while the client is
// started and stopped again and again: every post is either taken or refused, nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/ZivraClient/ZivraClientInternal.h"
#include "app/ZivraClient/tests/ZivraClientTestSupport.h"

namespace
{

using zivra_client_test::OutRecorder;
using zivra_client_test::TestLogSettings;

TEST(ZivraClientThreads, PostersRunWhileTheClientStartsAndStops)
{
    OutRecorder out;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> taken{0}, refused{0}, answered{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
    {
        posters.emplace_back([&, t] {
            const uint8_t colour[3] = {(uint8_t)t, 0, 0};
            uint32_t request[4] = {};
            while (!done.load())
            {
                if (ZivraClientSendEvent(t % 2 ? 902 : 700, colour, sizeof(colour)))
                    ++taken;
                else
                    ++refused;
                if (ZivraClientSendRequest(100000, request, sizeof(request)) != 1)
                    ++answered;
                std::this_thread::yield();
            }
        });
    }
    ZivraClientLogSettings log = TestLogSettings();
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE(ZivraClientStart(&OutRecorder::Callback, &out, &log, 0, nullptr, nullptr, nullptr, false));
        ASSERT_TRUE(out.Wait(200, (size_t)round + 1));
        // Let the posters meet a running client for a while, then stop under them.
        uint64_t before = taken.load();
        while (taken.load() < before + 50)
            std::this_thread::yield();
        ASSERT_TRUE(ZivraClientStop());
        ZivraClientUninitialize();
    }
    done.store(true);
    for (std::thread& t : posters)
        t.join();
    EXPECT_GT(taken.load(), 0u);
    EXPECT_GT(answered.load(), 0u);
    EXPECT_EQ(ZivraClientGetState(), 0);
}

} // namespace

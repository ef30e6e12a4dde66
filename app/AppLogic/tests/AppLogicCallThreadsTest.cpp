// Join, leave, cancel, sign-out and stop racing with the framework's callbacks, for the thread
// checker: every state word and flag the callbacks read is shared with the event thread and the
// call's threads. Whatever the order, the call ends in IDLE and nothing is left running.
#include <cstdlib>
#include <random>

#include "app/AppLogic/tests/AppLogicCallTesting.h"

namespace
{

using namespace app_call_test;

class AppLogicCallThreads : public CallFixture
{
};

TEST_F(AppLogicCallThreads, RoadsRaceWithFrameworkCallbacks)
{
    const int rounds = getenv("KEM_LONG_TESTS") ? 300 : 30;
    std::atomic<bool> done{false};
    // 1: the stop is near, 2: the noise reads the event queue no more (the stop destroys it).
    std::atomic<int> queueWatch{0};
    // The framework's threads: answers and drops at any moment.
    std::thread noise([&] {
        std::mt19937 random(7);
        while (!done.load())
        {
            // At any moment, but leaving room in the event queue for the roads' own events: a
            // starved event thread (a loaded machine) would otherwise refuse them as a full queue.
            int expected = 1;
            queueWatch.compare_exchange_strong(expected, 2);
            if (queueWatch.load() == 0 && KemQueueGetCount(&logic_.eventQueue) >= APP_LOGIC_QUEUE_CAPACITY / 2)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            switch (random() % 6)
            {
            case 0:
                OnJoinAck(nullptr, &logic_);
                break;
            case 1:
                OnJoinNAck(nullptr, &logic_);
                break;
            case 2:
                OnLeaveAck(nullptr, &logic_);
                break;
            case 3:
                OnRemoteDisconnect(nullptr, (uint8_t)(random() % 3), &logic_);
                break;
            case 4:
                OnRtpSessionConnectivityCheckFailed(nullptr, 3, &logic_);
                break;
            default:
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::mt19937 random(11);
    for (int round = 0; round < rounds; ++round)
    {
        PostJoinConf();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        switch (random() % 4)
        {
        case 0:
            PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
            break;
        case 1:
            PostGui(ZIVRA_CLIENT_IN_EVENT_CANCEL);
            break;
        case 2:
            PostLeaveConf();
            break;
        default:
            PostGui(ZIVRA_CLIENT_IN_EVENT_SIGNOFF);
            break;
        }
        // Join timers and deferred JoinConfs move on.
        Advance(200 * KEM_TIME_NS_PER_MS);
        Drain();
    }
    // The last call, whatever its state, is ended by the stop while the callbacks go on.
    PostJoinConf();
    queueWatch = 1;
    while (queueWatch.load() != 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AppLogicSetClientState(4);
    EXPECT_TRUE(AppLogicStop(&logic_));
    done = true;
    noise.join();
    EXPECT_EQ(State(), APP_STATE_IDLE);
    printf("%d rounds: %zu joined, %zu joined after a retry, %zu ended\n", rounds,
           out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY),
           out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    StopLogic();
}

} // namespace

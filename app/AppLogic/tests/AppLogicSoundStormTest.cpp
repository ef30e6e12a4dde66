// PLAY_SOUND from several threads at once while calls start and end, for the thread checker:
// the sound slot, the tone-playing flag and the record are shared by the posters, the event
// thread and the sound thread. Whatever the order, every sound the logic took is given back
// exactly once (played, refused outside a call, dropped while another plays), one sound plays
// at a time, and nothing is left playing. The sounds go to a stand-in output.
#include <cstdlib>
#include <thread>

#include "app/AppLogic/tests/AppLogicCallTesting.h"
#include "app/AppLogic/tests/AppLogicSoundTesting.h"

namespace
{

using namespace app_call_test;

class AppLogicSoundStorm : public CallFixture
{
};

TEST_F(AppLogicSoundStorm, EverySoundComesBackOnceWhileCallsComeAndGo)
{
    app_sound_test::SoundSink sink;
    const AppLogicSoundOutput output = sink.Table();
    AppLogicTonesSetOutput(&logic_, &output);
    const std::vector<uint8_t> image = app_sound_test::WaveImage(2);
    const ZivraClientSoundData record{image.data(), (uint32_t)image.size(), 0};

    std::atomic<bool> done{false};
    // Set while the test posts a call event of its own: the posters hold off until the queue has
    // room for it. Without that a slow event thread (the thread checker, a loaded machine) lets
    // the sounds fill the queue, and the call's own event is refused as a full queue is.
    std::atomic<bool> hold{false};
    std::atomic<uint32_t> accepted{0};
    std::vector<std::thread> posters;
    // The posters end however the case ends: a failed assertion returns with them running.
    struct Joiner
    {
        std::atomic<bool>& done;
        std::vector<std::thread>& threads;
        ~Joiner()
        {
            done = true;
            for (std::thread& t : threads)
                if (t.joinable())
                    t.join();
        }
    } joiner{done, posters};
    for (int i = 0; i < 4; ++i)
        posters.emplace_back(
            [&]
            {
                while (!done.load())
                {
                    if (!hold.load() &&
                        AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND, &record, sizeof(record), &logic_))
                        accepted.fetch_add(1);
                    // Paced, so that the event queue keeps room for the call's own events.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
    // The posters held off and the queue at most half full (a poster past its check may still
    // push one sound).
    const auto holdPosters = [&]
    {
        hold = true;
        return KemTestWaitUntil([&]
                                { return 2 * KemQueueGetCount(&logic_.eventQueue) < KemQueueGetCapacity(&logic_.eventQueue); });
    };
    const int rounds = getenv("KEM_LONG_TESTS") ? 20 : 4;
    for (int round = 0; round < rounds; ++round)
    {
        const uint32_t opened = sink.opens.load();
        ASSERT_TRUE(holdPosters());
        Join();
        hold = false;
        // A sound starts in this call, then the call ends under it.
        ASSERT_TRUE(KemTestWaitUntil([&] { return sink.opens.load() > opened; }));
        ASSERT_TRUE(holdPosters());
        PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
        hold = false;
        ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    }
    done = true;
    for (std::thread& t : posters)
        t.join();
    Drain();
    ASSERT_TRUE(KemTestWaitUntil([&] { return !logic_.sound.busy.load(); }));
    Drain();
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_SOUND_PLAYED), accepted.load());
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED), accepted.load());
    EXPECT_EQ(sink.opens.load(), sink.closes.load());
    EXPECT_EQ(sink.lastKind.load(), APP_LOGIC_SOUND_IN_CALL);
    EXPECT_FALSE(logic_.tonePlaying.load());
}

} // namespace

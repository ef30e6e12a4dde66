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
    std::atomic<uint32_t> accepted{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back(
            [&]
            {
                while (!done.load())
                {
                    if (AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND, &record, sizeof(record), &logic_))
                        accepted.fetch_add(1);
                    // Paced, so that the event queue keeps room for the call's own events.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
    const int rounds = getenv("KEM_LONG_TESTS") ? 20 : 4;
    for (int round = 0; round < rounds; ++round)
    {
        const uint32_t opened = sink.opens.load();
        Join();
        // A sound starts in this call, then the call ends under it.
        ASSERT_TRUE(KemTestWaitUntil([&] { return sink.opens.load() > opened; }));
        PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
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

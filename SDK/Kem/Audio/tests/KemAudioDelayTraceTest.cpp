#include <gtest/gtest.h>

#include <string>

#include "Audio/KemAudioDelayTrace.h"
#include "Audio/KemAudioKernels.h"
#include "Os/testing/KemLogRecorder.h"

namespace
{
const KemTime kMs = KEM_TIME_NS_PER_MS;

// Delays added every 10 ms of a virtual clock.
void AddEvery10Ms(KemAudioDelayTrace* t, KemTime* now, int count, KemTime delay)
{
    for (int i = 0; i < count; ++i, *now += 10 * kMs)
        KemAudioDelayTraceAdd(t, *now, delay);
}
} // namespace

// One line a second per stage with that second's mean and largest delay; nothing at all while
// the category's DEBUG level is off, and a second begun then is not finished later.
TEST(KemAudioDelayTrace, OneLineASecondOnlyWhileWanted)
{
    ASSERT_TRUE(KemAudioInitialize());
    KemAudioDelayTrace t;
    KemAudioDelayTraceInit(&t, "jitter buffer Ann");
    KemTime now = 1000 * KEM_TIME_NS_PER_S;
    AddEvery10Ms(&t, &now, 150, 500 * kMs); // nobody listens: not measured
    EXPECT_FALSE(KemAudioDelayTraceWanted());
    {
        KemLogRecorder log(KemAudioDelayTraceGetLogCategory());
        ASSERT_TRUE(KemAudioDelayTraceWanted());
        AddEvery10Ms(&t, &now, 50, 20 * kMs);
        AddEvery10Ms(&t, &now, 50, 60 * kMs);
        AddEvery10Ms(&t, &now, 1, -5 * kMs); // the 101st piece closes the second
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"DEBUG:Delay jitter buffer Ann: mean 39 ms max 60 ms over 101"});
        AddEvery10Ms(&t, &now, 99, 30 * kMs);
        EXPECT_EQ(1u, log.Lines().size()) << "a second not yet over";
        AddEvery10Ms(&t, &now, 2, 30 * kMs);
        EXPECT_EQ(2u, log.Lines().size());
        EXPECT_EQ("DEBUG:Delay jitter buffer Ann: mean 30 ms max 30 ms over 101", log.Lines().back());
    }
    AddEvery10Ms(&t, &now, 150, 700 * kMs);
    {
        KemLogRecorder log(KemAudioDelayTraceGetLogCategory());
        AddEvery10Ms(&t, &now, 101, 10 * kMs);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"DEBUG:Delay jitter buffer Ann: mean 10 ms max 10 ms over 101"});
    }
    KemAudioUninitialize();
}

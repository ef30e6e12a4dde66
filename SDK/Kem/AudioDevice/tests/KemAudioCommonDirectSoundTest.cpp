/*
 * Checks two things: that the DirectSound log category lives from the first initialize to the
 * matching last uninitialize, and which action the playback lead rule picks for a given queue
 * length. The first test needs the log core running before it registers the category, and takes it
 * down last. The second is plain arithmetic on a lead the caller holds, so it needs no set-up.
 */
#include <gtest/gtest.h>

#include "AudioDevice/KemAudioCommonDirectSound.h"
#include "Os/KemLog.h"

TEST(KemAudioCommonDirectSound, CountedSetUpKeepsTheCategoryUntilTheLastUser)
{
    ASSERT_TRUE(KemLogInitialize());
    EXPECT_EQ(KemAudioCommonDirectSoundGetLogCategory(), -1);
    ASSERT_TRUE(KemAudioCommonDirectSoundInitialize());
    int index = KemAudioCommonDirectSoundGetLogCategory();
    EXPECT_NE(index, -1);
    EXPECT_STREQ(KemLogGetCategoryName(index), "KemAudioCommonDirectSound");
    ASSERT_TRUE(KemAudioCommonDirectSoundInitialize());
    EXPECT_EQ(KemAudioCommonDirectSoundGetLogCategory(), index);
    KemAudioCommonDirectSoundUninitialize();
    EXPECT_EQ(KemAudioCommonDirectSoundGetLogCategory(), index);
    KemAudioCommonDirectSoundUninitialize();
    EXPECT_EQ(KemAudioCommonDirectSoundGetLogCategory(), -1);
    ASSERT_TRUE(KemAudioCommonDirectSoundInitialize());
    EXPECT_EQ(KemAudioCommonDirectSoundGetLogCategory(), index) << "the log core answers the known name";
    KemAudioCommonDirectSoundUninitialize();
    KemLogUninitialize();
}

TEST(KemAudioCommonDirectSound, PlaybackLeadFollowsTheQueue)
{
    // Frames at 1 per ms: minimum lead 20, maximum 100, steps of 5.
    const struct
    {
        // A queue shorter than the lead asks for a write, one from the lead up to twice the lead
        // waits, and a longer one is cleared: with lead 20, 19 writes, 40 waits and 41 clears. A
        // negative count is an underrun, which writes and also raises the lead.
        uint32_t lead;
        int32_t queued;
        KemAudioPlaybackLeadAction action;
        uint32_t leadAfter;
    } cases[] = {
        {20, 0, KemAudioPlaybackLeadWrite, 20},   {20, 19, KemAudioPlaybackLeadWrite, 20},
        {20, 20, KemAudioPlaybackLeadWait, 20},   {20, 40, KemAudioPlaybackLeadWait, 20},
        {20, 41, KemAudioPlaybackLeadClear, 20},  {20, -1, KemAudioPlaybackLeadWrite, 25},
        {95, -1, KemAudioPlaybackLeadWrite, 100}, {100, -1, KemAudioPlaybackLeadWrite, 100},
    };
    for (const auto& c : cases)
    {
        uint32_t lead = c.lead;
        EXPECT_EQ(KemAudioPlaybackLeadNext(&lead, 100, 5, c.queued), c.action) << c.lead << " " << c.queued;
        EXPECT_EQ(lead, c.leadAfter) << c.lead << " " << c.queued;
    }
    uint32_t lead = 20;
    // Sixteen steps of 5 from 20 land exactly on 100; the row that starts at 100 covers the clamp.
    for (int i = 0; i < 16; ++i)
        KemAudioPlaybackLeadNext(&lead, 100, 5, -1);
    EXPECT_EQ(lead, 100u) << "sixteen underruns stop at 100 ms";
}

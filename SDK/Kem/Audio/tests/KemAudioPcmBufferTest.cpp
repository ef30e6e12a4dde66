/*
 * Exercises PCM buffers that share one block of samples between copies, and media frames that
 * carry such a buffer as their payload. A buffer is constructed with its format and then gets
 * samples by Allocate, SetData, a copy or an assignment; a frame built from it holds a buffer of
 * its own over the same block. Objects are ended by explicit Destruct calls, after which the tests
 * ask the allocator for zero live blocks and zero bad frees, so a leaked or doubly released block
 * shows up.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Audio/KemAudioPcmBuffer.h"
#include "Audio/KemMediaFrame.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
TEST(KemAudioPcmBuffer, SharesSamplesAndComparesBytes)
{
    KemTestAllocator alloc;
    {
        const int16_t samples[6] = {1, -2, 3, -4, 5, -6};
        KemAudioPcmBuffer a, b, c, empty;
        KemAudioPcmBufferConstruct(&a, 16, 16000, 2, alloc.get());
        ASSERT_TRUE(KemAudioPcmBufferAllocate(&a, 6, samples));
        // The count covers both channels: 6 samples of 16 bits are 6 * 16 / 8 = 12 bytes, not 24.
        EXPECT_EQ(KemAudioPcmBufferGetDataBuffer(&a)->length, 12u);
        KemAudioPcmBufferConstructCopy(&b, &a);
        EXPECT_EQ(KemAudioPcmBufferGetSamples(&a), KemAudioPcmBufferGetSamples(&b)) << "copies share the block";
        EXPECT_FALSE(KemAudioPcmBufferIsUnique(&a));
        // Equal bytes in another block compare equal.
        KemAudioPcmBufferConstruct(&c, 16, 16000, 2, alloc.get());
        ASSERT_TRUE(KemAudioPcmBufferAllocate(&c, 6, samples));
        EXPECT_TRUE(KemAudioPcmBufferEqual(&a, &c));
        EXPECT_FALSE(KemAudioPcmBufferLess(&a, &c));
        // Writers make their buffer unique first; the other copy keeps its samples.
        ASSERT_TRUE(KemAudioPcmBufferMakeUnique(&b));
        // b's move to a block of its own gave up its hold on the first one, so a is alone again; c
        // never shared it, because Allocate copied the samples.
        EXPECT_TRUE(KemAudioPcmBufferIsUnique(&a));
        KemAudioPcmBufferGetSamples(&b)[0] = 100;
        EXPECT_EQ(KemAudioPcmBufferGetSamples(&a)[0], 1);
        EXPECT_FALSE(KemAudioPcmBufferEqual(&a, &b));
        EXPECT_TRUE(KemAudioPcmBufferLess(&a, &b));
        // The description orders before the bytes.
        KemAudioPcmBufferConstruct(&empty, 16, 8000, 2, alloc.get());
        // empty comes first through its lower rate, 8000 against 16000, although it has no samples
        // to compare.
        EXPECT_TRUE(KemAudioPcmBufferLess(&empty, &a));
        EXPECT_EQ(KemAudioPcmBufferGetSamples(&empty), nullptr);
        EXPECT_EQ(KemAudioPcmBufferGetDataBuffer(&empty), nullptr);
        EXPECT_TRUE(KemAudioPcmBufferIsUnique(&empty));
        // Assignment shares and drops the old block; self-assignment keeps it.
        KemAudioPcmBufferAssign(&c, &a);
        KemAudioPcmBufferAssign(&c, &c);
        EXPECT_EQ(KemAudioPcmBufferGetSamples(&c), KemAudioPcmBufferGetSamples(&a));
        // SetData refuses a view too short for the count.
        EXPECT_FALSE(KemAudioPcmBufferSetData(&empty, 7, KemAudioPcmBufferGetDataBuffer(&a)));
        // The view holds 12 bytes: 7 samples would need 14 and are refused above, while 6 need
        // exactly 12.
        EXPECT_TRUE(KemAudioPcmBufferSetData(&empty, 6, KemAudioPcmBufferGetDataBuffer(&a)));
        EXPECT_EQ(KemAudioPcmBufferGetSampleCount(&empty), 6u);
        // Below one byte no block is made.
        KemAudioPcmBuffer tiny;
        KemAudioPcmBufferConstruct(&tiny, 4, 8000, 1, alloc.get());
        // One 4-bit sample is 4 / 8 = 0 whole bytes, so success here does not promise a data
        // buffer.
        EXPECT_TRUE(KemAudioPcmBufferAllocate(&tiny, 1, nullptr));
        EXPECT_EQ(KemAudioPcmBufferGetDataBuffer(&tiny), nullptr);
        for (KemAudioPcmBuffer* p : {&a, &b, &c, &empty, &tiny})
            KemAudioPcmBufferDestruct(p);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

TEST(KemMediaFrame, PcmFramesShareAndOutliveTheirSource)
{
    KemTestAllocator alloc;
    {
        std::vector<int16_t> samples(320, 7);
        KemAudioPcmBuffer pcm;
        KemAudioPcmBufferConstruct(&pcm, 16, 16000, 1, alloc.get());
        ASSERT_TRUE(KemAudioPcmBufferAllocate(&pcm, 320, samples.data()));
        KemMediaFrame* source = new KemMediaFrame;
        ASSERT_NE(KemMediaFrameConstructPcm(source, &pcm, 111, 222, alloc.get()), nullptr);
        // The frame has its own share of the block, so the caller's buffer may end right after
        // construction.
        KemAudioPcmBufferDestruct(&pcm);
        source->sequence = 9;
        source->level = -30;
        source->levelPresent = 1;
        KemMediaFrame copy;
        ASSERT_NE(KemMediaFrameConstructCopy(&copy, source), nullptr);
        EXPECT_NE(KemMediaFrameGetPcmBuffer(&copy), KemMediaFrameGetPcmBuffer(source)) << "a buffer of its own";
        EXPECT_EQ(KemAudioPcmBufferGetSamples(KemMediaFrameGetPcmBuffer(&copy)),
                  KemAudioPcmBufferGetSamples(KemMediaFrameGetPcmBuffer(source)));
        // Destruct releases what the frame holds but not the frame itself, which came from new, so
        // delete has to follow it.
        KemMediaFrameDestruct(source);
        delete source;
        // Reading the last of the 320 samples after the source is gone shows that the remaining
        // share keeps the block alive.
        EXPECT_EQ(KemAudioPcmBufferGetSamples(KemMediaFrameGetPcmBuffer(&copy))[319], 7);
        EXPECT_EQ(copy.time1, 111);
        EXPECT_EQ(copy.time2, 222);
        EXPECT_EQ(copy.sequence, 9);
        EXPECT_EQ(copy.level, -30);

        // Assignment across payload kinds.
        KemMediaFormat raw;
        KemMediaFormatConstructFromString(&raw, "raw ");
        const char bytes[5] = "abcd";
        KemMediaFrame other;
        ASSERT_NE(KemMediaFrameConstructFormatted(&other, bytes, 4, &raw, 1, 2, alloc.get()), nullptr);
        EXPECT_EQ(KemMediaFrameGetPcmBuffer(&other), nullptr);
        EXPECT_EQ(memcmp(other.payload, "abcd", 4), 0);
        // other still owns a raw payload here; the assignment has to release it while changing
        // kind, or the live block count at the end would not be zero.
        ASSERT_NE(KemMediaFrameAssign(&other, &copy), nullptr);
        EXPECT_TRUE(KemMediaFrameIsPcm(&other));
        EXPECT_EQ(KemAudioPcmBufferGetSampleCount(KemMediaFrameGetPcmBuffer(&other)), 320u);
        // Both sides already share one block now, so the target must give up its old share without
        // taking the samples from the source.
        ASSERT_NE(KemMediaFrameAssign(&copy, &other), nullptr);
        KemMediaFrameDestruct(&other);
        KemMediaFrameDestruct(&copy);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

TEST(KemMediaFrame, EveryAllocationFailureLeavesNothing)
{
    // Round n makes the nth allocation fail on a new allocator. If the chain needed four
    // allocations, rounds 1 to 4 would break at successive steps, and round 5 would run through
    // and end the loop.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator alloc;
        KemAudioPcmBuffer pcm;
        KemAudioPcmBufferConstruct(&pcm, 16, 48000, 2, alloc.get());
        alloc.FailAt(n);
        bool done = false;
        if (KemAudioPcmBufferAllocate(&pcm, 960, nullptr))
        {
            KemMediaFrame frame, copy;
            if (KemMediaFrameConstructPcm(&frame, &pcm, 0, 0, alloc.get()))
            {
                // A failed copy gets no Destruct, so ConstructCopy itself has to give back
                // whatever it had taken.
                if (KemMediaFrameConstructCopy(&copy, &frame))
                {
                    KemMediaFrameDestruct(&copy);
                    done = true;
                }
                KemMediaFrameDestruct(&frame);
            }
            else
            {
                EXPECT_EQ(frame.payload, nullptr);
            }
        }
        // This also runs after a failed Allocate, so a buffer in that state must still accept
        // Destruct.
        KemAudioPcmBufferDestruct(&pcm);
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
        EXPECT_EQ(alloc.BadFrees(), 0u) << n;
        if (done)
            break;
        // Bounds the loop: if round 20 is reached without a complete run, the test fails instead
        // of going on forever.
        ASSERT_LT(n, 20u);
    }
}
} // namespace

#include "memory/PlatformMemoryRelease.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Freed small blocks (below the allocator's own mapping threshold, the kind a call's buffers and
// records are) stay resident until released: the release gives most of them back, and what is
// still allocated reads as it was written. Under a sanitizer the allocator is the sanitizer's,
// which keeps freed memory in quarantine: there the release only has to be harmless.
TEST(PlatformMemoryRelease, FreedBlocksLeaveTheResidentSizeAndLiveOnesKeepTheirBytes)
{
    constexpr size_t kBlock = 4096, kBlocks = 16384; // 64 MiB
    std::vector<char*> blocks;
    blocks.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i)
    {
        char* b = static_cast<char*>(malloc(kBlock));
        ASSERT_NE(b, nullptr);
        memset(b, (int)(i & 0x7f) + 1, kBlock);
        blocks.push_back(b);
    }
    // Every sixteenth block stays, so that no free run lies at the heap's top to be given back by
    // free() itself; the runs between them (60 KiB each) are what the release can give.
    for (size_t i = 0; i < kBlocks; ++i)
        if (i % 16 != 15)
            free(blocks[i]);
    const size_t before = PlatformMemoryResidentBytes();
    ASSERT_GT(before, 0u);
    const bool released = PlatformMemoryReleaseFreed();
    const size_t after = PlatformMemoryResidentBytes();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)released;
    (void)after;
#else
    ASSERT_TRUE(released);
    // 60 MiB freed; the pages at each run's ends stay with their live neighbours.
    EXPECT_GT(before - after, (size_t)32 << 20) << before << " -> " << after;
#endif
    for (size_t i = 15; i < kBlocks; i += 16)
    {
        ASSERT_EQ(blocks[i][0], (char)((i & 0x7f) + 1)) << i;
        ASSERT_EQ(blocks[i][kBlock - 1], (char)((i & 0x7f) + 1)) << i;
        free(blocks[i]);
    }
}

// Motion-adaptive deinterlacer: the block decision, the rewrite, the frame step with its
// reference handling, and what other holders of a frame's planes see.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Video/KemVideoDeinterlacer.h"
#include "Video/KemYuv420Image.h"

namespace
{
typedef std::function<int(int x, int y)> Pattern;

// Base picture: even lines 100, odd lines 120 (a rewrite always changes it).
int Striped(int, int y)
{
    return (y & 1) ? 120 : 100;
}

struct Frame
{
    KemYuv420Image image;
    Frame(KemAllocator* a, uint32_t w, uint32_t h, const Pattern& p, uint8_t chroma = 128)
    {
        EXPECT_TRUE(KemYuv420ImageConstruct(&image, w, h, a, a));
        Fill(p);
        for (uint32_t y = 0; y < h / 2; ++y)
        {
            memset(KemYuv420ImageGetU(&image) + y * KemYuv420ImageGetUStride(&image), chroma, w / 2);
            memset(KemYuv420ImageGetV(&image) + y * KemYuv420ImageGetVStride(&image), chroma, w / 2);
        }
    }
    ~Frame() { KemYuv420ImageDestruct(&image); }
    void Fill(const Pattern& p)
    {
        for (uint32_t y = 0; y < Height(); ++y)
            for (uint32_t x = 0; x < Width(); ++x)
                At(x, y) = uint8_t(p(int(x), int(y)));
    }
    uint32_t Width() const { return KemYuv420ImageGetWidth(&image); }
    uint32_t Height() const { return KemYuv420ImageGetHeight(&image); }
    uint8_t& At(uint32_t x, uint32_t y) const
    {
        return KemYuv420ImageGetY(&image)[y * KemYuv420ImageGetYStride(&image) + x];
    }
    std::vector<uint8_t> Luma() const
    {
        std::vector<uint8_t> v;
        for (uint32_t y = 0; y < Height(); ++y)
            for (uint32_t x = 0; x < Width(); ++x)
                v.push_back(At(x, y));
        return v;
    }
};

class KemVideoDeinterlacerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemVideoDeinterlacerConstruct(&d, alloc.get())); }
    void TearDown() override
    {
        KemVideoDeinterlacerDestruct(&d);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    // Runs the frame step and tells whether the frame's luma changed.
    bool Changed(Frame& f)
    {
        const std::vector<uint8_t> before = f.Luma();
        EXPECT_TRUE(KemVideoDeinterlacerProcess(&d, &f.image));
        return f.Luma() != before;
    }
    KemTestAllocator alloc;
    KemVideoDeinterlacer d;
};

TEST_F(KemVideoDeinterlacerTest, BlockDecision)
{
    struct Case
    {
        const char* name;
        Pattern frame; // the second frame; the first (the reference) is Striped
        bool rewritten;
    } cases[] = {
        {"identical", Striped, false},
        {"4 pixels differ by 11", [](int x, int y) { return Striped(x, y) + (y == 4 && x < 4 ? 11 : 0); }, false},
        {"5 pixels differ by 11", [](int x, int y) { return Striped(x, y) + (y == 4 && x < 5 ? 11 : 0); }, true},
        {"all pixels rose by 4", [](int x, int y) { return Striped(x, y) + (x < 16 && y < 16 ? 4 : 0); }, true},
        {"64 up and 64 down by 4",
         [](int x, int y) {
             const int i = y * 16 + x;
             return Striped(x, y) + (x >= 16 || y >= 16 ? 0 : i < 64 ? 4 : i < 128 ? -4 : 0);
         },
         false},
        {"difference sum above 1024 with few changed pixels",
         [](int x, int y) {
             // 120 pixels off by 9 either way: none counts as changed, the sums cancel, but
             // the differences add up to 1080.
             const int i = y * 16 + x;
             return Striped(x, y) + (x >= 16 || y >= 16 || i >= 120 ? 0 : (i & 1) ? -9 : 9);
         },
         true},
    };
    for (const Case& c : cases)
    {
        KemVideoDeinterlacerDestruct(&d);
        ASSERT_TRUE(KemVideoDeinterlacerConstruct(&d, alloc.get()));
        Frame first(alloc.get(), 32, 32, Striped);
        EXPECT_FALSE(Changed(first)) << "the first frame passes";
        Frame second(alloc.get(), 32, 32, c.frame);
        const std::vector<uint8_t> before = second.Luma();
        EXPECT_TRUE(KemVideoDeinterlacerProcess(&d, &second.image));
        const std::vector<uint8_t> after = second.Luma();
        bool blockChanged = false, restChanged = false;
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x)
                (x < 16 && y < 16 ? blockChanged : restChanged) |= before[y * 32 + x] != after[y * 32 + x];
        EXPECT_EQ(blockChanged, c.rewritten) << c.name;
        EXPECT_FALSE(restChanged) << c.name;
    }
}

TEST_F(KemVideoDeinterlacerTest, RewriteFormulas)
{
    Frame first(alloc.get(), 32, 32, [](int, int) { return 0; });
    Changed(first);
    // Changed everywhere: rows of value 10·y (y < 32).
    Frame second(alloc.get(), 32, 32, [](int x, int y) { return 10 * y + (x & 1); });
    ASSERT_TRUE(Changed(second));
    for (uint32_t x = 0; x < 32; x += 7)
    {
        const int c = x & 1;
        // Line 0 copies line 1 as captured.
        EXPECT_EQ(second.At(x, 0), 10 + c);
        // Line 1 (odd): (line 2 + 6·line 1 + new line 0 + 4) >> 3.
        const int l1 = (20 + c + 6 * (10 + c) + (10 + c) + 4) >> 3;
        EXPECT_EQ(second.At(x, 1), l1);
        // Line 2 (even): mean of line 3 as captured and the new line 1.
        EXPECT_EQ(second.At(x, 2), (30 + c + l1 + 1) >> 1);
        // Line 16 (first line of the lower block row) reads the rewritten line 15.
        const int l15 = second.At(x, 15);
        EXPECT_EQ(second.At(x, 16), (170 + c + l15 + 1) >> 1);
        // The last line of the last block row stays.
        EXPECT_EQ(second.At(x, 31), 310 % 256 + c);
    }
}

TEST_F(KemVideoDeinterlacerTest, OnlyWholeBlocksAreExamined)
{
    Frame first(alloc.get(), 40, 40, [](int, int) { return 0; });
    Changed(first);
    Frame second(alloc.get(), 40, 40, [](int x, int y) { return (y & 1) ? 200 : 20 + x; });
    const std::vector<uint8_t> before = second.Luma();
    ASSERT_TRUE(Changed(second));
    const std::vector<uint8_t> after = second.Luma();
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x)
        {
            if (x >= 32 || y >= 32)
            {
                ASSERT_EQ(after[y * 40 + x], before[y * 40 + x]) << x << "," << y;
            }
        }
}

TEST_F(KemVideoDeinterlacerTest, ReferenceIsTheFilteredFrameAndASizeChangeStartsAgain)
{
    Frame a(alloc.get(), 32, 32, Striped);
    EXPECT_FALSE(Changed(a));
    Frame b(alloc.get(), 32, 32, [](int x, int y) { return Striped(x, y) + 30; }, 90);
    EXPECT_TRUE(Changed(b));
    // The same input again matches the filtered b only where b was left alone: the filtered
    // picture is the reference, so the captured b differs from it and is filtered again.
    Frame b2(alloc.get(), 32, 32, [](int x, int y) { return Striped(x, y) + 30; }, 90);
    EXPECT_TRUE(Changed(b2));
    // The filtered b2 itself passes unchanged against its own copy, chroma included.
    Frame b3(alloc.get(), 32, 32, [](int, int) { return 0; }, 90);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            b3.At(x, y) = b2.At(x, y);
    EXPECT_FALSE(Changed(b3));
    const KemYuv420Image* ref = &d.images[d.referenceIndex];
    EXPECT_EQ(KemYuv420ImageGetU(ref)[0], 90);
    // Another size passes unchanged and becomes the reference.
    Frame c(alloc.get(), 48, 32, [](int x, int) { return x; });
    EXPECT_FALSE(Changed(c));
    EXPECT_EQ(KemYuv420ImageGetWidth(&d.images[d.referenceIndex]), 48u);
}

TEST_F(KemVideoDeinterlacerTest, ReferenceIsReadWithItsOwnPitch)
{
    // A reference of equal size but a wider pitch than the frame's.
    std::vector<uint8_t> reference(32 * 100, 0), frame(32 * 32), sameLayout(32 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            reference[y * 100 + x] = uint8_t(Striped(x, y));
            frame[y * 32 + x] = uint8_t(Striped(x, y) + (x >= 16 && y < 16 ? 40 : 0));
        }
    std::vector<uint8_t> compact(32 * 32);
    for (int y = 0; y < 32; ++y)
        memcpy(&compact[y * 32], &reference[y * 100], 32);
    sameLayout = frame;
    KemVideoDeinterlacerFilterPlane(32, 32, &d, frame.data(), 32, reference.data(), 100);
    KemVideoDeinterlacerFilterPlane(32, 32, &d, sameLayout.data(), 32, compact.data(), 32);
    EXPECT_EQ(frame, sameLayout);
    // Only the changed block (top right) was rewritten.
    EXPECT_EQ(frame[0], 100);
    EXPECT_NE(frame[1 * 32 + 20], 160);
}

TEST_F(KemVideoDeinterlacerTest, AFrameSharedWithAnotherHolderIsFilteredOnlyForItself)
{
    Frame first(alloc.get(), 32, 32, Striped);
    Changed(first);
    Frame second(alloc.get(), 32, 32, [](int x, int y) { return Striped(x, y) + 50; });
    KemYuv420Image other;
    KemYuv420ImageConstructCopy(&other, &second.image); // e.g. the local preview
    const std::vector<uint8_t> captured = second.Luma();
    EXPECT_TRUE(Changed(second));
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            ASSERT_EQ(KemYuv420ImageGetY(&other)[y * KemYuv420ImageGetYStride(&other) + x], captured[y * 32 + x]);
    KemYuv420ImageDestruct(&other);
}

TEST(KemVideoDeinterlacer, AllocationFailuresAreSurvived)
{
    KemTestAllocator alloc;
    // Construction: every failing allocation gives null and leaves nothing.
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        KemVideoDeinterlacer d;
        if (KemVideoDeinterlacerConstruct(&d, alloc.get()))
        {
            KemVideoDeinterlacerDestruct(&d);
            break;
        }
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
        ASSERT_LT(n, 20u);
    }
    alloc.FailAt(0);
    // Storing the first reference: whichever allocation fails, the step succeeds, the frame
    // passes, the reference is dropped and the caller's planes are never written through it.
    for (uint64_t n = 1; n < 20; ++n)
    {
        KemVideoDeinterlacer d;
        ASSERT_TRUE(KemVideoDeinterlacerConstruct(&d, alloc.get()));
        Frame first(alloc.get(), 32, 32, Striped, 11);
        alloc.FailAt(n);
        EXPECT_TRUE(KemVideoDeinterlacerProcess(&d, &first.image));
        alloc.FailAt(0);
        Frame second(alloc.get(), 32, 32, [](int x, int y) { return Striped(x, y) + 60; }, 22);
        const std::vector<uint8_t> firstLuma = first.Luma();
        EXPECT_TRUE(KemVideoDeinterlacerProcess(&d, &second.image));
        EXPECT_EQ(first.Luma(), firstLuma) << n;
        EXPECT_EQ(KemYuv420ImageGetU(&first.image)[0], 11) << n;
        KemVideoDeinterlacerDestruct(&d);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}
} // namespace

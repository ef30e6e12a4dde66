// The aligned allocator, media formats, image planes, YUV 4:2:0 images and frames: geometry,
// sharing and copy-on-write, the crop windows of holders that share planes, payload
// ownership, and every construct path walked with a failing allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Os/testing/KemTestAllocator.h"
#include "Video/KemAlignedAllocator.h"
#include "Video/KemMediaFormat.h"
#include "Video/KemVideoFrame.h"
#include "Video/KemYuv420Image.h"

namespace
{
// A parent that hands out the addresses a test chooses inside one arena.
struct FixedParent
{
    // Must stay the first member: the callbacks receive a pointer to base and cast it back to
    // FixedParent, which works only while both share one address.
    KemAllocator base;
    // The arena starts on a 64-byte boundary, so offset alone fixes the low bits of the address
    // handed out.
    alignas(64) uint8_t arena[256];
    size_t offset = 0;
    uint32_t lastSize = 0, freedSize = 0;
    void* freed = nullptr;
    static void* Allocate(KemAllocator* a, uint32_t size)
    {
        auto* self = reinterpret_cast<FixedParent*>(a);
        self->lastSize = size;
        // Each call returns the same address for the same offset and nothing marks it as used, so
        // only one block can be in use at a time. A request that would run past the arena gets
        // null.
        return size + self->offset <= sizeof(self->arena) ? self->arena + self->offset : nullptr;
    }
    static void Deallocate(KemAllocator* a, void* block, uint32_t size)
    {
        auto* self = reinterpret_cast<FixedParent*>(a);
        self->freed = block;
        // Nothing is released; the address and size are only recorded, so a test can compare them
        // with what Allocate handed out and was asked for.
        self->freedSize = size;
    }
    FixedParent() { KemAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, nullptr); }
};

// Runs construct with the N-th allocation failing for N = 1, 2, ... until it succeeds; every
// failure must leave nothing allocated. Returns the number of allocations of a success.
int WalkFailures(KemTestAllocator& allocator, const std::function<bool()>& construct,
                 const std::function<void()>& destruct)
{
    const size_t baseline = allocator.LiveBlocks(); // blocks the test itself holds
    // The limit of 64 stops the loop if a construct path never succeeds.
    for (int n = 1; n < 64; ++n)
    {
        allocator.FailAt(uint64_t(n));
        const bool ok = construct();
        // Turns the failure off before anything else runs, so a trigger that was not reached can't
        // strike in destruct or in the next test step.
        allocator.FailAt(0);
        if (ok)
        {
            destruct();
            EXPECT_EQ(allocator.LiveBlocks(), baseline);
            EXPECT_EQ(allocator.BadFrees(), 0u);
            // Success at n means the n-th allocation was never requested, so n - 1 were made. An
            // image needing 6 fails for n = 1 to 6, succeeds at 7 and returns 6. This relies on
            // construct reporting every failed allocation.
            return n - 1;
        }
        // A failed construct has to release its earlier allocations itself, because destruct is
        // called only after a success.
        EXPECT_EQ(allocator.LiveBlocks(), baseline) << "after failing allocation " << n;
    }
    ADD_FAILURE() << "never succeeded";
    return -1;
}
} // namespace

// ---- aligned allocator -------------------------------------------------------------------------

TEST(KemAlignedAllocator, AlignsStrictlyAboveTheHeaderAndFreesByAddressAlone)
{
    FixedParent parent;
    parent.offset = 4; // raw address ends in 4: header end is 12 (hex C), the block starts at 16
    KemAlignedAllocator a;
    ASSERT_TRUE(KemAlignedAllocatorConstruct(&a, 0, &parent.base)); // 0 selects 16
    EXPECT_EQ(a.alignment, 16);
    uint8_t* block = static_cast<uint8_t*>(KemAllocatorAllocate(&a.base, 100));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    // Raw offset 4 plus an 8-byte header ends at 12, and the next multiple of 16 is 16, which is
    // 12 bytes above the raw address.
    EXPECT_EQ(block - (parent.arena + 4), 12);
    // The parent is asked for the size plus one full alignment plus the 8-byte header, enough for
    // whatever address it returns.
    EXPECT_EQ(parent.lastSize, 100u + 16 + 8);
    // Given back with size 0, as picture buffers do: the parent still gets its own size.
    KemAllocatorDeallocate(&a.base, block, 0);
    EXPECT_EQ(parent.freed, parent.arena + 4);
    EXPECT_EQ(parent.freedSize, 100u + 16 + 8);

    parent.offset = 8; // an already aligned header end still moves up by a whole alignment
    block = static_cast<uint8_t*>(KemAllocatorAllocate(&a.base, 1));
    // The header ends at offset 16, so the block moves on to 32, the largest shift possible. The
    // 1-byte block then ends 25 bytes above the raw address, exactly the 1 + 16 + 8 requested.
    EXPECT_EQ(block - (parent.arena + 8), 16 + 8 - 0);
    KemAlignedAllocatorDestruct(&a);
}

TEST(KemAlignedAllocator, EveryAlignmentAndParentFailure)
{
    KemTestAllocator parent;
    // 128 is the largest power of two that fits the uint8_t alignment parameter.
    for (int alignment : {1, 2, 4, 8, 32, 64, 128})
    {
        KemAlignedAllocator a;
        ASSERT_TRUE(KemAlignedAllocatorConstruct(&a, uint8_t(alignment), parent.get()));
        // A request for 0 bytes must still give a valid, aligned block that can be freed. 4096 is
        // larger than every alignment tested.
        for (uint32_t size : {0u, 1u, 7u, 4096u})
        {
            uint8_t* b = static_cast<uint8_t*>(KemAllocatorAllocate(&a.base, size));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % uint32_t(alignment), 0u);
            std::memset(b, 0xA5, size); // ASan: the block lies inside the raw block
            // Freeing with 0 for one size and the true size for the others shows that the caller's
            // size makes no difference to what the parent gets back, which BadFrees confirms
            // below.
            KemAllocatorDeallocate(&a.base, b, size == 7 ? 0 : size);
        }
        KemAlignedAllocatorDestruct(&a);
    }
    EXPECT_EQ(parent.LiveBlocks(), 0u);
    EXPECT_EQ(parent.BadFrees(), 0u);
    KemAlignedAllocator a;
    EXPECT_EQ(KemAlignedAllocatorConstruct(&a, 3, parent.get()), nullptr); // not a power of two
    ASSERT_TRUE(KemAlignedAllocatorConstruct(&a, 16, parent.get()));
    parent.FailAt(1);
    EXPECT_EQ(KemAllocatorAllocate(&a.base, 10), nullptr);
    parent.SetMaxSize(100);
    // 90 + 16 + 8 = 114 is over the limit of 100, although 90 alone would fit.
    EXPECT_EQ(KemAllocatorAllocate(&a.base, 90), nullptr); // with its header it exceeds the parent
    // Adding 24 in 32 bits would wrap to 23. The request has to be refused, since a 23-byte block
    // would look like a success.
    EXPECT_EQ(KemAllocatorAllocate(&a.base, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(parent.LiveBlocks(), 0u);
}

// ---- media formats ---------------------------------------------------------------------------------

TEST(KemMediaFormat, TextFormsAndTheVideoTable)
{
    const struct
    {
        const char* text;
        uint32_t value;
        const char* printed;
    } cases[] = {
        {"YUY2", KemMediaFormatCode("YUY2"), "YUY2"},
        {"I420", 808596553u, "I420"},
        {"12", 12, "12"},
        {"7", 7, "7"},
        {"07", 7, "7"},
        {"40", uint32_t('4') | uint32_t('0') << 8, "40"},
        {"123", uint32_t('1') | uint32_t('2') << 8 | uint32_t('3') << 16, "123"},
        {"raw ", KemMediaFormatCode("raw "), "raw "},
        {"LONGER", KemMediaFormatCode("LONG"), "LONG"},
        {"", 0, "0"},
    };
    for (const auto& c : cases)
    {
        KemMediaFormat f;
        KemMediaFormatConstructFromString(&f, c.text);
        EXPECT_EQ(KemMediaFormatGetValue(&f), c.value) << c.text;
        // Four characters and the terminating zero.
        char buffer[5];
        EXPECT_STREQ(KemMediaFormatToString(&f, buffer), c.printed) << c.text;
    }
    KemMediaFormat forty;
    KemMediaFormatConstruct(&forty, 40);
    char buffer[5];
    // The number 40 is no longer printed in decimal but as the character with that code. It
    // differs from the text 40, whose two characters make 0x3034.
    EXPECT_STREQ(KemMediaFormatToString(&forty, buffer), "(");

    for (const char* code : {"MJPG", "L565"})
    {
        KemMediaFormat f;
        KemMediaFormatConstructFromString(&f, code);
        EXPECT_FALSE(KemVideoFormatIsSupported(&f)) << code;
    }
    // These are the values that print as plain numbers, and none of them names a supported video
    // format.
    for (uint32_t n = 1; n < 40; ++n)
    {
        KemMediaFormat f;
        KemMediaFormatConstruct(&f, n);
        EXPECT_FALSE(KemVideoFormatIsSupported(&f));
    }
    KemMediaFormat nv21;
    KemMediaFormatConstructFromString(&nv21, "NV21");
    EXPECT_TRUE(KemVideoFormatIsSupported(&nv21));

    KemTestAllocator allocator;
    KemVector_KemMediaFormat formats;
    KemVector_KemMediaFormatConstructDefault(&formats, allocator.get());
    KemMediaFormat star;
    KemMediaFormatConstructFromString(&star, "*420");
    ASSERT_TRUE(KemVector_KemMediaFormatPushBack(&formats, &star));
    ASSERT_TRUE(KemVideoFormatsInsertAll(&formats));
    // One entry was there before and 23 are added. The table brings its own *420 entry, and the
    // duplicate is kept, as the first and last entries show.
    ASSERT_EQ(KemVector_KemMediaFormatSize(&formats), 24u);
    EXPECT_TRUE(KemMediaFormatEqual(formats.begin, &star));
    EXPECT_TRUE(KemMediaFormatEqual(formats.begin + 23, &star));
    EXPECT_EQ(formats.begin[19].value, KemMediaFormatCode("raw "));
    allocator.FailAt(1); // growing fails: reported, the vector unchanged
    // An empty vector has to allocate for its first entries, so the very first allocation is the
    // one that fails.
    KemVector_KemMediaFormat small;
    KemVector_KemMediaFormatConstructDefault(&small, allocator.get());
    EXPECT_FALSE(KemVideoFormatsInsertAll(&small));
    EXPECT_EQ(KemVector_KemMediaFormatSize(&small), 0u);
    KemVector_KemMediaFormatDestruct(&small);
    KemVector_KemMediaFormatDestruct(&formats);
}

// ---- planes and images ----------------------------------------------------------------------------------

TEST(KemYuv420Image, Geometry)
{
    KemTestAllocator allocator;
    KemYuv420Image image;
    ASSERT_TRUE(KemYuv420ImageConstruct(&image, 7, 5, nullptr, allocator.get()));
    const KemImagePlane* y = &image.planes[0];
    EXPECT_EQ(KemImagePlaneGetPitch(y), 64);
    EXPECT_EQ(y->storage->storageSize, 64u * 64);
    for (int i = 1; i < 3; ++i)
    {
        EXPECT_EQ(KemImagePlaneGetPitch(&image.planes[i]), 32);
        EXPECT_EQ(image.planes[i].storage->storageSize, 32u * 32);
        // Chroma sizes are halved and rounded down: 7 becomes 3 and 5 becomes 2. The storage is
        // much larger than the visible size.
        EXPECT_EQ(KemImagePlaneGetWidth(&image.planes[i]), 3);
        EXPECT_EQ(KemImagePlaneGetHeight(&image.planes[i]), 2);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(KemYuv420ImageGetY(&image)) % 16, 0u);
    KemYuv420ImageDestruct(&image);

    ASSERT_TRUE(KemYuv420ImageConstructWithBorder(&image, 640, 480, 32, 16, nullptr, allocator.get()));
    // The border counts on both sides: 640 + 2 × 32 = 704 samples across and 480 + 2 × 32 = 544
    // rows.
    EXPECT_EQ(KemYuv420ImageGetYStride(&image), 704);
    EXPECT_EQ(image.planes[0].storage->storageSize, 704u * 544);
    // The first visible sample lies 32 rows down and 32 samples in, so code may step up to 32
    // samples outside the picture and stay within the storage.
    EXPECT_EQ(KemYuv420ImageGetY(&image) - KemImagePlaneGetStorage(&image.planes[0]), 32 * 704 + 32);
    EXPECT_EQ(KemYuv420ImageGetUStride(&image), 352);
    KemYuv420ImageDestruct(&image);

    KemImagePlane plane;
    EXPECT_EQ(KemImagePlaneConstruct(&plane, 8, 8, 16, 0, 0, nullptr, allocator.get()), nullptr);
    // The two images above made six allocations each, one record and one storage block for each of
    // three planes. An unchanged total proves the plane was rejected before its first allocation.
    EXPECT_EQ(allocator.Allocations(), 12u); // refused before allocating anything
    // The product of the sizes is 2^60, whose low 32 bits are 0. A size computed in 32 bits would
    // wrap to a tiny block, so this has to fail, and without leaving a block behind.
    EXPECT_EQ(KemImagePlaneConstruct(&plane, 0x40000000u, 0x40000000u, 8, 0, 64, nullptr, allocator.get()),
              nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(KemYuv420Image, CopyOnWriteBetweenTwoHolders)
{
    KemTestAllocator allocator;
    KemYuv420Image a, b;
    ASSERT_TRUE(KemYuv420ImageConstruct(&a, 16, 8, nullptr, allocator.get()));
    std::memset(KemYuv420ImageGetY(&a), 40, 16);
    // Copies no samples: both images now refer to the same storage, and so neither of them may
    // write to it.
    KemYuv420ImageConstructCopy(&b, &a);
    EXPECT_FALSE(KemYuv420ImageIsWritable(&a));
    EXPECT_FALSE(KemYuv420ImageIsWritable(&b));
    EXPECT_EQ(KemYuv420ImageGetY(&a), KemYuv420ImageGetY(&b));
    ASSERT_TRUE(KemYuv420ImageMakeWritableCopy(&b));
    // Once b has moved to its own storage, a is the only holder left and becomes writable without
    // any call on it.
    EXPECT_TRUE(KemYuv420ImageIsWritable(&a));
    EXPECT_TRUE(KemYuv420ImageIsWritable(&b));
    EXPECT_NE(KemYuv420ImageGetY(&a), KemYuv420ImageGetY(&b));
    EXPECT_EQ(KemYuv420ImageGetY(&b)[3], 40);
    // Writing is allowed here only because b was made writable first. Through a shared plane the
    // change would show up in a as well.
    KemYuv420ImageGetY(&b)[3] = 99; // later writes never reach the other holder
    EXPECT_EQ(KemYuv420ImageGetY(&a)[3], 40);

    // A failing make-writable leaves the plane shared and unchanged.
    KemYuv420Image c;
    KemYuv420ImageConstructCopy(&c, &a);
    uint8_t* before = KemYuv420ImageGetY(&c);
    // Counts from this call. The new storage has to exist before the old one is let go, otherwise
    // a failure would leave the plane without samples.
    allocator.FailAt(2); // the record succeeds, the storage fails
    EXPECT_FALSE(KemImagePlaneMakeWritableCopy(&c.planes[0]));
    EXPECT_EQ(KemYuv420ImageGetY(&c), before);
    EXPECT_FALSE(KemImagePlaneIsWritable(&c.planes[0]));
    allocator.FailAt(0);

    // Drops the planes c shared with a and joins those of b, whose sample 3 was changed to 99.
    KemYuv420ImageAssign(&c, &b);
    EXPECT_EQ(KemYuv420ImageGetY(&c)[3], 99);
    // The holders can be destroyed in any order, because storage goes away with its last holder.
    // The counts below show that none was leaked or freed twice.
    KemYuv420ImageDestruct(&a);
    KemYuv420ImageDestruct(&b);
    KemYuv420ImageDestruct(&c);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

TEST(KemYuv420Image, CropChangesOnlyItsOwnWindow)
{
    KemTestAllocator allocator;
    KemYuv420Image a, b;
    ASSERT_TRUE(KemYuv420ImageConstruct(&a, 640, 480, nullptr, allocator.get()));
    KemYuv420ImageConstructCopy(&b, &a);
    // The origins are kept from before the crop, since cropping moves the pointers the getters
    // return.
    uint8_t* y = KemYuv420ImageGetY(&a);
    uint8_t* u = KemYuv420ImageGetU(&a);
    const int yp = KemYuv420ImageGetYStride(&a), up = KemYuv420ImageGetUStride(&a);
    // An offset of -1 centres the window: (640 - 320) / 2 = 160 and (480 - 240) / 2 = 120. The
    // chroma planes move by half of that, 80 and 60, to stay aligned with the luma.
    ASSERT_TRUE(KemYuv420ImageCrop(&a, 320, 240, -1, -1));
    EXPECT_EQ(KemYuv420ImageGetY(&a) - y, 160 + 120 * yp);
    EXPECT_EQ(KemYuv420ImageGetU(&a) - u, 80 + 60 * up);
    EXPECT_EQ(KemYuv420ImageGetWidth(&a), 320u);
    EXPECT_EQ(KemImagePlaneGetWidth(&a.planes[1]), 160);
    // The other holder keeps its size and origin.
    EXPECT_EQ(KemYuv420ImageGetWidth(&b), 640u);
    EXPECT_EQ(KemYuv420ImageGetHeight(&b), 480u);
    EXPECT_EQ(KemYuv420ImageGetY(&b), y);
    // 641 is wider than the image, and in the next call 600 + 100 = 700 passes the right edge at
    // 640. Both are refused before the window changes.
    EXPECT_FALSE(KemYuv420ImageCrop(&b, 641, 10, 0, 0));
    EXPECT_FALSE(KemYuv420ImageCrop(&b, 100, 10, 600, 0));
    EXPECT_EQ(KemYuv420ImageGetWidth(&b), 640u);

    // Making the cropped image writable keeps its window at the same place of the new storage.
    KemYuv420ImageGetY(&a)[5] = 77;
    ASSERT_TRUE(KemYuv420ImageMakeWritableCopy(&a));
    // yp was read from the old storage, so this also shows that the new storage has the same
    // pitch.
    EXPECT_EQ(KemYuv420ImageGetY(&a) - KemImagePlaneGetStorage(&a.planes[0]), 160 + 120 * yp);
    EXPECT_EQ(KemYuv420ImageGetY(&a)[5], 77);
    EXPECT_EQ(KemYuv420ImageGetWidth(&a), 320u);
    // b is cropped before it is copied, so c starts with the window of b and has to keep it in its
    // own storage.
    ASSERT_TRUE(KemYuv420ImageCrop(&b, 100, 100, 10, 10));
    KemYuv420Image c;
    KemYuv420ImageConstructCopy(&c, &b);
    ASSERT_TRUE(KemYuv420ImageMakeWritable(&c));
    EXPECT_EQ(KemYuv420ImageGetY(&c) - KemImagePlaneGetStorage(&c.planes[0]), 10 + 10 * yp);
    KemYuv420ImageDestruct(&a);
    KemYuv420ImageDestruct(&b);
    KemYuv420ImageDestruct(&c);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(KemYuv420Image, EveryConstructPathUnderFailingAllocations)
{
    KemTestAllocator allocator;
    KemYuv420Image image;
    // The same image object serves every attempt. That works because a failed construct leaves
    // nothing in it that needs destroying.
    EXPECT_EQ(WalkFailures(
                  allocator,
                  [&]
                  { return KemYuv420ImageConstruct(&image, 33, 17, nullptr, allocator.get()) != nullptr; },
                  [&] { KemYuv420ImageDestruct(&image); }),
              6);
    // A border changes the sizes but not the number of allocations, still two for each plane.
    EXPECT_EQ(
        WalkFailures(
            allocator,
            [&]
            { return KemYuv420ImageConstructWithBorder(&image, 32, 16, 32, 16, nullptr, allocator.get()); },
            [&] { KemYuv420ImageDestruct(&image); }),
        6);
    // A default image makes one allocation for each plane.
    EXPECT_EQ(WalkFailures(
                  allocator,
                  [&] { return KemYuv420ImageConstructDefault(&image, allocator.get()) != nullptr; },
                  [&] { KemYuv420ImageDestruct(&image); }),
              3);

    // The source stays alive during the walks below, so its blocks are part of the baseline there
    // and must not be counted as leaks of a frame.
    KemYuv420Image source;
    ASSERT_TRUE(KemYuv420ImageConstruct(&source, 16, 16, nullptr, allocator.get()));
    KemVideoFrame frame;
    WalkFailures(
        allocator,
        [&] { return KemVideoFrameConstruct(&frame, &source, 1, 1, 5, 6, allocator.get()) != nullptr; },
        [&] { KemVideoFrameDestruct(&frame); });
    WalkFailures(
        allocator, [&] { return KemVideoFrameConstructDefault(&frame, allocator.get()) != nullptr; },
        [&] { KemVideoFrameDestruct(&frame); });
    // YUY2 takes 2 bytes per pixel, so a 3 × 2 picture needs exactly 12. The values left out are
    // zero.
    const uint8_t bytes[12] = {1, 2, 3};
    KemMediaFormat yuy2{KemMediaFormatCode("YUY2")};
    WalkFailures(
        allocator,
        [&]
        {
            return KemVideoFrameConstructCopyingData(&frame, bytes, 12, &yuy2, 3, 2, 1, 1, 0, 0,
                                                     allocator.get()) != nullptr;
        },
        [&] { KemVideoFrameDestruct(&frame); });
    KemVideoFrame original;
    ASSERT_TRUE(
        KemVideoFrameConstructCopyingData(&original, bytes, 12, &yuy2, 3, 2, 1, 1, 0, 0, allocator.get()));
    // Gives the frame a name besides its payload, so the copy walked below has both to take over.
    KemStringAssignCStr(&original.name, "camera");
    KemVideoFrame copy;
    WalkFailures(
        allocator, [&] { return KemVideoFrameConstructCopy(&copy, &original) != nullptr; },
        [&] { KemVideoFrameDestruct(&copy); });
    // The frame and the source image go before the counts are read, since from here on nothing may
    // be left alive.
    KemVideoFrameDestruct(&original);
    KemYuv420ImageDestruct(&source);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

// ---- frames -------------------------------------------------------------------------------------------

TEST(KemVideoFrame, OwnedAndBorrowedPayloads)
{
    KemTestAllocator allocator;
    KemMediaFormat raw{KemMediaFormatCode("raw ")};
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    KemMediaFrameBase base;
    // An owned payload of size 0 is refused, and in the next call the ownership flag 2 is refused
    // because only 0 and 1 are valid. A borrowed payload may have size 0, which the frames that
    // carry an image rely on.
    EXPECT_EQ(KemMediaFrameBaseConstruct(&base, bytes, 0, 0, &raw, 0, allocator.get()), nullptr);
    EXPECT_EQ(KemMediaFrameBaseConstruct(&base, bytes, 6, 2, &raw, 0, allocator.get()), nullptr);
    ASSERT_TRUE(KemMediaFrameBaseConstruct(&base, bytes, 0, 1, &raw, 0, allocator.get()));
    EXPECT_EQ(KemMediaFrameBaseGetData(&base), bytes);
    KemMediaFrameBaseDestruct(&base);

    // Owned: a copy that outlives changes to the producer's bytes, shared by copies.
    KemVideoFrame owned, borrowed;
    ASSERT_TRUE(
        KemVideoFrameConstructCopyingData(&owned, bytes, 6, &raw, 2, -1, 1, 1, 10, 20, allocator.get()));
    // Keeps only the pointer, so bytes has to outlive this frame and the copies assigned from it.
    ASSERT_TRUE(
        KemVideoFrameConstructFromImage(&borrowed, bytes, 6, &raw, 2, -1, 1, 1, 10, 20, allocator.get()));
    // Changed after both frames exist: the owned frame must still show 1, while the borrowed one
    // still points at this very array.
    bytes[0] = 42;
    EXPECT_EQ(static_cast<uint8_t*>(KemVideoFrameGetData(&owned))[0], 1);
    EXPECT_EQ(KemVideoFrameGetData(&borrowed), bytes);
    // A negative height is stored with its sign, neither rejected nor turned positive.
    EXPECT_EQ(owned.height, -1);
    KemVideoFrame copy;
    ASSERT_TRUE(KemVideoFrameConstructCopy(&copy, &owned));
    // Copying an owned frame shares its payload and doesn't duplicate the bytes, so the two
    // addresses are equal.
    EXPECT_EQ(KemVideoFrameGetData(&copy), KemVideoFrameGetData(&owned));
    // The copy has to give up its share of the owned payload before it takes the borrowed pointer.
    // Forgetting that would show up as a live block at the end.
    ASSERT_TRUE(KemVideoFrameAssign(&copy, &borrowed));
    EXPECT_EQ(KemVideoFrameGetData(&copy), bytes);
    KemVideoFrameDestruct(&copy);
    KemVideoFrameDestruct(&owned);
    KemVideoFrameDestruct(&borrowed);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(KemVideoFrame, ImageFramesShareThePlanes)
{
    KemTestAllocator allocator;
    KemYuv420Image image;
    ASSERT_TRUE(KemYuv420ImageConstruct(&image, 32, 16, nullptr, allocator.get()));
    KemYuv420ImageGetY(&image)[0] = 7;
    KemVideoFrame frame, other;
    ASSERT_TRUE(KemVideoFrameConstruct(&frame, &image, 4, 3, 100, 200, allocator.get()));
    EXPECT_TRUE(KemVideoFrameIsImage(&frame));
    // The base treats the image as a borrowed payload of size 0, so it neither copies nor frees it
    // as plain bytes.
    EXPECT_EQ(frame.base.borrowed, 1);
    EXPECT_EQ(frame.base.size, 0u);
    EXPECT_EQ(frame.width, 32);
    // For an image frame the data pointer leads to a KemYuv420Image and not to samples, so the
    // cast is valid only when KemVideoFrameIsImage holds.
    const KemYuv420Image* carried = static_cast<const KemYuv420Image*>(KemVideoFrameGetData(&frame));
    EXPECT_EQ(KemYuv420ImageGetY(carried), KemYuv420ImageGetY(&image));
    // The frame holds its own reference to the planes, so the producer can no longer write to them
    // while the frame lives.
    EXPECT_FALSE(KemYuv420ImageIsWritable(&image));

    ASSERT_TRUE(KemVideoFrameConstructDefault(&other, allocator.get()));
    // Set to a value the source frame doesn't have, so the 0 expected below proves that assignment
    // replaces the field.
    other.rotation = 90;
    ASSERT_TRUE(KemVideoFrameAssign(&other, &frame));
    EXPECT_EQ(other.rotation, 0);
    EXPECT_EQ(other.aspectNumerator, 4);
    EXPECT_EQ(KemYuv420ImageGetY(static_cast<const KemYuv420Image*>(KemVideoFrameGetData(&other))),
              KemYuv420ImageGetY(&image));
    KemVideoFrameDestruct(&frame);
    KemVideoFrameDestruct(&other);
    // Destroying the frames leaves the source image intact.
    EXPECT_TRUE(KemYuv420ImageIsWritable(&image));
    EXPECT_EQ(KemYuv420ImageGetY(&image)[0], 7);
    KemYuv420ImageDestruct(&image);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

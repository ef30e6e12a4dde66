// Picture and bitstream buffer records: geometry of both picture forms, every failure path of
// their construction (nothing leaks, everything goes back to the allocator), border
// extension, cropping and the bitstream cursor set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264Picture.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// Shared set-up for the picture tests. Requests go through aligned to the counting allocator
// parent, so a block that a test or the code under test forgets shows up in TearDown, after the
// body has already passed.
struct PictureFixture : ::testing::Test
{
    KemTestAllocator parent;
    KemAlignedAllocator aligned{};
    void SetUp() override { ASSERT_TRUE(KemAlignedAllocatorConstruct(&aligned, 16, parent.get())); }
    void TearDown() override
    {
        // The adapter is taken down before the counts are read, and parent, a member, is destroyed
        // after TearDown. LiveBlocks then answers for the leaks of the whole test and BadFrees for
        // releases of something that parent did not hand out.
        KemAlignedAllocatorDestruct(&aligned);
        EXPECT_EQ(parent.LiveBlocks(), 0u);
        EXPECT_EQ(parent.BadFrees(), 0u);
    }
};

TEST(KemH264BitstreamTest, InitSetsSizeToCapacityAndResetClearsIt)
{
    uint8_t bytes[16];
    KemH264Bitstream bs;
    // The record starts as garbage, so a field that Init forgets keeps 0xA5 bytes and fails one of
    // the checks below.
    memset(&bs, 0xA5, sizeof(bs));
    ASSERT_EQ(KemH264BitstreamInit(&bs, bytes, sizeof(bytes)), &bs);
    EXPECT_EQ(bs.data, bytes);
    EXPECT_EQ(bs.capacity, 16u);
    // Init leaves a full buffer, ready for reading. A writer calls Reset afterwards, which brings
    // size to 0; leaving that call out would make a fresh output buffer look as if it already held
    // 16 bytes.
    EXPECT_EQ(bs.size, 16u);
    EXPECT_EQ(bs.bitPosition, 0u);
    EXPECT_EQ(bs.bytePosition, 0u);
    EXPECT_EQ(bs.bitOffset, 0);
    EXPECT_EQ(bs.zeroRun, 0);
    EXPECT_EQ(bs.escapedPosition, 0u);

    // The cursor is made non-zero so that clearing it can be seen. The three values agree with
    // each other: bit 13 is byte 1, bit 5.
    bs.bitPosition = 13;
    bs.bytePosition = 1;
    bs.bitOffset = 5;
    bs.zeroRun = 2;
    bs.escapedPosition = 7;
    KemH264BitstreamReset(&bs);
    // Reset rewinds but keeps the storage: data and capacity have to survive, since the same
    // buffer is written again.
    EXPECT_EQ(bs.data, bytes);
    EXPECT_EQ(bs.capacity, 16u);
    EXPECT_EQ(bs.size, 0u);
    EXPECT_EQ(bs.bitPosition, 0u);
    EXPECT_EQ(bs.bytePosition, 0u);
    EXPECT_EQ(bs.bitOffset, 0);
    EXPECT_EQ(bs.zeroRun, 0);
    EXPECT_EQ(bs.escapedPosition, 0u);
}

TEST_F(PictureFixture, BorderedPictureWithHalfSamplePlanes)
{
    KemH264Picture pic;
    // Construction has to set the fields without trusting what was there: a pointer left at the
    // 0xCC pattern would later be taken for a buffer to free.
    memset(&pic, 0xCC, sizeof(pic));
    ASSERT_EQ(KemH264PictureBufferAlloc(&pic, 352, 288, true, true, &aligned), &pic);
    EXPECT_EQ(pic.allocator, &aligned);
    EXPECT_EQ(pic.width, 352u);
    EXPECT_EQ(pic.height, 288u);
    // The border is 32 luma samples on each side, 352 + 2 * 32 = 416, and 16 chroma samples on
    // each side, 176 + 2 * 16 = 208.
    EXPECT_EQ(pic.lumaStride, 352 + 64);
    EXPECT_EQ(pic.chromaStride, 176 + 32);
    // One formula covers rows and columns: (stride + 1) * 32 is 32 rows down plus 32 samples in.
    // Here it is 417 * 32 = 13344 bytes from the base.
    EXPECT_EQ(pic.y, pic.lumaBase + (pic.lumaStride + 1) * 32);
    EXPECT_EQ(pic.u, pic.uBase + (pic.chromaStride + 1) * 16);
    EXPECT_EQ(pic.v, pic.vBase + (pic.chromaStride + 1) * 16);
    for (int i = 0; i < 3; ++i)
    {
        // An ASSERT, because the buffer is written through a few lines down. Half-sample planes
        // have the luma geometry, 416 * 352 = 146432 bytes, so the last index is 146431.
        ASSERT_NE(pic.halfSampleBase[i], nullptr);
        EXPECT_EQ(pic.halfSample[i], pic.halfSampleBase[i] + (pic.lumaStride + 1) * 32);
        // The whole bordered plane is writable (ASan checks the last byte).
        pic.halfSampleBase[i][(size_t)pic.lumaStride * (288 + 64) - 1] = 1;
    }
    EXPECT_EQ(pic.hasHalfSamplePlanes, 1);
    EXPECT_EQ(pic.isWide, 0);
    EXPECT_EQ(pic.outputFlag, 1);
    EXPECT_EQ(pic.inUse, 0);
    EXPECT_EQ(pic.basePicture, nullptr);
    EXPECT_EQ(pic.frameNum, 0u);
    KemH264PictureBufferFree(&pic);
    // Free also clears the pointers in the record, so what remains does not point at released
    // storage.
    EXPECT_EQ(pic.halfSampleBase[0], nullptr);
}

TEST_F(PictureFixture, UnborderedPictureHasNoBorderAndNoHalfSamplePlanes)
{
    KemH264Picture pic;
    // The fifth argument asks for the border and the fourth for the half-sample planes; other
    // tests pass false, true and do get a border.
    ASSERT_TRUE(KemH264PictureBufferAlloc(&pic, 64, 48, false, false, &aligned));
    // Without a border the stride is the plain width and y is the base itself, so a step of one
    // row outside the picture would leave the storage.
    EXPECT_EQ(pic.lumaStride, 64);
    EXPECT_EQ(pic.chromaStride, 32);
    EXPECT_EQ(pic.y, pic.lumaBase);
    EXPECT_EQ(pic.halfSampleBase[0], nullptr);
    // Without the border, extension must leave the storage alone.
    KemH264PictureExtendBorders(&pic);
    KemH264PictureBufferFree(&pic);
}

// Every allocation of the construction fails once in turn: null comes back and nothing is
// left allocated; the third half-sample buffer's failure frees exactly the first two.
TEST_F(PictureFixture, EveryAllocationFailureLeavesNothingAllocated)
{
    KemH264Picture pic;
    // A first construction that succeeds measures how many allocations there are. The loop below
    // then follows the code when that number changes, with no constant to update.
    uint64_t before = parent.Allocations();
    ASSERT_TRUE(KemH264PictureBufferAlloc(&pic, 352, 288, true, true, &aligned));
    uint64_t total = parent.Allocations() - before;
    KemH264PictureBufferFree(&pic);
    ASSERT_GE(total, 4u);
    for (uint64_t n = 1; n <= total; ++n)
    {
        // The count starts again at this call: n is the n-th request from here on, not from the
        // start of the test. That is why the same small numbers work in each round.
        parent.FailAt(n);
        EXPECT_EQ(KemH264PictureBufferAlloc(&pic, 352, 288, true, true, &aligned), nullptr) << n;
        // The expected count is zero although aligned is still constructed, so the adapter must
        // not keep a block of parent for itself.
        EXPECT_EQ(parent.LiveBlocks(), 0u) << n;
        // A refused construction may not leave addresses of released blocks in the record. The
        // caller's picture has to look empty, whichever allocation was the one that failed.
        EXPECT_EQ(pic.lumaBase, nullptr) << n;
        for (auto* base : pic.halfSampleBase)
            EXPECT_EQ(base, nullptr) << n;
    }
    // Zero switches the failure off.
    parent.FailAt(0);

    // The third half-sample buffer is the last allocation.
    parent.FailAt(total);
    uint64_t start = parent.Allocations();
    EXPECT_EQ(KemH264PictureBufferAlloc(&pic, 352, 288, true, true, &aligned), nullptr);
    // The refused request is counted as well. A difference equal to total shows that the
    // construction got as far as its last allocation before it gave up, with the earlier buffers
    // already held.
    EXPECT_EQ(parent.Allocations() - start, total);
    parent.FailAt(0);
}

TEST_F(PictureFixture, WideFormGeometryAndFailures)
{
    // Both forms run through the same checks: sample planes alone, then with the three extra luma
    // planes.
    for (bool four : {false, true})
    {
        KemH264Picture pic;
        uint64_t before = parent.Allocations();
        ASSERT_EQ(KemH264PictureBuffer16Alloc(&pic, 176, 144, four, &aligned), &pic);
        uint64_t total = parent.Allocations() - before;
        // One allocation for each plane: one luma and two chroma planes make 3, and the three
        // half-sample planes bring it to 6.
        EXPECT_EQ(total, four ? 6u : 3u);
        EXPECT_EQ(pic.isWide, 1);
        EXPECT_EQ(pic.hasHalfSamplePlanes, four ? 1 : 0);
        EXPECT_EQ(pic.lumaStride, 176 + 64);
        EXPECT_EQ(pic.chromaStride, 88 + 32);
        EXPECT_EQ(pic.outputFlag, 1);
        // Index 0 is the picture's own luma plane and is there in both forms. Indices 1 to 3 are
        // the half-sample planes and must be null, not garbage, when they were not asked for.
        for (int i = 0; i < 4; ++i)
        {
            if (i == 0 || four)
            {
                ASSERT_NE(pic.wideBase[i], nullptr);
                // The offset counts in samples of the plane's type, not in bytes: 32 * 240 + 32 =
                // 7712.
                EXPECT_EQ(pic.wideY[i], pic.wideBase[i] + 32 * pic.lumaStride + 32);
                // The last sample of the bordered plane, index 240 * 208 - 1 = 49919. A buffer
                // sized for fewer samples would be overrun here.
                pic.wideBase[i][(size_t)pic.lumaStride * (144 + 64) - 1] = -1;
            }
            else
            {
                EXPECT_EQ(pic.wideBase[i], nullptr);
                EXPECT_EQ(pic.wideY[i], nullptr);
            }
        }
        // Chroma sits behind the four luma slots, at indices 4 and 5, also when slots 1 to 3 are
        // empty. Its offset is 16 * 120 + 16 = 1936 samples.
        EXPECT_EQ(pic.wideU, pic.wideBase[4] + 16 * pic.chromaStride + 16);
        EXPECT_EQ(pic.wideV, pic.wideBase[5] + 16 * pic.chromaStride + 16);
        // The last chroma sample, 120 * 104 - 1 = 12479, with 72 + 32 rows.
        pic.wideBase[5][(size_t)pic.chromaStride * (72 + 32) - 1] = -1;
        KemH264PictureBufferFree(&pic);

        for (uint64_t n = 1; n <= total; ++n)
        {
            parent.FailAt(n);
            EXPECT_EQ(KemH264PictureBuffer16Alloc(&pic, 176, 144, four, &aligned), nullptr) << n;
            EXPECT_EQ(parent.LiveBlocks(), 0u) << n;
        }
        // Has to happen inside the loop, as the next form starts with a construction that must
        // succeed.
        parent.FailAt(0);
    }
}

TEST_F(PictureFixture, NullArgumentsAreRefused)
{
    KemH264Picture pic;
    // A missing record or allocator gives null without an allocation that would need a matching
    // free; TearDown would count one.
    EXPECT_EQ(KemH264PictureBufferAlloc(nullptr, 16, 16, false, true, &aligned), nullptr);
    EXPECT_EQ(KemH264PictureBufferAlloc(&pic, 16, 16, false, true, nullptr), nullptr);
    EXPECT_EQ(KemH264PictureBuffer16Alloc(nullptr, 16, 16, false, &aligned), nullptr);
    // Free accepts null, so clean-up code need not test for it.
    KemH264PictureBufferFree(nullptr);
}

// A 16 × 16 picture of distinct samples: every border sample equals the nearest edge
// sample, corners the corner sample; chroma the same with 16.
TEST_F(PictureFixture, ExtendBordersReplicatesEdgesAndCorners)
{
    KemH264Picture pic;
    ASSERT_TRUE(KemH264PictureBufferAlloc(&pic, 16, 16, false, true, &aligned));
    // 16 * 16 samples use the values 0 to 255 once each, so a border sample taken from a wrong
    // place cannot match by chance.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            pic.y[r * pic.lumaStride + c] = (uint8_t)(r * 16 + c);
    // U rises from 0 to 63 and V falls from 200 to 137. The ranges do not meet, so mixing up the
    // two planes is noticed.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
        {
            pic.u[r * pic.chromaStride + c] = (uint8_t)(r * 8 + c);
            pic.v[r * pic.chromaStride + c] = (uint8_t)(200 - r * 8 - c);
        }
    KemH264PictureExtendBorders(&pic);
    // Gives the nearest index inside the plane: clamp(-5, 16) is 0 and clamp(20, 16) is 15.
    auto clamp = [](int x, int n) { return x < 0 ? 0 : x >= n ? n - 1 : x; };
    // Covers the full 80 * 80 bordered area, so the samples inside must also be unchanged. Top
    // right, row -32 and column 47, expects 0 * 16 + 15 = 15.
    for (int r = -32; r < 16 + 32; ++r)
        for (int c = -32; c < 16 + 32; ++c)
            ASSERT_EQ(pic.y[r * pic.lumaStride + c], clamp(r, 16) * 16 + clamp(c, 16)) << r << "," << c;
    // Chroma over 40 * 40 samples. At row 23 and column -16 the indices clamp to 7 and 0: U
    // expects 56 and V expects 200 - 56 = 144.
    for (int r = -16; r < 8 + 16; ++r)
        for (int c = -16; c < 8 + 16; ++c)
        {
            ASSERT_EQ(pic.u[r * pic.chromaStride + c], clamp(r, 8) * 8 + clamp(c, 8));
            ASSERT_EQ(pic.v[r * pic.chromaStride + c], 200 - clamp(r, 8) * 8 - clamp(c, 8));
        }
    KemH264PictureBufferFree(&pic);
}

// The encoder's band extension: top only for the first band, bottom only for the last,
// widths that are not multiples of four.
TEST(KemH264PlaneTest, ExtendBordersOfBandsHonoursTopAndBottomFlags)
{
    // The stride is 7 + 2 * 4 = 15, so rows start at odd addresses and code that fills in fixed
    // groups has to handle a remainder.
    const int border = 4, width = 7, rows = 3, stride = width + 2 * border;
    for (bool top : {false, true})
        for (bool bottom : {false, true})
        {
            // The plane is exactly 11 * 15 = 165 bytes. The filler 0xEE, 238, cannot be mistaken
            // for a sample, as those go up to 26.
            std::vector<uint8_t> plane((rows + 2 * border) * stride, 0xEE);
            // First sample of the band: 4 rows down and 4 columns in, offset 64.
            uint8_t* first = plane.data() + border * stride + border;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < width; ++c)
                    first[r * stride + c] = (uint8_t)(10 * r + c);
            KemH264PlaneExtendBorders(first, stride, width, rows, top, bottom, border);
            for (int r = -border; r < rows + border; ++r)
                for (int c = -border; c < width + border; ++c)
                {
                    int v = first[r * stride + c];
                    // Left and right are filled on the band's own rows whatever the flags say. The
                    // rows above and below, corners included, belong to a flag; without it they
                    // must keep the filler, as they may hold a neighbouring band.
                    bool filled = (r >= 0 && r < rows) || (r < 0 && top) || (r >= rows && bottom);
                    // Row 4, column 9 with the bottom flag clamps to row 2, column 6 and expects
                    // 26.
                    int rr = r < 0 ? 0 : r >= rows ? rows - 1 : r;
                    int cc = c < 0 ? 0 : c >= width ? width - 1 : c;
                    EXPECT_EQ(v, filled ? 10 * rr + cc : 0xEE) << top << bottom << " " << r << "," << c;
                }
        }
}

TEST_F(PictureFixture, CropViewNarrowsThePlanes)
{
    KemH264Picture pic;
    ASSERT_TRUE(KemH264PictureBufferAlloc(&pic, 1920, 1088, false, true, &aligned));
    uint8_t* y = pic.y;
    // The window is given as top, bottom, left, right in units of two luma samples, which is one
    // chroma sample. Four units at the bottom take 8 luma rows: 1088 - 8 = 1080.
    ASSERT_TRUE(KemH264PictureCropView(&pic, 0, 4, 0, 0));
    EXPECT_EQ(KemYuv420ImageGetWidth(&pic.image), 1920u);
    EXPECT_EQ(KemYuv420ImageGetHeight(&pic.image), 1080u);
    EXPECT_EQ(KemImagePlaneGetWidth(&pic.image.planes[1]), 960);
    EXPECT_EQ(KemImagePlaneGetHeight(&pic.image.planes[1]), 540);
    EXPECT_EQ(KemImagePlaneGetHeight(&pic.image.planes[2]), 540);
    EXPECT_EQ(KemYuv420ImageGetY(&pic.image), y);
    KemH264PictureBufferFree(&pic);

    ASSERT_TRUE(KemH264PictureBufferAlloc(&pic, 64, 32, false, true, &aligned));
    ASSERT_TRUE(KemH264PictureCropView(&pic, 1, 2, 3, 4));
    // Top 1 and left 3 move the luma origin by 2 rows and 6 columns, and the chroma origins by 1
    // row and 3 columns. The view loses 2 * (3 + 4) = 14 columns and 2 * (1 + 2) = 6 rows.
    EXPECT_EQ(KemYuv420ImageGetY(&pic.image), pic.y + 2 * pic.lumaStride + 6);
    EXPECT_EQ(KemYuv420ImageGetU(&pic.image), pic.u + pic.chromaStride + 3);
    EXPECT_EQ(KemYuv420ImageGetV(&pic.image), pic.v + pic.chromaStride + 3);
    EXPECT_EQ(KemYuv420ImageGetWidth(&pic.image), 64u - 14);
    EXPECT_EQ(KemYuv420ImageGetHeight(&pic.image), 32u - 6);
    EXPECT_EQ(KemImagePlaneGetWidth(&pic.image.planes[1]), 32 - 7);
    // A window beyond the picture is refused and changes nothing.
    EXPECT_FALSE(KemH264PictureCropView(&pic, 0, 0, 20, 20));
    // The first window asks for 2 * (20 + 20) = 80 of 64 columns, this one for 262140 of 32 rows.
    // After both refusals the view must still be the 50 * 26 one set before.
    EXPECT_FALSE(KemH264PictureCropView(&pic, 65535, 65535, 0, 0));
    EXPECT_EQ(KemYuv420ImageGetWidth(&pic.image), 64u - 14);
    // A window is the whole picture's: given again (every IDR picture repeats it) or another
    // one, the view is that window, never a narrowing of the present view.
    for (int i = 0; i < 2; ++i)
    {
        // Measured from the full 64 * 32 picture: 32 - 8 = 24 rows. Taken from the present view it
        // would be 26 - 8 = 18.
        ASSERT_TRUE(KemH264PictureCropView(&pic, 0, 4, 0, 0));
        EXPECT_EQ(KemYuv420ImageGetY(&pic.image), pic.y);
        EXPECT_EQ(KemYuv420ImageGetWidth(&pic.image), 64u);
        EXPECT_EQ(KemYuv420ImageGetHeight(&pic.image), 32u - 8);
        EXPECT_EQ(KemImagePlaneGetHeight(&pic.image.planes[2]), 16 - 4);
    }
    // Making a cropped picture writable keeps the decoded samples' origin, not the view's.
    ASSERT_TRUE(KemH264PictureCropView(&pic, 1, 2, 3, 4));
    // A second holder of the same storage makes the picture read-only, so MakeWritable has to move
    // it to storage of its own.
    KemYuv420Image holder;
    KemYuv420ImageConstructCopy(&holder, &pic.image);
    ASSERT_TRUE(KemH264PictureMakeWritable(&pic));
    // pic.y stays at the decoded origin while the image points into the cropped view. Refreshing
    // pic.y from the view would break this relation, and decoding would go on 2 rows and 6 columns
    // off.
    EXPECT_EQ(KemYuv420ImageGetY(&pic.image), pic.y + 2 * pic.lumaStride + 6);
    EXPECT_EQ(KemYuv420ImageGetV(&pic.image), pic.v + pic.chromaStride + 3);
    KemYuv420ImageDestruct(&holder);
    KemH264PictureBufferFree(&pic);
}

TEST_F(PictureFixture, MakeWritableRefreshesThePlanePointers)
{
    KemH264Picture pic;
    ASSERT_TRUE(KemH264PictureBufferAlloc(&pic, 32, 32, false, true, &aligned));
    EXPECT_TRUE(KemH264PictureIsWritable(&pic));
    KemYuv420Image holder;
    KemYuv420ImageConstructCopy(&holder, &pic.image);
    // Writable means a single holder: the copy shares the samples, so writing through pic would
    // change what holder shows.
    EXPECT_FALSE(KemH264PictureIsWritable(&pic));
    uint8_t* oldY = pic.y;
    ASSERT_TRUE(KemH264PictureMakeWritable(&pic));
    EXPECT_TRUE(KemH264PictureIsWritable(&pic));
    // The picture moves to new storage while holder keeps the old address, as checked below. Saved
    // plane pointers such as oldY are stale for the picture after this call.
    EXPECT_NE(pic.y, oldY);
    EXPECT_EQ(pic.y, KemYuv420ImageGetY(&pic.image));
    EXPECT_EQ(pic.u, KemYuv420ImageGetU(&pic.image));
    EXPECT_EQ(pic.v, KemYuv420ImageGetV(&pic.image));
    // The base has to move along with y, at the same border distance: stride 96, offset 97 * 32 =
    // 3104.
    EXPECT_EQ(pic.y, pic.lumaBase + (pic.lumaStride + 1) * 32);
    EXPECT_EQ(KemYuv420ImageGetY(&holder), oldY);
    KemYuv420ImageDestruct(&holder);

    // A failed allocation keeps the picture as it was.
    KemYuv420ImageConstructCopy(&holder, &pic.image);
    // The holder was taken again just before. With a single holder the picture would already be
    // writable and the call would have no need to allocate.
    parent.FailFrom(1);
    EXPECT_FALSE(KemH264PictureMakeWritable(&pic));
    parent.FailFrom(0);
    KemYuv420ImageDestruct(&holder);
    KemH264PictureBufferFree(&pic);
}

TEST(KemH264PictureRecordTest, WrapCopyAndClear)
{
    KemH264Picture pic;
    // The pattern stands in for an uninitialised record; wrapping must replace the pointers and
    // the allocator with null.
    memset(&pic, 0x5A, sizeof(pic));
    // Wrapping sets geometry and owns no samples. The strides equal the plane widths, 320 and 160,
    // and the caller supplies the plane pointers afterwards.
    KemH264PictureWrapUnpadded(&pic, 320, 176);
    EXPECT_EQ(pic.width, 320u);
    EXPECT_EQ(pic.height, 176u);
    EXPECT_EQ(pic.lumaStride, 320);
    EXPECT_EQ(pic.chromaStride, 160);
    EXPECT_EQ(pic.y, nullptr);
    EXPECT_EQ(pic.allocator, nullptr);

    // Three distinct addresses are enough; the samples are never read, so they need no values.
    uint8_t samples[3];
    pic.y = &samples[0];
    pic.u = &samples[1];
    pic.v = &samples[2];
    KemH264Picture copy;
    memset(&copy, 0, sizeof(copy));
    // A marker outside the geometry: the copy must leave it at 9, since the target keeps its own
    // identity.
    copy.frameNum = 9;
    KemH264PictureCopyGeometry(&copy, &pic);
    EXPECT_EQ(copy.y, &samples[0]);
    EXPECT_EQ(copy.u, &samples[1]);
    EXPECT_EQ(copy.v, &samples[2]);
    EXPECT_EQ(copy.width, 320u);
    EXPECT_EQ(copy.height, 176u);
    EXPECT_EQ(copy.lumaStride, 320);
    EXPECT_EQ(copy.chromaStride, 160);
    EXPECT_EQ(copy.frameNum, 9u);

    // The flags are all raised first, otherwise clearing them would not show.
    copy.isReference = copy.inUse = copy.isLongTerm = copy.usedForReference = copy.usedForBaseReference = 1;
    copy.nonExisting = copy.referenceStateSpare = 1;
    // The base picture is borrowed and lives on the stack here, so clearing may drop the pointer
    // but not free through it.
    copy.basePicture = &pic;
    copy.outputFlag = 0;
    KemH264PictureClearReferenceState(&copy);
    // isReference is the one flag here that survives, and outputFlag goes back to 1, the value a
    // newly constructed picture has.
    EXPECT_EQ(copy.isReference, 1);
    EXPECT_EQ(copy.inUse + copy.isLongTerm + copy.usedForReference + copy.usedForBaseReference + copy.nonExisting +
                  copy.referenceStateSpare,
              0);
    EXPECT_EQ(copy.basePicture, nullptr);
    EXPECT_EQ(copy.outputFlag, 1);
}
} // namespace

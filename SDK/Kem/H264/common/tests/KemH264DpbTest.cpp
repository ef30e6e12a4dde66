// Decoded-picture store: construction and its failure paths, the decoder's standard processes
// (gaps, initial list, modification, sliding window, marking operations, held picture, pool
// growth), and the encoder's temporal layering modes replayed into a decoder-mode store.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "H264/common/KemH264Dpb.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// Gives each test a counting allocator and owns the stores made through Make. A test that leaks a
// picture or frees a wrong block fails in TearDown even if its own checks passed.
struct DpbFixture : ::testing::Test
{
    KemTestAllocator parent;
    // Takes its memory from parent, so the block counts and the failures set with FailAt cover
    // what the stores allocate.
    KemAlignedAllocator aligned{};
    std::vector<KemH264Dpb*> stores;

    void SetUp() override { ASSERT_TRUE(KemAlignedAllocatorConstruct(&aligned, 16, parent.get())); }
    void TearDown() override
    {
        // The stores return their memory through the aligned allocator and must be destructed
        // before it; only then can the parent's count reach 0.
        for (auto* s : stores)
        {
            KemH264DpbDestruct(s);
            delete s;
        }
        KemAlignedAllocatorDestruct(&aligned);
        EXPECT_EQ(parent.LiveBlocks(), 0u);
        EXPECT_EQ(parent.BadFrees(), 0u);
    }

    // Returns null when construction refuses the parameters. Otherwise the fixture keeps ownership
    // and the caller must not destruct or delete the store.
    KemH264Dpb* Make(uint32_t mode, uint32_t maxRefFrames, uint32_t maxFrameNum = 16, bool halfSample = false)
    {
        auto* s = new KemH264Dpb();
        // Construction reads both values: the mode decides the slots, and prevRefFrameNum starts
        // from maxFrameNum.
        s->mode = mode;
        s->maxFrameNum = maxFrameNum;
        if (!KemH264DpbConstruct(s, maxRefFrames, 32, 32, halfSample, &aligned))
        {
            // Only the struct itself is left to delete, since a failed construction has already
            // freed its blocks; the test of construction failures checks that.
            delete s;
            return nullptr;
        }
        stores.push_back(s);
        return s;
    }
};

// Frame numbers in the store's own order, which is oldest first.
std::vector<uint32_t> ShortTermFrameNums(const KemH264Dpb* s)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < s->numShortTerm; ++i)
        v.push_back(s->shortTerm[i]->frameNum);
    return v;
}

std::vector<uint32_t> LongTermIndices(const KemH264Dpb* s)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < s->numLongTerm; ++i)
        v.push_back(s->longTerm[i]->longTermFrameIdx);
    return v;
}

// Reference list 0 as plain numbers. A long-term picture shows as 100 plus its index, so index 0
// reads 100 and cannot be mistaken for a frame number, which stays below 16 with Make's default.
std::vector<uint32_t> List0FrameNums(const KemH264Dpb* s)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < s->numRefIdxL0; ++i)
        v.push_back(s->refList0[i]->isLongTerm ? 100 + s->refList0[i]->longTermFrameIdx : s->refList0[i]->frameNum);
    return v;
}

// Drives a decoder-mode store the way the decoder does for one P (or IDR) picture.
struct DecoderDriver
{
    KemH264Dpb* store;
    // Runs one picture through flush, picture request, reference selection and marking, and
    // returns the first status that is not 0. A failed selection therefore never reaches marking.
    uint32_t Picture(uint32_t frameNum, bool isReference, bool idr, const KemH264RefPicSyntax& syntax,
                     KemH264Picture** out = nullptr)
    {
        if (idr)
            KemH264DpbFlush(store, nullptr);
        KemH264Picture* p = KemH264DpbGetDecodePicture(store, frameNum, isReference, false, 1);
        if (!p)
            return KEM_H264_STATUS_NO_FREE_PICTURE;
        // Handed out before selection so that a test can look at the picture even when selection
        // then fails.
        if (out)
            *out = p;
        if (!idr)
        {
            // SelectReferences takes the syntax as non-const because the encoder modes write their
            // list commands into it.
            uint32_t st = KemH264DpbSelectReferences(store, const_cast<KemH264RefPicSyntax*>(&syntax), p, frameNum,
                                                     false, false, false, false, false, false);
            if (st != 0)
                return st;
        }
        // A non-reference picture is done after selection and leaves the lists as they were.
        if (!isReference)
            return 0;
        return KemH264DpbMarkReferences(store, &syntax, p, true, false, false);
    }
    // Empty syntax means no list modification and no adaptive marking, so the sliding window
    // decides what is kept.
    uint32_t Picture(uint32_t frameNum, bool isReference = true, bool idr = false)
    {
        KemH264RefPicSyntax syntax{};
        return Picture(frameNum, isReference, idr, syntax);
    }
};
} // namespace

TEST_F(DpbFixture, ConstructBuildsPoolAndSlots)
{
    KemH264Dpb* s = Make(0, 4, 16, true);
    ASSERT_NE(s, nullptr);
    // The pool has three pictures more than the reference count: 4 + 3 = 7, and the last one is
    // the spare.
    EXPECT_EQ(s->len, 7u);
    EXPECT_EQ(s->sparePicture, s->pictures[6]);
    // Starts at maxFrameNum - 1, so frame 0 is its successor modulo 16 and no gap is seen before
    // the first picture.
    EXPECT_EQ(s->prevRefFrameNum, 15u);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_NE(s->pictures[i]->halfSampleBase[0], nullptr) << i;
    EXPECT_EQ(s->sparePicture->halfSampleBase[0], nullptr) << "the spare picture is never searched";

    KemH264Dpb* m4 = Make(4, 4);
    ASSERT_NE(m4, nullptr);
    EXPECT_EQ(m4->modeAlias, 3u);
    EXPECT_EQ(m4->baseSlot[0], m4->pictures[0]);
    EXPECT_EQ(m4->baseSlot[1]->temporalPosition, 8u);
    EXPECT_EQ(m4->longTermSlot[2], m4->pictures[4]);
    // Index 5 is the last one before the spare at 6. With three references the pool would have 6
    // pictures and index 5 would be the spare itself, which agrees with the refusal of Make(4, 3)
    // below.
    EXPECT_EQ(m4->middleSlot, m4->pictures[5]);
    EXPECT_EQ(m4->topSlot, m4->sparePicture);
    EXPECT_EQ(m4->longTermIndex, 2u);
    EXPECT_EQ(m4->maxLongTermFrameIdx, 1);
    EXPECT_EQ(m4->baseIndex, 1);

    KemH264Dpb* m2 = Make(2, 1);
    ASSERT_NE(m2, nullptr);
    // Mode 2 keeps no separate picture for the middle layer; its odd pictures go to the spare and
    // are not references.
    EXPECT_EQ(m2->middleSlot, m2->sparePicture);

    // Slots of modes 3 and 4 are pool indices; lists hold 16 references.
    EXPECT_EQ(Make(4, 3), nullptr);
    EXPECT_EQ(Make(3, 0), nullptr);
    EXPECT_EQ(Make(0, 17), nullptr);
    EXPECT_EQ(Make(0, 2, 0), nullptr) << "frame numbers wrap at maxFrameNum";
}

TEST_F(DpbFixture, EveryConstructionFailureFreesWhatWasBuilt)
{
    // A first construction that succeeds only counts the allocations. The loop then lets each of
    // them fail in turn, so an allocation added to construction is covered without a change here.
    KemH264Dpb probe{};
    probe.mode = 4;
    probe.maxFrameNum = 16;
    uint64_t before = parent.Allocations();
    ASSERT_NE(KemH264DpbConstruct(&probe, 4, 32, 32, true, &aligned), nullptr);
    uint64_t total = parent.Allocations() - before;
    KemH264DpbDestruct(&probe);
    // The base for the loop: if the successful run left blocks behind, the zero checks after each
    // failure would say nothing about that failure.
    ASSERT_EQ(parent.LiveBlocks(), 0u);
    for (uint64_t n = 1; n <= total; ++n)
    {
        KemH264Dpb s{};
        s.mode = 4;
        s.maxFrameNum = 16;
        parent.FailAt(n);
        EXPECT_EQ(KemH264DpbConstruct(&s, 4, 32, 32, true, &aligned), nullptr) << n;
        EXPECT_EQ(parent.LiveBlocks(), 0u) << n;
        KemH264DpbDestruct(&s); // safe on a store without pool
    }
    // Turns the failures off again so that later allocations succeed.
    parent.FailAt(0);
}

TEST_F(DpbFixture, SlidingWindowKeepsNewestReferencesAndListIsNewestFirst)
{
    KemH264Dpb* s = Make(0, 3);
    DecoderDriver d{s};
    ASSERT_EQ(d.Picture(0, true, true), 0u);
    // With room for three references, frames 0 to 5 leave 3, 4 and 5; the store drops the oldest
    // at each step.
    for (uint32_t f = 1; f <= 5; ++f)
        ASSERT_EQ(d.Picture(f), 0u) << f;
    EXPECT_EQ(ShortTermFrameNums(s), (std::vector<uint32_t>{3, 4, 5}));
    ASSERT_EQ(d.Picture(6, false), 0u);
    EXPECT_EQ(List0FrameNums(s), (std::vector<uint32_t>{5, 4, 3}));
    EXPECT_EQ(ShortTermFrameNums(s), (std::vector<uint32_t>{3, 4, 5})) << "a non-reference picture is not stored";
    // Released pictures go back to the pool: many pictures never run it dry.
    for (uint32_t f = 6; f < 40; ++f)
        ASSERT_EQ(d.Picture(f % 16), 0u) << f;
    // Still 3 + 3 pictures: released ones were reused and the pool never had to grow.
    EXPECT_EQ(s->len, 6u);
}

TEST_F(DpbFixture, FrameNumGaps)
{
    // before and next are the frame numbers on the two sides of the gap; what is missing lies
    // between them modulo 16.
    struct Case
    {
        const char* name;
        uint32_t maxRef;
        uint32_t before; // frame_num of the last reference
        uint32_t next;
        std::vector<uint32_t> shortTerm; // after the gap step and the new picture's marking
        std::vector<uint32_t> nonExisting;
    };
    // The missing count is (next - before - 1) mod 16. From 14 to 2 that is 3, namely 15, 0 and 1,
    // which fit beside the new picture in a window of 4. From 14 to 3 it is 4, as many as the
    // window holds, and the store is emptied instead of filled with inferred frames. From 3 to 5
    // only frame 4 is inferred, and it pushes out an old reference.
    const Case cases[] = {
        {"no gap", 4, 3, 4, {1, 2, 3, 4}, {}},
        {"maxRef-1 missing, wrapping", 4, 14, 2, {15, 0, 1, 2}, {15, 0, 1}},
        {"exactly maxRef missing empties", 4, 14, 3, {3}, {}},
        {"one missing", 4, 3, 5, {2, 3, 4, 5}, {4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KemH264Dpb* s = Make(0, c.maxRef);
        DecoderDriver d{s};
        ASSERT_EQ(d.Picture(0, true, true), 0u);
        uint32_t f = 0;
        // Codes the frames up to the gap without leaving one out, so the window is full of real
        // pictures; from 14 it holds 11 to 14.
        while (f != c.before)
        {
            f = (f + 1) % 16;
            ASSERT_EQ(d.Picture(f), 0u);
        }
        KemH264Picture* p = KemH264DpbGetDecodePicture(s, c.next, true, false, 1);
        ASSERT_NE(p, nullptr);
        uint32_t st = KemH264DpbFillFrameNumGap(s, p);
        ASSERT_EQ(st, 0u);
        KemH264RefPicSyntax none{};
        ASSERT_EQ(KemH264DpbMarkReferences(s, &none, p, true, false, false), 0u);
        EXPECT_EQ(ShortTermFrameNums(s), c.shortTerm);
        std::vector<uint32_t> nonExisting;
        for (uint32_t i = 0; i < s->numShortTerm; ++i)
            if (s->shortTerm[i]->nonExisting)
                nonExisting.push_back(s->shortTerm[i]->frameNum);
        EXPECT_EQ(nonExisting, c.nonExisting);
        // The new picture, not the last inferred frame, is what the next gap is measured from.
        EXPECT_EQ(s->prevRefFrameNum, c.next);
    }
}

TEST_F(DpbFixture, NonExistingFirstEntryOrMissingTargetFailsAndDropsCurrent)
{
    KemH264Dpb* s = Make(0, 4);
    DecoderDriver d{s};
    ASSERT_EQ(d.Picture(0, true, true), 0u);
    // frame_num 2 after 0: frame 1 is inferred and heads the list.
    KemH264Picture* p = nullptr;
    EXPECT_EQ(d.Picture(2, true, false, KemH264RefPicSyntax{}, &p), (uint32_t)KEM_H264_STATUS_MISSING_REFERENCE);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->inUse, 0) << "a picture without references is not kept";

    // A modification naming a frame that is not there.
    KemH264Dpb* t = Make(0, 4);
    DecoderDriver e{t};
    ASSERT_EQ(e.Picture(0, true, true), 0u);
    ASSERT_EQ(e.Picture(1), 0u);
    KemH264RefPicSyntax mod{};
    mod.modificationFlag = 1;
    mod.modificationIdc[0] = 0;
    // The operand is the difference less 1, so the target is 2 - 6 = -4, which wraps to 12. No
    // such frame is stored.
    mod.absDiffPicNumMinus1[0] = 5;
    mod.modificationIdc[1] = 3;
    EXPECT_EQ(e.Picture(2, true, false, mod), (uint32_t)KEM_H264_STATUS_MISSING_REFERENCE);
    mod.modificationIdc[0] = 2; // long-term index 0 that does not exist
    mod.longTermPicNum[0] = 0;
    EXPECT_EQ(e.Picture(2, true, false, mod), (uint32_t)KEM_H264_STATUS_MISSING_REFERENCE);
    // Both attempts stopped before marking, so neither copy of frame 2 entered the list.
    EXPECT_EQ(ShortTermFrameNums(t), (std::vector<uint32_t>{0, 1}));
}

TEST_F(DpbFixture, ListModificationReordersAndDropsDuplicates)
{
    KemH264Dpb* s = Make(0, 5, 16);
    DecoderDriver d{s};
    ASSERT_EQ(d.Picture(0, true, true), 0u);
    for (uint32_t f = 1; f <= 3; ++f)
        ASSERT_EQ(d.Picture(f), 0u);
    // Frame 2 becomes long-term index 0 (operation 3, picNumX = 4 - 2).
    KemH264RefPicSyntax mark{};
    mark.adaptiveMarkingFlag = 1;
    mark.mmco[0] = 4;
    // Allows the long-term indices 0 and 1. It has to come before operation 3, which needs index 0
    // to be allowed.
    mark.maxLongTermFrameIdxPlus1[0] = 2;
    mark.mmco[1] = 3;
    // The operand arrays share the position of the operation, so operation number 1 has its values
    // at [1] and slot [0] stays unused.
    mark.differenceOfPicNumsMinus1[1] = 1;
    mark.longTermFrameIdx[1] = 0;
    ASSERT_EQ(d.Picture(4, true, false, mark), 0u);
    EXPECT_EQ(ShortTermFrameNums(s), (std::vector<uint32_t>{0, 1, 3, 4}));
    EXPECT_EQ(LongTermIndices(s), (std::vector<uint32_t>{0}));

    struct Case
    {
        const char* name;
        // Differences are taken from the picture number reached last, starting at 5; idc 0 goes
        // back, 1 forward, 2 names a long-term picture. {0, 4} gives 5 - 5 = 0. {0, 3}, {1, 1}
        // gives 5 - 4 = 1 and then 1 + 2 = 3. A long-term entry leaves the start untouched, so {0,
        // 0} after it still gives 4. {0, 5} gives -1, which wraps to the missing frame 15.
        std::vector<std::pair<uint8_t, uint16_t>> ops; // idc and its value
        uint8_t activeMinus1;
        // The whole list, including what follows the reordered entries. With activeMinus1 0 just
        // one command is carried out, yet all five references stay listed.
        std::vector<uint32_t> list;
        uint32_t status;
    };
    // Initial list for frame 5: 4 3 1 0 LT0.
    const Case cases[] = {
        {"oldest to front", {{0, 4}}, 4, {0, 4, 3, 1, 100}, 0},
        {"long-term to front, its short-term successor next", {{2, 0}, {0, 0}}, 4, {100, 4, 3, 1, 0}, 0},
        {"back, then forward from there", {{0, 3}, {1, 1}}, 4, {1, 3, 4, 0, 100}, 0},
        {"the active count bounds the walk", {{0, 4}, {0, 0}}, 0, {0, 4, 3, 1, 100}, 0},
        {"backward across zero to a frame not stored", {{0, 5}}, 4, {}, KEM_H264_STATUS_MISSING_REFERENCE},
    };
    // The cases can share one store because frame 5 is requested as a non-reference picture and is
    // never marked, so the lists stay the same.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KemH264RefPicSyntax mod{};
        mod.numRefIdxActiveMinus1 = c.activeMinus1;
        mod.modificationFlag = 1;
        size_t i = 0;
        for (; i < c.ops.size(); ++i)
        {
            mod.modificationIdc[i] = c.ops[i].first;
            // The long-term number and the difference have arrays of their own; a value in the
            // wrong one would be read as 0.
            if (c.ops[i].first == 2)
                mod.longTermPicNum[i] = (uint8_t)c.ops[i].second;
            else
                mod.absDiffPicNumMinus1[i] = c.ops[i].second;
        }
        // Value 3 ends the commands. Without it the zeroes that follow would count as further
        // commands to go back by one.
        mod.modificationIdc[i] = 3;
        KemH264Picture* p = KemH264DpbGetDecodePicture(s, 5, false, false, 1);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(KemH264DpbSelectReferences(s, &mod, p, 5, false, false, false, false, false, false), c.status);
        if (c.status == 0)
        {
            EXPECT_EQ(List0FrameNums(s), c.list);
        }
    }
}

// x264's weighted duplicates: the newest frame named three times (a difference of MaxFrameNum
// names it again) in a list of four over two references; the older frame stays after them.
TEST_F(DpbFixture, PictureListedTwiceKeepsTheEntriesAfterIt)
{
    KemH264Dpb* s = Make(0, 4, 16);
    DecoderDriver d{s};
    ASSERT_EQ(d.Picture(0, true, true), 0u);
    ASSERT_EQ(d.Picture(1), 0u);
    KemH264RefPicSyntax mod{};
    // Four active entries although only two pictures are stored, which leaves room for the
    // repeats.
    mod.numRefIdxActiveMinus1 = 3;
    mod.modificationFlag = 1;
    // Differences less 1, with idc 0 from the initialisation. From 2: 2 - 1 = 1, then 1 - 16 = -15
    // wraps to 1, the same once more, and 1 - 1 = 0.
    const uint16_t differences[] = {0, 15, 15, 0};
    for (size_t i = 0; i < 4; ++i)
        mod.absDiffPicNumMinus1[i] = differences[i];
    mod.modificationIdc[4] = 3;
    KemH264Picture* p = KemH264DpbGetDecodePicture(s, 2, false, false, 1);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(KemH264DpbSelectReferences(s, &mod, p, 2, false, false, false, false, false, false), 0u);
    // Inserting a picture again removes its copies behind the new position but not those in front.
    // The list goes from 1 0 to 1 1 0 to 1 1 1 0, and the last command finds 0 already in place.
    EXPECT_EQ(List0FrameNums(s), (std::vector<uint32_t>{1, 1, 1, 0}));
}

TEST_F(DpbFixture, MarkingOperations)
{
    // Each case starts from short-term frames 0..4 (maxRef 8, maxLongTermFrameIdx 0 after the
    // IDR), marks frame 5 with the given operations and expects the lists after it.
    struct Op
    {
        // Operations 1 and 3 read diff, 2 reads ltNum, 3 and 6 read ltIdx and 4 reads maxPlus1.
        // The fields an operation does not read are 0 in the table.
        uint8_t mmco;
        uint16_t diff;
        uint8_t ltNum;
        uint8_t ltIdx;
        uint8_t maxPlus1;
    };
    struct Case
    {
        const char* name;
        std::vector<Op> ops;
        std::vector<uint32_t> shortTerm;
        std::vector<uint32_t> longTerm;
        uint32_t status;
    };
    // The source of operations 1 and 3 is 5 - (diff + 1): diff 1 names frame 3, and diff 9 gives
    // -5, which names no stored frame. In "3 replaces the index holder" frame 4 takes index 1,
    // then frame 3 takes it over and frame 4 is gone from both lists. In "4 drops indices above"
    // the new maximum is 1, so index 2 goes. After operation 5 the current picture is stored as
    // frame 0.
    const Case cases[] = {
        {"1 unmarks frame 3", {{1, 1, 0, 0, 0}}, {0, 1, 2, 4, 5}, {}, 0},
        {"1 with a missing frame is ignored", {{1, 9, 0, 0, 0}}, {0, 1, 2, 3, 4, 5}, {}, 0},
        {"3 then 2", {{4, 0, 0, 0, 3}, {3, 2, 0, 1, 0}, {2, 0, 1, 0, 0}}, {0, 1, 3, 4, 5}, {}, 0},
        {"3 replaces the index holder", {{4, 0, 0, 0, 3}, {3, 0, 0, 1, 0}, {3, 1, 0, 1, 0}}, {0, 1, 2, 5}, {1}, 0},
        {"4 drops indices above", {{4, 0, 0, 0, 3}, {3, 0, 0, 2, 0}, {4, 0, 0, 0, 2}}, {0, 1, 2, 3, 5}, {}, 0},
        {"5 empties both lists", {{4, 0, 0, 0, 3}, {3, 0, 0, 1, 0}, {5, 0, 0, 0, 0}}, {0}, {}, 0},
        {"6 stores current long-term", {{4, 0, 0, 0, 2}, {6, 0, 0, 1, 0}}, {0, 1, 2, 3, 4}, {1}, 0},
        {"3 without source", {{3, 7, 0, 0, 0}}, {0, 1, 2, 3, 4}, {}, KEM_H264_STATUS_MISSING_REFERENCE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Eight places for at most six references, so the results come from the operations alone
        // and not from a full store.
        KemH264Dpb* s = Make(0, 8);
        DecoderDriver d{s};
        ASSERT_EQ(d.Picture(0, true, true), 0u);
        for (uint32_t f = 1; f <= 4; ++f)
            ASSERT_EQ(d.Picture(f), 0u);
        KemH264RefPicSyntax m{};
        m.adaptiveMarkingFlag = 1;
        for (size_t i = 0; i < c.ops.size(); ++i)
        {
            // The operations stay in table order because later ones build on earlier ones. The
            // zero in the slot behind the last one ends the list.
            m.mmco[i] = c.ops[i].mmco;
            m.differenceOfPicNumsMinus1[i] = c.ops[i].diff;
            m.markingLongTermPicNum[i] = c.ops[i].ltNum;
            m.longTermFrameIdx[i] = c.ops[i].ltIdx;
            m.maxLongTermFrameIdxPlus1[i] = c.ops[i].maxPlus1;
        }
        EXPECT_EQ(d.Picture(5, true, false, m), c.status);
        EXPECT_EQ(ShortTermFrameNums(s), c.shortTerm);
        EXPECT_EQ(LongTermIndices(s), c.longTerm);
        // Every picture outside the lists is free again.
        uint32_t inUse = 0;
        // Counts the whole pool, so a picture dropped from a list but still marked in use shows
        // up. In the failing case this also proves that the current picture was given back.
        for (uint32_t i = 0; i < s->len; ++i)
            inUse += s->pictures[i]->inUse;
        EXPECT_EQ(inUse, s->numShortTerm + s->numLongTerm);
    }
}

TEST_F(DpbFixture, IdrWithLongTermFlagAndTooManyReferences)
{
    KemH264Dpb* s = Make(0, 2);
    DecoderDriver d{s};
    KemH264RefPicSyntax idr{};
    // Makes the IDR picture itself long-term at index 0 and sets the highest allowed index to 0,
    // without any marking operation.
    idr.longTermReferenceFlag = 1;
    ASSERT_EQ(d.Picture(0, true, true, idr), 0u);
    EXPECT_EQ(LongTermIndices(s), (std::vector<uint32_t>{0}));
    EXPECT_EQ(s->maxLongTermFrameIdx, 0);
    ASSERT_EQ(d.Picture(1), 0u);
    ASSERT_EQ(d.Picture(2), 0u);
    // The long-term picture takes one of the two places, so the window has room for a single
    // short-term frame and frame 2 pushes out frame 1.
    EXPECT_EQ(ShortTermFrameNums(s), (std::vector<uint32_t>{2}));
    EXPECT_EQ(List0FrameNums(s), (std::vector<uint32_t>{1, 100})) << "the list frame 2 was decoded with";

    // Adaptive marking that keeps more than maxRefFrames: 15, lists kept as they are.
    KemH264RefPicSyntax keep{};
    keep.adaptiveMarkingFlag = 1;
    keep.mmco[0] = 1;
    // Names 3 - 10 = -7, a frame not stored, so the operation removes nothing. As adaptive marking
    // also replaces the sliding window, index 0 and frames 2 and 3 all remain: three references
    // where two are allowed.
    keep.differenceOfPicNumsMinus1[0] = 9;
    EXPECT_EQ(d.Picture(3, true, false, keep), (uint32_t)KEM_H264_STATUS_MISSING_REFERENCE);
    EXPECT_EQ(ShortTermFrameNums(s), (std::vector<uint32_t>{2, 3}));
    // A stream that goes on without sliding never overruns the lists.
    for (uint32_t f = 4; f < 40; ++f)
        d.Picture(f % 16, true, false, keep);
    EXPECT_LE(s->numShortTerm + s->numLongTerm, 17u);
}

TEST_F(DpbFixture, PoolGrowsToTwentyOnePictures)
{
    KemH264Dpb* s = Make(0, 16);
    ASSERT_EQ(s->len, 19u);
    // Set before the pool grows, so pictures added later have to take over the window.
    KemH264DpbSetCropWindow(s, 1, 2, 3, 4);
    std::vector<KemH264Picture*> taken;
    for (int i = 0; i < 25; ++i)
    {
        KemH264Picture* p = KemH264DpbGetDecodePicture(s, i, true, false, 1);
        if (!p)
            break;
        // Nothing is marked in this test, so the flag is set by hand. Otherwise the same picture
        // could be handed out again and the pool would have no reason to grow.
        p->inUse = 1;
        taken.push_back(p);
    }
    EXPECT_EQ(s->len, 21u);
    // The pool starts at 16 + 3 = 19 and gains two pictures; once all 21 are in use, the next
    // request returns null.
    EXPECT_EQ(taken.size(), 21u);
    // At the upper limit growing reports success but adds nothing, so a caller cannot tell from
    // the status that a picture became free.
    EXPECT_EQ(KemH264DpbGrowPool(s), 0u);
    EXPECT_EQ(s->len, 21u);
    // Grown pictures have the crop window of the others.
    EXPECT_EQ(KemImagePlaneGetWidth(&s->pictures[20]->image.planes[0]),
              KemImagePlaneGetWidth(&s->pictures[0]->image.planes[0]));
    // The window counts in units of two luma samples: 32 - 2 * (3 + 4) = 18.
    EXPECT_EQ(KemImagePlaneGetWidth(&s->pictures[20]->image.planes[0]), 32 - 2 * (3 + 4));

    // A failed growth leaves the pool as it was.
    KemH264Dpb* t = Make(0, 1);
    // The first and then the second allocation of a growth step fail. In both cases the length
    // must stay at 1 + 3 = 4.
    parent.FailAt(1);
    EXPECT_EQ(KemH264DpbGrowPool(t), (uint32_t)KEM_H264_STATUS_NO_MEMORY);
    parent.FailAt(2);
    EXPECT_EQ(KemH264DpbGrowPool(t), (uint32_t)KEM_H264_STATUS_NO_MEMORY);
    parent.FailAt(0);
    EXPECT_EQ(t->len, 4u);
}

TEST_F(DpbFixture, HeldPictureSurvivesUntilUnmarkAll)
{
    KemH264Dpb* s = Make(0, 2);
    DecoderDriver d{s};
    ASSERT_EQ(d.Picture(0, true, true), 0u);
    ASSERT_EQ(d.Picture(1), 0u);
    // Done step by step instead of with the driver, because the hold request is an argument of the
    // marking call that the driver leaves false.
    KemH264Picture* p = KemH264DpbGetDecodePicture(s, 2, true, false, 1);
    KemH264RefPicSyntax none{};
    ASSERT_EQ(KemH264DpbSelectReferences(s, &none, p, 2, false, false, false, false, false, false), 0u);
    // Frame 1, the newest reference when frame 2 is coded. It has to be saved before marking and
    // further pictures change the list.
    KemH264Picture* held = s->refList0[0];
    ASSERT_EQ(KemH264DpbMarkReferences(s, &none, p, true, true, false), 0u);
    EXPECT_EQ(s->heldPicture, held);
    // With two references, frames 3 to 7 push frame 1 well out of the window; only the hold keeps
    // its picture from being reused.
    for (uint32_t f = 3; f < 8; ++f)
        ASSERT_EQ(d.Picture(f), 0u);
    EXPECT_EQ(held->inUse, 1) << "the sliding window leaves the held picture alone";
    EXPECT_EQ(held->frameNum, 1u);
    s->numRefIdxL0 = 2;
    ASSERT_EQ(KemH264DpbHoldFirstReference(s), 0u);
    // Holding puts the kept picture at the head of list 0, although it is no longer in the
    // short-term list.
    EXPECT_EQ(s->refList0[0], held);
    ASSERT_EQ(KemH264DpbReleaseHeld(s), 0u);
    // The window gave the frame up long ago, so releasing the hold makes the picture free at once.
    EXPECT_EQ(held->inUse, 0);
    EXPECT_EQ(s->heldPicture, nullptr);
    EXPECT_EQ(KemH264DpbReleaseHeld(nullptr), 0u);

    // Unmark all releases it too; afterwards holding reports the corrupt list.
    KemH264Picture* q = KemH264DpbGetDecodePicture(s, 8, true, false, 1);
    ASSERT_EQ(KemH264DpbSelectReferences(s, &none, q, 8, false, false, false, false, false, false), 0u);
    KemH264Picture* held2 = s->refList0[0];
    ASSERT_EQ(KemH264DpbMarkReferences(s, &none, q, true, true, false), 0u);
    KemH264RefPicSyntax all{};
    all.adaptiveMarkingFlag = 1;
    all.mmco[0] = 5;
    KemH264Picture* r = KemH264DpbGetDecodePicture(s, 9, true, false, 1);
    ASSERT_EQ(KemH264DpbSelectReferences(s, &none, r, 9, false, false, false, false, false, false), 0u);
    // Set explicitly, so that the marking below finds a held picture whatever happened to the
    // field during selection.
    s->heldPicture = held2;
    ASSERT_EQ(KemH264DpbMarkReferences(s, &all, r, true, false, false), 0u);
    EXPECT_EQ(held2->inUse, 0);
    EXPECT_EQ(s->heldPicture, nullptr);
    EXPECT_EQ(r->frameNum, 0u) << "after unmark-all the picture counts as frame 0";
    // Points the store at a picture that unmark-all has already released, to provoke the error on
    // the next hold.
    s->heldPicture = held2;
    s->numRefIdxL0 = 2;
    EXPECT_EQ(KemH264DpbHoldFirstReference(s), (uint32_t)KEM_H264_STATUS_GENERAL_ERROR);
}

TEST_F(DpbFixture, TemporalLayerCounts)
{
    // Mode and expected number of layers. Modes 0 and 1 have one layer, and a mode the store does
    // not know counts as two.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 2}, {99, 2}};
    for (auto c : cases)
        EXPECT_EQ(KemH264TemporalLayerCount(c.first), c.second) << c.first;
}

TEST_F(DpbFixture, UnknownModeHasNoPictureAndNoReferences)
{
    // Construction accepts an unknown mode; it only shows when a picture or its references are
    // requested.
    KemH264Dpb* s = Make(5, 2);
    ASSERT_NE(s, nullptr);
    KemH264RefPicSyntax syn{};
    EXPECT_EQ(KemH264DpbGetEncodePicture(s, &syn, 0, 0, true, 0, false), nullptr);
    EXPECT_EQ(KemH264DpbSelectEncoderReferences(s, false, false, 0), (uint32_t)KEM_H264_STATUS_GENERAL_ERROR);
}

TEST_F(DpbFixture, ModeTwoAlternatesBaseSlotsAndSparesOddPictures)
{
    KemH264Dpb* s = Make(2, 1);
    KemH264RefPicSyntax syn{};
    KemH264Picture* bases[4];
    for (int i = 0; i < 8; ++i)
    {
        // The frame number goes up by one for two pictures, since just the even ones are stored as
        // references. The first picture is of kind 3, which stands for an IDR picture.
        KemH264Picture* p = KemH264DpbGetEncodePicture(s, &syn, i, i / 2, false, i == 0 ? 3 : 0, false);
        ASSERT_NE(p, nullptr);
        if (i % 2)
        {
            EXPECT_EQ(p, s->sparePicture) << i;
            EXPECT_EQ(p->isReference, 0) << i;
        }
        else
        {
            bases[i / 2] = p;
            EXPECT_EQ(p->isReference, 1) << i;
            // Only the even pictures are stored; the spare picture is overwritten by the next odd
            // one and must not enter the lists.
            KemH264DpbStorePicture(s, p);
        }
    }
    EXPECT_EQ(bases[0], s->baseSlot[0]);
    EXPECT_EQ(bases[1], s->baseSlot[1]);
    // The two slots take turns, so a new base picture overwrites the older one and the most recent
    // base picture remains available as its reference.
    EXPECT_EQ(bases[2], s->baseSlot[0]);
    EXPECT_EQ(bases[3], s->baseSlot[1]);
}

TEST_F(DpbFixture, ModeFourKeyPictureIndices)
{
    struct Case
    {
        // Kind 3 starts at index 0, kind 1 switches to the other index and kind 2 writes to the
        // current one again. Thus 3, 2, 1, 2 gives 0, 0, 1, 1.
        uint32_t kinds[4];
        uint32_t indices[4];
    };
    const Case cases[] = {
        {{3, 1, 1, 1}, {0, 1, 0, 1}},
        {{3, 1, 2, 2}, {0, 1, 1, 1}},
        {{3, 2, 1, 2}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases)
    {
        KemH264Dpb* s = Make(4, 4);
        KemH264RefPicSyntax syn{};
        for (int i = 0; i < 4; ++i)
        {
            KemH264Picture* p = KemH264DpbGetEncodePicture(s, &syn, i, i, true, c.kinds[i], false);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->longTermFrameIdx, c.indices[i]) << i;
            EXPECT_EQ(p->isLongTerm, 1);
            if (c.kinds[i] == 3)
                EXPECT_EQ(syn.longTermReferenceFlag, 1);
            else
            {
                EXPECT_EQ(syn.adaptiveMarkingFlag, 1);
                // Operation 4 comes first because an IDR picture sent as long-term leaves 0 as the
                // highest index. Raising the limit to two indices makes index 1 valid for the
                // operation 6 that follows.
                EXPECT_EQ(syn.mmco[0], 4);
                EXPECT_EQ(syn.maxLongTermFrameIdxPlus1[0], 2);
                EXPECT_EQ(syn.mmco[1], 6);
                EXPECT_EQ(syn.longTermFrameIdx[1], c.indices[i]);
            }
            KemH264DpbStorePicture(s, p);
        }
    }
}

namespace
{
// One layering setup. markAll and multiple are passed on to the encoder-side calls only; maxRef
// applies to both stores so that they keep equally many pictures.
struct ReplayCase
{
    uint32_t mode;
    bool markAll;
    bool multiple;
    uint32_t maxRef;
    const char* name;
};

// Encodes pictures of a pseudo-random sequence of kinds with the store in the given mode and
// replays the syntax it writes into a decoder-mode store: each picture's reference list must
// name the same coded pictures in both.
void Replay(DpbFixture& f, const ReplayCase& c, int pictures, std::string* failure)
{
    KemH264Dpb* enc = f.Make(c.mode, c.maxRef);
    KemH264Dpb* dec = f.Make(0, c.maxRef);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    // Maps a pool picture to the number of the picture coded into it last. The two stores have
    // different pool pictures, so these numbers are what can be compared; -1 stands for a picture
    // never coded.
    std::map<const KemH264Picture*, int> encContent, decContent;
    uint32_t lastRefFrameNum = 0;
    uint32_t seed = 12345;
    for (int i = 0; i < pictures; ++i)
    {
        // A fixed seed makes the sequence the same in each run, so a reported picture number can
        // be reproduced. The upper bits are used because the low bits of such a generator repeat
        // quickly.
        seed = seed * 1103515245u + 12345u;
        uint32_t r = (seed >> 16) % 64;
        // Of 64 values 0 gives an IDR picture, 1 to 3 give kind 1, 4 to 6 give kind 2 and the
        // other 57 an ordinary picture. Picture 0 has to be IDR as both stores start empty.
        uint32_t kind = i == 0 ? 3 : r == 0 ? 3 : r < 4 ? 1 : r < 7 ? 2 : 0;
        if (c.mode != 4 && kind == 2)
            kind = 0;
        bool idr = kind == 3;
        if (idr)
            KemH264DpbFlush(enc, nullptr);
        // Goes up only after a reference picture, so consecutive non-reference pictures share a
        // number. After 15 it wraps to 0.
        uint32_t frameNum = idr ? 0 : (lastRefFrameNum + 1) % enc->maxFrameNum;
        uint32_t position = KemH264DpbTemporalPosition(enc, kind);
        KemH264RefPicSyntax syn{};
        // The older of two long-term pictures can be asked for only when two are stored, which is
        // not so right after an IDR picture.
        bool useOlder = c.mode == 4 && kind == 2 && enc->numLongTerm >= 2;
        KemH264Picture* ep = KemH264DpbGetEncodePicture(enc, &syn, i, frameNum, true, kind, c.markAll);
        ASSERT_NE(ep, nullptr) << i;
        std::vector<int> encRefs;
        if (!idr)
        {
            // Mode 3 chooses references by the position in the layer pattern, the other modes by
            // frame number, so the fourth argument differs.
            ASSERT_EQ(KemH264DpbSelectReferences(enc, &syn, ep, c.mode == 3 ? position : frameNum, useOlder, false,
                                                 false, c.multiple, c.markAll, false),
                      0u);
            for (uint32_t k = 0; k < enc->numRefIdxL0; ++k)
                encRefs.push_back(encContent.count(enc->refList0[k]) ? encContent[enc->refList0[k]] : -1);
        }
        // Recorded only after the list was read. If the list named the pool picture being coded,
        // its former content would show up in the comparison.
        encContent[ep] = i;
        bool isRef = ep->isReference;
        if (isRef)
        {
            KemH264DpbStorePicture(enc, ep);
            lastRefFrameNum = frameNum;
        }

        if (idr)
            KemH264DpbFlush(dec, nullptr);
        KemH264Picture* dp = KemH264DpbGetDecodePicture(dec, frameNum, isRef, false, 1);
        ASSERT_NE(dp, nullptr) << i;
        if (!idr)
        {
            // The encoder switches are all false here, so the decoder-mode store has nothing but
            // the written syntax to go by.
            uint32_t st = KemH264DpbSelectReferences(dec, &syn, dp, frameNum, false, false, false, false, false, false);
            std::vector<int> decRefs;
            // The decoder's list may hold further references behind the ones the encoder uses, so
            // just the encoder's length is compared.
            for (uint32_t k = 0; k < dec->numRefIdxL0 && k < encRefs.size(); ++k)
                decRefs.push_back(decContent.count(dec->refList0[k]) ? decContent[dec->refList0[k]] : -1);
            // Stops at the first difference, because both stores would drift further apart and
            // later messages would hide the cause.
            if (st != 0 || decRefs != encRefs)
            {
                *failure = "picture " + std::to_string(i) + " kind " + std::to_string(kind) + " position " +
                           std::to_string(ep->temporalPosition) + ": status " + std::to_string(st) + ", encoder ";
                for (int x : encRefs)
                    *failure += std::to_string(x) + " ";
                *failure += "decoder ";
                for (int x : decRefs)
                    *failure += std::to_string(x) + " ";
                return;
            }
        }
        decContent[dp] = i;
        if (isRef)
        {
            // Applies the marking commands the encoder wrote, after which both stores should again
            // hold the same references for the next picture.
            uint32_t st = KemH264DpbMarkReferences(dec, &syn, dp, true, false, false);
            if (st != 0)
            {
                *failure = "picture " + std::to_string(i) + ": marking status " + std::to_string(st);
                return;
            }
        }
    }
}
} // namespace

TEST_F(DpbFixture, LayeringModesLeadADecoderToTheEncodersReferences)
{
    const ReplayCase cases[] = {
        {2, false, false, 1, "mode 2"},
        {3, false, false, 2, "mode 3"},
        {3, true, false, 4, "mode 3, all references"},
        {4, false, false, 4, "mode 4"},
        {4, false, true, 4, "mode 4, multiple references"},
        {4, true, false, 6, "mode 4, all references"},
        {4, true, true, 6, "mode 4, all references, multiple"},
    };
    for (const ReplayCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string failure;
        // 400 pictures wrap the 16 frame numbers many times and bring several IDR pictures. The
        // text is checked here, inside the trace, so that a failure names the mode.
        Replay(*this, c, 400, &failure);
        EXPECT_EQ(failure, "");
    }
}

TEST_F(DpbFixture, ModeThreeWithAllReferencesReachesFourBack)
{
    // Four references, so that picture 0 is still stored when picture 4 is coded.
    KemH264Dpb* s = Make(3, 4);
    KemH264RefPicSyntax syn{};
    for (uint32_t i = 0; i < 5; ++i)
    {
        KemH264Picture* p = KemH264DpbGetEncodePicture(s, &syn, i, i, true, i == 0 ? 3 : 0, true);
        ASSERT_EQ(p->isReference, 1);
        if (i > 0)
        {
            // The position repeats after four pictures, so picture 4 is at position 0 again and
            // looks for the last picture at that position.
            ASSERT_EQ(KemH264DpbSelectReferences(s, &syn, p, i % 4, false, false, false, false, true, false), 0u);
        }
        KemH264DpbStorePicture(s, p);
    }
    // syn is shared by the loop, so these values belong to picture 4. It names picture 0 by a
    // difference of 4, written as 3, and value 3 then closes the commands.
    EXPECT_EQ(syn.modificationFlag, 1);
    EXPECT_EQ(syn.modificationIdc[0], 0);
    EXPECT_EQ(syn.absDiffPicNumMinus1[0], 3);
    EXPECT_EQ(syn.modificationIdc[1], 3);
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaDescription/KemMediaSource.h"
#include "MediaDescription/KemProperty.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

KemAllocator* Heap()
{
    return KemAllocatorGetDefault();
}

struct MediaList
{
    KemVector_KemMedia v;
    explicit MediaList(KemAllocator* a = Heap()) { KemVector_KemMediaConstructDefault(&v, a); }
    ~MediaList() { KemVector_KemMediaDestruct(&v); }
    void Add(uint32_t pt, const char* name, uint32_t clockRate = 0, uint32_t channels = 1)
    {
        KemMedia m;
        ASSERT_TRUE(KemMediaConstruct(&m, pt, name, v.allocator));
        m.clockRate = clockRate;
        m.channels = channels;
        ASSERT_TRUE(KemVector_KemMediaPushBack(&v, &m));
        KemMediaDestruct(&m);
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (const KemMedia* m = v.begin; m != v.end; ++m)
            out.push_back(KemStringGetCStr(&m->name));
        return out;
    }
};

TEST(KemMediaType, NamesIgnoreCaseOnlyWhenParsed)
{
    KemMediaType t = 99;
    EXPECT_TRUE(KemMediaTypeFromString("Audio", &t));
    EXPECT_EQ(t, 1u);
    EXPECT_TRUE(KemMediaTypeFromString("MESSAGE", &t));
    EXPECT_EQ(t, 4u);
    t = 99;
    EXPECT_FALSE(KemMediaTypeFromString("video ", &t));
    EXPECT_FALSE(KemMediaTypeFromString("", &t));
    EXPECT_EQ(t, 99u);
    EXPECT_STREQ(KemMediaTypeToString(2), "application");
    EXPECT_EQ(KemMediaTypeToString(5), nullptr);
}

TEST(KemMedia, ConstructedDefaultsAndCodecIdentity)
{
    KemMedia a, b, rtx;
    ASSERT_TRUE(KemMediaConstruct(&a, 96, "OPUS", Heap()));
    EXPECT_EQ(a.clockRate, 0u);
    EXPECT_EQ(a.channels, 1u);
    EXPECT_EQ(a.hasApt | a.hasBindings, 0);
    ASSERT_TRUE(KemMediaConstruct(&b, 111, "OPUS", Heap()));
    EXPECT_TRUE(KemMediaEqual(&a, &b)) << "payload type does not take part";
    KemStringAssignCStr(&b.name, "opus");
    EXPECT_FALSE(KemMediaEqual(&a, &b)) << "names compare case-sensitively";
    EXPECT_TRUE(KemMediaLess(&a, &b));
    ASSERT_TRUE(KemMediaConstructRtx(&rtx, 97, 90000, 96, Heap()));
    EXPECT_EQ(rtx.hasApt, 1);
    EXPECT_EQ(rtx.apt, 96u);
    // "ab": 'a' * 33 + 'b' = 97 * 33 + 98, plus channels and clock rate.
    KemStringAssignCStr(&b.name, "ab");
    b.clockRate = 8000;
    EXPECT_EQ(KemMediaHash(&b), 97u * 33u + 98u + 1u + 8000u);
    uint32_t v = 5;
    KemVector_KemUintPushBack(&a.bindings, &v);
    EXPECT_FALSE(KemMediaHasBinding(&a, 5)) << "bindings count only when present";
    a.hasBindings = 1;
    EXPECT_TRUE(KemMediaHasBinding(&a, 5));
    KemMedia core;
    ASSERT_TRUE(KemMediaConstructCopyCore(&core, &a));
    EXPECT_EQ(core.hasBindings, 0);
    EXPECT_TRUE(KemVector_KemUintEmpty(&core.bindings));
    KemMediaDestruct(&core);
    KemMediaDestruct(&a);
    KemMediaDestruct(&b);
    KemMediaDestruct(&rtx);
}

TEST(KemMedia, RtxAndFecLookupsAndRemoval)
{
    MediaList l;
    l.Add(96, "H264", 90000);
    KemMedia noApt;
    ASSERT_TRUE(KemMediaConstruct(&noApt, 98, "rtx", Heap()));
    noApt.apt = 96; // apt without hasApt does not count
    KemVector_KemMediaPushBack(&l.v, &noApt);
    KemMediaDestruct(&noApt);
    KemMedia upper;
    ASSERT_TRUE(KemMediaConstructRtx(&upper, 99, 90000, 96, Heap()));
    KemStringAssignCStr(&upper.name, "RTX");
    KemVector_KemMediaPushBack(&l.v, &upper);
    KemMediaDestruct(&upper);
    l.Add(100, "UlpFec", 90000);
    EXPECT_FALSE(KemVector_KemMediaFindRtx(&l.v, 96, nullptr));
    EXPECT_FALSE(KemVector_KemMediaFindUlpFec(&l.v, nullptr));
    l.Add(101, "ulpfec", 90000);
    KemMedia fec;
    ASSERT_TRUE(KemVector_KemMediaFindUlpFec(&l.v, &fec));
    EXPECT_EQ(fec.payloadType, 101u);
    KemMediaDestruct(&fec);
    KemVector_KemMediaRemoveFecAndRtx(&l.v);
    EXPECT_EQ(l.Names(), std::vector<std::string>{"H264"});
}

TEST(KemMedia, DiffKeepsSourceOrder)
{
    MediaList newList, oldList, removed, added, kept;
    newList.Add(96, "H264", 90000);
    newList.Add(97, "VP8", 90000);
    newList.Add(98, "OPUS", 48000, 2);
    oldList.Add(120, "OPUS", 48000, 2);
    oldList.Add(121, "PCMU", 8000);
    EXPECT_TRUE(KemVector_KemMediaDiff(&newList.v, &oldList.v, &removed.v, &added.v, &kept.v));
    EXPECT_EQ(added.Names(), (std::vector<std::string>{"H264", "VP8"}));
    EXPECT_EQ(kept.Names(), (std::vector<std::string>{"OPUS"}));
    EXPECT_EQ(removed.Names(), (std::vector<std::string>{"PCMU"}));
}

TEST(KemMedia, DiffReportsAFailedAppend)
{
    KemTestAllocator ta;
    MediaList newList, oldList, added(ta.get());
    newList.Add(96, "H264", 90000);
    newList.Add(97, "VP8", 90000);
    ta.FailFrom(1);
    EXPECT_FALSE(KemVector_KemMediaDiff(&newList.v, &oldList.v, nullptr, &added.v, nullptr));
    ta.FailFrom(0);
}

TEST(KemMediaFeedbackAndHeaders, ListsWithEntriesNeverCompareEqual)
{
    KemVector_KemMediaFeedback a, b;
    KemVector_KemMediaFeedbackConstructDefault(&a, Heap());
    KemVector_KemMediaFeedbackConstructDefault(&b, Heap());
    EXPECT_TRUE(KemVector_KemMediaFeedbackEqual(&a, &b));
    KemMediaFeedback fb;
    ASSERT_TRUE(KemMediaFeedbackConstruct(&fb, "nack", Heap()));
    KemVector_KemMediaFeedbackPushBack(&a, &fb);
    EXPECT_FALSE(KemVector_KemMediaFeedbackEqual(&a, &a));
    KemVector_KemMediaFeedbackPushBack(&b, &fb);
    KemStringAssignCStr(&fb.name, "NACK");
    KemVector_KemMediaFeedback supported;
    KemVector_KemMediaFeedbackConstructDefault(&supported, Heap());
    KemVector_KemMediaFeedbackPushBack(&supported, &fb);
    KemStringAssignCStr(&fb.name, "ccm fir");
    KemVector_KemMediaFeedbackPushBack(&a, &fb);
    KemVector_KemMediaFeedbackRetainSupported(&a, &supported);
    ASSERT_EQ(KemVector_KemMediaFeedbackSize(&a), 1u);
    EXPECT_STREQ(KemStringGetCStr(&a.begin->name), "nack");
    KemMediaFeedbackDestruct(&fb);
    KemVector_KemMediaFeedbackDestruct(&a);
    KemVector_KemMediaFeedbackDestruct(&b);
    KemVector_KemMediaFeedbackDestruct(&supported);
}

TEST(KemMediaFeedbackAndHeaders, AnswerKeepsSupportedAndReversesDirections)
{
    struct Row
    {
        const char* uri;
        KemMediaDirection direction;
    };
    const Row offer[] = {{"urn:a", 3}, {"urn:b", 0}, {"urn:x", 2}, {"URN:C", 2}};
    KemVector_KemMediaExtensionHeader list, supported, none;
    KemVector_KemMediaExtensionHeaderConstructDefault(&list, Heap());
    KemVector_KemMediaExtensionHeaderConstructDefault(&supported, Heap());
    KemVector_KemMediaExtensionHeaderConstructDefault(&none, Heap());
    for (const Row& r : offer)
    {
        KemMediaExtensionHeader h;
        ASSERT_TRUE(KemMediaExtensionHeaderConstruct(&h, r.uri, 6, r.direction, Heap()));
        KemVector_KemMediaExtensionHeaderPushBack(&list, &h);
        if (strcmp(r.uri, "urn:x") != 0)
        {
            KemStringAssignCStr(&h.uri, r.uri[0] == 'U' ? "urn:c" : r.uri);
            KemVector_KemMediaExtensionHeaderPushBack(&supported, &h);
        }
        KemMediaExtensionHeaderDestruct(&h);
    }
    KemVector_KemMediaExtensionHeader copy;
    KemVector_KemMediaExtensionHeaderConstructCopy(&copy, &list);
    KemVector_KemMediaExtensionHeaderAnswer(&list, &supported);
    ASSERT_EQ(KemVector_KemMediaExtensionHeaderSize(&list), 3u);
    EXPECT_STREQ(KemStringGetCStr(&list.begin[0].uri), "urn:a");
    EXPECT_EQ(list.begin[0].direction, 2u);
    EXPECT_EQ(list.begin[1].direction, 0u);
    EXPECT_STREQ(KemStringGetCStr(&list.begin[2].uri), "URN:C");
    EXPECT_EQ(list.begin[2].direction, 3u);
    KemVector_KemMediaExtensionHeaderAnswer(&copy, &none);
    EXPECT_TRUE(KemVector_KemMediaExtensionHeaderEmpty(&copy));
    KemVector_KemMediaExtensionHeaderDestruct(&copy);
    KemVector_KemMediaExtensionHeaderDestruct(&list);
    KemVector_KemMediaExtensionHeaderDestruct(&supported);
    KemVector_KemMediaExtensionHeaderDestruct(&none);
}

struct SourceList
{
    KemVector_KemMediaSource v;
    SourceList() { KemVector_KemMediaSourceConstructDefault(&v, Heap()); }
    ~SourceList() { KemVector_KemMediaSourceDestruct(&v); }
    void Add(uint32_t id, const char* name = "")
    {
        KemMediaSource s;
        KemMediaSourceConstruct(&s, 0, id, Heap());
        KemStringAssignCStr(&s.name, name);
        KemVector_KemMediaSourcePushBack(&v, &s);
        KemMediaSourceDestruct(&s);
    }
    std::vector<uint32_t> Ids() const
    {
        std::vector<uint32_t> out;
        for (const KemMediaSource* s = v.begin; s != v.end; ++s)
            out.push_back(s->id);
        return out;
    }
};

TEST(KemMediaSource, DiffSortsAndClassifiesById)
{
    SourceList oldList, newList, added, changed, removed;
    oldList.Add(1);
    oldList.Add(2);
    oldList.Add(3);
    newList.Add(3, "changed");
    newList.Add(4);
    newList.Add(2);
    EXPECT_TRUE(KemVector_KemMediaSourceDiff(&newList.v, &oldList.v, &added.v, &changed.v, &removed.v));
    EXPECT_EQ(added.Ids(), std::vector<uint32_t>{4});
    EXPECT_EQ(changed.Ids(), std::vector<uint32_t>{3});
    EXPECT_EQ(removed.Ids(), std::vector<uint32_t>{1});
    SourceList all;
    EXPECT_TRUE(KemVector_KemMediaSourceDiff(&newList.v, nullptr, &all.v, &changed.v, &removed.v));
    EXPECT_EQ(all.Ids(), (std::vector<uint32_t>{3, 4, 2}));
}

TEST(KemMediaSource, SortAndEquality)
{
    SourceList l;
    for (uint32_t id : {9u, 3u, 7u, 3u, 1u, 8u, 2u})
        l.Add(id);
    KemVector_KemMediaSourceSortById(l.v.begin, l.v.end);
    EXPECT_EQ(l.Ids(), (std::vector<uint32_t>{1, 2, 3, 3, 7, 8, 9}));
    KemMediaSource a, b;
    KemMediaSourceConstruct(&a, 1, 5, Heap());
    KemMediaSourceConstructCopy(&b, &a);
    EXPECT_TRUE(KemMediaSourceEqual(&a, &b));
    b.secondaryId = 7; // not compared while absent
    EXPECT_TRUE(KemMediaSourceEqual(&a, &b));
    b.hasSecondaryId = 1;
    EXPECT_FALSE(KemMediaSourceEqual(&a, &b));
    KemMediaSourceDestruct(&a);
    KemMediaSourceDestruct(&b);
}

TEST(KemProperty, ListsAndFailures)
{
    KemProperty p;
    ASSERT_TRUE(KemPropertyConstruct(&p, "tech", "1.0", Heap()));
    KemVector_KemProperty l;
    KemVector_KemPropertyConstructDefault(&l, Heap());
    EXPECT_TRUE(KemVector_KemPropertyAddUnique(&l, &p));
    EXPECT_TRUE(KemVector_KemPropertyAddUnique(&l, &p));
    EXPECT_EQ(KemVector_KemPropertySize(&l), 1u);
    EXPECT_STREQ(KemPropertySetValueCStr(&p, "2.0"), "2.0");
    EXPECT_FALSE(KemVector_KemPropertyContains(&l, &p));
    EXPECT_EQ(KemPropertyGetValueCStr(nullptr), nullptr);
    KemVector_KemPropertyDestruct(&l);
    KemPropertyDestruct(&p);

    KemTestAllocator ta;
    for (uint64_t n = 1;; ++n)
    {
        ta.FailAt(n);
        KemProperty q;
        if (KemPropertyConstruct(&q, "name", "value", ta.get()))
        {
            KemPropertyDestruct(&q);
            break;
        }
        EXPECT_EQ(ta.LiveBlocks(), 0u);
    }
    EXPECT_EQ(ta.LiveBlocks(), 0u);
}

TEST(KemMedia, CopyFailuresLeaveNothingBehind)
{
    KemTestAllocator ta;
    KemMedia m;
    ASSERT_TRUE(KemMediaConstruct(&m, 96, "H264", ta.get()));
    uint32_t v = 3;
    KemVector_KemUintPushBack(&m.bindings, &v);
    KemMediaFeedback fb;
    KemMediaFeedbackConstruct(&fb, "nack", ta.get());
    KemPair_KemString__KemString attr;
    KemString n, val;
    KemStringConstructCStr(&n, "pli", ta.get());
    KemStringConstructCStr(&val, "1", ta.get());
    KemPair_KemString__KemStringOps::Construct(&attr, &n, &val);
    KemVector_KemPair_KemString__KemStringPushBack(&fb.attributes, &attr);
    KemVector_KemMediaFeedbackPushBack(&m.feedbackMessages, &fb);
    KemVector_KemPair_KemString__KemStringPushBack(&m.properties, &attr);
    KemPair_KemString__KemStringOps::Destroy(&attr);
    KemStringDestruct(&n);
    KemStringDestruct(&val);
    KemMediaFeedbackDestruct(&fb);
    const size_t live = ta.LiveBlocks();
    for (uint64_t k = 1;; ++k)
    {
        ta.FailAt(k);
        KemMedia copy;
        if (KemMediaConstructCopy(&copy, &m))
        {
            EXPECT_TRUE(KemMediaEqual(&copy, &m));
            KemMediaDestruct(&copy);
            break;
        }
        EXPECT_EQ(ta.LiveBlocks(), live) << "failure at allocation " << k;
    }
    ta.FailAt(0);
    KemMediaDestruct(&m);
    EXPECT_EQ(ta.LiveBlocks(), 0u);
    EXPECT_EQ(ta.BadFrees(), 0u);
}

} // namespace

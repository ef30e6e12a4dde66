// Far-end participants and sources alone: the update rule, the cycle between a participant
// and its sources, the owner's destroyed notification, sources that cannot be built, and
// the participant map by URI.
#include <gtest/gtest.h>

#include <vector>

#include "Client/KemClientMediaSession.h"
#include "ClientConference/KemRemoteParticipant.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// Builds a source list from ids alone: an odd id becomes video and an even one audio, so 7 gives a
// video source named "src7". The default allocator keeps these blocks out of a test allocator's
// count, which is why the list may still exist when LiveBlocks is checked.
struct Sources
{
    KemVector_KemMediaSource v;
    explicit Sources(std::vector<uint32_t> ids, KemAllocator* a = KemAllocatorGetDefault())
    {
        KemVector_KemMediaSourceConstructDefault(&v, a);
        for (uint32_t id : ids)
        {
            KemMediaSource s;
            KemMediaSourceConstruct(&s, id % 2 ? KemMediaTypeVideo : KemMediaTypeAudio, id, a);
            KemStringAssignCStr(&s.name, ("src" + std::to_string(id)).c_str());
            KemVector_KemMediaSourcePushBack(&v, &s);
            KemMediaSourceDestruct(&s);
        }
    }
    ~Sources() { KemVector_KemMediaSourceDestruct(&v); }
};

// Receives the sources an update reports and owns one reference to each. The vector holds plain
// void pointers, so the destructor has to release every source before it frees the vector.
struct Vec
{
    KemVector_KemVoidPtr v;
    Vec() { KemVector_KemVoidPtrConstructDefault(&v, KemAllocatorGetDefault()); }
    ~Vec()
    {
        for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&v); ++i)
            KemRemoteSourceRelease(static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&v, i)));
        KemVector_KemVoidPtrDestruct(&v);
    }
    uint32_t Size() const { return KemVector_KemVoidPtrSize(&v); }
    KemRemoteSource* At(uint32_t i) const { return static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&v, i)); }
};

struct Destroyed
{
    std::vector<std::pair<KemRemoteParticipant*, void*>> calls;
    int participantRefsSeen = 0;
    static void On(void* context, KemRemoteParticipant* p, void* data)
    {
        auto* d = static_cast<Destroyed*>(context);
        d->calls.push_back({p, data});
        // Reading the count here, inside the call, shows that the participant is still alive at
        // that moment and who else holds it.
        d->participantRefsSeen = KemRefCountedInitGetCount(&p->ref);
    }
};

// The caller owns the result and has to destruct it.
KemUri Uri(const char* text)
{
    KemUri u;
    KemUriConstructCStr(&u, text, KemAllocatorGetDefault());
    return u;
}
} // namespace

TEST(KemRemoteParticipant, UpdateKeepsKnownSourcesAndReportsTheRest)
{
    KemTestAllocator t;
    KemUri uri = Uri("scip:bob@x.test");
    Sources first({1, 3});
    KemRemoteParticipant* p = KemRemoteParticipantCreate(&uri, "Bob", &first.v, nullptr, t.get());
    ASSERT_NE(p, nullptr);
    // A borrowed pointer without a reference of its own, kept to prove below that the update
    // reuses the object for id 1 instead of building a new one.
    KemRemoteSource* one = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&p->sources, 0));

    // Against the old ids 1 and 3, the list 1 and 5 touches each case once: 1 is changed, 5 is
    // added and 3 is removed, which leaves two sources.
    Sources next({1, 5});
    KemStringAssignCStr(&next.v.begin->name, "renamed");
    {
        // The inner block matters: these vectors hold references to sources, and they must be gone
        // before LiveBlocks is compared with 0 at the end.
        Vec added, changed, removed;
        KemRemoteParticipantUpdateSources(p, &next.v, &added.v, &changed.v, &removed.v);
        ASSERT_EQ(changed.Size(), 1u);
        EXPECT_EQ(changed.At(0), one); // the same object, new description
        EXPECT_STREQ(KemStringGetCStr(&one->source.name), "renamed");
        ASSERT_EQ(added.Size(), 1u);
        EXPECT_EQ(added.At(0)->source.id, 5u);
        ASSERT_EQ(removed.Size(), 1u);
        EXPECT_EQ(removed.At(0)->source.id, 3u);
        EXPECT_EQ(KemVector_KemVoidPtrSize(&p->sources), 2u);
    }
    {
        // An empty list removes all that is left, here ids 1 and 5. It also breaks the cycle
        // between participant and sources, so the release below can free everything.
        Sources none({});
        Vec added, changed, removed;
        KemRemoteParticipantUpdateSources(p, &none.v, &added.v, &changed.v, &removed.v);
        EXPECT_EQ(removed.Size(), 2u);
        EXPECT_EQ(added.Size() + changed.Size(), 0u);
        EXPECT_EQ(KemVector_KemVoidPtrSize(&p->sources), 0u);
    }
    KemRemoteParticipantRelease(p);
    KemUriDestruct(&uri);
    EXPECT_EQ(t.LiveBlocks(), 0u);
}

TEST(KemRemoteParticipant, LastSourceReferenceTellsTheOwnerOnceWhileTheParticipantLives)
{
    KemTestAllocator t;
    Destroyed d;
    KemUri uri = Uri("scip:carol@x.test");
    Sources list({7});
    KemRemoteParticipant* p = KemRemoteParticipantCreate(&uri, "Carol", &list.v, nullptr, t.get());
    ASSERT_NE(p, nullptr);
    p->sourceDestroyed = Destroyed::On;
    p->sourceDestroyedContext = &d;
    KemRemoteSource* s = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&p->sources, 0));
    int tag = 0;
    s->ownerData = &tag;
    KemRemoteSourceAddReference(s); // the renderer keeps it

    // The participant leaves: its list is emptied and the last outside reference dropped.
    KemRemoteParticipantTakeSources(p, nullptr);
    // After this release p is valid only through the reference that s holds. The list had to be
    // emptied first, since participant and sources otherwise keep each other alive.
    KemRemoteParticipantRelease(p);
    EXPECT_TRUE(d.calls.empty());
    // The source still names a live participant.
    EXPECT_STREQ(KemRemoteParticipantGetDisplayName(s->participant), "Carol");
    KemRemoteSourceRelease(s);
    ASSERT_EQ(d.calls.size(), 1u);
    // Only the address is compared. The participant has been freed by now, so p must not be
    // dereferenced here.
    EXPECT_EQ(d.calls[0].first, p);
    EXPECT_EQ(d.calls[0].second, &tag);
    EXPECT_EQ(d.participantRefsSeen, 1); // held by the source alone, until after the call
    KemUriDestruct(&uri);
    EXPECT_EQ(t.LiveBlocks(), 0u);
}

TEST(KemRemoteParticipant, SourcesThatCannotBeBuiltAreLeftOutAndTheRestGoesOn)
{
    (void)KemClientMediaSessionGetLogCategory();
    kem_test::KemLogCapture log("warning@KemClient");
    KemUri uri = Uri("scip:dave@x.test");
    Sources many({1, 3, 5, 7});
    bool sawPartial = false;
    // Each round fails a later allocation. Early ones make the creation return null, later ones
    // cost single sources, and the loop ends once all four are built. The bound of 200 only stops
    // a loop that never gets there.
    for (uint64_t n = 1; n < 200; ++n)
    {
        KemTestAllocator t;
        t.FailAt(n);
        KemRemoteParticipant* p = KemRemoteParticipantCreate(&uri, "Dave", &many.v, nullptr, t.get());
        if (!p)
        {
            EXPECT_EQ(t.LiveBlocks(), 0u);
            continue;
        }
        uint32_t built = KemVector_KemVoidPtrSize(&p->sources);
        sawPartial = sawPartial || (built > 0 && built < 4);
        // Without this step the cycle would keep the blocks alive, and the LiveBlocks check would
        // fail for a participant that was built correctly.
        KemRemoteParticipantTakeSources(p, nullptr);
        KemRemoteParticipantRelease(p);
        EXPECT_EQ(t.LiveBlocks(), 0u);
        if (built == 4)
            break;
    }
    EXPECT_TRUE(sawPartial);
    EXPECT_FALSE(log.Containing("could not be built: left out").empty());
    KemUriDestruct(&uri);
}

TEST(KemRemoteParticipant, MapByUriHoldsOneReferencePerEntry)
{
    KemTestAllocator t;
    KemUri a = Uri("scip:a@x.test"), b = Uri("scip:b@x.test"), a2 = Uri("scip:a@X.TEST");
    // Without a source list there is no cycle, so a plain release is enough at the end of this
    // test.
    KemRemoteParticipant* pa = KemRemoteParticipantCreate(&a, "A", nullptr, nullptr, t.get());
    KemRemoteParticipant* pb = KemRemoteParticipantCreate(&b, "B", nullptr, nullptr, t.get());
    KemUnordered_KemUri__KemRemoteParticipantPtr m;
    ASSERT_TRUE(KemUnordered_KemUri__KemRemoteParticipantPtrConstruct(&m, KemUriHash, 0, t.get(), t.get()));
    bool inserted = false;
    KemUnordered_KemUri__KemRemoteParticipantPtrInsert(&m, &a, &pa, &inserted);
    EXPECT_TRUE(inserted);
    KemUnordered_KemUri__KemRemoteParticipantPtrInsert(&m, &b, &pb, &inserted);
    // The key is already present, so the insert is refused: the entry keeps pa, whose count stays
    // at 2, one from the creation and one from the map.
    KemUnordered_KemUri__KemRemoteParticipantPtrInsert(&m, &a, &pb, &inserted);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(KemRefCountedInitGetCount(&pa->ref), 2);
    auto* n = KemUnordered_KemUri__KemRemoteParticipantPtrFind(&m, &a2); // host case folded
    ASSERT_NE(n, KemUnordered_KemUri__KemRemoteParticipantPtrEnd(&m));
    EXPECT_EQ(n->value.second, pa);
    EXPECT_EQ(KemUnordered_KemUri__KemRemoteParticipantPtrEraseKey(&m, &a), 1u);
    EXPECT_EQ(KemRefCountedInitGetCount(&pa->ref), 1);
    KemRemoteParticipantRelease(pa);
    // The map still has its entry for b, so pb lives on until the map is destructed on the next
    // line.
    KemRemoteParticipantRelease(pb);
    KemUnordered_KemUri__KemRemoteParticipantPtrDestruct(&m);
    KemUriDestruct(&a);
    KemUriDestruct(&b);
    KemUriDestruct(&a2);
    EXPECT_EQ(t.LiveBlocks(), 0u);
}

// Seeded interleavings of a call's operations from several threads: join, answer of an
// incoming call, leave, far-end terminate, the session's termination completing, and
// destruction. Each run checks that the call ended at most once and only with an end
// reason, that every remote source's last reference was reported once, and (under the
// sanitizers) that nothing was used after it was freed. 200 seeds by default, 1,000 with
// KEM_LONG_TESTS=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "KemLocalParticipantTestSupport.h"
#include "Os/testing/KemTestAllocator.h"

using namespace lp_test;

namespace
{
void Jitter(std::mt19937& rng)
{
    for (unsigned n = rng() % 4; n; --n)
        std::this_thread::yield();
}

void RunSeed(uint32_t seed)
{
    std::mt19937 pick(seed);
    KemTestAllocator alloc;
    SessionFactory factory(alloc.get());
    Recorder rec;
    KemUri self, target;
    KemUriConstructCStr(&self, "scip:me@127.0.0.1:5070;transport=UDP", alloc.get());
    KemUriConstructCStr(&target, "scip:far@127.0.0.1:5060;transport=UDP", alloc.get());
    auto* lp = new KemLocalParticipant;
    KemLocalParticipantSignaling sig = factory.signaling();
    ASSERT_NE(KemLocalParticipantConstruct(lp, "Me", &sig, &self, nullptr, &rec, alloc.get(), nullptr), nullptr);
    KemLocalParticipantCallbacks cb = Recorder::Table();
    KemLocalParticipantSetCallbacks(lp, &cb);

    const bool incoming = pick() % 2;
    const bool destroyEarly = pick() % 3 == 0;
    FakeSession* offered = incoming ? new FakeSession(alloc.get()) : nullptr;
    if (offered)
    {
        offered->AddRemoteSource(5, KemMediaTypeVideo);
        rec.onIncoming = [seed](KemLocalParticipant* p, const KemLocalParticipantCallOffer* o) {
            if (seed % 4 == 0)
                KemLocalParticipantAnswer(p, o); // inside: DELAYANSWER
        };
    }

    // The far end's stack: completes a termination the participant asked for, on a thread
    // of its own started with the session.
    std::vector<std::thread> stacks;
    std::mutex stacksLock;
    auto startStack = [&](FakeSession* s) {
        KemScipSessionAddReference(&s->handle);
        std::lock_guard<std::mutex> g(stacksLock);
        stacks.emplace_back([lp, s] {
            if (s->waitTerminate())
                s->deliverEnd([&] { KemLocalParticipantOnTerminateCompleted(lp, &s->handle); });
            KemScipSessionRelease(&s->handle);
        });
    };
    std::vector<FakeSession*> made;
    factory.prepare = [&](FakeSession* s) {
        s->AddRemoteSource(1, KemMediaTypeVideo);
        s->AddRemoteSource(3, KemMediaTypeAudio);
        KemScipSessionAddReference(&s->handle);
        made.push_back(s);
        startStack(s);
    };
    if (offered)
    {
        KemScipSessionAddReference(&offered->handle);
        made.push_back(offered);
        startStack(offered);
    }

    std::vector<std::thread> threads;
    std::mt19937 r1(seed * 7 + 1), r2(seed * 7 + 2), r3(seed * 7 + 3);
    if (offered)
    {
        threads.emplace_back([&] {
            Jitter(r1);
            offered->deliver([&] { KemLocalParticipantOnInitiated(lp, &offered->handle, 0, nullptr); });
            KemLocalParticipantCallOffer o{};
            o.session = &offered->handle;
            Jitter(r1);
            KemLocalParticipantAnswer(lp, &o);
        });
    }
    else
    {
        threads.emplace_back([&] {
            Jitter(r1);
            if (KemLocalParticipantJoin(lp, &target) == 0)
            {
                FakeSession* s = factory.last();
                Jitter(r1);
                s->deliver([&] { KemLocalParticipantOnEstablished(lp, &s->handle); });
                KemScipSessionRelease(&s->handle);
            }
        });
    }
    threads.emplace_back([&] {
        Jitter(r2);
        KemLocalParticipantLeave(lp);
    });
    threads.emplace_back([&] {
        Jitter(r3);
        FakeSession* s = offered;
        if (s)
            KemScipSessionAddReference(&s->handle);
        else
            s = factory.last();
        if (s)
        {
            s->deliverEnd(
                [&] { KemLocalParticipantOnTerminated(lp, &s->handle, KemScipSessionReasonRemoteTerminated); });
            KemScipSessionRelease(&s->handle);
        }
    });
    // The application's threads are done before it destroys the participant; with
    // destroyEarly the far end's termination may still be on its way and meet destruction,
    // as may the stack's completion of a termination in every run.
    threads[0].join();
    threads[1].join();
    if (!destroyEarly)
        threads[2].join();
    KemLocalParticipantDestruct(lp);
    if (destroyEarly)
        threads[2].join();
    for (FakeSession* s : made)
        s->release();
    for (auto& t : stacks)
        t.join();
    for (FakeSession* s : made)
        KemScipSessionRelease(&s->handle);
    delete lp;

    ASSERT_LE(rec.ended.size(), 1u) << "seed " << seed;
    for (uint32_t reason : rec.ended)
        EXPECT_TRUE(reason == 0 || reason == 3 || reason == 9) << "seed " << seed << " reason " << reason;
    if (rec.connected > 0 || rec.joined > 0)
    {
        EXPECT_EQ(rec.ended.size(), 1u) << "seed " << seed;
    }
    if (getenv("KEM_LP_STATS"))
        fprintf(stderr, "seed %u in=%d conn=%d joined=%d added=%d ended=%zu reason=%d\n", seed, (int)incoming,
                rec.connected, rec.joined, rec.added, rec.ended.size(), rec.ended.empty() ? -1 : (int)rec.ended[0]);
    EXPECT_EQ(rec.destroyed, rec.added) << "seed " << seed;
    EXPECT_EQ(rec.joined, rec.left) << "seed " << seed;
    if (offered)
        KemScipSessionRelease(&offered->handle);
    factory.reset();
    KemUriDestruct(&self);
    KemUriDestruct(&target);
    EXPECT_EQ(alloc.LiveBlocks(), 0u) << "seed " << seed;
}
} // namespace

TEST(KemLocalParticipantThreads, SeededInterleavingsEndEachCallOnce)
{
    const char* longRun = getenv("KEM_LONG_TESTS");
    const uint32_t seeds = longRun && *longRun == '1' ? 1000 : 200;
    for (uint32_t seed = 1; seed <= seeds; ++seed)
    {
        RunSeed(seed);
        if (::testing::Test::HasFailure())
            break;
    }
}

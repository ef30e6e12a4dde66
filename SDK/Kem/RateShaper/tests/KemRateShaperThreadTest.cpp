// The rate shaper on real threads (also run under ThreadSanitizer): four threads feed while
// the timer loop's thread sends and another thread changes the bandwidth; stop, flush and
// destruction come from the owner's thread and from inside the send callback. After each run
// every accepted packet reached exactly one of the two callbacks, and none stayed queued
// behind an idle timer (the final drain would never end).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "KemRateShaperTestSupport.h"
#include "RateShaper/KemRateShaper.h"
#include "Transport/KemTimerLoop.h"

namespace
{
using namespace rate_shaper_test;

// Chooses where a run disturbs the shaper: the Owner modes act in Go, the Callback modes from
// inside OnSend.
enum class Mode
{
    OwnerStopStart,
    OwnerFlush,
    CallbackStopFlush,
    OwnerDestroys,
    CallbackDestroys,
};

// One run in one mode. Go feeds and drains, then Check compares per-packet counts; Check reads
// plain data, so it must come after Go has joined the feeders.
class ShaperRun
{
public:
    static const int kThreads = 4;
    static const int kPerThread = 1500;

    explicit ShaperRun(Mode mode) : mode_(mode), seen_(kThreads * kPerThread)
    {
        EXPECT_NE(KemTimerLoopConstruct(&loop_, "Shaper", 0, 1, KemAllocatorGetDefault()), nullptr);
        KemRateShaperConfig config = {
            300, {KEM_RATE_SHAPER_NEVER, KEM_RATE_SHAPER_NEVER, 200, 150, 120, 100, 80, 60}, 1, 2, 2000, 1};
        alive_ = KemRateShaperConstruct(&s_, &config, KemTimerLoopGetTimerManager(&loop_), this, &OnSend, &OnDrop,
                                        nullptr) != nullptr;
        EXPECT_TRUE(alive_);
        KemRateShaperRegisterThreshold(&s_, 1, 3, &OnThreshold, this);
        KemRateShaperSetAvailableBandwidth(&s_, 20000000);
    }
    ~ShaperRun()
    {
        // The shaper runs on the loop's timer manager, so it goes first. alive_ is already false
        // when Go or OnSend destroyed it.
        if (alive_)
            KemRateShaperDestruct(&s_);
        KemTimerLoopDestruct(&loop_);
    }

    void Go()
    {
        std::atomic<bool> done{false};
        std::vector<std::thread> feeders;
        for (int t = 0; t < kThreads; ++t)
            feeders.emplace_back([this, t] { Feed(t); });
        std::thread bandwidth([&] {
            std::mt19937 rng(3);
            const uint32_t rates[] = {0, 500000, 5000000, 50000000};
            while (!done.load())
            {
                KemRateShaperSetAvailableBandwidth(&s_, rates[rng() % 4]);
                std::this_thread::yield();
            }
        });
        // The owner's thread.
        std::mt19937 rng(5);
        // fedCount_ also counts refused packets, so this ends after 3000 of 6000 attempts even if
        // the shaper accepts none while stopped.
        while (fedCount_.load() < kThreads * kPerThread / 2)
        {
            if (mode_ == Mode::OwnerStopStart)
            {
                KemRateShaperStop(&s_);
                std::this_thread::yield();
                KemRateShaperStart(&s_);
            }
            else if (mode_ == Mode::OwnerFlush)
            {
                KemRateShaperFlush(&s_);
                KemRateShaperStart(&s_);
            }
            else if (mode_ == Mode::CallbackStopFlush)
                KemRateShaperStart(&s_);
            KemRateShaperGetQueueStats(&s_, rng() % 3, rng() % 2, rng() % 4, &v_, &p_, &d_, &l_);
            // Readers take the samples that feeds and sends left for the trackers.
            KemRateShaperGetRate(&s_, rng() % 3);
            KemRateShaperGetQueueDelay(&s_, rng() % 3, rng() % 2, 1 + rng() % 2,
                                       KemTimerManagerGetCurrentTime(KemTimerLoopGetTimerManager(&loop_)));
            std::this_thread::yield();
        }
        for (auto& f : feeders)
            f.join();
        // The bandwidth thread must end before the drain, or it could set the rate back to 0 after
        // the final value is set.
        done = true;
        bandwidth.join();
        if (mode_ == Mode::OwnerDestroys)
        {
            // Check follows without a wait, so every queued packet has to be handed back by the
            // time this returns.
            KemRateShaperDestruct(&s_); // while the timer may be sending
            alive_ = false;
        }
        else
        {
            // With 3100 handed back here, the first send callback that sees 3150 or more destroys
            // the shaper. If fewer remain, the destructor does it.
            if (mode_ == Mode::CallbackDestroys)
                destroyAfter_ = handed_.load() + 50;
            KemRateShaperStart(&s_);
            KemRateShaperSetAvailableBandwidth(&s_, 50000000);
            std::unique_lock<std::mutex> l(m_);
            // accepted_ is final because the feeders have joined. A packet left queued shows up as
            // a timeout; the assertion leaves only Go, and Check still runs.
            ASSERT_TRUE(cv_.wait_for(l, std::chrono::seconds(60), [&] { return handed_.load() == accepted_.load(); }))
                << "accepted " << accepted_.load() << ", handed back " << handed_.load();
        }
    }

    void Check()
    {
        EXPECT_EQ(handed_.load(), accepted_.load());
        // Equal totals could hide one packet lost and another handed back twice, so each packet is
        // checked by itself.
        for (size_t i = 0; i < seen_.size(); ++i)
            ASSERT_EQ(seen_[i].load(), accepted(i) ? 1 : 0) << "packet " << i;
    }

private:
    bool accepted(size_t i) { return acceptedFlags_[i]; }

    void Feed(int t)
    {
        std::mt19937 rng(100 + t);
        for (int i = 0; i < kPerThread; ++i)
        {
            // Ids are unique across feeders: thread 2, packet 5 gives 3005 and travels as owner
            // 3006. The added 1 keeps packet 0 from being a null pointer.
            int id = t * kPerThread + i;
            bool ok = KemRateShaperFeedPacket(&s_, reinterpret_cast<void*>((intptr_t)id + 1), 100 + rng() % 1100,
                                              (uint32_t)(i / 3 + 1), (uint16_t)i, rng() % 3, rng() % 8, t);
            // The packet may be handed back before this line runs, so handed_ can briefly exceed
            // accepted_; the two are comparable only after the feeders end.
            acceptedFlags_[id] = ok;
            if (ok)
                accepted_.fetch_add(1);
            fedCount_.fetch_add(1);
            if (i % 200 == 0)
                KemRateShaperRemoveSource(&s_, 3, t, 0, 0, 5);
        }
    }

    void Handed(void* owner)
    {
        int id = (int)(reinterpret_cast<intptr_t>(owner) - 1);
        seen_[id].fetch_add(1);
        // Counting under m_ keeps the waiter in Go from missing the wake-up between its test and
        // its sleep. seen_ is raised first, so it is complete once the totals match.
        std::lock_guard<std::mutex> g(m_);
        handed_.fetch_add(1);
        cv_.notify_all();
    }

    static bool OnSend(void* context, void* owner, uint32_t, uint32_t)
    {
        auto* self = static_cast<ShaperRun*>(context);
        int n = self->sends_.fetch_add(1);
        self->Handed(owner);
        // n counts from 0: send 299 flushes, 599 stops, 899 flushes. Handed has released m_ by
        // now, so a drop reported within these calls can lock it again.
        if (self->mode_ == Mode::CallbackStopFlush && n % 300 == 299)
        {
            if ((n / 300) % 2)
                KemRateShaperStop(&self->s_);
            else
                KemRateShaperFlush(&self->s_);
        }
        if (self->mode_ == Mode::CallbackDestroys && self->destroyAfter_ && self->handed_.load() >= self->destroyAfter_)
        {
            // Both flags change before the destruction, since packets handed back during it can
            // wake the owner, whose destructor must not destroy the shaper again.
            self->destroyAfter_ = 0;
            self->alive_ = false;
            KemRateShaperDestruct(&self->s_);
        }
        return n % 97 != 0; // a refused send still took the packet
    }
    static void OnDrop(void* context, void* owner) { static_cast<ShaperRun*>(context)->Handed(owner); }
    static void OnThreshold(void* data, uint32_t, bool) { static_cast<ShaperRun*>(data)->thresholdCalls_.fetch_add(1); }

    Mode mode_;
    KemTimerLoop loop_;
    KemRateShaper s_;
    std::atomic<bool> alive_{false};
    std::vector<std::atomic<int>> seen_;
    // Plain bools suffice: each element is written by one feeder and read after the join.
    bool acceptedFlags_[kThreads * kPerThread] = {};
    std::atomic<int> accepted_{0}, handed_{0}, fedCount_{0}, sends_{0}, thresholdCalls_{0};
    std::atomic<int> destroyAfter_{0}; // set by the owner before the drain
    std::mutex m_;
    std::condition_variable cv_;
    uint32_t v_, p_, d_;
    int32_t l_;
};

TEST(KemRateShaperThreadTest, FeedSendStopFlushDestroy)
{
    const Mode modes[] = {Mode::OwnerStopStart, Mode::OwnerFlush, Mode::CallbackStopFlush, Mode::OwnerDestroys,
                          Mode::CallbackDestroys};
    for (Mode m : modes)
    {
        SCOPED_TRACE((int)m);
        auto run = std::make_unique<ShaperRun>(m);
        run->Go();
        run->Check();
    }
}
} // namespace

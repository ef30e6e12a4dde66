// Hand-off rate of KemQueue between a producer and a consumer thread, next to the same
// bounded ring guarded by std::mutex and std::condition_variable.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemQueue.h"

namespace
{
// Passes pointers from the benchmark thread to one consumer thread, through KemQueue and through a
// ring under a mutex. Both runs keep the same order: start the consumer, push once per iteration,
// stop the queue, join the consumer, then read its count. The count is a plain integer, and the
// join is what makes reading it from the benchmark thread well defined.
class StdQueue
{
public:
    explicit StdQueue(size_t capacity) : ring_(capacity) {}
    bool Push(void* item)
    {
        std::unique_lock<std::mutex> g(lock_);
        notFull_.wait(g, [&] { return stopped_ || count_ < ring_.size(); });
        if (stopped_)
            return false;
        // The write slot follows from head_ and count_: with 4 slots, head_ 3 and count_ 2, the
        // item goes to (3 + 2) % 4 = 1 and count_ becomes 3.
        ring_[(head_ + count_++) % ring_.size()] = item;
        notEmpty_.notify_one();
        return true;
    }
    bool Pop(void** item)
    {
        std::unique_lock<std::mutex> g(lock_);
        notEmpty_.wait(g, [&] { return stopped_ || count_ > 0; });
        // Tests count_ rather than stopped_, so items queued before Stop are still handed out;
        // false means stopped and empty.
        if (count_ == 0)
            return false;
        *item = ring_[head_];
        head_ = (head_ + 1) % ring_.size();
        --count_;
        notFull_.notify_one();
        return true;
    }
    void Stop()
    {
        std::lock_guard<std::mutex> g(lock_);
        stopped_ = true;
        notFull_.notify_all();
        notEmpty_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable notEmpty_, notFull_;
    std::vector<void*> ring_;
    size_t head_ = 0, count_ = 0;
    bool stopped_ = false;
};

void BM_KemQueueHandOff(benchmark::State& state)
{
    KemAllocator alloc;
    KemDefaultAllocatorConstruct(&alloc);
    KemQueue q;
    if (!KemQueueConstruct(&q, (uint32_t)state.range(0), &alloc))
    {
        state.SkipWithError("KemQueueConstruct failed");
        return;
    }
    int64_t received = 0;
    std::thread consumer([&] {
        void* item;
        while (KemQueuePop(&q, &item) != KemQueueStatusStoppedAndEmpty)
            ++received;
    });
    uintptr_t n = 1;
    for (auto _ : state)
        KemQueuePush(&q, (void*)n++);
    KemQueueStop(&q);
    consumer.join();
    KemQueueDestruct(&q);
    KemDefaultAllocatorDestruct(&alloc);
    state.SetItemsProcessed(received);
}

void BM_StdQueueHandOff(benchmark::State& state)
{
    StdQueue q((size_t)state.range(0));
    int64_t received = 0;
    std::thread consumer([&] {
        void* item;
        while (q.Pop(&item))
            ++received;
    });
    // The items are counter values cast to pointers and are not dereferenced here; counting from 1
    // makes the first one non-null.
    uintptr_t n = 1;
    for (auto _ : state)
        q.Push((void*)n++);
    q.Stop();
    consumer.join();
    state.SetItemsProcessed(received);
}
} // namespace

BENCHMARK(BM_KemQueueHandOff)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK(BM_StdQueueHandOff)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

// Cost of a log call: suppressed (the inline wanted-bit test alone) and enabled (format,
// lock, time and thread name, one listener that discards the record).
#include <benchmark/benchmark.h>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/KemOs.h"

namespace
{
void Discard(KemLogListener*, const KemLogRecord* record)
{
    benchmark::DoNotOptimize(record->message);
}

// The listener exists only when the core started; a failed start is reported, never
// followed by tearing down what was not built.
struct LogSetUp
{
    int category = -1;
    bool started = false;
    KemLogListener listener;

    LogSetUp()
    {
        started = KemOsInitialize();
        if (!started)
            return;
        category = KemLogRegisterCategory("KemLogBench", "Log benchmark");
        KemLogListenerConstruct(&listener, Discard, nullptr, KemAllocatorGetDefault());
        KemLogListenerApplyConfig(&listener, "info@KemLogBench", false);
        KemLogAddListener(&listener);
    }
    ~LogSetUp()
    {
        if (!started)
            return;
        KemLogRemoveListener(&listener);
        KemLogListenerDestruct(&listener);
        KemOsUninitialize();
    }
};

void BM_LogSuppressed(benchmark::State& state)
{
    LogSetUp setUp;
    if (!setUp.started)
        return state.SkipWithError("the core did not start");
    int value = 42;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(setUp.category);
        KEM_LOG_DEBUG(setUp.category, "value %d", value);
    }
}
BENCHMARK(BM_LogSuppressed);

void BM_LogEnabledNullListener(benchmark::State& state)
{
    LogSetUp setUp;
    if (!setUp.started)
        return state.SkipWithError("the core did not start");
    int value = 42;
    for (auto _ : state)
        KEM_LOG_INFO(setUp.category, "value %d", value);
}
BENCHMARK(BM_LogEnabledNullListener);
} // namespace

#include "RateShaper/KemRateShaperModule.h"

#include <atomic>
#include <mutex>

#include "Os/KemOs.h"
#include "RateShaper/KemDelayDiffTracker.h"
#include "RateShaper/KemEnergyRanker.h"
#include "RateShaper/KemLossEventTracker.h"
#include "RateShaper/KemMediaTools.h"
#include "RateShaper/KemRateShaper.h"
#include "RateShaper/KemRateTracker.h"

namespace
{
// Two words published as one: readers take the pointer to an immutable copy.
std::atomic<const KemClock*> g_clock{nullptr};
KemClock g_clocks[2];
int g_clockSlot = 0;
std::mutex g_clockLock;
std::mutex g_initLock;
int g_initCount = 0;
} // namespace

bool KemRateShaperInitialize()
{
    std::lock_guard<std::mutex> g(g_initLock);
    if (g_initCount > 0)
    {
        ++g_initCount;
        return true;
    }
    if (!KemOsInitialize())
        return false;
    if (!KemRateTrackerInitialize())
    {
        KemOsUninitialize();
        return false;
    }
    if (!KemMediaToolsInitialize())
    {
        KemRateTrackerUninitialize();
        KemOsUninitialize();
        return false;
    }
    if (!KemEnergyRankerInitialize())
    {
        KemMediaToolsUninitialize();
        KemRateTrackerUninitialize();
        KemOsUninitialize();
        return false;
    }
    // The shaper's and the receive-side trackers' categories and the shaper's histograms
    // need no undoing: categories stay registered for the process.
    if (!KemRateShaperCategoriesInitialize() || !KemDelayDiffTrackerCategoriesInitialize() ||
        !KemLossEventTrackerCategoriesInitialize())
    {
        KemEnergyRankerUninitialize();
        KemMediaToolsUninitialize();
        KemRateTrackerUninitialize();
        KemOsUninitialize();
        return false;
    }
    ++g_initCount;
    return true;
}

void KemRateShaperUninitialize()
{
    std::lock_guard<std::mutex> g(g_initLock);
    if (g_initCount == 0 || --g_initCount > 0)
        return;
    KemEnergyRankerUninitialize();
    KemMediaToolsUninitialize();
    KemRateTrackerUninitialize();
    KemOsUninitialize();
}

void KemRateShaperSetClock(const KemClock* clock)
{
    std::lock_guard<std::mutex> g(g_clockLock);
    if (!clock)
    {
        g_clock.store(nullptr, std::memory_order_release);
        return;
    }
    // Alternate between two slots so that a reader still holding the previous copy reads a
    // stable record; tests change the clock only between runs.
    g_clockSlot ^= 1;
    g_clocks[g_clockSlot] = *clock;
    g_clock.store(&g_clocks[g_clockSlot], std::memory_order_release);
}

KemTime KemRateShaperNow()
{
    const KemClock* c = g_clock.load(std::memory_order_acquire);
    return c ? KemClockNow(c) : KemClockNow(KemClockGetMonotonic());
}

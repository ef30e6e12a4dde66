// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Os/KemOs.h"

#include "Os/KemAllocator.h"
#include "Os/KemComGuard.h"
#include "Os/KemCpuInfo.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemMutex.h"
#include "Os/KemPoolAllocator.h"
#include "Os/KemQueue.h"
#include "Os/KemRandom.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Os/KemTimer.h"
#include "Os/KemUtils.h"

namespace
{
// Both counted helpers get its address, so starts and stops work on one count.
int g_count = 0;

// Linux timers are not tied to a system tick, so there is no resolution to raise.
bool TimerResolutionBegin()
{
    return true;
}

void TimerResolutionEnd() {}

bool RegisterMutexCategory()
{
    return KemMutexCategoriesInitialize();
}

bool RegisterTimerCategory()
{
    return KemTimerCategoriesInitialize();
}

bool RegisterQueueCategory()
{
    return KemQueueCategoriesInitialize();
}

// Fills the stop column of rows with nothing to undo; some other rows hold nullptr there.
void Nothing() {}

// Row order matters: the log core comes before the mutex, memory, timer and queue rows, which
// register categories with it. One pass calls KemLogInitialize twice, from its own row and inside
// KemMemoryInitialize, and the stop functions of those two rows make the matching
// KemLogUninitialize calls.
const KemInitTableEntry kOsTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemRandomInitialize, KemRandomUninitialize},
    {KemLogInitialize, KemLogUninitialize},
    {TimerResolutionBegin, TimerResolutionEnd},
    {KemTimeInitialize, nullptr},
    {RegisterMutexCategory, nullptr},
    {KemMemoryInitialize, KemMemoryUninitialize},
    {KemCpuInfoInitialize, Nothing},
    {KemDefaultAllocatorInitialize, KemDefaultAllocatorUninitialize},
    {KemThreadInitialize, KemThreadUninitialize},
    {KemPoolAllocatorInitialize, KemPoolAllocatorUninitialize},
    {RegisterTimerCategory, Nothing},
    {RegisterQueueCategory, Nothing},
    {KemComInitialize, KemComUninitialize},
};
} // namespace

bool KemOsInitialize()
{
    // The row count comes from the array itself, 14 at present, so adding a row needs no change
    // here.
    return KemInitTableInitializeCounted(kOsTable, sizeof kOsTable / sizeof kOsTable[0], &g_count);
}

void KemOsUninitialize()
{
    // Takes the same table and counter as the start, which the two must keep sharing.
    KemInitTableUninitializeCounted(kOsTable, sizeof kOsTable / sizeof kOsTable[0], &g_count);
}

int KemOsGetMutexCategory()
{
    return KemMutexGetLogCategory();
}

int KemOsGetTimerCategory()
{
    return KemTimerGetLogCategory();
}

int KemOsGetQueueCategory()
{
    return KemQueueGetLogCategory();
}

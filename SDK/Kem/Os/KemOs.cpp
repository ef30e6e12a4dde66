#include "Os/KemOs.h"

#include "Os/KemAllocator.h"
#include "Os/KemComGuard.h"
#include "Os/KemCpuInfo.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemPoolAllocator.h"
#include "Os/KemRandom.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Os/KemUtils.h"

namespace
{
int g_count = 0;
int g_mutexCategory = -1;
int g_timerCategory = -1;
int g_queueCategory = -1;

// Linux timers are not tied to a system tick, so there is no resolution to raise.
bool TimerResolutionBegin()
{
    return true;
}

void TimerResolutionEnd() {}

bool RegisterMutexCategory()
{
    g_mutexCategory = KemLogRegisterCategory("KemMutex", "Mutexes, semaphores, and condition variables");
    return g_mutexCategory >= 0;
}

bool RegisterTimerCategory()
{
    g_timerCategory = KemLogRegisterCategory("KemTimer", "Timer management");
    return g_timerCategory >= 0;
}

bool RegisterQueueCategory()
{
    g_queueCategory = KemLogRegisterCategory("KemQueue", "Queue management");
    return g_queueCategory >= 0;
}

void Nothing() {}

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
    return KemInitTableInitializeCounted(kOsTable, sizeof kOsTable / sizeof kOsTable[0], &g_count);
}

void KemOsUninitialize()
{
    KemInitTableUninitializeCounted(kOsTable, sizeof kOsTable / sizeof kOsTable[0], &g_count);
}

int KemOsGetMutexCategory()
{
    return g_mutexCategory;
}

int KemOsGetTimerCategory()
{
    return g_timerCategory;
}

int KemOsGetQueueCategory()
{
    return g_queueCategory;
}

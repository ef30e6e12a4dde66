#include "Os/KemMutex.h"

#include <atomic>

#include "Os/KemLog.h"

namespace
{
std::atomic<int> g_category{-1};
}

bool KemMutexCategoriesInitialize()
{
    int c = KemLogRegisterCategory("KemMutex", "Mutexes, semaphores, and condition variables");
    if (c < 0)
        return false;
    g_category.store(c, std::memory_order_relaxed);
    return true;
}

int KemMutexGetLogCategory()
{
    int c = g_category.load(std::memory_order_relaxed);
    if (c < 0 && KemMutexCategoriesInitialize())
        c = g_category.load(std::memory_order_relaxed);
    return c;
}

/*
 * Exposes the mutex log category; a negative index means registration failed.
 */
#include "Os/KemMutex.h"

#include <atomic>

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemMutexGetLogCategory, "KemMutex", "Mutexes, semaphores, and condition variables")

bool KemMutexCategoriesInitialize()
{
    return KemMutexGetLogCategory() >= 0;
}

// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Os/KemMemory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Os/KemLog.h"

namespace
{
// Held for the whole of a start or stop, so a second caller waits until the first has finished
// with the log.
std::mutex g_initLock;
int g_initCount = 0;
int g_category = -1;
std::atomic<KemOutOfMemoryHandler> g_oomHandler{nullptr};
} // namespace

bool KemMemoryInitialize()
{
    std::lock_guard<std::mutex> g(g_initLock);
    // Only the step from 0 to 1 sets anything up; a second start just moves the count from 1 to 2.
    if (g_initCount++ > 0)
        return true;
    if (!KemLogInitialize())
    {
        // The test above already raised the count to 1; putting it back lets a later call try the
        // whole start again.
        g_initCount = 0;
        return false;
    }
    g_category = KemLogRegisterCategory("KemMemory", "Memory allocation and deallocation");
    if (g_category < 0)
    {
        // Pairs with the KemLogInitialize that succeeded above.
        KemLogUninitialize();
        g_initCount = 0;
        return false;
    }
    return true;
}

void KemMemoryUninitialize()
{
    std::lock_guard<std::mutex> g(g_initLock);
    if (g_initCount == 0)
        return;
    if (--g_initCount == 0)
        KemLogUninitialize();
}

void* KemMemoryAllocate(size_t size)
{
    for (;;)
    {
        void* block = malloc(size);
        if (block)
            return block;
        // Loaded afresh after each failed malloc, so a handler swapped in meanwhile is used; one
        // that keeps returning true without freeing memory keeps this loop running.
        KemOutOfMemoryHandler handler = g_oomHandler.load();
        if (!handler || !handler(size))
            break;
    }
    KemLog(KemLogLevelWarning, g_category, __FILE__, __LINE__, "KemMemoryAllocate", "Allocation of %lu bytes failed",
           (unsigned long)size);
    return nullptr;
}

void KemMemoryFree(void* block)
{
    free(block);
}

void KemMemorySetOutOfMemoryHandler(KemOutOfMemoryHandler handler)
{
    g_oomHandler.store(handler);
}

void KemMemoryTraceDump()
{
    fputs("Please rebuild with KEM_MEMORY_TraceStack flag turned on.\n", stdout);
}

void KemMemoryWipe(void* buffer, size_t length)
{
    if (buffer && length)
        explicit_bzero(buffer, length);
}

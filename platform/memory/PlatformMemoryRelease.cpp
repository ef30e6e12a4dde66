/*
 * Wraps glibc's heap trimming and reads the process's resident size from procfs, so a caller can
 * measure what a trim gave back.
 */
#include "memory/PlatformMemoryRelease.h"

#include <malloc.h>

#include <cstdio>
#include <unistd.h>

bool PlatformMemoryReleaseFreed()
{
#if defined(__GLIBC__)
    (void)malloc_trim(0); // its result only says whether anything was released
    return true;
#else
    return false;
#endif
}

size_t PlatformMemoryResidentBytes()
{
    FILE* f = fopen("/proc/self/statm", "re");
    if (!f)
        return 0;
    unsigned long size = 0, resident = 0;
    // The second field counts resident pages, not bytes, hence the multiplication below.
    const int got = fscanf(f, "%lu %lu", &size, &resident);
    fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    return got == 2 && page > 0 ? (size_t)resident * (size_t)page : 0;
}

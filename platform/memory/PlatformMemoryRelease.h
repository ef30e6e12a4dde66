// Giving freed memory back to the system.
#pragma once

#include <cstddef>

// Returns to the system the memory the process's allocator holds freed (the pages of free
// blocks in every arena, and the heap's free top), so that what a finished job (a call) freed
// leaves the process's resident size. Takes a few milliseconds; for after such a job, not for a
// loop. False where the allocator offers no such release.
bool PlatformMemoryReleaseFreed();

// The process's resident size in bytes (0 when it cannot be read).
size_t PlatformMemoryResidentBytes();

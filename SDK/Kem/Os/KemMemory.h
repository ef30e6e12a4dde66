// KemMemory: the run-time heap behind the default allocator, with an out-of-memory
// handler that may free memory and ask for a retry.
#pragma once

#include <cstddef>
#include <cstdint>

// Called with the failed request's size; returning true retries the allocation.
typedef bool (*KemOutOfMemoryHandler)(size_t size);

// Counted. The first call starts the log core and registers the category "KemMemory";
// false when that fails. The last uninitialise stops the log core again.
bool KemMemoryInitialize();
void KemMemoryUninitialize();

// A block of size bytes from the run-time heap, retried while the handler asks for it;
// null (with one WARNING logged) when the heap cannot serve it.
void* KemMemoryAllocate(size_t size);
// Releases a block of KemMemoryAllocate; null is ignored.
void KemMemoryFree(void* block);

// Overwrites length bytes at buffer with zeros in a way the compiler may not drop, even
// when the memory is released or goes out of scope right after. The one wipe of the
// library: every key, salt, password and credential is cleared with it. Null or 0 length:
// nothing happens.
void KemMemoryWipe(void* buffer, size_t length);

// Installs the out-of-memory handler; null removes it.
void KemMemorySetOutOfMemoryHandler(KemOutOfMemoryHandler handler);

// Allocation tracing is compiled out of this build: the dump says so on standard output.
void KemMemoryTraceDump();

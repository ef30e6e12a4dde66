// PlatformRandom: the operating system's source of strong random bytes, which seeds the
// library's random generator. Backed by getrandom(2). A test may put a source of its own
// in place (deterministic bytes, or one that fails) and remove it again.
#pragma once

#include <cstddef>
#include <cstdint>

// Checks that the source can deliver; false when it cannot (the crypto module then
// fails to start). Closing has nothing to release but keeps calls balanced.
bool PlatformRandomOpen();
void PlatformRandomClose();

// Fills buffer with length strong random bytes; false (buffer contents undefined) on failure.
bool PlatformRandomGetBytes(uint8_t* buffer, size_t length);

// A value that differs in every process, a forked child of this one included (the
// process id and a count of forks seen in this address space), so that a random generator
// can tell that it was copied into another process and must reseed before its next output.
uint64_t PlatformRandomProcessIdentity();

// A replacement source: returns false to report a failure. Null restores getrandom(2).
typedef bool (*PlatformRandomSource)(void* context, uint8_t* buffer, size_t length);
void PlatformRandomSetSource(PlatformRandomSource source, void* context);

// KemBitset: a set of small non-negative integers (the log's category sets over 0-511) kept
// as a KemVector of 64-bit words. Bit n lives in word n / 64 at position n mod 64. Words
// beyond the vector's size read as 0, so a set is never longer than its highest set bit
// needs; setting a bit grows the vector with zero words. Not locked; the owner locks it.
#pragma once

#include "Os/KemVector.h"

struct KemBitset
{
    KemVector_KemUint64 words;
};

// Empty set on the allocator; returns the set.
KemBitset* KemBitsetConstruct(KemBitset* set, KemAllocator* allocator);
// Set holding bit n only; null when the words cannot be allocated.
KemBitset* KemBitsetConstructBit(KemBitset* set, uint32_t n, KemAllocator* allocator);
// Copy of source on source's allocator; null when memory runs out.
KemBitset* KemBitsetConstructCopy(KemBitset* set, const KemBitset* source);
// Gives the words back.
void KemBitsetDestruct(KemBitset* set);
// set = source; false (set unchanged) when memory runs out.
bool KemBitsetAssign(KemBitset* set, const KemBitset* source);
// Removes every bit; keeps the storage.
void KemBitsetClear(KemBitset* set);
// True when both hold the same bits (trailing zero words do not count).
bool KemBitsetEqual(const KemBitset* set, const KemBitset* other);

// Sets bit n; false (set unchanged) when growing fails.
bool KemBitsetSet(KemBitset* set, uint32_t n);
// Sets bits first..last-1, reserving room for last bits first; false (set unchanged) when
// that fails. An empty range changes nothing.
bool KemBitsetSetRange(KemBitset* set, uint32_t first, uint32_t last);
// Clears bit n; nothing to do when its word is beyond the size.
void KemBitsetClearBit(KemBitset* set, uint32_t n);
// True when bit n is set.
bool KemBitsetTest(const KemBitset* set, uint32_t n);
// set = set OR other, growing as needed; false (set unchanged) when growing fails.
bool KemBitsetUnion(KemBitset* set, const KemBitset* other);
// Clears in set every bit of other.
void KemBitsetSubtract(KemBitset* set, const KemBitset* other);
// set = set AND other (set's words beyond other's size become 0).
void KemBitsetIntersect(KemBitset* set, const KemBitset* other);
// True when every bit of other is in set.
bool KemBitsetContainsAll(const KemBitset* set, const KemBitset* other);
// True when no bit is set.
bool KemBitsetIsEmpty(const KemBitset* set);
// Looks only at positions 0..n-1 whose bit in mask is 0; true when set holds all of them or
// none of them (a category set that treats every unregistered category alike).
bool KemBitsetUniformOutside(const KemBitset* set, const KemBitset* mask, uint32_t n);
// Reserves ceil(bits / 64) words; false when that fails.
bool KemBitsetReserve(KemBitset* set, uint32_t bits);

/*
 * Implements set operations word by word on a growable vector of 64-bit words. Readers go through
 * WordAt, which supplies 0 past the end, so sets of different lengths can be combined without
 * resizing. Operations that can add bits grow the vector before they write, and those are the ones
 * that can fail; removing bits never allocates. The vector is not shortened by removals, so
 * trailing zero words may remain and carry no meaning.
 */
#include "Os/KemBitset.h"

static inline uint32_t WordCount(const KemBitset* set)
{
    return KemVector_KemUint64Size(&set->words);
}

static inline uint64_t WordAt(const KemBitset* set, uint32_t i)
{
    return i < WordCount(set) ? set->words.begin[i] : 0;
}

// Rounds up: 65 bits give 128 / 64 = 2 words, 0 bits give 0. The 64-bit parameter keeps bits + 63
// from wrapping for counts near the 32-bit limit.
static inline uint32_t WordsFor(uint64_t bits)
{
    return (uint32_t)((bits + 63) / 64);
}

// Grows the vector with zero words to count words; false when that fails.
static bool GrowTo(KemBitset* set, uint32_t count)
{
    if (count <= WordCount(set))
        return true;
    // count is above the current size here, so it is at least 1 and count - 1 cannot wrap.
    return KemVector_KemUint64AtGrow(&set->words, count - 1) != nullptr;
}

KemBitset* KemBitsetConstruct(KemBitset* set, KemAllocator* allocator)
{
    KemVector_KemUint64ConstructDefault(&set->words, allocator);
    return set;
}

KemBitset* KemBitsetConstructBit(KemBitset* set, uint32_t n, KemAllocator* allocator)
{
    KemBitsetConstruct(set, allocator);
    if (!KemBitsetSet(set, n))
        return nullptr;
    return set;
}

KemBitset* KemBitsetConstructCopy(KemBitset* set, const KemBitset* source)
{
    return KemVector_KemUint64ConstructCopy(&set->words, &source->words) ? set : nullptr;
}

void KemBitsetDestruct(KemBitset* set)
{
    KemVector_KemUint64Destruct(&set->words);
}

bool KemBitsetAssign(KemBitset* set, const KemBitset* source)
{
    return KemVector_KemUint64Assign(&set->words, &source->words);
}

void KemBitsetClear(KemBitset* set)
{
    KemVector_KemUint64Clear(&set->words);
}

bool KemBitsetEqual(const KemBitset* set, const KemBitset* other)
{
    // Runs to the longer size, because a set bit in the extra words makes the sets differ while
    // extra zero words do not.
    uint32_t n = std::max(WordCount(set), WordCount(other));
    for (uint32_t i = 0; i < n; ++i)
        if (WordAt(set, i) != WordAt(other, i))
            return false;
    return true;
}

bool KemBitsetSet(KemBitset* set, uint32_t n)
{
    uint64_t* word = KemVector_KemUint64AtGrow(&set->words, n / 64);
    if (!word)
        return false;
    *word |= 1ull << (n % 64);
    return true;
}

bool KemBitsetSetRange(KemBitset* set, uint32_t first, uint32_t last)
{
    if (first >= last)
        return true;
    // All growth happens before the first bit is written, so a failure leaves the members as they
    // were; the loop below can then index words directly.
    if (!KemBitsetReserve(set, last) || !GrowTo(set, WordsFor(last)))
        return false;
    uint64_t* words = set->words.begin;
    uint32_t n = first;
    while (n < last)
    {
        uint32_t bit = n % 64;
        if (bit == 0 && last - n >= 64)
        {
            words[n / 64] = ~0ull;
            n += 64;
            continue;
        }
        uint32_t count = std::min(64 - bit, last - n);
        // Covers the partial words at the ends. For 60..129, the first pass has bit 60 and count
        // 4, giving 0xF << 60; the next fills word 1 whole; the last has bit 0 and count 2, giving
        // mask 3 in word 2. The test for 64 avoids a shift by the full width, which C++ leaves
        // undefined.
        uint64_t mask = (count == 64 ? ~0ull : ((1ull << count) - 1)) << bit;
        words[n / 64] |= mask;
        n += count;
    }
    return true;
}

void KemBitsetClearBit(KemBitset* set, uint32_t n)
{
    if (n / 64 < WordCount(set))
        set->words.begin[n / 64] &= ~(1ull << (n % 64));
}

bool KemBitsetTest(const KemBitset* set, uint32_t n)
{
    return (WordAt(set, n / 64) >> (n % 64)) & 1;
}

bool KemBitsetUnion(KemBitset* set, const KemBitset* other)
{
    if (!GrowTo(set, WordCount(other)))
        return false;
    for (uint32_t i = 0; i < WordCount(other); ++i)
        set->words.begin[i] |= other->words.begin[i];
    return true;
}

void KemBitsetSubtract(KemBitset* set, const KemBitset* other)
{
    // The common words suffice: past the end of other there is nothing to clear, past the end of
    // set nothing is held.
    uint32_t n = std::min(WordCount(set), WordCount(other));
    for (uint32_t i = 0; i < n; ++i)
        set->words.begin[i] &= ~other->words.begin[i];
}

void KemBitsetIntersect(KemBitset* set, const KemBitset* other)
{
    for (uint32_t i = 0; i < WordCount(set); ++i)
        set->words.begin[i] &= WordAt(other, i);
}

bool KemBitsetContainsAll(const KemBitset* set, const KemBitset* other)
{
    // Walks the words of other, since extra words in set cannot matter; a bit of other beyond
    // set's size meets 0 and fails the test.
    for (uint32_t i = 0; i < WordCount(other); ++i)
        if (other->words.begin[i] & ~WordAt(set, i))
            return false;
    return true;
}

bool KemBitsetIsEmpty(const KemBitset* set)
{
    for (uint32_t i = 0; i < WordCount(set); ++i)
        if (set->words.begin[i])
            return false;
    return true;
}

bool KemBitsetUniformOutside(const KemBitset* set, const KemBitset* mask, uint32_t n)
{
    bool anySet = false;
    bool anyClear = false;
    for (uint32_t i = 0; i < WordsFor(n); ++i)
    {
        // The last word may be partial: with n = 70, word 1 has 70 - 64 = 6 positions and valid
        // becomes 0x3F.
        uint32_t bits = std::min<uint32_t>(64, n - i * 64);
        uint64_t valid = bits == 64 ? ~0ull : (1ull << bits) - 1;
        uint64_t considered = ~WordAt(mask, i) & valid;
        uint64_t held = WordAt(set, i) & considered;
        anySet |= held != 0;
        // A word whose positions are all masked has considered = 0 and held = 0, so it raises
        // neither flag. With n = 0 or everything masked the answer is therefore true.
        anyClear |= held != considered;
        if (anySet && anyClear)
            return false;
    }
    return true;
}

bool KemBitsetReserve(KemBitset* set, uint32_t bits)
{
    return KemVector_KemUint64Reserve(&set->words, WordsFor(bits));
}

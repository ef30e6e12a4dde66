#include "Os/KemUnordered.h"

#include <algorithm>

KEM_VECTOR_IMPLEMENT_IN(KemUnorderedBucket, KemUnorderedBucket, "KemUnordered");
KEM_UNORDERED_IMPLEMENT_IN(KemUint, KemUint, KemVoidPtr, KemVoidPtr, "KemUnordered");
KEM_UNORDERED_IMPLEMENT_IN(KemUint, KemUint, KemUint, KemUint, "KemUnordered");

// Primes close to the powers of two, so that doubling the element count about doubles the
// bucket count.
const uint32_t KemUnorderedPrimes[] = {
    2u,         3u,         7u,         17u,        31u,        61u,        127u,       257u,       509u,
    1021u,      2053u,      4093u,      8191u,      16381u,     32771u,     65537u,     131071u,    262139u,
    524287u,    1048573u,   2097143u,   4194301u,   8388593u,   16777213u,  33554393u,  67108859u,  134217689u,
    268435399u, 536870909u, 1073741789u, 2147483647u, 4294967291u,
};
const uint32_t KemUnorderedPrimeCount = sizeof(KemUnorderedPrimes) / sizeof(KemUnorderedPrimes[0]);

uint32_t KemUnorderedNextPrime(uint32_t request)
{
    const uint32_t* last = KemUnorderedPrimes + KemUnorderedPrimeCount;
    const uint32_t* p = std::lower_bound(KemUnorderedPrimes, last, request);
    return p == last ? last[-1] : *p;
}

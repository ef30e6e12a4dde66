// Container families of KemString: vectors of strings, string-to-string maps and maps from
// names to objects. Strings are copied with their own allocator and compared byte for byte.
#pragma once

#include "Os/KemPair.h"
#include "Os/KemString.h"
#include "Os/KemUnordered.h"
#include "Os/KemVector.h"

inline uint32_t KemStringHashOp(const KemString* s) { return KemStringHash(s); }

typedef KemElementOps<KemString, &KemStringConstructCopy, &KemStringDestruct, &KemStringAssign, &KemStringEqual,
                      &KemStringCompare>
    KemStringOps;

// Their operations are compiled once, in KemStringContainers.cpp.
KEM_VECTOR_DECLARE(KemString, KemString, KemStringOps);
KEM_UNORDERED_DECLARE(KemString, KemString, KemStringOps, KemString, KemString, KemStringOps);
// Objects by name (transports of a manager, contacts by id, remote entities by address).
KEM_UNORDERED_DECLARE(KemString, KemString, KemStringOps, KemVoidPtr, KemVoidPtr, KemPlainOps<KemVoidPtr>);

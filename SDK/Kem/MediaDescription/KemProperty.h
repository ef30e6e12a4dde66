// KemProperty: a named value kept with its allocator. It carries the properties that the
// session and conference signalling exchange (a technology name with its version, for
// example) and the lists of them that the participants keep. A property owns both strings.
#pragma once

#include "Os/KemString.h"
#include "Os/KemVector.h"

struct KemProperty
{
    KemString name;
    KemString value;
    KemAllocator* allocator;
};

// From two C texts, both required (assertion "p && name && value"). Null, with nothing
// left allocated, when a copy fails.
KemProperty* KemPropertyConstruct(KemProperty* p, const char* name, const char* value, KemAllocator* allocator);
// Two empty strings; never fails.
KemProperty* KemPropertyConstructDefault(KemProperty* p, KemAllocator* allocator);
// From two strings, copied onto allocator; null when a copy fails.
KemProperty* KemPropertyConstructFromStrings(KemProperty* p, const KemString* name, const KemString* value,
                                             KemAllocator* allocator);
// Deep copy on the source's allocator; null when a copy fails.
KemProperty* KemPropertyConstructCopy(KemProperty* p, const KemProperty* other);
// Copies both strings over p; null when a copy fails (p keeps its old value then).
KemProperty* KemPropertyAssign(KemProperty* p, const KemProperty* other);
// Releases both strings and clears the allocator.
void KemPropertyDestruct(KemProperty* p);

// Readers; the text forms and the value give null for a null property.
const KemString* KemPropertyGetName(const KemProperty* p);
const char* KemPropertyGetNameCStr(const KemProperty* p);
const KemString* KemPropertyGetValue(const KemProperty* p);
const char* KemPropertyGetValueCStr(const KemProperty* p);
KemAllocator* KemPropertyGetAllocator(const KemProperty* p);
// Setters; each gives the new text, or null when the copy fails (the old text is kept).
const char* KemPropertySetName(KemProperty* p, const KemString* name);
const char* KemPropertySetValue(KemProperty* p, const KemString* value);
const char* KemPropertySetNameCStr(KemProperty* p, const char* name);
const char* KemPropertySetValueCStr(KemProperty* p, const char* value);

// Names equal and values equal, byte for byte.
bool KemPropertyEqual(const KemProperty* a, const KemProperty* b);
// By name, then by value (KemStringCompare).
bool KemPropertyLess(const KemProperty* a, const KemProperty* b);

typedef KemElementOps<KemProperty, &KemPropertyConstructCopy, &KemPropertyDestruct, &KemPropertyAssign,
                      &KemPropertyEqual, &KemPropertyLess>
    KemPropertyOps;
KEM_VECTOR_DECLARE(KemProperty, KemProperty, KemPropertyOps);

// The family's Contains (an element equal by name and value) and Remove (erases the first
// equal element; false when there is none) serve the property lists as they are.
// True without change when an equal element is present, else appends a copy; false when
// the append fails.
inline bool KemVector_KemPropertyAddUnique(KemVector_KemProperty* list, const KemProperty* property)
{
    return KemVector_KemPropertyPushBackUnique(list, property, true);
}

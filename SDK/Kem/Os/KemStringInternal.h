// Helpers shared by the files of KemString; not part of its interface.
#pragma once

#include <cstdint>

#include "Os/KemString.h"

// True when data is a real buffer (neither null nor the shared empty text).
bool KemStringHasBuffer(const KemString* string);
// data, or the shared empty text for null.
const char* KemStringText(const KemString* string);
// Makes room for needed bytes by the growth rule, keeping the text; false (string
// unchanged) when the allocator refuses.
bool KemStringEnsureCapacity(KemString* string, uint64_t needed);
// Wipes and gives back the buffer of a string whose text has moved to another buffer (or
// is dropped); the record's fields are left for the caller to set.
void KemStringReleaseReplacedBuffer(KemString* string);

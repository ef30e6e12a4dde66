// KemClientUtils: what the application layer shares about personal texts and string pairs.
//
// Log-safe strings: user names, display names, addresses and proxy credentials are logged
// only in the form KemLogObfuscate gives (40 hex digits of a keyed HMAC-SHA-1 while log
// obfuscation is on, the text itself while it is off), so a log shows that a value was used
// without showing it.
//
// String-pair containers: the list and the unordered map of string pairs are the core's
// generated families (KemList_KemPair_KemString__KemString, KemUnordered_KemString__KemString
// from Os/KemStringContainers.h: prime bucket counts, load factor 1) and the core's ordered
// map KemMap_KemString_KemString (Os/KemStringMap.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemStringContainers.h"
#include "Os/KemStringMap.h"

// The "KemAppFramework" category every object of the application framework logs in.
int KemAppFrameworkGetLogCategory();

// Writes the log-safe form of text into buffer (size bytes, cut to fit and always
// terminated). False, with "" written, for a null or empty text, a failure to build the
// strings or to obfuscate; nothing is written when buffer is null or size is 0.
bool KemClientUtilsGetUnreadableCharInCharOut(const char* text, char* buffer, size_t size, KemAllocator* allocator);
// The same for a KemString (its bytes up to its length).
bool KemClientUtilsGetUnreadableStringInCharOut(const KemString* text, char* buffer, size_t size,
                                                KemAllocator* allocator);

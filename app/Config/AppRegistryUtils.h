// Helpers of the registry configuration store that need no registry.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemStringContainers.h"

// Flattens the strings into a registry multi-string value: each string's bytes and a
// NUL, then one more NUL (no strings give a single NUL; a string without buffer gives
// only its NUL). *size holds the buffer's size and receives the size needed. When the
// buffer is smaller (or null) nothing is written and false is returned; otherwise the
// buffer is filled and true returned. False also for a null size or null strings; a size that does not fit 32 bits is reported as 0xFFFFFFFF.
bool ListOfStringToReg(const KemVector_KemString* strings, char* buffer, uint32_t* size);

// Cuts a UTF-8 multi-string of length bytes into its texts (each up to the next NUL; the
// last NUL ends the list, and empty texts between two NULs are entries) and replaces the
// list with them. Bytes after a final text without NUL make one more entry. False (list
// unchanged) when storage cannot be obtained or an argument is null.
bool RegToListOfString(KemAllocator* allocator, const char* multiString, uint32_t length, KemVector_KemString* list);

// Converts a run of count UTF-8 bytes that may hold NULs (texts one after another) into
// UTF-16 units, NULs kept in place. Malformed sequences
// become U+FFFD. Returns the units written; *ok false when storage for the work copy cannot be
// obtained. destination must hold count + 1 units (one for a terminator it may write).
uint32_t AppUtf8RunToUtf16(const char* bytes, uint32_t count, uint16_t* destination, KemAllocator* allocator,
                           bool* ok);
// Converts a run of count UTF-16 units that may hold NULs into UTF-8, NULs kept in place;
// destination must hold 3 * count + 1 bytes. Lone surrogates become U+FFFD. Returns the bytes
// written; *ok false when storage for the work copy cannot be obtained.
uint32_t AppUtf16RunToUtf8(const uint16_t* units, uint32_t count, char* destination, KemAllocator* allocator,
                           bool* ok);

// The storage of configuration fields in the settings registry (platform/registry): one
// field becomes one value and back. Texts are UTF-8 in the record and UTF-16LE with their
// terminator in the registry; lists become multi-strings; numbers and flags are 32-bit
// values; binary blocks are stored as given. The product key (the older layout) comes
// from AppLogicServicesGetRegistryPath(); the current layout is that key followed by
// "2.0". Paths are cut at 255 characters. The operations keep no state and take no lock:
// the configuration record holds its mutex around them.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"

// The field kinds; the field argument points to a KemVector_KemString, a KemString, a
// uint32_t, a one-byte flag (uint8_t, 0 or 1) or a byte block.
enum AppConfigurationKind : uint32_t
{
    AppConfigurationKindListOfString = 0,
    AppConfigurationKindString = 1,
    AppConfigurationKindUnsignedInt = 2,
    AppConfigurationKindBool = 3,
    AppConfigurationKindBinary = 4,
};

// The key of the current layout under the product key.
#define APP_CONFIGURATION_CURRENT_SUBKEY "2.0"

// Writes / reads the field as the value of that name in the current layout. A read that
// fails (absent, unreadable, of a type that does not hold this kind, not convertible)
// returns false and leaves the field unchanged.
bool AppConfigurationSetValue_(const char* valueName, uint32_t kind, void* field, KemAllocator* allocator);
bool AppConfigurationQueryValue_(const char* valueName, uint32_t kind, void* field, KemAllocator* allocator);
// Whether a read on this thread ran out of memory since the last call (and clears it): such
// a failed read says nothing about the stored value.
bool AppConfigurationTakeQueryOutOfMemory_();
// The same under the product key followed by subKey ("" is the product key itself).
bool AppConfigurationSetValueWithSubKey_(const char* subKey, const char* valueName, uint32_t kind, void* field,
                                         KemAllocator* allocator);
bool AppConfigurationQueryValueWithSubKey_(const char* subKey, const char* valueName, uint32_t kind, void* field,
                                           KemAllocator* allocator);
// General access by root (0 classes, 1 current user, 2 local machine, 3 users, any other
// number the current user) and path; kinds 0 to 3.
bool AppConfigurationSetValueWithPath_(uint32_t root, const char* path, const char* valueName, uint32_t kind,
                                       void* field, KemAllocator* allocator);
bool AppConfigurationQueryValueWithPath_(uint32_t root, const char* path, const char* valueName, uint32_t kind,
                                         void* field, KemAllocator* allocator);
// Writes length bytes (0 allowed) as a binary value of the current layout; kind must be 4.
bool AppConfigurationSetValueWithLength_(const char* valueName, uint32_t kind, const void* data, uint32_t length,
                                         KemAllocator* allocator);
// Reads a binary value of the current layout into buffer when *length (its size) is large
// enough; *length always receives the value's size (0 when absent). Kind must be 4. The
// key exists afterwards.
bool AppConfigurationQueryValueWithLength_(const char* valueName, uint32_t kind, void* buffer, uint32_t* length,
                                           KemAllocator* allocator);

// The C library's text for an error number, in a buffer of the calling thread that its next
// call overwrites; never null.
const char* GetSystemErrorText(uint32_t code);

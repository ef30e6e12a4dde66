// Test-only hooks of the log core. Never call them from the library or the program: they
// exist so that tests can check obfuscated output against an independent HMAC-SHA-1.
#pragma once

#include <cstddef>
#include <cstdint>

// Re-keys the obfuscation context with a key the test chose; false while the log core is
// down or when the key cannot be installed (obfuscation then fails until the next start).
bool KemLogTestingSetObfuscationKey(const uint8_t* key, size_t length);

// The protected fields of the configuration: passwords, tokens, the passphrase and the
// approved domains live in one 15,904-byte block, clear in memory and stored as the binary
// value "Protected Zone" enciphered with triple DES (CBC, PKCS#7 padding: 15,912 bytes).
// The key and IV come from this user's identity on this machine: /etc/machine-id mixed
// with a random secret kept in a 0600 file of the user, so another local user cannot
// rebuild them. A block that cannot be read back or deciphered is reset to an empty value.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"

struct AppConfiguration;

// Offsets and sizes of the slots in the block.
enum : uint32_t
{
    APP_PROTECTED_PASSWORD = 16,
    APP_PROTECTED_WEB_PROXY_PASSWORD = 272,
    APP_PROTECTED_AUTH_TOKEN = 800,
    APP_PROTECTED_PASSPHRASE = 1056,
    APP_PROTECTED_EXTERNAL_ACCESS_TOKEN = 2080,
    APP_PROTECTED_DOMAINS = 3104,
    APP_PROTECTED_DOMAIN_COUNT = 50,
    APP_PROTECTED_DOMAIN_SIZE = 256,
    APP_PROTECTED_TAIL = 15888,
    // The last domain slot ends in the check block's tail.
    APP_PROTECTED_LAST_DOMAIN_MAX = 239,
};

// Loads the block into the record (under its mutex); a missing or unreadable value leaves
// it zero and stores an empty value. False, the stored value untouched, when memory ran out.
bool AppConfigurationLoadProtectedZone(AppConfiguration* record);

// Getters copy the slot's text into buffer (bounded, terminated) and return its length.
// Setters cut the text to the slot, store the whole block enciphered and return true; when
// it cannot be enciphered or stored, the slot keeps its previous text, the stored value is
// left as it was and false is returned.
uint32_t AppConfigurationGetPassword(AppConfiguration* record, char* buffer, uint32_t size);
bool AppConfigurationSetPassword(AppConfiguration* record, const char* text);
uint32_t AppConfigurationGetWebProxyPassword(AppConfiguration* record, char* buffer, uint32_t size);
bool AppConfigurationSetWebProxyPassword(AppConfiguration* record, const char* text);
uint32_t AppConfigurationGetAuthToken(AppConfiguration* record, char* buffer, uint32_t size);
bool AppConfigurationSetAuthToken(AppConfiguration* record, const char* text);
uint32_t AppConfigurationGetPassphrase(AppConfiguration* record, char* buffer, uint32_t size);
bool AppConfigurationSetPassphrase(AppConfiguration* record, const char* text);
uint32_t AppConfigurationGetExternalAccessToken(AppConfiguration* record, char* buffer, uint32_t size);
bool AppConfigurationSetExternalAccessToken(AppConfiguration* record, const char* text);
// Approved domains, index 0 to 49; slot 49 takes at most 239 characters (a longer text is
// refused with an ERROR line).
uint32_t AppConfigurationGetApprovedDomainNamesListAt(AppConfiguration* record, uint32_t index, char* buffer,
                                                      uint32_t size);
bool AppConfigurationSetApprovedDomainNamesListAt(AppConfiguration* record, const char* text, uint32_t index);
// The number of leading non-empty domain slots.
uint32_t AppConfigurationGetApprovedDomainCount(AppConfiguration* record);

// Enciphers (direction 1) or deciphers (0) length bytes of buffer in place; buffer must
// hold length + 8 bytes. Returns 0, or 1 (no identity), 2 (cipher), 3 (final step, e.g.
// wrong key), 4 (check block head and tail differ), 5 (out of memory).
int AppConfigurationCryptBinary(uint8_t* buffer, uint32_t* length, int direction, KemAllocator* allocator);

// For tests: where the machine identity is read (default /etc/machine-id), forgetting the
// cached identity, the key and IV in use (false without identity), and a failure of the
// next encryption.
void AppConfigurationSetMachineIdPath(const char* path);
void AppConfigurationResetIdentity();
bool AppConfigurationGetCipherKey(uint8_t key[24], uint8_t iv[8]);
void AppConfigurationFailNextEncryption();

// AppConfiguration: the client's persistent settings, one record per process. Every field
// is one value of the settings registry (AppConfigurationStorage), described by a row of
// AppConfigurationFields.def; one generic loader walks the rows, and the accessors below
// are expanded from the same rows. A setter stores at once. Every accessor takes the
// record's (re-entrant) mutex, so a text getter copies into the caller's buffer while no
// setter can free the storage under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"

#define APP_CONFIGURATION_PROTECTED_SIZE 15904u
#define APP_CONFIGURATION_LANGUAGE_COUNT 17u

struct AppConfiguration
{
    KemAllocator* allocator;
    KemMutex mutex;
#define APP_CONFIG_LIST(field, name, migrate) KemVector_KemString list##field;
#include "app/Config/AppConfigurationFields.def"
#define APP_CONFIG_STRING(field, name, def, writeDefault, migrate) KemString string##field;
#include "app/Config/AppConfigurationFields.def"
    uint32_t zivraProxyIndex; // never stored; readers take the first proxy
#define APP_CONFIG_UINT(field, name, def, writeDefault, migrate) uint32_t uint##field;
#include "app/Config/AppConfigurationFields.def"
#define APP_CONFIG_BOOL(field, name, def, writeDefault, migrate) uint8_t bool##field;
#include "app/Config/AppConfigurationFields.def"
    uint8_t protectedZone[APP_CONFIGURATION_PROTECTED_SIZE];
};

// Descriptor rows: the field's offset in the record, its value name and what loading does.
struct AppConfigurationListRow
{
    size_t offset;
    char name[256];
    bool migrate;
};
struct AppConfigurationStringRow
{
    size_t offset;
    char name[256];
    char defaultValue[256];
    bool writeDefault;
    bool migrate;
};
struct AppConfigurationUIntRow
{
    size_t offset;
    char name[256];
    uint32_t defaultValue;
    bool writeDefault;
    bool migrate;
};
struct AppConfigurationBoolRow
{
    size_t offset;
    char name[256];
    uint8_t defaultValue;
    bool writeDefault;
    bool migrate;
};
struct AppConfigurationBinaryRow
{
    size_t offset;
    char name[256];
    uint32_t size;
    bool encrypted;
};
extern const AppConfigurationListRow g_AppConfigurationLists[];
extern const AppConfigurationStringRow g_AppConfigurationStrings[];
extern const AppConfigurationUIntRow g_AppConfigurationUInts[];
extern const AppConfigurationBoolRow g_AppConfigurationBools[];
extern const AppConfigurationBinaryRow g_AppConfigurationBinaries[];
extern const uint32_t g_AppConfigurationListCount, g_AppConfigurationStringCount, g_AppConfigurationUIntCount,
    g_AppConfigurationBoolCount, g_AppConfigurationBinaryCount;
// The locale identifiers "Current Language" indexes (0 is English).
extern const char* const g_AppConfigurationLanguages[APP_CONFIGURATION_LANGUAGE_COUNT];

// Builds the record in place from the registry: migration of the older layout, defaults of
// absent fields, the protected block, then the one-time volume adjustment, the installer's
// language, the proxy-bit correction and "UpgradeToXmlCompleted". Null (everything undone,
// an ERROR line) on failure.
AppConfiguration* AppConfigurationConstruct(AppConfiguration* record, const char* platformParameter,
                                            KemAllocator* allocator);
// Frees the fields; the clear protected block is wiped.
void AppConfigurationDestruct(AppConfiguration* record);

// ---- accessors expanded from the field rows ----
// Text getters copy the text into buffer (bounded, always terminated when size > 0) and
// return its whole length. List getters: the count, and entry i (the empty text when i is
// not below the count). Setters return false when the store failed (the value stays in
// memory); (memory) setters only change the record.
#define APP_CONFIG_LIST_ACCESS(field, clear, add, stem)                                                                \
    bool AppConfiguration##clear(AppConfiguration* record);                                                            \
    bool AppConfiguration##add(AppConfiguration* record, const char* text);                                            \
    uint32_t AppConfigurationGet##stem##Count(AppConfiguration* record);                                               \
    uint32_t AppConfigurationGet##stem##At(AppConfiguration* record, uint32_t index, char* buffer, uint32_t size);
#define APP_CONFIG_STRING_GET(field, get)                                                                              \
    uint32_t AppConfiguration##get(AppConfiguration* record, char* buffer, uint32_t size);
#define APP_CONFIG_STRING_SET(field, set) bool AppConfiguration##set(AppConfiguration* record, const char* text);
#define APP_CONFIG_UINT_GET(field, get) uint32_t AppConfiguration##get(AppConfiguration* record);
#define APP_CONFIG_UINT_SET(field, set) bool AppConfiguration##set(AppConfiguration* record, uint32_t value);
#define APP_CONFIG_BOOL_GET(field, get) bool AppConfiguration##get(AppConfiguration* record);
#define APP_CONFIG_BOOL_SET(field, set) bool AppConfiguration##set(AppConfiguration* record, bool value);
#define APP_CONFIG_BOOL_SWITCH(field, on, off)                                                                         \
    bool AppConfiguration##on(AppConfiguration* record);                                                               \
    bool AppConfiguration##off(AppConfiguration* record);
#define APP_CONFIG_BOOL_SET_MEMORY(field, set) bool AppConfiguration##set(AppConfiguration* record, bool value);
#define APP_CONFIG_BOOL_SWITCH_MEMORY(field, on, off)                                                                  \
    bool AppConfiguration##on(AppConfiguration* record);                                                               \
    bool AppConfiguration##off(AppConfiguration* record);
#include "app/Config/AppConfigurationFields.def"

// ---- members with behaviour of their own ----
// Stores the language index (above 16: a warning and 0) and its locale identifier as
// "Installer Language" under the product key.
bool AppConfigurationSetCurrentLanguage(AppConfiguration* record, uint32_t code);
// "Proxy Settings" with the operating system's bits (read afresh) ORed in; the stored
// value's bit 0 and its bit 0x2000 (0 or 0x2000).
uint32_t AppConfigurationGetProxySettings(AppConfiguration* record);
bool AppConfigurationGetAlwaysUseZivraProxy(AppConfiguration* record);
uint32_t AppConfigurationGetProxySettingsBit13(AppConfiguration* record);
// Normalises "Proxy Settings" once: without bits 0x40, 0x80, 0x100; bit 0x8 clear: add 0x18;
// 0x8 set but neither 0x10 nor 0x20: add 0x10; stores only when one of these applied.
void AppConfigurationCorrectProxySetting(AppConfiguration* record);
uint32_t AppConfigurationGetZivraProxyIndex(AppConfiguration* record);
// The operating system's fixed proxy address and port and script URL (AppSystemProxy.h).
uint32_t AppConfigurationGetSystemWebProxyAddress(AppConfiguration* record, char* buffer, uint32_t size);
uint32_t AppConfigurationGetSystemWebProxyPort(AppConfiguration* record, char* buffer, uint32_t size);
uint32_t AppConfigurationGetSystemWebProxyScriptUrl(AppConfiguration* record, char* buffer, uint32_t size);
// Whether an "Account Without Certificate" text (a portal address and a user name joined by
// ";") names this user at this portal: the user names are equal and so are the addresses once
// "https://" or "http://" is taken from the front of both and "/services/" is added to the
// given one when it lacks it. False for a null or empty text, a missing part or another
// user or portal: only then may that account's requests go without a verified certificate.
bool AppConfigurationAccountWithoutCertificateNames(const char* account, const char* userName,
                                                    const char* portalAddress);
// At a sign-in: empties a stored "Account Without Certificate" that has both parts but names
// another user or portal (an exception accepted for one account never carries over to the
// next). False only when emptying it could not be stored.
bool AppConfigurationCheckAccountWithoutCertificate(AppConfiguration* record, const char* userName,
                                                    const char* portalAddress);
// General read of a value outside the tables (see AppConfigurationQueryValueWithPath_).
bool AppConfigurationQueryValueWithPath(uint32_t root, const char* path, const char* valueName, uint32_t kind,
                                        void* out, KemAllocator* allocator);

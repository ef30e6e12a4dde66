#include "app/Config/AppConfiguration.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppConfigurationStorage.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppSystemProxy.h"
#include "registry/PlatformRegistry.h"

#define APP_CONFIG_LOG(level, function, ...)                                                                           \
    (KemLogMayWant((level), AppLogCategory())                                                                          \
         ? KemLog((level), AppLogCategory(), __FILE__, __LINE__, (function), __VA_ARGS__)                              \
         : (void)0)

// ---- the descriptor tables, from the one row file ----

const AppConfigurationListRow g_AppConfigurationLists[] = {
#define APP_CONFIG_LIST(field, name, migrate) {offsetof(AppConfiguration, list##field), name, migrate != 0},
#include "app/Config/AppConfigurationFields.def"
};
const AppConfigurationStringRow g_AppConfigurationStrings[] = {
#define APP_CONFIG_STRING(field, name, def, writeDefault, migrate)                                                     \
    {offsetof(AppConfiguration, string##field), name, def, writeDefault != 0, migrate != 0},
#include "app/Config/AppConfigurationFields.def"
};
const AppConfigurationUIntRow g_AppConfigurationUInts[] = {
#define APP_CONFIG_UINT(field, name, def, writeDefault, migrate)                                                       \
    {offsetof(AppConfiguration, uint##field), name, def, writeDefault != 0, migrate != 0},
#include "app/Config/AppConfigurationFields.def"
};
const AppConfigurationBoolRow g_AppConfigurationBools[] = {
#define APP_CONFIG_BOOL(field, name, def, writeDefault, migrate)                                                       \
    {offsetof(AppConfiguration, bool##field), name, def, writeDefault != 0, migrate != 0},
#include "app/Config/AppConfigurationFields.def"
};
const AppConfigurationBinaryRow g_AppConfigurationBinaries[] = {
    {offsetof(AppConfiguration, protectedZone), "Protected Zone", APP_CONFIGURATION_PROTECTED_SIZE, true},
};
#define APP_COUNT(table) (uint32_t)(sizeof(table) / sizeof(table[0]))
const uint32_t g_AppConfigurationListCount = APP_COUNT(g_AppConfigurationLists);
const uint32_t g_AppConfigurationStringCount = APP_COUNT(g_AppConfigurationStrings);
const uint32_t g_AppConfigurationUIntCount = APP_COUNT(g_AppConfigurationUInts);
const uint32_t g_AppConfigurationBoolCount = APP_COUNT(g_AppConfigurationBools);
const uint32_t g_AppConfigurationBinaryCount = APP_COUNT(g_AppConfigurationBinaries);

const char* const g_AppConfigurationLanguages[APP_CONFIGURATION_LANGUAGE_COUNT] = {
    "1033", "1031", "1034", "1036", "1040", "1041", "1042", "2070", "2052",
    "1045", "1035", "1028", "1054", "1049", "1055", "1044", "2077"};

namespace
{

const char* const kSharableWindowDefaults[4] = {"Creo Parametric", "creo parametric", "Hyperspace", "hyperspace"};

template <typename T> T* FieldAt(AppConfiguration* record, size_t offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<char*>(record) + offset);
}

struct Hold
{
    KemMutex* m;
    explicit Hold(AppConfiguration* record) : m(&record->mutex) { KemMutexLock(m); }
    ~Hold() { KemMutexUnlock(m); }
};

uint32_t CopyOut(const char* text, char* buffer, uint32_t size)
{
    return (uint32_t)KemCStrLCopy(buffer, text, buffer ? size : 0);
}

// ---- generic field operations (the accessors and the loader share them) ----

bool StoreField(AppConfiguration* record, const char* name, uint32_t kind, void* field)
{
    if (!AppConfigurationSetValue_(name, kind, field, record->allocator))
    {
        APP_CONFIG_LOG(KemLogLevelError, "AppConfigurationSetValue_", "AppConfigurationSetValue_() returned error!");
        return false;
    }
    return true;
}

bool SetStringField(AppConfiguration* record, KemString* field, const char* name, const char* text)
{
    Hold hold(record);
    if (!KemStringAssignCStr(field, text ? text : ""))
    {
        APP_CONFIG_LOG(KemLogLevelError, "SetStringField", "KemStringAssignCStr() returned error!");
        return false;
    }
    return StoreField(record, name, AppConfigurationKindString, field);
}

bool SetUnsignedIntField(AppConfiguration* record, uint32_t* field, const char* name, uint32_t value)
{
    Hold hold(record);
    *field = value;
    return StoreField(record, name, AppConfigurationKindUnsignedInt, field);
}

bool SetBoolField(AppConfiguration* record, uint8_t* field, const char* name, bool value)
{
    Hold hold(record);
    *field = value ? 1 : 0;
    return StoreField(record, name, AppConfigurationKindBool, field);
}

bool ClearListOfStringField(AppConfiguration* record, KemVector_KemString* field, const char* name)
{
    Hold hold(record);
    KemVector_KemStringClear(field);
    return StoreField(record, name, AppConfigurationKindListOfString, field);
}

bool AddToListOfStringField(AppConfiguration* record, KemVector_KemString* field, const char* name, const char* text)
{
    KemString copy;
    if (!KemStringConstructCStr(&copy, text ? text : "", record->allocator))
    {
        APP_CONFIG_LOG(KemLogLevelError, "AddToListOfStringField", "KemStringConstructCStr() returned error!");
        return false;
    }
    Hold hold(record);
    if (KemVector_KemStringCapacity(field) == 0 && !KemVector_KemStringReserve(field, 2))
    {
        KemStringDestruct(&copy);
        APP_CONFIG_LOG(KemLogLevelError, "AddToListOfStringField", "KemVectorPushBack() returned error!");
        return false;
    }
    const bool pushed = KemVector_KemStringPushBack(field, &copy);
    KemStringDestruct(&copy);
    if (!pushed)
    {
        APP_CONFIG_LOG(KemLogLevelError, "AddToListOfStringField", "KemVectorPushBack() returned error!");
        return false;
    }
    return StoreField(record, name, AppConfigurationKindListOfString, field);
}

uint32_t GetListAt(AppConfiguration* record, KemVector_KemString* field, uint32_t index, char* buffer, uint32_t size)
{
    Hold hold(record);
    const char* text = index < KemVector_KemStringSize(field) ? KemStringGetCStr(field->begin + index) : "";
    return CopyOut(text, buffer, size);
}

// The value name of a field of the record, found by its offset.
const char* NameOf(AppConfiguration* record, const void* field)
{
    const size_t offset = (size_t)(static_cast<const char*>(field) - reinterpret_cast<const char*>(record));
    for (uint32_t i = 0; i < g_AppConfigurationListCount; ++i)
        if (g_AppConfigurationLists[i].offset == offset)
            return g_AppConfigurationLists[i].name;
    for (uint32_t i = 0; i < g_AppConfigurationStringCount; ++i)
        if (g_AppConfigurationStrings[i].offset == offset)
            return g_AppConfigurationStrings[i].name;
    for (uint32_t i = 0; i < g_AppConfigurationUIntCount; ++i)
        if (g_AppConfigurationUInts[i].offset == offset)
            return g_AppConfigurationUInts[i].name;
    for (uint32_t i = 0; i < g_AppConfigurationBoolCount; ++i)
        if (g_AppConfigurationBools[i].offset == offset)
            return g_AppConfigurationBools[i].name;
    return "";
}

bool SwitchBool(AppConfiguration* record, uint8_t* field, bool value, const char* function)
{
    const bool ok = SetBoolField(record, field, NameOf(record, field), value);
    if (!ok)
        APP_CONFIG_LOG(KemLogLevelError, function, "SetBoolField() returned error!");
    return ok;
}

bool SetMemory(AppConfiguration* record, uint8_t* field, bool value)
{
    Hold hold(record);
    *field = value ? 1 : 0;
    return true;
}

// ---- loading ----

void MigrateConfigurationFields(AppConfiguration* record)
{
    KemAllocator* a = record->allocator;
    auto migrate = [&](const char* name, uint32_t kind, void* field) {
        Hold hold(record);
        if (AppConfigurationQueryValueWithSubKey_("", name, kind, field, a))
            AppConfigurationSetValue_(name, kind, field, a);
    };
    for (uint32_t i = 0; i < g_AppConfigurationListCount; ++i)
        if (g_AppConfigurationLists[i].migrate)
            migrate(g_AppConfigurationLists[i].name, AppConfigurationKindListOfString,
                    FieldAt<void>(record, g_AppConfigurationLists[i].offset));
    for (uint32_t i = 0; i < g_AppConfigurationStringCount; ++i)
        if (g_AppConfigurationStrings[i].migrate)
            migrate(g_AppConfigurationStrings[i].name, AppConfigurationKindString,
                    FieldAt<void>(record, g_AppConfigurationStrings[i].offset));
    for (uint32_t i = 0; i < g_AppConfigurationUIntCount; ++i)
        if (g_AppConfigurationUInts[i].migrate)
            migrate(g_AppConfigurationUInts[i].name, AppConfigurationKindUnsignedInt,
                    FieldAt<void>(record, g_AppConfigurationUInts[i].offset));
    for (uint32_t i = 0; i < g_AppConfigurationBoolCount; ++i)
        if (g_AppConfigurationBools[i].migrate)
            migrate(g_AppConfigurationBools[i].name, AppConfigurationKindBool,
                    FieldAt<void>(record, g_AppConfigurationBools[i].offset));
}

// Migrates once: only when the older layout has "Current Language" and the current one not.
void MigrateIfNeeded(AppConfiguration* record)
{
    Hold hold(record);
    uint32_t language = 0;
    if (!AppConfigurationQueryValueWithSubKey_("", "Current Language", AppConfigurationKindUnsignedInt, &language,
                                               record->allocator))
        return;
    if (AppConfigurationQueryValueWithSubKey_(APP_CONFIGURATION_CURRENT_SUBKEY, "Current Language",
                                              AppConfigurationKindUnsignedInt, &language, record->allocator))
        return;
    APP_CONFIG_LOG(KemLogLevelWarning, "InitFields", "Migrating configuration data...");
    MigrateConfigurationFields(record);
    APP_CONFIG_LOG(KemLogLevelWarning, "InitFields", "Migrating configuration data complete.");
}

void LogAbsent(const char* function, const char* name)
{
    APP_CONFIG_LOG(KemLogLevelWarning, function, "AppConfigurationQueryValue_() returned KEM_FALSE for %s", name);
}

// Reads a field at construction; a read that ran out of memory sets stop (the start fails
// rather than storing a default over a value that may be fine).
bool Query(const char* name, uint32_t kind, void* field, KemAllocator* a, bool* stop)
{
    AppConfigurationTakeQueryOutOfMemory_();
    if (AppConfigurationQueryValue_(name, kind, field, a))
        return true;
    if (AppConfigurationTakeQueryOutOfMemory_())
    {
        APP_CONFIG_LOG(KemLogLevelError, "InitFields", "Out of memory reading %s", name);
        *stop = true;
    }
    return false;
}

// Secrets that older versions kept in clear, and the protected slots that now hold them.
struct OlderPlainValue
{
    const char* name;
    KemString AppConfiguration::*field;
    uint32_t (*get)(AppConfiguration*, char*, uint32_t);
    bool (*set)(AppConfiguration*, const char*);
};
const OlderPlainValue kOlderPlainValues[] = {
    {"Password", &AppConfiguration::stringOldPassword, AppConfigurationGetPassword, AppConfigurationSetPassword},
    {"Authentication Token", &AppConfiguration::stringOldAuthenticationToken, AppConfigurationGetAuthToken,
     AppConfigurationSetAuthToken},
    {"Web Proxy Password", &AppConfiguration::stringOldWebProxyPassword, AppConfigurationGetWebProxyPassword,
     AppConfigurationSetWebProxyPassword},
    {"Passphrase2", &AppConfiguration::stringOldPassphrase, AppConfigurationGetPassphrase,
     AppConfigurationSetPassphrase},
    {"External Access Token", &AppConfiguration::stringOldExternalAccessToken, AppConfigurationGetExternalAccessToken,
     AppConfigurationSetExternalAccessToken},
};

void WipeText(KemString* s)
{
    if (s->data && s->capacity)
        KemMemoryWipe(s->data, s->capacity);
    KemStringClear(s);
}

// A clear value of an older version (in the current layout or the older one) moves into its
// protected slot, unless the slot holds one already, and is stored again as the empty value in
// both layouts. A value that could not be protected stays where it is rather than being lost.
void ProtectOlderPlainValues(AppConfiguration* record)
{
    KemAllocator* a = record->allocator;
    for (const OlderPlainValue& v : kOlderPlainValues)
    {
        Hold hold(record);
        KemString* field = &(record->*v.field);
        KemString older;
        KemStringConstructDefault(&older, a);
        const bool inOlder = AppConfigurationQueryValueWithSubKey_("", v.name, AppConfigurationKindString, &older, a) &&
                             KemStringGetLength(&older) > 0;
        const KemString* plain = KemStringGetLength(field) > 0 ? field : inOlder ? &older : nullptr;
        bool moved = plain == nullptr;
        if (plain)
        {
            if (v.get(record, nullptr, 0) > 0)
                moved = true; // the protected value is the newer one
            else if (!(moved = v.set(record, KemStringGetCStr(plain))))
                APP_CONFIG_LOG(KemLogLevelError, "InitFields", "%s could not be protected; it stays as it is", v.name);
        }
        if (moved)
        {
            if (KemStringGetLength(field) > 0)
            {
                WipeText(field);
                StoreField(record, v.name, AppConfigurationKindString, field);
            }
            if (inOlder)
            {
                KemString empty;
                KemStringConstructDefault(&empty, a);
                AppConfigurationSetValueWithSubKey_("", v.name, AppConfigurationKindString, &empty, a);
                KemStringDestruct(&empty);
            }
        }
        WipeText(&older);
        KemStringDestruct(&older);
    }
}

// Every field is read, and a first start sets each default: one read and one write of the
// settings file for all of them. Begun under the record's lock and ended before it is let go,
// as every other use takes the two (the record's, then the settings file's).
struct Batch
{
    Batch() { PlatformRegistryBeginBatch(); }
    ~Batch()
    {
        if (PlatformRegistryEndBatch() != PLATFORM_REGISTRY_OK)
            APP_CONFIG_LOG(KemLogLevelError, "AppConfigurationConstruct", "%s",
                           "The settings could not be written: the defaults are set again at the next start");
    }
};

bool InitFields(AppConfiguration* record)
{
    Hold hold(record);
    Batch batch;
    KemAllocator* a = record->allocator;
    bool stop = false;
    MigrateIfNeeded(record);
    for (uint32_t i = 0; i < g_AppConfigurationListCount; ++i)
    {
        const AppConfigurationListRow& row = g_AppConfigurationLists[i];
        KemVector_KemString* field = FieldAt<KemVector_KemString>(record, row.offset);
        if (Query(row.name, AppConfigurationKindListOfString, field, a, &stop))
            continue;
        if (stop)
            return false;
        LogAbsent("QueryOrClearListOfStringField", row.name);
        if (!ClearListOfStringField(record, field, row.name))
        {
            APP_CONFIG_LOG(KemLogLevelError, "QueryOrClearListOfStringField", "ClearListOfStringField() returned error!");
            return false;
        }
        if (field == &record->listSharableWindowWhiteList)
        {
            for (uint32_t j = 0; j < 4; ++j)
                if (!AddToListOfStringField(record, field, row.name, kSharableWindowDefaults[j]))
                {
                    APP_CONFIG_LOG(KemLogLevelError, "AppConfigurationAddSharableWindowWhiteList",
                                   "AddToListOfStringField() returned error!");
                    APP_CONFIG_LOG(KemLogLevelDebug, "QueryOrClearListOfStringField",
                                   "Failed to add default window white list at index = %lu in %s",
                                   (unsigned long)j, row.name);
                }
            APP_CONFIG_LOG(KemLogLevelInfo, "QueryOrClearListOfStringField", "Created default white list for %s",
                           row.name);
        }
    }
    for (uint32_t i = 0; i < g_AppConfigurationStringCount; ++i)
    {
        const AppConfigurationStringRow& row = g_AppConfigurationStrings[i];
        KemString* field = FieldAt<KemString>(record, row.offset);
        if (Query(row.name, AppConfigurationKindString, field, a, &stop))
            continue;
        if (stop)
            return false;
        if (!row.writeDefault)
            continue;
        LogAbsent("QueryOrSetStringField", row.name);
        if (!SetStringField(record, field, row.name, row.defaultValue))
        {
            APP_CONFIG_LOG(KemLogLevelError, "QueryOrSetStringField", "SetStringField() returned error!");
            return false;
        }
    }
    for (uint32_t i = 0; i < g_AppConfigurationUIntCount; ++i)
    {
        const AppConfigurationUIntRow& row = g_AppConfigurationUInts[i];
        uint32_t* field = FieldAt<uint32_t>(record, row.offset);
        if (Query(row.name, AppConfigurationKindUnsignedInt, field, a, &stop))
            continue;
        if (stop)
            return false;
        if (!row.writeDefault)
            continue;
        LogAbsent("QueryOrSetUnsignedIntField", row.name);
        if (!SetUnsignedIntField(record, field, row.name, row.defaultValue))
        {
            APP_CONFIG_LOG(KemLogLevelError, "QueryOrSetUnsignedIntField", "SetUnsignedIntField() returned error!");
            return false;
        }
    }
    for (uint32_t i = 0; i < g_AppConfigurationBoolCount; ++i)
    {
        const AppConfigurationBoolRow& row = g_AppConfigurationBools[i];
        uint8_t* field = FieldAt<uint8_t>(record, row.offset);
        if (Query(row.name, AppConfigurationKindBool, field, a, &stop))
            continue;
        if (stop)
            return false;
        if (!row.writeDefault)
            continue;
        LogAbsent("QueryOrSetBoolField", row.name);
        if (!SetBoolField(record, field, row.name, row.defaultValue != 0))
        {
            APP_CONFIG_LOG(KemLogLevelError, "QueryOrSetBoolField", "SetBoolField() returned error!");
            return false;
        }
    }
    if (!AppConfigurationLoadProtectedZone(record))
        return false;
    ProtectOlderPlainValues(record);
    return true;
}

void DestructFields(AppConfiguration* record, uint32_t strings, uint32_t lists)
{
    for (uint32_t i = strings; i-- > 0;)
        KemStringDestruct(FieldAt<KemString>(record, g_AppConfigurationStrings[i].offset));
    for (uint32_t i = lists; i-- > 0;)
        KemVector_KemStringDestruct(FieldAt<KemVector_KemString>(record, g_AppConfigurationLists[i].offset));
}

} // namespace

namespace
{
// The settings file's own problems (damaged, too large) become the record's ERROR lines.
void ReportRegistryProblem(const char* line)
{
    APP_CONFIG_LOG(KemLogLevelError, "AppConfigurationConstruct", "%s", line);
}
} // namespace

AppConfiguration* AppConfigurationConstruct(AppConfiguration* record, const char*, KemAllocator* allocator)
{
    static const char* const kFunction = "AppConfigurationConstruct";
    PlatformRegistrySetReport(&ReportRegistryProblem);
    if (!record || !allocator)
    {
        APP_CONFIG_LOG(KemLogLevelError, kFunction, "AppConfigurationInitialize_() returned error!");
        return nullptr;
    }
    memset((void*)record, 0, sizeof(*record));
    record->allocator = allocator;
    if (!KemMutexConstruct(&record->mutex))
    {
        APP_CONFIG_LOG(KemLogLevelError, kFunction, "KemMutexConstruct() returned error!");
        return nullptr;
    }
    for (uint32_t i = 0; i < g_AppConfigurationListCount; ++i)
        KemVector_KemStringConstructDefault(FieldAt<KemVector_KemString>(record, g_AppConfigurationLists[i].offset),
                                            allocator);
    for (uint32_t i = 0; i < g_AppConfigurationStringCount; ++i)
        KemStringConstructDefault(FieldAt<KemString>(record, g_AppConfigurationStrings[i].offset), allocator);
    memset(record->protectedZone, 0, sizeof(record->protectedZone));
    if (!InitFields(record))
    {
        APP_CONFIG_LOG(KemLogLevelError, kFunction, "InitFields() returned error!");
        KemMemoryWipe(record->protectedZone, sizeof(record->protectedZone));
        DestructFields(record, g_AppConfigurationStringCount, g_AppConfigurationListCount);
        KemMutexDestruct(&record->mutex);
        return nullptr;
    }
    // One-time adjustment of volumes kept by older versions on another scale.
    if (record->uintSpeakerVolumeBoost == 0)
    {
        AppConfigurationSetSpeakerVolume(record, record->uintSpeakerVolume >> 1);
        AppConfigurationSetMicrophoneMasterVolume(record, 19661);
        AppConfigurationSetSpeakerVolumeBoost(record, 400);
    }
    KemString installer;
    KemStringConstructDefault(&installer, allocator);
    {
        Hold hold(record);
        if (AppConfigurationQueryValueWithSubKey_("", "Installer Language", AppConfigurationKindString, &installer,
                                                  allocator))
        {
            for (uint32_t i = 0; i < APP_CONFIGURATION_LANGUAGE_COUNT; ++i)
                if (strcmp(KemStringGetCStr(&installer), g_AppConfigurationLanguages[i]) == 0)
                {
                    AppConfigurationSetCurrentLanguage(record, i);
                    break;
                }
        }
    }
    KemStringDestruct(&installer);
    AppConfigurationCorrectProxySetting(record);
    AppConfigurationSetUpgradeToXmlCompleted(record, false);
    return record;
}

void AppConfigurationDestruct(AppConfiguration* record)
{
    if (!record || !record->allocator)
        return;
    KemMemoryWipe(record->protectedZone, sizeof(record->protectedZone));
    DestructFields(record, g_AppConfigurationStringCount, g_AppConfigurationListCount);
    KemMutexDestruct(&record->mutex);
    record->allocator = nullptr;
}

// ---- the accessors, expanded from the rows ----

#define APP_CONFIG_LIST_ACCESS(field, clear, add, stem)                                                                \
    bool AppConfiguration##clear(AppConfiguration* record)                                                             \
    {                                                                                                                  \
        const bool ok = ClearListOfStringField(record, &record->list##field, NameOf(record, &record->list##field));     \
        if (!ok)                                                                                                       \
            APP_CONFIG_LOG(KemLogLevelError, __func__, "ClearListOfStringField() returned error!");                    \
        return ok;                                                                                                     \
    }                                                                                                                  \
    bool AppConfiguration##add(AppConfiguration* record, const char* text)                                             \
    {                                                                                                                  \
        const bool ok = AddToListOfStringField(record, &record->list##field, NameOf(record, &record->list##field),   \
                                               text);                                                                  \
        if (!ok)                                                                                                       \
            APP_CONFIG_LOG(KemLogLevelError, __func__, "AddToListOfStringField() returned error!");                    \
        return ok;                                                                                                     \
    }                                                                                                                  \
    uint32_t AppConfigurationGet##stem##Count(AppConfiguration* record)                                                \
    {                                                                                                                  \
        Hold hold(record);                                                                                             \
        return KemVector_KemStringSize(&record->list##field);                                                          \
    }                                                                                                                  \
    uint32_t AppConfigurationGet##stem##At(AppConfiguration* record, uint32_t index, char* buffer, uint32_t size)      \
    {                                                                                                                  \
        return GetListAt(record, &record->list##field, index, buffer, size);                                           \
    }
#define APP_CONFIG_STRING_GET(field, get)                                                                              \
    uint32_t AppConfiguration##get(AppConfiguration* record, char* buffer, uint32_t size)                              \
    {                                                                                                                  \
        Hold hold(record);                                                                                             \
        return CopyOut(KemStringGetCStr(&record->string##field), buffer, size);                                        \
    }
#define APP_CONFIG_STRING_SET(field, set)                                                                              \
    bool AppConfiguration##set(AppConfiguration* record, const char* text)                                             \
    {                                                                                                                  \
        const bool ok = SetStringField(record, &record->string##field, NameOf(record, &record->string##field), text); \
        if (!ok)                                                                                                       \
            APP_CONFIG_LOG(KemLogLevelError, __func__, "SetStringField() returned error!");                            \
        return ok;                                                                                                     \
    }
#define APP_CONFIG_UINT_GET(field, get)                                                                                \
    uint32_t AppConfiguration##get(AppConfiguration* record)                                                           \
    {                                                                                                                  \
        Hold hold(record);                                                                                             \
        return record->uint##field;                                                                                    \
    }
#define APP_CONFIG_UINT_SET(field, set)                                                                                \
    bool AppConfiguration##set(AppConfiguration* record, uint32_t value)                                               \
    {                                                                                                                  \
        const bool ok = SetUnsignedIntField(record, &record->uint##field, NameOf(record, &record->uint##field), value); \
        if (!ok)                                                                                                       \
            APP_CONFIG_LOG(KemLogLevelError, __func__, "SetUnsignedIntField() returned error!");                       \
        return ok;                                                                                                     \
    }
#define APP_CONFIG_BOOL_GET(field, get)                                                                                \
    bool AppConfiguration##get(AppConfiguration* record)                                                               \
    {                                                                                                                  \
        Hold hold(record);                                                                                             \
        return record->bool##field != 0;                                                                               \
    }
#define APP_CONFIG_BOOL_SET(field, set)                                                                                \
    bool AppConfiguration##set(AppConfiguration* record, bool value)                                                   \
    {                                                                                                                  \
        const bool ok = SetBoolField(record, &record->bool##field, NameOf(record, &record->bool##field), value);    \
        if (!ok)                                                                                                       \
            APP_CONFIG_LOG(KemLogLevelError, __func__, "SetBoolField() returned error!");                              \
        return ok;                                                                                                     \
    }
#define APP_CONFIG_BOOL_SWITCH(field, on, off)                                                                         \
    bool AppConfiguration##on(AppConfiguration* record) { return SwitchBool(record, &record->bool##field, true, __func__); } \
    bool AppConfiguration##off(AppConfiguration* record) { return SwitchBool(record, &record->bool##field, false, __func__); }
#define APP_CONFIG_BOOL_SET_MEMORY(field, set)                                                                         \
    bool AppConfiguration##set(AppConfiguration* record, bool value) { return SetMemory(record, &record->bool##field, value); }
#define APP_CONFIG_BOOL_SWITCH_MEMORY(field, on, off)                                                                  \
    bool AppConfiguration##on(AppConfiguration* record) { return SetMemory(record, &record->bool##field, true); }      \
    bool AppConfiguration##off(AppConfiguration* record) { return SetMemory(record, &record->bool##field, false); }
#include "app/Config/AppConfigurationFields.def"

// ---- members with behaviour of their own ----

bool AppConfigurationSetCurrentLanguage(AppConfiguration* record, uint32_t code)
{
    if (code >= APP_CONFIGURATION_LANGUAGE_COUNT)
    {
        APP_CONFIG_LOG(KemLogLevelWarning, __func__, "Invalid Language code %d. Setting to default (English).", (int)code);
        code = 0;
    }
    Hold hold(record);
    if (!SetUnsignedIntField(record, &record->uintCurrentLanguage, "Current Language", code))
    {
        APP_CONFIG_LOG(KemLogLevelError, __func__, "SetUnsignedIntField() returned error!");
        return false;
    }
    KemString text;
    if (KemStringConstructCStr(&text, g_AppConfigurationLanguages[code], record->allocator))
    {
        AppConfigurationSetValueWithSubKey_("", "Installer Language", AppConfigurationKindString, &text,
                                            record->allocator);
        KemStringDestruct(&text);
    }
    return true;
}

uint32_t AppConfigurationGetProxySettings(AppConfiguration* record)
{
    uint32_t bits = 0;
    SystemReadDefaultConnectionSettings(&bits);
    Hold hold(record);
    return bits | record->uintProxySettings;
}

bool AppConfigurationGetAlwaysUseZivraProxy(AppConfiguration* record)
{
    Hold hold(record);
    return (record->uintProxySettings & 1) != 0;
}

uint32_t AppConfigurationGetProxySettingsBit13(AppConfiguration* record)
{
    Hold hold(record);
    return record->uintProxySettings & 0x2000;
}

void AppConfigurationCorrectProxySetting(AppConfiguration* record)
{
    Hold hold(record);
    uint32_t value = record->uintProxySettings & ~(0x40u | 0x80u | 0x100u);
    if (!(value & 0x8))
        value += 0x18;
    else if (!(value & 0x30))
        value += 0x10;
    else
        return;
    if (AppConfigurationSetProxySettings(record, value))
        APP_CONFIG_LOG(KemLogLevelInfo, "AppConfigurationCorrectProxySetting",
                       "AppConfigurationCorrectProxySetting:AppConfigurationSetProxySettings success!");
    else
        APP_CONFIG_LOG(KemLogLevelError, "AppConfigurationCorrectProxySetting",
                       "AppConfigurationCorrectProxySetting:AppConfigurationSetProxySettings returned error!");
}

uint32_t AppConfigurationGetZivraProxyIndex(AppConfiguration* record)
{
    Hold hold(record);
    return record->zivraProxyIndex;
}

bool AppConfigurationQueryValueWithPath(uint32_t root, const char* path, const char* valueName, uint32_t kind,
                                        void* out, KemAllocator* allocator)
{
    return AppConfigurationQueryValueWithPath_(root, path, valueName, kind, out, allocator);
}

namespace
{

std::string WithoutScheme(const std::string& address)
{
    for (const char* scheme : {"https://", "http://"})
    {
        const size_t n = strlen(scheme);
        if (address.size() >= n && strncasecmp(address.c_str(), scheme, n) == 0)
            return address.substr(n);
    }
    return address;
}

} // namespace

bool AppConfigurationAccountWithoutCertificateNames(const char* account, const char* userName,
                                                    const char* portalAddress)
{
    if (!account || !account[0] || !userName || !portalAddress)
        return false;
    const char* separator = strchr(account, ';');
    if (!separator || separator == account || !separator[1])
        return false;
    if (strcmp(separator + 1, userName) != 0)
        return false;
    const std::string named = WithoutScheme(std::string(account, (size_t)(separator - account)));
    std::string given = WithoutScheme(portalAddress);
    if (given.find("/services/") == std::string::npos)
        given += !given.empty() && given.back() == '/' ? "services/" : "/services/";
    return named == given;
}

bool AppConfigurationCheckAccountWithoutCertificate(AppConfiguration* record, const char* userName,
                                                    const char* portalAddress)
{
    char account[1024];
    const uint32_t length = AppConfigurationGetAccountWithoutCertificate(record, account, sizeof account);
    if (length == 0)
        return true;
    if (length < sizeof account)
    {
        const char* separator = strchr(account, ';');
        if (!separator || separator == account || !separator[1])
            return true;
        if (AppConfigurationAccountWithoutCertificateNames(account, userName ? userName : "",
                                                           portalAddress ? portalAddress : ""))
            return true;
    }
    return AppConfigurationSetverifyCertPortalAcct(record, "");
}

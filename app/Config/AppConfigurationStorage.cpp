#include "app/Config/AppConfigurationStorage.h"

#include <cstring>

#include "Os/KemByteOrder.h"
#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "app/Config/AppRegistryUtils.h"
#include "registry/PlatformRegistry.h"

#define APP_STORE_LOG(level, function, ...)                                                                            \
    (KemLogMayWant((level), AppLogCategory())                                                                          \
         ? KemLog((level), AppLogCategory(), __FILE__, __LINE__, (function), __VA_ARGS__)                              \
         : (void)0)

namespace
{

const uint32_t kPathSize = 256;
const uint32_t kNameUnits = 256;

// The product key followed by subKey, cut to 255 characters.
void SubKeyPath(const char* subKey, char* path)
{
    KemCStrLCopy(path, AppLogicServicesGetRegistryPath(), kPathSize);
    KemCStrLCat(path, subKey ? subKey : "", kPathSize);
}

// A name the registry can take: it converts into 256 UTF-16 units, terminator included.
bool NameFits(const char* name)
{
    uint16_t wide[kNameUnits];
    return name && KemUtf8ToUtf16Win32(name, wide, sizeof(wide)) != 0;
}

// Set when a read could not get memory: the stored value may be fine, so the caller must not
// replace it with a default.
thread_local bool t_outOfMemory = false;

struct Block
{
    KemAllocator* allocator;
    void* data = nullptr;
    uint32_t size = 0;
    explicit Block(KemAllocator* a) : allocator(a) {}
    bool Allocate(uint32_t n)
    {
        data = n ? KemAllocatorAllocate(allocator, n) : nullptr;
        size = data ? n : 0;
        if (n != 0 && !data)
            t_outOfMemory = true;
        return n == 0 || data != nullptr;
    }
    ~Block()
    {
        if (data)
            KemAllocatorDeallocate(allocator, data, size);
    }
};

// UTF-8 run to UTF-16 units in out (count = units written).
bool ToWide(const char* function, const char* bytes, uint32_t count, Block* out, uint32_t* units)
{
    if ((uint64_t)count + 1 > 0x7FFFFFFFu || !out->Allocate((count + 1) * 2))
    {
        APP_STORE_LOG(KemLogLevelError, function, "KemAllocatorAllocate() returned error!");
        return false;
    }
    bool ok = false;
    *units = AppUtf8RunToUtf16(bytes, count, static_cast<uint16_t*>(out->data), out->allocator, &ok);
    if (!ok)
        APP_STORE_LOG(KemLogLevelError, function, "MultiByteToWideChar() returned error!");
    return ok;
}

bool IsTextType(uint32_t type)
{
    return type == PlatformRegistryTypeString || type == 2 /* expandable text */ ||
           type == PlatformRegistryTypeMultiString;
}

// The kind stored from a value's bytes; false (field unchanged) when it cannot be.
bool FieldFromValue(const char* function, const char* valueName, uint32_t kind, uint32_t type, const uint8_t* data,
                    uint32_t size, void* field, KemAllocator* allocator)
{
    if (kind == AppConfigurationKindUnsignedInt || kind == AppConfigurationKindBool)
    {
        if (type != PlatformRegistryTypeDword || size < 4)
        {
            APP_STORE_LOG(KemLogLevelError, function, "Value %s has registry type %u and %u bytes, not a number!",
                          valueName, type, size);
            return false;
        }
        const uint32_t v = KemReadLe32(data);
        if (kind == AppConfigurationKindUnsignedInt)
            *static_cast<uint32_t*>(field) = v;
        else
            *static_cast<uint8_t*>(field) = v != 0;
        return true;
    }
    if (!IsTextType(type))
    {
        APP_STORE_LOG(KemLogLevelError, function, "Value %s has registry type %u, not a text!", valueName, type);
        return false;
    }
    // The data as UTF-16 units (an odd last byte is no unit), then as UTF-8.
    const uint32_t units = size / 2;
    Block wide(allocator), utf8(allocator);
    if (!wide.Allocate(units * 2 + 2) || !utf8.Allocate(units * 3 + 1))
    {
        APP_STORE_LOG(KemLogLevelError, function, "KemAllocatorAllocate() returned error!");
        return false;
    }
    if (units)
        memcpy(wide.data, data, units * 2);
    bool ok = false;
    const uint32_t bytes = AppUtf16RunToUtf8(static_cast<uint16_t*>(wide.data), units, static_cast<char*>(utf8.data),
                                             allocator, &ok);
    if (!ok)
    {
        t_outOfMemory = true; // its work copy could not be had
        APP_STORE_LOG(KemLogLevelError, function, "WideCharToMultiByte() returned error!");
        return false;
    }
    const char* text = static_cast<const char*>(utf8.data);
    if (kind == AppConfigurationKindListOfString)
    {
        if (!RegToListOfString(allocator, text, bytes, static_cast<KemVector_KemString*>(field)))
        {
            t_outOfMemory = true; // its only failure with valid arguments
            APP_STORE_LOG(KemLogLevelError, function, "RegToListOfString() returned error!");
            return false;
        }
        return true;
    }
    // A text ends at its terminator; one stored without keeps all its characters.
    const void* nul = memchr(text, 0, bytes);
    const uint32_t length = nul ? (uint32_t)(static_cast<const char*>(nul) - text) : bytes;
    if (!KemStringAssignCStrLen(static_cast<KemString*>(field), text, length))
    {
        t_outOfMemory = true;
        APP_STORE_LOG(KemLogLevelError, function, "KemStringAssignCStrLen() returned error!");
        return false;
    }
    return true;
}

} // namespace

bool AppConfigurationTakeQueryOutOfMemory_()
{
    const bool was = t_outOfMemory;
    t_outOfMemory = false;
    return was;
}

bool AppConfigurationSetValueWithPath_(uint32_t root, const char* path, const char* valueName, uint32_t kind,
                                       void* field, KemAllocator* allocator)
{
    static const char* const kFunction = "AppConfigurationSetValueWithPath_";
    uint32_t r = PLATFORM_REGISTRY_INVALID_PARAMETER;
    if (!path || (r = PlatformRegistryCreateKey(root, path)) != PLATFORM_REGISTRY_OK)
    {
        APP_STORE_LOG(KemLogLevelError, kFunction, "RegCreateKeyEx() returned %lu!", (unsigned long)r);
        return false;
    }
    if (kind > AppConfigurationKindBool)
    {
        APP_STORE_LOG(KemLogLevelError, kFunction, "unknown configuration type %u!", kind);
        return false;
    }
    if (!field || !allocator)
    {
        APP_STORE_LOG(KemLogLevelError, kFunction, "RegSetValueEx() returned %lu!",
                      (unsigned long)PLATFORM_REGISTRY_INVALID_PARAMETER);
        return false;
    }
    Block wide(allocator);
    uint32_t units = 0;
    uint32_t type = PlatformRegistryTypeDword;
    uint8_t number[4];
    const void* data = number;
    uint32_t size = 4;
    if (kind == AppConfigurationKindListOfString)
    {
        const KemVector_KemString* list = static_cast<const KemVector_KemString*>(field);
        uint32_t flatSize = 0;
        ListOfStringToReg(list, nullptr, &flatSize);
        Block flat(allocator);
        if (flatSize == 0xFFFFFFFFu || !flat.Allocate(flatSize))
        {
            APP_STORE_LOG(KemLogLevelError, kFunction, "KemAllocatorAllocate() returned error!");
            return false;
        }
        if (!ListOfStringToReg(list, static_cast<char*>(flat.data), &flatSize))
        {
            APP_STORE_LOG(KemLogLevelError, kFunction, "ListOfStringToReg() returned error!");
            return false;
        }
        if (!ToWide(kFunction, static_cast<const char*>(flat.data), flatSize, &wide, &units))
            return false;
        type = PlatformRegistryTypeMultiString;
        data = wide.data;
        size = units * 2;
    }
    else if (kind == AppConfigurationKindString)
    {
        const KemString* text = static_cast<const KemString*>(field);
        // The terminator is part of the stored text.
        if (!ToWide(kFunction, KemStringGetCStr(text), KemStringGetLength(text) + 1, &wide, &units))
            return false;
        type = PlatformRegistryTypeString;
        data = wide.data;
        size = units * 2;
    }
    else
    {
        const uint32_t v = kind == AppConfigurationKindUnsignedInt ? *static_cast<const uint32_t*>(field)
                                                                   : (*static_cast<const uint8_t*>(field) != 0);
        for (int i = 0; i < 4; ++i)
            number[i] = (uint8_t)(v >> (8 * i));
    }
    r = NameFits(valueName) ? PlatformRegistrySetValue(root, path, valueName, type, data, size)
                            : (uint32_t)PLATFORM_REGISTRY_INVALID_PARAMETER;
    if (r != PLATFORM_REGISTRY_OK)
    {
        APP_STORE_LOG(KemLogLevelError, kFunction, "RegSetValueEx() returned %lu!", (unsigned long)r);
        return false;
    }
    return true;
}

bool AppConfigurationQueryValueWithPath_(uint32_t root, const char* path, const char* valueName, uint32_t kind,
                                         void* field, KemAllocator* allocator)
{
    static const char* const kFunction = "AppConfigurationQueryValueWithPath_";
    uint32_t r = PLATFORM_REGISTRY_INVALID_PARAMETER;
    if (!path || (r = PlatformRegistryOpenKey(root, path)) != PLATFORM_REGISTRY_OK)
    {
        APP_STORE_LOG(KemLogLevelWarning, kFunction, "RegOpenKeyEx() returned %lu", (unsigned long)r);
        return false;
    }
    uint32_t type = 0, size = 0;
    r = NameFits(valueName) ? PlatformRegistryQueryValue(root, path, valueName, &type, nullptr, &size)
                            : (uint32_t)PLATFORM_REGISTRY_INVALID_PARAMETER;
    if (r != PLATFORM_REGISTRY_OK)
    {
        APP_STORE_LOG(KemLogLevelDebug, kFunction, "RegQueryValueExW() for value %s returned %lu",
                      valueName ? valueName : "", (unsigned long)r);
        return false;
    }
    if (!field || !allocator)
    {
        APP_STORE_LOG(KemLogLevelError, kFunction, "RegQueryValueExW() returned %lu",
                      (unsigned long)PLATFORM_REGISTRY_INVALID_PARAMETER);
        return false;
    }
    Block data(allocator);
    if (!data.Allocate(size))
    {
        APP_STORE_LOG(KemLogLevelError, kFunction, "KemAllocatorAllocate() returned error!");
        return false;
    }
    uint32_t got = size;
    // The value may change between the two calls (another process); a grown one is refused.
    r = PlatformRegistryQueryValue(root, path, valueName, &type, data.data, &got);
    if (r != PLATFORM_REGISTRY_OK)
    {
        APP_STORE_LOG(KemLogLevelError, kFunction, "RegQueryValueExW() returned %lu", (unsigned long)r);
        return false;
    }
    if (kind > AppConfigurationKindBool)
    {
        APP_STORE_LOG(KemLogLevelError, kFunction, "unknown configuration type %u!", kind);
        return false;
    }
    return FieldFromValue(kFunction, valueName, kind, type, static_cast<const uint8_t*>(data.data), got, field,
                          allocator);
}

bool AppConfigurationSetValueWithSubKey_(const char* subKey, const char* valueName, uint32_t kind, void* field,
                                         KemAllocator* allocator)
{
    char path[kPathSize];
    SubKeyPath(subKey, path);
    return AppConfigurationSetValueWithPath_(PlatformRegistryCurrentUser, path, valueName, kind, field, allocator);
}

bool AppConfigurationQueryValueWithSubKey_(const char* subKey, const char* valueName, uint32_t kind, void* field,
                                           KemAllocator* allocator)
{
    char path[kPathSize];
    SubKeyPath(subKey, path);
    return AppConfigurationQueryValueWithPath_(PlatformRegistryCurrentUser, path, valueName, kind, field, allocator);
}

bool AppConfigurationSetValue_(const char* valueName, uint32_t kind, void* field, KemAllocator* allocator)
{
    return AppConfigurationSetValueWithSubKey_(APP_CONFIGURATION_CURRENT_SUBKEY, valueName, kind, field, allocator);
}

bool AppConfigurationQueryValue_(const char* valueName, uint32_t kind, void* field, KemAllocator* allocator)
{
    return AppConfigurationQueryValueWithSubKey_(APP_CONFIGURATION_CURRENT_SUBKEY, valueName, kind, field, allocator);
}

bool AppConfigurationSetValueWithLength_(const char* valueName, uint32_t kind, const void* data, uint32_t length,
                                         KemAllocator*)
{
    static const char* const kFunction = "AppConfigurationSetValueWithLength_";
    char path[kPathSize];
    SubKeyPath(APP_CONFIGURATION_CURRENT_SUBKEY, path);
    if (PlatformRegistryCreateKey(PlatformRegistryCurrentUser, path) != PLATFORM_REGISTRY_OK)
    {
        APP_STORE_LOG(KemLogLevelFatal, kFunction, "Could not create key in registry!");
        return false;
    }
    if (kind != AppConfigurationKindBinary)
    {
        APP_STORE_LOG(KemLogLevelError, kFunction, "Unexpected type = %i", (int)kind);
        return false;
    }
    const uint32_t r = NameFits(valueName) ? PlatformRegistrySetValue(PlatformRegistryCurrentUser, path, valueName,
                                                                      PlatformRegistryTypeBinary, data, length)
                                           : (uint32_t)PLATFORM_REGISTRY_INVALID_PARAMETER;
    if (r != PLATFORM_REGISTRY_OK)
    {
        APP_STORE_LOG(KemLogLevelFatal, kFunction, "Could not set value of key in registry, error = %i ", (int)r);
        return false;
    }
    return true;
}

bool AppConfigurationQueryValueWithLength_(const char* valueName, uint32_t kind, void* buffer, uint32_t* length,
                                           KemAllocator*)
{
    static const char* const kFunction = "AppConfigurationQueryValueWithLength_";
    char path[kPathSize];
    SubKeyPath(APP_CONFIGURATION_CURRENT_SUBKEY, path);
    if (PlatformRegistryCreateKey(PlatformRegistryCurrentUser, path) != PLATFORM_REGISTRY_OK)
    {
        APP_STORE_LOG(KemLogLevelFatal, kFunction, "Could not create key in registry!");
        return false;
    }
    if (kind != AppConfigurationKindBinary || !length)
    {
        APP_STORE_LOG(KemLogLevelError, kFunction, "Unexpected type = %i", (int)kind);
        return false;
    }
    uint32_t type = 0, size = 0;
    bool ok = false;
    if (NameFits(valueName) &&
        PlatformRegistryQueryValue(PlatformRegistryCurrentUser, path, valueName, &type, nullptr, &size) ==
            PLATFORM_REGISTRY_OK)
    {
        if (*length >= size && buffer)
        {
            uint32_t got = *length;
            ok = PlatformRegistryQueryValue(PlatformRegistryCurrentUser, path, valueName, &type, buffer, &got) ==
                 PLATFORM_REGISTRY_OK;
            size = got;
        }
    }
    *length = size;
    return ok;
}

const char* GetSystemErrorText(uint32_t code)
{
    static thread_local char text[1024];
    // The GNU form may return a static text instead of filling the buffer.
    const char* r = strerror_r((int)code, text, sizeof(text));
    if (r != text)
        KemCStrLCopy(text, r ? r : "", sizeof(text));
    return text;
}

KEM_LOG_CATEGORY(AppLogCategory, "App", "Main Application")

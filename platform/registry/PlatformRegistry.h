// PlatformRegistry: a small settings registry of keys and typed values, kept the way the
// configuration code expects a registry to behave. Keys are paths of names separated by
// '\' under one of four roots; names of keys and values compare without regard to ASCII
// case. A value has a type and is kept as its raw byte image (a text as UTF-16LE with its
// terminator, a number as 4 little-endian bytes), so byte sizes are what a reader sees.
//
// Two forms: the file form keeps every key in one file of the user, named from the
// product's registry path, under $XDG_CONFIG_HOME (else ~/.config). The file is created
// with mode 0600, replaced whole through a temporary file and rename, so a crash never
// leaves half of it, and locked with flock across processes for each operation. The memory
// form, which tests select, keeps everything in this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Roots; any other number means the current user.
enum PlatformRegistryRoot : uint32_t
{
    PlatformRegistryClassesRoot = 0,
    PlatformRegistryCurrentUser = 1,
    PlatformRegistryLocalMachine = 2,
    PlatformRegistryUsers = 3,
};

// Value types (the numbers a registry uses).
enum PlatformRegistryType : uint32_t
{
    PlatformRegistryTypeNone = 0,
    PlatformRegistryTypeString = 1,
    PlatformRegistryTypeBinary = 3,
    PlatformRegistryTypeDword = 4,
    PlatformRegistryTypeMultiString = 7,
};

// Result codes of the operations (0 is success).
enum : uint32_t
{
    PLATFORM_REGISTRY_OK = 0,
    PLATFORM_REGISTRY_NOT_FOUND = 2,
    PLATFORM_REGISTRY_ACCESS_DENIED = 5,
    PLATFORM_REGISTRY_INVALID_PARAMETER = 87,
    PLATFORM_REGISTRY_MORE_DATA = 234,
    PLATFORM_REGISTRY_IO_ERROR = 1117,
};

// Largest value and largest settings file accepted; larger ones are refused.
constexpr uint32_t PLATFORM_REGISTRY_MAX_VALUE_SIZE = 1u << 20;
constexpr uint32_t PLATFORM_REGISTRY_MAX_FILE_SIZE = 16u << 20;

// Selects the memory form and empties it.
void PlatformRegistryUseMemory();
// Selects the file form for the product's registry path (e.g. "SOFTWARE\Maker\Product\"):
// the file is "<config folder>/<path components joined by '.'>.registry" with every
// character other than letters, digits, ' ', '-' and '_' replaced by '_'. False when no
// config folder is known or the path has no name in it.
bool PlatformRegistryUseFile(const char* registryPath);
// The user's config folder ($XDG_CONFIG_HOME when absolute, else $HOME/.config), created
// (0700) when missing; false when neither is known.
bool PlatformRegistryGetConfigFolder(char* buffer, size_t size);
// Copies the selected file's path (empty in the memory form); returns its length.
size_t PlatformRegistryGetFilePath(char* buffer, size_t size);

// Receives one line for every damaged settings file found (truncated, oversized,
// garbage); the store then reads as empty and the next write replaces the file. Null
// removes the hook.
typedef void (*PlatformRegistryReport)(const char* line);
void PlatformRegistrySetReport(PlatformRegistryReport report);

// Creates the key and its parents when missing.
uint32_t PlatformRegistryCreateKey(uint32_t root, const char* path);
// PLATFORM_REGISTRY_OK when the key exists, else PLATFORM_REGISTRY_NOT_FOUND.
uint32_t PlatformRegistryOpenKey(uint32_t root, const char* path);
// Stores a value (the key is created when missing). More than PLATFORM_REGISTRY_MAX_VALUE_SIZE
// bytes, a null name or null data with a size: PLATFORM_REGISTRY_INVALID_PARAMETER.
uint32_t PlatformRegistrySetValue(uint32_t root, const char* path, const char* name, uint32_t type,
                                  const void* data, uint32_t size);
// Reads a value: *type (when not null) gets its type and *size its byte size. With data,
// the bytes are copied when *size was large enough, else PLATFORM_REGISTRY_MORE_DATA is
// returned and nothing copied. A missing key or value: PLATFORM_REGISTRY_NOT_FOUND.
uint32_t PlatformRegistryQueryValue(uint32_t root, const char* path, const char* name, uint32_t* type, void* data,
                                    uint32_t* size);
// One value of a key as PlatformRegistryEnumValues lists it.
struct PlatformRegistryValue
{
    std::string name; // as first written
    uint32_t type;
    std::vector<uint8_t> data;
};
// Lists the values directly in a key, ordered by name without regard to case; *values is
// replaced. A missing key: PLATFORM_REGISTRY_NOT_FOUND and an empty list.
uint32_t PlatformRegistryEnumValues(uint32_t root, const char* path, std::vector<PlatformRegistryValue>* values);
// Removes a value; PLATFORM_REGISTRY_NOT_FOUND when there was none.
uint32_t PlatformRegistryDeleteValue(uint32_t root, const char* path, const char* name);

// A batch: the operations between begin and end (of the calling thread; others wait until the
// end) read the file once and write it at most once, at the end, synced as every write is, so
// that a start that sets a hundred defaults writes one image instead of a hundred. The file is
// locked against other processes meanwhile. Pairs nest; the end returns
// PLATFORM_REGISTRY_IO_ERROR when the image could not be written (the batch's changes are then
// lost, as a single failed write's is), PLATFORM_REGISTRY_INVALID_PARAMETER without a batch.
void PlatformRegistryBeginBatch();
uint32_t PlatformRegistryEndBatch();

// Checks a settings-file image as the file form reads it; true when it is well formed.
bool PlatformRegistryCheckImage(const uint8_t* bytes, size_t length);

// AppLogicServices: what the configuration and log services need of the application
// logic that sits above them, reached through one table of functions that the logic fills
// at its start (tests fill it with a fake). Every entry may be null; a missing entry, a
// missing table or an empty text means the default.
#pragma once

#include <cstdint>

struct AppLogicServices
{
    void* context;
    // The registry path of the product key (start parameter), e.g. "SOFTWARE\Maker\Product\".
    const char* (*getRegistryPath)(void* context);
    // The log folder, the log file-name prefix and the largest log file in bytes.
    const char* (*getLogFolder)(void* context);
    const char* (*getLogFilePrefix)(void* context);
    uint32_t (*getMaxLogSize)(void* context);
    // The key constants of the protected block (see AppLogicServicesGetCipherConstants);
    // false keeps the defaults.
    bool (*getCipherConstants)(void* context, uint8_t first[8], uint8_t second[8], uint8_t* multiplier);

    // ---- the loopback helper server ----
    // Its events (sign-in, room link, quit; the payload is valid only during the call, which
    // must not block) and the client state its answers report.
    void (*onHelperEvent)(void* context, int32_t event, const void* payload, uint32_t size);
    bool (*getClientLinkEnabled)(void* context);
    int32_t (*getManagerStatus)(void* context); // 0 inactive, 1 registered, 2 active with the user bound
    bool (*isCallInProgress)(void* context);
    const char* (*getClientVersion)(void* context);
};

// The product key used when the start parameters name none.
#define APP_DEFAULT_REGISTRY_PATH "SOFTWARE\\Zivra\\Zivra Desktop\\"

// Installs the table (copied; null removes it). Done before the configuration is built.
void AppLogicServicesSet(const AppLogicServices* services);
// The product key path: the table's text when given and not empty, else the default.
// The text stays valid until the table is next set.
const char* AppLogicServicesGetRegistryPath();

// The program constants of the protected block's key: two 8-byte constants and a
// multiplier. They are a setting of the application (entry getCipherConstants of the table)
// whose default keeps the blocks that earlier runs stored readable.
void AppLogicServicesGetCipherConstants(uint8_t first[8], uint8_t second[8], uint8_t* multiplier);

// The helper server's sink: hands a helper event to the table's onHelperEvent (nothing when
// there is none). The last argument is the sink data the server was given (unused here).
void AppLogicOnHelperEvent(int32_t event, const void* payload, uint32_t size, void* logic);
// The state the helper reports, from the table (off, 0, false and "" without one).
bool AppLogicServicesGetClientLinkEnabled();
int32_t AppLogicServicesGetManagerStatus();
bool AppLogicServicesIsCallInProgress();
// Copies the client version text into buffer (size bytes, terminated).
void AppLogicServicesGetClientVersion(char* buffer, uint32_t size);

// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "app/Config/AppLogicServices.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{
std::mutex g_lock;
AppLogicServices g_services;
bool g_set = false;
} // namespace

void AppLogicServicesSet(const AppLogicServices* services)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_set = services != nullptr;
    if (services)
        g_services = *services;
}

const char* AppLogicServicesGetRegistryPath()
{
    std::lock_guard<std::mutex> guard(g_lock);
    const char* path = g_set && g_services.getRegistryPath ? g_services.getRegistryPath(g_services.context) : nullptr;
    return path && path[0] ? path : APP_DEFAULT_REGISTRY_PATH;
}

void AppLogicServicesGetCipherConstants(uint8_t first[8], uint8_t second[8], uint8_t* multiplier)
{
    static const uint8_t kFirst[8] = {0x5A, 0x17, 0xC3, 0x8E, 0x21, 0xF4, 0x6B, 0x90};
    static const uint8_t kSecond[8] = {0xA9, 0x3C, 0x72, 0xE5, 0x0D, 0xB8, 0x46, 0x1F};
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_set && g_services.getCipherConstants &&
        g_services.getCipherConstants(g_services.context, first, second, multiplier))
        return;
    memcpy(first, kFirst, 8);
    memcpy(second, kSecond, 8);
    *multiplier = 0x9D;
}

void AppLogicOnHelperEvent(int32_t event, const void* payload, uint32_t size, void*)
{
    AppLogicServices copy;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_set || !g_services.onHelperEvent)
            return;
        copy = g_services;
    }
    copy.onHelperEvent(copy.context, event, payload, size);
}

bool AppLogicServicesGetClientLinkEnabled()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_set && g_services.getClientLinkEnabled && g_services.getClientLinkEnabled(g_services.context);
}

int32_t AppLogicServicesGetManagerStatus()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_set && g_services.getManagerStatus ? g_services.getManagerStatus(g_services.context) : 0;
}

bool AppLogicServicesIsCallInProgress()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_set && g_services.isCallInProgress && g_services.isCallInProgress(g_services.context);
}

void AppLogicServicesGetClientVersion(char* buffer, uint32_t size)
{
    if (!size)
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    const char* text = g_set && g_services.getClientVersion ? g_services.getClientVersion(g_services.context) : nullptr;
    snprintf(buffer, size, "%s", text ? text : "");
}

AppLogicServices AppLogicServicesGet()
{
    std::lock_guard<std::mutex> guard(g_lock);
    AppLogicServices copy{};
    if (g_set)
        copy = g_services;
    return copy;
}

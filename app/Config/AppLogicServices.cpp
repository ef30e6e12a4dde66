#include "app/Config/AppLogicServices.h"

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

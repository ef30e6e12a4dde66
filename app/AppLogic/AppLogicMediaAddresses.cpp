// The valid local addresses the media addresses are made of: every address of an active,
// non-loopback interface, IPv6 link-local ones left out, at most 16, wireless interfaces last.
#include <cstring>
#include <vector>

#include "Os/KemLog.h"
#include "Transport/KemSocketAddress.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/Config/AppLog.h"
#include "netif/PlatformNetif.h"

#define APP_CAT AppLogCategory()

namespace
{

std::string Text(uint32_t family, const uint8_t* bytes)
{
    KemSocketAddress a{};
    a.family = (int32_t)family;
    memcpy(a.address, bytes, family == 2 ? 4 : 16);
    char buffer[80] = {};
    KemSocketAddressToString(&a, buffer, sizeof(buffer));
    return buffer;
}

bool LinkLocal(const PlatformNetifAddress& a)
{
    return a.family == PLATFORM_NETIF_FAMILY_INET6 && a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;
}


} // namespace

std::string AppLogicValidAddressesText(const AppLogicSocketAddress* list, uint32_t count)
{
    std::string out;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (i)
            out += ", ";
        out += Text(list[i].family, list[i].address);
    }
    return out;
}

bool ValidateIpAddress(const AppLogicSocketAddress* entry)
{
    if (entry && (entry->family == 2 || entry->family == 23))
        return true;
    KEM_LOG_ERROR(APP_CAT, "Invalid address family : %x", entry ? entry->family : 0u);
    return false;
}

bool LogicGetAllValidNetworkInferfaceAddresses(uint32_t* count, AppLogic* logic,
                                               AppLogicSocketAddress list[APP_LOGIC_MAX_VALID_ADDRESSES])
{
    *count = 0;
    PlatformNetifAdapterList adapters{};
    if (!PlatformNetifGetAdapters(&adapters))
    {
        KEM_LOG_ERROR(APP_CAT, "KemNetworkInterfaceGetInterfaces() returned error!");
        return false;
    }
    char chosen[APP_LOGIC_NETWORK_INTERFACE_SIZE] = {};
    if (logic)
    {
        KemMutexLock(&logic->localDeviceListLock);
        memcpy(chosen, logic->networkInterface, sizeof(chosen));
        KemMutexUnlock(&logic->localDeviceListLock);
    }
    std::vector<AppLogicSocketAddress> wireless;
    bool full = false;
    for (uint32_t i = 0; i < adapters.count; ++i)
    {
        const PlatformNetifAdapter& adapter = adapters.adapters[i];
        for (uint32_t j = 0; j < adapter.addresses.count; ++j)
        {
            const PlatformNetifAddress& a = adapter.addresses.addresses[j];
            if (a.family != PLATFORM_NETIF_FAMILY_INET && a.family != PLATFORM_NETIF_FAMILY_INET6)
            {
                KEM_LOG_ERROR(APP_CAT, "Invalid address family : %x", (unsigned)a.family);
                continue;
            }
            const std::string text = Text((uint32_t)a.family, a.bytes);
            if (adapter.ifType == PLATFORM_NETIF_IFTYPE_LOOPBACK)
            {
                KEM_LOG_DEBUG(APP_CAT, "Skipping loopback network interface with IP address %s", text.c_str());
                continue;
            }
            if (!adapter.operational)
            {
                KEM_LOG_DEBUG(APP_CAT, "Skipping inactive network interface with IP address %s", text.c_str());
                continue;
            }
            if (LinkLocal(a))
            {
                KEM_LOG_DEBUG(APP_CAT, "Skipping IP V6 link local IP address %s", text.c_str());
                continue;
            }
            if (chosen[0] && strcmp(chosen, adapter.name) != 0)
            {
                KEM_LOG_DEBUG(APP_CAT, "Skipping interface %s as it doeds not match default", adapter.name);
                continue;
            }
            AppLogicSocketAddress entry{};
            entry.family = (uint32_t)a.family;
            memcpy(entry.address, a.bytes, a.family == PLATFORM_NETIF_FAMILY_INET ? 4 : 16);
            entry.scopeId = a.family == PLATFORM_NETIF_FAMILY_INET6 ? a.scopeId : 0;
            if (adapter.ifType == PLATFORM_NETIF_IFTYPE_WIRELESS)
            {
                wireless.push_back(entry);
                continue;
            }
            if (*count >= APP_LOGIC_MAX_VALID_ADDRESSES)
            {
                if (!full)
                    KEM_LOG_INFO(APP_CAT,
                                 "Skipping network interface address as the number of interface on machine are more "
                                 "than max = %d",
                                 (int)APP_LOGIC_MAX_VALID_ADDRESSES);
                full = true;
                continue;
            }
            list[(*count)++] = entry;
        }
    }
    PlatformNetifFreeAdapters(&adapters);
    for (const AppLogicSocketAddress& entry : wireless)
    {
        if (*count >= APP_LOGIC_MAX_VALID_ADDRESSES)
            break;
        KEM_LOG_INFO(APP_CAT, "Adding WiFi network interface with IP address to the end of valid interface list %s",
                     Text(entry.family, entry.address).c_str());
        list[(*count)++] = entry;
    }
    if (*count == 0)
        return false;
    KEM_LOG_INFO(APP_CAT, "Valid network interface addresses of machine are: %s",
                 AppLogicValidAddressesText(list, *count).c_str());
    return true;
}

namespace
{
bool SameAddress(const AppLogicSocketAddress& a, const AppLogicSocketAddress& b)
{
    return a.family == b.family && memcmp(a.address, b.address, a.family == 2 ? 4 : 16) == 0;
}
} // namespace

bool AppLogicMediaRefreshAddresses(AppLogic* logic, bool report)
{
    AppLogicSocketAddress fresh[APP_LOGIC_MAX_VALID_ADDRESSES] = {};
    uint32_t count = 0;
    if (!LogicGetAllValidNetworkInferfaceAddresses(&count, logic, fresh))
        KEM_LOG_ERROR(APP_CAT, "LogicGetAllValidNetworkInferfaceAddresses Failed!");
    AppLogicMedia& m = logic->media;
    KemMutexLock(&m.addressLock);
    bool changed = count != m.validAddressCount;
    for (uint32_t i = 0; !changed && i < m.validAddressCount; ++i)
    {
        bool found = false;
        for (uint32_t j = 0; j < count && !found; ++j)
            found = SameAddress(m.validAddresses[i], fresh[j]);
        changed = !found;
    }
    if (changed)
    {
        memcpy(m.validAddresses, fresh, sizeof(fresh));
        m.validAddressCount = count;
        m.networkInterfacesChanged.store(true);
    }
    KemMutexUnlock(&m.addressLock);
    if (!changed)
    {
        KEM_LOG_INFO(APP_CAT, "No change in the modified network interfaces");
        return false;
    }
    KEM_LOG_INFO(APP_CAT, "Stored updated network interface information");
    if (report)
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED, &count, sizeof(count));
    return true;
}

bool RefreshStoredValidIpAddress(AppLogic* logic)
{
    return AppLogicMediaRefreshAddresses(logic, true);
}

uint32_t AppLogicMediaCopyValidAddresses(AppLogic* logic, AppLogicSocketAddress list[APP_LOGIC_MAX_VALID_ADDRESSES])
{
    KemMutexLock(&logic->media.addressLock);
    const uint32_t count = logic->media.validAddressCount;
    memcpy(list, logic->media.validAddresses, sizeof(logic->media.validAddresses));
    KemMutexUnlock(&logic->media.addressLock);
    return count;
}

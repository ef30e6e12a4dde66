#include "Transport/KemTransport.h"

#include <atomic>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Os/KemUtils.h"
#include "Transport/KemSocket.h"
#include "sockets/PlatformSockets.h"

namespace
{

std::atomic<int> g_transportCategory{-1};
std::atomic<int> g_engineCategory{-1};

int RegisterOnce(std::atomic<int>& slot, const char* name, const char* description)
{
    int index = slot.load(std::memory_order_acquire);
    if (index < 0)
    {
        index = KemLogRegisterCategory(name, description);
        slot.store(index, std::memory_order_release);
    }
    return index;
}

// The operating-system layer's own counted start-up table is not part of the core yet;
// until it is, this entry starts the pieces of it the transport module runs on.
bool OsInitialize()
{
    if (!KemLogInitialize())
        return false;
    if (!KemTimeInitialize() || !KemDefaultAllocatorInitialize())
    {
        KemLogUninitialize();
        return false;
    }
    if (!KemThreadInitialize())
    {
        KemDefaultAllocatorUninitialize();
        KemLogUninitialize();
        return false;
    }
    return true;
}

void OsUninitialize()
{
    KemThreadUninitialize();
    KemDefaultAllocatorUninitialize();
    KemLogUninitialize();
}

bool CategoriesInitialize() { return KemTransportCategoriesInitialize(); }

// The interface helper library is looked up by the network-interface manager's module,
// which does not exist yet; the entry stays so that the table keeps its order.
bool InterfaceHelperLoad() { return true; }
void InterfaceHelperUnload() {}

bool QwaveLoad()
{
    KemSocketQwaveLoad();
    return true; // a missing service never fails the start-up
}

void QwaveUnload() { KemSocketQwaveUnload(); }

struct Entry
{
    bool (*initialize)();
    void (*uninitialize)();
};

// The module table, in start order. The network-interface manager, the transport manager
// and host resolution add their own entries at the marked places when they land.
const Entry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {OsInitialize, OsUninitialize},
    {CategoriesInitialize, nullptr},
    {KemTransportWinSockInit, KemTransportWinSockUninit},
    {InterfaceHelperLoad, InterfaceHelperUnload},
    // network-interface manager module: its initialise / uninitialise pair goes here
    // transport manager module: its initialise / uninitialise pair goes here
    {QwaveLoad, QwaveUnload},
    // host-resolution module: its initialise / stop-and-destroy-the-default-service pair goes here
};

int g_counter = 0;

bool RunTable()
{
    const size_t count = sizeof kTable / sizeof kTable[0];
    for (size_t i = 0; i < count; ++i)
    {
        if (kTable[i].initialize && !kTable[i].initialize())
        {
            while (i-- > 0)
                if (kTable[i].uninitialize)
                    kTable[i].uninitialize();
            return false;
        }
    }
    return true;
}

void UnrunTable()
{
    size_t count = sizeof kTable / sizeof kTable[0];
    while (count-- > 0)
        if (kTable[count].uninitialize)
            kTable[count].uninitialize();
}

} // namespace

bool KemTransportInitialize()
{
    if (g_counter <= 0)
    {
        if (!RunTable())
            return false;
        g_counter = 0;
    }
    ++g_counter;
    return true;
}

void KemTransportUninitialize()
{
    if (g_counter <= 0)
        return;
    if (g_counter-- == 1)
        UnrunTable();
}

bool KemTransportWinSockInit()
{
    if (!PlatformSocketsStartup())
    {
        KEM_LOG_ERROR(KemTransportGetLogCategory(), "Error initializing Windows Sockets 2");
        return false;
    }
    return true;
}

void KemTransportWinSockUninit() { PlatformSocketsCleanup(); }

bool KemTransportCategoriesInitialize()
{
    int a = RegisterOnce(g_transportCategory, "KemTransport", "Networking and transport of data");
    int b = RegisterOnce(g_engineCategory, "KemSocketEngine", "The loop that listens for network events");
    return a >= 0 && b >= 0;
}

int KemTransportGetLogCategory()
{
    return RegisterOnce(g_transportCategory, "KemTransport", "Networking and transport of data");
}

int KemSocketEngineGetLogCategory()
{
    return RegisterOnce(g_engineCategory, "KemSocketEngine", "The loop that listens for network events");
}

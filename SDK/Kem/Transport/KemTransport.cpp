#include "Transport/KemTransport.h"

#include <atomic>

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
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

// The module table, in start order. The network-interface manager, the transport manager
// and host resolution add their own entries at the marked places.
const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {CategoriesInitialize, nullptr},
    {KemTransportWinSockInit, KemTransportWinSockUninit},
    {InterfaceHelperLoad, InterfaceHelperUnload},
    // network-interface manager module: its initialise / uninitialise pair goes here
    // transport manager module: its initialise / uninitialise pair goes here
    {QwaveLoad, QwaveUnload},
    // host-resolution module: its initialise / stop-and-destroy-the-default-service pair goes here
};

int g_counter = 0;

} // namespace

bool KemTransportInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

void KemTransportUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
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

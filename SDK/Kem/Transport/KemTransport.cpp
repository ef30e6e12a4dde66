#include "Transport/KemTransport.h"

#include <atomic>

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Transport/KemSocket.h"
#include "Transport/KemHost.h"
#include "Transport/KemNetworkInterface.h"
#include "Transport/KemTransportManager.h"
#include "sockets/PlatformSockets.h"

namespace
{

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

// The module table, in start order.
const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {CategoriesInitialize, nullptr},
    {KemTransportWinSockInit, KemTransportWinSockUninit},
    {InterfaceHelperLoad, InterfaceHelperUnload},
    {KemNetworkInterfaceManagerInitialize, KemNetworkInterfaceManagerUninitialize},
    {KemTransportManagerInitialize, KemTransportManagerUninitialize},
    {QwaveLoad, QwaveUnload},
    {KemHostInitialize, KemHostUninitialize},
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

KEM_LOG_CATEGORY(KemTransportGetLogCategory, "KemTransport", "Networking and transport of data")
KEM_LOG_CATEGORY(KemSocketEngineGetLogCategory, "KemSocketEngine", "The loop that listens for network events")

bool KemTransportCategoriesInitialize()
{
    return KemTransportGetLogCategory() >= 0 && KemSocketEngineGetLogCategory() >= 0;
}

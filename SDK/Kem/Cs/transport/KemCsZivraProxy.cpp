// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/transport/KemCsZivraProxy.h"

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Cs/transport/KemCsUtils.h"
#include "Transport/KemTransport.h"

namespace
{

const KemInitTableEntry kModuleTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemCsUtilsInitialize, KemCsUtilsUninitialize},
};
const size_t kModuleCount = sizeof kModuleTable / sizeof kModuleTable[0];
int g_moduleCounter = 0;

} // namespace

bool KemCsZivraProxyInitialize()
{
    if (!KemInitTableInitializeCounted(kModuleTable, kModuleCount, &g_moduleCounter))
        return false;
    if (KemCsZivraProxyGetLogCategory() < 0)
    {
        KemInitTableUninitializeCounted(kModuleTable, kModuleCount, &g_moduleCounter);
        return false;
    }
    return true;
}

void KemCsZivraProxyUninitialize() { KemInitTableUninitializeCounted(kModuleTable, kModuleCount, &g_moduleCounter); }

KEM_LOG_CATEGORY(KemCsZivraProxyGetLogCategory, "KemCsZivraProxy", "Zivra Proxy Client")

uint32_t KemCsZivraProxyCopyText(const KemString* text, char* buffer, uint32_t size)
{
    if (!buffer)
        return KemStringGetLength(text);
    return (uint32_t)KemCStrLCopy(buffer, KemStringGetCStr(text), size);
}

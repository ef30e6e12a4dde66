// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/transport/KemCsWebProxy.h"

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Cs/transport/KemCsUtils.h"
#include "Transport/KemTransport.h"

namespace
{

int g_count = 0;
int g_category = -1;

bool RegisterCategory()
{
    g_category = KemLogRegisterCategory("KemCsWebProxy", "Web Proxy Client");
    return g_category >= 0;
}

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemCsUtilsInitialize, KemCsUtilsUninitialize},
    {RegisterCategory, nullptr},
};

} // namespace

bool KemCsWebProxyInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_count);
}

void KemCsWebProxyUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_count);
}

int KemCsWebProxyGetLogCategory()
{
    return g_category;
}

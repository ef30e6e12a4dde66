/*
 * Brings up the layers the conference-server code rests on behind a use count, so nested
 * initialize and uninitialize calls only count and the outermost pair does the work.
 */
#include "Cs/KemCsUtils.h"

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Cs/KemCsTlsCert.h"
#include "Transport/KemTransport.h"

namespace
{

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemCsOpenSslInitialize, KemCsOpenSslUninitialize},
};
const size_t kTableSize = sizeof kTable / sizeof kTable[0];

int g_counter = 0;
int g_category = -1;
uint32_t g_version = 0;

} // namespace

bool KemCsUtilsInitialize()
{
    if (g_counter > 0)
    {
        ++g_counter;
        return true;
    }
    if (!KemInitTableInitialize(kTable, kTableSize))
        return false;
    int category = KemLogRegisterCategory("KemCsUtils", "Conference Server Utils");
    uint32_t version = 0;
    // Both results stay in locals until they are known to be good; a failure undoes the table and
    // leaves the counter at 0, so a later call starts over.
    if (category < 0 || !KemUtilsParseVersionTag(KEM_UTILS_BUILD_TAG, &version))
    {
        KemInitTableUninitialize(kTable, kTableSize);
        return false;
    }
    g_category = category;
    g_version = version;
    g_counter = 1;
    return true;
}

void KemCsUtilsUninitialize()
{
    // A surplus call is ignored.
    if (g_counter <= 0)
        return;
    if (--g_counter == 0)
        KemInitTableUninitialize(kTable, kTableSize);
}

int KemCsUtilsGetLogCategory() { return g_category; }

uint32_t KemCsUtilsGetVersion() { return g_version; }

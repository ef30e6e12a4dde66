#include "Stun/KemStun.h"

#include "Os/KemInit.h"
#include "Os/KemOs.h"
#include "Os/KemRandom.h"
#include "Os/KemUtils.h"
#include "Stun/KemStunMessage.h"
#include "Transport/KemTransport.h"

namespace
{

bool CategoriesInitialize() { return KemStunGetLogCategory() >= 0; }

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemCryptoInitialize, KemCryptoUninitialize},
    {CategoriesInitialize, nullptr},
};

int g_counter = 0;

} // namespace

bool KemStunInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

void KemStunUninitialize() { KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter); }

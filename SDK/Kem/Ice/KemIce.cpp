/*
 * Both entry points hand the same table and the same user count to the counted table functions;
 * the last entry fails start-up when the log category comes back below zero, and it has nothing to
 * undo.
 */
#include "Ice/KemIce.h"

#include "Ice/KemIceMultimediaSession.h"
#include "Os/KemInit.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Stun/KemStun.h"
#include "Transport/KemTransport.h"

namespace
{

bool CategoriesInitialize() { return KemIceGetLogCategory() >= 0; }

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemStunInitialize, KemStunUninitialize},
    {CategoriesInitialize, nullptr},
};

int g_counter = 0;

} // namespace

bool KemIceInitialize() { return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter); }

void KemIceUninitialize() { KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter); }

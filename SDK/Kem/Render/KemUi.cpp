#include "Render/KemUi.h"

#include "Capture/KemScreenManager.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Render/KemDirectXRenderer.h"
#include "Render/KemLabelFont.h"
#include "Render/KemWindow.h"
#include "Video/KemVideoCommon.h"

KEM_LOG_CATEGORY(KemUiGetLogCategory, "KemUi", "User interface library")

namespace
{
bool RegisterUiCategory() { return KemUiGetLogCategory() >= 0; }

bool RegisterScreenManagerCategory() { return KemScreenManagerGetLogCategory() >= 0; }

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemVideoCommonInitialize, KemVideoCommonUninitialize},
    {RegisterUiCategory, nullptr},
    {KemDirectXRendererInitialize, KemDirectXRendererUninitialize},
    {KemWindowInitialize, KemWindowUninitialize},
    {KemLabelFontInitialize, KemLabelFontUninitialize},
    {RegisterScreenManagerCategory, nullptr},
};
int g_counter = 0;
} // namespace

const KemInitTableEntry* KemUiGetInitTable(size_t* count)
{
    *count = sizeof(kTable) / sizeof(kTable[0]);
    return kTable;
}

bool KemUiInitialize() { return KemInitTableInitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter); }

void KemUiUninitialize() { KemInitTableUninitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter); }

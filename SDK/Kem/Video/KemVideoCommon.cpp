#include "Video/KemVideoCommon.h"

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
// The release tag of the library, as the version-control keyword it was kept as.
const char kReleaseTag[] = "$Name: RELEASE_2_1_5_16 $";

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemLogInitialize, KemLogUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemVideoCommonRegisterCategories, nullptr},
};
int g_counter = 0;
} // namespace

bool KemVideoCommonInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter);
}

void KemVideoCommonUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter);
}

bool KemVideoCommonRegisterCategories()
{
    if (KemVideoCommonGetLogCategory() < 0 || KemVideoBufferGetLogCategory() < 0)
        return false;
    KemVideoCommonInitializeKernels();
    return true;
}

KEM_LOG_CATEGORY(KemVideoCommonGetLogCategory, "KemVideoCommon", "VideoCommon related log")

KEM_LOG_CATEGORY(KemVideoBufferGetLogCategory, "KemVideoBuffer", "Video Buffer logging")

uint32_t KemVideoCommonGetVersion()
{
    uint32_t version = 0;
    return KemUtilsParseVersionTag(kReleaseTag, &version) ? version : 0;
}

KemString* KemVideoCommonAppendVersionNumber(KemString* text, uint32_t version)
{
    return KemStringAppendFormatted(text, "%d.%d.%d.%d", (int)(version >> 24), (int)((version >> 16) & 0xFF),
                                    (int)((version >> 8) & 0xFF), (int)(version & 0xFF));
}

KemString* KemVideoCommonAppendVersion(KemString* text)
{
    return KemVideoCommonAppendVersionNumber(text, KemVideoCommonGetVersion());
}

/*
 * Starts and stops the codec core through a counted table of module steps, the last entry being
 * its own: it registers the log category and installs the kernels. Two environment variables, read
 * at each installation, decide how far that goes: one forces portable kernels, the other caps the
 * tier. A cap below AVX2 is also passed on to the video module's table.
 */
#include "H264/common/KemH264CodecCommon.h"

#include <cstdlib>
#include <cstring>

#include "H264/common/KemH264CodecKernels.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Video/KemVideoCommon.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
// The module's own step stands last because it registers with the log core and may change the
// video module's table. It has no stop function, so the category index survives a stop.
const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize}, {KemLogInitialize, KemLogUninitialize},
    {KemOsInitialize, KemOsUninitialize},       {KemVideoCommonInitialize, KemVideoCommonUninitialize},
    {KemH264CodecCommonStart, nullptr},
};
int g_counter = 0;

// The category's index, kept once a registration succeeded.
int g_category = -1;
} // namespace

bool KemH264CodecCommonInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter);
}

void KemH264CodecCommonUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter);
}

bool KemH264CodecCommonStart()
{
    if (g_category < 0)
        g_category = KemLogRegisterCategory("KemH264CodecCommon", "H264CodecCommon related log");
    KemH264CodecCommonInitializeKernels();
    return true;
}

int KemH264CodecCommonGetLogCategory()
{
    return g_category;
}

bool KemH264CodecCommonPortableKernelsForced()
{
    const char* value = std::getenv("KEM_H264_PORTABLE_KERNELS");
    return value != nullptr && *value != 0 && std::strcmp(value, "0") != 0;
}

KemH264CodecKernelTier KemH264CodecCommonKernelTier()
{
    if (KemH264CodecCommonPortableKernelsForced())
        return KemH264CodecKernelTierPortable;
    const char* value = std::getenv("KEM_H264_KERNEL_TIER");
    static const char* const kNames[KemH264CodecKernelTierCount] = {"portable", "sse", "sse2", "avx2"};
    // The match is exact and the index becomes the tier, so kNames must keep the enum's order:
    // "sse2" gives 2, while "SSE2" matches nothing and leaves the highest tier.
    for (int tier = 0; value != nullptr && tier < KemH264CodecKernelTierCount; ++tier)
        if (std::strcmp(value, kNames[tier]) == 0)
            return KemH264CodecKernelTier(tier);
    return KemH264CodecKernelTierHighest;
}

void KemH264CodecCommonInitializeKernels()
{
    if (KemH264CodecCommonPortableKernelsForced())
        return;
    const KemH264CodecKernelTier tier = KemH264CodecCommonKernelTier();
    KemH264CodecKernelTableInstall(&KemH264CodecKernels, tier);
    // A cap below AVX2 holds for the video kernels the encoder calls too (its pre-filters and
    // sums of differences), so a capped run codes with no AVX2 form at all.
    if (tier < KemH264CodecKernelTierAvx2)
    {
        // Indexed by the codec tier, which the check above keeps within 0 to 2.
        static const KemVideoKernelTier kVideoTier[] = {KemVideoKernelTierPortable, KemVideoKernelTierSse,
                                                        KemVideoKernelTierSsse3};
        KemVideoKernelTableForceTier(kVideoTier[tier]);
    }
}

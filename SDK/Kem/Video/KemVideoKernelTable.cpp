#include "Video/KemVideoKernelTable.h"

#include "Os/KemCpuInfo.h"
#include "Video/KemVideoBilinearKernels.h"
#include "Video/KemVideoPortableKernels.h"
#include "Video/KemVideoSimdKernels.h"

KemVideoKernelTable KemVideoKernels;

namespace
{
// Fills the global table before main, so a kernel called before the module starts runs its
// portable form.
struct PortableAtLoad
{
    PortableAtLoad() { KemVideoKernelTableLoad(&KemVideoKernels, KemVideoKernelTierPortable); }
};
PortableAtLoad g_portableAtLoad;

// Each tier's installer: the block, filter and pre-filter kernels, then the plane, colour,
// packed-YUV and polyphase kernels.
void InstallSse(KemVideoKernelTable* table)
{
    KemVideoInstallSseBlockKernels(table);
}
void InstallSse2(KemVideoKernelTable* table)
{
    KemVideoInstallSse2BlockKernels(table);
    KemVideoInstallSse2ConvertKernels(table);
}
void InstallSsse3(KemVideoKernelTable* table)
{
    KemVideoInstallSsse3ConvertKernels(table);
}
void InstallAvx2(KemVideoKernelTable* table)
{
    KemVideoInstallAvx2ConvertKernels(table);
    KemVideoInstallAvx2PrefilterKernels(table);
    KemVideoInstallAvx2FilterKernels(table);
    KemVideoInstallAvx2BlockKernels(table);
}
} // namespace

bool KemVideoKernelTierAvailable(KemVideoKernelTier tier)
{
    switch (tier)
    {
    case KemVideoKernelTierPortable:
        return true;
    case KemVideoKernelTierSse:
        return KemCpuHasSse();
    case KemVideoKernelTierSse2:
        return KemCpuHasSse2();
    case KemVideoKernelTierSsse3:
        return KemCpuHasSsse3();
    case KemVideoKernelTierAvx2:
        return KemCpuHasAvx2();
    default:
        return false;
    }
}

void KemVideoKernelTableLoad(KemVideoKernelTable* table, KemVideoKernelTier maxTier)
{
    KemVideoLoadPortablePlaneKernels(table);
    KemVideoLoadPortableColorKernels(table);
    KemVideoLoadPortableBlockKernels(table);
    KemVideoKernelTableLoadPortableFilters(table);
    // Each tier is conditioned only on its own feature; a later tier overwrites an earlier one.
    if (maxTier >= KemVideoKernelTierSse && KemVideoKernelTierAvailable(KemVideoKernelTierSse))
        InstallSse(table);
    if (maxTier >= KemVideoKernelTierSse2 && KemVideoKernelTierAvailable(KemVideoKernelTierSse2))
        InstallSse2(table);
    if (maxTier >= KemVideoKernelTierSsse3 && KemVideoKernelTierAvailable(KemVideoKernelTierSsse3))
        InstallSsse3(table);
    if (maxTier >= KemVideoKernelTierAvx2 && KemVideoKernelTierAvailable(KemVideoKernelTierAvx2))
        InstallAvx2(table);
}

void KemVideoCommonInitializeKernels()
{
    KemVideoKernelTableLoad(&KemVideoKernels, KemVideoKernelTierAvx2);
    KemVideoBilinearKernelTableLoad(&KemVideoBilinearKernels, KemVideoKernelTierAvx2);
}

void KemVideoKernelTableForceTier(KemVideoKernelTier maxTier)
{
    KemVideoKernelTableLoad(&KemVideoKernels, maxTier);
    KemVideoBilinearKernelTableLoad(&KemVideoBilinearKernels, maxTier);
}

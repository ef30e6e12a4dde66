/*
 * Fills, copies and reads the settings record; the defaults come from
 * KemH264EncPreprocessCfgConstructDefault.
 */
#include "H264/encoder/KemH264EncAuxCfg.h"

#include <cstring>

KemH264EncAuxCfg* KemH264EncAuxCfgConstructDefault(KemH264EncAuxCfg* cfg)
{
    return KemH264EncPreprocessCfgConstructDefault(cfg);
}

KemH264EncAuxCfg* KemH264EncAuxCfgCopy(KemH264EncAuxCfg* dst, const KemH264EncAuxCfg* src)
{
    // memcpy forbids overlapping buffers, so a self-copy is skipped.
    if (dst != src)
        memcpy(dst, src, sizeof(*dst));
    return dst;
}

uint8_t KemH264EncAuxCfgGetStaticMbHandling(const KemH264EncAuxCfg* cfg)
{
    return cfg->bkgDetectionEnable;
}

void KemH264EncAuxCfgHook()
{
}

// KemH264EncAuxCfg: the encoder's auxiliary settings record, embedded in the encoder
// configuration. It is the macroblock pre-processing record the pre-filter kernels read
// (KemH264EncParams.h); its first byte switches the encoder's handling of static macroblocks
// (those the pre-analysis marks as unchanged background).
#pragma once

#include <cstdint>

#include "Video/KemH264EncParams.h"

// Writes the defaults 1, 1, 1, 1, 256, 64, 10, 10, 2, 2, 1024, 20, 64, 10, 2, 128; returns cfg.
KemH264EncAuxCfg* KemH264EncAuxCfgConstructDefault(KemH264EncAuxCfg* cfg);
// Copies the whole record; returns dst.
KemH264EncAuxCfg* KemH264EncAuxCfgCopy(KemH264EncAuxCfg* dst, const KemH264EncAuxCfg* src);
uint8_t KemH264EncAuxCfgGetStaticMbHandling(const KemH264EncAuxCfg* cfg);
// Called each time the encoder hands out the record; it has nothing to do yet.
void KemH264EncAuxCfgHook();

// KemH264EncBitrate: how the encoder divides its target bit rate among its coded layers within
// their limits, and the automatic QP cap of the base layer that follows from where its assigned
// rate lies between the nominal and high bit-rate models (KemH264BitrateModel).
#pragma once

#include <cstdint>

#include "H264/encoder/KemH264BitrateModel.h"
#include "H264/encoder/KemH264EncCfg.h"

struct KemH264Encoder;

// The maximum QP for a layer assigned rate kbps between its nominal and high model rates: 48
// below nominal (whatever the cap), min(baseQp, cap) well above it, and a step in between.
uint32_t KemH264AutoMaxQp(uint32_t rate, uint32_t nominal, uint32_t high, uint32_t baseQp, uint32_t cap);

// Per coded layer: the nominal (with the frame-rate-preference margin) and high model rates the
// last assignment computed, for the automatic QP cap. Indexed by spatial layer.
struct KemH264LayerModelRates
{
    uint32_t nominal[3];
    uint32_t high[3];
};

// Assigns layerBitrate and layerShare of every configured layer from targetBitrate, the layers'
// bitrateRatio (0 becomes 100 for the base layer, 200 above, written back) and maxBitrate
// limits (a limit under the layer's nominal rate is raised to it, with a log line). Takes no
// lock: the picture coding calls it with the encoder's lock held. models may be null.
void KemH264EncoderCalculateBitrate_(KemH264Encoder* encoder, KemH264LayerModelRates* models);

// The temporal index of a layer's picture, which picks the temporal layer's settings: 0 in
// temporal modes 0 and 1 and for key pictures (type 1) and IDRs (type 3); otherwise the picture's
// position in its group of 2 (mode 2) or 4 (modes 3 and 4), positions 0, 1, 2, 3 giving 0, 3, 2, 3.
uint32_t KemH264EncTemporalIndex(uint32_t temporalMode, uint32_t pictureType, uint32_t frameCounter);

struct KemH264EncQpRange
{
    uint32_t minQp;
    uint32_t maxQp;
};

// Graceful degradation's QP thresholds per temporal index.
struct KemH264EncGdThresholds
{
    uint32_t a[4];
    uint32_t b[4];
    uint32_t c[4];
};

// The base layer's QP range and graceful degradation's thresholds for one picture. With
// autoQpRange off (or fixedRange, a window-sharing layer without frame-rate decisions) the
// configured range; otherwise minimum 15 and the automatic cap at the assigned rate (kbps)
// between the layer's stored nominal and high model rates: the nominal as stored and a cap of 45
// when frame rate is preferred, else the nominal without its 30 % margin and a cap of 41.
// Thresholds: the configured rows (A and B bounded by qpUpperBound) or, automatically, from the
// maximum QP m: A = m (+ t from index 2 on), B = A + 7, both bounded, C = m − 7 (at least 0).
void KemH264EncBaseQpRange(const KemH264EncCfg* cfg, const KemH264EncRcCfg* rc, uint32_t assignedRate,
                           uint32_t storedNominal, uint32_t high, bool fixedRange, KemH264EncQpRange* range,
                           KemH264EncGdThresholds* thresholds);

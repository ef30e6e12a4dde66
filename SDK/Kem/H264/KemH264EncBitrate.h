// KemH264EncBitrate: how the encoder divides its target bit rate among its coded layers within
// their limits, and the automatic QP cap of the base layer that follows from where its assigned
// rate lies between the nominal and high bit-rate models (KemH264BitrateModel).
#pragma once

#include <cstdint>

#include "H264/KemH264BitrateModel.h"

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

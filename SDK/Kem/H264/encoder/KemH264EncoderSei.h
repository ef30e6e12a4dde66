// KemH264EncoderSei: the SEI NAL units the encoder writes: the codec-version user data (type 5,
// identifier "ZivraCodecVerNum", text "<codecVersion>:<release a.b.c.d>") and the scalability
// information (type 24) that the packetiser sends with the parameter sets of intra access
// units, and the layers-not-present (28) and TL0 picture index (34) records.
//
// The encoder describes what the messages need in a KemH264EncSeiState it keeps up to date:
// its coded layers, the start-code switch, the codec version and the records of types 28 and
// 34.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264ScalabilityInfo.h"
#include "H264/common/KemH264Sei.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"

// Coded layers: up to 3 spatial layers of up to 2 quality layers.
#define KEM_H264_ENC_SEI_MAX_LAYERS 6

// One coded layer (a spatial and quality layer pair), lowest first.
struct KemH264EncSeiLayer
{
    uint8_t dependencyId;
    uint8_t qualityId;
    uint32_t temporalMode;     // 0..4
    uint32_t frameRateDivisor; // the layer codes every n-th picture; 0 is taken as 1
    uint32_t widthMbs;
    uint32_t heightMbs;
    uint8_t spsId; // also the subset SPS id
    uint8_t ppsId;
};

struct KemH264EncSeiState
{
    KemAllocator* allocator;
    uint8_t annexBStartCodes; // the unit begins with 00 00 00 01
    uint32_t codecVersion;
    uint32_t frameRate; // pictures per second of the top layer
    uint32_t numLayers;
    KemH264EncSeiLayer layers[KEM_H264_ENC_SEI_MAX_LAYERS];
    KemH264SeiLayersNotPresent layersNotPresent;
    uint8_t baseTemporalId; // of the base layer's current picture
    uint8_t tl0PicIdx;      // the base layer's TL0 picture index
};

// Temporal levels a layer's scalability entries describe for a temporal mode: 1 for modes 0
// and 1, 3 for mode 2, 4 for modes 3 and 4.
uint32_t KemH264EncSeiTemporalLevels(uint32_t temporalMode);

// Fills table with one entry per coded layer and temporal level (frame rate, size, dependency
// and parameter-set information). False when the state has no layer, too many entries, or an
// allocation fails (the table is then not constructed).
bool KemH264EncSeiFillScalabilityInfo(const KemH264EncSeiState* encoder, KemH264ScalabilityInfo* table);

// Writes the codec-version payload (payloadSize, identifier, text) with the library's release
// number (KemUtilsGetVersion) at the bit position; returns the payload size in bytes (16 +
// text length), 0 (nothing written) on failure.
uint32_t KemH264EncoderPutZivraCodecVersionNumberInSei(KemAllocator* allocator, KemH264Bitstream* bs,
                                                      uint32_t codecVersion);
// The same with a given release number (major in the top byte).
uint32_t KemH264EncoderPutCodecVersionSei(KemAllocator* allocator, KemH264Bitstream* bs, uint32_t codecVersion,
                                          uint32_t release);

// Writes one SEI NAL unit of payloadType 5, 24, 28 or 34 (34: the scalable nesting header
// naming every coded layer with the base layer's temporal id, followed by the TL0 picture
// index message) at the start of buffer and sets its length to the unit's bytes. Another
// type writes an SEI NAL unit without message. Statuses: 0; 5 for a null encoder or buffer;
// 49 when a payload cannot be made; 11 when the unit, emulation-prevention bytes counted, does
// not fit the buffer's capacity (the buffer is then unchanged).
uint32_t KemH264EncoderWriteSei(const KemH264EncSeiState* encoder, uint32_t payloadType, KemDataBuffer* buffer);

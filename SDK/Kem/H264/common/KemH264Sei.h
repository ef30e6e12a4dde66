// KemH264Sei: supplemental enhancement information messages of this system: user data
// unregistered (type 5, which carries the sending encoder's codec version behind the 16-byte
// identifier "ZivraCodecVerNum"), scalability information (type 24, KemH264ScalabilityInfo.h),
// layers not present (type 28), scalable nesting (type 30) and the TL0 picture index (type 34).
// Gives the message header readers, the scan of an SEI NAL unit, the parse of one message, the
// records and readers of types 5, 28, 30 and 34 and the writer of type 5.
//
// Every reader works on RBSP bytes from outside and stays inside them: a message whose
// payloadSize exceeds the bytes left in its RBSP is refused with status 49 before any reader
// or skip touches it.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"

#define KEM_H264_SEI_MAX_RBSP 100000u
#define KEM_H264_SEI_MAX_MESSAGES 100
#define KEM_H264_SEI_MAX_LAYERS 24

// Payload types of this system.
#define KEM_H264_SEI_USER_DATA_UNREGISTERED 5
#define KEM_H264_SEI_SCALABILITY_INFO 24
#define KEM_H264_SEI_LAYERS_NOT_PRESENT 28
#define KEM_H264_SEI_SCALABLE_NESTING 30
#define KEM_H264_SEI_TL0_PIC_IDX 34

// Identifier of the codec-version message (no terminator on the wire).
#define KEM_H264_SEI_CODEC_VERSION_UUID "ZivraCodecVerNum"

// User data unregistered.
struct KemH264SeiPayload
{
    uint8_t uuid[16];        // uuid_iso_iec_11578
    uint8_t* payload;        // the bytes after the identifier
    uint32_t length;         // bytes in payload
    uint32_t capacity;       // bytes allocated
    KemAllocator* allocator; // owns payload
};

struct KemH264SeiLayersNotPresent
{
    uint16_t numLayers;
    uint16_t layerId[KEM_H264_SEI_MAX_LAYERS];
};

struct KemH264SeiScalableNesting
{
    uint8_t allLayerRepresentationsInAuFlag;
    uint16_t numLayerRepresentationsMinus1;
    uint8_t seiDependencyId[KEM_H264_SEI_MAX_LAYERS];
    uint8_t seiQualityId[KEM_H264_SEI_MAX_LAYERS];
    uint8_t seiTemporalId;
};

struct KemH264SeiTl0PicIdx
{
    uint8_t spare;
    uint8_t tl0PicIdx;
};

// Payload types of one SEI NAL unit in their order.
struct KemH264SeiTypeList
{
    int32_t types[KEM_H264_SEI_MAX_MESSAGES];
    uint32_t count;
};

// One ff-coded header value (every 0xFF byte adds 255, the first other byte ends it and is
// added); return the bits consumed (8 per byte), 0 with nothing read for a null value. A value
// that runs past the data returns what it read; the caller sees the overrun on the bitstream.
uint32_t KemH264SeiReadPayloadType(KemH264Bitstream* bs, uint32_t* value);
uint32_t KemH264SeiReadPayloadSize(KemH264Bitstream* bs, uint32_t* value);

// Reads the NAL header of nal (Annex B start code first when annexB) and extracts its RBSP into
// rbsp's storage: 34 for an input or output above 100000 bytes, 20 for an empty RBSP, 11 when
// rbsp cannot hold it; otherwise rbsp holds the NAL header byte followed by the RBSP, its length
// counts both and its bit position is 8 (on the first RBSP byte).
uint32_t KemH264SeiExtractRbsp(const KemDataBuffer* nal, KemDataBuffer* rbsp, uint8_t* nalRefIdc,
                               uint8_t* nalUnitType, bool* nextStartCode, bool annexB);
// Records the payload type of every message of the RBSP (data from its bit position on): 34
// above 100000 bytes, 48 at a 101st message (the list keeps 100), 49 when a message's header or
// payloadSize runs past the RBSP; else 0.
uint32_t KemH264SeiScanPayloadTypes(const KemDataBuffer* rbsp, KemH264SeiTypeList* types);
// Reads message index of the RBSP into record when it has payloadType: 49 for another type, a
// payloadSize past the RBSP, or a reader that does not consume exactly its payloadSize (types
// 24, 28, 30, 34; record is a KemH264ScalabilityInfo, KemH264SeiLayersNotPresent,
// KemH264SeiScalableNesting or KemH264SeiTl0PicIdx); 0 without reading for other types and for
// an index past the last message.
uint32_t KemH264SeiParseMessage(const KemDataBuffer* rbsp, uint32_t index, uint32_t payloadType, void* record);

// User data unregistered.
void KemH264SeiPayloadInit(KemH264SeiPayload* record, KemAllocator* allocator);
// A buffer of length bytes holding bytes (length = capacity), or length 0 when bytes is null.
// Null when the allocation fails.
KemH264SeiPayload* KemH264SeiPayloadConstruct(KemH264SeiPayload* record, const uint8_t uuid[16],
                                              const uint8_t* bytes, uint32_t length, KemAllocator* allocator);
void KemH264SeiPayloadFree(KemH264SeiPayload* record);
// Writes payloadSize (length + 16, one byte: the message must stay below 255 bytes), the
// identifier and the payload; returns 8 × (length + 17), or 0 with nothing written when the
// message would not fit one size byte.
uint32_t KemH264SeiPayloadWrite(const KemH264SeiPayload* record, KemH264Bitstream* bs);
// Reads identifier and payloadSize - 16 bytes; 0 with nothing read below 16 bytes, when the
// bytes are not there or when the buffer cannot grow; else 8 × payloadSize.
uint32_t KemH264SeiPayloadRead(KemH264SeiPayload* record, KemH264Bitstream* bs, uint32_t payloadSize);
// The codec-version payload text: "<version>:<a>.<b>.<c>.<d>" from the release number's bytes,
// most significant first. Returns the text length (at most capacity - 1), 0 when it does not fit.
uint32_t KemH264SeiFormatCodecVersion(char* text, uint32_t capacity, uint32_t codecVersion, uint32_t release);
// The decimal number before the colon of a codec-version payload; false when the identifier
// differs or no number ends in a colon.
bool KemH264SeiParseCodecVersion(const KemH264SeiPayload* record, uint32_t* codecVersion);
// A whole SEI NAL unit (nal_ref_idc 0, type 6) with one codec-version message, emulation
// prevention applied; returns its bytes, 0 when out does not hold them.
uint32_t KemH264SeiWriteCodecVersionNal(uint8_t* out, uint32_t capacity, uint32_t codecVersion, uint32_t release);

// Largest SEI NAL unit the writers build, emulation-prevention bytes included.
#define KEM_H264_SEI_MAX_NAL_BYTES 4096u

// Puts the messages of an SEI NAL unit (each payloadType, payloadSize and payload); false on
// failure.
typedef bool (*KemH264SeiMessageWriter)(KemH264Bitstream* bs, void* context);
// Writes one SEI NAL unit: the start code 00 00 00 01 when startCode, the NAL header
// (nal_ref_idc 0, type 6), the writer's messages, rbsp_trailing_bits, emulation prevention on
// everything after the start code. The unit is built aside and copied to out only when all of
// it fits capacity bytes: 0 with *length set; 11 when it does not fit (out untouched); 49 when
// the writer fails or the unit would exceed KEM_H264_SEI_MAX_NAL_BYTES.
uint32_t KemH264SeiWriteNal(uint8_t* out, uint32_t capacity, bool startCode, KemH264SeiMessageWriter writer,
                            void* context, uint32_t* length);

// Layers not present.
void KemH264SeiLayersNotPresentConstruct(KemH264SeiLayersNotPresent* record, uint16_t count, const uint16_t* ids);
void KemH264SeiLayersNotPresentCopy(KemH264SeiLayersNotPresent* destination,
                                    const KemH264SeiLayersNotPresent* source);
void KemH264SeiLayersNotPresentDestruct(KemH264SeiLayersNotPresent* record);
// 0xFFFF for a null record.
uint16_t KemH264SeiLayersNotPresentGetNumLayers(const KemH264SeiLayersNotPresent* record);
// 255 for a null record or an index at or past num_layers.
uint16_t KemH264SeiLayersNotPresentGetLayerId(const KemH264SeiLayersNotPresent* record, uint32_t index);
void KemH264SeiLayersNotPresentSetNumLayers(KemH264SeiLayersNotPresent* record, uint16_t numLayers);
// num_layers ue(v) (refused above 23: returns 0), the layer ids, alignment; bits consumed.
uint32_t KemH264SeiLayersNotPresentRead(KemH264SeiLayersNotPresent* record, KemH264Bitstream* bs);
// payloadSize, then num_layers and the layer ids (ue(v)) and the payload's alignment bits;
// bits written, 0 (nothing written) for more than 23 layers or a layer id above 65534.
uint32_t KemH264SeiLayersNotPresentWrite(const KemH264SeiLayersNotPresent* record, KemH264Bitstream* bs);

// Scalable nesting header (nested messages are not read); 0 for a refused count.
uint32_t KemH264SeiScalableNestingRead(KemH264SeiScalableNesting* record, KemH264Bitstream* bs);
// payloadSize and the nesting header (no nested message) up to the byte boundary; bits
// written, 0 (nothing written) for more than 24 layer representations.
uint32_t KemH264SeiScalableNestingWrite(const KemH264SeiScalableNesting* record, KemH264Bitstream* bs);
// One byte into tl0PicIdx; returns 8.
uint32_t KemH264SeiTl0PicIdxRead(KemH264SeiTl0PicIdx* record, KemH264Bitstream* bs);
// payloadSize 1 and tl0PicIdx; returns 16.
uint32_t KemH264SeiTl0PicIdxWrite(const KemH264SeiTl0PicIdx* record, KemH264Bitstream* bs);

// KemH264DecoderConfig: the two small value records of the H.264 decoder. KemH264DecCfg is the
// configuration a decoder is built from (the decoder keeps its own copy of the values);
// KemH264DecodedImageInfo travels with every decoded picture. Every operation given a null
// record logs "Invalid decoder" at DEBUG level in category "KemH264Decoder".
#pragma once

#include <cstdint>

#define KEM_H264_DEC_MAX_THREADS 32u
#define KEM_H264_DEC_MAX_DQ_LAYERS 6u
#define KEM_H264_DEC_MAX_DR_FRAMES 6u
#define KEM_H264_DEC_QP_NOT_SET 255u

struct KemH264DecCfg
{
    uint32_t MaxThreads;        // slice contexts, so slices decoded at once (1..32)
    uint32_t MaxSLyrs;          // dependency/quality layers (1..6)
    uint32_t DecLoopMode;       // 0 target layer only, 1 fully for DR sets, 2 every layer fully
    uint8_t AnnexB;             // 1: NAL units in a buffer are delimited by start codes
    uint8_t pad[3];
    uint32_t InterpolationType; // 0: no frame interpolation
    uint32_t MaxDRFrames;       // DR frame sets (at most 6)
};
static_assert(sizeof(KemH264DecCfg) == 24, "six 32-bit words");

struct KemH264DecodedImageInfo
{
    uint32_t timestamp;   // RTP timestamp of the picture's access unit
    uint8_t interpolated; // 1 for a frame made by the frame interpolator
    uint8_t concealed;    // 1 when a layer of the picture was concealed
    uint8_t display;      // 0 when the picture is not to be shown
    uint8_t QP[KEM_H264_DEC_MAX_DQ_LAYERS]; // per DQ layer, 255 = not set
};

// The decoder's log category "KemH264Decoder".
int KemH264DecoderGetLogCategory();

// Defaults: 1 thread, 6 layers, loop mode 1, no Annex B, no interpolation, 1 DR frame set.
KemH264DecCfg* KemH264DecCfgConstruct(KemH264DecCfg* cfg);
// Nothing to release.
void KemH264DecCfgDestruct(KemH264DecCfg* cfg);
// Copy every field; null when either record is null.
KemH264DecCfg* KemH264DecCfgConstructCopy(KemH264DecCfg* dst, const KemH264DecCfg* src);
KemH264DecCfg* KemH264DecCfgAssign(KemH264DecCfg* dst, const KemH264DecCfg* src);

// Getters return 0 for a null record.
uint32_t KemH264DecCfgGetMaxThreads(const KemH264DecCfg* cfg);
uint32_t KemH264DecCfgGetMaxSLyrs(const KemH264DecCfg* cfg);
uint32_t KemH264DecCfgGetDecLoopMode(const KemH264DecCfg* cfg);
uint8_t KemH264DecCfgGetAnnexB(const KemH264DecCfg* cfg);
uint32_t KemH264DecCfgGetInterpolationType(const KemH264DecCfg* cfg);
uint32_t KemH264DecCfgGetMaxDRFrames(const KemH264DecCfg* cfg);

// More than 32 threads is refused and the field kept.
void KemH264DecCfgSetMaxThreads(KemH264DecCfg* cfg, uint32_t n);
// More than 6 layers is refused and the field kept.
void KemH264DecCfgSetMaxSLyrs(KemH264DecCfg* cfg, uint32_t n);
// More than 6 is logged and stored as 6.
void KemH264DecCfgSetMaxDRFrames(KemH264DecCfg* cfg, uint32_t n);
// Stored as given.
void KemH264DecCfgSetDecLoopMode(KemH264DecCfg* cfg, uint32_t mode);
void KemH264DecCfgSetAnnexB(KemH264DecCfg* cfg, uint8_t annexB);
void KemH264DecCfgSetInterpolationType(KemH264DecCfg* cfg, uint32_t type);

// The given flags and timestamp, every QP 255.
KemH264DecodedImageInfo* KemH264DecodedImageInfoConstruct(KemH264DecodedImageInfo* info, uint32_t timestamp,
                                                          uint8_t interpolated, uint8_t concealed, uint8_t display);
// Timestamp 0, not interpolated, not concealed, displayed, every QP 255.
KemH264DecodedImageInfo* KemH264DecodedImageInfoConstructDefault(KemH264DecodedImageInfo* info);
// Whole-record copy; null when either record is null.
KemH264DecodedImageInfo* KemH264DecodedImageInfoConstructCopy(KemH264DecodedImageInfo* dst,
                                                              const KemH264DecodedImageInfo* src);
KemH264DecodedImageInfo* KemH264DecodedImageInfoAssign(KemH264DecodedImageInfo* dst,
                                                       const KemH264DecodedImageInfo* src);
// Resets the defaults.
void KemH264DecodedImageInfoDestruct(KemH264DecodedImageInfo* info);

// Setters return 0, or 2 (general error) for a null record.
uint32_t KemH264DecodedImageInfoSetTimestamp(KemH264DecodedImageInfo* info, uint32_t timestamp);
uint32_t KemH264DecodedImageInfoSetInterpolated(KemH264DecodedImageInfo* info, uint8_t interpolated);
uint32_t KemH264DecodedImageInfoSetConcealed(KemH264DecodedImageInfo* info, uint8_t concealed);
uint32_t KemH264DecodedImageInfoSetDisplay(KemH264DecodedImageInfo* info, uint8_t display);
// 9 (invalid spatial+quality layer) for a layer above 5, 2 for a null record.
uint32_t KemH264DecodedImageInfoSetQp(KemH264DecodedImageInfo* info, uint32_t layer, uint8_t qp);

// Getters return 0 for a null record.
uint32_t KemH264DecodedImageInfoGetTimestamp(const KemH264DecodedImageInfo* info);
uint8_t KemH264DecodedImageInfoGetInterpolated(const KemH264DecodedImageInfo* info);
uint8_t KemH264DecodedImageInfoGetConcealed(const KemH264DecodedImageInfo* info);
uint8_t KemH264DecodedImageInfoGetDisplay(const KemH264DecodedImageInfo* info);
// 255 for a layer above 5 or a null record.
uint8_t KemH264DecodedImageInfoGetQp(const KemH264DecodedImageInfo* info, uint32_t layer);

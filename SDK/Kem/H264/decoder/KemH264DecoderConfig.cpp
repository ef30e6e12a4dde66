/*
 * Fills, copies, reads and updates two flat records: the settings a decoder is built from and the
 * facts that accompany a decoded picture. Both work on storage the caller provides, and nothing
 * here allocates or frees memory. Construction has to come first, because the setters change a
 * single field and leave the others as they were. Each operation passes its record through one
 * null check, which logs and lets the operation return a neutral value. No lock is taken, so
 * callers that share a record between threads must serialise access themselves.
 */
#include "H264/decoder/KemH264DecoderConfig.h"

#include <cstring>

#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemH264DecoderGetLogCategory, "KemH264Decoder", "Decoder related log")

namespace
{
// True when the record is usable; logs under the calling operation's name otherwise.
bool Valid(const void* record, const char* function)
{
    if (record != nullptr)
        return true;
    // KemLog is called directly so that the entry names the public operation that received the
    // null record, passed in as __func__, and not this helper.
    int category = KemH264DecoderGetLogCategory();
    if (KemLogMayWant(KemLogLevelDebug, category))
        KemLog(KemLogLevelDebug, category, __FILE__, __LINE__, function, "Invalid decoder");
    return false;
}
} // namespace

KemH264DecCfg* KemH264DecCfgConstruct(KemH264DecCfg* cfg)
{
    if (!Valid(cfg, __func__))
        return nullptr;
    // Clearing comes before the defaults because it wipes the whole record. It also supplies the
    // values not set below: AnnexB 0, InterpolationType 0 and the padding bytes.
    std::memset(cfg, 0, sizeof(*cfg));
    cfg->MaxThreads = 1;
    cfg->MaxSLyrs = KEM_H264_DEC_MAX_DQ_LAYERS;
    cfg->DecLoopMode = 1;
    cfg->MaxDRFrames = 1;
    return cfg;
}

void KemH264DecCfgDestruct(KemH264DecCfg* cfg)
{
    // The result is dropped on purpose: the call is made only for the log entry a null record
    // produces.
    Valid(cfg, __func__);
}

KemH264DecCfg* KemH264DecCfgConstructCopy(KemH264DecCfg* dst, const KemH264DecCfg* src)
{
    // The test stops at the first null, so two null records give one log entry, and dst is left
    // untouched when src is null.
    if (!Valid(dst, __func__) || !Valid(src, __func__))
        return nullptr;
    *dst = *src;
    return dst;
}

KemH264DecCfg* KemH264DecCfgAssign(KemH264DecCfg* dst, const KemH264DecCfg* src)
{
    if (!Valid(dst, __func__) || !Valid(src, __func__))
        return nullptr;
    // Assigning a record to itself skips the copy but still counts as success and returns dst.
    if (dst != src)
        *dst = *src;
    return dst;
}

uint32_t KemH264DecCfgGetMaxThreads(const KemH264DecCfg* cfg)
{
    return Valid(cfg, __func__) ? cfg->MaxThreads : 0;
}

uint32_t KemH264DecCfgGetMaxSLyrs(const KemH264DecCfg* cfg)
{
    return Valid(cfg, __func__) ? cfg->MaxSLyrs : 0;
}

uint32_t KemH264DecCfgGetDecLoopMode(const KemH264DecCfg* cfg)
{
    // 0 is also a real mode (target layer only), so the return value alone does not tell a null
    // record from that setting.
    return Valid(cfg, __func__) ? cfg->DecLoopMode : 0;
}

uint8_t KemH264DecCfgGetAnnexB(const KemH264DecCfg* cfg)
{
    return Valid(cfg, __func__) ? cfg->AnnexB : 0;
}

uint32_t KemH264DecCfgGetInterpolationType(const KemH264DecCfg* cfg)
{
    return Valid(cfg, __func__) ? cfg->InterpolationType : 0;
}

uint32_t KemH264DecCfgGetMaxDRFrames(const KemH264DecCfg* cfg)
{
    return Valid(cfg, __func__) ? cfg->MaxDRFrames : 0;
}

void KemH264DecCfgSetMaxThreads(KemH264DecCfg* cfg, uint32_t n)
{
    if (!Valid(cfg, __func__))
        return;
    // The refusal shows only in the log, as there is no status to return. With 33 the field keeps
    // its earlier value, and a caller that must know has to read it back.
    if (n > KEM_H264_DEC_MAX_THREADS)
    {
        KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), "Unsupported number of threads %u", n);
        return;
    }
    cfg->MaxThreads = n;
}

void KemH264DecCfgSetMaxSLyrs(KemH264DecCfg* cfg, uint32_t n)
{
    if (!Valid(cfg, __func__))
        return;
    if (n > KEM_H264_DEC_MAX_DQ_LAYERS)
    {
        KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), "Unsupported number of DQ layers %u", n);
        return;
    }
    cfg->MaxSLyrs = n;
}

void KemH264DecCfgSetMaxDRFrames(KemH264DecCfg* cfg, uint32_t n)
{
    if (!Valid(cfg, __func__))
        return;
    // Unlike the thread and layer setters, this one clamps: 9 is logged and stored as 6, so the
    // earlier value is replaced.
    if (n > KEM_H264_DEC_MAX_DR_FRAMES)
    {
        KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(),
                      "Number of maximum DR Frames too large; setting to the maximum possible value!");
        n = KEM_H264_DEC_MAX_DR_FRAMES;
    }
    cfg->MaxDRFrames = n;
}

void KemH264DecCfgSetDecLoopMode(KemH264DecCfg* cfg, uint32_t mode)
{
    if (Valid(cfg, __func__))
        cfg->DecLoopMode = mode;
}

void KemH264DecCfgSetAnnexB(KemH264DecCfg* cfg, uint8_t annexB)
{
    if (Valid(cfg, __func__))
        cfg->AnnexB = annexB;
}

void KemH264DecCfgSetInterpolationType(KemH264DecCfg* cfg, uint32_t type)
{
    if (Valid(cfg, __func__))
        cfg->InterpolationType = type;
}

KemH264DecodedImageInfo* KemH264DecodedImageInfoConstruct(KemH264DecodedImageInfo* info, uint32_t timestamp,
                                                          uint8_t interpolated, uint8_t concealed, uint8_t display)
{
    if (!Valid(info, __func__))
        return nullptr;
    info->timestamp = timestamp;
    info->interpolated = interpolated;
    info->concealed = concealed;
    info->display = display;
    // memset fills bytes, which works here because each QP entry is one byte wide; a wider element
    // type would need a loop.
    std::memset(info->QP, KEM_H264_DEC_QP_NOT_SET, sizeof(info->QP));
    return info;
}

KemH264DecodedImageInfo* KemH264DecodedImageInfoConstructDefault(KemH264DecodedImageInfo* info)
{
    if (!Valid(info, __func__))
        return nullptr;
    return KemH264DecodedImageInfoConstruct(info, 0, 0, 0, 1);
}

KemH264DecodedImageInfo* KemH264DecodedImageInfoConstructCopy(KemH264DecodedImageInfo* dst,
                                                              const KemH264DecodedImageInfo* src)
{
    if (!Valid(dst, __func__) || !Valid(src, __func__))
        return nullptr;
    *dst = *src;
    return dst;
}

KemH264DecodedImageInfo* KemH264DecodedImageInfoAssign(KemH264DecodedImageInfo* dst,
                                                       const KemH264DecodedImageInfo* src)
{
    if (!Valid(dst, __func__) || !Valid(src, __func__))
        return nullptr;
    if (dst != src)
        *dst = *src;
    return dst;
}

void KemH264DecodedImageInfoDestruct(KemH264DecodedImageInfo* info)
{
    // The record owns nothing, so destruction only puts the defaults back. It stays readable
    // afterwards, with display 1 and no QP set.
    if (Valid(info, __func__))
        KemH264DecodedImageInfoConstruct(info, 0, 0, 0, 1);
}

uint32_t KemH264DecodedImageInfoSetTimestamp(KemH264DecodedImageInfo* info, uint32_t timestamp)
{
    if (!Valid(info, __func__))
        return KEM_H264_STATUS_GENERAL_ERROR;
    info->timestamp = timestamp;
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264DecodedImageInfoSetInterpolated(KemH264DecodedImageInfo* info, uint8_t interpolated)
{
    if (!Valid(info, __func__))
        return KEM_H264_STATUS_GENERAL_ERROR;
    info->interpolated = interpolated;
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264DecodedImageInfoSetConcealed(KemH264DecodedImageInfo* info, uint8_t concealed)
{
    if (!Valid(info, __func__))
        return KEM_H264_STATUS_GENERAL_ERROR;
    info->concealed = concealed;
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264DecodedImageInfoSetDisplay(KemH264DecodedImageInfo* info, uint8_t display)
{
    if (!Valid(info, __func__))
        return KEM_H264_STATUS_GENERAL_ERROR;
    info->display = display;
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264DecodedImageInfoSetQp(KemH264DecodedImageInfo* info, uint32_t layer, uint8_t qp)
{
    if (!Valid(info, __func__))
        return KEM_H264_STATUS_GENERAL_ERROR;
    // This bound protects the array write below: layer 5 is the last slot, and 6 is refused with
    // the record unchanged.
    if (layer >= KEM_H264_DEC_MAX_DQ_LAYERS)
    {
        KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), "Invalid dependency/quality layer");
        return KEM_H264_STATUS_INVALID_SPATIAL_QUALITY_LAYER;
    }
    // The value is not range-checked. Storing 255 makes the layer read as not set again.
    info->QP[layer] = qp;
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264DecodedImageInfoGetTimestamp(const KemH264DecodedImageInfo* info)
{
    return Valid(info, __func__) ? info->timestamp : 0;
}

uint8_t KemH264DecodedImageInfoGetInterpolated(const KemH264DecodedImageInfo* info)
{
    return Valid(info, __func__) ? info->interpolated : 0;
}

uint8_t KemH264DecodedImageInfoGetConcealed(const KemH264DecodedImageInfo* info)
{
    return Valid(info, __func__) ? info->concealed : 0;
}

uint8_t KemH264DecodedImageInfoGetDisplay(const KemH264DecodedImageInfo* info)
{
    // A null record reads as not to be shown, the opposite of the constructed default of 1.
    return Valid(info, __func__) ? info->display : 0;
}

uint8_t KemH264DecodedImageInfoGetQp(const KemH264DecodedImageInfo* info, uint32_t layer)
{
    // The null test runs first, so the layer is compared only for a real record. A layer out of
    // range is not logged here, unlike in the setter, and its 255 looks the same as a layer whose
    // QP was never stored.
    if (!Valid(info, __func__) || layer >= KEM_H264_DEC_MAX_DQ_LAYERS)
        return KEM_H264_DEC_QP_NOT_SET;
    return info->QP[layer];
}

// libopenh264's encoder as the encode benchmarks run it beside ours: real-time camera coding
// at a total bit rate, one temporal layer, no periodic intra pictures, no frame skipping, one
// slice per thread in every spatial layer; and the I420 source pictures it reads.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <cstring>

// The parameters of `layers` spatial layers at 30 pictures per second on `threads` threads;
// each layer's size and rate are the caller's to set.
inline void KemH264BenchOpenH264Params(ISVCEncoder* encoder, SEncParamExt* param, uint32_t width, uint32_t height,
                                       uint32_t totalKbps, int layers, int threads)
{
    encoder->GetDefaultParams(param);
    param->iUsageType = CAMERA_VIDEO_REAL_TIME;
    param->iPicWidth = int(width);
    param->iPicHeight = int(height);
    param->iTargetBitrate = int(totalKbps * 1000);
    param->iRCMode = RC_BITRATE_MODE;
    param->fMaxFrameRate = 30;
    param->iSpatialLayerNum = layers;
    param->iTemporalLayerNum = 1;
    param->uiIntraPeriod = 0;
    param->bEnableFrameSkip = false;
    param->iMultipleThreadIdc = threads;
    for (int l = 0; l < layers; ++l)
    {
        SSpatialLayerConfig& s = param->sSpatialLayers[l];
        s.fFrameRate = 30;
        s.sSliceArgument.uiSliceMode = threads > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
        s.sSliceArgument.uiSliceNum = uint32_t(threads);
    }
}

// A source picture of width x height over packed I420 planes.
inline void KemH264BenchOpenH264Source(SSourcePicture* pic, uint32_t width, uint32_t height)
{
    std::memset(pic, 0, sizeof *pic);
    pic->iColorFormat = videoFormatI420;
    pic->iPicWidth = int(width);
    pic->iPicHeight = int(height);
    pic->iStride[0] = int(width);
    pic->iStride[1] = pic->iStride[2] = int(width / 2);
}

// Points the picture at the I420 frame f, the index-th of a 30 fps sequence.
inline void KemH264BenchOpenH264SetFrame(SSourcePicture* pic, uint8_t* f, uint32_t index)
{
    const size_t luma = size_t(pic->iPicWidth) * size_t(pic->iPicHeight);
    pic->pData[0] = f;
    pic->pData[1] = f + luma;
    pic->pData[2] = pic->pData[1] + luma / 4;
    pic->uiTimeStamp = int64_t(index) * 33;
}

// The bytes of one layer's coded units.
inline uint64_t KemH264BenchOpenH264LayerBytes(const SLayerBSInfo& layer)
{
    uint64_t bytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
        bytes += uint64_t(layer.pNalLengthInByte[n]);
    return bytes;
}

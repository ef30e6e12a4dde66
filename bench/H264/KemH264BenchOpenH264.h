// libopenh264's encoder as the encode benchmarks run it beside ours: real-time camera coding
// at a total bit rate, one temporal layer, no periodic intra pictures, no frame skipping, one
// slice per thread in every spatial layer; the I420 source pictures it reads; and its own
// decoder, which gives the pictures its stream decodes to.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

// libopenh264's own decoder over a stream of all its layers, one access unit at a time.
class KemH264BenchOpenH264Decoder
{
public:
    KemH264BenchOpenH264Decoder()
    {
        if (WelsCreateDecoder(&decoder_) != 0 || !decoder_)
        {
            decoder_ = nullptr;
            return;
        }
        SDecodingParam param;
        std::memset(&param, 0, sizeof param);
        param.uiTargetDqLayer = 0xff;
        param.eEcActiveIdc = ERROR_CON_DISABLE;
        param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
        decoder_->Initialize(&param);
    }
    ~KemH264BenchOpenH264Decoder()
    {
        if (!decoder_)
            return;
        decoder_->Uninitialize();
        WelsDestroyDecoder(decoder_);
    }
    KemH264BenchOpenH264Decoder(const KemH264BenchOpenH264Decoder&) = delete;
    KemH264BenchOpenH264Decoder& operator=(const KemH264BenchOpenH264Decoder&) = delete;
    bool Ok() const { return decoder_ != nullptr; }
    // Decodes one access unit; the picture it gives as I420 rows of its size, empty when none.
    std::vector<uint8_t> Decode(const std::vector<uint8_t>& accessUnit)
    {
        std::vector<uint8_t> out;
        unsigned char* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info;
        std::memset(&info, 0, sizeof info);
        decoder_->DecodeFrameNoDelay(accessUnit.data(), int(accessUnit.size()), planes, &info);
        if (info.iBufferStatus != 1)
            return out;
        const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? b.iHeight / 2 : b.iHeight); ++y)
            {
                const unsigned char* row = planes[p] + size_t(y) * size_t(b.iStride[p ? 1 : 0]);
                out.insert(out.end(), row, row + (p ? b.iWidth / 2 : b.iWidth));
            }
        return out;
    }

private:
    ISVCDecoder* decoder_ = nullptr;
};

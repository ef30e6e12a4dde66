// Drives a KemH264Encoder picture by picture through KemH264EncoderEncodeFromYuv420Image with
// the packetiser behind it, as the encoder plug-in does: every slice goes through the
// packetiser into RTP payloads, the payloads are kept, and so is every layer's reconstruction
// cropped to the layer's visible size. The payloads can be taken apart again into an Annex B
// stream for a decoder.
//
// Free of the test framework, so that bench/H264 drives the encoder with the same set-up.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264Deblock.h"
#include "H264/encoder/KemH264Encoder.h"
#include "H264/encoder/KemH264EncoderEncode.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/rtp/KemH264SvcPacketizer.h"
#include "KemH264EncStreamHarness.h"
#include "Video/KemYuv420Image.h"

namespace kemenc
{

using Bytes = std::vector<uint8_t>;

// The NAL units of a payload: a STAP-A's units or the payload itself (empty for a STAP-A whose
// sizes overrun it).
inline std::vector<Bytes> PayloadUnits(const Bytes& payload)
{
    if (payload.empty() || (payload[0] & 0x1F) != 24)
        return {payload};
    std::vector<Bytes> units;
    size_t at = 1;
    while (at + 2 <= payload.size())
    {
        const size_t n = size_t(payload[at]) << 8 | payload[at + 1];
        at += 2;
        if (at + n > payload.size())
            return {};
        units.emplace_back(payload.begin() + long(at), payload.begin() + long(at + n));
        at += n;
    }
    return units;
}

struct SentPayload
{
    Bytes payload;
    KemH264PacketInfo info;
};

// The NAL units of the payloads in order as Annex B, without the PACSI units (a decoder of the
// base layer ignores the scalable units; ours reads them).
inline Bytes Depacketise(const std::vector<SentPayload>& sent)
{
    Bytes stream;
    for (const SentPayload& s : sent)
        for (const Bytes& u : PayloadUnits(s.payload))
            if (!u.empty() && (u[0] & 0x1F) != 30)
            {
                stream.insert(stream.end(), {0, 0, 0, 1});
                stream.insert(stream.end(), u.begin(), u.end());
            }
    return stream;
}

// Coded layer k's reconstruction of the encoder's last picture as a decoder shows it, I420 of
// the layer's visible size (empty when the layer coded nothing): a picture the encoder did not
// filter (nobody predicts from it) is filtered here.
inline Bytes LayerReconstruction(KemH264Encoder* encoder, uint32_t k)
{
    const KemH264EncPictureLayer* sl = KemH264EncoderGetPictureLayer_(encoder, k);
    if (!sl || !sl->reconstruction)
        return {};
    KemH264EncSqLyrData& l = encoder->layers[k]->data;
    KemH264Picture* pic = sl->reconstruction;
    if (!sl->deblockedInLoop)
    {
        KemH264DeblockMacroblocks(pic, l.mbRecords, l.availability, l.widthMbs, 0, l.numMbs - 1, k ? 1 : 0);
        KemH264DeblockSliceBoundaries(pic, l.mbRecords, l.availability, l.widthMbs, l.numMbs, k ? 1 : 0);
    }
    const KemH264EncSLyrCfg* sc = &encoder->sLyrCfg[encoder->layers[k]->spatialId];
    return CroppedI420(pic, sc->layerWidth, sc->layerHeight);
}

class EncoderRun
{
public:
    KemH264EncCfg cfg{};
    KemH264EncSLyrCfg layers[KEM_H264_ENC_MAX_SPATIAL_LAYERS]{};
    uint32_t numSLyr = 1;
    uint8_t streamKind = KemH264StreamSvc;
    bool keepReconstructions = true;
    bool packetise = true; // false: the slices are only counted (benchmarks)

    KemH264Encoder encoder{};
    bool built = false;
    std::vector<SentPayload> sent;
    std::vector<std::vector<Bytes>> recons; // per coded layer, per picture: I420 of the visible size
    std::vector<uint64_t> layerBytes;       // slice bytes per coded layer
    std::vector<uint32_t> statuses;

    // A configuration of width × height in numSLyr dyadic spatial layers with threads slice
    // threads; callers change the records before Open.
    EncoderRun(uint32_t width, uint32_t height, uint32_t spatialLayers, uint32_t threads)
    {
        KemH264EncoderInitialize();
        KemH264EncCfgConstructDefault(&cfg);
        cfg.width = width;
        cfg.height = height;
        cfg.maxNumThreads = threads;
        cfg.annexBStartCodes = 0;
        numSLyr = spatialLayers;
        for (auto& l : layers)
            KemH264EncSLyrCfgConstructDefault(&l);
    }
    EncoderRun(const EncoderRun&) = delete;
    EncoderRun& operator=(const EncoderRun&) = delete;
    ~EncoderRun()
    {
        if (packetiserBuilt)
            KemH264SvcPacketizerDestruct(&packetiser);
        for (auto& l : packetLayers)
        {
            KemDataBufferDestruct(&l.sps);
            for (auto& pps : l.pps)
                KemDataBufferDestruct(&pps);
        }
        if (built)
            KemH264EncoderDestruct(&encoder);
    }

    bool Open(KemAllocator* allocator)
    {
        const KemH264EncSLyrCfg* list[KEM_H264_ENC_MAX_SPATIAL_LAYERS + 1] = {};
        for (uint32_t i = 0; i < numSLyr; ++i)
            list[i] = &layers[i];
        if (!KemH264EncoderConstruct(&encoder, &cfg, list, allocator))
            return false;
        built = true;
        recons.assign(encoder.numLayers, {});
        layerBytes.assign(encoder.numLayers, 0);
        KemH264PacketizerHooks hooks{};
        hooks.context = this;
        hooks.send = Send;
        hooks.writePrefix = WritePrefix;
        hooks.requestIntra = [](void* c) { ++static_cast<EncoderRun*>(c)->intraRequests; };
        if (!KemH264SvcPacketizerConstruct(&packetiser, &hooks, allocator))
            return false;
        packetiserBuilt = true;
        packetiser.streamKind = streamKind;
        for (auto& l : packetLayers)
        {
            l = KemH264PacketizerLayer{};
            KemDataBufferConstruct(&l.sps, 0, nullptr);
            for (auto& pps : l.pps)
                KemDataBufferConstruct(&pps, 0, nullptr);
        }
        return encoder.numLayers <= KemH264PacketizerMaxLayers;
    }

    // Codes one I420 frame of the configured size; intraRequest 3 asks for an IDR; layerWords:
    // one word per coded layer for its rate control (null: none).
    uint32_t Encode(const uint8_t* frame, int32_t intraRequest = 0, const uint32_t* layerWords = nullptr)
    {
        KemYuv420Image image;
        KemYuv420ImageConstruct(&image, cfg.width, cfg.height, nullptr, KemAllocatorGetDefault());
        const uint32_t w = cfg.width, h = cfg.height;
        const uint8_t* planes[3] = {frame, frame + w * h, frame + w * h + (w / 2) * (h / 2)};
        uint8_t* dst[3] = {KemYuv420ImageGetY(&image), KemYuv420ImageGetU(&image), KemYuv420ImageGetV(&image)};
        const int32_t strides[3] = {KemYuv420ImageGetYStride(&image), KemYuv420ImageGetUStride(&image),
                                    KemYuv420ImageGetVStride(&image)};
        for (uint32_t p = 0; p < 3; ++p)
            for (uint32_t y = 0; y < (p ? h / 2 : h); ++y)
                std::memcpy(dst[p] + int32_t(y) * strides[p], planes[p] + y * (p ? w / 2 : w), p ? w / 2 : w);
        const int32_t requests[3] = {intraRequest, intraRequest, intraRequest};
        begun = false;
        const uint32_t status = KemH264EncoderEncodeFromYuv420Image(&encoder, requests, &image, GetBuffer,
                                                                     DeliverBuffer, this, layerWords, 0);
        if (begun)
            KemH264SvcPacketizerEndPicture(&packetiser);
        KemYuv420ImageDestruct(&image);
        statuses.push_back(status);
        // A picture graceful degradation skipped has no slices and no reconstruction.
        skipped += begun ? 0 : 1;
        if (status == 0 && begun && keepReconstructions)
            KeepReconstructions();
        return status;
    }

    uint32_t intraRequests = 0;
    uint32_t skipped = 0; // pictures skipped whole

private:
    KemH264SvcPacketizer packetiser{};
    bool packetiserBuilt = false;
    KemH264PacketizerLayer packetLayers[KemH264PacketizerMaxLayers];
    std::mutex beginLock;
    bool begun = false;

    static void Share(KemDataBuffer* to, const KemDataBuffer* from)
    {
        KemDataBufferDestruct(to);
        KemDataBufferConstruct(to, from->length, KemAllocatorGetDefault());
        KemDataBufferWriteBytes(to, from->data, from->length);
        to->bitPos = 0;
    }

    // Starts the packetiser's picture at the first slice: by then the encoder has set up every
    // layer of the picture.
    void BeginOnce()
    {
        std::lock_guard<std::mutex> g(beginLock);
        if (begun)
            return;
        begun = true;
        const KemH264Encoder* e = &encoder;
        const bool idr = KemH264EncoderGetLayerIdrFlag(e, 0) != 0;
        for (uint32_t k = 0; k < e->numLayers; ++k)
        {
            KemH264PacketizerLayer& l = packetLayers[k];
            const KemH264EncLayer* el = e->layers[k];
            l.temporalId = uint8_t(KemH264EncoderGetLayerTemporalId(e, k));
            l.dependencyId = uint8_t(KemH264EncoderGetLayerSpatialId(e, k));
            l.qualityId = uint8_t(KemH264EncoderGetLayerQualityId(e, k));
            l.intra = KemH264EncoderGetLayerIdrFlag(e, k);
            l.tl0PicIdx = KemH264EncoderGetLayerTl0PicIdx(e, k);
            l.idrPicId = KemH264EncoderGetLayerIdrPicId(e, k);
            l.qp = KemH264EncoderGetLayerQp(e, k);
            KemDataBuffer empty{};
            Share(&l.sps, idr ? &el->spsBuffer : &empty);
            l.numPps = idr ? el->numPps : 0;
            for (uint32_t i = 0; i < el->numPps; ++i)
                Share(&l.pps[i], &el->ppsBuffer[i]);
        }
        KemH264SvcPacketizerBeginPicture(&packetiser, packetLayers, e->numLayers, std::min<uint32_t>(e->numThreads, KemH264MaxSliceThreads),
                                         int64_t(sent.size()));
    }

    static KemH264EncOutputBuffer* GetBuffer(void* context, uint32_t layer, uint32_t thread)
    {
        EncoderRun* r = static_cast<EncoderRun*>(context);
        r->BeginOnce();
        return KemH264SvcPacketizerGetBuffer(&r->packetiser, layer, thread);
    }

    static void DeliverBuffer(void* context, KemH264EncOutputBuffer* buffer, uint32_t layer)
    {
        EncoderRun* r = static_cast<EncoderRun*>(context);
        {
            std::lock_guard<std::mutex> g(r->beginLock);
            r->layerBytes[layer] += buffer->written;
        }
        KemH264SvcPacketizerDeliverBuffer(&r->packetiser, buffer, layer);
    }

    static uint32_t Send(void* context, const KemDataBuffer* payload, const KemH264PacketInfo* info, uint8_t)
    {
        EncoderRun* r = static_cast<EncoderRun*>(context);
        if (r->packetise)
            r->sent.push_back({Bytes(payload->data, payload->data + payload->length), *info});
        return payload->length;
    }

    // The base layer's prefix NAL unit of the current picture.
    static uint32_t WritePrefix(void* context, KemDataBuffer* out)
    {
        return KemH264EncoderWritePrefixNalLocked(&static_cast<EncoderRun*>(context)->encoder, out);
    }

    // Every layer's reconstruction of the last picture, as a decoder shows it.
    void KeepReconstructions()
    {
        for (uint32_t k = 0; k < encoder.numLayers; ++k)
        {
            Bytes out = LayerReconstruction(&encoder, k);
            if (!out.empty())
                recons[k].push_back(std::move(out));
        }
    }
};

} // namespace kemenc

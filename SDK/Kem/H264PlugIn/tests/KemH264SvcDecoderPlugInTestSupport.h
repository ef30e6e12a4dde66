// Test support of the SVC decoder plug-in: an object built through its operations table on a
// virtual clock, whose observer records what it tells or asks its receiver, with SEI units for
// the tracker (scalability information, layers not present) and an RTP packet call.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264ScalabilityInfo.h"
#include "H264/common/KemH264Sei.h"
#include "H264/rtp/KemH264SvcDecoderPlugInCommon.h"
#include "H264PlugIn/KemH264SvcDecoderPlugIn.h"
#include "KemSvcDecoderTestSupport.h"

namespace svc_plugin_test
{
using svc_decoder_test::Bytes;

class Environment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(KemH264SvcDecoderPlugInInitialize()); }
    void TearDown() override { KemH264SvcDecoderPlugInUninitialize(); }
};

// One SEI NAL unit (no start code) of scalability information (24, a layer for every dependency
// id 0 to dependencyLayers - 1 and temporal level 0 to temporalLevels - 1) and
// layers-not-present (28) messages in order.
inline Bytes SeiUnit(const std::vector<int>& types, uint32_t dependencyLayers = 1, uint32_t temporalLevels = 1)
{
    struct Context
    {
        const std::vector<int>* types;
        uint32_t layers, levels;
    } context{&types, dependencyLayers * temporalLevels, temporalLevels};
    auto writer = [](KemH264Bitstream* bs, void* c) -> bool {
        const Context* ctx = static_cast<const Context*>(c);
        for (int type : *ctx->types)
        {
            KemH264BitstreamPutBits(bs, (uint32_t)type, 8);
            if (type == KEM_H264_SEI_SCALABILITY_INFO)
            {
                KemH264ScalabilityInfo info;
                if (!KemH264ScalabilityInfoConstruct(&info, ctx->layers, KemAllocatorGetDefault()))
                    return false;
                for (uint32_t i = 0; i < ctx->layers; ++i)
                {
                    info.layers[i]->temporal_id = (uint8_t)(i % ctx->levels);
                    info.layers[i]->dependency_id = (uint8_t)(i / ctx->levels);
                }
                const uint32_t bits = KemH264ScalabilityInfoWrite(&info, bs);
                KemH264ScalabilityInfoDestruct(&info);
                if (bits == 0)
                    return false;
            }
            else
            {
                const uint16_t ids[] = {1};
                KemH264SeiLayersNotPresent lnp;
                KemH264SeiLayersNotPresentConstruct(&lnp, 1, ids);
                if (KemH264SeiLayersNotPresentWrite(&lnp, bs) == 0)
                    return false;
            }
        }
        return true;
    };
    uint8_t out[KEM_H264_SEI_MAX_NAL_BYTES];
    uint32_t length = 0;
    EXPECT_EQ(0u, KemH264SeiWriteNal(out, sizeof out, false, writer, &context, &length));
    return Bytes(out, out + length);
}

// The NAL units of a payload: a STAP-A's units (none when it is malformed) or the payload itself.
inline std::vector<Bytes> PayloadUnits(const Bytes& payload)
{
    if (payload.empty() || (payload[0] & 0x1F) != 24)
        return {payload};
    std::vector<Bytes> units;
    for (size_t at = 1; at + 2 <= payload.size();)
    {
        const size_t n = (size_t)payload[at] << 8 | payload[at + 1];
        at += 2;
        if (n == 0 || at + n > payload.size())
            return {};
        units.emplace_back(payload.begin() + (long)at, payload.begin() + (long)(at + n));
        at += n;
    }
    return units;
}

// A STAP-A as the SVC sender makes it: PACSI (with the Y bit), SEI units, one slice.
inline Bytes TrackedPacket(uint8_t t, uint8_t d, bool idr, bool s, bool e, uint8_t tl0, uint16_t idrPicId,
                           const std::vector<Bytes>& seis = {})
{
    std::vector<Bytes> units{svc_decoder_test::Pacsi(t, d, 0, idr, s, e, tl0, idrPicId)};
    units.insert(units.end(), seis.begin(), seis.end());
    units.push_back(svc_decoder_test::SvcSlice(t, d, 0, idr));
    return svc_decoder_test::StapA(units);
}
// The base layer's intra start: PACSI S, E and I with the scalability information.
inline Bytes IntraStart(uint8_t tl0 = 0, uint16_t idrPicId = 0)
{
    return TrackedPacket(0, 0, true, true, true, tl0, idrPicId, {SeiUnit({KEM_H264_SEI_SCALABILITY_INFO})});
}

// Runs a marker job on the decoder's worker until no received packet is pending: everything
// queued so far, wake-ups included, has run.
inline void DrainWorker(KemSvcDecoder* decoder)
{
    for (;;)
    {
        std::promise<void> done;
        auto mark = [](void* a) { static_cast<std::promise<void>*>(a)->set_value(); };
        KemThreadPoolSetNumThreads(&decoder->localPool, 1);
        if (!KemThreadPoolExecuteBlocking(&decoder->localPool, mark, &done))
            return;
        done.get_future().wait();
        KemMutexGuard guard(&decoder->lock);
        if (decoder->pendingPackets == 0)
            return;
    }
}

// A plug-in of source 7 built through the table for codec (90 kHz) on a virtual clock. Calls
// to the receiver are recorded; unless decode is set, the decode scheduling is replaced by a
// recorder of the packets the worker cached.
class PlugInFixture
{
public:
    explicit PlugInFixture(const char* encodingName = "H264-SVC", bool decode = false,
                           KemAllocator* allocator = KemAllocatorGetDefault(), uint32_t clockRate = 90000)
    {
        KemMediaSourceConstruct(&source_, KemMediaTypeVideo, 7, KemAllocatorGetDefault());
        KemMediaConstruct(&media_, 96, encodingName, KemAllocatorGetDefault());
        media_.clockRate = clockRate;
        KemDecoderPlugInBase* base =
            KemH264SvcDecoderPlugInGetOps()->construct(&source_, &media_, nullptr, nullptr, allocator);
        plugIn = reinterpret_cast<KemH264SvcDecoderPlugIn*>(base);
        if (!plugIn)
            return;
        KemSvcDecoderSetClock(&plugIn->decoder, clock.clock());
        KemH264SvcDecoderPlugInSetObserver(plugIn, &OnCall, this);
        KemSvcDecoderSetFrameObserver(&plugIn->decoder, &OnFrame, this);
        if (!decode)
            KemSvcDecoderSetPacketHandler(&plugIn->decoder, &OnPacket, this);
    }
    ~PlugInFixture()
    {
        Destroy();
        KemMediaDestruct(&media_);
        KemMediaSourceDestruct(&source_);
    }
    void Destroy()
    {
        if (plugIn)
        {
            EXPECT_TRUE(KemDecoderPlugInRelease(&plugIn->decoder.base));
        }
        plugIn = nullptr;
    }
    // The decode entry with "#PKT" = payload (no "#PKT" item when withPacket is false).
    bool Send(uint16_t seq, uint32_t timestamp, const Bytes& payload, bool withPacket = true)
    {
        return svc_decoder_test::DeliverRtpPacket(
            seq, timestamp, payload,
            [&](const KemRtpHeader* h, const KemMediaPayload* m) { return KemH264SvcDecoderPlugInDecode(plugIn, h, m); },
            withPacket ? KEM_MEDIA_PAYLOAD_CODE_PACKET : KemFourCharCode('#', 'E', 'N', 'G'));
    }
    // Waits until the worker has handled count packets (recording handler only).
    void WaitHandled(size_t count)
    {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return handled_.size() >= count; });
    }
    std::vector<int> Handled()
    {
        std::lock_guard<std::mutex> g(m_);
        return handled_;
    }
    std::vector<KemH264SvcDecoderPlugInCallInfo> Calls(KemH264SvcDecoderPlugInCall kind)
    {
        std::lock_guard<std::mutex> g(m_);
        std::vector<KemH264SvcDecoderPlugInCallInfo> out;
        for (const auto& c : calls_)
            if (c.call == kind)
                out.push_back(c);
        return out;
    }
    std::vector<uint16_t> Sequences(KemH264SvcDecoderPlugInCall kind)
    {
        std::vector<uint16_t> out;
        for (const auto& c : Calls(kind))
            out.push_back(c.seq);
        return out;
    }
    // Waits until the worker has run every queued job, wake-ups included.
    void Drain() { DrainWorker(&plugIn->decoder); }
    std::vector<svc_decoder_test::DeliveredFrame> Frames()
    {
        std::lock_guard<std::mutex> g(m_);
        return frames_;
    }
    // Intra requests that went to the receiver, the decoder's and the tracker's.
    uint32_t IntraRequests()
    {
        KemMutexGuard guard(&plugIn->decoder.lock);
        return plugIn->decoder.intraRequestsSent;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> g(m_);
        calls_.clear();
    }

    KemVirtualClock clock;
    KemH264SvcDecoderPlugIn* plugIn = nullptr;

private:
    static void OnCall(void* context, const KemH264SvcDecoderPlugInCallInfo* info)
    {
        auto* self = static_cast<PlugInFixture*>(context);
        std::lock_guard<std::mutex> g(self->m_);
        self->calls_.push_back(*info);
    }
    static void OnFrame(void* context, const KemVideoFrame* frame, bool interpolated)
    {
        auto* self = static_cast<PlugInFixture*>(context);
        if (!frame)
            return;
        svc_decoder_test::DeliveredFrame f{(uint32_t)self->plugIn->decoder.frameTimestamp,
                                           svc_decoder_test::ImageSamples((const KemYuv420Image*)KemVideoFrameGetData(frame)),
                                           interpolated, {}};
        if (frame->info)
            f.layers = *(const KemSvcDecoderLayerInfo*)frame->info;
        std::lock_guard<std::mutex> g(self->m_);
        self->frames_.push_back(f);
    }
    static void OnPacket(KemSvcDecoder*, KemSvcDecoderCacheEntry* e, void* context)
    {
        auto* self = static_cast<PlugInFixture*>(context);
        std::lock_guard<std::mutex> g(self->m_);
        self->handled_.push_back(e ? (int)e->seq : -1);
        self->cv_.notify_all();
    }
    KemMediaSource source_;
    KemMedia media_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> handled_;
    std::vector<KemH264SvcDecoderPlugInCallInfo> calls_;
    std::vector<svc_decoder_test::DeliveredFrame> frames_;
};
} // namespace svc_plugin_test

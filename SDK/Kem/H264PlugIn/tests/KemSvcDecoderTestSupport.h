// Test support of the SVC receive cache: a decoder for one source on a virtual clock whose
// packet handler records what the worker cached, packet builders (single NAL units, FU-A,
// STAP-A led by a PACSI) and a recorder of the decoder's log category.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "H264PlugIn/KemSvcDecoder.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/KemOs.h"
#include "Os/testing/KemLogRecorder.h"
#include "Os/testing/KemVirtualClock.h"

namespace svc_decoder_test
{
typedef std::vector<uint8_t> Bytes;

class Environment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(KemOsInitialize()); }
    void TearDown() override { KemOsUninitialize(); }
};

// A PACSI NAL unit with the Y bit: layer ids, idr_flag, S and E bits, TL0PICIDX and IDRPICID.
inline Bytes Pacsi(uint8_t t, uint8_t d, uint8_t q, bool idr, bool s, bool e, uint8_t tl0, uint16_t idrPicId)
{
    return {0x7E,
            (uint8_t)(0x80 | (idr ? 0x40 : 0)),
            (uint8_t)((d << 4) | q),
            (uint8_t)((t << 5) | 0x03),
            (uint8_t)(0x40 | (s ? 2 : 0) | (e ? 1 : 0)),
            tl0,
            (uint8_t)(idrPicId >> 8),
            (uint8_t)idrPicId};
}
// A STAP-A of the units.
inline Bytes StapA(const std::vector<Bytes>& units)
{
    Bytes out = {0x78};
    for (const Bytes& u : units)
    {
        out.push_back((uint8_t)(u.size() >> 8));
        out.push_back((uint8_t)u.size());
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}
// A coded slice of an SVC enhancement layer (type 20) with its header extension.
inline Bytes SvcSlice(uint8_t t, uint8_t d, uint8_t q, bool idr)
{
    return {0x74, (uint8_t)(0x80 | (idr ? 0x40 : 0)), (uint8_t)((d << 4) | q), (uint8_t)((t << 5) | 0x03), 0x88, 0x80};
}
// A STAP-A packet as the SVC sender makes it: PACSI and one slice.
inline Bytes SvcPacket(uint8_t t, uint8_t d, bool idr, bool s, bool e, uint8_t tl0 = 0, uint16_t idrPicId = 0)
{
    return StapA({Pacsi(t, d, 0, idr, s, e, tl0, idrPicId), SvcSlice(t, d, 0, idr)});
}
const Bytes kIdrSlice = {0x65, 0x88, 0x84, 0x00};
const Bytes kPSlice = {0x41, 0x9A, 0x02, 0x00};

// Every record of the decoder's category as "LEVEL:message".
class LogRecorder : public KemLogRecorder
{
public:
    LogRecorder() : KemLogRecorder(KemH264SvcDecoderPlugInGetLogCategory()) {}
};

// What the handler saw of one packet: the sequence number, or -1 when nothing was cached.
struct Handled
{
    int seq;
    KemSvcDecoderCacheEntry entry;
};

// A decoder of source 7 for "H264-SVC" at 90 kHz on a virtual clock; Send queues a packet
// and Wait blocks until the worker has handled that many.
class DecoderFixture
{
public:
    explicit DecoderFixture(const char* encodingName = "H264-SVC", uint32_t clockRate = 90000,
                            KemAllocator* allocator = KemAllocatorGetDefault())
    {
        KemMediaSourceConstruct(&source_, KemMediaTypeVideo, 7, KemAllocatorGetDefault());
        KemMediaConstruct(&media_, 99, encodingName, KemAllocatorGetDefault());
        media_.clockRate = clockRate;
        built = KemSvcDecoderConstruct(&decoder, &source_, &media_, nullptr, nullptr, nullptr, allocator) != nullptr;
        if (built)
        {
            KemSvcDecoderSetClock(&decoder, clock.clock());
            KemSvcDecoderSetPacketHandler(&decoder, &OnPacket, this);
        }
    }
    ~DecoderFixture()
    {
        if (built)
            KemSvcDecoderDestruct(&decoder);
        KemMediaDestruct(&media_);
        KemMediaSourceDestruct(&source_);
    }
    bool Send(uint16_t seq, uint32_t timestamp, const Bytes& payload)
    {
        KemRtpHeader header;
        KemRtpHeaderConstruct(&header, KemAllocatorGetDefault());
        header.sequenceNumber = seq;
        header.timestamp = timestamp;
        KemMediaPayload map;
        KemMediaPayloadConstruct(&map, KemAllocatorGetDefault());
        KemKeyedDataBuffer item;
        KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, payload.data(), (uint32_t)payload.size(),
                                         KemAllocatorGetDefault());
        KemMediaPayloadInsert(&map, &item);
        KemKeyedDataBufferDestruct(&item);
        bool ok = KemSvcDecoderProcessPacket(&decoder, &header, &map);
        KemMediaPayloadDestruct(&map);
        KemRtpHeaderDestruct(&header);
        if (ok)
            ++sent_;
        return ok;
    }
    // Sends and waits for the worker; returns what the handler saw.
    Handled SendAndWait(uint16_t seq, uint32_t timestamp, const Bytes& payload)
    {
        bool sent = Send(seq, timestamp, payload);
        EXPECT_TRUE(sent);
        if (!sent)
            return Handled{-2, {}};
        WaitAll();
        std::lock_guard<std::mutex> g(m_);
        return handled_.back();
    }
    void WaitAll()
    {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return handled_.size() >= sent_; });
    }
    std::vector<Handled> HandledPackets()
    {
        std::lock_guard<std::mutex> g(m_);
        return handled_;
    }
    uint32_t IntraRequests()
    {
        KemMutexLock(&decoder.lock);
        uint32_t n = decoder.intraRequestsSent;
        KemMutexUnlock(&decoder.lock);
        return n;
    }
    // Optional extra work of the handler, run on the worker under the decoder lock.
    std::function<void(KemSvcDecoder*, KemSvcDecoderCacheEntry*)> onPacket;

    KemVirtualClock clock;
    KemSvcDecoder decoder;
    bool built = false;

private:
    static void OnPacket(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e, void* context)
    {
        auto* self = static_cast<DecoderFixture*>(context);
        if (self->onPacket)
            self->onPacket(d, e);
        Handled h{e ? (int)e->seq : -1, {}};
        if (e)
            h.entry = *e;
        std::lock_guard<std::mutex> g(self->m_);
        self->handled_.push_back(h);
        self->cv_.notify_all();
    }
    KemMediaSource source_;
    KemMedia media_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Handled> handled_;
    size_t sent_ = 0;
};
} // namespace svc_decoder_test

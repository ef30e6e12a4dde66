// Test support of the SVC receive path: a decoder for one source on a virtual clock whose
// packet handler records what the worker cached (and, when asked, schedules decoding as the
// decoder does), that collects delivered frames and the input recorder's records; packet
// builders (single NAL units, FU-A, STAP-A led by a PACSI), a packetiser of an Annex B stream
// and a recorder of the decoder's log category.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "H264/common/testing/KemH264StreamCorpus.h"
#include "H264PlugIn/KemSvcDecoder.h"
#include "H264PlugIn/testing/KemSvcEncodedStream.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/KemOs.h"
#include "Os/testing/KemLogRecorder.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemVirtualClock.h"
#include "Video/testing/KemYuv420Samples.h"

namespace svc_decoder_test
{
typedef std::vector<uint8_t> Bytes;

class Environment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(KemOsInitialize()); }
    void TearDown() override { KemOsUninitialize(); }
};

using kem_svc_test_stream::Pacsi;
// A STAP-A of the units.
inline Bytes StapA(const std::vector<Bytes>& units)
{
    std::vector<const Bytes*> list;
    for (const Bytes& u : units)
        list.push_back(&u);
    return kem_svc_test_stream::StapA(list);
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

// The long forms of the stream tests run under KEM_LONG_TESTS=1.
inline bool LongTests()
{
    const char* v = std::getenv("KEM_LONG_TESTS");
    return v && std::string(v) == "1";
}

// One RTP packet of a stream: payload, timestamp, the access unit it belongs to, intra.
typedef KemSvcTestPacket RtpPacket;

// An FU-A fragment of a unit whose header is nalHeader: start/end bits and the bytes.
inline Bytes FuA(uint8_t nalHeader, bool start, bool end, const uint8_t* bytes, size_t size)
{
    Bytes out = {(uint8_t)((nalHeader & 0xE0) | 28),
                 (uint8_t)((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nalHeader & 0x1F))};
    out.insert(out.end(), bytes, bytes + size);
    return out;
}

// Packetises an Annex B stream as an RTP sender would: per access unit (a new one opens at each
// slice with first_mb_in_slice 0; the units before it go with it) units above maxPayload bytes
// as FU-A, runs of smaller units as STAP-A up to maxPayload, a unit alone as a single NAL unit
// packet. Timestamps advance by 3000 per access unit.
inline std::vector<RtpPacket> Packetise(const Bytes& stream, size_t maxPayload)
{
    std::vector<SyntaxUnit> units = SplitSyntaxUnits(stream);
    std::vector<uint32_t> auOf(units.size());
    int32_t au = -1;
    size_t pending = 0; // units seen since the last opening slice
    for (size_t i = 0; i < units.size(); ++i)
    {
        const SyntaxUnit& u = units[i];
        bool slice = u.type == 1 || u.type == 5;
        // first_mb_in_slice 0 is ue(v) "1": the first RBSP bit set.
        bool opens = slice && !u.rbsp.empty() && (u.rbsp[0] & 0x80);
        if (opens)
        {
            ++au;
            for (size_t k = i - pending; k <= i; ++k)
                auOf[k] = (uint32_t)au;
            pending = 0;
        }
        else if (slice)
            auOf[i] = (uint32_t)au;
        else
            ++pending;
    }
    std::vector<RtpPacket> packets;
    std::vector<const SyntaxUnit*> group;
    uint32_t groupAu = 0;
    auto flush = [&] {
        if (group.size() == 1)
            packets.push_back({group[0]->escaped, 3000u * groupAu, groupAu, false});
        else if (group.size() > 1)
        {
            std::vector<Bytes> list;
            for (const SyntaxUnit* u : group)
                list.push_back(u->escaped);
            packets.push_back({StapA(list), 3000u * groupAu, groupAu, false});
        }
        group.clear();
    };
    size_t groupSize = 1;
    for (size_t i = 0; i < units.size(); ++i)
    {
        const SyntaxUnit& u = units[i];
        if (i >= auOf.size() || (int32_t)auOf[i] < 0)
            continue;
        if (!group.empty() && (auOf[i] != groupAu || groupSize + 2 + u.escaped.size() > maxPayload))
            flush();
        if (u.escaped.size() > maxPayload)
        {
            const uint8_t* body = u.escaped.data() + 1;
            size_t left = u.escaped.size() - 1, chunk = maxPayload - 2;
            for (size_t at = 0; at < left; at += chunk)
            {
                size_t n = std::min(chunk, left - at);
                packets.push_back(
                    {FuA(u.escaped[0], at == 0, at + n == left, body + at, n), 3000u * auOf[i], auOf[i], false});
            }
            continue;
        }
        if (group.empty())
        {
            groupAu = auOf[i];
            groupSize = 1;
        }
        group.push_back(&u);
        groupSize += 2 + u.escaped.size();
    }
    flush();
    return packets;
}

// An x264 stream of testsrc2 (one thread, no B pictures, args added) and libavcodec's decode
// of it, made in a fresh directory that goes with the object.
struct X264Stream
{
    Bytes bytes;
    std::vector<Bytes> reference; // libavcodec's pictures in order
    std::string error;

    X264Stream(int width, int height, int frames, const std::string& args)
    {
        if (!scratch_.Ok())
        {
            error = "no temporary folder";
            return;
        }
        dir_ = scratch_.path;
        const std::string yuv = dir_ + "/in.yuv", file = dir_ + "/out.264", decoded = dir_ + "/lavc.yuv";
        if (!MakeTestsrc2Yuv(yuv, width, height, frames, ""))
            error = "ffmpeg could not make the source";
        else if (RunCommand(X264Command(yuv, file, width, height, "--bframes 0 " + args)) != 0)
            error = "x264 failed";
        else if (RunCommand("ffmpeg -v error -nostdin -y -threads 1 -i " + file +
                            " -f rawvideo -pix_fmt yuv420p " + decoded) != 0)
            error = "ffmpeg could not decode the stream";
        if (!error.empty())
            return;
        const std::string s = ReadWholeFile(file), all = ReadWholeFile(decoded);
        bytes.assign(s.begin(), s.end());
        const size_t size = (size_t)width * height * 3 / 2;
        for (size_t at = 0; at + size <= all.size(); at += size)
            reference.emplace_back(all.begin() + at, all.begin() + at + size);
    }
private:
    KemTestTempDir scratch_{"kem-svc-decoder"};
    std::string dir_;
};

// A delivered frame: the picture's timestamp, its visible samples (Y, U, V rows) and the
// layer description it carried.
struct DeliveredFrame
{
    uint32_t timestamp;
    Bytes samples;
    bool interpolated;
    KemSvcDecoderLayerInfo layers;
};


inline Bytes ImageSamples(const KemYuv420Image* image)
{
    return KemYuv420ImageVisibleSamples(image);
}

// Hands deliver an RTP header (seq, timestamp) and a payload map holding payload under code
// ("#PKT" by default), as a receiver does, and returns its result.
template <class Deliver>
bool DeliverRtpPacket(uint16_t seq, uint32_t timestamp, const Bytes& payload, Deliver deliver,
                      uint32_t code = KEM_MEDIA_PAYLOAD_CODE_PACKET)
{
    KemRtpHeader header;
    KemRtpHeaderConstruct(&header, KemAllocatorGetDefault());
    header.sequenceNumber = seq;
    header.timestamp = timestamp;
    KemMediaPayload map;
    KemMediaPayloadConstruct(&map, KemAllocatorGetDefault());
    KemKeyedDataBuffer item;
    KemKeyedDataBufferConstructBytes(&item, code, payload.data(), (uint32_t)payload.size(), KemAllocatorGetDefault());
    KemMediaPayloadInsert(&map, &item);
    KemKeyedDataBufferDestruct(&item);
    const bool ok = deliver(&header, &map);
    KemMediaPayloadDestruct(&map);
    KemRtpHeaderDestruct(&header);
    return ok;
}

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
                            KemAllocator* allocator = KemAllocatorGetDefault(),
                            KemMediaType mediaType = KemMediaTypeVideo)
    {
        KemMediaSourceConstruct(&source_, mediaType, 7, KemAllocatorGetDefault());
        KemMediaConstruct(&media_, 99, encodingName, KemAllocatorGetDefault());
        media_.clockRate = clockRate;
        built = KemSvcDecoderConstruct(&decoder, &source_, &media_, nullptr, nullptr, nullptr, allocator) != nullptr;
        if (built)
        {
            decoder.userValue = this;
            KemSvcDecoderSetClock(&decoder, clock.clock());
            KemSvcDecoderSetPacketHandler(&decoder, &OnPacket, this);
            KemSvcDecoderSetFrameObserver(&decoder, &OnFrame, this);
            KemSvcDecoderSetRecorder(&decoder, &OnRecord);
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
        const bool ok = DeliverRtpPacket(seq, timestamp, payload, [&](const KemRtpHeader* h, const KemMediaPayload* m) {
            return KemSvcDecoderProcessPacket(&decoder, h, m);
        });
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
    // Waits until the worker has run every queued job, wake-ups included.
    void Drain()
    {
        WaitAll();
        for (;;)
        {
            std::promise<void> done;
            auto mark = [](void* a) { static_cast<std::promise<void>*>(a)->set_value(); };
            KemThreadPoolSetNumThreads(&decoder.localPool, 1);
            if (!KemThreadPoolExecuteBlocking(&decoder.localPool, mark, &done))
                return;
            done.get_future().wait();
            KemMutexLock(&decoder.lock);
            bool idle = decoder.pendingPackets == 0;
            KemMutexUnlock(&decoder.lock);
            if (idle)
                return;
        }
    }
    // Sends the packets in order; the clock moves by a picture interval (33.3 ms) after each
    // access unit, once the worker has run what the access unit queued (and afterPicture, when
    // given, has seen the state at that point).
    void Feed(const std::vector<RtpPacket>& packets, uint16_t firstSeq, const std::function<bool(size_t)>& drop = {},
              const std::function<void(uint32_t au)>& afterPicture = {})
    {
        for (size_t i = 0; i < packets.size(); ++i)
        {
            if (!drop || !drop(i))
            {
                EXPECT_TRUE(Send((uint16_t)(firstSeq + i), packets[i].timestamp, packets[i].payload));
            }
            if (i + 1 == packets.size() || packets[i + 1].au != packets[i].au)
            {
                Drain();
                if (afterPicture)
                    afterPicture(packets[i].au);
                clock.Advance(33333333);
            }
        }
    }
    std::vector<DeliveredFrame> Frames()
    {
        std::lock_guard<std::mutex> g(m_);
        return frames_;
    }
    size_t NotShown()
    {
        std::lock_guard<std::mutex> g(m_);
        return notShown_;
    }
    std::vector<Bytes> Records()
    {
        std::lock_guard<std::mutex> g(m_);
        return records_;
    }
    // Decode scheduling after every packet, as the decoder does without a handler of its own.
    bool schedule = false;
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
        KemSvcDecoderCacheEntry seen{};
        if (e)
            seen = *e; // before decoding releases its data
        if (self->schedule)
            KemSvcDecoderSchedulePackets(d, e, nullptr);
        Handled h{e ? (int)e->seq : -1, seen};
        std::lock_guard<std::mutex> g(self->m_);
        self->handled_.push_back(h);
        self->cv_.notify_all();
    }
    static void OnFrame(void* context, const KemVideoFrame* frame, bool interpolated)
    {
        auto* self = static_cast<DecoderFixture*>(context);
        std::lock_guard<std::mutex> g(self->m_);
        if (!frame)
        {
            ++self->notShown_;
            return;
        }
        DeliveredFrame f{(uint32_t)self->decoder.frameTimestamp,
                         KemYuv420ImageVisibleSamples((const KemYuv420Image*)KemVideoFrameGetData(frame)), interpolated, {}};
        if (frame->info)
            f.layers = *(const KemSvcDecoderLayerInfo*)frame->info;
        self->frames_.push_back(f);
    }
    static void OnRecord(KemSvcDecoder* d, const uint8_t* bytes, uint32_t size)
    {
        auto* self = static_cast<DecoderFixture*>(d->userValue);
        std::lock_guard<std::mutex> g(self->m_);
        self->records_.emplace_back(bytes, bytes + size);
    }
    KemMediaSource source_;
    KemMedia media_;
    std::vector<DeliveredFrame> frames_;
    std::vector<Bytes> records_;
    size_t notShown_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Handled> handled_;
    size_t sent_ = 0;
};
} // namespace svc_decoder_test

// Loss on the wire: RTP streams of our decoders pass a seeded lossy relay that drops chosen
// packets and repeats every one; what the decoders count, conceal and drop is checked
// against the gaps the relay made, across the sequence wrap.
#include <gtest/gtest.h>

#include <poll.h>
#include <speex/speex.h>

#include <algorithm>
#include <set>
#include <string>

#include "AudioPlugIn/KemPcmuPlugIn.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "KemAudioPlugInTestSupport.h"
#include "Os/testing/KemLogCapture.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

using namespace kem_audio_plugin_test;

namespace
{

constexpr uint16_t kFirstSequence = 65520; // the 16th packet wraps to 0
constexpr uint32_t kFirstTimestamp = 1000;
constexpr uint32_t kFrame = 160; // samples per packet at 8 kHz
constexpr uint32_t kPackets = 70;

// Dropped packet indexes: a gap of 1, one of 3 across the wrap, one of 4 (counted, not
// concealed) and one of 20 (neither).
const std::set<uint32_t>& Drops()
{
    static const std::set<uint32_t> drops = []
    {
        std::set<uint32_t> d = {5, 15, 16, 17, 24, 25, 26, 27};
        for (uint32_t i = 40; i < 60; ++i)
            d.insert(i);
        return d;
    }();
    return drops;
}

uint32_t TimestampOf(uint32_t index)
{
    return kFirstTimestamp + index * kFrame;
}

std::vector<uint8_t> Datagram(uint32_t index, uint8_t payloadType, const std::vector<uint8_t>& payload)
{
    return RtpDatagram((uint16_t)(kFirstSequence + index), TimestampOf(index), payloadType, payload, false, 0x1234);
}

// One 20-ms narrowband Speex frame of a tone.
std::vector<uint8_t> SpeexPayload(void* encoder, uint32_t index)
{
    std::vector<int16_t> pcm(kFrame);
    for (uint32_t i = 0; i < kFrame; ++i)
        pcm[i] = (int16_t)(8000 * std::sin(2 * M_PI * 440 * (index * kFrame + i) / 8000.0));
    SpeexBits bits;
    speex_bits_init(&bits);
    speex_encode_int(encoder, pcm.data(), &bits);
    std::vector<uint8_t> out(200);
    out.resize((size_t)speex_bits_write(&bits, reinterpret_cast<char*>(out.data()), (int)out.size()));
    speex_bits_destroy(&bits);
    return out;
}

// Sends the stream (and, last, a stale copy of packet stale when there is one) through a relay
// that drops the packets of the indexes and repeats every other datagram; returns what came
// out, in arrival order.
std::vector<RtpPacket> ThroughRelay(const std::vector<std::vector<uint8_t>>& stream, const std::set<uint32_t>& dropped,
                                    int stale)
{
    UdpSocket target, sender;
    KemPeerProcess relay;
    std::string drops;
    for (uint32_t i : dropped)
        drops += (drops.empty() ? "" : ",") + std::to_string(i);
    EXPECT_TRUE(relay.Start(
        KEM_LOSSY_RELAY, {"--target", std::to_string(target.port), "--seed", "43", "--dup", "100", "--drop", drops}));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(relay.port());
    std::vector<std::vector<uint8_t>> all = stream;
    if (stale >= 0)
        all.push_back(stream[stale]);
    const size_t expected = 2 * (all.size() - dropped.size());
    std::vector<std::vector<uint8_t>> received;
    for (const auto& d : all)
    {
        EXPECT_EQ(sendto(sender.fd, d.data(), d.size(), 0, (sockaddr*)&to, sizeof to), (ssize_t)d.size());
        // One datagram (and its repeat) at a time keeps the order on the wire.
        const size_t before = received.size();
        const bool lost = dropped.count((uint32_t)(&d - all.data())) > 0;
        for (int spin = 0; !lost && spin < 2000 && received.size() < before + 2; ++spin)
        {
            pollfd p{target.fd, POLLIN, 0};
            poll(&p, 1, 5);
            for (auto& r : target.Drain())
                received.push_back(std::move(r));
        }
    }
    EXPECT_EQ(received.size(), expected);
    return ParseRtp(received);
}

struct Stream
{
    const char* label;
    const KemDecoderPlugIn* table;
    const char* name;
    uint8_t payloadType;
    uint32_t concealed; // frames the decoder makes up for the gaps
};

TEST(KemAudioPlugInLoss, GapsThroughALossyRelayAreCountedConcealedAndRepeatsDropped)
{
    void* speex = speex_encoder_init(&speex_nb_mode);
    std::vector<std::vector<uint8_t>> pcmu, spx;
    for (uint32_t i = 0; i < kPackets; ++i)
    {
        pcmu.push_back(Datagram(i, 0, std::vector<uint8_t>(kFrame, (uint8_t)(0x80 + i))));
        spx.push_back(Datagram(i, 97, SpeexPayload(speex, i)));
    }
    speex_encoder_destroy(speex);

    const Stream streams[] = {
        {"pcmu", KemPcmuDecoderPlugInGetOps(), "PCMU", 0, 0},
        {"speex", KemSpeexDecoderPlugInGetOps(), "SPEEX", 97, 4},
    };
    for (const Stream& s : streams)
    {
        SCOPED_TRACE(s.label);
        const std::vector<RtpPacket> packets = ThroughRelay(s.payloadType == 0 ? pcmu : spx, Drops(), 60);
        BuiltDecoder d(s.table, s.name, s.payloadType, 8000, 1);
        ASSERT_NE(d.object, nullptr);
        Recorder rec;
        *(s.payloadType == 0 ? &reinterpret_cast<KemPcmuDecoderPlugIn*>(d.object)->observer
                             : &reinterpret_cast<KemSpeexDecoderPlugIn*>(d.object)->observer) = rec.observer;
        ASSERT_TRUE(KemAudioPlugInInitialize()); // the categories the capture names
        kem_test::KemLogCapture log("all@KemSpeexDecoderPlugIn");
        for (const RtpPacket& p : packets)
        {
            Packet packet(p.sequence, p.timestamp, p.payload);
            s.table->decodePacket(d.object, &packet.header, &packet.map);
        }
        // Gaps 1, 3 and 4 are counted; 20 is not.
        EXPECT_EQ(rec.missing, 1u + 3u + 4u);
        EXPECT_EQ(rec.concealed, s.concealed);
        EXPECT_EQ(rec.frames.size(), kPackets - Drops().size() + s.concealed);
        if (s.payloadType == 0)
            continue;
        std::vector<std::string> concealing;
        size_t outOfOrder = 0;
        for (const std::string& line : log.Lines())
        {
            if (line.find("Concealing") != std::string::npos)
                concealing.push_back(line.substr(line.find("Concealing")));
            outOfOrder += line.find("Dropping an out of order packet") != std::string::npos;
        }
        std::vector<std::string> expected;
        for (uint32_t i : {5u, 15u, 16u, 17u})
            expected.push_back("Concealing " + std::to_string(kFrame) +
                               " samples with timestamp:" + std::to_string(TimestampOf(i)));
        EXPECT_EQ(concealing, expected);
        // Every repeat, the stale packet and its repeat.
        EXPECT_EQ(outOfOrder, kPackets - Drops().size() + 2);
    }
}

const KemDecoderPlugIn* ResolvePcmu(void*, uint32_t payloadType, KemMedia* media, void** data)
{
    KemMediaConstruct(media, payloadType, "PCMU", Alloc());
    media->clockRate = 8000;
    *data = nullptr;
    return KemPcmuDecoderPlugInGetOps();
}

TEST(KemAudioPlugInLoss, ARedPacketLostOnTheWireIsRecoveredFromTheNextOnesRedundantBlock)
{
    ASSERT_TRUE(KemAudioPlugInInitialize());
    // Packet i: PCMU frame i as primary, frame i - 1 as a redundant block 160 ticks earlier.
    auto frame = [](uint32_t i) { return std::vector<uint8_t>(kFrame, (uint8_t)(0x90 + i)); };
    std::vector<std::vector<uint8_t>> stream;
    for (uint32_t i = 0; i < 12; ++i)
    {
        std::vector<uint8_t> payload;
        if (i > 0)
        {
            payload = {0x80, (uint8_t)(kFrame >> 6), (uint8_t)((kFrame & 0x3F) << 2 | kFrame >> 8), (uint8_t)kFrame};
            payload.push_back(0);
            const std::vector<uint8_t> previous = frame(i - 1);
            payload.insert(payload.end(), previous.begin(), previous.end());
        }
        else
            payload.push_back(0);
        const std::vector<uint8_t> primary = frame(i);
        payload.insert(payload.end(), primary.begin(), primary.end());
        stream.push_back(Datagram(i, 100, payload));
    }
    const std::vector<RtpPacket> packets = ThroughRelay(stream, {6}, -1);

    KemMedia media;
    KemMediaConstruct(&media, 100, "RED", Alloc());
    media.clockRate = 8000;
    media.hasBindings = 1;
    const uint32_t binding = 0;
    KemVector_KemUintPushBack(&media.bindings, &binding);
    KemMediaSource source{};
    KemDecoderPlugInBase* base =
        KemRedDecoderPlugInConstructWith(&source, &media, nullptr, nullptr, Alloc(), ResolvePcmu, nullptr);
    KemMediaDestruct(&media);
    ASSERT_NE(base, nullptr);
    auto* d = reinterpret_cast<KemRedDecoderPlugIn*>(base);
    Recorder frames, counts;
    for (uint32_t i = 0; i < d->decoderCount; ++i)
        reinterpret_cast<KemPcmuDecoderPlugIn*>(d->decoders[i])->observer = frames.observer;
    d->observer = counts.observer;
    kem_test::KemLogCapture log("all@KemRedDecoderPlugIn");
    for (const RtpPacket& p : packets)
    {
        Packet packet(p.sequence, p.timestamp, p.payload);
        KemRedDecoderPlugInReceiveFrame(d, &packet.header, &packet.map);
    }
    KemDecoderPlugInRelease(base);
    // Every frame once, 6 from packet 7's redundant block; the repeats decode nothing.
    ASSERT_EQ(frames.frames.size(), 12u);
    KemG711Converter conv;
    KemG711ConverterConstruct(&conv, Alloc());
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(frames.frames[i].samples[0], conv.muLaw[0x90 + i]) << i;
    KemG711ConverterDestruct(&conv);
    EXPECT_EQ(counts.missing, 1u);
    EXPECT_EQ(log.Count(" Redundant Frame found with timestamp:" + std::to_string(TimestampOf(6))), 1u);
}

} // namespace

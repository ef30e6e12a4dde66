/*
 * Tests the RED encoder and decoder plug-ins with PCMU as the inner codec, supplied by local
 * resolver functions. The encoders are counting variants of the PCMU one, so a test can tell how
 * often a frame was really coded. Payloads sent by the RED encoder collect in Sent(), from where
 * they are either parsed into blocks or given to the RED decoder as packets. The counter and that
 * list are shared by the tests and must be reset before use.
 */
#include <gtest/gtest.h>

#include "AudioPlugIn/KemPcmuPlugIn.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "KemAudioPlugInTestSupport.h"
#include "Os/testing/KemLogCapture.h"

using namespace kem_audio_plugin_test;

namespace
{

// PCMU encoders that count the frames they code.
uint32_t g_coded = 0;
// The real PCMU function still does the coding, so the payloads stay genuine mu-law.
bool CountingProcess(KemEncoderPlugInBase* e, const KemMediaFrame* f)
{
    ++g_coded;
    return KemPcmuEncoderPlugInGetOps()->processFrame(e, f);
}
// Declared ahead because the constructor below needs the table and the table needs the
// constructor.
const KemEncoderPlugIn* CountingPcmu();
KemEncoderPlugInBase* CountingConstruct(const KemMediaSource* source, const KemMedia* codec, KemClientSender* owner,
                                        void* word, KemAllocator* allocator)
{
    KemEncoderPlugInBase* e = KemPcmuEncoderPlugInGetOps()->construct(source, codec, owner, word, allocator);
    // Calls made through the instance's operations reach CountingProcess only after this swap.
    if (e)
        e->operations = CountingPcmu();
    return e;
}
const KemEncoderPlugIn* CountingPcmu()
{
    // The table is built once and lives until the program ends, as instances keep a pointer to it.
    // The initialiser only takes the address of CountingConstruct, so it does not re-enter itself.
    static const KemEncoderPlugIn table = []
    {
        KemEncoderPlugIn t = *KemPcmuEncoderPlugInGetOps();
        t.construct = CountingConstruct;
        t.processFrame = CountingProcess;
        return t;
    }();
    return &table;
}

// Payload types 0 and 8 both resolve to PCMU at 8000 Hz; anything else to nothing.
bool ResolvePcmu(uint32_t payloadType, KemMedia* media, void** data)
{
    // Two accepted types let a test use different bindings with the same codec and rate. On a
    // refusal media and data are left untouched.
    if (payloadType != 0 && payloadType != 8)
        return false;
    KemMediaConstruct(media, payloadType, "PCMU", Alloc());
    media->clockRate = 8000;
    *data = nullptr;
    return true;
}
const KemEncoderPlugIn* ResolveEncoder(void*, uint32_t payloadType, KemMedia* media, void** data)
{
    return ResolvePcmu(payloadType, media, data) ? CountingPcmu() : nullptr;
}
const KemDecoderPlugIn* ResolveDecoder(void*, uint32_t payloadType, KemMedia* media, void** data)
{
    return ResolvePcmu(payloadType, media, data) ? KemPcmuDecoderPlugInGetOps() : nullptr;
}

// A RED media of payload type 100. The order of the bindings matters: with two of them the first
// is used for the older, redundant block and the last for the primary one.
struct RedMedia
{
    KemMedia media;
    RedMedia(std::initializer_list<uint32_t> bindings, uint32_t rate = 8000)
    {
        KemMediaConstruct(&media, 100, "RED", Alloc());
        media.clockRate = rate;
        // Set even for an empty list; a test that wants no bindings at all clears it afterwards.
        media.hasBindings = 1;
        for (uint32_t b : bindings)
            KemVector_KemUintPushBack(&media.bindings, &b);
    }
    ~RedMedia() { KemMediaDestruct(&media); }
};

// Frame k: 160 samples of one value, so that a decoded block tells which frame it was.
std::vector<int16_t> FrameOf(uint32_t k)
{
    // Frame 0 holds 1000 and frame 3 holds 4000; counting from one keeps frame 0 from being
    // silence. The value fits 16 bits up to k = 31.
    return std::vector<int16_t>(160, (int16_t)(1000 * (k + 1)));
}

struct Block
{
    uint8_t payloadType;
    uint16_t offset;
    std::vector<uint8_t> data;
};

// Parses a RED payload into blocks that own their bytes. An unreadable payload gives an empty
// list, which the callers' size checks report.
std::vector<Block> Blocks(const std::vector<uint8_t>& payload)
{
    KemRedRtpPacket packet;
    KemRedRtpPacketConstruct(&packet, Alloc());
    KemDataBuffer b;
    KemDataBufferConstruct(&b, (uint32_t)payload.size(), Alloc());
    KemDataBufferWriteBytes(&b, payload.data(), (uint32_t)payload.size());
    std::vector<Block> out;
    if (KemRedRtpDecodeFromBuf(&packet, &b))
        for (uint32_t i = 0; i < KemVector_KemRedRtpBlockSize(&packet.blocks); ++i)
        {
            const KemRedRtpBlock* k = KemVector_KemRedRtpBlockAt(&packet.blocks, i);
            // The bytes are copied out here because the packet and the buffer are destroyed before
            // the return.
            out.push_back({k->payloadType, k->timestampOffset,
                           std::vector<uint8_t>(k->data.data, k->data.data + k->data.length)});
        }
    KemDataBufferDestruct(&b);
    KemRedRtpPacketDestruct(&packet);
    return out;
}

std::vector<uint8_t> MuLaw(const std::vector<int16_t>& s)
{
    std::vector<uint8_t> b(s.size());
    KemG711EncodeMuLaw(s.data(), (uint32_t)s.size(), b.data());
    return b;
}

TEST(KemRedPlugIn, EncoderSendsEachFrameWithTheOneBeforeAndCodesSharedFramesOnce)
{
    struct Case
    {
        const char* name;
        std::initializer_list<uint32_t> bindings;
        uint32_t codedPerFrame; // once the list is full
    };
    for (const Case& c : {Case{"equal bindings", {0, 0}, 1}, Case{"different bindings", {8, 0}, 2}})
    {
        SCOPED_TRACE(c.name);
        RedMedia red(c.bindings);
        KemMediaSource source{};
        KemEncoderPlugInBase* e =
            KemRedEncoderPlugInConstructWith(&source, &red.media, nullptr, nullptr, Alloc(), ResolveEncoder, nullptr);
        ASSERT_NE(e, nullptr);
        e->sendOverride = RecordSend;
        Sent().clear();
        std::vector<uint32_t> coded;
        for (uint32_t k = 0; k < 4; ++k)
        {
            std::vector<int16_t> s = FrameOf(k);
            PcmFrame f(s.data(), 160, 8000, 1);
            // Reset before each frame, so the number pushed below belongs to that frame alone.
            g_coded = 0;
            EXPECT_TRUE(e->operations->processFrame(e, &f.frame));
            coded.push_back(g_coded);
        }
        // Nothing for the first frame; then (previous frame, offset 160) and (this frame, 0).
        ASSERT_EQ(Sent().size(), 3u);
        for (uint32_t p = 0; p < 3; ++p)
        {
            std::vector<Block> blocks = Blocks(Sent()[p].bytes);
            ASSERT_EQ(blocks.size(), 2u);
            EXPECT_EQ(blocks[0].payloadType, *c.bindings.begin());
            // The offset is in samples: one frame of 160, or 20 ms at 8000 Hz.
            EXPECT_EQ(blocks[0].offset, 160);
            EXPECT_EQ(blocks[0].data, MuLaw(FrameOf(p)));
            EXPECT_EQ(blocks[1].payloadType, 0);
            EXPECT_EQ(blocks[1].offset, 0);
            EXPECT_EQ(blocks[1].data, MuLaw(FrameOf(p + 1)));
            EXPECT_EQ(Sent()[p].increment, 160u);
        }
        // The first frame only fills the list and is not coded. The second codes both frames. From
        // then on, equal bindings reuse the coding made when the older frame was primary, while
        // with 8 and 0 that frame was coded only for type 0 and must be coded again for type 8.
        EXPECT_EQ(coded, (std::vector<uint32_t>{0, 2, c.codedPerFrame, c.codedPerFrame}));
        KemEncoderPlugInRelease(e);
    }
}

TEST(KemRedPlugIn, ConstructionFailsWholeOnAMissingOrMismatchedBinding)
{
    KemAudioPlugInInitialize();
    kem_test::KemLogCapture log("error@KemRedEncoderPlugIn,error@KemRedDecoderPlugIn");
    KemMediaSource source{};
    {
        // Binding 0 resolves and 96 does not; one failing binding is enough for a null result.
        RedMedia red({0, 96});
        EXPECT_EQ(
            KemRedEncoderPlugInConstructWith(&source, &red.media, nullptr, nullptr, Alloc(), ResolveEncoder, nullptr),
            nullptr);
        EXPECT_EQ(
            KemRedDecoderPlugInConstructWith(&source, &red.media, nullptr, nullptr, Alloc(), ResolveDecoder, nullptr),
            nullptr);
        EXPECT_EQ(log.Count("No encoder plug-in registered for binding 96"), 1u);
        EXPECT_EQ(log.Count("No decoder plug-in registered for binding 96"), 1u);
    }
    {
        // The binding resolves this time, but its 8000 Hz differs from the rate of the RED media.
        RedMedia red({0}, 16000);
        EXPECT_EQ(
            KemRedEncoderPlugInConstructWith(&source, &red.media, nullptr, nullptr, Alloc(), ResolveEncoder, nullptr),
            nullptr);
        EXPECT_EQ(log.Count("RED Sample Rate of 16000 does not match 8000 PCMU encoder"), 1u);
    }
    {
        RedMedia red({});
        red.media.hasBindings = 0;
        EXPECT_EQ(
            KemRedDecoderPlugInConstructWith(&source, &red.media, nullptr, nullptr, Alloc(), ResolveDecoder, nullptr),
            nullptr);
        EXPECT_EQ(log.Count("No bindings for "), 1u);
    }
}

TEST(KemRedPlugIn, DecoderRecoversALostPacketFromTheNextOnesRedundantBlock)
{
    KemAudioPlugInInitialize();
    RedMedia red({0, 0});
    KemMediaSource source{};
    KemEncoderPlugInBase* e =
        KemRedEncoderPlugInConstructWith(&source, &red.media, nullptr, nullptr, Alloc(), ResolveEncoder, nullptr);
    ASSERT_NE(e, nullptr);
    e->sendOverride = RecordSend;
    Sent().clear();
    for (uint32_t k = 0; k < 5; ++k)
    {
        std::vector<int16_t> s = FrameOf(k);
        PcmFrame f(s.data(), 160, 8000, 1);
        e->operations->processFrame(e, &f.frame);
    }
    KemEncoderPlugInRelease(e);
    ASSERT_EQ(Sent().size(), 4u); // packet p carries frames p and p + 1 (primary)

    kem_test::KemLogCapture log("all@KemRedDecoderPlugIn");
    KemDecoderPlugInBase* base =
        KemRedDecoderPlugInConstructWith(&source, &red.media, nullptr, nullptr, Alloc(), ResolveDecoder, nullptr);
    ASSERT_NE(base, nullptr);
    auto* d = reinterpret_cast<KemRedDecoderPlugIn*>(base);
    // Equal bindings still get an inner decoder each.
    ASSERT_EQ(d->decoderCount, 2u);
    Recorder frames, red_counts;
    // One recorder serves both inner decoders, so the order of frames across them can be checked;
    // the losses counted by the RED decoder itself go to a separate one.
    for (uint32_t i = 0; i < d->decoderCount; ++i)
        reinterpret_cast<KemPcmuDecoderPlugIn*>(d->decoders[i])->observer = frames.observer;
    d->observer = red_counts.observer;

    auto receive = [&](uint16_t sequence)
    {
        // The packet time is that of the primary block, and the redundant block lies 160 before
        // it: packet 3 has 1480 and its redundant block 1320, the time of the lost packet 2.
        Packet p(sequence, 1000 + 160 * sequence, Sent()[sequence].bytes);
        return KemRedDecoderPlugInReceiveFrame(d, &p.header, &p.map);
    };
    EXPECT_TRUE(receive(0));
    EXPECT_TRUE(receive(1));
    EXPECT_TRUE(receive(3)); // 2 lost: its primary is 3's redundant block
    EXPECT_TRUE(receive(3)); // a duplicate passes the sequence test but decodes nothing
    // Packet 1 is older than the last one accepted, 3, and is refused, unlike the duplicate above.
    EXPECT_FALSE(receive(1));
    std::vector<int16_t> firsts;
    for (const DecodedFrame& f : frames.frames)
        firsts.push_back(f.samples[0]);
    uint8_t code;
    // Mu-law loses precision, so the expected value is the frame's sample after coding and
    // decoding, not the sample itself.
    auto decoded = [&](uint32_t k)
    {
        const int16_t v = FrameOf(k)[0];
        KemG711EncodeMuLaw(&v, 1, &code);
        int16_t back;
        KemG711Converter conv;
        KemG711ConverterConstruct(&conv, Alloc());
        back = conv.muLaw[code];
        KemG711ConverterDestruct(&conv);
        return back;
    };
    // Packets 0 and 1 give their primary frames 1 and 2, and packet 3 gives first its redundant
    // frame 3 and then frame 4. Frame 0 was only ever a redundant block, in packet 0, and does not
    // appear.
    EXPECT_EQ(firsts, (std::vector<int16_t>{decoded(1), decoded(2), decoded(3), decoded(4)}));
    // Packet 2 counts as missing even though its audio was recovered.
    EXPECT_EQ(red_counts.missing, 1u);
    EXPECT_EQ(log.Count(" Redundant Frame found with timestamp:" + std::to_string(1000 + 160 * 2)), 1u);
    EXPECT_EQ(log.Count("Dropping an out of order packet"), 1u);

    // A block of a payload type no inner decoder has.
    std::vector<uint8_t> unknown = {0x61, 1, 2, 3}; // primary header of type 97, then data
    Packet p(10, 1000 + 1600, unknown);
    // The packet is newer than 3 and is accepted; that its block could not be decoded shows only
    // in the log.
    EXPECT_TRUE(KemRedDecoderPlugInReceiveFrame(d, &p.header, &p.map));
    EXPECT_EQ(log.Count(" Failed to decode a frame with timestamp:" + std::to_string(1000 + 1600) + " sequence: 10"),
              1u);
    KemDecoderPlugInRelease(base);
}

} // namespace

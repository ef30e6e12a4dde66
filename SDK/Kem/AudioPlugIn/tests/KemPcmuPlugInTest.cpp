/*
 * Checks the G.711 conversion first on its own and then through the PCMU plug-ins built on it. The
 * converter tests compare the decode tables with ffmpeg, which must be on the path, and bound the
 * round-trip error of all 16-bit samples by the width of the segment they fall in. The plug-in
 * tests feed packets or frames in and read the results from a Recorder or from the Sent() list.
 * That list outlives a single test, so it is cleared before use.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "AudioPlugIn/KemPcmuPlugIn.h"
#include "KemAudioPlugInTestSupport.h"

using namespace kem_audio_plugin_test;

namespace
{

struct Converter
{
    KemG711Converter c;
    // A failed construction is recorded by EXPECT, as the ASSERT macros cannot be used in a
    // constructor.
    Converter() { EXPECT_TRUE(KemG711ConverterConstruct(&c, Alloc())); }
    ~Converter() { KemG711ConverterDestruct(&c); }
};

// The segment step (quantisation interval) of a linear magnitude for each law.
int32_t MuLawStep(int32_t magnitude)
{
    // The clip and the bias add up to at most 32767, so bit 14 is the highest that can be set; the
    // bias alone sets bit 7, so segment 0 needs no test in the loop.
    int32_t biased = std::min(magnitude, 32635) + 132;
    int segment = 0;
    // The highest set bit selects the segment: magnitude 1000 gives 1132, whose top bit is 10, so
    // the segment is 3 and the step 8 << 3 = 64.
    for (int k = 14; k >= 8; --k)
        if (biased & (1 << k))
        {
            segment = k - 7;
            break;
        }
    return 8 << segment;
}

TEST(KemG711Converter, TablesMatchFfmpegOnEveryCode)
{
    TempDir dir;
    // Each code sits at its own index, so sample i of the ffmpeg output is the decoding of code i.
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = (uint8_t)i;
    ASSERT_TRUE(WriteFileBytes(dir.File("codes"), codes.data(), codes.size()));
    Converter conv;
    struct Law
    {
        const char* format;
        KemDataBuffer* (*decode)(KemG711Converter*, const uint8_t*, uint32_t);
    };
    for (const Law& law : {Law{"mulaw", KemG711ConverterDecodeMuLaw}, Law{"alaw", KemG711ConverterDecodeALaw}})
    {
        SCOPED_TRACE(law.format);
        const std::string out = dir.File("out.raw");
        // The input has no header, so law, rate and channel count are given as options; -y lets
        // the second law overwrite the output of the first.
        ASSERT_TRUE(RunCommand(std::string("ffmpeg -nostdin -y -f ") + law.format + " -ar 8000 -ac 1 -i " +
                               dir.File("codes") + " -f s16le " + out));
        std::vector<int16_t> reference = ReadS16(out);
        ASSERT_EQ(reference.size(), 256u);
        KemDataBuffer* ours = law.decode(&conv.c, codes.data(), 256);
        ASSERT_NE(ours, nullptr);
        ASSERT_EQ(ours->length, 512u);
        // The reference is little-endian, so this byte comparison presumes a little-endian host.
        EXPECT_EQ(memcmp(ours->data, reference.data(), 512), 0);
    }
}

TEST(KemG711Converter, MuLawEncoderTruncatesAndRoundTripsWithinItsStep)
{
    struct Case
    {
        int16_t sample;
        uint8_t code;
    };
    for (const Case& c : {Case{0, 0xFF}, Case{32767, 0x80}, Case{-32768, 0x00}})
    {
        uint8_t byte;
        KemG711EncodeMuLaw(&c.sample, 1, &byte);
        EXPECT_EQ(byte, c.code) << c.sample;
    }
    Converter conv;
    // Mu-law has two codes for zero, 0xFF and 0x7F, and its extremes decode to 32124 in magnitude,
    // not to full scale.
    EXPECT_EQ(conv.c.muLaw[0xFF], 0);
    EXPECT_EQ(conv.c.muLaw[0x7F], 0);
    EXPECT_EQ(conv.c.muLaw[0x00], -32124);
    EXPECT_EQ(conv.c.muLaw[0x80], 32124);
    // The counter is wider than the sample because an int16_t could never exceed 32767 and the
    // loop would not end.
    for (int32_t s = -32768; s <= 32767; ++s)
    {
        const int16_t sample = (int16_t)s;
        uint8_t byte;
        KemG711EncodeMuLaw(&sample, 1, &byte);
        const int32_t back = conv.c.muLaw[byte];
        // Samples beyond 32635 are measured from the clip level: 32767 is compared as 32635, and
        // its decoded 32124 is 511 away, within the top step of 1024.
        const int32_t clipped = std::max(-32635, std::min(32635, s));
        ASSERT_LE(std::abs(back - clipped), MuLawStep(std::abs(clipped))) << s;
        // Zero is accepted for either sign, since a small negative sample may decode to it.
        ASSERT_TRUE((back >= 0) == (s >= 0) || back == 0) << s;
    }
}

TEST(KemG711Converter, ALawEncoderRoundTripsWithinItsStep)
{
    Converter conv;
    for (int32_t s = -32768; s <= 32767; ++s)
    {
        const int16_t sample = (int16_t)s;
        uint8_t byte;
        KemG711EncodeALaw(&sample, 1, &byte);
        const int32_t back = conv.c.aLaw[byte];
        // The magnitude of -32768 does not fit 16 bits, so it is capped to the largest positive
        // sample.
        const int32_t magnitude = std::min(std::abs(s), 32767);
        int32_t step = 16;
        // The step is 16 below 512 and doubles at each power of two from there: 1000 passes only
        // the limit 512 and gets 32, while 32767 passes six limits and gets 1024.
        for (int32_t limit = 512; limit <= 16384 && magnitude >= limit; limit *= 2)
            step *= 2;
        ASSERT_LE(std::abs(back - s), step) << s;
    }
}

TEST(KemG711Converter, OutputStorageGrowsToTheExactSizeAndIsNotOverwrittenWhileShared)
{
    Converter conv;
    // One code more than the first call decodes, so the second call needs 1026 bytes where the
    // storage has 1024 and has to grow.
    std::vector<uint8_t> bytes(513, 0x80);
    KemDataBuffer* small = KemG711ConverterDecodeMuLaw(&conv.c, bytes.data(), 512);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(KemDataBufferGetCapacity(small), 1024u);
    KemDataBuffer* big = KemG711ConverterDecodeMuLaw(&conv.c, bytes.data(), 513);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(KemDataBufferGetCapacity(big), 1026u);
    EXPECT_EQ(big->length, 1026u);

    // A frame still holding the samples keeps them when the next packet is decoded.
    KemDataBuffer held;
    KemDataBufferConstructCopy(&held, big);
    std::vector<uint8_t> zeros(10, 0xFF);
    KemG711ConverterDecodeMuLaw(&conv.c, zeros.data(), 10);
    // Code 0x80 decodes to 32124 and the later 0xFF codes to 0, so a reused storage would show up
    // here as 0.
    EXPECT_EQ(reinterpret_cast<int16_t*>(held.data)[0], 32124);
    KemDataBufferDestruct(&held);
}

// A PCMU decoder at 8000 Hz whose output and loss counts go to rec.
struct PcmuDecoder
{
    KemMedia media;
    KemPcmuDecoderPlugIn* d = nullptr;
    Recorder rec;
    PcmuDecoder()
    {
        KemMediaConstruct(&media, 0, "PCMU", Alloc());
        media.clockRate = 8000;
        KemMediaSource source{};
        d = reinterpret_cast<KemPcmuDecoderPlugIn*>(
            KemPcmuDecoderPlugInGetOps()->construct(&source, &media, nullptr, nullptr, Alloc()));
        EXPECT_NE(d, nullptr);
        d->observer = rec.observer;
    }
    // The body runs before the members are destroyed, so the recorder is still alive while the
    // decoder is released.
    ~PcmuDecoder()
    {
        KemDecoderPlugInRelease(&d->base);
        KemMediaDestruct(&media);
    }
    bool Receive(uint16_t sequence, uint32_t timestamp, const std::vector<uint8_t>& bytes, bool present = true)
    {
        // The packet lives only for this call; the decoder gets pointers into it.
        Packet p(sequence, timestamp, bytes, present);
        return KemPcmuDecoderPlugInReceiveFrame(d, &p.header, &p.map);
    }
};

TEST(KemPcmuDecoderPlugIn, DecodesEveryPacketAndCountsGapsBelowTwenty)
{
    PcmuDecoder dec;
    std::vector<uint8_t> payload(160, 0x00);
    EXPECT_TRUE(dec.Receive(40000, 0, payload));
    ASSERT_EQ(dec.rec.frames.size(), 1u);
    EXPECT_EQ(dec.rec.frames[0].samples.size(), 160u);
    EXPECT_EQ(dec.rec.frames[0].rate, 8000u);
    EXPECT_EQ(dec.rec.frames[0].channels, 1u);
    EXPECT_EQ(dec.rec.frames[0].samples[0], -32124);

    struct Step
    {
        uint16_t sequence;
        bool present;
        bool result;
        uint32_t missingAfter;
    };
    // The steps build on each other. From 40000 to 40020 the 19 numbers between are counted as
    // missing; from 40020 to 40041 there are 20, which reaches the limit and adds nothing. Had
    // 40042 not moved the state, 40043 would raise the count to 20.
    const Step steps[] = {
        {40000, true, false, 0},   // repeated
        {39990, true, false, 0},   // older
        {40020, true, true, 19},   // gap 19 counted
        {40041, true, true, 19},   // gap 20 not counted
        {40042, false, false, 19}, // no payload: dropped after the state moved
        {40043, true, true, 19},   // so this one is in order
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.sequence);
        EXPECT_EQ(dec.Receive(s.sequence, s.sequence * 160u, payload, s.present), s.result);
        EXPECT_EQ(dec.rec.missing, s.missingAfter);
    }
    // The number is the next in order, so the refusal comes from the empty payload alone.
    EXPECT_FALSE(dec.Receive(40044, 0, {})); // empty payload
}

TEST(KemPcmuDecoderPlugIn, SequenceWrapsWithoutADrop)
{
    PcmuDecoder dec;
    std::vector<uint8_t> payload(160, 0xFF);
    EXPECT_TRUE(dec.Receive(65535, 0, payload));
    // Number 0 directly follows 65535; a plain comparison would take it for an old packet.
    EXPECT_TRUE(dec.Receive(0, 160, payload));
    EXPECT_EQ(dec.rec.missing, 0u);
    EXPECT_EQ(dec.rec.frames.size(), 2u);
}

TEST(KemPcmuEncoderPlugIn, EncodesEachFrameIntoOnePayloadThroughItsTable)
{
    KemMedia media;
    KemMediaConstruct(&media, 0, "PCMU", Alloc());
    media.clockRate = 8000;
    KemMediaSource source{};
    const KemEncoderPlugIn* ops = KemPcmuEncoderPlugInGetOps();
    KemEncoderPlugInBase* e = ops->construct(&source, &media, nullptr, nullptr, Alloc());
    ASSERT_NE(e, nullptr);
    // The override diverts payloads into Sent(), so no owner is needed and null was passed for it.
    e->sendOverride = RecordSend;
    Sent().clear();

    std::vector<int16_t> samples(160);
    // The values climb from -32768 in strides of 977 and wrap at the top, sweeping the 16-bit
    // range more than twice in 160 samples.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (int16_t)((i * 977) % 65536 - 32768);
    PcmFrame frame(samples.data(), 160, 8000, 1);
    EXPECT_TRUE(ops->processFrame(e, &frame.frame));
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].increment, 160u);
    std::vector<uint8_t> expected(160);
    KemG711EncodeMuLaw(samples.data(), 160, expected.data());
    EXPECT_EQ(Sent()[0].bytes, expected);

    // A frame without samples is accepted but sends nothing, so the count stays at one.
    PcmFrame empty(nullptr, 0, 8000, 1);
    EXPECT_TRUE(ops->processFrame(e, &empty.frame));
    EXPECT_EQ(Sent().size(), 1u);

    KemMediaFormat format;
    ASSERT_TRUE(ops->getPreferredFormat(ops, &format));
    EXPECT_EQ(format.value, KemMediaFormatCode("*PCM"));
    EXPECT_EQ(ops->getConstant(e), 1u);
    EXPECT_FALSE(ops->isRetransmissionWanted(e, 1));

    KemEncoderPlugInRelease(e);
    KemMediaDestruct(&media);
}

} // namespace

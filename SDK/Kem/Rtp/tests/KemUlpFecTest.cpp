// ULP FEC packets (reading, writing, adding, subtracting, recovering) and the receiver's
// window. Recovered packets are compared with the originals byte for byte; the media of
// these tests carry CSRCs, header extensions and padding so that every recovered field
// is exercised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemUlpFecReceiver.h"
#include "Rtp/KemUlpFecRtp.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "Rtp/testing/KemUlpFecTestSupport.h"

using kem_rtp_test::BufferOf;
using kem_rtp_test::BytesOf;
using kem_rtp_test::Hex;
using kem_rtp_test::MediaPacket;
using kem_rtp_test::ToHex;

namespace
{

// The FEC payload carries no SSRC, so recovery is told which one to write. MediaBytes puts the
// same value into its packets, which is what lets a recovered header match byte for byte.
const uint32_t kSsrc = 0x5A5A0001;

// A media packet whose every field depends on its number: CSRCs, extension and padding
// come and go, payload lengths differ.
std::string MediaBytes(uint16_t seq)
{
    // The moduli 3, 4, 5, 7 and 37 share no factor, so neighbouring numbers mix the features
    // differently. For 100: one CSRC, an extension, no padding, first byte 0x91; marker set with
    // type 96, second byte 0xE0; one extension word and 20 + 26 = 46 payload bytes.
    const uint32_t cc = seq % 3;
    const bool ext = seq % 4 == 0;
    const bool pad = seq % 7 == 0;
    std::string p;
    p.push_back((char)(0x80 | (pad ? 0x20 : 0) | (ext ? 0x10 : 0) | cc));
    p.push_back((char)((seq % 5 == 0 ? 0x80 : 0) | (96 + seq % 2)));
    p += std::string{(char)(seq >> 8), (char)seq};
    const uint32_t ts = seq * 3000u;
    p += std::string{(char)(ts >> 24), (char)(ts >> 16), (char)(ts >> 8), (char)ts};
    p += std::string{(char)(kSsrc >> 24), (char)(kSsrc >> 16), (char)(kSsrc >> 8), (char)kSsrc};
    for (uint32_t i = 0; i < cc; ++i)
        p += std::string{(char)0xC0, (char)i, (char)(seq >> 8), (char)seq};
    if (ext)
    {
        // The length field counts 32-bit words after the four-byte extension header and may be 0:
        // 12 has an extension with no words, 100 has one word, 8 has two.
        const uint32_t words = seq % 3;
        p += Hex("BE DE") + std::string{0, (char)words};
        for (uint32_t i = 0; i < 4 * words; ++i)
            p.push_back((char)(seq * 7 + i));
    }
    const uint32_t n = 20 + seq % 37;
    for (uint32_t i = 0; i < n; ++i)
        p.push_back((char)(seq * 13 + i * 3));
    // The last padding byte counts the padding including itself, here 3. The explicit length is
    // needed because a plain C string would end at the first zero byte.
    if (pad)
        p += std::string("\0\0\3", 3);
    return p;
}

// Shared by all tests here: every packet and buffer draws on alloc_, so TearDown can tell a leak
// or a bad free in whichever test caused it. Tests therefore have to destruct what they construct,
// on refusal paths too.
class UlpFecTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemMediaInitialize()); }
    void TearDown() override
    {
        // The cached packets hold blocks of alloc_, so they go before the count; what is still
        // live afterwards was left behind by the test.
        media_.clear();
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
        KemMediaUninitialize();
    }

    // Builds a packet on first use and keeps it. The map holds pointers, so a returned reference
    // stays good while further packets are added, until media_ is cleared. Asking for a packet
    // beforehand also keeps its allocations out of a later measurement.
    const MediaPacket& Media(uint16_t seq)
    {
        auto& m = media_[seq];
        if (!m)
        {
            m.reset(new MediaPacket(MediaBytes(seq), alloc_.get()));
            EXPECT_TRUE(m->ok);
        }
        return *m;
    }

    // Our FEC payload over the given media packets.
    std::string FecOver(const std::vector<uint16_t>& seqs)
    {
        // The checks here are EXPECT and not ASSERT because a fatal gtest assertion returns
        // without a value, which a function returning a string cannot do. The result is a copy, so
        // both the packet and the encoded buffer can be released before returning.
        KemUlpFecPacket f;
        KemUlpFecPacketConstruct(&f, alloc_.get());
        for (uint16_t s : seqs)
            EXPECT_TRUE(KemUlpFecPacketAddMediaPacket(&f, &Media(s).header, &Media(s).payload)) << s;
        KemDataBuffer out;
        KemDataBufferConstruct(&out, 0, nullptr);
        EXPECT_TRUE(KemUlpFecPacketEncode(&f, &out, alloc_.get()));
        // Ties the size prediction to what the encoder wrote; MaskSpanAndLongMask relies on the
        // prediction alone.
        EXPECT_EQ(out.length, KemUlpFecPacketEncodedSize(&f));
        const std::string bytes = BytesOf(&out);
        KemDataBufferDestruct(&out);
        KemUlpFecPacketDestruct(&f);
        return bytes;
    }

    KemTestAllocator alloc_;
    std::map<uint16_t, std::unique_ptr<MediaPacket>> media_;
};

TEST_F(UlpFecTest, WritesTheFecPayloadOfRfc5109)
{
    // Two packets of one frame, worked out by hand: M recovery 0 ^ 1, PT 96 ^ 96, TS equal,
    // length recovery 3 ^ 2, protection length 3, mask 11 at the top, payload XOR.
    MediaPacket a(Hex("80 60 00 64 00 00 03 E8 11 11 11 11 01 02 03"), alloc_.get());
    MediaPacket b(Hex("80 E0 00 65 00 00 03 E8 11 11 11 11 10 20"), alloc_.get());
    KemUlpFecPacket f;
    KemUlpFecPacketConstruct(&f, alloc_.get());
    // The later packet goes in first, so the base starts at 101 and the second add has to move it
    // to 100 and shift the mask bit already set.
    ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(&f, &b.header, &b.payload));
    ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(&f, &a.header, &a.payload)); // earlier: re-based
    EXPECT_EQ(f.snBase, 100);
    KemDataBuffer out;
    KemDataBufferConstruct(&out, 0, nullptr);
    ASSERT_TRUE(KemUlpFecPacketEncode(&f, &out, alloc_.get()));
    // The shorter payload counts as padded with zeros: 01 ^ 10 = 11, 02 ^ 20 = 22, 03 ^ nothing =
    // 03. Bytes 2 and 3 are the base 0x0064 = 100, and C0 00 marks base + 0 and base + 1.
    EXPECT_EQ(ToHex(BytesOf(&out)), ToHex(Hex("00 80 00 64 00 00 00 00 00 01 00 03 C0 00 11 22 03")));
    KemDataBufferDestruct(&out);
    KemUlpFecPacketDestruct(&f);
}

TEST_F(UlpFecTest, MaskSpanAndLongMask)
{
    KemUlpFecPacket f;
    KemUlpFecPacketConstruct(&f, alloc_.get());
    // 100 to 115 are exactly 16 numbers, the most a short mask holds. The level header is then 2
    // length bytes and 2 mask bytes; number 116 is the 17th and turns the mask into 6 bytes, hence
    // 4 against 8 below.
    for (uint16_t s = 100; s <= 115; ++s)
        ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(&f, &Media(s).header, &Media(s).payload));
    EXPECT_EQ(KemUlpFecPacketEncodedSize(&f), 10 + 4 + f.payload.length); // 16-bit mask
    EXPECT_FALSE(KemUlpFecPacketCanAdd(&f, 110));                         // already in
    ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(&f, &Media(116).header, &Media(116).payload));
    EXPECT_EQ(KemUlpFecPacketEncodedSize(&f), 10 + 8 + f.payload.length); // now L = 1
    // The limit is 48 numbers from first to last, both included: 100 to 147 is 48. It applies to
    // whichever end the new number extends, so 69 is the lowest that still fits with 116 as the
    // last.
    EXPECT_TRUE(KemUlpFecPacketCanAdd(&f, 147));
    EXPECT_FALSE(KemUlpFecPacketCanAdd(&f, 148)); // span 49
    // A refused add must leave the packet as it was; the first and last numbers checked below are
    // still 100 and 116.
    EXPECT_FALSE(KemUlpFecPacketAddMediaPacket(&f, &Media(148).header, &Media(148).payload));
    EXPECT_TRUE(KemUlpFecPacketCanAdd(&f, 69)); // 69 .. 116 spans 48
    EXPECT_FALSE(KemUlpFecPacketCanAdd(&f, 68));
    EXPECT_EQ(KemUlpFecPacketFirstSeq(&f), 100);
    EXPECT_EQ(KemUlpFecPacketLastSeq(&f), 116);
    EXPECT_FALSE(KemUlpFecPacketHasOneLeft(&f));
    KemUlpFecPacketDestruct(&f);

    // Across the wrap: 65530 .. 9 fits a 16-bit mask.
    KemUlpFecPacketConstruct(&f, alloc_.get());
    // The loop tests for inequality because s wraps from 65535 to 0; a less-than test would stop
    // it at once. It adds 6 numbers before the wrap and 10 after, 16 in all.
    for (uint16_t s = 65530; s != 10; ++s)
        ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(&f, &Media(s).header, &Media(s).payload)) << s;
    EXPECT_EQ(f.snBase, 65530);
    // The mask is kept as 48 bits with the base at the top bit, whatever width is written, so 16
    // packets in a row fill the upper 16 of the 48. The last number is 9 although it is
    // numerically the smallest region: order is counted from the base.
    EXPECT_EQ(f.protectionMask, 0xFFFF00000000ull);
    EXPECT_EQ(KemUlpFecPacketLastSeq(&f), 9);
    EXPECT_TRUE(KemUlpFecPacketIsProtected(&f, 0));
    EXPECT_FALSE(KemUlpFecPacketIsProtected(&f, 10));
    KemUlpFecPacketDestruct(&f);
}

TEST_F(UlpFecTest, ReadsOnlyWellFormedPayloads)
{
    // The expected mask is the 48-bit form, so a short mask 80 00 reads as 0x800000000000. The
    // protection value is the payload length after parsing. In rows with ok false the remaining
    // columns are not looked at.
    struct Row
    {
        const char* hex;
        bool ok;
        uint64_t mask;
        uint32_t protection;
        bool layersLogged;
    };
    // Ten header bytes come first, with the base in bytes 2 and 3 and the length recovery in bytes
    // 8 and 9. Then come a two-byte protection length and a mask of 2 bytes, or 6 when bit 0x40 of
    // the first byte is set. That makes 14 or 18 bytes the least that can parse.
    const Row rows[] = {
        {"00 00 00 64 00 00 00 00 00 00 00 00 80", false, 0, 0, false},                   // 13 bytes
        {"00 00 00 64 00 00 00 00 00 00 00 00 80 00", true, 0x800000000000ull, 0, false}, // 14 bytes, L = 0
        {"40 00 00 64 00 00 00 00 00 00 00 00 80 00 00 00", false, 0, 0, false},          // L = 1 needs 6 mask bytes
        {"40 00 00 64 00 00 00 00 00 00 00 00 80 00 00 00 00 01", true, 0x800000000001ull, 0, false},
        {"00 00 00 64 00 00 00 00 00 02 00 03 C0 00 AA BB", false, 0, 0, false}, // 3 claimed, 2 there
        {"00 00 00 64 00 00 00 00 00 02 00 02 C0 00 AA BB", true, 0xC00000000000ull, 2, false},
        {"00 00 00 64 00 00 00 00 00 02 00 02 C0 00 AA BB CC", true, 0xC00000000000ull, 2, true},
        {"80 00 00 64 00 00 00 00 00 02 00 02 C0 00 AA BB", true, 0xC00000000000ull, 2, false}, // E not checked
        {"00 00 00 64 00 00 00 00 00 02 FF FF C0 00 AA BB", false, 0, 0, false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.hex);
        // The capture belongs to one row: the row following the one with an extra byte expects the
        // message to be absent.
        kem_rtp_test::LogCapture log;
        KemDataBuffer b = BufferOf(Hex(r.hex), alloc_.get());
        KemUlpFecPacket f;
        const bool ok = KemUlpFecPacketConstructFromPayload(&f, &b, alloc_.get()) != nullptr;
        EXPECT_EQ(ok, r.ok);
        // A construct that fails returns null and must have kept nothing, since f is destructed
        // only on success; anything left would show in TearDown.
        if (ok)
        {
            EXPECT_EQ(f.protectionMask, r.mask);
            EXPECT_EQ(f.payload.length, r.protection);
            EXPECT_EQ(f.snBase, 100);
            EXPECT_EQ(log.Contains("Ignoring FEC layers 1+ (1 extra bytes) in ULP FEC packet"), r.layersLogged);
            KemUlpFecPacketDestruct(&f);
        }
        KemDataBufferDestruct(&b);
    }
}

// The groups cover a run with mixed features, extensions throughout with a span of 25 that needs
// the long mask, padding throughout, the number wrap, the full span of 48 (40 to 87) and a single
// packet. In the last, nothing is subtracted and the FEC payload alone yields the packet.
TEST_F(UlpFecTest, EveryProtectedPacketIsRecoveredWhole)
{
    // Groups with every mix of CSRCs, extensions, padding and lengths; each member lost in
    // turn comes back byte for byte from the written and re-read FEC payload.
    const std::vector<std::vector<uint16_t>> groups = {
        {100, 101, 102, 103}, {4, 8, 12, 16, 20, 24, 28}, {7, 14, 21}, {65533, 65534, 65535, 0, 1, 2}, {40, 87}, {9}};
    for (const auto& group : groups)
    {
        const std::string payload = FecOver(group);
        for (uint16_t lost : group)
        {
            SCOPED_TRACE(lost);
            KemDataBuffer b = BufferOf(payload, alloc_.get());
            KemUlpFecPacket f;
            ASSERT_TRUE(KemUlpFecPacketConstructFromPayload(&f, &b, alloc_.get()));
            for (uint16_t s : group)
            {
                if (s != lost)
                {
                    ASSERT_TRUE(KemUlpFecPacketSubtractMediaPacket(&f, &Media(s).header, &Media(s).payload));
                    // XOR undoes itself, so subtracting a packet twice would put it back into the
                    // sum. The second call has to be refused because the number is no longer
                    // marked as protected.
                    EXPECT_FALSE(KemUlpFecPacketSubtractMediaPacket(&f, &Media(s).header, &Media(s).payload));
                }
            }
            // A number that was never in the group must be refused as well, and without disturbing
            // the sum, since the recovery below still has to be exact.
            EXPECT_FALSE(KemUlpFecPacketSubtractMediaPacket(&f, &Media(50000).header, &Media(50000).payload));
            ASSERT_TRUE(KemUlpFecPacketHasOneLeft(&f));
            KemRtpHeader h;
            KemRtpHeaderConstruct(&h, alloc_.get());
            KemDataBuffer p;
            KemDataBufferConstruct(&p, 0, nullptr);
            ASSERT_TRUE(KemUlpFecPacketRecover(&f, kSsrc, &h, &p));
            MediaPacket got(&h, &p);
            EXPECT_EQ(ToHex(got.Bytes()), ToHex(MediaBytes(lost)));
            // The received datagram itself is left as it came.
            EXPECT_EQ(BytesOf(&b), payload);
            KemDataBufferDestruct(&p);
            KemRtpHeaderDestruct(&h);
            KemUlpFecPacketDestruct(&f);
            KemDataBufferDestruct(&b);
        }
    }
}

// Each row parses without complaint, which the ASSERT on the construct confirms, so the refusal
// has to come from the recovery itself, where the XORed fields are first read as real lengths.
TEST_F(UlpFecTest, RecoveryRefusesWhatTheAccumulatorCannotHold)
{
    struct Row
    {
        const char* why;
        const char* hex; // FEC payload with one protected packet
    };
    // The sums behind the rows: 5 bytes wanted of 4; 3 CSRCs need 12 bytes of 8; the extension
    // needs 4 + 2 * 4 = 12 of 8; one CSRC takes 4 bytes while the recovered length is 2; mask C0
    // 00 still has two bits set.
    const Row rows[] = {
        {"length recovery beyond the payload", "00 00 00 01 00 00 00 00 00 05 00 04 80 00 01 02 03 04"},
        {"CSRCs beyond the payload", "03 00 00 01 00 00 00 00 00 08 00 08 80 00 01 02 03 04 05 06 07 08"},
        {"extension words beyond the payload", "10 00 00 01 00 00 00 00 00 08 00 08 80 00 BE DE 00 02 05 06 07 08"},
        {"length recovery shorter than the header bytes", "01 00 00 01 00 00 00 00 00 02 00 04 80 00 01 02 03 04"},
        {"two packets missing", "00 00 00 01 00 00 00 00 00 00 00 00 C0 00"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.why);
        KemDataBuffer b = BufferOf(Hex(r.hex), alloc_.get());
        KemUlpFecPacket f;
        ASSERT_TRUE(KemUlpFecPacketConstructFromPayload(&f, &b, alloc_.get()));
        KemRtpHeader h;
        KemRtpHeaderConstruct(&h, alloc_.get());
        KemDataBuffer p;
        KemDataBufferConstruct(&p, 0, nullptr);
        EXPECT_FALSE(KemUlpFecPacketRecover(&f, kSsrc, &h, &p));
        // The header and buffer are destructed after a refusal too, so a failed recovery must
        // leave both in a state that can be released.
        KemDataBufferDestruct(&p);
        KemRtpHeaderDestruct(&h);
        KemUlpFecPacketDestruct(&f);
        KemDataBufferDestruct(&b);
    }
}

TEST_F(UlpFecTest, ReplacingAHeaderMatchesAFecBuiltOnTheNewHeader)
{
    // The media connection rewrites the extension of a packet already added.
    MediaPacket before(Hex("90 60 00 08 00 00 00 10 11 11 11 11 BE DE 00 01 22 00 00 01 AA BB"), alloc_.get());
    MediaPacket after(Hex("90 E0 00 08 00 00 00 20 11 11 11 11 BE DE 00 01 22 FF FF FF AA BB"), alloc_.get());
    MediaPacket longer(Hex("90 E0 00 08 00 00 00 20 11 11 11 11 BE DE 00 02 22 FF FF FF 00 00 00 00 AA BB"),
                       alloc_.get());
    KemUlpFecPacket f, g;
    KemUlpFecPacketConstruct(&f, alloc_.get());
    KemUlpFecPacketConstruct(&g, alloc_.get());
    // Packet 9 is in both sums so that the replacement works on a real mixture, and adding 8 after
    // it moves the base as well.
    for (KemUlpFecPacket* x : {&f, &g})
        ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(x, &Media(9).header, &Media(9).payload));
    ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(&f, &before.header, &before.payload));
    ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(&g, &after.header, &after.payload));
    // A header of another length would shift the payload bytes behind it within the sum, so only
    // one of equal size can be swapped in; here it is two extension words against one. The next
    // call is refused because 10 is not protected. Both must leave f untouched, as it is compared
    // with g afterwards.
    EXPECT_FALSE(KemUlpFecPacketReplaceHeader(&f, &before.header, &longer.header));
    EXPECT_FALSE(KemUlpFecPacketReplaceHeader(&f, &Media(10).header, &Media(10).header));
    ASSERT_TRUE(KemUlpFecPacketReplaceHeader(&f, &before.header, &after.header));
    KemDataBuffer a, b;
    KemDataBufferConstruct(&a, 0, nullptr);
    KemDataBufferConstruct(&b, 0, nullptr);
    ASSERT_TRUE(KemUlpFecPacketEncode(&f, &a, alloc_.get()));
    ASSERT_TRUE(KemUlpFecPacketEncode(&g, &b, alloc_.get()));
    EXPECT_EQ(ToHex(BytesOf(&a)), ToHex(BytesOf(&b)));
    KemDataBufferDestruct(&a);
    KemDataBufferDestruct(&b);
    KemUlpFecPacketDestruct(&f);
    KemUlpFecPacketDestruct(&g);
}

// ---- receiver ---------------------------------------------------------------------------------

struct Event
{
    enum Kind
    {
        MediaIn,  // the media packets of seqs
        FecIn,    // one FEC packet over seqs
        RawFecIn, // the FEC payload in hex
        Window,   // resize to seqs[0]
    } kind;
    std::vector<uint16_t> seqs;
    bool expect = true;
    const char* hex = nullptr;
};

// Both ends are included and the range may cross the wrap: 65530 to 9 gives 16 numbers. The end is
// tested after the push, so equal ends give one number, and reaching 65535 just continues at 0.
std::vector<uint16_t> Range(uint16_t from, uint16_t to, std::set<uint16_t> except = {})
{
    std::vector<uint16_t> v;
    for (uint16_t s = from;; ++s)
    {
        if (!except.count(s))
            v.push_back(s);
        if (s == to)
            break;
    }
    return v;
}

// The log text must appear during the case and absentLog must not; null skips that check. The
// order in recovered matters, as it shows the direction in which a cascade ran.
struct WindowCase
{
    const char* name;
    uint32_t window;
    std::vector<Event> events;
    std::vector<uint16_t> recovered; // in the order the callback saw them
    const char* log;
    const char* absentLog = nullptr;
};

class UlpFecReceiverTest : public UlpFecTest
{
protected:
    static void OnRecovered(KemUlpFecReceiver*, void* self, const KemRtpHeader* header, const KemDataBuffer* payload)
    {
        auto* t = static_cast<UlpFecReceiverTest*>(self);
        MediaPacket got(header, payload);
        // Recorded before looking at got.ok, so a recovery still counts when only the test's own
        // copy failed.
        t->recovered_.push_back(header->sequenceNumber);
        if (got.ok) // the copy itself may meet an injected allocation failure
        {
            EXPECT_EQ(ToHex(got.Bytes()), ToHex(MediaBytes(header->sequenceNumber)));
        }
    }

    void Run(KemUlpFecReceiver* r, const Event& e)
    {
        switch (e.kind)
        {
        case Event::MediaIn:
            for (uint16_t s : e.seqs)
                EXPECT_EQ(KemUlpFecReceiverMediaPacketReceived(r, &Media(s).header, &Media(s).payload), e.expect) << s;
            break;
        case Event::FecIn:
        case Event::RawFecIn:
        {
            // The buffer is released right after the call, although the FEC packet may wait in the
            // window for media still to come. The receiver therefore has to hold on to the bytes
            // by itself.
            KemDataBuffer b = BufferOf(e.kind == Event::FecIn ? FecOver(e.seqs) : Hex(e.hex), alloc_.get());
            EXPECT_EQ(KemUlpFecReceiverFecPacketReceived(r, &b), e.expect);
            KemDataBufferDestruct(&b);
            break;
        }
        case Event::Window:
            EXPECT_TRUE(KemUlpFecReceiverSetFecWindow(r, e.seqs[0]));
            break;
        }
    }

    std::vector<uint16_t> recovered_;
};

// With newest number n and window w, the earliest kept is n - w + 1: 1000 and 256 give 745, 110
// and 4 give 107. Shrinking to 8 instead keeps 103 to 110, enough to recover 105. A FEC packet
// counts towards the newest too: 102 to 130 with a window of 16 would need 115 as the earliest, so
// its own first number is out of reach.
TEST_F(UlpFecReceiverTest, WindowCases)
{
    using E = Event;
    // Slots are shared by numbers a window apart: 101 and 117 both fall into slot 5 of 16. From
    // 100 to 40000 is 39900 forward, more than half of 65536, so it reads as a step back and
    // restarts. 84 is exactly 16 behind 100 and restarts too, after which 100 is forgotten and is
    // recovered again from its FEC packet. In the long cascade 14 yields 13, which yields 12, and
    // so on down to 10.
    const std::vector<WindowCase> cases = {
        {"a single loss is recovered",
         256,
         {{E::MediaIn, {100, 101, 103}}, {E::FecIn, {100, 101, 102, 103}}, {E::MediaIn, {102}}},
         {102},
         "received duplicate media packet seq=102"},
        {"a FEC packet waits for its media",
         256,
         {{E::FecIn, {100, 101, 102, 103}}, {E::MediaIn, {100, 101}}, {E::MediaIn, {103}}},
         {102},
         "could not recover any media packets (multiple source packets lost)"},
        {"a 48-bit mask", 256, {{E::MediaIn, Range(100, 147, {140})}, {E::FecIn, Range(100, 147)}}, {140}, nullptr},
        {"a 16-bit mask across the wrap",
         256,
         {{E::MediaIn, Range(65530, 9, {3})}, {E::FecIn, Range(65530, 9)}},
         {3},
         nullptr},
        {"a 48-bit mask across the wrap, media late",
         64,
         {{E::FecIn, Range(65500, 11)}, {E::MediaIn, Range(65500, 11, {65535})}},
         {65535},
         nullptr},
        {"redundant FEC is ignored",
         256,
         {{E::MediaIn, {100, 101}}, {E::FecIn, {100, 101}}},
         {},
         "Already have all protected packets in ULP FEC receiver"},
        {"FEC older than the window is ignored",
         256,
         {{E::MediaIn, {1000}}, {E::FecIn, Range(700, 710)}},
         {},
         "has earliest seq 745."},
        {"FEC reaching before the window is ignored",
         16,
         {{E::MediaIn, {100, 101}}, {E::FecIn, Range(102, 130, {103})}},
         {},
         "protecting seqs 102 - 130.  ULP FEC receiver"},
        {"FEC ahead of the media moves the window",
         16,
         {{E::MediaIn, {100}}, {E::FecIn, {120, 121}}, {E::MediaIn, {121}}},
         {120},
         nullptr},
        {"cascading recovery", 256, {{E::MediaIn, {2, 3}}, {E::FecIn, {0, 1}}, {E::FecIn, {0, 2, 3}}}, {0, 1}, nullptr},
        {"a cascade through several waiting packets",
         256,
         {{E::FecIn, {10, 11}}, {E::FecIn, {11, 12}}, {E::FecIn, {12, 13}}, {E::FecIn, {13, 14}}, {E::MediaIn, {14}}},
         {13, 12, 11, 10},
         nullptr},
        // Without the clearing, 117 and 20000 would be subtracted from the FEC packet that waited
        // in their slot for 101.
        {"the window passing a slot forgets what waited there",
         16,
         {{E::MediaIn, {100}}, {E::FecIn, {101, 102}}, {E::MediaIn, {117}}, {E::MediaIn, {102}}},
         {},
         nullptr,
         "error subtracting"},
        {"a jump far beyond the window",
         16,
         {{E::MediaIn, {100}}, {E::FecIn, {101, 102}}, {E::MediaIn, {20000}}, {E::FecIn, {19999, 20000}}},
         {19999},
         nullptr,
         "error subtracting"},
        {"a jump of more than half the numbers is a restart",
         16,
         {{E::MediaIn, {100}},
          {E::FecIn, {101, 102}},
          {E::MediaIn, {40000}},
          {E::MediaIn, {39999}},
          {E::FecIn, {39998, 39999}}},
         {39998},
         nullptr,
         "error subtracting"},
        {"a packet a window behind restarts the window",
         16,
         {{E::MediaIn, {100}}, {E::FecIn, {101, 102}}, {E::MediaIn, {84}}, {E::MediaIn, {101}}, {E::FecIn, {100, 101}}},
         {100},
         nullptr,
         "error subtracting"},
        {"a FEC packet protecting nothing",
         256,
         {{E::RawFecIn, {}, false, "00 00 00 64 00 00 00 00 00 00 00 00 00 00"}},
         {},
         "protects no packets!"},
        {"a malformed FEC payload",
         256,
         {{E::RawFecIn, {}, false, "00 00 00 64 00 00 00 00 00 00 00 00 80"}},
         {},
         "Error decoding ULP FEC packet for ULP FEC receiver"},
        {"no window, no FEC", 0, {{E::MediaIn, {1, 2}}, {E::FecIn, {1, 2, 3}, false}}, {}, nullptr},
        {"shrinking keeps the newest",
         256,
         {{E::MediaIn, Range(100, 110, {105})}, {E::Window, {8}}, {E::FecIn, {104, 105, 106}}},
         {105},
         "Resizing ULP FEC Receiver"},
        {"shrinking drops the older",
         256,
         {{E::MediaIn, Range(100, 110, {105})}, {E::Window, {4}}, {E::FecIn, {104, 105, 106}}},
         {},
         "has earliest seq 107."},
        {"growing keeps everything",
         8,
         {{E::MediaIn, Range(100, 107, {103})}, {E::Window, {64}}, {E::FecIn, Range(100, 107)}},
         {103},
         nullptr},
        {"window 0 turns FEC off and back on",
         8,
         {{E::MediaIn, {1, 2}},
          {E::Window, {0}},
          {E::FecIn, {1, 2, 3}, false},
          {E::Window, {8}},
          {E::MediaIn, {5, 7}},
          {E::FecIn, {5, 6, 7}}},
         {6},
         nullptr},
    };
    for (const WindowCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        kem_rtp_test::LogCapture log;
        recovered_.clear();
        KemUlpFecReceiver r;
        ASSERT_TRUE(KemUlpFecReceiverConstruct(&r, kSsrc, c.window, &OnRecovered, this, alloc_.get()));
        for (const Event& e : c.events)
            Run(&r, e);
        EXPECT_EQ(recovered_, c.recovered);
        // The counter has to cover the whole case, including recoveries around a resize or a
        // restart.
        EXPECT_EQ(r.recoveredCount, c.recovered.size());
        // Recovered packets are stored like received ones.
        for (uint16_t s : c.recovered)
        {
            // The size is read from the receiver and not from c.window, because a Window event may
            // have changed it: after shrinking to 8, number 105 is looked up by the new size. The
            // case that ends with window 0 recovers nothing, so this division is not reached
            // there.
            const KemUlpFecReceiverSlot* slot = r.slots.begin + s % KemVector_KemUlpFecReceiverSlotSize(&r.slots);
            EXPECT_TRUE(slot->received && slot->header.sequenceNumber == s) << s;
        }
        if (c.log)
        {
            EXPECT_TRUE(log.Contains(c.log)) << c.log;
        }
        if (c.absentLog)
        {
            EXPECT_FALSE(log.Contains(c.absentLog)) << c.absentLog;
        }
        // Some cases end with FEC packets still waiting, so the destructor has to release those as
        // well; the block count below is taken per case to name the culprit.
        KemUlpFecReceiverDestruct(&r);
        media_.clear();
        EXPECT_EQ(alloc_.LiveBlocks(), 0u) << "FEC packets left behind";
    }
}

TEST_F(UlpFecReceiverTest, OtherSsrcIsWarnedButTaken)
{
    kem_rtp_test::LogCapture log;
    KemUlpFecReceiver r;
    // A null callback is allowed: the recovery below must still be counted and stored.
    ASSERT_TRUE(KemUlpFecReceiverConstruct(&r, kSsrc + 1, 64, nullptr, nullptr, alloc_.get()));
    EXPECT_TRUE(KemUlpFecReceiverMediaPacketReceived(&r, &Media(1).header, &Media(1).payload));
    EXPECT_TRUE(log.Contains("but media packet (seq 1) has ssrc"));
    KemDataBuffer b = BufferOf(FecOver({1, 2}), alloc_.get());
    EXPECT_TRUE(KemUlpFecReceiverFecPacketReceived(&r, &b));
    KemDataBufferDestruct(&b);
    // Recovered under the receiver's SSRC.
    ASSERT_EQ(r.recoveredCount, 1u);
    // Packet 2 lies in slot 2 of 64. Its SSRC is the one the receiver was given, not that of
    // packet 1, from which it was computed.
    EXPECT_EQ(r.slots.begin[2].header.ssrc, kSsrc + 1);
    KemUlpFecReceiverDestruct(&r);
}

// Random losses under random overlapping FEC groups, FEC packets shuffled among the media
// within the window: the lost packets the receiver recovers are exactly those that peeling
// the groups recovers (a FEC packet early in the order may also recover a packet that is
// still on its way, which then arrives as a duplicate).
TEST_F(UlpFecReceiverTest, RecoversWhatPeelingRecovers)
{
    // The fixed seed makes each run draw the same groups and losses, so a failing round can be
    // repeated.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        // Rounds 0 to 2 end at 65533 or below; from round 3 on, 65421 + 119 = 65540 goes past
        // 65535, and the casts below bring the numbers back to 16 bits.
        const uint16_t base = (uint16_t)(65400 + round * 7); // crosses the wrap
        const int count = 120;
        std::vector<std::vector<uint16_t>> groups;
        for (int g = 0; g < 60; ++g)
        {
            const int start = (int)(rng() % (count - 10));
            std::vector<uint16_t> grp;
            // Spans run from 2 to 31, well inside the 48 that one FEC packet can protect, so
            // FecOver is never refused an add.
            const int span = 2 + (int)(rng() % 30);
            for (int i = start; i < std::min(count, start + span); ++i)
                if (rng() % 3 == 0)
                    grp.push_back((uint16_t)(base + i));
            // A group without members would encode to a FEC packet protecting nothing, which the
            // receiver rejects, while the delivery below expects every packet to be taken.
            if (!grp.empty())
                groups.push_back(grp);
        }
        std::set<uint16_t> lost;
        for (int i = 0; i < count; ++i)
            if (rng() % 5 == 0)
                lost.insert((uint16_t)(base + i));
        // Peeling over sets.
        std::set<uint16_t> have;
        for (int i = 0; i < count; ++i)
            if (!lost.count((uint16_t)(base + i)))
                have.insert((uint16_t)(base + i));
        std::set<uint16_t> expected;
        // Repeats until a whole pass adds nothing, since one recovery can leave another group with
        // a single gap. With 2 and 3 at hand, {0, 1} gives nothing in the first pass, {0, 2, 3}
        // gives 0, and the second pass then gets 1. The final set does not depend on the order of
        // the groups, so it can be compared with any delivery order.
        for (bool progress = true; progress;)
        {
            progress = false;
            for (const auto& g : groups)
            {
                std::vector<uint16_t> missing;
                for (uint16_t s : g)
                    if (!have.count(s))
                        missing.push_back(s);
                if (missing.size() == 1)
                {
                    have.insert(missing[0]);
                    expected.insert(missing[0]);
                    progress = true;
                }
            }
        }
        // Delivery: media in order with FEC packets shuffled among them.
        std::vector<std::pair<bool, size_t>> order; // (fec?, index)
        for (int i = 0; i < count; ++i)
            if (!lost.count((uint16_t)(base + i)))
                order.push_back({false, (size_t)i});
        for (size_t g = 0; g < groups.size(); ++g)
            order.insert(order.begin() + rng() % (order.size() + 1), {true, g});
        recovered_.clear();
        KemUlpFecReceiver r;
        // A window of 256 is larger than the 120 numbers in play, so nothing ages out however late
        // a FEC packet comes, and the comparison with peeling holds.
        ASSERT_TRUE(KemUlpFecReceiverConstruct(&r, kSsrc, 256, &OnRecovered, this, alloc_.get()));
        for (const auto& o : order)
        {
            if (o.first)
                Run(&r, {Event::FecIn, groups[o.second]});
            else
                Run(&r, {Event::MediaIn, {(uint16_t)(base + o.second)}});
        }
        // Splits the recoveries: lost packets must match the peeled set exactly, while any other
        // must be one that was delivered or peeled, recovered ahead of its arrival.
        std::set<uint16_t> recoveredLost;
        for (uint16_t s : recovered_)
        {
            if (lost.count(s))
                recoveredLost.insert(s);
            else
                EXPECT_TRUE(have.count(s)) << s;
        }
        EXPECT_EQ(recoveredLost, expected);
        // A set drops repeats, so equal sizes mean that the callback saw no packet twice, not even
        // one whose original arrived later.
        EXPECT_EQ(std::set<uint16_t>(recovered_.begin(), recovered_.end()).size(), recovered_.size());
        KemUlpFecReceiverDestruct(&r);
        media_.clear();
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
    }
}

// Every allocation of the receive paths fails in turn: the receiver reports it, stays
// usable and leaks nothing.
TEST_F(UlpFecReceiverTest, AllocationFailuresLeaveTheReceiverSound)
{
    // FEC payloads and media are prepared before any failure is armed, so the counted allocations
    // are those of the receiver and its callback. The media stay cached, which is why the passes
    // compare with this base count and not with 0.
    std::vector<std::string> fecs = {FecOver({0, 1}), FecOver({0, 2, 3}), FecOver({4, 5, 6})};
    for (uint16_t s = 0; s < 8; ++s)
        Media(s);
    const size_t fixed = alloc_.LiveBlocks();
    // {0, 1} waits with two gaps; {0, 2, 3} gives 0, which releases 1; {4, 5, 6} waits until 6
    // arrives and then gives 5.
    const std::vector<uint16_t> expected = {0, 1, 5};
    uint32_t walked = 0;
    for (uint64_t n = 1; n < 1000; ++n)
    {
        recovered_.clear();
        // Held here during the pass, so the receiver must copy them before changing them.
        std::vector<KemDataBuffer> buffers;
        for (const std::string& f : fecs)
            buffers.push_back(BufferOf(f, alloc_.get()));
        KemUlpFecReceiver r;
        alloc_.FailAt(n);
        // A failed construct is not followed by a destruct, so it has to clean up after itself.
        // Anything it left would raise the block count checked in the next pass that gets through.
        if (!KemUlpFecReceiverConstruct(&r, kSsrc, 32, &OnRecovered, this, alloc_.get()))
        {
            for (KemDataBuffer& b : buffers)
                KemDataBufferDestruct(&b);
            continue;
        }
        bool ok = true;
        // The call stands to the left of the && so that it is made even after an earlier failure;
        // the other way round, the first failure would skip the rest and the receiver's usability
        // would go untested.
        for (uint16_t s : {2, 3, 4})
            ok = KemUlpFecReceiverMediaPacketReceived(&r, &Media(s).header, &Media(s).payload) && ok;
        for (KemDataBuffer& b : buffers)
            ok = KemUlpFecReceiverFecPacketReceived(&r, &b) && ok;
        ok = KemUlpFecReceiverMediaPacketReceived(&r, &Media(6).header, &Media(6).payload) && ok;
        // Failures are switched off before the destructor and the comparisons, so those run under
        // normal conditions.
        alloc_.FailAt(0);
        KemUlpFecReceiverDestruct(&r);
        for (size_t i = 0; i < buffers.size(); ++i)
        {
            EXPECT_EQ(BytesOf(&buffers[i]), fecs[i]);
            KemDataBufferDestruct(&buffers[i]);
        }
        EXPECT_EQ(alloc_.LiveBlocks(), fixed) << n;
        ++walked;
        // A failed recovery is only a warning; the walk ends once nothing failed at all.
        if (ok && recovered_ == expected)
            break;
        // Reaching the last n without a clean pass means that the walk never got beyond the
        // allocations, and the test fails here instead of ending quietly.
        ASSERT_LT(n, 999u);
    }
    // Counts the passes whose construct succeeded, the clean one included. A low number would mean
    // that the failures hardly reached the receive paths and the walk proved little.
    EXPECT_GE(walked, 10u);
}

} // namespace

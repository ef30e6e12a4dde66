// RTP header parse and write with a two-element extension, and reading and writing an RTCP
// compound (an SR with 15 blocks, an RR with 5, an SDES and three NACKs), each next to
// GStreamer's GstRTPBuffer / GstRTCPBuffer doing the same on the same bytes; and the ULP FEC
// XOR kernel next to memcpy of the same 1,200 bytes.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Rtp/KemRtcpPacket.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpExtensionHeader.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemXorKernel.h"
#include "Rtp/testing/KemRtpTestSupport.h"

using kem_rtp_test::Hex;

namespace
{

struct Setup
{
    Setup()
    {
        // This runs during static initialization. g_setup is defined above kRtp and kCompound, so
        // both libraries are initialized before those strings are built and before a benchmark
        // body runs.
        KemMediaInitialize();
        gst_init(nullptr, nullptr);
    }
};
Setup g_setup;

// An RTP packet: header with "#TFR" (id 3) and "#SSQ" (id 2), 160 payload bytes.
const std::string kRtp = Hex("90 00 12 34 00 01 E2 40 11 22 33 44 BE DE 00 03 36 12 34 56 89 AB CD EF 22 AB CD EF") +
                         std::string(160, '\x55');

struct Seen
{
    const uint8_t* p[16];
};

// Handler for both extension elements. It only keeps the two pointers alive for the optimizer and
// decodes nothing, so the work stays comparable to the GStreamer side, which only looks up a
// pointer and a size per element.
bool Note(KemRtpExtensionHeaderParser*, const KemDataBuffer* data, KemMediaPayload* payload, void*)
{
    benchmark::DoNotOptimize(data->data);
    benchmark::DoNotOptimize(payload);
    return true;
}

void BM_RtpParse_Kem(benchmark::State& state)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemDataBuffer packet, payload;
    KemDataBufferConstruct(&packet, (uint32_t)kRtp.size(), a);
    memcpy(packet.data, kRtp.data(), kRtp.size());
    packet.length = (uint32_t)kRtp.size();
    // The payload buffer and the header are constructed once and reused, so the loop times parsing
    // alone, without setup or teardown.
    KemDataBufferConstruct(&payload, 0, nullptr);
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, a);
    KemRtpExtensionHeaderParser parser;
    // Zeroing leaves every slot without a handler except the two filled below. The packet carries
    // ids 3 and 2 and the filled slots are 2 and 1, which fits a table indexed by id minus one.
    memset(&parser, 0, sizeof parser);
    parser.entries[1] = {&Note, nullptr};
    parser.entries[2] = {&Note, nullptr};
    for (auto _ : state)
    {
        KemRtpHeaderParseNoTime(&h, &packet, &payload);
        KemRtpExtensionHeaderParserParseExtension(&parser, &h.extensionData, nullptr);
        // Summing the parsed fields gives the optimizer one value that depends on each of them, so
        // none of the parsing can be dropped as unused.
        benchmark::DoNotOptimize(h.sequenceNumber + h.timestamp + h.ssrc + payload.length);
    }
    // The packet is destructed last, so its bytes outlive the header and the payload should either
    // still refer to them.
    KemRtpHeaderDestruct(&h);
    KemDataBufferDestruct(&payload);
    KemDataBufferDestruct(&packet);
}
BENCHMARK(BM_RtpParse_Kem);

void BM_RtpParse_Gst(benchmark::State& state)
{
    GstBuffer* buf = gst_buffer_new_memdup(kRtp.data(), kRtp.size());
    for (auto _ : state)
    {
        // The map call expects a cleared GstRTPBuffer, so it is set up anew in each iteration.
        // Mapping checks the header and locates the extension and payload, so map and unmap belong
        // to the measured parse.
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buf, GST_MAP_READ, &rtp);
        gpointer d = nullptr;
        guint sz = 0;
        // Each lookup walks the extension from its start. The element with id 3 comes first in
        // kRtp, so finding id 2 steps over it, and the second lookup starts again from the
        // beginning.
        gst_rtp_buffer_get_extension_onebyte_header(&rtp, 2, 0, &d, &sz);
        benchmark::DoNotOptimize(d);
        gst_rtp_buffer_get_extension_onebyte_header(&rtp, 3, 0, &d, &sz);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(gst_rtp_buffer_get_seq(&rtp) + gst_rtp_buffer_get_timestamp(&rtp) +
                                 gst_rtp_buffer_get_ssrc(&rtp) + gst_rtp_buffer_get_payload_len(&rtp));
        benchmark::DoNotOptimize(gst_rtp_buffer_get_payload(&rtp));
        gst_rtp_buffer_unmap(&rtp);
    }
    gst_buffer_unref(buf);
}
BENCHMARK(BM_RtpParse_Gst);

// Writing: a new packet buffer, the header fields, two one-byte elements, the payload.
void BM_RtpWrite_Kem(benchmark::State& state)
{
    KemAllocator* a = KemAllocatorGetDefault();
    const std::string payload(160, '\x55');
    uint8_t tfr[7], ssq[3];
    // The values are those in kRtp's two elements. They are encoded once, outside the loop, so the
    // loop only measures adding ready bytes to a packet.
    KemRtpExtensionHeaderEncodeTfrc(tfr, 0x123456, 0x89ABCDEF);
    KemRtpExtensionHeaderEncodeSessionSequence(ssq, 0xABCDEF);
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, a);
    for (auto _ : state)
    {
        KemDataBuffer ext;
        KemDataBufferConstruct(&ext, 0, nullptr);
        KemRtpExtensionHeaderAddElement(&ext, 3, tfr, 7, a);
        KemRtpExtensionHeaderAddElement(&ext, 2, ssq, 3, a);
        // An RTP extension has to fill whole 32-bit words. Here the elements take 1 + 7 and 1 + 3
        // bytes, 12 in total, so there is nothing to fill up.
        KemRtpExtensionHeaderPad(&ext);
        h.sequenceNumber = 0x1234;
        h.timestamp = 123456;
        h.ssrc = 0x11223344;
        KemRtpHeaderSetExtension(&h, KEM_RTP_EXTENSION_PROFILE_ONE_BYTE, &ext);
        // ext is gone before the header is measured and written, so from here on h has to hold the
        // extension without it.
        KemDataBufferDestruct(&ext);
        // The size is taken after the extension is set because it has to include it: 12 bytes of
        // fixed header, 4 of extension header and 12 of elements make n = 28, and the packet 188
        // bytes.
        const uint32_t n = KemRtpHeaderGetSize(&h);
        KemDataBuffer packet;
        KemDataBufferConstruct(&packet, n + 160, a);
        // The write gets no capacity, so the buffer must already have room for n bytes. Writing
        // through the data pointer does not touch the length either, which is why it is set by
        // hand below.
        KemRtpHeaderWrite(&h, packet.data);
        memcpy(packet.data + n, payload.data(), 160);
        packet.length = n + 160;
        benchmark::DoNotOptimize(packet.data);
        KemDataBufferDestruct(&packet);
    }
    KemRtpHeaderDestruct(&h);
}
BENCHMARK(BM_RtpWrite_Kem);

void BM_RtpWrite_Gst(benchmark::State& state)
{
    const std::string payload(160, '\x55');
    uint8_t tfr[7], ssq[3];
    KemRtpExtensionHeaderEncodeTfrc(tfr, 0x123456, 0x89ABCDEF);
    KemRtpExtensionHeaderEncodeSessionSequence(ssq, 0xABCDEF);
    for (auto _ : state)
    {
        // The arguments are payload length, padding and CSRC count. No room is reserved for an
        // extension, so the first add call below creates it with 8 bytes and the second grows it
        // to 12.
        GstBuffer* buf = gst_rtp_buffer_new_allocate(160, 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buf, GST_MAP_READWRITE, &rtp);
        gst_rtp_buffer_set_seq(&rtp, 0x1234);
        gst_rtp_buffer_set_timestamp(&rtp, 123456);
        gst_rtp_buffer_set_ssrc(&rtp, 0x11223344);
        gst_rtp_buffer_add_extension_onebyte_header(&rtp, 3, tfr, 7);
        gst_rtp_buffer_add_extension_onebyte_header(&rtp, 2, ssq, 3);
        memcpy(gst_rtp_buffer_get_payload(&rtp), payload.data(), 160);
        // The mapping refers to the buffer's memory, so it is released before the last reference
        // is dropped.
        gst_rtp_buffer_unmap(&rtp);
        benchmark::DoNotOptimize(buf);
        gst_buffer_unref(buf);
    }
}
BENCHMARK(BM_RtpWrite_Gst);

// Builds 596 bytes: SR 388, RR 128, SDES 32 and three NACKs of 16. Each length field counts 32-bit
// words minus one, so the SR's 0x0060 means 97 words: 28 bytes plus 15 blocks of 24. Adding or
// removing a block means changing both the count in the first byte and this length.
std::string Compound()
{
    std::string sr = Hex("8F C8 00 60 11 11 11 11 E0 00 00 01 80 00 00 00 00 00 10 00 00 00 00 05 00 00 01 F4");
    for (int i = 0; i < 15; ++i)
        sr += Hex("22 22 22 22 10 FF FF FE 00 01 00 05 00 00 00 07 12 34 56 78 00 00 10 00");
    std::string rr = Hex("85 C9 00 1F 11 11 11 11");
    for (int i = 0; i < 5; ++i)
        rr += Hex("33 33 33 33 05 00 00 02 00 02 00 09 00 00 00 08 00 00 00 01 00 00 00 02");
    // 0x12 is the length of the 18-character name. The item ends on a word boundary, but the chunk
    // still needs a terminating zero, so a whole word of zeros follows.
    std::string sdes = Hex("81 CA 00 07 11 11 11 11 01 12") + "host-a@example.net" + Hex("00 00 00 00");
    // The NACKs name packets 0, 10 and 20, and the mask 0x0001 adds the one after each. The
    // one-character std::string keeps the zero byte for i = 0, where a C string would end.
    std::string nacks;
    for (int i = 0; i < 3; ++i)
        nacks += Hex("81 CD 00 03 11 11 11 11 22 22 22 22 00") + std::string(1, (char)(10 * i)) + Hex("00 01");
    return sr + rr + sdes + nacks;
}
const std::string kCompound = Compound();

void BM_RtcpRead_Kem(benchmark::State& state)
{
    KemRtcpPacket p;
    KemRtcpPacketConstruct(&p, KemAllocatorGetDefault());
    for (auto _ : state)
    {
        // The same packet object is assigned in every iteration, so what is timed is refilling a
        // used object, not building a fresh one.
        KemRtcpPacketAssignFromBytes(&p, (const uint8_t*)kCompound.data(), (uint32_t)kCompound.size());
        benchmark::DoNotOptimize(KemRtcpPacketAt(&p, 0)->sr.reportBlocks.begin);
    }
    KemRtcpPacketDestruct(&p);
}
BENCHMARK(BM_RtcpRead_Kem);

// The same fields taken out of the compound with GstRTCPBuffer.
void BM_RtcpRead_Gst(benchmark::State& state)
{
    GstBuffer* buf = gst_buffer_new_memdup(kCompound.data(), kCompound.size());
    for (auto _ : state)
    {
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buf, GST_MAP_READ, &rtcp);
        GstRTCPPacket pk;
        gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &pk);
        uint64_t sum = 0;
        while (more)
        {
            switch (gst_rtcp_packet_get_type(&pk))
            {
            case GST_RTCP_TYPE_SR:
            case GST_RTCP_TYPE_RR:
            {
                guint32 ssrc, rtptime, packets, octets, exthighestseq, jitter, lsr, dlsr;
                guint64 ntp;
                guint8 fraction;
                gint32 lost;
                if (gst_rtcp_packet_get_type(&pk) == GST_RTCP_TYPE_SR)
                    gst_rtcp_packet_sr_get_sender_info(&pk, &ssrc, &ntp, &rtptime, &packets, &octets);
                else
                    ssrc = gst_rtcp_packet_rr_get_ssrc(&pk);
                // The sender's SSRC is added before the loop because get_rb reuses the same
                // variable for each block's source.
                sum += ssrc;
                const guint n = gst_rtcp_packet_get_rb_count(&pk);
                for (guint i = 0; i < n; ++i)
                {
                    gst_rtcp_packet_get_rb(&pk, i, &ssrc, &fraction, &lost, &exthighestseq, &jitter, &lsr, &dlsr);
                    // The sum only keeps the values in use. A negative lost count, such as the -2
                    // in the SR's blocks, simply wraps in the unsigned arithmetic.
                    sum += ssrc + fraction + lost + exthighestseq + jitter + lsr + dlsr;
                }
                break;
            }
            case GST_RTCP_TYPE_SDES:
            {
                // GStreamer calls an SDES chunk an item and the items inside it entries, hence the
                // two nested loops. kCompound has one chunk with one entry.
                gboolean chunk = gst_rtcp_packet_sdes_first_item(&pk);
                while (chunk)
                {
                    sum += gst_rtcp_packet_sdes_get_ssrc(&pk);
                    gboolean entry = gst_rtcp_packet_sdes_first_entry(&pk);
                    while (entry)
                    {
                        GstRTCPSDESType type;
                        guint8 len;
                        guint8* data;
                        gst_rtcp_packet_sdes_get_entry(&pk, &type, &len, &data);
                        sum += len;
                        entry = gst_rtcp_packet_sdes_next_entry(&pk);
                    }
                    chunk = gst_rtcp_packet_sdes_next_item(&pk);
                }
                break;
            }
            case GST_RTCP_TYPE_RTPFB:
                sum += gst_rtcp_packet_fb_get_sender_ssrc(&pk) + gst_rtcp_packet_fb_get_media_ssrc(&pk) +
                       gst_rtcp_packet_fb_get_fci_length(&pk);
                // This reads one 32-bit word in host byte order, which is enough for a sum. It
                // relies on the feedback packet having at least one word of FCI, as each NACK in
                // kCompound does.
                sum += *(uint32_t*)gst_rtcp_packet_fb_get_fci(&pk);
                break;
            default:
                break;
            }
            more = gst_rtcp_packet_move_to_next(&pk);
        }
        benchmark::DoNotOptimize(sum);
        gst_rtcp_buffer_unmap(&rtcp);
    }
    gst_buffer_unref(buf);
}
BENCHMARK(BM_RtcpRead_Gst);

void BM_RtcpWrite_Kem(benchmark::State& state)
{
    KemRtcpPacket p;
    KemRtcpPacketConstruct(&p, KemAllocatorGetDefault());
    // The packet is filled by parsing once, so the loop times only the writing.
    KemRtcpPacketAssignFromBytes(&p, (const uint8_t*)kCompound.data(), (uint32_t)kCompound.size());
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    for (auto _ : state)
    {
        KemRtcpPacketGetNetworkPacket(&p, &out);
        benchmark::DoNotOptimize(out.data);
    }
    // Checked after the timed loop, at no cost to it. Since out is reused, this also shows that
    // each write replaces the earlier contents: appended output would differ from the second
    // iteration on.
    if (kem_rtp_test::Of(&out) != kCompound)
        state.SkipWithError("written bytes differ");
    KemStringDestruct(&out);
    KemRtcpPacketDestruct(&p);
}
BENCHMARK(BM_RtcpWrite_Kem);

// The same compound built with GstRTCPBuffer into a new buffer, as its users do.
void BM_RtcpWrite_Gst(benchmark::State& state)
{
    for (auto _ : state)
    {
        // 1400 is the most the compound may take, and the 596 bytes fit. The unmap below shrinks
        // the buffer to what was written.
        GstBuffer* buf = gst_rtcp_buffer_new(1400);
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buf, GST_MAP_READWRITE, &rtcp);
        GstRTCPPacket pk;
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &pk);
        // These values and those below repeat Compound() by hand, so a change there has to be made
        // here too for both writers to do the same work.
        gst_rtcp_packet_sr_set_sender_info(&pk, 0x11111111, 0xE000000180000000ull, 0x1000, 5, 500);
        for (int i = 0; i < 15; ++i)
            gst_rtcp_packet_add_rb(&pk, 0x22222222, 0x10, -2, 0x10005, 7, 0x12345678, 0x1000);
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &pk);
        gst_rtcp_packet_rr_set_ssrc(&pk, 0x11111111);
        for (int i = 0; i < 5; ++i)
            gst_rtcp_packet_add_rb(&pk, 0x33333333, 5, 2, 0x20009, 8, 1, 2);
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &pk);
        gst_rtcp_packet_sdes_add_item(&pk, 0x11111111);
        gst_rtcp_packet_sdes_add_entry(&pk, GST_RTCP_SDES_CNAME, 18, (const guint8*)"host-a@example.net");
        for (int i = 0; i < 3; ++i)
        {
            gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &pk);
            gst_rtcp_packet_fb_set_type(&pk, GST_RTCP_RTPFB_TYPE_NACK);
            gst_rtcp_packet_fb_set_sender_ssrc(&pk, 0x11111111);
            gst_rtcp_packet_fb_set_media_ssrc(&pk, 0x22222222);
            // This makes room for the FCI and has to come before get_fci, which returns null while
            // the packet has none.
            gst_rtcp_packet_fb_set_fci_length(&pk, 1);
            guint8* fci = gst_rtcp_packet_fb_get_fci(&pk);
            // Network byte order, written byte by byte: packet id 10 * i, then the mask 0x0001.
            fci[0] = 0, fci[1] = (guint8)(10 * i), fci[2] = 0, fci[3] = 1;
        }
        gst_rtcp_buffer_unmap(&rtcp);
        benchmark::DoNotOptimize(buf);
        gst_buffer_unref(buf);
    }
}
BENCHMARK(BM_RtcpWrite_Gst);

void BM_Xor1200_Kernel(benchmark::State& state)
{
    // XOR with 0xA5 turns 0x5A into 0xFF and the next pass turns it back, so the buffers need no
    // reset between iterations. The three 1200-byte benchmarks use the same size and contents, so
    // their times compare directly.
    std::vector<uint8_t> a(1200, 0x5A), b(1200, 0xA5);
    for (auto _ : state)
    {
        KemXorKernel(a.data(), b.data(), 1200);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Xor1200_Kernel);

void BM_Xor1200_Portable(benchmark::State& state)
{
    std::vector<uint8_t> a(1200, 0x5A), b(1200, 0xA5);
    for (auto _ : state)
    {
        KemXorBytes(a.data(), b.data(), 1200);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Xor1200_Portable);

void BM_Xor1200_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> a(1200, 0x5A), b(1200, 0xA5);
    for (auto _ : state)
    {
        memcpy(a.data(), b.data(), 1200);
        benchmark::DoNotOptimize(a.data());
        // The pointer handed over above makes the buffer visible to the optimizer's outside world,
        // and the clobber counts as a read of it. Without the pair, the repeated copy of unchanged
        // bytes could be removed.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Xor1200_Memcpy);

} // namespace

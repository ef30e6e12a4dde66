// A 352 × 288 stream whose slices come from the slice loop and the macroblock-layer writer of
// either entropy coder: an IDR picture of intra 16 × 16 macroblocks with QPs that vary per
// macroblock, cut into many slices by a byte limit, then a P picture of skipped and empty inter
// macroblocks (trailing skip runs included). ffmpeg decodes it to the encoder's
// reconstruction, both pictures, with CAVLC and with CABAC.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "Os/testing/KemTestCommands.h"
#include "H264/encoder/KemH264EncIntraDecision.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncMbWrite.h"
#include "H264/encoder/KemH264EncMbWriteCabac.h"
#include "H264/encoder/KemH264EncReconstruction.h"
#include "H264/encoder/KemH264EncSliceLoop.h"
#include "H264/encoder/KemH264EncSliceLoopCabac.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"
#include "Os/testing/KemTestFiles.h"

namespace
{

// The picture has 22 × 18 = 396 macroblocks, addressed in raster order.
constexpr int32_t kW = 352, kH = 288, kMbW = kW / 16, kMbH = kH / 16, kMbs = kMbW * kMbH;
constexpr int32_t kSliceQp = 30;


// Holds everything one encoded stream needs and collects its NAL units in out. Call ParameterSets
// first, then Picture once per picture. Picture writes each slice header itself and leaves the
// macroblocks to the slice loop, which calls back into CodeIntra or CodeRepeat with this object as
// self. The layer and the writers point at members of the same object, so a Stream must stay where
// it was built.
struct Stream
{
    KemH264EncSqLyrData layer{};
    KemH264Pps pps{};
    KemH264SliceHeader header{};
    std::vector<KemH264MbRecord> records = std::vector<KemH264MbRecord>(kMbs);
    std::unique_ptr<KemH264SliceContext> context = std::make_unique<KemH264SliceContext>();
    KemH264EncSliceWriter writer{};
    std::unique_ptr<KemH264EncCabacWriter> cabacWriter = std::make_unique<KemH264EncCabacWriter>();
    bool cabac;
    std::vector<uint8_t> availability = std::vector<uint8_t>(kMbs);
    // Both hold planar 4:2:0 samples: the luma plane, then the two quarter-size chroma planes.
    // recon is written by the intra picture only, and later serves as the expected output of both
    // pictures.
    std::vector<uint8_t> source, recon = std::vector<uint8_t>(kW * kH * 3 / 2);
    std::vector<uint8_t> out;
    KemH264EncMacroblock mb;

    explicit Stream(bool withCabac) : cabac(withCabac)
    {
        KemH264MbRecordsReset(records.data(), kMbs);
        layer.pps = &pps;
        layer.mbRecords = records.data();
        layer.widthMbs = kMbW;
        layer.heightMbs = kMbH;
        layer.numMbs = kMbs;
        writer.context = context.get();
        writer.header = &header;
        // This copies the writer, so the context and header pointers must be set before it. Later
        // changes to writer don't reach the copy, which is why Picture sets the previous QPs in
        // both.
        cabacWriter->slice = writer;
        // Has to agree with the entropy bit that ParameterSets writes, or the decoder would read
        // the slices with the wrong entropy decoder.
        pps.entropy_coding_mode_flag = cabac;
        header.scan_idx_end = 15;
        KemH264EncMacroblockInit(&mb);
    }

    // An RBSP written bit by bit into a NAL unit of the stream.
    void Nal(uint32_t refIdc, uint32_t type, const std::vector<uint8_t>& escapedPayload)
    {
        const uint8_t start[4] = {0, 0, 0, 1};
        out.insert(out.end(), start, start + 4);
        // The NAL header byte: reference importance in bits 5 and 6, unit type in the low five. A
        // sequence parameter set gives 3 << 5 | 7 = 0x67.
        out.push_back(uint8_t(refIdc << 5 | type));
        out.insert(out.end(), escapedPayload.begin(), escapedPayload.end());
    }
    // Lets fill write the syntax elements, then finishes the payload for Nal. The trailing bits go
    // in before the emulation prevention, which has to see the final bytes, and bytePosition is
    // read last because the inserted bytes lengthen the payload.
    template <typename Fill> std::vector<uint8_t> Escaped(Fill fill)
    {
        std::vector<uint8_t> bytes(256 + KEM_H264_BITSTREAM_SPARE_BYTES);
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, bytes.data(), 256);
        KemH264BitstreamReset(&bs);
        fill(&bs);
        KemH264BitstreamPutTrailingBits(&bs);
        KemH264BitstreamInsertEmulationPrevention(&bs);
        bytes.resize(bs.bytePosition);
        return bytes;
    }
    // Writes the sequence and picture parameter sets by hand. Field order and widths follow the
    // H.264 syntax, so one element missing or too wide would shift all that follow.
    void ParameterSets()
    {
        const bool withCabac = cabac;
        Nal(3, 7,
            Escaped(
                [withCabac](KemH264Bitstream* bs)
                {
                    // The Baseline profile (66) doesn't allow CABAC, so the CABAC stream is
                    // declared as Main (77). The level is 3.0.
                    KemH264BitstreamPutBits(bs, withCabac ? 77 : 66, 8), KemH264BitstreamPutBits(bs, 0, 8),
                        KemH264BitstreamPutBits(bs, 30, 8);
                    // With picture order count type 2 the output order is the decoding order, and
                    // the slice headers carry no order count.
                    KemH264BitstreamPutUe(bs, 0), KemH264BitstreamPutUe(bs, 0),
                        KemH264BitstreamPutUe(bs, 2); // frame_num 4 bits, POC type 2
                    // One reference frame is enough, as the P picture refers only to the IDR
                    // picture before it.
                    KemH264BitstreamPutUe(bs, 1), KemH264BitstreamPutBits(bs, 0, 1);
                    KemH264BitstreamPutUe(bs, kMbW - 1), KemH264BitstreamPutUe(bs, kMbH - 1);
                    KemH264BitstreamPutBits(bs, 0b1100, 4); // frame_mbs_only, direct_8x8, no cropping, no VUI
                }));
        Nal(3, 8,
            Escaped(
                [withCabac](KemH264Bitstream* bs)
                {
                    // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag.
                    KemH264BitstreamPutUe(bs, 0), KemH264BitstreamPutUe(bs, 0),
                        KemH264BitstreamPutBits(bs, withCabac ? 2 : 0, 2);
                    KemH264BitstreamPutUe(bs, 0), KemH264BitstreamPutUe(bs, 0), KemH264BitstreamPutUe(bs, 0);
                    KemH264BitstreamPutBits(bs, 0, 3);
                    // The initial QP is 26 plus this zero, the base from which the slice header's
                    // QP delta is counted.
                    KemH264BitstreamPutSe(bs, 0), KemH264BitstreamPutSe(bs, 0), KemH264BitstreamPutSe(bs, 0);
                    // Without this bit the slice headers could not switch deblocking off, and the
                    // decoder would filter samples that recon holds unfiltered.
                    KemH264BitstreamPutBits(bs, 0b100, 3); // deblocking control present
                }));
    }

    // Intra 16 × 16 coding of macroblock m, its QP varying around the slice QP.
    static uint32_t CodeIntra(void* self, uint32_t m)
    {
        Stream* s = static_cast<Stream*>(self);
        KemH264MbRecord& r = s->records[m];
        const int32_t mx = int32_t(m) % kMbW, my = int32_t(m) / kMbW;
        // Sample offsets of the macroblock in the luma plane and in a chroma plane. Macroblock 23
        // is at column 1, row 1, so ly = 16 * 352 + 16 = 5648 and cy = 8 * 176 + 8 = 1416.
        const int32_t ly = 16 * my * kW + 16 * mx, cy = 8 * my * (kW / 2) + 8 * mx;
        const uint8_t* src[3] = {s->source.data(), s->source.data() + kW * kH, s->source.data() + kW * kH * 5 / 4};
        uint8_t* rec[3] = {s->recon.data(), s->recon.data() + kW * kH, s->recon.data() + kW * kH * 5 / 4};
        // These flags follow the slice cuts, so prediction takes no samples from another slice,
        // which the decoder would treat as unavailable.
        const uint32_t flags = s->availability[m];
        // The QP runs from 25 to 35: macroblock 0 gets 25, macroblock 1 gets 32 and macroblock 3
        // gets 35. Neighbours differ, so QP deltas have to be coded.
        const int32_t qp = kSliceQp + int32_t(m * 7 % 11) - 5;
        uint32_t cost = 0;
        uint8_t mode16 = 0, chromaMode = 0;
        int16_t residual[256], residualC[2][64];
        // The choice leaves its prediction in mb, where the coding step picks it up, so the two
        // calls must stay in this order. Both work on recon, since the decoder predicts from
        // reconstructed neighbours and not from source samples.
        KemH264EncChooseIntra16x16Mode(src[0] + ly, kW, rec[0] + ly, kW, flags, 0, &cost, &mode16,
                                       s->mb.intra16x16Prediction, 0xF);
        KemH264EncCodeIntra16x16(src[0] + ly, kW, residual, 16, rec[0] + ly, kW, &s->mb, qp);
        KemH264EncChooseChromaIntraMode(src[1] + cy, src[2] + cy, kW / 2, rec[1] + cy, rec[2] + cy, kW / 2, flags, 0,
                                        &cost, &chromaMode, s->mb.intraChromaPrediction[0],
                                        s->mb.intraChromaPrediction[1]);
        KemH264EncCodeIntraChroma(src[1] + cy, src[2] + cy, kW / 2, residualC[0], residualC[1], 8, rec[1] + cy,
                                  rec[2] + cy, kW / 2, &s->mb, KemH264ChromaQp(qp));
        // The record is cleared first, so nothing from an earlier coding of this macroblock
        // survives beside the fields set below.
        KemH264MbRecordClearForRecode(&r);
        r.kind = KemH264MbKindIntra16x16;
        r.qp = uint8_t(qp);
        r.qpChroma = KemH264ChromaQp(qp);
        r.intraModes[0] = mode16;
        r.chromaPredMode = chromaMode;
        // Intra 16 × 16 luma is coded for all four 8 × 8 blocks or for none, hence 15 or 0, and
        // the chroma pattern goes above it in bits 4 and 5. Luma with a chroma pattern of 2 gives
        // 15 | 32 = 47.
        r.codedBlockPattern = uint8_t((s->mb.intraLumaPattern ? 15 : 0) | s->mb.intraChromaPattern << 4);
        KemH264SliceContext* c = s->context.get();
        // The entropy writers take the levels from the slice context, so the results are moved
        // there from mb.
        std::memcpy(c->lumaDc, s->mb.lumaDc, sizeof c->lumaDc);
        // In mb the rows of a 4 × 4 block are eight entries apart, in the context they are packed.
        // Coefficient 6 is row 1, column 2, and comes from offset 1 * 8 + 2 = 10.
        for (uint32_t k = 0; k < 16; ++k)
            for (uint32_t i = 0; i < 16; ++i)
                c->lumaCoefficients[k][i] = s->mb.intraLuma[KemH264EncLumaBlockOffset(k) + int32_t(i / 4 * 8 + i % 4)];
        for (uint32_t p = 0; p < 2; ++p)
            for (uint32_t j = 0; j < 4; ++j)
            {
                c->chromaDc[p][j] = s->mb.intraChromaDc[4 * p + j];
                // Each plane takes 64 entries and each block 16, so block 2 of the second plane
                // starts at 64 + 32 = 96.
                std::memcpy(c->chromaCoefficients[p][j], s->mb.intraChroma + 64 * p + 16 * j, 32);
            }
        c->qpSum += uint32_t(qp);
        return cost;
    }
    // Every third macroblock an inter 16 × 16 one with a zero vector and nothing coded, the
    // others P_Skip: the picture repeats its reference.
    static uint32_t CodeRepeat(void* self, uint32_t m)
    {
        Stream* s = static_cast<Stream*>(self);
        KemH264MbRecord& r = s->records[m];
        KemH264MbRecordClearForRecode(&r);
        // The last 40 macroblocks, from 356 on, are all skipped, so the picture ends in a skip run
        // with no coded macroblock after it.
        r.kind = m % 3 == 1 && m < kMbs - 40 ? KemH264MbKindInter : KemH264MbKindSkip;
        r.mbTypeCode = r.kind == KemH264MbKindInter ? KemH264PMbType16x16 : KemH264PMbTypeSkip;
        // This differs from the slice QP on purpose of the syntax: with nothing coded, neither
        // macroblock type carries a QP delta.
        r.qp = uint8_t(kSliceQp + 3);
        r.codedBlockPattern = 0;
        return 0;
    }

    // One picture's slices, each cut at limit bytes.
    void Picture(bool idr, uint32_t limit, KemH264MbCoder coder, uint32_t* slices)
    {
        std::vector<uint8_t> sliceStarts(kMbs, 0);
        for (int32_t m = 0; m < kMbs; ++m)
        {
            const int32_t x = m % kMbW, y = m / kMbW;
            // Neighbours within the whole picture: left 8, above 4, above right 2, above left 1.
            // Macroblock 22 starts row 1 and gets 4 | 2 = 6, macroblock 43 ends it and gets 8 | 4
            // | 1 = 13. The map is rebuilt for each picture because the slice cuts fall elsewhere.
            availability[size_t(m)] =
                uint8_t((x ? 8 : 0) | (y ? 4 : 0) | (y && x + 1 < kMbW ? 2 : 0) | (x && y ? 1 : 0));
        }
        header.slice_type = idr ? 7 : 5;
        const uint32_t capacity = cabac ? KemH264SliceBufferCapacityCabac(limit) : KemH264SliceBufferCapacity(limit);
        // One buffer serves all slices, since Nal copies the finished bytes out before the next
        // slice starts.
        std::vector<uint8_t> buffer(capacity + KEM_H264_BITSTREAM_SPARE_BYTES);
        uint32_t first = 0;
        *slices = 0;
        while (first < uint32_t(kMbs))
        {
            // Must come before the slice is coded, as both the mode choice and the entropy writers
            // depend on the neighbours it leaves available.
            KemH264MarkSliceStart(availability.data(), sliceStarts.data(), first, kMbW, kMbs);
            // The writers reach this same bitstream through the context, so the macroblock data
            // continues right behind the header bits, without byte alignment in between for CAVLC.
            KemH264Bitstream* bs = &context->bitstream;
            KemH264BitstreamInit(bs, buffer.data(), capacity);
            KemH264BitstreamReset(bs);
            KemH264BitstreamPutUe(bs, first);
            KemH264BitstreamPutUe(bs, header.slice_type);
            KemH264BitstreamPutUe(bs, 0);
            KemH264BitstreamPutBits(bs, idr ? 0 : 1, 4); // frame_num
            if (idr)
                KemH264BitstreamPutUe(bs, 0), KemH264BitstreamPutBits(bs, 0, 2); // idr_pic_id, marking
            else
                KemH264BitstreamPutBits(bs, 0, 3); // no override, no list change, sliding window
            if (cabac && !idr)
                KemH264BitstreamPutUe(bs, 1); // cabac_init_idc
            // The delta is 30 - 26 = 4, counted from the initial QP in the picture parameter set.
            KemH264BitstreamPutSe(bs, kSliceQp - 26);
            KemH264BitstreamPutUe(bs, 1); // no deblocking
            // The first QP delta of a slice is counted from the slice QP, so every slice starts
            // again from it and not from the last macroblock of the slice before.
            writer.previousQp = kSliceQp;
            writer.previousQpChroma = KemH264ChromaQp(kSliceQp);
            uint32_t last = 0, cost = 0;
            if (cabac)
            {
                header.cabac_init_idc = idr ? 0 : 1;
                cabacWriter->slice.previousQp = kSliceQp;
                cabacWriter->slice.previousQpChroma = KemH264ChromaQp(kSliceQp);
                ASSERT_EQ(0u, KemH264EncodeSliceMbsCabac(&layer, cabacWriter.get(), availability.data(), first,
                                                         kMbs - 1, limit, coder, this, &last, &cost));
            }
            else
            {
                ASSERT_EQ(0u, KemH264EncodeSliceMbsCavlc(&layer, &writer, availability.data(), first, kMbs - 1, limit,
                                                         coder, this, &last, &cost));
            }
            // Each slice has to take at least one macroblock, otherwise first would not advance
            // and the loop would never end.
            ASSERT_GE(last, first);
            ASSERT_LE(bs->bytePosition, capacity);
            // Type 5 is an IDR slice and type 1 any other. The bytes go out unchanged, so the
            // slice loop must have ended and escaped the slice already.
            Nal(3, idr ? 5 : 1, std::vector<uint8_t>(buffer.begin(), buffer.begin() + bs->bytePosition));
            first = last + 1;
            ++*slices;
        }
    }
};

// Codes both pictures with one entropy coder, decodes the stream with ffmpeg and compares every
// sample. A failed ASSERT leaves only the function it stands in, so after one in Picture this
// function still goes on to its own checks.
void ExpectDecodedToTheReconstruction(bool cabac)
{
    KemTestTempDir scratch("kem-h264-slices");
    ASSERT_TRUE(scratch.Ok());
    const std::string dir = scratch.path;
    Stream s(cabac);
    ASSERT_TRUE(RunQuiet("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=352x288 -frames:v 1 -pix_fmt yuv420p "
                         "-f rawvideo " +
                         dir + "/src.yuv"));
    s.source = ReadFileBytes(dir + "/src.yuv");
    std::remove((dir + "/src.yuv").c_str());
    // An incomplete source file is caught here, before CodeIntra indexes into it.
    ASSERT_EQ(s.recon.size(), s.source.size());
    KemH264EncoderInitialize();

    s.ParameterSets();
    uint32_t intraSlices = 0, repeatSlices = 0;
    s.Picture(true, 1200, Stream::CodeIntra, &intraSlices);
    // Skipped macroblocks take very few bits, so the limit has to be as low as 30 bytes to cut
    // this picture at all.
    s.Picture(false, 30, Stream::CodeRepeat, &repeatSlices);
    EXPECT_GT(intraSlices, 5u);
    EXPECT_GT(repeatSlices, 2u);

    const std::string h264 = dir + "/s.264", yuv = dir + "/out.yuv";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(h264, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.out.data()), std::streamsize(s.out.size()));
    const bool decoded =
        RunQuiet("ffmpeg -v error -nostdin -threads 1 -y -f h264 -i " + h264 + " -f rawvideo -pix_fmt yuv420p " + yuv);
    // The output is read and both files are removed before the assertions, so a failed decode
    // leaves neither behind.
    const std::vector<uint8_t> frames = ReadFileBytes(yuv);
    std::remove(h264.c_str());
    std::remove(yuv.c_str());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(2 * s.recon.size(), frames.size());
    for (size_t f = 0; f < 2; ++f)
    {
        // Looks for the first wrong sample. Both frames are held against the same recon, because
        // the P picture only repeats its reference. A position below 352 * 288 = 101376 is in
        // luma.
        size_t i = 0;
        while (i < s.recon.size() && frames[f * s.recon.size() + i] == s.recon[i])
            ++i;
        EXPECT_EQ(s.recon.size(), i) << "picture " << f << " differs first at sample " << i;
    }
}

TEST(KemH264EncSliceStream, SlicesCutByTheLoopDecodeInFfmpegToTheReconstruction)
{
    for (const bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        ExpectDecodedToTheReconstruction(cabac);
    }
}

} // namespace

// The CAVLC residual writer: its code tables are prefix-free and complete but for one code per
// table, the worked cases write the expected bits, and intra pictures coded with the encoder's
// mode decision, macroblock routines and this writer decode in ffmpeg to exactly the encoder's
// reconstruction — before deblocking, and after the deblocking driver when the slice enables it
// (one slice, or two with idc 0 and 2); a predicted picture of inter and intra macroblocks after
// it decodes alike.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "Os/testing/KemTestCommands.h"
#include "H264/common/KemH264Bitstream.h"
#include "H264/encoder/KemH264CoeffToken.h"
#include "H264/common/KemH264Deblock.h"
#include "H264/encoder/KemH264EncCavlc.h"
#include "H264/encoder/KemH264EncIntraDecision.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncReconstruction.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/common/KemH264IntraPrediction.h"
#include "H264/decoder/KemH264MbParse.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264Reconstruction.h"
#include "H264/common/KemH264SliceContext.h"
#include "Os/testing/KemTestFiles.h"

namespace
{
// A bit writer over its own buffer, and the written bits as text.
struct Bits
{
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
    KemH264Bitstream bs{};
    Bits()
    {
        KemH264BitstreamInit(&bs, buffer.data(), uint32_t(buffer.size()));
        KemH264BitstreamReset(&bs);
    }
    std::string Text() const
    {
        std::string s;
        for (uint32_t i = 0; i < bs.bitPosition; ++i)
            s += (buffer[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return s;
    }
    void Ue(uint32_t v)
    {
        const uint32_t code = v + 1;
        uint32_t n = 0;
        while ((code >> n) > 1)
            ++n;
        if (n > 0)
            KemH264BitstreamPutBits(&bs, 0, n);
        KemH264BitstreamPutBits(&bs, code, n + 1);
    }
    void Se(int32_t v) { Ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
    void U(uint32_t v, uint32_t n) { KemH264BitstreamPutBits(&bs, v, n); }
};

std::string Code(uint16_t entry)
{
    std::string s;
    const uint32_t value = entry & 0xFF;
    for (int i = int(entry >> 8) - 1; i >= 0; --i)
        s += (value >> i) & 1 ? '1' : '0';
    return s;
}

// Kraft sum of a table in units of 2^-16, and whether no code is a prefix of another.
bool PrefixFree(const std::vector<std::string>& codes)
{
    for (size_t a = 0; a < codes.size(); ++a)
        for (size_t b = 0; b < codes.size(); ++b)
            if (a != b && codes[b].compare(0, codes[a].size(), codes[a]) == 0)
                return false;
    return true;
}
uint64_t Kraft(const std::vector<std::string>& codes)
{
    uint64_t sum = 0;
    for (const std::string& c : codes)
        sum += uint64_t(1) << (16 - c.size());
    return sum;
}

std::string Write(const int16_t* levels, int32_t stride, uint32_t first, uint32_t last, uint32_t cls, uint8_t* tc,
                  uint32_t* bits)
{
    Bits b;
    *bits = KemH264EncWriteResidualCavlc(&b.bs, levels, stride, first, last, cls, tc, false, 0);
    return b.Text();
}
} // namespace

TEST(KemH264EncCavlc, CodeTablesArePrefixFreeAndAllButComplete)
{
    const uint64_t one = 1 << 16;
    for (uint32_t cls = 0; cls < 5; ++cls)
    {
        std::vector<std::string> codes;
        for (uint32_t tc = 0; tc <= 16; ++tc)
            for (uint32_t t1 = 0; t1 < 4; ++t1)
            {
                uint32_t code = 0;
                const uint32_t length = KemH264CoeffTokenCode(cls, tc, t1, &code);
                if (length != 0)
                    codes.push_back(Code(uint16_t((length << 8) | code)));
            }
        EXPECT_EQ(codes.size(), cls == 4 ? 14u : 62u) << cls;
        EXPECT_TRUE(PrefixFree(codes)) << cls;
        // Each class leaves exactly one code free (of 15, 13, 10 bits; two 6-bit codes in the
        // fixed-length class); chroma DC is complete.
        const uint64_t expected[5] = {one - 2, one - 8, one - 64, one - 2 * 1024, one};
        EXPECT_EQ(Kraft(codes), expected[cls]) << cls;
    }
    for (uint32_t tc = 1; tc <= 15; ++tc)
    {
        std::vector<std::string> codes;
        for (uint32_t tz = 0; tz <= 16 - tc; ++tz)
            codes.push_back(Code(KemH264CavlcTotalZeros[tc - 1][tz]));
        EXPECT_TRUE(PrefixFree(codes)) << tc;
        EXPECT_EQ(Kraft(codes), tc == 1 ? one - 128 : one) << tc; // TotalCoeff 1 leaves 000000000
    }
    for (uint32_t zl = 1; zl <= 7; ++zl)
    {
        std::vector<std::string> codes;
        for (uint32_t run = 0; run <= (zl < 7 ? zl : 14); ++run)
            codes.push_back(Code(KemH264CavlcRunBefore[zl - 1][run]));
        EXPECT_TRUE(PrefixFree(codes)) << zl;
        EXPECT_EQ(Kraft(codes), zl < 7 ? one : one - 32) << zl;
    }
}

TEST(KemH264EncCavlc, WorkedBlocks)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> levels; // (scan position, level), 4 × 4 zig-zag
        uint32_t first, last, cls;
        const char* bits;
        uint8_t totalCoeff;
    };
    const Case cases[] = {
        {"empty, class 0", {}, 0, 15, 0, "1", 0},
        {"empty, chroma DC", {}, 0, 3, 4, "01", 0},
        // 1, -1, 1, 1 at positions 0 … 3: TrailingOnes 3 (signs 0 1 0 in reverse order), the
        // fourth level 1 as levelCode 0 (prefix "1"), total_zeros 0 of TotalCoeff 4 ("00011").
        {"1 -1 1 1",
         {{0, 1}, {1, -1}, {2, 1}, {3, 1}},
         0,
         15,
         0,
         "000011"
         "001"
         "1"
         "00011",
         4},
        // Zig-zag 0, 3, 0, 1, -1, -1, 0, 1: TotalCoeff 5, TrailingOnes 3 (signs +, -, -), levels 1
        // (levelCode 0 → "1") and 3 (levelCode 4 with suffixLength 1: prefix 2, suffix 0 →
        // "0010"), total_zeros 3 ("111"), runs 1, 0, 0, 1.
        {"textbook block",
         {{1, 3}, {3, 1}, {4, -1}, {5, -1}, {7, 1}},
         0,
         15,
         0,
         "0000100"
         "011"
         "1"
         "0010"
         "111"
         "10"
         "1"
         "1"
         "01",
         5},
        // Chroma DC with four levels 2, 1, -1, 1: TrailingOnes 3 (signs +, -, +), the 2 as levelCode
        // 2 ("001"), no total_zeros.
        {"chroma DC full",
         {{0, 2}, {1, 1}, {2, -1}, {3, 1}},
         0,
         3,
         4,
         "0000000"
         "010"
         "001",
         4},
    };
    for (const Case& c : cases)
    {
        int16_t levels[16] = {};
        for (const auto& l : c.levels)
            levels[c.last == 3 ? l.first : KemH264ZigZag4x4[l.first]] = int16_t(l.second);
        uint8_t tc = 99;
        uint32_t bits = 0;
        const std::string text = Write(levels, c.last == 3 ? 2 : 4, c.first, c.last, c.cls, &tc, &bits);
        EXPECT_EQ(text, c.bits) << c.what;
        EXPECT_EQ(bits, text.size()) << c.what;
        EXPECT_EQ(tc, c.totalCoeff) << c.what;
    }

    // Level escapes with suffixLength 0 (a lone level: TrailingOnes 0, so levelCode is 2 level − 4
    // for a positive level, −2 level − 3 for a negative one): levelCode 4125 takes prefix 15 and
    // suffix 4095, 4126 prefix 16 and a 13-bit suffix 0.
    for (const int32_t levelCode : {4125, 4126})
    {
        int16_t levels[16] = {};
        levels[0] = int16_t(levelCode % 2 ? -(levelCode + 3) / 2 : (levelCode + 4) / 2);
        uint8_t tc = 0;
        uint32_t bits = 0;
        const std::string text = Write(levels, 4, 0, 15, 0, &tc, &bits);
        const std::string token = "000101"; // TotalCoeff 1, TrailingOnes 0
        const std::string expected = levelCode == 4125 ? std::string(15, '0') + "1" + std::string(12, '1')
                                                       : std::string(16, '0') + "1" + std::string(13, '0');
        EXPECT_EQ(text.substr(0, token.size() + expected.size()), token + expected) << levelCode;
    }
}

TEST(KemH264EncCavlc, EightByEightBlockAsFourInterleavedCalls)
{
    // Levels at 8 × 8 zig-zag positions 0, 5, 6, 7, 9 and 63: sub-block n takes positions 4i + n,
    // so the four calls count 1, 2, 1 and 2 levels.
    int16_t levels[64] = {};
    for (const int pos : {0, 5, 6, 7, 9, 63})
        levels[KemH264ZigZag8x8[pos]] = int16_t(pos == 63 ? -3 : 1);
    const uint8_t expected[4] = {1, 2, 1, 2};
    for (uint32_t n = 0; n < 4; ++n)
    {
        Bits b;
        uint8_t tc = 99;
        KemH264EncWriteResidualCavlc(&b.bs, levels, 8, 0, 15, 0, &tc, true, n);
        EXPECT_EQ(tc, expected[n]) << n;
    }
    // Sub-block 3 holds positions 7 (i = 1) and 63 (i = 15): in reverse order -3 comes first, so
    // TrailingOnes is 0.
    Bits b;
    uint8_t tc = 0;
    KemH264EncWriteResidualCavlc(&b.bs, levels, 8, 0, 15, 0, &tc, true, 3);
    EXPECT_EQ(b.Text().substr(0, 8), "00000111"); // coeff_token of TotalCoeff 2, TrailingOnes 0
}

TEST(KemH264EncCavlc, LevelsAtEveryCodeBoundaryReadBack)
{
    // Magnitudes whose levelCode falls next to the end of the short codes of each suffix length
    // (14 and 30 with suffix length 0, 15 << s otherwise), next to the 12-bit escape's end, and
    // the largest ones; mixed with ones and small levels so that TrailingOnes and the suffix
    // length vary. Each block goes through the parser, which must read the same levels in the
    // same number of bits.
    std::vector<int32_t> edges = {7, 8, 9, 15, 16, 17, 2062, 2063, 2064, 32767};
    for (uint32_t s = 1; s <= 6; ++s)
        for (int32_t d = -2; d <= 2; ++d)
            edges.push_back(int32_t((15u << s) / 2) + d), edges.push_back(int32_t((15u << s) + 4096) / 2 + d);
    struct Shape
    {
        uint32_t first, last, cls, stride;
        bool interleaved;
    };
    const Shape shapes[] = {{0, 15, 0, 4, false}, {1, 15, 1, 4, false}, {0, 15, 3, 4, false},
                            {0, 3, 4, 2, false},  {0, 15, 2, 8, true}};
    std::mt19937 rng(7);
    Bits b;
    for (int round = 0; round < 400; ++round)
        for (const Shape& shape : shapes)
        {
            int16_t levels[64] = {};
            const uint32_t block = rng() % 4;
            const uint32_t density = 1 + rng() % 100;
            for (uint32_t i = 0; i < shape.stride * shape.stride; ++i)
                if (rng() % 100 < density)
                {
                    const uint32_t pick = rng() % 4;
                    const int32_t m = pick == 0 ? edges[rng() % edges.size()] : pick == 1 ? 1 + int32_t(rng() % 5) : 1;
                    levels[i] = int16_t(rng() % 2 ? m : -m);
                }
            if (rng() % 8 == 0)
                levels[0] = -32768;
            KemH264BitstreamReset(&b.bs);
            uint8_t written = 0;
            const uint32_t bits = KemH264EncWriteResidualCavlc(&b.bs, levels, int32_t(shape.stride), shape.first,
                                                               shape.last, shape.cls, &written, shape.interleaved, block);
            ASSERT_EQ(bits, b.bs.bitPosition);
            KemH264Bitstream in;
            KemH264BitstreamInit(&in, b.buffer.data(), uint32_t(b.buffer.size()));
            int16_t read[64] = {};
            uint8_t readCount = 0;
            uint32_t longest = 0;
            ASSERT_EQ(KemH264ResidualBlockCavlc(&in, read, shape.stride, shape.first, shape.last, shape.cls,
                                                &readCount, shape.interleaved, block, &longest),
                      bits)
                << round << " class " << shape.cls;
            ASSERT_EQ(readCount, written);
            // Only the block's own scan positions travel.
            int16_t expected[64] = {};
            for (uint32_t i = shape.first; i <= shape.last; ++i)
            {
                const uint32_t r = shape.interleaved ? KemH264ZigZag8x8[4 * i + block]
                                   : shape.last == 3 ? i
                                                     : KemH264ZigZag4x4[i] / 4 * shape.stride + KemH264ZigZag4x4[i] % 4;
                expected[r] = levels[r];
            }
            ASSERT_EQ(0, memcmp(expected, read, sizeof read)) << round << " class " << shape.cls;
        }
}

TEST(KemH264EncCavlc, ScanArgumentsBeyondTheBlockStayInIt)
{
    // A scan end past 15 codes positions up to 15, and a 4x4 part number above 3 one of the
    // four parts, instead of reading past the scan tables.
    int16_t levels[64];
    for (int i = 0; i < 64; ++i)
        levels[i] = int16_t(i % 3 - 1);
    auto text = [&](uint32_t last, bool interleaved, uint32_t block, uint8_t* tc)
    {
        Bits b;
        KemH264EncWriteResidualCavlc(&b.bs, levels, 8, 0, last, 0, tc, interleaved, block);
        return b.Text();
    };
    uint8_t a = 0, b = 0;
    EXPECT_EQ(text(40, false, 0, &a), text(15, false, 0, &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(text(15, true, 6, &a), text(15, true, 2, &b));
    EXPECT_EQ(a, b);
}

namespace
{

// An Annex B NAL unit from an RBSP: start code, header, emulation prevention.
void AppendNal(std::vector<uint8_t>& out, uint32_t refIdc, uint32_t type, const Bits& rbsp)
{
    const uint8_t start[4] = {0, 0, 0, 1};
    out.insert(out.end(), start, start + 4);
    out.push_back(uint8_t(refIdc << 5 | type));
    int zeros = 0;
    for (uint32_t i = 0; i < (rbsp.bs.bitPosition + 7) / 8; ++i)
    {
        const uint8_t b = rbsp.buffer[i];
        if (zeros >= 2 && b <= 3)
        {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

// Total coefficients of the 4 × 4 blocks of a plane, for nC.
struct Totals
{
    int32_t w, h; // in blocks
    std::vector<int32_t> n;
    std::vector<int32_t> slice; // the slice of each block; neighbours in other slices do not count
    Totals(int32_t width, int32_t height)
        : w(width), h(height), n(size_t(width * height), 0), slice(size_t(width * height), 0)
    {
    }
    // Marks the blocks of a macroblock (blocks × blocks at x, y) as in slice s.
    void SetSlice(int32_t x, int32_t y, int32_t blocks, int32_t s)
    {
        for (int32_t j = 0; j < blocks; ++j)
            for (int32_t i = 0; i < blocks; ++i)
                slice[size_t((y + j) * w + x + i)] = s;
    }
    int32_t NC(int32_t x, int32_t y) const
    {
        const int32_t own = slice[size_t(y * w + x)];
        const bool a = x > 0 && slice[size_t(y * w + x - 1)] == own, b = y > 0 && slice[size_t((y - 1) * w + x)] == own;
        const int32_t na = a ? n[size_t(y * w + x - 1)] : 0, nb = b ? n[size_t((y - 1) * w + x)] : 0;
        return a && b ? (na + nb + 1) >> 1 : a ? na : b ? nb : 0;
    }
};

// Codes one picture of intra 4 × 4 and intra 16 × 16 macroblocks in a checkerboard, every mode
// chosen by the encoder's intra decision over its own reconstruction, as an Annex B stream of one
// IDR slice: QP sliceQp (varied per macroblock around it with `vary`), deblocking disabled
// (idc 1) or enabled with the given offsets. The reconstruction is that before deblocking.
struct IntraPicture
{
    static constexpr int32_t kW = 96, kH = 64, kMbW = kW / 16, kMbH = kH / 16;
    std::vector<uint8_t> stream, recon;
    std::vector<int32_t> mbQp = std::vector<int32_t>(kMbW * kMbH);
    std::vector<bool> nxn = std::vector<bool>(kMbW * kMbH);
};

void EncodeIntraPicture(const std::vector<uint8_t>& source, int32_t sliceQp, bool vary, uint32_t deblockingIdc,
                        int32_t alphaDiv2, int32_t betaDiv2, IntraPicture* out, uint32_t* modesSeen,
                        uint32_t* largeModesSeen, bool transform8x8Mode = false, int32_t secondSlice = 0)
{
    constexpr int32_t kW = IntraPicture::kW, kH = IntraPicture::kH, kMbW = IntraPicture::kMbW,
                      kMbH = IntraPicture::kMbH;
    const uint8_t* srcPlanes[3] = {source.data(), source.data() + kW * kH, source.data() + kW * kH * 5 / 4};
    out->recon.assign(source.size(), 0);
    uint8_t* rec[3] = {out->recon.data(), out->recon.data() + kW * kH, out->recon.data() + kW * kH * 5 / 4};
    Totals luma(kW / 4, kH / 4), cb(kW / 8, kH / 8), cr(kW / 8, kH / 8);
    Totals* chroma[2] = {&cb, &cr};

    Bits sps, pps;
    sps.U(100, 8), sps.U(0, 8), sps.U(30, 8), sps.Ue(0);       // High profile, level 3, id 0
    sps.Ue(1), sps.Ue(0), sps.Ue(0), sps.U(0, 1), sps.U(0, 1); // 4:2:0, 8 bits, no bypass or matrices
    sps.Ue(0), sps.Ue(2), sps.Ue(1), sps.U(0, 1);              // frame_num bits 4, POC type 2, one reference
    sps.Ue(kMbW - 1), sps.Ue(kMbH - 1), sps.U(1, 1), sps.U(1, 1), sps.U(0, 1), sps.U(0, 1);
    KemH264BitstreamPutTrailingBits(&sps.bs);
    pps.Ue(0), pps.Ue(0), pps.U(0, 1), pps.U(0, 1), pps.Ue(0), pps.Ue(0), pps.Ue(0), pps.U(0, 1), pps.U(0, 2);
    pps.Se(0), pps.Se(0), pps.Se(0), pps.U(1, 1), pps.U(0, 1), pps.U(0, 1); // deblocking control present
    if (transform8x8Mode)
        pps.U(1, 1), pps.U(0, 1), pps.Se(0); // transform_8x8_mode_flag, no matrices, Cr offset 0
    KemH264BitstreamPutTrailingBits(&pps.bs);
    Bits slices[2];
    auto header = [&](Bits& slice, int32_t firstMb)
    {
        slice.Ue(uint32_t(firstMb)), slice.Ue(7), slice.Ue(0), slice.U(0, 4), slice.Ue(0); // I, pps, frame_num, idr id
        slice.U(0, 1), slice.U(0, 1), slice.Se(sliceQp - 26), slice.Ue(deblockingIdc);
        if (deblockingIdc != 1)
            slice.Se(alphaDiv2), slice.Se(betaDiv2);
    };
    header(slices[0], 0);
    Bits* current = &slices[0];
    int32_t previousQp = sliceQp;

    KemH264EncMacroblock mb;
    std::vector<uint8_t> modes(size_t(luma.w * luma.h), 2); // intra 4 × 4 modes, 2 outside I_NxN
    std::unique_ptr<KemH264SliceContext> context(new KemH264SliceContext());

    for (int32_t my = 0; my < kMbH; ++my)
        for (int32_t mx = 0; mx < kMbW; ++mx)
        {
            KemH264EncMacroblockInit(&mb);
            const int32_t mbIndex = my * kMbW + mx;
            if (secondSlice > 0 && mbIndex == secondSlice)
            {
                KemH264BitstreamPutTrailingBits(&slices[0].bs);
                current = &slices[1];
                header(slices[1], secondSlice);
                previousQp = sliceQp;
            }
            const int32_t sliceId = secondSlice > 0 && mbIndex >= secondSlice ? 1 : 0;
            auto same = [&](int32_t n) { return (secondSlice > 0 && n >= secondSlice ? 1 : 0) == sliceId; };
            luma.SetSlice(4 * mx, 4 * my, 4, sliceId);
            cb.SetSlice(2 * mx, 2 * my, 2, sliceId);
            cr.SetSlice(2 * mx, 2 * my, 2, sliceId);
            const int32_t qp = vary ? std::min(51, std::max(0, sliceQp + (mx * 3 + my * 2) % 5 - 2)) : sliceQp;
            const int32_t qpc = KemH264ChromaQp(qp);
            const uint32_t lambda = KemH264EncLambda[qp];
            out->mbQp[size_t(mbIndex)] = qp;
            const uint32_t flags = (mx && same(mbIndex - 1) ? KemH264AvailableLeft : 0) |
                                   (my && same(mbIndex - kMbW) ? KemH264AvailableTop : 0) |
                                   (mx && my && same(mbIndex - kMbW - 1) ? KemH264AvailableTopLeft : 0) |
                                   (my && mx + 1 < kMbW && same(mbIndex - kMbW + 1) ? KemH264AvailableTopRight : 0);
            const int32_t ly = 16 * my * kW + 16 * mx, cy = 8 * my * (kW / 2) + 8 * mx;
            int16_t residual[256], residualC[2][64];
            const bool nxn = (mx + my) % 2 == 1;
            out->nxn[size_t(mbIndex)] = nxn;
            uint32_t cost = 0, cbpLuma = 15, cbpChroma = 2;
            uint8_t mode16 = 0, chromaMode = 0;
            uint8_t blockModes[16], predicted[16];
            if (nxn)
            {
                // Each block's mode chosen over the reconstruction so far, then coded at once.
                KemH264SliceContextStartMb(context.get(), uint32_t(my * kMbW + mx), uint8_t(flags), uint32_t(kMbW));
                for (uint32_t k = 0; k < 16; ++k)
                {
                    const int32_t bx = 4 * mx + int32_t(2 * (k / 4 % 2) + k % 2);
                    const int32_t by = 4 * my + int32_t(2 * (k / 8) + k / 2 % 2);
                    const uint8_t bflags = context->blockAvailability[k];
                    predicted[k] =
                        (bflags & KemH264AvailableLeft) && (bflags & KemH264AvailableTop)
                            ? std::min(modes[size_t(by * luma.w + bx - 1)], modes[size_t((by - 1) * luma.w + bx)])
                            : 2;
                    const int32_t at = 4 * by * kW + 4 * bx;
                    KemH264EncChooseIntra4x4Mode(srcPlanes[0] + at, kW, rec[0] + at, kW, bflags, lambda, &cost,
                                                 &blockModes[k], mb.intra4x4Prediction[k], predicted[k], 0x1FF);
                    modes[size_t(by * luma.w + bx)] = blockModes[k];
                    *modesSeen |= 1u << blockModes[k];
                    int16_t res[16];
                    KemH264EncCodeIntra4x4Block(srcPlanes[0] + at, kW, res, 4, rec[0] + at, kW, &mb, qp, k);
                }
            }
            else
            {
                KemH264EncChooseIntra16x16Mode(srcPlanes[0] + ly, kW, rec[0] + ly, kW, flags, lambda, &cost, &mode16,
                                               mb.intra16x16Prediction, 0xF);
                KemH264EncCodeIntra16x16(srcPlanes[0] + ly, kW, residual, 16, rec[0] + ly, kW, &mb, qp);
                for (int32_t b = 0; b < 16; ++b)
                    modes[size_t((4 * my + b / 4) * luma.w + 4 * mx + b % 4)] = 2;
                cbpLuma = mb.intraLumaPattern ? 15 : 0;
            }
            KemH264EncChooseChromaIntraMode(srcPlanes[1] + cy, srcPlanes[2] + cy, kW / 2, rec[1] + cy, rec[2] + cy,
                                            kW / 2, flags, lambda, &cost, &chromaMode, mb.intraChromaPrediction[0],
                                            mb.intraChromaPrediction[1]);
            KemH264EncCodeIntraChroma(srcPlanes[1] + cy, srcPlanes[2] + cy, kW / 2, residualC[0], residualC[1], 8,
                                      rec[1] + cy, rec[2] + cy, kW / 2, &mb, qpc);
            if (!nxn)
                cbpChroma = mb.intraChromaPattern;
            *largeModesSeen |= (nxn ? 0u : 1u << mode16) | (16u << chromaMode);

            if (nxn)
            {
                current->Ue(0); // I_NxN
                if (transform8x8Mode)
                    current->U(0, 1); // 4 × 4 transform
                for (uint32_t k = 0; k < 16; ++k)
                {
                    current->U(blockModes[k] == predicted[k] ? 1 : 0, 1);
                    if (blockModes[k] != predicted[k])
                        current->U(blockModes[k] < predicted[k] ? blockModes[k] : blockModes[k] - 1u, 3);
                }
                current->Ue(chromaMode);
                current->Ue(0); // coded_block_pattern 47: every block coded
            }
            else
            {
                current->Ue(1 + mode16 + 4 * cbpChroma + (cbpLuma ? 12 : 0));
                current->Ue(chromaMode);
            }
            current->Se(qp - previousQp); // mb_qp_delta
            previousQp = qp;
            uint8_t tc = 0;
            if (!nxn)
                KemH264EncWriteResidualCavlc(&current->bs, mb.lumaDc, 4, 0, 15,
                                             KemH264CavlcTokenClass(luma.NC(4 * mx, 4 * my)), &tc, false, 0);
            for (uint32_t k = 0; k < 16; ++k)
            {
                const int32_t bx = 4 * mx + int32_t(2 * (k / 4 % 2) + k % 2);
                const int32_t by = 4 * my + int32_t(2 * (k / 8) + k / 2 % 2);
                tc = 0;
                if (cbpLuma)
                    KemH264EncWriteResidualCavlc(&current->bs, mb.intraLuma + KemH264EncLumaBlockOffset(k), 8,
                                                 nxn ? 0 : 1, 15, KemH264CavlcTokenClass(luma.NC(bx, by)), &tc, false,
                                                 0);
                luma.n[size_t(by * luma.w + bx)] = tc;
            }
            if (cbpChroma)
                for (int p = 0; p < 2; ++p)
                    KemH264EncWriteResidualCavlc(&current->bs, mb.intraChromaDc + 4 * p, 2, 0, 3, 4, &tc, false, 0);
            for (int p = 0; p < 2; ++p)
                for (int32_t j = 0; j < 4; ++j)
                {
                    const int32_t bx = 2 * mx + j % 2, by = 2 * my + j / 2;
                    tc = 0;
                    if (cbpChroma == 2)
                        KemH264EncWriteResidualCavlc(&current->bs, mb.intraChroma + 64 * p + 16 * j, 4, 1, 15,
                                                     KemH264CavlcTokenClass(chroma[p]->NC(bx, by)), &tc, false, 0);
                    chroma[p]->n[size_t(by * chroma[p]->w + bx)] = tc;
                }
        }
    KemH264BitstreamPutTrailingBits(&current->bs);
    out->stream.clear();
    AppendNal(out->stream, 3, 7, sps);
    AppendNal(out->stream, 3, 8, pps);
    for (Bits* b = &slices[0]; b <= current; ++b)
    {
        EXPECT_FALSE(KemH264BitstreamWriteOverflowed(&b->bs));
        AppendNal(out->stream, 3, 5, *b);
    }
}

// ffmpeg's decoding of a stream (raw 4:2:0), empty on failure.
std::vector<uint8_t> Decode(const std::string& dir, const std::vector<uint8_t>& stream)
{
    const std::string h264 = dir + "/s.264", yuv = dir + "/out.yuv";
    std::ofstream(h264, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    std::vector<uint8_t> decoded;
    if (RunQuiet("ffmpeg -v error -nostdin -y -f h264 -i " + h264 + " -f rawvideo -pix_fmt yuv420p " + yuv))
        decoded = ReadFileBytes(yuv);
    std::remove(h264.c_str());
    std::remove(yuv.c_str());
    return decoded;
}

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

struct Workspace
{
    KemTestTempDir scratch{"kem-h264-cavlc"};
    std::string dir = scratch.path;
    std::vector<uint8_t> source;
    explicit Workspace(int frames = 1)
    {
        if (!dir.empty() && RunQuiet("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=96x64 -frames:v " +
                                     std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + dir + "/src.yuv"))
            source = ReadFileBytes(dir + "/src.yuv");
    }
};
} // namespace

// Every QP from lossless-like to coarse (levels up to the escape codes at QP 0), without
// deblocking: ffmpeg's decoding equals the encoder's reconstruction sample for sample, so the
// predictions, the reconstruction and the CAVLC writing agree with a standard decoder.
TEST(KemH264EncCavlc, IntraStreamDecodesInFfmpegToTheReconstruction)
{
    Workspace w;
    ASSERT_EQ(w.source.size(), size_t(IntraPicture::kW * IntraPicture::kH * 3 / 2))
        << "ffmpeg (scripts/install-deps) is needed";
    uint32_t modesSeen = 0, largeModesSeen = 0; // bit m: a block (a 16 × 16 or chroma macroblock) took mode m
    for (const int32_t qp : {0, 12, 28, 44})
    {
        IntraPicture picture;
        EncodeIntraPicture(w.source, qp, qp == 28, 1, 0, 0, &picture, &modesSeen, &largeModesSeen);
        const std::vector<uint8_t> decoded = Decode(w.dir, picture.stream);
        ASSERT_EQ(decoded.size(), picture.recon.size()) << "qp " << qp;
        EXPECT_EQ(FirstDifference(decoded, picture.recon), decoded.size()) << "qp " << qp;
    }
    // The pictures took every mode, so each predictor met the decoder's.
    EXPECT_EQ(modesSeen, 0x1FFu);
    EXPECT_EQ(largeModesSeen, 0xFFu);
}

// The same pictures with deblocking: the deblocking driver over the encoder's reconstruction
// (macroblocks of varying QP, slice offsets of both signs) gives ffmpeg's decoding.
TEST(KemH264Deblock, IntraPictureFilteredLikeFfmpeg)
{
    Workspace w;
    ASSERT_EQ(w.source.size(), size_t(IntraPicture::kW * IntraPicture::kH * 3 / 2))
        << "ffmpeg (scripts/install-deps) is needed";
    struct Case
    {
        int32_t qp, alphaDiv2, betaDiv2;
    } const cases[] = {{28, 0, 0}, {36, 2, -1}, {22, -3, 3}, {44, -2, -2}};
    for (const Case& c : cases)
    {
        IntraPicture picture;
        uint32_t seen = 0, largeSeen = 0;
        EncodeIntraPicture(w.source, c.qp, true, 0, c.alphaDiv2, c.betaDiv2, &picture, &seen, &largeSeen);
        constexpr uint32_t kMbs = IntraPicture::kMbW * IntraPicture::kMbH;
        std::vector<KemH264MbRecord> mbs(kMbs);
        KemH264MbRecordsReset(mbs.data(), kMbs);
        KemH264Picture pic;
        KemH264PictureWrapUnpadded(&pic, IntraPicture::kW, IntraPicture::kH);
        pic.y = picture.recon.data();
        pic.u = pic.y + IntraPicture::kW * IntraPicture::kH;
        pic.v = pic.u + IntraPicture::kW * IntraPicture::kH / 4;
        KemH264MbAddressTableInit(IntraPicture::kMbW, IntraPicture::kMbH, mbs.data(), pic.lumaStride, pic.chromaStride);
        std::vector<uint8_t> availability(kMbs);
        for (uint32_t i = 0; i < kMbs; ++i)
        {
            KemH264MbRecord& m = mbs[i];
            m.kind = picture.nxn[i] ? KemH264MbKindIntra4x4 : KemH264MbKindIntra16x16;
            m.qp = uint8_t(picture.mbQp[i]);
            m.qpChroma = KemH264ChromaQp(picture.mbQp[i]);
            m.alphaOffset2 = int8_t(2 * c.alphaDiv2);
            m.betaOffset2 = int8_t(2 * c.betaDiv2);
            m.decoded = 1;
            availability[i] = uint8_t((i % IntraPicture::kMbW ? KemH264AvailableLeft : 0) |
                                      (i >= IntraPicture::kMbW ? KemH264AvailableTop : 0));
        }
        KemH264DeblockMacroblocks(&pic, mbs.data(), availability.data(), IntraPicture::kMbW, 0, kMbs - 1, 0);
        const std::vector<uint8_t> decoded = Decode(w.dir, picture.stream);
        ASSERT_EQ(decoded.size(), picture.recon.size()) << "qp " << c.qp;
        EXPECT_EQ(FirstDifference(decoded, picture.recon), decoded.size())
            << "qp " << c.qp << " offsets " << c.alphaDiv2 << ", " << c.betaDiv2;
    }
}

namespace
{
// The deblocking records of a picture's macroblocks.
struct Records
{
    static constexpr uint32_t kMbs = IntraPicture::kMbW * IntraPicture::kMbH;
    std::vector<KemH264MbRecord> mbs = std::vector<KemH264MbRecord>(kMbs);
    std::vector<uint8_t> availability = std::vector<uint8_t>(kMbs);
    Records()
    {
        KemH264MbRecordsReset(mbs.data(), kMbs);
        KemH264MbAddressTableInit(IntraPicture::kMbW, IntraPicture::kMbH, mbs.data(), IntraPicture::kW,
                                  IntraPicture::kW / 2);
        for (uint32_t i = 0; i < kMbs; ++i)
        {
            mbs[i].decoded = 1;
            availability[i] = uint8_t((i % IntraPicture::kMbW ? KemH264AvailableLeft : 0) |
                                      (i >= IntraPicture::kMbW ? KemH264AvailableTop : 0));
        }
    }
    void Deblock(uint8_t* picture420)
    {
        KemH264Picture pic;
        KemH264PictureWrapUnpadded(&pic, IntraPicture::kW, IntraPicture::kH);
        pic.y = picture420;
        pic.u = pic.y + IntraPicture::kW * IntraPicture::kH;
        pic.v = pic.u + IntraPicture::kW * IntraPicture::kH / 4;
        KemH264DeblockMacroblocks(&pic, mbs.data(), availability.data(), IntraPicture::kMbW, 0, kMbs - 1, 0);
    }
};

int32_t Median(int32_t a, int32_t b, int32_t c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}
} // namespace

// An intra picture then a predicted one of 16 × 16 inter macroblocks (4 × 4 and 8 × 8 transforms,
// the latter written as four interleaved CAVLC blocks; whole-sample vectors, so
// neighbours differ by 0 or 4 quarter samples, chroma at eighth-sample fractions) and intra
// macroblocks, coded by the encoder's inter routines, deblocked by the driver: ffmpeg decodes both
// pictures to the same samples, so the inter strengths (coefficients, vector differences, intra
// beside inter) and the inter reconstruction agree with a standard decoder.
TEST(KemH264Deblock, PredictedPictureFilteredLikeFfmpeg)
{
    Workspace w(2);
    constexpr int32_t kW = IntraPicture::kW, kH = IntraPicture::kH, kMbW = IntraPicture::kMbW,
                      kMbH = IntraPicture::kMbH;
    const size_t frame = size_t(kW * kH * 3 / 2);
    ASSERT_EQ(w.source.size(), 2 * frame) << "ffmpeg (scripts/install-deps) is needed";
    const std::vector<uint8_t> first(w.source.begin(), w.source.begin() + long(frame));
    const std::vector<uint8_t> second(w.source.begin() + long(frame), w.source.end());
    const int32_t qp = 30, qpc = KemH264ChromaQp(qp);

    IntraPicture picture;
    uint32_t seen = 0, largeSeen = 0;
    EncodeIntraPicture(first, qp, false, 0, 0, 0, &picture, &seen, &largeSeen, true);
    Records intraRecords;
    for (uint32_t i = 0; i < Records::kMbs; ++i)
    {
        intraRecords.mbs[i].kind = picture.nxn[i] ? KemH264MbKindIntra4x4 : KemH264MbKindIntra16x16;
        intraRecords.mbs[i].qp = uint8_t(qp);
        intraRecords.mbs[i].qpChroma = uint8_t(qpc);
    }
    std::vector<uint8_t> reference = picture.recon;
    intraRecords.Deblock(reference.data());

    // The reference with a 16-sample border on every plane.
    constexpr int32_t kB = 16;
    const int32_t strides[3] = {kW + 2 * kB, kW / 2 + 2 * kB, kW / 2 + 2 * kB};
    std::vector<uint8_t> padded[3];
    const uint8_t* refPlanes[3];
    for (int p = 0; p < 3; ++p)
    {
        const int32_t w2 = p ? kW / 2 : kW, h2 = p ? kH / 2 : kH;
        const uint8_t* src = reference.data() + (p == 0 ? 0 : p == 1 ? kW * kH : kW * kH * 5 / 4);
        padded[p].assign(size_t(strides[p] * (h2 + 2 * kB)), 0);
        uint8_t* at = padded[p].data() + kB * strides[p] + kB;
        for (int32_t y = 0; y < h2; ++y)
            std::memcpy(at + y * strides[p], src + y * w2, size_t(w2));
        KemH264PlaneExtendBorders(at, strides[p], uint32_t(w2), uint32_t(h2), true, true, kB);
        refPlanes[p] = at;
    }

    const uint8_t* srcPlanes[3] = {second.data(), second.data() + kW * kH, second.data() + kW * kH * 5 / 4};
    std::vector<uint8_t> recon(frame, 0);
    uint8_t* rec[3] = {recon.data(), recon.data() + kW * kH, recon.data() + kW * kH * 5 / 4};
    Totals luma(kW / 4, kH / 4), cb(kW / 8, kH / 8), cr(kW / 8, kH / 8);
    Totals* chroma[2] = {&cb, &cr};
    Records records;
    std::vector<KemH264Mv> vectors(Records::kMbs);
    std::vector<bool> inter(Records::kMbs);

    Bits slice;
    slice.Ue(0), slice.Ue(5), slice.Ue(0), slice.U(1, 4);      // first mb, P, pps, frame_num 1
    slice.U(0, 1), slice.U(0, 1), slice.U(0, 1);               // no override, no list change, sliding window
    slice.Se(qp - 26), slice.Ue(0), slice.Se(1), slice.Se(-1); // QP, deblocking with offsets 2 and -2
    int cbpCoded = 0, interCount = 0, t8Coded = 0;
    for (int32_t my = 0; my < kMbH; ++my)
        for (int32_t mx = 0; mx < kMbW; ++mx)
        {
            const uint32_t i = uint32_t(my * kMbW + mx);
            KemH264MbRecord& r = records.mbs[i];
            r.qp = uint8_t(qp);
            r.qpChroma = uint8_t(qpc);
            r.alphaOffset2 = 2;
            r.betaOffset2 = -2;
            const uint32_t flags = (mx ? KemH264AvailableLeft : 0) | (my ? KemH264AvailableTop : 0) |
                                   (mx && my ? KemH264AvailableTopLeft : 0);
            const int32_t ly = 16 * my * kW + 16 * mx, cy = 8 * my * (kW / 2) + 8 * mx;
            KemH264EncMacroblock mb;
            KemH264EncMacroblockInit(&mb);
            slice.Ue(0); // mb_skip_run
            inter[i] = i % 3 != 1;
            uint8_t tc = 0;
            if (!inter[i])
            {
                uint32_t cost = 0;
                uint8_t mode16 = 0, chromaMode = 0;
                int16_t residual[256], residualC[2][64];
                KemH264EncChooseIntra16x16Mode(srcPlanes[0] + ly, kW, rec[0] + ly, kW, flags, 0, &cost, &mode16,
                                               mb.intra16x16Prediction, 0xF);
                KemH264EncCodeIntra16x16(srcPlanes[0] + ly, kW, residual, 16, rec[0] + ly, kW, &mb, qp);
                KemH264EncChooseChromaIntraMode(srcPlanes[1] + cy, srcPlanes[2] + cy, kW / 2, rec[1] + cy, rec[2] + cy,
                                                kW / 2, flags, 0, &cost, &chromaMode, mb.intraChromaPrediction[0],
                                                mb.intraChromaPrediction[1]);
                KemH264EncCodeIntraChroma(srcPlanes[1] + cy, srcPlanes[2] + cy, kW / 2, residualC[0], residualC[1], 8,
                                          rec[1] + cy, rec[2] + cy, kW / 2, &mb, qpc);
                const uint32_t cbpLuma = mb.intraLumaPattern ? 15 : 0, cbpChroma = mb.intraChromaPattern;
                slice.Ue(5 + 1 + mode16 + 4 * cbpChroma + (cbpLuma ? 12 : 0));
                slice.Ue(chromaMode);
                slice.Se(0);
                KemH264EncWriteResidualCavlc(&slice.bs, mb.lumaDc, 4, 0, 15,
                                             KemH264CavlcTokenClass(luma.NC(4 * mx, 4 * my)), &tc, false, 0);
                for (uint32_t k = 0; k < 16; ++k)
                {
                    const int32_t bx = 4 * mx + int32_t(2 * (k / 4 % 2) + k % 2);
                    const int32_t by = 4 * my + int32_t(2 * (k / 8) + k / 2 % 2);
                    tc = 0;
                    if (cbpLuma)
                        KemH264EncWriteResidualCavlc(&slice.bs, mb.intraLuma + KemH264EncLumaBlockOffset(k), 8, 1, 15,
                                                     KemH264CavlcTokenClass(luma.NC(bx, by)), &tc, false, 0);
                    luma.n[size_t(by * luma.w + bx)] = tc;
                }
                if (cbpChroma)
                    for (int p = 0; p < 2; ++p)
                        KemH264EncWriteResidualCavlc(&slice.bs, mb.intraChromaDc + 4 * p, 2, 0, 3, 4, &tc, false, 0);
                for (int p = 0; p < 2; ++p)
                    for (int32_t j = 0; j < 4; ++j)
                    {
                        const int32_t bx = 2 * mx + j % 2, by = 2 * my + j / 2;
                        tc = 0;
                        if (cbpChroma == 2)
                            KemH264EncWriteResidualCavlc(&slice.bs, mb.intraChroma + 64 * p + 16 * j, 4, 1, 15,
                                                         KemH264CavlcTokenClass(chroma[p]->NC(bx, by)), &tc, false, 0);
                        chroma[p]->n[size_t(by * chroma[p]->w + bx)] = tc;
                    }
                r.kind = KemH264MbKindIntra16x16;
                continue;
            }

            ++interCount;
            // A whole-sample vector (pairs of columns share x, neighbouring rows differ by one sample
            // in y, so edges see differences of 0 and of exactly 4 quarter samples), and its
            // predictor (the median of the left, top and top-right or top-left neighbours, clause
            // 8.4.1.3).
            const KemH264Mv mv = {int16_t(4 * ((mx / 2) % 3 - 1)), int16_t(4 * (my % 2))};
            vectors[i] = mv;
            struct N
            {
                bool available;
                int32_t ref;
                KemH264Mv mv;
            };
            auto neighbour = [&](int32_t x, int32_t y)
            {
                if (x < 0 || y < 0 || x >= kMbW)
                    return N{false, -1, {0, 0}};
                const uint32_t j = uint32_t(y * kMbW + x);
                return inter[j] ? N{true, 0, vectors[j]} : N{true, -1, {0, 0}};
            };
            N a = neighbour(mx - 1, my), b = neighbour(mx, my - 1), c = neighbour(mx + 1, my - 1);
            if (!c.available)
                c = neighbour(mx - 1, my - 1);
            if (!b.available && !c.available && a.available)
                b = c = a;
            KemH264Mv mvp;
            const int matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
            if (matches == 1)
                mvp = a.ref == 0 ? a.mv : b.ref == 0 ? b.mv : c.mv;
            else
                mvp = {int16_t(Median(a.mv.x, b.mv.x, c.mv.x)), int16_t(Median(a.mv.y, b.mv.y, c.mv.y))};

            const int32_t dx = mv.x / 4, dy = mv.y / 4;
            for (int32_t y = 0; y < 16; ++y)
                std::memcpy(mb.interLumaPrediction + 16 * y,
                            refPlanes[0] + (16 * my + y + dy) * strides[0] + 16 * mx + dx, 16);
            for (int p = 0; p < 2; ++p)
                KemH264PredictChromaBlock(refPlanes[1 + p] + 8 * my * strides[1 + p] + 8 * mx, strides[1 + p],
                                          mb.interChromaPrediction[p], 8, mv.x, mv.y, 8, 8);
            int16_t scratch[3][256], residual[3][256];
            // Every other inter macroblock with 8 × 8 transforms, kept only when each quadrant holds
            // a level: the pattern written is always 47, which must not claim an empty 8 × 8 block.
            const KemH264EncMacroblock predicted = mb;
            uint8_t t8 = uint8_t((mx + my) % 2);
            for (;;)
            {
                mb = predicted;
                KemH264EncCodeInterMacroblock(srcPlanes[0] + ly, srcPlanes[1] + cy, srcPlanes[2] + cy, kW, kW / 2,
                                              scratch[0], scratch[1], scratch[2], 16, 8, residual[0], residual[1],
                                              residual[2], 16, 8, rec[0] + ly, rec[1] + cy, rec[2] + cy, kW, kW / 2,
                                              &mb, qp, qpc, 0, &t8, 1, 1);
                if (!t8 || mb.interLumaPattern == 15)
                    break;
                t8 = 0;
            }
            bool any = false;
            for (int16_t v : mb.interLuma)
                any = any || v != 0;
            for (int16_t v : mb.interChroma)
                any = any || v != 0;
            for (int16_t v : mb.interChromaDc)
                any = any || v != 0;
            slice.Ue(0); // P_L0_16x16
            slice.Se(mv.x - mvp.x), slice.Se(mv.y - mvp.y);
            slice.Ue(any ? 12 : 0); // coded_block_pattern 47 or 0
            r.kind = KemH264MbKindInter;
            r.mbTypeCode = KemH264PMbType16x16;
            for (KemH264Mv& v : r.vectors)
                v = mv;
            for (uint32_t k = 0; k < 16; ++k)
            {
                const int32_t bx = 4 * mx + int32_t(2 * (k / 4 % 2) + k % 2);
                const int32_t by = 4 * my + int32_t(2 * (k / 8) + k / 2 % 2);
                luma.n[size_t(by * luma.w + bx)] = 0;
            }
            for (int p = 0; p < 2; ++p)
                for (int32_t j = 0; j < 4; ++j)
                    chroma[p]->n[size_t((2 * my + j / 2) * chroma[p]->w + 2 * mx + j % 2)] = 0;
            if (!any)
                continue;
            ++cbpCoded;
            t8Coded += t8;
            slice.U(t8, 1); // transform_size_8x8_flag
            slice.Se(0);
            r.transform8x8 = t8;
            for (uint32_t k = 0; k < 16; ++k)
            {
                const int32_t bx = 4 * mx + int32_t(2 * (k / 4 % 2) + k % 2);
                const int32_t by = 4 * my + int32_t(2 * (k / 8) + k / 2 % 2);
                // With 8 × 8 transforms the quadrant's levels go as four interleaved blocks.
                const int16_t* levels = t8 ? mb.interLuma + 64 * (k / 4) : mb.interLuma + KemH264EncLumaBlockOffset(k);
                KemH264EncWriteResidualCavlc(&slice.bs, levels, 8, 0, 15, KemH264CavlcTokenClass(luma.NC(bx, by)), &tc,
                                             t8 != 0, k % 4);
                luma.n[size_t(by * luma.w + bx)] = tc;
                r.deblockNonZero[k] = tc != 0;
            }
            // An 8 × 8-transform block counts as coded wherever its quadrant holds a level.
            if (t8)
                KemH264MergeNonZeroFlags8x8(r.deblockNonZero, r.deblockNonZero, true);
            for (int p = 0; p < 2; ++p)
                KemH264EncWriteResidualCavlc(&slice.bs, mb.interChromaDc + 4 * p, 2, 0, 3, 4, &tc, false, 0);
            for (int p = 0; p < 2; ++p)
                for (int32_t j = 0; j < 4; ++j)
                {
                    const int32_t bx = 2 * mx + j % 2, by = 2 * my + j / 2;
                    KemH264EncWriteResidualCavlc(&slice.bs, mb.interChroma + 64 * p + 16 * j, 4, 1, 15,
                                                 KemH264CavlcTokenClass(chroma[p]->NC(bx, by)), &tc, false, 0);
                    chroma[p]->n[size_t(by * chroma[p]->w + bx)] = tc;
                }
        }
    KemH264BitstreamPutTrailingBits(&slice.bs);
    ASSERT_FALSE(KemH264BitstreamWriteOverflowed(&slice.bs));
    AppendNal(picture.stream, 2, 1, slice);
    records.Deblock(recon.data());
    EXPECT_GT(cbpCoded, 0);
    EXPECT_GT(interCount - cbpCoded, 0);
    EXPECT_GT(t8Coded, 0);
    EXPECT_LT(t8Coded, cbpCoded);

    const std::vector<uint8_t> decoded = Decode(w.dir, picture.stream);
    ASSERT_EQ(decoded.size(), 2 * frame);
    const std::vector<uint8_t> decodedFirst(decoded.begin(), decoded.begin() + long(frame));
    const std::vector<uint8_t> decodedSecond(decoded.begin() + long(frame), decoded.end());
    EXPECT_EQ(FirstDifference(decodedFirst, reference), frame) << "intra picture";
    EXPECT_EQ(FirstDifference(decodedSecond, recon), frame) << "predicted picture";
}

// Two slices (the second starting in the middle of the second macroblock row): with
// disable_deblocking_filter_idc 2 the edges between them stay unfiltered, with 0 they are
// filtered, each as ffmpeg decodes the picture.
TEST(KemH264Deblock, SliceBoundariesLikeFfmpeg)
{
    Workspace w;
    ASSERT_EQ(w.source.size(), size_t(IntraPicture::kW * IntraPicture::kH * 3 / 2))
        << "ffmpeg (scripts/install-deps) is needed";
    constexpr int32_t kSecond = 10;
    std::vector<uint8_t> filtered[2];
    for (const uint32_t idc : {0u, 2u})
    {
        IntraPicture picture;
        uint32_t seen = 0, largeSeen = 0;
        EncodeIntraPicture(w.source, 30, true, idc, 1, 1, &picture, &seen, &largeSeen, false, kSecond);
        Records records;
        for (uint32_t i = 0; i < Records::kMbs; ++i)
        {
            KemH264MbRecord& m = records.mbs[i];
            m.kind = picture.nxn[i] ? KemH264MbKindIntra4x4 : KemH264MbKindIntra16x16;
            m.qp = uint8_t(picture.mbQp[i]);
            m.qpChroma = KemH264ChromaQp(picture.mbQp[i]);
            m.alphaOffset2 = 2;
            m.betaOffset2 = 2;
            m.deblockingFilterIdc = uint8_t(idc);
        }
        uint8_t sliceStarts[Records::kMbs] = {};
        sliceStarts[0] = 1;
        for (uint32_t i = 0; i < Records::kMbs; ++i)
            records.availability[i] |= KemH264AvailableTopLeft | KemH264AvailableTopRight;
        KemH264MarkSliceStart(records.availability.data(), sliceStarts, kSecond, IntraPicture::kMbW, Records::kMbs);
        records.Deblock(picture.recon.data());
        const std::vector<uint8_t> decoded = Decode(w.dir, picture.stream);
        ASSERT_EQ(decoded.size(), picture.recon.size()) << "idc " << idc;
        EXPECT_EQ(FirstDifference(decoded, picture.recon), decoded.size()) << "idc " << idc;
        filtered[idc == 0 ? 0 : 1] = picture.recon;
    }
    EXPECT_NE(filtered[0], filtered[1]);
}

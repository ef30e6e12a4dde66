// coeff_token codes: each class's table is a prefix code that leaves only the codes the
// standard leaves unused, within the lengths the parsers peek, and the writer puts exactly
// the code and refuses combinations without one. ffmpeg's decoder reads intra pictures whose
// residual blocks carry every code of every class.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "H264/common/KemH264Vui.h"
#include "H264/common/tests/KemH264TestBits.h"

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264CoeffToken.h"
#include "Os/testing/KemTestFiles.h"

namespace
{
std::string BitString(uint32_t code, uint32_t length)
{
    std::string s;
    for (uint32_t i = length; i-- > 0;)
        s += (code >> i) & 1 ? '1' : '0';
    return s;
}

TEST(KemH264CoeffToken, EveryClassIsAPrefixCodeMissingOnlyItsUnusedCodes)
{
    struct ClassCase
    {
        uint32_t tableClass, maxTotal, maxLength, codes;
        uint64_t unusedAtMaxLength; // the Kraft sum falls short of 1 by this many codes of maxLength bits
    };
    const ClassCase cases[] = {
        {0, 16, 16, 62, 2}, {1, 16, 14, 62, 2}, {2, 16, 10, 62, 1}, {3, 16, 6, 62, 2}, {4, 4, 8, 14, 0},
    };
    for (const ClassCase& c : cases)
    {
        SCOPED_TRACE(c.tableClass);
        std::vector<std::string> codes;
        uint64_t kraft = 0; // in units of 2^-maxLength
        for (uint32_t total = 0; total <= 16; ++total)
            for (uint32_t ones = 0; ones <= 3; ++ones)
            {
                uint32_t code = 0;
                uint32_t length = KemH264CoeffTokenCode(c.tableClass, total, ones, &code);
                bool exists = ones <= total && total <= c.maxTotal;
                ASSERT_EQ(length != 0, exists) << total << " " << ones;
                if (!length)
                    continue;
                ASSERT_LE(length, c.maxLength);
                codes.push_back(BitString(code, length));
                kraft += 1ull << (c.maxLength - length);
            }
        EXPECT_EQ(codes.size(), c.codes);
        EXPECT_EQ(kraft + c.unusedAtMaxLength, 1ull << c.maxLength);
        for (size_t i = 0; i < codes.size(); ++i)
            for (size_t j = 0; j < codes.size(); ++j)
            {
                if (i != j)
                {
                    ASSERT_NE(codes[j].rfind(codes[i], 0), 0u) << codes[i] << " prefixes " << codes[j];
                }
            }
    }
}

TEST(KemH264CoeffToken, WriterPutsTheCodeOrRefuses)
{
    struct Case
    {
        uint32_t tableClass, totalCoeff, trailingOnes;
        const char* bits; // nullptr: refused
    };
    const Case cases[] = {
        {0, 0, 0, "1"}, // an all-zero block in the commonest class
        {0, 1, 1, "01"},
        {0, 3, 3, "00011"},
        {0, 16, 3, "0000000000001000"},
        {1, 0, 0, "11"},
        {2, 0, 0, "1111"},
        {3, 0, 0, "000011"},
        {3, 1, 0, "000000"},
        {3, 16, 3, "111111"},
        {4, 0, 0, "01"},
        {4, 1, 1, "1"},
        {4, 4, 3, "0000000"},
        {0, 1, 2, nullptr},
        {0, 17, 0, nullptr},
        {1, 5, 4, nullptr},
        {4, 5, 0, nullptr},
        {5, 0, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.tableClass) + " " + std::to_string(c.totalCoeff) + " " +
                     std::to_string(c.trailingOnes));
        uint8_t storage[8] = {};
        KemH264Bitstream bs;
        KemH264BitstreamReset(KemH264BitstreamInit(&bs, storage, sizeof(storage)));
        KemH264BitstreamPutBits(&bs, 5, 3); // off the byte boundary
        uint32_t bits = KemH264BitstreamPutCoeffToken(c.tableClass, c.trailingOnes, &bs, c.totalCoeff);
        if (!c.bits)
        {
            EXPECT_EQ(bits, 0u);
            EXPECT_EQ(bs.bitPosition, 3u);
            continue;
        }
        std::string written;
        for (uint32_t i = 3; i < bs.bitPosition; ++i)
            written += (storage[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        EXPECT_EQ(written, c.bits);
        EXPECT_EQ(bits, written.size());
        EXPECT_EQ(storage[0] >> 5, 5); // the bits before kept
    }
}

// ---- Every code through a real decoder ----

// A residual block writer for what the pictures below need: coefficients in the first scan
// positions (total_zeros 0), trailing ones of random signs, other levels of random sign and
// magnitude, so that a code read as another pair throws the rest of the slice out of step.
class BlockWriter
{
public:
    explicit BlockWriter(KemH264Bitstream* bs) : bs_(bs), rng_(5) {}

    void Ue(uint32_t v) { KemH264BitstreamPutUe32(bs_, v); }
    void Se(int32_t v) { Ue(v > 0 ? 2u * (uint32_t)v - 1 : 2u * (uint32_t)(-v)); }
    void Bits(uint32_t v, uint32_t n) { KemH264BitstreamPutBits(bs_, v, n); }

    // residual_block_cavlc() of totalCoeff coefficients with trailingOnes trailing ones.
    void Block(uint32_t tableClass, uint32_t totalCoeff, uint32_t trailingOnes, uint32_t maxNumCoeff)
    {
        ASSERT_GT(KemH264BitstreamPutCoeffToken(tableClass, trailingOnes, bs_, totalCoeff), 0u);
        if (totalCoeff == 0)
            return;
        for (uint32_t i = 0; i < trailingOnes; ++i)
            Bits(rng_() & 1, 1);
        uint32_t suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
        for (uint32_t i = trailingOnes; i < totalCoeff; ++i)
        {
            // Right after fewer than three trailing ones a level cannot be 1 in magnitude.
            const bool first = i == trailingOnes && trailingOnes < 3;
            const int32_t magnitude = (int32_t)(rng_() % 9) + (first ? 2 : 1);
            const int32_t level = (rng_() & 1) ? -magnitude : magnitude;
            uint32_t levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
            if (first)
                levelCode -= 2;
            uint32_t prefix, suffix = 0, suffixSize = suffixLength;
            if (suffixLength == 0 && levelCode >= 14)
                prefix = 14, suffix = levelCode - 14, suffixSize = 4; // magnitudes stay below the escape
            else
                prefix = levelCode >> suffixLength, suffix = levelCode & ((1u << suffixLength) - 1);
            ASSERT_LT(prefix, 15u);
            Bits(1, prefix + 1);
            if (suffixSize)
                Bits(suffix, suffixSize);
            if (suffixLength == 0)
                suffixLength = 1;
            if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6)
                ++suffixLength;
        }
        if (totalCoeff < maxNumCoeff)
        {
            // total_zeros 0, by the VLC table of the block kind and TotalCoeff.
            static const std::pair<uint32_t, uint32_t> kLuma[16] = {
                {0, 0}, {1, 1}, {7, 3}, {5, 4}, {3, 5}, {5, 4}, {1, 6}, {1, 6},
                {1, 6}, {1, 6}, {1, 5}, {0, 4}, {0, 4}, {0, 3}, {0, 2}, {0, 1}};
            if (maxNumCoeff == 4)
                Bits(1, 1);
            else
                Bits(kLuma[totalCoeff].first, kLuma[totalCoeff].second);
        }
    }

private:
    KemH264Bitstream* bs_;
    std::mt19937 rng_;
};

int Shell(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t ClassOf(uint32_t nC)
{
    return nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}

// One IDR picture of 16 × 16 Intra_16x16 macroblocks with every luma AC block holding k
// coefficients, so that every block but the first sees nC = k. The DC blocks of macroblocks
// 1 to 255 then walk (each about four times) the (TotalCoeff, TrailingOnes) pairs of class(k) and the chroma DC blocks
// those of class 4.
std::vector<uint8_t> Picture(uint32_t k, uint32_t idrPicId)
{
    std::vector<uint8_t> storage(1 << 18);
    KemH264Bitstream bs;
    KemH264BitstreamReset(KemH264BitstreamInit(&bs, storage.data(), (uint32_t)storage.size()));
    BlockWriter w(&bs);
    w.Ue(0);        // first_mb_in_slice
    w.Ue(7);        // slice_type I
    w.Ue(0);        // pic_parameter_set_id
    w.Bits(0, 4);   // frame_num
    w.Ue(idrPicId); // idr_pic_id
    w.Bits(0, 2);   // no_output_of_prior_pics_flag, long_term_reference_flag
    w.Se(0);        // slice_qp_delta
    w.Ue(1);        // disable_deblocking_filter_idc

    std::vector<std::pair<uint32_t, uint32_t>> pairs, chroma;
    for (uint32_t t = 0; t <= 16; ++t)
        for (uint32_t o = 0; o <= 3 && o <= t; ++o)
        {
            pairs.emplace_back(t, o);
            if (t <= 4)
                chroma.emplace_back(t, o);
        }
    const uint32_t cls = ClassOf(k);
    for (uint32_t mb = 0; mb < 256; ++mb)
    {
        w.Ue(19); // Intra_16x16, DC prediction, chroma DC only, every luma AC block coded
        w.Ue(0);  // intra_chroma_pred_mode DC
        w.Se(0);  // mb_qp_delta
        if (mb == 0)
            w.Block(0, 1, 1, 16);
        else
        {
            const auto& p = pairs[(mb - 1) % pairs.size()];
            w.Block(cls, p.first, p.second, 16);
        }
        for (uint32_t blk = 0; blk < 16; ++blk)
            w.Block(mb == 0 && blk == 0 ? 0 : cls, k, k < 3 ? k : 3, 15);
        for (uint32_t c = 0; c < 2; ++c)
        {
            const auto& p = chroma[(2 * mb + c) % chroma.size()];
            w.Block(4, p.first, p.second, 4);
        }
    }
    KemH264BitstreamPutTrailingBits(&bs);
    EXPECT_FALSE(KemH264BitstreamWriteOverflowed(&bs));
    return TestNalUnit(0x65, std::vector<uint8_t>(storage.begin(), storage.begin() + bs.size));
}

TEST(KemH264CoeffToken, FfmpegDecodesPicturesUsingEveryCode)
{
    // 256 × 256 Baseline, frame numbers of 4 bits, picture order type 2; the PPS turns on the
    // deblocking control so that the slices can switch the filter off.
    TestBits sps;
    sps.Bits(66, 8).Bits(0xC0, 8).Bits(30, 8).Ue(0).Ue(0).Ue(2).Ue(1).Bit(0).Ue(15).Ue(15).Bit(1).Bit(1).Bit(0).Bit(0)
        .Trailing();
    TestBits pps;
    pps.Ue(0).Ue(0).Bit(0).Bit(0).Ue(0).Ue(0).Ue(0).Bit(0).Bits(0, 2).Se(0).Se(0).Se(0).Bit(1).Bit(0).Bit(0)
        .Trailing();
    std::vector<uint8_t> stream = TestNalUnit(0x67, sps.Bytes());
    std::vector<uint8_t> p = TestNalUnit(0x68, pps.Bytes());
    stream.insert(stream.end(), p.begin(), p.end());
    // k = 0 .. 15 covers classes 0 to 3 for the DC blocks; k = 1 also walks class 0 fully.
    const uint32_t pictures = 16;
    for (uint32_t k = 0; k < pictures; ++k)
    {
        std::vector<uint8_t> picture = Picture(k, k);
        stream.insert(stream.end(), picture.begin(), picture.end());
    }

    const KemTestTempDir folder("kem-h264-coeff", KemTestTempParent());
    ASSERT_TRUE(folder.Ok());
    const std::string& dir = folder.path;
    std::ofstream(dir + "/blocks.264", std::ios::binary)
        .write((const char*)stream.data(), (std::streamsize)stream.size());
    // Any bit read differently desynchronises the macroblock layer: ffmpeg then reports the
    // slice broken and, with explode, fails.
    const int rc = Shell("ffmpeg -v error -nostdin -err_detect +explode -xerror -i " + dir +
                         "/blocks.264 -f framemd5 " + dir + "/frames 2> " + dir + "/errors");
    std::ifstream errors(dir + "/errors");
    std::stringstream e;
    e << errors.rdbuf();
    std::ifstream frames(dir + "/frames");
    std::string line;
    uint32_t count = 0;
    while (std::getline(frames, line))
        count += !line.empty() && line[0] != '#';
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(e.str(), "");
    EXPECT_EQ(count, pictures);
}
} // namespace

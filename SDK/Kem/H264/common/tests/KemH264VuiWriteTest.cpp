// VUI, HRD and SVC VUI extension writers against the readers, the 32-bit ue(v) writer, and a
// VUI written here spliced into an x264 SPS and printed back by ffmpeg's trace_headers.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264Sps.h"
#include "H264/common/KemH264Vui.h"
#include "KemH264TestBits.h"
#include "KemH264TraceHeaders.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"

namespace
{
// A writer over a buffer with room to spare, read back through an exact-size copy.
struct Written
{
    // The 0xA5 fill makes leftover bits visible: a writer that counted on zeroed memory would
    // produce wrong bytes. bs is initialised over the buffer of storage, so storage must not be
    // resized and a Written must not be copied.
    Written() : storage(8192, 0xA5) { KemH264BitstreamReset(KemH264BitstreamInit(&bs, storage.data(), 8192)); }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(storage.begin(), storage.begin() + bs.size); }
    std::vector<uint8_t> storage;
    KemH264Bitstream bs;
};

struct Exact
{
    // The copy gives the reader a heap block that ends with its data, so a read past the end
    // leaves the allocation and shows up under a memory checker.
    explicit Exact(const std::vector<uint8_t>& b) : data(b)
    {
        KemH264BitstreamInit(&bs, data.empty() ? nullptr : data.data(), (uint32_t)data.size());
    }
    std::vector<uint8_t> data;
    KemH264Bitstream bs;
};

// With KEM_H264_CAPTURE_DIR=<tree>/fuzz, stores a seed of the VUI fuzz target: the selector
// byte (0 VUI, 1 HRD, 2 SVC VUI extension), then the structure's bits.
void Seed(const std::string& name, uint8_t selector, const std::vector<uint8_t>& bytes)
{
    const char* dir = getenv("KEM_H264_CAPTURE_DIR");
    if (!dir)
        return;
    std::string folder = std::string(dir) + "/H264Vui/corpus";
    std::filesystem::create_directories(folder);
    std::ofstream f(folder + "/" + name, std::ios::binary);
    f.put((char)selector);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

TEST(KemH264VuiWrite, Ue32CodesAndTheirLengths)
{
    // The values sit around changes of code length: 254 takes 15 bits and 255 takes 17, 65535 and
    // 65536 both take 33, 0x7FFFFFFE takes 61 and 0xFFFFFFFE takes 63.
    const uint32_t values[] = {0, 1, 2, 7, 254, 255, 65535, 65536, 0x7FFFFFFEu, 0xFFFFFFFEu};
    for (uint32_t v : values)
    {
        SCOPED_TRACE(v);
        Written w;
        KemH264BitstreamPutBits(&w.bs, 1, 3); // off the byte boundary
        uint32_t bits = KemH264BitstreamPutUe32(&w.bs, v);
        TestBits expected;
        expected.Bits(1, 3).Ue(v);
        EXPECT_EQ(bits + 3, expected.BitCount());
        EXPECT_EQ(w.Bytes(), expected.Bytes());
        Exact r(w.Bytes());
        KemH264BitReaderSkipBits(&r.bs, 3);
        // Starts non-zero so that a reader leaving it untouched is caught for v = 0.
        uint32_t back = 1;
        EXPECT_EQ(KemH264BitstreamReadUe32(&r.bs, &back), bits);
        EXPECT_EQ(back, v);
    }
    // 2^32 - 2 is 31 zeros and 32 bits; 2^32 - 1 has no code and writes nothing.
    Written w;
    EXPECT_EQ(KemH264BitstreamPutUe32(&w.bs, 0xFFFFFFFEu), 63u);
    // The 31 zeros fill three bytes and seven bits of the fourth, whose last bit is the first of
    // the 32 ones; the remaining 31 ones leave one padding bit, hence the final 0xFE.
    EXPECT_EQ(w.Bytes(), std::vector<uint8_t>({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(KemH264BitstreamPutUe32(&w.bs, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(w.bs.bitPosition, 63u);
}

// Fills cpbCntMinus1 + 1 schedules, and the argument must not exceed 31 because the arrays hold
// 32. Entries past the count keep what the constructor left, which the memcmp checks in the tests
// rely on.
void RandomHrd(std::mt19937& rng, KemH264HrdParameters* h, uint32_t cpbCntMinus1)
{
    KemH264HrdParametersConstruct(h);
    h->cpb_cnt_minus1 = (uint8_t)cpbCntMinus1;
    h->bit_rate_scale = (uint8_t)(rng() & 15);
    h->cpb_size_scale = (uint8_t)(rng() & 15);
    for (uint32_t i = 0; i <= cpbCntMinus1; ++i)
    {
        // Values of every length, the longest code included.
        uint32_t shift = rng() % 33;
        h->bit_rate_value_minus1[i] = shift == 32 ? 0xFFFFFFFEu : (uint32_t)(rng() >> shift);
        h->cpb_size_value_minus1[i] = i == cpbCntMinus1 ? 0xFFFFFFFEu : (uint32_t)(rng() >> (rng() % 32));
        h->cbr_flag[i] = rng() & 1;
    }
    // The four lengths are masked to five bits, 0 to 31, so that they fit their fixed-width
    // fields; a wider value could not read back equal.
    h->initial_cpb_removal_delay_length_minus1 = (uint8_t)(rng() & 31);
    h->cpb_removal_delay_length_minus1 = (uint8_t)(rng() & 31);
    h->dpb_output_delay_length_minus1 = (uint8_t)(rng() & 31);
    h->time_offset_length = (uint8_t)(rng() & 31);
}

// A VUI with every present part filled and every absent part zero, as the reader leaves it.
void RandomVui(std::mt19937& rng, KemH264VuiParameters* v)
{
    // Sets the defaults first: a field filled without its present flag would not be written, would
    // read back as the constructor's value and fail the comparison.
    KemH264VuiParametersConstruct(v);
    auto flag = [&] { return (uint8_t)(rng() & 1); };
    if ((v->aspect_ratio_info_present_flag = flag()))
    {
        v->aspect_ratio_idc = (rng() & 1) ? 255 : (uint8_t)(rng() % 255);
        if (v->aspect_ratio_idc == 255)
        {
            v->sar_width = (uint16_t)rng();
            v->sar_height = (uint16_t)rng();
        }
    }
    if ((v->overscan_info_present_flag = flag()))
        v->overscan_appropriate_flag = flag();
    if ((v->video_signal_type_present_flag = flag()))
    {
        v->video_format = (uint8_t)(rng() & 7);
        v->video_full_range_flag = flag();
        if ((v->colour_description_present_flag = flag()))
        {
            v->colour_primaries = (uint8_t)rng();
            v->transfer_characteristics = (uint8_t)rng();
            v->matrix_coefficients = (uint8_t)rng();
        }
    }
    if ((v->chroma_loc_info_present_flag = flag()))
    {
        v->chroma_sample_loc_type_top_field = (uint8_t)rng();
        v->chroma_sample_loc_type_bottom_field = (uint8_t)rng();
    }
    if ((v->timing_info_present_flag = flag()))
    {
        v->num_units_in_tick = (uint32_t)rng();
        v->time_scale = (uint32_t)rng();
        v->fixed_frame_rate_flag = flag();
    }
    if ((v->nal_hrd_parameters_present_flag = flag()))
        RandomHrd(rng, &v->nalHrd, (rng() & 1) ? 31 : rng() % 32);
    if ((v->vcl_hrd_parameters_present_flag = flag()))
        RandomHrd(rng, &v->vclHrd, rng() % 32);
    // low_delay_hrd_flag is coded once for both HRDs and only when one of them is present, so it
    // keeps its default otherwise.
    if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag)
        v->low_delay_hrd_flag = flag();
    v->pic_struct_present_flag = flag();
    if ((v->bitstream_restriction_flag = flag()))
    {
        v->motion_vectors_over_pic_boundaries_flag = flag();
        v->max_bytes_per_pic_denom = (uint8_t)rng();
        v->max_bits_per_mb_denom = (uint8_t)rng();
        v->log2_max_mv_length_horizontal = (uint8_t)rng();
        v->log2_max_mv_length_vertical = (uint8_t)rng();
        v->max_num_reorder_frames = (uint8_t)rng();
        v->max_dec_frame_buffering = (uint8_t)rng();
    }
}

TEST(KemH264VuiWrite, RandomVuisReadBackFieldForFieldAndBitForBit)
{
    std::mt19937 rng(20261215);
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE(round);
        KemH264VuiParameters v;
        RandomVui(rng, &v);
        Written w;
        // The prefix below is offset + 1 bits long, 1 to 8, so every eighth round the VUI starts
        // on a byte boundary and in the others inside a byte.
        uint32_t offset = round % 8; // every alignment
        KemH264BitstreamPutBits(&w.bs, 0x55, offset + 1);
        uint32_t bits = KemH264VuiParametersWrite(&v, &w.bs);
        ASSERT_GT(bits, 0u);
        ASSERT_EQ(w.bs.bitPosition, offset + 1 + bits);
        // A following element stays aligned: a marker right after the VUI reads back.
        KemH264BitstreamPutBits(&w.bs, 0x2D, 6);
        Exact r(w.Bytes());
        KemH264BitReaderSkipBits(&r.bs, offset + 1);
        KemH264VuiParameters back;
        // The garbage under back shows whether the constructor sets every byte. The memcmp below
        // covers padding too, so equality needs both structures fully initialised, not just their
        // named fields.
        memset(&back, 0xCC, sizeof(back));
        KemH264VuiParametersConstruct(&back);
        EXPECT_EQ(KemH264VuiParametersRead(&back, &r.bs), bits);
        EXPECT_EQ(memcmp(&back, &v, sizeof(v)), 0);
        EXPECT_EQ(KemH264BitReaderReadBits(&r.bs, 6), 0x2Du);
    }
}

TEST(KemH264VuiWrite, HrdCountsBeyondTheArraysAreRefusedWithNothingWritten)
{
    std::mt19937 rng(7);
    KemH264HrdParameters h;
    RandomHrd(rng, &h, 31);
    Written w;
    uint32_t bits = KemH264HrdParametersWrite(&h, &w.bs);
    Exact r(w.Bytes());
    KemH264HrdParameters back;
    KemH264HrdParametersConstruct(&back);
    EXPECT_EQ(KemH264HrdParametersRead(&back, &r.bs), bits);
    EXPECT_EQ(memcmp(&back, &h, sizeof(h)), 0);

    // Now 33 schedules, one more than the arrays hold. The same bad HRD is placed in a VUI and in
    // an SVC entry, to see that their writers pass the refusal on.
    h.cpb_cnt_minus1 = 32;
    KemH264VuiParameters v;
    KemH264VuiParametersConstruct(&v);
    v.vcl_hrd_parameters_present_flag = 1;
    v.vclHrd = h;
    KemH264SvcVuiEntry e;
    KemH264SvcVuiEntryConstruct(&e);
    e.nal_hrd_parameters_present_flag = 1;
    e.nalHrd = h;
    Written none;
    // All three writers share one stream, so position 0 at the end shows that none left a partial
    // structure behind; the VUI and entry writers have flags ahead of the HRD that must not remain
    // either.
    EXPECT_EQ(KemH264HrdParametersWrite(&h, &none.bs), 0u);
    EXPECT_EQ(KemH264VuiParametersWrite(&v, &none.bs), 0u);
    EXPECT_EQ(KemH264SvcVuiEntryWrite(&e, &none.bs), 0u);
    EXPECT_EQ(none.bs.bitPosition, 0u);
}

TEST(KemH264VuiWrite, SvcVuiExtensionOf24EntriesRoundTripsAnd25IsRefused)
{
    KemTestAllocator allocator;
    std::mt19937 rng(24);
    for (uint16_t count : {1, 24, 25})
    {
        SCOPED_TRACE(count);
        KemH264SvcVuiExtension list;
        ASSERT_TRUE(KemH264SvcVuiExtensionConstruct(&list, count, allocator.get()));
        list.vui_ext_num_entries_minus1 = (uint16_t)(count - 1);
        for (uint16_t i = 0; i < count; ++i)
        {
            KemH264SvcVuiEntry& e = list.entries[i];
            e.dependency_id = (uint8_t)(rng() & 7);
            e.temporal_id = (uint8_t)(rng() & 7);
            e.quality_id = (uint8_t)(rng() & 15);
            if ((e.timing_info_present_flag = rng() & 1))
            {
                e.num_units_in_tick = (uint32_t)rng();
                e.time_scale = (uint32_t)rng();
                e.fixed_frame_rate_flag = rng() & 1;
            }
            if ((e.nal_hrd_parameters_present_flag = rng() & 1))
                RandomHrd(rng, &e.nalHrd, rng() % 32);
            if ((e.vcl_hrd_parameters_present_flag = rng() & 1))
                RandomHrd(rng, &e.vclHrd, rng() % 4);
            if (e.nal_hrd_parameters_present_flag || e.vcl_hrd_parameters_present_flag)
                e.low_delay_hrd_flag = rng() & 1;
            e.pic_struct_present_flag = rng() & 1;
        }
        Written w;
        // The writer accepts all three counts, 25 included, because its limit is the number of
        // entries in the list; the limit of 24 belongs to the reader alone.
        uint32_t bits = KemH264SvcVuiExtensionWrite(&list, &w.bs);
        ASSERT_GT(bits, 0u);
        Seed("svc-vui-" + std::to_string(count), 2, w.Bytes());
        // Read into a list with room for one entry: it grows to the count it reads.
        KemH264SvcVuiExtension back;
        ASSERT_TRUE(KemH264SvcVuiExtensionConstruct(&back, 1, allocator.get()));
        Exact r(w.Bytes());
        uint32_t read = KemH264SvcVuiExtensionRead(&back, &r.bs);
        if (count <= 24)
        {
            EXPECT_EQ(read, bits);
            ASSERT_EQ(back.capacity, count);
            EXPECT_EQ(back.vui_ext_num_entries_minus1, count - 1);
            EXPECT_EQ(memcmp(back.entries, list.entries, count * sizeof(KemH264SvcVuiEntry)), 0);
        }
        else
        {
            EXPECT_EQ(read, 0u);
        }
        KemH264SvcVuiExtensionDestruct(&back);

        // The writer refuses a count the list has no entries for.
        list.vui_ext_num_entries_minus1 = count;
        Written none;
        // The field now claims count + 1 entries, for example 25 in a list that holds 24.
        EXPECT_EQ(KemH264SvcVuiExtensionWrite(&list, &none.bs), 0u);
        EXPECT_EQ(none.bs.bitPosition, 0u);
        KemH264SvcVuiExtensionDestruct(&list);
    }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// ---- The written VUI as ffmpeg reads it ----

int Shell(const std::string& command)
{
    // system() returns a wait status, not an exit code. A shell killed by a signal gives -1 here,
    // and a tool that is not installed gives the shell's 127, so both fail the comparison with 0.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Element
{
    uint32_t position;
    std::string name;
    int64_t value;
};

// The elements of every SPS trace_headers printed, one list per SPS.
std::vector<std::vector<Element>> TracedSpss(const std::string& text)
{
    std::vector<std::vector<Element>> out;
    std::istringstream lines(text);
    std::string line;
    bool inSps = false;
    while (std::getline(lines, line))
    {
        size_t tag = line.find("[trace_headers @ ");
        size_t close = tag == std::string::npos ? tag : line.find("] ", tag);
        if (close == std::string::npos)
            continue;
        std::string rest = line.substr(close + 2);
        // Element lines begin with their bit position; anything else is a heading. A heading of
        // another unit, such as a picture parameter set, turns collection off until the next SPS.
        if (rest.empty() || !isdigit((unsigned char)rest[0]))
        {
            inSps = rest.find("Sequence Parameter Set") != std::string::npos;
            if (inSps)
                out.emplace_back();
            continue;
        }
        if (!inSps)
            continue;
        std::istringstream fields(rest);
        Element e;
        std::string bits, eq;
        // A line such as "8 profile_idc 01100100 = 100" splits into position 8, the name, the
        // bits, the equals sign and the value. A line of another shape fails the test for the
        // equals sign and is dropped.
        fields >> e.position >> e.name >> bits >> eq >> e.value;
        if (eq == "=")
            out.back().push_back(e);
    }
    return out;
}

std::vector<std::pair<std::string, int64_t>> VuiElements(const KemH264VuiParameters& v)
{
    std::vector<std::pair<std::string, int64_t>> out;
    AddVuiElements(v, out);
    return out;
}

// The traced VUI: from aspect_ratio_info_present_flag up to the trailing bits.
std::vector<std::pair<std::string, int64_t>> TracedVui(const std::vector<Element>& sps, uint32_t* start)
{
    std::vector<std::pair<std::string, int64_t>> out;
    bool in = false;
    for (const Element& e : sps)
    {
        // Turning collection on before the push below keeps this first element in the result,
        // while the stop bit is tested before the push and stays out. start is left alone for a
        // set without a VUI.
        if (e.name == "aspect_ratio_info_present_flag")
        {
            in = true;
            *start = e.position;
        }
        if (e.name == "rbsp_stop_one_bit")
            break;
        if (in)
            out.emplace_back(e.name, e.value);
    }
    return out;
}

struct Unit
{
    size_t begin, end; // the unit's bytes after its start code
};

std::vector<Unit> Units(const std::vector<uint8_t>& b)
{
    std::vector<Unit> units;
    for (size_t i = 0; i + 2 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
        {
            // A zero before the start code belongs to its four-byte form and is cut from the
            // previous unit: in 00 00 01 67 AA 00 00 00 01 the second match is at index 6, and the
            // first unit is bytes 3 and 4.
            if (!units.empty())
                units.back().end = i - (i > 0 && b[i - 1] == 0 ? 1 : 0);
            // end is provisional: the next start code corrects it, and the last unit keeps the end
            // of the buffer.
            units.push_back(Unit{i + 3, b.size()});
        }
    return units;
}

std::vector<uint8_t> Unescape(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (size_t i = 0; i < n; ++i)
    {
        // Drops the emulation prevention byte, so 00 00 03 01 becomes 00 00 01. The zero count
        // restarts after it, so 00 00 03 00 00 03 is handled as two escapes.
        if (zeros >= 2 && p[i] == 3)
        {
            zeros = 0;
            continue;
        }
        out.push_back(p[i]);
        zeros = p[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

class KemH264VuiTrace : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ok()); }
    // folder_ has to stay declared before dir_, which is initialised from its path.
    KemTestTempDir folder_{"kem-h264-vui", KemTestTempParent()};
    const std::string dir_ = folder_.path;
};

// The VUI of an x264 SPS is replaced by one written here (the largest SAR, 32 schedules with
// the longest bit-rate code, both HRDs, the bitstream restriction); trace_headers prints the
// new SPS with every value written, the rest of the set unchanged.
TEST_F(KemH264VuiTrace, WrittenVuiSplicedIntoAnX264SetPrintsOurValues)
{
    std::string yuv = dir_ + "/in.yuv", x264 = dir_ + "/x264.264", spliced = dir_ + "/ours.264";
    ASSERT_EQ(Shell("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -pix_fmt "
                    "yuv420p -f rawvideo " +
                    yuv),
              0);
    // These options make x264 write a VUI with aspect ratio, colour description, timing and a NAL
    // HRD, so the set has one to replace.
    ASSERT_EQ(Shell("x264 --quiet --threads 1 --input-res 64x48 --fps 25 --sar 4:3 --colorprim bt709 --transfer "
                    "bt709 --colormatrix bt709 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 -o " +
                    x264 + " " + yuv + " 2> /dev/null"),
              0);
    std::string text = ReadText(x264);
    std::vector<uint8_t> stream(text.begin(), text.end());
    std::vector<Unit> units = Units(stream);
    ASSERT_FALSE(units.empty());
    // The low five bits of the NAL header are the unit type; 7 is a sequence parameter set.
    // Everything after relies on unit 0 being that set.
    ASSERT_EQ(stream[units[0].begin] & 0x1F, 7);
    std::vector<uint8_t> rbsp = Unescape(&stream[units[0].begin + 1], units[0].end - units[0].begin - 1);

    // Where x264's VUI begins: our reader of the set says where its VUI ends, and re-writing
    // the VUI it read tells its length.
    KemTestAllocator allocator;
    KemH264Sps sps;
    KemH264SpsConstruct(&sps, allocator.get());
    Exact in(rbsp);
    uint32_t spsBits = 0;
    ASSERT_EQ(KemH264ParseSps(&in.bs, &sps, false, &spsBits), 0u);
    ASSERT_TRUE(sps.vui_parameters_present_flag);
    Written x264Vui;
    // A value has just one ue(v) code, so re-writing the values read gives the same number of bits
    // x264 used.
    uint32_t x264VuiBits = KemH264VuiParametersWrite(&sps.vui, &x264Vui.bs);
    uint32_t trailing = 0;
    // Counts the zero bits below the stop bit: a last byte of 0x80 gives 7 and 0x01 gives 0. It
    // relies on the last byte holding the stop bit.
    while (!((rbsp.back() >> trailing) & 1))
        ++trailing;
    // For a set of 30 bytes ending in 0x80 with a VUI of 150 bits this gives 240 - 7 - 1 - 150 =
    // 82.
    uint32_t vuiStart = (uint32_t)rbsp.size() * 8 - trailing - 1 - x264VuiBits;
    Written x264Seed;
    // Bits count from the top of each byte, so bit 10 is byte 1 shifted right by 5. The loop moves
    // x264's VUI to a byte boundary, because in a seed the structure starts right after the
    // selector byte.
    for (uint32_t i = vuiStart; i < rbsp.size() * 8; ++i)
        KemH264BitstreamPutBits(&x264Seed.bs, (rbsp[i / 8] >> (7 - i % 8)) & 1, 1);
    Seed("x264-vui", 0, x264Seed.Bytes());
    KemH264SpsDestruct(&sps);

    KemH264VuiParameters v;
    KemH264VuiParametersConstruct(&v);
    v.aspect_ratio_info_present_flag = 1;
    v.aspect_ratio_idc = 255;
    v.sar_width = 65535;
    v.sar_height = 65521;
    v.overscan_info_present_flag = 1;
    v.overscan_appropriate_flag = 1;
    v.video_signal_type_present_flag = 1;
    v.video_format = 2;
    v.video_full_range_flag = 1;
    v.colour_description_present_flag = 1;
    v.colour_primaries = 9;
    v.transfer_characteristics = 16;
    v.matrix_coefficients = 9;
    v.chroma_loc_info_present_flag = 1;
    v.chroma_sample_loc_type_top_field = 5;
    v.chroma_sample_loc_type_bottom_field = 3;
    v.timing_info_present_flag = 1;
    v.num_units_in_tick = 1001;
    v.time_scale = 0xFFFFFFF0u;
    v.fixed_frame_rate_flag = 1;
    v.nal_hrd_parameters_present_flag = 1;
    v.nalHrd.cpb_cnt_minus1 = 31;
    v.nalHrd.bit_rate_scale = 15;
    v.nalHrd.cpb_size_scale = 14;
    for (uint32_t i = 0; i < 32; ++i)
    {
        // Entries differ, 13345 and 7 for i = 1, so a swapped or shifted schedule would show; the
        // last one has the longest code for both values.
        v.nalHrd.bit_rate_value_minus1[i] = i == 31 ? 0xFFFFFFFEu : 1000u + 12345u * i;
        v.nalHrd.cpb_size_value_minus1[i] = i == 31 ? 0xFFFFFFFEu : 7u * i;
        v.nalHrd.cbr_flag[i] = (uint8_t)(i & 1);
    }
    v.nalHrd.initial_cpb_removal_delay_length_minus1 = 31;
    v.nalHrd.cpb_removal_delay_length_minus1 = 0;
    v.nalHrd.dpb_output_delay_length_minus1 = 17;
    v.nalHrd.time_offset_length = 24;
    v.vcl_hrd_parameters_present_flag = 1;
    v.vclHrd.cpb_cnt_minus1 = 0;
    v.vclHrd.bit_rate_scale = 1;
    v.vclHrd.cpb_size_scale = 2;
    v.vclHrd.bit_rate_value_minus1[0] = 65535;
    v.vclHrd.cpb_size_value_minus1[0] = 65536;
    v.vclHrd.cbr_flag[0] = 1;
    v.vclHrd.initial_cpb_removal_delay_length_minus1 = 23;
    v.vclHrd.cpb_removal_delay_length_minus1 = 23;
    v.vclHrd.dpb_output_delay_length_minus1 = 23;
    v.vclHrd.time_offset_length = 0;
    v.low_delay_hrd_flag = 0;
    v.pic_struct_present_flag = 1;
    v.bitstream_restriction_flag = 1;
    v.motion_vectors_over_pic_boundaries_flag = 1;
    v.max_bytes_per_pic_denom = 16;
    v.max_bits_per_mb_denom = 1;
    v.log2_max_mv_length_horizontal = 15;
    v.log2_max_mv_length_vertical = 9;
    v.max_num_reorder_frames = 0;
    v.max_dec_frame_buffering = 4;

    // x264's bits up to the VUI, ours, new trailing bits; escaped into the stream in place of
    // x264's set.
    Written w;
    // The copied bits end with vui_parameters_present_flag, already 1 in x264's set, so our VUI
    // follows it at the right place.
    for (uint32_t i = 0; i < vuiStart; ++i)
        KemH264BitstreamPutBits(&w.bs, (rbsp[i / 8] >> (7 - i % 8)) & 1, 1);
    uint32_t ourBits = KemH264VuiParametersWrite(&v, &w.bs);
    ASSERT_GT(ourBits, 0u);
    Written ourSeed, hrdSeed;
    KemH264VuiParametersWrite(&v, &ourSeed.bs);
    KemH264HrdParametersWrite(&v.nalHrd, &hrdSeed.bs);
    Seed("written-vui", 0, ourSeed.Bytes());
    Seed("written-hrd", 1, hrdSeed.Bytes());
    KemH264BitstreamPutTrailingBits(&w.bs);
    std::vector<uint8_t> nal = TestNalUnit(stream[units[0].begin], w.Bytes(), false);
    // x264's start code before the unit is kept, and the tail begins at the next start code with
    // its leading zero, so just the unit between them changes.
    std::vector<uint8_t> out(stream.begin(), stream.begin() + units[0].begin);
    out.insert(out.end(), nal.begin(), nal.end());
    out.insert(out.end(), stream.begin() + units[0].end, stream.end());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(spliced, std::ios::binary).write((const char*)out.data(), (std::streamsize)out.size());

    // The trace is ordinary log output at info level on stderr, so the log level must not be
    // lowered here as it is in the first ffmpeg call.
    ASSERT_EQ(Shell("ffmpeg -hide_banner -nostats -nostdin -i " + spliced +
                    " -c copy -bsf:v trace_headers -f null - 2> " + dir_ + "/trace"),
              0)
        << ReadText(dir_ + "/trace");
    std::vector<std::vector<Element>> traced = TracedSpss(ReadText(dir_ + "/trace"));
    ASSERT_FALSE(traced.empty());
    // ffmpeg can print the set more than once, from the stream header and from the packets, and
    // every copy has to match.
    for (const std::vector<Element>& set : traced)
    {
        uint32_t start = 0;
        EXPECT_EQ(TracedVui(set, &start), VuiElements(v));
        EXPECT_EQ(start, 8 + vuiStart); // trace_headers counts the NAL header byte
    }

    // Our reader takes the spliced set back whole.
    KemH264SpsConstruct(&sps, allocator.get());
    Exact again(w.Bytes());
    ASSERT_EQ(KemH264ParseSps(&again.bs, &sps, false, &spsBits), 0u);
    EXPECT_EQ(memcmp(&sps.vui, &v, sizeof(v)), 0);
    KemH264SpsDestruct(&sps);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}
} // namespace

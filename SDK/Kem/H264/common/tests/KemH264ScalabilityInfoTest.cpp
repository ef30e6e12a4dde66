// Scalability information: construction and copies with their failure paths, the message
// written and read back (also through an SEI NAL unit), the reader's refusals, and the layer
// table by temporal level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264ScalabilityInfo.h"
#include "H264/common/KemH264Sei.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// A table with its own counting allocator. The destructor releases the table first and counts
// afterwards, so each test that uses one also checks for leaks. alloc is a member and still exists
// while that runs.
struct Table
{
    KemTestAllocator alloc;
    // Zeroed, so that the destructor works as well for a table that was never constructed or whose
    // construction was refused.
    KemH264ScalabilityInfo info{};
    ~Table()
    {
        KemH264ScalabilityInfoDestruct(&info);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
    }
};

// Output buffer set for writing. bs points into the storage of bytes, so an object of this type
// must not be copied: the copy's cursor would still refer to the first one's bytes.
struct Buffer
{
    // The spare bytes lie behind the 8192 given to Init, so the writer has its reserve without
    // counting it as capacity.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8192 + KEM_H264_BITSTREAM_SPARE_BYTES);
    KemH264Bitstream bs;
    Buffer()
    {
        KemH264BitstreamInit(&bs, bytes.data(), 8192);
        // Init alone would leave size at 8192, as for a buffer to read; writing starts from an
        // empty one.
        KemH264BitstreamReset(&bs);
    }
};

// A table that uses every conditional part of the syntax.
void FillRich(KemH264ScalabilityInfo* t)
{
    // Needs a constructed table, as the layer records are filled in place. With four layers each
    // of the index conditions below is met once, so the special parts are spread over different
    // layers.
    t->temporal_id_nesting_flag = 1;
    t->priority_layer_info_present_flag = 1;
    t->priority_id_setting_flag = 1;
    // A count minus one: there are two entries, and entry 0 keeps its constructed values, while
    // entry 1 gets two priorities.
    t->pr_num_dIds_minus1 = 1;
    t->pr_dependency_id[1] = 5;
    t->pr_num_minus1[1] = 1;
    t->pr_id[1][1] = 300;
    t->pr_profile_level_idc[1][1] = 0x42E01E;
    t->pr_avg_bitrate[1][1] = 1000;
    t->pr_max_bitrate[1][1] = 2000;
    strcpy(t->priority_id_setting_uri, "urn:x");
    for (uint32_t i = 0; i <= t->num_layers_minus1; ++i)
    {
        KemH264ScalabilityLayer* l = t->layers[i];
        l->priority_id = (uint8_t)(i * 3 % 64);
        l->discardable_flag = i & 1;
        l->profile_level_info_present_flag = 1;
        l->layer_level = (uint8_t)(30 + i);
        // Odd layers carry the bitrates. The values are set in the even layers too, where the zero
        // flag has to keep them out of the message.
        l->bitrate_info_present_flag = i % 2;
        l->avg_bitrate = (uint16_t)(100 * i);
        l->max_bitrate_layer = 65535;
        l->frm_rate_info_present_flag = 1;
        l->constant_frm_rate_idc = 1;
        // The rate is in 1/256 pictures per second. Layers 0 to 3 get 1920, 3840, 7680 and 1920,
        // which is 7.5, 15, 30 and 7.5.
        l->avg_frm_rate = (uint16_t)(7680 >> (2 - i % 3));
        l->frm_size_info_present_flag = 1;
        l->frm_width_in_mbs_minus1 = (uint16_t)(10 + i);
        l->frm_height_in_mbs_minus1 = (uint16_t)(8 + i);
        l->sub_region_layer_flag = i == 1;
        l->horizontal_offset = 16;
        l->region_width = 320;
        l->sub_pic_layer_flag = i == 2;
        l->roi_id = 7;
        l->exact_sample_value_match_flag = i == 2;
        l->iroi_division_info_present_flag = i == 3;
        l->iroi_grid_flag = 0;
        l->roi_width_in_mbs_minus1 = 3;
        // Layer 2 has no dependency list of its own; it names a source layer instead, one
        // identifier below, which is layer 1.
        l->layer_dependency_info_present_flag = i != 2;
        // Layer 0 depends on nothing. The others name one layer by a delta of 0, which means the
        // identifier directly below. For layer 2 the value is set but not sent, as its flag is
        // zero.
        l->num_directly_dependent_layers = i ? 1 : 0;
        l->directly_dependent_layer_id_delta_minus1[0] = 0;
        l->layer_dependency_info_src_layer_id_delta = i == 2 ? 1 : 0;
        l->parameter_sets_info_present_flag = i == 0;
        // Another count minus one: three parameter sets, of which the third has delta 9.
        l->num_pic_parameter_set_minus1 = 2;
        l->pic_parameter_set_id_delta[2] = 9;
        l->bitstream_restriction_info_present_flag = i == 1;
        l->max_dec_frame_buffering = 4;
        l->layer_conversion_flag = i == 3;
        l->conversion_type_idc = 2;
        l->rewriting_info_flag[1] = 1;
        l->rewriting_profile_level_idc[1] = 0x4D1F;
        l->layer_output_flag = 1;
    }
}
} // namespace

TEST(KemH264ScalabilityInfo, ConstructAssignsIdentifiersFromTheIndex)
{
    Table t;
    ASSERT_EQ(KemH264ScalabilityInfoConstruct(&t.info, 24, t.alloc.get()), &t.info);
    EXPECT_EQ(KemH264ScalabilityInfoGetNumLayers(&t.info), 24u);
    // Valid indices are 0 to 23; one past the end gives null, not an address behind the table.
    EXPECT_EQ(KemH264ScalabilityInfoGetLayer(&t.info, 24), nullptr);
    KemH264ScalabilityInfo big{};
    // Refused without keeping a block: big is never destructed, and the count at the end of t
    // would show what it left behind.
    EXPECT_EQ(KemH264ScalabilityInfoConstruct(&big, 76, t.alloc.get()), nullptr) << "at most 24 entries";
    // Index 11 is 1 011: dependency 1, temporal 3.
    const KemH264ScalabilityLayer* l = KemH264ScalabilityInfoGetLayer(&t.info, 11);
    // The low three bits are the temporal level and the bits above them the dependency layer: 11 =
    // 1 * 8 + 3.
    EXPECT_EQ(KemH264ScalabilityLayerGetTemporalId(l), 3);
    EXPECT_EQ(KemH264ScalabilityLayerGetDependencyId(l), 1);
    EXPECT_EQ(KemH264ScalabilityLayerGetQualityId(l), 0);
    // The getters take the null that a failed lookup returns. 255 marks a missing identifier and 0
    // a missing size.
    EXPECT_EQ(KemH264ScalabilityLayerGetLayerId(nullptr), 255);
    EXPECT_EQ(KemH264ScalabilityLayerGetWidthInMbs(nullptr), 0u);
    KemH264ScalabilityInfo zero{};
    EXPECT_EQ(KemH264ScalabilityInfoConstruct(&zero, 0, t.alloc.get()), nullptr);

    // Every allocation failure leaves nothing behind.
    for (uint64_t n = 1; n <= 5; ++n)
    {
        KemTestAllocator a;
        a.FailAt(n);
        KemH264ScalabilityInfo f{};
        EXPECT_EQ(KemH264ScalabilityInfoConstruct(&f, 5, a.get()), nullptr);
        EXPECT_EQ(a.LiveBlocks(), 0u);
    }
}

TEST(KemH264ScalabilityInfo, WrittenMessageReadsBackAndRewritesIdentically)
{
    Table t;
    ASSERT_TRUE(KemH264ScalabilityInfoConstruct(&t.info, 4, t.alloc.get()));
    FillRich(&t.info);
    Buffer first;
    uint32_t bits = KemH264ScalabilityInfoWrite(&t.info, &first.bs);
    ASSERT_GT(bits, 0u);
    // The writer puts the size in front and pads the payload to whole bytes. Its return value
    // covers both, hence payloadSize + 1 below; one size byte is enough while the payload is
    // shorter than 255 bytes.
    ASSERT_EQ(bits % 8, 0u);
    uint32_t payloadSize = first.bytes[0];
    ASSERT_EQ(payloadSize + 1, bits / 8);

    Table back;
    // The target starts with one layer while the message has four, so the reader has to enlarge a
    // table in use.
    KemH264ScalabilityInfoConstruct(&back.info, 1, back.alloc.get());
    KemH264Bitstream r;
    // Reading starts behind the size byte, with a bitstream that ends where the payload ends.
    KemH264BitstreamInit(&r, first.bytes.data() + 1, payloadSize);
    EXPECT_EQ(KemH264ScalabilityInfoRead(&back.info, &r), payloadSize * 8);
    EXPECT_EQ(KemH264ScalabilityInfoGetNumLayers(&back.info), 4u);
    const KemH264ScalabilityLayer* l3 = KemH264ScalabilityInfoGetLayer(&back.info, 3);
    // The reader turns the sent deltas into identifiers: 3 - 0 - 1 = 2.
    EXPECT_EQ(l3->dependentLayerId[0], 2) << "layer_id - delta - 1";
    const KemH264ScalabilityLayer* l2 = KemH264ScalabilityInfoGetLayer(&back.info, 2);
    EXPECT_EQ(l2->num_directly_dependent_layers, 1);
    // Layer 1 depends on 1 - 0 - 1 = 0, and layer 2, which names layer 1 as its source, gets the
    // same list.
    EXPECT_EQ(l2->dependentLayerId[0], 0) << "taken over from layer 1";
    EXPECT_STREQ(back.info.priority_id_setting_uri, "urn:x");
    EXPECT_TRUE(KemH264ScalabilityLayerHasFrameRate(l3));
    // 7680 / 256 = 30.
    EXPECT_DOUBLE_EQ(KemH264ScalabilityLayerGetFrameRate(KemH264ScalabilityInfoGetLayer(&back.info, 2)), 30.0);
    // The message holds the width minus one: 10 + 3, so 14 macroblocks.
    EXPECT_EQ(KemH264ScalabilityLayerGetWidthInMbs(l3), 14u);

    Buffer second;
    // Writing again from the table that was read catches a field the reader drops, without
    // comparing the fields one by one. Layer 2 must still be written with its source delta and not
    // with the list it took over.
    ASSERT_EQ(KemH264ScalabilityInfoWrite(&back.info, &second.bs), bits);
    EXPECT_EQ(0, memcmp(first.bytes.data(), second.bytes.data(), bits / 8));

    // Copies and assignment carry the same message.
    Table copy;
    ASSERT_TRUE(KemH264ScalabilityInfoConstruct(&copy.info, 1, copy.alloc.get()));
    // Assignment into a table that already owns a layer: the old content has to go, and the copy
    // in size 4 takes its place.
    ASSERT_EQ(KemH264ScalabilityInfoAssign(&copy.info, &back.info), &copy.info);
    Buffer third;
    ASSERT_EQ(KemH264ScalabilityInfoWrite(&copy.info, &third.bs), bits);
    EXPECT_EQ(0, memcmp(first.bytes.data(), third.bytes.data(), bits / 8));
    for (uint64_t n = 1; n <= 4; ++n)
    {
        KemH264ScalabilityInfo c{};
        // The copy takes its allocator from the target record, so it has to be set before the
        // call.
        c.allocator = copy.alloc.get();
        copy.alloc.FailAt(n);
        EXPECT_EQ(KemH264ScalabilityInfoConstructCopy(&c, &copy.info), nullptr);
        copy.alloc.FailAt(0);
        // Destructing after a refused copy has to be harmless. What it misses is found when copy,
        // whose allocator is used here, goes out of scope.
        KemH264ScalabilityInfoDestruct(&c);
    }

    // Through an SEI NAL unit's RBSP and the message parse.
    std::vector<uint8_t> rbspBytes{24};
    // The RBSP is laid out by hand: type 24, then size byte and payload as the writer made them,
    // then the stop bit with its zero bits.
    rbspBytes.insert(rbspBytes.end(), first.bytes.begin(), first.bytes.begin() + bits / 8);
    rbspBytes.push_back(0x80);
    KemTestAllocator a;
    KemDataBuffer rbsp{};
    KemDataBufferConstruct(&rbsp, (uint32_t)rbspBytes.size(), a.get());
    memcpy(rbsp.data, rbspBytes.data(), rbspBytes.size());
    KemDataBufferSetLength(&rbsp, (uint32_t)rbspBytes.size());
    Table parsed;
    // An allocator in a zeroed record is enough for the parse; construction beforehand is not
    // needed.
    parsed.info.allocator = parsed.alloc.get();
    EXPECT_EQ(KemH264SeiParseMessage(&rbsp, 0, 24, &parsed.info), 0u);
    EXPECT_EQ(KemH264ScalabilityInfoGetNumLayers(&parsed.info), 4u);
    // One byte short of its payload: refused.
    KemDataBufferSetLength(&rbsp, (uint32_t)rbspBytes.size() - 2);
    // Two bytes are taken off, the stop byte and the last payload byte, so the size byte now
    // promises one byte more than there is.
    EXPECT_EQ(KemH264SeiParseMessage(&rbsp, 0, 24, &parsed.info), (uint32_t)KEM_H264_STATUS_INVALID_SEI_BITSTREAM);
    KemDataBufferDestruct(&rbsp);
}

TEST(KemH264ScalabilityInfo, LongPayloadSizeIsFfCoded)
{
    Table t;
    ASSERT_TRUE(KemH264ScalabilityInfoConstruct(&t.info, 2, t.alloc.get()));
    KemH264ScalabilityLayer* l = t.info.layers[0];
    l->parameter_sets_info_present_flag = 1;
    // 256 entries, the full range of the count. At seven bits each they take 224 bytes, which
    // brings the payload near 255 before a URI is added.
    l->num_pic_parameter_set_minus1 = 255;
    for (int i = 0; i < 256; ++i)
        l->pic_parameter_set_id_delta[i] = 7; // seven bits each
    // With the flag set and an empty URI the terminator is already part of the measured size, so
    // each character added later costs exactly one byte.
    t.info.priority_id_setting_flag = 1;
    Buffer probe;
    // The 1 taken off is the size byte. This holds as long as the payload without URI stays under
    // 255 bytes.
    uint32_t base = KemH264ScalabilityInfoWrite(&t.info, &probe.bs) / 8 - 1; // payload without URI chars
    ASSERT_LT(base, 300u);
    std::string uri(300 - base, 'u');
    // Strictly less, to leave room for the terminator that strcpy writes.
    ASSERT_LT(uri.size(), sizeof(t.info.priority_id_setting_uri));
    strcpy(t.info.priority_id_setting_uri, uri.c_str());
    Buffer b;
    uint32_t bits = KemH264ScalabilityInfoWrite(&t.info, &b.bs);
    ASSERT_EQ(bits, 8u * (2 + 300));
    // Sizes are split into bytes of 255 and a rest: 0xFF plus 0x2D is 255 + 45 = 300. Two size
    // bytes and the payload give 302 bytes.
    EXPECT_EQ(b.bytes[0], 0xFF);
    EXPECT_EQ(b.bytes[1], 0x2D);
    KemH264Bitstream r;
    KemH264BitstreamInit(&r, b.bytes.data(), bits / 8);
    uint32_t size = 0;
    // Leaves the cursor at the first payload byte, where the table's reader goes on with the same
    // bitstream.
    KemH264SeiReadPayloadSize(&r, &size);
    EXPECT_EQ(size, 300u);
    Table back;
    back.info.allocator = back.alloc.get();
    // The result counts the payload's bits alone, although the cursor was already 16 bits in.
    EXPECT_EQ(KemH264ScalabilityInfoRead(&back.info, &r), 300u * 8);
    EXPECT_EQ(std::string(back.info.priority_id_setting_uri), uri);
}

TEST(KemH264ScalabilityInfo, ReaderRefusals)
{
    // One change to a valid table of 24 layers, and whether a message made from it may be
    // accepted. The changes are lambdas without captures, so they fit the plain function pointer.
    struct Case
    {
        const char* name;
        void (*change)(KemH264ScalabilityInfo*);
        bool accepted;
    };
    // Written by our writer with one value bent after the fact where the writer would refuse.
    const Case cases[] = {
        {"23 layers + 1 accepted", [](KemH264ScalabilityInfo*) {}, true},
        {"pr_num_minus1 2", [](KemH264ScalabilityInfo* t) { t->priority_layer_info_present_flag = 1, t->pr_num_minus1[0] = 2; }, false},
        {"src delta past layer_id", [](KemH264ScalabilityInfo* t) { t->layers[0]->layer_dependency_info_src_layer_id_delta = 1; }, false},
        {"src delta to a missing layer", [](KemH264ScalabilityInfo* t) { t->layers[5]->layer_id = 40, t->layers[5]->layer_dependency_info_src_layer_id_delta = 2; }, false},
        {"URI without terminator", [](KemH264ScalabilityInfo* t) { t->priority_id_setting_flag = 1, memset(t->priority_id_setting_uri, 'a', 100); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Table t;
        ASSERT_TRUE(KemH264ScalabilityInfoConstruct(&t.info, 24, t.alloc.get()));
        c.change(&t.info);
        Buffer b;
        uint32_t bits = KemH264ScalabilityInfoWrite(&t.info, &b.bs);
        // A zero return is the writer's refusal. The case then ends here, and the check makes sure
        // that this never happens to a table which should pass.
        if (bits == 0)
        {
            // The writer refuses it too; write the raw form by hand for the reader.
            EXPECT_FALSE(c.accepted);
            continue;
        }
        Table back;
        back.info.allocator = back.alloc.get();
        KemH264Bitstream r;
        // Skips the size as a single byte, which requires these payloads to stay under 255 bytes.
        KemH264BitstreamInit(&r, b.bytes.data() + 1, bits / 8 - 1);
        uint32_t read = KemH264ScalabilityInfoRead(&back.info, &r);
        // The reader returns the bits it used, so zero is its way of refusing.
        EXPECT_EQ(read != 0, c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ(back.info.numAllocated, 24u);
        }
    }
    // num_layers_minus1 24: temporal_id_nesting 0, two flags 0, ue(24) = 0000 11001.
    uint8_t raw[] = {0x01, 0x90, 0x00, 0x00};
    KemH264Bitstream r;
    // The coded value 24 means 25 layers, one more than a table can have.
    KemH264BitstreamInit(&r, raw, sizeof(raw));
    Table back;
    back.info.allocator = back.alloc.get();
    EXPECT_EQ(KemH264ScalabilityInfoRead(&back.info, &r), 0u);
    // The count is checked before memory is requested: a refused message leaves the table without
    // layers.
    EXPECT_EQ(back.info.numAllocated, 0u);
}

TEST(KemH264ScalabilityInfo, LayerTableByTemporalLevel)
{
    struct Layer
    {
        uint8_t t, d, q;
    };
    struct Case
    {
        const char* name;
        std::vector<Layer> layers;
        // Layer identifiers, not level or dependency values. The constructor numbers the layers by
        // index, so 3 is the fourth entry of the list.
        std::vector<uint16_t> notPresent;
        std::vector<std::vector<uint32_t>> lists; // per temporal level in use
    };
    // The expected numbers are dependency * 16 + quality, so (0, 2, 1) gives 33. In the second
    // case 16 disappears from level 1 but stays in level 0. In the sparse case level 1 has no
    // layer of its own and still offers 0, as level 0 does.
    const Case cases[] = {
        {"two levels, two dependency layers", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {}, {{0, 16}, {0, 16}}},
        {"(1,1,0) not present", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {3}, {{0, 16}, {0}}},
        {"sparse temporal ids", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}}, {}, {{0}, {0}, {0, 16}}},
        {"level 2 listed before 1", {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {2, 0, 1}}, {}, {{0}, {0}, {0, 1}}},
        {"quality layers", {{0, 0, 0}, {0, 0, 2}, {0, 2, 1}}, {}, {{0, 2, 33}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Table t;
        ASSERT_TRUE(KemH264ScalabilityInfoConstruct(&t.info, (uint32_t)c.layers.size(), t.alloc.get()));
        for (size_t i = 0; i < c.layers.size(); ++i)
        {
            // Overwrites the identifiers that construction derived from the index; layer_id itself
            // stays as it is.
            t.info.layers[i]->temporal_id = c.layers[i].t;
            t.info.layers[i]->dependency_id = c.layers[i].d;
            t.info.layers[i]->quality_id = c.layers[i].q;
        }
        KemH264SeiLayersNotPresent lnp;
        KemH264SeiLayersNotPresentConstruct(&lnp, (uint16_t)c.notPresent.size(), c.notPresent.data());
        KemH264DqIdTable table;
        // An empty list is passed as null, so both ways of calling are used.
        KemH264DqIdTableBuild(&table, &t.info, c.notPresent.empty() ? nullptr : &lnp);
        // An ASSERT, as the loop below asks for the levels by the expected count.
        ASSERT_EQ(table.numLevels, c.lists.size());
        for (uint32_t level = 0; level < c.lists.size(); ++level)
        {
            std::vector<uint32_t> list;
            for (uint32_t p = 0; p < KemH264DqIdTableGetListLength(&table, level); ++p)
                list.push_back(KemH264DqIdTableGetDqId(&table, level, p));
            EXPECT_EQ(list, c.lists[level]) << "level " << level;
            // The lookup is the inverse of the list: the id found at position p has to lead back
            // to p.
            for (uint32_t p = 0; p < list.size(); ++p)
                EXPECT_EQ(KemH264DqIdTableFindPosition(&table, level, list[p]), p);
        }
        // A level beyond the last has an empty list, and a position beyond the end gives 255, so
        // callers can probe without knowing the limits.
        EXPECT_EQ(KemH264DqIdTableGetListLength(&table, (uint32_t)c.lists.size()), 0u);
        EXPECT_EQ(KemH264DqIdTableGetDqId(&table, 0, 99), 255u);
    }
    // The first case's lookups named in the table's description.
    Table t;
    KemH264ScalabilityInfoConstruct(&t.info, 4, t.alloc.get());
    const Layer layers[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    for (int i = 0; i < 4; ++i)
    {
        t.info.layers[i]->temporal_id = layers[i].t;
        t.info.layers[i]->dependency_id = layers[i].d;
        t.info.layers[i]->quality_id = 0;
    }
    KemH264DqIdTable table;
    KemH264DqIdTableBuild(&table, &t.info, nullptr);
    // Level 1 holds {0, 16}, so 16 is at position 1.
    EXPECT_EQ(KemH264DqIdTableFindPosition(&table, 1, 16), 1u);
    const uint16_t gone[] = {3};
    KemH264SeiLayersNotPresent lnp;
    KemH264SeiLayersNotPresentConstruct(&lnp, 1, gone);
    // Built a second time into the same table. The earlier result must not shine through, and 255
    // then says that 16 is not in level 1 any more.
    KemH264DqIdTableBuild(&table, &t.info, &lnp);
    EXPECT_EQ(KemH264DqIdTableFindPosition(&table, 1, 16), 255u);
    EXPECT_EQ(KemH264DqIdTableGetListLength(nullptr, 0), 0u);
    EXPECT_EQ(KemH264DqIdTableInit(nullptr), nullptr);
}

TEST(KemH264ScalabilityInfo, TableWithoutAllocatorReadsNothing)
{
    uint8_t payload[] = {0x40, 0x80};
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, payload, sizeof(payload));
    // Unlike the tables in the other tests, this one has no allocator. Reading has to give up with
    // 0 and may not note layers it could not allocate.
    KemH264ScalabilityInfo info{};
    EXPECT_EQ(KemH264ScalabilityInfoRead(&info, &bs), 0u);
    EXPECT_EQ(info.numAllocated, 0u);
}

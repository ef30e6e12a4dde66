// x264 streams made from ffmpeg's testsrc2, and the decoder's syntax path over their AVC units,
// shared by the codec tests and the entropy-coding benchmark: both make the streams the same
// way and read them with the same parsers.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "H264/common/KemH264Bitstream.h"
#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/decoder/KemH264MbParse.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Sps.h"
#include "H264/common/KemH264Status.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/KemAllocator.h"

// ffmpeg writes `frames` pictures of testsrc2 (then `filter`, which starts with a comma, or
// nothing) as raw 4:2:0 to `yuv`; true when it succeeded.
inline bool MakeTestsrc2Yuv(const std::string& yuv, int width, int height, int frames, const char* filter)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + size + ":rate=30" + filter +
                      " -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + yuv) == 0;
}

// The x264 command line coding raw 4:2:0 `yuv` into `out` with one thread and `args`.
inline std::string X264Command(const std::string& yuv, const std::string& out, int width, int height,
                               const std::string& args)
{
    return "x264 --quiet --threads 1 --input-res " + std::to_string(width) + "x" + std::to_string(height) +
           " --fps 30 " + args + " -o " + out + " " + yuv + " 2> /dev/null";
}

// A NAL unit by a plain start-code search: header fields, the RBSP (emulation prevention
// removed, trailing zero bytes dropped) and the escaped unit.
struct SyntaxUnit
{
    uint8_t refIdc, type;
    std::vector<uint8_t> rbsp;
    std::vector<uint8_t> escaped;
};

inline std::vector<SyntaxUnit> SplitSyntaxUnits(const std::vector<uint8_t>& b)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
            starts.push_back(i + 3);
    std::vector<SyntaxUnit> units;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
        SyntaxUnit u;
        u.refIdc = (b[starts[k]] >> 5) & 3;
        u.type = b[starts[k]] & 0x1F;
        u.escaped.assign(b.begin() + starts[k], b.begin() + end);
        while (u.escaped.size() > 1 && u.escaped.back() == 0)
            u.escaped.pop_back();
        int zeros = 0;
        for (size_t i = starts[k] + 1; i < end; ++i)
        {
            if (zeros >= 2 && b[i] == 3)
            {
                zeros = 0;
                continue;
            }
            u.rbsp.push_back(b[i]);
            zeros = b[i] == 0 ? zeros + 1 : 0;
        }
        while (!u.rbsp.empty() && u.rbsp.back() == 0)
            u.rbsp.pop_back();
        units.push_back(u);
    }
    return units;
}

// Bytes in a heap block of exactly their size, so that the sanitizer sees any read past them.
struct ExactBytes
{
    explicit ExactBytes(const std::vector<uint8_t>& b) : data(new uint8_t[b.size() ? b.size() : 1])
    {
        std::copy(b.begin(), b.end(), data.get());
        KemH264BitstreamInit(&bs, data.get(), (uint32_t)b.size());
    }
    std::unique_ptr<uint8_t[]> data;
    KemH264Bitstream bs;
};

// The tables a decoder keeps, and one layer record per dependency and quality id.
struct SyntaxTables
{
    explicit SyntaxTables(KemAllocator* allocator)
    {
        for (uint32_t i = 0; i < KemH264SpsTableSize; ++i)
        {
            KemH264SpsConstruct(&sps[i], allocator);
            KemH264SpsConstruct(&subset[i], allocator);
        }
        memset(pps, 0, sizeof pps);
        memset(layers, 0, sizeof layers);
    }
    ~SyntaxTables()
    {
        for (uint32_t i = 0; i < KemH264SpsTableSize; ++i)
        {
            KemH264SpsDestruct(&sps[i]);
            KemH264SpsDestruct(&subset[i]);
        }
    }
    KemH264LayerSyntax& Layer(uint32_t dependency, uint32_t quality)
    {
        KemH264LayerSyntax& l = layers[dependency & 7][quality & 15];
        l.lower = quality ? &layers[dependency & 7][(quality - 1) & 15] : (dependency ? &layers[(dependency - 1) & 7][0] : nullptr);
        return l;
    }
    KemH264Sps sps[KemH264SpsTableSize];
    KemH264Sps subset[KemH264SpsTableSize];
    KemH264DecPps pps[KemH264PpsTableSize];
    KemH264LayerSyntax layers[8][16];
};

// The decoder's syntax path over the AVC units of a stream: parameter sets into the tables,
// slices through the header and slice-data parsers.
struct AvcSlices
{
    explicit AvcSlices(KemAllocator* allocator) : tables(allocator), context(new KemH264MbParseContext) {}

    // Parameter sets are stored; a slice (whole RBSP) is parsed. *slice tells which it was,
    // *cabac the slice's coder; returns false on a failure.
    bool Unit(const std::vector<uint8_t>& bytes, uint32_t type, uint32_t refIdc, bool* slice, bool* cabac)
    {
        *slice = false;
        ExactBytes rbsp(bytes);
        uint32_t entry = 0;
        if (type == 7)
            return KemGetSpsRbspToTheList(&rbsp.bs, tables.sps, &entry, false) > 0;
        if (type == 8)
            return KemGetPpsRbsp(&rbsp.bs, tables.pps, &entry) > 0;
        if (type != 1 && type != 5)
            return true;
        *slice = true;
        KemH264NalHeader nal;
        memset(&nal, 0, sizeof nal);
        nal.nal_ref_idc = refIdc;
        nal.nal_unit_type = type;
        KemH264LayerSyntax& layer = tables.Layer(0, 0);
        layer.nal = nal;
        uint32_t bits = 0;
        const uint32_t status =
            KemGetSliceHeaderAvc(&rbsp.bs, tables.sps, tables.pps, &layer, nullptr, &header, &bits);
        if (status != 0 && status != KEM_H264_STATUS_SPS_CHANGED)
            return false;
        *cabac = layer.pps->entropy_coding_mode_flag != 0;
        const uint32_t count = (uint32_t)layer.widthInMbs * layer.heightInMbs;
        if (records.size() != count)
            records.assign(count, KemH264MbRecord{});
        if (header.first_mb_in_slice == 0)
        {
            KemH264MbRecordsReset(records.data(), count);
            slices = 0;
        }
        KemH264MbParseContextInit(context.get());
        context->bs = &rbsp.bs;
        context->header = &header;
        context->pps = layer.pps;
        context->records = records.data();
        context->widthInMbs = layer.widthInMbs;
        context->heightInMbs = layer.heightInMbs;
        context->sliceIndex = (uint8_t)slices++;
        context->residualBlockCabac = residualBlockCabac;
        uint32_t mbs = 0;
        const bool parsed = KemH264ParseSliceData(context.get(), &mbs) == 0;
        macroblocks += mbs;
        return parsed;
    }

    SyntaxTables tables;
    std::vector<KemH264MbRecord> records;
    std::unique_ptr<KemH264MbParseContext> context;
    KemH264DecSliceHeader header; // of the last slice
    KemH264ResidualBlockCabacReader residualBlockCabac = nullptr; // null: the parser's own
    uint32_t slices = 0;
    uint64_t macroblocks = 0; // of every slice parsed
};

// The codec's decoder driven NAL unit by NAL unit over an Annex B stream, as the receive path
// hands the units, with the picture of one layer collected after each access unit.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/common/testing/KemH264StreamCorpus.h"
#include "Os/testing/KemTestAllocator.h"
#include "Video/KemYuv420Image.h"
#include "Video/testing/KemYuv420Samples.h"

namespace kemdec
{
inline KemH264DecCfg Config(uint32_t threads, uint32_t layers, uint32_t loopMode = 0)
{
    KemH264DecCfg cfg;
    KemH264DecCfgConstruct(&cfg);
    cfg.MaxThreads = threads;
    cfg.MaxSLyrs = layers;
    cfg.DecLoopMode = loopMode;
    cfg.AnnexB = 1;
    cfg.InterpolationType = 0;
    cfg.MaxDRFrames = 0; // one DR set all the same: IDR access units use set 0
    return cfg;
}

struct Decoder
{
    KemTestAllocator allocator;
    KemH264Decoder* d = new KemH264Decoder;
    // On `use` instead of the decoder's own test allocator where given.
    explicit Decoder(const KemH264DecCfg& cfg, KemAllocator* use = nullptr)
    {
        EXPECT_NE(nullptr, KemH264DecoderConstruct(d, &cfg, use ? use : allocator.get()));
    }
    ~Decoder()
    {
        KemH264DecoderDestruct(d);
        delete d;
        EXPECT_EQ(0u, allocator.LiveBlocks());
    }
    uint32_t Decode(const std::vector<uint8_t>& bytes, uint32_t timestamp, uint8_t dr = 0,
                    uint32_t* completed = nullptr)
    {
        // A block of exactly the unit's size: the sanitizer sees any read past it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        KemDataBuffer buffer{};
        buffer.data = exact.get();
        buffer.length = uint32_t(bytes.size());
        uint32_t ignored = 0;
        return KemH264DecoderDecode(d, &buffer, dr, timestamp, completed ? completed : &ignored);
    }
};

// The visible samples of an output image, rows of Y then U then V.
inline std::vector<uint8_t> Samples(const KemYuv420Image* image) { return KemYuv420ImageVisibleSamples(image); }

// A NAL unit of the stream as the receive path hands it, with its access unit.
struct Unit
{
    std::vector<uint8_t> bytes; // start code, header, escaped payload
    uint8_t type = 0;
    uint32_t au = 0;  // access unit (picture) index in decoding order
    bool idr = false; // part of an IDR access unit
    bool base = true; // dependency_id 0
    uint8_t temporalId = 0; // of the access unit's SVC extensions (0 without any)
};

inline uint32_t ReadUe(const std::vector<uint8_t>& rbsp, size_t* bit)
{
    auto get = [&](size_t i) { return i / 8 < rbsp.size() ? (rbsp[i / 8] >> (7 - i % 8)) & 1 : 0; };
    uint32_t zeros = 0;
    while (zeros < 32 && !get(*bit))
        ++zeros, ++*bit;
    ++*bit;
    uint32_t v = 1;
    for (uint32_t i = 0; i < zeros; ++i)
        v = (v << 1) | get((*bit)++);
    return v - 1;
}

inline std::vector<Unit> Units(const std::vector<uint8_t>& stream)
{
    std::vector<Unit> units;
    std::vector<bool> opens;
    for (const SyntaxUnit& s : SplitSyntaxUnits(stream))
    {
        Unit u;
        u.bytes = {0, 0, 0, 1};
        u.bytes.insert(u.bytes.end(), s.escaped.begin(), s.escaped.end());
        u.type = s.type;
        if ((s.type == 14 || s.type == 20) && s.rbsp.size() >= 3)
        {
            u.base = ((s.rbsp[1] >> 4) & 7) == 0;
            u.idr = (s.rbsp[0] & 0x40) != 0;
            u.temporalId = uint8_t(s.rbsp[2] >> 5);
        }
        u.idr |= s.type == 5;
        size_t bit = 0;
        // A base-layer slice with first_mb_in_slice 0 opens a picture.
        opens.push_back((s.type == 1 || s.type == 5) && ReadUe(s.rbsp, &bit) == 0);
        units.push_back(u);
    }
    // The units before an opening slice (its prefix, parameter sets, SEI) belong to its picture.
    int32_t au = -1;
    for (size_t i = 0; i < units.size(); ++i)
        if (opens[i])
        {
            size_t k = i;
            while (k > 0 && !opens[k - 1] &&
                   (units[k - 1].type == 14 || units[k - 1].type == 6 || units[k - 1].type == 7 ||
                    units[k - 1].type == 8 || units[k - 1].type == 15 || units[k - 1].type == 9))
                --k;
            ++au;
            for (size_t j = k; j < units.size(); ++j)
                units[j].au = uint32_t(au);
        }
    // A picture is IDR when any of its slices is.
    std::vector<bool> idr(units.empty() ? 0 : units.back().au + 1, false);
    for (const Unit& u : units)
        if (u.type == 5 || ((u.type == 20 || u.type == 14) && u.idr))
            idr[u.au] = true;
    std::vector<uint8_t> temporalId(idr.size(), 0);
    for (const Unit& u : units)
        if (u.type == 20 || u.type == 14)
            temporalId[u.au] = u.temporalId;
    for (Unit& u : units)
    {
        u.idr = idr[u.au];
        u.temporalId = temporalId[u.au];
    }
    return units;
}

// Statuses the decoder's entry may return.
inline const std::set<uint32_t> kDecoderStatuses = {0,  2,  3,  6,  11, 15, 16, 18, 19, 20, 21, 22, 24,
                                             25, 26, 27, 28, 29, 30, 31, 33, 34, 35, 42, 43, 44,
                                             45, 47, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59};

struct RunResult
{
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pictures; // access unit, samples
    std::vector<KemH264DecodedImageInfo> infos;
    std::set<uint32_t> statuses;
};

// Decodes the units one per call (those drop() refuses are lost; dr() gives a unit's DR flag,
// none without it) and, whenever an access unit ends, asks for the picture of layer `output` and
// then gives up what is left of the access unit, as the display logic does.
inline RunResult DecodeStream(Decoder& dec, const std::vector<Unit>& units, uint32_t output,
                       const std::function<bool(size_t)>& drop = nullptr,
                       const std::function<uint8_t(size_t)>& dr = nullptr)
{
    RunResult r;
    auto collect = [&](uint32_t au)
    {
        KemYuv420Image image;
        KemYuv420ImageConstructDefault(&image, dec.allocator.get());
        KemH264DecodedImageInfo info;
        KemH264DecodedImageInfoConstructDefault(&info);
        uint8_t interpolated = 0;
        uint32_t status = KemH264DecoderGetYuv420Image(dec.d, output, &image, &info, &interpolated);
        r.statuses.insert(status);
        if (status == 0)
        {
            r.pictures.emplace_back(au, Samples(&image));
            r.infos.push_back(info);
        }
        KemYuv420ImageDestruct(&image);
        EXPECT_EQ(0u, KemH264DecoderFlushFrame(dec.d));
    };
    for (size_t i = 0; i < units.size(); ++i)
    {
        if (i > 0 && units[i].au != units[i - 1].au)
            collect(units[i - 1].au);
        if (drop && drop(i))
            continue;
        r.statuses.insert(dec.Decode(units[i].bytes, 3000u * units[i].au, dr ? dr(i) : 0));
    }
    if (!units.empty())
        collect(units.back().au);
    return r;
}

} // namespace kemdec

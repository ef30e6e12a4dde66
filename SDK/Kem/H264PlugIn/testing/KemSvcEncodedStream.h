// The encoder's scalable stream as the SVC receive path gets it, for its tests and benchmark:
// testsrc2 frames coded by the encoder's stream harness in dyadic spatial layers with temporal
// levels (T0 T2 T1 T2, or T0 T2), and each slice sent as a STAP-A led by a PACSI (the scalability
// information and every parameter set in front of the IDR picture's first slice). Free of the
// test framework.
#pragma once

#include <cstdint>
#include <vector>

#include "H264/common/testing/KemH264StreamCorpus.h"
#include "H264/encoder/tests/KemH264EncStreamHarness.h"
#include "H264/common/tests/KemH264TestBits.h"
#include "H264/common/tests/KemH264TestSei.h"

struct KemSvcTestPacket
{
    std::vector<uint8_t> payload;
    uint32_t timestamp; // 3000 per picture
    uint32_t au;        // the picture
    bool intra;         // part of the IDR picture
};

struct KemSvcTestStream
{
    std::vector<KemSvcTestPacket> packets;
    std::vector<std::vector<uint8_t>> topLayer; // the encoder's reconstruction of the top layer, I420
};

namespace kem_svc_test_stream
{
typedef std::vector<uint8_t> Bytes;

// A PACSI NAL unit with the Y bit: layer ids, idr_flag, S and E bits, TL0PICIDX and IDRPICID.
inline Bytes Pacsi(uint8_t t, uint8_t d, uint8_t q, bool idr, bool s, bool e, uint8_t tl0, uint16_t idrPicId)
{
    return {0x7E,
            (uint8_t)(0x80 | (idr ? 0x40 : 0)),
            (uint8_t)((d << 4) | q),
            (uint8_t)((t << 5) | 0x03),
            (uint8_t)(0x40 | (s ? 2 : 0) | (e ? 1 : 0)),
            tl0,
            (uint8_t)(idrPicId >> 8),
            (uint8_t)idrPicId};
}

inline Bytes StapA(const std::vector<const Bytes*>& units)
{
    Bytes out = {0x78};
    for (const Bytes* u : units)
    {
        out.push_back((uint8_t)(u->size() >> 8));
        out.push_back((uint8_t)u->size());
        out.insert(out.end(), u->begin(), u->end());
    }
    return out;
}
} // namespace kem_svc_test_stream

// frames pictures of width x height (the top layer; each layer below half of it, every layer a
// whole number of macroblocks) in `layers` layers at QP qp, slices of at most 1100 bytes, in the
// harness's temporal mode (4: T0 T2 T1 T2, 2: T0 T2); picture intraAt (when not 0) is coded as
// an IDR picture too, as on an intra request. An empty stream when ffmpeg or the encoder failed.
inline KemSvcTestStream KemSvcEncodeTestStream(uint32_t width, uint32_t height, uint32_t layers, uint32_t frames,
                                               int32_t qp, int32_t temporalMode = 4, uint32_t intraAt = 0)
{
    using namespace kem_svc_test_stream;
    KemSvcTestStream out;
    kemenc::TempDir dir;
    kemenc::HarnessConfig config;
    config.width = width;
    config.height = height;
    config.qp = qp;
    config.standIn = false;
    config.temporalMode = temporalMode;
    config.sliceLimit = 1100;
    const size_t frameBytes = size_t(width) * height * 3 / 2;
    const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", width, height, frames);
    if (source.size() != frameBytes * frames)
        return out;
    kemenc::EncStreamHarness h(config, KemAllocatorGetDefault(), layers - 1);
    if (!h.Open())
        return out;
    for (uint32_t f = 0; f < frames; ++f)
        if (h.EncodeFrame(source.data() + f * frameBytes, f == 0 || (intraAt && f == intraAt) ? 3 : 0) != 0)
            return out;
    std::vector<SyntaxUnit> units = SplitSyntaxUnits(h.stream);
    std::vector<Bytes> parameterSets;
    // Pictures: runs of base-layer units (slices, prefixes) followed by enhancement slices.
    struct Slice
    {
        uint8_t d;
        Bytes prefix, unit;
    };
    std::vector<std::vector<Slice>> pictures;
    bool lastEnhancement = true;
    Bytes prefix;
    for (const SyntaxUnit& u : units)
    {
        if (u.type == 7 || u.type == 8 || u.type == 15)
        {
            parameterSets.push_back(u.escaped);
            continue;
        }
        const bool enhancement = u.type == 20;
        if (!enhancement && lastEnhancement && (u.type == 14 || u.type == 1 || u.type == 5))
            pictures.emplace_back();
        if (pictures.empty())
            continue;
        lastEnhancement = enhancement;
        if (u.type == 14)
        {
            prefix = u.escaped;
            continue;
        }
        if (u.type == 1 || u.type == 5 || u.type == 20)
        {
            const uint8_t d = enhancement && u.escaped.size() > 2 ? (u.escaped[2] >> 4) & 7 : 0;
            pictures.back().push_back({d, prefix, u.escaped});
            prefix.clear();
        }
    }
    const Bytes sei = TestNalUnit(0x06, ScalabilityInfoSeiRbsp(layers, KemAllocatorGetDefault(), 3), false);
    uint8_t tl0 = 0;
    for (size_t p = 0; p < pictures.size(); ++p)
    {
        uint8_t t = 0;
        bool idr = false;
        // The temporal level from a scalable slice's header or a base slice's prefix.
        for (const Slice& s : pictures[p])
        {
            const Bytes& svc = s.d ? s.unit : s.prefix;
            if (svc.size() > 3)
                t = (svc[3] >> 5) & 7;
            idr = idr || (s.unit[0] & 0x1F) == 5;
        }
        if (t == 0 && p)
            ++tl0;
        for (uint8_t d = 0; d < layers; ++d)
        {
            std::vector<const Slice*> layer;
            for (const Slice& s : pictures[p])
                if (s.d == d)
                    layer.push_back(&s);
            for (size_t k = 0; k < layer.size(); ++k)
            {
                const Bytes pacsi = Pacsi(t, d, 0, idr, k == 0, k + 1 == layer.size(), tl0, 0);
                std::vector<const Bytes*> list = {&pacsi};
                if (idr && d == 0 && k == 0)
                {
                    list.push_back(&sei);
                    for (const Bytes& ps : parameterSets)
                        list.push_back(&ps);
                }
                if (!layer[k]->prefix.empty())
                    list.push_back(&layer[k]->prefix);
                list.push_back(&layer[k]->unit);
                out.packets.push_back({StapA(list), 3000u * (uint32_t)p, (uint32_t)p, idr});
            }
        }
    }
    out.topLayer = h.layers.back()->recons;
    return out;
}

// A decoder of one or more layers driven slice by slice as the access-unit decoding would:
// parameter sets into its tables, each slice NAL unit of layer 0 prepared under the decoder
// mutex, and what finishing a picture does to the frame list.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "H264/decoder/KemH264Decoder.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/decoder/KemH264SLyrDataBuffers.h"
#include "H264/decoder/KemH264SliceChecks.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/decoder/KemH264SlicePreparation.h"
#include "KemH264SyntaxStreams.h"
#include "Os/testing/KemTestAllocator.h"

struct Preparation
{
    KemTestAllocator allocator;
    KemH264Decoder* d = new KemH264Decoder;
    KemH264SliceContext context;
    KemH264DecSliceHeader header;

    explicit Preparation(uint32_t layers = 1, uint32_t threads = 1)
    {
        KemH264DecCfg cfg;
        KemH264DecCfgConstruct(&cfg);
        cfg.MaxThreads = threads;
        cfg.MaxSLyrs = layers;
        cfg.MaxDRFrames = 0;
        EXPECT_NE(nullptr, KemH264DecoderConstruct(d, &cfg, allocator.get()));
        EXPECT_NE(nullptr, KemH264SliceContextConstruct(&context, allocator.get()));
    }
    ~Preparation()
    {
        KemH264SliceContextDestruct(&context);
        KemH264DecoderDestruct(d);
        delete d;
        EXPECT_EQ(0u, allocator.LiveBlocks());
    }
    KemH264SLyrData* Layer() { return d->sqLyrDataList[0]; }

    void ParameterSet(const SyntaxUnit& u)
    {
        ExactBytes rbsp(u.rbsp);
        uint32_t entry = 0;
        if (u.type == 7)
        {
            ASSERT_GT(KemGetSpsRbspToTheList(&rbsp.bs, d->spsTable, &entry, false), 0);
        }
        else
        {
            ASSERT_GT(KemGetPpsRbsp(&rbsp.bs, d->ppsTable, &entry), 0u);
        }
    }

    // Prepares the slice; then, when it was prepared, runs `decode` with the context's reader
    // still on the slice data (outside the mutex, as the slice threads run) and returns its status.
    uint32_t Slice(const SyntaxUnit& u, const std::vector<uint8_t>* rbspOverride = nullptr,
                   const std::function<uint32_t()>& decode = {})
    {
        KemH264SLyrData* layer = Layer();
        layer->syntax.nal.nal_ref_idc = u.refIdc;
        layer->syntax.nal.nal_unit_type = u.type;
        layer->syntax.nal.idr_flag = u.type == 5;
        layer->syntax.nal.output_flag = 1;
        ExactBytes rbsp(rbspOverride ? *rbspOverride : u.rbsp);
        const KemH264Bitstream own = context.bitstream;
        context.bitstream = rbsp.bs;
        KemMutexLock(&d->mutex);
        uint32_t status = KemGetReadyToDecodeSlice(d, layer, 0, &context, &header, false);
        KemMutexUnlock(&d->mutex);
        if (status == 0 && decode)
            status = decode();
        context.bitstream = own;
        return status;
    }

    // What finishing a picture does to the frame list: the picture marked as a reference.
    void FinishPicture()
    {
        KemH264SLyrData* layer = Layer();
        KemH264RefPicSyntax rps;
        ASSERT_EQ(0u, KemH264SliceRefPicSyntax(&layer->syntax, &header, &rps));
        ASSERT_EQ(0u, KemH264DpbMarkReferences(layer->frameList, &rps, layer->current, true, false, false));
        layer->pictureComplete = 1;
    }
};

// The fixed-QP stream harness of the encoder's picture driver: builds one layer (SPS, PPS,
// picture store in a temporal layering mode), codes frames with KemH264EncodePicture at a
// fixed QP on one to eight slice threads, writes an Annex B stream (slices put in macroblock
// order, whichever thread delivered them first), and keeps the reconstruction of every
// picture cropped to the visible size. Peers decode the stream with ffmpeg ("framemd5") or the
// libopenh264 decoder driver, and the harness compares their per-frame MD5s with the
// reconstruction's.
//
// The macroblocks are coded by the encoder's macroblock coder (KemH264EncMbCoder: motion
// search, mode decision, residual) or, with standIn set, by the stand-in coder here: intra
// 16 × 16 macroblocks (I pictures, macroblocks the refresh map marks, and a sparse pattern in P
// pictures) and P_Skip macroblocks that copy reference 0, which shows the driver's slices,
// threads, deblocking and references in a decoder apart from the coder's decisions.
//
// Free of the test framework, so that bench/H264 codes with the same set-up.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "H264/common/KemH264Deblock.h"
#include "H264/encoder/KemH264EncIntraDecision.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncMbCoder.h"
#include "H264/encoder/KemH264EncMotion.h"
#include "H264/encoder/KemH264EncPicture.h"
#include "H264/encoder/KemH264EncReconstruction.h"
#include "H264/encoder/KemH264EncSliceLoopCabac.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Sps.h"
#include "H264/rtp/KemH264SvcPacketizer.h"
#include "H264/common/tests/KemH264TraceHeaders.h"
#include "Os/KemThreadPool.h"
#include "tests/peers/KemTestPath.h"

namespace kemenc
{

// The harness's slices into a packetiser (set as getBuffer and deliverBuffer, the packetiser
// as callbackContext): the coder writes a start code the packetiser does not want, so each
// buffer takes 4 more bytes and loses them again on delivery.
inline KemH264EncOutputBuffer* PacketizerGetBuffer(void* context, uint32_t layer, uint32_t thread)
{
    KemH264EncOutputBuffer* b = KemH264SvcPacketizerGetBuffer(context, layer, thread);
    if (b)
        b->sliceLimit += 4;
    return b;
}

inline void PacketizerDeliverBuffer(void* context, KemH264EncOutputBuffer* b, uint32_t layer)
{
    if (b->written >= 4)
    {
        std::memmove(b->data, b->data + 4, b->written - 4);
        b->written -= 4;
    }
    KemH264SvcPacketizerDeliverBuffer(context, b, layer);
}

inline bool LongTests()
{
    const char* v = std::getenv("KEM_LONG_TESTS");
    return v && std::string(v) == "1";
}

using ::RunOutput;
using ::RunQuiet;

inline std::vector<uint8_t> ReadFile(const std::string& path) { return ReadFileBytes(path); }

using kemtrace::WriteFile;

// A scratch directory removed with its files.
using TempDir = KemTestTempDir;

// The per-frame MD5s ffmpeg's framemd5 muxer prints, in order (the last field of each line).
inline std::vector<std::string> FrameMd5s(const std::string& ffmpegArguments)
{
    std::vector<std::string> md5s;
    std::istringstream in(RunOutput("ffmpeg -v error -nostdin " + ffmpegArguments + " -f framemd5 - 2>/dev/null"));
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        std::string md5 = line.substr(comma == std::string::npos ? 0 : comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

// Frames of an ffmpeg lavfi source ("testsrc2", "mandelbrot") as I420, width × height each.
inline std::vector<uint8_t> SourceFrames(const std::string& dir, const std::string& source, uint32_t width,
                                         uint32_t height, uint32_t frames)
{
    const std::string path = dir + "/src.yuv";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (!RunQuiet("ffmpeg -v error -nostdin -y -f lavfi -i " + source + "=size=" + size +
                  ":rate=30 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + path))
        return {};
    std::vector<uint8_t> bytes = ReadFile(path);
    std::remove(path.c_str());
    return bytes;
}

// The top-left width × height samples of a picture as I420 rows.
inline std::vector<uint8_t> CroppedI420(const KemH264Picture* pic, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out;
    out.reserve(width * height * 3 / 2);
    for (uint32_t p = 0; p < 3; ++p)
    {
        const uint8_t* base = p == 0 ? pic->y : p == 1 ? pic->u : pic->v;
        const int32_t stride = p ? pic->chromaStride : pic->lumaStride;
        for (uint32_t y = 0; y < (p ? height / 2 : height); ++y)
            out.insert(out.end(), base + int32_t(y) * stride, base + int32_t(y) * stride + (p ? width / 2 : width));
    }
    return out;
}

struct HarnessConfig
{
    uint32_t width = 352;
    uint32_t height = 288;
    bool cabac = false;
    uint32_t threads = 1;
    uint32_t sliceLimit = 0;  // 0: as the buffer allows
    uint32_t bufferSize = 0;  // 0: KemH264SliceBufferCapacity(sliceLimit or 1400) and the spare
    int32_t temporalMode = 0; // 0 … 4
    uint32_t refreshStep = 0;
    int32_t qp = 28;
    uint32_t intraPeriod = 0;     // stand-in: every n-th macroblock of a P picture intra (0: none)
    bool twoStageDeblocking = false;
    bool deblockingOffsets = false;
    bool standIn = true;         // the stand-in coder instead of the encoder's macroblock coder
    uint32_t transformMode = 0;  // the macroblock coder's: 0 4 × 4, 1 8 × 8, 2, 3 both
    uint32_t intraCodingMode = 0;
    uint32_t intraSkipMode = 0; // row of the intra-check thresholds (0: intra always tried)
    uint32_t meMethod = KemH264MeMethodDiamond;
    uint32_t searchRange = 16;
    bool keepReconstructions = true;
    bool staticSkip = false; // macroblocks whose source did not change are predicted directly
    bool sameSize = false;   // enhancement layers at the base layer's size instead of dyadic ones
    int32_t layerQpStep = 0; // each layer's QP this much below the one under it
    bool deblockAllEdges = false; // the degradation's request to filter slice edges too
};

class EncStreamHarness;

// The stand-in coder's per-thread state.
struct StandInCoder
{
    EncStreamHarness* harness = nullptr;
    uint32_t thread = 0;
    uint32_t sliceType = 2;
    int32_t sliceQp = 28;
    KemH264EncMacroblock mb;
};

// One coded layer: parameter sets, the encoder's layer, its source, and the macroblock coders
// of its slice threads with their search state.
struct HarnessLayer
{
    uint32_t index = 0;
    uint32_t width = 0, height = 0; // visible size
    KemH264Sps sps{};
    KemH264Pps pps{};
    KemH264EncSqLyrData layer{};
    bool layerBuilt = false;
    KemH264Picture source{};
    bool sourceBuilt = false;
    std::vector<uint8_t> frame; // the visible source of the current picture, I420
    bool keepFrame = true;      // frame is filled (reconstructions kept or unchanged macroblocks sought)
    std::unique_ptr<KemH264EncMbCoder[]> mbCoders = std::make_unique<KemH264EncMbCoder[]>(KemH264MaxSliceThreads);
    std::unique_ptr<KemH264MotionSearchContext[]> searches =
        std::make_unique<KemH264MotionSearchContext[]>(KemH264MaxSliceThreads);
    KemH264MotionLimitTables limitTables;
    KemH264SvcLowerLayerInfo info{}; // what the layer above predicts from
    std::vector<KemH264MbAnalysis> analysis;  // a stand-in for the pre-analysis: static macroblocks
    std::vector<uint8_t> previousLuma;        // the last picture's source luma, for the static test
    uint32_t staticMbs = 0;                   // found static, over every picture
    std::vector<std::vector<uint8_t>> recons; // cropped I420 per picture
    std::vector<std::vector<uint8_t>> sources;
    KemH264EncMbCounts counts{}; // the macroblock coders' counts summed over every picture
    uint32_t lastRefFrameNum = 0;
};

class EncStreamHarness
{
public:
    HarnessConfig config;
    KemAllocator* allocator;
    KemAlignedAllocator aligned{};
    KemThreadPool pool{};
    bool poolBuilt = false;
    std::vector<std::unique_ptr<HarnessLayer>> layers; // base first; the last has the configured size
    KemH264EncSqLyrData& layer;                         // the base layer's
    KemH264Picture& source;
    std::unique_ptr<KemH264EncPictureState> state = std::make_unique<KemH264EncPictureState>();
    bool stateBuilt = false;
    std::vector<StandInCoder> coders = std::vector<StandInCoder>(KemH264MaxSliceThreads);
    KemH264EncLayerSettings searchSettings{};

    std::vector<uint8_t> stream;               // Annex B: parameter sets, then the pictures
    std::vector<std::vector<uint8_t>>& recons; // the base layer's
    KemH264EncMbCounts& counts;                // the base layer's
    std::vector<uint32_t> nalSizes;            // of every slice NAL unit, start code included
    std::vector<uint32_t> nalMbs;              // macroblocks of each of those slices
    std::vector<uint32_t> statuses;
    std::vector<uint32_t> slicesPerPicture; // of the base layer
    uint32_t emptyDeliveries = 0;
    uint32_t overlongDeliveries = 0; // slices reported longer than their buffer's capacity
    uint32_t availabilityErrors = 0; // macroblocks whose neighbour bits differ from their slices'
    uint32_t failBufferCalls = 0;    // the next calls of the get callback that hand out nothing
    uint32_t tinyBufferCalls = 0;    // the next calls that hand out a buffer too small for a slice
    uint32_t frameIndex = 0;
    // When set, the slices go to these callbacks instead of the harness's stream.
    KemH264EncGetBufferFunc getBuffer = nullptr;
    KemH264EncDeliverBufferFunc deliverBuffer = nullptr;
    void* callbackContext = nullptr;
    KemH264EncStageTimes* stageTimes = nullptr; // the calling thread's pre-analysis time; null: not timed

    struct Delivered
    {
        uint32_t firstMb;
        std::vector<uint8_t> bytes;
    };
    std::mutex outputLock;
    std::vector<Delivered> delivered;
    struct Buffer
    {
        KemH264EncOutputBuffer record;
        std::vector<uint8_t> storage;
    };

    // enhancementLayers dyadic layers above the base layer; config's size is the top layer's.
    EncStreamHarness(const HarnessConfig& c, KemAllocator* a, uint32_t enhancementLayers = 0)
        : config(c), allocator(a), layers(MakeLayers(c, enhancementLayers)), layer(layers[0]->layer),
          source(layers[0]->source), recons(layers[0]->recons), counts(layers[0]->counts)
    {
        KemH264EncoderInitialize();
        KemAlignedAllocatorConstruct(&aligned, 16, allocator);
    }
    ~EncStreamHarness()
    {
        if (stateBuilt)
            KemH264EncPictureStateDestruct(state.get());
        if (poolBuilt)
            KemThreadPoolDestruct(&pool);
        for (auto& l : layers)
        {
            if (l->sourceBuilt)
                KemH264PictureBufferFree(&l->source);
            if (l->layerBuilt)
                KemH264EncSqLyrDataDestruct(&l->layer);
            KemH264SpsDestruct(&l->sps);
        }
        KemAlignedAllocatorDestruct(&aligned);
    }

    static std::vector<std::unique_ptr<HarnessLayer>> MakeLayers(const HarnessConfig& c, uint32_t enhancementLayers)
    {
        std::vector<std::unique_ptr<HarnessLayer>> out;
        for (uint32_t i = 0; i <= enhancementLayers; ++i)
        {
            out.push_back(std::make_unique<HarnessLayer>());
            out.back()->index = i;
            out.back()->width = c.sameSize ? c.width : c.width >> (enhancementLayers - i);
            out.back()->height = c.sameSize ? c.height : c.height >> (enhancementLayers - i);
        }
        return out;
    }

    uint32_t BufferSize() const
    {
        if (config.bufferSize)
            return config.bufferSize;
        const uint32_t limit = config.sliceLimit ? config.sliceLimit : 1400;
        return (config.cabac ? KemH264SliceBufferCapacityCabac(limit) : KemH264SliceBufferCapacity(limit)) +
               KEM_H264_BITSTREAM_SPARE_BYTES;
    }

    // Builds everything and writes the parameter sets. False on any failure.
    bool Open()
    {
        const uint32_t maxRef = config.temporalMode == 4 ? 4 : config.temporalMode == 3 ? 2 : 1;
        const bool high = config.cabac || (!config.standIn && config.transformMode != 0);
        for (size_t i = 0; i < layers.size(); ++i)
        {
            HarnessLayer& h = *layers[i];
            const uint32_t wMbs = (h.width + 15) / 16, hMbs = (h.height + 15) / 16;
            KemH264SpsConstruct(&h.sps, nullptr);
            KemH264SpsInitDefaults(&h.sps, i ? 83 : high ? 100 : 66, uint8_t(i), config.cabac, h.width, h.height, wMbs,
                                   hMbs, uint8_t(maxRef), 30);
            KemH264PpsInitDefaults(&h.pps, uint8_t(i), uint8_t(i), config.cabac, uint32_t(config.qp), false);
            if (i)
                KemH264SpsSetDyadicReferenceLayer(&h.sps, wMbs, hMbs, (layers[i - 1]->width + 15) / 16,
                                                  (layers[i - 1]->height + 15) / 16);
            h.pps.deblocking_filter_control_present_flag = 1;
            h.pps.transform_8x8_mode_flag = !config.standIn && config.transformMode != 0;
            KemH264EncSqLyrData& l = h.layer;
            l.sps = &h.sps;
            l.pps = &h.pps;
            l.temporalLayeringMode = config.temporalMode;
            // The layer's planes cover whole macroblocks; the SPS crops to the visible size.
            l.width = 16 * wMbs;
            l.height = 16 * hMbs;
            l.widthMbs = uint16_t(wMbs);
            l.heightMbs = uint16_t(hMbs);
            l.lower = i ? &layers[i - 1]->layer : nullptr;
            l.upper = i + 1 < layers.size() ? &layers[i + 1]->layer : nullptr;
        }
        for (auto& h : layers)
        {
            if (!KemH264EncSqLyrDataConstruct(&h->layer, 1u << (h->sps.log2_max_frame_num_minus4 + 4), allocator))
                return false;
            h->layerBuilt = true;
            if (h->index == 0)
                h->layer.intraRefreshStep = KemH264IntraRefreshStep(h->layer.numMbs, config.refreshStep);
            else
            {
                KemH264NalHeader& nal = h->layer.header.nal;
                // Layers of one size are quality layers of the base's dependency layer.
                nal.dependency_id = uint8_t(config.sameSize ? 0 : h->index);
                nal.quality_id = uint8_t(config.sameSize ? h->index : 0);
                nal.no_inter_layer_pred_flag = 0;
                nal.output_flag = 1;
                h->layer.header.refLayerDqId = uint8_t(config.sameSize ? h->index - 1 : (h->index - 1) << 4);
                // The lower layer's intra macroblocks are predicted from as reconstructed.
                h->layer.header.disableInterLayerDeblockingFilterIdc = 1;
            }
            if (!KemH264PictureBufferAlloc(&h->source, h->layer.width, h->layer.height, false, false, &aligned))
                return false;
            h->sourceBuilt = true;
        }
        if (config.threads > 1)
        {
            if (!KemThreadPoolConstruct(&pool, "KemH264Slice", 0, 0, config.threads, config.threads, allocator))
                return false;
            poolBuilt = true;
        }
        if (!KemH264EncPictureStateConstruct(state.get(), config.threads, poolBuilt ? &pool : nullptr, allocator))
            return false;
        stateBuilt = true;
        state->sliceLimitBytes = config.sliceLimit;
        state->twoStageDeblocking = config.twoStageDeblocking;
        state->deblockingOffsets = config.deblockingOffsets;
        state->splitBySize = 1;
        state->overheadPerPacket = 40;
        for (auto& h : layers)
            if (!KemH264EncPictureLayerConstruct(state.get(), h->index, &h->layer))
                return false;
        if (config.standIn)
        {
            KemH264EncSliceCoder* coder = &state->coder[0];
            coder->startSlice = StartSlice;
            coder->codeMb = CodeMb;
            for (uint32_t t = 0; t < config.threads; ++t)
            {
                coders[t].harness = this;
                coders[t].thread = t;
                KemH264EncMacroblockInit(&coders[t].mb);
                coder->threadContexts[t] = &coders[t];
            }
        }
        else
            for (auto& h : layers)
                SetUpMbCoders(*h);

        std::vector<uint8_t> bytes(4096 + KEM_H264_BITSTREAM_SPARE_BYTES);
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, bytes.data(), 4096);
        KemH264BitstreamReset(&bs);
        for (auto& h : layers)
        {
            KemH264WriteSpsNal(&bs, &h->sps, true);
            KemH264BitstreamInsertEmulationPrevention(&bs);
        }
        for (auto& h : layers)
        {
            KemH264WritePpsNal(&bs, &h->pps, true);
            KemH264BitstreamInsertEmulationPrevention(&bs);
        }
        stream.insert(stream.end(), bytes.begin(), bytes.begin() + bs.bytePosition);
        return true;
    }

    // The encoder's macroblock coder on every slice thread of a layer, over its source, vector
    // limits and search settings; an enhancement layer predicts from the layer below.
    void SetUpMbCoders(HarnessLayer& h)
    {
        KemH264EncSqLyrData& l = h.layer;
        const uint32_t mbW = l.widthMbs, mbH = l.heightMbs;
        KemH264MotionLimitTablesBuild(&h.limitTables, mbW, mbH, l.width, l.height);
        searchSettings.meMethod = config.meMethod;
        searchSettings.searchRangeX = searchSettings.searchRangeY = config.searchRange;
        searchSettings.meAccuracy = 2;
        searchSettings.nonSquareMode = 1;
        searchSettings.earlyExit = 1;
        for (uint32_t m = 0; m < l.numMbs; ++m)
        {
            KemH264MbRecord& r = l.mbRecords[m];
            r.sourceLumaOffset = int32_t(16 * (m % mbW)) + int32_t(16 * (m / mbW)) * h.source.lumaStride;
            r.sourceChromaOffset = int32_t(8 * (m % mbW)) + int32_t(8 * (m / mbW)) * h.source.chromaStride;
        }
        h.info = KemH264SvcLowerLayerInfo{l.mbRecords, mbW, mbH, &l.pictureC,
                                          h.index ? &layers[h.index - 1]->info : nullptr};
        KemH264EncSliceCoder* coder = &state->coder[h.index];
        coder->startSlice = KemH264EncMbCoderStartSlice;
        coder->codeMb = KemH264EncMbCoderCode;
        coder->codeRestMb = h.index ? KemH264EncMbCoderCodeBaseMode : KemH264EncMbCoderCodeSkip;
        for (uint32_t t = 0; t < config.threads; ++t)
        {
            KemH264EncMbCoder* c = &h.mbCoders[t];
            KemH264EncMbCoderInit(c);
            c->layer = &l;
            c->slice = state->layers[h.index].contexts[t];
            c->search = &h.searches[t];
            c->searchSettings = &searchSettings;
            c->limits = &h.limitTables.limits;
            c->source = &h.source;
            c->settings.transformMode = config.transformMode;
            c->settings.intraCodingMode = config.intraCodingMode;
            c->settings.intraSkipMode = config.intraSkipMode;
            if (l.upper)
            {
                c->residualOut = &l.pictureC;
                c->interLayerOut = &l.pictureD;
            }
            if (h.index)
            {
                HarnessLayer& below = *layers[h.index - 1];
                c->lower = &below.info;
                c->lowerIntra = &below.layer.pictureD;
                c->scalabilityType = config.sameSize ? 0 : 1;
                c->interLayerIntra = 1;
                c->residualPrediction = 1;
            }
            coder->threadContexts[t] = c;
        }
    }

    // Copies one I420 frame of the layer's visible size into its source picture, edges repeated
    // to whole macroblocks.
    static void LoadSource(HarnessLayer& h, const uint8_t* frame)
    {
        const uint32_t w = h.width, hh = h.height;
        // Kept for the comparison with the reconstruction and for finding unchanged macroblocks.
        if (h.keepFrame)
            h.frame.assign(frame, frame + w * hh * 3 / 2);
        const uint8_t* planes[3] = {frame, frame + w * hh, frame + w * hh + (w / 2) * (hh / 2)};
        KemH264Picture& source = h.source;
        uint8_t* dst[3] = {source.y, source.u, source.v};
        const int32_t strides[3] = {source.lumaStride, source.chromaStride, source.chromaStride};
        for (uint32_t p = 0; p < 3; ++p)
        {
            const uint32_t pw = p ? w / 2 : w, ph = p ? hh / 2 : hh, fw = p ? h.layer.width / 2 : h.layer.width,
                           fh = p ? h.layer.height / 2 : h.layer.height;
            for (uint32_t y = 0; y < fh; ++y)
            {
                const uint8_t* s = planes[p] + std::min(y, ph - 1) * pw;
                uint8_t* d = dst[p] + int32_t(y) * strides[p];
                std::memcpy(d, s, pw);
                std::memset(d + pw, s[pw - 1], fw - pw);
            }
        }
    }

    // Codes the next frame (the top layer's size) in every layer, bottom up, each lower layer's
    // source the 2 × 2 means of the one above (the same frame for layers of one size); pictureKind 3 for an IDR picture, else 0. Returns
    // the first failed status, else 0.
    uint32_t EncodeFrame(const uint8_t* frame, uint32_t pictureKind)
    {
        // The top layer codes the caller's frame itself; each lower one a frame halved from above.
        std::vector<std::vector<uint8_t>> frames(layers.size());
        const auto frameOf = [&](size_t i) { return i + 1 == layers.size() ? frame : frames[i].data(); };
        for (size_t i = layers.size() - 1; i > 0; --i)
        {
            const uint32_t w = layers[i]->width, hh = layers[i]->height;
            const uint8_t* in = frameOf(i);
            if (config.sameSize)
            {
                frames[i - 1].assign(in, in + size_t(w) * hh * 3 / 2);
                continue;
            }
            frames[i - 1].resize(size_t(w / 2) * (hh / 2) * 3 / 2);
            uint8_t* out = frames[i - 1].data();
            for (uint32_t p = 0; p < 3; ++p)
            {
                const uint32_t pw = p ? w / 2 : w, ph = p ? hh / 2 : hh;
                for (uint32_t y = 0; y < ph / 2; ++y)
                    for (uint32_t x = 0; x < pw / 2; ++x)
                    {
                        const uint8_t* q = in + 2 * y * pw + 2 * x;
                        *out++ = uint8_t((q[0] + q[1] + q[pw] + q[pw + 1] + 2) / 4);
                    }
                in += pw * ph;
            }
        }
        uint32_t result = 0;
        for (size_t i = 0; i < layers.size(); ++i)
        {
            const uint32_t status = EncodeLayer(*layers[i], frameOf(i), pictureKind);
            if (status && !result)
                result = status;
        }
        ++frameIndex;
        return result;
    }

    // The static macroblocks of a P picture: luma unchanged since the last source; zeroSad
    // against reference 0.
    static void Analyse(HarnessLayer& hl, const KemH264Picture* reference)
    {
        KemH264EncSqLyrData& l = hl.layer;
        const KemH264Picture& src = hl.source;
        hl.analysis.assign(l.numMbs, KemH264MbAnalysis{});
        for (uint32_t m = 0; m < l.numMbs; ++m)
        {
            const KemH264MbRecord& r = l.mbRecords[m];
            KemH264MbAnalysis& a = hl.analysis[m];
            bool same = !hl.previousLuma.empty();
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 16; ++x)
                {
                    const int32_t at = r.sourceLumaOffset + y * src.lumaStride + x;
                    const int32_t d = int32_t(src.y[at]) - int32_t(reference->y[r.reconLumaOffset + y * reference->lumaStride + x]);
                    a.zeroSad += uint32_t(d < 0 ? -d : d);
                    same = same && hl.previousLuma[size_t(at)] == src.y[at];
                }
            a.bestSad = a.zeroSad;
            a.staticBits = same ? KemH264AnalysisStaticAll : 0;
            hl.staticMbs += same ? 1 : 0;
        }
    }

    uint32_t EncodeLayer(HarnessLayer& hl, const uint8_t* frame, uint32_t pictureKind)
    {
        if (config.staticSkip && hl.sourceBuilt && hl.frame.size())
            hl.previousLuma.assign(hl.source.y, hl.source.y + size_t(hl.source.lumaStride) * hl.layer.height);
        hl.keepFrame = config.keepReconstructions || config.staticSkip;
        LoadSource(hl, frame);
        KemH264EncSqLyrData& l = hl.layer;
        KemH264Dpb* dpb = &l.dpb;
        const bool idr = pictureKind == 3;
        if (idr)
            KemH264DpbFlush(dpb, nullptr);
        const uint32_t frameNum = idr ? 0 : (hl.lastRefFrameNum + 1) % dpb->maxFrameNum;
        const uint32_t position = KemH264DpbTemporalPosition(dpb, pictureKind);
        KemH264LayerHeaderState* header = &l.header;
        header->idrPicId = uint16_t(frameIndex % 3);
        header->frameCounter = uint16_t(frameNum);
        KemH264Picture* pic =
            KemH264DpbGetEncodePicture(dpb, &header->refPic, frameIndex, frameNum, true, pictureKind, false);
        if (!pic)
            return KEM_H264_STATUS_NO_FREE_PICTURE;
        if (!idr)
        {
            const uint32_t status =
                KemH264DpbSelectReferences(dpb, &header->refPic, pic, config.temporalMode == 3 ? position : frameNum,
                                           false, false, false, false, false, false);
            if (status)
                return status;
        }
        header->nal.nal_ref_idc = uint8_t(idr ? 3 : pic->isReference ? 2 : 0);
        header->nal.nal_unit_type = uint8_t(hl.index ? 20 : idr ? 5 : 1);
        header->nal.idr_flag = uint8_t(idr);
        header->nal.temporal_id = uint8_t(position == 0 ? 0 : position % 2 == 0 ? 1 : 2);

        KemH264EncPictureLayer* sl = &state->layers[hl.index];
        const bool analysed = config.staticSkip && !idr && !config.standIn;
        if (analysed)
        {
            KemH264EncStageClock clock(stageTimes, KemH264EncStagePreAnalysis);
            Analyse(hl, dpb->refList0[0]);
        }
        if (!config.standIn)
            for (uint32_t t = 0; t < config.threads; ++t)
            {
                hl.mbCoders[t].analysis = analysed ? hl.analysis.data() : nullptr;
                hl.mbCoders[t].settings.staticSkip = config.staticSkip;
                KemH264EncMbCoder* c = &hl.mbCoders[t];
                c->recon = pic;
                c->references[0] = idr ? nullptr : dpb->refList0[0];
                c->references[1] = !idr && dpb->numRefIdxL0 > 1 ? dpb->refList0[1] : nullptr;
                c->refreshMap = l.intraRefreshStep ? sl->refreshMap : nullptr;
                KemH264EncMbCoderStartPicture(c);
            }
        sl->reconstruction = pic;
        sl->interLayerIntra = l.upper && !config.standIn ? &l.pictureD : nullptr;
        sl->sliceType = idr ? 2 : 0;
        sl->pictureQp = config.qp - int32_t(hl.index) * config.layerQpStep;
        sl->deblockAllEdges = config.deblockAllEdges;
        sl->isReference = pic->isReference;
        sl->temporalPosition = position;
        delivered.clear();
        uint32_t bits = 0, overhead = 0;
        const uint32_t status = KemH264EncodePicture(state.get(), &l, getBuffer ? getBuffer : GetBuffer,
                                                     deliverBuffer ? deliverBuffer : DeliverBuffer,
                                                     getBuffer ? callbackContext : this, hl.index, true,
                                                     &bits, &overhead);
        statuses.push_back(status);
        if (hl.index == 0)
            slicesPerPicture.push_back(sl->slicesInPicture);
        for (uint32_t t = 0; !config.standIn && t < config.threads; ++t)
        {
            const KemH264EncMbCounts& n = hl.mbCoders[t].counts;
            KemH264EncMbCounts& sum = hl.counts;
            sum.skip += n.skip, sum.inter += n.inter, sum.intra4x4 += n.intra4x4, sum.intra16x16 += n.intra16x16;
            sum.forcedIntra += n.forcedIntra, sum.baseMode += n.baseMode, sum.interLayerIntra += n.interLayerIntra;
            sum.residualPrediction += n.residualPrediction;
        }
        std::sort(delivered.begin(), delivered.end(),
                  [](const Delivered& a, const Delivered& b) { return a.firstMb < b.firstMb; });
        for (size_t i = 0; i < delivered.size(); ++i)
        {
            const uint32_t end = i + 1 < delivered.size() ? delivered[i + 1].firstMb : l.numMbs;
            nalSizes.push_back(uint32_t(delivered[i].bytes.size()));
            nalMbs.push_back(end - delivered[i].firstMb);
            stream.insert(stream.end(), delivered[i].bytes.begin(), delivered[i].bytes.end());
        }
        CheckAvailability(l, sl->sliceStarts);
        if (pic->isReference)
            hl.lastRefFrameNum = frameNum;
        // A picture nobody predicts from is not filtered by the encoder; a decoder shows it
        // filtered, so the copy kept for comparison is.
        if (!sl->deblockedInLoop)
        {
            KemH264DeblockMacroblocks(pic, l.mbRecords, l.availability, l.widthMbs, 0, l.numMbs - 1,
                                      hl.index ? 1 : 0);
            KemH264DeblockSliceBoundaries(pic, l.mbRecords, l.availability, l.widthMbs, l.numMbs, hl.index ? 1 : 0);
        }
        if (config.keepReconstructions)
        {
            KeepReconstruction(hl, pic);
            hl.sources.push_back(hl.frame);
        }
        return status;
    }

    // The neighbour bits the coders and writers used must be those a decoder derives from the
    // slices: a neighbour is available when it exists and lies in the same slice.
    void CheckAvailability(const KemH264EncSqLyrData& l, const uint8_t* sliceStarts)
    {
        std::vector<uint32_t> slice(l.numMbs);
        uint32_t current = 0;
        for (uint32_t m = 0; m < l.numMbs; ++m)
            slice[m] = current += sliceStarts[m] ? 1 : 0;
        const uint32_t w = l.widthMbs;
        for (uint32_t m = 0; m < l.numMbs; ++m)
        {
            const uint32_t x = m % w, y = m / w;
            const auto same = [&](bool exists, uint32_t n) { return exists && slice[n] == slice[m]; };
            const uint8_t expected =
                uint8_t((same(x > 0, m - 1) ? KemH264AvailableLeft : 0) | (same(y > 0, m - w) ? KemH264AvailableTop : 0) |
                        (same(y > 0 && x + 1 < w, m - w + 1) ? KemH264AvailableTopRight : 0) |
                        (same(x > 0 && y > 0, m - w - 1) ? KemH264AvailableTopLeft : 0));
            if ((l.availability[m] & 0x0F) != expected)
                ++availabilityErrors;
        }
    }

    static void KeepReconstruction(HarnessLayer& h, const KemH264Picture* pic)
    {
        h.recons.push_back(CroppedI420(pic, h.width, h.height));
    }

    // Codes `count` frames of source (IDR first) and returns false on a failed picture.
    bool EncodeFrames(const std::vector<uint8_t>& frames, uint32_t count)
    {
        const size_t frameBytes = size_t(config.width) * config.height * 3 / 2;
        for (uint32_t f = 0; f < count; ++f)
            if (EncodeFrame(frames.data() + (f * frameBytes) % frames.size(), f == 0 ? 3 : 0) != 0)
                return false;
        return true;
    }

    // MD5s of the base layer's kept reconstructions, through ffmpeg's framemd5 of the raw frames.
    std::vector<std::string> ReconMd5s(const std::string& dir)
    {
        std::vector<uint8_t> all;
        for (const auto& r : recons)
            all.insert(all.end(), r.begin(), r.end());
        const std::string path = dir + "/recon.yuv";
        WriteFile(path, all);
        std::vector<std::string> md5s = FrameMd5s("-f rawvideo -pix_fmt yuv420p -s " + std::to_string(layers[0]->width) +
                                                  "x" + std::to_string(layers[0]->height) + " -i " + path);
        std::remove(path.c_str());
        return md5s;
    }

    // ffmpeg's MD5s of the stream.
    std::vector<std::string> FfmpegMd5s(const std::string& dir)
    {
        const std::string path = dir + "/s.264";
        WriteFile(path, stream);
        std::vector<std::string> md5s = FrameMd5s("-threads 1 -f h264 -i " + path + " -pix_fmt yuv420p");
        std::remove(path.c_str());
        return md5s;
    }

    // libopenh264's MD5s of the stream (empty when its decoder fails).
    std::vector<std::string> OpenH264Md5s(const std::string& dir)
    {
#ifdef KEM_OPENH264_DECODE
        const std::string path = dir + "/s.264", yuv = dir + "/openh264.yuv";
        WriteFile(path, stream);
        const bool ok = RunQuiet(std::string(KEM_OPENH264_DECODE) + " --input " + path + " --output " + yuv);
        std::remove(path.c_str());
        if (!ok)
            return {};
        std::vector<std::string> md5s = FrameMd5s("-f rawvideo -pix_fmt yuv420p -s " + std::to_string(config.width) +
                                                  "x" + std::to_string(config.height) + " -i " + yuv);
        std::remove(yuv.c_str());
        return md5s;
#else
        (void)dir;
        return {};
#endif
    }

    static uint32_t FirstMbOf(const std::vector<uint8_t>& nal)
    {
        // After the start code and the NAL header (with its scalable extension for type 20):
        // first_mb_in_slice, ue(v).
        uint32_t bit = (nal.size() > 4 && (nal[4] & 0x1F) == 20 ? 8 : 5) * 8, zeros = 0;
        auto get = [&](uint32_t i) { return i / 8 < nal.size() ? (nal[i / 8] >> (7 - i % 8)) & 1 : 1; };
        while (!get(bit) && zeros < 32)
            ++bit, ++zeros;
        ++bit;
        uint32_t value = 0;
        for (uint32_t i = 0; i < zeros; ++i)
            value = value << 1 | uint32_t(get(bit++));
        return (1u << zeros) - 1 + value;
    }

private:
    static KemH264EncOutputBuffer* GetBuffer(void* context, uint32_t, uint32_t)
    {
        EncStreamHarness* h = static_cast<EncStreamHarness*>(context);
        std::lock_guard<std::mutex> g(h->outputLock);
        if (h->failBufferCalls)
        {
            --h->failBufferCalls;
            return nullptr;
        }
        Buffer* b = new Buffer;
        uint32_t size = h->BufferSize();
        if (h->tinyBufferCalls)
        {
            --h->tinyBufferCalls;
            size = 64;
        }
        b->storage.resize(size);
        b->record.size = size;
        b->record.data = b->storage.data();
        b->record.written = 0;
        b->record.sliceLimit = 0;
        return &b->record;
    }

    static void DeliverBuffer(void* context, KemH264EncOutputBuffer* buffer, uint32_t)
    {
        EncStreamHarness* h = static_cast<EncStreamHarness*>(context);
        Buffer* b = reinterpret_cast<Buffer*>(buffer); // the record is the first member
        std::lock_guard<std::mutex> g(h->outputLock);
        if (buffer->written > buffer->size - KEM_H264_BITSTREAM_SPARE_BYTES)
            ++h->overlongDeliveries;
        if (buffer->written == 0)
            ++h->emptyDeliveries;
        else
        {
            std::vector<uint8_t> bytes(buffer->data, buffer->data + buffer->written);
            const uint32_t first = FirstMbOf(bytes);
            h->delivered.push_back({first, std::move(bytes)});
        }
        delete b;
    }

    static void StartSlice(void* threadContext, uint32_t sliceType, int32_t sliceQp)
    {
        StandInCoder* c = static_cast<StandInCoder*>(threadContext);
        c->sliceType = sliceType;
        c->sliceQp = sliceQp;
    }

    // The stand-in macroblock coder.
    static uint32_t CodeMb(void* threadContext, uint32_t m)
    {
        StandInCoder* c = static_cast<StandInCoder*>(threadContext);
        EncStreamHarness* h = c->harness;
        KemH264EncSqLyrData* l = &h->layers[0]->layer;
        KemH264EncPictureLayer* sl = &h->state->layers[0];
        KemH264SliceContext* ctx = sl->contexts[c->thread];
        KemH264MbRecord& r = l->mbRecords[m];
        const uint32_t w = l->widthMbs, mx = m % w, my = m / w;
        KemH264Picture* recon = sl->reconstruction;
        const bool intra = c->sliceType == 2 || sl->refreshMap[m] ||
                           (h->config.intraPeriod && (m * 7 + h->frameIndex) % h->config.intraPeriod == 0);
        KemH264MbRecordClearForRecode(&r);
        r.decoded = 1;
        if (!intra)
        {
            // P_Skip with the zero vector every neighbour here has: reference 0 copied.
            const KemH264Picture* ref = l->dpb.refList0[0];
            for (uint32_t y = 0; y < 16; ++y)
                std::memcpy(recon->y + r.reconLumaOffset + int32_t(y) * recon->lumaStride,
                            ref->y + r.reconLumaOffset + int32_t(y) * ref->lumaStride, 16);
            for (uint32_t y = 0; y < 8; ++y)
            {
                std::memcpy(recon->u + r.reconChromaOffset + int32_t(y) * recon->chromaStride,
                            ref->u + r.reconChromaOffset + int32_t(y) * ref->chromaStride, 8);
                std::memcpy(recon->v + r.reconChromaOffset + int32_t(y) * recon->chromaStride,
                            ref->v + r.reconChromaOffset + int32_t(y) * ref->chromaStride, 8);
            }
            r.kind = KemH264MbKindSkip;
            r.mbTypeCode = KemH264PMbTypeSkip;
            r.qp = uint8_t(c->sliceQp);
            r.qpChroma = KemH264ChromaQp(c->sliceQp);
            ctx->qpSum += uint32_t(c->sliceQp);
            return 0;
        }
        const int32_t qp = std::max(0, std::min(51, c->sliceQp + int32_t(m * 7 % 11) - 5));
        const KemH264Picture& source = h->layers[0]->source;
        const int32_t ls = source.lumaStride, cs = source.chromaStride;
        const uint8_t* src[3] = {source.y + int32_t(16 * my) * ls + int32_t(16 * mx),
                                 source.u + int32_t(8 * my) * cs + int32_t(8 * mx),
                                 source.v + int32_t(8 * my) * cs + int32_t(8 * mx)};
        uint8_t* rec[3] = {recon->y + r.reconLumaOffset, recon->u + r.reconChromaOffset,
                           recon->v + r.reconChromaOffset};
        const uint32_t flags = l->availability[m] & 0x0F;
        uint32_t cost = 0;
        uint8_t mode16 = 0, chromaMode = 0;
        int16_t residual[256], residualC[2][64];
        KemH264EncMacroblock* mb = &c->mb;
        KemH264EncChooseIntra16x16Mode(src[0], ls, rec[0], recon->lumaStride, flags, 0, &cost, &mode16,
                                       mb->intra16x16Prediction, 0xF);
        KemH264EncCodeIntra16x16(src[0], ls, residual, 16, rec[0], recon->lumaStride, mb, qp);
        KemH264EncChooseChromaIntraMode(src[1], src[2], cs, rec[1], rec[2], recon->chromaStride, flags, 0, &cost,
                                        &chromaMode, mb->intraChromaPrediction[0], mb->intraChromaPrediction[1]);
        KemH264EncCodeIntraChroma(src[1], src[2], cs, residualC[0], residualC[1], 8, rec[1], rec[2],
                                  recon->chromaStride, mb, KemH264ChromaQp(qp));
        r.kind = KemH264MbKindIntra16x16;
        r.mbTypeCode = 1;
        r.qp = uint8_t(qp);
        r.qpChroma = KemH264ChromaQp(qp);
        r.intraModes[0] = mode16;
        r.chromaPredMode = chromaMode;
        r.codedBlockPattern = uint8_t((mb->intraLumaPattern ? 15 : 0) | mb->intraChromaPattern << 4);
        std::memcpy(ctx->lumaDc, mb->lumaDc, sizeof ctx->lumaDc);
        for (uint32_t k = 0; k < 16; ++k)
            for (uint32_t i = 0; i < 16; ++i)
                ctx->lumaCoefficients[k][i] =
                    mb->intraLuma[KemH264EncLumaBlockOffset(k) + int32_t(i / 4 * 8 + i % 4)];
        for (uint32_t p = 0; p < 2; ++p)
            for (uint32_t j = 0; j < 4; ++j)
            {
                ctx->chromaDc[p][j] = mb->intraChromaDc[4 * p + j];
                std::memcpy(ctx->chromaCoefficients[p][j], mb->intraChroma + 64 * p + 16 * j, 32);
            }
        ctx->qpSum += uint32_t(qp);
        return cost;
    }
};

} // namespace kemenc

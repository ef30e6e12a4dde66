/*
 * Encodes raw video frames as H.264 AVC or SVC on a thread of its own and hands the payloads to
 * the sender. Frames wait in a queue; the encoder thread may drop one for its age, adapts to its
 * size, then codes it into slice buffers lent by the packetiser, whose hooks send the packets.
 * Control calls come from other threads. The encoder's lock is held for a whole picture and the
 * main lock is taken inside it, so a holder of the main lock must not wait for the encoder's.
 * Configuration changes have a lock of their own, taken before either.
 */
#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"

#include <strings.h>

#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "H264/encoder/KemH264BitrateModel.h"
#include "H264/encoder/KemH264EncoderEncode.h"
#include "H264/common/KemH264Status.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "Os/KemTime.h"
#include "Video/KemH264EncParams.h"
#include "Video/KemVideoFrame.h"
#include "Video/KemYuv420ImageConvert.h"

KEM_LOG_CATEGORY(KemH264SvcEncoderPlugInGetLogCategory, "KemH264SvcEncoderPlugIn",
                 "Plug-in for encoding H.264 SVC Video")
KEM_LOG_CATEGORY(KemH264SvcEncoderPlugInFrameDropGetLogCategory, "KemH264SvcEncoderPlugInFrameDrop",
                 "Monitoring frame dropped in the H.264 SVC Video")

#define ENC_LOG(level, ...) KEM_LOG(level, KemH264SvcEncoderPlugInGetLogCategory(), __VA_ARGS__)
#define DROP_LOG(level, ...) KEM_LOG(level, KemH264SvcEncoderPlugInFrameDropGetLogCategory(), __VA_ARGS__)

// The sender reads the packetiser's send record as its own.
static_assert(sizeof(KemH264PacketInfo) == sizeof(KemClientSenderFrameInfo), "send record layout");
// Equal size alone would let two fields change places unnoticed. SendHook copies the record
// bytewise, so the offsets have to agree too.
static_assert(offsetof(KemH264PacketInfo, sendTime) == offsetof(KemClientSenderFrameInfo, sendTime),
              "send record layout");
static_assert(offsetof(KemH264PacketInfo, packetClass) == offsetof(KemClientSenderFrameInfo, packetClass),
              "send record layout");
static_assert(offsetof(KemH264PacketInfo, priority) == offsetof(KemClientSenderFrameInfo, priority),
              "send record layout");

namespace
{
// One second, so a tracker's rate reads as events per second. It is also the shortest time between
// two frame rate measurements.
constexpr KemTime kTrackerWindow = KEM_TIME_NS_PER_S;
// Marks "no frame yet" in previousSampleTime. Zero could not serve, because a stream's sample time
// may start there.
constexpr KemTime kNoSampleTime = INT64_MAX;
constexpr uint32_t kDefaultClockRate = 90000;
constexpr uint32_t kPrefixBytes = KemH264PrefixNalCapacity;

// Guards the accepted and handled counters, which change only under m. The plug-in's block is
// zeroed raw memory, so this object gets an allocation of its own, is built there by placement new
// and is ended in Unwind by an explicit destructor call.
struct Idle
{
    std::mutex m;
    std::condition_variable cv;
};

// The cast needs the base to lie at the very start of the plug-in object.
KemH264SvcEncoderPlugIn* Of(KemEncoderPlugInBase* base)
{
    return reinterpret_cast<KemH264SvcEncoderPlugIn*>(base);
}

// Push times and the time of encoding must both come from this clock, which SetClock can replace;
// a frame's age would otherwise mix two time scales.
KemTime Now(KemH264SvcEncoderPlugIn* p)
{
    return KemClockNow(&p->clock);
}

// Seconds and nanoseconds of a sample time for the log.
long long Sec(KemTime t)
{
    return (long long)(t / KEM_TIME_NS_PER_S);
}
long Nsec(KemTime t)
{
    return (long)(t % KEM_TIME_NS_PER_S);
}

void FreeEntry(KemH264SvcEncoderPlugIn* p, KemH264SvcEncoderQueueEntry* e)
{
    KemYuv420ImageDestruct(&e->image);
    KemAllocatorDeallocate(p->allocator, e, sizeof(*e));
}

// Counts frames that have left the queue's care, whether encoded, dropped or refused. Each
// accepted frame must be counted here exactly once, or WaitUntilIdle waits for a balance that does
// not come.
void MarkHandled(KemH264SvcEncoderPlugIn* p, uint32_t count)
{
    Idle* idle = static_cast<Idle*>(p->idle);
    std::lock_guard<std::mutex> g(idle->m);
    p->handled += count;
    idle->cv.notify_all();
}

// Frees every frame still queued.
void DropQueued(KemH264SvcEncoderPlugIn* p)
{
    uint32_t dropped = 0;
    void* item = nullptr;
    for (;;)
    {
        // A stopped queue can still hand out entries, so that status counts as a popped item here.
        // Any other status ends the loop.
        const KemQueueStatus st = KemQueueTryPop(&p->queue, &item);
        if (st != KemQueueStatusOk && st != KemQueueStatusStopped)
            break;
        FreeEntry(p, static_cast<KemH264SvcEncoderQueueEntry*>(item));
        ++dropped;
    }
    if (dropped)
        MarkHandled(p, dropped);
}

// An atomic store and no lock, because the packetiser calls this through its hook with its own
// lock held, and taking the main lock there would reverse the order EncodeSample uses. Several
// requests before the next picture merge into one.
void RequestIntra(KemH264SvcEncoderPlugIn* p)
{
    __atomic_store_n(&p->intraRequest, 3, __ATOMIC_RELEASE);
}

bool IntraRequested(KemH264SvcEncoderPlugIn* p)
{
    return __atomic_load_n(&p->intraRequest, __ATOMIC_ACQUIRE) != 0;
}

// ---- packetiser hooks (called with the packetiser's lock held) ---------------------------

uint32_t SendHook(void* context, const KemDataBuffer* payload, const KemH264PacketInfo* info,
                  uint8_t resolutionChanged)
{
    KemH264SvcEncoderPlugIn* p = static_cast<KemH264SvcEncoderPlugIn*>(context);
    KemClientSenderFrameInfo frameInfo;
    // The bytewise copy depends on the layout assertions at the top. The word given at
    // construction travels along, cut to 32 bits.
    memcpy(&frameInfo, info, sizeof(frameInfo));
    return KemEncoderPlugInSendEncodedFrame(&p->base, payload, &frameInfo, (uint32_t)(uintptr_t)p->word,
                                            resolutionChanged != 0);
}

// The base layer's prefix NAL unit of the current picture, without the encoder's lock: the
// slice threads that call this run inside the picture, which holds it on another thread. The
// plug-in's encoder writes no start codes.
uint32_t PrefixHook(void* context, KemDataBuffer* out)
{
    return KemH264EncoderWritePrefixNalLocked(&static_cast<KemH264SvcEncoderPlugIn*>(context)->encoder, out);
}

// 24 and 5 are H.264 SEI payload types: scalability information and unregistered user data. Both
// hooks write from the record that StartPicture fills, so they are meaningful only once a picture
// has started.
uint32_t ScalabilitySeiHook(void* context, KemDataBuffer* out)
{
    return KemH264EncoderWriteSei(&static_cast<KemH264SvcEncoderPlugIn*>(context)->sei, 24, out);
}

uint32_t CodecVersionSeiHook(void* context, KemDataBuffer* out)
{
    return KemH264EncoderWriteSei(&static_cast<KemH264SvcEncoderPlugIn*>(context)->sei, 5, out);
}

void RequestIntraHook(void* context)
{
    RequestIntra(static_cast<KemH264SvcEncoderPlugIn*>(context));
}

// ---- the picture's start, on the first slice buffer asked for ---------------------------

// Hands the packetiser the layers of the picture being coded: the encoder has set every layer's
// identifiers before it codes the first slice. Runs on a slice thread inside the picture, so it
// reads the encoder's records without its lock (the picture holds it and they do not change
// until the picture ends).
void StartPicture(KemH264SvcEncoderPlugIn* p)
{
    // Several slice threads can arrive together. The first one through prepares the packetiser,
    // while the others wait at this lock until it is ready and then leave at the test below.
    // EncodeSample clears the flag before each picture.
    KemMutexGuard guard(&p->lock);
    if (p->pictureStarted)
        return;
    p->pictureStarted = 1;
    KemH264Encoder* e = &p->encoder;
    KemH264PacketizerLayer layers[KemH264PacketizerMaxLayers];
    const uint32_t numLayers = e->numLayers < KemH264PacketizerMaxLayers ? e->numLayers : KemH264PacketizerMaxLayers;
    if (e->numLayers > KemH264PacketizerMaxLayers)
        ENC_LOG(KemLogLevelError, "Encoder has %u layers, only %u are sent", (unsigned)e->numLayers,
                (unsigned)KemH264PacketizerMaxLayers);
    memset(&p->sei.layers, 0, sizeof(p->sei.layers));
    p->sei.allocator = p->allocator;
    p->sei.annexBStartCodes = 0;
    p->sei.codecVersion = e->cfg.codecVersion;
    p->sei.frameRate = e->frameRate;
    p->sei.numLayers = numLayers;
    for (uint32_t l = 0; l < numLayers; ++l)
    {
        const KemH264EncLayer* src = e->layers[l];
        KemH264PacketizerLayer& dst = layers[l];
        dst.temporalId = src->temporalId;
        dst.dependencyId = (uint8_t)src->spatialId;
        dst.qualityId = (uint8_t)src->qualityId;
        dst.intra = src->idrFlag;
        dst.tl0PicIdx = src->tl0PicIdx;
        dst.idrPicId = src->idrPicId;
        dst.qp = src->currentQp;
        // Parameter sets go with intra pictures only; the layers share their storage.
        KemDataBufferConstructCopy(&dst.sps, &src->spsBuffer);
        dst.numPps = src->numPps < KemH264PacketizerMaxPps ? src->numPps : KemH264PacketizerMaxPps;
        // Slots beyond numPps are constructed empty, so that the cleanup at the end can destruct
        // the whole array without knowing how many were filled. Setting numPps to 0 for a
        // non-intra picture therefore loses no buffer.
        for (uint32_t i = 0; i < KemH264PacketizerMaxPps; ++i)
        {
            if (i < dst.numPps)
                KemDataBufferConstructCopy(&dst.pps[i], &src->ppsBuffer[i]);
            else
                KemDataBufferConstruct(&dst.pps[i], 0, nullptr);
        }
        if (!dst.intra)
        {
            KemDataBufferSetLength(&dst.sps, 0);
            dst.numPps = 0;
        }
        KemH264EncSeiLayer& s = p->sei.layers[l];
        // The SEI record is filled for every layer and picture, including the parameter set ids,
        // even when the parameter sets themselves are withheld.
        s.dependencyId = dst.dependencyId;
        s.qualityId = dst.qualityId;
        s.temporalMode = src->temporalMode;
        s.frameRateDivisor = 1;
        s.widthMbs = src->data.widthMbs;
        s.heightMbs = src->data.heightMbs;
        s.spsId = src->sps.seq_parameter_set_id;
        s.ppsId = src->pps[0].pic_parameter_set_id;
    }
    if (numLayers)
    {
        p->sei.baseTemporalId = e->layers[0]->temporalId;
        p->sei.tl0PicIdx = e->layers[0]->tl0PicIdx;
    }
    // The picture driver codes with at most its own number of slice threads.
    uint32_t threads = e->numThreads < KemH264MaxSliceThreads ? e->numThreads : (uint32_t)KemH264MaxSliceThreads;
    if (threads == 0)
        threads = 1;
    // A failure is only logged. The started flag stays set, so the remaining slices of this
    // picture do not try again.
    if (!numLayers || !KemH264SvcPacketizerBeginPicture(&p->packetizer, layers, numLayers, threads, p->wallClockTime))
        ENC_LOG(KemLogLevelError, "Cannot start a picture of %u layers on %u threads", (unsigned)numLayers,
                (unsigned)threads);
    // These are this function's own references to the parameter sets; they have to be given up
    // whether or not the picture could be started.
    for (uint32_t l = 0; l < numLayers; ++l)
    {
        KemDataBufferDestruct(&layers[l].sps);
        for (auto& pps : layers[l].pps)
            KemDataBufferDestruct(&pps);
    }
}

// Called by the encoder for each slice buffer. The picture is set up here and not before the
// encode call, because the layer identifiers exist only once the encoder has begun the picture.
KemH264EncOutputBuffer* GetSliceBuffer(void* context, uint32_t layer, uint32_t thread)
{
    KemH264SvcEncoderPlugIn* p = static_cast<KemH264SvcEncoderPlugIn*>(context);
    StartPicture(p);
    return KemH264SvcPacketizerGetBuffer(&p->packetizer, layer, thread);
}

void SliceDone(void* context, KemH264EncOutputBuffer* buffer, uint32_t layer)
{
    KemH264SvcPacketizerDeliverBuffer(&static_cast<KemH264SvcEncoderPlugIn*>(context)->packetizer, buffer, layer);
}

// ---- configuration helpers --------------------------------------------------------------

// The encoder's configuration records, read under the encoder's lock by the getters.
struct Configs
{
    KemH264EncCfg cfg;
    KemH264EncSLyrCfg slyr[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
    KemH264EncSLyrCfg* ptrs[KEM_H264_ENC_MAX_SPATIAL_LAYERS + 1];
    uint32_t count;

    // The pointers refer to slyr inside the same object, so a Configs must stay where it was built
    // and not be copied. The list ends in a null: with two layers, ptrs[0] and ptrs[1] are set and
    // ptrs[2] is null, which is how the configuration call finds its end.
    explicit Configs(KemH264Encoder* e)
    {
        KemH264EncoderGetEncCfg(e, &cfg);
        for (uint32_t i = 0; i < KEM_H264_ENC_MAX_SPATIAL_LAYERS; ++i)
            ptrs[i] = &slyr[i];
        ptrs[KEM_H264_ENC_MAX_SPATIAL_LAYERS] = nullptr;
        count = KemH264EncoderGetSLyrCfgs(e, ptrs);
        ptrs[count] = nullptr;
    }
    const KemH264EncSLyrCfg* const* List() const { return ptrs; }
};

struct EncoderFacts
{
    uint32_t width, height, frameRate, numSLyr;
    KemH264EncOperatingMode mode;
};

EncoderFacts ReadFacts(KemH264Encoder* e)
{
    // This can wait for a whole picture, so it must not be called with the main lock held.
    KemMutexGuard g(&e->lock);
    return EncoderFacts{e->cfg.width, e->cfg.height, e->frameRate, e->numSLyr, e->cfg.operatingMode};
}

// Keeps copies of what the bit rate estimates need, so that the slots asking for them do not wait
// for the encoder's lock while a picture is coded. Each value stands alone, which is why relaxed
// order is enough.
void KeepModelFacts(KemH264SvcEncoderPlugIn* p, const EncoderFacts& f)
{
    p->modelWidth.store(f.width, std::memory_order_relaxed);
    p->modelHeight.store(f.height, std::memory_order_relaxed);
    p->modelFrameRate.store(f.frameRate, std::memory_order_relaxed);
    p->modelLayers.store(f.numSLyr, std::memory_order_relaxed);
}

EncoderFacts ModelFacts(const KemH264SvcEncoderPlugIn* p)
{
    // The operating mode is not kept among the copies and stays zero here; the bit rate estimates
    // do not use it.
    EncoderFacts f{};
    f.width = p->modelWidth.load(std::memory_order_relaxed);
    f.height = p->modelHeight.load(std::memory_order_relaxed);
    f.frameRate = p->modelFrameRate.load(std::memory_order_relaxed);
    f.numSLyr = p->modelLayers.load(std::memory_order_relaxed);
    return f;
}

void TellPace(KemH264SvcEncoderPlugIn* p, const EncoderFacts& f, bool layoutChanged)
{
    KemMutexGuard g(&p->lock);
    const KemPaceOperatingMode mode = {f.mode.complexity, f.mode.rate, f.mode.scalability};
    KemPaceSetEncoderParams(&p->pace, f.width, f.height, f.frameRate, f.numSLyr, &mode, layoutChanged);
}

// Bits charged per packet for headers. AVC counts 48 bytes, or 384 bits. SVC counts 65 bytes (520
// bits) for layer 0 and 59 bytes (472 bits) for the layers above it.
uint32_t NominalOverheadBits(const KemH264SvcEncoderPlugIn* p, uint32_t layer)
{
    if (p->streamKind == KemH264StreamAvc)
        return 48 * 8;
    return (layer == 0 ? 65 : 59) * 8;
}

// Sets the overhead for every layer in four temporal layers, and stops at the first refusal. It
// has to run again after a configuration change, since the number of layers may be different then.
bool UpdatePacketOverhead(KemH264SvcEncoderPlugIn* p)
{
    uint32_t numLayers;
    {
        KemMutexGuard g(&p->encoder.lock);
        numLayers = p->encoder.numLayers;
    }
    for (uint32_t l = 0; l < numLayers; ++l)
        for (uint32_t t = 0; t < 4; ++t)
        {
            const uint32_t bits = NominalOverheadBits(p, l);
            const uint32_t st = KemH264EncoderSetPacketOverhead(&p->encoder, l, t, bits);
            if (st != KEM_H264_STATUS_OK)
            {
                ENC_LOG(KemLogLevelError, "Error setting nominal packet overhead for sqlyr %u, tlyr %u to %u: %s (Err #%d)",
                        (unsigned)l, (unsigned)t, (unsigned)bits, KemH264StatusToString(st), (int)st);
                return false;
            }
        }
    return true;
}

bool ValidMode(const KemH264EncOperatingMode* mode)
{
    return mode && mode->complexity <= 2 && mode->rate <= 2 && mode->scalability <= 2;
}

// The inner block releases the configuration lock before TellPace takes the main lock. The mode
// reported is the one requested, laid over what was read back from the encoder. A refusal by the
// encoder leaves the kept facts and the layer selection as they were.
bool ApplyOperatingMode(KemH264SvcEncoderPlugIn* p, const KemH264EncOperatingMode* mode)
{
    EncoderFacts f;
    {
        KemMutexGuard config(&p->configLock);
        if (!KemH264EncoderSetOperatingMode(&p->encoder, mode))
            return false;
        KemH264EncoderRegisterGdCallbackLocked(&p->encoder, &KemH264SvcEncoderPlugInGdEvent, p);
        f = ReadFacts(&p->encoder);
        KeepModelFacts(p, f);
    }
    f.mode = *mode;
    TellPace(p, f, false);
    return true;
}

// Applies a configuration (the caller holds the configuration lock) and says what VEZO is to be
// told once that lock is released: the main lock is never taken under it.
bool ApplyParams(KemH264SvcEncoderPlugIn* p, const KemH264EncCfg* cfg, const KemH264EncSLyrCfg* const* slyrCfgs,
                 EncoderFacts* facts, bool* layoutChanged)
{
    // The payloads carry bare NAL units: an application's start-code switch would put start codes
    // inside them.
    KemH264EncCfg bare = *cfg;
    bare.annexBStartCodes = 0;
    uint8_t restarted = 0;
    const uint32_t st = KemH264EncoderSetEncCfgs(&p->encoder, &bare, slyrCfgs, &restarted);
    if (st != KEM_H264_STATUS_OK)
    {
        ENC_LOG(KemLogLevelError, "Error setting encoder configuration: %s (Err #%d)", KemH264StatusToString(st),
                (int)st);
        return false;
    }
    if (!UpdatePacketOverhead(p))
        return false;
    // Registered after every successful change, so the callback is in place whether or not the
    // encoder kept the earlier registration.
    KemH264EncoderRegisterGdCallbackLocked(&p->encoder, &KemH264SvcEncoderPlugInGdEvent, p);
    *facts = ReadFacts(&p->encoder);
    // Size and mode are taken from the request, while the frame rate and the number of spatial
    // layers stay as the encoder reports them.
    facts->width = cfg->width;
    facts->height = cfg->height;
    facts->mode = cfg->operatingMode;
    KeepModelFacts(p, *facts);
    *layoutChanged = restarted != 0;
    return true;
}

// ---- the encoder thread -----------------------------------------------------------------

// Follows the input's size and aspect ratio; false drops the frame.
bool FollowInput(KemH264SvcEncoderPlugIn* p, const KemYuv420Image* image, uint32_t aspectWidth,
                 uint32_t aspectHeight)
{
    // Compares the frame with the configuration in force. The encoder is built at 32 x 32, so a
    // first frame of 640 x 360 counts as a size change and brings the encoder to its real size
    // here.
    KemH264EncCfg cfg;
    KemH264EncoderGetEncCfg(&p->encoder, &cfg);
    const uint32_t width = KemYuv420ImageGetWidth(image), height = KemYuv420ImageGetHeight(image);
    const bool sizeChange = width != cfg.width || height != cfg.height;
    const bool ratioChange = aspectWidth != cfg.sarWidth || aspectHeight != cfg.sarHeight;
    if (!sizeChange && !ratioChange)
        return true;
    if (!KemH264SvcEncoderPlugInSetFrameDimensions(p, width, height, aspectWidth, aspectHeight))
    {
        if (sizeChange)
            ENC_LOG(KemLogLevelError, "Failed to automagically change resolution to %u x %u", (unsigned)width,
                    (unsigned)height);
        if (ratioChange)
            ENC_LOG(KemLogLevelError, "Failed to automagically change pixel aspect ratio to %u:%u",
                    (unsigned)aspectWidth, (unsigned)aspectHeight);
        return false;
    }
    if (sizeChange)
    {
        {
            // Released before the main lock is taken below. EncodeSample takes the main lock first
            // and the packetiser's inside it, so nesting them the other way round here could
            // deadlock.
            KemMutexGuard g(&p->packetizer.lock);
            p->packetizer.resolutionChanged = 1;
        }
        KemMutexGuard g(&p->lock);
        // Frames counted at the old size say nothing about the new one. With the update time at 0,
        // the next measurement starts over from the configured rate. A change of aspect ratio
        // alone keeps the history.
        KemRateTrackerDestruct(&p->inputTracker);
        KemRateTrackerConstruct(&p->inputTracker, kTrackerWindow, p->allocator);
        p->lastFrameRateUpdate = 0;
        ENC_LOG(KemLogLevelInfo, "Automagically changed resolution from %u x %u to %u x %u", (unsigned)cfg.width,
                (unsigned)cfg.height, (unsigned)width, (unsigned)height);
    }
    if (ratioChange)
        ENC_LOG(KemLogLevelInfo, "Automagically changed pixel aspect ratio from %u:%u to %u:%u",
                (unsigned)cfg.sarWidth, (unsigned)cfg.sarHeight, (unsigned)aspectWidth, (unsigned)aspectHeight);
    return true;
}

// RTP timestamp increment of a frame; the caller holds the main lock.
uint32_t TimestampIncrement(KemH264SvcEncoderPlugIn* p, KemTime sampleTime)
{
    // The increment is at least 1, also for the first frame, for a sample time that stands still
    // or runs backwards, and for a gap that rounds to nothing, so that two frames do not share a
    // timestamp.
    uint32_t increment = 1;
    const KemTime previous = p->previousSampleTime;
    if (previous != kNoSampleTime)
    {
        if (sampleTime > previous)
        {
            // Converts nanoseconds to clock ticks, with half a second's worth of units added to
            // round to nearest. At 90000 Hz a gap of 33333333 ns gives (2999999970000 + 500000000)
            // / 1000000000, which is 3000 ticks; without the rounding term it would be 2999.
            const uint64_t ticks =
                ((uint64_t)(sampleTime - previous) * p->clockRate + KEM_TIME_NS_PER_S / 2) / KEM_TIME_NS_PER_S;
            increment = ticks == 0 ? 1 : (uint32_t)ticks;
        }
        else
            ENC_LOG(KemLogLevelWarning,
                    "Current sample time %lld.%09ld sec relative <= previous sample time %lld.%09ld sec relative",
                    Sec(sampleTime), Nsec(sampleTime), Sec(previous), Nsec(previous));
    }
    uint32_t pending;
    {
        KemMutexGuard g(&p->packetizer.lock);
        // Added and not assigned: a frame that ends up sending nothing leaves its ticks in the
        // sum, so the next packets still carry the full time that has passed.
        p->packetizer.pendingTimestampIncrement += increment;
        pending = p->packetizer.pendingTimestampIncrement;
    }
    ENC_LOG(KemLogLevelDebug,
            "Encoding sample: previous sample time %lld.%09ld sec relative, current sample time %lld.%09ld sec "
            "relative, rtp timestamp delta %lu (%lu)",
            Sec(previous == kNoSampleTime ? 0 : previous), Nsec(previous == kNoSampleTime ? 0 : previous),
            Sec(sampleTime), Nsec(sampleTime), (unsigned long)increment, (unsigned long)pending);
    // Stored even when time went backwards, so the next frame is measured from the newest sample
    // and a restarted source costs one warning, not one per frame.
    p->previousSampleTime = sampleTime;
    return increment;
}

// The frame rate to give the encoder after this frame, 0 for none; the caller holds the main
// lock.
uint32_t MeasureFrameRate(KemH264SvcEncoderPlugIn* p, KemTime now, uint32_t configuredRate)
{
    // Every frame is counted, but a rate comes out only on the first frame after a restart or once
    // a second has passed since the last one. The first time there is no history, so the
    // configured rate stands in. If frames then arrive at 25 per second, the next result is the
    // tracker's figure a second later.
    KemRateTrackerUpdate(&p->inputTracker, 1, now);
    uint32_t rate = 0;
    if (p->lastFrameRateUpdate == 0)
    {
        rate = configuredRate;
        KemPaceEncodeParamsResetHisteresis(&p->pace);
    }
    else if (now - p->lastFrameRateUpdate >= kTrackerWindow)
        rate = KemRateTrackerGetRateAtTime(&p->inputTracker, now);
    else
        return 0;
    // With no rate the update time is left alone, so the next frame tries again and does not wait
    // another second.
    if (rate == 0)
        return 0;
    KemPaceSetMeasuredFrameRate(&p->pace, rate);
    p->lastFrameRateUpdate = now;
    ENC_LOG(KemLogLevelDebug, "Frame rate: %u fps", (unsigned)rate);
    return rate;
}

// The application's per-picture report, made with no lock held (it may call back in).
void ReportFrame(KemH264SvcEncoderPlugIn* p, bool intra, bool dropped, uint32_t layers)
{
    KemH264SvcEncoderFrameReportFunc report;
    void* context;
    {
        // The function and its context are copied under one lock, as SetFrameReport stores them,
        // so a report is not made with the context of another.
        KemMutexGuard g(&p->lock);
        report = p->frameReport;
        context = p->frameReportContext;
    }
    if (!report)
        return;
    KemH264SvcEncoderFrameReport r{};
    r.intra = intra;
    r.dropped = dropped;
    r.layers = layers;
    {
        KemMutexGuard g(&p->encoder.lock);
        r.codedPictures = KemH264EncoderGetCodedPictures(&p->encoder);
        r.degradation = p->encoder.gd && p->encoder.gd->enabled ? KemGdSkipPeriod(p->encoder.gd) : 0;
    }
    report(context, &r);
}

void AfterPicture(KemH264SvcEncoderPlugIn* p, KemTime now)
{
    uint8_t lastIntra;
    {
        KemMutexGuard g(&p->packetizer.lock);
        // Read in a scope of its own, because the main lock is taken below and must come before
        // the packetiser's lock when both are held.
        lastIntra = p->packetizer.sliceKind == 3;
    }
    uint32_t bitrates[KEM_H264_ENC_MAX_SPATIAL_LAYERS] = {};
    uint32_t numSLyr;
    bool dropped, droppedByGd;
    {
        KemMutexGuard g(&p->encoder.lock);
        numSLyr = p->encoder.numSLyr;
        // The encoder keeps kilobits per second, the layer selection wants bits: 800 becomes
        // 800000. The copy is made under the encoder's lock, which is released before the main
        // lock is taken.
        for (uint32_t s = 0; s < numSLyr && s < KEM_H264_ENC_MAX_SPATIAL_LAYERS; ++s)
            bitrates[s] = p->encoder.layerBitrate[s][0] * 1000;
        // Adaptive frame rate drops frames too; neither kind of drop sent anything.
        droppedByGd = KemH264EncoderGetGdPictureSkipped(&p->encoder) != 0;
        dropped = droppedByGd || KemH264EncoderGetPictureSkipped(&p->encoder) != 0;
    }
    KemH264EncOperatingMode mode;
    bool modePending;
    {
        KemMutexGuard g(&p->lock);
        // The packetiser's slice kind is the last coded picture's: a dropped one adds no intra.
        if (lastIntra && !dropped)
        {
            KemRateTrackerUpdate(&p->intraTracker, 1, now);
            ++p->intraCount;
        }
        if (droppedByGd)
            DROP_LOG(KemLogLevelInfo, "source %u. frame dropped in the encoder due to GD (Graceful Degradation)",
                     (unsigned)p->sourceType);
        if (!dropped)
            KemRateTrackerUpdate(&p->outputTracker, 1, now);
        KemPaceSetStatistics(&p->pace, true);
        // The application's callback runs in here and may re-enter the plug-in.
        p->inVezoUpdate = 1;
        p->vezoUpdateThread = KemThreadGetCurrentId();
        KemPaceUpdate(&p->pace, bitrates, numSLyr);
        p->inVezoUpdate = 0;
        // A mode set from the callback is taken out under the lock and applied after it is
        // released, because applying it waits for the configuration and encoder locks. If the
        // callback set several modes, the last one counts.
        modePending = p->modePending;
        mode = p->pendingMode;
        p->modePending = 0;
    }
    if (modePending && !ApplyOperatingMode(p, &mode))
        ENC_LOG(KemLogLevelError, "Failed to apply operating mode (%u, %u, %u)", (unsigned)mode.complexity,
                (unsigned)mode.rate, (unsigned)mode.scalability);
    ReportFrame(p, lastIntra && !dropped, dropped, numSLyr);
}

// Codes one frame. The steps depend on their order: the size is settled first, then the
// per-picture state under the main lock, then rates under the encoder's lock, and then the encode
// call, which takes the main lock again from its slice threads. No lock taken here is held across
// that call.
void EncodeSample(KemH264SvcEncoderPlugIn* p, KemYuv420Image* image, uint32_t aspectWidth,
                  uint32_t aspectHeight, KemTime wallClockTime, KemTime sampleTime, KemTime age, KemTime now)
{
    if (!FollowInput(p, image, aspectWidth, aspectHeight))
        return;
    uint32_t configuredRate;
    {
        // Read ahead of the main lock, since waiting for the encoder's lock inside it is not
        // allowed.
        KemMutexGuard g(&p->encoder.lock);
        configuredRate = p->encoder.frameRate;
    }
    int32_t intraRequests[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
    uint32_t newRate;
    {
        KemMutexGuard g(&p->lock);
        p->wallClockTime = wallClockTime;
        TimestampIncrement(p, sampleTime);
        newRate = MeasureFrameRate(p, now, configuredRate);
        // Takes the request and clears it in one step, so a request arriving from now on counts
        // for the next picture. The same value goes to every spatial layer.
        const int32_t request = __atomic_exchange_n(&p->intraRequest, 0, __ATOMIC_ACQ_REL);
        for (auto& r : intraRequests)
            r = request;
        // A negative setting means no explicit choice: AVC then uses mode 0 and SVC mode 1. Any
        // other setting is reduced to 0 or 1.
        const uint8_t mode =
            p->packetizationMode < 0 ? (p->streamKind == KemH264StreamAvc ? 0 : 1) : (p->packetizationMode != 0);
        if (mode == 0 && p->streamKind != KemH264StreamAvc)
        {
            ENC_LOG(KemLogLevelError, "Packetization mode 0 not supported for non-AVC streams");
            // The exchange above has already cleared the request, so it is put back for the next
            // frame, as this one is not coded.
            if (request)
                RequestIntra(p);
            return;
        }
        {
            KemMutexGuard pg(&p->packetizer.lock);
            p->packetizer.packetizationMode = mode;
        }
        // Arms StartPicture: the first slice thread that asks for a buffer does the setup.
        p->pictureStarted = 0;
    }
    {
        KemMutexGuard g(&p->encoder.lock);
        // Picks up a target that TargetBitRateSlot could not apply while a picture was being
        // coded. The exchange empties the slot, so one value is not applied twice.
        const uint32_t pending = p->pendingTargetKbps.exchange(KemH264SvcEncoderPlugIn::kNoPendingTarget);
        if (pending != KemH264SvcEncoderPlugIn::kNoPendingTarget)
            KemH264EncoderSetTargetBitrate(&p->encoder, pending);
        // A measured rate outside 1 to 122 leaves the encoder's rate alone; 0 means that nothing
        // was measured for this frame. SetFrameRate accepts the same range. The kept copy is read
        // back from the encoder, which may settle on another value than the one given.
        if (newRate >= 1 && newRate <= 122)
        {
            KemH264EncoderSetFrameRate(&p->encoder, newRate);
            p->modelFrameRate.store(p->encoder.frameRate, std::memory_order_relaxed);
        }
    }
    const uint32_t status = KemH264EncoderEncodeFromYuv420Image(&p->encoder, intraRequests, image, &GetSliceBuffer,
                                                                &SliceDone, p, nullptr, (uint64_t)age);
    // Whatever a failed picture left behind is dropped here, with an intra request.
    KemH264SvcPacketizerEndPicture(&p->packetizer);
    if (status != KEM_H264_STATUS_OK)
    {
        ENC_LOG(KemLogLevelError, "Error encoding: %s (Err #%d)", KemH264StatusToString(status), (int)status);
        KemMutexGuard g(&p->packetizer.lock);
        KemVector_KemH264NalUnitClear(&p->packetizer.pending);
        p->packetizer.pendingBytes = 0;
        // The request this picture was to serve has been used up, and later pictures would build
        // on one that was not completed, so the next one must be intra.
        RequestIntra(p);
        return;
    }
    AfterPicture(p, now);
}

int32_t RunEncoder(KemThread*, void* userData)
{
    KemH264SvcEncoderPlugIn* p = static_cast<KemH264SvcEncoderPlugIn*>(userData);
    for (;;)
    {
        void* item = nullptr;
        // Waits for the next frame. Once the queue is stopped, the remaining entries still come
        // out, with another status; they are freed and counted but not encoded, so a stop does not
        // wait for the backlog.
        const KemQueueStatus st = KemQueuePop(&p->queue, &item);
        if (st == KemQueueStatusStoppedAndEmpty)
            break;
        if (!item)
            continue;
        KemH264SvcEncoderQueueEntry* entry = static_cast<KemH264SvcEncoderQueueEntry*>(item);
        if (st == KemQueueStatusOk)
        {
            const KemTime start = KemTimeGetCurrentMonotonicTime();
            KemH264SvcEncoderPlugInEncodeQueued(p, entry, Now(p));
            ENC_LOG(KemLogLevelDebug, "Encoded in %lld",
                    (long long)((KemTimeGetCurrentMonotonicTime() - start) / 1000));
        }
        FreeEntry(p, entry);
        // Counted only after the picture, its report and the release of the entry are done, so a
        // caller of WaitUntilIdle finds the reports already made.
        MarkHandled(p, 1);
    }
    return 0;
}

// ---- the table's slots ------------------------------------------------------------------

bool ProcessFrameSlot(KemEncoderPlugInBase* base, const KemMediaFrame* frame)
{
    const KemMediaFrameBase* head = reinterpret_cast<const KemMediaFrameBase*>(frame);
    // The kind is checked before the cast to a video frame, as the slot accepts media frames of
    // any kind.
    if (!head || head->kind != KemMediaFrameKindVideo)
        return false;
    return KemH264SvcEncoderPlugInSendFrame(Of(base), reinterpret_cast<const KemVideoFrame*>(frame));
}

bool PreferredFormatSlot(const KemEncoderPlugIn*, KemMediaFormat* format)
{
    if (!format)
        return false;
    KemMediaFormatConstruct(format, KemMediaFormatCode("*420"));
    return true;
}

bool InputFormatsSlot(const KemEncoderPlugIn*, KemVector_KemMediaFormat* formats)
{
    KemMediaFormat f;
    KemMediaFormatConstruct(&f, KemMediaFormatCode("*420"));
    return formats && KemVector_KemMediaFormatPushBack(formats, &f) && KemVideoFormatsInsertAll(formats);
}

void InputDimensionsSlot(KemEncoderPlugInBase* base, const uint32_t dimensions[2])
{
    KemH264SvcEncoderPlugIn* p = Of(base);
    KemMutexGuard g(&p->lock);
    p->inputDimensions[0] = dimensions[0];
    p->inputDimensions[1] = dimensions[1];
}

void FrameRateSlot(KemEncoderPlugInBase* base, uint32_t frameRate)
{
    KemH264SvcEncoderPlugIn* p = Of(base);
    KemMutexGuard g(&p->lock);
    p->senderFrameRate = frameRate;
}

void TargetBitRateSlot(KemEncoderPlugInBase* base, uint32_t bps)
{
    KemH264SvcEncoderPlugIn* p = Of(base);
    // Whole kilobits, rounded down, and the layer selection gets the same rounded figure: 1499999
    // bits per second becomes 1499 for the encoder and 1499000 for the selection.
    const uint32_t kbps = bps / 1000;
    // Applied at once when no picture is being coded, else by the encoder thread before its next
    // one (the caller is the network loop: a picture can take tens of milliseconds).
    if (KemMutexTryLock(&p->encoder.lock))
    {
        // Withdraws an older value still waiting, which the encoder thread would otherwise apply
        // later on top of this newer one.
        p->pendingTargetKbps.store(KemH264SvcEncoderPlugIn::kNoPendingTarget);
        KemH264EncoderSetTargetBitrate(&p->encoder, kbps);
        KemMutexUnlock(&p->encoder.lock);
    }
    else
        p->pendingTargetKbps.store(kbps);
    // Taken after the encoder's lock has been released; the two are not held together here.
    KemMutexGuard g(&p->lock);
    KemPaceEncoderParamsUpdateTargetBitrate(&p->pace, kbps * 1000);
}

uint32_t EncoderValueSlot(KemEncoderPlugInBase* base)
{
    return KemH264SvcEncoderPlugInGetInputFrameRate(Of(base));
}

uint32_t MinimumBitRateSlot(KemEncoderPlugInBase* base)
{
    // Works from the kept facts and so returns at once even during a picture. The model's kilobits
    // are turned into bits. The same goes for the maximum below.
    const EncoderFacts f = ModelFacts(Of(base));
    return KemH264BitrateModelNominal(f.width, f.height, f.frameRate, f.numSLyr) * 1000;
}

uint32_t MaximumBitRateSlot(KemEncoderPlugInBase* base)
{
    const EncoderFacts f = ModelFacts(Of(base));
    return KemH264BitrateModelHigh(f.width, f.height, f.frameRate, f.numSLyr) * 1000;
}

void BitRateRangeSlot(KemEncoderPlugInBase*, uint32_t* minimum, uint32_t* maximum)
{
    if (minimum)
        *minimum = 50000;
    if (maximum)
        *maximum = 100000000;
}

uint32_t PacketCacheSizeSlot(KemEncoderPlugInBase* base)
{
    // AVC streams keep no sent packets for retransmission; other streams ask for 1024.
    return Of(base)->streamKind == KemH264StreamAvc ? 0 : 1024;
}

bool RetransmissionWantedSlot(KemEncoderPlugInBase* base, uint16_t)
{
    KemH264SvcEncoderPlugIn* p = Of(base);
    KemMutexGuard g(&p->lock);
    // While an intra picture is pending, resending a lost packet is pointless: the picture about
    // to be coded does not depend on what was lost.
    return !IntraRequested(p);
}

void FirSlot(KemEncoderPlugInBase* base)
{
    KemH264SvcEncoderPlugInProcessFir(Of(base));
}

void ReceiverReportSlot(KemEncoderPlugInBase*, uint32_t, const KemRtcpReportBlock*)
{
}

void ResetSlot(KemEncoderPlugInBase* base)
{
    KemH264SvcEncoderPlugIn* p = Of(base);
    KemMutexGuard g(&p->lock);
    // Starts over: the next picture is intra, any pause is lifted, and the rate measurement begins
    // again from the configured rate.
    RequestIntra(p);
    p->paused.store(0, std::memory_order_release);
    p->lastFrameRateUpdate = 0;
}

void StopSlot(KemEncoderPlugInBase* base)
{
    KemH264SvcEncoderPlugIn* p = Of(base);
    // The stop has to come first, as it wakes a thread waiting in the queue's pop; joining before
    // it could wait without end.
    KemQueueStop(&p->queue);
    KemThreadJoin(&p->thread);
}

void PausedSlot(KemEncoderPlugInBase* base, bool paused)
{
    // Takes effect in SendFrame, and there only for source type 2; for other types the flag
    // changes nothing.
    Of(base)->paused.store(paused ? 1 : 0, std::memory_order_release);
}

uint32_t ConstantSlot(KemEncoderPlugInBase*)
{
    return 3;
}

void NoOperationSlot(KemEncoderPlugInBase*)
{
}

void RestartFrameRateSlot(KemEncoderPlugInBase* base)
{
    KemH264SvcEncoderPlugIn* p = Of(base);
    KemMutexGuard g(&p->lock);
    p->lastFrameRateUpdate = 0;
}

bool SvcInUseSlot(const KemMedia* codec)
{
    const char* name = codec ? KemStringGetCStr(&codec->name) : nullptr;
    return !KemH264IsAvcEncodingName(name ? name : "");
}

void PaceParametersSlot(KemEncoderPlugInBase* base, const uint32_t parameters[8])
{
    KemH264SvcEncoderPlugInSetVezoServerParams(Of(base), parameters);
}

uint32_t QualityLevelSlot(KemEncoderPlugInBase* base)
{
    KemH264SvcEncoderPlugIn* p = Of(base);
    KemMutexGuard g(&p->packetizer.lock);
    // Derived from the quantiser kept for layer 0, read under the packetiser's lock because slices
    // being delivered can change it.
    return KemH264QualityFromQp(p->packetizer.lastTl0Qp[0]);
}

void DestructSlot(KemEncoderPlugInBase* base)
{
    KemH264SvcEncoderPlugInDestruct(base);
}

KemEncoderPlugIn g_operations;
std::once_flag g_operationsOnce;

// Construction stages, undone in reverse order.
enum Built
{
    // The order matches the order of construction. Each value says that this part and all before
    // it exist, so a new part needs its place here, in Unwind and in the construct function alike.
    kNothing,
    kLock,
    kQueue,
    kThread,
    kEncoder,
    kTrackers,
    kBase,
    kPacketizer,
    kPace,
    kIdle
};

void Unwind(KemH264SvcEncoderPlugIn* p, Built built)
{
    // Enters at the last part that was built and falls through to the first. The encoder goes
    // after the packetiser and the trackers, and the locks go last, since the other parts may
    // still use them while they are taken down.
    switch (built)
    {
    case kIdle:
        static_cast<Idle*>(p->idle)->~Idle();
        KemAllocatorDeallocate(p->allocator, p->idle, sizeof(Idle));
        [[fallthrough]];
    case kPace:
        KemPaceDestruct(&p->pace);
        [[fallthrough]];
    case kPacketizer:
        KemH264SvcPacketizerDestruct(&p->packetizer);
        [[fallthrough]];
    case kBase:
        KemEncoderPlugInBaseDestruct(&p->base);
        [[fallthrough]];
    case kTrackers:
        KemRateTrackerDestruct(&p->intraTracker);
        KemRateTrackerDestruct(&p->outputTracker);
        KemRateTrackerDestruct(&p->inputTracker);
        [[fallthrough]];
    case kEncoder:
        KemH264EncoderDestruct(&p->encoder);
        [[fallthrough]];
    case kThread:
        KemThreadDestruct(&p->thread);
        [[fallthrough]];
    case kQueue:
        KemQueueDestruct(&p->queue);
        [[fallthrough]];
    case kLock:
        KemMutexDestruct(&p->configLock);
        KemMutexDestruct(&p->lock);
        [[fallthrough]];
    case kNothing:
        break;
    }
}

bool BuildEncoder(KemH264SvcEncoderPlugIn* p)
{
    KemH264EncCfg cfg;
    KemH264EncCfgConstructDefault(&cfg);
    if (p->sourceType == 2)
        KemH264EncCfgSetWindowSharingMode(&cfg, 1);
    // A placeholder size: the first frame brings the real one through FollowInput.
    KemH264EncCfgSetSize(&cfg, 32, 32);
    // AVC gets one spatial layer with temporal mode 1, other streams two spatial layers, in both
    // cases with one quality layer each. The list has one place more than the two layers, so it
    // ends in a null.
    const uint32_t numSLyr = p->streamKind == KemH264StreamAvc ? 1 : 2;
    KemH264EncSLyrCfg slyr[2];
    const KemH264EncSLyrCfg* list[3] = {nullptr, nullptr, nullptr};
    for (uint32_t i = 0; i < numSLyr; ++i)
    {
        KemH264EncSLyrCfgConstructDefault(&slyr[i]);
        KemH264EncSLyrCfgSetNumQLyr(&slyr[i], 1);
        if (p->streamKind == KemH264StreamAvc)
            KemH264EncSLyrCfgSetTemporalMode(&slyr[i], 1);
        list[i] = &slyr[i];
    }
    const bool built = KemH264EncoderConstruct(&p->encoder, &cfg, list, p->allocator) != nullptr;
    for (uint32_t i = 0; i < numSLyr; ++i)
        KemH264EncSLyrCfgDestruct(&slyr[i]);
    KemH264EncCfgDestruct(&cfg);
    if (!built)
        return false;
    if (p->streamKind != KemH264StreamAvc)
    {
        KemH264EncOperatingMode mode;
        KemH264EncOperatingModeConstruct(&mode, 1, 1, 1);
        if (!KemH264EncoderSetOperatingMode(&p->encoder, &mode))
        {
            // Destructed here because the caller records the encoder as built only after this
            // function succeeds; Unwind would not reach it.
            KemH264EncoderDestruct(&p->encoder);
            return false;
        }
    }
    return true;
}
} // namespace

const KemEncoderPlugIn* KemH264SvcEncoderPlugInGetOperations()
{
    // One table serves every plug-in object. It is filled on first use, and other threads asking
    // at the same time wait until it is complete.
    std::call_once(g_operationsOnce, [] {
        KemEncoderPlugInConstruct(&g_operations, &KemH264SvcEncoderPlugInConstruct, &DestructSlot, &ProcessFrameSlot,
                                  &PreferredFormatSlot, &InputFormatsSlot, &InputDimensionsSlot, &FrameRateSlot,
                                  &TargetBitRateSlot, &EncoderValueSlot, &MinimumBitRateSlot, &MaximumBitRateSlot,
                                  &BitRateRangeSlot, &PacketCacheSizeSlot, &RetransmissionWantedSlot, &FirSlot,
                                  &ReceiverReportSlot, &ResetSlot, &StopSlot, &PausedSlot, &ConstantSlot,
                                  &NoOperationSlot, &RestartFrameRateSlot, &RestartFrameRateSlot, &SvcInUseSlot,
                                  &PaceParametersSlot, &QualityLevelSlot);
    });
    return &g_operations;
}

KemEncoderPlugInBase* KemH264SvcEncoderPlugInConstruct(const KemMediaSource* source, const KemMedia* codec,
                                                       KemClientSender* owner, void* word, KemAllocator* allocator)
{
    if (!source || !codec || !allocator)
        return nullptr;
    KemH264SvcEncoderPlugIn* p =
        static_cast<KemH264SvcEncoderPlugIn*>(KemAllocatorAllocate(allocator, sizeof(KemH264SvcEncoderPlugIn)));
    if (!p)
        return nullptr;
    memset(static_cast<void*>(p), 0, sizeof(*p));
    p->allocator = allocator;
    p->clock = *KemClockGetMonotonic();
    p->sourceType = (uint32_t)source->type;
    p->ssrc = source->id;
    // Negative means that EncodeSample chooses the mode by stream kind.
    p->packetizationMode = -1;
    const char* name = KemStringGetCStr(&codec->name);
    p->streamKind = KemH264IsAvcEncodingName(name ? name : "") ? KemH264StreamAvc : KemH264StreamSvc;
    Built built = kNothing;
    // Captures the stage by reference, so each failing step undoes exactly what exists at that
    // moment, with no cleanup code of its own.
    const auto fail = [&](const char* what) -> KemEncoderPlugInBase* {
        ENC_LOG(KemLogLevelError, "Cannot construct the H.264 encoder plug-in: %s", what);
        Unwind(p, built);
        KemAllocatorDeallocate(allocator, p, sizeof(*p));
        return nullptr;
    };
    if (!KemMutexConstruct(&p->lock))
        return fail("lock");
    if (!KemMutexConstruct(&p->configLock))
    {
        // The kLock stage destructs both locks, so with only the first one built it is released by
        // hand and the stage stays at kNothing.
        KemMutexDestruct(&p->lock);
        return fail("lock");
    }
    built = kLock;
    if (!KemQueueConstruct(&p->queue, KEM_H264_SVC_ENC_QUEUE_CAPACITY, allocator))
        return fail("frame queue");
    built = kQueue;
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&p->thread, "H264 Encoder", priority, 0, &RunEncoder, p))
        return fail("thread");
    built = kThread;
    if (!BuildEncoder(p))
        return fail("encoder");
    built = kEncoder;
    // Gives the bit rate slots figures to work with before the first frame arrives.
    KeepModelFacts(p, ReadFacts(&p->encoder));
    KemRateTrackerConstruct(&p->inputTracker, kTrackerWindow, allocator);
    KemRateTrackerConstruct(&p->outputTracker, kTrackerWindow, allocator);
    KemRateTrackerConstruct(&p->intraTracker, kTrackerWindow, allocator);
    built = kTrackers;
    if (!KemEncoderPlugInBaseConstruct(&p->base, KemH264SvcEncoderPlugInGetOperations(), codec, owner, allocator))
        return fail("plug-in base");
    built = kBase;
    KemH264PacketizerHooks hooks{};
    hooks.context = p;
    hooks.send = &SendHook;
    hooks.writePrefix = &PrefixHook;
    hooks.requestIntra = &RequestIntraHook;
    // Without these two hooks an AVC stream carries neither SEI message from the plug-in.
    if (p->streamKind != KemH264StreamAvc)
    {
        hooks.writeScalabilitySei = &ScalabilitySeiHook;
        hooks.writeCodecVersionSei = &CodecVersionSeiHook;
    }
    if (!KemH264SvcPacketizerConstruct(&p->packetizer, &hooks, allocator))
        return fail("packetiser");
    built = kPacketizer;
    p->packetizer.streamKind = p->streamKind;
    p->packetizer.packetizationMode = p->streamKind == KemH264StreamAvc ? 0 : 1;
    p->packetizer.sourceType = p->sourceType != 0;
    // The first picture has to be intra, as a receiver has nothing to refer to yet.
    RequestIntra(p);
    if (!KemPaceConstruct(&p->pace, &p->clock))
        return fail("layer selection");
    built = kPace;
    void* idle = KemAllocatorAllocate(allocator, sizeof(Idle));
    if (!idle)
        return fail("idle signal");
    p->idle = new (idle) Idle();
    built = kIdle;
    p->clockRate = codec->clockRate ? codec->clockRate : kDefaultClockRate;
    p->wallClockTime = KemTimeGetCurrentWallClockTime();
    p->previousSampleTime = kNoSampleTime;
    p->ageThresholdMs = KEM_H264_SVC_ENC_AGE_THRESHOLD_MS;
    p->word = word;
    if (!UpdatePacketOverhead(p))
        return fail("packet overhead");
    KemH264EncoderRegisterGdCallbackLocked(&p->encoder, &KemH264SvcEncoderPlugInGdEvent, p);
    // Started last: the thread uses the queue, the encoder, the packetiser, the layer selection
    // and the idle signal, and Unwind neither stops nor joins it, so no step that can fail may
    // follow.
    if (!KemThreadStart(&p->thread))
        return fail("thread start");
    p->started = 1;
    return &p->base;
}

void KemH264SvcEncoderPlugInDestruct(KemEncoderPlugInBase* base)
{
    if (!base)
        return;
    KemH264SvcEncoderPlugIn* p = Of(base);
    // Stop and join come before anything is taken down, because the encoder thread works on all of
    // it. Frames left in the queue are freed while the queue and the idle signal still exist.
    KemQueueStop(&p->queue);
    KemThreadJoin(&p->thread);
    DropQueued(p);
    KemAllocator* allocator = p->allocator;
    Unwind(p, kIdle);
    KemAllocatorDeallocate(allocator, p, sizeof(*p));
}

void KemH264SvcEncoderPlugInSetClock(KemH264SvcEncoderPlugIn* p, const KemClock* clock)
{
    if (!p || !clock)
        return;
    // The plug-in and its layer selection must change clocks together, so both locks are held, the
    // main one first, as in the other functions that need the two.
    KemMutexGuard g(&p->lock);
    p->clock = *clock;
    KemMutexGuard pg(&p->pace.lock);
    p->pace.clock = *clock;
}

bool KemH264SvcEncoderPlugInSendFrame(KemH264SvcEncoderPlugIn* p, const KemVideoFrame* frame)
{
    if (!p || !frame)
        return false;
    {
        KemMutexGuard g(&p->lock);
        // A paused source of type 2 reports success but keeps nothing: the new frame is ignored
        // and those still waiting are dropped, so no stale picture is coded after the pause.
        if (p->sourceType == 2 && p->paused.load(std::memory_order_acquire))
        {
            DropQueued(p);
            return true;
        }
    }
    KemH264SvcEncoderQueueEntry* e =
        static_cast<KemH264SvcEncoderQueueEntry*>(KemAllocatorAllocate(p->allocator, sizeof(*e)));
    if (!e)
        return false;
    memset(static_cast<void*>(e), 0, sizeof(*e));
    // A negative width is taken by its magnitude: -640 is handled as 640.
    const int32_t width = frame->width < 0 ? -frame->width : frame->width;
    bool ok;
    if (KemVideoFrameIsImage(frame))
        ok = KemYuv420ImageConstructCopy(&e->image, static_cast<const KemYuv420Image*>(KemVideoFrameGetData(frame)));
    else
        ok = KemYuv420ImageConstructUsingMediaFormat(&e->image, &frame->base.format, KemVideoFrameGetData(frame),
                                                     width, width, frame->height, nullptr, p->allocator) != nullptr;
    if (!ok)
    {
        KemAllocatorDeallocate(p->allocator, e, sizeof(*e));
        return false;
    }
    e->wallClockTime = frame->wallClockTime;
    e->sampleTime = frame->time;
    // A frame without a ratio is square-pixelled.
    e->aspectWidth = frame->aspectNumerator > 0 ? (uint32_t)frame->aspectNumerator : 1;
    e->aspectHeight = frame->aspectDenominator > 0 ? (uint32_t)frame->aspectDenominator : 1;
    e->pushTime = Now(p);
    Idle* idle = static_cast<Idle*>(p->idle);
    {
        // Counted before the push. The encoder thread could otherwise finish the frame first, and
        // handled would run ahead of accepted.
        std::lock_guard<std::mutex> g(idle->m);
        ++p->accepted;
    }
    // A successful push passes the entry to the queue, and whoever pops it frees it; it must not
    // be touched here afterwards. A failed push leaves it with this function, which frees it and
    // balances the count.
    if (!KemQueuePush(&p->queue, e))
    {
        FreeEntry(p, e);
        MarkHandled(p, 1);
        return false;
    }
    return true;
}

void KemH264SvcEncoderPlugInWaitUntilIdle(KemH264SvcEncoderPlugIn* p)
{
    Idle* idle = static_cast<Idle*>(p->idle);
    std::unique_lock<std::mutex> g(idle->m);
    // Also ends when the queue is stopped, so a return does not prove that every frame was
    // encoded.
    idle->cv.wait(g, [p] { return p->handled == p->accepted || KemQueueIsStopped(&p->queue); });
}

void KemH264SvcEncoderPlugInEncodeQueued(KemH264SvcEncoderPlugIn* p, KemH264SvcEncoderQueueEntry* e, KemTime now)
{
    // The age is held at 0 if the clock reads earlier than the push time, as it can after
    // SetClock.
    const KemTime age = now > e->pushTime ? now - e->pushTime : 0;
    KemH264EncCfg cfg;
    KemH264EncoderGetEncCfg(&p->encoder, &cfg);
    if (cfg.dynamicComputeEnable != 2)
    {
        KemMutexGuard g(&p->lock);
        // Moving average in whole milliseconds, nine parts old and one part new. From 100, a frame
        // aged 200 ms gives (200 + 900) / 10 = 110. The division rounds down, so from 0 an age of
        // 9 ms still gives 0. Dropped frames feed the average too, which lets it fall again: from
        // 400, fresh frames bring 360, then 324.
        p->smoothedAgeMs = (uint32_t)((age / 1000000 + 9 * (KemTime)p->smoothedAgeMs) / 10);
        ENC_LOG(KemLogLevelDebug, "Aged Based Encoding: curTime: %lldns; pushTime: %lldns; frameAge: %lldns.",
                (long long)now, (long long)e->pushTime, (long long)age);
        // A frame is dropped only when the average exceeds the threshold; at equality it is still
        // encoded. One late frame therefore seldom causes a drop, while a lasting backlog does.
        if (p->ageThresholdMs < p->smoothedAgeMs)
        {
            DROP_LOG(KemLogLevelInfo, "source %u. Sample not encoded due to Age-based Encoding.",
                     (unsigned)p->sourceType);
            ENC_LOG(KemLogLevelDebug, "source %u. Sample not encoded due to Age-based Encoding.",
                    (unsigned)p->sourceType);
            return;
        }
    }
    EncodeSample(p, &e->image, e->aspectWidth, e->aspectHeight, e->wallClockTime, e->sampleTime, age, now);
}

bool KemH264SvcEncoderPlugInSetFrameDimensions(KemH264SvcEncoderPlugIn* p, uint32_t width, uint32_t height,
                                               uint32_t aspectWidth, uint32_t aspectHeight)
{
    bool ok = false, layoutChanged = false;
    EncoderFacts facts{};
    if (width == 0 || height == 0)
        ENC_LOG(KemLogLevelError, "Error setting encoder resolution: %s (Err #%d)",
                KemH264StatusToString(KEM_H264_STATUS_INVALID_SIZE), (int)KEM_H264_STATUS_INVALID_SIZE);
    else
    {
        // Held from reading the configuration to applying it, so that two callers changing
        // different settings do not overwrite each other's change.
        KemMutexGuard config(&p->configLock);
        Configs c(&p->encoder);
        KemH264EncCfgSetSize(&c.cfg, width, height);
        KemH264EncCfgSetSar(&c.cfg, (uint16_t)aspectWidth, (uint16_t)aspectHeight);
        // Frames still queued are discarded with the change. A frame that brought the change about
        // through FollowInput has already been popped and is not affected.
        DropQueued(p);
        ok = ApplyParams(p, &c.cfg, c.List(), &facts, &layoutChanged);
    }
    // The configuration lock is released by now, which TellPace needs because it takes the main
    // lock.
    if (ok)
        TellPace(p, facts, layoutChanged);
    KemMutexGuard g(&p->packetizer.lock);
    if (ok)
    {
        p->packetizer.tailAggregation = 1;
        p->packetizer.pendingBytes = 0;
    }
    KemVector_KemH264NalUnitClear(&p->packetizer.pending);
    return ok;
}

bool KemH264SvcEncoderPlugInSetParams(KemH264SvcEncoderPlugIn* p, const KemH264EncCfg* cfg,
                                      const KemH264EncSLyrCfg* const* slyrCfgs)
{
    if (!p || !cfg || !slyrCfgs)
        return false;
    EncoderFacts facts{};
    bool layoutChanged = false;
    {
        KemMutexGuard config(&p->configLock);
        if (!ApplyParams(p, cfg, slyrCfgs, &facts, &layoutChanged))
            return false;
    }
    TellPace(p, facts, layoutChanged);
    return true;
}

bool KemH264SvcEncoderPlugInSetOperatingMode(KemH264SvcEncoderPlugIn* p, const KemH264EncOperatingMode* mode)
{
    if (!p || !ValidMode(mode))
        return false;
    {
        KemMutexGuard g(&p->lock);
        // From inside the VEZO callback (this thread holds the main lock, the update is running):
        // the encoder's lock may not be waited for here, so the mode goes in after the update.
        if (p->inVezoUpdate && p->vezoUpdateThread == KemThreadGetCurrentId())
        {
            p->pendingMode = *mode;
            p->modePending = 1;
            return true;
        }
    }
    return ApplyOperatingMode(p, mode);
}

bool KemH264SvcEncoderPlugInSetNumThreads(KemH264SvcEncoderPlugIn* p, uint32_t count)
{
    if (!p)
        return false;
    EncoderFacts facts{};
    bool layoutChanged = false;
    {
        KemMutexGuard config(&p->configLock);
        Configs c(&p->encoder);
        // A count outside the range leaves the thread setting as it was, but the current
        // configuration is still applied again and its result returned.
        if (count >= 1 && count <= KEM_H264_ENC_MAX_THREADS)
            KemH264EncCfgSetMaxNumThreads(&c.cfg, count);
        if (!ApplyParams(p, &c.cfg, c.List(), &facts, &layoutChanged))
            return false;
    }
    TellPace(p, facts, layoutChanged);
    return true;
}

uint32_t KemH264SvcEncoderPlugInGetOutputFrameRate(KemH264SvcEncoderPlugIn* p)
{
    KemMutexGuard g(&p->lock);
    return KemRateTrackerGetRateAtTime(&p->outputTracker, Now(p));
}

uint32_t KemH264SvcEncoderPlugInGetInputFrameRate(KemH264SvcEncoderPlugIn* p)
{
    uint32_t measured;
    {
        KemMutexGuard g(&p->lock);
        measured = KemRateTrackerGetRateAtTime(&p->inputTracker, Now(p));
    }
    // The measurement only decides between 0 and the encoder's rate. With 27 frames counted in the
    // last second and the encoder set to 30, the result is 30; with none counted it is 0.
    if (measured == 0)
        return 0;
    // Kept with every change of the encoder's rate: the encoder's lock is held for whole pictures.
    return p->modelFrameRate.load(std::memory_order_relaxed);
}

bool KemH264SvcEncoderPlugInSetBackgroundDetection(KemH264SvcEncoderPlugIn* p, uint8_t value)
{
    return KemH264EncoderSetBkgDetectionEnable(&p->encoder, value) == KEM_H264_STATUS_OK;
}

void KemH264SvcEncoderPlugInProcessFir(KemH264SvcEncoderPlugIn* p)
{
    KemMutexGuard g(&p->lock);
    const uint32_t rate = KemRateTrackerGetRateAtTime(&p->intraTracker, Now(p));
    // Allows about one intra picture per second on request. The tracker counts intra pictures
    // actually coded, so a FIR within a second of one is ignored, while a request already pending
    // is simply confirmed.
    if (!IntraRequested(p) && rate != 0)
    {
        ENC_LOG(KemLogLevelWarning, "Ignoring FIR: current I frame rate %lu is >= max rate %d", (unsigned long)rate, 1);
        return;
    }
    RequestIntra(p);
}

void KemH264SvcEncoderPlugInGdEvent(void* plugIn, const KemGdResolutionEvent* event)
{
    KemH264SvcEncoderPlugIn* p = static_cast<KemH264SvcEncoderPlugIn*>(plugIn);
    if (!p || !event)
        return;
    KemMutexGuard g(&p->lock);
    KemMutexGuard pg(&p->pace.lock);
    // Without a callback nobody would act on the event, so it is not passed on. Main lock first,
    // then the layer selection's.
    if (p->pace.callback)
        KemPaceSetGdParams(&p->pace, event->kind, nullptr, nullptr);
}

void KemH264SvcEncoderPlugInSetVezoThreshLevel(KemH264SvcEncoderPlugIn* p, uint32_t level)
{
    KemMutexGuard g(&p->lock);
    KemMutexGuard pg(&p->pace.lock);
    p->requestedThreshLevel = level;
    KemPaceSetRequestedThreshLevel(&p->pace, level);
    // The requested level is recorded in any case, but the parameters are worked out again only
    // when it differs from the level in force.
    if (level != p->pace.threshLevel)
        KemPaceEncoderParamsUpdateThreshLevel(&p->pace, level);
}

void KemH264SvcEncoderPlugInSetVezoCallback(KemH264SvcEncoderPlugIn* p, KemPaceCallback callback)
{
    KemMutexGuard g(&p->lock);
    KemMutexGuard pg(&p->pace.lock);
    // Replaces the function and hands back the stored user data, as the call sets both; the
    // function below does the reverse.
    KemPaceSetCallback(&p->pace, callback, p->pace.userData);
}

void KemH264SvcEncoderPlugInSetVezoCallbackData(KemH264SvcEncoderPlugIn* p, void* data)
{
    KemMutexGuard g(&p->lock);
    KemMutexGuard pg(&p->pace.lock);
    KemPaceSetCallback(&p->pace, p->pace.callback, data);
}

void KemH264SvcEncoderPlugInSetMaxNumberOfFrameRatePoints(KemH264SvcEncoderPlugIn* p, uint32_t count)
{
    KemPaceSetMaxNumberOfFrameRatePoints(&p->pace, count);
}

void KemH264SvcEncoderPlugInSetVezoMaxInput(KemH264SvcEncoderPlugIn* p, uint32_t width, uint32_t height,
                                            uint32_t frameRate)
{
    KemMutexGuard g(&p->lock);
    KemPaceSetMaxInputParams(&p->pace, width, height, frameRate);
}

void KemH264SvcEncoderPlugInEnableVezo(KemH264SvcEncoderPlugIn* p, bool enable)
{
    KemMutexGuard g(&p->lock);
    KemPaceSetEnabled(&p->pace, enable);
}

void KemH264SvcEncoderPlugInSetSingleResolutionVezo(KemH264SvcEncoderPlugIn* p, bool single)
{
    KemMutexGuard g(&p->lock);
    KemPaceSetSingleResolutionMode(&p->pace, single);
}

void KemH264SvcEncoderPlugInSetVezoLayerCountOverride(KemH264SvcEncoderPlugIn* p, bool on)
{
    KemPaceSetLayerCountOverride(&p->pace, on);
}

void KemH264SvcEncoderPlugInSetVezoServerParams(KemH264SvcEncoderPlugIn* p, const uint32_t v[8])
{
    if (!p || !v)
        return;
    // A word of all bits set stays all bits set in both halves: not given.
    const auto w = [](uint32_t res) { return res == UINT32_MAX ? UINT32_MAX : res >> 16; };
    const auto h = [](uint32_t res) { return res == UINT32_MAX ? UINT32_MAX : res & 0xFFFF; };
    KemMutexGuard g(&p->lock);
    KemPaceSetServerParams(&p->pace, w(v[0]), h(v[0]), w(v[1]), h(v[1]), v[2], v[3], v[4], v[5], v[6], v[7]);
}

void KemH264SvcEncoderPlugInEnablePace(KemH264SvcEncoderPlugIn* p)
{
    KemH264SvcEncoderPlugInEnableVezo(p, true);
}

void KemH264SvcEncoderPlugInDisablePace(KemH264SvcEncoderPlugIn* p)
{
    KemH264SvcEncoderPlugInEnableVezo(p, false);
}

void KemH264SvcEncoderPlugInSetSingleResolution(KemH264SvcEncoderPlugIn* p, bool single)
{
    KemH264SvcEncoderPlugInSetSingleResolutionVezo(p, single);
}

void KemH264SvcEncoderPlugInSetMaxFrameRatePoints(KemH264SvcEncoderPlugIn* p, uint32_t count)
{
    KemH264SvcEncoderPlugInSetMaxNumberOfFrameRatePoints(p, count);
}

void KemH264SvcEncoderPlugInSetMaxInputParams(KemH264SvcEncoderPlugIn* p, uint32_t width, uint32_t height,
                                              uint32_t frameRate)
{
    KemH264SvcEncoderPlugInSetVezoMaxInput(p, width, height, frameRate);
}

void KemH264SvcEncoderPlugInSetMinPixelRateThreshold(KemH264SvcEncoderPlugIn* p, uint32_t level)
{
    // Levels above 2 are ignored without a message, and the earlier level stays in force.
    if (level <= 2)
        KemH264SvcEncoderPlugInSetVezoThreshLevel(p, level);
}

void KemH264SvcEncoderPlugInSetPaceCallback(KemH264SvcEncoderPlugIn* p, KemPaceCallback callback)
{
    KemH264SvcEncoderPlugInSetVezoCallback(p, callback);
}

void KemH264SvcEncoderPlugInSetPaceContext(KemH264SvcEncoderPlugIn* p, void* context)
{
    KemH264SvcEncoderPlugInSetVezoCallbackData(p, context);
}

void KemH264SvcEncoderPlugInSetLayerPreset(KemH264SvcEncoderPlugIn* p, uint32_t level)
{
    if (!p || level >= 4)
        return;
    // Levels 0 to 3 are passed on. The configuration lock keeps this change apart from a
    // configuration being read and applied elsewhere.
    KemMutexGuard config(&p->configLock);
    KemH264EncoderSetCpuProfile(&p->encoder, p->streamKind, level, p->allocator);
}

void KemH264SvcEncoderPlugInSetStandby(KemH264SvcEncoderPlugIn* p, uint32_t standby)
{
    if (p)
        PausedSlot(&p->base, standby != 0);
}

void KemH264SvcEncoderPlugInSetLowRateHd(KemH264SvcEncoderPlugIn* p, bool on)
{
    KemH264SvcEncoderPlugInSetVezoLayerCountOverride(p, on);
}

void KemH264SvcEncoderPlugInSetFrameRate(KemH264SvcEncoderPlugIn* p, uint32_t rate)
{
    if (!p || rate == 0 || rate >= 123)
        return;
    // This waits until the picture being coded is finished. The encoder's resulting rate is copied
    // at once, so the bit rate estimates follow it.
    KemMutexGuard g(&p->encoder.lock);
    KemH264EncoderSetFrameRate(&p->encoder, rate);
    p->modelFrameRate.store(p->encoder.frameRate, std::memory_order_relaxed);
}

void KemH264SvcEncoderPlugInSetFrameReport(KemH264SvcEncoderPlugIn* p, KemH264SvcEncoderFrameReportFunc report,
                                           void* context)
{
    if (!p)
        return;
    KemMutexGuard g(&p->lock);
    p->frameReport = report;
    p->frameReportContext = context;
}

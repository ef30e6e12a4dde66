#include "H264/encoder/KemH264EncPicture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264Deblock.h"
#include "H264/encoder/KemH264EncSliceLoopCabac.h"
#include "H264/encoder/KemH264EncSliceRanges.h"
#include "H264/encoder/KemH264EncSpinWait.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/encoder/KemH264EncoderSei.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemClock.h"

namespace
{

bool IsCabac(const KemH264EncSqLyrData* layer)
{
    return layer->pps && layer->pps->entropy_coding_mode_flag;
}

// Room a buffer keeps beyond the slice limit: the largest macroblock, escaped, and the end of
// the slice, so that the macroblock that crosses the limit is still written inside the buffer
// before it is taken back.
uint32_t ReserveBytes(bool cabac)
{
    return cabac ? KemH264SliceBufferCapacityCabac(0) : KemH264SliceBufferCapacity(0);
}

// Bytes a slice may grow by after the loop's limit test: a pending skip run and the trailing
// bits (CAVLC), or the termination, flush, trailing bits and cabac_zero_word (CABAC).
uint32_t SliceEndBytes(bool cabac)
{
    return cabac ? 7 : 5;
}

// Slices with the scalable header; only they may signal idc 3 (an AVC slice takes 0 to 2).
bool IsSvcSlice(const KemH264EncSqLyrData* layer)
{
    return layer->header.nal.dependency_id || layer->header.nal.quality_id;
}

// 1 for a layer over a smaller one (dyadic), 0 for one at the lower layer's size. Told by the
// macroblock arrays the derivation walks: a dyadic layer whose lower layer was padded to whole
// macroblocks is not twice as wide in samples, and the same-resolution derivation would index
// the smaller lower array by the upper positions.
uint32_t ScalabilityType(const KemH264EncSqLyrData* layer)
{
    return layer->lower &&
                   (layer->widthMbs != layer->lower->widthMbs || layer->heightMbs != layer->lower->heightMbs)
               ? 1
               : 0;
}

// Strength mode of the deblocking: a layer spatially scaled from the layer below.
int32_t StrengthMode(const KemH264EncSqLyrData* layer)
{
    return layer->lower && layer->header.nal.no_inter_layer_pred_flag == 0 && ScalabilityType(layer) == 1 ? 1 : 0;
}

// The per-picture state of macroblocks first … last that the job of their range starts from:
// the neighbour bits by position alone (slice starts then take some away), no slice start, not
// filtered. Every entry is read only by its own range's job (the slice-start marking stops at
// the range's end) until all jobs have ended, so each job resets its own range.
void ResetRange(KemH264EncSqLyrData* layer, uint8_t* sliceStarts, uint32_t first, uint32_t last)
{
    const uint32_t w = layer->widthMbs;
    for (uint32_t mb = first; mb <= last; ++mb)
    {
        const uint32_t x = mb % w, y = mb / w;
        const uint8_t bits =
            uint8_t((x ? KemH264AvailableLeft : 0) | (y ? KemH264AvailableTop : 0) |
                    (y && x + 1 < w ? KemH264AvailableTopRight : 0) | (x && y ? KemH264AvailableTopLeft : 0));
        layer->availability[mb] = uint8_t((layer->availability[mb] & 0xF0) | bits);
        layer->mbRecords[mb].decoded = layer->mbRecords[mb].filtered = 0;
    }
    std::memset(sliceStarts + first, 0, last - first + 1);
}

// One band of rows of a reference's half-sample planes. Each row of the planes is filtered from
// the picture's rows alone, so the bands of a picture are filled side by side on the slice
// threads' pool with the same result as in one pass.
// Takes the next task of the current dispatch: false when every one is taken.
bool ClaimTask(KemH264EncPictureState* state, uint32_t* index)
{
    uint64_t board = state->board.load(std::memory_order_acquire);
    while ((board & 0xFF) < ((board >> 8) & 0xFF))
        if (state->board.compare_exchange_weak(board, board + 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
        {
            *index = uint32_t(board & 0xFF);
            return true;
        }
    return false;
}

// Runs tasks of the current dispatch until none is left. Each task reports its own end; the
// dispatch's function and arguments are not touched again before every task has ended.
void RunTasks(KemH264EncPictureState* state)
{
    uint32_t index;
    while (ClaimTask(state, &index))
        state->boardFunction(state->boardArguments[index]);
}

// A crew member's loop: per wake, the tasks it can take, until the stop.
void CrewLoop(void* argument)
{
    KemH264EncCrewMember* member = static_cast<KemH264EncCrewMember*>(argument);
    KemH264EncPictureState* state = member->state;
    for (;;)
    {
        // Inside a picture the next task comes soon: watched for while the caller keeps the crew
        // awake; after the picture's last task the loop sleeps at once.
        KemH264EncSpinUntil(
            [member, state]
            {
                return member->posted.load(std::memory_order_acquire) != 0 ||
                       state->crewAwake.load(std::memory_order_relaxed) == 0;
            });
        KemSemaphoreWait(&state->crewWake[member->index]);
        member->posted.store(0, std::memory_order_relaxed);
        if (state->crewStop.load(std::memory_order_acquire))
            break;
        RunTasks(state);
    }
    KemSemaphorePost(&state->crewExited);
}

// The last task of a dispatch reports the end; nothing of the tasks' records is read after it.
void PostJobsDone(KemH264EncPictureState* state)
{
    state->jobsDonePosted.store(1, std::memory_order_release);
    KemSemaphorePost(&state->jobsDone);
}

// The caller's wait for the end of a dispatch: watched for a while, then asleep.
void WaitJobsDone(KemH264EncPictureState* state)
{
    KemH264EncSpinUntil([state] { return state->jobsDonePosted.load(std::memory_order_acquire) != 0; },
                        kKemH264EncCallerSpinNs);
    KemSemaphoreWait(&state->jobsDone);
    state->jobsDonePosted.store(0, std::memory_order_relaxed);
}

// Puts function(arguments[i]), i = 0 … count − 1, on the board, wakes count − 1 members (as many
// as run) and takes tasks on the caller until none is left. Each task reports its own end; the
// caller then waits for the last (WaitJobsDone). A member woken for an earlier dispatch that
// wakes only now takes tasks of this one, or none. Only after every task of the previous
// dispatch has ended.
void Dispatch(KemH264EncPictureState* state, KemThreadPoolJobFunc function, void* const* arguments, uint32_t count)
{
    state->boardFunction = function;
    for (uint32_t i = 0; i < count; ++i)
        state->boardArguments[i] = arguments[i];
    const uint64_t generation = (state->board.load(std::memory_order_relaxed) >> 16) + 1;
    state->board.store(generation << 16 | uint64_t(count) << 8, std::memory_order_release);
    for (uint32_t t = 1; t < count && t <= state->crewMembers; ++t)
    {
        state->crew[t].posted.store(1, std::memory_order_release);
        KemSemaphorePost(&state->crewWake[t]);
    }
    RunTasks(state);
}

void CrewStop(KemH264EncPictureState* state)
{
    if (!state->crewBuilt)
        return;
    state->crewStop.store(1, std::memory_order_release);
    for (uint32_t t = 1; t <= state->crewMembers; ++t)
    {
        state->crew[t].posted.store(1, std::memory_order_release);
        KemSemaphorePost(&state->crewWake[t]);
    }
    for (uint32_t t = 1; t <= state->crewMembers; ++t)
        KemSemaphoreWait(&state->crewExited);
    for (uint32_t t = 1; t < state->threads; ++t)
        KemSemaphoreDestruct(&state->crewWake[t]);
    KemSemaphoreDestruct(&state->crewExited);
    state->crewMembers = 0;
    state->crewBuilt = 0;
}

// Starts the crew's loops on the pool, as many as it has workers for (at most n − 1). False
// when a semaphore cannot be made (nothing left).
bool CrewStart(KemH264EncPictureState* state)
{
    if (state->threads < 2 || !state->pool)
        return true;
    if (!KemSemaphoreConstruct(&state->crewExited, 0))
        return false;
    for (uint32_t t = 1; t < state->threads; ++t)
        if (!KemSemaphoreConstruct(&state->crewWake[t], 0))
        {
            while (--t >= 1)
                KemSemaphoreDestruct(&state->crewWake[t]);
            KemSemaphoreDestruct(&state->crewExited);
            return false;
        }
    state->crewBuilt = 1;
    // A loop queued beyond the pool's workers would never start, and its tasks never run.
    const uint32_t workers = KemThreadPoolGetNumThreads(state->pool);
    for (uint32_t t = 1; t < state->threads && t <= workers; ++t)
    {
        KemH264EncCrewMember* member = &state->crew[t];
        member->state = state;
        member->index = t;
        member->posted.store(0, std::memory_order_relaxed);
        if (!KemThreadPoolExecuteBlocking(state->pool, CrewLoop, &state->crew[t]))
            break;
        state->crewMembers = t;
    }
    return true;
}

// The fewest samples (bordered rows times the stride) for which the half-sample planes take a
// band of their own: about 20 µs of the AVX2 kernel. The crew is awake right after a layer's
// slices and the bands take chunks of rows as they come (the caller takes every chunk a late
// member leaves), so a band costs one post: the lower layers' planes go out in bands too.
constexpr uint64_t kHalfSampleBandSamples = 32768;

// Rows of the planes a band takes at a time: enough that the claims cost nothing beside the
// filtering, few enough that a band thread that wakes late finds work left for the others.
constexpr int32_t kHalfSampleChunkRows = 32;

struct HalfSampleBand
{
    KemH264EncPictureState* encoder;
    KemH264Picture* picture;
    int32_t height;              // rows of the filtered area
    std::atomic<uint32_t>* next; // the next chunk of kHalfSampleChunkRows rows to take
    int16_t* rowBuffer;
    std::atomic<uint32_t>* left; // bands not yet done on the pool
};

// Rows of the filtered area of a picture's half-sample planes: the picture and all but the
// outermost samples of its border (the six-tap filter's reach).
int32_t HalfSampleHeight(const KemH264Picture* picture)
{
    return int32_t(picture->height) + 2 * KEM_H264_PICTURE_LUMA_BORDER - 6;
}

// Takes chunks of rows until none is left: every row is filtered from the picture's rows alone,
// so whichever thread fills a chunk gives the same planes.
void FillHalfSampleChunks(KemH264Picture* picture, int32_t height, std::atomic<uint32_t>* next, int16_t* rowBuffer)
{
    const int32_t stride = picture->lumaStride;
    const int32_t border = KEM_H264_PICTURE_LUMA_BORDER;
    for (;;)
    {
        const int32_t first = int32_t(next->fetch_add(1, std::memory_order_relaxed)) * kHalfSampleChunkRows;
        if (first >= height)
            return;
        const int32_t rows = std::min(kHalfSampleChunkRows, height - first);
        const int32_t at = -(border - 3) * stride - (border - 3) + first * stride;
        KemH264CodecKernels.halfSamplePlanes(picture->y + at, picture->halfSample[0] + at, picture->halfSample[1] + at,
                                             picture->halfSample[2] + at, stride, stride - 6, rows, rowBuffer + 2);
    }
}

void FillHalfSampleBand(const HalfSampleBand* band)
{
    FillHalfSampleChunks(band->picture, band->height, band->next, band->rowBuffer);
}

// Row buffer elements of the half-sample kernel for a picture of this stride.
uint32_t HalfSampleRowElements(int32_t stride)
{
    return uint32_t(2 * stride + 8);
}

// Leaves the picture's planes to the jobs of layer `upper` (one row buffer per slice thread).
// False, with nothing left waiting, when the buffers cannot be had.
bool DeferHalfSamplePlanes(KemH264Picture* picture, KemH264EncPictureState* encoder, uint32_t upper)
{
    const uint32_t rowElements = HalfSampleRowElements(picture->lumaStride);
    int16_t* rows = static_cast<int16_t*>(
        KemAllocatorAllocate(encoder->allocator, rowElements * encoder->threads * uint32_t(sizeof(int16_t))));
    if (!rows)
        return false;
    encoder->pendingPlanes = picture;
    encoder->pendingPlanesFor = upper;
    encoder->pendingPlanesHeight = HalfSampleHeight(picture);
    encoder->pendingPlanesNext.store(0, std::memory_order_relaxed);
    encoder->pendingPlanesRows = rows;
    encoder->pendingPlanesRowElements = rowElements;
    return true;
}

// The waiting planes' chunks that no job took, on the calling thread (unless they are dropped:
// the picture may be gone), and the buffers freed. Only while no job runs.
void FinishPendingPlanes(KemH264EncPictureState* encoder, bool fill = true)
{
    if (!encoder->pendingPlanes)
        return;
    if (fill)
        FillHalfSampleChunks(encoder->pendingPlanes, encoder->pendingPlanesHeight, &encoder->pendingPlanesNext,
                             encoder->pendingPlanesRows);
    KemAllocatorDeallocate(encoder->allocator, encoder->pendingPlanesRows,
                           encoder->pendingPlanesRowElements * encoder->threads * uint32_t(sizeof(int16_t)));
    encoder->pendingPlanes = nullptr;
    encoder->pendingPlanesRows = nullptr;
}

void HalfSampleBandJob(void* argument)
{
    const HalfSampleBand* band = static_cast<const HalfSampleBand*>(argument);
    KemH264EncPictureState* encoder = band->encoder;
    FillHalfSampleBand(band);
    // The caller's band records may go once it wakes: nothing of them is read after the count.
    if (band->left->fetch_sub(1, std::memory_order_acq_rel) == 1)
        PostJobsDone(encoder);
}

// The half-sample planes the next pictures' motion search reads, over the picture and all but
// the outermost samples of its border (the six-tap filter's reach); one band per slice thread,
// the bands taking chunks of rows as they come.
bool MakeHalfSamplePlanes(KemH264Picture* picture, KemH264EncPictureState* encoder)
{
    const int32_t stride = picture->lumaStride;
    const int32_t height = HalfSampleHeight(picture);
    // A band is worth a hand-over only with enough samples: the smallest planes are made here,
    // whole.
    const uint64_t samples = uint64_t(stride) * uint64_t(height);
    const uint64_t least = encoder->halfSampleBandSamples ? encoder->halfSampleBandSamples : kHalfSampleBandSamples;
    const uint32_t worth = uint32_t(std::min<uint64_t>(samples / least, KemH264MaxSliceThreads));
    const uint32_t bands =
        encoder->pool && encoder->threads > 1 ? std::max<uint32_t>(1, std::min(encoder->threads, worth)) : 1;
    const uint32_t rowElements = HalfSampleRowElements(stride);
    const uint32_t bytes = rowElements * bands * uint32_t(sizeof(int16_t));
    int16_t* rows = static_cast<int16_t*>(KemAllocatorAllocate(encoder->allocator, bytes));
    if (!rows)
        return false;
    HalfSampleBand band[KemH264MaxSliceThreads];
    void* arguments[KemH264MaxSliceThreads];
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> left{bands};
    for (uint32_t b = 0; b < bands; ++b)
    {
        band[b] = HalfSampleBand{encoder, picture, height, &next, rows + b * rowElements, &left};
        arguments[b] = &band[b];
    }
    if (bands > 1)
    {
        Dispatch(encoder, HalfSampleBandJob, arguments, bands);
        WaitJobsDone(encoder);
    }
    else
        FillHalfSampleBand(&band[0]);
    KemAllocatorDeallocate(encoder->allocator, rows, bytes);
    return true;
}

// Luma rows (and their chroma rows) a border band extends at a time, and the fewest rows of all
// pictures for which the extension goes out in bands: a layer of 320 × 180 alone is made here.
constexpr uint32_t kBorderChunkRows = 32;
constexpr uint32_t kBorderBandRows = 256;

// The borders of up to two pictures in chunks of rows, taken as they come (each chunk writes
// only its own rows' borders, and the top or bottom border with the first or last row).
struct BorderBands
{
    KemH264EncPictureState* encoder;
    KemH264Picture* pictures[2];
    uint32_t chunks[2];
    uint32_t total;
    std::atomic<uint32_t> next;
    std::atomic<uint32_t> left; // bands not yet done on the pool
};

void ExtendBorderChunks(BorderBands* b)
{
    for (uint32_t k; (k = b->next.fetch_add(1, std::memory_order_relaxed)) < b->total;)
    {
        const uint32_t p = k < b->chunks[0] ? 0 : 1, first = (p ? k - b->chunks[0] : k) * kBorderChunkRows;
        KemH264Picture* picture = b->pictures[p];
        KemH264PictureExtendBorderRows(picture, first, std::min(first + kBorderChunkRows, picture->height));
    }
}

void BorderBandJob(void* argument)
{
    BorderBands* b = static_cast<BorderBands*>(argument);
    KemH264EncPictureState* encoder = b->encoder;
    ExtendBorderChunks(b);
    // The caller's record may go once it wakes: nothing of it is read after the count.
    if (b->left.fetch_sub(1, std::memory_order_acq_rel) == 1)
        PostJobsDone(encoder);
}

// KemH264PictureExtendBorders of each picture (two at most, distinct), in bands on the crew
// when they are large enough: the same samples as one pass, the caller taking every chunk a
// member that wakes late leaves.
void ExtendBorders(KemH264EncPictureState* encoder, KemH264Picture* const* pictures, uint32_t count)
{
    BorderBands b;
    b.encoder = encoder;
    b.total = 0;
    uint32_t rows = 0;
    for (uint32_t i = 0; i < 2; ++i)
    {
        b.pictures[i] = i < count ? pictures[i] : nullptr;
        b.chunks[i] = i < count ? (pictures[i]->height + kBorderChunkRows - 1) / kBorderChunkRows : 0;
        b.total += b.chunks[i];
        rows += i < count ? pictures[i]->height : 0;
    }
    const uint32_t bands = encoder->pool && encoder->threads > 1 && rows >= kBorderBandRows
                               ? std::min(encoder->threads, b.total / 2)
                               : 1;
    if (bands < 2)
    {
        for (uint32_t i = 0; i < count; ++i)
            KemH264PictureExtendBorders(pictures[i]);
        return;
    }
    b.next.store(0, std::memory_order_relaxed);
    b.left.store(bands, std::memory_order_relaxed);
    void* arguments[KemH264MaxSliceThreads];
    for (uint32_t i = 0; i < bands; ++i)
        arguments[i] = &b;
    Dispatch(encoder, BorderBandJob, arguments, bands);
    WaitJobsDone(encoder);
}

// One of the jobs that run together on the crew: job(argument, index), then its count.
struct TogetherTask
{
    KemH264EncPictureState* state;
    void (*job)(void*, uint32_t);
    void* argument;
    uint32_t index;
    std::atomic<uint32_t>* left; // tasks not yet ended on the crew
};

void TogetherTaskJob(void* argument)
{
    const TogetherTask* task = static_cast<const TogetherTask*>(argument);
    KemH264EncPictureState* state = task->state;
    task->job(task->argument, task->index);
    // The caller's task records may go once it wakes: nothing of them is read after the count.
    if (task->left->fetch_sub(1, std::memory_order_acq_rel) == 1)
        PostJobsDone(state);
}

void FinishJob(KemH264EncSliceJob* job)
{
    KemH264EncPictureState* encoder = job->encoder;
    KemMutexLock(&encoder->lock);
    const bool last = ++encoder->finishedJobs == encoder->threads;
    KemMutexUnlock(&encoder->lock);
    // The caller may reuse every record once it wakes: nothing of the job is read after this.
    if (last)
        PostJobsDone(encoder);
}

// The macroblocks firstMb … the range's last of a skipped slice, whose header is written: each
// coded in base mode, and its record left as a decoder infers it (nothing coded of its own).
uint32_t EncodeSkippedSlice(const KemH264EncSqLyrData* layer, KemH264SliceContext* ctx, KemH264MbCoder code,
                            void* coderContext, uint32_t firstMb, uint32_t* lastMbOut)
{
    for (uint32_t mb = firstMb; mb <= ctx->lastMb; ++mb)
    {
        KemH264SliceContextStartMb(ctx, mb, layer->availability[mb], layer->widthMbs);
        code(coderContext, mb);
        KemH264MbRecord* r = &layer->mbRecords[mb];
        r->codedBlockPattern = 0;
        r->mbQpDelta = 0;
        r->transform8x8 = 0;
        std::memset(r->totalCoeff, 0, sizeof(r->totalCoeff));
        std::memset(r->cabacCodedBlockFlags, 0, sizeof(r->cabacCodedBlockFlags));
        // A predicted residual still counts for the deblocking.
        if (!r->residualPredictionFlag)
            std::memset(r->deblockNonZero, 0, sizeof(r->deblockNonZero));
    }
    KemH264WriteSliceDataTrailing(&ctx->bitstream, false);
    KemH264BitstreamInsertEmulationPrevention(&ctx->bitstream);
    ctx->mbsCoded += ctx->lastMb - firstMb + 1;
    *lastMbOut = ctx->lastMb;
    return KemH264BitstreamWriteOverflowed(&ctx->bitstream) ? KEM_H264_STATUS_BUFFER_TOO_SMALL : KEM_H264_STATUS_OK;
}

// Writes one slice from firstMb into the context's bitstream (already over the output buffer):
// header, then the macroblocks up to the range's last or the limit. *lastMbOut: the last kept.
uint32_t EncodeSlice(KemH264EncSliceJob* job, KemH264SliceContext* ctx, uint32_t firstMb, uint32_t limit, uint8_t idc,
                     uint32_t* lastMbOut)
{
    KemH264EncPictureState* encoder = job->encoder;
    KemH264EncSqLyrData* layer = job->layer;
    KemH264EncPictureLayer* sl = job->slices;
    const uint32_t t = job->thread;
    KemH264SliceHeader* header = &sl->headers[t];
    const bool cabac = IsCabac(layer);

    const int32_t qp = sl->pictureQp;
    const int32_t offset = encoder->deblockingOffsets ? KemH264SliceDeblockingOffset(qp) : 0;
    header->first_mb_in_slice = uint16_t(firstMb);
    header->slice_type = uint8_t(sl->sliceType % 5 + 5);
    header->disable_deblocking_filter_idc = idc;
    header->slice_alpha_c0_offset_div2 = int8_t(offset);
    header->slice_beta_offset_div2 = int8_t(offset);
    ctx->sliceQp = qp;
    ctx->deblockingMode = idc;
    ctx->alphaOffsetDiv2 = offset;
    ctx->betaOffsetDiv2 = offset;
    ctx->sliceType = sl->sliceType % 5;
    ctx->firstMbInSlice = firstMb;

    const KemH264EncSliceCoder* coder = &encoder->coder[job->layerIndex];
    void* coderContext = coder->threadContexts[t];
    // A dropped picture of a layer predicted from the one below, all in base mode, is a skipped
    // slice: the header alone, every macroblock inferred by the decoder. Under the skip request
    // too, but only where the slice covers the whole picture: a decoder refuses a skipped slice
    // over part of one, so the ranges of several threads code their macroblocks in base mode.
    const bool wholePicture = sl->skipRest && firstMb == 0 && ctx->lastMb + 1 == layer->numMbs;
    const bool skipped = (job->oneSlice || wholePicture) && coder->codeRestMb && layer->lower && IsSvcSlice(layer) &&
                         layer->header.nal.no_inter_layer_pred_flag == 0;
    header->slice_skip_flag = skipped ? 1 : 0;
    header->num_mbs_in_slice_minus1 = uint16_t(skipped ? ctx->lastMb - firstMb : 0);

    KemH264Bitstream* bs = &ctx->bitstream;
    if (IsSvcSlice(layer))
        KemH264WriteSliceHeaderSvc(bs, &layer->header, header, uint32_t(qp), job->startCodes != 0);
    else
        KemH264WriteSliceHeaderAvc(bs, &layer->header, header, uint32_t(qp), job->startCodes != 0);
    ctx->sliceQpDelta = header->slice_qp_delta;

    if (coder->startSlice)
        coder->startSlice(coderContext, sl->sliceType % 5, qp);
    if (skipped)
        return EncodeSkippedSlice(layer, ctx, coder->codeRestMb, coderContext, firstMb, lastMbOut);
    const KemH264MbCoder code =
        (sl->skipRest || job->oneSlice) && coder->codeRestMb ? coder->codeRestMb : coder->codeMb;

    KemH264EncSliceWriter* writer = &sl->writers[t];
    writer->context = ctx;
    writer->header = header;
    writer->previousQp = qp;
    writer->previousQpChroma = KemH264ChromaQp(qp + layer->pps->chroma_qp_index_offset);
    uint32_t cost = 0;
    if (cabac)
    {
        KemH264EncCabacWriter* cabacWriter = sl->cabacWriters[t];
        cabacWriter->slice = *writer;
        return KemH264EncodeSliceMbsCabac(layer, cabacWriter, layer->availability, firstMb, ctx->lastMb, limit, code,
                                          coderContext, lastMbOut, &cost);
    }
    return KemH264EncodeSliceMbsCavlc(layer, writer, layer->availability, firstMb, ctx->lastMb, limit, code,
                                      coderContext, lastMbOut, &cost);
}

// The upper layer's records over this layer's macroblocks first … last. A dyadic layer of a
// size that is not a whole number of macroblocks has one column or row fewer than twice this
// layer's, so each upper macroblock that exists is derived on its own.
void DeriveUpperRange(const KemH264EncSqLyrData* layer, KemH264EncSqLyrData* upper, uint32_t first, uint32_t last)
{
    const uint32_t type = ScalabilityType(upper), w = layer->widthMbs, uw = upper->widthMbs, uh = upper->heightMbs;
    for (uint32_t mb = first; mb <= last; ++mb)
    {
        const uint32_t x = mb % w, y = mb / w;
        for (uint32_t q = 0; q < (type == 1 ? 4u : 1u); ++q)
        {
            const uint32_t ux = type == 1 ? 2 * x + q % 2 : x, uy = type == 1 ? 2 * y + q / 2 : y;
            if (ux < uw && uy < uh)
                KemH264DeriveMbFromLower(type, upper->mbRecords, layer->mbRecords, uy * uw + ux, uy * uw + ux + 1, 0, 0,
                                         uw, uh, w);
        }
    }
}

// The upper layer's pre-analysis over its macroblocks above this layer's first … last, in raster
// runs (two per lower row for a dyadic layer), for a rate control that reuses it in the mode
// decision. Pictures of the top temporal level are left out. Layers of one access unit share
// the temporal level, so this layer's tells the upper one's before its header is set.
void PrepareUpperAnalysis(const KemH264EncSliceJob* job, const KemH264EncSqLyrData* upper, uint32_t first,
                          uint32_t last)
{
    const KemH264EncSqLyrData* layer = job->layer;
    const KemH264EncSliceCoder* coder = &job->encoder->coder[job->layerIndex + 1];
    const uint32_t method = upper->rateControl ? upper->rateControl->method : 0;
    const uint32_t levels = KemH264EncSeiTemporalLevels(uint32_t(upper->temporalLayeringMode));
    if (job->layerIndex + 1 >= KemH264MaxEncLayers || !coder->prepareAnalysis || (method != 2 && method != 3) ||
        layer->header.nal.temporal_id + 1u >= levels)
        return;
    void* context = coder->threadContexts[job->thread];
    if (ScalabilityType(upper) == 0)
    {
        coder->prepareAnalysis(context, first, last);
        return;
    }
    const uint32_t w = layer->widthMbs, uw = upper->widthMbs, uh = upper->heightMbs;
    for (uint32_t row = first / w; row <= last / w; ++row)
    {
        const uint32_t from = row == first / w ? first % w : 0, to = row == last / w ? last % w : w - 1;
        for (uint32_t uy = 2 * row; uy < 2 * row + 2 && uy < uh; ++uy)
        {
            const uint32_t ux0 = 2 * from, ux1 = 2 * to + 1 < uw ? 2 * to + 1 : uw - 1;
            if (ux0 <= ux1)
                coder->prepareAnalysis(context, uy * uw + ux0, uy * uw + ux1);
        }
    }
}

// Whether the encoder filters the reconstruction: a reference picture at an even temporal
// position, or a picture whose intra macroblocks the layer above predicts from. A picture coded
// under the degradation's skip request is filtered too: its slices still signal filtering, so
// a decoder's reference is the filtered one and an unfiltered reference here would drift.
bool DeblockedInLoop(const KemH264EncSqLyrData* layer, const KemH264EncPictureLayer* sl)
{
    const bool forUpper = layer->upper && layer->pps->constrained_intra_pred_flag == 0;
    return sl->reconstruction && ((sl->isReference && sl->temporalPosition % 2 == 0) || forUpper);
}

uint8_t JobDeblockingIdc(const KemH264EncSliceJob* job);

// Slices of idc 0 filter the edges to the ranges of other jobs, which may still be coding
// them: with several threads such a picture is filtered after all jobs, in raster order.
bool DeblockedAfterJobs(const KemH264EncSliceJob* job)
{
    return job->encoder->threads >= 2 && JobDeblockingIdc(job) == 0;
}

// Over a layer of its own size, a macroblock that codes no levels but takes the lower one's
// (intra from the layer below, or inter with the lower residual) has the lower macroblock's QPs:
// a decoder scales and filters it with them, whatever QP the slice had.
void TakeLowerQps(KemH264EncSqLyrData* layer, uint32_t firstMb, uint32_t lastMb)
{
    if (!layer->lower || ScalabilityType(layer) != 0)
        return;
    for (uint32_t mb = firstMb; mb <= lastMb; ++mb)
    {
        KemH264MbRecord* r = &layer->mbRecords[mb];
        const bool inherits = (r->kind >= KemH264MbKindInter && r->residualPredictionFlag) ||
                              (r->kind == KemH264MbKindIntraBaseLayer && r->baseModeFlag);
        if (inherits && r->codedBlockPattern == 0)
        {
            r->qp = layer->lower->mbRecords[mb].qp;
            r->qpChroma = layer->lower->mbRecords[mb].qpChroma;
        }
    }
}

// Marks the macroblocks of a finished slice and deblocks them (and the slice's part of the
// picture that inter-layer intra prediction of the layer above reads).
void FinishSlice(KemH264EncSliceJob* job, const KemH264SliceContext* ctx, uint32_t firstMb, uint32_t lastMb,
                 uint8_t idc)
{
    KemH264EncPictureState* encoder = job->encoder;
    KemH264EncSqLyrData* layer = job->layer;
    KemH264EncPictureLayer* sl = job->slices;
    KemMutexLock(&encoder->lock);
    const uint32_t sliceIndex = encoder->sliceCounter++;
    KemMutexUnlock(&encoder->lock);
    for (uint32_t mb = firstMb; mb <= lastMb; ++mb)
    {
        KemH264MbRecord* r = &layer->mbRecords[mb];
        r->sliceIndex = uint8_t(sliceIndex);
        r->deblockingFilterIdc = idc;
        r->alphaOffset2 = int8_t(ctx->alphaOffsetDiv2 * 2);
        r->betaOffset2 = int8_t(ctx->betaOffsetDiv2 * 2);
    }
    TakeLowerQps(layer, firstMb, lastMb);
    if (DeblockedInLoop(layer, sl) && !DeblockedAfterJobs(job))
        KemH264DeblockMacroblocks(sl->reconstruction, layer->mbRecords, layer->availability, layer->widthMbs, firstMb,
                                  lastMb, StrengthMode(layer));
    if (layer->upper && sl->interLayerIntra && layer->upper->header.disableInterLayerDeblockingFilterIdc != 1)
    {
        const KemH264LayerHeaderState* up = &layer->upper->header;
        KemH264DeblockInterLayer(sl->interLayerIntra, layer->mbRecords, layer->widthMbs, layer->availability, firstMb,
                                 lastMb, up->disableInterLayerDeblockingFilterIdc,
                                 up->interLayerSliceAlphaC0OffsetDiv2 * 2, up->interLayerSliceBetaOffsetDiv2 * 2,
                                 StrengthMode(layer));
    }
}

// Deblocking idc of the job's slices (before the per-slice rule for later base-layer slices).
// An AVC decoder refuses idc 3, so AVC slices keep slice edges unfiltered (2) instead of
// filtering them in a second stage.
uint8_t JobDeblockingIdc(const KemH264EncSliceJob* job)
{
    // The slice-header writer signals 0 for the upper temporal layers of modes 3 and 4; the
    // records must say what the stream says.
    const KemH264LayerHeaderState* header = &job->layer->header;
    if (header->nal.temporal_id > 2 || (header->temporalLayeringMode >= 3 && header->nal.temporal_id >= 2) ||
        job->slices->deblockAllEdges)
        return 0;
    if (!IsSvcSlice(job->layer))
        return 2;
    return job->layerIndex > 0 || job->encoder->twoStageDeblocking ? 3 : 2;
}

// A job at the start of its range for this picture.
void StartJob(KemH264EncSliceJob* job, KemH264EncPictureState* encoder, KemH264EncSqLyrData* layer, uint32_t thread,
              KemH264EncGetBufferFunc getBuffer, KemH264EncDeliverBufferFunc deliverBuffer, void* callbackContext,
              uint32_t layerIndex, bool startCodes)
{
    *job = KemH264EncSliceJob{};
    job->encoder = encoder;
    job->layer = layer;
    job->slices = &encoder->layers[layerIndex];
    job->thread = thread;
    job->getBuffer = getBuffer;
    job->deliverBuffer = deliverBuffer;
    job->callbackContext = callbackContext;
    job->layerIndex = layerIndex;
    job->startCodes = startCodes;
    job->firstSliceOfRange = 1;
}

// Hands a slice back with where it belongs: its thread, and whether the thread's range ends with
// it (coded to its end, or given up after this buffer).
void Deliver(KemH264EncSliceJob* job, KemH264EncOutputBuffer* buffer)
{
    buffer->thread = job->thread;
    const bool ends = job->rangeDone || job->noBuffer;
    buffer->endOfBand = !ends ? 0 : job->oneSlice ? KemH264EndOfLayer : KemH264EndOfBand;
    job->deliverBuffer(job->callbackContext, buffer, job->layerIndex);
}

// The picture QP from the layer's rate control, unless graceful degradation drops an
// enhancement picture: everything dropped, or this temporal layer switched off while the layer
// below is coded finely enough to stand in for it. The degradation then steps its levels.
void ChoosePictureQp(KemH264EncPictureState* encoder, const KemH264EncSqLyrData* layer, KemH264EncPictureLayer* sl,
                     uint32_t layerIndex)
{
    if (!sl->rateControl)
        return;
    KemH264GdState* gd = sl->gd && sl->gd->enabled ? sl->gd : nullptr;
    const uint32_t d = layer->header.nal.dependency_id % KEM_H264_GD_MAX_SPATIAL_LAYERS;
    const uint32_t t = sl->rcPicture.temporalId % KEM_H264_GD_MAX_TEMPORAL_LAYERS;
    sl->drop = gd && layerIndex > 0 &&
               (gd->flag || (!gd->temporalLayerEnabled[d][t] && encoder->layers[layerIndex - 1].pictureQp < 38));
    if (!sl->drop)
    {
        int32_t qp = sl->pictureQp;
        if (KemRCGetFrameQP(sl->rateControl, &sl->rcPicture, gd, &qp) == KEM_H264_STATUS_OK)
            sl->pictureQp = qp;
    }
    if (gd)
        KemGdCalculateNextLevel_(gd, d, t, sl->drop ? nullptr : sl->rateControl);
}

void UpdateRateControl(void* state, uint32_t, uint32_t bits, uint32_t headerBits)
{
    KemH264EncPictureLayer* sl = static_cast<KemH264EncPictureLayer*>(state);
    KemRCUpdateFrame_(sl->rateControl, &sl->rcPicture, bits + headerBits, 0);
}

} // namespace

uint32_t KemH264EncodeLayerAsOneSlice(KemH264EncPictureState* encoder, KemH264EncSqLyrData* layer,
                                      KemH264EncGetBufferFunc getBuffer, KemH264EncDeliverBufferFunc deliverBuffer,
                                      void* callbackContext, uint32_t layerIndex, bool startCodes)
{
    KemH264EncPictureLayer* sl = &encoder->layers[layerIndex];
    KemH264SliceContext* ctx = sl->contexts[0];
    // The first context takes the whole layer for this picture; the balanced ranges come back
    // for the next one.
    const uint32_t first = ctx->firstMb, last = ctx->lastMb, threads = encoder->threads;
    ctx->firstMb = 0;
    ctx->lastMb = layer->numMbs - 1;
    ctx->bytesWritten = ctx->qpSum = ctx->mbsCoded = 0;
    encoder->threads = 1;
    encoder->finishedJobs = 0;
    KemH264SliceHeaderInitDefaults(&layer->header, layer->dpb.numRefIdxL0, &sl->headers[0]);
    KemH264EncSliceJob* job = &encoder->jobs[0];
    StartJob(job, encoder, layer, 0, getBuffer, deliverBuffer, callbackContext, layerIndex, startCodes);
    job->oneSlice = 1;
    KemH264EncodeSliceJob(job);
    WaitJobsDone(encoder);
    encoder->threads = threads;
    ctx->firstMb = first;
    ctx->lastMb = last;
    return ctx->bytesWritten;
}

void KemH264EncodeSliceJob(void* argument)
{
    KemH264EncSliceJob* job = static_cast<KemH264EncSliceJob*>(argument);
    KemH264EncPictureState* encoder = job->encoder;
    KemH264EncSqLyrData* layer = job->layer;
    KemH264EncPictureLayer* sl = job->slices;
    const uint32_t t = job->thread;
    KemH264SliceContext* ctx = sl->contexts[t];
    const bool cabac = IsCabac(layer);
    const uint8_t jobIdc = JobDeblockingIdc(job);
    const uint32_t w = layer->widthMbs;
    // The range's time runs from the job's own start on the processor time of the thread that
    // codes it (the contexts' clock): a helper that wakes late or is held off its processor is no
    // slower at coding, and counting its wait as its own time moved its macroblocks to the
    // caller, which never waits to start, picture after picture, until the caller's range held
    // the most work and set the picture's pace. On a busy machine the wall-clock times of the
    // ranges followed the scheduler, not the work: the ranges' costs stayed 20 to 30 % apart.
    KemH264SliceContextStartTiming(ctx);
    ResetRange(layer, sl->sliceStarts, ctx->firstMb, ctx->lastMb);

    while (ctx->mbsCoded <= ctx->lastMb - ctx->firstMb)
    {
        const uint32_t firstMb = ctx->firstMb + ctx->mbsCoded;
        uint8_t idc = jobIdc;
        // A base-layer slice whose top neighbours all lie in this range may filter across its
        // edges at once: the macroblocks there are final.
        if (job->layerIndex == 0 && firstMb >= ctx->firstMb + w && idc != 0)
            idc = encoder->twoStageDeblocking && IsSvcSlice(layer) ? 3 : 0;
        if (!job->firstSliceOfRange && layer->lower)
            KemH264DeriveMbFromLower(ScalabilityType(layer), layer->mbRecords, layer->lower->mbRecords, firstMb,
                                     firstMb + 1, 0, 0, w, layer->heightMbs, layer->lower->widthMbs);
        // Only this range's entries change, so that no other job's availability is written while
        // it reads it; the other ranges mark their own starts.
        KemMutexLock(&encoder->lock);
        KemH264MarkSliceStart(layer->availability, sl->sliceStarts, firstMb, w, ctx->lastMb + 1);
        // Bounded by the range, the marking leaves out the end of the slice's first row-run when
        // the range ends right there: that macroblock keeps its top-right neighbour, the slice's
        // first macroblock, as a decoder sees it.
        if (firstMb % w != 0 && firstMb + w == ctx->lastMb + 1)
            layer->availability[ctx->lastMb] |= KemH264AvailableTopRight;
        KemMutexUnlock(&encoder->lock);

        KemH264EncOutputBuffer* buffer = job->getBuffer(job->callbackContext, job->layerIndex, job->thread);
        if (!buffer)
        {
            job->noBuffer = 1;
            break;
        }
        const uint32_t reserve = ReserveBytes(cabac);
        if (!buffer->data || buffer->size <= KEM_H264_BITSTREAM_SPARE_BYTES + reserve)
        {
            // Too small to hold any macroblock safely: given back empty, the range stays uncoded.
            buffer->written = 0;
            job->noBuffer = 1;
            Deliver(job, buffer);
            break;
        }
        const uint32_t capacity = buffer->size - KEM_H264_BITSTREAM_SPARE_BYTES;
        uint32_t limit = capacity - reserve;
        if (!job->oneSlice && encoder->sliceLimitBytes && encoder->sliceLimitBytes < limit)
            limit = encoder->sliceLimitBytes;
        // The loops stop once a slice reaches the limit and then end it: the end must fit too.
        if (!job->oneSlice && buffer->sliceLimit && buffer->sliceLimit < limit + SliceEndBytes(cabac))
            limit = buffer->sliceLimit > SliceEndBytes(cabac) ? buffer->sliceLimit - SliceEndBytes(cabac) : 1;
        KemH264BitstreamInit(&ctx->bitstream, buffer->data, capacity);
        KemH264BitstreamReset(&ctx->bitstream);
        ctx->outputBuffer = buffer;
        if (t == 0)
            sl->outputBufferSize = buffer->size;

        uint32_t lastMb = firstMb;
        const uint32_t codedBefore = ctx->mbsCoded;
        const uint32_t status = EncodeSlice(job, ctx, firstMb, limit, idc, &lastMb);
        if (status != KEM_H264_STATUS_OK || ctx->mbsCoded == codedBefore)
        {
            ctx->mbsCoded = codedBefore;
            buffer->written = 0;
            job->noBuffer = 1;
            Deliver(job, buffer);
            break;
        }
        const uint32_t bytes = ctx->bitstream.bytePosition;
        ctx->bytesWritten += bytes;
        buffer->written = bytes;
        if (ctx->mbsCoded > ctx->lastMb - ctx->firstMb)
            job->rangeDone = 1;
        Deliver(job, buffer);
        ctx->outputBuffer = nullptr;
        FinishSlice(job, ctx, firstMb, lastMb, idc);
        job->firstSliceOfRange = 0;
    }

    KemH264EncSqLyrData* upper = layer->upper;
    if (upper && job->rangeDone && upper->header.nal.no_inter_layer_pred_flag == 0)
    {
        DeriveUpperRange(layer, upper, ctx->firstMb, ctx->lastMb);
        PrepareUpperAnalysis(job, upper, ctx->firstMb, ctx->lastMb);
    }
    KemH264SliceContextStopTiming(ctx);
    // The lower layer's planes, in the time the slower ranges still take.
    if (encoder->pendingPlanes && encoder->pendingPlanesFor == job->layerIndex)
        FillHalfSampleChunks(encoder->pendingPlanes, encoder->pendingPlanesHeight, &encoder->pendingPlanesNext,
                             encoder->pendingPlanesRows + t * encoder->pendingPlanesRowElements);
    FinishJob(job);
}

void KemH264EncPictureStateKeepCrewAwake(KemH264EncPictureState* state, bool awake)
{
    if (state)
        state->crewAwake.store(awake ? 1 : 0, std::memory_order_relaxed);
}

bool KemH264EncPictureStateRunTogether(KemH264EncPictureState* state, void (*job)(void*, uint32_t), void* argument,
                                       uint32_t count)
{
    if (!state || !job || count == 0 || count > KemH264MaxSliceThreads || (count > 1 && state->crewMembers + 1 < count))
        return false;
    if (count == 1)
    {
        job(argument, 0);
        return true;
    }
    // Each thread runs one task at a time and a task ends only once all have met at their
    // barriers, so the count − 1 members woken and the caller run them side by side.
    TogetherTask tasks[KemH264MaxSliceThreads];
    void* arguments[KemH264MaxSliceThreads];
    std::atomic<uint32_t> left{count};
    for (uint32_t i = 0; i < count; ++i)
    {
        tasks[i] = TogetherTask{state, job, argument, i, &left};
        arguments[i] = &tasks[i];
    }
    Dispatch(state, TogetherTaskJob, arguments, count);
    WaitJobsDone(state);
    return true;
}

bool KemH264EncPictureStateConstruct(KemH264EncPictureState* state, uint32_t threads, KemThreadPool* pool,
                                     KemAllocator* allocator)
{
    if (!state || !allocator || threads == 0 || threads > KemH264MaxSliceThreads || (threads > 1 && !pool))
        return false;
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    state->allocator = allocator;
    state->pool = pool;
    state->threads = threads;
    if (!KemMutexConstruct(&state->lock))
        return false;
    if (!KemSemaphoreConstruct(&state->jobsDone, 0))
    {
        KemMutexDestruct(&state->lock);
        return false;
    }
    if (!CrewStart(state))
    {
        KemSemaphoreDestruct(&state->jobsDone);
        KemMutexDestruct(&state->lock);
        return false;
    }
    return true;
}

namespace
{

void LayerDestruct(KemH264EncPictureState* state, KemH264EncPictureLayer* sl, uint32_t numMbs)
{
    KemAllocator* a = state->allocator;
    for (uint32_t t = 0; t < KemH264MaxSliceThreads; ++t)
    {
        if (sl->contexts[t])
        {
            KemH264SliceContextDestruct(sl->contexts[t]);
            KemAllocatorDeallocate(a, sl->contexts[t], sizeof(KemH264SliceContext));
        }
        if (sl->cabacWriters[t])
            KemAllocatorDeallocate(a, sl->cabacWriters[t], sizeof(KemH264EncCabacWriter));
    }
    for (uint8_t* map : {sl->sliceStarts, sl->refreshMap, sl->demandMap})
        if (map)
            KemAllocatorDeallocate(a, map, numMbs);
    std::memset(static_cast<void*>(sl), 0, sizeof *sl);
}

uint32_t LayerMbs(const KemH264EncPictureLayer* sl)
{
    return sl->contexts[0] ? sl->contexts[sl->threads - 1]->lastMb + 1 : 0;
}

} // namespace

void KemH264EncPictureStateFinishPlanes(KemH264EncPictureState* state)
{
    if (state && state->allocator)
        FinishPendingPlanes(state);
}

void KemH264EncPictureStateDestruct(KemH264EncPictureState* state)
{
    if (!state || !state->allocator)
        return;
    CrewStop(state);
    FinishPendingPlanes(state, false);
    for (KemH264EncPictureLayer& sl : state->layers)
        if (sl.threads)
            LayerDestruct(state, &sl, LayerMbs(&sl));
    KemSemaphoreDestruct(&state->jobsDone);
    KemMutexDestruct(&state->lock);
    state->allocator = nullptr;
}

bool KemH264EncPictureLayerConstruct(KemH264EncPictureState* state, uint32_t layerIndex,
                                     const KemH264EncSqLyrData* layer)
{
    if (!state || !layer || layerIndex >= KemH264MaxEncLayers || layer->numMbs < state->threads ||
        state->layers[layerIndex].threads)
        return false;
    KemH264EncPictureLayer* sl = &state->layers[layerIndex];
    KemAllocator* a = state->allocator;
    const uint32_t n = state->threads, numMbs = layer->numMbs;
    bool ok = true;
    for (uint8_t** map : {&sl->sliceStarts, &sl->refreshMap, &sl->demandMap})
    {
        *map = static_cast<uint8_t*>(KemAllocatorAllocate(a, numMbs));
        ok = ok && *map;
        if (*map)
            std::memset(*map, 0, numMbs);
    }
    for (uint32_t t = 0; ok && t < n; ++t)
    {
        void* c = KemAllocatorAllocate(a, sizeof(KemH264SliceContext));
        sl->contexts[t] = c ? KemH264SliceContextConstruct(static_cast<KemH264SliceContext*>(c), a) : nullptr;
        if (c && !sl->contexts[t])
            KemAllocatorDeallocate(a, c, sizeof(KemH264SliceContext));
        void* w = KemAllocatorAllocate(a, sizeof(KemH264EncCabacWriter));
        sl->cabacWriters[t] = w ? new (w) KemH264EncCabacWriter() : nullptr;
        ok = sl->contexts[t] && sl->cabacWriters[t];
        if (ok)
        {
            // A range's time for the balancing is what its coding cost the thread that ran it:
            // a thread held off its processor or waiting (for a wake, an output buffer) is no
            // slower at coding, and counting its wait moved its macroblocks to the others.
            KemH264SliceContextSetClock(sl->contexts[t], KemClockGetThreadCpu());
            sl->contexts[t]->firstMb = uint32_t(uint64_t(numMbs) * t / n);
            sl->contexts[t]->lastMb = uint32_t(uint64_t(numMbs) * (t + 1) / n) - 1;
        }
    }
    sl->threads = n;
    if (!ok)
    {
        // The last context may be missing: size the maps by the layer itself.
        LayerDestruct(state, sl, numMbs);
        return false;
    }
    return true;
}

uint32_t KemH264EncodePicture(KemH264EncPictureState* encoder, KemH264EncSqLyrData* layer,
                              KemH264EncGetBufferFunc getBuffer, KemH264EncDeliverBufferFunc deliverBuffer,
                              void* callbackContext, uint32_t layerIndex, bool startCodes, uint32_t* bitsOut,
                              uint32_t* overheadOut)
{
    if (bitsOut)
        *bitsOut = 0;
    if (overheadOut)
        *overheadOut = 0;
    if (!encoder || !layer || !getBuffer || !deliverBuffer || layerIndex >= KemH264MaxEncLayers || !layer->pps ||
        !layer->mbRecords || !layer->availability)
        return KEM_H264_STATUS_INVALID_VALUE;
    // Planes left for another layer's jobs are made now: this layer's next picture may read them.
    if (encoder->pendingPlanesFor != layerIndex)
        FinishPendingPlanes(encoder);
    KemH264EncPictureLayer* sl = &encoder->layers[layerIndex];
    const uint32_t n = encoder->threads;
    if (sl->threads != n || LayerMbs(sl) != layer->numMbs || !encoder->coder[layerIndex].codeMb)
        return KEM_H264_STATUS_INVALID_VALUE;

    ChoosePictureQp(encoder, layer, sl, layerIndex);

    encoder->finishedJobs = 0;
    encoder->sliceCounter = 0;
    for (uint32_t t = 0; t < n; ++t)
    {
        KemH264SliceContext* ctx = sl->contexts[t];
        ctx->bytesWritten = ctx->qpSum = ctx->mbsCoded = 0;
        KemH264SliceHeaderInitDefaults(&layer->header, layer->dpb.numRefIdxL0, &sl->headers[t]);
        StartJob(&encoder->jobs[t], encoder, layer, t, getBuffer, deliverBuffer, callbackContext, layerIndex,
                 startCodes);
    }
    // A dropped enhancement picture still goes out (the layers above and the decoder's
    // reference chain need it) but costs next to nothing: one slice, one thread.
    const bool degraded = layerIndex > 0 && sl->drop;
    uint32_t status = KEM_H264_STATUS_OK;
    uint32_t bytes = 0, qpSum = 0, mbs = 0;
    if (degraded)
    {
        if (!encoder->coder[layerIndex].codeRestMb)
            return KEM_H264_STATUS_INVALID_VALUE;
        bytes = KemH264EncodeLayerAsOneSlice(encoder, layer, getBuffer, deliverBuffer, callbackContext, layerIndex,
                                             startCodes);
        const KemH264SliceContext* ctx = sl->contexts[0];
        if (ctx->mbsCoded != layer->numMbs)
            status = KEM_H264_STATUS_OUTPUT_CALLBACK_NO_MEMORY;
        qpSum = ctx->qpSum;
        mbs = ctx->mbsCoded;
    }
    else if (n < 2)
        KemH264EncodeSliceJob(&encoder->jobs[0]);
    else
    {
        // The caller codes a range itself rather than sleeping while n − 1 members wake, and then
        // the ranges of members that have not started yet: a range is the same stream whichever
        // thread codes it (each job keeps its own context and output band).
        void* arguments[KemH264MaxSliceThreads];
        for (uint32_t t = 0; t < n; ++t)
            arguments[t] = &encoder->jobs[t];
        Dispatch(encoder, KemH264EncodeSliceJob, arguments, n);
    }
    if (!degraded)
        WaitJobsDone(encoder);
    FinishPendingPlanes(encoder);

    for (uint32_t t = 0; !degraded && t < n; ++t)
    {
        const KemH264SliceContext* ctx = sl->contexts[t];
        if (ctx->mbsCoded != ctx->lastMb - ctx->firstMb + 1)
            status = KEM_H264_STATUS_OUTPUT_CALLBACK_NO_MEMORY;
        bytes += ctx->bytesWritten;
        qpSum += ctx->qpSum;
        mbs += ctx->mbsCoded;
    }
    sl->movedMbs = 0;
    // A job that ended without a buffer says nothing of its thread's speed.
    if (n >= 2 && status == KEM_H264_STATUS_OK && !degraded)
    {
        uint32_t first[KemH264MaxSliceThreads], last[KemH264MaxSliceThreads];
        uint64_t elapsed[KemH264MaxSliceThreads];
        for (uint32_t t = 0; t < n; ++t)
        {
            first[t] = sl->contexts[t]->firstMb;
            last[t] = sl->contexts[t]->lastMb;
            elapsed[t] = sl->contexts[t]->sliceElapsedTicks;
        }
        sl->movedMbs = KemH264BalanceSliceRanges(first, last, elapsed, n, layer->widthMbs, layer->heightMbs);
        for (uint32_t t = 0; t < n; ++t)
        {
            sl->contexts[t]->firstMb = first[t];
            sl->contexts[t]->lastMb = last[t];
        }
    }
    sl->qpSum = qpSum;
    sl->bytes = bytes;
    sl->mbsCoded = mbs;
    sl->slicesInPicture = encoder->sliceCounter;
    const uint32_t overhead =
        encoder->overheadCallback
            ? encoder->overheadCallback(encoder->overheadContext, layerIndex, bytes, encoder->sliceCounter)
            : KemH264PacketOverheadEstimate(bytes, sl->outputBufferSize, n, encoder->splitBySize != 0,
                                            encoder->sliceCounter, encoder->overheadPerPacket);
    if (bitsOut)
        *bitsOut = bytes * 8;
    if (overheadOut)
        *overheadOut = overhead;
    // The rate control does not count a dropped picture as one it chose.
    if (layer->rateControl && !degraded)
    {
        sl->rcPicture.mbQpSum = qpSum;
        sl->rcPicture.numMbs = layer->numMbs;
        // The update reaches this layer's rate control through the state word for this call.
        void* const state = layer->rateControl->state;
        layer->rateControl->state = sl;
        const KemH264LayerCallbacks callbacks{sl->rateControl ? UpdateRateControl : nullptr, nullptr, nullptr};
        KemH264EncSqLyrDataAfterPicture(layer->rateControl, layer, sl->pictureFlags, bytes * 8, overhead * 8,
                                        &callbacks);
        layer->rateControl->state = state;
    }

    KemH264Picture* recon = sl->reconstruction;
    const bool forUpper = layer->upper && layer->pps->constrained_intra_pred_flag == 0;
    sl->deblockedInLoop = DeblockedInLoop(layer, sl) ? 1 : 0;
    // The one slice of a degraded picture was coded alone, so it was filtered as it finished.
    if (sl->deblockedInLoop && !degraded && DeblockedAfterJobs(&encoder->jobs[0]))
        KemH264DeblockMacroblocks(recon, layer->mbRecords, layer->availability, layer->widthMbs, 0, layer->numMbs - 1,
                                  StrengthMode(layer));
    if (sl->deblockedInLoop && JobDeblockingIdc(&encoder->jobs[0]) == 3)
        KemH264DeblockSliceBoundaries(recon, layer->mbRecords, layer->availability, layer->widthMbs, layer->numMbs,
                                      StrengthMode(layer));
    if (recon && sl->isReference)
        KemH264DpbStorePicture(&layer->dpb, recon);
    // The reference's borders, and those of the picture that inter-layer intra prediction of the
    // layer above reads around its macroblocks, in one hand-over.
    const bool extendRecon = recon && ((sl->isReference && layer->header.nal.temporal_id != 3) || forUpper);
    KemH264Picture* extend[2];
    uint32_t extended = 0;
    if (extendRecon)
        extend[extended++] = recon;
    if (sl->interLayerIntra && !(extendRecon && sl->interLayerIntra == recon))
        extend[extended++] = sl->interLayerIntra;
    ExtendBorders(encoder, extend, extended);
    if (extendRecon)
    {
        // Without its half-sample planes the reference would predict wrongly: the picture fails.
        // Those of a layer with a layer above wait for that layer's jobs, which take them up
        // as their ranges end: the layer's next picture is the first to read them.
        const uint32_t upper = layerIndex + 1;
        const bool deferred = sl->isReference && recon->hasHalfSamplePlanes && recon->halfSample[0] &&
                              layer->upper && n >= 2 && encoder->pool && upper < KemH264MaxEncLayers &&
                              encoder->layers[upper].threads == n && encoder->coder[upper].codeMb &&
                              DeferHalfSamplePlanes(recon, encoder, upper);
        if (sl->isReference && recon->hasHalfSamplePlanes && recon->halfSample[0] && !deferred &&
            !MakeHalfSamplePlanes(recon, encoder) && status == KEM_H264_STATUS_OK)
            status = KEM_H264_STATUS_NO_MEMORY;
    }

    ++sl->pictureCounter;
    if (layer->header.nal.use_ref_base_pic_flag)
        ++sl->keyPictureCounter;
    if (!layer->lower && layer->header.nal.temporal_id == 0 && layer->intraRefreshStep)
        KemH264UpdateIntraRefresh(layer->mbRecords, layer->numMbs, layer->intraRefreshStep, &sl->refreshPhase,
                                  sl->refreshMap, sl->refreshOnDemand ? sl->demandMap : nullptr);
    return status;
}

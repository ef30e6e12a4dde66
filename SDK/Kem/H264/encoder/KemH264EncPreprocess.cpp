/*
 * Turns a captured picture into what the encoder's layers read: a classified and optionally
 * filtered top picture, the scaled-down layers, half-sample planes, motion-search pyramids and
 * per-block background flags. KemImagePreprocess_ checks the input, sets the per-picture state,
 * runs Worker once per band and then reduces the bands' counters on the calling thread. Worker
 * takes the phases in a fixed order with a barrier wherever a phase reads what other bands have
 * just written. The history in mbInfo, the refresh timers and the two background buffers lives on
 * from picture to picture. Construct must have succeeded before any other call, and the pyramid
 * and runner may be changed only between pictures.
 */
#include "H264/encoder/KemH264EncPreprocess.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/encoder/KemH264EncSpinWait.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/encoder/KemH264GracefulDegradation_.h"
#include "H264/encoder/KemH264Hme.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"
#include "Video/KemVideoBlockKernels.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
// While layerPictureCount is below this, RefinePhase records the copy phase's own flags for the
// top layer, and FilterPhase without a pre-filter leaves isolated background blocks alone.
constexpr uint32_t kStartupPictures = 24;

// Rounds up, so a partly filled macroblock counts as a whole one: 360 rows of 16 give (360 + 15) /
// 16 = 23. b must not be 0, and a + b - 1 must fit 32 bits.
uint32_t CeilDiv(uint32_t a, uint32_t b)
{
    return (a + b - 1) / b;
}

// Rows [first, end) of a layer whose macroblock rows are scaled down by 2^layer from the top.
void LayerRows(const KemH264Preprocessor* pp, const KemH264PpBand* band, uint32_t layer, uint32_t* first,
               uint32_t* end)
{
    // Both ends round up in the same way, so neighbouring bands meet without a gap or an overlap.
    // Top rows [0, 5) and [5, 10) become [0, 3) and [3, 5) in layer 1. A narrow band can come out
    // empty here: [5, 6) gives [3, 3), and callers must cope with first == end.
    const uint32_t rows = pp->layers[layer].heightMbs;
    const uint32_t s = 1u << layer;
    *first = std::min(CeilDiv(band->firstRow, s), rows);
    *end = band->endRow >= pp->layers[0].heightMbs ? rows : std::min(CeilDiv(band->endRow, s), rows);
}

// The bands' meeting point between phases. A band that arrives early watches the generation
// for a while before it sleeps: the phases take tens to hundreds of microseconds, about what a
// wake from sleep costs.
void Barrier(KemH264Preprocessor* pp)
{
    // The count below waits for numThreads arrivals, so every band has to reach every barrier,
    // also one that has no rows in the phase. With one band there is nobody to wait for.
    if (pp->numThreads < 2)
        return;
    // Read before this band is counted. Once it is counted, the last band may open the barrier at
    // any moment; a generation read after that would already be the new one, and this band would
    // wait for a change that does not come.
    const uint32_t generation = pp->barrierGeneration.load(std::memory_order_acquire);
    if (pp->barrierCount.fetch_add(1, std::memory_order_acq_rel) + 1 == pp->numThreads)
    {
        // No band arrives at the next barrier before it sees the new generation.
        pp->barrierCount.store(0, std::memory_order_relaxed);
        {
            // The generation changes under the lock although it is atomic. A band that has tested
            // the predicate and is about to sleep holds this lock, so the change cannot fall
            // between its test and its wait and the notification is not lost.
            std::lock_guard<std::mutex> lock(pp->barrierLock);
            pp->barrierGeneration.store(generation + 1, std::memory_order_release);
        }
        pp->barrierOpen.notify_all();
        return;
    }
    const auto open = [&] { return pp->barrierGeneration.load(std::memory_order_acquire) != generation; };
    if (KemH264EncSpinUntil(open))
        return;
    // The spin ran out without the barrier opening. The predicate is tested again under the lock,
    // so an opening since then returns at once.
    std::unique_lock<std::mutex> lock(pp->barrierLock);
    pp->barrierOpen.wait(lock, open);
}

void PadRows(uint8_t* p, int32_t stride, uint32_t width, uint32_t height, uint32_t padWidth, uint32_t padHeight,
             bool fillRight, bool fillBottom)
{
    // The right margin comes first because the bottom rows below copy padWidth samples, margin
    // included. The bottom copy needs at least one real row, and the right one at least one real
    // column.
    if (padWidth > width)
        for (uint32_t y = 0; y < height; ++y)
        {
            uint8_t* row = p + (ptrdiff_t)y * stride;
            memset(row + width, fillRight ? 128 : row[width - 1], padWidth - width);
        }
    for (uint32_t y = height; y < padHeight; ++y)
    {
        uint8_t* row = p + (ptrdiff_t)y * stride;
        if (fillBottom)
            memset(row, 128, padWidth);
        else
            memcpy(row, p + (ptrdiff_t)(height - 1) * stride, padWidth);
    }
}

// Number of the eight neighbours that exist and pass `test`, plus 2 when the row above or
// below is missing and 2 when the column left or right is missing.
template <typename Test>
uint32_t CountNeighbours(uint32_t mbX, uint32_t mbY, uint32_t widthMbs, uint32_t heightMbs, Test test)
{
    uint32_t n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            if (dx == 0 && dy == 0)
                continue;
            const int x = (int)mbX + dx, y = (int)mbY + dy;
            if (x < 0 || y < 0 || x >= (int)widthMbs || y >= (int)heightMbs)
                continue;
            n += test((uint32_t)y * widthMbs + (uint32_t)x) ? 1 : 0;
        }
    // The bonus makes up for neighbours that cannot exist. A corner has 3 neighbours and reaches
    // at most 3 + 2 + 2 = 7, a block on one side has 5 and also reaches 7, an inner block reaches
    // 8. A picture one row high gets the vertical bonus once, not twice.
    if (mbY == 0 || mbY + 1 >= heightMbs)
        n += 2;
    if (mbX == 0 || mbX + 1 >= widthMbs)
        n += 2;
    return n;
}

// Plain pointers and strides into a picture's samples. It owns nothing and holds only while the
// picture keeps its buffers.
struct Planes
{
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t yStride;
    int32_t cStride;
};

Planes PicturePlanes(KemH264Picture* p)
{
    return Planes{p->y, p->u, p->v, p->lumaStride, p->chromaStride};
}

// Writes every macroblock of the current background picture from the source and leaves its flags
// and SAD in mbInfo for RefinePhase. Rows are drawn from a shared counter, so a band may write
// rows outside firstRow … endRow; only after the following barrier can a band rely on its own rows
// being done.
void CopyPhase(KemH264Preprocessor* pp, KemH264PpBand* band)
{
    const KemH264PpSettings& s = pp->settings;
    const KemH264PpLayer& top = pp->layers[0];
    const Planes out = PicturePlanes(&pp->background[pp->current]);
    const bool refValid = pp->backgroundValid[pp->reference] != 0;
    const Planes ref = PicturePlanes(&pp->background[pp->reference]);
    // Selects the plain comparison instead of the temporal filter when background detection is
    // off, or when the degradation is active with the forced spatial setting and the picture has
    // temporal index 3. Both functions take the same arguments and write the output block
    // themselves.
    const bool plainCompare = s.preprocess.bkgDetectionEnable == 0 || (s.gdForceSpatial && pp->picture.gdActive &&
                                                                       pp->picture.temporalId == 3);
    const KemVideoCompareMacroblockFunc classify =
        plainCompare ? KemVideoKernels.compareMacroblock : KemVideoKernels.temporalFilterMacroblock;
    // Every block is classified on its own and the band's counts are sums and maxima, so the
    // bands take rows as they come: a band thread that wakes late finds fewer rows left instead
    // of holding every band at the barrier after the phase.
    for (uint32_t mbY; (mbY = pp->copyNextRow.fetch_add(1, std::memory_order_relaxed)) < top.heightMbs;)
        for (uint32_t mbX = 0; mbX < top.widthMbs; ++mbX)
        {
            const uint32_t mb = mbY * top.widthMbs + mbX;
            const uint8_t* sy = pp->srcY + (ptrdiff_t)mbY * 16 * pp->srcYStride + mbX * 16;
            const uint8_t* su = pp->srcU + (ptrdiff_t)mbY * 8 * pp->srcChromaStride + mbX * 8;
            const uint8_t* sv = pp->srcV + (ptrdiff_t)mbY * 8 * pp->srcChromaStride + mbX * 8;
            uint8_t* oy = out.y + (ptrdiff_t)mbY * 16 * out.yStride + mbX * 16;
            uint8_t* ou = out.u + (ptrdiff_t)mbY * 8 * out.cStride + mbX * 8;
            uint8_t* ov = out.v + (ptrdiff_t)mbY * 8 * out.cStride + mbX * 8;
            KemH264PpMbInfo& info = pp->mbInfo[mb];
            // Without a valid reference there is nothing to classify against: luma goes through
            // the range, offset and gain step, chroma is copied, and flags and SAD are zero. The
            // zero SAD means "not measured"; RefinePhase tests refValid itself and does not take
            // it for a still block.
            if (!refValid)
            {
                KemVideoKernels.weightBlock16x16(sy, pp->srcYStride, oy, out.yStride, s.lumaMin, s.lumaMax,
                                                 s.lumaOffset, s.lumaGain);
                KemVideoKernels.copy8x8(su, pp->srcChromaStride, ou, out.cStride);
                KemVideoKernels.copy8x8(sv, pp->srcChromaStride, ov, out.cStride);
                // SpatialFilterPhase returns early without a reference, yet the lower layers read
                // topInput whenever a pre-filter mode is set. The unfiltered block is therefore
                // put there now, or they would be scaled from an older picture.
                if (pp->preFilterMode != 0)
                    KemVideoKernels.copy16x16(oy, out.yStride,
                                              pp->topInput.y + (ptrdiff_t)mbY * 16 * pp->topInput.lumaStride + mbX * 16,
                                              pp->topInput.lumaStride);
                info.flags = 0;
                info.sad = 0;
                continue;
            }
            const uint8_t* ry = ref.y + (ptrdiff_t)mbY * 16 * ref.yStride + mbX * 16;
            const uint8_t* ru = ref.u + (ptrdiff_t)mbY * 8 * ref.cStride + mbX * 8;
            const uint8_t* rv = ref.v + (ptrdiff_t)mbY * 8 * ref.cStride + mbX * 8;
            uint32_t dc = 0;
            const uint8_t flags =
                classify(&s.preprocess, sy, su, sv, pp->srcYStride, pp->srcChromaStride, ry, ru, rv, ref.yStride,
                         ref.cStride, oy, ou, ov, out.yStride, out.cStride, &dc, s.lumaMin, s.lumaMax, s.lumaOffset,
                         s.lumaGain, band->scratch);
            // The kernel leaves the pre-filtered source block in the scratch when it filters.
            const uint8_t* measured = s.lumaGain != 0 ? band->scratch : sy;
            // The scratch block is packed 16 samples wide, unlike the source with its picture
            // stride. It belongs to the band, so bands classifying at the same time do not
            // overwrite each other's.
            const int32_t measuredStride = s.lumaGain != 0 ? 16 : pp->srcYStride;
            // Measured between the input and the reference, not on the block that classify has
            // just written to the output, so it shows how much the source itself changed.
            const uint32_t sad = KemVideoKernels.sad16x16(measured, measuredStride, ry, ref.yStride);
            // Other bits that classify may return are dropped here; RefinePhase adds the remaining
            // ones from the block's history.
            info.flags = flags & (KemPpBackground | KemPpFlat);
            info.sad = sad;
            if ((flags & KemPpBackground) == KemPpBackground)
                ++band->backgroundBlocks;
            band->maxSad = std::max(band->maxSad, sad);
        }
}

// Combines the copy phase's result with each block's history to decide what is background. It
// reads the SAD of neighbours in other bands, which stays fixed during this phase, but changes
// only the records of its own rows. The refined flags stay in mbInfo, while the layer's record in
// top.flags may differ from them.
void RefinePhase(KemH264Preprocessor* pp, KemH264PpBand* band)
{
    KemH264PpLayer& top = pp->layers[0];
    const KemH264PpSettings& s = pp->settings;
    const bool refValid = pp->backgroundValid[pp->reference] != 0;
    const bool key = pp->picture.baseKind == 0;
    const bool startup = pp->picture.layerPictureCount < kStartupPictures;
    // In this configuration the history is bypassed: with a valid reference the copy phase's flags
    // stand, and nonBackgroundAge and stillCount are not touched.
    const bool sharingWithoutAfr = s.windowSharing && !s.afrEnable;
    // This threshold is not constant: KemImagePreprocess_ may replace it from the SAD histogram
    // after a picture, so a block is judged with the value left by earlier pictures.
    const uint32_t thr = s.preprocess.bkgDetectionLumaBlkThresh;
    // The number of still key pictures a block needs before the one that makes it background: with
    // 6 the seventh in a row does it, with 0 the first.
    const uint32_t shift = s.bkgRefineShift ? 6 : 0;
    for (uint32_t mbY = band->firstRow; mbY < band->endRow; ++mbY)
        for (uint32_t mbX = 0; mbX < top.widthMbs; ++mbX)
        {
            const uint32_t mb = mbY * top.widthMbs + mbX;
            KemH264PpMbInfo& info = pp->mbInfo[mb];
            const uint8_t copyFlags = info.flags;
            if (!refValid)
            {
                // Nothing to compare with: every block starts as changed.
                info.stillCount = 0;
                info.nonBackgroundAge = info.nonBackgroundAge + 1;
            }
            else if (!sharingWithoutAfr)
            {
                const uint32_t still = CountNeighbours(mbX, mbY, top.widthMbs, top.heightMbs,
                                                       [&](uint32_t n) { return pp->mbInfo[n].sad < thr; });
                if (key)
                {
                    info.flags |= KemPpKeyPicture;
                    // A block in the grey zone up to twice the threshold is decided by its
                    // surroundings. With a threshold of 100, a SAD of 150 counts as still with 7
                    // quiet neighbours but not with 6, unless the copy phase already gave it the
                    // luma background bit.
                    const bool isStill = info.sad < thr || (info.flags & KemPpLumaBackground) ||
                                         (info.sad < 2 * thr && still > 6);
                    // Held at 0xFFFF, because the cast to 16 bits would otherwise wrap a very long
                    // still run to 0 and take the block out of the background.
                    info.stillCount = isStill ? (uint16_t)std::min<uint32_t>(info.stillCount + 1u, 0xFFFF) : 0;
                    // Quiet history alone is not enough: more than 3 neighbours must be quiet too,
                    // so a single still block in a moving area stays out.
                    if (info.stillCount > shift && still > 3)
                    {
                        info.flags |= KemPpBackground;
                        info.nonBackgroundAge = 0;
                    }
                    else
                    {
                        info.flags &= (uint8_t)~KemPpLumaBackground;
                        ++info.nonBackgroundAge;
                    }
                }
                else if ((info.sad < 2 * thr || (info.flags & KemPpLumaBackground)) && info.backgroundAtKey)
                {
                    // Between key pictures a block can only keep the background state it had at
                    // the last key picture, not gain it. The SAD limit is twice the key picture's,
                    // which gives the state some tolerance to noise; stillCount is left as it is.
                    info.flags |= KemPpBackground;
                    info.nonBackgroundAge = 0;
                }
                else
                {
                    info.flags &= (uint8_t)~KemPpLumaBackground;
                    ++info.nonBackgroundAge;
                }
            }
            int16_t& timer = top.refreshTimer[mb];
            // Stays at 600 while the block changes and falls by one per picture once it is
            // background, down to -240. A block that settled 100 pictures ago is thus at 500.
            // SpatialFilterPhase takes its strength from it.
            timer = info.nonBackgroundAge != 0 ? 600 : (int16_t)std::max(-240, timer - 1);
            // During start-up the layer gets the copy phase's flags, since the history is still
            // too short to judge by; mbInfo keeps the refined ones all the same, so the history
            // builds up from the first picture.
            uint8_t recorded = startup ? (uint8_t)(copyFlags | (key ? KemPpKeyPicture : 0)) : info.flags;
            // With the history bypassed, an exact match with the reference is enough to call the
            // block background.
            if (sharingWithoutAfr && refValid && info.sad == 0)
                recorded |= KemPpBackground;
            top.flags[mb] = recorded;
        }
}

// Counts over mbInfo and not over the layer's flags. FilterPhase clears bits in the latter while
// other bands are counting, so counting there would make the result depend on thread timing.
uint32_t BackgroundNeighbours(const KemH264Preprocessor* pp, uint32_t mbX, uint32_t mbY)
{
    const KemH264PpLayer& top = pp->layers[0];
    return CountNeighbours(mbX, mbY, top.widthMbs, top.heightMbs,
                           [&](uint32_t k) { return (pp->mbInfo[k].flags & KemPpLumaBackground) != 0; });
}

// Background blocks with too few background neighbours lose it; the remaining ones are pulled
// toward the reference. Neighbours are counted over the refined flags, which no band changes here.
void FilterPhase(KemH264Preprocessor* pp, KemH264PpBand* band)
{
    KemH264PpLayer& top = pp->layers[0];
    const KemH264PpSettings& s = pp->settings;
    const uint32_t mode = pp->preFilterMode;
    const bool refValid = pp->backgroundValid[pp->reference] != 0;
    // Without a reference there is nothing to pull towards, and with neither pre-filter nor
    // detection the flags need no cleaning.
    if (!refValid || (mode == 0 && !s.preprocess.bkgDetectionEnable))
        return;
    const bool startup = pp->picture.layerPictureCount < kStartupPictures;
    const Planes cur = PicturePlanes(&pp->background[pp->current]);
    const Planes ref = PicturePlanes(&pp->background[pp->reference]);
    for (uint32_t mbY = band->firstRow; mbY < band->endRow; ++mbY)
        for (uint32_t mbX = 0; mbX < top.widthMbs; ++mbX)
        {
            const uint32_t mb = mbY * top.widthMbs + mbX;
            // The edge bonus of the count applies here: a corner block keeps its flag with 2 of
            // its 3 neighbours (2 + 4 = 6), an inner block needs 6 of 8. Without a pre-filter,
            // start-up pictures skip the test.
            if ((mode != 0 || !startup) && (top.flags[mb] & KemPpLumaBackground) &&
                BackgroundNeighbours(pp, mbX, mbY) < 6)
                top.flags[mb] &= (uint8_t)~KemPpLumaBackground;
            // Filters in place: the current block is both an input and the output. Only this block
            // is written, so bands do not disturb each other, but readers of neighbouring rows
            // must wait for the next barrier. Pictures with a luma gain are left alone.
            if ((top.flags[mb] & KemPpLumaBackground) && s.lumaGain == 0 && s.preprocess.bkgDetectionEnable)
            {
                const ptrdiff_t yo = (ptrdiff_t)mbY * 16 * cur.yStride + mbX * 16;
                const ptrdiff_t co = (ptrdiff_t)mbY * 8 * cur.cStride + mbX * 8;
                const ptrdiff_t ryo = (ptrdiff_t)mbY * 16 * ref.yStride + mbX * 16;
                const ptrdiff_t rco = (ptrdiff_t)mbY * 8 * ref.cStride + mbX * 8;
                KemVideoKernels.snapToReference((int32_t)s.preprocess.temporalFilterStrength, cur.y + yo, cur.u + co,
                                                cur.v + co, cur.yStride, cur.cStride, ref.y + ryo, ref.u + rco,
                                                ref.v + rco, ref.yStride, ref.cStride, cur.y + yo, cur.u + co,
                                                cur.v + co, cur.yStride, cur.cStride, 7);
            }
        }
}

// Pre-filter modes 1 and 2: every luma block of the current picture is low-passed into the top
// layer's input, the stronger the longer the block has been changing. Runs after a barrier, as
// the filter reads two samples into the neighbouring blocks.
void SpatialFilterPhase(KemH264Preprocessor* pp, KemH264PpBand* band)
{
    const uint32_t mode = pp->preFilterMode;
    if (mode == 0 || !pp->backgroundValid[pp->reference])
        return;
    const KemH264PpLayer& top = pp->layers[0];
    const Planes cur = PicturePlanes(&pp->background[pp->current]);
    // The output goes to a separate picture because the filter of the next block still needs this
    // block's unfiltered samples at its side. Only luma is written; chroma stays with the current
    // background picture.
    KemH264Picture& in = pp->topInput;
    for (uint32_t mbY = band->firstRow; mbY < band->endRow; ++mbY)
        for (uint32_t mbX = 0; mbX < top.widthMbs; ++mbX)
        {
            const uint32_t mb = mbY * top.widthMbs + mbX;
            const int32_t T = top.refreshTimer[mb];
            // The strength follows the refresh timer. A changing block (T = 600) gets 660 / 120 +
            // 2 = 7 in mode 2 and 750 / 300 + 2 = 4 in mode 1; at T = 300 it is 5 and 3. A timer
            // below 1 gives 0, which the lower bound further down lifts to 4 or 2.
            int32_t k = T < 1 ? 0 : (mode == 2 ? (T + 60) / 120 + 2 : (T + 150) / 300 + 2);
            if (BackgroundNeighbours(pp, mbX, mbY) < 7 && k <= 2)
                k = 2;
            k = std::max(k, mode == 2 ? 4 : 2);
            // The four conditions turn false at the picture's sides, where there is no
            // neighbouring block to read from.
            KemVideoKernels.blur5x5(cur.y + (ptrdiff_t)mbY * 16 * cur.yStride + mbX * 16, cur.yStride, 16, 16,
                                    in.y + (ptrdiff_t)mbY * 16 * in.lumaStride + mbX * 16, in.lumaStride, 0, mbX > 0,
                                    mbX + 1 < top.widthMbs, mbY > 0, mbY + 1 < top.heightMbs, k);
        }
}

// Layer `layer` rows of this band from the finished layer above, then its macroblock padding.
void DownsamplePhase(KemH264Preprocessor* pp, KemH264PpBand* band, uint32_t layer)
{
    KemH264PpLayer& dst = pp->layers[layer];
    KemH264PpLayer& src = pp->layers[layer - 1];
    // Layer 0 has no picture of its own, so layer 1 is scaled from the current background picture
    // and the others from the layer before them. That source must be complete in all bands, hence
    // Worker's barrier after each layer.
    Planes s = layer == 1 ? PicturePlanes(&pp->background[pp->current]) : PicturePlanes(&src.picture);
    if (layer == 1 && pp->preFilterMode != 0)
    {
        // The layers read the filtered luma.
        s.y = pp->topInput.y;
        // u and v still point to the background picture, since the pre-filter does not produce
        // chroma.
        s.yStride = pp->topInput.lumaStride;
    }
    const Planes d = PicturePlanes(&dst.picture);
    uint32_t firstMb, endMb;
    LayerRows(pp, band, layer, &firstMb, &endMb);
    // Clipped to the real picture height, because the last macroblock row may be partial: 23 rows
    // cover 368 lines of a 360-line layer, and the lines from 360 on are made by padding instead
    // of scaling.
    const uint32_t first = std::min(firstMb * 16, dst.height), end = std::min(endMb * 16, dst.height);
    if (end > first)
    {
        // Tells the kernel whether the picture goes on beyond the band's first and last row. Those
        // rows belong to other bands, which is harmless because the source layer is finished by
        // now.
        const int32_t above = first > 0, below = end < dst.height;
        KemVideoKernels.downscale2Filtered(s.y + (ptrdiff_t)first * 2 * s.yStride, s.yStride,
                                           d.y + (ptrdiff_t)first * d.yStride, d.yStride, (int32_t)dst.width,
                                           (int32_t)(end - first), above, below);
        // The halves are exact: first is a multiple of 16 unless clipped to dst.height, and the
        // constructor makes the layer heights even.
        const uint32_t cFirst = first / 2, cEnd = end / 2;
        if (cEnd > cFirst)
            for (int plane = 0; plane < 2; ++plane)
            {
                const uint8_t* sp = plane == 0 ? s.u : s.v;
                uint8_t* dp = plane == 0 ? d.u : d.v;
                KemVideoKernels.downscale2Filtered(sp + (ptrdiff_t)cFirst * 2 * s.cStride, s.cStride,
                                                   dp + (ptrdiff_t)cFirst * d.cStride, d.cStride,
                                                   (int32_t)dst.width / 2, (int32_t)(cEnd - cFirst), above, below);
            }
    }
    // The margin up to whole macroblocks, band by band (bottom margin by the last band).
    const uint32_t padW = dst.widthMbs * 16, padH = dst.heightMbs * 16;
    if (end > first && padW > dst.width)
    {
        // A margin of 8 or more luma samples is filled with 128, a smaller one repeats the last
        // column: 360 columns padded to 368 are filled, 540 padded to 544 are repeated. Chroma
        // follows the luma decision although its own margin is half as wide.
        const bool fill = padW - dst.width >= 8;
        PadRows(d.y + (ptrdiff_t)first * d.yStride, d.yStride, dst.width, end - first, padW, end - first, fill,
                false);
        PadRows(d.u + (ptrdiff_t)(first / 2) * d.cStride, d.cStride, dst.width / 2, end / 2 - first / 2, padW / 2,
                end / 2 - first / 2, fill, false);
        PadRows(d.v + (ptrdiff_t)(first / 2) * d.cStride, d.cStride, dst.width / 2, end / 2 - first / 2, padW / 2,
                end / 2 - first / 2, fill, false);
    }
    if (endMb == dst.heightMbs && padH > dst.height)
    {
        const bool fill = padH - dst.height >= 8;
        PadRows(d.y, d.yStride, padW, dst.height, padW, padH, false, fill);
        PadRows(d.u, d.cStride, padW / 2, dst.height / 2, padW / 2, padH / 2, false, fill);
        PadRows(d.v, d.cStride, padW / 2, dst.height / 2, padW / 2, padH / 2, false, fill);
    }
}

// Samples beyond each side of the picture that the half-sample planes also cover. The constructor
// sizes the bands' row buffers from it, so the two must change together.
constexpr int32_t kInterpolationMargin = 28;

// Half-sample planes of the references that need them, over this band's rows of each layer and
// the margin around the picture.
void InterpolationPhase(KemH264Preprocessor* pp, KemH264PpBand* band)
{
    for (uint32_t l = 0; l < pp->numLayers; ++l)
    {
        KemH264Picture* p = pp->picture.interpolate[l];
        // A layer takes part only when the caller named a picture for it and that picture has all
        // three half-sample planes.
        if (p == nullptr || p->halfSample[0] == nullptr || p->halfSample[1] == nullptr || p->halfSample[2] == nullptr)
            continue;
        uint32_t firstMb, endMb;
        LayerRows(pp, band, l, &firstMb, &endMb);
        if (endMb <= firstMb)
            continue;
        const int32_t height = (int32_t)p->height, width = (int32_t)p->width;
        // The bands at the top and bottom also take the margin there, so the rows are negative for
        // the first band: -28 is a line in the border above the picture. The picture must
        // therefore have filled borders before this call.
        const int32_t top = firstMb == 0 ? -kInterpolationMargin : (int32_t)firstMb * 16;
        const int32_t bottom = endMb >= pp->layers[l].heightMbs ? height + kInterpolationMargin
                                                                : std::min((int32_t)endMb * 16, height);
        const int32_t regionWidth = width + 2 * kInterpolationMargin;
        // A picture wider than the row buffer allows is skipped instead of overrunning it. For a
        // 1280-wide top layer the region is 1280 + 56 = 1336 and needs 1344 values; the
        // constructor provides 1280 + 56 + 16 = 1352.
        if (bottom <= top || (uint32_t)regionWidth + 8 > band->rowBufferCount)
            continue;
        // One offset serves the luma and all three planes, so they must share stride and layout.
        const ptrdiff_t offset = (ptrdiff_t)top * p->lumaStride - kInterpolationMargin;
        KemH264CodecKernels.halfSamplePlanes(p->y + offset, p->halfSample[0] + offset, p->halfSample[1] + offset,
                                             p->halfSample[2] + offset, p->lumaStride, regionWidth, bottom - top,
                                             band->rowBuffer + 2);
    }
}

bool IsBackground(uint8_t f)
{
    // Asks for every bit of the mask. The tests on KemPpLumaBackground elsewhere ask only for a
    // non-zero result, so the two are not interchangeable.
    return (f & KemPpBackground) == KemPpBackground;
}

// The base layer's luma as the layers read it.
void BaseLuma(const KemH264Preprocessor* pp, const uint8_t** y, int32_t* stride)
{
    // The order of the cases matters: with a single layer the base layer is the top layer, whose
    // luma is the pre-filtered copy when there is one and the background picture otherwise.
    if (pp->numLayers > 1)
    {
        *y = pp->layers[pp->numLayers - 1].picture.y;
        *stride = pp->layers[pp->numLayers - 1].picture.lumaStride;
    }
    else if (pp->preFilterMode != 0)
    {
        *y = pp->topInput.y;
        *stride = pp->topInput.lumaStride;
    }
    else
    {
        *y = pp->background[pp->current].y;
        *stride = pp->background[pp->current].lumaStride;
    }
}

// The rows [first, end) of a pyramid level (shift 1 = half the base layer) that this band
// builds: those below its base-layer rows, everything left over for the last band.
void LevelRows(const KemH264Preprocessor* pp, const KemH264PpBand* band, const KemH264Picture* level, uint32_t shift,
               uint32_t* first, uint32_t* end)
{
    const uint32_t base = pp->numLayers - 1;
    uint32_t firstMb, endMb;
    LayerRows(pp, band, base, &firstMb, &endMb);
    *first = std::min((firstMb * 16) >> shift, level->height);
    *end = endMb == pp->layers[base].heightMbs ? level->height : std::min((endMb * 16) >> shift, level->height);
}

bool ReferenceSearched(const KemH264Preprocessor* pp)
{
    // PyramidPhase and Worker share this test so that the motion search runs only when the
    // reference's levels were taken care of. The picture record does not change during a run, so
    // all bands get the same answer and meet at the same barriers.
    const KemH264PpPicture& p = pp->picture;
    return p.baseUsesHme && pp->hmePyramid != nullptr && p.baseReference != nullptr && !p.idr;
}

// One pyramid level's rows of this band from the finished level above (the base layer for the
// first), for the current picture and, when its levels are stale, the base reference (whose
// levels also get their 32-sample border); every band meets at a barrier after each level.
void PyramidPhase(KemH264Preprocessor* pp, KemH264PpBand* band)
{
    const uint8_t* src;
    int32_t srcStride;
    BaseLuma(pp, &src, &srcStride);
    KemH264Picture* refTop = pp->picture.baseReference;
    const bool buildRef = ReferenceSearched(pp) && pp->picture.buildReferencePyramid;
    // The current picture's and the reference's levels are walked in step; a null refLevel turns
    // off the reference half of the loop, also when its chain ends first.
    KemH264Picture* refLevel = buildRef ? refTop->links[KEM_H264_PYRAMID_LOWER] : nullptr;
    const uint8_t* refSrc = buildRef ? refTop->y : nullptr;
    int32_t refSrcStride = buildRef ? refTop->lumaStride : 0;
    uint32_t shift = 1;
    for (KemH264Picture* level = pp->hmePyramid; level != nullptr; level = level->links[KEM_H264_PYRAMID_LOWER], ++shift)
    {
        uint32_t first, end;
        LevelRows(pp, band, level, shift, &first, &end);
        if (end > first)
            KemVideoKernels.downscale2Box(src + (ptrdiff_t)first * 2 * srcStride, srcStride,
                                          level->y + (ptrdiff_t)first * level->lumaStride, level->lumaStride,
                                          (int32_t)level->width, (int32_t)(end - first));
        if (refLevel != nullptr)
        {
            LevelRows(pp, band, refLevel, shift, &first, &end);
            if (end > first)
            {
                KemVideoKernels.downscale2Box(refSrc + (ptrdiff_t)first * 2 * refSrcStride, refSrcStride,
                                              refLevel->y + (ptrdiff_t)first * refLevel->lumaStride,
                                              refLevel->lumaStride, (int32_t)refLevel->width, (int32_t)(end - first));
                // The band extends only its own rows sideways; the rows above and below the level
                // are added by the band that holds its first or last row.
                KemH264PlaneExtendBorders(refLevel->y + (ptrdiff_t)first * refLevel->lumaStride, refLevel->lumaStride,
                                          refLevel->width, end - first, first == 0, end == refLevel->height,
                                          KEM_H264_PICTURE_LUMA_BORDER);
            }
        }
        Barrier(pp);
        src = level->y;
        srcStride = level->lumaStride;
        if (refLevel != nullptr)
        {
            refSrc = refLevel->y;
            refSrcStride = refLevel->lumaStride;
            refLevel = refLevel->links[KEM_H264_PYRAMID_LOWER];
        }
    }
}

// Every base-layer block of the band: its SAD against the co-located reference block.
void ColocatedPhase(KemH264Preprocessor* pp, KemH264PpBand* band)
{
    const uint32_t b = pp->numLayers - 1;
    const KemH264PpLayer& base = pp->layers[b];
    // Null for an IDR picture or a reference that was turned down before the run; the SADs are
    // then written as 0, so no values of an earlier picture remain.
    const KemH264Picture* ref = pp->picture.baseReference;
    uint32_t first, end;
    LayerRows(pp, band, b, &first, &end);
    const uint8_t* cur;
    int32_t curStride;
    BaseLuma(pp, &cur, &curStride);
    for (uint32_t mbY = first; mbY < end; ++mbY)
        for (uint32_t mbX = 0; mbX < base.widthMbs; ++mbX)
            pp->colocatedSad[mbY * base.widthMbs + mbX] =
                ref == nullptr ? 0
                               : KemVideoKernels.sad16x16(cur + (ptrdiff_t)mbY * 16 * curStride + mbX * 16, curStride,
                                                          ref->y + (ptrdiff_t)mbY * 16 * ref->lumaStride + mbX * 16,
                                                          ref->lumaStride);
}

// The base layer's hierarchical motion search over the band (two passes, all bands meeting
// before each), blocks of background macroblocks left out; with rate-control methods 2 and 3
// the band's SAD sum becomes its motion cost: the co-located SAD, or for a changing block the
// SAD at its searched vector when that moves at least a whole sample and matches better.
void MotionPhase(KemH264Preprocessor* pp, KemH264PpBand* band)
{
    const uint32_t b = pp->numLayers - 1;
    const KemH264PpLayer& base = pp->layers[b];
    const KemH264PpPicture& p = pp->picture;
    uint32_t first, end;
    LayerRows(pp, band, b, &first, &end);
    KemH264HmeLevel* hme = p.hme;
    for (uint32_t mbY = first; mbY < end; ++mbY)
        for (uint32_t mbX = 0; mbX < base.widthMbs; ++mbX)
        {
            // The search works on 8x8 blocks, two by two per macroblock, so the flag goes to four
            // entries. For mbX 3, mbY 1 and k 3 that is column 7 of row 3.
            const uint8_t excluded = IsBackground(base.flags[mbY * base.widthMbs + mbX]) ? 1 : 0;
            for (uint32_t k = 0; k < 4; ++k)
                hme->excluded[(2 * mbY + k / 2) * hme->width + 2 * mbX + k % 2] = excluded;
        }
    const KemH264HmeFrame frame{pp->hmePyramid, p.baseReference, p.baseRecords, base.flags, 1, base.widthMbs};
    const uint32_t firstMb = first * base.widthMbs, lastMb = end * base.widthMbs; // last exclusive
    // The search may look at blocks of other bands, so all exclusions must be in place first. The
    // barriers stand outside the range tests because a band without macroblocks still has to be
    // counted.
    Barrier(pp);
    if (lastMb > firstMb)
        KemH264HmeSearch(hme, &frame, firstMb, lastMb - 1);
    // The finishing pass starts only when the search has ended in every band. Both calls take an
    // inclusive last macroblock, hence the - 1.
    Barrier(pp);
    if (lastMb > firstMb)
        KemH264HmeFinish(hme, &frame, firstMb, lastMb - 1);
    // For other methods the band's SAD sum stays at the 0 set before the run. Of the scene-change
    // tests only the one for window sharing, which looks at the background share alone, can then
    // succeed.
    if (p.baseRateControlMethod != 2 && p.baseRateControlMethod != 3)
        return;
    const uint8_t* cur;
    int32_t curStride;
    BaseLuma(pp, &cur, &curStride);
    const KemH264Picture* ref = p.baseReference;
    // The last position at which a whole 16x16 block still fits in the padded picture.
    const int32_t maxX = (int32_t)base.widthMbs * 16 - 16, maxY = (int32_t)base.heightMbs * 16 - 16;
    uint64_t sum = 0;
    for (uint32_t mbY = first; mbY < end; ++mbY)
        for (uint32_t mbX = 0; mbX < base.widthMbs; ++mbX)
        {
            const uint32_t mb = mbY * base.widthMbs + mbX;
            uint32_t cost = pp->colocatedSad[mb];
            const KemH264Mv mv = p.baseRecords[mb].vectors[0];
            // Vectors are in quarter samples, so 4 is one whole sample. Shorter ones would be cut
            // to zero or nearly so and would mostly repeat the co-located SAD.
            if (!IsBackground(base.flags[mb]) && (std::abs(mv.x) >= 4 || std::abs(mv.y) >= 4))
            {
                // Whole samples, kept inside the picture.
                const int32_t x = std::clamp((int32_t)mbX * 16 + (mv.x >> 2), 0, maxX);
                // The shift rounds down, so -5 gives -2. With mbX 2 a horizontal vector of -140
                // leads to 32 - 35 = -3, which the clamp moves to column 0, so the SAD reads no
                // samples outside the picture.
                const int32_t y = std::clamp((int32_t)mbY * 16 + (mv.y >> 2), 0, maxY);
                const uint32_t sad = KemVideoKernels.sad16x16(cur + (ptrdiff_t)mbY * 16 * curStride + mbX * 16,
                                                              curStride, ref->y + (ptrdiff_t)y * ref->lumaStride + x,
                                                              ref->lumaStride);
                // Taking the smaller value means that a poor vector cannot make the block dearer
                // than no motion at all.
                cost = std::min(cost, sad);
            }
            sum += cost;
        }
    band->sadSum = sum;
}

// Top layer: isolated background blocks lose it, holes in background are filled. Reads the
// filtered flags kept in mbInfo (unchanged in this phase), writes the layer's record.
void SmoothTop(KemH264Preprocessor* pp, KemH264PpBand* band)
{
    KemH264PpLayer& top = pp->layers[0];
    const uint32_t w = top.widthMbs, h = top.heightMbs;
    auto bkg = [&](int x, int y, bool edge) {
        // Every caller below passes true for edge, so the outside counts as background. A block at
        // the picture's side is not isolated in the direction that leaves the picture, and a hole
        // in a corner needs just its two real neighbours to be filled.
        if (x < 0 || y < 0 || x >= (int)w || y >= (int)h)
            return edge;
        return IsBackground(pp->mbInfo[(uint32_t)y * w + (uint32_t)x].flags);
    };
    for (uint32_t mbY = band->firstRow; mbY < band->endRow; ++mbY)
        for (uint32_t mbX = 0; mbX < w; ++mbX)
        {
            const int x = (int)mbX, y = (int)mbY;
            uint8_t& f = top.flags[mbY * w + mbX];
            if (IsBackground(pp->mbInfo[mbY * w + mbX].flags) && IsBackground(f))
            {
                // One direction is enough: a background line one block thick is removed because
                // both its sides are changing, even if it goes on lengthways.
                const bool vertical = !bkg(x, y - 1, true) && !bkg(x, y + 1, true);
                const bool horizontal = !bkg(x - 1, y, true) && !bkg(x + 1, y, true);
                if (vertical || horizontal)
                    f &= (uint8_t)~KemPpBackground;
            }
            else if (!IsBackground(f) && bkg(x, y - 1, true) && bkg(x, y + 1, true) && bkg(x - 1, y, true) &&
                     bkg(x + 1, y, true))
                f |= KemPpBackground;
        }
}

// A lower-layer block is background only when its four upper blocks are; otherwise those lose it.
void PropagateDown(KemH264Preprocessor* pp, KemH264PpBand* band, uint32_t layer)
{
    // Each upper block belongs to exactly one lower block, so bands write different entries of
    // both layers. The clearing goes one layer up only: what layer 2 takes from layer 1 is not
    // carried on to layer 0.
    KemH264PpLayer& dst = pp->layers[layer];
    KemH264PpLayer& up = pp->layers[layer - 1];
    uint32_t first, end;
    LayerRows(pp, band, layer, &first, &end);
    for (uint32_t mbY = first; mbY < end; ++mbY)
        for (uint32_t mbX = 0; mbX < dst.widthMbs; ++mbX)
        {
            bool all = true;
            for (uint32_t k = 0; k < 4; ++k)
            {
                const uint32_t ux = 2 * mbX + (k & 1), uy = 2 * mbY + (k >> 1);
                // With an odd number of upper rows or columns the last lower block has fewer than
                // four blocks above it: of 45 rows, lower row 22 covers 44 and the absent 45.
                // Missing ones are ignored and do not spoil the result.
                if (ux < up.widthMbs && uy < up.heightMbs)
                    all = all && IsBackground(up.flags[uy * up.widthMbs + ux]);
            }
            uint8_t& f = dst.flags[mbY * dst.widthMbs + mbX];
            // Replaces only the background bits and keeps the other flags of the lower block.
            f = (uint8_t)((f & ~KemPpBackground) | (all ? KemPpBackground : 0));
            if (!all)
                for (uint32_t k = 0; k < 4; ++k)
                {
                    const uint32_t ux = 2 * mbX + (k & 1), uy = 2 * mbY + (k >> 1);
                    if (ux < up.widthMbs && uy < up.heightMbs)
                        up.flags[uy * up.widthMbs + ux] &= (uint8_t)~KemPpBackground;
                }
        }
}

void AgePhase(KemH264Preprocessor* pp, KemH264PpBand* band)
{
    // Ages count key pictures, not all pictures, so the other kinds must leave them alone.
    if (pp->picture.baseKind != 0)
        return;
    for (uint32_t l = 0; l < pp->numLayers; ++l)
    {
        KemH264PpLayer& layer = pp->layers[l];
        uint32_t first, end;
        LayerRows(pp, band, l, &first, &end);
        for (uint32_t mb = first * layer.widthMbs; mb < end * layer.widthMbs; ++mb)
        {
            // An age with its sign turned goes on from its magnitude: -5 becomes 6. A block that
            // has left the background starts again at 0, and so does its refresh timer.
            if (IsBackground(layer.flags[mb]))
                layer.backgroundAge[mb] = std::abs(layer.backgroundAge[mb]) + 1;
            else
            {
                layer.backgroundAge[mb] = 0;
                layer.refreshTimer[mb] = 0;
            }
        }
    }
}

// Runs on all bands at once, index choosing the band. Every branch around a barrier depends on
// state that is fixed for the run, so all bands pass the same barriers; a condition that could
// differ between bands would leave some of them waiting for good.
void Worker(void* argument, uint32_t index)
{
    auto* pp = static_cast<KemH264Preprocessor*>(argument);
    KemH264PpBand* band = &pp->bands[index];
    CopyPhase(pp, band);
    // The refinement reads neighbours' SADs, and this band's rows may have been copied by another
    // thread.
    Barrier(pp);
    RefinePhase(pp, band);
    Barrier(pp);
    FilterPhase(pp, band);
    // What follows, the blur as well as the downscaling, reads rows beyond the band's own, and
    // these must have been pulled to the reference first.
    Barrier(pp);
    if (pp->preFilterMode != 0)
    {
        SpatialFilterPhase(pp, band);
        Barrier(pp);
    }
    for (uint32_t l = 1; l < pp->numLayers; ++l)
    {
        DownsamplePhase(pp, band, l);
        Barrier(pp);
    }
    InterpolationPhase(pp, band);
    // When this is skipped, the layer records get no smoothing, the lower layers' flags stay as
    // they were before this picture, and no ages advance.
    if (!pp->picture.gdActive && pp->picture.baseLayerCoded)
    {
        SmoothTop(pp, band);
        // PropagateDown reads and clears flags of the layer above, so the smoothing must be
        // complete in all bands.
        Barrier(pp);
        for (uint32_t l = 1; l < pp->numLayers; ++l)
        {
            PropagateDown(pp, band, l);
            Barrier(pp);
        }
        AgePhase(pp, band);
    }
    ColocatedPhase(pp, band);
    if (pp->picture.baseUsesHme && pp->hmePyramid != nullptr)
        PyramidPhase(pp, band);
    if (ReferenceSearched(pp) && pp->picture.hme != nullptr)
        MotionPhase(pp, band);
    // Background-at-key is read by the next picture's refinement only.
    if (pp->picture.baseKind == 0)
        for (uint32_t mb = band->firstRow * pp->layers[0].widthMbs; mb < band->endRow * pp->layers[0].widthMbs; ++mb)
            pp->mbInfo[mb].backgroundAtKey = IsBackground(pp->mbInfo[mb].flags) ? 1 : 0;
}

void FreeLayer(KemH264PpLayer* layer, KemAllocator* allocator)
{
    KemH264PictureBufferFree(&layer->picture);
    // The allocator is told the size again on release, so widthMbs and heightMbs must still hold
    // the values used for the allocation. They are not reset here, as the destructor needs them
    // later for mbInfo and colocatedSad.
    const uint32_t n = layer->widthMbs * layer->heightMbs;
    if (layer->flags != nullptr)
        KemAllocatorDeallocate(allocator, layer->flags, n);
    if (layer->backgroundAge != nullptr)
        KemAllocatorDeallocate(allocator, layer->backgroundAge, n * 4);
    if (layer->refreshTimer != nullptr)
        KemAllocatorDeallocate(allocator, layer->refreshTimer, n * 2);
    layer->flags = nullptr;
    layer->backgroundAge = nullptr;
    layer->refreshTimer = nullptr;
}

// Returns null when the allocation fails. T has to be a type for which all-zero bytes are a valid
// start, as no constructor runs, and count times its size must fit 32 bits.
template <typename T>
T* AllocZeroed(KemAllocator* allocator, uint32_t count)
{
    void* p = KemAllocatorAllocate(allocator, count * (uint32_t)sizeof(T));
    if (p != nullptr)
        memset(p, 0, count * sizeof(T));
    return static_cast<T*>(p);
}

// The preprocessor's own band threads: woken per picture, each runs its band and reports back.
void TeamRun(void* context, KemH264PpJob job, void* argument, uint32_t count)
{
    auto* pp = static_cast<KemH264Preprocessor*>(context);
    // One band needs no threads. Otherwise the job goes to the team, which has one thread fewer
    // than there are bands because the caller takes band 0.
    if (count <= 1 || pp->team.size() + 1 != count)
    {
        for (uint32_t i = 0; i < count; ++i)
            job(argument, i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pp->barrierLock);
        pp->teamJob = job;
        pp->teamArgument = argument;
        pp->teamFinished = 0;
        // The changed generation is the signal to start. Job and argument are set under the same
        // lock, so a thread that sees the new number also sees what belongs to it.
        ++pp->teamGeneration;
    }
    pp->teamWake.notify_all();
    // The lock has been released before this call: Barrier takes the same lock inside the job, and
    // holding it here would block the caller itself.
    job(argument, 0);
    std::unique_lock<std::mutex> lock(pp->barrierLock);
    // The caller returns only when all team threads have reported, so afterwards it may read the
    // bands' counters and change the picture state without a lock.
    pp->teamDone.wait(lock, [&] { return pp->teamFinished + 1 == count; });
}

void TeamThread(KemH264Preprocessor* pp, uint32_t index)
{
    // Matches the generation set by the constructor. If the first run is started before this
    // thread gets to its wait, the number already differs and the thread joins in without having
    // seen the notification.
    uint32_t seen = 0;
    for (;;)
    {
        std::unique_lock<std::mutex> lock(pp->barrierLock);
        pp->teamWake.wait(lock, [&] { return pp->teamStop || pp->teamGeneration != seen; });
        if (pp->teamStop)
            return;
        seen = pp->teamGeneration;
        const KemH264PpJob job = pp->teamJob;
        void* argument = pp->teamArgument;
        // Released for the duration of the job so that the bands can run side by side and use the
        // barrier, which needs this lock.
        lock.unlock();
        job(argument, index);
        lock.lock();
        // The extra 1 stands for the caller's own band, which is not counted in teamFinished.
        if (++pp->teamFinished + 1 == pp->numThreads)
            pp->teamDone.notify_one();
    }
}

void StopTeam(KemH264Preprocessor* pp)
{
    {
        // Set under the lock so that a thread between its test and its sleep cannot miss it. The
        // flag stays set, so the team does not start again without a new construction.
        std::lock_guard<std::mutex> lock(pp->barrierLock);
        pp->teamStop = true;
    }
    pp->teamWake.notify_all();
    // Also handles a team that was only partly started when the constructor failed.
    for (std::thread& t : pp->team)
        if (t.joinable())
            t.join();
    pp->team.clear();
}
} // namespace

void KemH264PpSettingsFromConfig(KemH264PpSettings* settings, const KemH264EncCfg* cfg,
                                 const KemH264EncSLyrCfg* baseLayer)
{
    // Copies the luma threshold along with the rest. Applied to the settings of a preprocessor
    // already in use, it replaces the value adapted from the histogram with the configured one.
    settings->preprocess = cfg->preprocess;
    settings->lumaOffset = cfg->lumaOffset;
    settings->lumaGain = cfg->lumaGain;
    settings->lumaMin = cfg->lumaMin;
    settings->lumaMax = cfg->lumaMax;
    // Reduced to a yes or no: any non-zero shift gives 1, which RefinePhase turns into its own
    // count of 6. baseLayer may be null and then means no.
    settings->bkgRefineShift = baseLayer != nullptr && baseLayer->bkgRefineShift != 0 ? 1 : 0;
    settings->windowSharing = cfg->windowSharingMode;
    settings->afrEnable = cfg->afrEnable;
    settings->gdForceSpatial = cfg->gdForceSpatial != 0 ? 1 : 0;
}

void KemH264PadPlanes(uint8_t* y, int32_t yStride, uint8_t* u, uint8_t* v, int32_t chromaStride, uint32_t width,
                      uint32_t height, uint32_t padWidth, uint32_t padHeight)
{
    // Decided per direction on the luma margin and used for all three planes. 1080 lines padded to
    // 1088 leave 8 and are filled with 128. The padded size must not be below the real one, as the
    // unsigned difference would wrap.
    const bool fillRight = padWidth - width >= 8, fillBottom = padHeight - height >= 8;
    PadRows(y, yStride, width, height, padWidth, padHeight, fillRight, fillBottom);
    PadRows(u, chromaStride, width / 2, height / 2, padWidth / 2, padHeight / 2, fillRight, fillBottom);
    PadRows(v, chromaStride, width / 2, height / 2, padWidth / 2, padHeight / 2, fillRight, fillBottom);
}

KemH264Preprocessor* KemH264PreprocessorConstruct(KemH264Preprocessor* pp, uint32_t width, uint32_t height,
                                                  uint32_t numLayers, uint32_t numThreads,
                                                  const KemH264PpSettings* settings, KemAllocator* allocator)
{
    // Sizes must be even for the halved chroma, and the smallest layer must still hold one
    // macroblock: three layers need at least 64 samples each way, since 64 >> 2 = 16. A refusal
    // here leaves the object untouched.
    if (width < 16 || height < 16 || width > 4096 || height > 4096 || (width | height) & 1 || numLayers == 0 ||
        numLayers > KEM_H264_PREPROCESS_MAX_LAYERS || numThreads == 0 || numThreads > 32 ||
        (width >> (numLayers - 1)) < 16 || (height >> (numLayers - 1)) < 16)
        return nullptr;
    // Sets up a preprocessor whose C++ members (mutex, condition variables, thread list) the
    // caller has already constructed. All pointers are cleared before the first allocation,
    // because any later failure goes through the destructor, which releases whatever is not null.
    pp->allocator = allocator;
    KemAlignedAllocatorConstruct(&pp->sampleAllocator, 16, allocator);
    pp->numLayers = numLayers;
    pp->settings = *settings;
    pp->numThreads = numThreads;
    pp->runner = &TeamRun;
    pp->runnerContext = pp;
    pp->teamGeneration = 0;
    pp->teamFinished = 0;
    pp->teamStop = false;
    pp->teamJob = nullptr;
    pp->teamArgument = nullptr;
    pp->afr = nullptr;
    pp->hmePyramid = nullptr;
    pp->barrierCount = 0;
    pp->barrierGeneration = 0;
    // The two indices name different background buffers and are only ever swapped, so a picture is
    // not written over the one it is compared with.
    pp->current = 0;
    pp->reference = 1;
    pp->topPicture = nullptr;
    pp->backgroundValid[0] = pp->backgroundValid[1] = 0;
    memset(pp->histogram, 0, sizeof(pp->histogram));
    memset(&pp->staging, 0, sizeof(pp->staging));
    memset(&pp->topInput, 0, sizeof(pp->topInput));
    memset(&pp->topView, 0, sizeof(pp->topView));
    pp->preFilterMode = 0;
    memset(pp->background, 0, sizeof(pp->background));
    memset(pp->layers, 0, sizeof(pp->layers));
    pp->mbInfo = nullptr;
    pp->bands = nullptr;
    pp->colocatedSad = nullptr;
    bool ok = true;
    for (uint32_t l = 0; l < numLayers && ok; ++l)
    {
        KemH264PpLayer& layer = pp->layers[l];
        // Rounded down to even so that chroma has whole samples: a height of 180 gives layers of
        // 180, 90 and 44 lines, not 45.
        layer.width = (width >> l) & ~1u;
        layer.height = (height >> l) & ~1u;
        layer.widthMbs = CeilDiv(layer.width, 16);
        layer.heightMbs = CeilDiv(layer.height, 16);
        const uint32_t n = layer.widthMbs * layer.heightMbs;
        if (l > 0)
            ok = KemH264PictureBufferAlloc(&layer.picture, layer.widthMbs * 16, layer.heightMbs * 16, false, false,
                                           &pp->sampleAllocator) != nullptr;
        // Each allocation is tried only if the one before it worked, so the last pointer tells
        // whether the whole layer was built.
        layer.flags = ok ? AllocZeroed<uint8_t>(allocator, n) : nullptr;
        layer.backgroundAge = layer.flags ? AllocZeroed<int32_t>(allocator, n) : nullptr;
        layer.refreshTimer = layer.backgroundAge ? AllocZeroed<int16_t>(allocator, n) : nullptr;
        ok = layer.refreshTimer != nullptr;
    }
    const KemH264PpLayer& top = pp->layers[0];
    const uint32_t padW = top.widthMbs * 16, padH = top.heightMbs * 16;
    for (int i = 0; i < 2 && ok; ++i)
        ok = KemH264PictureBufferAlloc(&pp->background[i], padW, padH, false, false, &pp->sampleAllocator) != nullptr;
    if (ok)
        ok = KemH264PictureBufferAlloc(&pp->staging, padW, padH, false, false, &pp->sampleAllocator) != nullptr;
    if (ok)
        ok = KemH264PictureBufferAlloc(&pp->topInput, padW, padH, false, false, &pp->sampleAllocator) != nullptr;
    if (ok)
        ok = (pp->mbInfo = AllocZeroed<KemH264PpMbInfo>(allocator, top.widthMbs * top.heightMbs)) != nullptr;
    if (ok)
        ok = (pp->bands = AllocZeroed<KemH264PpBand>(allocator, numThreads)) != nullptr;
    const KemH264PpLayer& baseLayer = pp->layers[numLayers - 1];
    if (ok)
        ok = (pp->colocatedSad = AllocZeroed<uint32_t>(allocator, baseLayer.widthMbs * baseLayer.heightMbs)) != nullptr;
    // Room for the widest layer's region with its margins.
    const uint32_t rowValues = padW + 2 * kInterpolationMargin + 16;
    for (uint32_t t = 0; t < numThreads && ok; ++t)
    {
        pp->bands[t].rowBuffer = AllocZeroed<int16_t>(allocator, rowValues);
        // Records the size for two uses: the check in InterpolationPhase and the release in the
        // destructor.
        pp->bands[t].rowBufferCount = pp->bands[t].rowBuffer != nullptr ? rowValues : 0;
        ok = pp->bands[t].rowBuffer != nullptr;
    }
    if (!ok)
    {
        KemH264PreprocessorDestruct(pp);
        return nullptr;
    }
    try
    {
        // Starting a thread can throw. The exception must not leave this function with threads
        // running, since they hold pp; the destructor stops those already started. The threads may
        // start before the rows are assigned below, as they touch no band until a first run.
        pp->team.reserve(numThreads - 1);
        for (uint32_t t = 1; t < numThreads; ++t)
            pp->team.emplace_back(&TeamThread, pp, t);
    }
    catch (...)
    {
        KemH264PreprocessorDestruct(pp);
        return nullptr;
    }
    // Bands of whole rows; the last takes the remainder.
    const uint32_t rows = top.heightMbs, per = rows / numThreads;
    // 45 rows on 4 threads give 11 each and 12 for the last. With fewer rows than threads the
    // share is 0: all rows go to the last band, and the others merely pass the barriers and help
    // with the copy phase.
    for (uint32_t t = 0; t < numThreads; ++t)
    {
        pp->bands[t].firstRow = std::min(t * per, rows);
        pp->bands[t].endRow = t + 1 == numThreads ? rows : std::min((t + 1) * per, rows);
    }
    return pp;
}

void KemH264PreprocessorDestruct(KemH264Preprocessor* pp)
{
    // The threads go first, as they work on the buffers released below.
    StopTeam(pp);
    for (uint32_t l = 0; l < KEM_H264_PREPROCESS_MAX_LAYERS; ++l)
        FreeLayer(&pp->layers[l], pp->allocator);
    KemH264PictureBufferFree(&pp->background[0]);
    KemH264PictureBufferFree(&pp->background[1]);
    KemH264PictureBufferFree(&pp->staging);
    KemH264PictureBufferFree(&pp->topInput);
    if (pp->mbInfo != nullptr)
        KemAllocatorDeallocate(pp->allocator, pp->mbInfo,
                               pp->layers[0].widthMbs * pp->layers[0].heightMbs * (uint32_t)sizeof(KemH264PpMbInfo));
    // The row buffers hang from the band records, so they must be released before the array
    // itself.
    if (pp->bands != nullptr)
    {
        for (uint32_t t = 0; t < pp->numThreads; ++t)
            if (pp->bands[t].rowBuffer != nullptr)
                KemAllocatorDeallocate(pp->allocator, pp->bands[t].rowBuffer,
                                       pp->bands[t].rowBufferCount * (uint32_t)sizeof(int16_t));
        KemAllocatorDeallocate(pp->allocator, pp->bands, pp->numThreads * (uint32_t)sizeof(KemH264PpBand));
    }
    if (pp->colocatedSad != nullptr)
    {
        const KemH264PpLayer& base = pp->layers[pp->numLayers - 1];
        KemAllocatorDeallocate(pp->allocator, pp->colocatedSad, base.widthMbs * base.heightMbs * 4u);
    }
    pp->mbInfo = nullptr;
    pp->bands = nullptr;
    pp->colocatedSad = nullptr;
    // Comes last because the pictures freed above took their samples from this allocator.
    KemAlignedAllocatorDestruct(&pp->sampleAllocator);
}

void KemH264PreprocessorSetHmePyramid(KemH264Preprocessor* pp, KemH264Picture* head)
{
    // Only the pointer is kept: the levels stay the caller's, are not freed by the destructor and
    // must outlive their use here. Null turns off both the pyramid and the motion search.
    pp->hmePyramid = head;
}

void KemH264PreprocessorSetRunner(KemH264Preprocessor* pp, KemH264PpRunner runner, void* context)
{
    // A runner must call the job for every index from 0 to count - 1, all at the same time, and
    // return when they have ended; jobs run one after another would wait at the first barrier for
    // good. Null brings back the own team.
    pp->runner = runner != nullptr ? runner : &TeamRun;
    pp->runnerContext = runner != nullptr ? context : pp;
}

uint32_t KemVideoSceneChangeDetection(uint32_t numBkgPpBlks, uint32_t totalBlks, uint64_t sadSum, uint32_t baseBlks,
                                      uint8_t windowSharing)
{
    const uint64_t n = numBkgPpBlks, T = totalBlks, B = baseBlks;
    const int cat = KemH264EncoderStsGetLogCategory();
    // Strong change: under a tenth of the top blocks are background and the mean SAD per base
    // block exceeds 8192, or 32 per sample. With 3600 top and 920 base blocks that means fewer
    // than 360 and a sum above 7,536,640.
    if (10 * n < T && sadSum > B * 8192)
    {
        KEM_LOG_INFO(cat, "SCD - Strong Scene Change Detected numBkgPpBlks=%u/%u, sadSum=%u/%u", numBkgPpBlks,
                     totalBlks, (unsigned)std::min<uint64_t>(sadSum, UINT32_MAX), baseBlks);
        return 2;
    }
    // Normal change needs under a fifth background and a mean SAD above 2048, or 8 per sample.
    // With window sharing, less than four fifths background is enough whatever the SAD: of 3600
    // blocks, fewer than 2880.
    if ((5 * n < T && sadSum > B * 2048) || (windowSharing && 5 * n < 4 * T))
    {
        KEM_LOG_INFO(cat, "SCD - Normal Scene Change Detected numBkgPpBlks=%u/%u, sadSum=%u/%u", numBkgPpBlks,
                     totalBlks, (unsigned)std::min<uint64_t>(sadSum, UINT32_MAX), baseBlks);
        return 1;
    }
    return 0;
}

uint32_t KemBkgThresholdFromHistogram(const KemH264PpMbInfo* blocks, uint32_t count, uint32_t* histogram,
                                      uint32_t percent)
{
    const uint32_t last = KEM_H264_PREPROCESS_HISTOGRAM_BINS - 1;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t sad = blocks[i].sad;
        // Bins are 4 wide from SAD 12 on: 12 … 15 fall into bin 0 with everything smaller, 16
        // gives 16 / 4 - 3 = 1 and 491 gives 119. Larger values are gathered in the last bin.
        histogram[sad < 12 ? 0 : (sad < 492 ? sad / 4 - 3 : last)]++;
    }
    // The first and last bins are left out of the search for the peak, as they gather open-ended
    // ranges and would hide the noise peak between them.
    uint32_t peakBin = 1;
    for (uint32_t b = 2; b < last; ++b)
        if (histogram[b] > histogram[peakBin])
            peakBin = b;
    const uint32_t peak = histogram[peakBin];
    uint32_t bin = peakBin + 1;
    // Walks down the far side of the peak to the first bin below percent of its height. If all
    // counts lie in the skipped bins, the peak is 0, the test holds everywhere and the walk runs
    // to the last bin.
    while (bin < last && (uint64_t)histogram[bin] * 100 >= (uint64_t)peak * percent)
        ++bin;
    // The histogram adds up over calls. Once the peak passes twice the block count, all bins are
    // quartered, which keeps the counts bounded and lets older pictures fade.
    if (peak > 2 * count)
        for (uint32_t b = 0; b <= last; ++b)
            histogram[b] /= 4;
    // A peak in bin 5 that fades out at bin 9 gives 4 * 9 + 32 = 68. The smallest result is 40, as
    // bin is at least 2.
    return std::min<uint32_t>(4 * bin + 32, 320);
}

uint32_t KemImagePreprocess_(KemH264Preprocessor* pp, KemYuv420Image* image, const KemH264PpPicture* picture)
{
    KemH264PpLayer& top = pp->layers[0];
    const KemImagePlane* p = image->planes;
    // Luma must match the configured size exactly, chroma may be larger. Both chroma planes need
    // the same pitch because a single stride is kept for them. Nothing of the state has changed
    // when this fails.
    if ((uint32_t)p[0].width != top.width || (uint32_t)p[0].height != top.height || p[0].data == nullptr ||
        p[1].data == nullptr || p[2].data == nullptr || p[0].storage == nullptr || p[1].storage == nullptr ||
        p[2].storage == nullptr || p[1].storage->pitch != p[2].storage->pitch ||
        (uint32_t)p[1].width < top.width / 2 || (uint32_t)p[1].height < top.height / 2 ||
        (uint32_t)p[2].width < top.width / 2 || (uint32_t)p[2].height < top.height / 2)
        return KEM_H264_STATUS_INVALID_SIZE;
    // A private copy, so that unusable inputs can be cleared below for the workers without
    // touching the caller's record.
    pp->picture = *picture;
    // A reference that does not cover the base layer, or search levels of another size, are
    // left unused.
    const KemH264PpLayer& baseLayer = pp->layers[pp->numLayers - 1];
    KemH264Picture* ref = picture->baseReference;
    // The reference must cover whole macroblocks, not just the visible size, because SADs are
    // taken over complete 16x16 blocks at the right and bottom sides as well.
    if (picture->idr || ref == nullptr || ref->y == nullptr || ref->width < baseLayer.widthMbs * 16 ||
        ref->height < baseLayer.heightMbs * 16)
        pp->picture.baseReference = nullptr;
    const KemH264HmeLevel* hme = picture->hme;
    // MotionPhase writes four entries per macroblock into the exclusion map, so a map of any other
    // size would be indexed wrongly.
    if (hme == nullptr || hme->excluded == nullptr || hme->width != 2 * baseLayer.widthMbs ||
        hme->height != 2 * baseLayer.heightMbs || picture->baseRecords == nullptr)
        pp->picture.hme = nullptr;
    // The mode changes only at key pictures, and a value of 1 keeps the one in force. 2 selects
    // mode 1, 3 selects mode 2, and all others turn the filter off.
    if (picture->baseKind == 0 && picture->preFilterValue != 1)
        pp->preFilterMode = picture->preFilterValue == 2 ? 1 : (picture->preFilterValue == 3 ? 2 : 0);
    const uint32_t padW = top.widthMbs * 16, padH = top.heightMbs * 16;
    if (padW == top.width && padH == top.height)
    {
        // Whole macroblocks already: the caller's planes are read directly and must stay in place
        // until this call returns.
        pp->srcY = p[0].data;
        pp->srcU = p[1].data;
        pp->srcV = p[2].data;
        pp->srcYStride = p[0].storage->pitch;
        pp->srcChromaStride = p[1].storage->pitch;
    }
    else
    {
        // The caller's planes may be shared with whoever made the frame (a capturer's buffer
        // queued without a copy): they are never written, the padding goes into our own copy.
        KemH264Picture& s = pp->staging;
        KemVideoCopyRows(p[0].data, p[0].storage->pitch, s.y, s.lumaStride, top.width, top.height);
        KemVideoCopyRows(p[1].data, p[1].storage->pitch, s.u, s.chromaStride, top.width / 2, top.height / 2);
        KemVideoCopyRows(p[2].data, p[2].storage->pitch, s.v, s.chromaStride, top.width / 2, top.height / 2);
        KemH264PadPlanes(s.y, s.lumaStride, s.u, s.v, s.chromaStride, top.width, top.height, padW, padH);
        pp->srcY = s.y;
        pp->srcU = s.u;
        pp->srcV = s.v;
        pp->srcYStride = s.lumaStride;
        pp->srcChromaStride = s.chromaStride;
    }

    // Key pictures are written into the buffer that is not the reference and become the
    // reference of the pictures after them; other pictures compare with that key picture.
    for (uint32_t t = 0; t < pp->numThreads; ++t)
    {
        pp->bands[t].backgroundBlocks = 0;
        pp->bands[t].sadSum = 0;
        pp->bands[t].maxSad = 0;
    }
    pp->barrierCount = 0;
    // Each band leaves the copy loop by drawing one index too many, so the counter ends at
    // heightMbs + numThreads. Without the reset the next picture would find no rows to copy.
    pp->copyNextRow.store(0, std::memory_order_relaxed);
    pp->runner(pp->runnerContext, &Worker, pp, pp->numThreads);

    pp->numBkgPpBlks = 0;
    pp->sadSum = 0;
    pp->maxSad = 0;
    for (uint32_t t = 0; t < pp->numThreads; ++t)
    {
        pp->numBkgPpBlks += pp->bands[t].backgroundBlocks;
        pp->sadSum += pp->bands[t].sadSum;
        pp->maxSad = std::max(pp->maxSad, pp->bands[t].maxSad);
    }
    const uint32_t topMbs = top.widthMbs * top.heightMbs;
    const KemH264PpLayer& base = pp->layers[pp->numLayers - 1];
    const uint32_t baseMbs = base.widthMbs * base.heightMbs;
    pp->sceneChange = 0;
    pp->convertToKey = 0;
    bool finished = false;
    if (pp->settings.windowSharing)
    {
        if (pp->settings.afrEnable && pp->afr != nullptr)
            KemAfrUpdateFpsMode_(pp->afr, pp->numBkgPpBlks, topMbs, (uint32_t)std::min<uint64_t>(pp->sadSum, UINT32_MAX),
                                 baseMbs, picture->frameRate, pp->maxSad);
        pp->sceneChange = KemVideoSceneChangeDetection(pp->numBkgPpBlks, topMbs, pp->sadSum, baseMbs, 1);
        // A picture is converted only if it is neither a key nor an IDR picture and more than 5
        // key pictures have passed since the last IDR.
        pp->convertToKey = pp->sceneChange != 0 && picture->baseKind != 0 && !picture->idr &&
                           picture->keyPicturesSinceIdr > 5;
        if (pp->convertToKey)
            KEM_LOG_INFO(KemH264EncoderStsGetLogCategory(), "Convert TL%u to TL0 frame", picture->baseKind);
        // With window sharing the threshold is not adapted below, nor are the references dropped.
        finished = true;
    }
    if (!finished && picture->picturesSinceIdr != 0 && picture->picturesSinceIdr % 4 == 0)
    {
        // Takes effect from the next picture on, as this one has already been classified. It runs
        // on every fourth picture after an IDR picture and not on the IDR picture itself.
        pp->settings.preprocess.bkgDetectionLumaBlkThresh =
            (uint16_t)KemBkgThresholdFromHistogram(pp->mbInfo, topMbs, pp->histogram, 20);
        if (picture->picturesSinceIdr % 512 == 0)
            KEM_LOG_INFO(KemH264EncoderStsGetLogCategory(), "bkgDetectionLumaBlkThresh = %d",
                         (int)pp->settings.preprocess.bkgDetectionLumaBlkThresh);
    }
    // Taken before the swap further down, so it still names the picture just written when current
    // has moved on.
    pp->topPicture = &pp->background[pp->current];
    if (pp->preFilterMode != 0)
    {
        // With a pre-filter the top layer is a view put together from two pictures: the filtered
        // luma replaces y and its stride. The view has no samples of its own.
        KemH264PictureCopyGeometry(&pp->topView, pp->topPicture);
        pp->topView.y = pp->topInput.y;
        pp->topView.lumaStride = pp->topInput.lumaStride;
        pp->topPicture = &pp->topView;
    }
    const bool key = picture->baseKind == 0 || pp->convertToKey;
    if (!finished && pp->settings.preprocess.bkgDetectionEnable == 0 && pp->settings.preprocess.bkgMaxLumaSum == 0)
        pp->backgroundValid[0] = pp->backgroundValid[1] = 0;
    else if (key)
    {
        // The key picture just written becomes the reference.
        pp->backgroundValid[pp->current] = 1;
        // The old reference becomes the buffer that the next picture overwrites. Pictures that are
        // not key leave the indices alone, so they write into the same buffer again and again
        // while the reference stays put.
        std::swap(pp->current, pp->reference);
    }
    return KEM_H264_STATUS_OK;
}

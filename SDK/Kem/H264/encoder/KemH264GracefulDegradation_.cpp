/*
 * Decides before each picture whether to drop it, and adjusts the levels afterwards from what the
 * rate control and the picture statistics report. KemGdNextPicture records its decision in the
 * ring, and the later steps read it there, so it has to run before the level calculation and the
 * drain for a dropped picture. A level change leaves temporalLevel and previousTemporalLevel
 * different until the next level calculation, and the skip test, skip period and drain use the
 * pair to handle the transition. Adaptive frame rate works separately on its own state, with a
 * switch decided after one picture and applied at a later input frame.
 */
#include "H264/encoder/KemH264GracefulDegradation_.h"

#include <algorithm>

#include "H264/encoder/KemH264EncoderKernels.h"
#include "Os/KemLog.h"

namespace
{
constexpr uint32_t kAverageFull = 100000;
// For a QP range of 10 to 51, a steady QP of 42 (78,048) ends above this mark and 41 (75,609)
// below it; at the other end 19 (21,951) asks for upsampling and 20 (24,390) does not.
constexpr uint32_t kDownsampleAt = 77273;
constexpr uint32_t kUpsampleAt = 22726;

// Ring entry `back` pictures before the newest.
uint8_t Ring(const KemH264GdState* gd, int back)
{
    // The remainder of a negative number is negative in C++, hence the added ring size: newest 0
    // and back 1 give slot 95.
    const int i = ((gd->history.newest - back) % KEM_H264_GD_HISTORY_SIZE + KEM_H264_GD_HISTORY_SIZE) %
                  KEM_H264_GD_HISTORY_SIZE;
    return gd->history.entries[i];
}

uint32_t TopLayer(const KemH264GdState* gd)
{
    const uint32_t n = std::min<uint32_t>(gd->numSpatialLayers, KEM_H264_GD_MAX_SPATIAL_LAYERS);
    return n == 0 ? 0 : n - 1;
}

void Signal(KemGdResolutionState* res, uint32_t kind, uint32_t width, uint32_t height, const char* message)
{
    res->event.kind = kind;
    res->event.width = width;
    res->event.height = height;
    if (res->hook == nullptr)
        return;
    res->hook(res->userData, &res->event);
    KEM_LOG_INFO(KemH264EncoderStsGetLogCategory(), "%s", message);
}

void Drain(KemH264RateControl* rc, int64_t bits, int32_t floorBound)
{
    // Never below 1.01 × the lower bound.
    const int64_t floor = -(int64_t)floorBound - floorBound / 100;
    const int64_t v = (int64_t)rc->buffer - bits;
    // With a bound of 1000 the floor is -1010, so a buffer of -1005 stops there. The inner min
    // keeps a buffer that is already lower, such as -2000, where it is instead of raising it to
    // the floor.
    rc->buffer = (int32_t)std::max(v, std::min<int64_t>(floor, rc->buffer));
}
} // namespace

void KemGdResolutionReset(KemGdResolutionState* res)
{
    // The middle of the scale lies between both marks, so neither request can follow until the
    // average has drifted.
    res->average = 50000;
    res->pending = 0;
    res->firstCall = 1;
}

void KemGdResolutionConstruct(KemGdResolutionState* res)
{
    res->event = KemGdResolutionEvent{0, 0, 0};
    res->hook = nullptr;
    res->userData = nullptr;
    KemGdResolutionReset(res);
}

bool KemGdSkipTest(const KemH264GdState* gd)
{
    // In a steady state level 1 codes one picture in two, level 2 one in three and level 3 one in
    // four: a picture is coded once the last one, two or three entries are all 0. If the previous
    // level was one higher, its longer gap still applies, so the spacing does not shorten in the
    // middle of a gap.
    const int32_t P = gd->previousTemporalLevel;
    const uint8_t r0 = Ring(gd, 0), r1 = Ring(gd, 1), r2 = Ring(gd, 2);
    switch (gd->temporalLevel)
    {
    case 1:
        return P == 2 ? (r0 || r1) : r0 != 0;
    case 2:
        if (P == 3 && (r0 || r1 || r2))
            return true;
        return r0 || r1;
    case 3:
        return r0 || r1 || r2;
    default:
        if (P == 2)
            return r0 || r1;
        return P == 1 && r0;
    }
}

bool KemGdNextPicture(KemH264GdState* gd)
{
    // The test must precede the push, which makes this picture entry 0 of the ring. Call this once
    // per picture, or the pattern shifts.
    const bool drop = KemGdSkipTest(gd);
    gd->flag = drop ? 1 : 0;
    KemH264GdHistoryPush(&gd->history, drop ? 0 : 1);
    return drop;
}

int32_t KemGdScaleFrameRate(const KemH264GdState* gd, int32_t rate)
{
    int32_t r = rate;
    switch (gd->temporalLevel)
    {
    case 1:
        r = (rate + 1) / 2;
        break;
    case 2:
        // Rounds a third to the nearest integer: 30 gives 10, 29 gives 10 and 25 gives 8. A rate
        // of 1 gives 0 here, which the final max lifts to 1.
        r = (2 * rate + 3) / 6;
        break;
    case 3:
        r = (rate + 2) / 4;
        break;
    default:
        return rate;
    }
    return std::max(r, 1);
}

uint32_t KemGdSkipPeriod(const KemH264GdState* gd)
{
    const int32_t m = std::min(gd->temporalLevel, gd->previousTemporalLevel);
    return m >= 1 && m <= 3 ? (uint32_t)m + 1 : 1;
}

uint32_t KemGdPictureType(KemH264GdState* gd, uint32_t referenceType, int32_t structureWord, uint32_t period,
                          uint32_t pictureCount, int32_t frameRate, uint32_t* groupPosition)
{
    const int32_t scaled = KemGdScaleFrameRate(gd, frameRate);
    gd->word = structureWord;
    if (pictureCount == 0 || referenceType == 3)
        return 3;
    if (structureWord != 4)
        return 0;
    // The caller's position is changed too. At 30 fps and level 2 the scaled rate is 10, so
    // position 1 becomes 2, and with a period of 2 the result is 1.
    if (scaled <= 10 && (*groupPosition & 1) != 0)
    {
        ++*groupPosition;
        gd->word = 2;
    }
    return period != 0 && period == *groupPosition ? 1 : referenceType;
}

void KemGdCalculateNextLevel_(KemH264GdState* gd, uint32_t spatialLayer, uint32_t temporalId,
                              const KemH264RateControl* rc)
{
    const uint32_t top = TopLayer(gd);
    const int32_t oldTemporal = gd->temporalLevel;
    const int32_t oldSpatial = gd->spatialLevel[top];
    // Stored before the early returns, so any call ends the transition left by an earlier step,
    // even one that changes no level.
    gd->previousTemporalLevel = oldTemporal;
    bool stepped = false, up = false;
    if (rc == nullptr)
        return; // an enhancement picture the degradation dropped: its rate control did not run
    if (rc->mode == 3)
    {
        // The buffer alone decides here, without the step counter. With a bound of 1000 and 200
        // bits per frame, a buffer above 2200 steps down, one below 1800 steps up, and the band
        // between holds the level.
        const int64_t a = rc->perFrameBits, B = rc->buffer, S = 2 * (int64_t)rc->bound;
        if (a + S < B)
            KemH264GdStepDown(gd), stepped = true, up = true;
        else if (B < S - a)
            KemH264GdStepUp(gd), stepped = true;
    }
    else
    {
        if (gd->history.entries[gd->history.newest] != 1)
            return;
        const uint32_t t = temporalId & 3;
        const int32_t Q = rc->modelQp;
        // With a ceiling of 40 and a low threshold of 30, the raised threshold is 30 + 11 = 41.
        if (rc->qp > rc->maxQp)
        {
            // The QP ceiling gave way (any layer): the rate control holds the layer's rate with
            // its QP, and only a layer still over its budget at the highest QP is an overshoot
            // that dropping pictures can mend. The low threshold moves up as far as the ceiling
            // did, so that pictures dropped for such an overshoot come back once the QP has
            // room again.
            if (rc->qp >= 51 && rc->buffer >= 2 * rc->bound)
                gd->stepCounter -= 2;
            else if (rc->buffer <= 0 || Q < (int32_t)gd->increaseThreshold[t] + (51 - rc->maxQp))
                gd->stepCounter += 1;
        }
        else if (spatialLayer == 0)
        {
            // With the initial thresholds for temporal id 0, a model QP of 45 takes 2, 38 takes 1,
            // 29 adds 1, and 30 to 37 leave the counter alone. From 3, two pictures at 45 are
            // enough for a step down and three at 29 for a step up.
            if (Q > (int32_t)gd->decreaseThreshold2[t])
                gd->stepCounter -= 2;
            else if (Q > (int32_t)gd->decreaseThreshold1[t])
                gd->stepCounter -= 1;
            else if (Q < (int32_t)gd->increaseThreshold[t])
                gd->stepCounter += 1;
        }
        // Other pictures only add their votes; the level itself moves on base-layer pictures of
        // temporal id 0.
        if (spatialLayer == 0 && t == 0)
        {
            if (gd->stepCounter <= 0)
            {
                KemH264GdStepDown(gd);
                gd->stepCounter = 3;
                stepped = up = true;
            }
            else if (gd->stepCounter > 5)
            {
                KemH264GdStepUp(gd);
                gd->stepCounter = 3;
                stepped = true;
            }
        }
    }
    if (!stepped)
        return;
    const int cat = KemH264EncoderStsGetLogCategory();
    if (gd->temporalLevel != oldTemporal || gd->spatialLevel[top] != oldSpatial)
        KEM_LOG_INFO(cat, "GD - %s level = %u/%u(Spatial/Temporal)", up ? "decreasing" : "increasing",
                     (unsigned)gd->spatialLevel[top], (unsigned)gd->temporalLevel);
    if (gd->temporalLevel == gd->lowestTemporalLevel)
        KEM_LOG_INFO(cat, "*********Dropping the max. number of frames**********");
}

void KemGdResolutionChangeUpdate_(KemGdResolutionState* res, bool dropped, uint32_t temporalId, int32_t qp,
                                  int32_t minQp, int32_t maxQp, uint32_t inputFrameRate, uint32_t width,
                                  uint32_t height)
{
    const int cat = KemH264EncoderStsGetLogCategory();
    uint32_t v;
    // A dropped picture weighs as much as one coded at the top of the QP range, pushing the
    // average towards a downsample request.
    if (dropped)
        v = kAverageFull;
    else
    {
        // An empty QP range would also make the division below divide by zero.
        if (temporalId != 0 || minQp >= maxQp)
            return;
        KEM_LOG_DEBUG(cat, "L0 QP = %u. Range = [%u, %u]", (unsigned)qp, (unsigned)minQp, (unsigned)maxQp);
        const int32_t q = std::max(minQp, std::min(qp, maxQp));
        v = (uint32_t)((int64_t)(q - minQp) * kAverageFull / (maxQp - minQp));
    }
    // The weight of a new sample is 1/n, with n about 5.4 times the frame rate, rounded up: 30 fps
    // gives 163. From 50,000, an unbroken run of dropped pictures then needs about 130 updates to
    // reach the downsample mark.
    const uint64_t n = ((uint64_t)std::max<uint32_t>(inputFrameRate, 1) * 211 + 38) / 39;
    res->average = (uint32_t)((v + (n - 1) * res->average) / n);
    KEM_LOG_DEBUG(cat, "Normalized L0 QP AVG = %u/%u", res->average, kAverageFull);

    uint32_t request = 0;
    if (res->average >= kDownsampleAt)
        request = 1;
    else if (res->average <= kUpsampleAt)
        request = 2;
    if (request != 0)
    {
        if (request == res->pending)
            return;
        res->pending = request;
        Signal(res, request, width, height,
               request == 1 ? "GD - Signalling for downsample of the input image"
                            : "GD - Signalling for upsample of the input image");
        return;
    }
    // Maintain is signalled when a request ends, and once after a reset even if there was none.
    if (res->pending == 0 && !res->firstCall)
        return;
    res->pending = 0;
    Signal(res, 0, width, height, "GD - Signalling for maintaining of the current input image size");
    // Without a hook the flag stays set, so a hook installed later still gets its first maintain
    // signal.
    if (res->hook != nullptr)
        res->firstCall = 0;
}

void KemGdDrainDroppedPicture(const KemH264GdState* gd, KemH264RateControl* const* layers, uint32_t count,
                              int32_t frameRate, const uint32_t* kbps)
{
    const int32_t T = gd->temporalLevel, P = gd->previousTemporalLevel;
    const uint8_t r1 = Ring(gd, 1), r2 = Ring(gd, 2);
    // Drains only for drops that the previous level's pattern would not have made. Entry 0 is this
    // picture, so for a change from level 1 to 2, r1 = 1 marks a drop level 1 would make as well,
    // while r1 = 0 marks an extra one.
    const bool drain = (T == 1 && P == 0) || (T == 2 && (P == 0 || (P == 1 && r1 == 0))) ||
                       (T == 3 && (P == 0 || (P == 1 && r1 == 0) || (P == 2 && r1 == 0 && r2 == 0)));
    if (!drain)
        return;
    const int64_t F = frameRate < 1 ? 1 : frameRate;
    // At 1200 kbps and 30 fps each dropped picture takes 40,000 bits out of the layer's buffer.
    for (uint32_t l = 0; l < count; ++l)
        Drain(layers[l], (int64_t)kbps[l] * 1000 / F, layers[l]->bound);
}

void KemGdDrainSkippedLayer(KemH264RateControl* const* layers, uint32_t count, uint32_t skippedLayer,
                            uint32_t temporalId)
{
    if (skippedLayer >= count || count == 0)
        return;
    const KemH264RateControl* skipped = layers[skippedLayer];
    if (skipped->sharedFlag)
        return;
    // The skipped layer's budget is split evenly over all layers, itself included: 9000 bits over
    // three layers drain 3000 from each, with the skipped layer's bound as the floor for all.
    const int64_t bits = skipped->budget[temporalId & 3] / (int64_t)count;
    for (uint32_t l = 0; l < count; ++l)
        Drain(layers[l], bits, skipped->bound);
}

void KemAfrConstruct(KemH264AfrState* afr)
{
    afr->lowFrameRate = 0;
    afr->currentFrameRate = 120;
    afr->frameCounter = 0;
    afr->skipRatio = 1;
    afr->mode = 0;
    afr->switchPending = 0;
    afr->switchCounter = 0;
}

void KemAfrDestruct(KemH264AfrState* afr)
{
    afr->switchPending = 0;
}

bool KemAfrGetSkipFrame_(KemH264AfrState* afr, uint32_t inputFrameRate, uint32_t lowFrameRate)
{
    afr->lowFrameRate = lowFrameRate;
    // A switch takes effect here, at an input frame, and flips the mode between 0 and 1.
    if (afr->switchPending)
    {
        afr->switchPending = 0;
        afr->mode ^= 1;
    }
    // A low rate of 0 means no limit: the ratio below would divide by it.
    if (afr->mode == 1 || lowFrameRate == 0 || lowFrameRate >= inputFrameRate)
        return false;
    ++afr->frameCounter;
    // Integer division: 30 to 10 fps gives 3, so two frames are dropped and the third is kept,
    // while 25 to 10 gives 2 and keeps every second frame.
    afr->skipRatio = inputFrameRate / lowFrameRate;
    if (afr->frameCounter < afr->skipRatio)
        return true;
    KEM_LOG_DEBUG(KemH264EncoderStsGetLogCategory(), "AFR: skipped frames %u (inputFps=%u, lowFps=%u, currFps=%u)",
                  afr->frameCounter - 1, inputFrameRate, lowFrameRate, afr->currentFrameRate);
    afr->frameCounter = 0;
    return false;
}

void KemAfrUpdateFpsMode_(KemH264AfrState* afr, uint32_t backgroundBlocks, uint32_t topMbs, uint32_t sadSum, uint32_t baseMbs,
                          uint32_t frameRate, uint32_t maxBlockSad)
{
    // Widened to 64 bits so that the products in the comparisons below cannot overflow.
    const uint64_t b = backgroundBlocks, n = topMbs, s = sadSum, c = baseMbs;
    const int cat = KemH264EncoderStsGetLogCategory();
    const uint32_t perBlock = baseMbs == 0 ? sadSum : sadSum / baseMbs;
    if (afr->mode == 1)
    {
        // Going to the low rate takes ten still pictures in a row: all blocks background, the SAD
        // per base macroblock under 1024 on average and no block above 256. One failing picture
        // restarts the count.
        if (b == n && s < c * 1024 && maxBlockSad <= 256)
        {
            if (++afr->switchCounter == 10)
            {
                afr->switchPending = 1;
                afr->switchCounter = 0;
                afr->currentFrameRate = afr->lowFrameRate;
                KEM_LOG_INFO(cat, "AFR : Change from HFR to LFR: numBkgPpBlks=%u/%u, sadSum=%u, maxAsd=%u\n",
                             backgroundBlocks, topMbs, perBlock, maxBlockSad);
            }
        }
        else
            afr->switchCounter = 0;
        return;
    }
    // Returning to the full rate takes only five pictures in a row, so motion is picked up sooner
    // than stillness. With 400 macroblocks, fewer than 300 may be background, and the average SAD
    // must exceed 256.
    if (4 * b < 3 * n && s > 256 * c && maxBlockSad != 0)
    {
        if (++afr->switchCounter == 5)
        {
            afr->switchPending = 1;
            afr->switchCounter = 0;
            afr->currentFrameRate = frameRate;
            KEM_LOG_INFO(cat, "AFR : Change from LFR to HFR: numBkgPpBlks=%u/%u, sadSum=%u, maxAsd=%u",
                         backgroundBlocks, topMbs, perBlock, maxBlockSad);
        }
    }
    else
        afr->switchCounter = 0;
}

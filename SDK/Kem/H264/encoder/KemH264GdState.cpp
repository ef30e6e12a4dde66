/*
 * Moves the encoder between quality levels and keeps the ring of coded and dropped pictures that
 * the drop pattern reads. KemH264GdStateInit has to run first, because the setters, the steps and
 * the ring all build on its values. After that, spatial level changes go through setSpatialLevel,
 * which rebuilds the layer's temporal masks to match. "Lowest" means lowest quality, so it is the
 * larger number.
 */
#include "H264/encoder/KemH264GdState.h"

#include <cstring>

#include "H264/common/KemH264Status.h"

namespace {

// The masks of the base layer stay all enabled whatever its level.
void setSpatialLevel(KemH264GdState* gd, uint32_t layer, int32_t level)
{
    gd->spatialLevel[layer] = level;
    if (layer == 0)
        return;
    uint8_t* mask = gd->temporalLayerEnabled[layer];
    // Rebuilt from all ones on each call, so a smaller level turns layers back on: level 2 gives
    // 1,1,0,0 and a later level 1 gives 1,1,1,0.
    memset(mask, 1, KEM_H264_GD_MAX_TEMPORAL_LAYERS);
    if (level >= 1)
        mask[3] = 0;
    if (level >= 2)
        mask[2] = 0;
}

// The top spatial layer; a count beyond the record is held to its last layer.
uint32_t topLayer(const KemH264GdState* gd)
{
    // A count of 9 yields index 5 and a count of 0 yields index 0, so the result can index the
    // level arrays without a check.
    uint32_t n = gd->numSpatialLayers;
    if (n > KEM_H264_GD_MAX_SPATIAL_LAYERS)
        n = KEM_H264_GD_MAX_SPATIAL_LAYERS;
    return n == 0 ? 0 : n - 1;
}

uint32_t clampThreshold(uint32_t value, uint32_t high)
{
    return value < 1 ? 1 : (value > high ? high : value);
}

} // namespace

void KemH264GdStateInit(KemH264GdState* gd, uint32_t numSpatialLayers)
{
    memset(gd, 0, sizeof(*gd));
    gd->numSpatialLayers = numSpatialLayers;
    for (int i = 0; i < KEM_H264_GD_MAX_SPATIAL_LAYERS; ++i)
    {
        gd->spatialLevel[i] = 0;
        gd->lowestSpatialLevel[i] = 1;
        gd->highestSpatialLevel[i] = 0;
    }
    gd->temporalLevel = 0;
    gd->lowestTemporalLevel = 3;
    gd->highestTemporalLevel = 0;
    gd->previousTemporalLevel = 0;
    memset(gd->temporalLayerEnabled, 1, sizeof(gd->temporalLayerEnabled));
    // Ones read as coded pictures, while the equal indices below make the number of counted
    // entries 0.
    memset(gd->history.entries, 1, sizeof(gd->history.entries));
    gd->history.oldest = 0;
    gd->history.newest = 0;
    gd->flag = 0;
    gd->stepCounter = 3;
    gd->word = 4;
    // KemGdCalculateNextLevel_ picks the threshold entry by temporal id, not by spatial layer.
    static const uint32_t dec1[KEM_H264_GD_THRESHOLD_LAYERS] = {37, 37, 39, 40};
    static const uint32_t dec2[KEM_H264_GD_THRESHOLD_LAYERS] = {44, 44, 46, 48};
    for (int i = 0; i < KEM_H264_GD_THRESHOLD_LAYERS; ++i)
    {
        gd->decreaseThreshold1[i] = dec1[i];
        gd->decreaseThreshold2[i] = dec2[i];
        gd->increaseThreshold[i] = 30;
    }
    gd->word2 = 0;
    gd->word3 = 0;
    gd->timeWord = 50000;
    gd->callbackUserData = nullptr;
    gd->callback = nullptr;
    gd->enabled = 1;
    gd->byte = 0;
}

void KemH264GdStateDestruct(KemH264GdState* gd)
{
    gd->callback = nullptr;
    gd->callbackUserData = nullptr;
    gd->word2 = 0;
}

void KemH264GdResetTemporalMasks(KemH264GdState* gd)
{
    memset(gd->temporalLayerEnabled, 1, sizeof(gd->temporalLayerEnabled));
    gd->stepCounter = 3;
}

uint32_t KemH264GdSetHighestSpatialLevel(KemH264GdState* gd, uint32_t layer, int32_t level)
{
    if (layer >= KEM_H264_GD_MAX_SPATIAL_LAYERS)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    // Setting the same highest level again keeps a reduction in progress; a different one replaces
    // the current level at once.
    if (level != gd->highestSpatialLevel[layer])
    {
        gd->highestSpatialLevel[layer] = level;
        setSpatialLevel(gd, layer, level);
    }
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264GdSetLowestSpatialLevel(KemH264GdState* gd, uint32_t layer, int32_t level)
{
    if (layer >= KEM_H264_GD_MAX_SPATIAL_LAYERS)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    gd->lowestSpatialLevel[layer] = level;
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264GdSetLowestTemporalLevel(KemH264GdState* gd, int32_t level)
{
    if (level != gd->lowestTemporalLevel)
    {
        if (gd->temporalLevel > level)
            gd->temporalLevel = level;
        gd->lowestTemporalLevel = level;
    }
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264GdSetDecreaseThreshold1(KemH264GdState* gd, uint32_t layer, uint32_t value)
{
    if (layer >= KEM_H264_GD_THRESHOLD_LAYERS)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    gd->decreaseThreshold1[layer] = clampThreshold(value, 50);
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264GdSetDecreaseThreshold2(KemH264GdState* gd, uint32_t layer, uint32_t value)
{
    if (layer >= KEM_H264_GD_THRESHOLD_LAYERS)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    gd->decreaseThreshold2[layer] = clampThreshold(value, 50);
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264GdSetIncreaseThreshold(KemH264GdState* gd, uint32_t layer, uint32_t value)
{
    if (layer >= KEM_H264_GD_THRESHOLD_LAYERS)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    gd->increaseThreshold[layer] = clampThreshold(value, 49);
    return KEM_H264_STATUS_OK;
}

// With two spatial layers and the initial limits, repeated calls give spatial/temporal levels 1/0,
// 0/1, 1/1, 0/2, 1/2, 0/3, 1/3 and then change nothing.
void KemH264GdStepDown(KemH264GdState* gd)
{
    const uint32_t t = topLayer(gd);
    const int32_t cur = gd->spatialLevel[t];
    const int32_t lowest = gd->lowestSpatialLevel[t];
    if (cur != lowest)
    {
        setSpatialLevel(gd, t, cur < lowest ? cur + 1 : lowest);
        return;
    }
    // The top layer is as low as it goes: drop temporal layers of the whole stream instead,
    // and give the enhancement layers their full temporal layers back.
    if (gd->temporalLevel == gd->lowestTemporalLevel)
        return;
    if (gd->temporalLevel < gd->lowestTemporalLevel)
        ++gd->temporalLevel;
    else
        gd->temporalLevel = gd->lowestTemporalLevel;
    for (uint32_t l = 1; l <= t; ++l)
        setSpatialLevel(gd, l, gd->highestSpatialLevel[l]);
}

void KemH264GdStepUp(KemH264GdState* gd)
{
    const uint32_t t = topLayer(gd);
    // The first enhancement layer that is off its highest level moves, one layer per call; the
    // temporal level waits until all of them are there.
    for (uint32_t l = 1; l <= t; ++l)
    {
        const int32_t cur = gd->spatialLevel[l];
        const int32_t highest = gd->highestSpatialLevel[l];
        if (cur == highest)
            continue;
        setSpatialLevel(gd, l, highest < cur ? cur - 1 : highest);
        return;
    }
    if (gd->temporalLevel == gd->highestTemporalLevel)
        return;
    if (gd->highestTemporalLevel < gd->temporalLevel)
        --gd->temporalLevel;
    else
        gd->temporalLevel = gd->highestTemporalLevel;
    // Returns the layers to their reduced levels so that the improvement stays a small step: with
    // two layers and the initial limits, 0/1 becomes 1/0, and the next call gives 0/0.
    for (uint32_t l = 1; l <= t; ++l)
        setSpatialLevel(gd, l, gd->lowestSpatialLevel[l]);
}

void KemH264GdHistoryPush(KemH264GdHistory* ring, uint8_t value)
{
    // The index moves before the write, so newest names the latest entry. From an initial ring,
    // the 95th push sets newest to 95 and moves oldest to 1, which holds the count at 94.
    ring->newest = (ring->newest + 1) % KEM_H264_GD_HISTORY_SIZE;
    if ((ring->newest + 1) % KEM_H264_GD_HISTORY_SIZE == ring->oldest)
        ring->oldest = (ring->oldest + 1) % KEM_H264_GD_HISTORY_SIZE;
    ring->entries[ring->newest] = value;
}

uint32_t KemH264GdHistoryCountNonZero(const KemH264GdState* gd, uint32_t n)
{
    const KemH264GdHistory& h = gd->history;
    const uint32_t counted =
        (uint32_t)((h.newest - h.oldest + KEM_H264_GD_HISTORY_SIZE) % KEM_H264_GD_HISTORY_SIZE);
    // Too short a history counts as all coded. It also keeps the loop below under one lap of the
    // ring.
    if (n == 0 || counted < n)
        return n;
    uint32_t zeros = 0;
    // With newest at 1 this starts at -1, which the loop wraps to slot 95.
    int32_t i = h.newest - 2;
    for (uint32_t k = 0; k < n; ++k, --i)
    {
        if (i < 0)
            i += KEM_H264_GD_HISTORY_SIZE;
        if (h.entries[i] == 0)
            ++zeros;
    }
    return n - zeros;
}

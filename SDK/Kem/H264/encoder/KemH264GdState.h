// KemH264GdState: the encoder's graceful-degradation state. When the encoder cannot keep up it
// lowers its output one step at a time (first the top spatial layer's upper temporal layers, then
// the temporal level of the whole stream) and raises it again when conditions allow. Level 0 is
// full quality everywhere; larger values mean more reduction. The record also keeps the
// quantiser thresholds the encoder's decision compares against and a ring of the last frames.
//
// Not thread-safe: the encoder's own thread owns the state.
#pragma once

#include <cstdint>

#define KEM_H264_GD_MAX_SPATIAL_LAYERS 6
#define KEM_H264_GD_MAX_TEMPORAL_LAYERS 4
#define KEM_H264_GD_THRESHOLD_LAYERS 4
#define KEM_H264_GD_HISTORY_SIZE 96

typedef void (*KemH264GdCallback)(void* userData);

// Ring of the last frames' entries. It holds at most 94 counted entries, (newest - oldest)
// modulo 96: the slot after the newest is never the oldest.
struct KemH264GdHistory
{
    uint8_t entries[KEM_H264_GD_HISTORY_SIZE];
    int32_t oldest;
    int32_t newest;
};

struct KemH264GdState
{
    uint32_t numSpatialLayers;
    int32_t spatialLevel[KEM_H264_GD_MAX_SPATIAL_LAYERS];        // current
    int32_t lowestSpatialLevel[KEM_H264_GD_MAX_SPATIAL_LAYERS];  // the largest value a step down reaches
    int32_t highestSpatialLevel[KEM_H264_GD_MAX_SPATIAL_LAYERS]; // the smallest value a step up returns to
    int32_t temporalLevel;
    int32_t lowestTemporalLevel;
    int32_t highestTemporalLevel;
    int32_t previousTemporalLevel;
    // 1 = the temporal layer of that spatial layer is coded.
    uint8_t temporalLayerEnabled[KEM_H264_GD_MAX_SPATIAL_LAYERS][KEM_H264_GD_MAX_TEMPORAL_LAYERS];
    KemH264GdHistory history;
    uint8_t flag;
    int32_t stepCounter;
    int32_t word;
    uint32_t decreaseThreshold1[KEM_H264_GD_THRESHOLD_LAYERS];
    uint32_t decreaseThreshold2[KEM_H264_GD_THRESHOLD_LAYERS];
    uint32_t increaseThreshold[KEM_H264_GD_THRESHOLD_LAYERS];
    uint32_t word2;
    uint32_t word3;
    uint32_t timeWord;
    void* callbackUserData;
    KemH264GdCallback callback;
    uint8_t enabled;
    uint8_t byte;
};

// Fills the record with its initial values: every current and highest level 0, lowest spatial
// level 1, lowest temporal level 3, all temporal layers enabled, history all 1, step counter 3,
// thresholds 37/37/39/40, 44/44/46/48 and 30 per layer.
void KemH264GdStateInit(KemH264GdState* gd, uint32_t numSpatialLayers);
// Clears the callback, its user data and the first further word.
void KemH264GdStateDestruct(KemH264GdState* gd);
// All masks back to enabled; the step counter back to 3.
void KemH264GdResetTemporalMasks(KemH264GdState* gd);

// Setters return 0, or KEM_H264_STATUS_INVALID_SPATIAL_LAYER (nothing stored) for a layer
// beyond the record (spatial layers 0 to 5, thresholds 0 to 3).
// A level different from the layer's highest becomes both its current and its highest level.
uint32_t KemH264GdSetHighestSpatialLevel(KemH264GdState* gd, uint32_t layer, int32_t level);
uint32_t KemH264GdSetLowestSpatialLevel(KemH264GdState* gd, uint32_t layer, int32_t level);
// A current temporal level above the new lowest falls to it.
uint32_t KemH264GdSetLowestTemporalLevel(KemH264GdState* gd, int32_t level);
// Decrease thresholds are clamped to 1..50, the increase threshold to 1..49.
uint32_t KemH264GdSetDecreaseThreshold1(KemH264GdState* gd, uint32_t layer, uint32_t value);
uint32_t KemH264GdSetDecreaseThreshold2(KemH264GdState* gd, uint32_t layer, uint32_t value);
uint32_t KemH264GdSetIncreaseThreshold(KemH264GdState* gd, uint32_t layer, uint32_t value);

// One degradation step and one improvement step.
void KemH264GdStepDown(KemH264GdState* gd);
void KemH264GdStepUp(KemH264GdState* gd);

void KemH264GdHistoryPush(KemH264GdHistory* ring, uint8_t value);
// n when fewer than n entries are counted or n is 0; otherwise n minus the zero entries among
// the n entries just before the two newest.
uint32_t KemH264GdHistoryCountNonZero(const KemH264GdState* gd, uint32_t n);

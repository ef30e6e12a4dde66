// KemH264GracefulDegradation_: the encoder's per-picture graceful degradation and adaptive frame
// rate. Degradation drops pictures in a regular temporal pattern (levels 0..3), steps the
// spatial and temporal levels of KemH264GdState from the model QP of the base layer's rate
// control, and asks the application through a hook to downsample or upsample its input when the
// base layer's QP sits near an end of its range for seconds. Adaptive frame rate drops input
// frames to a low rate while the picture is still and returns to the full rate on motion.
//
// Everything runs on the encoding thread under the encoder's lock; the hook is called there.
#pragma once

#include <cstdint>

#include "H264/encoder/KemH264GdState.h"
#include "H264/encoder/KemH264RateControl.h"

// What the resolution hook receives: 0 maintain, 1 downsample, 2 upsample, and the input size.
struct KemGdResolutionEvent
{
    uint32_t kind;
    uint32_t width;
    uint32_t height;
};
typedef void (*KemGdResolutionHook)(void* userData, const KemGdResolutionEvent* event);

struct KemGdResolutionState
{
    uint32_t average;  // normalised base-layer QP, 0..100,000
    uint32_t pending;  // 0 none, 1 downsample, 2 upsample
    uint8_t firstCall;
    KemGdResolutionEvent event;
    KemGdResolutionHook hook;
    void* userData;
};

// Average 50,000, nothing pending, first call ahead (on every configuration change). The hook
// is kept.
void KemGdResolutionReset(KemGdResolutionState* res);
// Before the first reset: also clears the hook.
void KemGdResolutionConstruct(KemGdResolutionState* res);

// Whether the coming picture is dropped by the temporal pattern (reads only the ring's newest
// entries and the levels).
bool KemGdSkipTest(const KemH264GdState* gd);
// Runs the skip test for the coming picture, sets the drop flag and records the picture in the
// ring (1 coded, 0 dropped). True when the picture is dropped.
bool KemGdNextPicture(KemH264GdState* gd);
// The frame rate under the temporal level in force (at least 1).
int32_t KemGdScaleFrameRate(const KemH264GdState* gd, int32_t rate);
// 1..4: pictures per coded picture under the smaller of the current and previous levels.
uint32_t KemGdSkipPeriod(const KemH264GdState* gd);

// Picture type of a layer's coming picture: 3 intra for the layer's first picture or a reference
// type of 3; 0 outside temporal structure 4; otherwise 1 when the skip period equals the
// picture's position in its temporal group, else the reference type. At a scaled frame rate of
// 10 or less an odd position is advanced by one and the structure word becomes 2. Stores the
// structure word in the state.
uint32_t KemGdPictureType(KemH264GdState* gd, uint32_t referenceType, int32_t structureWord, uint32_t period,
                          uint32_t pictureCount, int32_t frameRate, uint32_t* groupPosition);

// After a coded picture of a layer: moves the degradation level from the rate control's model
// QP (or, in skip-accounting mode, from its buffer). The base layer's model QP counts against
// the thresholds while its QP ceiling holds; a picture of any layer whose ceiling gave way counts
// only when it is still over its budget at QP 51 (as a QP above the high threshold). rc null:
// an enhancement picture dropped by the degradation, which only moves the previous level.
void KemGdCalculateNextLevel_(KemH264GdState* gd, uint32_t spatialLayer, uint32_t temporalId,
                              const KemH264RateControl* rc);
// After each picture: coded with the base layer's QP and its range, or dropped by GD.
void KemGdResolutionChangeUpdate_(KemGdResolutionState* res, bool dropped, uint32_t temporalId, int32_t qp,
                                  int32_t minQp, int32_t maxQp, uint32_t inputFrameRate, uint32_t width,
                                  uint32_t height);

// Keep the layers' buffers honest when GD drops a whole picture (rates in kbps, one per layer)
// or skips one enhancement layer of a coded picture.
void KemGdDrainDroppedPicture(const KemH264GdState* gd, KemH264RateControl* const* layers, uint32_t count,
                              int32_t frameRate, const uint32_t* kbps);
void KemGdDrainSkippedLayer(KemH264RateControl* const* layers, uint32_t count, uint32_t skippedLayer,
                            uint32_t temporalId);

// Adaptive frame rate.
struct KemH264AfrState
{
    uint32_t lowFrameRate;
    uint32_t currentFrameRate;
    uint32_t frameCounter;
    uint32_t skipRatio;
    uint32_t mode; // 0 low frame rate, 1 high
    uint8_t switchPending;
    uint32_t switchCounter;
};

void KemAfrConstruct(KemH264AfrState* afr);
void KemAfrDestruct(KemH264AfrState* afr);
// Whether to drop this input frame. A low rate of 0 means no frame is skipped.
bool KemAfrGetSkipFrame_(KemH264AfrState* afr, uint32_t inputFrameRate, uint32_t lowFrameRate);
// Switches between the two rates from the pre-processing statistics of a picture.
void KemAfrUpdateFpsMode_(KemH264AfrState* afr, uint32_t backgroundBlocks, uint32_t topMbs, uint32_t sadSum, uint32_t baseMbs,
                          uint32_t frameRate, uint32_t maxBlockSad);

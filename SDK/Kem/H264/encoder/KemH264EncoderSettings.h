// KemH264EncoderSettings: the block of INFO lines, category "KemH264EncoderSettings", that
// describes the encoder's whole configuration in force after a change of settings: the
// encoder-wide values, then for every coded layer its rate-control settings and the settings
// of its spatial layer's four temporal layers.
//
// The encoder fills a KemH264EncSettings from its configuration records and rate control and
// writes the block after the next picture coded outside window-sharing mode.
#pragma once

#include <cstdint>

#define KEM_H264_ENC_SETTINGS_MAX_LAYERS 6

// Motion estimation and intra settings of one temporal layer.
struct KemH264EncSettingsTemporal
{
    uint32_t intraSkipMode;
    uint32_t intraCodingMode;
    uint32_t method;
    uint32_t accuracy;
    uint32_t searchRangeX, searchRangeY;
    uint8_t earlyExit;
    uint32_t nonSqBlockMode;
    uint8_t me4x4;
    uint32_t hmeNumLayers;
    uint32_t hmeBottomRangeX, hmeBottomRangeY;
    uint32_t hmeSparseX, hmeSparseY;
};

// One coded layer (spatial layer s, quality layer q).
struct KemH264EncSettingsLayer
{
    uint32_t spatialIndex;
    uint32_t qualityIndex;
    uint32_t width, height; // pixels: the layer's macroblocks x 16
    uint32_t entropyCodingMode;
    uint32_t temporalMode;
    uint8_t multipleRefFrames;
    uint8_t markAllFramesAsRef;
    uint32_t bkgRefreshQpStep;
    uint32_t bkgRefreshMinQp;
    uint32_t rcMethod;
    uint32_t frameRate;      // the frame rate the layer was built with
    uint32_t lastBitrate;    // kbps used for the last picture
    uint32_t layerBitrate;   // kbps for the next picture
    uint32_t initQp;
    uint32_t rcMinQp;        // rate control's current QP range
    uint32_t rcMaxQp;
    uint32_t rcEnhanceMethod; // rate control's method: "on" when non-zero
    uint32_t rcTl2DeltaQp;
    uint32_t rcTl3DeltaQp;
    uint32_t rcAtbaOn;
    uint32_t rcTemporalRatioQ20[3]; // rate control's first, third and fourth temporal ratios
    uint32_t subjImprove1;
    uint32_t subjImprove1DeltaQp;
    uint8_t subjImprove2;
    KemH264EncSettingsTemporal temporal[4]; // of spatial layer s
};

struct KemH264EncSettings
{
    uint32_t numLayers; // coded spatial and quality layers
    uint32_t maxNumThreads;
    uint32_t width, height; // configured input size
    uint8_t windowSharingMode;
    uint8_t oneBitIdrPicId;
    KemH264EncSettingsLayer layers[KEM_H264_ENC_SETTINGS_MAX_LAYERS];
};

// A temporal bit share in percent as rate control's Q20 fraction: share x 2^20 / 100.
uint32_t KemH264EncSettingsShareToQ20(uint32_t percent);

// Writes the block (at most KEM_H264_ENC_SETTINGS_MAX_LAYERS layers).
void KemH264EncoderOutputSettings_(const KemH264EncSettings* settings);

// After a picture: writes the block when *pending is set and the picture was not coded in
// window-sharing mode, then clears *pending; true when it wrote. A pending block survives
// window-sharing pictures.
bool KemH264EncoderSettingsAfterPicture(uint8_t* pending, bool windowSharingPicture,
                                        const KemH264EncSettings* settings);

/*
 * Writes the encoder's settings to the log as a readable listing and decides when that listing is
 * due. KemH264EncoderSettingsAfterPicture is called with a pending flag kept by the caller; when
 * the flag is set and the picture is not a window sharing one, it prints the listing through
 * KemH264EncoderOutputSettings_ and clears the flag. The listing has a general part, then for each
 * layer its own settings followed by a table of its temporal levels. Bit allocation ratios are
 * held as Q20 fixed-point numbers, where 1 << 20 stands for the whole, and are converted to and
 * from percent here.
 */
#include "H264/encoder/KemH264EncoderSettings.h"

#include "H264/encoder/KemH264EncoderKernels.h"
#include "Os/KemLog.h"

// Looks up the category at every use, so all lines of the listing share the settings category and
// the info level.
#define SETTINGS_LOG(...) KEM_LOG_INFO(KemH264EncoderSettingsGetLogCategory(), __VA_ARGS__)

namespace
{
const char* OnOff(uint32_t value)
{
    return value ? "on" : "off";
}

// Converts a Q20 share to whole percent, rounding down: 262144 (a quarter of 1 << 20) gives 25.
// The product is formed in 64 bits because q20 * 100 leaves 32 bits once q20 exceeds 42949672,
// about 41 times the whole.
int RatioPercent(uint32_t q20)
{
    return (int)(((uint64_t)q20 * 100) >> 20);
}
} // namespace

// The inverse scale of RatioPercent, also rounding down: 25 gives exactly 262144, while 30 gives
// 314572 from 314572.8. The 64-bit shift keeps percentages of 4096 and more from losing their top
// bits before the division.
uint32_t KemH264EncSettingsShareToQ20(uint32_t percent)
{
    return (uint32_t)(((uint64_t)percent << 20) / 100);
}

// Reads the settings without changing them and does not test the pointer, so settings must not be
// null. Each call prints the complete listing, whatever was printed before; printing it only once
// is left to KemH264EncoderSettingsAfterPicture.
void KemH264EncoderOutputSettings_(const KemH264EncSettings* settings)
{
    SETTINGS_LOG("****** Encoder Settings ******");
    SETTINGS_LOG("num spatial+quality layers     : %u", settings->numLayers);
    SETTINGS_LOG("maximum number of threads      : %u", settings->maxNumThreads);
    SETTINGS_LOG("width and height of the input  : %ux%u", settings->width, settings->height);
    if (settings->windowSharingMode)
        SETTINGS_LOG("synthetic image coding (window sharing mode)");
    else
        SETTINGS_LOG("encoding input from the camera (NOT window sharing mode)");

    // Limits the loop to the size of the layers array. The count printed above is the unclamped
    // one, so a larger numLayers shows there while only the entries that exist are listed.
    uint32_t n = settings->numLayers < KEM_H264_ENC_SETTINGS_MAX_LAYERS ? settings->numLayers
                                                                         : KEM_H264_ENC_SETTINGS_MAX_LAYERS;
    for (uint32_t k = 0; k < n; ++k)
    {
        const KemH264EncSettingsLayer* l = &settings->layers[k];
        SETTINGS_LOG("*----- Spatial Layer %u Quality Layer %u Settings -----* \n", l->spatialIndex, l->qualityIndex);
        SETTINGS_LOG("resolution                             :   %ux%u", l->width, l->height);
        SETTINGS_LOG("entropy coding mode(0:cavlc/1:cabac)   :   %u", l->entropyCodingMode);
        SETTINGS_LOG("temporal layering mode                 :   %u", l->temporalMode);
        SETTINGS_LOG("multiple reference frames              :   %s", OnOff(l->multipleRefFrames));
        SETTINGS_LOG("mark all frames as reference frames    :   %s", OnOff(l->markAllFramesAsRef));
        // This value comes from the common settings, not from the layer, so it reads the same
        // under every layer.
        SETTINGS_LOG("use 1 bit for idr_pic_id               :   %s", OnOff(settings->oneBitIdrPicId));
        SETTINGS_LOG("background refresh qp step             :   %u", l->bkgRefreshQpStep);
        SETTINGS_LOG("background refresh min. qp             :   %u\n", l->bkgRefreshMinQp);
        SETTINGS_LOG("rc method(0:fixed qp/1:normal/2:hme RC):   %u", l->rcMethod);
        SETTINGS_LOG("fps                                    :   %u", l->frameRate);
        // The order follows the label: lastBitrate is shown as the current frame's rate and
        // layerBitrate as the next one's.
        SETTINGS_LOG("bitrate(kbps)(current/next frame)      :   %u/%u", l->lastBitrate, l->layerBitrate);
        SETTINGS_LOG("initial qp                             :   %u", l->initQp);
        SETTINGS_LOG("min. qp                                :   %u", l->rcMinQp);
        SETTINGS_LOG("max. qp                                :   %u", l->rcMaxQp);
        SETTINGS_LOG("enhance layer rc                       :   %s", OnOff(l->rcEnhanceMethod));
        SETTINGS_LOG("temporal layer 2 delta qp              :   %u", l->rcTl2DeltaQp);
        SETTINGS_LOG("temporal layer 3 delta qp              :   %u", l->rcTl3DeltaQp);
        SETTINGS_LOG("ATBA on                                :   %u", l->rcAtbaOn);
        // Three ratios are stored per layer, each converted from Q20 to whole percent for the log.
        SETTINGS_LOG("temporal bit allocation ratio          :   0.%d 0.%d 0.%d", RatioPercent(l->rcTemporalRatioQ20[0]),
                     RatioPercent(l->rcTemporalRatioQ20[1]), RatioPercent(l->rcTemporalRatioQ20[2]));
        SETTINGS_LOG("subjective improvement 1               :   %s", OnOff(l->subjImprove1));
        SETTINGS_LOG("subjective improvement 1 delta qp      :   %u", l->subjImprove1DeltaQp);
        SETTINGS_LOG("subjective improvement 2(dblk offset)  :   %s\n", OnOff(l->subjImprove2));

        // From here each line shows one setting for temporal levels 0 to 3 side by side. All four
        // entries are printed whatever the layer's temporalMode is, so the array must hold at
        // least four and entries of levels not in use appear as well.
        const KemH264EncSettingsTemporal* t = l->temporal;
        SETTINGS_LOG("*------ Temporal Layer Settings (for spatial layer %u, quality layer %u) -----* \n",
                     l->spatialIndex, l->qualityIndex);
        SETTINGS_LOG("        Layer                   : 0 / 1 / 2 / 3");
        SETTINGS_LOG("intra skip mode(0~4)            : %u / %u / %u / %u", t[0].intraSkipMode, t[1].intraSkipMode,
                     t[2].intraSkipMode, t[3].intraSkipMode);
        SETTINGS_LOG("intra coding mode               : %u / %u / %u / %u", t[0].intraCodingMode, t[1].intraCodingMode,
                     t[2].intraCodingMode, t[3].intraCodingMode);
        SETTINGS_LOG("me method(0:full/1:dia/2:hme)   : %u / %u / %u / %u", t[0].method, t[1].method, t[2].method,
                     t[3].method);
        SETTINGS_LOG("me accuracy(0:int/1:half/2:qrtr): %u / %u / %u / %u", t[0].accuracy, t[1].accuracy,
                     t[2].accuracy, t[3].accuracy);
        SETTINGS_LOG("search range(x,y)               : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)", t[0].searchRangeX,
                     t[0].searchRangeY, t[1].searchRangeX, t[1].searchRangeY, t[2].searchRangeX, t[2].searchRangeY,
                     t[3].searchRangeX, t[3].searchRangeY);
        SETTINGS_LOG("me early exit                   : %s / %s / %s / %s", OnOff(t[0].earlyExit), OnOff(t[1].earlyExit),
                     OnOff(t[2].earlyExit), OnOff(t[3].earlyExit));
        SETTINGS_LOG("non-sq. block mode              : %u / %u / %u / %u", t[0].nonSqBlockMode, t[1].nonSqBlockMode,
                     t[2].nonSqBlockMode, t[3].nonSqBlockMode);
        SETTINGS_LOG("4x4 me                          : %s / %s / %s / %s", OnOff(t[0].me4x4), OnOff(t[1].me4x4),
                     OnOff(t[2].me4x4), OnOff(t[3].me4x4));
        SETTINGS_LOG("hme - number of layers          : %u / %u / %u / %u", t[0].hmeNumLayers, t[1].hmeNumLayers,
                     t[2].hmeNumLayers, t[3].hmeNumLayers);
        SETTINGS_LOG("hme - bottom layer search range : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)",
                     t[0].hmeBottomRangeX, t[0].hmeBottomRangeY, t[1].hmeBottomRangeX, t[1].hmeBottomRangeY,
                     t[2].hmeBottomRangeX, t[2].hmeBottomRangeY, t[3].hmeBottomRangeX, t[3].hmeBottomRangeY);
        SETTINGS_LOG("hme - bottom layer sparse level : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)\n", t[0].hmeSparseX,
                     t[0].hmeSparseY, t[1].hmeSparseX, t[1].hmeSparseY, t[2].hmeSparseX, t[2].hmeSparseY,
                     t[3].hmeSparseX, t[3].hmeSparseY);
    }
}

// A one-shot trigger: the caller sets *pending to ask for a listing, and the first suitable
// picture prints it and resets the flag. The return value tells whether this call printed. Pending
// must point to a valid flag, while settings is only used when the listing is printed.
bool KemH264EncoderSettingsAfterPicture(uint8_t* pending, bool windowSharingPicture,
                                        const KemH264EncSettings* settings)
{
    // A window sharing picture leaves the flag set, so the request is postponed rather than
    // dropped: with pending 1, a sharing picture followed by a camera picture prints after the
    // second.
    if (!*pending || windowSharingPicture)
        return false;
    KemH264EncoderOutputSettings_(settings);
    *pending = 0;
    // With the flag now 0, later calls return false until the caller sets it again.
    return true;
}

// The encoder settings block, line for line, for the default single-layer configuration, and
// when it is written: once after any number of changes, never for a window-sharing picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/encoder/KemH264EncoderSettings.h"
#include "Os/testing/KemLogCapture.h"

namespace
{
// The default configuration: one 352x288 layer at 30 fps, next picture at 300 kbps.
KemH264EncSettings DefaultSettings()
{
    // Zeroing comes first because the fields not set below also reach the log: the entropy mode 0,
    // the "off" lines and the current bitrate in "0/300" all depend on it.
    KemH264EncSettings s{};
    s.numLayers = 1;
    s.maxNumThreads = 1;
    s.width = 352;
    s.height = 288;
    KemH264EncSettingsLayer& l = s.layers[0];
    l.width = 352;
    l.height = 288;
    l.temporalMode = 4;
    l.bkgRefreshQpStep = 1;
    l.bkgRefreshMinQp = 25;
    l.rcMethod = 2;
    l.frameRate = 30;
    // Only the next-frame figure is set, so the bitrate line reads 0/300, with the untouched
    // current bitrate in front.
    l.layerBitrate = 300;
    l.initQp = 40;
    l.rcMinQp = 15;
    l.rcMaxQp = 37;
    l.rcEnhanceMethod = 2;
    l.rcAtbaOn = 1;
    // The shares 60, 20 and 10 go through the fixed-point conversion and are expected back as
    // 0.59, 0.19 and 0.9, so the block pins the formatter's exact digits. A change to the
    // conversion or the formatting shows up in that line.
    l.rcTemporalRatioQ20[0] = KemH264EncSettingsShareToQ20(60);
    l.rcTemporalRatioQ20[1] = KemH264EncSettingsShareToQ20(20);
    l.rcTemporalRatioQ20[2] = KemH264EncSettingsShareToQ20(10);
    l.subjImprove1 = 100;
    l.subjImprove1DeltaQp = 16;
    l.subjImprove2 = 1;
    // Index t is the temporal layer and becomes the column in the block: skip {1, 1, 2, 2} is
    // logged as "1 / 1 / 2 / 2".
    const uint32_t skip[4] = {1, 1, 2, 2}, accuracy[4] = {2, 2, 2, 1}, range[4] = {16, 16, 8, 8};
    for (uint32_t t = 0; t < 4; ++t)
    {
        KemH264EncSettingsTemporal& tl = l.temporal[t];
        tl.intraSkipMode = skip[t];
        tl.intraCodingMode = 1;
        tl.method = 2;
        tl.accuracy = accuracy[t];
        // One value fills both axes, so 16 is logged as (16,16) and 8 as ( 8, 8), padded to two
        // places.
        tl.searchRangeX = tl.searchRangeY = range[t];
        tl.nonSqBlockMode = 1;
        tl.hmeNumLayers = 2;
        tl.hmeBottomRangeX = tl.hmeBottomRangeY = 4;
        tl.hmeSparseX = tl.hmeSparseY = 2;
    }
    return s;
}

// One entry per captured log line, in order. The first 5 entries describe the whole encoder and
// the other 36 describe one layer, a split the two-layer test relies on. Entries ending in a
// newline carry it inside the message, so it must stay for the comparison to hold.
const std::vector<std::string> kDefaultBlock = {
    "****** Encoder Settings ******",
    "num spatial+quality layers     : 1",
    "maximum number of threads      : 1",
    "width and height of the input  : 352x288",
    "encoding input from the camera (NOT window sharing mode)",
    "*----- Spatial Layer 0 Quality Layer 0 Settings -----* \n",
    "resolution                             :   352x288",
    "entropy coding mode(0:cavlc/1:cabac)   :   0",
    "temporal layering mode                 :   4",
    "multiple reference frames              :   off",
    "mark all frames as reference frames    :   off",
    "use 1 bit for idr_pic_id               :   off",
    "background refresh qp step             :   1",
    "background refresh min. qp             :   25\n",
    "rc method(0:fixed qp/1:normal/2:hme RC):   2",
    "fps                                    :   30",
    "bitrate(kbps)(current/next frame)      :   0/300",
    "initial qp                             :   40",
    "min. qp                                :   15",
    "max. qp                                :   37",
    "enhance layer rc                       :   on",
    "temporal layer 2 delta qp              :   0",
    "temporal layer 3 delta qp              :   0",
    "ATBA on                                :   1",
    "temporal bit allocation ratio          :   0.59 0.19 0.9",
    "subjective improvement 1               :   on",
    "subjective improvement 1 delta qp      :   16",
    "subjective improvement 2(dblk offset)  :   on\n",
    "*------ Temporal Layer Settings (for spatial layer 0, quality layer 0) -----* \n",
    "        Layer                   : 0 / 1 / 2 / 3",
    "intra skip mode(0~4)            : 1 / 1 / 2 / 2",
    "intra coding mode               : 1 / 1 / 1 / 1",
    "me method(0:full/1:dia/2:hme)   : 2 / 2 / 2 / 2",
    "me accuracy(0:int/1:half/2:qrtr): 2 / 2 / 2 / 1",
    "search range(x,y)               : (16,16) / (16,16) / ( 8, 8) / ( 8, 8)",
    "me early exit                   : off / off / off / off",
    "non-sq. block mode              : 1 / 1 / 1 / 1",
    "4x4 me                          : off / off / off / off",
    "hme - number of layers          : 2 / 2 / 2 / 2",
    "hme - bottom layer search range : ( 4, 4) / ( 4, 4) / ( 4, 4) / ( 4, 4)",
    "hme - bottom layer sparse level : ( 2, 2) / ( 2, 2) / ( 2, 2) / ( 2, 2)\n",
};

TEST(KemH264EncoderSettings, DefaultBlockLineForLine)
{
    KemH264EncoderSettingsGetLogCategory();
    kem_test::KemLogCapture log("info@KemH264EncoderSettings");
    KemH264EncSettings s = DefaultSettings();
    KemH264EncoderOutputSettings_(&s);
    EXPECT_EQ(log.Lines(), kDefaultBlock);

    // Two layers: each gets its own rate-control and temporal sections, in layer order.
    log.Clear();
    // The second layer repeats the per-layer section, while window sharing changes only the
    // wording of the fifth header line.
    s.numLayers = 2;
    s.windowSharingMode = 1;
    // Copying the layer before changing its index and size leaves every other field equal, so both
    // sections have the same number of lines.
    s.layers[1] = s.layers[0];
    s.layers[1].spatialIndex = 1;
    s.layers[1].width = 704;
    s.layers[1].height = 576;
    KemH264EncoderOutputSettings_(&s);
    std::vector<std::string> lines = log.Lines();
    // The 5 header lines appear once and the 36 layer lines twice: 5 + 2 * 36 = 77. This is an
    // ASSERT because the lines below index into the vector.
    ASSERT_EQ(lines.size(), 5 + 2 * (kDefaultBlock.size() - 5));
    EXPECT_EQ(lines[4], "synthetic image coding (window sharing mode)");
    // Layer 0 fills indices 5 to 40, so layer 1 starts at 41 with its heading and has its
    // resolution at 42.
    EXPECT_EQ(lines[5 + 36], "*----- Spatial Layer 1 Quality Layer 0 Settings -----* \n");
    EXPECT_EQ(lines[5 + 37], "resolution                             :   704x576");
}

TEST(KemH264EncoderSettings, OneBlockPerChangeOutsideWindowSharing)
{
    KemH264EncoderSettingsGetLogCategory();
    kem_test::KemLogCapture log("info@KemH264EncoderSettings");
    KemH264EncSettings s = DefaultSettings();
    uint8_t pending = 0;
    // With no change pending the call returns false and writes nothing, even for an ordinary
    // picture.
    EXPECT_FALSE(KemH264EncoderSettingsAfterPicture(&pending, false, &s));
    // Changes before the next picture set the flag; that picture is a window-sharing one.
    pending = 1;
    EXPECT_FALSE(KemH264EncoderSettingsAfterPicture(&pending, true, &s));
    // The flag has to survive the window-sharing picture, otherwise the block for this change
    // would never be written.
    EXPECT_EQ(pending, 1);
    EXPECT_TRUE(log.Lines().empty());
    // The first ordinary picture writes the block and uses up the flag, so the identical call
    // after it returns false.
    EXPECT_TRUE(KemH264EncoderSettingsAfterPicture(&pending, false, &s));
    EXPECT_FALSE(KemH264EncoderSettingsAfterPicture(&pending, false, &s));
    EXPECT_EQ(log.Count("****** Encoder Settings ******"), 1u);
    // The line total catches a partial second block that a count of the heading alone would miss.
    EXPECT_EQ(log.Lines().size(), kDefaultBlock.size());
}
} // namespace

// kem-openh264-peer: encodes raw I420 frames with libopenh264 into an Annex B file, so that the
// codec tests read real scalable streams: temporal layers, prefix NAL units, long-term
// references and a second spatial layer in SVC syntax (subset SPS, NAL unit type 20).
//
// kem-openh264-peer --input FILE --width W --height H --frames N --output FILE
//                   [--temporal 1-4] [--spatial 1-2] [--ltr] [--prefix] [--cabac]
// With two spatial layers the input is the top layer's size; the base layer is half of it.
// Prints one line per written layer: "layer <frame> <vcl> <spatial> <temporal> <quality> <nals>",
// vcl 0 for the parameter sets, 1 for coded slices.
#include <wels/codec_api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
int Fail(const char* what)
{
    fprintf(stderr, "kem-openh264-peer: %s\n", what);
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::string input, output;
    int width = 0, height = 0, frames = 0, temporal = 1, spatial = 1;
    bool ltr = false, prefix = false, cabac = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--input")
            input = next();
        else if (a == "--output")
            output = next();
        else if (a == "--width")
            width = atoi(next());
        else if (a == "--height")
            height = atoi(next());
        else if (a == "--frames")
            frames = atoi(next());
        else if (a == "--temporal")
            temporal = atoi(next());
        else if (a == "--spatial")
            spatial = atoi(next());
        else if (a == "--ltr")
            ltr = true;
        else if (a == "--prefix")
            prefix = true;
        else if (a == "--cabac")
            cabac = true;
        else
            return Fail("unknown argument");
    }
    if (input.empty() || output.empty() || width <= 0 || height <= 0 || frames <= 0 || temporal < 1 || temporal > 4 ||
        spatial < 1 || spatial > 2)
        return Fail("bad arguments");

    FILE* in = fopen(input.c_str(), "rb");
    FILE* out = fopen(output.c_str(), "wb");
    if (!in || !out)
        return Fail("cannot open files");

    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder)
        return Fail("WelsCreateSVCEncoder");
    SEncParamExt param;
    encoder->GetDefaultParams(&param);
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = width;
    param.iPicHeight = height;
    param.iTargetBitrate = 500000 * spatial;
    param.iRCMode = RC_QUALITY_MODE;
    param.fMaxFrameRate = 30;
    param.iTemporalLayerNum = temporal;
    param.iSpatialLayerNum = spatial;
    param.bSimulcastAVC = false;
    param.bPrefixNalAddingCtrl = prefix;
    param.iEntropyCodingModeFlag = cabac ? 1 : 0;
    param.bEnableLongTermReference = ltr;
    if (ltr)
    {
        param.iLTRRefNum = 1;
        param.iLtrMarkPeriod = 2;
    }
    param.bEnableFrameSkip = false;
    param.uiIntraPeriod = 0;
    param.iMultipleThreadIdc = 1;
    param.eSpsPpsIdStrategy = CONSTANT_ID;
    for (int s = 0; s < spatial; ++s)
    {
        SSpatialLayerConfig& layer = param.sSpatialLayers[s];
        int shift = spatial - 1 - s;
        layer.iVideoWidth = width >> shift;
        layer.iVideoHeight = height >> shift;
        layer.fFrameRate = 30;
        layer.iSpatialBitrate = 500000;
        layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        // CABAC needs a profile that has it; a single layer gets Main (the library writes
        // enhancement layers of its Scalable Baseline profile, and so every layer, with CAVLC).
        if (cabac && spatial == 1)
            layer.uiProfileIdc = PRO_MAIN;
    }
    if (encoder->InitializeExt(&param) != 0)
        return Fail("InitializeExt");
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

    size_t frameSize = (size_t)width * height * 3 / 2;
    std::vector<unsigned char> frame(frameSize);
    for (int f = 0; f < frames; ++f)
    {
        if (fread(frame.data(), 1, frameSize, in) != frameSize)
            return Fail("short input");
        SSourcePicture pic;
        memset(&pic, 0, sizeof(pic));
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = width;
        pic.iPicHeight = height;
        pic.iStride[0] = width;
        pic.iStride[1] = pic.iStride[2] = width / 2;
        pic.pData[0] = frame.data();
        pic.pData[1] = frame.data() + width * height;
        pic.pData[2] = pic.pData[1] + width * height / 4;
        pic.uiTimeStamp = f * 33;
        SFrameBSInfo info;
        memset(&info, 0, sizeof(info));
        if (encoder->EncodeFrame(&pic, &info) != cmResultSuccess)
            return Fail("EncodeFrame");
        if (info.eFrameType == videoFrameTypeSkip)
            continue;
        for (int l = 0; l < info.iLayerNum; ++l)
        {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            size_t bytes = 0;
            for (int n = 0; n < layer.iNalCount; ++n)
                bytes += layer.pNalLengthInByte[n];
            if (fwrite(layer.pBsBuf, 1, bytes, out) != bytes)
                return Fail("write");
            printf("layer %d %d %d %d %d %d\n", f, layer.uiLayerType == VIDEO_CODING_LAYER ? 1 : 0, layer.uiSpatialId,
                   layer.uiTemporalId, layer.uiQualityId, layer.iNalCount);
        }
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    fclose(in);
    if (fclose(out) != 0)
        return Fail("close");
    return 0;
}

// kem-openh264-decode: decodes an Annex B file with libopenh264 at the top DQ layer it finds
// (target DQ layer 0xff) and writes every output picture as raw I420 rows of its display size,
// so that the codec tests compare the top layer of libopenh264's own scalable streams.
//
// kem-openh264-decode --input FILE --output FILE
// Prints one line per written picture: "picture <width> <height>".
#include <wels/codec_api.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
int Fail(const char* what)
{
    fprintf(stderr, "kem-openh264-decode: %s\n", what);
    return 1;
}

void Write(FILE* out, const SBufferInfo& info, unsigned char* const planes[3])
{
    const int w = info.UsrData.sSystemBuffer.iWidth, h = info.UsrData.sSystemBuffer.iHeight;
    for (int p = 0; p < 3; ++p)
    {
        const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
        const int stride = info.UsrData.sSystemBuffer.iStride[p ? 1 : 0];
        for (int y = 0; y < ph; ++y)
            fwrite(planes[p] + (size_t)y * stride, 1, pw, out);
    }
    printf("picture %d %d\n", w, h);
}
} // namespace

int main(int argc, char** argv)
{
    std::string input, output;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (!strcmp(argv[i], "--input"))
            input = argv[i + 1];
        else if (!strcmp(argv[i], "--output"))
            output = argv[i + 1];
    }
    if (input.empty() || output.empty())
        return Fail("usage: --input FILE --output FILE");
    FILE* in = fopen(input.c_str(), "rb");
    if (!in)
        return Fail("cannot open the input");
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(in);
    FILE* out = fopen(output.c_str(), "wb");
    if (!out)
        return Fail("cannot open the output");

    ISVCDecoder* decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || !decoder)
        return Fail("WelsCreateDecoder failed");
    SDecodingParam param;
    memset(&param, 0, sizeof param);
    param.uiTargetDqLayer = 0xff;
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
    if (decoder->Initialize(&param) != 0)
        return Fail("Initialize failed");

    // NAL unit by NAL unit, as a receiver hands them: the decoder ends a picture when the next
    // one starts, and at the end of the input.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
            starts.push_back(i);
    starts.push_back(bytes.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k)
    {
        unsigned char* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info;
        memset(&info, 0, sizeof info);
        decoder->DecodeFrame2(bytes.data() + starts[k], (int)(starts[k + 1] - starts[k]), planes, &info);
        if (info.iBufferStatus == 1)
            Write(out, info, planes);
    }
    int end = 1;
    decoder->SetOption(DECODER_OPTION_END_OF_STREAM, &end);
    for (int i = 0; i < 2; ++i)
    {
        unsigned char* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info;
        memset(&info, 0, sizeof info);
        decoder->DecodeFrame2(nullptr, 0, planes, &info);
        if (info.iBufferStatus == 1)
            Write(out, info, planes);
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    fclose(out);
    return 0;
}

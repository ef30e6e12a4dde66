// kem-openh264-decode: decodes an Annex B H.264 file with libopenh264's decoder into raw I420
// frames (the decoder's cropped output, one frame after another), so that the codec tests can
// compare a second decoder's pictures with the encoder's reconstruction.
//
// kem-openh264-decode INPUT OUTPUT
// Prints the number of frames written; exits non-zero when the decoder reports an error.
#include <wels/codec_api.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
int Fail(const char* what)
{
    fprintf(stderr, "kem-openh264-decode: %s\n", what);
    return 1;
}

bool WriteFrame(FILE* out, unsigned char* const planes[3], const SBufferInfo& info)
{
    const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
    for (int p = 0; p < 3; ++p)
    {
        const int w = p ? b.iWidth / 2 : b.iWidth, h = p ? b.iHeight / 2 : b.iHeight;
        const int stride = b.iStride[p ? 1 : 0];
        for (int y = 0; y < h; ++y)
            if (fwrite(planes[p] + y * stride, 1, (size_t)w, out) != (size_t)w)
                return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return Fail("usage: kem-openh264-decode INPUT OUTPUT");
    FILE* in = fopen(argv[1], "rb");
    if (!in)
        return Fail("cannot open the input");
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(in);
    FILE* out = fopen(argv[2], "wb");
    if (!out)
        return Fail("cannot open the output");

    ISVCDecoder* decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || !decoder)
        return Fail("WelsCreateDecoder");
    SDecodingParam param;
    memset(&param, 0, sizeof param);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    if (decoder->Initialize(&param) != 0)
        return Fail("Initialize");

    // NAL units start at each 00 00 01 (a preceding zero belongs to the start code).
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
            starts.push_back(i > 0 && bytes[i - 1] == 0 ? i - 1 : i);
    starts.push_back(bytes.size());
    int frames = 0, errors = 0;
    for (size_t k = 0; k <= starts.size(); ++k)
    {
        unsigned char* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info;
        memset(&info, 0, sizeof info);
        DECODING_STATE state;
        if (k + 1 < starts.size())
            state = decoder->DecodeFrame2(bytes.data() + starts[k], (int)(starts[k + 1] - starts[k]), planes, &info);
        else if (k + 1 == starts.size())
        {
            int end = 1;
            decoder->SetOption(DECODER_OPTION_END_OF_STREAM, &end);
            state = decoder->DecodeFrame2(nullptr, 0, planes, &info);
        }
        else
            break;
        if (state != dsErrorFree)
            ++errors;
        if (info.iBufferStatus == 1)
        {
            if (!WriteFrame(out, planes, info))
                return Fail("cannot write a frame");
            ++frames;
        }
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    fclose(out);
    printf("%d\n", frames);
    return errors ? Fail("the decoder reported errors") : 0;
}

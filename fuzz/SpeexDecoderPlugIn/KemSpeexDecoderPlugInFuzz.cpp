// Fuzz target of the Speex decoder plug-in's receive (see ../AudioDecoderCommon/KemAudioDecoderFuzz.h).
#include "../AudioDecoderCommon/KemAudioDecoderFuzz.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KemAudioDecoderFuzz(KemSpeexDecoderPlugInGetOps(), "SPEEX", data, size);
}

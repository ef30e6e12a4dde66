// Fuzz target of the Opus decoder plug-in's receive (see ../AudioDecoderCommon/KemAudioDecoderFuzz.h).
#include "../AudioDecoderCommon/KemAudioDecoderFuzz.h"
#include "AudioPlugIn/KemOpusPlugIn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KemAudioDecoderFuzz(KemOpusDecoderPlugInGetOps(), "OPUS", data, size);
}

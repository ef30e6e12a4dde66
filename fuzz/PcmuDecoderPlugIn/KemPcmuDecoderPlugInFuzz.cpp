// Fuzz target of the Pcmu decoder plug-in's receive (see ../AudioDecoderCommon/KemAudioDecoderFuzz.h).
#include "../AudioDecoderCommon/KemAudioDecoderFuzz.h"
#include "AudioPlugIn/KemPcmuPlugIn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KemAudioDecoderFuzz(KemPcmuDecoderPlugInGetOps(), "PCMU", data, size);
}

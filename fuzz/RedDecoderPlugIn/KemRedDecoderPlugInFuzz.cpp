// Fuzz target of the RED decoder plug-in's receive (see ../AudioDecoderCommon/KemAudioDecoderFuzz.h):
// RED payloads whose blocks go to inner PCMU (payload type 0), Speex (97) and Opus (111)
// decoders at the description's rate; other payload types have no inner decoder.
#include "../AudioDecoderCommon/KemAudioDecoderFuzz.h"
#include "AudioPlugIn/KemOpusPlugIn.h"
#include "AudioPlugIn/KemPcmuPlugIn.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"

namespace
{

// Carries the clock rate from Construct to Resolve, whose signature has no parameter for it; each
// successful codec copy in Construct overwrites it.
uint32_t g_rate = 8000;

const KemDecoderPlugIn* Resolve(void*, uint32_t payloadType, KemMedia* media, void** data)
{
    const KemDecoderPlugIn* table = payloadType == 0     ? KemPcmuDecoderPlugInGetOps()
                                    : payloadType == 97  ? KemSpeexDecoderPlugInGetOps()
                                    : payloadType == 111 ? KemOpusDecoderPlugInGetOps()
                                                         : nullptr;
    // An unlisted type such as 5 leaves table null, so the test stops before media is constructed;
    // on success media is left constructed for the caller.
    if (!table || !KemMediaConstruct(media, payloadType, "X", KemAllocatorGetDefault()))
        return nullptr;
    media->clockRate = g_rate;
    *data = nullptr;
    return table;
}

KemDecoderPlugInBase* Construct(const KemMediaSource* source, const KemMedia* codec, KemClientReceiver* owner,
                                void* word, KemAllocator* allocator)
{
    KemMedia red;
    if (!KemMediaConstructCopy(&red, codec))
        return nullptr;
    // Set before the constructor below receives Resolve, so that a look-up made during
    // construction already sees this description's rate.
    g_rate = red.clockRate;
    red.hasBindings = 1;
    // The same three payload types that Resolve maps to a table; the bindings go into the local
    // copy because codec is const.
    for (uint32_t b : {0u, 97u, 111u})
        KemVector_KemUintPushBack(&red.bindings, &b);
    KemDecoderPlugInBase* d = KemRedDecoderPlugInConstructWith(source, &red, owner, word, allocator, Resolve, nullptr);
    KemMediaDestruct(&red);
    return d;
}

const KemDecoderPlugIn* Table()
{
    // Built once on first use and static, so the returned pointer stays valid; only construct
    // differs from the plug-in's own table.
    static const KemDecoderPlugIn table = []
    {
        KemDecoderPlugIn t = *KemRedDecoderPlugInGetOps();
        t.construct = Construct;
        return t;
    }();
    return &table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KemAudioDecoderFuzz(Table(), "RED", data, size);
}

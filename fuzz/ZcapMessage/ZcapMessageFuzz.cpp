// Fuzz target of the ZCAP reader: each input is read as a ZCAP document (whole and in two
// pieces, written back and read again to the same bytes), then decoded as the ZCAP client
// receives it, within the size and list bounds, and read through every accessor of the
// application as a transaction of each kind.
#include <cstdint>
#include <cstdlib>

#include "../KemFuzzXsd.h"
#include "app/Zcap/AppZcapTransaction.h"
#include "app/Zcap/ZCAPEncoder.h"

namespace
{

typedef KemFuzzXsdFamily<ZCAP20Message, ZCAP20MessageGetSchema, ZCAP20MessageWriteDocument, ZCAP20MessageDelete> Zcap;

void UseAccessors(ZCAP20Message* m)
{
    AppZcapTransaction t{};
    t.message = m;
    for (uint32_t kind = 0; kind <= AppZcapKindRemoteControl; ++kind)
    {
        t.kind = kind;
        const uint32_t channels = AppZcapMediaControlTransactionGetChannelCount(&t);
        KemFuzzCheck(channels <= ZCAP_MAX_LIST_ITEMS);
        for (uint32_t i = 0; i <= channels; ++i)
            KemFuzzCheck(AppZcapMediaControlTransactionGetMediaType(&t, i) <= 6 &&
                         AppZcapMediaControlTransactionGetMediaSource(&t, i) <= 3);
        KemFuzzCheck(AppZcapMediaControlTransactionGetCommand(&t) <= 6);
        KemFuzzCheck(AppZcapRemoteControlTransactionGetCommand(&t) <= 7);
        KemFuzzCheck(AppZcapLectureModeTransactionGetStage(&t) <= 2 && AppZcapLectureModeTransactionGetMuteAudio(&t) <= 2);
        const KemVector_KemString* list = AppZcapEventNotifyTransactionGetFeccEndpointList(&t);
        KemFuzzCheck(!list || KemVector_KemStringSize(list) <= ZCAP_MAX_LIST_ITEMS);
        uint32_t dscp[5];
        AppZcapBindUserGetDscpValues(&t, dscp);
        AppZcapBindUserGetBitrateLimit(&t, 1, 1);
        AppZcapBindUserGetChallenge(&t);
        AppZcapLectureModeTransactionGetPresenter(&t);
        AppZcapLectureModeTransactionGetHandDismissed(&t);
        AppZcapEventNotifyTransactionGetRecording(&t);
        AppZcapRemoteControlTransactionGetCommandData(&t);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kKemFuzzXsdMaxInput)
        return 0;
    KemFuzzXsdExercise<Zcap>(data, size);
    ZCAP20Message* m = ZCAP20MessageDecodeBuffer(reinterpret_cast<const char*>(data), uint32_t(size), KemAllocatorGetDefault());
    if (m)
    {
        KemFuzzCheck(size <= ZCAP_MAX_DOCUMENT_BYTES);
        KemString out;
        KemStringConstructDefault(&out, KemAllocatorGetDefault());
        KemFuzzCheck(ZCAP20MessageEncode(m, true, true, &out));
        KemStringDestruct(&out);
        UseAccessors(m);
        ZCAP20MessageDestroy(m);
    }
    return 0;
}

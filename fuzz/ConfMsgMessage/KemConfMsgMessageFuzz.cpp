// Fuzz target of the conference-message reader: each input is read as a conference message
// (whole and in two pieces, written back and read again to the same bytes), then decoded as
// the conference client receives it, with every reader tried: at most the one of its kind
// succeeds, and VISCA data never exceeds its buffer size.
#include <cstdint>
#include <cstdlib>

#include "../KemFuzzXsd.h"
#include "Cs/confdata/KemCsConfMsg.h"

namespace
{

typedef KemFuzzXsdFamily<KemCsConfMsgParserMessage, KemCsConfMsgParserMessageGetSchema,
                         KemCsConfMsgParserMessageWriteDocument, KemCsConfMsgParserMessageDelete>
    ConfMsg;

void UseReaders(const KemCsConfMsgParserMessage* m)
{
    const uint32_t *pan, *tilt, *zoom, *focus;
    uint32_t timeout = 0, command = 0, type = 0, stream = 0;
    const KemString *id, *text;
    const KemDataBuffer* data = nullptr;
    bool a, b;
    const uint32_t kind = KemCsConfMsgGetMessageKind(m);
    KemFuzzCheck(kind <= KemCsConfMsgKindOther);
    if (KemCsConfMsgGetCameraStart(m, &pan, &tilt, &zoom, &focus, &timeout))
        KemFuzzCheck(timeout >= 1 && timeout <= KEM_CS_CONF_MSG_MAX_CAMERA_TIMEOUT && (pan || tilt || zoom || focus));
    const int taken = int(KemCsConfMsgGetCameraCommand(m, &command)) + int(KemCsConfMsgGetVisca(m, &id, &type, &data)) +
                      int(KemCsConfMsgGetText(m, &text, &a)) + int(KemCsConfMsgGetMediaOff(m, &stream, &a, &b));
    KemFuzzCheck(taken <= 1);
    KemFuzzCheck(!data || data->length <= KEM_CS_CONF_MSG_MAX_VISCA_BYTES);
    KemString out;
    if (KemCsConfMsgEncodeToXml(&out, m))
        KemStringDestruct(&out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kKemFuzzXsdMaxInput)
        return 0;
    static const bool started = [] {
        KemFuzzCheck(KemCsConfMsgInitialize());
        return true;
    }();
    (void)started;
    KemFuzzXsdExercise<ConfMsg>(data, size);
    KemCsConfMsgParserMessage* m = KemCsConfMsgDecode(reinterpret_cast<const char*>(data), uint32_t(size));
    if (m)
    {
        UseReaders(m);
        KemCsConfMsgDelete(m);
    }
    return 0;
}

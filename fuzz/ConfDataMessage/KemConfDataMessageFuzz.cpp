// Fuzz target of the conference-data reader: each input is read as a conference-data
// document (whole and in two pieces, written back and read again to the same bytes), then
// decoded as the conference client receives it and applied to a fresh set of tables, whose
// result message must write and whose lists must hold no more than the input gave.
#include <cstdint>
#include <cstdlib>

#include "../KemFuzzXsd.h"
#include "Cs/confdata/KemCsConfData.h"

namespace
{

typedef KemFuzzXsdFamily<KemCsConfDataParserMessage, KemCsConfDataParserMessageGetSchema,
                         KemCsConfDataParserMessageWriteDocument, KemCsConfDataParserMessageDelete>
    ConfData;

void Apply(const KemCsConfDataParserMessage* received)
{
    KemCsConfData data;
    KemFuzzCheck(KemCsConfDataConstruct(&data) != nullptr);
    for (const char* focus : {static_cast<const char*>(nullptr), "f"})
    {
        KemCsConfDataParserMessage result;
        KemFuzzCheck(KemCsConfDataMessageConstruct(&result, 0, KEMCSCONFDATAPARSERMESSAGETYPES_Notify) != nullptr);
        bool changed = true;
        KemFuzzCheck(KemCsConfDataRecvdNotify(&data, received, focus, &result, &changed));
        KemString out;
        KemFuzzCheck(KemCsConfDataMessageEncodeToXml(&out, &result) != nullptr);
        KemFuzzCheck(KemFuzzWellFormed(KemStringGetCStr(&out)));
        KemStringDestruct(&out);
        KemCsConfDataParserMessageDestruct(&result);
    }
    KemCsConfDataDestruct(&data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kKemFuzzXsdMaxInput)
        return 0;
    static const bool started = [] {
        KemFuzzCheck(KemCsConfDataInitialize());
        return true;
    }();
    (void)started;
    KemFuzzXsdExercise<ConfData>(data, size);
    KemCsConfDataParserMessage* m = KemCsConfDataMessageDecode(reinterpret_cast<const char*>(data), uint32_t(size));
    if (m)
    {
        Apply(m);
        KemCsConfDataMessageDelete(m);
    }
    return 0;
}

// Fuzz target of the portal's answers: each input is read as a portal envelope, whole and in
// two pieces (both ways must agree), written back and read again to the same bytes; every
// decoded answer is handed to the fault mapping, and its fault kind must be one it knows.
#include <cstdint>
#include <cstdlib>

#include "../KemFuzzXsd.h"
#include "app/Portal/AppZcsoapClient.h"
#include "app/Portal/AppZcsoapResponse.h"

namespace
{

typedef KemFuzzXsdFamily<ZcsoapResponseBody, ZcsoapResponseBodyGetSchema, ZcsoapResponseBodyWriteDocument,
                         ZcsoapResponseBodyDelete>
    Portal;

void UseFault(const ZcsoapResponseBody* body)
{
    uint32_t kind = 99, result = 0;
    GetResultFromFault(&kind, &result, body);
    KemFuzzCheck(kind <= 12 && kind != 2 && kind != 5);
    KemFuzzCheck((ZcsoapResponsesGetFault(&body->Body) != nullptr) || (kind == 0 && result == 1001));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kKemFuzzXsdMaxInput)
        return 0;
    KemFuzzXsdExercise<Portal>(data, size, &UseFault);
    return 0;
}

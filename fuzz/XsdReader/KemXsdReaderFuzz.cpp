// Fuzz target of the schema-driven reader and the generated SCIP bindings. Each input is
// read as a commands and as a replies document, whole and in two pieces through a stream
// reader; both ways must agree. Whatever is read is written back (long and compact): a
// written document must be well-formed for libxml2, must read again, and must write
// again to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "../KemFuzzXsd.h"
#include "Signaling/KemScip.h"

namespace
{

typedef KemFuzzXsdFamily<KemScipCommands, KemScipCommandsGetSchema, KemScipCommandsWriteDocument,
                         KemScipCommandsDelete>
    Commands;
typedef KemFuzzXsdFamily<KemScipReplies, KemScipRepliesGetSchema, KemScipRepliesWriteDocument,
                         KemScipRepliesDelete>
    Replies;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kKemFuzzXsdMaxInput)
        return 0;
    KemFuzzXsdExercise<Commands>(data, size);
    KemFuzzXsdExercise<Replies>(data, size);
    return 0;
}

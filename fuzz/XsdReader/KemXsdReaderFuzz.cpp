// Fuzz target of the schema-driven reader and the generated SCIP bindings. Each input is
// read as a commands and as a replies document, whole and in two pieces through a stream
// reader; both ways must agree. Whatever is read is written back (long and compact): a
// written document must be well-formed for libxml2, must read again, and must write
// again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../KemFuzzXsd.h"
#include "Signaling/KemScip.h"

namespace
{

template <class T>
struct Family;

template <> struct Family<KemScipCommands> : KemFuzzXsdSchemaFamily<KemScipCommands, KemScipCommandsGetSchema>
{
    static bool Write(const Doc* d, bool ns, bool c, KemString* o)
    {
        return KemScipCommandsWriteDocument(d, ns, c, o);
    }
    static void Delete(Doc* d) { KemScipCommandsDelete(d); }
};

template <> struct Family<KemScipReplies> : KemFuzzXsdSchemaFamily<KemScipReplies, KemScipRepliesGetSchema>
{
    static bool Write(const Doc* d, bool ns, bool c, KemString* o)
    {
        return KemScipRepliesWriteDocument(d, ns, c, o);
    }
    static void Delete(Doc* d) { KemScipRepliesDelete(d); }
};

template <class T>
void Exercise(const uint8_t* data, size_t size)
{
    T* doc = KemFuzzXsdReadBothWays<Family<T>>(data, size, KemFuzzCut(data, size), false);
    if (!doc)
        return;
    for (bool compact : {false, true})
        KemFuzzXsdRoundTrip<Family<T>>(doc, false, compact);
    Family<T>::Delete(doc);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemFuzzXsdInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    Exercise<KemScipCommands>(data, size);
    Exercise<KemScipReplies>(data, size);
    return 0;
}

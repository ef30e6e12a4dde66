// Fuzz target of the presence package reader and the presence record conversions. Each
// input is read as a presence document, whole and in two pieces through a stream reader;
// both ways must agree. A document that was read is written back (long with namespace and
// compact): the text must be well-formed for libxml2, read again and write again to the
// same bytes. It is also turned into a presence record and back into a document, which
// must write, read and turn into the same record again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../KemFuzzXsd.h"
#include "Signaling/KemPresence.h"

namespace
{

// A fixed time, so that a run depends on the input only.
const KemTime kStampTime = 1700000000LL * KEM_TIME_NS_PER_S;

typedef KemFuzzXsdFamily<KemPresencePackagePresence, KemPresencePackageGetSchemaRoot, KemPresencePackageWrite,
                         KemPresencePackagePresenceDelete, KemPresencePackageParseBuffer>
    PresenceFamily;

// Record -> document -> text -> document -> record gives the record back. The record's
// document holds texts of the read one only, so it fails to write (a text that is no UTF-8
// or holds characters XML does not allow) only where the read one failed too.
void RecordRoundTrip(const KemPresencePackagePresence* doc, bool docWrites)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemPresence record;
    KemFuzzCheck(KemPresenceFromDocument(doc, &record, a) != nullptr);
    KemPresencePackagePresence made;
    KemFuzzCheck(KemPresenceToDocumentAt(&record, kStampTime, &made, a) != nullptr);
    bool ok;
    const std::string text = KemFuzzXsdWrite<PresenceFamily>(&made, false, true, &ok);
    if (!ok)
    {
        KemFuzzCheck(!docWrites);
        KemPresencePackagePresenceDestruct(&made);
        KemPresenceDestruct(&record);
        return;
    }
    KemFuzzCheck(KemFuzzWellFormed(text));
    KemPresencePackagePresence* again = KemFuzzXsdRead<PresenceFamily>(text);
    KemFuzzCheck(again != nullptr);
    KemPresence back;
    KemFuzzCheck(KemPresenceFromDocument(again, &back, a) != nullptr);
    // The conversion stamps every tuple; otherwise nothing changes.
    const char* stamp = made.tuple.begin ? KemPresencePackageTupleGetTimestampCStr(made.tuple.begin) : "";
    for (KemPresenceTuple* t = record.tuples.begin; t != record.tuples.end; ++t)
        KemFuzzCheck(KemPresenceTupleSetTimestamp(t, stamp) != nullptr);
    KemFuzzCheck(KemPresenceEqual(&record, &back));
    KemPresenceDestruct(&back);
    KemPresencePackagePresenceDelete(again);
    KemPresencePackagePresenceDestruct(&made);
    KemPresenceDestruct(&record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kKemFuzzXsdMaxInput)
        return 0;
    // A stream reader may take trailing bytes as the start of a next document.
    KemPresencePackagePresence* doc =
        KemFuzzXsdReadBothWays<PresenceFamily>(data, size, KemFuzzCut(data, size), false);
    if (!doc)
        return 0;
    // Long with namespace, then compact; a document that never writes holds a basic value
    // outside the enumeration or text that is no UTF-8.
    KemFuzzXsdRoundTrip<PresenceFamily>(doc, true, false);
    const bool compactWrites = KemFuzzXsdRoundTrip<PresenceFamily>(doc, false, true);
    RecordRoundTrip(doc, compactWrites);
    KemPresencePackagePresenceDelete(doc);
    return 0;
}

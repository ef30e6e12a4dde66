// Fuzz target of the presence package reader and the presence record conversions. Each
// input is read as a presence document, whole and in two pieces through a stream reader;
// both ways must agree. A document that was read is written back (long with namespace and
// compact): the text must be well-formed for libxml2, read again and write again to the
// same bytes. It is also turned into a presence record and back into a document, which
// must write, read and turn into the same record again.
#include <libxml/parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Signaling/KemPresence.h"
#include "Xml/KemXsdParser.h"

namespace
{

// A fixed time, so that a run depends on the input only.
const KemTime kStampTime = 1700000000LL * KEM_TIME_NS_PER_S;

void Check(bool ok)
{
    if (!ok)
        abort();
}

bool WellFormed(const std::string& text)
{
    xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), "fuzz.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    xmlFreeDoc(doc);
    return true;
}

std::string WriteOf(const KemPresencePackagePresence* doc, bool withNamespace, bool compact, bool* ok)
{
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    *ok = KemPresencePackageWrite(doc, withNamespace, compact, &out);
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
}

struct Stream
{
    int documents = 0;
    std::string written;
};

bool OnDocument(KemXsdParser*, void* root, void* data)
{
    Stream* s = static_cast<Stream*>(data);
    ++s->documents;
    bool ok;
    s->written = WriteOf(static_cast<KemPresencePackagePresence*>(root), false, false, &ok);
    if (!ok)
        s->written = "(refused)";
    return true;
}

KemPresencePackagePresence* Read(const std::string& text)
{
    return KemPresencePackageParseBuffer(text.data(), (uint32_t)text.size(), KemAllocatorGetDefault());
}

// Record -> document -> text -> document -> record gives the record back. The record's
// document holds texts of the read one only, so it fails to write (a text that is no UTF-8
// or holds characters XML does not allow) only where the read one failed too.
void RecordRoundTrip(const KemPresencePackagePresence* doc, bool docWrites)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemPresence record;
    Check(KemPresenceFromDocument(doc, &record, a) != nullptr);
    KemPresencePackagePresence made;
    Check(KemPresenceToDocumentAt(&record, kStampTime, &made, a) != nullptr);
    bool ok;
    const std::string text = WriteOf(&made, false, true, &ok);
    if (!ok)
    {
        Check(!docWrites);
        KemPresencePackagePresenceDestruct(&made);
        KemPresenceDestruct(&record);
        return;
    }
    Check(WellFormed(text));
    KemPresencePackagePresence* again = Read(text);
    Check(again != nullptr);
    KemPresence back;
    Check(KemPresenceFromDocument(again, &back, a) != nullptr);
    // The conversion stamps every tuple; otherwise nothing changes.
    const char* stamp = made.tuple.begin ? KemPresencePackageTupleGetTimestampCStr(made.tuple.begin) : "";
    for (KemPresenceTuple* t = record.tuples.begin; t != record.tuples.end; ++t)
        Check(KemPresenceTupleSetTimestamp(t, stamp) != nullptr);
    Check(KemPresenceEqual(&record, &back));
    KemPresenceDestruct(&back);
    KemPresencePackagePresenceDelete(again);
    KemPresencePackagePresenceDestruct(&made);
    KemPresenceDestruct(&record);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemDefaultAllocatorInitialize();
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    KemAllocator* a = KemAllocatorGetDefault();
    const std::string input((const char*)data, size);
    KemPresencePackagePresence* doc = Read(input);

    Stream stream;
    KemXsdParser reader;
    Check(KemXsdParserConstruct(&reader, KemPresencePackageGetSchemaRoot(), a) != nullptr);
    KemXsdParserSetDocumentHandler(&reader, &OnDocument, &stream);
    const size_t half = size ? data[0] % (size + 1) : 0;
    const bool streamed = KemXsdParserParseBytes(&reader, (const char*)data, (uint32_t)half, false) &&
                          KemXsdParserParseBytes(&reader, (const char*)data + half, (uint32_t)(size - half), true);
    KemXsdParserDestruct(&reader);
    if (!doc)
        return 0; // a stream reader may take trailing bytes as the start of a next document
    Check(streamed && stream.documents == 1);

    bool compactWrites = false;
    for (int form = 0; form < 2; ++form)
    {
        const bool withNamespace = form == 0, compact = form == 1;
        bool written;
        const std::string first = WriteOf(doc, withNamespace, compact, &written);
        if (form == 0)
        {
            bool plain;
            const std::string s = WriteOf(doc, false, false, &plain);
            Check(stream.written == (plain ? s : std::string("(refused)")));
        }
        compactWrites = written;
        if (!written)
            continue; // never written: a basic value outside the enumeration, text that is no UTF-8
        Check(WellFormed(first));
        KemPresencePackagePresence* again = Read(first);
        Check(again != nullptr);
        bool rewritten;
        Check(WriteOf(again, withNamespace, compact, &rewritten) == first && rewritten);
        KemPresencePackagePresenceDelete(again);
    }
    RecordRoundTrip(doc, compactWrites);
    KemPresencePackagePresenceDelete(doc);
    return 0;
}

// Shared driver of the fuzz targets of the generated XML families. A family is described
// by a traits struct:
//   typedef <record> Doc;
//   static const KemXsdElement* const* Schema();
//   static Doc* Parse(const char* data, uint32_t size, KemAllocator* allocator);
//   static bool Write(const Doc* doc, bool withNamespace, bool compact, KemString* out);
//   static void Delete(Doc* doc);
// Any broken expectation aborts, which is what the fuzzer and the seed replay report. Include
// it from one source file per target: it defines the target's initializer.
#pragma once

#include <libxml/parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Xml/KemXsdParser.h"

inline void KemFuzzCheck(bool ok)
{
    if (!ok)
        abort();
}

// Inputs larger than this are skipped: they cost run time and add no coverage.
constexpr size_t kKemFuzzXsdMaxInput = 65536;

// The target's initializer, defined here for the one source file of each target: sets up the
// default allocator and libxml2 once per process.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemDefaultAllocatorInitialize();
    xmlInitParser();
    return 0;
}

// True when libxml2 reads the text as well-formed XML.
inline bool KemFuzzWellFormed(const std::string& text)
{
    xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), "fuzz.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    xmlFreeDoc(doc);
    return true;
}

// The schema-driven reader with a family's schema.
template <class D, const KemXsdElement* const* (*SchemaOf)()>
D* KemFuzzXsdSchemaParse(const char* data, uint32_t size, KemAllocator* allocator)
{
    return static_cast<D*>(KemXsdParserParseBuffer(data, size, SchemaOf(), allocator));
}

// A family made of its functions; its reader is the schema-driven one unless given.
template <class D, const KemXsdElement* const* (*SchemaOf)(),
          bool (*WriteOf)(const D*, bool, bool, KemString*), void (*DeleteOf)(D*),
          D* (*ParseOf)(const char*, uint32_t, KemAllocator*) = &KemFuzzXsdSchemaParse<D, SchemaOf>>
struct KemFuzzXsdFamily
{
    typedef D Doc;
    static const KemXsdElement* const* Schema() { return SchemaOf(); }
    static Doc* Parse(const char* data, uint32_t size, KemAllocator* allocator)
    {
        return ParseOf(data, size, allocator);
    }
    static bool Write(const Doc* doc, bool withNamespace, bool compact, KemString* out)
    {
        return WriteOf(doc, withNamespace, compact, out);
    }
    static void Delete(Doc* doc) { DeleteOf(doc); }
};

// The document read whole from the text, or null.
template <class F> typename F::Doc* KemFuzzXsdRead(const std::string& text)
{
    return F::Parse(text.data(), (uint32_t)text.size(), KemAllocatorGetDefault());
}

// The text the family's writer gives, and in *ok whether it wrote.
template <class F>
std::string KemFuzzXsdWrite(const typename F::Doc* doc, bool withNamespace, bool compact, bool* ok)
{
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    *ok = F::Write(doc, withNamespace, compact, &out);
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
}

template <class F> struct KemFuzzXsdStream
{
    bool compact = false;
    int documents = 0;
    std::string written;

    static bool OnDocument(KemXsdParser*, void* root, void* data)
    {
        KemFuzzXsdStream* s = static_cast<KemFuzzXsdStream*>(data);
        ++s->documents;
        bool ok;
        s->written = KemFuzzXsdWrite<F>(static_cast<typename F::Doc*>(root), false, s->compact, &ok);
        if (!ok)
            s->written = "(refused)";
        return true;
    }
};

// Reads the input whole and, through a stream reader, in two pieces cut at `cut`. Where the
// whole read gives a document, the stream must have delivered exactly one that writes
// (without namespace, long or compact as `streamCompact`) as the whole one does. Gives the
// document read whole, or null; the caller deletes it.
template <class F>
typename F::Doc* KemFuzzXsdReadBothWays(const uint8_t* data, size_t size, size_t cut, bool streamCompact)
{
    KemAllocator* a = KemAllocatorGetDefault();
    typename F::Doc* doc = F::Parse((const char*)data, (uint32_t)size, a);

    KemFuzzXsdStream<F> stream;
    stream.compact = streamCompact;
    KemXsdParser reader;
    KemFuzzCheck(KemXsdParserConstruct(&reader, F::Schema(), a) != nullptr);
    KemXsdParserSetDocumentHandler(&reader, &KemFuzzXsdStream<F>::OnDocument, &stream);
    const bool ok = KemXsdParserParseBytes(&reader, (const char*)data, (uint32_t)cut, false) &&
                    KemXsdParserParseBytes(&reader, (const char*)data + cut, (uint32_t)(size - cut), true);
    KemXsdParserDestruct(&reader);

    // The whole-text reader refuses a second root or trailing garbage that a stream reader
    // may take as the start of the next document; a stream must not deliver a document that
    // the whole-text reader refused as malformed from its start.
    if (!doc)
        return nullptr;
    KemFuzzCheck(ok && stream.documents == 1);
    bool written;
    const std::string whole = KemFuzzXsdWrite<F>(doc, false, streamCompact, &written);
    KemFuzzCheck(stream.written == (written ? whole : std::string("(refused)")));
    return doc;
}

// Writes the document in one form. A written text must be well-formed for libxml2, read
// again and write again to the same bytes. Returns whether the document wrote at all.
template <class F> bool KemFuzzXsdRoundTrip(const typename F::Doc* doc, bool withNamespace, bool compact)
{
    bool written;
    const std::string first = KemFuzzXsdWrite<F>(doc, withNamespace, compact, &written);
    if (!written)
        return false;
    KemFuzzCheck(KemFuzzWellFormed(first));
    typename F::Doc* again = KemFuzzXsdRead<F>(first);
    KemFuzzCheck(again != nullptr);
    bool rewritten;
    KemFuzzCheck(KemFuzzXsdWrite<F>(again, withNamespace, compact, &rewritten) == first && rewritten);
    F::Delete(again);
    return true;
}

// The cut of the input for the two-piece read: chosen by the input itself.
inline size_t KemFuzzCut(const uint8_t* data, size_t size)
{
    return size ? data[0] % (size + 1) : 0;
}

// The usual run over one family: read both ways, hand the document to use(), then the round
// trips without namespace, long and compact.
template <class F, class Use> void KemFuzzXsdExercise(const uint8_t* data, size_t size, Use use)
{
    typename F::Doc* doc = KemFuzzXsdReadBothWays<F>(data, size, KemFuzzCut(data, size), false);
    if (!doc)
        return;
    use(static_cast<const typename F::Doc*>(doc));
    for (bool compact : {false, true})
        KemFuzzXsdRoundTrip<F>(doc, false, compact);
    F::Delete(doc);
}

// The same for a family whose documents have no further use to check.
template <class F>
void KemFuzzXsdExercise(const uint8_t* data, size_t size)
{
    KemFuzzXsdExercise<F>(data, size, [](const typename F::Doc*) {});
}

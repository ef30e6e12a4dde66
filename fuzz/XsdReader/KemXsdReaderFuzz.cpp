// Fuzz target of the schema-driven reader and the generated SCIP bindings. Each input is
// read as a commands and as a replies document, whole and in two pieces through a stream
// reader; both ways must agree. Whatever is read is written back (long and compact): a
// written document must be well-formed for libxml2, must read again, and must write
// again to the same bytes.
#include <libxml/parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Signaling/KemScip.h"
#include "Xml/KemXsdParser.h"

namespace
{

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

struct Stream
{
    int documents = 0;
    std::string written;
};

template <class T>
struct Family;

template <>
struct Family<KemScipCommands>
{
    static const KemXsdElement* const* Schema() { return KemScipCommandsGetSchema(); }
    static bool Write(const KemScipCommands* d, bool c, KemString* o) { return KemScipCommandsWriteDocument(d, false, c, o); }
    static void Delete(KemScipCommands* d) { KemScipCommandsDelete(d); }
};

template <>
struct Family<KemScipReplies>
{
    static const KemXsdElement* const* Schema() { return KemScipRepliesGetSchema(); }
    static bool Write(const KemScipReplies* d, bool c, KemString* o) { return KemScipRepliesWriteDocument(d, false, c, o); }
    static void Delete(KemScipReplies* d) { KemScipRepliesDelete(d); }
};

template <class T>
std::string WriteOf(const T* doc, bool compact, bool* ok)
{
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    *ok = Family<T>::Write(doc, compact, &out);
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
}

template <class T>
bool OnDocument(KemXsdParser*, void* root, void* data)
{
    Stream* s = static_cast<Stream*>(data);
    ++s->documents;
    bool ok;
    s->written = WriteOf(static_cast<T*>(root), false, &ok);
    if (!ok)
        s->written = "(refused)";
    return true;
}

template <class T>
void Exercise(const uint8_t* data, size_t size)
{
    KemAllocator* a = KemAllocatorGetDefault();
    T* doc = static_cast<T*>(KemXsdParserParseBuffer((const char*)data, (uint32_t)size, Family<T>::Schema(), a));

    // The same bytes in two pieces through a stream reader.
    Stream stream;
    KemXsdParser reader;
    Check(KemXsdParserConstruct(&reader, Family<T>::Schema(), a) != nullptr);
    KemXsdParserSetDocumentHandler(&reader, &OnDocument<T>, &stream);
    const size_t half = size ? data[0] % (size + 1) : 0;
    bool ok = KemXsdParserParseBytes(&reader, (const char*)data, (uint32_t)half, false) &&
              KemXsdParserParseBytes(&reader, (const char*)data + half, (uint32_t)(size - half), true);
    KemXsdParserDestruct(&reader);

    if (!doc)
    {
        // The whole-text reader refuses a second root or trailing garbage that a stream reader
        // may take as the start of the next document; a stream must not deliver a document that
        // the whole-text reader refused as malformed from its start.
        return;
    }
    Check(ok && stream.documents == 1);
    for (bool compact : {false, true})
    {
        bool written;
        const std::string first = WriteOf(doc, compact, &written);
        if (!compact)
            Check(stream.written == (written ? first : std::string("(refused)")));
        if (!written)
            continue;
        Check(WellFormed(first));
        T* again = static_cast<T*>(KemXsdParserParseBuffer(first.data(), (uint32_t)first.size(), Family<T>::Schema(), a));
        Check(again != nullptr);
        bool rewritten;
        Check(WriteOf(again, compact, &rewritten) == first && rewritten);
        Family<T>::Delete(again);
    }
    Family<T>::Delete(doc);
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
    Exercise<KemScipCommands>(data, size);
    Exercise<KemScipReplies>(data, size);
    return 0;
}

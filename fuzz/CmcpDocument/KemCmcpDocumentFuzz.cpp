// Fuzz target of the CMCP document readers: commands and replies, and the participant,
// selected-participant and mesh packages that notifies carry. Each input is read as every
// one of the five documents, whole and in two pieces through a stream reader; both ways
// must agree. Whatever is read is written back (long and compact): a written document must
// be well-formed for libxml2, must read again and must write again to the same bytes. A
// package that reads is also turned into the member's events and applied to a roster.
#include <libxml/parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Cmcp/KemCmcpDocument.h"
#include "Cmcp/KemCmcpPackageEvents.h"
#include "Cmcp/KemCmcpRoster.h"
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

template <class T> struct Family;

template <> struct Family<KemCmcpCommands>
{
    static const KemXsdElement* const* Schema() { return KemCmcpCommandsGetSchemaRoot(); }
    static bool Write(const KemCmcpCommands* d, bool c, KemString* o)
    {
        return KemCmcpCommandsWrite(d, false, c, o);
    }
    static void Delete(KemCmcpCommands* d) { KemCmcpCommandsFree(d); }
    static void Use(const KemCmcpCommands*) {}
};

template <> struct Family<KemCmcpReplies>
{
    static const KemXsdElement* const* Schema() { return KemCmcpRepliesGetSchemaRoot(); }
    static bool Write(const KemCmcpReplies* d, bool c, KemString* o)
    {
        return KemCmcpRepliesWrite(d, false, c, o);
    }
    static void Delete(KemCmcpReplies* d) { KemCmcpRepliesFree(d); }
    static void Use(const KemCmcpReplies*) {}
};

template <> struct Family<KemPartPkgParticipantPackage>
{
    static const KemXsdElement* const* Schema() { return KemParticipantPackageGetSchemaRoot(); }
    static bool Write(const KemPartPkgParticipantPackage* d, bool c, KemString* o)
    {
        return KemParticipantPackageWrite(d, false, c, o);
    }
    static void Delete(KemPartPkgParticipantPackage* d) { KemPartPkgParticipantPackageFree(d); }
    static void Use(const KemPartPkgParticipantPackage* d)
    {
        KemAllocator* a = KemAllocatorGetDefault();
        KemCmcpRosterEvent event;
        KemCmcpRosterEventConstruct(&event, a);
        Check(KemCmcpRosterEventFromPackage(&event, d));
        KemCmcpRoster roster;
        KemCmcpRosterConstruct(&roster, a);
        Check(KemCmcpRosterApply(&roster, &event));
        // Applying the same event as a change again must keep every URI once.
        event.kind = KemCmcpEventRosterChange;
        Check(KemCmcpRosterApply(&roster, &event));
        for (uint32_t i = 0; i < KemCmcpRosterGetSize(&roster); ++i)
            Check(KemCmcpRosterFind(&roster, &KemCmcpRosterAt(&roster, i)->uri) ==
                  KemCmcpRosterAt(&roster, i));
        KemCmcpRosterDestruct(&roster);
        KemCmcpRosterEventDestruct(&event);
    }
};

template <> struct Family<KemSelPartPkgSelectedParticipantPackage>
{
    static const KemXsdElement* const* Schema() { return KemSelectedParticipantPackageGetSchemaRoot(); }
    static bool Write(const KemSelPartPkgSelectedParticipantPackage* d, bool c, KemString* o)
    {
        return KemSelectedParticipantPackageWrite(d, false, c, o);
    }
    static void Delete(KemSelPartPkgSelectedParticipantPackage* d)
    {
        KemSelPartPkgSelectedParticipantPackageFree(d);
    }
    static void Use(const KemSelPartPkgSelectedParticipantPackage* d)
    {
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
        Check(KemCmcpSelectedParticipantsFromPackage(&uris, d));
        KemVector_KemUriDestruct(&uris);
    }
};

template <> struct Family<KemMeshPkgMeshPackage>
{
    static const KemXsdElement* const* Schema() { return KemMeshPackageGetSchemaRoot(); }
    static bool Write(const KemMeshPkgMeshPackage* d, bool c, KemString* o)
    {
        return KemMeshPackageWrite(d, false, c, o);
    }
    static void Delete(KemMeshPkgMeshPackage* d) { KemMeshPkgMeshPackageFree(d); }
    static void Use(const KemMeshPkgMeshPackage* d)
    {
        KemCmcpMeshEvent event;
        KemCmcpMeshEventConstruct(&event, KemAllocatorGetDefault());
        Check(KemCmcpMeshEventFromPackage(&event, d));
        KemCmcpMeshEventDestruct(&event);
    }
};

struct Stream
{
    int documents = 0;
    std::string written;
};

template <class T> std::string WriteOf(const T* doc, bool compact, bool* ok)
{
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    *ok = Family<T>::Write(doc, compact, &out);
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
}

template <class T> bool OnDocument(KemXsdParser*, void* root, void* data)
{
    Stream* s = static_cast<Stream*>(data);
    ++s->documents;
    bool ok;
    s->written = WriteOf(static_cast<T*>(root), false, &ok);
    if (!ok)
        s->written = "(refused)";
    return true;
}

template <class T> void Exercise(const uint8_t* data, size_t size)
{
    KemAllocator* a = KemAllocatorGetDefault();
    T* doc =
        static_cast<T*>(KemXsdParserParseBuffer((const char*)data, (uint32_t)size, Family<T>::Schema(), a));

    Stream stream;
    KemXsdParser reader;
    Check(KemXsdParserConstruct(&reader, Family<T>::Schema(), a) != nullptr);
    KemXsdParserSetDocumentHandler(&reader, &OnDocument<T>, &stream);
    const size_t half = size ? data[0] % (size + 1) : 0;
    bool ok = KemXsdParserParseBytes(&reader, (const char*)data, (uint32_t)half, false) &&
              KemXsdParserParseBytes(&reader, (const char*)data + half, (uint32_t)(size - half), true);
    KemXsdParserDestruct(&reader);

    if (!doc)
        return;
    Check(ok && stream.documents == 1);
    Family<T>::Use(doc);
    for (bool compact : {false, true})
    {
        bool written;
        const std::string first = WriteOf(doc, compact, &written);
        if (!compact)
            Check(stream.written == (written ? first : std::string("(refused)")));
        if (!written)
            continue;
        Check(WellFormed(first));
        T* again = static_cast<T*>(
            KemXsdParserParseBuffer(first.data(), (uint32_t)first.size(), Family<T>::Schema(), a));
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
    Exercise<KemCmcpCommands>(data, size);
    Exercise<KemCmcpReplies>(data, size);
    Exercise<KemPartPkgParticipantPackage>(data, size);
    Exercise<KemSelPartPkgSelectedParticipantPackage>(data, size);
    Exercise<KemMeshPkgMeshPackage>(data, size);
    return 0;
}

// Fuzz target of the packet envelope reader and of the log mask. Each input is read as a
// packet whole and through a stream reader in two pieces; both must agree. A packet read
// is written back: the text must be well-formed for libxml2, must read again and write
// again to the same bytes. The mask must give the same text whether the input comes whole
// or in two pieces.
#include <libxml/parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolLogMask.h"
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

std::string WriteOf(const KemPacket* p, bool* ok)
{
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    *ok = KemPacketWrite(p, false, true, &out);
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
}

struct Stream
{
    int documents = 0;
    std::string written;
};

bool OnPacket(KemXsdParser*, void* root, void* data)
{
    Stream* s = static_cast<Stream*>(data);
    ++s->documents;
    bool ok;
    s->written = WriteOf(static_cast<KemPacket*>(root), &ok);
    if (!ok)
        s->written = "(refused)";
    return true;
}

std::string Masked(const uint8_t* data, size_t size, size_t cut)
{
    KemProtocolLogMaskStream stream;
    KemProtocolLogMaskStreamReset(&stream);
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    Check(KemProtocolLogMaskStreamAppend(&stream, (const char*)data, (uint32_t)cut, false, &out));
    Check(KemProtocolLogMaskStreamAppend(&stream, (const char*)data + cut, (uint32_t)(size - cut), true, &out));
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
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
    const size_t cut = size ? data[0] % (size + 1) : 0;
    Check(Masked(data, size, cut) == Masked(data, size, size));

    KemPacket* packet = KemPacketParseBuffer((const char*)data, (uint32_t)size, a);
    Stream stream;
    KemXsdParser reader;
    Check(KemXsdParserConstruct(&reader, KemPacketGetSchemaRoot(), a) != nullptr);
    KemXsdParserSetDocumentHandler(&reader, &OnPacket, &stream);
    const bool ok = KemXsdParserParseBytes(&reader, (const char*)data, (uint32_t)cut, false) &&
                    KemXsdParserParseBytes(&reader, (const char*)data + cut, (uint32_t)(size - cut), true);
    KemXsdParserDestruct(&reader);
    if (!packet)
        return 0;
    Check(ok && stream.documents == 1);
    bool written;
    const std::string first = WriteOf(packet, &written);
    Check(stream.written == (written ? first : std::string("(refused)")));
    if (written)
    {
        Check(WellFormed(first));
        KemPacket* again = KemPacketParseBuffer(first.data(), (uint32_t)first.size(), a);
        Check(again != nullptr);
        bool rewritten;
        Check(WriteOf(again, &rewritten) == first && rewritten);
        KemPacketFree(again);
    }
    KemPacketFree(packet);
    return 0;
}

/*
 * Puts null checks around the generated packet operations and adds the handling of body text.
 * Building a request or response takes two steps: the generated constructor, then SetBody, which
 * stores the text as the first element of the item's unparsed vector. BodyOf reads it back from
 * the same place. The presence flag is derived from whether that vector is empty, so a missing
 * body leaves the item without the mark.
 */
#include "ProtocolStack/KemPacketEnvelope.h"

#include "Xml/KemXsdParser.h"

namespace
{
constexpr int32_t kCurrentVersion = 2;

// Keeps body as the one kept child of an item (nothing for an empty body); false when memory
// runs out. The caller marks the kept children present when there is one.
bool SetBody(KemVector_KemString* unparsed, const char* body, KemAllocator* allocator)
{
    // Null and empty text both count as success and add nothing, so the vector stays empty and the
    // callers mark no child as present.
    if (!body || !*body)
        return true;
    KemString text;
    if (!KemStringConstructCStr(&text, body, allocator))
        return false;
    // The result is kept in a variable because the local string has to be destroyed whether or not
    // the push worked.
    const bool ok = KemVector_KemStringPushBack(unparsed, &text);
    KemStringDestruct(&text);
    return ok;
}

const char* BodyOf(const KemVector_KemString* unparsed)
{
    // Begin equals end when nothing is stored, and reading the first element would then be
    // invalid.
    if (unparsed->begin == unparsed->end)
        return "";
    return KemStringGetCStr(unparsed->begin);
}
} // namespace

uint32_t KemContentGetType(const KemContent* content)
{
    return content ? KemContentGetKind(content) : 0;
}

const char* KemContentTypeToString(uint32_t type)
{
    return KemContentKindToString(type);
}

int32_t KemPacketGetCurrentVersion()
{
    return kCurrentVersion;
}

bool KemPacketIsVersionSupported(const KemPacket* packet)
{
    // Only an exact match passes: with the current version at 2, packets of version 1 and 3 are
    // both refused.
    return packet && packet->version == kCurrentVersion;
}

const KemXsdElement* const* KemPacketGetSchemaRoot()
{
    return KemPacketGetSchema();
}

KemPacket* KemPacketParseBuffer(const char* text, uint32_t length, KemAllocator* allocator)
{
    if (!text || !allocator)
        return nullptr;
    return KemPacketParse(text, length, allocator);
}

KemPacket* KemPacketParse(const char* text, KemAllocator* allocator)
{
    if (!text || !allocator)
        return nullptr;
    return KemPacketParseCStr(text, allocator);
}

void KemPacketFree(KemPacket* packet)
{
    if (packet)
        KemPacketDelete(packet);
}

bool KemPacketWrite(const KemPacket* packet, bool withNamespace, bool compact, KemString* output)
{
    return packet && output && KemPacketWriteDocument(packet, withNamespace, compact, output);
}

KemRequest* KemRequestConstructCStr(KemRequest* request, const char* body, uint32_t transactionId,
                                    KemAllocator* allocator)
{
    if (!KemRequestConstruct(request, transactionId, allocator))
        return nullptr;
    if (!SetBody(&request->unparsed, body, allocator))
    {
        // The generated constructor has succeeded by now, so the item must be destructed here; the
        // caller gets null and releases nothing.
        KemRequestDestruct(request);
        return nullptr;
    }
    // Set after the body, because the flag comes from the vector's final content: empty text gives
    // false.
    KemRequestSetHasUnparsed(request, !KemVector_KemStringEmpty(&request->unparsed));
    return request;
}

KemResponse* KemResponseConstructCStr(KemResponse* response, const char* body, uint32_t transactionId,
                                      KemAllocator* allocator)
{
    if (!KemResponseConstruct(response, transactionId, allocator))
        return nullptr;
    if (!SetBody(&response->unparsed, body, allocator))
    {
        KemResponseDestruct(response);
        return nullptr;
    }
    KemResponseSetHasUnparsed(response, !KemVector_KemStringEmpty(&response->unparsed));
    return response;
}

const char* KemRequestGetBodyCStr(const KemRequest* request)
{
    return request ? BodyOf(&request->unparsed) : nullptr;
}

const char* KemResponseGetBodyCStr(const KemResponse* response)
{
    return response ? BodyOf(&response->unparsed) : nullptr;
}

uint32_t KemRequestGetTransactionIdValue(const KemRequest* request)
{
    return request ? request->transactionId : 0;
}

uint32_t KemResponseGetTransactionIdValue(const KemResponse* response)
{
    return response ? response->transactionId : 0;
}

// KemPacketEnvelope: the packet envelope every signalling exchange travels in. A packet
// names the sending endpoint (srcUri) and the receiving one (dstUri), carries the envelope
// version and an ordered list of items: requests and responses (a transaction number and
// a body, which is a complete SCIP or CMCP document kept as opaque XML), acknowledgements
// of responses, and elements this side does not know, kept and written back.
//
// The records and their operation sets are generated from KemPacket.schema
// ("ProtocolStack/KemPacket.h"); this header adds the entry points the protocol stack
// uses: version, parse, write, and the body accessors of requests and responses. A body is
// one document element; it is written back verbatim (after a well-formedness check), so a
// packet written here is always well-formed XML.
#pragma once

#include <cstdint>

#include "ProtocolStack/KemPacket.h"

// Item types of KemContent (its union kinds).
enum KemContentType : uint32_t
{
    KemContentTypeNone = 0,
    KemContentTypeRequest = KEMCONTENT_request,
    KemContentTypeResponse = KEMCONTENT_response,
    KemContentTypeAck = KEMCONTENT_ack,
    KemContentTypeUnparsed = KEMCONTENT_unparsed
};

// The item's type (0 for a null item).
uint32_t KemContentGetType(const KemContent* content);
// "KEMCONTENT_request" ... "KEMCONTENT_unparsed" for 1 to 4, "Unknown enum" otherwise.
const char* KemContentTypeToString(uint32_t type);

// The envelope version this system writes and accepts: 2.
int32_t KemPacketGetCurrentVersion();
// True when the packet's version is the current one (false for a null packet).
bool KemPacketIsVersionSupported(const KemPacket* packet);

// The schema root table (document element "packet"), for KemXsdParserConstruct.
const KemXsdElement* const* KemPacketGetSchemaRoot();
// Reads one packet document from length bytes; the packet is allocated on allocator and
// released with KemPacketFree. Null when text or allocator is null or the text is not a
// packet document.
KemPacket* KemPacketParseBuffer(const char* text, uint32_t length, KemAllocator* allocator);
// The same on a NUL-terminated text.
KemPacket* KemPacketParse(const char* text, KemAllocator* allocator);
// Destroys the packet and frees it through its own allocator; null is ignored.
void KemPacketFree(KemPacket* packet);
// Appends the document element "packet" to output; with withNamespace set, under the
// prefix "Kem" with its namespace declaration (child elements never carry a prefix).
// False (output unchanged) when an item cannot be written or memory runs out.
bool KemPacketWrite(const KemPacket* packet, bool withNamespace, bool compact, KemString* output);

// A request (response) with body text and transaction number; null when memory runs out
// (nothing left to release). A null or empty body gives an item without body.
KemRequest* KemRequestConstructCStr(KemRequest* request, const char* body, uint32_t transactionId,
                                    KemAllocator* allocator);
KemResponse* KemResponseConstructCStr(KemResponse* response, const char* body, uint32_t transactionId,
                                      KemAllocator* allocator);
// The body text ("" when there is none, null for a null item).
const char* KemRequestGetBodyCStr(const KemRequest* request);
const char* KemResponseGetBodyCStr(const KemResponse* response);
// The transaction number (0 for a null item).
uint32_t KemRequestGetTransactionIdValue(const KemRequest* request);
uint32_t KemResponseGetTransactionIdValue(const KemResponse* response);

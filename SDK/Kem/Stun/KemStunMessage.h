// KemStunMessage: the STUN message model (RFC 5389 with the ICE attributes of RFC 5245).
// A message is its 16-bit type (method and class bits laid over each other), its 16-byte
// transaction ID (the magic cookie and the 96-bit ID, kept as one shared buffer) and its
// attributes in wire order. Decoding does not copy the packet: the transaction ID and
// every attribute value are views on the received storage, and only decoded values
// (addresses, integers, type lists) are copied out. A malformed request decodes into the
// error response that answers it. MESSAGE-INTEGRITY is built and checked with HMAC-SHA-1
// over the exact received bytes. No FINGERPRINT is built or checked; a received one stays
// as a raw attribute. A message is used by one thread at a time; its buffers are shared
// only by reference count and never written after construction. Log category "KemStun".
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemHmacSha1.h"
#include "Os/KemVector.h"
#include "Transport/KemSocketAddress.h"

#define KEM_STUN_TRANSACTION_ID_SIZE_ 16u
#define KEM_STUN_HEADER_SIZE 20u
#define KEM_STUN_ATTRIBUTE_HEADER_SIZE 4u
#define KEM_STUN_MESSAGE_INTEGRITY_SIZE 20u

// The RFC 5389 magic cookie 0x2112A442 in network order.
extern const uint8_t stunMagicCookie[4];

// Classes (already in their bit positions) and the one method the system builds.
#define KEM_STUN_CLASS_MASK 0x0110u
#define KEM_STUN_METHOD_MASK 0x3EEFu
#define KEM_STUN_CLASS_REQUEST 0x0000u
#define KEM_STUN_CLASS_INDICATION 0x0010u
#define KEM_STUN_CLASS_SUCCESS_RESPONSE 0x0100u
#define KEM_STUN_CLASS_ERROR_RESPONSE 0x0110u
#define KEM_STUN_METHOD_BINDING 0x0001u

// Attribute types the module knows.
#define KEM_STUN_ATTR_MAPPED_ADDRESS 0x0001u
#define KEM_STUN_ATTR_USERNAME 0x0006u
#define KEM_STUN_ATTR_MESSAGE_INTEGRITY 0x0008u
#define KEM_STUN_ATTR_ERROR_CODE 0x0009u
#define KEM_STUN_ATTR_UNKNOWN_ATTRIBUTES 0x000Au
#define KEM_STUN_ATTR_XOR_MAPPED_ADDRESS 0x0020u
#define KEM_STUN_ATTR_PRIORITY 0x0024u
#define KEM_STUN_ATTR_USE_CANDIDATE 0x0025u
#define KEM_STUN_ATTR_ALTERNATE_SERVER 0x8023u
#define KEM_STUN_ATTR_UNIMPLEMENTED_64 0x8024u
#define KEM_STUN_ATTR_FINGERPRINT 0x8028u
#define KEM_STUN_ATTR_ICE_CONTROLLED 0x8029u
#define KEM_STUN_ATTR_ICE_CONTROLLING 0x802Au

typedef uint16_t KemStunAttributeType;

KEM_VECTOR_DECLARE(KemStunAttributeType, KemStunAttributeType, KemPlainOps<KemStunAttributeType>);

// An error code (300 to 699) and a view of its reason phrase (not NUL-terminated).
struct KemStunError
{
    uint16_t code;
    KemDataBuffer reason;
};

// Fails (null) for a code outside 300 to 699. The reason is shared, or empty for null.
KemStunError* KemStunErrorConstruct(KemStunError* error, uint16_t code, const KemDataBuffer* reason);
KemStunError* KemStunErrorConstructCopy(KemStunError* error, const KemStunError* source);
KemStunError* KemStunErrorAssign(KemStunError* error, const KemStunError* source);
void KemStunErrorDestruct(KemStunError* error);
// (code / 100) x 100; asserts 300 <= code < 700.
uint16_t KemStunErrorGetCodeClass_(uint16_t code);
uint16_t KemStunErrorGetCodeClass(const KemStunError* error);
// The default reason phrase of a code (that of its class when the code has none of its
// own); asserts 300 <= code < 700.
const char* GetDefaultErrorReason(uint16_t code);

// One attribute: its type, its value bytes exactly as on the wire (without padding) and,
// for the types that have one, the decoded value.
struct KemStunAttribute
{
    KemStunAttributeType type;
    KemDataBuffer value;
    union
    {
        KemSocketAddress socketAddress;       // 0x0001, 0x0020, 0x8023
        KemStunError error;                   // 0x0009
        KemVector_KemStunAttributeType types; // 0x000A
        uint32_t value32;                     // 0x0024
        uint64_t value64;                     // 0x8024, 0x8029, 0x802A
    } decoded;
};

// Copies share the value buffer and copy the decoded value. Attributes have no equality
// or order: Equal and Less assert.
KemStunAttribute* KemStunAttributeConstructCopy(KemStunAttribute* attribute, const KemStunAttribute* source);
KemStunAttribute* KemStunAttributeAssign(KemStunAttribute* attribute, const KemStunAttribute* source);
void KemStunAttributeDestruct(KemStunAttribute* attribute);
bool KemStunAttributeEqual(const KemStunAttribute* a, const KemStunAttribute* b);
bool KemStunAttributeLess(const KemStunAttribute* a, const KemStunAttribute* b);

typedef KemElementOps<KemStunAttribute, &KemStunAttributeConstructCopy, &KemStunAttributeDestruct,
                      &KemStunAttributeAssign, &KemStunAttributeEqual, &KemStunAttributeLess>
    KemStunAttributeOps;
KEM_VECTOR_DECLARE(KemStunAttribute, KemStunAttribute, KemStunAttributeOps);

// Builders; each returns the attribute, or null with nothing left allocated.
// A raw value (a copy of the bytes). Types with a builder or decoded form of their own
// must not be passed, and USE-CANDIDATE must be empty (assertions).
KemStunAttribute* KemStunAttributeConstructGeneric_(KemStunAttribute* attribute, KemStunAttributeType type,
                                                    const void* bytes, uint32_t length, KemAllocator* allocator);
// MAPPED-ADDRESS, XOR-MAPPED-ADDRESS (plain, not XORed) or ALTERNATE-SERVER (assertion
// otherwise); null for a family other than IPv4 and IPv6.
KemStunAttribute* KemStunAttributeConstructSocketAddress_(KemStunAttribute* attribute, KemStunAttributeType type,
                                                          const KemSocketAddress* address, KemAllocator* allocator);
// XOR-MAPPED-ADDRESS for a 16-byte transaction ID that begins with the magic cookie
// (assertions); the decoded value keeps the plain address.
KemStunAttribute* KemStunAttributeConstructXorMappedAddress(KemStunAttribute* attribute,
                                                            const KemSocketAddress* address,
                                                            const KemDataBuffer* transactionId,
                                                            KemAllocator* allocator);
// ERROR-CODE; null for a code outside 300 to 699. A null reason takes the default phrase;
// a reasonLength of all ones means the length of the NUL-terminated text.
KemStunAttribute* KemStunAttributeConstructErrorCode(KemStunAttribute* attribute, uint16_t code, const char* reason,
                                                     size_t reasonLength, KemAllocator* allocator);
KemStunAttribute* KemStunAttributeConstructPriority(KemStunAttribute* attribute, uint32_t priority,
                                                    KemAllocator* allocator);
KemStunAttribute* KemStunAttributeConstructIceControlled(KemStunAttribute* attribute, uint64_t tieBreaker,
                                                         KemAllocator* allocator);
KemStunAttribute* KemStunAttributeConstructIceControlling(KemStunAttribute* attribute, uint64_t tieBreaker,
                                                          KemAllocator* allocator);
KemStunAttribute* KemStunAttributeConstructUnknownAttributes(KemStunAttribute* attribute,
                                                             const KemVector_KemStunAttributeType* types,
                                                             KemAllocator* allocator);

// Getters: a pointer into the attribute, or null when the type does not match.
KemSocketAddress* KemStunAttributeGetSocketAddress(KemStunAttribute* attribute);
KemStunError* KemStunAttributeGetError(KemStunAttribute* attribute);
KemVector_KemStunAttributeType* KemStunAttributeGetUnknownAttributes(KemStunAttribute* attribute);
uint32_t* KemStunAttributeGetPriority(KemStunAttribute* attribute);
uint64_t* KemStunAttributeGetTieBreaker(KemStunAttribute* attribute);
uint64_t* KemStunAttributeGetUnsigned64(KemStunAttribute* attribute);

struct KemStunMessage
{
    uint16_t type;                         // method and class bits
    KemDataBuffer transactionId;           // 16 bytes, shared between a request and its responses
    KemVector_KemStunAttribute attributes; // wire order, duplicates kept
    KemAllocator* allocator;
};

// A new message with a fresh transaction ID (the magic cookie and 12 random bytes). Null
// for a method with a bit of 0xC110 or a class with a bit outside 0x0110, and when memory
// or the random source fails.
KemStunMessage* KemStunMessageConstruct(KemStunMessage* message, uint16_t method, uint16_t messageClass,
                                        KemAllocator* allocator);
// A success (0x0100) or error (0x0110) response to a request, sharing its transaction ID,
// without attributes. Null for another class or when the request is not a request.
KemStunMessage* KemStunMessageConstructResponse(KemStunMessage* response, uint16_t messageClass,
                                                const KemStunMessage* request, KemAllocator* allocator);
// Decodes the packet. Null when it holds no usable message (*isErrorResponse is then not
// to be relied on). Otherwise the message, with *isErrorResponse false when it decoded, or
// true when the packet held a malformed request and the message is now the error response
// that answers it. With checkMagicCookie, a message without the cookie is not STUN.
KemStunMessage* KemStunMessageConstructFromBuffer(KemStunMessage* message, const KemDataBuffer* buffer,
                                                  bool checkMagicCookie, bool* isErrorResponse,
                                                  KemAllocator* allocator);
void KemStunMessageDestruct(KemStunMessage* message);

// The wire form into buffer (its old content discarded, its storage reused when unshared
// and large enough); false when the attributes exceed 65,535 bytes or memory fails.
bool KemStunMessageEncode(const KemStunMessage* message, KemDataBuffer* buffer, KemAllocator* allocator);
// Appends MESSAGE-INTEGRITY keyed with key over the message as it stands; false, nothing
// appended, on any failure.
bool KemStunMessageAddMessageIntegrity(KemStunMessage* message, const void* key, size_t keyLength,
                                       KemAllocator* allocator);
// Checks the last MESSAGE-INTEGRITY against the received packet the message was decoded
// from. Without one, an error response passes and every other class fails.
bool KemStunMessageCheckMessageIntegrity(const KemStunMessage* message, const KemDataBuffer* packet,
                                         const void* key, size_t keyLength);
// The same with a context already keyed (KemHmacSha1Construct) with the key: repeated
// checks and builds under one key skip the key blocks, and no copy of the key is needed.
// The context is reset before use and left finished.
bool KemStunMessageAddMessageIntegrityKeyed(KemStunMessage* message, KemHmacSha1* keyed, KemAllocator* allocator);
bool KemStunMessageCheckMessageIntegrityKeyed(const KemStunMessage* message, const KemDataBuffer* packet,
                                              KemHmacSha1* keyed);
// Erases every attribute after the last MESSAGE-INTEGRITY except FINGERPRINT.
void KemStunMessageRemoveAttributesAfterIntegrity(KemStunMessage* message);
bool KemStunMessageHasMagicCookie(const KemStunMessage* message);
// The last MESSAGE-INTEGRITY attribute, or null.
KemStunAttribute* KemStunMessageFindMessageIntegrity(const KemStunMessage* message);
// The first attribute of a type, or null.
KemStunAttribute* KemStunMessageFindAttribute(const KemStunMessage* message, KemStunAttributeType type);
inline uint16_t KemStunMessageGetClass(const KemStunMessage* message) { return message->type & KEM_STUN_CLASS_MASK; }
inline uint16_t KemStunMessageGetMethod(const KemStunMessage* message)
{
    return message->type & KEM_STUN_METHOD_MASK;
}
// Four groups of 8 lower-case hex digits joined by "-" (35 characters; give 36 bytes),
// never written past size; returns the length of the full text. Asserts a 16-byte ID.
uint32_t KemStunMessagePrintTransactionId(const KemDataBuffer* transactionId, char* text, size_t size);
// "request", "indication", "success response", "error response" or "unknown class".
const char* KemStunMessageGetClassName(uint16_t messageClass);

// The category "KemStun" (registered on first use when start-up has not done so).
int KemStunGetLogCategory();

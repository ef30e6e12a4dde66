/*
 * Builds, parses, encodes and authenticates STUN messages, held as a type word, a 16-byte
 * transaction ID with the magic cookie in front, and a list of attributes. An attribute carries
 * its wire bytes in value and, for the types known here, the same content in decoded; its type
 * tells which decoded member applies. Encoding reads value alone, while parsing fills value first
 * and derives decoded from it. The integrity functions hash the encoded form, so attributes the
 * tag must cover have to be in the list before it is added. A malformed request can come back from
 * parsing as a ready error response.
 */
#include "Stun/KemStunMessage.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "Os/KemAssert.h"
#include "Os/KemByteOrder.h"
#include "Os/KemHmacSha1.h"
#include "Os/KemLog.h"
#include "Os/KemRandom.h"

KEM_VECTOR_IMPLEMENT_IN(KemStunAttributeType, KemStunAttributeType, "KemStunMessage");
KEM_VECTOR_IMPLEMENT_IN(KemStunAttribute, KemStunAttribute, "KemStunMessage");

// Stored as the first four bytes of a transaction ID, in front of the 96-bit random part. It also
// masks the first four address bytes of an XOR-mapped address.
const uint8_t stunMagicCookie[4] = {0x21, 0x12, 0xA4, 0x42};

namespace
{

// Bytes missing to the next multiple of four, from unsigned wraparound: length 5 gives 3, length 8
// gives 0.
inline uint32_t Padding(uint32_t length) { return (0u - length) & 3u; }

// Types whose decoded member is socketAddress. The generic constructor refuses them and the
// address accessor returns null for the rest, so a new address type has to be added here as well
// as in DecodeValue.
bool HasDecodedAddress(KemStunAttributeType t)
{
    return t == KEM_STUN_ATTR_MAPPED_ADDRESS || t == KEM_STUN_ATTR_XOR_MAPPED_ADDRESS ||
           t == KEM_STUN_ATTR_ALTERNATE_SERVER;
}
// Types that use decoded.value64. The generic constructor asserts against them, since it would
// leave value64 at zero whatever the bytes say.
bool HasDecoded64(KemStunAttributeType t)
{
    return t == KEM_STUN_ATTR_UNIMPLEMENTED_64 || t == KEM_STUN_ATTR_ICE_CONTROLLED ||
           t == KEM_STUN_ATTR_ICE_CONTROLLING;
}

// The attribute with an empty value and no decoded content.
void InitAttribute(KemStunAttribute* a, KemStunAttributeType type)
{
    // Zeroing decoded as well as value means a constructor has to fill in just the member that
    // belongs to its type.
    memset(a, 0, sizeof *a);
    a->type = type;
}

// A value buffer of exactly length bytes copied from bytes (may be null for 0).
bool MakeValue(KemDataBuffer* value, const void* bytes, uint32_t length, KemAllocator* allocator)
{
    if (!KemDataBufferConstruct(value, length ? length : 0, allocator))
        return false;
    // bytes may be null when length is 0, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (length)
    {
        memcpy(value->data, bytes, length);
        value->length = length;
    }
    return true;
}

// Address value bytes: 0, family code, port, address.
uint32_t WriteAddressValue(uint8_t* out, const KemSocketAddress* address)
{
    out[0] = 0;
    // Any family other than IPv4 is written as IPv6 with 16 address bytes, so callers check the
    // family first. The result is 8 bytes for IPv4 and 20 for IPv6, and out must have room for
    // that.
    out[1] = address->family == KEM_AF_INET ? 1 : 2;
    KemWriteBe16(out + 2, address->port);
    uint32_t n = address->family == KEM_AF_INET ? 4 : 16;
    memcpy(out + 4, address->address, n);
    return 4 + n;
}

// Sum of the encoded attribute bytes (headers and padding); false above 65,535.
bool AttributeBytes(const KemStunMessage* m, uint32_t* sum)
{
    // Summed in 64 bits so that a long list of large values cannot wrap around and slip under the
    // limit below.
    uint64_t s = 0;
    for (const KemStunAttribute* a = m->attributes.begin; a != m->attributes.end; ++a)
        s += KEM_STUN_ATTRIBUTE_HEADER_SIZE + (uint64_t)a->value.length + Padding(a->value.length);
    // The header stores this sum in a 16-bit field, so a larger message has no encoding.
    if (s > 0xFFFF)
        return false;
    *sum = (uint32_t)s;
    return true;
}

// Writes header and attributes into buffer, replacing its content. extra is added to the length
// field without any bytes being written for it, which the integrity code needs: with one 8-byte
// attribute the sum is 12, and an extra of 24 makes the field say 36 while 32 bytes come out,
// header included. Returns false when the sizes do not fit in 16 bits or the buffer cannot grow.
bool DoEncode(const KemStunMessage* m, KemDataBuffer* buffer, KemAllocator* allocator, uint32_t extra)
{
    uint32_t sum;
    if (!AttributeBytes(m, &sum) || sum + extra > 0xFFFF)
        return false;
    KEM_ASSERT(m->transactionId.length == KEM_STUN_TRANSACTION_ID_SIZE_);
    const uint32_t total = KEM_STUN_HEADER_SIZE + sum;
    if (!KemDataBufferReserveDiscarding(buffer, total, allocator))
        return false;
    uint8_t* out = buffer->data;
    // The top two bits of a STUN message are zero; the parser rejects a packet where they are set.
    KemWriteBe16(out, m->type & 0x3FFF);
    KemWriteBe16(out + 2, sum + extra);
    // Cookie and ID go out together, as the stored transaction ID already has the cookie in its
    // first four bytes.
    memcpy(out + 4, m->transactionId.data, KEM_STUN_TRANSACTION_ID_SIZE_);
    uint32_t at = KEM_STUN_HEADER_SIZE;
    for (const KemStunAttribute* a = m->attributes.begin; a != m->attributes.end; ++a)
    {
        KemWriteBe16(out + at, a->type);
        // The attribute's own length leaves out the padding, whereas the message length in the
        // header includes it.
        KemWriteBe16(out + at + 2, a->value.length);
        at += 4;
        if (a->value.length)
            memcpy(out + at, a->value.data, a->value.length);
        at += a->value.length;
        uint32_t pad = Padding(a->value.length);
        // Padding is written as zeros so the output, and any tag computed over it, does not depend
        // on what the buffer held before.
        memset(out + at, 0, pad);
        at += pad;
    }
    KEM_ASSERT(at == total);
    buffer->length = total;
    buffer->bitPos = 0;
    return true;
}

// One decoding failure: the code and the reason text (null: the default reason).
struct DecodeError
{
    uint16_t code = 0;
    const char* reason = nullptr;
};

// Returns false so that a caller can record the failure and return in one statement. The reason is
// kept as a pointer, not copied, so it has to outlive the error; string literals do.
bool Fail(DecodeError* e, uint16_t code, const char* reason)
{
    e->code = code;
    e->reason = reason;
    return false;
}

// Fills decoded.socketAddress from the value bytes. With xored set it also undoes the masking,
// which reads the message's transaction ID, so that ID must be in place before attributes are
// decoded.
bool DecodeAddress(KemStunAttribute* a, bool xored, const KemStunMessage* m, DecodeError* e)
{
    const uint8_t* v = a->value.data;
    const uint32_t n = a->value.length;
    // Family and port take four bytes, and both are read below before the exact length is known.
    if (n < 4)
        return Fail(e, 400, "Address attribute too short");
    KemSocketAddress* out = &a->decoded.socketAddress;
    memset(out, 0, sizeof *out);
    if (v[1] == 1)
    {
        // The length must match the family exactly: 4 + 4 bytes here, 4 + 16 for IPv6. This keeps
        // the copy further down inside the value.
        if (n != 8)
            return Fail(e, 400, "Wrong length for IPv4 address");
        out->family = KEM_AF_INET;
    }
    else if (v[1] == 2)
    {
        if (n != 20)
            return Fail(e, 400, "Wrong length for IPv6 address");
        out->family = KEM_AF_INET6;
    }
    else
        return Fail(e, 400, "Unknown address family");
    out->port = KemReadBe16(v + 2);
    // At most 16 address bytes, whatever the value length said.
    const uint32_t addressLength = out->family == KEM_AF_INET ? 4u : 16u;
    memcpy(out->address, v + 4, addressLength);
    if (xored)
    {
        out->port ^= 0x2112;
        for (uint32_t i = 0; i < addressLength; ++i)
            out->address[i] ^= i < 4 ? stunMagicCookie[i] : m->transactionId.data[i];
    }
    return true;
}

// Derives decoded from value according to the type. False means the message is malformed (400) or
// could not be processed (500), with the details in e. Types not listed are accepted with their
// raw value and no decoded content, so the caller can still look them up or report them.
bool DecodeValue(KemStunAttribute* a, const KemStunMessage* m, KemAllocator* allocator, DecodeError* e)
{
    const uint8_t* v = a->value.data;
    const uint32_t n = a->value.length;
    switch (a->type)
    {
    case KEM_STUN_ATTR_MAPPED_ADDRESS:
    case KEM_STUN_ATTR_ALTERNATE_SERVER:
        return DecodeAddress(a, false, m, e);
    case KEM_STUN_ATTR_XOR_MAPPED_ADDRESS:
        return DecodeAddress(a, true, m, e);
    case KEM_STUN_ATTR_ERROR_CODE:
    {
        if (n < 4)
            return Fail(e, 400, "Error-code attribute too short");
        // The class is in the low three bits of the third byte and the rest of the code in the
        // fourth: 4 and 20 make 420. The higher bits of the class byte are ignored.
        uint32_t cls = v[2] & 7u, number = v[3];
        if (cls < 3 || cls > 6)
            return Fail(e, 400, "Error code class out of range");
        if (number >= 100)
            return Fail(e, 400, "Error code number out of range");
        a->decoded.error.code = (uint16_t)(cls * 100 + number);
        KemDataBufferConstruct(&a->decoded.error.reason, 0, allocator);
        // Whatever follows the four code bytes is the reason text; with n equal to 4 it is empty.
        if (!KemDataBufferAssignRange(&a->decoded.error.reason, &a->value, 4, n - 4))
            return Fail(e, 500, nullptr);
        return true;
    }
    case KEM_STUN_ATTR_UNKNOWN_ATTRIBUTES:
    {
        // The value is a list of 16-bit types, so 6 bytes give three entries and an odd count
        // cannot be split. An empty value yields an empty list.
        if (n & 1)
            return Fail(e, 400, "Bad attribute type list");
        KemVector_KemStunAttributeTypeConstructDefault(&a->decoded.types, allocator);
        if (n && !KemVector_KemStunAttributeTypeReserve(&a->decoded.types, n / 2))
            return Fail(e, 500, nullptr);
        for (uint32_t i = 0; i < n; i += 2)
        {
            KemStunAttributeType t = KemReadBe16(v + i);
            if (!KemVector_KemStunAttributeTypePushBack(&a->decoded.types, &t))
                return Fail(e, 500, nullptr);
        }
        return true;
    }
    case KEM_STUN_ATTR_PRIORITY:
        if (n != 4)
            return Fail(e, 400, "Unsigned 32-bit integer attribute has wrong length");
        a->decoded.value32 = KemReadBe32(v);
        return true;
    case KEM_STUN_ATTR_ICE_CONTROLLED:
    case KEM_STUN_ATTR_ICE_CONTROLLING:
    {
        if (n != 8)
            return Fail(e, 400, "Unsigned 64-bit integer attribute has wrong length");
        a->decoded.value64 = KemReadBe64(v);
        return true;
    }
    case KEM_STUN_ATTR_USE_CANDIDATE:
        if (n != 0)
            return Fail(e, 400, "Contentless attribute has content");
        return true;
    case KEM_STUN_ATTR_UNIMPLEMENTED_64:
        return Fail(e, 500, "Not implemented");
    default:
        return true;
    }
}

// The decoded value part only (the value buffer is handled by the caller).
void DestroyDecoded(KemStunAttribute* a)
{
    // Of the decoded members, just these two own memory; the others are plain data. The type must
    // therefore match what was constructed in decoded, and must not be changed while that content
    // is alive.
    if (a->type == KEM_STUN_ATTR_ERROR_CODE)
        KemStunErrorDestruct(&a->decoded.error);
    else if (a->type == KEM_STUN_ATTR_UNKNOWN_ATTRIBUTES)
        KemVector_KemStunAttributeTypeDestruct(&a->decoded.types);
}

// Turns a malformed request into its error response; false when that cannot be built.
bool BecomeErrorResponse(KemStunMessage* m, const DecodeError& e)
{
    // The request's attributes go first, so the response holds the error code alone. The
    // transaction ID stays, which lets the sender match the response to its request.
    KemVector_KemStunAttributeClear(&m->attributes);
    KemStunAttribute error;
    // With no reason given, the length argument is ignored and the default text for the code is
    // used; otherwise -1 asks for the length up to the terminating zero.
    if (!KemStunAttributeConstructErrorCode(&error, e.code, e.reason, e.reason ? (size_t)-1 : 0, m->allocator))
        return false;
    bool ok = KemVector_KemStunAttributePushBack(&m->attributes, &error);
    KemStunAttributeDestruct(&error);
    if (!ok)
        return false;
    // Changed last, so a failure above leaves the message with its request type. The method bits
    // are kept and the class bits replaced.
    m->type = (uint16_t)((m->type & KEM_STUN_METHOD_MASK) | KEM_STUN_CLASS_ERROR_RESPONSE);
    return true;
}

} // namespace

KEM_LOG_CATEGORY(KemStunGetLogCategory, "KemStun", "Session Traversal Utilities for NAT (STUN)")

// ---- Errors ----

KemStunError* KemStunErrorConstruct(KemStunError* error, uint16_t code, const KemDataBuffer* reason)
{
    // Outside this range the class digit would not be 3 to 6, the values DecodeValue accepts. The
    // error is left untouched when null is returned.
    if (code < 300 || code > 699)
        return nullptr;
    error->code = code;
    if (reason)
        KemDataBufferConstructCopy(&error->reason, reason);
    else
        KemDataBufferConstruct(&error->reason, 0, nullptr);
    return error;
}

KemStunError* KemStunErrorConstructCopy(KemStunError* error, const KemStunError* source)
{
    error->code = source->code;
    KemDataBufferConstructCopy(&error->reason, &source->reason);
    return error;
}

KemStunError* KemStunErrorAssign(KemStunError* error, const KemStunError* source)
{
    error->code = source->code;
    KemDataBufferAssign(&error->reason, &source->reason);
    return error;
}

void KemStunErrorDestruct(KemStunError* error) { KemDataBufferDestruct(&error->reason); }

uint16_t KemStunErrorGetCodeClass_(uint16_t code)
{
    KEM_ASSERT(code >= 300 && code < 700);
    // Integer division drops the last two digits: 438 becomes 400.
    return (uint16_t)(code / 100 * 100);
}

uint16_t KemStunErrorGetCodeClass(const KemStunError* error) { return KemStunErrorGetCodeClass_(error->code); }

// Codes without their own text fall back to that of their class: 404 retries as 400 and gives "Bad
// Request". The recursion ends after one step because 300, 400, 500 and 600 are all listed, so
// those four cases must stay.
const char* GetDefaultErrorReason(uint16_t code)
{
    KEM_ASSERT(code >= 300 && code < 700);
    switch (code)
    {
    case 300: return "Try Alternate";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 420: return "Unknown Attribute";
    case 430: return "Stale Credentials";
    case 431: return "Integrity Check Failure";
    case 432: return "Missing Username";
    case 433: return "Use TLS";
    case 434: return "Missing Realm";
    case 435: return "Missing Nonce";
    case 436: return "Unknown Username";
    case 438: return "Stale Nonce";
    case 487: return "Role Conflict";
    case 500: return "Server Error";
    case 600: return "Global Failure";
    default: return GetDefaultErrorReason(KemStunErrorGetCodeClass_(code));
    }
}

// ---- Attributes ----

KemStunAttribute* KemStunAttributeConstructCopy(KemStunAttribute* attribute, const KemStunAttribute* source)
{
    // The type decides how decoded is copied. The two members that own memory need their own copy
    // constructor, because a bytewise copy would leave two attributes owning the same content.
    attribute->type = source->type;
    if (source->type == KEM_STUN_ATTR_UNKNOWN_ATTRIBUTES)
    {
        if (!KemVector_KemStunAttributeTypeConstructCopy(&attribute->decoded.types, &source->decoded.types))
            return nullptr;
    }
    else if (source->type == KEM_STUN_ATTR_ERROR_CODE)
        KemStunErrorConstructCopy(&attribute->decoded.error, &source->decoded.error);
    else
        memcpy(&attribute->decoded, &source->decoded, sizeof attribute->decoded);
    KemDataBufferConstructCopy(&attribute->value, &source->value);
    return attribute;
}

KemStunAttribute* KemStunAttributeAssign(KemStunAttribute* attribute, const KemStunAttribute* source)
{
    if (attribute == source)
        return attribute;
    // The copy is made before the old content is released, so a failed copy leaves the target as
    // it was.
    KemStunAttribute copy;
    if (!KemStunAttributeConstructCopy(&copy, source))
        return nullptr;
    KemStunAttributeDestruct(attribute);
    // Ownership moves bytewise into attribute, so copy must not be destructed as well.
    memcpy((void*)attribute, &copy, sizeof copy);
    return attribute;
}

void KemStunAttributeDestruct(KemStunAttribute* attribute)
{
    DestroyDecoded(attribute);
    KemDataBufferDestruct(&attribute->value);
}

bool KemStunAttributeEqual(const KemStunAttribute*, const KemStunAttribute*)
{
    // Comparing attributes is a programming error; a search by type goes through
    // KemStunMessageFindAttribute instead.
    KemAssertFail("STUN attributes have no equality", __func__, __FILE__, __LINE__);
}

bool KemStunAttributeLess(const KemStunAttribute*, const KemStunAttribute*)
{
    KemAssertFail("STUN attributes have no order", __func__, __FILE__, __LINE__);
}

KemStunAttribute* KemStunAttributeConstructGeneric_(KemStunAttribute* attribute, KemStunAttributeType type,
                                                    const void* bytes, uint32_t length, KemAllocator* allocator)
{
    // For types with decoded content this constructor would leave that content zeroed and out of
    // step with the bytes, so they have constructors of their own.
    KEM_ASSERT(!HasDecodedAddress(type) && !HasDecoded64(type) && type != KEM_STUN_ATTR_ERROR_CODE &&
               type != KEM_STUN_ATTR_UNKNOWN_ATTRIBUTES && type != KEM_STUN_ATTR_PRIORITY);
    KEM_ASSERT(type != KEM_STUN_ATTR_USE_CANDIDATE || length == 0);
    // The attribute header stores the length in 16 bits.
    if (length > 0xFFFF)
        return nullptr;
    InitAttribute(attribute, type);
    if (!MakeValue(&attribute->value, bytes, length, allocator))
        return nullptr;
    return attribute;
}

KemStunAttribute* KemStunAttributeConstructSocketAddress_(KemStunAttribute* attribute, KemStunAttributeType type,
                                                          const KemSocketAddress* address, KemAllocator* allocator)
{
    KEM_ASSERT(HasDecodedAddress(type));
    if (address->family != KEM_AF_INET && address->family != KEM_AF_INET6)
        return nullptr;
    uint8_t bytes[20];
    uint32_t n = WriteAddressValue(bytes, address);
    InitAttribute(attribute, type);
    if (!MakeValue(&attribute->value, bytes, n, allocator))
        return nullptr;
    attribute->decoded.socketAddress = *address;
    // The scope ID is not part of the value bytes. Clearing it makes the attribute equal to what
    // the receiver gets from decoding it.
    attribute->decoded.socketAddress.scopeId = 0;
    return attribute;
}

// Masks a copy of the address with the transaction ID and keeps the plain address in decoded, so
// the accessor returns the same address on both sides. The ID must be that of the message the
// attribute goes into, because the receiver unmasks an IPv6 address with the ID it finds there.
KemStunAttribute* KemStunAttributeConstructXorMappedAddress(KemStunAttribute* attribute,
                                                            const KemSocketAddress* address,
                                                            const KemDataBuffer* transactionId,
                                                            KemAllocator* allocator)
{
    KEM_ASSERT(transactionId->length == KEM_STUN_TRANSACTION_ID_SIZE_);
    KEM_ASSERT(memcmp(transactionId->data, stunMagicCookie, 4) == 0);
    if (address->family != KEM_AF_INET && address->family != KEM_AF_INET6)
        return nullptr;
    uint8_t bytes[20];
    const uint32_t n = WriteAddressValue(bytes, address);
    const uint8_t* id = transactionId->data;
    // The same port mask as 0x2112 in DecodeAddress, applied to the two big-endian bytes one at a
    // time.
    bytes[2] ^= 0x21;
    bytes[3] ^= 0x12;
    for (uint32_t i = 0; i < 4; ++i) // the magic cookie
        bytes[4 + i] ^= id[i];
    if (address->family == KEM_AF_INET6)
        for (uint32_t i = 4; i < 16; ++i) // and the 96-bit ID
            bytes[4 + i] ^= id[i];
    InitAttribute(attribute, KEM_STUN_ATTR_XOR_MAPPED_ADDRESS);
    if (!MakeValue(&attribute->value, bytes, n, allocator))
        return nullptr;
    attribute->decoded.socketAddress = *address;
    attribute->decoded.socketAddress.scopeId = 0;
    return attribute;
}

KemStunAttribute* KemStunAttributeConstructErrorCode(KemStunAttribute* attribute, uint16_t code, const char* reason,
                                                     size_t reasonLength, KemAllocator* allocator)
{
    if (code < 300 || code > 699)
        return nullptr;
    if (!reason)
    {
        reason = GetDefaultErrorReason(code);
        reasonLength = strlen(reason);
    }
    else if (reasonLength == (size_t)-1)
        reasonLength = strlen(reason);
    // Four bytes of the 16-bit value length go to the code, leaving at most 65,531 for the text.
    if (reasonLength > 0xFFFF - 4)
        return nullptr;
    InitAttribute(attribute, KEM_STUN_ATTR_ERROR_CODE);
    if (!KemDataBufferConstruct(&attribute->value, (uint32_t)reasonLength + 4, allocator))
        return nullptr;
    uint8_t* v = attribute->value.data;
    v[0] = 0;
    v[1] = 0;
    // Split into class and remainder as the decoder expects: 438 is stored as 4 and 38.
    v[2] = (uint8_t)(code / 100);
    v[3] = (uint8_t)(code % 100);
    if (reasonLength)
        memcpy(v + 4, reason, reasonLength);
    // The length is set after the bytes are written and before the reason is taken out of value,
    // since that range is read from value.
    attribute->value.length = (uint32_t)reasonLength + 4;
    attribute->decoded.error.code = code;
    KemDataBufferConstruct(&attribute->decoded.error.reason, 0, nullptr);
    KemDataBufferAssignRange(&attribute->decoded.error.reason, &attribute->value, 4, (uint32_t)reasonLength);
    return attribute;
}

KemStunAttribute* KemStunAttributeConstructPriority(KemStunAttribute* attribute, uint32_t priority,
                                                    KemAllocator* allocator)
{
    uint8_t v[4];
    KemWriteBe32(v, priority);
    InitAttribute(attribute, KEM_STUN_ATTR_PRIORITY);
    if (!MakeValue(&attribute->value, v, 4, allocator))
        return nullptr;
    attribute->decoded.value32 = priority;
    return attribute;
}

// Shared by the two ICE role attributes, which differ in type but both carry a big-endian 64-bit
// tie-breaker.
static KemStunAttribute* Construct64(KemStunAttribute* attribute, KemStunAttributeType type, uint64_t x,
                                     KemAllocator* allocator)
{
    uint8_t v[8];
    KemWriteBe64(v, x);
    InitAttribute(attribute, type);
    if (!MakeValue(&attribute->value, v, 8, allocator))
        return nullptr;
    attribute->decoded.value64 = x;
    return attribute;
}

KemStunAttribute* KemStunAttributeConstructIceControlled(KemStunAttribute* attribute, uint64_t tieBreaker,
                                                         KemAllocator* allocator)
{
    return Construct64(attribute, KEM_STUN_ATTR_ICE_CONTROLLED, tieBreaker, allocator);
}

KemStunAttribute* KemStunAttributeConstructIceControlling(KemStunAttribute* attribute, uint64_t tieBreaker,
                                                          KemAllocator* allocator)
{
    return Construct64(attribute, KEM_STUN_ATTR_ICE_CONTROLLING, tieBreaker, allocator);
}

KemStunAttribute* KemStunAttributeConstructUnknownAttributes(KemStunAttribute* attribute,
                                                             const KemVector_KemStunAttributeType* types,
                                                             KemAllocator* allocator)
{
    uint32_t count = KemVector_KemStunAttributeTypeSize(types);
    // Two bytes per type must fit in a 16-bit length: 32,767 types take 65,534 bytes, one more
    // would need 65,536.
    if (count > 0xFFFF / 2)
        return nullptr;
    InitAttribute(attribute, KEM_STUN_ATTR_UNKNOWN_ATTRIBUTES);
    if (!KemDataBufferConstruct(&attribute->value, count * 2, allocator))
        return nullptr;
    for (uint32_t i = 0; i < count; ++i)
        KemWriteBe16(attribute->value.data + 2 * i, *KemVector_KemStunAttributeTypeAt(types, i));
    attribute->value.length = count * 2;
    if (!KemVector_KemStunAttributeTypeConstructCopy(&attribute->decoded.types, types))
    {
        // The value buffer is already built at this point, so it is released before null tells the
        // caller that there is no attribute.
        KemDataBufferDestruct(&attribute->value);
        return nullptr;
    }
    return attribute;
}

// Like the accessors below, returns a pointer into the attribute, or null when the type does not
// carry this content. Writing through it changes decoded alone; encoding reads value, so such a
// change does not reach the wire.
KemSocketAddress* KemStunAttributeGetSocketAddress(KemStunAttribute* attribute)
{
    return HasDecodedAddress(attribute->type) ? &attribute->decoded.socketAddress : nullptr;
}

KemStunError* KemStunAttributeGetError(KemStunAttribute* attribute)
{
    return attribute->type == KEM_STUN_ATTR_ERROR_CODE ? &attribute->decoded.error : nullptr;
}

KemVector_KemStunAttributeType* KemStunAttributeGetUnknownAttributes(KemStunAttribute* attribute)
{
    return attribute->type == KEM_STUN_ATTR_UNKNOWN_ATTRIBUTES ? &attribute->decoded.types : nullptr;
}

uint32_t* KemStunAttributeGetPriority(KemStunAttribute* attribute)
{
    return attribute->type == KEM_STUN_ATTR_PRIORITY ? &attribute->decoded.value32 : nullptr;
}

uint64_t* KemStunAttributeGetTieBreaker(KemStunAttribute* attribute)
{
    return attribute->type == KEM_STUN_ATTR_ICE_CONTROLLED || attribute->type == KEM_STUN_ATTR_ICE_CONTROLLING
               ? &attribute->decoded.value64
               : nullptr;
}

uint64_t* KemStunAttributeGetUnsigned64(KemStunAttribute* attribute)
{
    return attribute->type == KEM_STUN_ATTR_UNIMPLEMENTED_64 ? &attribute->decoded.value64 : nullptr;
}

// ---- Messages ----

KemStunMessage* KemStunMessageConstruct(KemStunMessage* message, uint16_t method, uint16_t messageClass,
                                        KemAllocator* allocator)
{
    // 0xC110 covers the top two bits and the two class bits, which sit in the middle of the method
    // bits. Method 0x0001 with the error response class 0x0110 gives type 0x0111; a method that
    // already has one of those bits set would change the class.
    if ((method & 0xC110u) || (messageClass & ~KEM_STUN_CLASS_MASK))
        return nullptr;
    message->type = (uint16_t)(method | messageClass);
    message->allocator = allocator;
    if (!KemDataBufferConstruct(&message->transactionId, KEM_STUN_TRANSACTION_ID_SIZE_, allocator))
        return nullptr;
    memcpy(message->transactionId.data, stunMagicCookie, 4);
    // The 12 bytes after the cookie must be unpredictable and distinct per request, as responses
    // are matched by them. Without random bytes no message is built, and the ID buffer is
    // released.
    if (!KemRandomGetBytes(message->transactionId.data + 4, 12))
    {
        KemDataBufferDestruct(&message->transactionId);
        return nullptr;
    }
    message->transactionId.length = KEM_STUN_TRANSACTION_ID_SIZE_;
    KemVector_KemStunAttributeConstructDefault(&message->attributes, allocator);
    return message;
}

KemStunMessage* KemStunMessageConstructResponse(KemStunMessage* response, uint16_t messageClass,
                                                const KemStunMessage* request, KemAllocator* allocator)
{
    if (messageClass != KEM_STUN_CLASS_SUCCESS_RESPONSE && messageClass != KEM_STUN_CLASS_ERROR_RESPONSE)
        return nullptr;
    // Only a request has a response; indications and responses are refused. Method and transaction
    // ID are taken from the request, attributes are not.
    if (KemStunMessageGetClass(request) != KEM_STUN_CLASS_REQUEST)
        return nullptr;
    response->type = (uint16_t)(messageClass | (request->type & KEM_STUN_METHOD_MASK));
    response->allocator = allocator;
    KemDataBufferConstructCopy(&response->transactionId, &request->transactionId);
    KemVector_KemStunAttributeConstructDefault(&response->attributes, allocator);
    return response;
}

KemStunMessage* KemStunMessageConstructFromBuffer(KemStunMessage* message, const KemDataBuffer* buffer,
                                                  bool checkMagicCookie, bool* isErrorResponse,
                                                  KemAllocator* allocator)
{
    *isErrorResponse = false;
    const uint8_t* p = buffer->data;
    const uint32_t size = buffer->length;
    // The size is tested first, so the header reads that follow stay inside the buffer. Set top
    // bits mean that this is not STUN, which allows other protocols on the same socket to be told
    // apart.
    if (size < KEM_STUN_HEADER_SIZE || (p[0] & 0xC0))
        return nullptr;
    const uint16_t type = KemReadBe16(p);
    const uint32_t length = KemReadBe16(p + 2);
    // The length field excludes the 20-byte header: a field of 12 needs 32 bytes. Fewer is a
    // failure, more is logged and ignored, and from here on parsing goes by the field and not by
    // the buffer size.
    if (size < length + KEM_STUN_HEADER_SIZE)
        return nullptr;
    if (size > length + KEM_STUN_HEADER_SIZE)
        KEM_LOG_WARNING(KemStunGetLogCategory(), "Ignoring %lu bytes of trailing junk at end of STUN message.",
                        (unsigned long)(size - length - KEM_STUN_HEADER_SIZE));
    // Callers that accept peers without the cookie pass false and can ask
    // KemStunMessageHasMagicCookie afterwards.
    if (checkMagicCookie && memcmp(p + 4, stunMagicCookie, 4) != 0)
        return nullptr;

    message->type = type;
    message->allocator = allocator;
    KemDataBufferConstruct(&message->transactionId, 0, nullptr);
    // Takes cookie and ID as one piece. It has to precede the attribute loop, where XOR-mapped
    // addresses are unmasked with it, and the error response also needs it.
    if (!KemDataBufferAssignRange(&message->transactionId, buffer, 4, KEM_STUN_TRANSACTION_ID_SIZE_))
        return nullptr;
    KemVector_KemStunAttributeConstructDefault(&message->attributes, allocator);

    DecodeError e;
    const uint32_t end = KEM_STUN_HEADER_SIZE + length;
    // One allocation for the attribute list: count the headers first (a failure here only
    // costs the reservation; the loop below finds and reports it).
    uint32_t count = 0;
    // at does not pass end, so the unsigned difference cannot wrap. The same holds in the decoding
    // loop below, and both must step in the same way for the count to be right.
    for (uint32_t at = KEM_STUN_HEADER_SIZE; end - at >= 4; ++count)
    {
        uint32_t valueLength = KemReadBe16(p + at + 2);
        if (valueLength > end - at - 4)
            break;
        uint32_t next = at + 4 + valueLength + Padding(valueLength);
        at = next < end ? next : end;
    }
    // An empty list needs no reservation. If reserving fails, Fail records a 500 and makes ok
    // false, which skips the loop and goes straight to the error handling.
    bool ok = count == 0 || KemVector_KemStunAttributeReserve(&message->attributes, count) ||
              Fail(&e, 500, nullptr);
    uint32_t at = KEM_STUN_HEADER_SIZE;
    static const KemStunAttribute kEmpty = {};
    while (ok && at < end)
    {
        if (end - at < 4)
        {
            ok = Fail(&e, 400, "Packet too short");
            break;
        }
        const KemStunAttributeType type = KemReadBe16(p + at);
        uint32_t valueLength = KemReadBe16(p + at + 2);
        at += 4;
        // Compared with the bytes left rather than by adding to at, and checked before any value
        // byte is read.
        if (valueLength > end - at)
        {
            ok = Fail(&e, 400, "Packet too short for message length");
            break;
        }
        // Built in place at the end of the list; removed again when it does not decode.
        if (!KemVector_KemStunAttributePushBack(&message->attributes, &kEmpty))
        {
            ok = Fail(&e, 500, nullptr);
            break;
        }
        KemStunAttribute* a = KemVector_KemStunAttributeBack(&message->attributes);
        // Set before decoding, because DecodeValue chooses by it and destruction uses it to find
        // the decoded member to release.
        a->type = type;
        KemDataBufferAssignRange(&a->value, buffer, at, valueLength);
        uint32_t next = at + valueLength + Padding(valueLength);
        // The last attribute may come without its padding. With a length field of 7 and a 3-byte
        // value, next would be 28 while end is 27, so at stops at end and the loop finishes
        // normally.
        at = next < end ? next : end;
        ok = DecodeValue(a, message, allocator, &e);
        if (!ok)
            KemVector_KemStunAttributePopBack(&message->attributes);
    }
    if (ok)
        return message;

    // Responses and indications are never answered with an error, so for them a parsing failure
    // gives null. A request becomes its own error response, and isErrorResponse tells the caller
    // to send it instead of handling it.
    const bool request = (type & KEM_STUN_CLASS_MASK) == KEM_STUN_CLASS_REQUEST;
    KEM_LOG_DEBUG(KemStunGetLogCategory(), "Error parsing STUN message: %d%s%s.  %s error response.", e.code,
                  e.reason ? " " : "", e.reason ? e.reason : "", request ? "Constructing" : "Not constructing");
    if (request && BecomeErrorResponse(message, e))
    {
        *isErrorResponse = true;
        return message;
    }
    // Also reached when the error response could not be built; the ID and the attribute list are
    // released before null is returned.
    KemStunMessageDestruct(message);
    return nullptr;
}

// Releases what the message owns. The struct itself is the caller's storage, as the constructors
// fill in memory passed to them.
void KemStunMessageDestruct(KemStunMessage* message)
{
    KemVector_KemStunAttributeDestruct(&message->attributes);
    KemDataBufferDestruct(&message->transactionId);
}

bool KemStunMessageEncode(const KemStunMessage* message, KemDataBuffer* buffer, KemAllocator* allocator)
{
    return DoEncode(message, buffer, allocator, 0);
}

// Keys an HMAC for this one call. Callers that use the same key for many messages can keep a keyed
// state and call the variant below.
bool KemStunMessageAddMessageIntegrity(KemStunMessage* message, const void* key, size_t keyLength,
                                       KemAllocator* allocator)
{
    KemHmacSha1 hmac;
    bool ok = KemHmacSha1Construct(&hmac, static_cast<const uint8_t*>(key), keyLength) &&
              KemStunMessageAddMessageIntegrityKeyed(message, &hmac, allocator);
    KemHmacSha1Destruct(&hmac);
    return ok;
}

bool KemStunMessageAddMessageIntegrityKeyed(KemStunMessage* message, KemHmacSha1* keyed, KemAllocator* allocator)
{
    KemDataBuffer encoded;
    KemDataBufferConstruct(&encoded, 0, nullptr);
    // The header's length already counts the integrity attribute that is not there yet.
    bool ok = DoEncode(message, &encoded, allocator, KEM_STUN_ATTRIBUTE_HEADER_SIZE + KEM_STUN_MESSAGE_INTEGRITY_SIZE);
    uint8_t tag[KEM_HMAC_SHA1_TAG_SIZE];
    // The reset starts a new tag under the same key, so one keyed state serves many messages in
    // turn. The chain stops at the first failure, so encoded is read only after it was filled.
    ok = ok && KemHmacSha1Reset(keyed) && KemHmacSha1Update(keyed, encoded.data, encoded.length) &&
         KemHmacSha1Final(keyed, tag, sizeof tag);
    KemDataBufferDestruct(&encoded);
    if (!ok)
        return false;
    KemStunAttribute a;
    InitAttribute(&a, KEM_STUN_ATTR_MESSAGE_INTEGRITY);
    if (!MakeValue(&a.value, tag, sizeof tag, allocator))
        return false;
    // The list holds its own copy, so the local attribute is destructed whether or not the push
    // worked. Attributes added after this one are not covered by the tag.
    ok = KemVector_KemStunAttributePushBack(&message->attributes, &a);
    KemStunAttributeDestruct(&a);
    return ok;
}

bool KemStunMessageCheckMessageIntegrity(const KemStunMessage* message, const KemDataBuffer* packet,
                                         const void* key, size_t keyLength)
{
    KemHmacSha1 hmac;
    bool ok = KemHmacSha1Construct(&hmac, static_cast<const uint8_t*>(key), keyLength) &&
              KemStunMessageCheckMessageIntegrityKeyed(message, packet, &hmac);
    KemHmacSha1Destruct(&hmac);
    return ok;
}

bool KemStunMessageCheckMessageIntegrityKeyed(const KemStunMessage* message, const KemDataBuffer* packet,
                                              KemHmacSha1* keyed)
{
    // packet must be the buffer the message was parsed from: the message tells where the integrity
    // attribute sits, while the hashed bytes come from the packet.
    const KemStunAttribute* mi = KemStunMessageFindMessageIntegrity(message);
    // An error response may lack the attribute, for instance when the server could not establish a
    // key. True in that case does not mean that a tag was compared.
    if (!mi)
        return KemStunMessageGetClass(message) == KEM_STUN_CLASS_ERROR_RESPONSE;
    uint64_t n = 0;
    for (const KemStunAttribute* a = message->attributes.begin; a != mi; ++a)
        n += KEM_STUN_ATTRIBUTE_HEADER_SIZE + (uint64_t)a->value.length + Padding(a->value.length);
    // The sender computed the tag with a length that ends at the integrity attribute, so a
    // fingerprint after it must not count. With one 8-byte attribute in front, n is 12, the length
    // used is 36 and 32 packet bytes are hashed.
    const uint64_t adjusted = n + KEM_STUN_ATTRIBUTE_HEADER_SIZE + KEM_STUN_MESSAGE_INTEGRITY_SIZE;
    // The packet size check keeps the third hash update inside the packet, and the exact tag
    // length keeps the comparison loop inside the value.
    if (adjusted > 0xFFFF || mi->value.length != KEM_STUN_MESSAGE_INTEGRITY_SIZE ||
        packet->length < n + KEM_STUN_HEADER_SIZE || packet->length < 28)
        return false;
    uint8_t length[2];
    KemWriteBe16(length, (uint32_t)adjusted);
    uint8_t tag[KEM_HMAC_SHA1_TAG_SIZE];
    // The received bytes in three pieces: type, the adjusted length, then cookie, ID and
    // the attributes before the integrity, padding as the peer sent it.
    if (!(KemHmacSha1Reset(keyed) && KemHmacSha1Update(keyed, packet->data, 2) && KemHmacSha1Update(keyed, length, 2) &&
          KemHmacSha1Update(keyed, packet->data + 4, (size_t)n + 16) && KemHmacSha1Final(keyed, tag, sizeof tag)))
        return false;
    // Constant-time comparison: the tag is derived from the secret.
    uint8_t diff = 0;
    // Differences are collected over the whole tag with no early exit, so the running time does
    // not tell how many leading bytes matched.
    for (uint32_t i = 0; i < KEM_STUN_MESSAGE_INTEGRITY_SIZE; ++i)
        diff |= (uint8_t)(tag[i] ^ mi->value.data[i]);
    return diff == 0;
}

void KemStunMessageRemoveAttributesAfterIntegrity(KemStunMessage* message)
{
    KemStunAttribute* mi = KemStunMessageFindMessageIntegrity(message);
    if (!mi)
        return;
    // An index is used instead of a pointer, since erasing changes the list.
    uint32_t index = (uint32_t)(mi - message->attributes.begin) + 1;
    while (index < KemVector_KemStunAttributeSize(&message->attributes))
    {
        // After an erase the next attribute moves into the same index, so the index advances only
        // past a kept one. Behind the integrity, a priority followed by a fingerprint leaves the
        // fingerprint alone, which the sender places last.
        KemStunAttribute* a = KemVector_KemStunAttributeAt(&message->attributes, index);
        if (a->type == KEM_STUN_ATTR_FINGERPRINT)
            ++index;
        else
            KemVector_KemStunAttributeErase(&message->attributes, a);
    }
}

bool KemStunMessageHasMagicCookie(const KemStunMessage* message)
{
    return message->transactionId.length >= 4 && memcmp(message->transactionId.data, stunMagicCookie, 4) == 0;
}

KemStunAttribute* KemStunMessageFindMessageIntegrity(const KemStunMessage* message)
{
    // Searches from the end, so with duplicates the last one counts, for the check as well as for
    // the removal above. KemStunMessageFindAttribute returns the first match instead.
    for (KemStunAttribute* a = message->attributes.end; a != message->attributes.begin;)
    {
        --a;
        if (a->type == KEM_STUN_ATTR_MESSAGE_INTEGRITY)
            return a;
    }
    return nullptr;
}

// The result points into the message's list and is not owned by the caller; adding or removing
// attributes can invalidate it.
KemStunAttribute* KemStunMessageFindAttribute(const KemStunMessage* message, KemStunAttributeType type)
{
    for (KemStunAttribute* a = message->attributes.begin; a != message->attributes.end; ++a)
        if (a->type == type)
            return a;
    return nullptr;
}

uint32_t KemStunMessagePrintTransactionId(const KemDataBuffer* transactionId, char* text, size_t size)
{
    KEM_ASSERT(transactionId->length == KEM_STUN_TRANSACTION_ID_SIZE_);
    const uint8_t* d = transactionId->data;
    unsigned long w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = KemReadBe32(d + 4 * i);
    // Four groups of eight hex digits and three dashes make 35 characters, so text needs 36 bytes.
    // As with snprintf, the returned length is that of the full text even when it was cut to size.
    int n = snprintf(text, size, "%08lx-%08lx-%08lx-%08lx", w[0], w[1], w[2], w[3]);
    return n < 0 ? 0 : (uint32_t)n;
}

// Expects the class bits alone; a complete type with method bits in it ends up as "unknown class".
const char* KemStunMessageGetClassName(uint16_t messageClass)
{
    switch (messageClass)
    {
    case KEM_STUN_CLASS_REQUEST: return "request";
    case KEM_STUN_CLASS_INDICATION: return "indication";
    case KEM_STUN_CLASS_SUCCESS_RESPONSE: return "success response";
    case KEM_STUN_CLASS_ERROR_RESPONSE: return "error response";
    default: return "unknown class";
    }
}

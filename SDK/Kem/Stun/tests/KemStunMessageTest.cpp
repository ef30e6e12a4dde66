// The STUN message codec: the RFC 5769 vectors, integrity over the received bytes, the
// decoding rules and their error responses, encoding limits, and every construct path
// under a failing allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Stun/KemStunMessage.h"
#include "Stun/testing/KemStunTestVectors.h"

namespace
{

KemAllocator* Alloc() { return KemAllocatorGetDefault(); }

typedef std::vector<uint8_t> Bytes;

// Builds a packet by hand: a 20-byte header in big-endian order, then the attribute bytes
// unchanged. The length field counts only what follows the header, so an empty attribute list
// gives 0. With cookie false the four cookie bytes become 0x50 to 0x53, and the other 12 ID bytes
// stay 0xA0 to 0xAB, so packets are repeatable.
Bytes Header(uint16_t type, const Bytes& attributes, bool cookie = true)
{
    Bytes b = {(uint8_t)(type >> 8), (uint8_t)type, (uint8_t)(attributes.size() >> 8), (uint8_t)attributes.size()};
    const uint8_t c[4] = {0x21, 0x12, 0xA4, 0x42};
    for (int i = 0; i < 4; ++i)
        b.push_back(cookie ? c[i] : (uint8_t)(0x50 + i));
    for (int i = 0; i < 12; ++i)
        b.push_back((uint8_t)(0xA0 + i));
    b.insert(b.end(), attributes.begin(), attributes.end());
    return b;
}

// Encodes one attribute as type, length and value. The length field holds the size of the value
// without its padding: {1, 2, 3} gives a length of 3 in an attribute of 8 bytes. 0xFFFF for
// declaredLength means "use the size of the value", so that length itself cannot be declared.
Bytes Attribute(uint16_t type, const Bytes& value, uint16_t declaredLength = 0xFFFF)
{
    uint16_t n = declaredLength == 0xFFFF ? (uint16_t)value.size() : declaredLength;
    Bytes b = {(uint8_t)(type >> 8), (uint8_t)type, (uint8_t)(n >> 8), (uint8_t)n};
    b.insert(b.end(), value.begin(), value.end());
    // The type and length take 4 bytes, so rounding the whole buffer up to a multiple of four pads
    // the value correctly.
    while (b.size() % 4)
        b.push_back(0);
    return b;
}

// A decoded message and the packet it views, released at scope end.
struct Decoded
{
    // The message refers to this packet, so the packet has to stay alive and in place for as long
    // as the message is used.
    KemDataBuffer packet;
    KemStunMessage message;
    // Null when the decoder refused the packet. In that case message was not constructed and must
    // be neither read nor destructed.
    KemStunMessage* result = nullptr;
    // True when message is not the decoded packet but the error response built for a malformed
    // request. A non-null result alone does not tell the two apart.
    bool isErrorResponse = false;

    Decoded(const uint8_t* bytes, size_t length, bool checkCookie = true)
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(KemStunTestBuffer(&packet, bytes, (uint32_t)length, Alloc()));
        result = KemStunMessageConstructFromBuffer(&message, &packet, checkCookie, &isErrorResponse, Alloc());
    }
    explicit Decoded(const Bytes& b, bool checkCookie = true) : Decoded(b.data(), b.size(), checkCookie) {}
    ~Decoded()
    {
        // The message goes first and the packet it refers to after it. A refused decode leaves
        // only the packet to release.
        if (result)
            KemStunMessageDestruct(&message);
        KemDataBufferDestruct(&packet);
    }
    std::string Raw(uint16_t type)
    {
        KemStunAttribute* a = KemStunMessageFindAttribute(&message, type);
        return a ? std::string(reinterpret_cast<const char*>(a->value.data), a->value.length) : "<none>";
    }
};

std::string Text(const KemDataBuffer* b) { return std::string(reinterpret_cast<const char*>(b->data), b->length); }

TEST(KemStunMessageTest, Rfc5769SampleRequestDecodesAndVerifies)
{
    Decoded d(kStunRfc5769Request, sizeof kStunRfc5769Request);
    ASSERT_NE(d.result, nullptr);
    EXPECT_FALSE(d.isErrorResponse);
    EXPECT_EQ(d.message.type, 0x0001);
    ASSERT_EQ(KemVector_KemStunAttributeSize(&d.message.attributes), 6u);
    EXPECT_EQ(d.Raw(0x8022), "STUN test client");
    EXPECT_EQ(d.Raw(KEM_STUN_ATTR_USERNAME), "evtj:h6vY");
    // The length of 4 is passed so that exactly the four raw bytes are compared, without relying
    // on a terminator.
    EXPECT_EQ(d.Raw(KEM_STUN_ATTR_FINGERPRINT), std::string("\xe5\x7a\x3b\xcf", 4));
    EXPECT_EQ(*KemStunAttributeGetPriority(KemStunMessageFindAttribute(&d.message, KEM_STUN_ATTR_PRIORITY)),
              0x6e0001ffu);
    EXPECT_EQ(*KemStunAttributeGetTieBreaker(KemStunMessageFindAttribute(&d.message, KEM_STUN_ATTR_ICE_CONTROLLED)),
              0x932ff9b151263b36ull);
    // The USERNAME padding is spaces: only a check over the received bytes passes.
    EXPECT_TRUE(KemStunMessageCheckMessageIntegrity(&d.message, &d.packet, kStunRfc5769RequestPassword,
                                                    strlen(kStunRfc5769RequestPassword)));
    EXPECT_FALSE(KemStunMessageCheckMessageIntegrity(&d.message, &d.packet, "VOkJxbRl1RmTxUk/WvJxBT", 22));
    // A tag that differs in any one of its 20 bytes fails, not only in the last one compared.
    KemStunAttribute* tag = KemStunMessageFindAttribute(&d.message, KEM_STUN_ATTR_MESSAGE_INTEGRITY);
    ASSERT_NE(tag, nullptr);
    ASSERT_EQ(tag->value.length, 20u);
    for (uint32_t i = 0; i < 20; ++i)
    {
        // The tag lies outside the bytes that the HMAC covers, so the computed value stays the
        // same and only the comparison can notice the change. If it stopped after 19 bytes, the
        // pass with i = 19 would verify.
        tag->value.data[i] ^= 0x01;
        EXPECT_FALSE(KemStunMessageCheckMessageIntegrity(&d.message, &d.packet, kStunRfc5769RequestPassword,
                                                         strlen(kStunRfc5769RequestPassword)))
            << "tag byte " << i << " changed";
        // The same XOR restores the byte, so each pass has exactly one wrong byte. The check after
        // the loop confirms that the tag is whole again.
        tag->value.data[i] ^= 0x01;
    }
    EXPECT_TRUE(KemStunMessageCheckMessageIntegrity(&d.message, &d.packet, kStunRfc5769RequestPassword,
                                                    strlen(kStunRfc5769RequestPassword)));
    // FINGERPRINT is the only attribute behind the integrity in this packet, so the count stays at
    // six.
    KemStunMessageRemoveAttributesAfterIntegrity(&d.message);
    EXPECT_EQ(KemVector_KemStunAttributeSize(&d.message.attributes), 6u) << "FINGERPRINT survives";
}

TEST(KemStunMessageTest, Rfc5769SampleResponsesDecodeToTheirAddresses)
{
    struct Case
    {
        const uint8_t* bytes;
        size_t size;
        // Both the expected address and the choice of how to build it: a leading '[' selects the
        // IPv6 branch below.
        const char* address;
    } cases[] = {{kStunRfc5769ResponseV4, sizeof kStunRfc5769ResponseV4, "192.0.2.1:32853"},
                 {kStunRfc5769ResponseV6, sizeof kStunRfc5769ResponseV6,
                  "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}};
    for (const Case& c : cases)
    {
        Decoded d(c.bytes, c.size);
        ASSERT_NE(d.result, nullptr) << c.address;
        EXPECT_EQ(KemStunMessageGetClass(&d.message), KEM_STUN_CLASS_SUCCESS_RESPONSE);
        KemSocketAddress expected;
        if (c.address[0] == '[')
        {
            // Built from bytes: the text parser refuses this long IPv6 form.
            const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78,
                                    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
            // Clears the fields that are not assigned below, so the comparison does not depend on
            // leftover stack bytes.
            memset(&expected, 0, sizeof expected);
            expected.family = KEM_AF_INET6;
            memcpy(expected.address, v6, 16);
            // The port is a plain number in host order, the same form in which the decoder returns
            // it after undoing the XOR.
            expected.port = 32853;
        }
        else
            ASSERT_TRUE(KemSocketAddressConstructFromString(&expected, c.address));
        KemSocketAddress* got =
            KemStunAttributeGetSocketAddress(KemStunMessageFindAttribute(&d.message, KEM_STUN_ATTR_XOR_MAPPED_ADDRESS));
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(KemSocketAddressEqual(got, &expected)) << c.address;
        EXPECT_EQ(d.Raw(0x8022), "test vector");
        EXPECT_TRUE(KemStunMessageCheckMessageIntegrity(&d.message, &d.packet, kStunRfc5769ResponsePassword,
                                                        strlen(kStunRfc5769ResponsePassword)));
    }
}

TEST(KemStunMessageTest, XorMappedAddressEncodesAsTheExample)
{
    KemStunMessage m;
    ASSERT_NE(KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, Alloc()), nullptr);
    KemSocketAddress a;
    ASSERT_TRUE(KemSocketAddressConstructFromString(&a, "192.0.2.1:32853"));
    KemStunAttribute x;
    ASSERT_NE(KemStunAttributeConstructXorMappedAddress(&x, &a, &m.transactionId, Alloc()), nullptr);
    // After a zero byte and family 1 for IPv4 come the port and address, XORed with the cookie
    // 0x2112A442. Port 32853 is 0x8055, and 0x8055 ^ 0x2112 = 0xA147. Address C0 00 02 01 becomes
    // E1 12 A6 43. IPv4 uses only the cookie part of the ID, so the result is the same for any
    // transaction.
    const uint8_t expected[] = {0x00, 0x01, 0xA1, 0x47, 0xE1, 0x12, 0xA6, 0x43};
    ASSERT_EQ(x.value.length, sizeof expected);
    EXPECT_EQ(memcmp(x.value.data, expected, sizeof expected), 0);
    KemStunAttributeDestruct(&x);
    KemStunMessageDestruct(&m);
}

// Builds a connectivity check, encodes it, decodes it and checks what came back.
TEST(KemStunMessageTest, BuiltRequestRoundTripsWithIntegrity)
{
    KemStunMessage m;
    ASSERT_NE(KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, Alloc()), nullptr);
    KemStunAttribute a;
    ASSERT_NE(KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_USERNAME, "abcd:efgh", 9, Alloc()), nullptr);
    // The message keeps its own hold on the attribute, so the local one is destructed after each
    // push and can then be constructed again for the next type.
    ASSERT_TRUE(KemVector_KemStunAttributePushBack(&m.attributes, &a));
    KemStunAttributeDestruct(&a);
    ASSERT_NE(KemStunAttributeConstructPriority(&a, 0x6e7f1eff, Alloc()), nullptr);
    ASSERT_TRUE(KemVector_KemStunAttributePushBack(&m.attributes, &a));
    KemStunAttributeDestruct(&a);
    ASSERT_NE(KemStunAttributeConstructIceControlling(&a, 0x0102030405060708ull, Alloc()), nullptr);
    ASSERT_TRUE(KemVector_KemStunAttributePushBack(&m.attributes, &a));
    KemStunAttributeDestruct(&a);
    // USE-CANDIDATE is a flag: its presence is the information, and the decoder rejects it if it
    // has a value.
    ASSERT_NE(KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_USE_CANDIDATE, nullptr, 0, Alloc()), nullptr);
    ASSERT_TRUE(KemVector_KemStunAttributePushBack(&m.attributes, &a));
    KemStunAttributeDestruct(&a);
    KemVector_KemStunAttributeType types;
    KemVector_KemStunAttributeTypeConstructDefault(&types, Alloc());
    // An odd number of types on purpose. Three types take 6 bytes and need 2 bytes of padding, so
    // a decoder that read the padding as data would report four.
    KemStunAttributeType t1 = 0x0030, t2 = 0x0031, t3 = 0x7777;
    KemVector_KemStunAttributeTypePushBack(&types, &t1);
    KemVector_KemStunAttributeTypePushBack(&types, &t2);
    KemVector_KemStunAttributeTypePushBack(&types, &t3);
    ASSERT_NE(KemStunAttributeConstructUnknownAttributes(&a, &types, Alloc()), nullptr);
    ASSERT_TRUE(KemVector_KemStunAttributePushBack(&m.attributes, &a));
    KemStunAttributeDestruct(&a);
    KemVector_KemStunAttributeTypeDestruct(&types);
    // The position matters: the tag covers the five attributes added so far, and nothing pushed
    // later is protected by it.
    ASSERT_TRUE(KemStunMessageAddMessageIntegrity(&m, "secret", 6, Alloc()));
    // Attributes after the integrity do not count and are removed, FINGERPRINT excepted.
    ASSERT_NE(KemStunAttributeConstructGeneric_(&a, 0x8022, "soft", 4, Alloc()), nullptr);
    ASSERT_TRUE(KemVector_KemStunAttributePushBack(&m.attributes, &a));
    KemStunAttributeDestruct(&a);
    // Four fixed bytes instead of a computed checksum. The test needs only the type and its place
    // after the integrity.
    ASSERT_NE(KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_FINGERPRINT, "\1\2\3\4", 4, Alloc()), nullptr);
    ASSERT_TRUE(KemVector_KemStunAttributePushBack(&m.attributes, &a));
    KemStunAttributeDestruct(&a);

    KemDataBuffer wire;
    // Starts empty and without an allocator. The encoder receives the allocator it needs as an
    // argument.
    KemDataBufferConstruct(&wire, 0, nullptr);
    ASSERT_TRUE(KemStunMessageEncode(&m, &wire, Alloc()));
    Decoded d(wire.data, wire.length);
    ASSERT_NE(d.result, nullptr);
    EXPECT_EQ(Text(&d.message.transactionId), Text(&m.transactionId));
    // The two later attributes add 16 bytes to the header length on the wire. The tag was made
    // before they existed, so it matches only if the check hashes the length as it was when the
    // integrity was the last attribute.
    EXPECT_TRUE(KemStunMessageCheckMessageIntegrity(&d.message, &d.packet, "secret", 6));
    EXPECT_FALSE(KemStunMessageCheckMessageIntegrity(&d.message, &d.packet, "secreT", 6));
    EXPECT_EQ(*KemStunAttributeGetPriority(KemStunMessageFindAttribute(&d.message, KEM_STUN_ATTR_PRIORITY)),
              0x6e7f1effu);
    EXPECT_EQ(*KemStunAttributeGetTieBreaker(KemStunMessageFindAttribute(&d.message, KEM_STUN_ATTR_ICE_CONTROLLING)),
              0x0102030405060708ull);
    KemVector_KemStunAttributeType* got =
        KemStunAttributeGetUnknownAttributes(KemStunMessageFindAttribute(&d.message, KEM_STUN_ATTR_UNKNOWN_ATTRIBUTES));
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(KemVector_KemStunAttributeTypeSize(got), 3u);
    EXPECT_EQ(*KemVector_KemStunAttributeTypeAt(got, 2), 0x7777);
    KemStunMessageRemoveAttributesAfterIntegrity(&d.message);
    // Five attributes, the integrity and FINGERPRINT remain of the eight encoded; 0x8022 is gone.
    ASSERT_EQ(KemVector_KemStunAttributeSize(&d.message.attributes), 7u);
    EXPECT_EQ(KemVector_KemStunAttributeBack(&d.message.attributes)->type, KEM_STUN_ATTR_FINGERPRINT);
    KemDataBufferDestruct(&wire);
    KemStunMessageDestruct(&m);
}

TEST(KemStunMessageTest, MalformedAttributesGiveTheirErrorOnlyForRequests)
{
    // Family byte 2 selects IPv6, whose address attribute has 20 bytes: 4 in front and 16 of
    // address. The value of 1000 bytes is far too long and must be refused before it is copied
    // into an address.
    Bytes big(1000, 0);
    big[1] = 2;
    // Each case holds the raw bytes after the header and the error expected for them. An error
    // code is split into a class and a number: {0, 0, 7, 0} has class 7, above the highest class
    // 6, and {0, 0, 4, 100} has a number above 99. The last two cases skip Attribute() because
    // they break the attribute header itself: 2 bytes where 4 are needed, and a length of 9 with 4
    // bytes left.
    struct Case
    {
        Bytes attributes;
        uint16_t code;
        const char* reason;
    } cases[] = {
        {Attribute(KEM_STUN_ATTR_PRIORITY, {1, 2, 3}), 400, "Unsigned 32-bit integer attribute has wrong length"},
        {Attribute(KEM_STUN_ATTR_UNIMPLEMENTED_64, Bytes(8, 0)), 500, "Not implemented"},
        {Attribute(KEM_STUN_ATTR_XOR_MAPPED_ADDRESS, {0, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), 400,
         "Wrong length for IPv4 address"},
        {Attribute(KEM_STUN_ATTR_XOR_MAPPED_ADDRESS, {0, 3, 0, 0, 1, 2, 3, 4}), 400, "Unknown address family"},
        {Attribute(KEM_STUN_ATTR_XOR_MAPPED_ADDRESS, big), 400, "Wrong length for IPv6 address"},
        {Attribute(KEM_STUN_ATTR_MAPPED_ADDRESS, {0, 1, 0}), 400, "Address attribute too short"},
        {Attribute(KEM_STUN_ATTR_ERROR_CODE, {0, 0, 4}), 400, "Error-code attribute too short"},
        {Attribute(KEM_STUN_ATTR_ERROR_CODE, {0, 0, 7, 0}), 400, "Error code class out of range"},
        {Attribute(KEM_STUN_ATTR_ERROR_CODE, {0, 0, 4, 100}), 400, "Error code number out of range"},
        {Attribute(KEM_STUN_ATTR_UNKNOWN_ATTRIBUTES, {0, 1, 0}), 400, "Bad attribute type list"},
        {Attribute(KEM_STUN_ATTR_ICE_CONTROLLING, Bytes(7, 0)), 400,
         "Unsigned 64-bit integer attribute has wrong length"},
        {Attribute(KEM_STUN_ATTR_ICE_CONTROLLED, Bytes(12, 0)), 400,
         "Unsigned 64-bit integer attribute has wrong length"},
        {Attribute(KEM_STUN_ATTR_USE_CANDIDATE, {1}), 400, "Contentless attribute has content"},
        {Bytes{0x00, 0x06}, 400, "Packet too short"},
        {Bytes{0x00, 0x06, 0x00, 0x09, 'a', 'b', 'c', 'd'}, 400, "Packet too short for message length"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        Decoded request(Header(0x0001, c.attributes));
        // A malformed request still gives a message, namely the answer to send back, so callers
        // have to look at isErrorResponse before they treat it as a request.
        ASSERT_NE(request.result, nullptr);
        EXPECT_TRUE(request.isErrorResponse);
        EXPECT_EQ(request.message.type, 0x0111);
        // The 16 bytes from offset 4 are the cookie and the 12-byte ID. Both have to come back
        // unchanged, or the sender cannot match the answer to its request.
        EXPECT_EQ(memcmp(request.message.transactionId.data, request.packet.data + 4, 16), 0);
        ASSERT_EQ(KemVector_KemStunAttributeSize(&request.message.attributes), 1u);
        KemStunError* e = KemStunAttributeGetError(KemVector_KemStunAttributeAt(&request.message.attributes, 0));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(Text(&e->reason), c.reason);
        // A success response, an error response and an indication with the same bytes are dropped
        // without an answer, since only a request expects one.
        for (uint16_t type : {0x0101, 0x0111, 0x0011})
        {
            Decoded other(Header(type, c.attributes));
            EXPECT_EQ(other.result, nullptr) << std::hex << type;
            EXPECT_FALSE(other.isErrorResponse);
        }
    }
}

TEST(KemStunMessageTest, HeaderRules)
{
    Bytes empty = Header(0x0001, {});
    {
        Decoded d(empty);
        ASSERT_NE(d.result, nullptr);
        EXPECT_EQ(KemVector_KemStunAttributeSize(&d.message.attributes), 0u);
    }
    // One byte less than the fixed header. There is no complete transaction ID to answer to, so
    // even a request gives no error response.
    EXPECT_EQ(Decoded(empty.data(), 19).result, nullptr);
    Bytes top = empty;
    // The top two bits of a STUN packet are zero, and 0x40 sets one of them.
    top[0] = 0x40;
    EXPECT_EQ(Decoded(top).result, nullptr);
    Bytes longer = Header(0x0001, Attribute(KEM_STUN_ATTR_PRIORITY, {1, 2, 3, 4}));
    // The header announces 8 bytes of attributes and only 7 arrive. Unlike a bad attribute inside
    // a complete packet, this is refused outright.
    EXPECT_EQ(Decoded(longer.data(), longer.size() - 1).result, nullptr);
    Bytes junk = longer;
    // Bytes beyond the declared length do not cause a refusal: 31 bytes arrive for a message of
    // 28.
    junk.insert(junk.end(), {9, 9, 9});
    EXPECT_NE(Decoded(junk).result, nullptr);
    for (uint16_t type : {0x0001, 0x0101, 0x0111, 0x0011})
    {
        // The attribute is malformed as well. With the cookie check on, the missing cookie decides
        // first, so a request gets no error response.
        Bytes noCookie = Header(type, Attribute(KEM_STUN_ATTR_PRIORITY, {1, 2, 3}), false);
        EXPECT_EQ(Decoded(noCookie).result, nullptr);
        // Without the check a request without cookie still gets its error response.
        if (type == 0x0001)
        {
            EXPECT_TRUE(Decoded(noCookie, false).isErrorResponse);
        }
    }
}

TEST(KemStunMessageTest, PaddingIsWrittenAndSkipped)
{
    KemStunMessage m;
    ASSERT_NE(KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_INDICATION, Alloc()), nullptr);
    KemStunAttribute a;
    ASSERT_NE(KemStunAttributeConstructGeneric_(&a, 0x7001, "12345", 5, Alloc()), nullptr);
    KemVector_KemStunAttributePushBack(&m.attributes, &a);
    KemStunAttributeDestruct(&a);
    ASSERT_NE(KemStunAttributeConstructGeneric_(&a, 0x7002, "xy", 2, Alloc()), nullptr);
    KemVector_KemStunAttributePushBack(&m.attributes, &a);
    KemStunAttributeDestruct(&a);
    KemDataBuffer wire;
    KemDataBufferConstruct(&wire, 0, nullptr);
    ASSERT_TRUE(KemStunMessageEncode(&m, &wire, Alloc()));
    // The header takes 20 bytes, the first attribute 4 + 5 + 3 of padding = 12, the second 4 + 2 +
    // 2 = 8.
    ASSERT_EQ(wire.length, 20u + 12u + 8u);
    // The length field says 5 and not 8, three zeros follow the value, and the next type starts on
    // a multiple of four.
    const uint8_t first[] = {0x70, 0x01, 0x00, 0x05, '1', '2', '3', '4', '5', 0, 0, 0, 0x70, 0x02};
    EXPECT_EQ(memcmp(wire.data + 20, first, sizeof first), 0);
    Decoded d(wire.data, wire.length);
    ASSERT_NE(d.result, nullptr);
    // This attribute is found only if the decoder steps over the padding of the one before it.
    EXPECT_EQ(d.Raw(0x7002), "xy");
    KemDataBufferDestruct(&wire);
    KemStunMessageDestruct(&m);
}

// The header length is a 16-bit field, so the attributes may take at most 65,535 bytes. Encoding
// has to fail beyond that, because a wrapped length would describe a much shorter message.
TEST(KemStunMessageTest, EncodingLimits)
{
    KemStunMessage m;
    ASSERT_NE(KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_INDICATION, Alloc()), nullptr);
    std::vector<char> value(65531 - 24, 'v'); // with its header: 65,511 bytes
    KemStunAttribute a;
    ASSERT_NE(KemStunAttributeConstructGeneric_(&a, 0x7001, value.data(), (uint32_t)value.size(), Alloc()), nullptr);
    KemVector_KemStunAttributePushBack(&m.attributes, &a);
    KemStunAttributeDestruct(&a);
    KemDataBuffer wire;
    KemDataBufferConstruct(&wire, 0, nullptr);
    EXPECT_TRUE(KemStunMessageEncode(&m, &wire, Alloc()));
    ASSERT_NE(KemStunAttributeConstructGeneric_(&a, 0x7002, "abcd", 4, Alloc()), nullptr);
    KemVector_KemStunAttributePushBack(&m.attributes, &a);
    KemStunAttributeDestruct(&a);
    // 65,519 bytes: still encodable, but no room for MESSAGE-INTEGRITY.
    EXPECT_TRUE(KemStunMessageEncode(&m, &wire, Alloc()));
    // The integrity attribute needs 4 + 20 = 24 bytes, which would take the message past 65,535.
    EXPECT_FALSE(KemStunMessageAddMessageIntegrity(&m, "k", 1, Alloc()));
    // The refused call leaves the message as it was, with no partly added tag.
    EXPECT_EQ(KemVector_KemStunAttributeSize(&m.attributes), 2u);
    ASSERT_NE(KemStunAttributeConstructGeneric_(&a, 0x7003, value.data(), 16, Alloc()), nullptr);
    KemVector_KemStunAttributePushBack(&m.attributes, &a);
    KemStunAttributeDestruct(&a);
    EXPECT_FALSE(KemStunMessageEncode(&m, &wire, Alloc())) << "65,539 bytes of attributes";
    KemDataBufferDestruct(&wire);
    KemStunMessageDestruct(&m);
}

TEST(KemStunMessageTest, IntegrityOfResponsesWithoutTheAttribute)
{
    // The 21 reserved bits before the class are ignored, whatever they hold.
    for (uint8_t reserved : {0x00, 0xFF})
    {
        // The class is in the low three bits of the third byte. With reserved = 0xFF that byte is
        // (0xFF & 0xF8) | 4 = 0xFC, which still reads as class 4, and with number 20 the code is
        // 420.
        Decoded error(Header(0x0111, Attribute(KEM_STUN_ATTR_ERROR_CODE,
                                               {reserved, reserved, (uint8_t)((reserved & 0xF8) | 4), 20})));
        ASSERT_NE(error.result, nullptr) << (int)reserved;
        EXPECT_EQ(KemStunAttributeGetError(KemStunMessageFindAttribute(&error.message, KEM_STUN_ATTR_ERROR_CODE))->code,
                  420);
        // An error response without the attribute passes, since a peer that could not verify the
        // request may have no key to sign with. For error responses, true therefore does not prove
        // that a tag was compared.
        EXPECT_TRUE(KemStunMessageCheckMessageIntegrity(&error.message, &error.packet, "k", 1));
    }
    Decoded success(Header(0x0101, {}));
    ASSERT_NE(success.result, nullptr);
    // A success response must carry the tag, so its absence counts as a failure.
    EXPECT_FALSE(KemStunMessageCheckMessageIntegrity(&success.message, &success.packet, "k", 1));
    // An integrity attribute of the wrong size never verifies.
    Decoded shortTag(Header(0x0101, Attribute(KEM_STUN_ATTR_MESSAGE_INTEGRITY, Bytes(19, 1))));
    // The decoder accepts a tag of 19 bytes. The length is judged only by the integrity check,
    // which must not read a twentieth byte.
    ASSERT_NE(shortTag.result, nullptr);
    EXPECT_FALSE(KemStunMessageCheckMessageIntegrity(&shortTag.message, &shortTag.packet, "k", 1));
}

TEST(KemStunMessageTest, TextsAndReasons)
{
    // Codes without a text of their own fall back to that of their class: 404 and 437 read as 400,
    // 550 as 500 and 699 as 600.
    struct
    {
        uint16_t code;
        const char* reason;
    } reasons[] = {{300, "Try Alternate"}, {404, "Bad Request"},   {420, "Unknown Attribute"}, {437, "Bad Request"},
                   {487, "Role Conflict"}, {550, "Server Error"}, {650, "Global Failure"},    {699, "Global Failure"}};
    for (auto& r : reasons)
        EXPECT_STREQ(GetDefaultErrorReason(r.code), r.reason) << r.code;
    EXPECT_EQ(KemStunErrorGetCodeClass_(487), 400);
    EXPECT_STREQ(KemStunMessageGetClassName(0x0000), "request");
    EXPECT_STREQ(KemStunMessageGetClassName(0x0010), "indication");
    EXPECT_STREQ(KemStunMessageGetClassName(0x0100), "success response");
    EXPECT_STREQ(KemStunMessageGetClassName(0x0110), "error response");
    // The function expects the class bits alone. 0x0001 is a method bit, so a whole message type
    // has to be masked before it is passed.
    EXPECT_STREQ(KemStunMessageGetClassName(0x0001), "unknown class");
    KemStunMessage m;
    ASSERT_NE(KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, Alloc()), nullptr);
    // Room for 35 characters and the terminator: 16 bytes make 32 hex digits, and dashes fill the
    // other three places.
    char text[36];
    EXPECT_EQ(KemStunMessagePrintTransactionId(&m.transactionId, text, sizeof text), 35u);
    EXPECT_EQ(std::string(text).substr(0, 9), "2112a442-");
    // As with snprintf, the return value is the full length even when the text is cut. A buffer of
    // 5 holds four characters and the terminator.
    EXPECT_EQ(KemStunMessagePrintTransactionId(&m.transactionId, text, 5), 35u);
    EXPECT_STREQ(text, "2112");
    KemStunMessage r;
    // An indication is not an answer, so only the two response classes are accepted.
    EXPECT_EQ(KemStunMessageConstructResponse(&r, KEM_STUN_CLASS_INDICATION, &m, Alloc()), nullptr);
    ASSERT_NE(KemStunMessageConstructResponse(&r, KEM_STUN_CLASS_ERROR_RESPONSE, &m, Alloc()), nullptr);
    EXPECT_EQ(r.type, 0x0111);
    // Both messages point to the same storage, and each one is still destructed separately.
    EXPECT_EQ(r.transactionId.storage, m.transactionId.storage) << "the ID is shared";
    KemStunMessage again;
    // Only a request can be answered, and r is itself a response.
    EXPECT_EQ(KemStunMessageConstructResponse(&again, KEM_STUN_CLASS_SUCCESS_RESPONSE, &r, Alloc()), nullptr);
    KemStunMessageDestruct(&r);
    KemStunMessageDestruct(&m);
    // Method and class share the 16-bit type, so each is refused if it has bits in the other's
    // place: 0x0100 is a class bit, 0x0001 a method bit. Nothing is constructed, so there is
    // nothing to destruct.
    EXPECT_EQ(KemStunMessageConstruct(&m, 0x0100, KEM_STUN_CLASS_REQUEST, Alloc()), nullptr);
    EXPECT_EQ(KemStunMessageConstruct(&m, 0x0001, 0x0001, Alloc()), nullptr);
    KemStunAttribute a;
    // Error codes run from 300 to 699, and these two calls sit just outside each end.
    EXPECT_EQ(KemStunAttributeConstructErrorCode(&a, 299, nullptr, 0, Alloc()), nullptr);
    EXPECT_EQ(KemStunAttributeConstructErrorCode(&a, 700, nullptr, 0, Alloc()), nullptr);
}

// Every construct path under an allocator that fails its N-th allocation: each failure
// returns cleanly and leaves nothing allocated.
TEST(KemStunMessageTest, ConstructPathsUnderFailingAllocator)
{
    Bytes malformed = Header(0x0001, Attribute(KEM_STUN_ATTR_PRIORITY, {1, 2, 3}));
    // Repeats run with the failure moved one allocation further each time. If run makes 5
    // allocations, passes 1 to 5 fail and pass 6 succeeds and ends the loop. For this to work run
    // must return false whenever the failure affected its result; a true too early would leave
    // later allocations untried.
    auto walk = [](const char* what, const std::function<bool(KemAllocator*)>& run) {
        for (uint64_t n = 1;; ++n)
        {
            // A new allocator for each pass, so that the count starts again and no block is left
            // over from the pass before.
            KemTestAllocator t;
            t.FailAt(n);
            bool ok = run(t.get());
            // Checked on the successful pass too, so it also catches a leak in the normal path.
            EXPECT_EQ(t.LiveBlocks(), 0u) << what << " failing allocation " << n;
            EXPECT_EQ(t.BadFrees(), 0u) << what;
            if (ok)
                break;
            // Stops a run that never succeeds from looping forever.
            ASSERT_LT(n, 100u) << what;
        }
    };
    walk("request with integrity", [](KemAllocator* al) {
        KemStunMessage m;
        // A constructor that fails leaves nothing to release, so the early return skips the
        // destructor.
        if (!KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, al))
            return false;
        KemStunAttribute a;
        bool ok = KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_USERNAME, "u:v", 3, al) != nullptr;
        if (ok)
        {
            ok = KemVector_KemStunAttributePushBack(&m.attributes, &a);
            // Runs whether or not the push worked, because the local attribute was constructed in
            // both cases.
            KemStunAttributeDestruct(&a);
        }
        KemSocketAddress sa;
        KemSocketAddressConstructFromString(&sa, "[2001:db8::1]:9");
        // The assignment inside the condition records a failed construction in ok and skips the
        // block, so an attribute that was never constructed is not destructed.
        if (ok && (ok = KemStunAttributeConstructXorMappedAddress(&a, &sa, &m.transactionId, al) != nullptr))
        {
            ok = KemVector_KemStunAttributePushBack(&m.attributes, &a);
            KemStunAttributeDestruct(&a);
        }
        if (ok && (ok = KemStunAttributeConstructErrorCode(&a, 487, nullptr, 0, al) != nullptr))
        {
            ok = KemVector_KemStunAttributePushBack(&m.attributes, &a);
            KemStunAttributeDestruct(&a);
        }
        ok = ok && KemStunMessageAddMessageIntegrity(&m, "key", 3, al);
        KemDataBuffer wire;
        // Constructed before the encode is attempted, so the destructor below is valid on every
        // path, even when ok is already false.
        KemDataBufferConstruct(&wire, 0, nullptr);
        ok = ok && KemStunMessageEncode(&m, &wire, al);
        KemDataBufferDestruct(&wire);
        KemStunMessageDestruct(&m);
        return ok;
    });
    for (const Bytes* input : {&malformed})
        walk("decode of a malformed request", [input](KemAllocator* al) {
            KemDataBuffer packet;
            if (!KemStunTestBuffer(&packet, input->data(), (uint32_t)input->size(), al))
                return false;
            KemStunMessage m;
            bool isError = false;
            bool ok = KemStunMessageConstructFromBuffer(&m, &packet, true, &isError, al) != nullptr;
            if (ok)
                KemStunMessageDestruct(&m);
            KemDataBufferDestruct(&packet);
            // For this input the error response is the expected outcome, so a run counts as
            // complete only when one was made.
            return ok && isError;
        });
    walk("decode of the sample request", [](KemAllocator* al) {
        KemDataBuffer packet;
        if (!KemStunTestBuffer(&packet, kStunRfc5769Request, sizeof kStunRfc5769Request, al))
            return false;
        KemStunMessage m;
        bool isError = false;
        bool ok = KemStunMessageConstructFromBuffer(&m, &packet, true, &isError, al) != nullptr;
        if (ok)
        {
            // A failed allocation inside a decode of a request makes the 500 error response.
            ok = !isError;
            KemStunMessageDestruct(&m);
        }
        KemDataBufferDestruct(&packet);
        return ok;
    });
}

} // namespace

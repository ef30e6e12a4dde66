/*
 * Computes keyed SHA-1 tags by hashing the message after one masked key block, then hashing that
 * digest after another. Construct absorbs the key blocks once into inner and outer; messages run
 * in work, which starts as a copy of inner, so Reset can begin a new message without the key. The
 * order is Construct, Update as often as needed, Final, then Reset before the next message. A
 * negative position marks a wiped context.
 */
#include "Os/KemHmacSha1.h"

#include <cstring>

#include "Os/KemMemory.h"

namespace
{
bool IsZeroized(const KemSha1* context)
{
    KemSha1 expected;
    // Clears any padding in expected too, since memcmp compares the whole record and not single
    // fields.
    memset(&expected, 0, sizeof expected);
    expected.position = -1;
    return memcmp(context, &expected, sizeof expected) == 0;
}

struct Case
{
    uint8_t keyByte; // repeated keyLength times, unless keyText is set
    uint32_t keyLength;
    const char* keyText;
    uint8_t dataByte; // repeated dataLength times, unless dataText is set
    uint32_t dataLength;
    const char* dataText;
    uint8_t tag[20];
};

// RFC 2202 section 3; case 4's key is 0x01..0x19 (keyByte 0 marks it). Case 5 is checked
// on its full 20-byte tag.
const Case kCases[7] = {
    {0x0B, 20, nullptr, 0, 0, "Hi There",
     {0xB6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xE2, 0x8B,
      0xC0, 0xB6, 0xFB, 0x37, 0x8C, 0x8E, 0xF1, 0x46, 0xBE, 0x00}},
    {0, 4, "Jefe", 0, 0, "what do ya want for nothing?",
     {0xEF, 0xFC, 0xDF, 0x6A, 0xE5, 0xEB, 0x2F, 0xA2, 0xD2, 0x74,
      0x16, 0xD5, 0xF1, 0x84, 0xDF, 0x9C, 0x25, 0x9A, 0x7C, 0x79}},
    {0xAA, 20, nullptr, 0xDD, 50, nullptr,
     {0x12, 0x5D, 0x73, 0x42, 0xB9, 0xAC, 0x11, 0xCD, 0x91, 0xA3,
      0x9A, 0xF4, 0x8A, 0xA1, 0x7B, 0x4F, 0x63, 0xF1, 0x75, 0xD3}},
    {0x00, 25, nullptr, 0xCD, 50, nullptr,
     {0x4C, 0x90, 0x07, 0xF4, 0x02, 0x62, 0x50, 0xC6, 0xBC, 0x84,
      0x14, 0xF9, 0xBF, 0x50, 0xC8, 0x6C, 0x2D, 0x72, 0x35, 0xDA}},
    {0x0C, 20, nullptr, 0, 0, "Test With Truncation",
     {0x4C, 0x1A, 0x03, 0x42, 0x4B, 0x55, 0xE0, 0x7F, 0xE7, 0xF2,
      0x7B, 0xE1, 0xD5, 0x8B, 0xB9, 0x32, 0x4A, 0x9A, 0x5A, 0x04}},
    {0xAA, 80, nullptr, 0, 0, "Test Using Larger Than Block-Size Key - Hash Key First",
     {0xAA, 0x4A, 0xE5, 0xE1, 0x52, 0x72, 0xD0, 0x0E, 0x95, 0x70,
      0x56, 0x37, 0xCE, 0x8A, 0x3B, 0x55, 0xED, 0x40, 0x21, 0x12}},
    {0xAA, 80, nullptr, 0, 0, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     {0xE8, 0xE9, 0x9D, 0x0F, 0x45, 0x23, 0x7D, 0x78, 0x6D, 0x6B,
      0xBA, 0xA7, 0x96, 0x5C, 0x78, 0x08, 0xBB, 0xFF, 0x1A, 0x91}},
};
} // namespace

KemHmacSha1* KemHmacSha1Construct(KemHmacSha1* hmac, const uint8_t* key, size_t keyLength)
{
    if (!hmac)
        return nullptr;
    KemSha1Init(&hmac->inner);
    KemSha1Init(&hmac->outer);
    KemSha1Init(&hmac->work);
    uint8_t block[KEM_SHA1_BLOCK_SIZE] = {0};
    bool ok = key || keyLength == 0;
    // A key of exactly 64 bytes is used as it is; an 80-byte key becomes its 20-byte digest
    // followed by 44 zeros.
    if (ok && keyLength > KEM_SHA1_BLOCK_SIZE)
        ok = KemSha1Digest(key, keyLength, block); // the rest of the block stays zero
    else if (ok && keyLength > 0)
        memcpy(block, key, keyLength);
    if (ok)
    {
        for (uint8_t& b : block)
            b ^= 0x36;
        ok = KemSha1Update(&hmac->inner, block, sizeof block);
        // One XOR removes the first mask and applies the second: key byte 0x0B is 0x3D in the
        // inner block, and 0x3D ^ 0x6A gives 0x57, which is 0x0B ^ 0x5C.
        for (uint8_t& b : block)
            b ^= 0x36 ^ 0x5C;
        ok = ok && KemSha1Update(&hmac->outer, block, sizeof block);
    }
    // The block still holds masked key bytes, so it is wiped whether or not hashing worked.
    KemMemoryWipe(block, sizeof block);
    if (!ok)
    {
        KemHmacSha1Destruct(hmac);
        return nullptr;
    }
    KemSha1Copy(&hmac->work, &hmac->inner);
    return hmac;
}

void KemHmacSha1Destruct(KemHmacSha1* hmac)
{
    if (!hmac)
        return;
    KemSha1Zeroize(&hmac->work);
    KemSha1Zeroize(&hmac->inner);
    KemSha1Zeroize(&hmac->outer);
}

bool KemHmacSha1Reset(KemHmacSha1* hmac)
{
    // Without the position test, a wiped inner state would be copied into work and reported as a
    // fresh start.
    if (!hmac || hmac->inner.position < 0)
        return false;
    KemSha1Copy(&hmac->work, &hmac->inner);
    return true;
}

bool KemHmacSha1Update(KemHmacSha1* hmac, const void* data, size_t length)
{
    return hmac && KemSha1Update(&hmac->work, data, length);
}

bool KemHmacSha1Final(KemHmacSha1* hmac, uint8_t* output, size_t n)
{
    // These tests come before work is touched, so a refused n leaves the message open and Final
    // can be called again with a valid one.
    if (!hmac || (n && !output) || n > KEM_HMAC_SHA1_TAG_SIZE || hmac->outer.position < 0)
        return false;
    uint8_t inner[KEM_SHA1_DIGEST_SIZE], tag[KEM_SHA1_DIGEST_SIZE];
    bool ok = KemSha1Final(&hmac->work, inner);
    if (ok)
    {
        // The outer pass reuses work and overwrites the message state; inner and outer stay
        // intact, so Reset can start over.
        KemSha1Copy(&hmac->work, &hmac->outer);
        ok = KemSha1Update(&hmac->work, inner, sizeof inner) && KemSha1Final(&hmac->work, tag);
    }
    if (ok && n)
        memcpy(output, tag, n); // a null output is allowed with n 0: nothing to copy
    KemMemoryWipe(inner, sizeof inner);
    KemMemoryWipe(tag, sizeof tag);
    return ok;
}

bool KemHmacSha1SelfTest()
{
    bool ok = true;
    for (const Case& c : kCases)
    {
        // 80 bytes fit the longest key and the longest text, which has 73 characters; a longer
        // case needs larger buffers.
        uint8_t key[80], data[80];
        // keyText is tested first because the "Jefe" case also has keyByte 0, which would
        // otherwise select the counting key.
        for (uint32_t i = 0; i < c.keyLength; ++i)
            key[i] = c.keyText ? (uint8_t)c.keyText[i] : c.keyByte ? c.keyByte : (uint8_t)(i + 1);
        size_t dataLength = c.dataText ? strlen(c.dataText) : c.dataLength;
        if (c.dataText)
            memcpy(data, c.dataText, dataLength);
        else
            memset(data, c.dataByte, dataLength);
        KemHmacSha1 hmac;
        uint8_t tag[20];
        ok = ok && KemHmacSha1Construct(&hmac, key, c.keyLength) == &hmac;
        ok = ok && KemHmacSha1Update(&hmac, data, dataLength) && KemHmacSha1Final(&hmac, tag, sizeof tag) &&
             memcmp(tag, c.tag, sizeof tag) == 0;
        KemHmacSha1Destruct(&hmac);
        ok = ok && IsZeroized(&hmac.work) && IsZeroized(&hmac.inner) && IsZeroized(&hmac.outer);
    }
    return ok;
}

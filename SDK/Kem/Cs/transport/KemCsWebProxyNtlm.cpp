#include "Cs/transport/KemCsWebProxyNtlm.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "Os/KemByteOrder.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemRandom.h"
#include "Cs/transport/KemCsTlsCert.h"
#include "Cs/transport/KemCsWebProxy.h"
#include "Cs/transport/KemMd5.h"

#define NTLM_ERROR(...) KEM_LOG_ERROR(KemCsWebProxyGetLogCategory(), __VA_ARGS__)
#define NTLM_DEBUG(...) KEM_LOG_DEBUG(KemCsWebProxyGetLogCategory(), __VA_ARGS__)

namespace
{

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint8_t kLmMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

// ---- The legacy algorithms, from a library context of our own --------------------------

struct Legacy
{
    OSSL_LIB_CTX* context = nullptr;
    EVP_MD* md4 = nullptr;
    EVP_CIPHER* des = nullptr;
};

// Loaded once and kept for the process: the fetched algorithms are immutable and may be
// used from any thread.
const Legacy* GetLegacy()
{
    static Legacy legacy;
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        if (!ctx)
            return;
        if (!OSSL_PROVIDER_load(ctx, "legacy") || !OSSL_PROVIDER_load(ctx, "default"))
        {
            OSSL_LIB_CTX_free(ctx);
            return;
        }
        EVP_MD* md4 = EVP_MD_fetch(ctx, "MD4", nullptr);
        EVP_CIPHER* des = EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr);
        if (!md4 || !des)
        {
            EVP_MD_free(md4);
            EVP_CIPHER_free(des);
            OSSL_LIB_CTX_free(ctx);
            return;
        }
        legacy.context = ctx;
        legacy.md4 = md4;
        legacy.des = des;
    });
    return legacy.md4 ? &legacy : nullptr;
}

bool Md4(const uint8_t* bytes, uint32_t length, uint8_t* digest16)
{
    const Legacy* legacy = GetLegacy();
    if (!legacy)
        return false;
    unsigned int size = 0;
    return EVP_Digest(bytes, length, digest16, &size, legacy->md4, nullptr) == 1 && size == 16;
}

bool DesEcb(const uint8_t* key8, const uint8_t* text8, uint8_t* out8)
{
    const Legacy* legacy = GetLegacy();
    if (!legacy)
        return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    int n = 0, m = 0;
    bool ok = EVP_EncryptInit_ex2(ctx, legacy->des, key8, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out8, &n, text8, 8) == 1 &&
              EVP_EncryptFinal_ex(ctx, out8 + n, &m) == 1 && n + m == 8;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// The 4 weak and 12 semi-weak DES keys (odd parity form).
constexpr uint8_t kWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1}};

bool IsWeakKey(const uint8_t* key8)
{
    for (const auto& weak : kWeakKeys)
        if (memcmp(weak, key8, 8) == 0)
            return true;
    return false;
}

void PutField(uint8_t* p, const KemCsWebProxyNtlmField& f)
{
    KemWriteLe16(p, f.length);
    KemWriteLe16(p + 2, f.maxLength);
    KemWriteLe32(p + 4, f.offset);
}

KemCsWebProxyNtlmField GetField(const uint8_t* p)
{
    return KemCsWebProxyNtlmField{KemReadLe16(p), KemReadLe16(p + 2), KemReadLe32(p + 4)};
}

// Appends an item to the authenticate image, setting its descriptor first. An item that
// would end past the capacity is refused: the message then fails rather than going out
// with a descriptor pointing at nothing.
bool Append(KemCsWebProxyNtlmAuthenticateImage* image, KemCsWebProxyNtlmField* field, const uint8_t* bytes,
            uint32_t length)
{
    field->length = (uint16_t)length;
    field->maxLength = (uint16_t)length;
    field->offset = image->totalLength;
    if (length > KEM_NTLM_AUTHENTICATE_CAPACITY - image->totalLength)
    {
        NTLM_ERROR("couldn't add %d bytes payload", (int)length);
        return false;
    }
    memcpy(image->message + image->totalLength, bytes, length);
    image->totalLength += length;
    return true;
}

// Strict UTF-8 decoding (no overlong forms, no surrogates, nothing above U+10FFFF).
bool DecodeUtf8(const uint8_t*& p, uint32_t* cp)
{
    uint32_t c = *p;
    int extra;
    uint32_t min;
    if (c < 0x80)
    {
        *cp = c;
        ++p;
        return true;
    }
    if (c >= 0xC2 && c <= 0xDF)
        extra = 1, min = 0x80, c &= 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        extra = 2, min = 0x800, c &= 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        extra = 3, min = 0x10000, c &= 0x07;
    else
        return false;
    for (int i = 1; i <= extra; ++i)
    {
        if ((p[i] & 0xC0) != 0x80) // a terminator also stops here
            return false;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    *cp = c;
    p += extra + 1;
    return true;
}

} // namespace

bool KemStrToUnicode(uint8_t* output, uint32_t capacity, const char* text, uint32_t* byteLength)
{
    if (!text || !*text)
        return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    uint32_t n = 0;
    while (*p)
    {
        uint32_t cp;
        if (!DecodeUtf8(p, &cp))
            return false;
        uint16_t units[2];
        uint32_t count = 1;
        if (cp >= 0x10000)
        {
            cp -= 0x10000;
            units[0] = (uint16_t)(0xD800 + (cp >> 10));
            units[1] = (uint16_t)(0xDC00 + (cp & 0x3FF));
            count = 2;
        }
        else
            units[0] = (uint16_t)cp;
        if (capacity - n < 2 * count)
            return false;
        for (uint32_t i = 0; i < count; ++i, n += 2)
            KemWriteLe16(output + n, units[i]);
    }
    *byteLength = n;
    return true;
}

void KemCreateDESKey(const uint8_t* key7, uint8_t* key8)
{
    key8[0] = key7[0];
    key8[1] = (uint8_t)((key7[0] << 7) | (key7[1] >> 1));
    key8[2] = (uint8_t)((key7[1] << 6) | (key7[2] >> 2));
    key8[3] = (uint8_t)((key7[2] << 5) | (key7[3] >> 3));
    key8[4] = (uint8_t)((key7[3] << 4) | (key7[4] >> 4));
    key8[5] = (uint8_t)((key7[4] << 3) | (key7[5] >> 5));
    key8[6] = (uint8_t)((key7[5] << 2) | (key7[6] >> 6));
    key8[7] = (uint8_t)(key7[6] << 1);
    for (int i = 0; i < 8; ++i)
    {
        uint8_t b = key8[i] & 0xFE;
        int ones = __builtin_popcount(b);
        key8[i] = (uint8_t)(b | ((ones & 1) ? 0 : 1));
    }
}

bool KemDESLEncrypt(const uint8_t* key, uint8_t* output, const uint8_t* text8, uint32_t outputLength)
{
    if (outputLength != 16 && outputLength != 24)
        return false;
    uint8_t desKey[8];
    bool ok = true;
    for (uint32_t i = 0; ok && i < outputLength / 8; ++i)
    {
        KemCreateDESKey(key + 7 * i, desKey);
        if (i == 0 && IsWeakKey(desKey))
        {
            NTLM_ERROR("lowkey-2 not strong enough");
            ok = false;
            break;
        }
        ok = DesEcb(desKey, text8, output + 8 * i);
    }
    KemMemoryWipe(desKey, sizeof desKey);
    return ok;
}

bool KemCsWebProxyNtlmGetNTOWFv1(const char* password, uint8_t* hash16)
{
    uint8_t unicode[KEM_NTLM_MAX_UNICODE];
    uint32_t length = 0;
    if (!KemStrToUnicode(unicode, sizeof unicode, password, &length))
    {
        NTLM_ERROR("KemStrToUnicode failed");
        return false;
    }
    bool ok = Md4(unicode, length, hash16);
    KemMemoryWipe(unicode, sizeof unicode);
    if (!ok)
        NTLM_ERROR("KemGetMD4 failed");
    return ok;
}

bool KemCsWebProxyNtlmComputeV1ExtendedResp(const char* password, const KemCsWebProxyNtlmChallenge* challenge,
                                            const uint8_t* clientChallenge, uint8_t* lmResponse,
                                            uint8_t* ntResponse)
{
    uint8_t key[21] = {0};
    if (!KemCsWebProxyNtlmGetNTOWFv1(password, key))
    {
        NTLM_ERROR("KemCsWebProxyNtlmGetNTOWFv1 failed");
        return false;
    }
    memcpy(lmResponse, clientChallenge, 8);
    memset(lmResponse + 8, 0, 16);

    uint8_t challenges[16];
    memcpy(challenges, challenge->serverChallenge, 8);
    memcpy(challenges + 8, clientChallenge, 8);
    uint8_t digest[KEM_MD5_DIGEST_SIZE];
    KemMd5Context md5;
    KemMd5Init(&md5);
    bool ok = KemMd5Update(&md5, challenges, sizeof challenges) && KemMd5Final(&md5, digest);
    KemMd5Clear(&md5);
    if (ok && !KemDESLEncrypt(key, ntResponse, digest, 24))
    {
        NTLM_ERROR("KemDESLEncrypt failed for NTv1Resp");
        ok = false;
    }
    KemMemoryWipe(key, sizeof key);
    return ok;
}

bool KemCsWebProxyNtlmGetV1ExtendedResp(const char* password, const KemCsWebProxyNtlmChallenge* challenge,
                                        uint8_t* lmResponse, uint8_t* ntResponse)
{
    // A predictable client challenge defeats its purpose: no draw, no message.
    uint8_t clientChallenge[8];
    if (!KemRandomGetBytes(clientChallenge, sizeof clientChallenge))
    {
        NTLM_ERROR("KemRandomGetBytes failed");
        return false;
    }
    return KemCsWebProxyNtlmComputeV1ExtendedResp(password, challenge, clientChallenge, lmResponse, ntResponse);
}

bool KemCsWebProxyNtlmGetLMV1Resp(const char* password, const KemCsWebProxyNtlmChallenge* challenge,
                                  uint8_t* lmResponse, uint8_t* ntResponse)
{
    size_t length = strlen(password);
    if (length > 14)
    {
        NTLM_ERROR("password is over 14 bytes long, not supported by NTLM v1 (server must support v1 extended to "
                   "allow longer passwords)");
        return false;
    }
    uint8_t upper[14] = {0};
    for (size_t i = 0; i < length; ++i)
        upper[i] = (uint8_t)toupper((unsigned char)password[i]);
    uint8_t key[21] = {0};
    bool ok = KemDESLEncrypt(upper, key, kLmMagic, 16);
    if (!ok)
        NTLM_ERROR("KemDESLEncrypt failed for MAGIC");
    if (ok && !(ok = KemDESLEncrypt(key, lmResponse, challenge->serverChallenge, 24)))
        NTLM_ERROR("KemDESLEncrypt failed for LMv1Resp");
    if (ok)
    {
        KemMemoryWipe(key, sizeof key);
        if (!(ok = KemCsWebProxyNtlmGetNTOWFv1(password, key)))
            NTLM_ERROR("KemCsWebProxyNtlmGetNTOWFv1 failed");
    }
    if (ok && !(ok = KemDESLEncrypt(key, ntResponse, challenge->serverChallenge, 24)))
        NTLM_ERROR("KemDESLEncrypt failed for NTv1Resp");
    KemMemoryWipe(upper, sizeof upper);
    KemMemoryWipe(key, sizeof key);
    return ok;
}

bool KemCsWebProxyNtlmBuildNegotiate(KemCsWebProxyNtlmNegotiateImage* image)
{
    memset(image, 0, sizeof(*image));
    image->flags = KEM_NTLM_NEGOTIATE_FLAGS;
    image->domain.offset = KEM_NTLM_NEGOTIATE_SIZE;
    image->workstation.offset = KEM_NTLM_NEGOTIATE_SIZE;
    image->totalLength = KEM_NTLM_NEGOTIATE_SIZE;
    return true;
}

bool KemCsWebProxyNtlmGetChallenge(const uint8_t* bytes, uint32_t length, KemCsWebProxyNtlmChallenge* record)
{
    if (length < KEM_NTLM_CHALLENGE_MIN_SIZE)
    {
        NTLM_ERROR("challenge buffer received size: %d, too small", (int)length);
        return false;
    }
    if (memcmp(bytes, kSignature, 7) != 0)
    {
        NTLM_ERROR("NTLM signature not found");
        return false;
    }
    uint32_t type = KemReadLe32(bytes + 8);
    if (type != 2)
    {
        NTLM_ERROR("invalid msgType %d", (int)type);
        return false;
    }
    memset(record, 0, sizeof(*record));
    record->targetName = GetField(bytes + 12);
    record->flags = KemReadLe32(bytes + 20);
    memcpy(record->serverChallenge, bytes + 24, 8);
    record->targetInfo = GetField(bytes + 40);
    if (record->targetName.length)
        NTLM_DEBUG("targetName present in challenge, ignore it");
    if (record->targetInfo.length)
        NTLM_DEBUG("targetInfo present in challenge, ignore it");
    return true;
}

bool KemCsWebProxyNtlmBuildAuthenticate(const KemString* domain, const KemCsWebProxyNtlmChallenge* challenge,
                                        KemCsWebProxyNtlmAuthenticateImage* image, const KemString* user,
                                        const KemString* password)
{
    memset(image, 0, sizeof(*image));
    image->flags = KEM_NTLM_AUTHENTICATE_FLAGS;
    image->totalLength = KEM_NTLM_AUTHENTICATE_HEADER_SIZE;

    const char* pass = password ? KemStringGetCStr(password) : "";
    uint8_t lm[KEM_NTLM_RESPONSE_SIZE], nt[KEM_NTLM_RESPONSE_SIZE];
    if (challenge->flags & KEM_NTLM_FLAG_EXTENDED_SESSION_SECURITY)
    {
        if (!KemCsWebProxyNtlmGetV1ExtendedResp(pass, challenge, lm, nt))
        {
            NTLM_ERROR("KemCsWebProxyNtlmGetV1ExtendedResp failed");
            return false;
        }
    }
    else if (!KemCsWebProxyNtlmGetLMV1Resp(pass, challenge, lm, nt))
    {
        NTLM_ERROR("KemCsWebProxyNtlmGetLMV1Resp failed");
        return false;
    }
    if (!Append(image, &image->lmResponse, lm, sizeof lm) || !Append(image, &image->ntResponse, nt, sizeof nt))
        return false;

    uint8_t unicode[KEM_NTLM_MAX_UNICODE];
    uint32_t length = 0;
    if (domain && KemStringGetLength(domain) > 0)
    {
        if (!KemStrToUnicode(unicode, sizeof unicode, KemStringGetCStr(domain), &length))
        {
            NTLM_ERROR("KemStrToUnicode failed");
            return false;
        }
        if (!Append(image, &image->domain, unicode, length))
            return false;
    }
    else
        image->domain.offset = image->totalLength;

    const char* userText = user ? KemStringGetCStr(user) : "";
    if (*userText)
    {
        if (!KemStrToUnicode(unicode, sizeof unicode, userText, &length))
        {
            NTLM_ERROR("KemStrToUnicode failed");
            return false;
        }
        if (!Append(image, &image->user, unicode, length))
            return false;
    }
    else
        NTLM_ERROR("KemStrToUnicode failed"); // anonymous user: descriptor stays zero

    image->workstation.offset = image->totalLength;
    image->sessionKey.offset = image->totalLength;
    return true;
}

namespace
{

// Copies one payload item when its descriptor lies inside the image.
void AddItem(uint8_t* output, uint32_t* written, const uint8_t* message, uint32_t total,
             const KemCsWebProxyNtlmField& f, const char* what)
{
    if (f.length == 0 || f.offset > total || f.length > total - f.offset)
        return;
    memcpy(output + f.offset, message + f.offset, f.length);
    *written += f.length;
    NTLM_DEBUG("added %d bytes %s", (int)f.length, what);
}

// Clears the buffer and starts a message of the given type; false (logged) when the buffer
// cannot hold the whole message.
bool BeginMessage(uint8_t* output, uint32_t size, uint32_t totalLength, uint32_t type)
{
    if (size < totalLength)
    {
        NTLM_ERROR("bufLen: %d, too small, needed %d", (int)size, (int)totalLength);
        return false;
    }
    memset(output, 0, size);
    memcpy(output, kSignature, 8);
    KemWriteLe32(output + 8, type);
    return true;
}

} // namespace

bool KemCsWebProxyNtlmSerializeNeg(const KemCsWebProxyNtlmNegotiateImage* image, uint8_t* output,
                                   uint32_t size, uint32_t* written)
{
    if (!BeginMessage(output, size, image->totalLength, 1))
        return false;
    KemWriteLe32(output + 12, image->flags);
    PutField(output + 16, image->domain);
    PutField(output + 24, image->workstation);
    *written = KEM_NTLM_NEGOTIATE_SIZE; // no payload is ever carried
    return true;
}

bool KemCsWebProxyNtlmSerializeAuth(const KemCsWebProxyNtlmAuthenticateImage* image, uint8_t* output, uint32_t size,
                                    uint32_t* written)
{
    if (!BeginMessage(output, size, image->totalLength, 3))
        return false;
    PutField(output + 12, image->lmResponse);
    PutField(output + 20, image->ntResponse);
    PutField(output + 28, image->domain);
    PutField(output + 36, image->user);
    PutField(output + 44, image->workstation);
    PutField(output + 52, image->sessionKey);
    KemWriteLe32(output + 60, image->flags);
    uint32_t n = KEM_NTLM_AUTHENTICATE_HEADER_SIZE;
    uint32_t total = image->totalLength;
    AddItem(output, &n, image->message, total, image->lmResponse, "lmResp");
    AddItem(output, &n, image->message, total, image->ntResponse, "ntResp");
    AddItem(output, &n, image->message, total, image->domain, "domain");
    AddItem(output, &n, image->message, total, image->user, "user");
    AddItem(output, &n, image->message, total, image->workstation, "ws");
    AddItem(output, &n, image->message, total, image->sessionKey, "sessionKey");
    *written = n;
    return true;
}

bool KemCsWebProxyNtlmAvailable()
{
    return !KemCsOpenSslIsFipsMode() && GetLegacy() != nullptr;
}

bool KemCsWebProxyNtlmConstructNegotiate(KemString* out, KemAllocator* allocator)
{
    if (!out || !allocator)
        return false;
    KemCsWebProxyNtlmNegotiateImage image;
    KemCsWebProxyNtlmBuildNegotiate(&image);
    if (!KemStringConstructDefault(out, allocator))
    {
        NTLM_ERROR("WebProxyNtlmConstructNegotiate: StringConstructDefault failed.");
        return false;
    }
    if (!KemStringReserve(out, image.totalLength))
    {
        NTLM_ERROR("WebProxyNtlmConstructNegotiate: StringReserve of ntlm negotiation buffer failed.");
        KemStringDestruct(out);
        return false;
    }
    uint32_t written = 0;
    if (!KemCsWebProxyNtlmSerializeNeg(&image, reinterpret_cast<uint8_t*>(out->data), out->capacity, &written))
    {
        NTLM_ERROR("WebProxyNtlmConstructNegotiate: ProxyNtlmSerializeNeg failed.");
        KemStringDestruct(out);
        return false;
    }
    KemStringGrowLength(out, written);
    return true;
}

bool KemCsWebProxyNtlmConstructAuthenticate(KemString* out, const KemString* challenge, const KemString* user,
                                            const KemString* password, const KemString* domain,
                                            KemAllocator* allocator)
{
    if (!out || !challenge || !user || !password || !domain || !allocator)
        return false;
    KemCsWebProxyNtlmChallenge record;
    if (!KemCsWebProxyNtlmGetChallenge(reinterpret_cast<const uint8_t*>(KemStringGetCStr(challenge)),
                                       KemStringGetLength(challenge), &record))
    {
        NTLM_ERROR("WebProxyNtlmConstructAuthenticate: ProxyNtlmGetChallenge failed.");
        return false;
    }
    KemCsWebProxyNtlmAuthenticateImage storage;
    KemCsWebProxyNtlmAuthenticateImage* image = &storage;
    bool ok = KemCsWebProxyNtlmBuildAuthenticate(domain, &record, image, user, password);
    if (!ok)
        NTLM_ERROR("WebProxyNtlmConstructAuthenticate: ProxyNtlmBuildAuthenticate failed.");
    if (ok && !(ok = KemStringConstructDefault(out, allocator) != nullptr))
        NTLM_ERROR("WebProxyNtlmConstructAuthenticate: StringConstructDefault failed.");
    if (ok && !(ok = KemStringReserve(out, image->totalLength)))
    {
        NTLM_ERROR("WebProxyNtlmConstructAuthenticate: StringReserve of ntlm authetication buffer failed.");
        KemStringDestruct(out);
    }
    uint32_t written = 0;
    if (ok && !(ok = KemCsWebProxyNtlmSerializeAuth(image, reinterpret_cast<uint8_t*>(out->data), out->capacity,
                                                    &written)))
    {
        NTLM_ERROR("WebProxyNtlmConstructAuthenticate: ProxyNtlmSerializeAuth failed.");
        KemStringDestruct(out);
    }
    if (ok)
        KemStringGrowLength(out, written);
    KemMemoryWipe(image, sizeof(*image));
    return ok;
}

// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Rtp/KemSrtpCrypto.h"

#include <atomic>
#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemMemory.h"

namespace
{

// Supplies libsrtp with AES counter-mode cipher records and an HMAC-SHA1 record whose callbacks
// run on KemAes and KemHmacSha1. An alloc callback puts libsrtp's header and the context into one
// block, init loads the key, and the later callbacks get that block back as their state pointer. A
// cipher then takes a set-IV before a crypt, while an authenticator takes start, update and
// compute for a message. Live counts are shared by all objects of a record, so they are atomic.
// KemSrtpCryptoReplace finally hands the records to the crypto kernel, which tests them with the
// vectors kept here.
constexpr int kSaltLength = 14;

// ---- Self-test data ------------------------------------------------------------------------

uint8_t g_zeroIv[16] = {0};
// Encrypting zeros gives the key stream itself, so this buffer is the plaintext of the cipher
// cases and their expected output is bare key stream.
const uint8_t kZeros[32] = {0};

// AES-128 counter mode as SRTP uses it: the keystream of the first two blocks for the
// session key and salt of the SRTP keystream example (zero packet index).
const uint8_t kKey128[30] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F,
                             0x3C, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD};
const uint8_t kStream128[32] = {0xE0, 0x3E, 0xAD, 0x09, 0x35, 0xC9, 0x5E, 0x80, 0xE1, 0x66, 0xB1,
                                0x6D, 0xD9, 0x2B, 0x4E, 0xB4, 0xD2, 0x35, 0x13, 0x16, 0x2B, 0x02,
                                0xD0, 0xF7, 0x2A, 0x43, 0xA2, 0xFE, 0x4A, 0x5F, 0x97, 0xAB};

// AES-256 counter mode with a 14-byte salt (the AES-256 SRTP keystream example).
const uint8_t kKey256[46] = {0x57, 0xF8, 0x2F, 0xE3, 0x61, 0x3F, 0xD1, 0x70, 0xA8, 0x5E, 0xC9, 0x3C,
                             0x40, 0xB1, 0xF0, 0x92, 0x2E, 0xC4, 0xCB, 0x0D, 0xC0, 0x25, 0xB5, 0x82,
                             0x72, 0x14, 0x7C, 0xC4, 0x38, 0x94, 0x4A, 0x98, 0xF0, 0xF1, 0xF2, 0xF3,
                             0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD};
const uint8_t kStream256[32] = {0x92, 0xBD, 0xD2, 0x8A, 0x93, 0xC3, 0xF5, 0x25, 0x11, 0xC6, 0x77,
                                0xD0, 0x8B, 0x55, 0x15, 0xA4, 0x9D, 0xA7, 0x1B, 0x23, 0x78, 0xA8,
                                0x54, 0xF6, 0x70, 0x50, 0x75, 0x6D, 0xED, 0x16, 0x5B, 0xAC};

// AES-192 counter mode with a 14-byte salt; the keystream was computed with an independent
// AES-192-CTR for the counter F0F1..FD0000.
const uint8_t kKey192[38] = {0xEA, 0xB2, 0x34, 0x76, 0x4E, 0x51, 0x7B, 0x2D, 0x3D, 0x16, 0x0D, 0x58, 0x7D,
                             0x8C, 0x86, 0x21, 0x97, 0x40, 0xF6, 0x5F, 0x99, 0xB6, 0xBC, 0xF7, 0xF0, 0xF1,
                             0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD};
const uint8_t kStream192[32] = {0x35, 0x09, 0x6C, 0xBA, 0x46, 0x10, 0x02, 0x8D, 0xC1, 0xB5, 0x75,
                                0x03, 0x80, 0x4C, 0xE3, 0x7C, 0x5D, 0xE9, 0x86, 0x29, 0x1D, 0xCC,
                                0xE1, 0x61, 0xD5, 0x16, 0x5E, 0xC4, 0x56, 0x8F, 0x5C, 0x9A};

// The key field holds the AES key followed by the salt, so its length is 16 + 14 = 30, 24 + 14 =
// 38 or 32 + 14 = 46.
const srtp_cipher_test_case_t kCase256 = {46, kKey256, g_zeroIv, 32, kZeros, 32, kStream256, 0, nullptr, 0, nullptr};
// The last field links a further case: the 128-bit record is also tested with a 46-byte key, so
// its alloc callback has to accept more than its own key size.
const srtp_cipher_test_case_t kCase128 = {30, kKey128, g_zeroIv, 32, kZeros, 32, kStream128, 0, nullptr, 0, &kCase256};
const srtp_cipher_test_case_t kCase192 = {38, kKey192, g_zeroIv, 32, kZeros, 32, kStream192, 0, nullptr, 0, nullptr};
const srtp_cipher_test_case_t kCase256Only = {46,         kKey256, g_zeroIv, 32, kZeros, 32,
                                              kStream256, 0,       nullptr,  0,  nullptr};

// HMAC-SHA1 test case 1 (20 bytes of 0x0B, "Hi There").
const uint8_t kHmacKey[20] = {0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B,
                              0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
const uint8_t kHmacData[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
const uint8_t kHmacTag[20] = {0xB6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xE2, 0x8B,
                              0xC0, 0xB6, 0xFB, 0x37, 0x8C, 0x8E, 0xF1, 0x46, 0xBE, 0x00};
// The 20-byte tag is the full HMAC-SHA1 output, so the self-test compares an untruncated result.
const srtp_auth_test_case_t kHmacCase = {20, kHmacKey, 8, kHmacData, 20, kHmacTag, nullptr};

// ---- Cipher ------------------------------------------------------------------------------

std::atomic<int32_t> g_cipherCount[3];
std::atomic<int32_t> g_authCount;
// Declared ahead of its definition because the alloc callbacks store the address of a record whose
// initializer in turn names those callbacks.
extern const srtp_cipher_type_t zivra_aes_icm[3];

// Finds the position by address, not by id. Null or a foreign record gives -1, which callers must
// test before indexing g_cipherCount.
int CipherIndex(const srtp_cipher_type_t* type)
{
    for (int i = 0; i < 3; ++i)
        if (type == &zivra_aes_icm[i])
            return i;
    return -1;
}

// libsrtp passes no type record to an alloc callback, so the template argument tells each instance
// which record and which count are its own. The tag length is ignored because counter mode
// produces no tag.
template <int Index> srtp_err_status_t KemSrtpAesIcmAlloc(srtp_cipher_t** cipher, int keyLength, int /*tagLength*/)
{
    int algorithm;
    // The length covers key and salt together and alone selects the algorithm. A 46-byte key
    // through record 0 therefore gets SRTP_AES_ICM_256 as algorithm but still counts under record
    // 0.
    switch (keyLength)
    {
    case 16 + kSaltLength:
        algorithm = SRTP_AES_ICM_128;
        break;
    case 24 + kSaltLength:
        algorithm = SRTP_AES_ICM_192;
        break;
    case 32 + kSaltLength:
        algorithm = SRTP_AES_ICM_256;
        break;
    default:
        return srtp_err_status_bad_param;
    }
    auto* block = static_cast<KemSrtpAesIcm*>(KemAllocatorAllocate(KemAllocatorGetDefault(), sizeof(KemSrtpAesIcm)));
    if (!block)
        return srtp_err_status_alloc_fail;
    // Zeroing also leaves counterReady false, so a crypt before the first set-IV is refused.
    memset(block, 0, sizeof *block);
    block->header.type = &zivra_aes_icm[Index];
    // libsrtp hands header.state to init, set-IV and crypt, which cast it straight back to the
    // whole object.
    block->header.state = block;
    block->header.key_len = keyLength; // init is given no length: it reads this
    block->header.algorithm = algorithm;
    // Relaxed order is enough: the count is only a number to report, and no other data is
    // published through it.
    g_cipherCount[Index].fetch_add(1, std::memory_order_relaxed);
    *cipher = &block->header;
    return srtp_err_status_ok;
}

srtp_err_status_t KemSrtpAesIcmDealloc(srtp_cipher_t* cipher)
{
    if (!cipher)
        return srtp_err_status_dealloc_fail;
    // The cast relies on header being the first member of KemSrtpAesIcm, so both share one
    // address.
    auto* block = reinterpret_cast<KemSrtpAesIcm*>(cipher);
    // Read before the wipe below, which erases header.type along with the rest.
    const int index = CipherIndex(block->header.type);
    // The key context is released while its bytes are still intact; the wipe then clears the salt
    // and the last counter too.
    KemAesKeyZeroize(&block->key);
    KemMemoryWipe(block, sizeof *block);
    KemAllocatorDeallocate(KemAllocatorGetDefault(), block, sizeof(KemSrtpAesIcm));
    if (index >= 0)
        g_cipherCount[index].fetch_sub(1, std::memory_order_relaxed);
    return srtp_err_status_ok;
}

// Splits the key at keyLength - 14: of 30 bytes, 0 to 15 become the AES key and 16 to 29 the salt.
// Only an encryption key is set up, since counter mode runs AES forward in both directions.
srtp_err_status_t KemSrtpAesIcmInit(void* state, const uint8_t* key)
{
    auto* block = static_cast<KemSrtpAesIcm*>(state);
    const int keyLength = block->header.key_len;
    // The length test comes before the subtraction, so the cast to unsigned never sees a negative
    // value.
    if (!key || keyLength <= kSaltLength || !KemAesSetEncryptKey(&block->key, key, (uint32_t)(keyLength - kSaltLength)))
        return srtp_err_status_bad_param;
    memcpy(block->offset, key + keyLength - kSaltLength, kSaltLength);
    // SRTP counts key stream blocks in the last two bytes, so the salt must leave them zero.
    block->offset[14] = block->offset[15] = 0;
    // A counter prepared earlier belongs to the previous key and must not be used with the new
    // one.
    block->counterReady = false;
    return srtp_err_status_ok;
}

// Expects 16 readable bytes at iv. The result goes into counter and leaves offset alone, so the
// next IV is again combined with the original salt: salt byte F0 with IV byte 01 gives F1.
srtp_err_status_t KemSrtpAesIcmSetIv(void* state, uint8_t* iv, srtp_cipher_direction_t /*direction*/)
{
    auto* block = static_cast<KemSrtpAesIcm*>(state);
    for (int i = 0; i < 16; ++i)
        block->counter[i] = block->offset[i] ^ iv[i];
    block->counterReady = true;
    return srtp_err_status_ok;
}

// Encrypts and decrypts alike; each counter serves one call, so a second call without a
// new IV cannot reuse key stream.
srtp_err_status_t KemSrtpAesIcmCrypt(void* state, uint8_t* buffer, unsigned int* length)
{
    auto* block = static_cast<KemSrtpAesIcm*>(state);
    // Empty input succeeds before the counter is looked at, so it neither needs an IV nor uses one
    // up.
    if (*length == 0)
        return srtp_err_status_ok;
    if (!block->counterReady)
        return srtp_err_status_bad_param;
    // Works in place. The output is as long as the input, so *length stays as the caller set it.
    if (!KemAesCtr(&block->key, block->counter, buffer, buffer, *length))
        return srtp_err_status_cipher_fail;
    block->counterReady = false;
    return srtp_err_status_ok;
}

const char kCipherDescription[] = "aes integer counter mode (Zivra implementation)";

// The position in this table must equal the template argument, because alloc raises the count by
// that argument and dealloc lowers it by position. Encrypt and decrypt share one function, and the
// two null entries are the AAD and tag callbacks, which counter mode lacks.
const srtp_cipher_type_t zivra_aes_icm[3] = {
    {KemSrtpAesIcmAlloc<0>, KemSrtpAesIcmDealloc, KemSrtpAesIcmInit, nullptr, KemSrtpAesIcmCrypt, KemSrtpAesIcmCrypt,
     KemSrtpAesIcmSetIv, nullptr, kCipherDescription, &kCase128, SRTP_AES_ICM_128},
    {KemSrtpAesIcmAlloc<1>, KemSrtpAesIcmDealloc, KemSrtpAesIcmInit, nullptr, KemSrtpAesIcmCrypt, KemSrtpAesIcmCrypt,
     KemSrtpAesIcmSetIv, nullptr, kCipherDescription, &kCase192, SRTP_AES_ICM_192},
    {KemSrtpAesIcmAlloc<2>, KemSrtpAesIcmDealloc, KemSrtpAesIcmInit, nullptr, KemSrtpAesIcmCrypt, KemSrtpAesIcmCrypt,
     KemSrtpAesIcmSetIv, nullptr, kCipherDescription, &kCase256Only, SRTP_AES_ICM_256},
};

// ---- Authenticator -----------------------------------------------------------------------

extern const srtp_auth_type_t zivra_hmac_sha1;

// The tag may be shortened down to 0 bytes but not exceed what HMAC-SHA1 yields. The key itself
// arrives later, through init.
srtp_err_status_t KemSrtpHmacSha1Alloc(srtp_auth_t** auth, int keyLength, int tagLength)
{
    if (tagLength < 0 || tagLength > KEM_HMAC_SHA1_TAG_SIZE || keyLength < 0)
        return srtp_err_status_bad_param;
    auto* block =
        static_cast<KemSrtpHmacSha1*>(KemAllocatorAllocate(KemAllocatorGetDefault(), sizeof(KemSrtpHmacSha1)));
    if (!block)
        return srtp_err_status_alloc_fail;
    // Dealloc destructs hmac even if init never ran, so its bytes must be defined from here on.
    memset(block, 0, sizeof *block);
    block->header.type = &zivra_hmac_sha1;
    block->header.state = block;
    block->header.out_len = tagLength;
    block->header.key_len = keyLength;
    block->header.prefix_len = 0;
    g_authCount.fetch_add(1, std::memory_order_relaxed);
    *auth = &block->header;
    return srtp_err_status_ok;
}

srtp_err_status_t KemSrtpHmacSha1Dealloc(srtp_auth_t* auth)
{
    if (!auth)
        return srtp_err_status_dealloc_fail;
    // As with the cipher, header has to stay the first member for this cast.
    auto* block = reinterpret_cast<KemSrtpHmacSha1*>(auth);
    KemHmacSha1Destruct(&block->hmac);
    KemMemoryWipe(block, sizeof *block);
    KemAllocatorDeallocate(KemAllocatorGetDefault(), block, sizeof(KemSrtpHmacSha1));
    g_authCount.fetch_sub(1, std::memory_order_relaxed);
    return srtp_err_status_ok;
}

// Unlike the cipher's init, this one is handed the key length and does not read header.key_len.
srtp_err_status_t KemSrtpHmacSha1Init(void* state, const uint8_t* key, int keyLength)
{
    auto* block = static_cast<KemSrtpHmacSha1*>(state);
    // Negative lengths are caught before the cast, which would turn -1 into a huge size.
    if (keyLength < 0 || !KemHmacSha1Construct(&block->hmac, key, (size_t)keyLength))
        return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

// Ends a message: adds the last piece to whatever the update calls have fed since start, then
// writes tagLength bytes to result.
srtp_err_status_t KemSrtpHmacSha1Compute(void* state, const uint8_t* message, int length, int tagLength,
                                         uint8_t* result)
{
    auto* block = static_cast<KemSrtpHmacSha1*>(state);
    if (length < 0 || tagLength < 0)
        return srtp_err_status_bad_param;
    // With length 0 the update is skipped, so the tag covers just the data fed earlier and message
    // is not touched.
    if (length > 0 && !KemHmacSha1Update(&block->hmac, message, (size_t)length))
        return srtp_err_status_bad_param;
    if (!KemHmacSha1Final(&block->hmac, result, (size_t)tagLength))
        return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

srtp_err_status_t KemSrtpHmacSha1Update(void* state, const uint8_t* data, int length)
{
    auto* block = static_cast<KemSrtpHmacSha1*>(state);
    if (length < 0 || !KemHmacSha1Update(&block->hmac, data, (size_t)length))
        return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

// Resets the context for a new message under the key set by init, so one init serves many
// messages.
srtp_err_status_t KemSrtpHmacSha1Start(void* state)
{
    auto* block = static_cast<KemSrtpHmacSha1*>(state);
    return KemHmacSha1Reset(&block->hmac) ? srtp_err_status_ok : srtp_err_status_fail;
}

const srtp_auth_type_t zivra_hmac_sha1 = {KemSrtpHmacSha1Alloc,
                                          KemSrtpHmacSha1Dealloc,
                                          KemSrtpHmacSha1Init,
                                          KemSrtpHmacSha1Compute,
                                          KemSrtpHmacSha1Update,
                                          KemSrtpHmacSha1Start,
                                          "hmac sha-1 authentication function (Zivra implementation)",
                                          &kHmacCase,
                                          SRTP_HMAC_SHA1};

} // namespace

// Searches by id because the ids are not consecutive and cannot index the table.
const srtp_cipher_type_t* KemSrtpAesIcmType(srtp_cipher_type_id_t id)
{
    for (const srtp_cipher_type_t& t : zivra_aes_icm)
        if (t.id == id)
            return &t;
    return nullptr;
}

const srtp_auth_type_t* KemSrtpHmacSha1Type()
{
    return &zivra_hmac_sha1;
}

int32_t KemSrtpAesIcmReferenceCount(srtp_cipher_type_id_t id)
{
    // An unknown id gives a null type, which CipherIndex turns into -1 and the next line into 0.
    const int index = CipherIndex(KemSrtpAesIcmType(id));
    return index < 0 ? 0 : g_cipherCount[index].load(std::memory_order_relaxed);
}

int32_t KemSrtpHmacSha1ReferenceCount()
{
    return g_authCount.load(std::memory_order_relaxed);
}

// Stops at the first failure without undoing earlier replacements, so some records may already be
// installed. After success *failedStep is 1, so it means something only when the returned status
// is an error. The kernel keeps pointers to the records, which therefore have static lifetime.
srtp_err_status_t KemSrtpCryptoReplace(int* failedStep)
{
    *failedStep = 0;
    for (const srtp_cipher_type_t& t : zivra_aes_icm)
    {
        const srtp_err_status_t status = srtp_replace_cipher_type(&t, t.id);
        if (status != srtp_err_status_ok)
            return status;
    }
    *failedStep = 1;
    return srtp_replace_auth_type(&zivra_hmac_sha1, SRTP_HMAC_SHA1);
}

// kem: own-translation-unit (compiled with processor or optimisation options of its own, which must not reach other files)
#include "Os/KemSha1.h"

#include <cstring>

#include "Os/KemByteOrder.h"
#include "Os/KemCpuInfo.h"
#include "Os/KemMemory.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KEM_SHA1_HAVE_SSSE3 1
#endif

namespace
{
KemSha1BlockFunction g_block = nullptr;

constexpr uint32_t kK[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The terms that do not depend on the previous round's result are added first, so that
// each round waits for it only through one rotation and one addition.
#define KEM_SHA1_ROUND(f, a, b, c, d, e, wk)                                                               \
    do                                                                                                     \
    {                                                                                                      \
        e += (wk);                                                                                         \
        e += (f);                                                                                          \
        b = Rotl(b, 30);                                                                                   \
        e += Rotl(a, 5);                                                                                   \
    } while (0)

// The 80 rounds over a schedule that already holds W[t] + K[t / 20]; five rounds per step
// so that the registers rotate by naming instead of by moves.
inline void Rounds(uint32_t* state, const uint32_t* wk)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#define KEM_SHA1_FIVE(F, t)                                                                                \
    KEM_SHA1_ROUND(F(b, c, d), a, b, c, d, e, wk[(t)]);                                                   \
    KEM_SHA1_ROUND(F(a, b, c), e, a, b, c, d, wk[(t) + 1]);                                               \
    KEM_SHA1_ROUND(F(e, a, b), d, e, a, b, c, wk[(t) + 2]);                                               \
    KEM_SHA1_ROUND(F(d, e, a), c, d, e, a, b, wk[(t) + 3]);                                               \
    KEM_SHA1_ROUND(F(c, d, e), b, c, d, e, a, wk[(t) + 4])
// Ch and Maj in fewer operations (the two terms of Maj never share a set bit).
#define KEM_SHA1_CH(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
#define KEM_SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define KEM_SHA1_MAJ(x, y, z) (((x) & (y)) + (((x) ^ (y)) & (z)))
    for (int t = 0; t < 20; t += 5)
    {
        KEM_SHA1_FIVE(KEM_SHA1_CH, t);
    }
    for (int t = 20; t < 40; t += 5)
    {
        KEM_SHA1_FIVE(KEM_SHA1_PARITY, t);
    }
    for (int t = 40; t < 60; t += 5)
    {
        KEM_SHA1_FIVE(KEM_SHA1_MAJ, t);
    }
    for (int t = 60; t < 80; t += 5)
    {
        KEM_SHA1_FIVE(KEM_SHA1_PARITY, t);
    }
#undef KEM_SHA1_FIVE
#undef KEM_SHA1_CH
#undef KEM_SHA1_PARITY
#undef KEM_SHA1_MAJ
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void PortableBlock(KemSha1* context, const uint8_t* data, size_t length)
{
    uint32_t w[80];
    for (; length >= 64; data += 64, length -= 64)
    {
        for (int t = 0; t < 16; ++t)
            w[t] = KemReadBe32(data + 4 * t);
        for (int t = 16; t < 80; ++t)
            w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        for (int t = 0; t < 80; ++t)
            w[t] += kK[t / 20];
        Rounds(context->state, w);
    }
    KemMemoryWipe(w, sizeof w); // the schedule of a keyed message
}

#if KEM_SHA1_HAVE_SSSE3
__attribute__((target("sse2,ssse3"))) inline __m128i Rotl1(__m128i x)
{
    return _mm_or_si128(_mm_add_epi32(x, x), _mm_srli_epi32(x, 31));
}

__attribute__((target("sse2,ssse3"))) inline __m128i Rotl2(__m128i x)
{
    return _mm_or_si128(_mm_slli_epi32(x, 2), _mm_srli_epi32(x, 30));
}

// The message schedule runs four words at a time in vector registers beside the scalar
// rounds: while rounds 4j..4j+3 run, words 4j+16..4j+19 are made (from the words of the
// block before, in the last four quads of rounds), so the two chains overlap. The words
// plus their round constant go through a small stack array that the rounds read.
//
// Quads 4..7 follow the definition, W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]);
// the fourth word of a quad needs the first (t-3), so it is made without it and then
// patched. From word 32 on the definition applied twice gives
// W[t] = rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]), with no dependence inside a quad.
__attribute__((target("sse2,ssse3"))) void Ssse3Block(KemSha1* context, const uint8_t* data, size_t length)
{
    size_t blocks = length / 64;
    if (blocks == 0)
        return;
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    alignas(16) uint32_t wk[80];
    // The rounds read the array through a pointer the compiler cannot trace to it, so that
    // it keeps one load per word instead of taking the words out of the vector registers.
    const uint32_t* words = wk;
    __asm__("" : "+r"(words));
    __m128i w[8]; // quad i of the schedule in w[i % 8]

// The message words of a block into quad q (and, with K, into the array).
#define KEM_SHA1_LOAD(q, from)                                                                             \
    do                                                                                                     \
    {                                                                                                      \
        w[q] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)((from) + 16 * (q))), swap);               \
        _mm_store_si128((__m128i*)(wk + 4 * (q)), _mm_add_epi32(w[q], _mm_set1_epi32((int)kK[0])));        \
    } while (0)
// Quad i for i = 4..7 by the definition, with the patched fourth word.
#define KEM_SHA1_QUAD16(i)                                                                                 \
    do                                                                                                     \
    {                                                                                                      \
        __m128i x = _mm_xor_si128(_mm_srli_si128(w[((i)-1) & 7], 4), w[((i)-4) & 7]);                     \
        x = _mm_xor_si128(x, _mm_alignr_epi8(w[((i)-3) & 7], w[((i)-4) & 7], 8));                          \
        x = _mm_xor_si128(x, w[((i)-2) & 7]);                                                              \
        const __m128i first = _mm_slli_si128(x, 12);                                                       \
        x = _mm_xor_si128(Rotl1(x), Rotl2(first));                                                         \
        w[(i) & 7] = x;                                                                                    \
        _mm_store_si128((__m128i*)(wk + 4 * (i)), _mm_add_epi32(x, _mm_set1_epi32((int)kK[(i) / 5])));     \
    } while (0)
// Quad i for i = 8..19 by the doubled recurrence.
#define KEM_SHA1_QUAD32(i)                                                                                 \
    do                                                                                                     \
    {                                                                                                      \
        __m128i x = _mm_alignr_epi8(w[((i)-1) & 7], w[((i)-2) & 7], 8);                                    \
        x = _mm_xor_si128(x, w[((i)-4) & 7]);                                                              \
        x = _mm_xor_si128(x, w[((i)-7) & 7]);                                                              \
        x = _mm_xor_si128(x, w[((i)-8) & 7]);                                                              \
        x = Rotl2(x);                                                                                      \
        w[(i) & 7] = x;                                                                                    \
        _mm_store_si128((__m128i*)(wk + 4 * (i)), _mm_add_epi32(x, _mm_set1_epi32((int)kK[(i) / 5])));     \
    } while (0)
#define KEM_SHA1_CH(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
#define KEM_SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define KEM_SHA1_MAJ(x, y, z) (((x) & (y)) + (((x) ^ (y)) & (z)))
// Rounds 4j..4j+3 with a schedule step ahead of them; four rounds shift the names by one.
#define KEM_SHA1_QUAD_ROUNDS(F, j, a, b, c, d, e, step)                                                    \
    step;                                                                                                  \
    KEM_SHA1_ROUND(F(b, c, d), a, b, c, d, e, words[4 * (j)]);                                             \
    KEM_SHA1_ROUND(F(a, b, c), e, a, b, c, d, words[4 * (j) + 1]);                                         \
    KEM_SHA1_ROUND(F(e, a, b), d, e, a, b, c, words[4 * (j) + 2]);                                         \
    KEM_SHA1_ROUND(F(d, e, a), c, d, e, a, b, words[4 * (j) + 3])

    for (int q = 0; q < 4; ++q)
        KEM_SHA1_LOAD(q, data);
    uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3],
             e = context->state[4];
    for (;;)
    {
        // The last block loads itself again in place of a next one: wasted, but no branch.
        const uint8_t* next = --blocks ? data + 64 : data;
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_CH, 0, a, b, c, d, e, KEM_SHA1_QUAD16(4));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_CH, 1, b, c, d, e, a, KEM_SHA1_QUAD16(5));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_CH, 2, c, d, e, a, b, KEM_SHA1_QUAD16(6));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_CH, 3, d, e, a, b, c, KEM_SHA1_QUAD16(7));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_CH, 4, e, a, b, c, d, KEM_SHA1_QUAD32(8));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_PARITY, 5, a, b, c, d, e, KEM_SHA1_QUAD32(9));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_PARITY, 6, b, c, d, e, a, KEM_SHA1_QUAD32(10));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_PARITY, 7, c, d, e, a, b, KEM_SHA1_QUAD32(11));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_PARITY, 8, d, e, a, b, c, KEM_SHA1_QUAD32(12));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_PARITY, 9, e, a, b, c, d, KEM_SHA1_QUAD32(13));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_MAJ, 10, a, b, c, d, e, KEM_SHA1_QUAD32(14));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_MAJ, 11, b, c, d, e, a, KEM_SHA1_QUAD32(15));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_MAJ, 12, c, d, e, a, b, KEM_SHA1_QUAD32(16));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_MAJ, 13, d, e, a, b, c, KEM_SHA1_QUAD32(17));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_MAJ, 14, e, a, b, c, d, KEM_SHA1_QUAD32(18));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_PARITY, 15, a, b, c, d, e, KEM_SHA1_QUAD32(19));
        // Quads 16..19 are in the array by now; their registers take the next block.
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_PARITY, 16, b, c, d, e, a, KEM_SHA1_LOAD(0, next));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_PARITY, 17, c, d, e, a, b, KEM_SHA1_LOAD(1, next));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_PARITY, 18, d, e, a, b, c, KEM_SHA1_LOAD(2, next));
        KEM_SHA1_QUAD_ROUNDS(KEM_SHA1_PARITY, 19, e, a, b, c, d, KEM_SHA1_LOAD(3, next));
        a = context->state[0] += a;
        b = context->state[1] += b;
        c = context->state[2] += c;
        d = context->state[3] += d;
        e = context->state[4] += e;
        if (blocks == 0)
            break;
        data = next;
    }
#undef KEM_SHA1_LOAD
#undef KEM_SHA1_QUAD16
#undef KEM_SHA1_QUAD32
#undef KEM_SHA1_CH
#undef KEM_SHA1_PARITY
#undef KEM_SHA1_MAJ
#undef KEM_SHA1_QUAD_ROUNDS
    KemMemoryWipe(wk, sizeof wk); // the schedule of a keyed message
}

// The SHA extensions: four rounds per instruction. A and the round words sit in the top
// lane, so the message is loaded with its bytes reversed. Quad g of the schedule (words
// 4g..4g+3) is msg2(msg1(W[g-4], W[g-3]) ^ W[g-2], W[g-1]); the E input of each four rounds
// is nexte of the ABCD four rounds earlier (A rotated by 30) plus the words.
__attribute__((target("sse2,ssse3,sse4.1,sha"))) void ShaNiBlock(KemSha1* context, const uint8_t* data,
                                                                 size_t length)
{
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)context->state), 0x1B);
    __m128i e = _mm_set_epi32((int)context->state[4], 0, 0, 0);
    for (; length >= 64; data += 64, length -= 64)
    {
        const __m128i abcdSaved = abcd, eSaved = e;
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)data), reverse);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16)), reverse);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 32)), reverse);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 48)), reverse);
        __m128i previous = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e, w0), 0);
        // Four rounds with quad w, then the schedule step that makes the quad four ahead.
#define KEM_SHA1_NI_FOUR(w, f)                                                                             \
    do                                                                                                     \
    {                                                                                                      \
        const __m128i input = _mm_sha1nexte_epu32(previous, w);                                            \
        previous = abcd;                                                                                   \
        abcd = _mm_sha1rnds4_epu32(abcd, input, f);                                                        \
    } while (0)
#define KEM_SHA1_NI_NEXT(a, b, c, d) a = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(a, b), c), d)
        KEM_SHA1_NI_FOUR(w1, 0);
        KEM_SHA1_NI_FOUR(w2, 0);
        KEM_SHA1_NI_FOUR(w3, 0);
        KEM_SHA1_NI_NEXT(w0, w1, w2, w3); // quad 4
        KEM_SHA1_NI_FOUR(w0, 0);
        KEM_SHA1_NI_NEXT(w1, w2, w3, w0);
        KEM_SHA1_NI_FOUR(w1, 1);
        KEM_SHA1_NI_NEXT(w2, w3, w0, w1);
        KEM_SHA1_NI_FOUR(w2, 1);
        KEM_SHA1_NI_NEXT(w3, w0, w1, w2);
        KEM_SHA1_NI_FOUR(w3, 1);
        KEM_SHA1_NI_NEXT(w0, w1, w2, w3); // quad 8
        KEM_SHA1_NI_FOUR(w0, 1);
        KEM_SHA1_NI_NEXT(w1, w2, w3, w0);
        KEM_SHA1_NI_FOUR(w1, 1);
        KEM_SHA1_NI_NEXT(w2, w3, w0, w1);
        KEM_SHA1_NI_FOUR(w2, 2);
        KEM_SHA1_NI_NEXT(w3, w0, w1, w2);
        KEM_SHA1_NI_FOUR(w3, 2);
        KEM_SHA1_NI_NEXT(w0, w1, w2, w3); // quad 12
        KEM_SHA1_NI_FOUR(w0, 2);
        KEM_SHA1_NI_NEXT(w1, w2, w3, w0);
        KEM_SHA1_NI_FOUR(w1, 2);
        KEM_SHA1_NI_NEXT(w2, w3, w0, w1);
        KEM_SHA1_NI_FOUR(w2, 2);
        KEM_SHA1_NI_NEXT(w3, w0, w1, w2);
        KEM_SHA1_NI_FOUR(w3, 3);
        KEM_SHA1_NI_NEXT(w0, w1, w2, w3); // quad 16
        KEM_SHA1_NI_FOUR(w0, 3);
        KEM_SHA1_NI_NEXT(w1, w2, w3, w0);
        KEM_SHA1_NI_FOUR(w1, 3);
        KEM_SHA1_NI_NEXT(w2, w3, w0, w1);
        KEM_SHA1_NI_FOUR(w2, 3);
        KEM_SHA1_NI_NEXT(w3, w0, w1, w2);
        KEM_SHA1_NI_FOUR(w3, 3);
#undef KEM_SHA1_NI_FOUR
#undef KEM_SHA1_NI_NEXT
        e = _mm_sha1nexte_epu32(previous, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128((__m128i*)context->state, _mm_shuffle_epi32(abcd, 0x1B));
    context->state[4] = (uint32_t)_mm_extract_epi32(e, 3);
}
#endif
#undef KEM_SHA1_ROUND

uint64_t BitCount(const KemSha1* context) { return (uint64_t)context->countHigh << 32 | context->countLow; }

bool UpdateWith(KemSha1BlockFunction block, KemSha1* context, const void* data, size_t length)
{
    if (!block || !context || context->position < 0 || context->position >= 64 || (length && !data))
        return false;
    const uint64_t count = BitCount(context);
    if (length > (UINT64_MAX - count) >> 3)
        return false;
    const uint64_t bits = count + (uint64_t)length * 8;
    context->countLow = (uint32_t)bits;
    context->countHigh = (uint32_t)(bits >> 32);
    if (length == 0)
        return true;
    const uint8_t* p = (const uint8_t*)data;
    size_t have = (size_t)context->position;
    if (have > 0)
    {
        if (have + length < 64)
        {
            memcpy(context->buffer + have, p, length);
            context->position = (int32_t)(have + length);
            return true;
        }
        size_t fill = 64 - have;
        memcpy(context->buffer + have, p, fill);
        block(context, context->buffer, 64);
        p += fill;
        length -= fill;
    }
    size_t whole = length & ~(size_t)63;
    if (whole)
        block(context, p, whole);
    memcpy(context->buffer, p + whole, length - whole);
    context->position = (int32_t)(length - whole);
    return true;
}

bool FinalWith(KemSha1BlockFunction block, KemSha1* context, uint8_t* digest)
{
    if (!block || !context || !digest || context->position < 0 || context->position >= 64)
        return false;
    size_t n = (size_t)context->position;
    context->buffer[n++] = 0x80;
    if (n > 56)
    {
        memset(context->buffer + n, 0, 64 - n);
        block(context, context->buffer, 64);
        n = 0;
    }
    memset(context->buffer + n, 0, 56 - n);
    KemWriteBe32(context->buffer + 56, context->countHigh);
    KemWriteBe32(context->buffer + 60, context->countLow);
    block(context, context->buffer, 64);
    for (int i = 0; i < 5; ++i)
        KemWriteBe32(digest + 4 * i, context->state[i]);
    context->position = -1;
    return true;
}

bool IsZeroized(const KemSha1* context)
{
    KemSha1 expected;
    memset(&expected, 0, sizeof expected);
    expected.position = -1;
    return memcmp(context, &expected, sizeof expected) == 0;
}

struct Vector
{
    const char* text;
    uint32_t repeat;
    uint8_t digest[20];
};

// FIPS 180 examples; the million "a" are fed as 100,000 updates of ten.
const Vector kVectors[3] = {
    {"abc", 1, {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D}},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     1,
     {0x84, 0x98, 0x3E, 0x44, 0x1C, 0x3B, 0xD2, 0x6E, 0xBA, 0xAE,
      0x4A, 0xA1, 0xF9, 0x51, 0x29, 0xE5, 0xE5, 0x46, 0x70, 0xF1}},
    {"aaaaaaaaaa", 100000, {0x34, 0xAA, 0x97, 0x3C, 0xD4, 0xC4, 0xDA, 0xA4, 0xF6, 0x1E,
                            0xEB, 0x2B, 0xDB, 0xAD, 0x27, 0x31, 0x65, 0x34, 0x01, 0x6F}},
};
} // namespace

KemSha1* KemSha1Init(KemSha1* context)
{
    if (!context)
        return nullptr;
    context->countLow = 0;
    context->countHigh = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->state[4] = 0xC3D2E1F0;
    memset(context->buffer, 0, sizeof context->buffer);
    context->position = 0;
    return context;
}

bool KemSha1Update(KemSha1* context, const void* data, size_t length)
{
    return UpdateWith(g_block, context, data, length);
}

bool KemSha1Final(KemSha1* context, uint8_t* digest) { return FinalWith(g_block, context, digest); }

bool KemSha1Digest(const void* data, size_t length, uint8_t* digest)
{
    KemSha1 context;
    KemSha1Init(&context);
    bool ok = KemSha1Update(&context, data, length) && KemSha1Final(&context, digest);
    KemSha1Zeroize(&context);
    return ok;
}

void KemSha1Copy(KemSha1* destination, const KemSha1* source)
{
    if (destination != source)
        memcpy(destination, source, sizeof *destination);
}

void KemSha1Zeroize(KemSha1* context)
{
    if (!context)
        return;
    KemMemoryWipe(context, sizeof *context);
    context->position = -1;
}

bool KemSha1SelfTestBlockFunction(KemSha1BlockFunction block)
{
    if (!block)
        return false;
    bool ok = true;
    for (const Vector& v : kVectors)
    {
        KemSha1 context;
        uint8_t digest[20];
        KemSha1Init(&context);
        size_t length = strlen(v.text);
        for (uint32_t i = 0; ok && i < v.repeat; ++i)
            ok = UpdateWith(block, &context, v.text, length);
        ok = ok && FinalWith(block, &context, digest) && memcmp(digest, v.digest, 20) == 0;
        KemSha1Zeroize(&context);
        ok = ok && IsZeroized(&context);
    }
    return ok;
}

KemSha1BlockFunction KemSha1GetPortableBlockFunction() { return PortableBlock; }

KemSha1BlockFunction KemSha1GetSsse3BlockFunction()
{
#if KEM_SHA1_HAVE_SSSE3
    return KemCpuHasSsse3() ? Ssse3Block : nullptr;
#else
    return nullptr;
#endif
}

KemSha1BlockFunction KemSha1GetShaNiBlockFunction()
{
#if KEM_SHA1_HAVE_SSSE3
    return KemCpuHasSha() && KemCpuHasSse41() && KemCpuHasSsse3() ? ShaNiBlock : nullptr;
#else
    return nullptr;
#endif
}

bool KemSha1Initialize()
{
    g_block = nullptr;
    KemSha1BlockFunction block = KemSha1GetShaNiBlockFunction();
    if (!block)
        block = KemSha1GetSsse3BlockFunction();
    if (!block)
        block = PortableBlock;
    if (!KemSha1SelfTestBlockFunction(block))
        return false;
    g_block = block;
    return true;
}

void KemSha1Uninitialize() { g_block = nullptr; }

bool KemSha1InstallBlockFunction(KemSha1BlockFunction block)
{
    if (!KemSha1SelfTestBlockFunction(block))
        return false;
    g_block = block;
    return true;
}

bool KemSha1SelfTest() { return KemSha1SelfTestBlockFunction(g_block); }

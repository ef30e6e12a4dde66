// kem: own-translation-unit (compiled with processor or optimisation options of its own, which must not reach other files)
#include "Os/KemAes.h"

#include <cstring>

#include "Os/KemByteOrder.h"
#include "Os/KemCpuInfo.h"
#include "Os/KemMemory.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Defined for x86-64 only; elsewhere the #if tests below read the undefined name as 0 and leave
// just the table code.
#define KEM_AES_HAVE_AESNI 1
// Only these functions use the AES and SSSE3 instructions; the rest of the build does not
// assume them, and they run only after the processor reported them.
#define KEM_AESNI_TARGET __attribute__((target("aes,sse2")))
// The counter path shuffles bytes with an SSSE3 instruction. Keeping that target apart lets the
// other AES functions run on a processor that has AES but no SSSE3.
#define KEM_AESNI_CTR_TARGET __attribute__((target("aes,sse2,ssse3")))
#endif

namespace
{
// ----- Tables ---------------------------------------------------------------------------
// State columns are little-endian words (row 0 in the low byte), which lets the table form
// keep round keys in the same byte order as the AES instructions.

constexpr uint8_t XTime(uint8_t x) { return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in GF(2^8): each set bit of b adds (XOR) the matching doubling of
// a. For 0x57 times 0x13, bits 0, 1 and 4 select 0x57, 0xAE and 0x07, giving 0xFE.
constexpr uint8_t GfMul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b)
    {
        if (b & 1)
            r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return (uint8_t)((x << n) | (x >> (8 - n))); }
// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
constexpr uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// te and td merge substitution and column mixing into one lookup per byte, with one table per
// state row. The plain S-boxes serve the last round, which has no column mixing, and the key
// schedule.
struct AesTables
{
    uint8_t sbox[256];
    uint8_t inverseSbox[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
};

// Fills all tables from field arithmetic during compilation. The second loop must wait for the
// first, because inverseSbox is filled in S-box order and is complete only after all 256 values of
// x.
constexpr AesTables MakeTables()
{
    AesTables t{};
    for (int x = 0; x < 256; ++x)
    {
        // Multiplicative inverse as x^254, then the affine transformation of FIPS 197 5.1.1.
        uint8_t inv = 1, base = (uint8_t)x;
        // Square-and-multiply: base runs through x, x^2, x^4 and so on, and the set bits of 254
        // (all but bit 0) choose which powers go into inv.
        for (int e = 254; e; e >>= 1)
        {
            if (e & 1)
                inv = GfMul(inv, base);
            base = GfMul(base, base);
        }
        // Zero has no inverse and is mapped to 0, so its S-box entry is the affine constant alone:
        // 0x63.
        if (x == 0)
            inv = 0;
        uint8_t s = (uint8_t)(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inverseSbox[s] = (uint8_t)x;
    }
    for (int x = 0; x < 256; ++x)
    {
        uint8_t s = t.sbox[x], i = t.inverseSbox[x];
        // MixColumns column for (s, 0, 0, 0): (2s, s, s, 3s); InvMixColumns: (14i, 9i, 13i, 11i).
        uint32_t e = (uint32_t)GfMul(s, 2) | (uint32_t)s << 8 | (uint32_t)s << 16 | (uint32_t)GfMul(s, 3) << 24;
        uint32_t d = (uint32_t)GfMul(i, 14) | (uint32_t)GfMul(i, 9) << 8 | (uint32_t)GfMul(i, 13) << 16 |
                     (uint32_t)GfMul(i, 11) << 24;
        // Table r is table 0 rotated by r bytes, for a byte that sits in row r. For x = 0, s is
        // 0x63, so te[0][0] is 0xA56363C6 and te[1][0] is 0x6363C6A5. Row 0 skips Rotl32, which
        // cannot take a count of 0.
        for (int r = 0; r < 4; ++r)
        {
            t.te[r][x] = r ? Rotl32(e, 8 * r) : e;
            t.td[r][x] = r ? Rotl32(d, 8 * r) : d;
        }
    }
    return t;
}

// constexpr forces evaluation by the compiler, so no start-up code or initialisation order is
// involved and the checks below can stop a build with wrong tables.
constexpr AesTables kT = MakeTables();
static_assert(kT.sbox[0x00] == 0x63 && kT.sbox[0x53] == 0xED && kT.sbox[0xFF] == 0x16, "FIPS 197 S-box");
static_assert(kT.inverseSbox[0x63] == 0x00 && kT.inverseSbox[0x00] == 0x52, "FIPS 197 inverse S-box");

inline uint32_t SubWord(uint32_t w)
{
    return (uint32_t)kT.sbox[w & 0xFF] | (uint32_t)kT.sbox[(w >> 8) & 0xFF] << 8 |
           (uint32_t)kT.sbox[(w >> 16) & 0xFF] << 16 | (uint32_t)kT.sbox[w >> 24] << 24;
}

// Applies the inverse column mixing to one round-key word. For a low byte of 0x01 the S-box gives
// 0x7C, and td[0][0x7C] undoes that and holds the multiples of 1: 0x0B0D090E.
inline uint32_t InvMixColumn(uint32_t w)
{
    // The inverse tables include the inverse S-box; undo it with the S-box first.
    return kT.td[0][kT.sbox[w & 0xFF]] ^ kT.td[1][kT.sbox[(w >> 8) & 0xFF]] ^ kT.td[2][kT.sbox[(w >> 16) & 0xFF]] ^
           kT.td[3][kT.sbox[w >> 24]];
}

// The gate before a schedule is used: 16-, 24- and 32-byte keys give 11, 13 and 15 round keys. It
// also refuses the count 0 of a wiped record, for which count - 1 would wrap around to a huge
// round number.
inline bool UsableCount(uint32_t count) { return count == 11 || count == 13 || count == 15; }

// Expands the key word by word, each new word being the one nk places back XORed with a possibly
// transformed predecessor. Nothing is written when an argument is refused.
KemAesKey* TableSetEncryptKey(KemAesKey* schedule, const uint8_t* key, uint32_t keyLength)
{
    if (!schedule || !key || (keyLength != 16 && keyLength != 24 && keyLength != 32))
        return nullptr;
    const uint32_t nk = keyLength / 4;
    const uint32_t rounds = nk + 6;
    // For nk = 4, 6 and 8 this is 44, 52 and 60 words; the last fills roundKeys exactly.
    const uint32_t total = 4 * (rounds + 1);
    uint32_t* w = schedule->roundKeys;
    for (uint32_t i = 0; i < nk; ++i)
        w[i] = KemReadLe32(key + 4 * i);
    uint8_t rcon = 0x01;
    for (uint32_t i = nk; i < total; ++i)
    {
        uint32_t temp = w[i - 1];
        // The first word of each nk-word group gets the rotation and round constant. A 256-bit key
        // (nk = 8) also substitutes the word in the middle of the group, without either of them.
        if (i % nk == 0)
        {
            // Words are little-endian, so moving the first byte to the end is a rotation right by
            // 8, and rcon lands in the first byte. 0x3C4FCF09 rotates to 0x093C4FCF, is
            // substituted to 0x01EB848A and becomes 0x01EB848B with rcon 1.
            temp = SubWord((temp >> 8) | (temp << 24)) ^ rcon; // RotWord, SubWord, Rcon
            rcon = XTime(rcon);
        }
        else if (nk > 6 && i % nk == 4)
            temp = SubWord(temp);
        w[i] = w[i - nk] ^ temp;
    }
    // Clears the words a shorter key leaves unused, so that equal keys give equal records byte for
    // byte. For a 256-bit key the size is 0.
    memset(w + total, 0, sizeof schedule->roundKeys - total * sizeof(uint32_t));
    schedule->roundKeyCount = rounds + 1;
    return schedule;
}

// Reverses the round keys and passes the inner ones through the inverse column mixing. This lets
// decryption use the same round shape as encryption, with the round key added after the mixing;
// the first and last keys meet no mixing and stay as they are.
KemAesKey* TableSetDecryptKey(KemAesKey* decryption, const KemAesKey* encryption)
{
    if (!decryption || !encryption || !UsableCount(encryption->roundKeyCount))
        return nullptr;
    const uint32_t count = encryption->roundKeyCount;
    KemAesKey tmp; // the two records may be the same
    for (uint32_t r = 0; r < count; ++r)
    {
        // With count 11, r = 0 takes encryption round key 10, r = 1 takes key 9, and r = 10 takes
        // key 0.
        const uint32_t* src = encryption->roundKeys + 4 * (count - 1 - r);
        for (int c = 0; c < 4; ++c)
            tmp.roundKeys[4 * r + c] = (r == 0 || r == count - 1) ? src[c] : InvMixColumn(src[c]);
    }
    memset(tmp.roundKeys + 4 * count, 0, sizeof tmp.roundKeys - 4 * count * sizeof(uint32_t));
    tmp.roundKeyCount = count;
    *decryption = tmp;
    memset(&tmp, 0, sizeof tmp);
    return decryption;
}

// Encrypts one block without checking its arguments; callers must have passed the schedule through
// UsableCount. The whole input is loaded before the first output write, so both may be the same
// buffer.
void TableEncrypt(const KemAesKey* schedule, const uint8_t* input, uint8_t* output)
{
    const uint32_t* rk = schedule->roundKeys;
    const uint32_t rounds = schedule->roundKeyCount - 1;
    uint32_t s0 = KemReadLe32(input) ^ rk[0], s1 = KemReadLe32(input + 4) ^ rk[1];
    uint32_t s2 = KemReadLe32(input + 8) ^ rk[2], s3 = KemReadLe32(input + 12) ^ rk[3];
    const auto& te = kT.te;
    // With 11 round keys, rounds is 10: the loop does rounds 1 to 9 and the code after it does
    // round 10.
    for (uint32_t r = 1; r < rounds; ++r)
    {
        rk += 4;
        // Row r of a new column comes from the column r places to the right, which is the row
        // shift. The results go to t0..t3 first because all four columns still need the old
        // s0..s3.
        uint32_t t0 = te[0][s0 & 0xFF] ^ te[1][(s1 >> 8) & 0xFF] ^ te[2][(s2 >> 16) & 0xFF] ^ te[3][s3 >> 24] ^ rk[0];
        uint32_t t1 = te[0][s1 & 0xFF] ^ te[1][(s2 >> 8) & 0xFF] ^ te[2][(s3 >> 16) & 0xFF] ^ te[3][s0 >> 24] ^ rk[1];
        uint32_t t2 = te[0][s2 & 0xFF] ^ te[1][(s3 >> 8) & 0xFF] ^ te[2][(s0 >> 16) & 0xFF] ^ te[3][s1 >> 24] ^ rk[2];
        uint32_t t3 = te[0][s3 & 0xFF] ^ te[1][(s0 >> 8) & 0xFF] ^ te[2][(s1 >> 16) & 0xFF] ^ te[3][s2 >> 24] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint8_t* sb = kT.sbox;
    // The final round substitutes and shifts rows but does not mix columns, so it reads the plain
    // S-box instead of te.
    auto last = [sb](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t)sb[a & 0xFF] | (uint32_t)sb[(b >> 8) & 0xFF] << 8 | (uint32_t)sb[(c >> 16) & 0xFF] << 16 |
               (uint32_t)sb[d >> 24] << 24;
    };
    KemWriteLe32(output, last(s0, s1, s2, s3) ^ rk[0]);
    KemWriteLe32(output + 4, last(s1, s2, s3, s0) ^ rk[1]);
    KemWriteLe32(output + 8, last(s2, s3, s0, s1) ^ rk[2]);
    KemWriteLe32(output + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

bool TableEncryptBlock(const KemAesKey* schedule, const uint8_t* input, uint8_t* output)
{
    if (!schedule || !input || !output || !UsableCount(schedule->roundKeyCount))
        return false;
    TableEncrypt(schedule, input, output);
    return true;
}

// Needs a schedule from a set-decrypt-key function. An encryption schedule has the same counts and
// would pass the check, but would give wrong plaintext.
bool TableDecryptBlock(const KemAesKey* decryption, const uint8_t* input, uint8_t* output)
{
    if (!decryption || !input || !output || !UsableCount(decryption->roundKeyCount))
        return false;
    const uint32_t* rk = decryption->roundKeys;
    const uint32_t rounds = decryption->roundKeyCount - 1;
    uint32_t s0 = KemReadLe32(input) ^ rk[0], s1 = KemReadLe32(input + 4) ^ rk[1];
    uint32_t s2 = KemReadLe32(input + 8) ^ rk[2], s3 = KemReadLe32(input + 12) ^ rk[3];
    const auto& td = kT.td;
    for (uint32_t r = 1; r < rounds; ++r)
    {
        rk += 4;
        // Mirror image of the encryption round: row r comes from the column r places to the left,
        // so column 0 reads s0, s3, s2 and s1.
        uint32_t t0 = td[0][s0 & 0xFF] ^ td[1][(s3 >> 8) & 0xFF] ^ td[2][(s2 >> 16) & 0xFF] ^ td[3][s1 >> 24] ^ rk[0];
        uint32_t t1 = td[0][s1 & 0xFF] ^ td[1][(s0 >> 8) & 0xFF] ^ td[2][(s3 >> 16) & 0xFF] ^ td[3][s2 >> 24] ^ rk[1];
        uint32_t t2 = td[0][s2 & 0xFF] ^ td[1][(s1 >> 8) & 0xFF] ^ td[2][(s0 >> 16) & 0xFF] ^ td[3][s3 >> 24] ^ rk[2];
        uint32_t t3 = td[0][s3 & 0xFF] ^ td[1][(s2 >> 8) & 0xFF] ^ td[2][(s1 >> 16) & 0xFF] ^ td[3][s0 >> 24] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint8_t* ib = kT.inverseSbox;
    // As in encryption, the last round has no mixing and uses the plain inverse S-box.
    auto last = [ib](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t)ib[a & 0xFF] | (uint32_t)ib[(b >> 8) & 0xFF] << 8 | (uint32_t)ib[(c >> 16) & 0xFF] << 16 |
               (uint32_t)ib[d >> 24] << 24;
    };
    KemWriteLe32(output, last(s0, s3, s2, s1) ^ rk[0]);
    KemWriteLe32(output + 4, last(s1, s0, s3, s2) ^ rk[1]);
    KemWriteLe32(output + 8, last(s2, s1, s0, s3) ^ rk[2]);
    KemWriteLe32(output + 12, last(s3, s2, s1, s0) ^ rk[3]);
    return true;
}

// Adds 1 to the big-endian counter, moving left only while a byte wraps to 0: an ending of 01 FF
// becomes 02 00. Sixteen FF bytes wrap to all zeros.
inline void IncrementCounter(uint8_t* counter)
{
    for (int i = 15; i >= 0; --i)
        if (++counter[i] != 0)
            break;
}

// XORs the data with encrypted counter blocks, so the same call encrypts and decrypts, and both
// directions take an encryption schedule.
bool TableCtr(const KemAesKey* schedule, const uint8_t* counter, const uint8_t* input, uint8_t* output,
              size_t length)
{
    // Null data pointers are accepted for length 0, which then succeeds without work; the schedule
    // and counter are still required.
    if (!schedule || !counter || (length && (!input || !output)) || !UsableCount(schedule->roundKeyCount))
        return false;
    uint8_t ctr[16], stream[16];
    // Steps a private copy, leaving the caller's counter block untouched.
    memcpy(ctr, counter, 16);
    while (length > 0)
    {
        TableEncrypt(schedule, ctr, stream);
        // For 20 bytes, the first pass handles 16 and the second uses 4 bytes of its key stream
        // block and drops the rest.
        size_t n = length < 16 ? length : 16;
        for (size_t i = 0; i < n; ++i)
            output[i] = input[i] ^ stream[i];
        IncrementCounter(ctr);
        input += n;
        output += n;
        length -= n;
    }
    memset(stream, 0, sizeof stream);
    return true;
}

constexpr KemAesImplementation kTableImplementation = {TableSetEncryptKey, TableEncryptBlock, TableSetDecryptKey,
                                                       TableDecryptBlock, TableCtr};

// ----- AES instructions --------------------------------------------------------------------
#if KEM_AES_HAVE_AESNI

KEM_AESNI_TARGET inline __m128i LoadKey(const KemAesKey* schedule, uint32_t round)
{
    // The unaligned load is needed because roundKeys is only guaranteed the alignment of uint32_t.
    // On this little-endian processor the words lie in memory in the byte order the AES
    // instructions expect, so either implementation can read the other's schedules.
    return _mm_loadu_si128((const __m128i*)(schedule->roundKeys + 4 * round));
}

// SubWord(RotWord(w)) ^ rcon, or SubWord(w) alone, through the key-generation assist; its
// round constant is an immediate, hence the switch.
KEM_AESNI_TARGET uint32_t AssistWord(uint32_t w, uint8_t rcon, bool rotate)
{
    // The assist instruction leaves SubWord of lane 1 in result lane 0, and the rotated form XORed
    // with the constant in result lane 1.
    __m128i x = _mm_set_epi32(0, 0, (int)w, 0); // the word in lane 1
    __m128i r;
    // The cases are the ten constants that repeated XTime from 0x01 produces; a 128-bit key uses
    // all ten. The default serves the call with rcon 0, which reads the lane without a constant.
    switch (rcon)
    {
    case 0x01: r = _mm_aeskeygenassist_si128(x, 0x01); break;
    case 0x02: r = _mm_aeskeygenassist_si128(x, 0x02); break;
    case 0x04: r = _mm_aeskeygenassist_si128(x, 0x04); break;
    case 0x08: r = _mm_aeskeygenassist_si128(x, 0x08); break;
    case 0x10: r = _mm_aeskeygenassist_si128(x, 0x10); break;
    case 0x20: r = _mm_aeskeygenassist_si128(x, 0x20); break;
    case 0x40: r = _mm_aeskeygenassist_si128(x, 0x40); break;
    case 0x80: r = _mm_aeskeygenassist_si128(x, 0x80); break;
    case 0x1B: r = _mm_aeskeygenassist_si128(x, 0x1B); break;
    case 0x36: r = _mm_aeskeygenassist_si128(x, 0x36); break;
    default: r = _mm_aeskeygenassist_si128(x, 0x00); break;
    }
    // Shuffle 0x55 copies lane 1 into lane 0, where the conversion picks it up.
    return (uint32_t)_mm_cvtsi128_si32(rotate ? _mm_shuffle_epi32(r, 0x55) : r);
}

// Follows the same recurrence as TableSetEncryptKey and must produce an identical record; only the
// substitution step differs.
KEM_AESNI_TARGET KemAesKey* NiSetEncryptKey(KemAesKey* schedule, const uint8_t* key, uint32_t keyLength)
{
    if (!schedule || !key || (keyLength != 16 && keyLength != 24 && keyLength != 32))
        return nullptr;
    const uint32_t nk = keyLength / 4;
    const uint32_t rounds = nk + 6;
    const uint32_t total = 4 * (rounds + 1);
    uint32_t* w = schedule->roundKeys;
    memcpy(w, key, keyLength);
    uint8_t rcon = 0x01;
    for (uint32_t i = nk; i < total; ++i)
    {
        uint32_t temp = w[i - 1];
        if (i % nk == 0)
        {
            temp = AssistWord(temp, rcon, true);
            rcon = XTime(rcon);
        }
        else if (nk > 6 && i % nk == 4)
            temp = AssistWord(temp, 0, false);
        w[i] = w[i - nk] ^ temp;
    }
    memset(w + total, 0, sizeof schedule->roundKeys - total * sizeof(uint32_t));
    schedule->roundKeyCount = rounds + 1;
    return schedule;
}

// Builds the same reversed schedule as TableSetDecryptKey, with the inverse mixing done by the
// aesimc instruction.
KEM_AESNI_TARGET KemAesKey* NiSetDecryptKey(KemAesKey* decryption, const KemAesKey* encryption)
{
    if (!decryption || !encryption || !UsableCount(encryption->roundKeyCount))
        return nullptr;
    const uint32_t count = encryption->roundKeyCount;
    // All keys are collected here before the target is written, because decryption and encryption
    // may be the same record and the memset below would erase the source.
    __m128i keys[KEM_AES_MAX_ROUND_KEYS];
    for (uint32_t r = 0; r < count; ++r)
    {
        __m128i k = LoadKey(encryption, count - 1 - r);
        keys[r] = (r == 0 || r == count - 1) ? k : _mm_aesimc_si128(k);
    }
    memset(decryption->roundKeys, 0, sizeof decryption->roundKeys);
    for (uint32_t r = 0; r < count; ++r)
        _mm_storeu_si128((__m128i*)(decryption->roundKeys + 4 * r), keys[r]);
    decryption->roundKeyCount = count;
    return decryption;
}

// Expects a schedule already checked by its caller. aesenc does one full round including the key
// addition, and aesenclast omits the column mixing.
KEM_AESNI_TARGET inline __m128i NiEncrypt(const KemAesKey* schedule, __m128i x)
{
    const uint32_t last = schedule->roundKeyCount - 1;
    x = _mm_xor_si128(x, LoadKey(schedule, 0));
    for (uint32_t r = 1; r < last; ++r)
        x = _mm_aesenc_si128(x, LoadKey(schedule, r));
    return _mm_aesenclast_si128(x, LoadKey(schedule, last));
}

KEM_AESNI_TARGET bool NiEncryptBlock(const KemAesKey* schedule, const uint8_t* input, uint8_t* output)
{
    if (!schedule || !input || !output || !UsableCount(schedule->roundKeyCount))
        return false;
    _mm_storeu_si128((__m128i*)output, NiEncrypt(schedule, _mm_loadu_si128((const __m128i*)input)));
    return true;
}

// aesdec mixes columns before adding the round key, which is why it needs the transformed inner
// keys of a decryption schedule.
KEM_AESNI_TARGET bool NiDecryptBlock(const KemAesKey* decryption, const uint8_t* input, uint8_t* output)
{
    if (!decryption || !input || !output || !UsableCount(decryption->roundKeyCount))
        return false;
    const uint32_t last = decryption->roundKeyCount - 1;
    __m128i x = _mm_xor_si128(_mm_loadu_si128((const __m128i*)input), LoadKey(decryption, 0));
    for (uint32_t r = 1; r < last; ++r)
        x = _mm_aesdec_si128(x, LoadKey(decryption, r));
    _mm_storeu_si128((__m128i*)output, _mm_aesdeclast_si128(x, LoadKey(decryption, last)));
    return true;
}

// Counter blocks are kept byte-reversed, so the 128-bit big-endian counter is a pair of
// little-endian 64-bit lanes (low half in lane 0) that _mm_add_epi64 can step.
constexpr int kLanes = 8;

// Advances the counter, pointers and length through references. It returns when the data is used
// up or when, after a slow stretch, eight-block steps are possible again; NiCtrAll then calls it
// anew. The fixed round count gives rk a constant size.
template <int Rounds>
KEM_AESNI_CTR_TARGET void NiCtrBlocks(const KemAesKey* schedule, __m128i* counterLe, const uint8_t*& input,
                                  uint8_t*& output, size_t& length)
{
    // Reverses all 16 bytes. The arguments run from byte 15 down to byte 0, so result byte i is
    // source byte 15 - i. The mask is its own inverse and serves both directions.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i rk[Rounds + 1];
    for (int r = 0; r <= Rounds; ++r)
        rk[r] = LoadKey(schedule, (uint32_t)r);
    __m128i ctr = *counterLe;
    while (length >= 16 * kLanes)
    {
        // The fast path steps only the low half; near a carry, take the careful path below.
        if ((uint64_t)_mm_cvtsi128_si64(ctr) > UINT64_MAX - kLanes)
            break;
        // The highest low half accepted ends in F7: the eight blocks use F7 to FE and the step
        // leaves FF, so no lane wraps.
        __m128i x[kLanes];
        for (int k = 0; k < kLanes; ++k)
            x[k] = _mm_xor_si128(_mm_shuffle_epi8(_mm_add_epi64(ctr, _mm_set_epi64x(0, k)), reverse), rk[0]);
        // Takes all eight blocks through one round before starting the next. The blocks do not
        // depend on each other, so the processor can overlap their AES instructions.
        for (int r = 1; r < Rounds; ++r)
            for (int k = 0; k < kLanes; ++k)
                x[k] = _mm_aesenc_si128(x[k], rk[r]);
        for (int k = 0; k < kLanes; ++k)
        {
            x[k] = _mm_aesenclast_si128(x[k], rk[Rounds]);
            // Each block is read before the same offset is written, which keeps working in place
            // correct.
            __m128i in = _mm_loadu_si128((const __m128i*)(input + 16 * k));
            _mm_storeu_si128((__m128i*)(output + 16 * k), _mm_xor_si128(in, x[k]));
        }
        ctr = _mm_add_epi64(ctr, _mm_set_epi64x(0, kLanes));
        input += 16 * kLanes;
        output += 16 * kLanes;
        length -= 16 * kLanes;
    }
    // Handles one block at a time: the tail shorter than eight blocks, and blocks near a wrap of
    // the low half.
    while (length > 0)
    {
        __m128i x = _mm_xor_si128(_mm_shuffle_epi8(ctr, reverse), rk[0]);
        for (int r = 1; r < Rounds; ++r)
            x = _mm_aesenc_si128(x, rk[r]);
        x = _mm_aesenclast_si128(x, rk[Rounds]);
        if (length >= 16)
        {
            __m128i in = _mm_loadu_si128((const __m128i*)input);
            _mm_storeu_si128((__m128i*)output, _mm_xor_si128(in, x));
            input += 16;
            output += 16;
            length -= 16;
        }
        else
        {
            // A tail of 1 to 15 bytes goes through a local block, because a 16-byte load or store
            // would run past the caller's buffers.
            uint8_t stream[16];
            _mm_storeu_si128((__m128i*)stream, x);
            for (size_t i = 0; i < length; ++i)
                output[i] = input[i] ^ stream[i];
            memset(stream, 0, sizeof stream);
            length = 0;
        }
        // 128-bit increment: carry into the high lane when the low lane wraps.
        __m128i next = _mm_add_epi64(ctr, _mm_set_epi64x(0, 1));
        // A low half of 0 after adding 1 means it wrapped: low all ones with high 5 becomes low 0
        // with high 6.
        if (_mm_cvtsi128_si64(next) == 0)
            next = _mm_add_epi64(next, _mm_set_epi64x(1, 0));
        ctr = next;
        if (length >= 16 * kLanes && (uint64_t)_mm_cvtsi128_si64(ctr) <= UINT64_MAX - kLanes)
            break; // past the carry: back to the wide path
    }
    *counterLe = ctr;
}

// Repeats until the length is 0. It terminates because a call that cannot take the wide path
// encrypts at least one block on the careful path before it can return.
template <int Rounds>
KEM_AESNI_CTR_TARGET void NiCtrAll(const KemAesKey* schedule, __m128i counterLe, const uint8_t* input, uint8_t* output,
                               size_t length)
{
    while (length > 0)
        NiCtrBlocks<Rounds>(schedule, &counterLe, input, output, length);
}

KEM_AESNI_CTR_TARGET bool NiCtr(const KemAesKey* schedule, const uint8_t* counter, const uint8_t* input, uint8_t* output,
                            size_t length)
{
    if (!schedule || !counter || (length && (!input || !output)) || !UsableCount(schedule->roundKeyCount))
        return false;
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Turns the big-endian counter block into the reversed form that NiCtrBlocks steps. It is a
    // local value, so the caller's block stays unchanged.
    __m128i ctr = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)counter), reverse);
    // The count was checked above, so the default case can only be 15 round keys, that is 14
    // rounds.
    switch (schedule->roundKeyCount)
    {
    case 11: NiCtrAll<10>(schedule, ctr, input, output, length); break;
    case 13: NiCtrAll<12>(schedule, ctr, input, output, length); break;
    default: NiCtrAll<14>(schedule, ctr, input, output, length); break;
    }
    return true;
}

const KemAesImplementation kAesNiImplementation = {NiSetEncryptKey, NiEncryptBlock, NiSetDecryptKey, NiDecryptBlock,
                                                   NiCtr};
// For processors with AES instructions but no SSSE3. Pairing instruction-made schedules with the
// table counter mode works only because both implementations store schedules in the same form.
const KemAesImplementation kAesNiTableCtrImplementation = {NiSetEncryptKey, NiEncryptBlock, NiSetDecryptKey,
                                                           NiDecryptBlock, TableCtr};
#endif

// ----- Installed table and self-tests ---------------------------------------------------
KemAesImplementation g_installed = {};

// One known answer for kBlockPlaintext. Keys shorter than 32 bytes leave the rest of the array
// zero, and keyLength says how many bytes count.
struct BlockVector
{
    uint8_t key[32];
    uint32_t keyLength;
    uint8_t ciphertext[16];
};

const uint8_t kBlockPlaintext[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// FIPS 197 appendix C.1, C.2 and C.3.
const BlockVector kBlockVectors[3] = {
    {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
     16,
     {0x69, 0xC4, 0xE0, 0xD8, 0x6A, 0x7B, 0x04, 0x30, 0xD8, 0xCD, 0xB7, 0x80, 0x70, 0xB4, 0xC5, 0x5A}},
    {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
      0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
     24,
     {0xDD, 0xA9, 0x7C, 0xA4, 0x86, 0x4C, 0xDF, 0xE0, 0x6E, 0xAF, 0x70, 0xA0, 0xEC, 0x0D, 0x71, 0x91}},
    {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
      0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F},
     32,
     {0x8E, 0xA2, 0xB7, 0xCA, 0x51, 0x67, 0x45, 0xBF, 0xEA, 0xFC, 0x49, 0x90, 0x4B, 0x49, 0x60, 0x89}},
};

// One known answer for four counter blocks, starting at kCtrCounter and encrypting kCtrPlaintext.
struct CtrVector
{
    uint8_t key[32];
    uint32_t keyLength;
    uint8_t ciphertext[64];
};

// The last byte is FF, so the first increment already has to carry: FE FF becomes FF 00.
const uint8_t kCtrCounter[16] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
                                 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
const uint8_t kCtrPlaintext[64] = {
    0x6B, 0xC1, 0xBE, 0xE2, 0x2E, 0x40, 0x9F, 0x96, 0xE9, 0x3D, 0x7E, 0x11, 0x73, 0x93, 0x17, 0x2A,
    0xAE, 0x2D, 0x8A, 0x57, 0x1E, 0x03, 0xAC, 0x9C, 0x9E, 0xB7, 0x6F, 0xAC, 0x45, 0xAF, 0x8E, 0x51,
    0x30, 0xC8, 0x1C, 0x46, 0xA3, 0x5C, 0xE4, 0x11, 0xE5, 0xFB, 0xC1, 0x19, 0x1A, 0x0A, 0x52, 0xEF,
    0xF6, 0x9F, 0x24, 0x45, 0xDF, 0x4F, 0x9B, 0x17, 0xAD, 0x2B, 0x41, 0x7B, 0xE6, 0x6C, 0x37, 0x10};

// NIST SP 800-38A F.5.1 (CTR-AES128), F.5.3 (CTR-AES192) and F.5.5 (CTR-AES256).
const CtrVector kCtrVectors[3] = {
    {{0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C},
     16,
     {0x87, 0x4D, 0x61, 0x91, 0xB6, 0x20, 0xE3, 0x26, 0x1B, 0xEF, 0x68, 0x64, 0x99, 0x0D, 0xB6, 0xCE,
      0x98, 0x06, 0xF6, 0x6B, 0x79, 0x70, 0xFD, 0xFF, 0x86, 0x17, 0x18, 0x7B, 0xB9, 0xFF, 0xFD, 0xFF,
      0x5A, 0xE4, 0xDF, 0x3E, 0xDB, 0xD5, 0xD3, 0x5E, 0x5B, 0x4F, 0x09, 0x02, 0x0D, 0xB0, 0x3E, 0xAB,
      0x1E, 0x03, 0x1D, 0xDA, 0x2F, 0xBE, 0x03, 0xD1, 0x79, 0x21, 0x70, 0xA0, 0xF3, 0x00, 0x9C, 0xEE}},
    {{0x8E, 0x73, 0xB0, 0xF7, 0xDA, 0x0E, 0x64, 0x52, 0xC8, 0x10, 0xF3, 0x2B,
      0x80, 0x90, 0x79, 0xE5, 0x62, 0xF8, 0xEA, 0xD2, 0x52, 0x2C, 0x6B, 0x7B},
     24,
     {0x1A, 0xBC, 0x93, 0x24, 0x17, 0x52, 0x1C, 0xA2, 0x4F, 0x2B, 0x04, 0x59, 0xFE, 0x7E, 0x6E, 0x0B,
      0x09, 0x03, 0x39, 0xEC, 0x0A, 0xA6, 0xFA, 0xEF, 0xD5, 0xCC, 0xC2, 0xC6, 0xF4, 0xCE, 0x8E, 0x94,
      0x1E, 0x36, 0xB2, 0x6B, 0xD1, 0xEB, 0xC6, 0x70, 0xD1, 0xBD, 0x1D, 0x66, 0x56, 0x20, 0xAB, 0xF7,
      0x4F, 0x78, 0xA7, 0xF6, 0xD2, 0x98, 0x09, 0x58, 0x5A, 0x97, 0xDA, 0xEC, 0x58, 0xC6, 0xB0, 0x50}},
    {{0x60, 0x3D, 0xEB, 0x10, 0x15, 0xCA, 0x71, 0xBE, 0x2B, 0x73, 0xAE, 0xF0, 0x85, 0x7D, 0x77, 0x81,
      0x1F, 0x35, 0x2C, 0x07, 0x3B, 0x61, 0x08, 0xD7, 0x2D, 0x98, 0x10, 0xA3, 0x09, 0x14, 0xDF, 0xF4},
     32,
     {0x60, 0x1E, 0xC3, 0x13, 0x77, 0x57, 0x89, 0xA5, 0xB7, 0xA7, 0xF5, 0x04, 0xBB, 0xF3, 0xD2, 0x28,
      0xF4, 0x43, 0xE3, 0xCA, 0x4D, 0x62, 0xB5, 0x9A, 0xCA, 0x84, 0xE9, 0x90, 0xCA, 0xCA, 0xF5, 0xC5,
      0x2B, 0x09, 0x30, 0xDA, 0xA2, 0x3D, 0xE9, 0x4C, 0xE8, 0x70, 0x17, 0xBA, 0x2D, 0x84, 0x98, 0x8D,
      0xDF, 0xC9, 0xC5, 0x8D, 0xB6, 0x7A, 0xAD, 0xA6, 0x13, 0xC2, 0xDD, 0x08, 0x45, 0x79, 0x41, 0xA6}},
};

// ORs all bytes together, so a single set bit anywhere makes the result non-zero. A size of 0
// counts as zero.
bool IsZero(const void* p, size_t n)
{
    const uint8_t* b = (const uint8_t*)p;
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i)
        acc |= b[i];
    return acc == 0;
}
} // namespace

// Runs each vector through the given entry points, independent of what is installed. Once a step
// fails, ok stays false and the short-circuit skips the remaining calls, so later steps do not
// work on schedules that were not made.
bool KemAesSelfTestImplementation(const KemAesImplementation* impl)
{
    // An empty table is refused here, which is how KemAesSelfTest returns false when nothing is
    // installed.
    if (!impl || !impl->setEncryptKey || !impl->encryptBlock || !impl->setDecryptKey || !impl->decryptBlock ||
        !impl->ctr)
        return false;
    bool ok = true;
    for (const BlockVector& v : kBlockVectors)
    {
        KemAesKey enc, dec;
        uint8_t out[16], back[16];
        // Comparing with &enc checks the contract that the setter returns the record it was given,
        // not merely something non-null.
        ok = ok && impl->setEncryptKey(&enc, v.key, v.keyLength) == &enc;
        ok = ok && impl->encryptBlock(&enc, kBlockPlaintext, out) && memcmp(out, v.ciphertext, 16) == 0;
        // The decryption schedule is derived from enc, so this must run before enc is wiped below.
        ok = ok && impl->setDecryptKey(&dec, &enc) == &dec;
        ok = ok && impl->decryptBlock(&dec, v.ciphertext, back) && memcmp(back, kBlockPlaintext, 16) == 0;
        // Outside the ok chain, so both schedules are wiped even after a failure; the check that
        // follows covers the whole record, including the round-key count.
        KemAesKeyZeroize(&enc);
        KemAesKeyZeroize(&dec);
        ok = ok && IsZero(&enc, sizeof enc) && IsZero(&dec, sizeof dec);
    }
    for (const CtrVector& v : kCtrVectors)
    {
        KemAesKey enc;
        uint8_t out[64], back[64];
        ok = ok && impl->setEncryptKey(&enc, v.key, v.keyLength) == &enc;
        ok = ok && impl->ctr(&enc, kCtrCounter, kCtrPlaintext, out, 64) && memcmp(out, v.ciphertext, 64) == 0;
        // Decrypts by the same operation. Passing kCtrCounter again works because ctr leaves the
        // counter block unmodified.
        ok = ok && impl->ctr(&enc, kCtrCounter, v.ciphertext, back, 64) && memcmp(back, kCtrPlaintext, 64) == 0;
        KemAesKeyZeroize(&enc);
    }
    return ok;
}

const KemAesImplementation* KemAesGetTableImplementation() { return &kTableImplementation; }

const KemAesImplementation* KemAesGetAesNiImplementation()
{
#if KEM_AES_HAVE_AESNI
    // The checks run before a pointer is handed out, since executing an unsupported instruction
    // would fault.
    if (!KemCpuHasAesNi())
        return nullptr;
    return KemCpuHasSsse3() ? &kAesNiImplementation : &kAesNiTableCtrImplementation;
#else
    return nullptr;
#endif
}

// Clears the table first and fills it only after the self-test, so a failure leaves the module
// refusing calls. g_installed is a plain struct without a lock, so installing or clearing must not
// overlap with other calls.
bool KemAesInitialize()
{
    g_installed = KemAesImplementation{};
    const KemAesImplementation* impl = KemAesGetAesNiImplementation();
    if (!impl)
        impl = KemAesGetTableImplementation();
    // If the AES-instruction version fails its test, initialisation fails; the lookup tables are
    // tried only when that version is unavailable.
    if (!KemAesSelfTestImplementation(impl))
        return false;
    // Copies the five function pointers, so later calls go through g_installed rather than through
    // impl.
    g_installed = *impl;
    return true;
}

// Null entry points are what the wrappers below test for, so calls made after this return null or
// false. Existing schedules are not wiped.
void KemAesUninitialize() { g_installed = KemAesImplementation{}; }

bool KemAesSelfTest() { return KemAesSelfTestImplementation(&g_installed); }

KemAesKey* KemAesSetEncryptKey(KemAesKey* schedule, const uint8_t* key, uint32_t keyLength)
{
    // The null test covers the time before installation and after clearing; argument checks are
    // left to the implementation.
    return g_installed.setEncryptKey ? g_installed.setEncryptKey(schedule, key, keyLength) : nullptr;
}

bool KemAesEncryptBlock(const KemAesKey* schedule, const uint8_t* input, uint8_t* output)
{
    return g_installed.encryptBlock && g_installed.encryptBlock(schedule, input, output);
}

KemAesKey* KemAesSetDecryptKey(KemAesKey* decryption, const KemAesKey* encryption)
{
    return g_installed.setDecryptKey ? g_installed.setDecryptKey(decryption, encryption) : nullptr;
}

bool KemAesDecryptBlock(const KemAesKey* decryption, const uint8_t* input, uint8_t* output)
{
    return g_installed.decryptBlock && g_installed.decryptBlock(decryption, input, output);
}

bool KemAesCtr(const KemAesKey* schedule, const uint8_t* counter, const uint8_t* input, uint8_t* output,
               size_t length)
{
    // With no entry point installed, the && stops before the call and the output stays untouched.
    return g_installed.ctr && g_installed.ctr(schedule, counter, input, output, length);
}

// Works without an installed implementation, so schedules can still be wiped after
// KemAesUninitialize. The count becomes 0, which UsableCount refuses, so a wiped record cannot be
// used for encryption by mistake. Null is ignored.
void KemAesKeyZeroize(KemAesKey* schedule)
{
    if (schedule)
        KemMemoryWipe(schedule, sizeof *schedule);
}

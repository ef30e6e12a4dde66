// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/transport/KemMd5.h"

#include <cstring>

#include "Os/KemByteOrder.h"
#include "Os/KemMemory.h"

namespace
{

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32_t Rotate(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

void Compress(KemMd5Context* ctx, const uint8_t* block)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = KemReadLe32(block + 4 * i);
    uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
    for (int i = 0; i < 64; ++i)
    {
        uint32_t f;
        int g;
        if (i < 16)
        {
            f = (b & c) | (~b & d);
            g = i;
        }
        else if (i < 32)
        {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        }
        else if (i < 48)
        {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        }
        else
        {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotate(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    }
    ctx->a += a;
    ctx->b += b;
    ctx->c += c;
    ctx->d += d;
}

} // namespace

void KemMd5Init(KemMd5Context* context)
{
    memset(context, 0, sizeof(*context));
    context->a = 0x67452301;
    context->b = 0xefcdab89;
    context->c = 0x98badcfe;
    context->d = 0x10325476;
    context->position = 0;
}

bool KemMd5Update(KemMd5Context* context, const void* bytes, size_t length)
{
    if (context->position < 0)
        return false;
    if (length == 0)
        return true;
    // The bit count is 64 bits: refuse a message that would pass it.
    uint64_t count = ((uint64_t)context->countHigh << 32) | context->countLow;
    if (length > (UINT64_MAX >> 3) || (uint64_t)length * 8 > UINT64_MAX - count)
        return false;
    count += (uint64_t)length * 8;
    context->countLow = (uint32_t)count;
    context->countHigh = (uint32_t)(count >> 32);

    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    size_t fill = (size_t)context->position;
    if (fill)
    {
        size_t take = KEM_MD5_BLOCK_SIZE - fill;
        if (take > length)
            take = length;
        memcpy(context->buffer + fill, in, take);
        fill += take;
        in += take;
        length -= take;
        if (fill < KEM_MD5_BLOCK_SIZE)
        {
            context->position = (int32_t)fill;
            return true;
        }
        Compress(context, context->buffer);
        fill = 0;
    }
    for (; length >= KEM_MD5_BLOCK_SIZE; in += KEM_MD5_BLOCK_SIZE, length -= KEM_MD5_BLOCK_SIZE)
        Compress(context, in);
    memcpy(context->buffer, in, length);
    context->position = (int32_t)length;
    return true;
}

bool KemMd5Final(KemMd5Context* context, uint8_t* digest)
{
    if (context->position < 0)
        return false;
    size_t fill = (size_t)context->position;
    context->buffer[fill++] = 0x80;
    if (fill > 56)
    {
        memset(context->buffer + fill, 0, KEM_MD5_BLOCK_SIZE - fill);
        Compress(context, context->buffer);
        fill = 0;
    }
    memset(context->buffer + fill, 0, 56 - fill);
    KemWriteLe32(context->buffer + 56, context->countLow);
    KemWriteLe32(context->buffer + 60, context->countHigh);
    Compress(context, context->buffer);
    KemWriteLe32(digest, context->a);
    KemWriteLe32(digest + 4, context->b);
    KemWriteLe32(digest + 8, context->c);
    KemWriteLe32(digest + 12, context->d);
    memset(context->buffer, 0, sizeof(context->buffer));
    context->position = -1;
    return true;
}

void KemMd5Clear(KemMd5Context* context)
{
    KemMemoryWipe(context, sizeof(*context)); // key-derived state
    context->position = -1;
}

void KemMd5Copy(KemMd5Context* destination, const KemMd5Context* source)
{
    memcpy(destination, source, sizeof(*destination));
}

bool KemMd5Digest(const void* bytes, size_t length, uint8_t* digest)
{
    KemMd5Context context;
    KemMd5Init(&context);
    bool ok = KemMd5Update(&context, bytes, length) && KemMd5Final(&context, digest);
    KemMd5Clear(&context);
    return ok;
}

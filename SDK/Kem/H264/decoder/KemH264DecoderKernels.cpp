/*
 * Averages two pictures and adds DC-only residuals to blocks, each in a portable form and an SSE2
 * form that produce the same bytes. Callers go through the global KemH264DecoderKernels table, so
 * the form is chosen once at start-up and not at each call. Start-up runs kTable in order: the
 * codec common module first, then Start, which fetches the log category and fills the table for
 * the tier that module reports.
 */
#include "H264/decoder/KemH264DecoderKernels.h"

#include <emmintrin.h>

#include <cstring>

#include "H264/common/KemH264CodecCommon.h"
#include "H264/decoder/KemH264DecoderConfig.h"
#include "H264/common/KemH264Reconstruction.h"
#include "Os/KemInit.h"

// The initialisers are positional and must follow the field order of the struct. The two AddDc
// entries share one function type, so swapping them would still compile.
KemH264DecoderKernelTable KemH264DecoderKernels = {KemH264AveragePictureC, KemH264ClearResidualBuffersC,
                                                   KemH264AddDc4x4C, KemH264AddDc8x8C};

namespace
{
inline uint8_t Avg(uint8_t a, uint8_t b)
{
    // The operands promote to int, so 255 + 255 + 1 = 511 does not wrap before the shift. Halves
    // round up: 1 and 2 give 2.
    return uint8_t((a + b + 1) >> 1);
}

// One 2 × 2 luma block and its two chroma samples: block column i of pair row j.
inline void AverageBlock(uint8_t* const dst[3], const int32_t dstStride[3], const uint8_t* const a[3],
                         const int32_t aStride[3], const uint8_t* const b[3], const int32_t bStride[3], int32_t i,
                         int32_t j)
{
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 2; ++c)
        {
            // Block i = 3 of pair row j = 1 covers luma columns 6 and 7 of rows 2 and 3, and the
            // chroma sample at column 3, row 1.
            const int32_t x = 2 * i + c, y = 2 * j + r;
            dst[0][y * dstStride[0] + x] = Avg(a[0][y * aStride[0] + x], b[0][y * bStride[0] + x]);
        }
    for (int32_t p = 1; p < 3; ++p)
        dst[p][j * dstStride[p] + i] = Avg(a[p][j * aStride[p] + i], b[p][j * bStride[p] + i]);
}

inline void AddDcC(uint8_t* block, int32_t stride, int32_t dc, int32_t size)
{
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            // The sum is formed in int, so it can leave the byte range before clipping: 250 + 10 =
            // 260 is stored as 255, and 5 - 9 = -4 as 0.
            const int32_t v = block[y * stride + x] + dc;
            block[y * stride + x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
}

// The DC as a saturating byte addition and subtraction: one of the two is zero. Beyond ±255
// every sum clips, which the clamped bytes give as well.
inline void DcBytes(int32_t dc, __m128i* add, __m128i* sub)
{
    // Without the clamp the cast to char would keep only the low eight bits, turning 300 into 44.
    // With dc = -20, add is 0 and sub is 20 in each byte: sample 15 becomes 0 and sample 200
    // becomes 180.
    const int32_t clamped = dc < -255 ? -255 : (dc > 255 ? 255 : dc);
    *add = _mm_set1_epi8(char(clamped > 0 ? clamped : 0));
    *sub = _mm_set1_epi8(char(clamped < 0 ? -clamped : 0));
}

bool Start()
{
    KemH264DecoderGetLogCategory();
    KemH264DecoderSelectKernels();
    return true;
}

// The order matters: Start asks the codec common module for its kernel tier, so that module has to
// be up first. Start has no counterpart, and the selected kernels stay in the table after
// uninitialising.
const KemInitTableEntry kTable[] = {
    {KemH264CodecCommonInitialize, KemH264CodecCommonUninitialize},
    {Start, nullptr},
};
// Initialize and Uninitialize must pass this same counter, so that their calls are counted against
// each other.
int g_counter = 0;
} // namespace

void KemH264AveragePictureC(uint8_t* const dst[3], const int32_t dstStride[3], const uint8_t* const a[3],
                            const int32_t aStride[3], const uint8_t* const b[3], const int32_t bStride[3],
                            int32_t width, int32_t height)
{
    for (int32_t j = 0; j < height / 2; ++j)
        for (int32_t i = 0; i < width / 2; ++i)
            AverageBlock(dst, dstStride, a, aStride, b, bStride, i, j);
}

void KemH264AveragePictureSse2(uint8_t* const dst[3], const int32_t dstStride[3], const uint8_t* const a[3],
                               const int32_t aStride[3], const uint8_t* const b[3], const int32_t bStride[3],
                               int32_t width, int32_t height)
{
    const int32_t blocks = width / 2;
    for (int32_t j = 0; j < height / 2; ++j)
    {
        // Declared outside the vector loop so that the scalar loop resumes where it stopped. A
        // width of 70 gives 35 blocks: two vector steps cover 32 and the scalar loop does the last
        // 3.
        int32_t i = 0;
        // 16 blocks per step: 32 luma bytes of each of the two rows, 16 bytes of each chroma row.
        for (; i + 16 <= blocks; i += 16)
        {
            for (int32_t r = 0; r < 2; ++r)
            {
                const int32_t y = 2 * j + r, x = 2 * i;
                for (int32_t half = 0; half < 32; half += 16)
                {
                    const __m128i va =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(a[0] + y * aStride[0] + x + half));
                    const __m128i vb =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b[0] + y * bStride[0] + x + half));
                    // _mm_avg_epu8 computes (a + b + 1) >> 1 for each byte, exactly what Avg does,
                    // so the vector and scalar columns agree. Loads and stores are the unaligned
                    // forms because neither the planes nor the strides promise 16-byte alignment.
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[0] + y * dstStride[0] + x + half),
                                     _mm_avg_epu8(va, vb));
                }
            }
            for (int32_t p = 1; p < 3; ++p)
            {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a[p] + j * aStride[p] + i));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b[p] + j * bStride[p] + i));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[p] + j * dstStride[p] + i), _mm_avg_epu8(va, vb));
            }
        }
        for (; i < blocks; ++i)
            AverageBlock(dst, dstStride, a, aStride, b, bStride, i, j);
    }
}

void KemH264AddDc4x4C(uint8_t* block, int32_t stride, int32_t dc)
{
    AddDcC(block, stride, dc, 4);
}

void KemH264AddDc8x8C(uint8_t* block, int32_t stride, int32_t dc)
{
    AddDcC(block, stride, dc, 8);
}

void KemH264AddDc4x4Sse2(uint8_t* block, int32_t stride, int32_t dc)
{
    __m128i add, sub;
    DcBytes(dc, &add, &sub);
    for (int32_t y = 0; y < 4; ++y)
    {
        uint8_t* row = block + y * stride;
        int32_t word;
        // Exactly four bytes are read and written back, since a wider store would overwrite the
        // samples to the right of the block. memcpy also avoids any alignment demand on row.
        memcpy(&word, row, sizeof word);
        const __m128i v = _mm_subs_epu8(_mm_adds_epu8(_mm_cvtsi32_si128(word), add), sub);
        word = _mm_cvtsi128_si32(v);
        memcpy(row, &word, sizeof word);
    }
}

void KemH264AddDc8x8Sse2(uint8_t* block, int32_t stride, int32_t dc)
{
    __m128i add, sub;
    DcBytes(dc, &add, &sub);
    for (int32_t y = 0; y < 8; ++y)
    {
        __m128i* row = reinterpret_cast<__m128i*>(block + y * stride);
        _mm_storel_epi64(row, _mm_subs_epu8(_mm_adds_epu8(_mm_loadl_epi64(row), add), sub));
    }
}

void KemH264DecoderKernelTableLoad(KemH264DecoderKernelTable* table, KemH264CodecKernelTier maxTier)
{
    // Each field gets its portable kernel first, so the table is complete even when no vector tier
    // applies.
    table->averagePicture = KemH264AveragePictureC;
    table->clearResidualBuffers = KemH264ClearResidualBuffersC;
    table->addDc4x4 = KemH264AddDc4x4C;
    table->addDc8x8 = KemH264AddDc8x8C;
    // maxTier is the caller's limit and the second test is what the processor offers; both must
    // allow SSE2.
    if (maxTier >= KemH264CodecKernelTierSse2 && KemH264CodecKernelTierAvailable(KemH264CodecKernelTierSse2))
    {
        table->averagePicture = KemH264AveragePictureSse2;
        table->clearResidualBuffers = KemH264ClearResidualBuffersSse2;
        table->addDc4x4 = KemH264AddDc4x4Sse2;
        table->addDc8x8 = KemH264AddDc8x8Sse2;
    }
}

void KemH264DecoderSelectKernels()
{
    // Returning here leaves the table as it stands, which is the portable set from its initialiser
    // unless something loaded it before.
    if (KemH264CodecCommonPortableKernelsForced())
        return;
    KemH264DecoderKernelTableLoad(&KemH264DecoderKernels, KemH264CodecCommonKernelTier());
}

bool KemH264DecoderInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter);
}

void KemH264DecoderUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter);
}

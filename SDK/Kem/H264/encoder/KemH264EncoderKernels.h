// KemH264EncoderKernels: the encoder module's start-up and the kernels only the encoder's
// macroblock coding uses: the quarter-sample block average of the motion search and of the
// prediction from half-sample planes, the motion search's SAD against such an average, and the
// 4 × 4 inverse transform of the encoder's
// reconstruction, the chroma residual, the chroma intra prediction and the flatness scan of the
// intra decision, the magnitude sums of the residual blocks (the proof that a block quantises to
// nothing), the SADs of the 4 × 4 intra modes,
// each with a portable and an SSE2 form (the SAD, the scan and the sums also an AVX2 one); plus the
// macroblock address table and Clip3. Constant-initialised with the portable kernels; the
// start-up installs the vector forms up to KemH264CodecCommonKernelTier() before any encoder
// thread runs (portable when KEM_H264_PORTABLE_KERNELS forces it).
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/x86/KemH264KernelsSse2.h"

struct KemH264MbRecord;
struct KemH264EncMacroblock;

// The residual of an 8 × 8 chroma block: source minus prediction as the four 4 × 4 blocks of
// the block in raster order (16 values each, rows of 4, at blocks + 16j) and each block's sum of
// its 16 differences in dc[j].
typedef void (*KemH264ChromaResidualFunc)(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                                          int32_t predictionStride, int16_t* blocks, int16_t* dc);
// One 8 × 8 chroma plane's intra prediction as KemH264PredictIntraChroma gives it (modes 0 to 3;
// 32 and nothing written for another mode).
struct KemH264FastIntraScan;
// The fast intra scan of a 16 × 16 source block (KemH264ScanFastIntra).
typedef void (*KemH264ScanFastIntraFunc)(const uint8_t* source, int32_t stride, KemH264FastIntraScan* scan);
typedef uint32_t (*KemH264IntraChromaFunc)(const uint8_t* samples, int32_t stride, uint8_t* out, int32_t outStride,
                                           uint32_t flags, uint32_t mode);
// The magnitude sums of a macroblock's residual blocks: sums[0 … 15] those of the 16 luma 4 × 4
// blocks of a luma area (quadrant order, KemH264EncMacroblock's layout), sums[16 … 23] those of
// the 8 chroma blocks of a chroma area (16 values each); each min(65535, Σ min(|v|, 32767)).
typedef void (*KemH264BlockAbsSumsFunc)(const int16_t* luma, const int16_t* chroma, uint16_t* sums);
// The 4 × 4 intra decision's distortions: for each mode m (0 … 8) whose bit is set in modes,
// sads[m] = the SAD of the 4 × 4 source block (row step sourceStride) against the mode's
// prediction from the prepared edge (KemH264PredictIntra4x4FromEdge's samples); the other
// entries are left as they are.
struct KemH264Intra4x4Edge;
typedef void (*KemH264Intra4x4SadsFunc)(const KemH264Intra4x4Edge* edge, const uint8_t* source, int32_t sourceStride,
                                        uint32_t modes, uint16_t* sads);

struct KemH264EncoderKernelTable
{
    KemH264AverageBlocksFunc quarterPelAverage;            // 0: dst = (a + b + 1) >> 1, the sources sharing a stride
    KemH264CoeffBlockFunc inverseTransform4x4;             // 1: clause 8.5.12.2, rows first, final (x + 32) >> 6
    KemH264CoeffBlockFunc inverseTransform4x4ColumnsFirst; // 2: the same for blocks stored transposed
    KemH264AverageSadFunc quarterPelSad;                   // 3: SAD against slot 0's average, the average never stored
    KemH264ChromaResidualFunc chromaResidual;              // 4: 8 × 8 chroma residual as 4 × 4 blocks and sums
    KemH264IntraChromaFunc predictIntraChroma;             // 5: the chroma intra decision's predictions
    KemH264ScanFastIntraFunc scanFastIntra;                // 6: the flatness scan of the fast intra decision
    KemH264BlockAbsSumsFunc blockAbsSums;                  // 7: the residual blocks' magnitude sums
    KemH264Intra4x4SadsFunc intra4x4Sads;                  // 8: the 4 × 4 intra modes' SADs
};

enum : int32_t
{
    KemH264EncoderKernelSlotCount = 9
};
static_assert(sizeof(KemH264EncoderKernelTable) == KemH264EncoderKernelSlotCount * sizeof(void (*)()),
              "the encoder kernel table is exactly its function pointers");

extern KemH264EncoderKernelTable KemH264EncoderKernels;

// SSE2 forms (same results as KemH264QuarterPelAverageC, KemH264QuarterPelSadC and
// KemH264InvTransform4x4 for every
// input: the transform keeps 32-bit intermediates).
void KemH264QuarterPelAverageSse2(const uint8_t* a, const uint8_t* b, int32_t srcStride, uint8_t* dst,
                                  int32_t dstStride, int32_t width, int32_t height);
uint32_t KemH264QuarterPelSadSse2(const uint8_t* src, int32_t srcStride, const uint8_t* a, const uint8_t* b,
                                  int32_t stride, int32_t width, int32_t height);
// The AVX2 form of slot 3, installed over the SSE2 one with the AVX2 tier.
uint32_t KemH264QuarterPelSadAvx2(const uint8_t* src, int32_t srcStride, const uint8_t* a, const uint8_t* b,
                                  int32_t stride, int32_t width, int32_t height);
// The portable chroma residual and its SSE2 form (16-bit sums: at most 16 × 255 in magnitude).
void KemH264ChromaResidualC(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                            int32_t predictionStride, int16_t* blocks, int16_t* dc);
void KemH264ChromaResidualSse2(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                               int32_t predictionStride, int16_t* blocks, int16_t* dc);
// The SSE2 form of slot 5 (the portable one is KemH264PredictIntraChroma): the plane mode in
// 16-bit lanes, which hold every intermediate of 8-bit samples (|value| < 2^15), the others as
// whole rows.
uint32_t KemH264PredictIntraChromaSse2(const uint8_t* samples, int32_t stride, uint8_t* out, int32_t outStride,
                                       uint32_t flags, uint32_t mode);

// The portable, SSE2 and AVX2 forms of slot 7.
void KemH264BlockAbsSumsC(const int16_t* luma, const int16_t* chroma, uint16_t* sums);
void KemH264BlockAbsSumsSse2(const int16_t* luma, const int16_t* chroma, uint16_t* sums);
void KemH264BlockAbsSumsAvx2(const int16_t* luma, const int16_t* chroma, uint16_t* sums);

// The portable, SSE2 (the prediction gathered in two words, one byte SAD) and AVX2 (the
// prediction gathered by byte shuffles of the edge) forms of slot 8.
void KemH264Intra4x4SadsC(const KemH264Intra4x4Edge* edge, const uint8_t* source, int32_t sourceStride,
                          uint32_t modes, uint16_t* sads);
void KemH264Intra4x4SadsSse2(const KemH264Intra4x4Edge* edge, const uint8_t* source, int32_t sourceStride,
                             uint32_t modes, uint16_t* sads);
void KemH264Intra4x4SadsAvx2(const KemH264Intra4x4Edge* edge, const uint8_t* source, int32_t sourceStride,
                             uint32_t modes, uint16_t* sads);

// Gives a macroblock work record its inverse 4 × 4 transform from the encoder kernel table: the
// columns-first form when columnsFirst is set (coefficient blocks stored transposed), else the
// rows-first one.
void KemH264EncSelectInverseTransform(KemH264EncMacroblock* mb, bool columnsFirst);

// Fills a table with the portable kernels, then the forms of every tier up to maxTier that the
// processor offers.
void KemH264EncoderKernelTableLoad(KemH264EncoderKernelTable* table, KemH264CodecKernelTier maxTier);

// The encoder module's counted start-up: the codec core (utilities, whose version word is the
// encoder's release number, log, operating system, video), the encoder's four log categories,
// then the kernels, which also become the average KemH264PredictLumaFromHalfSamplePlanes uses.
// False, with nothing left started, when a module below fails.
bool KemH264EncoderInitialize();
void KemH264EncoderUninitialize();

// The encoder's log categories.
int KemH264EncoderStsGetLogCategory();        // "KemH264EncoderSts"
int KemH264S0RateControlGetLogCategory();     // "KemH264S0RateControl"
int KemH264EncoderSettingsGetLogCategory();   // "KemH264EncoderSettings"
int KemH264EncoderAppSharingGetLogCategory(); // "KemH264EncoderAppSharing"

// Writes each macroblock record's luma offset 16x + 16y × lumaStride and chroma offset
// 8x + 8y × chromaStride (its reconstruction offsets), raster order, width × height macroblocks.
void KemH264MbAddressTableInit(uint32_t widthInMbs, uint32_t heightInMbs, KemH264MbRecord* records, int32_t lumaStride,
                               int32_t chromaStride);

// value clamped into [low, high] (H.264 Clip3).
inline int32_t KemH264Clip3(int32_t low, int32_t high, int32_t value)
{
    return value < low ? low : value > high ? high : value;
}

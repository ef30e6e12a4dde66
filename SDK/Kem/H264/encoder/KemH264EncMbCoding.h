// KemH264EncMbCoding: the macroblock coder's choice between skip, inter and intra coding: its
// per-QP tables (intra-check thresholds by the layer's intra skip mode, the forced-intra
// threshold, the intra 4 × 4 fast-mode bias), the fast intra scan that restricts the intra
// modes of flat source blocks, and the comparison of the inter cost against the intra cost.
#pragma once

#include <cstdint>

// Intra-check threshold by intra skip mode (0 … 4) and QP: intra is evaluated in a P slice only
// when the inter cost or twice the chroma SAD of the inter prediction exceeds it.
extern const uint32_t KemH264IntraCheckThreshold[5][52];
// An inter cost above this selects intra without comparison.
extern const uint16_t KemH264ForcedIntraThreshold[52];
// Added to the intra 4 × 4 total in the fast intra mode.
extern const uint16_t KemH264Intra4x4FastBias[52];
// Activity below which a 4 × 4 source block counts as flat in a direction.
enum : int32_t
{
    KemH264FlatnessThreshold = 10
};

// The fast intra scan of a macroblock's source: per 4 × 4 block (8 × 8-quadrant order) the intra
// 4 × 4 modes worth trying (bit k for mode k), and the number of blocks flat both ways,
// vertically (columns nearly constant) and horizontally.
struct KemH264FastIntraScan
{
    uint16_t modeMasks[16];
    uint32_t flatBoth;
    uint32_t flatVertical;
    uint32_t flatHorizontal;
};
// Scans the 16 × 16 source block at `source`: a block flat both ways tries DC only, vertically
// flat vertical and DC, horizontally flat horizontal and DC; otherwise a flat down-left diagonal
// adds modes 3, 7, 8 and a flat down-right diagonal 4, 5, 6 (with DC), and neither all nine.
void KemH264ScanFastIntra(const uint8_t* source, int32_t stride, KemH264FastIntraScan* scan);
// Its SSE2 form (slot 6 of the encoder kernel table, whose portable form is the above).
void KemH264ScanFastIntraSse2(const uint8_t* source, int32_t stride, KemH264FastIntraScan* scan);
// Its AVX2 form: the SSE2 form's measures on a whole block row (both halves) per register.
void KemH264ScanFastIntraAvx2(const uint8_t* source, int32_t stride, KemH264FastIntraScan* scan);

// Whether intra 4 × 4 is evaluated: always in the full mode (0), never for modes 2 and above, and
// in the fast mode (1) only when each of the three flat counts is below 12.
bool KemH264Intra4x4Evaluated(uint32_t intraCodingMode, const KemH264FastIntraScan* scan);
// The intra 16 × 16 modes allowed (bit 0 vertical, 1 horizontal, 2 DC, 3 plane) when the scan
// skipped intra 4 × 4: DC only when 12 or more blocks are flat both ways, else vertical and DC
// when 12 or more are vertically flat, else horizontal and DC. Adds one penalty step.
uint32_t KemH264RestrictIntra16x16(const KemH264FastIntraScan* scan, uint32_t* penaltySteps);

// Whether a P-slice macroblock with inter cost interCost and inter chroma SAD chromaSad tries
// intra at all.
bool KemH264IntraCheckWanted(uint32_t intraSkipMode, uint32_t qp, uint32_t interCost, uint32_t chromaSad);
// The intra cost M of a P-slice macroblock: luma cost + λ × the ue(v) length of its mb_type (5
// for intra 4 × 4, 6 + the 16 × 16 mode) + chroma cost. intra4x4: the luma decision's kind.
uint32_t KemH264IntraMbCost(bool intra4x4, uint32_t mode16x16, uint32_t lumaCost, uint32_t chromaCost, uint32_t lambda);
// The weighing of inter cost L against intra cost M: L counts as the largest value when it is
// above the forced-intra threshold or four times the intra chroma cost is below the inter chroma
// SAD, else L + chromaSad; intra when that is at least M.
bool KemH264PreferIntra(uint32_t interCost, uint32_t chromaSad, uint32_t chromaIntraCost, uint32_t intraCost,
                        uint32_t qp);
// Whether inter is kept whatever the luma decision would cost: L is finite and below the chroma
// cost plus λ × 5 (the shortest mb_type), the least any intra cost M can be. The intra check then
// skips its luma decision.
bool KemH264InterWinsWithoutLuma(uint32_t interCost, uint32_t chromaSad, uint32_t chromaIntraCost, uint32_t qp,
                                 uint32_t lambda);

struct KemH264EncMacroblock;
struct KemH264MbRecord;
struct KemH264SliceContext;

// Intra luma decision of the macroblock whose record is `record` (in a layer's record array of
// widthInMbs columns): intra 4 × 4 (unless the intra coding mode or the fast scan rules it out;
// in the fast mode decided on source samples, in the full mode on the reconstruction, each block
// coded and reconstructed into `recon` at once) against intra 16 × 16 over the allowed modes.
// sliceContext->blockAvailability must hold the macroblock's block availability (for
// constrained intra prediction already without inter neighbours) and mbFlags its availability
// bits likewise. Writes the intra modes into the record (the 16 × 16 mode at entry 0), the cost in
// *cost and the kind (0 intra 4 × 4, 2 intra 16 × 16) in *kind; the 16 × 16 prediction is left
// in mb->intra16x16Prediction.
void KemH264DecideIntraLuma(KemH264SliceContext* sliceContext, KemH264EncMacroblock* mb, const uint8_t* source,
                            int32_t sourceStride, uint8_t* recon, int32_t reconStride, KemH264MbRecord* record,
                            uint32_t widthInMbs, uint8_t mbFlags, uint32_t intraCodingMode, uint32_t qp, uint32_t* cost,
                            uint16_t* kind);

// KemH264IntraPrediction: the intra sample predictions of H.264 clause 8.3 that the decoder's
// macroblock reconstruction and the encoder's intra decision and reconstruction share, so that
// both sides predict from the same neighbours alike.
//
// Every predictor reads the reconstructed picture around the block (`samples` points at the
// block's top-left sample, `stride` in bytes) and writes the prediction into `out` with row step
// `outStride`. `flags` tells which neighbours exist (KemH264AvailableLeft 8, Top 4, TopRight 2,
// TopLeft 1); a predictor reads only the neighbours its mode needs and the flags allow. The
// vertical and horizontal modes do not check availability: the parsers and the encoder only
// choose modes whose neighbours exist. Each predictor returns 0, or KemH264IntraUnknownMode (32)
// for a mode it does not know, writing nothing then.
#pragma once

#include <cstdint>

enum : uint32_t
{
    KemH264IntraUnknownMode = 32
};

// 16 × 16 luma: 0 vertical, 1 horizontal, 2 DC, 3 plane (clause 8.3.3).
uint32_t KemH264PredictIntra16x16(const uint8_t* samples, int32_t stride, uint8_t* out, int32_t outStride,
                                  uint32_t flags, uint32_t mode);
// 8 × 8 luma, modes 0 to 8 (clause 8.3.2) on the reference samples filtered by clause 8.3.2.2.1.
uint32_t KemH264PredictIntra8x8(const uint8_t* samples, int32_t stride, uint8_t* out, int32_t outStride, uint32_t flags,
                                uint32_t mode);
// 4 × 4 luma, modes 0 to 8 (clause 8.3.1.2). Without the top-right neighbour, modes 3 and 7 use
// copies of the fourth sample above instead.
uint32_t KemH264PredictIntra4x4(const uint8_t* samples, int32_t stride, uint8_t* out, int32_t outStride, uint32_t flags,
                                uint32_t mode);
// The neighbours of one 4 × 4 block read once, with every value its nine modes are made of: the
// 13 samples left (bottom up), above-left and above (right), their two- and three-tap filters,
// and the DC value. A mode decision that tries several modes of a block prepares it once and
// forms each candidate from it; the predictions equal KemH264PredictIntra4x4's.
struct KemH264Intra4x4Edge
{
    uint8_t values[40];
};
void KemH264PrepareIntra4x4Edge(const uint8_t* samples, int32_t stride, uint32_t flags, KemH264Intra4x4Edge* edge);
// Mode 0 … 8 of the prepared block into out (16 samples, row step 4).
void KemH264PredictIntra4x4FromEdge(const KemH264Intra4x4Edge* edge, uint32_t mode, uint8_t* out);
// Where each mode's samples come from: sample i (raster) of mode m is values[indices[m][i]].
extern const uint8_t (&KemH264Intra4x4EdgeIndices)[9][16];
// One 8 × 8 chroma plane: 0 DC, 1 horizontal, 2 vertical, 3 plane (clause 8.3.4, 4:2:0).
uint32_t KemH264PredictIntraChroma(const uint8_t* samples, int32_t stride, uint8_t* out, int32_t outStride,
                                   uint32_t flags, uint32_t mode);

// Reference sample filtering of intra 8 × 8 (clause 8.3.2.2.1), for a block whose top (for the
// first routine) or left (for the second) neighbour exists.
// The 16 samples above and above right into out16; without the top-right neighbour the samples
// above right are taken as copies of the last sample above.
void KemH264FilterIntra8x8Top(const uint8_t* samples, int32_t stride, uint32_t flags, uint8_t* out16);
// The 8 samples to the left into out8, the first one filtered with the above-left sample when it
// exists.
void KemH264FilterIntra8x8Left(const uint8_t* samples, int32_t stride, uint32_t flags, uint8_t* out8);
// The filtered above-left sample, for a block whose above-left neighbour exists.
uint8_t KemH264FilterIntra8x8Corner(const uint8_t* samples, int32_t stride, uint32_t flags);

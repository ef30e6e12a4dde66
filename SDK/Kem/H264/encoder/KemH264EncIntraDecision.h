// KemH264EncIntraDecision: the encoder's choice of intra prediction modes and its rate-distortion
// cost of a coded macroblock. The choices predict with the reconstruction's own predictors
// (KemH264IntraPrediction), so the encoder predicts exactly what a decoder will, measure each
// candidate by its SAD against the source plus a mode cost, and keep the first best: a later
// candidate wins only with a strictly smaller cost. Availability bits are those of the
// predictors (8 left, 4 above, 2 above right, 1 above left).
#pragma once

#include <cstdint>

struct KemH264EncMacroblock;

// Intra 4 × 4 of one block: mode cost 4λ except for the predicted mode (0), which is always
// tried; allowedModes bit k lets mode k be tried. With the samples above: vertical (always), 3, 7;
// with the left ones also 1, 8, and with the above-left one 4, 5, 6; then DC. With only the left
// ones: horizontal (always), 8, DC. With none: DC 128. Writes the best cost, mode and its
// prediction (16 bytes, rows of 4). Returns 0.
uint32_t KemH264EncChooseIntra4x4Mode(const uint8_t* source, int32_t sourceStride, const uint8_t* recon,
                                      int32_t reconStride, uint32_t flags, uint32_t lambda, uint32_t* bestCost,
                                      uint8_t* bestMode, uint8_t* bestPrediction, uint8_t predictedMode,
                                      uint32_t allowedModes);
// Intra 16 × 16 luma, cost the SAD alone (λ is not used): with the samples above vertical
// (always), horizontal and plane (with left, plane also needing above-left), DC; with only the
// left ones horizontal (always) and DC; with none DC 128. Prediction 256 bytes, stride 16.
uint32_t KemH264EncChooseIntra16x16Mode(const uint8_t* source, int32_t sourceStride, const uint8_t* recon,
                                        int32_t reconStride, uint32_t flags, uint32_t lambda, uint32_t* bestCost,
                                        uint8_t* bestMode, uint8_t* bestPrediction, uint32_t allowedModes);
// Intra chroma (mode numbers 0 DC, 1 horizontal, 2 vertical, 3 plane): every mode whose
// neighbours exist, in the order vertical, horizontal, plane, DC; cost the SADs of both planes
// plus λ × 1 (DC), 3 (horizontal, vertical) or 5 (plane). Predictions 64 bytes each, stride 8.
uint32_t KemH264EncChooseChromaIntraMode(const uint8_t* sourceCb, const uint8_t* sourceCr, int32_t sourceStride,
                                         const uint8_t* reconCb, const uint8_t* reconCr, int32_t reconStride,
                                         uint32_t flags, uint32_t lambda, uint32_t* bestCost, uint8_t* bestMode,
                                         uint8_t* predictionCb, uint8_t* predictionCr);

// D + R × λ(qp): D the SAD between the macroblock's source and reconstruction; R = 0 when the
// record's inter luma pattern is 0, else 0.125 Z + 3.802 N + 1.228 L over the inter luma levels,
// each quadrant read in 8 × 8 zig-zag order: N non-zero levels, L the sum of their magnitudes,
// Z the zero levels before the last non-zero level of their quadrant.
double KemH264EncMacroblockCost(const KemH264EncMacroblock* mb, uint32_t transform8x8, int32_t qp,
                                const uint8_t* source, int32_t sourceStride, const uint8_t* recon, int32_t reconStride);

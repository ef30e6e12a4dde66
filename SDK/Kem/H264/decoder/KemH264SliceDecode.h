// KemH264SliceDecode: decoding the macroblocks of one prepared slice of one layer into the
// layer's picture and inter-layer buffers, on the calling thread and outside the decoder mutex:
// the CAVLC and CABAC slice-data loops (parse, reconstruct, mark done), skipped slices whose
// macroblocks are all inferred from the layer below (split in two halves, the second on the
// decoder's pool), and the concealment of a missing enhancement-layer picture from its base.
//
// Single-loop decoding (see KemH264SliceSingleLoop): inter macroblocks of a layer that has an
// upper layer are not motion-compensated, only their residual is kept for the layer above;
// intra macroblocks are reconstructed in every layer. Multi-loop: every macroblock of every
// layer is reconstructed.
//
// Slices of one picture may run at once on different slice contexts: each writes only its own
// macroblocks, and the decoded byte of a macroblock record detects overlapping slices (25). A
// slice reads its PPS, number and NAL facts from its slice context (left there by slice
// preparation), not from the layer record, whose syntax the next slice's preparation rewrites.
#pragma once

#include <cstdint>

struct KemH264DecSliceHeader;
struct KemH264MbParseContext;
struct KemH264Decoder;
struct KemH264SLyrData;
struct KemH264SliceContext;

// Whether the layer decodes in single-loop mode: the decoder's loop mode is 0, or 1 while the
// current list is not a DR set; cleared when the base layer's PPS (the layer's own for a base
// layer) lacks constrained_intra_pred_flag or the layer stores a base representation.
bool KemH264SliceSingleLoop(const KemH264Decoder* decoder, const KemH264SLyrData* layer);
// Whether the layer's stream lets it decode in single-loop mode whatever the loop mode: its
// base layer's PPS (its own for a base layer) has constrained_intra_pred_flag and it stores no
// base representation. Otherwise its inter macroblocks are motion-compensated in every loop mode,
// and its pictures are references that must be finished (deblocked, borders extended) as such.
bool KemH264SliceStreamAllowsSingleLoop(const KemH264SLyrData* layer);

// Decodes the slice `header` (read by KemGetReadyToDecodeSlice, the context's reader standing
// on the first bit of slice data) of `layer`. The context's mbsCoded receives the number of
// macroblocks the slice decoded. Returns 0, 2 for a skipped slice whose halves did not cover the
// picture (logged "Multithreading skipped slice failed"), 25 "Possible duplicate slice" for a
// macroblock decoded before (the slice ends there, nothing of that macroblock touched), 31, 33,
// 54; for a skipped slice also 19 without a base and 42 for a base whose size does not fit the
// layer. Copies the decoder's codec version into the context. A skipped slice's halves keep to
// the slice's own macroblocks; a second half the pool refuses is decoded on the calling thread.
uint32_t KemDecodeSlice(KemH264Decoder* decoder, KemH264SliceContext* context, KemH264SLyrData* layer,
                        const KemH264DecSliceHeader* header);

// The two slice-data loops: every macroblock from first_mb_in_slice parsed, reconstructed and
// marked decoded with the slice's deblocking parameters. Statuses as KemDecodeSlice. A context
// that slice preparation did not fill takes the layer's PPS and NAL facts.
uint32_t KemDecodeSliceCavlc(KemH264SLyrData* layer, KemH264SliceContext* context, const KemH264DecSliceHeader* header,
                             bool singleLoop);
uint32_t KemDecodeSliceCabac(KemH264SLyrData* layer, KemH264SliceContext* context, const KemH264DecSliceHeader* header,
                             bool singleLoop);

// Macroblocks context->firstMb … context->lastMb (inclusive, clipped to the picture) of a
// skipped slice: each inferred from the base and reconstructed. context->mbsCoded gets the
// number handled. 0, 25 or an error of reconstruction.
uint32_t KemDecodeSkippedSlice(KemH264SliceContext* context, KemH264SLyrData* layer,
                               const KemH264DecSliceHeader* header, bool singleLoop);
// The pool job (argument: the decoder's KemH264SkippedSliceJob) running KemDecodeSkippedSlice
// on the job's context and then signalling the decoder's semThread; its status goes into the
// job record.
void KemDecodeSkippedSliceJob(void* job);

// Reconstructs the parsed or inferred macroblock mbAddr of the slice: QPs, inter-layer
// residual buffers, residual prediction, inverse transforms, intra, inter-layer intra or
// motion-compensated prediction with explicit weighting, and the sum into the picture.
// `parsed` holds the macroblock's coefficient levels and I_PCM samples (null for a macroblock
// without residual: inferred or P_Skip); `available` its neighbours' availability bits.
// 0, 31 "Unsupported macroblock mode", 33 or 54.
uint32_t KemReconstructMb(KemH264SliceContext* context, KemH264SLyrData* layer, const KemH264DecSliceHeader* header,
                          const KemH264MbParseContext* parsed, uint32_t mbAddr, uint8_t available, bool singleLoop);

// Rebuilds the missing picture of enhancement layer `layer` from its base by inter-layer
// base-mode prediction of every macroblock not decoded yet. drSet: the layer belongs to a DR set
// (macroblocks then get disable_deblocking_filter_idc 2 and are not counted as decoded).
// Returns 0, 42 for no layer or a base whose size is neither the layer's nor half of it, 43
// "Cannot conceal" without a base (or its picture, or the layer's buffers) or for a layer of
// more than four times the base's macroblocks, 15 "Missing a reference frame", or the last
// macroblock's reconstruction status. Runs under the decoder mutex.
uint32_t KemConcealSlice(KemH264SliceContext* context, KemH264Decoder* decoder, KemH264SLyrData* layer, bool drSet);

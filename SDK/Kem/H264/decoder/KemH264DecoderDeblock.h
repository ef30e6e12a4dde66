// KemH264DecoderDeblock: the decoder's form of the normal deblocking pass
// (KemH264DeblockMacroblocks): the same strengths, thresholds and edge filters through the same
// codec kernels, with the per-edge work between them (whether any strength is set, the tC0 of
// each segment) done sixteen segments at a time. The inter-layer and slice-boundary passes stay
// with the shared drivers.
#pragma once

#include <cstdint>

struct KemH264MbRecord;
struct KemH264Picture;

// As KemH264DeblockMacroblocks: macroblocks firstMb … lastMb (inclusive) in raster order, one
// already marked filtered or of a slice with disable_deblocking_filter_idc 1 skipped, the
// filtered mark taking the decoded flag, edges to other slices filtered only under idc 0.
void KemH264DecoderDeblockMacroblocks(KemH264Picture* picture, KemH264MbRecord* records, const uint8_t* availability,
                                      uint32_t widthInMbs, uint32_t firstMb, uint32_t lastMb, int32_t strengthMode);

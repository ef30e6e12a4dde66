// KemH264SlicePreparation: what runs for every slice NAL unit before its macroblocks are
// decoded: the slice header read into the layer, a new SPS taken into every list's record of
// the layer, the frame list kept to the SPS, the first slice of a picture setting the picture
// up (picture to reconstruct, macroblock records, inter-layer base and mapping), the reference
// list and the availability marks of the slice start. Runs under the decoder mutex.
#pragma once

#include <cstdint>

struct KemH264DecSliceHeader;
struct KemH264Decoder;
struct KemH264SLyrData;
struct KemH264SliceContext;

// Prepares the slice in context->bitstream (positioned on the slice header) of layer index n,
// `layer` being that index's record of the current list; header receives the slice header.
// Returns 0 or a status: 2, 3, 15, 16, 18, 24, 26, 42, 52, 53 or an error of the header reader
// (a damaged header is never prepared further).
uint32_t KemGetReadyToDecodeSlice(KemH264Decoder* decoder, KemH264SLyrData* layer, uint32_t n,
                                  KemH264SliceContext* context, KemH264DecSliceHeader* header, bool drMode);

// Starts the picture of the slice `header` in `layer`: frame number and per-picture state
// reset, the picture to reconstruct taken from the frame list (made writable when shared), the
// macroblock records reset and the base layer's mapped onto them, the inter-layer residual and
// the availability marks cleared. completed: the layers completed so far (0 marks the upper
// layers of the list complete). 0, 16 when no picture is free, or an error of the mapping.
uint32_t KemH264StartLayerPicture(KemH264Decoder* decoder, KemH264SLyrData* layer, const KemH264DecSliceHeader* header,
                                  bool idr, int32_t completed);

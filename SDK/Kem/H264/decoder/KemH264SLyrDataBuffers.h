// KemH264SLyrDataBuffers: the buffers of a decoder layer record, sized from the record's SPS
// (W × H macroblocks): the inter-layer pictures of a layer that has an upper layer, the
// macroblock records, the three per-macroblock byte arrays, the frame list of
// max_num_ref_frames + 3 pictures and the four vector clamp tables. A layer with quality_id
// above 0 shares the frame list of the layer below it; the record of the same layer in another
// list (a DR set) shares the frame list and clamp tables of the record it was built from. All
// of it runs under the decoder mutex.
#pragma once

#include <cstdint>

#include "H264/decoder/KemH264Decoder.h"

struct KemH264InterPredLayer;

// Frees what the record has, then builds the buffers of its SPS size (syntax.widthInMbs,
// heightInMbs, maxNumRefFrames, log2MaxFrameNumMinus4) on allocator in the order above; fills
// the availability template and each macroblock record's luma and chroma offsets into the
// frame list's pictures; builds the frame list, or shares the lower layer's for a quality
// layer. Sets ownsSharedParts and setUp. Null, with nothing left allocated, when the size is 0
// or above the decoder's macroblock limit, a quality layer's lower layer has no frame list, or
// an allocation fails.
KemH264SLyrData* KemH264SLyrDataSetUp(KemH264SLyrData* record, KemAlignedAllocator* allocator);

// Builds the record like `other` (the same layer of another list, already set up): its sizes,
// SPS, PPS and NAL header; its own inter-layer pictures (when it has an upper layer), macroblock
// records and byte arrays; other's frame list and clamp tables shared. Clears ownsSharedParts,
// sets setUp. Null, with nothing left allocated, when other is not set up or an allocation fails.
KemH264SLyrData* KemH264SLyrDataSetUpFrom(KemH264SLyrData* record, const KemH264SLyrData* other);

// Frees the inter-layer pictures, macroblock records and byte arrays; with ownsSharedParts also
// the clamp tables and the frame list (which a quality layer only borrows). Leaves the record
// without buffers and setUp clear; nothing for a record without buffers.
void KemH264SLyrDataRelease(KemH264SLyrData* record);

// Gives a set-up record its inter-layer pictures when it has none (a layer that now has an
// upper layer). True when they are there afterwards or the record is not set up yet.
bool KemH264SLyrDataEnsureInterLayerPictures(KemH264SLyrData* record);

// The view inter prediction works on: the picture under reconstruction and the record's
// clamp tables.
void KemH264SLyrDataInterPredLayer(const KemH264SLyrData* record, KemH264Picture* current,
                                   KemH264InterPredLayer* out);

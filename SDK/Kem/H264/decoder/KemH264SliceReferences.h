// KemH264SliceReferences: the reference work of slice preparation for one slice of a layer:
// list 0 of a P or EP slice built by the layer's decoded-picture store (with the delayed
// decoding of a DR picture heading it with the picture kept aside for it), gaps in frame_num
// filled before an I or EI picture, and the list copied into the slice's context. Runs under
// the decoder mutex.
#pragma once

#include <cstdint>

struct KemH264Dpb;
struct KemH264LayerSyntax;
struct KemH264Picture;
struct KemH264SliceContext;
struct KemH264DecSliceHeader;

// For quality_id 0: a P or EP slice builds list 0 for `current` (frame_num of the header, the
// DR mode, gaps allowed, use_ref_base_pic_flag); with `delayed` (DR mode while the current list
// is not a DR set) the picture kept aside must still be a reference and heads the list, else 2
// "In delayed SR decoding, frame list is corrupt". A non-IDR I or EI slice fills gaps in
// frame_num (15 when no picture is free). Slices of quality_id above 0 use the list as it is.
// The first num_ref_idx_l0_active entries of the store's list then go into the context (none
// past the store's references; no list for I slices). Returns 0 or the first error (the
// context's list is left as it was).
uint32_t KemH264SliceSetUpReferences(KemH264Dpb* store, const KemH264LayerSyntax* layer,
                                     const KemH264DecSliceHeader* header, KemH264Picture* current, bool drMode,
                                     bool delayed, bool gapsAllowed, KemH264SliceContext* context);

// KemH264SliceChecks: the decisions slice preparation takes from a freshly read slice header
// before it touches a layer: slice types an IDR picture may hold, whether a new SPS may take
// effect, whether an enhancement layer is a dyadic up-scaling of its base, whether a slice
// starts a new picture. Each refusal is logged in the decoder's category with its status text.
#pragma once

#include <cstdint>

struct KemH264DecSliceHeader;

enum : uint32_t
{
    KemH264DecoderMaxPictureMbs = 400000
};

// An IDR picture holds only I and EI slices: 0, or 24 for any other slice type.
uint32_t KemH264SliceCheckIdrType(bool idr, uint32_t sliceType);

// A new SPS takes effect only on an IDR picture (53 otherwise) of at most 400000 macroblocks
// (52 "Unsupported resolution" otherwise); 0.
uint32_t KemH264SliceCheckSpsChange(bool idr, uint32_t widthInMbs, uint32_t heightInMbs);

// Inter-layer prediction between a layer of width × height luma samples and its base: the
// layer less twice the scaled reference-layer offsets of the header must be exactly twice the
// base in both directions. 0, or 42 "Unsupported spatial scalability type" for the same size or
// any other ratio.
uint32_t KemH264SliceCheckDyadic(const KemH264DecSliceHeader* header, uint32_t width, uint32_t height, uint32_t baseWidth,
                                 uint32_t baseHeight);

// first_mb_in_slice inside the picture: 0, or 26 for a first macroblock at or past mbCount.
uint32_t KemH264SliceCheckFirstMb(uint32_t firstMb, uint32_t mbCount);

// A slice starts a new picture of its layer when the layer's previous picture is complete or
// its frame_num differs from the layer's.
bool KemH264SliceStartsNewPicture(bool previousComplete, uint32_t layerFrameNum, uint32_t frameNum);

struct KemH264LayerSyntax;
struct KemH264RefPicSyntax;

// The list-modification and marking syntax of the layer's current slice header in the form
// the decoded-picture store reads (lists ended by idc 3 and operation 0 where shorter than
// 16). 0, or 26 when an operand lies outside the standard's range for the layer's MaxFrameNum
// (differences of picture numbers below MaxFrameNum; long-term numbers and indices below 16,
// max_long_term_frame_idx_plus1 at most 16), which the store's narrower fields could not hold.
uint32_t KemH264SliceRefPicSyntax(const KemH264LayerSyntax* layer, const KemH264DecSliceHeader* header,
                                  KemH264RefPicSyntax* syntax);

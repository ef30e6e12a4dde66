// KemH264Dpb: the decoded-picture store of one coded layer (one per spatial or quality layer):
// a fixed pool of bordered pictures, the short-term and long-term reference lists, reference
// picture list 0 and the marking state. Only P slices and frames are coded, so only list 0 is
// ever built.
//
// The decoder runs the store in temporal layering mode 0 and follows the standard processes:
// gaps in frame_num, the initial list for P slices, list modification, sliding-window marking,
// adaptive marking operations 1 to 6, and the separate marking of base representations of
// scalable streams. The encoder runs it in its layer's temporal layering mode (0 to 4). Modes
// 2 to 4 place pictures in fixed slots chosen by their position in a repeating pattern and pick
// the reference by that position; the store then writes list-modification and marking syntax
// into the slice header so that a decoder running the standard processes reaches the same
// references.
//
// A store belongs to one layer and is used by one thread at a time.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264Status.h"

// Largest pool a store grows to.
#define KEM_H264_DPB_MAX_POOL 21
// Largest max_num_ref_frames a store takes (the lists hold one picture more while marking).
#define KEM_H264_DPB_MAX_REF_FRAMES 16

// Reference-list modification and marking syntax of a slice header (list 0 only). The decoder
// fills it from the slice header it reads; the encoder's store fills it for the slice header
// writer in modes 2 to 4.
struct KemH264RefPicSyntax
{
    uint8_t numRefIdxActiveMinus1;         // num_ref_idx_l0_active_minus1
    uint8_t modificationFlag;              // ref_pic_list_modification_flag_l0
    uint8_t modificationIdc[16];           // modification_of_pic_nums_idc; 3 ends the list
    uint16_t absDiffPicNumMinus1[16];      // abs_diff_pic_num_minus1
    uint8_t longTermPicNum[16];            // long_term_pic_num of the modification
    uint8_t spare;                         // cleared by the encoder
    uint8_t longTermReferenceFlag;         // long_term_reference_flag (IDR pictures)
    uint8_t adaptiveMarkingFlag;           // adaptive_ref_pic_marking_mode_flag
    uint8_t mmco[16];                      // memory_management_control_operation; 0 ends the list
    uint16_t differenceOfPicNumsMinus1[16];
    uint8_t markingLongTermPicNum[16];     // long_term_pic_num of the marking operations
    uint8_t longTermFrameIdx[16];
    uint8_t maxLongTermFrameIdxPlus1[16];
    uint8_t adaptiveBaseMarkingFlag;       // adaptive_ref_base_pic_marking_mode_flag
    uint8_t baseMmco[16];                  // memory_management_base_control_operation; 0 ends it
    uint16_t differenceOfBasePicNumsMinus1[16];
    uint8_t longTermBasePicNum[16];
};

struct KemH264Dpb
{
    KemH264Picture** pictures;      // the pool (owned)
    KemH264Picture* sparePicture;   // the last picture at construction: never a reference
    int32_t lastTaken;              // index of the picture last handed out for decoding
    uint32_t len;                   // pool size: maxRefFrames + 3, growing to at most 21
    KemH264Picture* shortTerm[17];  // oldest first
    KemH264Picture* longTerm[17];
    uint32_t numShortTerm;
    uint32_t numLongTerm;
    int32_t maxLongTermFrameIdx;    // -1: no long-term frame indices
    uint32_t maxRefFrames;
    KemH264Picture* refList0[17];   // 16 entries and a spare word used while modifying
    KemH264Picture* refList1[17];   // only ever cleared
    uint32_t numRefIdxL0;
    uint32_t numRefIdxL1;
    uint32_t mode;                  // temporal layering mode; set by the caller before construction
    // State of modes 2 to 4.
    uint32_t modeAlias;             // mode, but 3 for mode 4
    int32_t patternCount;           // position counter of the pattern
    KemH264Picture* baseSlot[2];    // take turns for position-0 pictures
    int32_t baseIndex;              // which baseSlot holds the latest position-0 picture
    KemH264Picture* longTermSlot[3]; // rotate for long-term key pictures (mode 4)
    uint32_t longTermIndex;         // which longTermSlot holds the latest key picture
    KemH264Picture* middleSlot;     // position 2 (modes 3, 4); non-reference pictures (mode 2)
    KemH264Picture* topSlot;        // odd positions (modes 3, 4)
    uint32_t maxFrameNum;           // MaxFrameNum; set by the caller before construction
    KemAlignedAllocator* allocator;
    uint32_t prevRefFrameNum;       // PrevRefFrameNum
    KemH264Picture* heldPicture;    // a reference marking must not release
    uint32_t width;                 // luma size of the pool's pictures
    uint32_t height;
    uint8_t halfSamplePlanes;
    uint8_t hasCropWindow;          // the last crop window, given to pictures the pool grows by
    uint32_t cropTop, cropBottom, cropLeft, cropRight;
};

// Builds the pool of maxRefFrames + 3 bordered width × height pictures (all but the last with
// half-sample planes when asked: the encoder asks, the decoder does not) and, in modes 2 to 4,
// assigns the slots. The caller sets mode and maxFrameNum first. Null, with nothing left
// allocated, when an allocation fails, maxRefFrames exceeds 16, maxFrameNum is 0, or the mode's slots need more
// pictures than the pool has (mode 3 needs maxRefFrames >= 1, mode 4 >= 4).
KemH264Dpb* KemH264DpbConstruct(KemH264Dpb* store, uint32_t maxRefFrames, uint32_t width, uint32_t height,
                                bool halfSamplePlanes, KemAlignedAllocator* allocator);
// Frees every picture and the pool; safe on a store whose pool was never built.
void KemH264DpbDestruct(KemH264Dpb* store);

// Decoder: a free picture for the next picture (growing the pool by one when none is free and
// writable), its frameNum and isReference set, its reference state cleared, basePicture itself
// when storeBasePicture, isFree = value (the picture's outputFlag). Null when none is free.
KemH264Picture* KemH264DpbGetDecodePicture(KemH264Dpb* store, uint32_t frameNum, bool isReference,
                                           bool storeBasePicture, uint8_t value);
// Adds one picture without half-sample planes; 0 also when the pool has reached 21 pictures
// (nothing added), 3 when an allocation fails (pool unchanged).
uint32_t KemH264DpbGrowPool(KemH264Dpb* store);

// Builds refList0 for a P slice of current. Modes 0 and 1: the gap step (unless both repeatPass
// and gapsAllowed), the initial list and the modification of syntax; 15 when a modification
// target is missing or the first entry is absent or non-existing (current's reference state
// is then cleared). Modes 2 to 4: the pattern's choice, whose syntax is written into syntax.
// In mode 3 the encoder passes the picture's position in the pattern as currentPicNum.
// useOlderLongTerm, multipleReferenceFrames and markAllAsReference apply to modes 2 to 4 only.
uint32_t KemH264DpbSelectReferences(KemH264Dpb* store, KemH264RefPicSyntax* syntax, KemH264Picture* current,
                                    uint32_t currentPicNum, bool useOlderLongTerm, bool repeatPass, bool gapsAllowed,
                                    bool multipleReferenceFrames, bool markAllAsReference,
                                    bool useBaseRepresentations);
// The process for gaps in frame_num before current: infers non-existing short-term frames, or
// empties the short-term list when maxRefFrames or more are missing. 15 when no picture is free.
uint32_t KemH264DpbFillFrameNumGap(KemH264Dpb* store, KemH264Picture* current);
// Initial list 0: short-term pictures newest first, then long-term by ascending index.
void KemH264DpbBuildInitialList(KemH264Dpb* store, bool useBaseRepresentations);
// Decoder: marks current after decoding (baseMarking for the base representation pass of a key
// picture, run before the layer pass). 15 when a marking operation misses its picture or more
// than maxRefFrames references remain.
uint32_t KemH264DpbMarkReferences(KemH264Dpb* store, const KemH264RefPicSyntax* syntax, KemH264Picture* current,
                                  bool updatePrevRefFrameNum, bool holdFirstReference, bool baseMarking);
// Removes the oldest references until at most maxRefFrames remain; returns 0.
uint32_t KemH264DpbSlidingWindow(KemH264Dpb* store);
// Takes picture out of the short-term and long-term lists (and off the held slot) and frees it
// for reuse; nothing for a null picture.
void KemH264DpbDropPicture(KemH264Dpb* store, KemH264Picture* picture);
// Empties the store except keep (may be null); modes 2 to 4 restart their pattern.
void KemH264DpbFlush(KemH264Dpb* store, KemH264Picture* keep);
// Delayed decoding of a layer: refList0[0] = the held picture (nothing when numRefIdxL0 = 1);
// 2 when the held picture is no longer in use.
uint32_t KemH264DpbHoldFirstReference(KemH264Dpb* store);
// Unmarks and releases the held picture; null store is fine. Returns 0.
uint32_t KemH264DpbReleaseHeld(KemH264Dpb* store);
// Crops every picture of the pool (and those it grows by) to the window in chroma samples.
void KemH264DpbSetCropWindow(KemH264Dpb* store, uint32_t top, uint32_t bottom, uint32_t left, uint32_t right);

// Encoder: the picture to code next. pictureKind 0 is an ordinary picture, 1 and 3 restart the
// pattern (3 is an IDR picture); in mode 4 every other kind makes a long-term key picture (2
// reusing the latest long-term index), whose marking syntax is written into syntax. Null for a
// mode other than 0 to 4, or in modes 0 and 1 when no picture is free. counter is unused.
KemH264Picture* KemH264DpbGetEncodePicture(KemH264Dpb* store, KemH264RefPicSyntax* syntax, uint32_t counter,
                                           uint32_t frameNum, bool isReference, uint32_t pictureKind,
                                           bool markAllAsReference);
// Position of the next picture in the pattern (0 in modes 0 and 1 and for kinds 1 and 3).
uint32_t KemH264DpbTemporalPosition(const KemH264Dpb* store, uint32_t pictureKind);
// The choice of refList0 of modes 2 to 4 without syntax (mode 4 by position, mode 3 by position
// 3 or not); modes 0 and 1 build the initial list. 2 for another mode.
uint32_t KemH264DpbSelectEncoderReferences(KemH264Dpb* store, bool useOlderLongTerm, bool multipleReferenceFrames,
                                           uint32_t position);
// Encoder: stores a coded reference picture; returns 0.
uint32_t KemH264DpbStorePicture(KemH264Dpb* store, KemH264Picture* picture);
// Temporal layers of a temporal layering mode: 1 (modes 0, 1), 3 (mode 3), 4 (mode 4), else 2.
uint32_t KemH264TemporalLayerCount(uint32_t mode);

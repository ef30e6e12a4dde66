// KemH264DecoderDecode: the entry of the decoder object for one buffer of NAL units and for
// the pictures it makes. Decode splits the buffer into NAL units, routes parameter sets, SEI
// and prefix units to their readers and decodes slices into the layer records of the current
// picture (the normal list, or a DR set chosen by RTP timestamp); a layer whose macroblocks
// are all decoded completes, and the target layer's completion finishes the picture:
// deblocking, border extension and reference marking down the layer chain. The image calls
// hand out the finished picture of a layer (concealing missing enhancement layers from the
// base first) and, with interpolation on, the interpolated frame before it.
//
// Decode may run on several threads at once: all bookkeeping is done under the decoder mutex,
// only the macroblocks of a slice are decoded outside it, on the caller's slice context. The
// image calls and the flush refuse with 51 while a slice is being decoded.
#pragma once

#include <cstdint>

#include "H264/decoder/KemH264DecoderConfig.h"
#include "Os/KemDataBuffer.h"
#include "Video/KemYuv420Image.h"

struct KemH264Decoder;
struct KemH264SLyrData;

// Decodes every NAL unit of buffer (at most 100000 bytes; Annex B start codes when the decoder
// is so configured). drFlag selects DR mode for the buffer's slices (an IDR unit forces it);
// timestamp is the RTP timestamp of the access unit. *completedLayers gets 0 for a unit that is
// no slice, the layer index of a slice, and that index + 1 when the slice completed its layer.
// Returns 0 or the status of the first failing unit (the units after it are not decoded): 6,
// 11, 19, 20, 21, 22, 29, 30, 33, 34, 51, 57, an SEI status, or one of slice preparation and
// slice decoding.
uint32_t KemH264DecoderDecode(KemH264Decoder* decoder, const KemDataBuffer* buffer, uint8_t drFlag, uint32_t timestamp,
                              uint32_t* completedLayers);

// The picture of layer (an index below the layers to decode) of the current access unit:
// image shares its planes, info gets the decoded-image information, *interpolated 1 when it is
// an interpolated frame. Call until 56 "No decoded image to output". 6, 19, 44, 45, 55, 59, a
// concealment status, or 51 while a slice is being decoded.
uint32_t KemH264DecoderGetYuv420Image(KemH264Decoder* decoder, uint32_t layer, KemYuv420Image* image,
                                      KemH264DecodedImageInfo* info, uint8_t* interpolated);
// The same without taking the decoder mutex (the caller holds it).
uint32_t KemDecoderGetImageInline(KemH264Decoder* decoder, uint32_t layer, KemYuv420Image* image,
                                  KemH264DecodedImageInfo* info, uint8_t* interpolated);
// The picture of layer in the DR set of the newest DR table entry: 6 for a layer at or past
// the layers to decode, 56 when the DR table is empty, 55 when that layer has no picture, 51
// while a slice is being decoded.
uint32_t KemH264DecoderGetRYuv420Image(KemH264Decoder* decoder, uint32_t layer, KemYuv420Image* image);
// Gives up the rest of the current picture: its started layers are marked complete and their
// pictures released. 51 while a slice is being decoded.
uint32_t KemH264DecoderFlushFrame(KemH264Decoder* decoder);

// Internal steps, run under the decoder mutex.
// Drops the layer being decoded after an error (every layer of the current list when the
// completed count reaches MaxSLyrs): marked complete, its picture out of the reference lists.
void KemH264DecoderAbortLayer(KemH264Decoder* decoder);
// End-of-picture work on layer and each lower dependency layer: deblocking and border
// extension where the picture is reconstructed, and reference marking (not with baseOnly).
// drSet is handed to the marking (the first reference is held for delayed decoding).
uint32_t KemH264DecoderFinishPicture(KemH264SLyrData* layer, bool fullReconstruction, bool baseOnly, bool drSet);
// Makes layer of the current picture ready for output (finishing or concealing it) and feeds
// the frame interpolator.
uint32_t KemDecoderPrepareOutput(KemH264Decoder* decoder, uint32_t layer);

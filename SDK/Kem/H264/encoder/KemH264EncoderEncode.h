// KemH264EncoderEncode: codes one YUV 4:2:0 picture into one access unit of every coded layer of
// a KemH264Encoder. Before the layers are coded the encoder splits its target rate over them,
// derives each layer's picture type, temporal index, QP range and tools, and pre-processes the
// picture; each layer is then coded by the picture driver (KemH264EncPicture.h) on the slice
// threads, whose slices leave through the caller's callbacks the moment they are complete.
//
// Threads: called on the encoder's thread; the whole call holds the encoder's lock. The buffer
// callbacks run on the slice threads, several at once.
#pragma once

#include <cstdint>

#include "H264/encoder/KemH264EncPicture.h"

struct KemH264Encoder;
struct KemYuv420Image;

// Codes image (at least the configured size; larger images are read from their top-left corner;
// the pre-processing may pad its planes in place)
// into every coded layer. intraRequests: per spatial layer the caller's intra request (3: an IDR;
// null: none). getSliceBuffer / sliceDone receive userData and are called on the slice threads
// with the coded layer's index. layerWords: one word per coded layer for its rate control (null:
// 0). delayNs: the picture's age for the dynamic compute adaptation, 0 when not measured.
// Returns 0; 5 for a null encoder; 2 when the encoder is not ready; 61 for an image smaller than
// the configured size (nothing coded, nothing changed); 1 for a null image or callback; 3, 4 or
// 15 from a layer's coding (the layers coded before stay delivered).
uint32_t KemH264EncoderEncodeFromYuv420Image(KemH264Encoder* encoder, const int32_t* intraRequests,
                                             KemYuv420Image* image, KemH264EncGetBufferFunc getSliceBuffer,
                                             KemH264EncDeliverBufferFunc sliceDone, void* userData,
                                             const uint32_t* layerWords, uint64_t delayNs);

// Frees what the picture coding built for the encoder's layers and threads (when they are
// rebuilt or the encoder is destroyed). Lock held or the encoder unused.
void KemH264EncoderFreeCoding_(KemH264Encoder* encoder);
// The picture driver's record of coded layer `layer` after the last picture (reconstruction,
// picture QP, bytes, whether the reconstruction was deblocked); null before the layer's first
// picture or for an index beyond the layers. No lock: read between pictures.
const KemH264EncPictureLayer* KemH264EncoderGetPictureLayer_(const KemH264Encoder* encoder, uint32_t layer);

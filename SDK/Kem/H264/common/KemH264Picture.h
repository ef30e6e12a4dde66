// KemH264Picture: a picture of 4:2:0 samples as the H.264 encoder and decoder hold it. The
// 8-bit form is a KemYuv420Image with, when bordered, 32 replicated samples around luma and
// 16 around chroma (motion compensation and search read up to 32 samples outside the picture
// without clipping), and optionally three half-sample luma planes of the same geometry for
// motion estimation. The 16-bit form holds one or four luma buffers and two chroma buffers of
// signed 16-bit samples (inter-layer residuals). The reference-state fields belong to the
// decoded-picture store; the record only clears them.
//
// Every buffer of a picture comes from its KemAlignedAllocator (the image planes from that
// allocator's parent) and is given back by address alone, with size 0.
#pragma once

#include <cstdint>

#include "Video/KemAlignedAllocator.h"
#include "Video/KemYuv420Image.h"

// Border widths of a bordered picture.
#define KEM_H264_PICTURE_LUMA_BORDER 32
#define KEM_H264_PICTURE_CHROMA_BORDER 16

// The links of a picture on the encoder's reduced-picture chains: the next lower (smaller)
// level and the next higher one.
#define KEM_H264_PYRAMID_LOWER 0
#define KEM_H264_PYRAMID_HIGHER 1

struct KemH264Picture
{
    KemAlignedAllocator* allocator; // owner of every buffer of the picture
    KemYuv420Image image;           // the three planes of the 8-bit form
    uint8_t* lumaBase;              // start of the luma storage; null when construction failed
    uint8_t* halfSampleBase[3];     // allocation starts of the half-sample planes, null when absent
    uint8_t* uBase;                 // starts of the chroma storages
    uint8_t* vBase;
    int16_t* wideBase[6];   // allocation starts of the 16-bit form: four luma buffers, then U and V
    uint8_t* y;             // first (top-left) luma sample inside the border
    uint8_t* halfSample[3]; // horizontal, vertical and centre half-sample planes, y's stride and border
    int16_t* wideY[4];      // first sample of each luma buffer of the 16-bit form
    uint8_t* u;
    uint8_t* v;
    int16_t* wideU;
    int16_t* wideV;
    uint32_t width; // luma size in samples
    uint32_t height;
    int32_t lumaStride; // row strides in samples
    int32_t chromaStride;
    uint32_t frameNum; // reference numbering of the decoded-picture store
    uint32_t longTermFrameIdx;
    uint32_t encoderWord;        // the encoder's own use
    uint8_t hasHalfSamplePlanes; // half-sample planes (8-bit form) or four luma buffers (16-bit form) asked for
    uint8_t isWide;              // 1 for the 16-bit form
    // Marking state of the decoded-picture store.
    uint8_t isReference;
    uint8_t inUse;
    uint8_t isLongTerm;
    uint8_t usedForReference;
    uint8_t usedForBaseReference;
    uint8_t nonExisting;
    uint8_t referenceStateSpare;
    uint32_t temporalPosition;
    KemH264Picture* basePicture; // holder of the base representation of this access unit
    KemH264Picture* links[2];    // the encoder's and the store's own links
    // Set by the encoder on the lower levels of each list-0 reference before a picture is coded;
    // cleared down the chain when the picture is stored.
    uint8_t pyramidInUse;
    uint8_t outputFlag; // the picture is to be output
};

// Builds an 8-bit picture of width × height, bordered (32/16) or not, with the three
// half-sample planes when asked (meant together with the border). Zeroes the record first;
// outputFlag 1. Null, with nothing left allocated, for a null picture or allocator or when an
// allocation fails.
KemH264Picture* KemH264PictureBufferAlloc(KemH264Picture* picture, uint32_t width, uint32_t height,
                                          bool wantHalfSamplePlanes, bool bordered, KemAlignedAllocator* allocator);
// Builds the 16-bit form: luma stride width + 64, chroma stride width / 2 + 32, first samples
// at row/column 32 (luma) and 16 (chroma); one luma buffer, or four when asked. Null, with
// nothing left allocated, on failure.
KemH264Picture* KemH264PictureBuffer16Alloc(KemH264Picture* picture, uint32_t width, uint32_t height,
                                            bool fourLumaBuffers, KemAlignedAllocator* allocator);
// Frees every buffer of either form; nothing for null. The record belongs to the caller.
void KemH264PictureBufferFree(KemH264Picture* picture);

// Zeroes the record and describes an unbordered width × height picture without storage
// (lumaStride = width, chromaStride = width / 2); the caller sets the plane pointers.
void KemH264PictureWrapUnpadded(KemH264Picture* picture, uint32_t width, uint32_t height);
// Copies the y, u and v pointers, the size and both strides.
void KemH264PictureCopyGeometry(KemH264Picture* destination, const KemH264Picture* source);
// Clears every marking byte but isReference, and basePicture; outputFlag 1.
void KemH264PictureClearReferenceState(KemH264Picture* picture);
// Narrows the planes of the picture's image to the cropping window given in chroma samples
// (luma moves by twice the offsets). False, with nothing changed, when the window would be
// empty or larger than the image.
bool KemH264PictureCropView(KemH264Picture* picture, uint32_t top, uint32_t bottom, uint32_t left, uint32_t right);

// Replicates the first and last sample of each of rows rows border times to the left and
// right; with extendTop copies the first widened row border times upwards, with extendBottom
// the last one downwards. The caller guarantees the border around the samples.
void KemH264PlaneExtendBorders(uint8_t* firstSample, int32_t stride, uint32_t width, uint32_t rows, bool extendTop,
                               bool extendBottom, uint32_t border);
// Fills the whole border of a bordered 8-bit picture (luma 32, chroma 16; corners take the
// corner sample). Does nothing for a picture without that border.
void KemH264PictureExtendBorders(KemH264Picture* picture);
// The same for the luma rows firstRow … endRow − 1 and their chroma rows (firstRow even; the top
// border with row 0, the bottom one with the last row), so that bands of rows can be extended
// side by side with the whole picture's result. False, with nothing done, for a picture without
// that border or rows outside it.
bool KemH264PictureExtendBorderRows(KemH264Picture* picture, uint32_t firstRow, uint32_t endRow);

// True when the image's planes are unshared.
bool KemH264PictureIsWritable(const KemH264Picture* picture);
// Gives the image private planes (pixels not kept) and refreshes the plane pointers; false when
// an allocation fails.
bool KemH264PictureMakeWritable(KemH264Picture* picture);

// KemH264Decoder: the H.264/SVC decoder object, one per remote video source: the parameter-set
// tables, the layer records of up to six dependency/quality layers (and of the DR sets), the
// per-thread slice contexts made on demand, the two-thread pool that decodes split halves of
// skipped slices, the SEI state with the DQ table, the frame interpolator and the decoded-image
// information, all guarded by one mutex. This object fixes construction and destruction, the
// small configuration and query operations, and the reading of SEI NAL units
// (KemH264DecoderSei.cpp); decoding an access unit builds on it.
//
// Layer records stay without picture buffers until slice preparation sets them up.
#pragma once

#include <cstdint>

#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/decoder/KemH264DecoderConfig.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264ScalabilityInfo.h"
#include "H264/common/KemH264Sei.h"
#include "H264/common/KemH264SvcResample.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThreadPool.h"
#include "Video/KemAlignedAllocator.h"

struct KemH264Dpb;
struct KemH264FrameInterpolator;
struct KemH264MbRecord;
struct KemH264SliceContext;

enum : uint32_t
{
    KemH264DecoderMaxThreads = 32,
    KemH264DecoderMaxLayers = 6,
    KemH264DecoderMaxDrFrames = 6,
    KemH264DecoderDefaultCodecVersion = 2,
    KemH264DecoderMaxCodecVersion = 3,
};

// One dependency/quality layer of a list. Its buffers follow the size of its SPS and are built by
// KemH264SLyrDataSetUp / SetUpFrom and given back by KemH264SLyrDataRelease
// (KemH264SLyrDataBuffers.h).
struct KemH264SLyrData
{
    KemH264LayerSyntax syntax; // NAL header fields, active SPS and PPS, the slice-header syntax
    KemAlignedAllocator* allocator; // where the buffers came from (set by the set-up routines)
    // Inter-layer pictures of a layer with an upper layer: two 16-bit residual pictures and the
    // 8-bit picture the upper layer's intra prediction reads, all with the 32/16 border.
    KemH264Picture interLayerResidual[2];
    KemH264Picture interLayerPicture;
    uint8_t hasInterLayerPictures;
    KemH264MbRecord* mbs;      // the layer picture's macroblock records
    uint32_t mbCount;
    // One byte per macroblock: the neighbour-availability template (8 left, 4 above, 2 above
    // right, 1 above left, as the picture's edges allow), the picture's working availability
    // (the template less the slice starts) and the slice-start map.
    uint8_t* availabilityTemplate;
    uint8_t* mbFlags;
    uint8_t* sliceStartMap;
    KemH264Dpb* frameList; // the layer's decoded-picture store; a quality layer's is its lower layer's
    // Vector clamp tables per macroblock column (x) and row (y), quarter samples. 32-bit: a
    // picture may be up to 65536 macroblocks wide, beyond what 16-bit limits can express.
    int32_t* mvMinX;
    int32_t* mvMaxX;
    int32_t* mvMinY;
    int32_t* mvMaxY;
    uint32_t allocWidth; // luma size the buffers were built for
    uint32_t allocHeight;
    uint8_t ownsSharedParts; // the frame list and clamp tables are this record's to free
    uint8_t frameListBorrowed; // the frame list is the lower layer's (a quality layer's)
    uint8_t setUp;           // the buffers are built
    // Picture state kept by slice preparation.
    KemH264Picture* current;        // the picture under reconstruction
    KemH264Picture* interLayerBase; // what inter-layer intra prediction reads of the layer below
    uint32_t frameNum;
    uint32_t decodedMbs;
    uint32_t sliceCount;
    uint8_t pictureComplete;
    uint8_t newPicture;
    uint8_t concealed;
    uint8_t resampling; // the layer is a dyadic up-scaling of its base
    KemH264ResampleParams resampleParams; // of the up-scaling, when resampling
    // Once per picture: inter-layer base prepared, inter-layer base deblocked, second
    // deblocking stage done.
    uint8_t interLayerBasePrepared;
    uint8_t interLayerBaseDeblocked;
    uint8_t secondStageDone;
    KemH264SLyrData* lower;
    KemH264SLyrData* upper;
};

// The argument of the pool's job that decodes the second half of a split skipped slice.
struct KemH264SkippedSliceJob
{
    struct KemH264Decoder* decoder;
    KemH264SLyrData* layer;
    KemH264SliceContext* context;
    const KemH264DecSliceHeader* header; // of the skipped slice being split
    uint8_t singleLoop;
    uint32_t status; // what the second half's decoding returned
};

struct KemH264Decoder
{
    uint32_t maxThreads;
    uint32_t maxLayers;
    int32_t decLoopMode;
    uint8_t annexB;
    uint32_t interpolationType;
    uint32_t maxDrFrames;
    uint8_t drMode;
    uint8_t currentListIsDr;
    uint32_t layersToDecode;
    int32_t layersCompleted;
    int32_t layersCompletedDr;
    uint8_t outputPrepared;
    uint8_t simulcast;
    KemH264SLyrData* sqLyrDataList[KemH264DecoderMaxLayers];
    KemH264SLyrData** currentList;
    // DR frame table.
    uint32_t drCurrent;
    uint32_t drCount;
    uint32_t drTimestamp[KemH264DecoderMaxDrFrames];
    uint32_t drIndex[KemH264DecoderMaxDrFrames];
    uint8_t drInUse[8];
    KemH264SLyrData** drSet[KemH264DecoderMaxDrFrames];
    KemH264SLyrData* sqLyrDataRListBuff[KemH264DecoderMaxDrFrames][KemH264DecoderMaxLayers];

    KemH264Sps spsTable[KemH264SpsTableSize];
    KemH264Sps subsetSpsTable[KemH264SpsTableSize];
    KemH264DecPps ppsTable[KemH264PpsTableSize];

    uint8_t dqTableFromSei;
    KemH264DqIdTable dqTable;
    KemH264ScalabilityInfo scalabilityInfo;
    KemH264SeiLayersNotPresent layersNotPresent;
    KemH264SeiScalableNesting scalableNesting;
    KemH264SeiTl0PicIdx tl0PicIdx;

    KemH264SliceContext* sliceContexts[KemH264DecoderMaxThreads];
    uint8_t sliceContextBusy[KemH264DecoderMaxThreads];
    KemH264FrameInterpolator* fi;
    KemH264DecodedImageInfo di;
    KemAllocator* allocator; // the aligned allocator's base
    KemAlignedAllocator alignedAllocator;
    KemAllocator* parentAllocator;
    KemMutex mutex;
    uint8_t prefixSeen;
    uint8_t interpolatedFramePending;
    KemThreadPool pool;     // built with the first skipped slice (most streams have none)
    uint8_t poolStarted;    // pool built
    KemSemaphore semThread;
    KemH264SkippedSliceJob skippedSliceJob;
    uint32_t codecVersion;
};

// The pool that decodes half of a skipped slice, its two threads started on the first call;
// false (logged) when they cannot be, and the caller decodes both halves itself.
bool KemH264DecoderStartPool(KemH264Decoder* decoder);

// Builds the decoder from cfg on allocator (Algorithms of construction: each failure logged,
// everything built so far released). Null on failure.
KemH264Decoder* KemH264DecoderConstruct(KemH264Decoder* decoder, const KemH264DecCfg* cfg, KemAllocator* allocator);
// Releases everything; a null decoder is only logged.
void KemH264DecoderDestruct(KemH264Decoder* decoder);

// Target layer count (1 … MaxSLyrs) and loop mode: 6 for a count out of range, 3 when the
// inter-layer planes of a layer that now gets an upper layer cannot be allocated; else 0.
uint32_t KemH264DecoderSetNumSLyrsToDecode(KemH264Decoder* decoder, uint32_t layers, int32_t loopMode);
// MaxSLyrs; 0 (logged "Invalid decoder") for null.
uint32_t KemH264DecoderGetMaxSLyrs(const KemH264Decoder* decoder);
uint32_t KemH264DecoderSetInterpolationType(KemH264Decoder* decoder, uint32_t type);
uint32_t KemH264DecoderGetInterpolationType(KemH264Decoder* decoder);
// False (version kept) above 3.
bool KemH264DecoderSetCodecVersion(KemH264Decoder* decoder, uint32_t version);
uint32_t KemH264DecoderGetCodecVersion(const KemH264Decoder* decoder);
// True while a slice context is in use.
bool KemH264DecoderIsBusy(const KemH264Decoder* decoder);
// The first (true: columns first) or second (rows first) inverse 4x4 transform for every slice
// context and the skipped-slice context.
void KemH264DecoderSetSliceKernelVariant(KemH264Decoder* decoder, bool first);
// Coded size of a layer of the current list in luma samples; 0 (logged) for an index at or
// past the layers to decode, or before the layer's SPS.
uint32_t KemH264DecoderGetSLyrWidth(const KemH264Decoder* decoder, uint32_t layer);
uint32_t KemH264DecoderGetSLyrHeight(const KemH264Decoder* decoder, uint32_t layer);
// The SPS crop offsets times 2: 0, 6 for a bad index, 10 before the layer's SPS.
uint32_t KemH264DecoderGetSLyrCropOffsets(const KemH264Decoder* decoder, uint32_t layer, uint16_t* left,
                                          uint16_t* right, uint16_t* top, uint16_t* bottom);
// Sample aspect ratio of the layer's VUI (Table E-1, Extended_SAR, else 0:0): 0, 6 or 10.
uint32_t KemH264DecoderVuiGetSampleAspectRatio(const KemH264Decoder* decoder, uint32_t layer, int16_t* sarWidth,
                                               int16_t* sarHeight);

// Reads every message of an SEI NAL unit's RBSP (the reader on its first byte): 0, 47 for a
// payload type the decoder does not handle, 49 for a damaged message or one whose payloadSize
// runs past the RBSP, 58 for a codec version above 3. The decoder mutex must be held.
uint32_t KemDecodeSei(KemH264Decoder* decoder, KemH264Bitstream* bs);
// The codec-version user-data message: 0 with *version set when the payloadSize bytes at the
// reader carry the identifier "ZivraCodecVerNum" and a text with a colon, the part before the
// colon read like strtoul with base 0; 47 otherwise. Reads exactly the payload when it is there.
uint32_t KemH264DecoderGetZivraCodecVersionNumberFromSei(KemAllocator* allocator, uint32_t payloadSize,
                                                        KemH264Bitstream* bs, uint32_t* version);
// A text from the network as the log shows it: control characters, backslashes and bytes
// above 126 as \xNN, at most 64 bytes of it (then "..."), always terminated.
void KemH264SeiTextForLog(const uint8_t* text, uint32_t length, char* out, uint32_t capacity);

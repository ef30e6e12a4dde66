// KemH264EncPicture: codes one picture of an encoder layer into slices on one to eight slice
// threads. The layer's macroblocks are split into one contiguous range per thread; each range
// is coded by one slice job (the first on the calling thread, the others on the encoder's thread
// pool) into as many slices as it needs: a slice ends when its output buffer is nearly full and
// goes to the deliver callback the moment it is complete. After the jobs the driver
// checks that every range was coded, moves range boundaries for the next picture towards the
// faster threads, totals the statistics, stores a reference picture and updates the cyclic
// intra-refresh map.
//
// Threads: the calling (encoder) thread owns the state and the layers; during a picture each
// job writes only the records, availability entries and reconstruction of its own range, and
// takes the state's lock for the per-picture slice counter and its completion.
#pragma once

#include <atomic>
#include <cstdint>

#include "H264/encoder/KemH264EncMbWrite.h"
#include "H264/encoder/KemH264EncMbWriteCabac.h"
#include "H264/encoder/KemH264EncSliceLoop.h"
#include "H264/encoder/KemH264GracefulDegradation_.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/encoder/KemH264RateControl.h"
#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThreadPool.h"

struct KemH264EncSqLyrData;
struct KemH264Picture;
struct KemH264SliceContext;

enum : uint32_t
{
    KemH264MaxSliceThreads = 8,
    KemH264MaxEncLayers = 3 // the base layer and up to two dyadic enhancement layers
};

enum : uint8_t
{
    KemH264EndOfBand = 1,
    KemH264EndOfLayer = 2
};

// An output buffer handed out by the get callback: size is the bytes at data (the bitstream
// writer keeps KEM_H264_BITSTREAM_SPARE_BYTES of them as its spare); written receives the bytes
// of the slice.
struct KemH264EncOutputBuffer
{
    uint32_t size;
    uint8_t* data;
    uint32_t written;
    uint32_t sliceLimit; // set by the get callback: a slice ends at this many bytes (0: no limit of its own)
    uint32_t thread;     // set by the driver: the slice thread that coded it
    // Set by the driver: KemH264EndOfBand for the last slice of the thread's range,
    // KemH264EndOfLayer for the one slice of a picture coded whole on one thread (it ends every
    // range of the layer), 0 otherwise.
    uint8_t endOfBand;
};

// Hands out a buffer for the next slice of layer layerIndex coded by slice thread thread, or null
// when none is left. Called from slice threads, so it must be safe to call concurrently.
typedef KemH264EncOutputBuffer* (*KemH264EncGetBufferFunc)(void* context, uint32_t layerIndex, uint32_t thread);
// Takes back a buffer with its complete slice (written may be 0 when the buffer could not take a
// slice). Called from slice threads.
typedef void (*KemH264EncDeliverBufferFunc)(void* context, KemH264EncOutputBuffer* buffer, uint32_t layerIndex);

// The macroblock coding the jobs call, per slice thread. startSlice (optional) runs on the job's
// thread before each slice's macroblocks with slice_type mod 5 and the slice QP (motion-search
// set-up and the like); codeMb codes one
// macroblock into the layer's records, the thread's slice context and the reconstruction;
// codeRestMb (optional) is the fast coder used while the layer's skipRest flag is set.
struct KemH264EncSliceCoder
{
    void (*startSlice)(void* threadContext, uint32_t sliceType, int32_t sliceQp);
    KemH264MbCoder codeMb;
    KemH264MbCoder codeRestMb;
    // Optional: prepares the pre-analysis of macroblocks firstMb … lastMb (one raster run) of
    // this layer from the motion just derived from the layer below. The lower layer's slice
    // thread of the same index calls it with this layer's context of that thread, over the
    // macroblocks above its range, when this layer's rate-control method is 2 or 3 and the
    // picture is not at the top temporal level of this layer's mode.
    void (*prepareAnalysis)(void* threadContext, uint32_t firstMb, uint32_t lastMb);
    void* threadContexts[KemH264MaxSliceThreads];
};

// What the driver keeps per layer: the slice threads' contexts and writers, the slice-start
// map, the refresh maps, and the per-picture inputs the caller sets before each picture.
struct KemH264EncPictureLayer
{
    KemH264SliceContext* contexts[KemH264MaxSliceThreads]; // ranges in firstMb … lastMb
    KemH264EncSliceWriter writers[KemH264MaxSliceThreads];
    KemH264EncCabacWriter* cabacWriters[KemH264MaxSliceThreads];
    KemH264SliceHeader headers[KemH264MaxSliceThreads];
    uint8_t* sliceStarts;  // per macroblock: a slice of the current picture starts here
    uint8_t* refreshMap;   // per macroblock: coded intra in the next picture (coders read it)
    uint8_t* demandMap;    // per macroblock: refresh asked for by the owner (refreshOnDemand)
    uint8_t refreshOnDemand;
    uint32_t refreshPhase;
    // Per picture, set by the caller: where the coder reconstructs, the slice type (2 I, 0 P),
    // the picture QP, reference and temporal position, the flags for the rate control, the
    // degradation's skip request, the picture that inter-layer intra prediction of the layer
    // above reads (deblocked per slice when set).
    KemH264Picture* reconstruction;
    KemH264Picture* interLayerIntra;
    uint32_t sliceType;
    int32_t pictureQp;
    uint8_t isReference;
    uint8_t skipRest;
    // The degradation asks for every edge filtered, slice edges included (idc 0 in every slice).
    uint8_t deblockAllEdges;
    // The degradation drops this picture: an enhancement layer is then coded as one slice of
    // macroblocks that all take the lower layer's coding (the coder's codeRestMb).
    uint8_t drop;
    uint32_t temporalPosition;
    uint32_t pictureFlags;
    // The layer's rate control: when set, it chooses pictureQp (its fixed-QP method passes the
    // configured QP through) and takes the picture's bits back; null: pictureQp as set. gd
    // (null: off) may drop an enhancement picture and steps its levels after each picture.
    KemH264RateControl* rateControl;
    KemH264GdState* gd;
    // What the rate control reads of this picture: temporalId is the temporal index of the
    // picture's place in its group (positions 0, 1, 2, 3 give 0, 3, 2, 3), which also picks
    // the degradation's temporal layer.
    KemH264RcPicture rcPicture;
    // Results of the last picture.
    uint32_t slicesInPicture;
    uint32_t bytes;
    uint32_t qpSum; // of the coded macroblocks, for the rate control
    uint32_t mbsCoded;
    uint32_t movedMbs;        // by the load balancing for the next picture
    uint8_t deblockedInLoop;  // the reconstruction was deblocked (a decoder's output equals it)
    uint32_t pictureCounter;
    uint32_t keyPictureCounter;
    uint32_t outputBufferSize; // of the first thread's last buffer, for the overhead estimate
    uint32_t threads;          // contexts built
};

struct KemH264EncPictureState;

// One slice thread's job for one picture.
struct KemH264EncSliceJob
{
    KemH264EncPictureState* encoder;
    KemH264EncSqLyrData* layer;
    KemH264EncPictureLayer* slices;
    uint32_t thread;
    KemH264EncGetBufferFunc getBuffer;
    KemH264EncDeliverBufferFunc deliverBuffer;
    void* callbackContext;
    uint32_t layerIndex;
    uint8_t startCodes;
    uint8_t firstSliceOfRange;
    uint8_t rangeDone;
    uint8_t noBuffer; // the job ended without an output buffer
    uint8_t oneSlice; // the whole range in one slice: no slice limit but the buffer's
};

// One member of the crew: the loop that a pool worker runs for the state's lifetime.
struct KemH264EncCrewMember
{
    KemH264EncPictureState* state;
    uint32_t index; // 1 … n − 1
    // Set with each wake's post: the loop watches it for a while before it sleeps on its
    // semaphore (KemH264EncSpinWait), so that a task soon after the last finds it awake.
    std::atomic<uint32_t> posted;
};

struct KemH264EncPictureState
{
    KemAllocator* allocator;
    KemThreadPool* pool; // the encoder's pool, at least n − 1 … n workers; null for one thread
    // The crew: with n ≥ 2, n − 1 loops started on the pool's workers at construction, each
    // woken per task by its own semaphore. A pool queue hands a job to a waiting worker and
    // sleeps until that worker has run (the monitor's urgent wait), so n − 1 jobs cost n − 1
    // consecutive hand-overs per dispatch; a semaphore post returns at once. crewMembers loops
    // run (members 1 … crewMembers).
    KemH264EncCrewMember crew[KemH264MaxSliceThreads];
    // The tasks of the current dispatch, taken by index by whichever thread asks first: the
    // caller, once its own task is done, takes those of members that have not started yet
    // (woken late, or held off their processors), and a member that wakes after its task was
    // taken finds none. board = generation << 16 | count << 8 | next task; the function and the
    // arguments stay as they are until every task of the dispatch has ended.
    std::atomic<uint64_t> board;
    KemThreadPoolJobFunc boardFunction;
    void* boardArguments[KemH264MaxSliceThreads];
    KemSemaphore crewWake[KemH264MaxSliceThreads];
    KemSemaphore crewExited;
    uint32_t crewMembers;
    // Set by the caller while the tasks of one picture follow each other: a member that ended
    // its task watches for the next one for a while (KemH264EncSpinWait) instead of sleeping.
    std::atomic<uint32_t> crewAwake;
    // Read by a member on every wake, also one posted for a dispatch whose tasks were taken.
    std::atomic<uint8_t> crewStop;
    uint8_t crewBuilt;
    // The fewest samples of the bordered picture per half-sample band (0: the driver's own
    // figure, which leaves only the smallest planes to the caller alone); tests lower it.
    uint32_t halfSampleBandSamples;
    // A lower layer's reference whose half-sample planes wait for the slice jobs of the layer
    // above (layer pendingPlanesFor): each of its jobs, its own range coded, takes chunks of
    // the planes' rows until none is left, so that the planes fill the time the shorter ranges
    // leave instead of holding the caller between the layers. Null: none. Set by the caller
    // before that layer's dispatch, finished and cleared by it after the dispatch.
    KemH264Picture* pendingPlanes;
    uint32_t pendingPlanesFor;
    int32_t pendingPlanesHeight;           // rows of the filtered area
    std::atomic<uint32_t> pendingPlanesNext; // the next chunk of rows to take
    int16_t* pendingPlanesRows;            // one row buffer per slice thread
    uint32_t pendingPlanesRowElements;
    KemMutex lock;
    KemSemaphore jobsDone;
    std::atomic<uint32_t> jobsDonePosted; // set with the post of jobsDone, watched before a wait
    uint32_t threads;                     // n, 1 … 8
    uint32_t finishedJobs;
    uint32_t sliceCounter;
    uint32_t sliceLimitBytes; // a slice ends once it holds this many bytes (0: as the buffer allows)
    uint8_t twoStageDeblocking;
    uint8_t deblockingOffsets;
    uint8_t splitBySize; // one packet per buffer-size of output
    uint32_t overheadPerPacket;
    // The encoder's own overhead estimate; null for KemH264PacketOverheadEstimate.
    uint32_t (*overheadCallback)(void* context, uint32_t layerIndex, uint32_t bytes, uint32_t slices);
    void* overheadContext;
    KemH264EncSliceCoder coder[KemH264MaxEncLayers];
    KemH264EncPictureLayer layers[KemH264MaxEncLayers];
    KemH264EncSliceJob jobs[KemH264MaxSliceThreads];
};

// Sets up the lock and the semaphore for n = threads (1 … 8) slice threads running on pool
// (needed for n >= 2; the caller keeps it, with at least n − 1 workers free for the state's
// crew, until after the destruct). False, with nothing left, on bad arguments or failure.
bool KemH264EncPictureStateConstruct(KemH264EncPictureState* state, uint32_t threads, KemThreadPool* pool,
                                     KemAllocator* allocator);
// While awake, the crew's members watch for their next task for a while before they sleep:
// set at the start of a picture's tasks, cleared after its last.
void KemH264EncPictureStateKeepCrewAwake(KemH264EncPictureState* state, bool awake);
// Runs job(argument, i) for i = 0 … count − 1 at the same time, each on the caller or a crew
// member (one task per thread at a time), and returns when all have ended. False, with nothing run, when the crew has fewer
// than count − 1 loops: jobs that meet at barriers cannot take turns on one thread.
bool KemH264EncPictureStateRunTogether(KemH264EncPictureState* state, void (*job)(void*, uint32_t), void* argument,
                                       uint32_t count);
// Makes the half-sample planes that still wait for the layer above (when no picture of that
// layer followed) on the calling thread; nothing when none wait. The encoder calls it after a
// picture's last layer; a picture of another layer makes them first as well.
void KemH264EncPictureStateFinishPlanes(KemH264EncPictureState* state);
// Stops the crew (waiting for its loops to end), drops half-sample planes still waiting, frees
// the layers' contexts and maps, then the lock and the semaphores.
void KemH264EncPictureStateDestruct(KemH264EncPictureState* state);
// Builds the per-thread contexts, writers and maps of layer layerIndex (of numMbs macroblocks),
// with the ranges split evenly. False, with nothing of the layer left, on failure.
bool KemH264EncPictureLayerConstruct(KemH264EncPictureState* state, uint32_t layerIndex,
                                     const KemH264EncSqLyrData* layer);

// Codes one picture of the layer. *bitsOut = bytes written × 8, *overheadOut = the packet
// overhead estimate. A reference picture is stored in the layer's store with its borders and
// half-sample planes made (on two or more slice threads, those of a layer with a layer above
// by the jobs of that layer's next picture, or KemH264EncPictureStateFinishPlanes). Returns 0; 4 (KEM_H264_STATUS_OUTPUT_CALLBACK_NO_MEMORY) when a job
// got no usable output buffer and so left part of its range uncoded (the slices already
// delivered stay delivered; the others finish their ranges); 3 when the half-sample planes
// could not be made; 1 for bad arguments or a layer without contexts or coder.
uint32_t KemH264EncodePicture(KemH264EncPictureState* encoder, KemH264EncSqLyrData* layer,
                              KemH264EncGetBufferFunc getBuffer, KemH264EncDeliverBufferFunc deliverBuffer,
                              void* callbackContext, uint32_t layerIndex, bool startCodes, uint32_t* bitsOut,
                              uint32_t* overheadOut);

// The degraded path of a dropped enhancement picture: the whole layer in one slice on the
// calling thread, every macroblock coded with the layer's codeRestMb (base mode, or P_Skip for a
// layer without a lower one); over a lower layer it goes out as a skipped slice, the header
// alone. Returns the bytes written; the slice counter and the first
// context's statistics hold the picture's.
uint32_t KemH264EncodeLayerAsOneSlice(KemH264EncPictureState* encoder, KemH264EncSqLyrData* layer,
                                      KemH264EncGetBufferFunc getBuffer, KemH264EncDeliverBufferFunc deliverBuffer,
                                      void* callbackContext, uint32_t layerIndex, bool startCodes);

// The thread-pool job: codes the slices of its range and signals completion.
void KemH264EncodeSliceJob(void* job);

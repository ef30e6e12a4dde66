// KemH264SvcEncoderPlugIn: the scalable H.264 encoder as an encoder plug-in of the media
// session. The sender builds one per sending video source through the table of
// KemH264SvcEncoderPlugInGetOperations and hands it raw frames (slot 2); they wait in a queue of
// two for the plug-in's thread "H264 Encoder", which follows the input's size and aspect ratio,
// works out each frame's RTP timestamp increment, drops frames that waited too long, answers
// intra requests, codes the frame with its KemH264Encoder and hands every payload the
// packetiser makes to the sender (KemEncoderPlugInSendEncodedFrame). After each picture it feeds
// the layer selection (VEZO, KemPace), whose recommendation reaches the application through a
// callback on the encoder thread. The application configures the plug-in through the direct
// calls below.
//
// Locks, always in this order: the configuration lock of the calls that change the encoder's
// configuration (none of them takes the main lock while holding it), the encoder's lock (held by
// the encoder for a whole picture, so the slice threads run under it), the plug-in's main lock,
// the packetiser's lock, VEZO's lock. No call waits for the encoder's lock while it holds the
// main lock: configuration calls talk to the encoder first and take the main lock afterwards.
// KemPaceUpdate runs under the main lock; an operating mode applied from inside the VEZO
// callback is checked at once and applied to the encoder when the update has returned, before
// the next frame.
//
// Time: every "now" (queueing age, frame-rate measurement, VEZO) comes from the plug-in's clock,
// the monotonic clock unless KemH264SvcEncoderPlugInSetClock gives another before the first
// frame. Logs to "KemH264SvcEncoderPlugIn" and "KemH264SvcEncoderPlugInFrameDrop".
#pragma once

#include <atomic>
#include <cstdint>

#include "Client/KemEncoderPlugIn.h"
#include "H264/encoder/KemH264EncCfg.h"
#include "H264/encoder/KemH264Encoder.h"
#include "H264/encoder/KemH264EncoderSei.h"
#include "H264/encoder/KemH264GracefulDegradation_.h"
#include "H264/rtp/KemH264SvcPacketizer.h"
#include "H264PlugIn/KemPace.h"
#include "Os/KemClock.h"
#include "Os/KemMutex.h"
#include "Os/KemQueue.h"
#include "Os/KemThread.h"
#include "RateShaper/KemRateTracker.h"
#include "Video/KemYuv420Image.h"

struct KemVideoFrame;

int KemH264SvcEncoderPlugInGetLogCategory();
int KemH264SvcEncoderPlugInFrameDropGetLogCategory();

// The frame queue's capacity and the default age threshold (ms) above which a frame is dropped.
#define KEM_H264_SVC_ENC_QUEUE_CAPACITY 2
#define KEM_H264_SVC_ENC_AGE_THRESHOLD_MS 40

// One queued frame.
struct KemH264SvcEncoderQueueEntry
{
    KemYuv420Image image; // shares a "*420" frame's planes, else holds the converted picture
    KemTime wallClockTime;
    KemTime sampleTime;
    KemTime pushTime; // the plug-in's clock
    uint32_t aspectWidth;
    uint32_t aspectHeight;
};

// What the plug-in tells the application after every picture it was handed: the picture was
// coded intra, it was dropped (graceful degradation or adaptive frame rate), pictures coded
// among the last second's worth, graceful degradation's pictures per coded picture (1..4; 0
// without degradation), and the spatial layers configured.
struct KemH264SvcEncoderFrameReport
{
    uint32_t intra;
    uint32_t dropped;
    uint32_t codedPictures;
    uint32_t degradation;
    uint32_t layers;
};
typedef void (*KemH264SvcEncoderFrameReportFunc)(void* context, const KemH264SvcEncoderFrameReport* report);

struct KemH264SvcEncoderPlugIn
{
    KemEncoderPlugInBase base; // first: the sender sees the plug-in as its base
    KemAllocator* allocator;
    uint8_t streamKind;        // KemH264StreamSvc or KemH264StreamAvc
    int32_t packetizationMode; // -1 not set (the stream kind's default), 0 single NAL units, else aggregation
    uint32_t sourceType;       // the source's media type; 2 (shared application) drops frames while paused
    uint32_t ssrc;
    void* word; // handed to the sender with every payload
    uint32_t inputDimensions[2]; // slot 5, kept only
    uint32_t senderFrameRate;    // slot 6, kept only

    KemH264Encoder encoder;
    KemH264SvcPacketizer packetizer;
    KemH264EncSeiState sei; // what the SEI NAL units of the current picture describe

    KemQueue queue;
    KemThread thread;
    KemClock clock;

    // Serialises the configuration calls' read-modify-write of the encoder's configuration
    // (taken before the encoder's lock), so that none applies a configuration read before another
    // call changed it.
    KemMutex configLock;

    // The encoder's size, frame rate and spatial layers as last configured, for the bit-rate
    // model slots: those are asked from inside a picture (a slice thread's first send reaches
    // the sender), while the encoder's own lock is held for the whole picture.
    std::atomic<uint32_t> modelWidth, modelHeight, modelFrameRate, modelLayers;
    // A target bit rate (kbit/s) set while a picture held the encoder's lock, applied by the
    // encoder thread before its next picture; kNoPendingTarget: none. The sender sets targets
    // from the network loop, which must not wait for a picture to be coded.
    static constexpr uint32_t kNoPendingTarget = UINT32_MAX;
    std::atomic<uint32_t> pendingTargetKbps{kNoPendingTarget};

    // Set from a send that the rate shaper's congestion report reaches with the packetiser's
    // lock held: atomic, so that no lock is taken there against the main lock's order.
    std::atomic<uint8_t> paused;
    KemMutex lock; // main lock: everything below
    uint8_t pictureStarted; // the packetiser knows the layers of the picture being coded
    int32_t intraRequest;   // 3 an intra picture is requested, 0 none
    uint32_t clockRate;
    KemTime wallClockTime;
    KemTime previousSampleTime; // INT64_MAX: none yet
    uint32_t intraCount;
    KemTime lastFrameRateUpdate; // 0: never, or restarted
    uint32_t smoothedAgeMs;
    uint32_t ageThresholdMs;
    KemRateTracker inputTracker;
    KemRateTracker outputTracker;
    KemRateTracker intraTracker;
    uint32_t accepted; // frames queued
    uint32_t handled;  // queued frames the thread is done with
    // The VEZO update in progress on the encoder thread, and an operating mode its callback asked
    // for, applied when the update has returned.
    uint8_t inVezoUpdate;
    uint32_t vezoUpdateThread; // the thread running the update (KemThreadGetCurrentId)
    uint8_t modePending;
    KemH264EncOperatingMode pendingMode;
    uint32_t requestedThreshLevel;
    KemH264SvcEncoderFrameReportFunc frameReport; // called on the encoder thread, no lock held
    void* frameReportContext;

    KemPace pace; // VEZO, with its own recursive lock
    void* idle;   // the thread's idle signal (std::condition_variable and std::mutex)
    uint8_t started;
};

// The plug-in's operations table, valid for the whole program; the application registers it
// with the media session under the encoding names it serves.
const KemEncoderPlugIn* KemH264SvcEncoderPlugInGetOperations();

// Slot 0 and 1 as functions (tests construct plug-ins without a sender): source->id is the
// SSRC, source->type the source type; codec->name "H264" (any case) gives a single-layer AVC
// stream, any other name SVC. Null on failure, with the failure logged.
KemEncoderPlugInBase* KemH264SvcEncoderPlugInConstruct(const KemMediaSource* source, const KemMedia* codec,
                                                       KemClientSender* owner, void* word, KemAllocator* allocator);
void KemH264SvcEncoderPlugInDestruct(KemEncoderPlugInBase* base);

// Replaces the clock every "now" of the plug-in and its VEZO comes from; call before the first
// frame.
void KemH264SvcEncoderPlugInSetClock(KemH264SvcEncoderPlugIn* p, const KemClock* clock);

// Queues one video frame (blocks while two wait). "*420" frames share their planes, other
// formats are converted. False when the conversion fails or the plug-in was stopped.
bool KemH264SvcEncoderPlugInSendFrame(KemH264SvcEncoderPlugIn* p, const KemVideoFrame* frame);
// Waits until the encoder thread is done with every frame queued so far.
void KemH264SvcEncoderPlugInWaitUntilIdle(KemH264SvcEncoderPlugIn* p);
// What the encoder thread does with one dequeued frame at time now (age-based dropping, then
// the encoding); the thread calls it for every entry, and it does not free the entry.
void KemH264SvcEncoderPlugInEncodeQueued(KemH264SvcEncoderPlugIn* p, KemH264SvcEncoderQueueEntry* entry,
                                         KemTime now);

// New picture size and pixel aspect ratio: drops the queued frames and applies both through
// KemH264SvcEncoderPlugInSetParams. False for a zero size or when the encoder refuses them.
bool KemH264SvcEncoderPlugInSetFrameDimensions(KemH264SvcEncoderPlugIn* p, uint32_t width, uint32_t height,
                                               uint32_t aspectWidth, uint32_t aspectHeight);
// Applies an encoder configuration and its null-terminated spatial-layer configurations, the
// nominal packet overheads, and tells VEZO. False, logged, when the encoder refuses them.
bool KemH264SvcEncoderPlugInSetParams(KemH264SvcEncoderPlugIn* p, const KemH264EncCfg* cfg,
                                      const KemH264EncSLyrCfg* const* slyrCfgs);
// Applies an operating mode (each setting 0..2; false otherwise or when the encoder refuses
// it) and tells VEZO. From inside the VEZO callback the mode is checked at once and applied
// when the update returns.
bool KemH264SvcEncoderPlugInSetOperatingMode(KemH264SvcEncoderPlugIn* p, const KemH264EncOperatingMode* mode);
// Slice threads 1..32; another count leaves the configuration's count as it is. The
// configuration is re-applied either way; its result is returned.
bool KemH264SvcEncoderPlugInSetNumThreads(KemH264SvcEncoderPlugIn* p, uint32_t count);
// Coded (not dropped) pictures per second over the last second.
uint32_t KemH264SvcEncoderPlugInGetOutputFrameRate(KemH264SvcEncoderPlugIn* p);
// The configured frame rate while frames arrive, else 0 (slot 8).
uint32_t KemH264SvcEncoderPlugInGetInputFrameRate(KemH264SvcEncoderPlugIn* p);
bool KemH264SvcEncoderPlugInSetBackgroundDetection(KemH264SvcEncoderPlugIn* p, uint8_t value);
// An intra request from the network (slot 14): ignored, with a warning, while intra pictures
// went out in the last second and none is requested.
void KemH264SvcEncoderPlugInProcessFir(KemH264SvcEncoderPlugIn* p);

// Graceful degradation's resolution event (a KemGdResolutionHook; userData is the plug-in):
// handed to VEZO when the application has registered its callback, else ignored. Called on the
// encoder thread with the encoder's lock held.
void KemH264SvcEncoderPlugInGdEvent(void* plugIn, const KemGdResolutionEvent* event);

// VEZO inputs and callback.
void KemH264SvcEncoderPlugInSetVezoThreshLevel(KemH264SvcEncoderPlugIn* p, uint32_t level);
void KemH264SvcEncoderPlugInSetVezoCallback(KemH264SvcEncoderPlugIn* p, KemPaceCallback callback);
void KemH264SvcEncoderPlugInSetVezoCallbackData(KemH264SvcEncoderPlugIn* p, void* data);
void KemH264SvcEncoderPlugInSetMaxNumberOfFrameRatePoints(KemH264SvcEncoderPlugIn* p, uint32_t count);
void KemH264SvcEncoderPlugInSetVezoMaxInput(KemH264SvcEncoderPlugIn* p, uint32_t width, uint32_t height,
                                            uint32_t frameRate);
void KemH264SvcEncoderPlugInEnableVezo(KemH264SvcEncoderPlugIn* p, bool enable);
void KemH264SvcEncoderPlugInSetSingleResolutionVezo(KemH264SvcEncoderPlugIn* p, bool single);
void KemH264SvcEncoderPlugInSetVezoLayerCountOverride(KemH264SvcEncoderPlugIn* p, bool on);
// Slot 24's server limits: RESmin and RESmax as width << 16 | height, then FRmin, FRmax, PRmin,
// PRmax, BWmin, BWmax; all bits set means not given.
void KemH264SvcEncoderPlugInSetVezoServerParams(KemH264SvcEncoderPlugIn* p, const uint32_t values[8]);

// The application capturer's calls. Thin over the ones above and the encoder's configuration:
// VEZO on and off, one or three resolution points, one or two frame-rate points, VEZO's
// maximum input, its threshold level (0..2; larger values are ignored), its callback and the
// callback's data.
void KemH264SvcEncoderPlugInEnablePace(KemH264SvcEncoderPlugIn* p);
void KemH264SvcEncoderPlugInDisablePace(KemH264SvcEncoderPlugIn* p);
void KemH264SvcEncoderPlugInSetSingleResolution(KemH264SvcEncoderPlugIn* p, bool single);
void KemH264SvcEncoderPlugInSetMaxFrameRatePoints(KemH264SvcEncoderPlugIn* p, uint32_t count);
void KemH264SvcEncoderPlugInSetMaxInputParams(KemH264SvcEncoderPlugIn* p, uint32_t width, uint32_t height,
                                              uint32_t frameRate);
void KemH264SvcEncoderPlugInSetMinPixelRateThreshold(KemH264SvcEncoderPlugIn* p, uint32_t level);
void KemH264SvcEncoderPlugInSetPaceCallback(KemH264SvcEncoderPlugIn* p, KemPaceCallback callback);
void KemH264SvcEncoderPlugInSetPaceContext(KemH264SvcEncoderPlugIn* p, void* context);
// The encoder's compute profile level 0..3; 4 (and above) leaves it as it is.
void KemH264SvcEncoderPlugInSetLayerPreset(KemH264SvcEncoderPlugIn* p, uint32_t level);
// The paused slot's word: a shared-application source drops its frames while it is non-zero.
void KemH264SvcEncoderPlugInSetStandby(KemH264SvcEncoderPlugIn* p, uint32_t standby);
// Low-rate HD: VEZO keeps the full resolution at low bit rates and takes layers away instead.
void KemH264SvcEncoderPlugInSetLowRateHd(KemH264SvcEncoderPlugIn* p, bool on);
// The frame rate the encoder is configured for (0 and from 123 up are ignored).
void KemH264SvcEncoderPlugInSetFrameRate(KemH264SvcEncoderPlugIn* p, uint32_t rate);
// The per-picture report and its context (null: none).
void KemH264SvcEncoderPlugInSetFrameReport(KemH264SvcEncoderPlugIn* p, KemH264SvcEncoderFrameReportFunc report,
                                           void* context);

// KemAppRenderer: what the user sees and hears of a call. It follows the local participant's
// remote participants and sources, keeps up to 18 video windows laid out over the screens of a
// window group, an optional self-view, floating windows for detached videos and name labels,
// one audio player per remote audio source on the selected speaker, and tells the router
// which resolution, frame rate, pixel rate and bit rate each displayed stream should get. It
// adapts the number and quality of decoded streams to CPU load and receive bandwidth.
//
// Updates (KemAppRendererUpdate) never run concurrently: a request made while one runs, from
// any thread or from inside one of its steps, is merged into one more pass.
//
// Locks (all recursive KemMutex). Where two are held together they are taken in this order
// (ARCHITECTURE.md repeats it): preview, window groups, resources, selection, display lists,
// participant data, a video source's own lock, layout chooser, display names, audio players,
// speaker, media state. The update lock guards the pending flags only and is never held while
// a step runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Audio/KemAudioMixer.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "ClientConference/KemRemoteParticipant.h"
#include "Os/KemAllocator.h"
#include "Os/KemClock.h"
#include "Os/KemMutex.h"
#include "Os/KemStringContainers.h"
#include "Os/KemTime.h"
#include "Render/KemLayout.h"
#include "Render/KemRect.h"
#include "Render/KemWindow.h"
#include "Signaling/KemScipSessionDialog.h"
#include "Video/KemVideoFrame.h"
#include "Video/KemYuv420Image.h"
#include "appframework/KemAppRendererAllocation.h"
#include "appframework/KemAppRendererCpu.h"

struct KemLocalParticipant;
struct KemResourceMonitor;
struct KemAudioPlaybackDevice;
struct KemAudioPlaybackStream;
struct KemAudioAES;
struct KemAudioActivityDetector;
struct KemAppRenderer;
struct KemMediaFrame;
struct KemAppParticipant;
typedef KemAppParticipant* KemAppParticipantHandle;
struct KemAppRendererLegacy;

#define KEM_APP_RENDERER_WINDOWS 18u
#define KEM_APP_RENDERER_NO_WINDOW 18u // a window index meaning "none"
#define KEM_APP_RENDERER_SHOW_REQUESTS 16u
#define KEM_APP_RENDERER_SELECTION_SLOTS 16u
#define KEM_APP_RENDERER_NOT_SELECTED 24u

// Steps of an update pass, run in bit order.
enum : uint32_t
{
    KemAppRendererUpdateDisplayList = 0x1,
    KemAppRendererUpdateFitWindow = 0x2,
    KemAppRendererUpdateLayout = 0x4,
    KemAppRendererUpdateWindows = 0x8,
    KemAppRendererUpdateRequests = 0x10,
    KemAppRendererUpdateAll = 0xFFFFFFFFu,
};

// View types of a remote video or share source.
enum : uint32_t
{
    KemAppViewOff = 0,
    KemAppViewDynamic = 1, // cameras: shown while the router selects the participant; shares: docked
    KemAppViewPinned = 2,
    KemAppViewAlways = 3,
    KemAppViewFloating = 4,
};

// Remote source types (as the media description numbers them).
enum : uint32_t
{
    KemAppSourceCamera = 0,
    KemAppSourceAudio = 1,
    KemAppSourceShare = 2,
};

// One show request per dynamic window: presence bits 0x1 preference, 0x2 window size, 0x4
// frame rate, 0x8 pixel rate, 0x10 bandwidth, 0x20-0x100 the minimums, 0x200 trade-off.
typedef KemShowParameters KemAppRendererShowRequest;

struct KemAppRendererLastSent
{
    uint32_t width;
    uint32_t height;
    uint32_t framesPerSecond;
    uint32_t pixelRate;
    uint32_t bitRate;
};

// Per remote participant; reference-counted under the participant-data lock.
struct KemAppParticipantData
{
    uint32_t position;         // in the router's selection, 0 loudest; 24 not selected
    KemTime lastLoudestTime;   // when it last left position 0
    KemRemoteSource* videoSource; // its first camera (one reference), or null
    uint8_t hasVideo;
    KemTime lastSyncTime;
    uint32_t refCount;
};

struct KemFloatingWindow;

// Per remote video or share source; its own lock guards the indices, view type and frame
// size; reference-counted under the display-lists lock.
struct KemAppVideoSourceData
{
    KemMutex lock;
    uint32_t viewType;
    uint8_t inSelectedList;
    uint32_t staticIndex;  // pinned or always-shown window, 18 none
    uint32_t dynamicIndex; // dynamic window, 18 none
    KemFloatingWindow* floating;
    uint32_t lastWidth;
    uint32_t lastHeight;
    uint32_t refCount;
};

// The renderer keeps its records in the owner slots: a participant's ownerData is its
// KemAppParticipantData, a camera's or share's its KemAppVideoSourceData, an audio source's
// its KemAppAudioPlayer.

// Per remote audio source.
struct KemAppAudioPlayer
{
    uint32_t refCount;
    KemRemoteSource* source; // one reference
    KemAudioPlaybackStream* stream;
    KemLocalParticipant* localParticipant;
};


struct KemAppRendererWindowGroup
{
    KemAppRenderer* renderer;
    uint32_t screenCount;
    KemWindow** screens; // the own group's one screen is the main window (not owned)
    uint8_t ownsScreens;
    uint32_t refCount;
};

struct KemAppRendererPreviewWindow
{
    KemAppRenderer* renderer;
    KemWindow window;
    uint8_t constructed;
    KemAppRendererWindowGroup* group; // one reference; null for the separate window
    KemWindow* parentScreen;
    uint32_t refCount;
};

struct KemFloatingWindow
{
    KemWindow window;
    KemRemoteSource* source; // one reference
    uint32_t refCount;       // under the video-source data's lock
    KemAppRenderer* renderer;
};

// What the window-event callback receives with an event.
struct KemAppRendererEventSource
{
    uint8_t fromRenderer;
    uint8_t otherGroup;
    uint32_t screenIndex;
    uint32_t kind; // 0 no source looked up, 1 no source in that window, 2 with source
    KemRemoteSource** source;
};
uint8_t KemAppRendererEventSourceGetFlag(const KemAppRendererEventSource* source);

// The record the CPU ladder hands to the application's resource callback: KemAppRendererCpu.h.

struct KemAppRendererDecodeLimit
{
    int32_t limit;
    uint32_t reason;
};

typedef void (*KemAppRendererWindowSizeCallback)(KemAppRenderer* r, uint32_t width, uint32_t height, void* ud);
typedef void (*KemAppRendererParticipantCallback)(KemAppRenderer* r, KemRemoteParticipant* p, void* ud);
typedef uint32_t (*KemAppRendererShareAddedCallback)(KemAppRenderer* r, KemRemoteSource* s, void* ud);
typedef void (*KemAppRendererShareRemovedCallback)(KemAppRenderer* r, KemRemoteSource* s, void* ud);
typedef void (*KemAppRendererWindowEventCallback)(KemAppRenderer* r, uint32_t type, void* record,
                                                  const KemAppRendererEventSource* source, void* ud);
typedef void (*KemAppRendererSourceCallback)(KemAppRenderer* r, uint32_t sourceType, KemRemoteSource* s, void* ud);
typedef uint32_t (*KemAppRendererResourceCallback)(KemAppRenderer* r, const KemAppRendererCpuRecord* record,
                                                   void* ud);
typedef void (*KemAppRendererFirstFrameCallback)(KemAppRenderer* r, void* ud);
typedef void (*KemAppRendererDecodeLimitCallback)(KemAppRenderer* r, uint32_t kind,
                                                  const KemAppRendererDecodeLimit* limit, void* ud);

// The pinned/selected/always-shown lists and the display list built from them, with its
// ranges, as one record guarded by the display-lists lock. Each entry holds one reference.
struct KemAppRendererLists
{
    std::vector<KemRemoteSource*> pinned;
    std::vector<KemRemoteSource*> selected;
    std::vector<KemRemoteSource*> always;
    std::vector<KemRemoteSource*> display;
    uint32_t dockedShares;  // shares in the selected list
    uint32_t remoteWindows; // displayed remote windows, at most 18 (17 with the self-view tile)
    uint32_t tiles;         // remote windows plus the self-view tile
    uint32_t dynamicFirst;
    uint32_t dynamicEnd;
    uint32_t otherEnd; // end of the other displayed range
};

// The update cycle's bookkeeping.
struct KemAppRendererUpdateState
{
    KemMutex lock;
    uint32_t pending;
    uint8_t running;
    std::atomic<uint32_t> passes; // passes run (diagnostics and tests)
};

struct KemAppRenderer
{
    KemAllocator* allocator;

    // Windows.
    KemWindow mainWindow;
    uint8_t mainWindowTopLevel;
    std::atomic<uint8_t> destroying; // set first by the destruction: window events and updates are ignored
    uint8_t userSizing;
    KemWindow windows[KEM_APP_RENDERER_WINDOWS];
    uint32_t ranks[KEM_APP_RENDERER_WINDOWS];
    uint8_t backgroundColor[3];
    KemAppRendererWindowGroup* ownGroup;
    KemAppRendererWindowGroup* requestedGroup;
    KemAppRendererWindowGroup* currentGroup;
    KemMutex groupLock;

    // Display lists and selection.
    KemMutex listsLock;
    KemAppRendererLists lists;
    KemMutex selectionLock;
    KemRemoteParticipant* slots[KEM_APP_RENDERER_SELECTION_SLOTS];
    uint32_t slotCount;
    KemMutex participantDataLock;

    // Layout and requests (guarded by the resources lock unless told).
    KemMutex resourceLock;
    KemMutex layoutLock; // the layout chooser
    KemLayoutContext layout;
    KemRect tileRects[KEM_APP_RENDERER_WINDOWS]; // the last layout's (layout lock); requests use these sizes
    uint32_t layoutConfig[5];
    KemAppRendererShowRequest showRequests[KEM_APP_RENDERER_SHOW_REQUESTS];
    KemAppRendererLastSent lastSent[KEM_APP_RENDERER_WINDOWS];
    uint32_t numPreferred;
    uint8_t numPreferredAuto;
    uint32_t maxParticipants; // the user's maximum, at most 16
    uint32_t minDecodeStreams;
    std::atomic<uint32_t> pinnedCount; // the window thread counts, the signalling threads read, a leave resets
    std::atomic<uint8_t> pinnedSeen;
    uint32_t userBandwidth;
    uint32_t averageBandwidth;
    uint32_t bandwidthAtLastRequest;
    uint32_t audioReceiveRate;
    // The limits' arithmetic runs under resourceLock; a participant's arrival or departure on a
    // signalling thread reads these four for its decode-limit report without it.
    std::atomic<uint32_t> userPixelRate;
    std::atomic<uint32_t> bandwidthPixelRate;
    std::atomic<uint32_t> cpuPixelRate;
    uint32_t cpuPixelRatePerStream;
    int32_t decodeLimit;
    std::atomic<int32_t> viewableStreams;
    int32_t participantLimit;
    uint32_t minBandwidthPerWindow;
    uint32_t lastDynamicWindows;
    uint32_t preferredWidth; // preferred main-window client size
    uint32_t preferredHeight;
    uint32_t shareFrameWidth;
    uint32_t shareFrameHeight;
    KemAppRendererShowState showState;   // what was last sent to the router
    KemAppRendererDecodeLimits limits;   // mirrors the pixel rates and counts above while computing

    // Flags.
    uint8_t halfResolution;
    uint8_t unequalPixelRate;
    uint8_t equalDistribution;
    uint8_t unlimitedPixelRate;
    uint8_t highDecodeRate;
    uint8_t temporalPreference;
    uint8_t forceSend;
    uint8_t showRequestsInitialised;
    uint8_t letterboxAllowed;
    uint8_t cpuMonitoringDisabled;
    uint8_t bandwidthMonitoringDisabled;
    std::atomic<uint8_t> selectionInUse;
    std::atomic<uint8_t> floatingPresent; // the window thread sets and clears it, any thread reads
    uint8_t labelsShown;
    uint8_t firstEstimate;

    // CPU and bandwidth adaptation (resources lock).
    KemResourceMonitor* resourceMonitor;
    uint32_t cpuState;
    uint32_t cpuThresholdHigh;
    uint32_t cpuThresholdLow;
    uint32_t ladderStep;
    uint32_t cuts[12];
    uint32_t cpuAverage;
    KemTime cpuPeriodStart;
    KemAppRendererLadder ladder;
    KemAppRendererBandwidthAverage receiveBandwidth;
    KemTime lastBandwidthTime;
    const KemClock* clock; // the evaluation windows' time (tests give a virtual one); null: monotonic

    // Audio (audio-players and speaker locks).
    KemMutex audioLock;
    KemMutex speakerLock;
    KemAudioPlaybackDevice* speaker;
    std::atomic<uint32_t> speakerVolume; // percent, 0-200
    std::atomic<uint8_t> speakerMuted;
    std::atomic<uint32_t> outputLevel;
    uint32_t audioStreamCount;
    // Read by the playback thread's mixed-data callback while a call detaches it.
    std::atomic<KemAudioAES*> echoSuppressor;
    std::atomic<int32_t> speakerLevel; // smoothed output level, dB
    // The played block's gain stage and activity detector: the playback thread's own while a
    // speaker runs; the detector is built for the block format it sees (null: none yet, or
    // none can be built for detectorRate x detectorChannels).
    KemAudioPlaybackLimiter limiter;
    KemAudioActivityDetector* activityDetector;
    uint32_t detectorRate;
    uint32_t detectorChannels;

    // Self-view (preview lock).
    KemMutex previewLock;
    uint8_t previewEnabled;
    uint32_t previewMode;
    uint8_t previewFirstScreen;
    KemAppRendererPreviewWindow* preview;
    char selfViewText[64];
    uint8_t labelTextColor[3];
    uint8_t labelBackColor[3];
    KemYuv420Image background;
    uint8_t hasBackground;
    uint32_t backgroundMode;

    // Media state (0 accept, 2 stopped).
    KemMutex mediaLock;
    uint32_t mediaState;

    KemMutex namesLock;
    std::map<std::string, std::string> displayNames; // participant URI -> display name

    KemAppRendererUpdateState update;

    // Callbacks (set before the call; read without a lock).
    KemAppRendererWindowSizeCallback windowSizeCallback;
    KemAppRendererParticipantCallback participantAddedCallback;
    KemAppRendererParticipantCallback participantRemovedCallback;
    KemAppRendererShareAddedCallback shareAddedCallback;
    KemAppRendererShareRemovedCallback shareRemovedCallback;
    KemAppRendererWindowEventCallback windowEventCallback;
    KemAppRendererSourceCallback sourceAddedCallback;
    KemAppRendererSourceCallback sourceRemovedCallback;
    KemAppRendererResourceCallback resourceCallback;
    std::atomic<KemAppRendererFirstFrameCallback> firstFrameCallback;
    KemAppRendererDecodeLimitCallback decodeLimitCallback;
    void* userData;
    uint32_t appValues[4];

    // Attached and detached by the call's threads while the signalling threads deliver its
    // events (the participant outlives its detaching: its threads end in its destruction).
    std::atomic<KemLocalParticipant*> localParticipant;
    KemAppRendererLegacy* legacy; // the older renderer device, kept for the life of the object
    std::atomic<int32_t> windowOption;
};

// What the renderer hands to the application: remote participants, each with one reference;
// the receiver destructs it (references dropped).
struct KemAppParticipantList
{
    KemAllocator* allocator;
    std::vector<KemRemoteParticipant*> items;
};
bool KemAppParticipantListConstruct(KemAppParticipantList* list, KemAllocator* allocator);
void KemAppParticipantListDestruct(KemAppParticipantList* list);
size_t KemAppParticipantListGetSize(const KemAppParticipantList* list);
// Null past the end; the list keeps its reference.
KemRemoteParticipant* KemAppParticipantListAt(const KemAppParticipantList* list, size_t index);
// Every remote participant of the current call (the list is cleared first); false without a
// local participant.
bool KemAppRendererGetRemoteParticipants(KemAppRenderer* r, KemAppParticipantList* list);
// The remote participant GetRemoteParticipants would list at index (one reference; the caller
// releases it), or null past the end or without a local participant.
KemRemoteParticipant* KemAppRendererGetRemoteParticipantAt(KemAppRenderer* r, size_t index);
// The router's selected participants in position order (the list is cleared first).
void KemAppRendererGetSelectedParticipants(KemAppRenderer* r, KemAppParticipantList* list);
// Every application share of every remote participant, each with one reference (the list is
// cleared first); KemAppSourceListDestruct releases them.
void KemAppRendererGetShareSources(KemAppRenderer* r, std::vector<KemRemoteSource*>* sources);
void KemAppSourceListDestruct(std::vector<KemRemoteSource*>* sources);
bool KemRemoteSourceIsShare(const KemRemoteSource* source);

// The older renderer device: built with the renderer and destroyed with it, not drawn with.
KemAppRendererLegacy* KemAppRendererCreateImpl_(KemAllocator* allocator);
void KemAppRendererLegacyDestroy(KemAppRendererLegacy* legacy);

// Construction. width x height: the top-level main window titled "Conference"; null on
// failure (everything built so far undone). layoutConfig: five words for the layout chooser.
KemAppRenderer* KemAppRendererConstruct(KemAppRenderer* r, uint32_t width, uint32_t height,
                                        const uint32_t* layoutConfig, uint32_t maxParticipants, int32_t numPreferred,
                                        KemResourceMonitor* resourceMonitor,
                                        KemAppRendererDecodeLimitCallback decodeLimitCallback,
                                        KemLocalParticipant* localParticipant, KemAudioAES* echoSuppressor,
                                        const uint32_t* appValues, void* userData, KemAllocator* allocator);
// The same inside another client's native window (*parentHandle, an X window id) at rect; the
// window-size callback then proposes the main window's size.
KemAppRenderer* KemAppRendererConstructChild(KemAppRenderer* r, const uint32_t* parentHandle, const KemRect* rect,
                                             const uint32_t* layoutConfig, uint32_t maxParticipants,
                                             int32_t numPreferred, KemResourceMonitor* resourceMonitor,
                                             KemAppRendererDecodeLimitCallback decodeLimitCallback,
                                             KemLocalParticipant* localParticipant, KemAudioAES* echoSuppressor,
                                             const uint32_t* appValues, void* userData, KemAllocator* allocator);
void KemAppRendererDestruct(KemAppRenderer* r);
// Refused (false) when one is attached already.
bool KemAppRendererAttachParticipant(KemAppRenderer* r, KemLocalParticipant* lp, KemAudioAES* echoSuppressor);
bool KemAppRendererDetachParticipant(KemAppRenderer* r);
// Attaches to the application participant's local participant with its echo suppressor and
// gives the participant the renderer's reset, call-established and conference-info entries.
bool KemAppRendererAttachAppParticipant(KemAppRenderer* r, KemAppParticipantHandle* participant);

// Runs the steps of flags (0x1 ... 0x10) now, or merges them into the running update.
void KemAppRendererUpdate(KemAppRenderer* r, uint32_t flags);
// The update cycle on its own: Begin is true when the caller runs flags now (false: merged
// into the running pass); after each pass Next hands out the flags requested meanwhile, or 0
// when the update is over.
bool KemAppRendererUpdateBegin(KemAppRendererUpdateState* u, uint32_t flags);
uint32_t KemAppRendererUpdateNext(KemAppRendererUpdateState* u);
void KemAppRendererStartMedia(KemAppRenderer* r);
void KemAppRendererStopMedia(KemAppRenderer* r);
void KemAppRendererOnCallEstablished(KemAppRenderer* r, bool selectionInUse);
void KemAppRendererReset(KemAppRenderer* r);
// The conference is known: its name becomes the main window's title, the selected count is
// told to the router and the membership gets conference mode 3.
void KemAppRendererOnConferenceInfo(KemAppRenderer* r);
// One value the application passes to all 18 video windows (non-zero: their renderers wait for
// the vertical blank).
void KemAppRendererSetWindowOption(KemAppRenderer* r, int32_t value);

// Update steps (run only through KemAppRendererUpdate).
void KemAppRendererBuildDisplayList(KemAppRenderer* r);
void KemAppRendererFitMainWindow(KemAppRenderer* r);
void KemAppRendererRecalcLayout(KemAppRenderer* r);
void KemAppRendererAssignWindows(KemAppRenderer* r);
void KemAppRendererRequestVideo(KemAppRenderer* r);

// Layout and requests, called by the source, view and window code.
void KemAppRendererCalcNumPreferred(KemAppRenderer* r);
void SetSelectedParticipantListSize(KemAppRenderer* r);
void KemAppRendererReportDecodeLimit(KemAppRenderer* r);
void KemAppRendererSetVideoWindowPosition(KemAppRenderer* r, const KemRect* rect);
// The per-frame resource check (CPU and bandwidth ladder), called for every received frame.
void KemAppRendererCheckResources(KemAppRenderer* r);
// Folds one machine CPU sample (percent) into the average the ladder evaluates.
void KemAppRendererUpdateCpuUsage(KemAppRenderer* r, uint32_t percent);
// Configuration of the allocation and of the adaptation (the application logic's thread).
// count -1: the preferred count follows the loudest participants.
void KemAppRendererSetNumPreferredParticipants(KemAppRenderer* r, int32_t count);
void KemAppRendererSetMaxParticipants(KemAppRenderer* r, uint32_t count); // at most 16
void KemAppRendererSetMinDecodeStreams(KemAppRenderer* r, uint32_t count);
void KemAppRendererSetMinimumRemoteSourceBw(KemAppRenderer* r, uint32_t bitsPerSecond);
void KemAppRendererSetTemporalSpatialPreference(KemAppRenderer* r, bool temporal);
void KemAppRendererSetUnlimitedPixelRate(KemAppRenderer* r, bool on);
void KemAppRendererRecalculateCpuPixelRatePerStream(KemAppRenderer* r, uint32_t encodePixelRate, bool limitedBandwidth,
                                                    bool screenShare, bool applicationShare);
// Recomputes the decode limits; true when the new limits were applied.
bool KemAppRendererUpdateDecodeLimitsAndApply(KemAppRenderer* r, bool force, bool apply);
// The user's receive bandwidth in bit/s (callers holding kilobits convert).
void KemAppRendererResetReceiveBandwidth(KemAppRenderer* r, uint32_t userBandwidthBps);
void KemAppRendererAllowHighDecodeRate(KemAppRenderer* r, bool allowed);
void KemAppRendererControlResourceMonitoring(KemAppRenderer* r, bool cpuDisabled, bool bandwidthDisabled);
// Five words: high threshold for two cores, for four cores, CPU score threshold, evaluation
// period (s), consecutive readings. Returns the active high threshold.
uint32_t KemAppRendererSetCpuResourceManagerConfiguration(KemAppRenderer* r, const uint32_t* configuration);
// On a new camera source: raises the average bandwidth to probe for one more stream when the
// bandwidth is what limits the decoded streams.
void KemAppRendererProbeReceiveBandwidth(KemAppRenderer* r);
// Main-window event type 1: the user drags an edge.
void KemAppRendererSnapWindowSize(KemAppRenderer* r, KemWindowSizingEvent* sizing);
// The embedding GUI's snap computation: the proposed client size (*width, *height) moves to
// the nearest size at which the current tiles fill it; parameters are the size before the drag
// (width, height), the minimum (width, height) and the maximum (width, height); mode 0 keeps the
// width, 1 the height, another value neither (a corner). The snapped size is remembered as the
// preferred one. False (size unchanged) without tiles or when nothing snaps.
bool KemAppRendererSnapSize(KemAppRenderer* r, int32_t* width, int32_t* height, const int32_t parameters[6],
                            uint32_t mode);

// Audio players and lip sync, called by the source handling.
bool AddAudioPlayerToRemoteSource(KemAppRenderer* r, KemRemoteSource* source);
void RemoveAudioPlayerFromRemoteSource(KemAppRenderer* r, KemRemoteSource* source);
// rateLimited: at most every three seconds per participant. False when the delay could not be applied.
bool SynchronizeAudioVideo(KemAppRenderer* r, KemRemoteParticipant* participant, bool rateLimited);
void KemAppRendererStopSpeaker(KemAppRenderer* r);
// At destruction, after the participant is detached: stops the speaker without waiting,
// drops the players of lp's audio sources (with their streams) and frees the detector.
void KemAppRendererReleaseAudio(KemAppRenderer* r, KemLocalParticipant* lp);
// A decoded "*PCM" frame of an audio source: queued into its player's stream when the stream
// plays on a speaker that is not muted; the frame's level becomes the output level. False
// when it was not queued.
struct KemMediaFrame;
bool KemAppRendererOnReceivedAudio(KemAppRenderer* r, KemRemoteSource* source, KemMediaFrame* frame);
// Speaker selection: operation 0 selects device (null: none), 1 restarts the current speaker,
// 2 stops it without waiting and without forgetting it. False when starting fails (the
// renderer is then left without a speaker) or for another operation.
bool KemAppRendererSetSpeakers(KemAppRenderer* r, KemAudioPlaybackDevice* device, bool deviceLost,
                               uint32_t operation);
KemAudioPlaybackDevice* KemAppRendererGetSpeaker(KemAppRenderer* r);
// Appends the buffer statistics of each active stream of the speaker (named after its
// participant), in activation order, read while the speaker cannot change. False without a
// speaker or when the vector cannot grow.
bool KemAppRendererGetSpeakerBufferStats(KemAppRenderer* r, KemVector_KemAudioBufferStats* stats);
// The source's player with one more reference (null when none); the release drops it.
KemAppAudioPlayer* KemAppAudioPlayerGet(KemAppRenderer* r, KemRemoteSource* source);
void ReleaseAudioPlayerSourceData(KemAppAudioPlayer* player, KemAppRenderer* r);
uint32_t KemAppRendererGetSpeakerVolume(KemAppRenderer* r);
void KemAppRendererSetSpeakerVolume(KemAppRenderer* r, uint32_t percent);
int32_t KemAppRendererGetSpeakerLevel(KemAppRenderer* r);
// The speaker's mixed-output callback (its playback thread): applies the volume to the block in
// place through the gain stage, runs the activity detector over it (which hands the block back
// one 10 ms frame late), updates the levels and feeds the echo suppressor's reference with the
// detector's flags. userData: the renderer.
struct KemAudioPcmBuffer;
void MixedDataCallback(KemAudioPlaybackDevice* device, KemAudioPcmBuffer* mixed, void* userData);

// Source and selection handling (the local participant's callbacks).
void OnRemoteSourceAdded(KemAppRenderer* r, KemRemoteParticipant* participant, KemRemoteSource* source);
void OnRemoteSourceRemoved(KemAppRenderer* r, KemRemoteParticipant* participant, KemRemoteSource* source);
void OnSelectionChange(KemAppRenderer* r, KemRemoteParticipant* const* participants, const uint32_t* oldPositions,
                       const uint32_t* newPositions, uint32_t count, uint32_t total);
// A decoded camera or share frame of source.
void OnReceivedMedia(KemAppRenderer* r, KemRemoteSource* source, const KemVideoFrame* frame);
// A decoded audio frame of source, while media is accepted: the resource check, the player's
// stream (KemAppRendererOnReceivedAudio) and lip sync.
void OnReceivedAudio(KemAppRenderer* r, KemRemoteSource* source, const KemMediaFrame* frame);
void KemAppRendererOnRemoteParticipantAdded(KemAppRenderer* r, KemRemoteParticipant* participant);
void KemAppRendererOnRemoteParticipantRemoved(KemAppRenderer* r, KemRemoteParticipant* participant);

// The renderer's records of a participant and a source (null when none).
KemAppParticipantData* KemAppRendererGetParticipantData(KemRemoteParticipant* participant);
KemAppVideoSourceData* KemAppRendererGetVideoSourceData(KemRemoteSource* source);
// The displayed source of window (one reference), or null.
KemRemoteSource* KemAppRendererGetSourceOfWindow(KemWindow* window, KemAppRenderer* r);

// Self-view, floating windows, groups, view types, labels.
void KemAppRendererEnablePreview(KemAppRenderer* r, bool on);
void KemAppRendererSetPreviewMode(KemAppRenderer* r, uint32_t mode);
void KemAppRendererSetPreviewScreen(KemAppRenderer* r, bool first);
void KemAppRendererRenderPreviewFrame(KemAppRenderer* r, const KemVideoFrame* frame);
bool KemAppRendererPinVideo(KemAppRenderer* r, KemRemoteSource* source, uint32_t viewType);
KemFloatingWindow* KemAppRendererSetVideoMode(KemAppRenderer* r, KemRemoteSource* source, uint32_t viewType);
KemAppRendererWindowGroup* KemAppRendererCreateWindowGroup(KemAppRenderer* r, uint32_t count,
                                                           const uint32_t* identifiers);
void KemAppRendererChangeWindowGroup(KemAppRenderer* r, KemAppRendererWindowGroup* group);
void KemAppRendererSetShowLabels(KemAppRenderer* r, bool on);
void KemAppRendererSetLabels(KemAppRenderer* r);
// Each displayed window's debug text (its name in log lines) becomes its participant's name.
void KemAppRendererSetDebugInfo(KemAppRenderer* r);
// The picture the screens of the requested group show behind the tiles (copied; null: none),
// and how: 0 fitted, 1 letterboxed, 2 filled, 3 repeated in whole copies to cover the screen.
// False for another mode.
bool KemAppRendererSetBackground(KemAppRenderer* r, const KemYuv420Image* image, uint32_t mode);
void KemAppRendererPaintBackground(KemAppRenderer* r, KemWindow* window);
// Mode 3: image repeated right and down in whole copies until it covers width x height (at
// least one copy). False for an empty image or when memory runs out.
bool KemAppRendererTileImage(const KemYuv420Image* image, uint32_t width, uint32_t height, KemYuv420Image* out);
bool KemAppRendererSetParticipantDisplayName(KemAppRenderer* r, const char* uri, const char* name);
bool KemAppRendererResetParticipantDisplayName(KemAppRenderer* r, const char* uri);
bool KemAppRendererHasFloatingWindow(KemAppRenderer* r);
// Colours are three 8-bit components (red, green, blue); a null text keeps the current one.
void KemAppRendererSetLabelStyle(KemAppRenderer* r, const char* selfViewText, const uint8_t textColor[3],
                                 const uint8_t backgroundColor[3]);
void KemAppRendererAllowLetterBoxScaling_(KemAppRenderer* r, bool allowed);
// The colour the 18 video windows show where no picture is.
void KemAppRendererSetBackgroundColor(KemAppRenderer* r, const uint8_t rgb[3]);
bool KemAppRendererHasDockedShare(KemAppRenderer* r);

// Callback setters.
void KemAppRendererSetWindowSizeCallback(KemAppRenderer* r, KemAppRendererWindowSizeCallback cb);
void KemAppRendererSetParticipantAddedCallback(KemAppRenderer* r, KemAppRendererParticipantCallback cb);
void KemAppRendererSetParticipantRemovedCallback(KemAppRenderer* r, KemAppRendererParticipantCallback cb);
void KemAppRendererSetShareAddedCallback(KemAppRenderer* r, KemAppRendererShareAddedCallback cb);
void KemAppRendererSetShareRemovedCallback(KemAppRenderer* r, KemAppRendererShareRemovedCallback cb);
void KemAppRendererSetWindowEventCallback(KemAppRenderer* r, KemAppRendererWindowEventCallback cb);
void KemAppRendererSetSourceAddedCallback(KemAppRenderer* r, KemAppRendererSourceCallback cb);
void KemAppRendererSetSourceRemovedCallback(KemAppRenderer* r, KemAppRendererSourceCallback cb);
void KemAppRendererSetResourceCallback(KemAppRenderer* r, KemAppRendererResourceCallback cb);
void KemAppRendererSetFirstFrameCallback(KemAppRenderer* r, KemAppRendererFirstFrameCallback cb);

// The pure parts of the display list and the window assignment (no windows, no locks).
struct KemAppRendererRanges
{
    uint32_t remoteWindows;
    uint32_t tiles;
    uint32_t kept; // selected entries displayed
    uint32_t dynamicFirst;
    uint32_t dynamicEnd;
    uint32_t otherEnd;
};
KemAppRendererRanges KemAppRendererComputeRanges(uint32_t pinned, uint32_t selected, uint32_t always,
                                                 uint32_t dockedShares, bool selfViewTile);
// windowOfPosition[i] for display positions i < remoteWindows: current[i] is the window the
// source at i holds in its range (18 none). Equal-rank windows are swapped so that a source
// keeps its window; anyRank swaps regardless of rank (no preferred windows and equal
// distribution).
void KemAppRendererChooseWindows(uint32_t remoteWindows, const uint32_t* current, const uint32_t* ranks,
                                 bool anyRank, uint32_t* windowOfPosition);

// Defaults of the layout, resource and audio members at construction, and their call state
// back to the defaults at a reset.
void KemAppRendererInitResources(KemAppRenderer* r);
void KemAppRendererResetCallState(KemAppRenderer* r);

// AppLogicMedia: the client's media framework object and the local participant of a call.
//
// The framework object (capturer, renderer and resource monitor, kept across calls) is built
// by CreateKemAppObj on the join thread, the start-framework thread or a pre-call test, and
// hung on the logic only once complete; DestroyKemAppObj takes it off first. While a
// conference is joined it also holds the application participant, built by
// CreateKemAppParticipant over two transport stacks of its own (signalling: TCP, or through a
// web proxy and/or the conference proxy, optionally TLS; media: UDP direct or TCP through the
// proxies) registered with the transport manager in place of the default "TCP"/"UDP" for the
// life of the participant.
//
// The valid local addresses (at most 16, wireless interfaces last, no loopback, no IPv6
// link-local) are kept in the logic's media block; RefreshStoredValidIpAddress re-reads them
// and reports a change (OUT 2860).
//
// Threads: the framework pointer is read by any thread (acquire); it is written by the thread
// that builds or destroys the object, which the call road keeps to one at a time. Request
// threads and the event thread use the object under frameworkLock, so that it cannot go
// while they read it; the framework's callbacks do not take it (the destruction waits for
// their threads). The
// framework's own callbacks (capturer, renderer, participant count, remote sources) run on
// its threads and only send OUT events, raise or clear alarms, or post events.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Os/KemMutex.h"
#include "Os/KemThread.h"

struct AppLogic;
struct AppLogicFramework;
struct KemAppParticipant;
typedef KemAppParticipant* KemAppParticipantHandle;
struct KemLocalParticipant;

#define APP_LOGIC_MAX_VALID_ADDRESSES 16u
#define APP_LOGIC_MEDIA_LOW_PORT 50000u
#define APP_LOGIC_MEDIA_HIGH_PORT 65535u
#define APP_LOGIC_NO_DEVICE 30u
#define APP_LOGIC_ALARM_COUNT 14u
#define APP_LOGIC_MAX_STATIC_WATCHES 128u
#define APP_LOGIC_WATCH_PARTICIPANT_SIZE 257u

// One valid local address: family 2 (IPv4, the first 4 bytes) or 23 (IPv6).
struct AppLogicSocketAddress
{
    uint32_t family;
    uint8_t address[16];
    uint16_t port;
    uint32_t scopeId;
};

// A remote participant whose video is watched statically: its URI and the seven words of its
// watch request. Internal event 37 carries a copy.
struct AppLogicStaticWatch
{
    char participant[APP_LOGIC_WATCH_PARTICIPANT_SIZE];
    uint32_t parameters[7];
};

// The logic's media block (a member of AppLogic).
struct AppLogicMedia
{
    std::atomic<AppLogicFramework*> framework{nullptr};
    std::atomic<bool> frameworkCreated{false};
    // Held by readers of the framework object outside the framework's own threads (requests,
    // IN events, the device slots) while they use it, and by its destruction while it takes the
    // object off the logic and while it clears the local participant; never by the framework's
    // callbacks.
    KemMutex frameworkLock{};
    bool frameworkLockBuilt = false;
    // Held through CreateKemAppObj and DestroyKemAppObj, so that the start-framework thread and
    // a join (or a stop) never build or take down the object at the same time; taken before
    // every other lock.
    KemMutex buildLock{};
    bool buildLockBuilt = false;

    // valid local addresses, under addressLock
    KemMutex addressLock{};
    bool addressLockBuilt = false;
    AppLogicSocketAddress validAddresses[APP_LOGIC_MAX_VALID_ADDRESSES] = {};
    uint32_t validAddressCount = 0;
    std::atomic<bool> networkInterfacesChanged{false};

    // participant limits
    std::atomic<uint32_t> participantLimit{9};
    std::atomic<uint32_t> participantsByBandwidth{0};
    std::atomic<uint32_t> participantLimitAtStart{9};
    std::atomic<uint32_t> minParticipantsLimit{0};

    // "Video Preferences" when the framework object was built
    int32_t videoPreferenceAtCreate = 0;
    // the end reason of the last failed participant construction (101, 102, 103 or 45)
    std::atomic<uint32_t> participantEndReason{0};


    // the start-framework thread
    KemThread startFwThread{};
    std::atomic<bool> startFwRunning{false};

    // the 14 alarms: a bit per raised alarm and its value; raised and cleared under alarmLock
    // (the event thread, the framework's threads and the statistics thread change them)
    std::mutex alarmLock;
    std::atomic<uint32_t> raisedAlarms{0};
    std::atomic<uint32_t> alarmValues[APP_LOGIC_ALARM_COUNT] = {};

    // statically watched remote sources, under watchLock (the renderer's thread reads them);
    // emptied when a conference is cleared
    std::mutex watchLock;
    AppLogicStaticWatch staticWatches[APP_LOGIC_MAX_STATIC_WATCHES] = {};
    uint32_t staticWatchCount = 0;
};

// ---- framework object ----
// Builds the framework object (13 steps; an existing one is destroyed first). False, with
// user message 33 or 42 and nothing kept, when a part cannot be built.
bool CreateKemAppObj(AppLogic* logic);
// Destroys the framework object (and its participant); nothing without one.
void DestroyKemAppObj(AppLogic* logic);
// IN 1500: starts "AppLogicStartFwThread" unless it runs; it builds the object and posts
// internal event 11.
void StartFw(AppLogic* logic);
// Internal event 11: joins the start-framework thread.
void AppLogicMediaOnStartFwThreadEnd(AppLogic* logic);

// ---- local participant ----
// Builds the application participant and its transports (join thread); its callbacks are the
// call road's OnJoinAck, OnJoinNAck, OnRemoteDisconnect, OnLeaveAck and
// OnRtpSessionConnectivityCheckFailed with the logic as user data. proxyAddress null or
// empty: no proxy (direct router join). False without a framework object or when a part
// fails (logged, user message 33 or 84; the end reason is stored for construction errors).
bool CreateKemAppParticipant(const char* proxyAddress, const char* proxyPort, const char* displayName,
                             AppLogic* logic, const char* userName);
// Detaches capturer and renderer and destroys the participant with both transport stacks;
// nothing without a framework object or participant.
void DestroyKemAppParticipant(AppLogic* logic);
// The application participant's slot, or null when there is no participant.
KemAppParticipantHandle* AppLogicMediaGetParticipant(AppLogic* logic);
// The local participant of the current call, or null.
KemLocalParticipant* AppLogicMediaGetLocalParticipant(AppLogic* logic);
// True when the current participant's signalling goes through the conference proxy.
bool AppLogicMediaViaZivraProxy(AppLogic* logic);
// True when the current participant's stacks go through a web proxy.
bool AppLogicMediaViaWebProxy(AppLogic* logic);

// Request 301800: opens the framework object's audio debug window (nothing without one).
void AppLogicMediaShowAudioDebugWindow(AppLogic* logic);
// Request 102526: opens the call's "Client Statistics" window (nothing without a participant).
void AppLogicMediaShowStatisticsWindow(AppLogic* logic);

// ---- local media ----
// Selects the devices and starts camera, microphone and renderer (join thread).
void StartMedia(AppLogic* logic);
// Stops all local media of the framework object (any thread that ends a call).
void StopMedia(AppLogic* logic);
// Starts the camera's capture; false without a framework object, with the camera disabled or
// when it fails.
bool StartVideoCapt(AppLogic* logic);

// ---- valid local addresses ----
// Re-reads the valid addresses; true (OUT 2860 sent) when they changed.
bool RefreshStoredValidIpAddress(AppLogic* logic);
// The valid addresses in use order (at most 16): true when at least one.
bool LogicGetAllValidNetworkInferfaceAddresses(uint32_t* count, AppLogic* logic,
                                               AppLogicSocketAddress list[APP_LOGIC_MAX_VALID_ADDRESSES]);
// True for families 2 and 23 ("Invalid address family : %x" otherwise).
bool ValidateIpAddress(const AppLogicSocketAddress* entry);

// ---- statically watched remote sources ----
// Adds the watch (or replaces the one of the same participant); false when 128 are kept, or for
// an empty or unterminated participant.
bool AppLogicMediaAddStaticWatch(AppLogic* logic, const AppLogicStaticWatch* watch);
// Copies the watch of the participant with this URI into out; false when none is kept.
bool AppLogicMediaFindStaticWatch(AppLogic* logic, const char* uri, AppLogicStaticWatch* out);
// Forgets every watch (the conference is cleared).
void AppLogicMediaClearStaticWatches(AppLogic* logic);

// ---- alarms ----
// Raises alarm index with value (OUT 2700, private 200300); nothing when it is raised already.
void RaiseAlarm(AppLogic* logic, uint32_t index, uint32_t value);
// Clears it (OUT 2702 and 200302 while others stay raised, else 2701 and 200301); nothing
// when it is not raised.
void ClearAlarm(AppLogic* logic, uint32_t index);
bool AppLogicAlarmRaised(AppLogic* logic, uint32_t index);
// A consistent copy of the table: a flag byte and a value per alarm.
void AppLogicAlarmTable(AppLogic* logic, uint8_t raised[APP_LOGIC_ALARM_COUNT], uint32_t values[APP_LOGIC_ALARM_COUNT]);
// The name of an alarm (its log lines' text); "" past the table.
const char* AppLogicAlarmName(uint32_t index);

// ---- framework events (the event thread) ----
// The receipt line of every callback event 0-6 and the handler of 6; false for 0 (the call's)
// and the device managers' 1-5, whose handlers follow.
bool AppLogicMediaOnCallbackEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// Callback event 6: the network interfaces changed.
void ZivraClientHandleNetworkInterfaceChangeEvent(AppLogic* logic);
// IN events of this block (900, 903, 1500, 3000, 3100, 3260, 3270; private 201114); false for
// another number.
bool AppLogicMediaOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// The participant limit: cut to the maximum (9, or 16 when the portal enables it), stored,
// saved as "Number of Tiles V02" outside lecture mode, and given to the renderer.
void LogicSetParticipantsLimit(AppLogic* logic, uint32_t limit);
// Minimum participants 0-15 (above: refused with a warning).
void OnGuiSetMinParticipantsLimit(AppLogic* logic, uint32_t minimum);

// ---- video privacy (event thread; AppLogicMediaPrivacy.cpp) ----
// The user's own video mute (OUT 1502) and the server's (OUT 1504): the camera stops in a call
// when the first is set and captures again when the last is lifted.
void SetVideoPrivacy(AppLogic* logic, bool on);
void SetVideoMuteByServer(AppLogic* logic, bool mute);

// ---- what a device selection starts on the object (event thread; AppLogicMediaCapture.cpp) ----
// After a camera is given to the capturer: its capture in a call unless the user or the server
// mutes the video; the self-view preview (self-view on) on a room system or after a restart.
void AppLogicMediaCameraSelected(AppLogic* logic, bool restart);
// Before another microphone is given: the current one stopped when the user or the server mutes
// it (its device kept when gone).
void AppLogicMediaStopMutedMicrophone(AppLogic* logic, bool gone);
// The selected microphone's capture with its processing and volumes; false (OUT 100 type 35
// when the start itself fails) without a framework object, local participant or microphone.
bool StartAudioCapt(AppLogic* logic);
// The speaker's mute on the object: in a call (joining or joined) the conference's audio mode 0
// (nothing heard) or 3; the renderer's speaker muted and stopped, or unmuted and started again.
// False without a framework object.
bool AppLogicMediaSpeakerMute(AppLogic* logic, bool mute);
// The microphone's mute on the object while the audio path is active (a microphone and a
// participant, or the microphone test): the gain control's mute mark and the capturer's source
// (the device keeps capturing); the unmute starts the capture in a call and applies the
// processing again. 1 done, 0 the path is not active, -1 without a framework object.
int AppLogicMediaMicrophoneMute(AppLogic* logic, bool mute);
// A dial tone (a DTMF digit) of milliseconds, queued on the current speaker's tone generator
// (heard here) and on the microphone's (sent to the conference); nothing without both devices.
// False when nothing was queued.
bool AppLogicMediaPlayDialTone(AppLogic* logic, char tone, uint32_t milliseconds);

// ---- participants of the call (any thread) ----
struct ZivraClientRequestParticipants_;
struct ZivraClientRequestParticipantsLimit_;
// The remote participants of the call: the first 24 names and URIs and the whole count. False
// without a framework object or local participant.
bool AppLogicMediaGetParticipants(AppLogic* logic, ZivraClientRequestParticipants_* out);
uint32_t AppLogicMediaParticipantCount(AppLogic* logic);
// The same for the participants the renderer shows now (a video window each, in window order).
bool AppLogicMediaGetVisibleParticipants(AppLogic* logic, ZivraClientRequestParticipants_* out);
// The names of the participants from start on, at most max, into names[i] (128 bytes each) and
// their number into *count (0 when start is past the list). False outside a conference.
bool AppLogicMediaGetParticipantNameList(AppLogic* logic, uint32_t start, char (*names)[128], uint32_t max,
                                         uint32_t* count);
// The display name of the participant at index; false when there is none.
bool AppLogicMediaParticipantNameAt(AppLogic* logic, uint32_t index, char* name, uint32_t size);
// The statistics of the participant at index: URI, name, its camera's resolution (left and top
// as the caller set them) and receive counters; with rates, the video and audio kilobits per
// second received from it. False outside a conference or for an index past the list.
struct ZivraClientParticipantStatistics_;
bool AppLogicMediaGetParticipantStatistics(AppLogic* logic, uint32_t index, bool rates,
                                           ZivraClientParticipantStatistics_* out);
// The first 24 remote participants with their names, URIs, their camera's receive rates, size
// and first receive counter, and their microphone's (the record cleared by the caller). False
// outside a conference.
struct ZivraClientRequestParticipantInfo_;
bool AppLogicMediaGetParticipantInfo(AppLogic* logic, ZivraClientRequestParticipantInfo_* out);
// The camera's encode size as a rectangle from 0,0; false without a camera.
struct ZivraClientRectangle_;
bool AppLogicMediaGetVideoEncodeResolution(AppLogic* logic, ZivraClientRectangle_* out);
// The camera's capture size as a rectangle from 0,0 and its encode rate (frames per second,
// halved while the capturer halves it); false outside a conference or without a camera.
bool AppLogicMediaGetVideoCaptureResolution(AppLogic* logic, ZivraClientRectangle_* out);
bool AppLogicMediaGetVideoEncodeFrameRate(AppLogic* logic, uint32_t* rate);
// The layer modes 0..3 of the camera encoder and of the share encoder (any other value the
// capturer reports is 0); false outside a conference.
bool AppLogicMediaGetEncoderLayerModes(AppLogic* logic, uint32_t* camera, uint32_t* share);
// The talkers the speaker plays: up to three of its streams' buffer statistics with a
// non-negative buffered time, each the stream's name and that time in milliseconds (out
// cleared first; nothing more without a framework object or speaker).
struct ZivraClientRequestAudioActiveUsers_;
void AppLogicMediaGetAudioActiveUsers(AppLogic* logic, ZivraClientRequestAudioActiveUsers_* out);
// The camera's capture rate, configured encode rate and encoded rate (frames per second);
// false unless the camera runs.
bool AppLogicMediaGetVideoFrameRateInfo(AppLogic* logic, uint32_t values[3]);
// The available send and receive bandwidths (4 copies each; 0 while unknown) and the bit rates
// sent and received per medium and in all, in kilobits per second. False outside a conference.
struct ZivraClientRequestBandwidthInfo_;
bool AppLogicMediaGetBandwidthInfo(AppLogic* logic, ZivraClientRequestBandwidthInfo_* out);
// The camera's intra frames, then the FIRs and NACKs its sender received and its round-trip
// time in milliseconds (0 before the first receiver report); out cleared first. 1 outside a
// conference, else 0 with 8 added when the camera gives no statistics and 16 when there is no
// camera source to read.
struct ZivraClientRequestMediaInfo_;
uint32_t AppLogicMediaGetMediaInfo(AppLogic* logic, ZivraClientRequestMediaInfo_* out);
// The rate shaper's figures of the call's media session for (video, queue 1), (video, queue 2),
// (application, queue 1) and (application, queue 2): the actual queue delay's window maximum, the
// packets and the dropped packets. False outside a conference.
bool AppLogicMediaGetRateShaperFigures(AppLogic* logic, uint32_t figures[4][3]);
// The speaker's playback energy (0 while muted or outside a conference) and the microphone's
// capture energy (0 while muted by the user or the server, or outside a conference unless the
// microphone test runs); both -100 without a framework object.
void AppLogicMediaGetAudioEnergy(AppLogic* logic, int32_t* speaker, int32_t* microphone);
// In a conference: the echo suppressor's echo level in whole decibels when the microphone's echo
// cancellation is on and a microphone is given to the capturer, else -99. False outside one.
bool AppLogicMediaGetEchoLevel(AppLogic* logic, bool echoCancellation, int32_t* level);
// The participants the receive bandwidth allows, the limit at the call's start and the current
// limit capped by the maximum.
void AppLogicMediaGetParticipantsLimit(AppLogic* logic, ZivraClientRequestParticipantsLimit_* out);
// 16 when the portal enables 16 tiles (feature 13 of the list that applies), else 9.
uint32_t AppLogicMaxParticipantCount(AppLogic* logic);

// ---- lifecycle of the block ----
// The media steps of a call as the call roads reach them (AppLogicCallFramework); installed on
// the logic by AppLogicMediaConstruct.
struct AppLogicCallFramework;
const AppLogicCallFramework* AppLogicMediaCallFramework();
bool AppLogicMediaConstruct(AppLogic* logic);
// Joins the start-framework thread and destroys the framework object.
void AppLogicMediaStop(AppLogic* logic);
void AppLogicMediaDestruct(AppLogic* logic);

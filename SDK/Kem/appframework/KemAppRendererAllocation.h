// The renderer's decode-resource arithmetic: how tiles are spread over the screens of a window
// group, how the CPU pixel-rate budget and the receive bandwidth are shared among the dynamic
// windows' show requests, when a new set of requests differs enough from the last one sent to
// go to the router, and how many streams the machine, the user and the bandwidth let us decode.
// Everything here is integer arithmetic over plain records the renderer embeds, so each rule can
// be checked on its own; the renderer holds its resource lock around every call.
#pragma once

#include <cstdint>

#include "Signaling/KemScipSessionDialog.h"

// Presence bits of a show request.
enum : uint32_t
{
    KemShowPresencePreference = 0x1,
    KemShowPresenceWindowSize = 0x2,
    KemShowPresenceFramesPerSecond = 0x4,
    KemShowPresencePixelRate = 0x8,
    KemShowPresenceBandwidth = 0x10,
    KemShowPresenceTradeoff = 0x200,
};

constexpr uint32_t KemAppRendererMaxShowRequests = 16;
constexpr uint32_t KemAppRendererMaxWindows = 18;
constexpr uint32_t KemAppRendererPixelRate360p = 6912000;
constexpr uint32_t KemAppRendererPixelRate540p = 15552000;
constexpr uint32_t KemAppRendererPixelRate720p = 27648000;
constexpr uint32_t KemAppRendererPixelRate1080p = 62208000; // also the per-window cap
constexpr uint32_t KemAppRendererPixelRatePerStreamUser = 1310000;
constexpr uint32_t KemAppRendererPixelRatePerStreamMin = 1048000; // 80 % of the above
constexpr uint32_t KemAppRendererUnlimitedBandwidth = 100000000;  // the estimate's "no limit"

// Splits `tiles` tiles over `screens` screens (at most 18 of each are used). `preferred` is
// the number of preferred tiles (0: none). Writes one tile count and one preferred count per
// screen; the counts always add up to the tiles used.
void KemAppRendererDistributeTiles(uint32_t tiles, uint32_t screens, uint32_t preferred, bool equalDistribution,
                                   uint32_t* tilesPerScreen, uint32_t* preferredPerScreen);

// Shares the CPU pixel-rate budget among the first n requests (presence 0x8). `unequal`: the
// windows fall in more than one rank group, and the first gets up to four times the others'
// share by area. Unlimited: every request gets 0xFFFFFFFF. Without high decode rates each share
// is capped at one 1080p30 stream.
void KemAppRendererCalcPixelRate(KemShowParameters* requests, uint32_t n, uint32_t budget, bool unequal,
                                 bool unlimited, bool highDecodeRateAllowed);

// Shares min(user pixel rate / 10, average receive bandwidth) less the audio rate (bit/s) among
// the first n requests in proportion to their pixel rates; each gets at least
// minimumBandwidthPerWindowBps (presence 0x10).
void KemAppRendererCalcBandwidthForEachWindow(KemShowParameters* requests, uint32_t n, uint32_t userPixelRate,
                                              uint32_t averageReceiveBandwidthBps, uint32_t audioReceiveRateBps,
                                              uint32_t minimumBandwidthPerWindowBps);

// True when a and b differ by more than 9 percent of their integer mean. Equal values never
// differ; when the mean is 0 (the values sum to 1) the pair differs exactly when a != b.
bool KemAppRendererShowValueChanged(uint32_t a, uint32_t b);

// The last request sent for one dynamic window. Invalid when any member is 0.
struct KemAppRendererShowSent
{
    uint32_t width = 0, height = 0, framesPerSecond = 0, pixelRate = 0, bandwidth = 0;
};

// What the renderer remembers of the requests it sent to the router.
struct KemAppRendererShowState
{
    bool initialised = false;
    bool forceSend = false;
    uint32_t lastRequestBandwidth = 0; // the average receive bandwidth when the last set went out
    KemAppRendererShowSent lastSent[KemAppRendererMaxWindows];
};

// Decides whether the first `count` requests go to the router, updating the last-sent records
// as it goes; an unchanged request below the threshold is set back to the values sent before.
// `averageBandwidthBps` is the renderer's average receive bandwidth.
bool KemAppRendererIsShowParamModified(KemAppRendererShowState* state, KemShowParameters* requests, uint32_t count,
                                       bool force, uint32_t averageBandwidthBps);

// The decode limits: what the user, the CPU and the bandwidth allow (pixels per second) and the
// stream counts derived from them.
struct KemAppRendererDecodeLimits
{
    uint32_t userPixelRate = 0;
    uint32_t cpuPixelRate = 0;
    uint32_t bandwidthPixelRate = 0;
    uint32_t cpuPixelRatePerStream = 3456000;
    uint32_t audioReceiveRateBps = 0;
    uint32_t minDecodeStreams = 1;
    uint32_t userMaxParticipants = 16;
    uint32_t decodeLimit = 0;
    uint32_t viewableCount = UINT32_MAX; // none computed yet
    uint32_t participantLimit = 0;
    // Told of every new limit: kind 1 the viewable-stream count, kind 0 the participant limit;
    // reason 0 user, 1 CPU, 2 bandwidth.
    void (*decodeLimitCallback)(void* context, uint32_t kind, uint32_t count, uint32_t reason) = nullptr;
    void* callbackContext = nullptr;
};

// Recomputes the decode limit and the viewable-stream count; true when the count was
// (re)computed, false when the limit did not change and force is not set.
bool KemAppRendererCalcDecodeLimits(KemAppRendererDecodeLimits* limits, bool force);
// Derives the viewable-stream count from a new limit (pixels per second).
bool KemAppRendererUpdateDecodeStreamCount(KemAppRendererDecodeLimits* limits, uint32_t minimum, uint32_t limit,
                                           uint32_t perStream, uint32_t reason, bool force);
// The participant limit: the user maximum, or the viewable count when that is lower.
void KemAppRendererUpdateParticipantLimit(KemAppRendererDecodeLimits* limits);

// The CPU pixel rate one decoded stream is budgeted, from the encode pixel rate and the shares.
uint32_t KemAppRendererCpuPixelRatePerStream(uint32_t encodePixelRate, bool limitedBandwidth, bool screenShare,
                                             bool applicationShare);

// The number of dynamic participants to ask the router to select.
struct KemAppRendererSelectionInput
{
    uint32_t participantLimit = 0;
    uint32_t pinnedCount = 0;
    uint32_t cpuCut = 0;
    bool selfViewTile = false;
    bool dockedShare = false;
    uint32_t userMaxParticipants = 16;
};
uint32_t KemAppRendererCalcSelectedParticipantCount(const KemAppRendererSelectionInput& in);

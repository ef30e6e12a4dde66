// Playback of the remote audio sources: one stream per source on the speaker, the speaker's
// selection, restart and stop with the streams moved along, the mixed output's gain, level and
// echo reference, and the video delay that keeps lip sync.
#include "appframework/KemAppRendererAudio.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Audio/KemAudioAES.h"
#include "Audio/KemAudioActivityDetector.h"
#include "Audio/KemAudioMixer.h"
#include "Audio/KemAudioPcmBuffer.h"
#include "Audio/KemAudioResampler.h"
#include "Audio/KemMediaFrame.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemAudioPlaybackStream.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/call/KemLocalParticipant.h"

namespace
{
#define LOG_CAT KemAppFrameworkGetLogCategory()

constexpr int32_t kBelowTen[10] = {-60, -40, -34, -30, -28, -26, -24, -23, -22, -21};
constexpr int32_t kBands[20] = {-20, -14, -10, -8, -6, -4, -3, -2, -1, 0, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};

// Gives an empty string for a null device or one without a name, so the result can go straight to
// a %s in the log calls.
const char* DeviceName(KemAudioPlaybackDevice* d)
{
    const KemString* name = d ? KemAudioPlaybackDeviceGetName(d) : nullptr;
    return name && KemStringGetCStr(name) ? KemStringGetCStr(name) : "";
}

// The cast holds only for audio sources, whose ownerData AddAudioPlayerToRemoteSource fills. Both
// callers read it under audioLock, the lock that also covers setting and clearing it.
KemAppAudioPlayer* PlayerOf(KemRemoteSource* s)
{
    return static_cast<KemAppAudioPlayer*>(s->ownerData);
}

bool IsAudio(const KemRemoteSource* s)
{
    return s && s->source.type == KemAppSourceAudio;
}

// A new stream for the player on the started speaker; the caller holds the speaker lock.
void CreateStream(KemAppRenderer* r, KemAppAudioPlayer* player)
{
    // Uses r->speaker, not a device passed in, so SetSpeakers has to store the new device before
    // StartDevice runs. On each early return the player is left with a null stream, and a later
    // StartDevice tries again for it.
    KemAudioPlaybackDevice* dev = r->speaker;
    if (!dev)
    {
        KEM_LOG_WARNING(LOG_CAT, "No audio playback device available");
        return;
    }
    int32_t state = KemAudioPlaybackDeviceGetState(dev);
    // State 0 is the running state: StartDevice stops a device it finds in it. A selected speaker
    // that is not running gets no streams.
    if (state != 0)
    {
        KEM_LOG_ERROR(LOG_CAT, "State of audio playback device is not valid = %u", static_cast<uint32_t>(state));
        return;
    }
    KemAudioPlaybackStream* stream = KemAudioPlaybackDeviceAddStream(dev, player);
    if (!stream)
    {
        KEM_LOG_ERROR(LOG_CAT, "KemAudioPlaybackDeviceAddStream failed");
        return;
    }
    {
        // The stream pointer and the count change together under audioLock, because
        // OnReceivedAudio reads the pointer and StopDevice the count without going through this
        // function.
        KemMutexGuard g(&r->audioLock);
        player->stream = stream;
        r->audioStreamCount++;
    }
    KemRemoteParticipant* p = player->source ? player->source->participant : nullptr;
    KemAudioPlaybackStreamSetName(stream, p ? KemRemoteParticipantGetDisplayName(p) : "");
    KemAudioPlaybackStreamStart(stream);
}

// Drops one reference; the last stops and destroys the stream and frees the player.
void ReleasePlayer(KemAppRenderer* r, KemAppAudioPlayer* player)
{
    // The stream is detached from the player under audioLock, but stopped and destroyed after the
    // lock is let go. Whichever holder drops the last reference does this work, so it may happen
    // on the thread that delivers audio and not on the one that removed the player.
    KemAudioPlaybackStream* stream = nullptr;
    {
        KemMutexGuard g(&r->audioLock);
        if (--player->refCount != 0)
            return;
        stream = player->stream;
        player->stream = nullptr;
    }
    if (stream)
    {
        KemAudioPlaybackDevice* dev = KemAudioPlaybackStreamGetDevice(stream);
        KemAudioPlaybackStreamStop(stream);
        if (dev)
            KemAudioPlaybackDeviceDestroyStream(dev, stream);
        // The count falls only after the stream is destroyed, so StopDevice's wait does not see
        // zero while a counted stream is still being torn down. The test for a positive count
        // matters because StartDevice resets it to 0: a release arriving after that would
        // otherwise wrap the unsigned value.
        KemMutexGuard g(&r->audioLock);
        if (r->audioStreamCount > 0 && --r->audioStreamCount == 0)
            r->outputLevel = static_cast<uint32_t>(KemAppRendererSilentLevel);
    }
    else
        KEM_LOG_DEBUG(LOG_CAT, "audioPlayer is invalid");
    // Gives back the reference AddAudioPlayerToRemoteSource took on the source; it must come
    // before the player's memory is freed, since the pointer lives there.
    if (player->source)
        KemRemoteSourceRelease(player->source);
    KemAllocatorDeallocate(r->allocator, player, sizeof *player);
}

// Every audio source of every remote participant of lp's call (one reference each).
std::vector<KemRemoteSource*> AudioSources(KemAppRenderer* r, KemLocalParticipant* lp)
{
    // The caller must release each source in the result. Participants and non-audio sources are
    // released here, so nothing else is left for the caller to clean up. A null lp gives an empty
    // list.
    std::vector<KemRemoteSource*> out;
    if (!lp)
        return out;
    KemVector_KemVoidPtr participants;
    KemVector_KemVoidPtrConstructDefault(&participants, r->allocator);
    KemLocalParticipantGetRemoteParticipants(lp, &participants);
    for (void** it = participants.begin; it != participants.end; ++it)
    {
        KemRemoteParticipant* p = static_cast<KemRemoteParticipant*>(*it);
        KemVector_KemVoidPtr sources;
        KemVector_KemVoidPtrConstructDefault(&sources, r->allocator);
        KemLocalParticipantGetRemoteSources(lp, p, &sources);
        for (void** s = sources.begin; s != sources.end; ++s)
        {
            KemRemoteSource* src = static_cast<KemRemoteSource*>(*s);
            if (IsAudio(src))
                out.push_back(src); // keeps the copy's reference
            else
                KemRemoteSourceRelease(src);
        }
        KemVector_KemVoidPtrDestruct(&sources);
        KemRemoteParticipantRelease(p);
    }
    KemVector_KemVoidPtrDestruct(&participants);
    return out;
}

// The caller holds speakerLock and has already set r->speaker to dev. The work goes in order:
// reset the count and the echo suppressor, stop the device if it is running, start it in its own
// format, then give the current audio sources their streams.
bool StartDevice(KemAppRenderer* r, KemAudioPlaybackDevice* dev)
{
    {
        // Counting starts afresh here; CreateStream adds one for each stream it makes on the newly
        // started device.
        KemMutexGuard g(&r->audioLock);
        r->audioStreamCount = 0;
    }
    if (KemAudioAES* aes = r->echoSuppressor.load())
        KemAudioAESReset(aes);
    if (KemAudioPlaybackDeviceGetState(dev) == 0)
    {
        KemAudioPlaybackDeviceStop(dev);
        KEM_LOG_INFO(LOG_CAT, "Stopped speaker %s that is running before started it", DeviceName(dev));
    }
    // The renderer goes in as the user data, which MixedDataCallback casts back to KemAppRenderer.
    if (!KemAudioPlaybackDeviceStart(dev, KemAudioPlaybackDeviceGetSampleRate(dev),
                                     KemAudioPlaybackDeviceGetNumChannels(dev),
                                     KemAudioPlaybackDeviceGetBitsPerSample(dev), r))
    {
        KEM_LOG_ERROR(LOG_CAT, "Failed to start speaker %s", DeviceName(dev));
        return false;
    }
    KEM_LOG_INFO(LOG_CAT, "Started speaker %s", DeviceName(dev));
    // Two cases are handled: a source that already has a player only needs a stream if it lacks
    // one, as when it was added while no speaker was selected; a source without a player gets
    // both. The reference from KemAppAudioPlayerGet keeps the player alive while its stream is
    // created.
    for (KemRemoteSource* s : AudioSources(r, r->localParticipant))
    {
        KemAppAudioPlayer* player = KemAppAudioPlayerGet(r, s);
        if (player)
        {
            if (!player->stream)
                CreateStream(r, player);
            ReleasePlayer(r, player);
        }
        else
            AddAudioPlayerToRemoteSource(r, s);
        KemRemoteSourceRelease(s);
    }
    KemAudioPlaybackDeviceSetMixedDataCallback(dev, MixedDataCallback);
    return true;
}

// Takes the players off their sources and drops the sources' references. A player that another
// thread is using at that moment lives on until that thread releases it, which is why StopDevice
// may have to wait afterwards.
void DropPlayers(KemAppRenderer* r, KemLocalParticipant* lp)
{
    for (KemRemoteSource* s : AudioSources(r, lp))
    {
        RemoveAudioPlayerFromRemoteSource(r, s);
        KemRemoteSourceRelease(s);
    }
}

// Called with speakerLock held. A lost device is not told to stop, but its callback is still
// cleared and its players dropped. With wait set, the function returns only when the stream count
// reaches zero or about 200 ms have passed; the callers that will start a device next ask for
// this.
void StopDevice(KemAppRenderer* r, KemAudioPlaybackDevice* dev, bool wait, bool lost, KemLocalParticipant* lp)
{
    uint32_t before;
    {
        KemMutexGuard g(&r->audioLock);
        before = r->audioStreamCount;
    }
    if (lost)
        KEM_LOG_INFO(LOG_CAT, "Not stopping speaker %s as the device is lost", DeviceName(dev));
    else
    {
        KemAudioPlaybackDeviceStop(dev);
        KEM_LOG_INFO(LOG_CAT, "Stopped speaker %s", DeviceName(dev));
    }
    // The device may be started again by someone else, with other user data.
    KemAudioPlaybackDeviceSetMixedDataCallback(dev, nullptr);
    DropPlayers(r, lp);
    uint32_t left;
    {
        KemMutexGuard g(&r->audioLock);
        left = r->audioStreamCount;
    }
    KEM_LOG_DEBUG(LOG_CAT, "Init streams = %u, final steams = %u ", before, left);
    if (!wait)
        return;
    // 200 polls with a sleep of 1 ms between them. audioLock is taken afresh for each look, since
    // ReleasePlayer needs it to lower the count; holding it across the sleep would keep the count
    // from ever falling.
    uint32_t polls = 200;
    while (polls > 0)
    {
        {
            KemMutexGuard g(&r->audioLock);
            left = r->audioStreamCount;
        }
        if (left == 0)
            break;
        KemThreadSleep(KEM_TIME_NS_PER_MS);
        --polls;
    }
    // The time is worked out from the polls used, not measured: with 197 polls left, 200000000 -
    // 197000000 gives 3000000 ns, or three sleeps.
    if (left == 0)
        KEM_LOG_DEBUG(LOG_CAT, "Time taken to free all audio playback streams = %u ns", 200000000u - 1000000u * polls);
    else
    {
        KEM_LOG_WARNING(LOG_CAT, "Max wait to free audio playback streams elapsed. Force removing %u streams", left);
        KemAudioPlaybackDeviceDestroyAllStreams(dev);
    }
}

// Takes no lock. It is called from the playback callback through DetectorFor, and from
// KemAppRendererReleaseAudio once the speaker has been stopped, so the two must not overlap.
void FreeDetector(KemAppRenderer* r)
{
    if (!r->activityDetector)
        return;
    KemAudioActivityDetectorDestruct(r->activityDetector);
    KemAllocatorDeallocate(r->allocator, r->activityDetector, sizeof(KemAudioActivityDetector));
    r->activityDetector = nullptr;
}

// The activity detector for the block's format, rebuilt when the rate or channel count changes;
// null when none can be built for it.
KemAudioActivityDetector* DetectorFor(KemAppRenderer* r, uint32_t rate, uint32_t channels)
{
    // The format is remembered even when building the detector fails, so a later block in the same
    // format gets the null result at once instead of trying, and logging, again for each block.
    if (r->detectorRate == rate && r->detectorChannels == channels)
        return r->activityDetector;
    FreeDetector(r);
    r->detectorRate = rate;
    r->detectorChannels = channels;
    auto* d = static_cast<KemAudioActivityDetector*>(KemAllocatorAllocate(r->allocator, sizeof(KemAudioActivityDetector)));
    if (!d)
        return nullptr;
    // The fourth argument is the number of samples in 10 ms over all channels: 48000 Hz with 2
    // channels gives 48000 * 2 * 10 / 1000 = 960.
    if (!KemAudioActivityDetectorConstruct(d, rate, channels, rate * channels * 10 / 1000, r->allocator))
    {
        KEM_LOG_WARNING(LOG_CAT, "No activity detection for playback at %u Hz, %u channels", rate, channels);
        KemAllocatorDeallocate(r->allocator, d, sizeof *d);
        return nullptr;
    }
    r->activityDetector = d;
    return d;
}
} // namespace

// Works in place on the block about to be played: gain first, then activity detection, then the
// echo reference. The order matters, because the echo suppressor must be given the samples as they
// will be heard, after the gain.
void MixedDataCallback(KemAudioPlaybackDevice* device, KemAudioPcmBuffer* mixed, void* userData)
{
    KemAppRenderer* r = static_cast<KemAppRenderer*>(userData);
    if (!r || !mixed || mixed->sampleCount == 0 || !mixed->samples.data)
        return;
    const uint32_t rate = mixed->samplingRate, channels = mixed->channels;
    // samples.length is in bytes and a sample takes two, so the smaller of the two counts keeps
    // the loops inside the buffer even if sampleCount claims more.
    uint32_t count = std::min(mixed->sampleCount, mixed->samples.length / 2);
    int16_t* samples = reinterpret_cast<int16_t*>(mixed->samples.data);
    // Read once: a detaching call clears it while this thread plays.
    KemAudioAES* aes = r->echoSuppressor.load();
    bool aesOn = aes && KemAudioAesIsAesOn(aes);
    // Without a device its volume counts as 100, leaving the speaker volume alone to set the gain.
    uint32_t g = KemAppRendererPlaybackGain(r->speakerVolume.load(), device ? KemAudioPlaybackDeviceGetVolume(device) : 100, aesOn);
    int32_t level = static_cast<int32_t>(r->outputLevel.load());
    // At exactly 100 percent the samples and outputLevel are left untouched, and the level last
    // stored goes on to the smoothing below.
    if (g != 100)
    {
        // The gain stage compresses near full scale instead of clipping; it takes one or two
        // channels, other layouts get the plain saturating gain.
        if (KemAudioPlaybackLimiterConfigure(&r->limiter, g, static_cast<int32_t>(channels)))
            KemAudioPlaybackLimiterProcess(samples, samples, count, &r->limiter);
        else
            KemAppRendererApplyGain(samples, count, g);
        level = KemAppRendererLevelAfterGain(level, std::min(g, KemAppRendererMaxSpeakerVolume));
        r->outputLevel = static_cast<uint32_t>(level);
    }
    // Per 10 ms frame: activity, voiced activity, activity or hangover.
    int32_t flags[3][KemAppRendererMaxPlaybackFrames] = {};
    uint32_t frames = 0;
    KemAudioActivityDetector* detector = channels ? DetectorFor(r, rate, channels) : nullptr;
    // The detector is given whole sample frames only. A block whose count does not divide by the
    // channel count goes to the branch that merely counts 10 ms frames.
    if (detector && count % channels == 0)
    {
        int32_t detectedLevel = 0;
        frames = KemAudioActivityDetectorProcess(detector, samples, count, &detectedLevel, nullptr, nullptr);
        if (frames > KemAppRendererMaxPlaybackFrames)
        {
            KEM_LOG_WARNING(LOG_CAT, "playback frame number %d exceeds the limit", static_cast<int>(frames));
            frames = KemAppRendererMaxPlaybackFrames;
        }
        // The flags are copied only up to the clamped frame count, as the local arrays hold
        // KemAppRendererMaxPlaybackFrames entries each.
        for (uint32_t i = 0; i < frames; ++i)
        {
            flags[0][i] = detector->activityFlags[i];
            flags[1][i] = detector->voicedFlags[i];
            flags[2][i] = detector->extendedFlags[i];
        }
    }
    else
    {
        // No detection ran, so the flags stay zero and only the frame count is worked out: at
        // 48000 Hz stereo a frame is 960 samples, and a block of 1920 gives 2. A perFrame of 0,
        // from a tiny rate or no channels, gives 0 frames instead of a division by zero.
        uint32_t perFrame = rate * channels / 100;
        frames = std::min(perFrame ? count / perFrame : 0, KemAppRendererMaxPlaybackFrames);
    }
    if (aesOn)
        KemAudioAESUpdateReferenceInformation(aes, samples, count, flags[0], flags[1], flags[2], frames, rate,
                                              channels);
    r->speakerLevel = KemAppRendererSmoothLevel(level, r->speakerLevel.load());
}

uint32_t KemAppRendererClampSpeakerVolume(uint32_t percent)
{
    return std::min(percent, KemAppRendererMaxSpeakerVolume);
}

// Below 10 percent there is one table entry per percent; from 10 up, each entry serves a band of
// ten, rounded up. 35 percent gives (35 + 9) / 10 = 4, the fourth entry, -8 dB; 100 gives 0 dB;
// anything above 200 stays at the last entry, 6 dB.
int32_t KemAppRendererGainDecibels(uint32_t g)
{
    if (g < 10)
        return kBelowTen[g];
    uint32_t band = std::min((g + 9) / 10, 20u);
    return kBands[band - 1];
}

// The two percentages are multiplied: speaker 150 and device 80 give 120. With the echo suppressor
// on, the speaker volume counts as at most 100, so the same pair gives 80. The product is formed
// in 64 bits so that large volumes cannot wrap before the cap.
uint32_t KemAppRendererPlaybackGain(uint32_t speakerVolume, uint32_t deviceVolume, bool echoSuppressorOn)
{
    uint64_t v = echoSuppressorOn ? std::min(speakerVolume, 100u) : speakerVolume;
    return static_cast<uint32_t>(std::min<uint64_t>(v * deviceVolume / 100, UINT32_MAX));
}

// A level at or below silence passes unchanged, so a boost does not make silence look like sound.
// Otherwise the decibels are added: -30 at 50 percent becomes -36, with silence as the floor.
int32_t KemAppRendererLevelAfterGain(int32_t level, uint32_t gainPercent)
{
    if (level <= KemAppRendererSilentLevel)
        return level;
    return std::max(level + KemAppRendererGainDecibels(gainPercent), KemAppRendererSilentLevel);
}

// Rises almost at once and falls slowly. From -60, a level of -20 gives (127 * -20 - 60) / 128,
// rounded to -20. The other way, from -20 with a level of -60, the weighted mean is -30, but the
// drop is held to one step per call, giving -21.
int32_t KemAppRendererSmoothLevel(int32_t level, int32_t smoothed)
{
    if (level < smoothed)
    {
        int32_t s = static_cast<int32_t>(std::lround((level + 3.0 * smoothed) / 4.0));
        return std::max({s, smoothed - 1, KemAppRendererSilentLevel});
    }
    return static_cast<int32_t>(std::lround((127.0 * level + smoothed) / 128.0));
}

// The first 150 ms of audio delay are left uncompensated, and the video delay stops growing at 300
// ms: 150 gives 0, 300 gives 150, and 450 or more gives 300.
uint32_t KemAppRendererLipSyncVideoDelay(uint32_t audioDelayMs)
{
    if (audioDelayMs <= 150)
        return 0;
    if (audioDelayMs <= 450)
        return audioDelayMs - 150;
    return 300;
}

void KemAppRendererApplyGain(int16_t* samples, uint32_t count, uint32_t gainPercent)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // The product is taken in 64 bits and then clamped: 20000 at 200 percent is 40000, which
        // is stored as 32767 rather than wrapping to a negative sample.
        int64_t v = static_cast<int64_t>(samples[i]) * gainPercent / 100;
        samples[i] = static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
    }
}

// Looking up the player and adding the reference happen under one hold of audioLock.
// RemoveAudioPlayerFromRemoteSource clears ownerData under the same lock, so a caller gets either
// a counted player or null. Each non-null result must be paired with one ReleasePlayer.
KemAppAudioPlayer* KemAppAudioPlayerGet(KemAppRenderer* r, KemRemoteSource* source)
{
    KemMutexGuard g(&r->audioLock);
    KemAppAudioPlayer* player = source ? PlayerOf(source) : nullptr;
    if (player)
        player->refCount++;
    return player;
}

void ReleaseAudioPlayerSourceData(KemAppAudioPlayer* player, KemAppRenderer* r)
{
    if (player)
        ReleasePlayer(r, player);
}

// The player's first reference belongs to source->ownerData, which is overwritten without a look,
// so the source must not have a player yet. True means that the player was attached, even if no
// stream could be made because no speaker is running.
bool AddAudioPlayerToRemoteSource(KemAppRenderer* r, KemRemoteSource* source)
{
    if (!source)
        return false;
    auto* player = static_cast<KemAppAudioPlayer*>(KemAllocatorAllocate(r->allocator, sizeof(KemAppAudioPlayer)));
    if (!player)
    {
        KEM_LOG_ERROR(LOG_CAT, "KemAppAudioPlayerCreate - KemAllocatorAllocate failed");
        return false;
    }
    KemRemoteSourceAddReference(source);
    *player = KemAppAudioPlayer{1, source, nullptr, r->localParticipant};
    // speakerLock is taken before audioLock, and new code should keep that order. StartDevice gets
    // here with speakerLock already held by its thread, so the lock has to allow its owner to take
    // it again.
    KemMutexGuard sg(&r->speakerLock);
    {
        KemMutexGuard g(&r->audioLock);
        source->ownerData = player;
    }
    CreateStream(r, player);
    return true;
}

void RemoveAudioPlayerFromRemoteSource(KemAppRenderer* r, KemRemoteSource* source)
{
    KemAppAudioPlayer* player;
    {
        KemMutexGuard g(&r->audioLock);
        player = source ? PlayerOf(source) : nullptr;
        if (!player)
        {
            KEM_LOG_DEBUG(LOG_CAT, "Audio playback userdata is not valid");
            return;
        }
        source->ownerData = nullptr;
    }
    ReleasePlayer(r, player);
}

// Operation 0 selects device, and null selects none; 1 restarts the current speaker and 2 stops it
// but keeps it selected, both ignoring device. Other values return false and change nothing. If a
// start fails, the selection is cleared, so a later call with the same device counts as a change
// and tries again.
bool KemAppRendererSetSpeakers(KemAppRenderer* r, KemAudioPlaybackDevice* device, bool deviceLost, uint32_t operation)
{
    KemMutexGuard g(&r->speakerLock);
    KemAudioPlaybackDevice* current = r->speaker;
    switch (operation)
    {
    case 0:
        if (current == device)
        {
            KEM_LOG_INFO(LOG_CAT, "No change in speaker %s", DeviceName(device));
            return true;
        }
        // Waiting for the old streams is needed only if a new device follows, since StartDevice
        // resets the shared stream count.
        if (current)
            StopDevice(r, current, device != nullptr, deviceLost, r->localParticipant);
        r->speaker = device;
        break;
    case 1:
        if (current)
            StopDevice(r, current, true, deviceLost, r->localParticipant);
        break;
    case 2:
        if (current)
            StopDevice(r, current, false, deviceLost, r->localParticipant);
        return true;
    default:
        return false;
    }
    if (!r->speaker)
        return true;
    if (!StartDevice(r, r->speaker))
    {
        r->speaker = nullptr;
        return false;
    }
    return true;
}

// Unlike operation 2 of KemAppRendererSetSpeakers, this also forgets the device, so a restart has
// nothing to start until a speaker is selected again.
void KemAppRendererStopSpeaker(KemAppRenderer* r)
{
    KemMutexGuard g(&r->speakerLock);
    if (r->speaker)
        StopDevice(r, r->speaker, false, false, r->localParticipant);
    r->speaker = nullptr;
}

// The players are found through the lp passed in, not through r->localParticipant. The detector is
// freed last and its format cleared, so that a later block builds a new one instead of matching
// the old format.
void KemAppRendererReleaseAudio(KemAppRenderer* r, KemLocalParticipant* lp)
{
    KemMutexGuard g(&r->speakerLock);
    if (r->speaker)
        StopDevice(r, r->speaker, false, false, lp);
    else
        DropPlayers(r, lp); // players without streams
    r->speaker = nullptr;
    // No playback thread calls in any more.
    FreeDetector(r);
    r->detectorRate = r->detectorChannels = 0;
}

// Returns true only if the stream accepted the frame; a muted renderer or device, a missing player
// or a stream not started gives false and leaves the levels alone. The counted player is held
// until the end, so a removal meanwhile does not free it under this call.
bool KemAppRendererOnReceivedAudio(KemAppRenderer* r, KemRemoteSource* source, KemMediaFrame* frame)
{
    if (!r || !frame)
        return false;
    KemAppAudioPlayer* player = KemAppAudioPlayerGet(r, source);
    if (!player)
        return false;
    KemAudioPlaybackStream* stream;
    {
        KemMutexGuard g(&r->audioLock);
        stream = player->stream;
    }
    bool queued = false;
    KemAudioPlaybackDevice* dev = stream ? KemAudioPlaybackStreamGetDevice(stream) : nullptr;
    if (dev && !r->speakerMuted.load() && !KemAudioPlaybackDeviceIsMuted(dev) && KemAudioPlaybackStreamIsStarted(stream))
    {
        queued = KemAudioPlaybackStreamPlayAudioFrame(stream, frame);
        int32_t level = frame->level;
        // The level sent with the frame is preferred; without one it is computed from the decoded
        // samples, and a frame without samples counts as silent.
        if (!frame->levelPresent)
        {
            const KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(frame);
            level = pcm && pcm->samples.data ? KemAudioCalculateEnergy(reinterpret_cast<const int16_t*>(pcm->samples.data),
                                                                     std::min(pcm->sampleCount, pcm->samples.length / 2),
                                                                     pcm->channels, true)
                                             : KemAppRendererSilentLevel;
        }
        level = std::max(level, KemAppRendererSilentLevel);
        r->outputLevel = static_cast<uint32_t>(level);
        r->speakerLevel = KemAppRendererSmoothLevel(level, r->speakerLevel.load());
    }
    ReleasePlayer(r, player);
    return queued;
}

KemAudioPlaybackDevice* KemAppRendererGetSpeaker(KemAppRenderer* r)
{
    KemMutexGuard g(&r->speakerLock);
    return r->speaker;
}

bool KemAppRendererGetSpeakerBufferStats(KemAppRenderer* r, KemVector_KemAudioBufferStats* stats)
{
    KemMutexGuard g(&r->speakerLock);
    return r->speaker && KemAudioPlaybackDeviceGetBufferStats(r->speaker, stats);
}

uint32_t KemAppRendererGetSpeakerVolume(KemAppRenderer* r)
{
    return r->speakerVolume.load();
}

void KemAppRendererSetSpeakerVolume(KemAppRenderer* r, uint32_t percent)
{
    r->speakerVolume = KemAppRendererClampSpeakerVolume(percent);
}

int32_t KemAppRendererGetSpeakerLevel(KemAppRenderer* r)
{
    return r->speakerLevel.load();
}

// Averages the buffered time of the participant's started audio streams and sets the matching
// delay on the windows showing its cameras. True means that the participant could be handled, not
// that a delay was set; a call skipped by the rate limit also returns true.
bool SynchronizeAudioVideo(KemAppRenderer* r, KemRemoteParticipant* participant, bool rateLimited)
{
    if (!r || !participant)
        return false;
    KemAppParticipantData* pd = KemAppRendererGetParticipantData(participant);
    if (!pd)
        return false;
    KemTime now = KemTimeGetCurrentMonotonicTime();
    if (rateLimited)
    {
        // The check and the new time stamp share one hold of the lock, so two threads cannot both
        // pass within the same 3000 ms. A lastSyncTime of 0 means no limited call has run yet.
        // Calls without the limit do not touch the stamp.
        KemMutexGuard g(&r->participantDataLock);
        if (pd->lastSyncTime != 0 && KemTimeElapsedMilliseconds(now, pd->lastSyncTime) < 3000)
            return true;
        pd->lastSyncTime = now;
    }
    uint64_t total = 0;
    uint32_t streams = 0;
    // Holds plain pointers without references of their own; they stay valid because the sources
    // are released only after the camera loop.
    std::vector<KemRemoteSource*> cameras;
    KemVector_KemVoidPtr sources;
    KemVector_KemVoidPtrConstructDefault(&sources, r->allocator);
    KemLocalParticipantGetRemoteSources(r->localParticipant, participant, &sources);
    for (void** it = sources.begin; it != sources.end; ++it)
    {
        KemRemoteSource* s = static_cast<KemRemoteSource*>(*it);
        if (s->source.type == KemAppSourceCamera)
            cameras.push_back(s);
        if (!IsAudio(s))
            continue;
        KemAppAudioPlayer* player = KemAppAudioPlayerGet(r, s);
        if (!player)
            continue;
        if (player->stream && KemAudioPlaybackStreamIsStarted(player->stream))
        {
            total += KemTimeElapsedMilliseconds(KemAudioPlaybackStreamGetBufferedTime(player->stream), 0);
            ++streams;
        }
        ReleasePlayer(r, player);
    }
    // Two streams buffering 200 and 400 ms average 300, which gives a video delay of 150 ms. With
    // no started stream the average is 0, and setting that delay takes back one set earlier.
    uint32_t audioDelay = streams ? static_cast<uint32_t>(total / streams) : 0;
    uint32_t delay = KemAppRendererLipSyncVideoDelay(audioDelay);
    bool set = false;
    for (KemRemoteSource* s : cameras)
    {
        KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(s);
        if (!vd)
            continue;
        KemMutexGuard g(&vd->lock);
        // A camera may be shown in a static and a dynamic window at once, so both are set. An
        // index outside the window array is skipped.
        for (uint32_t index : {vd->staticIndex, vd->dynamicIndex})
            if (index < KEM_APP_RENDERER_WINDOWS)
                set |= KemWindowSetRenderDelay(&r->windows[index], delay);
    }
    for (void** it = sources.begin; it != sources.end; ++it)
        KemRemoteSourceRelease(static_cast<KemRemoteSource*>(*it));
    KemVector_KemVoidPtrDestruct(&sources);
    if (set && delay != 0)
    {
        char name[128];
        if (!KemClientUtilsGetUnreadableCharInCharOut(KemRemoteParticipantGetDisplayName(participant), name, sizeof name,
                                                      r->allocator))
            snprintf(name, sizeof name, "?");
        KEM_LOG_INFO(LOG_CAT, "Setting rendering lip sync delay for %s to %d ms", name, static_cast<int>(delay));
    }
    return true;
}

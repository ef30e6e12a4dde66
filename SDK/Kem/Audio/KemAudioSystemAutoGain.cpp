/*
 * Turns microphone frames into small volume steps and the steps into a new volume. Analyse fills
 * the clip and speech-power rings and returns a proposal; the caller records the device volume,
 * then hands the proposal to NextVolume, which stores its decision. Stored decisions and the
 * no-change count feed back into Analyse, where they hold off a step in the opposite direction.
 * Helpers without a guard of their own rely on the caller holding the lock.
 */
#include "Audio/KemAudioSystemAutoGain.h"

#include <cstring>

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemAudioSystemAutoGainGetLogCategory, "KemAudioAutoGain", "System audio auto gain control logging")

namespace
{
constexpr int32_t kHistory = KEM_AUDIO_SYSTEM_AUTO_GAIN_HISTORY;

void ClearShortTerm(KemAudioSystemAutoGain* g)
{
    memset(g->powerRing, 0, sizeof(g->powerRing));
    memset(g->clipRing, 0, sizeof(g->clipRing));
    g->powerCount = 0;
    g->noChangeCount = 0;
    g->cycleCounter = 0;
}

bool DecisionSeen(const KemAudioSystemAutoGain* g, int32_t decision)
{
    for (int32_t d : g->decisionRing)
        if (d == decision)
            return true;
    return false;
}

void SetEnabled(KemAudioSystemAutoGain* g, uint8_t value)
{
    if (!g)
        return;
    KemMutexGuard guard(&g->lock);
    g->enabled = value;
}

// Adding kHistory first keeps the index from going negative: with volumeIndex 0 it reads slot 49,
// which is still 0 before the first record.
int32_t LastVolume(const KemAudioSystemAutoGain* g)
{
    return g->volumeRing[(g->volumeIndex + kHistory - 1) % kHistory];
}
} // namespace

KemAudioSystemAutoGain* KemAudioSystemAutoGainConstruct(KemAudioSystemAutoGain* g)
{
    if (!g || !KemMutexConstruct(&g->lock))
        return nullptr;
    KemAudioSystemAutoGainReset(g, 0);
    return g;
}

void KemAudioSystemAutoGainDestruct(KemAudioSystemAutoGain* g)
{
    if (g)
        KemMutexDestruct(&g->lock);
}

void KemAudioSystemAutoGainReset(KemAudioSystemAutoGain* g, int32_t keep)
{
    if (!g)
        return;
    KemMutexGuard guard(&g->lock);
    ClearShortTerm(g);
    // With a nonzero keep the decisions survive while the no-change count restarts at 0, so an
    // earlier lowering still in the ring can hold raises off for up to 50 more no-change
    // decisions.
    if (keep == 0)
    {
        g->enabled = 0;
        g->frameCount = 0;
        memset(g->volumeRing, 0, sizeof(g->volumeRing));
        g->volumeIndex = 0;
        memset(g->decisionRing, 0, sizeof(g->decisionRing));
        g->decisionIndex = 0;
    }
}

int32_t KemAudioSystemAutoGainAnalyse(KemAudioSystemAutoGain* g, const int16_t* samples, uint32_t count,
                                      uint32_t channels, int32_t speech)
{
    if (!g || !samples || count == 0 || channels == 0)
        return 0;
    const uint32_t m = count / channels;
    if (m == 0)
        return 0;
    KemMutexGuard guard(&g->lock);
    int64_t sum = 0, peak = 0;
    uint64_t squares = 0;
    for (uint32_t i = 0; i < m; ++i)
    {
        const int64_t s = samples[(size_t)i * channels];
        sum += s;
        squares += (uint64_t)(s * s);
        const int64_t magnitude = s < 0 ? -s : s;
        if (magnitude > peak)
            peak = magnitude;
    }
    const int64_t mean = sum / (int64_t)m;
    // Mean square minus squared mean, so a constant offset does not pass for loudness: a frame of
    // nothing but 500 gives 250000 - 250000 = 0.
    const int64_t variance = (int64_t)(squares / m) - mean * mean;
    // At most full scale squared, which fits the ring's 32 bits.
    const int32_t power = variance < 0 ? 0 : (int32_t)(variance > INT32_MAX ? INT32_MAX : variance);
    g->clipRing[g->frameCount % kHistory] = peak >= 32767 ? 1 : 0;
    // The power ring moves on speech frames alone, so pauses do not push speech levels out of it.
    if (speech == 1)
    {
        g->powerRing[g->powerCount % kHistory] = power;
        ++g->powerCount;
    }
    int32_t proposal = 0;
    if (g->frameCount % 5 == 0)
    {
        int32_t clipped = 0, highest = 0;
        for (int32_t i = 0; i < kHistory; ++i)
        {
            clipped += g->clipRing[i];
            if (g->powerRing[i] > highest)
                highest = g->powerRing[i];
        }
        // Clipping is tested first and rules out a raise even when its own -4 is held back below.
        if (clipped >= 5)
        {
            proposal = -4;
            // A raise that recently happened is not undone at once.
            if (g->noChangeCount < 25 && DecisionSeen(g, 1))
                proposal = 0;
        }
        else if (highest > 1000 && g->powerCount >= 10)
        {
            // The loudest stored speech frame sets the step. With a mean of 0, an RMS of 300 gives
            // 90000 and +7, 400 gives 160000 and +5, 600 gives 360000 and +3, and 800 gives 640000
            // and no raise.
            proposal = highest <= 124999 ? 7 : highest <= 249999 ? 5 : highest <= 499999 ? 3 : 0;
            // Raises are held off after a lowering.
            if (g->noChangeCount < 50 && DecisionSeen(g, -1))
                proposal = 0;
        }
    }
    // Wraps well before the 32-bit limit so that the every-fifth-frame rhythm and the clip
    // ring's slot keep going over long calls (both divide 1,000,000,000).
    g->frameCount = g->frameCount >= 999999999 ? 0 : g->frameCount + 1;
    g->cycleCounter = g->cycleCounter >= 250 ? 0 : g->cycleCounter + 1;
    return proposal;
}

bool KemAudioSystemAutoGainIsForced(KemAudioSystemAutoGain*) { return false; }

void KemAudioSystemAutoGainRecordVolume(KemAudioSystemAutoGain* g, int32_t volume)
{
    if (!g)
        return;
    KemMutexGuard guard(&g->lock);
    g->volumeRing[g->volumeIndex] = volume;
    g->volumeIndex = (g->volumeIndex + 1) % kHistory;
}

int32_t KemAudioSystemAutoGainGetLastVolume(KemAudioSystemAutoGain* g)
{
    if (!g)
        return 0;
    KemMutexGuard guard(&g->lock);
    return LastVolume(g);
}

// The result is not recorded here; the next call starts from it only if the caller passes it to
// RecordVolume.
int32_t KemAudioSystemAutoGainNextVolume(KemAudioSystemAutoGain* g, int32_t proposal)
{
    if (!g)
        return 0;
    KemMutexGuard guard(&g->lock);
    int32_t v = LastVolume(g);
    int32_t decision;
    // Volumes from 31 to 69 ignore proposals. At 28 a +7 gives 35; at 3 it gives 10, which the
    // clamp lifts to 12; at 70 a -4 gives 66. A volume of 10 or less goes to 12 even without a
    // proposal.
    if (proposal > 0 && v <= 30)
        decision = 1, v += proposal;
    else if (proposal < 0 && v >= 70)
        decision = -1, v += proposal;
    else if (v <= 10)
        decision = 1, v = 12;
    else
        decision = 0, ++g->noChangeCount;
    if (decision != 0)
        v = v < 12 ? 12 : (v > 100 ? 100 : v);
    g->decisionRing[g->decisionIndex] = decision;
    g->decisionIndex = (g->decisionIndex + 1) % kHistory;
    return v;
}

// The flag is only stored and reported: Analyse and NextVolume do not look at it, so the caller
// has to ask IsEnabled.
void KemAudioSystemAutoGainEnable(KemAudioSystemAutoGain* g) { SetEnabled(g, 1); }
void KemAudioSystemAutoGainDisable(KemAudioSystemAutoGain* g) { SetEnabled(g, 0); }

bool KemAudioSystemAutoGainIsEnabled(KemAudioSystemAutoGain* g)
{
    if (!g)
        return false;
    KemMutexGuard guard(&g->lock);
    return g->enabled != 0;
}

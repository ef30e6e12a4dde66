/*
 * Checks how regularly packets arrive, and paces captured sound with a credit that the clock
 * refills. The timing update works on counters its caller owns and returns what it found. For the
 * pacer, a reset comes first, then each piece asks for its wait and is spent once it has gone out;
 * backlog reports in between choose how fast credit grows.
 */
#include "AudioDevice/KemAudioDeviceTiming.h"

#include "Os/KemTime.h"

KemAudioDeviceTimingReport KemAudioDeviceTimingUpdate(const KemAudioDeviceTiming* t, KemTime now, uint32_t count,
                                                      uint32_t rate, uint32_t channels)
{
    KemAudioDeviceTimingReport report{false, 0, false, 0};
    const uint64_t perSecond = (uint64_t)rate * channels;
    if (*t->last == 0)
        *t->windowStart = now;
    else
    {
        KemTime expected = perSecond ? (KemTime)((uint64_t)count * 1000 / perSecond) * KEM_TIME_NS_PER_MS : 0;
        KemTime elapsed = now - *t->last;
        if (elapsed < 0)
            elapsed = 0;
        // For 960 samples at 48000 Hz stereo, 10 ms is expected: a gap of 35 ms exceeds 30 and is
        // reported as 25 ms late.
        if (elapsed > 3 * expected)
        {
            report.late = true;
            report.lateMs = (long long)((elapsed - expected) / KEM_TIME_NS_PER_MS);
        }
        KemTime window = now - *t->windowStart;
        if (window > 10 * KEM_TIME_NS_PER_S && channels)
        {
            report.measured = true;
            // The current packet is not counted yet; it opens the next window. With 960960 stereo
            // samples in 10.01 s the rate is 48000.
            report.rate = (uint32_t)((uint64_t)*t->windowSamples * KEM_TIME_NS_PER_S / ((uint64_t)channels * (uint64_t)window));
            t->measuredRate->store(report.rate);
            *t->windowStart = now;
            *t->windowSamples = 0;
        }
    }
    *t->windowSamples += count;
    *t->last = now;
    return report;
}

namespace
{
// How much faster than the clock credit grows at now, in parts per thousand.
KemTime Lead(const KemAudioCapturePacer* p, KemTime now)
{
    return p->told && now >= p->blocksUntil ? KEM_AUDIO_CAPTURE_PACER_CATCH_UP_PERMILLE
                                            : KEM_AUDIO_CAPTURE_PACER_LEAD_PERMILLE;
}

void Refill(KemAudioCapturePacer* p, KemTime now)
{
    // The first refill grants the whole 40 ms, so sound can start without a wait.
    if (p->last == 0)
        p->credit = KEM_AUDIO_CAPTURE_PACER_BURST_NS;
    else if (now > p->last)
        p->credit += (now - p->last) * (1000 + Lead(p, now)) / 1000;
    // A piece must not be longer than this cap, or its wait would never reach 0.
    if (p->credit > KEM_AUDIO_CAPTURE_PACER_BURST_NS)
        p->credit = KEM_AUDIO_CAPTURE_PACER_BURST_NS;
    // A clock that steps back earns nothing and leaves last alone, so no stretch of time is
    // credited twice.
    if (p->last == 0 || now > p->last)
        p->last = now;
}
} // namespace

void KemAudioCapturePacerReset(KemAudioCapturePacer* p)
{
    p->credit = 0;
    p->last = 0;
    p->told = false;
    p->blocksUntil = 0;
}

void KemAudioCapturePacerSetBacklog(KemAudioCapturePacer* p, KemTime now, KemTime backlogNs)
{
    if (backlogNs < 0)
        return;
    if (!p->told)
        p->blocksUntil = now; // unpaced until a block comes
    p->told = true;
    // A block seen at 5 s keeps the slow pace until 15 s; smaller backlogs reported meanwhile do
    // not shorten it.
    if (backlogNs >= KEM_AUDIO_CAPTURE_PACER_BLOCK_NS)
        p->blocksUntil = now + KEM_AUDIO_CAPTURE_PACER_HOLD_NS;
}

KemTime KemAudioCapturePacerWait(KemAudioCapturePacer* p, KemTime now, KemTime pieceNs)
{
    Refill(p, now);
    if (p->credit >= pieceNs)
        return 0;
    // Rounded up, so that waiting this long is always enough.
    const KemTime missing = pieceNs - p->credit;
    const KemTime lead = Lead(p, now);
    // For 10 ms missing, a lead of 2 gives 9980040 ns and a lead of 1000 gives 5 ms.
    return (missing * 1000 + 1000 + lead - 1) / (1000 + lead);
}

void KemAudioCapturePacerSpend(KemAudioCapturePacer* p, KemTime now, KemTime pieceNs)
{
    Refill(p, now);
    // A piece sent before its wait is over takes credit below zero, which lengthens the next wait.
    p->credit -= pieceNs;
}

// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "ProtocolStack/KemTransactionStatistics.h"

#include "Os/KemLog.h"
#include "Os/KemRandom.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "ProtocolStack/KemTransaction.h"

namespace
{
constexpr KemTime kNsPerMs = 1000000;
constexpr KemTime kMaxRttAverage = 60 * KEM_TIME_NS_PER_S;

int Ms(KemTime t)
{
    // Drops the fraction: 1999999 ns gives 1. Used for log output only.
    return (int)(t / kNsPerMs);
}
} // namespace

void KemTransactionStatisticsResponseReceived(KemTransactionStatistics* statistics, bool valid, KemTime rtt)
{
    ++statistics->responsesReceived;
    // An invalid sample still counts as a response but leaves the estimate alone.
    if (!valid)
        return;
    // The first sample replaces the average outright, even one already set from initialRtt or
    // doubled by resends.
    if (!statistics->rttInitialized)
    {
        statistics->rttAverage = rtt;
        statistics->rttDeviation = rtt / 2;
        statistics->rttInitialized = true;
    }
    else
    {
        // With average 80, deviation 40 and rtt 160, the average becomes 720 / 8 = 90, the
        // difference 70 and the deviation 350 / 8 = 43 in whole units.
        statistics->rttAverage = (7 * statistics->rttAverage + rtt) / 8;
        KemTime diff = statistics->rttAverage - rtt;
        if (diff < 0)
            diff = -diff;
        statistics->rttDeviation = (7 * statistics->rttDeviation + diff) / 8;
    }
    KEM_LOG_INFO(KemProtocolStackGetRttLogCategory(), "Round-trip time %d ms. avg=%d, dev=%d", Ms(rtt),
                 Ms(statistics->rttAverage), Ms(statistics->rttDeviation));
}

KemTime KemTransactionStatisticsGetRetransTimeout(KemTransactionStatistics* statistics,
                                                  const KemProtocolStackParams* params, bool firstSend)
{
    const int category = KemProtocolStackGetRttLogCategory();
    if (statistics->rttAverage == 0)
    {
        statistics->rttAverage = params->initialRtt;
        KEM_LOG_INFO(category, "RTT estimate initialized to %d ms", Ms(statistics->rttAverage));
    }
    KemTime base = statistics->rttAverage;
    if (!firstSend)
    {
        // The doubled average is stored, so further resends back off further until a valid sample
        // changes it.
        KemTime doubled = statistics->rttAverage * 2;
        statistics->rttAverage = doubled < kMaxRttAverage ? doubled : kMaxRttAverage;
        KEM_LOG_INFO(category, "Retrans timeout expired. Bumping RTT estimate to %d ms", Ms(statistics->rttAverage));
        uint8_t r = 0;
        if (!KemRandomGetBytes(&r, 1))
            r = 128; // no strong bytes: the middle of the range serves as well
        // r = 0 gives the old average and 255 the new one; from 200 ms to 400 ms, r = 128 gives
        // about 300 ms.
        base = base + (statistics->rttAverage - base) * r / 255;
    }
    KemTime timeout = base + 4 * statistics->rttDeviation;
    if (timeout < params->minRetransTimeout)
        timeout = params->minRetransTimeout;
    // Applied last, so the maximum wins if the two bounds conflict.
    if (timeout > params->maxRetransTimeout)
        timeout = params->maxRetransTimeout;
    KEM_LOG_INFO(category, "Retrans timeout = %d ms", Ms(timeout));
    return timeout;
}

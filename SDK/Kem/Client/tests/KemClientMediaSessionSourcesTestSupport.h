// Small helpers of the sources, send-path and bit-rate tests of the client media session: a
// sender's test encoder, its shaper bookkeeping, and a session's shaper queues and rates.
#pragma once

#include <cstdint>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSend.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientSender.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "Client/testing/KemClientTestPlugIns.h"

namespace kem_session_sources_test
{

using kem_client_session_test::Alloc;
using kem_client_session_test::kMs;
using kem_client_session_test::Side;

// The test encoder behind a sender (null without encoder); the reference is dropped at once,
// the sender keeps its own.
inline KemClientTestEncoder* EncoderOf(KemClientSender* sender)
{
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (encoder)
        KemClientSenderReleaseEncoder(sender, encoder);
    return reinterpret_cast<KemClientTestEncoder*>(encoder);
}

inline uint32_t IntraQueued(KemClientSender* sender)
{
    KemMutexGuard g(&sender->lock);
    return sender->intraPacketsQueued;
}

inline uint16_t LastSequence(KemClientSender* sender)
{
    KemMutexGuard g(&sender->lock);
    return sender->primaryHeader.header.sequenceNumber;
}

// The queued marks of the cache entries of count sequence numbers ending at last.
inline std::vector<bool> QueuedMarks(KemClientSender* sender, uint16_t last, uint32_t count)
{
    std::vector<bool> marks;
    KemMutexGuard g(&sender->lock);
    for (uint32_t i = count; i > 0; --i)
    {
        const KemRtpPacketCacheEntry* e =
            KemRtpPacketCacheGetEntry(&sender->packetCache, (uint16_t)(last - (i - 1)));
        marks.push_back(e && e->inShaperQueue);
    }
    return marks;
}

// Packets waiting in every queue of the type's shaper.
inline uint32_t Queued(KemClientMediaSession* session, uint32_t type)
{
    KemRateShaper* shaper = KemClientMediaSessionGetRateShaper(session, type);
    uint32_t n = 0;
    for (uint32_t q = 0; q < KEM_RATE_SHAPER_QUEUES; ++q)
        n += KemRateShaperGetQueuePacketCount(shaper, q);
    return n;
}

inline bool ShaperStopped(KemClientMediaSession* session, uint32_t type)
{
    return KemClientMediaSessionGetRateShaper(session, type)->stopped.load() != 0;
}

inline uint32_t Started(KemClientMediaSession* session, uint32_t type)
{
    KemMutexGuard g(&session->senderLock);
    return session->startedCount[type];
}

} // namespace kem_session_sources_test

// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Client/KemClientMediaSessionBitRate.h"

#include <algorithm>

#include "Client/KemBandwidthReallocation.h"
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSend.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientSender.h"
#include "Client/KemEncoderPlugIn.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemLog.h"
#include "Os/KemTimer.h"
#include "Rtp/KemRtcpSession.h"

// Splits a media type's target bit rate among its started senders and gathers the figures by which
// the send bandwidth is split among media types. A reallocation run collects rates, ranges and
// queue delays, has the allocation calculated, then sets each connected type's shaper, encode
// target and RTCP bandwidth. Setting an encode target takes references to the senders under the
// session's sender lock, leaves that lock, divides the rate in three rounds and passes the results
// to senders and encoders. Encoders are called with neither the session's sender lock nor a
// sender's own lock held by this code, and each encoder obtained is released after use.
KEM_LOG_CATEGORY(KemClientMediaSessionBitRateLogCategory, "KemClientBitRate", "Client media session bit-rate division")
KEM_LOG_CATEGORY(KemClientMediaSessionBitRateDebugLogCategory, "KemClientBitRateDebug",
                 "Client media session bit-rate division, round by round")

namespace
{

// Sums and products here are built in 64 bits and saturate at 0xFFFFFFFF when narrowed, so a large
// total cannot wrap round to a small rate.
uint32_t Clamp32(uint64_t value) { return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)value; }

// The name serves the log lines alone; a share without one prints as an empty string because a
// null must not reach %s.
const char* ShareName(const KemClientMediaSessionBitRateShare* s) { return s->name ? s->name : ""; }

const char* SenderName(const KemClientSender* sender)
{
    const char* name = KemStringGetCStr(&sender->source.name);
    return name ? name : "";
}

typedef KemUnorderedNode_KemUint__KemClientSessionSenderRef SenderNode;

SenderNode* SendersBegin(KemClientMediaSession* s) { return KemUnordered_KemUint__KemClientSessionSenderRefBegin(&s->senders); }
SenderNode* SendersEnd(KemClientMediaSession* s) { return KemUnordered_KemUint__KemClientSessionSenderRefEnd(&s->senders); }
SenderNode* SendersNext(SenderNode* n) { return KemUnordered_KemUint__KemClientSessionSenderRefNext(n); }

// The entry is the sender's primary one (a source with a secondary id is entered twice).
bool IsPrimary(const SenderNode* n) { return n->value.second && n->value.first == n->value.second->source.id; }

// The sender's maximum when set, else its encoder's (slot 10); false (and
// KEM_CLIENT_BIT_RATE_NONE) when it has neither.
bool SenderMaximum(KemClientSender* sender, uint32_t* max)
{
    // -1 means that no maximum was set on the sender. The value is copied out so that the sender's
    // lock is free again before the encoder is asked.
    int32_t own = -1;
    {
        KemMutexGuard guard(&sender->lock);
        own = sender->maxBitRateOverride;
    }
    if (own != -1)
    {
        *max = (uint32_t)own;
        return true;
    }
    *max = KEM_CLIENT_BIT_RATE_NONE;
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (!encoder)
        return false;
    *max = encoder->operations->getMaximumBitRate(encoder);
    KemClientSenderReleaseEncoder(sender, encoder);
    return true;
}

// The pick functions call this while the session's sender lock is held; taking the sender's own
// lock beneath it follows the session's lock order.
bool SenderStarted(KemClientSender* sender)
{
    KemMutexGuard guard(&sender->lock);
    return sender->enabled != 0;
}

bool SenderHasSent(KemClientSender* sender)
{
    KemMutexGuard guard(&sender->lock);
    return sender->hasSent != 0;
}

// The senders whose entries pick accepts, each held by a reference, chosen under the sender
// lock; their encoders are asked after the lock is left. An encoder thread holds its own locks
// while it hands packets to the session, which takes the sender lock: asking an encoder under
// the sender lock could wait for that thread while it waits for us.
class HeldSenders
{
public:
    // pick runs twice per entry, once to count and once to collect, so it must have no side
    // effects. It runs under the sender lock and therefore must not call an encoder.
    template <class Pick>
    HeldSenders(KemClientMediaSession* session, Pick pick) : allocator_(session->allocator)
    {
        KemMutexGuard guard(&session->senderLock);
        for (SenderNode* n = SendersBegin(session); n != SendersEnd(session); n = SendersNext(n))
            capacity_ += pick(n) ? 1 : 0;
        if (capacity_ == 0)
            return;
        list_ = (KemClientSender**)KemAllocatorAllocate(allocator_, sizeof(*list_) * capacity_);
        if (!list_)
        {
            // Without memory the list stays empty: the callers' loops then do nothing and their
            // sums come out as 0.
            KEM_LOG_ERROR(KemClientMediaSessionBitRateLogCategory(), "No memory to look at %u sources", capacity_);
            capacity_ = 0;
            return;
        }
        // What pick reads can change under a sender's own lock between the two passes, so the
        // bound on count_ keeps a sender that newly qualifies from being written past the end.
        // Fewer may be collected than were counted.
        for (SenderNode* n = SendersBegin(session); n != SendersEnd(session) && count_ < capacity_;
             n = SendersNext(n))
            if (pick(n))
            {
                // The reference is taken while the sender lock still keeps the entry in the map;
                // it keeps the sender alive once the lock is left.
                KemClientSenderAddReference(n->value.second);
                list_[count_++] = n->value.second;
            }
    }
    ~HeldSenders()
    {
        for (uint32_t i = 0; i < count_; ++i)
            KemClientSenderRelease(list_[i]);
        // The size must be the one allocated, hence capacity_ and not count_, which can be
        // smaller.
        if (list_)
            KemAllocatorDeallocate(allocator_, list_, sizeof(*list_) * capacity_);
    }
    // A copy would release the same references and free the same list a second time.
    HeldSenders(const HeldSenders&) = delete;
    HeldSenders& operator=(const HeldSenders&) = delete;
    // With nothing collected begin and end are equal, so a range-for over the object needs no
    // check for emptiness.
    KemClientSender* const* begin() const { return list_; }
    KemClientSender* const* end() const { return list_ + count_; }

private:
    KemAllocator* allocator_;
    KemClientSender** list_ = nullptr;
    uint32_t capacity_ = 0, count_ = 0;
};

// Both bounds stay 0 for a sender without an encoder, so it adds nothing to sums of ranges.
void SenderRange(KemClientSender* sender, uint32_t* min, uint32_t* max)
{
    *min = 0;
    *max = 0;
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (!encoder)
        return;
    encoder->operations->getBitRateRange(encoder, min, max);
    KemClientSenderReleaseEncoder(sender, encoder);
}

// The part of a shaped sender's share its encoder may fill with payload: the shaper counts each
// packet's RTP, UDP and IP headers too, so the share is scaled by the payload the sender's
// packets have carried against those packets on the wire (the whole share before its first
// packet, and for audio, which is not shaped).
uint32_t PayloadShare(KemClientSender* sender, uint32_t share)
{
    uint64_t packets = 0, octets = 0;
    {
        KemMutexGuard guard(&sender->lock);
        if (sender->source.type == KemMediaTypeAudio)
            return share;
        packets = sender->statistics.packetsSent;
        octets = sender->statistics.octetsSent; // RTP headers and payloads sent
    }
    constexpr uint64_t kRtpHeader = 12;
    // Covers the time before the first packet and keeps the subtraction below from wrapping when
    // no payload octets were counted.
    if (packets == 0 || octets <= kRtpHeader * packets)
        return share;
    const uint64_t payload = octets - kRtpHeader * packets;
    // Example: 1000 packets with 1,012,000 octets hold 1,000,000 of payload and take 1,040,000 on
    // the wire, so a share of 1,040,000 bit/s leaves 1,000,000 for the encoder.
    return Clamp32((uint64_t)share * payload / (octets + KEM_CLIENT_IP_UDP_OVERHEAD * packets));
}

// Undoes KemClientMediaSessionPauseSender. The flag is tested and cleared in one hold of the lock,
// so of several threads only one goes on to resume the encoder, and a sender that is not paused is
// left alone.
void ResumeSender(KemClientSender* sender)
{
    {
        KemMutexGuard guard(&sender->lock);
        if (!sender->paused)
            return;
        sender->paused = 0;
    }
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (!encoder)
        return;
    encoder->operations->resume(encoder);
    KemClientSenderReleaseEncoder(sender, encoder);
}

// Reads the timer manager's clock when there is one, so that rates and delays are measured on the
// time the session's timers run by; otherwise the monotonic clock.
KemTime SessionNow(KemClientMediaSession* session)
{
    KemTimerManager* manager = session->videoSettings.timerService;
    return KemClockNow(manager ? KemTimerManagerGetClock(manager) : KemClockGetMonotonic());
}

} // namespace

// Works on the shares alone and takes no lock. The caller fills in maxima, minima, measured rates
// and flags; util, alloc and paused are written here. Round 1 measures use, round 2 divides in
// proportion and settles minimums, round 3 hands out what is left over. Order matters in rounds 2
// and 3: earlier shares pay back and receive first.
bool KemClientMediaSessionDivideBitRate(KemClientMediaSessionBitRateShare* shares, uint32_t count, uint32_t target,
                                        uint32_t mediaType)
{
    const int debug = KemClientMediaSessionBitRateDebugLogCategory();
    uint64_t sumMax = 0, sumMin = 0, sumWeighted = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        KemClientMediaSessionBitRateShare* s = &shares[i];
        if (s->maxBr == 0)
            KEM_LOG_DEBUG(debug, "Max bit rate is 0 for sender %u [%s]", s->id, ShareName(s));
        // The part of its last target a sender really used: 600,000 sent of 1,000,000 gives 60.
        // One that has not sent yet, or had a target of 0, counts as 100 so that it is not held
        // down for lack of history. More than 100 is possible.
        s->util = s->hasSent && s->current > 0 ? Clamp32((uint64_t)s->actual * 100 / s->current) : 100;
        sumMax += s->maxBr;
        sumMin += s->encMin;
        sumWeighted += (uint64_t)s->util * s->maxBr / 100;
        KEM_LOG_DEBUG(debug, "ROUND-1 : sender %u [%s] maxBr %u, actBr %u, targBr %u, util %u%%", s->id,
                      ShareName(s), s->maxBr / 1000, s->actual / 1000, s->current / 1000, s->util);
    }
    // With every maximum 0, or no shares, there is nothing to divide by. alloc and paused are left
    // as they were, and false tells the caller to apply nothing.
    if (sumMax == 0)
    {
        KEM_LOG_DEBUG(debug, "Sum max bit rate is 0 for source type %u", mediaType);
        return false;
    }

    // reserve collects bits that shares could not take; borrowed counts bits lent to lift shares
    // to their minimum and not yet paid back.
    uint64_t reserve = 0, borrowed = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        KemClientMediaSessionBitRateShare* s = &shares[i];
        // A whole percentage, weighted by use. Maxima of 1,000,000 at 100% and 3,000,000 at 50%
        // weigh 1,000,000 and 1,500,000, giving 40 and 60; a target of 2,000,000 then splits into
        // 800,000 and 1,200,000. When the weighted sum is 0, the maxima alone decide.
        const uint64_t ratio =
            sumWeighted > 0 ? (uint64_t)s->util * s->maxBr / sumWeighted : (uint64_t)s->maxBr * 100 / sumMax;
        uint64_t alloc = (uint64_t)target * ratio / 100;
        KEM_LOG_DEBUG(debug, "ROUND-2(1) : source %u [%s] ratio %u%%, alloc %u, min %u, reserve %u, sumBorrowed %u",
                      s->id, ShareName(s), Clamp32(ratio), Clamp32(alloc / 1000), s->encMin / 1000,
                      Clamp32(reserve / 1000), Clamp32(borrowed / 1000));
        if (alloc > s->maxBr)
        {
            // What exceeds the maximum is not lost: round 3 offers it to shares with room left.
            reserve += alloc - s->maxBr;
            alloc = s->maxBr;
            KEM_LOG_DEBUG(debug, "ROUND-2(2) : source %u [%s] alloc %u, reserve %u", s->id, ShareName(s),
                          Clamp32(alloc / 1000), Clamp32(reserve / 1000));
        }
        else if (alloc < s->encMin && target >= sumMin)
        {
            // Lending happens only when the target covers the sum of all minimums. Below that,
            // shares stay short here and round 3 decides which of them get nothing.
            borrowed += s->encMin - alloc;
            alloc = s->encMin;
            KEM_LOG_DEBUG(debug, "ROUND-2(3) : source %u [%s] alloc %u, borrowed %u", s->id, ShareName(s),
                          Clamp32(alloc / 1000), Clamp32(borrowed / 1000));
        }
        s->alloc = Clamp32(alloc);
    }
    // Those that got more than their minimum pay back what was lent to the others.
    for (uint32_t i = 0; i < count && borrowed > 0; ++i)
    {
        KemClientMediaSessionBitRateShare* s = &shares[i];
        if (s->alloc <= s->encMin)
            continue;
        // Nobody is pushed under its own minimum by paying back. Example: target 1,000,000, A with
        // maximum 2,000,000 and minimum 100,000, B with 500,000 and 300,000. The split is 800,000
        // and 200,000; B is lifted to 300,000 and A pays the 100,000, ending at 700,000.
        const uint64_t r = std::min<uint64_t>(s->alloc - s->encMin, borrowed);
        s->alloc -= (uint32_t)r;
        borrowed -= r;
        KEM_LOG_DEBUG(debug, "ROUND-2(4) : source %u [%s] alloc %u, borrowed %u", s->id, ShareName(s),
                      s->alloc / 1000, Clamp32(borrowed / 1000));
    }

    for (uint32_t i = 0; i < count; ++i)
    {
        KemClientMediaSessionBitRateShare* s = &shares[i];
        uint64_t alloc = s->alloc;
        KEM_LOG_DEBUG(debug, "ROUND-3(1) : source %u [%s] alloc %u, reserve %u, borrowed %u", s->id, ShareName(s),
                      Clamp32(alloc / 1000), Clamp32(reserve / 1000), Clamp32(borrowed / 1000));
        if (alloc < s->maxBr && reserve > 0)
        {
            // First come, first served: a share is filled up to its maximum before the next one
            // sees the reserve.
            const uint64_t g = std::min<uint64_t>(s->maxBr - alloc, reserve);
            alloc += g;
            reserve -= g;
            KEM_LOG_DEBUG(debug, "ROUND-3(2) : source %u [%s] alloc %u, reserve %u, sumBorrowed %u", s->id,
                          ShareName(s), Clamp32(alloc / 1000), Clamp32(reserve / 1000), Clamp32(borrowed / 1000));
        }
        // A gap of under 100 bit/s, such as integer division leaves, is closed without charging
        // the reserve, so that rounding alone does not stop a source.
        if (alloc < s->encMin && s->encMin - alloc < 100)
            alloc = s->encMin;
        if (alloc < s->encMin)
        {
            // After the top-up above, reserve can remain only if alloc has reached maxBr. This
            // branch therefore serves a share whose maximum lies under its encoder's minimum: the
            // minimum wins if the reserve can pay for it.
            if (alloc + reserve >= s->encMin)
            {
                reserve -= s->encMin - alloc;
                alloc = s->encMin;
            }
            else
            {
                // It gets nothing; its bits go to the sources after it.
                reserve += alloc;
                // Example: two shares with maximum 1,000,000 and minimum 300,000 at a target of
                // 500,000. Each starts with 250,000; the first falls short and drops to 0, and its
                // bits raise the second to 500,000. One source that works is thus preferred to two
                // below their minimum.
                alloc = 0;
            }
            KEM_LOG_DEBUG(debug, "ROUND-3(3) : source %u [%s] alloc %u, reserve %u", s->id, ShareName(s),
                          Clamp32(alloc / 1000), Clamp32(reserve / 1000));
        }
        s->alloc = Clamp32(alloc);
        // By now a share below its minimum is always 0. It pauses unless it is audio or has not
        // sent anything yet; one already paused stays so. Reaching the minimum clears the pause,
        // as does a minimum of 0.
        if (s->alloc < s->encMin)
            s->paused = s->paused || (!s->audio && s->hasSent);
        else
            s->paused = 0;
    }
    return true;
}

// Pauses the encoder of a started sender that has already sent; audio, and senders paused before,
// are left alone. Does nothing for null.
void KemClientMediaSessionPauseSender(KemClientSender* sender)
{
    if (!sender)
        return;
    {
        KemMutexGuard guard(&sender->lock);
        if (!sender->enabled || sender->paused || sender->source.type == KemMediaTypeAudio || !sender->hasSent)
            return;
        // Set under the lock so that a second caller returns above and the encoder is paused once.
        // The lock is left before the encoder is called, since encoder threads hold their own
        // locks when they enter the session.
        sender->paused = 1;
    }
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (!encoder)
        return;
    encoder->operations->pause(encoder);
    KemClientSenderReleaseEncoder(sender, encoder);
}

// Must be called without the sender lock, because it calls encoders. The lock is taken for storing
// the target and for choosing the senders, and is free during the division and while results are
// applied.
void KemClientMediaSessionSetTargetEncodeBitRate(KemClientMediaSession* session, uint32_t mediaType, uint32_t target)
{
    if (!session || mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return;
    const int category = KemClientMediaSessionBitRateLogCategory();
    KemClientMediaSessionBitRateShare* shares = nullptr;
    uint32_t count = 0, allocated = 0;
    {
        {
            // Stored before any sender is looked at, so the target is recorded even when the type
            // has no started source.
            KemMutexGuard guard(&session->senderLock);
            session->targetEncodeBitRate[mediaType] = target;
        }
        // A target of 0 needs no division: every started sender gets 0 and is paused, subject to
        // the exceptions in KemClientMediaSessionPauseSender.
        if (target == 0)
        {
            const HeldSenders held(session, [mediaType](SenderNode* n) {
                return IsPrimary(n) && n->value.second->source.type == mediaType && SenderStarted(n->value.second);
            });
            for (KemClientSender* sender : held)
            {
                KemClientSenderSetTargetBitRate(sender, 0);
                KemClientMediaSessionPauseSender(sender);
                KEM_LOG_DEBUG(category, "Bit rate set to 0 (out of %u kbps) on source %u [%s]", 0u, sender->source.id,
                              SenderName(sender));
            }
            return;
        }
        KemMutexGuard guard(&session->senderLock);
        uint32_t selected = 0;
        for (SenderNode* n = SendersBegin(session); n != SendersEnd(session); n = SendersNext(n))
        {
            KemClientSender* sender = n->value.second;
            if (IsPrimary(n) && sender->source.type == mediaType && SenderStarted(sender))
                ++selected;
        }
        if (selected == 0)
            return;
        shares = (KemClientMediaSessionBitRateShare*)KemAllocatorAllocate(session->allocator,
                                                                         sizeof(*shares) * selected);
        if (!shares)
        {
            KEM_LOG_ERROR(category, "No memory to divide %u kbps among %u sources", target / 1000, selected);
            return;
        }
        // Kept apart from count, which may end lower if a sender stops between the two passes; the
        // deallocation needs the size that was allocated.
        allocated = selected;
        for (SenderNode* n = SendersBegin(session); n != SendersEnd(session) && count < selected; n = SendersNext(n))
        {
            KemClientSender* sender = n->value.second;
            if (!IsPrimary(n) || sender->source.type != mediaType || !SenderStarted(sender))
                continue;
            // This reference is released at the end of the function, after the last use of the
            // share.
            KemClientSenderAddReference(sender);
            KemClientMediaSessionBitRateShare* s = &shares[count++];
            *s = KemClientMediaSessionBitRateShare();
            s->sender = sender;
        }
    }

    // The rounds run on the senders held by reference, without the session lock.
    for (uint32_t i = 0; i < count; ++i)
    {
        KemClientMediaSessionBitRateShare* s = &shares[i];
        KemClientSender* sender = s->sender;
        // The encoder is questioned before the sender's lock is taken further down, so no encoder
        // call is made under it.
        SenderRange(sender, &s->encMin, &s->encMax);
        uint32_t max = 0;
        // A sender with neither an encoder nor a maximum of its own takes no share.
        s->maxBr = SenderMaximum(sender, &max) ? max : 0;
        s->actual = KemClientSenderGetActualBitRate(sender);
        KemMutexGuard guard(&sender->lock);
        s->id = sender->source.id;
        s->name = SenderName(sender);
        s->current = sender->targetBitRate;
        s->hasSent = sender->hasSent;
        s->paused = sender->paused;
        s->audio = sender->source.type == KemMediaTypeAudio;
    }
    // On false the senders keep their present targets and pause states; only the references and
    // the array are given back.
    if (KemClientMediaSessionDivideBitRate(shares, count, target, mediaType))
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            KemClientMediaSessionBitRateShare* s = &shares[i];
            KemClientSender* sender = s->sender;
            // Applied before the new target, so a resumed encoder is running when it receives its
            // rate. Both calls check the sender's own flag again and do nothing if it already has
            // the wanted state.
            if (s->paused)
                KemClientMediaSessionPauseSender(sender);
            else
                ResumeSender(sender);
            // The sender keeps the whole share, headers included; only the encoder is given the
            // part left for payload. The next division compares the actual rate with this value.
            KemClientSenderSetTargetBitRate(sender, s->alloc);
            if (s->alloc > 0)
            {
                KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
                if (encoder)
                {
                    uint32_t min = 0, max = 0;
                    encoder->operations->getBitRateRange(encoder, &min, &max);
                    const uint32_t payload = PayloadShare(sender, s->alloc);
                    // Scaling to payload can take the rate below the encoder's minimum, so it is
                    // lifted again. The maximum is applied last and wins if the two bounds
                    // contradict each other.
                    encoder->operations->setTargetBitRate(encoder, std::min(std::max(payload, min), max));
                    KemClientSenderReleaseEncoder(sender, encoder);
                }
            }
            KEM_LOG_DEBUG(category, "Bit rate set to %4u kbps (out of %4u) on source %u [%s]", s->alloc / 1000,
                          target / 1000, s->id, ShareName(s));
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        KemClientSenderRelease(shares[i].sender);
    KemAllocatorDeallocate(session->allocator, shares, sizeof(*shares) * allocated);
}

// Only stores the maximum; no encoder is called, and the value takes effect when the bit rate is
// next divided. An unknown id is ignored.
void KemClientMediaSessionSetMaxEncodeBitRateSource(KemClientMediaSession* session, uint32_t id, uint32_t bps)
{
    KemClientSender* sender = KemClientMediaSessionFindSender(session, id);
    if (!sender)
        return;
    {
        KemMutexGuard guard(&sender->lock);
        // 0xFFFFFFFF becomes -1, the mark for no maximum, which puts the encoder's own maximum
        // back in force.
        sender->maxBitRateOverride = (int32_t)bps;
    }
    KEM_LOG_DEBUG(KemClientMediaSessionBitRateLogCategory(), "Max encode bitrate set to %u kbps on source %u [%s]",
                  bps / 1000, sender->source.id, SenderName(sender));
    KemClientSenderRelease(sender);
}

uint32_t KemClientMediaSessionGetMaxEncodeBitRateSource(KemClientMediaSession* session, uint32_t id)
{
    KemClientSender* sender = KemClientMediaSessionFindSender(session, id);
    if (!sender)
        return KEM_CLIENT_BIT_RATE_NONE;
    uint32_t max = 0;
    // The result can be ignored because SenderMaximum itself writes KEM_CLIENT_BIT_RATE_NONE when
    // there is no maximum, the same value an unknown id yields.
    SenderMaximum(sender, &max);
    KemClientSenderRelease(sender);
    return max;
}

uint32_t KemClientMediaSessionGetSumMaxEncodeBitRate(KemClientMediaSession* session, uint32_t mediaType)
{
    if (!session || mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return 0;
    {
        KemMutexGuard guard(&session->senderLock);
        // Spares the walk and the allocation when nothing of this type is started.
        if (session->startedCount[mediaType] == 0)
            return 0;
    }
    uint64_t sum = 0;
    const HeldSenders held(session, [mediaType](SenderNode* n) {
        return IsPrimary(n) && n->value.second->source.type == mediaType && SenderStarted(n->value.second);
    });
    for (KemClientSender* sender : held)
    {
        uint32_t max = 0;
        // A sender without a maximum is left out, since the "none" mark is not a rate and must not
        // enter the sum.
        if (SenderMaximum(sender, &max))
            sum += max;
    }
    return Clamp32(sum);
}

// Counts the senders that have sent something, whether or not they are still started, unlike the
// sum of maxima, which goes by started senders.
uint32_t KemClientMediaSessionGetSumMinEncodeBitRate(KemClientMediaSession* session, uint32_t mediaType)
{
    if (!session || mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return 0;
    uint64_t sum = 0;
    const HeldSenders held(session, [mediaType](SenderNode* n) {
        return IsPrimary(n) && n->value.second->source.type == mediaType && SenderHasSent(n->value.second);
    });
    for (KemClientSender* sender : held)
        sum += KemClientMediaSessionGetSenderMinEncodeBitRate(sender);
    return Clamp32(sum);
}

// Adds to the values the caller passes in, so they must be initialised; ranges of several types
// can be gathered in one pair. Senders count whether started or not, and an invalid type leaves
// both values untouched.
void KemClientMediaSessionGetEncodeBitRateRange(KemClientMediaSession* session, uint32_t mediaType, uint32_t* sumMin,
                                                uint32_t* sumMax)
{
    if (!session || mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return;
    uint64_t min = *sumMin, max = *sumMax;
    const HeldSenders held(
        session, [mediaType](SenderNode* n) { return IsPrimary(n) && n->value.second->source.type == mediaType; });
    for (KemClientSender* sender : held)
    {
        uint32_t lo = 0, hi = 0;
        SenderRange(sender, &lo, &hi);
        min += lo;
        max += hi;
    }
    *sumMin = Clamp32(min);
    *sumMax = Clamp32(max);
}

uint32_t KemClientMediaSessionGetMaxQualityLevel(KemClientMediaSession* session, uint32_t mediaType)
{
    if (!session)
        return 0;
    uint32_t level = 0;
    // Secondary entries are not filtered out: meeting a sender twice cannot change a maximum, as
    // it would a sum.
    const HeldSenders held(session, [mediaType](SenderNode* n) { return n->value.second->source.type == mediaType; });
    for (KemClientSender* sender : held)
    {
        KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
        if (!encoder)
            continue;
        level = std::max(level, encoder->operations->getQualityLevel(encoder));
        KemClientSenderReleaseEncoder(sender, encoder);
    }
    return level;
}

// Gives the rate of the first started sender met in the map, not a sum or an average; 0 when there
// is none.
uint32_t KemClientMediaSessionGetFrameRate(KemClientMediaSession* session, uint32_t mediaType)
{
    if (!session || mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return 0;
    KemMutexGuard guard(&session->senderLock);
    if (session->startedCount[mediaType] == 0)
        return 0;
    for (SenderNode* n = SendersBegin(session); n != SendersEnd(session); n = SendersNext(n))
    {
        KemClientSender* sender = n->value.second;
        if (!IsPrimary(n) || sender->source.type != mediaType || !SenderStarted(sender))
            continue;
        // No encoder is asked here, so the sender's lock can be taken beneath the session's sender
        // lock without building a list of held senders.
        KemMutexGuard senderGuard(&sender->lock);
        return KemFrameRateTrackerGetFrameRateAtTime(&sender->frameRateTracker, SessionNow(session));
    }
    return 0;
}

uint32_t KemClientMediaSessionGetSenderMinEncodeBitRate(KemClientSender* sender)
{
    if (!sender)
        return 0;
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (!encoder)
        return 0;
    const uint32_t min = encoder->operations->getMinimumBitRate(encoder);
    KemClientSenderReleaseEncoder(sender, encoder);
    return min;
}

namespace
{

// Milliseconds to send what waits in the NORM and HIGH queues at the shaper's present rate;
// "infinite" when bits wait and the rate is 0.
uint32_t DrainTime(KemRateShaper* shaper)
{
    if (!shaper || !shaper->constructed)
        return 0;
    uint64_t bytes = 0;
    // Relies on the priorities from NORM to HIGH being consecutive values.
    for (uint32_t queue = KemRateShaperPriorityNorm; queue <= KemRateShaperPriorityHigh; ++queue)
    {
        uint32_t perMille = 0, packets = 0, queued = 0;
        KemRateShaperGetQueueFill(shaper, queue, &perMille, &packets, &queued);
        bytes += queued;
    }
    if (bytes == 0)
        return 0;
    const uint32_t rate = KemRateShaperGetAvailableBandwidth(shaper);
    if (rate == 0)
        return KEM_BANDWIDTH_REALLOCATION_DELAY_INFINITE;
    // Bytes to bits, then to milliseconds: 25,000 bytes waiting at 2,000,000 bit/s take 100 ms.
    return Clamp32(bytes * 8 * 1000 / rate);
}

} // namespace

// Gathers the input piece by piece, each helper taking the locks it needs, so the figures are
// close in time but not one snapshot. The caller must not hold the sender lock, because encoders
// are asked and set on the way.
void KemBandwidthReallocation(KemClientMediaSession* session)
{
    if (!session)
        return;
    const KemTime now = SessionNow(session);
    KemBandwidthReallocationInput in = {};
    in.maxBw = session->maxSendBandwidth;
    in.remoteBw = session->peerBandwidth;
    in.availBw = KemClientMediaSessionGetAvailableSendBandwidth(session);
    in.now = now;

    KemMediaConnection* connections[KEM_CLIENT_MEDIA_TYPES] = {};
    uint32_t registered[KEM_CLIENT_MEDIA_TYPES] = {};
    {
        // Counts sources through their primary entries, started or not, and checks the type first
        // because it indexes the array.
        KemMutexGuard guard(&session->senderLock);
        for (SenderNode* n = SendersBegin(session); n != SendersEnd(session); n = SendersNext(n))
            if (IsPrimary(n) && n->value.second->source.type < KEM_CLIENT_MEDIA_TYPES)
                ++registered[n->value.second->source.type];
    }
    for (uint32_t i = 0; i < KEM_CLIENT_MEDIA_TYPES; ++i)
    {
        KemBandwidthReallocationType* t = &in.types[i];
        connections[i] = KemClientMediaSessionGetSendConnection(session, i);
        t->hasConnection = connections[i] != nullptr;
        if (!t->hasConnection)
            continue;
        // A type may send over a connection that is not its own; it is then accounted to the video
        // connection.
        t->connectionType = connections[i] == session->connections[i] ? i : KEM_CLIENT_MEDIA_TYPE_VIDEO;
        t->sources = registered[i];
        t->maxRate = t->sources ? KemClientMediaSessionGetSumMaxEncodeBitRate(session, i) : 0;
        KemClientMediaSessionGetEncodeBitRateRange(session, i, &t->rangeMin, &t->rangeMax);
        t->receiveBitRate = KemClientMediaSessionGetReceiveBitRate(session, i);
        t->sentRate = KemClientMediaSessionGetTrackerRate(session, i, KemClientMediaSessionTrackerSent, now);
        t->encodedRate =
            KemClientMediaSessionGetTrackerRate(session, i, KemClientMediaSessionTrackerOffered, now);
    }
    KemRateShaper* videoShaper = KemClientMediaSessionGetRateShaper(session, KEM_CLIENT_MEDIA_TYPE_VIDEO);
    KemRateShaper* dataShaper = KemClientMediaSessionGetRateShaper(session, KEM_CLIENT_MEDIA_TYPE_APPLICATION);
    in.dataQuality = KemClientMediaSessionGetMaxQualityLevel(session, KEM_CLIENT_MEDIA_TYPE_APPLICATION);
    in.videoFrameRate = KemClientMediaSessionGetFrameRate(session, KEM_CLIENT_MEDIA_TYPE_VIDEO);
    in.videoDrainTime = DrainTime(videoShaper);
    in.dataDrainTime = DrainTime(dataShaper);
    in.dataHeadAge = dataShaper && dataShaper->constructed
                         ? KemRateShaperGetQueueDelay(dataShaper, KemRateShaperPriorityNorm, 1, 0, now)
                         : 0;
    in.totalSentRate = KemClientMediaSessionGetSendBitRate(session, KEM_CLIENT_MEDIA_TYPE_ALL);

    // Reallocation runs on the timer, on RTCP and on application threads alike; the one value
    // it keeps between runs is read and written under the sender lock.
    uint32_t remembered = 0;
    {
        // The calculation works on a copy, so the lock is not held while it runs.
        KemMutexGuard guard(&session->senderLock);
        remembered = session->reallocationState;
    }
    KemBandwidthReallocationResult out = {};
    KemBandwidthReallocationCalculate(&in, &remembered, &out);
    {
        KemMutexGuard guard(&session->senderLock);
        session->reallocationState = remembered;
    }
    // The remembered state has been stored by now, so a run that applies nothing still carries it
    // over to the next.
    if (!out.applied)
        return;
    if (out.videoDelayThreshold != 0 && videoShaper && videoShaper->constructed)
        KemRateShaperScaleThresholds(videoShaper, out.videoDelayThreshold);
    for (uint32_t i = 0; i < KEM_CLIENT_MEDIA_TYPES; ++i)
    {
        // Types without a send connection were left zeroed in the input and have no RTCP session
        // to set below.
        if (!connections[i])
            continue;
        KemClientMediaSessionSetShaperBandwidth(session, i, out.alloc[i]);
        // Divides the type's target among its senders; a target of 0 pauses them.
        KemClientMediaSessionSetTargetEncodeBitRate(session, i, out.target[i]);
        KemRtcpSessionSetSessionBandwidth(KemMediaConnectionGetRtcpSession(connections[i]), out.rtcpBandwidth[i]);
    }
}

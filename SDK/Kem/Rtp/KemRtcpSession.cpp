// The RTCP session's members and compounds: construction, accounting, received RTCP, the
// regular, feedback and BYE compounds and their cutting into network packets. Timing and
// feedback requests are in KemRtcpSessionTiming.cpp.
#include "Rtp/KemRtcpSession.h"

#include <cstring>

#include "Os/KemLog.h"
#include "Rtp/KemRtcpSessionInternal.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpHeader.h"

using namespace kem_rtcp_session;

namespace
{

// Both member tables are hash maps keyed by SSRC. A node's value.first is the SSRC and
// value.second is the member record, and the member pointers handed around in this code point into
// these nodes, so they last no longer than the node does.
typedef KemUnorderedNode_KemUint__KemRtcpLocalMember LocalNode;
typedef KemUnorderedNode_KemUint__KemRtcpRemoteMember RemoteNode;

constexpr uint32_t kMaxBlocks = 15;     // report blocks per SR or RR (not 31)
constexpr uint32_t kMaxChunks = 15;     // chunks per SDES
constexpr uint32_t kMaxByeSources = 15; // SSRCs per BYE
// The per-packet overhead is taken off this before cutting. With the initial overhead of 28 a
// network packet holds at most 1300 - 28 = 1272 bytes of RTCP.
constexpr uint32_t kNetworkPacketLimit = 1300;
// An SDES subpacket leaves room for the 8-byte RR that prefixes a follow-on packet.
constexpr uint32_t kSdesLimit = 1292;
// At 64 local members each one that has SDES items still gets a chunk in the regular compound.
// From 65 on, the chunks are confined to the members that sent and the receiver.
constexpr uint32_t kMaxLocalMembersWithChunks = 64;

LocalNode* LocalBegin(KemRtcpSession* s)
{
    return KemUnordered_KemUint__KemRtcpLocalMemberBegin(&s->localMembers);
}
LocalNode* LocalEnd(KemRtcpSession* s)
{
    return KemUnordered_KemUint__KemRtcpLocalMemberEnd(&s->localMembers);
}
LocalNode* LocalNext(LocalNode* n)
{
    return KemUnordered_KemUint__KemRtcpLocalMemberNext(n);
}
RemoteNode* RemoteBegin(KemRtcpSession* s)
{
    return KemUnordered_KemUint__KemRtcpRemoteMemberBegin(&s->remoteMembers);
}
RemoteNode* RemoteEnd(KemRtcpSession* s)
{
    return KemUnordered_KemUint__KemRtcpRemoteMemberEnd(&s->remoteMembers);
}
RemoteNode* RemoteNext(RemoteNode* n)
{
    return KemUnordered_KemUint__KemRtcpRemoteMemberNext(n);
}

// Subtracts without wrapping. An overhead of 28 turns 1300 into 1272, while an overhead equal to
// or above the limit gives 0 instead of a huge unsigned number.
uint32_t Limit(uint32_t limit, uint32_t overhead)
{
    return overhead < limit ? limit - overhead : 0;
}

// An empty record of a report or SDES type.
void InitEmpty(KemRtcpSubpacket* r, uint32_t type, KemAllocator* a)
{
    // Types other than SR and RR fall through to SDES, so callers may pass just those three.
    if (type == KemRtcpTypeSr)
        KemRtcpSrConstruct(&r->sr, a);
    else if (type == KemRtcpTypeRr)
        KemRtcpRrConstruct(&r->rr, a);
    else
        KemRtcpSdesConstruct(&r->sdes, a);
}

// The record of a type at index (appended when index is the count), reused in place when it
// already has that type, so that steady reporting keeps every vector and string it built.
KemRtcpSubpacket* Slot(KemVector_KemRtcpSubpacket* v, KemAllocator* a, uint32_t index, uint32_t type)
{
    const uint32_t count = KemVector_KemRtcpSubpacketSize(v);
    // Records are filled in order, so an index past the count would leave a gap and is refused.
    if (index > count)
        return nullptr;
    // A reused record comes back with its old contents. The caller has to clear or overwrite
    // report blocks, extension and chunks itself, or data from the previous compound goes out
    // again.
    if (index < count && v->begin[index].packetType == type)
        return v->begin + index;
    KemRtcpSubpacket empty;
    InitEmpty(&empty, type, a);
    // A record of another type is replaced in place and an index equal to the count appends. The
    // result is computed from v->begin afterwards, because an append can move the storage. For the
    // same reason a pointer from an earlier call must not be used after a later one on the same
    // vector.
    const bool ok = index < count ? KemRtcpSubpacketAssign(v->begin + index, &empty) != nullptr
                                  : KemVector_KemRtcpSubpacketPushBack(v, &empty);
    KemRtcpSubpacketDestruct(&empty);
    return ok ? v->begin + index : nullptr;
}

// Cuts a vector to n records (destroying the rest).
void Trim(KemVector_KemRtcpSubpacket* v, uint32_t n)
{
    if (KemVector_KemRtcpSubpacketSize(v) > n)
        KemVector_KemRtcpSubpacketEraseRange(v, v->begin + n, v->end);
}

// An empty report of the SSRC, reusing the record's storage.
KemRtcpSubpacket* EmptyRr(KemVector_KemRtcpSubpacket* v, KemAllocator* a, uint32_t index, uint32_t ssrc)
{
    // These RRs carry no statistics. They exist to open a compound, or to hold further report
    // blocks for the same SSRC, so whatever a reused record held has to be wiped.
    KemRtcpSubpacket* r = Slot(v, a, index, KemRtcpTypeRr);
    if (!r)
        return nullptr;
    r->rr.ssrc = ssrc;
    KemVector_KemRtcpReportBlockClear(&r->rr.reportBlocks);
    KemStringClear(&r->rr.profileExtension);
    return r;
}

// The chunk at position i of an SDES record (added when i is the count).
KemRtcpSdesChunk* ChunkAt(KemRtcpSdes* sdes, uint32_t i)
{
    // Callers use position 0 or count up from 0 within one record, so i is at most the number of
    // chunks present. There is no range check for a larger i. A chunk that already exists is
    // returned with its old items for the caller to overwrite.
    KemVector_KemRtcpSdesChunk* chunks = &sdes->chunks;
    if (i < KemVector_KemRtcpSdesChunkSize(chunks))
        return chunks->begin + i;
    KemRtcpSdesChunk empty;
    empty.ssrc = 0;
    KemVector_KemRtcpSdesItemConstructDefault(&empty.items, chunks->allocator);
    const bool ok = KemVector_KemRtcpSdesChunkPushBack(chunks, &empty);
    KemRtcpSdesChunkDestruct(&empty);
    return ok ? chunks->begin + i : nullptr;
}

// Drops chunks left from an earlier compound. If a reused record held 10 chunks and 3 were written
// this time, the last 7 would otherwise describe stale sources.
void TrimChunks(KemRtcpSdes* sdes, uint32_t n)
{
    KemVector_KemRtcpSdesChunk* chunks = &sdes->chunks;
    if (KemVector_KemRtcpSdesChunkSize(chunks) > n)
        KemVector_KemRtcpSdesChunkEraseRange(chunks, chunks->begin + n, chunks->end);
}

// One SDES with the local receiver's CNAME alone, at index.
bool MinimalSdes(KemVector_KemRtcpSubpacket* v, KemAllocator* a, uint32_t index, const KemRtcpLocalMember* receiver)
{
    // Checked before a record is touched, so a missing CNAME leaves the vector as it was. The
    // failure stops the whole feedback compound or follow-on prefix, since both need this SDES.
    if (!KemRtcpLocalMemberGetSdesItem(receiver, KemRtcpSdesItemCname))
    {
        KEM_LOG_ERROR(KemRtcpFeedbackLogCategory(), "Local receiver does not have a CNAME");
        return false;
    }
    KemRtcpSubpacket* r = Slot(v, a, index, KemRtcpTypeSdes);
    if (!r)
        return false;
    KemRtcpSdesChunk* c = ChunkAt(&r->sdes, 0);
    if (!c || !KemRtcpLocalMemberGetCnameChunk(receiver, c))
        return false;
    TrimChunks(&r->sdes, 1);
    return true;
}

// Bytes of a chunk on the wire: SSRC, items, the terminating null octet, padding to 4.
uint32_t ChunkBytes(const KemRtcpLocalMember* m, bool cnameOnly)
{
    // The 4 is the SSRC, and each item adds a type octet and a length octet to its text.
    uint32_t n = 4;
    for (const KemRtcpSdesItem* i = m->sdesItems.begin; i != m->sdesItems.end; ++i)
        if (!cnameOnly || i->type == KemRtcpSdesItemCname)
            n += 2 + KemStringGetLength(&i->value);
    // At least one null octet always follows the items, and the total is then rounded up to a
    // multiple of 4. A lone 10-byte CNAME gives 4 + 2 + 10 = 16, which becomes 20 with four null
    // octets. A 9-byte one gives 15, and a single null octet makes 16.
    return (n + 1 + 3) & ~3u;
}

// SDES subpackets with a chunk for every local member that wants() says, under the size
// and chunk-count rules: a chunk that would take a subpacket over the limit starts the next.
template <class Wants> bool BuildSdes(KemRtcpSession* s, uint32_t* index, bool cnameOnly, Wants wants)
{
    // With an overhead of 28 the limit is 1264 bytes. Chunks of 100 bytes then go 12 to a
    // subpacket: 4 + 12 * 100 = 1204 fits, and a thirteenth would make 1304.
    const uint32_t limit = Limit(kSdesLimit, s->overhead);
    KemVector_KemRtcpSubpacket* v = &s->outgoing.subpackets;
    KemRtcpSubpacket* r = nullptr;
    // The count starts at 4 bytes for the SDES header, and flush returns to that value for the
    // next subpacket.
    uint32_t count = 0, bytes = 4;
    auto flush = [&]()
    {
        // Closes the current subpacket. Surplus chunks of the reused record are cut, the index
        // moves on, and the zeroed count makes the next member fetch a new record. It must not run
        // with a count of 0, when r is null.
        TrimChunks(&r->sdes, count);
        ++*index;
        r = nullptr;
        count = 0;
        bytes = 4;
    };
    for (LocalNode* n = LocalBegin(s); n != LocalEnd(s); n = LocalNext(n))
    {
        KemRtcpLocalMember* m = &n->value.second;
        if (!wants(m))
            continue;
        // A member with nothing to say is skipped, so no chunk without items is produced. For a
        // CNAME-only SDES, having other items does not help.
        if (cnameOnly ? !KemRtcpLocalMemberGetSdesItem(m, KemRtcpSdesItemCname)
                      : m->sdesItems.begin == m->sdesItems.end)
            continue;
        const uint32_t chunkBytes = ChunkBytes(m, cnameOnly);
        // The count test lets a chunk that is by itself over the limit still go out, alone in its
        // subpacket. Without it flush would run on a null record.
        if (count > 0 && bytes + chunkBytes > limit)
            flush();
        // The record is fetched lazily, when there is a chunk to put in it. If no member
        // qualifies, no SDES is written and the index stays where it was.
        if (count == 0 && !(r = Slot(v, s->allocator, *index, KemRtcpTypeSdes)))
            return false;
        KemRtcpSdesChunk* c = ChunkAt(&r->sdes, count);
        if (!c || !(cnameOnly ? KemRtcpLocalMemberGetCnameChunk(m, c) : KemRtcpLocalMemberGetSdesChunk(m, c)))
            return false;
        ++count;
        bytes += chunkBytes;
        // Flushing at once keeps the count below 15 at the top of the loop, so 15 members make one
        // SDES and no empty second one.
        if (count == kMaxChunks)
            flush();
    }
    if (count > 0)
        flush();
    return true;
}

KemVector_KemRtcpReportBlock* BlocksOf(KemRtcpSubpacket* r)
{
    // The record must be an SR or an RR, since any other type would be read as an RR.
    return r->packetType == KemRtcpTypeSr ? &r->sr.reportBlocks : &r->rr.reportBlocks;
}

// The local receiver's SR or RR with a block for every remote member heard since the last
// report, 15 blocks a report, further RRs of the same SSRC after it. A member not heard
// loses its pending FIR and NACKs.
bool BuildReportSrRr(KemRtcpSession* s, KemRtcpLocalMember* receiver, KemTime now, uint32_t* index,
                     uint32_t* remoteSenders)
{
    KemVector_KemRtcpSubpacket* v = &s->outgoing.subpackets;
    KemRtcpSubpacket* r;
    // A receiver that has sent since the last report makes an SR, otherwise an RR. Both are
    // written at the current index, and the index moves on once the report is full or the loop
    // ends.
    if (receiver->sentSinceReport)
    {
        if (!(r = Slot(v, s->allocator, *index, KemRtcpTypeSr)))
            return false;
        KemVector_KemRtcpReportBlockClear(&r->sr.reportBlocks);
        if (!KemRtcpLocalMemberPopulateSr(receiver, &r->sr, now))
            return false;
        // BuildRegularRtcpPacket reads this mark later, when it decides who gets an SDES chunk in
        // a large session.
        receiver->sentInReport = true;
    }
    else
    {
        if (!(r = Slot(v, s->allocator, *index, KemRtcpTypeRr)))
            return false;
        KemVector_KemRtcpReportBlockClear(&r->rr.reportBlocks);
        if (!KemRtcpLocalMemberPopulateRr(receiver, &r->rr))
            return false;
    }
    // Tells whether r is a report at the current index that still has room. It starts true because
    // the first report goes out even with no blocks at all.
    bool open = true;
    for (RemoteNode* n = RemoteBegin(s); n != RemoteEnd(s); n = RemoteNext(n))
    {
        KemRtcpRemoteMember* m = &n->value.second;
        if (!m->receivedSinceReport)
        {
            // The pending request is dropped together with its share of the session count. This
            // happens before AddOutstandingFirPackets and AddOutstandingNackPackets run for the
            // same compound, so a silent member is not asked for anything in it.
            if (m->firPending)
            {
                m->firPending = false;
                --s->outstandingFirCount;
            }
            if (KemRtcpRemoteMemberNackActive(m))
            {
                // The count is tied to the tracker being active, so the reset and the decrement
                // belong together.
                KemNackTrackerReset(&m->nackTracker);
                --s->nackMemberCount;
            }
            continue;
        }
        ++*remoteSenders;
        // A further RR is opened when a block needs it, not when the previous report fills up.
        // With 32 members heard the reports hold 15, 15 and 2 blocks. With exactly 30 there are
        // two reports and no empty third.
        if (!open)
        {
            if (!(r = EmptyRr(v, s->allocator, *index, receiver->ssrc)))
                return false;
            open = true;
        }
        KemRtcpReportBlock block;
        KemRtcpRemoteMemberPopulateReportBlock(m, &block, now);
        KemVector_KemRtcpReportBlock* blocks = BlocksOf(r);
        if (!KemVector_KemRtcpReportBlockPushBack(blocks, &block))
            return false;
        if (KemVector_KemRtcpReportBlockSize(blocks) == kMaxBlocks)
        {
            ++*index;
            open = false;
        }
    }
    // A full report has already moved the index, so just a report that is still open is counted
    // here.
    if (open)
        ++*index;
    return true;
}

// The SRs of the other local members that sent, and RRs carrying a pending extension.
bool BuildOtherLocalReports(KemRtcpSession* s, const KemRtcpLocalMember* receiver, KemTime now, uint32_t* index,
                            uint32_t* extraSenders)
{
    KemVector_KemRtcpSubpacket* v = &s->outgoing.subpackets;
    for (LocalNode* n = LocalBegin(s); n != LocalEnd(s); n = LocalNext(n))
    {
        KemRtcpLocalMember* m = &n->value.second;
        // The receiver's own report comes first in the compound and is already built.
        if (m == receiver)
            continue;
        KemRtcpSubpacket* r;
        // These reports carry no blocks of their own, as the receiver's reports hold the blocks
        // for the remote members. A member that neither sent nor has an extension waiting gets no
        // report here.
        if (m->sentSinceReport)
        {
            if (!(r = Slot(v, s->allocator, *index, KemRtcpTypeSr)))
                return false;
            KemVector_KemRtcpReportBlockClear(&r->sr.reportBlocks);
            if (!KemRtcpLocalMemberPopulateSr(m, &r->sr, now))
                return false;
            m->sentInReport = true;
            ++*extraSenders;
            ++*index;
        }
        else if (KemStringGetLength(&m->extension) != 0)
        {
            if (!(r = Slot(v, s->allocator, *index, KemRtcpTypeRr)))
                return false;
            KemVector_KemRtcpReportBlockClear(&r->rr.reportBlocks);
            if (!KemRtcpLocalMemberPopulateRr(m, &r->rr))
                return false;
            ++*index;
        }
    }
    return true;
}

bool BuildByeRtcpPacket(KemRtcpSession* s)
{
    KemVector_KemRtcpSubpacket* v = &s->outgoing.subpackets;
    // The compound starts with an empty RR, followed by the CNAMEs of those leaving and then the
    // BYEs. The members must still be in the table and marked as leaving when this runs.
    if (!EmptyRr(v, s->allocator, 0, s->localReceiverSsrc))
        return false;
    uint32_t index = 1;
    if (!BuildSdes(s, &index, true, [](const KemRtcpLocalMember* m) { return m->leaving; }))
        return false;
    KemVector_KemUint sources;
    KemVector_KemUintConstructDefault(&sources, s->allocator);
    // Points into a member's record and is not a copy, which holds as long as no local member is
    // erased before the last BYE is built.
    const KemString* reason = nullptr;
    bool ok = true;
    auto emit = [&]()
    {
        // Writes one BYE at the current index and empties the source list for the next. The index
        // moves even on failure, which does no harm since the caller then gives up.
        KemRtcpSubpacket bye;
        if (!KemRtcpByeConstructFull(&bye.bye, &sources, reason, s->allocator))
            return false;
        const bool set = KemRtcpPacketSetSubpacket(&s->outgoing, index, &bye);
        KemRtcpSubpacketDestruct(&bye);
        ++index;
        KemVector_KemUintClear(&sources);
        return set;
    };
    for (LocalNode* n = LocalBegin(s); ok && n != LocalEnd(s); n = LocalNext(n))
    {
        const KemRtcpLocalMember* m = &n->value.second;
        if (!m->leaving)
            continue;
        // A BYE has room for one reason, and it is taken from the first source in it. With 20
        // members leaving, the first BYE names 15 sources under the first one's reason and the
        // second names 5 under the sixteenth's.
        if (KemVector_KemUintEmpty(&sources))
            reason = &m->byeReason;
        const KemUint ssrc = m->ssrc;
        if (!KemVector_KemUintPushBack(&sources, &ssrc))
            ok = false;
        else if (KemVector_KemUintSize(&sources) == kMaxByeSources)
            ok = emit();
    }
    // Sends the remainder. The test avoids a BYE without sources when the number leaving is a
    // multiple of 15.
    if (ok && !KemVector_KemUintEmpty(&sources))
        ok = emit();
    KemVector_KemUintDestruct(&sources);
    // The outgoing packet is reused between compounds, so subpackets beyond the index, left by a
    // longer one, must be cut.
    return ok && KemRtcpPacketResize(&s->outgoing, index);
}

// The prefix of a follow-on packet whose first subpacket has the type: none before a report,
// an empty RR before an SDES, an empty RR and the minimal SDES before anything else.
bool BuildFollowonPrefix(KemRtcpSession* s, uint32_t type, uint32_t* shape)
{
    *shape = type == KemRtcpTypeSr || type == KemRtcpTypeRr ? 0 : type == KemRtcpTypeSdes ? 1 : 2;
    // The shape is also the number of subpackets in the prefix. For 0 the stored prefix is left
    // alone, and SendRtcpPacket passes null in its place.
    if (*shape == 0)
        return true;
    KemVector_KemRtcpSubpacket* v = &s->followonPrefix;
    // The prefix is kept between packets so its storage can be reused. When the shape changes it
    // is rebuilt from nothing, and the stored shape stays 0 until the build succeeds, so a
    // half-built prefix is discarded by the next call.
    if (s->followonPrefixShape != *shape)
    {
        KemVector_KemRtcpSubpacketClear(v);
        s->followonPrefixShape = 0;
    }
    // The RR and CNAME are refreshed even when the shape matches, because the local receiver may
    // have changed since the prefix was last built.
    if (!EmptyRr(v, s->allocator, 0, s->localReceiverSsrc))
        return false;
    if (*shape == 2)
    {
        KemRtcpLocalMember* receiver = GetLocalReceiver(s);
        if (!receiver || !MinimalSdes(v, s->allocator, 1, receiver))
            return false;
    }
    Trim(v, *shape);
    s->followonPrefixShape = *shape;
    return true;
}

void ProcessReportBlocks(KemRtcpSession* s, KemRtcpRemoteMember* reporter, const KemVector_KemRtcpReportBlock* blocks,
                         KemTime now)
{
    for (const KemRtcpReportBlock* b = blocks->begin; b != blocks->end; ++b)
    {
        const KemRtcpLocalMember* local = FindLocal(s, b->ssrc);
        // A report names the sources its sender hears, and those that are not local members of
        // this session are of no use here.
        if (!local)
            continue;
        // The round trip is worked out from the local member's view of the block, but it is stored
        // on the remote member that sent the report, since it is the delay to that peer.
        const KemTime rtt = KemRtcpLocalMemberCalculateRoundTripTime(local, b->lastSr, b->delaySinceLastSr, now);
        if (rtt != KEM_RTCP_TIME_NOT_SET)
            KemRtcpRemoteMemberUpdateRoundTripTime(reporter, rtt);
    }
}

void SrReceived(KemRtcpSession* s, const KemRtcpSr* sr, KemTime now)
{
    KemRtcpRemoteMember* m = GetOrAddRemoteMember(s, sr->ssrc);
    if (!m)
        return;
    // The sender's NTP time is kept together with its local arrival time. In RTCP this pair is
    // what a later report block needs to echo the SR and state the delay since it came.
    m->lastSrNtp = sr->ntpTimestamp;
    m->lastSrArrival = now;
    ProcessReportBlocks(s, m, &sr->reportBlocks, now);
}

void RrReceived(KemRtcpSession* s, const KemRtcpRr* rr, KemTime now)
{
    // An RR without blocks has nothing to record, so it does not add its sender to the table. Such
    // RRs are common as the opening of feedback compounds.
    if (KemVector_KemRtcpReportBlockEmpty(&rr->reportBlocks))
        return;
    KemRtcpRemoteMember* m = GetOrAddRemoteMember(s, rr->ssrc);
    if (m)
        ProcessReportBlocks(s, m, &rr->reportBlocks, now);
}

void SdesReceived(KemRtcpSession* s, const KemRtcpSdes* sdes)
{
    for (const KemRtcpSdesChunk* c = sdes->chunks.begin; c != sdes->chunks.end; ++c)
    {
        KemRtcpRemoteMember* m = GetOrAddRemoteMember(s, c->ssrc);
        // Goes on to the next chunk, because a full table still allows later chunks from members
        // already known.
        if (!m)
            continue;
        for (const KemRtcpSdesItem* i = c->items.begin; i != c->items.end; ++i)
        {
            if (i->type != KemRtcpSdesItemCname)
                continue;
            // Receives the previous CNAME so that a change can be logged with both names. A
            // different CNAME under the same SSRC suggests that two sources share it.
            KemString old;
            KemStringConstructDefault(&old, s->allocator);
            bool changed = false;
            if (!KemRtcpRemoteMemberSetCname(m, KemStringGetCStr(&i->value), KemStringGetLength(&i->value), &changed,
                                             &old))
                KEM_LOG_ERROR(KemRtcpLogCategory(), "Couldn't set remote member SDES");
            else if (changed)
                KEM_LOG_WARNING(KemRtcpLogCategory(),
                                "Remote member %lu changed CNAMEs (was %s, now %s) -- SSRC collision?",
                                (unsigned long)m->ssrc, KemStringGetCStr(&old), KemStringGetCStr(&m->cname));
            KemStringDestruct(&old);
        }
    }
}

// Takes a remote member's FIR and NACK activity off the counts, erases it and tells the owner.
void EraseRemote(KemRtcpSession* s, RemoteNode* n)
{
    KemRtcpRemoteMember* m = &n->value.second;
    // Copied out because the owner is told after the erase, when the record no longer exists. Both
    // callers hold the session lock, so the callback runs with that lock held.
    const uint32_t ssrc = m->ssrc;
    // The counts have to drop while the record can still be read. Otherwise they would stay above
    // zero with no member left to bring them down.
    if (m->firPending)
        --s->outstandingFirCount;
    if (KemRtcpRemoteMemberNackActive(m))
        --s->nackMemberCount;
    KemUnordered_KemUint__KemRtcpRemoteMemberErase(&s->remoteMembers, n);
    if (s->remoteMemberGone)
        s->remoteMemberGone(s, ssrc);
}

void ByeReceived(KemRtcpSession* s, const KemRtcpBye* bye)
{
    for (const KemUint* ssrc = bye->sources.begin; ssrc != bye->sources.end; ++ssrc)
    {
        // A plain lookup, so a BYE from an unknown source does not create a member. An SSRC listed
        // twice is simply not found the second time.
        RemoteNode* n = KemUnordered_KemUint__KemRtcpRemoteMemberFind(&s->remoteMembers, ssrc);
        if (n != RemoteEnd(s))
            EraseRemote(s, n);
    }
}

// Stores a BYE reason (emptied for null) and the leaving mark.
bool MarkLeaving(KemRtcpLocalMember* m, const KemString* reason)
{
    if (reason && KemStringGetLength(reason) != 0)
    {
        if (!KemStringAssign(&m->byeReason, reason))
            return false;
    }
    else
        KemStringClear(&m->byeReason);
    // Set after the reason is stored, so a failed copy does not mark this member.
    m->leaving = true;
    return true;
}

void SendBye(KemRtcpSession* s)
{
    // A failure is logged and not returned, so the callers go on to remove the members even if no
    // BYE went out.
    if (BuildByeRtcpPacket(s))
        SendRtcpPacket(s);
    else
        KEM_LOG_ERROR(KemRtcpLogCategory(), "Couldn't build RTCP packet");
}

} // namespace

// ---- Shared with the timing half -------------------------------------------------------------------

namespace kem_rtcp_session
{

KemRtcpLocalMember* FindLocal(KemRtcpSession* s, uint32_t ssrc)
{
    LocalNode* n = KemUnordered_KemUint__KemRtcpLocalMemberFind(&s->localMembers, &ssrc);
    return n == LocalEnd(s) ? nullptr : &n->value.second;
}

KemRtcpRemoteMember* FindRemote(KemRtcpSession* s, uint32_t ssrc)
{
    RemoteNode* n = KemUnordered_KemUint__KemRtcpRemoteMemberFind(&s->remoteMembers, &ssrc);
    return n == RemoteEnd(s) ? nullptr : &n->value.second;
}

KemRtcpRemoteMember* GetOrAddRemoteMember(KemRtcpSession* s, uint32_t ssrc)
{
    // A known member is returned whatever the size of the table. The maximum applies to new SSRCs.
    if (KemRtcpRemoteMember* m = FindRemote(s, ssrc))
        return m;
    const KemTime now = Now(s);
    // Starting from the end node lets a full table and a failed insert share the error path below.
    RemoteNode* n = RemoteEnd(s);
    if (KemUnordered_KemUint__KemRtcpRemoteMemberSize(&s->remoteMembers) < s->maxRemoteMembers)
    {
        KemRtcpRemoteMember fresh;
        KemRtcpRemoteMemberConstruct(&fresh, ssrc, s->defaultClockRate, s->allocator, now);
        n = KemUnordered_KemUint__KemRtcpRemoteMemberInsert(&s->remoteMembers, &ssrc, &fresh, nullptr);
        KemRtcpRemoteMemberDestruct(&fresh);
    }
    if (n != RemoteEnd(s))
        return &n->value.second;
    // Spoofed sources can arrive at line rate: one line a second is enough to tell.
    if (s->lastRemoteMemberError == KEM_RTCP_TIME_NOT_SET || now - s->lastRemoteMemberError >= KEM_TIME_NS_PER_S)
    {
        s->lastRemoteMemberError = now;
        KEM_LOG_ERROR(KemRtcpLogCategory(), "Couldn't get/add remote member");
    }
    return nullptr;
}

KemRtcpLocalMember* GetOrAddLocalMember(KemRtcpSession* s, uint32_t ssrc)
{
    // Unlike the remote table there is no maximum here, since local members come from the owner's
    // own calls and not from received packets.
    if (KemRtcpLocalMember* m = FindLocal(s, ssrc))
        return m;
    KemRtcpLocalMember fresh;
    KemRtcpLocalMemberConstruct(&fresh, ssrc, s->defaultClockRate, s->allocator);
    LocalNode* n = KemUnordered_KemUint__KemRtcpLocalMemberInsert(&s->localMembers, &ssrc, &fresh, nullptr);
    KemRtcpLocalMemberDestruct(&fresh);
    return n == LocalEnd(s) ? nullptr : &n->value.second;
}

KemRtcpLocalMember* GetLocalReceiver(KemRtcpSession* s)
{
    // A separate flag records the choice because 0 is a possible SSRC. Once chosen, the receiver
    // stays the same until it is set anew or removed.
    if (s->localReceiverChosen)
        return FindLocal(s, s->localReceiverSsrc);
    if (KemUnordered_KemUint__KemRtcpLocalMemberEmpty(&s->localMembers))
    {
        KEM_LOG_DEBUG(KemRtcpLogCategory(), "No local member available to be RTCP reciever");
        return nullptr;
    }
    LocalNode* first = LocalBegin(s);
    // With no explicit choice the first member in table order is taken and remembered, so later
    // compounds keep reporting under the same SSRC. That makes this lookup a write to the session.
    s->localReceiverSsrc = first->value.first;
    s->localReceiverChosen = true;
    return &first->value.second;
}

bool AddOutstandingFirPackets(KemRtcpSession* s)
{
    if (s->outstandingFirCount == 0)
        return true;
    // One scratch record serves each call, so the entries of the last one are cleared first. The
    // media SSRC is 0 because a FIR names its targets in its entries, and one FIR can therefore
    // ask several members at once.
    KemRtcpPsfbFir* fir = &s->firScratch.fir;
    fir->senderSsrc = s->localReceiverSsrc;
    fir->mediaSsrc = 0;
    KemVector_KemRtcpPsfbFirEntryClear(&fir->entries);
    for (RemoteNode* n = RemoteBegin(s); n != RemoteEnd(s); n = RemoteNext(n))
    {
        const KemRtcpRemoteMember* m = &n->value.second;
        // The pending mark is left set here. The request is repeated in later calls until other
        // code clears the mark.
        if (!m->firPending)
            continue;
        const KemRtcpPsfbFirEntry entry = {m->ssrc, m->firSequenceNumber};
        if (!KemVector_KemRtcpPsfbFirEntryPushBack(&fir->entries, &entry))
            return false;
    }
    return KemRtcpPacketAppendSubpacket(&s->pendingFeedback, &s->firScratch);
}

bool AddOutstandingNackPackets(KemRtcpSession* s)
{
    if (s->nackMemberCount == 0)
        return true;
    for (RemoteNode* n = RemoteBegin(s); n != RemoteEnd(s); n = RemoteNext(n))
    {
        KemRtcpRemoteMember* m = &n->value.second;
        // Each active tracker appends its own NACK subpackets to the pending feedback, not to the
        // outgoing packet. The builders move the pending feedback over afterwards.
        if (KemRtcpRemoteMemberNackActive(m) &&
            !KemNackTrackerAppendNackPackets(&m->nackTracker, s->localReceiverSsrc, m->ssrc, &s->pendingFeedback))
            return false;
    }
    return true;
}

bool BuildRegularRtcpPacket(KemRtcpSession* s)
{
    // This has to come first, as it may choose the receiver and store its SSRC, which the FIR and
    // NACK steps below read from the session.
    KemRtcpLocalMember* receiver = GetLocalReceiver(s);
    if (!receiver)
        return false;
    const KemTime now = Now(s);
    // The marks of the previous compound are cleared before the reports set them again. A stale
    // one would give a chunk to a member that did not send this time.
    for (LocalNode* n = LocalBegin(s); n != LocalEnd(s); n = LocalNext(n))
        n->value.second.sentInReport = false;
    uint32_t index = 0, remoteSenders = 0, extraSenders = 0;
    // The reports go first because they open the compound, set the marks the SDES step reads and
    // drop the requests to silent members. The receiver's report precedes those of the other
    // members.
    if (!BuildReportSrRr(s, receiver, now, &index, &remoteSenders) ||
        !BuildOtherLocalReports(s, receiver, now, &index, &extraSenders))
        return false;
    // With many local sources only those that sent, and the receiver, describe themselves.
    const bool onlySenders =
        KemUnordered_KemUint__KemRtcpLocalMemberSize(&s->localMembers) > kMaxLocalMembersWithChunks;
    // The order matters. The resize cuts what an older, longer compound left behind, and it must
    // precede the append of the feedback, which would otherwise land after stale subpackets. FIR
    // and NACK go into the pending packet and travel with whatever was already queued there.
    if (!BuildSdes(s, &index, false,
                   [&](const KemRtcpLocalMember* m) { return !onlySenders || m->sentInReport || m == receiver; }) ||
        !KemRtcpPacketResize(&s->outgoing, index) || !AddOutstandingFirPackets(s) || !AddOutstandingNackPackets(s))
        return false;
    const uint32_t feedback = KemRtcpPacketGetCount(&s->pendingFeedback);
    if (!KemRtcpPacketAppendPacket(&s->outgoing, &s->pendingFeedback))
        return false;
    // Cleared after the append has succeeded, so that on the failure return above this function
    // has not emptied the queue.
    KemRtcpPacketClear(&s->pendingFeedback);
    KEM_LOG_DEBUG(
        KemRtcpLogCategory(),
        "Session=%p: Built regular RTCP packet, %lu subpackets: %lu local members (%lu extra local senders), "
        "%lu remote members (%lu remote senders), %lu outstanding FIR, %lu outstanding NACK, %lu pending feedback.",
        (void*)s, (unsigned long)KemRtcpPacketGetCount(&s->outgoing),
        (unsigned long)KemUnordered_KemUint__KemRtcpLocalMemberSize(&s->localMembers), (unsigned long)extraSenders,
        (unsigned long)KemUnordered_KemUint__KemRtcpRemoteMemberSize(&s->remoteMembers), (unsigned long)remoteSenders,
        (unsigned long)s->outstandingFirCount, (unsigned long)s->nackMemberCount, (unsigned long)feedback);
    return true;
}

bool BuildRtcpFeedbackPacket(KemRtcpSession* s)
{
    KemRtcpLocalMember* receiver = GetLocalReceiver(s);
    if (!receiver)
        return false;
    KemVector_KemRtcpSubpacket* v = &s->outgoing.subpackets;
    // A feedback compound has the smallest opening: an empty RR and the receiver's CNAME. The
    // resize to 2 removes the rest of the previous compound, since both kinds share the outgoing
    // packet. No SR or report block is made, so the statistics wait for the next regular report.
    if (!EmptyRr(v, s->allocator, 0, receiver->ssrc) || !MinimalSdes(v, s->allocator, 1, receiver) ||
        !KemRtcpPacketResize(&s->outgoing, 2))
        return false;
    const uint32_t feedback = KemRtcpPacketGetCount(&s->pendingFeedback);
    // The feedback must already be in the pending packet, as this function does not collect FIRs
    // or NACKs itself.
    if (!KemRtcpPacketAppendPacket(&s->outgoing, &s->pendingFeedback))
        return false;
    KemRtcpPacketClear(&s->pendingFeedback);
    KEM_LOG_DEBUG(KemRtcpFeedbackLogCategory(),
                  "Session=%p: Built RTCP feedback packet, %lu subpackets: %lu outstanding FIR, %lu outstanding NACK, "
                  "%lu pending feedback.",
                  (void*)s, (unsigned long)KemRtcpPacketGetCount(&s->outgoing), (unsigned long)s->outstandingFirCount,
                  (unsigned long)s->nackMemberCount, (unsigned long)feedback);
    return true;
}

void SendRtcpPacket(KemRtcpSession* s)
{
    const uint32_t limit = Limit(kNetworkPacketLimit, s->overhead);
    const uint32_t count = KemRtcpPacketGetCount(&s->outgoing);
    uint32_t next = 0;
    // Takes as many subpackets from the front as fit and sets next to the first one left over. The
    // first packet needs no prefix because the compound already opens with a report.
    if (count == 0 || !KemRtcpPacketGetPartialNetworkPacket(&s->outgoing, &s->packetBytes, 0, limit, nullptr, &next))
    {
        KEM_LOG_ERROR(KemRtcpLogCategory(), "Couldn't build network packet for RTCP packet");
        return;
    }
    // The byte string is a session buffer that the next cut overwrites, so a callback that needs
    // the bytes later has to copy them.
    s->sendRtcp(s, &s->packetBytes);
    uint64_t total = (uint64_t)KemStringGetLength(&s->packetBytes) + s->overhead;
    while (next < count)
    {
        // A compound has to open with a report. When the cut falls before an SDES, a BYE or
        // feedback, the missing opening is supplied by the prefix.
        uint32_t shape = 0;
        if (!BuildFollowonPrefix(s, KemRtcpPacketAt(&s->outgoing, next)->packetType, &shape))
        {
            KEM_LOG_ERROR(KemRtcpLogCategory(), "Couldn't build prefix subpackets for followon RTCP packet");
            return;
        }
        uint32_t after = next;
        // Requiring progress keeps the loop finite. If not even one subpacket fits behind the
        // prefix, sending stops and the average is left unchanged.
        if (!KemRtcpPacketGetPartialNetworkPacket(&s->outgoing, &s->packetBytes, next, limit,
                                                  shape ? &s->followonPrefix : nullptr, &after) ||
            after <= next)
        {
            KEM_LOG_ERROR(KemRtcpLogCategory(), "Couldn't build network packet for followon RTCP packet");
            return;
        }
        s->sendRtcp(s, &s->packetBytes);
        total += (uint64_t)KemStringGetLength(&s->packetBytes) + s->overhead;
        next = after;
    }
    // All packets of one compound count as a single sample, overhead included. Two packets of 1200
    // and 300 bytes with an overhead of 28 give 1228 + 328 = 1556.
    const uint32_t sample = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)total;
    // The average is stored times 16, and each new sample weighs one sixteenth. A first sample of
    // 100 stores 1600. A second of 260 gives 1600 - (1608 >> 4) + 260 = 1760, which is 110 bytes.
    // The 8 rounds the division to nearest.
    if (s->averageRtcpSize == 0)
        s->averageRtcpSize = sample * 16;
    else
        s->averageRtcpSize = s->averageRtcpSize - ((s->averageRtcpSize + 8) >> 4) + sample;
}

} // namespace kem_rtcp_session

// ---- Construction and life -----------------------------------------------------------------------

KemRtcpSession* KemRtcpSessionConstruct(KemRtcpSession* s, uint32_t profile, uint32_t mode,
                                        KemRtcpSessionSendRtcp sendRtcp,
                                        KemRtcpSessionRtcpReceivedCallback rtcpReceived,
                                        KemRtcpSessionMemberGone localMemberGone,
                                        KemRtcpSessionMemberGone remoteMemberGone, KemTimerManager* timerManager,
                                        KemTime regularInterval, uint32_t defaultClockRate, uint64_t sessionBandwidth,
                                        void* userData, KemMutex* lock, KemAllocator* allocator)
{
    memset((void*)s, 0, sizeof *s);
    // Checked before anything that owns storage is built, so this return has nothing to release.
    // The receive and member-gone callbacks may be null, but the send callback, timer manager and
    // lock may not.
    if ((profile != KEM_RTCP_PROFILE_AVP && profile != KEM_RTCP_PROFILE_AVPF) || mode != 1 || defaultClockRate == 0 ||
        !sendRtcp || !timerManager || !lock)
        return nullptr;
    s->lock = lock;
    s->sendRtcp = sendRtcp;
    s->rtcpReceived = rtcpReceived;
    s->localMemberGone = localMemberGone;
    s->remoteMemberGone = remoteMemberGone;
    s->timerManager = timerManager;
    s->defaultClockRate = defaultClockRate;
    s->userData = userData;
    s->sessionBandwidth = sessionBandwidth;
    // The caller's interval counts for AVPF alone. AVP uses the fixed constant whatever was
    // passed.
    s->regularInterval = profile == KEM_RTCP_PROFILE_AVPF ? regularInterval : KEM_RTCP_AVP_REGULAR_INTERVAL;
    s->previousRegularTime = s->nextRegularTime = s->previousSlot = s->nextFeedbackTime = KEM_RTCP_TIME_NOT_SET;
    s->overhead = 28;
    s->profile = profile;
    s->allocator = allocator;
    s->maxRemoteMembers = KEM_RTCP_DEFAULT_MAX_REMOTE_MEMBERS;
    s->lastRemoteMemberError = KEM_RTCP_TIME_NOT_SET;
    KemRtcpPacketConstruct(&s->outgoing, allocator);
    KemRtcpPacketConstruct(&s->received, allocator);
    KemRtcpPacketConstruct(&s->pendingFeedback, allocator);
    KemStringConstructDefault(&s->packetBytes, allocator);
    KemVector_KemRtcpSubpacketConstructDefault(&s->followonPrefix, allocator);
    // The type and format of the scratch FIR are set once here, and AddOutstandingFirPackets then
    // changes just the SSRCs and entries.
    s->firScratch.fir.packetType = KemRtcpTypePsfb;
    s->firScratch.fir.fmt = KemRtcpPsfbFmtFir;
    KemVector_KemRtcpPsfbFirEntryConstructDefault(&s->firScratch.fir.entries, allocator);
    const KemTime now = KemTimerManagerGetCurrentTime(timerManager);
    // The two halves of the 64-bit time form the seed.
    KemRand48Seed(&s->generator, (uint32_t)now, (uint32_t)((uint64_t)now >> 32));
    bool ok = KemUnordered_KemUint__KemRtcpLocalMemberConstruct(&s->localMembers, &KemUintHash, 0, allocator,
                                                                allocator) != nullptr;
    if (ok &&
        !KemUnordered_KemUint__KemRtcpRemoteMemberConstruct(&s->remoteMembers, &KemUintHash, 0, allocator, allocator))
    {
        // The shared cleanup at the end does not cover the tables, so the local one is destroyed
        // here when the remote one fails.
        KemUnordered_KemUint__KemRtcpLocalMemberDestruct(&s->localMembers);
        ok = false;
    }
    if (ok)
    {
        s->receiveLockBuilt = KemMutexConstruct(&s->receiveLock) != nullptr;
        s->timersBuilt = KemTimerConstruct(&s->regularTimer, &SendRegularRtcp, s, timerManager) &&
                         KemTimerConstruct(&s->feedbackTimer, &SendRtcpFeedback, s, timerManager);
        // From this point both tables exist, so a failure can go through the normal destructor
        // instead of the cleanup below.
        if (!s->receiveLockBuilt || !s->timersBuilt)
        {
            KemRtcpSessionDestruct(s);
            return nullptr;
        }
        return s;
    }
    KemVector_KemRtcpPsfbFirEntryDestruct(&s->firScratch.fir.entries);
    KemVector_KemRtcpSubpacketDestruct(&s->followonPrefix);
    KemStringDestruct(&s->packetBytes);
    KemRtcpPacketDestruct(&s->pendingFeedback);
    KemRtcpPacketDestruct(&s->received);
    KemRtcpPacketDestruct(&s->outgoing);
    return nullptr;
}

void KemRtcpSessionDestruct(KemRtcpSession* s)
{
    // The timers go first because their callbacks receive this session and would use the members
    // destroyed below.
    KemTimerDestruct(&s->feedbackTimer);
    KemTimerDestruct(&s->regularTimer);
    KemUnordered_KemUint__KemRtcpRemoteMemberDestruct(&s->remoteMembers);
    KemUnordered_KemUint__KemRtcpLocalMemberDestruct(&s->localMembers);
    KemStringDestruct(&s->packetBytes);
    KemRtcpPacketDestruct(&s->pendingFeedback);
    KemRtcpPacketDestruct(&s->received);
    KemRtcpPacketDestruct(&s->outgoing);
    KemVector_KemRtcpSubpacketDestruct(&s->followonPrefix);
    KemVector_KemRtcpPsfbFirEntryDestruct(&s->firScratch.fir.entries);
    // The constructor also calls this when building the receive lock failed, hence the flag. The
    // session lock belongs to the caller and is not destroyed here.
    if (s->receiveLockBuilt)
        KemMutexDestruct(&s->receiveLock);
    s->receiveLockBuilt = s->timersBuilt = false;
}

bool KemRtcpSessionSetPacketOverhead(KemRtcpSession* s, uint32_t bytes)
{
    // Applies from the next compound built or cut. A larger overhead means smaller SDES subpackets
    // and smaller network packets.
    KemMutexGuard g(s->lock);
    s->overhead = bytes;
    return true;
}

bool KemRtcpSessionSetMaxRemoteMembers(KemRtcpSession* s, uint32_t maximum)
{
    if (maximum == 0)
        return false;
    // Lowering the maximum removes nobody. Members already present stay, and new SSRCs are refused
    // until the table is below the new value.
    KemMutexGuard g(s->lock);
    s->maxRemoteMembers = maximum;
    return true;
}

// ---- Accounting ----------------------------------------------------------------------------------

void KemRtcpSessionRtpSent(KemRtcpSession* s, const KemRtpHeader* header, const void*, uint32_t payloadOctets,
                           KemTime captureTime)
{
    KemMutexGuard g(s->lock);
    // The first RTP packet sent from an SSRC is enough to make it a local member.
    KemRtcpLocalMember* m = GetOrAddLocalMember(s, header->ssrc);
    if (!m)
    {
        KEM_LOG_ERROR(KemRtcpLogCategory(), "Couldn't get/add local member");
        return;
    }
    KemRtcpLocalMemberUpdateFromRtp(m, header, payloadOctets, captureTime, Now(s));
}

bool KemRtcpSessionRtpReceived(KemRtcpSession* s, const KemRtpHeader* header, const KemDataBuffer*)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = GetOrAddRemoteMember(s, header->ssrc);
    if (!m)
        return false;
    // The session keeps a count of members with an active NACK tracker. Processing a packet can
    // open a gap or close the last one, so the state is compared before and after, and the count
    // changes by one just on a transition.
    const bool wasActive = KemRtcpRemoteMemberNackActive(m);
    KemRtcpRemoteMemberRtpReceived(m, header, Now(s));
    const bool active = KemRtcpRemoteMemberNackActive(m);
    if (active && !wasActive)
        ++s->nackMemberCount;
    else if (!active && wasActive)
        --s->nackMemberCount;
    // Feedback is armed as long as some member has NACKs to send, not necessarily the one this
    // packet came from. A false result can therefore mean that arming failed although the packet
    // was counted.
    return s->nackMemberCount == 0 || ArmFeedbackIfIdle(s);
}

void KemRtcpSessionRtcpReceived(KemRtcpSession* s, const KemDataBuffer* data)
{
    // The receive lock is taken before the session lock and held to the end. It protects the
    // parsed packet while the callbacks below run without the session lock, which keeps another
    // thread from parsing over it.
    KemMutexLock(&s->receiveLock);
    KemMutexLock(s->lock);
    const char* bytes = data && data->data ? reinterpret_cast<const char*>(data->data) : "";
    const uint32_t length = data && data->data ? data->length : 0;
    bool stored = true;
    // Null or empty data takes this branch and reaches the parser as an empty string.
    if (length == 0)
        KemStringClear(&s->packetBytes);
    else
        stored = KemStringAssignCStrLen(&s->packetBytes, bytes, length) != nullptr;
    if (!stored)
    {
        KEM_LOG_DEBUG(KemRtcpLogCategory(), "Couldn't assign RTCP packet string.");
        KemMutexUnlock(s->lock);
        KemMutexUnlock(&s->receiveLock);
        return;
    }
    if (!KemRtcpPacketAssignFromBuffer(&s->received, &s->packetBytes))
    {
        KEM_LOG_DEBUG(KemRtcpLogCategory(), "RTCP packet failed to parse.");
        // Drops whatever a failed parse may have left in the reused packet.
        KemRtcpPacketClear(&s->received);
        KemMutexUnlock(s->lock);
        KemMutexUnlock(&s->receiveLock);
        return;
    }
    // One time is used for the whole compound, so its subpackets count as having arrived together.
    const KemTime now = Now(s);
    const uint32_t count = KemRtcpPacketGetCount(&s->received);
    for (uint32_t i = 0; i < count; ++i)
    {
        const KemRtcpSubpacket* r = KemRtcpPacketAt(&s->received, i);
        switch (r->packetType)
        {
        case KemRtcpTypeSr:
            SrReceived(s, &r->sr, now);
            break;
        case KemRtcpTypeRr:
            RrReceived(s, &r->rr, now);
            break;
        case KemRtcpTypeSdes:
            SdesReceived(s, &r->sdes);
            break;
        case KemRtcpTypeBye:
            ByeReceived(s, &r->bye);
            break;
        // Other types, such as feedback, do not change the session here and reach the owner
        // through the callback below.
        default:
            break;
        }
    }
    // The callbacks run after this release, so they may call session functions that take the
    // session lock. The whole compound has been applied by then. For a BYE the member is already
    // erased and remoteMemberGone has been called when the owner sees the subpacket.
    KemMutexUnlock(s->lock);
    if (s->rtcpReceived)
        for (uint32_t i = 0; i < count; ++i)
            s->rtcpReceived(s, KemRtcpPacketAt(&s->received, i));
    KemMutexUnlock(&s->receiveLock);
}

// ---- Local members and SDES ------------------------------------------------------------------------

bool KemRtcpSessionSetLocalReceiver(KemRtcpSession* s, uint32_t ssrc)
{
    KemMutexGuard g(s->lock);
    // The member is created if needed, so the receiver can be chosen before anything is sent from
    // that SSRC.
    if (!GetOrAddLocalMember(s, ssrc))
        return false;
    s->localReceiverSsrc = ssrc;
    s->localReceiverChosen = true;
    return true;
}

bool KemRtcpSessionGetLocalReceiver(KemRtcpSession* s, uint32_t* ssrc)
{
    KemMutexGuard g(s->lock);
    // With no receiver chosen yet, this query picks one and fixes it for later compounds. On
    // failure the output is left untouched.
    KemRtcpLocalMember* m = GetLocalReceiver(s);
    if (m && ssrc)
        *ssrc = m->ssrc;
    return m != nullptr;
}

bool KemRtcpSessionSetLocalMemberSdesItem(KemRtcpSession* s, uint32_t ssrc, uint32_t type, const KemString* text)
{
    KemMutexGuard g(s->lock);
    KemRtcpLocalMember* m = GetOrAddLocalMember(s, ssrc);
    if (!m)
        return false;
    const KemString* current = KemRtcpLocalMemberGetSdesItem(m, type);
    const bool hadCname = type == KemRtcpSdesItemCname && current;
    // The old CNAME is copied because current refers to the member's own item, which the set call
    // may overwrite before the warning is logged.
    KemString old;
    KemStringConstructDefault(&old, s->allocator);
    if (hadCname && !KemStringAssign(&old, current))
    {
        KEM_LOG_ERROR(KemRtcpLogCategory(), "Couldn't construct KemString for old Cname");
        return false;
    }
    bool changed = false;
    const bool ok = KemRtcpLocalMemberSetSdesItem(m, type, text, &changed);
    // Warns when one CNAME is replaced by another. Setting the first one, repeating the same one
    // or passing an empty text stays silent.
    if (ok && hadCname && changed && text && KemStringGetLength(text) != 0)
        KEM_LOG_WARNING(KemRtcpLogCategory(), "RTCP session %p: local source %lu changed CNAME (was %s, now %s)",
                        (void*)s, (unsigned long)ssrc, KemStringGetCStr(&old), KemStringGetCStr(text));
    KemStringDestruct(&old);
    return ok;
}

bool KemRtcpSessionGetLocalMemberSdesItem(KemRtcpSession* s, uint32_t ssrc, uint32_t type, KemString* out)
{
    KemMutexGuard g(s->lock);
    KemRtcpLocalMember* m = FindLocal(s, ssrc);
    const KemString* item = m ? KemRtcpLocalMemberGetSdesItem(m, type) : nullptr;
    return item && KemStringAssign(out, item);
}

bool KemRtcpSessionGetRemoteMemberCname(KemRtcpSession* s, uint32_t ssrc, KemString* out)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, ssrc);
    return m && KemStringAssign(out, &m->cname);
}

bool KemRtcpSessionSetLocalMemberExtension(KemRtcpSession* s, uint32_t ssrc, const KemString* extension, bool append)
{
    KemMutexGuard g(s->lock);
    // An extension is accepted for existing members only, unlike an SDES item, which creates the
    // member. On a member that is not sending, a waiting extension makes the next regular compound
    // include an RR for it.
    KemRtcpLocalMember* m = FindLocal(s, ssrc);
    return m && KemRtcpLocalMemberSetExtension(m, extension, append);
}

bool KemRtcpSessionSetLocalMemberExtensionBytes(KemRtcpSession* s, uint32_t ssrc, const void* bytes, uint32_t length,
                                                bool append)
{
    KemMutexGuard g(s->lock);
    KemRtcpLocalMember* m = FindLocal(s, ssrc);
    return m && KemRtcpLocalMemberSetExtensionBytes(m, bytes, length, append);
}

bool KemRtcpSessionAssociateTimestamps(KemRtcpSession* s, uint32_t ssrc, uint32_t rtpTimestamp, uint64_t ntpTimestamp)
{
    KemMutexGuard g(s->lock);
    KemRtcpLocalMember* m = GetOrAddLocalMember(s, ssrc);
    if (!m)
        return false;
    KemRtcpLocalMemberAssociateTimestamps(m, rtpTimestamp, ntpTimestamp, Now(s));
    return true;
}

uint32_t KemRtcpSessionGetNumLocalMembers(KemRtcpSession* s)
{
    KemMutexGuard g(s->lock);
    return KemUnordered_KemUint__KemRtcpLocalMemberSize(&s->localMembers);
}

bool KemRtcpSessionIsLocalMember(KemRtcpSession* s, uint32_t ssrc)
{
    KemMutexGuard g(s->lock);
    return FindLocal(s, ssrc) != nullptr;
}

uint32_t KemRtcpSessionGetNumRemoteMembers(KemRtcpSession* s)
{
    KemMutexGuard g(s->lock);
    return KemUnordered_KemUint__KemRtcpRemoteMemberSize(&s->remoteMembers);
}

uint32_t KemRtcpSessionGetClockRate(KemRtcpSession* s)
{
    KemMutexGuard g(s->lock);
    return s->defaultClockRate;
}

bool KemRtcpSessionSetClockRate(KemRtcpSession* s, uint32_t rate)
{
    if (rate == 0)
        return false;
    KemMutexGuard g(s->lock);
    // Given to members created from now on. Those already in the tables keep their own rate and
    // have separate setters.
    s->defaultClockRate = rate;
    return true;
}

uint32_t KemRtcpSessionGetLocalMemberClockRate(KemRtcpSession* s, uint32_t ssrc)
{
    KemMutexGuard g(s->lock);
    KemRtcpLocalMember* m = FindLocal(s, ssrc);
    // Zero means an unknown member. It cannot be confused with a real rate, because the
    // constructor and the setters refuse zero.
    return m ? m->clockRate : 0;
}

bool KemRtcpSessionSetLocalMemberClockRate(KemRtcpSession* s, uint32_t ssrc, uint32_t rate)
{
    KemMutexGuard g(s->lock);
    KemRtcpLocalMember* m = FindLocal(s, ssrc);
    if (!m || rate == 0)
        return false;
    m->clockRate = rate;
    return true;
}

uint32_t KemRtcpSessionGetRemoteMemberClockRate(KemRtcpSession* s, uint32_t ssrc)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, ssrc);
    return m ? m->clockRate : 0;
}

bool KemRtcpSessionSetRemoteMemberClockRate(KemRtcpSession* s, uint32_t ssrc, uint32_t rate)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, ssrc);
    if (!m || rate == 0)
        return false;
    m->clockRate = rate;
    return true;
}

KemTime KemRtcpSessionGetRoundTripTime(KemRtcpSession* s, uint32_t ssrc)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, ssrc);
    return m ? KemRtcpRemoteMemberGetRoundTripTime(m) : KEM_RTCP_TIME_NOT_SET;
}

// ---- Removal ---------------------------------------------------------------------------------------

bool KemRtcpSessionRemoveLocalMember(KemRtcpSession* s, uint32_t ssrc, const KemString* reason)
{
    // Locked by hand and not with a guard, because the path that ends in StopRtcp enters it with
    // the lock held and does not unlock here afterwards.
    KemMutexLock(s->lock);
    LocalNode* n = KemUnordered_KemUint__KemRtcpLocalMemberFind(&s->localMembers, &ssrc);
    if (n == LocalEnd(s) || !MarkLeaving(&n->value.second, reason))
    {
        KemMutexUnlock(s->lock);
        return false;
    }
    // The BYE is built from the member's record and opens with the receiver's SSRC, so it must go
    // out before the receiver is reset and the member erased.
    if (s->started)
        SendBye(s);
    if (s->localReceiverChosen && s->localReceiverSsrc == ssrc)
    {
        // Forgetting the choice lets GetLocalReceiver pick another member for the next compound.
        // Otherwise it would keep looking up an SSRC that is gone.
        s->localReceiverChosen = false;
        s->localReceiverSsrc = 0;
    }
    KemUnordered_KemUint__KemRtcpLocalMemberErase(&s->localMembers, n);
    // Called with the session lock still held, after the member has left the table.
    if (s->localMemberGone)
        s->localMemberGone(s, ssrc);
    // With no local member left there is nobody to report as, so the session stops.
    if (KemUnordered_KemUint__KemRtcpLocalMemberEmpty(&s->localMembers) && s->started)
    {
        StopRtcp(s);
        return true;
    }
    KemMutexUnlock(s->lock);
    return true;
}

bool KemRtcpSessionByeAll(KemRtcpSession* s, const KemString* reason)
{
    KemMutexLock(s->lock);
    bool ok = !KemUnordered_KemUint__KemRtcpLocalMemberEmpty(&s->localMembers);
    // Every member is marked before sending, so one compound carries the BYEs for all of them. An
    // empty table makes the call fail.
    for (LocalNode* n = LocalBegin(s); ok && n != LocalEnd(s); n = LocalNext(n))
        ok = MarkLeaving(&n->value.second, reason);
    if (!ok)
    {
        KemMutexUnlock(s->lock);
        return false;
    }
    if (s->started)
        SendBye(s);
    s->localReceiverChosen = false;
    s->localReceiverSsrc = 0;
    KemUnordered_KemUint__KemRtcpLocalMemberClear(&s->localMembers);
    // As in the single removal, StopRtcp is entered with the lock held, and the unlock here is for
    // a session that was not started.
    if (s->started)
        StopRtcp(s);
    else
        KemMutexUnlock(s->lock);
    return true;
}

bool KemRtcpSessionRemoveRemoteMember(KemRtcpSession* s, uint32_t ssrc)
{
    KemMutexGuard g(s->lock);
    RemoteNode* n = KemUnordered_KemUint__KemRtcpRemoteMemberFind(&s->remoteMembers, &ssrc);
    if (n != RemoteEnd(s))
        EraseRemote(s, n);
    // An unknown SSRC also counts as success, since the member is absent either way.
    return true;
}

// Sender and receiver reports, SDES, BYE, APP and subpackets of unknown type.
#include <cstring>

#include "Os/KemLog.h"
#include "Rtp/KemRtcpInternal.h"
#include "Rtp/KemRtcpPacket.h"

using namespace kem_rtcp;

namespace
{

// Shared limit for report blocks, SDES chunks and BYE sources. Past it the matching length
// function returns 0, which is how the writers learn that the record has to be refused.
const uint32_t kMaxCount = 31;
// Wire size of one block as WriteBlocks emits it: ssrc 4, fraction lost 1, cumulative lost 3 and
// four 32-bit words, so 4 + 1 + 3 + 16 = 24. It has to change together with WriteBlocks and
// ReadBlocks.
const uint32_t kBlockBytes = 24;

// The count field holds 5 bits: a report with more blocks would be written with a wrong count.
bool RefuseReport(const char* function)
{
    // Length returns the same 0 for too many blocks and for an uneven extension, so one message
    // names both causes. The constant false lets a Write function return this call directly.
    KEM_RTCP_LOG_ERROR(RtcpCategory(), function,
                       "Number of report blocks for report subpacket is not in the range 0 -- 31, or the profile "
                       "extension is not a multiple of 4");
    return false;
}

// ---- Report blocks ---------------------------------------------------------------------------

uint8_t* WriteBlocks(uint8_t* p, const KemVector_KemRtcpReportBlock* v)
{
    // There is no bounds check here: the caller must have sized the buffer from Length, which
    // counts kBlockBytes per block. The returned position is where the profile extension goes.
    for (const KemRtcpReportBlock* b = v->begin; b != v->end; ++b)
    {
        p = KemWriteBe32(p, b->ssrc);
        p = W8(p, b->fractionLost);
        // The lost count is a 24-bit field, sent as its top byte and then its low 16 bits:
        // 0x012345 goes out as 01 23 45.
        p = W8(p, b->cumulativeLost >> 16);
        p = KemWriteBe16(p, b->cumulativeLost);
        p = KemWriteBe32(p, b->extendedHighestSequence);
        p = KemWriteBe32(p, b->jitter);
        p = KemWriteBe32(p, b->lastSr);
        p = KemWriteBe32(p, b->delaySinceLastSr);
    }
    return p;
}

// Reads exactly count blocks into the (emptied) vector, reusing its storage.
bool ReadBlocks(Reader* in, uint32_t count, KemVector_KemRtcpReportBlock* v)
{
    // Old blocks are dropped before the input is checked, so a failed read leaves the vector empty
    // instead of holding blocks from an earlier packet.
    KemVector_KemRtcpReportBlockClear(v);
    // One check covers the whole run: a count of 2 needs 48 bytes. Because of it the reads in the
    // loop can ignore their results.
    if (in->Left() < count * kBlockBytes)
        return false;
    // Room must exist before the loop starts, since the loop stores through v->end and does not
    // grow the vector itself. A record that already has the capacity skips the reservation.
    if (KemVector_KemRtcpReportBlockCapacity(v) < count && !KemVector_KemRtcpReportBlockReserve(v, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        KemRtcpReportBlock b;
        uint8_t high = 0;
        uint16_t low = 0;
        in->U32(&b.ssrc);
        in->U8(&b.fractionLost);
        in->U8(&high);
        in->U16(&low);
        // The 24 bits are kept without sign extension, so a count of -1 is held as 0x00FFFFFF.
        // This is the same form that KemRtcpReportBlockSetCumulativeLost stores.
        b.cumulativeLost = (uint32_t)high << 16 | low;
        in->U32(&b.extendedHighestSequence);
        in->U32(&b.jitter);
        in->U32(&b.lastSr);
        in->U32(&b.delaySinceLastSr);
        *v->end++ = b;
    }
    return true;
}

// ---- Sender report -----------------------------------------------------------------------------

struct SrForm
{
    // The Form structs in this namespace offer the same set of static members, and Slots turns
    // each struct into an operation table further down. A changed signature therefore has to
    // change in each of them.
    static constexpr uint32_t kCode = KemRtcpTypeSr;
    static void Init(KemRtcpSubpacket* r, KemAllocator* a) { KemRtcpSrConstruct(&r->sr, a); }
    static void Destroy(KemRtcpSubpacket* r)
    {
        KemVector_KemRtcpReportBlockDestruct(&r->sr.reportBlocks);
        KemStringDestruct(&r->sr.profileExtension);
    }
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        // The two copies that can fail come before the plain fields. On false the target keeps its
        // old ssrc, timestamps and counters, although its blocks may already be those of the
        // source.
        if (!CopyPlainVector<KemVector_KemRtcpReportBlock, KemRtcpReportBlock>(&r->sr.reportBlocks,
                                                                                &s->sr.reportBlocks) ||
            !SetBytes(&r->sr.profileExtension, KemStringGetCStr(&s->sr.profileExtension),
                      KemStringGetLength(&s->sr.profileExtension)))
            return false;
        r->sr.packetType = s->sr.packetType;
        r->sr.ssrc = s->sr.ssrc;
        r->sr.ntpTimestamp = s->sr.ntpTimestamp;
        r->sr.rtpTimestamp = s->sr.rtpTimestamp;
        r->sr.packetCount = s->sr.packetCount;
        r->sr.octetCount = s->sr.octetCount;
        return true;
    }
    // The vector's allocator can speak for the whole record because KemRtcpSrConstruct gives the
    // same one to the profile extension.
    static KemAllocator* Allocator(const KemRtcpSubpacket* r) { return r->sr.reportBlocks.allocator; }
    static uint32_t Length(const KemRtcpSubpacket* r)
    {
        const uint32_t blocks = KemVector_KemRtcpReportBlockSize(&r->sr.reportBlocks);
        const uint32_t ext = KemStringGetLength(&r->sr.profileExtension);
        // Zero means "cannot be written". It cannot be mistaken for a real size, since even a
        // report without blocks or extension takes 28 bytes.
        if (blocks > kMaxCount || ext % 4 != 0)
            return 0;
        // The 28 bytes are header 4, ssrc 4, NTP timestamp 8, and RTP timestamp, packet count and
        // octet count at 4 each. Two blocks and a 4-byte extension give 28 + 48 + 4 = 80.
        return 28 + kBlockBytes * blocks + ext;
    }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        const uint32_t n = Length(r);
        if (n == 0)
            return RefuseReport("KemRtcpSrWritePacket");
        // The lambda has to fill exactly the n bytes that Length worked out, so a field added here
        // must be added to Length as well.
        return WriteWith(out, n, [&](uint8_t* p) {
            const KemRtcpSr& sr = r->sr;
            p = WHeader(p, padding, KemVector_KemRtcpReportBlockSize(&sr.reportBlocks), KemRtcpTypeSr, n);
            p = KemWriteBe32(p, sr.ssrc);
            // The 64-bit timestamp travels as two words, high word first; Read joins them again in
            // the same order.
            p = KemWriteBe32(p, (uint32_t)(sr.ntpTimestamp >> 32));
            p = KemWriteBe32(p, (uint32_t)sr.ntpTimestamp);
            p = KemWriteBe32(p, sr.rtpTimestamp);
            p = KemWriteBe32(p, sr.packetCount);
            p = KemWriteBe32(p, sr.octetCount);
            p = WriteBlocks(p, &sr.reportBlocks);
            WBytes(p, &sr.profileExtension);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t,
                     uint32_t count)
    {
        // The range must begin after the 4-byte packet header, because the first value taken is
        // the ssrc. The header's count field arrives separately as count, and the unnamed
        // parameter is the packet type, which this form does not need.
        Reader in(input, start, end);
        KemRtcpSr& sr = r->sr;
        uint32_t high = 0, low = 0;
        if (!in.U32(&sr.ssrc) || !in.U32(&high) || !in.U32(&low) || !in.U32(&sr.rtpTimestamp) ||
            !in.U32(&sr.packetCount) || !in.U32(&sr.octetCount))
            return false;
        sr.ntpTimestamp = (uint64_t)high << 32 | low;
        if (!ReadBlocks(&in, count, &sr.reportBlocks))
            return false;
        // Whatever is left after the counted blocks is the profile extension, so this must stay
        // the last step. When nothing is left, the extension is set to zero bytes, which replaces
        // one from an earlier packet.
        return SetBytes(&sr.profileExtension, in.Here(), in.Left());
    }
};

// ---- Receiver report ---------------------------------------------------------------------------

struct RrForm
{
    static constexpr uint32_t kCode = KemRtcpTypeRr;
    static void Init(KemRtcpSubpacket* r, KemAllocator* a) { KemRtcpRrConstruct(&r->rr, a); }
    static void Destroy(KemRtcpSubpacket* r)
    {
        KemVector_KemRtcpReportBlockDestruct(&r->rr.reportBlocks);
        KemStringDestruct(&r->rr.profileExtension);
    }
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        // As in SrForm, the copies that can fail run first, so a failure leaves the target's ssrc
        // alone but may already have replaced its blocks.
        if (!CopyPlainVector<KemVector_KemRtcpReportBlock, KemRtcpReportBlock>(&r->rr.reportBlocks,
                                                                                &s->rr.reportBlocks) ||
            !SetBytes(&r->rr.profileExtension, KemStringGetCStr(&s->rr.profileExtension),
                      KemStringGetLength(&s->rr.profileExtension)))
            return false;
        r->rr.packetType = s->rr.packetType;
        r->rr.ssrc = s->rr.ssrc;
        return true;
    }
    static KemAllocator* Allocator(const KemRtcpSubpacket* r) { return r->rr.reportBlocks.allocator; }
    static uint32_t Length(const KemRtcpSubpacket* r)
    {
        const uint32_t blocks = KemVector_KemRtcpReportBlockSize(&r->rr.reportBlocks);
        const uint32_t ext = KemStringGetLength(&r->rr.profileExtension);
        if (blocks > kMaxCount || ext % 4 != 0)
            return 0;
        // Header and ssrc make up the 8 bytes. A receiver report with no blocks is valid and has
        // length 8, which stays distinct from the 0 used for refusal.
        return 8 + kBlockBytes * blocks + ext;
    }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        const uint32_t n = Length(r);
        if (n == 0)
            return RefuseReport("KemRtcpRrWritePacket");
        return WriteWith(out, n, [&](uint8_t* p) {
            p = WHeader(p, padding, KemVector_KemRtcpReportBlockSize(&r->rr.reportBlocks), KemRtcpTypeRr, n);
            p = KemWriteBe32(p, r->rr.ssrc);
            p = WriteBlocks(p, &r->rr.reportBlocks);
            WBytes(p, &r->rr.profileExtension);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t,
                     uint32_t count)
    {
        Reader in(input, start, end);
        // Both calls advance the same reader, so the ssrc must be taken before the blocks; the ||
        // also stops ReadBlocks from running when the ssrc is cut short.
        if (!in.U32(&r->rr.ssrc) || !ReadBlocks(&in, count, &r->rr.reportBlocks))
            return false;
        return SetBytes(&r->rr.profileExtension, in.Here(), in.Left());
    }
};

// ---- SDES ----------------------------------------------------------------------------------------

uint32_t ChunkSize(const KemRtcpSdesChunk* c, bool* ok)
{
    // Gives the wire size of one chunk. The ok flag is only ever cleared here, so a caller can
    // pass the same flag for a row of chunks and test it once at the end.
    uint32_t items = 0;
    for (const KemRtcpSdesItem* i = c->items.begin; i != c->items.end; ++i)
    {
        const uint32_t n = KemStringGetLength(&i->value);
        // The value length is written as one byte, hence 255. Type 0 is the end mark of an item
        // list, so an item of type 0 would cut its chunk short for the reader.
        if (n > 255 || i->type < 1 || i->type > 8)
            *ok = false;
        items += 2 + n;
    }
    // The + 1 reserves a null octet that ends the list, and the rest rounds up to a word. A 3-byte
    // value makes 5 item bytes, rounded to 8; a 2-byte value makes 4, which also becomes 8 because
    // the end mark needs room of its own. With the ssrc both chunks take 12 bytes.
    return 4 + ((items + 1 + 3) & ~3u);
}

// Copies a chunk's contents into a live chunk, reusing its item records and their strings.
bool CopyChunkInPlace(KemRtcpSdesChunk* d, const KemRtcpSdesChunk* s)
{
    // The target is changed step by step, starting here, so after a false return it can hold a mix
    // of old and new contents. It remains a live chunk that its owner still has to destroy.
    d->ssrc = s->ssrc;
    const uint32_t n = KemVector_KemRtcpSdesItemSize(&s->items);
    uint32_t have = KemVector_KemRtcpSdesItemSize(&d->items);
    // Surplus items are erased first, then the remaining ones are overwritten, then missing ones
    // are appended. With 5 old and 3 new items, two are erased and three overwritten; with 3 old
    // and 5 new, three are overwritten and two appended.
    if (have > n)
    {
        KemVector_KemRtcpSdesItemEraseRange(&d->items, d->items.begin + n, d->items.end);
        have = n;
    }
    for (uint32_t i = 0; i < have; ++i)
        if (!KemRtcpSdesItemAssign(d->items.begin + i, s->items.begin + i))
            return false;
    for (uint32_t i = have; i < n; ++i)
    {
        KemRtcpSdesItem item;
        item.type = s->items.begin[i].type;
        if (!KemStringConstructCStrLen(&item.value, KemStringGetCStr(&s->items.begin[i].value),
                                       KemStringGetLength(&s->items.begin[i].value), d->items.allocator))
            return false;
        const bool ok = KemVector_KemRtcpSdesItemPushBack(&d->items, &item);
        // The temporary still owns its string after the push, so it is destroyed before ok is
        // tested, on success and failure alike.
        KemStringDestruct(&item.value);
        if (!ok)
            return false;
    }
    return true;
}

// Ownership is nested: the record owns chunks, a chunk owns items and an item owns its string.
// Copy and Read both overwrite the chunks already present and add or erase only the difference, so
// either may leave a partly changed record when it fails.
struct SdesForm
{
    static constexpr uint32_t kCode = KemRtcpTypeSdes;
    static void Init(KemRtcpSubpacket* r, KemAllocator* a) { KemRtcpSdesConstruct(&r->sdes, a); }
    static void Destroy(KemRtcpSubpacket* r) { KemVector_KemRtcpSdesChunkDestruct(&r->sdes.chunks); }
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        KemVector_KemRtcpSdesChunk* d = &r->sdes.chunks;
        const KemVector_KemRtcpSdesChunk* src = &s->sdes.chunks;
        const uint32_t n = KemVector_KemRtcpSdesChunkSize(src);
        uint32_t have = KemVector_KemRtcpSdesChunkSize(d);
        if (have > n)
        {
            // Lowering have along with the erase matters: the loop below uses it to decide whether
            // chunk i exists or must be pushed first.
            KemVector_KemRtcpSdesChunkEraseRange(d, d->begin + n, d->end);
            have = n;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            if (i >= have)
            {
                // A missing chunk is pushed empty and then filled by the same CopyChunkInPlace
                // call that serves existing chunks, so there is only one path that copies
                // contents.
                KemRtcpSdesChunk c;
                c.ssrc = 0;
                KemVector_KemRtcpSdesItemConstructDefault(&c.items, d->allocator);
                const bool ok = KemVector_KemRtcpSdesChunkPushBack(d, &c);
                KemRtcpSdesChunkDestruct(&c);
                if (!ok)
                    return false;
            }
            // The address is worked out from begin in each round, after the push, because a push
            // that grows the vector can move its chunks.
            if (!CopyChunkInPlace(d->begin + i, src->begin + i))
                return false;
        }
        r->sdes.packetType = s->sdes.packetType;
        return true;
    }
    static KemAllocator* Allocator(const KemRtcpSubpacket* r) { return r->sdes.chunks.allocator; }
    static uint32_t Length(const KemRtcpSubpacket* r)
    {
        const KemVector_KemRtcpSdesChunk* v = &r->sdes.chunks;
        if (KemVector_KemRtcpSdesChunkSize(v) > kMaxCount)
            return 0;
        bool ok = true;
        uint32_t n = 4;
        for (const KemRtcpSdesChunk* c = v->begin; c != v->end; ++c)
            n += ChunkSize(c, &ok);
        // A single bad item makes the whole subpacket unwritable. A record without chunks is fine
        // and yields 4, the bare header.
        return ok ? n : 0;
    }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        const uint32_t n = Length(r);
        if (n == 0)
        {
            KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpSdesWritePacket",
                               "SDES subpacket has more than 31 chunks, an item type outside 1 - 8 or an item "
                               "value longer than 255");
            return false;
        }
        return WriteWith(out, n, [&](uint8_t* p) {
            const KemVector_KemRtcpSdesChunk* v = &r->sdes.chunks;
            p = WHeader(p, padding, KemVector_KemRtcpSdesChunkSize(v), KemRtcpTypeSdes, n);
            for (const KemRtcpSdesChunk* c = v->begin; c != v->end; ++c)
            {
                p = KemWriteBe32(p, c->ssrc);
                // Counts item bytes only, without the ssrc, so that the padding below follows the
                // same sum as ChunkSize.
                uint32_t used = 0;
                for (const KemRtcpSdesItem* i = c->items.begin; i != c->items.end; ++i)
                {
                    const uint32_t len = KemStringGetLength(&i->value);
                    p = W8(p, i->type);
                    p = W8(p, len);
                    p = WBytes(p, &i->value);
                    used += 2 + len;
                }
                // Must match ChunkSize. With 5 item bytes the list is closed with 3 zeros to reach
                // 8, with 4 item bytes it gets 4 zeros. The result is 1 to 4 zeros, so the end
                // mark is present in each chunk.
                const uint32_t terminated = (used + 1 + 3) & ~3u;
                p = WZeros(p, terminated - used);
            }
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t,
                     uint32_t count)
    {
        Reader in(input, start, end);
        KemVector_KemRtcpSdesChunk* v = &r->sdes.chunks;
        // With no chunks announced the body must be empty; the allowance for trailing zeros at the
        // end of this function does not apply to this case.
        if (count == 0)
        {
            KemVector_KemRtcpSdesChunkClear(v);
            return in.Left() == 0;
        }
        uint32_t have = KemVector_KemRtcpSdesChunkSize(v);
        if (have > count)
        {
            KemVector_KemRtcpSdesChunkEraseRange(v, v->begin + count, v->end);
            have = count;
        }
        for (uint32_t ci = 0; ci < count; ++ci)
        {
            if (ci >= have)
            {
                KemRtcpSdesChunk c;
                c.ssrc = 0;
                KemVector_KemRtcpSdesItemConstructDefault(&c.items, v->allocator);
                const bool ok = KemVector_KemRtcpSdesChunkPushBack(v, &c);
                KemRtcpSdesChunkDestruct(&c);
                if (!ok)
                    return false;
            }
            // Taken only after the possible push above, since growing the vector can invalidate a
            // pointer into it.
            KemRtcpSdesChunk* c = v->begin + ci;
            if (!in.U32(&c->ssrc))
                return false;
            // Padding is measured from the first item of this chunk, not from the beginning of the
            // buffer, so it does not depend on where the packet lies in the input.
            const uint32_t itemsStart = in.pos;
            uint32_t items = 0;
            // Number of items left from earlier contents. Item records below this index are
            // overwritten, later ones are appended, and a surplus is erased once the list has
            // ended.
            const uint32_t haveItems = KemVector_KemRtcpSdesItemSize(&c->items);
            for (;;)
            {
                uint8_t type = 0, len = 0;
                if (!in.U8(&type))
                    return false;
                // The end mark is a lone type byte with no length after it. It has been consumed
                // at this point, so it counts towards used further down.
                if (type == 0)
                {
                    if (items == 0)
                        return false; // a chunk without any item
                    break;
                }
                // The test is <= and not < because at least the end mark must follow the value: a
                // value of 5 bytes needs 6 bytes left. It also keeps the later step over the value
                // inside the range.
                if (type > 8 || !in.U8(&len) || in.Left() <= len)
                    return false;
                if (items < haveItems)
                {
                    KemRtcpSdesItem* it = c->items.begin + items;
                    it->type = type;
                    if (!SetBytes(&it->value, in.Here(), len))
                        return false;
                }
                else
                {
                    KemRtcpSdesItem it;
                    it.type = type;
                    if (!KemStringConstructCStrLen(&it.value, in.Here(), len, c->items.allocator))
                        return false;
                    const bool ok = KemVector_KemRtcpSdesItemPushBack(&c->items, &it);
                    KemStringDestruct(&it.value);
                    if (!ok)
                        return false;
                }
                // Neither branch above moves the reader, as both only take bytes from its current
                // position. Without this step the value itself would be parsed as the next item.
                in.pos += len;
                ++items;
            }
            // Items beyond those just read belong to the former contents and would otherwise show
            // up in this packet.
            if (items < haveItems)
                KemVector_KemRtcpSdesItemEraseRange(&c->items, c->items.begin + items, c->items.end);
            // The end mark is included in this number. A 3-byte value gives 2 + 3 + 1 = 6, so 2
            // more octets are skipped to reach the next chunk at 8.
            const uint32_t used = in.pos - itemsStart;
            if (!in.Skip(PaddingLength(used)))
                return false;
        }
        // Some peers pad the last chunk with more null octets than the next word needs: the
        // fields are the same, so such trailing zeros are accepted (and not written back).
        for (; in.pos < end; ++in.pos)
            if (in.data[in.pos] != 0)
                return false;
        return true;
    }
};

// ---- BYE ----------------------------------------------------------------------------------------

bool ByeSourcesOk(const KemVector_KemUint* sources)
{
    // Unlike reports and SDES, a BYE needs at least one source; ByeForm::Read applies the same
    // lower limit to the count from the header.
    const uint32_t n = KemVector_KemUintSize(sources);
    return n >= 1 && n <= kMaxCount;
}

// These texts are shared by the functions that enforce the two limits, so the same refusal reads
// the same in the log; the function name passed beside them tells the places apart.
const char* const kByeSourcesText = "Number of sources for bye subpacket is not in the range 1 -- 31.";
const char* const kByeReasonText = "Length of bye subpacket reason is greater than 255";

struct ByeForm
{
    static constexpr uint32_t kCode = KemRtcpTypeBye;
    static void Init(KemRtcpSubpacket* r, KemAllocator* a)
    {
        // A record fresh from Init has no sources and so cannot be written yet: its length is 0
        // until sources are set, copied or read.
        r->bye.packetType = KemRtcpTypeBye;
        KemVector_KemUintConstructDefault(&r->bye.sources, a);
        KemStringConstructDefault(&r->bye.reason, a);
    }
    static void Destroy(KemRtcpSubpacket* r)
    {
        KemVector_KemUintDestruct(&r->bye.sources);
        KemStringDestruct(&r->bye.reason);
    }
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        // The packet type is not copied because Init has already given the target the same
        // constant. If the reason fails to copy, the new sources stay in place.
        return CopyPlainVector<KemVector_KemUint, KemUint>(&r->bye.sources, &s->bye.sources) &&
               SetBytes(&r->bye.reason, KemStringGetCStr(&s->bye.reason), KemStringGetLength(&s->bye.reason));
    }
    static KemAllocator* Allocator(const KemRtcpSubpacket* r) { return r->bye.sources.allocator; }
    // Length and Write forward to the public functions, so calls through the table and direct
    // calls follow the same rules.
    static uint32_t Length(const KemRtcpSubpacket* r) { return KemRtcpByeGetPacketLength(r); }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        return KemRtcpByeWritePacket(r, out, padding);
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t,
                     uint32_t count)
    {
        if (count == 0)
            return false;
        Reader in(input, start, end);
        KemVector_KemUint* v = &r->bye.sources;
        KemVector_KemUintClear(v);
        // For 3 sources 12 bytes must be left. This check and the reservation below are what allow
        // the loop to store through v->end and ignore the result of each read.
        if (in.Left() < 4 * count)
            return false;
        if (KemVector_KemUintCapacity(v) < count && !KemVector_KemUintReserve(v, count))
            return false;
        for (uint32_t i = 0; i < count; ++i)
            in.U32(v->end++);
        // The reason is optional, and a body that ends right after the sources has none. The old
        // text must be cleared, since the record may be reused from an earlier packet.
        if (in.Left() == 0)
        {
            KemStringClear(&r->bye.reason);
            return true;
        }
        uint8_t len = 0;
        in.U8(&len);
        // The rest must fit exactly, with no spare words. For a length of 5, the length byte and
        // text take 6 bytes and are padded to 8, so 5 + 2 = 7 bytes must be left here.
        if (in.Left() != len + PaddingLength(1 + len))
            return false;
        return SetBytes(&r->bye.reason, in.Here(), len);
    }
};

// ---- APP -----------------------------------------------------------------------------------------

struct AppForm
{
    static constexpr uint32_t kCode = KemRtcpTypeApp;
    static void Init(KemRtcpSubpacket* r, KemAllocator* a)
    {
        // The name starts out empty, so a fresh record has length 0 and cannot be written before
        // it gets a name of 4 bytes.
        r->app.packetType = KemRtcpTypeApp;
        r->app.ssrc = 0;
        KemStringConstructDefault(&r->app.name, a);
        KemStringConstructDefault(&r->app.data, a);
    }
    static void Destroy(KemRtcpSubpacket* r)
    {
        KemStringDestruct(&r->app.name);
        KemStringDestruct(&r->app.data);
    }
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        // Name and data are copied before the ssrc, so a failure leaves the ssrc as it was. The
        // packet type needs no copy, as Init has set it.
        if (!SetBytes(&r->app.name, KemStringGetCStr(&s->app.name), KemStringGetLength(&s->app.name)) ||
            !SetBytes(&r->app.data, KemStringGetCStr(&s->app.data), KemStringGetLength(&s->app.data)))
            return false;
        r->app.ssrc = s->app.ssrc;
        return true;
    }
    static KemAllocator* Allocator(const KemRtcpSubpacket* r) { return r->app.name.allocator; }
    static uint32_t Length(const KemRtcpSubpacket* r)
    {
        if (KemStringGetLength(&r->app.name) != 4)
            return 0;
        // Header, ssrc and name take 12 bytes. With 5 bytes of data the sum is 17, padded to 20.
        // The packet carries no separate data length, so those 3 zeros belong to the data when it
        // is read back.
        const uint32_t n = 8 + 4 + KemStringGetLength(&r->app.data);
        return n + PaddingLength(n);
    }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        const uint32_t n = Length(r);
        if (n == 0)
        {
            KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpAppWritePacket", "Length of application name is not equal to 4");
            return false;
        }
        return WriteWith(out, n, [&](uint8_t* p) {
            // The end is noted before p moves; the gap between the two after the data is the
            // number of zeros to add.
            uint8_t* endp = p + n;
            p = WHeader(p, padding, 0, KemRtcpTypeApp, n);
            p = KemWriteBe32(p, r->app.ssrc);
            p = WBytes(p, &r->app.name);
            p = WBytes(p, &r->app.data);
            WZeros(p, (uint32_t)(endp - p));
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t type,
                     uint32_t count)
    {
        return KemRtcpAppAssignFromBuffer(r, input, start, end, type, count);
    }
};

// ---- Unknown -------------------------------------------------------------------------------------

struct UnknownForm
{
    // No single type code fits this form. The real one is stored in the record by Read or
    // KemRtcpUnknownConstructFull and is what Write puts in the header.
    static constexpr uint32_t kCode = 0;
    static void Init(KemRtcpSubpacket* r, KemAllocator* a)
    {
        r->unknown.packetType = 0;
        r->unknown.subtype = 0;
        KemStringConstructDefault(&r->unknown.data, a);
    }
    static void Destroy(KemRtcpSubpacket* r) { KemStringDestruct(&r->unknown.data); }
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        if (!SetBytes(&r->unknown.data, KemStringGetCStr(&s->unknown.data), KemStringGetLength(&s->unknown.data)))
            return false;
        r->unknown.packetType = s->unknown.packetType;
        r->unknown.subtype = s->unknown.subtype;
        return true;
    }
    static KemAllocator* Allocator(const KemRtcpSubpacket* r) { return r->unknown.data.allocator; }
    static uint32_t Length(const KemRtcpSubpacket* r)
    {
        const uint32_t n = KemStringGetLength(&r->unknown.data);
        // The subtype is sent in the five-bit count field, hence the limit of 31. Empty data is
        // valid and gives 4, the bare header.
        return n % 4 == 0 && r->unknown.subtype < 32 ? 4 + n : 0;
    }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        return WriteWith(out, Length(r), [&](uint8_t* p) {
            p = WHeader(p, padding, r->unknown.subtype, r->unknown.packetType, 4 + KemStringGetLength(&r->unknown.data));
            WBytes(p, &r->unknown.data);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t type,
                     uint32_t count)
    {
        Reader in(input, start, end);
        r->unknown.packetType = type;
        // The header's count bits are kept as the subtype and the whole body as raw data, which
        // are the same pieces that Write puts out again.
        r->unknown.subtype = count;
        return SetBytes(&r->unknown.data, in.Here(), in.Left());
    }
};

} // namespace

namespace kem_rtcp
{
// In C++ a const object at namespace scope is private to its source file unless an earlier
// declaration marks it extern, so other files can reach these tables only through such a
// declaration.
const KemRtcpSubpacketOps kSrOps = Slots<SrForm>::kOps;
const KemRtcpSubpacketOps kRrOps = Slots<RrForm>::kOps;
const KemRtcpSubpacketOps kSdesOps = Slots<SdesForm>::kOps;
const KemRtcpSubpacketOps kByeOps = Slots<ByeForm>::kOps;
const KemRtcpSubpacketOps kAppOps = Slots<AppForm>::kOps;
const KemRtcpSubpacketOps kUnknownOps = Slots<UnknownForm>::kOps;
} // namespace kem_rtcp

// ---- Public functions of the forms -------------------------------------------------------------

KemRtcpSr* KemRtcpSrConstruct(KemRtcpSr* record, KemAllocator* allocator)
{
    // Expects raw memory: the members are constructed without destroying earlier ones, so a live
    // record has to be destroyed before it is passed here.
    record->packetType = KemRtcpTypeSr;
    record->ssrc = 0;
    record->ntpTimestamp = 0;
    record->rtpTimestamp = record->packetCount = record->octetCount = 0;
    KemVector_KemRtcpReportBlockConstructDefault(&record->reportBlocks, allocator);
    KemStringConstructDefault(&record->profileExtension, allocator);
    return record;
}

KemRtcpRr* KemRtcpRrConstruct(KemRtcpRr* record, KemAllocator* allocator)
{
    record->packetType = KemRtcpTypeRr;
    record->ssrc = 0;
    KemVector_KemRtcpReportBlockConstructDefault(&record->reportBlocks, allocator);
    KemStringConstructDefault(&record->profileExtension, allocator);
    return record;
}

bool KemRtcpSrSetProfileExtension(KemRtcpSr* record, const KemString* bytes)
{
    // A length such as 6 is refused here because Length would later turn it into 0 and block the
    // whole report. The old extension then stays as it was, and the refusal is not logged.
    return KemStringGetLength(bytes) % 4 == 0 &&
           SetBytes(&record->profileExtension, KemStringGetCStr(bytes), KemStringGetLength(bytes));
}

bool KemRtcpRrSetProfileExtension(KemRtcpRr* record, const KemString* bytes)
{
    return KemStringGetLength(bytes) % 4 == 0 &&
           SetBytes(&record->profileExtension, KemStringGetCStr(bytes), KemStringGetLength(bytes));
}

bool KemRtcpReportBlockSetCumulativeLost(KemRtcpReportBlock* block, int32_t count)
{
    // Values outside the signed 24-bit range are clamped, not refused, which is why the function
    // has no failing path: 9000000 becomes 8388607.
    if (count < -8388608)
        count = -8388608;
    if (count > 8388607)
        count = 8388607;
    // Keeps the low 24 bits of the two's complement form: -1 is stored as 0xFFFFFF and -8388608 as
    // 0x800000. Without the mask a negative count would carry set bits above the field.
    block->cumulativeLost = (uint32_t)count & 0xFFFFFF;
    return true;
}

KemRtcpSdes* KemRtcpSdesConstruct(KemRtcpSdes* record, KemAllocator* allocator)
{
    record->packetType = KemRtcpTypeSdes;
    KemVector_KemRtcpSdesChunkConstructDefault(&record->chunks, allocator);
    return record;
}

bool KemRtcpSdesItemConstructCopy(KemRtcpSdesItem* item, const KemRtcpSdesItem* source)
{
    item->type = source->type;
    return KemStringConstructCopy(&item->value, &source->value) != nullptr;
}

bool KemRtcpSdesItemAssign(KemRtcpSdesItem* item, const KemRtcpSdesItem* source)
{
    // Assigning an item to itself must stop here, as SetBytes would otherwise be handed the very
    // bytes it is about to replace.
    if (item == source)
        return true;
    if (!SetBytes(&item->value, KemStringGetCStr(&source->value), KemStringGetLength(&source->value)))
        return false;
    // Set only after the bytes have been stored, so a failed assignment does not leave the new
    // type on the old value.
    item->type = source->type;
    return true;
}

void KemRtcpSdesItemDestruct(KemRtcpSdesItem* item) { KemStringDestruct(&item->value); }

bool KemRtcpSdesChunkConstructCopy(KemRtcpSdesChunk* chunk, const KemRtcpSdesChunk* source)
{
    chunk->ssrc = source->ssrc;
    return KemVector_KemRtcpSdesItemConstructCopy(&chunk->items, &source->items) != nullptr;
}

bool KemRtcpSdesChunkAssign(KemRtcpSdesChunk* chunk, const KemRtcpSdesChunk* source)
{
    return chunk == source || CopyChunkInPlace(chunk, source);
}

void KemRtcpSdesChunkDestruct(KemRtcpSdesChunk* chunk) { KemVector_KemRtcpSdesItemDestruct(&chunk->items); }

const char* KemRtcpSdesItemsGetText(const KemVector_KemRtcpSdesItem* items, uint32_t type)
{
    // The first item of the type wins if there are several. Null means no such item, while an item
    // with an empty value still counts as found. The pointer refers to the item's own string, so
    // it must not be used after that item is changed or destroyed.
    for (const KemRtcpSdesItem* i = items->begin; i != items->end; ++i)
        if (i->type == type)
            return KemStringGetCStr(&i->value);
    return nullptr;
}

bool KemRtcpSdesPrivConstructFromItem(KemRtcpSdesPriv* priv, const KemRtcpSdesItem* item)
{
    const uint32_t n = KemStringGetLength(&item->value);
    // Read as unsigned, since a prefix length of 128 or more would turn negative where char is
    // signed.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(KemStringGetCStr(&item->value));
    // The value holds a length byte, the prefix and then the text. Testing n first keeps b[0] from
    // being read on an empty value. With n = 6 and b[0] = 3, the prefix takes 3 bytes and the text
    // 6 - 1 - 3 = 2; b[0] = 5 leaves an empty text and b[0] = 6 is refused.
    if (n < 2 || 1u + b[0] > n)
        return false;
    priv->prefixLength = b[0];
    KemAllocator* a = item->value.allocator;
    if (!KemStringConstructCStrLen(&priv->prefix, reinterpret_cast<const char*>(b + 1), b[0], a))
        return false;
    if (!KemStringConstructCStrLen(&priv->value, reinterpret_cast<const char*>(b + 1 + b[0]), n - 1 - b[0], a))
    {
        // The prefix is released again so that after false the caller has nothing to destroy.
        // KemRtcpSdesPrivDestruct is meant only for a record whose construction succeeded.
        KemStringDestruct(&priv->prefix);
        return false;
    }
    return true;
}

void KemRtcpSdesPrivDestruct(KemRtcpSdesPriv* priv)
{
    KemStringDestruct(&priv->prefix);
    KemStringDestruct(&priv->value);
}

bool KemRtcpSdesPrivToItem(const KemRtcpSdesPriv* priv, KemRtcpSdesItem* item)
{
    // The stated length is capped by the bytes really present, so the append cannot run past the
    // prefix: a length of 10 with a 4-byte prefix writes 4. A smaller length writes just the first
    // part of the prefix.
    uint32_t l = priv->prefixLength;
    if (l > KemStringGetLength(&priv->prefix))
        l = KemStringGetLength(&priv->prefix);
    // The new value is put together in a temporary, so the item is still unchanged if one of the
    // appends fails.
    KemString v;
    if (!KemStringConstructDefault(&v, item->value.allocator))
        return false;
    const char lengthByte = (char)l;
    // Empty parts are skipped, but the length byte is written in each case, so an empty prefix
    // still gives the leading 0 that the parser expects.
    if (!KemStringAppendCStrLen(&v, &lengthByte, 1) ||
        (l && !KemStringAppendCStrLen(&v, KemStringGetCStr(&priv->prefix), l)) ||
        (KemStringGetLength(&priv->value) &&
         !KemStringAppendCStrLen(&v, KemStringGetCStr(&priv->value), KemStringGetLength(&priv->value))))
    {
        KemStringDestruct(&v);
        return false;
    }
    item->type = KemRtcpSdesItemPriv;
    const bool ok = SetBytes(&item->value, KemStringGetCStr(&v), KemStringGetLength(&v));
    KemStringDestruct(&v);
    return ok;
}

KemRtcpBye* KemRtcpByeConstructFull(KemRtcpBye* record, const KemVector_KemUint* sources, const KemString* reason,
                                    KemAllocator* allocator)
{
    // Both limits are checked before Init. A null return therefore leaves no live members behind:
    // either none were built yet, or Destroy has released them again.
    if (!ByeSourcesOk(sources))
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpByeConstructFull", "%s", kByeSourcesText);
        return nullptr;
    }
    if (KemStringGetLength(reason) > 255)
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpByeConstructFull", "%s", kByeReasonText);
        return nullptr;
    }
    // The form functions take the general record type. The cast relies on the bye member lying at
    // the very start of KemRtcpSubpacket.
    KemRtcpSubpacket* r = reinterpret_cast<KemRtcpSubpacket*>(record);
    ByeForm::Init(r, allocator);
    if (!CopyPlainVector<KemVector_KemUint, KemUint>(&record->sources, sources) ||
        !SetBytes(&record->reason, KemStringGetCStr(reason), KemStringGetLength(reason)))
    {
        ByeForm::Destroy(r);
        return nullptr;
    }
    return record;
}

bool KemRtcpByeSetSources(KemRtcpBye* record, const KemVector_KemUint* sources)
{
    // A refused list leaves the old sources in place, so a record that could be written before the
    // call still can be.
    if (!ByeSourcesOk(sources))
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpByeSetSources", "%s", kByeSourcesText);
        return false;
    }
    return CopyPlainVector<KemVector_KemUint, KemUint>(&record->sources, sources);
}

bool KemRtcpByeSetReason(KemRtcpBye* record, const KemString* reason)
{
    // On the wire the reason is preceded by a one-byte length, which sets the limit. The check
    // comes first, so the old reason survives a refusal.
    if (KemStringGetLength(reason) > 255)
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpByeSetReason", "%s", kByeReasonText);
        return false;
    }
    return SetBytes(&record->reason, KemStringGetCStr(reason), KemStringGetLength(reason));
}

uint32_t KemRtcpByeGetPacketLength(const KemRtcpSubpacket* record)
{
    if (!ByeSourcesOk(&record->bye.sources))
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpByeGetPacketLength", "%s", kByeSourcesText);
        return 0;
    }
    const uint32_t reason = KemStringGetLength(&record->bye.reason);
    if (reason > 255)
        return 0;
    // Header plus one word per source, then the length byte and reason rounded up to a word. Two
    // sources and a 5-byte reason give 4 + 8 + 8 = 20. An empty reason adds nothing, not even its
    // length byte.
    uint32_t n = 4 + 4 * KemVector_KemUintSize(&record->bye.sources);
    if (reason)
        n += (1 + reason + 3) & ~3u;
    return n;
}

bool KemRtcpByeWritePacket(const KemRtcpSubpacket* record, KemString* output, bool padding)
{
    // Checked here although the length function checks it too, so that the log names the write
    // call and only one entry is made.
    if (!ByeSourcesOk(&record->bye.sources))
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpByeWritePacket", "%s", kByeSourcesText);
        return false;
    }
    const uint32_t n = KemRtcpByeGetPacketLength(record);
    return WriteWith(output, n, [&](uint8_t* p) {
        uint8_t* endp = p + n;
        const KemVector_KemUint* v = &record->bye.sources;
        p = WHeader(p, padding, KemVector_KemUintSize(v), KemRtcpTypeBye, n);
        for (const KemUint* s = v->begin; s != v->end; ++s)
            p = KemWriteBe32(p, *s);
        const uint32_t reason = KemStringGetLength(&record->bye.reason);
        // Must follow the same condition as KemRtcpByeGetPacketLength, which reserves room for the
        // length byte only if there is a reason. In the 20-byte example the 5-byte reason is
        // followed by 2 zeros.
        if (reason)
        {
            p = W8(p, reason);
            p = WBytes(p, &record->bye.reason);
            WZeros(p, (uint32_t)(endp - p));
        }
    });
}

KemRtcpApp* KemRtcpAppConstructFull(KemRtcpApp* record, uint32_t ssrc, const KemString* name, const KemString* data,
                                    KemAllocator* allocator)
{
    if (KemStringGetLength(name) != 4)
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpAppConstructFull", "Length of application name is not equal to 4");
        return nullptr;
    }
    KemRtcpSubpacket* r = reinterpret_cast<KemRtcpSubpacket*>(record);
    AppForm::Init(r, allocator);
    record->ssrc = ssrc;
    // The fixed 4 relies on the length check at the top of the function. Data of any length is
    // accepted here, since Length and Write pad it to a full word.
    if (!SetBytes(&record->name, KemStringGetCStr(name), 4) ||
        !SetBytes(&record->data, KemStringGetCStr(data), KemStringGetLength(data)))
    {
        AppForm::Destroy(r);
        return nullptr;
    }
    return record;
}

bool KemRtcpAppAssignFromBuffer(KemRtcpSubpacket* record, const KemRtcpInput* input, uint32_t start, uint32_t end,
                                uint32_t, uint32_t)
{
    Reader in(input, start, end);
    // Fields are overwritten as they are read, so a false return can leave the new ssrc or name
    // next to the old data.
    if (!in.U32(&record->app.ssrc) || in.Left() < 4 || !SetBytes(&record->app.name, in.Here(), 4))
        return false;
    // SetBytes does not move the reader, so the name has to be stepped over by hand; otherwise it
    // would be taken as the beginning of the data.
    in.pos += 4;
    if (in.Left() % 4 != 0)
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpAppAssignFromBuffer",
                           "Length of application data is not a multiple of 4 octets");
        return false;
    }
    return SetBytes(&record->app.data, in.Here(), in.Left());
}

KemRtcpUnknown* KemRtcpUnknownConstructFull(KemRtcpUnknown* record, uint32_t packetType, uint32_t subtype,
                                            const KemString* data, KemAllocator* allocator)
{
    // As in the other ConstructFull functions, the checks come before Init, so a refused record
    // has nothing to destroy. Types that have a form of their own are turned away first.
    if (IsKnownRtcpType(packetType))
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpUnknownConstructFull",
                           "Type field for unknown subpacket is actually a known type");
        return nullptr;
    }
    if (KemStringGetLength(data) % 4 != 0)
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpUnknownConstructFull",
                           "Length of unknown subpacket data is not a multiple of 4");
        return nullptr;
    }
    // Only the low 8 bits are judged and stored: 0x105 is accepted as 5, while 0x25 is 37 and is
    // refused.
    if ((subtype & 0xFF) >= 32)
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpUnknownConstructFull",
                           "Unknown subpacket subtype is not in the range 0 - 31");
        return nullptr;
    }
    KemRtcpSubpacket* r = reinterpret_cast<KemRtcpSubpacket*>(record);
    UnknownForm::Init(r, allocator);
    record->packetType = packetType;
    record->subtype = subtype & 0xFF;
    if (!SetBytes(&record->data, KemStringGetCStr(data), KemStringGetLength(data)))
    {
        UnknownForm::Destroy(r);
        return nullptr;
    }
    return record;
}

bool KemRtcpUnknownSetSubtype(KemRtcpUnknown* record, uint32_t subtype)
{
    if ((subtype & 0xFF) >= 32)
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpUnknownSetSubtype",
                           "Unknown subpacket subtype is not in the range 0 - 31");
        return false;
    }
    // Stores the same masked value that was tested, so the subtype stays within the 0 to 31 that
    // UnknownForm::Length requires.
    record->subtype = subtype & 0xFF;
    return true;
}

bool KemRtcpUnknownSetData(KemRtcpUnknown* record, const KemString* data)
{
    // Checked before the old data is touched. UnknownForm::Length applies the same rule, and this
    // form adds no padding of its own, so uneven data could not be written.
    if (KemStringGetLength(data) % 4 != 0)
    {
        KEM_RTCP_LOG_ERROR(RtcpCategory(), "KemRtcpUnknownSetData",
                           "Length of unknown subpacket data is not a multiple of 4");
        return false;
    }
    return SetBytes(&record->data, KemStringGetCStr(data), KemStringGetLength(data));
}

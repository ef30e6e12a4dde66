// Transport-layer (205) and payload-specific (206) feedback: the forms, the three dispatch
// levels (by FMT, and for application-layer feedback by the "Zi" subtype) and the measured
// delays of the ABA feedback.
#include <atomic>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "Rtp/KemRtcpInternal.h"
#include "Rtp/KemRtcpPacket.h"

using namespace kem_rtcp;

namespace
{

// Null stands for the platform's monotonic clock. The pointer is shared by all threads and nothing
// here takes ownership, so a clock set here must stay valid for as long as a delay may still be
// measured with it.
std::atomic<const KemClock*> g_clock{nullptr};

// The pointer is loaded once into a local, so a clock being set to null at the same moment cannot
// slip in between the test and the call. The acquire pairs with the release in
// KemRtcpFeedbackSetClock, which makes the clock's contents visible here.
KemTime Now()
{
    const KemClock* c = g_clock.load(std::memory_order_acquire);
    return c ? KemClockNow(c) : KemTimeGetCurrentMonotonicTime();
}

uint32_t MeasuredDelay(uint64_t baseTime)
{
    // The subtraction is done unsigned, where wrapping is defined, and then taken as signed. A
    // base time slightly ahead of now therefore gives a small negative number: 500 ahead is -500,
    // and -500 / 1000 is 0 instead of a huge delay.
    const int64_t elapsed = (int64_t)((uint64_t)Now() - baseTime);
    // The division drops the remainder: with a base of 5000000 and a present time of 5012345,
    // elapsed is 12345 and the delay is 12.
    return (uint32_t)(elapsed / 1000);
}

// Every feedback body starts with the two SSRCs.
bool ReadSsrcs(Reader* in, KemRtcpSubpacket* r)
{
    // These reads go through the common feedback view, so each form's record has to begin with the
    // same four fields (packet type, FMT, sender, media). On success the reader stands 8 bytes
    // further on, at the first byte of the FCI.
    return in->U32(&r->feedback.senderSsrc) && in->U32(&r->feedback.mediaSsrc);
}

// Writes the 12 bytes that each form starts with and returns the place for the FCI. The media SSRC
// is a parameter and not taken from the record, because TMMBR and TSTR put 0 on the wire whatever
// the record holds. The length is that of the whole subpacket in bytes, header included.
uint8_t* WriteCommon(uint8_t* p, const KemRtcpSubpacket* r, bool padding, uint32_t length, uint32_t mediaSsrc)
{
    p = WHeader(p, padding, r->feedback.fmt, r->feedback.packetType, length);
    p = W32(p, r->feedback.senderSsrc);
    return W32(p, mediaSsrc);
}

// ---- Forms that own nothing --------------------------------------------------------------------

template <class Rec, uint32_t Type, uint32_t Fmt, uint32_t Subtype = 0>
struct PlainBase
{
    // The code by which a form is picked at its own level: the subtype for the application-layer
    // forms, which share one FMT, and the FMT for the others.
    static constexpr uint32_t kCode = Subtype ? Subtype : Fmt;
    static void Init(KemRtcpSubpacket* r, KemAllocator*)
    {
        // Clears just the concrete record. The constructors further down pass a pointer to a
        // single record type cast to KemRtcpSubpacket, so clearing the size of the whole union
        // could run past the caller's memory.
        memset((void*)r, 0, sizeof(Rec));
        r->feedback.packetType = Type;
        r->feedback.fmt = Fmt;
        // A form without a subtype has no such field, so it must skip this write to stay within
        // its own record.
        if (Subtype)
            r->afb.afbSubtype = Subtype;
    }
    static void Destroy(KemRtcpSubpacket*) {}
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        // These records hold plain values, so their bytes are a complete copy, and memmove also
        // allows r and s to be the same record. A base time and its flag travel along, so a copy
        // of a measuring record goes on measuring from the same base.
        memmove((void*)r, (const void*)s, sizeof(Rec));
        return true;
    }
    // Null tells Dispatch::Assign that this form has no allocator to hand on, and it then asks the
    // source record for one.
    static KemAllocator* Allocator(const KemRtcpSubpacket*) { return nullptr; }
};

// A form is a set of static functions (Init, Destroy, Copy, Allocator, Length, Write, Read) that
// Slots turns into an operations table, here kNackOps. Its 16 bytes are the 12 common ones, pid
// (2) and blp (2).
struct NackForm : PlainBase<KemRtcpRtpfbGenericNack, KemRtcpTypeRtpfb, KemRtcpRtpfbFmtGenericNack>
{
    static uint32_t Length(const KemRtcpSubpacket*) { return 16; }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        // The size passed to WriteWith and the bytes the lambda writes have to agree, so a change
        // to one needs the same change in Length and in the length given to WriteCommon.
        return WriteWith(out, 16, [&](uint8_t* p) {
            p = WriteCommon(p, r, padding, 16, r->nack.mediaSsrc);
            p = W16(p, r->nack.pid);
            W16(p, r->nack.blp);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        Reader in(input, start, end);
        // Here start lies just past the 4-byte header, so the body must be exactly 12 bytes: two
        // SSRCs, pid and blp. The test on Left refuses a longer body, while a failed read refuses
        // a shorter one.
        return ReadSsrcs(&in, r) && in.U16(&r->nack.pid) && in.U16(&r->nack.blp) && in.Left() == 0;
    }
};

// The same size as a generic NACK, 12 + 4 = 16 bytes, but with the FCI handled as a single 32-bit
// value.
struct Message3Form : PlainBase<KemRtcpRtpfbMessage3, KemRtcpTypeRtpfb, KemRtcpRtpfbFmtMessage3>
{
    static uint32_t Length(const KemRtcpSubpacket*) { return 16; }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        return WriteWith(out, 16, [&](uint8_t* p) {
            p = WriteCommon(p, r, padding, 16, r->message3.mediaSsrc);
            W32(p, r->message3.value);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        Reader in(input, start, end);
        return ReadSsrcs(&in, r) && in.U32(&r->message3.value) && in.Left() == 0;
    }
};

// The size is the 12 common bytes and five 32-bit fields, 12 + 20 = 32. The delay is either a
// stored number or one measured from a base time when it is asked for.
struct OldAbafbForm : PlainBase<KemRtcpRtpfbOldAbafb, KemRtcpTypeRtpfb, KemRtcpRtpfbFmtOldAbafb>
{
    static uint32_t Length(const KemRtcpSubpacket*) { return 32; }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        const KemRtcpRtpfbOldAbafb& f = r->oldAbafb;
        return WriteWith(out, 32, [&](uint8_t* p) {
            p = WriteCommon(p, r, padding, 32, f.mediaSsrc);
            p = W32(p, f.timestamp);
            // The delay is fetched while the bytes are being written, so a record with a base time
            // reports the time passed up to this very write, and writing it twice can give two
            // different delays.
            p = W32(p, KemRtcpRtpfbOldAbafbGetDelay(&f));
            p = W32(p, f.rate);
            p = W32(p, f.loss);
            W32(p, f.bandwidth);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        Reader in(input, start, end);
        KemRtcpRtpfbOldAbafb& f = r->oldAbafb;
        // Cleared before reading because the record may be a reused one: with the flag still set,
        // the getter would go on measuring from the old base and ignore the delay that arrived.
        f.measuredDelay = false;
        f.baseTime = 0;
        // Accepts exactly 28 bytes, the two SSRCs and five fields, in the order in which Write
        // puts them.
        return ReadSsrcs(&in, r) && in.U32(&f.timestamp) && in.U32(&f.delay) && in.U32(&f.rate) &&
               in.U32(&f.loss) && in.U32(&f.bandwidth) && in.Left() == 0;
    }
};

// This form has no FCI: the packet is just the 12 common bytes, and a body of anything but the two
// SSRCs is refused.
struct PliForm : PlainBase<KemRtcpPsfbPli, KemRtcpTypePsfb, KemRtcpPsfbFmtPli>
{
    static uint32_t Length(const KemRtcpSubpacket*) { return 12; }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        return WriteWith(out, 12, [&](uint8_t* p) { WriteCommon(p, r, padding, 12, r->pli.mediaSsrc); });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        Reader in(input, start, end);
        return ReadSsrcs(&in, r) && in.Left() == 0;
    }
};

// The identifier "Zi" in the first two bytes of the FCI. With the 16-bit subtype after it, it
// fills the first FCI word of both forms that have a subtype.
const uint8_t kZi0 = 0x5A, kZi1 = 0x69;

// The size is the 12 common bytes, the identifier word and seven 32-bit fields: 12 + 4 + 28 = 44.
struct AbafbForm : PlainBase<KemRtcpPsfbAfbAbafb, KemRtcpTypePsfb, KemRtcpPsfbFmtAfb, KemRtcpAfbSubtypeAbafb>
{
    static void Init(KemRtcpSubpacket* r, KemAllocator* a)
    {
        PlainBase::Init(r, a);
        // Must follow the base Init, which clears the whole record. A value other than 0 is needed
        // because the writer logs a warning for an average arrival difference of 0.
        r->abafb.averageArrivalDifference = 1000000;
    }
    static uint32_t Length(const KemRtcpSubpacket*) { return 44; }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        // The public writer does the work, so a direct call to it and a write through the
        // operations table give the same bytes.
        return KemRtcpPsfbAfbAbafbWritePacket(r, out, padding);
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        Reader in(input, start, end);
        KemRtcpPsfbAfbAbafb& f = r->abafb;
        // The identifier word is read to step over it and is not compared again: AfbLevel has
        // already chosen this form by peeking at it.
        uint32_t id = 0, difference = 0;
        f.measuredDelay = false;
        f.baseTime = 0;
        // Needs 40 bytes: 8 of SSRCs, 4 of identifier and 28 of fields. There is no test on Left,
        // so further bytes after them are accepted and ignored, unlike in the transport-layer
        // forms with a fixed size.
        if (!ReadSsrcs(&in, r) || !in.U32(&id) || !in.U32(&f.timestamp) || !in.U32(&f.delay) || !in.U32(&f.rate) ||
            !in.U32(&f.loss) || !in.U32(&f.abaRate) || !in.U32(&difference) || !in.U32(&f.averageArrivalDifference))
            return false;
        // The wire carries the signed difference as its 32-bit pattern: -5 is written as
        // 0xFFFFFFFB and this cast turns it back into -5.
        f.averageDelayDifference = (int32_t)difference;
        return true;
    }
};

// The size is 12 common bytes, the identifier word and the bitrate: 12 + 4 + 4 = 20.
struct AlbrForm : PlainBase<KemRtcpPsfbAfbAlbr, KemRtcpTypePsfb, KemRtcpPsfbFmtAfb, KemRtcpAfbSubtypeAlbr>
{
    static uint32_t Length(const KemRtcpSubpacket*) { return 20; }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        return WriteWith(out, 20, [&](uint8_t* p) {
            p = WriteCommon(p, r, padding, 20, r->albr.mediaSsrc);
            p = W8(p, kZi0);
            p = W8(p, kZi1);
            p = W16(p, KemRtcpAfbSubtypeAlbr);
            W32(p, r->albr.bitrate);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        Reader in(input, start, end);
        uint32_t id = 0;
        // As for ABAFB, the identifier word is consumed without a check, and bytes after the
        // bitrate are ignored.
        return ReadSsrcs(&in, r) && in.U32(&id) && in.U32(&r->albr.bitrate);
    }
};

// ---- Forms with an entry vector ------------------------------------------------------------------

// Entry forms: E the entry, V its vector, Type/Fmt; Entry codec in Derived.
template <class Derived, class Rec, class E, uint32_t Type, uint32_t Fmt>
struct EntryBase
{
    // Derived supplies kEntryBytes, kAtLeastOne, WriteEntry and ReadEntry, and may replace
    // AfterSsrcs and WrittenMediaSsrc by declaring its own. These are static functions, so a
    // replacement takes effect just where the base calls it as Derived::, not by a plain call.
    typedef KemVectorT<E> V;
    static constexpr uint32_t kCode = Fmt;
    static V* Entries(KemRtcpSubpacket* r) { return &reinterpret_cast<Rec*>(r)->entries; }
    static const V* Entries(const KemRtcpSubpacket* r) { return &reinterpret_cast<const Rec*>(r)->entries; }
    // Expects raw memory or a destroyed record: it overwrites the vector's pointers without
    // freeing, so the storage of a live record would be lost. It allocates nothing and cannot
    // fail.
    static void Init(KemRtcpSubpacket* r, KemAllocator* a)
    {
        r->feedback.packetType = Type;
        r->feedback.fmt = Fmt;
        r->feedback.senderSsrc = r->feedback.mediaSsrc = 0;
        Entries(r)->allocator = a;
        Entries(r)->begin = Entries(r)->end = Entries(r)->capacityEnd = nullptr;
    }
    static void Destroy(KemRtcpSubpacket* r)
    {
        V* v = Entries(r);
        // Storage is returned by its capacity, not by the number of entries in use, because Read
        // keeps a larger buffer for reuse. The vector's allocator is left in place.
        kem_container::FreeElements(v->allocator, v->begin, (uint64_t)(v->capacityEnd - v->begin));
        v->begin = v->end = v->capacityEnd = nullptr;
    }
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        // The entries are copied first because this is the step that can fail; the common fields
        // change only after it has worked.
        if (!CopyPlainVector<V, E>(Entries(r), Entries(s)))
            return false;
        r->feedback.packetType = s->feedback.packetType;
        r->feedback.fmt = s->feedback.fmt;
        r->feedback.senderSsrc = s->feedback.senderSsrc;
        r->feedback.mediaSsrc = s->feedback.mediaSsrc;
        return true;
    }
    static KemAllocator* Allocator(const KemRtcpSubpacket* r) { return Entries(r)->allocator; }
    static uint32_t Length(const KemRtcpSubpacket* r)
    {
        // Worked out in 64 bits so that a very large entry count cannot wrap around to a small
        // length. Two TMMBR entries give 12 + 8 * 2 = 28.
        const uint64_t n = 12 + (uint64_t)Derived::kEntryBytes * (uint64_t)(Entries(r)->end - Entries(r)->begin);
        // RTCP's 16-bit length field counts words less one, so a packet ends at 65536 * 4 =
        // 0x40000 bytes. With 8-byte entries, 32766 of them give 262140 and fit, while 32767 give
        // 262148 and the result is 0, the mark for a record with no wire form.
        return n > 0x40000 ? 0 : (uint32_t)n;
    }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        const uint32_t n = Length(r);
        // Relies on WriteWith not running the lambda when n is 0, since the lambda writes the 12
        // common bytes in any case.
        return WriteWith(out, n, [&](uint8_t* p) {
            p = WriteCommon(p, r, padding, n, Derived::WrittenMediaSsrc(r));
            for (const E* e = Entries(r)->begin; e != Entries(r)->end; ++e)
                p = Derived::WriteEntry(p, e);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        Reader in(input, start, end);
        if (!ReadSsrcs(&in, r))
            return false;
        // Called once both SSRCs are in the record. It returns nothing, so a form can log an odd
        // media SSRC here but not refuse the packet.
        Derived::AfterSsrcs(r);
        V* v = Entries(r);
        // Drops the old entries but keeps their storage for reuse. From here on, a refused payload
        // leaves the record with no entries.
        v->end = v->begin;
        const uint32_t left = in.Left();
        // What is left must be whole entries: with 8-byte entries, 24 bytes are 3 entries and 20
        // are refused. An FCI without entries passes for TMMBR and SLI, but not for FIR, TSTR and
        // TSTN.
        if (left % Derived::kEntryBytes != 0 || (Derived::kAtLeastOne && left == 0))
            return false;
        const uint32_t n = left / Derived::kEntryBytes;
        if ((uint32_t)(v->capacityEnd - v->begin) < n)
        {
            // The new buffer is obtained before the old one is freed, so when memory runs out the
            // vector still owns valid storage. No entries need moving, because the vector was
            // emptied above.
            E* storage = kem_container::AllocateElements<E>(v->allocator, n);
            if (!storage)
                return false;
            // Has to come before the pointers are replaced, as it needs the old begin and the old
            // capacity.
            kem_container::FreeElements(v->allocator, v->begin, (uint64_t)(v->capacityEnd - v->begin));
            v->begin = v->end = storage;
            v->capacityEnd = storage + n;
        }
        // The reads in ReadEntry cannot run short, because n was derived from the bytes left; that
        // is why their results are not checked. Each one must consume exactly kEntryBytes for this
        // to hold.
        for (uint32_t i = 0; i < n; ++i)
            Derived::ReadEntry(&in, v->end++);
        return true;
    }
    static void AfterSsrcs(KemRtcpSubpacket*) {}
    static uint32_t WrittenMediaSsrc(const KemRtcpSubpacket* r) { return r->feedback.mediaSsrc; }
};

// Entries are an SSRC and a 32-bit request word, which is stored as it came and not split into its
// parts.
struct TmmbrForm : EntryBase<TmmbrForm, KemRtcpRtpfbTmmbr, KemRtcpRtpfbTmmbrEntry, KemRtcpTypeRtpfb,
                             KemRtcpRtpfbFmtTmmbr>
{
    static constexpr uint32_t kEntryBytes = 8;
    static constexpr bool kAtLeastOne = false;
    // The media source SSRC is written as 0 even when the record holds another value, for instance
    // one just read from a peer. Such a value is logged on reading, but the packet is still
    // accepted.
    static uint32_t WrittenMediaSsrc(const KemRtcpSubpacket*) { return 0; }
    static void AfterSsrcs(KemRtcpSubpacket* r)
    {
        if (r->tmmbr.mediaSsrc != 0)
            KEM_LOG_WARNING(RtcpCategory(), "Non-zero SSRC of media source in RTCP TMMBR message");
    }
    static uint8_t* WriteEntry(uint8_t* p, const KemRtcpRtpfbTmmbrEntry* e) { return W32(W32(p, e->ssrc), e->request); }
    static void ReadEntry(Reader* in, KemRtcpRtpfbTmmbrEntry* e)
    {
        in->U32(&e->ssrc);
        in->U32(&e->request);
    }
};

// Each entry is one 32-bit word: first (13 bits), number (13 bits) and picture ID (6 bits), from
// the highest bit down.
struct SliForm : EntryBase<SliForm, KemRtcpPsfbSli, KemRtcpPsfbSliEntry, KemRtcpTypePsfb, KemRtcpPsfbFmtSli>
{
    static constexpr uint32_t kEntryBytes = 4;
    static constexpr bool kAtLeastOne = false;
    static uint8_t* WriteEntry(uint8_t* p, const KemRtcpPsfbSliEntry* e)
    {
        // First 10, number 3 and picture ID 5 give 0x500000 | 0xC0 | 0x05 = 0x005000C5. The masks
        // keep a value that is too large out of its neighbour's bits; its own upper bits are lost,
        // so 8192 is written as 0.
        return W32(p, (uint32_t)(e->first & 0x1FFF) << 19 | (uint32_t)(e->number & 0x1FFF) << 6 | (e->pictureId & 0x3F));
    }
    static void ReadEntry(Reader* in, KemRtcpPsfbSliEntry* e)
    {
        uint32_t v = 0;
        in->U32(&v);
        // No mask is needed here, as a shift by 19 leaves just the top 13 bits. For 0x005000C5 it
        // gives 10, and the two lines below give 3 and 5.
        e->first = (uint16_t)(v >> 19);
        e->number = (uint16_t)((v >> 6) & 0x1FFF);
        e->pictureId = (uint8_t)(v & 0x3F);
    }
};

// An entry is the SSRC (4), the sequence number (1) and 3 reserved bytes, written as 0 and skipped
// on reading without a check. A FIR without entries is refused when read.
struct FirForm : EntryBase<FirForm, KemRtcpPsfbFir, KemRtcpPsfbFirEntry, KemRtcpTypePsfb, KemRtcpPsfbFmtFir>
{
    static constexpr uint32_t kEntryBytes = 8;
    static constexpr bool kAtLeastOne = true;
    static uint8_t* WriteEntry(uint8_t* p, const KemRtcpPsfbFirEntry* e)
    {
        p = W32(p, e->ssrc);
        p = W8(p, e->sequenceNumber);
        return WZeros(p, 3);
    }
    static void ReadEntry(Reader* in, KemRtcpPsfbFirEntry* e)
    {
        in->U32(&e->ssrc);
        in->U8(&e->sequenceNumber);
        in->Skip(3);
    }
};

template <class Derived, uint32_t Fmt>
struct TstBase : EntryBase<Derived, KemRtcpPsfbTstr, KemRtcpPsfbTstrEntry, KemRtcpTypePsfb, Fmt>
{
    // Shared by TSTR and TSTN, which use the same record and entry types and differ in their FMT
    // and media SSRC. An entry is the SSRC (4), the sequence number (1), 2 zero bytes and a last
    // byte with the index in its low 5 bits.
    static constexpr uint32_t kEntryBytes = 8;
    static constexpr bool kAtLeastOne = true;
    static uint8_t* WriteEntry(uint8_t* p, const KemRtcpPsfbTstrEntry* e)
    {
        p = W32(p, e->ssrc);
        p = W8(p, e->sequenceNumber);
        p = WZeros(p, 2);
        // Keeps the three reserved bits of the last byte at 0. An index above 31 loses its upper
        // bits: 37 is written as 5.
        return W8(p, e->index & 0x1F);
    }
    static void ReadEntry(Reader* in, KemRtcpPsfbTstrEntry* e)
    {
        uint8_t last = 0;
        in->U32(&e->ssrc);
        in->U8(&e->sequenceNumber);
        in->Skip(2);
        in->U8(&last);
        // A sender may have set the reserved bits, so they are cut off: a last byte of 0xE5 gives
        // index 5.
        e->index = last & 0x1F;
    }
};

struct TstrForm : TstBase<TstrForm, KemRtcpPsfbFmtTstr>
{
    // As with TMMBR, 0 goes on the wire whatever media SSRC the record holds, and a different
    // value on reading is logged but accepted.
    static uint32_t WrittenMediaSsrc(const KemRtcpSubpacket*) { return 0; }
    static void AfterSsrcs(KemRtcpSubpacket* r)
    {
        if (r->tstr.mediaSsrc != 0)
            KEM_LOG_WARNING(FeedbackCategory(), "Non-zero SSRC of media source in RTCP TSTR message");
    }
};

// Keeps the defaults of EntryBase: the record's own media SSRC is written, and none is logged on
// reading.
struct TstnForm : TstBase<TstnForm, KemRtcpPsfbFmtTstn>
{
};

// ---- Forms with a byte string --------------------------------------------------------------------

struct RpsiForm
{
    // The FCI is the padding count PB (1 byte), the payload type (1 byte), the bit string and then
    // zero bytes up to a whole word. PB counts the unused bits at the end of the FCI: whole
    // padding bytes times 8, with the unused bits of the last string byte added.
    static constexpr uint32_t kCode = KemRtcpPsfbFmtRpsi;
    static void Init(KemRtcpSubpacket* r, KemAllocator* a)
    {
        KemRtcpPsfbRpsi& f = r->rpsi;
        f.packetType = KemRtcpTypePsfb;
        f.fmt = KemRtcpPsfbFmtRpsi;
        f.senderSsrc = f.mediaSsrc = 0;
        f.unusedBits = f.payloadType = 0;
        KemStringConstructDefault(&f.bitString, a);
    }
    static void Destroy(KemRtcpSubpacket* r) { KemStringDestruct(&r->rpsi.bitString); }
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        // The string is set first because it can fail; on failure the other fields keep their old
        // values. Packet type and FMT need no copy, as Init gave both records the same ones.
        if (!SetBytes(&r->rpsi.bitString, KemStringGetCStr(&s->rpsi.bitString), KemStringGetLength(&s->rpsi.bitString)))
            return false;
        r->rpsi.senderSsrc = s->rpsi.senderSsrc;
        r->rpsi.mediaSsrc = s->rpsi.mediaSsrc;
        r->rpsi.unusedBits = s->rpsi.unusedBits;
        r->rpsi.payloadType = s->rpsi.payloadType;
        return true;
    }
    static KemAllocator* Allocator(const KemRtcpSubpacket* r) { return r->rpsi.bitString.allocator; }
    // Padding bytes after the bit string. An empty bit string takes its PB as it stands, so
    // that PB / 8 must be the padding written: when it gives whole words (as every empty one
    // read from the wire does) that many bytes, else the 2 that complete the word.
    static uint32_t Padding(const KemRtcpPsfbRpsi& f)
    {
        // Despite its name, this is the length of the string in bytes. The 2 in the sums below
        // stands for the PB and payload type bytes.
        const uint32_t bits = KemStringGetLength(&f.bitString);
        // With an empty string, unusedBits holds the whole PB. A PB of 16 means 2 bytes and 2 + 2
        // = 4 is a whole word, so 2 are written; a PB of 48 means 6 bytes and 2 + 6 = 8, so 6 are
        // written.
        if (bits == 0 && (2u + f.unusedBits / 8u) % 4u == 0)
            return f.unusedBits / 8u;
        // With 3 string bytes, 2 + 3 = 5 and 3 more complete the second word, for a packet of 12 +
        // 2 + 3 + 3 = 20 bytes.
        return PaddingLength(2 + bits);
    }
    static uint32_t Length(const KemRtcpSubpacket* r)
    {
        return 12 + 2 + KemStringGetLength(&r->rpsi.bitString) + Padding(r->rpsi);
    }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        const uint32_t n = Length(r);
        return WriteWith(out, n, [&](uint8_t* p) {
            const KemRtcpPsfbRpsi& f = r->rpsi;
            const uint32_t bits = KemStringGetLength(&f.bitString);
            const uint32_t pad = Padding(f);
            p = WriteCommon(p, r, padding, n, f.mediaSsrc);
            // With 3 string bytes, 3 of padding and 3 unused bits, PB is 8 * 3 + 3 = 27, which
            // Read splits again into 27 / 8 = 3 and 27 % 8 = 3. That works for unusedBits from 0
            // to 7. An empty string already has its full PB in the field.
            p = W8(p, bits ? 8 * pad + f.unusedBits : f.unusedBits);
            // The payload type has 7 bits; the top bit of this byte is written as 0 and ignored by
            // Read.
            p = W8(p, f.payloadType & 0x7F);
            p = WBytes(p, &f.bitString);
            WZeros(p, pad);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        Reader in(input, start, end);
        KemRtcpPsfbRpsi& f = r->rpsi;
        uint8_t pb = 0, pt = 0;
        if (!ReadSsrcs(&in, r) || !in.U8(&pb) || !in.U8(&pt))
            return false;
        f.payloadType = pt & 0x7F;
        const uint32_t pad = pb / 8u;
        // PB comes from the wire and can claim more padding than there are bytes. Refusing that
        // here also keeps the subtraction in the last line from wrapping below 0.
        if (in.Left() < pad)
            return false;
        // All that is left is padding, so the bit string is empty. The whole PB is kept, not just
        // its remainder, so that Padding can later produce the same number of bytes.
        if (in.Left() == pad)
        {
            f.unusedBits = pb;
            KemStringClear(&f.bitString);
            return true;
        }
        f.unusedBits = pb % 8;
        // Takes what lies before the padding: a PB of 27 with 6 bytes left keeps the first 3. The
        // padding bytes themselves are not checked for 0.
        return SetBytes(&f.bitString, in.Here(), in.Left() - pad);
    }
};

// Unknown feedback of either type: the FMT from the header, the FCI raw.
template <uint32_t Type>
struct FeedbackUnknownForm
{
    // This form has no FMT of its own. The tables made from it are the default of RtpfbLevel and
    // PsfbLevel, and the real FMT is in the record.
    static constexpr uint32_t kCode = 0;
    static void Init(KemRtcpSubpacket* r, KemAllocator* a)
    {
        r->feedbackUnknown.packetType = Type;
        r->feedbackUnknown.fmt = 0;
        r->feedbackUnknown.senderSsrc = r->feedbackUnknown.mediaSsrc = 0;
        KemStringConstructDefault(&r->feedbackUnknown.fci, a);
    }
    static void Destroy(KemRtcpSubpacket* r) { KemStringDestruct(&r->feedbackUnknown.fci); }
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        if (!SetBytes(&r->feedbackUnknown.fci, KemStringGetCStr(&s->feedbackUnknown.fci),
                      KemStringGetLength(&s->feedbackUnknown.fci)))
            return false;
        // The FMT must be copied too: two records with different unknown FMTs, say 7 and 9, count
        // as the same form, so assigning one to the other arrives here without a new record being
        // built.
        r->feedbackUnknown.fmt = s->feedbackUnknown.fmt;
        r->feedbackUnknown.senderSsrc = s->feedbackUnknown.senderSsrc;
        r->feedbackUnknown.mediaSsrc = s->feedbackUnknown.mediaSsrc;
        return true;
    }
    static KemAllocator* Allocator(const KemRtcpSubpacket* r) { return r->feedbackUnknown.fci.allocator; }
    static uint32_t Length(const KemRtcpSubpacket* r)
    {
        const uint32_t n = KemStringGetLength(&r->feedbackUnknown.fci);
        // A result of 0 marks a record that has no wire form: RTCP lengths count whole 32-bit
        // words, and the FMT must fit the header's 5 bits (0 to 31).
        return n % 4 == 0 && r->feedbackUnknown.fmt < 32 ? 12 + n : 0;
    }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        const uint32_t n = Length(r);
        return WriteWith(out, n, [&](uint8_t* p) {
            p = WriteCommon(p, r, padding, n, r->feedbackUnknown.mediaSsrc);
            WBytes(p, &r->feedbackUnknown.fci);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t,
                     uint32_t count)
    {
        Reader in(input, start, end);
        // For feedback packets the count argument carries the FMT, the 5-bit field in the first
        // header byte. It is kept so that the packet can be written again with the same FMT.
        r->feedbackUnknown.fmt = count;
        return ReadSsrcs(&in, r) && SetBytes(&r->feedbackUnknown.fci, in.Here(), in.Left());
    }
};

struct AfbUnknownForm
{
    // Used for application-layer feedback with another identifier, with a subtype that has no
    // form, or with too few bytes to hold either.
    static constexpr uint32_t kCode = 0;
    static void Init(KemRtcpSubpacket* r, KemAllocator* a)
    {
        KemRtcpPsfbAfbUnknown& f = r->afbUnknown;
        f.packetType = KemRtcpTypePsfb;
        f.fmt = KemRtcpPsfbFmtAfb;
        f.senderSsrc = f.mediaSsrc = 0;
        f.afbSubtype = 0;
        KemStringConstructDefault(&f.fci, a);
    }
    static void Destroy(KemRtcpSubpacket* r) { KemStringDestruct(&r->afbUnknown.fci); }
    static bool Copy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        if (!SetBytes(&r->afbUnknown.fci, KemStringGetCStr(&s->afbUnknown.fci), KemStringGetLength(&s->afbUnknown.fci)))
            return false;
        r->afbUnknown.senderSsrc = s->afbUnknown.senderSsrc;
        r->afbUnknown.mediaSsrc = s->afbUnknown.mediaSsrc;
        // The subtype stays 0 so that AfbLevel keeps choosing this form for the record.
        r->afbUnknown.afbSubtype = 0;
        return true;
    }
    static KemAllocator* Allocator(const KemRtcpSubpacket* r) { return r->afbUnknown.fci.allocator; }
    static uint32_t Length(const KemRtcpSubpacket* r)
    {
        const uint32_t n = KemStringGetLength(&r->afbUnknown.fci);
        return n % 4 == 0 ? 12 + n : 0;
    }
    static bool Write(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        const uint32_t n = Length(r);
        return WriteWith(out, n, [&](uint8_t* p) {
            p = WriteCommon(p, r, padding, n, r->afbUnknown.mediaSsrc);
            WBytes(p, &r->afbUnknown.fci);
        });
    }
    static bool Read(KemRtcpSubpacket* r, const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t, uint32_t)
    {
        Reader in(input, start, end);
        // Stored as 0 even if the packet had the identifier with some other subtype, such as 7.
        // Nothing is lost, since those bytes stay at the front of the raw FCI and are written back
        // from there.
        r->afbUnknown.afbSubtype = 0;
        return ReadSsrcs(&in, r) && SetBytes(&r->afbUnknown.fci, in.Here(), in.Left());
    }
};

// One table for each form, handed out by the Table functions below. A new form needs its table
// here, a case in the matching Table and its code in the matching HasForm function.
const KemRtcpSubpacketOps kNackOps = Slots<NackForm>::kOps;
const KemRtcpSubpacketOps kTmmbrOps = Slots<TmmbrForm>::kOps;
const KemRtcpSubpacketOps kMessage3Ops = Slots<Message3Form>::kOps;
const KemRtcpSubpacketOps kOldAbafbOps = Slots<OldAbafbForm>::kOps;
// The unknown form has one table for each packet type, because the type is a template argument
// that its Init puts into the record.
const KemRtcpSubpacketOps kRtpfbUnknownOps = Slots<FeedbackUnknownForm<KemRtcpTypeRtpfb>>::kOps;
const KemRtcpSubpacketOps kPliOps = Slots<PliForm>::kOps;
const KemRtcpSubpacketOps kSliOps = Slots<SliForm>::kOps;
const KemRtcpSubpacketOps kRpsiOps = Slots<RpsiForm>::kOps;
const KemRtcpSubpacketOps kFirOps = Slots<FirForm>::kOps;
const KemRtcpSubpacketOps kTstrOps = Slots<TstrForm>::kOps;
const KemRtcpSubpacketOps kTstnOps = Slots<TstnForm>::kOps;
const KemRtcpSubpacketOps kPsfbUnknownOps = Slots<FeedbackUnknownForm<KemRtcpTypePsfb>>::kOps;
const KemRtcpSubpacketOps kAbafbOps = Slots<AbafbForm>::kOps;
const KemRtcpSubpacketOps kAlbrOps = Slots<AlbrForm>::kOps;
const KemRtcpSubpacketOps kAfbUnknownOps = Slots<AfbUnknownForm>::kOps;

// ---- Dispatchers ----------------------------------------------------------------------------------

bool RtpfbHasForm(uint32_t fmt) { return fmt == 1 || fmt == 2 || fmt == 3 || fmt == 30; }
// These lists have to agree with the cases in the Table functions. If a code had a case but was
// missing here, Same would take it for an unknown one, and Assign could run one form's functions
// on another form's record.
bool PsfbHasForm(uint32_t fmt) { return (fmt >= 1 && fmt <= 6) || fmt == 15; }
// Also used by AfbUnknownFciOk, so a subtype added here is at the same time refused as raw unknown
// data.
bool AfbHasForm(uint32_t subtype) { return subtype == 1 || subtype == 2; }

// A level tells Dispatch how to find a form's table: Table maps a code to it, CodeOf takes the
// code from a record, CodeFromBuffer takes it from a packet not yet read, and Same tells whether
// two codes share one form.
struct RtpfbLevel
{
    static const KemRtcpSubpacketOps* Table(uint32_t fmt)
    {
        switch (fmt)
        {
        case KemRtcpRtpfbFmtGenericNack: return &kNackOps;
        case KemRtcpRtpfbFmtTmmbr: return &kTmmbrOps;
        case KemRtcpRtpfbFmtMessage3: return &kMessage3Ops;
        case KemRtcpRtpfbFmtOldAbafb: return &kOldAbafbOps;
        default: return &kRtpfbUnknownOps;
        }
    }
    static uint32_t CodeOf(const KemRtcpSubpacket* r) { return r->feedback.fmt; }
    static uint32_t CodeFromBuffer(const KemRtcpInput*, uint32_t, uint32_t, uint32_t count) { return count; }
    // Two different codes without a form share the unknown table, so 7 and 9 are the same form
    // here, while 1 and 7 are not.
    static bool Same(uint32_t a, uint32_t b) { return a == b || (!RtpfbHasForm(a) && !RtpfbHasForm(b)); }
};

// Declared ahead because PsfbLevel needs its address, while its definition needs AfbLevel and
// Dispatch, which come later. Without extern this would be a definition lacking its initializer.
extern const KemRtcpSubpacketOps kAfbDispatchOps;

struct PsfbLevel
{
    static const KemRtcpSubpacketOps* Table(uint32_t fmt)
    {
        switch (fmt)
        {
        case KemRtcpPsfbFmtPli: return &kPliOps;
        case KemRtcpPsfbFmtSli: return &kSliOps;
        case KemRtcpPsfbFmtRpsi: return &kRpsiOps;
        case KemRtcpPsfbFmtFir: return &kFirOps;
        case KemRtcpPsfbFmtTstr: return &kTstrOps;
        case KemRtcpPsfbFmtTstn: return &kTstnOps;
        // Application-layer feedback leads to another dispatcher instead of a form; that one
        // chooses again, by the subtype.
        case KemRtcpPsfbFmtAfb: return &kAfbDispatchOps;
        default: return &kPsfbUnknownOps;
        }
    }
    static uint32_t CodeOf(const KemRtcpSubpacket* r) { return r->feedback.fmt; }
    static uint32_t CodeFromBuffer(const KemRtcpInput*, uint32_t, uint32_t, uint32_t count) { return count; }
    static bool Same(uint32_t a, uint32_t b) { return a == b || (!PsfbHasForm(a) && !PsfbHasForm(b)); }
};

struct AfbLevel
{
    static const KemRtcpSubpacketOps* Table(uint32_t subtype)
    {
        switch (subtype)
        {
        case KemRtcpAfbSubtypeAbafb: return &kAbafbOps;
        case KemRtcpAfbSubtypeAlbr: return &kAlbrOps;
        default: return &kAfbUnknownOps;
        }
    }
    static uint32_t CodeOf(const KemRtcpSubpacket* r) { return r->afb.afbSubtype; }
    // The header cannot tell these packets apart, as they all carry the same FMT, so the subtype
    // is read ahead from the body without consuming anything.
    static uint32_t CodeFromBuffer(const KemRtcpInput* in, uint32_t start, uint32_t end, uint32_t)
    {
        return KemRtcpPsfbAfbPeekSubtype(start, end, in);
    }
    static bool Same(uint32_t a, uint32_t b) { return a == b || (!AfbHasForm(a) && !AfbHasForm(b)); }
};

template <class L, uint32_t Code>
struct Dispatch
{
    // The table is chosen by the source, because r is still raw memory with no code to read.
    static KemRtcpSubpacket* ConstructCopy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s, KemAllocator* a)
    {
        return L::Table(L::CodeOf(s))->constructCopy(r, s, a);
    }
    static void Destruct(KemRtcpSubpacket* r) { L::Table(L::CodeOf(r))->destruct(r); }
    static KemRtcpSubpacket* Assign(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        if (r == s)
            return r;
        const uint32_t mine = L::CodeOf(r), theirs = L::CodeOf(s);
        // With the same form on both sides the record is assigned in place. At the PSFB level, two
        // application-layer records of different subtypes also count as the same here; the call
        // then reaches AfbLevel's Assign, which sees the difference.
        if (L::Same(mine, theirs))
            return L::Table(mine)->assign(r, s);
        // Must be fetched before the destruct below, as the allocator is kept inside the record. A
        // plain form such as PLI has none, so assigning a FIR to it takes the FIR's allocator. If
        // both are plain the result is null, and such forms do not use it.
        KemAllocator* a = L::Table(mine)->getAllocator(r);
        if (!a)
            a = L::Table(theirs)->getAllocator(s);
        // Old and new record use the same memory, so the old one has to release its string or
        // entries before the other form is built over it.
        L::Table(mine)->destruct(r);
        return L::Table(theirs)->constructCopy(r, s, a);
    }
    static KemAllocator* GetAllocator(const KemRtcpSubpacket* r) { return L::Table(L::CodeOf(r))->getAllocator(r); }
    static bool WritePacket(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        return L::Table(L::CodeOf(r))->writePacket(r, out, padding);
    }
    static uint32_t GetPacketLength(const KemRtcpSubpacket* r) { return L::Table(L::CodeOf(r))->getPacketLength(r); }
    static bool ConstructFromBuffer(KemRtcpSubpacket* r, const KemRtcpInput* in, uint32_t start, uint32_t end,
                                    uint32_t type, uint32_t count, KemAllocator* a)
    {
        // Chosen by the packet, not by the record, for the same reason as in ConstructCopy: there
        // is no record yet.
        return L::Table(L::CodeFromBuffer(in, start, end, count))
            ->constructFromBuffer(r, in, start, end, type, count, a);
    }
    static bool AssignFromBuffer(KemRtcpSubpacket* r, const KemRtcpInput* in, uint32_t start, uint32_t end,
                                 uint32_t type, uint32_t count)
    {
        const uint32_t code = L::CodeFromBuffer(in, start, end, count);
        const uint32_t mine = L::CodeOf(r);
        // The record already has the right form, so it is read over in place, and an entry form
        // can reuse its storage.
        if (L::Same(mine, code))
            return L::Table(code)->assignFromBuffer(r, in, start, end, type, count);
        L::Table(mine)->destruct(r);
        // The new form takes the allocator of the input, since the old record may have been a
        // plain one without any.
        return L::Table(code)->constructFromBuffer(r, in, start, end, type, count, in->allocator);
    }
    // This has the same shape as the table of a single form, which lets one dispatcher stand as an
    // entry in the table of another.
    static constexpr KemRtcpSubpacketOps kOps = {Code,         &ConstructCopy,       &Destruct,
                                                 &Assign,      &GetAllocator,        &WritePacket,
                                                 &GetPacketLength, &ConstructFromBuffer, &AssignFromBuffer};
};

const KemRtcpSubpacketOps kAfbDispatchOps = Dispatch<AfbLevel, KemRtcpPsfbFmtAfb>::kOps;

// The result is false in each case, so a setter can log and refuse in one return statement; the
// constructors add a comma and nullptr to turn it into a null pointer. The text is passed as an
// argument of "%s" and so is not read as a format.
bool RefuseUnknown(int category, const char* function, const char* text)
{
    KEM_RTCP_LOG_ERROR(category, function, "%s", text);
    return false;
}

} // namespace

namespace kem_rtcp
{
// The entry points for the two packet types. An ABAFB record written through kPsfbOps passes three
// tables: the FMT leads to kAfbDispatchOps, the subtype leads from there to kAbafbOps, and that
// one writes the bytes.
const KemRtcpSubpacketOps kRtpfbOps = Dispatch<RtpfbLevel, KemRtcpTypeRtpfb>::kOps;
const KemRtcpSubpacketOps kPsfbOps = Dispatch<PsfbLevel, KemRtcpTypePsfb>::kOps;
} // namespace kem_rtcp

uint32_t KemRtcpPsfbAfbPeekSubtype(uint32_t start, uint32_t end, const KemRtcpInput* input)
{
    Reader in(input, start, end);
    uint8_t a = 0, b = 0;
    uint16_t subtype = 0;
    // The 12 bytes are the two SSRCs (8), the identifier (2) and the subtype (2). A shorter body
    // or another identifier gives 0, which has no form and so leads to the unknown one. A subtype
    // without a form is returned as it is and ends there too.
    if (in.Left() < 12 || !in.Skip(8) || !in.U8(&a) || !in.U8(&b) || a != kZi0 || b != kZi1 || !in.U16(&subtype))
        return 0;
    return subtype;
}

// Null goes back to the monotonic clock. Records with a base time keep that base, so it must have
// been taken from the clock now in use for the measured delay to make sense.
void KemRtcpFeedbackSetClock(const KemClock* clock) { g_clock.store(clock, std::memory_order_release); }

// ---- Constructors and setters ------------------------------------------------------------------------

#define AS_SUBPACKET(record) reinterpret_cast<KemRtcpSubpacket*>(record)

KemRtcpRtpfbGenericNack* KemRtcpRtpfbGenericNackConstructFull(KemRtcpRtpfbGenericNack* record, uint32_t senderSsrc,
                                                              uint32_t mediaSsrc, uint16_t pid, uint16_t blp,
                                                              KemAllocator* allocator)
{
    // Init comes first, as it clears the whole record and would wipe fields set before it. The
    // constructors below keep to the same order.
    NackForm::Init(AS_SUBPACKET(record), allocator);
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    record->pid = pid;
    record->blp = blp;
    return record;
}

void KemRtcpRtpfbGenericNackSetPid(KemRtcpRtpfbGenericNack* record, uint16_t pid) { record->pid = pid; }
void KemRtcpRtpfbGenericNackSetBlp(KemRtcpRtpfbGenericNack* record, uint16_t blp) { record->blp = blp; }

KemRtcpRtpfbMessage3* KemRtcpRtpfbMessage3ConstructFull(KemRtcpRtpfbMessage3* record, uint32_t senderSsrc,
                                                        uint32_t mediaSsrc, uint32_t value)
{
    // A plain form ignores the allocator, so null is enough here.
    Message3Form::Init(AS_SUBPACKET(record), nullptr);
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    record->value = value;
    return record;
}

KemRtcpRtpfbOldAbafb* KemRtcpRtpfbOldAbafbConstructFull(KemRtcpRtpfbOldAbafb* record, uint32_t senderSsrc,
                                                        uint32_t timestamp, uint32_t delay, uint32_t rate,
                                                        uint32_t loss, uint32_t bandwidth, KemAllocator* allocator)
{
    // There is no parameter for the media SSRC, so it keeps the 0 from Init and is written that
    // way.
    OldAbafbForm::Init(AS_SUBPACKET(record), allocator);
    record->senderSsrc = senderSsrc;
    record->timestamp = timestamp;
    record->delay = delay;
    record->rate = rate;
    record->loss = loss;
    record->bandwidth = bandwidth;
    return record;
}

KemRtcpRtpfbOldAbafb* KemRtcpRtpfbOldAbafbConstructFullWithBaseTime(KemRtcpRtpfbOldAbafb* record,
                                                                    uint32_t senderSsrc, uint32_t timestamp,
                                                                    uint32_t baseTimeLow, uint32_t baseTimeHigh,
                                                                    uint32_t rate, uint32_t loss, uint32_t bandwidth,
                                                                    KemAllocator* allocator)
{
    // The delay of 0 is just a filler: the next call switches the record to measuring, and the
    // stored delay is then not used.
    KemRtcpRtpfbOldAbafbConstructFull(record, senderSsrc, timestamp, 0, rate, loss, bandwidth, allocator);
    KemRtcpRtpfbOldAbafbSetDelayBaseTime(record, baseTimeLow, baseTimeHigh);
    return record;
}

void KemRtcpRtpfbOldAbafbSetTimestamp(KemRtcpRtpfbOldAbafb* record, uint32_t timestamp) { record->timestamp = timestamp; }
void KemRtcpRtpfbOldAbafbSetDelay(KemRtcpRtpfbOldAbafb* record, uint32_t delay)
{
    record->delay = delay;
    // A fixed delay ends measuring; without this the getter would go on using the base time and
    // ignore the number just set.
    record->measuredDelay = false;
}
void KemRtcpRtpfbOldAbafbSetDelayBaseTime(KemRtcpRtpfbOldAbafb* record, uint32_t low, uint32_t high)
{
    // The cast must come before the shift, because shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    record->baseTime = (uint64_t)high << 32 | low;
    record->measuredDelay = true;
}
void KemRtcpRtpfbOldAbafbSetRate(KemRtcpRtpfbOldAbafb* record, uint32_t rate) { record->rate = rate; }
void KemRtcpRtpfbOldAbafbSetLoss(KemRtcpRtpfbOldAbafb* record, uint32_t loss) { record->loss = loss; }
void KemRtcpRtpfbOldAbafbSetBandwidth(KemRtcpRtpfbOldAbafb* record, uint32_t bandwidth)
{
    record->bandwidth = bandwidth;
}
// With a base time the answer is worked out anew at each call and grows as time passes. A caller
// that needs one steady value has to keep the result.
uint32_t KemRtcpRtpfbOldAbafbGetDelay(const KemRtcpRtpfbOldAbafb* record)
{
    return record->measuredDelay ? MeasuredDelay(record->baseTime) : record->delay;
}

namespace
{

// Shared by both unknown constructors, which check the FMT and the FCI length beforehand. When the
// bytes cannot be stored, the half-built record is destroyed again, so the caller has nothing to
// release after a null.
template <class Form>
KemRtcpFeedbackUnknown* UnknownFeedbackConstruct(KemRtcpFeedbackUnknown* record, uint32_t fmt, uint32_t senderSsrc,
                                                 uint32_t mediaSsrc, const KemString* fci, KemAllocator* allocator)
{
    Form::Init(AS_SUBPACKET(record), allocator);
    record->fmt = fmt;
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    if (!SetBytes(&record->fci, KemStringGetCStr(fci), KemStringGetLength(fci)))
    {
        Form::Destroy(AS_SUBPACKET(record));
        return nullptr;
    }
    return record;
}

} // namespace

KemRtcpRtpfbUnknown* KemRtcpRtpfbUnknownConstructFull(KemRtcpRtpfbUnknown* record, uint32_t fmt, uint32_t senderSsrc,
                                                      uint32_t mediaSsrc, const KemString* fci,
                                                      KemAllocator* allocator)
{
    const char* f = "KemRtcpRtpfbUnknownConstructFull";
    // The checks run before anything is built, so a refusal leaves the caller's memory untouched.
    if (RtpfbHasForm(fmt))
        return RefuseUnknown(RtcpCategory(), f, "Type field for unknown feedback is actually a known type"), nullptr;
    // An FCI of 6 bytes is refused, while 8 bytes give a packet of 12 + 8 = 20. An empty FCI is
    // allowed.
    if (KemStringGetLength(fci) % 4 != 0)
        return RefuseUnknown(RtcpCategory(), f, "Length of unknown subpacket data is not a multiple of 4"), nullptr;
    if (fmt >= 32)
        return RefuseUnknown(RtcpCategory(), f, "Unknown Transport Layer Feedback type is not in the range 0 - 31"),
               nullptr;
    return UnknownFeedbackConstruct<FeedbackUnknownForm<KemRtcpTypeRtpfb>>(record, fmt, senderSsrc, mediaSsrc, fci,
                                                                           allocator);
}

bool KemRtcpRtpfbUnknownSetFeedbackMessageType(KemRtcpRtpfbUnknown* record, uint32_t fmt)
{
    const char* f = "KemRtcpRtpfbUnknownSetFeedbackMessageType";
    if (fmt >= 32)
        return RefuseUnknown(RtcpCategory(), f, "Unknown Transport Layer Feedback type is not in the range 0 - 31");
    // The FMT selects the table for each later call. With FMT 1, this record would be handled as a
    // generic NACK: its string would be taken for pid and blp and would not be freed.
    if (RtpfbHasForm(fmt))
        return RefuseUnknown(RtcpCategory(), f, "Type field for unknown feedback is actually a known type");
    record->fmt = fmt;
    return true;
}

bool KemRtcpRtpfbUnknownSetData(KemRtcpRtpfbUnknown* record, const KemString* fci)
{
    // An uneven length would make Length return 0, so it is refused here, with the old data left
    // in place.
    if (KemStringGetLength(fci) % 4 != 0)
        return RefuseUnknown(RtcpCategory(), "KemRtcpRtpfbUnknownSetData",
                             "Length of unknown Transport Layer Feedback data is not a multiple of 4");
    return SetBytes(&record->fci, KemStringGetCStr(fci), KemStringGetLength(fci));
}

KemRtcpPsfbUnknown* KemRtcpPsfbUnknownConstructFull(KemRtcpPsfbUnknown* record, uint32_t fmt, uint32_t senderSsrc,
                                                    uint32_t mediaSsrc, const KemString* fci,
                                                    KemAllocator* allocator)
{
    const char* f = "KemRtcpPsfbUnknownConstructFull";
    // FMT 15 is refused along with 1 to 6: application-layer feedback has its own unknown record
    // with a subtype field, which this one lacks.
    if (PsfbHasForm(fmt))
        return RefuseUnknown(RtcpCategory(), f, "Type field for unknown feedback is actually a known type"), nullptr;
    if (KemStringGetLength(fci) % 4 != 0)
        return RefuseUnknown(FeedbackCategory(), f, "Length of Payload Specific Feedback data is not a multiple of 4"),
               nullptr;
    if (fmt >= 32)
        return RefuseUnknown(FeedbackCategory(), f,
                             "Unknown Payload Specific Feedback type is not in the range 0 - 31"),
               nullptr;
    return UnknownFeedbackConstruct<FeedbackUnknownForm<KemRtcpTypePsfb>>(record, fmt, senderSsrc, mediaSsrc, fci,
                                                                          allocator);
}

bool KemRtcpPsfbUnknownSetFeedbackMessageType(KemRtcpPsfbUnknown* record, uint32_t fmt)
{
    const char* f = "KemRtcpPsfbUnknownSetFeedbackMessageType";
    if (fmt >= 32)
        return RefuseUnknown(FeedbackCategory(), f,
                             "Unknown Payload Specific Feedback type is not in the range 0 - 31");
    // As for the transport-layer record, a known FMT would make Dispatch treat this one as another
    // form. Both checks come before the assignment, so a refused FMT leaves the old one in force.
    if (PsfbHasForm(fmt))
        return RefuseUnknown(RtcpCategory(), f, "Type field for unknown feedback is actually a known type");
    record->fmt = fmt;
    return true;
}

bool KemRtcpPsfbUnknownSetData(KemRtcpPsfbUnknown* record, const KemString* fci)
{
    // The same whole-word rule as in the constructor; data that break it do not replace the old
    // ones.
    if (KemStringGetLength(fci) % 4 != 0)
        return RefuseUnknown(FeedbackCategory(), "KemRtcpPsfbUnknownSetData",
                             "Length of unknown Payload Specific Feedback data is not a multiple of 4");
    return SetBytes(&record->fci, KemStringGetCStr(fci), KemStringGetLength(fci));
}

KemRtcpPsfbPli* KemRtcpPsfbPliConstructFull(KemRtcpPsfbPli* record, uint32_t senderSsrc, uint32_t mediaSsrc)
{
    PliForm::Init(AS_SUBPACKET(record), nullptr);
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    return record;
}

namespace
{

// An FCI that starts with the identifier and a subtype of its own would be read back as that form.
bool AfbUnknownFciOk(const KemString* fci)
{
    const uint32_t n = KemStringGetLength(fci);
    if (n % 4 != 0)
        return false;
    // The length test comes first in the condition, so the four bytes are read only if they exist.
    // 5A 69 00 01 is refused, since subtype 1 has a form; 5A 69 00 07 passes, and so does an empty
    // FCI.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(KemStringGetCStr(fci));
    return !(n >= 4 && b[0] == kZi0 && b[1] == kZi1 && AfbHasForm((uint32_t)b[2] << 8 | b[3]));
}

} // namespace

KemRtcpPsfbAfbUnknown* KemRtcpPsfbAfbUnknownConstructFull(KemRtcpPsfbAfbUnknown* record, uint32_t senderSsrc,
                                                          uint32_t mediaSsrc, const KemString* fci)
{
    // Refused without a log line, unlike in the other unknown constructors, and before the record
    // is touched.
    if (!AfbUnknownFciOk(fci))
        return nullptr;
    // There is no allocator parameter, so the record takes the one of the given string, which must
    // therefore stay usable for the life of the record.
    AfbUnknownForm::Init(AS_SUBPACKET(record), fci->allocator);
    record->senderSsrc = senderSsrc;
    record->mediaSsrc = mediaSsrc;
    if (!SetBytes(&record->fci, KemStringGetCStr(fci), KemStringGetLength(fci)))
    {
        AfbUnknownForm::Destroy(AS_SUBPACKET(record));
        return nullptr;
    }
    return record;
}

bool KemRtcpPsfbAfbUnknownSetData(KemRtcpPsfbAfbUnknown* record, const KemString* fci)
{
    // The check comes first, so a refused FCI leaves the old data as they were.
    return AfbUnknownFciOk(fci) && SetBytes(&record->fci, KemStringGetCStr(fci), KemStringGetLength(fci));
}

// The media SSRC stays 0. The average arrival difference given here replaces the default from
// Init; a 0 is accepted and causes a warning only when the record is written.
KemRtcpPsfbAfbAbafb* KemRtcpPsfbAfbAbafbConstructFull(KemRtcpPsfbAfbAbafb* record, uint32_t senderSsrc,
                                                      uint32_t timestamp, uint32_t delay, uint32_t rate, uint32_t loss,
                                                      uint32_t abaRate, int32_t averageDelayDifference,
                                                      uint32_t averageArrivalDifference, KemAllocator* allocator)
{
    AbafbForm::Init(AS_SUBPACKET(record), allocator);
    record->senderSsrc = senderSsrc;
    record->timestamp = timestamp;
    record->delay = delay;
    record->rate = rate;
    record->loss = loss;
    record->abaRate = abaRate;
    record->averageDelayDifference = averageDelayDifference;
    record->averageArrivalDifference = averageArrivalDifference;
    return record;
}

KemRtcpPsfbAfbAbafb* KemRtcpPsfbAfbAbafbConstructFullWithBaseTime(
    KemRtcpPsfbAfbAbafb* record, uint32_t senderSsrc, uint32_t timestamp, uint32_t baseTimeLow, uint32_t baseTimeHigh,
    uint32_t rate, uint32_t loss, uint32_t abaRate, int32_t averageDelayDifference, uint32_t averageArrivalDifference,
    KemAllocator* allocator)
{
    KemRtcpPsfbAfbAbafbConstructFull(record, senderSsrc, timestamp, 0, rate, loss, abaRate, averageDelayDifference,
                                     averageArrivalDifference, allocator);
    // Must follow the full constructor, whose Init clears the measuring flag and the base time.
    KemRtcpPsfbAfbAbafbSetDelayBaseTime(record, baseTimeLow, baseTimeHigh);
    return record;
}

void KemRtcpPsfbAfbAbafbSetTimestamp(KemRtcpPsfbAfbAbafb* record, uint32_t timestamp) { record->timestamp = timestamp; }
void KemRtcpPsfbAfbAbafbSetDelay(KemRtcpPsfbAfbAbafb* record, uint32_t delay)
{
    record->delay = delay;
    // Both setters for the delay move this flag, so the last one called decides whether the delay
    // is fixed or measured.
    record->measuredDelay = false;
}
void KemRtcpPsfbAfbAbafbSetDelayBaseTime(KemRtcpPsfbAfbAbafb* record, uint32_t low, uint32_t high)
{
    // As in the older form, the high half is widened before the shift, and the stored delay stays
    // in the record but is ignored while measuring.
    record->baseTime = (uint64_t)high << 32 | low;
    record->measuredDelay = true;
}
void KemRtcpPsfbAfbAbafbSetRate(KemRtcpPsfbAfbAbafb* record, uint32_t rate) { record->rate = rate; }
void KemRtcpPsfbAfbAbafbSetLoss(KemRtcpPsfbAfbAbafb* record, uint32_t loss) { record->loss = loss; }
void KemRtcpPsfbAfbAbafbSetAbaRate(KemRtcpPsfbAfbAbafb* record, uint32_t abaRate) { record->abaRate = abaRate; }
void KemRtcpPsfbAfbAbafbSetAverageDelayDifference(KemRtcpPsfbAfbAbafb* record, int32_t difference)
{
    record->averageDelayDifference = difference;
}
void KemRtcpPsfbAfbAbafbSetAverageArrivalDifference(KemRtcpPsfbAfbAbafb* record, uint32_t difference)
{
    record->averageArrivalDifference = difference;
}
// The writer calls this too, so a packet carries the delay at the moment of writing, not the one
// at the time the record was filled.
uint32_t KemRtcpPsfbAfbAbafbGetDelay(const KemRtcpPsfbAfbAbafb* record)
{
    return record->measuredDelay ? MeasuredDelay(record->baseTime) : record->delay;
}

bool KemRtcpPsfbAfbAbafbWritePacket(const KemRtcpSubpacket* record, KemString* output, bool padding)
{
    const KemRtcpPsfbAfbAbafb& f = record->abafb;
    // A warning only: the packet is still written, with the 0 in it.
    if (f.averageArrivalDifference == 0)
        KEM_LOG_WARNING(FeedbackCategory(), "Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet.");
    return WriteWith(output, 44, [&](uint8_t* p) {
        p = WriteCommon(p, record, padding, 44, f.mediaSsrc);
        p = W8(p, kZi0);
        p = W8(p, kZi1);
        // The identifier and subtype written here are what KemRtcpPsfbAfbPeekSubtype looks for, so
        // the packet is read back as this same form.
        p = W16(p, KemRtcpAfbSubtypeAbafb);
        p = W32(p, f.timestamp);
        p = W32(p, KemRtcpPsfbAfbAbafbGetDelay(&f));
        p = W32(p, f.rate);
        p = W32(p, f.loss);
        p = W32(p, f.abaRate);
        // The cast keeps the bit pattern, so a negative difference comes back unchanged through
        // the opposite cast in AbafbForm::Read.
        p = W32(p, (uint32_t)f.averageDelayDifference);
        W32(p, f.averageArrivalDifference);
    });
}

// Init sets the subtype that leads Dispatch to this form, and the media SSRC keeps its 0. The
// record owns no storage, so this cannot fail.
KemRtcpPsfbAfbAlbr* KemRtcpPsfbAfbAlbrConstructFull(KemRtcpPsfbAfbAlbr* record, uint32_t senderSsrc,
                                                    uint32_t bitrate, KemAllocator* allocator)
{
    AlbrForm::Init(AS_SUBPACKET(record), allocator);
    record->senderSsrc = senderSsrc;
    record->bitrate = bitrate;
    return record;
}

void KemRtcpPsfbAfbAlbrSetBitrate(KemRtcpPsfbAfbAlbr* record, uint32_t bitrate) { record->bitrate = bitrate; }

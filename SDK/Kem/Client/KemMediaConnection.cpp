/*
 * Runs one media stream of a client session: it wraps an RTP session and its RTCP part together
 * with the local and remote descriptions, extension identifiers, payload types, SRTP keys and
 * counters. Construction builds the session from the local description; the remote description
 * then supplies destinations and the identifiers used for sending, and SendRtp adds extensions to
 * a header copy before handing it over. The connection's lock guards the descriptions, the enabled
 * flag and the cached address text, while the RTP session has a lock of its own. Functions here
 * release one of these locks before taking the other, so code moving data between the two works on
 * copies. Helpers ending in "Locked" expect the connection's lock to be held already.
 */
#include "Client/KemMediaConnection.h"

#include "Client/KemClientMediaSession.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemRandom.h"
#include "Transport/KemSocketAddress.h"
#include "Transport/KemTransportPlugIn.h"

KEM_LOG_CATEGORY(KemMediaConnectionLogCategory, "KemMediaConnection", "Media connection")

#define MC_CAT KemMediaConnectionLogCategory()

namespace
{

// The reason text given to KemRtpSessionStop by the destructor, by Stop and by Restart.
const char* const kSessionClosed = "Session closed";

// The extension a URI names (case ignored): 0 TFRC, 1 session sequence, 2 audio level, -1 none.
int ExtensionOf(const KemString* uri)
{
    const char* text = KemStringGetCStr(uri);
    if (KemCStrCompareNoCase(text, KEM_RTP_EXTENSION_URI_TFRC) == 0)
        return 0;
    if (KemCStrCompareNoCase(text, KEM_RTP_EXTENSION_URI_SESSION_SEQUENCE) == 0)
        return 1;
    if (KemCStrCompareNoCase(text, KEM_RTP_EXTENSION_URI_ENERGY) == 0)
        return 2;
    return -1;
}

// The lookup takes a non-const connection, hence the cast; handing back a const pointer keeps
// callers from changing a description through it. The result points into c, so for a description
// guarded by the lock it may be used only while the lock is held.
const KemComponent* FindComponent(const KemConnection* c, uint32_t id)
{
    return KemConnectionFindComponent(const_cast<KemConnection*>(c), id);
}

// Compares position by position, so the same addresses in another order count as different.
// Transport and socket address both have to agree: the same address and port over UDP and over TCP
// are two different entries. Two empty lists are equal.
bool SameAddresses(const KemVector_KemTransportAddress* a, const KemVector_KemTransportAddress* b)
{
    const uint32_t n = KemVector_KemTransportAddressSize(a);
    if (n != KemVector_KemTransportAddressSize(b))
        return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        const KemTransportAddress* x = KemVector_KemTransportAddressAt(a, i);
        const KemTransportAddress* y = KemVector_KemTransportAddressAt(b, i);
        if (x->transport != y->transport || !KemSocketAddressEqual(&x->socketAddress, &y->socketAddress))
            return false;
    }
    return true;
}

// The peer's RTP address as text; false when none is known.
bool ReadRemoteAddressText(KemMediaConnection* c, KemString* out)
{
    // Takes the RTP session's lock itself, so it must be called without the connection's lock
    // held, as KemMediaConnectionGetRemoteAddressText does.
    KemRtpSession* s = &c->rtpSession;
    char text[128] = {};
    bool known = false;
    KemMutexLock(&s->lock);
    if (s->usesIce)
    {
        KemTransportAddress a;
        // With ICE the peer's address is the one the stream has selected for component 1, which is
        // RTP. Until there is a selection, the address stays unknown. The address is destructed
        // only after a successful get, because before that it holds nothing.
        if (s->iceBuilt && KemIceMediaStreamGetSelectedRemoteAddress(&s->ice, 1, &a))
        {
            known = KemSocketAddressToStringWithPort(&a.socketAddress, text, sizeof text) > 0;
            KemTransportAddressDestruct(&a);
        }
    }
    else if (s->rtpConnection)
    {
        // Without ICE the connection's own text is preferred; the address is fetched and formatted
        // here only if that yields nothing.
        known = KemTransportConnectionGetRemoteAddressAsStr(s->rtpConnection, text, sizeof text) > 0;
        if (!known)
        {
            KemTransportAddress a;
            if (KemTransportConnectionGetRemoteAddress(s->rtpConnection, &a))
            {
                known = KemSocketAddressToStringWithPort(&a.socketAddress, text, sizeof text) > 0;
                KemTransportAddressDestruct(&a);
            }
        }
    }
    KemMutexUnlock(&s->lock);
    // The text was gathered in a stack buffer, so the string assignment, which may allocate,
    // happens after the session's lock is released.
    return known && KemStringAssignCStr(out, text) != nullptr;
}

// The text for log lines: the cached one, else read and cached; "unknown" without an address.
void AddressTextForLog(KemMediaConnection* c, char* out, size_t size)
{
    KemString text;
    KemStringConstructDefault(&text, c->allocator);
    // May take both locks in turn, so callers release the connection's lock first. The result is
    // not checked: a failed read leaves the text empty, and the next line turns that into
    // "unknown".
    KemMediaConnectionGetRemoteAddressText(c, &text);
    snprintf(out, size, "%s", KemStringGetLength(&text) ? KemStringGetCStr(&text) : "unknown");
    KemStringDestruct(&text);
}

// Shared by Enable and Disable. Only a real change of state is logged, so repeated calls stay
// quiet and skip the address lookup.
void SetEnabled(KemMediaConnection* c, bool enabled)
{
    KemMutexLock(&c->lock);
    const bool changed = (c->enabled != 0) != enabled;
    c->enabled = enabled ? 1 : 0;
    // Read while the lock is held, since the log line is written after it is released.
    const KemMediaType type = c->localParameters.type;
    KemMutexUnlock(&c->lock);
    if (!changed)
        return;
    char address[128];
    AddressTextForLog(c, address, sizeof address);
    KEM_LOG_DEBUG(MC_CAT, enabled ? "%s connection to %s has been enabled" : "%s connection to %s has been disabled",
                  KemMediaTypeToString(type), address);
}

// Fills the parser slots for incoming packets. Slot numbers are the identifier less one:
// identifier 3 goes to entries[2]. The value 15 that the constructor starts from falls outside 1
// to 14 and so leaves an extension without a reader. If two extensions share an identifier, the
// later one in kReaders takes the slot.
void RegisterReaders(KemMediaConnection* c, uint8_t ids[3])
{
    static const KemRtpExtensionHeaderHandler kReaders[3] = {&KemRtpExtensionHeaderReadTfrc,
                                                             &KemRtpExtensionHeaderReadSessionSequence,
                                                             &KemRtpExtensionHeaderReadEnergy};
    for (int e = 0; e < 3; ++e)
        if (ids[e] >= 1 && ids[e] <= 14)
            c->extensionParser.entries[ids[e] - 1] = {kReaders[e], c->allocator};
}

// ---- Payload types ----------------------------------------------------------------------------

bool IsRtx(const KemMedia* m)
{
    return m->hasApt && KemCStrCompareNoCase(KemStringGetCStr(&m->name), "rtx") == 0;
}

// The range RTP profiles leave for numbers agreed per session, 96 to 127: 32 values, which is why
// PayloadTypeSet fits in one 32-bit word.
bool IsDynamic(uint32_t pt)
{
    return pt >= 96 && pt <= 127;
}

// The dynamic payload types in use, one bit each: 96 is bit 0 and 127 is bit 31. Numbers outside
// the range are ignored by Mark and never reported by Has, so static types can be passed in
// without a check.
struct PayloadTypeSet
{
    uint32_t bits = 0;
    void Mark(uint32_t pt)
    {
        if (IsDynamic(pt))
            bits |= 1u << (pt - 96);
    }
    bool Has(uint32_t pt) const { return IsDynamic(pt) && (bits & (1u << (pt - 96))); }
    // Hands out the lowest free number and marks it at once, so two calls never return the same
    // one. With 96 and 97 marked it returns 98. When all 32 are gone it returns
    // KEM_MEDIA_CONNECTION_PAYLOAD_TYPE_NONE.
    uint32_t Take()
    {
        for (uint32_t i = 0; i < 32; ++i)
            if (!(bits & (1u << i)))
            {
                bits |= 1u << i;
                return 96 + i;
            }
        return KEM_MEDIA_CONNECTION_PAYLOAD_TYPE_NONE;
    }
};

// The new type of a description that held old before the run (first holder wins).
uint32_t MapType(const KemVector_KemMedia* before, const KemVector_KemMedia* after, uint32_t old)
{
    for (uint32_t i = 0; i < KemVector_KemMediaSize(before); ++i)
        if (KemVector_KemMediaAt(before, i)->payloadType == old)
            return KemVector_KemMediaAt(after, i)->payloadType;
    return old;
}

// Runs on a copy of the local descriptions; the caller holds the lock.
bool AssignPayloadTypesLocked(KemMediaConnection* c)
{
    KemConnection* local = &c->localParameters;
    if (!local->hasReceiveMedia || KemVector_KemMediaEmpty(&local->receiveMedia))
        return true;
    // Stays untouched until the final assignment, because MapType needs the old numbers next to
    // the new ones.
    const KemVector_KemMedia* before = &local->receiveMedia;
    KemVector_KemMedia list;
    if (!KemVector_KemMediaConstructCopy(&list, before))
        return false;
    const uint32_t n = KemVector_KemMediaSize(&list);
    const KemConnection* remote = c->remoteParameters;
    const bool haveRemote = remote && remote->hasReceiveMedia && !KemVector_KemMediaEmpty(&remote->receiveMedia);
    PayloadTypeSet used;
    if (haveRemote)
    {
        // Every type the peer uses is taken, so that a codec it does not share never gets
        // the number of one it has.
        const uint32_t rn = KemVector_KemMediaSize(&remote->receiveMedia);
        // Must be complete before the matching starts, as the free numbers handed out further down
        // are drawn from what is left.
        for (uint32_t r = 0; r < rn; ++r)
            used.Mark(KemVector_KemMediaAt(&remote->receiveMedia, r)->payloadType);
        uint32_t matched = 0; // remote descriptions already paired (the first 32)
        // Codecs first, then "rtx" descriptions, which pair by the type they protect.
        for (int pass = 0; pass < 2; ++pass)
            for (uint32_t i = 0; i < n; ++i)
            {
                KemMedia* m = KemVector_KemMediaAt(&list, i);
                if (IsRtx(m) != (pass == 1))
                    continue;
                // m->apt still holds the old number here; it is only translated for the comparison
                // and rewritten at the end.
                const uint32_t apt = pass == 1 ? MapType(before, &list, m->apt) : 0;
                // Cleared before the search, so a description without a partner does not keep its
                // old number, which the peer may use for something else.
                m->payloadType = KEM_MEDIA_CONNECTION_PAYLOAD_TYPE_UNASSIGNED;
                for (uint32_t r = 0; r < rn; ++r)
                {
                    const KemMedia* rm = KemVector_KemMediaAt(&remote->receiveMedia, r);
                    // Passes over peer descriptions that are already paired, that differ as
                    // codecs, or, for rtx, that protect another type. Skipping paired ones lets
                    // two equal local descriptions take two different entries of the peer.
                    if ((r < 32 && (matched & (1u << r))) || !KemMediaEqual(m, rm) ||
                        (pass == 1 && (!rm->hasApt || rm->apt != apt)))
                        continue;
                    if (r < 32)
                        matched |= 1u << r;
                    m->payloadType = rm->payloadType;
                    break;
                }
            }
    }
    else
    {
        // Types the descriptions already hold stay theirs; a second holder of one type loses it.
        for (uint32_t i = 0; i < n; ++i)
        {
            // Static and still unassigned types are skipped: the former keep their fixed number,
            // the latter get one below.
            KemMedia* m = KemVector_KemMediaAt(&list, i);
            if (!IsDynamic(m->payloadType))
                continue;
            // The first holder keeps the number, which agrees with MapType: references to it go on
            // pointing at the first holder. With 96, 96, 97 the second entry is cleared and later
            // gets 98.
            if (used.Has(m->payloadType))
                m->payloadType = KEM_MEDIA_CONNECTION_PAYLOAD_TYPE_UNASSIGNED;
            else
                used.Mark(m->payloadType);
        }
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        KemMedia* m = KemVector_KemMediaAt(&list, i);
        if (m->payloadType != KEM_MEDIA_CONNECTION_PAYLOAD_TYPE_UNASSIGNED)
            continue;
        // A static type is tested with >= 0 because 0 is a real one, PCMU at 8000 Hz. Only
        // encodings without a static type use up a dynamic number.
        const int32_t st = KemRtpGetStaticPayloadType(KemStringGetCStr(&m->name), m->clockRate);
        m->payloadType = st >= 0 ? (uint32_t)st : used.Take();
    }
    // When the numbers come out as before, the connection's list is not assigned at all, so a
    // repeated run changes nothing.
    bool changed = false;
    for (uint32_t i = 0; i < n; ++i)
        changed |= KemVector_KemMediaAt(&list, i)->payloadType != KemVector_KemMediaAt(before, i)->payloadType;
    bool ok = true;
    if (changed)
    {
        // Runs only after every number is final. The apt and binding values are still old numbers,
        // and each is translated exactly once; doing this during the assignment could translate a
        // value that is already new.
        for (uint32_t i = 0; i < n; ++i)
        {
            KemMedia* m = KemVector_KemMediaAt(&list, i);
            if (m->hasApt && IsRtx(m))
                m->apt = MapType(before, &list, m->apt);
            if (m->hasBindings)
                for (uint32_t b = 0; b < KemVector_KemUintSize(&m->bindings); ++b)
                {
                    uint32_t* v = KemVector_KemUintAt(&m->bindings, b);
                    *v = MapType(before, &list, *v);
                }
        }
        ok = KemVector_KemMediaAssign(&local->receiveMedia, &list);
    }
    KemVector_KemMediaDestruct(&list);
    return ok;
}

// The caller holds the lock.
bool GenerateSrtpKeysLocked(KemMediaConnection* c)
{
    KemConnection* p = &c->localParameters;
    for (uint32_t i = 0; i < KemVector_KemComponentSize(&p->components); ++i)
    {
        const KemComponent* k = KemVector_KemComponentAt(&p->components, i);
        // The cipher's key length is used first; the authentication key length counts only when
        // there is no encryption or its length is 0.
        uint32_t bits = k->encryption ? k->encryption->keyLength : 0;
        if (!bits && k->authentication)
            bits = k->authentication->keyLength;
        if (!bits)
            continue;
        uint8_t salt[KEM_MEDIA_CONNECTION_SRTP_SALT_BYTES];
        uint8_t key[64];
        // Lengths are in bits: 128 gives 16 bytes. The buffer limits the length to 64 bytes, or
        // 512 bits, and a length below 8 bits gives 0 bytes; both cases fail before any random
        // bytes are requested.
        const uint32_t keyBytes = bits / 8;
        bool ok = keyBytes > 0 && keyBytes <= sizeof key && KemRandomGetBytes(salt, sizeof salt) &&
                  KemRandomGetBytes(key, keyBytes);
        if (ok)
        {
            KemSrtp srtp;
            KemSrtpConstruct(&srtp, c->allocator);
            KemMasterKey master;
            ok = KemMasterKeyConstruct(&master, salt, sizeof salt, key, keyBytes, c->allocator) != nullptr;
            if (ok)
            {
                ok = KemSrtpAddMasterKey(&srtp, &master) && KemConnectionSetSrtp(p, &srtp);
                KemMasterKeyDestruct(&master);
            }
            KemSrtpDestruct(&srtp);
        }
        // Both stack buffers are wiped on success and failure alike, so the raw key does not
        // linger there after the return.
        KemMemoryWipe(salt, sizeof salt);
        KemMemoryWipe(key, sizeof key);
        if (!ok)
            KEM_LOG_ERROR(MC_CAT, "mc=%p: Unable to generate SRTP master key", (void*)c);
        return ok;
    }
    return true;
}

// Compares the name only, ignoring case, so an entry with different attributes still counts as
// present.
bool HasFeedback(const KemVector_KemMediaFeedback* list, const char* name)
{
    for (uint32_t i = 0; i < KemVector_KemMediaFeedbackSize(list); ++i)
        if (KemCStrCompareNoCase(KemStringGetCStr(&KemVector_KemMediaFeedbackAt(list, i)->name), name) == 0)
            return true;
    return false;
}

// Adds one feedback entry, with an "app" attribute when app is given. The entry, the pair and both
// strings are temporaries that are released here whether or not the append works; each is
// destructed only if its construction succeeded.
bool AppendFeedback(KemVector_KemMediaFeedback* list, const char* name, const char* app, KemAllocator* allocator)
{
    KemMediaFeedback f;
    if (!KemMediaFeedbackConstruct(&f, name, allocator))
        return false;
    bool ok = true;
    if (app)
    {
        KemString key, value;
        KemStringConstructCStr(&key, "app", allocator);
        KemStringConstructCStr(&value, app, allocator);
        KemPair_KemString__KemString pair;
        ok = KemPair_KemString__KemStringOps::Construct(&pair, &key, &value);
        if (ok)
        {
            ok = KemVector_KemPair_KemString__KemStringPushBack(&f.attributes, &pair);
            KemPair_KemString__KemStringOps::Destroy(&pair);
        }
        KemStringDestruct(&key);
        KemStringDestruct(&value);
    }
    ok = ok && KemVector_KemMediaFeedbackPushBack(list, &f);
    KemMediaFeedbackDestruct(&f);
    return ok;
}

// Builds the extension that goes on the wire: the caller's elements, then "#TFR" and "#SSQ".
// With dummy set the two carry zeros and the ABA record is not touched.
bool BuildExtension(KemMediaConnection* c, const KemDataBuffer* given, KemAba* aba, bool dummy, KemDataBuffer* out)
{
    const uint8_t tfrcId = c->tfrcId.load(std::memory_order_relaxed);
    const uint8_t ssqId = c->sessionSequenceId.load(std::memory_order_relaxed);
    const uint32_t givenLength = given ? given->length : 0;
    const bool tfrc = tfrcId <= 14 && (dummy || aba);
    const bool ssq = ssqId <= 14 && (dummy || aba);
    // One-byte-header elements cost one byte more than their data: 7 + 1 for TFRC and 3 + 1 for
    // the session sequence. The capacity is rounded up to a multiple of 4, the unit of an RTP
    // extension's length: 5 given bytes plus both elements make 17, so 20 are reserved.
    const uint32_t room = givenLength + (tfrc ? 8 : 0) + (ssq ? 4 : 0);
    if (!KemDataBufferConstruct(out, room ? (room + 3) & ~3u : 0, c->allocator))
    {
        KEM_LOG_ERROR(MC_CAT, "Unable to construct local RTP extension header");
        return false;
    }
    if (givenLength)
    {
        // The caller's bytes come first and are taken as encoded elements; the two below are
        // appended after them.
        memcpy(out->data, given->data, givenLength);
        out->length = givenLength;
    }
    if (tfrc)
    {
        uint32_t rtt = 0, now = 0;
        if (!dummy)
        {
            rtt = KemAbaGetRoundTripTime(aba);
            // The element has 24 bits for the round-trip time, so a larger value is refused
            // instead of being cut off.
            if (rtt > 0xFFFFFFu)
            {
                KEM_LOG_ERROR(MC_CAT, "Unable to construct TFRC extension header");
                return false;
            }
            const KemClock* clock = aba->clock ? aba->clock : KemClockGetMonotonic();
            // Nanoseconds to microseconds, keeping the low 32 bits. The value wraps after about
            // 71.6 minutes (4294967296 microseconds), so a reader may only use differences between
            // such times.
            now = (uint32_t)(uint64_t)(KemClockNow(clock) / 1000);
        }
        uint8_t element[7];
        KemRtpExtensionHeaderEncodeTfrc(element, rtt, now);
        if (!KemRtpExtensionHeaderAddElement(out, tfrcId, element, sizeof element, c->allocator))
        {
            KEM_LOG_ERROR(MC_CAT, "Unable to add TFRC extension header to RTP extension header");
            return false;
        }
    }
    if (ssq)
    {
        uint8_t element[3];
        // A number is drawn from the ABA record only for a real packet; a dummy writes 0, so no
        // number is used up by a header that is not being sent. Drawing happens after the TFRC
        // element is in place, so a failure there costs no number either.
        KemRtpExtensionHeaderEncodeSessionSequence(element, dummy ? 0 : KemAbaNextSessionSequence(aba));
        if (!KemRtpExtensionHeaderAddElement(out, ssqId, element, sizeof element, c->allocator))
        {
            KEM_LOG_ERROR(MC_CAT, "Unable to add session sequence extension header to RTP extension header");
            return false;
        }
    }
    return true;
}

// Puts the extension on the header (none when empty).
bool AttachExtension(KemRtpHeader* header, const KemDataBuffer* extension)
{
    if (extension->length == 0)
    {
        header->extension = false;
        return true;
    }
    return KemRtpHeaderSetExtension(header, KEM_RTP_EXTENSION_PROFILE_ONE_BYTE, extension);
}

} // namespace

// ---- Construction and life ------------------------------------------------------------------

KemMediaConnection* KemMediaConnectionConstructWithOptions(KemMediaConnection* c, const KemMediaConnectionRtpOptions* o,
                                                           const KemConnection* localParameters, const char* cname,
                                                           const char* name, uint32_t localSsrc,
                                                           KemIceMultimediaSession* ice,
                                                           KemRateTracker* receiveRateTracker,
                                                           KemClientMediaSession* session, KemAllocator* allocator)
{
    if (!c || !o || !localParameters || !allocator)
        return nullptr;
    // Members not set below thus start as null or zero, whatever the caller's memory held.
    memset(static_cast<void*>(c), 0, sizeof *c);
    c->allocator = allocator;
    c->session = session;
    c->localSsrc = localSsrc;
    if (!KemStringConstructCStr(&c->cname, cname ? cname : "", allocator))
        return nullptr;
    if (!KemStringConstructCStr(&c->name, name ? name : "", allocator))
    {
        KemStringDestruct(&c->cname);
        return nullptr;
    }
    KemStringConstructDefault(&c->addressText, allocator);
    if (!KemConnectionConstructCopy(&c->localParameters, localParameters))
    {
        KEM_LOG_ERROR(MC_CAT, "KemConnectionConstructCopy failed");
        KemStringDestruct(&c->addressText);
        KemStringDestruct(&c->name);
        KemStringDestruct(&c->cname);
        return nullptr;
    }
    KemMutexConstruct(&c->lock);
    // No extension is written to outgoing packets until the peer's description names its
    // identifiers.
    c->tfrcId = c->sessionSequenceId = c->audioLevelId = KEM_MEDIA_CONNECTION_NO_EXTENSION_ID;
    c->remoteParameters = nullptr;
    // Releases what exists from this point on, in reverse order of construction. Before the mutex
    // is constructed it must not be used, which is why the earlier failures clean up by hand. Once
    // the RTP session exists, that has to be destructed ahead of this.
    auto undoParameters = [c] {
        KemMutexDestruct(&c->lock);
        KemConnectionDestruct(&c->localParameters);
        KemStringDestruct(&c->addressText);
        KemStringDestruct(&c->name);
        KemStringDestruct(&c->cname);
    };
    // The readers of the identifiers we offer; an identifier the one-byte form cannot carry
    // makes the description unusable.
    uint8_t ids[3] = {15, 15, 15};
    if (localParameters->hasExtHeaders || KemVector_KemMediaExtensionHeaderSize(&localParameters->extHeaders))
        for (uint32_t i = 0; i < KemVector_KemMediaExtensionHeaderSize(&c->localParameters.extHeaders); ++i)
        {
            const KemMediaExtensionHeader* h = KemVector_KemMediaExtensionHeaderAt(&c->localParameters.extHeaders, i);
            // An extension that is not known here is skipped with its identifier unchecked; the
            // range below applies to the three known ones.
            const int e = ExtensionOf(&h->uri);
            if (e < 0)
                continue;
            if (h->id < 1 || h->id > 14)
            {
                KEM_LOG_ERROR(MC_CAT, "mc=%p: Extension header %s has identifier %u", (void*)c,
                              KemStringGetCStr(&h->uri), (unsigned)h->id);
                undoParameters();
                return nullptr;
            }
            ids[e] = (uint8_t)h->id;
        }
    bool keyed;
    {
        KemMutexGuard g(&c->lock);
        // Must come before the RTP session is constructed, because that is handed localParameters
        // and needs the keys in it.
        keyed = GenerateSrtpKeysLocked(c);
    }
    if (!keyed)
    {
        undoParameters();
        return nullptr;
    }
    const KemComponent* rtp = FindComponent(&c->localParameters, KemComponentRtp);
    const KemComponent* rtcp = FindComponent(&c->localParameters, KemComponentRtcp);
    const uint32_t profile =
        c->localParameters.profile == KemConnectionProfileAvpf ? KEM_RTCP_PROFILE_AVPF : KEM_RTCP_PROFILE_AVP;
    // A component missing from the local description passes a null address list. The connection
    // gives itself as the session's owner, which is how KemMediaConnectionFromRtpSession finds its
    // way back from a session callback.
    if (!KemRtpSessionConstructFull(&c->rtpSession, profile, o->rtcpMode, o->rtpReceived, o->rtcpReceived, o->event,
                                    o->gatheringComplete, o->connectivityComplete, o->timerManager,
                                    o->regularRtcpInterval, o->defaultClockRate, o->srtpFactory, 25000,
                                    rtp ? &rtp->addresses : nullptr, rtcp ? &rtcp->addresses : nullptr, ice,
                                    &c->localParameters, receiveRateTracker, c, allocator))
    {
        KEM_LOG_ERROR(MC_CAT, "mc=%p: Unable to construct RTP session", (void*)c);
        undoParameters();
        return nullptr;
    }
    // Replaces the described addresses with those the sockets really have. The result is not a
    // condition for success: with ICE there may be no candidate before gathering, and the
    // description then stays as given.
    KemMediaConnectionUpdateLocalParameters(c);
    KemRtcpSession* r = &c->rtpSession.rtcp;
    // The RTCP session has to exist first, as the two SDES items are stored in it for localSsrc.
    // The rate tracker is last in the chain, so when any part fails there is no tracker to
    // destruct.
    if (!KemRtcpSessionSetLocalMemberSdesItem(r, localSsrc, KemRtcpSdesItemCname, &c->cname) ||
        !KemRtcpSessionSetLocalMemberSdesItem(r, localSsrc, KemRtcpSdesItemName, &c->name) ||
        !KemRateTrackerConstruct(&c->sentBitRate, KEM_TIME_NS_PER_S, allocator))
    {
        KemRtpSessionDestruct(&c->rtpSession);
        undoParameters();
        return nullptr;
    }
    if (!KemRateTrackerConstruct(&c->receivedBitRate, KEM_TIME_NS_PER_S, allocator))
    {
        KemRateTrackerDestruct(&c->sentBitRate);
        KemRtpSessionDestruct(&c->rtpSession);
        undoParameters();
        return nullptr;
    }
    // Has to precede RegisterReaders, which writes only the slots in use; an empty slot means that
    // no reader is registered for the identifier.
    memset(&c->extensionParser, 0, sizeof c->extensionParser);
    RegisterReaders(c, ids);
    c->extensionIdMask = 0;
    c->minimumReceiveBuffer = KEM_MEDIA_CONNECTION_MIN_RECEIVE_BUFFER;
    c->statistics.packetsReceived = 0;
    c->statistics.packetsSent = 0;
    c->statistics.roundTripTime = KEM_MEDIA_CONNECTION_INITIAL_RTT_US;
    c->enabled = 0;
    c->ready = false;
    // No precedence has been set on the socket yet, so the first packet that asks for one causes
    // it to be set.
    c->rtpPrecedence = -1;
    return c;
}

// Null is accepted. The memory of c is not released, as it was supplied to the constructor. The
// RTP session goes before the descriptions and the lock, in reverse of how they were built.
void KemMediaConnectionDestruct(KemMediaConnection* c)
{
    if (!c)
        return;
    // Stopping says goodbye for every local member while the peer can still hear it.
    KemRtpSessionStop(&c->rtpSession, kSessionClosed);
    KemRateTrackerDestruct(&c->receivedBitRate);
    KemRateTrackerDestruct(&c->sentBitRate);
    KemRtpSessionDestruct(&c->rtpSession);
    if (c->remoteParameters)
    {
        KemConnectionDestruct(c->remoteParameters);
        // The remote description is the only one on the heap, allocated by
        // KemMediaConnectionSetRemoteParameters; its size has to be given back the same way it was
        // requested.
        KemAllocatorDeallocate(c->allocator, c->remoteParameters, sizeof(KemConnection));
        c->remoteParameters = nullptr;
    }
    KemConnectionDestruct(&c->localParameters);
    KemMutexDestruct(&c->lock);
    KemStringDestruct(&c->addressText);
    KemStringDestruct(&c->name);
    KemStringDestruct(&c->cname);
    c->statistics.packetsReceived = 0;
    c->statistics.packetsSent = 0;
    c->statistics.roundTripTime = 0;
}

KemMediaConnection* KemMediaConnectionFromRtpSession(KemRtpSession* rtpSession)
{
    // Valid only for a session constructed by this class, whose owner is the connection; the cast
    // cannot check that.
    return rtpSession ? static_cast<KemMediaConnection*>(rtpSession->owner) : nullptr;
}

// Applies the peer's description to the RTP session first and stores the copy last, so that the
// old copy is still there to compare addresses with. The session calls are made without the
// connection's lock. With assignPayloadTypes set, the local types are then renumbered to match the
// peer's, which needs the stored copy. The description must hold both an RTP and an RTCP
// component.
bool KemMediaConnectionSetRemoteParameters(KemMediaConnection* c, const KemConnection* remote,
                                           bool assignPayloadTypes)
{
    if (!c || !remote)
        return false;
    {
        KemMutexGuard g(&c->lock);
        // The peer's address may be another one now, so the next reader has to ask the session
        // again.
        KemStringClear(&c->addressText);
    }
    KemRtpSession* s = &c->rtpSession;
    // A far end that offers no credentials does not use ICE: the stream is told so (no texts)
    // and connects its default candidates to the far end's addresses, as plain RTP would.
    const bool remoteIce = remote->hasUsername && remote->hasPassword;
    if (s->usesIce &&
        !KemRtpSessionSetRemoteIceState(s, remoteIce ? KemStringGetCStr(&remote->username) : nullptr,
                                        remoteIce ? KemStringGetCStr(&remote->password) : nullptr,
                                        remoteIce && remote->lite != 0))
    {
        KEM_LOG_ERROR(MC_CAT, "mc=%p: Unable to set the remote ICE state", (void*)c);
        return false;
    }
    const KemComponent* rtp = FindComponent(remote, KemComponentRtp);
    const KemComponent* rtcp = FindComponent(remote, KemComponentRtcp);
    if (!rtp || !rtcp)
    {
        KEM_LOG_ERROR(MC_CAT, "mc=%p: Remote parameters lack an RTP or RTCP component", (void*)c);
        return false;
    }
    if (remote->profile == KemConnectionProfileAvpf && remote->hasExtHeaders)
    {
        // Same order as the indexes from ExtensionOf. These identifiers are the ones to send with;
        // the parser keeps the readers registered for our own offer.
        std::atomic<uint8_t>* targets[3] = {&c->tfrcId, &c->sessionSequenceId, &c->audioLevelId};
        for (uint32_t i = 0; i < KemVector_KemMediaExtensionHeaderSize(&remote->extHeaders); ++i)
        {
            const KemMediaExtensionHeader* h = KemVector_KemMediaExtensionHeaderAt(&remote->extHeaders, i);
            const int e = ExtensionOf(&h->uri);
            // Unknown extensions and identifiers outside 1 to 14 are passed over, while the
            // constructor refuses a local description for the same range error.
            if (e < 0 || h->id < 1 || h->id > 14)
                continue;
            targets[e]->store((uint8_t)h->id);
            // Bit 0 stands for identifier 1, so identifier 3 sets 1 << 2, which is 4. Bits are
            // only added here.
            c->extensionIdMask = (uint16_t)(c->extensionIdMask | (1u << (h->id - 1)));
        }
    }
    bool changed;
    {
        KemMutexGuard g(&c->lock);
        // Without a stored remote description, as on the first call, both pointers are null and
        // the destinations count as changed.
        const KemComponent* oldRtp = c->remoteParameters ? FindComponent(c->remoteParameters, KemComponentRtp) : nullptr;
        const KemComponent* oldRtcp =
            c->remoteParameters ? FindComponent(c->remoteParameters, KemComponentRtcp) : nullptr;
        changed = !oldRtp || !oldRtcp || !SameAddresses(&oldRtp->addresses, &rtp->addresses) ||
                  !SameAddresses(&oldRtcp->addresses, &rtcp->addresses);
    }
    // Kept so that the flag has its earlier value again if the new destinations are refused.
    const uint8_t wasChanged = c->destinationsChanged;
    if (!KemRtpSessionSetDestinations(s, &rtp->addresses, &rtcp->addresses, remote, nullptr))
    {
        c->destinationsChanged = wasChanged;
        KEM_LOG_ERROR(MC_CAT, "mc=%p: Unable to set the destinations", (void*)c);
        return false;
    }
    c->destinationsChanged = changed ? 1 : 0;
    if (changed)
    {
        uint32_t size = 0;
        // The buffer is only ever raised to the minimum: a larger one stays, and if the size
        // cannot be read it is left alone. This is checked only when the destinations changed.
        if (KemRtpSessionGetRtpReceiveBufferSize(s, &size) && size < c->minimumReceiveBuffer)
            KemRtpSessionSetRtpReceiveBufferSize(s, c->minimumReceiveBuffer);
    }
    KemMutexGuard g(&c->lock);
    if (!c->remoteParameters)
    {
        // Allocated on the first call and reused by assignment afterwards. If the copy fails, the
        // pointer goes back to null, since other functions take a non-null pointer to mean a
        // complete description.
        void* memory = KemAllocatorAllocate(c->allocator, sizeof(KemConnection));
        if (!memory)
            return false;
        c->remoteParameters = static_cast<KemConnection*>(memory);
        if (!KemConnectionConstructCopy(c->remoteParameters, remote))
        {
            KemAllocatorDeallocate(c->allocator, memory, sizeof(KemConnection));
            c->remoteParameters = nullptr;
            return false;
        }
    }
    else if (!KemConnectionAssign(c->remoteParameters, remote))
        return false;
    return !assignPayloadTypes || AssignPayloadTypesLocked(c);
}

// Copies what the session knows about itself (bound addresses or ICE candidates, and the ICE
// credentials) into the local description. It works on a copy in three steps: read under the
// connection's lock, fill under the session's lock, write back under the connection's lock. If one
// component cannot be filled, nothing is written back and the description stays as it was.
bool KemMediaConnectionUpdateLocalParameters(KemMediaConnection* c)
{
    KemVector_KemComponent components;
    {
        KemMutexGuard g(&c->lock);
        if (!KemVector_KemComponentConstructCopy(&components, &c->localParameters.components))
            return false;
    }
    KemRtpSession* s = &c->rtpSession;
    bool ok = true;
    KemString fragment, password;
    KemStringConstructDefault(&fragment, c->allocator);
    KemStringConstructDefault(&password, c->allocator);
    bool lite = false;
    KemMutexLock(&s->lock);
    for (uint32_t i = 0; ok && i < KemVector_KemComponentSize(&components); ++i)
    {
        KemComponent* k = KemVector_KemComponentAt(&components, i);
        // A component without addresses, or with an identifier beyond RTCP, stays as described and
        // does not make the update fail.
        if (KemVector_KemTransportAddressEmpty(&k->addresses) || k->id > KemComponentRtcp)
            continue;
        KemVector_KemTransportAddress addresses;
        KemVector_KemTransportAddressConstructDefault(&addresses, c->allocator);
        if (s->usesIce)
            // Before gathering found a valid candidate the description keeps what it had.
            ok = s->iceBuilt && KemIceMediaStreamGetLocalCandidates(&s->ice, k->id + 1, &addresses, true) &&
                 !KemVector_KemTransportAddressEmpty(&addresses);
        else
        {
            KemTransportSocket* socket = k->id == KemComponentRtp ? s->rtpSocket : s->rtcpSocket;
            KemTransportAddress a;
            ok = socket && KemTransportSocketGetLocalAddress(socket, &a);
            if (ok)
            {
                // An address that carries a connection mode is accepted only when the mode is
                // active; one without a mode always passes.
                ok = !(a.presence & KEM_TRANSPORT_ADDRESS_CONNECTION_MODE) ||
                     a.connectionMode == KemTransportAddressConnectionModeActive;
                ok = ok && KemVector_KemTransportAddressPushBack(&addresses, &a);
                KemTransportAddressDestruct(&a);
            }
        }
        ok = ok && KemComponentSetAddresses(k, &addresses);
        KemVector_KemTransportAddressDestruct(&addresses);
    }
    // Credentials are read under the same hold of the session's lock as the candidates, so the two
    // belong together.
    if (ok && s->usesIce)
        ok = s->iceBuilt && KemIceMediaStreamGetLocalIceState(&s->ice, &fragment, &password, &lite);
    KemMutexUnlock(&s->lock);
    if (ok)
    {
        KemMutexGuard g(&c->lock);
        KemConnection* p = &c->localParameters;
        ok = KemVector_KemComponentAssign(&p->components, &components);
        if (ok && s->usesIce)
        {
            ok = KemStringAssign(&p->username, &fragment) && KemStringAssign(&p->password, &password);
            // Both flags are set together, so the description never claims a user name without a
            // password.
            p->hasUsername = p->hasPassword = ok ? 1 : 0;
            p->lite = lite ? 1 : 0;
        }
    }
    // The password copy is wiped before its memory is released; the fragment is destructed
    // plainly.
    KemStringDestructWiped(&password);
    KemStringDestruct(&fragment);
    KemVector_KemComponentDestruct(&components);
    return ok;
}

// Starts the RTP session again with new SRTP keys and the current local description. The order
// matters: stop, set the SDES items, generate keys, copy the description, start. A false result
// can leave a protected session stopped, since the stop comes first.
bool KemMediaConnectionRestart(KemMediaConnection* c)
{
    KemRtpSession* s = &c->rtpSession;
    KemMutexLock(&s->lock);
    const bool running = s->started;
    // Both are needed for protection: a factory to make SRTP sessions and parameters that ask for
    // it. They are read under the session's lock and acted on after it is released.
    const bool protectedSession = s->srtpFactory && KemRtpSessionWantsSrtp(&s->parameters);
    KemMutexUnlock(&s->lock);
    // New keys reach the SRTP session only when it is built again.
    if (running && protectedSession)
        KemRtpSessionStop(s, kSessionClosed);
    KemRtcpSession* r = &s->rtcp;
    if (!KemRtcpSessionSetLocalMemberSdesItem(r, c->localSsrc, KemRtcpSdesItemCname, &c->cname) ||
        !KemRtcpSessionSetLocalMemberSdesItem(r, c->localSsrc, KemRtcpSdesItemName, &c->name))
        return false;
    KemConnection parameters;
    {
        // Keys and copy are made under one hold of the lock, so the session starts with exactly
        // the keys that the stored description shows.
        KemMutexGuard g(&c->lock);
        KemStringClear(&c->addressText);
        if (!GenerateSrtpKeysLocked(c) || !KemConnectionConstructCopy(&parameters, &c->localParameters))
            return false;
    }
    c->rtpPrecedence = -1; // sockets of a restarted session may be new
    const bool ok = KemRtpSessionStart(s, &parameters);
    KemConnectionDestruct(&parameters);
    if (!ok)
        KEM_LOG_ERROR(MC_CAT, "mc=%p: Unable to restart RTP session", (void*)c);
    return ok;
}

void KemMediaConnectionEnable(KemMediaConnection* c)
{
    SetEnabled(c, true);
}

void KemMediaConnectionDisable(KemMediaConnection* c)
{
    SetEnabled(c, false);
}

bool KemMediaConnectionIsEnabled(KemMediaConnection* c)
{
    KemMutexGuard g(&c->lock);
    return c->enabled != 0;
}

// Disables, then stops the session. It may be started again through KemMediaConnectionRestart, but
// stays disabled until Enable is called.
void KemMediaConnectionStop(KemMediaConnection* c)
{
    KemMediaType type;
    {
        KemMutexGuard g(&c->lock);
        c->enabled = 0;
        type = c->localParameters.type;
    }
    char address[128];
    // Read before the stop, while the session can still tell the peer's address.
    AddressTextForLog(c, address, sizeof address);
    KemRtpSessionStop(&c->rtpSession, kSessionClosed);
    KEM_LOG_DEBUG(MC_CAT, "%s connection to %s has been stopped", KemMediaTypeToString(type), address);
    KemMutexGuard g(&c->lock);
    // The lookup for the log line may just have filled the cache, so it is cleared after the stop
    // and not before.
    KemStringClear(&c->addressText);
}

// A flag without the lock; it is atomic and separate from enabled, and nothing here derives one
// from the other.
void KemMediaConnectionSetReady(KemMediaConnection* c, bool ready)
{
    c->ready.store(ready);
}

bool KemMediaConnectionIsReady(KemMediaConnection* c)
{
    return c->ready.load();
}

// ---- Sending --------------------------------------------------------------------------------

uint32_t KemMediaConnectionSendRtp(KemMediaConnection* c, const KemRtpHeader* header, const KemDataBuffer* extension,
                                   const KemDataBuffer* payload, KemTime sendTime, int32_t precedence, KemAba* aba,
                                   KemVector_KemUlpFecPacketRef* fecList)
{
    // Counted on entry, so the number covers attempts, including those that fail below.
    c->statistics.packetsSent.fetch_add(1, std::memory_order_relaxed);
    KemRtpHeader h;
    if (!KemRtpHeaderConstructCopy(&h, header))
    {
        KEM_LOG_ERROR(MC_CAT, "Unable to construct local copy of RTP header");
        return 0;
    }
    KemDataBuffer ext;
    if (!BuildExtension(c, extension, aba, false, &ext))
    {
        KemDataBufferDestruct(&ext);
        KemRtpHeaderDestruct(&h);
        return 0;
    }
    const bool attached = AttachExtension(&h, &ext);
    KemDataBufferDestruct(&ext);
    if (!attached)
    {
        KEM_LOG_ERROR(MC_CAT, "Unable to add RTP extension header to RTP header");
        KemRtpHeaderDestruct(&h);
        return 0;
    }
    // The socket keeps its precedence: it is set again only when a packet asks for another.
    if (precedence != -1 && c->rtpPrecedence.load(std::memory_order_relaxed) != precedence)
    {
        if (KemRtpSessionSetRtpPrecedence(&c->rtpSession, precedence))
            c->rtpPrecedence.store(precedence, std::memory_order_relaxed);
        else
            KEM_LOG_ERROR(MC_CAT, "Unable to set RTP precedence");
    }
    // Done once the header has its final extension: each FEC packet is told to replace the
    // caller's header with the one actually sent. A failure is only a warning and does not hold
    // back the media packet.
    if (fecList)
        for (uint32_t i = 0; i < KemVector_KemUlpFecPacketRefSize(fecList); ++i)
        {
            KemUlpFecPacket* fec = static_cast<KemUlpFecPacket*>(KemVector_KemUlpFecPacketRefAt(fecList, i)->object);
            if (!fec || !KemUlpFecPacketReplaceHeader(fec, header, &h))
                KEM_LOG_WARNING(MC_CAT, "Unable to update media header for FEC packet");
        }
    const uint32_t payloadLength = payload ? payload->length : 0;
    uint32_t result = 0;
    if (KemRtpSessionSendRtp(&c->rtpSession, &h, payload ? payload->data : nullptr, payloadLength, sendTime))
    {
        // Counts header, payload and a fixed per-packet overhead. With a 24-byte header and 1000
        // bytes of payload that is 1024 plus the overhead; the tracker is fed bits, so the sum
        // times 8.
        result = KemRtpHeaderGetSize(&h) + payloadLength + KEM_MEDIA_CONNECTION_PACKET_OVERHEAD;
        KemRateTrackerUpdateNow(&c->sentBitRate, result * 8);
    }
    KemRtpHeaderDestruct(&h);
    return result;
}

// Changes the given header itself, unlike SendRtp. The zero elements are as long as real ones, so
// the header gets the size it will have when sent with an ABA record, and no session sequence
// number is used.
bool KemMediaConnectionAddDummyExtensionHeaders(KemMediaConnection* c, KemRtpHeader* header,
                                                const KemDataBuffer* extension)
{
    KemDataBuffer ext;
    bool ok = BuildExtension(c, extension, nullptr, true, &ext) && AttachExtension(header, &ext);
    KemDataBufferDestruct(&ext);
    return ok;
}

// ---- Queued packets -------------------------------------------------------------------------

KemMediaConnectionPacket* KemMediaConnectionPacketConstruct(
    KemMediaConnectionPacket* p, KemMediaConnection* connection, uint32_t mediaType, const KemRtpHeader* header,
    const KemDataBuffer* extension, const KemDataBuffer* payload, const KemDataBuffer* extension2,
    const KemMedia* description, const KemVector_KemUlpFecPacketRef* fecList, KemTime sendTime, int32_t precedence,
    bool isIntra, uint16_t sequenceNumber, KemAllocator* allocator)
{
    if (!p || !header || !allocator)
        return nullptr;
    // Leaves the has flags at 0 and the pointers null, which is what Destruct goes by for parts
    // that were not given.
    memset(static_cast<void*>(p), 0, sizeof *p);
    if (!KemRtpHeaderConstructCopy(&p->header, header))
        return nullptr;
    if (description)
    {
        void* memory = KemAllocatorAllocate(allocator, sizeof(KemMedia));
        if (!memory || !KemMediaConstructCopy(static_cast<KemMedia*>(memory), description))
        {
            // Tells the two failures apart: memory is null if the allocation failed, and has to be
            // returned if only the copy did. The cleanup on these paths uses the allocator
            // argument, because p->allocator is set only at the end.
            if (memory)
                KemAllocatorDeallocate(allocator, memory, sizeof(KemMedia));
            KemRtpHeaderDestruct(&p->header);
            return nullptr;
        }
        p->description = static_cast<KemMedia*>(memory);
    }
    if (fecList)
    {
        if (!KemVector_KemUlpFecPacketRefConstructCopy(&p->fecList, fecList))
        {
            if (p->description)
            {
                KemMediaDestruct(p->description);
                KemAllocatorDeallocate(allocator, p->description, sizeof(KemMedia));
            }
            KemRtpHeaderDestruct(&p->header);
            return nullptr;
        }
        p->hasFecList = 1;
    }
    if (extension)
    {
        KemDataBufferConstructCopy(&p->extension, extension);
        p->hasExtension = 1;
    }
    if (extension2)
    {
        KemDataBufferConstructCopy(&p->extension2, extension2);
        p->hasExtension2 = 1;
    }
    if (payload)
        KemDataBufferConstructCopy(&p->payload, payload);
    p->connection = connection;
    p->mediaType = mediaType;
    // Copied out of the header so that the source can be read without opening the header.
    p->ssrc = header->ssrc;
    p->sendTime = sendTime;
    p->precedence = precedence;
    p->isIntra = isIntra ? 1 : 0;
    p->sequenceNumber = sequenceNumber;
    p->allocator = allocator;
    return p;
}

void KemMediaConnectionPacketDestruct(KemMediaConnectionPacket* p)
{
    if (!p)
        return;
    KemRtpHeaderDestruct(&p->header);
    if (p->hasExtension)
        KemDataBufferDestruct(&p->extension);
    if (p->hasExtension2)
        KemDataBufferDestruct(&p->extension2);
    // The payload has no flag: a packet without one destructs the zeroed buffer left by the
    // constructor.
    KemDataBufferDestruct(&p->payload);
    if (p->description)
    {
        KemMediaDestruct(p->description);
        KemAllocatorDeallocate(p->allocator, p->description, sizeof(KemMedia));
        p->description = nullptr;
    }
    if (p->hasFecList)
        KemVector_KemUlpFecPacketRefDestruct(&p->fecList);
    // The flags are cleared so that the optional parts are not taken to be there any more.
    p->hasExtension = p->hasExtension2 = p->hasFecList = 0;
}

// Heap form of the constructor, without a second extension or a media description. The result is
// to be released with KemMediaConnectionPacketDelete, which uses the allocator stored in the
// packet.
KemMediaConnectionPacket* KemMediaConnectionPacketNew(KemMediaConnection* connection, uint32_t mediaType,
                                                      const KemRtpHeader* header, const KemDataBuffer* extension,
                                                      const KemDataBuffer* payload,
                                                      const KemVector_KemUlpFecPacketRef* fecList, KemTime sendTime,
                                                      int32_t precedence, bool isIntra, uint16_t sequenceNumber,
                                                      KemAllocator* allocator)
{
    void* memory = allocator ? KemAllocatorAllocate(allocator, sizeof(KemMediaConnectionPacket)) : nullptr;
    if (!memory)
        return nullptr;
    KemMediaConnectionPacket* p = KemMediaConnectionPacketConstruct(
        static_cast<KemMediaConnectionPacket*>(memory), connection, mediaType, header, extension, payload, nullptr,
        nullptr, fecList, sendTime, precedence, isIntra, sequenceNumber, allocator);
    // The constructor has already taken back its parts, so only the block itself remains to be
    // released.
    if (!p)
        KemAllocatorDeallocate(allocator, memory, sizeof(KemMediaConnectionPacket));
    return p;
}

void KemMediaConnectionPacketDelete(KemMediaConnectionPacket* p)
{
    if (!p)
        return;
    // Fetched before the destructor runs, as the packet should not be read afterwards.
    KemAllocator* allocator = p->allocator;
    KemMediaConnectionPacketDestruct(p);
    KemAllocatorDeallocate(allocator, p, sizeof(KemMediaConnectionPacket));
}

// ---- FIR and NACK ---------------------------------------------------------------------------

bool KemMediaConnectionSendFir(KemMediaConnection* c, uint32_t ssrc)
{
    KemRtcpSession* r = &c->rtpSession.rtcp;
    if (KemRtcpSessionIsFirPending(r, ssrc))
    {
        KEM_LOG_DEBUG(MC_CAT, "mc=%p: Already sending FIR for source %lu", (void*)c, (unsigned long)ssrc);
        return true;
    }
    KEM_LOG_INFO(MC_CAT, "mc=%p: Sending FIR for source %lu", (void*)c, (unsigned long)ssrc);
    if (!KemRtcpSessionSendFir(r, ssrc))
    {
        KEM_LOG_ERROR(MC_CAT, "mc=%p: Sending FIR for source %lu failed", (void*)c, (unsigned long)ssrc);
        return false;
    }
    return true;
}

bool KemMediaConnectionClearFir(KemMediaConnection* c, uint32_t ssrc)
{
    if (!KemRtcpSessionClearFir(&c->rtpSession.rtcp, ssrc))
    {
        KEM_LOG_ERROR(MC_CAT, "mc=%p: Clearing FIR for source %lu failed", (void*)c, (unsigned long)ssrc);
        return false;
    }
    return true;
}

bool KemMediaConnectionIsFirPending(KemMediaConnection* c, uint32_t ssrc)
{
    return KemRtcpSessionIsFirPending(&c->rtpSession.rtcp, ssrc);
}

bool KemMediaConnectionSetNackWindow(KemMediaConnection* c, uint32_t ssrc, uint32_t count)
{
    // NACK is feedback of the AVPF profile (RFC 4585), so under plain AVP the window is refused.
    if (c->rtpSession.rtcp.profile != KEM_RTCP_PROFILE_AVPF)
        return false;
    return KemRtcpSessionSetNackWindow(&c->rtpSession.rtcp, ssrc, count);
}

bool KemMediaConnectionSendNack(KemMediaConnection* c, uint32_t ssrc, uint16_t sequence)
{
    return KemRtcpSessionSendNack(&c->rtpSession.rtcp, ssrc, sequence);
}

bool KemMediaConnectionIsNackPending(KemMediaConnection* c, uint32_t ssrc, uint16_t sequence)
{
    return KemRtcpSessionIsNackPending(&c->rtpSession.rtcp, ssrc, sequence);
}

bool KemMediaConnectionClearNack(KemMediaConnection* c, uint32_t ssrc, uint16_t sequence)
{
    return KemRtcpSessionClearNack(&c->rtpSession.rtcp, ssrc, sequence);
}

bool KemMediaConnectionClearNacks(KemMediaConnection* c, uint32_t ssrc, uint16_t first, uint16_t end)
{
    return KemRtcpSessionClearNacks(&c->rtpSession.rtcp, ssrc, first, end);
}

bool KemMediaConnectionClearNacksBefore(KemMediaConnection* c, uint32_t ssrc, uint16_t sequence)
{
    return KemRtcpSessionClearNacksBefore(&c->rtpSession.rtcp, ssrc, sequence);
}

// Passes on the RTCP session's NACK count for the source; statistic B is its loss fraction.
uint32_t KemMediaConnectionGetNackStatisticA(KemMediaConnection* c, uint32_t ssrc)
{
    return KemRtcpSessionGetNackCount(&c->rtpSession.rtcp, ssrc);
}

uint32_t KemMediaConnectionGetNackStatisticB(KemMediaConnection* c, uint32_t ssrc)
{
    return KemRtcpSessionGetLossFraction(&c->rtpSession.rtcp, ssrc);
}

// True means that nothing more is to be done, which includes the case where the source was kept as
// the last reporting member. Callers must not read it as proof that the source is gone. A null
// reason is sent as an empty text.
bool KemMediaConnectionRemoveLocalSource(KemMediaConnection* c, uint32_t ssrc, const char* reason)
{
    KemRtcpSession* r = &c->rtpSession.rtcp;
    uint32_t own = 0;
    // The member that reports on the peer's sources stays while it is the only one.
    if (KemRtcpSessionGetLocalReceiver(r, &own) && own == ssrc && KemRtcpSessionGetNumLocalMembers(r) < 2)
        return true;
    KemString text;
    KemStringConstructCStr(&text, reason ? reason : "", c->allocator);
    const bool ok = KemRtcpSessionRemoveLocalMember(r, ssrc, &text);
    KemStringDestruct(&text);
    return ok;
}

// ---- Descriptions and accessors -------------------------------------------------------------

bool KemMediaConnectionGetRemoteAddressText(KemMediaConnection* c, KemString* out)
{
    {
        KemMutexGuard g(&c->lock);
        if (KemStringGetLength(&c->addressText))
            return KemStringAssign(out, &c->addressText) != nullptr;
    }
    KemString text;
    KemStringConstructDefault(&text, c->allocator);
    const bool known = ReadRemoteAddressText(c, &text);
    bool ok;
    if (known)
    {
        KemMutexGuard g(&c->lock);
        KemStringAssign(&c->addressText, &text);
        ok = KemStringAssign(out, &text) != nullptr;
    }
    else
        ok = KemStringAssignCStr(out, "unknown") != nullptr;
    KemStringDestruct(&text);
    return ok;
}

// 2 for AVPF, 1 for the other profiles, judged by the local description.
uint32_t KemMediaConnectionGetFeedbackMode(KemMediaConnection* c)
{
    KemMutexGuard g(&c->lock);
    return c->localParameters.profile == KemConnectionProfileAvpf ? 2u : 1u;
}

// The first known name in the list decides: "abafb" gives 1 and "albr" gives 2. A list as built by
// KemMediaConnectionParametersAddFeedback holds both with "abafb" in front and therefore gives 1.
// A null description, or a list with neither name, also gives 1.
uint32_t KemMediaConnectionGetAbaFeedbackMode(const KemConnection* p)
{
    if (!p)
        return 1;
    for (uint32_t i = 0; i < KemVector_KemMediaFeedbackSize(&p->feedbackMessages); ++i)
    {
        const char* name = KemStringGetCStr(&KemVector_KemMediaFeedbackAt(&p->feedbackMessages, i)->name);
        if (KemCStrCompareNoCase(name, "abafb") == 0)
            return 1;
        if (KemCStrCompareNoCase(name, "albr") == 0)
            return 2;
    }
    return 1;
}

void KemMediaConnectionCountReceivedPacket(KemMediaConnection* c)
{
    c->statistics.packetsReceived.fetch_add(1, std::memory_order_relaxed);
}

// Adding one description runs the numbering over the whole list, so the types of earlier entries
// can change too, for instance when the peer's list offers a match.
bool KemMediaConnectionAddMediaDescription(KemMediaConnection* c, const KemMedia* description)
{
    KemMutexGuard g(&c->lock);
    if (!KemVector_KemMediaPushBack(&c->localParameters.receiveMedia, description))
        return false;
    c->localParameters.hasReceiveMedia = 1;
    return AssignPayloadTypesLocked(c);
}

bool KemMediaConnectionSetMediaDescriptions(KemMediaConnection* c, const KemVector_KemMedia* list)
{
    KemMutexGuard g(&c->lock);
    // On the list's own allocator, so that the exchange below cannot fail.
    KemVector_KemMedia copy;
    KemVector_KemMediaConstructDefault(&copy, c->localParameters.receiveMedia.allocator);
    if (!KemVector_KemMediaAssign(&copy, list))
    {
        KemVector_KemMediaDestruct(&copy);
        return false;
    }
    // From here on copy holds the old list, which is kept until the numbering has worked.
    KemVector_KemMediaSwap(&c->localParameters.receiveMedia, &copy);
    const uint8_t had = c->localParameters.hasReceiveMedia;
    c->localParameters.hasReceiveMedia = 1;
    if (AssignPayloadTypesLocked(c))
    {
        KemVector_KemMediaDestruct(&copy);
        return true;
    }
    // Swapping back restores the list as it was, and the flag with it, so a failed call has no
    // effect on the description.
    KemVector_KemMediaSwap(&c->localParameters.receiveMedia, &copy);
    c->localParameters.hasReceiveMedia = had;
    KemVector_KemMediaDestruct(&copy);
    return false;
}

// Numbers again by hand, for callers that passed false for assignPayloadTypes to
// KemMediaConnectionSetRemoteParameters.
bool KemMediaConnectionAssignPayloadTypes(KemMediaConnection* c)
{
    KemMutexGuard g(&c->lock);
    return AssignPayloadTypesLocked(c);
}

// Changes only the stored description. A running SRTP session goes on with its old keys until
// KemMediaConnectionRestart, which generates another set itself.
bool KemMediaConnectionGenerateSrtpKeys(KemMediaConnection* c)
{
    KemMutexGuard g(&c->lock);
    return GenerateSrtpKeysLocked(c);
}

KemMediaType KemMediaConnectionGetMediaType(KemMediaConnection* c)
{
    KemMutexGuard g(&c->lock);
    return c->localParameters.type;
}

// Constructs out, so it must be raw memory and not a live description; after true the caller has
// to destruct it. The copy can be read without the lock.
bool KemMediaConnectionCopyLocalParameters(KemMediaConnection* c, KemConnection* out)
{
    KemMutexGuard g(&c->lock);
    return KemConnectionConstructCopy(out, &c->localParameters) != nullptr;
}

// Follows the same rule for out as the local form, and is false as well when no remote description
// has been set.
bool KemMediaConnectionCopyRemoteParameters(KemMediaConnection* c, KemConnection* out)
{
    KemMutexGuard g(&c->lock);
    return c->remoteParameters && KemConnectionConstructCopy(out, c->remoteParameters) != nullptr;
}

bool KemMediaConnectionHasRemoteParameters(KemMediaConnection* c)
{
    KemMutexGuard g(&c->lock);
    return c->remoteParameters != nullptr;
}

// Points into the connection and is valid only as long as the connection is. The session does its
// own locking; the connection's lock is not taken here.
KemRtpSession* KemMediaConnectionGetRtpSession(KemMediaConnection* c)
{
    return &c->rtpSession;
}

KemRtcpSession* KemMediaConnectionGetRtcpSession(KemMediaConnection* c)
{
    return &c->rtpSession.rtcp;
}

const KemRtpExtensionHeaderParser* KemMediaConnectionGetExtensionParser(KemMediaConnection* c)
{
    return &c->extensionParser;
}

KemRateTracker* KemMediaConnectionGetReceivedBitRate(KemMediaConnection* c)
{
    return &c->receivedBitRate;
}

KemRateTracker* KemMediaConnectionGetSentBitRate(KemMediaConnection* c)
{
    return &c->sentBitRate;
}

// Relaxed order is enough for the counters: each stands alone and no other data is published
// through it.
uint64_t KemMediaConnectionGetPacketsSent(KemMediaConnection* c)
{
    return c->statistics.packetsSent.load(std::memory_order_relaxed);
}

uint64_t KemMediaConnectionGetPacketsReceived(KemMediaConnection* c)
{
    return c->statistics.packetsReceived.load(std::memory_order_relaxed);
}

// Stored for others to read; BuildExtension takes its round-trip time from the ABA record and not
// from here. Until the first call the getter returns the initial value set by the constructor.
void KemMediaConnectionSetRoundTripTime(KemMediaConnection* c, uint32_t roundTripTimeUs)
{
    c->statistics.roundTripTime.store(roundTripTimeUs, std::memory_order_relaxed);
}

uint32_t KemMediaConnectionGetRoundTripTime(KemMediaConnection* c)
{
    return c->statistics.roundTripTime.load(std::memory_order_relaxed);
}

uint8_t KemMediaConnectionGetTfrcId(KemMediaConnection* c)
{
    return c->tfrcId.load();
}

uint8_t KemMediaConnectionGetSessionSequenceId(KemMediaConnection* c)
{
    return c->sessionSequenceId.load();
}

uint8_t KemMediaConnectionGetAudioLevelId(KemMediaConnection* c)
{
    return c->audioLevelId.load();
}

// ---- Building local parameters --------------------------------------------------------------

bool KemMediaConnectionParametersAddLocalExtensionHeaders(KemConnection* p, KemAllocator* allocator)
{
    if (!p->extHeadersEnabled)
        return true;
    struct Entry
    {
        const char* uri;
        uint32_t id;
    };
    const Entry entries[] = {{KEM_RTP_EXTENSION_URI_TFRC, KEM_MEDIA_CONNECTION_TFRC_ID},
                             {KEM_RTP_EXTENSION_URI_SESSION_SEQUENCE, KEM_MEDIA_CONNECTION_SESSION_SEQUENCE_ID},
                             {KEM_RTP_EXTENSION_URI_ENERGY, KEM_MEDIA_CONNECTION_AUDIO_LEVEL_ID}};
    // The audio level is the last entry so that a count of 2 drops it for other media types. A new
    // entry for all types has to go in front of it.
    const uint32_t count = p->type == KemMediaTypeAudio ? 3 : 2;
    KemVector_KemMediaExtensionHeader list;
    KemVector_KemMediaExtensionHeaderConstructDefault(&list, allocator);
    bool ok = true;
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        KemMediaExtensionHeader h;
        ok = KemMediaExtensionHeaderConstruct(&h, entries[i].uri, entries[i].id, KemMediaDirectionSendRecv,
                                              allocator) != nullptr;
        if (ok)
        {
            ok = KemVector_KemMediaExtensionHeaderPushBack(&list, &h);
            KemMediaExtensionHeaderDestruct(&h);
        }
    }
    // The description is changed only with a complete list; if one entry fails, it keeps what it
    // had.
    ok = ok && KemConnectionSetExtHeaders(p, &list);
    KemVector_KemMediaExtensionHeaderDestruct(&list);
    return ok;
}

// Applies only to AVPF; other profiles succeed without change. It sets the two session-wide
// messages for every media type and, for video, adds loss and picture requests to each H264
// variant, so the receive descriptions must be filled in before the call.
bool KemMediaConnectionParametersAddFeedback(KemConnection* p, KemAllocator* allocator)
{
    if (p->profile != KemConnectionProfileAvpf)
        return true;
    KemVector_KemMediaFeedback list;
    KemVector_KemMediaFeedbackConstructDefault(&list, allocator);
    // The order counts: KemMediaConnectionGetAbaFeedbackMode goes by the first of the two names
    // that it meets.
    bool ok = AppendFeedback(&list, "abafb", KEM_RTP_EXTENSION_URI_PREFIX, allocator) &&
              AppendFeedback(&list, "albr", KEM_RTP_EXTENSION_URI_PREFIX, allocator) &&
              KemConnectionSetFeedbackMessages(p, &list);
    KemVector_KemMediaFeedbackDestruct(&list);
    if (!ok || p->type != KemMediaTypeVideo)
        return ok;
    for (uint32_t i = 0; ok && i < KemVector_KemMediaSize(&p->receiveMedia); ++i)
    {
        KemMedia* m = KemVector_KemMediaAt(&p->receiveMedia, i);
        const char* name = KemStringGetCStr(&m->name);
        if (KemCStrCompareNoCase(name, "H264-SVC") != 0 && KemCStrCompareNoCase(name, "H264") != 0 &&
            KemCStrCompareNoCase(name, "H264-SVC-Draft02") != 0)
            continue;
        for (const char* f : {"nack", "ccm fir"})
            if (!HasFeedback(&m->feedbackMessages, f))
                ok = ok && AppendFeedback(&m->feedbackMessages, f, nullptr, allocator);
    }
    return ok;
}

// Looks up the fixed number by name, ignoring case, and by clock rate. The rate is needed because
// one name can have several: DVI4 is 5 at 8000, 6 at 16000, 16 at 11025 and 17 at 22050. Without a
// match, as for G722 at 16000, the result is -1 and AssignPayloadTypesLocked takes a dynamic
// number. A null name also gives -1.
int32_t KemRtpGetStaticPayloadType(const char* encodingName, uint32_t clockRate)
{
    // The audio and video encodings with a static payload type at one channel.
    struct Entry
    {
        const char* name;
        uint32_t clockRate;
        int32_t payloadType;
    };
    static const Entry kTable[] = {
        {"PCMU", 8000, 0},   {"GSM", 8000, 3},    {"G723", 8000, 4},   {"DVI4", 8000, 5},  {"DVI4", 16000, 6},
        {"LPC", 8000, 7},    {"PCMA", 8000, 8},   {"G722", 8000, 9},   {"L16", 44100, 11}, {"QCELP", 8000, 12},
        {"CN", 8000, 13},    {"MPA", 90000, 14},  {"G728", 8000, 15},  {"DVI4", 11025, 16}, {"DVI4", 22050, 17},
        {"G729", 8000, 18},  {"CelB", 90000, 25}, {"JPEG", 90000, 26}, {"nv", 90000, 28},  {"H261", 90000, 31},
        {"MPV", 90000, 32},  {"MP2T", 90000, 33}, {"H263", 90000, 34},
    };
    if (!encodingName)
        return -1;
    for (const Entry& e : kTable)
        if (e.clockRate == clockRate && KemCStrCompareNoCase(encodingName, e.name) == 0)
            return e.payloadType;
    return -1;
}

// Maps the session's settings onto the options and leaves the other checks to
// KemMediaConnectionConstructWithOptions; only settings is tested here because it is read here.
// The options live on the stack, so the constructor must take its values out of them and not keep
// the pointer. A new option has to be copied here too, or it reaches the constructor uninitialised
// or at its default.
KemMediaConnection* KemMediaConnectionConstruct(KemMediaConnection* connection,
                                                const KemClientMediaSessionRtpSettings* settings,
                                                const KemConnection* localParameters, const char* cname,
                                                const char* name, uint32_t localSsrc, KemIceMultimediaSession* ice,
                                                KemRateTracker* receiveRateTracker, KemClientMediaSession* session,
                                                KemAllocator* allocator)
{
    if (!settings)
        return nullptr;
    KemMediaConnectionRtpOptions o;
    o.rtcpMode = settings->rtcpMode;
    o.rtpReceived = settings->rtpReceived;
    o.rtcpReceived = settings->rtcpReceived;
    o.event = settings->event;
    o.gatheringComplete = settings->gatheringComplete;
    o.connectivityComplete = settings->connectivityComplete;
    o.timerManager = settings->timerManager;
    o.regularRtcpInterval = settings->regularRtcpInterval;
    o.defaultClockRate = settings->defaultClockRate;
    o.srtpFactory = settings->srtpFactory;
    return KemMediaConnectionConstructWithOptions(connection, &o, localParameters, cname, name, localSsrc, ice,
                                                  receiveRateTracker, session, allocator);
}

// The call-statistics window's view of a local participant. The window's getters of remote
// participants and sources take no local participant, so each entry it holds is a small record
// pairing the object (one reference) with the local participant it came from.
#include <new>

#include "Client/KemClientReceiver.h"
#include "ClientConference/KemClientConference.h"
#include "appframework/KemAppParticipant.h"

namespace
{
// Entries are made by RemoteParticipants and RemoteSources, unwrapped by the name, type,
// statistics and decoder getters, and given back by ParticipantsClear or RemoteSourcesClear. The
// object's reference belongs to the entry until that clearing, while lp is a bare pointer without
// a reference, so the local participant has to outlive every entry. Local sources need no such
// record: their vectors hold the source pointers themselves.
struct RemoteEntry
{
    void* object; // KemRemoteParticipant* or KemRemoteSource*, one reference
    KemLocalParticipant* lp;
};

KemLocalParticipant* Lp(void* localParticipant)
{
    return static_cast<KemLocalParticipant*>(localParticipant);
}

// On success the entry takes over the caller's reference to object. On false nothing was kept, the
// entry's memory is already freed, and the caller still owns the reference and must release it.
bool PushEntry(KemVector_KemVoidPtr* out, void* object, KemLocalParticipant* lp)
{
    void* mem = KemAllocatorAllocate(lp->allocator, sizeof(RemoteEntry));
    if (!mem)
        return false;
    RemoteEntry* e = new (mem) RemoteEntry{object, lp};
    void* v = e;
    if (KemVector_KemVoidPtrPushBack(out, &v))
        return true;
    KemAllocatorDeallocate(lp->allocator, mem, sizeof(RemoteEntry));
    return false;
}

// Frees the record only; the object's reference must be dropped before, because the entry is what
// leads to it. The allocator is read out of the entry itself, so the entry must still be intact
// here.
void FreeEntry(RemoteEntry* e)
{
    KemAllocatorDeallocate(e->lp->allocator, e, sizeof(RemoteEntry));
}

KemRemoteParticipant* ParticipantOf(void* entry)
{
    return static_cast<KemRemoteParticipant*>(static_cast<RemoteEntry*>(entry)->object);
}

KemRemoteSource* SourceOf(void* entry)
{
    return static_cast<KemRemoteSource*>(static_cast<RemoteEntry*>(entry)->object);
}

KemClientMediaSession* MediaSession(void* lp)
{
    return KemLocalParticipantGetMediaSession(Lp(lp));
}

void LocalSources(void* lp, KemVector_KemVoidPtr* out)
{
    KemLocalParticipant* p = Lp(lp);
    KemMutexGuard g(&p->lock);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&p->localSources); ++i)
    {
        void* s = *KemVector_KemVoidPtrAt(&p->localSources, i);
        // The reference is taken only for a source that was stored, since LocalSourcesClear drops
        // one per stored pointer. A source whose push fails is just missing from the window's
        // list.
        if (KemVector_KemVoidPtrPushBack(out, &s))
            KemLocalSourceImplAddReference(static_cast<KemLocalSource*>(s));
    }
}

const char* LocalSourceName(void* s)
{
    return KemStringGetCStr(&static_cast<KemLocalSource*>(s)->description.name);
}

uint32_t LocalSourceType(void* s)
{
    return (uint32_t) static_cast<KemLocalSource*>(s)->description.type;
}

bool LocalSourceStatistics(void* s, KemClientStatisticsSend* out)
{
    KemLocalSourceStatistics st;
    if (!KemLocalSourceGetStatistics(static_cast<KemLocalSource*>(s), &st))
        return false;
    // The local source reports a single frame rate, so the sampled and the encoded figure always
    // show the same number.
    out->sampledFrameRate = st.frameRate;
    out->encodedFrameRate = st.frameRate;
    out->width = st.width;
    out->height = st.height;
    out->firCount = st.sent.firsAccepted;
    out->nackCount = st.sent.nacksReceived;
    out->intraFrames = st.sent.intraStartPackets;
    out->roundTripTime = st.sent.roundTripTime;
    out->bitRate = st.bitRate;
    return true;
}

bool LocalSourceEncoderMedia(void* s, KemMedia* out)
{
    KemMedia m;
    if (!KemLocalSourceGetEncoderMedia(static_cast<KemLocalSource*>(s), &m))
        return false;
    // m is a constructed copy once the getter has succeeded, so it is destructed whether or not
    // the assignment to out worked; on the early return above there is nothing to destruct.
    bool ok = KemMediaAssign(out, &m) != nullptr;
    KemMediaDestruct(&m);
    return ok;
}

void LocalSourcesClear(KemVector_KemVoidPtr* v)
{
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(v); ++i)
        KemLocalSourceImplRemoveReference(static_cast<KemLocalSource*>(*KemVector_KemVoidPtrAt(v, i)));
    KemVector_KemVoidPtrClear(v);
}

void RemoteParticipants(void* lp, KemVector_KemVoidPtr* out)
{
    KemVector_KemVoidPtr all;
    KemVector_KemVoidPtrConstructDefault(&all, Lp(lp)->allocator);
    // Each pointer arrives with a reference, which moves into an entry or, when the entry cannot
    // be made, is released at once. Destructing the vector afterwards therefore drops no
    // reference.
    KemLocalParticipantGetRemoteParticipants(Lp(lp), &all);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&all); ++i)
    {
        void* p = *KemVector_KemVoidPtrAt(&all, i);
        if (!PushEntry(out, p, Lp(lp)))
            KemRemoteParticipantRelease(static_cast<KemRemoteParticipant*>(p));
    }
    KemVector_KemVoidPtrDestruct(&all);
}

const char* ParticipantName(void* entry)
{
    return KemRemoteParticipantGetDisplayName(ParticipantOf(entry));
}

void RemoteSources(void* entry, KemVector_KemVoidPtr* out)
{
    KemRemoteParticipant* p = ParticipantOf(entry);
    KemLocalParticipant* lp = static_cast<RemoteEntry*>(entry)->lp;
    KemVector_KemVoidPtr copy;
    KemVector_KemVoidPtrConstructDefault(&copy, lp->allocator);
    // The sources are asked of the local participant stored in the entry, because the window
    // passes only the participant entry. References move on as in RemoteParticipants.
    KemLocalParticipantGetRemoteSources(lp, p, &copy);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&copy); ++i)
    {
        void* s = *KemVector_KemVoidPtrAt(&copy, i);
        if (!PushEntry(out, s, lp))
            KemRemoteSourceRelease(static_cast<KemRemoteSource*>(s));
    }
    KemVector_KemVoidPtrDestruct(&copy);
}

void ParticipantsClear(KemVector_KemVoidPtr* v)
{
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(v); ++i)
    {
        RemoteEntry* e = static_cast<RemoteEntry*>(*KemVector_KemVoidPtrAt(v, i));
        // The release comes before FreeEntry because the object pointer is read from the entry.
        KemRemoteParticipantRelease(static_cast<KemRemoteParticipant*>(e->object));
        FreeEntry(e);
    }
    KemVector_KemVoidPtrClear(v);
}

const char* RemoteSourceName(void* entry)
{
    return KemStringGetCStr(&SourceOf(entry)->source.name);
}

uint32_t RemoteSourceType(void* entry)
{
    return (uint32_t)SourceOf(entry)->source.type;
}

bool RemoteSourceStatistics(void* entry, KemClientStatisticsReceive* out)
{
    KemClientReceiverStatistics st;
    if (!KemLocalParticipantGetRemoteSourceStatistics(static_cast<RemoteEntry*>(entry)->lp, SourceOf(entry), &st))
        return false;
    *out = KemClientStatisticsReceive{};
    // Figures the receiver does not supply keep the zero set above. The delivered rate is shown as
    // decoded and the delivered full-frame rate as displayed. When the getter fails, out is left
    // untouched.
    out->firCount = st.firsSent;
    out->nackCount = st.nacksSent;
    out->packetCount = st.packetsReceived;
    out->receivedFrameRate = st.frameRate;
    out->decodedFrameRate = st.deliveredFrameRate;
    out->displayedFrameRate = st.deliveredFullFrameRate;
    out->bitRate = st.bitRate;
    out->width = st.width;
    out->height = st.height;
    out->concealedCount = st.concealedPackets;
    out->fecCount = st.fecRecovered;
    return true;
}

bool RemoteSourceDecoderMedia(void* entry, KemMedia* out)
{
    KemMedia m;
    if (!KemLocalParticipantGetDecoderMedia(static_cast<RemoteEntry*>(entry)->lp, SourceOf(entry), &m))
        return false;
    bool ok = KemMediaAssign(out, &m) != nullptr;
    KemMediaDestruct(&m);
    return ok;
}

void RemoteSourcesClear(KemVector_KemVoidPtr* v)
{
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(v); ++i)
    {
        RemoteEntry* e = static_cast<RemoteEntry*>(*KemVector_KemVoidPtrAt(v, i));
        // These entries hold sources, so they need the source release; passing a vector of
        // participant entries here would release them as the wrong type, and void pointers let the
        // compiler accept it.
        KemRemoteSourceRelease(static_cast<KemRemoteSource*>(e->object));
        FreeEntry(e);
    }
    KemVector_KemVoidPtrClear(v);
}

// The initialisers are matched to the table's members by position. Several functions share one
// signature, such as LocalSourceName, ParticipantName and RemoteSourceName, so two swapped entries
// would still compile and show wrong data.
constexpr KemClientStatisticsServices kServices = {
    &MediaSession,       &LocalSources,     &LocalSourceName,          &LocalSourceType,
    &LocalSourceStatistics, &LocalSourceEncoderMedia, &LocalSourcesClear, &RemoteParticipants,
    &ParticipantName,    &RemoteSources,    &ParticipantsClear,        &RemoteSourceName,
    &RemoteSourceType,   &RemoteSourceStatistics, &RemoteSourceDecoderMedia, &RemoteSourcesClear,
};
} // namespace

const KemClientStatisticsServices* KemAppParticipantStatisticsServices()
{
    // The table is a constant with static lifetime: callers share it and never free it.
    return &kServices;
}

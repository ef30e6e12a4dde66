// The far end of a call as the local participant follows it: its capabilities (sources,
// data ids, conference flag), the point-to-point peer with its sources, generic data both
// ways, and this side's sources, products and capabilities.
#include <cstring>
#include <string>

#include "Os/KemLog.h"
#include "appframework/call/KemLocalParticipantInternal.h"

using namespace kem_local_participant;

namespace
{
bool StillPeer(KemLocalParticipant* lp, KemRemoteParticipant* p)
{
    KemMutexGuard g(&lp->lock);
    return lp->peer == p;
}

struct HandlerEntry
{
    KemLocalParticipantGenericDataFunc handler;
    void* userData;
};

void ReleaseSources(KemVector_KemVoidPtr* v)
{
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(v); ++i)
        KemRemoteSourceRelease(static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(v, i)));
    KemVector_KemVoidPtrDestruct(v);
}

KemRemoteSource* SourceAt(const KemVector_KemVoidPtr* v, uint32_t i)
{
    return static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(v, i));
}

void OnSourceDestroyed(void* context, KemRemoteParticipant* p, void* data)
{
    KemLocalParticipant* lp = static_cast<KemLocalParticipant*>(context);
    Callbacks cb = GetCallbacks(lp);
    if (cb.remoteSourceDestroyed)
        cb.remoteSourceDestroyed(lp, p, data, lp->userData);
}

bool ValidDataId(const char* id)
{
    return id && *id && strlen(id) <= KEM_LOCAL_PARTICIPANT_MAX_DATA_ID;
}

// Under the lock: the far end's data ids join the known ones (never removed), bounded.
void LearnDataIds(KemLocalParticipant* lp, const KemVector_KemString* ids)
{
    for (const KemString* id = ids->begin; id != ids->end; ++id)
    {
        if (!ValidDataId(KemStringGetCStr(id)) || KemStringGetLength(id) != strlen(KemStringGetCStr(id)))
        {
            KEM_LOG_WARNING(Category(), "Ignoring a generic data id of %u bytes from the far end",
                            KemStringGetLength(id));
            continue;
        }
        if (KemUnordered_KemString__KemVoidPtrFind(&lp->peerDataIds, id) !=
            KemUnordered_KemString__KemVoidPtrEnd(&lp->peerDataIds))
            continue;
        if (KemUnordered_KemString__KemVoidPtrSize(&lp->peerDataIds) >= KEM_LOCAL_PARTICIPANT_MAX_PEER_DATA_IDS)
        {
            KEM_LOG_WARNING(Category(), "Ignoring generic data id \"%s\": the far end advertised more than %u",
                            KemStringGetCStr(id), KEM_LOCAL_PARTICIPANT_MAX_PEER_DATA_IDS);
            continue;
        }
        void* none = nullptr;
        KemUnordered_KemString__KemVoidPtrInsert(&lp->peerDataIds, id, &none, nullptr);
    }
}
} // namespace

bool KemLocalParticipantSourcesFromCapabilities(const KemMediaCapabilities* caps, KemVector_KemMediaSource* out,
                                                uint32_t* dropped)
{
    uint32_t skipped = 0;
    bool ok = true;
    if (caps && caps->hasSources)
        for (const KemMediaSource* s = caps->sources.begin; ok && s != caps->sources.end; ++s)
        {
            bool known = s->type <= KemMediaTypeApplication;
            bool repeated = false;
            for (const KemMediaSource* o = out->begin; o != out->end && !repeated; ++o)
                repeated = o->id == s->id;
            if (!known || repeated || KemVector_KemMediaSourceSize(out) >= KEM_LOCAL_PARTICIPANT_MAX_REMOTE_SOURCES)
            {
                ++skipped;
                continue;
            }
            ok = KemVector_KemMediaSourcePushBack(out, s);
        }
    if (skipped)
        KEM_LOG_WARNING(Category(),
                        "Far end described %u sources that were left out (unknown media type, repeated id, or "
                        "more than %u)",
                        skipped, KEM_LOCAL_PARTICIPANT_MAX_REMOTE_SOURCES);
    if (dropped)
        *dropped = skipped;
    return ok;
}

namespace kem_local_participant
{
void PeerUpdateSources(KemLocalParticipant* lp, KemRemoteParticipant* peer, const KemVector_KemMediaSource* list)
{
    KemVector_KemMediaSource none;
    KemVector_KemMediaSourceConstructDefault(&none, lp->allocator);
    KemVector_KemVoidPtr added, changed, removed;
    KemVector_KemVoidPtrConstructDefault(&added, lp->allocator);
    KemVector_KemVoidPtrConstructDefault(&changed, lp->allocator);
    KemVector_KemVoidPtrConstructDefault(&removed, lp->allocator);
    {
        // The peer's sources are the local participant's to guard.
        KemMutexGuard g(&lp->lock);
        KemRemoteParticipantUpdateSources(peer, list ? list : &none, &added, &changed, &removed);
    }
    Callbacks cb = GetCallbacks(lp);
    // A source is reported once its receiver exists, and gone once the receiver is.
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&added); ++i)
        if (RegisterRemoteSource(lp, SourceAt(&added, i)) && cb.remoteSourceAdded)
            cb.remoteSourceAdded(lp, peer, SourceAt(&added, i), lp->userData);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&removed); ++i)
    {
        UnregisterRemoteSource(lp, SourceAt(&removed, i));
        if (cb.remoteSourceRemoved)
            cb.remoteSourceRemoved(lp, peer, SourceAt(&removed, i), lp->userData);
    }
    for (uint32_t i = 0; cb.remoteSourceChanged && i < KemVector_KemVoidPtrSize(&changed); ++i)
        cb.remoteSourceChanged(lp, peer, SourceAt(&changed, i), lp->userData);
    ReleaseSources(&added);
    ReleaseSources(&changed);
    ReleaseSources(&removed);
    KemVector_KemMediaSourceDestruct(&none);
}

bool AddPeerSource(KemLocalParticipant* lp, KemRemoteParticipant* peer, const KemMediaSource* description)
{
    KemVector_KemMediaSource list;
    KemVector_KemMediaSourceConstructDefault(&list, lp->allocator);
    bool ok = true;
    {
        KemMutexGuard g(&lp->lock);
        for (uint32_t i = 0; ok && i < KemVector_KemVoidPtrSize(&peer->sources); ++i)
        {
            const KemMediaSource* d = &SourceAt(&peer->sources, i)->source;
            ok = d->id != description->id && KemVector_KemMediaSourcePushBack(&list, d);
        }
        ok = ok && KemVector_KemVoidPtrSize(&peer->sources) < KEM_LOCAL_PARTICIPANT_MAX_REMOTE_SOURCES;
    }
    ok = ok && KemVector_KemMediaSourcePushBack(&list, description);
    if (ok)
        PeerUpdateSources(lp, peer, &list);
    KemVector_KemMediaSourceDestruct(&list);
    return ok;
}

void ApplyRemoteCapabilities(KemLocalParticipant* lp, KemScipSessionHandle* s, bool updatePeer, bool initial)
{
    KemMediaCapabilities caps;
    KemMediaCapabilitiesConstruct(&caps, lp->allocator);
    if (!s->ops->GetRemoteCapabilities(s, &caps))
    {
        KemMediaCapabilitiesDestruct(&caps);
        return;
    }
    ApplyRemoteMedia(lp, &caps, initial);
    KemRemoteParticipant* peer = nullptr;
    {
        KemMutexGuard g(&lp->lock);
        if (caps.hasExtensionCommands)
            LearnDataIds(lp, &caps.extensionCommands);
        lp->isConference = caps.focus || lp->isConference;
        if (updatePeer && lp->peer && caps.hasSources)
        {
            peer = lp->peer;
            KemRemoteParticipantAddReference(peer);
        }
    }
    if (peer)
    {
        std::lock_guard<std::recursive_mutex> report(lp->peerReportLock);
        KemVector_KemMediaSource list;
        KemVector_KemMediaSourceConstructDefault(&list, lp->allocator);
        if (StillPeer(lp, peer) && KemLocalParticipantSourcesFromCapabilities(&caps, &list, nullptr))
            PeerUpdateSources(lp, peer, &list);
        KemVector_KemMediaSourceDestruct(&list);
        KemRemoteParticipantRelease(peer);
    }
    KemMediaCapabilitiesDestruct(&caps);
}

bool SetUpPeer(KemLocalParticipant* lp, KemScipSessionHandle* s)
{
    KemString name, text;
    KemStringConstructDefault(&name, lp->allocator);
    KemStringConstructDefault(&text, lp->allocator);
    s->ops->GetRemoteDisplayText(s, &name);
    s->ops->GetRemoteUri(s, &text);
    KemUri uri;
    KemRemoteParticipant* p = nullptr;
    if (KemUriConstructCStr(&uri, KemStringGetCStr(&text), lp->allocator))
    {
        p = KemRemoteParticipantCreate(&uri, KemStringGetCStr(&name), nullptr, nullptr, lp->allocator);
        KemUriDestruct(&uri);
    }
    KemStringDestruct(&name);
    KemStringDestruct(&text);
    if (!p)
        return false;
    p->sourceDestroyed = OnSourceDestroyed;
    p->sourceDestroyedContext = lp;
    for (const KemUri* u = lp->localUris.begin; u != lp->localUris.end && !p->isLocal; ++u)
        p->isLocal = KemUriEqual(u, &p->uri);
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnected || lp->peer)
        {
            // The call ended (or has its peer) meanwhile: nothing to follow.
            KemRemoteParticipantRelease(p);
            return true;
        }
        lp->peer = p;
        KemRemoteParticipantAddReference(p); // ours for the calls below
    }
    // The call may end meanwhile on another thread: its end tells of the peer's leaving only
    // after this, and nothing is told here once it has taken the peer.
    std::lock_guard<std::recursive_mutex> report(lp->peerReportLock);
    if (!StillPeer(lp, p))
    {
        KemRemoteParticipantRelease(p);
        return true;
    }
    Callbacks cb = GetCallbacks(lp);
    if (cb.participantJoined)
        cb.participantJoined(lp, p, lp->userData);
    KemMediaCapabilities caps;
    KemMediaCapabilitiesConstruct(&caps, lp->allocator);
    if (s->ops->GetRemoteCapabilities(s, &caps))
    {
        KemVector_KemMediaSource list;
        KemVector_KemMediaSourceConstructDefault(&list, lp->allocator);
        if (caps.hasSources && KemLocalParticipantSourcesFromCapabilities(&caps, &list, nullptr))
            PeerUpdateSources(lp, p, &list);
        KemVector_KemMediaSourceDestruct(&list);
        if (!caps.showRequests)
        {
            // A far end that sends no show requests sees every source at once.
            KemVector_KemVoidPtr mine;
            KemVector_KemVoidPtrConstructDefault(&mine, lp->allocator);
            {
                KemMutexGuard g(&lp->lock);
                for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&lp->localSources); ++i)
                {
                    void* v = *KemVector_KemVoidPtrAt(&lp->localSources, i);
                    if (KemVector_KemVoidPtrPushBack(&mine, &v))
                        KemLocalSourceImplAddReference(static_cast<KemLocalSource*>(v));
                }
            }
            for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&mine); ++i)
            {
                KemLocalSource* ls = static_cast<KemLocalSource*>(*KemVector_KemVoidPtrAt(&mine, i));
                if (cb.localSourceShown)
                    cb.localSourceShown(lp, ls, 0, 0, 0, lp->userData);
                StartSending(lp, ls, 0, 0, 0);
                KemLocalSourceImplRemoveReference(ls);
            }
            KemVector_KemVoidPtrDestruct(&mine);
        }
    }
    KemMediaCapabilitiesDestruct(&caps);
    KemRemoteParticipantRelease(p);
    return true;
}

void ClearHandlers(KemLocalParticipant* lp)
{
    std::lock_guard<std::mutex> g(lp->handlersLock);
    for (auto* n = KemUnordered_KemString__KemVoidPtrBegin(&lp->handlers);
         n != KemUnordered_KemString__KemVoidPtrEnd(&lp->handlers); n = KemUnordered_KemString__KemVoidPtrNext(n))
        KemAllocatorDeallocate(lp->allocator, n->value.second, (uint32_t)sizeof(HandlerEntry));
    KemUnordered_KemString__KemVoidPtrClear(&lp->handlers);
}
} // namespace kem_local_participant

bool KemLocalParticipantRegisterGenericDataCallback(KemLocalParticipant* lp, const char* dataId,
                                                    KemLocalParticipantGenericDataFunc handler, void* userData)
{
    if (!ValidDataId(dataId))
        return false;
    KemString key;
    if (!KemStringConstructCStr(&key, dataId, lp->allocator))
        return false;
    HandlerEntry* e = static_cast<HandlerEntry*>(KemAllocatorAllocate(lp->allocator, (uint32_t)sizeof(HandlerEntry)));
    bool ok = e != nullptr;
    if (ok)
    {
        e->handler = handler;
        e->userData = userData;
        std::lock_guard<std::mutex> g(lp->handlersLock);
        auto* old = KemUnordered_KemString__KemVoidPtrFind(&lp->handlers, &key);
        if (old != KemUnordered_KemString__KemVoidPtrEnd(&lp->handlers))
        {
            KemAllocatorDeallocate(lp->allocator, old->value.second, (uint32_t)sizeof(HandlerEntry));
            old->value.second = e;
        }
        else
        {
            void* v = e;
            bool inserted = false;
            KemUnordered_KemString__KemVoidPtrInsert(&lp->handlers, &key, &v, &inserted);
            if (!inserted)
            {
                KemAllocatorDeallocate(lp->allocator, e, (uint32_t)sizeof(HandlerEntry));
                ok = false;
            }
        }
    }
    KemStringDestruct(&key);
    // A call in progress learns of the new id at once.
    if (ok)
        KemLocalParticipantPushCapabilities(lp);
    return ok;
}

void KemLocalParticipantGetGenericDataTypes(KemLocalParticipant* lp, KemVector_KemString* out)
{
    std::lock_guard<std::mutex> g(lp->handlersLock);
    for (auto* n = KemUnordered_KemString__KemVoidPtrBegin(&lp->handlers);
         n != KemUnordered_KemString__KemVoidPtrEnd(&lp->handlers); n = KemUnordered_KemString__KemVoidPtrNext(n))
        KemVector_KemStringPushBack(out, &n->value.first);
}

bool KemLocalParticipantPeerAcceptsDataId(KemLocalParticipant* lp, const char* dataId)
{
    KemMutexGuard g(&lp->lock);
    KemString key;
    if (!KemStringConstructCStr(&key, dataId ? dataId : "", lp->allocator))
        return false;
    bool found = KemUnordered_KemString__KemVoidPtrFind(&lp->peerDataIds, &key) !=
                 KemUnordered_KemString__KemVoidPtrEnd(&lp->peerDataIds);
    KemStringDestruct(&key);
    return found;
}

uint32_t KemLocalParticipantSendGenericData(KemLocalParticipant* lp, const char* dataId, const char* body,
                                            uint32_t length)
{
    Guard in(lp);
    if (!in)
        return 2;
    if (!ValidDataId(dataId) || (!body && length) || length > KEM_LOCAL_PARTICIPANT_MAX_GENERIC_BODY ||
        (body && memchr(body, 0, length)))
    {
        KEM_LOG_WARNING(Category(), "Generic data not sent: bad id or body of %u bytes", length);
        return 3;
    }
    KemScipSessionHandle* s;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnected || !lp->session)
            return 2;
        s = lp->session;
        KemScipSessionAddReference(s);
    }
    // The far end's ids are read under the lock: the signalling thread adds to them.
    uint32_t result = 1;
    if (KemLocalParticipantPeerAcceptsDataId(lp, dataId))
    {
        std::string text(body ? body : "", length);
        result = s->ops->SendGenericCommand(s, dataId, text.c_str()) ? 0 : 3;
    }
    KemScipSessionRelease(s);
    return result;
}

bool KemLocalParticipantOnGenericData(KemLocalParticipant* lp, KemScipSessionHandle*, const char* dataId,
                                      const char* body, uint32_t length)
{
    Guard in(lp);
    if (!in)
        return false;
    if (!ValidDataId(dataId) || length > KEM_LOCAL_PARTICIPANT_MAX_GENERIC_BODY)
    {
        KEM_LOG_WARNING(Category(), "Dropping generic data with an id of %u bytes and a body of %u bytes",
                        dataId ? (uint32_t)strlen(dataId) : 0u, length);
        return false;
    }
    KemLocalParticipantGenericDataFunc fn = nullptr;
    void* ud = nullptr;
    bool found = false;
    {
        KemString key;
        if (!KemStringConstructCStr(&key, dataId, lp->allocator))
            return false;
        std::lock_guard<std::mutex> g(lp->handlersLock);
        auto* n = KemUnordered_KemString__KemVoidPtrFind(&lp->handlers, &key);
        if (n != KemUnordered_KemString__KemVoidPtrEnd(&lp->handlers))
        {
            found = true;
            fn = static_cast<HandlerEntry*>(n->value.second)->handler;
            ud = static_cast<HandlerEntry*>(n->value.second)->userData;
        }
        KemStringDestruct(&key);
    }
    if (!found)
    {
        KEM_LOG_INFO(Category(), "No handler for generic data \"%s\"", dataId);
        return false;
    }
    return fn ? fn(dataId, body, length, ud, lp) : true;
}

uint32_t KemLocalParticipantAddLocalSource(KemLocalParticipant* lp, KemLocalSource* source)
{
    {
        KemMutexGuard g(&lp->lock);
        void* v = source;
        if (!KemVector_KemVoidPtrPushBack(&lp->localSources, &v))
            return 4;
        // The last reference may go on a media thread while the source is added again.
        KemMutexGuard sg(&source->lock);
        source->description.id = lp->nextSourceId;
        source->description.secondaryId = lp->nextSourceId + 1;
        source->description.hasSecondaryId = 1;
        source->description.enabled = 1;
        lp->nextSourceId += 2;
    }
    uint32_t code = RegisterLocalSource(lp, source);
    if (code != 0)
    {
        KemMutexGuard g(&lp->lock);
        for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&lp->localSources); ++i)
            if (*KemVector_KemVoidPtrAt(&lp->localSources, i) == source)
            {
                KemVector_KemVoidPtrErase(&lp->localSources, KemVector_KemVoidPtrAt(&lp->localSources, i));
                break;
            }
        return code;
    }
    KemLocalSourceImplAddReference(source);
    KemLocalParticipantPushCapabilities(lp);
    return 0;
}

void KemLocalParticipantRemoveLocalSource(KemLocalParticipant* lp, KemLocalSource* source)
{
    bool removed = false;
    {
        KemMutexGuard g(&lp->lock);
        for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&lp->localSources) && !removed; ++i)
            if (*KemVector_KemVoidPtrAt(&lp->localSources, i) == source)
            {
                KemVector_KemVoidPtrErase(&lp->localSources, KemVector_KemVoidPtrAt(&lp->localSources, i));
                removed = true;
            }
    }
    if (!removed)
        return;
    UnregisterLocalSource(lp, source);
    KemLocalSourceImplRemoveReference(source);
    KemLocalParticipantPushCapabilities(lp);
}

bool KemLocalParticipantFindLocalSource(KemLocalParticipant* lp, uint32_t id, KemLocalSource** out)
{
    KemMutexGuard g(&lp->lock);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&lp->localSources); ++i)
    {
        KemLocalSource* s = static_cast<KemLocalSource*>(*KemVector_KemVoidPtrAt(&lp->localSources, i));
        if (s->description.id == id)
        {
            KemLocalSourceImplAddReference(s);
            *out = s;
            return true;
        }
    }
    return false;
}

bool KemLocalParticipantAddProduct(KemLocalParticipant* lp, const char* name, const char* value)
{
    if (!KemLocalParticipantIsProductText(name) || !KemLocalParticipantIsProductText(value))
        return false;
    KemPair_KemString__KemString pair;
    if (!KemStringConstructCStr(&pair.first, name, lp->allocator))
        return false;
    if (!KemStringConstructCStr(&pair.second, value, lp->allocator))
    {
        KemStringDestruct(&pair.first);
        return false;
    }
    bool ok;
    {
        KemMutexGuard g(&lp->lock);
        ok = KemVector_KemPair_KemString__KemStringPushBack(&lp->products, &pair);
    }
    KemStringDestruct(&pair.first);
    KemStringDestruct(&pair.second);
    return ok;
}

bool KemLocalParticipantPushCapabilities(KemLocalParticipant* lp)
{
    KemScipSessionHandle* s;
    KemVector_KemMediaSource sources;
    KemVector_KemMediaSourceConstructDefault(&sources, lp->allocator);
    {
        KemMutexGuard g(&lp->lock);
        s = lp->session;
        if (!s)
        {
            KemVector_KemMediaSourceDestruct(&sources);
            return true;
        }
        KemScipSessionAddReference(s);
        for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&lp->localSources); ++i)
            KemVector_KemMediaSourcePushBack(
                &sources, &static_cast<KemLocalSource*>(*KemVector_KemVoidPtrAt(&lp->localSources, i))->description);
    }
    KemVector_KemConnection connections;
    KemVector_KemConnectionConstructDefault(&connections, lp->allocator);
    uint32_t receiveBandwidth = 0;
    bool withConnections = GetMediaConnections(lp, &connections, &receiveBandwidth);
    KemMediaCapabilities caps;
    if (KemMediaCapabilitiesConstructFrom(&caps, &sources, withConnections ? &connections : nullptr,
                                          receiveBandwidth, 0, lp->allocator))
    {
        caps.numericField = 0xFFFFFFFFu;
        caps.showRequests = 1;
        KemLocalParticipantGetGenericDataTypes(lp, &caps.extensionCommands);
        caps.hasExtensionCommands = KemVector_KemStringSize(&caps.extensionCommands) > 0;
        s->ops->SetLocalCapabilities(s, &caps);
        KemMediaCapabilitiesDestruct(&caps);
    }
    KemVector_KemConnectionDestruct(&connections);
    KemVector_KemMediaSourceDestruct(&sources);
    KemScipSessionRelease(s);
    return true;
}

void KemLocalParticipantOnShowSource(KemLocalParticipant* lp, KemScipSessionHandle*, uint32_t id,
                                     const KemShowParameters* p)
{
    Guard in(lp);
    KemLocalSource* s = nullptr;
    if (!in || !KemLocalParticipantFindLocalSource(lp, id, &s))
        return;
    uint32_t w = 0xFFFFFFFFu, h = 0xFFFFFFFFu, fps = 0xFFFFFFFFu;
    if (p && (p->presence & KemShowParametersWindowSize))
    {
        w = p->windowWidth;
        h = p->windowHeight;
    }
    if (p && (p->presence & KemShowParametersFramesPerSecond))
        fps = p->framesPerSecond;
    if (p)
        KEM_LOG_INFO(Category(), "Showing local source \"%s\". (%ux%u, %u fps)",
                     KemStringGetCStr(&s->description.name), w, h, fps);
    else
        KEM_LOG_INFO(Category(), "Showing local source \"%s\".", KemStringGetCStr(&s->description.name));
    Callbacks cb = GetCallbacks(lp);
    if (cb.localSourceShown)
        cb.localSourceShown(lp, s, w, h, fps, lp->userData);
    StartSending(lp, s, w, h, fps == 0xFFFFFFFFu ? 0 : fps);
    KemLocalSourceImplRemoveReference(s);
}

void KemLocalParticipantOnHideSource(KemLocalParticipant* lp, KemScipSessionHandle*, uint32_t id)
{
    Guard in(lp);
    KemLocalSource* s = nullptr;
    if (!in || !KemLocalParticipantFindLocalSource(lp, id, &s))
        return;
    KEM_LOG_INFO(Category(), "Hiding local source \"%s\".", KemStringGetCStr(&s->description.name));
    Callbacks cb = GetCallbacks(lp);
    if (cb.localSourceHidden)
        cb.localSourceHidden(lp, s, lp->userData);
    StopSending(lp, s);
    KemLocalSourceImplRemoveReference(s);
}

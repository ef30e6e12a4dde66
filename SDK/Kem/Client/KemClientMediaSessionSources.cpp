/*
 * Registers, starts, stops and removes the local and remote sources of a client media session, and
 * passes frames to a local source's encoder. Two maps, guarded by senderLock and receiverLock,
 * lead from an id to a reference-counted sender or receiver. A local source is registered first
 * and then started, which enables its connection and shaper slot and counts it in startedCount;
 * frames are refused unless the source is started. The find functions return a reference that the
 * caller must release, whereas the register functions return a pointer that the map entries keep
 * alive. Receivers of video and application data also pass through decoderCache, which limits how
 * many keep a decoder.
 */
#include "Client/KemClientMediaSessionSources.h"

#include <new>

#include "Audio/KemAudioPcmBuffer.h"
#include "Audio/KemAudioResampler.h"
#include "Audio/KemMediaFrame.h"
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionBitRate.h"
#include "Client/KemClientMediaSessionSend.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemClientSender.h"
#include "Client/KemEncoderPlugIn.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemLog.h"
#include "Rtp/KemRtcpSession.h"

namespace
{

// In the map nodes value.first is the id and value.second the object. A source with a secondary id
// has two nodes pointing at the same object, and each node owns one reference to it.
typedef KemUnorderedNode_KemUint__KemClientSessionSenderRef SenderNode;
typedef KemUnorderedNode_KemUint__KemClientSessionReceiverRef ReceiverNode;
// The cache list stores bare pointers without references, so a receiver must leave the list before
// the references of its map entries are released.
typedef KemListNode_KemClientSessionReceiverRef CacheNode;

// SDES item types.
const uint32_t kSdesCname = 1;
const uint32_t kSdesName = 2;
// The NORM queue's watched measure and value that tell an application encoder about congestion.
const uint32_t kDataCongestionFrames = 2;
// Handed to the connection with each id that is removed when a single local source is
// unregistered.
const char* const kGoodbyeReason = "Source removed";

int Category() { return KemClientMediaSessionGetLogCategory(); }

// Turns the map's end marker into null. The caller must hold senderLock, and the node may be used
// only while that lock is held, since another thread can erase it afterwards.
SenderNode* FindSenderNode(KemClientMediaSession* s, uint32_t id)
{
    SenderNode* n = KemUnordered_KemUint__KemClientSessionSenderRefFind(&s->senders, &id);
    return n == KemUnordered_KemUint__KemClientSessionSenderRefEnd(&s->senders) ? nullptr : n;
}

// The receiver counterpart, with the same rule for receiverLock.
ReceiverNode* FindReceiverNode(KemClientMediaSession* s, uint32_t id)
{
    ReceiverNode* n = KemUnordered_KemUint__KemClientSessionReceiverRefFind(&s->receivers, &id);
    return n == KemUnordered_KemUint__KemClientSessionReceiverRefEnd(&s->receivers) ? nullptr : n;
}

// Inserts id -> value; false when the id is taken or memory runs out (*taken tells which).
template <class Map, class Node, class V>
bool InsertEntry(Map* map, Node* (*insert)(Map*, const uint32_t*, const V*, bool*), Node* end, uint32_t id, V value,
                 bool* taken)
{
    bool inserted = false;
    // Three outcomes: a new node sets inserted; an existing one comes back with inserted false, so
    // *taken becomes true; the end marker means there was no memory, and both stay false. The map
    // does not touch reference counts, so the caller provides the reference that the entry will
    // own.
    Node* n = insert(map, &id, &value, &inserted);
    *taken = !inserted && n != end;
    return inserted;
}

bool InsertSender(KemClientMediaSession* s, uint32_t id, KemClientSender* sender, bool* taken)
{
    return InsertEntry(&s->senders, &KemUnordered_KemUint__KemClientSessionSenderRefInsert,
                       KemUnordered_KemUint__KemClientSessionSenderRefEnd(&s->senders), id,
                       (KemClientSessionSenderRef)sender, taken);
}

bool InsertReceiver(KemClientMediaSession* s, uint32_t id, KemClientReceiver* receiver, bool* taken)
{
    return InsertEntry(&s->receivers, &KemUnordered_KemUint__KemClientSessionReceiverRefInsert,
                       KemUnordered_KemUint__KemClientSessionReceiverRefEnd(&s->receivers), id,
                       (KemClientSessionReceiverRef)receiver, taken);
}

// Falls back for a null text as well as for an empty one, so that a log line names something.
const char* NameOf(const KemString* name, const char* fallback)
{
    const char* text = KemStringGetCStr(name);
    return text && *text ? text : fallback;
}

bool IsVideoOrData(uint32_t type) { return type == KemMediaTypeVideo || type == KemMediaTypeApplication; }

// The data shaper's watcher: tells the source's encoder whether two frames or more wait.
void OnDataCongestion(void* data, uint32_t, bool crossed)
{
    // The sender arrives as a bare pointer without a reference of its own. That holds only because
    // the threshold is reset before the map's references are released.
    KemClientSender* sender = (KemClientSender*)data;
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (!encoder)
        return;
    // Both edges are reported: crossed is true when the number of waiting frames reaches the
    // threshold and false when it falls back.
    encoder->operations->congestion(encoder, crossed);
    KemClientSenderReleaseEncoder(sender, encoder);
}

// Runs slot with the sender's encoder, when it has one.
template <class F>
bool WithEncoder(KemClientSender* sender, F slot)
{
    // Get and release form a pair, and slot runs between them. The encoder pointer must therefore
    // not be kept by slot beyond the call. The result tells only whether an encoder existed, not
    // whether the call on it succeeded.
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (!encoder)
        return false;
    slot(encoder);
    KemClientSenderReleaseEncoder(sender, encoder);
    return true;
}

// ABA measures nothing for its first second after media starts; a new video or data stream
// starts that phase again.
void RestartAbaStartUp(KemClientMediaSession* session)
{
    // Both fields change under one lock, so a reader that takes it never sees the phase restarted
    // with the old first-packet time.
    KemMutexGuard guard(&session->aba.lock);
    session->aba.firstPacketTime = 0;
    session->aba.warmingUp = 1;
}

// A connection without an RTCP session is passed over silently; a refused item is only logged, so
// a missing SDES text never makes a registration fail.
void SetSdes(KemMediaConnection* connection, uint32_t id, uint32_t item, const KemString* text)
{
    KemRtcpSession* rtcp = KemMediaConnectionGetRtcpSession(connection);
    if (rtcp && !KemRtcpSessionSetLocalMemberSdesItem(rtcp, id, item, text))
        KEM_LOG_WARNING(Category(), "Cannot set SDES item %u of local source %u", item, id);
}

// Whether a started source of any type sends on the connection (application data shares the
// video connection when it has none of its own). Under senderLock.
bool ConnectionInUse(KemClientMediaSession* session, KemMediaConnection* connection)
{
    // The type is mapped to its connection anew for each comparison, because two types can share
    // one. With one application source running on the video connection, the loop still returns
    // true for that connection after the last video source has stopped.
    for (uint32_t type = 0; type < KEM_CLIENT_MEDIA_TYPES; ++type)
        if (session->startedCount[type] > 0 && KemClientMediaSessionGetSendConnection(session, type) == connection)
            return true;
    return false;
}

// The shaper files packets by source id, so the packets sent under the secondary id need a removal
// of their own. Packets of other sources of the same type stay queued.
void RemoveQueuedPackets(KemClientMediaSession* session, const KemClientSender* sender)
{
    const uint32_t type = sender->source.type;
    KemClientMediaSessionRemoveSlotSource(session, type, sender->source.id);
    if (sender->source.hasSecondaryId)
        KemClientMediaSessionRemoveSlotSource(session, type, sender->source.secondaryId);
}

// The work after a local source left the map: connection, shaper, encoder, watcher.
void RetireSender(KemClientMediaSession* session, KemClientSender* sender, bool wasStarted)
{
    // Runs without senderLock, which StopMediaType takes itself. The caller still holds the
    // references of the erased entries, so the sender stays valid throughout.
    const uint32_t type = sender->source.type;
    KemMediaConnection* connection = KemClientMediaSessionGetSendConnection(session, type);
    if (connection)
    {
        // Both ids were announced on the connection at registration, so both are removed from it,
        // the secondary one first.
        if (sender->source.hasSecondaryId)
            KemMediaConnectionRemoveLocalSource(connection, sender->source.secondaryId, kGoodbyeReason);
        KemMediaConnectionRemoveLocalSource(connection, sender->source.id, kGoodbyeReason);
    }
    RemoveQueuedPackets(session, sender);
    // Only a started source was counted in startedCount; lowering the count for one that never
    // started would stop the type while another source still uses it.
    if (wasStarted)
        KemClientMediaSessionStopMediaType(session, type);
    KemClientSenderRemoveEncoder(sender);
    // The watcher was registered with the sender as its data, so it has to go before the caller
    // releases the sender.
    KemClientMediaSessionResetSlotThreshold(session, type, KemRateShaperThresholdAll);
}

} // namespace

// ---- lookups ----------------------------------------------------------------------------------

KemClientSender* KemClientMediaSessionFindSender(KemClientMediaSession* session, uint32_t id)
{
    // Accepts a primary or a secondary id. Null means unknown, otherwise the caller owns one
    // reference.
    if (!session)
        return nullptr;
    KemMutexGuard guard(&session->senderLock);
    SenderNode* n = FindSenderNode(session, id);
    if (!n)
        return nullptr;
    // The reference is added while senderLock is held. After the lock is gone another thread could
    // unregister the source and release the last reference before this one was counted.
    KemClientSenderAddReference(n->value.second);
    return n->value.second;
}

// Like the plain lookup, but a secondary id gives null. The optional flag separates the two null
// results: with a source of ids 7 and 8, looking up 8 gives null and true, looking up 9 gives null
// and false.
KemClientSender* KemClientMediaSessionFindPrimarySender(KemClientMediaSession* session, uint32_t id, bool* secondary)
{
    if (secondary)
        *secondary = false;
    if (!session)
        return nullptr;
    KemMutexGuard guard(&session->senderLock);
    SenderNode* n = FindSenderNode(session, id);
    if (!n)
        return nullptr;
    KemClientSender* sender = n->value.second;
    // Both entries point at the same sender, so only comparing with the source's own id shows
    // which of them was hit.
    if (sender->source.id != id)
    {
        if (secondary)
            *secondary = true;
        return nullptr;
    }
    KemClientSenderAddReference(sender);
    return sender;
}

// Works as the sender lookup does, under receiverLock: the reference is taken before the lock is
// left, and the caller releases it.
KemClientReceiver* KemClientMediaSessionFindReceiver(KemClientMediaSession* session, uint32_t id)
{
    if (!session)
        return nullptr;
    KemMutexGuard guard(&session->receiverLock);
    ReceiverNode* n = FindReceiverNode(session, id);
    if (!n)
        return nullptr;
    KemClientReceiverAddReference(n->value.second);
    return n->value.second;
}

KemClientReceiver* KemClientMediaSessionFindPrimaryReceiver(KemClientMediaSession* session, uint32_t id,
                                                            bool* secondary)
{
    if (secondary)
        *secondary = false;
    if (!session)
        return nullptr;
    KemMutexGuard guard(&session->receiverLock);
    ReceiverNode* n = FindReceiverNode(session, id);
    if (!n)
        return nullptr;
    KemClientReceiver* receiver = n->value.second;
    // A hit through the secondary entry is reported by the flag only; no reference is added on
    // this path, so there is nothing to release.
    if (receiver->source.id != id)
    {
        if (secondary)
            *secondary = true;
        return nullptr;
    }
    KemClientReceiverAddReference(receiver);
    return receiver;
}

// ---- local sources ----------------------------------------------------------------------------

KemClientSender* KemClientMediaSessionRegisterLocalSource(KemClientMediaSession* session,
                                                          const KemMediaSource* description, void* sourceContext,
                                                          uint32_t* error)
{
    // Stands in when the caller passes no error pointer, so that the code below can write the
    // result without a test. The preset value covers missing arguments, a failed creation and a
    // map entry for which there was no memory.
    uint32_t ignored = 0;
    if (!error)
        error = &ignored;
    *error = KemClientMediaSessionRegisterNotBuilt;
    if (!session || !description)
        return nullptr;
    const uint32_t type = description->type;
    const uint32_t id = description->id;
    // A source can be registered only when a connection serves its type. For application data the
    // video connection will do.
    KemMediaConnection* connection = KemClientMediaSessionGetSendConnection(session, type);
    if (!connection)
    {
        *error = KemClientMediaSessionRegisterNoConnection;
        return nullptr;
    }
    {
        // Refused before anything is built, so that no hook reports a source that never was.
        KemMutexGuard guard(&session->senderLock);
        if (FindSenderNode(session, id))
        {
            KEM_LOG_ERROR(Category(), "Local source %u already registered.", id);
            *error = KemClientMediaSessionRegisterDuplicate;
            return nullptr;
        }
    }
    // Built outside senderLock. The new sender carries one reference, which the primary entry
    // takes over below; if that entry cannot be made, the release there gives it back.
    KemClientSender* sender = KemClientSenderCreate(description, session, sourceContext, session->allocator);
    if (!sender)
        return nullptr;

    bool taken = false, entered = false, secondaryEntered = false, secondaryTaken = false;
    {
        // Both entries are made under one lock, so no other thread can find the source by one id
        // while the other is still being entered.
        KemMutexGuard guard(&session->senderLock);
        entered = InsertSender(session, id, sender, &taken);
        if (entered && description->hasSecondaryId)
        {
            // Counted before the insertion, so the second entry has its reference from the moment
            // it exists. The count is then 2, one for each entry.
            KemClientSenderAddReference(sender);
            secondaryEntered = InsertSender(session, description->secondaryId, sender, &secondaryTaken);
        }
    }
    if (!entered)
    {
        // Registered meanwhile by another thread (the registered source stays as it is), or
        // no memory for the entry.
        if (taken)
        {
            KEM_LOG_ERROR(Category(), "Local source %u already registered.", id);
            *error = KemClientMediaSessionRegisterDuplicate;
        }
        KemClientSenderRelease(sender);
        return nullptr;
    }
    // Only application data has this watcher: its encoder is told when two or more frames wait in
    // the shaper. No reference is added for it, so whoever removes the source must reset the
    // threshold first.
    if (type == KemMediaTypeApplication)
        KemClientMediaSessionRegisterSlotThreshold(session, type, KemRateShaperThresholdFrames,
                                                   kDataCongestionFrames, &OnDataCongestion, sender);
    // The primary id gets the session's CNAME and the source's name, a secondary id the same CNAME
    // only. In RTCP the shared CNAME is what ties several SSRCs to one participant.
    SetSdes(connection, id, kSdesCname, &session->cname);
    SetSdes(connection, id, kSdesName, &description->name);
    if (description->hasSecondaryId)
        SetSdes(connection, description->secondaryId, kSdesCname, &session->cname);
    *error = KemClientMediaSessionRegisterOk;
    KEM_LOG_INFO(Category(), "Local source %u registered.", id);
    if (description->hasSecondaryId && !secondaryEntered)
    {
        KemClientSenderRelease(sender); // the reference meant for the secondary entry
        KEM_LOG_ERROR(Category(), "Local secondary source %u of source %u already registered.",
                      description->secondaryId, id);
        return nullptr;
    }
    (void)secondaryTaken;
    // The pointer comes without a reference for the caller; it stays valid as long as the source
    // is registered.
    return sender;
}

// Removes the entry of id and the source's other entry; returns the sender with the
// references of the entries removed (*references), or null.
static KemClientSender* TakeSender(KemClientMediaSession* session, uint32_t id, uint32_t* references,
                                   bool* wasStarted)
{
    KemMutexGuard guard(&session->senderLock);
    SenderNode* n = FindSenderNode(session, id);
    if (!n)
        return nullptr;
    KemClientSender* sender = n->value.second;
    // The erased entry's reference now belongs to this function, which passes it on through
    // *references. Nothing is released under the lock.
    KemUnordered_KemUint__KemClientSessionSenderRefErase(&session->senders, n);
    *references = 1;
    const KemMediaSource* source = &sender->source;
    // Either id may be given. For a source with ids 7 and 8, id 7 gives 8 as the other one and id
    // 8 gives 7. Without a secondary id the value is not used.
    const uint32_t other = source->id == id ? source->secondaryId : source->id;
    if (source->hasSecondaryId)
    {
        SenderNode* o = FindSenderNode(session, other);
        // The other id may belong to a different source, when the secondary entry could not be
        // made at registration. Comparing the pointers keeps that source's entry in place.
        if (o && o->value.second == sender)
        {
            KemUnordered_KemUint__KemClientSessionSenderRefErase(&session->senders, o);
            ++*references;
            KEM_LOG_INFO(Category(), "Local secondary source %u unregistered.", source->secondaryId);
        }
    }
    // The sender's own lock is taken inside senderLock. Code that holds a sender's lock must
    // therefore not take senderLock, or the two threads could wait for each other.
    KemMutexGuard senderGuard(&sender->lock);
    *wasStarted = sender->enabled != 0;
    return sender;
}

void KemClientMediaSessionUnregisterLocalSource(KemClientMediaSession* session, uint32_t id)
{
    if (!session)
        return;
    uint32_t references = 0;
    bool wasStarted = false;
    // Once the entries are gone no new lookup finds the source, so the retirement below can run
    // without the map lock.
    KemClientSender* sender = TakeSender(session, id, &references, &wasStarted);
    if (!sender)
    {
        KEM_LOG_WARNING(Category(), "Cannot unregister local source %u. Not found.", id);
        return;
    }
    KEM_LOG_INFO(Category(), "Local source %u unregistered.", id);
    RetireSender(session, sender, wasStarted);
    // Releases one reference for each erased entry, 1 or 2 in all. This comes last because the
    // final release may end the sender's life.
    while (references-- > 0)
        KemClientSenderRelease(sender);
}

void KemClientMediaSessionUnregisterAllLocalSources(KemClientMediaSession* session)
{
    if (!session)
        return;
    // One entry at a time, so that the work on each runs outside the lock and nothing needs
    // memory; a source with a secondary id is met twice.
    for (;;)
    {
        KemClientSender* sender = nullptr;
        uint32_t key = 0;
        {
            // The guard lives in this block alone, so the break leaves it unlocked too. The first
            // node is fetched afresh in each round, as the map may change while the lock is free.
            KemMutexGuard guard(&session->senderLock);
            SenderNode* n = KemUnordered_KemUint__KemClientSessionSenderRefBegin(&session->senders);
            if (n == KemUnordered_KemUint__KemClientSessionSenderRefEnd(&session->senders))
                break;
            key = n->value.first;
            sender = n->value.second;
            KemUnordered_KemUint__KemClientSessionSenderRefErase(&session->senders, n);
            const uint32_t type = sender->source.type;
            KemClientSenderSetEnabled(sender, false);
            if (type < KEM_CLIENT_MEDIA_TYPES)
            {
                // Set to zero rather than counted down, since all sources are going. The first
                // source met of a type thus stops the type as a whole, and later ones of that type
                // repeat the step with nothing left to stop.
                session->startedCount[type] = 0;
                KemMediaConnection* connection = KemClientMediaSessionGetSendConnection(session, type);
                // No check for other users of the connection is needed, because the types sharing
                // it are being emptied as well.
                if (connection)
                    KemMediaConnectionDisable(connection);
                KemClientMediaSessionStopSlots(session, type);
            }
        }
        KEM_LOG_INFO(Category(), "Local source %u unregistered.", key);
        KemClientSenderRemoveEncoder(sender);
        KemClientMediaSessionResetSlotThreshold(session, sender->source.type, KemRateShaperThresholdAll);
        // Gives back the reference of this one entry. With a secondary id the sender lives on
        // until its other entry has been met.
        KemClientSenderRelease(sender);
    }
}

void KemClientMediaSessionStartLocalSource(KemClientMediaSession* session, uint32_t id, const uint32_t* dimensions,
                                           const uint32_t* frameRate)
{
    // The reference found here is held to the end, so the source may be unregistered by another
    // thread meanwhile without the sender disappearing.
    KemClientSender* sender = KemClientMediaSessionFindSender(session, id);
    if (!sender)
        return;
    const uint32_t type = sender->source.type;
    if (type == KemMediaTypeVideo)
    {
        // Dimensions and frame rate are optional and apply to video only. They are set before the
        // started test, so calling start again on a running source changes them without restarting
        // it.
        if (dimensions)
        {
            KemClientSenderSetInputFormat(sender, dimensions[0], dimensions[1]);
            WithEncoder(sender, [&](KemEncoderPlugInBase* e) { e->operations->setInputDimensions(e, dimensions); });
        }
        if (frameRate)
            KemClientMediaSessionSetFrameRate(sender, *frameRate);
    }
    bool start = false;
    {
        KemMutexGuard guard(&sender->lock);
        // Test and set happen under one lock. Of two threads starting the same source only one
        // gets start as true, so the source is counted once in startedCount.
        start = !sender->enabled;
        if (start)
            sender->enabled = 1;
    }
    if (start)
    {
        // A source that starts again begins with a reset encoder and cleared send state, before
        // the connection and shaper are opened for it.
        WithEncoder(sender, [](KemEncoderPlugInBase* e) { e->operations->reset(e); });
        KemClientSenderResetSent(sender);
        if (type != KemMediaTypeAudio)
        {
            bool mediaRunning = false;
            {
                KemMutexGuard guard(&session->senderLock);
                // Read before this source is counted, so it tells whether other video or
                // application sources run. With video already at 1, a starting application source
                // leaves the ABA phase alone; with both at 0 it begins anew. Audio has no part in
                // this.
                mediaRunning = session->startedCount[KemMediaTypeVideo] != 0 ||
                               session->startedCount[KemMediaTypeApplication] != 0;
            }
            if (!mediaRunning)
                RestartAbaStartUp(session);
        }
        KemClientMediaSessionStartMediaType(session, type);
    }
    KemClientSenderRelease(sender);
}

void KemClientMediaSessionStartMediaType(KemClientMediaSession* session, uint32_t mediaType)
{
    if (!session || mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return;
    {
        KemMutexGuard guard(&session->senderLock);
        // The connection is enabled before the slots start, so that packets leaving the shaper
        // find it ready to send.
        KemMediaConnection* connection = KemClientMediaSessionGetSendConnection(session, mediaType);
        if (connection && !KemMediaConnectionIsEnabled(connection))
            KemMediaConnectionEnable(connection);
        // The shaper is shared by the sources of the type, so only the step from 0 to 1 starts it.
        if (session->startedCount[mediaType] == 0)
            KemClientMediaSessionStartSlots(session, mediaType);
        ++session->startedCount[mediaType];
    }
    // Called after senderLock is released, so that the new source gets its share of the bandwidth
    // at once.
    KemBandwidthReallocation(session);
}

void KemClientMediaSessionStopLocalSource(KemClientMediaSession* session, uint32_t id)
{
    KemClientSender* sender = KemClientMediaSessionFindSender(session, id);
    if (!sender)
        return;
    bool stop = false;
    {
        KemMutexGuard guard(&sender->lock);
        stop = sender->enabled != 0;
        // Cleared before the queue is emptied, so that ProcessFrame answers new frames with the
        // not-started result while the rest of the stop runs.
        sender->enabled = 0;
    }
    if (stop)
    {
        WithEncoder(sender, [](KemEncoderPlugInBase* e) { e->operations->reset(e); });
        KemClientSenderResetSent(sender);
        // The type's shaper may go on serving other sources, so this source's waiting packets are
        // taken out separately.
        RemoveQueuedPackets(session, sender);
        KemClientMediaSessionStopMediaType(session, sender->source.type);
    }
    KemClientSenderRelease(sender);
}

void KemClientMediaSessionStopMediaType(KemClientMediaSession* session, uint32_t mediaType)
{
    if (!session || mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return;
    uint32_t left = 0;
    {
        KemMutexGuard guard(&session->senderLock);
        // The count is unsigned and may already have been zeroed by a stop of all sources.
        // Lowering 0 would wrap to the largest value and leave the type looking started.
        if (session->startedCount[mediaType] > 0)
            --session->startedCount[mediaType];
        left = session->startedCount[mediaType];
        if (left == 0)
        {
            // The shaper refuses new packets and hands what waits to the drop callback.
            KemClientMediaSessionStopSlots(session, mediaType);
            KemMediaConnection* connection = KemClientMediaSessionGetSendConnection(session, mediaType);
            // Checked after the count was lowered, so this type no longer counts as a user. If
            // application data still runs on the video connection, stopping the last video source
            // leaves that connection enabled.
            if (connection && !ConnectionInUse(session, connection))
                KemMediaConnectionDisable(connection);
        }
    }
    // Without sources the next timed reallocation takes the change into account.
    if (left > 0)
        KemBandwidthReallocation(session);
}

void KemClientMediaSessionStopAllLocalSources(KemClientMediaSession* session)
{
    if (!session)
        return;
    // Held over the whole walk, so the map cannot change under the iteration. Entries, encoders
    // and watchers stay, and the sources can be started again later.
    KemMutexGuard guard(&session->senderLock);
    for (SenderNode* n = KemUnordered_KemUint__KemClientSessionSenderRefBegin(&session->senders);
         n != KemUnordered_KemUint__KemClientSessionSenderRefEnd(&session->senders);
         n = KemUnordered_KemUint__KemClientSessionSenderRefNext(n))
    {
        KemClientSender* sender = n->value.second;
        // A sender with a secondary id is met twice; disabling it again changes nothing.
        KemClientSenderSetEnabled(sender, false);
        const uint32_t type = sender->source.type;
        if (type >= KEM_CLIENT_MEDIA_TYPES)
            continue;
        session->startedCount[type] = 0;
        KemMediaConnection* connection = KemClientMediaSessionGetSendConnection(session, type);
        if (connection)
            KemMediaConnectionDisable(connection);
        KemClientMediaSessionStopSlots(session, type);
    }
}

bool KemClientMediaSessionSelectCodec(KemClientMediaSession* session, uint32_t id, const KemMedia* codec)
{
    KemClientSender* sender = KemClientMediaSessionFindSender(session, id);
    if (!sender)
        return false;
    const bool selected = KemClientSenderSelectCodec(sender, codec);
    KemClientSenderRelease(sender);
    return selected;
}

void KemClientMediaSessionRemoveEncoder(KemClientMediaSession* session, uint32_t id)
{
    KemClientSender* sender = KemClientMediaSessionFindSender(session, id);
    if (!sender)
        return;
    KemClientSenderRemoveEncoder(sender);
    KemClientSenderRelease(sender);
}

// Sets the codec that the session keeps for a type. The session owns a copy, so the caller's
// object may go away after the call.
bool KemClientMediaSessionSetDefaultMedia(KemClientMediaSession* session, uint32_t mediaType, const KemMedia* codec)
{
    if (!session || !codec || mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return false;
    KemMedia* current = session->defaultMedia[mediaType];
    // From the second call on, the new value is assigned into the existing object, so the address
    // in defaultMedia stays the same. False means that the assignment failed.
    if (current)
        return KemMediaAssign(current, codec) != nullptr;
    KemMedia* copy = (KemMedia*)KemAllocatorAllocate(session->allocator, sizeof(KemMedia));
    if (!copy)
        return false;
    if (!KemMediaConstructCopy(copy, codec))
    {
        // The block was never turned into an object, so it is freed without a destructor call, and
        // defaultMedia stays null.
        KemAllocatorDeallocate(session->allocator, copy, sizeof(KemMedia));
        return false;
    }
    session->defaultMedia[mediaType] = copy;
    return true;
}

void KemClientMediaSessionSetFrameRate(KemClientSender* sender, uint32_t frameRate)
{
    if (!sender)
        return;
    {
        // Kept for the encoders built later.
        KemMutexGuard guard(&sender->lock);
        sender->encoderSetting6 = frameRate;
    }
    // The encoder is called after the sender's lock is released. Without an encoder the stored
    // value is the only effect.
    WithEncoder(sender, [&](KemEncoderPlugInBase* e) { e->operations->setFrameRate(e, frameRate); });
}

void KemClientMediaSessionSetPaceParameters(KemClientMediaSession* session, uint32_t id, const uint32_t values[8])
{
    KemClientSender* sender = KemClientMediaSessionFindSender(session, id);
    if (!sender)
        return;
    // Acts on the primary id of a video source only; a secondary id finds the same sender but is
    // ignored, as is any other type.
    if (sender->source.type == KemMediaTypeVideo && sender->source.id == id)
        WithEncoder(sender, [&](KemEncoderPlugInBase* e) { e->operations->setPaceParameters(e, values); });
    KemClientSenderRelease(sender);
}

bool KemClientMediaSessionIsSourceSending(KemClientMediaSession* session, uint32_t id)
{
    KemClientSender* sender = KemClientMediaSessionFindSender(session, id);
    if (!sender)
        return false;
    const bool sending = KemClientSenderIsActive(sender);
    KemClientSenderRelease(sender);
    return sending;
}

uint32_t KemClientMediaSessionGetEncoderValue(KemClientMediaSession* session, uint32_t id)
{
    KemClientSender* sender = KemClientMediaSessionFindSender(session, id);
    if (!sender)
        return 0;
    // Stays 0 when the source has no encoder, so a caller cannot tell that from an encoder that
    // reports 0, nor from an unknown id.
    uint32_t value = 0;
    WithEncoder(sender, [&](KemEncoderPlugInBase* e) { value = e->operations->getEncoderValue(e); });
    KemClientSenderRelease(sender);
    return value;
}

// Changes the CNAME of one source; the session's own cname, used for sources registered later, is
// not touched. A secondary id has no effect, and a null text is sent as an empty one.
void KemClientMediaSessionSetCname(KemClientMediaSession* session, uint32_t id, const char* text)
{
    KemClientSender* sender = KemClientMediaSessionFindPrimarySender(session, id, nullptr);
    if (!sender)
        return;
    KemMediaConnection* connection = KemClientMediaSessionGetSendConnection(session, sender->source.type);
    KemString cname;
    if (connection && KemStringConstructCStr(&cname, text ? text : "", session->allocator))
    {
        SetSdes(connection, id, kSdesCname, &cname);
        KemStringDestruct(&cname);
    }
    KemClientSenderRelease(sender);
}

uint32_t KemClientMediaSessionProcessFrame(KemClientMediaSession* session, uint32_t id, KemMediaFrame* frame)
{
    KemClientSender* sender = KemClientMediaSessionFindSender(session, id);
    if (!sender)
        return KemClientMediaSessionFrameNoSource;
    uint32_t result = KemClientMediaSessionFrameAccepted;
    KemEncoderPlugInBase* encoder = nullptr;
    const uint32_t type = sender->source.type;
    KemMediaConnection* connection = KemClientMediaSessionGetSendConnection(session, type);
    bool started = false, paused = false;
    {
        // Both flags are copied under one lock so that they belong together. The source may still
        // be stopped right after this; a frame that passed the test then goes to the encoder all
        // the same.
        KemMutexGuard guard(&sender->lock);
        started = sender->enabled != 0;
        paused = sender->paused != 0;
    }
    if (!connection)
        result = KemClientMediaSessionFrameNoConnection;
    else if (!KemMediaConnectionIsReady(connection))
        result = KemClientMediaSessionFrameNotReady;
    else if (!started)
        result = KemClientMediaSessionFrameNotStarted;
    else if (paused)
        result = KemClientMediaSessionFramePaused;
    else if (!(encoder = KemClientSenderGetEncoder(sender)))
        result = KemClientMediaSessionFrameNoEncoder;
    // The tests above run from connection to encoder and the first that fails gives the result.
    // The encoder is fetched only in the last one, so on this path none is held and only the
    // sender has to be released.
    if (result != KemClientMediaSessionFrameAccepted)
    {
        KemClientSenderRelease(sender);
        return result;
    }
    if (type == KemMediaTypeAudio && frame && KemMediaFrameIsPcm(frame))
    {
        // The level is computed only when the frame does not bring one. It is written back into
        // the caller's frame, so later stages can use it without computing it again.
        if (!frame->levelPresent)
        {
            const KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(frame);
            frame->level = KemAudioCalculateEnergy(KemAudioPcmBufferGetSamples(pcm), KemAudioPcmBufferGetSampleCount(pcm),
                                                   KemAudioPcmBufferGetChannels(pcm), true);
            frame->levelPresent = 1;
        }
        uint8_t changed = 0;
        // The guard ends with this block, so the encoder below runs without the sender's lock and
        // may take it itself.
        KemMutexGuard guard(&sender->lock);
        KemEnergyRankerCandidateUpdate(&sender->energyCandidate, (int8_t)frame->level, &changed);
    }
    result = encoder->operations->processFrame(encoder, frame) ? KemClientMediaSessionFrameAccepted
                                                               : KemClientMediaSessionFrameRefused;
    // Released in the reverse order of acquisition: the encoder first, through its sender, then
    // the sender.
    KemClientSenderReleaseEncoder(sender, encoder);
    KemClientSenderRelease(sender);
    return result;
}

// ---- remote sources ---------------------------------------------------------------------------

KemClientReceiver* KemClientMediaSessionRegisterRemoteSource(KemClientMediaSession* session,
                                                             const KemMediaSource* description, void* sourceContext)
{
    if (!session || !description)
        return nullptr;
    // Unlike for a local source, no connection is looked up and nothing is started: the receiver
    // is complete once it is in the map.
    const uint32_t id = description->id;
    {
        // Refused before anything is built, so that no hook reports a source that never was.
        KemMutexGuard guard(&session->receiverLock);
        if (FindReceiverNode(session, id))
        {
            KEM_LOG_ERROR(Category(), "Remote source %u already registered.", id);
            return nullptr;
        }
    }
    void* block = KemAllocatorAllocate(session->allocator, sizeof(KemClientReceiver));
    if (!block)
        return nullptr;
    // Construction happens in the allocated block. If it fails the raw block is handed back here;
    // from success on, the receiver is given up only through its reference count.
    KemClientReceiver* receiver = KemClientReceiverConstruct(new (block) KemClientReceiver, description, session,
                                                             sourceContext, session->allocator);
    if (!receiver)
    {
        KemAllocatorDeallocate(session->allocator, block, sizeof(KemClientReceiver));
        return nullptr;
    }
    bool taken = false, entered = false, secondaryEntered = false, secondaryTaken = false;
    {
        KemMutexGuard guard(&session->receiverLock);
        // The primary entry takes over the reference from construction. The id is tested again by
        // the insertion itself, as another thread may have used it while the receiver was being
        // built.
        entered = InsertReceiver(session, id, receiver, &taken);
        if (entered && description->hasSecondaryId)
        {
            // Added before the insertion, so that the secondary entry owns its reference as soon
            // as another thread can find it.
            KemClientReceiverAddReference(receiver);
            secondaryEntered = InsertReceiver(session, description->secondaryId, receiver, &secondaryTaken);
        }
    }
    if (!entered)
    {
        if (taken)
            KEM_LOG_ERROR(Category(), "Remote source %u already registered.", id);
        // No entry holds the receiver, so this gives back its only reference.
        KemClientReceiverRelease(receiver);
        return nullptr;
    }
    KEM_LOG_INFO(Category(), "Remote source %u registered.", id);
    if (description->hasSecondaryId && !secondaryEntered)
    {
        KemClientReceiverRelease(receiver); // the reference meant for the secondary entry
        KEM_LOG_ERROR(Category(), "Remote secondary source %u of source %u already registered.",
                      description->secondaryId, id);
        return nullptr;
    }
    (void)secondaryTaken;
    // Borrowed from the map entries: a caller that wants to keep it beyond the registration must
    // add a reference.
    return receiver;
}

namespace
{

// The receiver's node in the decoder cache, or null (under receiverLock).
CacheNode* FindCacheNode(KemClientMediaSession* session, const KemClientReceiver* receiver)
{
    // A linear search, bounded by the number of cached receivers. Since a receiver is entered at
    // most once, the first match is the only one.
    KemList_KemClientSessionReceiverRef* cache = &session->decoderCache;
    for (CacheNode* n = KemList_KemClientSessionReceiverRefBegin(cache); n != KemList_KemClientSessionReceiverRefEnd(cache);
         n = KemList_KemClientSessionReceiverRefNext(n))
        if (n->value == receiver)
            return n;
    return nullptr;
}

// Needs receiverLock as well. It does nothing for a receiver that is not cached, so it can be
// called for audio receivers too; list and count change together.
void LeaveCache(KemClientMediaSession* session, const KemClientReceiver* receiver)
{
    CacheNode* n = FindCacheNode(session, receiver);
    if (!n)
        return;
    KemList_KemClientSessionReceiverRefErase(&session->decoderCache, n);
    if (session->decoderCacheCount > 0)
        --session->decoderCacheCount;
}

} // namespace

void KemClientMediaSessionUnregisterRemoteSource(KemClientMediaSession* session, uint32_t id)
{
    if (!session)
        return;
    KemClientReceiver* receiver = nullptr;
    uint32_t references = 0;
    {
        KemMutexGuard guard(&session->receiverLock);
        ReceiverNode* n = FindReceiverNode(session, id);
        if (n)
        {
            receiver = n->value.second;
            KemUnordered_KemUint__KemClientSessionReceiverRefErase(&session->receivers, n);
            references = 1;
            // Done in the same locked section as the erasure. Otherwise another thread could pick
            // this receiver as the one to evict after its last reference was gone.
            LeaveCache(session, receiver);
            const KemMediaSource* source = &receiver->source;
            const uint32_t other = source->id == id ? source->secondaryId : source->id;
            ReceiverNode* o = source->hasSecondaryId ? FindReceiverNode(session, other) : nullptr;
            // As for local sources, the other id may be held by a different receiver, whose entry
            // must stay.
            if (o && o->value.second == receiver)
            {
                KemUnordered_KemUint__KemClientSessionReceiverRefErase(&session->receivers, o);
                ++references;
                KEM_LOG_INFO(Category(), "Remote secondary source %u unregistered.", source->secondaryId);
            }
        }
    }
    if (!receiver)
    {
        KEM_LOG_WARNING(Category(), "Cannot unregister remote source %u. Not found.", id);
        return;
    }
    KEM_LOG_INFO(Category(), "Remote source %u unregistered.", id);
    // Released after the lock, one reference for each erased entry, so that a receiver's
    // destruction does not run under receiverLock.
    while (references-- > 0)
        KemClientReceiverRelease(receiver);
}

void KemClientMediaSessionUnregisterAllRemoteSources(KemClientMediaSession* session)
{
    if (!session)
        return;
    {
        KemMutexGuard guard(&session->receiverLock);
        // Emptied up front, as the list holds no references and its receivers are about to go.
        KemList_KemClientSessionReceiverRefClear(&session->decoderCache);
        session->decoderCacheCount = 0;
    }
    for (;;)
    {
        KemClientReceiver* receiver = nullptr;
        uint32_t key = 0;
        {
            // One entry is taken in each round and released outside the lock. A receiver with two
            // ids is met twice and lives until the second round.
            KemMutexGuard guard(&session->receiverLock);
            ReceiverNode* n = KemUnordered_KemUint__KemClientSessionReceiverRefBegin(&session->receivers);
            if (n == KemUnordered_KemUint__KemClientSessionReceiverRefEnd(&session->receivers))
                break;
            key = n->value.first;
            receiver = n->value.second;
            KemUnordered_KemUint__KemClientSessionReceiverRefErase(&session->receivers, n);
            // A receiver registered meanwhile may have entered the cache.
            LeaveCache(session, receiver);
        }
        KEM_LOG_INFO(Category(), "Remote source %u unregistered.", key);
        KemClientReceiverRelease(receiver);
    }
}

// Frees only the decoder; the receiver stays registered.
void KemClientMediaSessionRemoveDecoder(KemClientMediaSession* session, uint32_t id)
{
    KemClientReceiver* receiver = KemClientMediaSessionFindReceiver(session, id);
    if (!receiver)
        return;
    KemClientReceiverRemoveDecoder(receiver);
    KemClientReceiverRelease(receiver);
}

bool KemClientMediaSessionGetDecoderMedia(KemClientMediaSession* session, uint32_t id, KemMedia* codec)
{
    KemClientReceiver* receiver = KemClientMediaSessionFindReceiver(session, id);
    if (!receiver)
        return false;
    // False covers both an unknown source and a receiver that has no codec to report.
    const bool found = KemClientReceiverGetCodec(receiver, codec);
    KemClientReceiverRelease(receiver);
    return found;
}

bool KemClientMediaSessionDecoderControl(KemClientMediaSession* session, uint32_t id, uint32_t value)
{
    KemClientReceiver* receiver = KemClientMediaSessionFindReceiver(session, id);
    if (!receiver)
        return false;
    const bool handled = KemClientReceiverDecoderControl(receiver, value);
    KemClientReceiverRelease(receiver);
    return handled;
}

void KemClientMediaSessionUpdateDecoderLruCache(KemClientMediaSession* session, KemClientReceiver* receiver)
{
    // A capacity of 0 switches the cache off, so no decoder is evicted. Capacity is read here
    // without the lock as a quick way out and read again under it below.
    if (!session || !receiver || session->decoderCacheCapacity == 0 || !IsVideoOrData(receiver->source.type))
        return;
    KemClientReceiver* victim = nullptr;
    uint32_t capacity = 0;
    {
        KemMutexGuard guard(&session->receiverLock);
        capacity = session->decoderCacheCapacity;
        // A receiver unregistered while its packet was being dispatched must not enter the
        // cache: the list holds no reference and would outlive it.
        ReceiverNode* entry = FindReceiverNode(session, receiver->source.id);
        // The id alone is not enough: it may have been registered again for another receiver, so
        // the entry must point at this very object.
        if (!entry || entry->value.second != receiver)
            return;
        // The list runs from the least to the most recently used receiver. With capacity 2 and the
        // list A, B, a packet for A gives B, A; a packet for C then evicts B and gives A, C.
        CacheNode* node = FindCacheNode(session, receiver);
        if (node)
            KemList_KemClientSessionReceiverRefErase(&session->decoderCache, node);
        else if (session->decoderCacheCount >= capacity &&
                 !KemList_KemClientSessionReceiverRefEmpty(&session->decoderCache))
        {
            CacheNode* first = KemList_KemClientSessionReceiverRefBegin(&session->decoderCache);
            victim = first->value;
            KemList_KemClientSessionReceiverRefErase(&session->decoderCache, first);
            // The list held no reference, so one is added under the lock. It keeps the victim
            // valid until its decoder is removed below, even if it is unregistered meanwhile.
            KemClientReceiverAddReference(victim);
        }
        else
            ++session->decoderCacheCount;
        KemClientSessionReceiverRef ref = receiver;
        // Puts the receiver at the recently used end. The count was raised only for a new entry
        // without a victim; in the other cases the node erased above makes up for this one, so the
        // count stays as it was.
        if (!KemList_KemClientSessionReceiverRefPushBack(&session->decoderCache, &ref))
        {
            // Without a node the receiver stays out of the cache; the count follows the list.
            --session->decoderCacheCount;
        }
    }
    if (!victim)
        return;
    KEM_LOG_INFO(Category(), "Decoder cache size of %u exceeded. Destroying decoder for %s.", capacity,
                 NameOf(&victim->source.name, "source"));
    // Done outside receiverLock, so that destroying a decoder does not hold up lookups. The victim
    // stays registered and loses only its decoder.
    KemClientReceiverRemoveDecoder(victim);
    KemClientReceiverRelease(victim);
}

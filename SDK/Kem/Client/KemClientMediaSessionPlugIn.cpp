#include "Client/KemClientMediaSessionPlugIn.h"

#include <cstring>

#include "Client/KemClientMediaSession.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemLog.h"

KEM_VECTOR_IMPLEMENT_IN(KemClientMediaSessionPlugIn, KemClientMediaSessionPlugIn, "KemClient");

namespace
{
int RegistryCategory()
{
    // The session's general category; registering a known name returns its index.
    static const int category = KemLogRegisterCategory("KemClient", "Client media session");
    return category;
}

const char* NameOf(const KemMedia* media)
{
    const char* name = KemStringGetCStr(&media->name);
    return name ? name : "";
}

const KemClientMediaSessionPlugIn* FindConst(const KemVector_KemClientMediaSessionPlugIn* list, const char* name)
{
    const uint32_t n = KemVector_KemClientMediaSessionPlugInSize(list);
    for (uint32_t i = 0; i < n; ++i)
    {
        const KemClientMediaSessionPlugIn* entry = KemVector_KemClientMediaSessionPlugInAt(list, i);
        if (strcmp(KemStringGetCStr(&entry->name), name) == 0)
            return entry;
    }
    return nullptr;
}

const KemMedia* FindPayloadType(const KemVector_KemMedia* medias, uint32_t payloadType)
{
    const uint32_t n = KemVector_KemMediaSize(medias);
    for (uint32_t i = 0; i < n; ++i)
    {
        const KemMedia* media = KemVector_KemMediaAt(medias, i);
        if (media->payloadType == payloadType)
            return media;
    }
    return nullptr;
}
} // namespace

KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInConstruct(KemClientMediaSessionPlugIn* entry, const char* name,
                                                                  KemAllocator* allocator)
{
    if (!KemStringConstructCStr(&entry->name, name ? name : "", allocator))
        return nullptr;
    entry->encoderOps = nullptr;
    entry->encoderData = nullptr;
    entry->decoderOps = nullptr;
    entry->decoderData = nullptr;
    return entry;
}

KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInConstructCopy(KemClientMediaSessionPlugIn* entry,
                                                                      const KemClientMediaSessionPlugIn* other)
{
    if (!KemStringConstructCopy(&entry->name, &other->name))
        return nullptr;
    entry->encoderOps = other->encoderOps;
    entry->encoderData = other->encoderData;
    entry->decoderOps = other->decoderOps;
    entry->decoderData = other->decoderData;
    return entry;
}

KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInAssign(KemClientMediaSessionPlugIn* entry,
                                                               const KemClientMediaSessionPlugIn* other)
{
    if (!KemStringAssign(&entry->name, &other->name))
        return nullptr;
    entry->encoderOps = other->encoderOps;
    entry->encoderData = other->encoderData;
    entry->decoderOps = other->decoderOps;
    entry->decoderData = other->decoderData;
    return entry;
}

void KemClientMediaSessionPlugInDestruct(KemClientMediaSessionPlugIn* entry)
{
    KemStringDestruct(&entry->name);
}

KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInListFind(KemVector_KemClientMediaSessionPlugIn* list,
                                                                 const char* name, bool create)
{
    if (!name)
        name = "";
    KemClientMediaSessionPlugIn* found = const_cast<KemClientMediaSessionPlugIn*>(FindConst(list, name));
    if (found || !create)
        return found;
    KemClientMediaSessionPlugIn entry;
    if (!KemClientMediaSessionPlugInConstruct(&entry, name, list->allocator))
        return nullptr;
    const bool pushed = KemVector_KemClientMediaSessionPlugInPushBack(list, &entry);
    KemClientMediaSessionPlugInDestruct(&entry);
    if (!pushed)
        return nullptr;
    return KemVector_KemClientMediaSessionPlugInBack(list);
}

KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInListRegisterEncoder(
    KemVector_KemClientMediaSessionPlugIn* list, const char* name, const KemEncoderPlugIn* ops, void* data)
{
    KemClientMediaSessionPlugIn* entry = KemClientMediaSessionPlugInListFind(list, name, true);
    if (!entry)
        return nullptr;
    entry->encoderOps = ops;
    entry->encoderData = data;
    return entry;
}

KemClientMediaSessionPlugIn* KemClientMediaSessionPlugInListRegisterDecoder(
    KemVector_KemClientMediaSessionPlugIn* list, const char* name, const KemDecoderPlugIn* ops, void* data)
{
    KemClientMediaSessionPlugIn* entry = KemClientMediaSessionPlugInListFind(list, name, true);
    if (!entry)
        return nullptr;
    entry->decoderOps = ops;
    entry->decoderData = data;
    return entry;
}

const KemEncoderPlugIn* KemClientMediaSessionPlugInListGetEncoder(const KemVector_KemClientMediaSessionPlugIn* list,
                                                                  const char* name, void** data)
{
    if (!name)
        name = "";
    const KemClientMediaSessionPlugIn* entry = FindConst(list, name);
    if (!entry || !entry->encoderOps)
    {
        KEM_LOG_ERROR(RegistryCategory(), "No encoder plug-in registered for codec %s", name);
        return nullptr;
    }
    if (data)
        *data = entry->encoderData;
    return entry->encoderOps;
}

namespace
{

// The registry entry of the codec a payload type names; both failures are logged, naming the
// kind of plug-in looked for.
const KemClientMediaSessionPlugIn* EntryForPayloadType(const KemVector_KemClientMediaSessionPlugIn* list,
                                                       const KemVector_KemMedia* medias, uint32_t payloadType,
                                                       const char* kind, const KemMedia** media)
{
    *media = medias ? FindPayloadType(medias, payloadType) : nullptr;
    if (!*media)
    {
        KEM_LOG_ERROR(RegistryCategory(), "Payload type %u not registered", payloadType);
        return nullptr;
    }
    const KemClientMediaSessionPlugIn* entry = FindConst(list, NameOf(*media));
    if (!entry)
        KEM_LOG_ERROR(RegistryCategory(), "No %s plug-in registered for codec %s", kind, NameOf(*media));
    return entry;
}

} // namespace

const KemEncoderPlugIn* KemClientMediaSessionPlugInListGetEncoderForPayloadType(
    const KemVector_KemClientMediaSessionPlugIn* list, const KemVector_KemMedia* medias, uint32_t payloadType,
    KemMedia* codec, void** data)
{
    const KemMedia* media = nullptr;
    const KemClientMediaSessionPlugIn* entry = EntryForPayloadType(list, medias, payloadType, "encoder", &media);
    // An entry with only a decoder answers null without a log.
    if (!entry || !entry->encoderOps || !KemMediaConstructCopy(codec, media))
        return nullptr;
    if (data)
        *data = entry->encoderData;
    return entry->encoderOps;
}

const KemDecoderPlugIn* KemClientMediaSessionPlugInListGetDecoderForPayloadType(
    const KemVector_KemClientMediaSessionPlugIn* list, const KemVector_KemMedia* medias, uint32_t payloadType,
    KemMedia* codec, void** data)
{
    const KemMedia* media = nullptr;
    const KemClientMediaSessionPlugIn* entry = EntryForPayloadType(list, medias, payloadType, "decoder", &media);
    if (!entry || !entry->decoderOps || !KemMediaConstructCopy(codec, media))
        return nullptr;
    if (data)
        *data = entry->decoderData;
    return entry->decoderOps;
}

// ---- Session forms ---------------------------------------------------------------------------

KemClientMediaSessionPlugIn* KemClientMediaSessionFindPlugIn(KemClientMediaSession* session, const char* name,
                                                             bool create)
{
    return KemClientMediaSessionPlugInListFind(&session->plugIns, name, create);
}

KemClientMediaSessionPlugIn* KemClientMediaSessionRegisterEncoderPlugIn(KemClientMediaSession* session,
                                                                        const char* name, const KemEncoderPlugIn* ops,
                                                                        void* data)
{
    return KemClientMediaSessionPlugInListRegisterEncoder(&session->plugIns, name, ops, data);
}

KemClientMediaSessionPlugIn* KemClientMediaSessionRegisterDecoderPlugIn(KemClientMediaSession* session,
                                                                        const char* name, const KemDecoderPlugIn* ops,
                                                                        void* data)
{
    return KemClientMediaSessionPlugInListRegisterDecoder(&session->plugIns, name, ops, data);
}

const KemEncoderPlugIn* KemClientMediaSessionGetEncoderPlugInByMimeType(KemClientMediaSession* session,
                                                                        const char* name, void** data)
{
    return KemClientMediaSessionPlugInListGetEncoder(&session->plugIns, name, data);
}

namespace
{
// A copy of the connection's negotiated (remote) or offered (local) description, taken under
// its lock; false when the type has no connection or no such description yet.
bool CopyDescription(KemClientMediaSession* session, uint32_t mediaType, bool remote, KemConnection* out)
{
    if (mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return false;
    KemMediaConnection* connection = session->connections[mediaType];
    if (!connection)
        return false;
    if (remote)
        return KemMediaConnectionHasRemoteParameters(connection) &&
               KemMediaConnectionCopyRemoteParameters(connection, out);
    return KemMediaConnectionCopyLocalParameters(connection, out);
}
} // namespace

const KemEncoderPlugIn* KemClientMediaSessionGetEncoderPlugIn(KemClientMediaSession* session, uint32_t mediaType,
                                                              uint32_t payloadType, KemMedia* codec, void** data)
{
    KemConnection description;
    if (!CopyDescription(session, mediaType, true, &description))
        return nullptr;
    const KemEncoderPlugIn* ops = nullptr;
    if (description.hasReceiveMedia)
        ops = KemClientMediaSessionPlugInListGetEncoderForPayloadType(&session->plugIns, &description.receiveMedia,
                                                                      payloadType, codec, data);
    KemConnectionDestruct(&description);
    return ops;
}

const KemDecoderPlugIn* KemClientMediaSessionGetDecoderPlugIn(KemClientMediaSession* session, uint32_t mediaType,
                                                              uint32_t payloadType, KemMedia* codec, void** data)
{
    KemConnection description;
    if (!CopyDescription(session, mediaType, false, &description))
        return nullptr;
    const KemDecoderPlugIn* ops = KemClientMediaSessionPlugInListGetDecoderForPayloadType(
        &session->plugIns, description.hasReceiveMedia ? &description.receiveMedia : nullptr, payloadType, codec,
        data);
    KemConnectionDestruct(&description);
    return ops;
}

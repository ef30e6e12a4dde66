#include "appframework/call/KemLocalSource.h"

#include <cctype>
#include <cstring>
#include <new>

#include "Client/KemClientMediaSession.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "Signaling/KemScipSignalingStack.h"

namespace
{
#define CLIENT_CAT KemClientMediaSessionGetLogCategory()

void Destroy(KemLocalSource* s)
{
    KEM_LOG_INFO(CLIENT_CAT, "Destroying local source \"%s\"", KemStringGetCStr(&s->description.name));
    KemMediaSourceDestruct(&s->description);
    KemMutexDestruct(&s->lock);
    KemAllocator* a = s->allocator;
    s->~KemLocalSource();
    KemAllocatorDeallocate(a, s, (uint32_t)sizeof *s);
}
} // namespace

KemLocalSource* KemLocalSourceConstruct(KemLocalSource** out, uint32_t mediaType, const char* name,
                                        void* applicationData, KemLocalParticipant* localParticipant,
                                        KemAllocator* allocator)
{
    if (out)
        *out = nullptr;
    void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemLocalSource));
    if (!block)
        return nullptr;
    KemLocalSource* s = new (block) KemLocalSource;
    KemMediaSourceConstruct(&s->description, mediaType, 0, allocator);
    if (name && !KemStringAssignCStr(&s->description.name, name))
    {
        KemMediaSourceDestruct(&s->description);
        KemAllocatorDeallocate(allocator, s, (uint32_t)sizeof *s);
        return nullptr;
    }
    KemMutexConstruct(&s->lock);
    s->sender = nullptr;
    s->applicationData = applicationData;
    s->references = 1;
    s->localParticipant = localParticipant;
    s->allocator = allocator;
    s->senderWord = -1;
    KEM_LOG_INFO(CLIENT_CAT, "Created local source \"%s\"", KemStringGetCStr(&s->description.name));
    if (out)
        *out = s;
    return s;
}

void KemLocalSourceImplAddReference(KemLocalSource* s)
{
    KemMutexLock(&s->lock);
    const uint32_t id = s->description.id;
    int32_t n = ++s->references;
    KemMutexUnlock(&s->lock);
    KEM_LOG_DEBUG(CLIENT_CAT, "Local source %u refs = %d (+)", id, n);
}

void KemLocalSourceImplRemoveReference(KemLocalSource* s)
{
    if (!s)
        return;
    KemMutexLock(&s->lock);
    // The id changes when the source is added to a call again, under this lock.
    const uint32_t id = s->description.id;
    int32_t n = --s->references;
    KemMutexUnlock(&s->lock);
    KEM_LOG_DEBUG(CLIENT_CAT, "Local source %u refs = %d (-)", id, n);
    if (n == 0)
        Destroy(s);
}

bool KemLocalParticipantEndpointIdFromInterfaces(KemAllocator* allocator, KemString* out, uint32_t port)
{
    KemVector_KemNetworkInterface interfaces;
    KemVector_KemNetworkInterfaceConstructDefault(&interfaces, allocator);
    if (!KemNetworkInterfaceGetInterfaces(&interfaces, allocator))
    {
        KemVector_KemNetworkInterfaceDestruct(&interfaces);
        KEM_LOG_ERROR(CLIENT_CAT, "Error getting network interfaces. Can't create local id");
        return false;
    }
    if (KemVector_KemNetworkInterfaceSize(&interfaces) == 0)
    {
        KemVector_KemNetworkInterfaceDestruct(&interfaces);
        KEM_LOG_ERROR(CLIENT_CAT, "No network interfaces found. Can't create local id");
        return false;
    }
    KemStringClear(out);
    bool unique = false, ok = true;
    const char* lastName = nullptr;
    for (const KemNetworkInterface* i = interfaces.begin; i != interfaces.end && !unique && ok; ++i)
    {
        // The loopback adapter's address is zero everywhere: it tells nothing of this machine.
        if (i->kind == KemNetworkInterfaceTypeLoopback)
            continue;
        // An adapter with several addresses is listed once per address; its bytes count once.
        if (lastName && strcmp(lastName, KemStringGetCStr(&i->name)) == 0)
            continue;
        lastName = KemStringGetCStr(&i->name);
        uint32_t n = i->physicalAddressLength > 8 ? 8 : i->physicalAddressLength;
        for (uint32_t b = 0; b < n && ok; ++b)
        {
            ok = KemStringAppendFormatted(out, "%X", i->physicalAddress[b]) != nullptr;
            unique = unique || i->physicalAddress[b] != 0;
        }
    }
    KemVector_KemNetworkInterfaceDestruct(&interfaces);
    if (!unique)
        KEM_LOG_WARNING(CLIENT_CAT, "No unique interface addresses found. Local id may not be unique.");
    ok = ok && KemStringAppendFormatted(out, ":%u:%lld", port, (long long)KemTimeGetCurrentWallClockTime()) != nullptr;
    if (ok)
        KEM_LOG_INFO(CLIENT_CAT, "Local Participant Endpoint id is %s", KemStringGetCStr(out));
    return ok;
}

bool GenerateLocalEndpointId_(KemAllocator* allocator, KemString* out, KemScipSignalingStack* stack)
{
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, allocator);
    bool have = stack && KemScipSignalingStackGetListenerAddresses(stack, &uris) && KemVector_KemUriSize(&uris) > 0;
    uint32_t port = have ? uris.begin->port : 0;
    KemVector_KemUriDestruct(&uris);
    if (!have)
    {
        KEM_LOG_ERROR(CLIENT_CAT, "No signaling stack lsteners found. Can't create local id");
        return false;
    }
    return KemLocalParticipantEndpointIdFromInterfaces(allocator, out, port);
}

bool KemLocalParticipantIsProductText(const char* text)
{
    if (!text || !*text)
        return false;
    for (const char* p = text; *p; ++p)
        if (!isalnum((unsigned char)*p) && !strchr("_.+-", *p))
            return false;
    return true;
}

const char* KemLocalParticipantMediaTypeName(uint32_t mediaType)
{
    static const char* const names[] = {"video", "audio", "application", "text", "message"};
    return mediaType < 5 ? names[mediaType] : "?";
}

bool LogMediaList_(uint32_t mediaType, const KemVector_KemMedia* codecs, KemString* out)
{
    KemStringClear(out);
    bool ok = KemStringAppendFormatted(out, "List of %s codecs received: ", KemLocalParticipantMediaTypeName(mediaType));
    for (const KemMedia* m = codecs->begin; ok && m != codecs->end; ++m)
    {
        ok = KemStringAppendFormatted(out, "%d/%s", (int)m->payloadType, KemStringGetCStr(&m->name));
        if (ok && mediaType == KemMediaTypeAudio)
        {
            ok = KemStringAppendFormatted(out, "/%u/%uHz", m->channels, m->clockRate);
            for (uint32_t i = 0; ok && m->hasBindings && i < KemVector_KemUintSize(&m->bindings); ++i)
                ok = KemStringAppendFormatted(out, "%s%u", i == 0 ? " b:" : "/", *KemVector_KemUintAt(&m->bindings, i));
        }
        ok = ok && KemStringAppendCStr(out, ", ");
    }
    return ok;
}

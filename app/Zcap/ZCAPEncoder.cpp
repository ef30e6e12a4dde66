#include "app/Zcap/ZCAPEncoder.h"

#include <cstring>

#include "Os/KemLog.h"
#include "app/Zcap/AppZcapLog.h"

namespace
{

// A list the schema requires at least once must hold an item (the reader checks occurrences
// only between siblings), and no list may grow past what any sender needs.
bool ListSizeValid(const char* name, uint32_t size, uint32_t minimum)
{
    if (size < minimum)
    {
        KEM_LOG_ERROR(AppZcapGetLogCategory(), "Occurrences of %s < %u", name, minimum);
        return false;
    }
    if (size > ZCAP_MAX_LIST_ITEMS)
    {
        KEM_LOG_ERROR(AppZcapGetLogCategory(), "ZCAP list %s of %u items refused", name, size);
        return false;
    }
    return true;
}

bool ListsWithinBounds(const ZCAP20Message* message)
{
    const ZCAP20RequestBody* body = ZCAP20RequestMessageGetBody(ZCAP20MessageKindGetRequest(&message->Kind));
    if (const ZCAP20BindUserRequest* bind = ZCAP20RequestBodyGetBindUser(body))
    {
        const ZCAP20BirrateLimitSet* limits = ZCAP20UserProfileTypeGetBitrateLimits(ZCAP20BindUserRequestGetUserProfile(bind));
        return !limits || ListSizeValid("BitrateLimit", KemVector_ZCAP20BitrateLimitTypeSize(&limits->BitrateLimit), 1);
    }
    if (const ZCAP20MediaControlRequest* control = ZCAP20RequestBodyGetMediaControl(body))
        return ListSizeValid("MediaChannel", KemVector_ZCAP20MediaChannelTypeSize(&control->MediaChannel), 1);
    if (const ZCAP20EventNotifyRequest* notify = ZCAP20RequestBodyGetEventNotify(body))
    {
        const ZCAP20FeccEndpointListType* list = ZCAP20EventNotifyEventGetFeccEndpointUpdate(&notify->Event);
        return !list || ListSizeValid("FeccEndpointUri", KemVector_KemStringSize(&list->FeccEndpointUri), 0);
    }
    if (const ZCAP20PublishRequest* publish = ZCAP20RequestBodyGetPublishCapabilities(body))
    {
        const ZCAP20ControllableCameraCapabilityType* cameras =
            ZCAP20PublishCapabilityGetControllableCameraCapability(&publish->Capability);
        return !cameras ||
               ListSizeValid("ControllableCamera", KemVector_ZCAP20ControllableCameraTypeSize(&cameras->ControllableCamera), 1);
    }
    return true;
}

} // namespace

ZCAP20Message* ZCAP20MessageDecodeBuffer(const char* text, uint32_t length, KemAllocator* allocator)
{
    if (!text || !allocator)
        return nullptr;
    if (length > ZCAP_MAX_DOCUMENT_BYTES)
    {
        KEM_LOG_ERROR(AppZcapGetLogCategory(), "ZCAP document of %u bytes refused", length);
        return nullptr;
    }
    ZCAP20Message* message = ZCAP20MessageParse(text, length, allocator);
    if (message && !ListsWithinBounds(message))
    {
        ZCAP20MessageDelete(message);
        return nullptr;
    }
    return message;
}

ZCAP20Message* ZCAP20MessageDecode(const char* text, KemAllocator* allocator)
{
    if (!text)
        return nullptr;
    // Never scan past the limit for the terminator of a text that is refused anyway.
    const size_t length = strnlen(text, size_t(ZCAP_MAX_DOCUMENT_BYTES) + 1);
    return ZCAP20MessageDecodeBuffer(text, uint32_t(length), allocator);
}

bool ZCAP20MessageEncode(const ZCAP20Message* message, bool withNamespace, bool compact, KemString* output)
{
    if (!message || !output)
        return false;
    return ZCAP20MessageWriteDocument(message, withNamespace, compact, output);
}

void ZCAP20MessageDestroy(ZCAP20Message* message)
{
    ZCAP20MessageDelete(message);
}

ZCAP20Message* ZCAP20MessageCreate(const ZCAP20MessageKind* kind, KemAllocator* allocator)
{
    if (!kind || !allocator)
        return nullptr;
    ZCAP20Message* message = KemXsdAllocate<ZCAP20Message>(allocator);
    if (!message)
        return nullptr;
    if (!ZCAP20MessageConstruct(message, kind, allocator))
    {
        KemXsdFree(message, allocator);
        return nullptr;
    }
    return message;
}

// Fuzz target of the STUN decoder with the integrity check. The first byte chooses the
// cookie check and the key; the rest is one received packet. Every decoded view must lie
// inside the packet; a decoded message must encode and decode again to the same
// attributes; a malformed request must have become an error response with one ERROR-CODE.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Os/KemAllocator.h"
#include "Stun/KemStunMessage.h"

namespace
{

void Check(bool ok)
{
    if (!ok)
        abort();
}

bool Inside(const KemDataBuffer* view, const KemDataBuffer* packet)
{
    return view->length == 0 ||
           (view->data >= packet->data && view->data + view->length <= packet->data + packet->length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000)
        return 0;
    const bool checkCookie = data[0] & 1;
    const char* key = (data[0] & 2) ? "VOkJxbRl1RmTxUk/WvJxBt" : "k";
    KemAllocator* al = KemAllocatorGetDefault();
    KemDataBuffer packet;
    if (!KemDataBufferConstruct(&packet, (uint32_t)size, al))
        return 0;
    memcpy(packet.data, data + 1, size - 1);
    packet.length = (uint32_t)(size - 1);

    KemStunMessage m;
    bool isErrorResponse = false;
    if (KemStunMessageConstructFromBuffer(&m, &packet, checkCookie, &isErrorResponse, al))
    {
        Check(m.transactionId.length == 16 && Inside(&m.transactionId, &packet));
        if (isErrorResponse)
        {
            Check(KemStunMessageGetClass(&m) == KEM_STUN_CLASS_ERROR_RESPONSE);
            Check(KemVector_KemStunAttributeSize(&m.attributes) == 1);
            Check(KemStunAttributeGetError(m.attributes.begin) != nullptr);
        }
        else
        {
            for (KemStunAttribute* a = m.attributes.begin; a != m.attributes.end; ++a)
            {
                Check(Inside(&a->value, &packet));
                if (KemStunError* e = KemStunAttributeGetError(a))
                    Check(e->code >= 300 && e->code <= 699 && Inside(&e->reason, &packet));
            }
            KemStunMessageCheckMessageIntegrity(&m, &packet, key, strlen(key));
            KemDataBuffer wire;
            KemDataBufferConstruct(&wire, 0, nullptr);
            Check(KemStunMessageEncode(&m, &wire, al));
            KemStunMessage again;
            bool err2 = false;
            Check(KemStunMessageConstructFromBuffer(&again, &wire, checkCookie, &err2, al) != nullptr && !err2);
            Check(KemVector_KemStunAttributeSize(&again.attributes) == KemVector_KemStunAttributeSize(&m.attributes));
            for (uint32_t i = 0; i < KemVector_KemStunAttributeSize(&m.attributes); ++i)
            {
                KemStunAttribute* x = KemVector_KemStunAttributeAt(&m.attributes, i);
                KemStunAttribute* y = KemVector_KemStunAttributeAt(&again.attributes, i);
                Check(x->type == y->type && KemDataBufferEqual(&x->value, &y->value));
            }
            KemStunMessageDestruct(&again);
            KemDataBufferDestruct(&wire);
            KemStunMessageRemoveAttributesAfterIntegrity(&m);
        }
        KemStunMessageDestruct(&m);
    }
    KemDataBufferDestruct(&packet);
    return 0;
}

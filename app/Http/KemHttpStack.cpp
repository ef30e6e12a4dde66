// Helpers of the HTTP stack interface shared by every caller.
#include "app/Http/KemHttpStack.h"

#include <cstring>

// Builds, fills, reads and frees the two records a caller hands to a session: the request options
// and the response. The options must be constructed before the first set and destructed once. A
// lookup hands back a pointer into the map, so it must not be used after the options are
// destructed. A fresh response reads as no exchange until a session writes its own status.
bool KemHttpRequestOptionsConstruct(KemHttpRequestOptions* options, KemAllocator* allocator)
{
    options->progress = nullptr;
    options->progressUserData = nullptr;
    options->outputFile = nullptr;
    return KemUnordered_KemString__KemStringConstruct(&options->options, KemStringHashOp, 0, allocator, allocator) !=
           nullptr;
}

void KemHttpRequestOptionsDestruct(KemHttpRequestOptions* options)
{
    KemUnordered_KemString__KemStringDestruct(&options->options);
}

bool KemHttpRequestOptionsSet(KemHttpRequestOptions* options, const char* name, const char* value)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemString key, text;
    if (!KemStringConstructCStr(&key, name, a))
        return false;
    if (!KemStringConstructCStr(&text, value, a))
    {
        KemStringDestruct(&key);
        return false;
    }
    bool inserted = false;
    bool ok = KemUnordered_KemString__KemStringInsert(&options->options, &key, &text, &inserted) != nullptr;
    KemStringDestruct(&key);
    KemStringDestructWiped(&text); // values may be credentials
    return ok;
}

const KemString* KemHttpRequestOptionsGet(const KemHttpRequestOptions* options, const char* name)
{
    if (!options)
        return nullptr;
    // The key borrows the caller's characters for the length of the search. With a null allocator
    // it owns nothing, so it is not destructed and building it takes no memory. name must not be
    // null, since strlen reads it.
    KemString key;
    key.allocator = nullptr;
    key.data = const_cast<char*>(name);
    key.length = (uint32_t)strlen(name);
    key.capacity = key.length;
    KemUnorderedNode_KemString__KemString* node = KemUnordered_KemString__KemStringFind(&options->options, &key);
    if (node == KemUnordered_KemString__KemStringEnd(&options->options))
        return nullptr;
    return &node->value.second;
}

void KemHttpResponseConstruct(KemHttpResponse* response, KemAllocator* allocator)
{
    KemStringConstructDefault(&response->body, allocator);
    KemStringConstructDefault(&response->redirectUrl, allocator);
    response->httpStatus = KemHttpStatusNoExchange;
    response->result = KemHttpResultNone;
}

void KemHttpResponseDestruct(KemHttpResponse* response)
{
    KemStringDestructWiped(&response->body);
    KemStringDestruct(&response->redirectUrl);
}

// Proxy auto-configuration scripts fetched through the application's HTTP stack: a GET of
// the script URL, straight to its server (the script decides about proxies; it is not
// fetched through one).
#include <cstdlib>
#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "app/Http/KemHttpStack.h"
#include "app/Wpad/AppWpad.h"

bool AppWpadFetchScriptWithStack(void* context, const char* url, char** body, size_t* length)
{
    KemHttpStack* stack = static_cast<KemHttpStack*>(context);
    if (!stack || !url || !*url || !body || !length)
        return false;
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemHttpRequestOptions options;
    if (!KemHttpRequestOptionsConstruct(&options, allocator))
        return false;
    bool ok = KemHttpRequestOptionsSet(&options, KEM_HTTP_OPTION_METHOD, "GET");
    // A script URL without a port names its scheme only in its text.
    if (ok && strncmp(url, "https://", 8) == 0)
        ok = KemHttpRequestOptionsSet(&options, KEM_HTTP_OPTION_CONNECTION, "Secure");
    KemString target;
    KemStringConstructCStr(&target, url, allocator);
    KemHttpResponse response;
    KemHttpResponseConstruct(&response, allocator);
    KemHttpSession* session = ok ? KemHttpStackCreateSession(stack, &target, allocator) : nullptr;
    ok = session && KemHttpSessionSendRequest(session, nullptr, &options, &response);
    KemHttpSessionDestroy(session);
    if (ok)
    {
        const uint32_t n = KemStringGetLength(&response.body);
        *body = static_cast<char*>(malloc(n ? n : 1));
        if (*body)
        {
            memcpy(*body, KemStringGetCStr(&response.body), n);
            *length = n;
        }
        ok = *body != nullptr;
    }
    KemHttpResponseDestruct(&response);
    KemStringDestruct(&target);
    KemHttpRequestOptionsDestruct(&options);
    return ok;
}

void AppWpadUseHttpStack(KemHttpStack* stack)
{
    AppWpadSetScriptFetcher(stack ? &AppWpadFetchScriptWithStack : nullptr, stack);
}

// The HTTP stack plug-in: one POST per attempt over the system's TCP, TLS and web-proxy
// transports.
#include "app/Http/KemWinHttpStack.h"

#include <cstring>
#include <mutex>
#include <new>

#include <openssl/crypto.h>

#include "Cs/transport/KemCsTlsTransport.h"
#include "Cs/transport/KemCsWebProxy.h"
#include "Os/KemLog.h"
#include "app/Http/KemWinHttpStackInternal.h"

namespace
{

// Builds and tears down the stack object, hands out its sessions and holds the default proxy
// scheme that all stacks in the process share. Callers reach a stack and its sessions through two
// constant function tables, and the table's address also serves as a type tag: a stack pointer is
// compared with it before it is cast. Construction brings up the log category, the web-proxy
// module, the TLS module, the socket loop and the TCP transport in that order, and each failure
// undoes what came before it. A session is only a URL and a pointer to its stack, so a stack must
// outlive its sessions.
std::atomic<uint32_t> g_defaultScheme{KemWinHttpAuthSchemeBasic};

const KemHttpStackPlugIn kStackTable = {&KemWinHttpStackCreateSession};

bool SessionOpen(KemHttpSession*)
{
    // Nothing is connected here, because each attempt opens its own connection when the request is
    // sent.
    return true;
}
void SessionClose(KemHttpSession*) {}

const KemHttpSessionPlugIn kSessionTable = {&SessionOpen, &SessionClose, &KemWinHttpSessionSendRequest};

} // namespace

const KemHttpSessionPlugIn* KemWinHttpSessionTable()
{
    return &kSessionTable;
}

KEM_LOG_CATEGORY(KemWinHttpGetLogCategory, "KemWinHttp", "KemHttpStack plug-in for Win")

KemHttpStack* KemWinHttpStackConstruct(KemAllocator* allocator)
{
    // Up to the once-only TLS log, each step depends on the earlier ones, so a new step needs its
    // undo added to every later failure branch.
    if (!allocator)
        return nullptr;
    void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemWinHttpStack));
    if (!block)
        return nullptr;
    // A negative category means registration failed. It is checked before the modules start, so
    // only the block has to go back.
    if (KemWinHttpGetLogCategory() < 0)
    {
        KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(KemWinHttpStack));
        return nullptr;
    }
    if (!KemCsWebProxyInitialize())
    {
        KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(KemWinHttpStack));
        return nullptr;
    }
    if (!KemCsTlsTransportInitialize())
    {
        KemCsWebProxyUninitialize();
        KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(KemWinHttpStack));
        return nullptr;
    }
    KemWinHttpStackState* state = new (std::nothrow) KemWinHttpStackState;
    // The test of state comes first, so a failed allocation never reaches the loop. loopUp then
    // records whether there is a loop to destruct below.
    bool loopUp =
        state && KemSocketTimerLoopConstructAndStart(&state->loop, "KemWinHttp socket loop", 0, allocator) != nullptr;
    // The transport is built on the loop's socket engine, so the loop must already be running.
    if (!loopUp || !KemTcpTransportConstruct(&state->tcp, KemSocketTimerLoopGetSocketEngine(&state->loop), allocator))
    {
        KEM_LOG_ERROR(KemWinHttpGetLogCategory(), "WinHttpOpen() returned error!");
        if (loopUp)
            KemSocketTimerLoopDestruct(&state->loop);
        // state may be null here, which delete accepts.
        delete state;
        KemCsTlsTransportUninitialize();
        KemCsWebProxyUninitialize();
        KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(KemWinHttpStack));
        return nullptr;
    }
    // The block is raw memory from the allocator, so the object is constructed in place.
    // KemWinHttpStackDestroy matches this with an explicit destructor call.
    KemWinHttpStack* stack = new (block) KemWinHttpStack;
    stack->base.plugIn = &kStackTable;
    stack->base.allocator = allocator;
    stack->connectTimeoutMs = KEM_WIN_HTTP_CONNECT_TIMEOUT_MS;
    stack->sendTimeoutMs = KEM_WIN_HTTP_SEND_TIMEOUT_MS;
    stack->receiveTimeoutMs = KEM_WIN_HTTP_RECEIVE_TIMEOUT_MS;
    KemStringConstructDefault(&stack->authorityFile, allocator);
    KemStringConstructDefault(&stack->certificateFolder, allocator);
    stack->state = state;
    KemWinHttpLogTlsLibrary();
    return &stack->base;
}

KemWinHttpStack* KemWinHttpStackFromStack(KemHttpStack* stack)
{
    // Only a stack whose table is kStackTable passes; null or a stack of another plug-in gives
    // null. The cast relies on base being the first member of KemWinHttpStack.
    return stack && stack->plugIn == &kStackTable ? reinterpret_cast<KemWinHttpStack*>(stack) : nullptr;
}

void KemWinHttpStackDestroy(KemHttpStack* base)
{
    KemWinHttpStack* stack = KemWinHttpStackFromStack(base);
    if (!stack)
        return;
    // Copied out first, because the stack that holds the pointer is destroyed before its block is
    // handed back.
    KemAllocator* a = stack->base.allocator;
    // The transport goes before the loop whose engine it uses, and both go before the state that
    // contains them.
    KemTcpTransportDestruct(&stack->state->tcp);
    KemSocketTimerLoopDestruct(&stack->state->loop);
    delete stack->state;
    KemStringDestruct(&stack->authorityFile);
    KemStringDestruct(&stack->certificateFolder);
    stack->~KemWinHttpStack();
    KemAllocatorDeallocate(a, stack, (uint32_t)sizeof(KemWinHttpStack));
    // Last: the modules' stop may take the allocator down with them.
    KemCsTlsTransportUninitialize();
    KemCsWebProxyUninitialize();
}

void KemWinHttpStackSetTimeouts(KemHttpStack* base, uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs)
{
    KemWinHttpStack* stack = KemWinHttpStackFromStack(base);
    if (!stack)
        return;
    // Each value is tested on its own: 0, 5000, 0 on a new stack leaves 60000 and 30000 for
    // connect and receive and changes only send.
    if (connectMs)
        stack->connectTimeoutMs = connectMs;
    if (sendMs)
        stack->sendTimeoutMs = sendMs;
    if (receiveMs)
        stack->receiveTimeoutMs = receiveMs;
}

bool KemWinHttpStackSetAuthorityFile(KemHttpStack* base, const char* path)
{
    KemWinHttpStack* stack = KemWinHttpStackFromStack(base);
    // A null path is stored as an empty string, which clears an earlier setting. False also comes
    // back when the pointer is not one of these stacks.
    return stack && KemStringAssignCStr(&stack->authorityFile, path ? path : "") != nullptr;
}

bool KemWinHttpStackSetCertificateFolder(KemHttpStack* base, const char* path)
{
    KemWinHttpStack* stack = KemWinHttpStackFromStack(base);
    return stack && KemStringAssignCStr(&stack->certificateFolder, path ? path : "") != nullptr;
}

KemHttpSession* KemWinHttpStackCreateSession(KemHttpStack* base, const KemString* url, KemAllocator* allocator)
{
    KemWinHttpStack* stack = KemWinHttpStackFromStack(base);
    if (!stack || !allocator)
        return nullptr;
    void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemWinHttpSession));
    if (!block)
        return nullptr;
    KemWinHttpSession* session = static_cast<KemWinHttpSession*>(block);
    session->base.plugIn = &kSessionTable;
    session->base.allocator = allocator;
    // A plain pointer with no count behind it: destroying the stack first would leave the session
    // dangling.
    session->stack = stack;
    // A null url is accepted and gives a session with an empty URL.
    bool copied = url ? KemStringConstructCopy(&session->base.url, url) != nullptr
                      : KemStringConstructDefault(&session->base.url, allocator) != nullptr;
    if (!copied)
    {
        KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(KemWinHttpSession));
        return nullptr;
    }
    return &session->base;
}

void KemHttpSessionDestroy(KemHttpSession* session)
{
    if (!session)
        return;
    // Read before the block is released. The size handed back is that of KemWinHttpSession, so the
    // session must come from KemWinHttpStackCreateSession.
    KemAllocator* a = session->allocator;
    KemStringDestruct(&session->url);
    KemAllocatorDeallocate(a, session, (uint32_t)sizeof(KemWinHttpSession));
}

uint32_t KemWinHttpGetDefaultAuthScheme()
{
    return g_defaultScheme.load();
}

void KemWinHttpSetDefaultAuthScheme(uint32_t scheme)
{
    g_defaultScheme.store(scheme);
}

uint32_t KemWinHttpGetAuthenticationMethod()
{
    // Returns the scheme not in use: Basic (1) gives Ntlm (2), and Ntlm or any other stored value
    // gives Basic.
    return g_defaultScheme.load() == KemWinHttpAuthSchemeBasic ? KemWinHttpAuthSchemeNtlm : KemWinHttpAuthSchemeBasic;
}

void KemWinHttpChangeAuthenticationMethod()
{
    // The other scheme is worked out once, so the value stored and the value logged agree even if
    // another thread switches in between.
    const uint32_t scheme = KemWinHttpGetAuthenticationMethod();
    g_defaultScheme.store(scheme);
    KEM_LOG_INFO(KemWinHttpGetLogCategory(), scheme == KemWinHttpAuthSchemeNtlm
                                                 ? "Default authentication method changed: WINHTTP_AUTH_SCHEME_NTLM"
                                                 : "Default authentication method changed: WINHTTP_AUTH_SCHEME_BASIC");
}

void KemWinHttpLogTlsLibrary()
{
    static std::once_flag once;
    // Stacks may be constructed on several threads; call_once lets one of them log while the
    // others wait for it to finish.
    std::call_once(once,
                   []
                   {
                       const int cat = KemWinHttpGetLogCategory();
                       KEM_LOG_DEBUG(cat, "SSL Version:    %s", OpenSSL_version(OPENSSL_VERSION));
                       KEM_LOG_DEBUG(cat, "SSL Flags:      %s", OpenSSL_version(OPENSSL_CFLAGS));
                       KEM_LOG_DEBUG(cat, "SSL Build Date: %s", OpenSSL_version(OPENSSL_BUILT_ON));
                       KEM_LOG_DEBUG(cat, "SSL Platform:   %s", OpenSSL_version(OPENSSL_PLATFORM));
                       KEM_LOG_DEBUG(cat, "SSL Dir:        %s", OpenSSL_version(OPENSSL_DIR));
                   });
}

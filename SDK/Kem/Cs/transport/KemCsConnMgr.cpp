#include "Cs/transport/KemCsConnMgr.h"

#include <atomic>
#include <new>

#include "Cs/transport/KemCsUtils.h"
#include "Cs/transport/KemCsWebProxy.h"
#include "Cs/transport/KemCsZivraProxy.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Transport/KemTransport.h"

namespace
{


int Category() { return KemCsConnMgrGetLogCategory(); }

bool CategoryInitialize() { return KemCsConnMgrGetLogCategory() >= 0; }

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemCsUtilsInitialize, KemCsUtilsUninitialize},
    {KemCsWebProxyInitialize, KemCsWebProxyUninitialize},
    {KemCsZivraProxyInitialize, KemCsZivraProxyUninitialize},
    {KemCsTlsTransportInitialize, KemCsTlsTransportUninitialize},
    {CategoryInitialize, nullptr},
};

int g_counter = 0;

const char* OrNull(const KemString* s) { return s ? KemStringGetCStr(s) : "NULL"; }

KemCsConnMgr* FromReceiver(KemTransportReceiver* receiver)
{
    return reinterpret_cast<KemCsConnMgrReceiver*>(receiver)->manager;
}

// ---- Receiver operations -------------------------------------------------------------------------

void* ReceiverNewConnection(KemTransportReceiver* receiver, KemTransportSocket* socket,
                            KemTransportConnection* transConn, KemTransport* transport);

void ReceiverConnectComplete(KemTransportReceiver*, KemTransportConnection*, void* userData, bool success)
{
    auto* c = static_cast<KemCsConnMgrConn*>(userData);
    KEM_LOG_INFO(Category(), "ReceiverConnectComplete %p (success=%d)", (void*)c, (int)success);
    if (!c)
        return;
    if (success)
        KemCsConnMgrConnEstablished(c);
    else
        KemCsConnMgrConnClosed(c);
}

void ReceiverConnectionClosed(KemTransportReceiver*, KemTransportConnection*, void* userData)
{
    auto* c = static_cast<KemCsConnMgrConn*>(userData);
    KEM_LOG_INFO(Category(), "ReceiverConnectionClosed %p", (void*)c);
    if (c)
        KemCsConnMgrConnClosed(c);
}

void ReceiverProcessData(KemTransportReceiver*, KemTransportConnection*, void* userData, const uint8_t* data,
                         uint32_t length, uintptr_t, uintptr_t)
{
    auto* c = static_cast<KemCsConnMgrConn*>(userData);
    KEM_LOG_INFO(Category(), "ReceiverProcessData %p", (void*)c);
    if (c)
        KemCsConnMgrConnRecvMsg(c, data, length);
}

void ReceiverProcessPacket(KemTransportReceiver* receiver, KemTransportSocket*, const uint8_t*, uint32_t,
                           KemTransport*, const KemTransportAddress*, const KemSocketListenerPacketInfo*)
{
    KEM_LOG_ERROR(Category(), "ConnMgr %p ReceiverProcessPacket error - should never happen",
                  (void*)FromReceiver(receiver));
}

void* ReceiverNewConnection(KemTransportReceiver* receiver, KemTransportSocket* socket,
                            KemTransportConnection* transConn, KemTransport* transport)
{
    KemCsConnMgr* m = FromReceiver(receiver);
    KemMutexLock(&m->lock);
    if (!m->started)
    {
        KemMutexUnlock(&m->lock);
        KEM_LOG_ERROR(Category(), "ConnMgr %p ReceiverNewConnection error - connMgr not started", (void*)m);
        return nullptr;
    }
    bool secure = transport && transport == KemCsConnMgrGetTlsTransport(m);
    KemCsConnMgrConn* c = KemCsConnMgrConnCreate(m->nextId, m->timerManager, secure, m->useFramer, m, nullptr,
                                                 &m->callbacks, KemAllocatorGetDefault());
    if (!c)
    {
        KemMutexUnlock(&m->lock);
        KEM_LOG_ERROR(Category(), "ConnMgr %p ReceiverNewConnection error - could not create connection", (void*)m);
        return nullptr;
    }
    ++m->nextId;
    void* element = c;
    if (!KemList_KemVoidPtrPushBack(&m->connections, &element))
    {
        KemMutexUnlock(&m->lock);
        KEM_LOG_ERROR(Category(), "ConnMgr %p ReceiverNewConnection error - could not add connection to list",
                      (void*)m);
        KemCsConnMgrConnDelete(c);
        KemCsConnMgrConnRelease(c);
        return nullptr;
    }
    c->listNode = KemList_KemVoidPtrPrev(KemList_KemVoidPtrEnd(&m->connections));
    if (!KemCsConnMgrConnAccepted(c, transConn, socket, m->autoCloseTime))
    {
        KemList_KemVoidPtrErase(&m->connections, c->listNode);
        c->listNode = nullptr;
        KemMutexUnlock(&m->lock);
        KEM_LOG_ERROR(Category(), "ConnMgr %p ReceiverNewConnection error - ConnAccepted failed", (void*)m);
        KemCsConnMgrConnDelete(c);
        KemCsConnMgrConnRelease(c);
        return nullptr;
    }
    KemCsConnMgrConnRef(c);
    KemMutexUnlock(&m->lock);
    KEM_LOG_INFO(Category(), "ConnMgr %p ReceiverNewConnection %p (isSecure=%d, transConn=%p)", (void*)m, (void*)c,
                 (int)secure, (void*)transConn);
    m->newConnCallback(m, m->userData, c);
    KemCsConnMgrConnRelease(c);
    return c;
}

// ---- Construction steps --------------------------------------------------------------------------

bool TransportConstruct(KemCsConnMgr* m, int32_t priority)
{
    KEM_LOG_INFO(Category(), "ConnMgr %p TransportConstruct (numSocketEngines=%lu)", (void*)m,
                 (unsigned long)m->numSocketEngines);
    KemTransportReceiverPlugInConstruct(&m->receiverTable, &ReceiverNewConnection, &ReceiverConnectComplete,
                                        &ReceiverConnectionClosed, &ReceiverProcessData, &ReceiverProcessPacket);
    m->receiver.plugIn = &m->receiverTable;
    m->receiver.manager = m;
    KemAllocator* a = KemAllocatorGetDefault();
    const uint32_t n = m->numSocketEngines;
    void* memory = KemAllocatorAllocate(a, n * (uint32_t)sizeof(KemSocketEngineThread));
    if (!memory)
    {
        KEM_LOG_ERROR(Category(), "ConnMgr %p TransportConstruct failed - could not allocate socket engines", (void*)m);
        return false;
    }
    auto** pointers = static_cast<KemSocketEngine**>(KemAllocatorAllocate(a, n * (uint32_t)sizeof(KemSocketEngine*)));
    if (!pointers)
    {
        KEM_LOG_ERROR(Category(), "ConnMgr %p TransportConstruct failed - could not allocate socket engine pointers",
                      (void*)m);
        KemAllocatorDeallocate(a, memory, n * (uint32_t)sizeof(KemSocketEngineThread));
        return false;
    }
    auto* engines = static_cast<KemSocketEngineThread*>(memory);
    uint32_t made = 0;
    for (; made < n; ++made)
    {
        new (&engines[made]) KemSocketEngineThread{};
        if (!KemSocketEngineThreadConstruct(&engines[made], "Socket Engine", priority))
            break;
        pointers[made] = &engines[made].engine;
    }
    if (made < n)
    {
        KEM_LOG_ERROR(Category(), "ConnMgr %p TransportConstruct failed - construct socket engines", (void*)m);
        while (made-- > 0)
            KemSocketEngineThreadDestruct(&engines[made]);
        KemAllocatorDeallocate(a, pointers, n * (uint32_t)sizeof(KemSocketEngine*));
        KemAllocatorDeallocate(a, memory, n * (uint32_t)sizeof(KemSocketEngineThread));
        return false;
    }
    if (!KemTcpTransportConstructMulti(&m->tcp, pointers, n, a))
    {
        KEM_LOG_ERROR(Category(), "ConnMgr %p TransportConstruct failed - could not construct TCP transport",
                      (void*)m);
        for (uint32_t i = n; i-- > 0;)
            KemSocketEngineThreadDestruct(&engines[i]);
        KemAllocatorDeallocate(a, pointers, n * (uint32_t)sizeof(KemSocketEngine*));
        KemAllocatorDeallocate(a, memory, n * (uint32_t)sizeof(KemSocketEngineThread));
        return false;
    }
    KemAllocatorDeallocate(a, pointers, n * (uint32_t)sizeof(KemSocketEngine*));
    m->engines = engines;
    m->enginesRunning = true;
    m->tcpConstructed = true;
    m->topTransport = KemTcpTransportGetTransport(&m->tcp);
    return true;
}

void TransportStop(KemCsConnMgr* m)
{
    KEM_LOG_INFO(Category(), "ConnMgr %p TransportStop", (void*)m);
    if (!m->enginesRunning)
        return;
    m->enginesRunning = false;
    for (uint32_t i = 0; i < m->numSocketEngines; ++i)
        KemSocketEngineThreadStop(&m->engines[i]);
}

void TransportDestruct(KemCsConnMgr* m)
{
    KEM_LOG_INFO(Category(), "ConnMgr %p TransportDestruct", (void*)m);
    if (!m->tcpConstructed)
        return;
    TransportStop(m);
    KemTcpTransportDestruct(&m->tcp);
    m->tcpConstructed = false;
    for (uint32_t i = m->numSocketEngines; i-- > 0;)
        KemSocketEngineThreadDestruct(&m->engines[i]);
    KemAllocatorDeallocate(KemAllocatorGetDefault(), m->engines,
                           m->numSocketEngines * (uint32_t)sizeof(KemSocketEngineThread));
    m->engines = nullptr;
    m->topTransport = nullptr;
}

bool WebProxyConstruct(KemCsConnMgr* m, KemCsWebProxyTransport* proxy, const char* name, const KemString* address,
                       uint16_t port, bool useTls, bool useTls12Only, const KemString* caList,
                       const KemString* authInfo)
{
    KemString text;
    if (!KemStringConstructFormatted(&text, KemAllocatorGetDefault(), "%s:%u", KemStringGetCStr(address),
                                     (unsigned)port))
    {
        KEM_LOG_ERROR(Category(), "ConnMgr %p %sConstruct failed - StringConstructFormatted", (void*)m, name);
        return false;
    }
    bool ok = KemCsWebProxyTransportConstruct(proxy, nullptr, m->topTransport, useTls, useTls12Only, caList, &text,
                                              authInfo, KemAllocatorGetDefault()) != nullptr;
    KemStringDestruct(&text);
    if (!ok)
    {
        KEM_LOG_ERROR(Category(), "ConnMgr %p %sConstruct failed - could not construct Proxy transport", (void*)m,
                      name);
        return false;
    }
    m->topTransport = KemCsWebProxyTransportGetTransport(proxy);
    return true;
}

bool ZivraProxyConstruct(KemCsConnMgr* m, const KemCsZivraProxyInfo* info)
{
    KemString text;
    if (!KemStringConstructFormatted(&text, KemAllocatorGetDefault(), "%s:%u", KemStringGetCStr(info->address),
                                     (unsigned)info->port))
    {
        KEM_LOG_ERROR(Category(), "ConnMgr %p ZivraProxyTcpConstruct failed - StringConstructFormatted", (void*)m);
        return false;
    }
    bool ok = KemCsZivraProxyTcpTransportConstruct(&m->zivraProxy, nullptr, m->topTransport, info->useTls,
                                                   info->useTls12Only, info->caList, &text,
                                                   KemAllocatorGetDefault()) != nullptr;
    KemStringDestruct(&text);
    if (!ok)
    {
        KEM_LOG_ERROR(Category(), "ConnMgr %p ZivraProxyTcpConstruct failed - could not construct ZivraProxy transport",
                      (void*)m);
        return false;
    }
    m->topTransport = KemCsZivraProxyTcpTransportGetTransport(&m->zivraProxy);
    return true;
}

// Destroys the layers above TCP that were built, top first.
void LayersDestruct(KemCsConnMgr* m)
{
    if (m->tlsConstructed)
    {
        KEM_LOG_INFO(Category(), "ConnMgr %p TlsDestruct", (void*)m);
        KemCsTlsTransportDestruct(&m->tls);
        m->tlsConstructed = false;
    }
    if (m->zivraProxyConstructed)
    {
        KEM_LOG_INFO(Category(), "ConnMgr %p ZivraProxyDestruct", (void*)m);
        KemCsZivraProxyTcpTransportDestruct(&m->zivraProxy);
        m->zivraProxyConstructed = false;
    }
    if (m->reverseProxyConstructed)
    {
        KEM_LOG_INFO(Category(), "ConnMgr %p ReverseProxyDestruct", (void*)m);
        KemCsWebProxyTransportDestruct(&m->reverseProxy);
        m->reverseProxyConstructed = false;
    }
    if (m->webProxyConstructed)
    {
        KEM_LOG_INFO(Category(), "ConnMgr %p WebProxyDestruct", (void*)m);
        KemCsWebProxyTransportDestruct(&m->webProxy);
        m->webProxyConstructed = false;
    }
}

// Builds the layers over TCP; false (logged) when one cannot be built.
bool LayersConstruct(KemCsConnMgr* m, const KemCsProxyInfo* info, bool enableTls)
{
    const bool zivra = info && info->zivraProxy.address;
    if (info && info->webProxy.address)
    {
        const KemCsWebProxyInfo& w = info->webProxy;
        m->webProxyConstructed =
            WebProxyConstruct(m, &m->webProxy, "WebProxy", w.address, w.port, w.useTls, w.useTls12Only, nullptr,
                              w.authInfo);
        if (!m->webProxyConstructed)
        {
            KEM_LOG_ERROR(Category(), "ConnMgrConstruct failed - could not construct web proxy transport");
            return false;
        }
    }
    if (info && info->reverseProxy.address && !zivra)
    {
        const KemCsReverseProxyInfo& r = info->reverseProxy;
        m->reverseProxyConstructed = WebProxyConstruct(m, &m->reverseProxy, "ReverseProxy", r.address, r.port,
                                                       r.useTls, r.useTls12Only, r.caList, r.authInfo);
        if (!m->reverseProxyConstructed)
        {
            KEM_LOG_ERROR(Category(), "ConnMgrConstruct failed - could not construct reverse web proxy transport");
            return false;
        }
    }
    if (zivra)
    {
        m->zivraProxyConstructed = ZivraProxyConstruct(m, &info->zivraProxy);
        if (!m->zivraProxyConstructed)
        {
            KEM_LOG_ERROR(Category(), "ConnMgrConstruct failed - could not construct zivra proxy transport");
            return false;
        }
    }
    if (enableTls)
    {
        m->tlsConstructed = KemCsTlsTransportConstruct(&m->tls, nullptr, m->topTransport, m->timerManager,
                                                       KemAllocatorGetDefault()) != nullptr;
        if (!m->tlsConstructed)
        {
            KEM_LOG_ERROR(Category(), "ConnMgr %p TlsConstruct failed - could not construct TLS transport", (void*)m);
            KEM_LOG_ERROR(Category(), "ConnMgrConstruct failed - could not construct TLS transport");
            return false;
        }
    }
    return true;
}

void LogProxyInfo(KemCsConnMgr* m, const KemCsProxyInfo* info)
{
    if (!info)
        return;
    if (info->zivraProxy.address)
        KEM_LOG_INFO(Category(), "ConnMgr %p zivraProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, Tls12Only=%d, CaList=%s",
                     (void*)m, KemStringGetCStr(info->zivraProxy.address), (int)info->zivraProxy.port,
                     (int)info->zivraProxy.useTls, (int)info->zivraProxy.useTls12Only, OrNull(info->zivraProxy.caList));
    if (info->webProxy.address)
        KEM_LOG_INFO(Category(), "ConnMgr %p webProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, Tls12Only=%d, AuthInfo=%s",
                     (void*)m, KemStringGetCStr(info->webProxy.address), (int)info->webProxy.port,
                     (int)info->webProxy.useTls, (int)info->webProxy.useTls12Only,
                     info->webProxy.authInfo ? "yes" : "NULL");
    if (info->reverseProxy.address)
        KEM_LOG_INFO(Category(),
                     "ConnMgr %p reverseProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, Tls12Only=%d, CaList=%s, "
                     "AuthInfo=%s",
                     (void*)m, KemStringGetCStr(info->reverseProxy.address), (int)info->reverseProxy.port,
                     (int)info->reverseProxy.useTls, (int)info->reverseProxy.useTls12Only,
                     OrNull(info->reverseProxy.caList), info->reverseProxy.authInfo ? "yes" : "NULL");
}

void ListenerFree(KemCsConnMgrListener* listener)
{
    KemAllocator* a = listener->allocator;
    KemTransportAddressDestruct(&listener->localAddress);
    listener->~KemCsConnMgrListener();
    KemAllocatorDeallocate(a, listener, sizeof(KemCsConnMgrListener));
}

} // namespace

// ---- Module ---------------------------------------------------------------------------------------

bool KemCsConnMgrInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

void KemCsConnMgrUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

KEM_LOG_CATEGORY(KemCsConnMgrGetLogCategory, "KemCsConnMgr", "Conference Server Connection Manager")

// ---- Manager ----------------------------------------------------------------------------------------

KemCsConnMgr* KemCsConnMgrConstruct(KemCsConnMgr* m, KemTimerManager* timerManager, uint32_t numSocketEngines,
                                    int32_t socketEnginePriority, const KemCsProxyInfo* proxyInfo, int32_t precedence,
                                    bool enableTls, bool useFramer, KemTime acceptedAutoCloseTime,
                                    const KemCsConnMgrConnCallbacks* callbacks, KemCsConnMgrNewConnFunc newConnCallback,
                                    void* userData)
{
    if (!m || !timerManager || !callbacks || !callbacks->established || !callbacks->closed || !callbacks->message ||
        !newConnCallback || numSocketEngines == 0 || acceptedAutoCloseTime < 0)
        return nullptr;
    new (m) KemCsConnMgr{};
    if (!KemMutexConstruct(&m->lock))
        return nullptr;
    KemList_KemVoidPtrConstructDefault(&m->listeners, KemAllocatorGetDefault());
    KemList_KemVoidPtrConstructDefault(&m->connections, KemAllocatorGetDefault());
    m->timerManager = timerManager;
    m->numSocketEngines = numSocketEngines;
    if (!TransportConstruct(m, socketEnginePriority))
    {
        KemList_KemVoidPtrDestruct(&m->connections);
        KemList_KemVoidPtrDestruct(&m->listeners);
        KemMutexDestruct(&m->lock);
        return nullptr;
    }
    if (!LayersConstruct(m, proxyInfo, enableTls))
    {
        LayersDestruct(m);
        TransportDestruct(m);
        KemList_KemVoidPtrDestruct(&m->connections);
        KemList_KemVoidPtrDestruct(&m->listeners);
        KemMutexDestruct(&m->lock);
        return nullptr;
    }
    m->nextId = 0;
    m->autoCloseTime = acceptedAutoCloseTime;
    m->newConnCallback = newConnCallback;
    m->userData = userData;
    m->started = false;
    m->useFramer = useFramer;
    m->callbacks = *callbacks;
    m->precedence = precedence < 0 || precedence > 255 ? -1 : precedence;
    KEM_LOG_INFO(Category(),
                 "ConnMgr %p constructed (timerMgr=%p, numSocketEngines=%lu, proxyInfo=%s, enableTls=%d, useFramer=%d, "
                 "precedence=%d)",
                 (void*)m, (void*)timerManager, (unsigned long)numSocketEngines, proxyInfo ? "yes" : "no",
                 (int)enableTls, (int)useFramer, m->precedence);
    LogProxyInfo(m, proxyInfo);
    return m;
}

void KemCsConnMgrDestruct(KemCsConnMgr* m)
{
    if (!m)
        return;
    KEM_LOG_INFO(Category(), "ConnMgr %p destruct", (void*)m);
    KemCsConnMgrStop(m);
    for (auto* n = KemList_KemVoidPtrBegin(&m->listeners); n != KemList_KemVoidPtrEnd(&m->listeners);
         n = KemList_KemVoidPtrNext(n))
        ListenerFree(static_cast<KemCsConnMgrListener*>(n->value));
    KemList_KemVoidPtrClear(&m->listeners);
    LayersDestruct(m);
    TransportDestruct(m);
    KemList_KemVoidPtrDestruct(&m->connections);
    KemList_KemVoidPtrDestruct(&m->listeners);
    KemMutexDestruct(&m->lock);
}

bool KemCsConnMgrListenerStart(KemCsConnMgrListener* l)
{
    if (!l)
        return false;
    KemTransport* transport = l->localAddress.transport;
    l->socket = KemTransportCreateSocket(transport, &l->localAddress);
    if (!l->socket)
        return false;
    if (l->precedence != -1 && !KemTransportSocketSetPrecedence(l->socket, l->precedence))
        KEM_LOG_WARNING(Category(), "KemCsConnMgrListenerStart: could not set transport socket's precedence for listener %p",
                        (void*)l);
    if (!KemTransportSocketStart(l->socket, l->receiver))
    {
        KemTransportDestroySocket(transport, l->socket);
        l->socket = nullptr;
        return false;
    }
    return true;
}

void KemCsConnMgrStart(KemCsConnMgr* m)
{
    KEM_LOG_INFO(Category(), "ConnMgr %p start", (void*)m);
    KemMutexGuard g(&m->lock);
    if (m->started)
    {
        KEM_LOG_WARNING(Category(), "ConnMgrStart %p failed - already started", (void*)m);
        return;
    }
    m->started = true;
    auto* n = KemList_KemVoidPtrBegin(&m->listeners);
    while (n != KemList_KemVoidPtrEnd(&m->listeners))
    {
        auto* l = static_cast<KemCsConnMgrListener*>(n->value);
        if (KemCsConnMgrListenerStart(l))
        {
            n = KemList_KemVoidPtrNext(n);
            continue;
        }
        char text[128];
        KemTransportAddressGetAddressAsStr(&l->localAddress, text, sizeof text);
        KEM_LOG_WARNING(Category(), "ConnMgrStart %p - Could not start listener at %s", (void*)m, text);
        n = KemList_KemVoidPtrErase(&m->listeners, n);
        ListenerFree(l);
    }
}

void KemCsConnMgrStop(KemCsConnMgr* m)
{
    KEM_LOG_INFO(Category(), "ConnMgr %p stop", (void*)m);
    KemMutexLock(&m->lock);
    if (!m->started)
    {
        KemMutexUnlock(&m->lock);
        KEM_LOG_INFO(Category(), "ConnMgr %p already stopped or never started", (void*)m);
        return;
    }
    m->started = false;
    KemList_KemVoidPtr copy;
    if (!KemList_KemVoidPtrConstructCopy(&copy, &m->connections))
    {
        KEM_LOG_ERROR(Category(), "ConnMgrStop %p - PointerListConstructCopy failed, connections not cleaned up",
                      (void*)m);
        KemList_KemVoidPtrConstructDefault(&copy, KemAllocatorGetDefault());
    }
    for (auto* n = KemList_KemVoidPtrBegin(&copy); n != KemList_KemVoidPtrEnd(&copy); n = KemList_KemVoidPtrNext(n))
        KemCsConnMgrConnRef(static_cast<KemCsConnMgrConn*>(n->value));
    KemMutexUnlock(&m->lock);
    for (auto* n = KemList_KemVoidPtrBegin(&copy); n != KemList_KemVoidPtrEnd(&copy); n = KemList_KemVoidPtrNext(n))
        KemCsConnMgrDeleteConn(m, static_cast<KemCsConnMgrConn*>(n->value));
    KemMutexLock(&m->lock);
    for (auto* n = KemList_KemVoidPtrBegin(&copy); n != KemList_KemVoidPtrEnd(&copy); n = KemList_KemVoidPtrNext(n))
        KemCsConnMgrConnRelease(static_cast<KemCsConnMgrConn*>(n->value));
    KemList_KemVoidPtrDestruct(&copy);
    KemList_KemVoidPtr listeners;
    if (!KemList_KemVoidPtrConstructCopy(&listeners, &m->listeners))
    {
        KEM_LOG_ERROR(Category(), "ConnMgrStop %p - PointerListConstructCopy failed, listeners not cleaned up",
                      (void*)m);
        KemList_KemVoidPtrConstructDefault(&listeners, KemAllocatorGetDefault());
    }
    KemMutexUnlock(&m->lock);
    TransportStop(m);
    for (auto* n = KemList_KemVoidPtrBegin(&listeners); n != KemList_KemVoidPtrEnd(&listeners);
         n = KemList_KemVoidPtrNext(n))
    {
        auto* l = static_cast<KemCsConnMgrListener*>(n->value);
        if (!l->socket)
            continue;
        KemTransportSocketStop(l->socket);
        KemTransportDestroySocket(l->localAddress.transport, l->socket);
        l->socket = nullptr;
    }
    KemList_KemVoidPtrDestruct(&listeners);
}

KemCsConnMgrConn* KemCsConnMgrNewConn(KemCsConnMgr* m, bool secure, void* userData)
{
    if (!m)
        return nullptr;
    KEM_LOG_INFO(Category(), "ConnMgr %p NewConn (isSecure=%d)", (void*)m, (int)secure);
    KemMutexLock(&m->lock);
    if (!m->started)
    {
        KemMutexUnlock(&m->lock);
        KEM_LOG_ERROR(Category(), "ConnMgr %p NewConn failed - ConnMgr not started", (void*)m);
        return nullptr;
    }
    KemCsConnMgrConn* c = KemCsConnMgrConnCreate(m->nextId, m->timerManager, secure, m->useFramer, m, userData,
                                                 &m->callbacks, KemAllocatorGetDefault());
    if (!c)
    {
        KemMutexUnlock(&m->lock);
        KEM_LOG_ERROR(Category(), "ConnMgr %p NewConn failed - could not create connection", (void*)m);
        return nullptr;
    }
    ++m->nextId;
    void* element = c;
    if (!KemList_KemVoidPtrPushBack(&m->connections, &element))
    {
        KemMutexUnlock(&m->lock);
        KEM_LOG_ERROR(Category(), "ConnMgr %p NewConn failed - could not add connection to list", (void*)m);
        KemCsConnMgrConnDelete(c);
        KemCsConnMgrConnRelease(c);
        return nullptr;
    }
    c->listNode = KemList_KemVoidPtrPrev(KemList_KemVoidPtrEnd(&m->connections));
    KemCsConnMgrConnRef(c);
    KemMutexUnlock(&m->lock);
    return c;
}

bool KemCsConnMgrDeleteConn(KemCsConnMgr* m, KemCsConnMgrConn* c)
{
    if (!m || !c)
        return false;
    KEM_LOG_INFO(Category(), "ConnMgr %p DeleteConn %p", (void*)m, (void*)c);
    if (!KemCsConnMgrConnDelete(c))
    {
        KEM_LOG_INFO(Category(), "ConnMgr %p DeleteConn %p - already deleted", (void*)m, (void*)c);
        return false;
    }
    bool listed = false;
    {
        KemMutexGuard g(&m->lock);
        if (c->listNode)
        {
            KemList_KemVoidPtrErase(&m->connections, c->listNode);
            c->listNode = nullptr;
            listed = true;
        }
    }
    if (listed)
        KemCsConnMgrConnRelease(c);
    return true;
}

bool KemCsConnMgrEstablishConn(KemCsConnMgr* m, KemCsConnMgrConn* c, const KemString* address, KemTime abortTime,
                               KemTime autoCloseTime, bool* establishedOut)
{
    if (!m)
        return false;
    return KemCsConnMgrConnEstablish(c, m->topTransport, reinterpret_cast<KemTransportReceiver*>(&m->receiver),
                                     address, abortTime, autoCloseTime, nullptr, nullptr, nullptr, nullptr, false,
                                     true, nullptr, nullptr, nullptr, m->precedence, establishedOut);
}

bool KemCsConnMgrEstablishConnSecure(KemCsConnMgr* m, KemCsConnMgrConn* c, const KemString* address,
                                     KemTime abortTime, KemTime autoCloseTime, const KemString* caList,
                                     const KemString* certificate, const KemString* privateKey,
                                     const KemString* privateKeyPassword, const KemString* pskKey,
                                     const KemString* pskIdentity, const KemString* pskIdentityHint,
                                     bool useTls12Only, bool verifyServer, bool* establishedOut)
{
    if (!m || !c || !m->tlsConstructed || !c->secure)
    {
        if (establishedOut)
            *establishedOut = false;
        return false;
    }
    return KemCsConnMgrConnEstablish(c, KemCsConnMgrGetTlsTransport(m),
                                     reinterpret_cast<KemTransportReceiver*>(&m->receiver), address, abortTime,
                                     autoCloseTime, caList, certificate, privateKey, privateKeyPassword,
                                     useTls12Only, verifyServer, pskKey, pskIdentity, pskIdentityHint,
                                     m->precedence, establishedOut);
}

KemTransport* KemCsConnMgrGetTopTransport(KemCsConnMgr* m) { return m->topTransport; }

KemTransport* KemCsConnMgrGetTlsTransport(KemCsConnMgr* m)
{
    if (m->tlsConstructed)
        return KemCsTlsTransportGetTransport(&m->tls);
    return nullptr;
}

bool KemCsConnMgrAddListener(KemCsConnMgr* m, const KemTransportAddress* localAddress, int32_t precedence)
{
    if (!m || !localAddress || !localAddress->transport)
        return false;
    KemAllocator* a = KemAllocatorGetDefault();
    void* memory = KemAllocatorAllocate(a, sizeof(KemCsConnMgrListener));
    if (!memory)
        return false;
    auto* l = new (memory) KemCsConnMgrListener{};
    l->allocator = a;
    l->receiver = reinterpret_cast<KemTransportReceiver*>(&m->receiver);
    l->precedence = precedence < 0 || precedence > 255 ? -1 : precedence;
    if (!KemTransportAddressConstructCopy(&l->localAddress, localAddress))
    {
        l->~KemCsConnMgrListener();
        KemAllocatorDeallocate(a, memory, sizeof(KemCsConnMgrListener));
        return false;
    }
    KemMutexGuard g(&m->lock);
    void* element = l;
    if (m->started || !KemList_KemVoidPtrPushBack(&m->listeners, &element))
    {
        ListenerFree(l);
        return false;
    }
    return true;
}

bool KemCsConnMgrGetListenerAddress(KemCsConnMgr* m, uint32_t index, KemTransportAddress* addressOut)
{
    KemMutexGuard g(&m->lock);
    uint32_t i = 0;
    for (auto* n = KemList_KemVoidPtrBegin(&m->listeners); n != KemList_KemVoidPtrEnd(&m->listeners);
         n = KemList_KemVoidPtrNext(n), ++i)
    {
        auto* l = static_cast<KemCsConnMgrListener*>(n->value);
        if (i == index)
            return l->socket && KemTransportSocketGetLocalAddress(l->socket, addressOut);
    }
    return false;
}

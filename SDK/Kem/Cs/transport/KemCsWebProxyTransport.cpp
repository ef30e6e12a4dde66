// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/transport/KemCsWebProxyTransport.h"

#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Transport/KemBase64.h"
#include "Cs/transport/KemCsWebProxy.h"
#include "Cs/transport/KemCsWebProxyNtlm.h"

#define WP_ERROR(...) KEM_LOG_ERROR(KemCsWebProxyGetLogCategory(), __VA_ARGS__)
#define WP_WARNING(...) KEM_LOG_WARNING(KemCsWebProxyGetLogCategory(), __VA_ARGS__)
#define WP_INFO(...) KEM_LOG_INFO(KemCsWebProxyGetLogCategory(), __VA_ARGS__)
#define WP_DEBUG(...) KEM_LOG_DEBUG(KemCsWebProxyGetLogCategory(), __VA_ARGS__)

typedef KemCsWebProxyTransport Transport;
typedef KemCsWebProxyTransportSocket Socket;
typedef KemCsWebProxyTransportConnection Connection;
typedef KemCsWebProxyTransportAddressData AddressData;
typedef KemCsWebProxyTransportReceiverRecord ReceiverRecord;

namespace
{

// The hop's cipher choice: strong AES suites only, never null encryption.
constexpr char kCipherList[] = "HIGH+AES:!aNULL:!eNULL";

Transport* FromTransport(KemTransport* t)
{
    return reinterpret_cast<Transport*>(t);
}

KemTransport* Base(Transport* t)
{
    return reinterpret_cast<KemTransport*>(t);
}

KemTransportConnection* Base(Connection* c)
{
    return reinterpret_cast<KemTransportConnection*>(c);
}

KemTransportSocket* Base(Socket* s)
{
    return reinterpret_cast<KemTransportSocket*>(s);
}

Connection* FromConnection(KemTransportConnection* c)
{
    return reinterpret_cast<Connection*>(c);
}

Socket* FromSocket(KemTransportSocket* s)
{
    return reinterpret_cast<Socket*>(s);
}

template <class T>
T* Allocate(KemAllocator* allocator)
{
    void* p = KemAllocatorAllocate(allocator, sizeof(T));
    if (!p)
        return nullptr;
    memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

template <class T>
void Free(KemAllocator* allocator, T* p)
{
    KemAllocatorDeallocate(allocator, p, sizeof(T));
}

// The address data when the address belongs to t.
AddressData* DataOf(const KemTransportAddress* address, Transport* t)
{
    if (!address || address->transport != Base(t) || !(address->presence & KEM_TRANSPORT_ADDRESS_PLUGIN_DATA))
        return nullptr;
    return static_cast<AddressData*>(address->plugInData);
}

// ---- Addresses ------------------------------------------------------------------------

// The lower form of an address: a copy of source, or the lower transport's default.
bool BuildLowerForm(Transport* t, const KemTransportAddress* source, KemTransportAddress* out)
{
    bool ok = source ? KemTransportAddressConstructCopy(out, source) != nullptr
                     : KemTransportAddressConstructDefault(out, t->lowerTransport) != nullptr;
    if (!ok)
    {
        WP_ERROR("WebProxyTransportAddressCreate: TransportAddressConstruct failed.");
        return false;
    }
    if (!t->useTls)
        return true;
    // The hop to the proxy: its chain verified against the authority list or, without one,
    // the system's trust store, and its certificate must name the proxy.
    ok = KemCsTlsTransportAddressSetTlsInfo(out, nullptr, nullptr, nullptr,
                                            t->hasAuthorityList ? &t->authorityList : nullptr, false, true) &&
         KemCsTlsTransportAddressSetTlsCipherList(out, &t->cipherList) &&
         KemCsTlsTransportAddressSetUseTls12Only(out, t->useTls12Only) &&
         KemCsTlsTransportAddressEnableHostNameVerification(out);
    if (!ok)
    {
        WP_ERROR("WebProxyTransportAddressCreate: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList "
                 "failed.");
        KemTransportAddressDestruct(out);
    }
    return ok;
}

// The text form of an address of the lower transport.
bool LowerText(const KemTransportAddress* lower, KemString* out)
{
    char buffer[256];
    uint32_t n = KemTransportAddressGetAddressAsStr(lower, buffer, sizeof buffer);
    if (n < sizeof buffer)
        return KemStringAssignCStrLen(out, buffer, n) != nullptr;
    if (!KemStringResize(out, n, 0))
        return false;
    KemTransportAddressGetAddressAsStr(lower, out->data, n + 1);
    return true;
}

void DataDestroy(AddressData* d)
{
    KemStringDestruct(&d->destination);
    if (d->lowerFormValid)
        KemTransportAddressDestruct(&d->lowerForm);
    KemTransportAddressDestruct(&d->proxyAddress);
    Free(d->allocator, d);
}

AddressData* DataCreate(Transport* t, const KemTransportAddress* lowerSource, const KemTransportAddress* proxy,
                        const char* text, uint32_t length)
{
    AddressData* d = Allocate<AddressData>(t->allocator);
    if (!d)
        return nullptr;
    d->allocator = t->allocator;
    KemStringConstructDefault(&d->destination, t->allocator);
    if (!KemTransportAddressConstructCopy(&d->proxyAddress, proxy))
    {
        WP_ERROR("WebProxyTransportAddressCreate: TransportAddressConstructCopy failed.");
        KemStringDestruct(&d->destination);
        Free(t->allocator, d);
        return nullptr;
    }
    if (lowerSource)
    {
        if (!BuildLowerForm(t, lowerSource, &d->lowerForm))
        {
            DataDestroy(d);
            return nullptr;
        }
        d->lowerFormValid = 1;
    }
    bool ok = true;
    if (text && length)
        ok = KemStringAssignCStrLen(&d->destination, text, length) != nullptr;
    else if (d->lowerFormValid)
        ok = LowerText(&d->lowerForm, &d->destination);
    if (!ok)
    {
        WP_ERROR("WebProxyTransportAddressCreate: Could not construct the address string.");
        DataDestroy(d);
        return nullptr;
    }
    return d;
}

bool Attach(KemTransportAddress* address, AddressData* d)
{
    if (!d)
        return false;
    return KemTransportAddressSetPlugInData(address, d);
}

// Makes sure the lower form exists (before a socket, a CONNECT or the text needs it).
bool EnsureLowerForm(Transport* t, AddressData* d)
{
    if (d->lowerFormValid)
        return true;
    if (KemStringGetLength(&d->destination))
    {
        KemTransportAddress lower;
        if (!KemTransportAddressConstructFromString(&lower, t->lowerTransport, KemStringGetCStr(&d->destination),
                                                    KemStringGetLength(&d->destination)))
            return false;
        bool ok = BuildLowerForm(t, &lower, &d->lowerForm);
        KemTransportAddressDestruct(&lower);
        if (!ok)
            return false;
    }
    else
    {
        if (!BuildLowerForm(t, nullptr, &d->lowerForm))
            return false;
        if (!LowerText(&d->lowerForm, &d->destination))
        {
            KemTransportAddressDestruct(&d->lowerForm);
            return false;
        }
    }
    d->lowerFormValid = 1;
    return true;
}

bool AddressDefault(KemTransport* transport, KemTransportAddress* address)
{
    Transport* t = FromTransport(transport);
    return Attach(address, DataCreate(t, nullptr, &t->proxyAddress, nullptr, 0));
}

bool AddressFromSocketAddress(KemTransport* transport, KemTransportAddress* address, const KemSocketAddress* sa)
{
    Transport* t = FromTransport(transport);
    KemTransportAddress lower;
    if (!KemTransportAddressConstructFromSocketAddress(&lower, t->lowerTransport, sa))
        return false;
    bool ok = Attach(address, DataCreate(t, &lower, &t->proxyAddress, nullptr, 0));
    KemTransportAddressDestruct(&lower);
    if (ok)
        KemTransportAddressSetSocketAddress(address, sa);
    return ok;
}

bool AddressFromString(KemTransport* transport, KemTransportAddress* address, const char* text, uint32_t length)
{
    Transport* t = FromTransport(transport);
    return Attach(address, DataCreate(t, nullptr, &t->proxyAddress, text, text ? length : 0));
}

bool AddressCopy(KemTransport* transport, KemTransportAddress* destination, const KemTransportAddress*, void* data)
{
    Transport* t = FromTransport(transport);
    auto* s = static_cast<AddressData*>(data);
    return Attach(destination, DataCreate(t, s->lowerFormValid ? &s->lowerForm : nullptr, &s->proxyAddress,
                                          KemStringGetCStr(&s->destination), KemStringGetLength(&s->destination)));
}

void AddressDestruct(KemTransport*, KemTransportAddress*, void* data)
{
    if (data)
        DataDestroy(static_cast<AddressData*>(data));
}

uint32_t AddressAsStr(KemTransport* transport, const KemTransportAddress* address, char* buffer, uint32_t size)
{
    AddressData* d = DataOf(address, FromTransport(transport));
    if (!d)
        return 0;
    if (!KemStringGetLength(&d->destination))
        EnsureLowerForm(FromTransport(transport), d);
    return (uint32_t)KemCStrLCopy(buffer, KemStringGetCStr(&d->destination), size);
}

// An address of this transport around an address of the lower transport.
bool WrapLower(Transport* t, const KemTransportAddress* lower, KemTransportAddress* out)
{
    if (!KemTransportAddressConstructDefault(out, Base(t)))
        return false;
    AddressData* d = DataCreate(t, lower, &t->proxyAddress, nullptr, 0);
    if (!d)
    {
        KemTransportAddressDestruct(out);
        return false;
    }
    KemTransportAddressSetPlugInData(out, d);
    if (lower->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS)
        KemTransportAddressSetSocketAddress(out, &lower->socketAddress);
    return true;
}

// ---- Calls up to the user ----------------------------------------------------------------

// Runs with the connection's lock held once; releases it, calls up and reports whether the
// connection still exists (false when the user destroyed it meanwhile).
template <class F>
bool CallUp(Connection* c, F call)
{
    std::atomic<bool> destroyed{false};
    c->callbackMarker = &destroyed;
    KemTransportReceiver* receiver = c->socket->receiverRecord.receiver.load();
    void* userData = c->userData;
    KemMutexUnlock(&c->lock);
    if (receiver)
        call(receiver, userData);
    if (destroyed.load())
        return false;
    KemMutexLock(&c->lock);
    if (c->callbackMarker == &destroyed)
        c->callbackMarker = nullptr;
    KemMutexUnlock(&c->lock);
    return true;
}

bool ReportConnect(Connection* c, bool success)
{
    return CallUp(c, [&](KemTransportReceiver* r, void* ud) {
        KemTransportReceiverConnectComplete(r, Base(c), ud, success);
    });
}

void ReleaseNegotiate(Connection* c)
{
    if (c->negotiatePresent)
    {
        KemCsWebProxyNegotiateSessionDestruct(&c->negotiate);
        c->negotiatePresent = 0;
    }
}

void ClearMatchers(Connection* c)
{
    c->skip = 0;
    KemCsWebProxyAnswerReaderReset(&c->answerReader);
}

// ---- The CONNECT request ----------------------------------------------------------------

// A destination text fit for the request line: printable, no blanks.
bool IsRequestTarget(const KemString* text)
{
    const char* p = KemStringGetCStr(text);
    uint32_t n = KemStringGetLength(text);
    if (n == 0)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if ((unsigned char)p[i] <= 0x20 || (unsigned char)p[i] >= 0x7f)
            return false;
    return true;
}

bool SendConnectRequest(Connection* c, const KemString* challenge)
{
    Transport* t = c->transport;
    AddressData* d = DataOf(c->destinationPtr, t);
    if (!d || (!KemStringGetLength(&d->destination) && !EnsureLowerForm(t, d)))
        return false;
    KemString request;
    if (!IsRequestTarget(&d->destination) ||
        !KemStringConstructFormatted(&request, c->allocator,
                                     "CONNECT %s HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n",
                                     KemStringGetCStr(&d->destination)))
    {
        WP_ERROR("WebProxyTransportSendConnectRequest: Can not construct basic connect command.");
        return false;
    }

    KemString token;
    KemStringConstructDefault(&token, c->allocator);
    bool haveToken = false;
    bool ok = true;
    const char* name = "";
    switch (c->scheme)
    {
    case KemCsWebProxySchemeNone:
        break;
    case KemCsWebProxySchemeBasic:
        name = "Basic";
        if (!t->authInfoPtr)
        {
            WP_ERROR("WebProxyTransportSendConnectRequest: Authorization info required for basic authorization, "
                     "ignoring.");
            ok = false;
        }
        else if (!(ok = KemStringAssign(&token, t->authInfoPtr) != nullptr))
            WP_ERROR("WebProxyTransportSendConnectRequest: Could not append authorization info.");
        haveToken = ok;
        break;
    case KemCsWebProxySchemeNtlm:
        name = "NTLM";
        KemStringDestruct(&token);
        if (!challenge)
            ok = KemCsWebProxyNtlmConstructNegotiate(&token, c->allocator);
        else if (!t->authInfoPtr)
        {
            WP_ERROR("WebProxyTransportSendConnectRequest: Authorization info required for NTML authorization, "
                     "ignoring.");
            ok = false;
            KemStringConstructDefault(&token, c->allocator);
            break;
        }
        else
            ok = KemCsWebProxyNtlmConstructAuthenticate(&token, challenge, &t->user, &t->password, &t->domain,
                                                        c->allocator);
        if (!ok)
        {
            WP_ERROR("WebProxyTransportSendConnectRequest: ProxyNtlmConstruct%s failed.",
                     challenge ? "Authenticate" : "Negotiate");
            KemStringConstructDefault(&token, c->allocator);
        }
        haveToken = ok;
        break;
    case KemCsWebProxySchemeNegotiate:
    {
        name = "Negotiate";
        if (!c->negotiatePresent)
        {
            if (!KemCsWebProxyNegotiateSessionConstruct(&c->negotiate, &t->proxyAddressText, c->allocator))
            {
                WP_ERROR("WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstruct failed.");
                ok = false;
                break;
            }
            c->negotiatePresent = 1;
        }
        uint8_t complete = 0;
        KemStringDestruct(&token);
        if (!KemCsWebProxyNegotiateSessionConstructToken(&c->negotiate, &token, challenge, &complete))
        {
            WP_ERROR("WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstructToken failed.");
            ReleaseNegotiate(c);
            KemStringConstructDefault(&token, c->allocator);
            ok = false;
            break;
        }
        if (complete)
            ReleaseNegotiate(c);
        haveToken = true;
        break;
    }
    default:
        WP_ERROR("WebProxyTransportSendConnectRequest: Invalid authorization type, ignoring.");
        ok = false;
        break;
    }

    // What is logged: the request without the value of the authorization line.
    KemString logged;
    bool logOk = ok && KemStringConstructCopy(&logged, &request) != nullptr;
    if (ok && haveToken)
    {
        KemString encoded;
        KemStringConstructDefault(&encoded, c->allocator);
        uint32_t size = KemBase64EncodedSize(KemStringGetLength(&token));
        if (!KemStringReserve(&encoded, size))
        {
            WP_ERROR("WebProxyTransportSendConnectRequest: StringReserve of encoded buffer failed.");
            ok = false;
        }
        else
        {
            KemBase64Encode(KemStringGetCStr(&token), KemStringGetLength(&token), encoded.data);
            KemStringGrowLength(&encoded, size - 1);
            KemStringErase(&request, KemStringGetLength(&request) - 2, 2);
            if (!KemStringAppendFormatted(&request, "Proxy-Authorization: %s %s\r\n\r\n", name,
                                          KemStringGetCStr(&encoded)))
            {
                WP_ERROR("WebProxyTransportSendConnectRequest: Could not append authorization info.");
                ok = false;
            }
            else if (logOk)
            {
                KemStringErase(&logged, KemStringGetLength(&logged) - 2, 2);
                KemStringAppendFormatted(&logged, "Proxy-Authorization: %s [not logged]\r\n\r\n", name);
            }
        }
        KemStringDestructWiped(&encoded);
    }
    KemStringDestructWiped(&token);
    if (ok)
    {
        WP_INFO("Sending connect request to proxy server: %s", logOk ? KemStringGetCStr(&logged) : "");
        if (!KemTransportConnectionSend(c->lowerConnection, KemStringGetCStr(&request), KemStringGetLength(&request)))
        {
            WP_ERROR("WebProxyTransportSendConnectRequest: ConnectionSend failed.");
            ok = false;
        }
    }
    if (logOk)
        KemStringDestruct(&logged);
    KemStringDestructWiped(&request);
    return ok;
}

// ---- Connection set-up --------------------------------------------------------------------

// Opens a lower connection to the proxy; the connection's lock is held.
bool ConnectionConnect(Connection* c, uint32_t* statusOut)
{
    c->state = KemCsWebProxyConnectionConnecting;
    ClearMatchers(c);
    AddressData* d = DataOf(c->destinationPtr, c->transport);
    uint32_t status = 0;
    KemTransportConnection* lower =
        d ? KemTransportSocketCreateConnection(c->socket->lowerSocket, &d->proxyAddress, c, &status) : nullptr;
    if (!lower)
    {
        WP_ERROR("ProxyTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        return false;
    }
    c->lowerConnection = lower;
    *statusOut = KemTransportConnectionConnecting; // the tunnel is not up yet either way
    if (status == KemTransportConnectionConnecting)
    {
        WP_INFO("Web Proxy connection %p to proxy server in progress", (void*)c);
        return true;
    }
    c->state = KemCsWebProxyConnectionRequestSent;
    WP_INFO("Web Proxy connection %p to proxy server completed immediately, sending connect request", (void*)c);
    if (!SendConnectRequest(c, nullptr))
    {
        WP_ERROR("ProxyTransportConnectionConnect: SendConnectRequest failed.");
        c->state = KemCsWebProxyConnectionClosed;
        *statusOut = KemTransportConnectionClosed;
        return false;
    }
    return true;
}

Connection* ConnectionCreate(Transport* t, Socket* s, KemTransportConnection* lower,
                             const KemTransportAddress* destination, void* userData)
{
    Connection* c = Allocate<Connection>(t->allocator);
    if (!c)
        return nullptr;
    c->plugIn = &t->connectionTable;
    c->transport = t;
    c->socket = s;
    c->allocator = t->allocator;
    c->userData = userData;
    KemCsWebProxyAnswerReaderConstruct(&c->answerReader, t->allocator);
    if (!KemMutexConstruct(&c->lock))
    {
        WP_ERROR("WebProxyTransportConnectionCreate: MutexConstruct failed.");
        Free(t->allocator, c);
        return nullptr;
    }
    if (destination)
    {
        if (!KemTransportAddressConstructCopy(&c->destination, destination))
        {
            WP_ERROR("WebProxyTransportConnectionCreate: TransportAddressConstructCopy failed.");
            KemMutexDestruct(&c->lock);
            Free(t->allocator, c);
            return nullptr;
        }
        c->destinationPtr = &c->destination;
    }
    c->state = lower ? (uint32_t)KemCsWebProxyConnectionTunnel : (uint32_t)KemCsWebProxyConnectionConnecting;
    c->lowerConnection = lower;
    uint32_t remembered = t->rememberedScheme.load();
    c->scheme = remembered ? remembered : (uint32_t)KemCsWebProxySchemeNone;
    WP_INFO("Web Proxy connection %p (base %p) created", (void*)c, (void*)lower);
    return c;
}

void ConnectionDestroy(Connection* c)
{
    WP_INFO("Destroying Web Proxy connection %p (base %p)", (void*)c, (void*)c->lowerConnection);
    KemTransportConnection* lower;
    {
        KemMutexLock(&c->lock);
        c->state = KemCsWebProxyConnectionClosed;
        lower = c->lowerConnection;
        c->lowerConnection = nullptr;
        if (c->callbackMarker)
            c->callbackMarker->store(true);
        ReleaseNegotiate(c);
        KemMutexUnlock(&c->lock);
    }
    // Waits for a running callback of the lower connection (from another thread), so
    // nothing below touches a freed record.
    if (lower)
        KemTransportSocketDestroyConnection(c->socket->lowerSocket, lower);
    KemCsWebProxyAnswerReaderDestruct(&c->answerReader);
    while (KemCsWebProxyQueuedMessage* m = c->queueHead)
    {
        c->queueHead = m->next;
        KemAllocatorDeallocate(c->allocator, m->bytes, m->length);
        Free(c->allocator, m);
    }
    if (c->destinationPtr)
        KemTransportAddressDestruct(&c->destination);
    KemMutexDestruct(&c->lock);
    Free(c->allocator, c);
}

// ---- Reading and judging the answer -------------------------------------------------------

// Feeds answer bytes. done: the header is complete (answer constructed, consumed = bytes
// of this chunk up to the terminator). False on too much data or no memory.
bool RecvConnectResponse(Connection* c, const uint8_t* data, uint32_t length, bool* done, uint32_t* consumed,
                         KemString* answer)
{
    uint32_t result = KemCsWebProxyAnswerReaderFeed(&c->answerReader, data, length, consumed, answer);
    *done = result == KemCsWebProxyAnswerComplete;
    switch (result)
    {
    case KemCsWebProxyAnswerMore:
    case KemCsWebProxyAnswerComplete:
        return true;
    case KemCsWebProxyAnswerTooLong:
        WP_WARNING("WebProxyTransportRecvConnectResponse: Too much data, saftey limit reached. Aborting response "
                   "wait.");
        return false;
    case KemCsWebProxyAnswerSaveFailed:
        WP_ERROR("WebProxyTransportResponseProcessorWrite: DataBufferEnsureExclusiveCapacity failed.");
        WP_ERROR("WebProxyTransportRecvConnectResponse: WebProxyTransportResponseProcessorWrite failed.");
        return false;
    default:
        WP_ERROR("WebProxyTransportRecvConnectResponse: StringReserve failed.");
        return false;
    }
}

void LogSkippedScheme(void*, const char* name, uint32_t length)
{
    // Only the scheme's name: the rest of the line is the proxy's token.
    WP_INFO("WebProxyTransportParseConnectResponse: Skipping unsupported authentication scheme: %.*s",
            (int)(length > 64 ? 64 : length), name);
}

// Judges a complete answer; r's token is constructed when the result says so.
bool ParseConnectResponse(Connection* c, const KemString* answer, KemCsWebProxyAnswer* r)
{
    Transport* t = c->transport;
    uint32_t allowed = (t->basicAllowed ? KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeBasic) : 0) |
                       (t->ntlmAllowed ? KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeNtlm) : 0) |
                       (t->negotiateAllowed ? KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeNegotiate) : 0);
    uint32_t result = KemCsWebProxyAnswerParse(KemStringGetCStr(answer), KemStringGetLength(answer), allowed,
                                               c->allocator, r, LogSkippedScheme, nullptr);
    switch (result)
    {
    case KemCsWebProxyAnswerOk:
        return true;
    case KemCsWebProxyAnswerNoStatusLine:
        WP_WARNING("WebProxyTransportParseConnectResponse: Unexpected response: %s", "");
        return false;
    case KemCsWebProxyAnswerUnexpectedStatus:
        WP_WARNING("WebProxyTransportParseConnectResponse: Unexpected response: %.*s",
                   (int)(r->statusLineLength > 200 ? 200 : r->statusLineLength), r->statusLine);
        return false;
    case KemCsWebProxyAnswerNoDelimiter:
        WP_ERROR("WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have proper "
                 "delimeter.");
        return false;
    case KemCsWebProxyAnswerEmptyChallenge:
        WP_WARNING("WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have any "
                   "data.");
        return false;
    case KemCsWebProxyAnswerNoMemory:
        WP_ERROR("WebProxyTransportParseConnectResponse: StringReserve failed for challengeInfo.");
        return false;
    case KemCsWebProxyAnswerBadToken:
        WP_ERROR("WebProxyTransportParseConnectResponse: Base64Decode failed for challengeInfo.");
        return false;
    default:
        WP_WARNING("WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in 407 "
                   "response.");
        return false;
    }
}

// ---- Receiver of the lower transport ---------------------------------------------------------

// Fails a connection whose tunnel is not up: closed, and the user learns it. Lock held.
void FailConnect(Connection* c)
{
    c->state = KemCsWebProxyConnectionClosed;
    ReportConnect(c, false);
}

void* ReceiverNewConnection(KemTransportReceiver* receiver, KemTransportSocket*, KemTransportConnection* lower,
                            KemTransport*)
{
    auto* record = reinterpret_cast<ReceiverRecord*>(receiver);
    Transport* t = record->transport;
    Socket* s = record->socket;
    Connection* c = ConnectionCreate(t, s, lower, nullptr, nullptr);
    if (!c)
    {
        WP_ERROR("WebProxyReceiverNewConnection: WebProxyTransportConnectionCreate failed.");
        return nullptr;
    }
    WP_INFO("Web Proxy new incoming connection %p (base %p) created from socket %p", (void*)c, (void*)lower,
            (void*)s);
    KemTransportReceiver* user = record->receiver.load();
    void* userData = user ? KemTransportReceiverNewConnection(user, Base(s), Base(c), Base(t)) : nullptr;
    if (!userData)
    {
        // The lower transport destroys its connection when we refuse it.
        c->lowerConnection = nullptr;
        ConnectionDestroy(c);
        WP_ERROR("WebProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        return nullptr;
    }
    c->userData = userData;
    return c;
}

void ReceiverConnectComplete(KemTransportReceiver*, KemTransportConnection* lower, void* userData, bool success)
{
    auto* c = static_cast<Connection*>(userData);
    KemMutexLock(&c->lock);
    if (c->lowerConnection != lower || c->state == KemCsWebProxyConnectionClosed)
    {
        KemMutexUnlock(&c->lock);
        return;
    }
    if (c->state != KemCsWebProxyConnectionConnecting)
    {
        // A late report of a connect that had completed at once: only a failure matters.
        if (!success && c->state == KemCsWebProxyConnectionRequestSent)
        {
            FailConnect(c);
            return;
        }
        KemMutexUnlock(&c->lock);
        return;
    }
    WP_INFO("Web Proxy connection %p (base %p) complete (success = %d)", (void*)c, (void*)lower, (int)success);
    bool ok = success;
    if (success)
    {
        c->state = KemCsWebProxyConnectionRequestSent;
        if (!(ok = SendConnectRequest(c, nullptr)))
            WP_ERROR("ProxyReceiverConnectComplete: SendConnectRequest failed.");
    }
    if (!ok)
    {
        FailConnect(c);
        return;
    }
    KemMutexUnlock(&c->lock);
}

void ReceiverConnectionClosed(KemTransportReceiver*, KemTransportConnection* lower, void* userData)
{
    auto* c = static_cast<Connection*>(userData);
    KemMutexLock(&c->lock);
    if (c->lowerConnection != lower)
    {
        KemMutexUnlock(&c->lock);
        return;
    }
    WP_INFO("Web Proxy connection %p (base %p) closed", (void*)c, (void*)lower);
    uint32_t old = c->state;
    c->state = KemCsWebProxyConnectionClosed;
    switch (old)
    {
    case KemCsWebProxyConnectionConnecting:
        WP_ERROR("ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
        // fall through
    case KemCsWebProxyConnectionRequestSent:
        ReportConnect(c, false);
        return;
    case KemCsWebProxyConnectionTunnel:
        CallUp(c, [&](KemTransportReceiver* r, void* ud) { KemTransportReceiverConnectionClosed(r, Base(c), ud); });
        return;
    default:
        KemMutexUnlock(&c->lock);
        return;
    }
}

// The tunnel is up: queued messages go first, then the user hears of it. Lock held.
void TunnelUp(Connection* c, const uint8_t* rest, uint32_t restLength, uintptr_t word2)
{
    c->state = KemCsWebProxyConnectionTunnel;
    WP_INFO("Web Proxy connection %p (base %p) complete through proxy server", (void*)c, (void*)c->lowerConnection);
    c->transport->rememberedScheme.store(c->scheme);
    ReleaseNegotiate(c);
    while (KemCsWebProxyQueuedMessage* m = c->queueHead)
    {
        c->queueHead = m->next;
        if (!KemTransportConnectionSend(c->lowerConnection, m->bytes, m->length))
            WP_WARNING("WebProxyReceiverProcessData: Could not send buffered data, data will be lost.");
        KemAllocatorDeallocate(c->allocator, m->bytes, m->length);
        Free(c->allocator, m);
    }
    c->queueTail = nullptr;
    if (!ReportConnect(c, true) || !restLength)
        return;
    KemMutexLock(&c->lock);
    if (c->state != KemCsWebProxyConnectionTunnel)
    {
        KemMutexUnlock(&c->lock);
        return;
    }
    CallUp(c, [&](KemTransportReceiver* r, void* ud) {
        KemTransportReceiverProcessData(r, Base(c), ud, rest, restLength, 0, word2);
    });
}

// An answer arrived in state 1. Lock held; released on return.
void HandleAnswer(Connection* c, const uint8_t* data, uint32_t length, uintptr_t word2)
{
    if (c->skip)
    {
        uint32_t n = c->skip < length ? c->skip : length;
        c->skip -= n;
        data += n;
        length -= n;
        if (!length)
        {
            KemMutexUnlock(&c->lock);
            return;
        }
    }
    bool done = false;
    uint32_t consumed = 0;
    KemString answer;
    if (!RecvConnectResponse(c, data, length, &done, &consumed, &answer))
    {
        WP_ERROR("ProxyReceiverProcessData: RecvConnectResponse failed.");
        FailConnect(c);
        return;
    }
    if (!done)
    {
        KemMutexUnlock(&c->lock);
        return;
    }
    WP_INFO("Web Proxy connection %p (base %p) received proxy response", (void*)c, (void*)c->lowerConnection);
    KemCsWebProxyAnswer r;
    bool parsed = ParseConnectResponse(c, &answer, &r);
    KemStringDestruct(&answer);
    if (!parsed)
    {
        WP_ERROR("ProxyReceiverProcessData: ParseConnectResponse failed.");
        if (r.statusCode > 0 && r.statusCode != 200)
            c->refusal = (uint32_t)r.statusCode; // an answer that says no, not one we could not read
        FailConnect(c);
        return;
    }
    if (r.statusCode == 200)
    {
        TunnelUp(c, data + consumed, length - consumed, word2);
        return;
    }
    bool ok;
    if (r.scheme == c->scheme)
    {
        if ((r.scheme == KemCsWebProxySchemeNtlm || r.scheme == KemCsWebProxySchemeNegotiate) && r.tokenPresent)
        {
            WP_INFO("Web Proxy connection %p (base %p) responding to NTLM or Negotiate challenge response", (void*)c,
                    (void*)c->lowerConnection);
            ClearMatchers(c);
            // The 407 answer's body precedes the next answer on this connection.
            uint32_t rest = length - consumed;
            c->skip = r.contentLength > rest ? r.contentLength - rest : 0;
            if (!(ok = SendConnectRequest(c, &r.token)))
                WP_ERROR("ProxyReceiverProcessData: WebProxyTransportSendConnectRequest failed sending NTLM or "
                         "Negotiate challenge response, aborting.");
        }
        else
        {
            WP_ERROR("ProxyReceiverProcessData: Authentication attempted caused unexpected authentication request "
                     "for same scheme, aborting.");
            c->refusal = (uint32_t)r.statusCode; // the credentials were turned down
            ok = false;
        }
        if (r.tokenPresent)
            KemStringDestruct(&r.token);
        if (!ok)
        {
            FailConnect(c);
            return;
        }
        KemMutexUnlock(&c->lock);
        return;
    }
    if (r.tokenPresent)
        KemStringDestruct(&r.token);
    if (++c->schemeChanges > KEM_CS_WEB_PROXY_MAX_SCHEME_CHANGES)
    {
        WP_ERROR("ProxyReceiverProcessData: WebProxyTransportConnectionConnect retry attempt failed, aborting.");
        c->refusal = (uint32_t)r.statusCode;
        FailConnect(c);
        return;
    }
    c->scheme = r.scheme;
    WP_INFO("Web Proxy connection %p (base %p) trying authentication scheme %d", (void*)c, (void*)c->lowerConnection,
            (int)r.scheme);
    KemTransportConnection* old = c->lowerConnection;
    c->lowerConnection = nullptr;
    ReleaseNegotiate(c); // a context belongs to one proxy connection
    uint32_t status = 0;
    ok = ConnectionConnect(c, &status);
    if (!ok)
    {
        WP_ERROR("ProxyReceiverProcessData: WebProxyTransportConnectionConnect retry attempt failed, aborting.");
        c->state = KemCsWebProxyConnectionClosed;
    }
    Socket* s = c->socket;
    if (!ok)
    {
        // Report first: the old connection's callback we are in keeps c alive until then.
        KemTransportSocketDestroyConnection(s->lowerSocket, old);
        ReportConnect(c, false);
        return;
    }
    KemMutexUnlock(&c->lock);
    KemTransportSocketDestroyConnection(s->lowerSocket, old);
}

void ReceiverProcessData(KemTransportReceiver*, KemTransportConnection* lower, void* userData, const uint8_t* data,
                         uint32_t length, uintptr_t, uintptr_t word2)
{
    auto* c = static_cast<Connection*>(userData);
    WP_DEBUG("Web Proxy connection %p (base %p) received data", (void*)c, (void*)lower);
    KemMutexLock(&c->lock);
    if (c->lowerConnection != lower)
    {
        KemMutexUnlock(&c->lock);
        return;
    }
    switch (c->state)
    {
    case KemCsWebProxyConnectionTunnel:
        CallUp(c, [&](KemTransportReceiver* r, void* ud) {
            KemTransportReceiverProcessData(r, Base(c), ud, data, length, 0, word2);
        });
        return;
    case KemCsWebProxyConnectionRequestSent:
        HandleAnswer(c, data, length, word2);
        return;
    default:
        KemMutexUnlock(&c->lock);
        return;
    }
}

void ReceiverProcessPacket(KemTransportReceiver*, KemTransportSocket*, const uint8_t*, uint32_t, KemTransport*,
                           const KemTransportAddress*, const KemSocketListenerPacketInfo*)
{
}

// ---- Socket table -------------------------------------------------------------------------------

bool SocketStart(KemTransportSocket* socket, KemTransportReceiver* receiver)
{
    Socket* s = FromSocket(socket);
    WP_INFO("Web Proxy socket %p (base %p) starting", (void*)s, (void*)s->lowerSocket);
    s->receiverRecord.receiver.store(receiver);
    return KemTransportSocketStart(s->lowerSocket, reinterpret_cast<KemTransportReceiver*>(&s->receiverRecord));
}

void SocketStop(KemTransportSocket* socket)
{
    Socket* s = FromSocket(socket);
    WP_INFO("Web Proxy socket %p (base %p) stopping", (void*)s, (void*)s->lowerSocket);
    KemTransportSocketStop(s->lowerSocket);
    s->receiverRecord.receiver.store(nullptr);
}

KemTransportConnection* SocketCreateConnection(KemTransportSocket* socket, const KemTransportAddress* remote,
                                               void* userData, uint32_t* statusOut)
{
    Socket* s = FromSocket(socket);
    Transport* t = s->transport;
    uint32_t ignored = 0;
    if (!statusOut)
        statusOut = &ignored;
    *statusOut = KemTransportConnectionClosed;
    if (!DataOf(remote, t))
        return nullptr;
    Connection* c = ConnectionCreate(t, s, nullptr, remote, userData);
    if (!c)
    {
        WP_ERROR("ProxyTransportSocketCreateConnection: ProxyTransportConnectionCreate failed.");
        return nullptr;
    }
    WP_INFO("Web Proxy socket %p (base %p) creating outgoing connection %p", (void*)s, (void*)s->lowerSocket,
            (void*)c);
    // Held while the lower connection is made, so its first callback finds it recorded.
    KemMutexLock(&c->lock);
    bool ok = ConnectionConnect(c, statusOut);
    KemMutexUnlock(&c->lock);
    if (!ok)
    {
        WP_ERROR("ProxyTransportSocketCreateConnection: ProxyTransportConnectionConnect failed.");
        *statusOut = KemTransportConnectionClosed;
        ConnectionDestroy(c);
        return nullptr;
    }
    return Base(c);
}

void SocketDestroyConnection(KemTransportSocket* socket, KemTransportConnection* connection)
{
    if (!connection)
        return;
    WP_INFO("Web Proxy socket %p (base %p) destroying connection %p", (void*)socket,
            (void*)FromSocket(socket)->lowerSocket, (void*)connection);
    ConnectionDestroy(FromConnection(connection));
}

bool SocketGetLocalAddress(KemTransportSocket* socket, KemTransportAddress* out)
{
    Socket* s = FromSocket(socket);
    KemTransportAddress lower;
    if (!KemTransportSocketGetLocalAddress(s->lowerSocket, &lower))
        return false;
    bool ok = WrapLower(s->transport, &lower, out);
    KemTransportAddressDestruct(&lower);
    return ok;
}

bool SocketGetPrecedence(KemTransportSocket* socket, int32_t* value)
{
    return KemTransportSocketGetPrecedence(FromSocket(socket)->lowerSocket, value);
}

bool SocketSetPrecedence(KemTransportSocket* socket, int32_t value)
{
    return KemTransportSocketSetPrecedence(FromSocket(socket)->lowerSocket, value);
}

bool SocketAddressIsCompatible(KemTransportSocket*, const KemTransportAddress*)
{
    return true;
}

// ---- Connection table ----------------------------------------------------------------------------

struct Locked
{
    explicit Locked(Connection* c) : c_(c) { KemMutexLock(&c->lock); }
    ~Locked() { KemMutexUnlock(&c_->lock); }
    Connection* c_;
};

uint32_t ConnectionGetStatus(KemTransportConnection* connection)
{
    Connection* c = FromConnection(connection);
    Locked g(c);
    switch (c->state)
    {
    case KemCsWebProxyConnectionClosed:
        return KemTransportConnectionClosed;
    case KemCsWebProxyConnectionTunnel:
        return c->lowerConnection ? KemTransportConnectionGetStatus(c->lowerConnection)
                                  : (uint32_t)KemTransportConnectionConnected;
    default:
        return KemTransportConnectionConnecting;
    }
}

void ConnectionShutDown(KemTransportConnection* connection)
{
    Connection* c = FromConnection(connection);
    Locked g(c);
    if (c->state != KemCsWebProxyConnectionTunnel || !c->lowerConnection)
        return;
    WP_INFO("Web Proxy connection %p (base %p) shutting down", (void*)c, (void*)c->lowerConnection);
    KemTransportConnectionShutDown(c->lowerConnection);
}

bool Enqueue(Connection* c, const KemTransportBuffer* buffers, uint32_t count)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += buffers[i].length;
    if (total > 0xFFFFFFFFu)
        return false;
    auto* m = Allocate<KemCsWebProxyQueuedMessage>(c->allocator);
    if (!m)
        return false;
    m->length = (uint32_t)total;
    m->bytes = total ? static_cast<uint8_t*>(KemAllocatorAllocate(c->allocator, m->length)) : nullptr;
    if (total && !m->bytes)
    {
        Free(c->allocator, m);
        return false;
    }
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (buffers[i].length)
            memcpy(m->bytes + at, buffers[i].data, buffers[i].length);
        at += buffers[i].length;
    }
    if (c->queueTail)
        c->queueTail->next = m;
    else
        c->queueHead = m;
    c->queueTail = m;
    return true;
}

bool ConnectionSend(KemTransportConnection* connection, const void* data, uint32_t length)
{
    Connection* c = FromConnection(connection);
    Locked g(c);
    if (c->state == KemCsWebProxyConnectionClosed)
        return false;
    if (c->state == KemCsWebProxyConnectionTunnel)
    {
        WP_DEBUG("Web Proxy connection %p (base %p) sending message", (void*)c, (void*)c->lowerConnection);
        return c->lowerConnection && KemTransportConnectionSend(c->lowerConnection, data, length);
    }
    WP_DEBUG("Web Proxy connection %p (base %p) queuing message", (void*)c, (void*)c->lowerConnection);
    KemTransportBuffer one = {data, length};
    return Enqueue(c, &one, 1);
}

bool ConnectionSendMsg(KemTransportConnection* connection, const KemTransportBuffer* buffers, uint32_t count)
{
    Connection* c = FromConnection(connection);
    Locked g(c);
    if (c->state == KemCsWebProxyConnectionClosed)
        return false;
    if (c->state == KemCsWebProxyConnectionTunnel)
    {
        WP_DEBUG("Web Proxy connection %p (base %p) sending message list", (void*)c, (void*)c->lowerConnection);
        return c->lowerConnection && KemTransportConnectionSendMsg(c->lowerConnection, buffers, count);
    }
    WP_DEBUG("Web Proxy connection %p (base %p) queuing message list", (void*)c, (void*)c->lowerConnection);
    return Enqueue(c, buffers, count);
}

bool ConnectionAddress(KemTransportConnection* connection, KemTransportAddress* out, bool local)
{
    Connection* c = FromConnection(connection);
    Locked g(c);
    if (c->state != KemCsWebProxyConnectionTunnel || !c->lowerConnection)
        return false;
    KemTransportAddress lower;
    if (!(local ? KemTransportConnectionGetLocalAddress(c->lowerConnection, &lower)
                : KemTransportConnectionGetRemoteAddress(c->lowerConnection, &lower)))
        return false;
    bool ok = WrapLower(c->transport, &lower, out);
    KemTransportAddressDestruct(&lower);
    return ok;
}

bool ConnectionGetLocalAddress(KemTransportConnection* connection, KemTransportAddress* out)
{
    return ConnectionAddress(connection, out, true);
}

bool ConnectionGetRemoteAddress(KemTransportConnection* connection, KemTransportAddress* out)
{
    return ConnectionAddress(connection, out, false);
}

uint32_t ConnectionGetRemoteAddressAsStr(KemTransportConnection* connection, char* buffer, uint32_t size)
{
    Connection* c = FromConnection(connection);
    Locked g(c);
    if (c->state != KemCsWebProxyConnectionTunnel || !c->lowerConnection)
    {
        if (size)
            buffer[0] = 0;
        return 0;
    }
    return KemTransportConnectionGetRemoteAddressAsStr(c->lowerConnection, buffer, size);
}

// Slots 7 to 14 go to the lower connection unless the connection is closed.
template <class R, class... A>
R Forward(KemTransportConnection* connection, R (*call)(KemTransportConnection*, A...), R closed, A... args)
{
    Connection* c = FromConnection(connection);
    Locked g(c);
    if (c->state == KemCsWebProxyConnectionClosed || !c->lowerConnection)
        return closed;
    return call(c->lowerConnection, args...);
}

bool ConnGetSendSize(KemTransportConnection* c, uint32_t* v)
{
    return Forward(c, &KemTransportConnectionGetSendBufferSize, false, v);
}
bool ConnSetSendSize(KemTransportConnection* c, uint32_t v)
{
    return Forward(c, &KemTransportConnectionSetSendBufferSize, false, v);
}
bool ConnGetReceiveSize(KemTransportConnection* c, uint32_t* v)
{
    return Forward(c, &KemTransportConnectionGetReceiveBufferSize, false, v);
}
bool ConnSetReceiveSize(KemTransportConnection* c, uint32_t v)
{
    return Forward(c, &KemTransportConnectionSetReceiveBufferSize, false, v);
}
bool ConnGetPrecedence(KemTransportConnection* c, int32_t* v)
{
    return Forward(c, &KemTransportConnectionGetPrecedence, false, v);
}
bool ConnSetPrecedence(KemTransportConnection* c, int32_t v)
{
    return Forward(c, &KemTransportConnectionSetPrecedence, false, v);
}
bool ConnGetFlag(KemTransportConnection* c, bool* v)
{
    return Forward(c, &KemTransportConnectionGetFlagOption, false, v);
}
bool ConnSetFlag(KemTransportConnection* c, bool v)
{
    return Forward(c, &KemTransportConnectionSetFlagOption, false, v);
}

// ---- Transport table ------------------------------------------------------------------------------

KemTransportSocket* CreateSocket(KemTransport* transport, const KemTransportAddress* local)
{
    Transport* t = FromTransport(transport);
    AddressData* d = DataOf(local, t);
    if (!d || !EnsureLowerForm(t, d))
        return nullptr;
    Socket* s = Allocate<Socket>(t->allocator);
    if (!s)
        return nullptr;
    s->plugIn = &t->socketTable;
    s->transport = t;
    s->receiverRecord.plugIn = &t->receiverTable;
    s->receiverRecord.transport = t;
    s->receiverRecord.receiver.store(nullptr);
    s->receiverRecord.socket = s;
    s->lowerSocket = KemTransportCreateSocket(t->lowerTransport, &d->lowerForm);
    if (!s->lowerSocket)
    {
        WP_ERROR("ProxyTransportCreateSocket: TransportCreateSocket failed.");
        Free(t->allocator, s);
        return nullptr;
    }
    if (!KemTransportSocketAddressIsCompatible(s->lowerSocket, &t->proxyAddress))
    {
        WP_ERROR("ProxyTransportCreateSocket: Socket address not compatible with web proxy address.");
        KemTransportDestroySocket(t->lowerTransport, s->lowerSocket);
        Free(t->allocator, s);
        return nullptr;
    }
    WP_INFO("Web Proxy socket %p (base %p) created", (void*)s, (void*)s->lowerSocket);
    return Base(s);
}

void DestroySocket(KemTransport* transport, KemTransportSocket* socket)
{
    Transport* t = FromTransport(transport);
    if (!socket || socket->plugIn != &t->socketTable)
        return;
    Socket* s = FromSocket(socket);
    WP_INFO("Destroying Web Proxy socket %p (base %p)", (void*)s, (void*)s->lowerSocket);
    KemTransportDestroySocket(t->lowerTransport, s->lowerSocket);
    Free(t->allocator, s);
}

void Release(Transport* t)
{
    KemStringDestruct(&t->registeredName);
    KemStringDestructWiped(&t->authInfo);
    KemStringDestructWiped(&t->user);
    KemStringDestructWiped(&t->password);
    KemStringDestructWiped(&t->domain);
    KemTransportAddressDestruct(&t->proxyAddress); // before the transport it belongs to
    KemStringDestruct(&t->proxyAddressText);
    KemStringDestruct(&t->authorityList);
    KemStringDestruct(&t->cipherList);
    if (t->tls)
    {
        KemCsTlsTransportDestruct(t->tls);
        Free(t->allocator, t->tls);
        t->tls = nullptr;
    }
}

// Splits "[domain\]user:password".
bool SplitAuthInfo(Transport* t, const KemString* authInfo)
{
    const char* text = KemStringGetCStr(authInfo);
    uint32_t length = KemStringGetLength(authInfo);
    const char* colon = static_cast<const char*>(memchr(text, ':', length));
    if (!colon)
    {
        WP_ERROR("ProxyTransportConstruct: Bad authInfo format.");
        return false;
    }
    const char* slash = static_cast<const char*>(memchr(text, '\\', colon - text));
    const char* userStart = text;
    if (slash)
    {
        if (!KemStringConstructCStrLen(&t->domain, text, (uint32_t)(slash - text), t->allocator))
        {
            WP_ERROR("ProxyTransportConstruct: StringConstructCStrLen of authDomain failed.");
            return false;
        }
        userStart = slash + 1;
    }
    else
        KemStringConstructDefault(&t->domain, t->allocator);
    if (!KemStringConstructCStrLen(&t->user, userStart, (uint32_t)(colon - userStart), t->allocator))
    {
        WP_ERROR("ProxyTransportConstruct: StringConstructCStrLen of authUser failed.");
        return false;
    }
    if (!KemStringConstructCStrLen(&t->password, colon + 1, (uint32_t)(text + length - colon - 1), t->allocator))
    {
        WP_ERROR("ProxyTransportConstruct: StringConstructCStr of authPass failed.");
        return false;
    }
    if (!KemStringConstructCopy(&t->authInfo, authInfo))
    {
        WP_ERROR("ProxyTransportConstruct: StringConstructCopy of authInfo failed.");
        return false;
    }
    t->authInfoPtr = &t->authInfo;
    return true;
}

bool IsWebProxyTable(const KemTransportPlugIn* table)
{
    return table && table->createSocket == &CreateSocket;
}

} // namespace

KemCsWebProxyTransport* KemCsWebProxyTransportConstruct(KemCsWebProxyTransport* transport,
                                                        const KemString* registeredName, KemTransport* lowerTransport,
                                                        bool useTls, bool useTls12Only, const KemString* authorityList,
                                                        const KemString* proxyAddress, const KemString* authInfo,
                                                        KemAllocator* allocator)
{
    if (!transport || !lowerTransport || !proxyAddress || !allocator)
        return nullptr;
    Transport* t = new (transport) Transport();
    t->allocator = allocator;
    t->givenLowerTransport = lowerTransport;
    t->lowerTransport = lowerTransport;
    t->useTls = useTls;
    t->useTls12Only = useTls12Only;
    t->hasAuthorityList = authorityList && KemStringGetLength(authorityList) > 0;
    t->rememberedScheme.store(0);
    bool ok = true;
    if (useTls)
    {
        t->tls = Allocate<KemCsTlsTransport>(allocator);
        if (!t->tls || !KemCsTlsTransportConstruct(t->tls, nullptr, lowerTransport, nullptr, allocator))
        {
            WP_ERROR("ProxyTransportConstruct: TlsTransportConstruct failed.");
            if (t->tls)
                Free(allocator, t->tls);
            t->tls = nullptr;
            return nullptr;
        }
        t->lowerTransport = KemCsTlsTransportGetTransport(t->tls);
    }
    if (t->hasAuthorityList ? !KemStringConstructCopy(&t->authorityList, authorityList)
                            : !KemStringConstructDefault(&t->authorityList, allocator))
    {
        WP_ERROR("ProxyTransportConstruct: String construct of caList failed.");
        ok = false;
    }
    if (ok && !(ok = KemStringConstructCStr(&t->cipherList, kCipherList, allocator) != nullptr))
        WP_ERROR("ProxyTransportConstruct: String construct of ciphers failed.");
    if (ok && !(ok = KemStringConstructCopy(&t->proxyAddressText, proxyAddress) != nullptr))
        WP_ERROR("ProxyTransportConstruct: StringConstructCopy of proxyAddress failed.");
    if (ok && !(ok = KemTransportAddressConstructFromString(&t->proxyAddress, t->lowerTransport,
                                                            KemStringGetCStr(&t->proxyAddressText),
                                                            KemStringGetLength(&t->proxyAddressText)) != nullptr))
        WP_ERROR("ProxyTransportConstruct: TransportAddressConstructFromString failed.");
    // Over TLS the proxy's address carries its host name: server name and name to check.
    if (ok && useTls && !(ok = KemCsTlsTransportAddressEnableHostNameVerification(&t->proxyAddress)))
        WP_ERROR("ProxyTransportConstruct: TransportAddressConstructFromString failed.");
    if (ok)
    {
        if (authInfo && KemStringGetLength(authInfo))
        {
            t->basicAllowed = 1;
            t->ntlmAllowed = KemCsWebProxyNtlmAvailable();
            t->negotiateAllowed = 0;
            ok = SplitAuthInfo(t, authInfo);
        }
        else
            t->negotiateAllowed = KemCsWebProxyNegotiateIsAvailable();
    }
    if (ok && !(ok = KemStringConstructCStr(&t->registeredName,
                                            registeredName ? KemStringGetCStr(registeredName) : "WebProxy",
                                            allocator) != nullptr))
        WP_ERROR("ProxyTransportConstruct: StringConstructCStr of registerName failed.");
    if (!ok)
    {
        Release(t);
        return nullptr;
    }
    KemTransportPlugInConstruct(&t->transportTable, &CreateSocket, nullptr, &DestroySocket, &AddressDefault,
                                &AddressFromSocketAddress, &AddressFromString, &AddressCopy, &AddressDestruct,
                                &AddressAsStr, KemStringGetCStr(&t->registeredName), true, false, false);
    KemTransportSocketPlugInConstruct(&t->socketTable, &SocketStart, &SocketStop, &SocketCreateConnection,
                                      &SocketDestroyConnection, &SocketGetLocalAddress, nullptr, nullptr, nullptr,
                                      nullptr, &SocketGetPrecedence, &SocketSetPrecedence,
                                      &SocketAddressIsCompatible);
    KemTransportConnectionPlugInConstruct(&t->connectionTable, &ConnectionGetStatus, &ConnectionShutDown,
                                          &ConnectionSend, &ConnectionSendMsg, &ConnectionGetLocalAddress,
                                          &ConnectionGetRemoteAddress, &ConnectionGetRemoteAddressAsStr,
                                          &ConnGetSendSize, &ConnSetSendSize, &ConnGetReceiveSize,
                                          &ConnSetReceiveSize, &ConnGetPrecedence, &ConnSetPrecedence, &ConnGetFlag,
                                          &ConnSetFlag);
    KemTransportReceiverPlugInConstruct(&t->receiverTable, &ReceiverNewConnection, &ReceiverConnectComplete,
                                        &ReceiverConnectionClosed, &ReceiverProcessData, &ReceiverProcessPacket);
    t->plugIn = &t->transportTable;
    WP_INFO("Web Proxy transport %p constructed (registerName:%s, proxyaddress:%s, useTls:%d, useTls12Only:%d, "
            "caList=%s)",
            (void*)t, KemStringGetCStr(&t->registeredName), KemStringGetCStr(&t->proxyAddressText), (int)useTls,
            (int)useTls12Only, t->hasAuthorityList ? KemStringGetCStr(&t->authorityList) : "NULL");
    return t;
}

void KemCsWebProxyTransportDestruct(KemCsWebProxyTransport* transport)
{
    if (!transport)
        return;
    WP_INFO("Destructing Web Proxy transport %p", (void*)transport);
    Release(transport);
    transport->~KemCsWebProxyTransport();
}

bool KemCsWebProxyTransportIsWebProxy(const KemTransport* transport)
{
    return transport && IsWebProxyTable(transport->plugIn);
}

uint32_t KemCsWebProxyTransportConnectionGetScheme(KemTransportConnection* connection)
{
    if (!connection || !connection->plugIn || connection->plugIn->send != &ConnectionSend)
        return 0;
    Connection* c = FromConnection(connection);
    Locked g(c);
    return c->scheme;
}

uint32_t KemCsWebProxyTransportConnectionGetRefusal(KemTransportConnection* connection)
{
    if (!connection || !connection->plugIn || connection->plugIn->send != &ConnectionSend)
        return 0;
    Connection* c = FromConnection(connection);
    Locked g(c);
    return c->refusal;
}

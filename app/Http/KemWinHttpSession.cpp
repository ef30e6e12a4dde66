// One request of the HTTP stack: the attempt with its retry, the exchange over the stack's
// transports, and the helpers the attempt is built from.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include <strings.h>
#include <unistd.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "Cs/transport/KemCsTlsCert.h"
#include "Cs/transport/KemCsTlsTransport.h"
#include "Cs/transport/KemCsWebProxyAnswer.h"
#include "Cs/transport/KemCsWebProxyNtlm.h"
#include "Cs/transport/KemCsWebProxyTransport.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Transport/KemBase64.h"
#include "Transport/KemTcpTransport.h"
#include "Transport/KemUrl.h"
#include "Xml/KemXmlLogMask.h"
#include "app/Http/KemHttpResponseReader.h"
#include "app/Http/KemWinHttpClientCertificate.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Http/KemWinHttpStackInternal.h"

// Carries one POST or GET from a session to a server and back, over plain TCP, TLS, a proxy or TLS
// inside a proxy tunnel. The entry point runs one attempt and, when the outcome calls for it, a
// second one. An attempt checks and splits the URL, stacks the transports, connects, sends the
// request and feeds the answer to a response reader. Transport callbacks leave events and bytes in
// a record guarded by a mutex, and the calling thread waits on its condition variable, so parsing
// and the body sink run on the calling thread.
#define HTTP_CAT KemWinHttpGetLogCategory()

namespace
{

// Error words of the log lines; the numbers are those the stack has always reported.
const unsigned long kErrorTimeout = 12002;
const unsigned long kErrorCannotConnect = 12029;
const unsigned long kErrorConnectionError = 12030;
const unsigned long kErrorSecureFailure = 12175;
const unsigned long kFlagInvalidCa = 0x8;
const unsigned long kFlagCertificateOther = 0x80000000ul; // name, dates or anything but the issuer

const char* Option(const KemHttpRequestOptions* options, const char* name)
{
    const KemString* value = KemHttpRequestOptionsGet(options, name);
    return value ? KemStringGetCStr(value) : nullptr;
}

bool OptionIs(const KemHttpRequestOptions* options, const char* name, const char* wanted)
{
    const char* value = Option(options, name);
    return value && strcmp(value, wanted) == 0;
}

std::string Base64(const std::string& bytes)
{
    std::string out(KemBase64EncodedSize((uint32_t)bytes.size()), '\0');
    KemBase64Encode(bytes.data(), (uint32_t)bytes.size(), &out[0]);
    out.resize(strlen(out.c_str()));
    return out;
}

// Splits "user:password" at the first ':' (no ':': all of it is the user).
void SplitCredentials(const char* text, std::string* user, std::string* password)
{
    // A password may itself hold colons: "joe:a:b" gives user joe and password a:b, and "joe"
    // gives an empty password.
    const char* colon = strchr(text, ':');
    if (colon)
    {
        user->assign(text, (size_t)(colon - text));
        password->assign(colon + 1);
    }
    else
    {
        user->assign(text);
        password->clear();
    }
}

void Wipe(std::string* s)
{
    if (!s->empty())
        KemMemoryWipe(&(*s)[0], s->size());
    s->clear();
}

// ---- The bytes of one connection, handed from the loop thread to the caller -----------------

struct Exchange
{
    // Must stay the first member: the transports see this record through a KemTransportReceiver
    // pointer and take the operation table from its start, and ExchangeOf casts the same pointer
    // back.
    const KemTransportReceiverPlugIn* plugIn;
    std::mutex m;
    std::condition_variable cv;
    int connectResult = -1; // -1 pending, 0 failed, 1 up
    bool closed = false;
    std::string data;
};

Exchange* ExchangeOf(KemTransportReceiver* receiver)
{
    return reinterpret_cast<Exchange*>(receiver);
}

void* OnNewConnection(KemTransportReceiver*, KemTransportSocket*, KemTransportConnection*, KemTransport*)
{
    return nullptr; // a client socket accepts nothing
}

void OnConnectComplete(KemTransportReceiver* receiver, KemTransportConnection*, void*, bool success)
{
    Exchange* x = ExchangeOf(receiver);
    std::lock_guard<std::mutex> g(x->m);
    x->connectResult = success ? 1 : 0;
    if (!success)
        x->closed = true;
    x->cv.notify_all();
}

// A close that comes while the connection is still pending also settles connectResult as failed.
// Otherwise the wait in Connect, which looks at connectResult alone, would sleep until its
// time-out.
void OnClosed(KemTransportReceiver* receiver, KemTransportConnection*, void*)
{
    Exchange* x = ExchangeOf(receiver);
    std::lock_guard<std::mutex> g(x->m);
    x->closed = true;
    if (x->connectResult < 0)
        x->connectResult = 0;
    x->cv.notify_all();
}

void OnData(KemTransportReceiver* receiver, KemTransportConnection*, void*, const uint8_t* data, uint32_t length,
            uintptr_t, uintptr_t)
{
    Exchange* x = ExchangeOf(receiver);
    std::lock_guard<std::mutex> g(x->m);
    x->data.append(reinterpret_cast<const char*>(data), length);
    x->cv.notify_all();
}

const KemTransportReceiverPlugIn kReceiverTable = {&OnNewConnection, &OnConnectComplete, &OnClosed, &OnData, nullptr};

// ---- The transports of one attempt ------------------------------------------------------------

struct Link
{
    KemCsWebProxyTransport proxy;
    bool proxyBuilt = false;
    KemCsTlsTransport tls;
    bool tlsBuilt = false;
    // The uppermost transport built so far. It starts as TCP and moves up to the proxy tunnel and
    // then to TLS; the socket is created on, and later destroyed through, the last value.
    KemTransport* top = nullptr;
    KemTransportSocket* socket = nullptr;
    KemTransportConnection* connection = nullptr;
    bool started = false;
    Exchange exchange;

    Link() { exchange.plugIn = &kReceiverTable; }
    // Takes the layers down in the reverse of the order Connect built them, and each flag or
    // pointer guards a step that may never have been reached. TLS goes before the proxy because it
    // runs over it. The exchange record is a member, so it is destroyed only after this body, when
    // the connection and the socket that call into it are gone.
    ~Link()
    {
        if (connection)
            KemTransportSocketDestroyConnection(socket, connection);
        if (started)
            KemTransportSocketStop(socket);
        if (socket)
            KemTransportDestroySocket(top, socket);
        if (tlsBuilt)
            KemCsTlsTransportDestruct(&tls);
        if (proxyBuilt)
            KemCsWebProxyTransportDestruct(&proxy);
    }
};

// What one attempt knows about its target.
struct Target
{
    std::string url;  // after the port was taken out
    std::string host; // without brackets
    std::string hostHeader;
    std::string path; // without the leading "/"
    uint16_t port = 0;
    bool secure = false;
    bool download = false;
    bool get = false; // GET sends no body
    std::string proxyHost;
    uint16_t proxyPort = 0;
    bool viaProxy = false;
};

// How an answer read ended.
enum ReadEnd
{
    ReadDone,
    ReadFailed,    // the reader refused the bytes
    ReadTruncated, // the connection ended inside the answer
    ReadTimedOut
};

// Feeds the reader until the answer is complete, is refused, or the connection ends. The time-out
// bounds the silence before the next piece and not the whole answer: each piece that arrives
// starts a new wait of timeoutMs.
ReadEnd ReadAnswer(Exchange& x, KemHttpResponseReader* reader, uint32_t timeoutMs)
{
    for (;;)
    {
        std::string chunk;
        bool closed = false;
        {
            std::unique_lock<std::mutex> lock(x.m);
            if (!x.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !x.data.empty() || x.closed; }))
                return ReadTimedOut;
            // Data and the closed flag are taken under one lock, and the swap lets the reader and
            // its sink run unlocked, so a slow file write does not hold up the callbacks.
            chunk.swap(x.data);
            closed = x.closed;
        }
        uint32_t state =
            KemHttpResponseReaderFeed(reader, reinterpret_cast<const uint8_t*>(chunk.data()), (uint32_t)chunk.size());
        if (state == KemHttpReaderDone)
            return ReadDone;
        if (state == KemHttpReaderFailed)
            return ReadFailed;
        // Only a close seen after the last bytes were fed may finish the reader. Finish turns a
        // body without a declared length into a complete one; for any other unfinished answer it
        // means truncation.
        if (closed)
        {
            std::lock_guard<std::mutex> g(x.m);
            if (!x.data.empty())
                continue; // bytes that came with the close
            return KemHttpResponseReaderFinish(reader) == KemHttpReaderDone ? ReadDone : ReadTruncated;
        }
    }
}

// Where the body goes: the response string, or the output file with progress.
struct BodySink
{
    KemHttpResponse* response;
    const KemHttpRequestOptions* options;
    bool download;
    const KemHttpResponseReader* reader;
};

// Called by the reader with decoded body bytes; false ends the answer with a sink error. Without a
// response record the bytes are dropped and the read goes on, while a download without a file, or
// a short write, fails.
bool SinkBody(void* context, const uint8_t* data, uint32_t length)
{
    BodySink* sink = static_cast<BodySink*>(context);
    KEM_LOG_DEBUG(HTTP_CAT, "received %lu bytes for a total of %lu so far", (unsigned long)length,
                  (unsigned long)sink->reader->bodyBytes);
    if (!sink->download)
        return !sink->response || KemStringAppendCStrLen(&sink->response->body, (const char*)data, length);
    FILE* file = sink->options ? sink->options->outputFile : nullptr;
    if (!file || fwrite(data, 1, length, file) != length)
    {
        KEM_LOG_ERROR(HTTP_CAT, "Error %i writing %lu bytes", file ? ferror(file) : -1, (unsigned long)length);
        return false;
    }
    const KemHttpResponseReader* r = sink->reader;
    if (r->hasLength && !r->chunked && sink->options->progress)
        sink->options->progress(sink->options->progressUserData, (double)(uint32_t)r->contentLength,
                                (double)(uint32_t)r->bodyBytes, 0.0, 0.0);
    return true;
}

// The TLS verification results that mean "the issuer is not known here".
bool IsUnknownIssuer(long result)
{
    return result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
           result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || result == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

struct Attempt
{
    KemWinHttpStack* stack;
    const KemString* body;
    const KemHttpRequestOptions* options;
    KemHttpResponse* response;
    uint32_t scheme;
    // Points at the caller's flag, set to true for failures that a second attempt may cure. It
    // never goes back to false within an attempt.
    bool* retry;
    Target target;
    KemAllocator* allocator;

    void SetStatus(uint32_t status, int32_t result)
    {
        if (response)
        {
            response->httpStatus = status;
            response->result = result;
        }
    }

    // The request text up to and including the empty line.
    std::string Head(const std::string& proxyAuthorization, bool keepAlive)
    {
        std::string head = target.get ? "GET " : "POST ";
        // A proxy that handles a plain request itself needs the absolute URL. Inside a tunnel, or
        // with no proxy, the peer is the server and gets the path alone. The path was stored
        // without its first slash, so "a/b" is sent as "/a/b".
        if (target.viaProxy && !target.secure)
            head += "http://" + target.hostHeader + "/" + target.path;
        else
            head += "/" + target.path;
        head += " HTTP/1.1\r\nHost: " + target.hostHeader + "\r\n";
        if (const char* agent = Option(options, KEM_HTTP_OPTION_USER_AGENT))
            head += std::string("User-Agent: ") + agent + "\r\n";
        if (const char* action = Option(options, KEM_HTTP_OPTION_SOAP_ACTION))
            head += std::string("SOAPAction: \"") + action + "\"\r\n";
        if (!target.get)
        {
            head += "Content-Type: text/xml;charset=UTF-8\r\n";
            // Has to agree with the test in SendHead that appends the body: a download or a null
            // body announces 0 and sends nothing. If the two differed, the server would wait for
            // missing bytes or read surplus ones as a new request.
            const uint32_t length = target.download || !body ? 0 : KemStringGetLength(body);
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        const char* userPass = Option(options, KEM_HTTP_OPTION_USER_PASS);
        if (userPass && *userPass)
        {
            std::string user, password;
            SplitCredentials(userPass, &user, &password);
            if (!user.empty())
            {
                std::string pair = user + ":" + password;
                head += "Authorization: Basic " + Base64(pair) + "\r\n";
                Wipe(&pair);
            }
            Wipe(&password);
        }
        if (!proxyAuthorization.empty())
            head += "Proxy-Authorization: " + proxyAuthorization + "\r\n";
        head += keepAlive ? "Proxy-Connection: Keep-Alive\r\n" : "Connection: close\r\n";
        head += "\r\n";
        return head;
    }

    // Takes head by value because the body is joined to it and the text, which may hold
    // credentials, is wiped once handed over. The wipe relies on the transport having taken the
    // bytes by the time the send call returns.
    bool SendHead(Link& link, std::string head)
    {
        if (!target.download && !target.get && body && KemStringGetLength(body))
            head.append(KemStringGetCStr(body), KemStringGetLength(body));
        bool sent = KemTransportConnectionSend(link.connection, head.data(), (uint32_t)head.size());
        Wipe(&head);
        if (!sent)
        {
            KEM_LOG_WARNING(HTTP_CAT, "Error %08lx from SendRequest", kErrorConnectionError);
            *retry = true;
            return false;
        }
        return WaitSent(link);
    }

    // The connection a TLS connection runs over.
    static KemTransportConnection* TlsLower(KemTransportConnection* connection)
    {
        auto* tls = reinterpret_cast<KemCsTlsTransportConnection*>(connection);
        KemMutexLock(&tls->lock);
        KemTransportConnection* lower = tls->lowerConnection;
        KemMutexUnlock(&tls->lock);
        return lower;
    }

    // The TCP connection at the bottom of the attempt's transports. Called once the connection
    // is up: the tunnel's lower connection no longer changes then.
    static KemTransportConnection* BottomConnection(Link& link)
    {
        KemTransportConnection* c = link.connection;
        if (link.tlsBuilt)
            c = TlsLower(c);
        if (link.proxyBuilt && c)
        {
            auto* tunnel = reinterpret_cast<KemCsWebProxyTransportConnection*>(c);
            KemMutexLock(&tunnel->lock);
            c = tunnel->lowerConnection;
            KemMutexUnlock(&tunnel->lock);
        }
        return c;
    }

    // The transports queue what is sent; the send time-out bounds how long the request may
    // take to leave for the network. A peer that stops reading ends the attempt as a time-out.
    // An answer or a close that comes first ends the wait: the reader judges it.
    bool WaitSent(Link& link)
    {
        KemTransportConnection* bottom = BottomConnection(link);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stack->sendTimeoutMs);
        for (;;)
        {
            uint32_t unsent = 0;
            if (!bottom || !KemTcpTransportConnectionGetUnsentCount(bottom, &unsent) || unsent == 0)
                return true;
            std::unique_lock<std::mutex> lock(link.exchange.m);
            if (!link.exchange.data.empty() || link.exchange.closed)
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
            {
                KEM_LOG_WARNING(HTTP_CAT, "Error %08lx from SendRequest", kErrorTimeout);
                *retry = true;
                return false;
            }
            // The queue drains without a word to us: look again every few milliseconds.
            link.exchange.cv.wait_for(
                lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5)));
        }
    }

    // Builds the transports and opens the connection; false (status set) when it does not come up.
    bool Connect(Link& link)
    {
        // Layers are added from the bottom: TCP, then the tunnel if an https request goes through
        // a proxy, then TLS. Only then are the local address, socket and connection made, since
        // they belong to the topmost layer. Whatever was built before a false return stays in link
        // for its destructor. Failures that set no status leave the 408 written when the attempt
        // began.
        KemTransport* tcp = KemTcpTransportGetTransport(&stack->state->tcp);
        link.top = tcp;
        std::string destination;
        if (target.viaProxy && target.secure)
        {
            // https through a proxy: CONNECT, with the attempt's scheme only.
            KemString address, auth;
            std::string proxy = target.proxyHost + ":" + std::to_string(target.proxyPort);
            KemStringConstructCStr(&address, proxy.c_str(), allocator);
            const char* authInfo = Option(options, KEM_HTTP_OPTION_WEB_PROXY_AUTH_INFO);
            std::string authText = authInfo && *authInfo ? authInfo : "";
            // Information without a colon is a user alone, so "joe" is passed on as "joe:" with an
            // empty password.
            if (!authText.empty() && authText.find(':') == std::string::npos)
                authText += ":";
            KemStringConstructCStr(&auth, authText.c_str(), allocator);
            link.proxyBuilt =
                KemCsWebProxyTransportConstruct(&link.proxy, nullptr, tcp, false, false, nullptr, &address,
                                                authText.empty() ? nullptr : &auth, allocator) != nullptr;
            KemStringDestruct(&address);
            KemStringDestructWiped(&auth);
            Wipe(&authText);
            if (!link.proxyBuilt)
            {
                KEM_LOG_ERROR(HTTP_CAT, "WinHttpOpen() returned error!");
                return false;
            }
            // The credentials are offered under one scheme per attempt, which leaves another
            // scheme for the second attempt after a 407. Without credentials the flags keep the
            // values the constructor gave them.
            if (authInfo && *authInfo)
            {
                link.proxy.basicAllowed = scheme == KemWinHttpAuthSchemeBasic;
                link.proxy.ntlmAllowed = scheme == KemWinHttpAuthSchemeNtlm && KemCsWebProxyNtlmAvailable();
                link.proxy.negotiateAllowed = 0;
            }
            link.top = KemCsWebProxyTransportGetTransport(&link.proxy);
            // The tunnel transport already knows the proxy, so the destination is the server
            // itself. A plain request through a proxy connects to the proxy, and the server
            // appears only in the request text. An IPv6 address gets brackets so that the port can
            // be told from it, as in "[::1]:443".
            destination = target.host + ":" + std::to_string(target.port);
            if (target.host.find(':') != std::string::npos)
                destination = "[" + target.host + "]:" + std::to_string(target.port);
        }
        else if (target.viaProxy)
            destination = target.proxyHost + ":" + std::to_string(target.proxyPort);
        else if (target.host.find(':') != std::string::npos)
            destination = "[" + target.host + "]:" + std::to_string(target.port);
        else
            destination = target.host + ":" + std::to_string(target.port);

        if (target.secure)
        {
            link.tlsBuilt = KemCsTlsTransportConstruct(&link.tls, nullptr, link.top, nullptr, allocator) != nullptr;
            if (!link.tlsBuilt)
            {
                KEM_LOG_ERROR(HTTP_CAT, "WinHttpOpen() returned error!");
                return false;
            }
            link.top = KemCsTlsTransportGetTransport(&link.tls);
        }

        KemTransportAddress local;
        KemTransportAddressConstructDefault(&local, link.top);
        // The client certificate: the one named by the options, else the best by key usage. The
        // library sends it only to a server that asks for one. A named certificate that is not
        // there is not replaced by another: the user chose whom to sign in as.
        KemWinHttpClientCertificate clientCertificate;
        if (target.secure)
        {
            const char* folder = KemStringGetCStr(&stack->certificateFolder);
            const char* named = Option(options, KEM_HTTP_OPTION_CAC_CERTIFICATE);
            // A name counts only when Cac is exactly "True"; Cac without a name falls through to
            // the choice by key usage. If the named certificate is not found, the error is logged
            // and the connection goes on without a client certificate.
            if (OptionIs(options, KEM_HTTP_OPTION_CAC, "True") && named && *named)
            {
                if (!KemWinHttpFindClientCertificateByName(folder, named, &clientCertificate))
                    KEM_LOG_ERROR(HTTP_CAT, "Could not find the certificate");
            }
            else if (*folder)
                KemWinHttpFindClientCertificateByUsage(folder, &clientCertificate);
        }
        if (target.secure)
        {
            KemString authorities, certificate, password;
            KemStringConstructCopy(&authorities, &stack->authorityFile);
            // The caller's trust bundle (the client's, with the installed base file) comes first.
            const char* bundle = Option(options, KEM_HTTP_OPTION_CERTIFICATE);
            if (bundle && *bundle && access(bundle, R_OK) == 0)
                KemStringAssignCStr(&authorities, bundle);
            KemStringConstructCStr(&certificate, clientCertificate.file.c_str(), allocator);
            KemStringConstructCStr(&password, clientCertificate.password.c_str(), allocator);
            // WriteChoice puts the certificate, its chain and the encrypted key into one file, so
            // the same path serves for both arguments. Without a choice, both paths and the
            // password are passed as null.
            const bool withCertificate = !clientCertificate.file.empty();
            bool set = KemCsTlsTransportAddressSetTlsInfo(
                &local, withCertificate ? &certificate : nullptr, withCertificate ? &certificate : nullptr,
                withCertificate ? &password : nullptr, KemStringGetLength(&authorities) ? &authorities : nullptr, false,
                true);
            KemStringDestruct(&authorities);
            KemStringDestruct(&certificate);
            KemStringDestructWiped(&password);
            // From here on the handshake accepts a chain that failed verification. What remains is
            // the check in ForgivenChainOk, which has to run after the connection is up and before
            // anything is sent.
            if (set && OptionIs(options, KEM_HTTP_OPTION_VERIFY_PEER, "False"))
                set = KemCsTlsTransportAddressAcceptUnverifiedServer(&local);
            if (!set)
            {
                KemTransportAddressDestruct(&local);
                KEM_LOG_ERROR(HTTP_CAT, "Failed to set securityFlags: %lu", 0x100ul);
                return false;
            }
        }
        link.socket = KemTransportCreateSocket(link.top, &local);
        KemTransportAddressDestruct(&local);
        clientCertificate.Release(); // the socket's context holds what it needs
        if (!link.socket || !(link.started = KemTransportSocketStart(
                                  link.socket, reinterpret_cast<KemTransportReceiver*>(&link.exchange))))
        {
            KEM_LOG_ERROR(HTTP_CAT, "Failed to connect to url: %s, using port: %d", target.url.c_str(),
                          (int)target.port);
            return false;
        }
        KemTransportAddress to;
        if (!KemTransportAddressConstructFromString(&to, link.top, destination.c_str(), (uint32_t)destination.size()))
        {
            KEM_LOG_WARNING(HTTP_CAT, "Error %08lx from SendRequest", 12007ul);
            *retry = true;
            return false;
        }
        // The peer's certificate is checked against this name. It is the server's host even
        // through a tunnel, where the proxy's name plays no part.
        if (target.secure)
        {
            KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(&to);
            if (!data ||
                !KemCsTlsTransportAddressSetHostName(data, target.host.c_str(), (uint32_t)target.host.size(), true))
            {
                KemTransportAddressDestruct(&to);
                KEM_LOG_ERROR(HTTP_CAT, "Failed to open reguest to url: %s, using port: %d", target.url.c_str(),
                              (int)target.port);
                return false;
            }
        }
        uint32_t status = KemTransportConnectionClosed;
        link.connection = KemTransportSocketCreateConnection(link.socket, &to, nullptr, &status);
        KemTransportAddressDestruct(&to);
        if (!link.connection)
        {
            KEM_LOG_WARNING(HTTP_CAT, "Error %08lx from SendRequest", kErrorCannotConnect);
            *retry = true;
            return false;
        }
        int result;
        {
            std::unique_lock<std::mutex> lock(link.exchange.m);
            // The socket may report through status that the connection is already up. The pending
            // mark is then resolved here, while a result that a callback set first is kept,
            // because it may be a failure.
            if (status == KemTransportConnectionConnected && link.exchange.connectResult < 0)
                link.exchange.connectResult = 1;
            link.exchange.cv.wait_for(lock, std::chrono::milliseconds(stack->connectTimeoutMs),
                                      [&] { return link.exchange.connectResult >= 0; });
            result = link.exchange.connectResult;
        }
        if (result < 0)
        {
            KEM_LOG_WARNING(HTTP_CAT, "Error %08lx from SendRequest", kErrorTimeout);
            *retry = true;
            return false;
        }
        if (result == 0)
            return ConnectFailed(link);
        if (target.secure && OptionIs(options, KEM_HTTP_OPTION_VERIFY_PEER, "False") && !ForgivenChainOk(link))
            return false;
        return true;
    }

    // The connection did not come up: a TLS chain failure is told apart from the rest.
    bool ConnectFailed(Link& link)
    {
        // The proxy answered the CONNECT and would not open the tunnel: that answer is the
        // exchange, as it is for a request the proxy refuses in absolute form (a 407 is then
        // retried with the other scheme).
        if (link.proxyBuilt)
        {
            KemTransportConnection* tunnel = link.tlsBuilt ? TlsLower(link.connection) : link.connection;
            if (const uint32_t refusal = KemCsWebProxyTransportConnectionGetRefusal(tunnel))
            {
                KEM_LOG_WARNING(HTTP_CAT, "Proxy refused the tunnel to %s with status %u", target.url.c_str(), refusal);
                SetStatus(refusal, KemHttpResultOk);
                return false;
            }
        }
        long verifyResult = 0;
        if (target.secure)
        {
            X509* peer = KemCsTlsTransportConnectionGetPeerCertificate(link.connection, &verifyResult);
            KemCsTlsCertFree(peer);
        }
        // None of the three certificate verdicts from here on sets retry. The first two give the
        // caller a status of their own; the third, for instance an expired date, keeps the 408
        // from the start of the attempt. A result of 0 means that verification was not the cause,
        // and the failure counts as transient.
        if (verifyResult == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)
        {
            KEM_LOG_ERROR(HTTP_CAT, "Error %08lx from ReceiveResponse", (unsigned long)0x80090325ul);
            SetStatus(KemHttpStatusUntrustedRoot, KemHttpResultUntrustedRoot);
            return false;
        }
        if (IsUnknownIssuer(verifyResult))
        {
            KEM_LOG_WARNING(HTTP_CAT, "Security error %08lx", kFlagInvalidCa);
            SetStatus(KemHttpStatusInvalidCa, KemHttpResultInvalidCa);
            return false;
        }
        if (verifyResult != 0)
        {
            KEM_LOG_WARNING(HTTP_CAT, "Security error %08lx", kFlagCertificateOther);
            return false;
        }
        // Refused, unreachable, a tunnel the proxy would not open or a handshake that failed
        // for another reason: the transient kind that may go through on the second attempt.
        KEM_LOG_WARNING(HTTP_CAT, "Error %08lx from SendRequest", kErrorCannotConnect);
        *retry = true;
        return false;
    }

    // With "VerifyPeer"="False" the transport lets any chain through; only an unknown issuer is
    // forgiven here: the leaf's dates must hold (the transport checked the name already).
    bool ForgivenChainOk(Link& link)
    {
        long verifyResult = 0;
        X509* peer = KemCsTlsTransportConnectionGetPeerCertificate(link.connection, &verifyResult);
        bool ok = peer && (verifyResult == 0 || IsUnknownIssuer(verifyResult) ||
                           verifyResult == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN);
        // The verification result is a single value, so an unknown issuer can hide an expired
        // leaf, and the dates are checked on their own. The comparison gives a negative value for
        // a past time, a positive one for a future time and 0 for a date it cannot read; both
        // tests are written so that 0 refuses the certificate.
        if (ok && (X509_cmp_current_time(X509_get0_notBefore(peer)) >= 0 ||
                   X509_cmp_current_time(X509_get0_notAfter(peer)) <= 0))
            ok = false;
        KemCsTlsCertFree(peer);
        if (!ok)
            KEM_LOG_WARNING(HTTP_CAT, "Security error %08lx", kFlagCertificateOther);
        return ok;
    }

    // Sends the request and reads the answer, with the NTLM round trip to a proxy on this connection.
    bool Exchange(Link& link, KemHttpResponseReader* reader, BodySink* sink)
    {
        // Proxy credentials go into the request only on the plain path; for https they were given
        // to the tunnel. With the basic scheme the header is ready at once, with the other a round
        // trip on this same connection comes first. The header and the password are wiped before
        // the result is looked at, so a failed send wipes them too.
        std::string proxyAuthorization;
        bool ntlmHandshake = false;
        std::string proxyUser, proxyPassword, proxyDomain;
        const char* authInfo = Option(options, KEM_HTTP_OPTION_WEB_PROXY_AUTH_INFO);
        if (target.viaProxy && !target.secure && authInfo && *authInfo)
        {
            SplitCredentials(authInfo, &proxyUser, &proxyPassword);
            if (scheme == KemWinHttpAuthSchemeBasic)
            {
                std::string pair = proxyUser + ":" + proxyPassword;
                proxyAuthorization = "Basic " + Base64(pair);
                Wipe(&pair);
            }
            else
            {
                // "KEM\joe" splits into domain KEM and user joe; without a backslash the domain
                // stays empty.
                size_t slash = proxyUser.find('\\');
                if (slash != std::string::npos)
                {
                    proxyDomain = proxyUser.substr(0, slash);
                    proxyUser.erase(0, slash + 1);
                }
                KemString negotiate;
                // If no negotiate message can be built, the request goes out without proxy
                // authorization and the proxy's answer decides; a 407 then leads to the second
                // attempt.
                if (KemCsWebProxyNtlmConstructNegotiate(&negotiate, allocator))
                {
                    proxyAuthorization =
                        "NTLM " + Base64(std::string(KemStringGetCStr(&negotiate), KemStringGetLength(&negotiate)));
                    KemStringDestruct(&negotiate);
                    ntlmHandshake = true;
                }
            }
        }
        bool ok = ntlmHandshake ? NtlmRoundTrip(link, proxyAuthorization, proxyUser, proxyPassword, proxyDomain)
                                : SendHead(link, Head(proxyAuthorization, false));
        Wipe(&proxyAuthorization);
        Wipe(&proxyPassword);
        if (!ok)
            return false;
        sink->reader = reader;
        return ReadFinal(link, reader);
    }

    // Negotiate, read the proxy's challenge on the same connection, and send the request with
    // the authenticate message. A proxy that answers otherwise than 407 gets the request as it is.
    bool NtlmRoundTrip(Link& link, const std::string& negotiate, const std::string& user, const std::string& password,
                       const std::string& domain)
    {
        // The handshake belongs to the connection and not to the request, so both messages must
        // travel over this link; the first head therefore asks the proxy to keep it open. SendHead
        // adds the body each time, so a POST body is sent with both.
        if (!SendHead(link, Head(negotiate, true)))
            return false;
        KemHttpResponseReader challengeReader;
        KemHttpResponseReaderConstruct(&challengeReader, KEM_WIN_HTTP_MAX_BODY_BYTES, nullptr, nullptr, allocator);
        // The challenge is read to its end, body included, so that none of it is left to be taken
        // for the start of the final answer. A reader of its own keeps it out of the response
        // body.
        ReadEnd end = ReadAnswer(link.exchange, &challengeReader, stack->receiveTimeoutMs);
        bool ok = false;
        std::string authorization;
        if (end == ReadDone && challengeReader.status == 407)
        {
            KemCsWebProxyAnswer answer;
            uint32_t parsed = KemCsWebProxyAnswerParse(
                KemStringGetCStr(&challengeReader.headerBlock), KemStringGetLength(&challengeReader.headerBlock),
                KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeNtlm), allocator, &answer, nullptr, nullptr);
            if (parsed == KemCsWebProxyAnswerOk && answer.tokenPresent)
            {
                KemString u, p, d, message;
                KemStringConstructCStr(&u, user.c_str(), allocator);
                KemStringConstructCStr(&p, password.c_str(), allocator);
                KemStringConstructCStr(&d, domain.c_str(), allocator);
                if (KemCsWebProxyNtlmConstructAuthenticate(&message, &answer.token, &u, &p, &d, allocator))
                {
                    authorization =
                        "NTLM " + Base64(std::string(KemStringGetCStr(&message), KemStringGetLength(&message)));
                    KemStringDestructWiped(&message);
                }
                KemStringDestruct(&u);
                KemStringDestructWiped(&p);
                KemStringDestruct(&d);
            }
            if (parsed == KemCsWebProxyAnswerOk)
                KemCsWebProxyAnswerDestruct(&answer);
            // A proxy may close after its 407, and a handshake cannot move to a new connection.
            // That case, like a missing token or message, is reported as 407, which makes
            // KemWinHttpSessionSendRequest try again.
            bool closed;
            {
                std::lock_guard<std::mutex> g(link.exchange.m);
                closed = link.exchange.closed;
            }
            if (!authorization.empty() && !closed)
                ok = SendHead(link, Head(authorization, false));
            else
                SetStatus(407, KemHttpResultOk); // the proxy refused, or closed before the handshake could end
        }
        else if (end == ReadDone)
        {
            // Answered without asking: that answer is the one the caller gets.
            SetStatus(challengeReader.status, KemHttpResultOk);
        }
        else
            ReadError(end, &challengeReader);
        Wipe(&authorization);
        KemHttpResponseReaderDestruct(&challengeReader);
        return ok;
    }

    bool ReadFinal(Link& link, KemHttpResponseReader* reader)
    {
        ReadEnd end = ReadAnswer(link.exchange, reader, stack->receiveTimeoutMs);
        if (end == ReadDone)
        {
            SetStatus(reader->status, KemHttpResultOk);
            return true;
        }
        ReadError(end, reader);
        return false;
    }

    // Turns a failed read into a log line and, where one applies, a status. A time-out or refused
    // bytes set neither status nor retry. An early end over TLS becomes 495; over plain TCP it
    // asks for a retry. The word logged for refused bytes is 0x3000 plus the reason: a body past
    // its bound, reason 6, shows as 00003006.
    void ReadError(ReadEnd end, const KemHttpResponseReader* reader)
    {
        if (end == ReadTimedOut)
            KEM_LOG_ERROR(HTTP_CAT, "Error %08lx from ReceiveResponse", kErrorTimeout); // sent, never answered
        else if (end == ReadFailed)
            KEM_LOG_ERROR(HTTP_CAT, "Error %08lx from ReadData (answer refused, reason %u)", 0x3000ul + reader->error,
                          reader->error);
        else if (target.secure)
        {
            // The secure channel ended inside the answer: reported as a TLS failure, never as
            // a refused authorization.
            KEM_LOG_WARNING(HTTP_CAT, "Security error from receive response %08lx", kErrorSecureFailure);
            SetStatus(KemHttpStatusTlsFailure, KemHttpResultTlsFailure);
        }
        else
        {
            KEM_LOG_ERROR(HTTP_CAT, "Error %08lx from ReceiveResponse", kErrorConnectionError);
            *retry = true;
        }
    }
};

// Splits a URL (its port already taken out) into host as written (brackets kept) and path
// (without its first "/"). False for a text that is no URL, and for one with user-info:
// "http://a:1@b/" would be read as a host "a" by one reader and "b" by another, so no
// portal address may carry it.
bool SplitUrl(const std::string& url, std::string* host, std::string* path, bool* userInfo)
{
    KemUrlParts parts;
    *userInfo = false;
    if (!KemUrlSplit(url.data(), (uint32_t)url.size(), &parts))
        return false;
    *userInfo = parts.userInfo;
    // userInfo is set before this return so that the caller can tell the refusals apart and word
    // its log line. A port still present is refused as well: KemWinHttpExtractPortFromUrl has to
    // run first.
    if (parts.userInfo || parts.port >= 0)
        return false;
    // hostStart points behind the opening bracket of an IPv6 literal. For "[::1]" the length is 3,
    // so one character back and two more give the 5 characters as written.
    const uint32_t bracket = parts.ipv6 ? 1 : 0;
    *host = url.substr(parts.hostStart - bracket, parts.hostLength + 2 * bracket);
    *path = url.substr(parts.authorityEnd);
    if (!path->empty() && (*path)[0] == '/')
        path->erase(0, 1);
    return true;
}

// Finds bytes below 0x20 and the byte 0x7f, so a tab is refused too. The unsigned cast matters:
// with a signed char, UTF-8 bytes from 0x80 up would compare as negative and be refused.
bool HasControl(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if ((unsigned char)text[i] < 0x20 || text[i] == 0x7f)
            return true;
    return false;
}

bool IsElementToMask(const char* name, size_t length)
{
    // The local name decides: "ns:Password" is masked like "password".
    const char* colon = static_cast<const char*>(memchr(name, ':', length));
    // For "ns:Password" the length drops from 11 to 8 and name moves to the "P". The name is a
    // slice of a longer text with no NUL at its end, so the tests below go by length.
    if (colon)
    {
        length -= (size_t)(colon + 1 - name);
        name = colon + 1;
    }
    for (const char* wanted : {"password", "token", "pak", "passphrase"})
    {
        size_t n = strlen(wanted);
        if (n != length)
            continue;
        size_t i = 0;
        while (i < n && KemCharToLower((unsigned char)name[i]) == wanted[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

// Runs one complete try and returns true for a 200 alone. The checks of the URL, the header texts
// and the method come before the transports are built, so a request they refuse never reaches the
// network. The reader is destructed by hand on both ways out, while link cleans up through its
// destructor.
bool Attempt1(KemWinHttpSession* session, const KemString* body, const KemHttpRequestOptions* options,
              KemHttpResponse* response, uint32_t scheme, bool* retry)
{
    Attempt a{session->stack, body, options, response, scheme, retry, Target(), session->base.allocator};
    a.SetStatus(KemHttpStatusNoExchange, KemHttpResultNone);

    KemString rewritten;
    KemStringConstructDefault(&rewritten, a.allocator);
    // The port has to leave the URL first, because SplitUrl refuses one that still has it. -1
    // means that none was taken out; 0 is treated the same way below, and the default port
    // applies.
    int port = KemWinHttpExtractPortFromUrl(&session->base.url, &rewritten);
    if (port > 0)
    {
        KEM_LOG_WARNING(HTTP_CAT, "Port = %d, found in url = %s", port, KemStringGetCStr(&session->base.url));
        KEM_LOG_WARNING(HTTP_CAT, "Modified url = %s", KemStringGetCStr(&rewritten));
    }
    Target& t = a.target;
    t.url.assign(KemStringGetCStr(&rewritten), KemStringGetLength(&rewritten));
    KemStringDestruct(&rewritten);

    std::string host;
    bool userInfo = false;
    if (!SplitUrl(t.url, &host, &t.path, &userInfo))
    {
        // Never the URL itself: a user-info part may hold a password.
        KEM_LOG_ERROR(HTTP_CAT, "Failed to connect to url: %s, using port: %d",
                      userInfo ? "(user name or password in the address)" : "(not a URL)", port > 0 ? port : 0);
        return false;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        t.host = host.substr(1, host.size() - 2);
    else
        t.host = host;
    // The URL and the texts that become header lines go on the wire as they are: a control
    // character (a line end above all) would let them write lines of their own.
    const char* headerTexts[] = {
        Option(options, KEM_HTTP_OPTION_USER_AGENT), Option(options, KEM_HTTP_OPTION_SOAP_ACTION),
        Option(options, KEM_HTTP_OPTION_USER_PASS), Option(options, KEM_HTTP_OPTION_WEB_PROXY_AUTH_INFO),
        Option(options, KEM_HTTP_OPTION_WEB_PROXY_ADDRESS)};
    bool clean = !HasControl(t.url.c_str(), t.url.size());
    for (const char* text : headerTexts)
        clean = clean && (!text || !HasControl(text, strlen(text)));
    if (!clean)
    {
        KEM_LOG_ERROR(HTTP_CAT, "Failed to open reguest to url: %s, using port: %d", "(control characters)",
                      port > 0 ? port : 0);
        return false;
    }
    if (t.host.empty())
    {
        KEM_LOG_ERROR(HTTP_CAT, "Failed to connect to url: %s, using port: %d", t.url.c_str(), port > 0 ? port : 0);
        return false;
    }
    const char* connection = Option(options, KEM_HTTP_OPTION_CONNECTION);
    // TLS follows from port 443 or from the Connection option, and a missing port is filled in to
    // match. Port 8443 with "Secure" is TLS on 8443; no port with "Secure" is TLS on 443.
    t.secure = port == 443 || (connection && strcmp(connection, "Secure") == 0);
    t.port = port > 0 ? (uint16_t)port : (uint16_t)(t.secure ? 443 : 80);
    t.hostHeader = host;
    // The Host line names a port only when it differs from the default: TLS on 8443 gives
    // "h:8443", TLS on 443 gives "h". hostHeader starts from the host as written, so an IPv6
    // literal keeps its brackets here while t.host has lost them.
    if (port > 0 && t.port != (t.secure ? 443 : 80))
        t.hostHeader += ":" + std::to_string(t.port);
    if (t.secure)
    {
        if (OptionIs(options, KEM_HTTP_OPTION_VERIFY_PEER, "False"))
            KEM_LOG_DEBUG(HTTP_CAT, "Set verifyPeer Ignore Unknown CA:[%s]",
                          Option(options, KEM_HTTP_OPTION_VERIFY_PEER));
        else
        {
            const char* verify = Option(options, KEM_HTTP_OPTION_VERIFY_PEER);
            KEM_LOG_DEBUG(HTTP_CAT, "Do not set verifyPeer:[%s]", verify ? verify : "NULL");
        }
        KEM_LOG_DEBUG(HTTP_CAT, "Setting secure flags for connection:[%s], port:[%d]", connection ? connection : "NULL",
                      port);
    }
    else
        KEM_LOG_DEBUG(HTTP_CAT, "Not setting flags for connection:[%s], port:[%d]", connection ? connection : "NULL",
                      port);
    t.download = OptionIs(options, KEM_HTTP_OPTION_FILE_DOWNLOAD, "True");
    if (const char* method = Option(options, KEM_HTTP_OPTION_METHOD))
    {
        // Only the two verbs this stack speaks; the text would otherwise go on the wire as it is.
        t.get = strcmp(method, "GET") == 0;
        if (!t.get && strcmp(method, "POST") != 0)
        {
            KEM_LOG_ERROR(HTTP_CAT, "Failed to open reguest to url: %s, using port: %d", t.url.c_str(),
                          port > 0 ? port : 0);
            return false;
        }
    }
    const char* proxy = Option(options, KEM_HTTP_OPTION_WEB_PROXY_ADDRESS);
    if (proxy && *proxy) // an empty address names no proxy
    {
        t.viaProxy = true;
        t.proxyHost = proxy;
        // An IPv6 literal is written in brackets wherever a port follows it.
        if (t.proxyHost.find(':') != std::string::npos && t.proxyHost[0] != '[')
            t.proxyHost = "[" + t.proxyHost + "]";
        unsigned long proxyPort = 0;
        if (const char* text = Option(options, KEM_HTTP_OPTION_WEB_PROXY_PORT))
            proxyPort = strtoul(text, nullptr, 10);
        // Text that is no number parses as 0 and so ends at 443 like an absent port; "70000" does
        // too, since it would not fit in 16 bits.
        t.proxyPort = proxyPort == 0 || proxyPort > 65535 ? 443 : (uint16_t)proxyPort;
    }
    if (OptionIs(options, KEM_HTTP_OPTION_CAC, "True") && !Option(options, KEM_HTTP_OPTION_CAC_CERTIFICATE))
        KEM_LOG_ERROR(HTTP_CAT, "There is a path for Cac where we are not setting certificates");

    Link link;
    if (!a.Connect(link))
        return false;
    // Sink and reader refer to each other, so the sink starts with a null reader that is filled in
    // once the reader is constructed. SinkBody reads that pointer on each call, and the first call
    // can come only from Exchange.
    BodySink sink{response, options, t.download, nullptr};
    KemHttpResponseReader reader;
    KemHttpResponseReaderConstruct(&reader, t.download ? UINT64_MAX : (uint64_t)KEM_WIN_HTTP_MAX_BODY_BYTES, &SinkBody,
                                   &sink, a.allocator);
    sink.reader = &reader;
    bool exchanged = a.Exchange(link, &reader, &sink);
    if (!exchanged)
    {
        KemHttpResponseReaderDestruct(&reader);
        return false;
    }
    const uint32_t status = reader.status;
    const char* action = Option(options, KEM_HTTP_OPTION_SOAP_ACTION);
    KEM_LOG_DEBUG(HTTP_CAT, "sent request with URL=%s custom HTTP header = %s response code = %u", t.url.c_str(),
                  action ? action : "<>", status);
    if (status == 302 && KemStringGetLength(&reader.location) && response)
        KemStringAssign(&response->redirectUrl, &reader.location);
    if (status == 500)
    {
        if (KemLogGetObfuscationMode())
            KEM_LOG_ERROR(HTTP_CAT, "on request: responseCode = %d ", (int)status);
        else
        {
            KemString masked;
            KemStringConstructDefault(&masked, a.allocator);
            if (body)
                KemWinHttpMaskBodyForLog(body, &masked);
            KEM_LOG_ERROR(HTTP_CAT, "on request: %s ", KemStringGetCStr(&masked));
            if (response && KemWinHttpMaskBodyForLog(&response->body, &masked))
                KEM_LOG_ERROR(HTTP_CAT, "server returned: %s ", KemStringGetCStr(&masked));
            KemStringDestructWiped(&masked);
        }
    }
    KemHttpResponseReaderDestruct(&reader);
    return status == 200;
}

} // namespace

// Makes one attempt with the default scheme and at most one more with the scheme that
// KemWinHttpGetAuthenticationMethod gives. The status left in response helps decide about the
// second, so a caller without a response gets a single attempt. Between the two, the response body
// is emptied and the output file is cut back to its starting position.
bool KemWinHttpSessionSendRequest(KemHttpSession* base, const KemString* body, const KemHttpRequestOptions* options,
                                  KemHttpResponse* response)
{
    // The table pointer shows that base is a session of this stack, which the cast below depends
    // on; a session with another table is refused.
    if (!base || base->plugIn != KemWinHttpSessionTable())
        return false;
    KemWinHttpSession* session = reinterpret_cast<KemWinHttpSession*>(base);
    // Where a download starts in the file: a second attempt writes from there again, so a
    // first attempt cut short leaves nothing of itself behind.
    FILE* file = options && OptionIs(options, KEM_HTTP_OPTION_FILE_DOWNLOAD, "True") ? options->outputFile : nullptr;
    const long fileStart = file ? ftell(file) : -1;
    bool retry = false;
    bool ok = Attempt1(session, body, options, response, KemWinHttpGetDefaultAuthScheme(), &retry);
    if (ok || !response)
        return ok;
    const uint32_t firstStatus = response->httpStatus;
    const char* proxy = Option(options, KEM_HTTP_OPTION_WEB_PROXY_ADDRESS);
    const bool viaProxy = proxy && *proxy;
    // Three outcomes earn a second attempt: no exchange while a proxy is named, a 407, or a
    // failure marked as transient. A 404, or a 495 from a TLS answer cut short, ends here. With a
    // proxy, 408 leads to a retry even when the flag is not set, as after a read time-out.
    if (!((firstStatus == KemHttpStatusNoExchange && viaProxy) || firstStatus == 407 || retry))
        return false;
    const uint32_t other = KemWinHttpGetAuthenticationMethod();
    KEM_LOG_INFO(HTTP_CAT, other == KemWinHttpAuthSchemeNtlm ? "Retry with ntlm " : "Retry with basic ");
    // The second attempt starts from an empty body: the first one's partial answer is not kept.
    KemStringClear(&response->body);
    if (file && fileStart >= 0)
    {
        // ftruncate works on the descriptor beneath the stream, so buffered bytes have to be out
        // first. Seeking alone would leave the tail of a longer first answer behind a shorter
        // second one.
        fflush(file);
        if (fseek(file, fileStart, SEEK_SET) != 0 || ftruncate(fileno(file), fileStart) != 0)
        {
            KEM_LOG_ERROR(HTTP_CAT, "Error %i writing %lu bytes", ferror(file), 0ul);
            return false;
        }
    }
    bool again = false;
    ok = Attempt1(session, body, options, response, other, &again);
    if (ok)
    {
        // Reached only after the second scheme has worked, and acted on only if it differs from
        // the default, so a failed retry does not switch the method.
        if (KemWinHttpGetDefaultAuthScheme() != other)
            KemWinHttpChangeAuthenticationMethod();
        return true;
    }
    // The 407 of the first attempt outranks the status that ended the second, so the caller learns
    // that the proxy wants authorization even if the second try ended as 408.
    if (firstStatus == 407)
        response->httpStatus = 407;
    return false;
}

// Returns the port written in the URL, or -1 when there is none, the text does not parse or it
// holds user information. rewritten is first given the unchanged URL, so it can be used after -1
// as well; otherwise it ends up as the URL without its port.
int KemWinHttpExtractPortFromUrl(const KemString* url, KemString* rewritten)
{
    std::string s(KemStringGetCStr(url), KemStringGetLength(url));
    KemStringAssign(rewritten, url);
    KemUrlParts parts;
    if (!KemUrlSplit(s.data(), (uint32_t)s.size(), &parts) || parts.port < 0 || parts.userInfo)
        return -1;
    std::string rest = s.substr(parts.authorityEnd);
    if (rest.empty() || rest[0] != '/')
        rest.insert(0, "/");
    std::string copy = s.substr(0, parts.portStart) + rest;
    if (parts.port == 443)
    {
        if (parts.schemeLength == 0)
            copy.insert(0, "https://");
        else if (parts.schemeLength == 4 && strncasecmp(copy.c_str(), "http", 4) == 0)
            copy.replace(0, 4, "https");
    }
    KemStringAssignCStrLen(rewritten, copy.data(), (uint32_t)copy.size());
    return parts.port;
}

bool KemWinHttpMaskBodyForLog(const KemString* body, KemString* out)
{
    // First the system's log mask (every secret element and attribute, escaped documents
    // included), then this stack's own names in any case.
    KemString first;
    // out has to be constructed already, since its allocator is used here. If the system's mask
    // fails, out receives the mask text alone and the result is false, so the caller has nothing
    // of the body to log.
    KemStringConstructDefault(&first, out->allocator);
    if (!KemXmlLogMaskText(KemStringGetCStr(body), KemStringGetLength(body), &first))
    {
        KemStringDestructWiped(&first);
        KemStringAssignCStr(out, KEM_XML_LOG_MASK);
        return false;
    }
    std::string s(KemStringGetCStr(&first), KemStringGetLength(&first));
    KemStringDestructWiped(&first);
    std::string result;
    size_t i = 0;
    while (i < s.size())
    {
        // Walks from tag to tag, and i marks the first character not yet dealt with. Text before a
        // tag is copied together with it. A "<" without a ">" ends the walk, and the rest is
        // copied after the loop.
        size_t lt = s.find('<', i);
        if (lt == std::string::npos)
            break;
        size_t gt = s.find('>', lt);
        if (gt == std::string::npos)
            break;
        size_t nameStart = lt + 1;
        size_t nameEnd = nameStart;
        while (nameEnd < gt && s[nameEnd] != ' ' && s[nameEnd] != '\t' && s[nameEnd] != '\r' && s[nameEnd] != '\n' &&
               s[nameEnd] != '/')
            ++nameEnd;
        const bool selfClosing = s[gt - 1] == '/';
        const bool isStart = nameStart < s.size() && s[nameStart] != '/' && s[nameStart] != '?' && s[nameStart] != '!';
        if (isStart && !selfClosing && nameEnd > nameStart && IsElementToMask(&s[nameStart], nameEnd - nameStart))
        {
            // The start tag is kept and its content replaced: "<ns:Token>abc</ns:Token>" becomes
            // "<ns:Token>[not logged]</ns:Token>". The walk goes on at the closing tag, which is
            // then copied as an ordinary tag. It is sought with the prefix and spelling of the
            // start tag, since XML names are case-sensitive.
            std::string closing = "</" + s.substr(nameStart, nameEnd - nameStart);
            size_t end = s.find(closing, gt + 1);
            result.append(s, i, gt + 1 - i);
            result += "[not logged]";
            // Without a closing tag the end of the secret is unknown, so the rest of the text is
            // dropped. Setting i to the end also stops the copy after the loop.
            if (end == std::string::npos)
            {
                i = s.size();
                break;
            }
            i = end;
            continue;
        }
        result.append(s, i, gt + 1 - i);
        i = gt + 1;
    }
    if (i < s.size())
        result.append(s, i, std::string::npos);
    bool ok = KemStringAssignCStrLen(out, result.data(), (uint32_t)result.size()) != nullptr;
    if (!result.empty())
        KemMemoryWipe(&result[0], result.size());
    return ok;
}

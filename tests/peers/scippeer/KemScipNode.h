// Test support: one SCIP signalling stack on loopback, as the end-to-end tests, the SCIP
// test peer (kem-scip-peer) and the benchmark run it. It listens on 127.0.0.1 on a free port
// of the default TCP or UDP transport, keeps dialog 1 as an "echo" dialog that answers every
// command 200 and records the command's local dialog number, and sends commands documents
// to a peer by port (the echo dialog takes commands of any peer dialog number), waiting for the one callback of each request. Header-only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ProtocolStack/KemPacketEnvelope.h"
#include "Signaling/KemScipSignalingStack.h"
#include "Signaling/KemScipVersion.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemTransportManager.h"
#include "Transport/KemTransportManagerDefaultLoop.h"
#include "Cs/transport/KemCsTlsTransport.h"
#include "Os/KemConsoleLogListener.h"
#include "Os/testing/KemTestWait.h"
#include <cstdlib>

class KemScipNode
{
public:
    // What one request ended with: how often its callback ran, whether with a response,
    // and the results of its replies in order.
    struct Outcome
    {
        int calls = 0;
        bool response = false;
        std::vector<int> results;
    };

    KemScipNode() = default;
    KemScipNode(const KemScipNode&) = delete;
    KemScipNode& operator=(const KemScipNode&) = delete;
    ~KemScipNode() { Stop(); }

    // For "TLS": the PEM certificate and key this side presents, also the one authority
    // it trusts (a self-signed test certificate). Set before Start.
    void SetTlsFiles(const std::string& certificate, const std::string& key)
    {
        tlsCert_ = certificate;
        tlsKey_ = key;
    }

    // Resends of a request over UDP (0: the default), at most maxTimeout (ns) apart. Set
    // before Start: the stack copies its parameters when the listener is added, so a later
    // change of stack()->unreliableParams reaches no request.
    void SetRetransmissions(uint32_t count, int64_t maxTimeout)
    {
        retransmissions_ = count;
        maxRetransTimeout_ = maxTimeout;
    }

    // Starts the modules and a stack listening for user on transportName ("UDP", "TCP",
    // "TLS" over the default TCP transport).
    // fastRetransmit lowers the first round-trip estimate to 200 ms (lossy tests).
    // requestTimeout (ns, 0: the default) bounds how long a request waits for its response.
    bool Start(const char* transportName, const char* user, bool fastRetransmit = false, int64_t requestTimeout = 0)
    {
        if (!KemScipSignalingInitialize())
            return false;
        modules_ = true;
        // KEM_SCIP_LOG="debug@KemProtocolStack ..." shows the stacks' log on standard error.
        if (const char* filter = getenv("KEM_SCIP_LOG"))
        {
            KemConsoleLogListenerConstruct(&console_, stderr, KemAllocatorGetDefault());
            KemLogListenerApplyConfig(&console_.base, filter, false);
            logging_ = KemLogAddListener(&console_.base);
        }
        if (!KemTransportDefaultLoopInitialize())
            return false;
        loop_ = true;
        transportName_ = transportName;
        KemTimerManager* loopTimers = KemSocketTimerLoopGetTimerService(&KemTransportDefaultLoopGet()->loop);
        if (transportName_ == "TLS")
        {
            if (!KemCsTlsTransportInitialize())
                return false;
            tlsModule_ = true;
            KemTransport* lower = KemTransportManagerGetTransport(KemTransportManagerGetDefault(), "TCP");
            if (!lower || !KemCsTlsTransportConstruct(&tls_, "TLS", lower, loopTimers, KemAllocatorGetDefault()))
                return false;
            tlsBuilt_ = true;
            if (!KemTransportManagerRegisterTransport(KemTransportManagerGetDefault(), KemCsTlsTransportGetTransport(&tls_)))
                return false;
            tlsRegistered_ = true;
        }
        KemTransport* transport = KemTransportManagerGetTransport(KemTransportManagerGetDefault(), transportName);
        if (!transport)
            return false;
        if (!KemScipSignalingStackConstruct(&stack_, loopTimers, KemAllocatorGetDefault()))
            return false;
        constructed_ = true;
        if (fastRetransmit)
            stack_.unreliableParams.initialRtt = 200 * KEM_TIME_NS_PER_MS;
        if (retransmissions_)
        {
            stack_.unreliableParams.maxRetransmissions = retransmissions_;
            stack_.unreliableParams.maxRetransTimeout = maxRetransTimeout_;
        }
        if (requestTimeout)
        {
            stack_.unreliableParams.requestTimeout = requestTimeout;
            stack_.reliableParams.requestTimeout = requestTimeout;
            stack_.unreliableParams.retransWindow = requestTimeout * 2 / 3;
        }
        const std::string text = std::string("scip:") + user + "@127.0.0.1;transport=" + transportName;
        KemUri uri;
        if (!KemUriConstructCStr(&uri, text.c_str(), KemAllocatorGetDefault()))
            return false;
        KemTransportAddress local;
        const char any[] = "127.0.0.1:0";
        bool ok = KemTransportAddressConstructFromString(&local, transport, any, sizeof any - 1) != nullptr;
        if (ok && transportName_ == "TLS")
        {
            KemString cert, key;
            KemStringConstructCStr(&cert, tlsCert_.c_str(), KemAllocatorGetDefault());
            KemStringConstructCStr(&key, tlsKey_.c_str(), KemAllocatorGetDefault());
            // Server side: this certificate; client side: trust it as the only authority.
            ok = KemCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, nullptr, &cert, false, true);
            KemStringDestruct(&key);
            KemStringDestruct(&cert);
            if (!ok)
                KemTransportAddressDestruct(&local);
        }
        if (ok)
        {
            ok = KemScipSignalingStackAddListener(&stack_, &uri, &local);
            KemTransportAddressDestruct(&local);
        }
        KemUriDestruct(&uri);
        if (!ok)
            return false;
        const KemUri* bound = stack_.listenerAddresses.begin;
        port_ = (uint16_t)bound->port;
        KemString s;
        KemStringConstructDefault(&s, KemAllocatorGetDefault());
        KemUriToString(bound, &s);
        uri_ = KemStringGetCStr(&s);
        KemStringDestruct(&s);
        echo_.node = this;
        KemScipDialogEntryConstruct(&echo_.entry, &Echo, nullptr);
        if (!KemScipSignalingStackAddDialog(&stack_, &echo_.entry))
            return false;
        return KemScipSignalingStackStart(&stack_);
    }

    // Stops and destroys the stack and the modules; every pending request ends first.
    void Stop()
    {
        if (constructed_)
        {
            ReleaseRemotes();
            KemScipSignalingStackStop(&stack_);
            KemScipSignalingStackDestruct(&stack_);
            constructed_ = false;
        }
        if (tlsRegistered_)
            KemTransportManagerUnregisterTransport(KemTransportManagerGetDefault(), KemCsTlsTransportGetTransport(&tls_));
        tlsRegistered_ = false;
        if (tlsBuilt_)
            KemCsTlsTransportDestruct(&tls_);
        tlsBuilt_ = false;
        if (tlsModule_)
            KemCsTlsTransportUninitialize();
        tlsModule_ = false;
        if (loop_)
            KemTransportDefaultLoopUninitialize();
        loop_ = false;
        if (logging_)
        {
            KemLogRemoveListener(&console_.base);
            KemConsoleLogListenerDestruct(&console_);
            logging_ = false;
        }
        if (modules_)
            KemScipSignalingUninitialize();
        modules_ = false;
    }
    // Stops the stack only (pending requests end with no response).
    void StopStack()
    {
        KemScipSignalingStackStop(&stack_);
        ReleaseRemotes();
    }

    uint16_t port() const { return port_; }
    const std::string& uri() const { return uri_; }
    KemScipSignalingStack* stack() { return &stack_; }

    // Sends one document to the stack listening on 127.0.0.1:peerPort. spec lists commands
    // separated by commas: "dN" a command to the peer's dialog N, "new" one without dialog,
    // "init" a sessionInitiate without dialog, "unknown" one whose body the peer does not
    // know. Each command's local dialog number is tag (then tag + 1 ...). version is the
    // document's version. Returns the request's key for Wait, or -1 when nothing was sent.
    int Send(uint16_t peerPort, const std::string& spec, uint32_t tag, uint32_t atomic = 0, int32_t version = 1)
    {
        KemAllocator* a = KemAllocatorGetDefault();
        KemRemoteEntity* remote = Remote(peerPort);
        if (!remote)
            return -1;
        std::vector<KemScipCommand> commands;
        std::stringstream in(spec);
        std::string item;
        uint32_t local = tag;
        bool ok = true;
        while (ok && std::getline(in, item, ','))
        {
            KemScipCommand c;
            ok = MakeCommand(item, local++, &c, a);
            if (ok)
                commands.push_back(c);
        }
        int key = -1;
        if (ok && !commands.empty())
        {
            key = NewKey();
            KemTransaction* t = nullptr;
            if (version == KemScipCommandsGetLocalVersion())
                t = KemScipSignalingStackSendCommandsAtomic_(&stack_, uri_.c_str(), remote, commands.data(),
                                                             (uint32_t)commands.size(), atomic, &OnResponse,
                                                             Cookie(key));
            else
                t = SendOtherVersion(remote, commands, version, key);
            if (!t)
            {
                Forget(key);
                key = -1;
            }
        }
        for (KemScipCommand& c : commands)
            KemScipCommandDestruct(&c);
        return key;
    }

    // Waits for the end of a request (at most seconds) and gives its outcome.
    Outcome Wait(int key, int seconds = 60)
    {
        std::unique_lock<std::mutex> g(cv_.mutex());
        cv_.WaitLocked(g, [&] { return outcomes_[key].calls > 0; }, std::chrono::seconds(seconds));
        return outcomes_[key];
    }
    Outcome Peek(int key)
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        return outcomes_[key];
    }

    // Local dialog numbers of the commands the echo dialog answered, in arrival order.
    std::vector<uint32_t> Handled()
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        return handled_;
    }
    // Called (on the receive thread) for each command the echo dialog answers.
    void OnHandled(std::function<void(uint32_t)> f) { onHandled_ = f; }

private:
    void ReleaseRemotes()
    {
        std::map<uint16_t, KemRemoteEntity*> held;
        {
            std::lock_guard<std::mutex> g(cv_.mutex());
            held.swap(remotes_);
        }
        for (auto& r : held)
            KemRemoteEntityRemoveReference(r.second);
    }

    struct EchoDialog
    {
        KemScipDialogEntry entry;
        KemScipNode* node;
    };

    static void Echo(KemScipDialogEntry* entry, const char*, const KemScipCommand* command, KemScipReply*)
    {
        KemScipNode* self = reinterpret_cast<EchoDialog*>(entry)->node;
        const uint32_t local = command->base.dialogId.local;
        // Any peer dialog may talk to the echo dialog: the next command brings its own number.
        entry->peerNumber = 0;
        {
            std::lock_guard<std::mutex> g(self->cv_.mutex());
            self->handled_.push_back(local);
        }
        if (self->onHandled_)
            self->onHandled_(local);
    }

    static void* Cookie(int key) { return reinterpret_cast<void*>((intptr_t)key); }

    static void OnResponse(KemTransaction*, const KemResponse* response, void* data)
    {
        // The node is found through the key's owner table.
        const int key = (int)reinterpret_cast<intptr_t>(data);
        KemScipNode* self = Owner(key);
        Outcome o;
        o.response = response != nullptr;
        if (response)
        {
            KemScipReplies* replies = KemScipRepliesParseCStr(KemResponseGetBodyCStr(response), KemAllocatorGetDefault());
            const KemVector_KemScipReply* list = replies ? KemScipRepliesContentGetReply(&replies->content) : nullptr;
            for (const KemScipReply* r = list ? list->begin : nullptr; list && r != list->end; ++r)
                o.results.push_back(r->result);
            if (replies)
                KemScipRepliesDelete(replies);
        }
        {
            std::lock_guard<std::mutex> g(self->cv_.mutex());
            Outcome& stored = self->outcomes_[key];
            o.calls = stored.calls + 1;
            stored = o;
        }
        self->cv_.Notify();
    }

    static std::mutex& OwnersLock()
    {
        static std::mutex m;
        return m;
    }
    static std::map<int, KemScipNode*>& Owners()
    {
        static std::map<int, KemScipNode*> owners;
        return owners;
    }
    static KemScipNode* Owner(int key)
    {
        std::lock_guard<std::mutex> g(OwnersLock());
        return Owners()[key];
    }
    int NewKey()
    {
        std::lock_guard<std::mutex> g(OwnersLock());
        static int next = 1;
        const int key = next++;
        Owners()[key] = this;
        std::lock_guard<std::mutex> h(cv_.mutex());
        outcomes_[key] = Outcome();
        return key;
    }
    void Forget(int key)
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        outcomes_.erase(key);
    }

    // The remote of a peer port, held until the node stops, as a dialog holds its remote:
    // a remote made anew would number its requests from 1 again.
    KemRemoteEntity* Remote(uint16_t peerPort)
    {
        {
            std::lock_guard<std::mutex> g(cv_.mutex());
            auto it = remotes_.find(peerPort);
            if (it != remotes_.end())
                return it->second;
        }
        const std::string text = "scip:peer@127.0.0.1:" + std::to_string(peerPort) + ";transport=" + transportName_;
        KemUri uri;
        if (!KemUriConstructCStr(&uri, text.c_str(), KemAllocatorGetDefault()))
            return nullptr;
        KemRemoteEntity* remote = KemScipSignalingStackGetRemoteByUri(nullptr, &uri, &stack_);
        KemUriDestruct(&uri);
        if (remote)
        {
            std::lock_guard<std::mutex> g(cv_.mutex());
            remotes_[peerPort] = remote;
        }
        return remote;
    }

    static bool MakeCommand(const std::string& item, uint32_t local, KemScipCommand* c, KemAllocator* a)
    {
        KemProtocolDialogId id;
        KemProtocolDialogIdConstruct(&id, local, a);
        KemScipCommandBody body;
        bool ok = false;
        if (item.size() > 1 && item[0] == 'd')
        {
            KemProtocolDialogIdSetRemote(&id, (uint32_t)std::stoul(item.substr(1)));
            KemScipInfo info;
            ok = KemScipInfoConstructCStr(&info, "ping", "1", a) && KemScipCommandBodyConstructInfo(&body, &info, a);
            KemScipInfoDestruct(&info);
        }
        else if (item == "new")
        {
            KemScipInfo info;
            ok = KemScipInfoConstructCStr(&info, "ping", "1", a) && KemScipCommandBodyConstructInfo(&body, &info, a);
            KemScipInfoDestruct(&info);
        }
        else if (item == "init")
        {
            KemScipSessionInitiate init;
            ok = KemScipSessionInitiateConstructCStr(&init, "test", a) &&
                 KemScipCommandBodyConstructSessionInitiate(&body, &init, a);
            KemScipSessionInitiateDestruct(&init);
        }
        else if (item == "unknown")
            ok = KemScipCommandBodyConstructUnparsedCStr(&body, "<futureCommand level=\"2\"/>", a);
        if (ok)
        {
            ok = KemScipCommandConstruct(c, &id, &body, a) != nullptr;
            KemScipCommandBodyDestruct(&body);
        }
        KemProtocolDialogIdDestruct(&id);
        return ok;
    }

    KemTransaction* SendOtherVersion(KemRemoteEntity* remote, std::vector<KemScipCommand>& commands, int32_t version,
                                     int key)
    {
        KemAllocator* a = KemAllocatorGetDefault();
        KemScipCommands doc;
        if (!KemScipCommandsConstructCStr(&doc, uri_.c_str(), commands.data(), (uint32_t)commands.size(), version, a))
            return nullptr;
        KemString text;
        KemStringConstructDefault(&text, a);
        KemTransaction* t = nullptr;
        KemRequest request;
        if (KemScipCommandsWriteDocument(&doc, false, true, &text) &&
            KemRequestConstructCStr(&request, KemStringGetCStr(&text), 0, a))
        {
            t = KemRemoteEntitySendRequest(remote, &request, &OnResponse, Cookie(key));
            KemRequestDestruct(&request);
        }
        KemStringDestruct(&text);
        KemScipCommandsDestruct(&doc);
        return t;
    }

    bool modules_ = false;
    bool tlsModule_ = false;
    bool tlsBuilt_ = false;
    bool tlsRegistered_ = false;
    KemCsTlsTransport tls_{};
    std::string tlsCert_;
    std::string tlsKey_;
    uint32_t retransmissions_ = 0;
    int64_t maxRetransTimeout_ = 0;
    bool logging_ = false;
    KemConsoleLogListener console_{};
    bool loop_ = false;
    bool constructed_ = false;
    std::string transportName_;
    KemScipSignalingStack stack_{};
    EchoDialog echo_{};
    uint16_t port_ = 0;
    std::string uri_;
    KemTestCondition cv_; // its lock guards what follows
    std::map<int, Outcome> outcomes_;
    std::vector<uint32_t> handled_;
    std::map<uint16_t, KemRemoteEntity*> remotes_;
    std::function<void(uint32_t)> onHandled_;
};

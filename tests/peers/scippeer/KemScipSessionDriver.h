// Test support: SCIP sessions driven by text commands, as the SCIP test peer (kem-scip-peer
// --sessions) runs them on its stack, and what the session tests share with it: the text of
// each listener callback ("Accepted", "Terminated(remote terminated)", "Show(3,6,1280x720,30)"),
// the actions a side runs when a generic command arrives, and a raw re-initiate sent past
// the session's own state machine. Header-only; no test framework.
//
// Sessions are named by numbers 1, 2, ... in the order they appear on this side (created by
// "create" or announced by Initiated). Every listener callback is reported once through the
// output function as
//   event SID STATE REASON TEXT
// with the session's state after the callback's cause, the termination reason number for
// Terminated ("-" otherwise) and the callback's text. Commands (Run) and their results:
//   uri                      this stack's URI
//   create URI|PORT          a new outgoing session toward URI (or the stack on 127.0.0.1:PORT
//                            over this stack's transport): its number, 0 on failure
//   caps SID BW [focus]      SetLocalCapabilities (capabilities told apart by bandwidth): 1/0
//   endpoint SID TEXT        SetLocalEndpointId: 1/0
//   initiate SID             Initiate: 1/0
//   accept SID               Accept: 1/0
//   update SID 1|0           AcceptUpdate (accept or reject the peer's re-initiate): 1/0
//   show SID SRC W H FPS     ShowRemoteSource with window size and frame rate: 1/0
//   hide SID SRC             HideRemoteSource: 1/0
//   generic SID CONTENT      SendGenericCommand of protocol "test": 1/0
//   genericr SID CONTENT     the same with a result, reported as the event "Result(ok)" or
//                            "Result(failed)": 1/0
//   terminate SID            Terminate: 1/0
//   stop SID                 Stop: 1
//   reinit SID BW            a raw re-initiate on the session's dialog: the reply's result,
//                            -1 without a response, 0 when not sent
//   on SID CONTENT ACTIONS   when Generic(test,CONTENT) arrives on SID, runs ACTIONS (";"
//                            between them: "caps BW", "generic TEXT", "terminate") inside
//                            the callback, on the stack's receive thread: 1
//   query SID                "STATE BW" (state, bandwidth of the remote capabilities)
//   remoteendpoint SID       the peer's endpoint id
//   dialogs                  dialogs in the stack's table
// Unknown commands or sessions give "error".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Signaling/KemScipSessionDialog.h"
#include "Signaling/KemScipSignalingStack.h"
#include "Os/testing/KemTestWait.h"

namespace scip_session_text
{
// The text of each listener callback.
inline std::string Initiated(uint8_t focus, const KemVector_KemString* conferences)
{
    return "Initiated(" + std::to_string(focus) + "," +
           std::to_string(conferences ? KemVector_KemStringSize(conferences) : 0) + ")";
}
inline std::string Terminated(uint32_t reason)
{
    return std::string("Terminated(") + KemScipSessionTerminationReasonToString(reason) + ")";
}
inline std::string RemoteUpdated(bool offer)
{
    return offer ? "RemoteUpdated(offer)" : "RemoteUpdated(answer)";
}
inline std::string UpdateCompleted(bool accepted)
{
    return accepted ? "UpdateCompleted(accepted)" : "UpdateCompleted(rejected)";
}
inline std::string Show(uint32_t id, const KemShowParameters* p)
{
    std::string line = "Show(" + std::to_string(id);
    if (p)
        line += "," + std::to_string(p->presence) + "," + std::to_string(p->windowWidth) + "x" +
                std::to_string(p->windowHeight) + "," + std::to_string(p->framesPerSecond);
    return line + ")";
}
inline std::string Hide(uint32_t id)
{
    return "Hide(" + std::to_string(id) + ")";
}
inline std::string Generic(const char* protocol, const char* content, uint32_t length)
{
    return std::string("Generic(") + protocol + "," + std::string(content, length) + ")";
}
inline std::string Result(bool ok)
{
    return ok ? "Result(ok)" : "Result(failed)";
}

// The listener ops that report every callback but Initiated as its text to
// Sink::Event(listener, session, text, reason), reason being Terminated's termination reason
// (-1 for the others). Initiated, which decides about the session, is Sink::Initiated.
template <typename Sink> struct TextListenerOps
{
    static void Accepted(KemScipSessionListener* l, KemScipSessionHandle* s)
    {
        Sink::Event(l, s, "Accepted", -1);
    }
    static void Terminated(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t reason)
    {
        Sink::Event(l, s, scip_session_text::Terminated(reason), (int)reason);
    }
    static void TerminateCompleted(KemScipSessionListener* l, KemScipSessionHandle* s)
    {
        Sink::Event(l, s, "TerminateCompleted", -1);
    }
    static void RemoteUpdated(KemScipSessionListener* l, KemScipSessionHandle* s, bool offer)
    {
        Sink::Event(l, s, scip_session_text::RemoteUpdated(offer), -1);
    }
    static void UpdateCompleted(KemScipSessionListener* l, KemScipSessionHandle* s, bool accepted)
    {
        Sink::Event(l, s, scip_session_text::UpdateCompleted(accepted), -1);
    }
    static void SourceShowRequested(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t id,
                                    const KemShowParameters* p)
    {
        Sink::Event(l, s, scip_session_text::Show(id, p), -1);
    }
    static void SourceHideRequested(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t id)
    {
        Sink::Event(l, s, scip_session_text::Hide(id), -1);
    }
    static void GenericCommandReceived(KemScipSessionListener* l, KemScipSessionHandle* s,
                                       const char* protocol, const char* content, uint32_t length)
    {
        Sink::Event(l, s, scip_session_text::Generic(protocol, content, length), -1);
    }
    static constexpr KemScipSessionListenerOps kOps = {
        &Sink::Initiated,       &Accepted,        &Terminated,          &TerminateCompleted,
        &RemoteUpdated,         &UpdateCompleted, &SourceShowRequested, &SourceHideRequested,
        &GenericCommandReceived};
};

// Capabilities told apart by their bandwidth.
struct Caps
{
    KemMediaCapabilities c;
    explicit Caps(uint32_t bandwidth, bool focus = false)
    {
        KemMediaCapabilitiesConstruct(&c, KemAllocatorGetDefault());
        c.bandwidth = bandwidth;
        c.focus = focus ? 1 : 0;
    }
    ~Caps() { KemMediaCapabilitiesDestruct(&c); }
    Caps(const Caps&) = delete;
    Caps& operator=(const Caps&) = delete;
};

inline uint32_t RemoteBandwidth(KemScipSessionHandle* s)
{
    KemMediaCapabilities out;
    KemMediaCapabilitiesConstruct(&out, KemAllocatorGetDefault());
    const uint32_t bw = KemScipSessionGetRemoteCapabilities(s, &out) ? out.bandwidth : 0;
    KemMediaCapabilitiesDestruct(&out);
    return bw;
}

inline size_t DialogCount(KemScipSignalingStack* stack)
{
    KemMutexLock(&stack->dialogLock);
    const size_t n = KemUnordered_KemUint__KemVoidPtrSize(&stack->dialogs);
    KemMutexUnlock(&stack->dialogLock);
    return n;
}

// The show parameters the "show" command asks for.
inline KemShowParameters ShowParameters(uint32_t width, uint32_t height, uint32_t fps)
{
    KemShowParameters p{};
    p.presence = KemShowParametersWindowSize | KemShowParametersFramesPerSecond;
    p.windowWidth = width;
    p.windowHeight = height;
    p.framesPerSecond = fps;
    return p;
}

// What a side does when a generic command arrives: "caps BW", "generic TEXT", "terminate".
struct Action
{
    std::string verb;
    std::string argument;
    static std::vector<Action> Parse(const std::string& text)
    {
        std::vector<Action> actions;
        std::stringstream in(text);
        std::string item;
        while (std::getline(in, item, ';'))
        {
            std::istringstream words(item);
            Action a;
            words >> a.verb >> a.argument;
            if (!a.verb.empty())
                actions.push_back(a);
        }
        return actions;
    }
    // Runs the action on s; false when the operation refused.
    bool Run(KemScipSessionHandle* s) const
    {
        if (verb == "caps")
        {
            Caps c((uint32_t)std::stoul(argument));
            return KemScipSessionSetLocalCapabilities(s, &c.c);
        }
        if (verb == "generic")
            return KemScipSessionSendGenericCommand(s, "test", argument.c_str());
        if (verb == "terminate")
            return KemScipSessionTerminate_(s);
        return false;
    }
};

// A sessionInitiate with capabilities (bandwidth) sent from stack on own's dialog to the
// peer's session, past own's state machine: a second re-initiate while the session's own is
// outstanding, as a peer that does not wait would send it. Gives the result of the reply,
// -1 when no response came (or none within seconds), 0 when nothing could be sent.
inline int SendRawReinitiate(KemScipSignalingStack* stack, const char* from, KemScipSessionHandle* own,
                             uint32_t bandwidth, int seconds = 30)
{
    struct Wait
    {
        KemTestCondition cv; // its lock guards what follows
        bool done = false;
        int result = -1;
    };
    auto wait = std::make_shared<Wait>();
    KemAllocator* al = KemAllocatorGetDefault();
    KemScipDialog* dialog = KemScipSessionGetDialog(own);
    KemProtocolDialogId id;
    KemProtocolDialogIdConstruct(&id, KemScipDialogGetLocalNumber(dialog), al);
    KemProtocolDialogIdSetRemote(&id, KemScipDialogGetRemoteNumber(dialog));
    KemScelCapabilities caps;
    KemScelCapabilitiesConstructDefault(&caps, al);
    KemScelCapabilitiesSetBandwidth(&caps, bandwidth);
    KemScipSessionInitiate init;
    KemScipSessionInitiateConstructCStr(&init, "second", al);
    KemScipSessionInitiateSetCapabilities(&init, &caps);
    KemScipCommandBody body;
    KemScipCommandBodyConstructSessionInitiate(&body, &init, al);
    KemScipCommand command;
    KemScipCommandConstruct(&command, &id, &body, al);
    // The callback runs exactly once, maybe after this function gave up waiting: it holds
    // its own share of the wait record.
    auto* share = new std::shared_ptr<Wait>(wait);
    auto done = [](KemTransaction*, const KemResponse* response, void* data)
    {
        std::unique_ptr<std::shared_ptr<Wait>> w(static_cast<std::shared_ptr<Wait>*>(data));
        int result = -1;
        const char* text = response ? KemResponseGetBodyCStr(response) : nullptr;
        KemScipReplies* r = text ? KemScipRepliesParseCStr(text, KemAllocatorGetDefault()) : nullptr;
        const KemVector_KemScipReply* list = r ? KemScipRepliesContentGetReply(&r->content) : nullptr;
        if (list && list->begin != list->end)
            result = list->begin->result;
        if (r)
            KemScipRepliesDelete(r);
        std::lock_guard<std::mutex> g((*w)->cv.mutex());
        (*w)->result = result;
        (*w)->done = true;
        (*w)->cv.Notify();
    };
    KemTransaction* t =
        KemScipSignalingStackSendCommands_(stack, from, dialog->remote, &command, 1, done, share);
    int result = 0;
    if (t)
    {
        std::unique_lock<std::mutex> g(wait->cv.mutex());
        wait->cv.WaitLocked(g, [&] { return wait->done; }, std::chrono::seconds(seconds));
        result = wait->result;
    }
    else
        delete share;
    KemScipCommandDestruct(&command);
    KemScipCommandBodyDestruct(&body);
    KemScipSessionInitiateDestruct(&init);
    KemScelCapabilitiesDestruct(&caps);
    KemProtocolDialogIdDestruct(&id);
    return result;
}
} // namespace scip_session_text

// The sessions of one stack driven by text commands (see the top of this file).
class KemScipSessionDriver
{
  public:
    using Output = std::function<void(const std::string&)>;

    KemScipSessionDriver() { listener_.driver = this; }
    KemScipSessionDriver(const KemScipSessionDriver&) = delete;
    KemScipSessionDriver& operator=(const KemScipSessionDriver&) = delete;
    ~KemScipSessionDriver() { Stop(); }

    // Hosts the sessions of stack (its URI uri); every callback's event line goes to output.
    // Initiates that come earlier are refused by the stack.
    bool Start(KemScipSignalingStack* stack, const std::string& uri, Output output)
    {
        stack_ = stack;
        uri_ = uri;
        output_ = std::move(output);
        if (!KemScipSessionHostConstruct(&host_, stack, KemAllocatorGetDefault()))
            return false;
        hosted_ = true;
        KemScipSessionHostSetDefaultListener(&host_, &listener_.base);
        return true;
    }

    // Stops every session silently (no command, no callback).
    void StopSessions()
    {
        std::vector<KemScipSessionHandle*> all;
        {
            std::lock_guard<std::mutex> g(m_);
            all.swap(sessions_);
        }
        for (KemScipSessionHandle* s : all)
        {
            KemScipSessionStop(s);
            KemScipSessionRelease(s);
        }
    }
    // Gives the host up, after the stack stopped receiving (sessions keep a pointer to it).
    void Stop()
    {
        StopSessions();
        if (!hosted_)
            return;
        KemScipSessionHostDestruct(&host_);
        hosted_ = false;
    }

    // Runs one command line; gives its result.
    std::string Run(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "uri")
            return uri_;
        if (verb == "dialogs")
            return std::to_string(scip_session_text::DialogCount(stack_));
        if (verb == "create")
        {
            std::string uri;
            in >> uri;
            // A bare port: the stack on 127.0.0.1 at that port, over this stack's transport.
            if (!uri.empty() && uri.find_first_not_of("0123456789") == std::string::npos)
            {
                const size_t t = uri_.find(";transport=");
                uri = "scip:peer@127.0.0.1:" + uri + (t == std::string::npos ? "" : uri_.substr(t));
            }
            KemScipSessionHandle* s = KemScipSessionCreate(&host_, uri.c_str(), nullptr, &listener_.base);
            return std::to_string(s ? Add(s) : 0);
        }
        unsigned sid = 0;
        in >> sid;
        KemScipSessionHandle* s = Find(sid);
        if (!s)
            return "error";
        auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
        if (verb == "caps")
        {
            unsigned bw = 0;
            std::string focus;
            in >> bw >> focus;
            scip_session_text::Caps c(bw, focus == "focus");
            return flag(KemScipSessionSetLocalCapabilities(s, &c.c));
        }
        if (verb == "endpoint")
        {
            std::string text;
            in >> text;
            return flag(KemScipSessionSetLocalEndpointId(s, text.c_str()));
        }
        if (verb == "initiate")
            return flag(KemScipSessionInitiate_(s, nullptr));
        if (verb == "accept")
            return flag(KemScipSessionAccept_(s));
        if (verb == "update")
        {
            int accept = 0;
            in >> accept;
            return flag(KemScipSessionAcceptUpdate(s, accept != 0));
        }
        if (verb == "show")
        {
            unsigned source = 0, w = 0, h = 0, fps = 0;
            in >> source >> w >> h >> fps;
            const KemShowParameters p = scip_session_text::ShowParameters(w, h, fps);
            return flag(KemScipSessionShowRemoteSource(s, source, &p));
        }
        if (verb == "hide")
        {
            unsigned source = 0;
            in >> source;
            return flag(KemScipSessionHideRemoteSource(s, source));
        }
        if (verb == "generic" || verb == "genericr")
        {
            std::string content;
            in >> content;
            if (verb == "generic")
                return flag(KemScipSessionSendGenericCommand(s, "test", content.c_str()));
            return flag(KemScipSessionSendGenericCommandWithResult(s, "test", content.c_str(), nullptr,
                                                                   &OnResult, this));
        }
        if (verb == "terminate")
            return flag(KemScipSessionTerminate_(s));
        if (verb == "stop")
        {
            KemScipSessionStop(s);
            return "1";
        }
        if (verb == "reinit")
        {
            unsigned bw = 0;
            in >> bw;
            return std::to_string(scip_session_text::SendRawReinitiate(stack_, uri_.c_str(), s, bw));
        }
        if (verb == "on")
        {
            std::string content, actions;
            in >> content;
            std::getline(in, actions);
            std::lock_guard<std::mutex> g(m_);
            triggers_[{sid, "Generic(test," + content + ")"}] = scip_session_text::Action::Parse(actions);
            return "1";
        }
        if (verb == "query")
            return std::to_string(KemScipSessionGetState(s)) + " " +
                   std::to_string(scip_session_text::RemoteBandwidth(s));
        if (verb == "remoteendpoint")
        {
            KemString text;
            KemStringConstructDefault(&text, KemAllocatorGetDefault());
            std::string out = KemScipSessionGetRemoteEndpointId(s, &text) ? KemStringGetCStr(&text) : "";
            KemStringDestruct(&text);
            return out;
        }
        return "error";
    }

  private:
    struct Listener
    {
        KemScipSessionListener base;
        KemScipSessionDriver* driver;
    };

    static KemScipSessionDriver* Self(KemScipSessionListener* l)
    {
        return reinterpret_cast<Listener*>(l)->driver;
    }

    // A session this driver holds from now on (a reference taken for it): its number.
    unsigned Add(KemScipSessionHandle* s)
    {
        std::lock_guard<std::mutex> g(m_);
        sessions_.push_back(s);
        return (unsigned)sessions_.size();
    }
    KemScipSessionHandle* Find(unsigned sid)
    {
        std::lock_guard<std::mutex> g(m_);
        return sid >= 1 && sid <= sessions_.size() ? sessions_[sid - 1] : nullptr;
    }
    unsigned NumberOf(KemScipSessionHandle* s)
    {
        std::lock_guard<std::mutex> g(m_);
        for (size_t i = 0; i < sessions_.size(); ++i)
            if (sessions_[i] == s)
                return (unsigned)i + 1;
        return 0;
    }

    // One event line; then the actions that wait for it.
    void Report(KemScipSessionHandle* s, const std::string& text, int reason = -1)
    {
        const unsigned sid = NumberOf(s);
        output_("event " + std::to_string(sid) + " " + std::to_string(KemScipSessionGetState(s)) + " " +
                (reason < 0 ? std::string("-") : std::to_string(reason)) + " " + text);
        std::vector<scip_session_text::Action> actions;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = triggers_.find({sid, text});
            if (it != triggers_.end())
                actions = it->second;
        }
        for (const scip_session_text::Action& a : actions)
            a.Run(s);
    }

    static int Initiated(KemScipSessionListener* l, KemScipSessionHandle* s, uint8_t focus,
                         const KemVector_KemString* conferences)
    {
        KemScipSessionAddReference(s);
        Self(l)->Add(s);
        Self(l)->Report(s, scip_session_text::Initiated(focus, conferences));
        return 0;
    }
    static void Event(KemScipSessionListener* l, KemScipSessionHandle* s, const std::string& text, int reason)
    {
        Self(l)->Report(s, text, reason);
    }
    static void OnResult(KemScipSessionHandle* s, void* data, bool ok)
    {
        static_cast<KemScipSessionDriver*>(data)->Report(s, scip_session_text::Result(ok));
    }
    template <typename> friend struct scip_session_text::TextListenerOps;

    Listener listener_{{&scip_session_text::TextListenerOps<KemScipSessionDriver>::kOps}, nullptr};
    KemScipSignalingStack* stack_ = nullptr;
    std::string uri_;
    Output output_;
    KemScipSessionHost host_{};
    bool hosted_ = false;
    std::mutex m_;
    std::vector<KemScipSessionHandle*> sessions_; // one reference each
    std::map<std::pair<unsigned, std::string>, std::vector<scip_session_text::Action>> triggers_;
};

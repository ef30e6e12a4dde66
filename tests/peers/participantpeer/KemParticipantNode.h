// Test support: one endpoint as the call tests and the participant peer (kem-participant-peer)
// run it: a SCIP stack on loopback with the host of its sessions and a CMCP stack
// (KemCmcpNode), and a KemLocalParticipant listening on it, every callback printed as one line through the output
// function, and text commands. Header-only; no test framework.
//
// Lines: "incoming NAME STATE" (the state after the callback's own answer, if any),
// "connected FLAG", "ended REASON", "joined NAME", "left NAME", "source+ ID TYPE NAME",
// "source- ID", "source~ ID NAME", "destroyed", "generic ID BODY", "state NAME",
// "conference-joined", "selected NAME:OLD>NEW ...", "cgeneric SOURCE|- ID TEXT",
// "shown ID WxH FPS".
// Commands (Run) and their results:
//   uri                     this endpoint's URI
//   answer inside|after|no  how the next incoming calls are answered ("after": on "accept")
//   accept                  answers the pending offer: 1/0
//   join URI                KemLocalParticipantJoin: its code
//   leave                   1/0
//   register ID             a handler for data id ID that prints "generic ID BODY": 1/0
//   send ID BODY            KemLocalParticipantSendGenericData: its code
//   source video|audio NAME a local source: its id
//   csend ID BODY [URI]     KemLocalParticipantSendConferenceGenericData to the member with
//                           URI, or to the whole conference: its code
//   selectcount N           the renderer's number of selected places: 1
//   showsrc ID W H FPS      asks for the far-end source ID (the last one announced with that id)
//                           at that size: 1/0
//   state                   the call state's name
//   media                   the test video and audio codecs and a connection of each on
//                           loopback UDP: 1/0
//   frames N                N frames of two packets from the video encoder: the bytes accepted
//   decoded                 the video packets the decoder received so far
//   receiver ID             whether the media session has a receiver for source ID: 1/0
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientReceiver.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "Signaling/KemScipSessionDialog.h"
#include "Transport/KemTransportManagerDefaultLoop.h"
#include "appframework/call/KemLocalParticipant.h"
#include "tests/peers/confpeer/KemCmcpNode.h"

// Runs one call endpoint that is driven by text lines and reports in text lines. Start brings up
// node_ and builds the participant on its stacks; after that Run turns each command into calls on
// the participant and returns the result as text. Events come back through the callbacks of Table
// and OnGeneric, which find this object through their user-data pointer and print through out_.
// Commands and callbacks share the answer mode, the pending offer and the source lists under
// lock_, which is released before calling out_ or answering a call. Run needs a successful Start,
// and Stop, also called by the destructor, takes everything down again.
class KemParticipantNode
{
  public:
    typedef std::function<void(const std::string&)> Output;
    KemParticipantNode() = default;
    // Not copyable, since the object's address is handed out as the callbacks' user data and lp_
    // holds state built in place.
    KemParticipantNode(const KemParticipantNode&) = delete;
    KemParticipantNode& operator=(const KemParticipantNode&) = delete;
    ~KemParticipantNode() { Stop(); }

    bool Start(const char* transport, const char* user, Output out)
    {
        // Set before anything starts: the callbacks call out_ without testing it, and an empty
        // std::function would throw.
        out_ = std::move(out);
        if (!node_.Start(transport, user, true))
            return false;
        // The host and CMCP stack belong to node_, so they are taken only once it has started, and
        // the participant has to be destructed before node_ stops.
        KemLocalParticipantSignaling sig = {node_.host(), nullptr, nullptr, node_.cmcp()};
        uint32_t status = 0;
        // Real-time media on the transports' loop; no connection until "media".
        KemLocalParticipantMediaSettings media = {
            0, nullptr, KemSocketTimerLoopGetTimerService(&KemTransportDefaultLoopGet()->loop), nullptr};
        if (!KemLocalParticipantConstruct(&lp_, user, &sig, nullptr, &media, this, KemAllocatorGetDefault(), &status))
            return false;
        // Tells Stop that lp_ needs destructing. When construction fails it stays false, and Stop
        // then only stops node_, which is already running by that point.
        lpBuilt_ = true;
        KemLocalParticipantCallbacks cb = Table();
        KemLocalParticipantSetCallbacks(&lp_, &cb);
        return true;
    }

    // Order matters: far-end sources first, then the participant, then the references this object
    // still holds, and last the node whose stacks the participant was built on. A second call
    // skips the participant part because lpBuilt_ is cleared.
    void Stop()
    {
        if (lpBuilt_)
        {
            // The far end's sources are released while the participant lives: their last
            // release reports to it. Outside the lock, which the report's line takes.
            std::map<uint32_t, KemRemoteSource*> remote;
            {
                std::lock_guard<std::mutex> g(lock_);
                // Swapping empties remote_ in one step under the lock, so a source announced while
                // the loop below runs goes into the fresh map and is not missed.
                remote.swap(remote_);
            }
            for (auto& r : remote)
                KemRemoteSourceRelease(r.second);
            KemLocalParticipantDestruct(&lp_);
            lpBuilt_ = false;
            std::lock_guard<std::mutex> g(lock_);
            // Drops the references kept by the "source" command, after the participant that was
            // given these sources is gone.
            for (KemLocalSource* s : sources_)
                KemLocalSourceImplRemoveReference(s);
            sources_.clear();
            // Catches sources that a callback added between the swap above and the participant's
            // destruction.
            for (auto& r : remote_)
                KemRemoteSourceRelease(r.second);
            remote_.clear();
            // Set once an offer has arrived. Answering does not clear it, so the reference lasts
            // until the next offer or until here.
            if (pending_.session)
                KemScipSessionRelease(pending_.session);
            pending_.session = nullptr;
        }
        node_.Stop();
    }

    std::string uri() { return node_.scip().uri(); }
    uint16_t port() const { return node_.port(); }
    KemLocalParticipant* participant() { return &lp_; }

    // The first word picks the command and the rest is parsed by its branch. A missing text
    // argument stays empty and a missing number becomes 0; an unknown word gives "error".
    std::string Run(const std::string& line)
    {
        std::istringstream in(line);
        std::string word, a, b;
        in >> word;
        if (word == "uri")
            return uri();
        if (word == "answer")
        {
            in >> a;
            std::lock_guard<std::mutex> g(lock_);
            // Stored unchecked. The incoming-call callback compares it only with "inside", so
            // "after", "no" and any other word alike leave the offer unanswered.
            answer_ = a;
            return "1";
        }
        if (word == "accept")
        {
            // Only the session of the stored offer is filled in; the other fields stay zero.
            KemLocalParticipantCallOffer o{};
            {
                std::lock_guard<std::mutex> g(lock_);
                // Copied under the lock, but answered without it: lock_ is not recursive, so a
                // callback raised on this thread during the answer would block on it.
                o.session = pending_.session;
            }
            return KemLocalParticipantAnswer(&lp_, &o) ? "1" : "0";
        }
        if (word == "join")
        {
            in >> a;
            KemUri u;
            // A text that does not parse gives "error", which keeps it apart from the numeric code
            // of a join that was tried.
            if (!KemUriConstructCStr(&u, a.c_str(), KemAllocatorGetDefault()))
                return "error";
            uint32_t r = KemLocalParticipantJoin(&lp_, &u);
            KemUriDestruct(&u);
            return std::to_string(r);
        }
        if (word == "leave")
            return KemLocalParticipantLeave(&lp_) ? "1" : "0";
        if (word == "register")
        {
            in >> a;
            return KemLocalParticipantRegisterGenericDataCallback(&lp_, a.c_str(), &OnGeneric, this) ? "1" : "0";
        }
        if (word == "send")
        {
            in >> a;
            // The body is the rest of the line, so it may contain spaces. Only the one separating
            // space is cut: "send chat  hi there", with two spaces after the id, sends " hi
            // there".
            std::getline(in, b);
            if (!b.empty() && b[0] == ' ')
                b.erase(0, 1);
            return std::to_string(KemLocalParticipantSendGenericData(&lp_, a.c_str(), b.c_str(), (uint32_t)b.size()));
        }
        if (word == "source")
        {
            in >> a >> b;
            KemLocalSource* s = nullptr;
            // Any type other than "audio" makes a video source. The name ends at the first blank.
            if (!KemLocalSourceConstruct(&s, a == "audio" ? KemMediaTypeAudio : KemMediaTypeVideo, b.c_str(), nullptr,
                                         &lp_, KemAllocatorGetDefault()))
                return "error";
            KemLocalParticipantAddLocalSource(&lp_, s);
            std::lock_guard<std::mutex> g(lock_);
            // Kept so that Stop can drop the reference.
            sources_.push_back(s);
            return std::to_string(s->description.id);
        }
        if (word == "showsrc")
        {
            uint32_t id = 0, w = 0, h = 0, fps = 0;
            in >> id >> w >> h >> fps;
            KemRemoteSource* src = nullptr;
            {
                std::lock_guard<std::mutex> g(lock_);
                auto it = remote_.find(id);
                if (it != remote_.end())
                {
                    src = it->second;
                    // The map's reference can go while the request runs, when a callback replaces
                    // the entry for this id. This extra one, taken under the lock, keeps the
                    // source alive until the release below.
                    KemRemoteSourceAddReference(src);
                }
            }
            if (!src)
                return "0";
            KemShowParameters p{};
            // Marks which fields of the otherwise zeroed parameters carry a value.
            p.presence = KemShowParametersWindowSize | KemShowParametersFramesPerSecond;
            p.windowWidth = w;
            p.windowHeight = h;
            p.framesPerSecond = fps;
            bool ok = KemLocalParticipantRequestRemoteSource(&lp_, src, &p);
            KemRemoteSourceRelease(src);
            return ok ? "1" : "0";
        }
        if (word == "selectcount")
        {
            in >> a;
            KemLocalParticipantSetSelectedParticipantCount(&lp_, (uint32_t)atoi(a.c_str()));
            return "1";
        }
        // Four requests share one parse: "cmode 2" gives v = 2, and a missing or non-numeric
        // argument gives 0.
        if (word == "selmode" || word == "cflag" || word == "cmode" || word == "cshow")
        {
            // Conference requests: "1" sent, "0" not (no conference call).
            in >> a;
            const uint32_t v = (uint32_t)strtoul(a.c_str(), nullptr, 10);
            const uint8_t on = 1;
            bool ok = word == "selmode" ? KemLocalParticipantSetSelectionMode(&lp_, v)
                      : word == "cflag" ? KemLocalParticipantSetConferenceFlag(&lp_, v)
                      : word == "cmode" ? KemLocalParticipantSetConferenceMode(&lp_, v)
                                        : KemLocalParticipantSetShowParameters(&lp_, &v, &on, false, nullptr, 1, false);
            return ok ? "1" : "0";
        }
        if (word == "media")
        {
            // Both the participant's media session and the UDP transport must exist, otherwise
            // nothing is registered.
            KemClientMediaSession* m = KemLocalParticipantGetMediaSession(&lp_);
            KemTransport* udp = KemTransportManagerGetTransport(KemTransportManagerGetDefault(), "UDP");
            if (!m || !udp)
                return "0";
            KemClientMediaSessionRegisterEncoderPlugIn(m, kem_client_session_test::kVideoCodec,
                                                       KemClientTestEncoderPlugIn(), &encoder_);
            KemClientMediaSessionRegisterEncoderPlugIn(m, "PCMU", KemClientTestPcmuEncoderPlugIn(), &audioEncoder_);
            // Only the decoder results count towards the answer. If the video decoder is refused,
            // the audio one is not tried and no connection is added.
            bool ok = KemLocalParticipantRegisterDecoder(&lp_, kem_client_session_test::kVideoCodec,
                                                         KemClientTestDecoderPlugIn(), &decoder_) &&
                      KemLocalParticipantRegisterDecoder(&lp_, "PCMU", KemClientTestDecoderPlugIn(), &audioDecoder_);
            for (uint32_t type : {(uint32_t)KemMediaTypeVideo, (uint32_t)KemMediaTypeAudio})
            {
                KemConnection d;
                // Once a step has failed, ok stops the remaining types from being built; a
                // connection added before that stays.
                ok = ok && kem_client_session_test::BuildDescription(&d, udp, type, false);
                if (ok)
                {
                    // This call reports success as 0, unlike the registrations above. The
                    // description is destructed whether or not it was accepted.
                    ok = KemLocalParticipantAddMediaConnection(&lp_, &d) == 0;
                    KemConnectionDestruct(&d);
                }
            }
            return ok ? "1" : "0";
        }
        if (word == "frames")
        {
            in >> a;
            // Null until an encoder has been recorded; the loop then does not run and the result
            // is "0".
            KemClientTestEncoder* e = encoder_.last.load();
            uint32_t bytes = 0;
            for (int i = 0; e && i < atoi(a.c_str()); ++i)
                bytes += KemClientTestEncoderSendFrame(e, 2, 200);
            return std::to_string(bytes);
        }
        if (word == "decoded")
            return std::to_string(decoder_.PacketCount());
        if (word == "receiver")
        {
            in >> a;
            KemClientMediaSession* m = KemLocalParticipantGetMediaSession(&lp_);
            KemClientReceiver* r = m ? KemClientMediaSessionFindReceiver(m, (uint32_t)atoi(a.c_str())) : nullptr;
            // The lookup hands out a reference, which is given back here; the return below only
            // tests whether the pointer was set.
            if (r)
                KemClientReceiverRelease(r);
            return r ? "1" : "0";
        }
        if (word == "csend")
        {
            // Unlike in "send", the body is a single word, because an optional URI follows it.
            std::string body, dest;
            in >> a >> body >> dest;
            KemRemoteParticipant* to = nullptr;
            KemVector_KemVoidPtr all;
            KemVector_KemVoidPtrConstructDefault(&all, KemAllocatorGetDefault());
            // Fills the list with one reference per participant; the loop after the send gives
            // them back, so the chosen member stays valid during the send.
            KemLocalParticipantGetRemoteParticipants(&lp_, &all);
            for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&all); ++i)
            {
                auto* p = static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&all, i));
                KemString text;
                KemStringConstructDefault(&text, KemAllocatorGetDefault());
                // The URI must match the participant's URI text exactly, character for character.
                if (!dest.empty() && KemUriToString(&p->uri, &text) && dest == KemStringGetCStr(&text))
                    to = p;
                KemStringDestruct(&text);
            }
            // A URI that matches nobody gives "error" instead of falling through with a null
            // member, which would address the whole conference.
            std::string r = !dest.empty() && !to ? "error"
                                                 : std::to_string(KemLocalParticipantSendConferenceGenericData(
                                                       &lp_, to, a.c_str(), body.c_str()));
            for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&all); ++i)
                KemRemoteParticipantRelease(static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&all, i)));
            KemVector_KemVoidPtrDestruct(&all);
            return r;
        }
        if (word == "state")
            return KemLocalParticipantStateName(KemLocalParticipantGetState(&lp_));
        return "error";
    }

  private:
    static KemParticipantNode* N(void* ud) { return static_cast<KemParticipantNode*>(ud); }
    static std::string TypeName(uint32_t t) { return t == 0 ? "video" : t == 1 ? "audio" : "application"; }

    // The lambdas capture nothing, so they can serve as plain function pointers and reach the
    // object through ud alone. Entries not set here stay null.
    static KemLocalParticipantCallbacks Table()
    {
        KemLocalParticipantCallbacks cb = {};
        cb.incomingCall = [](KemLocalParticipant* lp, const KemLocalParticipantCallOffer* o, uint8_t, void* ud) {
            std::string how;
            {
                std::lock_guard<std::mutex> g(N(ud)->lock_);
                how = N(ud)->answer_;
                if (N(ud)->pending_.session)
                    KemScipSessionRelease(N(ud)->pending_.session);
                // The offer belongs to the callback's caller, so the session gets its own
                // reference to be there for a later "accept". A newer offer replaces an older one.
                N(ud)->pending_.session = o->session;
                KemScipSessionAddReference(o->session);
            }
            // Done after the lock is released, and before the line is printed so that the line
            // shows the resulting state.
            if (how == "inside")
                KemLocalParticipantAnswer(lp, o);
            N(ud)->out_(std::string("incoming ") + KemStringGetCStr(&o->callerName) + " " +
                        KemLocalParticipantStateName(KemLocalParticipantGetState(lp)));
        };
        cb.callConnected = [](KemLocalParticipant* lp, uint8_t flag, void* ud) {
            // The line has a second field telling whether the far end accepts the data id "ready":
            // flag 1 without it prints "connected 1 -".
            N(ud)->out_("connected " + std::to_string(flag) + " " +
                        (KemLocalParticipantPeerAcceptsDataId(lp, "ready") ? "ready" : "-"));
        };
        cb.callEnded = [](KemLocalParticipant*, uint32_t, uint32_t reason, void* ud) {
            N(ud)->out_("ended " + std::to_string(reason));
        };
        cb.participantJoined = [](KemLocalParticipant*, KemRemoteParticipant* p, void* ud) {
            N(ud)->out_(std::string("joined ") + KemRemoteParticipantGetDisplayName(p));
        };
        cb.participantLeft = [](KemLocalParticipant*, KemRemoteParticipant* p, void* ud) {
            N(ud)->out_(std::string("left ") + KemRemoteParticipantGetDisplayName(p));
        };
        cb.remoteSourceAdded = [](KemLocalParticipant*, KemRemoteParticipant*, KemRemoteSource* s, void* ud) {
            {
                std::lock_guard<std::mutex> g(N(ud)->lock_);
                // Taken before the old entry is released, so a source announced twice under the
                // same id does not lose its last reference in between.
                KemRemoteSourceAddReference(s);
                auto& slot = N(ud)->remote_[s->source.id];
                KemRemoteSourceRelease(slot);
                slot = s;
            }
            N(ud)->out_("source+ " + std::to_string(s->source.id) + " " + TypeName(s->source.type) + " " +
                        KemStringGetCStr(&s->source.name));
        };
        // Leaves remote_ alone: the removed source keeps its reference, and "showsrc" can still
        // find it, until the same id is announced again or Stop runs.
        cb.remoteSourceRemoved = [](KemLocalParticipant*, KemRemoteParticipant*, KemRemoteSource* s, void* ud) {
            N(ud)->out_("source- " + std::to_string(s->source.id));
        };
        cb.remoteSourceChanged = [](KemLocalParticipant*, KemRemoteParticipant*, KemRemoteSource* s, void* ud) {
            N(ud)->out_("source~ " + std::to_string(s->source.id) + " " + KemStringGetCStr(&s->source.name));
        };
        cb.remoteSourceDestroyed = [](KemLocalParticipant*, KemRemoteParticipant*, void*, void* ud) {
            N(ud)->out_("destroyed");
        };
        cb.conferenceJoined = [](KemLocalParticipant*, void* ud) { N(ud)->out_("conference-joined"); };
        cb.localSourceShown = [](KemLocalParticipant*, KemLocalSource* s, uint32_t w, uint32_t h, uint32_t fps,
                                 void* ud) {
            N(ud)->out_("shown " + std::to_string(s->description.id) + " " + std::to_string(w) + "x" +
                        std::to_string(h) + " " + std::to_string(fps));
        };
        cb.selectionChanged = [](KemLocalParticipant*, KemRemoteParticipant* const* ps, const uint32_t* o,
                                 const uint32_t* n, uint32_t count, uint32_t, void* ud) {
            // Each entry gives the old and new value of one participant: two changes print as
            // "selected a:0>1 b:1>0", and a count of 0 prints just "selected".
            std::string line = "selected";
            for (uint32_t i = 0; i < count; ++i)
                line += std::string(" ") + KemRemoteParticipantGetDisplayName(ps[i]) + ":" + std::to_string(o[i]) +
                        ">" + std::to_string(n[i]);
            N(ud)->out_(line);
        };
        cb.conferenceGenericData = [](KemLocalParticipant*, const char* source, const char* id, const char* text,
                                      void* ud) {
            // A null source prints as "-", which keeps the number of fields the same.
            N(ud)->out_(std::string("cgeneric ") + (source ? source : "-") + " " + id + " " + text);
        };
        return cb;
    }
    static bool OnGeneric(const char* id, const char* body, uint32_t length, void* ud, KemLocalParticipant*)
    {
        // The body is taken by its length, so it need not end in a null character.
        N(ud)->out_(std::string("generic ") + id + " " + std::string(body, length));
        return true;
    }

    KemCmcpNode node_;
    // Raw storage until Start has constructed it; lpBuilt_ says whether it is live.
    KemLocalParticipant lp_;
    bool lpBuilt_ = false;
    // Registered by address with the media session and the participant, and read by "frames" and
    // "decoded", so they have to live as long as the participant does.
    KemClientTestEncoderConfig encoder_, audioEncoder_;
    KemClientTestDecoderConfig decoder_, audioDecoder_;
    Output out_;
    // Guards answer_, pending_, sources_ and remote_. It does not cover out_, so an output
    // function called from several threads has to do its own locking.
    std::mutex lock_;
    std::string answer_ = "inside";
    // Only the session field is used; it holds one reference while not null.
    KemLocalParticipantCallOffer pending_{};
    std::vector<KemLocalSource*> sources_;
    std::map<uint32_t, KemRemoteSource*> remote_; // one reference each
};

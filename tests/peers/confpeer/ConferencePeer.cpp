// The conference test peer: the conference side of CMCP in a process of its own, so that the
// end-to-end tests run a real membership against a real server member over SCIP on loopback.
//
//   kem-conference-peer [--transport UDP|TCP|TLS] [--user NAME] [--fast] [--cmcp-timeout-ms N]
//                       [--retransmissions N] [--accept-delay-ms N] [--tls CERTIFICATE.pem KEY.pem]
//                       [--forward [--max-members N] [--watchdog-ms N] [--bandwidth BPS]
//                                  [--media-address IP] [--drop-video N] [--speakers DBOV]
//                                  [--join-delay-ms N]]
//
// Prints the port it listens on (127.0.0.1) as the first line. "--transport TLS" needs --tls: the
// certificate and key it presents. It accepts every incoming SCIP
// session (after N ms with --accept-delay-ms) and serves CMCP joins and subscriptions with a server member
// and subscriber; a scripted application decides and prints every member-listener callback as one line.
// Members are numbered 1, 2 ... in the order their joins arrive.
//
// With --forward it is the conference's media router too (KemConferenceForwarder.h): each
// session is answered with media connections of its own, every joined member is in the roster
// with its sources and in the selected list (joining order), and the media of each member goes
// to the members that ask for it; at most --max-members (16) sessions, a member silent (no
// media, no RTCP reports) for --watchdog-ms (60000; 0: never) after it was heard is dropped. Media sockets bind to
// --media-address (127.0.0.1; a client that offers no loopback candidates needs another).
// --drop-video N loses every N-th video packet it forwards to each member (not the packets
// sent again), so that the receivers' NACKs and intra requests reach the senders. --speakers DBOV
// passes a member's audio on only while it speaks, as a router does (its packets' energy louder
// than DBOV dB under full scale, and one second after). --join-delay-ms N holds each member's
// join back by N ms on the router's worker, as a slow router would: the member's subscriptions
// then come before its join is done, and wait for it. Forms of participants, meshes and show
// parameters as in KemConferenceText.h; "-" stands for an absent text.
//
// Events:
//   join N CONFERENCE MESHID           terminated N REASON
//   show N SOURCE PARAMS               auto N SOURCE            hide N SOURCE
//   video N ID:on[:PARAMS]|ID:off...   audio N COUNT
//   selfview N POLICY                  dynamicview N 0|1
//   generic N SOURCE DESTINATION PROTOCOL CONTENT
//   selected-subscription N            member N subscribed to the selected participants and
//                                      was sent the list as it stands
//   roster-state PARTICIPANT...        (answer to "state")
//   participant N ID URI CLEARANCE JOB member N entered the published participant table (ID: the
//                                      participant's id in its user id, 7000 + N)
//
// Commands on stdin, one per line; each is answered "ok LINE" or "fail LINE" once done
// (a notify command fails when one of the joined members did not send it):
//   joinmode accept|later|refuse       how the next joins are answered (accept: at once)
//   listener on|off                    whether a member listener is installed
//   accept N | reject N | leave N | terminate N
//   end-sessions                       sends a terminate on every session still up (the router
//                                      ending its calls without a word in their conferences);
//                                      fails when there was none
//   roster                             full roster notify to every joined member
//   change [+PARTICIPANT|~PARTICIPANT|-URI]...   applies a roster change and notifies it
//   selected URI...                    sets the selected participants and notifies them
//   mesh MESH...                       sets the meshes (the full mesh new subscribers get)
//   meshchange [+MESH|~MESH|-ID]...    applies a mesh change and notifies it
//   generic N PROTOCOL CONTENT [SOURCE [DESTINATION]]
//   generic-all PROTOCOL CONTENT [SOURCE]  the same to every joined member
//   receive on|off                     whether CMCP packets that arrive are processed
//   state                              prints roster-state
//   stats [reset]                      (--forward) prints forward-stats for every leg; reset:
//                                      its audio packets' gaps are counted afresh from then on
//   impair LOSS-PCT DELAY-MS JITTER-MS (--forward) a lossy network between the router and its
//                                      members from now on: each packet it forwards lost with
//                                      that probability, else sent after DELAY-MS +- JITTER-MS;
//                                      "impair 0 0 0" ends it
//   resend on|off                      (--forward) whether a member's NACK is answered from the
//                                      video packets the router keeps (off, the default: passed
//                                      to the sender, whose packets the router's session saw)
//   participants on|off                (--forward) whether the router publishes its participant
//                                      table ("ConfData" Notify; see PublishTable): on sends it
//                                      whole to every member, then changes as members come and go
//   participant N CLEARANCE [JOB]      (--forward) member N's clearance and job in that table
//   quit                               ends (so does the end of input)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cmcp/KemCmcpMember.h"
#include "Cmcp/KemCmcpSubscriber.h"
#include "tests/peers/KemPeerOutput.h"
#include "tests/peers/confpeer/KemCmcpNode.h"
#include "tests/peers/confpeer/KemConferenceForwarder.h"
#include "tests/peers/confpeer/KemConferenceText.h"

using namespace conference_text;

namespace
{
std::string Text(const char* s)
{
    return s && *s ? Escape(s) : "-";
}

// The conference: its roster, selection and meshes as texts, and its members.
struct Conference
{
    std::mutex m;
    std::vector<std::string> roster; // participant forms, in order of joining
    std::vector<std::string> selected;
    std::vector<std::string> meshes;
    std::vector<KemCmcpServerMemberHandle*> members; // a reference each
    std::string joinMode = "accept";

    int Number(KemCmcpServerMemberHandle* h)
    {
        std::lock_guard<std::mutex> g(m);
        for (size_t i = 0; i < members.size(); ++i)
            if (members[i]->ref == h->ref)
                return (int)i + 1;
        return 0;
    }
    KemCmcpServerMemberHandle* Member(int n)
    {
        std::lock_guard<std::mutex> g(m);
        if (n < 1 || (size_t)n > members.size())
            return nullptr;
        KemCmcpServerMemberAddReference(members[n - 1]);
        return members[n - 1];
    }
    std::vector<KemCmcpServerMemberHandle*> Joined()
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<KemCmcpServerMemberHandle*> out;
        for (KemCmcpServerMemberHandle* h : members)
            if (KemCmcpServerMemberGetState(h) == KEM_CMCPSERVERMEMBERSTATE_JOINED)
            {
                KemCmcpServerMemberAddReference(h);
                out.push_back(h);
            }
        return out;
    }
    static std::string Key(const std::string& participant)
    {
        return participant.substr(0, participant.find('='));
    }
    // Replaces the entry of the same URI or appends.
    void Put(const std::string& participant)
    {
        for (std::string& p : roster)
            if (Key(p) == Key(participant))
            {
                p = participant;
                return;
            }
        roster.push_back(participant);
    }
    void Remove(const std::string& uri)
    {
        for (size_t i = 0; i < roster.size(); ++i)
            if (Key(roster[i]) == uri)
            {
                roster.erase(roster.begin() + (long)i);
                return;
            }
    }
};

Conference g_conf;
conference_forward::Forwarder* g_forward = nullptr; // --forward

// ---- Record lists from forms ------------------------------------------------------------------

struct Participants
{
    KemVector_KemCmcpParticipant v;
    Participants() { KemVector_KemCmcpParticipantConstructDefault(&v, KemAllocatorGetDefault()); }
    ~Participants() { KemVector_KemCmcpParticipantDestruct(&v); }
    bool Add(const std::string& form)
    {
        KemCmcpParticipant p;
        if (!ParseParticipant(form, &p))
            return false;
        KemVector_KemCmcpParticipantPushBack(&v, &p);
        KemCmcpParticipantDestruct(&p);
        return true;
    }
};
struct Uris
{
    KemVector_KemUri v;
    Uris() { KemVector_KemUriConstructDefault(&v, KemAllocatorGetDefault()); }
    ~Uris() { KemVector_KemUriDestruct(&v); }
    bool Add(const std::string& text)
    {
        KemUri u;
        if (!KemUriConstructCStr(&u, text.c_str(), KemAllocatorGetDefault()))
            return false;
        KemVector_KemUriPushBack(&v, &u);
        KemUriDestruct(&u);
        return true;
    }
};
struct Meshes
{
    KemVector_KemMesh v;
    Meshes() { KemVector_KemMeshConstructDefault(&v, KemAllocatorGetDefault()); }
    ~Meshes() { KemVector_KemMeshDestruct(&v); }
    bool Add(const std::string& form)
    {
        KemMesh mesh;
        if (!ParseMesh(form, &mesh))
            return false;
        KemVector_KemMeshPushBack(&v, &mesh);
        KemMeshDestruct(&mesh);
        return true;
    }
};
struct Strings
{
    KemVector_KemString v;
    Strings() { KemVector_KemStringConstructDefault(&v, KemAllocatorGetDefault()); }
    ~Strings() { KemVector_KemStringDestruct(&v); }
    void Add(const std::string& text)
    {
        KemString s;
        KemStringConstructCStr(&s, text.c_str(), KemAllocatorGetDefault());
        KemVector_KemStringPushBack(&v, &s);
        KemStringDestruct(&s);
    }
};

// ---- The application: the member listener -----------------------------------------------------

std::string N(KemCmcpServerMemberHandle* m)
{
    return std::to_string(g_conf.Number(m));
}

int OnJoinRequest(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m, KemScipSessionHandle* session,
                  const char* conference, const char* meshId)
{
    std::string mode;
    {
        std::lock_guard<std::mutex> g(g_conf.m);
        KemCmcpServerMemberAddReference(m);
        g_conf.members.push_back(m);
        mode = g_conf.joinMode;
    }
    KemPeerPrint("join " + N(m) + " " + Text(conference) + " " + Text(meshId));
    if (mode == "refuse")
        return 0;
    if (mode == "accept")
        KemCmcpServerMemberAccept(m);
    if (g_forward)
        g_forward->Joined(g_conf.Number(m), session);
    return 1;
}
void OnTerminated(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m, uint32_t reason)
{
    // Members ended as the peer quits are no longer numbered: nothing to print.
    if (const int n = g_conf.Number(m))
    {
        KemPeerPrint("terminated " + std::to_string(n) + " " + std::to_string(reason));
        if (g_forward)
            g_forward->MemberEnded(n);
    }
}
bool OnShowSource(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m, uint32_t id,
                  const KemShowParameters* p)
{
    KemPeerPrint("show " + N(m) + " " + std::to_string(id) + " " + FormatShowParameters(p));
    if (g_forward)
        g_forward->Show(g_conf.Number(m), id, true);
    return true;
}
bool OnSelectVideo(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m,
                   const KemCmcpGenerationSelection* g, uint32_t count)
{
    std::string line = "video " + N(m);
    std::vector<std::pair<uint32_t, bool>> generations;
    for (uint32_t i = 0; i < count; ++i)
    {
        generations.push_back({g[i].id, g[i].on != 0});
        line += " " + std::to_string(g[i].id) + (g[i].on ? ":on" : ":off");
        if (g[i].params.presence)
            line += ":" + FormatShowParameters(&g[i].params);
    }
    KemPeerPrint(line);
    if (g_forward)
        g_forward->SelectVideo(g_conf.Number(m), generations);
    return true;
}
void OnSelectAudio(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m, uint32_t count)
{
    KemPeerPrint("audio " + N(m) + " " + std::to_string(count));
    if (g_forward)
        g_forward->SelectAudio(g_conf.Number(m), count);
}
bool OnAutoSource(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m, uint32_t id)
{
    KemPeerPrint("auto " + N(m) + " " + std::to_string(id));
    return true;
}
bool OnHideSource(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m, uint32_t id)
{
    KemPeerPrint("hide " + N(m) + " " + std::to_string(id));
    if (g_forward)
        g_forward->Show(g_conf.Number(m), id, false);
    return true;
}
void OnSelfViewPolicy(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m, uint32_t policy)
{
    KemPeerPrint("selfview " + N(m) + " " + std::to_string(policy));
}
void OnDynamicViewPolicy(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m, bool showEven)
{
    KemPeerPrint("dynamicview " + N(m) + " " + (showEven ? "1" : "0"));
}
bool GetRoster(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*, KemVector_KemCmcpParticipant* out)
{
    {
        std::lock_guard<std::mutex> g(g_conf.m);
        for (const std::string& form : g_conf.roster)
        {
            KemCmcpParticipant p;
            if (ParseParticipant(form, &p))
            {
                KemVector_KemCmcpParticipantPushBack(out, &p);
                KemCmcpParticipantDestruct(&p);
            }
        }
    }
    if (g_forward)
        g_forward->AppendRoster(out);
    return true;
}
bool GetSelected(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m, KemVector_KemUri* out)
{
    {
        std::lock_guard<std::mutex> g(g_conf.m);
        for (const std::string& text : g_conf.selected)
        {
            KemUri u;
            if (KemUriConstructCStr(&u, text.c_str(), KemAllocatorGetDefault()))
            {
                KemVector_KemUriPushBack(out, &u);
                KemUriDestruct(&u);
            }
        }
    }
    KemPeerPrint("selected-subscription " + N(m));
    return true;
}
bool GetFoci(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*, KemVector_KemMesh* out)
{
    std::lock_guard<std::mutex> g(g_conf.m);
    for (const std::string& form : g_conf.meshes)
    {
        KemMesh mesh;
        if (ParseMesh(form, &mesh))
        {
            KemVector_KemMeshPushBack(out, &mesh);
            KemMeshDestruct(&mesh);
        }
    }
    return true;
}
void OnGenericData(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle* m, const char* source,
                   const char* destination, const char* protocol, const char* content)
{
    KemPeerPrint("generic " + N(m) + " " + Text(source) + " " + Text(destination) + " " + Text(protocol) +
                 " " + Text(content));
}

const KemCmcpServerMemberListenerOps kMemberOps = {
    &OnJoinRequest, &OnTerminated, &OnShowSource,     &OnSelectVideo,       &OnSelectAudio,
    &OnAutoSource,  &OnHideSource, &OnSelfViewPolicy, &OnDynamicViewPolicy, &GetRoster,
    &GetSelected,   &GetFoci,      &OnGenericData};
KemCmcpServerMemberListener g_memberListener = {&kMemberOps};

// Packages beyond the three built in are not served.
const KemCmcpServerSubscriberListenerOps kSubscriberOps = {nullptr, nullptr};
KemCmcpServerSubscriberListener g_subscriberListener = {&kSubscriberOps};

// ---- SCIP sessions: every incoming one is accepted ---------------------------------------------

std::mutex g_sessionsLock;
std::vector<KemScipSessionHandle*> g_sessions; // a reference each
std::vector<std::thread> g_acceptors;
int g_acceptDelayMs = 0;

int Initiated(KemScipSessionListener*, KemScipSessionHandle* s, uint8_t, const KemVector_KemString*)
{
    if (g_forward)
    {
        // Answered with the media connections once they are built (the forwarder's thread).
        const int verdict = g_forward->Initiated(s);
        if (verdict == 0)
        {
            std::lock_guard<std::mutex> g(g_sessionsLock);
            KemScipSessionAddReference(s);
            g_sessions.push_back(s);
        }
        return verdict;
    }
    {
        std::lock_guard<std::mutex> g(g_sessionsLock);
        KemScipSessionAddReference(s);
        g_sessions.push_back(s);
        if (g_acceptDelayMs)
        {
            // The answer goes now, the accept later: on a transport that reorders, an accept
            // overtaking the answer would end the session.
            KemScipSessionAddReference(s);
            g_acceptors.emplace_back(
                [s]
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(g_acceptDelayMs));
                    KemScipSessionAccept_(s);
                    KemScipSessionRelease(s);
                });
        }
    }
    if (!g_acceptDelayMs)
        KemScipSessionAccept_(s);
    KemMediaCapabilities caps;
    KemMediaCapabilitiesConstruct(&caps, KemAllocatorGetDefault());
    caps.bandwidth = 2000;
    caps.focus = 1;
    KemScipSessionSetLocalCapabilities(s, &caps);
    KemMediaCapabilitiesDestruct(&caps);
    return 0;
}
void Accepted(KemScipSessionListener*, KemScipSessionHandle*) {}
void Terminated(KemScipSessionListener*, KemScipSessionHandle* s, uint32_t)
{
    if (g_forward)
        g_forward->SessionEnded(s);
}
void TerminateCompleted(KemScipSessionListener*, KemScipSessionHandle* s)
{
    if (g_forward)
        g_forward->SessionEnded(s);
}
void RemoteUpdated(KemScipSessionListener*, KemScipSessionHandle* s, bool offer)
{
    if (g_forward)
        g_forward->RemoteUpdated(s, offer);
}
void UpdateCompleted(KemScipSessionListener*, KemScipSessionHandle*, bool) {}
void ShowRequested(KemScipSessionListener*, KemScipSessionHandle*, uint32_t, const KemShowParameters*) {}
void HideRequested(KemScipSessionListener*, KemScipSessionHandle*, uint32_t) {}
void GenericReceived(KemScipSessionListener*, KemScipSessionHandle*, const char*, const char*, uint32_t) {}

const KemScipSessionListenerOps kSessionOps = {&Initiated,          &Accepted,      &Terminated,
                                               &TerminateCompleted, &RemoteUpdated, &UpdateCompleted,
                                               &ShowRequested,      &HideRequested, &GenericReceived};
KemScipSessionListener g_sessionListener = {&kSessionOps};

// ---- Commands ---------------------------------------------------------------------------------

void Release(std::vector<KemCmcpServerMemberHandle*>& members)
{
    for (KemCmcpServerMemberHandle* h : members)
        KemCmcpServerMemberRelease(h);
    members.clear();
}

bool MemberOp(const std::string& op, int n)
{
    KemCmcpServerMemberHandle* m = g_conf.Member(n);
    if (!m)
        return false;
    bool ok = false;
    if (op == "accept")
        ok = KemCmcpServerMemberAccept(m);
    else if (op == "reject")
        ok = KemCmcpServerMemberReject(m);
    else if (op == "leave")
        ok = KemCmcpServerMemberLeave(m);
    else if (op == "terminate")
        ok = KemCmcpServerMemberTerminateOp(m);
    KemCmcpServerMemberRelease(m);
    return ok;
}

bool EndSessions()
{
    std::vector<KemScipSessionHandle*> sessions;
    {
        std::lock_guard<std::mutex> g(g_sessionsLock);
        for (KemScipSessionHandle* s : g_sessions)
        {
            KemScipSessionAddReference(s);
            sessions.push_back(s);
        }
    }
    // Sent without the list's lock: the terminate's answer comes on the stack's thread.
    bool any = false;
    for (KemScipSessionHandle* s : sessions)
    {
        any = KemScipSessionTerminate_(s) || any;
        KemScipSessionRelease(s);
    }
    return any;
}

bool RosterChange(const std::vector<std::string>& items)
{
    Participants joined, updated;
    Uris left;
    {
        std::lock_guard<std::mutex> g(g_conf.m);
        for (const std::string& item : items)
        {
            if (item.size() < 2)
                return false;
            const std::string form = item.substr(1);
            bool parsed;
            if (item[0] == '+')
                parsed = joined.Add(form);
            else if (item[0] == '~')
                parsed = updated.Add(form);
            else if (item[0] == '-')
                parsed = left.Add(form);
            else
                parsed = false;
            if (!parsed)
                return false;
            // The state keeps the record as the member will see it.
            if (item[0] == '-')
                g_conf.Remove(UriText(left.v.end - 1));
            else
                g_conf.Put(FormatParticipant((item[0] == '+' ? joined.v.end : updated.v.end) - 1));
        }
    }
    std::vector<KemCmcpServerMemberHandle*> members = g_conf.Joined();
    bool ok = true;
    for (KemCmcpServerMemberHandle* m : members)
        ok = KemCmcpServerMemberNotifyRosterChange(m, &joined.v, &updated.v, &left.v) && ok;
    Release(members);
    return ok;
}

bool FullRoster()
{
    Participants roster;
    {
        std::lock_guard<std::mutex> g(g_conf.m);
        for (const std::string& form : g_conf.roster)
            roster.Add(form);
    }
    std::vector<KemCmcpServerMemberHandle*> members = g_conf.Joined();
    bool ok = true;
    for (KemCmcpServerMemberHandle* m : members)
        ok = KemCmcpServerMemberNotifyRoster(m, &roster.v) && ok;
    Release(members);
    return ok;
}

bool Selected(const std::vector<std::string>& items)
{
    Uris uris;
    for (const std::string& item : items)
        if (!uris.Add(item))
            return false;
    {
        std::lock_guard<std::mutex> g(g_conf.m);
        g_conf.selected = items;
    }
    std::vector<KemCmcpServerMemberHandle*> members = g_conf.Joined();
    bool ok = true;
    for (KemCmcpServerMemberHandle* m : members)
        ok = KemCmcpServerMemberNotifySelectedParticipants(m, &uris.v) && ok;
    Release(members);
    return ok;
}

bool MeshChange(const std::vector<std::string>& items)
{
    Meshes added, updated;
    Strings removed;
    for (const std::string& item : items)
    {
        if (item.size() < 2)
            return false;
        const std::string form = item.substr(1);
        if (item[0] == '+')
        {
            if (!added.Add(form))
                return false;
        }
        else if (item[0] == '~')
        {
            if (!updated.Add(form))
                return false;
        }
        else if (item[0] == '-')
            removed.Add(Unescape(form));
        else
            return false;
    }
    {
        // The meshes a new subscriber gets: added ones join, removed ones go; an update
        // replaces the mesh of its id.
        std::lock_guard<std::mutex> g(g_conf.m);
        for (const std::string& item : items)
        {
            const std::string form = item.substr(1);
            const std::string id = form.substr(0, form.find('|'));
            for (size_t i = 0; i < g_conf.meshes.size(); ++i)
                if (g_conf.meshes[i].substr(0, g_conf.meshes[i].find('|')) == id)
                {
                    g_conf.meshes.erase(g_conf.meshes.begin() + (long)i);
                    break;
                }
            if (item[0] != '-')
                g_conf.meshes.push_back(form);
        }
    }
    std::vector<KemCmcpServerMemberHandle*> members = g_conf.Joined();
    bool ok = true;
    for (KemCmcpServerMemberHandle* m : members)
        ok = KemCmcpServerMemberNotifyConferenceFoci(m, &added.v, &updated.v, &removed.v) && ok;
    Release(members);
    return ok;
}

bool Generic(int n, const std::vector<std::string>& args)
{
    if (args.size() < 2)
        return false;
    KemCmcpServerMemberHandle* m = g_conf.Member(n);
    if (!m)
        return false;
    const std::string protocol = Unescape(args[0]), content = Unescape(args[1]);
    const std::string source = args.size() > 2 ? Unescape(args[2]) : "";
    const std::string destination = args.size() > 3 ? Unescape(args[3]) : "";
    const bool ok = KemCmcpServerMemberSendGenericData(m, args.size() > 2 ? source.c_str() : nullptr,
                                                       args.size() > 3 ? destination.c_str() : nullptr,
                                                       protocol.c_str(), content.c_str());
    KemCmcpServerMemberRelease(m);
    return ok;
}

// Generic data from the router (or, with a source, on behalf of a member) to every joined member.
bool GenericAll(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        return false;
    const std::string protocol = Unescape(args[0]), content = Unescape(args[1]);
    const std::string source = args.size() > 2 ? Unescape(args[2]) : "";
    std::vector<KemCmcpServerMemberHandle*> members = g_conf.Joined();
    bool ok = !members.empty();
    for (KemCmcpServerMemberHandle* m : members)
        ok = KemCmcpServerMemberSendGenericData(m, args.size() > 2 ? source.c_str() : nullptr, nullptr,
                                                protocol.c_str(), content.c_str()) &&
             ok;
    Release(members);
    return ok;
}

bool PublishTable(bool everyone, int changed = 0);

// The forwarder's roster changes (members joining, their sources changing, members leaving)
// to every joined member.
void ForwardRoster(const std::vector<KemCmcpParticipant*>& joinedList, const std::vector<KemCmcpParticipant*>& updatedList,
                   const std::vector<std::string>& leftList)
{
    Participants joined, updated;
    Uris left;
    for (KemCmcpParticipant* p : joinedList)
        KemVector_KemCmcpParticipantPushBack(&joined.v, p);
    for (KemCmcpParticipant* p : updatedList)
        KemVector_KemCmcpParticipantPushBack(&updated.v, p);
    for (const std::string& uri : leftList)
        left.Add(uri);
    std::vector<KemCmcpServerMemberHandle*> members = g_conf.Joined();
    for (KemCmcpServerMemberHandle* m : members)
        KemCmcpServerMemberNotifyRosterChange(m, &joined.v, &updated.v, &left.v);
    Release(members);
    if (!joinedList.empty() || !leftList.empty())
        PublishTable(false);
}

// ---- The participant table (--forward, "participants on") -------------------------------------
//
// As the router publishes it: a "ConfData" Notify from the router itself (no source) with the
// participant table, whole to a member that joins (and to everyone when publishing starts),
// as changes to the others: an "Add" for a member that joined, a "Remove" for one that left, a
// "Change" when its clearance or job changes. A member's entry: alt id "mN", endpoint id "epN",
// its URI, user id "SID:ID:N" (ID = 7000 + N, the participant's id that moderation names),
// client type "None", its clearance and job ("None" until "participant" sets them), nothing
// blocked. Printed for each member published: "participant N ID URI CLEARANCE JOB".

struct TableFields
{
    std::string clearance = "None", job = "None";
};

std::mutex g_tableLock; // held while a table goes out, so that they go out in order
bool g_tableOn = false;
std::map<int, std::string> g_tableUris; // members published: number -> URI
std::map<int, TableFields> g_tableFields;
uint32_t g_tableMessageId = 0;

std::string Xml(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

std::string ParticipantIdOf(int n)
{
    return std::to_string(7000 + n);
}

std::string Element(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + Xml(value) + "</" + name + ">";
}

// Under g_tableLock.
std::string AddItem(int n, const std::string& uri)
{
    const TableFields& f = g_tableFields[n];
    return "<Participants>" + Element("InfoType", "Add") + Element("AltId", "m" + std::to_string(n)) +
           Element("EndpointId", "ep" + std::to_string(n)) + Element("ParticipantUri", uri) +
           Element("UserId", "SID:" + ParticipantIdOf(n) + ":" + std::to_string(n)) + Element("ClientType", "None") +
           Element("Clearance", f.clearance) + Element("Job", f.job) + Element("VideoBlocked", "false") +
           Element("AudioBlocked", "false") + Element("ShareBlocked", "false") + "</Participants>";
}

std::string TableDocument(bool full, const std::string& items)
{
    return "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>" + std::to_string(++g_tableMessageId) +
           "</MessageId><MessageType>Notify</MessageType><ParticipantTable><Full>" + (full ? "true" : "false") +
           "</Full><Updates>" + items + "</Updates></ParticipantTable></ConfDataMessage>";
}

// Brings every member's copy of the table up to date with the joined members: whole to the
// members that are new in it (all of them with everyone), changes to the others; a member's
// changed fields (changed) go out as a "Change".
bool PublishTable(bool everyone, int changed)
{
    if (!g_forward)
        return false;
    const std::vector<std::pair<int, std::string>> now = g_forward->Members();
    std::lock_guard<std::mutex> g(g_tableLock);
    if (!g_tableOn)
        return true;
    std::string changes, whole;
    std::vector<int> added;
    for (const auto& m : now)
    {
        if (!g_tableUris.count(m.first))
        {
            added.push_back(m.first);
            changes += AddItem(m.first, m.second);
            KemPeerPrint("participant " + std::to_string(m.first) + " " + ParticipantIdOf(m.first) + " " + m.second +
                         " " + g_tableFields[m.first].clearance + " " + g_tableFields[m.first].job);
        }
        whole += AddItem(m.first, m.second);
    }
    std::map<int, std::string> next;
    for (const auto& m : now)
        next[m.first] = m.second;
    for (const auto& old : g_tableUris)
        if (!next.count(old.first))
            changes += "<Participants>" + Element("InfoType", "Remove") + Element("AltId", "m" + std::to_string(old.first)) +
                       "</Participants>";
    if (changed && next.count(changed) && g_tableUris.count(changed))
        changes += "<Participants>" + Element("InfoType", "Change") + Element("AltId", "m" + std::to_string(changed)) +
                   Element("Clearance", g_tableFields[changed].clearance) + Element("Job", g_tableFields[changed].job) +
                   "</Participants>";
    g_tableUris.swap(next);
    std::vector<KemCmcpServerMemberHandle*> members = g_conf.Joined();
    bool ok = true;
    for (KemCmcpServerMemberHandle* m : members)
    {
        const int n = g_conf.Number(m);
        const bool fresh = everyone || std::find(added.begin(), added.end(), n) != added.end();
        if (!fresh && changes.empty())
            continue;
        const std::string doc = TableDocument(fresh, fresh ? whole : changes);
        ok = KemCmcpServerMemberSendGenericData(m, nullptr, nullptr, "ConfData", doc.c_str()) && ok;
    }
    Release(members);
    return ok;
}

// "participant N CLEARANCE [JOB]": member N's clearance (None, Owner, Admin, Moderator,
// Operator) and job (None, Lecturer).
bool SetParticipant(const std::vector<std::string>& args)
{
    static const char* const kClearances[] = {"None", "Owner", "Admin", "Moderator", "Operator"};
    if (args.size() < 2 || args.size() > 3 || atoi(args[0].c_str()) < 1)
        return false;
    if (std::find(std::begin(kClearances), std::end(kClearances), args[1]) == std::end(kClearances))
        return false;
    if (args.size() == 3 && args[2] != "None" && args[2] != "Lecturer")
        return false;
    const int n = atoi(args[0].c_str());
    {
        std::lock_guard<std::mutex> g(g_tableLock);
        g_tableFields[n].clearance = args[1];
        if (args.size() == 3)
            g_tableFields[n].job = args[2];
    }
    return PublishTable(false, n);
}

bool Run(KemCmcpNode& node, const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::vector<std::string> args;
    for (std::string a; in >> a;)
        args.push_back(a);
    const int n = args.empty() ? 0 : atoi(args[0].c_str());
    if (word == "joinmode" && args.size() == 1)
    {
        std::lock_guard<std::mutex> g(g_conf.m);
        g_conf.joinMode = args[0];
        return args[0] == "accept" || args[0] == "later" || args[0] == "refuse";
    }
    if (word == "listener" && args.size() == 1)
    {
        KemCmcpSignalingStackSetMemberListener(node.cmcp(), args[0] == "on" ? &g_memberListener : nullptr);
        return true;
    }
    if (word == "receive" && args.size() == 1)
    {
        node.Receive(args[0] == "on");
        return true;
    }
    if ((word == "accept" || word == "reject" || word == "leave" || word == "terminate") && args.size() == 1)
        return MemberOp(word, n);
    if (word == "end-sessions")
        return EndSessions();
    if (word == "roster")
        return FullRoster();
    if (word == "change")
        return RosterChange(args);
    if (word == "selected")
        return Selected(args);
    if (word == "mesh")
    {
        Meshes check;
        for (const std::string& a : args)
            if (!check.Add(a))
                return false;
        std::lock_guard<std::mutex> g(g_conf.m);
        g_conf.meshes = args;
        return true;
    }
    if (word == "meshchange")
        return MeshChange(args);
    if (word == "generic" && !args.empty())
        return Generic(n, std::vector<std::string>(args.begin() + 1, args.end()));
    if (word == "generic-all")
        return GenericAll(args);
    if (word == "resend" && g_forward && args.size() == 1 && (args[0] == "on" || args[0] == "off"))
    {
        g_forward->SetResend(args[0] == "on");
        return true;
    }
    if (word == "impair" && g_forward && args.size() == 3)
        return g_forward->SetImpairment(atof(args[0].c_str()), atoi(args[1].c_str()), atoi(args[2].c_str()));
    if (word == "participants" && args.size() == 1 && g_forward && (args[0] == "on" || args[0] == "off"))
    {
        {
            std::lock_guard<std::mutex> g(g_tableLock);
            g_tableOn = args[0] == "on";
            g_tableUris.clear();
        }
        return PublishTable(true);
    }
    if (word == "participant" && g_forward)
        return SetParticipant(args);
    if (word == "stats" && g_forward)
    {
        if (args.size() > 1 || (args.size() == 1 && args[0] != "reset"))
            return false;
        g_forward->PrintStats(!args.empty());
        return true;
    }
    if (word == "state")
    {
        std::string out = "roster-state";
        std::lock_guard<std::mutex> g(g_conf.m);
        for (const std::string& p : g_conf.roster)
            out += " " + p;
        KemPeerPrint(out);
        return true;
    }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    std::string transport = "UDP";
    std::string user = "conference";
    bool fast = false;
    int64_t cmcpTimeout = 0;
    uint32_t retransmissions = 0;
    bool forward = false;
    uint32_t maxMembers = 16, bandwidth = 4000000;
    int64_t watchdogMs = 60000;
    uint32_t dropVideo = 0;
    uint32_t speakers = 0;
    int joinDelayMs = 0;
    std::string mediaAddress = "127.0.0.1";
    std::string tlsCertificate, tlsKey;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--transport" && i + 1 < argc)
            transport = argv[++i];
        else if (a == "--user" && i + 1 < argc)
            user = argv[++i];
        else if (a == "--cmcp-timeout-ms" && i + 1 < argc)
            cmcpTimeout = atoll(argv[++i]) * KEM_TIME_NS_PER_MS;
        else if (a == "--retransmissions" && i + 1 < argc)
            retransmissions = (uint32_t)atoi(argv[++i]);
        else if (a == "--accept-delay-ms" && i + 1 < argc)
            g_acceptDelayMs = atoi(argv[++i]);
        else if (a == "--fast")
            fast = true;
        else if (a == "--forward")
            forward = true;
        else if (a == "--max-members" && i + 1 < argc)
            maxMembers = (uint32_t)atoi(argv[++i]);
        else if (a == "--watchdog-ms" && i + 1 < argc)
            watchdogMs = atoll(argv[++i]);
        else if (a == "--media-address" && i + 1 < argc)
            mediaAddress = argv[++i];
        else if (a == "--bandwidth" && i + 1 < argc)
            bandwidth = (uint32_t)atoi(argv[++i]);
        else if (a == "--drop-video" && i + 1 < argc)
            dropVideo = (uint32_t)atoi(argv[++i]);
        else if (a == "--tls" && i + 2 < argc)
        {
            tlsCertificate = argv[++i];
            tlsKey = argv[++i];
        }
        else if (a == "--speakers" && i + 1 < argc)
            speakers = (uint32_t)atoi(argv[++i]);
        else if (a == "--join-delay-ms" && i + 1 < argc)
            joinDelayMs = atoi(argv[++i]);
        else
        {
            fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    KemCmcpNode node;
    if (transport == "TLS" && tlsCertificate.empty())
    {
        fprintf(stderr, "--transport TLS needs --tls CERTIFICATE KEY\n");
        return 2;
    }
    if (!tlsCertificate.empty())
        node.scip().SetTlsFiles(tlsCertificate, tlsKey);
    if (!node.Start(transport.c_str(), user.c_str(), fast, 0, cmcpTimeout, retransmissions))
    {
        fprintf(stderr, "cannot start the stacks\n");
        return 1;
    }
    conference_forward::Forwarder forwarder;
    if (forward)
    {
        conference_forward::Forwarder::Hooks hooks;
        hooks.roster = &ForwardRoster;
        hooks.selected = [](const std::vector<std::string>& uris) { Selected(uris); };
        hooks.terminateMember = [](int member) { MemberOp("terminate", member); };
        forwarder.SetDropVideo(dropVideo);
        forwarder.SetSpeakers(speakers);
        forwarder.SetJoinDelay(joinDelayMs);
        if (!forwarder.Start(hooks, maxMembers, watchdogMs, bandwidth, mediaAddress))
        {
            fprintf(stderr, "cannot start the forwarding\n");
            return 1;
        }
        forwarder.Install();
        g_forward = &forwarder;
    }
    KemScipSessionHostSetDefaultListener(node.host(), &g_sessionListener);
    KemCmcpSignalingStackSetMemberListener(node.cmcp(), &g_memberListener);
    KemCmcpSignalingStackSetSubscriberListener(node.cmcp(), &g_subscriberListener);
    KemPeerPrint(std::to_string(node.port()));
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line == "quit")
            break;
        if (line.empty())
            continue;
        KemPeerPrint((Run(node, line) ? "ok " : "fail ") + line);
    }
    std::vector<std::thread> acceptors;
    {
        std::lock_guard<std::mutex> g(g_sessionsLock);
        acceptors.swap(g_acceptors);
    }
    for (std::thread& t : acceptors)
        t.join();
    KemCmcpSignalingStackSetMemberListener(node.cmcp(), nullptr);
    KemCmcpSignalingStackSetSubscriberListener(node.cmcp(), nullptr);
    std::vector<KemCmcpServerMemberHandle*> members;
    {
        std::lock_guard<std::mutex> g(g_conf.m);
        members.swap(g_conf.members);
    }
    // Out of the list first, so their ends are not printed.
    for (KemCmcpServerMemberHandle* m : members)
        KemCmcpServerMemberTerminateOp(m);
    Release(members);
    // Its legs release their sessions; callbacks that still come find it stopped.
    forwarder.Stop();
    {
        std::lock_guard<std::mutex> g(g_sessionsLock);
        for (KemScipSessionHandle* s : g_sessions)
        {
            KemScipSessionStop(s);
            KemScipSessionRelease(s);
        }
        g_sessions.clear();
    }
    node.Stop();
    return 0;
}

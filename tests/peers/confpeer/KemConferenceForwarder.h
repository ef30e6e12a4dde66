// Test support: the media side of the conference test peer's forwarding mode
// (kem-conference-peer --forward), as a router would do it for a small conference on loopback.
//
// Each member's SCIP session gets a client media session of its own (a leg) with one
// connection per connection the member offers: the same codecs, SRTP when the member asks for
// it, ICE (this side controlled) when the member's description carries ICE credentials. The
// member's sources (from its capabilities) get conference-wide ids: member n's k-th source is
// 1000 n + 2 k + 10, its secondary id the next one; the peer asks the member to send each of
// them (a SCIP show request). Every RTP packet a leg receives is forwarded, its SSRC and payload
// type rewritten (and its sequence number, for a source started again under the same conference
// id: each forwarded stream's numbers go on), to each other leg that wants that source: one it showed through CMCP, the
// camera of the member in one of its video generations (generation g is the g-th other member in
// joining order, the order of the selected list), or the audio of every other member while it
// asked for audio. RTCP is terminated per leg; a receiver's NACK and FIR for a forwarded source
// go to its sender as this peer's own requests, an intra request standing until an intra
// picture (or parameter set) of that source comes through, as a receiver's does. A packet this
// peer received itself is never asked for again that way (its session knows it came): with
// resending on, the peer keeps each source's last video packets and answers a NACK from them, as
// a conference server does. Nothing queues: a packet is sent on the thread
// that received it, or dropped. At most maxMembers legs; a member heard from (media, or the
// sender and receiver reports a member keeps sending while all its sources are muted) and then
// not for the watchdog's time is dropped.
//
// Lines printed: "leg URI ready CODEC..." (TYPE:NAME/PT/RATE/CHANNELS[/apt=PT]), "leg URI failed REASON",
// "leg URI refused full" (a session beyond maxMembers), "forward-stats N URI rx video P B F audio P B F
// tx video P B F audio P B F wants ID,...|- ready VA passed fir F nack N reports R" (on "stats" and when a
// leg ends: packets, bytes, frames; a video frame is a packet with the marker bit; the conference
// ids it is sent; whether its video and audio connections passed their checks; the intra requests
// and NACKed sequence numbers of this member passed to the senders or, resending, answered;
// the sender and receiver reports it sent; the gaps between the member's audio packets as they
// arrived, in ms, since its leg began or the last "stats reset": their number, median, 95th
// percentile and longest, "-" before two of one stream; last, the rest of the line: "name" and
// the member's display name), "watchdog N". Header-only.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <strings.h>
#include <string>
#include <thread>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientGathered.h"
#include "Cmcp/KemCmcpParticipant.h"
#include "H264/rtp/KemH264Rtp.h"
#include "MediaDescription/KemMediaCapabilities.h"
#include "Os/KemRandom.h"
#include "Os/KemTimer.h"
#include "RateShaper/KemRateShaperModule.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemSrtp.h"
#include "Signaling/KemScipSessionDialog.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemUdpTransport.h"
#include "tests/peers/KemPeerOutput.h"

namespace conference_forward
{

inline KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

inline std::string Text(const KemString* s)
{
    return std::string(KemStringGetCStr(s), s->length);
}

// Packets, bytes and frames of one direction and medium.
struct Counter
{
    std::atomic<uint64_t> packets{0}, bytes{0}, frames{0};
    void Add(uint64_t size, bool frame)
    {
        ++packets;
        bytes += size;
        frames += frame ? 1 : 0;
    }
    std::string Form() const
    {
        return std::to_string(packets.load()) + " " + std::to_string(bytes.load()) + " " +
               std::to_string(frames.load());
    }
};

// A codec of a leg's connection: what its payload type stands for.
// The gaps between one member's audio packets as they arrive (steady clock), in 1-ms bins: how
// evenly its sender paces them. A new stream (the microphone started again) starts afresh; the
// silence before it is no gap of a stream.
struct ArrivalGaps
{
    static constexpr uint32_t kBins = 2001; // the last bin: 2 s and longer
    std::vector<uint32_t> bins = std::vector<uint32_t>(kBins, 0);
    uint64_t count = 0;
    int64_t last = 0; // steady ns of the stream's last packet, 0: none yet
    uint32_t ssrc = 0;

    void Add(uint32_t stream, int64_t now)
    {
        if (last && stream == ssrc)
        {
            const int64_t ms = (now - last) / 1000000;
            ++bins[(uint32_t)std::min<int64_t>(std::max<int64_t>(ms, 0), kBins - 1)];
            ++count;
        }
        last = now;
        ssrc = stream;
    }
    void Restart()
    {
        std::fill(bins.begin(), bins.end(), 0);
        count = 0;
    }
    // The smallest gap that at least fraction of them do not exceed.
    uint32_t Percentile(double fraction) const
    {
        const uint64_t want = std::max<uint64_t>(1, (uint64_t)(fraction * (double)count + 0.999999));
        uint64_t seen = 0;
        for (uint32_t i = 0; i < kBins; ++i)
            if ((seen += bins[i]) >= want)
                return i;
        return kBins - 1;
    }
    std::string Form() const
    {
        if (!count)
            return "0 - - -";
        uint32_t longest = kBins - 1;
        while (longest && !bins[longest])
            --longest;
        return std::to_string(count) + " " + std::to_string(Percentile(0.5)) + " " + std::to_string(Percentile(0.95)) +
               " " + std::to_string(longest);
    }
};

struct Codec
{
    uint32_t payloadType, apt, clockRate, channels;
    bool hasApt;
    std::string name;
};

// One source of a member: its own ids and the conference's.
struct Source
{
    KemMediaType type;
    uint32_t id, secondaryId;
    bool hasSecondaryId, enabled;
    std::string name;
    uint32_t conferenceId; // its secondary id is conferenceId + 1
    bool showAsked = false;
};

struct Leg;

// The sequence numbers of one stream forwarded to a leg. A source that starts again under the
// same conference id (a camera or microphone unmuted: a new source of its member, with numbers
// of its own) goes on from the last number the leg was sent, as a router's stream does: its own
// numbers would go back (or far ahead), and the leg's SRTP would refuse each packet as a replay
// until they passed the old ones (minutes), so the receiver saw nothing of it.
struct Sequence
{
    const Leg* from = nullptr; // the sending leg and its source the offset is for
    uint32_t ssrc = 0;
    uint16_t offset = 0; // added to the sender's numbers
    uint16_t last = 0;   // the newest number sent to the leg
};

struct Leg
{
    KemScipSessionHandle* session = nullptr; // one reference
    int member = 0;                          // the CMCP member number once joined
    std::string uri, display;
    KemClientMediaSession media{};
    bool mediaBuilt = false, answered = false, removed = false;
    std::vector<Source> sources;
    std::vector<Codec> codecs[KEM_CLIENT_MEDIA_TYPES];
    std::set<uint32_t> shown;      // conference ids the member asked for itself
    std::set<uint32_t> generations; // video generations switched on
    uint32_t audioCount = 16;      // how many other members' audio it takes
    std::set<uint32_t> wanted;     // conference ids forwarded to it (derived)
    std::set<uint32_t> registered; // conference ids with a sender in its session (NACK and FIR)
    Counter rx[3], tx[3];          // video, audio, application (shares)
    uint32_t videoForwarded = 0;   // video packets forwarded to it (--drop-video's count)
    uint32_t firsPassed = 0, nacksPassed = 0; // its requests passed to the senders (under the lock)
    std::atomic<int64_t> lastHeard{0}; // steady clock ns of the last packet or report, 0: none yet
    std::atomic<uint64_t> reports{0};  // sender and receiver reports received on its connections
    ArrivalGaps audioGaps;             // its audio's arrival (under the lock)
    int64_t speaksUntil = 0;           // --speakers: steady clock ns its audio is passed on until (under the lock)
    std::map<uint32_t, Sequence> sequences; // per SSRC forwarded to it (under the lock)
};

class Forwarder
{
  public:
    struct Hooks
    {
        // Roster changes for every joined member (participants joined or updated, URIs left).
        std::function<void(const std::vector<KemCmcpParticipant*>& joined,
                           const std::vector<KemCmcpParticipant*>& updated, const std::vector<std::string>& left)>
            roster;
        // The selected participants changed: every member's URI in joining order.
        std::function<void(const std::vector<std::string>& uris)> selected;
        // Ends member n's CMCP membership (the watchdog, a leg whose session ended).
        std::function<void(int member)> terminateMember;
    };

    Forwarder() = default;
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;
    ~Forwarder() { Stop(); }

    // Loses every n-th video packet forwarded to each leg (0: none), before Start.
    void SetDropVideo(uint32_t n) { dropVideo_ = n; }
    // Voice-activated audio, as a router passes on only its speakers: a member's audio goes to
    // the others only within a second of a packet whose energy element is louder than dBov
    // (the level below that many dB under full scale); audio without the element goes as before.
    // 0: every packet.
    void SetSpeakers(uint32_t dBov) { speakers_ = dBov; }
    // Holds each member's join back by ms on the worker (a slow router), before Start: the
    // member's choices then arrive before its join is done.
    void SetJoinDelay(int ms) { joinDelayMs_ = ms; }

    // A lossy network between the forwarder and its members, from now on: each packet forwarded
    // (audio and video, packets sent again included) is lost with probability lossPercent / 100,
    // else sent after delayMs +- jitterMs (uniform; packets may overtake each other). Draws come
    // from one generator seeded with 1. False before Start.
    // Whether NACKs are answered from the packets this peer keeps (off: passed to the sender).
    void SetResend(bool on)
    {
        std::lock_guard<std::mutex> g(lock_);
        resend_ = on;
        if (!on)
            resendCache_.clear();
    }

    bool SetImpairment(double lossPercent, int delayMs, int jitterMs)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!impairTimer_)
            return false;
        lossPercent_ = std::max(0.0, std::min(100.0, lossPercent));
        delayMs_ = std::max(0, delayMs);
        jitterMs_ = std::max(0, std::min(jitterMs, delayMs_));
        return true;
    }

    // mediaAddress: the IP address the legs' media sockets bind to.
    bool Start(const Hooks& hooks, uint32_t maxMembers, int64_t watchdogMs, uint32_t bandwidth,
               const std::string& mediaAddress = "127.0.0.1")
    {
        hooks_ = hooks;
        mediaAddress_ = mediaAddress;
        maxMembers_ = maxMembers;
        watchdogMs_ = watchdogMs;
        bandwidth_ = bandwidth;
        if (!KemMediaInitialize())
            return false;
        modules_ = 1;
        if (!SrtpPlugInInitialize())
            return false;
        modules_ = 2;
        if (!KemRandomInitialize())
            return false;
        modules_ = 3;
        if (!KemRateShaperInitialize())
            return false;
        modules_ = 4;
        if (!KemClientMediaSessionInitialize())
            return false;
        if (!KemSocketTimerLoopConstructAndStart(&loop_, "Forwarding media loop", 0, Alloc()))
            return false;
        loopBuilt_ = true;
        if (!KemUdpTransportConstruct(&udp_, KemSocketTimerLoopGetSocketEngine(&loop_), Alloc()))
            return false;
        udpBuilt_ = true;
        if (!SrtpFactoryConstruct(&factory_, Alloc()))
            return false;
        factoryBuilt_ = true;
        impairTimer_ = KemTimerCreate(&SendDelayed, this, KemSocketTimerLoopGetTimerService(&loop_), Alloc());
        if (!impairTimer_)
            return false;
        running_ = true;
        worker_ = std::thread([this] { Work(); });
        return true;
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> g(tasksLock_);
            running_ = false;
        }
        tasksCv_.notify_all();
        if (worker_.joinable())
            worker_.join();
        std::vector<std::shared_ptr<Leg>> legs;
        {
            std::lock_guard<std::mutex> g(lock_);
            legs.swap(legs_);
            for (auto& l : legs)
                l->removed = true;
        }
        for (auto& l : legs)
            Destroy(l);
        if (impairTimer_)
            KemTimerDestroy(impairTimer_);
        impairTimer_ = nullptr;
        {
            std::lock_guard<std::mutex> g(lock_);
            delayed_.clear();
            resendCache_.clear(); // its packets go while the library that made them is still up
        }
        if (factoryBuilt_)
            SrtpFactoryDestruct(&factory_);
        factoryBuilt_ = false;
        if (udpBuilt_)
            KemUdpTransportDestruct(&udp_);
        udpBuilt_ = false;
        if (loopBuilt_)
            KemSocketTimerLoopDestruct(&loop_);
        loopBuilt_ = false;
        if (modules_ >= 4)
            KemRateShaperUninitialize();
        if (modules_ >= 3)
            KemRandomUninitialize();
        if (modules_ >= 2)
            SrtpPlugInUninitialize();
        if (modules_ >= 1)
            KemMediaUninitialize();
        modules_ = 0;
    }

    // ---- SCIP side (the session listener's threads) --------------------------------------------

    // A new session: 0 takes it (answered from the worker), 6 refuses it (the conference is full).
    int Initiated(KemScipSessionHandle* s)
    {
        auto leg = std::make_shared<Leg>();
        bool full;
        {
            std::lock_guard<std::mutex> g(lock_);
            full = legs_.size() >= maxMembers_;
            if (!full)
            {
                KemScipSessionAddReference(s);
                leg->session = s;
                legs_.push_back(leg);
            }
        }
        if (full)
        {
            KemString text;
            KemStringConstructDefault(&text, Alloc());
            const std::string uri = KemScipSessionGetRemoteUri(s, &text) ? Text(&text) : "-";
            KemStringDestruct(&text);
            KemPeerPrint("leg " + uri + " refused full");
            return 6;
        }
        Post([this, leg] { Answer(leg); });
        return 0;
    }

    void RemoteUpdated(KemScipSessionHandle* s, bool offer)
    {
        if (auto leg = BySession(s))
            Post([this, leg, offer] { Update(leg, offer); });
    }

    void SessionEnded(KemScipSessionHandle* s)
    {
        if (auto leg = BySession(s))
            Post([this, leg] { Remove(leg, true); });
    }

    // ---- CMCP side (the member listener's threads) ---------------------------------------------

    void Joined(int member, KemScipSessionHandle* s)
    {
        if (auto leg = BySession(s))
            Post([this, leg, member] {
                if (joinDelayMs_ > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(joinDelayMs_));
                Join(leg, member);
            });
    }

    void MemberEnded(int member)
    {
        if (auto leg = ByMember(member))
            Post([this, leg] { Remove(leg, false); });
    }

    // A member's choices go through the worker after its join: the join numbers the leg there,
    // and a choice that came first would find no leg of that number and be lost.
    void Show(int member, uint32_t id, bool on)
    {
        Post([this, member, id, on] {
            Change(member, [&](Leg* l) {
                if (on)
                    l->shown.insert(id);
                else
                    l->shown.erase(id);
            });
        });
    }

    void SelectVideo(int member, const std::vector<std::pair<uint32_t, bool>>& generations)
    {
        Post([this, member, generations] {
            Change(member, [&](Leg* l) {
                for (const auto& g : generations)
                {
                    if (g.second)
                        l->generations.insert(g.first);
                    else
                        l->generations.erase(g.first);
                }
            });
        });
    }

    void SelectAudio(int member, uint32_t count)
    {
        Post([this, member, count] { Change(member, [&](Leg* l) { l->audioCount = count; }); });
    }

    // The participants of the joined legs, appended (a full roster's answer).
    void AppendRoster(KemVector_KemCmcpParticipant* out)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& l : legs_)
            if (l->member && !l->removed)
            {
                KemCmcpParticipant p;
                if (Participant(l.get(), &p))
                {
                    KemVector_KemCmcpParticipantPushBack(out, &p);
                    KemCmcpParticipantDestruct(&p);
                }
            }
    }

    // Every leg's forward-stats; restart: each leg's audio gaps are counted afresh from now on.
    void PrintStats(bool restart = false)
    {
        std::vector<std::shared_ptr<Leg>> legs;
        {
            std::lock_guard<std::mutex> g(lock_);
            legs = legs_;
        }
        for (auto& l : legs)
            PrintStats(l.get());
        if (restart)
        {
            std::lock_guard<std::mutex> g(lock_);
            for (auto& l : legs_)
                l->audioGaps.Restart();
        }
    }

  private:
    // ---- The worker: answers, updates, joins and ends in order; the watchdog ---------------------

    void Post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> g(tasksLock_);
            // Bounded: a flood of signalling beyond this is dropped, never queued without end.
            if (tasks_.size() >= 1024)
            {
                KemPeerPrint("forward-dropped-task");
                return;
            }
            tasks_.push_back(std::move(task));
        }
        tasksCv_.notify_one();
    }

    void Work()
    {
        std::unique_lock<std::mutex> g(tasksLock_);
        while (running_)
        {
            if (tasks_.empty())
            {
                tasksCv_.wait_for(g, std::chrono::milliseconds(500));
                if (tasks_.empty())
                {
                    g.unlock();
                    Watchdog();
                    g.lock();
                }
                continue;
            }
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            g.unlock();
            task();
            g.lock();
        }
    }

    static int64_t SteadyNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void Watchdog()
    {
        if (watchdogMs_ <= 0)
            return;
        const int64_t now = SteadyNs();
        std::vector<std::shared_ptr<Leg>> silent;
        {
            std::lock_guard<std::mutex> g(lock_);
            for (auto& l : legs_)
            {
                const int64_t heard = l->lastHeard.load();
                if (l->member && !l->removed && heard && now - heard > watchdogMs_ * 1000000)
                    silent.push_back(l);
            }
        }
        for (auto& l : silent)
        {
            KemPeerPrint("watchdog " + std::to_string(l->member));
            KemScipSessionTerminate_(l->session);
            Remove(l, true); // its membership ends too
        }
    }

    std::shared_ptr<Leg> BySession(KemScipSessionHandle* s)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& l : legs_)
            if (l->session == s)
                return l;
        return nullptr;
    }
    std::shared_ptr<Leg> ByMember(int member)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& l : legs_)
            if (l->member == member)
                return l;
        return nullptr;
    }

    // ---- Legs -------------------------------------------------------------------------------------

    // Our description of a connection the member offers: its codecs and security, on the media address.
    bool Description(const KemConnection* theirs, KemConnection* out)
    {
        if (!KemConnectionConstruct(out, theirs->id, theirs->type, theirs->profile, Alloc()))
            return false;
        bool ok = true;
        for (uint32_t k = 0; ok && k < KemVector_KemComponentSize(&theirs->components); ++k)
        {
            const KemComponent* c = KemVector_KemComponentAt(const_cast<KemVector_KemComponent*>(&theirs->components), k);
            KemVector_KemTransportAddress addresses;
            KemVector_KemTransportAddressConstructDefault(&addresses, Alloc());
            KemTransportAddress a;
            const std::string text = mediaAddress_ + ":0";
            ok = KemTransportAddressConstructFromString(&a, KemUdpTransportGetTransport(&udp_), text.c_str(),
                                                        (uint32_t)text.size()) != nullptr;
            if (ok)
            {
                ok = KemVector_KemTransportAddressPushBack(&addresses, &a);
                KemTransportAddressDestruct(&a);
            }
            KemComponent mine;
            KemComponentConstruct(&mine, KemComponentGetId(c), &addresses, Alloc());
            if (ok && KemComponentGetEncryptionAlgorithm(c))
                ok = KemComponentSetEncryption(&mine, KemComponentGetEncryptionAlgorithm(c),
                                               KemComponentGetEncryptionModeCStr(c), KemComponentGetEncryptionKeyLength(c));
            if (ok && KemComponentGetAuthenticationAlgorithm(c))
                ok = KemComponentSetAuthentication(&mine, KemComponentGetAuthenticationAlgorithm(c),
                                                   KemComponentGetAuthenticationModeCStr(c),
                                                   KemComponentGetAuthenticationKeyLength(c),
                                                   KemComponentGetAuthenticationTagLength(c));
            ok = ok && KemConnectionAddComponent(out, &mine);
            KemComponentDestruct(&mine);
            KemVector_KemTransportAddressDestruct(&addresses);
        }
        if (ok && theirs->hasExtHeaders)
        {
            ok = KemMediaConnectionParametersAddLocalExtensionHeaders(out, Alloc());
            out->hasExtHeaders = 1;
        }
        if (ok && theirs->hasFeedbackMessages)
            ok = KemMediaConnectionParametersAddFeedback(out, Alloc());
        if (ok && theirs->hasReceiveMedia)
            ok = KemConnectionSetReceiveMedia(out, &theirs->receiveMedia);
        if (!ok)
            KemConnectionDestruct(out);
        return ok;
    }

    bool Connections(Leg* l, KemVector_KemConnection* out)
    {
        KemVector_KemConnectionConstructDefault(out, Alloc());
        return KemClientMediaSessionGetConnections(&l->media, out);
    }

    bool OwnCapabilities(Leg* l, KemMediaCapabilities* caps)
    {
        KemVector_KemConnection connections;
        bool ok = Connections(l, &connections);
        ok = ok && KemMediaCapabilitiesConstructFrom(caps, nullptr, &connections, bandwidth_, 1, Alloc()) != nullptr;
        KemVector_KemConnectionDestruct(&connections);
        if (ok)
        {
            caps->numericField = 0xFFFFFFFFu;
            caps->showRequests = 1;
        }
        return ok;
    }

    // The member's offer: a media session like its own, answered once gathered, then accepted.
    void Answer(const std::shared_ptr<Leg>& leg)
    {
        Leg* l = leg.get();
        KemMediaCapabilities theirs;
        KemMediaCapabilitiesConstruct(&theirs, Alloc());
        std::string failure;
        KemString text;
        KemStringConstructDefault(&text, Alloc());
        if (KemScipSessionGetRemoteUri(l->session, &text))
            l->uri = Text(&text);
        KemStringAssignCStr(&text, "");
        if (KemScipSessionGetRemoteDisplayText(l->session, &text))
            l->display = Text(&text);
        KemStringDestruct(&text);
        if (!KemScipSessionGetRemoteCapabilities(l->session, &theirs))
            failure = "no-capabilities";
        bool ice = false;
        for (uint32_t i = 0; failure.empty() && i < KemVector_KemConnectionSize(&theirs.connections); ++i)
            ice = ice || KemVector_KemConnectionAt(&theirs.connections, i)->hasUsername;
        const std::string cname = "conference@" + std::to_string((uintptr_t)l);
        if (failure.empty() &&
            !KemClientMediaSessionConstructEx(&l->media, cname.c_str(), "conference", ice, nullptr,
                                              KemSocketTimerLoopGetTimerService(&loop_), &factory_, Alloc(), l))
            failure = "media-session";
        if (failure.empty())
        {
            l->mediaBuilt = true;
            if (ice)
            {
                KemMutexGuard g(&l->media.ice.lock);
                l->media.ice.localOfferer = false;
            }
            KemClientMediaSessionHooks hooks = {};
            hooks.rtpObserver = &OnRtp;
            hooks.rtcpObserver = &OnRtcp;
            hooks.nackReceived = &OnNack;
            hooks.firReceived = &OnFir;
            KemClientMediaSessionSetHooks(&l->media, &hooks);
            KemClientMediaSessionSetMaxSendBandwidth(&l->media, bandwidth_);
            KemClientMediaSessionSetInitialSendBandwidth(&l->media, bandwidth_);
        }
        for (uint32_t i = 0; failure.empty() && i < KemVector_KemConnectionSize(&theirs.connections); ++i)
        {
            const KemConnection* c = KemVector_KemConnectionAt(&theirs.connections, i);
            if ((uint32_t)c->type >= KEM_CLIENT_MEDIA_TYPES)
                continue;
            KemConnection mine;
            if (!Description(c, &mine))
            {
                failure = "description";
                break;
            }
            if (!KemClientMediaSessionCreateMediaConnection(&l->media, &mine))
                failure = "connection";
            KemConnectionDestruct(&mine);
            std::vector<Codec>& codecs = l->codecs[c->type];
            for (uint32_t k = 0; k < KemVector_KemMediaSize(&c->receiveMedia); ++k)
            {
                const KemMedia* m = KemVector_KemMediaAt(const_cast<KemVector_KemMedia*>(&c->receiveMedia), k);
                codecs.push_back({m->payloadType, m->apt, m->clockRate, m->channels, m->hasApt != 0, Text(&m->name)});
            }
        }
        // Host candidates on loopback come at once; the bound only catches a hang.
        for (int i = 0; failure.empty() && ice && i < 3000; ++i)
        {
            KemVector_KemConnection v;
            const bool gathered = Connections(l, &v) && KemClientCandidatesGathered(&v);
            KemVector_KemConnectionDestruct(&v);
            if (gathered)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (failure.empty())
            KemClientMediaSessionUpdateConnections(&l->media, &theirs.connections, true);
        KemMediaCapabilities mine;
        if (failure.empty() && !OwnCapabilities(l, &mine))
            failure = "capabilities";
        else if (failure.empty())
        {
            if (!KemScipSessionSetLocalCapabilities(l->session, &mine) || !KemScipSessionAccept_(l->session))
                failure = "answer";
            KemMediaCapabilitiesDestruct(&mine);
        }
        if (failure.empty())
        {
            std::lock_guard<std::mutex> g(lock_);
            TakeSources(l, &theirs);
            l->answered = true;
        }
        KemMediaCapabilitiesDestruct(&theirs);
        if (!failure.empty())
        {
            KemPeerPrint("leg " + l->uri + " failed " + failure);
            KemScipSessionTerminate_(l->session);
            Remove(leg, false);
            return;
        }
        std::string codecs;
        for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
            for (const Codec& c : l->codecs[t])
                codecs += " " + std::to_string(t) + ":" + c.name + "/" + std::to_string(c.payloadType) + "/" +
                          std::to_string(c.clockRate) + "/" + std::to_string(c.channels) +
                          (c.hasApt ? "/apt=" + std::to_string(c.apt) : "");
        KemPeerPrint("leg " + l->uri + " ready" + codecs);
    }

    // The member's sources from its capabilities (under the lock); true when they changed.
    bool TakeSources(Leg* l, const KemMediaCapabilities* caps)
    {
        if (!caps->hasSources)
            return false;
        std::vector<Source> next;
        for (uint32_t i = 0; i < KemVector_KemMediaSourceSize(const_cast<KemVector_KemMediaSource*>(&caps->sources)); ++i)
        {
            const KemMediaSource* s = KemVector_KemMediaSourceAt(const_cast<KemVector_KemMediaSource*>(&caps->sources), i);
            if (s->type != KemMediaTypeVideo && s->type != KemMediaTypeAudio && s->type != KemMediaTypeApplication)
                continue;
            if (next.size() >= 8) // a member's sources are bounded too
                break;
            Source src{s->type, s->id, s->secondaryId, s->hasSecondaryId != 0, s->enabled != 0, Text(&s->name), 0};
            for (const Source& old : l->sources)
                if (old.id == src.id && old.type == src.type)
                {
                    src.conferenceId = old.conferenceId;
                    src.showAsked = old.showAsked;
                }
            next.push_back(src);
        }
        bool changed = next.size() != l->sources.size();
        for (size_t i = 0; !changed && i < next.size(); ++i)
            changed = next[i].id != l->sources[i].id || next[i].enabled != l->sources[i].enabled ||
                      next[i].conferenceId != l->sources[i].conferenceId;
        l->sources.swap(next);
        AssignIds(l);
        return changed;
    }

    // Sources without a conference id take the first free one of the member's range (a
    // member's ids are 1000 n + 10 ... 1000 n + 25); none before the member joined.
    static void AssignIds(Leg* l)
    {
        if (l->member <= 0)
            return;
        for (Source& src : l->sources)
            for (uint32_t k = 0; k < 8 && !src.conferenceId; ++k)
            {
                const uint32_t id = 1000u * (uint32_t)l->member + 2 * k + 10;
                bool taken = false;
                for (const Source& other : l->sources)
                    taken = taken || other.conferenceId == id;
                if (!taken)
                    src.conferenceId = id;
            }
    }

    bool Participant(Leg* l, KemCmcpParticipant* out)
    {
        if (!KemCmcpParticipantConstructCStr(out, l->uri.c_str(), l->display.c_str(), Alloc()))
            return false;
        for (const Source& s : l->sources)
        {
            if (!s.conferenceId)
                continue;
            KemMediaSource d;
            KemMediaSourceConstruct(&d, s.type, s.conferenceId, Alloc());
            KemStringAssignCStr(&d.name, s.name.c_str());
            d.enabled = s.enabled ? 1 : 0;
            d.hasSecondaryId = 1;
            d.secondaryId = s.conferenceId + 1;
            KemCmcpParticipantAddSource(out, &d);
            KemMediaSourceDestruct(&d);
        }
        return true;
    }

    // Asks the member to send each of its sources it was not asked for yet.
    void AskToSend(const std::shared_ptr<Leg>& leg)
    {
        std::vector<std::pair<uint32_t, KemMediaType>> ask;
        {
            std::lock_guard<std::mutex> g(lock_);
            for (Source& s : leg->sources)
                if (!s.showAsked && s.conferenceId)
                {
                    s.showAsked = true;
                    ask.push_back({s.id, s.type});
                }
        }
        for (const auto& a : ask)
        {
            KemShowParameters p{};
            if (a.second == KemMediaTypeVideo)
            {
                p.presence = KemShowParametersWindowSize | KemShowParametersFramesPerSecond;
                p.windowWidth = 1280;
                p.windowHeight = 720;
                p.framesPerSecond = 30;
            }
            KemScipSessionShowRemoteSource(leg->session, a.first, a.second == KemMediaTypeVideo ? &p : nullptr);
        }
    }

    void Join(const std::shared_ptr<Leg>& leg, int member)
    {
        KemCmcpParticipant p;
        bool built;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (leg->removed)
                return;
            // The ids follow the member number, known only now.
            leg->member = member;
            AssignIds(leg.get());
            built = Participant(leg.get(), &p);
            Recompute();
        }
        if (built)
        {
            if (hooks_.roster)
                hooks_.roster({&p}, {}, {});
            KemCmcpParticipantDestruct(&p);
        }
        AnnounceSelected();
        AskToSend(leg);
    }

    void Update(const std::shared_ptr<Leg>& leg, bool offer)
    {
        KemMediaCapabilities theirs;
        KemMediaCapabilitiesConstruct(&theirs, Alloc());
        if (!leg->mediaBuilt || !KemScipSessionGetRemoteCapabilities(leg->session, &theirs))
        {
            KemMediaCapabilitiesDestruct(&theirs);
            return;
        }
        if (theirs.hasConnections)
            KemClientMediaSessionUpdateConnections(&leg->media, &theirs.connections, false);
        bool changed;
        KemCmcpParticipant p;
        bool built = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            changed = !leg->removed && TakeSources(leg.get(), &theirs);
            if (changed && leg->member)
            {
                built = Participant(leg.get(), &p);
                Recompute();
            }
        }
        if (offer)
        {
            KemMediaCapabilities mine;
            if (OwnCapabilities(leg.get(), &mine))
            {
                KemScipSessionSetLocalCapabilities(leg->session, &mine);
                KemMediaCapabilitiesDestruct(&mine);
            }
            KemScipSessionAcceptUpdate(leg->session, true);
        }
        KemMediaCapabilitiesDestruct(&theirs);
        if (built)
        {
            if (hooks_.roster)
                hooks_.roster({}, {&p}, {});
            KemCmcpParticipantDestruct(&p);
            AskToSend(leg);
        }
    }

    void Remove(const std::shared_ptr<Leg>& leg, bool sessionEnded)
    {
        int member;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (leg->removed)
                return;
            leg->removed = true;
            legs_.erase(std::remove(legs_.begin(), legs_.end(), leg), legs_.end());
            member = leg->member;
            Recompute();
        }
        if (member)
        {
            PrintStats(leg.get());
            if (hooks_.roster)
                hooks_.roster({}, {}, {leg->uri});
            AnnounceSelected();
            if (sessionEnded && hooks_.terminateMember)
                hooks_.terminateMember(member);
        }
        Destroy(leg);
    }

    void Destroy(const std::shared_ptr<Leg>& leg)
    {
        if (leg->mediaBuilt)
        {
            // The gate closes (no hook of this leg runs after it), then the sockets go.
            KemClientMediaSessionShutdown(&leg->media);
            KemClientMediaSessionDestruct(&leg->media);
            leg->mediaBuilt = false;
        }
        if (leg->session)
        {
            KemScipSessionRelease(leg->session);
            leg->session = nullptr;
        }
    }

    void AnnounceSelected()
    {
        std::vector<std::string> uris;
        {
            std::lock_guard<std::mutex> g(lock_);
            for (auto& l : legs_)
                if (l->member && !l->removed)
                    uris.push_back(l->uri);
        }
        if (hooks_.selected)
            hooks_.selected(uris);
    }

    void Change(int member, const std::function<void(Leg*)>& change)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& l : legs_)
            if (l->member == member && !l->removed)
            {
                change(l.get());
                Recompute();
                return;
            }
    }

    // What each leg takes (under the lock): its shown sources, the cameras of its generations and
    // the other members' audio. A source newly forwarded to a leg gets a sender entry there (so
    // the leg's NACK and FIR find it) and an intra request to its member.
    void Recompute()
    {
        std::vector<Leg*> joined;
        for (auto& l : legs_)
            if (l->member && !l->removed && l->answered)
                joined.push_back(l.get());
        for (Leg* r : joined)
        {
            std::set<uint32_t> wanted;
            std::vector<Leg*> others;
            for (Leg* s : joined)
                if (s != r)
                    others.push_back(s);
            for (Leg* s : others)
                for (const Source& src : s->sources)
                    if (src.conferenceId && r->shown.count(src.conferenceId))
                        wanted.insert(src.conferenceId);
            for (uint32_t g : r->generations)
                if (g < others.size())
                    for (const Source& src : others[g]->sources)
                        if (src.type == KemMediaTypeVideo && src.conferenceId)
                        {
                            wanted.insert(src.conferenceId);
                            break;
                        }
            for (size_t k = 0; k < others.size() && k < r->audioCount; ++k)
                for (const Source& src : others[k]->sources)
                    if (src.type == KemMediaTypeAudio && src.conferenceId)
                        wanted.insert(src.conferenceId);
            for (uint32_t id : wanted)
                if (!r->wanted.count(id))
                {
                    if (!r->registered.count(id))
                    {
                        const Source* src = nullptr;
                        Find(id, &src);
                        KemMediaSource d;
                        KemMediaSourceConstruct(&d, src ? src->type : KemMediaTypeVideo, id, Alloc());
                        d.hasSecondaryId = 1;
                        d.secondaryId = id + 1;
                        uint32_t error = 0;
                        if (KemClientMediaSessionRegisterLocalSource(&r->media, &d, nullptr, &error))
                            r->registered.insert(id);
                        KemMediaSourceDestruct(&d);
                    }
                    const Source* src = nullptr;
                    if (Leg* s = Find(id, &src))
                        if (src->type != KemMediaTypeAudio)
                            if (KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&s->media, src->type))
                                KemMediaConnectionSendFir(c, src->id);
                }
            r->wanted.swap(wanted);
        }
    }

    // The leg and source of a conference id (primary) under the lock, or null.
    Leg* Find(uint32_t conferenceId, const Source** out)
    {
        for (auto& l : legs_)
            if (!l->removed)
                for (const Source& s : l->sources)
                    if (s.conferenceId && s.conferenceId == conferenceId)
                    {
                        *out = &s;
                        return l.get();
                    }
        return nullptr;
    }

    // The payload type leg r knows for what leg s sends as pt; -1 when r has no such codec.
    static int MapPayloadType(const Leg* s, const Leg* r, uint32_t type, uint32_t pt, int depth = 0)
    {
        const Codec* from = nullptr;
        for (const Codec& c : s->codecs[type])
            if (c.payloadType == pt)
                from = &c;
        if (!from)
            return (int)pt;
        if (strcasecmp(from->name.c_str(), "rtx") == 0 && from->hasApt && depth == 0)
        {
            const int apt = MapPayloadType(s, r, type, from->apt, 1);
            for (const Codec& c : r->codecs[type])
                if (strcasecmp(c.name.c_str(), "rtx") == 0 && c.hasApt && (int)c.apt == apt)
                    return (int)c.payloadType;
            return -1;
        }
        for (const Codec& c : r->codecs[type])
            if (strcasecmp(c.name.c_str(), from->name.c_str()) == 0 && c.clockRate == from->clockRate &&
                c.channels == from->channels)
                return (int)c.payloadType;
        return -1;
    }

    // ---- Media hooks (the media loop's thread) -----------------------------------------------------

    static Forwarder*& Self()
    {
        static Forwarder* self = nullptr;
        return self;
    }

  public:
    // The forwarder the media hooks reach (one per process).
    void Install() { Self() = this; }

    // The joined members as (member number, URI), in joining order (the participant table).
    std::vector<std::pair<int, std::string>> Members()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::pair<int, std::string>> out;
        for (auto& l : legs_)
            if (l->member && !l->removed)
                out.push_back({l->member, l->uri});
        return out;
    }

  private:
    static bool OnRtp(KemClientMediaSession*, const KemRtpHeader* header, const KemDataBuffer* payload, bool,
                      void* ud)
    {
        Forwarder* f = Self();
        Leg* s = static_cast<Leg*>(ud);
        if (!f || !s || !header || !payload)
            return true;
        const uint64_t size = payload->length + KemRtpHeaderGetSize(header);
        std::lock_guard<std::mutex> g(f->lock_);
        if (s->removed)
            return true;
        s->lastHeard = SteadyNs();
        const Source* src = nullptr;
        bool secondary = false;
        for (const Source& x : s->sources)
        {
            if (x.id == header->ssrc)
                src = &x;
            else if (x.hasSecondaryId && x.secondaryId == header->ssrc)
            {
                src = &x;
                secondary = true;
            }
        }
        if (!src)
            return true;
        const uint32_t type = (uint32_t)src->type;
        const bool frame = type == KemMediaTypeAudio || header->marker;
        s->rx[type].Add(size, frame);
        if (type == KemMediaTypeAudio)
            s->audioGaps.Add(header->ssrc, s->lastHeard.load());
        // The sender answered this peer's intra request: it stops asking (else the request,
        // repeated in every report, would draw an intra picture each second for ever).
        if (type == KemMediaTypeVideo && !secondary && KemH264RtpPacketContainsIntraOrParameterSet(payload))
            if (KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&s->media, type))
                if (KemMediaConnectionIsFirPending(c, src->id))
                    KemMediaConnectionClearFir(c, src->id);
        if (!src->conferenceId)
            return true;
        if (f->resend_ && type == KemMediaTypeVideo && !secondary)
            f->Keep(src->conferenceId, header, payload, size, frame);
        if (type == KemMediaTypeAudio && f->speakers_ && !Speaks(f, s, header))
            return true;
        for (auto& rl : f->legs_)
        {
            Leg* r = rl.get();
            if (r == s || r->removed || !r->answered || !r->wanted.count(src->conferenceId))
                continue;
            KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&r->media, type);
            if (!c || !KemMediaConnectionHasRemoteParameters(c))
                continue;
            const int pt = MapPayloadType(s, r, type, header->payloadType);
            if (pt < 0)
                continue;
            // A loss for the receivers' feedback to answer (never a packet sent again).
            if (type == KemMediaTypeVideo && !secondary && f->dropVideo_ && ++r->videoForwarded % f->dropVideo_ == 0)
                continue;
            if (f->lossPercent_ > 0 && std::uniform_real_distribution<double>(0, 100)(f->random_) < f->lossPercent_)
                continue;
            KemRtpHeader h;
            if (!KemRtpHeaderConstructCopy(&h, header))
                continue;
            h.ssrc = secondary ? src->conferenceId + 1 : src->conferenceId;
            h.payloadType = (uint8_t)pt;
            auto known = r->sequences.find(h.ssrc);
            if (known == r->sequences.end() || known->second.from != s || known->second.ssrc != header->ssrc)
            {
                Sequence next{s, header->ssrc, 0, (uint16_t)(header->sequenceNumber - 1)};
                if (known != r->sequences.end())
                {
                    next.offset = (uint16_t)(known->second.last + 1 - header->sequenceNumber);
                    next.last = known->second.last;
                }
                known = r->sequences.insert_or_assign(h.ssrc, next).first;
            }
            Sequence& q = known->second;
            h.sequenceNumber = (uint16_t)(header->sequenceNumber + q.offset);
            if ((int16_t)(uint16_t)(h.sequenceNumber - q.last) > 0)
                q.last = h.sequenceNumber;
            // This leg's own extension elements are written by the connection.
            h.extension = false;
            if (f->delayMs_ > 0)
            {
                f->Delay(rl, type, &h, payload, size, frame);
                KemRtpHeaderDestruct(&h);
                continue;
            }
            const KemTime now = KemTimerManagerGetCurrentTime(KemSocketTimerLoopGetTimerService(&f->loop_));
            // Each leg sends a payload of its own: sending may transform it in place (SRTP).
            KemDataBuffer own;
            uint32_t sent = 0;
            if (KemDataBufferConstructCopy(&own, payload))
            {
                if (KemDataBufferMakeUnique(&own))
                    sent = KemMediaConnectionSendRtp(c, &h, nullptr, &own, now, 0, &r->media.aba, nullptr);
                KemDataBufferDestruct(&own);
            }
            KemRtpHeaderDestruct(&h);
            if (sent)
                r->tx[type].Add(size, frame);
        }
        return true;
    }

    // Under lock_: a copy of a video packet of a source, kept for NACKs (the last kResendPackets).
    void Keep(uint32_t conferenceId, const KemRtpHeader* header, const KemDataBuffer* payload, uint64_t size,
              bool frame)
    {
        auto& ring = resendCache_[conferenceId];
        if (ring.empty())
            ring.resize(kResendPackets);
        auto d = std::make_unique<Delayed>();
        if (!KemRtpHeaderConstructCopy(&d->header, header))
            return;
        if (!KemDataBufferConstructCopy(&d->payload, payload) || !KemDataBufferMakeUnique(&d->payload))
        {
            KemRtpHeaderDestruct(&d->header);
            return;
        }
        d->built = true;
        d->type = KemMediaTypeVideo;
        d->size = size;
        d->frame = frame;
        ring[header->sequenceNumber % kResendPackets] = std::move(d);
    }

    // A receiver leg's NACK answered from the kept packets (through the impairment, as any packet
    // this peer sends); false when resending is off or the packet is not kept.
    bool Resend(Leg* receiver, uint32_t conferenceId, uint16_t sequence)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!resend_)
            return false;
        auto ring = resendCache_.find(conferenceId);
        if (ring == resendCache_.end())
            return false;
        // The receiver names the number it was sent: back to the sender's own (a stream started
        // again goes on from the receiver's last number).
        auto numbering = receiver->sequences.find(conferenceId);
        const uint16_t offset = numbering == receiver->sequences.end() ? 0 : numbering->second.offset;
        const uint16_t own = (uint16_t)(sequence - offset);
        const Delayed* kept = ring->second[own % kResendPackets].get();
        if (!kept || kept->header.sequenceNumber != own)
            return false;
        const Source* src = nullptr;
        Leg* s = Find(conferenceId, &src);
        std::shared_ptr<Leg> rl;
        for (auto& l : legs_)
            if (l.get() == receiver)
                rl = l;
        if (!s || !rl || rl->removed || !rl->mediaBuilt || !rl->wanted.count(conferenceId))
            return true;
        KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&rl->media, KemMediaTypeVideo);
        const int pt = MapPayloadType(s, rl.get(), KemMediaTypeVideo, kept->header.payloadType);
        if (!c || !KemMediaConnectionHasRemoteParameters(c) || pt < 0)
            return true;
        ++rl->nacksPassed;
        if (lossPercent_ > 0 && std::uniform_real_distribution<double>(0, 100)(random_) < lossPercent_)
            return true;
        KemRtpHeader h;
        if (!KemRtpHeaderConstructCopy(&h, &kept->header))
            return true;
        h.ssrc = conferenceId;
        h.payloadType = (uint8_t)pt;
        h.sequenceNumber = sequence;
        h.extension = false;
        if (delayMs_ > 0)
            Delay(rl, KemMediaTypeVideo, &h, &kept->payload, kept->size, kept->frame);
        else
        {
            const KemTime now = KemTimerManagerGetCurrentTime(KemSocketTimerLoopGetTimerService(&loop_));
            KemDataBuffer own;
            if (KemDataBufferConstructCopy(&own, &kept->payload))
            {
                if (KemDataBufferMakeUnique(&own) &&
                    KemMediaConnectionSendRtp(c, &h, nullptr, &own, now, 0, &rl->media.aba, nullptr))
                    rl->tx[KemMediaTypeVideo].Add(kept->size, kept->frame);
                KemDataBufferDestruct(&own);
            }
        }
        KemRtpHeaderDestruct(&h);
        return true;
    }

    // A packet held back by the impairment: sent to its leg at its time.
    struct Delayed
    {
        std::shared_ptr<Leg> leg;
        uint32_t type = 0;
        KemRtpHeader header{};
        KemDataBuffer payload{};
        uint64_t size = 0;
        bool frame = false;
        bool built = false;
        Delayed() = default;
        Delayed(const Delayed&) = delete;
        Delayed& operator=(const Delayed&) = delete;
        ~Delayed()
        {
            if (built)
            {
                KemRtpHeaderDestruct(&header);
                KemDataBufferDestruct(&payload);
            }
        }
    };

    // Under lock_.
    void Delay(const std::shared_ptr<Leg>& leg, uint32_t type, const KemRtpHeader* h, const KemDataBuffer* payload,
               uint64_t size, bool frame)
    {
        auto d = std::make_unique<Delayed>();
        if (!KemRtpHeaderConstructCopy(&d->header, h))
            return;
        if (!KemDataBufferConstructCopy(&d->payload, payload) || !KemDataBufferMakeUnique(&d->payload))
        {
            KemRtpHeaderDestruct(&d->header);
            return;
        }
        d->built = true;
        d->leg = leg;
        d->type = type;
        d->size = size;
        d->frame = frame;
        const int spread = std::uniform_int_distribution<int>(-jitterMs_, jitterMs_)(random_);
        const KemTime due = KemTimerManagerGetCurrentTime(KemSocketTimerLoopGetTimerService(&loop_)) +
                            (KemTime)(delayMs_ + spread) * KEM_TIME_NS_PER_MS;
        delayed_.emplace(due, std::move(d));
        if (!KemTimerPending(impairTimer_))
            KemTimerStart(impairTimer_, (KemTime)(delayMs_ + spread) * KEM_TIME_NS_PER_MS);
    }

    static void SendDelayed(KemTimer* timer, void* data)
    {
        Forwarder* f = static_cast<Forwarder*>(data);
        std::lock_guard<std::mutex> g(f->lock_);
        const KemTime now = KemTimerManagerGetCurrentTime(KemSocketTimerLoopGetTimerService(&f->loop_));
        while (!f->delayed_.empty() && f->delayed_.begin()->first <= now)
        {
            std::unique_ptr<Delayed> d = std::move(f->delayed_.begin()->second);
            f->delayed_.erase(f->delayed_.begin());
            Leg* r = d->leg.get();
            if (r->removed || !r->mediaBuilt)
                continue;
            KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&r->media, d->type);
            if (!c || !KemMediaConnectionHasRemoteParameters(c))
                continue;
            if (KemMediaConnectionSendRtp(c, &d->header, nullptr, &d->payload, now, 0, &r->media.aba, nullptr))
                r->tx[d->type].Add(d->size, d->frame);
        }
        if (!f->delayed_.empty())
            KemTimerStart(timer, std::max<KemTime>(f->delayed_.begin()->first - now, KEM_TIME_NS_PER_MS));
    }

    // Whether the sender's audio is passed on now (--speakers; under the lock): the one-byte
    // elements of the header's extension, the energy being the one of one data byte (flag bit 7,
    // the level in -dBov below it).
    static bool Speaks(Forwarder* f, Leg* s, const KemRtpHeader* header)
    {
        int level = -1;
        if (header->extension && header->extensionProfile == 0xBEDE && header->extensionData.data)
        {
            const uint8_t* d = header->extensionData.data;
            const uint32_t n = header->extensionData.length;
            for (uint32_t i = 0; i < n;)
            {
                if (d[i] == 0)
                {
                    ++i;
                    continue;
                }
                const uint32_t id = d[i] >> 4, length = (d[i] & 0x0Fu) + 1;
                if (id == 15 || i + 1 + length > n)
                    break;
                if (length == 1)
                    level = d[i + 1] & 0x7F;
                i += 1 + length;
            }
        }
        if (level < 0)
            return true;
        const int64_t now = SteadyNs();
        if ((uint32_t)level < f->speakers_)
            s->speaksUntil = now + 1000000000LL;
        return now < s->speaksUntil;
    }

    // A receiver's request for a forwarded source, passed to its sender.
    template <class Send, class Counter>
    static bool ToSender(void* ud, uint32_t sourceId, Send send, Counter counter)
    {
        Forwarder* f = Self();
        if (!f)
            return true;
        std::lock_guard<std::mutex> g(f->lock_);
        const Source* src = nullptr;
        Leg* s = f->Find(sourceId, &src);
        if (!s || s == ud || !s->mediaBuilt)
            return true;
        if (KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&s->media, src->type))
            if (send(c, src->id))
                ++*counter(static_cast<Leg*>(ud));
        return true;
    }
    static bool OnNack(KemClientMediaSession*, uint32_t sourceId, uint16_t sequence, void* ud)
    {
        if (Forwarder* f = Self())
            if (f->Resend(static_cast<Leg*>(ud), sourceId, sequence))
                return true;
        return ToSender(
            ud, sourceId,
            [sequence, sourceId, ud](KemMediaConnection* c, uint32_t ssrc) {
                // Back to the sender's own numbers (the lock is held).
                const auto& sequences = static_cast<Leg*>(ud)->sequences;
                auto q = sequences.find(sourceId);
                const uint16_t own = q == sequences.end() ? sequence : (uint16_t)(sequence - q->second.offset);
                return KemMediaConnectionSendNack(c, ssrc, own);
            },
            [](Leg* l) { return &l->nacksPassed; });
    }
    // A member whose sources are all muted sends no RTP, only its reports: as a router does, they
    // keep it in the conference. A BYE is a member leaving, not one still there.
    static void OnRtcp(KemClientMediaSession*, uint32_t, const KemRtcpSubpacket* subpacket, void* ud)
    {
        Leg* s = static_cast<Leg*>(ud);
        if (!s || !subpacket || (subpacket->packetType != KemRtcpTypeSr && subpacket->packetType != KemRtcpTypeRr))
            return;
        ++s->reports;
        s->lastHeard = SteadyNs();
    }

    static bool OnFir(KemClientMediaSession*, uint32_t sourceId, void* ud)
    {
        return ToSender(
            ud, sourceId, [](KemMediaConnection* c, uint32_t ssrc) { return KemMediaConnectionSendFir(c, ssrc); },
            [](Leg* l) { return &l->firsPassed; });
    }

    void PrintStats(Leg* l)
    {
        std::string wants, ready, passed, gaps, display;
        {
            std::lock_guard<std::mutex> g(lock_);
            gaps = l->audioGaps.Form();
            display = l->display;
            passed = " passed fir " + std::to_string(l->firsPassed) + " nack " + std::to_string(l->nacksPassed);
            for (uint32_t id : l->wanted)
                wants += (wants.empty() ? "" : ",") + std::to_string(id);
            for (uint32_t t = 0; l->mediaBuilt && t < 2; ++t)
            {
                KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&l->media, t);
                ready += c && KemMediaConnectionIsReady(c) ? "1" : "0";
            }
        }
        KemPeerPrint("forward-stats " + std::to_string(l->member) + " " + l->uri + " rx video " + l->rx[0].Form() +
                     " audio " + l->rx[1].Form() + " tx video " + l->tx[0].Form() + " audio " + l->tx[1].Form() +
                     " wants " + (wants.empty() ? "-" : wants) + " ready " + (ready.empty() ? "-" : ready) + passed +
                     " reports " + std::to_string(l->reports.load()) + " audio-gaps " + gaps + " name " + display);
    }

    Hooks hooks_;
    uint32_t maxMembers_ = 16, bandwidth_ = 4000000;
    std::string mediaAddress_;
    int64_t watchdogMs_ = 0;
    uint32_t dropVideo_ = 0;
    // The impairment (SetImpairment), under lock_: the packets held back by their times.
    double lossPercent_ = 0;
    int delayMs_ = 0, jitterMs_ = 0;
    std::mt19937 random_{1};
    std::multimap<KemTime, std::unique_ptr<Delayed>> delayed_;
    KemTimer* impairTimer_ = nullptr;
    // Resending (SetResend), under lock_: each source's last video packets by sequence number.
    static constexpr uint32_t kResendPackets = 512;
    bool resend_ = false;
    std::map<uint32_t, std::vector<std::unique_ptr<Delayed>>> resendCache_;
    uint32_t speakers_ = 0;
    int joinDelayMs_ = 0;
    int modules_ = 0;
    bool loopBuilt_ = false, udpBuilt_ = false, factoryBuilt_ = false;
    KemSocketTimerLoop loop_{};
    KemUdpTransport udp_{};
    SrtpFactory factory_{};
    std::mutex lock_; // the legs and everything in them but the counters
    std::vector<std::shared_ptr<Leg>> legs_; // in arrival order
    std::mutex tasksLock_;
    std::condition_variable tasksCv_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    std::thread worker_;
};

} // namespace conference_forward

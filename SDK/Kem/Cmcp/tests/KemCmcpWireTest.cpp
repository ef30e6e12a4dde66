// CMCP notifies as they leave a real transport: a member and a conference server, each a
// SCIP stack on a loopback UDP socket, talk through a small forwarder in the test that keeps
// every datagram. An independent reader (libxml2) unwraps what the server sent layer by
// layer: the packet envelope, the SCIP commands document in its request, the "CMCP"
// generic command, the CMCP packet it carries, the CMCP commands document in that packet's
// request, the notify, and finally the package document, which must be exactly the text the
// conference side's writer produced.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Cmcp/KemCmcpMember.h"
#include "Cmcp/KemCmcpMembership.h"
#include "Cmcp/KemCmcpNotifyBuilder.h"
#include "Cmcp/KemCmcpStack.h"
#include "KemCmcpTestSupport.h"
#include "Signaling/KemScipSessionDialog.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemTransportManager.h"
#include "Xml/testing/KemLibXml2.h"
#include "tests/peers/confpeer/KemCmcpNode.h"

namespace
{
using cmcp_test::NoPackages;
using cmcp_test::ServerApplication;
using scip_session_test::Caps;
using scip_session_test::Eventually;
using scip_session_test::RecordingListener;

// Two loopback UDP sockets between the member's stack (A) and the server's (B): A sends to
// the first, which passes the datagram on from the second to B; B answers the second, whose
// datagrams go on from the first to A. Every datagram is kept with its direction.
class UdpForwarder
{
  public:
    struct Datagram
    {
        bool towardA;
        std::string bytes;
    };

    bool Start(uint16_t portA, uint16_t portB)
    {
        portA_ = portA;
        portB_ = portB;
        if (!Open(&facingA_, &portFacingA_) || !Open(&facingB_, &portFacingB_))
            return false;
        running_ = true;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    ~UdpForwarder()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        for (int fd : {facingA_, facingB_})
            if (fd >= 0)
                close(fd);
    }
    uint16_t portFacingA() const { return portFacingA_; }
    std::vector<Datagram> Taken()
    {
        std::lock_guard<std::mutex> g(m_);
        return datagrams_;
    }

  private:
    static bool Open(int* fd, uint16_t* port)
    {
        *fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (*fd < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        *port = ntohs(a.sin_port);
        return true;
    }
    static void SendTo(int fd, uint16_t port, const char* data, size_t length)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        (void)sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    void Run()
    {
        std::vector<char> buffer(65536);
        while (running_)
        {
            pollfd fds[2] = {{facingA_, POLLIN, 0}, {facingB_, POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i)
            {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    continue;
                const bool towardA = i == 1;
                {
                    std::lock_guard<std::mutex> g(m_);
                    datagrams_.push_back({towardA, std::string(buffer.data(), (size_t)n)});
                }
                if (towardA)
                    SendTo(facingA_, portA_, buffer.data(), (size_t)n);
                else
                    SendTo(facingB_, portB_, buffer.data(), (size_t)n);
            }
        }
    }

    int facingA_ = -1, facingB_ = -1;
    uint16_t portFacingA_ = 0, portFacingB_ = 0, portA_ = 0, portB_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<Datagram> datagrams_;
};

// The member's listener: events as lines, under a lock (they come on the loop thread).
struct Events : scip_session_test::ListenerPart<KemCmcpMembershipListener>, scip_session_test::EventLines
{
    Events() { base.ops = &kOps; }
    static void Add(KemCmcpMembershipListener* l, const std::string& line)
    {
        Of<Events>(l)->EventLines::Add(line);
    }
    bool Has(const std::string& line) { return Count(line) > 0; }
    static void JoinResult(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, uint32_t code)
    {
        Add(l, "JoinResult(" + std::to_string(code) + ")");
    }
    static void Left(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, bool ok)
    {
        Add(l, ok ? "Left(1)" : "Left(0)");
    }
    static void Removed(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, uint32_t)
    {
        Add(l, "Removed");
    }
    static void FullRoster(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*,
                           const KemVector_KemCmcpParticipant* j)
    {
        Add(l, "FullRoster(" + std::to_string(KemVector_KemCmcpParticipantSize(j)) + ")");
    }
    static void RosterChange(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*,
                             const KemVector_KemCmcpParticipant* j, const KemVector_KemCmcpParticipant*,
                             const KemVector_KemUri*)
    {
        Add(l, "RosterChange(" + std::to_string(KemVector_KemCmcpParticipantSize(j)) + ")");
    }
    static void Selected(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const KemUri*,
                         uint32_t count)
    {
        Add(l, "Selected(" + std::to_string(count) + ")");
    }
    static void FullMesh(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*,
                         const KemVector_KemMesh* added)
    {
        Add(l, "FullMesh(" + std::to_string(KemVector_KemMeshSize(added)) + ")");
    }
    static void MeshChange(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const KemVector_KemMesh*,
                           const KemVector_KemMesh*, const KemVector_KemString*)
    {
        Add(l, "MeshChange");
    }
    static constexpr KemCmcpMembershipListenerOps kOps = {
        &JoinResult, &Left, &Removed, &FullRoster, &RosterChange, &Selected, &FullMesh, &MeshChange, nullptr};
};

// The member's receiver of CMCP generic commands: keeps each packet text, then hands it to
// the member's CMCP stack.
struct Tap
{
    KemCmcpSignalingStack* stack = nullptr;
    std::mutex m;
    std::vector<std::string> packets;
    static void Receive(void* context, KemScipSessionHandle* session, const char* content, uint32_t length)
    {
        Tap* self = static_cast<Tap*>(context);
        {
            std::lock_guard<std::mutex> g(self->m);
            self->packets.emplace_back(content, length);
        }
        KemCmcpSignalingStackCmcpReceiver(self->stack, session, content, length);
    }
    std::vector<std::string> Packets()
    {
        std::lock_guard<std::mutex> g(m);
        return packets;
    }
};

// The conference: accepts every join at once and gives its roster, selection and mesh to
// each new subscriber.
struct Conference : ServerApplication
{
    Conference() : ServerApplication(&kOps) {}
    static int OnJoinRequest(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m,
                             KemScipSessionHandle*, const char*, const char*)
    {
        ServerApplication::Self<Conference>(l)->Hold(m);
        EXPECT_TRUE(KemCmcpServerMemberAccept(m));
        return 1;
    }
    static bool GetRoster(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*,
                          KemVector_KemCmcpParticipant* out);
    static bool GetSelected(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*, KemVector_KemUri* out);
    static bool GetFoci(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*, KemVector_KemMesh* out);
    static constexpr KemCmcpServerMemberListenerOps kOps = {
        &OnJoinRequest, nullptr, nullptr,    nullptr,      nullptr,  nullptr, nullptr,
        nullptr,        nullptr, &GetRoster, &GetSelected, &GetFoci, nullptr};
};

const char kConference[] = "scip:conf@127.0.0.1";

} // namespace

namespace
{

KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// The conference's state: names that need escaping on every layer, sources of each kind.
void FillRoster(KemVector_KemCmcpParticipant* out)
{
    const char* people[][2] = {{"scip:ann@127.0.0.1", "Ann & \"Co\" <main>"},
                               {"scip:bob@127.0.0.1", "B\xC3\xB6"
                                                      "b's room"},
                               {"scip:cid@127.0.0.1", "Cid"}};
    uint32_t id = 1;
    for (const auto& p : people)
    {
        KemCmcpParticipant x;
        KemCmcpParticipantConstructCStr(&x, p[0], p[1], out->allocator);
        for (uint32_t type : {(uint32_t)KemMediaTypeVideo, (uint32_t)KemMediaTypeAudio})
        {
            KemMediaSource s;
            KemMediaSourceConstruct(&s, (KemMediaType)type, id++, out->allocator);
            s.enabled = 1;
            KemStringAssignCStr(&s.name, type == KemMediaTypeVideo ? "camera <front>" : "mic & line");
            KemCmcpParticipantAddSource(&x, &s);
            KemMediaSourceDestruct(&s);
        }
        KemVector_KemCmcpParticipantPushBack(out, &x);
        KemCmcpParticipantDestruct(&x);
    }
}

void FillSelected(KemVector_KemUri* out)
{
    for (const char* u : {"scip:bob@127.0.0.1", "scip:ann@127.0.0.1"})
    {
        KemUri uri;
        KemUriConstructCStr(&uri, u, out->allocator);
        KemVector_KemUriPushBack(out, &uri);
        KemUriDestruct(&uri);
    }
}

void FillMeshes(KemVector_KemMesh* out)
{
    KemMesh mesh;
    KemMeshConstruct(&mesh, "mesh-7", out->allocator);
    KemMeshSetGateway(&mesh, "scip:gw@127.0.0.1");
    KemVector_KemString contacts;
    KemVector_KemStringConstructDefault(&contacts, out->allocator);
    KemString c;
    KemStringConstructCStr(&c, "scip:focus1@127.0.0.1;transport=UDP", out->allocator);
    KemVector_KemStringPushBack(&contacts, &c);
    KemStringDestruct(&c);
    KemMeshMember member;
    KemMeshMemberConstruct(&member, "focus-1", &contacts, "Focus <1> & co", out->allocator);
    KemMeshAddMember(&mesh, &member);
    KemMeshMemberDestruct(&member);
    KemVector_KemStringDestruct(&contacts);
    KemVector_KemMeshPushBack(out, &mesh);
    KemMeshDestruct(&mesh);
}

bool Conference::GetRoster(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*,
                           KemVector_KemCmcpParticipant* out)
{
    FillRoster(out);
    return true;
}
bool Conference::GetSelected(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*, KemVector_KemUri* out)
{
    FillSelected(out);
    return true;
}
bool Conference::GetFoci(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*, KemVector_KemMesh* out)
{
    FillMeshes(out);
    return true;
}

std::string Take(KemString* s)
{
    std::string text(KemStringGetCStr(s), s->length);
    KemStringDestruct(s);
    return text;
}

// The member (A) and the conference (B), each a CMCP endpoint on a loopback UDP socket, with
// an active SCIP session from A to B through the forwarder. A's CMCP packets pass the tap.
class CmcpWire : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(na_.Start("UDP", "member"));
        ASSERT_TRUE(nb_.Start("UDP", "conf"));
        ASSERT_TRUE(forwarder_.Start(na_.port(), nb_.port()));
        KemCmcpSignalingStackSetMemberListener(nb_.cmcp(), &conference_.base);
        KemCmcpSignalingStackSetSubscriberListener(nb_.cmcp(), &packages_.base);
        tap_.stack = na_.cmcp();
        KemScipSessionHostSetCmcpReceiver(na_.host(), &Tap::Receive, &tap_);

        // The member's session toward the server's URI, sent to the forwarder.
        KemTransport* udp = KemTransportManagerGetTransport(KemTransportManagerGetDefault(), "UDP");
        ASSERT_NE(udp, nullptr);
        const std::string via = "127.0.0.1:" + std::to_string(forwarder_.portFacingA());
        KemTransportAddress address;
        ASSERT_NE(KemTransportAddressConstructFromString(&address, udp, via.c_str(), (uint32_t)via.size()),
                  nullptr);
        KemScipSessionHostSetDefaultListener(nb_.host(), &lb_.base);
        session_ = KemScipSessionCreate(na_.host(), nb_.scip().uri().c_str(), &address, &la_.base);
        KemTransportAddressDestruct(&address);
        ASSERT_NE(session_, nullptr);
        Caps ca(100), cb(200);
        KemScipSessionSetLocalCapabilities(session_, &ca.c);
        ASSERT_TRUE(KemScipSessionInitiate_(session_, nullptr));
        ASSERT_TRUE(lb_.WaitFor("Initiated(0,0)"));
        ASSERT_NE(lb_.session, nullptr);
        ASSERT_TRUE(KemScipSessionSetLocalCapabilities(lb_.session, &cb.c));
        ASSERT_TRUE(la_.WaitFor("RemoteUpdated(answer)"));
        ASSERT_TRUE(KemScipSessionAccept_(lb_.session));
        ASSERT_TRUE(la_.WaitFor("Accepted"));
    }
    // The SCIP stacks stop first: every generic command still on its way ends there, and
    // reports to the CMCP tunnel it came from while the CMCP stacks still exist. Then each
    // node takes its CMCP stack down before its session host, and the host before its SCIP
    // stack.
    void TearDown() override
    {
        if (membership_)
        {
            KemCmcpMembershipClose(membership_);
            KemCmcpMembershipRelease(membership_);
        }
        if (session_)
            KemScipSessionStop(session_);
        if (lb_.session)
            KemScipSessionStop(lb_.session);
        na_.scip().StopStack();
        nb_.scip().StopStack();
        conference_.Release();
        if (session_)
            KemScipSessionRelease(session_);
        if (lb_.session)
            KemScipSessionRelease(lb_.session);
        lb_.session = nullptr;
        na_.Stop();
        nb_.Stop();
    }

    KemCmcpNode na_, nb_;
    UdpForwarder forwarder_;
    Tap tap_;
    Conference conference_;
    NoPackages packages_;
    RecordingListener la_, lb_;
    KemScipSessionHandle* session_ = nullptr;
    Events events_;
    KemCmcpMembershipHandle* membership_ = nullptr;
};

// One notify as the independent reader sees it at the bottom of the layers.
struct WireNotify
{
    std::string resource, package, eTag, event;
};

xmlNode* Root(const KemLibXmlDoc& doc)
{
    return doc ? xmlDocGetRootElement(doc.get()) : nullptr;
}

std::string Name(xmlNode* node)
{
    return node ? reinterpret_cast<const char*>(node->name) : "";
}

std::string Attribute(xmlNode* node, const char* name)
{
    std::string value;
    return KemLibXmlAttribute(node, name, &value) ? value : "(none)";
}

// The request items of a packet envelope with the commands document each carries, read
// by libxml2 from the item's element (the body travels as XML inside the envelope).
void ForEachRequestBody(const std::string& packet, const char* commandsVersion,
                        const std::function<void(xmlNode*)>& f)
{
    std::string error;
    KemLibXmlDoc doc = KemLibXmlRead(packet, &error);
    ASSERT_TRUE(doc) << error << "\n" << packet;
    xmlNode* root = Root(doc);
    ASSERT_EQ(Name(root), "packet");
    EXPECT_EQ(Attribute(root, "version"), "2");
    for (xmlNode* item = root->children; item; item = item->next)
    {
        if (item->type != XML_ELEMENT_NODE || Name(item) != "request")
            continue;
        xmlNode* commands = KemLibXmlChild(item, "commands");
        ASSERT_NE(commands, nullptr) << packet;
        EXPECT_EQ(Attribute(commands, "version"), commandsVersion);
        f(commands);
    }
}

// The CMCP packets a datagram carries: the content of its "CMCP" generic commands, as
// libxml2 decodes it.
std::vector<std::string> CmcpPacketsIn(const std::string& datagram)
{
    std::vector<std::string> out;
    auto each = [&](xmlNode* scipCommands)
    {
        for (xmlNode* command = scipCommands->children; command; command = command->next)
        {
            xmlNode* generic = KemLibXmlChild(command, "genCmd");
            if (generic && Attribute(generic, "protocol") == "CMCP")
                out.push_back(KemLibXmlText(KemLibXmlChild(generic, "cnt")));
        }
    };
    ForEachRequestBody(datagram, "1", each);
    return out;
}

// The notifies of a CMCP packet's requests.
std::vector<WireNotify> NotifiesIn(const std::string& cmcpPacket)
{
    std::vector<WireNotify> out;
    auto each = [&](xmlNode* cmcpCommands)
    {
        for (xmlNode* c = cmcpCommands->children; c; c = c->next)
        {
            xmlNode* notify = KemLibXmlChild(c, "noti");
            if (!notify)
                continue;
            WireNotify n;
            n.resource = KemLibXmlText(KemLibXmlChild(notify, "rsrc"));
            n.package = KemLibXmlText(KemLibXmlChild(notify, "pkg"));
            n.eTag = KemLibXmlText(KemLibXmlChild(notify, "et"));
            n.event = KemLibXmlText(KemLibXmlChild(notify, "evt"));
            out.push_back(n);
        }
    };
    ForEachRequestBody(cmcpPacket, "5", each);
    return out;
}

// The package documents the conference side writes for this test's conference state.
std::string RosterText()
{
    KemVector_KemCmcpParticipant roster;
    KemVector_KemCmcpParticipantConstructDefault(&roster, Alloc());
    FillRoster(&roster);
    KemString text;
    KemStringConstructDefault(&text, Alloc());
    EXPECT_TRUE(KemCmcpBuildRosterNotify(&roster, &text));
    KemVector_KemCmcpParticipantDestruct(&roster);
    return Take(&text);
}

std::string SelectedText()
{
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, Alloc());
    FillSelected(&uris);
    KemString text;
    KemStringConstructDefault(&text, Alloc());
    EXPECT_TRUE(KemCmcpBuildSelectedParticipantsNotify(kConference, &uris, &text));
    KemVector_KemUriDestruct(&uris);
    return Take(&text);
}

std::string MeshText()
{
    KemVector_KemMesh meshes;
    KemVector_KemMeshConstructDefault(&meshes, Alloc());
    FillMeshes(&meshes);
    KemString text;
    KemStringConstructDefault(&text, Alloc());
    EXPECT_TRUE(KemCmcpBuildMeshNotify(&meshes, nullptr, nullptr, true, &text));
    KemVector_KemMeshDestruct(&meshes);
    return Take(&text);
}

// The change of the test: Dee joins, Ann renames herself, Cid leaves.
struct Change
{
    KemVector_KemCmcpParticipant joined, updated;
    KemVector_KemUri left;
    Change()
    {
        KemVector_KemCmcpParticipantConstructDefault(&joined, Alloc());
        KemVector_KemCmcpParticipantConstructDefault(&updated, Alloc());
        KemVector_KemUriConstructDefault(&left, Alloc());
        KemCmcpParticipant p;
        KemCmcpParticipantConstructCStr(&p, "scip:dee@127.0.0.1",
                                        "D\xC3\xA9"
                                        "e ]]> &amp;",
                                        Alloc());
        KemVector_KemCmcpParticipantPushBack(&joined, &p);
        KemCmcpParticipantDestruct(&p);
        KemCmcpParticipantConstructCStr(&p, "scip:ann@127.0.0.1", "Ann </dt>", Alloc());
        KemVector_KemCmcpParticipantPushBack(&updated, &p);
        KemCmcpParticipantDestruct(&p);
        KemUri cid;
        KemUriConstructCStr(&cid, "scip:cid@127.0.0.1", Alloc());
        KemVector_KemUriPushBack(&left, &cid);
        KemUriDestruct(&cid);
    }
    ~Change()
    {
        KemVector_KemUriDestruct(&left);
        KemVector_KemCmcpParticipantDestruct(&updated);
        KemVector_KemCmcpParticipantDestruct(&joined);
    }
    std::string Text()
    {
        KemString text;
        KemStringConstructDefault(&text, Alloc());
        EXPECT_TRUE(KemCmcpBuildRosterChangeNotify(&joined, &updated, &left, &text));
        return Take(&text);
    }
};

// A package document as libxml2 reads it: its root, and the display texts of its entries.
std::string Describe(const std::string& document)
{
    std::string error;
    KemLibXmlDoc doc = KemLibXmlRead(document, &error);
    if (!doc)
        return "unreadable: " + error;
    xmlNode* root = Root(doc);
    std::string out = Name(root) + " status=" + Attribute(root, "status");
    for (xmlNode* p = root->children; p; p = p->next)
        if (p->type == XML_ELEMENT_NODE && Name(p) == "p")
            out += " [" + KemLibXmlText(KemLibXmlChild(p, "dt")) + "|" +
                   KemLibXmlText(KemLibXmlChild(p, "evt")) + "]";
    return out;
}

TEST_F(CmcpWire, NotifiesReadByAnIndependentReaderThroughEveryLayer)
{
    membership_ =
        KemCmcpSignalingStackCreateMembership(na_.cmcp(), kConference, session_, &events_.base, "mesh-7");
    ASSERT_NE(membership_, nullptr);
    ASSERT_TRUE(KemCmcpMembershipJoin(membership_));
    ASSERT_TRUE(Eventually(
        [&] {
            return events_.Has("FullRoster(3)") && events_.Has("Selected(2)") && events_.Has("FullMesh(1)");
        }));
    KemCmcpServerMemberHandle* member = conference_.Held();
    ASSERT_NE(member, nullptr);
    Change change;
    ASSERT_TRUE(KemCmcpServerMemberNotifyRosterChange(member, &change.joined, &change.updated, &change.left));
    ASSERT_TRUE(Eventually([&] { return events_.Has("RosterChange(1)"); }));
    ASSERT_TRUE(KemCmcpMembershipLeave(membership_));
    ASSERT_TRUE(Eventually([&] { return events_.Has("Left(1)"); }));

    // The CMCP packets toward the member, read by libxml2 out of the datagrams, are the ones
    // the member's SCIP session handed to its CMCP stack (a retransmitted datagram repeats
    // some: they are folded). A datagram still on its way to the member is waited for.
    std::vector<std::string> packets;
    size_t fromServer = 0;
    auto collect = [&]
    {
        packets.clear();
        fromServer = 0;
        for (const UdpForwarder::Datagram& d : forwarder_.Taken())
        {
            if (!d.towardA)
                continue;
            ++fromServer;
            for (const std::string& p : CmcpPacketsIn(d.bytes))
                if (std::find(packets.begin(), packets.end(), p) == packets.end())
                    packets.push_back(p);
        }
        return packets.size() == tap_.Packets().size();
    };
    EXPECT_TRUE(Eventually(collect));
    EXPECT_EQ(packets, tap_.Packets());
    std::vector<WireNotify> notifies;
    for (const std::string& p : packets)
        for (const WireNotify& n : NotifiesIn(p))
            notifies.push_back(n);
    ASSERT_GT(fromServer, 0u);
    // A retransmitted datagram carries the same notify again: repeats are folded. The
    // package name is the one the member subscribed with.
    std::map<std::string, std::vector<std::string>> byPackage;
    for (const WireNotify& n : notifies)
    {
        EXPECT_EQ(n.resource, kConference);
        EXPECT_EQ(n.eTag, "minbbZvqf");
        std::vector<std::string>& texts = byPackage[n.package];
        if (std::find(texts.begin(), texts.end(), n.event) == texts.end())
            texts.push_back(n.event);
    }
    const std::string roster = RosterText(), change2 = change.Text();
    EXPECT_EQ(byPackage["participant"], (std::vector<std::string>{roster, change2}));
    EXPECT_EQ(byPackage["selectedparticipant"], std::vector<std::string>{SelectedText()});
    EXPECT_EQ(byPackage["mesh"], std::vector<std::string>{MeshText()});
    EXPECT_EQ(byPackage.size(), 3u);
    // What the escaping of four layers gave back, as the independent reader decodes it.
    EXPECT_EQ(Describe(roster), "content status=full [Ann & \"Co\" <main>|join] [B\xC3\xB6"
                                "b's room|join] [Cid|join]");
    EXPECT_EQ(Describe(change2), "content status=partial [D\xC3\xA9"
                                 "e ]]> &amp;|join] [Ann </dt>|update] "
                                 "[scip:cid@127.0.0.1|leave]");
}


// A golden document with "{*}" where a value of the run stands (a URI with its tag, a
// dialog or transaction number), as a regular expression: the rest must match byte for
// byte.
std::regex Golden(const std::string& text)
{
    std::string re;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text.compare(i, 3, "{*}") == 0)
        {
            re += "([^\"<>]*)";
            i += 2;
        }
        else
        {
            if (std::string("\\^$.|?*+()[]{}").find(text[i]) != std::string::npos)
                re += '\\';
            re += text[i];
        }
    }
    return std::regex(re);
}

// The CMCP packets one side sent, unwrapped from their SCIP layers by libxml2, repeats of a
// retransmitted datagram folded.
std::vector<std::string> CmcpPacketsToward(const std::vector<UdpForwarder::Datagram>& datagrams, bool towardA)
{
    std::vector<std::string> out;
    for (const UdpForwarder::Datagram& d : datagrams)
        if (d.towardA == towardA)
            for (const std::string& p : CmcpPacketsIn(d.bytes))
                if (std::find(out.begin(), out.end(), p) == out.end())
                    out.push_back(p);
    return out;
}

// The first packet holding the item the golden expression describes; its captures in match.
bool FindItem(const std::vector<std::string>& packets, const std::regex& item, std::string* packet,
              std::smatch* match)
{
    for (const std::string& p : packets)
        if (std::regex_search(p, *match, item))
        {
            *packet = p;
            // The match refers into the packet text: search again in the kept copy.
            return std::regex_search(*packet, *match, item);
        }
    return false;
}

// A join, the conference's accept, and the replies to both, as the member's and the
// conference's CMCP stacks put them on the wire: the commands and replies documents in
// compact form without namespace (version 5), inside the packet envelope (version 2). The
// documents are written out by hand from the message definitions; only the URIs with their
// tags and the dialog and transaction numbers of the run are left open, and those must agree
// across the exchange.
TEST_F(CmcpWire, JoinAcceptAndTheirRepliesAreTheGoldenDocumentsOnTheWire)
{
    membership_ =
        KemCmcpSignalingStackCreateMembership(na_.cmcp(), kConference, session_, &events_.base, "mesh-7");
    ASSERT_NE(membership_, nullptr);
    ASSERT_TRUE(KemCmcpMembershipJoin(membership_));
    ASSERT_TRUE(Eventually([&] { return events_.Has("FullRoster(3)"); }));

    std::string packet;
    std::smatch m;
    // The member's join: the whole packet.
    const std::regex join = Golden("<packet srcUri=\"{*}\" dstUri=\"{*}\" version=\"2\">"
                                   "<request transactionId=\"{*}\">"
                                   "<commands version=\"5\"><from>{*}</from>"
                                   "<command><dialogId><local>{*}</local></dialogId>"
                                   "<cJoin><c>scip:conf@127.0.0.1</c><mid>mesh-7</mid></cJoin></command>"
                                   "</commands>"
                                   "</request></packet>");
    std::vector<std::string> toServer, toMember;
    ASSERT_TRUE(Eventually([&] {
        toServer = CmcpPacketsToward(forwarder_.Taken(), false);
        for (const std::string& p : toServer)
            if (p.find("<cJoin>") != std::string::npos)
                return true;
        return false;
    }));
    std::string joinPacket;
    for (const std::string& p : toServer)
        if (p.find("<cJoin>") != std::string::npos)
            joinPacket = p;
    ASSERT_TRUE(std::regex_match(joinPacket, m, join)) << joinPacket;
    const std::string memberUri = m[1], serverUri = m[2], joinTransaction = m[3], memberLocal = m[5];
    // The commands name their sender without the tag the member's envelope carries.
    EXPECT_EQ(memberUri.rfind(m[4].str() + ";tag=", 0), 0u) << memberUri << " from " << m[4];

    // Everything the conference sent the member comes from the URI the member sent to, to
    // the member's URI with its tag.
    toMember = CmcpPacketsToward(forwarder_.Taken(), true);
    ASSERT_FALSE(toMember.empty());
    const std::string header = "<packet srcUri=\"" + serverUri + "\" dstUri=\"" + memberUri + "\" version=\"2\">";
    for (const std::string& p : toMember)
        EXPECT_EQ(p.rfind(header, 0), 0u) << p;

    // The conference's reply to the join: the member's dialog, the conference's new one.
    const std::regex joinReply = Golden("<response transactionId=\"" + joinTransaction +
                                        "\">"
                                        "<replies version=\"5\"><from>{*}</from>"
                                        "<reply result=\"200\"><dialogId><local>" +
                                        memberLocal +
                                        "</local><remote>{*}</remote></dialogId></reply>"
                                        "</replies>"
                                        "</response>");
    ASSERT_TRUE(FindItem(toMember, joinReply, &packet, &m)) << testing::PrintToString(toMember);
    const std::string serverLocal = m[2];

    // The conference's accept, from its dialog to the member's, with an empty body.
    const std::regex accept = Golden("<request transactionId=\"{*}\">"
                                     "<commands version=\"5\"><from>{*}</from>"
                                     "<command><dialogId><local>" +
                                     serverLocal + "</local><remote>" + memberLocal +
                                     "</remote></dialogId>"
                                     "<cAcc></cAcc></command>"
                                     "</commands>"
                                     "</request>");
    ASSERT_TRUE(FindItem(toMember, accept, &packet, &m)) << testing::PrintToString(toMember);
    const std::string acceptTransaction = m[1];

    // The member's reply to the accept repeats the dialog of the accept's sender as the
    // member knows it.
    const std::regex acceptReply = Golden("<response transactionId=\"" + acceptTransaction +
                                          "\">"
                                          "<replies version=\"5\"><from>{*}</from>"
                                          "<reply result=\"200\"><dialogId><local>" +
                                          serverLocal + "</local><remote>" + memberLocal +
                                          "</remote></dialogId></reply>"
                                          "</replies>"
                                          "</response>");
    ASSERT_TRUE(Eventually([&] {
        toServer = CmcpPacketsToward(forwarder_.Taken(), false);
        return FindItem(toServer, acceptReply, &packet, &m);
    })) << testing::PrintToString(toServer);
}

} // namespace

// A whole membership under failing allocations: join, the subscriptions and notifies that
// follow the accept, selection commands, a roster change from the server and leave, run
// over two SCIP stacks in virtual time with the N-th allocation of one side's CMCP stack
// failing, for N = 1, 2, ... until a run no longer meets a failure. The client side walks
// the membership and its subscriptions, the server side the server member and its
// subscribers. Every run must end cleanly: each operation that reported success ends with
// exactly one outcome, nothing is reported after the membership ended, every object can
// be released, and every block of the failing allocator comes back. scripts/test walks a
// sample of the failure points, scripts/soak all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "Cmcp/KemCmcpMember.h"
#include "Cmcp/KemCmcpMembership.h"
#include "KemCmcpTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "Xml/testing/KemLogSecretWatch.h"

namespace
{
using cmcp_test::NoPackages;
using cmcp_test::Recorder;
using cmcp_test::ServerApplication;
// Two SCIP stacks over tunnels with an active session from A to B, and a CMCP stack on each
// side built on the allocator given for it.
using Pair = cmcp_test::CmcpPair;

const char kConference[] = "scip:conf@server.test";

// The conference: accepts every join at once, has a roster of two, a selection of one and a mesh,
// and records what the member asks for and how it ends.
struct Conference : ServerApplication
{
    std::vector<std::string> lines;
    Conference() : ServerApplication(&kOps) {}
    static Conference* Self(KemCmcpServerMemberListener* l) { return ServerApplication::Self<Conference>(l); }
    static int OnJoinRequest(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m,
                             KemScipSessionHandle*, const char*, const char*)
    {
        Conference* self = Self(l);
        self->lines.push_back("Join");
        self->Hold(m);
        KemCmcpServerMemberAccept(m);
        return 1;
    }
    static void OnTerminated(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*, uint32_t reason)
    {
        Self(l)->lines.push_back("Terminated(" + std::to_string(reason) + ")");
    }
    static void OnSelectAudio(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*, uint32_t count)
    {
        Self(l)->lines.push_back("SelectAudio(" + std::to_string(count) + ")");
    }
    static bool OnSelectVideo(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*,
                              const KemCmcpGenerationSelection*, uint32_t count)
    {
        Self(l)->lines.push_back("SelectVideo(" + std::to_string(count) + ")");
        return true;
    }
    static bool GetRoster(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*,
                          KemVector_KemCmcpParticipant* out)
    {
        bool ok = true;
        for (const char* who : {"ann", "bob"})
        {
            const std::string uri = std::string("scip:") + who + "@x";
            KemCmcpParticipant p;
            if (!KemCmcpParticipantConstructCStr(&p, uri.c_str(), who, out->allocator))
                return false;
            ok = KemVector_KemCmcpParticipantPushBack(out, &p) && ok;
            KemCmcpParticipantDestruct(&p);
        }
        return ok;
    }
    static bool GetSelected(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*, KemVector_KemUri* out)
    {
        KemUri uri;
        if (!KemUriConstructCStr(&uri, "scip:bob@x", out->allocator))
            return false;
        const bool ok = KemVector_KemUriPushBack(out, &uri);
        KemUriDestruct(&uri);
        return ok;
    }
    static bool GetFoci(KemCmcpServerMemberListener*, KemCmcpServerMemberHandle*, KemVector_KemMesh* out)
    {
        KemMesh mesh;
        if (!KemMeshConstruct(&mesh, "mesh-1", out->allocator))
            return false;
        const bool ok = KemVector_KemMeshPushBack(out, &mesh);
        KemMeshDestruct(&mesh);
        return ok;
    }
    static void OnGeneric(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*, const char*,
                          const char*, const char* protocol, const char* content)
    {
        Self(l)->lines.push_back(std::string("Generic(") + protocol + "," + content + ")");
    }
    static constexpr KemCmcpServerMemberListenerOps kOps = {
        &OnJoinRequest, &OnTerminated, nullptr,    &OnSelectVideo, &OnSelectAudio, nullptr,   nullptr,
        nullptr,        nullptr,       &GetRoster, &GetSelected,   &GetFoci,       &OnGeneric};
};

size_t Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    return (size_t)std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l)
                                 { return l.compare(0, prefix.size(), prefix) == 0; });
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += (out.empty() ? "" : " ") + l;
    return out;
}

// One run of the exchange with the n-th allocation of the failing side failing (0: none).
// Returns whether the failure was met (false: the exchange ran without it).
bool RunExchange(bool clientFails, uint64_t n, std::vector<std::string>* clientLines,
                 std::vector<std::string>* serverLines)
{
    KemTestAllocator alloc;
    bool met = false;
    {
        KemAllocator* failing = alloc.get();
        Pair pair(clientFails ? failing : KemAllocatorGetDefault(),
                  clientFails ? KemAllocatorGetDefault() : failing);
        Conference conference;
        NoPackages packages;
        Recorder events;
        KemCmcpSignalingStackSetMemberListener(pair.b(), &conference.base);
        KemCmcpSignalingStackSetSubscriberListener(pair.b(), &packages.base);
        const KemTime second = KEM_TIME_NS_PER_S;
        const uint64_t before = alloc.Allocations();
        alloc.FailAt(n);

        KemCmcpMembershipHandle* m = KemCmcpSignalingStackCreateMembership(
            pair.a(), kConference, pair.sessionA(), &events.base, "mesh-1");
        bool joinStarted = false, leaveStarted = false;
        uint32_t stateAtLeave = 99;
        if (m)
        {
            joinStarted = KemCmcpMembershipJoin(m);
            pair.Advance(second);
            if (conference.member)
            {
                KemVector_KemCmcpParticipant joined;
                KemVector_KemCmcpParticipantConstructDefault(&joined, KemAllocatorGetDefault());
                KemCmcpParticipant cid;
                KemCmcpParticipantConstructCStr(&cid, "scip:cid@x", "cid", KemAllocatorGetDefault());
                KemVector_KemCmcpParticipantPushBack(&joined, &cid);
                KemCmcpParticipantDestruct(&cid);
                KemCmcpServerMemberNotifyRosterChange(conference.member, &joined, nullptr, nullptr);
                KemVector_KemCmcpParticipantDestruct(&joined);
                KemVector_KemUri selected;
                KemVector_KemUriConstructDefault(&selected, KemAllocatorGetDefault());
                Conference::GetSelected(nullptr, nullptr, &selected);
                Conference::GetSelected(nullptr, nullptr, &selected);
                KemCmcpServerMemberNotifySelectedParticipants(conference.member, &selected);
                KemVector_KemUriDestruct(&selected);
                KemVector_KemMesh meshes;
                KemVector_KemMeshConstructDefault(&meshes, KemAllocatorGetDefault());
                Conference::GetFoci(nullptr, nullptr, &meshes);
                KemCmcpServerMemberNotifyConferenceFoci(conference.member, nullptr, &meshes, nullptr);
                KemVector_KemMeshDestruct(&meshes);
                KemCmcpServerMemberSendGenericData(conference.member, nullptr, nullptr, "chat", "hello");
            }
            KemCmcpMembershipSendGenericData(m, nullptr, nullptr, "chat", "hi");
            KemCmcpMembershipSelectAudio(m, 2);
            const uint32_t ids[] = {0, 1};
            KemCmcpMembershipSelectVideo(m, ids, nullptr, true, nullptr, 2, false);
            pair.Advance(second);
            stateAtLeave = KemCmcpMembershipGetState(m);
            leaveStarted = KemCmcpMembershipLeave(m);
            // Past every request's deadline: each outcome has come by now.
            pair.Advance(35 * second);
        }
        met = alloc.Allocations() - before >= n;
        alloc.FailAt(0);

        const std::vector<std::string>& lines = events.lines;
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed; member: " + Joined(lines) +
                     "; conference: " + Joined(conference.lines) + "; join " + std::to_string(joinStarted) +
                     " leave " + std::to_string(leaveStarted) + " in state " + std::to_string(stateAtLeave));
        // A started join has its result, unless the leave came while it waited: for the
        // answer (the leave takes its place: Left) or for the server's decision (Leave closes
        // the membership at once and says so by returning false).
        const bool joinPending =
            stateAtLeave == KemCmcpMembershipJoining || stateAtLeave == KemCmcpMembershipJoinAnswered;
        EXPECT_EQ(Count(lines, "JoinResult"), joinStarted && !joinPending ? 1u : 0u);
        EXPECT_EQ(Count(lines, "Left"), leaveStarted ? 1u : 0u) << n;
        EXPECT_LE(Count(lines, "Left") + Count(lines, "Removed"), 1u) << n;
        // Package events only once joined (generic data may come before the accept).
        const auto joined = std::find(lines.begin(), lines.end(), "JoinResult(0)");
        for (auto l = lines.begin(); l != joined; ++l)
        {
            EXPECT_TRUE(l->compare(0, 7, "Generic") == 0 || l->compare(0, 4, "Left") == 0 ||
                        l->compare(0, 10, "JoinResult") == 0)
                << *l << " before the join's result";
        }
        for (size_t i = 0; i + 1 < lines.size(); ++i)
        {
            EXPECT_NE(lines[i].compare(0, 4, "Left"), 0) << n << ": " << lines[i + 1] << " after the end";
            EXPECT_NE(lines[i].compare(0, 7, "Removed"), 0) << n << ": " << lines[i + 1] << " after the end";
        }
        EXPECT_LE(Count(conference.lines, "Terminated"), 1u) << n;
        if (m)
        {
            KemCmcpMembershipClose(m);
            KemCmcpMembershipRelease(m);
        }
        if (conference.member)
        {
            KemCmcpServerMemberTerminateOp(conference.member);
            EXPECT_EQ(Count(conference.lines, "Terminated"), 1u) << n;
        }
        // Ended on both sides: no dialog is left behind in either table.
        pair.Advance(second);
        EXPECT_EQ(KemCmcpSignalingStackGetDialogCount(pair.a()), 0u) << n;
        EXPECT_EQ(KemCmcpSignalingStackGetDialogCount(pair.b()), 0u) << n;
        *clientLines = lines;
        *serverLines = conference.lines;
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
    EXPECT_EQ(alloc.BadFrees(), 0u) << n;
    return met;
}

// The walk is cut into shards that take every kShards-th failure point each, so that each
// stays well inside the per-test time limit under the sanitizers and they run in parallel.
constexpr int kShards = 4;
// A shard walks all its points when KEM_LONG_TESTS is set (scripts/soak). Otherwise
// it walks its first kSample points (building the membership and the first requests), then
// one point in each following run of kSample, the offset in the run moving on by one from
// run to run so that every allocation site of a repeating pattern is met.
constexpr uint64_t kSample = 8;

bool WalkAll()
{
    const char* walk = getenv("KEM_LONG_TESTS");
    return walk && *walk && strcmp(walk, "0") != 0;
}

// Whether the k-th point of a shard is walked.
bool Walked(uint64_t k, bool all)
{
    return all || k < kSample || k % kSample == (k / kSample) % kSample;
}

class CmcpAllocationWalk : public ::testing::TestWithParam<std::tuple<bool, int>>
{
};

TEST_P(CmcpAllocationWalk, EveryFailureEndsCleanly)
{
    const bool clientFails = std::get<0>(GetParam());
    const int shard = std::get<1>(GetParam());
    std::vector<std::string> client, server;
    const bool all = WalkAll();
    uint64_t n = 0;
    kem_test::KemLogSecretWatchPause quiet; // the exchange runs under the watch end to end
    for (uint64_t k = 0; k < 5000; ++k)
    {
        if (!Walked(k, all))
            continue;
        n = 1 + uint64_t(shard) + kShards * k;
        if (!RunExchange(clientFails, n, &client, &server))
            break;
        if (HasFailure())
            break;
    }
    // The run without a failure is the whole exchange.
    EXPECT_EQ(Joined(client),
              "JoinResult(0) FullRoster(ann bob) Selected(1) FullMesh(1) RosterChange(cid||0) "
              "Selected(2) MeshChange Generic(null,null,chat,hello) Left(1)");
    EXPECT_EQ(Joined(server), "Join Generic(chat,hi) SelectAudio(2) SelectVideo(2) Terminated(3)");
    EXPECT_GT(n, 20u);
}

INSTANTIATE_TEST_SUITE_P(Sides, CmcpAllocationWalk,
                         ::testing::Combine(::testing::Values(true, false), ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                             return std::string(std::get<0>(info.param) ? "Client" : "Server") + "Shard" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace

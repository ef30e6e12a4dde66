// A conference through the forwarding conference peer (kem-conference-peer --forward) between
// application participants in processes of their own (kem-participant-peer --app), each joined
// over TCP and sending a stamped test pattern from its file camera: every member decodes the
// other members' pictures, identified by their frame stamps; a full conference refuses the next
// member, a member whose media is muted stays in on its reports while one the router no longer
// hears at all is dropped by its watchdog, and a receiver's
// intra requests reach the sender through the router.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <csignal>
#include <chrono>
#include <unistd.h>
#include <vector>

#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

#if defined(KEM_CONFERENCE_PEER) && defined(KEM_PARTICIPANT_PEER)
namespace app_forwarded_conference_test
{
constexpr int kWidth = 640, kHeight = 360, kStampBits = 12, kStampBlock = 16;
constexpr int kStampTop = (kHeight - kStampBlock) / 2;

// A frame file of the file camera (YUY2 640 x 360): frame n carries base + n in its stamp, a
// row of blocks at the left edge halfway down (white: the bit set), over a picture that moves.
bool WriteFrames(const std::string& path, uint32_t base, int count)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const size_t size = (size_t)kWidth * kHeight * 2;
    char header[128];
    snprintf(header, sizeof header, "version=1,format=YUY2,width=%d,height=%d,rate=30,size=%zu\n", kWidth, kHeight,
             size);
    std::vector<uint8_t> picture(size);
    bool ok = true;
    for (int n = 0; ok && n < count; ++n)
    {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                uint8_t* p = &picture[((size_t)y * kWidth + x) * 2];
                const bool bar = ((x + 8 * n) / 40) % 2 == 0;
                p[0] = (uint8_t)(60 + (bar ? 60 : 0) + y / 8);
                p[1] = (uint8_t)(x % 2 == 0 ? 90 + (base / 1000) * 40 : 160);
            }
        const uint32_t number = base + (uint32_t)n;
        for (int bit = 0; bit < kStampBits; ++bit)
            for (int y = kStampTop; y < kStampTop + kStampBlock; ++y)
                for (int x = bit * kStampBlock; x < (bit + 1) * kStampBlock; ++x)
                {
                    uint8_t* p = &picture[((size_t)y * kWidth + x) * 2];
                    p[0] = (number >> bit) & 1 ? 235 : 16;
                    p[1] = 128;
                }
        ok = fputs(header, f) >= 0 && fwrite(picture.data(), 1, size, f) == size;
    }
    return fclose(f) == 0 && ok;
}

// A participant peer driven over its stdin ("run TAG COMMAND" answered "done TAG RESULT").
struct Member
{
    KemPeerProcess p;
    std::string name, frames;
    uint32_t base = 0;
    int tags = 0;

    std::string Run(const std::string& command, int seconds = 60)
    {
        const std::string tag = "t" + std::to_string(++tags);
        const size_t mark = p.SeenCount();
        if (!p.Command("run " + tag + " " + command))
            return "";
        std::string line;
        if (!p.WaitForLineAfter(mark, "done " + tag + " ", "", &line, seconds))
            return "";
        return line.substr(5 + tag.size() + 1);
    }

    // Distinct stamps decoded so far, with their range: {count, min, max}.
    std::vector<uint32_t> Stamps()
    {
        std::istringstream in(Run("stamps"));
        std::vector<uint32_t> v;
        uint32_t x;
        while (in >> x)
            v.push_back(x);
        return v;
    }
};

class ForwardedConference : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(scratch_.Ok()); }
    void TearDown() override
    {
        for (auto& m : members_)
        {
            m->Run("leave", 20);
            m->p.Command("quit");
            m->p.Stop();
            unlink(m->frames.c_str());
        }
        router_.Command("quit");
        router_.Stop();
    }

    void StartRouter(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--transport", "TCP", "--forward"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(router_.Start(KEM_CONFERENCE_PEER, args));
    }

    // A member sending its pattern (stamps from base), joined to the room over TCP; null when a
    // step failed (the failure recorded).
    Member* Join(const std::string& name, uint32_t base, bool send = true)
    {
        auto m = std::make_unique<Member>();
        m->name = name;
        m->base = base;
        m->frames = folder_ + "/" + name + ".frames";
        EXPECT_TRUE(WriteFrames(m->frames, base, kFrames));
        EXPECT_TRUE(m->p.Start(KEM_PARTICIPANT_PEER, {"--app", "--user", name}));
        Member* raw = m.get();
        members_.push_back(std::move(m));
        const std::string room = "scip:room@127.0.0.1:" + std::to_string(router_.port()) + ";transport=TCP";
        EXPECT_EQ(raw->Run("camera " + raw->frames), "1") << name;
        EXPECT_EQ(raw->Run("join " + room), "1") << name;
        const bool connected = KemTestWaitUntil([&] { return raw->Run("connected") == "1"; }, std::chrono::seconds(120));
        EXPECT_TRUE(connected) << name;
        // The camera's encoder is made once the conference asks for its video.
        if (!connected || (send && (raw->Run("start") != "1" || raw->Run("loop " + raw->frames) != "1")))
        {
            ADD_FAILURE() << name << " could not send";
            return nullptr;
        }
        return raw;
    }

    // Whether m decoded pictures of every sender listed (at least a few distinct frames each,
    // all from the senders' stamp ranges).
    static bool Decodes(Member* m, const std::vector<Member*>& senders)
    {
        const std::vector<uint32_t> s = m->Stamps();
        if (s.size() != 3 || s[0] < 5 * senders.size())
            return false;
        uint32_t low = UINT32_MAX, high = 0;
        for (Member* x : senders)
        {
            low = std::min(low, x->base);
            high = std::max(high, x->base + kFrames - 1);
        }
        return s[1] >= low && s[2] <= high;
    }

    // Member n's (named name) counters line from the router, or "".
    std::string Stats(int n, const std::string& name)
    {
        // The lines come before the command's answer; the member may not be numbered yet.
        const size_t mark = router_.SeenCount();
        std::string line;
        if (!router_.Command("stats") || !router_.WaitForLineAfter(mark, "ok stats", "", &line))
            return "";
        const std::string prefix = "forward-stats " + std::to_string(n) + " scip:" + name + "@";
        for (const std::string& l : router_.LinesSince(mark))
            if (l.compare(0, prefix.size(), prefix) == 0)
                return l;
        return "";
    }

    // The conference ids the router forwards to member n (named name), from its counters.
    std::set<std::string> Wants(int n, const std::string& name)
    {
        const std::string line = Stats(n, name);
        std::set<std::string> ids;
        const size_t at = line.find(" wants ");
        std::istringstream list(at == std::string::npos ? "" : line.substr(at + 7, line.find(' ', at + 7) - at - 7));
        std::string id;
        while (std::getline(list, id, ','))
            ids.insert(id);
        return ids;
    }

    // What a member decoded, sent and was asked, for a failure's message.
    static std::string Describe(Member* m)
    {
        return m->name + ": stamps " + m->Run("stamps", 20) + ", received video " + m->Run("received video", 20) +
               ", sent video " + m->Run("sent video", 20) + ", feedback video " + m->Run("feedback video", 20) +
               ", asked video " + m->Run("asked video", 20) + "\n";
    }
    // The router's lines so far with its counters now (what it did with the legs).
    static std::string Lines(KemPeerProcess& p)
    {
        const size_t mark = p.SeenCount();
        std::string line;
        if (p.Command("stats"))
            p.WaitForLineAfter(mark, "ok stats", "", &line, 20);
        std::string all;
        for (const std::string& l : p.LinesSince(0))
            all += l + "\n";
        return all;
    }

    static constexpr uint32_t kFrames = 30;
    KemTestTempDir scratch_{"kem-forwarded"};
    const std::string folder_ = scratch_.path;
    KemPeerProcess router_;
    std::vector<std::unique_ptr<Member>> members_;
};

// Two participants joined over TCP each find themselves in the roster, ask for the other's
// camera, and decode its frames: the stamps each reads are the other's. The router forwards
// each one the other's video. The router is a slow one, whose work on a join ends only after
// the member has asked for the others' cameras: the requests wait for the join, none is lost.
TEST_F(ForwardedConference, EachMemberDecodesTheOthersVideo)
{
    StartRouter({"--join-delay-ms", "1500"});
    Member* bo = Join("bo", 1000);
    ASSERT_NE(bo, nullptr);
    Member* cy = Join("cy", 2000);
    ASSERT_NE(cy, nullptr);
    const bool both = KemTestWaitUntil([&] { return Decodes(bo, {cy}) && Decodes(cy, {bo}); }, std::chrono::seconds(120));
    EXPECT_TRUE(both) << Describe(bo) << Describe(cy) << Lines(router_);
    // Each leg is sent the other member's camera (member n's camera is 1000 n + 10), not its own.
    EXPECT_EQ(Wants(1, "bo").count("2010"), 1u);
    EXPECT_EQ(Wants(1, "bo").count("1010"), 0u);
    EXPECT_EQ(Wants(2, "cy").count("1010"), 1u);
    EXPECT_EQ(Wants(2, "cy").count("2010"), 0u);
    // Each finds itself in the roster by the URI it joined from (its TCP listener's): it never
    // asks the router to show it its own camera.
    for (const std::string& l : router_.LinesSince(0))
    {
        EXPECT_NE(l.rfind("show 1 1010 ", 0), 0u) << l;
        EXPECT_NE(l.rfind("show 2 2010 ", 0), 0u) << l;
    }
}

// At most --max-members legs: the next session is refused while the conference is full. A member
// whose media is all muted stays (its RTCP reports are heard); one the router no longer hears
// at all is dropped after the watchdog's time (its session and membership end, the others
// stay), and its place can be taken again. The watchdog's time is longer than the gaps a
// member's media has on a starved machine at the start of its call (over 3 s seen).
TEST_F(ForwardedConference, FullConferenceRefusesAndTheWatchdogDropsASilentMember)
{
    StartRouter({"--max-members", "2", "--watchdog-ms", "10000"});
    Member* bo = Join("bo", 1000);
    ASSERT_NE(bo, nullptr);
    Member* cy = Join("cy", 2000);
    ASSERT_NE(cy, nullptr);
    ASSERT_TRUE(KemTestWaitUntil([&] { return Decodes(bo, {cy}) && Decodes(cy, {bo}); }, std::chrono::seconds(120)))
        << Describe(bo) << Describe(cy) << Lines(router_);

    auto dee = std::make_unique<Member>();
    dee->name = "dee";
    dee->frames = folder_ + "/dee.frames";
    ASSERT_TRUE(dee->p.Start(KEM_PARTICIPANT_PEER, {"--app", "--user", "dee"}));
    Member* d = dee.get();
    members_.push_back(std::move(dee));
    const std::string room = "scip:room@127.0.0.1:" + std::to_string(router_.port()) + ";transport=TCP";
    ASSERT_EQ(d->Run("join " + room), "1");
    EXPECT_TRUE(router_.WaitForLineWith("leg scip:dee@", " refused full", 120));
    EXPECT_EQ(d->Run("connected"), "0");

    // bo stops its camera (all its media muted): its reports keep it in past twice the
    // watchdog's time, and the router went on hearing them.
    size_t mark = router_.SeenCount();
    bo->Run("loop stop");
    const auto reports = [&] {
        const std::string l = Stats(1, "bo");
        const size_t at = l.find(" reports ");
        return at == std::string::npos ? -1L : atol(l.c_str() + at + 9);
    };
    const long before = reports();
    ASSERT_GE(before, 0) << Lines(router_);
    const auto muted = std::chrono::steady_clock::now();
    KemTestWaitUntil([&] { return std::chrono::steady_clock::now() - muted > std::chrono::seconds(21); },
                     std::chrono::seconds(60));
    for (const std::string& l : router_.LinesSince(mark))
        EXPECT_NE(l.rfind("watchdog ", 0), 0u) << l;
    EXPECT_GT(reports(), before + 1);
    EXPECT_EQ(bo->Run("connected"), "1");

    // bo's process stops (nothing more comes from it, reports neither): the watchdog drops it,
    // cy stays in.
    mark = router_.SeenCount();
    ASSERT_EQ(kill(bo->p.pid(), SIGSTOP), 0);
    std::string line;
    const bool dropped = router_.WaitForLineAfter(mark, "watchdog ", "", &line, 120);
    kill(bo->p.pid(), SIGCONT);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(line, "watchdog 1");
    EXPECT_TRUE(router_.WaitForLineAfter(mark, "terminated 1 ", "", &line, 120));
    EXPECT_TRUE(KemTestWaitUntil([&] { return bo->Run("connected") == "0"; }, std::chrono::seconds(120)));
    EXPECT_EQ(cy->Run("connected"), "1");

    // The freed place: dee joins now (its refused call is over once a new join starts).
    ASSERT_TRUE(KemTestWaitUntil([&] { return d->Run("join " + room) == "1"; }, std::chrono::seconds(120)));
    EXPECT_TRUE(KemTestWaitUntil([&] { return d->Run("connected") == "1"; }, std::chrono::seconds(120)));
}

// A member's camera started again (a mute and unmute: its source goes and a new one comes under
// the same conference id, numbering its packets afresh) is decoded again after every restart:
// the router carries each forwarded stream's numbers on, which the receiver's SRTP would
// otherwise refuse as replays after about every second restart (a black tile).
TEST_F(ForwardedConference, ACameraStartedAgainIsDecodedAgainEachTime)
{
    StartRouter();
    Member* bo = Join("bo", 1000);
    ASSERT_NE(bo, nullptr);
    Member* cy = Join("cy", 2000, false); // receives only
    ASSERT_NE(cy, nullptr);
    auto received = [&] { return (uint32_t)atoi(cy->Run("received video").c_str()); };
    ASSERT_TRUE(KemTestWaitUntil([&] { return received() >= 30; }, std::chrono::seconds(120))) << received();
    for (int restart = 1; restart <= 6; ++restart)
    {
        ASSERT_EQ(bo->Run("restart"), "1") << restart;
        // A second of pictures more than any still on their way from the camera before.
        const uint32_t before = received();
        EXPECT_TRUE(KemTestWaitUntil([&] { return received() >= before + 30; }, std::chrono::seconds(60)))
            << "restart " << restart << ": " << before << " then " << received() << ", asked "
            << cy->Run("asked video") << "\n" << Describe(bo) << Describe(cy) << Lines(router_);
    }
}

// Feedback crosses the router: with every 10th forwarded video packet lost, the receiver's
// intra requests (its H.264 SVC decoder asks for an intra picture after a loss; without a
// retransmission payload it sends no NACKs) are passed to the sender's encoder, and the picture
// goes on; the receiver reports stay on their leg.
TEST_F(ForwardedConference, ReceiversIntraRequestsReachTheSender)
{
    StartRouter({"--drop-video", "10"});
    Member* bo = Join("bo", 1000);
    ASSERT_NE(bo, nullptr);
    Member* cy = Join("cy", 2000, false); // receives only
    ASSERT_NE(cy, nullptr);
    // The router's own intra request for a newly forwarded source is one: more come from cy.
    std::string line, feedback;
    EXPECT_TRUE(KemTestWaitUntil(
        [&] {
            line = Stats(2, "cy");
            const size_t at = line.find(" passed fir ");
            return at != std::string::npos && atoi(line.c_str() + at + 12) >= 3;
        },
        std::chrono::seconds(120)))
        << line;
    EXPECT_TRUE(KemTestWaitUntil(
        [&] {
            std::istringstream in(feedback = bo->Run("feedback video"));
            uint32_t firs = 0;
            return (in >> firs) && firs >= 3;
        },
        std::chrono::seconds(120)))
        << feedback;
    EXPECT_TRUE(KemTestWaitUntil([&] { return Decodes(cy, {bo}); }, std::chrono::seconds(120))) << cy->Run("stamps");
    // RTCP ends at the router on each leg: bo's receiver reports are the router's own about what
    // it got from bo, never cy's about its lossy leg. bo's leg loses what bo's own rate shaper
    // shed after numbering it (packets that waited in its queue too long, and the queued ones an
    // intra picture makes useless: on a starved machine both come with many of the requests)
    // and what a starved machine drops on loopback; beyond bo's own shedding that is far less
    // than cy's reports would show.
    std::vector<std::string> fields;
    ASSERT_TRUE(KemTestWaitUntil(
        [&] {
            std::istringstream in(feedback = bo->Run("feedback video"));
            fields.clear();
            for (std::string field; in >> field;)
                fields.push_back(field);
            return fields.size() == 6 && fields[4] != "-";
        },
        std::chrono::seconds(120)))
        << feedback;
    const int32_t lost = atoi(fields[3].c_str()), shed = atoi(fields[5].c_str());
    // cy's leg loses one forwarded video packet in ten.
    const std::string cyStats = Stats(2, "cy");
    const size_t tx = cyStats.find(" tx video ");
    ASSERT_NE(tx, std::string::npos) << cyStats;
    const int32_t cyLost = atoi(cyStats.c_str() + tx + 10) / 9;
    EXPECT_LT(lost - shed, std::max<int32_t>(1, cyLost / 2)) << feedback << " | " << cyStats;
}

} // namespace app_forwarded_conference_test
#endif

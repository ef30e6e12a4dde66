// The whole client headless, end to end: zivra-client-driver signs in to the portal peer,
// registers with the manager peer over TLS and is bound; the manager's JoinConf names
// kem-participant-peer --app; the client joins it (OUT 2500 4, OUT 1200), media flows both ways
// with SRTP (the signalling runs over TLS), the client leaves (IN 201: OUT 2500 5, 2500 5,
// 2500 0, 1203, 1201: the call states 5 of leaving and cleaning up, the clear's idle and
// CONFERENCE_CLEARED, then the cleanup's CONFERENCE_ENDED),
// signs out and stops. The session runs in a network namespace of its own
// (kem_headless::RunInNamespace), under Xvfb and a private PulseAudio server whose microphone
// plays espeak-ng speech. The call is a direct one: the manager rings the client first, the
// ringtone plays, the client answers (IN 300: OUT 2500 3, the ringtone given back with OUT 1105).
//
// Every run prints the figures of the call, one "FIGURE" line each: the far end's decoded frame
// rate as GET_PARTICIPANT_STATISTICS_AT reports it, second by second; the longest time the X
// screen (the client's video window) stayed identical between grabs every 200 ms; the audio
// kbit/s of the same record and the far end's count of decoded audio frames; OUT 1210 and
// GET_PARTICIPANTS; the driver's exit status and time after its stop. The short form (12 s of
// call) holds the figures that do not depend on the machine's speed: pictures and sound arrive
// both ways, the screen changes, the participant is reported, the exit is clean. The rate
// figures (at least 10 decoded frames a second in 8 of the 10 middle seconds, no picture frozen
// over 2 s, the audio count rising every second, the exit within 5 s) are held by the 60 s form
// (KEM_LONG_TESTS=1, scripts/soak), on a machine that is not starved.
//
// After the call, the same client is in a conference of many (kem-conference-peer, signalling
// only, over TLS): the roster's changes, the participant limits 9 and 16 (the latter after a
// sign-in with the portal's 16-tile feature) and the tiles in a GUI window the driver gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/clientdriver/KemHeadlessSession.h"
#include "tests/peers/KemTestPath.h"

namespace
{

bool LongForm()
{
    const char* v = getenv("KEM_LONG_TESTS");
    return v && std::string(v) == "1";
}

// The number after "key=" in a driver line (-1 when absent).
long Field(const std::string& line, const std::string& key)
{
    const size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? -1 : strtol(line.c_str() + at + key.size() + 2, nullptr, 10);
}
std::string TextField(const std::string& line, const std::string& key)
{
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

void Figure(const std::string& text, bool met)
{
    printf("FIGURE %-70s %s\n", text.c_str(), met ? "met" : "NOT MET");
    fflush(stdout);
}

// The X screen grabbed every 200 ms: the longest run of identical grabs, in ms.
class FrozenWatch
{
  public:
    explicit FrozenWatch(kem_headless::Session* s) : session_(s)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~FrozenWatch() { Finish(); }
    void Finish()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    long LongestMs() const { return longest_; }
    int Grabs() const { return grabs_; }
    int Changes() const { return changes_; }

  private:
    void Run()
    {
        size_t last = 0;
        auto sameSince = std::chrono::steady_clock::now();
        auto next = sameSince;
        while (running_.load())
        {
            const size_t h = session_->Grab();
            const auto now = std::chrono::steady_clock::now();
            if (grabs_ > 0 && h == last)
                longest_ = std::max<long>(
                    longest_, (long)std::chrono::duration_cast<std::chrono::milliseconds>(now - sameSince).count());
            else
            {
                changes_ += grabs_ > 0;
                sameSince = now;
            }
            last = h;
            ++grabs_;
            next += std::chrono::milliseconds(200);
            std::this_thread::sleep_until(next);
        }
    }
    kem_headless::Session* session_;
    std::atomic<bool> running_{true};
    std::thread thread_;
    long longest_ = 0;
    int grabs_ = 0, changes_ = 0;
};

// The roster GET_PARTICIPANTS gives, as "NAME URI" texts.
std::set<std::string> Roster(kem_headless::Session& s)
{
    std::vector<std::string> lines;
    std::set<std::string> roster;
    if (!s.Driver("participants", 30, &lines))
        return roster;
    for (const std::string& l : lines)
        if (l.compare(0, 12, "participant ") == 0)
            roster.insert(l.substr(12));
    return roster;
}
bool WaitRoster(kem_headless::Session& s, const std::set<std::string>& expected)
{
    return KemTestWaitUntil([&] { return Roster(s) == expected; }, std::chrono::seconds(30),
                            std::chrono::milliseconds(100));
}
// The first number a driver command printed after its word ("visible 9": 9; -1 when none).
long Answer(kem_headless::Session& s, const std::string& command)
{
    std::vector<std::string> lines;
    if (!s.Driver(command, 30, &lines))
        return -1;
    for (const std::string& l : lines)
        if (l.compare(0, command.size() + 1, command + " ") == 0)
            return strtol(l.c_str() + command.size() + 1, nullptr, 10);
    return -1;
}

// The tiles in the GUI's window the driver made ("window"): the video's geometry
// "WxH+X+Y" and the tiles shown in it, each inside the video.
struct Tiles
{
    long count = -1;
    std::string video;
    bool inside = true;
    std::string text;
};
bool Geometry(const std::string& g, int* w, int* h, int* x, int* y)
{
    return sscanf(g.c_str(), "%dx%d+%d+%d", w, h, x, y) == 4;
}
Tiles ReadTiles(kem_headless::Session& s)
{
    Tiles t;
    std::vector<std::string> lines;
    if (!s.Driver("tiles", 30, &lines))
        return t;
    int vw = 0, vh = 0, vx = 0, vy = 0;
    for (const std::string& l : lines)
    {
        t.text += l + "; ";
        char video[64] = "";
        if (sscanf(l.c_str(), "tiles %ld %63s", &t.count, video) == 2)
        {
            t.video = video;
            Geometry(t.video, &vw, &vh, &vx, &vy);
        }
        int w = 0, h = 0, x = 0, y = 0;
        if (l.compare(0, 5, "tile ") == 0 &&
            (!Geometry(l.substr(5), &w, &h, &x, &y) || x < 0 || y < 0 || x + w > vw || y + h > vh || w * 16 < vw))
            t.inside = false;
    }
    return t;
}
// Waits until the GUI's window shows count tiles inside the video at geometry video.
bool WaitTiles(kem_headless::Session& s, long count, const std::string& video, Tiles* last)
{
    // The renderer lays its windows out from its own threads: the server has them a moment later.
    return KemTestWaitUntil(
        [&] {
            *last = ReadTiles(s);
            return last->count == count && last->video == video && last->inside;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
}

// The roster change that brings the conference to twelve participants with cameras (those
// there kept), and the router's selection of all twelve.
std::string TwelveWithCameras(const std::vector<std::string>& there, std::string* selected)
{
    std::string more = "change";
    *selected = "selected";
    for (const std::string& uri : there)
        *selected += " " + uri;
    for (size_t i = there.size() + 1; i <= 12; ++i)
    {
        const std::string n = std::to_string(i);
        more += " +scip:p" + n + "@x.test=P" + n + ";video/" + std::to_string(10 + i) + "/cam";
        *selected += " scip:p" + n + "@x.test";
    }
    return more;
}

// Twelve participants with cameras (in the roster), all selected by the router once member
// (the client's number at the conference peer) subscribed to the selection: the participants
// shown (GET_VISIBLE_STREAMS) keep to the limit. 25 asked (IN 900) becomes the maximum: 9, or 16
// with the portal's 16-tile feature (GET_PARTICIPANTS_LIMIT's tiles); then 4 asked shows 4.
void LimitsHold(kem_headless::Session& s, uint32_t maximum, const std::string& selected, int member)
{
    EXPECT_TRUE(KemTestWaitUntil([&] { return Answer(s, "count") == 12; }, std::chrono::seconds(30),
                                 std::chrono::milliseconds(100)));
    ASSERT_TRUE(s.conference().WaitForLine("selected-subscription " + std::to_string(member)));
    ASSERT_TRUE(s.Conference(selected));
    // The IN event is served on the client's event thread: the request sees it a little later.
    ASSERT_TRUE(s.Driver("word 900 25"));
    std::string limit = "(no answer)";
    EXPECT_TRUE(KemTestWaitUntil(
        [&] {
            std::vector<std::string> lines;
            s.Driver("limits", 30, &lines);
            for (const std::string& l : lines)
                if (l.compare(0, 7, "limits ") == 0)
                    limit = l;
            return limit.find(" tiles=" + std::to_string(maximum)) != std::string::npos;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100)))
        << limit;
    long shown = -1;
    const long expected = maximum < 12 ? maximum : 12;
    EXPECT_TRUE(KemTestWaitUntil([&] { return (shown = Answer(s, "visible")) == expected; },
                                 std::chrono::seconds(30), std::chrono::milliseconds(100)))
        << shown << " shown of 12 selected with the limit " << maximum;
    // The tiles of the GUI's window (the layout rectangle 640 x 360 at its corner) follow.
    Tiles tiles;
    EXPECT_TRUE(WaitTiles(s, expected, "640x360+0+0", &tiles)) << tiles.text;
    printf("with the limit %u: %s\n", maximum, tiles.text.c_str());
    ASSERT_TRUE(s.Driver("word 900 4"));
    EXPECT_TRUE(KemTestWaitUntil([&] { return (shown = Answer(s, "visible")) == 4; }, std::chrono::seconds(30),
                                 std::chrono::milliseconds(100)))
        << shown << " shown of 12 selected with the limit 4";
    EXPECT_TRUE(WaitTiles(s, 4, "640x360+0+0", &tiles)) << tiles.text;
    printf("FIGURE limit %u: %ld shown of 12 selected when 25 asked, then 4 %s\n", maximum, expected,
           ::testing::Test::HasFailure() ? "NOT MET" : "met");
}

// Everyone leaves the conference peer's roster; the client leaves the empty conference. The end
// of the call resets the manager connection: the next step (a sign-out) may overlap that
// reset's registration, as a user's sign-out right after a call does.
void LeaveTheConference(kem_headless::Session& s)
{
    std::vector<std::string> lines;
    ASSERT_TRUE(s.Driver("participants", 30, &lines));
    std::string gone = "change";
    for (const std::string& l : lines)
        if (l.compare(0, 12, "participant ") == 0)
            gone += " -" + l.substr(l.rfind(' ') + 1);
    const size_t mark = s.OutMark();
    ASSERT_TRUE(s.Conference(gone));
    EXPECT_TRUE(WaitRoster(s, {}));
    EXPECT_TRUE(s.SawOut(mark, "OUT 1202 0", 30));
    std::string order, why;
    ASSERT_TRUE(s.Leave(&order, &why)) << why;
    EXPECT_EQ(order, "2500 5, 2500 5, 2500 0, 1203, 1201");
    EXPECT_TRUE(s.conference().WaitForLineWith("terminated ", ""));
}

// Participants of a conference: the same client, through its C API alone, joins
// kem-conference-peer (signalling only, over TLS) from the manager's JoinConf after its call
// (the end of which resets the manager connection). The peer's roster changes show in
// GET_PARTICIPANTS and GET_NUM_PARTICIPANTS and as OUT events (1202 with the count, 1210/1211
// naming the camera of a participant that arrives or leaves, or a new camera); the limit 9 holds.
void ParticipantsOfAConference(kem_headless::Session& s, size_t afterCall)
{
    std::string why;
    ASSERT_TRUE(s.StartConference(&why)) << why;
    ASSERT_TRUE(s.ManagerBackAfter(afterCall, &why)) << why << "\n" << s.Transcript();
    ASSERT_TRUE(s.Conference("change +scip:ann@x.test=Ann;video/1/cam"));
    // The GUI's window and the layout rectangle in it, given while idle: the framework object of
    // the conference is built in it.
    ASSERT_TRUE(s.Driver("window 800 600"));
    ASSERT_TRUE(s.Driver("rect 0 0 640 360"));
    const size_t joined = s.OutMark();
    ASSERT_TRUE(s.JoinConference(&why)) << why << "\n" << s.Transcript() << s.LogTail(30);
    EXPECT_TRUE(WaitRoster(s, {"Ann scip:ann@x.test"}));
    EXPECT_TRUE(s.SawOut(joined, "source added 0 scip:ann@x.test Ann cam", 30));
    EXPECT_TRUE(s.SawOut(joined, "OUT 1202 1", 30));

    // Two arrive (one with a camera), one leaves.
    size_t mark = s.OutMark();
    ASSERT_TRUE(s.Conference("change +scip:bob@x.test=Bob;video/3/cam +scip:cy@x.test=Cy -scip:ann@x.test"));
    EXPECT_TRUE(WaitRoster(s, {"Bob scip:bob@x.test", "Cy scip:cy@x.test"}));
    EXPECT_TRUE(s.SawOut(mark, "source added 0 scip:bob@x.test Bob cam", 30));
    EXPECT_TRUE(s.SawOut(mark, "source removed 0 scip:ann@x.test Ann cam", 30));
    EXPECT_TRUE(s.SawOut(mark, "OUT 1202 2", 30));
    EXPECT_EQ(Answer(s, "count"), 2);
    // A new camera of a participant already there.
    mark = s.OutMark();
    ASSERT_TRUE(s.Conference("change ~scip:cy@x.test=Cy;video/5/front"));
    EXPECT_TRUE(s.SawOut(mark, "source added 0 scip:cy@x.test Cy front", 30));
    printf("FIGURE participants of a conference: GET_PARTICIPANTS, OUT 1202/1210/1211 as they come and go %s\n",
           ::testing::Test::HasFailure() ? "NOT MET" : "met");

    // Ten more arrive.
    std::string selected;
    ASSERT_TRUE(s.Conference(TwelveWithCameras({"scip:bob@x.test", "scip:cy@x.test"}, &selected)));
    ASSERT_NO_FATAL_FAILURE(LimitsHold(s, 9, selected, 1));
    // A RESIZE in the conference moves and sizes the video, the four tiles follow; SNAP_RESIZE
    // snaps a square to the tiles' shape; then back to the rectangle.
    Tiles tiles;
    ASSERT_TRUE(s.Driver("words 800 40 30 480 270"));
    EXPECT_TRUE(WaitTiles(s, 4, "480x270+40+30", &tiles)) << tiles.text;
    std::vector<std::string> lines;
    EXPECT_TRUE(s.Driver("snap 500 500 640 360 125 0 10000 10000 0", 30, &lines));
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "snap 500x500") == lines.end())
        << "a square does not fit four 16:9 tiles";
    const char* artefacts = getenv("KEM_TEST_ARTEFACTS");
    const std::string picture = std::string(artefacts && *artefacts ? artefacts : ".") + "/headless-conference-tiles.png";
    if (RunQuiet("command -v convert"))
        RunQuiet("xwd -root -silent | convert xwd:- png:'" + picture + "'");
    ASSERT_TRUE(s.Driver("words 800 0 0 640 360"));
    EXPECT_TRUE(WaitTiles(s, 4, "640x360+0+0", &tiles)) << tiles.text;
    printf("FIGURE tiles in the GUI's window: the limits' 9 and 4, RESIZE, SNAP_RESIZE %s (%s)\n",
           ::testing::Test::HasFailure() ? "NOT MET" : "met", picture.c_str());
    ASSERT_NO_FATAL_FAILURE(LeaveTheConference(s));
}

// Signed in again with the portal's 16-tile feature: the same conference, the limit 16.
void SixteenTiles(kem_headless::Session& s)
{
    std::string why;
    ASSERT_TRUE(s.SignOut(&why)) << why;
    ASSERT_TRUE(s.SignInAgain("[{\"feature\": \"OpusAudio\", \"enable\": true}, {\"feature\": \"16TILES\", "
                              "\"enable\": true}]",
                              &why))
        << why << "\n" << s.Transcript();
    // Twelve there already: the client is the peer's second member.
    std::string selected;
    ASSERT_TRUE(s.Conference(TwelveWithCameras({}, &selected)));
    ASSERT_TRUE(s.JoinConference(&why)) << why << "\n" << s.Transcript() << s.LogTail(30);
    ASSERT_NO_FATAL_FAILURE(LimitsHold(s, 16, selected, 2));
    ASSERT_NO_FATAL_FAILURE(LeaveTheConference(s));
}

TEST(HeadlessClient, SignsInJoinsExchangesMediaAndLeaves)
{
    if (!kem_headless::InNamespace())
    {
        const std::string missing = kem_headless::MissingTool();
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/install-deps)";
        std::string why;
        const int status = kem_headless::RunInNamespace(
            {"--gtest_filter=HeadlessClient.SignsInJoinsExchangesMediaAndLeaves"}, &why);
        if (status < 0)
            GTEST_SKIP() << why;
        EXPECT_EQ(status, 0) << "the session inside the namespace failed (see above)";
        return;
    }

    setvbuf(stdout, nullptr, _IOLBF, 0);
    kem_headless::Session s({ZIVRA_CLIENT_DRIVER, KEM_PARTICIPANT_PEER, KEM_EMCP_PEER, KEM_PORTAL_PEER});
    s.UseConferencePeer(KEM_CONFERENCE_PEER);
    std::string why;
    ASSERT_TRUE(s.Prepare(&why)) << why;
    ASSERT_TRUE(s.StartDriver()) << s.DriverErrors();
    ASSERT_TRUE(s.SignIn(&why)) << why << "\n" << s.Transcript();
    // A direct call: the manager rings the client, the GUI's ringtone plays on the speaker until
    // the answer, which gives it back (OUT 1105); the manager's JoinConf below joins the call.
    const std::string ring = s.Dir() + "/ring.wav";
    ASSERT_TRUE(RunQuiet("ffmpeg -nostdin -v error -f lavfi -i sine=f=440:d=1:r=16000 -ac 1 -c:a pcm_s16le -y '" +
                         ring + "'"));
    ASSERT_TRUE(s.Ring("Call:Bob", 30, &why)) << why << "\n" << s.Transcript();
    const size_t ringMark = s.OutMark();
    ASSERT_TRUE(s.Driver("sound 1001 " + ring));
    ASSERT_TRUE(s.Answer(&why)) << why << "\n" << s.Transcript();
    EXPECT_TRUE(s.SawOut(ringMark, "OUT 1105", 30)) << "the ringtone was not given back";
    EXPECT_NE(RunOutput("grep -h -E 'Using .* to play ringtone' '" + s.Dir() + "/log/'* 2>/dev/null"), "")
        << "the ringtone did not play on the session's speaker";
    double joinSeconds = 0;
    ASSERT_TRUE(s.Join(&joinSeconds, &why)) << why << "\n" << s.Transcript() << s.LogTail(30);
    printf("FIGURE join time (JoinConf to OUT 1200): %.2f s\n", joinSeconds);
    ASSERT_TRUE(s.StartFarEndMedia(&why)) << why;
    ASSERT_TRUE(s.Driver("statistics on"));

    // The call: one sample a second, the screen grabbed every 200 ms meanwhile.
    const int seconds = LongForm() ? 60 : 12;
    std::vector<long> decoded, audioKbps, farAudio, farVideo;
    std::vector<std::string> resolution, names;
    {
        FrozenWatch watch(&s);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < seconds; ++i)
        {
            next += std::chrono::seconds(1);
            std::this_thread::sleep_until(next);
            std::vector<std::string> lines;
            s.Driver("stats 0", 30, &lines);
            const std::string line = lines.empty() ? "" : lines.back();
            decoded.push_back(Field(line, "decoded"));
            audioKbps.push_back(Field(line, "audiokbps"));
            resolution.push_back(TextField(line, "video"));
            names.push_back(TextField(line, "name"));
            farAudio.push_back(strtol(s.Peer("received audio").c_str(), nullptr, 10));
            farVideo.push_back(strtol(s.Peer("received video").c_str(), nullptr, 10));
            printf("second %2d: %s | far end decoded video %ld audio %ld\n", i + 1, line.c_str(), farVideo.back(),
                   farAudio.back());
        }
        watch.Finish();

        // The middle seconds: all but the first and the last.
        int atTen = 0, middle = 0, audioOn = 0, audioRising = 0, videoOn = 0;
        for (int i = 1; i + 1 < seconds; ++i, ++middle)
        {
            atTen += decoded[i] >= 10;
            videoOn += decoded[i] > 0;
            audioOn += audioKbps[i] > 0;
            audioRising += farAudio[i] > farAudio[i - 1];
        }
        const int needTen = LongForm() ? middle * 8 / 10 : 8;
        const std::string wanted = std::to_string(kem_headless::kWidth) + "x" + std::to_string(kem_headless::kHeight);
        int atResolution = 0;
        for (const std::string& r : resolution)
            atResolution += r == wanted;
        Figure("seconds of the middle " + std::to_string(middle) + " with >= 10 decoded frames/s: " +
                   std::to_string(atTen) + " (need " + std::to_string(needTen) + ")",
               atTen >= needTen);
        Figure("samples at the far end's resolution " + wanted + ": " + std::to_string(atResolution) + " of " +
                   std::to_string(seconds),
               atResolution > 0);
        Figure("longest identical screen over " + std::to_string(watch.Grabs()) +
                   " grabs: " + std::to_string(watch.LongestMs()) + " ms (limit 2000)",
               watch.LongestMs() <= 2000);
        Figure("middle seconds with audio kbit/s > 0: " + std::to_string(audioOn) + " of " + std::to_string(middle),
               audioOn > 0);
        Figure("middle seconds in which the far end's decoded audio count rose: " + std::to_string(audioRising) +
                   " of " + std::to_string(middle),
               audioRising == middle);
        Figure("far end's decoded video frames (client to far end): " + std::to_string(farVideo.back()),
               farVideo.back() > farVideo.front());

        // What holds on any machine: both ways, the screen moves, the participant is known.
        EXPECT_GT(videoOn, 0) << "the client decoded no picture of the far end";
        EXPECT_GT(atResolution, 0) << "never at the far end's resolution";
        EXPECT_GT(watch.Changes(), 0) << "the screen never changed";
        EXPECT_GT(audioOn, 0) << "no audio kbit/s in the statistics";
        EXPECT_GT(farAudio.back(), farAudio.front()) << "the far end decoded no audio of the client";
        EXPECT_GT(farVideo.back(), 0) << "the far end decoded no picture of the client";
        EXPECT_EQ(names.back(), kem_headless::kFarEnd);
        if (LongForm())
        {
            EXPECT_GE(atTen, needTen);
            EXPECT_LE(watch.LongestMs(), 2000);
            EXPECT_EQ(audioRising, middle);
        }
    }

    // The participant: OUT 1210 for its video source, and GET_PARTICIPANTS naming it.
    bool sourceAdded = false;
    for (const std::string& l : s.OutLinesSinceJoin())
        sourceAdded = sourceAdded || l.compare(0, 8, "OUT 1210") == 0;
    std::vector<std::string> roster;
    EXPECT_TRUE(s.Driver("participants", 30, &roster));
    bool named = false;
    for (const std::string& l : roster)
        named = named || l.compare(0, 12 + strlen(kem_headless::kFarEnd), std::string("participant ") +
                                                                            kem_headless::kFarEnd) == 0;
    Figure("OUT 1210 for the far end's source", sourceAdded);
    Figure("GET_PARTICIPANTS names " + std::string(kem_headless::kFarEnd), named);
    EXPECT_TRUE(sourceAdded);
    EXPECT_TRUE(named) << (roster.empty() ? "(no answer)" : roster.front());

    std::string order;
    const size_t leaving = s.OutMark();
    ASSERT_TRUE(s.Leave(&order, &why)) << why;
    // LEAVING and CLEANUP are both public state 5; the end of the cleanup clears the call
    // (idle, CONFERENCE_CLEARED) and then reports CONFERENCE_ENDED.
    const bool leaveRoad = order == "2500 5, 2500 5, 2500 0, 1203, 1201";
    Figure("leave (IN 201): " + order, leaveRoad);
    EXPECT_TRUE(leaveRoad) << order;
    // The far end's camera has no one to send to any more.
    s.Peer("loop stop");
    // The same client in a conference of many.
    ASSERT_NO_FATAL_FAILURE(ParticipantsOfAConference(s, leaving));
    ASSERT_NO_FATAL_FAILURE(SixteenTiles(s));
    ASSERT_TRUE(s.SignOut(&why)) << why;
    int status = -1;
    double stopSeconds = 0;
    s.StopDriver(&status, &stopSeconds);
    const std::string errors = s.DriverErrors();
    const bool sanitizer = errors.find("Sanitizer") != std::string::npos || errors.find("runtime error") != std::string::npos;
    Figure("driver exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " after " +
               std::to_string(stopSeconds).substr(0, 4) + " s (limit 5 s)",
           WIFEXITED(status) && WEXITSTATUS(status) == 0 && stopSeconds <= 5);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;
    EXPECT_FALSE(sanitizer) << errors;
    if (LongForm())
    {
        EXPECT_LE(stopSeconds, 5);
    }
    // Two ERROR lines are counted apart; any other fails:
    // - the far end's first RTCP may come before the answer's keys are applied in the client, and
    //   the SRTP layer has no context for it yet;
    // - the driver stops right after OUT 2304, while the sign-out's LogOut request may still run:
    //   its thread cannot post its end to the stopped logic (the stop reaps it);
    // - a media port another process of the namespace holds: the socket layer reports the bind
    //   and the port search goes on to the next pair (the road's media checks hold the result).
    // The short form counts two more apart, the reports a starved machine makes (the long form,
    // on a machine that is not starved, still fails on them):
    // - an ICE socket's destruction that took over 10 ms of wall-clock time;
    // - the microphone's frames dropped while the audio encoder's thread did not get the CPU to
    //   take them (the capturer never waits for it).
    const char* const apart[] = {"Error decrypting srtcp packet: no appropriate context found",
                                 "AppLogicSendEventSoapDestructThread() returned error!", ": Address in use ["};
    const char* const starved[][2] = {{"Destruct of ", " ICE host socket "},
                                      {"KemQueueTryPush() failed, queue probably full!", "[ KemAudioCapturer, "}};
    std::string errorLines;
    size_t counted = 0;
    std::istringstream all(s.ErrorLines());
    for (std::string line; std::getline(all, line);)
    {
        bool known = false;
        for (const auto& texts : starved)
            known = known || (!LongForm() && line.find(texts[0]) != std::string::npos &&
                              line.find(texts[1]) != std::string::npos);
        for (const char* text : apart)
            known = known || line.find(text) != std::string::npos;
        if (known)
            ++counted;
        else
            errorLines += line + "\n";
    }
    Figure("ERROR lines in the client's log: " + std::to_string(std::count(errorLines.begin(), errorLines.end(), '\n')) +
               " (and " + std::to_string(counted) + " of early RTCP, the stop after sign-out, a taken port or a starved machine)",
           errorLines.empty());
    // What the client logged up to each unexpected line (its packets' and decoders' INFO lines),
    // so that a rare one can be traced from the failure alone.
    std::string context;
    std::istringstream unexpected(errorLines);
    std::string line;
    for (int n = 0; n < 3 && std::getline(unexpected, line); ++n)
        if (line.size() > 18)
            context += RunOutput("grep -h -B25 -A3 -F '" + line.substr(0, 18) + "' '" + s.Dir() +
                                 "/log/'* 2>/dev/null | cut -c1-240 | head -60") +
                       "--\n";
    EXPECT_EQ(errorLines, "") << context;
}

} // namespace

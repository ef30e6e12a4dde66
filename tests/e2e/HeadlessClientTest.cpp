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
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/clientdriver/KemHeadlessSession.h"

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
    ASSERT_TRUE(s.Leave(&order, &why)) << why;
    // LEAVING and CLEANUP are both public state 5; the end of the cleanup clears the call
    // (idle, CONFERENCE_CLEARED) and then reports CONFERENCE_ENDED.
    const bool leaveRoad = order == "2500 5, 2500 5, 2500 0, 1203, 1201";
    Figure("leave (IN 201): " + order, leaveRoad);
    EXPECT_TRUE(leaveRoad) << order;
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
    //   its thread cannot post its end to the stopped logic (the stop reaps it).
    const char* const apart[] = {"Error decrypting srtcp packet: no appropriate context found",
                                 "AppLogicSendEventSoapDestructThread() returned error!"};
    std::string errorLines;
    size_t counted = 0;
    std::istringstream all(s.ErrorLines());
    for (std::string line; std::getline(all, line);)
    {
        bool known = false;
        for (const char* text : apart)
            known = known || line.find(text) != std::string::npos;
        if (known)
            ++counted;
        else
            errorLines += line + "\n";
    }
    Figure("ERROR lines in the client's log: " + std::to_string(std::count(errorLines.begin(), errorLines.end(), '\n')) +
               " (and " + std::to_string(counted) + " of early RTCP or the stop after sign-out)",
           errorLines.empty());
    EXPECT_EQ(errorLines, "");
}

} // namespace

// The headless client session of the end-to-end test and the headless-call benchmark: the
// client library in zivra-client-driver, under a private X server (Xvfb) and a private sound
// server whose microphone plays espeak-ng speech, signs in to the portal peer, registers with
// the manager peer behind stunnel (TLS, a test authority) and is bound; the manager then sends
// JoinConf naming kem-participant-peer --app, which answers over TLS with its file camera and
// the sound server's microphone. Everything runs in a network namespace of the session's own
// (RunInNamespace): loopback and a veth pair whose one end carries kAddress, the only address
// the client may use for media (loopback never is).
//
//   KemHeadlessSession s(programs);
//   s.Prepare(&why);            // folder, certificates, camera file, speech, X, sound, peers
//   s.StartDriver(); s.SignIn(&why); s.Join(&seconds, &why); s.StartFarEndMedia(&why);
//   ... s.Driver("stats 0"), s.Peer("received audio"), s.Grab() ...
//   s.Leave(&why); s.SignOut(&why); s.StopDriver(&status, &seconds);
//
// The programs it starts end with the process that started them. Header-only; no test
// framework (the benchmark uses it too).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestPorts.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemNetworkNamespace.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestCertificates.h"

namespace kem_headless
{

// The namespace's media address, and the far end's name (its conference ID too).
constexpr char kAddress[] = "10.77.0.1";
constexpr char kFarEnd[] = "farend";
constexpr int kWidth = 640, kHeight = 360;

struct Programs
{
    std::string driver, participantPeer, emcpPeer, portalPeer;
};

// The tools the session runs; empty when all are there, else the first missing one.
inline std::string MissingTool()
{
    for (const char* tool : {"Xvfb", "xwd", "pulseaudio", "pactl", "paplay", "espeak-ng", "ffmpeg", "stunnel4",
                             "openssl", "unshare", "ip", "python3"})
        if (!RunQuiet(std::string("command -v ") + tool))
            return tool;
    return "";
}

inline bool InNamespace()
{
    return getenv("KEM_HEADLESS_NAMESPACE") != nullptr;
}

// Runs this program again with the arguments inside a network namespace of its own
// (KemNetworkNamespace.h) with loopback up and a veth pair, kAddress on one end; its output goes
// to ours. The exit status, or -1 with the reason in *why when no such namespace can be made here.
inline int RunInNamespace(const std::vector<std::string>& arguments, std::string* why)
{
    const std::string setup = std::string("ip link set lo up && ip link add kemhl0 type veth peer name kemhl1 && "
                                          "ip addr add ") +
                              kAddress + "/24 dev kemhl0 && ip link set kemhl0 up && ip link set kemhl1 up";
    const int status = kem_test_namespace::RunInNamespace(setup, "KEM_HEADLESS_NAMESPACE", arguments);
    if (status < 0)
        *why = "cannot create a network namespace with a veth pair and a private mount here, or run this program in it "
               "(unshare -rnm, mount -t tmpfs, ip link add ... type veth)";
    return status;
}

// A child in a process group of its own (so its own children go with it), output to a file,
// ended with the process that started it.
struct Child
{
    KemPeerProcess process;
    // keepFd: a descriptor the child gets as its descriptor 3 (-1: none).
    bool Start(const std::vector<std::string>& args, const std::string& output, int keepFd = -1)
    {
        KemPeerProcessOptions options;
        options.input = "/dev/null";
        options.output = output;
        options.errorsToOutput = options.append = true;
        options.keepFd = keepFd;
        options.ownGroup = options.endsWithTest = true;
        options.stopLimit = std::chrono::seconds(30);
        return process.Start(args[0], {args.begin() + 1, args.end()}, options);
    }
    void Stop() { process.Terminate(); }
    ~Child() { Stop(); }
};

// CPU time (user + system) of a process in seconds, and its resident memory in KiB; 0 when
// the process is gone.
inline double CpuSeconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields after the name: state is 3rd overall; utime and stime are the 14th and 15th.
    for (int i = 3; i <= 15 && in >> field; ++i)
        if (i == 14)
            user = strtoull(field.c_str(), nullptr, 10);
        else if (i == 15)
            system = strtoull(field.c_str(), nullptr, 10);
    return (double)(user + system) / (double)sysconf(_SC_CLK_TCK);
}
inline long ResidentKiB(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

class Session
{
  public:
    explicit Session(Programs p) : programs_(std::move(p)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { Stop(); }

    // The folder, the test authority and the peers' certificate, the camera files, the
    // speech, the X and sound servers and the peers (portal, manager behind stunnel, far end).
    bool Prepare(std::string* why)
    {
        folder_ = std::make_unique<KemTestTempDir>("kem-headless");
        if (!folder_->Ok())
            return Fail(why, "no temporary folder");
        dir_ = folder_->path;
        for (const char* sub : {"/config", "/data", "/log", "/base"})
            mkdir((dir_ + sub).c_str(), 0700);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        const std::string certificates =
            "cd '" + dir_ + "' && " +
            KemTestCertificateAuthorityScript(kAddress, "IP:127.0.0.1,IP:" + std::string(kAddress) + ",DNS:" + kAddress) +
            " && cp ca.pem base/ca-certificates-base.crt";
        if (!RunQuiet("(" + certificates + ")"))
            return Fail(why, "openssl could not make the test certificates");
        if (!MakeCameraFiles())
            return Fail(why, "ffmpeg could not make the camera pictures");
        if (!RunQuiet("espeak-ng -a 160 -w '" + dir_ + "/speech.wav' 'the quick brown fox jumps over the lazy dog, "
                      "then sleeps in the sun all afternoon'"))
            return Fail(why, "espeak-ng could not speak");
        if (!StartX(why) || !StartSound(why) || !StartPeers(why))
            return false;
        return true;
    }

    // The driver with the in-memory camera, its standard error kept in DIR/driver.err.
    bool StartDriver()
    {
        driverStarted_ = driver_.Start("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>>'" + dir_ + "/driver.err'",
                                                   programs_.driver, "--log", dir_ + "/log", "--levels",
                                                   "fatal error warning info", "--base-certificates", dir_ + "/base/",
                                                   "--camera", dir_ + "/camera.yuv", "--size",
                                                   std::to_string(kWidth) + "x" + std::to_string(kHeight)},
                                        false) &&
                         driver_.WaitForLine("ready") && Driver("start");
        return driverStarted_;
    }

    // LOGIN: OUT 2300; registration (OUT 400 1); BindUser; OUT 2302, 2303 and 2307; the
    // manager's StartUpdates, answered.
    bool SignIn(std::string* why) { return SignInAfter(0, why); }

    // The manager's JoinConf naming the far end; true once OUT 2500 4 and OUT 1200 came, with
    // the time from the command to OUT 1200.
    bool Join(double* seconds, std::string* why)
    {
        const std::string uri = Peer("uri TLS");
        const size_t at = uri.find('@');
        if (at == std::string::npos)
            return Fail(why, "the far end has no TLS listener");
        // The client calls "scip:<conference ID>@<address>": the far end's own URI.
        const std::string address = "scip:" + uri.substr(at + 1);
        joinMark_ = driver_.SeenCount();
        const auto start = std::chrono::steady_clock::now();
        if (!manager_.CommandOk("command JoinConf ConferenceId=" + std::string(kFarEnd) +
                                " DisplayName=Headless Resume=false RouterId=router-1 RouterAddress=" + address))
            return Fail(why, "the manager peer did not send JoinConf");
        if (!WaitOutAfter(joinMark_, "OUT 2500 4", 30))
            return Fail(why, "the client never reached JOINED (OUT 2500 4)");
        if (!WaitOutAfter(joinMark_, "OUT 1200", 30))
            return Fail(why, "no OUT 1200 CONFERENCE_ACTIVE");
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return true;
    }

    // A direct call: the manager's StartRing from the source; true once the client rings
    // (OUT 1300) and the manager heard the invite answered.
    bool Ring(const std::string& source, int seconds, std::string* why)
    {
        const size_t mark = driver_.SeenCount(), managerMark = manager_.SeenCount();
        std::string line;
        if (!manager_.CommandOk("command StartRing Source=" + source + " Duration=" + std::to_string(seconds)))
            return Fail(why, "the manager peer did not send StartRing");
        if (!WaitOutAfter(mark, "OUT 1300", 30) || !WaitOutAfter(mark, "OUT 2500 1", 30))
            return Fail(why, "the client did not ring (OUT 1300, OUT 2500 1)");
        if (!manager_.WaitForLineAfter(managerMark, "Response StartRing", "", &line))
            return Fail(why, "the manager heard no answer to StartRing");
        return true;
    }
    // IN 300 ANSWER of a ringing call: true once the client accepted (OUT 2500 3) and the
    // manager was told (LastRing=Accepted).
    bool Answer(std::string* why)
    {
        const size_t mark = driver_.SeenCount(), managerMark = manager_.SeenCount();
        std::string line;
        if (!Driver("in 300"))
            return Fail(why, "IN 300 was refused");
        if (!WaitOutAfter(mark, "OUT 2500 3", 30))
            return Fail(why, "the client did not accept the call (OUT 2500 3)");
        if (!manager_.WaitForLineAfter(managerMark, "Notification EndpointChanged", "LastRing=Accepted", &line))
            return Fail(why, "the manager was not told of the answer");
        return true;
    }
    // An OUT line after the mark that is the text or starts with it and a blank.
    bool SawOut(size_t mark, const std::string& text, int seconds) { return WaitOutAfter(mark, text, seconds); }
    size_t OutMark() { return driver_.SeenCount(); }

    // The far end's camera (the file, over and over) and microphone, once its call is up.
    bool StartFarEndMedia(std::string* why)
    {
        if (!KemTestWaitUntil([&] { return Peer("connected") == "1"; }, std::chrono::seconds(30),
                              std::chrono::milliseconds(100)))
            return Fail(why, "the far end never saw the call connected");
        if (Peer("start", 90) != "1")
            return Fail(why, "the far end's camera did not start");
        if (Peer("mic") != "1")
            return Fail(why, "the far end's microphone did not start");
        if (Peer("loop " + dir_ + "/camera.frames") != "1")
            return Fail(why, "the far end does not play its camera file");
        return true;
    }

    // IN 201 LEAVE: true once the client is idle again (OUT 2500 0); *order holds the OUT 2500
    // and 1201 lines it gave on the way, e.g. "2500 5, 1201, 2500 0".
    bool Leave(std::string* order, std::string* why)
    {
        const size_t mark = driver_.SeenCount();
        if (!Driver("in 201"))
            return Fail(why, "IN 201 was refused");
        // CONFERENCE_ENDED comes last, after the clear (OUT 2500 0, OUT 1203).
        const bool idle = WaitOutAfter(mark, "OUT 2500 0", 60);
        const bool ended = idle && WaitOutAfter(mark, "OUT 1201", 30);
        order->clear();
        for (const std::string& l : driver_.LinesSince(mark))
            if (l.compare(0, 9, "OUT 2500 ") == 0 || l == "OUT 1201" || l == "OUT 1203")
                *order += (order->empty() ? "" : ", ") + l.substr(4);
        if (!idle)
            return Fail(why, "the client never came back to idle (OUT 2500 0) after IN 201: " + *order);
        return ended || Fail(why, "no OUT 1201 after IN 201: " + *order);
    }

    // IN 1603 SIGNOFF: OUT 2304.
    bool SignOut(std::string* why)
    {
        const size_t mark = driver_.SeenCount();
        if (!Driver("in 1603") || !WaitOutAfter(mark, "OUT 2304", 30))
            return Fail(why, "no OUT 2304 after IN 1603");
        return true;
    }

    // "stop", then the end of the driver: its exit status and the seconds from the stop.
    void StopDriver(int* status, double* seconds)
    {
        const auto start = std::chrono::steady_clock::now();
        Driver("stop", 60);
        driver_.Command("quit");
        driver_.Stop();
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        *status = driver_.exitStatus();
        driverStarted_ = false;
    }

    // A driver command: true for its "ok" answer. The lines it printed before are in *lines.
    bool Driver(const std::string& command, int seconds = 30, std::vector<std::string>* lines = nullptr)
    {
        const size_t mark = driver_.SeenCount();
        if (!driver_.Command(command))
            return false;
        std::string answer;
        const bool answered = KemTestWaitUntil(
            [&] {
                for (const std::string& l : driver_.LinesSince(mark))
                    if (l == "ok " + command || l == "fail " + command)
                        return answer = l, true;
                return false;
            },
            std::chrono::seconds(seconds), std::chrono::milliseconds(5));
        if (lines)
            for (const std::string& l : driver_.LinesSince(mark))
                if (l.compare(0, 4, "OUT ") != 0 && l.compare(0, 3, "ok ") != 0 && l.compare(0, 5, "fail ") != 0)
                    lines->push_back(l);
        return answered && answer.compare(0, 3, "ok ") == 0;
    }
    // A far-end command's result ("" when the far end is gone).
    std::string Peer(const std::string& command, int seconds = 30) { return farEnd_.Run(command, seconds); }

    // One grab of the X screen (the client's video window lies on it): a hash of xwd's dump.
    size_t Grab()
    {
        return std::hash<std::string>()(RunOutput("xwd -root -silent -display " + display_));
    }

    // OUT lines of the driver since the join (and all of them).
    std::vector<std::string> OutLinesSinceJoin() { return driver_.LinesSince(joinMark_); }
    // The driver's lines so far, one per line (for a failure's message).
    std::string Transcript()
    {
        std::string text;
        for (const std::string& l : driver_.LinesSince(0))
            text += l + "\n";
        return text;
    }
    // ERROR lines of the client's log, and what the driver wrote to its standard error.
    std::string ErrorLines()
    {
        return RunOutput("grep -h -E '^[^ ]+ [^ ]+ ERROR ' '" + dir_ + "/log/'* 2>/dev/null | cut -c1-240");
    }
    std::string DriverErrors() { return RunOutput("cat '" + dir_ + "/driver.err' 2>/dev/null"); }
    std::string LogTail(int lines)
    {
        return RunOutput("cat '" + dir_ + "/log/'* 2>/dev/null | tail -" + std::to_string(lines) + " | cut -c1-240");
    }

    // The conference (signalling only): kem-conference-peer over TLS on 127.0.0.1 with the
    // session's certificate; its roster is what the test makes of it with "change".
    void UseConferencePeer(const std::string& program) { conferencePeer_ = program; }
    bool StartConference(std::string* why)
    {
        if (conferencePeer_.empty())
            return Fail(why, "no conference peer program (UseConferencePeer)");
        if (!conference_.Start(conferencePeer_, {"--transport", "TLS", "--tls", dir_ + "/server.pem",
                                                         dir_ + "/server.key", "--fast"}))
            return Fail(why, "the conference peer did not start");
        return true;
    }
    // The end of a call resets the manager connection (OUT 400 0 after mark): true once the
    // endpoint registered again (OUT 400 1 after that) and answered the manager's StartUpdates,
    // after which the manager's commands reach it again; true at once when no reset came.
    bool ManagerBackAfter(size_t mark, std::string* why)
    {
        if (!RegisteredAgainAfter(mark, why))
            return false;
        const size_t managerMark = manager_.SeenCount();
        std::string answer;
        if (!manager_.CommandOk("command StartUpdates") ||
            !manager_.WaitForLineAfter(managerMark, "Response StartUpdates", "", &answer))
            return Fail(why, "the endpoint did not answer StartUpdates after registering again");
        return true;
    }
    // A reset of the manager connection after the mark (OUT 400 0): true once the endpoint
    // registered again (OUT 400 1 after it), or when no reset came within 10 s.
    bool RegisteredAgainAfter(size_t mark, std::string* why)
    {
        size_t reset = 0;
        const auto at = [&](const std::string& text, size_t from, size_t* found) {
            const std::vector<std::string> lines = driver_.LinesSince(from);
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i] == text)
                    return *found = from + i + 1, true;
            return false;
        };
        if (!KemTestWaitUntil([&] { return at("OUT 400 0", mark, &reset); }, std::chrono::seconds(10),
                              std::chrono::milliseconds(50)))
            return true;
        size_t again = 0;
        if (!KemTestWaitUntil([&] { return at("OUT 400 1", reset, &again); }, std::chrono::seconds(30),
                              std::chrono::milliseconds(50)))
            return Fail(why, "the endpoint did not register again after its reset (OUT 400 1)");
        return true;
    }
    // Signs in again after a sign-out, the portal answering GetPortalFeaturesRequest with the
    // features given (a JSON list of {"feature": NAME, "enable": true|false}).
    bool SignInAgain(const std::string& features, std::string* why)
    {
        const size_t mark = portal_.SeenCount();
        std::string ok;
        if (!portal_.Command("{\"element\": \"GetPortalFeaturesRequest\", \"values\": {\"PortalFeature\": " + features +
                             "}}") ||
            !portal_.WaitForLineAfter(mark, "ok", "", &ok))
            return Fail(why, "the portal peer refused the features");
        return SignInAfter(driver_.SeenCount(), why, true);
    }
    // A conference peer command: true for its "ok" answer.
    bool Conference(const std::string& command) { return conference_.CommandOk(command); }
    KemPeerProcess& conference() { return conference_; }
    // The manager's JoinConf naming the conference peer (conference ID "conf"): true once OUT
    // 2500 4 and OUT 1200 came after it.
    bool JoinConference(std::string* why)
    {
        joinMark_ = driver_.SeenCount();
        if (!manager_.CommandOk("command JoinConf ConferenceId=conf DisplayName=Headless Resume=false "
                                "RouterId=router-2 RouterAddress=scip:127.0.0.1:" +
                                std::to_string(conference_.port()) + ";transport=TLS"))
            return Fail(why, "the manager peer did not send JoinConf");
        if (!WaitOutAfter(joinMark_, "OUT 2500 4", 30))
            return Fail(why, "the client never reached JOINED (OUT 2500 4) in the conference");
        if (!WaitOutAfter(joinMark_, "OUT 1200", 30))
            return Fail(why, "no OUT 1200 CONFERENCE_ACTIVE in the conference");
        return true;
    }

    pid_t DriverPid() const { return driver_.pid(); }
    pid_t FarEndPid() const { return farEnd_.p.pid(); }
    KemPeerProcess& manager() { return manager_; }

    void Stop()
    {
        if (driverStarted_)
        {
            driver_.Command("quit");
            driver_.Stop();
            driverStarted_ = false;
        }
        if (farEndStarted_)
        {
            farEnd_.Run("loop stop");
            farEnd_.p.Command("quit");
            farEnd_.p.Stop();
            farEndStarted_ = false;
        }
        if (conference_.pid() > 0)
        {
            conference_.Command("quit");
            conference_.Stop();
        }
        tunnel_.Stop();
        portal_.Stop();
        manager_.Stop();
        speech_.Stop();
        sound_.Stop();
        x_.Stop();
        for (const char* v : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
            unsetenv(v);
        if (folder_ && getenv("KEM_HEADLESS_KEEP"))
            folder_->keep = true;
        folder_.reset();
        dir_.clear();
    }
    const std::string& Dir() const { return dir_; }

  private:
    // SignIn, with the OUT events looked for after the mark. again: a sign-in after a sign-out,
    // whose manager connection may still report the old registration (OUT 400 1) before the
    // sign-in resets it: the registration that counts is the one after OUT 2300's reset.
    bool SignInAfter(size_t mark, std::string* why, bool again = false)
    {
        if (!driver_.Command(std::string("login http://127.0.0.1:") + std::to_string(portal_.port()) +
                             " ann Pw-Headless-1"))
            return Fail(why, "the driver is gone");
        if (!WaitOutAfter(mark, "OUT 2300", 30))
            return Fail(why, "no OUT 2300 after LOGIN");
        if (again)
        {
            const std::vector<std::string> lines = driver_.LinesSince(mark);
            size_t at = mark;
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].compare(0, 9, "OUT 2300 ") == 0)
                {
                    at = mark + i + 1;
                    break;
                }
            if (!RegisteredAgainAfter(at, why))
                return false;
        }
        if (!WaitOutAfter(mark, "OUT 400 1", 30))
            return Fail(why, "the manager never registered the endpoint (OUT 400 1)");
        if (!manager_.CommandOk("zcap BindUser Username=ann Challenge=ChAl-h1 UserProfile/DisplayName=Ann"))
            return Fail(why, "the manager peer did not send BindUser");
        if (!WaitOutAfter(mark, "OUT 2302", 30) || !WaitOutAfter(mark, "OUT 2303", 30) ||
            !WaitOutAfter(mark, "OUT 2307", 30))
            return Fail(why, "the user was not bound (OUT 2302, 2303, 2307)");
        // The manager's commands to the endpoint follow its StartUpdates.
        const size_t managerMark = manager_.SeenCount();
        std::string answer;
        if (!manager_.CommandOk("command StartUpdates") ||
            !manager_.WaitForLineAfter(managerMark, "Response StartUpdates", "", &answer))
            return Fail(why, "the endpoint did not answer StartUpdates");
        return true;
    }
    static bool Fail(std::string* why, const std::string& text)
    {
        *why = text;
        return false;
    }
    // An OUT line printed after the first mark lines that is the text, or the text followed by
    // more words ("OUT 2300" matches "OUT 2300 0", not "OUT 23000").
    bool WaitOutAfter(size_t mark, const std::string& text, int seconds)
    {
        return KemTestWaitUntil(
            [&] {
                for (const std::string& l : driver_.LinesSince(mark))
                    if (l == text || l.compare(0, text.size() + 1, text + " ") == 0)
                        return true;
                return false;
            },
            std::chrono::seconds(seconds), std::chrono::milliseconds(20));
    }
    bool WaitOut(const std::string& text, int seconds) { return WaitOutAfter(0, text, seconds); }

    // testsrc2 at the session's size: a raw YUY2 file for the driver's camera and the far
    // end's frame file (a header line before each picture) for its file camera. One second,
    // played over and over: the picture moves every frame.
    bool MakeCameraFiles()
    {
        const std::string raw = dir_ + "/camera.yuv";
        if (!RunQuiet("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                      std::to_string(kHeight) + ":rate=30 -frames:v 30 -pix_fmt yuyv422 -f rawvideo '" + raw + "'"))
            return false;
        std::ifstream in(raw, std::ios::binary);
        const std::string pictures((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t bytes = (size_t)kWidth * kHeight * 2;
        const std::string line = "version=1,format=YUY2,width=" + std::to_string(kWidth) +
                                 ",height=" + std::to_string(kHeight) + ",rate=30,size=" + std::to_string(bytes) +
                                 "\n";
        std::ofstream out(dir_ + "/camera.frames", std::ios::binary);
        for (size_t at = 0; at + bytes <= pictures.size(); at += bytes)
            out << line << pictures.substr(at, bytes);
        return pictures.size() >= bytes && out.good();
    }

    // Xvfb on a display number of its choosing (-displayfd), ended with this process.
    bool StartX(std::string* why)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return Fail(why, "no pipe for Xvfb");
        const bool started = x_.Start({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp",
                                       "-screen", "0", "1280x720x24"},
                                      dir_ + "/xvfb.log", fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (started && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return Fail(why, "Xvfb did not start");
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        return true;
    }

    // The sound server: the microphone "mic" hears the sink "feed", into which the speech
    // plays over and over; what the client plays goes to the sink "speaker".
    bool StartSound(std::string* why)
    {
        std::ofstream script(dir_ + "/server.pa");
        script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir_ << "/native\n"
               << "load-module module-null-sink sink_name=feed rate=32000 channels=1 format=s16le\n"
               << "load-module module-remap-source source_name=mic master=feed.monitor rate=32000 channels=1 "
                  "format=s16le\n"
               << "load-module module-null-sink sink_name=speaker\n"
               << "set-default-source mic\nset-default-sink speaker\n";
        script.close();
        std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (dir_ + "/client.conf").c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
        setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
        if (!sound_.Start({"pulseaudio", "-n", "-F", dir_ + "/server.pa", "--daemonize=no", "--exit-idle-time=-1"},
                          dir_ + "/pulse.log") ||
            !KemTestWaitUntil([] { return RunQuiet("pactl info"); }, kKemTestWaitLimit, std::chrono::milliseconds(50)))
            return Fail(why, "the test's sound server did not come up");
        if (!speech_.Start({"sh", "-c", "while :; do paplay -d feed '" + dir_ + "/speech.wav' || exit 1; done"},
                           dir_ + "/speech.log"))
            return Fail(why, "paplay did not start");
        return true;
    }

    bool StartPeers(std::string* why)
    {
        if (!manager_.Start(programs_.emcpPeer) || !portal_.Start(programs_.portalPeer))
            return Fail(why, "the manager or portal peer did not start");
        const uint16_t tls = KemTestFreeTcpPort();
        std::ofstream(dir_ + "/stunnel.conf") << "foreground = yes\npid =\n[emcp]\naccept = 127.0.0.1:" << tls
                                              << "\nconnect = 127.0.0.1:" << manager_.port() << "\ncert = " << dir_
                                              << "/server.pem\nkey = " << dir_ << "/server.key\n";
        if (!tunnel_.Start({"/usr/bin/stunnel4", dir_ + "/stunnel.conf"}, dir_ + "/stunnel.log") ||
            !KemTestWaitUntil([&] { return KemTestTcpListening(tls); }))
            return Fail(why, "stunnel did not start");
        const std::string tlsPort = std::to_string(tls);
        for (const std::string& json :
             {std::string("{\"reset\": true}"),
              "{\"element\": \"LogInRequest\", \"values\": {\"zmaddress\": \"zm-1@127.0.0.1:" + tlsPort +
                  ";transport=tls\", \"pak\": \"Pak-Headless-7\"}}",
              std::string("{\"element\": \"LinkEndpointRequest\", \"values\": {\"Entity\": {\"entityID\": \"e1\", "
                          "\"EntityType\": \"Member\", \"displayName\": \"Ann\", \"extension\": \"100\", "
                          "\"description\": \"d\", \"MemberStatus\": \"Online\"}}}"),
              std::string("{\"element\": \"GetUserNameRequest\", \"values\": {\"realUserName\": \"ann\"}}"),
              std::string("{\"element\": \"GetPortalFeaturesRequest\", \"values\": {\"PortalFeature\": "
                          "[{\"feature\": \"OpusAudio\", \"enable\": true}]}}"),
              std::string("{\"element\": \"GenerateAuthTokenRequest\", \"values\": {\"authToken\": "
                          "\"Tok-Headless-3\"}}")})
        {
            const size_t mark = portal_.SeenCount();
            std::string ok;
            if (!portal_.Command(json) || !portal_.WaitForLineAfter(mark, "ok", "", &ok))
                return Fail(why, "the portal peer refused its script");
        }
        if (!farEnd_.p.Start(programs_.participantPeer, {"--app", "--user", kFarEnd, "--address", kAddress, "--tls",
                                                         dir_ + "/server.pem", dir_ + "/server.key"}))
            return Fail(why, "the participant peer did not start");
        farEndStarted_ = true;
        if (Peer("camera " + dir_ + "/camera.frames") != "1")
            return Fail(why, "the participant peer has no file camera");
        return true;
    }

    Programs programs_;
    std::unique_ptr<KemTestTempDir> folder_;
    std::string dir_;
    Child x_, sound_, speech_, tunnel_;
    std::string display_;
    KemPeerProcess manager_, portal_, driver_;
    KemPeerProcess conference_;
    std::string conferencePeer_; // kem-conference-peer
    KemPeerCommandRunner farEnd_;
    bool driverStarted_ = false, farEndStarted_ = false;
    size_t joinMark_ = 0;
};

} // namespace kem_headless

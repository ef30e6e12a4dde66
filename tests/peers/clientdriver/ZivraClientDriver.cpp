// zivra-client-driver: a test program that runs the client library headless and scripts it
// over standard input. At start it installs the in-memory V4L2 camera "Test Camera" (YUY2 at
// the given size, 30 frames a second) fed with the pictures of a raw file (ffmpeg's testsrc2 as
// yuyv422), played over and over; after that it calls only the ZivraClient* entry points.
//
//   zivra-client-driver --log DIR [--levels LIST] [--base-certificates DIR]
//                       [--camera FILE --size WxH]
//
// Prints "ready" once it reads commands, then one line per OUT event:
//   OUT NUMBER [WORD...]     the record's first four 32-bit words, decimal, as many as it holds
// and after the OUT line of a remote source added or removed (1210, 1211) its texts:
//   source added|removed TYPE URI NAME SOURCE   ("-" for an empty text)
// Commands, one per line; each is answered "ok LINE" or "fail LINE" once done, after the lines
// it prints:
//   start                     ZivraClientStart (OUT 200 comes before the answer)
//   login URL USER PASSWORD   IN 1600 LOGIN (client kind 2, as the desktop sends)
//   in NUMBER                 an IN event without a record (201 LEAVE, 1603 SIGNOFF, 200 CANCEL)
//   sound NUMBER FILE         an IN event with a sound record over the file's bytes (1000
//                             PLAY_SOUND, 1001 PLAY_RINGTONE, 1002 PLAY_CALLING_TONE, 3247); the
//                             bytes stay until the driver ends
//   statistics on|off         request STATISTICS_ENABLE / STATISTICS_DISABLE
//   stats INDEX               GET_PARTICIPANT_STATISTICS_AT: prints "stats INDEX found=F
//                             name=NAME decoded=N received=N displayed=N video=WxH
//                             videokbps=N audiokbps=N"
//   participants              GET_PARTICIPANTS: prints "participants COUNT" and one
//                             "participant NAME URI" line each
//   frames                    camera pictures handed to the library so far: prints "frames N"
//   word NUMBER VALUE         an IN event whose record is one 32-bit value (900 PARTICIPANTS_LIMIT,
//                             903 SET_MIN_PARTICIPANTS_LIMIT)
//   visible                   GET_VISIBLE_STREAMS: prints "visible COUNT" and one "shown NAME URI"
//                             line each
//   limits                    GET_PARTICIPANTS_LIMIT: prints "limits renderer=N renderer2=N tiles=N"
//   count                     GET_NUM_PARTICIPANTS: prints "count N"
//   words NUMBER VALUE...     an IN event whose record is those 32-bit values (800 RESIZE,
//                             200100 LAYOUT)
//   window W H                a top-level X window of that size on $DISPLAY (grey), mapped, given to
//                             the library as the GUI's window (SET_GUI_WINDOW): prints "window XID"
//   rect X Y W H              SET_LAYOUT_RECT
//   tiles                     the video in the GUI's window (its one child) and the tiles shown in
//                             it (that child's mapped children), relative to their parents:
//                             prints "tiles N WxH+X+Y" then one "tile WxH+X+Y" line each
//   snap W H P1..P6 MODE      SNAP_RESIZE: prints "snap WxH", the snapped size
//   stop                      ZivraClientStop
//   guestlink PORTAL KEY NAME...  IN 1606 ROOM_LINK_EX: joins the room of KEY at PORTAL as the
//                             guest NAME (the rest of the line), the camera muted, as the
//                             desktop's join screen sends it
//   quit                      uninitialises (after a stop) and ends with status 0; so does the
//                             end of input
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZivraClient.h"
#include "v4l2/PlatformV4l2Memory.h"

// Last: Xlib's macros reach nothing after it.
#include <X11/Xlib.h>

// fontconfig keeps a few blocks from parsing its configuration files that it never frees (the
// renderer's label font loads it); LeakSanitizer is told so, as in the renderer's own tests.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace
{

std::mutex g_print;

void Print(const std::string& line)
{
    std::lock_guard<std::mutex> g(g_print);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void OnOut(ZivraClientOutEvent event, ZivraVoidPtr param, ZivraUint size, ZivraVoidPtr)
{
    std::string line = "OUT " + std::to_string(event);
    for (ZivraUint at = 0; param && at + 4 <= size && at < 16; at += 4)
    {
        uint32_t word;
        memcpy(&word, static_cast<const uint8_t*>(param) + at, 4);
        line += " " + std::to_string(word);
    }
    Print(line);
    if ((event == ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED || event == ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED) &&
        param && size >= sizeof(ZivraClientOutEventRemoteSource))
    {
        ZivraClientOutEventRemoteSource r;
        memcpy(&r, param, sizeof r);
        auto text = [](const char* s, size_t n) {
            const std::string t(s, strnlen(s, n));
            return t.empty() ? std::string("-") : t;
        };
        Print(std::string("source ") + (event == ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED ? "added " : "removed ") +
              std::to_string(r.sourceType) + " " + text(r.participantUri, sizeof r.participantUri) + " " +
              text(r.participantName, sizeof r.participantName) + " " + text(r.sourceName, sizeof r.sourceName));
    }
}

// The camera: an in-memory node that serves the file's pictures while it streams, never
// more than two ahead of the capturer.
class Camera
{
  public:
    bool Install(const std::string& path, uint32_t width, uint32_t height)
    {
        std::ifstream f(path, std::ios::binary);
        data_.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        frameBytes_ = (size_t)width * height * 2;
        if (frameBytes_ == 0 || data_.size() < frameBytes_)
            return false;
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());
        PlatformV4l2MemoryDescription d;
        d.card = "Test Camera";
        d.driver = "uvcvideo";
        d.busInfo = "usb-test-1";
        PlatformV4l2MemoryFormat format;
        format.pixelformat = V4L2_PIX_FMT_YUYV;
        PlatformV4l2MemorySize size;
        size.width = width;
        size.height = height;
        size.intervals.push_back({1, 30});
        format.sizes.push_back(size);
        d.formats.push_back(format);
        device_ = PlatformV4l2MemoryAdd(d);
        if (!device_)
            return false;
        running_ = true;
        feeder_ = std::thread([this] { Feed(); });
        return true;
    }
    void Uninstall()
    {
        running_ = false;
        if (feeder_.joinable())
            feeder_.join();
        if (device_)
        {
            PlatformV4l2Use(nullptr);
            PlatformV4l2MemoryReset();
        }
        device_ = nullptr;
    }
    uint64_t Frames() const { return pushed_.load(); }

  private:
    void Feed()
    {
        const size_t count = data_.size() / frameBytes_;
        auto next = std::chrono::steady_clock::now();
        size_t index = 0;
        while (running_.load())
        {
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
            if (!PlatformV4l2MemoryIsStreaming(device_) || PlatformV4l2MemoryPendingFrames(device_) >= 2)
                continue;
            const uint64_t now = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
            PlatformV4l2MemoryPushFrame(device_, data_.data() + index * frameBytes_, frameBytes_, now);
            index = (index + 1) % count;
            ++pushed_;
        }
    }

    std::vector<char> data_;
    size_t frameBytes_ = 0;
    PlatformV4l2MemoryDevice* device_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> pushed_{0};
    std::thread feeder_;
};

struct Options
{
    std::string log, levels = "fatal error warning info", baseCertificates, camera;
    uint32_t width = 0, height = 0;
};

// The GUI's window of "window" and the connection that made it (closed at the end).
Display* g_display = nullptr;
uint32_t g_window = 0;

std::vector<Window> Children(Window w)
{
    Window root = 0, parent = 0, *list = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(g_display, w, &root, &parent, &list, &n))
    {
        out.assign(list, list + n);
        if (list)
            XFree(list);
    }
    return out;
}

// The video window in the GUI's window and the tiles shown in it (mapped children).
bool PrintTiles()
{
    if (!g_display || !g_window)
        return false;
    XSync(g_display, False);
    const std::vector<Window> top = Children(g_window);
    if (top.size() != 1)
    {
        Print("tiles 0 -");
        return true;
    }
    auto text = [](const XWindowAttributes& a) {
        return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
               std::to_string(a.y);
    };
    XWindowAttributes video;
    if (!XGetWindowAttributes(g_display, top.front(), &video))
        return false;
    std::vector<std::string> tiles;
    for (Window w : Children(top.front()))
    {
        XWindowAttributes a;
        if (XGetWindowAttributes(g_display, w, &a) && a.map_state == IsViewable)
            tiles.push_back(text(a));
    }
    Print("tiles " + std::to_string(tiles.size()) + " " + text(video));
    for (const std::string& t : tiles)
        Print("tile " + t);
    return true;
}

template <size_t N>
void Copy(char (&to)[N], const std::string& from)
{
    snprintf(to, N, "%s", from.c_str());
}

std::string Text(const char* s, size_t n)
{
    return std::string(s, strnlen(s, n));
}

bool Run(const std::string& line, const Options& o, const Camera& camera, bool* started)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "start")
    {
        ZivraClientLogSettings log{};
        log.dataDirectory = o.log.c_str();
        log.levelsAndCategories = o.levels.c_str();
        ZivraClientStartParams params{};
        params.baseCertificateDirectory = o.baseCertificates.empty() ? nullptr : o.baseCertificates.c_str();
        ZivraClientRect rect{0, 0, 640, 360};
        *started = ZivraClientStart(&OnOut, nullptr, &log, 0, &rect, nullptr, &params, false);
        return *started;
    }
    if (word == "login")
    {
        std::string url, user, password;
        in >> url >> user >> password;
        ZivraClientInEventLogIn login{};
        Copy(login.portalAddress, url);
        Copy(login.userName, user);
        Copy(login.password, password);
        login.clientKind = 2;
        const bool ok = ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LOGIN, &login, sizeof login);
        memset(&login, 0, sizeof login);
        return ok;
    }
    if (word == "in")
    {
        uint32_t number = 0;
        in >> number;
        return number != 0 && ZivraClientSendEvent(number, nullptr, 0);
    }
    if (word == "sound")
    {
        // The library reads the image until its OUT 1105; the driver keeps every one it sent.
        static std::vector<std::vector<char>> images;
        uint32_t number = 0;
        std::string path;
        in >> number >> path;
        std::ifstream f(path, std::ios::binary);
        images.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (number == 0 || images.back().empty())
            return false;
        ZivraClientSoundData sound{};
        sound.data = images.back().data();
        sound.byteLength = (uint32_t)images.back().size();
        return ZivraClientSendEvent(number, &sound, sizeof sound);
    }
    if (word == "statistics")
    {
        std::string how;
        in >> how;
        return ZivraClientSendRequest(how == "off" ? ZIVRA_CLIENT_REQUEST_STATISTICS_DISABLE
                                                   : ZIVRA_CLIENT_REQUEST_STATISTICS_ENABLE,
                                      nullptr, 0) == 0;
    }
    if (word == "stats")
    {
        ZivraClientRequestParticipantStatisticsAt r{};
        in >> r.index;
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, &r, sizeof r) != 0)
            return false;
        const ZivraClientParticipantStatistics& s = r.statistics;
        Print("stats " + std::to_string(r.index) + " found=" + std::to_string(r.found) +
              " name=" + Text(s.displayName, sizeof s.displayName) +
              " decoded=" + std::to_string(s.videoFrameRateDecoded) +
              " received=" + std::to_string(s.videoFrameRateReceived) +
              " displayed=" + std::to_string(s.videoFrameRateDisplayed) + " video=" +
              std::to_string(s.videoResolution.right - s.videoResolution.left) + "x" +
              std::to_string(s.videoResolution.bottom - s.videoResolution.top) +
              " videokbps=" + std::to_string(s.videoKbpsReceived) +
              " audiokbps=" + std::to_string(s.audioKbpsReceived));
        return true;
    }
    if (word == "participants")
    {
        static ZivraClientRequestParticipants r;
        memset(&r, 0, sizeof r);
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANTS, &r, sizeof r) != 0)
            return false;
        Print("participants " + std::to_string(r.count));
        for (uint32_t i = 0; i < r.count && i < ZIVRA_CLIENT_PARTICIPANTS_MAX; ++i)
            Print("participant " + Text(r.displayNames[i], sizeof r.displayNames[i]) + " " +
                  Text(r.uris[i], sizeof r.uris[i]));
        return true;
    }
    if (word == "word")
    {
        uint32_t number = 0, value = 0;
        if (!(in >> number >> value) || number == 0)
            return false;
        return ZivraClientSendEvent(number, &value, sizeof value);
    }
    if (word == "visible")
    {
        static ZivraClientRequestParticipants r;
        memset(&r, 0, sizeof r);
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_VISIBLE_STREAMS, &r, sizeof r) != 0)
            return false;
        Print("visible " + std::to_string(r.count));
        for (uint32_t i = 0; i < r.count && i < ZIVRA_CLIENT_PARTICIPANTS_MAX; ++i)
            Print("shown " + Text(r.displayNames[i], sizeof r.displayNames[i]) + " " +
                  Text(r.uris[i], sizeof r.uris[i]));
        return true;
    }
    if (word == "limits")
    {
        ZivraClientRequestParticipantsLimit r{};
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, &r, sizeof r) != 0)
            return false;
        Print("limits renderer=" + std::to_string(r.rendererLimit) + " renderer2=" + std::to_string(r.rendererLimit2) +
              " tiles=" + std::to_string(r.tiles));
        return true;
    }
    if (word == "count")
    {
        uint32_t count = 0;
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count) != 0)
            return false;
        Print("count " + std::to_string(count));
        return true;
    }
    if (word == "words")
    {
        uint32_t number = 0;
        std::vector<uint32_t> values;
        in >> number;
        for (uint32_t v; in >> v;)
            values.push_back(v);
        if (number == 0 || values.empty())
            return false;
        return ZivraClientSendEvent(number, values.data(), (ZivraUint)(values.size() * 4));
    }
    if (word == "window")
    {
        int width = 0, height = 0;
        in >> width >> height;
        if (width <= 0 || height <= 0 || (!g_display && !(g_display = XOpenDisplay(nullptr))))
            return false;
        const Window w = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, (unsigned)width,
                                             (unsigned)height, 0, 0, 0x606060);
        XMapWindow(g_display, w);
        XSync(g_display, False);
        g_window = (uint32_t)w;
        Print("window " + std::to_string(g_window));
        return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW, &g_window, 4) == 0;
    }
    if (word == "rect")
    {
        ZivraClientRect rect{};
        if (!(in >> rect.x >> rect.y >> rect.width >> rect.height))
            return false;
        return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_LAYOUT_RECT, &rect, sizeof rect) == 0;
    }
    if (word == "tiles")
        return PrintTiles();
    if (word == "snap")
    {
        ZivraClientRequestSnapResize r{};
        in >> r.width >> r.height;
        for (uint32_t& p : r.parameters)
            in >> p;
        if (!(in >> r.mode) || ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SNAP_RESIZE, &r, sizeof r) != 0)
            return false;
        Print("snap " + std::to_string(r.width) + "x" + std::to_string(r.height));
        return true;
    }
    if (word == "frames")
    {
        Print("frames " + std::to_string(camera.Frames()));
        return true;
    }
    if (word == "stop")
    {
        const bool ok = ZivraClientStop();
        *started = false;
        return ok;
    }
    if (word == "guestlink")
    {
        std::string portal, key, name;
        in >> portal >> key;
        std::getline(in >> std::ws, name);
        if (portal.empty() || key.empty() || name.empty())
            return false;
        ZivraClientInEventRoomLink link{};
        Copy(link.portalAddress, portal);
        Copy(link.roomKey, key);
        Copy(link.guestName, name);
        link.cameraPrivacy = 1;
        return ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_ROOM_LINK_EX, &link, sizeof link);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--log" && i + 1 < argc)
            o.log = argv[++i];
        else if (a == "--levels" && i + 1 < argc)
            o.levels = argv[++i];
        else if (a == "--base-certificates" && i + 1 < argc)
            o.baseCertificates = argv[++i];
        else if (a == "--camera" && i + 1 < argc)
            o.camera = argv[++i];
        else if (a == "--size" && i + 1 < argc && sscanf(argv[i + 1], "%ux%u", &o.width, &o.height) == 2)
            ++i;
        else
        {
            fprintf(stderr, "zivra-client-driver: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (o.log.empty())
    {
        fprintf(stderr, "zivra-client-driver: --log DIR is required\n");
        return 2;
    }
    // The log folder ends with '/': the library appends its file names to it.
    if (o.log.back() != '/')
        o.log += '/';
    Camera camera;
    if (!o.camera.empty() && !camera.Install(o.camera, o.width, o.height))
    {
        fprintf(stderr, "zivra-client-driver: cannot install the camera from %s\n", o.camera.c_str());
        return 2;
    }
    Print("ready");
    bool started = false;
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line == "quit")
            break;
        if (line.empty())
            continue;
        // The password is not echoed.
        const std::string shown = line.compare(0, 6, "login ") == 0 ? line.substr(0, line.rfind(' ')) + " *" : line;
        Print((Run(line, o, camera, &started) ? "ok " : "fail ") + shown);
    }
    if (started)
        ZivraClientStop();
    ZivraClientUninitialize();
    camera.Uninstall();
    if (g_display)
        XCloseDisplay(g_display);
    return 0;
}

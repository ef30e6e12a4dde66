// The hidraw back end: USB HID telephony headsets. The product name is the HID_NAME of the
// device's uevent; the report descriptor from sysfs says where the controls and indicators are.
// A reader thread per connected headset turns input reports into talk and mute events.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "headset/PlatformHeadset.h"
#include "headset/PlatformHeadsetHid.h"

// Turns the bytes of a hidraw node into talk and mute callbacks, and call, ring and mute states
// into output reports. Attach opens a node that Describe accepts and makes the session; Connect
// starts the reader thread on it, Disconnect stops and joins that thread, and Detach does the same
// before it clears the indicators and frees the session. Host calls and the reader share the
// indicator state and lastHook, which are touched under the session's lock once the reader runs.
// Listener callbacks come from the reader thread with that lock released.
struct PlatformHeadsetSession
{
    int fd = -1;
    PlatformHeadsetHidLayout layout;
    std::mutex lock; // the indicator state and the writes
    bool offHook = false, ring = false, mute = false;
    // Last values of the two controls, so that only a change counts. lastHook is also set by
    // SetCallMode and needs the lock; lastMute belongs to the reader thread alone.
    int lastHook = 0, lastMute = 0;
    const PlatformHeadsetListener* listener = nullptr;
    void* context = nullptr;
    std::thread reader;
    // A pipe that ends the reader's endless poll: the reader watches end 0 and Wake writes to end
    // 1. Both are -1 while not connected.
    int wake[2] = {-1, -1};
    std::atomic<int> pendingMuteEvents{0};
    std::atomic<bool> stop{false};
};

namespace
{
std::mutex g_rootsLock;
std::string g_classFolder = "/sys/class/hidraw", g_deviceFolder = "/dev";

// Copies both folders under one lock, so a caller never pairs a new class folder with an old
// device folder.
void Roots(std::string* classFolder, std::string* deviceFolder)
{
    std::lock_guard<std::mutex> hold(g_rootsLock);
    *classFolder = g_classFolder;
    *deviceFolder = g_deviceFolder;
}

// Reads up to limit bytes; a file that cannot be opened gives an empty string. The size is found
// by reading to the end, and the last, partial block still counts through gcount.
std::string ReadFile(const std::string& path, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char buffer[4096];
    while (in && bytes.size() < limit)
    {
        in.read(buffer, sizeof(buffer));
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
    }
    if (bytes.size() > limit)
        bytes.resize(limit);
    return bytes;
}

// The headset behind a node name ("hidraw3"): its product name and layout; false when the node
// is no telephony headset.
bool Describe(const std::string& classFolder, const std::string& node, std::string* name,
              PlatformHeadsetHidLayout* layout)
{
    const std::string device = classFolder + "/" + node + "/device/";
    const std::string descriptor = ReadFile(device + "report_descriptor", 4096);
    if (!PlatformHeadsetHidParseDescriptor(reinterpret_cast<const uint8_t*>(descriptor.data()), descriptor.size(),
                                           layout))
        return false;
    const std::string uevent = ReadFile(device + "uevent", 8192);
    // The key must start a line: a match inside another key or value is passed over for one right
    // after a line break.
    size_t at = uevent.find("HID_NAME=");
    if (at != 0 && at != std::string::npos && uevent[at - 1] != '\n')
        at = uevent.find("\nHID_NAME=");
    if (at == std::string::npos)
        return false;
    // Searching for '=' works whether at is on the key or on the line break before it. With
    // "HID_NAME=Abc\n" the '=' is at 8, so the name starts at 9 and is 3 long. Without a final
    // line break the name runs to the end of the text.
    at = uevent.find('=', at) + 1;
    *name = uevent.substr(at, uevent.find('\n', at) - at);
    return true;
}

// Accepts "hidraw" followed by digits only: "hidraw12" passes, "hidraw" and "hidraw3a" do not.
// Attach relies on it too, so that an identifier cannot name another kind of file.
bool NodeName(const std::string& name)
{
    if (name.compare(0, 6, "hidraw") != 0 || name.size() == 6)
        return false;
    return name.find_first_not_of("0123456789", 6) == std::string::npos;
}

bool List(std::vector<PlatformHeadsetInfo>* out)
{
    out->clear();
    std::string classFolder, deviceFolder;
    Roots(&classFolder, &deviceFolder);
    DIR* dir = opendir(classFolder.c_str());
    if (!dir)
        return errno == ENOENT; // no HID devices at all
    std::vector<std::string> nodes;
    while (dirent* entry = readdir(dir))
        if (NodeName(entry->d_name))
            nodes.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        // The shorter name first gives numeric order: hidraw2 comes before hidraw10, which plain
        // text order would reverse.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& node : nodes)
    {
        PlatformHeadsetInfo info;
        PlatformHeadsetHidLayout layout;
        if (!Describe(classFolder, node, &info.productName, &layout))
            continue;
        info.id = deviceFolder + "/" + node;
        out->push_back(std::move(info));
    }
    return true;
}

// Sends the whole indicator state, not just what changed, since each report carries all its bits.
// The caller holds the lock, so reports from two threads do not mix. The first failed write ends
// the loop and later reports are not sent.
int WriteIndicators(PlatformHeadsetSession* s)
{
    for (const auto& report : PlatformHeadsetHidBuildOutput(s->layout, s->offHook, s->ring, s->mute))
        if (write(s->fd, report.data(), report.size()) != static_cast<ssize_t>(report.size()))
            return errno ? errno : EIO;
    return 0;
}

// The identifier must be exactly what List builds from the current folders: "/dev/hidraw3" gives
// the node "hidraw3", and the path is rebuilt and compared. A null or foreign identifier gives
// EINVAL, a node that is no telephony headset ENODEV.
int Attach(const char* id, PlatformHeadsetSession** out)
{
    *out = nullptr;
    std::string classFolder, deviceFolder;
    Roots(&classFolder, &deviceFolder);
    const std::string path(id ? id : "");
    const std::string node = path.substr(path.rfind('/') + 1);
    if (path != deviceFolder + "/" + node || !NodeName(node))
        return EINVAL;
    auto* s = new PlatformHeadsetSession();
    std::string name;
    if (!Describe(classFolder, node, &name, &s->layout))
    {
        delete s;
        return ENODEV;
    }
    // Non-blocking, so that a read after a poll whose report is already gone returns EAGAIN
    // instead of holding up the reader and the join in Disconnect.
    s->fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (s->fd < 0)
    {
        int error = errno;
        delete s;
        return error;
    }
    *out = s;
    return 0;
}

int RegisterHost(PlatformHeadsetSession*, int)
{
    return 0; // a HID headset has no host registration
}

// Value 1 lights the off-hook indicator and 2 clears it. lastHook changes under the same lock as
// the write, so a headset that answers the indicator by reporting that same hook state does not
// count as a talk press.
int SetCallMode(PlatformHeadsetSession* s, int value)
{
    if (value != 1 && value != 2)
        return EINVAL;
    std::lock_guard<std::mutex> hold(s->lock);
    s->offHook = value == 1;
    // The host's acknowledgement: the hook state it expects from now on.
    s->lastHook = s->offHook ? 1 : 0;
    return WriteIndicators(s);
}

int SetRinging(PlatformHeadsetSession* s, bool ringing)
{
    std::lock_guard<std::mutex> hold(s->lock);
    s->ring = ringing;
    return WriteIndicators(s);
}

void Wake(PlatformHeadsetSession* s)
{
    if (s->wake[1] >= 0)
    {
        // The pipe does not block. If it is full the byte is lost, but the pipe is then readable
        // anyway and the reader wakes.
        const char c = 1;
        (void)!write(s->wake[1], &c, 1);
    }
}

int SetMute(PlatformHeadsetSession* s, bool muted)
{
    int result;
    {
        std::lock_guard<std::mutex> hold(s->lock);
        s->mute = muted;
        result = WriteIndicators(s);
    }
    // The change is reported like one made on the headset, from the reader thread.
    if (result == 0)
    {
        // Counted before the wake, so the reader finds the event when the byte arrives.
        s->pendingMuteEvents.fetch_add(1);
        Wake(s);
    }
    return result;
}

int GetMute(PlatformHeadsetSession* s, bool* muted)
{
    std::lock_guard<std::mutex> hold(s->lock);
    *muted = s->mute;
    return 0;
}

// The reader thread's loop. It ends on stop, on unplugging or on a read error; the session then
// stays connected, without events, until Disconnect joins the thread.
void Read(PlatformHeadsetSession* s)
{
    uint8_t report[4096];
    while (!s->stop.load())
    {
        pollfd fds[2] = {{s->fd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Emptied before the counter is taken: an event counted after the exchange has its own
        // byte still in the pipe and makes the next poll return at once.
        if (fds[1].revents & POLLIN)
        {
            char drain[64];
            (void)!read(s->wake[0], drain, sizeof(drain));
        }
        for (int n = s->pendingMuteEvents.exchange(0); n > 0 && !s->stop.load(); --n)
            s->listener->muteChanged(s->context, kPlatformHeadsetMuteChanged);
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return; // unplugged
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = read(s->fd, report, sizeof(report));
        if (n <= 0)
        {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return;
        }
        PlatformHeadsetHidInput input;
        if (!PlatformHeadsetHidReadInput(s->layout, report, static_cast<size_t>(n), &input))
            continue;
        // The hook switch toggles with each press of the talk button, against the state the host
        // last acknowledged (the off-hook indicator) or reported; phone mute is a press.
        bool talk = false;
        if (input.hookSwitch >= 0)
        {
            std::lock_guard<std::mutex> hold(s->lock);
            // After SetCallMode(1) lastHook is 1: a report of 1 is only the echo, while a report
            // of 0 is a press and becomes the new lastHook.
            talk = input.hookSwitch != s->lastHook;
            s->lastHook = input.hookSwitch;
        }
        // Called after the lock is released, because a listener may answer with SetCallMode or
        // SetMute, which take the same non-recursive mutex.
        if (talk)
            s->listener->talk(s->context);
        // The change from 0 to 1 is the press and toggles the mute; the return to 0 is only
        // remembered, so that the next press is seen.
        if (input.phoneMute >= 0 && input.phoneMute != s->lastMute)
        {
            s->lastMute = input.phoneMute;
            if (input.phoneMute == 1)
            {
                {
                    std::lock_guard<std::mutex> hold(s->lock);
                    s->mute = !s->mute;
                    WriteIndicators(s);
                }
                s->listener->muteChanged(s->context, kPlatformHeadsetMuteChanged);
            }
        }
    }
}

// One listener at a time, EBUSY for a second. The pipe, listener and context are set before the
// thread starts, since the reader uses them without a lock.
int Connect(PlatformHeadsetSession* s, const PlatformHeadsetListener* listener, void* context)
{
    if (s->listener)
        return EBUSY;
    if (pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return errno;
    s->listener = listener;
    s->context = context;
    s->stop.store(false);
    try
    {
        s->reader = std::thread(Read, s);
    }
    catch (const std::exception&)
    {
        // Undoes the connection, so that a later Connect is not refused as busy.
        close(s->wake[0]);
        close(s->wake[1]);
        s->wake[0] = s->wake[1] = -1;
        s->listener = nullptr;
        return EAGAIN;
    }
    return 0;
}

// Once this returns no callback runs or will come. It must not be called from a listener callback:
// that is the reader thread, which cannot join itself.
void Disconnect(PlatformHeadsetSession* s)
{
    if (!s->listener)
        return;
    s->stop.store(true);
    Wake(s);
    if (s->reader.joinable())
        s->reader.join();
    // Closed only after the join, as the reader polls the pipe until its end.
    close(s->wake[0]);
    close(s->wake[1]);
    s->wake[0] = s->wake[1] = -1;
    s->listener = nullptr;
    s->context = nullptr;
}

int Detach(PlatformHeadsetSession* s)
{
    // The reader must be gone before the descriptor is closed and the session freed.
    Disconnect(s);
    {
        std::lock_guard<std::mutex> hold(s->lock);
        s->offHook = s->ring = s->mute = false;
        // The result is ignored: the headset may already be unplugged, and the session is freed
        // either way.
        WriteIndicators(s);
    }
    close(s->fd);
    delete s;
    return 0;
}

// Filled by position, so the order must follow the members of PlatformHeadsetBackend.
const PlatformHeadsetBackend kHidraw = {&List,  &Attach,  &RegisterHost, &SetCallMode, &SetRinging,
                                        &SetMute, &GetMute, &Connect,      &Disconnect,  &Detach};
std::atomic<const PlatformHeadsetBackend*> g_backend{nullptr};
} // namespace

const PlatformHeadsetBackend* PlatformHeadsetHidraw()
{
    return &kHidraw;
}

// Never null: the hidraw table stands in until another is chosen, and again after
// PlatformHeadsetUse(nullptr).
const PlatformHeadsetBackend* PlatformHeadsetGet()
{
    const PlatformHeadsetBackend* b = g_backend.load();
    return b ? b : &kHidraw;
}

// Keeps the pointer, so the table must outlive its use. Sessions do not move with it: each must go
// on being used with the table that attached it.
void PlatformHeadsetUse(const PlatformHeadsetBackend* backend)
{
    g_backend.store(backend);
}

// An empty folder restores its default. Later List and Attach calls see the change; attached
// sessions keep their open descriptor.
void PlatformHeadsetHidrawSetRoots(const std::string& classFolder, const std::string& deviceFolder)
{
    std::lock_guard<std::mutex> hold(g_rootsLock);
    g_classFolder = classFolder.empty() ? "/sys/class/hidraw" : classFolder;
    g_deviceFolder = deviceFolder.empty() ? "/dev" : deviceFolder;
}

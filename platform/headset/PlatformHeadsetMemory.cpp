// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "headset/PlatformHeadsetMemory.h"

#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// The in-memory session; the table passes it as the opaque PlatformHeadsetSession, which the
// hidraw back end defines.
struct MemorySession
{
    // Each call finds its headset again by this id instead of keeping a pointer, because
    // g_headsets is a vector and moves its elements when it grows.
    std::string id;
    const PlatformHeadsetListener* listener = nullptr;
    void* context = nullptr;
};
// Valid only for pointers handed out by this file's Attach; the memory behind them is a
// MemorySession and is never used as a PlatformHeadsetSession.
MemorySession* M(PlatformHeadsetSession* s)
{
    return reinterpret_cast<MemorySession*>(s);
}
struct Headset
{
    std::string name;
    PlatformHeadsetMemoryState state;
    // Set while attached, which allows one session per headset; Change compares it with the
    // caller's session.
    MemorySession* session = nullptr;
};

struct Pending
{
    std::string id;
    // False stands for a mute change, the only other event.
    bool talk;
};

// Recursive because Detach calls Disconnect, which locks again, while holding it.
std::recursive_mutex g_lock;
std::vector<std::pair<std::string, Headset>> g_headsets;
std::deque<Pending> g_pending;
std::map<std::string, int> g_failures;

// The caller holds the lock, and the result is good only until g_headsets changes. Null for an
// unknown id.
Headset* Find(const std::string& id)
{
    for (auto& entry : g_headsets)
        if (entry.first == id)
            return &entry.second;
    return nullptr;
}

// Takes the failure set for the operation and forgets it, so it strikes once; 0 means go on.
int Failure(const char* operation)
{
    auto it = g_failures.find(operation);
    if (it == g_failures.end())
        return 0;
    int code = it->second;
    g_failures.erase(it);
    return code;
}

bool List(std::vector<PlatformHeadsetInfo>* out)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    out->clear();
    if (Failure("list"))
        return false;
    for (const auto& entry : g_headsets)
        out->push_back({entry.first, entry.second.name});
    return true;
}

// A planned failure comes before the id is looked at. A null id is searched as "" and matches no
// headset, since ids start with "memory:", so it ends as ENODEV before id is stored.
int Attach(const char* id, PlatformHeadsetSession** out)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    *out = nullptr;
    if (int code = Failure("attach"))
        return code;
    Headset* h = Find(id ? id : "");
    if (!h)
        return ENODEV;
    if (h->session)
        return EBUSY;
    h->session = new MemorySession();
    h->session->id = id;
    h->state.attached = true;
    ++h->state.attachCount;
    *out = reinterpret_cast<PlatformHeadsetSession*>(h->session);
    return 0;
}

// The common path of the calls on a session: planned failure first, then the check that the
// headset still holds this session, then the change under the lock. A refused call leaves the
// state untouched. The session must not have been detached, as its id is read from it.
template <typename F>
int Change(PlatformHeadsetSession* session, const char* operation, F change)
{
    MemorySession* s = M(session);
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (int code = Failure(operation))
        return code;
    Headset* h = Find(s->id);
    if (!h || h->session != s)
        return ENODEV;
    return change(h);
}

int RegisterHost(PlatformHeadsetSession* s, int value)
{
    return Change(s, "register", [&](Headset* h) {
        h->state.registeredValue = value;
        return 0;
    });
}

int SetCallMode(PlatformHeadsetSession* s, int value)
{
    return Change(s, "callMode", [&](Headset* h) {
        // Checked inside the change, so a planned "callMode" failure wins over EINVAL and is used
        // up even by a bad value.
        if (value != 1 && value != 2)
            return EINVAL;
        h->state.callMode = value;
        return 0;
    });
}

int SetRinging(PlatformHeadsetSession* s, bool ringing)
{
    return Change(s, "ringing", [&](Headset* h) {
        h->state.ringing = ringing;
        return 0;
    });
}

int SetMute(PlatformHeadsetSession* s, bool muted)
{
    return Change(s, "setMute", [&](Headset* h) {
        h->state.muted = muted;
        // Queued even when the value stays the same: two SetMute(true) calls give two mute events.
        g_pending.push_back({M(s)->id, false});
        return 0;
    });
}

int GetMute(PlatformHeadsetSession* s, bool* muted)
{
    return Change(s, "getMute", [&](Headset* h) {
        *muted = h->state.muted;
        return 0;
    });
}

int Connect(PlatformHeadsetSession* s, const PlatformHeadsetListener* listener, void* context)
{
    return Change(s, "connect", [&](Headset* h) {
        if (M(s)->listener)
            return EBUSY;
        M(s)->listener = listener;
        M(s)->context = context;
        h->state.connected = true;
        ++h->state.connectCount;
        return 0;
    });
}

// Does not go through Change, so no planned failure can stop it. Queued events stay, and are lost
// if they are delivered before a new listener connects.
void Disconnect(PlatformHeadsetSession* session)
{
    MemorySession* s = M(session);
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    s->listener = nullptr;
    s->context = nullptr;
    if (Headset* h = Find(s->id))
        h->state.connected = false;
}

int Detach(PlatformHeadsetSession* session)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // A planned failure returns before anything is undone: the session stays attached and
    // connected, and can be detached again.
    if (int code = Failure("detach"))
        return code;
    Disconnect(session);
    MemorySession* s = M(session);
    if (Headset* h = Find(s->id))
    {
        if (h->session == s)
        {
            // Frees the headset for another Attach. The mute, the registered value and the counts
            // stay, so a test can still read them.
            h->session = nullptr;
            h->state.attached = false;
            h->state.callMode = 0;
            h->state.ringing = false;
        }
    }
    // Comes last, since Disconnect and the lookup read the session. It is freed even when its
    // headset is no longer listed.
    delete s;
    return 0;
}

const PlatformHeadsetBackend kMemory = {&List,  &Attach,  &RegisterHost, &SetCallMode, &SetRinging,
                                        &SetMute, &GetMute, &Connect,      &Disconnect,  &Detach};
} // namespace

const PlatformHeadsetBackend* PlatformHeadsetMemory()
{
    return &kMemory;
}

std::string PlatformHeadsetMemoryAdd(const std::string& productName)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The count makes the number: the first headset is "memory:0", the second "memory:1". Numbers
    // do not repeat because headsets are only removed all together, by the reset, after which they
    // start at 0 again.
    std::string id = "memory:" + std::to_string(g_headsets.size());
    Headset h;
    h.name = productName;
    g_headsets.emplace_back(id, h);
    return id;
}

void PlatformHeadsetMemoryReset()
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    g_headsets.clear();
    g_pending.clear();
    g_failures.clear();
}

// Returns a copy that later calls do not change; an unknown id gives the default state.
PlatformHeadsetMemoryState PlatformHeadsetMemoryGetState(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    Headset* h = Find(id);
    return h ? h->state : PlatformHeadsetMemoryState();
}

void PlatformHeadsetMemoryPressTalk(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The id is not checked here; an event for an unknown or unconnected headset is dropped at
    // delivery.
    g_pending.push_back({id, true});
}

// The mute flips at once but its event waits, so GetMute gives the new value before the listener
// hears of it.
void PlatformHeadsetMemoryPressMute(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (Headset* h = Find(id))
        h->state.muted = !h->state.muted;
    g_pending.push_back({id, false});
}

// Takes one event per turn until the queue is empty, including events that callbacks add: a
// SetMute made in a callback is reported in the same call. A listener that answered every mute
// change with SetMute would thus keep it from ending. Lost events are not counted: with two queued
// and one of them for a headset nobody listens to, the result is 1.
int PlatformHeadsetMemoryDeliver()
{
    int delivered = 0;
    for (;;)
    {
        const PlatformHeadsetListener* listener = nullptr;
        void* context = nullptr;
        bool talk = false;
        {
            std::lock_guard<std::recursive_mutex> hold(g_lock);
            if (g_pending.empty())
                return delivered;
            Pending p = g_pending.front();
            g_pending.pop_front();
            Headset* h = Find(p.id);
            if (!h || !h->session || !h->session->listener)
                continue; // nobody listens: the event is lost, as on a device
            // Copied while locked, because a callback may disconnect or detach the session.
            listener = h->session->listener;
            context = h->session->context;
            talk = p.talk;
        }
        // Outside the lock, as a device's thread would call.
        if (talk)
            listener->talk(context);
        else
            listener->muteChanged(context, kPlatformHeadsetMuteChanged);
        ++delivered;
    }
}

// A second call for the same operation replaces the code. It waits until that operation is called
// or the reset clears it; code 0 is used up without causing a failure.
void PlatformHeadsetMemoryFailNext(const std::string& operation, int code)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    g_failures[operation] = code;
}

// In-memory headsets for tests: each added headset is listed by its product name and answers
// the table as a device does, records what the host set, and queues the events of its buttons
// (and the mute change that follows every setMute) until the test delivers them on its own
// thread, so the order of events is the test's.
#pragma once

#include <string>

#include "headset/PlatformHeadset.h"

struct PlatformHeadsetMemoryState
{
    bool attached = false;
    int attachCount = 0;
    int registeredValue = 0;
    int callMode = 0; // last value set, 0 none
    bool ringing = false;
    bool muted = false;
    bool connected = false;
    int connectCount = 0;
};

// The back end to give PlatformHeadsetUse.
const PlatformHeadsetBackend* PlatformHeadsetMemory();
// Plugs a headset in; returns its identifier.
std::string PlatformHeadsetMemoryAdd(const std::string& productName);
// Forgets every headset and queued event (no session may be attached).
void PlatformHeadsetMemoryReset();
PlatformHeadsetMemoryState PlatformHeadsetMemoryGetState(const std::string& id);
// The headset's buttons: talk; mute toggles the headset's mute.
void PlatformHeadsetMemoryPressTalk(const std::string& id);
void PlatformHeadsetMemoryPressMute(const std::string& id);
// Delivers the queued events to the connected listeners; returns how many.
int PlatformHeadsetMemoryDeliver();
// The next call of the named operation ("list", "attach", "register", "callMode", "ringing",
// "setMute", "getMute", "connect", "detach") fails with the code (a list failure makes list
// answer false).
void PlatformHeadsetMemoryFailNext(const std::string& operation, int code);

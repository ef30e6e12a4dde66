// Telephony headsets: the headsets a user has plugged in, by product name, and per attached
// headset its ring and call (off-hook) indicators, its mute state, and its talk button and mute
// changes as events. Every call goes through one table of functions, so the headset logic runs
// unchanged against USB HID telephony devices (hidraw) or against the in-memory headsets
// (PlatformHeadsetMemory.h) that tests select explicitly.
#pragma once

#include <string>
#include <vector>

// One attached headset (owned by the back end between attach and detach).
struct PlatformHeadsetSession;

// A listed headset: the back end's identifier and the product name.
struct PlatformHeadsetInfo
{
    std::string id;
    std::string productName;
};

// The event type of a mute change (the headset's button, or a change the host made).
constexpr int kPlatformHeadsetMuteChanged = 5;

// What an attached headset reports, on a thread of the back end (never inside a call of the
// table for the hidraw back end; the in-memory form delivers when the test says so).
struct PlatformHeadsetListener
{
    void (*talk)(void* context);
    void (*muteChanged)(void* context, int type);
};

// Results: 0 success, else an errno value.
struct PlatformHeadsetBackend
{
    // The headsets now plugged in; false when they cannot be read.
    bool (*list)(std::vector<PlatformHeadsetInfo>* out);
    // Opens the headset of a listed identifier.
    int (*attach)(const char* id, PlatformHeadsetSession** out);
    // Announces the host to the headset (the value is the host's kind; 5 a softphone).
    int (*registerHost)(PlatformHeadsetSession* session, int value);
    // 1 enters call mode (off-hook indicator on), 2 leaves it.
    int (*setCallMode)(PlatformHeadsetSession* session, int value);
    int (*setRinging)(PlatformHeadsetSession* session, bool ringing);
    // Sets the headset's mute (its indicator); the back end then reports a mute change.
    int (*setMute)(PlatformHeadsetSession* session, bool muted);
    int (*getMute)(PlatformHeadsetSession* session, bool* muted);
    // At most one listener per session; connect replaces none (EBUSY when one is connected).
    int (*connect)(PlatformHeadsetSession* session, const PlatformHeadsetListener* listener, void* context);
    // Returns once no listener call runs any more (from any thread but the listener's own).
    void (*disconnect)(PlatformHeadsetSession* session);
    // Ends the session (disconnecting first) and frees it.
    int (*detach)(PlatformHeadsetSession* session);
};

// USB HID telephony devices through /dev/hidraw* and sysfs.
const PlatformHeadsetBackend* PlatformHeadsetHidraw();
// The back end in use (the hidraw one unless a test chose another).
const PlatformHeadsetBackend* PlatformHeadsetGet();
// Chooses the back end for the whole process; null goes back to the hidraw one.
void PlatformHeadsetUse(const PlatformHeadsetBackend* backend);
// Where the hidraw back end looks: sysfs's class folder and the device folder (tests point
// them at a fake tree; empty goes back to /sys/class/hidraw and /dev).
void PlatformHeadsetHidrawSetRoots(const std::string& classFolder, const std::string& deviceFolder);

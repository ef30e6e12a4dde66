// The headset plug-in through its plug-in object and a recording host, against in-memory
// headsets: ring and answer, conference and leave, mute in step both ways without echo, the
// table of 15, microphone changes, attaching twice, failures of the headset; and the hidraw back
// end: report descriptors and reports as bytes, and a fake sysfs tree whose node is a
// pseudo-terminal standing for the device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ZivraClientPlugins/Hedrix/HedrixOwner.h"
#include "ZivraPluginTestHost.h"
#include "headset/PlatformHeadsetHid.h"
#include "headset/PlatformHeadsetMemory.h"

// The plug-in's entry point, declared by hand with C linkage so that the name links to the
// definition unmangled. The tests reach the object solely through its function table, and one of
// them passes a null host.
extern "C" ZivraClientPlugin* PtcServerCreateIrpClassInstance(ZivraClientPluginHost* host);

namespace
{

const char kHeadset[] = "Zivra Voice H520";
// Contains kHeadset as a substring, which is how Lookup ties a microphone to a headset. Changing
// one string without the other leaves nothing to attach.
const char kMicrophone[] = "Headset Microphone (Zivra Voice H520)";

// Owns one plug-in object for a scope: Stop runs before destroy, so the headset is released while
// the object still exists. The host must outlive it, which holds for a fixture member used by a
// local Plugin. A test may call Stop itself, so the destructor's Stop can be the second one.
struct Plugin
{
    ZivraClientPlugin* object;
    explicit Plugin(ZivraPluginTestHost& host) : object(PtcServerCreateIrpClassInstance(host.Host())) {}
    ~Plugin()
    {
        object->table->Stop(object);
        object->table->destroy(object);
    }
    // Sends one client event as the client would. An empty payload goes out as a null pointer with
    // size 0, and PostEvent is expected to return false whatever the event, known or not.
    void Post(uint32_t event, std::vector<uint8_t> data = {})
    {
        EXPECT_FALSE(object->table->PostEvent(object, event, data.empty() ? nullptr : data.data(),
                                              static_cast<uint32_t>(data.size()), nullptr));
    }
};

// Puts the in-memory headset back end in place before a test builds its Plugin, because the
// manager picks its back end and lists the headsets while it is constructed. Headsets must
// therefore be added before the Plugin as well.
class Hedrix : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The in-memory headsets are shared by the whole process, so leftovers of an earlier test
        // would turn up in this one's table and counts.
        PlatformHeadsetMemoryReset();
        PlatformHeadsetUse(PlatformHeadsetMemory());
        SelectMicrophone({"Built-in Audio", kMicrophone}, 1);
    }
    // Runs after the test body's locals are gone, so a Plugin has already let its headset go when
    // the back end is taken away.
    void TearDown() override
    {
        PlatformHeadsetUse(nullptr);
        PlatformHeadsetMemoryReset();
    }
    // Changes what the host answers when asked for its configuration, and sends no event: the
    // plug-in notices at the next Post. Names past the new count stay in the array and are hidden
    // by microphoneCount alone. A name is cut to 127 characters plus the terminator.
    void SelectMicrophone(const std::vector<std::string>& names, int selected)
    {
        auto hold = host.Lock();
        for (size_t i = 0; i < names.size(); ++i)
            std::snprintf(host.configuration.microphoneNames[i], 128, "%s", names[i].c_str());
        host.configuration.microphoneCount = static_cast<int32_t>(names.size());
        host.configuration.selectedMicrophone = selected;
    }
    // Sets the mute state the host reports, without telling the plug-in. A test that wants the
    // client's mute event posts 1500 as well, and one that imitates the client obeying a headset
    // press calls this alone.
    void SetClientMuted(bool muted)
    {
        auto hold = host.Lock();
        host.microphoneMuted = muted;
    }
    // The IN events the plug-in posted, as (number, payload).
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> In()
    {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
        for (const auto& e : host.Events())
            out.emplace_back(e.number, e.data);
        return out;
    }
    ZivraPluginTestHost host;
};

using InList = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// Walks ring mode from start to end: 1300 announces a call and attaches the matching headset, its
// talk button makes the plug-in post 300, and 1301 detaches.
TEST_F(Hedrix, RingingHeadsetAnswersTheCallWithItsTalkButton)
{
    const std::string id = PlatformHeadsetMemoryAdd(kHeadset);
    Plugin plugin(host);
    EXPECT_STREQ(plugin.object->table->GetVersion(plugin.object), "1.0.0.0");
    EXPECT_EQ(host.Count("Plantronics: Found device: Zivra Voice H520"), 1u);
    EXPECT_EQ(host.Count("Plantronics: Total 1 device(s) found"), 1u);

    PlatformHeadsetMemoryPressTalk(id); // not attached: nothing
    PlatformHeadsetMemoryDeliver();
    plugin.Post(1300);
    auto state = PlatformHeadsetMemoryGetState(id);
    EXPECT_TRUE(state.attached);
    EXPECT_TRUE(state.ringing);
    EXPECT_EQ(state.registeredValue, 5);
    EXPECT_EQ(state.callMode, 0);
    EXPECT_EQ(host.Count("Plantronics:: device Zivra Voice H520 ready"), 1u);
    PlatformHeadsetMemoryPressTalk(id);
    // Exactly one delivery means that the ring attach left no mute report of its own in the queue
    // and that the press made before the attach was not kept for later.
    EXPECT_EQ(PlatformHeadsetMemoryDeliver(), 1);
    EXPECT_EQ(In(), (InList{{300, {}}}));
    EXPECT_EQ(host.Count("Plantronics: answering GUI incoming call"), 1u);

    plugin.Post(1301);
    // The state is a copy taken at the time of the call, so it has to be fetched again after each
    // event.
    state = PlatformHeadsetMemoryGetState(id);
    EXPECT_FALSE(state.attached);
    EXPECT_FALSE(state.ringing);
    EXPECT_EQ(host.Count("Plantronics: detach from device successfully"), 1u);
    EXPECT_EQ(host.Count("Plantronics: Total 1 device(s) found"), 2u); // listed again
}

// Checks that a mute change travels across once in either direction. The plug-in must tell its own
// change, which the headset reports back, from a press of the button; otherwise client and headset
// would keep answering each other.
TEST_F(Hedrix, ConferenceCallModeMuteInStepBothWaysAndLeaveByTalk)
{
    const std::string id = PlatformHeadsetMemoryAdd(kHeadset);
    Plugin plugin(host);
    // Has to come before 1200, because the client's mute state is applied to the headset during
    // the attach.
    SetClientMuted(true);
    plugin.Post(1200);
    auto state = PlatformHeadsetMemoryGetState(id);
    EXPECT_TRUE(state.attached);
    EXPECT_EQ(state.callMode, 1);
    EXPECT_FALSE(state.ringing);
    EXPECT_TRUE(state.muted) << "the headset follows the client's mute at attach";
    // Delivers the report caused by the attach's own mute change. Nothing may reach the client
    // from it, since the client is already muted.
    PlatformHeadsetMemoryDeliver();
    EXPECT_TRUE(In().empty());

    // Client mutes and unmutes: the headset follows, and its report of the change is no press.
    SetClientMuted(false);
    // The payload byte is the client's new state: 0 for unmuted, 1 for muted.
    plugin.Post(1500, {0});
    EXPECT_FALSE(PlatformHeadsetMemoryGetState(id).muted);
    // The count of 1 matters: the headset did report the change, so the empty list below shows
    // that the plug-in swallowed the echo, not that none came.
    EXPECT_EQ(PlatformHeadsetMemoryDeliver(), 1);
    EXPECT_TRUE(In().empty());
    plugin.Post(1500, {1});
    EXPECT_TRUE(PlatformHeadsetMemoryGetState(id).muted);
    PlatformHeadsetMemoryDeliver();
    EXPECT_TRUE(In().empty());
    // Brings the host back in line with the headset, which was muted by the event above, so that
    // the next press starts from the same state on both sides.
    SetClientMuted(true);

    // The headset's button: unmute, then mute; each reaches the client once.
    PlatformHeadsetMemoryPressMute(id);
    PlatformHeadsetMemoryDeliver();
    // The headset was muted, so the press unmutes it and 500 carries 0. The second press goes from
    // unmuted to muted and carries 1.
    EXPECT_EQ(In(), (InList{{500, {0}}}));
    // The recording host does not act on the 500 it receives, so the test plays the client's part
    // and applies the new state.
    SetClientMuted(false);
    PlatformHeadsetMemoryPressMute(id);
    PlatformHeadsetMemoryDeliver();
    EXPECT_EQ(In(), (InList{{500, {0}}, {500, {1}}}));
    // Once for the press, once for the attach's own mute change (the echo is cleared at attach).
    EXPECT_EQ(host.Count("Plantronics: checking if device is muted. Result=1"), 2u);

    PlatformHeadsetMemoryPressTalk(id);
    PlatformHeadsetMemoryDeliver();
    // The same talk button that posts 300 while ringing posts 201 in call mode, so the current
    // mode decides its meaning.
    EXPECT_EQ(In().back(), (std::pair<uint32_t, std::vector<uint8_t>>{201, {}}));
    EXPECT_EQ(host.Count("Plantronics: ending  GUI conference"), 1u);
    plugin.Post(1201);
    EXPECT_FALSE(PlatformHeadsetMemoryGetState(id).attached);
}

// Covers the usual path of an answered call, where 1200 arrives while the headset is still
// attached from 1300. If the first event sink stayed connected, one press would be handled twice.
TEST_F(Hedrix, AttachingTwiceKeepsOneListenerSoTalkFiresOnce)
{
    const std::string id = PlatformHeadsetMemoryAdd(kHeadset);
    Plugin plugin(host);
    plugin.Post(1300);
    plugin.Post(1200); // the answered call becomes a conference
    auto state = PlatformHeadsetMemoryGetState(id);
    // Both counts are 2 because the second attach is carried out in full, replacing the first one
    // instead of being skipped.
    EXPECT_EQ(state.attachCount, 2);
    EXPECT_EQ(state.connectCount, 2);
    EXPECT_TRUE(state.connected);
    PlatformHeadsetMemoryDeliver(); // the attach's own mute change
    PlatformHeadsetMemoryPressTalk(id);
    EXPECT_EQ(PlatformHeadsetMemoryDeliver(), 1);
    // The sole event is 201, not 300, which shows that the mode moved from ring to call with the
    // second attach.
    EXPECT_EQ(In(), (InList{{201, {}}}));
}

TEST_F(Hedrix, OnlyTheFirstFifteenHeadsetsAreKept)
{
    // Sixteen headsets, one more than kMaxDevices: i = 14 gives "Headset O", the fifteenth and
    // last one kept, and i = 15 gives "Headset P", which is dropped.
    for (int i = 0; i < 16; ++i)
        PlatformHeadsetMemoryAdd("Headset " + std::string(1, static_cast<char>('A' + i)));
    Plugin plugin(host);
    EXPECT_EQ(host.Count("Plantronics: Total 15 device(s) found"), 1u);
    EXPECT_EQ(host.Count("Plantronics: Found device: Headset O"), 1u);
    EXPECT_EQ(host.Count("Plantronics: Found device: Headset P"), 0u);
    SelectMicrophone({"Microphone (Headset P)"}, 0);
    // Headset P is plugged in but missing from the table, so its microphone finds no match and the
    // conference goes on without a headset.
    plugin.Post(1200);
    EXPECT_EQ(host.Count("Plantronics:: device"), 0u);
    SelectMicrophone({"Microphone (Headset O)"}, 0);
    plugin.Post(1200);
    EXPECT_EQ(host.Count("Plantronics:: device Headset O ready"), 1u);
}

// Events 602 and 601 carry no name here. The plug-in reads the selected microphone from the host's
// configuration, so each SelectMicrophone has to come before its Post.
TEST_F(Hedrix, MicrophoneChangesMoveOrEndTheAttachment)
{
    const std::string first = PlatformHeadsetMemoryAdd(kHeadset);
    const std::string second = PlatformHeadsetMemoryAdd("Zivra Voice H720");
    Plugin plugin(host);
    plugin.Post(1200);
    EXPECT_TRUE(PlatformHeadsetMemoryGetState(first).attached);
    SelectMicrophone({"Mic (Zivra Voice H720)"}, 0);
    plugin.Post(602);
    // Moving to another headset releases the old one as well; otherwise two headsets would be
    // attached while the manager tracks one index.
    EXPECT_FALSE(PlatformHeadsetMemoryGetState(first).attached);
    EXPECT_TRUE(PlatformHeadsetMemoryGetState(second).attached);
    EXPECT_EQ(host.Count("Plantronics: changing between plantronics devices"), 1u);
    SelectMicrophone({"Built-in Audio"}, 0);
    plugin.Post(601);
    EXPECT_FALSE(PlatformHeadsetMemoryGetState(second).attached);
    EXPECT_EQ(host.Count("Plantronics: no match for new microphone (Built-in Audio)"), 1u);
    // Back to a headset outside a call: attached in call mode.
    SelectMicrophone({"Mic (Zivra Voice H720)"}, 0);
    plugin.Post(602);
    EXPECT_EQ(host.Count("Plantronics: entering call mode with new microphone selection"), 1u);
    EXPECT_TRUE(PlatformHeadsetMemoryGetState(second).attached);
    // No microphone selected, or the configuration refused: an empty name matches nothing.
    SelectMicrophone({}, -1);
    plugin.Post(1300);
    host.getResult = 3;
    plugin.Post(1300);
    // The single attach dates from the first 1200. Neither of the two ringing events above added
    // another.
    EXPECT_EQ(PlatformHeadsetMemoryGetState(first).attachCount, 1);
}

// Makes each step of an attach fail in turn. The later steps fail after the headset was already
// attached, so the manager has to undo that before it returns.
TEST_F(Hedrix, FailuresOfTheHeadsetAreLoggedAndLeaveNothingAttached)
{
    const std::string id = PlatformHeadsetMemoryAdd(kHeadset);
    Plugin plugin(host);
    struct Case
    {
        const char* operation;
        uint32_t event;
        const char* line;
    } cases[] = {
        {"attach", 1200, "Plantronics: failed to attach to Plantronics device (err 16)"},
        {"register", 1200, "Plantronics: failed to register device device (err 16)"},
        {"callMode", 1200, "Plantronics: failed to enter call mode on device (err 16)"},
        {"ringing", 1300, "Plantronics:: failed to set ring=false on device (err 16)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.operation);
        // The failure hits the next call of that operation and is then used up, which is why the
        // same headset can be tried again in the following round. EBUSY is 16 on Linux, the number
        // in the expected lines.
        PlatformHeadsetMemoryFailNext(c.operation, EBUSY);
        plugin.Post(c.event);
        EXPECT_EQ(host.Count(c.line), 1u);
        EXPECT_FALSE(PlatformHeadsetMemoryGetState(id).attached);
        // A press after the failure must find no listener left over from the half-finished attach.
        PlatformHeadsetMemoryPressTalk(id);
        PlatformHeadsetMemoryDeliver();
        EXPECT_TRUE(In().empty());
    }
    // A refused mute change expects no echo: the next press counts.
    plugin.Post(1200);
    // Clears the attach's own mute report out of the queue, so that the press below is the next
    // thing delivered.
    PlatformHeadsetMemoryDeliver();
    PlatformHeadsetMemoryFailNext("setMute", EIO);
    plugin.Post(1500, {1});
    EXPECT_EQ(host.Count("Plantronics: unable to change mute status on device (err 5)"), 1u);
    PlatformHeadsetMemoryPressMute(id);
    PlatformHeadsetMemoryDeliver();
    // The refused change left the headset unmuted, so the press mutes it and 500 carries 1. Had
    // the plug-in still been expecting an echo, it would have taken this press for one and dropped
    // it.
    EXPECT_EQ(In(), (InList{{500, {1}}}));
}

TEST_F(Hedrix, WithoutAHeadsetRuntimeEventsAreOnlyLogged)
{
    const std::string id = PlatformHeadsetMemoryAdd(kHeadset);
    // Has to be set before the Plugin exists, since the manager's constructor makes the list call
    // that is to fail. The headset is present, so the attach count of 0 below comes from the
    // failed runtime and not from an empty table.
    PlatformHeadsetMemoryFailNext("list", 1);
    Plugin plugin(host);
    for (uint32_t event : {1300u, 1200u, 601u, 1201u, 1301u})
        plugin.Post(event);
    plugin.Post(1500, {1});
    plugin.Post(1500); // no payload
    EXPECT_EQ(PlatformHeadsetMemoryGetState(id).attachCount, 0);
    EXPECT_TRUE(In().empty());
    // Without an implementation object the table still answers.
    ZivraClientPlugin* bare = PtcServerCreateIrpClassInstance(nullptr);
    EXPECT_FALSE(bare->table->PostEvent(bare, 1300, nullptr, 0, nullptr));
    // Destroyed without a Stop before it, unlike the objects held by Plugin.
    bare->table->destroy(bare);
}

TEST_F(Hedrix, StopLetsTheHeadsetGoAndNoHostCallFollows)
{
    const std::string id = PlatformHeadsetMemoryAdd(kHeadset);
    Plugin plugin(host);
    plugin.Post(1200);
    PlatformHeadsetMemoryDeliver();
    ASSERT_TRUE(PlatformHeadsetMemoryGetState(id).attached);
    plugin.object->table->Stop(plugin.object);
    EXPECT_FALSE(PlatformHeadsetMemoryGetState(id).attached);
    // Empties the record of what happened up to Stop, so that whatever is found below was posted
    // afterwards.
    host.Clear();
    PlatformHeadsetMemoryPressTalk(id);
    PlatformHeadsetMemoryPressMute(id);
    // Zero deliveries mean that the listener is disconnected, not merely that the plug-in ignores
    // what it hears.
    EXPECT_EQ(PlatformHeadsetMemoryDeliver(), 0);
    plugin.Post(1300);
    EXPECT_TRUE(host.Events().empty());
    EXPECT_FALSE(PlatformHeadsetMemoryGetState(id).attached);
}

TEST_F(Hedrix, DestroyingThePluginWhileAttachedLetsTheHeadsetGo)
{
    const std::string id = PlatformHeadsetMemoryAdd(kHeadset);
    {
        // The inner scope ends in Plugin's destructor, while the headset and the host live on and
        // can still be examined.
        Plugin plugin(host);
        plugin.Post(1200);
        EXPECT_TRUE(PlatformHeadsetMemoryGetState(id).attached);
    }
    EXPECT_FALSE(PlatformHeadsetMemoryGetState(id).attached);
    PlatformHeadsetMemoryPressTalk(id);
    EXPECT_EQ(PlatformHeadsetMemoryDeliver(), 0);
}

// ---- the hidraw back end ----

// A telephony headset: report 1 in (hook switch, phone mute, 6 bits padding), report 2 out
// (off-hook, ring, mute LEDs, 5 bits padding).
const std::vector<uint8_t> kDescriptor = {
    0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01,             // Telephony, Headset, Application
    0x85, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, // report 1, logical 0-1, size 1
    0x95, 0x01, 0x09, 0x20, 0x81, 0x02,             // Hook Switch, Input (Var)
    0x09, 0x2F, 0x81, 0x06,                         // Phone Mute, Input (Var, Rel)
    0x95, 0x06, 0x81, 0x03,                         // padding
    0x85, 0x02, 0x05, 0x08, 0x95, 0x03,             // report 2, LED page, count 3
    0x09, 0x17, 0x09, 0x18, 0x09, 0x09, 0x91, 0x02, // Off-Hook, Ring, Mute, Output (Var)
    0x95, 0x05, 0x91, 0x03,                         // padding
    0xC0,
};

// Checks the parser, the input reader and the output builder against one layout, without opening a
// device.
TEST(HedrixHid, DescriptorGivesTheControlsAndIndicators)
{
    PlatformHeadsetHidLayout layout;
    ASSERT_TRUE(PlatformHeadsetHidParseDescriptor(kDescriptor.data(), kDescriptor.size(), &layout));
    EXPECT_TRUE(layout.usesReportIds);
    EXPECT_EQ(layout.hookSwitch.reportId, 1);
    // Offsets count from the first bit after the report id byte. The hook switch at 0 is therefore
    // bit 0 of the second byte, and the phone mute at 1 is bit 1 of it.
    EXPECT_EQ(layout.hookSwitch.bitOffset, 0u);
    EXPECT_EQ(layout.phoneMute.bitOffset, 1u);
    EXPECT_EQ(layout.ledOffHook.reportId, 2);
    EXPECT_EQ(layout.ledRing.bitOffset, 1u);
    EXPECT_EQ(layout.ledMute.bitOffset, 2u);
    // Report 2 holds 3 indicator bits and 5 bits of padding, 8 in total. The padding has to be
    // counted or the report would come out too short.
    EXPECT_EQ(layout.outputBits[2], 8u);

    struct Report
    {
        std::vector<uint8_t> bytes;
        bool ok;
        // -1 means that the report says nothing about the control, which differs from 0, released.
        // Bytes 01 02 give hook 0 and mute 1, while a report with id 3 is accepted and leaves both
        // at -1.
        int hook, mute;
    } reports[] = {
        {{0x01, 0x01}, true, 1, 0},
        {{0x01, 0x02}, true, 0, 1},
        {{0x01, 0x03}, true, 1, 1},
        {{0x03, 0x01}, true, -1, -1}, // another report
        {{0x01}, false, -1, -1},      // cut
        {{}, false, -1, -1},
    };
    for (const Report& r : reports)
    {
        PlatformHeadsetHidInput in;
        EXPECT_EQ(PlatformHeadsetHidReadInput(layout, r.bytes.data(), r.bytes.size(), &in), r.ok);
        EXPECT_EQ(in.hookSwitch, r.hook);
        EXPECT_EQ(in.phoneMute, r.mute);
    }
    // The arguments are off-hook, ring and mute. Off-hook sets bit 0 and mute sets bit 2, so the
    // data byte is 1 + 4 = 5 behind report id 2. The three indicators share one report, hence one
    // entry.
    auto out = PlatformHeadsetHidBuildOutput(layout, true, false, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (std::vector<uint8_t>{0x02, 0x05}));
    EXPECT_EQ(PlatformHeadsetHidBuildOutput(layout, false, true, false)[0], (std::vector<uint8_t>{0x02, 0x02}));
}

TEST(HedrixHid, MalformedOrForeignDescriptorsAreRefused)
{
    // Each entry must be refused without a read past its end or an endless loop. The two with huge
    // counts differ: one adds up to far too many bits, while fields of 0 bits add none, so a limit
    // on the report length alone would not stop them.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x05, 0x0B, 0x09},                                      // cut item
        {0x85, 0x00},                                            // report id 0
        {0xB4},                                                  // pop without push
        {0x75, 0x21},                                            // report size 33
        {0x05, 0x0B, 0x75, 0x01, 0x97, 0xFF, 0xFF, 0xFF, 0x7F, 0x09, 0x20, 0x81, 0x02}, // huge count
        {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x08, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x81,
         0x02, 0xC0},                                            // a keyboard
        {0xFE, 0x05, 0x00, 0x01},                                // cut long item
        {0x05, 0x0B, 0x75, 0x00, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x09, 0x20, 0x81, 0x02}, // 2^32 fields of 0 bits
    };
    for (const auto& d : bad)
    {
        PlatformHeadsetHidLayout layout;
        EXPECT_FALSE(PlatformHeadsetHidParseDescriptor(d.data(), d.size(), &layout)) << d.size();
    }
    // Without report ids, with a 32-bit usage and a usage range.
    const std::vector<uint8_t> plain = {0x75, 0x01, 0x95, 0x02, 0x1B, 0x20, 0x00, 0x0B, 0x00,
                                        0x2B, 0x21, 0x00, 0x0B, 0x00, 0x81, 0x02};
    // The 4-byte usages carry the page in their upper half: 0x000B0020 to 0x000B0021 is page 0x0B,
    // so no usage page item is needed. Two fields take usages 0x20 and 0x21. The first is the hook
    // switch, and the phone mute, 0x2F, lies outside the range.
    PlatformHeadsetHidLayout layout;
    ASSERT_TRUE(PlatformHeadsetHidParseDescriptor(plain.data(), plain.size(), &layout));
    EXPECT_FALSE(layout.usesReportIds);
    EXPECT_TRUE(layout.hookSwitch.present);
    EXPECT_FALSE(layout.phoneMute.present);
    PlatformHeadsetHidInput in;
    // With no report ids the first byte is already data, so a single byte is a complete report and
    // its bit 0 is the hook switch.
    const uint8_t report[] = {0x01};
    EXPECT_TRUE(PlatformHeadsetHidReadInput(layout, report, 1, &in));
    EXPECT_EQ(in.hookSwitch, 1);
}

// A fake sysfs tree with one telephony headset whose node is a pseudo-terminal: what the back
// end writes (the indicators) comes out at the master, what the test writes there reaches the
// back end's reader as input reports.
class HedrixHidraw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side out of each other's tree, and
        // the removal below clears what an aborted run with the same id may have left.
        root = ::testing::TempDir() + "hedrix-hidraw-" + std::to_string(getpid());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/class/hidraw4/device");
        std::filesystem::create_directories(root + "/class/hidraw5/device");
        std::filesystem::create_directories(root + "/dev");
        std::ofstream(root + "/class/hidraw4/device/uevent") << "DRIVER=hid-generic\nHID_ID=0003:0000ABCD:00001234\n"
                                                             << "HID_NAME=Zivra Voice H520\nHID_PHYS=usb-0000:00:14.0-1/input3\n";
        std::ofstream(root + "/class/hidraw4/device/report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(kDescriptor.data()), static_cast<std::streamsize>(kDescriptor.size()));
        // A keyboard beside it is not listed.
        std::ofstream(root + "/class/hidraw5/device/uevent") << "HID_NAME=Some Keyboard\n";
        const uint8_t keyboard[] = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};
        std::ofstream(root + "/class/hidraw5/device/report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(keyboard), sizeof(keyboard));
        char name[128];
        // The test keeps its own slave descriptor open, because on Linux reading the master fails
        // once the last slave descriptor is closed, as could happen between a detach and the next
        // attach.
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios raw;
        tcgetattr(slave, &raw);
        // Without raw mode the terminal would echo input, hold it back until a newline and
        // interpret control characters. The byte 0x03 in a mute report, for one, is the interrupt
        // character.
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        std::filesystem::create_symlink(name, root + "/dev/hidraw4");
        PlatformHeadsetHidrawSetRoots(root + "/class", root + "/dev");
        PlatformHeadsetUse(nullptr);
    }
    void TearDown() override
    {
        // The roots are process-wide and outlast the fixture, so they are reset before the tree
        // they point to is deleted.
        PlatformHeadsetHidrawSetRoots("", "");
        close(master);
        close(slave);
        std::filesystem::remove_all(root);
    }
    // The last indicator report the back end wrote so far (the writes of a client event are
    // done when it returns; those of a headset event before its log line).
    std::vector<uint8_t> Indicators()
    {
        // Takes what is waiting at the master without blocking, so a report is seen by one call
        // only. The terminal is a byte stream without report boundaries, and with 2-byte reports
        // the last two bytes are the latest one: 02 00 02 02 gives 02 02. An odd or too short
        // length is returned whole, so that a failed comparison shows it.
        std::vector<uint8_t> all;
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 0) == 1)
        {
            uint8_t buffer[64];
            ssize_t n = read(master, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            all.insert(all.end(), buffer, buffer + n);
        }
        if (all.size() < 2 || all.size() % 2)
            return all;
        return std::vector<uint8_t>(all.end() - 2, all.end());
    }
    void Input(std::vector<uint8_t> report) { ASSERT_EQ(write(master, report.data(), report.size()), (ssize_t)report.size()); }
    std::string root;
    int master = -1, slave = -1;
    ZivraPluginTestHost host;
};

TEST_F(HedrixHidraw, HeadsetOverHidrawRingsAnswersAndMutes)
{
    std::vector<PlatformHeadsetInfo> found;
    ASSERT_TRUE(PlatformHeadsetHidraw()->list(&found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].productName, "Zivra Voice H520");
    EXPECT_EQ(found[0].id, root + "/dev/hidraw4");

    {
        auto hold = host.Lock();
        std::snprintf(host.configuration.microphoneNames[0], 128, "%s", kMicrophone);
        host.configuration.microphoneCount = 1;
        host.configuration.selectedMicrophone = 0;
    }
    Plugin plugin(host);
    plugin.Post(1300);
    EXPECT_EQ(Indicators(), (std::vector<uint8_t>{0x02, 0x02})) << "ring";
    Input({0x01, 0x01}); // talk: the hook switch goes off-hook
    ASSERT_TRUE(host.WaitFor("Plantronics: answering GUI incoming call"));
    plugin.Post(1301);
    // Ending the call switches off the ring indicator and leaves no other one lit.
    EXPECT_EQ(Indicators(), (std::vector<uint8_t>{0x02, 0x00}));

    plugin.Post(1200);
    EXPECT_EQ(Indicators(), (std::vector<uint8_t>{0x02, 0x01})) << "off-hook, not ringing, not muted";
    Input({0x01, 0x03}); // the mute button (hook switch as acknowledged)
    // The report is read on the back end's own thread, so the test has to wait for the log line
    // before it looks at the indicators.
    ASSERT_TRUE(host.WaitFor("Plantronics: clicked mute on device"));
    EXPECT_EQ(Indicators(), (std::vector<uint8_t>{0x02, 0x05})) << "mute on";
    // The hook bit goes from 1 to 0, which counts as a talk press just as 0 to 1 did while
    // ringing. The mute bit falls too, but a release is no press, so no second 500 follows.
    Input({0x01, 0x00}); // mute released, talk pressed (on-hook): leave
    ASSERT_TRUE(host.WaitForEvents(3)); // the log line comes before the event
    EXPECT_EQ(host.Count("Plantronics: ending  GUI conference"), 1u);
    auto events = host.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].number, 300u);
    EXPECT_EQ(events[1].number, 500u);
    EXPECT_EQ(events[1].data, std::vector<uint8_t>{1});
    EXPECT_EQ(events[2].number, 201u);
}


// The hidraw back end against the kernel: a virtual headset made through /dev/uhid (the kernel
// then makes its hidraw node and sysfs entries), where the kernel offers it.
TEST(HedrixUhid, VirtualHeadsetThroughTheKernel)
{
    struct stat st;
    if (stat("/dev/uhid", &st) != 0)
        GTEST_SKIP() << "no /dev/uhid on this machine: the kernel offers no virtual HID devices here";
    const int uhid = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (uhid < 0)
        GTEST_SKIP() << "/dev/uhid cannot be opened: " << std::strerror(errno);
    // The process id sets this device apart from a real headset of the same name and from a
    // parallel run.
    const std::string product = "Zivra Voice H520 uhid-" + std::to_string(getpid());
    uhid_event create;
    // The kernel receives the whole structure, so the fields not set below must be zero and not
    // stack contents.
    std::memset(&create, 0, sizeof(create));
    create.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(create.u.create2.name), sizeof(create.u.create2.name), "%s", product.c_str());
    create.u.create2.rd_size = static_cast<uint16_t>(kDescriptor.size());
    create.u.create2.bus = 0x03; // USB
    create.u.create2.vendor = 0xABCD;
    create.u.create2.product = 0x1234;
    std::memcpy(create.u.create2.rd_data, kDescriptor.data(), kDescriptor.size());
    ASSERT_EQ(write(uhid, &create, sizeof(create)), static_cast<ssize_t>(sizeof(create)));
    auto destroy = [&] {
        uhid_event gone;
        std::memset(&gone, 0, sizeof(gone));
        gone.type = UHID_DESTROY;
        (void)!write(uhid, &gone, sizeof(gone));
        close(uhid);
    };

    // The kernel lists it (generously: a loaded machine may take a while).
    PlatformHeadsetUse(nullptr);
    PlatformHeadsetHidrawSetRoots("", "");
    bool listed = false;
    // At most 3000 rounds with a wait of up to 10 ms each, about 30 seconds plus the time spent
    // listing.
    for (int i = 0; i < 3000 && !listed; ++i)
    {
        std::vector<PlatformHeadsetInfo> found;
        PlatformHeadsetHidraw()->list(&found);
        for (const auto& info : found)
            listed = listed || info.productName == product;
        if (!listed)
        {
            pollfd p{uhid, POLLIN, 0};
            poll(&p, 1, 10); // the kernel's start and open events arrive meanwhile
            uhid_event ignored;
            if (p.revents & POLLIN)
                (void)!read(uhid, &ignored, sizeof(ignored));
        }
    }
    if (!listed)
    {
        // FAIL returns from the test, so the virtual device has to be removed first.
        destroy();
        FAIL() << "the virtual headset never appeared under /sys/class/hidraw";
    }

    ZivraPluginTestHost host;
    // Written without the host's lock, as no plug-in exists yet that could read it at the same
    // time.
    std::snprintf(host.configuration.microphoneNames[0], 128, "Microphone (%s)", product.c_str());
    host.configuration.microphoneCount = 1;
    host.configuration.selectedMicrophone = 0;
    {
        // The inner scope ends the plug-in, and with it its hold on the hidraw node, before
        // destroy() takes the device away.
        Plugin plugin(host);
        plugin.Post(1300);
        // The ring indicator reaches the device as an output report.
        bool rang = false;
        // Start, open and other output events may come first and are passed over. A round without
        // an event waits 300 ms, so the loop gives up after about 30 seconds.
        for (int i = 0; i < 100 && !rang; ++i)
        {
            pollfd p{uhid, POLLIN, 0};
            if (poll(&p, 1, 300) != 1)
                continue;
            uhid_event e;
            if (read(uhid, &e, sizeof(e)) <= 0)
                break;
            // Byte 0 is report id 2 and bit 1 of byte 1 is the ring indicator. The bit is masked
            // out, so the state of the other indicators does not matter.
            rang = e.type == UHID_OUTPUT && e.u.output.size >= 2 && e.u.output.data[0] == 0x02 &&
                   (e.u.output.data[1] & 0x02);
        }
        EXPECT_TRUE(rang);
        uhid_event input;
        std::memset(&input, 0, sizeof(input));
        input.type = UHID_INPUT2;
        // Two bytes: the report id and the byte holding the controls.
        input.u.input2.size = 2;
        input.u.input2.data[0] = 0x01;
        input.u.input2.data[1] = 0x01; // off-hook: the talk button
        ASSERT_EQ(write(uhid, &input, sizeof(input)), static_cast<ssize_t>(sizeof(input)));
        // The input passes through the kernel and the back end's reader thread, so the event
        // arrives some time after the write returns.
        EXPECT_TRUE(host.WaitForEvents(1));
        auto events = host.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].number, 300u);
        plugin.Post(1301);
    }
    destroy();
}

} // namespace

// The conference client over a local participant outside a call: dispatch of received
// conference data and messages to the twelve callbacks (in table order, only what changed,
// never under the client's lock), the refusals, sends that cannot reach anyone, the control
// and status texts, the alt id of a URI, and a threaded suite that applies Notify documents
// while other threads query and send.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Cs/confdata/tests/KemCsConfDataTestSupport.h"
#include "CsConfClient/KemCsConfClient.h"
#include "Os/KemOs.h"
#include "Os/testing/KemLogCapture.h"

namespace
{

using namespace kem_conf_data_test;
using kem_test::KemLogCapture;

// A null pointer becomes "-", so an absent value stands apart from an empty string in the recorded
// lines.
std::string S(const KemString* s)
{
    return s ? KemStringGetCStr(s) : "-";
}
// An absent value prints as "-", so a pointer to 0 is told apart from no pointer at all.
std::string V(const uint32_t* v)
{
    return v ? std::to_string(*v) : "-";
}

// Records every callback as a line; checks that none runs under the client's lock.
struct Events
{
    // Has no lock of its own, so callbacks must reach it from one thread at a time.
    std::vector<std::string> lines;
    // Set by the fixture once the client is constructed. Add dereferences it while checkLock is
    // on, so it has to be valid before the first callback arrives.
    KemCsConfClient* client = nullptr;
    // Sticky: Add ands each probe into it, so one callback that ran with the lock held leaves it
    // false for the rest of the test.
    bool lockFree = true;
    bool checkLock = true; // off where other threads hold the lock meanwhile
    void Add(const std::string& line)
    {
        if (!checkLock)
        {
            lines.push_back(line);
            return;
        }
        // Another thread could take a non-recursive lock only when nobody holds it; a recursive
        // lock held by this thread would still be taken, so test from a helper thread.
        bool free = false;
        // The lambda writes a local through a reference, which holds because the thread is joined
        // before free is read. It also unlocks what it locked, or the client would block at its
        // next use of the lock.
        std::thread t([&] {
            free = KemMutexTryLock(&client->lock);
            if (free)
                KemMutexUnlock(&client->lock);
        });
        t.join();
        lockFree = lockFree && free;
        lines.push_back(line);
    }
    static Events* Of(void* ud) { return static_cast<Events*>(ud); }
    // The lambdas capture nothing, so they convert to plain function pointers. The recorder
    // reaches them through the user pointer, which Of casts back, so whatever is handed over as
    // user data must be an Events.
    static KemCsConfClientCallbacks Table()
    {
        KemCsConfClientCallbacks cb{};
        // This callback gets the participant rather than the client, and its user pointer comes
        // last, so the cast takes word.
        cb.genericData = [](KemLocalParticipant*, const char* source, const char* id, const char* text, void* word) {
            Of(word)->Add(std::string("generic|") + (source ? source : "-") + "|" + id + "|" + text);
        };
        cb.cameraListChanged = [](KemCsConfClient* c, void* ud, bool full, const KemCsConfDataParserCameraListType* l) {
            Of(ud)->Add("cameras|" + std::to_string(full) + "|" + std::to_string(Lines(l).size()));
            // The lock is free and recursive: a query from inside the callback works.
            CameraList all;
            // The result is dropped; what counts is that the call returns instead of deadlocking
            // while the client is reporting a change to that same list.
            KemCsConfClientCameraGetList(c, &all);
        };
        cb.cameraStart = [](KemCsConfClient*, void* ud, const char* source, const KemString* camera,
                            const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom, const uint32_t* focus,
                            uint32_t timeout) {
            // The four axes are joined without a separator: a pan of 1 with no tilt, zoom or focus
            // gives "1---".
            Of(ud)->Add(std::string("start|") + (source ? source : "-") + "|" + S(camera) + "|" + V(pan) + V(tilt) +
                        V(zoom) + V(focus) + "|" + std::to_string(timeout));
        };
        cb.cameraContinue = [](KemCsConfClient*, void* ud, const char*, const KemString* camera) {
            Of(ud)->Add("continue|" + S(camera));
        };
        cb.viscaCommand = [](KemCsConfClient*, void* ud, const char*, const KemString* camera, const KemDataBuffer* d) {
            // Keeps the byte count of the payload, not its contents, so the tests compare lengths.
            Of(ud)->Add("visca-command|" + S(camera) + "|" + std::to_string(d->length));
        };
        cb.viscaResponse = [](KemCsConfClient*, void* ud, const char*, const KemString* camera, const KemDataBuffer* d) {
            Of(ud)->Add("visca-response|" + S(camera) + "|" + std::to_string(d->length));
        };
        cb.recorderListChanged = [](KemCsConfClient*, void* ud, bool full, const KemCsConfDataParserRecorderListType* l) {
            Of(ud)->Add("recorders|" + std::to_string(full) + "|" + std::to_string(Lines(l).size()));
        };
        cb.text = [](KemCsConfClient*, void* ud, const char* source, const KemString* text, bool broadcast) {
            Of(ud)->Add(std::string("text|") + (source ? source : "-") + "|" + S(text) + "|" + std::to_string(broadcast));
        };
        cb.participantListChanged = [](KemCsConfClient*, void* ud, bool full,
                                       const KemCsConfDataParserParticipantListType* l) {
            Of(ud)->Add("participants|" + std::to_string(full) + "|" + std::to_string(Lines(l).size()));
        };
        cb.routerListChanged = [](KemCsConfClient*, void* ud, bool full, const KemCsConfDataParserRouterListType* l) {
            Of(ud)->Add("routers|" + std::to_string(full) + "|" + std::to_string(Lines(l).size()));
        };
        cb.mediaOff = [](KemCsConfClient*, void* ud, const char*, uint32_t stream, bool off) {
            Of(ud)->Add("media-off|" + std::to_string(stream) + "|" + std::to_string(off));
        };
        return cb;
    }
};

// Builds the modules, a local participant and a client over it, and tears them down in reverse.
// Tests feed it through Receive and read events.lines straight afterwards, which relies on the
// callbacks having run before Receive returns.
struct Fixture
{
    KemLocalParticipant lp;
    KemCsConfClient client;
    Events events;
    // Keeps the destructor from destructing a client whose construction failed.
    bool built = false;
    explicit Fixture(const KemCsConfClientCallbacks& cb = Events::Table())
    {
        EXPECT_TRUE(KemOsInitialize());
        EXPECT_TRUE(KemCsConfClientInitialize());
        KemUri self;
        KemUriConstructCStr(&self, "scip:alice@10.0.0.1:5060;transport=TCP", KemAllocatorGetDefault());
        // The signaling members are null and the fixture joins no call, so the send tests meet a
        // participant without a conference.
        KemLocalParticipantSignaling sig{nullptr, nullptr, nullptr, nullptr};
        EXPECT_TRUE(
            KemLocalParticipantConstruct(&lp, "Alice", &sig, &self, nullptr, &events, KemAllocatorGetDefault(), nullptr));
        KemUriDestruct(&self);
        built = KemCsConfClientConstruct(&client, &lp, &cb, &events) != nullptr;
        events.client = &client;
    }
    ~Fixture()
    {
        // The client was constructed over lp, so it goes first; the module shutdowns then mirror
        // the constructor, with the OS layer last.
        if (built)
            KemCsConfClientDestruct(&client);
        KemLocalParticipantDestruct(&lp);
        KemCsConfClientUninitialize();
        KemOsUninitialize();
    }
    void Receive(const char* source, const char* id, const std::string& text)
    {
        // A null source stands for the router. The last argument is the user pointer that the
        // generic callback casts to Events.
        KemCsConfClientGenericDataReceived(&client, &lp, source, id, text.c_str(), &events);
    }
};

std::string Msg(const std::string& body)
{
    // Version and message id are fixed, so the body alone decides how a message is dispatched. An
    // empty body gives a well-formed envelope with no message in it, which the last row of the
    // message test relies on.
    return "<ConfMsgMessage><Version>1.0.2</Version><MessageId>5</MessageId>" + body + "</ConfMsgMessage>";
}

// Holds one added participant, camera and recorder, and a full router table without entries. The
// control text "Camera Vis" is expected to yield both control bits, and the recorder's status
// "Recording" is what turns the recording state on.
const std::string kAllTables =
    "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Add</InfoType><AltId>bob</AltId>"
    "<EndpointId>e2</EndpointId><ParticipantUri>scip:bob@h</ParticipantUri><ClientType>None</ClientType><Clearance>None"
    "</Clearance><Job>None</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>false"
    "</ShareBlocked></Participants></Updates></ParticipantTable>"
    "<RouterTable><Full>true</Full><Updates></Updates></RouterTable>"
    "<CameraTable><Full>false</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>bob</AltId><CameraId>camera"
    "</CameraId><CameraName>n</CameraName><CameraType>t</CameraType><CameraControl>Camera Vis</CameraControl>"
    "<CameraSource>s</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>scip:bob@h</ParticipantUri>"
    "</Cameras></Updates></CameraTable>"
    "<RecorderTable><Full>false</Full><Updates><Recorders><InfoType>Add</InfoType><AltId>rec</AltId><RecorderId>1"
    "</RecorderId><RecorderName>n</RecorderName><RecorderType>t</RecorderType><RecorderControl>c</RecorderControl>"
    "<RecorderSource>s</RecorderSource><RecorderStatus>Recording</RecorderStatus><ParticipantUri>scip:rec@h"
    "</ParticipantUri></Recorders></Updates></RecorderTable>";

// The reader takes the tables in schema order; the test text above lists them out of order
// on purpose only in its constant, so it is put in order here.
std::string InOrder()
{
    // Each table is cut from its own tag to the start of the next, so the offsets depend on the
    // constant's order: participants, routers, cameras, recorders. Swapping tables there would
    // make a length such as rec - c wrap round, since size_t is unsigned.
    const size_t p = kAllTables.find("<ParticipantTable>"), r = kAllTables.find("<RouterTable>"),
                 c = kAllTables.find("<CameraTable>"), rec = kAllTables.find("<RecorderTable>");
    // The result runs cameras, recorders, participants, routers. The recorder piece needs no
    // length because it is the last one in the constant.
    return kAllTables.substr(c, rec - c) + kAllTables.substr(rec) + kAllTables.substr(p, r - p) +
           kAllTables.substr(r, c - r);
}

// The steps share one client and build on each other: the camera added by the first accepted
// document is the one that the later full table drops.
TEST(ConfClient, NotifyReachesTheCallbacksInTableOrder)
{
    Fixture f;
    ASSERT_TRUE(f.built);
    EXPECT_STREQ(KemStringGetCStr(&f.client.altId), "alice");
    KemLogCapture log("all@KemCsConfClient");
    // The same document is sent first with a source and then without. A Notify takes effect when
    // it comes from the router, and one with a participant as its source is dropped without a
    // callback or a log line.
    f.Receive("scip:bob@h", "ConfData", DataDoc("Notify", InOrder()));
    EXPECT_TRUE(f.events.lines.empty());
    EXPECT_TRUE(log.Lines().empty());
    f.Receive(nullptr, "ConfData", DataDoc("Notify", InOrder()));
    // The document has participants before routers, yet routers are reported first, so the
    // callbacks follow an order of their own. The router table is reported although it is empty:
    // full flag 1, no entries.
    EXPECT_EQ(f.events.lines, (std::vector<std::string>{"cameras|0|1", "recorders|0|1", "routers|1|0",
                                                         "participants|0|1"}));
    EXPECT_TRUE(f.events.lockFree);
    // Both start at the opposite of the expected result, so the checks fail if the call leaves
    // either one untouched.
    bool recording = false, webcasting = true;
    KemCsConfClientGetRecordingState(&f.client, &recording, &webcasting);
    EXPECT_TRUE(recording);
    EXPECT_FALSE(webcasting);
    CameraList cameras;
    ASSERT_EQ(KemCsConfClientCameraGetList(&f.client, &cameras), 1u);
    KemCsConfClientCameraInfo info;
    // A marker that differs from the expected status; reading 1 afterwards proves that "Ready" was
    // converted and written.
    info.status = 99;
    ASSERT_TRUE(KemCsConfClientCameraListGetInfo(&cameras, 0, &info));
    EXPECT_TRUE(info.hasControl);
    // Bit 0 is Camera and bit 1 is Visca, so 3 shows that the shortened word "Vis" was recognised
    // too.
    EXPECT_EQ(info.controlBits, 3u);
    EXPECT_EQ(info.status, 1u);
    // Nothing changed: no callback, but the processing is logged; a Pub from the router is refused.
    f.events.lines.clear();
    log.Clear();
    // Camera x/1 was never added, so removing it leaves the list as it was.
    f.Receive(nullptr, "ConfData",
              DataDoc("Notify", "<CameraTable><Full>false</Full><Updates><Cameras><InfoType>Remove</InfoType><AltId>x"
                                "</AltId><CameraId>1</CameraId></Cameras></Updates></CameraTable>"));
    EXPECT_TRUE(f.events.lines.empty());
    EXPECT_EQ(log.Count("ConfClientConfDataRecvd update notification processed."), 1u);
    f.Receive(nullptr, "ConfData", DataDoc("Pub", ""));
    EXPECT_EQ(log.Count("ConfClientConfDataRecvd: ConfData message received was not a Notify, ignoring."), 1u);
    f.Receive(nullptr, "ConfData", "<nonsense");
    EXPECT_EQ(log.Count("ConfClientConfDataRecvd: Invalid ConfData message received, ignoring."), 1u);
    // A full table replaces the list, so an empty one drops bob's camera and reports 0 entries.
    // That a single line is expected also shows that the refused documents above raised no
    // callback.
    f.Receive(nullptr, "ConfData", DataDoc("Notify", "<CameraTable><Full>true</Full><Updates></Updates></CameraTable>"));
    EXPECT_EQ(f.events.lines, (std::vector<std::string>{"cameras|1|0"}));
    // An id other than ConfData and ConfMsg goes to the generic callback with its source and text
    // unchanged.
    f.Receive("p7", "Other", "hello");
    EXPECT_EQ(f.events.lines.back(), "generic|p7|Other|hello");
}

TEST(ConfClient, ConferenceMessagesReachTheCallbacks)
{
    Fixture f;
    KemLogCapture log("all@KemCsConfClient");
    struct Case
    {
        std::string body;
        // Empty where no callback may run. The first two rows differ in the timeout alone: 0
        // counts as missing data, while 30 starts the camera, with pan 1 for Left.
        std::string event;
        // A fragment of the log line, since Count also matches part of a line; it has to occur
        // exactly once per message.
        const char* logged;
    } cases[] = {
        {"<Camera><CameraId>cam</CameraId><Command>Start</Command><Pan>Left</Pan><Timeout>0</Timeout></Camera>", "",
         "missing required data"},
        {"<Camera><CameraId>cam</CameraId><Command>Start</Command><Pan>Left</Pan><Timeout>30</Timeout></Camera>",
         "start|p1|cam|1---|30", "Received Start command from p1."},
        {"<Camera><CameraId>cam</CameraId><Command>Continue</Command></Camera>", "continue|cam", "Received Continue"},
        {"<Camera><CameraId>cam</CameraId><Command>Stop</Command></Camera>", "", "Received Stop command from p1."},
        {"<Camera><CameraId>cam</CameraId><Command>StorePreset</Command></Camera>", "",
         "Received StorePreset command from p1, not currently supported, ignoring."},
        {"<Camera><CameraId>cam</CameraId><Command>Dance</Command></Camera>", "", "Unknown Camera Control type (-1)"},
        {"<Visca><CameraId>cam</CameraId><MsgType>Command</MsgType><Msg>gQEGARgUAwH/</Msg></Visca>",
         "visca-command|cam|9", "Received Command from p1."},
        {"<Visca><CameraId>cam</CameraId><MsgType>Response</MsgType><Msg>kFH/</Msg></Visca>", "visca-response|cam|3",
         "Received Response"},
        {"<TextMsg><Text>hi</Text><Broadcast>true</Broadcast></TextMsg>", "text|p1|hi|1", "Received Text message"},
        {"<MediaOff><Stream>Video</Stream><Off>true</Off></MediaOff>", "media-off|0|1",
         "Received Media Off message (type=0, off=1) from p1."},
        {"<BlockMedia><Stream>Video</Stream><Block>true</Block></BlockMedia>", "", "BlockMedia ConfMsg received"},
        {"<Dance/>", "", "Other ConfMsg received from p1, ignoring."},
        {"", "", "Empty ConfMsg received from p1, ignoring."},
    };
    for (const Case& c : cases)
    {
        // Lines and log are cleared for each row, so the rows do not depend on one another and the
        // count of 1 stays exact.
        f.events.lines.clear();
        log.Clear();
        f.Receive("p1", "ConfMsg", Msg(c.body));
        // An empty event has to become an empty vector; a vector holding one empty string would
        // not match a silent message.
        EXPECT_EQ(f.events.lines, c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event})
            << c.body;
        EXPECT_EQ(log.Count(c.logged), 1u) << c.body;
    }
    log.Clear();
    // Unlike Notify data, a conference message is accepted with or without a source; a null one is
    // logged as coming from the router.
    f.Receive(nullptr, "ConfMsg", Msg("<TextMsg><Text>x</Text></TextMsg>"));
    EXPECT_EQ(log.Count("ConfClientConfMsgRecvd: Text ConfMsg received from ZivraRouter."), 1u);
    // The null id has to be refused before dispatch: the user pointer is null as well, and the
    // recording callback would use it as an Events.
    KemCsConfClientGenericDataReceived(&f.client, &f.lp, nullptr, nullptr, "x", nullptr);
    EXPECT_EQ(log.Count("ConfClientGenericDataReceived invalid parameter."), 1u);
}

TEST(ConfClient, StartWithoutItsCallbackIsDroppedSilently)
{
    KemCsConfClientCallbacks none{};
    Fixture f(none);
    KemLogCapture log("all@KemCsConfClient");
    // The message is complete, with a direction and a non-zero timeout, so the missing callback is
    // what stops it, and no log line is left. Stop has no callback in the table and is logged
    // either way.
    f.Receive("p1", "ConfMsg",
              Msg("<Camera><CameraId>c</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>5</Timeout></Camera>"));
    EXPECT_EQ(log.Count("ConfClientConfMsgRecvdCameraControl"), 0u);
    f.Receive("p1", "ConfMsg", Msg("<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera>"));
    EXPECT_EQ(log.Count("ConfClientConfMsgRecvdCameraControl: Received Stop command from p1."), 1u);
    // With a generic callback an unknown id is delivered, as in the first test; without one it is
    // logged.
    f.Receive("p1", "Chat", "x");
    EXPECT_EQ(log.Count("ConfClientGenericDataReceived unknown message id: Chat"), 1u);
}

TEST(ConfClient, SendsOutsideAConference)
{
    Fixture f;
    KemLogCapture log("all@KemCsConfClient");
    // A failed send still uses up a message number. The calls below take 0, 1, 2 and 3, which is
    // why the counter ends at 4; a send added in between shifts the numbers in the expected texts.
    EXPECT_FALSE(KemCsConfClientTextMessageSend(&f.client, "scip:bob@h", "hi"));
    EXPECT_EQ(log.Count("ConfClientConfMsgSend: Could not find destination (scip:bob@h) in conference."), 1u);
    EXPECT_EQ(log.Count("ConfClientTextMessageSend: ConfClientConfMsgSend failed for message number 0."), 1u);
    // Here the text itself cannot become a URI, which is a different failure from a valid URI that
    // nobody in the conference has.
    EXPECT_FALSE(KemCsConfClientTextMessageSend(&f.client, "no-colon", "hi"));
    EXPECT_EQ(log.Count("Could not convert destination (no-colon) to uri."), 1u);
    // A null destination addresses everybody, and still fails because there is no conference. It
    // takes number 2.
    EXPECT_FALSE(KemCsConfClientTextMessageSend(&f.client, nullptr, "to all"));
    const uint32_t left = KEMCSCONFMSGPARSERCAMERAPANTYPE_Left;
    // With a timeout of 801 the message cannot be built, so the failure logged is that of the
    // construction, not of the send.
    EXPECT_FALSE(KemCsConfClientCameraDefaultControlStart(&f.client, "scip:bob@h", "c", &left, nullptr, nullptr,
                                                          nullptr, 801));
    EXPECT_EQ(log.Count("ConfMsgConstructCameraStart failed for message number 3."), 1u);
    EXPECT_EQ(f.client.messageNumber, 4u);
    // Published data is numbered separately: it starts at 0 although messageNumber is already 4.
    EXPECT_FALSE(KemCsConfClientCameraPublish(&f.client, true, "camera", "Front", "PTZ", 3, "1", 1));
    EXPECT_EQ(log.Count("ConfClientCameraPublish: Publishing Camera camera using message number 0."), 1u);
    EXPECT_EQ(log.Count("LocalParticipantSendConferenceGenericData failed for message number 0."), 1u);
    EXPECT_FALSE(KemCsConfClientCameraViscaControlCommand(&f.client, "scip:bob@h", "c", nullptr));
}

TEST(ConfClient, TextsOfControlStatusAndAltId)
{
    struct Bits
    {
        uint32_t bits;
        const char* text;
    } bits[] = {{0, ""}, {1, "Camera"}, {2, "Visca"}, {3, "Camera Visca"}, {4, "Unknown"}, {7, "Camera Visca"}};
    // An unknown bit yields "Unknown" when no known bit is set, as with 4; in 7 the two known
    // names are written and the extra bit leaves no trace.
    for (const Bits& b : bits)
    {
        KemString s;
        ASSERT_TRUE(KemCsConfClientCameraControlConstructString(b.bits, &s));
        EXPECT_STREQ(KemStringGetCStr(&s), b.text) << b.bits;
        KemStringDestruct(&s);
    }
    struct Words
    {
        const char* text;
        uint32_t bits;
    } words[] = {{"", 0}, {"Cam", 1}, {"Camera  Visca", 3}, {"Camera Zoom", 0xFFFFFFFDu}, {"camera", 0xFFFFFFFCu}};
    // A word that is not recognised contributes 0xFFFFFFFC, which leaves the two known bits clear:
    // "Camera Zoom" is that value with bit 0 added, 0xFFFFFFFD. A shortened word is accepted,
    // letter case counts, and a double space adds nothing.
    for (const Words& w : words)
        EXPECT_EQ(KemCsConfClientCameraControlFromString(w.text), w.bits) << w.text;
    struct Alt
    {
        const char* uri;
        const char* alt;
    } alts[] = {{"scip:alice@10.0.0.1:5060", "alice"},
                {"scip:10.0.0.1:5060", "10.0.0.1"},
                {"scip:router.example;transport=TLS", "router.example"},
                {"scip:[::1]:5060", "["}};
    // The alt id is the user part when the URI has one, as with alice; the next two rows have none
    // and give the host without port or parameters.
    for (const Alt& a : alts)
    {
        KemUri uri;
        ASSERT_TRUE(KemUriConstructCStr(&uri, a.uri, KemAllocatorGetDefault()));
        KemString alt;
        ASSERT_TRUE(KemCsRouterConstructAltIdFromUri(&alt, &uri));
        EXPECT_STREQ(KemStringGetCStr(&alt), a.alt) << a.uri;
        KemStringDestruct(&alt);
        KemUriDestruct(&uri);
    }
    CameraList list;
    // Without control and status texts the entry is still readable, but GetInfo clears both flags
    // and leaves controlBits alone, as the 77 set below shows. Test hasControl before reading the
    // bits.
    KemCsConfDataMessageCameraListAdd(&list, KEMCSCONFDATAPARSERITEMTYPE_Add, "a", "1", nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
    KemCsConfClientCameraInfo info;
    info.controlBits = 77;
    ASSERT_TRUE(KemCsConfClientCameraListGetInfo(&list, 0, &info));
    EXPECT_FALSE(info.hasControl);
    EXPECT_FALSE(info.hasStatus);
    EXPECT_EQ(info.controlBits, 77u);
}

// Notify documents applied on one thread while others query the lists, read the recording
// state and send; callbacks query the client from inside.
TEST(ConfClientThreads, NotifyAgainstQueriesAndSends)
{
    Fixture f;
    // The query threads may hold the lock at the moment of a probe, so the probe could fail
    // although the dispatch had released it.
    f.events.checkLock = false;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while a thread may already be
    // running; the fixture and the flag are captured by reference and outlive the threads, which
    // are joined below.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            while (!done.load())
            {
                CameraList c;
                ParticipantList p;
                KemCsConfClientCameraGetList(&f.client, &c);
                KemCsConfClientParticipantGetList(&f.client, &p);
                bool r, w;
                KemCsConfClientGetRecordingState(&f.client, &r, &w);
                // One thread sends as well, so the send path also runs against the updates. The
                // result is ignored, as there is no conference to reach.
                if (t == 1)
                    KemCsConfClientTextMessageSend(&f.client, nullptr, "x");
            }
        });
    for (int i = 0; i < 40; ++i)
    {
        // This document adds the camera and the next one drops it, so the camera callback has a
        // change to report both times in each round.
        f.Receive(nullptr, "ConfData", DataDoc("Notify", InOrder(), uint32_t(i)));
        f.Receive(nullptr, "ConfData",
                  DataDoc("Notify", "<CameraTable><Full>true</Full><Updates></Updates></CameraTable>"));
    }
    // Has to come before the joins: the loops end on this flag, and joining without it would wait
    // forever.
    done = true;
    for (std::thread& t : threads)
        t.join();
    // A round gives five lines: cameras, recorders, routers and participants from the first
    // document, then cameras again from the second, so 40 rounds make 200. Adding the same
    // recorder and participant again is therefore reported too.
    EXPECT_EQ(f.events.lines.size(), 40u * 5);
}

} // namespace

// The EMCP transport client against a framed manager on loopback: notifications numbered from
// 0 and acknowledged (or timed out in virtual time, or refused with a MessageError), commands
// handed to the owner and answered on their connection, and the refusals the client answers
// itself (Notification, incompatible version, unknown command, Connect expected, incoming
// connections it may not take).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Cs/transport/tests/KemCsConnMgrTestSupport.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "Cs/emcp/KemCsEmcp.h"
#include "Cs/emcp/KemCsEmcpClient.h"

namespace
{

// The virtual clock counts nanoseconds, so a test can stop exactly one tick short of a time-out.
const KemTime kSecond = KEM_TIME_NS_PER_S;

// Owns a KemString for one scope. get() lends its address, which is good for as long as the object
// lives, so a Str must outlast the call it is passed to.
struct Str
{
    KemString s;
    explicit Str(const std::string& text) { KemStringConstructCStr(&s, text.c_str(), KemAllocatorGetDefault()); }
    ~Str() { KemStringDestruct(&s); }
    const KemString* get() const { return &s; }
};

// Renders a null string as "-", so an event line tells an absent value from an empty one, which
// leaves nothing between its two spaces.
std::string S(const KemString* s)
{
    return s ? KemStringGetCStr(s) : "-";
}

// The content is pasted in as it is, so a caller must escape it itself. The sender zm-1 is the
// identity SetUp gives the client for its manager, and a version other than the default serves the
// incompatibility cases.
std::string ManagerMessage(const std::string& content, uint32_t id, const std::string& version = "1.6.2")
{
    return "<EmcpMessage><Version>" + version + "</Version><SenderId>zm-1</SenderId><MessageId>" +
           std::to_string(id) + "</MessageId>" + content + "</EmcpMessage>";
}

// Takes the first MessageId in the text. A text without one gives 0xFFFFFFFF, an id no test
// expects, so a missing id fails the comparison instead of passing as 0.
uint32_t MessageIdOf(const std::string& text)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex("<MessageId>([0-9]+)</MessageId>")) ? uint32_t(std::stoul(m[1]))
                                                                                     : 0xFFFFFFFFu;
}

// Everything the owner sees, one line per callback; commands are kept to be answered.
struct Owner
{
    KemTestCondition cv; // its lock guards what follows
    // One line per callback in the order they came. Tests compare whole lines, so a change to a
    // format below changes the expected texts too.
    std::vector<std::string> events;
    // Copies of the transactions that came with commands, oldest first. They stay here until
    // TakePending hands them out or TearDown releases them.
    std::vector<KemCsEmcpTransaction> pending;

    // Pushes the line and the transaction under one lock, so a test that has seen the event count
    // rise also finds the transaction in pending. Acknowledgement and connect callbacks pass no
    // transaction.
    void Add(const std::string& line, const KemCsEmcpTransaction* t = nullptr)
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        events.push_back(line);
        // The pointer leads to the callback's own by-value parameter, which ends with the
        // callback, so the transaction is copied here.
        if (t)
            pending.push_back(*t);
        cv.Notify();
    }
    // n counts from the start of the test, not from the last wait: after one acknowledgement, the
    // next event is awaited with 2.
    bool WaitCount(size_t n)
    {
        std::unique_lock<std::mutex> g(cv.mutex());
        return cv.WaitLocked(g, [&] { return events.size() >= n; });
    }
    // Returns a copy taken under the lock, so the test can compare it while callbacks go on adding
    // lines.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        return events;
    }
    static Owner* Of(void* userData) { return static_cast<Owner*>(userData); }

    // The lambdas capture nothing, as plain function pointers require, and reach their Owner
    // through the user data pointer instead. The table starts zeroed, and connCheckAck is left
    // null.
    static KemCsEmcpClientCallbacks Callbacks()
    {
        KemCsEmcpClientCallbacks cb{};
        cb.startUpdates = [](KemCsEmcpClient*, void* u, KemCsEmcpTransaction t) { Of(u)->Add("StartUpdates", &t); };
        cb.joinConf = [](KemCsEmcpClient*, void* u, KemCsEmcpTransaction t, const KemString* conf,
                         const KemString* name, bool resume, const KemString* router, const KemString* address,
                         const KemString* info, const KemDataBuffer* app) {
            // The fields are conference, name, resume, router, address, info and payload length.
            // "JoinConf c-1 Ann 1 r-1 - - 3" thus means resume is true, address and info are
            // absent, and the payload has three bytes.
            Of(u)->Add("JoinConf " + S(conf) + " " + S(name) + " " + (resume ? "1" : "0") + " " + S(router) + " " +
                           S(address) + " " + S(info) + " " + (app ? std::to_string(app->length) : "-"),
                       &t);
        };
        cb.leaveConf = [](KemCsEmcpClient*, void* u, KemCsEmcpTransaction t) { Of(u)->Add("LeaveConf", &t); };
        cb.startRing = [](KemCsEmcpClient*, void* u, KemCsEmcpTransaction t, const KemString* source, uint32_t d,
                          const KemDataBuffer*) { Of(u)->Add("StartRing " + S(source) + " " + std::to_string(d), &t); };
        cb.stopRing = [](KemCsEmcpClient*, void* u, KemCsEmcpTransaction t) { Of(u)->Add("StopRing", &t); };
        cb.startAlert = [](KemCsEmcpClient*, void* u, KemCsEmcpTransaction t, const KemString* target,
                           const KemDataBuffer*) { Of(u)->Add("StartAlert " + S(target), &t); };
        cb.stopAlert = [](KemCsEmcpClient*, void* u, KemCsEmcpTransaction t, uint32_t r) {
            Of(u)->Add("StopAlert " + std::to_string(r), &t);
        };
        cb.endpointStatus = [](KemCsEmcpClient*, void* u, KemCsEmcpTransaction t) { Of(u)->Add("EndpointStatus", &t); };
        // The payload is read by pointer and length, since a data buffer need not end in a null
        // byte. It must be present here, unlike the optional one of JoinConf.
        cb.appMsg = [](KemCsEmcpClient*, void* u, KemCsEmcpTransaction t, const KemDataBuffer* b) {
            Of(u)->Add("AppMsg " + std::string(reinterpret_cast<const char*>(b->data), b->length), &t);
        };
        cb.reset = [](KemCsEmcpClient*, void* u, KemCsEmcpTransaction t, uint32_t r) {
            Of(u)->Add("Reset " + std::to_string(r), &t);
        };
        // An acknowledgement completes the client's own notification, so there is no transaction
        // to answer and nothing goes into pending. The first digit tells whether a proper
        // acknowledgement came, the second is the reject code.
        cb.joinAck = [](KemCsEmcpClient*, void* u, void*, bool received, uint32_t reject, const KemString* version,
                        const KemString* session, const KemString* participant) {
            Of(u)->Add(std::string("JoinAck ") + (received ? "1 " : "0 ") + std::to_string(reject) + " " + S(version) +
                       " " + S(session) + " " + S(participant));
        };
        cb.exitAck = [](KemCsEmcpClient*, void* u, void*, bool received) {
            Of(u)->Add(std::string("ExitAck ") + (received ? "1" : "0"));
        };
        cb.heartbeatAck = [](KemCsEmcpClient*, void* u, void*, bool received, uint32_t status) {
            Of(u)->Add(std::string("HeartbeatAck ") + (received ? "1 " : "0 ") + std::to_string(status));
        };
        cb.endpointChangedAck = [](KemCsEmcpClient*, void* u, void*, bool received, uint32_t code) {
            Of(u)->Add(std::string("EndpointChangedAck ") + (received ? "1 " : "0 ") + std::to_string(code));
        };
        cb.appEventAck = [](KemCsEmcpClient*, void* u, void*, bool received, uint32_t code) {
            Of(u)->Add(std::string("AppEventAck ") + (received ? "1 " : "0 ") + std::to_string(code));
        };
        // The local address is recorded just as present or absent, not by its text.
        cb.connect = [](KemCsEmcpClient*, void* u, const KemString* endpointId, const KemString* sender,
                        const KemString* local, bool ok) {
            Of(u)->Add("Connect " + S(endpointId) + " " + S(sender) + " " + (local ? "local" : "-") + " " +
                       (ok ? "1" : "0"));
        };
        return cb;
    }
};

// Each test runs one client against its own loopback server. A test registers answers, sends a
// notification, waits for the event on the owner and then looks at what the server received.
// Time-outs run on the virtual clock, so they expire when a test advances it and not by waiting.
class EmcpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KemCsEmcpInitialize());
        TestLogToConsoleIfAsked();
    }
    static void TearDownTestSuite() { KemCsEmcpUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
        // The clock is replaced before the client is built on this timer manager, so the client's
        // time-outs are measured in virtual time from the start.
        KemTimerManagerSetClock(&tm, clock.clock());
        // The manager acknowledges what a test asks it to, by notification name.
        server.handler = [this](const std::string& in, std::string* out) {
            // The server calls this while the test may still be adding answers, hence the lock.
            // The first entry whose name follows a "<" wins, and the reply copies the request's
            // id. Names end in ">" so that "Join>" finds <Join> but not <JoinConf>.
            std::lock_guard<std::mutex> g(answersLock);
            for (const auto& a : answers)
                if (in.find("<" + a.first) != std::string::npos)
                {
                    *out = ManagerMessage(a.second, MessageIdOf(in));
                    return true;
                }
            // Without a matching entry the manager stays silent. The time-out test depends on
            // this, and so do the client's own responses, which need no reply.
            return false;
        };
        // The server has to run first, because its address is handed to the client below.
        ASSERT_TRUE(server.Start());
        const KemCsEmcpClientCallbacks cb = Owner::Callbacks();
        // The client works with the test's timer manager and reports to its owner, so both must
        // outlive it. The callback table is a local variable that ends with SetUp.
        ASSERT_NE(KemCsEmcpClientConstruct(&client, nullptr, epId.get(), &tm, 1, 0, nullptr, -1, false, &cb, &owner),
                  nullptr);
        KemCsEmcpClientStart(&client);
        Str address(server.address()), zm("zm-1");
        ASSERT_TRUE(KemCsEmcpClientChangeZmAddress(&client, zm.get(), address.get()));
    }
    // The client goes first, while the server, the timer manager and the owner still exist.
    // Transactions that no test took are released next, and the timer manager goes last because
    // the client was built on it.
    void TearDown() override
    {
        KemCsEmcpClientDestruct(&client);
        for (KemCsEmcpTransaction& t : owner.pending)
            KemCsEmcpTransactionRelease(&t);
        server.Kill();
        KemTimerManagerDestruct(&tm);
    }
    // Holds for messages that arrive from now on. An earlier entry for the same name keeps
    // precedence, so a second one would not replace it.
    void Answer(const std::string& notification, const std::string& content)
    {
        std::lock_guard<std::mutex> g(answersLock);
        answers.emplace_back(notification, content);
    }
    // The n-th message the manager received (waiting for it).
    std::string Received(size_t n)
    {
        // n counts from 0 over everything the manager received, notifications and responses alike.
        // With one heartbeat sent first, the client's first response is therefore number 1.
        EXPECT_TRUE(server.WaitFor([&] { return server.receivedCountLocked() > n; }));
        std::vector<std::string> all = server.Received();
        // If the wait failed, the expectation above has already recorded it. The empty text lets
        // the caller's checks fail too, without an index past the end.
        return all.size() > n ? all[n] : "";
    }
    // Hands the oldest transaction to the caller, who answers it, and TearDown no longer releases
    // it. The list must not be empty, so wait for the command's event first.
    KemCsEmcpTransaction TakePending()
    {
        std::lock_guard<std::mutex> g(owner.cv.mutex());
        KemCsEmcpTransaction t = owner.pending.front();
        owner.pending.erase(owner.pending.begin());
        return t;
    }
    // Null as long as the client has no contact. The pointer is borrowed from the contact, so a
    // test that needs it longer must take a reference.
    KemCsConnMgrConn* ManagerConnection() { return client.contact ? client.contact->connection : nullptr; }

    Str epId{"ep-1"};
    KemVirtualClock clock;
    KemTimerManager tm;
    TestFramedServer server;
    Owner owner;
    KemCsEmcpClient client;
    std::mutex answersLock;
    // A list rather than a map, because entries are tried in the order they were added.
    std::vector<std::pair<std::string, std::string>> answers;
};

TEST_F(EmcpClientTest, NotificationsAreNumberedAndAcknowledged)
{
    // The texts come back as codes in the event lines below: WaitAuthorization as reject code 1
    // and Rejoin as heartbeat status 0.
    Answer("Join>", "<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s-7</SessionId><RejectCode>"
                    "WaitAuthorization</RejectCode></Join></Acknowledgement>");
    Answer("Heartbeat>", "<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat>"
                         "</Acknowledgement>");
    Str local("scip:ep@127.0.0.1");
    ASSERT_TRUE(KemCsEmcpClientSendJoin(&client, nullptr, local.get(), nullptr, nullptr, nullptr, nullptr, 40));
    // Waiting for the first acknowledgement before the next send fixes the order of both the
    // events and the received messages.
    ASSERT_TRUE(owner.WaitCount(1));
    ASSERT_TRUE(KemCsEmcpClientSendHeartbeat(&client, nullptr));
    ASSERT_TRUE(owner.WaitCount(2));
    EXPECT_EQ(MessageIdOf(Received(0)), 0u);
    EXPECT_EQ(MessageIdOf(Received(1)), 1u);
    EXPECT_NE(Received(0).find("<SenderId>ep-1</SenderId>"), std::string::npos);
    // "JoinAck 1 1 1.6.2 s-7 -" reads as received, reject code 1, version, session, and no
    // participant because the answer named none.
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"JoinAck 1 1 1.6.2 s-7 -", "HeartbeatAck 1 0"}));
}

TEST_F(EmcpClientTest, MissingAndRefusedAcknowledgementsSignalNoAck)
{
    // The refusal carries the request's own id, so the client can match it to the notification.
    // The owner is then told "not received" at once, without a time-out.
    Answer("EndpointChanged>", "<MessageError>SysError</MessageError>");
    ASSERT_TRUE(KemCsEmcpClientSendEndpointChanged(&client, nullptr, nullptr, nullptr, true, 0, false, 0));
    ASSERT_TRUE(owner.WaitCount(1));
    EXPECT_EQ(owner.Events()[0], "EndpointChangedAck 0 0");

    // No answer: the 8 s time-out in virtual time gives the fixed values of a missing answer.
    ASSERT_TRUE(KemCsEmcpClientSendHeartbeat(&client, nullptr));
    // The clock is moved only once the heartbeat has reached the manager, so the request is surely
    // out before its time runs.
    Received(1);
    clock.AdvanceAndExecute(&tm, 8 * kSecond - 1);
    // One nanosecond short of 8 s nothing has expired and the count is still 1. The next
    // nanosecond completes the time and brings the second event.
    EXPECT_EQ(owner.Events().size(), 1u);
    clock.AdvanceAndExecute(&tm, 1);
    ASSERT_TRUE(owner.WaitCount(2));
    // Status 2 is also what the getter gives for an acknowledgement that names no status, so the
    // owner must look at the received flag to tell the two apart.
    EXPECT_EQ(owner.Events()[1], "HeartbeatAck 0 2");

    // An acknowledgement of another kind than the request is a mismatch.
    Answer("Exit>", "<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>");
    ASSERT_TRUE(KemCsEmcpClientSendExit(&client, nullptr));
    ASSERT_TRUE(owner.WaitCount(3));
    EXPECT_EQ(owner.Events()[2], "ExitAck 0");
}

TEST_F(EmcpClientTest, CommandsReachTheOwnerAndAreAnsweredOnTheirConnection)
{
    Answer("Heartbeat>", "<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>");
    // The manager pushes over the connection the client opened. The acknowledged heartbeat shows
    // that this connection is up before the first push.
    ASSERT_TRUE(KemCsEmcpClientSendHeartbeat(&client, nullptr));
    ASSERT_TRUE(owner.WaitCount(1));

    server.Push(ManagerMessage("<Command><JoinConf><ConferenceId>c-1</ConferenceId><DisplayName>Ann</DisplayName>"
                               "<Resume>true</Resume><RouterId>r-1</RouterId><AppInfo>AAEC</AppInfo></JoinConf>"
                               "</Command>",
                               77));
    ASSERT_TRUE(owner.WaitCount(2));
    // AAEC is four base64 characters without padding, hence the payload length of 3. RouterAddress
    // and RouterInfo were not sent and show as dashes.
    EXPECT_EQ(owner.Events()[1], "JoinConf c-1 Ann 1 r-1 - - 3");
    KemCsEmcpTransaction t = TakePending();
    EXPECT_EQ(t.messageId, 77u);
    // The response takes its id from the transaction, so it carries the manager's 77 and not a
    // number from the client's own count. Result code 1 is written as "unknown".
    ASSERT_TRUE(KemCsEmcpClientSendJoinConfResponse(&client, &t, 1));
    const std::string response = Received(1);
    EXPECT_EQ(MessageIdOf(response), 77u);
    EXPECT_NE(response.find("<Response><JoinConf><ResultCode>unknown</ResultCode></JoinConf></Response>"),
              std::string::npos);

    server.Push(ManagerMessage("<Command><AppMsg><AppMsg>Zm9v</AppMsg></AppMsg></Command>", 78));
    ASSERT_TRUE(owner.WaitCount(3));
    EXPECT_EQ(owner.Events()[2], "AppMsg foo");
    t = TakePending();
    Str result("ok");
    // Code 0 and no data leave both optional elements out, so the AppMsg response is empty.
    ASSERT_TRUE(KemCsEmcpClientSendAppMsgResponse(&client, &t, 0, nullptr));
    EXPECT_EQ(Received(2).find("<Response><AppMsg></AppMsg></Response>") != std::string::npos, true);
}

// What the client answers by itself, from a table: each manager message and the MessageError
// that comes back (or none).
TEST_F(EmcpClientTest, RefusalsAreAnsweredWithTheirErrors)
{
    Answer("Heartbeat>", "<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>");
    ASSERT_TRUE(KemCsEmcpClientSendHeartbeat(&client, nullptr));
    ASSERT_TRUE(owner.WaitCount(1));
    // The manager's messages in order; the client answers on the one connection in the same
    // order, so the answer to the last shows that all before it were handled.
    const std::vector<std::string> pushed = {
        ManagerMessage("<Notification><Heartbeat></Heartbeat></Notification>", 90),
        ManagerMessage("<Command><StopRing></StopRing></Command>", 91, "2.0"),
        ManagerMessage("<Command><Dance></Dance></Command>", 92),
        ManagerMessage("<Command><Reset><ResetType>explode</ResetType></Reset></Command>", 93),
        ManagerMessage("<Response><StopRing></StopRing></Response>", 94),
        ManagerMessage("<Notification><Heartbeat></Heartbeat></Notification>", 95, "2.0"),
        ManagerMessage("<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>", 96), // spurious
        ManagerMessage("<MessageError>SysError</MessageError>", 97),                        // spurious
        ManagerMessage("<Command><Dance></Dance></Command>", 99),
    };
    // Five of the nine messages are answered: 90 to 93 and 99. The response, the notification of
    // another version and the two spurious messages must pass in silence.
    for (const std::string& m : pushed)
        server.Push(m);
    // Six messages are the opening heartbeat and the five refusals.
    ASSERT_TRUE(server.WaitFor([&] { return server.receivedCountLocked() >= 6; }));
    const std::vector<std::string> received = server.Received();
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {90, "NotificationUnexpected"}, {91, "BadVersion"}, {92, "BadMessage"}, {93, "BadMessage"},
        {99, "BadMessage"}};
    // The exact count proves the silence: an answer to any of 94 to 97 would come before the one
    // to 99 and make the list longer.
    ASSERT_EQ(received.size(), 1 + expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Index 0 is the heartbeat, so refusal i stands at i + 1. Each one repeats the id of the
        // message it refuses.
        EXPECT_EQ(MessageIdOf(received[i + 1]), expected[i].first);
        EXPECT_NE(received[i + 1].find("<MessageError>" + expected[i].second + "</MessageError>"), std::string::npos)
            << received[i + 1];
    }
    // The single event is the acknowledgement of the opening heartbeat.
    EXPECT_EQ(owner.Events().size(), 1u); // no command reached the owner
}

// Messages handed to the receive entry point as if they came on a connection without contact.
TEST_F(EmcpClientTest, ConnectionsWithoutContact)
{
    Answer("Heartbeat>", "<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>");
    ASSERT_TRUE(KemCsEmcpClientSendHeartbeat(&client, nullptr));
    ASSERT_TRUE(owner.WaitCount(1));
    // The open connection is borrowed from the contact to carry the answers, while the messages
    // below name another sender, zm-2.
    KemCsConnMgrConn* connection = ManagerConnection();
    ASSERT_NE(connection, nullptr);
    KemCsConnMgrConnRef(connection); // kept past the contact's end below

    // Anything but Connect first: ConnectExpected.
    const std::string stopRing =
        "<EmcpMessage><Version>1.6.2</Version><SenderId>zm-2</SenderId><MessageId>50</MessageId><Command><StopRing>"
        "</StopRing></Command></EmcpMessage>";
    KemCsEmcpClientProcessMsg(&client, stopRing.data(), uint32_t(stopRing.size()), nullptr, connection);
    EXPECT_NE(Received(1).find("<MessageError>ConnectExpected</MessageError>"), std::string::npos);
    // The "manager" identity is a known contact here; a Connect from an unknown sender while a
    // manager address is set is refused with BadConnection.
    const std::string connect =
        "<EmcpMessage><Version>1.6.2</Version><SenderId>zm-2</SenderId><MessageId>51</MessageId><Command><Connect>"
        "<EndpointId>ep-1</EndpointId></Connect></Command></EmcpMessage>";
    KemCsEmcpClientProcessMsg(&client, connect.data(), uint32_t(connect.size()), nullptr, connection);
    EXPECT_NE(Received(2).find("<MessageError>BadConnection</MessageError>"), std::string::npos);

    // Without a manager address, a Connect naming another endpoint is answered ConnectOk false
    // and makes no contact.
    Str none("");
    // An empty address clears the manager and needs no identity, while an address with text is
    // refused without one.
    ASSERT_TRUE(KemCsEmcpClientChangeZmAddress(&client, nullptr, none.get()));
    KemCsEmcpClientDisconnectVm(&client);
    const std::string other =
        "<EmcpMessage><Version>1.6.2</Version><SenderId>zm-2</SenderId><MessageId>52</MessageId><Command><Connect>"
        "<EndpointId>ep-9</EndpointId></Connect></Command></EmcpMessage>";
    // The old contact's connection is closed with it: the answer cannot go out, and no contact
    // is made.
    KemCsEmcpClientProcessMsg(&client, other.data(), uint32_t(other.size()), nullptr, connection);
    // Gives back the reference taken above, after the last call that uses the connection.
    KemCsConnMgrConnRelease(connection);
    EXPECT_EQ(client.contact, nullptr);
}

TEST_F(EmcpClientTest, SecureAddressesGiveTheHostTheCertificateMustMatch)
{
    // The host is what stands before the port's colon. Brackets stay, and the colons inside them
    // do not count: "[::1]:443" gives "[::1]". Without a port the whole text is the host, and
    // ":443" leaves it empty.
    struct Case
    {
        const char* address;
        const char* host;
    } cases[] = {{"[::1]:443", "[::1]"}, {"zm.example:8443", "zm.example"}, {"10.0.0.1", "10.0.0.1"}, {":443", ""}};
    Str zm("zm-1"), ca("ca");
    for (const Case& c : cases)
    {
        Str address(c.address);
        ASSERT_TRUE(KemCsEmcpClientChangeZmAddressSecure(&client, zm.get(), address.get(), ca.get(), nullptr, nullptr,
                                                         nullptr, true));
        EXPECT_TRUE(client.isSecure);
        EXPECT_EQ(S(&client.hostName), c.host) << c.address;
    }
    Str address("zm.example:1");
    EXPECT_FALSE(KemCsEmcpClientChangeZmAddress(&client, nullptr, address.get())); // an identity is needed
    // A plain address after the secure ones must clear what they set, or the client would go on
    // with the old security settings.
    ASSERT_TRUE(KemCsEmcpClientChangeZmAddress(&client, zm.get(), address.get()));
    EXPECT_FALSE(client.isSecure);
    EXPECT_FALSE(client.hasCaList);
}

// Stands outside the fixture because it builds its client by hand, so it pairs the library's
// initialize and uninitialize itself.
TEST(EmcpClientConstruct, RefusesMissingParts)
{
    ASSERT_TRUE(KemCsEmcpInitialize());
    KemVirtualClock clock;
    KemTimerManager tm;
    ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
    KemCsEmcpClientCallbacks cb = Owner::Callbacks();
    Owner owner;
    KemCsEmcpClient client;
    Str empty(""), ep("ep");
    // Each attempt spoils one argument and leaves the others valid: first an empty endpoint id,
    // then no timer manager, then 0 where the valid calls pass 1, then a table without reset.
    EXPECT_EQ(KemCsEmcpClientConstruct(&client, nullptr, empty.get(), &tm, 1, 0, nullptr, -1, false, &cb, &owner),
              nullptr);
    EXPECT_EQ(KemCsEmcpClientConstruct(&client, nullptr, ep.get(), nullptr, 1, 0, nullptr, -1, false, &cb, &owner),
              nullptr);
    EXPECT_EQ(KemCsEmcpClientConstruct(&client, nullptr, ep.get(), &tm, 0, 0, nullptr, -1, false, &cb, &owner),
              nullptr);
    cb.reset = nullptr;
    EXPECT_EQ(KemCsEmcpClientConstruct(&client, nullptr, ep.get(), &tm, 1, 0, nullptr, -1, false, &cb, &owner),
              nullptr);
    // The whole table is restored, so the missing reset cannot hide what the next attempt shows.
    cb = Owner::Callbacks();
    cb.connCheckAck = nullptr; // the one optional entry
    ASSERT_NE(KemCsEmcpClientConstruct(&client, nullptr, ep.get(), &tm, 1, 0, nullptr, -1, false, &cb, &owner),
              nullptr);
    EXPECT_STREQ(KemStringGetCStr(&client.sysVersion), "1.6.2");
    // The refused attempts left nothing to destruct, so there is one destruct for the one success.
    // It comes before the timer manager the client was built on.
    KemCsEmcpClientDestruct(&client);
    KemTimerManagerDestruct(&tm);
    KemCsEmcpUninitialize();
}

} // namespace

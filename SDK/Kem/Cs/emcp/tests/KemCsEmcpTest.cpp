// EMCP messages: the exact texts the endpoint's builders write, the compatibility modes,
// decoding of every message kind with kept unknown content, and the getters. Every written
// document is read by libxml2 and expat, independent conforming readers, and their element
// trees must agree; documents that libxml2 rewrites must decode to the same message.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemUtils.h"
#include "Cs/emcp/KemCsEmcp.h"
#include "Cs/transport/tests/KemCsXmlReaders.h"
#include "Xml/testing/KemLibXml2.h"
#include "Xml/testing/KemLogSecretWatch.h"

namespace
{

using kem_test::KemLogCapture;
using kem_cs_test::ExpectReadersAgree;

// The root element as the builders write it, with prefix and namespace. The reader also takes the
// bare <EmcpMessage> form, which Manager can produce below.
const char kOpen[] = "<KemCsEmcpParser:EmcpMessage xmlns:KemCsEmcpParser=\""
                     "http://www.zivra.example/ns/KemCsEmcpParser.xsd\">";
const char kClose[] = "</KemCsEmcpParser:EmcpMessage>";

// The expected document around a given content. The sender is fixed to ep-1, the id the fixture
// passes to the builders, and the content must already be escaped.
std::string Envelope(const std::string& version, uint32_t id, const std::string& content)
{
    return std::string(kOpen) + "<Version>" + version + "</Version><SenderId>ep-1</SenderId><MessageId>" +
           std::to_string(id) + "</MessageId>" + content + kClose;
}

// A KemString for the duration of a test.
struct Str
{
    KemString s;
    explicit Str(const char* text) { KemStringConstructCStr(&s, text, KemAllocatorGetDefault()); }
    ~Str() { KemStringDestruct(&s); }
    // Lets a test write &conf as it would for a plain KemString, the form the builders take. The
    // address of the Str itself is therefore not what & gives.
    const KemString* operator&() const { return &s; }
};

// Turns a builder's result into a std::string and destructs it, so one KemString can serve builder
// after builder. A failed builder gives "<null>", which equals no document, and leaves nothing to
// destruct.
std::string Take(KemString* built)
{
    if (!built)
        return "<null>";
    // The text is copied first, because the pointer leads into the string destructed on the next
    // line.
    std::string text = KemStringGetCStr(built);
    KemStringDestruct(built);
    return text;
}

using kem_cs_test::Buffer;

// Decodes and writes back (with prefix and namespace): the bytes of a round trip.
std::string Rewrite(const std::string& text)
{
    KemCsEmcpParserMessage* m =
        KemCsEmcpParserMessageParse(text.data(), uint32_t(text.size()), KemAllocatorGetDefault());
    // Each failure has its own marker text, so a failed comparison shows whether the reading or
    // the writing went wrong.
    if (!m)
        return "<unreadable>";
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    const bool written = KemCsEmcpParserMessageWriteDocument(m, true, false, &out);
    std::string result = written ? KemStringGetCStr(&out) : "<unwritable>";
    // The string was constructed before the write, so it is destructed whether or not the write
    // succeeded.
    KemStringDestruct(&out);
    KemCsEmcpParserMessageDelete(m);
    return result;
}

// The library is initialized anew around each test. CompatibilityModes ends in mode 204 while the
// tests after it expect 1.6.2 documents, so they count on this pair to bring mode 0 back.
class EmcpTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemCsEmcpInitialize()); }
    void TearDown() override { KemCsEmcpUninitialize(); }
    Str sender{"ep-1"};
};

// ---- builders --------------------------------------------------------------------------------

TEST_F(EmcpTest, BuildersWriteTheExactDocuments)
{
    // One output string serves the whole table. The entries of a braced list are evaluated in
    // order, and Take empties the string before the next builder fills it.
    KemString out;
    // The router and the name hold the characters XML must escape: & < > and quotes. The empty
    // string shows that an empty text is left out just like a null one.
    Str conf("conf-9"), router("rtr & <1>"), empty(""), sys("5.0.1"), local("scip:ep@10.0.0.1:5060"),
        session("s-1"), name("Desk \"A\""), external("scip:ep@192.0.2.1:5060");
    Buffer data("foobar");
    struct Case
    {
        std::string built, expected;
    };
    // Codes become texts, and 0 leaves the element out: ring result 2 is NotAnswered and 4 is
    // Accepted, alert result 1 is Canceled, error 6 is BadVersion. In document 5 the empty
    // conference and the null router both vanish. In document 7 the time-out of 5 is raised to 20.
    const Case cases[] = {
        {Take(KemCsEmcpConnectResponseConstruct(&out, 1, &sender, true)),
         Envelope("1.6.2", 1, "<Response><Connect><ConnectOk>true</ConnectOk></Connect></Response>")},
        {Take(KemCsEmcpJoinConfResponseConstruct(&out, 2, &sender, 0)),
         Envelope("1.6.2", 2, "<Response><JoinConf></JoinConf></Response>")},
        {Take(KemCsEmcpStopRingResponseConstruct(&out, 3, &sender, 1)),
         Envelope("1.6.2", 3, "<Response><StopRing><ResultCode>unknown</ResultCode></StopRing></Response>")},
        {Take(KemCsEmcpEndpointStatusResponseConstruct(&out, 4, &sender, &conf, &router, true, 2, false, 0)),
         Envelope("1.6.2", 4,
                  "<Response><EndpointStatus><status><ConferenceId>conf-9</ConferenceId><RouterId>rtr &amp; "
                  "&lt;1&gt;</RouterId><Ringing>true</Ringing><LastRing>NotAnswered</LastRing><Alerting>false"
                  "</Alerting></status></EndpointStatus></Response>")},
        {Take(KemCsEmcpEndpointStatusResponseConstruct(&out, 5, &sender, &empty, nullptr, false, 0, true, 1)),
         Envelope("1.6.2", 5,
                  "<Response><EndpointStatus><status><Ringing>false</Ringing><Alerting>true</Alerting><LastAlert>"
                  "Canceled</LastAlert></status></EndpointStatus></Response>")},
        {Take(KemCsEmcpAppMsgResponseConstruct(&out, 6, &sender, 0, &data.b)),
         Envelope("1.6.2", 6, "<Response><AppMsg><ResultData>Zm9vYmFy</ResultData></AppMsg></Response>")},
        {Take(KemCsEmcpJoinNotificationConstruct(&out, 7, &sender, &sys, &local, &session, &name, &empty, &external,
                                                 5)),
         Envelope("1.6.2", 7,
                  "<Notification><Join><Version>5.0.1</Version><LocalAddress>scip:ep@10.0.0.1:5060</LocalAddress>"
                  "<SessionId>s-1</SessionId><EndpointName>Desk &quot;A&quot;</EndpointName><ExternalAddress>"
                  "scip:ep@192.0.2.1:5060</ExternalAddress><HeartbeatTimeout>20</HeartbeatTimeout></Join>"
                  "</Notification>")},
        {Take(KemCsEmcpHeartbeatNotificationConstruct(&out, 8, &sender)),
         Envelope("1.6.2", 8, "<Notification><Heartbeat></Heartbeat></Notification>")},
        {Take(KemCsEmcpEndpointChangedNotificationConstruct(&out, 9, &sender, &conf, nullptr, false, 4, false, 0)),
         Envelope("1.6.2", 9,
                  "<Notification><EndpointChanged><EndpointStatus><ConferenceId>conf-9</ConferenceId><Ringing>"
                  "false</Ringing><LastRing>Accepted</LastRing><Alerting>false</Alerting></EndpointStatus>"
                  "</EndpointChanged></Notification>")},
        {Take(KemCsEmcpAppEventNotificationConstruct(&out, 10, &sender, &data.b)),
         Envelope("1.6.2", 10, "<Notification><AppEvent><AppEventMsg>Zm9vYmFy</AppEventMsg></AppEvent></Notification>")},
        {Take(KemCsEmcpConnCheckNotificationConstruct(&out, 11, &sender)),
         Envelope("1.6.2", 11, "<Notification><ConnCheck></ConnCheck></Notification>")},
        {Take(KemCsEmcpExitNotificationConstruct(&out, 12, &sender)),
         Envelope("1.6.2", 12, "<Notification><Exit></Exit></Notification>")},
        {Take(KemCsEmcpErrorConstruct(&out, 13, &sender, 6)),
         Envelope("1.6.2", 13, "<MessageError>BadVersion</MessageError>")},
    };
    for (const Case& c : cases)
    {
        // Three separate checks: the exact bytes, agreement of the independent readers on the
        // element tree, and a round trip through our own parser and writer that returns the same
        // bytes.
        EXPECT_EQ(c.built, c.expected);
        ExpectReadersAgree(c.built);
        EXPECT_EQ(Rewrite(c.built), c.built);
    }
}

TEST_F(EmcpTest, HeartbeatTimeoutsAndEmptyTexts)
{
    KemString out;
    Str sys("5.0.1"), empty("");
    // 0 means no time-out and writes no element. Other values below 20 are raised to 20, so 5 and
    // 19 both give "20", while 20 and 40 pass unchanged.
    struct Case
    {
        uint32_t timeout;
        const char* written; // null: no element
    } cases[] = {{0, nullptr}, {5, "20"}, {19, "20"}, {20, "20"}, {40, "40"}};
    for (const Case& c : cases)
    {
        // The empty text goes in where a session id belongs and must not appear in the document,
        // so Version and the time-out are all the Join holds.
        const std::string text = Take(
            KemCsEmcpJoinNotificationConstruct(&out, 1, &sender, &sys, nullptr, &empty, nullptr, nullptr, nullptr,
                                               c.timeout));
        const std::string element =
            c.written ? std::string("<HeartbeatTimeout>") + c.written + "</HeartbeatTimeout>" : "";
        EXPECT_EQ(text, Envelope("1.6.2", 1,
                                 "<Notification><Join><Version>5.0.1</Version>" + element + "</Join></Notification>"))
            << c.timeout;
    }
}

TEST_F(EmcpTest, CompatibilityModes)
{
    // Captures from the start of the test, because the checks near the end count lines over all
    // mode changes made up to then.
    KemLogCapture log;
    KemString out;
    Str sys("5.0.1"), external("scip:ep@192.0.2.1"), v15("1.5"), v16("1.6"), v169("1.6.9"), v150("1.5.0"),
        empty("");
    // In mode 0 both 1.6 and 1.6.9 fit the own version 1.6.2, so the third number does not decide.
    // 1.5.0 differs in the second number, and an empty text is never compatible.
    EXPECT_TRUE(KemCsEmcpVersionIsCompatible(&v16));
    EXPECT_TRUE(KemCsEmcpVersionIsCompatible(&v169));
    EXPECT_FALSE(KemCsEmcpVersionIsCompatible(&v150));
    EXPECT_FALSE(KemCsEmcpVersionIsCompatible(&empty));
    // An unknown mode is refused and leaves the current one, 0, in place.
    EXPECT_FALSE(KemCsEmcpSetCompatibilityMode(7));
    EXPECT_EQ(KemCsEmcpGetCompatibilityMode(), 0u);

    // Mode 0 comes last, which also shows that a client can return from an old mode to the current
    // format.
    struct Case
    {
        uint32_t mode;
        const char* version;
        bool connCheck;
    } cases[] = {{204, "1.05", false}, {214, "1.06", true}, {0, "1.6.2", true}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(KemCsEmcpSetCompatibilityMode(c.mode));
        ASSERT_TRUE(KemCsEmcpSetCompatibilityMode(c.mode)); // the same mode again changes nothing
        EXPECT_STREQ(KemStringGetCStr(KemCsEmcpGetVersion()), c.version);
        const std::string join = Take(KemCsEmcpJoinNotificationConstruct(&out, 2, &sender, &sys, nullptr, nullptr,
                                                                         nullptr, nullptr, &external, 40));
        // In the old modes the Join carries the protocol version alone: the external address and
        // the time-out are dropped although the call passes them. In mode 0 the same element holds
        // the system version, 5.0.1.
        const std::string body = c.mode == 0
                                     ? "<Version>5.0.1</Version><ExternalAddress>scip:ep@192.0.2.1</ExternalAddress>"
                                       "<HeartbeatTimeout>40</HeartbeatTimeout>"
                                     : std::string("<Version>") + c.version + "</Version>";
        EXPECT_EQ(join, Envelope(c.version, 2, "<Notification><Join>" + body + "</Join></Notification>"));
        // Mode 204 has no ConnCheck, so the builder returns null there. The string is then not
        // constructed, which is why it is destructed only in the other modes.
        EXPECT_EQ(KemCsEmcpConnCheckNotificationConstruct(&out, 3, &sender) != nullptr, c.connCheck);
        if (c.connCheck)
            KemStringDestruct(&out);
    }
    // Each mode was set twice in the loop but logged once, because setting the current mode again
    // is no change.
    EXPECT_EQ(log.Containing("EMCP compatibility mode set to 204.").size(), 1u);
    EXPECT_EQ(log.Containing("EMCP compatibility mode set to 214.").size(), 1u);
    // A ConnCheck refused in mode 204 says nothing.
    EXPECT_TRUE(log.Containing("Constructing ConnCheck Notification (idNum:3").size() == 2u);

    ASSERT_TRUE(KemCsEmcpSetCompatibilityMode(204));
    // Compatibility follows the mode: under 204, 1.5 fits and 1.6 no longer does, the reverse of
    // mode 0.
    EXPECT_TRUE(KemCsEmcpVersionIsCompatible(&v15));
    EXPECT_FALSE(KemCsEmcpVersionIsCompatible(&v16));
}

TEST_F(EmcpTest, BuilderFailuresAreReportedWithTheirTexts)
{
    KemLogCapture log;
    KemString out;
    // A missing sender and a missing output string fail the same check, so the two calls leave two
    // equal log lines.
    EXPECT_EQ(KemCsEmcpJoinConfResponseConstruct(&out, 1, nullptr, 0), nullptr);
    EXPECT_EQ(KemCsEmcpJoinConfResponseConstruct(nullptr, 1, &sender, 0), nullptr);
    EXPECT_EQ(log.Containing("EmcpJoinConfResponseConstruct failed - required parameters missing.").size(), 2u);
    // The system version is the one Join field that must be given. The addresses, session, names
    // and time-out may all be absent.
    EXPECT_EQ(KemCsEmcpJoinNotificationConstruct(&out, 1, &sender, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, 0),
              nullptr);
    EXPECT_EQ(log.Containing("EmcpJoinNotificationConstruct failed - required parameters missing.").size(), 1u);
    // A code outside its enumeration is never sent: the writer refuses it and the builder fails.
    EXPECT_EQ(KemCsEmcpStopRingResponseConstruct(&out, 1, &sender, 2), nullptr);
    EXPECT_EQ(log.Containing("EmcpResponseConstruct failed - KemCsEmcpParserMessageEncodeRoot failed.").size(), 1u);
    EXPECT_EQ(KemCsEmcpErrorConstruct(&out, 1, &sender, 9), nullptr);
    EXPECT_EQ(log.Containing("EmcpErrorConstruct failed - EmcpParserMessageEncodeRoot failed.").size(), 1u);
}

// RFC 4648 section 10, checked against the system's base64 tool as well.
TEST_F(EmcpTest, PayloadsAreBase64)
{
    // Pairs of plain text and encoding. Lengths 0 to 6 cover every remainder of three bytes, so
    // two, one and no padding characters each occur.
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors)
    {
        std::string tool;
        // printf adds no line end and -w0 keeps the tool from wrapping, so its output can be
        // compared byte for byte. The single quotes are enough because the plain texts hold
        // letters only.
        FILE* p = popen((std::string("printf %s '") + v[0] + "' | base64 -w0").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char chunk[64];
        size_t n;
        // Reads until the tool closes its end, as one fread need not return the whole output.
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
            tool.append(chunk, n);
        pclose(p);
        EXPECT_EQ(tool, v[1]);
        Buffer data(v[0]);
        KemString out;
        // The empty payload still writes an empty AppEventMsg element: a buffer that is given but
        // has no bytes is not the same as no buffer.
        const std::string text = Take(KemCsEmcpAppEventNotificationConstruct(&out, 1, &sender, &data.b));
        EXPECT_EQ(text, Envelope("1.6.2", 1,
                                 std::string("<Notification><AppEvent><AppEventMsg>") + v[1] +
                                     "</AppEventMsg></AppEvent></Notification>"));
        KemCsEmcpParserMessage* m =
            KemCsEmcpParserMessageParse(text.data(), uint32_t(text.size()), KemAllocatorGetDefault());
        ASSERT_NE(m, nullptr);
        // Goes down from the content to the notification and its AppEvent body. The result points
        // into m, so it is compared before m is deleted.
        const KemCsEmcpParserAppEventNot* body = KemCsEmcpParserNotificationGetAppEvent(
            KemCsEmcpParserNotificationsGetMessage(KemCsEmcpParserContentGetNotification(&m->content)));
        ASSERT_NE(body, nullptr);
        // The decoded payload is taken by length, since it is a run of bytes and not a C string.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->AppEventMsg.data), body->AppEventMsg.length), v[0]);
        KemCsEmcpParserMessageDelete(m);
    }
}

// ---- reading -------------------------------------------------------------------------------

std::string Manager(const std::string& content, bool prefixed = true)
{
    // The sender mgr and the id 41 differ from what Envelope writes, so a value read back can only
    // have come from this message.
    const std::string inner =
        "<Version>1.6.2</Version><SenderId>mgr</SenderId><MessageId>41</MessageId>" + content;
    // The round trip needs the prefixed form, because Rewrite always writes prefix and namespace.
    // The bare form checks that the reader does without them.
    return prefixed ? std::string(kOpen) + inner + kClose : "<EmcpMessage>" + inner + "</EmcpMessage>";
}

// Every message kind the manager can send reads, keeps what it does not know and writes back
// byte for byte.
TEST_F(EmcpTest, EveryMessageKindRoundTrips)
{
    // An element no message defines, with an attribute and a nested child, to show that unknown
    // content is kept whole and not just by name. It stands last in its parent, after the known
    // elements.
    const std::string extra = "<Extra a=\"1\"><Deep>x</Deep></Extra>";
    const std::vector<std::string> contents = {
        "<Command><Connect><EndpointId>ep-1</EndpointId>" + extra + "</Connect></Command>",
        "<Command><StartUpdates></StartUpdates></Command>",
        "<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>D</DisplayName><Resume>false</Resume>"
        "<RouterId>r</RouterId><RouterAddress>scip:r@h</RouterAddress><RouterInfo>i</RouterInfo><AppInfo>AAEC"
        "</AppInfo>" + extra + "</JoinConf></Command>",
        "<Command><LeaveConf></LeaveConf></Command>",
        "<Command><StartRing><Source>s</Source><Duration>30</Duration><RingInfo>Zg==</RingInfo></StartRing>"
        "</Command>",
        "<Command><StopRing></StopRing></Command>",
        "<Command><StartAlert><Target>t</Target><AlertInfo>Zm8=</AlertInfo></StartAlert></Command>",
        "<Command><StopAlert><ReasonCode>Busy</ReasonCode></StopAlert></Command>",
        "<Command><EndpointStatus></EndpointStatus></Command>",
        "<Command><AppMsg><AppMsg>Zm9v</AppMsg></AppMsg></Command>",
        "<Command><Reset><ResetType>restart</ResetType></Reset></Command>",
        "<Command>" + extra + "</Command>",
        "<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s</SessionId><ParticipantId>p</ParticipantId>"
        "<RejectCode>WaitAuthorization</RejectCode></Join></Acknowledgement>",
        "<Acknowledgement><Exit></Exit></Acknowledgement>",
        "<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat></Acknowledgement>",
        "<Acknowledgement><EndpointChanged><ResultCode>unknown</ResultCode></EndpointChanged></Acknowledgement>",
        "<Acknowledgement><AppEvent></AppEvent></Acknowledgement>",
        "<Acknowledgement><ConnCheck></ConnCheck></Acknowledgement>",
        "<Response><EndpointStatus><status><Ringing>true</Ringing><Alerting>false</Alerting>" + extra +
            "</status></EndpointStatus></Response>",
        "<Notification><Join><Version>1</Version><SessionId>s</SessionId></Join></Notification>",
        "<MessageError>ConnectExpected</MessageError>",
        "<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>" + extra + "<Second></Second>",
    };
    for (const std::string& content : contents)
    {
        const std::string text = Manager(content);
        // The contents use the writer's own spellings, such as "false" and padded base64, so equal
        // bytes are a fair demand. A field lost or moved in decoding would show here.
        EXPECT_EQ(Rewrite(text), text);
        ExpectReadersAgree(text);
    }
}

TEST_F(EmcpTest, DecodedMessagesAndGetters)
{
    // One message object serves the whole test, so each construct after the first must follow a
    // destruct of the one before.
    KemCsEmcpMessage m;
    // Uses the form without prefix and writes Resume in capitals, so the test also covers the bare
    // root and a boolean in another case.
    const std::string joinConf =
        Manager("<Command><JoinConf><ConferenceId>c1</ConferenceId><DisplayName>Ann</DisplayName><Resume>TRUE"
                "</Resume><RouterId>r1</RouterId><AppInfo>AAEC</AppInfo></JoinConf></Command>",
                false);
    ASSERT_NE(KemCsEmcpMessageConstruct(&m, joinConf.data(), uint32_t(joinConf.size())), nullptr);
    const KemString *version, *senderId;
    uint32_t id, contentKind;
    ASSERT_TRUE(KemCsEmcpMessageGetInfo(&m, &version, &senderId, &id, &contentKind));
    EXPECT_STREQ(KemStringGetCStr(senderId), "mgr");
    EXPECT_EQ(id, 41u);
    EXPECT_EQ(contentKind, KemCsEmcpContentCommand);
    // What messageKind means depends on contentKind: a command kind here, a notification kind for
    // an acknowledgement and the error code for a MessageError.
    EXPECT_EQ(m.messageKind, KemCsEmcpCommandJoinConf);
    const KemString *conf, *name, *router, *address, *info;
    const KemDataBuffer* app;
    bool resume = false;
    ASSERT_TRUE(KemCsEmcpMessageGetCommandJoinConf(&m, &conf, &name, &resume, &router, &address, &info, &app));
    EXPECT_STREQ(KemStringGetCStr(conf), "c1");
    EXPECT_TRUE(resume);
    // An optional element that was not sent comes out as a null pointer, not as an empty string.
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(info, nullptr);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->length, 3u);
    {
        KemLogCapture log;
        const KemString* source;
        uint32_t duration;
        const KemDataBuffer* ring;
        // The message holds a JoinConf, so the StartRing getter refuses it and logs. The block
        // ends the capture before the next message is read.
        EXPECT_FALSE(KemCsEmcpMessageGetCommandStartRing(&m, &source, &duration, &ring));
        EXPECT_EQ(log.Containing("EmcpMessageGetCommandStartRing failed - wrong message type.").size(), 1u);
    }
    KemCsEmcpMessageDestruct(&m);

    const std::string ring = Manager("<Command><StartRing><Source>s</Source></StartRing></Command>");
    ASSERT_NE(KemCsEmcpMessageConstruct(&m, ring.data(), uint32_t(ring.size())), nullptr);
    const KemString* source;
    // Preset to 99 so that the 0 expected below must come from the getter, which writes it when
    // the Duration element is absent.
    uint32_t duration = 99;
    const KemDataBuffer* ringInfo;
    ASSERT_TRUE(KemCsEmcpMessageGetCommandStartRing(&m, &source, &duration, &ringInfo));
    EXPECT_EQ(duration, 0u);
    EXPECT_EQ(ringInfo, nullptr);
    KemCsEmcpMessageDestruct(&m);

    // A missing code is given as a value of its own kind: 3 for Join, 2 for Heartbeat and 0 for
    // EndpointChanged. A text gives its enumeration value, so RejectCode BadVersion is 5 and
    // NotAuthorized is 1.
    struct AckCase
    {
        std::string content;
        uint32_t kind;
        uint32_t code; // as the getter gives it
    } acks[] = {
        {"<Join><Version>1.6.2</Version><SessionId>s</SessionId></Join>", KemCsEmcpNotificationJoin, 3},
        {"<Join><Version>1.6.2</Version><SessionId>s</SessionId><RejectCode>BadVersion</RejectCode></Join>",
         KemCsEmcpNotificationJoin, 5},
        {"<Heartbeat></Heartbeat>", KemCsEmcpNotificationHeartbeat, 2},
        {"<Heartbeat><HeartbeatStatus>NotAuthorized</HeartbeatStatus></Heartbeat>", KemCsEmcpNotificationHeartbeat,
         1},
        {"<EndpointChanged></EndpointChanged>", KemCsEmcpNotificationEndpointChanged, 0},
        {"<AppEvent><ResultCode>unknown</ResultCode></AppEvent>", KemCsEmcpNotificationAppEvent, 1},
    };
    for (const AckCase& c : acks)
    {
        const std::string text = Manager("<Acknowledgement>" + c.content + "</Acknowledgement>");
        ASSERT_NE(KemCsEmcpMessageConstruct(&m, text.data(), uint32_t(text.size())), nullptr) << c.content;
        // An acknowledgement is classed by the notification it answers, which is why the table
        // uses notification kinds.
        EXPECT_EQ(m.messageKind, c.kind);
        // 77 is no expected code, so a getter that succeeds without writing its result is caught.
        uint32_t code = 77;
        const KemString *v, *s, *p;
        // Each kind has its own getter, and one for another kind would refuse the message.
        // AppEvent takes the default branch, so a new kind in the table needs its own case.
        switch (c.kind)
        {
        case KemCsEmcpNotificationJoin:
            ASSERT_TRUE(KemCsEmcpMessageGetAcknowledgementJoin(&m, &code, &v, &s, &p));
            EXPECT_EQ(p, nullptr);
            break;
        case KemCsEmcpNotificationHeartbeat:
            ASSERT_TRUE(KemCsEmcpMessageGetAcknowledgementHeartbeat(&m, &code));
            break;
        case KemCsEmcpNotificationEndpointChanged:
            ASSERT_TRUE(KemCsEmcpMessageGetAcknowledgementEndpointChanged(&m, &code));
            break;
        default:
            ASSERT_TRUE(KemCsEmcpMessageGetAcknowledgementAppEvent(&m, &code));
        }
        EXPECT_EQ(code, c.code) << c.content;
        KemCsEmcpMessageDestruct(&m);
    }

    const std::string error = Manager("<MessageError>BadVersion</MessageError>");
    ASSERT_NE(KemCsEmcpMessageConstruct(&m, error.data(), uint32_t(error.size())), nullptr);
    EXPECT_EQ(m.contentKind, KemCsEmcpContentMessageError);
    // BadVersion reads as 6, the same number the error builder takes to write it.
    EXPECT_EQ(m.messageKind, 6u);
    KemCsEmcpMessageDestruct(&m);
    KemCsEmcpMessageDestruct(&m); // a second destruct does nothing
}

// Order decides what reads: elements arrive in the listed order and a known element out of
// place is kept as unknown content. The reader does not insist on required elements that
// never come: a missing Resume reads as false, as the getters then hand it out.
TEST_F(EmcpTest, OrderAndUnknownContent)
{
    KemLogCapture log;
    // The code after the loop picks cases 2 and 4 by index, so a new case belongs at the end of
    // the table.
    struct Case
    {
        std::string content;
        const char* failure; // null: reads
    } cases[] = {
        {"<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>D</DisplayName><RouterId>r</RouterId>"
         "</JoinConf></Command>",
         nullptr},
        {"<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>D</DisplayName><RouterId>r</RouterId>"
         "<Resume>true</Resume></JoinConf></Command>",
         nullptr},
        {"<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>D</DisplayName><Resume>1</Resume>"
         "<RouterId>r</RouterId><RouterInfo>i</RouterInfo><RouterAddress>a</RouterAddress></JoinConf></Command>",
         nullptr},
        {"<Unknown></Unknown><Command><StopRing></StopRing></Command>", "could not get message contents."},
        {"<Command><Dance></Dance></Command>", nullptr},
        {"<Command><StopRing></StopRing></Command", "KemCsEmcpParserMessageCreateFromXml failed."},
    };
    for (const Case& c : cases)
    {
        const std::string text = Manager(c.content);
        KemCsEmcpMessage m;
        KemCsEmcpMessage* got = KemCsEmcpMessageConstruct(&m, text.data(), uint32_t(text.size()));
        // Unknown content before the command hides it, so no message content is found. The last
        // case lacks the ">" of its end tag and already fails as XML. A failed construct leaves
        // nothing to destruct.
        if (c.failure)
        {
            EXPECT_EQ(got, nullptr) << c.content;
            EXPECT_FALSE(log.Containing(std::string("EmcpMessageConstruct failed - ") + c.failure).empty());
            continue;
        }
        ASSERT_NE(got, nullptr) << c.content;
        KemCsEmcpMessageDestruct(&m);
    }

    // RouterInfo before RouterAddress: the address is kept as unknown content.
    const std::string text = Manager(cases[2].content);
    KemCsEmcpMessage m;
    ASSERT_NE(KemCsEmcpMessageConstruct(&m, text.data(), uint32_t(text.size())), nullptr);
    const KemString *conf, *name, *router, *address, *info;
    const KemDataBuffer* app;
    bool resume = true;
    ASSERT_TRUE(KemCsEmcpMessageGetCommandJoinConf(&m, &conf, &name, &resume, &router, &address, &info, &app));
    EXPECT_TRUE(resume); // "1" is a boolean true as well
    EXPECT_EQ(address, nullptr);
    ASSERT_NE(info, nullptr);
    // The body pointer is untyped. The cast holds because the getter above has already accepted
    // this message as a JoinConf command.
    const KemCsEmcpParserJoinConfCom* body =
        KemCsEmcpParserCommandGetJoinConf(static_cast<const KemCsEmcpParserCommand*>(m.body));
    ASSERT_TRUE(KemCsEmcpParserJoinConfComHasUnparsed(body));
    // The element that came too late is kept as its own XML text, so it can be written back
    // although the getter reports the address as absent.
    EXPECT_EQ(std::string(KemStringGetCStr(body->unparsed.begin)), "<RouterAddress>a</RouterAddress>");
    KemCsEmcpMessageDestruct(&m);

    // An unknown command reads with kind 12, for the client to answer BadMessage.
    const std::string dance = Manager(cases[4].content);
    ASSERT_NE(KemCsEmcpMessageConstruct(&m, dance.data(), uint32_t(dance.size())), nullptr);
    // An unknown command still constructs, which lets the client read its id and refuse it with an
    // answer instead of dropping it.
    EXPECT_EQ(m.messageKind, KemCsEmcpCommandUnknown);
    KemCsEmcpMessageDestruct(&m);
}

// A value outside its enumeration reads as a defined value the getters refuse.
TEST_F(EmcpTest, UnknownEnumerationTextsAreRefusedByGetters)
{
    KemLogCapture log;
    const std::string text = Manager("<Command><Reset><ResetType>explode</ResetType></Reset></Command>");
    KemCsEmcpMessage m;
    ASSERT_NE(KemCsEmcpMessageConstruct(&m, text.data(), uint32_t(text.size())), nullptr);
    // Preset so the check below shows that a refusing getter leaves the caller's variable alone.
    uint32_t type = 5;
    EXPECT_FALSE(KemCsEmcpMessageGetCommandReset(&m, &type));
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(log.Containing("EmcpMessageGetCommandReset failed - required parameters missing.").size(), 1u);
    KemCsEmcpMessageDestruct(&m);

    const std::string error = Manager("<MessageError>Whatever</MessageError>");
    ASSERT_NE(KemCsEmcpMessageConstruct(&m, error.data(), uint32_t(error.size())), nullptr);
    // The error text is not in the enumeration, so the kind is the invalid marker. The message
    // still constructs, and a caller must expect this value.
    EXPECT_EQ(m.messageKind, KEM_XSD_ENUM_INVALID);
    KemCsEmcpMessageDestruct(&m);
}

// libxml2 rewrites our documents (declaration added, prefix removed, other namespaces
// declared); each rewrite decodes to the same message.
TEST_F(EmcpTest, DocumentsRewrittenByLibxml2DecodeAlike)
{
    KemString out;
    Str conf("c"), sys("5.0.1");
    // Two documents from the builders and one command with an escaped "&", so the rewrites have to
    // preserve the meaning of an entity as well as the structure.
    std::vector<std::string> originals = {
        Take(KemCsEmcpEndpointStatusResponseConstruct(&out, 4, &sender, &conf, nullptr, true, 1, false, 0)),
        Take(KemCsEmcpJoinNotificationConstruct(&out, 5, &sender, &sys, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                40)),
        Manager("<Command><StartAlert><Target>t &amp; u</Target></StartAlert></Command>"),
    };
    // Both sides go through Rewrite, which brings them to our own form. Differences in
    // declaration, prefix or namespaces thus drop out, and what remains is the decoded content.
    for (const std::string& original : originals)
        for (const std::string& rewritten : kem_cs_test::LibXmlRewrites(original))
            EXPECT_EQ(Rewrite(rewritten), Rewrite(original)) << rewritten;
}

TEST(EmcpVersionText, DottedVersionsParse)
{
    struct Case
    {
        const char* text;
        bool ok;
        uint32_t n[4];
    } cases[] = {
        {"1.0.1.0", true, {1, 0, 1, 0}}, {"7", true, {7, 0, 0, 0}},      {"1.0.2", true, {1, 0, 2, 0}},
        {"2..5", true, {2, 0, 0, 0}},    {".1", false, {0, 0, 0, 0}},    {"", false, {0, 0, 0, 0}},
        {"1.2.3.4.5", true, {1, 2, 3, 4}}, {"1.06", true, {1, 6, 0, 0}}, {"99999999999.1", true, {4294967295u, 1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // Preset to 9, a value no case expects, to show that all four numbers are written each
        // time: missing parts become 0, and so do all of them on failure.
        uint32_t n[4] = {9, 9, 9, 9};
        EXPECT_EQ(KemVersionStringParse(c.text, uint32_t(strlen(c.text)), &n[0], &n[1], &n[2], &n[3]), c.ok) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(n[i], c.n[i]) << c.text << " #" << i;
    }
}

} // namespace

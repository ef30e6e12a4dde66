/*
 * Tests the translation between media capabilities and their SCEL description in both directions.
 * BuildCapabilities fills a rich object, which is turned into a description, written as XML,
 * wrapped in a commands document, parsed and translated back for a deep comparison. Other tests
 * begin with XML text, by filling placeholders in a base description or by spelling it out, and
 * check what is refused, dropped or defaulted. The objects under test draw on one counting
 * allocator per test, which must hold no blocks at the end, so each successful construct needs its
 * destruct.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KemScelTestSupport.h"
#include "Os/testing/KemTestAllocator.h"

using namespace scel_test;

namespace
{

// Strings are built with the list's own allocator, so they are counted by the test allocator too.
// The list holds its own copy after the push, so the local pair has to be destroyed here or its
// two strings would show up as live blocks.
void AddPair(KemVector_KemPair_KemString__KemString* list, const char* name, const char* value)
{
    KemPair_KemString__KemString pair;
    KemStringConstructCStr(&pair.first, name, list->allocator);
    KemStringConstructCStr(&pair.second, value, list->allocator);
    ASSERT_TRUE(KemVector_KemPair_KemString__KemStringPushBack(list, &pair));
    KemPair_KemString__KemStringOps::Destroy(&pair);
}

void AddAddress(KemComponent* c, KemTransport* transport, const char* text, const char* foundation, uint32_t priority,
                int32_t type, const char* related, int32_t mode, bool isDefault)
{
    KemTransportAddress a;
    ASSERT_TRUE(KemTransportAddressConstructFromString(&a, transport, text, (uint32_t)strlen(text)));
    if (foundation)
    {
        KemStringConstructCStr(&a.foundation, foundation, c->allocator);
        a.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION;
    }
    a.priority = priority;
    a.type = type;
    a.presence |= KEM_TRANSPORT_ADDRESS_PRIORITY | KEM_TRANSPORT_ADDRESS_TYPE;
    if (related)
    {
        ASSERT_TRUE(KemSocketAddressConstructFromString(&a.relatedAddress, related));
        a.presence |= KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS;
    }
    if (mode)
    {
        a.connectionMode = mode;
        a.presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
    }
    // The default address is expressed by the bit alone.
    if (isDefault)
        a.presence |= KEM_TRANSPORT_ADDRESS_DEFAULT_ADDRESS;
    ASSERT_TRUE(KemComponentAddAddress(c, &a));
    KemTransportAddressDestruct(&a);
}

// With extras, the entry also gets two properties, one feedback message with an attribute, and a
// binding, so that the nested lists of a media entry are exercised. Without them those lists stay
// empty.
void AddMedia(KemVector_KemMedia* list, uint32_t pt, const char* name, uint32_t clockRate, uint32_t channels,
              bool withExtras)
{
    KemMedia m;
    ASSERT_TRUE(KemMediaConstruct(&m, pt, name, list->allocator));
    m.clockRate = clockRate;
    m.channels = channels;
    if (withExtras)
    {
        AddPair(&m.properties, "packetization-mode", "1");
        AddPair(&m.properties, "profile-level-id", "42e01f");
        KemMediaFeedback fb;
        KemMediaFeedbackConstruct(&fb, "nack", list->allocator);
        AddPair(&fb.attributes, "type", "pli");
        KemVector_KemMediaFeedbackPushBack(&m.feedbackMessages, &fb);
        KemMediaFeedbackDestruct(&fb);
        uint32_t binding = 7;
        KemVector_KemUintPushBack(&m.bindings, &binding);
        // Pushing onto the list does not set the flag, so it is set by hand; ExpectMediaEqual
        // compares both.
        m.hasBindings = 1;
    }
    ASSERT_TRUE(KemVector_KemMediaPushBack(list, &m));
    KemMediaDestruct(&m);
}

// Capabilities with every member that travels: two connections (one encrypted, with ICE
// candidates of every kind), two sources, extension commands and a bandwidth.
void BuildCapabilities(KemMediaCapabilities* caps, Transports* t, KemAllocator* a)
{
    // The caller owns the result and must destruct it. The parts below follow one pattern: build a
    // local, hand it to its parent, which keeps its own copy, then destruct the local. A skipped
    // destruct is caught by the block count in TearDown.
    KemMediaCapabilitiesConstruct(caps, a);
    KemConnection video;
    KemConnectionConstruct(&video, 1, KemMediaTypeVideo, KemConnectionProfileAvpf, a);
    // The username and password contain characters that XML reserves, so they survive the trip
    // only if the writer escapes them and the reader undoes it.
    KemStringAssignCStr(&video.username, "uf<&>");
    video.hasUsername = 1;
    KemStringAssignCStr(&video.password, "pw\"x");
    video.hasPassword = 1;
    // Ids 0 and 1 are the two that can be described: 0 is written as type "RTP", and the received
    // type "RTCP/AVPF" gives 1. Id 2 is refused in a later test.
    for (uint32_t id : {0u, 1u})
    {
        KemComponent c;
        KemComponentConstruct(&c, id, nullptr, a);
        KemComponentSetEncryption(&c, "AES", "CM", 128);
        KemComponentSetAuthentication(&c, "SHA-1", "HMAC", 160, 80);
        // Each component gets six addresses: three over UDP and three over TCP, the latter with
        // the modes active, passive and simultaneous. Only this first one is the default.
        // LocalValuesThatCannotBeDescribedAreRefused relies on the total, expecting 5 after one is
        // dropped.
        AddAddress(&c, &t->udp, "192.0.2.10:50000", "1", 2130706431, KemTransportAddressTypeHost, nullptr, 0, true);
        AddAddress(&c, &t->udp, "203.0.113.7:61000", "2", 1694498815, KemTransportAddressTypeServerReflexive,
                   "192.0.2.10:50000", 0, false);
        AddAddress(&c, &t->udp, "[2001:db8::9]:3478", "3", 16777215, KemTransportAddressTypeRelay,
                   "[2001:db8::1]:50002", 0, false);
        AddAddress(&c, &t->tcp, "192.0.2.10:9", "4", 1518338303, KemTransportAddressTypeHost, nullptr,
                   KemTransportAddressConnectionModeActive, false);
        AddAddress(&c, &t->tcp, "192.0.2.10:50004", "5", 1518338302, KemTransportAddressTypeHost, nullptr,
                   KemTransportAddressConnectionModePassive, false);
        AddAddress(&c, &t->tcp, "192.0.2.10:50006", "6", 1518338301, KemTransportAddressTypePeerReflexive,
                   "192.0.2.10:50005", KemTransportAddressConnectionModeSimultaneous, false);
        KemConnectionAddComponent(&video, &c);
        KemComponentDestruct(&c);
    }
    KemVector_KemMedia media;
    KemVector_KemMediaConstructDefault(&media, a);
    AddMedia(&media, 96, "H264-SVC", 90000, 1, true);
    KemMedia rtx;
    // Retransmission entry with payload type 97 whose apt, 96, refers to the H264-SVC entry added
    // above; it is written as an apt element.
    KemMediaConstructRtx(&rtx, 97, 90000, 96, a);
    KemVector_KemMediaPushBack(&media, &rtx);
    KemMediaDestruct(&rtx);
    // 127 is the upper edge of what is accepted: the tests below have 128 refused on receipt and
    // 200 refused locally.
    AddMedia(&media, 127, "ulpfec", 90000, 1, false);
    KemConnectionSetReceiveMedia(&video, &media);
    KemVector_KemMediaDestruct(&media);
    KemVector_KemMediaFeedback feedback;
    KemVector_KemMediaFeedbackConstructDefault(&feedback, a);
    // These belong to the connection, unlike the "nack" message inside the media entry, and have
    // no attributes. The space in "ccm fir" must survive as part of the name.
    for (const char* name : {"ccm fir", "abafb"})
    {
        KemMediaFeedback fb;
        KemMediaFeedbackConstruct(&fb, name, a);
        KemVector_KemMediaFeedbackPushBack(&feedback, &fb);
        KemMediaFeedbackDestruct(&fb);
    }
    KemConnectionSetFeedbackMessages(&video, &feedback);
    KemVector_KemMediaFeedbackDestruct(&feedback);
    KemVector_KemMediaExtensionHeader headers;
    KemVector_KemMediaExtensionHeaderConstructDefault(&headers, a);
    // One header for each direction value from 0 to 3, so a mix-up of two directions in either
    // translation shows. Value 0 is the one written as "sendrecv".
    const struct
    {
        const char* uri;
        uint32_t id;
        KemMediaDirection direction;
    } extensions[] = {{"urn:zivra:tfrc", 6, 0}, {"urn:zivra:seq", 7, 1}, {"urn:ietf:level", 8, 2}, {"urn:x", 9, 3}};
    for (const auto& e : extensions)
    {
        KemMediaExtensionHeader h;
        KemMediaExtensionHeaderConstruct(&h, e.uri, e.id, e.direction, a);
        KemVector_KemMediaExtensionHeaderPushBack(&headers, &h);
        KemMediaExtensionHeaderDestruct(&h);
    }
    KemConnectionSetExtHeaders(&video, &headers);
    KemVector_KemMediaExtensionHeaderDestruct(&headers);
    KemSrtp srtp;
    KemSrtpConstruct(&srtp, a);
    // The lengths lead to both kinds of Base64 padding: 14 bytes leave a remainder of 2 when
    // divided by 3 and end in one "=", while 16 bytes leave 1 and end in two.
    const uint8_t salt[14] = {0x0E, 0xC6, 0x75, 0xAD, 0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};
    const uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xFE, 0xFF};
    KemMasterKey k;
    KemMasterKeyConstruct(&k, salt, 14, key, 16, a);
    KemMasterKeySetMki(&k, "1", 4);
    // 2147483648, one more than a signed 32-bit integer can hold, so a signed conversion on the
    // way out or back would not reproduce it.
    k.lifeTime = 1u << 31;
    k.keyDerivationRate = 25;
    k.replayWindowSize = 128;
    KemSrtpAddMasterKey(&srtp, &k);
    KemMasterKeyDestruct(&k);
    KemConnectionSetSrtp(&video, &srtp);
    KemSrtpDestruct(&srtp);
    KemVector_KemConnectionPushBack(&caps->connections, &video);
    KemConnectionDestruct(&video);

    // The plain counterpart of the video connection: no username, password, encryption or SRTP
    // keys, so the translation also meets the null pointers and unset flags.
    KemConnection audio;
    KemConnectionConstruct(&audio, 2, KemMediaTypeAudio, KemConnectionProfileAvp, a);
    KemComponent rtp;
    KemComponentConstruct(&rtp, 0, nullptr, a);
    AddAddress(&rtp, &t->udp, "192.0.2.10:50010", "1", 2130706431, KemTransportAddressTypeHost, nullptr, 0, false);
    KemConnectionAddComponent(&audio, &rtp);
    KemComponentDestruct(&rtp);
    // The same variable was destructed after the video connection, so it must be constructed again
    // before anything is pushed.
    KemVector_KemMediaConstructDefault(&media, a);
    AddMedia(&media, 111, "OPUS", 48000, 2, false);
    // Payload type 0 is a valid number and must not be treated as a missing one; it is written as
    // id="0".
    AddMedia(&media, 0, "PCMU", 8000, 1, false);
    KemConnectionSetReceiveMedia(&audio, &media);
    KemVector_KemMediaDestruct(&media);
    KemVector_KemConnectionPushBack(&caps->connections, &audio);
    KemConnectionDestruct(&audio);
    caps->hasConnections = 1;

    KemMediaSource camera, microphone;
    KemMediaSourceConstruct(&camera, KemMediaTypeVideo, 1, a);
    KemStringAssignCStr(&camera.name, "Camera & <Co>");
    camera.enabled = 1;
    camera.secondaryId = 1001;
    camera.hasSecondaryId = 1;
    AddPair(&camera.properties, "width", "1280");
    // The microphone gets no name and is not enabled, so it shows how a source with little set is
    // written, next to the fully filled camera.
    KemMediaSourceConstruct(&microphone, KemMediaTypeAudio, 2, a);
    KemVector_KemMediaSourcePushBack(&caps->sources, &camera);
    KemVector_KemMediaSourcePushBack(&caps->sources, &microphone);
    KemMediaSourceDestruct(&camera);
    KemMediaSourceDestruct(&microphone);
    caps->hasSources = 1;
    for (const char* name : {"chat", "fecc"})
    {
        KemString s;
        KemStringConstructCStr(&s, name, a);
        KemVector_KemStringPushBack(&caps->extensionCommands, &s);
        KemStringDestruct(&s);
    }
    caps->hasExtensionCommands = 1;
    caps->bandwidth = 1500000;
    // A description that does not mention these two members converts to 0xFFFFFFFF and 1, as
    // ReceivedDescriptionsConvertAllOrNothing checks. Using the same values here lets the round
    // trip compare equal.
    caps->numericField = 0xFFFFFFFFu;
    caps->showRequests = 1;
}

// GoogleTest builds a new fixture for each test, so block counts start afresh. The transport
// manager uses the default allocator, not the counting one, so its own memory neither disturbs the
// counts nor is hit by the forced failures.
class KemScelTranslationTest : public ::testing::Test
{
  protected:
    Transports transports;
    KemTestAllocator alloc;

    // Writes the description, reads it back through the SCIP reader and translates it.
    bool Trip(const KemScelCapabilities* scel, bool compact, KemMediaCapabilities* out, std::string* xml = nullptr)
    {
        // On true the caller owns the constructed result and must destruct it; on false there is
        // nothing to destruct. Failures inside are reported with EXPECT, because ASSERT cannot be
        // used in a function that returns a value.
        KemString text;
        KemStringConstructDefault(&text, alloc.get());
        const bool written =
            KemScelCapabilitiesWriteXml(scel, compact ? "caps" : "capabilities", nullptr, nullptr, compact, &text);
        EXPECT_TRUE(written);
        const std::string doc = UpdateDocument(Text(&text));
        KemStringDestruct(&text);
        // Stored before parsing, so the caller can print the document even when the parse or the
        // translation fails.
        if (xml)
            *xml = doc;
        KemScipCommands* parsed = KemScipCommandsParse(doc.data(), (uint32_t)doc.size(), alloc.get());
        EXPECT_NE(parsed, nullptr) << doc;
        const KemScelCapabilities* caps = CapsOf(parsed);
        const bool ok = caps && KemMediaCapabilitiesConstructFromScel(out, caps, &transports.manager, alloc.get());
        // The description lies inside the parsed document, so deletion has to wait until the
        // translation is done. Callers use the result after this point, so it must not refer back
        // to the document.
        KemScipCommandsDelete(parsed);
        return ok;
    }

    // Translates a description given as XML text.
    bool FromXml(const std::string& caps, KemMediaCapabilities* out)
    {
        // Same path as the second half of Trip, with the same ownership rule for the result. It
        // expects the document to parse; a text that the reader itself should refuse has to be
        // parsed directly, as the payload type overflow check does.
        const std::string doc = UpdateDocument(caps);
        KemScipCommands* parsed = KemScipCommandsParse(doc.data(), (uint32_t)doc.size(), alloc.get());
        EXPECT_NE(parsed, nullptr) << doc;
        const KemScelCapabilities* scel = CapsOf(parsed);
        const bool ok = scel && KemMediaCapabilitiesConstructFromScel(out, scel, &transports.manager, alloc.get());
        KemScipCommandsDelete(parsed);
        return ok;
    }

    // Runs after each test body, even one that an ASSERT has cut short. In that case the skipped
    // destruct calls can add failures here, so look at the first reported failure before hunting a
    // leak.
    void TearDown() override
    {
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
};

// One description is written in the short and in the long form, and both must lead back to
// capabilities equal to the original.
TEST_F(KemScelTranslationTest, CapabilitiesSurviveBothFormsOfTheDocument)
{
    KemMediaCapabilities original;
    BuildCapabilities(&original, &transports, alloc.get());
    KemScelCapabilities scel;
    ASSERT_TRUE(KemScelCapabilitiesConstructFromGeneric(&scel, &original, alloc.get()));
    for (bool compact : {true, false})
    {
        KemMediaCapabilities back;
        std::string xml;
        ASSERT_TRUE(Trip(&scel, compact, &back, &xml)) << xml;
        ExpectCapabilitiesEqual(original, back);
        // Makes sure the form asked for was really written, by searching for the root tag of the
        // other one. The two tags part at the fifth character, "<caps" against "<capa", so neither
        // search can match the wrong tag.
        EXPECT_EQ(xml.find(compact ? "<capabilities" : "<caps"), std::string::npos);
        KemMediaCapabilitiesDestruct(&back);
    }
    KemScelCapabilitiesDestruct(&scel);
    KemMediaCapabilitiesDestruct(&original);
}

// The round trip alone would miss an error made alike by writer and reader, so this test pins the
// written text itself.
TEST_F(KemScelTranslationTest, WrittenFormFollowsTheTranslationRules)
{
    KemMediaCapabilities caps;
    BuildCapabilities(&caps, &transports, alloc.get());
    caps.bandwidth = 0;
    KemScelCapabilities scel;
    ASSERT_TRUE(KemScelCapabilitiesConstructFromGeneric(&scel, &caps, alloc.get()));
    KemString text;
    KemStringConstructDefault(&text, alloc.get());
    ASSERT_TRUE(KemScelCapabilitiesWriteXml(&scel, "caps", nullptr, nullptr, 1, &text));
    const std::string xml = Text(&text);
    // Each fragment is searched for on its own in the short form, so their relative order in the
    // document is not checked. The attribute order and the escaping within a fragment are, since
    // the match is by exact text.
    const char* expected[] = {
        "<bw>0</bw>",                                              // bandwidth 0 is written
        "<rcv id=\"0\" name=\"PCMU\"><cr>8000</cr></rcv>",          // one channel is not written
        "<rcv id=\"111\" name=\"OPUS\"><cr>48000</cr><chns>2</chns></rcv>",
        "<rcv id=\"97\" name=\"rtx\"><cr>90000</cr><apt>96</apt></rcv>",
        "<src id=\"2\" name=\"\" type=\"audio\"></src>",          // name always, enabled only when set
        "<src id=\"1\" secondaryId=\"1001\" name=\"Camera &amp; &lt;Co&gt;\" type=\"video\"><en>true</en>",
        "<eh direction=\"sendrecv\"><uri>urn:zivra:tfrc</uri><id>6</id></eh>",
        "<body id=\"chat\"><command>info</command></body><body id=\"fecc\"><command>info</command></body>",
        "<keys><salt>DsZ1rUmK/uu2lgs6q+Y=</salt><k>AAECAwQFBgcICQoLDA3+/w==</k><lt>2147483648</lt><mki>1</mki>"
        "<len>4</len><kdr>25</kdr><rws>128</rws></keys>",
        "<addr foundation=\"2\" transport=\"UDP\" priority=\"1694498815\" type=\"srflx\" related=\"192.0.2.10:50000\">"
        "<val>203.0.113.7:61000</val></addr>",
        "connectionMode=\"Simultaneous Open\"",
        "defaultAddr=\"true\"",
        "<con id=\"2\" type=\"audio\" profile=\"AVP\"><comp type=\"RTP\">",
        "<enc><meth>AES</meth><mode>CM</mode><kl>128</kl></enc><auth><meth>SHA-1</meth><mode>HMAC</mode><kl>160</kl>"
        "<tl>80</tl></auth>",
    };
    for (const char* e : expected)
        EXPECT_NE(xml.find(e), std::string::npos) << e << "\nin " << xml;
    KemStringDestruct(&text);
    KemScelCapabilitiesDestruct(&scel);
    KemMediaCapabilitiesDestruct(&caps);
}

// A valid description with one encrypted connection and one source; each case replaces one
// piece of it.
const char kBase[] =
    "<caps><con id=\"1\" type=\"@CONTYPE@\" profile=\"AVPF\"><comp type=\"@COMPTYPE@\">"
    "<addr transport=\"UDP\" type=\"host\" foundation=\"1\"><val>192.0.2.1:5000</val></addr>"
    "<addr @ADDR@><val>@VALUE@</val></addr>"
    "<enc><meth>AES</meth><mode>CM</mode><kl>@KL@</kl></enc></comp>"
    "<rcv id=\"@PT@\" name=\"H264\"><cr>90000</cr></rcv>"
    "<srtp><keys><salt>@SALT@</salt><k>@KEY@</k></keys></srtp></con>"
    "<src id=\"1\" type=\"@SRCTYPE@\"/><bw>64000</bw></caps>";

// Returns the base description with each placeholder replaced, by the default from the table or by
// the value given in the changes. With no changes the result is the valid description. If a
// placeholder is given twice, the last value wins; a name not in the table is ignored, so a
// misspelt one would quietly test the valid text.
std::string Fill(std::vector<std::pair<std::string, std::string>> changes)
{
    std::vector<std::pair<std::string, std::string>> values = {
        {"@CONTYPE@", "video"}, {"@COMPTYPE@", "RTP"},   {"@ADDR@", "transport=\"TCP\" connectionMode=\"Passive\""},
        {"@VALUE@", "192.0.2.1:5002"}, {"@KL@", "128"},   {"@PT@", "96"},
        {"@SALT@", "DsZ1rUmK/uu2lgs6q+Y="}, {"@KEY@", "4fl6DT4Bi+DWT6MsBt5BOQ=="}, {"@SRCTYPE@", "video"}};
    for (auto& c : changes)
        for (auto& v : values)
            if (v.first == c.first)
                v.second = c.second;
    std::string s = kBase;
    // Replaces the first occurrence only, which is enough because each placeholder stands once in
    // the base. A table entry missing from the base would make find return npos and replace throw.
    for (auto& v : values)
        s.replace(s.find(v.first), v.first.size(), v.second);
    return s;
}

// Two grades of error are told apart. A bad type, key, salt or payload type refuses the whole
// description, while an address that cannot be understood is dropped and the rest still converts.
TEST_F(KemScelTranslationTest, ReceivedDescriptionsConvertAllOrNothing)
{
    // The base has one fixed good address and one that the cases alter, so 2 means both were kept
    // and 1 that the altered one was dropped. The length cases follow from the Base64 text: 20
    // characters without padding give a key of 15 bytes where 128 bits need 16, and 20 characters
    // ending in "==" give a salt of 13 bytes where 14 are needed.
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> changes;
        bool converts;
        uint32_t addresses; // of the component, when it converts
    } cases[] = {
        {"valid", {}, true, 2},
        {"media type names ignore case", {{"@CONTYPE@", "VIDEO"}, {"@SRCTYPE@", "Video"}}, true, 2},
        {"unknown connection type", {{"@CONTYPE@", "hologram"}}, false, 0},
        {"component type compared exactly", {{"@COMPTYPE@", "rtp"}}, false, 0},
        {"unknown source type", {{"@SRCTYPE@", "screen"}}, false, 0},
        {"salt not Base64", {{"@SALT@", "DsZ1rUmK/uu2lgs6q+Y"}}, false, 0},
        {"key not Base64", {{"@KEY@", "4fl6DT4Bi+DWT6Ms Bt5BOQ="}}, false, 0},
        {"payload type 128", {{"@PT@", "128"}}, false, 0},
        {"key shorter than the cipher needs", {{"@KEY@", "4fl6DT4Bi+DWT6MsBt5B"}}, false, 0},
        {"salt of 13 bytes", {{"@SALT@", "DsZ1rUmK/uu2lgs6qw=="}}, false, 0},
        {"256-bit cipher with a 128-bit key", {{"@KL@", "256"}}, false, 0},
        {"transport not registered", {{"@ADDR@", "transport=\"SCTP\""}}, true, 1},
        {"no transport", {{"@ADDR@", "type=\"host\""}}, true, 1},
        {"unknown candidate type", {{"@ADDR@", "transport=\"UDP\" type=\"local\""}}, true, 1},
        {"unreadable related address", {{"@ADDR@", "transport=\"UDP\" related=\"192.0.2.1\""}}, true, 1},
        {"unknown connection mode", {{"@ADDR@", "transport=\"TCP\" connectionMode=\"passive\""}}, true, 1},
        {"unreadable value", {{"@VALUE@", "host.example:5000"}}, true, 1},
    };
    for (const Case& c : cases)
    {
        KemMediaCapabilities caps;
        const bool ok = FromXml(Fill(c.changes), &caps);
        EXPECT_EQ(ok, c.converts) << c.what;
        // The result exists only after a successful conversion, so it is read and destructed only
        // in this branch.
        if (ok)
        {
            ASSERT_EQ(KemVector_KemConnectionSize(&caps.connections), 1u) << c.what;
            EXPECT_EQ(KemVector_KemTransportAddressSize(&caps.connections.begin->components.begin->addresses),
                      c.addresses)
                << c.what;
            EXPECT_EQ(caps.bandwidth, 64000u);
            // The base says nothing about these three members, so these are the values the
            // conversion fills in.
            EXPECT_EQ(caps.numericField, 0xFFFFFFFFu);
            EXPECT_EQ(caps.showRequests, 1);
            EXPECT_EQ(caps.focus, 0);
            KemMediaCapabilitiesDestruct(&caps);
        }
        // Checked after each case, so a leak is reported under the case that caused it and not
        // just as a total in TearDown.
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << c.what;
    }
    // A payload type beyond 32 bits does not wrap: the document itself is refused.
    const std::string wraps = UpdateDocument(Fill({{"@PT@", "4294967296"}}));
    // 4294967296 is 2 to the power 32. Cut down to 32 bits it would become 0, a valid payload
    // type, so a wrap would go unnoticed later on.
    EXPECT_EQ(KemScipCommandsParse(wraps.data(), (uint32_t)wraps.size(), alloc.get()), nullptr);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST_F(KemScelTranslationTest, ReceivedDetails)
{
    KemMediaCapabilities caps;
    ASSERT_TRUE(FromXml("<caps><con id=\"3\" type=\"application\" profile=\"AVP\"><comp type=\"RTCP/AVPF\">"
                        "<addr transport=\"UDP\"><val>bad</val></addr></comp><eh><uri>urn:a</uri><id>1</id></eh>"
                        "<eh direction=\"SendOnly\"><uri>urn:b</uri><id>2</id></eh></con>"
                        "<src id=\"4\" type=\"audio\"><en>false</en></src>"
                        "<ext><command id=\"c\"/><body id=\"chat\"><command>info</command></body><x/></ext></caps>",
                        &caps));
    const KemConnection* c = caps.connections.begin;
    // The profile comes from the connection's own attribute; the "AVPF" within the component type
    // does not change it.
    EXPECT_EQ(c->profile, (uint32_t)KemConnectionProfileAvp);
    EXPECT_EQ(c->components.begin->id, 1u);
    EXPECT_TRUE(KemVector_KemTransportAddressEmpty(&c->components.begin->addresses)) << "the address is only dropped";
    EXPECT_EQ(c->hasExtHeaders, 1);
    EXPECT_EQ(c->extHeaders.begin[0].direction, (uint32_t)KemMediaDirectionInactive) << "no direction is inactive";
    EXPECT_EQ(c->extHeaders.begin[1].direction, (uint32_t)KemMediaDirectionSendRecv) << "direction texts are exact";
    EXPECT_EQ(c->srtp, nullptr);
    EXPECT_EQ(caps.sources.begin->enabled, 0);
    // Of the three children of the ext element only the body yields a command, named by its id;
    // the command element beside it and the unknown x are passed over.
    ASSERT_EQ(KemVector_KemStringSize(&caps.extensionCommands), 1u);
    EXPECT_EQ(Text(caps.extensionCommands.begin), "chat");
    EXPECT_EQ(caps.bandwidth, 0u) << "a description without bandwidth converts to 0";
    KemMediaCapabilitiesDestruct(&caps);
    // The variable can be reused because it was destructed just above. A null description gives a
    // null result and leaves nothing to destruct.
    EXPECT_EQ(KemMediaCapabilitiesConstructFromScel(&caps, nullptr, &transports.manager, alloc.get()), nullptr);
}

// Each refused value is put back before the next is set, so every null result has a single cause.
TEST_F(KemScelTranslationTest, LocalValuesThatCannotBeDescribedAreRefused)
{
    KemMediaCapabilities caps;
    BuildCapabilities(&caps, &transports, alloc.get());
    KemScelCapabilities scel;
    caps.connections.begin->receiveMedia.begin->payloadType = 200;
    EXPECT_EQ(KemScelCapabilitiesConstructFromGeneric(&scel, &caps, alloc.get()), nullptr);
    caps.connections.begin->receiveMedia.begin->payloadType = 96;
    // Only 0 and 1 have a component type text, so an id of 2 cannot be written.
    caps.connections.begin->components.begin->id = 2;
    EXPECT_EQ(KemScelCapabilitiesConstructFromGeneric(&scel, &caps, alloc.get()), nullptr);
    caps.connections.begin->components.begin->id = 0;
    caps.sources.begin->type = 9;
    EXPECT_EQ(KemScelCapabilitiesConstructFromGeneric(&scel, &caps, alloc.get()), nullptr);
    caps.sources.begin->type = 0;
    // An address with a connection mode outside 1-3 is left out of its component.
    caps.connections.begin->components.begin->addresses.begin->connectionMode = 7;
    // The first address is a UDP one built without a mode, so the presence bit has to be set as
    // well for the value 7 to count.
    caps.connections.begin->components.begin->addresses.begin->presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
    ASSERT_TRUE(KemScelCapabilitiesConstructFromGeneric(&scel, &caps, alloc.get()));
    // Six addresses went in and one was left out; unlike the values above, a bad mode does not
    // refuse the whole object.
    EXPECT_EQ(KemVector_KemScelAddressSize(&scel.connections.begin->component.begin->address), 5u);
    KemScelCapabilitiesDestruct(&scel);
    KemMediaCapabilitiesDestruct(&caps);
}

// Lets the first allocation of a conversion fail, then the second, and so on until a run gets
// through. Every failed run must return null and give back whatever it had already allocated.
TEST_F(KemScelTranslationTest, EveryAllocationFailureIsReportedAndClean)
{
    KemMediaCapabilities original;
    BuildCapabilities(&original, &transports, alloc.get());
    KemScelCapabilities good;
    ASSERT_TRUE(KemScelCapabilitiesConstructFromGeneric(&good, &original, alloc.get()));
    // The original and the good description stay alive throughout, so a failed conversion is
    // measured against this count and not against zero.
    const size_t live = alloc.LiveBlocks();
    uint64_t n = 1;
    for (;; ++n)
    {
        alloc.FailAt(n);
        KemScelCapabilities scel;
        KemScelCapabilities* r = KemScelCapabilitiesConstructFromGeneric(&scel, &original, alloc.get());
        // Switched off at once, so that an unused failure cannot hit a later allocation outside
        // the conversion.
        alloc.FailAt(0);
        // The first success means that n has passed the number of allocations the conversion
        // makes, so every one of them has been failed once.
        if (r)
        {
            KemScelCapabilitiesDestruct(&scel);
            break;
        }
        // Stops at the first leak, as later rounds would only be measured against a count that is
        // already off.
        ASSERT_EQ(alloc.LiveBlocks(), live) << "to SCEL, failure at allocation " << n;
    }
    // Guards against an empty test: if the forced failures had no effect, the loop would end at n
    // = 1. Above 100 means that at least 100 different allocations were failed.
    EXPECT_GT(n, 100u);
    for (n = 1;; ++n)
    {
        alloc.FailAt(n);
        KemMediaCapabilities back;
        KemMediaCapabilities* r = KemMediaCapabilitiesConstructFromScel(&back, &good, &transports.manager, alloc.get());
        alloc.FailAt(0);
        if (r)
        {
            // The run that gets through comes after many failed ones, so its result is compared in
            // full to show that they left the shared description unharmed.
            ExpectCapabilitiesEqual(original, back);
            KemMediaCapabilitiesDestruct(&back);
            break;
        }
        ASSERT_EQ(alloc.LiveBlocks(), live) << "to media, failure at allocation " << n;
    }
    EXPECT_GT(n, 100u);
    KemScelCapabilitiesDestruct(&good);
    KemMediaCapabilitiesDestruct(&original);
}

} // namespace

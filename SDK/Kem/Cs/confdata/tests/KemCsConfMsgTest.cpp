// Conference messages: the documents the builders write (checked by libxml2 and expat, and
// byte for byte after a decode), the readers' checks of a received camera Start, VISCA data
// against the base64 tool and its size limit, and the bodies and elements kept unread.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Cs/confdata/KemCsConfMsg.h"
#include "Cs/transport/tests/KemCsXmlReaders.h"
#include "Os/KemAllocator.h"
#include "Os/testing/KemLogCapture.h"

namespace
{

using kem_cs_test::ExpectReadersAgree;
using kem_test::KemLogCapture;

// Must match the root element the encoder writes byte for byte, since whole documents are compared
// as text. The decoder is less strict: the last test reads a root without prefix or namespace.
const std::string kOpen = "<KemCsConfMsgParser:ConfMsgMessage xmlns:KemCsConfMsgParser=\""
                          "http://www.zivra.example/ns/KemCsConfMsgParser.xsd\">";
const std::string kClose = "</KemCsConfMsgParser:ConfMsgMessage>";

// Puts Version, MessageId and body in the order the builders write them. A change of the version
// they write has to be made here too. The body goes in as it stands, so special characters must
// already be escaped.
std::string Doc(uint32_t id, const std::string& body)
{
    return kOpen + "<Version>1.0.2</Version><MessageId>" + std::to_string(id) + "</MessageId>" + body + kClose;
}

// Returns the message as text, or a marker that equals no expected document, so a failed write
// shows up as a plain text mismatch.
std::string Encode(const KemCsConfMsgParserMessage* m)
{
    KemString out;
    if (!KemCsConfMsgEncodeToXml(&out, m))
        return "<unwritable>";
    // The text is copied before the KemString that holds it is destructed.
    std::string text = KemStringGetCStr(&out);
    KemStringDestruct(&out);
    return text;
}

// A built message's text; the record is destructed.
std::string Take(KemCsConfMsgParserMessage* built)
{
    // A refused build leaves nothing to destruct. The marker lets a table of cases name a refusal
    // as its expected text.
    if (!built)
        return "<null>";
    std::string text = Encode(built);
    KemCsConfMsgParserMessageDestruct(built);
    return text;
}

// Keeps a decoded message for one scope and deletes it at the end. m is null when the text was
// refused, so tests check it before they rely on it.
struct Decoded
{
    KemCsConfMsgParserMessage* m;
    explicit Decoded(const std::string& text) : m(KemCsConfMsgDecode(text.data(), uint32_t(text.size()))) {}
    ~Decoded() { KemCsConfMsgDelete(m); }
};

// Decode, then write back.
std::string RoundTrip(const std::string& text)
{
    Decoded d(text);
    return d.m ? Encode(d.m) : "<unreadable>";
}

// Gives a reference encoding that does not depend on the library under test. The bytes go through
// a file because they include zeros, and -w0 keeps the output on one line without a line break.
std::string Base64Tool(const std::string& bytes)
{
    // Has to be a writable array: mkstemp replaces the X characters in place, and the command and
    // the removal then use the resulting name.
    char path[] = "/tmp/kem-visca-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "<no file>";
    FILE* f = fdopen(fd, "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    // Closes the descriptor as well and flushes the buffered bytes, so it must happen before the
    // tool reads the file.
    fclose(f);
    FILE* p = popen(("base64 -w0 " + std::string(path)).c_str(), "r");
    std::string out;
    char buffer[512];
    size_t n;
    // Reads until nothing more comes. If the tool could not be started the result stays empty and
    // the caller's comparison fails.
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (p)
        pclose(p);
    remove(path);
    return out;
}

using kem_cs_test::Buffer;

// Brackets each test with Initialize and Uninitialize; when Initialize fails, the test body does
// not run. The tests pass record to one builder after another, and Take destructs it after each
// successful build so that it can be used again.
class ConfMsgTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemCsConfMsgInitialize()); }
    void TearDown() override { KemCsConfMsgUninitialize(); }
    KemCsConfMsgParserMessage record;
};

// Covers the edges of the timeout in a built Start: 0 is written as 800, 1 and 800 stay as they
// are, and 801 is refused.
TEST_F(ConfMsgTest, CameraStartTimeoutsAndDirections)
{
    // The builder takes each direction as a pointer, with null for an absent one, so the values
    // need variables to point to.
    const uint32_t in = KEMCSCONFMSGPARSERCAMERAZOOMTYPE_In, left = KEMCSCONFMSGPARSERCAMERAPANTYPE_Left;
    struct Case
    {
        uint32_t timeout;
        const uint32_t* pan;
        const uint32_t* zoom;
        std::string expected;
    } cases[] = {
        {0, nullptr, &in,
         Doc(7, "<Camera><CameraId>camera</CameraId><Command>Start</Command><Zoom>In</Zoom><Timeout>800</Timeout>"
                "</Camera>")},
        {800, &left, nullptr,
         Doc(7, "<Camera><CameraId>camera</CameraId><Command>Start</Command><Pan>Left</Pan><Timeout>800</Timeout>"
                "</Camera>")},
        {1, &left, &in,
         Doc(7, "<Camera><CameraId>camera</CameraId><Command>Start</Command><Pan>Left</Pan><Zoom>In</Zoom>"
                "<Timeout>1</Timeout></Camera>")},
        {801, &left, nullptr, "<null>"},
    };
    for (const Case& c : cases)
    {
        const std::string text =
            Take(KemCsConfMsgConstructCameraStart(&record, 7, "camera", c.pan, nullptr, c.zoom, nullptr, c.timeout));
        EXPECT_EQ(text, c.expected) << c.timeout;
        // A refused build has no document to read back.
        if (c.expected == "<null>")
            continue;
        ExpectReadersAgree(text);
        EXPECT_EQ(RoundTrip(text), text);
        Decoded d(text);
        const uint32_t *pan, *tilt, *zoom, *focus;
        uint32_t timeout = 0;
        ASSERT_TRUE(KemCsConfMsgGetCameraStart(d.m, &pan, &tilt, &zoom, &focus, &timeout));
        // The default is already in the document, so a Start built with 0 reads back as 800, not
        // 0.
        EXPECT_EQ(timeout, c.timeout ? c.timeout : 800u);
        EXPECT_EQ(pan != nullptr, c.pan != nullptr);
        EXPECT_EQ(zoom != nullptr, c.zoom != nullptr);
        EXPECT_FALSE(tilt);
    }
    // The capture begins after the loop, so the refusal of 801 is not in it.
    KemLogCapture log("error@KemCsConfMsg");
    EXPECT_FALSE(KemCsConfMsgConstructCameraStart(&record, 7, "camera", nullptr, nullptr, nullptr, nullptr, 5));
    EXPECT_EQ(log.Count("ConfMsgConstructCameraStart failed - No parameters set."), 1u);
    // Direction and timeout are valid here, which leaves the missing camera id as the reason for
    // the refusal.
    EXPECT_FALSE(KemCsConfMsgConstructCameraStart(&record, 7, nullptr, &left, nullptr, nullptr, nullptr, 5));
}

// Reading is stricter than building: a received timeout of 0, or none at all, is refused, whereas
// the builder turns 0 into 800. A Stop is refused without an error line, since it is just another
// command and not a faulty Start.
TEST_F(ConfMsgTest, ReceivedCameraStartIsChecked)
{
    struct Case
    {
        const char* camera;
        bool ok;
        const char* logged;
    } cases[] = {
        {"<CameraId>c</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>0</Timeout>", false, "timeout"},
        {"<CameraId>c</CameraId><Command>Start</Command><Tilt>Up</Tilt>", false, "timeout"},
        {"<CameraId>c</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>801</Timeout>", false, "timeout"},
        {"<CameraId>c</CameraId><Command>Start</Command><Timeout>10</Timeout>", false, "directional"},
        {"<CameraId>c</CameraId><Command>Stop</Command><Tilt>Up</Tilt><Timeout>10</Timeout>", false, nullptr},
        {"<CameraId>c</CameraId><Command>Start</Command><Focus>Out</Focus><Timeout>10</Timeout>", true, nullptr},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case keeps the line counts apart.
        KemLogCapture log("error@KemCsConfMsg");
        Decoded d(Doc(1, std::string("<Camera>") + c.camera + "</Camera>"));
        // Even the refused cases decode; the check sits in GetCameraStart, not in the decoder.
        ASSERT_TRUE(d.m) << c.camera;
        const uint32_t *pan, *tilt, *zoom, *focus;
        uint32_t timeout = 0;
        EXPECT_EQ(KemCsConfMsgGetCameraStart(d.m, &pan, &tilt, &zoom, &focus, &timeout), c.ok) << c.camera;
        EXPECT_EQ(log.Lines().size(), c.logged ? 1u : 0u) << c.camera;
        // The count above is a non-fatal check, so the list may still be empty here and must be
        // tested before its first line is read.
        if (c.logged && !log.Lines().empty())
        {
            EXPECT_NE(log.Lines()[0].find(c.logged), std::string::npos) << log.Lines()[0];
        }
        // Command and camera id stay readable even when the Start as a whole was refused.
        uint32_t command = 99;
        EXPECT_TRUE(KemCsConfMsgGetCameraCommand(d.m, &command));
        const KemString* id = nullptr;
        ASSERT_TRUE(KemCsConfMsgGetCameraId(d.m, &id));
        EXPECT_STREQ(KemStringGetCStr(id), "c");
    }
}

// A VISCA pan-tilt drive (up, pan speed 0x18, tilt speed 0x14) and a buffer of the largest
// size travel as the base64 tool writes them; one byte more is refused both ways.
TEST_F(ConfMsgTest, ViscaDataAsBase64WithinTheBufferSize)
{
    std::string full;
    // Fills in every byte value once, from 255 down to 0, which makes exactly the 256 bytes
    // allowed.
    for (int i = 0; i < 256; ++i)
        full.push_back(char(255 - i));
    for (const std::string& bytes : {std::string("\x81\x01\x06\x01\x18\x14\x03\x01\xFF", 9), full})
    {
        Buffer data(bytes);
        const std::string text = Take(
            KemCsConfMsgConstructVisca(&record, 3, "camera", KEMCSCONFMSGPARSERVISCATYPE_Command, &data.b));
        // The two inputs cover both forms of ending: 9 bytes are three full groups and give 12
        // characters without padding, while 256 bytes leave one over and give 344 characters
        // ending in "==".
        EXPECT_EQ(text, Doc(3, "<Visca><CameraId>camera</CameraId><MsgType>Command</MsgType><Msg>" +
                                   Base64Tool(bytes) + "</Msg></Visca>"));
        ExpectReadersAgree(text);
        EXPECT_EQ(RoundTrip(text), text);
        Decoded d(text);
        const KemString* camera = nullptr;
        uint32_t type = 99;
        const KemDataBuffer* got = nullptr;
        ASSERT_TRUE(KemCsConfMsgGetVisca(d.m, &camera, &type, &got));
        EXPECT_EQ(type, uint32_t(KEMCSCONFMSGPARSERVISCATYPE_Command));
        // Compared by length, because the large buffer ends in a zero byte that a C string
        // comparison would miss.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->data), got->length), bytes);
    }
    KemLogCapture log("warning@KemCsConfMsg");
    Buffer tooLong(full + "x");
    EXPECT_FALSE(KemCsConfMsgConstructVisca(&record, 3, "camera", KEMCSCONFMSGPARSERVISCATYPE_Command, &tooLong.b));
    // The document is well formed and differs from an accepted one only in size, so a null result
    // comes from the limit.
    Decoded d(Doc(3, "<Visca><CameraId>camera</CameraId><MsgType>Response</MsgType><Msg>" + Base64Tool(full + "x") +
                         "</Msg></Visca>"));
    EXPECT_FALSE(d.m);
    // The capture spans the refused build and the refused decode, and the message must appear
    // exactly once over both.
    EXPECT_EQ(log.Count("VISCA data of 257 bytes"), 1u);
}

// Checks escaping and the optional Broadcast element: a private text leaves the element out
// instead of writing false, and its absence reads back as false.
TEST_F(ConfMsgTest, TextsAndMediaOff)
{
    const std::string privateText = Take(KemCsConfMsgConstructText(&record, 9, "a < b & \"c\"", false));
    EXPECT_EQ(privateText, Doc(9, "<TextMsg><Text>a &lt; b &amp; &quot;c&quot;</Text></TextMsg>"));
    const std::string broadcast = Take(KemCsConfMsgConstructText(&record, 10, "hi", true));
    EXPECT_EQ(broadcast, Doc(10, "<TextMsg><Text>hi</Text><Broadcast>true</Broadcast></TextMsg>"));
    for (const std::string& text : {privateText, broadcast})
    {
        ExpectReadersAgree(text);
        Decoded d(text);
        const KemString* t = nullptr;
        bool all = false;
        ASSERT_TRUE(KemCsConfMsgGetText(d.m, &t, &all));
        EXPECT_EQ(all, text == broadcast);
    }
    // The flag is given in capitals to show that "TRUE" reads as true.
    Decoded off(Doc(1, "<MediaOff><Stream>Share</Stream><Off>TRUE</Off></MediaOff>"));
    uint32_t stream = 99;
    // Both start as the opposite of what is expected, so the checks below prove that the getter
    // sets them, including all for an element that is absent.
    bool isOff = false, all = true;
    ASSERT_TRUE(KemCsConfMsgGetMediaOff(off.m, &stream, &isOff, &all));
    EXPECT_EQ(stream, uint32_t(KEMCSCONFMSGPARSERSTREAMTYPE_Share));
    EXPECT_TRUE(isOff);
    EXPECT_FALSE(all);
    Decoded block(Doc(1, "<BlockMedia><Stream>Audio</Stream><Block>true</Block></BlockMedia>"));
    EXPECT_EQ(KemCsConfMsgGetMessageKind(block.m), uint32_t(KemCsConfMsgKindBlockMedia));
    // BlockMedia has a similar shape but is a kind of its own, so the MediaOff getter must not
    // accept it.
    EXPECT_FALSE(KemCsConfMsgGetMediaOff(block.m, &stream, &isOff, &all));
    EXPECT_EQ(KemCsConfMsgGetMessageKind(nullptr), uint32_t(KemCsConfMsgKindNone));
}

// Elements the schema does not name, an unknown body and enumeration texts outside their lists
// come back unchanged or as empty elements; libxml2's rewrites decode alike.
TEST_F(ConfMsgTest, UnknownContentIsKept)
{
    const std::string unknownBody = Doc(2, "<Wave><Hand side=\"left\">up</Hand></Wave>");
    Decoded other(unknownBody);
    EXPECT_EQ(KemCsConfMsgGetMessageKind(other.m), uint32_t(KemCsConfMsgKindOther));
    EXPECT_EQ(RoundTrip(unknownBody), unknownBody);

    // Places one unknown element inside the body and one after it, so both levels are covered. The
    // result is not compared with the input because an empty element is written back as an open
    // and close pair.
    const std::string extra =
        Doc(2, "<Camera><CameraId>c</CameraId><Command>Stop</Command><Speed>3</Speed></Camera><Trailer/>");
    EXPECT_EQ(RoundTrip(extra), Doc(2, "<Camera><CameraId>c</CameraId><Command>Stop</Command><Speed>3</Speed>"
                                       "</Camera><Trailer></Trailer>"));
    ExpectReadersAgree(RoundTrip(extra));

    Decoded strange(Doc(2, "<Camera><CameraId>c</CameraId><Command>Dance</Command><Pan>Sideways</Pan></Camera>"));
    ASSERT_TRUE(strange.m);
    uint32_t command = 0;
    ASSERT_TRUE(KemCsConfMsgGetCameraCommand(strange.m, &command));
    // An unlisted command decodes to a value above the last listed one, so code that switches on
    // the command must expect values outside the enumeration.
    EXPECT_GT(command, uint32_t(KEMCSCONFMSGPARSERCAMERACOMMANDTYPE_SelectSource));
    // The unlisted words themselves are not kept: "Dance" and "Sideways" come back as empty
    // elements, while the elements stay in place.
    EXPECT_EQ(Encode(strange.m), Doc(2, "<Camera><CameraId>c</CameraId><Command></Command><Pan></Pan></Camera>"));

    const std::string sample = Take(KemCsConfMsgConstructText(&record, 4, "x", true));
    // Each rewritten form of the same document must lead back to the exact text the builder wrote.
    for (const std::string& rewritten : kem_cs_test::LibXmlRewrites(sample))
        EXPECT_EQ(RoundTrip(rewritten), sample) << rewritten;
    // Refused are an empty input, a root left open, a root left open after a complete child, and a
    // root of another name.
    for (const char* bad : {"", "<ConfMsgMessage>", "<ConfMsgMessage><Version>1</Version>", "<Other/>"})
        EXPECT_FALSE(KemCsConfMsgDecode(bad, uint32_t(strlen(bad)))) << bad;
    // Without a body the message reads as empty (kind 0), which its receiver drops.
    Decoded empty("<ConfMsgMessage><Version>1</Version></ConfMsgMessage>");
    ASSERT_TRUE(empty.m);
    EXPECT_EQ(KemCsConfMsgGetMessageKind(empty.m), uint32_t(KemCsConfMsgKindNone));
}

} // namespace

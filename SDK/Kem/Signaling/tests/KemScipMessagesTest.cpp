/*
 * Reads SCIP commands and replies documents from literal text, checks their members through
 * getters and raw fields, and compares what is written back with expected strings. The fixture
 * ties each message type to its parse and write functions, so a test picks only the text and two
 * output switches, namespace and compact names. A parsed document belongs to the test, which ends
 * it with the matching Delete; structs built on the stack end with Destruct. Further tests cover
 * refused input, failing allocations and the names of result codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ProtocolStack/KemProtocolResult.h"
#include "Signaling/KemScip.h"
#include "Signaling/KemScipVersion.h"
#include "Xml/testing/KemLogSecretWatch.h"
#include "Xml/testing/KemXsdTestSupport.h"

// The whole test program runs at the most verbose log with known secrets searched for.
KEM_LOG_SECRET_WATCH_INSTALL();

namespace
{

// Two commands in the long form with a namespace, unknown content at several levels.
const char kCommandsLong[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<KemScip:commands xmlns:KemScip=\"http://www.zivra.example/ns/KemScip.xsd\" version=\"1\" atomic=\"2\""
    " x-trace=\"t1\">\n"
    "  <from>scip:alice@zivra.example</from>\n"
    "  <command isFocus=\"true\" x-a=\"1\" x-b=\"&lt;2&gt;\">\n"
    "    <dialogId><local>11</local><remote>22</remote></dialogId>\n"
    "    <authinfo algorithm=\"hmac\">c2VjcmV0</authinfo>\n"
    "    <sessionInitiate x-s=\"s\">\n"
    "      <displayText>Alice &amp; Bob</displayText>\n"
    "      <conferenceList>scip:room1@zivra.example</conferenceList>\n"
    "      <conferenceList>scip:room2@zivra.example</conferenceList>\n"
    "      <capabilities><connections id=\"1\" type=\"video\" profile=\"AVPF\"><component type=\"RTP\">"
    "<address transport=\"UDP\" type=\"host\"><value>192.0.2.1:5000</value></address></component>"
    "<receiveMedia id=\"96\" name=\"H264\"><clockRate>90000</clockRate></receiveMedia></connections>"
    "<bandwidth>512000</bandwidth></capabilities>\n"
    "      <identity><name>ZivraDesktop</name><version>5.1</version></identity>\n"
    "      <expires>3600</expires>\n"
    "      <focusFlag>1</focusFlag>\n"
    "      <to>scip:bob@zivra.example</to>\n"
    "      <endpointId>EP-1</endpointId>\n"
    "      <futureThing level=\"2\">kept <b>whole</b></futureThing>\n"
    "    </sessionInitiate>\n"
    "  </command>\n"
    "  <command>\n"
    "    <dialogId><local>12</local></dialogId>\n"
    "    <subscribe suppressIfMatch=\"e1\"><resource>scip:a@z</resource><resource>scip:b@z</resource>"
    "<package>presence</package><duration>600</duration><endpointId>EP-2</endpointId></subscribe>\n"
    "  </command>\n"
    "</KemScip:commands>\n";

// The same document in the compact form, without namespace and unknown content.
const char kCommandsCompact[] =
    "<commands atomic=\"2\" version=\"1\"><from>scip:alice@zivra.example</from>"
    "<command isFocus=\"true\"><dialogId><local>11</local><remote>22</remote></dialogId>"
    "<auth algorithm=\"hmac\">c2VjcmV0</auth><sInit><dt>Alice &amp; Bob</dt>"
    "<conf>scip:room1@zivra.example</conf><conf>scip:room2@zivra.example</conf>"
    "<caps><con id=\"1\" type=\"video\" profile=\"AVPF\"><comp type=\"RTP\">"
    "<addr transport=\"UDP\" type=\"host\"><val>192.0.2.1:5000</val></addr></comp>"
    "<rcv id=\"96\" name=\"H264\"><cr>90000</cr></rcv></con><bw>512000</bw></caps>"
    "<id><n>ZivraDesktop</n><v>5.1</v></id><exp>3600</exp><ff>true</ff><to>scip:bob@zivra.example</to>"
    "<epId>EP-1</epId></sInit></command>"
    "<command><dialogId><local>12</local></dialogId><sub suppressIfMatch=\"e1\"><rsrc>scip:a@z</rsrc>"
    "<rsrc>scip:b@z</rsrc><pkg>presence</pkg><dur>600</dur><endpointId>EP-2</endpointId></sub></command>"
    "</commands>";

// Four replies, each with a different kind of body: a known acknowledgement with capabilities, a
// negative result with error text, a publish acknowledgement, and an element the reader does not
// know. The text is not in the writer's own form: result stands before isFocus and empty elements
// are self-closing. The write test therefore compares with a separate expected string and not with
// this one.
const char kReplies[] =
    "<replies version=\"1\" x-r=\"r\"><from>scip:bob@zivra.example</from>"
    "<reply result=\"200\" isFocus=\"false\"><dialogId><local>22</local><remote>11</remote></dialogId>"
    "<sUpdAck><caps><bw>64000</bw><m/></caps></sUpdAck></reply>"
    "<reply result=\"-404\"><dialogId><local>23</local></dialogId><errorInfo>no &quot;dialog&quot;</errorInfo>"
    "<duration>5</duration><subAck><dur>300</dur><extra/></subAck></reply>"
    "<reply result=\"200\"><dialogId><local>24</local></dialogId><pubAck><etag>e2</etag><expire>60</expire>"
    "</pubAck></reply>"
    "<reply result=\"501\"><dialogId><local>25</local></dialogId><brandNewAck z=\"1\"/></reply>"
    "</replies>";

// Both parse helpers return a document the caller must delete, or null when the text is refused.
// The alloc and out members used by the tests come from the base fixture.
class KemScipMessagesTest : public KemXsdTestFixture
{
  protected:
    KemScipCommands* ParseCommands(const std::string& text) { return ParseWith(KemScipCommandsParse, text); }
    KemScipReplies* ParseReplies(const std::string& text) { return ParseWith(KemScipRepliesParse, text); }
    // With ns the root element gets the KemScip prefix and its xmlns declaration, while the
    // children stay without a prefix. With compact the short element names are used, such as sInit
    // where the long form has sessionInitiate. The two switches are independent, so one document
    // has four written forms.
    std::string Write(const KemScipCommands* c, bool ns, bool compact)
    {
        return WriteConformingWith(KemScipCommandsWriteDocument, c, ns, compact);
    }
    std::string Write(const KemScipReplies* r, bool ns, bool compact)
    {
        return WriteConformingWith(KemScipRepliesWriteDocument, r, ns, compact);
    }
};

// Getters of optional scalars return a pointer that is null when the member is absent, which is
// why values are dereferenced here. String getters ending in CStr give plain text to compare. Some
// checks read the struct fields directly, so getters and fields have to agree on the same data.
TEST_F(KemScipMessagesTest, CommandsReadInLongForm)
{
    KemScipCommands* doc = ParseCommands(kCommandsLong);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(KemScipCommandsIsVersionSupported(doc));
    EXPECT_EQ(*KemScipCommandsGetAtomic(doc), 2u);
    EXPECT_STREQ(KemScipCommandsGetFromCStr(doc), "scip:alice@zivra.example");
    // This is an assertion and not an expectation because the elements at index 0 and 1 are used
    // below.
    ASSERT_EQ(KemVector_KemScipCommandSize(KemScipCommandsGetCommand(doc)), 2u);

    const KemScipCommand* c = KemVector_KemScipCommandAt(&doc->command, 0);
    EXPECT_EQ(*KemScipCommandGetIsFocus(c), 1);
    // Unknown attributes are kept as raw text, with the leading space and the escapes as they
    // arrived, so the writer can put them back into a start tag unchanged. Known content is
    // decoded instead: the display text below reads as "Alice & Bob" although the source has
    // &amp;.
    EXPECT_STREQ(KemScipCommandGetUnparsedAttrCStr(c), " x-a=\"1\" x-b=\"&lt;2&gt;\"");
    const KemProtocolHeaderInfo* header = KemScipCommandGetHeaderInfo(c);
    EXPECT_EQ(*KemProtocolDialogIdGetLocal(KemProtocolHeaderInfoGetDialogId(header)), 11u);
    EXPECT_EQ(*KemProtocolDialogIdGetRemote(&header->dialogId), 22u);
    EXPECT_STREQ(KemProtocolAuthenticationInfoGetValueCStr(KemProtocolHeaderInfoGetAuthinfo(header)), "c2VjcmV0");
    EXPECT_STREQ(KemProtocolAuthenticationInfoGetAlgorithmCStr(&header->authinfo), "hmac");
    // The body is a choice of one alternative. The kind names the one that was read, and the
    // getter of another alternative, such as subscribe below, returns null.
    EXPECT_EQ(KemScipCommandBodyGetKind(KemScipCommandGetBody(c)), (uint32_t)KEMSCIPCOMMANDBODY_sessionInitiate);
    const KemScipSessionInitiate* init = KemScipCommandGetSessionInitiate(c);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(KemScipCommandGetSubscribe(c), nullptr);
    EXPECT_STREQ(KemScipSessionInitiateGetDisplayTextCStr(init), "Alice & Bob");
    EXPECT_EQ(KemVector_KemStringSize(KemScipSessionInitiateGetConferenceList(init)), 2u);
    // The capabilities are read as a SCEL description.
    const KemScelCapabilities* caps = KemScipSessionInitiateGetCapabilities(init);
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(*KemScelCapabilitiesGetBandwidth(caps), 512000u);
    ASSERT_EQ(KemVector_KemScelConnectionSize(KemScelCapabilitiesGetConnections(caps)), 1u);
    // The begin field points at the first element, so each such access below comes after an
    // assertion that the vector has exactly one element.
    const KemScelConnection* con = caps->connections.begin;
    EXPECT_EQ(con->id, 1u);
    EXPECT_EQ(con->profile, (uint32_t)KEMSCELPROFILE_AVPF);
    EXPECT_STREQ(KemScelConnectionGetTypeCStr(con), "video");
    ASSERT_EQ(KemVector_KemScelComponentSize(&con->component), 1u);
    ASSERT_EQ(KemVector_KemScelAddressSize(&con->component.begin->address), 1u);
    EXPECT_STREQ(KemScelAddressGetValueCStr(con->component.begin->address.begin), "192.0.2.1:5000");
    EXPECT_STREQ(KemScelAddressGetTransportCStr(con->component.begin->address.begin), "UDP");
    ASSERT_EQ(KemVector_KemScelMediaSize(&con->receiveMedia), 1u);
    EXPECT_EQ(*KemScelMediaGetClockRate(con->receiveMedia.begin), 90000);
    EXPECT_STREQ(KemScelMediaGetNameCStr(con->receiveMedia.begin), "H264");
    ASSERT_EQ(KemVector_KemProtocolIdentitySize(KemScipSessionInitiateGetIdentity(init)), 1u);
    EXPECT_STREQ(KemProtocolIdentityGetVersionCStr(init->identity.begin), "5.1");
    EXPECT_EQ(*KemScipSessionInitiateGetExpires(init), 3600u);
    // The source spells this flag as 1 and the compact document spells it as true. Both read as 1,
    // and the writer produces true.
    EXPECT_EQ(*KemScipSessionInitiateGetFocusFlag(init), 1);
    EXPECT_STREQ(KemScipSessionInitiateGetToCStr(init), "scip:bob@zivra.example");
    EXPECT_STREQ(KemScipSessionInitiateGetEndpointIdCStr(init), "EP-1");
    // An unknown element becomes one string in the unparsed list, with its attributes and nested
    // markup intact.
    ASSERT_EQ(KemVector_KemStringSize(KemScipSessionInitiateGetUnparsed(init)), 1u);
    EXPECT_EQ(KemXsdTestText(init->unparsed.begin),
              "<futureThing level=\"2\">kept <b>whole</b></futureThing>");
    EXPECT_STREQ(KemScipSessionInitiateGetUnparsedAttrCStr(init), " x-s=\"s\"");

    const KemScipSubscribe* sub = KemScipCommandGetSubscribe(KemVector_KemScipCommandAt(&doc->command, 1));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(KemVector_KemStringSize(&sub->resource), 2u);
    EXPECT_STREQ(KemScipSubscribeGetPackageCStr(sub), "presence");
    EXPECT_EQ(*KemScipSubscribeGetDuration(sub), 600u);
    EXPECT_STREQ(KemScipSubscribeGetSuppressIfMatchCStr(sub), "e1");
    // The second command has no isFocus attribute, and that must stay distinct from false: absent
    // gives a null pointer, while false gives a pointer to 0, as the first reply in kReplies
    // shows.
    EXPECT_EQ(KemScipCommandGetIsFocus(KemVector_KemScipCommandAt(&doc->command, 1)), nullptr);
    // The pointers init, caps, con and sub all lead into this document, so nothing may use them
    // after this call.
    KemScipCommandsDelete(doc);
}

// The compact text must come back byte for byte. The long text cannot, because the writer drops
// the white space between elements and puts atomic before version, so only selected pieces of it
// are searched for.
TEST_F(KemScipMessagesTest, LongAndCompactFormsReadAlikeAndWriteBack)
{
    KemScipCommands* longDoc = ParseCommands(kCommandsLong);
    KemScipCommands* compactDoc = ParseCommands(kCommandsCompact);
    ASSERT_NE(longDoc, nullptr);
    ASSERT_NE(compactDoc, nullptr);
    // The compact document is the long one without the unknown content.
    EXPECT_EQ(Write(compactDoc, false, true), kCommandsCompact);
    // This text also serves as the reference for the loop below, since it carries the unknown
    // content as well as the known members.
    const std::string longWritten = Write(longDoc, true, false);
    EXPECT_NE(longWritten.find("<KemScip:commands xmlns:KemScip=\"http://www.zivra.example/ns/KemScip.xsd\" "
                               "atomic=\"2\" version=\"1\" x-trace=\"t1\"><from>"),
              std::string::npos)
        << longWritten;
    EXPECT_NE(longWritten.find("<command isFocus=\"true\" x-a=\"1\" x-b=\"&lt;2&gt;\"><dialogId>"), std::string::npos);
    // Unknown elements are written after the known members of their parent, here behind endpointId
    // and just before the closing tag.
    EXPECT_NE(longWritten.find("<endpointId>EP-1</endpointId><futureThing level=\"2\">kept <b>whole</b></futureThing>"
                               "</sessionInitiate>"),
              std::string::npos)
        << longWritten;
    // Every form reads back into the same members.
    for (bool ns : {false, true})
        for (bool compact : {false, true})
        {
            // Each of the four forms is read again and then written in the one long form with
            // namespace. Comparing in a single form means that a member lost or misread in any of
            // the four shows up as a difference from longWritten.
            KemScipCommands* again = ParseCommands(Write(longDoc, ns, compact));
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(Write(again, true, false), longWritten);
            KemScipCommandsDelete(again);
        }
    KemScipCommandsDelete(compactDoc);
    KemScipCommandsDelete(longDoc);
}

// The path is text to members, members to compact text, then through the long namespace form and
// back to compact.
TEST_F(KemScipMessagesTest, RepliesReadAndWriteBack)
{
    KemScipReplies* doc = ParseReplies(kReplies);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(KemScipRepliesIsVersionSupported(doc));
    const KemScipRepliesContent* content = KemScipRepliesGetContent(doc);
    // The content holds either a list of replies or a version mismatch, and the getter of the one
    // that is not there returns null. The VersionMismatchReply test covers the opposite case.
    EXPECT_EQ(KemScipRepliesContentGetVersionMismatch(content), nullptr);
    const KemVector_KemScipReply* replies = KemScipRepliesContentGetReply(content);
    ASSERT_NE(replies, nullptr);
    ASSERT_EQ(KemVector_KemScipReplySize(replies), 4u);
    const KemScipReply* r = replies->begin;
    EXPECT_EQ(*KemScipReplyGetResult(&r[0]), 200);
    EXPECT_EQ(*KemScipReplyGetIsFocus(&r[0]), 0);
    const KemScelCapabilities* caps =
        KemScipSessionUpdateAckGetCapabilities(KemScipReplyBodyGetSessionUpdateAck(KemScipReplyGetBody(&r[0])));
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(*KemScelCapabilitiesGetBandwidth(caps), 64000u);
    ASSERT_EQ(KemVector_KemStringSize(KemScelCapabilitiesGetUnparsed(caps)), 1u);
    // A self-closing unknown element is kept as a start and an end tag, so <m/> comes back as
    // <m></m>. The meaning is the same, but a byte comparison with the input would fail.
    EXPECT_EQ(KemXsdTestText(caps->unparsed.begin), "<m></m>");
    // The result is signed: -404 keeps its sign both when read and when written.
    EXPECT_EQ(r[1].result, -404);
    EXPECT_STREQ(KemScipReplyGetErrorInfoCStr(&r[1]), "no \"dialog\"");
    EXPECT_EQ(*KemScipReplyGetDuration(&r[1]), 5u);
    const KemScipSubscribeAck* subAck = KemScipReplyBodyGetSubscribeAck(&r[1].body);
    ASSERT_NE(subAck, nullptr);
    EXPECT_EQ(subAck->duration, 300u);
    EXPECT_EQ(KemXsdTestText(subAck->unparsed.begin), "<extra></extra>");
    EXPECT_STREQ(KemScipPublishAckGetEtagCStr(KemScipReplyBodyGetPublishAck(&r[2].body)), "e2");
    // A body element with an unknown name does not make the reply fail. The kind becomes unparsed
    // and the whole element is stored as text, so an acknowledgement this code does not know
    // survives reading and writing.
    EXPECT_EQ(KemScipReplyBodyGetKind(&r[3].body), (uint32_t)KEMSCIPREPLYBODY_unparsed);
    EXPECT_STREQ(KemScipReplyBodyGetUnparsedCStr(&r[3].body), "<brandNewAck z=\"1\"></brandNewAck>");
    EXPECT_EQ(KemScipReplyGetBody(&r[3]) != nullptr, true);

    const std::string compact = Write(doc, false, true);
    EXPECT_EQ(compact,
              "<replies version=\"1\" x-r=\"r\"><from>scip:bob@zivra.example</from>"
              "<reply isFocus=\"false\" result=\"200\"><dialogId><local>22</local><remote>11</remote></dialogId>"
              "<sUpdAck><caps><bw>64000</bw><m></m></caps></sUpdAck></reply>"
              "<reply result=\"-404\"><dialogId><local>23</local></dialogId><errorInfo>no &quot;dialog&quot;</errorInfo>"
              "<duration>5</duration><subAck><dur>300</dur><extra></extra></subAck></reply>"
              "<reply result=\"200\"><dialogId><local>24</local></dialogId><pubAck><etag>e2</etag><expire>60</expire>"
              "</pubAck></reply>"
              "<reply result=\"501\"><dialogId><local>25</local></dialogId><brandNewAck z=\"1\"></brandNewAck></reply>"
              "</replies>");
    KemScipReplies* again = ParseReplies(Write(doc, true, false));
    ASSERT_NE(again, nullptr);
    // The detour through long names and the prefixed root has to end in the same compact text,
    // which shows that neither form loses anything the other keeps.
    EXPECT_EQ(Write(again, false, true), compact);
    KemScipRepliesDelete(again);
    KemScipRepliesDelete(doc);
}

// A document of another version is still parsed, so a non-null result does not mean the version is
// supported. Callers have to ask IsVersionSupported themselves, which is false here for version 2.
TEST_F(KemScipMessagesTest, VersionMismatchReply)
{
    KemScipReplies* doc = ParseReplies("<replies version=\"2\"><from>scip:b@z</from>"
                                       "<verMis id=\"m1\" currentVersion=\"1\"><why/></verMis></replies>");
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(KemScipRepliesIsVersionSupported(doc));
    EXPECT_EQ(KemScipRepliesContentGetReply(&doc->content), nullptr);
    const KemProtocolVersionMismatch* mismatch = KemScipRepliesContentGetVersionMismatch(&doc->content);
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(*KemProtocolVersionMismatchGetCurrentVersion(mismatch), 1u);
    // The input uses the short name verMis. With compact off it is written as versionMismatch, and
    // its unknown child is kept.
    EXPECT_EQ(Write(doc, false, false), "<replies version=\"2\"><from>scip:b@z</from>"
                                        "<versionMismatch id=\"m1\" currentVersion=\"1\"><why></why></versionMismatch>"
                                        "</replies>");
    KemScipRepliesDelete(doc);
}

// The document is built from the inside out: dialog id, subscribe, body, command, commands. Each
// constructor returns null on refusal, so the result is checked before the struct is passed on.
TEST_F(KemScipMessagesTest, BuiltCommandsWriteAsSpecified)
{
    KemProtocolDialogId dialog;
    KemProtocolDialogIdConstruct(&dialog, 7, alloc.get());
    KemProtocolHeaderInfo header;
    ASSERT_NE(KemProtocolHeaderInfoConstruct(&header, &dialog, alloc.get()), nullptr);

    KemString resources[2];
    KemStringConstructCStr(&resources[0], "scip:a@z", alloc.get());
    KemStringConstructCStr(&resources[1], "scip:b@z", alloc.get());
    KemScipSubscribe sub;
    // A subscribe needs at least one resource; a count of 0 is refused with null. The same struct
    // is constructed again on the next line without a Destruct between, so a refused construction
    // must not leave anything in it that needs releasing.
    ASSERT_EQ(KemScipSubscribeConstructCStr(&sub, resources, 0, "conf", 60, alloc.get()), nullptr);
    ASSERT_NE(KemScipSubscribeConstructCStr(&sub, resources, 2, "conf", 60, alloc.get()), nullptr);
    KemScipSubscribeSetEndpointIdCStr(&sub, "EP");
    KemScipCommandBody body;
    ASSERT_NE(KemScipCommandBodyConstructSubscribe(&body, &sub, alloc.get()), nullptr);
    KemScipCommand command;
    ASSERT_NE(KemScipCommandConstruct(&command, &dialog, &body, alloc.get()), nullptr);
    KemScipCommands commands;
    // An empty command list is refused in the same way, and again the struct is reused at once.
    ASSERT_EQ(KemScipCommandsConstructCStr(&commands, "scip:me@z", &command, 0, 1, alloc.get()), nullptr);
    ASSERT_NE(KemScipCommandsConstructCStr(&commands, "scip:me@z", &command, 1, KemScipCommandsGetLocalVersion(),
                                           alloc.get()),
              nullptr);
    // The subscribe writes endpointId in full even in compact form, whereas a session initiate
    // shortens it to epId, as in kCommandsCompact. Names therefore cannot be shortened by one
    // common table for all bodies.
    EXPECT_EQ(Write(&commands, false, true),
              "<commands version=\"1\"><from>scip:me@z</from><command><dialogId><local>7</local></dialogId>"
              "<sub><rsrc>scip:a@z</rsrc><rsrc>scip:b@z</rsrc><pkg>conf</pkg><dur>60</dur>"
              "<endpointId>EP</endpointId></sub></command></commands>");
    // atomic absent is not written; 0 is.
    KemScipCommandsSetAtomic(&commands, 0);
    // Searching with rfind from position 0 can only match at the very start, so this is a prefix
    // test and leaves the rest of the document unchecked.
    EXPECT_EQ(Write(&commands, false, true).rfind("<commands atomic=\"0\" version=\"1\">", 0), 0u);

    // An empty reject is a start and an end tag; a reply with only header and result.
    KemScipSessionReject reject;
    KemScipSessionRejectConstruct(&reject, alloc.get());
    // The setter works on the command held inside the commands document. The output below has only
    // sRej and no sub, so setting one alternative replaces the one that was there.
    ASSERT_NE(KemScipCommandSetSessionReject(KemVector_KemScipCommandAt(&commands.command, 0), &reject), nullptr);
    KemScipReply reply;
    KemScipReplyConstruct(&reply, &dialog, 421, alloc.get());
    // The two writes below append to the same buffer, so it is cleared once before them and not in
    // between; the expected text is the command directly followed by the reply.
    KemStringClear(&out);
    ASSERT_TRUE(KemVector_KemScipCommandWriteXml(&commands.command, "command", nullptr, nullptr, 1, &out));
    ASSERT_TRUE(KemScipReplyWriteXml(&reply, "reply", nullptr, nullptr, 1, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<command><dialogId><local>7</local></dialogId><sRej></sRej></command>"
                                    "<reply result=\"421\"><dialogId><local>7</local></dialogId></reply>");
    EXPECT_STREQ(KemScipCommandBodyKindToString(KEMSCIPCOMMANDBODY_genericCommand), "KEMSCIPCOMMANDBODY_genericCommand");
    // The values 0 and 14 lie outside the named kinds, and both give the fallback text instead of
    // a null pointer.
    EXPECT_STREQ(KemScipCommandBodyKindToString(0), "Unknown enum");
    EXPECT_STREQ(KemScipCommandBodyKindToString(14), "Unknown enum");

    // Every struct is destructed on its own, including those that were passed into another: sub
    // went into body, body into command and command into commands, yet all four are released here.
    // A new struct added to this test needs its own Destruct as well.
    KemScipReplyDestruct(&reply);
    KemScipSessionRejectDestruct(&reject);
    KemScipCommandsDestruct(&commands);
    KemScipCommandDestruct(&command);
    KemScipCommandBodyDestruct(&body);
    KemScipSubscribeDestruct(&sub);
    KemStringDestruct(&resources[0]);
    KemStringDestruct(&resources[1]);
    KemProtocolHeaderInfoDestruct(&header);
    KemProtocolDialogIdDestruct(&dialog);
}

TEST_F(KemScipMessagesTest, RefusedDocumentsDoNotHang)
{
    const char* bad[] = {
        // A second body after the choice took its alternative.
        "<commands version='1'><from>f</from><command><dialogId><local>1</local></dialogId>"
        "<sInit><dt>a</dt></sInit><sAcc/></command></commands>",
        // A command without dialog id.
        "<commands version='1'><from>f</from><command><sRej/></command></commands>",
        // The reply's required result is missing.
        "<replies version='1'><from>f</from><reply><dialogId><local>1</local></dialogId></reply></replies>",
    };
    // Each text goes through both readers. The one for the other document type has to refuse it as
    // well, since the root element does not match.
    for (const char* b : bad)
    {
        KemScipCommands* c = ParseCommands(b);
        KemScipReplies* r = ParseReplies(b);
        EXPECT_TRUE(c == nullptr && r == nullptr) << b;
        // On the expected path both pointers are null here, so the Delete functions must accept
        // null. If a document was wrongly accepted, the same calls release it.
        KemScipCommandsDelete(c);
        KemScipRepliesDelete(r);
    }
    // Empty bodies of the four all-optional kinds read with every member absent.
    KemScipCommands* doc = ParseCommands("<commands version='1'><from>f</from>"
                                         "<command><dialogId><local>1</local></dialogId><sTerm/></command>"
                                         "<command><dialogId><local>2</local></dialogId><sAcc></sAcc></command>"
                                         "<command><dialogId><local>3</local></dialogId><sUpd/></command></commands>");
    ASSERT_NE(doc, nullptr);
    const KemScipSessionTerminate* term = KemScipCommandGetSessionTerminate(doc->command.begin);
    // An empty body is present with its kind set, and only its members are null. That differs from
    // a getter of another kind, which returns null for the body itself. The self-closing sTerm and
    // the sAcc with start and end tag must read alike in this respect.
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(KemScipSessionTerminateGetReason(term), nullptr);
    EXPECT_EQ(KemScipSessionTerminateGetWho(term), nullptr);
    EXPECT_NE(KemScipCommandGetSessionAccept(doc->command.begin + 1), nullptr);
    EXPECT_NE(KemScipCommandGetSessionUpdate(doc->command.begin + 2), nullptr);
    KemScipCommandsDelete(doc);
}

TEST_F(KemScipMessagesTest, AllocationFailuresWhileReadingAndCopyingAreCleanAndReported)
{
    // The reference document and its text are made before any failure is injected, so they are a
    // sound basis for the comparisons that follow.
    KemScipCommands* reference = ParseCommands(kCommandsLong);
    ASSERT_NE(reference, nullptr);
    const std::string expected = Write(reference, false, false);
    // A fatal assertion inside a helper function returns only from that helper. The wrapper makes
    // this test stop too, instead of carrying on after a failed walk.
    ASSERT_NO_FATAL_FAILURE(KemXsdWalkParseFailures(
        alloc, [&] { return ParseCommands(kCommandsLong); }, KemScipCommandsDelete,
        [&](const KemScipCommands* doc) { return Write(doc, false, false); }, expected));
    ASSERT_NO_FATAL_FAILURE(
        KemXsdWalkCopyFailures(alloc, reference, KemScipCommandsConstructCopy, KemScipCommandsDestruct));
    // Appending a command that cannot be copied reports failure and changes nothing.
    KemScipCommand* first = KemVector_KemScipCommandAt(&reference->command, 0);
    // The failure is armed just before the append and turned off with 0 right after it, because
    // the write below must not run into it.
    alloc.FailAt(3);
    // The command to append is itself an element of the vector being extended.
    EXPECT_FALSE(KemVector_KemScipCommandPushBack(&reference->command, first));
    alloc.FailAt(0);
    EXPECT_EQ(KemVector_KemScipCommandSize(&reference->command), 2u);
    // The size alone would not reveal a command that was damaged on the way, so the whole document
    // is written again and compared.
    EXPECT_EQ(Write(reference, false, false), expected);
    KemScipCommandsDelete(reference);
}

} // namespace

// This test needs neither documents nor an allocator and so does without the fixture.
TEST(KemProtocolResultTest, NamesOfResultCodes)
{
    EXPECT_STREQ(KemProtocolResultToString(200), "OK");
    EXPECT_STREQ(KemProtocolResultToString(421), "Update already in progress");
    EXPECT_STREQ(KemProtocolResultToString(521), "Glare");
    // Codes without a name, be they positive like 406 or negative, give a fixed text and not null,
    // so the result can be printed directly.
    EXPECT_STREQ(KemProtocolResultToString(406), "Unknown error");
    EXPECT_STREQ(KemProtocolResultToString(-1), "Unknown error");
    // These two values pin the upper end of the success range: 299 is still a success and 300 is
    // not.
    EXPECT_TRUE(KemProtocolResultIsSuccess(299));
    EXPECT_FALSE(KemProtocolResultIsSuccess(300));
}

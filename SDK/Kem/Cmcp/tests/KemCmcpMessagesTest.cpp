#include <gtest/gtest.h>

#include <string>

#include "Cmcp/KemCmcpDocument.h"
#include "Cmcp/KemCmcpResult.h"
#include "Xml/testing/KemLogSecretWatch.h"
#include "Xml/testing/KemXsdTestSupport.h"

// The whole test program runs at the most verbose log with known secrets searched for.
KEM_LOG_SECRET_WATCH_INSTALL();

namespace
{

// Every body kind in the long form with a namespace, and unknown content at several levels.
const char kCommandsLong[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<KemCmcp:commands xmlns:KemCmcp=\"http://www.zivra.example/ns/KemCmcp.xsd\" atomic=\"2\" version=\"5\""
    " x-trace=\"t1\">\n"
    " <from>cmcp:alice@zivra.example</from>\n"
    " <command isFocus=\"true\" x-c=\"1\"><dialogId><local>11</local></dialogId>"
    "<authinfo algorithm=\"hmac\">c2VjcmV0</authinfo>"
    "<conferenceJoin x-j=\"j\"><conference>cmcp:room@zivra.example</conference><meshId>mesh-1</meshId>"
    "<sources><id>3</id><name>cam</name><type>video</type><enabled>true</enabled></sources>"
    "<later>kept</later></conferenceJoin></command>\n"
    " <command><dialogId><local>12</local><remote>99</remote></dialogId><conferenceAccept/></command>\n"
    " <command><dialogId><local>13</local><remote>99</remote></dialogId><conferenceReject><why/></"
    "conferenceReject>"
    "</command>\n"
    " <command><dialogId><local>14</local><remote>99</remote></dialogId><conferenceShow><sourceId>3</"
    "sourceId>"
    "<state>on</state><params><windowSize><width>640</width><height>360</height></windowSize>"
    "<framesPerSec>30</framesPerSec></params></conferenceShow></command>\n"
    " <command><dialogId><local>15</local><remote>99</remote></dialogId><conferenceShowSelected>"
    "<video policy=\"Hide Self\" dynamicViewPolicy=\"Show Even If Statically Viewed\">"
    "<generation id=\"0\" state=\"on\"><params><bandwidth>512000</bandwidth></params></generation>"
    "<generation id=\"1\" state=\"off\"/></video>"
    "<application/><audio><count>2</count><policy>loudestSpeaker</policy></audio>"
    "</conferenceShowSelected></command>\n"
    " <command><dialogId><local>16</local><remote>99</remote></dialogId><conferenceLeave>"
    "<conference>cmcp:room@zivra.example</conference><reason>16</reason></conferenceLeave></command>\n"
    " <command><dialogId><local>17</local><remote>99</remote></dialogId><conferenceRefer>"
    "<conference>cmcp:room@zivra.example</conference><referConf>cmcp:other@zivra.example</referConf>"
    "</conferenceRefer></command>\n"
    " <command><dialogId><local>18</local></dialogId><subscribe suppressIfMatch=\"e1\">"
    "<resource>cmcp:room@zivra.example</resource><package>participant</package><duration>3600</duration>"
    "</subscribe></command>\n"
    " <command><dialogId><local>19</local><remote>98</remote></dialogId><unsubscribe>"
    "<resource>cmcp:room@zivra.example</resource><package>mesh</package></unsubscribe></command>\n"
    " <command><dialogId><local>20</local><remote>97</remote></dialogId><notify>"
    "<resource>cmcp:room@zivra.example</resource><package>participant</package>"
    "<event>&lt;content "
    "status=\"full\"&gt;&amp;&lt;/content&gt;</event><eTag>minbbZvqf</eTag></notify></command>\n"
    " <command><dialogId><local>21</local><remote>99</remote></dialogId>"
    "<genericCommand protocol=\"chat\" source=\"a\" destination=\"b\"><content>hi &amp; bye</content>"
    "</genericCommand></command>\n"
    " <command><dialogId><local>22</local><remote>99</remote></dialogId><conferenceMute "
    "level=\"3\">x</conferenceMute>"
    "</command>\n"
    "</KemCmcp:commands>\n";

// The same document in the compact form, without namespace and unknown content.
const char kCommandsCompact[] =
    "<commands atomic=\"2\" version=\"5\"><from>cmcp:alice@zivra.example</from>"
    "<command isFocus=\"true\"><dialogId><local>11</local></dialogId><auth algorithm=\"hmac\">c2VjcmV0</auth>"
    "<cJoin><c>cmcp:room@zivra.example</c><mid>mesh-1</mid><src><id>3</id><nm>cam</nm><type>video</type>"
    "<en>true</en></src></cJoin></command>"
    "<command><dialogId><local>12</local><remote>99</remote></dialogId><cAcc></cAcc></command>"
    "<command><dialogId><local>13</local><remote>99</remote></dialogId><cRej></cRej></command>"
    "<command><dialogId><local>14</local><remote>99</remote></dialogId><cShow><sid>3</sid><state>on</state>"
    "<p><ws><w>640</w><h>360</h></ws><fps>30</fps></p></cShow></command>"
    "<command><dialogId><local>15</local><remote>99</remote></dialogId><cShowSel>"
    "<vid policy=\"Hide Self\" dynamicViewPolicy=\"Show Even If Statically Viewed\">"
    "<gen id=\"0\" state=\"on\"><par><bw>512000</bw></par></gen><gen id=\"1\" state=\"off\"></gen></vid>"
    "<app></app><aud><ct>2</ct><pl>loudestSpeaker</pl></aud></cShowSel></command>"
    "<command><dialogId><local>16</local><remote>99</remote></dialogId><cLeave><c>cmcp:room@zivra.example</c>"
    "<rsn>16</rsn></cLeave></command>"
    "<command><dialogId><local>17</local><remote>99</remote></dialogId><cRefer><c>cmcp:room@zivra.example</c>"
    "<rc>cmcp:other@zivra.example</rc></cRefer></command>"
    "<command><dialogId><local>18</local></dialogId><sub "
    "suppressIfMatch=\"e1\"><rsrc>cmcp:room@zivra.example</rsrc>"
    "<pkg>participant</pkg><dur>3600</dur></sub></command>"
    "<command><dialogId><local>19</local><remote>98</remote></dialogId><cUnsub>"
    "<rsrc>cmcp:room@zivra.example</rsrc><pkg>mesh</pkg></cUnsub></command>"
    "<command><dialogId><local>20</local><remote>97</remote></dialogId><noti><rsrc>cmcp:room@zivra.example</"
    "rsrc>"
    "<pkg>participant</pkg><evt>&lt;content status=&quot;full&quot;&gt;&amp;&lt;/content&gt;</evt>"
    "<et>minbbZvqf</et></noti></command>"
    "<command><dialogId><local>21</local><remote>99</remote></dialogId>"
    "<genc protocol=\"chat\" source=\"a\" destination=\"b\"><cnt>hi &amp; bye</cnt></genc></command>"
    "<command><dialogId><local>22</local><remote>99</remote></dialogId>"
    "<conferenceMute level=\"3\">x</conferenceMute></command>"
    "</commands>";

class KemCmcpMessagesTest : public KemXsdTestFixture
{
  protected:
    KemCmcpCommands* ParseCommands(const std::string& text)
    {
        return ParseWith(KemCmcpCommandsParseBuffer, text);
    }
    KemCmcpReplies* ParseReplies(const std::string& text)
    {
        return ParseWith(KemCmcpRepliesParseBuffer, text);
    }
    std::string Write(const KemCmcpCommands* c, bool ns, bool compact)
    {
        return WriteConformingWith(KemCmcpCommandsWrite, c, ns, compact);
    }
    std::string Write(const KemCmcpReplies* r, bool ns, bool compact)
    {
        return WriteConformingWith(KemCmcpRepliesWrite, r, ns, compact);
    }
    const KemCmcpCommand* At(const KemCmcpCommands* doc, uint32_t i)
    {
        return KemVector_KemCmcpCommandAt(KemCmcpCommandsGetCommand(doc), i);
    }
};

TEST_F(KemCmcpMessagesTest, EveryBodyKindReadsFromTheLongForm)
{
    KemCmcpCommands* doc = ParseCommands(kCommandsLong);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(KemCmcpCommandsIsVersionSupported(doc));
    EXPECT_EQ(*KemCmcpCommandsGetAtomic(doc), 2u);
    EXPECT_STREQ(KemCmcpCommandsGetFromCStr(doc), "cmcp:alice@zivra.example");
    ASSERT_EQ(KemVector_KemCmcpCommandSize(&doc->command), 12u);
    // Commands are kept in document order, each with its body kind.
    for (uint32_t i = 0; i < 12; ++i)
    {
        EXPECT_EQ(KemCmcpCommandBodyGetKind(KemCmcpCommandGetBody(At(doc, i))), i + 1) << i;
        EXPECT_EQ(At(doc, i)->base.dialogId.local, 11 + i);
    }

    const KemCmcpCommand* c = At(doc, 0);
    EXPECT_EQ(*KemCmcpCommandGetIsFocus(c), 1);
    EXPECT_STREQ(KemCmcpCommandGetUnparsedAttrCStr(c), " x-c=\"1\"");
    EXPECT_EQ(KemProtocolDialogIdGetRemote(&c->base.dialogId), nullptr);
    const KemCmcpConferenceJoin* join = KemCmcpCommandGetConferenceJoin(c);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(KemCmcpCommandGetConferenceAccept(c), nullptr);
    EXPECT_STREQ(KemCmcpConferenceJoinGetConferenceCStr(join), "cmcp:room@zivra.example");
    EXPECT_STREQ(KemCmcpConferenceJoinGetMeshIdCStr(join), "mesh-1");
    ASSERT_EQ(KemVector_KemProtocolSourceSize(KemCmcpConferenceJoinGetSources(join)), 1u);
    EXPECT_STREQ(KemProtocolSourceGetNameCStr(join->sources.begin), "cam");
    ASSERT_EQ(KemVector_KemStringSize(KemCmcpConferenceJoinGetUnparsed(join)), 1u);
    EXPECT_EQ(KemXsdTestText(join->unparsed.begin), "<later>kept</later>");

    EXPECT_EQ(KemCmcpConferenceAcceptGetUnparsed(KemCmcpCommandGetConferenceAccept(At(doc, 1))), nullptr);
    EXPECT_EQ(KemVector_KemStringSize(
                  KemCmcpConferenceRejectGetUnparsed(KemCmcpCommandGetConferenceReject(At(doc, 2)))),
              1u);

    const KemCmcpConferenceShow* show = KemCmcpCommandGetConferenceShow(At(doc, 3));
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->sourceId, 3u);
    EXPECT_EQ(show->state, (uint32_t)KEMCMCPSTREAMSTATE_on);
    const KemProtocolShowParameters* params = KemCmcpConferenceShowGetParams(show);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(KemProtocolShowParametersGetWindowSize(params)->width, 640);
    EXPECT_EQ(*KemProtocolShowParametersGetFramesPerSec(params), 30u);

    const KemCmcpConferenceShowSelected* selected = KemCmcpCommandGetConferenceShowSelected(At(doc, 4));
    ASSERT_NE(selected, nullptr);
    const KemCmcpDynamicVideo* video = KemCmcpConferenceShowSelectedGetVideo(selected);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(*KemCmcpDynamicVideoGetPolicy(video), (uint32_t)KEMCMCPSELFVIEWPOLICY_Hide_Self);
    EXPECT_EQ(*KemCmcpDynamicVideoGetDynamicViewPolicy(video),
              (uint32_t)KEMCMCPDYNAMICVIEWPOLICY_Show_Even_If_Statically_Viewed);
    const KemVector_KemCmcpGeneration* gens = KemCmcpDynamicVideoGetGeneration(video);
    ASSERT_EQ(KemVector_KemCmcpGenerationSize(gens), 2u);
    EXPECT_EQ(gens->begin[1].id, 1u);
    EXPECT_EQ(gens->begin[1].state, (uint32_t)KEMCMCPGENERATIONSTATE_off);
    EXPECT_EQ(*KemProtocolShowParametersGetBandwidth(KemCmcpGenerationGetParams(gens->begin)), 512000u);
    const KemCmcpDynamicVideo* app = KemCmcpConferenceShowSelectedGetApplication(selected);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(KemCmcpDynamicVideoGetPolicy(app), nullptr);
    const KemCmcpDynamicAudio* audio = KemCmcpConferenceShowSelectedGetAudio(selected);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->count, 2u);

    // Unsigned members are read as decimal.
    EXPECT_EQ(*KemCmcpConferenceLeaveGetReason(KemCmcpCommandGetConferenceLeave(At(doc, 5))), 16u);
    EXPECT_STREQ(KemCmcpConferenceReferGetReferConfCStr(KemCmcpCommandGetConferenceRefer(At(doc, 6))),
                 "cmcp:other@zivra.example");
    const KemCmcpSubscribe* sub = KemCmcpCommandGetSubscribe(At(doc, 7));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->duration, 3600u);
    EXPECT_STREQ(KemCmcpSubscribeGetSuppressIfMatchCStr(sub), "e1");
    EXPECT_STREQ(KemCmcpUnsubscribeGetPackageCStr(KemCmcpCommandGetUnsubscribe(At(doc, 8))), "mesh");
    // A package document inside a notify comes back as the text that was escaped.
    EXPECT_STREQ(KemCmcpNotifyGetEventCStr(KemCmcpCommandGetNotify(At(doc, 9))),
                 "<content status=\"full\">&</content>");
    const KemCmcpGenericCommand* generic = KemCmcpCommandGetGenericCommand(At(doc, 10));
    ASSERT_NE(generic, nullptr);
    EXPECT_STREQ(KemCmcpGenericCommandGetProtocolCStr(generic), "chat");
    EXPECT_STREQ(KemCmcpGenericCommandGetDestinationCStr(generic), "b");
    EXPECT_STREQ(KemCmcpGenericCommandGetContentCStr(generic), "hi & bye");
    // An undeclared body element is kept whole as kind 12.
    EXPECT_STREQ(KemCmcpCommandBodyGetUnparsedCStr(KemCmcpCommandGetBody(At(doc, 11))),
                 "<conferenceMute level=\"3\">x</conferenceMute>");
    KemCmcpCommandsFree(doc);
}

TEST_F(KemCmcpMessagesTest, LongAndCompactFormsReadAlikeAndWriteBack)
{
    KemCmcpCommands* longDoc = ParseCommands(kCommandsLong);
    KemCmcpCommands* compactDoc = KemCmcpCommandsParse(kCommandsCompact, alloc.get());
    ASSERT_NE(longDoc, nullptr);
    ASSERT_NE(compactDoc, nullptr);
    EXPECT_EQ(Write(compactDoc, false, true), kCommandsCompact);
    const std::string longWritten = Write(longDoc, true, false);
    EXPECT_EQ(longWritten.rfind("<KemCmcp:commands xmlns:KemCmcp=\"http://www.zivra.example/ns/KemCmcp.xsd\" "
                                "atomic=\"2\" version=\"5\" x-trace=\"t1\"><from>",
                                0),
              0u)
        << longWritten;
    // Only the root is prefixed.
    EXPECT_EQ(longWritten.find("<KemCmcp:", 1), std::string::npos);
    EXPECT_NE(longWritten.find("</KemCmcp:commands>"), std::string::npos);
    for (bool ns : {false, true})
        for (bool compact : {false, true})
        {
            KemCmcpCommands* again = ParseCommands(Write(longDoc, ns, compact));
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(Write(again, true, false), longWritten);
            KemCmcpCommandsFree(again);
        }
    KemCmcpCommandsFree(compactDoc);
    KemCmcpCommandsFree(longDoc);
}

TEST_F(KemCmcpMessagesTest, BuiltCommandsWriteTheWireForm)
{
    KemProtocolDialogId dialog;
    KemProtocolDialogIdConstruct(&dialog, 7, alloc.get());
    KemCmcpConferenceJoin join;
    ASSERT_NE(KemCmcpConferenceJoinConstructCStr(&join, "cmcp:room@z", alloc.get()), nullptr);
    KemCmcpCommandBody body;
    ASSERT_NE(KemCmcpCommandBodyConstructConferenceJoin(&body, &join, alloc.get()), nullptr);
    KemCmcpCommand command;
    ASSERT_NE(KemCmcpCommandConstruct(&command, &dialog, &body, alloc.get()), nullptr);
    KemCmcpCommands commands;
    EXPECT_EQ(KemCmcpCommandsConstructCStr(&commands, "cmcp:me@z", &command, 0, 5, alloc.get()), nullptr);
    ASSERT_NE(KemCmcpCommandsConstructCStr(&commands, "cmcp:me@z", &command, 1,
                                           KemCmcpCommandsGetCurrentVersion(), alloc.get()),
              nullptr);
    EXPECT_EQ(Write(&commands, false, true),
              "<commands version=\"5\"><from>cmcp:me@z</from><command><dialogId>"
              "<local>7</local></dialogId><cJoin><c>cmcp:room@z</c></cJoin></command>"
              "</commands>");
    EXPECT_EQ(Write(&commands, true, true)
                  .rfind("<KemCmcp:commands xmlns:KemCmcp=\"http://www.zivra.example/ns/"
                         "KemCmcp.xsd\" version=\"5\"><from>",
                         0),
              0u);

    // meshId follows the conference; atomic comes before version; isFocus false is written.
    KemCmcpCommand* c = KemVector_KemCmcpCommandAt(&commands.command, 0);
    KemCmcpConferenceJoinSetMeshIdCStr(&join, "m1");
    ASSERT_NE(KemCmcpCommandSetConferenceJoin(c, &join), nullptr);
    KemCmcpCommandSetIsFocus(c, 0);
    KemCmcpCommandsSetAtomic(&commands, 3);
    EXPECT_EQ(Write(&commands, false, true),
              "<commands atomic=\"3\" version=\"5\"><from>cmcp:me@z</from>"
              "<command isFocus=\"false\"><dialogId><local>7</local></dialogId>"
              "<cJoin><c>cmcp:room@z</c><mid>m1</mid></cJoin></command></commands>");

    // Bodies in the compact form, each written alone inside the command.
    struct Case
    {
        const char* name;
        std::string expected;
    };
    std::vector<Case> cases;
    auto body_of = [&](KemCmcpCommand* cmd)
    {
        KemStringClear(&out);
        EXPECT_TRUE(KemCmcpCommandBodyWriteXml(KemCmcpCommandGetBody(cmd), "", nullptr, nullptr, 1, &out));
        return KemXsdTestText(&out);
    };
    KemCmcpConferenceAccept accept;
    KemCmcpConferenceAcceptConstruct(&accept, alloc.get());
    KemCmcpCommandSetConferenceAccept(c, &accept);
    EXPECT_EQ(body_of(c), "<cAcc></cAcc>");
    KemCmcpConferenceReject reject;
    KemCmcpConferenceRejectConstruct(&reject, alloc.get());
    KemCmcpCommandSetConferenceReject(c, &reject);
    EXPECT_EQ(body_of(c), "<cRej></cRej>");
    KemCmcpConferenceLeave leave;
    KemCmcpConferenceLeaveConstructCStr(&leave, "cmcp:room@z", alloc.get());
    KemCmcpCommandSetConferenceLeave(c, &leave);
    EXPECT_EQ(body_of(c), "<cLeave><c>cmcp:room@z</c></cLeave>");
    KemCmcpConferenceShow show;
    KemCmcpConferenceShowConstruct(&show, 3, KEMCMCPSTREAMSTATE_auto, alloc.get());
    KemCmcpCommandSetConferenceShow(c, &show);
    EXPECT_EQ(body_of(c), "<cShow><sid>3</sid><state>auto</state></cShow>");

    KemCmcpConferenceShowSelected selected;
    KemCmcpConferenceShowSelectedConstruct(&selected, alloc.get());
    KemCmcpDynamicAudio audio;
    KemCmcpDynamicAudioConstruct(&audio, 2, KEMCMCPDYNAMICAUDIOSTREAMSELECTIONPOLICY_loudestSpeaker,
                                 alloc.get());
    KemCmcpConferenceShowSelectedSetAudio(&selected, &audio);
    KemCmcpCommandSetConferenceShowSelected(c, &selected);
    EXPECT_EQ(body_of(c), "<cShowSel><aud><ct>2</ct><pl>loudestSpeaker</pl></aud></cShowSel>");
    KemCmcpDynamicVideo video;
    KemCmcpDynamicVideoConstruct(&video, alloc.get());
    KemCmcpGeneration gen;
    KemCmcpGenerationConstruct(&gen, 5, KEMCMCPGENERATIONSTATE_off, alloc.get());
    KemVector_KemCmcpGeneration gens;
    KemVector_KemCmcpGenerationConstructN(&gens, 1, &gen, alloc.get());
    KemCmcpDynamicVideoSetGeneration(&video, &gens);
    KemCmcpConferenceShowSelectedSetVideo(&selected, &video);
    KemCmcpCommandSetConferenceShowSelected(c, &selected);
    EXPECT_EQ(body_of(c), "<cShowSel><vid><gen id=\"5\" state=\"off\"></gen></vid><aud><ct>2</ct>"
                          "<pl>loudestSpeaker</pl></aud></cShowSel>");

    KemString resources[3];
    for (int i = 0; i < 3; ++i)
        KemStringConstructFormatted(&resources[i], alloc.get(), "cmcp:r%d@z", i);
    KemCmcpSubscribe sub;
    EXPECT_EQ(KemCmcpSubscribeConstructCStr(&sub, resources, 0, "participant", 3600, alloc.get()), nullptr);
    ASSERT_NE(KemCmcpSubscribeConstructCStr(&sub, resources, 1, "participant", 3600, alloc.get()), nullptr);
    KemCmcpCommandSetSubscribe(c, &sub);
    EXPECT_EQ(body_of(c), "<sub><rsrc>cmcp:r0@z</rsrc><pkg>participant</pkg><dur>3600</dur></sub>");
    KemCmcpSubscribeDestruct(&sub);
    ASSERT_NE(KemCmcpSubscribeConstructCStr(&sub, resources, 3, "participant", 3600, alloc.get()), nullptr);
    KemCmcpSubscribeSetSuppressIfMatchCStr(&sub, "e9");
    KemCmcpCommandSetSubscribe(c, &sub);
    EXPECT_EQ(body_of(c), "<sub suppressIfMatch=\"e9\"><rsrc>cmcp:r0@z</rsrc><rsrc>cmcp:r1@z</rsrc>"
                          "<rsrc>cmcp:r2@z</rsrc><pkg>participant</pkg><dur>3600</dur></sub>");
    KemCmcpUnsubscribe unsub;
    EXPECT_EQ(KemCmcpUnsubscribeConstructCStr(&unsub, resources, 0, "mesh", alloc.get()), nullptr);
    ASSERT_NE(KemCmcpUnsubscribeConstructCStr(&unsub, resources, 1, "mesh", alloc.get()), nullptr);
    KemCmcpCommandSetUnsubscribe(c, &unsub);
    EXPECT_EQ(body_of(c), "<cUnsub><rsrc>cmcp:r0@z</rsrc><pkg>mesh</pkg></cUnsub>");

    // The eTag is always written; the event travels escaped.
    KemCmcpNotify notify;
    KemCmcpNotifyConstructCStr(&notify, "cmcp:r@z", "participant", "<a>&</a>", "", alloc.get());
    KemCmcpCommandSetNotify(c, &notify);
    EXPECT_EQ(body_of(c),
              "<noti><rsrc>cmcp:r@z</rsrc><pkg>participant</pkg><evt>&lt;a&gt;&amp;&lt;/a&gt;</evt>"
              "<et></et></noti>");
    KemCmcpGenericCommand generic;
    KemCmcpGenericCommandConstructCStr(&generic, "data", "chat", alloc.get());
    KemCmcpCommandSetGenericCommand(c, &generic);
    EXPECT_EQ(body_of(c), "<genc protocol=\"chat\"><cnt>data</cnt></genc>");
    KemCmcpGenericCommandSetDestinationCStr(&generic, "d");
    KemCmcpGenericCommandSetSourceCStr(&generic, "s");
    KemCmcpCommandSetGenericCommand(c, &generic);
    EXPECT_EQ(body_of(c), "<genc protocol=\"chat\" source=\"s\" destination=\"d\"><cnt>data</cnt></genc>");
    KemCmcpConferenceRefer refer;
    KemCmcpConferenceReferConstructCStr(&refer, "cmcp:a@z", "cmcp:b@z", alloc.get());
    KemCmcpCommandSetConferenceRefer(c, &refer);
    EXPECT_EQ(body_of(c), "<cRefer><c>cmcp:a@z</c><rc>cmcp:b@z</rc></cRefer>");
    EXPECT_NE(KemCmcpCommandSetUnparsedCStr(c, "<x y=\"1\">z</x>"), nullptr);
    EXPECT_EQ(body_of(c), "<x y=\"1\">z</x>");

    // A body of kind 0 leaves only the header in the command.
    KemCmcpCommandBodyDestruct(&c->body);
    EXPECT_EQ(KemCmcpCommandBodyGetKind(&c->body), 0u);
    KemStringClear(&out);
    ASSERT_TRUE(KemCmcpCommandWriteXml(c, "command", nullptr, nullptr, 1, &out));
    EXPECT_EQ(KemXsdTestText(&out),
              "<command isFocus=\"false\"><dialogId><local>7</local></dialogId></command>");

    EXPECT_STREQ(KemCmcpCommandBodyKindName(KEMCMCPCOMMANDBODY_conferenceShowSelected),
                 "KEMCMCPCOMMANDBODY_conferenceShowSelected");
    EXPECT_STREQ(KemCmcpCommandBodyKindName(KEMCMCPCOMMANDBODY_unparsed), "KEMCMCPCOMMANDBODY_unparsed");
    EXPECT_STREQ(KemCmcpCommandBodyKindName(0), "Unknown enum");
    EXPECT_STREQ(KemCmcpCommandBodyKindName(13), "Unknown enum");

    KemCmcpConferenceReferDestruct(&refer);
    KemCmcpGenericCommandDestruct(&generic);
    KemCmcpNotifyDestruct(&notify);
    KemCmcpUnsubscribeDestruct(&unsub);
    KemCmcpSubscribeDestruct(&sub);
    for (auto& r : resources)
        KemStringDestruct(&r);
    KemVector_KemCmcpGenerationDestruct(&gens);
    KemCmcpGenerationDestruct(&gen);
    KemCmcpDynamicVideoDestruct(&video);
    KemCmcpDynamicAudioDestruct(&audio);
    KemCmcpConferenceShowSelectedDestruct(&selected);
    KemCmcpConferenceShowDestruct(&show);
    KemCmcpConferenceLeaveDestruct(&leave);
    KemCmcpConferenceRejectDestruct(&reject);
    KemCmcpConferenceAcceptDestruct(&accept);
    KemCmcpCommandsDestruct(&commands);
    KemCmcpCommandDestruct(&command);
    KemCmcpCommandBodyDestruct(&body);
    KemCmcpConferenceJoinDestruct(&join);
    KemProtocolDialogIdDestruct(&dialog);
}

TEST_F(KemCmcpMessagesTest, EnumerationTextsAreExact)
{
    EXPECT_EQ(KemCmcpStreamStateFromString("on"), (uint32_t)KEMCMCPSTREAMSTATE_on);
    EXPECT_EQ(KemCmcpStreamStateFromString("On"), KEM_XSD_ENUM_INVALID);
    EXPECT_STREQ(KemCmcpStreamStateToString(3), "ERROR!");
    EXPECT_STREQ(KemCmcpSelfViewPolicyToString(KEMCMCPSELFVIEWPOLICY_Show_Self_If_No_Other),
                 "Show Self If No Other");
    EXPECT_EQ(KemCmcpDynamicViewPolicyFromString("Show If Not Statically Viewed"),
              (uint32_t)KEMCMCPDYNAMICVIEWPOLICY_Show_If_Not_Statically_Viewed);
    // A state outside the enumeration is kept as unknown and never sent on: the writer
    // refuses the document.
    KemCmcpCommands* doc =
        KemCmcpCommandsParse("<commands version='5'><from>f</from><command><dialogId><local>1"
                             "</local></dialogId><cShow><sid>1</sid><state>On</state></cShow>"
                             "</command></commands>",
                             alloc.get());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(KemCmcpCommandGetConferenceShow(At(doc, 0))->state, KEM_XSD_ENUM_INVALID);
    KemStringClear(&out);
    EXPECT_FALSE(KemCmcpCommandsWrite(doc, false, true, &out));
    EXPECT_EQ(KemStringGetLength(&out), 0u);
    KemCmcpCommandsFree(doc);
}

TEST_F(KemCmcpMessagesTest, VersionsAndAtomicValues)
{
    struct Case
    {
        const char* root;
        bool supported;
        uint32_t atomic; // 0xFFFFFFFF: absent
    };
    const Case cases[] = {
        {"<commands version='5'>", true, 0xFFFFFFFFu},
        {"<commands version='4'>", false, 0xFFFFFFFFu},
        {"<commands version='05' atomic='7'>", true, 7},
        {"<commands version=' 5 ' atomic='2'>", true, 2},
        {"<KemCmcp:commands xmlns:KemCmcp='http://www.zivra.example/ns/KemCmcp.xsd' version='6' atomic='0'>",
         false, 0},
    };
    for (const Case& k : cases)
    {
        std::string text = std::string(k.root) +
                           "<from>f</from><command><dialogId><local>1</local></dialogId><cAcc/></command>" +
                           (std::string(k.root).find("KemCmcp:") != std::string::npos ? "</KemCmcp:commands>"
                                                                                      : "</commands>");
        KemCmcpCommands* doc = ParseCommands(text);
        ASSERT_NE(doc, nullptr) << text;
        EXPECT_EQ(KemCmcpCommandsIsVersionSupported(doc), k.supported) << text;
        const uint32_t* atomic = KemCmcpCommandsGetAtomic(doc);
        EXPECT_EQ(atomic ? *atomic : 0xFFFFFFFFu, k.atomic) << text;
        KemCmcpCommandsFree(doc);
    }
    // Versions that are not decimal numbers in range refuse the document.
    for (const char* version : {"0x5", "5x", "-5", "4294967301"})
    {
        const std::string text = std::string("<commands version='") + version +
                                 "'><from>f</from><command><dialogId><local>1</local></dialogId><cAcc/></command>"
                                 "</commands>";
        EXPECT_EQ(ParseCommands(text), nullptr) << text;
    }
    EXPECT_FALSE(KemCmcpCommandsIsVersionSupported(nullptr));
    EXPECT_FALSE(KemCmcpRepliesIsVersionSupported(nullptr));
    EXPECT_EQ(KemCmcpRepliesGetCurrentVersion(), 5u);
    EXPECT_EQ(KemCmcpCommandsParse(nullptr, alloc.get()), nullptr);
    EXPECT_EQ(KemCmcpCommandsParse("<commands/>", nullptr), nullptr);
    EXPECT_EQ(KemCmcpRepliesParseBuffer(nullptr, 3, alloc.get()), nullptr);
    EXPECT_NE(KemCmcpCommandsGetSchemaRoot(), nullptr);
    EXPECT_NE(KemCmcpRepliesGetSchemaRoot(), KemCmcpCommandsGetSchemaRoot());
}

TEST_F(KemCmcpMessagesTest, RepliesReadAndWriteBack)
{
    const char text[] =
        "<KemCmcp:replies xmlns:KemCmcp=\"http://www.zivra.example/ns/KemCmcp.xsd\" version=\"5\" x-r=\"r\">"
        "<from>cmcp:server@z</from>"
        "<reply result=\"200\"><dialogId><local>7</local><remote>70</remote></dialogId></reply>"
        "<reply isFocus=\"TRUE\" result=\"0500\"><dialogId><local>8</local></dialogId>"
        "<errorInfo>no &lt;handler&gt;</errorInfo><duration>30</duration>"
        "<subscribeAck><duration>600</duration><extra/></subscribeAck></reply>"
        "<reply result=\"560\"><dialogId><local>9</local></dialogId><future a=\"b\">c</future></reply>"
        "</KemCmcp:replies>";
    KemCmcpReplies* doc = KemCmcpRepliesParse(text, alloc.get());
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(KemCmcpRepliesIsVersionSupported(doc));
    EXPECT_EQ(KemCmcpRepliesContentGetKind(KemCmcpRepliesGetContent(doc)),
              (uint32_t)KEMCMCPREPLIESCONTENT_reply);
    const KemVector_KemCmcpReply* replies = KemCmcpRepliesContentGetReply(&doc->content);
    ASSERT_EQ(KemVector_KemCmcpReplySize(replies), 3u);
    const KemCmcpReply* r = replies->begin;
    EXPECT_EQ(*KemCmcpReplyGetResult(&r[0]), 200u);
    EXPECT_EQ(*KemProtocolDialogIdGetRemote(&r[0].base.dialogId), 70u);
    EXPECT_EQ(KemCmcpReplyGetIsFocus(&r[0]), nullptr);
    EXPECT_EQ(KemCmcpReplyGetBody(&r[0]), nullptr);
    EXPECT_EQ(*KemCmcpReplyGetIsFocus(&r[1]), 1);
    EXPECT_EQ(r[1].result, 500u);
    EXPECT_STREQ(KemCmcpReplyGetErrorInfoCStr(&r[1]), "no <handler>");
    EXPECT_EQ(*KemCmcpReplyGetDuration(&r[1]), 30u);
    const KemCmcpSubscribeAck* ack = KemCmcpReplyBodyGetSubscribeAck(KemCmcpReplyGetBody(&r[1]));
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->duration, 600u);
    EXPECT_EQ(KemVector_KemStringSize(KemCmcpSubscribeAckGetUnparsed(ack)), 1u);
    EXPECT_EQ(KemCmcpReplyBodyGetSubscribeAck(&r[2].body), nullptr);
    EXPECT_STREQ(KemCmcpReplyBodyGetUnparsedCStr(&r[2].body), "<future a=\"b\">c</future>");

    const std::string compact = Write(doc, false, true);
    EXPECT_EQ(compact,
              "<replies version=\"5\" x-r=\"r\"><from>cmcp:server@z</from>"
              "<reply result=\"200\"><dialogId><local>7</local><remote>70</remote></dialogId></reply>"
              "<reply isFocus=\"true\" result=\"500\"><dialogId><local>8</local></dialogId>"
              "<errorInfo>no &lt;handler&gt;</errorInfo><duration>30</duration>"
              "<subAck><dur>600</dur><extra></extra></subAck></reply>"
              "<reply result=\"560\"><dialogId><local>9</local></dialogId><future a=\"b\">c</future></reply>"
              "</replies>");
    // With or without the prefix and namespace the same record is read.
    KemCmcpReplies* plain = ParseReplies(compact);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Write(plain, true, false), Write(doc, true, false));
    EXPECT_EQ(Write(plain, false, false).find("subscribeAck><duration>600</duration>") != std::string::npos,
              true);
    KemCmcpRepliesFree(plain);
    KemCmcpRepliesFree(doc);
}

TEST_F(KemCmcpMessagesTest, RepliesContentAndBodyChoices)
{
    KemProtocolDialogId dialog;
    KemProtocolDialogIdConstruct(&dialog, 4, alloc.get());
    KemCmcpReply reply;
    ASSERT_NE(KemCmcpReplyConstruct(&reply, &dialog, KemCmcpResultOk, alloc.get()), nullptr);
    KemStringClear(&out);
    ASSERT_TRUE(KemCmcpReplyWriteXml(&reply, "reply", nullptr, nullptr, 1, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<reply result=\"200\"><dialogId><local>4</local></dialogId></reply>");

    // Kind 0: only from; kind 2: the version mismatch under its compact or long name.
    KemCmcpRepliesContent empty;
    KemCmcpRepliesContentConstructDefault(&empty, alloc.get());
    KemCmcpReplies doc;
    ASSERT_NE(KemCmcpRepliesConstructCStr(&doc, "cmcp:s@z", &empty, 5, alloc.get()), nullptr);
    EXPECT_EQ(Write(&doc, false, true), "<replies version=\"5\"><from>cmcp:s@z</from></replies>");
    KemProtocolVersionMismatch mismatch;
    KemProtocolVersionMismatchConstructCStr(&mismatch, "m", 5, alloc.get());
    ASSERT_NE(KemCmcpRepliesContentSetVersionMismatch(&doc.content, &mismatch), nullptr);
    EXPECT_EQ(Write(&doc, false, true), "<replies version=\"5\"><from>cmcp:s@z</from><verMis id=\"m\" "
                                        "currentVersion=\"5\"></verMis></replies>");
    EXPECT_EQ(Write(&doc, false, false),
              "<replies version=\"5\"><from>cmcp:s@z</from>"
              "<versionMismatch id=\"m\" currentVersion=\"5\"></versionMismatch></replies>");
    EXPECT_EQ(KemCmcpRepliesContentGetReply(&doc.content), nullptr);
    KemVector_KemCmcpReply list;
    KemVector_KemCmcpReplyConstructN(&list, 2, &reply, alloc.get());
    ASSERT_NE(KemCmcpRepliesContentSetReply(&doc.content, &list), nullptr);
    EXPECT_EQ(KemCmcpRepliesContentGetVersionMismatch(&doc.content), nullptr);
    EXPECT_EQ(Write(&doc, false, true),
              "<replies version=\"5\"><from>cmcp:s@z</from>"
              "<reply result=\"200\"><dialogId><local>4</local></dialogId></reply>"
              "<reply result=\"200\"><dialogId><local>4</local></dialogId></reply></replies>");

    // Reply bodies: destroying kind 0 keeps 0; raw text over an acknowledgement replaces it
    // (the body keeps its own allocator) and is written back without any wrapping element.
    KemTestAllocator other;
    KemCmcpReplyBody ackBody, rawBody;
    KemCmcpSubscribeAck ack;
    KemCmcpSubscribeAckConstruct(&ack, 60, alloc.get());
    KemCmcpReplyBodyConstructDefault(&ackBody, alloc.get());
    KemCmcpReplyBodyDestruct(&ackBody);
    EXPECT_EQ(KemCmcpReplyBodyGetKind(&ackBody), 0u);
    ASSERT_NE(KemCmcpReplyBodyConstructSubscribeAck(&ackBody, &ack, alloc.get()), nullptr);
    ASSERT_NE(KemCmcpReplyBodyConstructUnparsedCStr(&rawBody, "<n>1</n>", other.get()), nullptr);
    EXPECT_EQ(KemCmcpReplyBodyGetSubscribeAck(&rawBody), nullptr);
    ASSERT_NE(KemCmcpReplyBodyAssign(&ackBody, &rawBody), nullptr);
    EXPECT_EQ(KemCmcpReplyBodyGetKind(&ackBody), (uint32_t)KEMCMCPREPLYBODY_unparsed);
    EXPECT_EQ(ackBody.allocator, alloc.get());
    EXPECT_STREQ(KemCmcpReplyBodyGetUnparsedCStr(&ackBody), "<n>1</n>");
    ASSERT_NE(KemCmcpReplySetBody(&reply, &ackBody), nullptr);
    KemStringClear(&out);
    ASSERT_TRUE(KemCmcpReplyWriteXml(&reply, "reply", nullptr, nullptr, 1, &out));
    EXPECT_EQ(KemXsdTestText(&out),
              "<reply result=\"200\"><dialogId><local>4</local></dialogId><n>1</n></reply>");
    ASSERT_NE(KemCmcpReplyBodySetSubscribeAck(&ackBody, &ack), nullptr);
    ASSERT_NE(KemCmcpReplySetBody(&reply, &ackBody), nullptr);
    KemStringClear(&out);
    ASSERT_TRUE(KemCmcpReplyWriteXml(&reply, "reply", nullptr, nullptr, 1, &out));
    EXPECT_EQ(KemXsdTestText(&out),
              "<reply result=\"200\"><dialogId><local>4</local></dialogId><subAck><dur>60</dur></subAck>"
              "</reply>");
    EXPECT_STREQ(KemCmcpReplyBodyKindName(KEMCMCPREPLYBODY_subscribeAck), "KEMCMCPREPLYBODY_subscribeAck");
    EXPECT_STREQ(KemCmcpReplyBodyKindName(3), "Unknown enum");
    EXPECT_STREQ(KemCmcpRepliesContentKindName(KEMCMCPREPLIESCONTENT_versionMismatch),
                 "KEMCMCPREPLIESCONTENT_versionMismatch");
    EXPECT_STREQ(KemCmcpRepliesContentKindName(0), "Unknown enum");

    KemCmcpReplyBodyDestruct(&rawBody);
    KemCmcpReplyBodyDestruct(&ackBody);
    KemCmcpSubscribeAckDestruct(&ack);
    KemVector_KemCmcpReplyDestruct(&list);
    KemProtocolVersionMismatchDestruct(&mismatch);
    KemCmcpRepliesDestruct(&doc);
    KemCmcpRepliesContentDestruct(&empty);
    KemCmcpReplyDestruct(&reply);
    KemProtocolDialogIdDestruct(&dialog);
    EXPECT_EQ(other.LiveBlocks(), 0u);
}

TEST(KemCmcpResultTest, NamesOfResultCodes)
{
    struct Case
    {
        uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {200, "OK"},
        {400, "Misc. Client Error"},
        {402, "Protocol violation"},
        {404, "Unknown dialog"},
        {408, "Interval too brief"},
        {460, "Unknown conference"},
        {464, "Wrong source type"},
        {471, "Package syntax error"},
        {501, "Not implemented"},
        {504, "No cryptographic support"},
        {560, "Conference full"},
        // SCIP-only codes and anything else.
        {406, "Unknown error"},
        {420, "Unknown error"},
        {421, "Unknown error"},
        {520, "Unknown error"},
        {521, "Unknown error"},
        {0, "Unknown error"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(KemCmcpResultToString(c.code), c.name) << c.code;
    EXPECT_TRUE(KemCmcpResultIsSuccess(200));
    EXPECT_TRUE(KemCmcpResultIsSuccess(299));
    EXPECT_FALSE(KemCmcpResultIsSuccess(300));
    EXPECT_FALSE(KemCmcpResultIsSuccess(199));
}

TEST_F(KemCmcpMessagesTest, RefusedDocumentsDoNotHang)
{
    const char* bad[] = {
        // Two bodies in one command.
        "<commands version='5'><from>f</from><command><dialogId><local>1</local></dialogId><cAcc/><cRej/>"
        "</command></commands>",
        // A command element where the sender belongs.
        "<commands version='5'><command><dialogId><local>1</local></dialogId><cAcc/></command></commands>",
        // No version.
        "<commands><from>f</from><command><dialogId><local>1</local></dialogId><cAcc/></command></commands>",
        // A reply without result.
        "<replies version='5'><from>f</from><reply><dialogId><local>1</local></dialogId></reply></replies>",
        // Not well-formed.
        "<commands version='5'><from>f</from><command>",
    };
    for (const char* b : bad)
    {
        KemCmcpCommands* c = KemCmcpCommandsParse(b, alloc.get());
        KemCmcpReplies* r = KemCmcpRepliesParse(b, alloc.get());
        EXPECT_TRUE(c == nullptr && r == nullptr) << b;
        KemCmcpCommandsFree(c);
        KemCmcpRepliesFree(r);
    }
}

TEST_F(KemCmcpMessagesTest, AllocationFailuresWhileReadingCopyingAndWritingAreClean)
{
    KemCmcpCommands* reference = ParseCommands(kCommandsLong);
    ASSERT_NE(reference, nullptr);
    const std::string expected = Write(reference, false, false);
    ASSERT_NO_FATAL_FAILURE(KemXsdWalkParseFailures(
        alloc, [&] { return ParseCommands(kCommandsLong); }, KemCmcpCommandsFree,
        [&](const KemCmcpCommands* doc) { return Write(doc, false, false); }, expected));
    ASSERT_NO_FATAL_FAILURE(
        KemXsdWalkCopyFailures(alloc, reference, KemCmcpCommandsConstructCopy, KemCmcpCommandsDestruct));
    // A writer that cannot grow its output appends nothing.
    for (uint64_t n = 1; n <= 12; ++n)
    {
        KemString small;
        KemStringConstructDefault(&small, alloc.get());
        alloc.FailAt(n);
        const bool ok = KemCmcpCommandsWrite(reference, true, true, &small);
        alloc.FailAt(0);
        if (!ok)
        {
            EXPECT_EQ(KemStringGetLength(&small), 0u) << "allocation " << n;
        }
        KemStringDestruct(&small);
    }
    KemCmcpCommandsFree(reference);
}

} // namespace

// Far-end camera control and conference texts in a conference call: two endpoints in processes
// of their own (kem-conf-client-peer --fecc), joined to the conference peer that plays the
// router. The router sends ZCAP as conference data "Recording" and passes the endpoints'
// conference messages on; each endpoint prints its OUT events.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/Fecc/AppFecc.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/confpeer/KemConferenceText.h"
#include "tests/peers/KemTestPath.h"

namespace
{

using conference_text::Escape;

const std::string kTag = APP_FECC_API_COMMAND_TAG;

std::string Zcap(const std::string& body)
{
    return "<ZCAP20:Root xmlns:ZCAP20=\"http://www.zivra.example/ZCAP20.xsd\">" + body + "</ZCAP20:Root>";
}

std::string EventNotify(int id, const std::string& event)
{
    return Zcap("<Request><RequestID>" + std::to_string(id) + "</RequestID><EventNotify>" + event +
                "</EventNotify></Request>");
}

std::string Uri(int i)
{
    return "scip:p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "@x.test";
}

struct Endpoint
{
    KemPeerCommandRunner r;
    // How often the endpoint printed line, once it has answered a command (its output is in
    // order, so every line printed before the answer has been read).
    size_t Count(const std::string& line)
    {
        r.Run("uri");
        return r.p.CountLines(line);
    }
};

class FeccCallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(router.Start(KEM_CONFERENCE_PEER, {"--transport", "UDP", "--fast"}));
        std::string change = "change +scip:alice@x.test=Alice +scip:bob@x.test=Bob";
        // Thirty more: the even ones with a camera, the odd ones without video.
        for (int i = 0; i < 30; ++i)
            change += " +" + Uri(i) + "=P" + std::to_string(i) + (i % 2 ? ";audio/" : ";video/") +
                      std::to_string(100 + i) + "/s" + std::to_string(i) + "/e";
        ASSERT_TRUE(router.CommandOk(change));
        ASSERT_TRUE(router.CommandOk("selected " + Uri(20) + " " + Uri(10) + " " + Uri(4)));
        const std::string target = "scip:conf@127.0.0.1:" + std::to_string(router.port()) + ";transport=UDP";
        for (Endpoint* e : {&alice, &bob})
        {
            const std::string user = e == &alice ? "alice" : "bob";
            ASSERT_TRUE(e->r.p.Start(KEM_CONF_CLIENT_PEER, {"--transport", "UDP", "--user", user, "--fecc"}));
            ASSERT_EQ(e->r.Run("fecc-id " + user + "@x.test"), "1");
            ASSERT_EQ(e->r.Run("fecc-option endpoint 1"), "1");
            ASSERT_EQ(e->r.Run("fecc-init"), "1");
            ASSERT_EQ(e->r.Run("selectcount 3"), "1");
            ASSERT_EQ(e->r.Run("join " + target), "0");
            ASSERT_TRUE(e->r.p.WaitForLine("conference-joined"));
            ASSERT_TRUE(e->r.p.WaitForLine("joined P29"));
            ASSERT_TRUE(e->r.p.WaitForLineWith("selected P20:", ""));
        }
    }
    // The router's copy of a conference message from member from, passed on to member to as
    // coming from source; its content.
    std::string Relay(size_t mark, int from, int to, const std::string& source)
    {
        std::string line;
        EXPECT_TRUE(router.WaitForLineAfter(mark, "generic " + std::to_string(from) + " ", " ConfMsg ", &line));
        const std::string content = line.substr(line.find(" ConfMsg ") + 9);
        EXPECT_TRUE(router.CommandOk("generic " + std::to_string(to) + " ConfMsg " + content + " " + source));
        return content;
    }
    // Sends ZCAP to alice as conference data "Recording"; the answer she sends to the
    // conference on the same carrier.
    std::string ToAlice(const std::string& zcap, int id)
    {
        const size_t mark = router.SeenCount();
        EXPECT_TRUE(router.CommandOk("generic 1 Recording " + Escape(zcap)));
        std::string line;
        EXPECT_TRUE(
            router.WaitForLineAfter(mark, "generic 1 ", Escape("<RequestID>" + std::to_string(id) + "</RequestID>"), &line))
            << zcap;
        return line;
    }


    void TextsAndConferenceInformation()
    {
        // The tag rules: a chat text may not carry the tag; a command needs it and something more.
        const std::string command = Escape(kTag + "x");
        EXPECT_EQ(alice.r.Run("fecc-text group " + command), "0");
        EXPECT_EQ(alice.r.Run("fecc-command group " + Escape(kTag)), "0");
        EXPECT_EQ(alice.r.Run("fecc-command scip:bob@x.test plain"), "0");
        struct Case
        {
            std::string command;
            std::string out;
        } cases[] = {
            {"fecc-command group " + command, "out 4000 scip:alice@x.test Alice " + command},
            {"fecc-command scip:bob@x.test " + command, "out 4001 scip:alice@x.test Alice " + command},
            {"fecc-text group hello%20all", "out 2600 scip:alice@x.test Alice hello%20all"},
            {"fecc-text scip:bob@x.test hello%20bob", "out 2601 scip:alice@x.test Alice hello%20bob"},
        };
        for (const Case& c : cases)
        {
            const size_t mark = router.SeenCount();
            ASSERT_EQ(alice.r.Run(c.command), "1") << c.command;
            Relay(mark, 1, 2, "scip:alice@x.test");
            EXPECT_TRUE(bob.r.p.WaitForLine(c.out)) << c.command;
        }

        // Recording and webcasting: each change once, in the documented pairs.
        auto info = [](const std::string& body) { return "<ConferenceInfoUpdate>" + body + "</ConferenceInfoUpdate>"; };
        ToAlice(EventNotify(20, info("<Webcasting>true</Webcasting>")), 20);
        ToAlice(EventNotify(21, info("<Webcasting>true</Webcasting>")), 21);
        ToAlice(EventNotify(22, info("<Recording>true</Recording><Webcasting>false</Webcasting>")), 22);
        EXPECT_EQ(alice.Count("out 2103 1 1"), 1u);
        EXPECT_EQ(alice.Count("out 2103 0 1"), 1u);
        EXPECT_EQ(alice.Count("out 2103 0 0"), 1u);
        EXPECT_EQ(alice.Count("out 2103 1 0"), 0u);
        EXPECT_EQ(alice.r.Run("fecc-info"), "0 1 0");
        EXPECT_EQ(alice.r.Run("fecc-info 4"), "2 untouched");
    }

    void CameraCommandsReachTheOtherEndpointOnlyWhenOffered()
    {
        // On subscription an endpoint that offers its camera publishes it to the router.
        const size_t published = router.SeenCount();
        ASSERT_EQ(bob.r.Run("fecc-subscribe"), "1");
        std::string pub;
        EXPECT_TRUE(router.WaitForLineAfter(published, "generic 2 ", Escape("<MessageType>Pub</MessageType>"), &pub));
        EXPECT_NE(pub.find(Escape("<CameraId>camera</CameraId><CameraName>ZivraRoom Camera</CameraName><CameraType>"
                                  "unknown</CameraType><CameraControl>Camera Visca</CameraControl>")),
                  std::string::npos)
            << pub;
        struct Case
        {
            std::string command; // alice's
            std::string out;     // what bob's camera layer gets
        } cases[] = {
            {"fecc-camera scip:bob@x.test 1", "out 2101 scip:alice@x.test 1 - -"}, // Camera Start, pan left
            {"fecc-camera scip:bob@x.test 4", "out 2101 scip:alice@x.test 4 - -"}, // zoom in
            {"fecc-camera scip:bob@x.test 7 8101 0601", "out 2101 scip:alice@x.test 7 8101 0601"}, // VISCA
        };
        for (const Case& c : cases)
        {
            const size_t mark = router.SeenCount();
            ASSERT_EQ(alice.r.Run(c.command), "1") << c.command;
            Relay(mark, 1, 2, "scip:alice@x.test");
            EXPECT_TRUE(bob.r.p.WaitForLine(c.out)) << c.command;
        }
        // A command to this endpoint itself loops back and never leaves: the next message the
        // router gets from alice is the pan right that follows it.
        size_t mark = router.SeenCount();
        ASSERT_EQ(alice.r.Run("fecc-camera scip:alice@x.test 3"), "1");
        EXPECT_TRUE(alice.r.p.WaitForLine("out 2101 scip:alice@x.test 3 - -"));
        ASSERT_EQ(alice.r.Run("fecc-camera scip:bob@x.test 0"), "1");
        EXPECT_NE(Relay(mark, 1, 2, "scip:alice@x.test").find(Escape("<Pan>Right</Pan>")), std::string::npos);
        EXPECT_TRUE(bob.r.p.WaitForLine("out 2101 scip:alice@x.test 0 - -"));

        // RemoteControl from the server: only when it names bob.
        auto remote = [](const std::string& destination, const std::string& control) {
            return Zcap("<Indication><SourceUri>scip:alice@x.test</SourceUri><DestinationUri>" + destination +
                        "</DestinationUri><IndicationID>4</IndicationID><RemoteControl><CameraCommand><CameraContol>" +
                        control + "</CameraContol></CameraCommand></RemoteControl></Indication>");
        };
        ASSERT_TRUE(router.CommandOk("generic 2 Recording " + Escape(remote("scip:carol@x.test", "TiltUp"))));
        ASSERT_TRUE(router.CommandOk("generic 2 Recording " + Escape(remote("scip:bob@x.test", "ZoomOut"))));
        EXPECT_TRUE(bob.r.p.WaitForLine("out 2101 scip:alice@x.test 5 - -"));

        // A VISCA command of 255 bytes is dropped; so is everything once bob stops offering his
        // camera. A text behind them shows bob has handled them.
        const std::string visca255 = "<ConfMsgMessage><Version>1.0.2</Version><MessageId>40</MessageId><Visca><CameraId>"
                                     "camera</CameraId><MsgType>Command</MsgType><Msg>" +
                                     std::string(340, 'A') + "</Msg></Visca></ConfMsgMessage>";
        ASSERT_TRUE(router.CommandOk("generic 2 ConfMsg " + Escape(visca255) + " scip:alice@x.test"));
        ASSERT_EQ(bob.r.Run("fecc-option endpoint 0"), "1");
        mark = router.SeenCount();
        ASSERT_EQ(alice.r.Run("fecc-camera scip:bob@x.test 5"), "1");
        Relay(mark, 1, 2, "scip:alice@x.test");
        ASSERT_TRUE(router.CommandOk("generic 2 Recording " + Escape(remote("scip:bob@x.test", "TiltUp"))));
        mark = router.SeenCount();
        ASSERT_EQ(alice.r.Run("fecc-text scip:bob@x.test done"), "1");
        Relay(mark, 1, 2, "scip:alice@x.test");
        EXPECT_TRUE(bob.r.p.WaitForLine("out 2601 scip:alice@x.test Alice done"));
        EXPECT_EQ(bob.Count("out 2101 scip:alice@x.test 7 - -"), 0u);
        EXPECT_EQ(bob.Count("out 2101 scip:alice@x.test 5 - -"), 1u);
        EXPECT_EQ(bob.Count("out 2101 scip:alice@x.test 2 - -"), 0u);
    }

    void FeccListFromZcapUpdates()
    {
        std::string list;
        for (int i = 0; i < 30; ++i)
            list += "<FeccEndpointUri>" + Uri(i) + "</FeccEndpointUri>";
        const std::string answer = ToAlice(EventNotify(7, "<FeccEndpointUpdate>" + list + "</FeccEndpointUpdate>"), 7);
        // Answered OK, to the conference as "Recording", as it came.
        EXPECT_NE(answer.find(" Recording "), std::string::npos) << answer;
        EXPECT_NE(answer.find(Escape("<ResponseCode>OK</ResponseCode>")), std::string::npos) << answer;
        // 24 kept (p00 to p23), the selected ones first in selection order; the twelve with a
        // camera are counted.
        EXPECT_TRUE(alice.r.p.WaitForLine("out 2100 12"));
        const std::string got = alice.r.Run("fecc-list");
        std::vector<std::string> words;
        std::istringstream in(got);
        for (std::string w; in >> w;)
            words.push_back(w);
        ASSERT_EQ(words.size(), 3u + 24u) << got;
        EXPECT_EQ(words[0], "0");
        EXPECT_EQ(words[1], "24");
        EXPECT_EQ(words[2], "24"); // no pinned participant
        EXPECT_EQ(std::vector<std::string>(words.begin() + 3, words.begin() + 6),
                  (std::vector<std::string>{Uri(20) + ":0", Uri(10) + ":0", Uri(4) + ":0"}));
        for (size_t i = 3; i < words.size(); ++i)
        {
            const int n = atoi(words[i].substr(6, 2).c_str());
            EXPECT_LT(n, 24) << words[i];
            EXPECT_EQ(words[i].back(), n % 2 ? '1' : '0') << words[i];
        }
        // A record one byte short: refused, nothing written.
        EXPECT_EQ(alice.r.Run("fecc-list " + std::to_string(sizeof(ZivraClientFeccListRecord) - 1)), "2 untouched");

        // An empty update is answered OK and empties the list.
        const std::string empty = ToAlice(EventNotify(8, "<FeccEndpointUpdate></FeccEndpointUpdate>"), 8);
        EXPECT_NE(empty.find(Escape("<ResponseCode>OK</ResponseCode>")), std::string::npos) << empty;
        EXPECT_TRUE(alice.r.p.WaitForLine("out 2100 0"));
        EXPECT_EQ(alice.r.Run("fecc-list"), "0 0 24");

        // The conference's camera table supplies the list instead, and camera commands go back
        // to conference messages.
        std::string cameras;
        for (int i : {2, 4})
            cameras += "<Cameras><InfoType>Add</InfoType><AltId>p" + std::to_string(i) +
                       "</AltId><CameraId>camera</CameraId><CameraName>Front</CameraName><CameraType>PTZ</CameraType>"
                       "<CameraControl>Camera Visca</CameraControl><CameraSource>1</CameraSource><CameraStatus>Ready"
                       "</CameraStatus><ParticipantUri>" +
                       Uri(i) + "</ParticipantUri></Cameras>";
        ASSERT_TRUE(router.CommandOk(
            "generic 1 ConfData " +
            Escape("<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify"
                   "</MessageType><CameraTable><Full>true</Full><Updates>" +
                   cameras + "</Updates></CameraTable></ConfDataMessage>")));
        EXPECT_TRUE(alice.r.p.WaitForLine("out 2100 2"));
        EXPECT_EQ(alice.r.Run("fecc-list"), "0 2 24 " + Uri(4) + ":0 " + Uri(2) + ":0");
        const size_t mark = router.SeenCount();
        ASSERT_EQ(alice.r.Run("fecc-camera " + Uri(2) + " 2"), "1");
        std::string line;
        EXPECT_TRUE(router.WaitForLineAfter(mark, "generic 1 ", " ConfMsg ", &line));
        EXPECT_NE(line.find(Escape("<Tilt>Up</Tilt>")), std::string::npos) << line;
    }

    KemPeerProcess router;
    Endpoint alice, bob;
};

// One call for all (three processes take seconds to start). The FECC list comes last: once the
// server has sent it over ZCAP, camera commands leave as ZCAP instead of conference messages.
TEST_F(FeccCallTest, CameraControlAndTextsInAConference)
{
    {
        SCOPED_TRACE("texts and conference information");
        TextsAndConferenceInformation();
    }
    if (HasFatalFailure())
        return;
    {
        SCOPED_TRACE("camera commands");
        CameraCommandsReachTheOtherEndpointOnlyWhenOffered();
    }
    if (HasFatalFailure())
        return;
    {
        SCOPED_TRACE("FECC list");
        FeccListFromZcapUpdates();
    }
}




} // namespace

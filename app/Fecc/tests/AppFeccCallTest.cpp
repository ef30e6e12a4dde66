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

    KemPeerProcess router;
    Endpoint alice, bob;
};

TEST_F(FeccCallTest, FeccListFromZcapUpdates)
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
}

} // namespace

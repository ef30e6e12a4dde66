// The conference client in a conference call: two endpoints in processes of their own
// (kem-conf-client-peer), joined to the conference peer that plays the router. The router's
// full and partial Notify documents update both clients' tables, reported in table order with
// only the changes; camera, VISCA and text messages of one client reach the other through the
// router, decoded; a camera publish reaches the router as "Pub".
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/confpeer/KemConferenceText.h"
#include "tests/peers/KemTestPath.h"

namespace
{

using conference_text::Escape;

// One endpoint process; every line it prints is kept in order.
struct Endpoint
{
    KemPeerProcess p;
    std::vector<std::string> lines;
    // Incremented by each Run, so no two commands of one endpoint wait for the same reply; the
    // first waits for "done 1 ", the second for "done 2 ".
    int tag = 0;

    // Reads the process's output into lines until done holds. Run, Wait and WaitContaining all go
    // through it, so a line read while waiting for something else stays available to a later
    // search. False means that no further line came before done held.
    bool Pump(const std::function<bool()>& done)
    {
        std::string line;
        // The test comes before the read, so a condition already met by kept lines returns at once
        // and does not block on a process that has nothing more to print.
        while (!done())
        {
            if (!p.NextLine(&line))
                return false;
            lines.push_back(line);
        }
        return true;
    }
    std::string Run(const std::string& command)
    {
        // The trailing space keeps tag 1 from matching the reply "done 12 ...".
        const std::string prefix = "done " + std::to_string(++tag) + " ";
        if (!p.Command("run " + std::to_string(tag) + " " + command))
            return "";
        std::string result = "<none>";
        Pump([&] {
            // Looking at the newest line is enough: the tag is new, so no older line can match,
            // and Pump calls this again after every line it appends.
            if (lines.empty() || lines.back().compare(0, prefix.size(), prefix) != 0)
                return false;
            result = lines.back().substr(prefix.size());
            return true;
        });
        return result;
    }
    // Waits for a line that begins with prefix; its index, or -1.
    int Wait(const std::string& prefix, size_t from = 0)
    {
        int found = -1;
        auto look = [&] {
            // Searches the kept lines again on each call, beginning at from. With from left at 0 a
            // line printed long ago satisfies the wait; a caller that needs a new one passes the
            // size lines had before its command.
            for (size_t i = from; i < lines.size(); ++i)
                if (lines[i].compare(0, prefix.size(), prefix) == 0)
                {
                    found = int(i);
                    return true;
                }
            return false;
        };
        // Pump's result is not needed, since found stays -1 when the output ends without a match.
        Pump(look);
        return found;
    }
    // Waits for a line that begins with prefix and holds needle; its index, or -1.
    int WaitContaining(const std::string& prefix, const std::string& needle, size_t from = 0)
    {
        int found = -1;
        Pump([&] {
            for (size_t i = from; i < lines.size(); ++i)
                if (lines[i].compare(0, prefix.size(), prefix) == 0 && lines[i].find(needle) != std::string::npos)
                {
                    found = int(i);
                    return true;
                }
            return false;
        });
        return found;
    }
    // The table lines ("cc-cameras ...") from index from on.
    std::vector<std::string> Tables(size_t from)
    {
        std::vector<std::string> out;
        // The short prefixes pick out the camera, recorder, router and participant lines and pass
        // over the message lines, such as "cc-text", "cc-start" or "cc-media-off".
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].compare(0, 4, "cc-c") == 0 || lines[i].compare(0, 5, "cc-re") == 0 ||
                lines[i].compare(0, 5, "cc-ro") == 0 || lines[i].compare(0, 5, "cc-pa") == 0)
                out.push_back(lines[i]);
        return out;
    }
};

bool Do(KemPeerProcess& peer, const std::string& line)
{
    return peer.CommandOk(line);
}

// Wraps table elements in the envelope of a router document. The result is plain XML; callers pass
// it through Escape before putting it into a command line.
std::string Notify(const std::string& tables)
{
    return "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>" +
           tables + "</ConfDataMessage>";
}

// Participants stand before routers here, while the expected report has routers first, so the test
// shows that the order of reports does not follow the document. The recorder table is full but
// empty and must still be reported, as "cc-recorders 1 -".
const std::string kFull =
    Notify("<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>alice</AltId><CameraId>"
           "camera</CameraId><CameraName>Front</CameraName><CameraType>PTZ</CameraType><CameraControl>Camera Visca"
           "</CameraControl><CameraSource>1</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>"
           "scip:alice@x.test</ParticipantUri></Cameras></Updates></CameraTable>"
           "<RecorderTable><Full>true</Full><Updates></Updates></RecorderTable>"
           "<ParticipantTable><Full>true</Full><Updates><Participants><InfoType>Add</InfoType><AltId>alice</AltId>"
           "<EndpointId>e1</EndpointId><ParticipantUri>scip:alice@x.test</ParticipantUri><ClientType>None</ClientType>"
           "<Clearance>Owner</Clearance><Job>None</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>false"
           "</AudioBlocked><ShareBlocked>false</ShareBlocked></Participants><Participants><InfoType>Add</InfoType>"
           "<AltId>bob</AltId><EndpointId>e2</EndpointId><ParticipantUri>scip:bob@x.test</ParticipantUri>"
           "<ClientType>Guest</ClientType><Clearance>None</Clearance><Job>None</Job><VideoBlocked>false"
           "</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>false</ShareBlocked></Participants>"
           "</Updates></ParticipantTable>"
           "<RouterTable><Full>true</Full><Updates><Routers><InfoType>Add</InfoType><RouterId>r1</RouterId>"
           "<VideoBlockOnJoin><Indication>Active</Indication><Age>0</Age></VideoBlockOnJoin><AudioBlockOnJoin>"
           "<Indication>DC</Indication><Age>0</Age></AudioBlockOnJoin><ShareBlockOnJoin><Indication>DC</Indication>"
           "<Age>0</Age></ShareBlockOnJoin><VideoOffOnJoin><Indication>DC</Indication><Age>0</Age></VideoOffOnJoin>"
           "<AudioOffOnJoin><Indication>Cleared</Indication><Age>5</Age></AudioOffOnJoin></Routers></Updates>"
           "</RouterTable>");

// Names entries by their keys plus the one changed field. The removal of "nobody", whom no table
// holds, must leave no trace in the report, and the two tables left out must produce no line.
const std::string kPartial =
    Notify("<CameraTable><Full>false</Full><Updates><Cameras><InfoType>Change</InfoType><AltId>alice</AltId>"
           "<CameraId>camera</CameraId><CameraStatus>Privacy</CameraStatus></Cameras></Updates></CameraTable>"
           "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Change</InfoType><AltId>bob"
           "</AltId><AudioBlocked>true</AudioBlocked></Participants><Participants><InfoType>Remove</InfoType>"
           "<AltId>nobody</AltId></Participants></Updates></ParticipantTable>");

TEST(ConfClientCall, TwoEndpointsThroughTheRouter)
{
    Endpoint router;
    ASSERT_TRUE(router.p.Start(KEM_CONFERENCE_PEER, {"--transport", "UDP", "--fast"}));
    ASSERT_TRUE(Do(router.p, "change +scip:alice@x.test=Alice +scip:bob@x.test=Bob"));
    // The port is known only once the router process runs, so the router has to be started before
    // this text is built.
    const std::string target = "scip:conf@127.0.0.1:" + std::to_string(router.p.port()) + ";transport=UDP";
    Endpoint alice, bob;
    ASSERT_TRUE(alice.p.Start(KEM_CONF_CLIENT_PEER, {"--transport", "UDP", "--user", "alice"}));
    ASSERT_TRUE(bob.p.Start(KEM_CONF_CLIENT_PEER, {"--transport", "UDP", "--user", "bob"}));
    for (Endpoint* e : {&alice, &bob})
    {
        ASSERT_EQ(e->Run("join " + target), "0");
        // Searched from the start of lines, because Run may already have read this line on the way
        // to its reply.
        ASSERT_GE(e->Wait("conference-joined"), 0);
        // Alice's turn waits for this before Bob's endpoint is told to join, so the line cannot
        // depend on that join.
        ASSERT_GE(e->Wait("joined Bob"), 0);
    }
    // Both endpoints must be in the conference before anything is sent to all. Alice joined first,
    // hence the numbers 1 for her and 2 for Bob in the "generic" lines below.
    ASSERT_TRUE(router.p.WaitForLineWith("join 2 ", " -"));

    // The router's full Notify, then a partial one: both clients report, in table order, what
    // changed in their copy and nothing else.
    size_t from[2] = {alice.lines.size(), bob.lines.size()};
    ASSERT_TRUE(Do(router.p, "generic-all ConfData " + Escape(kFull)));
    // The figure after the table name is the Full flag. In the router line each pair is
    // indication/age: Active with age 0 gives 1/0, DC gives 0/0, Cleared with age 5 gives 2/5.
    const std::vector<std::string> full = {
        "cc-cameras 1 Add|alice|camera|Front|PTZ|Camera Visca|1|Ready|scip:alice@x.test",
        "cc-recorders 1 -",
        "cc-routers 1 Add|r1|1/0|0/0|0/0|0/0|2/5",
        "cc-participants 1 Add|alice|e1||0|1|0|0|0|0|scip:alice@x.test;Add|bob|e2||1|0|0|0|0|0|scip:bob@x.test",
    };
    int n = 0;
    for (Endpoint* e : {&alice, &bob})
    {
        // Participants come last in table order, so once this line is there the other three tables
        // have been printed too.
        ASSERT_GE(e->Wait("cc-participants", from[n]), 0);
        EXPECT_EQ(e->Tables(from[n]), full);
        // Moves the mark past the full report, so that the next round compares only lines of the
        // partial one.
        from[n++] = e->lines.size();
    }
    ASSERT_TRUE(Do(router.p, "generic-all ConfData " + Escape(kPartial)));
    n = 0;
    for (Endpoint* e : {&alice, &bob})
    {
        ASSERT_GE(e->Wait("cc-participants", from[n]), 0);
        // A "-" stands for a field the update did not carry: the report holds the change alone,
        // not the merged entry.
        EXPECT_EQ(e->Tables(from[n]), (std::vector<std::string>{"cc-cameras 0 Change|alice|camera|-|-|-|-|Privacy|-",
                                                                 "cc-participants 0 Change|bob|-|-|-|-|-|-|1|-|-"}));
        // Still one camera and two participants: the changes added no entry and the unknown
        // removal took none away.
        EXPECT_EQ(e->Run("cc-count"), "1 2");
    }

    // Alice's messages to Bob leave through the router, which prints them and passes them on.
    struct Sent
    {
        std::string command;
        // The beginning of the line Bob must print. In the text rows the last figure is the
        // broadcast flag, 0 when addressed to Bob and 1 when sent to all.
        std::string received;
    } sent[] = {
        {"cc-camera scip:bob@x.test camera 0", "cc-start scip:alice@x.test camera 1-1- 800"},
        {"cc-visca scip:bob@x.test camera 81010601181403" "01ff", "cc-visca-command scip:alice@x.test camera "
                                                                 "8101060118140301ff"},
        {"cc-text scip:bob@x.test hello%20bob", "cc-text scip:alice@x.test hello%20bob 0"},
        {"cc-text - hello%20all", "cc-text scip:alice@x.test hello%20all 1"},
    };
    for (const Sent& s : sent)
    {
        // Taken before the send; otherwise the second round would find the first round's relayed
        // message.
        const size_t mark = router.lines.size();
        ASSERT_EQ(alice.Run(s.command), "1") << s.command;
        // The router's line "generic 1 SOURCE DESTINATION ConfMsg CONTENT", passed on to Bob.
        const int at = router.WaitContaining("generic 1 ", " ConfMsg ", mark);
        // Must stop the test here, as -1 converted to size_t below would index far outside lines.
        ASSERT_GE(at, 0) << s.command;
        const std::string& relayed = router.lines[size_t(at)];
        // 9 is the length of " ConfMsg " with both spaces. The content is still escaped, so it can
        // go back into a command as it is.
        const std::string content = relayed.substr(relayed.find(" ConfMsg ") + 9);
        EXPECT_NE(content.find("ConfMsgMessage"), std::string::npos);
        // The test does the passing on itself: 2 addresses Bob, and the last word is the source he
        // is to see.
        ASSERT_TRUE(Do(router.p, "generic 2 ConfMsg " + content + " scip:alice@x.test"));
        ASSERT_GE(bob.Wait(s.received), 0) << s.command;
    }
    // Media off comes from the router itself; a camera publish reaches the router as "Pub".
    ASSERT_TRUE(Do(router.p, "generic 2 ConfMsg " +
                                 Escape("<ConfMsgMessage><Version>1.0.2</Version><MessageId>1</MessageId><MediaOff>"
                                        "<Stream>Share</Stream><Off>true</Off></MediaOff></ConfMsgMessage>")));
    // The command named no source, so Bob prints "-"; the two figures are the stream (Share, 1)
    // and off (true, 1).
    ASSERT_GE(bob.Wait("cc-media-off - 1 1"), 0);
    const size_t mark = router.lines.size();
    // Control bits 3 are 0x1 and 0x2 together, published as "Camera Visca".
    ASSERT_EQ(bob.Run("cc-publish camera 3 1"), "1");
    // The expected text ends after the host, leaving open what follows it in the participant's
    // URI.
    EXPECT_GE(router.WaitContaining("generic 2 scip:bob@127.0.0.1",
                                    Escape("<MessageType>Pub</MessageType><CameraTable><Full>true</Full><Updates>"
                                           "<Cameras><InfoType>Add</InfoType><AltId>bob</AltId><CameraId>camera"
                                           "</CameraId><CameraName>Front</CameraName><CameraType>PTZ</CameraType>"
                                           "<CameraControl>Camera Visca</CameraControl><CameraSource>1</CameraSource>"
                                           "<CameraStatus>Ready</CameraStatus><ParticipantUri>scip:bob@127.0.0.1"),
                                    mark),
              0);
    // A text to a participant the conference does not have is not sent.
    EXPECT_EQ(alice.Run("cc-text scip:carol@x.test hi"), "0");
}

} // namespace

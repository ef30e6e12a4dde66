// The participants of a conference as the client reports them: the framework object and the
// local participant built by the logic join the conference test peer (signalling over TCP,
// media on 127.0.0.1 given by the netif memory back end), the peer changes its roster, and the
// changes show in GET_PARTICIPANTS, in OUT 1202 and in OUT 1210/1211 for the cameras; the
// participant limits 9 and 16 and the minimum 0-15.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <regex>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/AppLogic/tests/AppLogicDevicesTesting.h"
#include "app/AppLogic/tests/AppLogicMediaTesting.h"
#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestWait.h"
#include "ProtocolStack/KemUri.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/Config/tests/AppConfigurationTestSupport.h"
#include "netif/PlatformNetif.h"
#include "tests/peers/KemPeerProcess.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "tests/peers/KemTestPath.h"

namespace
{

// The local ports of this process's UDP sockets on address, as `ss -uanp` lists them.
std::vector<uint32_t> OwnUdpPorts(const std::string& address)
{
    const std::string out = RunOutput("ss -uanp 2>/dev/null");
    const std::regex row(address + ":(\\d+)\\s.*pid=" + std::to_string(getpid()) + ",");
    std::vector<uint32_t> ports;
    std::istringstream lines(out);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_search(line, m, row))
            ports.push_back((uint32_t)std::stoul(m[1]));
    return ports;
}

using app_devices_test::Joined;
using app_devices_test::OutRecorder;

class AppLogicMediaParticipants : public app_media_test::LogicWindowsTest
{
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "Xvfb is not installed";
        // The media addresses: 127.0.0.1 as the one valid address of an ordinary interface.
        StartWindows(1280, 800);
        StartLogic(&OutRecorder::Callback, &out_);
        ASSERT_TRUE(conf_.Start(KEM_CONFERENCE_PEER, {"--transport", "TCP", "--fast"}));
    }
    void TearDown() override
    {
        logic_.callState = APP_STATE_IDLE;
        // Leave as the call roads do before the participant goes.
        if (logicBuilt_ && joined_ && KemAppParticipantLeave(AppLogicMediaGetParticipant(&logic_)))
        {
            EXPECT_TRUE(conf_.WaitForLineWith("terminated 1 ", ""));
        }
        StopLogic(); // destroys the framework object and its participant
        conf_.Command("quit");
        conf_.Stop();
        StopWindows();
    }
    // The sources named in OUT 1210 or 1211 so far: "participant name/source name".
    std::multiset<std::string> Sources(uint32_t event)
    {
        std::multiset<std::string> out;
        for (const auto& bytes : out_.Records(event))
        {
            ZivraClientOutEventRemoteSource r;
            if (bytes.size() != sizeof(r))
                continue;
            memcpy(&r, bytes.data(), sizeof(r));
            out.insert(std::string(r.participantName) + "/" + r.sourceName + "/" + std::to_string(r.sourceType));
        }
        return out;
    }
    // GET_PARTICIPANTS: the count and the names of the first 24.
    uint32_t Participants(std::set<std::string>* names)
    {
        ZivraClientRequestParticipants r;
        memset(&r, 0xAB, sizeof(r));
        if (AppLogicOnGuiRequest(101503, &r, sizeof(r), &logic_) != 0)
            return UINT32_MAX;
        names->clear();
        for (uint32_t i = 0; i < r.count && i < ZIVRA_CLIENT_PARTICIPANTS_MAX; ++i)
            names->insert(std::string(r.displayNames[i]) + " " + r.uris[i]);
        return r.count;
    }
    bool WaitParticipants(const std::set<std::string>& expected)
    {
        std::set<std::string> names;
        return KemTestWaitUntil([&] { return Participants(&names) == expected.size() && names == expected; });
    }
    // The count of the last OUT 1202.
    uint32_t LastChangedCount()
    {
        auto all = out_.Records(ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED);
        uint32_t count = UINT32_MAX;
        if (!all.empty() && all.back().size() == 4)
            memcpy(&count, all.back().data(), 4);
        return count;
    }
    // Builds the framework object and the participant (through the conference proxy at
    // proxyPort when given) and joins the conference peer.
    void Join(uint16_t proxyPort = 0)
    {
        kem_test::KemLogCapture log;
        ASSERT_TRUE(CreateKemAppObj(&logic_)) << Joined(log.Lines());
        const std::string port = std::to_string(proxyPort);
        ASSERT_TRUE(CreateKemAppParticipant(proxyPort ? "127.0.0.1" : nullptr, proxyPort ? port.c_str() : nullptr, "Me",
                                            &logic_, "me"))
            << Joined(log.Lines());
        AppLogicFramework* f = AppLogicMediaFramework(&logic_);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->viaZivraProxy, proxyPort != 0);
        EXPECT_FALSE(f->viaWebProxy);
        KemAppRendererOnCallEstablished(&f->renderer, true);
        KemAppRendererStartMedia(&f->renderer);
        const std::string target = "scip:conf@127.0.0.1:" + std::to_string(conf_.port()) + ";transport=TCP";
        KemUri uri;
        ASSERT_NE(KemUriConstructCStr(&uri, target.c_str(), KemAllocatorGetDefault()), nullptr);
        // The call road's state while the router's answers come, set before the join as the
        // call road sets it: participant changes are reported (OUT 1202) only in a call, and the
        // roster may arrive before the peer's "join" line has been read.
        logic_.callState = APP_STATE_JOINING;
        const bool started = KemAppParticipantJoin(AppLogicMediaGetParticipant(&logic_), &uri);
        KemUriDestruct(&uri);
        ASSERT_TRUE(started);
        ASSERT_TRUE(conf_.WaitForLineWith("join 1 ", ""));
        joined_ = true;
    }

    OutRecorder out_;
    KemPeerProcess conf_;
    bool joined_ = false;
};

TEST_F(AppLogicMediaParticipants, RosterChangesShowInTheRequestAndOutEvents)
{
    std::set<std::string> none;
    EXPECT_EQ(Participants(&none), UINT32_MAX) << "answers 1 outside a conference";
    ZivraClientRequestParticipants visible{};
    EXPECT_EQ(AppLogicOnGuiRequest(101509, &visible, sizeof(visible), &logic_), 1u);
    ZivraClientRequestBandwidthInfo idle{};
    EXPECT_EQ(AppLogicOnGuiRequest(101602, &idle, sizeof(idle), &logic_), 1u);
    ZivraClientRequestMediaInfo idleMedia;
    memset(&idleMedia, 0x5A, sizeof(idleMedia));
    EXPECT_EQ(AppLogicOnGuiRequest(101605, &idleMedia, sizeof(idleMedia), &logic_), 1u);
    EXPECT_EQ(idleMedia.roundTripMs, 0u) << "cleared first";
    ZivraClientRequestRateShaperInfo idleShaper;
    memset(&idleShaper, 0x5A, sizeof(idleShaper));
    EXPECT_EQ(AppLogicOnGuiRequest(101606, &idleShaper, sizeof(idleShaper), &logic_), 1u);
    EXPECT_EQ(idleShaper.figures[0], 0x5A5A5A5Au);
    uint32_t idleRows[16];
    memset(idleRows, 0x5A, sizeof(idleRows));
    ZivraClientRequestPrivate idlePrivate{300201, 0, idleRows, (uint32_t)sizeof(idleRows), 0};
    EXPECT_EQ(AppLogicOnGuiRequest(199999, &idlePrivate, sizeof(idlePrivate), &logic_), 0u);
    EXPECT_EQ(idleRows[0], 0x5A5A5A5Au) << "nothing written outside a conference";
    char router[128];
    memset(router, 0x5A, sizeof(router));
    EXPECT_EQ(AppLogicOnGuiRequest(101505, router, sizeof(router), &logic_), 1u);
    EXPECT_EQ(router[0], '\0');
    for (int32_t number : {300202, 300205, 300715})
    {
        uint32_t words[4];
        memset(words, 0x5A, sizeof(words));
        ZivraClientRequestPrivate one{number, 0, words, (uint32_t)sizeof(words), 0};
        ASSERT_EQ(AppLogicOnGuiRequest(199999, &one, sizeof(one), &logic_), 0u);
        EXPECT_EQ(words[0], 0x5A5A5A5Au) << number << ": nothing written outside a conference";
    }
    ASSERT_TRUE(conf_.CommandOk("change +scip:ann@x.test=Ann;video/1/cam +scip:bob@x.test=Bob;video/3/cam"));
    // The media port range of the settings, chosen at run time, is where the call's sockets bind.
    const uint32_t low = 20000 + (uint32_t)(getpid() % 2000) * 20, high = low + 19;
    AppConfigurationSetMediaLowPort(&config_, low);
    AppConfigurationSetMediaHighPort(&config_, high);
    ASSERT_NO_FATAL_FAILURE(Join());
    if (RunQuiet("ss -V"))
    {
        std::vector<uint32_t> ports;
        ASSERT_TRUE(KemTestWaitUntil([&] { return !(ports = OwnUdpPorts("127.0.0.1")).empty(); }))
            << RunOutput("ss -uanp");
        for (uint32_t port : ports)
            EXPECT_TRUE(port >= low && port <= high) << port << " outside " << low << "-" << high;
    }
    else
        printf("ss is not installed (iproute2): the media ports are not checked\n");
    ASSERT_TRUE(WaitParticipants({"Ann scip:ann@x.test", "Bob scip:bob@x.test"}));
    ASSERT_TRUE(KemTestWaitUntil([&] { return LastChangedCount() == 2; }));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        return Sources(ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED) ==
               std::multiset<std::string>{"Ann/cam/0", "Bob/cam/0"};
    }));

    // The router selects both: the renderer shows them, and GET_VISIBLE_STREAMS names them.
    ASSERT_TRUE(conf_.CommandOk("selected scip:ann@x.test scip:bob@x.test") ||
                conf_.WaitForLineCount("selected-subscription 1", 1));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        ZivraClientRequestParticipants v;
        memset(&v, 0, sizeof(v));
        if (AppLogicOnGuiRequest(101509, &v, sizeof(v), &logic_) != 0 || v.count != 2)
            return false;
        std::set<std::string> shown;
        for (uint32_t i = 0; i < 2; ++i)
            shown.insert(std::string(v.displayNames[i]) + " " + v.uris[i]);
        return shown == std::set<std::string>{"Ann scip:ann@x.test", "Bob scip:bob@x.test"};
    }));

    ASSERT_TRUE(conf_.CommandOk("change +scip:cy@x.test=Cy -scip:bob@x.test"));
    ASSERT_TRUE(WaitParticipants({"Ann scip:ann@x.test", "Cy scip:cy@x.test"}));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        return Sources(ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED) == std::multiset<std::string>{"Bob/cam/0"};
    }));
    ASSERT_TRUE(KemTestWaitUntil([&] { return LastChangedCount() == 2; }));

    // A new camera of a participant already there.
    ASSERT_TRUE(conf_.CommandOk("change ~scip:cy@x.test=Cy;video/5/front"));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        return Sources(ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED).count("Cy/front/0") == 1;
    }));
    ZivraClientRequestParticipantNameAt at{};
    at.index = 5;
    ASSERT_EQ(AppLogicOnGuiRequest(101610, &at, sizeof(at), &logic_), 0u);
    EXPECT_EQ(at.found, 0u);
    uint32_t count = 0;
    ASSERT_EQ(AppLogicOnGuiRequest(101609, &count, sizeof(count), &logic_), 0u);
    EXPECT_EQ(count, 2u);

    // Statistics of a participant by index: its names, its camera's rectangle from the caller's
    // corner (the conference peer sends no media, so the counters are 0).
    std::set<std::string> names;
    ASSERT_EQ(Participants(&names), 2u);
    for (uint32_t index : {0u, 1u})
    {
        ZivraClientRequestParticipantStatisticsAt st;
        memset(&st, 0x5A, sizeof(st));
        st.index = index;
        st.statistics.videoResolution.left = 7;
        st.statistics.videoResolution.top = 9;
        ASSERT_EQ(AppLogicOnGuiRequest(101611, &st, sizeof(st), &logic_), 0u);
        EXPECT_EQ(st.found, 1u);
        EXPECT_EQ(names.count(std::string(st.statistics.displayName) + " " + st.statistics.uri), 1u);
        EXPECT_EQ(st.statistics.videoResolution.left, 7);
        EXPECT_EQ(st.statistics.videoResolution.right, 7);
        EXPECT_EQ(st.statistics.videoResolution.bottom, 9);
        EXPECT_EQ(st.statistics.videoFrameRateDecoded, 0u);
        EXPECT_EQ(st.statistics.audioKbpsReceived, 0u);
    }
    // The lists from a start index.
    auto nameList = std::make_unique<ZivraClientRequestParticipantNameList>();
    for (uint32_t start : {0u, 1u, 5u})
    {
        memset(nameList.get(), 0, sizeof(*nameList));
        nameList->startIndex = start;
        ASSERT_EQ(AppLogicOnGuiRequest(101612, nameList.get(), sizeof(*nameList), &logic_), 0u);
        EXPECT_EQ(nameList->count, start < 2 ? 2 - start : 0u) << start;
    }
    auto statisticsList = std::make_unique<ZivraClientRequestParticipantStatisticsList>();
    memset(statisticsList.get(), 0, sizeof(*statisticsList));
    ASSERT_EQ(AppLogicOnGuiRequest(101613, statisticsList.get(), sizeof(*statisticsList), &logic_), 0u);
    ASSERT_EQ(statisticsList->count, 2u);
    EXPECT_EQ(names.count(std::string(statisticsList->statistics[1].displayName) + " " +
                          statisticsList->statistics[1].uri),
              1u);

    // The renderer decodes fewer participants than shown for the receive bandwidth: alarm 5
    // while the limit and the others both exceed the count, OUT 200400 and 1800 every time.
    const struct
    {
        int32_t count;
        uint32_t reason;
        bool alarm5, alarm6;
    } decodes[] = {{0, 2, true, false}, {5, 2, false, false}, {0, 1, false, true}, {0, 0, false, true}};
    for (const auto& d : decodes)
    {
        SCOPED_TRACE(std::to_string(d.count) + "/" + std::to_string(d.reason));
        const size_t before = out_.Records(ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT).size();
        const KemAppRendererDecodeLimit limit{d.count, d.reason};
        AppLogicRendererDecodeLimitCallback(nullptr, 1, &limit, &logic_);
        EXPECT_EQ(AppLogicAlarmRaised(&logic_, 5), d.alarm5);
        EXPECT_EQ(AppLogicAlarmRaised(&logic_, 6), d.alarm6);
        auto limits = out_.Records(ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT);
        ASSERT_EQ(limits.size(), before + 1);
        ZivraClientOutEventParticipantsLimit l;
        ASSERT_EQ(limits.back().size(), sizeof(l));
        memcpy(&l, limits.back().data(), sizeof(l));
        EXPECT_EQ(l.bandwidthLimit, d.reason == 2 ? (uint32_t)d.count : 5u); // the last bandwidth figure
        EXPECT_EQ(l.currentLimit, 9u);
        auto shown = out_.Records(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_SERVER_PARTICIPANTS_LIMIT);
        ASSERT_FALSE(shown.empty());
        uint32_t n = 99;
        memcpy(&n, shown.back().data(), 4);
        EXPECT_EQ(n, (uint32_t)d.count);
    }

    // The participant information record: names and URIs of both, nothing received.
    auto info = std::make_unique<ZivraClientRequestParticipantInfo>();
    memset(info.get(), 0x5A, sizeof(*info));
    ASSERT_EQ(AppLogicOnGuiRequest(101608, info.get(), sizeof(*info), &logic_), 0u);
    ASSERT_EQ(info->count, 2u);
    for (uint32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(names.count(std::string(info->displayNames[i]) + " " + info->uris[i]), 1u);
        EXPECT_EQ(info->videoFrameRateDecoded[i], 0u);
    }
    EXPECT_EQ(info->displayNames[2][0], '\0'); // cleared past the count

    // The bandwidth figures of the call (the conference peer sends no media: nothing received).
    ZivraClientRequestBandwidthInfo bandwidth;
    memset(&bandwidth, 0xAB, sizeof(bandwidth));
    ASSERT_EQ(AppLogicOnGuiRequest(101602, &bandwidth, sizeof(bandwidth), &logic_), 0u);
    EXPECT_EQ(bandwidth.availableSend[0], bandwidth.availableSend[3]);
    EXPECT_EQ(bandwidth.availableReceive[0], bandwidth.availableReceive[3]);
    EXPECT_EQ(bandwidth.receiveTotal, 0u);
    EXPECT_NE(bandwidth.availableSend[0], 0xABABABABu);

    // The send-side figures: no camera runs (8) and none sends (16); the rate shaper's figures
    // fill their slots and leave the caller's (slot 2 of each group; words 8-11 of the private form).
    ZivraClientRequestMediaInfo media;
    memset(&media, 0x5A, sizeof(media));
    EXPECT_EQ(AppLogicOnGuiRequest(101605, &media, sizeof(media), &logic_), 8u | 16u);
    EXPECT_EQ(media.intraFrames, 0u);
    EXPECT_EQ(media.roundTripMs, 0u);
    ZivraClientRequestRateShaperInfo shaper;
    memset(&shaper, 0x5A, sizeof(shaper));
    ASSERT_EQ(AppLogicOnGuiRequest(101606, &shaper, sizeof(shaper), &logic_), 0u);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(shaper.figures[i] == 0x5A5A5A5Au, i % 4 == 2) << i;
    ZivraClientRequestRateShaperInfo columns;
    memset(&columns, 0x5A, sizeof(columns));
    ZivraClientRequestPrivate privateShaper{300211, 0, &columns, (uint32_t)sizeof(columns), 0};
    ASSERT_EQ(AppLogicOnGuiRequest(199999, &privateShaper, sizeof(privateShaper), &logic_), 0u);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(columns.figures[i] == 0x5A5A5A5Au, i >= 8 && i < 12) << i;
    // The private figures: the bandwidth by rows (the available bandwidths in every row), the
    // camera's send figures (none sends: 0) and the participants' by index, text or word.
    uint32_t rows[16];
    memset(rows, 0x5A, sizeof(rows));
    ZivraClientRequestPrivate privateRows{300201, 0, rows, (uint32_t)sizeof(rows), 0};
    ASSERT_EQ(AppLogicOnGuiRequest(199999, &privateRows, sizeof(privateRows), &logic_), 0u);
    EXPECT_EQ(rows[0], rows[12]);
    EXPECT_EQ(rows[1], rows[13]);
    EXPECT_EQ(rows[15], 0u) << "nothing received";
    for (int32_t number : {300207, 300208, 300209, 300210})
    {
        uint32_t word = 0x5A5A5A5A;
        ZivraClientRequestPrivate one{number, 0, &word, 4, 0};
        ASSERT_EQ(AppLogicOnGuiRequest(199999, &one, sizeof(one), &logic_), 0u);
        EXPECT_EQ(word, 0u) << number;
    }
    std::set<std::string> byIndex;
    for (uint32_t index : {0u, 1u})
    {
        char uri[258], name[128];
        ZivraClientRequestPrivate uriAt{300704, 0, uri, (uint32_t)sizeof(uri), index};
        ZivraClientRequestPrivate nameAt{300705, 0, name, (uint32_t)sizeof(name), index};
        ASSERT_EQ(AppLogicOnGuiRequest(199999, &uriAt, sizeof(uriAt), &logic_), 0u);
        ASSERT_EQ(AppLogicOnGuiRequest(199999, &nameAt, sizeof(nameAt), &logic_), 0u);
        byIndex.insert(std::string(name) + " " + uri);
    }
    EXPECT_EQ(byIndex, names);
    // The details by index (public and private): URI and name; none past the list.
    for (uint32_t index : {0u, 2u})
    {
        ZivraClientRequestParticipantDetailsAt details;
        memset(&details, 0x5A, sizeof(details));
        details.index = index;
        ASSERT_EQ(AppLogicOnGuiRequest(101614, &details, sizeof(details), &logic_), 0u);
        ZivraClientParticipantDetails same;
        memset(&same, 0x5A, sizeof(same));
        ZivraClientRequestPrivate privateDetails{300717, 0, &same, (uint32_t)sizeof(same), index};
        ASSERT_EQ(AppLogicOnGuiRequest(199999, &privateDetails, sizeof(privateDetails), &logic_), 0u);
        if (index == 0)
        {
            EXPECT_EQ(names.count(std::string(details.details.displayName) + " " + details.details.uri), 1u);
            EXPECT_EQ(details.details.kind, 0u);
            EXPECT_EQ(memcmp(&same, &details.details, sizeof(same)), 0);
        }
        else
            EXPECT_EQ(same.kind, 0x5A5A5A5Au);
    }
    ZivraClientRectangle size;
    memset(&size, 0x5A, sizeof(size));
    ZivraClientRequestPrivate sizeAt{300711, 0, &size, (uint32_t)sizeof(size), 0};
    ASSERT_EQ(AppLogicOnGuiRequest(199999, &sizeAt, sizeof(sizeAt), &logic_), 0u);
    EXPECT_EQ(size.left, 0);
    EXPECT_EQ(size.right, 0) << "nothing received yet";
    uint32_t firs = 0x5A5A5A5A;
    ZivraClientRequestPrivate firsPast{300706, 0, &firs, 4, 2};
    ASSERT_EQ(AppLogicOnGuiRequest(199999, &firsPast, sizeof(firsPast), &logic_), 0u);
    EXPECT_EQ(firs, 0x5A5A5A5Au) << "no participant at 2";
    // The private statistics of a participant by the request's index; past the list untouched.
    for (uint32_t index : {1u, 2u})
    {
        ZivraClientParticipantStatistics one;
        memset(&one, 0x5A, sizeof(one));
        ZivraClientRequestPrivate privateAt{300714, 0, &one, (uint32_t)sizeof(one), index};
        ASSERT_EQ(AppLogicOnGuiRequest(199999, &privateAt, sizeof(privateAt), &logic_), 0u);
        if (index == 1)
            EXPECT_EQ(names.count(std::string(one.displayName) + " " + one.uri), 1u);
        else
            EXPECT_EQ(one.firsSent, 0x5A5A5A5Au);
    }

    ZivraClientRequestParticipantStatisticsAt past{};
    past.index = 2;
    EXPECT_EQ(AppLogicOnGuiRequest(101611, &past, sizeof(past), &logic_), 1u);
    EXPECT_EQ(past.found, 0u);

    // The call's own figures without camera or speaker: the encoders' layer modes are 0, the
    // capture size and encode rate stay unwritten, no talker is heard.
    uint32_t modes[2] = {0x5A5A5A5A, 0x5A5A5A5A};
    ZivraClientRequestPrivate layers{300715, 0, modes, (uint32_t)sizeof(modes), 0};
    ASSERT_EQ(AppLogicOnGuiRequest(199999, &layers, sizeof(layers), &logic_), 0u);
    EXPECT_EQ(modes[0], 0u);
    EXPECT_EQ(modes[1], 0u);
    ZivraClientRectangle capture;
    memset(&capture, 0x5A, sizeof(capture));
    ZivraClientRequestPrivate captureSize{300202, 0, &capture, (uint32_t)sizeof(capture), 0};
    ASSERT_EQ(AppLogicOnGuiRequest(199999, &captureSize, sizeof(captureSize), &logic_), 0u);
    EXPECT_EQ(capture.left, 0x5A5A5A5A) << "no camera";
    ZivraClientRequestAudioActiveUsers talkers;
    memset(&talkers, 0x5A, sizeof(talkers));
    ASSERT_EQ(AppLogicOnGuiRequest(101615, &talkers, sizeof(talkers), &logic_), 0u);
    EXPECT_EQ(talkers.users[0].name[0], '\0');
    EXPECT_EQ(talkers.users[2].value, 0u);

    // The router's host from the join's address, while joined; an address that does not parse
    // answers 1.
    const struct
    {
        const char* address;
        uint32_t result;
        const char* host;
    } routers[] = {{"scip:conf@127.0.0.1:5060;transport=TCP", 0, "127.0.0.1"},
                   {"scip:router.example.test:443;transport=TLS", 0, "router.example.test"},
                   {"", 1, ""}};
    for (const auto& r : routers)
    {
        snprintf(logic_.call.conferenceAddress, sizeof(logic_.call.conferenceAddress), "%s", r.address);
        logic_.callState = APP_STATE_JOINED;
        memset(router, 0x5A, sizeof(router));
        EXPECT_EQ(AppLogicOnGuiRequest(101505, router, sizeof(router), &logic_), r.result) << r.address;
        EXPECT_STREQ(router, r.host) << r.address;
        logic_.callState = APP_STATE_IDLE;
    }
    logic_.call.conferenceAddress[0] = '\0';

    // The speaker's mute in the call: the conference sends no loudest speakers' audio, then three.
    logic_.callState = APP_STATE_JOINED;
    for (bool mute : {true, false})
    {
        const size_t mark = conf_.SeenCount();
        EXPECT_TRUE(AppLogicMediaSpeakerMute(&logic_, mute));
        std::string line;
        EXPECT_TRUE(conf_.WaitForLineAfter(mark, mute ? "audio 1 0" : "audio 1 3", "", &line)) << mute;
    }
    logic_.callState = APP_STATE_IDLE;
}

// The same conference reached through the conference proxy: signalling in a TCP tunnel, the
// media in a UDP tunnel from the one address 0.0.0.0:0.
TEST_F(AppLogicMediaParticipants, RosterThroughTheConferenceProxy)
{
    KemPeerProcess proxy;
    ASSERT_TRUE(proxy.Start(KEM_ZPROXY_PEER, {"--listen", "127.0.0.1"}));
    ASSERT_TRUE(conf_.CommandOk("change +scip:ann@x.test=Ann;video/1/cam"));
    ASSERT_NO_FATAL_FAILURE(Join(proxy.port()));
    ASSERT_TRUE(WaitParticipants({"Ann scip:ann@x.test"}));
    // The participant's own marks: through the conference proxy, no web proxy.
    uint8_t usingProxy = 0x5A;
    uint32_t webProxy = 0x5A5A5A5A;
    ZivraClientRequestPrivate proxyFlag{301300, 0, &usingProxy, 1, 0};
    ZivraClientRequestPrivate webFlag{301700, 0, &webProxy, 4, 0};
    ASSERT_EQ(AppLogicOnGuiRequest(199999, &proxyFlag, sizeof(proxyFlag), &logic_), 0u);
    ASSERT_EQ(AppLogicOnGuiRequest(199999, &webFlag, sizeof(webFlag), &logic_), 0u);
    EXPECT_EQ(usingProxy, 1u);
    EXPECT_EQ(webProxy, 0u);
    EXPECT_TRUE(proxy.WaitForLineWith("tcp-open 127.0.0.1:" + std::to_string(conf_.port()), "ok"));
    EXPECT_TRUE(proxy.WaitForLineWith("udp-created ", ""));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        return Sources(ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED) == std::multiset<std::string>{"Ann/cam/0"};
    }));
    // The participant leaves before the proxy goes (the fixture's tear-down would leave later).
    ASSERT_TRUE(KemAppParticipantLeave(AppLogicMediaGetParticipant(&logic_)));
    EXPECT_TRUE(conf_.WaitForLineWith("terminated 1 ", ""));
    joined_ = false;
    DestroyKemAppParticipant(&logic_);
    proxy.Command("quit");
    proxy.Stop();
}

// IN 1500: the start-framework thread builds the object, and its end event joins it; a room
// system hears of it (private OUT 250006).
TEST_F(AppLogicMediaParticipants, StartFrameworkBuildsTheObjectOnItsThread)
{
    logic_.roomSystem = true;
    ASSERT_TRUE(AppLogicOnGuiEvent(1500, nullptr, 0, &logic_));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        return AppLogicMediaFramework(&logic_) != nullptr && !logic_.media.startFwRunning.load();
    }));
    EXPECT_TRUE(logic_.mediaFrameworkPresent.load());
    EXPECT_EQ(out_.Records(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED).size(), 1u);
    EXPECT_EQ(AppLogicMediaGetParticipant(&logic_), nullptr); // no call yet
    logic_.roomSystem = false;
}

// Conference signalling goes over TLS as the manager connection in use does: a guest's (a room
// link's) own sign-in record, else the signed-in user's configured flag. A guest behind a TLS
// manager once took the user's flag, never set for a guest, and had no TLS transport for a TLS
// router.
TEST_F(AppLogicMediaParticipants, SignalingOverTlsFollowsTheManagerConnectionInUse)
{
    struct Case
    {
        bool guest, guestSecured, configured, tls;
    };
    const Case cases[] = {{true, true, false, true},   {true, false, true, false}, {false, true, false, false},
                          {false, false, true, true},  {true, true, true, true},   {false, false, false, false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.guest ? "guest" : "user") + (k.guestSecured ? ", record secured" : "") +
                     (k.configured ? ", configured secured" : ""));
        {
            KemMutexGuard hold(&logic_.account.lock);
            logic_.account.signInRecord.guest = k.guest ? 1 : 0;
            logic_.account.signInRecord.secured = k.guestSecured ? 1 : 0;
        }
        AppConfigurationSetEmcpSecured(&config_, k.configured ? 1 : 0);
        ASSERT_TRUE(CreateKemAppObj(&logic_));
        AppLogicFramework* f = AppLogicMediaFramework(&logic_);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->signalingOverTls, k.tls);
        DestroyKemAppObj(&logic_);
    }
    KemMutexGuard hold(&logic_.account.lock);
    memset(&logic_.account.signInRecord, 0, sizeof(logic_.account.signInRecord));
}

TEST_F(AppLogicMediaParticipants, LimitsDisplayNamesAndCaptureAlarmsOnTheFrameworkObject)
{
    // The limits need the framework object's renderer, not a call.
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    AppLogicFramework* f = AppLogicMediaFramework(&logic_);
    ASSERT_NE(f, nullptr);
    struct Case
    {
        bool sixteen;
        uint32_t asked, stored;
    };
    const Case cases[] = {{false, 25, 9}, {false, 4, 4}, {false, 9, 9}, {true, 25, 16}, {true, 12, 12}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.asked) + (k.sixteen ? " with 16 tiles" : ""));
        PortalFeatureList features{};
        features.count = 1;
        features.entries[0].feature = 13;
        features.entries[0].enabled = k.sixteen;
        SetUserPortalFeatures(&logic_, &features);
        LogicSetParticipantsLimit(&logic_, k.asked);
        EXPECT_EQ(logic_.media.participantLimit.load(), k.stored);
        EXPECT_EQ(f->renderer.maxParticipants, k.stored);
        EXPECT_EQ(AppConfigurationGetNumberOfTiles(&config_), k.stored);
    }
    // Display names shown for a participant; a record without a name or with a bad URI changes
    // nothing.
    ZivraClientInEventSetDisplayName name{};
    snprintf(name.participantUri, sizeof(name.participantUri), "scip:ann@x.test");
    snprintf(name.displayName, sizeof(name.displayName), "Ann (host)");
    EXPECT_TRUE(AppLogicMediaOnInEvent(&logic_, 3000, &name, sizeof(name)));
    ZivraClientInEventSetDisplayName bad = name;
    bad.displayName[0] = '\0';
    AppLogicMediaOnInEvent(&logic_, 3000, &bad, sizeof(bad));
    snprintf(bad.participantUri, sizeof(bad.participantUri), "not a uri");
    snprintf(bad.displayName, sizeof(bad.displayName), "Nobody");
    AppLogicMediaOnInEvent(&logic_, 3000, &bad, sizeof(bad));
    auto names = [&] {
        KemMutexGuard hold(&f->renderer.namesLock);
        return f->renderer.displayNames;
    };
    EXPECT_EQ(names(), (std::map<std::string, std::string>{{"scip:ann@x.test", "Ann (host)"}}));
    ZivraClientInEventResetDisplayName reset{};
    snprintf(reset.participantUri, sizeof(reset.participantUri), "scip:ann@x.test");
    AppLogicMediaOnInEvent(&logic_, 3100, &reset, sizeof(reset));
    EXPECT_TRUE(names().empty());

    // Capture alarms from the encoder's records at full resolution: the frame-rate halvings
    // raise 2 (bandwidth) or 4 (CPU); neither clears them.
    struct Encode
    {
        bool bandwidthHalf, cpuHalf;
        bool alarm2, alarm4;
    };
    const Encode encodes[] = {{true, false, true, false}, {false, true, true, true}, {false, false, false, false}};
    for (const Encode& e : encodes)
    {
        KemAppEncodeParameters p{};
        p.width = 640, p.height = 360, p.rate = 30, p.upSquared = p.downSquared = 1, p.layers = 1;
        p.bandwidthHalfRate = e.bandwidthHalf;
        p.cpuHalfRate = e.cpuHalf;
        AppLogicCapturerCallback(&f->capturer, KemAppCapturerEventEncodeParameters, &p, &logic_);
        EXPECT_EQ(AppLogicAlarmRaised(&logic_, 2), e.alarm2);
        EXPECT_EQ(AppLogicAlarmRaised(&logic_, 4), e.alarm4);
    }
    EXPECT_EQ(out_.Records(ZIVRA_CLIENT_OUT_EVENT_ALARM_RAISED).size(), 2u);
    EXPECT_EQ(out_.Records(ZIVRA_CLIENT_OUT_EVENT_ALARM_CLEARED).size(), 1u);  // 2 went while 4 stayed
    EXPECT_EQ(out_.Records(ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED).size(), 1u); // then 4, the last

    // Without a camera there is no encode size or rate to report.
    ZivraClientRectangle encode{};
    EXPECT_EQ(AppLogicOnGuiRequest(101603, &encode, sizeof(encode), &logic_), 1u);
    ZivraClientRequestVideoFrameRateInfo rates{};
    EXPECT_EQ(AppLogicOnGuiRequest(101604, &rates, sizeof(rates), &logic_), 1u);

    // GET_PARTICIPANTS_LIMIT: the renderer's two figures and the tiles in use (the last limit set).
    ZivraClientRequestParticipantsLimit limits;
    memset(&limits, 0x5A, sizeof(limits));
    ASSERT_EQ(AppLogicOnGuiRequest(101502, &limits, sizeof(limits), &logic_), 0u);
    EXPECT_EQ(limits.tiles, 12u);
    EXPECT_EQ(limits.rendererLimit, logic_.media.participantsByBandwidth.load());

    // The minimum: 15 accepted, 16 refused.
    OnGuiSetMinParticipantsLimit(&logic_, 15);
    EXPECT_EQ(logic_.media.minParticipantsLimit.load(), 15u);
    OnGuiSetMinParticipantsLimit(&logic_, 16);
    EXPECT_EQ(logic_.media.minParticipantsLimit.load(), 15u);
}

// Statically watched participants: a camera of one added (twice) posts internal event 37 each
// time, one of another participant does not; the table keeps 128, replaces a participant's own
// entry and is emptied when the conference is cleared.
TEST_F(AppLogicMediaParticipants, AWatchedParticipantsCameraPostsEvent37EachTime)
{
    AppLogicStaticWatch watch{};
    snprintf(watch.participant, sizeof(watch.participant), "scip:ann@x.test");
    watch.parameters[0] = 7;
    ASSERT_TRUE(AppLogicMediaAddStaticWatch(&logic_, &watch));
    watch.parameters[0] = 8; // the same participant: replaced
    ASSERT_TRUE(AppLogicMediaAddStaticWatch(&logic_, &watch));
    kem_test::KemLogCapture log("debug@App");
    ASSERT_TRUE(conf_.CommandOk("change +scip:ann@x.test=Ann;video/1/cam +scip:bob@x.test=Bob;video/3/cam"));
    ASSERT_NO_FATAL_FAILURE(Join());
    ASSERT_TRUE(KemTestWaitUntil([&] { return Sources(ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED).size() == 2; }));
    ASSERT_TRUE(WaitParticipants({"Ann scip:ann@x.test", "Bob scip:bob@x.test"}));
    ASSERT_TRUE(conf_.CommandOk("change ~scip:ann@x.test=Ann;video/1/cam;video/5/front"));
    ASSERT_TRUE(KemTestWaitUntil([&] { return Sources(ZIVRA_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED).size() == 3; }));
    const char* received = "Received APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE";
    ASSERT_TRUE(KemTestWaitUntil([&] { return log.Containing(received).size() == 2; })) << Joined(log.Lines());
    EXPECT_EQ(log.Containing("being statically watched is added").size(), 2u);
    AppLogicStaticWatch found{};
    ASSERT_TRUE(AppLogicMediaFindStaticWatch(&logic_, "scip:ann@x.test", &found));
    EXPECT_EQ(found.parameters[0], 8u);
    EXPECT_FALSE(AppLogicMediaFindStaticWatch(&logic_, "scip:bob@x.test", &found));

    // 128 participants at most; an unterminated or empty one is refused.
    for (uint32_t i = 1; i < APP_LOGIC_MAX_STATIC_WATCHES; ++i)
    {
        snprintf(watch.participant, sizeof(watch.participant), "scip:p%u@x.test", i);
        ASSERT_TRUE(AppLogicMediaAddStaticWatch(&logic_, &watch)) << i;
    }
    snprintf(watch.participant, sizeof(watch.participant), "scip:one-more@x.test");
    EXPECT_FALSE(AppLogicMediaAddStaticWatch(&logic_, &watch));
    memset(watch.participant, 'a', sizeof(watch.participant));
    EXPECT_FALSE(AppLogicMediaAddStaticWatch(&logic_, &watch));
    watch.participant[0] = '\0';
    EXPECT_FALSE(AppLogicMediaAddStaticWatch(&logic_, &watch));

    ClearConferenceStatus(&logic_);
    EXPECT_FALSE(AppLogicMediaFindStaticWatch(&logic_, "scip:ann@x.test", &found));
}

// Private request 301800: the framework object's "Audio Debug" window opens on its own thread;
// request 102526 the call's statistics window; without their object nothing happens.
TEST_F(AppLogicMediaParticipants, DiagnosticWindowsOpenOnRequest)
{
    // The diagnostic windows open their own connection to the display the environment names.
    const char* saved = getenv("DISPLAY");
    const std::string previous = saved ? saved : "";
    setenv("DISPLAY", server_->Display().c_str(), 1);
    ZivraClientRequestPrivate show{301800, 0, nullptr, 0, 0};
    EXPECT_EQ(AppLogicOnGuiRequest(199999, &show, sizeof(show), &logic_), 0u);
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    AppLogicFramework* f = AppLogicMediaFramework(&logic_);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->audioDebugBuilt);
    EXPECT_FALSE(KemAudioDebugDialogIsOpen(&f->audioDebug));
    EXPECT_EQ(AppLogicOnGuiRequest(199999, &show, sizeof(show), &logic_), 0u);
    EXPECT_TRUE(KemTestWaitUntil([&] { return KemAudioDebugDialogIsOpen(&f->audioDebug); }));
    EXPECT_TRUE(KemTestWaitUntil([&] { return KemAudioDebugDialogGetWindowId(&f->audioDebug) != 0; }));
    DestroyKemAppObj(&logic_); // closes the open window with the object
    EXPECT_EQ(AppLogicMediaFramework(&logic_), nullptr);

    // Request 102526: the call's "Client Statistics" window, only with a participant.
    EXPECT_EQ(AppLogicOnGuiRequest(102526, nullptr, 0, &logic_), 0u);
    ASSERT_NO_FATAL_FAILURE(Join());
    KemAppParticipantHandle* participant = AppLogicMediaGetParticipant(&logic_);
    ASSERT_NE(participant, nullptr);
    EXPECT_FALSE(KemClientStatisticsDialogIsOpen(&(*participant)->statistics));
    EXPECT_EQ(AppLogicOnGuiRequest(102526, nullptr, 0, &logic_), 0u);
    EXPECT_TRUE(KemTestWaitUntil([&] { return KemClientStatisticsDialogGetWindowId(&(*participant)->statistics) != 0; }));
    if (saved)
        setenv("DISPLAY", previous.c_str(), 1);
    else
        unsetenv("DISPLAY");

}

// What the GUI and the manager tell of the user: the guest tag (flag 1 stores at most 19
// characters, cut before a split UTF-8 character; another flag clears it) that far-end camera
// control appends to a guest's name, the BindUser's language, the login type and the helper
// port's room-link flag.
TEST_F(AppLogicMediaParticipants, GuestTagLanguageLoginTypeAndRoomLinkFlag)
{
    auto setTag = [&](uint8_t flag, const std::string& tag) {
        ZivraClientPrivateRequestSetGuestTag r{};
        r.flag = flag;
        memcpy(r.tag, tag.data(), std::min(tag.size(), sizeof(r.tag)));
        ZivraClientRequestPrivate envelope{300718, 0, &r, (uint32_t)sizeof(r), 0};
        EXPECT_EQ(AppLogicOnGuiRequest(199999, &envelope, sizeof(envelope), &logic_), 0u);
        char out[20];
        AppLogicRequestGetGuestTag(&logic_, out);
        return std::string(out);
    };
    EXPECT_EQ(setTag(1, "(Guest)"), "(Guest)");
    EXPECT_EQ(setTag(1, std::string(20, 'g')), std::string(19, 'g'));
    EXPECT_EQ(setTag(1, std::string(18, 'g') + "\xC3\xA9"), std::string(18, 'g')) << "not half an e-acute";
    EXPECT_EQ(setTag(0, "(Guest)"), "");

    uint32_t language = 0x5A5A5A5A;
    ASSERT_EQ(AppLogicOnGuiRequest(101100, &language, 4, &logic_), 0u);
    EXPECT_EQ(language, 0u) << "no BindUser yet";
    logic_.account.userLanguage.store(18);
    ASSERT_EQ(AppLogicOnGuiRequest(101100, &language, 4, &logic_), 0u);
    EXPECT_EQ(language, 18u);

    uint32_t type = 4;
    ZivraClientRequestPrivate loginType{302525, 0, &type, 4, 0};
    ASSERT_EQ(AppLogicOnGuiRequest(199999, &loginType, sizeof(loginType), &logic_), 0u);
    EXPECT_EQ(logic_.account.loginType.load(), 4);
    uint8_t on = 1;
    ZivraClientRequestPrivate roomLinks{302401, 0, &on, 1, 0};
    ASSERT_EQ(AppLogicOnGuiRequest(199999, &roomLinks, sizeof(roomLinks), &logic_), 0u);
    EXPECT_EQ(logic_.account.helperPortRoomLinkEnabled.load(), 1u);
}

// Lecture mode with a presenter: another participant leaving changes nothing; the presenter's
// leaving empties the presenter (OUT 2802 with an empty name) and asks for the view without one.
TEST_F(AppLogicMediaParticipants, ThePresenterLeavingEndsThePresentersView)
{
    ASSERT_TRUE(conf_.CommandOk("change +scip:ann@x.test=Ann;video/1/cam +scip:bob@x.test=Bob;video/3/cam"));
    ASSERT_NO_FATAL_FAILURE(Join());
    ASSERT_TRUE(WaitParticipants({"Ann scip:ann@x.test", "Bob scip:bob@x.test"}));
    {
        KemMutexGuard hold(&logic_.account.lock);
        logic_.account.lectureModeOn = 1;
        snprintf(logic_.account.lecturePresenter, sizeof(logic_.account.lecturePresenter), "bob@x.test");
    }
    kem_test::KemLogCapture log("debug@App");
    ASSERT_TRUE(conf_.CommandOk("change -scip:ann@x.test"));
    ASSERT_TRUE(WaitParticipants({"Bob scip:bob@x.test"}));
    ASSERT_TRUE(conf_.CommandOk("change -scip:bob@x.test"));
    ASSERT_TRUE(KemTestWaitUntil([&] { return !out_.Records(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED).empty(); }));
    auto changed = out_.Records(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED);
    ASSERT_EQ(changed.size(), 1u) << "Ann's leaving changed nothing";
    ASSERT_FALSE(changed[0].empty());
    EXPECT_EQ(changed[0][0], 0) << "no presenter";
    EXPECT_EQ(log.Containing("Presenter is dropped").size(), 1u);
    EXPECT_TRUE(KemTestWaitUntil(
        [&] { return !log.Containing("Received APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW").empty(); }));
    KemMutexGuard hold(&logic_.account.lock);
    EXPECT_EQ(logic_.account.lecturePresenter[0], '\0');
    logic_.account.lectureModeOn = 0;
}

} // namespace

// fontconfig (the video windows' label font) keeps a few blocks from parsing its configuration
// files that it never frees.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

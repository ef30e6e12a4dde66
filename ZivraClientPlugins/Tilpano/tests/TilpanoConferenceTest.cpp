// The camera-control plug-in at the end of a conference call: two endpoints in processes of
// their own (kem-conf-client-peer --fecc) joined to the conference peer that plays the router.
// The far end (alice) sends camera-control conference messages; what bob's camera layer gets
// (his OUT 2101 lines) is handed, as the client's event distributor does, to the plug-in, which
// steers an in-memory V4L2 camera whose card name holds a multi-step model inside a longer name.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ZivraClientPlugins/Tilpano/CustomPluginOwner.h"
#include "ZivraPluginTestHost.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/confpeer/KemConferenceText.h"
#include "v4l2/PlatformV4l2Memory.h"
#include "tests/peers/KemTestPath.h"

extern "C" ZivraClientPlugin* PtcServerCreateIrpClassInstance(ZivraClientPluginHost* host);

namespace
{

struct Endpoint
{
    KemPeerCommandRunner r;
};

// "out 2101 URI CODE ID DATA" ("-" for an empty text) as the 520-byte record.
std::vector<uint8_t> RecordOf(const std::string& line)
{
    std::istringstream in(line);
    std::string out, number, uri, id, data;
    int code = -1;
    in >> out >> number >> uri >> code >> id >> data;
    ZivraClientCameraControlRecord r;
    std::memset(&r, 0, sizeof(r));
    std::snprintf(r.participantUri, sizeof(r.participantUri), "%s", uri.c_str());
    r.command = static_cast<uint32_t>(code);
    std::snprintf(r.commandId, sizeof(r.commandId), "%s", id == "-" ? "" : id.c_str());
    std::snprintf(r.commandData, sizeof(r.commandData), "%s", data == "-" ? "" : data.c_str());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof(r));
}

TEST(TilpanoConference, FarEndPansTheLocalCameraThroughThePlugin)
{
    PlatformV4l2MemoryReset();
    PlatformV4l2Use(PlatformV4l2Memory());
    PlatformV4l2MemoryDescription description;
    description.card = "Zivra Room PTZ Pro Camera 2"; // the multi-step model inside a longer name
    description.controls = PlatformV4l2MemoryPtzControls(100, 500, 100);
    PlatformV4l2MemoryDevice* camera = PlatformV4l2MemoryAdd(description);

    ZivraPluginTestHost host;
    const char* names[3] = {"Integrated Webcam", "Zivra Room PTZ Pro Camera 2", "Spare Camera"};
    for (int i = 0; i < 3; ++i)
        std::snprintf(host.configuration.cameraNames[i], 128, "%s", names[i]);
    host.configuration.cameraCount = 3;
    host.configuration.selectedCamera = 1;
    ZivraClientPlugin* plugin = PtcServerCreateIrpClassInstance(host.Host());
    EXPECT_EQ(host.configuration.feccEndpoint, 1u) << "Fecc Endpoint";

    KemPeerProcess router;
    Endpoint alice, bob;
    ASSERT_TRUE(router.Start(KEM_CONFERENCE_PEER, {"--transport", "UDP", "--fast"}));
    ASSERT_TRUE(router.CommandOk("change +scip:alice@x.test=Alice +scip:bob@x.test=Bob"));
    const std::string target = "scip:conf@127.0.0.1:" + std::to_string(router.port()) + ";transport=UDP";
    for (Endpoint* e : {&alice, &bob})
    {
        const std::string user = e == &alice ? "alice" : "bob";
        ASSERT_TRUE(e->r.p.Start(KEM_CONF_CLIENT_PEER, {"--transport", "UDP", "--user", user, "--fecc"}));
        ASSERT_EQ(e->r.Run("fecc-id " + user + "@x.test"), "1");
        ASSERT_EQ(e->r.Run("fecc-option endpoint 1"), "1");
        ASSERT_EQ(e->r.Run("fecc-init"), "1");
        ASSERT_EQ(e->r.Run("join " + target), "0");
        ASSERT_TRUE(e->r.p.WaitForLine("conference-joined"));
    }
    ASSERT_EQ(bob.r.Run("fecc-subscribe"), "1");

    // Alice pans bob's camera right: the router passes her conference message on to bob.
    const size_t mark = router.SeenCount();
    ASSERT_EQ(alice.r.Run("fecc-camera scip:bob@x.test 0"), "1");
    std::string relayed;
    ASSERT_TRUE(router.WaitForLineAfter(mark, "generic 1 ", " ConfMsg ", &relayed));
    const std::string content = relayed.substr(relayed.find(" ConfMsg ") + 9);
    ASSERT_TRUE(router.CommandOk("generic 2 ConfMsg " + content + " scip:alice@x.test"));
    const std::string line = "out 2101 scip:alice@x.test 0 - -";
    ASSERT_TRUE(bob.r.p.WaitForLine(line));
    EXPECT_FALSE(plugin->table->PostEvent(plugin, 2101, RecordOf(line).data(), 520, nullptr));

    std::vector<int32_t> pan;
    for (const auto& set : PlatformV4l2MemoryControlSets(camera))
        if (set.id == V4L2_CID_PAN_RELATIVE)
            pan.push_back(set.value);
    EXPECT_EQ(pan, (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0})) << "six steps, each followed by 0";
    EXPECT_EQ(host.Count("CONTROL_CAMERA -> Sending FECC command to camera: [Zivra Room PTZ Pro Camera 2]"), 1u);
    EXPECT_EQ(host.Count("ControlLogitechCamera Processing: [ZIVRA_CLIENT_CAMERA_CONTROL_PANRIGHT], BCC950: [0], CC3000e: [1]"), 1u);

    plugin->table->Stop(plugin);
    plugin->table->destroy(plugin);
    PlatformV4l2Use(nullptr);
    PlatformV4l2MemoryReset();
}

} // namespace

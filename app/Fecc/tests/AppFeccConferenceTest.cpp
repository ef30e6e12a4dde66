// The camera control's set-up on a real local participant: conference data reaches the
// module's conference client while the set-up is torn down and built again (the conference
// client is destructed only once nothing of the local participant is inside it).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "CsConfClient/KemCsConfClient.h"
#include "Os/testing/KemTestWait.h"
#include "Signaling/KemScipSignalingStack.h"
#include "app/Config/AppLog.h"
#include "app/Fecc/AppFecc.h"
#include "app/Fecc/AppFeccConference.h"
#include "tests/peers/participantpeer/KemParticipantNode.h"

namespace
{

// A camera table and a participant table from the router, and a text from another endpoint.
const std::string kNotify =
    "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
    "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>bob</AltId><CameraId>camera"
    "</CameraId><CameraName>Front</CameraName><CameraType>PTZ</CameraType><CameraControl>Camera Visca"
    "</CameraControl><CameraSource>1</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>"
    "scip:bob@x.test</ParticipantUri></Cameras></Updates></CameraTable><ParticipantTable><Full>true</Full><Updates>"
    "<Participants><InfoType>Add</InfoType><AltId>bob</AltId><EndpointId>e2</EndpointId><ParticipantUri>"
    "scip:bob@x.test</ParticipantUri><ClientType>Guest</ClientType><Clearance>None</Clearance><Job>None</Job>"
    "<VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>false</ShareBlocked>"
    "</Participants></Updates></ParticipantTable></ConfDataMessage>";
const std::string kText = "<ConfMsgMessage><Version>1.0.2</Version><MessageId>3</MessageId><TextMsg><Text>hi</Text>"
                          "<Broadcast>true</Broadcast></TextMsg></ConfMsgMessage>";

TEST(AppFeccConferenceThreads, ConferenceDataWhileTheSetUpComesAndGoes)
{
    AppLogCategory();
    ASSERT_TRUE(KemScipSignalingInitialize());
    ASSERT_TRUE(KemCsConfClientInitialize());
    KemTimerManager tm;
    ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
    std::atomic<uint32_t> outs{0};
    {
        KemParticipantNode node;
        ASSERT_TRUE(node.Start("UDP", "alice", [](const std::string&) {}));
        AppFeccLogic logic{};
        logic.data = &outs;
        logic.callState = [](void*) { return uint32_t(AppFeccCallJoined); };
        logic.localEndpointId = [](void*) { return "alice@x.test"; };
        logic.sendOutEvent = [](void* d, uint32_t, const void*, uint32_t) { ++*static_cast<std::atomic<uint32_t>*>(d); };
        logic.portalFeature = [](void*, uint32_t) { return true; };
        ASSERT_TRUE(AppFeccConfClientInit(&logic, node.participant(), nullptr, &tm, KemAllocatorGetDefault()));

        std::atomic<bool> stop{false};
        // The local participant's delivery: whatever its conference-data slot holds now.
        std::thread delivery([&] {
            while (!stop)
            {
                KemLocalParticipantCallbacks cb;
                {
                    KemMutexGuard g(&node.participant()->lock);
                    cb = node.participant()->callbacks;
                }
                if (cb.conferenceGenericData)
                {
                    cb.conferenceGenericData(node.participant(), nullptr, "ConfData", kNotify.c_str(), nullptr);
                    cb.conferenceGenericData(node.participant(), "scip:bob@x.test", "ConfMsg", kText.c_str(), nullptr);
                }
            }
        });
        std::thread reader([&] {
            ZivraClientParticipantDetails d{};
            snprintf(d.uri, sizeof d.uri, "scip:bob@x.test");
            while (!stop)
            {
                AppFeccFillParticipantsDetailsFromUri(d.uri, &d, 1);
                AppFeccSendBroadcastTextMessage("hello");
            }
        });
        for (int round = 0; round < 10; ++round)
        {
            const uint32_t before = outs;
            // Both threads run into the set-up of this round before it goes.
            EXPECT_TRUE(KemTestWaitUntil([&] { return outs > before + 4; }));
            AppFeccConfClientUninit();
            ASSERT_TRUE(AppFeccConfClientInit(&logic, node.participant(), nullptr, &tm, KemAllocatorGetDefault()));
        }
        stop = true;
        delivery.join();
        reader.join();
        AppFeccConfClientUninit();
    }
    KemTimerManagerDestruct(&tm);
    KemCsConfClientUninitialize();
    KemScipSignalingUninitialize();
}

} // namespace

// Conference data: the message layer (exact documents, every item kind round-tripped byte for
// byte with unknown content and checked by libxml2 and expat, participant value texts) and the
// tables' own cases (empty full tables, failing items, replacement, ownership, recorder
// counters, router orderings, participant uniqueness).
#include <gtest/gtest.h>

#include <string>

#include "Cs/confdata/KemCsConfData.h"
#include "Cs/confdata/tests/KemCsConfDataTestSupport.h"
#include "Cs/transport/tests/KemCsXmlReaders.h"
#include "Os/KemClock.h"
#include "Os/KemLog.h"
#include "Os/testing/KemLogCapture.h"

namespace
{

using namespace kem_conf_data_test;
using kem_cs_test::ExpectReadersAgree;
using kem_test::KemLogCapture;

const std::string kOpen = "<KemCsConfDataParser:ConfDataMessage xmlns:KemCsConfDataParser=\""
                          "http://www.zivra.example/ns/KemCsConfDataParser.xsd\">";
const std::string kClose = "</KemCsConfDataParser:ConfDataMessage>";

std::string Written(const std::string& type, const std::string& tables, uint32_t id = 1)
{
    return kOpen + "<Version>1.0.1.0</Version><MessageId>" + std::to_string(id) + "</MessageId><MessageType>" + type +
           "</MessageType>" + tables + kClose;
}

std::string Encode(const KemCsConfDataParserMessage* m)
{
    KemString out;
    if (!KemCsConfDataMessageEncodeToXml(&out, m))
        return "<unwritable>";
    std::string text = KemStringGetCStr(&out);
    KemStringDestruct(&out);
    return text;
}

std::string RoundTrip(const std::string& text)
{
    KemCsConfDataParserMessage* m = KemCsConfDataMessageDecode(text.data(), uint32_t(text.size()));
    if (!m)
        return "<unreadable>";
    std::string out = Encode(m);
    KemCsConfDataMessageDelete(m);
    return out;
}

class ConfDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemCsConfDataInitialize());
        ASSERT_TRUE(KemCsConfDataConstruct(&data));
        KemClockConstruct(
            &clock, [](void* c) -> KemTime { return *static_cast<int64_t*>(c); }, &now);
        KemCsConfDataSetClock(&data, &clock);
    }
    void TearDown() override
    {
        KemCsConfDataDestruct(&data);
        KemCsConfDataUninitialize();
    }
    KemCsConfData data;
    int64_t now = 5000;
    KemClock clock;
};

const std::string kCameraItem = "<Cameras><InfoType>Add</InfoType><AltId>alice</AltId><CameraId>camera</CameraId>"
                                "<CameraName>Front</CameraName><CameraType>PTZ</CameraType><CameraControl>Camera "
                                "Visca</CameraControl><CameraSource>1</CameraSource><CameraStatus>Ready</CameraStatus>"
                                "<ParticipantUri>scip:alice@h</ParticipantUri></Cameras>";

std::string Cam(const char* kind, const char* alt, const char* id, const std::string& rest = "")
{
    return std::string("<Cameras><InfoType>") + kind + "</InfoType><AltId>" + alt + "</AltId><CameraId>" + id +
           "</CameraId>" + rest + "</Cameras>";
}
std::string FullCam(const char* kind, const char* alt, const char* id, const char* status = "Ready")
{
    return Cam(kind, alt, id,
               std::string("<CameraName>n</CameraName><CameraType>t</CameraType><CameraControl>Camera</CameraControl>"
                           "<CameraSource>s</CameraSource><CameraStatus>") +
                   status + "</CameraStatus><ParticipantUri>scip:" + alt + "@h</ParticipantUri>");
}
std::string CameraTable(bool full, const std::string& items)
{
    return std::string("<CameraTable><Full>") + (full ? "true" : "false") + "</Full><Updates>" + items +
           "</Updates></CameraTable>";
}

// ---- the message layer --------------------------------------------------------------------------

TEST_F(ConfDataTest, EveryItemKindRoundTripsWithUnknownContent)
{
    const std::string tables =
        "<SubInfo><Activate>true</Activate><Since>1</Since></SubInfo><OtherInfo><Note a=\"1\">x</Note></OtherInfo>"
        "<CameraTable><Full>true</Full><Updates>" +
        kCameraItem.substr(0, kCameraItem.size() - 10) + "<Zoomable>yes</Zoomable></Cameras></Updates></CameraTable>"
        "<RecorderTable><Full>false</Full><Updates><Recorders><InfoType>Change</InfoType><AltId>r</AltId>"
        "<RecorderId>1</RecorderId><RecorderStatus>Recording WebCasting</RecorderStatus></Recorders></Updates>"
        "</RecorderTable>"
        "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Add</InfoType><AltId>bob</AltId>"
        "<EndpointId>e1</EndpointId><ParticipantUri>scip:bob@h</ParticipantUri><UserId>bob &amp; co</UserId>"
        "<ClientType>Guest</ClientType><Clearance>Operator</Clearance><Job>Lecturer</Job><VideoBlocked>true"
        "</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>true</ShareBlocked></Participants>"
        "<Participants><InfoType>Remove</InfoType><AltId>carol</AltId></Participants></Updates></ParticipantTable>"
        "<RouterTable><Full>false</Full><Updates><Routers><InfoType>Add</InfoType><RouterId>r1</RouterId>"
        "<VideoBlockOnJoin><Indication>Active</Indication><Age>-5</Age></VideoBlockOnJoin><AudioOffOnJoin>"
        "<Indication>DC</Indication><Age>9223372036854775807</Age><Why>x</Why></AudioOffOnJoin></Routers></Updates>"
        "</RouterTable><Trailer></Trailer>";
    const std::string text = Written("Notify", tables, 4294967295u);
    ExpectReadersAgree(text);
    EXPECT_EQ(RoundTrip(text), text);
    for (const std::string& rewritten : kem_cs_test::LibXmlRewrites(text))
        EXPECT_EQ(RoundTrip(rewritten), text) << rewritten;
    for (const char* type : {"Pub", "Sub", "Other"})
        EXPECT_EQ(RoundTrip(Written(type, "")), Written(type, ""));
    // Enumeration texts outside their lists read as values outside them and are written empty.
    const std::string odd = Written("Shout", CameraTable(false, Cam("Sideways", "a", "1")));
    KemCsConfDataParserMessage* m = KemCsConfDataMessageDecode(odd.data(), uint32_t(odd.size()));
    ASSERT_TRUE(m);
    EXPECT_GT(KemCsConfDataMessageGetMessageType(m), uint32_t(KEMCSCONFDATAPARSERMESSAGETYPES_Other));
    EXPECT_EQ(Encode(m), Written("", CameraTable(false, Cam("", "a", "1"))));
    KemCsConfDataMessageDelete(m);
}

TEST_F(ConfDataTest, MessageTablesAndItems)
{
    KemCsConfDataParserMessage m;
    ASSERT_TRUE(KemCsConfDataMessageConstruct(&m, 12, KEMCSCONFDATAPARSERMESSAGETYPES_Pub));
    EXPECT_EQ(Encode(&m), Written("Pub", "", 12));
    {
        KemLogCapture log("error@KemCsConfData");
        const KemCsConfDataParserCameraListType* list = nullptr;
        bool full = true;
        EXPECT_FALSE(KemCsConfDataMessageGetCameraTableFull(&m, &full));
        EXPECT_EQ(log.Lines().size(), 0u);
        EXPECT_FALSE(KemCsConfDataMessageGetCameraTable(&m, &list));
        EXPECT_EQ(log.Count("ConfDataMessageGetCameraTable failed - no camera table in message."), 1u);
    }
    CameraList cameras;
    ASSERT_TRUE(KemCsConfDataMessageCameraListAdd(&cameras, KEMCSCONFDATAPARSERITEMTYPE_Add, "a", "1", "n", nullptr,
                                                  nullptr, nullptr, nullptr, ""));
    EXPECT_TRUE(KemCsConfDataMessageAddCameraTable(&m, true, &cameras));
    EXPECT_FALSE(KemCsConfDataMessageAddCameraTable(&m, false, &cameras));
    // Only AudioOffOnJoin, with age 0 written "0"; the client type outside the list as "Unknown".
    RouterList routers;
    const uint32_t cleared = KEMCSCONFDATAPARSERONJOINTYPE_Cleared;
    const uint32_t* indication[5] = {nullptr, nullptr, nullptr, nullptr, &cleared};
    const int64_t* age[5] = {};
    ASSERT_TRUE(KemCsConfDataMessageRouterListAdd(&routers, KEMCSCONFDATAPARSERITEMTYPE_Change, "r", indication, age));
    EXPECT_TRUE(KemCsConfDataMessageAddRouterTable(&m, false, &routers));
    ParticipantList participants;
    const uint32_t nine = 9, four = 4;
    ASSERT_TRUE(KemCsConfDataMessageParticipantListAdd(&participants, KEMCSCONFDATAPARSERITEMTYPE_Add, "p", "", "",
                                                       &nine, &four, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(KemCsConfDataMessageAddParticipantTable(&m, false, &participants));
    const std::string text = Encode(&m);
    EXPECT_EQ(text, Written("Pub",
                            "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>a</AltId>"
                            "<CameraId>1</CameraId><CameraName>n</CameraName></Cameras></Updates></CameraTable>"
                            "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Add</InfoType>"
                            "<AltId>p</AltId><UserId></UserId><ClientType>Unknown</ClientType><Clearance>Operator"
                            "</Clearance></Participants></Updates></ParticipantTable>"
                            "<RouterTable><Full>false</Full><Updates><Routers><InfoType>Change</InfoType><RouterId>r"
                            "</RouterId><AudioOffOnJoin><Indication>Cleared</Indication><Age>0</Age></AudioOffOnJoin>"
                            "</Routers></Updates></RouterTable>",
                            12));
    ExpectReadersAgree(text);
    KemCsConfDataParserMessageDestruct(&m);
    EXPECT_TRUE(KemCsConfDataMessageCameraListRemove(&cameras, 0));
    EXPECT_FALSE(KemCsConfDataMessageCameraListRemove(&cameras, 0));
    EXPECT_EQ(KemCsConfDataMessageCameraListGetSize(&cameras), 0u);
}

TEST_F(ConfDataTest, ParticipantValueTexts)
{
    struct Case
    {
        const char* text;
        uint32_t clientType, clearance, job;
    } cases[] = {
        {"Operator", 0, 4, 0}, {"control", 0, 0, 0}, {"", 0, 0, 0},      {"Control", 4, 0, 0},
        {"Guest", 1, 0, 0},    {"Admin", 0, 2, 0},   {"Lecturer", 0, 0, 1}, {"Moderator", 0, 3, 0},
    };
    for (const Case& c : cases)
    {
        KemString s;
        KemStringConstructCStr(&s, c.text, KemAllocatorGetDefault());
        EXPECT_EQ(KemCsConfDataParticipantTypeFromString(&s), c.clientType) << c.text;
        EXPECT_EQ(KemCsConfDataParticipantClearanceFromString(&s), c.clearance) << c.text;
        EXPECT_EQ(KemCsConfDataParticipantJobFromString(&s), c.job) << c.text;
        KemStringDestruct(&s);
    }
    EXPECT_STREQ(KemCsConfDataParticipantClearanceToString(4), "Operator");
    EXPECT_STREQ(KemCsConfDataParticipantJobToString(2), "Unknown");
}

// ---- the tables' cases -------------------------------------------------------------------------

TEST_F(ConfDataTest, FullAndPartialCameraTables)
{
    {
        Applied a(&data, DataDoc("Notify", CameraTable(false, FullCam("Add", "a", "1") + FullCam("Add", "b", "1"))));
        EXPECT_TRUE(a.changed);
    }
    struct Case
    {
        const char* what;
        std::string table;
        bool changed;
        bool full;
        std::vector<std::string> result;
        size_t left;
    } cases[] = {
        {"all items fail", CameraTable(false, Cam("Change", "x", "1") + Cam("Add", "a", "2") + Cam("Other", "a", "1")),
         false, false, {}, 2},
        {"remove of an absent entry", CameraTable(false, Cam("Remove", "zz", "9")), false, false, {}, 2},
        {"add over a key", CameraTable(false, FullCam("Add", "a", "1", "Error")), true, false,
         {"Add|a|1|n|t|Camera|s|Error|scip:a@h"}, 2},
        {"change failing, then applied",
         CameraTable(false, Cam("Change", "q", "1") + Cam("Change", "a", "1", "<CameraStatus>Error</CameraStatus>")),
         true, false, {"Change|a|1|-|-|-|-|Error|-"}, 2},
        {"pairs that join alike stay apart", CameraTable(false, FullCam("Add", "a-b", "c") + FullCam("Add", "a", "b-c")),
         true, false, {"Add|a-b|c|n|t|Camera|s|Ready|scip:a-b@h", "Add|a|b-c|n|t|Camera|s|Ready|scip:a@h"}, 4},
        {"empty full table", CameraTable(true, ""), true, true, {}, 0},
    };
    for (const Case& c : cases)
    {
        KemLogCapture log("all");
        Applied a(&data, DataDoc("Notify", c.table));
        EXPECT_EQ(a.changed, c.changed) << c.what;
        bool full = false;
        EXPECT_EQ(KemCsConfDataMessageGetCameraTableFull(&a.result, &full), c.changed) << c.what;
        EXPECT_EQ(full, c.full) << c.what;
        const KemCsConfDataParserCameraListType* list = nullptr;
        if (c.changed)
        {
            ASSERT_TRUE(KemCsConfDataMessageGetCameraTable(&a.result, &list));
            EXPECT_EQ(Lines(list), c.result) << c.what;
        }
        EXPECT_EQ(ReadTables(&data).cameras.size(), c.left) << c.what;
        if (std::string(c.what) == "all items fail")
        {
            EXPECT_EQ(log.Count("ConfDataCameraDataRecvdNotify: Unknown item type in camera 2 information, skipping."),
                      1u);
            EXPECT_EQ(log.Count("ConfDataCameraDataRecvdNotify: Could not add camera 1 to table, skipping."), 1u);
        }
    }
    // A message without a camera table leaves it and adds none to the result.
    Applied none(&data, DataDoc("Notify", ""));
    EXPECT_FALSE(none.changed);
}

TEST_F(ConfDataTest, OwnershipOfCameras)
{
    CameraList result;
    auto add = [&](const char* alt, const char* id, const char* uri, const char* focus) {
        return KemCsConfDataCameraDataAddWithResultList(&data.cameras, alt, id, uri, focus, "n", "t", "Camera", "s",
                                                        "Ready", &result);
    };
    ASSERT_TRUE(add("a", "1", "scip:a@h", nullptr));
    ASSERT_TRUE(add("a", "2", "scip:a@h", nullptr));
    ASSERT_TRUE(add("b", "1", "scip:b@h", "f1"));
    KemLogCapture log("warning@KemCsConfData");
    EXPECT_FALSE(KemCsConfDataCameraDataRemoveWithResultList(&data.cameras, "a", "1", "scip:z@h", nullptr, &result));
    EXPECT_EQ(log.Count("ConfDataCameraDataRemoveWithResultList: Camera remove request from wrong participantUri: a, 1."),
              1u);
    EXPECT_FALSE(KemCsConfDataCameraDataChangeWithResultList(&data.cameras, "b", "1", nullptr, "f2", "x", nullptr,
                                                             nullptr, nullptr, nullptr, &result));
    EXPECT_EQ(log.Count("ConfDataCameraDataChangeWithResultList: Camera change request from wrong focusId: b, 1."), 1u);
    // Without a focus id an indirect entry may be removed.
    CameraList cleared;
    ASSERT_TRUE(KemCsConfDataCameraDataClearWithResultList(&data.cameras, "scip:a@h", nullptr, &cleared));
    EXPECT_EQ(Lines(&cleared).size(), 2u);
    EXPECT_TRUE(KemCsConfDataCameraDataRemoveWithResultList(&data.cameras, "b", "1", nullptr, nullptr, &result));
    EXPECT_TRUE(ReadTables(&data).cameras.empty());
}

TEST_F(ConfDataTest, RecorderCountersAndStatusBits)
{
    struct Case
    {
        const char* status;
        uint32_t bits;
    } words[] = {{"", 0},
                 {"Recording", 0x2},
                 {"Rec", 0x2},
                 {"Recording  WebCasting", 0x6},
                 {"Paused Error", 0x9},
                 {"Streaming", 0xFFFFFFF0u},
                 {"recording", 0xFFFFFFF0u}};
    for (const Case& c : words)
        EXPECT_EQ(KemCsConfDataRecorderStatusFlags(c.status), c.bits) << c.status;
    RecorderList result;
    auto add = [&](const char* id, const char* status) {
        return KemCsConfDataRecorderDataAddWithResultList(&data.recorders, "r", id, "scip:r@h", nullptr, "n", "t", "c",
                                                          "s", status, &result);
    };
    ASSERT_TRUE(add("1", "Recording"));
    ASSERT_TRUE(add("2", "Recording WebCasting"));
    ASSERT_TRUE(add("3", "Streaming"));
    EXPECT_EQ(data.recorders.recordingCount, 2u);
    EXPECT_EQ(data.recorders.webcastingCount, 1u);
    ASSERT_TRUE(KemCsConfDataRecorderDataChangeWithResultList(&data.recorders, "r", "1", nullptr, nullptr, nullptr,
                                                              nullptr, nullptr, nullptr, "Paused", &result));
    EXPECT_EQ(data.recorders.recordingCount, 1u);
    ASSERT_TRUE(add("2", "Paused"));
    EXPECT_EQ(data.recorders.recordingCount, 0u);
    EXPECT_EQ(data.recorders.webcastingCount, 0u);
    Applied a(&data, DataDoc("Notify", "<RecorderTable><Full>true</Full><Updates></Updates></RecorderTable>"));
    EXPECT_TRUE(a.changed);
    EXPECT_TRUE(ReadTables(&data).recorders.empty());
}

std::string RouterItem(const char* kind, const char* id, const std::string& policies)
{
    return std::string("<Routers><InfoType>") + kind + "</InfoType><RouterId>" + id + "</RouterId>" + policies +
           "</Routers>";
}
std::string Policy(const char* name, const char* indication, int64_t age)
{
    return std::string("<") + name + "><Indication>" + indication + "</Indication><Age>" + std::to_string(age) +
           "</Age></" + name + ">";
}
std::string AllPolicies(const char* video, int64_t age)
{
    return Policy("VideoBlockOnJoin", video, age) + Policy("AudioBlockOnJoin", "Active", age) +
           Policy("ShareBlockOnJoin", "DC", age) + Policy("VideoOffOnJoin", "Cleared", age) +
           Policy("AudioOffOnJoin", "Active", age);
}
std::string FourPolicies()
{
    return Policy("VideoBlockOnJoin", "Active", 0) + Policy("AudioBlockOnJoin", "Active", 0) +
           Policy("ShareBlockOnJoin", "DC", 0) + Policy("VideoOffOnJoin", "Cleared", 0);
}
std::string RouterTable(const std::string& items, bool full = false)
{
    return std::string("<RouterTable><Full>") + (full ? "true" : "false") + "</Full><Updates>" + items +
           "</Updates></RouterTable>";
}

std::vector<std::string> Order(const KemConfDataLists* t, uint32_t policy)
{
    std::vector<std::string> out;
    for (const KemCsConfDataPolicyPlace& p : t->orderings[policy])
        out.push_back(KemStringGetCStr(&p.router->routerId));
    return out;
}

TEST_F(ConfDataTest, RouterPoliciesAndOrderings)
{
    KemLogCapture log("warning@KemCsConfData");
    // The four-policy Add fails alone; equal set times keep the router entered first ahead; a
    // negative age counts as 0.
    Applied first(&data, DataDoc("Notify", RouterTable(RouterItem("Add", "r1", AllPolicies("Active", 100)) +
                                                       RouterItem("Add", "bad", FourPolicies()) +
                                                       RouterItem("Add", "r2", AllPolicies("Active", 100)) +
                                                       RouterItem("Add", "r3", AllPolicies("Cleared", -7)))));
    EXPECT_EQ(log.Count("ConfDataRouterDataRecvdNotify: Could not add router 1 to table, skipping."), 1u);
    EXPECT_EQ(Order(&data.routers, KemCsConfDataPolicyVideoBlock), (std::vector<std::string>{"r3", "r1", "r2"}));
    EXPECT_TRUE(Order(&data.routers, KemCsConfDataPolicyShareBlock).empty());
    const KemCsConfDataRouter* r3 = KemCsConfDataRouterTableFind(&data.routers, "r3");
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->policies[0].age, 0);
    EXPECT_EQ(r3->policies[0].setTime, 5000);
    // A change to "DC" takes the router out of that ordering and is reported; a change with an
    // indication and no age sets the arrival time as set time, and goes behind equal times.
    now = 5100;
    Applied second(&data, DataDoc("Notify", RouterTable(RouterItem("Change", "r3", Policy("VideoBlockOnJoin", "DC", 0)) +
                                                        RouterItem("Change", "r1", Policy("VideoOffOnJoin", "Active",
                                                                                          200)))));
    const KemCsConfDataParserRouterListType* list = nullptr;
    ASSERT_TRUE(KemCsConfDataMessageGetRouterTable(&second.result, &list));
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"Change|r3|0/0|-/-|-/-|-/-|-/-", "Change|r1|-/-|-/-|-/-|1/200|-/-"}));
    EXPECT_EQ(Order(&data.routers, KemCsConfDataPolicyVideoBlock), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(Order(&data.routers, KemCsConfDataPolicyVideoOff), (std::vector<std::string>{"r3", "r2", "r1"}));
    RouterList result;
    const uint32_t active = 1;
    const uint32_t* indication[5] = {nullptr, &active, nullptr, nullptr, nullptr};
    ASSERT_TRUE(KemCsConfDataRouterDataChangeWithResultList(&data.routers, "r2", nullptr, indication, nullptr, &result));
    EXPECT_EQ(KemCsConfDataRouterTableFind(&data.routers, "r2")->policies[1].setTime, 5100);
    EXPECT_EQ(Order(&data.routers, KemCsConfDataPolicyAudioBlock), (std::vector<std::string>{"r2", "r3", "r1"}));
    // A router held for a focus: removing it without that focus fails; clearing needs a focus.
    const int64_t zero = 0;
    const int64_t* ages[5] = {&zero, &zero, &zero, &zero, &zero};
    const uint32_t* all[5] = {&active, &active, &active, &active, &active};
    ASSERT_TRUE(KemCsConfDataRouterDataAddWithResultList(&data.routers, "rf", "f1", all, ages, &result));
    EXPECT_FALSE(KemCsConfDataRouterDataRemoveWithResultList(&data.routers, "rf", nullptr, &result));
    EXPECT_EQ(log.Count("ConfDataRouterDataRemoveWithResultList: Router remove request with NULL focusId: rf."), 1u);
    EXPECT_FALSE(KemCsConfDataRouterDataClearWithResultList(&data.routers, nullptr, &result));
    EXPECT_TRUE(KemCsConfDataRouterTableFind(&data.routers, "rf"));
    Applied byFocus(&data, DataDoc("Notify", RouterTable("", true)), "f1");
    EXPECT_FALSE(KemCsConfDataRouterTableFind(&data.routers, "rf"));
    EXPECT_TRUE(KemCsConfDataRouterTableFind(&data.routers, "r1"));
}

std::string Part(const char* kind, const char* alt, const std::string& rest)
{
    return std::string("<Participants><InfoType>") + kind + "</InfoType><AltId>" + alt + "</AltId>" + rest +
           "</Participants>";
}
std::string Whole(const char* endpoint, const char* uri, bool job = true)
{
    return std::string("<EndpointId>") + endpoint + "</EndpointId><ParticipantUri>" + uri +
           "</ParticipantUri><UserId>alice.smith</UserId><ClientType>Guest</ClientType><Clearance>Owner</Clearance>" +
           (job ? "<Job>None</Job>" : "") +
           "<VideoBlocked>false</VideoBlocked><AudioBlocked>true</AudioBlocked><ShareBlocked>false</ShareBlocked>";
}
std::string ParticipantTable(const std::string& items)
{
    return "<ParticipantTable><Full>false</Full><Updates>" + items + "</Updates></ParticipantTable>";
}

TEST_F(ConfDataTest, ParticipantUniquenessAndChanges)
{
    KemLogCapture log("debug@KemCsConfData");
    KemLogSetObfuscationMode(1);
    Applied a(&data, DataDoc("Notify", ParticipantTable(Part("Add", "a", Whole("e1", "scip:a@h")) +
                                                        Part("Add", "b", Whole("e1", "scip:b@h")) +
                                                        Part("Add", "c", Whole("e3", "scip:a@h")) +
                                                        Part("Add", "d", Whole("e4", "scip:d@h", false)) +
                                                        Part("Add", "a", Whole("e1", "scip:a2@h")))));
    KemLogSetObfuscationMode(0);
    EXPECT_EQ(log.Count("KemCsConfDataParticipantDataAddWithResultList: Error adding participant: b."), 1u);
    EXPECT_EQ(log.Count("KemCsConfDataParticipantDataAddWithResultList: Error adding participant: c."), 1u);
    EXPECT_EQ(log.Count("ConfDataParticipantDataRecvdNotify: Could not add participant 3 to table, skipping."), 1u);
    EXPECT_EQ(log.Count("Participant already exists, replacing: a."), 1u);
    EXPECT_EQ(log.Count("alice.smith"), 0u);
    EXPECT_EQ(log.Count("Participant added: a, e1, "), 2u);
    EXPECT_EQ(ReadTables(&data).participants, (std::vector<std::string>{"Add|a|e1|alice.smith|1|1|0|0|1|0|scip:a2@h"}));
    // A change carries only clearance, job and the blocked flags, reported again when equal.
    Applied b(&data, DataDoc("Notify", ParticipantTable(Part("Change", "a",
                                                             "<ClientType>Control</ClientType><Clearance>Operator"
                                                             "</Clearance><AudioBlocked>true</AudioBlocked>"))));
    const KemCsConfDataParserParticipantListType* list = nullptr;
    ASSERT_TRUE(KemCsConfDataMessageGetParticipantTable(&b.result, &list));
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"Change|a|-|-|-|4|-|-|1|-|-"}));
    EXPECT_EQ(ReadTables(&data).participants, (std::vector<std::string>{"Add|a|e1|alice.smith|1|4|0|0|1|0|scip:a2@h"}));
    // An add without a user id has an empty one, written in its result item.
    Applied c(&data, DataDoc("Notify", ParticipantTable(Part("Add", "n",
                                                             "<EndpointId>e9</EndpointId><ParticipantUri>scip:n@h"
                                                             "</ParticipantUri><ClientType>None</ClientType><Clearance>"
                                                             "None</Clearance><Job>Lecturer</Job><VideoBlocked>false"
                                                             "</VideoBlocked><AudioBlocked>false</AudioBlocked>"
                                                             "<ShareBlocked>false</ShareBlocked>"))));
    ASSERT_TRUE(KemCsConfDataMessageGetParticipantTable(&c.result, &list));
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"Add|n|e9||0|0|1|0|0|0|scip:n@h"}));
}

TEST_F(ConfDataTest, StatusTextsAndTheRouterTableStorage)
{
    const char* texts[] = {"", "Ready", "Privacy", "Locked", "Error", "Unknown", "Unknown"};
    for (uint32_t v = 0; v < 7; ++v)
    {
        KemString s;
        ASSERT_TRUE(KemCsConfDataCameraStatusConstructString(&s, v, KemAllocatorGetDefault()));
        EXPECT_STREQ(KemStringGetCStr(&s), texts[v]);
        EXPECT_EQ(KemCsConfDataCameraStatusFromString(texts[v]), v < 6 ? v : 5u);
        KemStringDestruct(&s);
    }
    EXPECT_EQ(KemCsConfDataCameraStatusFromString("ready"), 5u);
    KemConfDataLists lists;
    EXPECT_FALSE(KemConfDataListsConstruct(&lists, nullptr));
    ASSERT_TRUE(KemConfDataListsConstruct(&lists, KemAllocatorGetDefault()));
    RouterList result;
    const uint32_t active = 1;
    const int64_t age = 0;
    const uint32_t* indication[5] = {&active, &active, &active, &active, &active};
    const int64_t* ages[5] = {&age, &age, &age, &age, &age};
    ASSERT_TRUE(KemCsConfDataRouterDataAddWithResultList(&lists, "r", nullptr, indication, ages, &result));
    KemConfDataListsClear(&lists);
    EXPECT_FALSE(KemCsConfDataRouterTableFind(&lists, "r"));
    EXPECT_TRUE(lists.orderings[0].empty());
    ASSERT_TRUE(KemCsConfDataRouterDataAddWithResultList(&lists, "r", nullptr, indication, ages, &result));
    EXPECT_EQ(KemConfDataListsDestruct(&lists), 0);
}

} // namespace

namespace
{

// Outside input is bounded: too many items, too long a text, too deep a nesting or a missing
// required element refuse the document; items missing what they need fail alone, logged, and
// the rest is applied (a repeated key replaces the entry).
TEST_F(ConfDataTest, BadInputIsBounded)
{
    std::string many;
    for (uint32_t i = 0; i <= KEM_CS_CONF_DATA_MAX_ITEMS; ++i)
        many += Cam("Remove", "a", std::to_string(i).c_str());
    const std::string tooMany = DataDoc("Notify", CameraTable(false, many));
    EXPECT_FALSE(KemCsConfDataMessageDecode(tooMany.data(), uint32_t(tooMany.size())));
    const std::string longText =
        DataDoc("Notify", CameraTable(false, FullCam("Add", std::string(20000, 'x').c_str(), "1")));
    EXPECT_FALSE(KemCsConfDataMessageDecode(longText.data(), uint32_t(longText.size())));
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep = "<d>" + deep + "</d>";
    const std::string nested = DataDoc("Notify", "<OtherInfo>" + deep + "</OtherInfo>");
    EXPECT_FALSE(KemCsConfDataMessageDecode(nested.data(), uint32_t(nested.size())));

    KemLogCapture log("warning@KemCsConfData");
    const std::string noAltId = DataDoc(
        "Notify", CameraTable(false, "<Cameras><InfoType>Add</InfoType><CameraId>1</CameraId></Cameras>"));
    EXPECT_FALSE(KemCsConfDataMessageDecode(noAltId.data(), uint32_t(noAltId.size())));
    Applied a(&data, DataDoc("Notify", CameraTable(false, Cam("Add", "c", "1") + FullCam("Add", "a", "1") +
                                                              FullCam("Add", "a", "1", "Error") +
                                                              Cam("Add", "b", "2", "<CameraName>n</CameraName>"))));
    ASSERT_TRUE(a.decoded);
    EXPECT_EQ(log.Count("ConfDataCameraDataRecvdNotify: Could not add camera 0 to table, skipping."), 1u);
    EXPECT_EQ(log.Count("ConfDataCameraDataRecvdNotify: Could not add camera 3 to table, skipping."), 1u);
    EXPECT_EQ(ReadTables(&data).cameras, (std::vector<std::string>{"Add|a|1|n|t|Camera|s|Error|scip:a@h"}));
}

} // namespace

// The portal request types end to end: every type from 1 to 85 made through the request
// layer against the test portal (tests/peers/portal), with its input, the portal's scripted
// answer, the values the portal decoded, and the payload it reports (size, path, fields) —
// one table, the download (2) in a test of its own; the types without a request (3, 34,
// 39, outside 1 to 85) refused at the call; time-out and the retry without the web
// proxy; a hundred mixed requests at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/PortalRequest/ZivraClientSoapPayloads.h"
#include "app/PortalRequest/tests/ZivraClientSoapTestLogic.h"
#include "app/Wpad/AppWpad.h"
#include "app/PortalRequest/tests/ZivraClientSoapNetworkTest.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

namespace
{

using In = ZivraClientPrivateSoapInEvent;

// The ampersand in this name and the angle brackets in the room's must survive the trip through
// XML, since the tests compare the names read from the payload with these texts. Member is
// reported as entity type 1, Room as 2.
const char* const kEntity = "{\"entityID\": \"e1\", \"EntityType\": \"Member\", \"displayName\": \"Zoe & Bo\","
                            " \"extension\": \"100\", \"description\": \"d\", \"MemberStatus\": \"Online\"}";
const char* const kRoom = "{\"entityID\": \"r1\", \"EntityType\": \"Room\", \"displayName\": \"Blue <room>\","
                          " \"extension\": \"200\", \"description\": \"d\"}";

// Wraps bare JSON members into the object that overrides parts of the portal's answer. The caller
// passes no outer braces: a member "total": 2 becomes "values": {"total": 2}.
std::string Values(const std::string& members) { return "\"values\": {" + members + "}"; }
// The total is free of the two entities listed. List(25) stands for a first page of a longer
// result: the payload must then say total 25 and count 2.
std::string List(int total) { return Values("\"total\": " + std::to_string(total) + ", \"Entity\": [" + kEntity + ", " + kRoom + "]"); }

struct Answer
{
    std::string element;
    std::string rest; // JSON members after the element (may be empty)
};

// One row of the table that Cases builds and EveryTypeAgainstThePortal runs. The row holds all
// that differs between types; type, tag, size and number of reports are checked by the loop.
struct TypeCase
{
    int32_t type;
    // May be null; the record then keeps only its type and tag, with the rest zero.
    std::function<void(In&)> input;
    std::vector<Answer> scripts;
    uint32_t event;      // the report's event number; 0: none expected
    uint32_t size;       // its size
    // Zero expects the request's own type and a positive value another one: 6 is reported as 5, 14
    // as 13 and 19 as 18. A negative value marks events whose payload does not start with type and
    // tag, so neither is compared.
    int32_t reportedAs;  // the payload's type (0: the request's)
    const char* request; // the element whose decoded values are checked (null: none)
    // Null while request is set means that the element must arrive but its values are not
    // compared.
    const char* values;  // those values as the portal prints them
    std::function<void(const std::vector<uint8_t>&, ZivraClientSoapTestLogic&)> check;
};

// Reads the bytes in place without looking at their number, so the payload size must be checked
// first. The reference points into the vector and is good only while that vector lives.
template <typename P> const P& As(const std::vector<uint8_t>& bytes) { return *reinterpret_cast<const P*>(bytes.data()); }
// Copies the four bytes, so the offset need not be aligned. A payload too short for the word gives
// 0, which is why a check for 0 means something only after the size has been checked.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t w = 0;
    if (bytes.size() >= offset + 4)
        memcpy(&w, bytes.data() + offset, 4);
    return w;
}

// Both texts go into the JSON as they are, so they must hold no quote or backslash. The result
// serves as the rest of an Answer.
std::string FaultScript(const char* text, const char* detail)
{
    return std::string("\"fault\": \"") + text + "\", \"detail\": \"" + detail + "\"";
}

void Copy(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text); }
// The field must be an array, because sizeof gives its capacity; with a pointer it would give the
// pointer's size. A text that is too long is cut and still terminated. Passing c_str() of a
// temporary string works, as the temporary lives until the whole expression ends.
#define SET(field, text) Copy(field, sizeof(field), text)

// Runs each request over a real connection to a portal process. A test scripts the answers with
// ScriptAll, sends with Make, which returns once the request has ended, and then compares the
// reported events with what the portal printed.
class ZivraClientSoapRequestTypesTest : public ZivraClientSoapOverNetwork<ZivraClientSoapLogicFixture>
{
protected:
    void SetUp() override
    {
        ZivraClientSoapOverNetwork::SetUp();
        // Must follow the base SetUp, which creates the HTTP stack.
        KemWinHttpStackSetTimeouts(http, 5000, 5000, 5000);
        // An ASSERT inside a helper leaves just that helper. This wrapper ends SetUp as well, so
        // no test goes on with the port of a portal that did not start.
        ASSERT_NO_FATAL_FAILURE(StartPortal({}, {}));
        address = "127.0.0.1:" + Port();
        ZivraClientSoapSetSavedPassword("pw");
    }
    // Replaces every scripted answer by these.
    void ScriptAll(const std::vector<Answer>& answers)
    {
        // The reset comes first, so no answer of an earlier case is left over. Script waits for
        // the portal's ok to each line, so all the answers are in place before a request is made.
        ASSERT_NO_FATAL_FAILURE(Script("{\"reset\": true}"));
        // The comma is added only with a non-empty rest, which keeps the line valid JSON: an empty
        // rest gives {"element": "LogOutRequest"}.
        for (const auto& a : answers)
            ASSERT_NO_FATAL_FAILURE(Script("{\"element\": \"" + a.element + "\"" + (a.rest.empty() ? "" : ", " + a.rest) + "}"));
    }
    // Makes the request and waits for its end; the events it reported.
    std::vector<ZivraTestEvent> Make(const In& in, ZivraClientSoapCallback callback = nullptr)
    {
        logic.ClearEvents();
        // Read before the call, because a quick request may end before the call returns, and
        // counting it here would make the wait look for one end too many.
        const size_t ended = logic.EndedSequences().size();
        // The test portal is plain http: the sign-in is told so (a bare host is asked over https).
        const std::string portal = in.requestType == 8 ? "http://" + address : address;
        // EXPECT rather than ASSERT, as gtest's fatal checks cannot be used in a function that
        // returns a value. After a failure the events so far are still returned.
        EXPECT_TRUE(ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, portal.c_str(), "ann", "pw", callback));
        EXPECT_TRUE(logic.WaitEnded(ended + 1));
        return logic.OutEvents();
    }
    // The requests the portal printed since the last call.
    std::string Requests()
    {
        // Takes the lines already there without waiting and drops those that do not begin with the
        // eight characters of "request ". Calling it and ignoring the result therefore clears the
        // portal's output.
        std::string all, line;
        while (portal.NextLine(&line, 0))
            if (line.compare(0, 8, "request ") == 0)
                all += line + "\n";
        return all;
    }

    std::string address;
};

In Input(int32_t type, uint32_t tag)
{
    In in;
    memset(&in, 0, sizeof(in));
    in.requestType = type;
    in.requestTag = tag;
    return in;
}

// Called once the portal is up, as type 81 carries the address in its own record. The table
// outlives this call, so its functions hold copies, of the address and of the local lambdas alike,
// and no references to locals.
std::vector<TypeCase> Cases(const std::string& portalAddress)
{
    // Looks at the result word alone, at byte 16; the loop has already compared type and tag.
    auto ok = [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&) { EXPECT_EQ(Word(p, 16), 1000u); };
    auto room = [](In& in) { SET(in.room.roomId, "r1"); };
    auto roomPin = [](In& in)
    {
        SET(in.room.roomId, "r1");
        SET(in.room.pin, "4321");
    };
    // One participant's control as the GUI writes it: the conference at 8, the participant at 137.
    auto participant = [](In& in)
    {
        // The lengths 3 and 5 include the terminating zero. The conference field takes bytes 8 to
        // 136, so the participant begins at 137; if that layout moved, the portal would decode
        // other identifiers than c1 and p<1>.
        memcpy(reinterpret_cast<char*>(&in) + 8, "c1", 3);
        memcpy(reinterpret_cast<char*>(&in) + 137, "p<1>", 5);
    };
    auto wide = [](In& in)
    {
        SET(in.conference.conferenceId, "c1");
        SET(in.conference.moderatorPin, "99");
    };
    auto search = [](In& in)
    {
        // The query holds an ampersand and quotes, so the request must be escaped properly to be
        // understood by the portal.
        in.search.start = 3;
        in.search.limit = 40; // cut to 32
        in.search.sortByExtension = 1;
        SET(in.search.query, "zo & \"bo\"");
    };
    auto entities = [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
    {
        // The total is the portal's figure and the count is the number of entities in this
        // payload. The slot after the last entity must begin with a zero byte, so that nothing
        // stray is read as a third one.
        const auto& s = As<ZivraClientSoapSearchPayload>(p);
        EXPECT_EQ(s.total, 25u);
        EXPECT_EQ(s.count, 2u);
        EXPECT_EQ(s.result, 1000u);
        EXPECT_STREQ(s.entities[0].displayName, "Zoe & Bo");
        EXPECT_EQ(s.entities[0].entityType, 1);
        EXPECT_STREQ(s.entities[1].displayName, "Blue <room>");
        EXPECT_EQ(s.entities[1].entityType, 2);
        EXPECT_EQ(s.entities[2].entityId[0], 0);
    };
    // Makes a check for one expected identifier. The returned lambda keeps the pointer, not the
    // text, so the argument must outlive the table, as a string literal does.
    auto entity = [](const char* id)
    {
        return [id](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
        {
            EXPECT_EQ(As<ZivraClientSoapEntityPayload>(p).result, 1000u);
            EXPECT_STREQ(As<ZivraClientSoapEntityPayload>(p).entity.entityId, id);
        };
    };
    const std::string one = Values(std::string("\"Entity\": ") + kEntity);
    const std::string roomEntity = Values(std::string("\"Entity\": ") + kRoom);
    const uint32_t P = ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP;
    // The rows run in this order against one logic, and the order matters: the contacts check of
    // type 22 expects the entry left by type 21 as well as its own. An Answer with an empty rest
    // leaves the content to the portal's defaults.
    return {
        {1, [](In& in) { in.clientVersion.clientType = 4; in.clientVersion.flag = 1; }, {{"ClientVersionRequest", ""}},
         P, 988, 0, "ClientVersionRequest", "{\"ClientType\": \"L\"}", // this platform's, whatever the input
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic& l)
         {
             // The two sides differ on purpose of the check: the input's client type 4 reaches the
             // logic, while the portal is sent the letter L. The flag of the input comes back in
             // the payload.
             const auto& v = As<ZivraClientSoapClientVersionPayload>(p);
             EXPECT_EQ(v.flag, 1);
             EXPECT_STREQ(v.currentTag, "4.1.0.7");
             EXPECT_STREQ(v.installerUri, "https://portal.example/installer.deb");
             EXPECT_EQ(l.clientType.load(), 4);
         }},
        {4, nullptr, {{"BrowserAccessKeyRequest", ""}}, P, 276, 0, "BrowserAccessKeyRequest", "{}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         { EXPECT_STREQ(As<ZivraClientSoapAccessKeyPayload>(p).accessKey, "bak-1"); }},
        {5, [](In& in) { SET(in.join.extension, "100"); SET(in.join.roomPin, "12"); }, {{"JoinConferenceRequest", ""}}, P,
         24, 0, "JoinConferenceRequest", "{\"PIN\": \"12\", \"extension\": \"100\"}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // This payload has 24 bytes, four more than the plain report; the extra word is the
             // kind of fault and stays 0 on success.
             EXPECT_EQ(As<ZivraClientSoapJoinPayload>(p).result, 1000u);
             EXPECT_EQ(As<ZivraClientSoapJoinPayload>(p).faultKind, 0u);
         }},
        {6, [](In& in) { SET(in.joinByName.displayName, "ZOE & bo"); }, {{"SearchRequest", List(2)}, {"JoinConferenceRequest", ""}},
         P, 24, 5, "JoinConferenceRequest", "{\"conferenceID\": \"e1\"}", ok},
        {7, [](In& in) { SET(in.startMyConference.referenceNumber, "ref-7"); }, {{"StartMyConferenceRequest", ""}}, P, 20, 0,
         "StartMyConferenceRequest", "{}", ok}, // the reference goes only at request level 2
        // The sign-in road reports its own events; its end (OUT 2302) once, then SIGNED_IN.
        {8, nullptr, {{"LinkEndpointRequest", one}, {"GetPortalFeaturesRequest", Values("\"PortalFeature\": [{\"feature\": \"OpusAudio\", \"enable\": true}]")}}, 2302, 4, -1, "LogInRequest",
         nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic& l)
         {
             // The end event carries a result of 0 for success. It must not be the last event:
             // 2303 has to come after it.
             EXPECT_EQ(Word(p, 0), 0u);
             EXPECT_EQ(l.OutEvents().back().event, 2303u);
         }},
        {9, [](In& in) { SET(in.logout.authToken, "tok"); SET(in.logout.userName, "ann"); }, {{"LogOutRequest", ""}}, P, 20,
         0, nullptr, nullptr, ok},
        {10, nullptr, {{"LinkEndpointRequest", one}}, P, 1184, 0, nullptr, nullptr, entity("e1")},
        // The browser-based link sends nothing: a failure reported, no exchange.
        {11, nullptr, {}, P, 20, 0, nullptr, nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&) { EXPECT_EQ(Word(p, 16), 1001u); }},
        {12, search, {{"SearchRequest", List(25)}}, P, 37280, 0, "SearchRequest", nullptr, entities},
        {13, [](In& in) { SET(in.search.entityId, "e9"); }, {{"SearchByEntityIDRequest", List(25)}}, P, 37280, 0,
         "SearchByEntityIDRequest", nullptr, entities},
        {14, nullptr, {{"SearchByEntityIDRequest", List(25)}}, P, 37280, 13, "SearchByEntityIDRequest", nullptr, entities},
        {15, [](In& in) { SET(in.search.entityId, "e9"); }, {{"GetEntityByEntityIDRequest", List(25)}}, P, 37280, 0,
         "GetEntityByEntityIDRequest", "{\"entityID\": \"e9\"}", entities},
        {16, search, {{"SearchMyContactsRequest", List(25)}}, P, 37280, 0, "SearchMyContactsRequest", nullptr, entities},
        {17, search, {{"SearchMyContactsRequest", List(25)}}, P, 37280, 0, "SearchMyContactsRequest", nullptr, entities},
        {18, [](In& in) { in.call.entityType = 3; SET(in.call.entityId, "sip:a@b"); }, {{"DirectCallRequest", ""}}, P, 20,
         0, "DirectCallRequest", "{\"invite\": \"sip:a@b\"}", ok},
        {19, [](In& in) { SET(in.joinByName.displayName, "blue <ROOM>"); }, {{"SearchRequest", List(2)}, {"DirectCallRequest", ""}},
         P, 20, 18, "DirectCallRequest", "{\"entityID\": \"r1\"}", ok},
        {20, nullptr, {{"MyAccountRequest", one}}, P, 1184, 0, "MyAccountRequest", "{}", entity("e1")},
        {21, [](In& in) { SET(in.call.entityId, "e1"); }, {{"AddToMyContactsRequest", ""}}, P, 20, 0,
         "AddToMyContactsRequest", "{\"entityID\": \"e1\"}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic& l)
         {
             // The cache entry's first number tells the change: 1 for the add here, 2 for the
             // removal in the next row.
             EXPECT_EQ(Word(p, 16), 1000u);
             EXPECT_EQ(l.contactsCache, (std::vector<std::pair<int32_t, std::string>>{{1, "e1"}}));
         }},
        {22, [](In& in) { SET(in.call.entityId, "e1"); }, {{"RemoveFromMyContactsRequest", ""}}, P, 20, 0,
         "RemoveFromMyContactsRequest", "{\"entityID\": \"e1\"}",
         [](const std::vector<uint8_t>&, ZivraClientSoapTestLogic& l)
         { EXPECT_EQ(l.contactsCache, (std::vector<std::pair<int32_t, std::string>>{{1, "e1"}, {2, "e1"}})); }},
        {23, [](In& in) { in.call.entityType = 1; SET(in.call.conferenceId, "c1"); SET(in.call.entityId, "e2"); },
         {{"InviteToConferenceRequest", ""}}, P, 20, 0, "InviteToConferenceRequest",
         "{\"conferenceID\": \"c1\", \"entityID\": \"e2\"}", ok},
        {24, [](In& in) { SET(in.participants.conferenceId, "c1"); in.participants.limit = 5; },
         {{"GetParticipantsRequest", List(9)}}, P, 45600, 0, "GetParticipantsRequest", nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // The scripted total of 9 is passed on, while the count is the two entities that
             // came. The room is second in the answer and must be second here, as the portal's
             // order is kept.
             const auto& s = As<ZivraClientSoapParticipantsPayload>(p);
             EXPECT_EQ(s.total, 9u);
             EXPECT_EQ(s.count, 2u);
             EXPECT_EQ(s.result, 1000u);
             EXPECT_STREQ(s.participants[1].entity.entityId, "r1");
         }},
        {25, [](In& in) { SET(in.createRoom.name, "Blue"); SET(in.createRoom.extension, "200"); },
         {{"CreateRoomRequest", roomEntity}}, P, 1184, 0, "CreateRoomRequest",
         "{\"extension\": \"200\", \"name\": \"Blue\"}", entity("r1")},
        {26, room, {{"DeleteRoomRequest", ""}}, P, 20, 0, "DeleteRoomRequest", "{\"roomID\": \"r1\"}", ok},
        {27, roomPin, {{"CreateRoomPINRequest", ""}}, P, 20, 0, "CreateRoomPINRequest",
         "{\"PIN\": \"4321\", \"roomID\": \"r1\"}", ok},
        {28, room, {{"RemoveRoomPINRequest", ""}}, P, 20, 0, "RemoveRoomPINRequest", "{\"roomID\": \"r1\"}", ok},
        // Lock and unlock of the current conference's room: its identifier is asked first.
        {29, [](In& in) { SET(in.room.pin, "77"); }, {{"GetConferenceIDRequest", ""}, {"LockRoomRequest", ""}}, P, 20, 0,
         "LockRoomRequest", "{\"moderatorPIN\": \"77\", \"roomID\": \"conf-1\"}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic& l)
         {
             EXPECT_EQ(Word(p, 16), 0u); // the combined result of a 200 answer
             // The loop leaves the logic without a conference for this type, so the identifier
             // must have come from the GetConferenceIDRequest answer. It was used as the roomID of
             // the lock and is kept in the logic too.
             EXPECT_EQ(l.ConferenceId(), "conf-1");
         }},
        {30, roomPin, {{"LockRoomRequest", ""}}, P, 20, 0, "LockRoomRequest", "{\"moderatorPIN\": \"4321\", \"roomID\": \"r1\"}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&) { EXPECT_EQ(Word(p, 16), 0u); }},
        {31, nullptr, {{"UnlockRoomRequest", FaultScript("You are not an owner of room", "")}}, P, 20, 0,
         "UnlockRoomRequest", "{\"roomID\": \"conf-1\"}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&) { EXPECT_EQ(Word(p, 16), 1010u); }},
        {32, roomPin, {{"UnlockRoomRequest", ""}}, P, 20, 0, "UnlockRoomRequest",
         "{\"moderatorPIN\": \"4321\", \"roomID\": \"r1\"}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&) { EXPECT_EQ(Word(p, 16), 0u); }},
        {33, participant, {{"LeaveConferenceRequest", ""}}, P, 20, 0, "LeaveConferenceRequest",
         "{\"conferenceID\": \"c1\", \"participantID\": \"p<1>\"}", ok},
        {35, participant, {{"MuteAudioRequest", ""}}, P, 20, 0, "MuteAudioRequest",
         "{\"conferenceID\": \"c1\", \"participantID\": \"p<1>\"}", ok},
        {36, participant, {{"UnmuteAudioRequest", ""}}, P, 20, 0, "UnmuteAudioRequest", nullptr, ok},
        {37, participant, {{"StartVideoRequest", ""}}, P, 20, 0, "StartVideoRequest", nullptr, ok},
        {38, participant, {{"StopVideoRequest", FaultScript("GeneralFault", "")}}, P, 20, 0, "StopVideoRequest",
         nullptr, [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // A fault answer arrives with HTTP status 500, seen at byte 8, while its text is
             // mapped to a result of its own at byte 16.
             EXPECT_EQ(Word(p, 16), 1007u);
             EXPECT_EQ(Word(p, 8), 500u);
         }},
        {40, room, {{"CreateRoomURLRequest", ""}}, P, 20, 0, "CreateRoomURLRequest", "{\"roomID\": \"r1\"}", ok},
        {41, room, {{"RemoveRoomURLRequest", ""}}, P, 20, 0, "RemoveRoomURLRequest", "{\"roomID\": \"r1\"}", ok},
        {42, [](In& in) { SET(in.password.newPassword, "n&w<pw>"); }, {{"UpdatePasswordRequest", ""}}, P, 20, 0,
         nullptr, nullptr, ok},
        {43, room, {{"CreateWebcastURLRequest", ""}}, P, 20, 0, "CreateWebcastURLRequest", "{\"roomID\": \"r1\"}", ok},
        {44, room, {{"RemoveWebcastURLRequest", ""}}, P, 20, 0, "RemoveWebcastURLRequest", "{\"roomID\": \"r1\"}", ok},
        {45, room, {{"GetWebcastURLRequest", Values("\"hasWebCastPIN\": true")}}, P, 280, 0, "GetWebcastURLRequest",
         "{\"roomID\": \"r1\"}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // The script sets the PIN flag alone; the address comes from the portal's default
             // answer.
             EXPECT_EQ(As<ZivraClientSoapAddressPinPayload>(p).result, 1000u);
             EXPECT_STREQ(As<ZivraClientSoapAddressPinPayload>(p).address, "https://cast.example/w");
             EXPECT_EQ(As<ZivraClientSoapAddressPinPayload>(p).hasPin, 1);
         }},
        {46, roomPin, {{"CreateWebcastPINRequest", ""}}, P, 20, 0, "CreateWebcastPINRequest",
         "{\"PIN\": \"4321\", \"roomID\": \"r1\"}", ok},
        {47, room, {{"RemoveWebcastPINRequest", ""}}, P, 20, 0, "RemoveWebcastPINRequest", "{\"roomID\": \"r1\"}", ok},
        {48, roomPin, {{"CreateModeratorPINRequest", ""}}, P, 20, 0, "CreateModeratorPINRequest",
         "{\"PIN\": \"4321\", \"roomID\": \"r1\"}", ok},
        {49, room, {{"RemoveModeratorPINRequest", ""}}, P, 20, 0, "RemoveModeratorPINRequest", "{\"roomID\": \"r1\"}", ok},
        {50, [](In& in) { in.conference.on = 1; }, {{"CreateScheduledRoomRequest", ""}}, P, 3300, 0,
         "CreateScheduledRoomRequest", "{\"setPIN\": true}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // The on field of the input becomes setPIN in the request, and the room's data comes
             // back in separate text fields.
             const auto& r = As<ZivraClientSoapScheduledRoomPayload>(p);
             EXPECT_EQ(r.result, 1000u);
             EXPECT_STREQ(r.extension, "5001");
             EXPECT_STREQ(r.pin, "1234");
             EXPECT_STREQ(r.inviteContent, "Join us");
             EXPECT_STREQ(r.roomUrl, "https://room.example/r");
         }},
        // The own room is not named: the portal takes the default.
        {51, [](In& in) { SET(in.room.roomId, "self-1"); }, {{"GetInviteContentRequest", Values("\"subject\": \"S\"")}}, P,
         3020, 0, "GetInviteContentRequest", "{}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // The room asked for is self-1, the same identifier the loop gives the logic as its
             // own entity, and this is why the request is expected to be empty.
             EXPECT_STREQ(As<ZivraClientSoapInviteContentPayload>(p).content, "Join us");
             EXPECT_STREQ(As<ZivraClientSoapInviteContentPayload>(p).subject, "S");
         }},
        {52, nullptr, {{"GetConferenceIDRequest", ""}}, P, 152, 0, "GetConferenceIDRequest", "{}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         { EXPECT_STREQ(As<ZivraClientSoapConferenceIdPayload>(p).conferenceId, "conf-1"); }},
        {53, [](In& in) { SET(in.authToken.endpointId, "EID-1"); }, {{"GenerateAuthTokenRequest", ""}}, P, 280, 0,
         nullptr, nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         { EXPECT_STREQ(As<ZivraClientSoapTextPayload>(p).text, "token-1"); }},
        {54, nullptr, {{"GetPortalFeaturesRequest", Values("\"PortalFeature\": [{\"feature\": \"OpusAudio\", \"enable\": true}, {\"feature\": \"NotKnownYet\", \"enable\": false}]")}}, P, 168, 0, "GetPortalFeaturesRequest", nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic& l)
         {
             const auto& f = As<ZivraClientPrivateSoapOutEventGetPortalFeatures_>(p);
             EXPECT_EQ(f.result, 1000u);
             ASSERT_EQ(f.featureCount, 1u); // a name the client does not know is not listed
             EXPECT_EQ(f.features[0].enabled, 1);
             EXPECT_EQ(l.userFeatures.load(), 1u); // kept as the user list
         }},
        // Asked without sign-in: reported, not kept.
        {55, [](In&) {}, {{"GetPortalFeaturesRequest", Values("\"PortalFeature\": [{\"feature\": \"OpusAudio\", \"enable\": true}, {\"feature\": \"NotKnownYet\", \"enable\": false}]")}}, P, 168, 0, "GetPortalFeaturesRequest", nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic& l)
         {
             // The loop sets userFeatures to 0 before each row, so the 1 kept by type 54 cannot be
             // mistaken for a value stored here, nor hide a missing one.
             EXPECT_EQ(As<ZivraClientPrivateSoapOutEventGetPortalFeatures_>(p).featureCount, 1u);
             EXPECT_EQ(l.userFeatures.load(), 0u);
         }},
        {56, [](In& in) { SET(in.joinIpc.localPart, "alice"); SET(in.joinIpc.domain, "ipc.example"); },
         {{"JoinIPCConferenceRequest", ""}}, P, 24, 0, "JoinIPCConferenceRequest",
         "{\"domain\": \"ipc.example\", \"localPart\": \"alice\"}", ok},
        // The guest road: its end once (stages and the join are its own suite's).
        {57, [](In& in) { SET(in.guestLogIn.roomKey, "KEY1"); SET(in.guestLogIn.guestName, "Gus"); },
         {{"GetPortalFeaturesRequest", Values("\"PortalFeature\": [{\"feature\": \"OpusAudio\", \"enable\": true}]")}}, 2302, 4, -1, "GuestJoinConferenceRequest", nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&) { EXPECT_EQ(Word(p, 0), 0u); }},
        // A signed-in user's room link: the open room is joined (ROOM_LINK stage 6).
        {58, [](In& in) { SET(in.roomLink.roomKey, "KEY9"); }, {{"GetEntityByRoomKeyRequest", roomEntity}}, 2305, 268, -1,
         "JoinConferenceRequest", "{\"conferenceID\": \"r1\"}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // This event has no type or tag: the word at byte 0 is the result and the word at
             // byte 4 the stage.
             EXPECT_EQ(Word(p, 0), 0u);
             EXPECT_EQ(Word(p, 4), 6u);
         }},
        {59, [](In& in) { SET(in.roomKey.roomKey, "k&1"); }, {{"GetEntityByRoomKeyRequest", roomEntity}}, P, 1184, 0,
         "GetEntityByRoomKeyRequest", "{\"roomKey\": \"k&1\"}", entity("r1")},
        {60, [](In& in) { in.clientVersion.clientType = 2; }, {{"ClientVersionRequest", ""}},
         ZIVRA_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER, 296, -1, "ClientVersionRequest", nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // In this event success is 0, not the 1000 of the private reports.
             const auto& v = As<ZivraClientOutEventClientVersionOnServer_>(p);
             EXPECT_EQ(v.result, 0);
             EXPECT_STREQ(v.currentTag, "4.1.0.7");
             EXPECT_STREQ(v.installerUri, "https://portal.example/installer.deb");
         }},
        // A 1,000-character banner arrives whole.
        {61, nullptr, {{"getLoginAndWelcomeBannerRequest", Values("\"loginBannerText\": \"" + std::string(1000, 'b') + "\"")}},
         P, 5144, 0, nullptr, nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // Compared as a whole string, so a banner cut short, or one with something added,
             // fails as well.
             EXPECT_EQ(As<ZivraClientPrivateSoapOutEventLoginWelcomeBanner_>(p).result, 1000u);
             EXPECT_EQ(std::string(As<ZivraClientPrivateSoapOutEventLoginWelcomeBanner_>(p).loginBanner), std::string(1000, 'b'));
         }},
        {62, room, {{"GetModeratorURLWithTokenRequest", ""}}, P, 280, 0, "GetModeratorURLWithTokenRequest",
         "{\"roomID\": \"r1\"}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         { EXPECT_STREQ(As<ZivraClientSoapAddressPinPayload>(p).address, "https://mod.example/m"); }},
        {63, room,
         {{"RoomAccessOptionsRequest",
           Values("\"RoomAccessOption\": [{\"accessOption\": \"roomURL\", \"value\": \"https://r\"}, {\"accessOption\": "
                  "\"extension\", \"value\": \"200\"}, {\"accessOption\": \"PIN\", \"value\": \"12\"}, "
                  "{\"accessOption\": \"dial-in-Number\", \"value\": \"+1 555\"}]")}},
         P, 320, 0, "RoomAccessOptionsRequest", "{\"roomID\": \"r1\"}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // The option's name picks the field, for example dial-in-Number goes to dialInNumber.
             // The answer lists the options in an order of its own.
             const auto& r = As<ZivraClientSoapRoomAccessPayload>(p);
             EXPECT_STREQ(r.roomUrl, "https://r");
             EXPECT_STREQ(r.extension, "200");
             EXPECT_STREQ(r.pin, "12");
             EXPECT_STREQ(r.dialInNumber, "+1 555");
         }},
        {64, [](In& in) { SET(in.conference.recorderPrefix, "rec"); in.conference.webcast = 1; },
         {{"StartRecordingRequest", ""}}, P, 20, 0, "StartRecordingRequest",
         "{\"conferenceID\": \"conf-1\", \"recorderPrefix\": \"rec\", \"webcast\": true}", ok},
        // Pause without a recorder: asked of the participants first.
        {65, [](In& in) { SET(in.conference.conferenceId, "c1"); }, {{"GetParticipantsRequest", Values("\"recorderID\": 5")}, {"PauseRecordingRequest", ""}},
         P, 20, 0, "PauseRecordingRequest", "{\"conferenceID\": \"c1\", \"recorderID\": 5}", ok},
        {66, [](In& in) { SET(in.conference.conferenceId, "c1"); in.conference.recorderId = 3; },
         {{"ResumeRecordingRequest", ""}}, P, 20, 0, "ResumeRecordingRequest",
         "{\"conferenceID\": \"c1\", \"recorderID\": 3}", ok},
        // No recorder in the conference: reported without the stop.
        {67, [](In& in) { SET(in.conference.conferenceId, "c1"); }, {{"GetParticipantsRequest", ""}}, P, 20, 0, nullptr,
         nullptr, [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&) { EXPECT_EQ(Word(p, 16), 1001u); }},
        {68, [](In& in) { SET(in.conference.conferenceId, "c1"); }, {{"GetParticipantsRequest", Values("\"recorderID\": 8")}},
         P, 156, 0, "GetParticipantsRequest", nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // The recorder is read from the participants answer, the same source that type 65
             // uses when its input names no recorder.
             EXPECT_EQ(As<ZivraClientSoapRecorderIdPayload>(p).result, 1000u);
             EXPECT_EQ(As<ZivraClientSoapRecorderIdPayload>(p).recorderId, 8u);
         }},
        {69, nullptr,
         {{"GetRecordingProfilesRequest",
           Values("\"total\": 2, \"recorder\": [{\"recorderPrefix\": \"a\", \"description\": \"A\"}, {\"recorderPrefix\": "
                  "\"b\"}]")}},
         P, 2072, 0, "GetRecordingProfilesRequest", "{}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // The second recorder is scripted without a description, and a missing member must
             // not keep the profile from being counted.
             const auto& r = As<ZivraClientSoapRecordingProfilesPayload>(p);
             EXPECT_EQ(r.profileCount, 2u);
             EXPECT_STREQ(r.profiles[0].description, "A");
             EXPECT_STREQ(r.profiles[1].recorderPrefix, "b");
         }},
        // Without a callback the prefix goes out as OUT 2710.
        {70, nullptr, {{"PortalPrefixRequest", ""}}, ZIVRA_CLIENT_OUT_EVENT_PORTAL_PREFIX, 24, -1, nullptr, nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic& l)
         {
             // The 24-byte event has no tag, so the row sets reportedAs to -1 and the loop
             // compares neither type nor tag.
             EXPECT_EQ(As<ZivraClientOutEventPortalPrefix_>(p).result, 1000u);
             EXPECT_STREQ(As<ZivraClientOutEventPortalPrefix_>(p).prefix, "77");
             for (const auto& e : l.OutEvents()) // no private event besides
                 EXPECT_NE(e.event, (uint32_t)ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP);
         }},
        {71, [](In& in) { in.conference.on = 1; }, {{"RaiseHandRequest", ""}}, P, 16, 0, "RaiseHandRequest", nullptr, nullptr},
        {72, [](In& in) { SET(in.endpointDetails.endpointId, "EID-1"); }, {{"SetEndpointDetailsRequest", ""}}, P, 20, 0,
         nullptr, nullptr, ok},
        {73, nullptr, {{"LogoutAllOtherSessionsRequest", ""}}, P, 20, 0, nullptr, nullptr, ok},
        {74, [](In& in) { SET(in.participants.conferenceId, "c1"); in.participants.limit = 32; }, {{"GetParticipantsRequest", List(2)}}, P, 45600, 0,
         "GetParticipantsRequest", nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         { EXPECT_EQ(As<ZivraClientSoapParticipantsPayload>(p).count, 2u); }},
        {75, nullptr, {{"GetChangePasswordHtmlUrlWithTokenRequest", Values("\"changePasswordHtmlUrlWithToken\": \"https://p/c?t=1\"")}},
         P, 280, 0, nullptr, nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             EXPECT_EQ(As<ZivraClientSoapTextPayload>(p).result, 1000u);
             EXPECT_STREQ(As<ZivraClientSoapTextPayload>(p).text, "https://p/c?t=1");
         }},
        {76, wide, {{"disconnectConferenceAllRequest", ""}}, P, 20, 0, "disconnectConferenceAllRequest",
         "{\"conferenceID\": \"c1\", \"moderatorPIN\": \"99\"}", ok},
        {77, [](In& in) { in.conference.on = 1; SET(in.conference.conferenceId, "c1"); },
         {{"muteAudioServerAllRequest", FaultScript("Conference is locked", "ConferenceLockedFault")}}, P, 24, 0,
         "muteAudioServerAllRequest", nullptr,
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         {
             // The on value of the input is repeated in the payload even when the portal refuses,
             // so the receiver can tell which switch failed.
             EXPECT_EQ(As<ZivraClientSoapSwitchPayload>(p).on, 1);
             EXPECT_EQ(As<ZivraClientSoapSwitchPayload>(p).result, 1005u) /* the mapped fault, not 1001 */
                 << Word(p, 4) << " " << Word(p, 8);
         }},
        {78, wide, {{"muteAudioClientAllRequest", ""}}, P, 20, 0, "muteAudioClientAllRequest", nullptr, ok},
        {79, [](In& in) { SET(in.conference.conferenceId, "c1"); }, {{"muteVideoServerAllRequest", ""}}, P, 24, 0,
         "muteVideoServerAllRequest", "{\"conferenceID\": \"c1\", \"muteState\": false}",
         [](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic&)
         { EXPECT_EQ(As<ZivraClientSoapSwitchPayload>(p).result, 1000u); }},
        {80, wide, {{"muteVideoClientAllRequest", ""}}, P, 20, 0, "muteVideoClientAllRequest", nullptr, ok},
        {81, [portalAddress](In& in) { SET(in.loginType.portalAddress, ("http://" + portalAddress).c_str()); }, {{"LogInTypeRequest", ""}},
         P, 284, 0, "LogInTypeRequest", "{}",
         [portalAddress](const std::vector<uint8_t>& p, ZivraClientSoapTestLogic& l)
         {
             // Success stores the reported login type in the logic as well, so the two must agree.
             const auto& t = As<ZivraClientPrivateSoapOutEventGetLoginType_>(p);
             EXPECT_EQ(t.result, 1000u);
             EXPECT_EQ(l.storedLoginType.load(), t.loginType);
         }},
        {82, [](In& in) { SET(in.conference.participantId, "42"); in.conference.on = 1; },
         {{"SilenceSpeakerServerRequest", ""}}, P, 20, 0, "SilenceSpeakerServerRequest",
         "{\"conferenceID\": \"conf-1\", \"participantID\": 42, \"silenceState\": 1}", ok},
        {83, [](In& in) { SET(in.conference.conferenceId, "c1"); in.conference.on = 1; },
         {{"SilenceSpeakerServerAllRequest", ""}}, P, 20, 0, "SilenceSpeakerServerAllRequest", nullptr, ok},
        {84, [](In& in) { SET(in.conference.conferenceId, "c1"); SET(in.conference.participantId, "7"); },
         {{"SilenceSpeakerServerRequest", ""}}, P, 20, 0, "SilenceSpeakerServerRequest", nullptr, ok},
        {85, [](In& in) { SET(in.conference.conferenceId, "c1"); }, {{"SilenceSpeakerServerAllRequest", ""}}, P, 20, 0,
         "SilenceSpeakerServerAllRequest", nullptr, ok},
    };
}

TEST_F(ZivraClientSoapRequestTypesTest, EveryTypeAgainstThePortal)
{
    // Makes self-1 the user's own room, which the row of type 51 relies on.
    logic.selfEntityId = "self-1";
    logic.callState = 6; // in a conference: the moderation types may run
    const std::vector<TypeCase> cases = Cases(address);
    // Raised before use, so the first row has 101 and each row a tag of its own. A report that
    // belonged to an earlier row would fail the tag check.
    uint32_t tag = 100;
    for (const TypeCase& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type));
        // Types that act on the current conference find it in the logic, or ask it (29).
        {
            // The lock guards state shared with the request threads. The inner braces release it
            // before the request is made.
            std::lock_guard<std::mutex> hold(logic.stateLock);
            logic.conferenceId = c.type == 29 ? "" : "conf-1";
        }
        ASSERT_NO_FATAL_FAILURE(ScriptAll(c.scripts));
        // Throws away what the rows before have printed, so the text added to a failed check shows
        // the requests of this row.
        Requests();
        ZivraClientSoapSetSavedPassword("pw"); // a new token (53) replaces it
        logic.userFeatures = 0;
        In in = Input(c.type, ++tag);
        if (c.input)
            c.input(in);
        const auto events = Make(in);
        if (c.request)
        {
            // The space after the element stays even when no values follow, so a longer element
            // name with the same beginning does not match. A full line looks like: request
            // LeaveConferenceRequest {"conferenceID": "c1", "participantID": "p<1>"}
            const std::string line = std::string("request ") + c.request + " " + (c.values ? c.values : "");
            const bool seen = c.values ? portal.WaitForLine(line, 5) : portal.WaitForLineWith(line, "", 5);
            EXPECT_TRUE(seen) << line << "\n" << Requests();
        }
        // The sign-in, guest and room-link rows may cause several events. Picking out the row's
        // own event number lets the next check ask for exactly one of it, whatever else was
        // reported.
        std::vector<ZivraTestEvent> reports;
        for (const auto& e : events)
            if (e.event == c.event)
                reports.push_back(e);
        ASSERT_EQ(reports.size(), 1u);
        const auto& p = reports[0].payload;
        // Has to come before the row's check, which casts the bytes to a structure. As an ASSERT
        // it leaves the test, so the rows after a failing one do not run.
        ASSERT_EQ(p.size(), c.size);
        if (c.reportedAs >= 0)
        {
            // For example, type 19 has 18 in its row and must report 18, type 20 has 0 there and
            // must report 20, and type 8 has -1 and does not get here.
            EXPECT_EQ((int32_t)Word(p, 0), c.reportedAs ? c.reportedAs : c.type);
            EXPECT_EQ(Word(p, 12), tag);
        }
        if (c.check)
            c.check(p, logic);
    }
}

} // namespace

namespace
{

TEST_F(ZivraClientSoapRequestTypesTest, TypesWithoutARequestAreRefusedAtTheCall)
{
    // 0, -1, 86, 88 and 1000 lie outside the range, while 3, 34 and 39 are gaps within it; all of
    // them must be refused in the same way.
    for (int32_t type : {0, -1, 3, 34, 39, 86, 88, 1000})
    {
        SCOPED_TRACE(type);
        kem_test::KemLogCapture log;
        const In in = Input(type, 1);
        EXPECT_FALSE(ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, address.c_str(), "ann", "pw", nullptr));
        EXPECT_EQ(log.Containing("Make Soap request for " + std::to_string(type) + " is not handled").size(), 1u);
    }
    // A download that is neither a download nor its cancel is dropped too.
    In in = Input(2, 1);
    // The download test uses action 6 to start a download and 4 to cancel one; 5 is neither, so
    // the call returns false although type 2 itself is known.
    in.download.action = 5;
    EXPECT_FALSE(ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, address.c_str(), "ann", "pw", nullptr));
    // Checked after all the refusals together: no thread was started, none ended and nothing was
    // reported.
    EXPECT_EQ(ZivraClientSoapActiveThreads(), 0u);
    EXPECT_TRUE(logic.EndedSequences().empty());
    EXPECT_TRUE(logic.OutEvents().empty());
}

TEST_F(ZivraClientSoapRequestTypesTest, SearchesByDisplayName)
{
    logic.callState = 6;
    // "Zoe Bond" starts with the name searched for but is not equal to it, so it must not be taken
    // as the match. Case, on the other hand, is ignored: in the table above "ZOE & bo" finds "Zoe
    // & Bo".
    const std::string other = "{\"entityID\": \"x\", \"EntityType\": \"Member\", \"displayName\": \"Zoe Bond\", "
                              "\"extension\": \"1\", \"description\": \"d\"}";
    struct Case
    {
        const char* name;
        int32_t type;
        // One entity is returned in each case. A total of 40 means that the name may still be
        // further on, which gives 1001; a total of 1 means that there is nothing more to look at,
        // which gives 1011.
        int total;  // the portal's total for one returned entity that does not match
        uint32_t result;
        int32_t reportedAs;
        bool callFailed; // the logic hears of a failed direct call
    } cases[] = {
        {"no match, more beyond the page", 6, 40, 1001, 5, false},
        {"no match and nothing more", 6, 1, 1011, 5, false},
        {"call: no match, nothing more", 19, 1, 1011, 18, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(ScriptAll({{"SearchRequest", Values("\"total\": " + std::to_string(c.total) +
                                                                    ", \"Entity\": [" + other + "]")}}));
        logic.ClearEvents();
        In in = Input(c.type, 5);
        SET(in.joinByName.displayName, "Zoe");
        const auto events = Make(in);
        ASSERT_EQ(events.size(), 1u);
        // A search that finds nobody is still reported as the action it was meant for, 5 for a
        // join and 18 for a call, although that request was never sent.
        EXPECT_EQ(Word(events[0].payload, 0), (uint32_t)c.reportedAs);
        EXPECT_EQ(Word(events[0].payload, 16), c.result);
        size_t failed = 0;
        // Adds 1 for each matching event, as the comparison yields a bool. The join cases must
        // count 0 and the call case 1.
        for (const auto& e : logic.InternalEvents())
            failed += e.event == APP_INTERNALEVENT_DIRECT_CALL_FAILED;
        EXPECT_EQ(failed, c.callFailed ? 1u : 0u);
    }
    // Only the search was sent.
    EXPECT_FALSE(portal.WaitForLineWith("request JoinConferenceRequest", "", 0));
    EXPECT_FALSE(portal.WaitForLineWith("request DirectCallRequest", "", 0));
}

TEST_F(ZivraClientSoapRequestTypesTest, AJoinByAnUnknownExtensionAsksThePrefixAgain)
{
    struct Case
    {
        const char* name;
        const char* conferenceId;
        const char* extension;
        const char* cachedPrefix;
        // The prefix is asked again when none is cached or when the extension begins with the
        // cached one: 7100 begins with 71 but not with 72. A join by conference identifier uses no
        // extension and leaves the prefix alone.
        int refreshes;
    } cases[] = {
        {"no prefix cached", "", "7100", "", 1},
        {"the extension starts with the prefix", "", "7100", "71", 1},
        {"another prefix", "", "7100", "72", 0},
        {"a join by conference identifier", "c1", "", "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same fault answers all four cases, so a difference in refreshes can come only from
        // the input and the cached prefix.
        ASSERT_NO_FATAL_FAILURE(ScriptAll({{"JoinConferenceRequest", FaultScript("Extension is invalid", "")}}));
        // The counter adds up over the cases, so it starts from 0 in each.
        logic.prefixRefreshes = 0;
        {
            std::lock_guard<std::mutex> hold(logic.stateLock);
            logic.portalPrefix = c.cachedPrefix;
        }
        In in = Input(5, 1);
        SET(in.join.conferenceId, c.conferenceId);
        SET(in.join.extension, c.extension);
        const auto events = Make(in);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(Word(events[0].payload, 16), 1024u);
        EXPECT_EQ(logic.prefixRefreshes.load(), c.refreshes);
    }
}

TEST_F(ZivraClientSoapRequestTypesTest, ThePrefixGoesToTheCallbackWhenThereIsOne)
{
    ASSERT_NO_FATAL_FAILURE(ScriptAll({{"PortalPrefixRequest", Values("\"prefix\": \"71\"")}}));
    static std::vector<uint8_t> s_payload;
    // A static keeps its content when the test is repeated in one process, so it is emptied first.
    s_payload.clear();
    const In in = Input(70, 9);
    const auto events = Make(in, [](void*, uint32_t event, const void* payload, uint32_t size)
                             {
                                 EXPECT_EQ(event, (uint32_t)ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP);
                                 s_payload.assign((const uint8_t*)payload, (const uint8_t*)payload + size);
                             });
    EXPECT_TRUE(events.empty()); // neither OUT 2710 nor the private event
    // The callback gets the 40-byte private payload, which has the tag at byte 12. The public
    // event that goes out without a callback has 24 bytes and no tag.
    ASSERT_EQ(s_payload.size(), 40u);
    EXPECT_EQ(As<ZivraClientSoapPortalPrefixPayload>(s_payload).result, 1000u);
    EXPECT_EQ(Word(s_payload, 12), 9u);
}

// The login type the portal reports is what the sign-in goes by (4: the smart-card service); a
// look-up that no portal answered (a port where nothing listens, as while an address is still
// being typed) leaves it as the last answer gave it.
TEST_F(ZivraClientSoapRequestTypesTest, OnlyAnAnsweredLoginTypeIsStored)
{
    // CAC is the answer that must be stored as login type 4. It gives the second look-up a known
    // value to leave in place.
    ScriptAll({{"LogInTypeRequest", "\"values\": {\"LogInType\": \"CAC\"}"}});
    In in = Input(81, 3);
    SET(in.loginType.portalAddress, ("http://" + address).c_str());
    Make(in);
    ASSERT_EQ(logic.storedLoginType.load(), 4);
    int closed = socket(AF_INET, SOCK_STREAM, 0); // bound, never listening: connections are refused
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which it
    // was.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(at);
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&at), &length), 0);
    // The port is in network byte order in the structure, so ntohs is needed before it is printed.
    SET(in.loginType.portalAddress, ("http://127.0.0.1:" + std::to_string(ntohs(at.sin_port))).c_str());
    const auto events = Make(in);
    // Closed only after the request has ended. As long as the socket holds the port, no other
    // process can start to listen there and answer.
    close(closed);
    ASSERT_EQ(events.size(), 1u);
    // The failure is still reported, once and with a result other than success; it just does not
    // reach the stored value.
    EXPECT_NE(As<ZivraClientPrivateSoapOutEventGetLoginType_>(events[0].payload).result, 1000u);
    EXPECT_EQ(logic.storedLoginType.load(), 4);
}

TEST_F(ZivraClientSoapRequestTypesTest, APortalThatNeverAnswersGivesTheTimeOut)
{
    // A TLS portal holds a plain connection open and never answers it.
    ASSERT_TRUE(pkiBuilt = pki.Build());
    // A second portal beside the fixture's own. Setting pkiBuilt above is what makes TearDown
    // remove the certificate files.
    KemPeerProcess silent;
    ASSERT_TRUE(silent.Start(KEM_PORTAL_PEER, {"--tls", pki.serverCert, pki.serverKey}));
    // Replaces the 5000 ms from SetUp. The connection succeeds, so it is the receive limit of 300
    // ms that ends the request.
    KemWinHttpStackSetTimeouts(http, 2000, 2000, 300);
    const std::string plain = "http://127.0.0.1:" + std::to_string(silent.port());
    In in = Input(12, 4);
    in.search.limit = 5;
    logic.ClearEvents();
    ASSERT_TRUE(ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, plain.c_str(), "ann", "pw", nullptr));
    ASSERT_TRUE(logic.WaitEnded(1));
    const auto events = logic.OutEvents();
    ASSERT_EQ(events.size(), 1u);
    // The payload keeps its full size on failure, the same as with a found list, so a receiver
    // need not handle a shorter one.
    ASSERT_EQ(events[0].payload.size(), 37280u);
    // No HTTP status ever arrived, so the time-out is reported in the status word as 408, with the
    // general failure 1001 as the result.
    EXPECT_EQ(Word(events[0].payload, 8), 408u);
    EXPECT_EQ(As<ZivraClientSoapSearchPayload>(events[0].payload).result, 1001u);
    EXPECT_EQ(As<ZivraClientSoapSearchPayload>(events[0].payload).count, 0u);
}

TEST_F(ZivraClientSoapRequestTypesTest, ADownloadIntoAFileReportsProgressAndTheEnd)
{
    char path[] = "/tmp/kem-request-download-XXXXXX";
    // mkstemp replaces the X characters in path, which is why path is an array and not a pointer
    // to a literal. The file is created by this call and closed again, as the download is given
    // just the name.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case
    {
        bool cut;
        // The state of the last report: 3 for a finished download, 5 for a failed one. Reports on
        // the way have state 2.
        int32_t state;
    } cases[] = {{false, 3}, {true, 5}};
    // The order gives the second case more to prove. The whole download leaves a file of 2,000,000
    // bytes at the path, and the cut one must end with no file there at all.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cut ? "cut" : "whole");
        ASSERT_NO_FATAL_FAILURE(ScriptAll({{"download", c.cut ? "\"cut\": true" : ""}}));
        In in = Input(2, 3);
        in.download.action = 6;
        // The last part of the address is the number of bytes the portal sends, checked against
        // the file size below.
        SET(in.download.url, ("http://" + address + "/download/2000000").c_str());
        SET(in.download.filePath, path);
        const auto events = Make(in);
        ASSERT_GE(events.size(), 2u);
        // Starts below zero, so a first progress of 0 passes.
        double last = -1;
        // Visits all reports but the last, which is the end. Writing i + 1 < size, not i < size -
        // 1, avoids the wrap of an unsigned size.
        for (size_t i = 0; i + 1 < events.size(); ++i)
        {
            ASSERT_EQ(events[i].payload.size(), sizeof(ZivraClientSoapDownloadPayload));
            const auto& p = As<ZivraClientSoapDownloadPayload>(events[i].payload);
            EXPECT_EQ(p.state, 2);
            if (!c.cut) // a cut transfer may be asked again by the stack
            {
                EXPECT_GE(p.progress, last);
            }
            last = p.progress;
        }
        const auto& end = As<ZivraClientSoapDownloadPayload>(events.back().payload);
        EXPECT_EQ(end.state, c.state);
        EXPECT_EQ(end.file, nullptr); // closed before the end is reported
        EXPECT_STREQ(end.filePath, path);
        struct stat st;
        if (c.cut)
        {
            // The transfer broke off, so stat must fail.
            EXPECT_NE(stat(path, &st), 0); // no partial file is left
        }
        else
        {
            ASSERT_EQ(stat(path, &st), 0);
            EXPECT_EQ(st.st_size, 2000000);
            EXPECT_DOUBLE_EQ(end.progress, 100.0);
        }
    }
    // A cancel sets the logic's flag and reports nothing.
    In cancel = Input(2, 4);
    // The cancel is a request too: the call returns true and its end is counted, which Make waits
    // for. It acts through the flag in the logic.
    cancel.download.action = 4;
    EXPECT_TRUE(Make(cancel).empty());
    EXPECT_TRUE(logic.downloadCancel.load());
    // Nothing is left to remove when the checks above held; this clears the file after a failed
    // one.
    unlink(path);
}

// The scripted stack: the retry without the web proxy, and many requests at once.
class ZivraClientSoapRequestTypesScriptedTest : public ZivraClientSoapLogicFixture
{
};

// A printf format: both places take the same element name, for the opening and the closing tag.
const char* const kOkBody = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                            "<%s><OK>OK</OK></%s></soap:Body></soap:Envelope>";

std::string OkAnswer(const std::string& element)
{
    // snprintf keeps within the buffer; an answer of more than 511 characters would be cut and no
    // longer be valid XML.
    char body[512];
    snprintf(body, sizeof(body), kOkBody, element.c_str(), element.c_str());
    return body;
}

TEST_F(ZivraClientSoapRequestTypesScriptedTest, TheProxyRetryTypesTryAgainDirect)
{
    AppWpadInitialize();
    logic.proxyAddress = "proxy.test";
    ZivraClientSoapSetSavedPassword("saved");
    // Refused by the proxy; any answer directly (an empty search list, an OK, a key).
    stack.answer = [](const ZivraTestExchange& e)
    {
        // Status 0 stands for a failure without an HTTP answer, and that is what leads to the
        // second try. The 500 given on the direct path is an answer, so the request stops after
        // two exchanges.
        if (e.options.count("WebProxyAddress") && !e.options.at("WebProxyAddress").empty())
            return ZivraTestAnswer{0, 12, ""};
        return ZivraTestAnswer{500, 0, ""};
    };
    struct Case
    {
        int32_t type;
        // 1 stands for a type that gives up after the proxy's failure, as 26 and 52 do. 0 is type
        // 11, which sends nothing and so has nothing to repeat.
        size_t exchanges; // 2: retried without the proxy
    } cases[] = {{1, 2}, {4, 2}, {7, 2}, {12, 2}, {16, 2}, {17, 2}, {20, 2}, {26, 1}, {52, 1},
                 // guest requests through the guest's own proxy
                 {55, 2}, {60, 2}, {11, 0}};
    // The stack keeps the exchanges of all the cases, so each case looks only at those from this
    // index on.
    size_t before = 0;
    uint32_t ended = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        // Set again for each case, so that every one begins with the proxy as its first choice,
        // whatever the request before did to the setting.
        ZivraClientSoapSetWebProxyUse(1);
        In in = Input(c.type, 1);
        // These two types carry a portal address in their own record.
        if (c.type == 1 || c.type == 60)
            SET(in.clientVersion.portalAddress, "guest.test");
        logic.callState = 6;
        ASSERT_TRUE(ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "ann", "", nullptr));
        ASSERT_TRUE(logic.WaitEnded(++ended));
        const auto all = stack.Exchanges();
        ASSERT_EQ(all.size() - before, c.exchanges);
        if (c.exchanges == 2)
        {
            // Treats a missing option like an empty one, since both mean that no proxy was used.
            auto proxyOf = [](const ZivraTestExchange& e)
            { return e.options.count("WebProxyAddress") ? e.options.at("WebProxyAddress") : std::string(); };
            EXPECT_EQ(proxyOf(all[before]), "proxy.test");
            EXPECT_EQ(proxyOf(all[before + 1]), "");
        }
        before = all.size();
    }
    AppWpadUninitialize();
}

TEST_F(ZivraClientSoapRequestTypesScriptedTest, AHundredMixedRequestsReportExactlyOnce)
{
    ZivraClientSoapSetSavedPassword("saved");
    logic.callState = 6;
    // Many request threads may call this at once, so it works on its argument and on local
    // variables alone.
    stack.answer = [](const ZivraTestExchange& e)
    {
        // The element follows the SOAPAction's last "/" (or is the whole action).
        std::string action = e.options.count("SoapAction") ? e.options.at("SoapAction") : "";
        // Quotes around the action would otherwise end up in the element name.
        action.erase(std::remove(action.begin(), action.end(), '"'), action.end());
        const size_t slash = action.rfind('/');
        // An action ending in /MuteAudioRequest gives MuteAudioRequest and then MuteAudioResponse.
        // The size test lets compare start at size - 7 without wrapping, and leaves at least one
        // character before the seven of "Request".
        std::string element = slash == std::string::npos ? action : action.substr(slash + 1);
        if (element.size() > 7 && element.compare(element.size() - 7, 7, "Request") == 0)
            element = element.substr(0, element.size() - 7) + "Response";
        return ZivraTestAnswer{200, 0, OkAnswer(element)};
    };
    // Guards the map below, which callbacks on different request threads change.
    static std::mutex s_lock;
    static std::map<uint32_t, int> s_byCallback;
    s_byCallback.clear();
    // Twelve types taken in turn. As 100 is 8 * 12 + 4, the first four are made nine times and the
    // others eight.
    const int32_t types[] = {9, 12, 21, 26, 33, 35, 40, 52, 54, 70, 73, 76};
    const uint32_t n = 100;
    for (uint32_t i = 0; i < n; ++i)
    {
        In in = Input(types[i % (sizeof(types) / sizeof(types[0]))], 1000 + i);
        SET(in.logout.authToken, "tok");
        SET(in.logout.userName, "ann");
        ZivraClientSoapCallback callback = nullptr;
        // Every third request, 34 of the 100, reports to a callback and the others through the OUT
        // event, so both ways are busy at the same time.
        if (i % 3 == 0)
            callback = [](void*, uint32_t, const void* payload, uint32_t size)
            {
                uint32_t tag = 0;
                // The tag takes bytes 12 to 15, so at least 16 bytes are needed. A shorter payload
                // is counted under tag 0, which no request has, as the tags start at 1000.
                if (size >= 16)
                    memcpy(&tag, (const uint8_t*)payload + 12, 4);
                std::lock_guard<std::mutex> hold(s_lock);
                ++s_byCallback[tag];
            };
        ASSERT_TRUE(ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "ann", "", callback));
    }
    ASSERT_TRUE(logic.WaitEnded(n));
    // Each request's thread carried a sequence number of its own.
    const std::vector<uint32_t> ended = logic.EndedSequences();
    // A set drops duplicates, so its size is n only if no two requests shared a number.
    EXPECT_EQ(std::set<uint32_t>(ended.begin(), ended.end()).size(), (size_t)n);
    // All requests have ended, so no callback can change the map any more and it is copied without
    // the lock. The OUT events are then added to the same counts, so a request that reported both
    // ways would show 2.
    std::map<uint32_t, int> reports = s_byCallback;
    for (const auto& e : logic.OutEvents())
    {
        uint32_t tag = 0;
        if (e.event == ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP)
            tag = Word(e.payload, 12);
        else if (e.event == ZIVRA_CLIENT_OUT_EVENT_PORTAL_PREFIX)
            continue; // no tag in it: counted below
        ++reports[tag];
    }
    size_t prefixEvents = 0;
    for (const auto& e : logic.OutEvents())
        prefixEvents += e.event == ZIVRA_CLIENT_OUT_EVENT_PORTAL_PREFIX;
    for (uint32_t i = 0; i < n; ++i)
    {
        const bool prefixWithoutCallback = types[i % 12] == 70 && i % 3 != 0;
        if (prefixWithoutCallback)
            EXPECT_EQ(reports.count(1000 + i), 0u) << i;
        else
            EXPECT_EQ(reports[1000 + i], 1) << i;
    }
    size_t expectedPrefix = 0;
    for (uint32_t i = 0; i < n; ++i)
        expectedPrefix += types[i % 12] == 70 && i % 3 != 0;
    EXPECT_EQ(prefixEvents, expectedPrefix);
    EXPECT_EQ(ZivraClientSoapActiveThreads(), 0u);
}

} // namespace

namespace
{

TEST_F(ZivraClientSoapRequestTypesTest, TwentyFeaturesReportEighteen)
{
    // Twenty valid entries with the same known name, so none is left out for its name and only the
    // room in the report can limit the count.
    std::string list;
    for (int i = 0; i < 20; ++i)
        list += std::string(i ? ", " : "") + "{\"feature\": \"OpusAudio\", \"enable\": true}";
    ASSERT_NO_FATAL_FAILURE(ScriptAll({{"GetPortalFeaturesRequest", Values("\"PortalFeature\": [" + list + "]")}}));
    const auto events = Make(Input(54, 1));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].payload.size(), 168u);
    // The report is a record of fixed size, 168 bytes for one feature as for twenty, so the
    // entries beyond the eighteenth are dropped and the count says how many are really there.
    EXPECT_EQ(As<ZivraClientPrivateSoapOutEventGetPortalFeatures_>(events[0].payload).featureCount, 18u);
    // The list kept in the logic has the same limit as the report.
    EXPECT_EQ(logic.userFeatures.load(), 18u);
}

} // namespace

namespace
{

// The user cancels once the first progress arrives: the download ends cancelled, its file gone.
TEST_F(ZivraClientSoapRequestTypesTest, ACancelledDownloadEndsCancelledWithoutItsFile)
{
    char path[] = "/tmp/kem-request-cancel-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Resets the portal and scripts nothing, so the download gets the portal's default behaviour.
    ASSERT_NO_FATAL_FAILURE(ScriptAll({}));
    // The callback cannot capture, so it reaches the fixture's logic through this pointer. Make
    // returns after the request has ended, so the pointer is not used past the life of the logic.
    static ZivraClientSoapTestLogic* s_logic;
    static std::vector<std::vector<uint8_t>> s_reports;
    s_logic = &logic;
    s_reports.clear();
    In in = Input(2, 3);
    in.download.action = 6;
    // The cancel can act only while bytes are still to come. Should the transfer finish before the
    // flag is noticed, the end would have state 3 instead of 4.
    SET(in.download.url, ("http://" + address + "/download/4000000").c_str());
    SET(in.download.filePath, path);
    Make(in,
         [](void*, uint32_t, const void* payload, uint32_t size)
         {
             s_reports.emplace_back((const uint8_t*)payload, (const uint8_t*)payload + size);
             // Runs on the request's thread in the middle of the download and sets the same flag
             // that a cancel request sets. Setting it again at the later reports changes nothing.
             s_logic->downloadCancel = true;
         });
    ASSERT_FALSE(s_reports.empty());
    // The last report is the end. The assertion before it matters, as back() on an empty vector is
    // undefined.
    const auto& end = As<ZivraClientSoapDownloadPayload>(s_reports.back());
    EXPECT_EQ(end.state, 4);
    EXPECT_EQ(end.head.pluginResult, 42);
    struct stat st;
    // The file existed before the download began, created by mkstemp, so a failing stat shows that
    // it was removed and not merely never written.
    EXPECT_NE(stat(path, &st), 0);
    unlink(path);
}

} // namespace

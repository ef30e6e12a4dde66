// The conference, directory, room, moderation, room-link and recording operations against
// the test portal (tests/peers/portal, python3-spyne with input validation): one table of
// (operation, scripted answer, expected outcome, the values the portal decoded, the record).
// Every operation is run once answered and once refused with each fault it maps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Cs/transport/KemCsWebProxy.h"
#include "Os/testing/KemTestFiles.h"
#include "Xml/testing/KemXsdTestSupport.h"
#include "app/Portal/AppZcsoapConferenceOperations.h"
#include "app/Portal/tests/AppZcsoapConferenceRecords.h"
#include "app/Portal/tests/AppZcsoapPortalFixture.h"
#include "tests/peers/KemPeerProcess.h"

namespace
{

using Records = AppZcsoapConferenceTestRecords;

// One row of a table that RunCases works through. A row owns its script as a std::string but holds
// the name, element and request as bare pointers, so those three must be string literals or
// otherwise outlive the run. The rows here meet this with literals, including the names taken from
// kDetails.
struct PortalCase
{
    // Shown in the trace of a failed check, and the quickest way to find the row that failed.
    const char* name;
    // Used twice, to script the answer and to build the expected request line, so it must be
    // spelled exactly as the element on the wire, including the lower-case start of names such as
    // muteAudioServerAllRequest.
    const char* element; // the request element the portal receives
    // JSON members without the surrounding braces. An empty script gets the portal's default
    // answer. A "values" object changes only the members it names: the webcast link row scripts
    // just hasWebCastPIN and still receives the default address. A null value gives an answer
    // without that member.
    std::string script;  // the rest of the scripted answer (JSON members), or empty
    // Fills the record it needs, calls one operation and returns its outcome. Checks on locals,
    // such as the HTTP status of the client version rows, have to be made in here, because only
    // the records reach the check.
    std::function<uint32_t(AppZcsoapClient*, Records&)> run;
    // What the operation returns: 0 when the answer was usable, 500 when a refusal is passed on as
    // the HTTP status, 2001 when the answer lacked what the operation needs. The finer code is in
    // the record's result, for example outcome 500 with result 1010.
    uint32_t outcome;
    // Compared as text, so the member order matters: keys stand in byte order with upper case
    // first, as in PIN before roomID and Filter before conferenceID. An input that is not sent has
    // to be absent from this string.
    const char* request; // the values the portal decoded, as it prints them (null: not checked)
    // Looks at the record after the call. Rows that pass nullptr rely on the outcome and the
    // request alone.
    std::function<void(const Records&)> check;
};

// A scripted fault with its detail kind.
std::string FaultScript(const char* text, const char* detail = "")
{
    // The texts are pasted between quotes without escaping, so they must contain no double quote
    // or backslash. The detail member is written even when empty: FaultScript("User not found")
    // gives "fault": "User not found", "detail": "".
    return std::string("\"fault\": \"") + text + "\", \"detail\": \"" + detail + "\"";
}

// Adds the table runner to the portal fixture. The client, the portal process, its address and
// Script come from the base class, and the client is shared by the rows of one test, so a setting
// changed by one row lasts into the next unless it is put back.
class AppZcsoapConferencePortalTest : public AppZcsoapPortalFixture
{
protected:
    // For each row the answer is scripted first, then the operation runs, then the request the
    // portal printed is awaited, and last the record is checked. The script has to come before the
    // call, because the portal answers from it.
    void RunCases(const std::vector<PortalCase>& cases)
    {
        for (const PortalCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            // Rows that act as a guest switch the shared client to the guest service. Setting the
            // user service before each row keeps that from leaking into the rows after it.
            AppZcsoapClientSetService(&client, "ZivraPortalUserService");
            // A fatal failure inside Script would only leave Script itself. The macro ends
            // RunCases as well, so no operation runs against a stale answer.
            ASSERT_NO_FATAL_FAILURE(Script(c.element, c.script));
            // New records for each row, so that no result or input of an earlier row can satisfy a
            // check. Rows also count on unset strings being empty: "remove contact" sets nothing
            // and expects an empty entityID.
            Records records;
            // A non-fatal check, so that a wrong outcome still lets the request and the record be
            // examined and the remaining rows run.
            EXPECT_EQ(c.run(&client, records), c.outcome);
            if (c.request)
            {
                // The portal is a separate process, so its output is waited for and not just read.
                // The line looks like: request DeleteRoomRequest {"roomID": "r1"}.
                EXPECT_TRUE(portal.WaitForLine(std::string("request ") + c.element + " " + c.request, 10));
            }
            // A nullptr in the table becomes an empty std::function, and calling that would throw
            // std::bad_function_call.
            if (c.check)
                c.check(records);
        }
    }
};

// The fault kinds a join maps from the fault's detail, and their codes.
const struct
{
    // Sent as the fault's detail, and also used as the name of the rows built from this entry.
    const char* detail;
    // Expected in the record's faultKind. The numbers have gaps, so the position in the table
    // cannot stand in for them.
    uint32_t kind;
    // Expected in the record's result. It does not follow the order of the kinds: kind 1 gives
    // 1008 while kind 3 gives 1007.
    uint32_t result;
} kDetails[] = {{"InvalidArgumentFault", 1, 1008},      {"GeneralFault", 3, 1007},
                {"ConferenceLockedFault", 4, 1005},     {"WrongPINFault", 6, 1004},
                {"ResourceNotAvailableFault", 7, 1017}, {"AccessRestrictedFault", 8, 1018},
                {"EndpointNotBoundFault", 9, 1019},     {"RoomIsFullFault", 10, 1021},
                {"ControlMeetingFault", 12, 1023}};

// Starts from five answered rows and adds four refused rows for each of the nine details, 41 in
// all, then runs them as one table.
TEST_F(AppZcsoapConferencePortalTest, JoinsMapEveryFaultDetail)
{
    std::vector<PortalCase> cases = {
        {"join by conference ID with a PIN", "JoinConferenceRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // The characters & < > have to be escaped in the XML and come out of the portal
             // unchanged. A missing or doubled escape would show in the decoded value.
             strcpy(r.join.conferenceId, "c&<1>");
             // Set together with the conference ID, yet absent from the expected request: when
             // both are given, the ID is what gets sent.
             strcpy(r.join.extension, "99");
             // Holds both kinds of quote. The portal prints its values as JSON, so the double
             // quote appears there as \" and needs three backslashes in the C++ literal, while the
             // apostrophe is printed as it is.
             strcpy(r.join.roomPin, "12\"3'");
             return AppZcsoapJoinConference(c, &r.join);
         },
         0, "{\"conferenceID\": \"c&<1>\", \"pin\": \"12\\\"3'\"}",
         [](const Records& r)
         {
             EXPECT_EQ(r.join.result, 1000u);
             // Zero means no fault. The refused rows below expect the kinds from kDetails in the
             // same field.
             EXPECT_EQ(r.join.faultKind, 0u);
         }},
        {"join by extension", "JoinConferenceRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // With no conference ID in the record, the extension identifies the conference, the
             // opposite case to the row above.
             strcpy(r.join.extension, "1234");
             strcpy(r.join.referenceNumber, "ref");
             // RunCases resets the service but not the request level, so this row has to put the
             // level back to 1 itself. The outcome is kept in a local so that the reset happens
             // before the return, whatever the call gave.
             AppZcsoapClientSetRequestLevel(c, 2);
             const uint32_t outcome = AppZcsoapJoinConference(c, &r.join);
             AppZcsoapClientSetRequestLevel(c, 1);
             return outcome;
         },
         0, "{\"extension\": \"1234\", \"referenceNumber\": \"ref\"}", nullptr},
        {"join IPC", "JoinIPCConferenceRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // The room and its domain go out as two separate elements, not joined into one
             // address.
             strcpy(r.ipc.localPart, "room");
             strcpy(r.ipc.domain, "other.example");
             return AppZcsoapJoinIpcConference(c, &r.ipc);
         },
         0, "{\"domain\": \"other.example\", \"localPart\": \"room\"}",
         [](const Records& r) { EXPECT_EQ(r.ipc.result, 1000u); }},
        {"guest join", "GuestJoinConferenceRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // The guest join is made against the guest service, and the change lasts only until
             // RunCases selects the user service for the next row.
             AppZcsoapClientSetService(c, "ZivraPortalGuestService");
             // A number in the request, hence unquoted in the expected text, while the PIN of
             // digits next to it stays a string.
             r.guestJoin.guestId = 77;
             strcpy(r.guestJoin.roomPin, "4321");
             return AppZcsoapJoinConferenceGuest(c, &r.guestJoin);
         },
         0, "{\"guestID\": 77, \"pin\": \"4321\"}", [](const Records& r) { EXPECT_EQ(r.guestJoin.ok, 1); }},
        {"entity by room key", "GetEntityByRoomKeyRequest",
         "\"values\": {\"Entity\": {\"entityID\": \"r1\", \"EntityType\": \"Room\", \"displayName\": \"Room <1>\","
         " \"extension\": \"500\", \"description\": \"d\", \"RoomMode\": {\"isLocked\": true}}}",
         [](AppZcsoapClient* c, Records& r)
         {
             // The ampersand checks the escaping on the way out. The scripted display name "Room
             // <1>" checks the decoding on the way back.
             strcpy(r.roomKey.roomKey, "k&k");
             return AppZcsoapGetEntityByRoomKey(c, &r.roomKey);
         },
         0, "{\"roomKey\": \"k&k\"}",
         [](const Records& r)
         {
             EXPECT_EQ(r.roomKey.result, 1000u);
             EXPECT_STREQ(r.roomKey.entity.displayName, "Room <1>");
             // The lock flag comes from the nested RoomMode member, where the JSON true ends up as
             // 1.
             EXPECT_EQ(r.roomKey.entity.roomLocked, 1);
         }},
    };
    // Each detail kind, for each operation that reads the detail.
    for (const auto& d : kDetails)
    {
        // The fault text is the same for each entry, so the detail alone can lead to the different
        // codes. An operation that mapped the text here would give one result for all nine.
        const std::string script = FaultScript("refused", d.detail);
        // Copied into locals so that the checks can capture them by value. The rows run after this
        // loop has ended, when a reference to these locals would dangle.
        const uint32_t kind = d.kind, result = d.result;
        // An empty join record is enough here, because the scripted fault decides the result. The
        // request is passed as null and so goes unchecked.
        cases.push_back({d.detail, "JoinConferenceRequest", script,
                         [](AppZcsoapClient* c, Records& r) { return AppZcsoapJoinConference(c, &r.join); }, 500,
                         nullptr,
                         [=](const Records& r)
                         {
                             EXPECT_EQ(r.join.result, result);
                             EXPECT_EQ(r.join.faultKind, kind);
                             // A refused join also marks the plugin result in the head with 65535,
                             // besides the mapped result and kind.
                             EXPECT_EQ(r.join.head.pluginResult, 65535u);
                         }});
        // The same fault for the join to another domain. It must map to the same kind and code as
        // the plain join, though the values land in a different record.
        cases.push_back({d.detail, "JoinIPCConferenceRequest", script,
                         [](AppZcsoapClient* c, Records& r)
                         {
                             strcpy(r.ipc.localPart, "l");
                             strcpy(r.ipc.domain, "d");
                             return AppZcsoapJoinIpcConference(c, &r.ipc);
                         },
                         500, nullptr,
                         [=](const Records& r)
                         {
                             EXPECT_EQ(r.ipc.result, result);
                             EXPECT_EQ(r.ipc.faultKind, kind);
                         }});
        cases.push_back({d.detail, "GuestJoinConferenceRequest", script,
                         [](AppZcsoapClient* c, Records& r)
                         {
                             // Needed in each guest row, since RunCases has just gone back to the
                             // user service.
                             AppZcsoapClientSetService(c, "ZivraPortalGuestService");
                             return AppZcsoapJoinConferenceGuest(c, &r.guestJoin);
                         },
                         500, nullptr,
                         [=](const Records& r)
                         {
                             EXPECT_EQ(r.guestJoin.result, result);
                             EXPECT_EQ(r.guestJoin.faultKind, kind);
                             // The answered guest join leaves 1 here. A refusal has to leave 0, so
                             // that a caller testing only this flag does not take the guest as
                             // joined.
                             EXPECT_EQ(r.guestJoin.ok, 0);
                         }});
        // The lookup by room key is no join but maps the detail in the same way, so it shares the
        // table.
        cases.push_back({d.detail, "GetEntityByRoomKeyRequest", script,
                         [](AppZcsoapClient* c, Records& r)
                         {
                             strcpy(r.roomKey.roomKey, "k");
                             return AppZcsoapGetEntityByRoomKey(c, &r.roomKey);
                         },
                         500, nullptr,
                         [=](const Records& r)
                         {
                             EXPECT_EQ(r.roomKey.result, result);
                             EXPECT_EQ(r.roomKey.faultKind, kind);
                         }});
    }
    // Runs only once the table is complete. Until then the rows just hold their functions and
    // nothing has been sent.
    RunCases(cases);
}

// The operations that map the fault's text, each answered and refused.
TEST_F(AppZcsoapConferencePortalTest, CallsDirectoryAndRooms)
{
    // A member whose name has a non-ASCII letter and an ampersand, so the rows that read it back
    // check both UTF-8 and XML decoding. It is one JSON object, to be placed alone or in a list.
    const std::string entity = "{\"entityID\": \"e1\", \"EntityType\": \"Member\", \"displayName\": \"Zoë & Bo\","
                               " \"extension\": \"100\", \"description\": \"d\", \"MemberStatus\": \"Online\"}";
    // The total of 25 deliberately differs from the two entities listed. The total comes from the
    // answer, while the count says how many entities reached the record, so mixing them up shows.
    const std::string list = "\"values\": {\"total\": 25, \"Entity\": [" + entity + ", " + entity + "]}";
    // Without a detail, so the code 1010 these rows expect can come only from the fault's text.
    const std::string notOwner = FaultScript("You are not an owner of room");
    // Three endings recur in this table: outcome 0 with result 1000, outcome 500 with a code
    // mapped from the fault text, and outcome 2001 with result 1001 for an answer that came
    // without what was needed, such as an OK member holding "no".
    RunCases({
        {"start my conference", "StartMyConferenceRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapStartMyConference(c, &r.start); }, 0, "{}",
         [](const Records& r)
         {
             EXPECT_EQ(r.start.result, 1000u);
             // Not scripted by this row, so it comes from the portal's default answer. The next
             // row takes Status out with a null, and the same call then ends with 2001.
             EXPECT_STREQ(r.start.status, "started");
         }},
        {"start my conference without status", "StartMyConferenceRequest", "\"values\": {\"Status\": null}",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapStartMyConference(c, &r.start); }, 2001, "{}",
         [](const Records& r) { EXPECT_EQ(r.start.result, 1001u); }},
        {"start my conference refused", "StartMyConferenceRequest", FaultScript("All Lines in use"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapStartMyConference(c, &r.start); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.start.result, 1016u); }},
        {"direct call to a legacy device", "DirectCallRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // The entity type decides what is sent. A legacy device is called by its invite text,
             // and a record with the type left unset, as in the refused row below, sends the
             // entityID.
             r.call.entityType = AppZcsoapEntityLegacy;
             strcpy(r.call.inviteText, "sip:<x>@y");
             return AppZcsoapDirectCallRequest(c, &r.call);
         },
         0, "{\"invite\": \"sip:<x>@y\"}", [](const Records& r) { EXPECT_EQ(r.call.result, 1000u); }},
        {"direct call refused", "DirectCallRequest", FaultScript("Failed to place Direct Call"),
         [](AppZcsoapClient* c, Records& r)
         {
             // The request is checked even though the call is refused, which shows that the portal
             // received a well-formed call and that the refusal came from the script.
             strcpy(r.call.entityId, "e1");
             return AppZcsoapDirectCallRequest(c, &r.call);
         },
         500, "{\"entityID\": \"e1\"}", [](const Records& r) { EXPECT_EQ(r.call.result, 1014u); }},
        {"invite", "InviteToConferenceRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             r.invite.entityType = AppZcsoapEntityLegacy;
             strcpy(r.invite.conferenceId, "c1");
             // Filled in to show that it is left out: for a legacy entity only the conference ID
             // and the invite text appear in the request.
             strcpy(r.invite.entityId, "e1");
             strcpy(r.invite.inviteText, "h323:1");
             return AppZcsoapInviteToConferenceRequest(c, &r.invite);
         },
         0, "{\"conferenceID\": \"c1\", \"invite\": \"h323:1\"}",
         [](const Records& r) { EXPECT_EQ(r.invite.result, 1000u); }},
        {"invite refused", "InviteToConferenceRequest", FaultScript("Status of invited member is not Online"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapInviteToConferenceRequest(c, &r.invite); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.invite.result, 1009u); }},
        {"invite answered without OK", "InviteToConferenceRequest", "\"values\": {\"OK\": \"no\"}",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapInviteToConferenceRequest(c, &r.invite); }, 2001, nullptr,
         [](const Records& r) { EXPECT_EQ(r.invite.result, 1001u); }},
        {"drop participant", "LeaveConferenceRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // Dropping someone else travels as a LeaveConferenceRequest, told apart by the
             // participant ID it names.
             strcpy(r.drop.conferenceId, "c1");
             strcpy(r.drop.participantId, "p'1");
             return AppZcsoapDropParticipantRequest(c, &r.drop);
         },
         0, "{\"conferenceID\": \"c1\", \"participantID\": \"p'1\"}",
         [](const Records& r) { EXPECT_EQ(r.drop.result, 1000u); }},
        {"drop participant refused", "LeaveConferenceRequest", notOwner,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapDropParticipantRequest(c, &r.drop); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.drop.result, 1010u); }},
        {"participants", "GetParticipantsRequest",
         "\"values\": {\"total\": 25, \"recorderID\": 9, \"Entity\": [" + entity + "]}",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.participants.conferenceId, "c1");
             // Goes out in the Filter together with start 0 and ascending order. This filter has
             // no sortBy or query, unlike the one the searches send.
             r.participants.limit = 10;
             return AppZcsoapGetParticipantsRequest(c, &r.participants);
         },
         0, "{\"Filter\": \"Filter(start=0, limit=10, dir='ASC')\", \"conferenceID\": \"c1\"}",
         [](const Records& r)
         {
             EXPECT_EQ(r.participants.total, 25u);
             // One entity is in the answer although the total is 25. Code that walks the
             // participants has to stop at the count, not at the total.
             EXPECT_EQ(r.participants.count, 1u);
             EXPECT_EQ(r.participants.recorderId, 9u);
             EXPECT_STREQ(r.participants.participants[0].displayName, "Zoë & Bo");
         }},
        {"participants refused", "GetParticipantsRequest", FaultScript("User not found"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetParticipantsRequest(c, &r.participants); }, 500,
         nullptr, [](const Records& r) { EXPECT_EQ(r.participants.result, 1011u); }},
        {"search", "SearchRequest", list,
         [](AppZcsoapClient* c, Records& r)
         {
             r.search.limit = 20;
             // Turns dir from 'ASC' into 'DESC'. The sort key stays 'name', because
             // sortByExtension is not set.
             r.search.descending = 1;
             // A quote and a non-ASCII letter inside the query. The quote is printed as \" by the
             // portal, and the letter is expected as plain UTF-8.
             strcpy(r.search.query, "Zo\"ë");
             return AppZcsoapSearchRequest(c, &r.search);
         },
         0, "{\"Filter\": \"Filter(start=0, limit=20, sortBy='name', dir='DESC', query='Zo\\\"ë')\"}",
         [](const Records& r)
         {
             EXPECT_EQ(r.search.total, 25u);
             // Both listed entities fit under the limit of 20, so both are counted. The contacts
             // search below gets the same list with limit 0 and counts none.
             EXPECT_EQ(r.search.count, 2u);
             EXPECT_EQ(r.search.result, 1000u);
         }},
        {"search refused", "SearchRequest", FaultScript("Federation not allowed for this tenant"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapSearchRequest(c, &r.search); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.search.result, 1015u); }},
        {"search my contacts", "SearchMyContactsRequest", list,
         [](AppZcsoapClient* c, Records& r)
         {
             r.search.limit = 0; // the searches' count is bounded by the limit asked for
             // Changes the sort key from 'name' to 'extension'. The unset query is still sent, as
             // an empty string.
             r.search.sortByExtension = 1;
             return AppZcsoapSearchMyContactsRequest(c, &r.search);
         },
         0, "{\"Filter\": \"Filter(start=0, limit=0, sortBy='extension', dir='ASC', query='')\"}",
         [](const Records& r) { EXPECT_EQ(r.search.count, 0u); }},
        {"search my contacts refused", "SearchMyContactsRequest", FaultScript("GeneralFault"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapSearchMyContactsRequest(c, &r.search); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.search.result, 1007u); }},
        {"search by entity ID", "SearchByEntityIDRequest", list,
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.byId.entityId, "e<1>");
             // Asks for one entity while the script returns two. The filter of this operation has
             // only start and limit, without sort key, direction or query.
             r.byId.limit = 1;
             return AppZcsoapSearchByEntityIdRequest(c, &r.byId);
         },
         0, "{\"Filter\": \"Filter(start=0, limit=1)\", \"entityID\": \"e<1>\"}",
         [](const Records& r)
         {
             EXPECT_EQ(r.byId.total, 25u);
             EXPECT_EQ(r.byId.count, 2u); // not bounded by the limit: what was copied
         }},
        {"search by entity ID refused", "SearchByEntityIDRequest", FaultScript("Unexpected subelement"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapSearchByEntityIdRequest(c, &r.byId); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.byId.result, 1012u); }},
        {"entity by entity ID", "GetEntityByEntityIDRequest",
         "\"values\": {\"total\": 1, \"Entity\": [" + entity + "]}",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.entity.entityId, "e1");
             return AppZcsoapGetEntityByEntityIdRequest(c, &r.entity);
         },
         0, "{\"entityID\": \"e1\"}",
         [](const Records& r)
         {
             EXPECT_EQ(r.entity.count, 1u);
             // The scripted status "Online" is turned into the number 1.
             EXPECT_EQ(r.entity.entities[0].memberStatus, 1);
         }},
        {"entity by entity ID refused", "GetEntityByEntityIDRequest", FaultScript("User not found"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetEntityByEntityIdRequest(c, &r.entity); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.entity.result, 1011u); }},
        {"my account", "MyAccountRequest", "\"values\": {\"Entity\": " + entity + "}",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapMyAccountRequest(c, &r.account); }, 0, "{}",
         [](const Records& r) { EXPECT_STREQ(r.account.entity.entityId, "e1"); }},
        {"my account refused", "MyAccountRequest", FaultScript("EndpointNotBoundFault"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapMyAccountRequest(c, &r.account); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.account.result, 1019u); }},
        {"add contact", "AddToMyContactsRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // The answered and the refused contact rows use one record type for adding and
             // removing. The remove row leaves this field unset and shows that an empty entityID
             // is still sent as an element.
             strcpy(r.contact.entityId, "e&1");
             return AppZcsoapAddToMyContactsRequest(c, &r.contact);
         },
         0, "{\"entityID\": \"e&1\"}", [](const Records& r) { EXPECT_EQ(r.contact.result, 1000u); }},
        {"add contact refused", "AddToMyContactsRequest", FaultScript("InvalidArgumentFault"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapAddToMyContactsRequest(c, &r.contact); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.contact.result, 1008u); }},
        {"remove contact", "RemoveFromMyContactsRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapRemoveFromMyContactsRequest(c, &r.contact); }, 0,
         "{\"entityID\": \"\"}", [](const Records& r) { EXPECT_EQ(r.contact.result, 1000u); }},
        {"remove contact refused", "RemoveFromMyContactsRequest", FaultScript("User not found"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapRemoveFromMyContactsRequest(c, &r.contact); }, 500,
         nullptr, [](const Records& r) { EXPECT_EQ(r.contact.result, 1011u); }},
        {"create room", "CreateRoomRequest", "\"values\": {\"Entity\": " + entity + "}",
         [](AppZcsoapClient* c, Records& r)
         {
             // An apostrophe and angle brackets in a room name, which have to arrive as typed.
             strcpy(r.createRoom.name, "Ann's <room>");
             strcpy(r.createRoom.extension, "5001");
             return AppZcsoapCreateRoomRequest(c, &r.createRoom);
         },
         0, "{\"extension\": \"5001\", \"name\": \"Ann's <room>\"}",
         [](const Records& r) { EXPECT_STREQ(r.createRoom.room.entityId, "e1"); }},
        {"create room refused", "CreateRoomRequest", FaultScript("Extension is invalid"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapCreateRoomRequest(c, &r.createRoom); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.createRoom.result, 1024u); }},
        {"delete room", "DeleteRoomRequest", "\"values\": {\"OK\": \"whatever\"}",
         [](AppZcsoapClient* c, Records& r)
         {
             // The script answers OK with "whatever" and the call still succeeds. Deleting a room
             // does not look at the word, while the invitation above treats "no" as an answer
             // without OK.
             strcpy(r.room.roomId, "r1");
             return AppZcsoapDeleteRoomRequest(c, &r.room);
         },
         0, "{\"roomID\": \"r1\"}", [](const Records& r) { EXPECT_EQ(r.room.result, 1000u); }},
        {"delete room refused", "DeleteRoomRequest", notOwner,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapDeleteRoomRequest(c, &r.room); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.room.result, 1010u); }},
        {"create room PIN", "CreateRoomPINRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // Setting a PIN uses the record with a room and a PIN. The removing rows that follow
             // use the plain room record, since a room ID is all they need.
             strcpy(r.pin.roomId, "r1");
             strcpy(r.pin.pin, "9876");
             return AppZcsoapCreateRoomPinRequest(c, &r.pin);
         },
         0, "{\"PIN\": \"9876\", \"roomID\": \"r1\"}", [](const Records& r) { EXPECT_EQ(r.pin.result, 1000u); }},
        {"create room PIN refused", "CreateRoomPINRequest", FaultScript("RoomDisabledFault"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapCreateRoomPinRequest(c, &r.pin); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.pin.result, 1006u); }},
        {"remove room PIN", "RemoveRoomPINRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapRemoveRoomPinRequest(c, &r.room); }, 0, nullptr,
         [](const Records& r) { EXPECT_EQ(r.room.result, 1000u); }},
        {"remove room PIN refused", "RemoveRoomPINRequest", notOwner,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapRemoveRoomPinRequest(c, &r.room); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.room.result, 1010u); }},
        {"lock room", "LockRoomRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.lock.roomId, "r1");
             // Sent because it is filled in. The unlock row uses the same record with the
             // moderator PIN left empty, and there the element is missing from the request
             // altogether.
             strcpy(r.lock.moderatorPin, "55");
             return AppZcsoapLockRoomRequest(c, &r.lock);
         },
         0, "{\"moderatorPIN\": \"55\", \"roomID\": \"r1\"}",
         [](const Records& r) { EXPECT_EQ(r.lock.result, 1000u); }},
        {"lock room refused", "LockRoomRequest", FaultScript("invalid room"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapLockRoomRequest(c, &r.lock); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.lock.result, 1026u); }},
        {"unlock room", "UnlockRoomRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.lock.roomId, "r1");
             return AppZcsoapUnlockRoomRequest(c, &r.lock);
         },
         0, "{\"roomID\": \"r1\"}", [](const Records& r) { EXPECT_EQ(r.lock.result, 1000u); }},
        {"unlock room refused", "UnlockRoomRequest", notOwner,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapUnlockRoomRequest(c, &r.lock); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.lock.result, 1010u); }},
        {"client version", "ClientVersionRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // The number is translated for the wire: client type 4 arrives at the portal as "L".
             r.version.clientType = 4;
             uint32_t status = 0;
             const uint32_t outcome = AppZcsoapGetClientVersion(c, &r.version, &status);
             // Checked inside the run function because status is a local of it and is gone by the
             // time the row's check is called.
             EXPECT_EQ(status, 200u);
             return outcome;
         },
         0, "{\"ClientType\": \"L\"}",
         [](const Records& r)
         {
             // The version and the installer address are those of the portal's default answer, as
             // the row scripts nothing.
             EXPECT_STREQ(r.version.currentTag, "4.1.0.7");
             EXPECT_STREQ(r.version.installerUri, "https://portal.example/installer.deb");
         }},
        {"guest client version", "ClientVersionRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             r.version.clientType = 4;
             // The HTTP status is optional: null is passed here and the call works as before. The
             // request is the same as for a signed-in user.
             return AppZcsoapGetClientVersionAsGuest(c, &r.version, nullptr);
         },
         0, "{\"ClientType\": \"L\"}", [](const Records& r) { EXPECT_STREQ(r.version.currentTag, "4.1.0.7"); }},
        {"client version refused", "ClientVersionRequest", FaultScript("GeneralFault", "GeneralFault"),
         [](AppZcsoapClient* c, Records& r)
         {
             r.version.clientType = 4;
             uint32_t status = 0;
             const uint32_t outcome = AppZcsoapGetClientVersion(c, &r.version, &status);
             // The status is filled in on a refusal too, and matches the outcome the operation
             // returns.
             EXPECT_EQ(status, 500u);
             return outcome;
         },
         500, nullptr, [](const Records& r) { EXPECT_EQ(r.version.head.pluginResult, 65535u); }},
        {"browser access key", "BrowserAccessKeyRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetBrowserAccessKey(c, &r.key, nullptr); }, 0, "{}",
         [](const Records& r) { EXPECT_STREQ(r.key.browserAccessKey, "bak-1"); }},
        {"browser access key empty", "BrowserAccessKeyRequest", "\"values\": {\"BrowserAccessKey\": \"\"}",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetBrowserAccessKey(c, &r.key, nullptr); }, 2001, nullptr,
         nullptr},
    });
}

// A moderation command the portal refuses because the conference is locked reports that
// code, the conference-wide ones too (with outcome 2001: the answer held no OK).
TEST_F(AppZcsoapConferencePortalTest, EveryModerationCommandReportsALockedConference)
{
    // A table of its own, because these commands store their results in different records. Each
    // row therefore brings a function that fetches the result from the record it used.
    const struct
    {
        const char* element;
        // Differs by command although the fault is the same: the disconnect and mute commands for
        // a whole conference give 2001, the others 500. SilenceSpeakerServerAllRequest also acts
        // on everyone but belongs to the 500 group.
        uint32_t outcome;
        std::function<uint32_t(AppZcsoapClient*, Records&)> run;
        // Must read the same record that run filled. Reading another one would test a field the
        // command did not touch.
        std::function<uint32_t(const Records&)> result;
    } commands[] = {
        {"MuteAudioRequest", 500,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapMuteAudioRequest(c, &r.participant); },
         [](const Records& r) { return r.participant.result; }},
        {"UnmuteAudioRequest", 500,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapUnmuteAudioRequest(c, &r.participant); },
         [](const Records& r) { return r.participant.result; }},
        {"StartVideoRequest", 500,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapStartVideoRequest(c, &r.participant); },
         [](const Records& r) { return r.participant.result; }},
        {"StopVideoRequest", 500,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapStopVideoRequest(c, &r.participant); },
         [](const Records& r) { return r.participant.result; }},
        {"GetConferenceIDRequest", 500,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetConferenceIdRequest(c, &r.conferenceId); },
         [](const Records& r) { return r.conferenceId.result; }},
        {"disconnectConferenceAllRequest", 2001,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapDropAllRequest(c, &r.all); },
         [](const Records& r) { return r.all.result; }},
        {"muteAudioServerAllRequest", 2001,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapControlAudioServerAllRequest(c, &r.allControl); },
         [](const Records& r) { return r.allControl.result; }},
        {"muteAudioClientAllRequest", 2001,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapMuteAudioClientAllRequest(c, &r.all); },
         [](const Records& r) { return r.all.result; }},
        {"muteVideoServerAllRequest", 2001,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapControlPrivacyServerAllRequest(c, &r.allControl); },
         [](const Records& r) { return r.allControl.result; }},
        {"muteVideoClientAllRequest", 2001,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapPrivacyOnClientAllRequest(c, &r.allControl); },
         [](const Records& r) { return r.allControl.result; }},
        {"SilenceSpeakerServerRequest", 500,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapSilenceSpeakerServerRequest(c, &r.silence); },
         [](const Records& r) { return r.silence.result; }},
        {"SilenceSpeakerServerAllRequest", 500,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapSilenceSpeakerServerAllRequest(c, &r.silence); },
         [](const Records& r) { return r.silence.result; }},
    };
    for (const auto& command : commands)
    {
        SCOPED_TRACE(command.element);
        // Text and detail both name the fault, so the check holds whichever of the two a command
        // reads.
        ASSERT_NO_FATAL_FAILURE(Script(command.element, FaultScript("ConferenceLockedFault", "ConferenceLockedFault")));
        Records r;
        // The conference ID is set in each record that has one to send, so the run functions need
        // only make the call. GetConferenceIDRequest takes no input and has nothing to fill in.
        strcpy(r.participant.conferenceId, "c1");
        strcpy(r.all.conferenceId, "c1");
        strcpy(r.allControl.conferenceId, "c1");
        strcpy(r.silence.conferenceId, "c1");
        EXPECT_EQ(command.run(&client, r), command.outcome);
        // The outcome alone does not name the reason, so this is the check that matters for the
        // 2001 rows. The cast gives both sides of the comparison the same unsigned type.
        EXPECT_EQ(command.result(r), (uint32_t)AppZcsoapResultConferenceLocked);
    }
}

TEST_F(AppZcsoapConferencePortalTest, ModerationLinksAndRecording)
{
    // Only the text is set, so the rows using it depend on the mapping of the text to 1010.
    const std::string notOwner = FaultScript("You are not an owner of room");
    // Shared by the two rows that lower a hand and pause a recording. Unlike the commands in the
    // test above, those do not report the locked conference in their result.
    const std::string locked = FaultScript("ConferenceLockedFault", "ConferenceLockedFault");
    // The unmute row answers "ok" in lower case and expects 2001 with result 1001, so the word is
    // compared with its case for that command.
    RunCases({
        {"mute audio", "MuteAudioRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.participant.conferenceId, "c<1>");
             // The participant ID is a string here, and the leading zeros must survive. In the
             // silence record it is a number.
             strcpy(r.participant.participantId, "0042");
             // Put there by the caller and expected back untouched after the head has been filled
             // with the plugin result and the HTTP status.
             r.participant.head.requestTag = 7;
             return AppZcsoapMuteAudioRequest(c, &r.participant);
         },
         0, "{\"conferenceID\": \"c<1>\", \"participantID\": \"0042\"}",
         [](const Records& r)
         {
             EXPECT_EQ(r.participant.result, 1000u);
             EXPECT_EQ(r.participant.head.requestTag, 7u); // the moderation head keeps its own order
             EXPECT_EQ(r.participant.head.pluginResult, 0u);
             EXPECT_EQ(r.participant.head.httpStatus, 200u);
         }},
        {"unmute audio answered without OK", "UnmuteAudioRequest", "\"values\": {\"OK\": \"ok\"}",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapUnmuteAudioRequest(c, &r.participant); }, 2001, nullptr,
         [](const Records& r) { EXPECT_EQ(r.participant.result, 1001u); }},
        {"start video", "StartVideoRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapStartVideoRequest(c, &r.participant); }, 0, nullptr,
         nullptr},
        {"stop video", "StopVideoRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapStopVideoRequest(c, &r.participant); }, 0, nullptr,
         nullptr},
        {"conference ID", "GetConferenceIDRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetConferenceIdRequest(c, &r.conferenceId); }, 0, "{}",
         [](const Records& r) { EXPECT_STREQ(r.conferenceId.conferenceId, "conf-1"); }},
        {"conference ID not named", "GetConferenceIDRequest", "\"values\": {\"conferenceID\": null}",
         [](AppZcsoapClient* c, Records& r)
         {
             // An answer without the ID counts as success and leaves the buffer alone. The result
             // does not reveal that no ID came, so a caller who needs to know has to clear the
             // buffer before the call.
             strcpy(r.conferenceId.conferenceId, "kept");
             return AppZcsoapGetConferenceIdRequest(c, &r.conferenceId);
         },
         0, nullptr,
         [](const Records& r)
         {
             EXPECT_STREQ(r.conferenceId.conferenceId, "kept");
             EXPECT_EQ(r.conferenceId.result, 1000u);
         }},
        {"drop all", "disconnectConferenceAllRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.all.conferenceId, "c1");
             // The moderator PIN is sent for this command when it is filled in. The client audio
             // mute below uses the same record with an empty PIN, and the element is then left
             // out.
             strcpy(r.all.moderatorPin, "9&9");
             return AppZcsoapDropAllRequest(c, &r.all);
         },
         0, "{\"conferenceID\": \"c1\", \"moderatorPIN\": \"9&9\"}",
         [](const Records& r) { EXPECT_EQ(r.all.result, 1000u); }},
        {"server audio mute of all", "muteAudioServerAllRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.allControl.conferenceId, "c1");
             // The flag 1 is sent as true. See the next row for a value that is neither 0 nor 1.
             r.allControl.mute = 1;
             return AppZcsoapControlAudioServerAllRequest(c, &r.allControl);
         },
         0, "{\"conferenceID\": \"c1\", \"muteState\": true}", nullptr},
        {"server video mute of all, flag 2", "muteVideoServerAllRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.allControl.conferenceId, "c1");
             // The value 2 is sent as false, so the flag is not treated like a C truth value. Code
             // that passes any nonzero number to mean "mute" would unmute instead.
             r.allControl.mute = 2;
             return AppZcsoapControlPrivacyServerAllRequest(c, &r.allControl);
         },
         0, "{\"conferenceID\": \"c1\", \"muteState\": false}", nullptr},
        {"client audio mute of all", "muteAudioClientAllRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.all.conferenceId, "c1");
             return AppZcsoapMuteAudioClientAllRequest(c, &r.all);
         },
         0, "{\"conferenceID\": \"c1\"}", nullptr},
        {"client video mute of all", "muteVideoClientAllRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // The record has a mute flag, but the client video command has no such element: only
             // the conference ID appears in the request.
             strcpy(r.allControl.conferenceId, "c1");
             return AppZcsoapPrivacyOnClientAllRequest(c, &r.allControl);
         },
         0, "{\"conferenceID\": \"c1\"}", nullptr},
        {"silence speaker", "SilenceSpeakerServerRequest",
         "\"values\": {\"conferenceID\": \"c9\", \"silenceState\": 200, \"moderatorPIN\": \"77\"}",
         [](AppZcsoapClient* c, Records& r)
         {
             // The record serves as both input and output. The request carries c1, 12 and 200, and
             // the answer then overwrites the fields, so a caller cannot reuse the record without
             // filling it in again.
             strcpy(r.silence.conferenceId, "c1");
             r.silence.participantId = 12;
             r.silence.silenceState = 200;
             return AppZcsoapSilenceSpeakerServerRequest(c, &r.silence);
         },
         0, "{\"conferenceID\": \"c1\", \"participantID\": 12, \"silenceState\": 200}",
         [](const Records& r)
         {
             EXPECT_STREQ(r.silence.conferenceId, "c9");
             // The 12 that was sent is replaced by 0 rather than kept, the opposite of what the
             // conference ID row does with a missing value.
             EXPECT_EQ(r.silence.participantId, 0); // not in the answer
             // A value of 200 would turn negative in a signed byte, so this shows that it is
             // carried in a wider type or an unsigned one both ways.
             EXPECT_EQ(r.silence.silenceState, 200);
             EXPECT_STREQ(r.silence.moderatorPin, "77");
         }},
        {"silence all", "SilenceSpeakerServerAllRequest", "\"values\": {\"participantID\": 5, \"silenceState\": 1}",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.silence.conferenceId, "c1");
             // Set but not sent, since the command addresses everyone. The answer's participantID
             // of 5 is ignored as well, so 12 is still there afterwards.
             r.silence.participantId = 12;
             return AppZcsoapSilenceSpeakerServerAllRequest(c, &r.silence);
         },
         0, "{\"conferenceID\": \"c1\", \"silenceState\": 0}",
         [](const Records& r)
         {
             EXPECT_EQ(r.silence.participantId, 12); // the all-participants form leaves it
             // The request carried 0, so the 1 can only have come from the answer.
             EXPECT_EQ(r.silence.silenceState, 1);
         }},
        {"raise hand", "RaiseHandRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapLectureRaiseHand(c, &r.hand); }, 0, "{}",
         [](const Records& r) { EXPECT_EQ(r.hand.result, 1000u); }},
        {"raise hand as a guest", "RaiseHandRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // As a guest the request names the guest ID and the user name. In the row above, with
             // the user service and an empty record, it has no members at all.
             AppZcsoapClientSetService(c, "ZivraPortalGuestService");
             r.hand.guestId = 8;
             strcpy(r.hand.userName, "Gü<e>st");
             return AppZcsoapLectureRaiseHand(c, &r.hand);
         },
         0, "{\"guestID\": 8, \"username\": \"Gü<e>st\"}", nullptr},
        {"lower hand refused", "UnraiseHandRequest", locked,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapLectureUnraiseHand(c, &r.hand); }, 2001, nullptr,
         [](const Records& r)
         {
             // The general code for an unusable answer, although the fault names a locked
             // conference. Callers cannot learn the reason from this result.
             EXPECT_EQ(r.hand.result, 1001u);
             EXPECT_EQ(r.hand.head.httpStatus, 500u); // the real status, not 200
         }},
        {"create room link", "CreateRoomURLRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // The create and remove rows for room and webcast links share the plain room record.
             // The ampersand checks that the ID is escaped.
             strcpy(r.room.roomId, "r&1");
             return AppZcsoapCreateRoomUrlRequest(c, &r.room);
         },
         0, "{\"roomID\": \"r&1\"}", [](const Records& r) { EXPECT_EQ(r.room.result, 1000u); }},
        {"create room link refused", "CreateRoomURLRequest", notOwner,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapCreateRoomUrlRequest(c, &r.room); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.room.result, 1010u); }},
        {"remove room link", "RemoveRoomURLRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapRemoveRoomUrlRequest(c, &r.room); }, 0, nullptr, nullptr},
        {"create webcast link", "CreateWebcastURLRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapCreateWebcastUrlRequest(c, &r.room); }, 0, nullptr,
         nullptr},
        {"remove webcast link refused", "RemoveWebcastURLRequest", notOwner,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapRemoveWebcastUrlRequest(c, &r.room); }, 500, nullptr,
         [](const Records& r) { EXPECT_EQ(r.room.result, 1010u); }},
        {"webcast link", "GetWebcastURLRequest", "\"values\": {\"hasWebCastPIN\": true}",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.webcast.roomId, "r1");
             return AppZcsoapGetWebcastUrlRequest(c, &r.webcast);
         },
         0, "{\"roomID\": \"r1\"}",
         [](const Records& r)
         {
             // A fatal check, because the address is read next and is meaningful only when this
             // flag is set. It leaves just this check function, and the following rows still run.
             ASSERT_EQ(r.webcast.hasAddress, 1);
             EXPECT_EQ(KemXsdTestText(&r.webcast.address), "https://cast.example/w");
             EXPECT_EQ(r.webcast.hasWebcastPin, 1);
         }},
        {"webcast link missing", "GetWebcastURLRequest", "\"values\": {\"webCastURL\": null}",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetWebcastUrlRequest(c, &r.webcast); }, 2001, nullptr,
         [](const Records& r) { EXPECT_EQ(r.webcast.result, 1001u); }},
        {"create webcast PIN", "CreateWebcastPINRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.pin.roomId, "r1");
             // The webcast PIN uses the same record as the room PIN, and the apostrophe must
             // arrive unchanged.
             strcpy(r.pin.pin, "1'2");
             return AppZcsoapCreateWebcastPinRequest(c, &r.pin);
         },
         0, "{\"PIN\": \"1'2\", \"roomID\": \"r1\"}", nullptr},
        {"remove webcast PIN", "RemoveWebcastPINRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapRemoveWebcastPinRequest(c, &r.room); }, 0, nullptr,
         nullptr},
        {"create moderator PIN refused", "CreateModeratorPINRequest", FaultScript("RoomDisabledFault"),
         [](AppZcsoapClient* c, Records& r)
         {
             // The same record again for the moderator PIN, with the refusal mapped to 1006 as for
             // the room PIN in the other test.
             strcpy(r.pin.roomId, "r1");
             strcpy(r.pin.pin, "1");
             return AppZcsoapCreateModeratorPinRequest(c, &r.pin);
         },
         500, nullptr, [](const Records& r) { EXPECT_EQ(r.pin.result, 1006u); }},
        {"remove moderator PIN", "RemoveModeratorPINRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapRemoveModeratorPinRequest(c, &r.room); }, 0, nullptr,
         nullptr},
        {"moderator link", "GetModeratorURLWithTokenRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetModeratorURLRequest(c, &r.moderatorUrl); }, 0, nullptr,
         [](const Records& r)
         {
             EXPECT_STREQ(r.moderatorUrl.moderatorUrl, "https://mod.example/m");
             // The default answer leads to 0 here, so a moderator link is usable without a PIN
             // being reported. The refused row below ends with 2001 and keeps the real status 500
             // in the head.
             EXPECT_EQ(r.moderatorUrl.hasModeratorPin, 0);
         }},
        {"moderator link refused", "GetModeratorURLWithTokenRequest", notOwner,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetModeratorURLRequest(c, &r.moderatorUrl); }, 2001,
         nullptr, [](const Records& r) { EXPECT_EQ(r.moderatorUrl.head.httpStatus, 500u); }},
        {"scheduled room", "CreateScheduledRoomRequest",
         "\"values\": {\"inviteContent\": \"" + std::string(4000, 'x') + "\"}",
         [](AppZcsoapClient* c, Records& r)
         {
             // Sent as true. The record's own pin field is an output and is filled from the
             // answer.
             r.scheduled.setPin = 1;
             return AppZcsoapCreateScheduledRoomRequest(c, &r.scheduled);
         },
         0, "{\"setPIN\": true}",
         [](const Records& r)
         {
             // The 4000 scripted characters are cut to 1499. Building the string from the array
             // reads up to the terminating zero, so the comparison also shows that the cut text is
             // still terminated.
             EXPECT_EQ(std::string(r.scheduled.inviteContent), std::string(1499, 'x'));
             EXPECT_STREQ(r.scheduled.inviteSubject, "");
             EXPECT_STREQ(r.scheduled.pin, "1234");
             EXPECT_STREQ(r.scheduled.roomUrl, "https://room.example/r");
         }},
        {"scheduled room refused", "CreateScheduledRoomRequest", FaultScript("GeneralFault"),
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapCreateScheduledRoomRequest(c, &r.scheduled); }, 500,
         nullptr, [](const Records& r) { EXPECT_EQ(r.scheduled.result, 1007u); }},
        {"invitation of my room", "GetInviteContentRequest", "\"values\": {\"subject\": \"S & <T>\"}",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetInviteContentRequest(c, &r.inviteContent); }, 0, "{}",
         [](const Records& r)
         {
             // Taken from the default answer, as only the subject is scripted.
             EXPECT_STREQ(r.inviteContent.content, "Join us");
             EXPECT_STREQ(r.inviteContent.subject, "S & <T>");
         }},
        {"invitation of a room", "GetInviteContentRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             // With a room ID the request names the room. In the row above the ID is empty, the
             // element is left out, and the answer is about the caller's own room.
             strcpy(r.inviteContent.roomId, "r1");
             return AppZcsoapGetInviteContentRequest(c, &r.inviteContent);
         },
         0, "{\"roomID\": \"r1\"}", nullptr},
        {"access options", "RoomAccessOptionsRequest",
         "\"values\": {\"RoomAccessOption\": [{\"accessOption\": \"dial-in-Number\", \"value\": \"+1 555\"},"
         " {\"accessOption\": \"PIN\", \"value\": \"12\"}, {\"accessOption\": \"roomURL\", \"value\": \"u\"},"
         " {\"accessOption\": \"extension\", \"value\": \"5\"}, {\"accessOption\": \"PIN\", \"value\": \"x\"}]}",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetRoomAccessOptionsRequest(c, &r.access); }, 0, "{}",
         [](const Records& r)
         {
             // The script lists five options and four are kept, the last one being a second PIN.
             // The check is fatal because the loop below reads four entries.
             ASSERT_EQ(r.access.optionCount, 4u);
             // The names are turned into numbers in the order of the answer: dial-in-Number is 4,
             // PIN is 3, roomURL is 1 and extension is 2.
             const int32_t expected[] = {4, 3, 1, 2};
             for (int i = 0; i < 4; ++i)
                 EXPECT_EQ(r.access.options[i].option, expected[i]);
             EXPECT_STREQ(r.access.options[0].value, "+1 555");
         }},
        {"access options refused", "RoomAccessOptionsRequest", notOwner,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetRoomAccessOptionsRequest(c, &r.access); }, 500,
         nullptr, [](const Records& r) { EXPECT_EQ(r.access.result, 1010u); }},
        {"start recording", "StartRecordingRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.startRecording.conferenceId, "c1");
             strcpy(r.startRecording.recorderPrefix, "rec<1>");
             // The expected request has no moderatorPIN, so starting a recording ignores this
             // field. Stopping one does send it.
             strcpy(r.startRecording.moderatorPin, "never sent");
             // The numeric flag arrives as true.
             r.startRecording.webcast = 1;
             return AppZcsoapStartRecordingRequest(c, &r.startRecording);
         },
         0, "{\"conferenceID\": \"c1\", \"recorderPrefix\": \"rec<1>\", \"webcast\": true}",
         [](const Records& r) { EXPECT_EQ(r.startRecording.result, 1000u); }},
        {"stop recording", "StopRecordingRequest", "",
         [](AppZcsoapClient* c, Records& r)
         {
             strcpy(r.recording.conferenceId, "c1");
             // A negative number shows that the recorder ID is sent as a signed value. Printed as
             // unsigned it would become a large positive one.
             r.recording.recorderId = -3;
             strcpy(r.recording.moderatorPin, "4");
             return AppZcsoapStopRecordingRequest(c, &r.recording);
         },
         0, "{\"conferenceID\": \"c1\", \"moderatorPIN\": \"4\", \"recorderID\": -3}", nullptr},
        {"pause recording refused", "PauseRecordingRequest", locked,
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapPauseRecordingRequest(c, &r.recording); }, 2001, nullptr,
         [](const Records& r)
         {
             EXPECT_EQ(r.recording.result, 1001u);
             // A refused pause leaves the plugin result at 0, while a refused join sets 65535. For
             // this command the HTTP status in the head is what shows the refusal.
             EXPECT_EQ(r.recording.head.pluginResult, 0u);
             EXPECT_EQ(r.recording.head.httpStatus, 500u); // the real status, not 200
         }},
        {"resume recording", "ResumeRecordingRequest", "",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapResumeRecordingRequest(c, &r.recording); }, 0, nullptr,
         nullptr},
        {"recording profiles", "GetRecordingProfilesRequest",
         "\"values\": {\"total\": 3, \"recorder\": [{\"recorderPrefix\": \"a\", \"description\": \"A & a\"},"
         " {\"recorderPrefix\": \"b\"}]}",
         [](AppZcsoapClient* c, Records& r) { return AppZcsoapGetRecordingProfilesRequest(c, &r.profiles); }, 0, "{}",
         [](const Records& r)
         {
             // The count follows the two recorders in the answer, not its total of 3. The check is
             // fatal because both entries are read next.
             ASSERT_EQ(r.profiles.profileCount, 2u);
             EXPECT_STREQ(r.profiles.profiles[0].description, "A & a");
             EXPECT_STREQ(r.profiles.profiles[1].recorderPrefix, "b");
             // The second recorder has no description, which gives an empty string.
             EXPECT_STREQ(r.profiles.profiles[1].description, "");
         }},
    });
}

// A download from the portal's download URL into a file, with its progress.
struct Download
{
    // The folder and dir members are set up before this body runs, so the path can be built from
    // them. With prepare an empty file is created first, which the mode "rb" needs because it does
    // not create one.
    explicit Download(const std::string& address, const char* mode, size_t size, bool prepare = false)
    {
        path = dir + "/installer.deb";
        if (prepare)
            fclose(fopen(path.c_str(), "w"));
        // The record is a plain structure without a constructor here. Clearing it makes the fields
        // not set below zero, among them the head that the tests examine later.
        memset(&record, 0, sizeof(record));
        // The size is part of the address and tells the portal how many bytes to send, for example
        // /download/1000.
        snprintf(record.url, sizeof(record.url), "http://%s/download/%zu", address.c_str(), size);
        // Given along with the open stream, because removing a failed download needs the name and
        // a stream does not provide it.
        snprintf(record.filePath, sizeof(record.filePath), "%s", path.c_str());
        // Null if the file cannot be opened, which the tests check before using it.
        record.outputFile = fopen(path.c_str(), mode);
        // The callback is a plain function pointer, so the lambda can capture nothing and gets its
        // object through the user data. The arguments come as total first, then received.
        record.progress = [](void* self, double total, double received)
        {
            static_cast<Download*>(self)->seen.push_back({total, received});
            return 0;
        };
        // The record now points back at this object, so a Download must stay where it is and not
        // be copied while the record is in use. The tests keep each one as a local.
        record.progressUserData = this;
    }
    ~Download()
    {
        // Closes the stream only if it is still owned here. The operation sets the pointer to null
        // when it fails, and the test does so after closing the file itself, which prevents a
        // second fclose.
        if (record.outputFile)
            fclose(record.outputFile);
    }
    bool Exists() const
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    // Declared ahead of dir, since members are initialised in order of declaration and dir copies
    // the path from here. It is also destroyed after the destructor body has closed the file
    // inside it.
    const KemTestTempDir folder{"kem-download"};
    const std::string dir = folder.path;
    std::string path;
    AppZcsoapFileDownloadRecord record;
    // One pair per progress call, total and received, in the order of the calls.
    std::vector<std::pair<double, double>> seen;
};

// Three blocks, each with its own Download, so one file is closed and its folder object gone
// before the next answer is scripted: a complete transfer, one that breaks off, and one whose file
// rejects writing.
TEST_F(AppZcsoapConferencePortalTest, DownloadsArriveWholeOrNotAtAll)
{
    // 20 × 1,048,576 = 20,971,520 bytes, large enough to arrive in many pieces.
    const size_t size = 20u << 20;
    {
        ASSERT_NO_FATAL_FAILURE(Script("download", ""));
        Download d(address, "wb", size);
        ASSERT_NE(d.record.outputFile, nullptr);
        uint32_t status = 0;
        EXPECT_EQ(AppZcsoapGetFileDownload(&client, &d.record, &status), 0u);
        EXPECT_EQ(status, 200u);
        // After a success the stream is still open and belongs to the caller. After a failure, as
        // the next two blocks show, it has been closed and set to null.
        ASSERT_NE(d.record.outputFile, nullptr);
        // Closing writes out what is still buffered. Without it cmp could read a file that is
        // short of its last bytes.
        fclose(d.record.outputFile);
        // Tells the destructor that there is nothing left to close.
        d.record.outputFile = nullptr;
        // The same bytes written here, compared by cmp.
        std::string expected;
        expected.reserve(size);
        // The portal sends the same pattern. As 251 does not divide a power of two, a lost or
        // repeated block shifts the values: byte 4096 is 80, not 0, so dropping the first 4096
        // bytes would be noticed.
        for (size_t i = 0; i < size; ++i)
            expected.push_back((char)(i % 251));
        FILE* f = fopen((d.dir + "/expected").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(expected.data(), 1, size, f), size);
        // Flushes the expected bytes before cmp opens the file.
        fclose(f);
        // cmp -s prints nothing and exits with 0 only when both files have the same length and
        // content.
        EXPECT_EQ(std::system(("cmp -s " + d.path + " " + d.dir + "/expected").c_str()), 0);
        // Fatal, because back() below may not be called on an empty vector.
        ASSERT_FALSE(d.seen.empty());
        for (size_t i = 0; i < d.seen.size(); ++i)
        {
            // The full size is expected from the first call on, not only once the transfer is
            // done.
            EXPECT_EQ(d.seen[i].first, (double)size);
            if (i)
            {
                // Equal neighbours are allowed, as a call may report no new bytes. Only a step
                // backwards fails. The first entry has nothing before it, hence the test of i.
                EXPECT_GE(d.seen[i].second, d.seen[i - 1].second);
            }
        }
        // The last report has to reach the full size, so that a progress display ends at its
        // maximum.
        EXPECT_EQ(d.seen.back().second, (double)size);
    }
    {
        // The connection ends half-way (and again on the stack's second attempt).
        ASSERT_NO_FATAL_FAILURE(Script("download", "\"cut\": true"));
        // 2,097,152 bytes are asked for, of which the script lets only a part through.
        Download d(address, "wb", 2u << 20);
        const uint32_t outcome = AppZcsoapGetFileDownload(&client, &d.record, nullptr);
        // The exact code is left open. What matters to a caller is that an incomplete transfer is
        // not reported as 0.
        EXPECT_NE(outcome, 0u);
        EXPECT_EQ(d.record.head.pluginResult, 65535u);
        // The operation has closed the stream and cleared the pointer, so a caller must not close
        // it again.
        EXPECT_EQ(d.record.outputFile, nullptr);
        // The part that did arrive is removed too, so that a truncated installer cannot be
        // mistaken for a complete one.
        EXPECT_FALSE(d.Exists());
    }
    {
        // A file that cannot be written.
        ASSERT_NO_FATAL_FAILURE(Script("download", ""));
        // The stream is opened for reading only, so writing the 1000 bytes fails although the
        // portal sends them all. The last argument creates the file that "rb" needs.
        Download d(address, "rb", 1000, true);
        ASSERT_NE(d.record.outputFile, nullptr);
        EXPECT_NE(AppZcsoapGetFileDownload(&client, &d.record, nullptr), 0u);
        EXPECT_EQ(d.record.outputFile, nullptr);
        // The file existed before the download began and is removed all the same: a failure
        // deletes whatever is at the given path.
        EXPECT_FALSE(d.Exists());
    }
}

} // namespace

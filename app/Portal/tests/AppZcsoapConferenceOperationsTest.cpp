// The conference, directory, room, moderation, room-link, recording, version and access-key
// operations over a scripted HTTP stack: each is answered with its fixture from the portal
// response fuzz corpus, and each request, written with hostile values (markup characters,
// quotes, texts cut from 4,000 characters to their fields), passes xmllint and reads back
// through the request schema with the very values the record held.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Portal/ZcsoapRequest.h"
#include "Xml/testing/KemLibXml2.h"
#include "Xml/testing/KemXsdTestSupport.h"
#include "app/Portal/AppZcsoapConferenceOperations.h"
#include "app/Portal/tests/AppZcsoapConferenceRecords.h"
#include "app/Portal/tests/AppZcsoapTestStack.h"
#include "tests/peers/KemTestPath.h"

namespace
{

using Records = AppZcsoapConferenceTestRecords;
using Leaves = std::vector<std::pair<std::string, std::string>>;

// 4,000 characters of markup, quotes and text; fields take its beginning.
const std::string& Hostile()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::string text = []
    {
        std::string s;
        // The pattern has 19 characters, so 211 rounds give 4,009, cut to 4,000 below. It holds
        // the sequence ]]> that XML forbids in plain text, and an ampersand entity already written
        // out, which must come back as those five characters and not as a single ampersand.
        while (s.size() < 4000)
            s += "a&b<c>\"d'e]]>f&amp;";
        return s.substr(0, 4000);
    }();
    return text;
}
// Fills a character field to its capacity and returns the text the request should carry. N is
// deduced from the array, so a pointer does not compile here, and the longest value the record can
// hold is tried without naming its size.
template <size_t N> std::string Fill(char (&field)[N])
{
    // One place is left for the NUL, which the copy of N bytes brings along from c_str: a field of
    // 8 gets 7 characters and the end. N may be at most 4,001, or the value would be shorter than
    // the bytes copied.
    const std::string value = Hostile().substr(0, N - 1);
    memcpy(field, value.c_str(), N);
    return value;
}

std::string Fixture(const char* name)
{
    // A file that cannot be opened gives an empty text and no error here; the test loop asserts
    // that the fixture is not empty.
    std::ifstream in(std::string(KEM_PORTAL_CORPUS) + "/" + name + ".xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The elements without element children under node, in document order, with their text.
void CollectLeaves(xmlNode* node, Leaves* out)
{
    // Only element children count, so line breaks and indentation between elements do not turn a
    // parent into a leaf. A parent is not listed itself: an element a with text 1 beside an
    // element b that holds an empty c gives a with 1, then c with an empty text.
    bool hasChild = false;
    for (xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
        {
            hasChild = true;
            CollectLeaves(c, out);
        }
    if (!hasChild)
        out->push_back({reinterpret_cast<const char*>(node->name), KemLibXmlText(node)});
}

// The first element child of node, or null.
xmlNode* FirstElement(xmlNode* node)
{
    // Accepts null, so a lookup can be chained on one that found nothing. Text and comments before
    // the first element are skipped.
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            return c;
    return nullptr;
}

// The leaves of the request element (the Body's first element, or the root's first element
// when there is no Body); a request without children is one leaf of its own name.
Leaves RequestLeaves(const std::string& text)
{
    std::string error;
    KemLibXmlDoc doc = KemLibXmlRead(text, &error);
    // The expectation only records the failure and goes on, hence the separate return for an
    // unreadable text below. The leaves are copies, so they outlive the document.
    EXPECT_TRUE(doc) << error << " in " << text;
    Leaves leaves;
    if (!doc)
        return leaves;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* request = FirstElement(root);
    // The walk runs over the root's children and is not disturbed when request moves into the
    // Body. Starting from the root's first element lets the same function read a bare wrapper, as
    // the read-back below does. libxml2 keeps the prefix apart from the name, so Body matches
    // under any prefix.
    for (xmlNode* c = request; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST "Body") == 0)
            request = FirstElement(c);
    // An empty Body ends here with no leaves, which equals no row's expectation.
    if (!request)
        return leaves;
    CollectLeaves(request, &leaves);
    if (FirstElement(request))
        return leaves;
    return {{reinterpret_cast<const char*>(request->name), KemLibXmlText(request)}};
}

// One row of the request table. The operation's return value goes out through the pointer given to
// run, because run returns the expected leaves; a null check means that nothing is read back from
// the record.
struct Case
{
    const char* name;
    // The name of a corpus file without its ending. Two rows may share one, as both join rows do.
    const char* fixture;
    std::function<Leaves(AppZcsoapClient*, Records&, uint32_t*)> run; // the leaves expected
    std::function<void(const Records&)> check;
};

// Gives these tests their own suite name; the client and the scripted stack are those of the base
// fixture.
class AppZcsoapConferenceOperationsTest : public AppZcsoapScriptedFixture
{
};

// Writes to the pointer named outcome in the surrounding lambda, so it works only where such a
// parameter exists.
#define RUN(call) *outcome = (call)

// Each row resets the client, scripts the answer, fills and sends one record, and then compares
// twice: the leaves of the text as sent, and the leaves of what the request schema read from it
// and wrote again. A value damaged by escaping shows in the first comparison, one lost by the
// schema in the second.
TEST_F(AppZcsoapConferenceOperationsTest, EveryRequestReadsBackWithItsValues)
{
    const Case cases[] = {
        {"join", "join-conference",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // The fields must be filled before the call, and the returned texts kept, since the
             // operation may write its answer into the same record.
             const std::string id = Fill(r.join.conferenceId), pin = Fill(r.join.roomPin);
             const std::string reference = Fill(r.join.referenceNumber);
             // The loop sets the level to 1 before each row; the rows that expect a
             // referenceNumber raise it to 2 first.
             AppZcsoapClientSetRequestLevel(c, 2);
             RUN(AppZcsoapJoinConference(c, &r.join));
             return Leaves{{"conferenceID", id}, {"pin", pin}, {"referenceNumber", reference}};
         },
         [](const Records& r) { EXPECT_EQ(r.join.result, 1000u); }},
        {"join versioned by extension", "join-conference",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // The other form of the same request: conferenceId stays empty and the namespace is
             // v1_1, so the request names the extension, and its PIN element is written in
             // capitals instead of the small letters above.
             const std::string extension = Fill(r.join.extension), pin = Fill(r.join.roomPin);
             AppZcsoapClientSetNamespaceVersion(c, "v1_1");
             RUN(AppZcsoapJoinConference(c, &r.join));
             return Leaves{{"extension", extension}, {"PIN", pin}};
         },
         nullptr},
        {"join IPC", "join-ipc-conference",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string local = Fill(r.ipc.localPart), domain = Fill(r.ipc.domain);
             RUN(AppZcsoapJoinIpcConference(c, &r.ipc));
             return Leaves{{"localPart", local}, {"domain", domain}};
         },
         nullptr},
        {"start my conference", "start-my-conference",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string reference = Fill(r.start.referenceNumber);
             AppZcsoapClientSetRequestLevel(c, 2);
             RUN(AppZcsoapStartMyConference(c, &r.start));
             return Leaves{{"referenceNumber", reference}};
         },
         [](const Records& r) { EXPECT_STREQ(r.start.status, "started"); }},
        {"guest join", "guest-join-conference",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // Above 2,147,483,647, so a signed conversion would show: it would print -294967296.
             r.guestJoin.guestId = 4000000000u;
             const std::string pin = Fill(r.guestJoin.roomPin);
             RUN(AppZcsoapJoinConferenceGuest(c, &r.guestJoin));
             return Leaves{{"guestID", "4000000000"}, {"pin", pin}};
         },
         [](const Records& r) { EXPECT_EQ(r.guestJoin.ok, 1); }},
        {"direct call", "direct-call",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             r.call.entityType = AppZcsoapEntityLegacy;
             const std::string id = Fill(r.call.entityId);
             // Filled without keeping the value, because for a legacy entity the request must
             // carry the entityID alone and leave the invitation text out.
             Fill(r.call.inviteText);
             RUN(AppZcsoapDirectCallRequest(c, &r.call));
             return Leaves{{"entityID", id}};
         },
         nullptr},
        {"invite", "invite-to-conference",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.invite.conferenceId), entity = Fill(r.invite.entityId);
             RUN(AppZcsoapInviteToConferenceRequest(c, &r.invite));
             return Leaves{{"conferenceID", id}, {"entityID", entity}};
         },
         nullptr},
        {"drop participant", "leave-conference",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.drop.conferenceId), participant = Fill(r.drop.participantId);
             RUN(AppZcsoapDropParticipantRequest(c, &r.drop));
             return Leaves{{"conferenceID", id}, {"participantID", participant}};
         },
         nullptr},
        {"participants", "participants",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.participants.conferenceId);
             // The start is signed and goes out as -1, neither refused nor raised to 0. The
             // descending flag below turns dir from ASC, as in the search rows, to DESC.
             r.participants.start = -1;
             r.participants.limit = 32;
             r.participants.descending = 1;
             RUN(AppZcsoapGetParticipantsRequest(c, &r.participants));
             return Leaves{{"conferenceID", id}, {"start", "-1"}, {"limit", "32"}, {"dir", "DESC"}};
         },
         [](const Records& r)
         {
             // The second display name has a letter outside ASCII and an ampersand, so it shows
             // that UTF-8 is kept and entities are resolved on the way into the record.
             EXPECT_EQ(r.participants.count, 2u);
             EXPECT_EQ(r.participants.recorderId, 9u);
             EXPECT_STREQ(r.participants.participants[1].displayName, "Zoë & Bo");
         }},
        {"search", "search",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // Only limit and query are set. The rest, as a new Records leaves it, yields start 0,
             // sortBy name and dir ASC, so these elements are written even when the caller chose
             // nothing.
             r.search.limit = 20;
             const std::string query = Fill(r.search.query);
             RUN(AppZcsoapSearchRequest(c, &r.search));
             return Leaves{{"start", "0"}, {"limit", "20"}, {"sortBy", "name"}, {"dir", "ASC"}, {"query", query}};
         },
         [](const Records& r) { EXPECT_EQ(r.search.count, 1u); }},
        {"search my contacts", "search-my-contacts",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             r.search.limit = 5;
             // Changes sortBy from name to extension; the other defaults are those of the search
             // above.
             r.search.sortByExtension = 1;
             const std::string query = Fill(r.search.query);
             RUN(AppZcsoapSearchMyContactsRequest(c, &r.search));
             return Leaves{{"start", "0"}, {"limit", "5"}, {"sortBy", "extension"}, {"dir", "ASC"}, {"query", query}};
         },
         nullptr},
        {"search by entity ID without order", "search-by-entity-id",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.byId.entityId);
             // The query is filled but not expected: this search goes by entity ID alone, and
             // sends neither the query nor sortBy and dir.
             Fill(r.byId.query);
             r.byId.limit = 3;
             RUN(AppZcsoapSearchByEntityIdRequest(c, &r.byId));
             return Leaves{{"entityID", id}, {"start", "0"}, {"limit", "3"}};
         },
         nullptr},
        {"entity by entity ID", "entity-by-entity-id",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.entity.entityId);
             RUN(AppZcsoapGetEntityByEntityIdRequest(c, &r.entity));
             return Leaves{{"entityID", id}};
         },
         nullptr},
        {"entity by room key", "entity-by-room-key",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string key = Fill(r.roomKey.roomKey);
             RUN(AppZcsoapGetEntityByRoomKey(c, &r.roomKey));
             return Leaves{{"roomKey", key}};
         },
         [](const Records& r)
         {
             // The ampersand in the link stands escaped in the answer and must be a single
             // character again in the record, or the link would not open the room.
             EXPECT_STREQ(r.roomKey.entity.roomUrl, "https://room.example/r?k=1&p=2");
             EXPECT_EQ(r.roomKey.entity.roomHasModeratorPin, 1);
         }},
        {"my account", "my-account",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // The request has no fields, so its only leaf is the request element itself with an
             // empty text. The other rows that expect a name ending in Request work the same way.
             RUN(AppZcsoapMyAccountRequest(c, &r.account));
             return Leaves{{"MyAccountRequest", ""}};
         },
         nullptr},
        {"add contact", "add-contact",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.contact.entityId);
             RUN(AppZcsoapAddToMyContactsRequest(c, &r.contact));
             return Leaves{{"entityID", id}};
         },
         nullptr},
        {"remove contact", "remove-contact",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.contact.entityId);
             RUN(AppZcsoapRemoveFromMyContactsRequest(c, &r.contact));
             return Leaves{{"entityID", id}};
         },
         nullptr},
        {"create room", "create-room",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // The expected leaves are listed in the order the elements are sent, name before
             // extension; swapping them here fails the row.
             const std::string name = Fill(r.createRoom.name), extension = Fill(r.createRoom.extension);
             RUN(AppZcsoapCreateRoomRequest(c, &r.createRoom));
             return Leaves{{"name", name}, {"extension", extension}};
         },
         [](const Records& r) { EXPECT_STREQ(r.createRoom.room.roomPin, "1234"); }},
        {"delete room", "delete-room",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.room.roomId);
             RUN(AppZcsoapDeleteRoomRequest(c, &r.room));
             return Leaves{{"roomID", id}};
         },
         nullptr},
        {"create room PIN", "create-room-pin",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // The PIN element is in capitals in this request although the namespace has no
             // version, so the spelling belongs to the operation and not to the version alone.
             const std::string id = Fill(r.pin.roomId), pin = Fill(r.pin.pin);
             RUN(AppZcsoapCreateRoomPinRequest(c, &r.pin));
             return Leaves{{"roomID", id}, {"PIN", pin}};
         },
         nullptr},
        {"remove room PIN", "remove-room-pin",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.room.roomId);
             RUN(AppZcsoapRemoveRoomPinRequest(c, &r.room));
             return Leaves{{"roomID", id}};
         },
         nullptr},
        {"lock room", "lock-room",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.lock.roomId), pin = Fill(r.lock.moderatorPin);
             RUN(AppZcsoapLockRoomRequest(c, &r.lock));
             return Leaves{{"roomID", id}, {"moderatorPIN", pin}};
         },
         nullptr},
        {"unlock room", "unlock-room",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // The moderator PIN stays empty here, and the request then has no moderatorPIN
             // element at all, not an empty one. Lock room above fills it and expects it.
             const std::string id = Fill(r.lock.roomId);
             RUN(AppZcsoapUnlockRoomRequest(c, &r.lock));
             return Leaves{{"roomID", id}};
         },
         nullptr},
        {"client version", "client-version",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // The last type that has a letter, I. The next one, 11, is refused in the test of
             // failures below.
             r.version.clientType = 10;
             RUN(AppZcsoapGetClientVersion(c, &r.version, nullptr));
             return Leaves{{"ClientType", "I"}};
         },
         [](const Records& r) { EXPECT_STREQ(r.version.installerUri, "https://portal.example/i.deb"); }},
        {"browser access key", "browser-access-key",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             RUN(AppZcsoapGetBrowserAccessKey(c, &r.key, nullptr));
             return Leaves{{"BrowserAccessKeyRequest", ""}};
         },
         [](const Records& r) { EXPECT_STREQ(r.key.browserAccessKey, "bak-1"); }},
        {"mute audio", "mute-audio",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // This row and the three after it use the same record and expect the same two fields;
             // they differ in the function called and in the fixture that answers.
             const std::string id = Fill(r.participant.conferenceId), p = Fill(r.participant.participantId);
             RUN(AppZcsoapMuteAudioRequest(c, &r.participant));
             return Leaves{{"conferenceID", id}, {"participantID", p}};
         },
         nullptr},
        {"unmute audio", "unmute-audio",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.participant.conferenceId), p = Fill(r.participant.participantId);
             RUN(AppZcsoapUnmuteAudioRequest(c, &r.participant));
             return Leaves{{"conferenceID", id}, {"participantID", p}};
         },
         nullptr},
        {"start video", "start-video",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.participant.conferenceId), p = Fill(r.participant.participantId);
             RUN(AppZcsoapStartVideoRequest(c, &r.participant));
             return Leaves{{"conferenceID", id}, {"participantID", p}};
         },
         nullptr},
        {"stop video", "stop-video",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.participant.conferenceId), p = Fill(r.participant.participantId);
             RUN(AppZcsoapStopVideoRequest(c, &r.participant));
             return Leaves{{"conferenceID", id}, {"participantID", p}};
         },
         nullptr},
        {"conference ID", "conference-id",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             RUN(AppZcsoapGetConferenceIdRequest(c, &r.conferenceId));
             return Leaves{{"GetConferenceIDRequest", ""}};
         },
         [](const Records& r) { EXPECT_STREQ(r.conferenceId.conferenceId, "conf-1"); }},
        {"drop all", "drop-all",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.all.conferenceId), pin = Fill(r.all.moderatorPin);
             RUN(AppZcsoapDropAllRequest(c, &r.all));
             return Leaves{{"conferenceID", id}, {"moderatorPIN", pin}};
         },
         nullptr},
        {"server audio of all", "mute-audio-server-all",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.allControl.conferenceId);
             // A mute of 1 is written as the word true, not as a digit.
             r.allControl.mute = 1;
             RUN(AppZcsoapControlAudioServerAllRequest(c, &r.allControl));
             return Leaves{{"conferenceID", id}, {"muteState", "true"}};
         },
         nullptr},
        {"client audio of all", "mute-audio-client-all",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // The same record as for drop all, with the PIN left empty, so that moderatorPIN is
             // not expected.
             const std::string id = Fill(r.all.conferenceId);
             RUN(AppZcsoapMuteAudioClientAllRequest(c, &r.all));
             return Leaves{{"conferenceID", id}};
         },
         nullptr},
        {"server video of all", "mute-video-server-all",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.allControl.conferenceId), pin = Fill(r.allControl.moderatorPin);
             // A value that is neither 0 nor 1 is written as false. A plain test for non-zero
             // would send true here and mute everyone.
             r.allControl.mute = 2;
             RUN(AppZcsoapControlPrivacyServerAllRequest(c, &r.allControl));
             return Leaves{{"conferenceID", id}, {"muteState", "false"}, {"moderatorPIN", pin}};
         },
         nullptr},
        {"client video of all", "mute-video-client-all",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.allControl.conferenceId);
             r.allControl.mute = 1; // not read
             RUN(AppZcsoapPrivacyOnClientAllRequest(c, &r.allControl));
             return Leaves{{"conferenceID", id}};
         },
         nullptr},
        {"silence speaker", "silence-speaker",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.silence.conferenceId), pin = Fill(r.silence.moderatorPin);
             // Participant numbers are signed here and keep their minus sign. The silence state of
             // 200 is beyond a signed byte, where it would turn into -56.
             r.silence.participantId = -7;
             r.silence.silenceState = 200;
             RUN(AppZcsoapSilenceSpeakerServerRequest(c, &r.silence));
             return Leaves{
                 {"conferenceID", id}, {"participantID", "-7"}, {"silenceState", "200"}, {"moderatorPIN", pin}};
         },
         [](const Records& r)
         {
             // The answer overwrites the fields that were sent: participant -7 becomes 12 and the
             // filled PIN becomes 77. Expected values read from the record after the call would
             // therefore be the wrong ones; the copies returned by Fill are not affected.
             EXPECT_EQ(r.silence.participantId, 12);
             EXPECT_STREQ(r.silence.moderatorPin, "77");
         }},
        {"silence all", "silence-speaker-all",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.silence.conferenceId);
             r.silence.silenceState = 1;
             RUN(AppZcsoapSilenceSpeakerServerAllRequest(c, &r.silence));
             return Leaves{{"conferenceID", id}, {"silenceState", "1"}};
         },
         nullptr},
        {"raise hand as a guest", "raise-hand",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // On the guest service the request carries guestID and username. The next row, back
             // on the user service that the loop restores, sends no field.
             AppZcsoapClientSetService(c, "v1_1/ZivraPortalGuestService");
             r.hand.guestId = 3;
             const std::string name = Fill(r.hand.userName);
             RUN(AppZcsoapLectureRaiseHand(c, &r.hand));
             return Leaves{{"guestID", "3"}, {"username", name}};
         },
         nullptr},
        {"lower hand", "unraise-hand",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             RUN(AppZcsoapLectureUnraiseHand(c, &r.hand));
             return Leaves{{"UnraiseHandRequest", ""}};
         },
         nullptr},
        {"create room link", "create-room-url",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // Operations that need no more than a room share this record and send roomID alone.
             // Each row fills it again, because each row gets a new Records.
             const std::string id = Fill(r.room.roomId);
             RUN(AppZcsoapCreateRoomUrlRequest(c, &r.room));
             return Leaves{{"roomID", id}};
         },
         nullptr},
        {"remove room link", "remove-room-url",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.room.roomId);
             RUN(AppZcsoapRemoveRoomUrlRequest(c, &r.room));
             return Leaves{{"roomID", id}};
         },
         nullptr},
        {"create webcast link", "create-webcast-url",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.room.roomId);
             RUN(AppZcsoapCreateWebcastUrlRequest(c, &r.room));
             return Leaves{{"roomID", id}};
         },
         nullptr},
        {"remove webcast link", "remove-webcast-url",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.room.roomId);
             RUN(AppZcsoapRemoveWebcastUrlRequest(c, &r.room));
             return Leaves{{"roomID", id}};
         },
         nullptr},
        {"webcast link", "webcast-url",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.webcast.roomId);
             RUN(AppZcsoapGetWebcastUrlRequest(c, &r.webcast));
             return Leaves{{"roomID", id}};
         },
         [](const Records& r)
         {
             // The address is a KemString and not a fixed field, so it is read through the helper
             // and not compared as a character array.
             EXPECT_EQ(KemXsdTestText(&r.webcast.address), "https://cast.example/w");
             EXPECT_EQ(r.webcast.hasWebcastPin, 1);
         }},
        {"create webcast PIN", "create-webcast-pin",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // The same record and the same two elements as for the room PIN and the moderator
             // PIN; only the function tells the portal which PIN is meant.
             const std::string id = Fill(r.pin.roomId), pin = Fill(r.pin.pin);
             RUN(AppZcsoapCreateWebcastPinRequest(c, &r.pin));
             return Leaves{{"roomID", id}, {"PIN", pin}};
         },
         nullptr},
        {"remove webcast PIN", "remove-webcast-pin",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.room.roomId);
             RUN(AppZcsoapRemoveWebcastPinRequest(c, &r.room));
             return Leaves{{"roomID", id}};
         },
         nullptr},
        {"create moderator PIN", "create-moderator-pin",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.pin.roomId), pin = Fill(r.pin.pin);
             RUN(AppZcsoapCreateModeratorPinRequest(c, &r.pin));
             return Leaves{{"roomID", id}, {"PIN", pin}};
         },
         nullptr},
        {"remove moderator PIN", "remove-moderator-pin",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.room.roomId);
             RUN(AppZcsoapRemoveModeratorPinRequest(c, &r.room));
             return Leaves{{"roomID", id}};
         },
         nullptr},
        {"moderator link", "moderator-url",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.moderatorUrl.roomId);
             RUN(AppZcsoapGetModeratorURLRequest(c, &r.moderatorUrl));
             return Leaves{{"roomID", id}};
         },
         [](const Records& r) { EXPECT_STREQ(r.moderatorUrl.moderatorUrl, "https://mod.example/m"); }},
        {"scheduled room", "scheduled-room",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // As with muteState, a value other than 1 is written as false, so 3 does not ask for
             // a PIN.
             r.scheduled.setPin = 3;
             RUN(AppZcsoapCreateScheduledRoomRequest(c, &r.scheduled));
             return Leaves{{"setPIN", "false"}};
         },
         [](const Records& r)
         {
             // The angle brackets are escaped in the answer and are plain characters in the
             // record; the content is text, not nested elements.
             EXPECT_STREQ(r.scheduled.inviteContent, "Join <us>");
             EXPECT_STREQ(r.scheduled.inviteSubject, "S");
         }},
        {"invitation", "invite-content",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.inviteContent.roomId);
             RUN(AppZcsoapGetInviteContentRequest(c, &r.inviteContent));
             return Leaves{{"roomID", id}};
         },
         [](const Records& r) { EXPECT_STREQ(r.inviteContent.subject, "S & T"); }},
        {"access options of my room", "room-access-options",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // Nothing is filled in, and the request then goes out without a child element.
             RUN(AppZcsoapGetRoomAccessOptionsRequest(c, &r.access));
             return Leaves{{"RoomAccessOptionsRequest", ""}};
         },
         [](const Records& r) { EXPECT_EQ(r.access.optionCount, 4u); }},
        {"start recording", "start-recording",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.startRecording.conferenceId);
             const std::string prefix = Fill(r.startRecording.recorderPrefix);
             // Filled but not expected: starting a recording does not send the moderator PIN,
             // while stopping one does. The webcast element is written as false although the
             // record was not touched there.
             Fill(r.startRecording.moderatorPin);
             RUN(AppZcsoapStartRecordingRequest(c, &r.startRecording));
             return Leaves{{"conferenceID", id}, {"recorderPrefix", prefix}, {"webcast", "false"}};
         },
         nullptr},
        {"stop recording", "stop-recording",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.recording.conferenceId), pin = Fill(r.recording.moderatorPin);
             // The greatest signed 32-bit value has to pass in full.
             r.recording.recorderId = 2147483647;
             RUN(AppZcsoapStopRecordingRequest(c, &r.recording));
             return Leaves{{"conferenceID", id}, {"recorderID", "2147483647"}, {"moderatorPIN", pin}};
         },
         nullptr},
        {"pause recording", "pause-recording",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             // An empty text and a zero number are treated differently: the empty moderator PIN
             // leaves its element out, but a recorderID of 0 is still written.
             const std::string id = Fill(r.recording.conferenceId);
             RUN(AppZcsoapPauseRecordingRequest(c, &r.recording));
             return Leaves{{"conferenceID", id}, {"recorderID", "0"}};
         },
         nullptr},
        {"resume recording", "resume-recording",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             const std::string id = Fill(r.recording.conferenceId);
             RUN(AppZcsoapResumeRecordingRequest(c, &r.recording));
             return Leaves{{"conferenceID", id}, {"recorderID", "0"}};
         },
         nullptr},
        {"recording profiles", "recording-profiles",
         [](AppZcsoapClient* c, Records& r, uint32_t* outcome)
         {
             RUN(AppZcsoapGetRecordingProfilesRequest(c, &r.profiles));
             return Leaves{{"GetRecordingProfilesRequest", ""}};
         },
         [](const Records& r) { EXPECT_EQ(r.profiles.profileCount, 2u); }},
    };
    // Keeps a copy of each body, since the scripted stack holds only that of the latest exchange;
    // all are checked together after the loop.
    std::vector<std::string> requests;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All rows share one client, and some change its namespace version, level or service.
        // Without this reset a row would depend on those before it: the v1_1 of the second join
        // would reach every later request.
        AppZcsoapClientSetNamespaceVersion(&client, "");
        AppZcsoapClientSetRequestLevel(&client, 1);
        AppZcsoapClientSetService(&client, "ZivraPortalUserService");
        scripted.status = 200;
        scripted.answer = Fixture(c.fixture);
        // Stops at a fixture that could not be read, which would otherwise appear as a failure of
        // the operation.
        ASSERT_FALSE(scripted.answer.empty()) << c.fixture;
        Records records;
        // 99 is not an outcome expected anywhere, so a row that forgets RUN fails the comparison
        // with 0.
        uint32_t outcome = 99;
        // Has to run before anything is compared: it fills the record, sends the request and
        // returns the values that should have been sent.
        const Leaves expected = c.run(&client, records, &outcome);
        EXPECT_EQ(outcome, 0u);
        if (c.check)
            c.check(records);
        requests.push_back(scripted.body);
        // What was sent, and what the request schema reads from it, are the values expected.
        const Leaves sent = RequestLeaves(scripted.body);
        // Vectors compare element by element, so the order and number of the fields are checked
        // along with names and texts.
        EXPECT_EQ(sent, expected) << scripted.body;
        ZcsoapRequestEnvelope* request =
            ZcsoapRequestEnvelopeParse(scripted.body.data(), (uint32_t)scripted.body.size(), alloc.get());
        // Must stop here when the schema refuses the text, because the envelope is dereferenced
        // below.
        ASSERT_NE(request, nullptr) << scripted.body;
        KemString back;
        KemStringConstructDefault(&back, alloc.get());
        EXPECT_TRUE(ZcsoapRequestsWriteXml(&request->Body, "", nullptr, nullptr, 0, &back));
        const std::string text = KemXsdTestText(&back);
        // The writer puts out the Body's content without an envelope, so a root element is added
        // to make it a document. RequestLeaves finds no Body in it and takes the root's first
        // element.
        EXPECT_EQ(RequestLeaves("<r>" + text + "</r>"), expected) << text;
        // The string and the envelope belong to this round and are released in it; the envelope
        // can go because the text was copied out before.
        KemStringDestruct(&back);
        ZcsoapRequestEnvelopeDelete(request);
    }
    KemXsdExpectXmllintAccepts(requests);
}

// Wraps an answer in an envelope with the prefix S, unlike the soapenv of the requests, so these
// answers also rely on prefixes being ignored.
std::string Envelope(const std::string& answer)
{
    return "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>" + answer +
           "</S:Body></S:Envelope>";
}

// The return value and the record's result are separate. The return value tells how the exchange
// went: 2000 when no usable exchange took place, the HTTP status when the portal answered with an
// error, 2001 when a checked answer was not OK. The record's result is 1001 in the failures where
// it is read here.
TEST_F(AppZcsoapConferenceOperationsTest, FailuresAndBoundsOfTheAnswers)
{
    {
        // A client type without a letter is refused before anything is sent.
        Records r;
        r.version.clientType = 11;
        EXPECT_EQ(AppZcsoapGetClientVersion(&client, &r.version, nullptr), 2000u);
        // Counted from zero, since the fixture and its scripted stack are new for this test and
        // nothing was sent before.
        EXPECT_EQ(scripted.sessions, 0);
    }
    {
        // A start that was never sent is not reported as started.
        Records r;
        // The control character cannot be written in XML, so building the request fails. Level 2
        // is needed for this, because that is where the reference number is part of the request.
        strcpy(r.start.referenceNumber, "bad\x01");
        AppZcsoapClientSetRequestLevel(&client, 2);
        EXPECT_EQ(AppZcsoapStartMyConference(&client, &r.start), 2000u);
        EXPECT_EQ(r.start.result, 1001u);
        // The blocks of this test share the client, so the level is put back for those that
        // follow.
        AppZcsoapClientSetRequestLevel(&client, 1);
    }
    {
        // A conference-wide command answered 500 with a body that is not XML.
        Records r;
        // The body cannot be decoded, so there is no fault to map: the caller gets the status 500
        // itself, and the record the general result 1001 with 65535 as plugin result.
        scripted.status = 500;
        scripted.answer = "<html>oops";
        EXPECT_EQ(AppZcsoapDropAllRequest(&client, &r.all), 500u);
        EXPECT_EQ(r.all.result, 1001u);
        EXPECT_EQ(r.all.head.pluginResult, 65535u);
    }
    {
        // A stack that refuses the exchange without a status or a result of its own.
        Records r;
        // With neither status nor result to pass on, the operations return 2000. Three different
        // ones are tried, so that a room, a conference-wide and a version request agree on it.
        scripted.status = 0;
        scripted.answer = "";
        EXPECT_EQ(AppZcsoapDeleteRoomRequest(&client, &r.room), 2000u);
        EXPECT_EQ(r.room.result, 1001u);
        EXPECT_EQ(AppZcsoapDropAllRequest(&client, &r.all), 2000u);
        EXPECT_EQ(AppZcsoapGetClientVersion(&client, &r.version, nullptr), 2000u);
    }
    // Back to a normal status; the remaining blocks vary only the content of the answers.
    scripted.status = 200;
    // Entities e0 to e39, eight more than the 32 places of a record.
    std::string entities;
    for (int i = 0; i < 40; ++i)
        entities += "<Entity><entityID>e" + std::to_string(i) +
                    "</entityID><EntityType>Member</EntityType><displayName>M</displayName><extension>1</extension>"
                    "<description/></Entity>";
    {
        // An answer's count of 0 copies nothing, whatever entities it holds; 40 fill 32.
        Records r;
        // A limit of 10 would leave room for ten entities, so it is the total of 0 and not the
        // limit that keeps the count at 0.
        r.participants.limit = 10;
        scripted.answer =
            Envelope("<GetParticipantsResponse><total>0</total>" + entities + "</GetParticipantsResponse>");
        EXPECT_EQ(AppZcsoapGetParticipantsRequest(&client, &r.participants), 0u);
        EXPECT_EQ(r.participants.count, 0u);
        EXPECT_EQ(r.participants.recorderId, 0u);
        scripted.answer =
            Envelope("<SearchByEntityIDResponse><total>100</total>" + entities + "</SearchByEntityIDResponse>");
        EXPECT_EQ(AppZcsoapSearchByEntityIdRequest(&client, &r.byId), 0u);
        // The total is reported as the portal gave it, while the count says how many places are
        // filled: of 100 announced and 40 sent, 32 are kept, the last being e31. A loop over the
        // entities has to use the count.
        EXPECT_EQ(r.byId.total, 100u);
        EXPECT_EQ(r.byId.count, 32u);
        EXPECT_STREQ(r.byId.entities[31].entityId, "e31");
        scripted.answer = Envelope("<SearchResponse><total>3</total></SearchResponse>");
        // The opposite case: three are announced but none is sent, and the count follows what is
        // there and not the total.
        r.search.limit = 10;
        EXPECT_EQ(AppZcsoapSearchRequest(&client, &r.search), 0u);
        EXPECT_EQ(r.search.count, 0u);
    }
    {
        // Recording profiles: at most 16; a count of 0 takes none.
        std::string recorders;
        // Four more than the 16 places of the record.
        for (int i = 0; i < 20; ++i)
            recorders += "<recorder><recorderPrefix>p" + std::to_string(i) + "</recorderPrefix></recorder>";
        Records r;
        scripted.answer =
            Envelope("<GetRecordingProfilesResponse><total>3</total>" + recorders + "</GetRecordingProfilesResponse>");
        EXPECT_EQ(AppZcsoapGetRecordingProfilesRequest(&client, &r.profiles), 0u);
        // The total of 3 does not cap the copy: all 16 places are filled from the 20 sent. Only
        // the total of 0, tried next, holds the profiles back.
        EXPECT_EQ(r.profiles.profileCount, 16u);
        EXPECT_STREQ(r.profiles.profiles[15].recorderPrefix, "p15");
        scripted.answer =
            Envelope("<GetRecordingProfilesResponse><total>0</total>" + recorders + "</GetRecordingProfilesResponse>");
        // A new record, because the one above still holds 16 profiles and could not show that
        // nothing was copied.
        Records again;
        EXPECT_EQ(AppZcsoapGetRecordingProfilesRequest(&client, &again.profiles), 0u);
        EXPECT_EQ(again.profiles.profileCount, 0u);
        EXPECT_STREQ(again.profiles.profiles[0].recorderPrefix, "");
    }
    {
        // OK texts: only "OK" passes where the answer is checked; any text where it is not.
        Records r;
        // The comparison is exact, so small letters do not pass. The exchange itself worked, which
        // is why the return value is 2001 and not 2000.
        scripted.answer = Envelope("<CreateRoomPINResponse><OK>ok</OK></CreateRoomPINResponse>");
        EXPECT_EQ(AppZcsoapCreateRoomPinRequest(&client, &r.pin), 2001u);
        EXPECT_EQ(r.pin.result, 1001u);
        // Starting a recording does not look at the text: an empty OK element passes, as does
        // FAILED for the direct call below. Adding a check there would change what callers get for
        // such answers.
        scripted.answer = Envelope("<StartRecordingResponse><OK></OK></StartRecordingResponse>");
        EXPECT_EQ(AppZcsoapStartRecordingRequest(&client, &r.startRecording), 0u);
        scripted.answer = Envelope("<DirectCallResponse><OK>FAILED</OK></DirectCallResponse>");
        EXPECT_EQ(AppZcsoapDirectCallRequest(&client, &r.call), 0u);
    }
}

TEST_F(AppZcsoapConferenceOperationsTest, DownloadOptionsAndAnotherStatus)
{
    // An array and not a pointer to the literal, because mkstemp writes the chosen name over the
    // six X characters.
    char path[] = "/tmp/kem-download-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed; the file is opened again below as the stream that the download
    // writes to.
    close(fd);
    AppZcsoapFileDownloadRecord record;
    // The record is plain data and is zeroed first, so that fields not set here are empty or null.
    memset(&record, 0, sizeof(record));
    strcpy(record.url, "https://downloads.example/i.deb");
    strcpy(record.filePath, path);
    // The stream passes to the download, which closes it even when it fails and sets the field to
    // null, as checked below. The caller must not close it again.
    record.outputFile = fopen(path, "wb");
    AppZcsoapClientSetPortal(&client, "http://portal.example", "ZivraPortalUserService", "ann", "");
    scripted.status = 404;
    uint32_t status = 0;
    // Other than an operation's exchange, which returns 0 for a 500, the download returns the
    // status as its failure. The status also goes to the pointer and into the record's head.
    EXPECT_EQ(AppZcsoapGetFileDownload(&client, &record, &status), 404u);
    EXPECT_EQ(status, 404u);
    EXPECT_EQ(record.head.pluginResult, 65535u);
    EXPECT_EQ(record.head.httpStatus, 404u);
    // Secure by the URL, not the portal address; a user name without password goes alone.
    EXPECT_EQ(scripted.url, "https://downloads.example/i.deb");
    EXPECT_EQ(scripted.options["Connection"], "Secure");
    EXPECT_EQ(scripted.options["VerifyPeer"], "True");
    // Asks only whether the option is present, whatever path it holds; the portal address is plain
    // http, so it is the link that brings it in.
    EXPECT_EQ(scripted.options.count("Certificate"), 1u);
    // An operation in the same situation sends an empty UserPass, so the two ways of building it
    // must not be merged.
    EXPECT_EQ(scripted.options["UserPass"], "ann");
    // A download is not a SOAP operation and names no action.
    EXPECT_EQ(scripted.options.count("SoapAction"), 0u);
    EXPECT_EQ(record.outputFile, nullptr);
    // After a failure the file is gone as well, so no empty or partial installer is left under
    // that name.
    EXPECT_NE(access(path, F_OK), 0);
}

} // namespace

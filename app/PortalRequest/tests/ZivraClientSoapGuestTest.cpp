// The guest road and room links against a scripted portal (answers chosen by request
// element) and the scripted application logic: the ROOM_LINK stages in order, the http ->
// https switch on the stack's real time-out, PIN rooms, the guest join the portal does not
// confirm, a locked room, and values of a room link bounded and escaped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/Helper/AppHelperRequest.h"
#include "app/PortalRequest/ZivraClientSoapGuest.h"
#include "app/PortalRequest/ZivraClientSoapSignIn.h"
#include "app/PortalRequest/tests/ZivraClientSoapTestLogic.h"

namespace
{

std::string Envelope(const std::string& body)
{
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" + body +
           "</soap:Body></soap:Envelope>";
}

std::string Fault(const std::string& text, const std::string& detail)
{
    return Envelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" + text + "</faultstring><detail>" +
                    detail + "</detail></soap:Fault>");
}

bool Has(const ZivraTestExchange& e, const char* element) { return e.body.find(element) != std::string::npos; }

std::string Room(bool hasPin, const char* owner)
{
    return std::string("<Entity><entityID>room-9</entityID><EntityType>Room</EntityType><ownerID>") + owner +
           "</ownerID><displayName>R</displayName><extension>900</extension><description>d</description>"
           "<RoomMode><isLocked>false</isLocked><hasPIN>" +
           (hasPin ? "true" : "false") + "</hasPIN></RoomMode></Entity>";
}

// A guest portal that answers every step; the room of a room link is open and without a PIN.
ZivraTestAnswer GuestPortal(const ZivraTestExchange& e)
{
    if (Has(e, "GetPortalVersionRequest"))
        return ZivraTestAnswer(200, 0,
                               Envelope("<GetPortalVersionResponse><portalVersion>3.4.2</portalVersion>"
                                        "</GetPortalVersionResponse>"));
    if (Has(e, "LogInAsGuestRequest"))
        return ZivraTestAnswer(200, 0,
                               Envelope("<LogInAsGuestResponse><guestID>7</guestID><isLocked>false</isLocked><hasPin>"
                                        "false</hasPin><zmaddress>gid@10.0.0.5:17993</zmaddress><loctag>west</loctag>"
                                        "<un>guest-7</un><pak>GPAK</pak><portal>p</portal><portalVersion>3.4.2"
                                        "</portalVersion></LogInAsGuestResponse>"));
    if (Has(e, "GetPortalFeaturesRequest"))
        return ZivraTestAnswer(200, 0, Envelope("<GetPortalFeaturesResponse></GetPortalFeaturesResponse>"));
    if (Has(e, "LinkEndpointToGuestRequest"))
        return ZivraTestAnswer(200, 0, Envelope("<LinkEndpointToGuestResponse><OK>OK</OK></LinkEndpointToGuestResponse>"));
    if (Has(e, "GuestJoinConferenceRequest"))
        return ZivraTestAnswer(200, 0, Envelope("<GuestJoinConferenceResponse><OK>OK</OK></GuestJoinConferenceResponse>"));
    if (Has(e, "GetEntityByRoomKeyRequest"))
        return ZivraTestAnswer(200, 0,
                               Envelope("<GetEntityByRoomKeyResponse>" + Room(false, "owner-1") +
                                        "</GetEntityByRoomKeyResponse>"));
    if (Has(e, "JoinConferenceRequest"))
        return ZivraTestAnswer(200, 0, Envelope("<JoinConferenceResponse><OK>OK</OK></JoinConferenceResponse>"));
    return ZivraTestAnswer(404, 0, "");
}

class ZivraClientSoapGuestTest : public ZivraClientSoapLogicFixture
{
protected:
    void Guest(const char* portal, const char* roomKey = "KEY1", const char* pin = "")
    {
        ZivraClientPrivateSoapInEvent in;
        memset(&in, 0, sizeof(in));
        in.requestType = ZivraClientSoapGuestLogIn;
        snprintf(in.guestLogIn.portalAddress, sizeof(in.guestLogIn.portalAddress), "%s", portal);
        snprintf(in.guestLogIn.roomKey, sizeof(in.guestLogIn.roomKey), "%s", roomKey);
        snprintf(in.guestLogIn.guestName, sizeof(in.guestLogIn.guestName), "Gus");
        snprintf(in.guestLogIn.roomPin, sizeof(in.guestLogIn.roomPin), "%s", pin);
        Make(in);
    }
    void RoomLink(const char* roomKey, const char* pin)
    {
        ZivraClientPrivateSoapInEvent in;
        memset(&in, 0, sizeof(in));
        in.requestType = ZivraClientSoapRoomLink;
        in.requestTag = 77;
        snprintf(in.roomLink.roomKey, sizeof(in.roomLink.roomKey), "%s", roomKey);
        snprintf(in.roomLink.roomPin, sizeof(in.roomLink.roomPin), "%s", pin);
        ZivraClientSoapSetSavedPassword("pw"); // the signed-in user's credential
        Make(in, "ann", "");
    }
    void Make(const ZivraClientPrivateSoapInEvent& in, const char* user = "", const char* credential = "")
    {
        ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, requestPortal.c_str(), user, credential, nullptr);
        ASSERT_TRUE(logic.WaitEnded(++made));
    }
    // The OUT events in order, ROOM_LINK written as 2305.<stage>, 200900 left out.
    std::vector<std::string> Sequence()
    {
        std::vector<std::string> seq;
        for (auto& e : logic.OutEvents())
        {
            if (e.event == ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK)
                seq.push_back("2305." + std::to_string(RoomLinkEvent(e).stage));
            else if (e.event != ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP)
                seq.push_back(std::to_string(e.event));
        }
        return seq;
    }
    static ZivraClientOutEventRoomLink_ RoomLinkEvent(const ZivraTestEvent& e)
    {
        ZivraClientOutEventRoomLink_ r;
        EXPECT_EQ(e.payload.size(), sizeof(r));
        memcpy(&r, e.payload.data(), sizeof(r));
        return r;
    }
    ZivraClientOutEventRoomLink_ LastRoomLink()
    {
        ZivraClientOutEventRoomLink_ r{-1, -1, {}};
        for (auto& e : logic.OutEvents())
            if (e.event == ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK)
                r = RoomLinkEvent(e);
        return r;
    }
    std::vector<std::vector<uint8_t>> Private()
    {
        std::vector<std::vector<uint8_t>> p;
        for (auto& e : logic.OutEvents())
            if (e.event == ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP)
                p.push_back(e.payload);
        return p;
    }
    size_t Count(const char* element)
    {
        size_t n = 0;
        for (auto& e : stack.Exchanges())
            n += Has(e, element);
        return n;
    }
    void ActivateOnWait()
    {
        logic.onLinkWait = [this](uint32_t)
        {
            logic.registrationState = 2;
            return true;
        };
    }
    size_t made = 0;
    std::string requestPortal = "portal.test"; // the signed-in user's portal
};

TEST_F(ZivraClientSoapGuestTest, AGuestJoinsTheRoomOfItsLink)
{
    stack.answer = GuestPortal;
    ActivateOnWait();
    Guest("portal.test", "KEY1", "1234");
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"2300", "2305.2", "2305.3", "2305.6", "2302", "2303"}));
    EXPECT_EQ(LastRoomLink().result, 0);
    EXPECT_STREQ(LastRoomLink().portalAddress, "http://portal.test/services/");
    EXPECT_EQ(logic.loginState.load(), 1);
    // Every request went to the guest service; the join carries the link's PIN and the guest.
    for (auto& e : stack.Exchanges())
        EXPECT_EQ(e.url, "http://portal.test/services/ZivraPortalGuestService") << e.body;
    for (auto& e : stack.Exchanges())
        if (Has(e, "GuestJoinConferenceRequest"))
        {
            EXPECT_NE(e.body.find(">1234<"), std::string::npos) << e.body;
            EXPECT_NE(e.body.find(">7<"), std::string::npos) << e.body;
        }
    // The sign-in record is a guest's, with the answered names.
    bool signedIn = false;
    for (auto& e : logic.InternalEvents())
        if (e.event == APP_INTERNALEVENT_USER_SIGNED_IN)
        {
            const auto* info = reinterpret_cast<const AppSignInInfo*>(e.payload.data());
            EXPECT_EQ(info->guestLogin, 1);
            EXPECT_EQ(info->guestId, 7);
            EXPECT_STREQ(info->userName, "guest-7");
            EXPECT_STREQ(info->locationTag, "west");
            EXPECT_STREQ(info->managerHost, "10.0.0.5");
            signedIn = true;
        }
    EXPECT_TRUE(signedIn);
    // A manager connection of an earlier sign-in was stopped first.
    ASSERT_FALSE(logic.InEvents().empty());
    EXPECT_EQ(logic.InEvents()[0].event, (uint32_t)ZIVRA_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP);
}

// A guest link names its portal in its own record (no portal of a signed-in user): the web-proxy
// question is asked for that portal, so a guest behind a proxy goes through it (asked for an
// empty destination, the join went direct and never reached a portal only the proxy reaches).
TEST_F(ZivraClientSoapGuestTest, AGuestLinksWebProxyIsTheOneOfItsPortal)
{
    stack.answer = GuestPortal;
    ActivateOnWait();
    requestPortal = "";
    logic.proxyAddress = "proxy.test";
    Guest("http://link-portal.test:8080");
    std::lock_guard<std::mutex> hold(logic.proxyLock);
    ASSERT_FALSE(logic.proxyDestinations.empty());
    EXPECT_EQ(logic.proxyDestinations[0], "http://link-portal.test:8080");
}

TEST_F(ZivraClientSoapGuestTest, AnHttpTimeOutIsAskedOnceMoreOverHttps)
{
    // The stack reports a time-out as "nothing exchanged" (408, result -1).
    stack.answer = [](const ZivraTestExchange& e)
    {
        if (e.url.rfind("http://", 0) == 0)
            return ZivraTestAnswer(408, -1, "");
        return GuestPortal(e);
    };
    ActivateOnWait();
    Guest("http://portal.test");
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"2300", "2305.2", "2305.3", "2305.6", "2302", "2303"}));
    EXPECT_EQ(Count("GetPortalVersionRequest"), 2u);
    EXPECT_EQ(stack.Exchanges().back().url, "https://portal.test/services/ZivraPortalGuestService");
    // A second time-out ends the attempt at stage 1.
    logic.ClearEvents();
    stack.answer = [](const ZivraTestExchange&) { return ZivraTestAnswer(408, -1, ""); };
    Guest("http://portal.test");
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"2302", "2304", "2305.1"}));
    EXPECT_EQ(LastRoomLink().result, 408);
    EXPECT_EQ(Count("LogInAsGuestRequest"), 1u);
}

TEST_F(ZivraClientSoapGuestTest, AGuestRoadThatStopsShortReportsTheStageItReached)
{
    struct
    {
        const char* name;
        const char* element;
        ZivraTestAnswer answer;
        std::vector<std::string> sequence;
        uint32_t result;
        bool joinFailure = false;
    } cases[] = {
        // A wrong PIN is refused at the guest sign-in: its fault maps to the PIN result.
        {"wrong PIN", "LogInAsGuestRequest",
         ZivraTestAnswer(500, 0, Fault("Wrong PIN", "<WrongPINFault><ErrorMessage>m</ErrorMessage></WrongPINFault>")),
         {"2300", "2302", "2304", "2305.2"}, 1004},
        // A join the portal does not confirm is 1020 at stage 6; the guest stays signed in.
        {"join not confirmed", "GuestJoinConferenceRequest",
         ZivraTestAnswer(200, 0, Envelope("<GuestJoinConferenceResponse><OK>NO</OK></GuestJoinConferenceResponse>")),
         {"2300", "2305.2", "2305.3", "2302", "2303", "2305.6"}, 1020, true},
        // A portal that cannot say its version still takes the guest.
        {"version 500", "GetPortalVersionRequest", ZivraTestAnswer(500, 0, Fault("boom", "")),
         {"2300", "2305.2", "2305.3", "2305.6", "2302", "2303"}, 0},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        logic.ClearEvents();
        const std::string element = c.element;
        const ZivraTestAnswer answer = c.answer;
        stack.answer = [element, answer](const ZivraTestExchange& e)
        { return Has(e, element.c_str()) ? answer : GuestPortal(e); };
        ActivateOnWait();
        logic.registrationState = 0;
        Guest("portal.test");
        EXPECT_EQ(Sequence(), c.sequence);
        EXPECT_EQ((uint32_t)LastRoomLink().result, c.result);
        // An unconfirmed join is reported with the portal's words.
        const auto p = Private();
        ASSERT_EQ(p.size(), c.joinFailure ? 1u : 0u);
        if (c.joinFailure)
        {
            ASSERT_EQ(p[0].size(), sizeof(ZivraClientSoapGuestJoinFailure));
            const auto* f = reinterpret_cast<const ZivraClientSoapGuestJoinFailure*>(p[0].data());
            EXPECT_EQ(f->requestType, ZivraClientSoapGuestLogIn);
            EXPECT_EQ(f->result, 0);
            EXPECT_EQ(f->httpStatus, 200);
        }
    }
}

TEST_F(ZivraClientSoapGuestTest, ARoomLinkJoinsAnOpenRoomAndReportsARefusal)
{
    logic.selfEntityId = "me-1";
    struct
    {
        const char* name;
        std::string room;   // the lookup's entity
        const char* pin;    // of the link
        ZivraTestAnswer join;
        bool joinSent;
        uint32_t result;
        int32_t stage;
        int32_t faultKind;
    } cases[] = {
        {"open room", Room(false, "owner-1"), "", ZivraTestAnswer(200, 0, ""), true, 0, 6, 0},
        {"locked room", Room(false, "owner-1"), "",
         ZivraTestAnswer(500, 0, Fault("locked", "<ConferenceLockedFault><ErrorMessage>m</ErrorMessage>"
                                                 "</ConferenceLockedFault>")),
         true, 1005, 6, 4},
        // Another user's PIN room without a PIN: refused here, nothing sent.
        {"PIN room without PIN", Room(true, "owner-1"), "", ZivraTestAnswer(200, 0, ""), false, 1004, 4, 6},
        {"own PIN room", Room(true, "me-1"), "", ZivraTestAnswer(200, 0, ""), true, 0, 6, 0},
        {"PIN room with PIN", Room(true, "owner-1"), "4321", ZivraTestAnswer(200, 0, ""), true, 0, 6, 0},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        logic.ClearEvents();
        const std::string room = c.room;
        const ZivraTestAnswer join = c.join;
        {
            std::lock_guard<std::mutex> hold(stack.lock);
            stack.exchanges.clear();
        }
        stack.answer = [room, join](const ZivraTestExchange& e)
        {
            if (Has(e, "GetEntityByRoomKeyRequest"))
                return ZivraTestAnswer(200, 0,
                                       Envelope("<GetEntityByRoomKeyResponse>" + room + "</GetEntityByRoomKeyResponse>"));
            if (Has(e, "JoinConferenceRequest") && join.status != 200)
                return join;
            return GuestPortal(e);
        };
        RoomLink("KEY9", c.pin);
        EXPECT_EQ(Count("JoinConferenceRequest"), c.joinSent ? 1u : 0u);
        EXPECT_EQ(Sequence(), std::vector<std::string>{"2305." + std::to_string(c.stage)});
        EXPECT_EQ((uint32_t)LastRoomLink().result, c.result);
        EXPECT_STREQ(LastRoomLink().portalAddress, "");
        const auto p = Private();
        ASSERT_EQ(p.size(), 1u);
        ASSERT_EQ(p[0].size(), sizeof(ZivraClientSoapRoomLinkResult));
        const auto* r = reinterpret_cast<const ZivraClientSoapRoomLinkResult*>(p[0].data());
        EXPECT_EQ(r->requestType, ZivraClientSoapRoomLink);
        EXPECT_EQ(r->requestTag, 77u);
        EXPECT_EQ(r->faultKind, c.faultKind);
        // A room link never signs in or out.
        EXPECT_TRUE(logic.SignedOutReasons().empty());
        EXPECT_EQ(logic.loginState.load(), 1);
    }
    // The link's PIN went to the join, on the versioned user service.
    for (auto& e : stack.Exchanges())
        if (Has(e, "JoinConferenceRequest"))
        {
            EXPECT_NE(e.body.find(">4321<"), std::string::npos) << e.body;
            EXPECT_NE(e.url.find("v1_1/ZivraPortalUserService"), std::string::npos) << e.url;
        }
}

TEST_F(ZivraClientSoapGuestTest, RoomLinkValuesAreBoundedToTheirFieldsAndEscaped)
{
    stack.answer = GuestPortal;
    ActivateOnWait();
    // Fields filled to the last byte, without terminators, and markup in the key.
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 'x', sizeof(in));
    in.requestType = ZivraClientSoapGuestLogIn;
    in.requestTag = 1;
    memcpy(in.guestLogIn.portalAddress, "portal.test", 12);
    memcpy(in.guestLogIn.roomKey, "a&b<c\"d'", 8);
    in.guestLogIn.clientType = 99;
    memcpy(in.guestLogIn.locationTag, "", 1);
    Make(in);
    std::string login;
    for (auto& e : stack.Exchanges())
        if (Has(e, "LogInAsGuestRequest"))
            login = e.body;
    ASSERT_FALSE(login.empty());
    EXPECT_NE(login.find("a&amp;b&lt;c"), std::string::npos) << login;
    EXPECT_EQ(login.find("a&b<c"), std::string::npos) << login;
    // Each value is cut to its field: the key to 127 characters of the link, the PIN to 16.
    const size_t start = login.find("a&amp;b&lt;c&quot;d&apos;");
    ASSERT_NE(start, std::string::npos) << login;
    const size_t x = start + strlen("a&amp;b&lt;c&quot;d&apos;");
    EXPECT_EQ(login.find('<', x) - x, 127u - 8u) << login;
    bool joined = false;
    for (auto& e : stack.Exchanges())
        if (Has(e, "GuestJoinConferenceRequest"))
        {
            EXPECT_NE(e.body.find("<gues:pin>" + std::string(16, 'x') + "</gues:pin>"), std::string::npos) << e.body;
            joined = true;
        }
    EXPECT_TRUE(joined);
}

} // namespace

#include "app/PortalRequest/tests/ZivraClientSoapNetworkTest.h"

namespace
{

const char* const kFeatures = "{\"element\": \"GetPortalFeaturesRequest\", \"values\": {\"PortalFeature\": "
                             "[{\"feature\": \"OpusAudio\", \"enable\": true}]}}";

// Against the test portal (tests/peers/portal, requests validated) over the real HTTP stack.
class ZivraClientSoapGuestPortalTest : public ZivraClientSoapOverNetwork<ZivraClientSoapGuestTest>
{
};

TEST_F(ZivraClientSoapGuestPortalTest, AGuestSignsInAndJoinsOrIsRefusedItsPin)
{
    StartPortal({}, {kFeatures});
    Guest(Address().c_str(), "ROOMKEY", "1234");
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"2300", "2305.2", "2305.3", "2305.6", "2302", "2303"}));
    EXPECT_EQ(LastRoomLink().result, 0);
    EXPECT_TRUE(portal.WaitForLineWith("request GuestJoinConferenceRequest", "\"pin\": \"1234\"}"));
    // A wrong PIN: the guest sign-in is refused with the portal's fault.
    logic.ClearEvents();
    Script("{\"element\": \"LogInAsGuestRequest\", \"fault\": \"Wrong PIN\", \"detail\": \"WrongPINFault\"}");
    Guest(Address().c_str(), "ROOMKEY", "0000");
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"2300", "2302", "2304", "2305.2"}));
    EXPECT_EQ((uint32_t)LastRoomLink().result, AppZcsoapResultWrongPin);
}

TEST_F(ZivraClientSoapGuestPortalTest, ASignedInUsersRoomLinkJoinsAnOpenRoomAndNotALockedOrPinRoom)
{
    StartPortal({}, {kFeatures});
    requestPortal = Address() + "/services/";
    logic.selfEntityId = "me-1";
    const std::string room = "{\"element\": \"GetEntityByRoomKeyRequest\", \"values\": {\"Entity\": {\"entityID\": "
                             "\"room-9\", \"EntityType\": \"Room\", \"displayName\": \"R\", \"extension\": \"900\", "
                             "\"description\": \"d\", \"RoomMode\": {\"isLocked\": %s, \"hasPIN\": %s}}}}";
    char script[512];
    snprintf(script, sizeof(script), room.c_str(), "false", "false");
    Script(script);
    RoomLink("KEY9", "");
    EXPECT_EQ(Sequence(), std::vector<std::string>{"2305.6"});
    EXPECT_EQ(LastRoomLink().result, 0);
    EXPECT_TRUE(portal.WaitForLineWith("request JoinConferenceRequest", "\"conferenceID\": \"room-9\"}"));
    // The portal refuses a locked room.
    logic.ClearEvents();
    snprintf(script, sizeof(script), room.c_str(), "true", "false");
    Script(script);
    Script("{\"element\": \"JoinConferenceRequest\", \"fault\": \"Conference locked\", \"detail\": "
           "\"ConferenceLockedFault\"}");
    RoomLink("KEY9", "");
    EXPECT_EQ(Sequence(), std::vector<std::string>{"2305.6"});
    EXPECT_EQ((uint32_t)LastRoomLink().result, AppZcsoapResultConferenceLocked);
    // Another user's PIN room without a PIN is refused here: no join is sent.
    logic.ClearEvents();
    snprintf(script, sizeof(script), room.c_str(), "false", "true");
    Script(script);
    RoomLink("KEY9", "");
    EXPECT_EQ(Sequence(), std::vector<std::string>{"2305.4"});
    EXPECT_EQ((uint32_t)LastRoomLink().result, AppZcsoapResultWrongPin);
}

TEST_F(ZivraClientSoapGuestPortalTest, AnHttpGuestPortalThatTimesOutSwitchesToHttps)
{
    StartTlsPortal({kFeatures}, 1000);
    Guest(Address("http").c_str());
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"2300", "2305.2", "2305.3", "2305.6", "2302", "2303"}));
    EXPECT_STREQ(LastRoomLink().portalAddress, (Address("https") + "/services/").c_str());
}

} // namespace

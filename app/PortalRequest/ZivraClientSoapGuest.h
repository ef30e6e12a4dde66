// The guest road and room links: a room link followed by someone not signed in becomes a
// guest sign-in (request type 57: version, guest login, link, manager wait, endpoint details,
// guest join); followed by a signed-in user it becomes a room lookup and a join (type 58).
// Both report their progress as ROOM_LINK OUT events with a stage number.
#pragma once

#include <cstdint>

#include "ZivraClientEvents.h"
#include "app/Config/AppLogicServices.h"
#include "app/Portal/AppZcsoapConferenceOperations.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"


// Stages of ROOM_LINK.
enum : int32_t
{
    ZivraClientRoomLinkBeforeLogIn = 1,
    ZivraClientRoomLinkSignedIn = 2,
    ZivraClientRoomLinkLinked = 3,
    ZivraClientRoomLinkLookupFailed = 4,
    ZivraClientRoomLinkCancelled = 5,
    ZivraClientRoomLinkJoined = 6
};

#pragma pack(push, 1)
// Type 57: the guest sign-in record (room key and guest name in it), then what the caller gave.
struct ZivraClientSoapGuestLogInOperation
{
    AppZcsoapLogInGuestRecord login;
    char portalAddress[257];
    char roomPin[17];
    int32_t clientType;
    char referenceNumber[64];
    char locationTag[40]; // replaces the answered location tag when not empty
};
// Type 58: the room lookup record (room key in it), then what the caller gave.
struct ZivraClientSoapRoomLinkOperation
{
    AppZcsoapGetEntityByRoomKeyRecord lookup;
    char roomPin[17];
    char referenceNumber[64];
    int32_t clientType;
};
// Private OUT 200900 of a room link: the lookup's or the join's outcome.
struct ZivraClientSoapRoomLinkResult
{
    int32_t requestType;
    int32_t result;
    int32_t httpStatus;
    uint32_t requestTag;
    int32_t resultWord;
    int32_t faultKind;
};
// Private OUT 200900 of a guest join the portal did not confirm.
struct ZivraClientSoapGuestJoinFailure
{
    int32_t requestType;
    int32_t result;
    int32_t httpStatus;
    uint32_t requestTag;
    uint8_t zero[1776];
    int32_t resultWord;
    int32_t faultKind;
};
#pragma pack(pop)

// OUT event 2305 carries the API's ZivraClientOutEventRoomLink.
static_assert(sizeof(ZivraClientSoapRoomLinkResult) == 24, "room link result");
static_assert(sizeof(ZivraClientSoapGuestJoinFailure) == 1800, "guest join failure");

// The records from the input (every value bounded to its field; an empty portal address
// takes the request's).
void ZivraClientSoapFillGuestLogIn(void* record, const ZivraClientPrivateSoapInEvent* input,
                                   const ZivraClientSoapRequest* request);
void ZivraClientSoapFillRoomLink(void* record, const ZivraClientPrivateSoapInEvent* input,
                                 const ZivraClientSoapRequest* request);

struct AppZcsoapClient;
// The chains on the request thread; both report to the logic themselves. guestViaProxy:
// the guest request goes through a web proxy.
void ZivraClientSoapRunGuestLogIn(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                                  bool guestViaProxy);
void ZivraClientSoapRunRoomLink(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client);

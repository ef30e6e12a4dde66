// ZivraClientSoapInterface: the application logic's portal requests. A request is a numbered
// type with an input record; ZivraClientSoapInterfaceMakeSoapRequest copies what it needs,
// builds the operation record and starts one thread for it. The thread picks service,
// credential and web proxy, runs the operation, and reports the payload to the completion
// callback or as the private OUT event 200900, then posts internal event 10 so the event
// thread joins it (ZivraClientSoapRequestEnded). Everything the layer needs of the
// application logic goes through AppLogicServices; the logic pointer passed around is that
// table's context. Logs under "App".
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemThread.h"
#include "ZivraClientEvents.h"
#include "app/PortalRequest/ZivraClientSoapPayloads.h"

#define APP_INTERNALEVENT_ZCSOAPTHREADEND 10
#define APP_INTERNALEVENT_USER_SIGNED_OUT 15

// Request types handled here.
enum : int32_t
{
    ZivraClientSoapLogIn = 8,
    ZivraClientSoapLogout = 9,
    ZivraClientSoapLinkEndpoint = 10,
    ZivraClientSoapGuestLogIn = 57,
    ZivraClientSoapRoomLink = 58,
    ZivraClientSoapGenerateAuthToken = 53,
    ZivraClientSoapPortalFeatures = 54,
    ZivraClientSoapSetEndpointDetails = 72,
    ZivraClientSoapPortalFeaturesAnonymous = 55
};

#pragma pack(push, 1)
// The input record: type, the caller's tag, the type's parameters.
struct ZivraClientPrivateSoapInEvent
{
    int32_t requestType;
    uint32_t requestTag;
    union
    {
        struct
        {
            char authToken[257];
            char userName[128];
        } logout;
        struct
        {
            int32_t clientType;
        } logIn;
        struct
        {
            char endpointId[129];
        } authToken;
        struct
        {
            char endpointId[256];
        } endpointDetails;
        // Values taken from a room link; each may fill its field without a terminator.
        struct
        {
            char portalAddress[257]; // empty: the request's portal address
            char roomKey[128];
            char guestName[128];
            char roomPin[17];
            int32_t clientType;
            char referenceNumber[64];
            char locationTag[40]; // replaces the answered location tag when not empty
        } guestLogIn;
        struct
        {
            char roomKey[128];
            char roomPin[17];
            char referenceNumber[64];
            int32_t clientType;
        } roomLink;
        // The other types' parameters (texts NUL-terminated within their field).
        struct
        {
            int32_t clientType;
            uint8_t flag;
            char portalAddress[257]; // type 60: the request's portal address when empty
        } clientVersion; // 1, 60
        struct
        {
            int32_t action; // 1 into memory, 6 into the file, 4 cancel
            char url[936];
            char filePath[ZIVRA_CLIENT_SOAP_PATH_SIZE]; // UTF-8
        } download; // 2
        struct
        {
            char conferenceId[129];
            char extension[64];
            char roomPin[17];
            char referenceNumber[64];
        } join; // 5
        struct
        {
            char displayName[128];
            char roomPin[17];
            char referenceNumber[64];
        } joinByName; // 6, and 19 (the name only)
        struct
        {
            char referenceNumber[64];
        } startMyConference; // 7
        struct
        {
            int32_t clientType;
            char endpointId[257];
            char versionTag[32];
            char text[257];
            char longText[512];
        } browserLink; // 11
        struct
        {
            char entityId[129]; // 13, 15
            uint8_t withFilter; // 13, 14
            int32_t start;
            int32_t limit; // at most 32
            uint8_t sortByExtension;
            char query[128];
        } search; // 12 to 17
        struct
        {
            int32_t entityType; // 1 member, 3 legacy, else room
            char conferenceId[129]; // 23
            char entityId[129];     // or a legacy address / invitation text
        } call; // 18, 21, 22 (entity only), 23
        struct
        {
            char conferenceId[129];
            uint8_t reserved[3]; // the words after the identifier start at 140
            int32_t start;
            int32_t limit; // at most 32
        } participants; // 24, 74
        struct
        {
            char name[128];
            char extension[64];
        } createRoom; // 25
        struct
        {
            char roomId[129];
            char pin[17]; // room, webcast or moderator PIN as the type says
        } room; // 26 to 32, 40, 41, 43 to 49, 51, 62, 63
        struct
        {
            // The record the GUI writes for one participant: the conference at 8, the
            // participant at 137 (no flag byte before them).
            char conferenceId[129];
            char participantId[129];
        } control; // 33 (the portal service's drop), 35 to 38
        struct
        {
            uint8_t on; // 50: set a PIN; 71: raise; 77, 79: on; 82 to 85: the silence flag
            char conferenceId[129];
            char participantId[129]; // 82, 84: the participant number as decimal text
            char moderatorPin[17];
            char recorderPrefix[64];
            uint8_t webcast;
            int32_t recorderId;
        } conference; // 50, 64 to 68, 71, 76 to 80, 82 to 85
        struct
        {
            char newPassword[257];
        } password; // 42
        struct
        {
            char localPart[260];
            char domain[260];
            char roomPin[17];
            char referenceNumber[64];
        } joinIpc; // 56
        struct
        {
            char roomKey[128];
        } roomKey; // 59
        struct
        {
            char portalAddress[257];
        } loginType; // 81
    };
};
#pragma pack(pop)
// The attendee search's paging words where the bridge writes them.
static_assert(offsetof(ZivraClientPrivateSoapInEvent, participants.start) == 140 &&
                  offsetof(ZivraClientPrivateSoapInEvent, participants.limit) == 144,
              "participants paging");
static_assert(offsetof(ZivraClientPrivateSoapInEvent, control.conferenceId) == 8 &&
                  offsetof(ZivraClientPrivateSoapInEvent, control.participantId) == 137,
              "one participant's control");

typedef void (*ZivraClientSoapCallback)(void* logic, uint32_t event, const void* payload, uint32_t size);

// One request; owned by the request from its making until its end event is handled.
struct ZivraClientSoapRequest
{
    int32_t requestType;
    char portalAddress[385];
    char userName[128];
    char credential[257];
    void* logic;
    void* operationRecord;
    uint32_t operationSize;
    KemThread* thread; // apart from the record, so a copy of the record can still join it
    ZivraClientSoapCallback callback;
    uint32_t loginAttempt; // the logic's sign-in attempt when the request was made
};

// Starts one request; the three texts may be null. False when the request is refused before
// its thread starts (call state, a type without a request: 3, 34, 39 or outside 1 to 85,
// thread failure): no thread runs and nothing is reported.
bool ZivraClientSoapInterfaceMakeSoapRequest(void* logic, const ZivraClientPrivateSoapInEvent* input,
                                             const char* portalAddress, const char* userName, const char* credential,
                                             ZivraClientSoapCallback callback);
// True (with a WARNING) when the type may run only in a conference and the call state is not 6.
bool IsPortalInterfaceInvalidInCurrentState(int32_t type, void* logic);

// The running-thread registry: created at start; at stop waits up to 18 times 2 s for the
// running requests (true when none was left).
void ZivraClientSoapInitializeListOfThreads(void* logic);
bool ZivraClientSoapUninitializeListOfThreads(void* logic);
// The count of registered request threads.
uint32_t ZivraClientSoapActiveThreads();
// On internal event 10: joins the request's thread and releases its operation record. The
// record is the copy the event carried; null is ignored.
void ZivraClientSoapRequestEnded(const ZivraClientSoapRequest* request);
// The sleep of the shutdown wait (tests pass a virtual one; null restores the real one).
void ZivraClientSoapSetSleep(void (*sleepMs)(uint32_t ms));

// Process-wide state.
void ZivraClientSoapClearSavedPassword();
void ZivraClientSoapSetSavedPassword(const char* password);
// Copies the saved password into buffer (terminated); false when it is empty.
bool ZivraClientSoapGetSavedPassword(char* buffer, uint32_t size);
void ZivraClientSoapResetWebProxyUse();
int32_t ZivraClientSoapGetWebProxyUse();
void ZivraClientSoapSetWebProxyUse(int32_t state);
int32_t ZivraClientSoapDefaultClientType();

// Result codes.
uint32_t ZivraClientPrivateMapResultCode(uint32_t code);
uint32_t ZivraClientSoapCombineResult(uint32_t pluginResult, uint32_t httpStatus, uint32_t result);

// AppFecc: far-end camera control of the application. Keeps the list of participants whose
// cameras the user may steer (at most 24, from the server's ZCAP FeccEndpointUpdate or the
// conference's camera table), sends the user's camera commands (as ZCAP RemoteControl
// indications or conference messages), turns received commands into OUT 2101 records for the
// application's camera layer, and pins or re-modes a participant's video.
//
// What lies around it is reached through AppFeccServices, filled by the application logic:
// the call state, configuration, the renderer's participants, the conference transport and
// the OUT events. The ZCAP client on "ConfInfoUpdate" is the module's own.
//
// Threads: calls come from the application's event thread, the signalling thread, the ZCAP
// worker and the GUI's request thread. The module state is under one lock; the renderer and
// the transport are called without it, and OUT events are sent after it is released (only
// the call-state and identity getters are asked while it is held).
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemTimer.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"

#define APP_FECC_MAX_ENTRIES 24u
#define APP_FECC_URI_SIZE 257u // 256 characters and the terminator
#define APP_FECC_NAME_SIZE 128u

// The conference records (camera control, video mode, chat, commands, conference information,
// the camera-control list) are the API's, in ZivraClientEvents.h and ZivraClientRequests.h.

// Camera commands of IN 1400 and OUT 2101.
enum ZivraClientCameraControl : uint32_t
{
    ZIVRA_CLIENT_CAMERA_CONTROL_PANRIGHT = 0,
    ZIVRA_CLIENT_CAMERA_CONTROL_PANLEFT = 1,
    ZIVRA_CLIENT_CAMERA_CONTROL_TILTUP = 2,
    ZIVRA_CLIENT_CAMERA_CONTROL_TILTDOWN = 3,
    ZIVRA_CLIENT_CAMERA_CONTROL_ZOOMIN = 4,
    ZIVRA_CLIENT_CAMERA_CONTROL_ZOOMOUT = 5,
    ZIVRA_CLIENT_CAMERA_CONTROL_VISCACOMMAND = 7,
    ZIVRA_CLIENT_CAMERA_CONTROL_VISCARESPONSE = 8,
};

// A remote participant as the renderer knows it.
struct AppFeccParticipant
{
    char uri[APP_FECC_URI_SIZE];
    char displayName[APP_FECC_NAME_SIZE];
    bool hasVideo;              // one of its sources is video
    uint32_t selectedPosition;  // position in the selected-participant order; 24 when not selected
};

enum AppFeccCallState : uint32_t
{
    AppFeccCallOther = 0,
    AppFeccCallJoining = 1,
    AppFeccCallJoined = 2,
};

struct AppFeccConferenceParticipant;

// What the module needs of the application logic, the configuration, the renderer and the
// conference transport. Every function gets data. Booleans: true on success.
struct AppFeccServices
{
    void* data;
    uint32_t (*callState)(void* data);             // AppFeccCallState
    bool (*hasConferenceObjects)(void* data);
    bool (*lectureMode)(void* data);
    // The local endpoint identifier (a URI that contains it is this endpoint).
    const char* (*localEndpointId)(void* data);
    bool (*feccEndpointOption)(void* data);        // others may steer the local camera (default off)
    bool (*feccControllerOption)(void* data);      // the user may steer others (default on)
    void (*sendOutEvent)(void* data, uint32_t event, const void* record, uint32_t size);
    // Renderer: the remote participants (at most max), and the pin and video-mode operations.
    uint32_t (*getParticipants)(void* data, AppFeccParticipant* out, uint32_t max);
    bool (*setVideoMode)(void* data, const char* uri, uint32_t mode);
    bool (*pinVideo)(void* data, const char* uri, uint32_t mode);
    // Conference transport: ZCAP text as generic data "Camera" (carrier 1) or conference data
    // "Recording" (carrier 2); 0 on success as the local participant reports it.
    int32_t (*sendGenericData)(void* data, const char* type, const char* text, uint32_t length);
    int32_t (*sendConferenceData)(void* data, const char* dataId, const char* text, uint32_t length);
    bool (*publishCamera)(void* data);
    // Camera Start with one direction ("Pan" "Right" ...), timeout 330.
    bool (*cameraStart)(void* data, const char* uri, const char* axis, const char* direction, uint32_t timeout);
    // VISCA pass-through of 256 bytes; response selects the response form.
    bool (*visca)(void* data, const char* uri, const uint8_t* bytes, uint32_t length, bool response);
    // A conference text to destination (null: everybody).
    bool (*sendText)(void* data, const char* destination, const char* text);
    // Conference generic data that is not ZCAP, for the conference client.
    void (*conferenceGenericData)(void* data, const char* sourceId, const char* dataId, const char* bytes,
                                  uint32_t length);
    // The conference's participant table (at most max entries copied): the number copied.
    uint32_t (*getConferenceParticipants)(void* data, AppFeccConferenceParticipant* out, uint32_t max);
    bool (*portalFeature)(void* data, uint32_t feature); // a client feature the portal enabled
    const char* (*guestTag)(void* data);                 // null or empty: no guest tag
    // An IN event to the application logic (record copied during the call).
    void (*postInEvent)(void* data, uint32_t event, const void* record, uint32_t size);
    // Teardown of what the set-up built around the module (the conference client); called once
    // by AppFeccConfClientUninit after the ZCAP client is gone, without the module's lock.
    void (*destructConference)(void* data);
};

#define APP_FECC_CARRIER_CAMERA 1u
#define APP_FECC_CARRIER_RECORDING 2u

// Set-up for a call: keeps services (copied), creates the ZCAP client once. Failures logged.
void AppFeccConfClientInit(const AppFeccServices* services, KemTimerManager* timerManager, KemAllocator* allocator);
// On join: publishes the local camera (FECC-endpoint option) and subscribes to camera
// updates (FECC-controller option).
void AppFeccSubscribeNotifyFeccEvent();
// Teardown: stops and destroys the ZCAP client, clears the state.
void AppFeccConfClientUninit();
void AppFeccClearPinnedParticipant();
// A remote video source was added (privacy 0) or removed (privacy 1).
void AppFeccUpdateFeccPrivacy(const char* uri, uint8_t privacy);
// IN 1400; true when sent (or looped back).
bool AppFeccSendCameraControl(const ZivraClientCameraControlRecord* record);
// IN 1401; the success sent with OUT 2102.
bool AppFeccSetParticipantVideoMode(const ZivraClientVideoModeRecord* record);
// Request 101506: 0 done, 1 not allowed now, 2 wrong size (nothing written).
uint32_t AppFeccOnGuiGetFeccListRequest(void* record, uint32_t size);

// From the conference side.
void AppFeccOnFeccInfo(const char* bytes, uint32_t length);          // generic data "Camera"
void AppFeccOnRecordingData(const char* bytes, uint32_t length);     // conference data "Recording"
void AppFeccOnCameraList(const char* const* uris, uint32_t count);    // the camera table changed
// Camera Start; each direction may be null.
void AppFeccOnCameraStart(const char* senderUri, const char* pan, const char* tilt, const char* zoom);
void AppFeccOnVisca(const char* senderUri, const uint8_t* bytes, uint32_t length, bool response);

// ---- Conference texts and conference information ---------------------------------------

// A text is an application command when it is longer than this tag and begins with it.
#define APP_FECC_API_COMMAND_TAG "#ZIVRA_API% Request "

// IN 2001 and 5010.
struct ZivraClientPrivateTextRecord
{
    char destinationUri[APP_FECC_URI_SIZE];
    const char* text;
};

bool AppFeccIsApiCommand(const char* text);
// IN 2000, 2001, 5000, 5010: true when sent.
bool AppFeccSendBroadcastTextMessage(const char* text);
bool AppFeccSendPrivateTextMessage(const ZivraClientPrivateTextRecord* record);
bool AppFeccSendBroadcastCommand(const char* text);
bool AppFeccSendPrivateCommand(const ZivraClientPrivateTextRecord* record);
// A TextMsg from the conference client.
void AppFeccOnTextMessage(const char* senderUri, const char* text, bool broadcast);
// The recorder table changed: the conference's recording and webcasting state.
void AppFeccOnRecorderList(bool recording, bool webcasting);
// Request 101507: 2 bytes (recording, webcasting); 0 done, 2 wrong size (nothing written).
uint32_t AppFeccOnGuiGetGeneralConferenceInfoRequest(void* record, uint32_t size);
// Conference generic data: "Recording" (any case) is ZCAP for the module's client.
void AppFeccOnGeneralConferenceData(const char* sourceId, const char* dataId, const char* bytes, uint32_t length);
// The renderer's or the conference's participants changed: rebuilds the participant map,
// then OUT 200600 and 1202 with the renderer's count. Called from several threads at once, the
// last pair sent carries a count read after the last call began.
bool AppFeccUpdateParticipantsList(bool fromRenderer);

// ---- The participant map and participant details -----------------------------------------

#define APP_FECC_USER_ID_SIZE 129u
// The portal feature that enables the participant map and details.
#define APP_FECC_PARTICIPANT_DETAILS_FEATURE 15u
// Participants kept from the conference's table; a longer table is cut (with a log line).
#define APP_FECC_MAX_CONFERENCE_PARTICIPANTS 1024u

// One entry of the conference's participant table, as the conference client reports it.
struct AppFeccConferenceParticipant
{
    char uri[APP_FECC_URI_SIZE];
    char userId[APP_FECC_USER_ID_SIZE];
    uint32_t type;      // KemCsConfDataParticipantType
    uint32_t clearance; // KemCsConfDataParticipantClearance
    uint8_t videoBlocked;
    uint8_t shareBlocked;
    uint8_t audioBlocked;
};

// The participant-details record (ZivraClientParticipantDetails) is the API's: URI and display
// name are the caller's, the rest is filled here.

// IN 3000: a participant's new display name.
struct ZivraClientSetDisplayNameRecord
{
    char participantUri[APP_FECC_URI_SIZE];
    char displayName[APP_FECC_NAME_SIZE];
};
static_assert(sizeof(ZivraClientSetDisplayNameRecord) == 385, "client-API record");

// Rebuilds the participant map from the conference's participant table (portal feature 15).
void AppFeccUpdateParticipantMap();
// Fills the conference details of the participant details->uri (nothing when it is not in the
// map). flag 1: recorder and legacy participants keep their own kinds. A guest whose display
// name lacks the guest tag gets IN 3000 with "NAME TAG", cut at a whole UTF-8 character.
void AppFeccFillParticipantsDetailsFromUri(const char* uri, ZivraClientParticipantDetails* details, uint32_t flag);
// A user id holding "SID:" gives its second and third ':'-separated tokens as the parts; any
// other the whole id as part one and an empty part two.
void AppFeccSplitUserId(const char* userId, char part1[APP_FECC_USER_ID_SIZE], char part2[APP_FECC_USER_ID_SIZE]);
// The participant URI of a user id from the map; false when the map does not hold it.
bool AppFeccGetUriOfUserId(const char* userId, char uri[APP_FECC_URI_SIZE]);

// The current list, for the conference texts and tests: count entries copied.
uint32_t AppFeccCopyList(char uris[APP_FECC_MAX_ENTRIES][APP_FECC_URI_SIZE], uint8_t privacy[APP_FECC_MAX_ENTRIES]);
// The ZCAP client of the module (null before set-up), for the conference texts and tests.
struct AppZcapClient* AppFeccGetZcapClient();

// The user's own room and the current conference's room on the event thread: starting a
// meeting in the own room (private IN 200200), a room setting of either (IN 3240, answered by
// OUT 2820), the call-starting check of the portal requests that start a call, the frozen
// camera picture (IN 1701) and the GUI's restarts of the manager connection (201112, 201113).
#pragma once

#include <cstdint>

struct AppLogic;

// The call-starting check of a portal request (its type first): false, with the refusal
// logged, while the last call is still being left; for the requests that start a call, the
// join options of the coming call are taken from camera, microphone and speaker (1 on).
bool LogicHandleSoapRequestForConference(AppLogic* logic, const void* request, uint8_t cameraPrivate,
                                         uint8_t microphoneMuted, uint8_t speakerMuted);

// IN 200200: the portal request for a meeting in the own room (type 7), with the portal
// account in use; its answer goes to the GUI as private OUT 200900. False when refused or not
// made, which is answered at once as a failed start (OUT 200900 type 7, error 1, result 1001).
bool OnGuiStartMyMeeting(AppLogic* logic);

// IN 3240 with its record (null or short: refused): a lock (setting 1) or unlock (2) of the own
// room (1) or of the current conference's room (2). Every refusal answers OUT 2820
// {request id, setting, 1025} at once; the portal's answer comes as OUT 2820
// {result, room, flags}.
void OnGuiControlConferenceRoomSettings(AppLogic* logic, const void* payload, uint32_t size);
// The request thread's answer of a room-setting request (types 29 to 32) as OUT 2820.
void AppLogicRoomSettingsResponse(void* logic, uint32_t event, const void* payload, uint32_t size);

// IN 1701: while the camera captures, holds (1) or releases (0) its last picture.
void OnGuiSetFreezeImage(AppLogic* logic, const void* payload, uint32_t size);

// The own-room events of the IN dispatch: true when the event was one of them.
bool AppLogicOwnRoomOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);

// AppLogicFecc: the application logic's side of far-end camera control and the conference
// texts (app/Fecc). A call's far-end camera control starts with its local participant
// (CreateKemAppParticipant, join thread), subscribes to the server's camera updates once the
// call is joined, and ends before the participant goes (and once more at AppLogicDestruct).
// In between the module reaches the logic through AppFeccLogic: the call state, the local
// endpoint's identity, the configuration, the portal's features and the OUT events.
//
// Threads: start and stop on the thread that builds or destroys the participant; the IN events
// on the event thread; the requests on their callers' threads; the renderer's participant and
// source callbacks on the framework's threads. The module keeps its own lock.
#pragma once

#include <cstdint>

struct AppLogic;
struct AppLogicFramework;

// Starts far-end camera control and the conference client for the framework's new local
// participant. False (logged) when the module could not be set up fully; the call goes on
// without what failed.
bool AppLogicFeccStart(AppLogic* logic, AppLogicFramework* framework);
// Ends far-end camera control of the current call; nothing when none runs.
void AppLogicFeccStop();
// IN 1400 CONTROL_CAMERA, 1401 SET_PARTICIPANT_VIDEO_MODE, 2000/2001 GROUP_CHAT/PRIVATE_CHAT
// (portal features 10/9; OUT 2610 when not sent) and 5000/5010 GROUP_COMMAND/PRIVATE_COMMAND
// (OUT 4010 when not sent). False for any other event.
bool AppLogicFeccOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// The renderer's participant list changed: far-end camera control refreshes its participant
// map and sends OUT 200600 and 1202 with the count while joining or joined. When it does not
// run, the logic sends the two itself with rendererCount, in the same states. ticket numbers the
// reports in the order their counts were read (AppLogicFeccCountTicket before the read): a count
// read before one already sent is not sent after it.
void AppLogicFeccParticipantsChanged(AppLogic* logic, uint32_t rendererCount, uint64_t ticket);
// The next ticket for AppLogicFeccParticipantsChanged, taken before the renderer's count is read.
uint64_t AppLogicFeccCountTicket();

// Requests (the request table's handler form): GET_FECC_LIST (101506: 0, or 1 outside a
// conference) and GET_CONFERENCE_INFO (101507: recording and webcasting flags).
uint32_t AppLogicRequestGetFeccList(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicRequestGetConferenceInfo(AppLogic* logic, void* record, uint32_t size, uint32_t index);

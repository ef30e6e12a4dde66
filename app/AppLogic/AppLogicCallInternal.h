// What the call files of the application logic share among themselves.
#pragma once

#include <cstdint>

#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicCall.h"

namespace applogic_call
{

int32_t State(AppLogic* logic);
const AppLogicCallFramework& Framework(AppLogic* logic);
bool HasFramework(AppLogic* logic);
bool HasParticipant(AppLogic* logic);
void StopMediaOf(AppLogic* logic);
void StopReceivedMediaOf(AppLogic* logic);
bool ParticipantLeave(AppLogic* logic);
void SendUserMessage(AppLogic* logic, uint32_t type);
void SendOutEmpty(AppLogic* logic, uint32_t event);
void SetRetryOn(AppLogic* logic, uint8_t on);
// Posts an end event of a call thread (internal source); "OnEvent() returned error!" and user
// message 86 while started when it cannot. The call threads are joined before the queue goes.
void PostEndEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);

// Handlers of the internal events 0-5 and 38 (event thread).
void OnJoinThreadEnd(AppLogic* logic, uint32_t event, bool userCancelled);
void JoinLeaveThread(AppLogic* logic);
void JoinCleanupThread(AppLogic* logic);
void JoinJoinThread(AppLogic* logic);
void OnLeaveAndRetry(AppLogic* logic);

} // namespace applogic_call

// What the two halves of the RTCP session (members and compounds; timing and feedback
// requests) call on one another. Everything here runs with the session lock held, unless
// said otherwise.
#pragma once

#include "Rtp/KemRtcpSession.h"

namespace kem_rtcp_session
{

inline KemTime Now(const KemRtcpSession* s)
{
    return KemTimerManagerGetCurrentTime(s->timerManager);
}
inline long long Sec(KemTime t)
{
    return (long long)(t / KEM_TIME_NS_PER_S);
}
inline long Nsec(KemTime t)
{
    return (long)(t % KEM_TIME_NS_PER_S);
}

KemRtcpLocalMember* FindLocal(KemRtcpSession* s, uint32_t ssrc);
KemRtcpRemoteMember* FindRemote(KemRtcpSession* s, uint32_t ssrc);
// Null (logged, at most once a second) beyond the bound or when memory runs out.
KemRtcpRemoteMember* GetOrAddRemoteMember(KemRtcpSession* s, uint32_t ssrc);
KemRtcpLocalMember* GetOrAddLocalMember(KemRtcpSession* s, uint32_t ssrc);
KemRtcpLocalMember* GetLocalReceiver(KemRtcpSession* s);

bool BuildRegularRtcpPacket(KemRtcpSession* s);
bool BuildRtcpFeedbackPacket(KemRtcpSession* s);
bool AddOutstandingFirPackets(KemRtcpSession* s);
bool AddOutstandingNackPackets(KemRtcpSession* s);
void SendRtcpPacket(KemRtcpSession* s);

// Timing.
void CalcNextRegularRtcpTime(KemRtcpSession* s);
void UpdateNextFeedbackTime(KemRtcpSession* s);
bool ScheduleEarlyFeedback(KemRtcpSession* s);
// Entered with the lock held once; releases it, then stops the timers.
void StopRtcp(KemRtcpSession* s);
// Arms the feedback timer at the next feedback time when it is not pending and early feedback
// is allowed; the result of arming, true when nothing was armed.
bool ArmFeedbackIfIdle(KemRtcpSession* s);
// The timer callbacks (data: the session).
void SendRegularRtcp(KemTimer* timer, void* data);
void SendRtcpFeedback(KemTimer* timer, void* data);

} // namespace kem_rtcp_session

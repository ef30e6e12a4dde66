// What the local participant's files share: the call's state steps, the door that
// destruction closes, and the far-end set-up. Not for other modules.
#pragma once

#include "appframework/call/KemLocalParticipant.h"

namespace kem_local_participant
{
typedef KemLocalParticipantCallbacks Callbacks;

// "KemClient".
int Category();
// A copy of the callback table, read under the lock (called without it).
Callbacks GetCallbacks(KemLocalParticipant* lp);

// A thread inside the object; false once destruction closed the door.
bool Enter(KemLocalParticipant* lp);
void Leave(KemLocalParticipant* lp);
class Guard
{
  public:
    explicit Guard(KemLocalParticipant* lp) : lp_(lp), in_(Enter(lp)) {}
    ~Guard()
    {
        if (in_)
            Leave(lp_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    explicit operator bool() const { return in_; }

  private:
    KemLocalParticipant* lp_;
    bool in_;
};

// Under the lock.
void SetState(KemLocalParticipant* lp, uint32_t state);
void EnterDisconnecting(KemLocalParticipant* lp, bool setReason, uint32_t reason);
// Under the lock: an outstanding termination or conference leave given up (its count goes).
void ConsumeTerminate(KemLocalParticipant* lp);
void ConsumeLeave(KemLocalParticipant* lp);
// Under the lock: when nothing is pending any more while DISCONNECTING, the call becomes
// TERMINATED (the call semaphore taken) and true says the caller finalises it after unlocking.
bool EndIfLast(KemLocalParticipant* lp);
// Without the lock: terminates the call's session when a termination is outstanding; one
// that cannot be sent is given up.
void TerminateSession(KemLocalParticipant* lp);
// The call semaphore (taken while the lock may be held).
void TakeCall(KemLocalParticipant* lp);
void GiveCall(KemLocalParticipant* lp);
// Without the lock.
bool Disconnect(KemLocalParticipant* lp, bool setReason, uint32_t reason);
void Teardown(KemLocalParticipant* lp);
void OperationDone(KemLocalParticipant* lp);
void Finalise(KemLocalParticipant* lp);

// The peer of a point-to-point call from the session; false when it cannot be made.
bool SetUpPeer(KemLocalParticipant* lp, KemScipSessionHandle* s);
// Brings the peer's sources in line with list (null: none) and reports the changes.
void PeerUpdateSources(KemLocalParticipant* lp, KemRemoteParticipant* peer, const KemVector_KemMediaSource* list);
// Learns the far end's media connections, codec offers, bandwidth, data ids and conference
// flag; with updatePeer also its sources. initial: the call's first offer.
void ApplyRemoteCapabilities(KemLocalParticipant* lp, KemScipSessionHandle* s, bool updatePeer, bool initial);
// Creates and starts the conference of the call (under the CONNECTED state); false when it
// cannot be built or started.
bool StartConference(KemLocalParticipant* lp, const char* conferenceUri, bool incoming);
// Asks the call's conference to leave; false when it did not start (or there is none).
bool LeaveConference(KemLocalParticipant* lp);
// Ends and frees a conference (null: nothing).
void DestroyConference(KemLocalParticipant* lp, KemClientConference* c);
// The owner table the conferences of this participant use.
const KemClientConferenceOwnerOps* ConferenceOwnerOps();
// The media session. Without media settings every step below does nothing.
bool ConstructMedia(KemLocalParticipant* lp, const KemLocalParticipantMediaSettings* settings);
void DestructMedia(KemLocalParticipant* lp);
// Before a call: restarts the connections when the last stop failed; false when they cannot be.
bool PrepareMedia(KemLocalParticipant* lp);
// After a call.
void StopMedia(KemLocalParticipant* lp);
// The far end's connections, codec offers and bandwidth.
void ApplyRemoteMedia(KemLocalParticipant* lp, const KemMediaCapabilities* caps, bool initial);
// This side's connections for the capabilities; false when there are none.
bool GetMediaConnections(KemLocalParticipant* lp, KemVector_KemConnection* out, uint32_t* receiveBandwidth);
// The receiver of a far-end source (the source referenced as its data); false when refused.
bool RegisterRemoteSource(KemLocalParticipant* lp, KemRemoteSource* source);
void UnregisterRemoteSource(KemLocalParticipant* lp, KemRemoteSource* source);
// The sender of a local source: 0, or the media session's code.
uint32_t RegisterLocalSource(KemLocalParticipant* lp, KemLocalSource* source);
void UnregisterLocalSource(KemLocalParticipant* lp, KemLocalSource* source);
void StartSending(KemLocalParticipant* lp, KemLocalSource* source, uint32_t width, uint32_t height, uint32_t fps);
void StopSending(KemLocalParticipant* lp, KemLocalSource* source);
// A source of the peer first seen in its media joins the peer's list and is reported.
bool AddPeerSource(KemLocalParticipant* lp, KemRemoteParticipant* peer, const KemMediaSource* description);

// Frees every handler entry.
void ClearHandlers(KemLocalParticipant* lp);
} // namespace kem_local_participant

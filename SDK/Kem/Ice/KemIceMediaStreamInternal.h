// What the three parts of the ICE media stream (candidates and life cycle, checks, the
// responder) call on one another. Not for other modules.
#pragma once

#include "Ice/KemIceMediaStream.h"
#include "Os/KemLog.h"
#include "Os/KemMutex.h"

namespace KemIceStreamInternal
{

#define KEM_ICE_CATEGORY KemIceGetLogCategory()

inline KemMutex* LockOf(KemIceMediaStream* s) { return &s->session->lock; }
inline uint32_t Count(const KemVector_KemVoidPtr* v) { return KemVector_KemVoidPtrSize(v); }
template <class T> inline T* ItemAt(KemVector_KemVoidPtr* v, uint32_t i)
{
    return static_cast<T*>(*KemVector_KemVoidPtrAt(v, i));
}
inline bool Push(KemVector_KemVoidPtr* v, void* p) { return KemVector_KemVoidPtrPushBack(v, &p); }
bool RemovePtr(KemVector_KemVoidPtr* v, void* p);
inline KemIceComponent* ComponentOf(KemIceMediaStream* s, uint32_t component)
{
    return &s->components[component - 1];
}

// Text helpers for log lines.
struct AddressText
{
    char text[KEM_SOCKET_ADDRESS_STRING_MAX + 64];
    explicit AddressText(const KemTransportAddress* a);
    explicit AddressText(const KemSocketAddress* a);
};
const char* FoundationOf(const KemTransportAddress* a);
bool IsDatagram(const KemTransportAddress* a);
bool SameTransport(const KemTransportAddress* a, const KemTransportAddress* b);
bool HasSocketAddress(const KemTransportAddress* a);
int32_t ModeOf(const KemTransportAddress* a);
bool IsLoopback(const KemTransportAddress* a);
KemTime Now(KemIceMediaStream* s);

// Request slots.
void SlotInit(KemIceRequestSlot* slot, void* user);
void SlotClear(KemIceRequestSlot* slot);
bool SlotSet(KemIceRequestSlot* slot, int32_t kind, const KemDataBuffer* transactionId);

// Closing a STUN connection waits for its callbacks, so it is done after the lock is left.
void DeferClose(KemIceMediaStream* s, KemStunEndpoint* endpoint, KemStunConnection* connection);
// After the lock is released: closes deferred connections, reports closed components.
void AfterUnlock(KemIceMediaStream* s);
// Frees retired pairs, candidates and pending actions, outside the lock.
void FreeRetired(KemIceMediaStream* s);
// Keeps the session's pacing marks in line with the stream's state (without the lock).
void RefreshMarks(KemIceMediaStream* s);

// Candidates (KemIceMediaStream.cpp).
void SetCandidateState(KemIceMediaStream* s, KemIceLocalCandidate* c, int32_t state);
KemIceLocalCandidate* AddLocalPeerReflexiveCandidate(KemIceMediaStream* s, KemIceLocalCandidate* base,
                                                     const KemSocketAddress* mapped,
                                                     const KemIceRemoteCandidate* remote);
KemIceRemoteCandidate* AddRemotePeerReflexiveCandidate(KemIceMediaStream* s, uint32_t component,
                                                       const KemTransportAddress* source);
KemIceRemoteCandidate* FindRemote(KemIceComponent* comp, const KemTransportAddress* address);
void RetireLocalCandidate(KemIceMediaStream* s, KemIceLocalCandidate* c);
// Gathering completion; finalOnly reports only a complete gathering with every component valid.
void EvaluateGathering(KemIceMediaStream* s, bool finalOnly);
void GatheringStep(KemIceSessionStream* base);
void EndGatheringEarly(KemIceMediaStream* s);
void ServerResponse(KemIceMediaStream* s, KemIceLocalCandidate* c, KemStunMessage* message, bool refresh);
void ServerRequestEnded(KemIceMediaStream* s, KemIceLocalCandidate* c, int status, bool refresh);
uint32_t PeerReflexivePriorityOf(KemIceMediaStream* s, const KemIceLocalCandidate* c);

// Checks (KemIceMediaStreamChecks.cpp).
void ChangeCheckState(KemIceMediaStream* s, KemIceCandidatePair* p, int32_t state);
uint64_t PairPriorityOf(KemIceMediaStream* s, const KemIceLocalCandidate* l, const KemIceRemoteCandidate* r);
KemIceCandidatePair* AddCheck(KemIceMediaStream* s, KemIceLocalCandidate* l, KemIceRemoteCandidate* r,
                              bool triggered, const KemIpPrefix* prefix);
KemIceCandidatePair* FindPair(KemIceComponent* comp, const KemIceLocalCandidate* l, const KemIceRemoteCandidate* r);
bool FormPairsForLocalCandidate(KemIceMediaStream* s, KemIceLocalCandidate* l, bool nat64Only);
bool PairNewRemoteCandidate(KemIceMediaStream* s, KemIceRemoteCandidate* r, bool recompute);
void StartConnectivityCheck(KemIceMediaStream* s, KemIceCandidatePair* p);
void StopCheck(KemIceMediaStream* s, KemIceCandidatePair* p);
void FailPair(KemIceMediaStream* s, KemIceCandidatePair* p);
void ClosePairConnection(KemIceMediaStream* s, KemIceCandidatePair* p);
void RegularNomination(KemIceMediaStream* s, uint32_t component);
void SelectNominatedPair(KemIceMediaStream* s, KemIceCandidatePair* p);
void EvaluateChecking(KemIceMediaStream* s);
void CheckingStep(KemIceSessionStream* base);
void NominateNow(KemIceMediaStream* s);
bool StartChecking(KemIceMediaStream* s, KemIceMediaStreamCheckingFunc callback, void* data);
void CheckResponse(KemIceMediaStream* s, KemIceCandidatePair* p, KemStunMessage* message,
                   KemStunConnection* connection, bool nomination);
void CheckRequestEnded(KemIceMediaStream* s, KemIceCandidatePair* p, int status, bool nomination);
void PairConnectComplete(KemIceMediaStream* s, KemIceCandidatePair* p, bool success);
void PairConnectionClosed(KemIceMediaStream* s, KemIceCandidatePair* p);
bool CompleteDefaultCandidatesForComponent(KemIceMediaStream* s, KemIceCandidatePair* p);
void StreamTimerExpiry(KemTimer* timer, void* data);
void DestroyPair(KemIceMediaStream* s, KemIceCandidatePair* p);
bool HasCheckWithFoundations(KemIceSessionStream* base, const char* local, const char* remote);
void UnfreezeFoundationPair(KemIceSessionStream* base, const char* local, const char* remote);
bool SendBindingRequest(KemIceMediaStream* s, KemStunConnection* connection, KemIceRequestSlot* slot,
                        KemStunEndpoint* endpoint, int32_t kind, const KemString* userName, const KemString* key,
                        uint32_t priority, bool withPriority, bool withUseCandidate, bool withRole, int* status);
bool ParseBindingResponse(KemStunMessage* message, KemSocketAddress* mapped);

// Responder (KemIceMediaStreamResponder.cpp).
void ConnectivityCheckMessageReceived(KemIceMediaStream* s, KemIceLocalCandidate* c, KemStunMessage* message,
                                      KemDataBuffer* packet, KemStunConnection* connection);
void* NewConnection(KemIceMediaStream* s, KemIceLocalCandidate* c, KemStunConnection* connection);
void ProcessPendingTriggeredChecks(KemIceMediaStream* s);
void DestroyPendingAction(KemIceMediaStream* s, KemIcePendingRequestAction* a);

} // namespace KemIceStreamInternal

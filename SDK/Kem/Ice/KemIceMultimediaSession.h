// KemIceMultimediaSession: the agent-wide half of ICE, shared by every media stream of one
// agent: the local credentials (a 4-character user-name fragment and a 22-character
// password), the 64-bit tie-breaker, the offer/answer role, the resolved STUN server
// addresses, the session options, the one recursive lock under which every stream works,
// and the pacing timer (Ta, 20 ms) that hands one gathering or checking step at a time to
// the active streams in round-robin order. It also offers the services that cross streams:
// address indexes for foundations, frozen-check coordination and a diagnostic comparison
// of the selected pairs.
//
// Streams register a KemIceSessionStream record (embedded in the stream) whose operation
// table is the session's only way into a stream; the session never destroys a stream.
// Stream steps and owner callbacks run without the session lock; the pacing timer is never
// stopped while the lock is held. Log category "KemIce".
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemCallbackGuard.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Os/KemVector.h"
#include "Transport/KemHost.h"
#include "Transport/KemTransportAddress.h"

#define KEM_ICE_PACING_INTERVAL_NS 20000000LL
#define KEM_ICE_KEEPALIVE_INTERVAL_NS 15000000000LL
#define KEM_ICE_RELEASE_DELAY_NS 10000000000LL
#define KEM_ICE_DEFAULT_STUN_PORT 3478
#define KEM_ICE_NO_TIMEOUT INT64_MAX

struct KemIceMultimediaSession;
struct KemIceSessionStream;

// One side of a selected pair, for the diagnostic comparison.
struct KemIceSelectedPairInfo
{
    const char* localFoundation;
    const char* remoteFoundation;
    const char* transportName;
    KemSocketAddress localAddress;
    KemSocketAddress remoteAddress;
};

// Reports of the blocking operations: gathering completed (allValid: every component had
// a valid candidate), or checking ended (success).
typedef void (*KemIceStreamDoneFunc)(KemIceSessionStream* stream, bool result, void* data);
// Visits one host candidate: its transport address and its address index; false stops the walk.
typedef bool (*KemIceHostCandidateVisitFunc)(void* context, const KemTransportAddress* address, uint32_t index);

// What the session calls on a stream. Every entry is called without the session lock.
struct KemIceSessionStreamOps
{
    // One paced step: start the next server-reflexive request / the next connectivity check.
    void (*gatheringStep)(KemIceSessionStream* stream);
    void (*checkingStep)(KemIceSessionStream* stream);
    // Called under the session lock (the stream's own lock): true when the stream is
    // checking and has a check with this local and remote foundation.
    bool (*hasCheckWithFoundations)(KemIceSessionStream* stream, const char* local, const char* remote);
    // Under the session lock: moves the stream's frozen checks with this pair to waiting.
    void (*unfreezeFoundationPair)(KemIceSessionStream* stream, const char* local, const char* remote);
    // Under the session lock: visits every host candidate of every component.
    void (*forEachHostCandidate)(KemIceSessionStream* stream, KemIceHostCandidateVisitFunc visit, void* context);
    // Under the session lock: the number of components, and the selected pair of one
    // (1-based); false when it has none.
    uint32_t (*componentCount)(KemIceSessionStream* stream);
    bool (*getSelectedPair)(KemIceSessionStream* stream, uint32_t component, KemIceSelectedPairInfo* out);
    // The blocking operations' starts and stops, and their time-out actions (end gathering
    // giving up pending candidates; nominate the best valid pairs at once).
    bool (*startGathering)(KemIceSessionStream* stream, KemIceStreamDoneFunc done, void* data);
    void (*stopGathering)(KemIceSessionStream* stream);
    void (*endGathering)(KemIceSessionStream* stream);
    bool (*startChecking)(KemIceSessionStream* stream, KemIceStreamDoneFunc done, void* data);
    void (*stopChecking)(KemIceSessionStream* stream);
    void (*nominateNow)(KemIceSessionStream* stream);
};

// The session's view of a stream, embedded in the stream. The marks are written under the
// session lock through the session's operations.
struct KemIceSessionStream
{
    const KemIceSessionStreamOps* ops;
    KemIceMultimediaSession* session; // the lock holder, set by AddStream
    uint32_t slotNumber;
    bool gatheringActive;
    bool checkingActive;
    bool inFoundationSet;
};

// A local transport address and the public address it is mapped to.
struct KemIceStaticMapping
{
    KemTransportAddress local;
    KemTransportAddress mapped;
};
KemIceStaticMapping* KemIceStaticMappingConstructCopy(KemIceStaticMapping* mapping, const KemIceStaticMapping* source);
void KemIceStaticMappingDestruct(KemIceStaticMapping* mapping);
typedef KemElementOps<KemIceStaticMapping, &KemIceStaticMappingConstructCopy, &KemIceStaticMappingDestruct, nullptr,
                      nullptr, nullptr>
    KemIceStaticMappingOps;
KEM_VECTOR_DECLARE(KemIceStaticMapping, KemIceStaticMapping, KemIceStaticMappingOps);

// Asked for the public addresses of a bound local address (the streams call it).
typedef bool (*KemIceStaticMappingFunc)(void* userData, const KemTransportAddress* local,
                                        KemVector_KemTransportAddress* mapped);

struct KemIceSessionOptions
{
    KemVector_KemIceStaticMapping staticMappings;
    KemIceStaticMappingFunc staticMappingCallback;
    void* staticMappingUserData;
    bool interfaceFirstPriority;
    bool nat64Discovery;
};

struct KemIceMultimediaSession
{
    KemMutex lock; // recursive; every stream of the session works under it
    KemCallbackGuard guard;
    KemString localUserFragment; // 4 characters
    KemString localPassword;     // 22 characters
    uint64_t tieBreaker;
    KemTime pacingInterval;
    KemTimer pacingTimer;
    KemTime keepAliveInterval;
    KemTime releaseDelay;
    KemVector_KemVoidPtr streams; // KemIceSessionStream*; a removed stream leaves null
    uint32_t liveStreamCount;
    uint32_t activeStreamCount;
    uint32_t roundRobinIndex;
    uint32_t peerReflexiveCounter;
    KemIceStaticMappingFunc staticMappingCallback;
    void* staticMappingUserData;
    KemVector_KemIceStaticMapping staticMappings;
    bool interfaceFirstPriority;
    bool nat64Discovery;
    KemHost stunServerHost;
    bool stunServerSet;
    const KemSocketAddress* stunServerIpv4; // into stunServerHost, or null
    const KemSocketAddress* stunServerIpv6;
    bool localOfferer;     // written by the owner under the lock
    bool offerAnswerKnown; // written by the owner under the lock; cleared by regeneration
    KemTimerManager* timerService;
    KemAllocator* allocator;
};

// Builds the session: lock, guard, pacing timer, credentials and tie-breaker from the
// random source; flags false except NAT64 discovery. Null, nothing left behind, on failure.
KemIceMultimediaSession* KemIceMultimediaSessionConstruct(KemIceMultimediaSession* session,
                                                          KemTimerManager* timerService, KemAllocator* allocator);
// Waits for a running pacing tick and releases everything; the streams are gone already.
void KemIceMultimediaSessionDestruct(KemIceMultimediaSession* session);
// New credentials and tie-breaker (all or none); clears the role-known flag on success.
bool KemIceMultimediaSessionRegenerateCredentials(KemIceMultimediaSession* session);
// Resolves the STUN server (port 0: 3478) and keeps its first IPv4 and IPv6 addresses.
// False, without a server, when the name does not resolve or has no address.
bool KemIceMultimediaSessionSetStunServer(KemIceMultimediaSession* session, const char* hostName, uint16_t port);
// Copies the options; false only when the mapping table cannot be copied.
bool KemIceMultimediaSessionSetOptions(KemIceMultimediaSession* session, const KemIceSessionOptions* options);
// Registers a stream (slot = its position, never reused); false when the vector cannot grow.
bool KemIceMultimediaSessionAddStream(KemIceMultimediaSession* session, KemIceSessionStream* stream);
bool KemIceMultimediaSessionRemoveStream(KemIceMultimediaSession* session, KemIceSessionStream* stream);
// The pacing marks: the timer runs while any stream is gathering- or checking-active.
bool KemIceMultimediaSessionSetStreamGathering(KemIceMultimediaSession* session, KemIceSessionStream* stream,
                                               bool flag);
bool KemIceMultimediaSessionSetStreamChecking(KemIceMultimediaSession* session, KemIceSessionStream* stream,
                                              bool flag);
bool KemIceMultimediaSessionSetStreamInFoundationSet(KemIceMultimediaSession* session, KemIceSessionStream* stream,
                                                     bool flag);
// False when an earlier stream of the foundation set is checking a pair with these
// foundations (remote foundations beginning with "!" never count); true otherwise.
bool KemIceMultimediaSessionIsFoundationPairNew(KemIceMultimediaSession* session, KemIceSessionStream* stream,
                                                const char* localFoundation, const char* remoteFoundation);
// Moves the frozen checks of this pair to waiting in every other stream of the set.
bool KemIceMultimediaSessionUnfreezeFoundationPair(KemIceMultimediaSession* session, KemIceSessionStream* stream,
                                                   const char* localFoundation, const char* remoteFoundation);
// The session-wide index of a local address: that of a host candidate with the same
// transport name and IP address (the port does not count), else one more than the largest
// index in use (0 for the first). Always true.
bool KemIceMultimediaSessionGetAddressIndex(KemIceMultimediaSession* session, const KemTransportAddress* local,
                                            uint32_t* index);
// Logs a warning for every pair of selected pairs whose foundations differ (diagnostic).
void KemIceMultimediaSessionCompareSelectedFoundations(KemIceMultimediaSession* session, KemIceSessionStream* stream);
// Start every stream and wait until all report (or the time-out in nanoseconds passes;
// KEM_ICE_NO_TIMEOUT for none). The result flag of all reports.
bool KemIceMultimediaSessionDoAddressGathering(KemIceMultimediaSession* session, KemTime timeout);
bool KemIceMultimediaSessionDoConnectivityChecking(KemIceMultimediaSession* session, KemTime timeout);
// The next number of a remote peer-reflexive foundation ("*P%lu"), session-wide.
uint32_t KemIceMultimediaSessionNextPeerReflexiveNumber(KemIceMultimediaSession* session);

// Credential generation: bits random bits as (bits - 1) / 6 + 1 characters of the
// 64-character alphabet "A-Za-z0-9+/"; false (text unchanged) when memory or randomness fails.
bool KemIceGenerateCredential(uint32_t bits, KemString* text, KemAllocator* allocator);

// The category "KemIce" (registered on first use when start-up has not done so).
int KemIceGetLogCategory();

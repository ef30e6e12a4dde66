// KemIceMediaStream: the ICE agent's state for one media stream (one RTP session: component
// 1 RTP, component 2 RTCP). It gathers local candidates on every local interface it is given
// (host, server-reflexive through the session's STUN server, static mappings, and on IPv6
// the NAT64 prefixes of the network), takes in the remote credentials and candidates, forms
// candidate pairs and runs one connectivity check per pacing tick of its session, nominates
// (controlling) or follows the peer's nominations (controlled), answers the peer's checks,
// keeps the selected pairs alive with binding indications and releases everything else ten
// seconds after completion. Media is sent and received on the selected pair of each
// component; non-STUN packets are handed to the owner's packet callback.
//
// Stream transports follow ICE-TCP: active candidates carry the discard port 9, passive ones
// accept connections; a check connection carries STUN and media behind the 16-bit length
// prefix of RFC 4571.
//
// Every field is guarded by the session's lock. Owner callbacks (packets, component closed,
// gathering and checking results) run with the lock released. Stop, reset and destruction
// close the stream's callback guard and wait for callbacks running on other threads. Log
// category "KemIce".
#pragma once

#include <atomic>
#include <cstdint>

#include "Ice/KemIceMultimediaSession.h"
#include "Os/KemAllocator.h"
#include "Os/KemCallbackGuard.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Os/KemVector.h"
#include "RtpStream/KemRtpStreamFramer.h"
#include "Stun/KemStunEndpoint.h"
#include "Transport/KemHost.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemTransportPlugIn.h"

struct KemIceMediaStream;
struct KemIceLocalCandidate;
struct KemIceRemoteCandidate;
struct KemIceCandidatePair;
struct KemIceValidPair;

// Owner callbacks.
typedef void (*KemIceMediaStreamPacketFunc)(KemIceMediaStream* stream, uint32_t component, const uint8_t* data,
                                            uint32_t length, uintptr_t receiveInfo);
typedef void (*KemIceMediaStreamComponentClosedFunc)(KemIceMediaStream* stream, uint32_t component);
typedef void (*KemIceMediaStreamGatheringFunc)(KemIceMediaStream* stream, bool complete, bool allValid, void* data);
typedef void (*KemIceMediaStreamCheckingFunc)(KemIceMediaStream* stream, bool success, void* data);

enum
{
    KemIceStateStartUp = 0,
    KemIceStateRunning = 1, // gathering / checking
    KemIceStateComplete = 2
};

// Pair states.
enum
{
    KemIcePairNone = 0,
    KemIcePairFrozen = 1,
    KemIcePairWaiting = 2,
    KemIcePairAwaitingRequest = 3,
    KemIcePairInProgress = 4,
    KemIcePairSucceeded = 5,
    KemIcePairFailed = 6,
    KemIcePairNominating = 7,
    KemIcePairSelected = 8
};

// Kinds of outstanding STUN transactions.
enum
{
    KemIceRequestNone = 0,
    KemIceRequestServer = 1,
    KemIceRequestRefresh = 2,
    KemIceRequestCheck = 3,
    KemIceRequestNomination = 4
};

// Connection kinds of a pair.
enum
{
    KemIceConnectionNone = 0,
    KemIceConnectionCheck = 2,
    KemIceConnectionDefault = 3,
    KemIceConnectionClosed = 4
};

// The transaction a candidate or pair has outstanding; its address is the request's user data.
struct KemIceRequestSlot
{
    int32_t kind;
    KemDataBuffer transactionId; // shared view, empty when none
    void* user;                  // the pair or the candidate
};

struct KemIceLocalCandidate
{
    uint32_t component;
    KemTransportAddress address;
    KemIceMediaStream* stream;
    KemTransportSocket* socket; // host: owned
    KemIceLocalCandidate* base; // server-reflexive, peer-reflexive: the host candidate
    KemStunEndpoint endpoint;   // host
    bool hasEndpoint;
    KemIceRequestSlot request; // server-reflexive
    KemStunConnection* serverConnection;
    int32_t connectionState; // 0 none, 1 open, 4 closed
    bool requestInFlight;
    KemCallbackGuard guard; // server-reflexive (refresh timer)
    bool hasGuard;
    KemTimer refreshTimer;
    bool hasRefreshTimer;
    uint32_t addressIndex;
    KemHostRequest* nat64Lookup;
    KemVector_KemIpPrefix nat64Prefixes;
    bool serverRequestOutstanding;
    bool onDefaultInterface;
    bool retired; // taken out of use; its endpoint's callbacks drop what arrives
};

struct KemIceRemoteCandidate
{
    uint32_t component;
    KemTransportAddress address;
    KemIceMediaStream* stream;
    bool learned; // peer-reflexive, from an incoming check
};

struct KemIceValidPair
{
    uint64_t priority;
    KemIceCandidatePair* pair;
    KemIceLocalCandidate* local;
    KemIceRemoteCandidate* remote;
};

struct KemIceCandidatePair
{
    uint32_t component;
    uint64_t priority;
    int32_t state;
    KemStunConnection* connection;
    KemRtpStreamFramer framer; // stream transports: STUN and media behind RFC 4571 prefixes
    KemTime time;              // check start, then its duration; INT64_MAX when never started
    KemIceLocalCandidate* local;
    KemIceRemoteCandidate* remote;
    KemIceValidPair* validPair;
    KemIpPrefix nat64Prefix; // length 0: none
    KemIceRequestSlot request;
    int32_t connectionKind;
    bool inFlight;
    KemCallbackGuard guard;
    KemTimer keepAliveTimer;
    bool nominated;
    bool sent;
    // Failed by a 487 answer: the peer keeps the controlling role and will check this pair
    // itself, so the component is not given up while such a pair waits for that check.
    bool roleConflict;
    // The role the outstanding check announced (ICE-CONTROLLING when set).
    bool requestControlling;
    KemIceMediaStream* stream;
};

// A request that arrived before checking started.
struct KemIcePendingRequestAction
{
    KemIceLocalCandidate* local;
    KemTransportAddress source;
    KemString remoteFragment;
    uint32_t priority;
    bool useCandidate;
};

// What the media packet path needs of a selected UDP pair, published without the lock:
// replaced routes are kept until the sockets are stopped (reset, destruction).
struct KemIceMediaRoute
{
    KemIceLocalCandidate* local;
    KemSocketAddress remote;
};

struct KemIceComponent
{
    KemVector_KemVoidPtr localCandidates; // KemIceLocalCandidate*, creation order
    KemVector_KemVoidPtr retiredLocalCandidates;
    uint32_t localCandidateCount;
    uint32_t pendingCount;
    uint32_t pendingWithRequestCount;
    uint32_t validCount;
    uint32_t pendingNat64Lookups;
    KemIceLocalCandidate* defaultLocal;
    KemVector_KemVoidPtr remoteCandidates; // KemIceRemoteCandidate*
    KemVector_KemVoidPtr releasedRemoteCandidates;
    KemIceRemoteCandidate* defaultRemote;
    KemVector_KemVoidPtr pairs; // KemIceCandidatePair*
    KemVector_KemVoidPtr retiredPairs;
    uint32_t pairCount;
    uint32_t frozenCount, waitingCount, inProgressCount;
    uint32_t succeededOrBetterCount; // succeeded, nominating or selected
    uint32_t succeededCount, nominatingCount, selectedCount;
    KemVector_KemVoidPtr validList; // KemIceValidPair*
    KemIceCandidatePair* selected;
    KemVector_KemVoidPtr pendingActions; // KemIcePendingRequestAction*
    int32_t precedence;
    bool precedenceSet;
    bool unselectedClosed;
    std::atomic<KemIceMediaRoute*> route; // the selected UDP pair's route, or null
};

struct KemIceMediaStream
{
    KemIceSessionStream base; // first: the session's view
    KemVector_KemTransportAddress localAddresses;
    KemAllocator* allocator;
    KemIceComponent* components;
    uint32_t componentCount;
    KemString remoteFragment;
    KemString remotePassword;
    KemIceMultimediaSession* session;
    KemIceMediaStreamPacketFunc packetCallback;
    KemIceMediaStreamComponentClosedFunc componentClosedCallback;
    void* userData;
    int32_t gatheringState;
    int32_t checkingState;
    KemIceMediaStreamGatheringFunc gatheringCallback;
    void* gatheringData;
    KemIceMediaStreamCheckingFunc checkingCallback;
    void* checkingData;
    KemTimer streamTimer; // nomination timer while checking, release timer after
    KemSocketAddress stunServerIpv4, stunServerIpv6;
    bool hasStunServerIpv4, hasStunServerIpv6;
    bool controlling;
    // A role conflict decided the role (a peer's check made the stream switch); the peer goes
    // on in the opposite role, so the offer/answer rule no longer sets it.
    bool roleSettled;
    bool remoteStateSet;
    bool remoteUsesIce;
    bool remoteIsLite;
    KemCallbackGuard guard;
    // Work done after the lock is released: connections to close (endpoint, connection).
    KemVector_KemVoidPtr deferredCloses;
    // Components whose selected pair closed, to report without the lock.
    KemVector_KemVoidPtr closedComponents;
    // The stream timer is started outside the lock (a start waits for a running callback,
    // which may wait for the lock): asked for here, started by AfterUnlock.
    bool streamTimerWanted;
    KemTime streamTimerDelay;
    KemVector_KemVoidPtr retiredRoutes; // KemIceMediaRoute*, freed once the sockets are stopped
    // The request slots of the live candidates and pairs: a transaction end or response
    // that the endpoint claimed while its pair was being freed finds its slot gone here.
    KemVector_KemVoidPtr liveSlots;
    // The session's blocking operations report through these.
    KemIceStreamDoneFunc trackerDone;
    void* trackerData;
};

// Builds the stream and registers it in the session. Null for no components, no local
// addresses, or when a part cannot be built (nothing left behind).
KemIceMediaStream* KemIceMediaStreamConstruct(KemIceMediaStream* stream, uint32_t componentCount,
                                              KemIceMultimediaSession* session,
                                              const KemVector_KemTransportAddress* localAddresses,
                                              KemIceMediaStreamPacketFunc packetCallback,
                                              KemIceMediaStreamComponentClosedFunc componentClosedCallback,
                                              void* userData, KemAllocator* allocator);
// Stops everything, unregisters and frees the stream with all its candidates and sockets.
void KemIceMediaStreamDestruct(KemIceMediaStream* stream);
// Closes the guard (waiting for callbacks on other threads) and stops timers, requests,
// look-ups and sockets; candidates and pairs stay for the queries.
void KemIceMediaStreamStop(KemIceMediaStream* stream);
// Stop, then back to start-up with no candidates, so gathering can run again.
bool KemIceMediaStreamReset(KemIceMediaStream* stream);

// Binds the host candidates and starts the server requests; callback(stream, complete,
// every component has a valid candidate, data) reports progress. False when not in start-up
// or no interface produced candidates.
bool KemIceMediaStreamStartAddressGathering(KemIceMediaStream* stream, KemIceMediaStreamGatheringFunc callback,
                                            void* data);
// The remote credentials (both null: the remote side does not use ICE). Setting them again
// with other values is refused.
bool KemIceMediaStreamSetRemoteIceState(KemIceMediaStream* stream, const char* fragment, const char* password,
                                        bool remoteIsLite);
bool KemIceMediaStreamGetLocalIceState(KemIceMediaStream* stream, KemString* fragment, KemString* password, bool* lite);
bool KemIceMediaStreamGetRemoteIceState(KemIceMediaStream* stream, KemString* fragment, KemString* password,
                                        bool* lite);
// The remote candidates of a component (transport addresses with their ICE fields).
bool KemIceMediaStreamSetRemoteAddresses(KemIceMediaStream* stream, uint32_t component,
                                         const KemVector_KemTransportAddress* candidates);
// Pairs and checks (or, without remote ICE, connects the default candidates); callback(stream,
// every component selected a pair, data) once at completion.
bool KemIceMediaStreamStartConnectivityChecking(KemIceMediaStream* stream, KemIceMediaStreamCheckingFunc callback,
                                                void* data);

// Media on the selected pair; false (logged) without one.
bool KemIceMediaStreamSend(KemIceMediaStream* stream, uint32_t component, const void* data, uint32_t length);
bool KemIceMediaStreamSendMsg(KemIceMediaStream* stream, uint32_t component, const KemTransportBuffer* buffers,
                              uint32_t count);
KemTransportSocket* KemIceMediaStreamGetSocket(KemIceMediaStream* stream, uint32_t component);
KemTransportConnection* KemIceMediaStreamGetConnection(KemIceMediaStream* stream, uint32_t component);
KemTransport* KemIceMediaStreamGetTransport(KemIceMediaStream* stream, uint32_t component);
uint32_t KemIceMediaStreamGetNumComponents(KemIceMediaStream* stream);
bool KemIceMediaStreamIsControlling(KemIceMediaStream* stream);
// Empties the vector and appends the local (only valid ones when asked) / remote candidates.
bool KemIceMediaStreamGetLocalCandidates(KemIceMediaStream* stream, uint32_t component,
                                         KemVector_KemTransportAddress* out, bool validOnly);
bool KemIceMediaStreamGetRemoteCandidates(KemIceMediaStream* stream, uint32_t component,
                                          KemVector_KemTransportAddress* out);
// Copies (constructs) the addresses of the selected pair's valid-pair candidates.
bool KemIceMediaStreamGetSelectedLocalAddress(KemIceMediaStream* stream, uint32_t component, KemTransportAddress* out);
bool KemIceMediaStreamGetSelectedRemoteAddress(KemIceMediaStream* stream, uint32_t component, KemTransportAddress* out);
bool KemIceMediaStreamSetComponentPrecedence(KemIceMediaStream* stream, uint32_t component, int32_t value);
bool KemIceMediaStreamSetPrecedence(KemIceMediaStream* stream, int32_t value);

// Candidate priority (type 1 host, 2 server-reflexive, 3 peer-reflexive; mode 0 for none).
// An address index above 63 gives interface preference 0.
uint32_t KemIceComputePriority(int32_t type, int32_t connectionMode, bool interfaceFirst, uint32_t addressIndex,
                               uint32_t mappingIndex, uint32_t component, bool datagram, int32_t adjustment);
// 2^32 min(G, D) + 2 max(G, D) + (G > D).
uint64_t KemIceComputePairPriority(uint32_t controllingPriority, uint32_t controlledPriority);

// The address a pair's checks and media go to: the remote candidate's, synthesized under
// the pair's NAT64 prefix, a link-local one with the local scope. Constructs out.
bool KemIceCandidatePairGetDestination(const KemIceCandidatePair* pair, KemTransportAddress* out);

// Diagnostics and tests: counters of a component, read under the lock.
struct KemIceComponentCounters
{
    uint32_t localCandidates, pending, pendingWithRequest, valid, pendingNat64;
    uint32_t pairs, frozen, waiting, inProgress, succeededOrBetter, succeeded, nominating, selected, validPairs;
    uint32_t remoteCandidates;
};
bool KemIceMediaStreamGetCounters(KemIceMediaStream* stream, uint32_t component, KemIceComponentCounters* out);
// Recounts every counter from the lists and compares; true when all agree.
bool KemIceMediaStreamCountersConsistent(KemIceMediaStream* stream);

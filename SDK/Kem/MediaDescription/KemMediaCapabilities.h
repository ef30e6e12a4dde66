// KemMediaCapabilities: what an endpoint tells its peer about itself over a SCIP session:
// its media sources, the descriptions of its media connections, the names of the
// extension commands it handles, its maximum receive bit rate and whether it is a
// conference focus. The session description translates to and from it; the session keeps
// the local and the remote record; the local participant builds its own and applies the
// peer's.
//
// Also the extension command registry: extension commands are named messages the two
// endpoints exchange inside the session. The handler map (command name -> handler) takes
// the received commands; the remote command set holds the names the peer announced, and a
// command is sent only when the peer announced its name. Neither the record nor the maps
// lock anything: their owner serialises access.
#pragma once

#include "MediaDescription/KemConnection.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemStringContainers.h"
#include "Transport/KemTransportManager.h" // the string-keyed pointer map

struct KemMediaCapabilities
{
    KemVector_KemMediaSource sources;
    uint32_t hasSources; // present (the list may still be empty)
    KemVector_KemConnection connections;
    uint32_t hasConnections;
    KemVector_KemString extensionCommands; // names of the extension commands handled
    uint32_t hasExtensionCommands;
    uint32_t bandwidth;    // maximum receive bit rate, bits per second
    uint32_t numericField; // 0xFFFFFFFF in every record built for or from a session
    uint8_t focus;         // the endpoint is the focus of a conference
    uint8_t showRequests;  // 1 in every record built for or from a session
};

// Empty lists, every flag and number 0; never fails.
KemMediaCapabilities* KemMediaCapabilitiesConstruct(KemMediaCapabilities* c, KemAllocator* allocator);
// Copies each given list and sets its flag (also for an empty list); an absent list stays
// empty with its flag 0; no extension commands. Null (nothing left) when a copy fails.
KemMediaCapabilities* KemMediaCapabilitiesConstructFrom(KemMediaCapabilities* c, const KemVector_KemMediaSource* sources,
                                                        const KemVector_KemConnection* connections, uint32_t bandwidth,
                                                        uint8_t focus, KemAllocator* allocator);
// Deep copy of lists, flags and numbers; null (nothing left) when a copy fails.
KemMediaCapabilities* KemMediaCapabilitiesConstructCopy(KemMediaCapabilities* c, const KemMediaCapabilities* other);
// The same over an existing record; null when a copy fails (c unchanged then).
KemMediaCapabilities* KemMediaCapabilitiesAssign(KemMediaCapabilities* c, const KemMediaCapabilities* other);
// With a list: copies it and sets hasSources when it is not empty (clears it otherwise);
// with null: empties the sources and clears hasSources. False when the copy fails
// (sources unchanged then).
bool KemMediaCapabilitiesSetSources(KemMediaCapabilities* c, const KemVector_KemMediaSource* sources);
void KemMediaCapabilitiesDestruct(KemMediaCapabilities* c);

// ---- Extension command registry ---------------------------------------------------------------

// Handler of a received extension command: the command name, the two words that describe
// the command as the session delivers it, the registration's user data and the local
// participant. Its result is the result of the dispatch.
typedef bool (*KemExtensionCommandHandlerFunc)(const char* name, const void* command, const void* content,
                                               void* userData, void* localParticipant);

struct KemExtensionCommandHandler
{
    KemString name;
    void* userData;
    KemExtensionCommandHandlerFunc handler; // may be null
    KemAllocator* allocator;
};

KemExtensionCommandHandler* KemExtensionCommandHandlerConstructCopy(KemExtensionCommandHandler* h,
                                                                    const KemExtensionCommandHandler* other);
void KemExtensionCommandHandlerDestruct(KemExtensionCommandHandler* h);
typedef KemElementOps<KemExtensionCommandHandler, &KemExtensionCommandHandlerConstructCopy,
                      &KemExtensionCommandHandlerDestruct, nullptr, nullptr, nullptr>
    KemExtensionCommandHandlerOps;
KEM_UNORDERED_DEFINE_IN(KemString, KemString, KemStringOps, KemExtensionCommandHandler, KemExtensionCommandHandler,
                        KemExtensionCommandHandlerOps, "KemMediaCapabilities");

typedef KemUnordered_KemString__KemExtensionCommandHandler KemExtensionCommandHandlers;
typedef KemUnordered_KemString__KemVoidPtr KemExtensionCommandSet;

// Results of the registry operations.
enum : int
{
    KemExtensionCommandOk = 0,
    KemExtensionCommandExists = 1,
    KemExtensionCommandFailed = 2 // out of memory, or no entry of that name
};

// An empty handler map on allocator; null when it cannot be made.
KemExtensionCommandHandlers* KemExtensionCommandHandlersConstruct(KemExtensionCommandHandlers* map,
                                                                  KemAllocator* allocator);
void KemExtensionCommandHandlersDestruct(KemExtensionCommandHandlers* map);
// 0 registered; 1 a handler is registered under the name already (nothing changed); 2 out of
// memory.
int KemExtensionCommandHandlersRegister(KemExtensionCommandHandlers* map, const char* name,
                                        KemExtensionCommandHandlerFunc handler, void* userData);
// Replaces the entry of that name: 0 done; 2 when there was no entry (nothing registered)
// or registering failed (the old entry is then gone).
int KemExtensionCommandHandlersReplace(KemExtensionCommandHandlers* map, const char* name,
                                       KemExtensionCommandHandlerFunc handler, void* userData);
// 0 removed; 2 no entry of that name.
int KemExtensionCommandHandlersUnregister(KemExtensionCommandHandlers* map, const char* name);
// False when no entry has the name; true when the entry has no handler; otherwise the
// handler's result.
bool KemExtensionCommandHandlersDispatch(KemExtensionCommandHandlers* map, const char* name, const void* command,
                                         const void* content, void* localParticipant);
// Appends every registered name (in the map's chain order); false when an append fails.
bool KemExtensionCommandHandlersListNames(const KemExtensionCommandHandlers* map, KemVector_KemString* names);

// The remote command set: names only, the values stay null.
KemExtensionCommandSet* KemExtensionCommandSetConstruct(KemExtensionCommandSet* set, KemAllocator* allocator);
void KemExtensionCommandSetDestruct(KemExtensionCommandSet* set);
bool KemExtensionCommandSetContains(KemExtensionCommandSet* set, const char* name);
// 0 added; 1 present already; 2 out of memory.
int KemExtensionCommandSetAdd(KemExtensionCommandSet* set, const char* name);
// Removes the name when present, then adds it: 0; 2 when it was absent (nothing added) or
// adding failed.
int KemExtensionCommandSetReplace(KemExtensionCommandSet* set, const char* name);
// 0 removed; 2 absent.
int KemExtensionCommandSetRemove(KemExtensionCommandSet* set, const char* name);

// KemCsConfData: the endpoint's copy of the conference's four tables that the router keeps:
// cameras, recorders, routers (with their five on-join media policies) and participants.
// The router sends them in "Notify" conference-data messages, each table whole (Full) or as
// changes; applying one changes the copy and appends to a result message, per table, only
// what changed (every item applied is reported, a repeated value too), so the application
// sees exactly the changes.
//
// Entries are keyed by the pair (alt id, id) for cameras and recorders, by router id and by
// alt id; an entry held for a focus (a non-empty focus id) is indirect, others direct.
// Every table is bounded (KEM_CS_CONF_DATA_MAX_ENTRIES); an add beyond fails and is logged.
// No locks: the owner (the conference client) serialises every call.
#pragma once

#include <cstdint>
#include <set>

#include "Cs/confdata/KemCsConfDataMessage.h"
#include "Os/KemClock.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"

#define KEM_CS_CONF_DATA_MAX_ENTRIES 16384u

typedef KemUnorderedNode_KemString__KemVoidPtr KemCsConfDataIndexNode;

// A camera or a recorder.
struct KemCsConfDataDevice
{
    KemString altId;
    KemString participantUri;
    KemString focusId;
    KemString id;
    KemString name;
    KemString type;
    KemString control;
    KemString source;
    KemString status;
    uint32_t statusBits; // recorders: KemCsConfDataRecorderStatusFlags of the status
    void* owner;         // the table that indexes it, or null
    KemCsConfDataIndexNode* keyNode;
    KemCsConfDataIndexNode* groupNode; // in the focus index when focusId is set, else in the URI index
};
typedef KemCsConfDataDevice KemCsConfDataCamera;
typedef KemCsConfDataDevice KemCsConfDataRecorder;

struct KemCsConfDataDeviceTable
{
    uint32_t recorder; // 0 cameras, 1 recorders
    KemUnordered_KemString__KemVoidPtr byKey;
    KemUnordered_KemString__KemVoidPtr byUri;   // direct entries
    KemUnordered_KemString__KemVoidPtr byFocus; // indirect entries
    uint32_t recordingCount;  // recorders whose bits hold 0x2
    uint32_t webcastingCount; // recorders whose bits hold 0x4
    KemAllocator* allocator;
};
typedef KemCsConfDataDeviceTable KemCsConfDataCameraTable;
typedef KemCsConfDataDeviceTable KemCsConfDataRecorderTable;

// ---- routers ------------------------------------------------------------------------------

struct KemCsConfDataRouter;

// A router's place in one policy's ordering: the latest set time first, ties in the order
// the entries were made.
struct KemCsConfDataPolicyPlace
{
    int64_t setTime;
    uint64_t sequence;
    KemCsConfDataRouter* router;
};
struct KemCsConfDataPolicyOrder
{
    bool operator()(const KemCsConfDataPolicyPlace& a, const KemCsConfDataPolicyPlace& b) const
    {
        return a.setTime != b.setTime ? a.setTime > b.setTime : a.sequence < b.sequence;
    }
};
typedef std::set<KemCsConfDataPolicyPlace, KemCsConfDataPolicyOrder> KemCsConfDataPolicyQueue;

struct KemCsConfDataPolicy
{
    uint32_t indication; // KemCsConfDataParserOnJoinType; DC (0) takes no place in the ordering
    int64_t age;         // as received, negative stored as 0
    int64_t arrivalTime; // monotonic nanoseconds when it arrived
    int64_t setTime;     // arrivalTime - age
    bool placed;
    KemCsConfDataPolicyPlace place;
};

struct KemCsConfDataRouter
{
    KemString routerId;
    KemString focusId;
    KemCsConfDataPolicy policies[KemCsConfDataPolicyCount];
    void* owner;
    KemCsConfDataIndexNode* idNode;
    KemCsConfDataIndexNode* focusNode;
};

// The router table: two maps (by router id; by focus id, indirect routers only) and the
// five policy orderings.
struct KemConfDataLists
{
    KemUnordered_KemString__KemVoidPtr byId;
    KemUnordered_KemString__KemVoidPtr byFocus;
    KemCsConfDataPolicyQueue orderings[KemCsConfDataPolicyCount];
    uint64_t nextSequence;
    KemClock clock; // set times are read from it (the monotonic clock unless replaced)
    KemAllocator* allocator;
};
typedef KemConfDataLists KemCsConfDataRouterTable;

// The router table's storage (two maps of 10 buckets and the five orderings). Null for null
// arguments or when a map cannot be built.
KemConfDataLists* KemConfDataListsConstruct(KemConfDataLists* lists, KemAllocator* allocator);
// Empties and frees the orderings and both maps; 0.
int KemConfDataListsDestruct(KemConfDataLists* lists);
// Destroys every router and empties the orderings and both maps.
void KemConfDataListsClear(KemConfDataLists* lists);

// ---- participants ---------------------------------------------------------------------------

struct KemCsConfDataParticipant
{
    KemString altId;
    KemString endpointId;
    KemString participantUri;
    KemString userId;
    uint32_t clientType;
    KemString focusId;
    uint32_t clearance;
    uint32_t job;
    uint8_t videoBlocked;
    uint8_t audioBlocked;
    uint8_t shareBlocked;
    void* owner;
    KemCsConfDataIndexNode* altNode;
    KemCsConfDataIndexNode* endpointNode;
    KemCsConfDataIndexNode* groupNode; // focus index when focusId is set, else URI index
};

struct KemCsConfDataParticipantTable
{
    KemUnordered_KemString__KemVoidPtr byAlt;
    KemUnordered_KemString__KemVoidPtr byEndpoint;
    KemUnordered_KemString__KemVoidPtr byUri;   // direct participants, unique
    KemUnordered_KemString__KemVoidPtr byFocus; // indirect participants
    KemAllocator* allocator;
};

// ---- the container -------------------------------------------------------------------------

struct KemCsConfData
{
    KemCsConfDataCameraTable cameras;
    KemCsConfDataRecorderTable recorders;
    KemCsConfDataRouterTable routers;
    KemCsConfDataParticipantTable participants;
};

int KemCsConfDataGetLogCategory();
bool KemCsConfDataInitialize();
void KemCsConfDataUninitialize();

KemCsConfData* KemCsConfDataConstruct(KemCsConfData* data);
void KemCsConfDataDestruct(KemCsConfData* data);
// Where the router table reads its arrival times (tests put a virtual clock here).
void KemCsConfDataSetClock(KemCsConfData* data, const KemClock* clock);
// Applies the camera, recorder, router and participant tables of a received message, in
// that order; each table that changed the copy is added to result and sets *changed. A table
// that fails is logged and the others still run. False only for missing arguments.
bool KemCsConfDataRecvdNotify(KemCsConfData* data, const KemCsConfDataParserMessage* received, const char* focusId,
                              KemCsConfDataParserMessage* result, bool* changed);

// ---- camera and recorder tables ----------------------------------------------------------------
// Add replaces an entry with the same (alt id, id) and appends an "Add" item; Remove of an
// absent entry succeeds without an item; Change sets the fields given (null: unchanged) and
// appends a "Change" item with them; Clear removes every direct entry of the URI and every
// indirect entry of the focus. A participant URI or focus id given to Remove or Change must
// be the entry's.

bool KemCsConfDataCameraDataAddWithResultList(KemCsConfDataCameraTable* table, const char* altId, const char* cameraId,
                                              const char* participantUri, const char* focusId, const char* name,
                                              const char* type, const char* control, const char* source,
                                              const char* status, KemCsConfDataParserCameraListType* result);
bool KemCsConfDataCameraDataRemoveWithResultList(KemCsConfDataCameraTable* table, const char* altId,
                                                 const char* cameraId, const char* participantUri,
                                                 const char* focusId, KemCsConfDataParserCameraListType* result);
bool KemCsConfDataCameraDataChangeWithResultList(KemCsConfDataCameraTable* table, const char* altId,
                                                 const char* cameraId, const char* participantUri,
                                                 const char* focusId, const char* name, const char* type,
                                                 const char* control, const char* source, const char* status,
                                                 KemCsConfDataParserCameraListType* result);
bool KemCsConfDataCameraDataClearWithResultList(KemCsConfDataCameraTable* table, const char* participantUri,
                                                const char* focusId, KemCsConfDataParserCameraListType* result);
bool KemCsConfDataCameraDataRecvdNotify(KemCsConfDataCameraTable* table, const KemCsConfDataParserMessage* received,
                                        const char* focusId, KemCsConfDataParserMessage* result, bool* changed);
// Appends every camera as an "Add" item; the number appended.
uint32_t KemCsConfDataCameraTableGetList(const KemCsConfDataCameraTable* table,
                                         KemCsConfDataParserCameraListType* list);

bool KemCsConfDataRecorderDataAddWithResultList(KemCsConfDataRecorderTable* table, const char* altId,
                                                const char* recorderId, const char* participantUri,
                                                const char* focusId, const char* name, const char* type,
                                                const char* control, const char* source, const char* status,
                                                KemCsConfDataParserRecorderListType* result);
bool KemCsConfDataRecorderDataRemoveWithResultList(KemCsConfDataRecorderTable* table, const char* altId,
                                                   const char* recorderId, const char* participantUri,
                                                   const char* focusId, KemCsConfDataParserRecorderListType* result);
bool KemCsConfDataRecorderDataChangeWithResultList(KemCsConfDataRecorderTable* table, const char* altId,
                                                   const char* recorderId, const char* participantUri,
                                                   const char* focusId, const char* name, const char* type,
                                                   const char* control, const char* source, const char* status,
                                                   KemCsConfDataParserRecorderListType* result);
bool KemCsConfDataRecorderDataClearWithResultList(KemCsConfDataRecorderTable* table, const char* participantUri,
                                                  const char* focusId, KemCsConfDataParserRecorderListType* result);
bool KemCsConfDataRecorderDataRecvdNotify(KemCsConfDataRecorderTable* table,
                                          const KemCsConfDataParserMessage* received, const char* focusId,
                                          KemCsConfDataParserMessage* result, bool* changed);
uint32_t KemCsConfDataRecorderTableGetList(const KemCsConfDataRecorderTable* table,
                                           KemCsConfDataParserRecorderListType* list);

// Camera status values: 0 "", 1 "Ready", 2 "Privacy", 3 "Locked", 4 "Error", 5 "Unknown".
enum KemCsConfDataCameraStatus : uint32_t
{
    KemCsConfDataCameraStatusNone = 0,
    KemCsConfDataCameraStatusReady = 1,
    KemCsConfDataCameraStatusPrivacy = 2,
    KemCsConfDataCameraStatusLocked = 3,
    KemCsConfDataCameraStatusError = 4,
    KemCsConfDataCameraStatusUnknown = 5
};
KemString* KemCsConfDataCameraStatusConstructString(KemString* string, uint32_t status, KemAllocator* allocator);
uint32_t KemCsConfDataCameraStatusFromString(const char* text);

// Recorder status bits: the words of the text ORed, "Error" 0x1, "Recording" 0x2, "WebCasting"
// 0x4, "Paused" 0x8, any other word 0xFFFFFFF0; a word matches a name it begins.
#define KEM_CS_CONF_DATA_RECORDER_ERROR 0x1u
#define KEM_CS_CONF_DATA_RECORDER_RECORDING 0x2u
#define KEM_CS_CONF_DATA_RECORDER_WEBCASTING 0x4u
#define KEM_CS_CONF_DATA_RECORDER_PAUSED 0x8u
uint32_t KemCsConfDataRecorderStatusFlags(const char* text);
// The words of text (split at spaces, runs skipped) ORed into bits: bits[i] for a word that
// begins names[i] (case-sensitive), other for a word that begins none; 0 for null or empty.
uint32_t KemCsConfDataWordsToBits(const char* text, const char* const* names, const uint32_t* bits, uint32_t count,
                                  uint32_t other);

// ---- router table ------------------------------------------------------------------------------
// indication and age: one pointer per policy (KemCsConfDataPolicy* order), null when not given.
// Add needs all ten; Change stores the policies whose indication is given (age 0 when not).

bool KemCsConfDataRouterDataAddWithResultList(KemCsConfDataRouterTable* table, const char* routerId,
                                              const char* focusId,
                                              const uint32_t* const indication[KemCsConfDataPolicyCount],
                                              const int64_t* const age[KemCsConfDataPolicyCount],
                                              KemCsConfDataParserRouterListType* result);
bool KemCsConfDataRouterDataRemoveWithResultList(KemCsConfDataRouterTable* table, const char* routerId,
                                                 const char* focusId, KemCsConfDataParserRouterListType* result);
bool KemCsConfDataRouterDataChangeWithResultList(KemCsConfDataRouterTable* table, const char* routerId,
                                                 const char* focusId,
                                                 const uint32_t* const indication[KemCsConfDataPolicyCount],
                                                 const int64_t* const age[KemCsConfDataPolicyCount],
                                                 KemCsConfDataParserRouterListType* result);
// Needs a focus id (false without one, nothing changed).
bool KemCsConfDataRouterDataClearWithResultList(KemCsConfDataRouterTable* table, const char* focusId,
                                                KemCsConfDataParserRouterListType* result);
bool KemCsConfDataRouterDataRecvdNotify(KemCsConfDataRouterTable* table, const KemCsConfDataParserMessage* received,
                                        const char* focusId, KemCsConfDataParserMessage* result, bool* changed);
// Re-enters the router in one policy's ordering after its value changed.
bool KemCsConfDataRouterTableUpdateVideoBlockOnJoin(KemCsConfDataRouterTable* table, KemCsConfDataRouter* router);
bool KemCsConfDataRouterTableUpdateAudioBlockOnJoin(KemCsConfDataRouterTable* table, KemCsConfDataRouter* router);
bool KemCsConfDataRouterTableUpdateShareBlockOnJoin(KemCsConfDataRouterTable* table, KemCsConfDataRouter* router);
bool KemCsConfDataRouterTableUpdateVideoOffOnJoin(KemCsConfDataRouterTable* table, KemCsConfDataRouter* router);
bool KemCsConfDataRouterTableUpdateAudioOffOnJoin(KemCsConfDataRouterTable* table, KemCsConfDataRouter* router);
// Appends every router as an "Add" item with its stored policies; the number appended.
uint32_t KemCsConfDataRouterTableGetList(const KemCsConfDataRouterTable* table,
                                         KemCsConfDataParserRouterListType* list);
const KemCsConfDataRouter* KemCsConfDataRouterTableFind(const KemCsConfDataRouterTable* table, const char* routerId);

// ---- participant table -------------------------------------------------------------------------
// Add needs every value but user id and focus id (null: fails without a log line); no two
// participants share an endpoint id, no two direct ones a participant URI. Change stores the
// given ones of clearance, job and the blocked flags. directOnly: a request without focus id
// may not touch an indirect participant.

bool KemCsConfDataParticipantDataAddWithResultList(KemCsConfDataParticipantTable* table, const char* altId,
                                                   const char* endpointId, const char* participantUri,
                                                   const char* userId, const uint32_t* clientType,
                                                   const char* focusId, const uint32_t* clearance, const uint32_t* job,
                                                   const uint8_t* videoBlocked, const uint8_t* audioBlocked,
                                                   const uint8_t* shareBlocked,
                                                   KemCsConfDataParserParticipantListType* result);
bool KemCsConfDataParticipantDataRemoveWithResultList(KemCsConfDataParticipantTable* table, const char* altId,
                                                      const char* focusId, bool directOnly,
                                                      KemCsConfDataParserParticipantListType* result);
bool KemCsConfDataParticipantDataChangeWithResultList(KemCsConfDataParticipantTable* table, const char* altId,
                                                      const char* participantUri, const char* focusId, bool directOnly,
                                                      const uint32_t* clearance, const uint32_t* job,
                                                      const uint8_t* videoBlocked, const uint8_t* audioBlocked,
                                                      const uint8_t* shareBlocked,
                                                      KemCsConfDataParserParticipantListType* result);
bool KemCsConfDataParticipantDataClearWithResultList(KemCsConfDataParticipantTable* table,
                                                     const char* participantUri, const char* focusId,
                                                     KemCsConfDataParserParticipantListType* result);
bool KemCsConfDataParticipantDataRecvdNotify(KemCsConfDataParticipantTable* table,
                                             const KemCsConfDataParserMessage* received, const char* focusId,
                                             KemCsConfDataParserMessage* result, bool* changed);
uint32_t KemCsConfDataParticipantTableGetList(const KemCsConfDataParticipantTable* table,
                                              KemCsConfDataParserParticipantListType* list);

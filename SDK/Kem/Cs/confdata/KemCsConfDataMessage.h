// KemCsConfDataMessage: conference-data messages ("ConfDataMessage") over the generated
// KemCsConfDataParser binding: construct, decode, encode, the four tables (camera,
// recorder, participant, router) of a message, and the items of their lists. The router
// sends its tables in "Notify" messages; the endpoint publishes its cameras in "Pub"
// messages; the tables of this module's container answer with result messages of the same
// shape. Records are owned by one caller at a time; no locks.
#pragma once

#include <cstdint>

#include "Cs/confdata/KemCsConfDataParser.h"
#include "Os/KemString.h"

#define KEM_CS_CONF_DATA_VERSION "1.0.1.0"
// Longest document text that is decoded (a table of thousands of participants fits).
#define KEM_CS_CONF_DATA_MAX_TEXT (4u * 1024u * 1024u)
// Most items a table of one message may hold; a message with more is refused whole.
#define KEM_CS_CONF_DATA_MAX_ITEMS 8192u

// The five on-join policies of a router, in document order.
enum : uint32_t
{
    KemCsConfDataPolicyVideoBlock = 0,
    KemCsConfDataPolicyAudioBlock = 1,
    KemCsConfDataPolicyShareBlock = 2,
    KemCsConfDataPolicyVideoOff = 3,
    KemCsConfDataPolicyAudioOff = 4,
    KemCsConfDataPolicyCount = 5
};

// Participant values carried as texts: a text outside the list reads as None (0); a value
// outside the list is written as "Unknown".
enum KemCsConfDataParticipantType : uint32_t
{
    KemCsConfDataParticipantTypeNone = 0,
    KemCsConfDataParticipantTypeGuest = 1,
    KemCsConfDataParticipantTypeRecorder = 2,
    KemCsConfDataParticipantTypeLegacy = 3,
    KemCsConfDataParticipantTypeControl = 4
};
enum KemCsConfDataParticipantClearance : uint32_t
{
    KemCsConfDataParticipantClearanceNone = 0,
    KemCsConfDataParticipantClearanceOwner = 1,
    KemCsConfDataParticipantClearanceAdmin = 2,
    KemCsConfDataParticipantClearanceModerator = 3,
    KemCsConfDataParticipantClearanceOperator = 4
};
enum KemCsConfDataParticipantJob : uint32_t
{
    KemCsConfDataParticipantJobNone = 0,
    KemCsConfDataParticipantJobLecturer = 1
};
const char* KemCsConfDataParticipantTypeToString(uint32_t value);
const char* KemCsConfDataParticipantClearanceToString(uint32_t value);
const char* KemCsConfDataParticipantJobToString(uint32_t value);
uint32_t KemCsConfDataParticipantTypeFromString(const KemString* text);
uint32_t KemCsConfDataParticipantClearanceFromString(const KemString* text);
uint32_t KemCsConfDataParticipantJobFromString(const KemString* text);

int KemCsConfDataMessageGetLogCategory();

// A message with Version "1.0.1.0", the id and type, on the default allocator; null for a
// null record.
KemCsConfDataParserMessage* KemCsConfDataMessageConstruct(KemCsConfDataParserMessage* message, uint32_t messageId,
                                                          uint32_t messageType);
// The decoded message, or null (null, empty or over-long text, a document the schema
// refuses, a table of more than KEM_CS_CONF_DATA_MAX_ITEMS items).
KemCsConfDataParserMessage* KemCsConfDataMessageDecode(const char* text, uint32_t length);
void KemCsConfDataMessageDelete(KemCsConfDataParserMessage* message);
// Constructs output and writes the document (prefixed root with its namespace, not
// compact); output, or null after destructing it.
KemString* KemCsConfDataMessageEncodeToXml(KemString* output, const KemCsConfDataParserMessage* message);
// The MessageType; "Other" for a null message.
uint32_t KemCsConfDataMessageGetMessageType(const KemCsConfDataParserMessage* message);

// False without a log line when the message has no such table; else true and *full (when
// given) the table's Full.
bool KemCsConfDataMessageGetCameraTableFull(const KemCsConfDataParserMessage* message, bool* full);
bool KemCsConfDataMessageGetRecorderTableFull(const KemCsConfDataParserMessage* message, bool* full);
bool KemCsConfDataMessageGetParticipantTableFull(const KemCsConfDataParserMessage* message, bool* full);
bool KemCsConfDataMessageGetRouterTableFull(const KemCsConfDataParserMessage* message, bool* full);
// The table's list (a pointer into the message); false with a log line when absent.
bool KemCsConfDataMessageGetCameraTable(const KemCsConfDataParserMessage* message,
                                        const KemCsConfDataParserCameraListType** list);
bool KemCsConfDataMessageGetRecorderTable(const KemCsConfDataParserMessage* message,
                                          const KemCsConfDataParserRecorderListType** list);
bool KemCsConfDataMessageGetParticipantTable(const KemCsConfDataParserMessage* message,
                                             const KemCsConfDataParserParticipantListType** list);
bool KemCsConfDataMessageGetRouterTable(const KemCsConfDataParserMessage* message,
                                        const KemCsConfDataParserRouterListType** list);
// Adds the table with a copy of the list; false for a null argument or when the message
// already has that table (the message then unchanged).
bool KemCsConfDataMessageAddCameraTable(KemCsConfDataParserMessage* message, bool full,
                                        const KemCsConfDataParserCameraListType* list);
bool KemCsConfDataMessageAddRecorderTable(KemCsConfDataParserMessage* message, bool full,
                                          const KemCsConfDataParserRecorderListType* list);
bool KemCsConfDataMessageAddParticipantTable(KemCsConfDataParserMessage* message, bool full,
                                             const KemCsConfDataParserParticipantListType* list);
bool KemCsConfDataMessageAddRouterTable(KemCsConfDataParserMessage* message, bool full,
                                        const KemCsConfDataParserRouterListType* list);

// The same, moving the list's items into the message (the list is left empty).
bool KemCsConfDataMessageTakeCameraTable(KemCsConfDataParserMessage* message, bool full,
                                         KemCsConfDataParserCameraListType* list);
bool KemCsConfDataMessageTakeRecorderTable(KemCsConfDataParserMessage* message, bool full,
                                           KemCsConfDataParserRecorderListType* list);
bool KemCsConfDataMessageTakeParticipantTable(KemCsConfDataParserMessage* message, bool full,
                                              KemCsConfDataParserParticipantListType* list);
bool KemCsConfDataMessageTakeRouterTable(KemCsConfDataParserMessage* message, bool full,
                                         KemCsConfDataParserRouterListType* list);

// ---- list items ------------------------------------------------------------------------
// Sizes are 0 for a null list. GetInfo: false for a null list, an index at or past the end
// or a null required out; optional outs get a pointer into the list (valid until it
// changes) or null when the element is absent. Add appends an item built from the values
// given (null: absent). Remove erases the item at index; the later ones move up.

uint32_t KemCsConfDataMessageCameraListGetSize(const KemCsConfDataParserCameraListType* list);
uint32_t KemCsConfDataMessageRecorderListGetSize(const KemCsConfDataParserRecorderListType* list);
uint32_t KemCsConfDataMessageParticipantListGetSize(const KemCsConfDataParserParticipantListType* list);
uint32_t KemCsConfDataMessageRouterListGetSize(const KemCsConfDataParserRouterListType* list);

// The fields of a camera or recorder item (the two have one shape).
struct KemCsConfDataDeviceInfo
{
    uint32_t infoType;
    const KemString* altId;
    const KemString* id;
    const KemString* name;
    const KemString* type;
    const KemString* control;
    const KemString* source;
    const KemString* status;
    const KemString* participantUri;
};
bool KemCsConfDataMessageCameraListGetInfo(const KemCsConfDataParserCameraListType* list, uint32_t index,
                                           KemCsConfDataDeviceInfo* info);
bool KemCsConfDataMessageRecorderListGetInfo(const KemCsConfDataParserRecorderListType* list, uint32_t index,
                                             KemCsConfDataDeviceInfo* info);
// ParticipantUri is set only when given and not empty.
bool KemCsConfDataMessageCameraListAdd(KemCsConfDataParserCameraListType* list, uint32_t infoType, const char* altId,
                                       const char* id, const char* name, const char* type, const char* control,
                                       const char* source, const char* status, const char* participantUri);
bool KemCsConfDataMessageRecorderListAdd(KemCsConfDataParserRecorderListType* list, uint32_t infoType,
                                         const char* altId, const char* id, const char* name, const char* type,
                                         const char* control, const char* source, const char* status,
                                         const char* participantUri);
bool KemCsConfDataMessageCameraListRemove(KemCsConfDataParserCameraListType* list, uint32_t index);
bool KemCsConfDataMessageRecorderListRemove(KemCsConfDataParserRecorderListType* list, uint32_t index);

struct KemCsConfDataParticipantInfo
{
    uint32_t infoType;
    const KemString* altId;
    const KemString* endpointId;
    const KemString* userId;
    const uint32_t* clientType; // the mapped value, null when absent
    const uint32_t* clearance;
    const uint32_t* job;
    const uint8_t* videoBlocked;
    const uint8_t* audioBlocked;
    const uint8_t* shareBlocked;
    const KemString* participantUri;
};
bool KemCsConfDataMessageParticipantListGetInfo(const KemCsConfDataParserParticipantListType* list, uint32_t index,
                                                KemCsConfDataParticipantInfo* info);
// EndpointId and ParticipantUri are set only when not empty; UserId whenever given.
bool KemCsConfDataMessageParticipantListAdd(KemCsConfDataParserParticipantListType* list, uint32_t infoType,
                                            const char* altId, const char* endpointId, const char* userId,
                                            const uint32_t* clientType, const uint32_t* clearance,
                                            const uint32_t* job, const uint8_t* videoBlocked,
                                            const uint8_t* audioBlocked, const uint8_t* shareBlocked,
                                            const char* participantUri);
bool KemCsConfDataMessageParticipantListRemove(KemCsConfDataParserParticipantListType* list, uint32_t index);

// Per policy (KemCsConfDataPolicy* order) the indication and age, both null when the
// policy is absent.
struct KemCsConfDataRouterInfo
{
    uint32_t infoType;
    const KemString* routerId;
    const uint32_t* indication[KemCsConfDataPolicyCount];
    const int64_t* age[KemCsConfDataPolicyCount];
};
bool KemCsConfDataMessageRouterListGetInfo(const KemCsConfDataParserRouterListType* list, uint32_t index,
                                           KemCsConfDataRouterInfo* info);
// A policy is written exactly when its indication is given; an age not given is 0.
bool KemCsConfDataMessageRouterListAdd(KemCsConfDataParserRouterListType* list, uint32_t infoType,
                                       const char* routerId, const uint32_t* const indication[KemCsConfDataPolicyCount],
                                       const int64_t* const age[KemCsConfDataPolicyCount]);
bool KemCsConfDataMessageRouterListRemove(KemCsConfDataParserRouterListType* list, uint32_t index);

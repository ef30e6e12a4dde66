// KemCsConfClient: the endpoint's side of the conference's side channel through the router,
// carried as conference generic data of one local participant. It keeps the conference data
// (cameras, recorders, routers, participants) from the router's "Notify" documents ("ConfData")
// and tells the application what changed, table by table in the order cameras, recorders,
// routers, participants; it publishes the endpoint's cameras ("Pub"), sends camera, VISCA and
// text conference messages ("ConfMsg") to one participant or to all, and hands received ones
// to the application.
//
// Threads: received generic data arrives on the local participant's delivery thread; sends and
// queries come from the application's threads. One recursive lock guards the conference data
// and the two message numbers; no callback is ever called with it held, so callbacks may call
// back into the client.
#pragma once

#include <cstdint>

#include "Cs/confdata/KemCsConfData.h"
#include "Cs/confdata/KemCsConfMsg.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "ProtocolStack/KemUri.h"
#include "appframework/call/KemLocalParticipant.h"

struct KemCsConfClient;

// The twelve application entry points; each may be null (the event is then dropped). source:
// the sending participant's id, null when the router itself sent the data. Lists, texts and
// buffers are valid during the call only.
struct KemCsConfClientCallbacks
{
    void (*genericData)(KemLocalParticipant* lp, const char* source, const char* dataId, const char* text,
                        void* word); // 1: data ids other than "ConfData" and "ConfMsg"
    void (*cameraListChanged)(KemCsConfClient* client, void* ud, bool full,
                              const KemCsConfDataParserCameraListType* list); // 2
    void (*cameraStart)(KemCsConfClient* client, void* ud, const char* source, const KemString* cameraId,
                        const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom, const uint32_t* focus,
                        uint32_t timeout); // 3
    void (*cameraContinue)(KemCsConfClient* client, void* ud, const char* source, const KemString* cameraId); // 4
    void (*cameraStop)(KemCsConfClient* client, void* ud, const char* source, const KemString* cameraId);     // 5
    void (*viscaCommand)(KemCsConfClient* client, void* ud, const char* source, const KemString* cameraId,
                         const KemDataBuffer* data); // 6
    void (*viscaResponse)(KemCsConfClient* client, void* ud, const char* source, const KemString* cameraId,
                          const KemDataBuffer* data); // 7
    void (*recorderListChanged)(KemCsConfClient* client, void* ud, bool full,
                                const KemCsConfDataParserRecorderListType* list); // 8
    void (*text)(KemCsConfClient* client, void* ud, const char* source, const KemString* text, bool broadcast); // 9
    void (*participantListChanged)(KemCsConfClient* client, void* ud, bool full,
                                   const KemCsConfDataParserParticipantListType* list); // 10
    void (*routerListChanged)(KemCsConfClient* client, void* ud, bool full,
                              const KemCsConfDataParserRouterListType* list); // 11
    void (*mediaOff)(KemCsConfClient* client, void* ud, const char* source, uint32_t stream, bool off); // 12
};

struct KemCsConfClient
{
    KemMutex lock; // recursive
    KemLocalParticipant* localParticipant; // not owned
    KemString participantUri;
    KemString altId;
    KemCsConfData data;
    uint32_t publishNumber;
    uint32_t messageNumber;
    KemCsConfClientCallbacks callbacks;
    void* userData;
};

// Camera control words: 0x1 "Camera" (camera commands), 0x2 "Visca" (VISCA pass-through).
#define KEM_CS_CONF_CLIENT_CONTROL_CAMERA 0x1u
#define KEM_CS_CONF_CLIENT_CONTROL_VISCA 0x2u

int KemCsConfClientGetLogCategory();
// Counted; false (nothing left started) when a module it needs cannot start.
bool KemCsConfClientInitialize();
void KemCsConfClientUninitialize();

// Null when an argument is missing, the local participant has no URI, or memory runs out.
KemCsConfClient* KemCsConfClientConstruct(KemCsConfClient* client, KemLocalParticipant* lp,
                                          const KemCsConfClientCallbacks* callbacks, void* userData);
void KemCsConfClientDestruct(KemCsConfClient* client);
// Where the router table reads its arrival times (tests put a virtual clock here).
void KemCsConfClientSetClock(KemCsConfClient* client, const KemClock* clock);

// The local participant's conference generic data, routed here by the application.
void KemCsConfClientGenericDataReceived(KemCsConfClient* client, KemLocalParticipant* lp, const char* source,
                                        const char* dataId, const char* text, void* word);

// Sends a conference message to the participant whose URI text is destination, or to the
// conference when it is null; true when the local participant took it.
bool KemCsConfClientConfMsgSend(const KemCsConfMsgParserMessage* message, const char* destination,
                                KemCsConfClient* client);
bool KemCsConfClientCameraDefaultControlStart(KemCsConfClient* client, const char* destination, const char* cameraId,
                                              const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                                              const uint32_t* focus, uint32_t timeout);
bool KemCsConfClientCameraViscaControlCommand(KemCsConfClient* client, const char* destination, const char* cameraId,
                                              const KemDataBuffer* data);
bool KemCsConfClientCameraViscaControlResponse(KemCsConfClient* client, const char* destination,
                                               const char* cameraId, const KemDataBuffer* data);
// To all (Broadcast true) when destination is null.
bool KemCsConfClientTextMessageSend(KemCsConfClient* client, const char* destination, const char* text);
// Publishes one of this endpoint's cameras to the router in a "Pub" message.
bool KemCsConfClientCameraPublish(KemCsConfClient* client, bool full, const char* cameraId, const char* name,
                                  const char* type, uint32_t controlBits, const char* source, uint32_t status);

// Appends every entry as an "Add" item, under the lock; the number appended.
uint32_t KemCsConfClientCameraGetList(KemCsConfClient* client, KemCsConfDataParserCameraListType* list);
uint32_t KemCsConfClientParticipantGetList(KemCsConfClient* client, KemCsConfDataParserParticipantListType* list);

struct KemCsConfClientCameraInfo
{
    uint32_t infoType;
    const KemString* altId;
    const KemString* cameraId;
    const KemString* name;
    const KemString* type;
    bool hasControl;
    uint32_t controlBits; // untouched when hasControl is false
    const KemString* source;
    bool hasStatus;
    uint32_t status; // KemCsConfDataCameraStatus; untouched when hasStatus is false
    const KemString* participantUri;
};
bool KemCsConfClientCameraListGetInfo(const KemCsConfDataParserCameraListType* list, uint32_t index,
                                      KemCsConfClientCameraInfo* info);
bool KemCsConfClientParticipantListGetInfo(const KemCsConfDataParserParticipantListType* list, uint32_t index,
                                           KemCsConfDataParticipantInfo* info);
// Under the lock; both false for a null client.
void KemCsConfClientGetRecordingState(KemCsConfClient* client, bool* recording, bool* webcasting);

// The alternative id of a URI: its user, or without a user its host (up to a first ':').
KemString* KemCsRouterConstructAltIdFromUri(KemString* string, const KemUri* uri);
KemString* KemCsConfClientCameraControlConstructString(uint32_t bits, KemString* string);
uint32_t KemCsConfClientCameraControlFromString(const char* text);

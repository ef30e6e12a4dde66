// ZivraClientSoapInterface: the application logic's portal requests. A request is a numbered
// type with an input record; ZivraClientSoapInterfaceMakeSoapRequest copies what it needs,
// builds the operation record and starts one thread for it. The thread picks service,
// credential and web proxy, runs the operation, and reports the payload to the completion
// callback or as the private OUT event 200900, then posts internal event 10 so the event
// thread joins it (ZivraClientSoapRequestEnded). Everything the layer needs of the
// application logic goes through AppLogicServices; the logic pointer passed around is that
// table's context. Logs under "App".
#pragma once

#include <cstdint>

#include "Os/KemThread.h"

#define ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP 200900
#define APP_INTERNALEVENT_ZCSOAPTHREADEND 10
#define APP_INTERNALEVENT_USER_SIGNED_OUT 15

// Request types handled here.
enum : int32_t
{
    ZivraClientSoapLogIn = 8,
    ZivraClientSoapLogout = 9,
    ZivraClientSoapGenerateAuthToken = 53,
    ZivraClientSoapPortalFeatures = 54,
    ZivraClientSoapSetEndpointDetails = 72,
    ZivraClientSoapPortalFeaturesAnonymous = 55
};

#pragma pack(push, 1)
// The input record: type, the caller's tag, the type's parameters.
struct ZivraClientPrivateSoapInEvent
{
    int32_t requestType;
    uint32_t requestTag;
    union
    {
        struct
        {
            char authToken[257];
            char userName[128];
        } logout;
        struct
        {
            int32_t clientType;
        } logIn;
        struct
        {
            char endpointId[129];
        } authToken;
        struct
        {
            char endpointId[256];
        } endpointDetails;
    };
};
#pragma pack(pop)

typedef void (*ZivraClientSoapCallback)(void* logic, uint32_t event, const void* payload, uint32_t size);

// One request; owned by the request from its making until its end event is handled.
struct ZivraClientSoapRequest
{
    int32_t requestType;
    char portalAddress[385];
    char userName[128];
    char credential[257];
    void* logic;
    void* operationRecord;
    uint32_t operationSize;
    KemThread* thread; // apart from the record, so a copy of the record can still join it
    ZivraClientSoapCallback callback;
};

// Starts one request; the three texts may be null. Nothing is reported when the request is
// refused before its thread starts (call state, unknown type, thread failure).
void ZivraClientSoapInterfaceMakeSoapRequest(void* logic, const ZivraClientPrivateSoapInEvent* input,
                                             const char* portalAddress, const char* userName, const char* credential,
                                             ZivraClientSoapCallback callback);
// True (with a WARNING) when the type may run only in a conference and the call state is not 6.
bool IsPortalInterfaceInvalidInCurrentState(int32_t type, void* logic);

// The running-thread registry: created at start; at stop waits up to 18 times 2 s for the
// running requests (true when none was left).
void ZivraClientSoapInitializeListOfThreads(void* logic);
bool ZivraClientSoapUninitializeListOfThreads(void* logic);
// The count of registered request threads.
uint32_t ZivraClientSoapActiveThreads();
// On internal event 10: joins the request's thread and releases its operation record. The
// record is the copy the event carried; null is ignored.
void ZivraClientSoapRequestEnded(const ZivraClientSoapRequest* request);
// The sleep of the shutdown wait (tests pass a virtual one; null restores the real one).
void ZivraClientSoapSetSleep(void (*sleepMs)(uint32_t ms));

// Process-wide state.
void ZivraClientSoapClearSavedPassword();
void ZivraClientSoapSetSavedPassword(const char* password);
// Copies the saved password into buffer (terminated); false when it is empty.
bool ZivraClientSoapGetSavedPassword(char* buffer, uint32_t size);
void ZivraClientSoapResetWebProxyUse();
int32_t ZivraClientSoapGetWebProxyUse();
void ZivraClientSoapSetWebProxyUse(int32_t state);
int32_t ZivraClientSoapDefaultClientType();

// Result codes.
uint32_t ZivraClientPrivateMapResultCode(uint32_t code);
uint32_t ZivraClientSoapCombineResult(uint32_t pluginResult, uint32_t httpStatus, uint32_t result);

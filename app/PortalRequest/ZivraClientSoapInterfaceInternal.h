// What the request layer's files share.
#pragma once

#include <cstring>

#include "app/Config/AppLogicServices.h"
#include "app/Portal/AppZcsoapOperations.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"

// Posts the internal signed-out event with reason.
void ZivraClientSoapPostSignedOut(const AppLogicServices& s, int32_t reason);

struct AppZcsoapClient;
struct AppZcsoapLogInOperation;
// The LogIn request: its record from the request, and the chain on the request thread.
void ZivraClientSoapFillLogIn(AppZcsoapLogInOperation* op, const ZivraClientSoapRequest* request, int32_t clientType);
void ZivraClientSoapRunLogIn(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client);
// The authentication-token request (type 53), reported as its payload.
void ZivraClientSoapRunAuthToken(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client);
// The endpoint-details request (type 72), reported as its payload.
void ZivraClientSoapRunEndpointDetails(ZivraClientSoapRequest* request, const AppLogicServices& s,
                                       AppZcsoapClient* client, bool userRequest);
// Pieces of the sign-in road the guest road shares.
struct AppZcsoapPortalVersionRecord;
// Links the endpoint (a guest when guestId is not 0) and hands the logic the sign-in record
// (internal event USER_SIGNED_IN); 0, 2003 when cancelled, or the failing result.
uint32_t LoginLinkEndPointAndReportSuccess(const AppLogicServices& s, AppZcsoapClient* client,
                                           AppZcsoapLogInOperation* op, const char* portalAddress,
                                           const AppZcsoapPortalVersionRecord* version, bool haveVersion,
                                           uint32_t guestId);
// Waits for the manager registration; true when it became active. cancelled is set when the
// logic cancelled the wait. linkFirst waits for the link even when already registered.
bool LoginWaitForLinking(const AppLogicServices& s, bool* cancelled, bool linkFirst);
// OUT event 2302 with reason, then SIGNED_IN or SIGNED_OUT; the login state becomes 1.
void ZivraClientSoapReportLoginEnd(const AppLogicServices& s, uint32_t result, int32_t reason, bool linked, bool guest);
// The link requests' client type: 0, 1 and 3 to 10 kept, any other value 2.
int32_t ZivraClientSoapMapClientType(int32_t clientType);
// Unless the configured portal version is 2.0 or 2.1, the client asks the versioned service
// ("v1_1/" before the service path, namespace version "v1_1").
void ZivraClientSoapUseVersionedService(const AppLogicServices& s, AppZcsoapClient* client);
// Linking again (type 10), reported as its payload.
void ZivraClientSoapRunRelink(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client);
// Asks the portal's features on client and applies request level and endpoint-details flag
// to it; false when the request failed.
bool ZivraClientSoapAskPortalFeatures(const AppLogicServices& s, AppZcsoapClient* client, bool guest);
// The LOGIN OUT event.
void ZivraClientSoapReportLogin(const AppLogicServices& s, uint32_t result, const char* address, const char* userName);
// The guest road's endpoint details (2004 without a request when the portal lacks them).
uint32_t ZivraClientSetEndpointDetails(const AppLogicServices& s, AppZcsoapClient* client, uint32_t guestId);

// Reports a finished request's payload to its callback or as the private OUT event.
void ZivraClientSoapReport(const ZivraClientSoapRequest* request, const AppLogicServices& s, const void* payload,
                           uint32_t size);
// Sleeps through the layer's replaceable sleep.
void ZivraClientSoapSleep(uint32_t ms);

#pragma pack(push, 1)
// Logout runs with the token and user name of its own record.
struct ZivraClientSoapLogoutOperation
{
    AppZcsoapLogoutRecord op;
    char authToken[257];
    char userName[128];
};
// The browser-based link keeps the two texts the logic gives beside the link record.
struct ZivraClientSoapBrowserLinkOperation
{
    AppZcsoapLinkEndpointRecord link;
    char text[257];
    char longText[512];
};
#pragma pack(pop)

// What the common frame decided for the request.
struct ZivraClientSoapFrame
{
    int32_t requestClass; // 1 user, 2 guest
    int32_t guestProxy;   // a guest request: 1 via the web proxy, 2 direct
};
// Fills a type's operation record from the caller's input (the head is written already).
typedef void (*ZivraClientSoapFill)(void* record, const ZivraClientPrivateSoapInEvent* input,
                                    const ZivraClientSoapRequest* request);
// A type whose thread runs a chain of operations and reports on its own. Runs after the
// common frame (service, credential and proxy decided, client configured); returns the
// outcome the 401 sign-out step looks at (0 when none applies).
typedef uint32_t (*ZivraClientSoapChainHandler)(ZivraClientSoapRequest* request, const AppLogicServices& s,
                                                AppZcsoapClient* client, const ZivraClientSoapFrame& frame);

// The request types: the record size and fill used when a request is made (false for a type
// without a request), and the type's work on its thread (its outcome for the 401 step).
bool ZivraClientSoapTypeRecord(const ZivraClientPrivateSoapInEvent* input, uint32_t* recordSize,
                               ZivraClientSoapFill* fill);
uint32_t ZivraClientSoapRunType(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                                const ZivraClientSoapFrame& frame);
// The versioned user service: unless the configured portal version is 2.0 or 2.1, the
// service path gets "v1_1/" in front and the namespace version "v1_1".
void ZivraClientSoapUseVersionedService(AppZcsoapClient* client, const AppLogicServices& s);
// Writes the payload of record's type into payload (at least the type's size); returns its
// size, 0 (and nothing written) for a null argument or a type without a payload.
uint32_t ZivraClientPrivateMakeSoapResponse(void* payload, const void* record);
// A request refused on its thread (credential, guest signed in) is reported to nobody, but a
// caller that waits on its completion callback gets the type's failed answer (not sent).
void ZivraClientSoapReportRefusal(ZivraClientSoapRequest* request, const AppLogicServices& s);

// A directory entry as payloads carry it (types and states outside their range mapped).
void ZivraClientSoapCopyEntity(ZivraClientEntity* destination, const AppZcsoapEntity* source);

// Copies a fixed input field that may lack its terminator: at most min(N, M) - 1 characters.
template <size_t N, size_t M> inline void ZivraClientSoapCopyField(char (&out)[N], const char (&in)[M])
{
    const size_t limit = (N < M ? N : M) - 1;
    const size_t n = strnlen(in, limit);
    memcpy(out, in, n);
    out[n] = 0;
}

// Copies text (null as empty) into out, cut to size - 1 characters and terminated.
inline void ZivraClientSoapCopy(char* out, size_t size, const char* text)
{
    if (!size)
        return;
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        memcpy(out, text, n);
    out[n] = 0;
}

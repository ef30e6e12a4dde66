// What the request layer's files share.
#pragma once

#include <cstring>

#include "app/Config/AppLogicServices.h"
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
// Reports a finished request's payload to its callback or as the private OUT event.
void ZivraClientSoapReport(const ZivraClientSoapRequest* request, const AppLogicServices& s, const void* payload,
                           uint32_t size);
// Sleeps through the layer's replaceable sleep.
void ZivraClientSoapSleep(uint32_t ms);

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

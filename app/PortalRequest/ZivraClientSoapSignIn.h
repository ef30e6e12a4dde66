// The sign-in road: the LogIn request (type 8) as a chain of portal operations on its
// request thread, from the portal address as typed to the end report, and the address
// helpers it uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZivraClientEvents.h"
#include "app/Portal/AppZcsoapOperations.h"

#define ZIVRA_CLIENT_OUT_EVENT_LINKE 2302
#define ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_SWITCHED 202000
#define APP_INTERNALEVENT_SELF_ACCOUNT_DATA 13
#define APP_INTERNALEVENT_USER_SIGNED_IN 14
#define APP_INTERNALEVENT_PORTAL_HISTORY 17

#pragma pack(push, 1)
// The LogIn request's operation record: the operation's record, then what the caller gave.
struct AppZcsoapLogInOperation
{
    AppZcsoapLogInRecord login;
    char portalAddress[257];
    char userName[128];
    char password[257];
};
// OUT 2300 and 2304 carry the API's ZivraClientOutEventLogIn and ZivraClientOutEventSignedOut.
struct ZivraClientPortalAccount
{
    char portalAddress[257];
    char userName[128];
};
#pragma pack(pop)

// The manager address of a sign-in answer: identity before "@", host and port (port
// "17992" when none), secured when its parameters say transport=tls. An empty address gives
// the portal's host. Fields are cut to their sizes.
struct ZivraClientManagerAddress
{
    char identity[64];
    char host[192];
    char port[8];
    int32_t secured;
};
void ZivraClientSoapSplitManagerAddress(const char* managerAddress, const char* portalAddress,
                                        ZivraClientManagerAddress* out);

// Address helpers; each returns true when it changed the address (size is the buffer's).
bool ZivraClientSoapAddHttpScheme(char* address, size_t size);
bool ZivraClientSoapSwitchToHttps(char* address, size_t size);
// An address without "//" becomes "https://" followed by it (at most 248 characters in
// all); true when it changed. A bare host is asked over https first.
bool ZivraClientSoapAddHttpsScheme(char* address, size_t size);
bool ZivraClientSoapIsIpv6Address(const char* address);
// Accepts an http -> https redirect to the same host and path; writes the URL cut after
// "/services/" into newAddress (size bytes).
bool ZivraClientSoapAcceptHttpsRedirect(const char* oldAddress, const char* redirectUrl, char* newAddress,
                                        size_t size);
// The operating-system name of a machine-information number (24 bytes; 9 and 10 leave it).
void ZivraClientSoapGetOsName(int32_t osVersion, char* name);

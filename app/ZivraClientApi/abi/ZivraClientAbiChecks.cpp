// The public sign-in record and the helper server's own sign-in record are one layout: the
// helper builds a browser sign-in as AppSignInInfo and the application logic reads it as
// ZivraClientInEventSignIn. The public record names the last texts' spare bytes; the offsets of
// every field both name, and the sizes, must agree.
#include "ZivraClientEvents.h"
#include "app/Helper/AppHelperRequest.h"

#define ZIVRA_CLIENT_SAME_OFFSET(helperField, publicField)                                                             \
    static_assert(offsetof(AppSignInInfo, helperField) == offsetof(ZivraClientInEventSignIn, publicField),             \
                  #helperField " and " #publicField " differ");

static_assert(sizeof(AppSignInInfo) == sizeof(ZivraClientInEventSignIn), "the sign-in records differ in size");
ZIVRA_CLIENT_SAME_OFFSET(managerHost, managerAddress)
ZIVRA_CLIENT_SAME_OFFSET(managerPort, managerPort)
ZIVRA_CLIENT_SAME_OFFSET(userName, userName)
ZIVRA_CLIENT_SAME_OFFSET(portalAccessKey, password)
ZIVRA_CLIENT_SAME_OFFSET(portalAddress, portalAddress)
ZIVRA_CLIENT_SAME_OFFSET(portalVersion, portalVersion)
ZIVRA_CLIENT_SAME_OFFSET(managerIdentity, managerIdentity)
ZIVRA_CLIENT_SAME_OFFSET(locationTag, locationTag)
ZIVRA_CLIENT_SAME_OFFSET(externalAddress, externalAddress)
ZIVRA_CLIENT_SAME_OFFSET(proxyKind, proxyKind)
ZIVRA_CLIENT_SAME_OFFSET(proxyHosts, proxyAddresses)
ZIVRA_CLIENT_SAME_OFFSET(proxyPorts, proxyPorts)
ZIVRA_CLIENT_SAME_OFFSET(reverseProxyHosts, reverseProxyAddresses)
ZIVRA_CLIENT_SAME_OFFSET(reverseProxyPorts, reverseProxyPorts)
ZIVRA_CLIENT_SAME_OFFSET(passphrase, passphrase)
ZIVRA_CLIENT_SAME_OFFSET(token, accessToken)
ZIVRA_CLIENT_SAME_OFFSET(proxyCount, proxyCount)
ZIVRA_CLIENT_SAME_OFFSET(secured, secured)
ZIVRA_CLIENT_SAME_OFFSET(guestLogin, guest)
ZIVRA_CLIENT_SAME_OFFSET(showDialPad, showDialPad)
ZIVRA_CLIENT_SAME_OFFSET(showStartMeeting, showStartMeeting)
ZIVRA_CLIENT_SAME_OFFSET(cookieSignInValue, browserLinkKind)
ZIVRA_CLIENT_SAME_OFFSET(cookie, browserCookie)
static_assert(sizeof(AppSignInInfo::cookie) == sizeof(ZivraClientInEventSignIn::browserCookie), "cookie sizes differ");

// The helper server's guest-link record goes out unchanged as private OUT 201700.
static_assert(sizeof(AppHelperClientLink) == sizeof(ZivraClientPrivateOutEventGuestConferenceBeginPrompt),
              "the guest-link records differ in size");
static_assert(offsetof(AppHelperClientLink, portalAddress) ==
                  offsetof(ZivraClientPrivateOutEventGuestConferenceBeginPrompt, portalAddress),
              "portal addresses differ");
static_assert(offsetof(AppHelperClientLink, roomKey) ==
                  offsetof(ZivraClientPrivateOutEventGuestConferenceBeginPrompt, roomKey),
              "room keys differ");

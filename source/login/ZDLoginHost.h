// What the sign-in side asks of the controller that owns it. ZDController implements it; the
// login controller and the login window reach it through this interface only, since the
// controller's module is built on top of this one. The login controller knows the login window;
// the window reaches the login controller only through this interface (or its signals), never
// its header. GUI thread only.
#pragma once

#include <QString>

class ZDRequestResponse;
class ZDRequestResponseLogin;
class ZDRequestResponsePromptForRoomLink;
class ZDLoginInfoCache;
class ZDLoginWindow;

class ZDLoginHost
{
public:
    virtual ~ZDLoginHost() = default;

    // The controller's own request road (the sign-in requests pass the login controller there).
    virtual void LoginHostOnRequest(ZDRequestResponse* request) = 0;
    // Straight to the bridge.
    virtual void LoginHostSendRequest(ZDRequestResponse* request) = 0;
    // The login window (or the SAML page); response: a failed sign-in to show, kept by the caller.
    virtual void LoginHostShowLoginWindow(ZDRequestResponseLogin* response, bool userDriven) = 0;
    virtual ZDLoginWindow* LoginHostLoginWindow() const = 0;
    virtual void LoginHostSendResponseToLoginWindow(ZDRequestResponse* response) = 0;
    virtual void LoginHostSetLoginIdentity(const QString& identity) = 0;
    virtual int LoginHostActionState() const = 0;
    virtual void LoginHostSetActionState(int state) = 0;
    virtual void LoginHostCheckVersionAtLogin() = 0;
    virtual void LoginHostStartTrayAnimation() = 0;
    virtual void LoginHostStopTrayAnimation() = 0;
    // Takes the response.
    virtual void LoginHostShowWebProxyWindow(ZDRequestResponse* response) = 0;
    // Takes the prompt.
    virtual void LoginHostShowRoomLinkAsGuest(ZDRequestResponsePromptForRoomLink* prompt) = 0;
    virtual void LoginHostHideRoomLinkAsGuest() = 0;
    virtual void LoginHostCloseSamlWindow() = 0;
    // The favorites, room-details and (signed out) software-update windows go.
    virtual void LoginHostCloseSignedInWindows(bool signedOut) = 0;
    // The favorites window for the signed-in user (the response is kept by the caller).
    virtual void LoginHostShowFavoritesWindow(ZDRequestResponseLogin* response) = 0;
    // The login controller's remembered portals (null before the portal history arrived).
    virtual ZDLoginInfoCache* LoginHostLoginInfoCache() const = 0;
    // The user name of a successful sign-in, for the login controller.
    virtual void LoginHostSetUserName(const QString& userName) = 0;
};

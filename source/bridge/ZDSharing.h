// ZDSharing: screen and application sharing as the bridge serves it, on the bridge thread: the
// user's own sharing (start, stop), the local windows and screens that can be shared, which
// received share is shown, and the notifications when shares come and go, with the layout
// changes that follow them. It keeps the bridge's copy of the received shares and the sharing
// state; the bridge owns one and reaches it with the share requests and notifications, and it
// reaches the bridge only through the callbacks it is given.
#pragma once

#include <QSharedPointer>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "ZivraClient.h"
#include "source/bridge/ZDPendingResponseQueue.h"

class ZDRequestResponse;
class ZDRequestResponseScreenSharingAction;

// The developer option that lists each presentation application once in the local share list:
// settings group "general", key "GroupPresentationApps", off when not stored.
bool ZDGetGroupPresentationApps();

class ZDSharing
{
public:
    // What it needs of the bridge: a notification and an answer to the GUI (both taken), a
    // deferred action (the grid or preferred layout), and whether the last lecture notification
    // was "listen" (then switching shares changes no layout).
    struct Bridge
    {
        std::function<void(ZDRequestResponse* notification)> emitResponse;
        std::function<void(ZDRequestResponse* answer)> sendResponse;
        std::function<void(ZDPendingRequestsDefs::RequestType_ action)> defer;
        std::function<bool()> listeningToLecture;
    };
    explicit ZDSharing(Bridge bridge);

    // Brings a window to the front before it is shared: the program installs the desktop's X11
    // switch (the bridge may not reach platform/), tests their own; without one nothing moves.
    using WindowSwitcher = std::function<bool(uint32_t window)>;
    static void SetWindowSwitcher(WindowSwitcher switcher);

    // A share request of the GUI; the request stays the caller's.
    void Handle(ZDRequestResponseScreenSharingAction* request);
    unsigned int GetAllShares();
    bool SwitchToShare(int slot);
    void OnNotifyAddShare(QSharedPointer<ZDPendingResponse>& item, unsigned int waiting);
    void OnNotifyRemoveShare(QSharedPointer<ZDPendingResponse>& item);
    void PrepareLocalApplicationList(ZivraClientRequestGetWindowsAndDesktops& record,
                                     ZDRequestResponseScreenSharingAction* answer);

private:
    void EmitShareNotification(int action, int slot, const QString& uri, bool own);

    Bridge bridge;
    // The bridge's copy of the received shares, refreshed by GetAllShares.
    ZivraClientRequestWindowShares windowShares{};
    int sharingHandle = 0;
    bool singleScreenShareMode = false;
    QStringList desktopIds;  // the screens of the last local list, in order
};

/*
 * Carries out the GUI's screen-sharing requests and follows the shares that come and go in the
 * conference. The windowShares record is the common state: GetAllShares refreshes it,
 * SwitchToShare writes the selection into it, and the notifications read names from it, so the
 * order of refresh and read matters. Listing the local screens fills desktopIds, which a later
 * start request needs to turn a screen index into an id. Layout changes are not made here but
 * deferred through the bridge.
 */
#include "source/bridge/ZDSharing.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstring>
#include <memory>

#include "source/messages/ZDBridgeMediaRecords.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDRequestResponseScreenSharing.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"

// The library gets these structs as raw memory with their sizeof, so a layout of another size must
// stop the build.
static_assert(sizeof(ZivraClientRequestWindowShares) == kZDWindowSharesSize, "window-shares record");
static_assert(sizeof(ZivraClientRequestGetWindowsAndDesktops) == kZDWindowsAndDesktopsSize, "windows-and-desktops record");

bool ZDGetGroupPresentationApps()
{
    return ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("GroupPresentationApps")).toBool();
}

namespace {

QMutex switcherLock;
// The caller must hold switcherLock while using the reference. A local static is built on first
// use, so it does not depend on the order in which globals are initialised.
ZDSharing::WindowSwitcher& Switcher()
{
    static ZDSharing::WindowSwitcher switcher;
    return switcher;
}

bool SwitchToThisWindow(uint32_t window)
{
    // Copied under the lock and called after it is released: a slow switcher blocks nobody, and
    // one that calls SetWindowSwitcher does not deadlock.
    ZDSharing::WindowSwitcher switcher;
    {
        QMutexLocker guard(&switcherLock);
        switcher = Switcher();
    }
    if (switcher)
        return switcher(window);
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No window switcher: window %1 stays where it is").arg(window));
    return false;
}

// The presentation applications whose windows the developer option lists once each.
struct SpecialApplication
{
    QString text;
    bool seen = false;
};

// The key of a window's name: the part after the first "-" (trimmed) when there is one, else
// the whole name trimmed.
QString KeyOf(const QString& name)
{
    // Only the second part counts: "Deck - Viewer" gives "Viewer", "a-b-c" gives "b", and "Deck"
    // stays "Deck".
    const QStringList parts = name.split(QLatin1Char('-'));
    return (parts.size() >= 2 ? parts[1] : parts[0]).trimmed();
}

// Compares the key exactly, case included, and leaves the seen marks alone; only Group sets them.
bool IsSpecial(const QVector<SpecialApplication>& specials, const QString& name)
{
    const QString key = KeyOf(name);
    for (const SpecialApplication& s : specials)
        if (s.text == key)
            return true;
    return false;
}

// The first window of a presentation application is listed under the application's name; its
// further windows are left out (an empty name).
QString Group(QVector<SpecialApplication>& specials, const QString& name)
{
    const QString key = KeyOf(name);
    for (SpecialApplication& s : specials) {
        if (s.text != key)
            continue;
        if (s.seen)
            return QString();
        // For two windows with the same listed key, the first call returns the application's name
        // and sets this mark; the second finds it set and returns the empty name, which makes the
        // caller skip that window.
        s.seen = true;
        return s.text;
    }
    return name;
}

}  // namespace

ZDSharing::ZDSharing(Bridge b) : bridge(std::move(b)) {}

void ZDSharing::SetWindowSwitcher(WindowSwitcher switcher)
{
    QMutexLocker guard(&switcherLock);
    Switcher() = std::move(switcher);
}

// The share's name is looked up in windowShares at the time of the call, so a caller reporting a
// removed share must call this before it refreshes the record. The notification passes to the
// bridge and is not freed here.
void ZDSharing::EmitShareNotification(int action, int slot, const QString& uri, bool own)
{
    auto* notification = new ZDRequestResponseScreenSharingAction;
    notification->action = action;
    notification->shareName = uri;
    notification->shareText = ZDWindowShareName(&windowShares, sizeof windowShares, slot);
    notification->ownShare = own;
    bridge.emitResponse(notification);
}

unsigned int ZDSharing::GetAllShares()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("GetAllShares"));
    // Must be read before the request, which overwrites the record. Comparing it with the slot
    // afterwards is how a change of the shown share made elsewhere gets noticed and reported.
    const int before = ZDWindowShareCurrent(&windowShares, sizeof windowShares);
    windowShares.operation = 0;
    const uint32_t result = ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_WINDOW_SHARES, &windowShares, sizeof windowShares);
    const int now = ZDWindowShareCurrent(&windowShares, sizeof windowShares);
    if (now != before)
        EmitShareNotification(8, now, ZDWindowShareUri(&windowShares, sizeof windowShares, now), false);
    return result;
}

// Slot 0 means that no share is viewed. The record is refreshed first because the range check
// below relies on the current number of shares.
bool ZDSharing::SwitchToShare(int slot)
{
    GetAllShares();
    if (slot == ZDWindowShareCurrent(&windowShares, sizeof windowShares))
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("We are already showing this share - but we will switch again =%1").arg(slot));
    // Slots start at 1, so the count itself is a valid slot: with three shares 1 to 3 are kept,
    // while 4 and -1 become 0. The step to the next share relies on this to go from the last share
    // to none.
    if (slot < 0 || slot > ZDWindowShareCount(&windowShares, sizeof windowShares))
        slot = 0;
    windowShares.toSelect = uint32_t(slot);
    windowShares.operation = 1;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("We are going to switch to the share %1").arg(slot));
    const uint32_t result = ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES, &windowShares, sizeof windowShares);
    if (result != 0)
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error=%1 setting share").arg(result));
    else
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Current share updated to index=%1").arg(slot));
    // Viewing a share asks for the preferred layout, viewing none for the grid. A listener in
    // lecture mode keeps the layout, since either would undo the one set for the lecture.
    if (!bridge.listeningToLecture())
        bridge.defer(slot != 0 ? ZDPendingRequestsDefs::DoSetPreferredLayout : ZDPendingRequestsDefs::DoSetGridLayout);
    else
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("In certain conditions like lecture mode- we don't need to change layout"));
    return true;
}

void ZDSharing::Handle(ZDRequestResponseScreenSharingAction* request)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Handling screen sharing action request"));
    const void* shares = &windowShares;
    const uint32_t sharesSize = sizeof windowShares;
    switch (request->action) {
    case ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE"));
        // Searches the record as last fetched, from slot 1 because 0 is no share. Of shares with
        // equal names the lowest slot is taken; an unknown name changes nothing. The loop must end
        // after the switch, which refreshes the record being searched.
        for (int slot = 1; slot < kZDShareSlots; ++slot) {
            if (ZDWindowShareName(shares, sharesSize, slot) == request->shareText) {
                SwitchToShare(slot);
                break;
            }
        }
        break;
    case ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT: {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT"));
        // From the last share shown to none, then from none to the first again.
        const int count = ZDWindowShareCount(shares, sharesSize);
        // Both sides are widened because toSelect is unsigned and would turn a negative count into
        // a huge one. With three shares and the third shown and selected, 3 < 3 is false, so slot
        // 4 is asked for and becomes 0; the next request then asks for slot 1. A selection left
        // above a shrunken count goes to 0 directly.
        if (int64_t(count) < int64_t(windowShares.toSelect))
            SwitchToShare(0);
        else
            SwitchToShare(ZDWindowShareCurrent(shares, sharesSize) + 1);
        break;
    }
    case ZD_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> ZD_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING"));
        SwitchToShare(0);
        break;
    case ZD_REQUEST_RESPONSE_SSA_START_SHARING: {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> ZD_REQUEST_RESPONSE_SSA_START_SHARING"));
        if (request->singleScreenMode) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("start sharing in single screen share mode"));
            // Stays on after this request: OnNotifyAddShare then leaves the view alone for
            // arriving shares, until OnNotifyRemoveShare finds a removed share and clears it.
            singleScreenShareMode = true;
        }
        // An earlier share is withdrawn before the new one is sent; the handle is the index of the
        // last start that was accepted.
        if (sharingHandle != 0) {
            ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_UNSHARE, nullptr, 0);
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Unsharing app/screen with handle = %1").arg(sharingHandle));
        }
        const qint64 index = qint64(request->index);
        ZivraClientInEventShare share;
        std::memset(&share, 0, sizeof share);
        if (request->shareScreen) {
            share.kind = 2;
            share.window = 1;
            // Screen indexes start at 1, so index 1 is desktopIds[0]; with two screens, index 3 is
            // refused because 2 >= 2. The list is filled by a request for the local applications,
            // so before the first such request it has no screen to offer.
            if (index == 0 || index - 1 >= desktopIds.size()) {
                ZD_LOG(ZD_LOG_WARNING, QStringLiteral("out of bounds : SIZE = %1, ASKING = %2").arg(desktopIds.size()).arg(index - 1));
                break;
            }
            const QString& id = desktopIds[int(index - 1)];
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sharing screen with index : %1, id : %2").arg(index).arg(id));
            const QByteArray ascii = id.toLatin1().left(127);
            // Copies the characters without a terminator; the zeros after them come from the
            // memset above.
            std::memcpy(share.screenName, ascii.constData(), size_t(ascii.size()));
        } else {
            // Only a window is brought to the front: the index of a screen names no window.
            if (index != 0)
                SwitchToThisWindow(uint32_t(index));
            share.kind = 1;
            share.window = uint32_t(index);
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sharing window with handle: ") + QString::number(index));
        }
        if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SHARE, &share, sizeof share)) {
            // Kept only when the event was accepted. It holds a screen's index or a window's
            // handle, depending on what was shared.
            sharingHandle = int(index);
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sharing app/screen with handle: ") + QString::number(index));
        }
        break;
    }
    case ZD_REQUEST_RESPONSE_SSA_STOP_SHARING:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> ZD_REQUEST_RESPONSE_SSA_STOP_SHARING"));
        ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_UNSHARE, nullptr, 0);
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Stop Sharing requested"));
        break;
    case ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS: {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS"));
        auto record = std::make_unique<ZivraClientRequestGetWindowsAndDesktops>();
        // The answer is sent even when the request below fails, so the record must hold zeros
        // rather than leftover memory where the library wrote nothing.
        std::memset(record.get(), 0, sizeof *record);
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, record.get(), sizeof *record) != 0)
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("error calling ZIVRA_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS - some data may be imncomplete"));
        auto* answer = new ZDRequestResponseScreenSharingAction;
        answer->action = ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
        answer->option = request->option;
        PrepareLocalApplicationList(*record, answer);
        bridge.sendResponse(answer);
        break;
    }
    default: ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> Unknown share request")); break;
    }
}

// Fills the answer and, as a side effect, replaces desktopIds, so the screens offered to the GUI
// and the ids used by a later start come from the same listing. A null answer leaves the old ids
// in place.
void ZDSharing::PrepareLocalApplicationList(ZivraClientRequestGetWindowsAndDesktops& record,
                                                      ZDRequestResponseScreenSharingAction* answer)
{
    if (!answer)
        return;
    QVector<ZDLocalWindow> windows;
    QVector<ZDLocalScreen> screens;
    ZDReadWindowsAndDesktops(&record, sizeof record, &windows, &screens);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Number of app %1 ").arg(windows.size()));
    // Local to the call, so the seen marks start clear for each listing.
    QVector<SpecialApplication> specials{{QStringLiteral("Microsoft PowerPoint")}, {QStringLiteral("Keynote")}};
    const bool group = ZDGetGroupPresentationApps();
    for (const ZDLocalWindow& w : windows) {
        // The two-argument form of arg replaces both markers in one pass, so a title that itself
        // contains "%2" is not filled in. The application comes last, which lets KeyOf find it:
        // "Deck" and "Viewer" give "Deck-Viewer", key "Viewer".
        QString name = w.application.isEmpty() ? w.title : QStringLiteral("%1-%2").arg(w.title, w.application);
        if (name.isEmpty())
            continue;
        if (group && IsSpecial(specials, name)) {
            name = Group(specials, name);
            if (name.isEmpty())
                continue;
        }
        // The GUI can send this handle back as the index of a start request. A grouped application
        // is listed with the handle of its first window.
        answer->windows.append({name, WId(w.handle)});
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Number of desktops %1 ").arg(screens.size()));
    desktopIds.clear();
    for (int i = 0; i < screens.size(); ++i) {
        const ZDLocalScreen& s = screens[i];
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("...index=%1, name %2, windowId=%3)").arg(i).arg(s.name, s.id));
        const int scale = 1;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("...RESOLUTION=%1, %2), scale=%3").arg(s.resolution[0]).arg(s.resolution[1]).arg(scale));
        desktopIds.append(s.id);
        ZDSharedScreen screen;
        // The screen is given i + 1, which the start request undoes with index - 1; desktopIds
        // must therefore keep the same order as the answer's screens.
        screen.Set(s.name, s.width * scale, s.height * scale, s.logicalLeft, s.logicalTop, i + 1, s.logicalWidth, s.logicalHeight);
        answer->screens.append(screen);
    }
    answer->Debug();
}

void ZDSharing::OnNotifyAddShare(QSharedPointer<ZDPendingResponse>& item, unsigned int waiting)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("UI thread:  ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE"));
    if (!item || !item->data) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("uri null"));
        return;
    }
    const QString uri = ZDRecordText(item->data, uint32_t(item->size), 0, 257, false);
    if (uri.isEmpty()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("uri empty"));
        return;
    }
    char pid[129] = {};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PID, pid, sizeof pid) != 0) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("error getting pid"));
        return;
    }
    const QString own = QString::fromLatin1(pid, int(strnlen(pid, sizeof pid)));
    // The empty test is needed because every string contains the empty one: without it an empty id
    // would mark all shares as the user's own.
    const bool ownShare = !own.isEmpty() && uri.contains(own);
    windowShares.operation = 0;
    if (GetAllShares() != 0)
        return;
    // Taken before SwitchToShare, which refreshes the record; afterwards it could no longer be
    // told whether a share was being viewed already.
    const int shown = ZDWindowShareCurrent(&windowShares, sizeof windowShares);
    const int count = ZDWindowShareCount(&windowShares, sizeof windowShares);
    int slot = 0;
    // The count is included because slots start at 1, and the slot test ends the loop at the first
    // match. Slot 0 afterwards means that the share is not in the refreshed list, and nothing is
    // reported.
    for (int i = 1; i <= count && slot == 0; ++i)
        if (ZDWindowShareUri(&windowShares, sizeof windowShares, i) == uri)
            slot = i;
    if (slot == 0)
        return;
    int action = 0;
    // The number includes this share, so more than 1 means that newer ones follow. For three
    // arriving together it is 3, 2, 1: the first two are only reported, with action 1, and the
    // last may be switched to. This avoids flicking through shares that are replaced at once.
    if (waiting > 1) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("New share but not switching as more newer shares waiting = %1").arg(uri));
        action = 1;
    } else if (singleScreenShareMode) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("We are in single screenshare mode, so do not switch to share as we do not want to view it."));
    } else if (ownShare) {
        // The user's own share comes back from the conference without a picture for this
        // endpoint: viewed, it would take the video area as an empty tile. The view stays as it is.
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Our own share is not viewed: %1").arg(uri));
    } else {
        SwitchToShare(slot);
        if (shown == 0) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Switching to preferred mode"));
            bridge.defer(ZDPendingRequestsDefs::DoSetPreferredLayout);
        }
    }
    // Sent whether or not the view moved, so the GUI learns of shares that are not being viewed
    // too.
    EmitShareNotification(action, slot, uri, ownShare);
}

void ZDSharing::OnNotifyRemoveShare(QSharedPointer<ZDPendingResponse>& item)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("UI thread:  ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE"));
    if (!item || !item->data)
        return;
    const QString uri = ZDRecordText(item->data, uint32_t(item->size), 0, 257, false);
    // Runs before GetAllShares because the refreshed record may no longer hold the removed share,
    // whose slot and name the notification needs.
    for (int slot = 1; slot < kZDShareSlots; ++slot) {
        if (ZDWindowShareUri(&windowShares, sizeof windowShares, slot) != uri)
            continue;
        EmitShareNotification(2, slot, uri, false);
        if (singleScreenShareMode) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("End of Single screen share mode"));
            singleScreenShareMode = false;
        }
        break;
    }
    GetAllShares();
    const int shown = ZDWindowShareCurrent(&windowShares, sizeof windowShares);
    // The refreshed list may still hold the removed share. If it is the only one and the one
    // shown, this counts as nothing left to view and the grid is asked for; with two shares listed
    // and one shown, the layout stays.
    if (shown == 0 || (ZDWindowShareCount(&windowShares, sizeof windowShares) == 1 &&
                       ZDWindowShareUri(&windowShares, sizeof windowShares, shown) == uri)) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Last share is removed"));
        bridge.defer(ZDPendingRequestsDefs::DoSetGridLayout);
    }
}

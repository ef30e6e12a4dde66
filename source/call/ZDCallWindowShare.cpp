// kem: own-translation-unit (its file-local names meet those of another file of the module)
// Sharing from the call window: the share state, the share choices (a window, a screen, a stop,
// the multi-application codes), keeping the call window off a shared screen (parked on the
// largest other screen, or the small always-on-top strip of single-screen share mode with the
// screen-share toolbar) and back to its place, the multi-application share that follows the
// window brought to the front, and the conference's shares the user can view.
//
// Stays-on-top goes on and off through the window handle (QWindow::setFlags): a flag change
// through QWidget::setWindowFlags makes the call window's and VideoContent's X windows again and
// takes the renderer's windows with them.
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "source/messages/ZDRequestResponseScreenSharing.h"
#include "source/call/ZDCallWindow.h"
#include "source/call/ZDCallWindowShareState.h"
#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/callwindow/ZDCallWindowToolbarDropDowns.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDToolBarButtonDropDown.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

namespace {

// Gives the resource path of a toolbar picture: "tb_share_on_reg.png" becomes
// ":images/toolbar/tb_share_on_reg.png".
QString Image(const char* name) { return QStringLiteral(":images/toolbar/") + QLatin1String(name); }

QRect LogicalRect(const ZDSharedScreen* s) { return QRect(s->left, s->top, s->logicalWidth, s->logicalHeight); }

// Stays-on-top through the window handle (see the file's head); before the window exists the
// widget's flag is all there is.
void SetStaysOnTop(QWidget* window, bool on)
{
    if (QWindow* handle = window->windowHandle()) {
        // Just the one bit is set or cleared; the other flags of the window stay as they are.
        handle->setFlags(on ? handle->flags() | Qt::WindowStaysOnTopHint : handle->flags() & ~Qt::WindowStaysOnTopHint);
        return;
    }
    // Changing flags on the widget can hide it, which is why the callers follow up with show().
    window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

bool StaysOnTop(QWidget* window)
{
    // Reads from the same place SetStaysOnTop writes to: the widget's own flags do not show a
    // change that was made on the handle.
    QWindow* handle = window->windowHandle();
    return handle ? handle->flags().testFlag(Qt::WindowStaysOnTopHint) : window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The share state.

ZDCallWindowShareState::ZDCallWindowShareState(QObject* callWindow)
    : participantLimits{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16},
      monitor(new ZDWindowChangeWatcher),
      listener(new ZDCallWindowChangeListener(callWindow))
{
    // The list keeps the row order of the choices, the set holds the same numbers without order.
    // Both come from the one initializer, so a new limit is added there.
    for (int limit : participantLimits)
        participantLimitSet.insert(limit);
}

ZDCallWindowShareState::~ZDCallWindowShareState()
{
    // The watcher is started with a bare pointer to the listener, so it is stopped before the
    // members are released.
    if (monitor)
        monitor->Stop();
}

// Row 0 and rows outside the list give 1000; rows 1 to 12 give the list's entries. Row 1 gives 0,
// row 11 gives 12, row 12 gives 16, and row 13 gives 1000 again.
int ZDCallWindowShareState::ParticipantLimitForRow(int row) const
{
    if (row == 0)
        return 1000;
    return row >= 1 && row <= participantLimits.size() ? participantLimits[row - 1] : 1000;
}

// A limit of 32 belongs to row 0, and a limit on the list to its position plus one, so 9 gives row
// 10 and 12 gives row 11. A limit that is not on the list gives 1000, which is no row, so the
// caller has to expect it.
int ZDCallWindowShareState::RowForParticipantLimit(int limit) const
{
    if (limit == 32)
        return 0;
    const int position = participantLimits.indexOf(limit);
    return position < 0 ? 1000 : position + 1;
}

// Null means that no place is saved. The caller gets its own reference, so the rectangle stays
// valid after the lock is gone, even when ExchangeSavedRect replaces it meanwhile.
QSharedPointer<QRect> ZDCallWindowShareState::SavedRect() const
{
    QReadLocker guard(&rectLock);
    return savedRect;
}

// Swaps under the lock and hands back what was saved before, so that reading the old place and
// setting the new one is a single step. Null clears the place.
QSharedPointer<QRect> ZDCallWindowShareState::ExchangeSavedRect(QSharedPointer<QRect> rect)
{
    QWriteLocker guard(&rectLock);
    savedRect.swap(rect);
    return rect;
}

// Null from the moment RequestShareList asks for a new list until the answer has come in.
QSharedPointer<ZDRequestResponseScreenSharingAction> ZDCallWindowShareState::ShareList() const
{
    QReadLocker guard(&listLock);
    return shareList;
}

// After the swap the parameter holds the old list, and it is released only after the lock, so
// freeing a long list does not hold up readers.
void ZDCallWindowShareState::SetShareList(QSharedPointer<ZDRequestResponseScreenSharingAction> list)
{
    QWriteLocker guard(&listLock);
    shareList.swap(list);
}

QSharedPointer<ZDWindowChangeWatcher> ZDCallWindowShareState::Monitor() const
{
    QReadLocker guard(&monitorLock);
    return monitor;
}

// The window the multi-application share last switched to, not simply the last one in front;
// OnWindowChanged leaves it alone for windows that are not shared.
QSharedPointer<ZDTopScreenWindow> ZDCallWindowShareState::LastTopWindow() const
{
    QReadLocker guard(&topWindowLock);
    return lastTopWindow;
}

void ZDCallWindowShareState::SetLastTopWindow(QSharedPointer<ZDTopScreenWindow> window)
{
    QWriteLocker guard(&topWindowLock);
    lastTopWindow.swap(window);
}

QSharedPointer<ZDCallWindowChangeListener> ZDCallWindowShareState::Listener() const
{
    QReadLocker guard(&listenerLock);
    return listener;
}

// ---------------------------------------------------------------------------------------------
// Set-up.

void ZDCallWindow::InitializeSharing(QObject* controller)
{
    // The listener made inside gets this window as its target. The other sharing methods use
    // shareState without a check, so this must run before them.
    shareState = QSharedPointer<ZDCallWindowShareState>::create(this);
    controllerObject = controller;
    // Once started, it quits the application after 4 seconds unless it is stopped first.
    quitTimer.reset(new QTimer);
    quitTimer->setSingleShot(true);
    quitTimer->setInterval(4000);
    connect(quitTimer.data(), &QTimer::timeout, qApp, &QCoreApplication::quit);
    // The bar is found by its object name; a form without it simply gets no connections. Each
    // change of text and the return key go to different slots.
    if (auto* bar = findChild<ZDSearchBarControl*>(QStringLiteral("inviteeSearchBar"))) {
        connect(bar, &ZDSearchBarControl::TextChanged, this, &ZDCallWindow::OnInviteesSearchBarTextChangedInstantly);
        connect(bar, &QLineEdit::returnPressed, this, &ZDCallWindow::OnInviteesSearchBarTextChanged);
    }
}

QString ZDCallWindow::LoginIdentity() const
{
    // Without a controller the identity is empty. Code that compares a share with it must first
    // rule out an empty share text, or the two empty strings would count as the user's own share.
    return controllerObject ? controllerObject->property("loginIdentity").toString() : QString();
}

// Either button may be null. The drop-downs get the addresses of this window's members and not
// their values, so they can see later changes, and the members must outlive them.
void ZDCallWindow::AddShareDropDowns(ZDToolBarButton* share, ZDToolBarButton* toggle, bool screenShareMode)
{
    if (share)
        share->AddDropDown(new ZDCallWindowToolbarShareDropDown(share, &currentlySharedWindow, this, screenShareMode),
                           !screenShareMode);
    if (toggle)
        toggle->AddDropDown(new ZDCallWindowToolbarToggleShareDropDown(toggle, &availableShares, &viewedShare), true);
}

// ---------------------------------------------------------------------------------------------
// Sharing a screen or a window.

void ZDCallWindow::RequestShareList(int context)
{
    // The old list goes first, so that ids are not looked up in a list of windows and screens from
    // an earlier request while the new one is on its way.
    shareState->SetShareList(nullptr);
    auto* request = new ZDRequestResponseScreenSharingAction;
    request->action = ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
    // ProcessIncomingshareRequest goes by this option: 0 opens the list at the floating toolbar,
    // other values at the screen-share toolbar, and 2 also shares the screen at once if there is
    // just one.
    request->option = context;
    emit SendRequest(request);
}

void ZDCallWindow::OnShowFirstTimeShareList() { RequestShareList(2); }

// The share button's tip says what its state offers: to start a share, or, while the user
// shares, to stop it.
QString ZDCallWindow::ShareButtonTip(unsigned int state)
{
    return Tr(state == ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_ON ? "APP_STRINGS_MWBT_STOP_SHARING" : "APP_STRINGS_ZUR_CALL_TB_TIP_SHARE");
}

// Keeps three places in step: the stored proxy, the floating toolbar's button and the screen-share
// toolbar's button with its title. Either toolbar may be absent.
void ZDCallWindow::SetShareButtonState(unsigned int state)
{
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_SHARE, proxy)) {
        proxy.stateId = state;
        proxy.toolTip = ShareButtonTip(state);
        buttonProxies[ZD_TB_CALL_WINDOW_BTN_SHARE] = proxy;
    }
    if (floatingToolbar) {
        if (ZDToolBarButton* button = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_SHARE)) {
            button->SetState(state);
            button->setToolTip(ShareButtonTip(state));
        } else {
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Can't locate ZD_TB_CALL_WINDOW_BTN_SHARE"));
        }
    }
    if (screenShareToolbar) {
        if (ZDToolBarButton* button = screenShareToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_SHARE)) {
            button->SetState(state);
            button->setToolTip(ShareButtonTip(state));
        }
        screenShareToolbar->setWindowTitle(Tr(state == ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_ON ? "APP_STRINGS_ZUR_YOU_ARE_NOW_SHARING"
                                                                                              : "APP_STRINGS_ZUR_SELECT_SCREEN_TO_SHARE"));
        // No share means no need for the separate toolbar: it is hidden and the call window is
        // brought up in its place.
        if (state == ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_OFF) {
            screenShareToolbar->HideToolbar(false);
            show();
        }
    }
}

// The one entry for share choices. The id is either one of the kShare and kMultiShare codes or the
// id of a window or screen, and the message with the chosen windows is needed for the multi-share
// codes alone. It may be null; a switch made by OnWindowChanged passes none.
void ZDCallWindow::InvokeScreenAppShare(unsigned int id, bool withoutRequest, ZDToolBarButtonMessage* message)
{
    bool on = true;
    if (id == kShareStop) {
        // A null message ends just the following of windows; the share itself is stopped by the
        // call after it.
        StopMultiShareMode(nullptr);
        RemoveScreenAppShare(0);
        if (ZDCallWindowControlsHost* host = ZDCallWindowControlsHost::Current())
            host->SetMultiShareManager(nullptr);
        on = false;
    } else if (id == kMultiShareStart) {
        // A presentation application chosen: it is shared now and the others follow it.
        if (message && !message->indexes.isEmpty() && message->indexes.first() > 0)
            AddScreenAppShare(unsigned(message->indexes.first()), withoutRequest);
        else
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("A presentation share without a window"));
        // The share has been started above, so the delayed start is not asked for.
        ScreenAppSharePlayAll(message, false);
    } else if (id == kMultiShareSelectAndStart || id == kMultiShareSelect) {
        // Given the new choice, this stops the current share unless its window is chosen again.
        // currentlySharedWindow may be cleared by it, so it is read afterwards.
        StopMultiShareMode(message);
        ScreenAppSharePlayAll(message, id == kMultiShareSelectAndStart);
        bool ok = false;
        const int shared = currentlySharedWindow.toInt(&ok);
        // The button stays on when a changed selection still contains the window being shared:
        // with 41 shared, a choice of 41 and 57 keeps it on, and 57 alone turns it off. After
        // select-and-start it goes off for the moment, as the share begins with a delay, and the
        // notice of the user's own share turns it on.
        on = id == kMultiShareSelect && ok && message && message->indexes.contains(shared);
    } else {
        AddScreenAppShare(id, withoutRequest);
    }
    SetShareButtonState(on ? ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_ON : ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_OFF);
}

// Works out what the id stands for, moves the call window to suit, sends the request, changes
// toolbars and last of all records the id. With withoutRequest set, everything but the request and
// its bookkeeping is done.
void ZDCallWindow::AddScreenAppShare(unsigned int id, bool withoutRequest)
{
    QScopedPointer<ZDScreenAppShareManagerBase> screens(ZDNewScreenAppShareManager());
    // This reference keeps the list alive during the lookup, since the manager is handed a bare
    // pointer to it.
    const QSharedPointer<ZDRequestResponseScreenSharingAction> list = shareState->ShareList();
    if (list)
        screens->SetSource(list.data());
    int index = -1;
    const int kind = DetermineTypeOfScreenShare(id, screens.data(), index);
    switch (kind) {
    case ZD_SHARE_NOT_A_SCREEN:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("This is not a screen share"));
        // A window share covers no screen, so a call window that was parked or made a strip for an
        // earlier share goes back to its place.
        RestoreToPrevScreen();
        break;
    case ZD_SHARE_OTHER_SCREEN: ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sharing another escreen - so nothing to do")); break;
    case ZD_SHARE_ONLY_SCREEN: {
        const ZDSharedScreen* screen = screens->GetScreen(unsigned(index));
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sharing the only screen"));
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: Screen Shared: %1 -- switching call to screen %2").arg(index).arg(index));
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: placing call at point %1,%2").arg(screen->left).arg(screen->top));
        SendToSingleScreenShareMode(index);
        break;
    }
    case ZD_SHARE_CALL_WINDOW_SCREEN: {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: Call window needs to be vacated into another screen"));
        const int target = FindLargestOtherScreen(index, screens.data());
        const ZDSharedScreen* screen = screens->GetScreen(unsigned(target));
        // With no other screen to go to, the call window stays where it is and the share still
        // goes ahead.
        if (!screen)
            break;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: Screen Shared: %1 -- switching call to screen %2").arg(index).arg(target));
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: placing call at point %1,%2").arg(screen->left).arg(screen->top));
        // Mind the order of the arguments: top comes before left.
        MoveCallWindow(screen->top, screen->left, screen->logicalWidth, screen->logicalHeight);
        break;
    }
    default: break;
    }
    if (!withoutRequest) {
        // Noted while the old id is still known. With 41 shared and 57 chosen it becomes true, and
        // the later notice that the old share has ended is then not taken for an end of sharing.
        // Choosing 41 again gives false.
        shareState->ownShareReplaced = !currentlySharedWindow.isEmpty() && currentlySharedWindow != QString::number(id);
        auto* request = new ZDRequestResponseScreenSharingAction;
        request->action = ZD_REQUEST_RESPONSE_SSA_START_SHARING;
        request->index = WId(id);
        if (kind != ZD_SHARE_NOT_A_SCREEN) {
            // A whole screen shows whatever is in front, so following single applications ends
            // here. The null message keeps this from sending a stop request.
            StopMultiShareMode(nullptr);
            request->shareScreen = true;
            request->singleScreenMode = kind == ZD_SHARE_ONLY_SCREEN;
        }
        emit SendRequest(request);
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("now sharing window ID: %1").arg(id));
    if (kind == ZD_SHARE_ONLY_SCREEN) {
        if (floatingToolbar)
            floatingToolbar->HideToolbar(false);
        // The last argument skips the opening of the share list: the choice has just been made.
        ShowScreenShareToolbar(false, false, false, true);
    } else if (screenShareToolbar) {
        // Other shares do without the separate toolbar. The floating one comes back at a freshly
        // computed place, but not over a minimized window.
        HideAndDeleteLater(screenShareToolbar, true);
        if (!IsMinimized() && floatingToolbar) {
            floatingToolbar->setGeometry(GetFloatingToolbarRect());
            floatingToolbar->ShowToolbar(true, 4);
        }
    }
    // Set last, because the comparison for ownShareReplaced above needs the former value.
    currentlySharedWindow = QString::number(id);
}

// The strip mode ends and the window goes back to its place before the request is sent. The
// callers in this class pass 0, which stops the current share without naming it.
void ZDCallWindow::RemoveScreenAppShare(unsigned int id)
{
    auto* request = new ZDRequestResponseScreenSharingAction;
    request->action = ZD_REQUEST_RESPONSE_SSA_STOP_SHARING;
    request->index = WId(id);
    HideAndDeleteLater(screenShareToolbar, true);
    RestoreToPrevScreen();
    emit SendRequest(request);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("now sharing window ID: %1").arg(id));
    currentlySharedWindow.clear();
}

// Sorts an id into one of four kinds and gives the screen's position through index, which stays -1
// for anything but a screen. A null manager or an empty list makes every id a window.
int ZDCallWindow::DetermineTypeOfScreenShare(unsigned int id, ZDScreenAppShareManagerBase* screens, int& index)
{
    index = -1;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("given screen id %1").arg(id));
    const int count = screens ? screens->ScreenCount() : 0;
    for (int i = 0; i < count; ++i) {
        const ZDSharedScreen* s = screens->GetScreen(unsigned(i));
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("SCREENSHARE: monitor %1  %2, %3, %4, %5")
                                 .arg(i)
                                 .arg(s->left)
                                 .arg(s->top)
                                 .arg(s->logicalWidth)
                                 .arg(s->logicalHeight));
        // The first match counts. The loop still runs to the end so that each screen is written to
        // the log.
        if (unsigned(s->id) == id && index < 0) {
            index = i;
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: Sharing screen %1 - Logical rectangle %2, %3, %4, %5")
                                    .arg(i)
                                    .arg(s->left)
                                    .arg(s->top)
                                    .arg(s->logicalWidth)
                                    .arg(s->logicalHeight));
        }
    }
    if (index < 0) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("This is not a screen share"));
        return ZD_SHARE_NOT_A_SCREEN;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: We've been asked to share a screen"));
    // Asked only after the id was found among the screens, so sharing a window on a computer with
    // one screen does not lead to the strip mode.
    if (count == 1) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("There is only one screen."));
        return ZD_SHARE_ONLY_SCREEN;
    }
    const QRect shared = LogicalRect(screens->GetScreen(unsigned(index)));
    const QRect own = geometry();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: sharedSCreenRect %1, %2, %3, %4")
                            .arg(shared.x())
                            .arg(shared.y())
                            .arg(shared.width())
                            .arg(shared.height()));
    ZD_LOG(ZD_LOG_INFO,
           QStringLiteral("SCREENSHARE: Call window rect %1, %2, %3, %4").arg(own.x()).arg(own.y()).arg(own.width()).arg(own.height()));
    // A small overlap is enough. With a shared screen of 1920 x 1080 at (0, 0), a call window
    // starting at x = 1900 still has 20 columns on it and has to move.
    if (shared.intersects(own)) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: Call window needs to be vacated into another screen"));
        return ZD_SHARE_CALL_WINDOW_SCREEN;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: Rects do not overlap!"));
    return ZD_SHARE_OTHER_SCREEN;
}

// Gives -1 when there is no other screen or no manager, which the caller must handle.
int ZDCallWindow::FindLargestOtherScreen(int index, ZDScreenAppShareManagerBase* screens)
{
    int best = -1;
    qint64 bestArea = -1;
    for (int i = 0; screens && i < screens->ScreenCount(); ++i) {
        if (i == index)
            continue;
        const ZDSharedScreen* s = screens->GetScreen(unsigned(i));
        // Widened before the multiplication, so that the area cannot overflow an int.
        const qint64 area = qint64(s->logicalWidth) * s->logicalHeight;
        // Strictly larger, so the first of equal screens wins. With 1920 x 1080 shared and two
        // others of 2560 x 1440, the one with the lower index is taken.
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

void ZDCallWindow::MoveCallWindow(int top, int left, int width, int height)
{
    // A new place is wanted now, so KeepRestoredRect must no longer pull the window back to the
    // former one.
    restoredRect = QRect();
    // The place is saved at the first move only. When the shared screen changes while the window
    // is parked, saving again would replace the user's own place with the parked one.
    if (shareState->SavedRect())
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Another screen is being shared. So let us not save anything"));
    else
        shareState->ExchangeSavedRect(QSharedPointer<QRect>::create(geometry()));
    move(left, top);
    updateGeometry();
    // Leaves 20 pixels of the width and 40 of the height free: a screen of 1920 x 1080 gives a
    // window of 1900 x 1040, and the 430 x 160 asked for the strip gives 410 x 120.
    resize(width - 20, height - 40);
    updateGeometry();
    // The position is set once more after the resize, so that the given corner holds for the final
    // size.
    move(left, top);
    updateGeometry();
    AdjustVideoFeedToCurrentVideoRect();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("SCREENSHARE: resizing to %1,%2").arg(width - 20).arg(height - 40));
}

// The way back from both the parked window and the strip. The strip mode is always left, but the
// place is restored only if one was saved and the window is visible; otherwise the saved place is
// kept for a later call.
void ZDCallWindow::RestoreToPrevScreen()
{
    RecoverFromSingleScreenShareMode();
    const QSharedPointer<QRect> saved = shareState->SavedRect();
    if (!isVisible() || !saved)
        return;
    move(saved->topLeft());
    resize(saved->size());
    const QPoint actual = geometry().topLeft();
    // geometry() leaves out the frame while move() places the frame, so the window can land beside
    // the saved point. The difference is taken off once: saved (100, 100) and found at (102, 130)
    // gives a move to (98, 70).
    if (actual != saved->topLeft()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Wanted to move to (%1, %2) but moved to(%3, %4)")
                                .arg(saved->x())
                                .arg(saved->y())
                                .arg(actual.x())
                                .arg(actual.y()));
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Discovered offset to remove %1, %2").arg(saved->x() - actual.x()).arg(saved->y() - actual.y()));
        move(2 * saved->x() - actual.x(), 2 * saved->y() - actual.y());
    }
    // Cleared so that the next share saves the place the user has by then. The local reference
    // keeps the rectangle alive for the line that copies it below.
    shareState->ExchangeSavedRect(nullptr);
    updateGeometry();
    restoredRect = *saved;
    // The number of times KeepRestoredRect may put the window back if it is moved after this.
    restoreCorrections = 3;
}

// Puts the window back when it has been placed elsewhere after a share. Each correction uses up
// one of three, so that this does not struggle without end against whatever moves the window. A
// window that is already in place costs none.
void ZDCallWindow::KeepRestoredRect()
{
    if (restoredRect.isNull() || singleScreenShareMode || restoreCorrections <= 0)
        return;
    const QRect now = geometry();
    if (now == restoredRect)
        return;
    --restoreCorrections;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Window placed at (%1, %2) %3x%4 after the share; back to (%5, %6) %7x%8")
                            .arg(now.x())
                            .arg(now.y())
                            .arg(now.width())
                            .arg(now.height())
                            .arg(restoredRect.x())
                            .arg(restoredRect.y())
                            .arg(restoredRect.width())
                            .arg(restoredRect.height()));
    if (now.size() != restoredRect.size())
        resize(restoredRect.size());
    // pos() counts the frame and geometry() does not, so the missing distance is added to pos()
    // instead of moving to the rectangle's corner. A window found at (110, 130) with its frame at
    // (108, 100) and wanted at (100, 100) goes to (98, 70).
    if (now.topLeft() != restoredRect.topLeft())
        move(pos() + restoredRect.topLeft() - now.topLeft());
}

// Turns the call window into a small strip that stays on top, for when the only screen is shared
// and there is nowhere to move to. What it changes is remembered in shareState, and
// RecoverFromSingleScreenShareMode takes it back.
void ZDCallWindow::SendToSingleScreenShareMode(int screenIndex)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("SendToSingleScreenShareMode"));
    // In the mode from here: hiding the panes lets events through, a pane's delayed show among them.
    singleScreenShareMode = true;
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy) && proxy.stateId == ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_ON)
        HideParticipants(true);
    // Reset at each entry, so that the pane comes back afterwards only if it was open this time.
    shareState->chatPaneWasShown = false;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_CHAT, proxy) && proxy.stateId == ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_ON) {
        shareState->chatPaneWasShown = true;
        HideChatPane(false);
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("We are in SingleScreenShareMode"));
    // Needs the flag set above: the same method restores the self view when the flag is off.
    HandleSelfViewForShareModeTransitions();
    const QList<QScreen*> all = QGuiApplication::screens();
    // An index outside Qt's screen list falls back to the screen the window is on, and with no
    // screen at all a 1024 x 768 area is assumed.
    QScreen* screen = screenIndex >= 0 && screenIndex < all.size() ? all[screenIndex] : this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Must be read before the minimum is lowered below. A saved minimum width of -1 means that
    // nothing was saved.
    shareState->savedMaximumWidth = maximumWidth();
    shareState->savedMaximumHeight = maximumHeight();
    shareState->savedMinimumWidth = minimumWidth();
    shareState->savedMinimumHeight = minimumHeight();
    // The strip is smaller than the form's own minimum: the minimum gives way until the share ends,
    // and so does the video area's, which would otherwise stand out of the strip's 120 pixels
    // with its tiles and names cut off.
    setMinimumSize(qMin(minimumWidth(), 410), qMin(minimumHeight(), 120));
    backgroundWidget->setMinimumSize(0, 0);
    SetStaysOnTop(this, true);
    show();
    // With a free area of 1920 x 1040 the strip lands at (10, 762) and, after the deduction in
    // MoveCallWindow, measures 410 x 120. That leaves room under it for the screen-share toolbar,
    // whose top edge is then at 971.
    MoveCallWindow(available.bottom() - 277, available.left() + 10, 430, 160);
}

// RestoreToPrevScreen calls this each time, in the mode or not. wasSingle keeps the old flag, as
// most steps apply only when the mode was really on and the flag is cleared halfway through.
void ZDCallWindow::RecoverFromSingleScreenShareMode()
{
    const bool wasSingle = singleScreenShareMode;
    // The size limits come back before the caller resizes the window, so its old size is applied
    // under its own limits and not the strip's.
    if (wasSingle && shareState->savedMinimumWidth >= 0) {
        setMinimumSize(shareState->savedMinimumWidth, shareState->savedMinimumHeight);
        setMaximumSize(shareState->savedMaximumWidth, shareState->savedMaximumHeight);
    }
    if (wasSingle)
        backgroundWidget->setMinimumSize(200, 200);
    if (shareState->savedMaximumWidth && shareState->savedMaximumHeight) {
        shareState->savedMaximumWidth = 0;
        shareState->savedMaximumHeight = 0;
    }
    shareState->savedMinimumWidth = shareState->savedMinimumHeight = -1;
    // Out of the mode from here: the panes shown again below let events through, their own
    // delayed shows among them.
    singleScreenShareMode = false;
    // The show() is needed because the flag change can hide a window that has no handle yet.
    if (StaysOnTop(this) || wasSingle) {
        SetStaysOnTop(this, false);
        show();
    }
    if (wasSingle) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("recovering from single screen share mode so show participants."));
        // Runs from the event loop, after the caller has finished moving and resizing the window,
        // so the pane is laid out at the restored size. With this window as context the call is
        // dropped if the window is gone by then.
        QTimer::singleShot(0, this, [this] { OnShowParticipants(); });
    }
    // The flag is cleared after use, so a later call outside the mode does not open the pane
    // again.
    if (shareState->chatPaneWasShown) {
        ShowChatPane();
        shareState->chatPaneWasShown = false;
    }
    if (wasSingle)
        HandleSelfViewForShareModeTransitions();
}

// Builds a new screen-share toolbar each time, places it at the lower left of the screen with the
// cursor and carries over the mute states. Unless skipFollowUp is set, it then offers the share
// list.
void ZDCallWindow::ShowScreenShareToolbar(bool muteCamera, bool muteMicrophone, bool muteSpeaker, bool skipFollowUp)
{
    // In a lecture there is no separate toolbar; the call window is shown instead.
    if (lectureMode) {
        show();
        return;
    }
    // A bar left from before is hidden and discarded first, so that there is just one and the
    // member points to the new one.
    if (screenShareToolbar) {
        screenShareToolbar->HideToolbar(false);
        HideAndDeleteLater(screenShareToolbar, false);
    }
    auto* bar = new ZDFloatingToolbar(this, 350, 59, true, false);
    bar->setObjectName(QStringLiteral("screenShareToolbar"));
    bar->SetConferenceStartTime(conferenceStartTime);
    connect(bar, &ZDFloatingToolbar::FloatingToolbarHidden, this, &ZDCallWindow::OnFloatingToolbarhidden);
    ZDToolBarButton* share = bar->AddButton(ZD_TB_CALL_WINDOW_BTN_SHARE, ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_OFF,
                                            Tr("APP_STRINGS_ZUR_CALL_TB_TIP_SHARE"), Image("tb_share_off_reg.png"),
                                            Image("tb_share_off_press.png"));
    share->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_ON, Image("tb_share_on_reg.png"), Image("tb_share_on_press.png"));
    // There is no toggle button on this bar, so null is passed for it.
    AddShareDropDowns(share, nullptr, true);
    ProcessToolbarButtonProxy(share);
    const QColor dividerColour(178, 178, 178, 255);
    bar->AddDivider(1501, 1, dividerColour, true);
    AddCameraButton(bar, true);
    ZDToolBarButton* mic = bar->AddButton(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN, ZD_TB_CALL_WINDOW_BTN_STATE_MIC_ON,
                                          Tr("APP_STRINGS_ZUR_CALL_TB_TIP_MIC"), Image("tb_mic_on_reg.png"),
                                          Image("tb_mic_on_press.png"));
    mic->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_USER, Image("tb_mic_user_mute_reg.png"),
                  Image("tb_mic_user_mute_press.png"));
    mic->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_SERVER, Image("tb_mic_server_mute_reg.png"),
                  Image("tb_mic_server_mute_press.png"));
    mic->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_USER_AND_SERVER, Image("tb_mic_serveruser_mute_reg.png"),
                  Image("tb_mic_serveruser_mute_press.png"));
    mic->AddDropDown(new ZDToolBarButtonDropDownMic(mic), true);
    ProcessToolbarButtonProxy(mic);
    ZDToolBarButton* volume = bar->AddButton(ZD_TB_CALL_WINDOW_BTN_VOLUME, ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_ON,
                                             Tr("APP_STRINGS_ZUR_CALL_TB_TIP_VOLUME"), Image("tb_volume_on_reg.png"),
                                             Image("tb_volume_on_press.png"));
    volume->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_MUTE, Image("tb_volume_mute_reg.png"), Image("tb_volume_mute_press.png"));
    volume->AddDropDown(new ZDToolBarButtonDropDownVolume(volume), true);
    ProcessToolbarButtonProxy(volume);
    bar->AddDivider(1502, 1, dividerColour, true);
    ProcessToolbarButtonProxy(bar->AddButton(ZD_TB_CALL_WINDOW_BTN_CONFIGURATION, ZD_TB_CALL_WINDOW_BTN_STATE_CONFIGURATION,
                                             Tr("APP_STRINGS_ZUR_CALL_TB_TIP_CONFIGURATION"), Image("tb_config_reg.png"),
                                             Image("tb_config_press.png")));
    bar->AddConferenceTimeWidget();
    bar->SetConferenceTimeWidgetMode(conferenceTimeWidgetMode);
    ProcessToolbarButtonProxy(bar->AddButton(ZD_TB_CALL_WINDOW_BTN_END_CALL, ZD_TB_CALL_WINDOW_BTN_STATE_END_CALL,
                                             Tr("APP_STRINGS_ZUR_CALL_TB_TIP_END_CONF"), Image("tb_endcall_reg.png"),
                                             Image("tb_endcall_press.png")));
    connect(bar, &ZDFloatingToolbar::SendDropDownMessage, this, &ZDCallWindow::OnSendDropDownMessage);
    connect(bar, &ZDFloatingToolbar::FrameCloseButtonClicked, this, &ZDCallWindow::OnScreenShareToolbarClosedByUser);
    connect(bar, &ZDFloatingToolbar::ButtonClicked, this, &ZDCallWindow::OnShareToolbarButtonClicked);
    // From here on the state changes of the share button, such as SetShareButtonState, reach this
    // bar too.
    screenShareToolbar = bar;

    // The cursor can be at a point that belongs to no screen; then the primary screen is used, or
    // a 1024 x 768 area if there is none.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Both corner points belong to the rectangle: 10 to 359 makes a width of 350 and 68 to 10
    // above the bottom a height of 59, the size the bar was made with.
    const QRect rect(QPoint(available.left() + 10, available.bottom() - 68), QPoint(available.left() + 359, available.bottom() - 10));
    // Not shown yet: the flag is set before its X window exists.
    bar->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    bar->setGeometry(rect);
    bar->ShowToolbar(true, 0);
    // Fixed only after showing, when the bar has its real size; from then on the user cannot
    // resize it.
    bar->setFixedSize(bar->size());
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("----screen share toolbar coordinates -------- Resizing call window to loc(%1, %2) width=%3, height=%4")
                            .arg(rect.x())
                            .arg(rect.y())
                            .arg(rect.width())
                            .arg(rect.height()));
    if (skipFollowUp)
        return;
    const struct
    {
        bool on;
        unsigned int id, state;
    } replays[] = {{muteCamera, ZD_TB_CALL_WINDOW_BTN_CAMERA, ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_ON},
                   {muteMicrophone, ZD_TB_CALL_WINDOW_BTN_MIC_GAIN, ZD_TB_CALL_WINDOW_BTN_STATE_MIC_ON},
                   {muteSpeaker, ZD_TB_CALL_WINDOW_BTN_VOLUME, ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_ON}};
    // A flag that is set mutes its device through the same setter as a click on the button would,
    // so the proxies and the new bar follow. The state in the table serves just the log.
    for (const auto& r : replays) {
        if (!r.on)
            continue;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("User button clicked = %1 and state = %2").arg(r.id).arg(r.state));
        if (r.id == ZD_TB_CALL_WINDOW_BTN_CAMERA)
            SetCameraButtonMute(true);
        else if (r.id == ZD_TB_CALL_WINDOW_BTN_MIC_GAIN)
            SetMicButtonMute(true);
        else
            SetVolumeButtonMute(true);
    }
    // If the drop-down cannot open, the list is requested a second later with context 2, which
    // shares the screen at once when there is only one.
    if (!share->ToggleDropDown(true))
        QTimer::singleShot(1000, this, &ZDCallWindow::OnShowFirstTimeShareList);
}

void ZDCallWindow::OnShareToolbarButtonClicked(unsigned int buttonId, unsigned int state)
{
    switch (buttonId) {
    case ZD_TB_CALL_WINDOW_BTN_SHARE: {
        ZDToolBarButton* share = screenShareToolbar ? screenShareToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_SHARE) : nullptr;
        // Context 1 brings the list to this toolbar without choosing anything for the user, unlike
        // context 2.
        if (!share || !share->ToggleDropDown(true))
            RequestShareList(1);
        break;
    }
    // The state is the one before the click, so a click on a sounding speaker mutes it and any
    // other state unmutes.
    case ZD_TB_CALL_WINDOW_BTN_VOLUME: SetVolumeButtonMute(state == ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_ON); break;
    case ZD_TB_CALL_WINDOW_BTN_MIC_GAIN:
        // A microphone muted by the server alone still gets the user's own mute on a click. If the
        // user's mute is already on, with or without the server's, the click takes it off. The
        // camera below follows the same rule.
        SetMicButtonMute(state == ZD_TB_CALL_WINDOW_BTN_STATE_MIC_ON || state == ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_SERVER);
        break;
    case ZD_TB_CALL_WINDOW_BTN_CAMERA:
        SetCameraButtonMute(state == ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_ON || state == ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_SERVER);
        break;
    case ZD_TB_CALL_WINDOW_BTN_CONFIGURATION: emit ConfigurationWindowRequested(); break;
    case ZD_TB_CALL_WINDOW_BTN_END_CALL: EndConference(true); break;
    default: break;
    }
}

// Closing the bar by its caption ends the conference, just as its end-call button does; it does
// not merely hide the bar.
void ZDCallWindow::OnScreenShareToolbarClosedByUser()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Screen sharing toolbar closed by user (clicked on caption close button)"));
    EndConference(true);
}

// ---------------------------------------------------------------------------------------------
// The multi-application share.

void ZDCallWindow::ScreenAppSharePlayAll(ZDToolBarButtonMessage* message, bool startNow)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sharing multiple Apps"));
    ZDCallWindowControlsHost* host = ZDCallWindowControlsHost::Current();
    const QSharedPointer<ZDScreenAppShareManagerBase> last = host ? host->GetShareListManager() : nullptr;
    if (!message) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ScreenAppSharePlayAll called with no message"));
        return;
    }
    if (message->indexes.isEmpty()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ScreenAppSharePlayAll called with no shares"));
        return;
    }
    if (!last) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ScreenAppSharePlayAll called with no LastShareManager"));
        return;
    }
    QSharedPointer<ZDScreenAppShareManagerBase> copy(last->Copy());
    for (int value : std::as_const(message->indexes)) {
        if (value < 0) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("negative value"));
            continue;
        }
        const int found = copy->FindApp(qint64(value), false);
        if (found < 0) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("negative index"));
            continue;
        }
        if (ZDSharedApp* app = copy->GetApp(unsigned(found)))
            app->preselected = true;
        else
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("null sharedApp"));
    }
    shareState->SetLastTopWindow(nullptr);
    host->SetMultiShareManager(copy);
    if (const QSharedPointer<ZDWindowChangeWatcher> monitor = shareState->Monitor())
        monitor->Start(shareState->Listener().data());
    topWindowMonitor->start();
    shareState->firstSelectedApplication = 0;
    shareState->firstSelectedApplication = unsigned(message->indexes.first());
    if (startNow)
        QTimer::singleShot(250, this, &ZDCallWindow::StartMultiShareMode);
}

void ZDCallWindow::StartMultiShareMode()
{
    emit ShowCheckedMessage(1,
                            QStringLiteral("The first selected application on the list is now being shared. To share another "
                                           "application you have previously selected, open it."),
                            Tr("APP_STRINGS_ZUR_DO_NOT_SHOW_NEXT_TIME"));
    if (shareState->firstSelectedApplication != 0)
        AddScreenAppShare(shareState->firstSelectedApplication, false);
}

void ZDCallWindow::StopMultiShareMode(ZDToolBarButtonMessage* message)
{
    if (const QSharedPointer<ZDWindowChangeWatcher> monitor = shareState->Monitor())
        monitor->Stop();
    topWindowMonitor->stop();
    ZDCallWindowControlsHost* host = ZDCallWindowControlsHost::Current();
    const QSharedPointer<ZDScreenAppShareManagerBase> multi = host ? host->GetMultiShareManager() : nullptr;
    const bool hadSelection = multi && multi->AppCount() > 0;
    if (host)
        host->SetMultiShareManager(nullptr);
    if (currentlySharedWindow.isEmpty() || !message)
        return;
    if (message->indexes.isEmpty()) {
        if (hadSelection)
            RemoveScreenAppShare(0);
        return;
    }
    bool ok = false;
    const int shared = currentlySharedWindow.toInt(&ok);
    if (!ok || !message->indexes.contains(shared))
        RemoveScreenAppShare(0);
}

void ZDCallWindow::OnMonitorTopWindow()
{
    if (const QSharedPointer<ZDWindowChangeWatcher> monitor = shareState->Monitor())
        monitor->CheckNow();
}

void ZDCallWindow::OnWindowChanged(QSharedPointer<ZDTopScreenWindow> window)
{
    if (!window)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("top window = (%1), and window = (%2)").arg(window->title).arg(window->windowHandle));
    const QSharedPointer<ZDTopScreenWindow> last = shareState->LastTopWindow();
    if (last && last->windowHandle == window->windowHandle)
        return;
    const QSharedPointer<ZDTopScreenWindow> preset = ZDCustomizationManager::GetHardCodedTopWindow();
    if (preset && preset->windowHandle && !preset->title.isEmpty()) {
        ZD_LOG(ZD_LOG_INFO,
               QStringLiteral("****APP SHARE**** hardCodedTopWindow=(%1) and (%2)").arg(preset->title).arg(preset->windowHandle));
        if (last && last->windowHandle == preset->windowHandle)
            return;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("****APP SHARE**** Switching share to a preselected share"));
        shareState->SetLastTopWindow(preset);
        InvokeScreenAppShare(unsigned(preset->windowHandle), false, nullptr);
        return;
    }
    ZDCallWindowControlsHost* host = ZDCallWindowControlsHost::Current();
    const QSharedPointer<ZDScreenAppShareManagerBase> multi = host ? host->GetMultiShareManager() : nullptr;
    if (!multi)
        return;
    if (multi->FindApp(qint64(unsigned(window->windowHandle)), true) < 0) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Not a preselected window"));
        if (!multi->IsPreselectedWindow(window->title))
            return;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("****APP SHARE****  preselected application = (%1), and window = (%2)")
                                .arg(window->title)
                                .arg(window->windowHandle));
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Switching share to a preselected share"));
    shareState->SetLastTopWindow(window);
    InvokeScreenAppShare(unsigned(window->windowHandle), false, nullptr);
}

bool ZDCallWindow::IsThisSpecialShare(unsigned int share)
{
    ZDCallWindowControlsHost* host = ZDCallWindowControlsHost::Current();
    const QSharedPointer<ZDScreenAppShareManagerBase> last = host ? host->GetShareListManager() : nullptr;
    if (!last) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ScreenAppSharePlayAll called with no LastShareManager"));
        return false;
    }
    QScopedPointer<ZDScreenAppShareManagerBase> copy(last->Copy());
    const int found = copy->FindApp(qint64(share), false);
    const ZDSharedApp* app = found >= 0 ? copy->GetApp(unsigned(found)) : nullptr;
    return app && (app->title.contains(QLatin1String("Microsoft PowerPoint")) || app->title.contains(QLatin1String("Keynote")));
}

// ---------------------------------------------------------------------------------------------
// The conference's shares.

void ZDCallWindow::ProcessIncomingshareRequest(ZDRequestResponseScreenSharingAction* n)
{
    if (!n)
        return;
    switch (n->action) {
    case 0:
    case 1:
        if (singleScreenShareMode) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("We are in single screen share mode so stop viewing share"));
            ViewShare(QString());
            return;
        }
        ShareToggleButtonOn(true);
        AddAvailableShare(n->shareName, n->shareText);
        // The user's own share is never brought into view (the bridge keeps the view as it was).
        if (n->shareText.isEmpty() || n->shareText != LoginIdentity())
            viewedShare = n->shareText;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Share added and viewed: %1").arg(n->shareText));
        if (!n->shareText.isEmpty() && n->shareText == LoginIdentity()) {
            if (currentlySharedWindow.isEmpty())
                currentlySharedWindow = shareState->lastSharedWindow;
            ZDToolBarButtonProxy proxy;
            if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_SHARE, proxy)) {
                proxy.stateId = ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_ON;
                proxy.toolTip = ShareButtonTip(proxy.stateId);
                SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_SHARE, proxy);
            }
        }
        UpdateSelfViewPipOption();
        break;
    case 2: {
        RemoveAvailableShare(n->shareText);
        const QMap<QString, QString> remaining = GetAvailableShares();
        if (!remaining.isEmpty()) {
            // The next share to view is another's: the own one has no picture here.
            QString next;
            for (auto it = remaining.constBegin(); it != remaining.constEnd() && next.isEmpty(); ++it)
                if (it.key() != LoginIdentity())
                    next = it.key();
            if (n->shareText == viewedShare)
                ViewShare(next);
        } else {
            ViewShare(QString());
            ShareToggleButtonOn(false);
        }
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("sharing action window %1, currently sharing win: %2").arg(n->index).arg(currentlySharedWindow));
        if (!n->shareText.isEmpty() && n->shareText == LoginIdentity() && shareState->ownShareReplaced) {
            shareState->ownShareReplaced = false;
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("The own share replaced by the next one: still sharing win %1").arg(currentlySharedWindow));
        } else if (!n->shareText.isEmpty() && n->shareText == LoginIdentity()) {
            ZDToolBarButtonProxy proxy;
            if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_SHARE, proxy)) {
                shareState->lastSharedWindow = currentlySharedWindow;
                currentlySharedWindow.clear();
                proxy.stateId = ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_OFF;
                proxy.toolTip = ShareButtonTip(proxy.stateId);
                SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_SHARE, proxy);
            }
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("External closure of a shared window detected. Stopping the share."));
        }
        break;
    }
    case 8: viewedShare = n->shareText; break;
    case ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS: {
        ZDFloatingToolbar* bar = n->option == 0 ? floatingToolbar.data() : screenShareToolbar.data();
        ZDToolBarButton* button = bar ? bar->GetButton(ZD_TB_CALL_WINDOW_BTN_SHARE) : nullptr;
        auto* dropDown = button ? qobject_cast<ZDCallWindowToolbarShareDropDown*>(button->DropDown()) : nullptr;
        if (!dropDown)
            return;
        dropDown->SetShareList(n);
        button->ShowDropDown(1);
        shareState->SetShareList(QSharedPointer<ZDRequestResponseScreenSharingAction>(new ZDRequestResponseScreenSharingAction(*n)));
        if (n->option == 2) {
            if (n->screens.size() > 1) {
                button->ShowDropDown(0);
            } else if (n->screens.size() == 1) {
                InvokeScreenAppShare(unsigned(n->screens.first().id), false, nullptr);
                button->HideDropDown();
            }
        }
        dropDown->SetShareList(nullptr);
        break;
    }
    default: break;
    }
}

void ZDCallWindow::ViewShare(const QString& identifier)
{
    auto* request = new ZDRequestResponseScreenSharingAction;
    if (!identifier.isEmpty()) {
        request->action = ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE;
        viewedShare = identifier;
        ShareToggleButtonOn(true);
    } else {
        request->action = ZD_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING;
        viewedShare = QStringLiteral("NO-VIEWED-SHARE");
        ShareToggleButtonOn(false);
    }
    request->shareText = identifier;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Viewing share: %1").arg(identifier.isEmpty() ? QStringLiteral("none") : identifier));
    UpdateSelfViewPipOption();
    emit SendRequest(request);
}

void ZDCallWindow::ShareToggleButtonOn(bool on)
{
    const unsigned int state = on ? ZD_TB_CALL_WINDOW_BTN_STATE_TOGGLE_SHARE_ON : ZD_TB_CALL_WINDOW_BTN_STATE_TOGGLE_SHARE_OFF;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Share toggle button %1").arg(on ? QStringLiteral("on") : QStringLiteral("off")));
    auto it = buttonProxies.find(ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE);
    if (it != buttonProxies.end())
        it->stateId = state;
    if (floatingToolbar) {
        if (ZDToolBarButton* button = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE))
            button->SetState(state);
        else
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Can't find button: ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE"));
    }
}

void ZDCallWindow::AddAvailableShare(const QString& sharerName, const QString& shareIdentifier)
{
    ZDShareListSemaphore semaphore;
    semaphore.Acquire();
    if (!availableShares.contains(shareIdentifier))
        availableShares.insert(shareIdentifier, sharerName);
    semaphore.Release();
}

void ZDCallWindow::RemoveAvailableShare(const QString& shareIdentifier)
{
    ZDShareListSemaphore semaphore;
    semaphore.Acquire();
    availableShares.remove(shareIdentifier);
    semaphore.Release();
}

QMap<QString, QString> ZDCallWindow::GetAvailableShares() const
{
    ZDShareListSemaphore semaphore;
    semaphore.Acquire();
    const QMap<QString, QString> copy = availableShares;
    semaphore.Release();
    return copy;
}

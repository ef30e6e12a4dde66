// The waiting room of a lecture without presenter (white background, the waiting-room picture,
// the video area shrunk to a 221 x 161 box at the lower right) and the self view (DOCK, PIP or
// OFF, stored in "selfView", restored at every call, PIP only where the rule allows it).
#include <QCoreApplication>
#include <QBoxLayout>

#include "source/messages/ZDRequestResponseMedia.h"
#include "source/call/ZDCallWindow.h"
#include "source/call/ZDCallWindowShareState.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/widgets/ZDImageWidget.h"

namespace {

// The 221 x 161 box is both drawn and reported to the bridge in the resize request, so the two
// constants must change together with the figures built on them, such as 521, which is 221 plus
// the 300 taken off for the participants pane.
constexpr int kBoxWidth = 221;
constexpr int kBoxHeight = 161;

}  // namespace

// OFF here also stands for "nothing to bring back"; see HandleSelfViewForShareModeTransitions.
unsigned int ZDCallWindow::SavedSelfViewState() const { return shareState->savedSelfViewState; }

// Qt's recorded visibility is set by hand so that the hide or show takes effect whatever it was.
void ZDCallWindow::ForceHide(QWidget* widget)
{
    // QWidget leaves setVisible early when the explicit mark is set and the hidden mark already
    // matches the request. Setting the hidden mark to false makes the two differ, so hide() runs
    // in full even on a widget that is hidden already.
    widget->setAttribute(Qt::WA_WState_ExplicitShowHide, true);
    widget->setAttribute(Qt::WA_WState_Hidden, false);
    widget->hide();
}

void ZDCallWindow::ForceShow(QWidget* widget)
{
    // Without the explicit mark Qt cannot take the early way out, so show() does its whole work,
    // including on a widget that counts as visible.
    widget->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    widget->setAttribute(Qt::WA_WState_Hidden, false);
    widget->show();
}

// Both ways place the video first, then set its size limits, then send the new size to the bridge.
// UpdateGeometryOfVideoContent calls this between a forced hide and a forced show, so the limits
// and the layout change while the widget is not on screen.
void ZDCallWindow::SetupVideoContentInWaitingRoomMode(bool inWaitingRoom)
{
    const int w = width();
    const int h = height();
    if (inWaitingRoom) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("We are in waiting room so show videocontent in small window like in PIP and set a backgroundImageWidget."));
        mainContent->setStyleSheet(QStringLiteral("background-color:white"));
        if (waitingRoomImage) {
            waitingRoomImage->setEnabled(true);
            waitingRoomImage->SetImage(QStringLiteral(":/images/WaitingRoom.png"));
            waitingRoomImage->setGeometry(GetBackgroundImageRect());
            waitingRoomImage->setFixedSize(400, 400);
            waitingRoomImage->setMinimumSize(100, 100);
            waitingRoomImage->setMaximumSize(400, 400);
            // setFixedSize sets minimum and maximum together, so the picture ends locked at 400 x
            // 400 and GetBackgroundImageRect decides only where its top left corner lies.
            waitingRoomImage->setFixedSize(400, 400);
            waitingRoomImage->updateGeometry();
            waitingRoomImage->show();
            // Over the white background, under the video box.
            waitingRoomImage->raise();
        }
        // Out of the layout while the room lasts: the box's rectangle would be laid out again.
        if (QLayout* layout = backgroundWidget->layout())
            layout->removeWidget(videoContent);
        // In a window of 1000 x 700 the box starts at (779, 539) and touches the right and the
        // lower edge.
        ResizeVideoWindow(QStringLiteral("SetupVideoContentInWaitingRoomMode"),
                          QRect(w - kBoxWidth, h - kBoxHeight, kBoxWidth, kBoxHeight));
        videoContent->setMinimumSize(100, 100);
        videoContent->setMaximumSize(683, 870);
        // Locks the widget at the box's size. ShowVideoContentInWaitingRoom has to drop the
        // minimum again when the window becomes too small for the box.
        videoContent->setFixedSize(kBoxWidth, kBoxHeight);
        videoContent->updateGeometry();
        if (QLayout* layout = backgroundWidget->layout())
            layout->update();
        // The request carries the box's size and not the window's, as the picture now has only the
        // box to fill.
        emit SendRequest(new ZDRequestResponseResizeVideo(kBoxWidth, kBoxHeight));
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("We are out of waiting room so show videocontent as the main window content."));
    // An empty sheet takes away the white background that was set on the way in.
    mainContent->setStyleSheet(QString());
    if (waitingRoomImage)
        waitingRoomImage->hide();
    ResizeVideoWindow(QStringLiteral("SetupVideoContentInWaitingRoomMode2"), QRect(0, 0, w, h));
    // Lifts the 221 x 161 lock of the waiting room. With the lock left on, the layout could not
    // stretch the video over the window.
    videoContent->setMinimumSize(0, 0);
    // As the form has it (not Qt's 16777215): unbounded in practice.
    videoContent->setMaximumSize(16777125, 16777125);
    videoContent->setBaseSize(200, 200);
    // Back into the layout (the same widget: its native window stays).
    if (auto* layout = qobject_cast<QBoxLayout*>(backgroundWidget->layout()))
        if (layout->indexOf(videoContent) < 0)
            layout->addWidget(videoContent);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Send resize request as the size of the video content is now changing to the main window size."));
    // The participants pane takes 300 pixels of the width: a window 1280 wide gives 980 for the
    // video with the pane shown, and the full 1280 without it.
    emit SendRequest(new ZDRequestResponseResizeVideo(participantsShown ? w - 300 : w, h));
}

void ZDCallWindow::UpdateGeometryOfVideoContent(bool inWaitingRoom)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("To ensure the ui element videoContent's geometry can be updated. we are hiding videocontent and then showing it again when we transition in and out of waiting room."));
    ForceHide(videoContent);
    const int w = width();
    const int h = height();
    if (inWaitingRoom && participantsShown)
        ResizeVideoWindow(QStringLiteral("UpdateGeometryOfVideoContent1"), QRect(w - 521, h - kBoxHeight, kBoxWidth, kBoxHeight));
    else if (inWaitingRoom)
        ResizeVideoWindow(QStringLiteral("UpdateGeometryOfVideoContent2"), QRect(w - kBoxWidth, h - kBoxHeight, kBoxWidth, kBoxHeight));
    else
        ResizeVideoWindow(QStringLiteral("UpdateGeometryOfVideoContent3"), QRect(0, 0, w, h));
    SetupVideoContentInWaitingRoomMode(inWaitingRoom);
    // The video is shown here whatever the self view choice is. In the waiting room it is
    // handleSelfViewForWaitingRoom that hides it again when the choice is OFF.
    ForceShow(videoContent);
}

// Puts the box back in its corner for the present window size and then applies the state of the
// preview button, so that a box hidden by the user does not stay visible after the re-placing.
void ZDCallWindow::ShowVideoContentInWaitingRoom()
{
    if (!InWaitingRoom())
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("-----ShowVideoContentInWaitingRoom-------"));
    QCoreApplication::processEvents();
    // The events just let through may have ended the waiting room or resized the window, so the
    // check is made again and the width and height are read only after it.
    if (!InWaitingRoom())
        return;
    const int w = width();
    const int h = height();
    // Zero marks a window too narrow for the box. With the participants pane shown, a width of
    // 1280 gives x = 759, while a width of 500 gives 0.
    int x;
    if (participantsShown)
        x = w > 521 ? w - 521 : 0;
    else
        x = w > kBoxWidth ? w - kBoxWidth : 0;
    // 176 is the box's height plus 15, which leaves a gap under it: at a height of 720 the box
    // starts at 544 and ends 15 pixels above the lower edge.
    const int y = h > 176 ? h - 176 : 0;
    // Both directions must fit. If just one is zero, the box shrinks to nothing instead of being
    // cut off or laid over the rest of the window.
    if (x != 0 && y != 0)
        ResizeVideoWindow(participantsShown ? QStringLiteral("ShowVideoContentInWaitingRoom2") : QStringLiteral("ShowVideoContentInWaitingRoom4"),
                          QRect(x, y, kBoxWidth, kBoxHeight));
    else {
        // The box's least size would keep it at 221 x 161 in a corner it does not fit.
        videoContent->setMinimumSize(0, 0);
        ResizeVideoWindow(participantsShown ? QStringLiteral("ShowVideoContentInWaitingRoom1") : QStringLiteral("ShowVideoContentInWaitingRoom3"),
                          QRect(0, 0, 0, 0));
    }
    ForceShow(videoContent);
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PREVIEW, proxy)) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("We are in a waiting room. so handle selfview ON/OFF"));
        // The box was shown by force just above, so OFF has to hide it again here; DOCK keeps it,
        // and PIP changes nothing.
        handleSelfViewForWaitingRoom(int(proxy.stateId));
    }
}

void ZDCallWindow::RefreshBackgroundImageWidget()
{
    // Without the test on waitingRoom, a resize during a normal call would bring the picture up
    // over the video, as ForceShow does not ask whether it was visible.
    if (!waitingRoom || !waitingRoomImage)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("To ensure the backgroundImageWidget geometry can be updated. we are hiding it and then showing it again when window size changes."));
    ForceHide(waitingRoomImage);
    waitingRoomImage->setGeometry(GetBackgroundImageRect());
    ForceShow(waitingRoomImage);
}

// Acts on DOCK and OFF; with any other state, PIP included, the visibility stays as it is. Callers
// must have their own state settled first, because the events let through at the end can lead back
// into this class.
void ZDCallWindow::handleSelfViewForWaitingRoom(int state)
{
    if (!InWaitingRoom())
        return;
    if (state == ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK) {
        ForceShow(videoContent);
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Showing selfview"));
    } else if (state == ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF) {
        ForceHide(videoContent);
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Hiding Selfview"));
    }
    QCoreApplication::processEvents();
}

// PIP is possible with no visible participant, or with exactly one while no share is viewed; from
// two on it is not. The waiting room overrules all of this.
bool ZDCallWindow::IsPipEnabled()
{
    // An empty name and the marker that ViewShare writes when viewing is turned off both mean that
    // no share is in view.
    const bool noShareViewed = viewedShare.isEmpty() || viewedShare == QStringLiteral("NO-VIEWED-SHARE");
    const int n = visibleParticipants;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Number of visible participants is %1").arg(n));
    bool result = n <= 0 ? true : n == 1 ? noShareViewed : false;
    if (InWaitingRoom())
        result = false;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("PIP enable state is %1").arg(result ? 1 : 0));
    return result;
}

void ZDCallWindow::UpdateSelfViewPipOption()
{
    // Without the floating toolbar nothing happens at all, not even the fall-back from PIP below.
    if (!floatingToolbar)
        return;
    const bool pip = IsPipEnabled();
    if (ZDToolBarButton* button = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_PREVIEW))
        button->EnableState(pip, ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP);
    ZDToolBarButtonProxy proxy;
    // DOCK and OFF stand as chosen; a running PIP alone is replaced. The change goes through
    // SetPreviewMode, so DOCK is stored as well, and PIP does not return by itself once it is
    // possible again.
    if (!pip && GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PREVIEW, proxy) &&
        proxy.stateId == ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP)
        SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK);
}

// Turns a button state into the library's mode: OFF is 0, PIP is 1, DOCK is 2. HandleGetSelfView
// does the reverse, so the two tables must agree.
void ZDCallWindow::SetPreviewMode(unsigned int state)
{
    // Another state (no caller passes one) turns the preview off.
    int mode = 0;
    switch (state) {
    case ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK:
        mode = 2;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Preview turned DOCK"));
        break;
    case ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP:
        mode = 1;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Preview turned PIP"));
        break;
    case ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Preview turned OFF"));
        break;
    default: break;
    }
    // The button and the library take the new state before the waiting room's box is shown or
    // hidden: that lets events through, and what runs then (a re-placing of the box, which reads
    // the button to show or hide it again; a fall-back from PIP) must find the choice made.
    HandleGetSelfView(mode);
    // The bridge frees the request once the library has the mode.
    emit SendRequest(new ZDRequestResponsePreviewMode(mode));
    // Takes the button state, not the mode number, and returns at once outside the waiting room.
    handleSelfViewForWaitingRoom(int(state));
}

// Brings the button's stored proxy, the floating toolbar's button and the "selfView" setting to
// one mode. A mode other than 1 or 2 counts as OFF. No request is sent from here, so it can take
// over a mode without sending it back.
void ZDCallWindow::HandleGetSelfView(int mode)
{
    unsigned int state;
    if (mode == 1) {
        state = ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP;
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("proxy set to PIP"));
    } else if (mode == 2) {
        state = ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK;
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("proxy set to DOCK"));
    } else {
        state = ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF;
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("proxy set to OFF"));
    }
    // The proxy is read before it is written so that its state alone changes and the tip and other
    // fields go back as they were.
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PREVIEW, proxy)) {
        proxy.stateId = state;
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PREVIEW, proxy);
    }
    if (floatingToolbar)
        if (ZDToolBarButton* button = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_PREVIEW))
            button->SetState(state);
    // What is stored is the button state and not the mode number; OnRestoreSelfView reads it as a
    // state.
    ZDSettingsWriteValue(QString(), QStringLiteral("selfView"), int(state));
}

void ZDCallWindow::OnRestoreSelfView()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Restoring self view"));
    const unsigned int fallback = IsPipEnabled() ? ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP : ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK;
    const QVariant stored = ZDSettingsReadValue(QString(), QStringLiteral("selfView"));
    bool ok = false;
    // ok stays false when nothing is stored, so a setting that was never written and one that is
    // not a number both end at the fallback.
    unsigned int state = stored.isValid() ? stored.toUInt(&ok) : fallback;
    if (!ok)
        state = fallback;
    // PIP comes back only while it is possible.
    if (state == ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP)
        state = fallback;
    // SetPreviewMode writes OFF into the setting as well, so the user's choice is put aside in the
    // share state first and comes back when the share mode ends.
    if (singleScreenShareMode) {
        shareState->savedSelfViewState = state;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Saved previous self-view state of %1 for easy recovery as we are in share mode").arg(state));
        state = ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF;
    }
    SetPreviewMode(state);
}

// Serves both directions: with the flag set it puts the choice aside and turns the self view off,
// otherwise it brings the choice back. The caller must therefore change singleScreenShareMode
// before calling.
void ZDCallWindow::HandleSelfViewForShareModeTransitions()
{
    if (singleScreenShareMode) {
        // Starts from OFF, so that a self view which is off already leaves nothing to bring back.
        shareState->savedSelfViewState = ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF;
        ZDToolBarButtonProxy proxy;
        if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PREVIEW, proxy) &&
            proxy.stateId != ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Turning selfview OFF as we are in Singlescreen share mode"));
            // Saved before SetPreviewMode, which overwrites the button's state with OFF.
            shareState->savedSelfViewState = proxy.stateId;
            SetPreviewMode(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF);
        }
        return;
    }
    if (shareState->savedSelfViewState != ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Restoring selfview as we are recovering/exiting Singlescreen share mode"));
        SetPreviewMode(shareState->savedSelfViewState);
        // Back to the "nothing saved" mark, so that a further call outside the mode does not undo
        // what the user has chosen since.
        shareState->savedSelfViewState = ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF;
    }
}

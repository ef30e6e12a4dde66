// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The call window's toolbars: the floating toolbar's buttons, the mute-status toolbar, the
// per-button store that keeps a button's state, tooltip and badge across toolbars and rebuilds,
// placement inside the screen, and show/hide on the library's mouse moves over the video.
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "source/messages/ZDRequestResponseMedia.h"
#include "source/call/ZDCallWindow.h"
#include "source/callwindow/ZDCallWindowToolbarDropDowns.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDMuteStatusToolbar.h"
#include "source/callwindow/ZDToolBarButtonDropDown.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDTranslation.h"

namespace {

// Builds the resource path from a bare file name, so "tb_mic_on_reg.png" becomes
// ":images/toolbar/tb_mic_on_reg.png". The name is read as Latin-1.
QString Image(const char* name) { return QStringLiteral(":images/toolbar/") + QLatin1String(name); }

// Falls back on the primary screen when the point lies on no screen, as the corner of a window
// dragged past the left edge may. With no screen at all the result is a null rectangle, which
// KeepInside takes as a sign to leave the toolbar where it is.
QRect AvailableGeometryAt(const QPoint& point)
{
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Moves rect sideways into the available area: 10 pixels inside the edge it passed.
QRect KeepInside(QRect rect, const QRect& available)
{
    // A rectangle that sticks out only above or below is also returned unmoved, because the tests
    // after this one look at the left and right edges alone.
    if (available.isNull() || available.contains(rect))
        return rect;
    // With the available right edge at 1919 and a toolbar ending at 1950, the shift is -(31 + 10),
    // so it ends at 1909. A toolbar starting at -30 with the available left edge at 0 moves by 40
    // and starts at 10. The right edge is tested first, so a rectangle that passes both edges is
    // lined up with the right one.
    if (rect.right() > available.right())
        rect.translate(-(rect.right() - available.right() + 10), 0);
    else if (rect.left() < available.left())
        rect.translate(available.left() - rect.left() + 10, 0);
    return rect;
}

}  // namespace

// Builds a new floating toolbar but does not show it; PlaceAndShowFloatingToolbar does that.
// OnFloatingToolbarhidden calls this again after the current toolbar hides, so whatever must
// outlive one toolbar has to be handed in here or kept in buttonProxies.
void ZDCallWindow::CreateFloatingToolbar()
{
    // 789 x 59 is also the size GetFloatingToolbarRect falls back on while floatingToolbarWidth
    // and floatingToolbarHeight are zero, so the two places have to change together.
    floatingToolbar = new ZDFloatingToolbar(this, 789, 59, false, false);
    floatingToolbar->setObjectName(QStringLiteral("floatingToolbar"));
    floatingToolbar->SetConferenceStartTime(conferenceStartTime);
    SetupFloatingToolbar();
    // This connection closes the circle: a hide leads to OnFloatingToolbarhidden, which drops this
    // toolbar and builds the next one. The connections end with their sender, so nothing has to be
    // disconnected before a rebuild.
    connect(floatingToolbar.data(), &ZDFloatingToolbar::FloatingToolbarHidden, this, &ZDCallWindow::OnFloatingToolbarhidden);
    connect(floatingToolbar.data(), &ZDFloatingToolbar::ConferenceTimeWidgetChangd, this,
            &ZDCallWindow::OnConfTimeWidgetModeChange);
    connect(floatingToolbar.data(), &ZDFloatingToolbar::FloatingToolbarShown, this, &ZDCallWindow::OnShowFloatingToolbar);
}

// Fills the current toolbar from the window's present mode. Size, lecture mode, presenter,
// customization and audio-only are read here at build time, and a rebuild takes up their new
// values. Buttons are made in their first state; ProcessToolbarButtonProxy then lays the stored
// state over them.
void ZDCallWindow::SetupFloatingToolbar()
{
    if (!floatingToolbar) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL Floating Toolbar encountered while setting up toolbar content"));
        return;
    }
    ZDFloatingToolbar* bar = floatingToolbar;
    // Below 815 x 300 the panes would leave no video: their buttons are disabled.
    const bool large = width() >= 815 && height() >= 300;
    // Makes a button that switches between two states: first is the one it starts in, second is
    // added with its own pair of images. Both share one tooltip until something replaces it. The
    // caller passes the button on to the store itself, after any further setup.
    auto cycling = [&](unsigned int id, unsigned int first, const char* tip, const char* reg, const char* press,
                       unsigned int second, const char* reg2, const char* press2, bool badge) {
        ZDToolBarButton* b = bar->AddButton(id, first, Tr(tip), Image(reg), Image(press));
        b->AddState(second, Image(reg2), Image(press2));
        b->SetCycleStates(true);
        if (badge)
            b->SetBadgePosition(29, 8);
        return b;
    };
    const QColor dividerColour(178, 178, 178, 255);

    // 815 x 300 itself still counts as large. At 814 x 300 the button gets the disabled picture
    // for both its normal and its pressed image, so a click cannot make it look alive; the images
    // of the ON state do not depend on the size.
    ZDToolBarButton* participants =
        cycling(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_OFF,
                "APP_STRINGS_ZUR_CALL_TB_TIP_ATTENDEES", large ? "tb_participants_off_reg.png" : "tb_participants_off_reg_disabled.png",
                large ? "tb_participants_off_press.png" : "tb_participants_off_reg_disabled.png",
                ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_ON, "tb_participants_on_reg.png", "tb_participants_on_press.png", true);
    // This flag comes from the window's size and is not part of the button's record, so it has to
    // be worked out again for each new toolbar.
    participants->setEnabled(large);
    // Has to come after both states are added: the store may select the second state, which the
    // button would not know yet if this ran earlier.
    ProcessToolbarButtonProxy(participants);
    // The raise-hand button and the chat button share this place. Their records are held under
    // separate ids, so the chat button's badge and state survive a lecture in which the button
    // itself is absent.
    if (lectureMode) {
        ZDToolBarButton* hand = cycling(ZD_TB_CALL_WINDOW_BTN_RAISE_HAND, ZD_TB_CALL_WINDOW_BTN_STATE_HAND_DOWN,
                                        "APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_RAISE_HAND", "tb_lecture_hand_off.png",
                                        "tb_lecture_hand_off.png", ZD_TB_CALL_WINDOW_BTN_STATE_HAND_RAISED,
                                        "tb_lecture_hand_on.png", "tb_lecture_hand_on.png", true);
        hand->setEnabled(large);
        ProcessToolbarButtonProxy(hand);
    } else if (ZDCustomizationManager::IsGroupChatEnabled() && !presenter) {
        ZDToolBarButton* chat = cycling(ZD_TB_CALL_WINDOW_BTN_CHAT, ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_OFF,
                                        "APP_STRINGS_ZUR_CALL_SHOW_GROUP_CHAT",
                                        large ? "tb_chat_off_reg.png" : "tb_chat_off_reg_disabled.png",
                                        large ? "tb_chat_off_press.png" : "tb_chat_off_reg_disabled.png",
                                        ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_ON, "tb_chat_on_reg.png", "tb_chat_on_press.png", true);
        chat->setEnabled(large);
        ProcessToolbarButtonProxy(chat);
    }
    bar->AddDivider(1500, 1, dividerColour, true);
    // Collects the buttons that make no sense without video or sharing; the audio-only step near
    // the end disables and hides exactly these.
    QVector<ZDToolBarButton*> videoButtons;
    if (!lectureMode) {
        ZDToolBarButton* layout = cycling(ZD_TB_CALL_WINDOW_BTN_LAYOUT, ZD_TB_CALL_WINDOW_BTN_STATE_LAYOUT_GRID,
                                          "APP_STRINGS_ZUR_CALL_TB_TIP_LAYOUT", "tb_layout_grid_reg.png",
                                          "tb_layout_grid_press.png", ZD_TB_CALL_WINDOW_BTN_STATE_LAYOUT_CENTRAL,
                                          "tb_layout_central_reg.png", "tb_layout_central_press.png", false);
        // The current layout comes with the share state; until then no row is marked.
        layout->AddDropDown(new ZDCallWindowToolbarLayoutDropDown(layout, 1000), true);
        ProcessToolbarButtonProxy(layout);
        videoButtons.append(layout);
    }
    ZDToolBarButton* full = cycling(ZD_TB_CALL_WINDOW_BTN_FULLSCREEN, ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_OFF,
                                    "APP_STRINGS_ZUR_CALL_TB_TIP_FULLSCREEN", "tb_maximize_reg.png", "tb_maximize_press.png",
                                    ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_ON, "tb_restore_reg.png", "tb_restore_press.png",
                                    false);
    ProcessToolbarButtonProxy(full);
    videoButtons.append(full);
    if (!lectureMode && ZDCustomizationManager::IsStartShareEnabled()) {
        // Their share lists come with sharing.
        ZDToolBarButton* share = bar->AddButton(ZD_TB_CALL_WINDOW_BTN_SHARE, ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_OFF,
                                                Tr("APP_STRINGS_ZUR_CALL_TB_TIP_SHARE"), Image("tb_share_off_reg.png"),
                                                Image("tb_share_off_press.png"));
        share->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_ON, Image("tb_share_on_reg.png"), Image("tb_share_on_press.png"));
        ProcessToolbarButtonProxy(share);
        ZDToolBarButton* toggle = bar->AddButton(ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE, ZD_TB_CALL_WINDOW_BTN_STATE_TOGGLE_SHARE_OFF,
                                                 Tr("APP_STRINGS_ZUR_CALL_TB_TIP_SHARE_TOGGLE"),
                                                 Image("tb_toggle_off_reg.png"), Image("tb_toggle_off_press.png"));
        toggle->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_TOGGLE_SHARE_ON, Image("tb_toggle_on_reg.png"),
                         Image("tb_toggle_on_press.png"));
        ProcessToolbarButtonProxy(toggle);
        // Runs once both buttons exist and have been through the store, since it works on the
        // pair.
        AddShareDropDowns(share, toggle, false);
        videoButtons << share << toggle;
    }
    // Three states but two looks: PIP and DOCK use the same pictures, so the button shows whether
    // the self view is on, not which form it has.
    ZDToolBarButton* preview = bar->AddButton(ZD_TB_CALL_WINDOW_BTN_PREVIEW, ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF,
                                              Tr("APP_STRINGS_ZUR_CALL_TB_TIP_PREVIEW"), Image("tb_preview_off_reg.png"),
                                              Image("tb_preview_off_press.png"));
    preview->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP, Image("tb_preview_on_reg.png"), Image("tb_preview_on_press.png"));
    preview->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK, Image("tb_preview_on_reg.png"), Image("tb_preview_on_press.png"));
    preview->SetCycleStates(true);
    ProcessToolbarButtonProxy(preview);
    videoButtons.append(preview);

    bar->AddDivider(1501, 1, dividerColour, true);
    videoButtons.append(AddCameraButton(bar, false));
    ZDToolBarButton* mic = bar->AddButton(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN, ZD_TB_CALL_WINDOW_BTN_STATE_MIC_ON,
                                          Tr("APP_STRINGS_ZUR_CALL_TB_TIP_MIC"), Image("tb_mic_on_reg.png"),
                                          Image("tb_mic_on_press.png"));
    // The two states in which the server has muted the microphone share one picture, also when
    // pressed, so a click gives no visual response there. The user's own mute has a separate
    // pressed image.
    mic->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_USER, Image("tb_mic_user_mute_reg.png"),
                  Image("tb_mic_user_mute_press.png"));
    mic->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_SERVER, Image("tb_mic_remote_disabled.png"),
                  Image("tb_mic_remote_disabled.png"));
    mic->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_USER_AND_SERVER, Image("tb_mic_remote_disabled.png"),
                  Image("tb_mic_remote_disabled.png"));
    mic->AddDropDown(new ZDToolBarButtonDropDownMic(mic), true);
    ProcessToolbarButtonProxy(mic);
    ZDToolBarButton* volume = bar->AddButton(ZD_TB_CALL_WINDOW_BTN_VOLUME, ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_ON,
                                             Tr("APP_STRINGS_ZUR_CALL_TB_TIP_VOLUME"), Image("tb_volume_on_reg.png"),
                                             Image("tb_volume_on_press.png"));
    volume->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_MUTE, Image("tb_volume_mute_reg.png"),
                     Image("tb_volume_mute_press.png"));
    volume->AddDropDown(new ZDToolBarButtonDropDownVolume(volume), true);
    ProcessToolbarButtonProxy(volume);
    bar->AddDivider(1502, 1, dividerColour, true);
    ProcessToolbarButtonProxy(bar->AddButton(ZD_TB_CALL_WINDOW_BTN_CONFIGURATION, ZD_TB_CALL_WINDOW_BTN_STATE_CONFIGURATION,
                                             Tr("APP_STRINGS_ZUR_CALL_TB_TIP_CONFIGURATION"), Image("tb_config_reg.png"),
                                             Image("tb_config_press.png")));
    // Comes after the stored records were applied to these buttons, so nothing restored from the
    // store is laid over the disabled and hidden state.
    if (ZDAudioOnlyMode())
        for (ZDToolBarButton* b : videoButtons) {
            b->setEnabled(false);
            b->hide();
        }
    // The time widget is no button and has no record in the store; its mode is kept in the
    // window's own field and given to the new toolbar here.
    bar->AddConferenceTimeWidget();
    bar->SetConferenceTimeWidgetMode(conferenceTimeWidgetMode);
    ProcessToolbarButtonProxy(bar->AddButton(ZD_TB_CALL_WINDOW_BTN_END_CALL, ZD_TB_CALL_WINDOW_BTN_STATE_END_CALL,
                                             Tr("APP_STRINGS_ZUR_CALL_TB_TIP_END_CONF"), Image("tb_endcall_reg.png"),
                                             Image("tb_endcall_press.png")));
    // Made once per toolbar. A second setup of the same toolbar would connect these again, and one
    // click would then run OnButtonClicked twice.
    connect(bar, &ZDFloatingToolbar::SendDropDownMessage, this, &ZDCallWindow::OnSendDropDownMessage);
    connect(bar, &ZDFloatingToolbar::ButtonClicked, this, &ZDCallWindow::OnButtonClicked);
}

// Builds the mute-status toolbar from the three mute flags and places it, but leaves showing it to
// the caller. It overwrites muteStatusToolbar without looking at the old value, so a caller that
// replaces a toolbar has to release the old one first, as OnMuteStatusToolbarHidden does.
void ZDCallWindow::CreateMuteStatusToolbar()
{
    auto* bar = new ZDMuteStatusToolbar(this, false, true);
    bar->setObjectName(QStringLiteral("muteStatusToolbar"));
    bar->SetupMuteStatusToolbar(micMuted, cameraMuted, speakerMuted);
    // Set before the toolbar is first shown: a flag change on a shown window would make its X
    // window again.
    bar->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint);
    // The rectangle is worked out from the window's present global position and size, so it is
    // right for the moment of building.
    bar->setGeometry(bar->GetMuteStatusToolbarRect(mapToGlobal(QPoint(0, 0)), size()));
    connect(bar, &ZDFloatingToolbar::FloatingToolbarHidden, this, &ZDCallWindow::OnMuteStatusToolbarHidden);
    muteStatusToolbar = bar;
}

// Works in two directions. The first button with a given id writes its starting values into the
// store and is left as it is; a later button with the same id takes its values from the store. So
// a microphone muted by the user stays so: the rebuilt button starts as MIC_ON and is set to the
// recorded MIC_OFF_BY_USER.
void ZDCallWindow::ProcessToolbarButtonProxy(ZDToolBarButton* button)
{
    if (!button) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("NULL button passed."));
        return;
    }
    auto it = buttonProxies.find(button->ButtonId());
    if (it == buttonProxies.end()) {
        ZDToolBarButtonProxy proxy;
        proxy.stateId = button->StateId();
        proxy.toolTip = button->toolTip();
        proxy.badgeCount = button->BadgeCount();
        // Not read from the button: a pane button that is disabled because the window is small
        // still gets a record that says enabled.
        proxy.controlEnabled = true;
        buttonProxies.insert(button->ButtonId(), proxy);
        return;
    }
    button->SetState(it->stateId);
    button->setToolTip(it->toolTip);
    button->SetBadgeCount(it->badgeCount);
    button->SetControlEnabled(it->controlEnabled);
}

// Gives out a copy, so changes reach the buttons only through SetToolbarButtonState. For an
// unknown id it returns false and leaves out untouched, which lets a caller keep its own default.
bool ZDCallWindow::GetToolbarButtonState(unsigned int id, ZDToolBarButtonProxy& out) const
{
    auto it = buttonProxies.constFind(id);
    if (it == buttonProxies.constEnd())
        return false;
    out = *it;
    return true;
}

// Writes a button's values to the store and to the live buttons of the three toolbars listed here.
// To change one value, read the record with GetToolbarButtonState, alter it and pass it back,
// because all four values are overwritten.
bool ZDCallWindow::SetToolbarButtonState(unsigned int id, const ZDToolBarButtonProxy& proxy)
{
    // A record is replaced but not created here. Before a button with this id has been through
    // ProcessToolbarButtonProxy the values are not kept, and the result is false.
    const bool held = buttonProxies.contains(id);
    if (held)
        buttonProxies[id] = proxy;
    // The cast gives the list a single element type. A toolbar that does not exist, or one without
    // this button, is passed over.
    for (ZDFloatingToolbar* bar : {floatingToolbar.data(), lectureStatusToolbar.data(),
                                   static_cast<ZDFloatingToolbar*>(muteStatusToolbar.data())}) {
        ZDToolBarButton* button = bar ? bar->GetButton(id) : nullptr;
        if (!button)
            continue;
        button->SetState(proxy.stateId);
        button->SetBadgeCount(proxy.badgeCount);
        button->setToolTip(proxy.toolTip);
        button->SetControlEnabled(proxy.controlEnabled);
    }
    return held;
}

// Centres the toolbar in the window's width, 28 pixels above its lower edge, in global
// coordinates. A window at (100, 100) of 880 x 703 with a 789 x 59 toolbar gives x = 100 + 440 -
// 394 = 146 and y = 100 + 703 - 59 - 28 = 716.
QRect ZDCallWindow::GetFloatingToolbarRect()
{
    // In lecture mode the width is fixed at 617, whatever floatingToolbarWidth holds; otherwise
    // zero means not set and gives 789.
    const int w = lectureMode ? 617 : (floatingToolbarWidth ? floatingToolbarWidth : 789);
    const int h = floatingToolbarHeight ? floatingToolbarHeight : 59;
    const QPoint global = mapToGlobal(QPoint(0, 0));
    const QRect rect(global.x() + width() / 2 - w / 2, global.y() + height() - h - 28, w, h);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("{F-BAR} window at (%1, %2) %3x%4, toolbar %5x%6")
                             .arg(global.x())
                             .arg(global.y())
                             .arg(width())
                             .arg(height())
                             .arg(w)
                             .arg(h));
    // The screen is the one under the window's upper left corner. For a window that spans two
    // screens the toolbar is held inside that screen, even if most of the window is on the other.
    return KeepInside(rect, AvailableGeometryAt(global));
}

void ZDCallWindow::PlaceAndShowFloatingToolbar(int seconds)
{
    // A timer or an activation that comes due after the window went (End Call) shows nothing.
    if (IsMinimized() || !floatingToolbar || !isVisible() || conferenceState == ZD_CONFERENCE_ACTIVE_STATE_NONE)
        return;
    // Placed again at each show, before it becomes visible, because the window may have moved or
    // changed size since the last time.
    floatingToolbar->setGeometry(GetFloatingToolbarRect());
    floatingToolbar->ShowToolbar(true, seconds);
}

void ZDCallWindow::ShowFloatingToolbar() { PlaceAndShowFloatingToolbar(5); }

// While a screen-share toolbar exists the floating toolbar is not brought up from here.
void ZDCallWindow::OnShowFloatingToolbar()
{
    if (!floatingToolbar || IsMinimized())
        return;
    if (!screenShareToolbar)
        PlaceAndShowFloatingToolbar(5);
}

// Shows or hides the floating toolbar by where the pointer is. The event's own content is not
// used: the position comes from QCursor, in the same global coordinates as the rectangle it is
// compared with.
void ZDCallWindow::OnVideoMouseMove(ZDRequestResponseVideoWidgetMouseEvent*)
{
    // The library reports every move. A hidden toolbar comes with the first one, so that a quick
    // move brings it; while it is shown, one move in twenty is enough to follow the pointer out.
    const bool shown = floatingToolbar && floatingToolbar->IsShown();
    // While the toolbar is shown, moves 1 to 19 end here and the 20th goes on and resets the
    // counter. While it is hidden the counter is not touched by this test, as shown is checked
    // first.
    if (shown && ++mouseMoveCounter < 20)
        return;
    mouseMoveCounter = 0;
    // In the waiting room the video is only a small box, so the whole window counts as the area
    // that brings the toolbar.
    QWidget* area = (lectureMode && waitingRoom) ? static_cast<QWidget*>(this) : videoContent;
    QRect active(area->mapToGlobal(QPoint(0, 0)), area->size());
    // Leaves out a 10 pixel margin at the left, top and right but none at the bottom, where the
    // toolbar sits. An 880 x 703 area at (0, 0) is active from x 10 to 869 and from y 10 to 702.
    active.adjust(10, 10, -10, 0);
    const QPoint pointer = QCursor::pos();
    QWidget* under = QApplication::widgetAt(pointer);
    const bool insideWindow = under && isAncestorOf(under);
    const bool inVideo = active.contains(pointer);
    // Showing and hiding are not opposites. To show, the pointer has to be in the video and over
    // this window, and the window has to be the active one. To hide, it has to be outside the
    // video, off the window and off the toolbar with its children, so a move to a side pane or
    // onto the toolbar leaves it up.
    if (!singleScreenShareMode && floatingToolbar && !floatingToolbar->IsShown() && inVideo && insideWindow &&
        QApplication::activeWindow() == this)
        PlaceAndShowFloatingToolbar(4);
    else if (floatingToolbar && floatingToolbar->IsShown() && !inVideo && !insideWindow &&
             !(under && (under == floatingToolbar || floatingToolbar->isAncestorOf(under))))
        floatingToolbar->HideToolbar(false);
}

void ZDCallWindow::CloseToolbarDropDowns(int reason)
{
    // Only the library's click in the video (reason 1) closes them.
    if (reason != 1 || !floatingToolbar)
        return;
    // findChildren searches at any depth, so buttons inside nested layout widgets are found too.
    for (ZDToolBarButton* button : floatingToolbar->findChildren<ZDToolBarButton*>())
        if (button->DropDownShown())
            button->HideDropDown();
}

// Rebuilding on hide is how a changed mode gets into the toolbar: the next one is filled from the
// present lecture mode, size and customization, while button states come back from the store. A
// direct call has no sender and rebuilds nothing.
void ZDCallWindow::OnFloatingToolbarhidden()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("FTB: Got to OnFloatingToolbarhidden"));
    // Only the window's current floating toolbar is rebuilt (a screen-share toolbar that hid
    // reports here too).
    if (sender() && sender() == floatingToolbar.data()) {
        // The toolbar is still inside its own signal here, so it must not be deleted at once;
        // deleteLater waits for the event loop.
        floatingToolbar->deleteLater();
        floatingToolbar = nullptr;
        CreateFloatingToolbar();
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("FTB: Done with OnFloatingToolbarhidden"));
}

void ZDCallWindow::OnLectureStatusToolbarHidden()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("FTB: Got to OnLectureStatusToolbarHidden"));
    // Only the window's current lecture-status toolbar is rebuilt; it stays hidden until shown.
    if (lectureStatusToolbar && sender() == lectureStatusToolbar.data()) {
        // deleteLater for the same reason as in OnFloatingToolbarhidden: the sender is still
        // running its signal.
        lectureStatusToolbar->deleteLater();
        lectureStatusToolbar = nullptr;
        CreateLectureStatusToolbar();
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("FTB: Done with OnLectureStatusToolbarHidden"));
}

// Unlike the two handlers before it, this one does not check the sender, and it shows the new
// toolbar at once. The mute status therefore comes back after a hide, rebuilt from the current
// mute flags, unless the window is minimized.
void ZDCallWindow::OnMuteStatusToolbarHidden()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("MTB: Got to OnMuteStatusToolbarHidden"));
    if (muteStatusToolbar)
        muteStatusToolbar->deleteLater();
    muteStatusToolbar = nullptr;
    CreateMuteStatusToolbar();
    if (!IsMinimized())
        muteStatusToolbar->ShowToolbar(true, 0);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("MTB: Done with OnMuteStatusToolbarHidden"));
}

void ZDCallWindow::OnFloatingToolbarEndSuspension()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Flaoting toolbar unsuspended"));
    // OnVideoMouseMove brings the toolbar up only over the active window, so activation is asked
    // for here.
    activateWindow();
}

// Makes the camera button for a floating toolbar or, with screenShareMode, in the variant with
// other pictures. Both use the same id and so the same record: a camera switched off on one
// appears switched off on the other. The button is returned so that the caller can group it with
// the video buttons.
ZDToolBarButton* ZDCallWindow::AddCameraButton(ZDFloatingToolbar* bar, bool screenShareMode)
{
    ZDToolBarButton* camera = bar->AddButton(ZD_TB_CALL_WINDOW_BTN_CAMERA, ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_ON,
                                             Tr("APP_STRINGS_ZUR_CALL_TB_TIP_CAMERA"), Image("tb_camera_on_reg.png"),
                                             Image("tb_camera_on_press.png"));
    camera->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_USER, Image("tb_camera_useroff_reg.png"),
                     Image("tb_camera_useroff_press.png"));
    // The screen-share pictures tell the server's off from the off by user and server, and have
    // pressed images. The other set uses one disabled picture for both states.
    if (screenShareMode) {
        camera->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_SERVER, Image("tb_camera_serveroff_reg.png"),
                         Image("tb_camera_serveroff_press.png"));
        camera->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_USER_AND_SERVER,
                         Image("tb_camera_userserveroff_reg.png"), Image("tb_camera_userserveroff_press.png"));
    } else {
        camera->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_SERVER, Image("tb_camera_remote_disabled.png"),
                         Image("tb_camera_remote_disabled.png"));
        camera->AddState(ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_USER_AND_SERVER,
                         Image("tb_camera_remote_disabled.png"), Image("tb_camera_remote_disabled.png"));
    }
    // Last, because the recorded state may be one of those just added.
    ProcessToolbarButtonProxy(camera);
    return camera;
}

// The call window's own rules in the application-wide event filter, its close (a close by the
// user leaves the conference and hides the window; the application's close quits 4000 ms later),
// the layout reading asked for when the window is minimised or restored, and the language change.
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QTimer>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/call/ZDCallWindow.h"
#include "source/call/ZDCallWindowShareState.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

namespace {

// Whether widget is root or lies under it, across window boundaries (a toolbar's drop-down is a
// window of its own under its button).
bool IsWithin(const QWidget* widget, const QWidget* root)
{
    for (; widget && root; widget = widget->parentWidget())
        if (widget == root)
            return true;
    return false;
}

}  // namespace

void ZDCallWindow::ApplyEventFilterRules(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ApplicationDeactivate:
        // Keys Qt sees went to its own windows: a Control held over the video was released
        // elsewhere or never mattered.
        videoControlHeld = false;
        break;
    case QEvent::MouseMove:
        if (lectureMode && waitingRoom) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OnMouseMove in a waiting Room."));
            OnVideoMouseMove(nullptr);
        }
        break;
    case QEvent::NonClientAreaMouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
        if (floatingToolbar && floatingToolbar->IsShown())
            floatingToolbar->HideToolbar(false);
        break;
    case QEvent::FocusOut:
    case QEvent::Leave:
        if (!floatingToolbar || !floatingToolbar->IsShown() || pointerCheckQueued)
            break;
        pointerCheckQueued = true;
        QMetaObject::invokeMethod(this, &ZDCallWindow::HideToolbarsAwayFromPointer, Qt::QueuedConnection);
        break;
    case QEvent::ApplicationActivate:
        if (!hiddenForConfiguration && !singleScreenShareMode)
            QTimer::singleShot(250, this, &ZDCallWindow::OnShowFloatingToolbar);
        break;
    case QEvent::WindowStateChange:
        if (watched != this)
            break;
        if (!IsMinimized() && muteStatusToolbar && !muteStatusToolbar->isVisible())
            muteStatusToolbar->ShowToolbar(true, 0);
        // Minimised or back: the layout answer decides whether the video is suspended.
        if (conferenceState == ZD_CONFERENCE_ACTIVE_STATE_TRUE &&
            (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) !=
                (windowState() & Qt::WindowMinimized))
            emit SendRequest(new ZDRequestResponseConferenceLayout(4));
        break;
    default: break;
    }
}

void ZDCallWindow::HideToolbarsAwayFromPointer()
{
    pointerCheckQueued = false;
    if (!floatingToolbar || !floatingToolbar->IsShown())
        return;
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    const bool overWindow = IsWithin(under, this);
    if (!overWindow && !IsWithin(under, floatingToolbar))
        floatingToolbar->HideToolbar(false);
    if (lectureStatusToolbar && lectureStatusToolbar->IsShown() && !overWindow && !IsWithin(under, lectureStatusToolbar))
        lectureStatusToolbar->HideToolbar(false);
}

void ZDCallWindow::closeEvent(QCloseEvent* event)
{
    if (!event->spontaneous()) {
        // The application closes its windows: it quits once the leave has had its time.
        for (QPointer<ZDFloatingToolbar>* bar : {&floatingToolbar, &screenShareToolbar})
            if (*bar)
                (*bar)->HideToolbar(false);
        HideAndDeleteLater(floatingToolbar, false);
        HideAndDeleteLater(screenShareToolbar, false);
        HideAndDeleteLater(lectureStatusToolbar, false);
        QPointer<ZDFloatingToolbar> mute(muteStatusToolbar.data());
        HideAndDeleteLater(mute, false);
        muteStatusToolbar = nullptr;
        if (!quitTimer->isActive() && !applicationQuitting)
            quitTimer->start();
        applicationQuitting = true;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Closing Conference Window"));
    if (conferenceState != ZD_CONFERENCE_ACTIVE_STATE_NONE && !leaveRequested)
        EndConference(false);
    leaveRequested = false;
    // Qt never closes this window: it hides, and the controller replaces it after the leave.
    event->ignore();
    QTimer::singleShot(100, this, &QWidget::hide);
}

void ZDCallWindow::hideEvent(QHideEvent* event)
{
    ZDControlledWindowWidget::hideEvent(event);
    // Only a hide of the window itself, not a minimisation (the window system's, spontaneous).
    if (event->spontaneous())
        return;
    for (QPointer<ZDFloatingToolbar>* bar : {&floatingToolbar, &lectureStatusToolbar})
        if (*bar && (*bar)->isVisible())
            (*bar)->HideToolbar(false);
    // Its hidden signal would make and show a new one: hidden as it is for the configuration.
    if (muteStatusToolbar)
        muteStatusToolbar->hide();
}

void ZDCallWindow::LocalizeUI()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Localizing: Language changed!"));
    setWindowTitle(Tr("ZivraDesktop\u2122 - In Call"));
    for (const char* name : {"attendees_search"})
        if (QWidget* box = findChild<QWidget*>(QLatin1String(name)))
            box->setToolTip(Tr("APP_STRINGS_ZUR_SEARCH_FOR_PARTICIPANTS"));
    attendeesLabel->setText(QStringLiteral("Participants: 0"));
    const struct
    {
        unsigned int id;
        const char* key;
    } tips[] = {{ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, "APP_STRINGS_ZUR_CALL_TB_TIP_ATTENDEES"},
                {ZD_TB_CALL_WINDOW_BTN_LAYOUT, "APP_STRINGS_ZUR_CALL_TB_TIP_LAYOUT"},
                {ZD_TB_CALL_WINDOW_BTN_FULLSCREEN, "APP_STRINGS_ZUR_CALL_TB_TIP_FULLSCREEN"},
                {ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE, "APP_STRINGS_ZUR_CALL_TB_TIP_SHARE_TOGGLE"},
                {ZD_TB_CALL_WINDOW_BTN_SHARE, "APP_STRINGS_ZUR_CALL_TB_TIP_SHARE"},
                {ZD_TB_CALL_WINDOW_BTN_PREVIEW, "APP_STRINGS_ZUR_CALL_TB_TIP_PREVIEW"},
                {ZD_TB_CALL_WINDOW_BTN_VOLUME, "APP_STRINGS_ZUR_CALL_TB_TIP_VOLUME"},
                {ZD_TB_CALL_WINDOW_BTN_MIC_GAIN, "APP_STRINGS_ZUR_CALL_TB_TIP_MIC"},
                {ZD_TB_CALL_WINDOW_BTN_CAMERA, "APP_STRINGS_ZUR_CALL_TB_TIP_CAMERA"},
                {ZD_TB_CALL_WINDOW_BTN_CONFIGURATION, "APP_STRINGS_ZUR_CALL_TB_TIP_CONFIGURATION"},
                {ZD_TB_CALL_WINDOW_BTN_END_CALL, "APP_STRINGS_ZUR_CALL_TB_TIP_END_CONF"},
                {20000, "APP_STRINGS_ZUR_CLICK_TOGGLE_CONFERENCE_TIME_CLOCK"},
                {ZD_TB_CALL_WINDOW_BTN_CHAT, "APP_STRINGS_ZUR_CALL_SHOW_GROUP_CHAT"}};
    for (const auto& tip : tips) {
        ZDToolBarButtonProxy proxy;
        if (!GetToolbarButtonState(tip.id, proxy))
            continue;
        proxy.toolTip = Tr(tip.key);
        SetToolbarButtonState(tip.id, proxy);
    }
    setWindowTitle(windowTitleText.isEmpty() ? Tr("ZivraDesktop\u2122 - In Call") : windowTitleText);
    // Toolbars are built again in the new language; the old ones go (never reused).
    if (floatingToolbar) {
        HideAndDeleteLater(floatingToolbar, false);
        CreateFloatingToolbar();
    }
    secureWidget->setToolTip(Tr("APP_STRINGS_CASWST_USING_SECURE_CONNECTION"));
    recordingWidget->setToolTip(Tr("APP_STRINGS_MWBT_CONFERENCE_RECORDING"));
    webcastWidget->setToolTip(Tr("APP_STRINGS_MWBT_CONFERENCE_WEBCASTING"));
    alertWidget->setToolTip(Tr("APP_STRINGS_ZUR_CALL_CLICK_FOR_ACTIVE_ALARMS"));
    if (QLabel* chat = findChild<QLabel*>(QStringLiteral("groupChatLabel")))
        chat->setText(Tr("APP_STRINGS_ZUR_GROUP_CHAT"));
    attendeesLabel->setText(Tr("APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM") + QString::number(ParticipantCount()));
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Participant count label: %1").arg(attendeesLabel->text()));
    for (const char* name : {"attendeeSearchBar", "inviteeSearchBar"}) {
        auto* bar = findChild<ZDSearchBarControl*>(QLatin1String(name));
        if (!bar)
            continue;
        const char* key = QByteArray(name) == "attendeeSearchBar" ? "APP_STRINGS_ZUR_SEARCH_FOR_PARTICIPANTS"
                                                                   : "APP_STRINGS_ZUR_SEARCH_FOR_CONTACTS";
        bar->setPlaceholderText(Tr(key));
        bar->setToolTip(Tr(key));
    }
    if (auto* box = findChild<QWidget*>(QStringLiteral("ChatBox")))
        box->setProperty("placeholderText", Tr("APP_STRINGS_ZUR_CALL_CHAT_SAY_SOMETHING"));
    const struct
    {
        const char* name;
        const char* key;
    } buttons[] = {{"DTMFButton", "APP_STRINGS_ZUR_CALL_DTMF"},
                   {"emailButton", "APP_STRINGS_ZUR_EMAIL_INVITE_TO_THIS_CONF"},
                   {"InviteButton", "APP_STRINGS_ZUR_INVITE_OTHERS_TO_THIS_CONF"}};
    for (const auto& b : buttons)
        if (QWidget* w = findChild<QWidget*>(QLatin1String(b.name)))
            w->setToolTip(Tr(b.key));
}

void ZDCallWindow::OnInviteesSearchBarTextChangedInstantly(QString text)
{
    // Two letters find too much to ask at once: the search waits for a pause in the typing.
    if (text.size() == 2)
        RestartDelayTimer(5000);
    else if (text.size() >= 3)
        RestartDelayTimer(500);
}

void ZDCallWindow::OnInviteesSearchBarTextChanged()
{
    if (auto* bar = findChild<ZDSearchBarControl*>(QStringLiteral("inviteeSearchBar")))
        SearchInvitees(bar->text());
}

void ZDCallWindow::HandleDelayedAndFiltered() { OnInviteesSearchBarTextChanged(); }

void ZDCallWindow::SearchInvitees(const QString& text)
{
    auto* bar = findChild<ZDSearchBarControl*>(QStringLiteral("inviteeSearchBar"));
    if (text.trimmed().isEmpty()) {
        if (bar)
            bar->AnimateResults(false);
        return;
    }
    if (bar)
        bar->AnimateResults(true);
    auto* search = new ZDRequestResponseContactSearch;
    search->searchText = text;
    search->callWindow = true;
    inviteeSearchId = search->GetId();
    emit SendRequest(search);
}

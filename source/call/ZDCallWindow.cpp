// The call window's form, construction, second-stage set-up, window events and destruction.
#include "source/call/ZDCallWindow.h"
#include "source/callstatus/ZDCallWindowAlarmsListWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "source/messages/ZDRequestResponse.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDMuteStatusToolbar.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/lists/ZDControlsListView.h"
#include "source/os/ZDDesktopHelpers.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

namespace {

// The object name is part of the contract, not decoration: the constructor finds the status bar
// boxes again by the names given here, and a renamed box would leave its indicator without a
// parent. The new widget belongs to its parent, which deletes it.
QWidget* Child(QWidget* parent, const char* name)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Builds an image button at a fixed place in its parent's coordinates. Without a normal image
// SetImages is not called at all, so tap counts only when normal is given too.
ZDImageButton* Button(QWidget* parent, const char* name, const QRect& rect, const char* normal = nullptr,
                      const char* tap = nullptr)
{
    auto* button = new ZDImageButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(rect);
    button->setAccessibleName(QStringLiteral("captionCloseButton"));
    button->setText(QString());
    if (normal)
        button->SetImages(QLatin1String(normal), QLatin1String(tap));
    return button;
}

// The rectangle matters only where no layout manages the label. The group-chat label passes an
// empty one because its row places it.
QLabel* Label(QWidget* parent, const char* name, const QRect& rect, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(rect);
    return label;
}

// A box of fixed width in a row whose height follows the row.
void FixedWidth(QWidget* widget, int width)
{
    // Fixed keeps the row from stretching the box, and the maximum is what opens or closes it: the
    // participants and chat panes are built with 0 and so take no room until someone raises it.
    widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    widget->setMaximumWidth(width);
}

}  // namespace

// The order of the steps counts. BuildForm comes first because the indicators are put into boxes
// it creates and the loop near the end walks the speaker buttons it collects. SetupPanes comes
// last, when the form, the timers, the indicators and the shortcuts all exist.
ZDCallWindow::ZDCallWindow(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    BuildForm();
    InitializeSharing(controller);

    // MakeTimer only configures a timer; none of them runs yet. The second argument separates the
    // single-shot timers, which wait for one event (a failure, the end of a resize, the end of a
    // move), from the repeating ones.
    conferenceFailsTimer = MakeTimer(30000, false, &ZDCallWindow::OnActiveConferenceFails);
    delayedResizeTimer = MakeTimer(5, false, &ZDCallWindow::OnDelayedResize);
    echoCheckTimer = MakeTimer(30000, true, &ZDCallWindow::OnCheckAECAndGain);
    activeUsersTimer = MakeTimer(500, true, &ZDCallWindow::OnRequestActiveUsersAudioTimeout);
    topWindowMonitor = MakeTimer(5000, true, &ZDCallWindow::OnMonitorTopWindow);
    moveWindowTimer = MakeTimer(2000, false, &ZDCallWindow::OnMoveWindowTimerTimeout);

    // The indicators of the status bar; the alarm one blinks and opens the alarms list.
    auto indicator = [this](const char* container, const char* image, const char* tip, int blink) {
        // The box is looked up by the name BuildForm gave it, so the names passed below must match
        // the list used for the status bar there.
        QWidget* box = findChild<QWidget*>(QLatin1String(container));
        auto* widget = new ZDCallWindowWidget(QLatin1String(image), Tr(tip), box, blink, false);
        // The suffix keeps the indicator apart from its box in searches by name: the box is
        // "secure", the indicator in it "secureIndicator".
        widget->setObjectName(QLatin1String(container) + QStringLiteral("Indicator"));
        // Fills the box exactly, which BuildForm fixes at 18 by 18.
        widget->setGeometry(0, 0, 18, 18);
        // Off until the conference says otherwise.
        widget->hide();
        return widget;
    };
    secureWidget = indicator("secure", ":images/call_icon_secure_small.png", "APP_STRINGS_CASWST_USING_SECURE_CONNECTION", 0);
    recordingWidget =
        indicator("recording", ":images/call_icon_recording_small.png", "APP_STRINGS_MWBT_CONFERENCE_RECORDING", 0);
    webcastWidget =
        indicator("webcast", ":images/call_icon_webcasting_small.png", "APP_STRINGS_MWBT_CONFERENCE_WEBCASTING", 0);
    // The last argument is the blink setting: 400 here, 0 for the three indicators that stay
    // steady.
    alertWidget = indicator("alert", ":images/call_icon_alarm_red.png", "APP_STRINGS_ZUR_CALL_CLICK_FOR_ACTIVE_ALARMS", 400);
    connect(alertWidget, &ZDCallWindowWidget::Clicked, this, &ZDCallWindow::OnAlarmWidgetClick);

    // The alarms list: a drop-down of its own, without a parent, filled from the last alarm
    // report when it opens.
    auto* list = new ZDCallWindowAlarmsListWidget(nullptr);
    list->setObjectName(QStringLiteral("alarmsList"));
    list->hide();
    // With no parent to delete it, the list lives until the destructor deletes it through this
    // member.
    alarmsList = list;

    connect(this, &ZDCallWindow::UpdateAutoAdjustMicrophoneLevel, this, &ZDCallWindow::OnUpdateAutoAdjustMicrophoneLevel);
    // Ctrl+W (Command-W on a Mac keyboard) leaves the conference as the end-call button does;
    // once the leave is asked for, a second press sends nothing.
    auto* leave = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    leave->setObjectName(QStringLiteral("leaveShortcut"));
    // A window shortcut fires only while this window is the active one, so the same keys in
    // another window of the program are left alone. Keys pressed over the video area come by
    // OnVideoWindowKey instead.
    leave->setContext(Qt::WindowShortcut);
    connect(leave, &QShortcut::activated, this, &ZDCallWindow::LeaveByCtrlW);
    // F11 switches full screen and Esc leaves it, as the full-screen button does. Esc is taken
    // only while in full screen (ActivateFullScreen enables it), so it reaches the form else.
    auto* fullScreenKey = new QShortcut(QKeySequence(Qt::Key_F11), this);
    fullScreenKey->setObjectName(QStringLiteral("fullScreenShortcut"));
    fullScreenKey->setContext(Qt::WindowShortcut);
    // The state is read when the key is pressed, not when the connection is made, so each press
    // asks for the opposite of the state at that moment.
    connect(fullScreenKey, &QShortcut::activated, this, [this] { SetFullScreenByKey(!fullScreen); });
    auto* leaveFullScreenKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    leaveFullScreenKey->setObjectName(QStringLiteral("leaveFullScreenShortcut"));
    leaveFullScreenKey->setContext(Qt::WindowShortcut);
    leaveFullScreenKey->setEnabled(false);
    connect(leaveFullScreenKey, &QShortcut::activated, this, [this] { SetFullScreenByKey(false); });
    // Ctrl+Q quits as in the sign-in window; the controller leaves the conference on its way.
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quitKey->setObjectName(QStringLiteral("quitShortcut"));
    quitKey->setContext(Qt::WindowShortcut);
    connect(quitKey, &QShortcut::activated, this, &ZDCallWindow::QuitRequested);
    // From here on eventFilter sees the events of every object in the application's main thread,
    // not just this window's, so whatever it does must be cheap. The destructor takes the filter
    // off again.
    qApp->installEventFilter(this);
    setObjectName(QStringLiteral("ZDCallWindow"));

    displayRequiredTimer = MakeTimer(59000, true, &ZDCallWindow::OndisplayRequiredTimeout);

    waitingRoomImage = new ZDImageWidget(this);
    waitingRoomImage->setObjectName(QStringLiteral("waitingRoomImage"));
    waitingRoomImage->setEnabled(false);
    waitingRoomImage->hide();
    for (ZDImageButton* button : activeSpeakerButtons)
        button->hide();
    SetupPanes();
}

// Shared by the Ctrl+W shortcut and by OnVideoWindowKey, so both ways of pressing the keys pass
// the same checks. Outside a conference, or once leaving is under way, it does nothing.
void ZDCallWindow::LeaveByCtrlW()
{
    // Cleared before the checks, even when the press is then ignored. If the release of Control
    // were never reported, a flag left set would make a later plain W over the video count as
    // Ctrl+W. The next Control press sets it again.
    videoControlHeld = false;
    if (conferenceState == ZD_CONFERENCE_ACTIVE_STATE_NONE || leaveRequested)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Leaving the conference by Ctrl+W"));
    OnCommandWClicked();
}

// Takes the wanted state instead of toggling, so asking for the state already in force does
// nothing. That matters for Esc from the video area, which arrives here even outside full screen,
// where the Esc shortcut is disabled.
void ZDCallWindow::SetFullScreenByKey(bool on)
{
    if (conferenceState == ZD_CONFERENCE_ACTIVE_STATE_NONE || !isVisible() || on == fullScreen)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Full screen %1 by the keyboard").arg(on ? QStringLiteral("on") : QStringLiteral("off")));
    // Goes through the toolbar's own button handler, so the keyboard and the button cannot drift
    // apart. The fullScreen flag is not touched here.
    OnButtonClicked(ZD_TB_CALL_WINDOW_BTN_FULLSCREEN,
                    on ? ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_ON : ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_OFF);
}

// Gives keys reported for the video area the same effect as the constructor's shortcuts. No
// modifier comes with a key, so Control is tracked by its own presses and releases: Control down
// sets videoControlHeld, then W down leaves the conference, while W down alone does nothing.
void ZDCallWindow::OnVideoWindowKey(int key, bool down)
{
    // Virtual-key codes, as the library reports them.
    constexpr int kControl = 0x11;
    constexpr int kEscape = 0x1B;
    constexpr int kQ = 0x51;
    constexpr int kW = 0x57;
    constexpr int kF11 = 0x7A;
    // Handled before the visibility check, so a release of Control that arrives while the window
    // is hidden is still recorded.
    if (key == kControl) {
        videoControlHeld = down;
        return;
    }
    // Only presses act. Without this test the release of F11 would undo what its press had just
    // done.
    if (!down || !isVisible())
        return;
    if (key == kW && videoControlHeld)
        LeaveByCtrlW();
    else if (key == kQ && videoControlHeld)
        emit QuitRequested();
    else if (key == kEscape)
        SetFullScreenByKey(false);
    else if (key == kF11)
        SetFullScreenByKey(!fullScreen);
}

// Returns a configured but stopped timer. It has no Qt parent on purpose: the shared pointer is
// its one owner, and a parent would try to delete it a second time. The window is the receiver of
// the connection, so no slot is called once the window is gone.
QSharedPointer<QTimer> ZDCallWindow::MakeTimer(int interval, bool repeating, void (ZDCallWindow::*slot)())
{
    QSharedPointer<QTimer> timer(new QTimer);
    timer->setInterval(interval);
    timer->setSingleShot(!repeating);
    connect(timer.data(), &QTimer::timeout, this, slot);
    return timer;
}

// Builds the widget tree: the main content above the status bar, and within the main content, from
// left to right, the participants pane, the video area and the chat pane. Widgets belong to their
// parents; the members set here are only shortcuts to those used later. It is meant to run once,
// from the constructor.
void ZDCallWindow::BuildForm()
{
    resize(880, 703);
    setMinimumSize(155, 140);
    setWindowTitle(Tr("ZivraDesktop\u2122 - In Call"));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    mainContent = Child(this, "MainContent");
    auto* horizontalLayout = new QHBoxLayout(mainContent);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addWidget(mainContent);

    // The participants pane and the invitee search, side by side, closed until opened.
    attendees = Child(mainContent, "Attendees");
    FixedWidth(attendees, 0);
    attendees->setStyleSheet(QStringLiteral("background-color:none"));
    horizontalLayout->addWidget(attendees);
    QWidget* attendeeSearch = Child(attendees, "AttendeeSearch");
    // The two halves of the pane are placed by hand, not by a layout. This one covers x 0 to 299
    // and the invitee search starts at 301, so a pane 300 wide shows only this one. The height of
    // 600 is a starting value; resizeEvent has the pane heights updated.
    attendeeSearch->setGeometry(0, 0, 300, 600);
    auto* searchLayout = new QVBoxLayout(attendeeSearch);
    searchLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    searchLayout->setSpacing(3);
    searchLayout->setContentsMargins(5, 5, 5, 5);
    QWidget* searchBox = Child(attendeeSearch, "attendees_search");
    searchBox->setFixedHeight(80);
    searchBox->setToolTip(Tr("APP_STRINGS_ZUR_SEARCH_FOR_PARTICIPANTS"));
    searchLayout->addWidget(searchBox);
    auto* attendeeSearchBar = new ZDSearchBarControl(searchBox);
    attendeeSearchBar->setObjectName(QStringLiteral("attendeeSearchBar"));
    attendeeSearchBar->setGeometry(6, 4, 215, 32);
    attendeeSearchBar->setPlaceholderText(Tr("APP_STRINGS_ZUR_SEARCH_FOR_PARTICIPANTS"));
    // Focus comes by click only, so neither tabbing through the window nor opening it puts the
    // cursor in the search field.
    attendeeSearchBar->setFocusPolicy(Qt::ClickFocus);
    Button(searchBox, "emailButton", QRect(224, 4, 32, 32), ":/images/CallWindow/btn_email.png",
           ":/images/CallWindow/btn_email_tap.png")
        ->setToolTip(Tr("APP_STRINGS_ZUR_EMAIL_INVITE_TO_THIS_CONF"));
    Button(searchBox, "InviteButton", QRect(258, 4, 32, 32), ":/images/CallWindow/btn_add.png",
           ":/images/CallWindow/btn_add_tap.png")
        ->setToolTip(Tr("APP_STRINGS_ZUR_INVITE_OTHERS_TO_THIS_CONF"));
    attendeesLabel = Label(searchBox, "AttendeesLabel", QRect(14, 52, 137, 20), QStringLiteral("Participants: 0"));
    QWidget* listPane = Child(attendeeSearch, "attendees_list_pane");
    auto* listLayout = new QVBoxLayout(listPane);
    listLayout->setObjectName(QStringLiteral("verticalLayout_4"));
    listLayout->setSpacing(0);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto* attendeesList = new ZDControlsListView(listPane);
    attendeesList->setObjectName(QStringLiteral("AttendeesList"));
    attendeesList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Set on the viewport because that is the widget of a scrolling view that receives the mouse.
    // With tracking on, moves are reported even when no button is held, which hover effects on the
    // rows depend on.
    attendeesList->viewport()->setAttribute(Qt::WA_Hover);
    attendeesList->viewport()->setAttribute(Qt::WA_MouseTracking);
    listLayout->addWidget(attendeesList);
    searchLayout->addWidget(listPane);
    QWidget* status = Child(attendeeSearch, "attendees_status");
    status->setFixedHeight(112);
    searchLayout->addWidget(status);
    Button(status, "LockRoomButton", QRect(8, 4, 20, 20), ":/images/btn_lock_off.png", ":/images/btn_lock_off.png")
        ->setToolTip(Tr("APP_STRINGS_ZUR_LOCK_ROOM"));
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Conference is Unlocked"));
    Button(status, "DTMFButton", QRect(29, 4, 43, 20), ":/images/attendee_dtmf.png", ":/images/attendee_dtmf_press.png")
        ->setToolTip(Tr("APP_STRINGS_ZUR_CALL_DTMF"));
    manageButton = Button(status, "ManageButton", QRect(73, 4, 20, 20), ":/images/control_meeting.png",
                          ":/images/control_meeting_press.png");
    manageButton->setToolTip(Tr("APP_STRINGS_ZUR_CONTROL_MEETING"));
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::PreferAntialias);
    attendeesLabel->setFont(font);
    const char* speakerButtons[] = {"ActiveSpeakerButton", "ActiveSpeakerButton_2", "ActiveSpeakerButton_3"};
    const char* speakerLabels[] = {"ActiveSpeakerLabel1", "ActiveSpeakerLabel2", "ActiveSpeakerLabel3"};
    // Row i stands 20 pixels below the one before, at y 30, 50 and 70. Buttons and labels are
    // appended in step, so the same index in both lists means the same speaker row.
    for (int i = 0; i < 3; ++i) {
        activeSpeakerButtons.append(Button(status, speakerButtons[i], QRect(8, 30 + 20 * i, 32, 32),
                                           ":/images/active_speaker.png", ":/images/active_speaker.png"));
        activeSpeakerLabels.append(Label(status, speakerLabels[i], QRect(50, 30 + 20 * i, 180, 32), QString()));
        activeSpeakerLabels.last()->setFont(font);
        // A participant's name as the peer gave it: never markup.
        activeSpeakerLabels.last()->setTextFormat(Qt::PlainText);
    }
    activeSpeakerButtons[1]->setToolTip(Tr("APP_STRINGS_ZUR_EMAIL_INVITE_TO_THIS_CONF"));
    activeSpeakerButtons[2]->setToolTip(Tr("APP_STRINGS_ZUR_EMAIL_INVITE_TO_THIS_CONF"));

    QWidget* inviteeSearch = Child(attendees, "InviteeSearch");
    inviteeSearch->setGeometry(301, 0, 300, 600);
    auto* inviteeLayout = new QVBoxLayout(inviteeSearch);
    inviteeLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    inviteeLayout->setSpacing(3);
    inviteeLayout->setContentsMargins(5, 5, 5, 5);
    QWidget* inviteeBox = Child(inviteeSearch, "invitee_search");
    inviteeBox->setFixedHeight(40);
    inviteeLayout->addWidget(inviteeBox);
    Button(inviteeBox, "GoBackButton", QRect(0, 4, 32, 32), ":/images/CallWindow/btn_back.png",
           ":/images/CallWindow/btn_back_tap.png")
        ->setToolTip(Tr("APP_STRINGS_ZUR_BACK_TO_PARTICIPANT_LIST"));
    auto* inviteeSearchBar = new ZDSearchBarControl(inviteeBox);
    inviteeSearchBar->setObjectName(QStringLiteral("inviteeSearchBar"));
    inviteeSearchBar->setGeometry(40, 4, 249, 32);
    inviteeSearchBar->setPlaceholderText(Tr("APP_STRINGS_ZUR_SEARCH_FOR_CONTACTS"));
    inviteeSearchBar->setFocusPolicy(Qt::ClickFocus);
    QWidget* inviteePane = Child(inviteeSearch, "invitee_list_pane");
    auto* inviteeListLayout = new QVBoxLayout(inviteePane);
    inviteeListLayout->setObjectName(QStringLiteral("verticalLayout_7"));
    auto* inviteeList = new ZDControlsListView(inviteePane);
    inviteeList->setObjectName(QStringLiteral("InviteeList"));
    inviteeList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    inviteeListLayout->addWidget(inviteeList);
    inviteeLayout->addWidget(inviteePane);
    QWidget* inviteeStatus = Child(inviteeSearch, "invitee_status");
    inviteeStatus->setFixedHeight(55);
    inviteeLayout->addWidget(inviteeStatus);

    // The video area. VideoContent is a native X window of its own (and only it: no native
    // ancestors), which the library's renderer fills with its tile windows; Qt paints nothing there.
    backgroundWidget = new ZDImageWidget(mainContent);
    backgroundWidget->setObjectName(QStringLiteral("backgroundWidget"));
    backgroundWidget->setMinimumSize(200, 200);
    auto* backgroundLayout = new QVBoxLayout(backgroundWidget);
    backgroundLayout->setObjectName(QStringLiteral("verticalLayout_9"));
    backgroundLayout->setSpacing(0);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addWidget(backgroundWidget);
    videoContent = Child(backgroundWidget, "VideoContent");
    videoContent->setWindowFlags(Qt::SubWindow);
    videoContent->setBaseSize(200, 200);
    auto* videoLayout = new QVBoxLayout(videoContent);
    videoLayout->setObjectName(QStringLiteral("verticalLayout_5"));
    // Set before WA_NativeWindow, since making a widget native can otherwise turn its ancestors
    // into native windows as well.
    videoContent->setAttribute(Qt::WA_DontCreateNativeAncestors);
    videoContent->setAttribute(Qt::WA_NativeWindow);
    // These two keep Qt from filling the area with a background when it is exposed or resized,
    // which would cover or flicker over the tiles drawn by the renderer.
    videoContent->setAttribute(Qt::WA_OpaquePaintEvent);
    videoContent->setAttribute(Qt::WA_NoSystemBackground);
    // This is a second route into eventFilter besides the application-wide one installed later, so
    // an event of the video area can pass through it twice.
    videoContent->installEventFilter(this);
    backgroundLayout->addWidget(videoContent);
    videoContent->raise();

    // The group-chat pane, closed until opened.
    chatWidget = Child(mainContent, "ChatWidget");
    FixedWidth(chatWidget, 0);
    chatWidget->setMaximumHeight(65000);
    chatWidget->setStyleSheet(QStringLiteral("background-color:none"));
    auto* chatLayout = new QVBoxLayout(chatWidget);
    chatLayout->setObjectName(QStringLiteral("verticalLayout_6"));
    chatLayout->setSpacing(3);
    chatLayout->setContentsMargins(5, 5, 5, 5);
    QWidget* titleBox = Child(chatWidget, "TitleBox");
    titleBox->setMinimumHeight(44);
    auto* titleLayout = new QHBoxLayout(titleBox);
    titleLayout->setObjectName(QStringLiteral("horizontalLayout_6"));
    titleLayout->setSpacing(5);
    titleLayout->setContentsMargins(5, 5, 5, 5);
    Child(titleBox, "groupChatIcon")->setFixedSize(44, 40);
    // The icon was not kept in a variable, so it is found again by the name it was given one line
    // earlier.
    titleLayout->addWidget(titleBox->findChild<QWidget*>(QStringLiteral("groupChatIcon")));
    titleLayout->addWidget(Label(titleBox, "groupChatLabel", QRect(), Tr("APP_STRINGS_ZUR_GROUP_CHAT")));
    ZDImageButton* close = Button(titleBox, "groupChatCloseBtn", QRect(0, 0, 18, 19), ":/images/FavoritesWindow/x.png",
                                  ":/images/FavoritesWindow/x_pressed.png");
    close->setFixedSize(18, 19);
    titleLayout->addWidget(close);
    chatLayout->addWidget(titleBox);
    QWidget* history = Child(chatWidget, "ChatHistoryBox");
    chatLayout->addWidget(history);
    QWidget* boxContainer = Child(chatWidget, "ChatBoxContainer");
    boxContainer->setFixedHeight(53);
    chatLayout->addWidget(boxContainer);
    ZDImageButton* send = Button(boxContainer, "SendChatButton", QRect(245, 4, 45, 44),
                                 ":/images/CallWindow/chat_send_reg.png", ":/images/CallWindow/chat_send_press.png");
    // Half opacity shows the user that the button, disabled on the next line, cannot be used yet.
    send->SetOpacity(0.5);
    send->setEnabled(false);
    horizontalLayout->addWidget(chatWidget);

    // The status bar with its four indicators.
    statusBar = Child(this, "StatusBar");
    statusBar->setMinimumHeight(20);
    auto* statusLayout = new QHBoxLayout(statusBar);
    statusLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    statusLayout->setSpacing(0);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    // The expanding spacer takes all the spare width, which pushes the quality box and the
    // indicators to the right edge.
    statusLayout->addSpacerItem(new QSpacerItem(514, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    QWidget* quality = Child(statusBar, "Quality");
    quality->setFixedSize(200, 18);
    statusLayout->addWidget(quality);
    // Order from left to right. The boxes keep their size while their indicators are hidden, so
    // showing one does not shift the others.
    for (const char* name : {"alert", "webcast", "recording", "secure"}) {
        QWidget* box = Child(statusBar, name);
        box->setFixedSize(18, 18);
        statusLayout->addWidget(box);
    }
    verticalLayout->addWidget(statusBar);
}

ZDCallWindow::~ZDCallWindow()
{
    // Comes first because the deletions below still send events, and with the filter in place
    // those would run through eventFilter on a window already partly taken down.
    qApp->removeEventFilter(this);
    ReleasePanes();
    delayedResizeTimer->stop();
    echoCheckTimer->stop();
    // The copies are held by guarded pointers, so one deleted earlier reads as null and deleting
    // it again does nothing.
    for (QPointer<ZDCallWindowWidget>& copy : fullScreenIndicators)
        delete copy.data();
    delete alarmsList.data();
    // Toolbars still alive (a window deleted without an ending) go with it.
    delete floatingToolbar.data();
    // After PrepareForDestruction the other three toolbar pointers are null, because those
    // toolbars are already queued for deletion; it does not touch this one, so here is where it
    // goes.
    delete screenShareToolbar.data();
    delete lectureStatusToolbar.data();
    delete muteStatusToolbar.data();
    // Whatever ended the conference, the screen saver may run again.
    if (conferenceWasActive)
        SuppressScreenSaver(false);
}

// The second stage of set-up. It hides every indicator and then shows those whose state already
// holds, so flags that were set before this call are not lost. It reads the size of the video
// area, so that must have been laid out by now.
void ZDCallWindow::Initialize()
{
    ZD_LOG(ZD_LOG_INFO,
           QStringLiteral("Initial size of call rect: w=%1 h=%2").arg(videoContent->width()).arg(videoContent->height()));
    // In the waiting room of a lecture the video shrinks to the bottom right corner. A rectangle
    // made of two corner points includes both: in a window of 880 by 703 it runs from (659, 542)
    // to (879, 702), which is 221 by 161.
    if (lectureMode && waitingRoom)
        ResizeVideoWindow(QStringLiteral("Initialize"), QRect(QPoint(width() - 221, height() - 161),
                                                               QPoint(width() - 1, height() - 1)));
    secureWidget->hide();
    recordingWidget->hide();
    webcastWidget->hide();
    alertWidget->hide();
    manageButton->hide();
    // Sent after the possible resize above, so that it carries the size now in use. The request is
    // handed on with the signal and no pointer to it is kept.
    emit SendRequest(new ZDRequestResponseResizeVideo(videoContent->width(), videoContent->height()));
    const ZDControllerPortalState portal = GetPortalState();
    // Either kind of secure login counts. In full screen the status bar's indicator has a copy of
    // its own, which is why each of these three blocks switches both.
    if (portal == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE || portal == ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE) {
        secureWidget->show();
        secure = true;
        if (fullScreen)
            ToggleFullScreenSecured(true);
    }
    if (recording) {
        recordingWidget->show();
        if (fullScreen)
            ToggleFullScreenRecording(true);
    }
    if (webcasting) {
        webcastWidget->show();
        if (fullScreen)
            ToggleFullScreenWebcasting(true);
    }
    GetCallSettings();
    emit ConferenceFullScreenMode(false);
    // Runs from the event loop after this method has returned. With the window as context, the
    // call is dropped if the window is destroyed within the 10 ms.
    QTimer::singleShot(10, this, &ZDCallWindow::OnRestoreSelfView);
}

// Keeps the right itself apart from what the button shows. With can true but the room management
// feature off, canControlMeeting is true while the button stays hidden and disabled. Initialize
// hides the button whatever was set here before.
void ZDCallWindow::SetCanControlMeeting(bool can)
{
    canControlMeeting = can;
    const bool on = can && ZDCustomizationManager::IsFeatureEnabled(ZD_FEATURE_ROOM_MANAGEMENT);
    manageButton->setVisible(on);
    manageButton->setEnabled(on);
}

// Takes the window and its toolbars off the screen without deleting the window itself. The
// toolbars are deleted later by the event loop, and their pointers are cleared at once so that the
// destructor does not delete them a second time.
void ZDCallWindow::PrepareForDestruction()
{
    HideAndDeleteLater(floatingToolbar, false);
    HideAndDeleteLater(lectureStatusToolbar, false);
    // HideAndDeleteLater takes a reference to a pointer of the base toolbar type, so the mute
    // toolbar goes in through a local one. Only that local pointer is cleared by the call, hence
    // the separate reset of the member below.
    QPointer<ZDFloatingToolbar> mute(muteStatusToolbar.data());
    HideAndDeleteLater(mute, false);
    muteStatusToolbar = nullptr;
    // A move shortly before the end may have left the timer running, and it would fire up to 2
    // seconds later on a hidden window.
    if (moveWindowTimer->isActive())
        moveWindowTimer->stop();
    hide();
}

// Takes the pointer by reference so that it can clear the caller's member. A null pointer is
// accepted, which makes a second call harmless.
void ZDCallWindow::HideAndDeleteLater(QPointer<ZDFloatingToolbar>& toolbar, bool hideFirst)
{
    if (!toolbar)
        return;
    // No rebuild follows this hide: the toolbar leaves the window's hands first.
    disconnect(toolbar.data(), nullptr, this, nullptr);
    if (hideFirst)
        toolbar->HideToolbar(false);
    toolbar->hide();
    // Deletion waits for the event loop, so this also works when it is reached from one of the
    // toolbar's own signals.
    toolbar->deleteLater();
    toolbar = nullptr;
}

void ZDCallWindow::SetConferenceTitle(const QString& title)
{
    // Remembered as well as set, because showEvent puts it on the window again each time the
    // window is shown.
    windowTitleText = title;
    setWindowTitle(title);
}

void ZDCallWindow::OnSendRequestFromChild(ZDRequestResponse* request)
{
    if (!request)
        return;
    // Logged before the request is passed on: after the signal a receiver may already have
    // disposed of it, and its id could no longer be read.
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Sending play sound for req = %1, id=%2")
                             .arg(quintptr(request), 0, 16)
                             .arg(request->GetId()));
    emit SendRequest(request);
}

void ZDCallWindow::OnConfTimeWidgetModeChange(ZDConferenceTimeWidgetMode newMode) { conferenceTimeWidgetMode = newMode; }

void ZDCallWindow::OndisplayRequiredTimeout()
{
    // The display must stay awake while the conference runs, as if the user were at the keys.
    ZDWakeDisplay();
}

void ZDCallWindow::OnResizeVideoTimerTimeout()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Timer Reached w=%1 h=%2").arg(pendingWidth).arg(pendingHeight));
    // A size that was waiting when the window went to full screen is dropped, not applied.
    if (!fullScreen)
        OnFrameworkResize(uint(pendingWidth), uint(pendingHeight));
}

void ZDCallWindow::OnHideToolbarsWhenConfigurationShown()
{
    // Set before anything is hidden, so code that runs in response to a toolbar hiding already
    // sees it. The signal goes out last, when the toolbars are off the screen.
    hiddenForConfiguration = true;
    if (floatingToolbar)
        floatingToolbar->HideToolbar(false);
    if (lectureStatusToolbar)
        lectureStatusToolbar->HideToolbar(false);
    if (muteStatusToolbar)
        muteStatusToolbar->hide();
    emit ConfigurationWindowRequestedInCall();
}

void ZDCallWindow::OnHideMuteToolbarsWhenWindowDeactivate()
{
    if (muteStatusToolbar)
        muteStatusToolbar->hide();
}

bool ZDCallWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A new native window under the video area: the library must draw into the new one.
    // (Its first creation is not a change: the owner registers the window it made.)
    if (watched == videoContent && event->type() == QEvent::WinIdChange) {
        // internalWinId only reports the window that exists, while winId would create one. A 0
        // means the native window is gone for now; knownVideoId then keeps its old value, so the
        // next new id is still noticed as a change.
        const WId id = videoContent->internalWinId();
        if (id && knownVideoId && id != knownVideoId) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("The video area's native window changed"));
            // Updated before the signal, so when the same event comes by the second filter the ids
            // are equal and the change is announced only once.
            knownVideoId = id;
            emit VideoWindowChanged(videoContent);
        } else if (id) {
            knownVideoId = id;
        }
    }
    ApplyEventFilterRules(watched, event);
    // The rules above cannot swallow an event: whether it goes on to its target is decided by the
    // base class alone.
    return ZDControlledWindowWidget::eventFilter(watched, event);
}

void ZDCallWindow::showEvent(QShowEvent* event)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Showing call window"));
    if (!windowTitleText.isEmpty())
        setWindowTitle(windowTitleText);
    ZDControlledWindowWidget::showEvent(event);
}

void ZDCallWindow::resizeEvent(QResizeEvent* event)
{
    ZDControlledWindowWidget::resizeEvent(event);
    // A shown floating toolbar would stand at the old size's place (a hidden one is left alone:
    // hiding rebuilds it).
    if (floatingToolbar && floatingToolbar->IsShown())
        floatingToolbar->HideToolbar(false);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("---------got to resizeEvent------------------"));
    // A burst of resizes ends in one size message, 5 ms after the last.
    resizedOnce = true;
    // Starting a running timer begins its wait anew. With resizes at 0, 3 and 6 ms the one message
    // goes out at about 11 ms.
    delayedResizeTimer->start();
    // The panes follow the window's height: a pane shown while the window still had an older,
    // smaller size (the window manager's answer to a resize comes later) would keep it.
    OnUpdateParticipantPanesHeights();
    // Called after moves as well, since a change of either size or place can alter the rectangle
    // to be kept.
    KeepRestoredRect();
    // The window manager gives the full-screen size after the switch: the indicators' copies follow.
    if (fullScreen)
        PlaceFullScreenStatusIcons();
}

void ZDCallWindow::moveEvent(QMoveEvent* event)
{
    ZDControlledWindowWidget::moveEvent(event);
    // The window manager may give the full-screen place after the size: the copies follow it too.
    if (fullScreen)
        PlaceFullScreenStatusIcons();
    if (lectureStatusToolbar)
        lectureStatusToolbar->hide();
    if (muteStatusToolbar)
        muteStatusToolbar->hide();
    // Unlike the resize timer, this one is not restarted while it runs. During a drag with moves
    // at 0 and 1.5 s it fires at 2 s, and the next move after that starts it again. Outside a
    // conference it is not started.
    if (conferenceState != ZD_CONFERENCE_ACTIVE_STATE_NONE && !moveWindowTimer->isActive())
        moveWindowTimer->start(2000);
    KeepRestoredRect();
}

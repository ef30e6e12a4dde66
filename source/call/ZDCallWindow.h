// ZDCallWindow: the window of a conference. The video area "VideoContent" is a native X child
// window whose id the library gets through the bridge (RegisterCallWindow); the library's renderer
// hosts its own tile windows in it, so Qt draws nothing over the video and every overlay
// (toolbars, full-screen indicators, alarm list) is a top-level window of its own. The window's
// flags are never changed through QWidget::setWindowFlags once it is shown (that recreates the X
// windows and takes the renderer's children with them); when the video area's id changes anyway,
// VideoWindowChanged asks the owner to register it again.
//
// The controller keeps one call window at all times and replaces it after every conference: a
// window object serves one conference. The participants list, the chat and the alarms list hold
// least forms here until their panes land. GUI thread only; the participant-list lock guards the
// list while an answer is applied.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSharedPointer>
#include <QVector>

#include "source/messages/ZDAttendee.h"
#include "source/messages/ZDCallAlarm.h"
#include "source/callwindow/ZDMuteStatusToolbar.h"
#include "source/widgets/ZDWindowWidget.h"
#include "source/panels/ZDDTMFWidget.h"
#include "source/panels/ZDFECCWidget.h"
#include <functional>

class QLabel;
class QTimer;
class ZDCallWindowWidget;
class ZDImageButton;
class ZDImageWidget;
class ZDRequestResponse;
class ZDRequestResponseActiveUserAudio;
class ZDRequestResponseAlarmReporting;
class ZDRequestResponseGetAttendeesList;
class ZDRequestResponseGetOrUpdateConfiguration;
class ZDRequestResponseInviteContent;
class ZDRequestResponseQueryMicVolumeGain;
class ZDRequestResponseSetVolumeOrMute;
class ZDRequestResponseUpdateConferenceInfo;
class ZDRequestResponseVideoWidgetMouseEvent;
// Sharing, remote shares, layout, toolbar actions and window events.
class ZDCallWindowShareState;
class ZDRequestResponseConferenceLayout;
class ZDRequestResponseScreenSharingAction;
class ZDScreenAppShareManagerBase;
class ZDToolBarButton;
struct ZDTopScreenWindow;
// In-call panes.
class ZDAttendeesModel;
class ZDAttendeesCallWindow;
class ZDChatHistoryWidget;
class ZDChatTextWidget;
class ZDControlsListViewAttendeesContext;
class ZDContactsModel;
class ZDInviteesContext;
class ZDPopoverButton;
class ZDSearchBarControl;
class ZDRequestResponseContactSearch;
class ZDRequestResponseGroupChatMessage;
class ZDRequestResponseLecture;
class ZDRequestResponsePrivateChatMessage;
class ZDRequestResponseVisibleStreams;

enum ZDActiveConferenceState_ : int
{
    ZD_CONFERENCE_ACTIVE_STATE_NONE = 0,
    ZD_CONFERENCE_ACTIVE_STATE_FORMING = 1,
    ZD_CONFERENCE_ACTIVE_STATE_TRUE = 2,
    ZD_CONFERENCE_ACTIVE_STATE_FALSE = 3
};

enum ZDCallWindowConclusionType_ : int
{
    ZD_CALL_WINDOW_CONCLUSION_LOCAL_END = 0,
    ZD_CALL_WINDOW_CONCLUSION_CALL_ENDED = 1,
    ZD_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP = 2
};

// The toolbar buttons' identifiers besides those of ZDToolBarButton.h (2, 4, 5, 7, 8) and the
// mute-status indicators of ZDMuteStatusToolbar.h (14-16).
enum : unsigned int
{
    ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS = 0,
    ZD_TB_CALL_WINDOW_BTN_CHAT = 1,
    ZD_TB_CALL_WINDOW_BTN_FULLSCREEN = 3,
    ZD_TB_CALL_WINDOW_BTN_PREVIEW = 6,
    ZD_TB_CALL_WINDOW_BTN_CAMERA = 9,
    ZD_TB_CALL_WINDOW_BTN_CONFIGURATION = 10,
    ZD_TB_CALL_WINDOW_BTN_END_CALL = 11,
    ZD_TB_CALL_WINDOW_BTN_RAISE_HAND = 12,
    ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS = 13
};

// The buttons' states.
enum : unsigned int
{
    ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_ON = 0,
    ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_OFF = 1,
    ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_ON = 2,
    ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_OFF = 3,
    ZD_TB_CALL_WINDOW_BTN_STATE_LAYOUT_CENTRAL = 4,
    ZD_TB_CALL_WINDOW_BTN_STATE_LAYOUT_GRID = 5,
    ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_OFF = 6,
    ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_ON = 7,
    ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_OFF = 8,
    ZD_TB_CALL_WINDOW_BTN_STATE_SHARE_ON = 9,
    ZD_TB_CALL_WINDOW_BTN_STATE_TOGGLE_SHARE_ON = 10,
    ZD_TB_CALL_WINDOW_BTN_STATE_TOGGLE_SHARE_OFF = 11,
    ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_DOCK = 12,
    ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_PIP = 13,
    ZD_TB_CALL_WINDOW_BTN_STATE_PREVIEW_OFF = 14,
    ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_ON = 15,
    ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_MUTE = 16,
    ZD_TB_CALL_WINDOW_BTN_STATE_MIC_ON = 17,
    ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_USER = 18,
    ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_SERVER = 19,
    ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_USER_AND_SERVER = 20,
    ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_ON = 21,
    ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_USER = 22,
    ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_SERVER = 23,
    ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_USER_AND_SERVER = 24,
    ZD_TB_CALL_WINDOW_BTN_STATE_CONFIGURATION = 25,
    ZD_TB_CALL_WINDOW_BTN_STATE_END_CALL = 26,
    ZD_TB_CALL_WINDOW_BTN_STATE_HAND_RAISED = 27,
    ZD_TB_CALL_WINDOW_BTN_STATE_HAND_DOWN = 28
};

// What the call window remembers of one toolbar button, whichever toolbar shows it.
struct ZDToolBarButtonProxy
{
    unsigned int stateId = 0;
    QString toolTip;
    int badgeCount = 0;
    bool controlEnabled = true;
};

// The mute-notification table: the state a button takes from its stored state for a mute kind
// (3-7) and value. Kinds outside the table and states it does not name keep the state.
unsigned int ZDCallWindowMuteState(int kind, bool value, unsigned int state);

class ZDCallWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDCallWindow(QWidget* parent, QObject* controller);
    ~ZDCallWindow() override;

    // Second-stage set-up, once, right after the controller showed the window.
    void Initialize();
    // "ManageButton" is shown and enabled exactly when meeting control is a feature and the flag is set.
    void SetCanControlMeeting(bool canControlMeeting);
    // Just before the owner deletes the window: toolbars go, timers stop, the window hides.
    void PrepareForDestruction();

    // "VideoContent", the native window the library's renderer lives in, and its geometry in
    // its parent's coordinates.
    QWidget* GetVideoWidget() const { return videoContent; }
    QRect GetVideoRect() const;

    // The title while a conference is active; applied now and at every show.
    void SetConferenceTitle(const QString& title);
    bool IsLectureMode() const { return lectureMode; }
    bool IsSingleScreenShareMode() const { return singleScreenShareMode; }
    bool IsFullScreenMode() const { return fullScreen; }
    bool IsApplicationQuitting() const { return applicationQuitting; }

    // Conference state and ending.
    void SetActiveConference(ZDActiveConferenceState_ state, bool instantShare);
    void EndConference(bool hideAndConclude);
    void OnConferenceEndedInvoluntarily(ZDCallWindowConclusionType_ type);
    ZDActiveConferenceState_ GetConferenceState() const { return conferenceState; }
    bool WasConferenceActive() const { return conferenceWasActive; }
    bool LeaveRequested() const { return leaveRequested; }
    QDateTime GetConferenceStartTime() const { return conferenceStartTime; }

    // Video area geometry.
    void ResizeVideoWindow(const QString& label, const QRect& rect);
    QRect GetBackgroundImageRect() const;
    QRect GetLectureStatusToolbarRect();

    // Responses.
    void GetCallSettings();
    void SetRecordingState(bool on);
    void SetWebcastingState(bool on);
    void UpdateActiveSpeakers(const ZDRequestResponseActiveUserAudio* answer);
    static int EnergyToPercent(int energy);
    int ParticipantCount() const;

    // Toolbars.
    void CreateFloatingToolbar();
    void SetupFloatingToolbar();
    void CreateMuteStatusToolbar();
    void ProcessToolbarButtonProxy(ZDToolBarButton* button);
    bool GetToolbarButtonState(unsigned int id, ZDToolBarButtonProxy& out) const;
    bool SetToolbarButtonState(unsigned int id, const ZDToolBarButtonProxy& proxy);
    QRect GetFloatingToolbarRect();
    void PlaceAndShowFloatingToolbar(int seconds);
    void OnVideoMouseMove(ZDRequestResponseVideoWidgetMouseEvent* event);
    virtual void CloseToolbarDropDowns(int reason);
    ZDFloatingToolbar* GetFloatingToolbar() const { return floatingToolbar; }
    ZDFloatingToolbar* GetScreenShareToolbar() const { return screenShareToolbar; }
    ZDFloatingToolbar* GetLectureStatusToolbar() const { return lectureStatusToolbar; }
    ZDMuteStatusToolbar* GetMuteStatusToolbar() const { return muteStatusToolbar; }
    bool MicMuted() const { return micMuted; }
    bool CameraMuted() const { return cameraMuted; }
    bool SpeakerMuted() const { return speakerMuted; }

    // Indicators, alarms and tones.
    void ToggleFullScreenSecured(bool on);
    void ToggleFullScreenRecording(bool on);
    void ToggleFullScreenWebcasting(bool on);
    void ToggleFullScreenAlarm(bool on);
    void ClearFullScreenIndicators();
    void ProcessIncomingAlarmUpdate(const ZDRequestResponseAlarmReporting* report);
    void ParticipantsChanged(int count);
    ZDCallWindowWidget* GetStatusWidget(const char* container) const;
    ZDCallWindowWidget* GetFullScreenIndicator(int index) const;  // 0 secure ... 3 alarm
    bool WarningAlarmShown() const { return warningAlarmShown; }
    bool CriticalAlarmShown() const { return criticalAlarmShown; }
    const QVector<ZDCallAlarm>& ActiveAlarms() const { return alarms; }
    bool PlaysParticipantTones() const { return playParticipantTones; }

    // The timers, for those that check them (none runs before the conference does).
    QTimer* ConferenceFailsTimer() const { return conferenceFailsTimer.data(); }
    QTimer* DelayedResizeTimer() const { return delayedResizeTimer.data(); }
    QTimer* EchoCheckTimer() const { return echoCheckTimer.data(); }
    QTimer* ActiveUsersTimer() const { return activeUsersTimer.data(); }
    QTimer* TopWindowMonitorTimer() const { return topWindowMonitor.data(); }
    QTimer* MoveWindowTimer() const { return moveWindowTimer.data(); }
    QTimer* DisplayRequiredTimer() const { return displayRequiredTimer.data(); }

signals:
    void SendRequest(ZDRequestResponse* request);
    void WindowMoved();
    void ConfigurationWindowRequested();
    void AttendeePinnedConformation(QString scipID);
    void AttendeeUnPinnedConformation(QString scipID);
    void ConferenceFullScreenMode(bool isFullScreen);
    void ShowMessageBox(QString messageText);
    void DestroyedCallWindow();
    void UpdateAutoAdjustMicrophoneLevel();
    void ConfigurationWindowRequestedInCall();
    void RotateIconBack();
    // The video area's native window was made again: the library must be given the new id.
    void VideoWindowChanged(QWidget* videoWidget);
    // Ctrl+Q in this window (or over its video): the user quits the program.
    void QuitRequested();

public slots:
    // Answers and notifications the controller routes here (this window is their last consumer).
    void OnResponse(ZDRequestResponse* response);
    void OnFrameworkResize(uint width, uint height);
    void OnResizeVideoTimerTimeout();
    void OnConclusionScreenComplete();
    void OnActiveConferenceFails();
    void OnAlarmWidgetClick();
    void OnDelayedResize();
    void OnKeyPressedOnVideoRenderWindow() {}
    // Keys over the video reach the library's windows, which report them here (virtual-key codes):
    // Control held there and W pressed is Ctrl+W.
    void OnVideoWindowKey(int key, bool down);
    void OnFocusEditBoxes(QWidget*) {}
    void OnSendRequestFromChild(ZDRequestResponse* request);
    void OnToggleOSXFullScreenMode() {}
    void AdjustVideoFeedToCurrentVideoRect();
    void AdjustFullScreenCallWindowPosition() {}
    void OnCheckAECAndGain() {}
    void OnFloatingToolbarhidden();
    void OnLectureStatusToolbarHidden();
    void OnShowFloatingToolbar();
    void OnConfTimeWidgetModeChange(ZDConferenceTimeWidgetMode newMode);
    void OnFloatingToolbarEndSuspension();
    void OnUpdateAutoAdjustMicrophoneLevel();
    void ShowFloatingToolbar();
    void OnMoveWindowTimerTimeout();
    void OnToastTimeout();
    void OnToast2Timeout();
    // The configuration window is wanted during a call: the toolbars go, then the answer.
    void OnHideToolbarsWhenConfigurationShown();
    void OndisplayRequiredTimeout();
    void ShowVideoContentInWaitingRoom();
    void OnMuteStatusToolbarHidden();
    void OnRequestActiveUsersAudioTimeout();
    void OnMonitorTopWindow();
    void OnUpdateLockRoomButton(int state);
    // The contacts window took the foreground: the mute indicators go with the call window.
    void OnHideMuteToolbarsWhenWindowDeactivate();
    // Toolbar clicks and drop-down messages (their actions come with the toolbar actions).
    void OnButtonClicked(unsigned int buttonId, unsigned int buttonStateId);
    void OnSendDropDownMessage(ZDToolBarButtonMessage message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The toolbars are windows of their own: they go with this window (End Call hides it).
    void hideEvent(QHideEvent* event) override;
    void HandleCommandW() override { EndConference(true); }

private:
    void BuildForm();
    QSharedPointer<QTimer> MakeTimer(int interval, bool repeating, void (ZDCallWindow::*slot)());
    void HandleMuteNotification(const ZDRequestResponseSetVolumeOrMute* notification);
    void HandleLevelAnswer(const ZDRequestResponseQueryMicVolumeGain* answer);
    void HandleCallSettings(ZDRequestResponseGetOrUpdateConfiguration* settings);
    void HandleConferenceInfo(const ZDRequestResponseUpdateConferenceInfo* info);
    void HandleParticipantList(ZDRequestResponseGetAttendeesList* list);
    void HandleInviteContent(const ZDRequestResponseInviteContent* content);
    void HideAndDeleteLater(QPointer<ZDFloatingToolbar>& toolbar, bool hide);
    void ReplaceFullScreenIndicator(int index, const QString& image, int blinkInterval);
    void RemoveFullScreenIndicator(int index);
    bool IsMinimized() const { return windowState() & Qt::WindowMinimized; }

    // The form.
    QWidget* mainContent = nullptr;
    QWidget* attendees = nullptr;
    ZDImageWidget* backgroundWidget = nullptr;
    QWidget* videoContent = nullptr;
    WId knownVideoId = 0;
    QWidget* chatWidget = nullptr;
    QWidget* statusBar = nullptr;
    QLabel* attendeesLabel = nullptr;
    ZDImageButton* manageButton = nullptr;
    QVector<ZDImageButton*> activeSpeakerButtons;
    QVector<QLabel*> activeSpeakerLabels;
    ZDImageWidget* waitingRoomImage = nullptr;

    // Indicators: secure, recording, webcasting, alarm; their full-screen copies in the same order.
    ZDCallWindowWidget* secureWidget = nullptr;
    ZDCallWindowWidget* recordingWidget = nullptr;
    ZDCallWindowWidget* webcastWidget = nullptr;
    ZDCallWindowWidget* alertWidget = nullptr;
    QPointer<ZDCallWindowWidget> fullScreenIndicators[4];
    QPointer<QWidget> alarmsList;
    QVector<ZDCallAlarm> alarms;
    bool secure = false;
    bool recording = false;
    bool webcasting = false;
    bool warningAlarmShown = false;
    bool criticalAlarmShown = false;

    // Toolbars (null outside a conference) and the buttons' store.
    QPointer<ZDFloatingToolbar> floatingToolbar;
    QPointer<ZDFloatingToolbar> screenShareToolbar;
    QPointer<ZDFloatingToolbar> lectureStatusToolbar;
    QPointer<ZDMuteStatusToolbar> muteStatusToolbar;
    QMap<unsigned int, ZDToolBarButtonProxy> buttonProxies;
    int floatingToolbarWidth = 0;
    int floatingToolbarHeight = 0;
    int mouseMoveCounter = 0;
    bool micMuted = false;
    bool cameraMuted = false;
    bool speakerMuted = false;

    // Conference.
    QString windowTitleText;
    ZDActiveConferenceState_ conferenceState = ZD_CONFERENCE_ACTIVE_STATE_NONE;
    bool conferenceWasActive = false;
    QDateTime conferenceStartTime;
    bool leaveRequested = false;
    // Control pressed over the video and not released there since.
    bool videoControlHeld = false;
    // A pointer check is queued: the leaves and focus-outs of one pass of the event loop (the
    // pointer leaving nested widgets gives one each) share one question to the window system.
    bool pointerCheckQueued = false;
    // Ctrl+W, from Qt's shortcut or from the video: the end-call button's leave, once.
    void LeaveByCtrlW();
    // F11 (on: !fullScreen) and Esc (off), from Qt's shortcuts or from the video: what the
    // full-screen button does, during a conference only.
    void SetFullScreenByKey(bool on);
    bool applicationQuitting = false;
    bool hiddenForConfiguration = false;
    bool canControlMeeting = false;
    bool lectureMode = false;
    bool waitingRoom = false;
    bool presenter = false;
    bool singleScreenShareMode = false;
    // The rectangle a share's end put the window back to, held until the window has settled
    // (the move-window timer): the window manager may still answer the share's own placement
    // after it, and the window is put back again (a few times at most).
    QRect restoredRect;
    int restoreCorrections = 0;
    bool fullScreen = false;
    bool resizedOnce = false;
    int roomLockState = 0;
    int conferenceTimeWidgetMode = 1;
    int pendingWidth = 0;
    int pendingHeight = 0;

    // Call settings.
    QPointer<QObject> pendingConfigurationRequest;
    int pendingConfigurationId = -1;
    bool autoAdjustMicrophoneLevel = false;
    bool playParticipantTones = true;
    unsigned int lastParticipantCount = 0;

    // Participants (least form until the participants pane lands).
    mutable QMutex participantListLock;
    QVector<ZDAttendee> participants;

    QSharedPointer<QTimer> conferenceFailsTimer;
    QSharedPointer<QTimer> delayedResizeTimer;
    QSharedPointer<QTimer> echoCheckTimer;
    QSharedPointer<QTimer> activeUsersTimer;
    QSharedPointer<QTimer> topWindowMonitor;
    QSharedPointer<QTimer> moveWindowTimer;
    QSharedPointer<QTimer> displayRequiredTimer;

    // ---- Sharing a screen or window, multi-application share, remote shares, layout and
    // minimised-window video suspension, toolbar actions, window events and language change ----
public:
    // What a share identifier names (DetermineTypeOfScreenShare).
    enum ZdCallTypesOfShares
    {
        ZD_SHARE_NOT_A_SCREEN = 0,
        ZD_SHARE_OTHER_SCREEN = 1,
        ZD_SHARE_ONLY_SCREEN = 2,
        ZD_SHARE_CALL_WINDOW_SCREEN = 3
    };
    // The codes InvokeScreenAppShare takes besides a window or screen identifier.
    static constexpr unsigned int kShareStop = 0;
    static constexpr unsigned int kMultiShareStart = 0xFFFFFFFCu;              // -4
    static constexpr unsigned int kMultiShareSelectAndStart = 0xFFFFFFFEu;     // -2
    static constexpr unsigned int kMultiShareSelect = 0xFFFFFFFDu;             // -3

    QSharedPointer<ZDCallWindowShareState> GetShareState() const { return shareState; }
    // The entry of every share choice: a window or screen identifier, a stop (0) or a
    // multi-application code; message carries the drop-down's selection (may be null).
    void InvokeScreenAppShare(unsigned int id, bool withoutRequest, ZDToolBarButtonMessage* message);
    void AddScreenAppShare(unsigned int id, bool withoutRequest);
    void RemoveScreenAppShare(unsigned int id);
    int DetermineTypeOfScreenShare(unsigned int id, ZDScreenAppShareManagerBase* screens, int& index);
    // The index of the screen other than index with the largest logical area; -1 without one.
    static int FindLargestOtherScreen(int index, ZDScreenAppShareManagerBase* screens);
    void SendToSingleScreenShareMode(int screenIndex);
    void RecoverFromSingleScreenShareMode();
    void MoveCallWindow(int top, int left, int width, int height);
    void RestoreToPrevScreen();
    void RequestShareList(int context);
    void ShowScreenShareToolbar(bool muteCamera, bool muteMicrophone, bool muteSpeaker, bool skipFollowUp);
    void ScreenAppSharePlayAll(ZDToolBarButtonMessage* message, bool startNow);
    void StopMultiShareMode(ZDToolBarButtonMessage* message);
    // A window came to the front (the window-change watcher through the share state's listener).
    Q_INVOKABLE virtual void OnWindowChanged(QSharedPointer<ZDTopScreenWindow> window);
    // Whether the share list's window of that identifier is a presentation application.
    bool IsThisSpecialShare(unsigned int share);
    // One 1019 notification (0, 1 added, 2 removed, 8 shown, 9 the local list); not deleted here.
    void ProcessIncomingshareRequest(ZDRequestResponseScreenSharingAction* notification);
    void ViewShare(const QString& shareIdentifier);
    void ShareToggleButtonOn(bool on);
    void AddAvailableShare(const QString& sharerName, const QString& shareIdentifier);
    void RemoveAvailableShare(const QString& shareIdentifier);
    QString GetCurrentlySharedWindow() const { return currentlySharedWindow; }
    QString GetViewedShare() const { return viewedShare; }
    QMap<QString, QString> GetAvailableShares() const;
    // A layout answer (1018, operation 4): the layout button and the minimised-window suspension.
    void HandleGetLayout(ZDRequestResponseConferenceLayout* layout);
    void SetVolumeButtonMute(bool mute);
    void SetMicButtonMute(bool mute);
    void SetCameraButtonMute(bool mute);
    void SendLayoutRequest(unsigned int layoutState);
    void SendRaiseHandRequest(bool raise);
    void UpdateRaiseHandTooltip(unsigned int state);
    void ToggleViewShareList();
    QString GetSharingParticipantNameForRow(int row);
    void LocalizeUI();
    QTimer* QuitTimer() const { return quitTimer.data(); }
    // The invitee search: sends a directory search for the text unless it is blank.
    void SearchInvitees(const QString& text);
    int InviteeSearchId() const { return inviteeSearchId; }

public slots:
    void OnShowFirstTimeShareList();
    void OnShareToolbarButtonClicked(unsigned int buttonId, unsigned int buttonStateId);
    void OnScreenShareToolbarClosedByUser();
    void StartMultiShareMode();
    void OnInviteesSearchBarTextChangedInstantly(QString text);
    void OnInviteesSearchBarTextChanged();

signals:
    // A message with a "do not show again" box for the controller (OnShowCheckedMessage).
    void ShowCheckedMessage(int operation, QString text, QString checkText);

protected:
    void HandleLanguageChanged() override { LocalizeUI(); }
    void HandleDelayedAndFiltered() override;

private:
    void InitializeSharing(QObject* controller);
    // The application-wide filter's rules on toolbars and activation.
    void ApplyEventFilterRules(QObject* watched, QEvent* event);
    // After focus-outs and leaves: hides the toolbars when the pointer is over none of this
    // window, its floating toolbar or its lecture-status toolbar.
    void HideToolbarsAwayFromPointer();
    // The share and toggle-share buttons' drop-downs of a toolbar being built.
    void AddShareDropDowns(ZDToolBarButton* share, ZDToolBarButton* toggle, bool screenShareMode);
    // The camera button of a toolbar being built, with its four states (the screen-share toolbar
    // has pictures of its own for the server's two off states).
    ZDToolBarButton* AddCameraButton(ZDFloatingToolbar* bar, bool screenShareMode);
    void SetShareButtonState(unsigned int state);
    static QString ShareButtonTip(unsigned int state);
    void KeepRestoredRect();
    QString LoginIdentity() const;

    QSharedPointer<ZDCallWindowShareState> shareState;
    QString currentlySharedWindow;
    QMap<QString, QString> availableShares;
    QString viewedShare;
    QPointer<QObject> controllerObject;
    QSharedPointer<QTimer> quitTimer;
    int inviteeSearchId = -1;
    // ---- end of sharing, layout, toolbar actions and window events ----


    // ---- In-call panes: waiting room and self view, lecture mode, full screen, participants and
    // invite panes, group chat, meeting control (ZDCallWindowSelfView.cpp, ZDCallWindowLecture.cpp,
    // ZDCallWindowFullScreen.cpp, ZDCallWindowPanes.cpp, ZDCallWindowChat.cpp,
    // ZDCallWindowMeeting.cpp) ----
public:
    // What the window asks of its owner; each may stay empty (a guest, no room, no identity).
    struct PanesHost
    {
        std::function<QString()> joinedRoomEntityId;
        std::function<QString()> loginIdentity;
        std::function<ZDContactsModel*()> favoritesModel;
    };
    void SetPanesHost(const PanesHost& host);

    // Waiting room and self view.
    bool InWaitingRoom() const { return lectureMode && waitingRoom; }
    bool IsWaitingForPresenter() const { return waitingRoom; }
    bool IsPresenter() const { return presenter; }
    void SetupVideoContentInWaitingRoomMode(bool inWaitingRoom);
    void UpdateGeometryOfVideoContent(bool inWaitingRoom);
    void RefreshBackgroundImageWidget();
    void handleSelfViewForWaitingRoom(int state);
    bool IsPipEnabled();
    void UpdateSelfViewPipOption();
    void SetPreviewMode(unsigned int state);
    void HandleGetSelfView(int mode);
    void HandleSelfViewForShareModeTransitions();
    void SetViewedShare(const QString& share) { viewedShare = share; }
    void SetSingleScreenShareMode(bool on) { singleScreenShareMode = on; }
    unsigned int SavedSelfViewState() const;
    int VisibleParticipants() const { return visibleParticipants; }
    void OnUpdateVisibleParticipants(ZDRequestResponseVisibleStreams* answer);

    // Lecture mode.
    void OnLectureMode(ZDRequestResponseLecture* response);
    void UpdateLectureStatusText();
    void PrepareForLectureMode();
    void CreateLectureStatusToolbar();
    bool LectureStatusToolbarWanted() const;
    bool ToastSuppressed() const { return toastSuppressed; }

    // Full screen.
    void ActivateFullScreen(bool on);
    void HandleFullScreenSettings(const ZDRequestResponseGetOrUpdateConfiguration* settings);
    bool WasMaximizedBeforeFullScreen() const { return wasMaximized; }

    // Participants pane.
    void ShowParticipants();
    void HideParticipants(bool silent);
    void UpdateAttendees(const ZDRequestResponseGetAttendeesList* answer);
    static bool MatchesSearchWords(const QString& name, const QString& text);
    bool ParticipantsShown() const { return participantsShown; }
    ZDAttendeesModel* AttendeesModel() const { return attendeesModel; }
    ZDControlsListViewAttendeesContext* AttendeesContext() const { return attendeesContext; }

    // Invite pane.
    void ProcessSearchResults(ZDRequestResponseContactSearch* answer);
    void AddTypedInvitee();
    void SetInviteeSearchId(int id) { inviteeSearchId = id; }
    ZDContactsModel* InviteesModel() const { return inviteesModel; }
    ZDContactsModel* InviteSearchModel() const { return inviteSearchModel; }
    ZDInviteesContext* InviteesContext() const { return inviteesContext; }

    // Group chat.
    void OnGroupChatTextTyped(const QString& text);
    void OnGroupChat(ZDRequestResponseGroupChatMessage* answer);
    void OnPrivateChat(ZDRequestResponsePrivateChatMessage* answer);
    void PlaceFullScreenStatusIcons();
    bool ChatPaneShown() const { return chatPaneShown; }
    ZDChatHistoryWidget* ChatHistory() const { return chatBrowser; }
    ZDChatTextWidget* ChatInput() const { return chatBox; }

    // Meeting control.
    void UpdatePinStatus(ZDRequestResponse* answer);
    void UpdateRoomLockState(bool locked);
    int RoomLockState() const { return roomLockState; }
    ZDDTMFWidget* DTMFKeypad() const { return dtmfKeypad.data(); }

    // The answers of the panes OnResponse leaves to them: true when taken (and freed).
    bool HandlePanesResponse(ZDRequestResponse* response);

    void SendGroupChat(const QString& text);
    void SendPrivateChat(const QString& scipID, const QString& text);

public slots:
    void OnRestoreSelfView();
    void OnChangeScreenSize();
    void processOSXFullScreenChange();
    void OnShowParticipants();
    void OnUpdateParticipantPanesHeights();
    void OnSearchBarTextChanged(QString text);
    void OnSearchBarTextClear();
    void OnInviteClicked();
    void OnGoBackToParticipantsClicked();
    void OnInviteButtonClicked();
    void OnInviteeSelectionChanged();
    void OnInviteeSearchBarTextClear();
    void OnEmailClicked();
    void OnPrivateChatPending();
    void ShowChatPane();
    void HideChatPane(bool duringDisconnection);
    void HideChatPane() { HideChatPane(false); }
    void OnSendChatClicked();
    void OnGroupChatTextChanged();
    void OnPrivateChatMessageOut(QString scipID, QString text);
    void OnControlMeetingMicMute(QString uniqueId, bool muteStatus);
    void OnControlMeetingCameraMute(QString uniqueId, bool muteStatus);
    void OnControlMeetingDisconnectParticipant(QString uniqueId);
    void OnControlMeetingClicked();
    void OnAttendeePinned(QString scipID);
    void OnAttendeeUnPinned(QString scipID);
    void OnLockRoomClicked();
    void OnRotationTimeout();
    void OnDTMFClicked();
    void OnDTMFButtonPressed(ZDDTMFWidgets::DTMFButtonType button);
    void OnFECCButtonPressed(ZDFeccWidgets::FECCButtonType button, QString scipID);
    void OnCameraControlState(QString scipID);
    void OnFeccRefresh();

private:
    void SetupPanes();
    // The panes' models (they have no QObject parent), from the destructor.
    void ReleasePanes();
    void ForceHide(QWidget* widget);
    void ForceShow(QWidget* widget);
    bool PlaceLectureStatusToolbar();
    void SetLectureStatus(unsigned int state);
    void RequestChatSound();
    void SetLockRoomButtonByActionState();
    void SlidePanes(int attendeeLeft, int inviteeLeft, bool in);
    // The controller's action state, or the one OnUpdateLockRoomButton last gave.
    int MeetingActionState() const { return meetingActionState >= 0 ? meetingActionState : int(GetActionState()); }

    int meetingActionState = -1;

    PanesHost panesHost;
    int visibleParticipants = 0;
    bool toastSuppressed = false;
    unsigned int stateAfterToast = 33;
    QSharedPointer<QByteArray> savedGeometry;
    bool wasMaximized = false;
    bool fullScreenAtStart = false;
    ZDAttendeesModel* attendeesModel = nullptr;
    ZDAttendeesModel* filteredModel = nullptr;
    ZDControlsListViewAttendeesContext* attendeesContext = nullptr;
    // What the participants context asks of the window (moderator requests, full screen).
    ZDAttendeesCallWindow* attendeesHost = nullptr;
    bool participantsShown = false;
    ZDSearchBarControl* attendeeSearchBar = nullptr;
    ZDContactsModel* inviteesModel = nullptr;
    ZDContactsModel* inviteSearchModel = nullptr;
    // Replaced search models, kept until the invitees context shows another model.
    QList<ZDContactsModel*> retiredSearchModels;
    ZDInviteesContext* inviteesContext = nullptr;
    ZDPopoverButton* inviteButton = nullptr;
    ZDSearchBarControl* inviteeSearchBar = nullptr;
    bool chatPaneShown = false;
    ZDChatHistoryWidget* chatBrowser = nullptr;
    ZDChatTextWidget* chatBox = nullptr;
    QPointer<QTimer> rotationTimer;
    QPointer<QTimer> lockGuardTimer;
    QPointer<ZDDTMFWidget> dtmfKeypad;
    // ---- end of the in-call panes ----
};

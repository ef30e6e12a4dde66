// ZDFavoritesWindow: the signed-in user's main window. A search bar over one list that shows the
// user's favorites ("MY CONTACTS: n", refreshed on a timer that follows the window's visibility:
// 30 s in the foreground, 5 min in the background, stopped while hidden) or the results of a
// directory search (sent after a pause in typing; answers of older searches dropped). A row's
// popover offers the actions; the window turns them into requests: favorites added and removed,
// a member's rooms and a room's participants fetched, direct calls with the ring-back window,
// joins, invitations, the own room's lock. The controller makes it once and keeps it; closing
// only hides it. Every request is handed to the controller, which owns it from then on; the
// window keeps only the identifiers of its newest call and cancel requests. Timers
// come from ZDTimerSource and the clock from ZDRequestResponse::Now(), so tests run in virtual
// time. GUI thread only.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>

#include "source/contacts/ZDFavoritePopover.h"
#include "source/contacts/ZDOutgoingCallWindow.h"
#include "source/widgets/ZDMessageBox.h"
#include "source/widgets/ZDWindowWidget.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class ZDContactsModel;
class ZDControlsListView;
class ZDFavoritesListViewContext;
class ZDImageButton;
class ZDOutgoingCallWindow;
class ZDRequestResponse;
class ZDRequestResponseBuddyList;
class ZDRequestResponseCallJoinInvite;
class ZDRequestResponseContactSearch;
class ZDRequestResponseInviteContent;
class ZDRequestResponseRoomList;
class ZDSearchBarControl;
class ZDTimer;

namespace ZDContactsWindowDefs
{
enum TimerType
{
    TimerStopped = 0,
    TimerBackground = 1,
    TimerForeground = 2
};
} // namespace ZDContactsWindowDefs

class ZDFavoritesWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    // controller: any object with the controller's state signals and the properties
    // loginIdentity, portalAddress and portalPrefix (read for the title and typed addresses).
    ZDFavoritesWindow(QWidget* parent, QObject* controller);
    ~ZDFavoritesWindow() override;

    // Before every show by the controller: title, placeholder, the states replayed.
    void PrepareForShow(const ZDRequestResponse* loginResponse);
    // The controller's older name for the same set-up; marks the window ready.
    void SetUpForSignedInUser(const ZDRequestResponse* response);
    // The first favorites after sign-in; the list stays the caller's.
    void ProcessInitialFavorites(const ZDRequestResponseBuddyList* list);
    void UpdateWindowTitle();
    // Software-update prompt: an update answer (operation 1) while the window is visible.
    void CheckSoftwareUpdateAfterResponse(ZDRequestResponse* response);
    // The check proper: no prompt when the user opted out of this offer from this portal, or when
    // the offered version is not newer (numbers, part by part); answering: the check answers the
    // controller's guest query, so an offer not shown lets the waiting link go (SkipUpdate(true)).
    // True when the prompt was asked for.
    bool CheckSoftwareUpdateRequirementToGivenPara(const QString& portalName, const QString& version, bool answering);
    // The once-per-run timed check is still to come (set at start; the first PrepareForShow
    // clears it).
    static bool UpdateCheckDue();
    static void SetUpdateCheckDue(bool due);
    ZDFavoritesListViewContext* GetListContext() const { return listContext; }

    // Milliseconds since the user last closed the window, or -1 when never.
    qint64 MsSinceClosedByUser() const;
    bool IsClosedByUser() const { return closedByUser; }
    void SetClosedByUser(bool value) { closedByUser = value; }
    void SetReady(bool value) { ready = value; }
    bool IsReady() const { return ready; }

    // For tests and the program's own roads.
    ZDContactsModel* FavoritesModel() const { return favoritesModel; }
    ZDContactsModel* SearchModel() const { return searchModel; }
    ZDFavoritePopover* Popover() const { return popover; }
    ZDOutgoingCallWindow* OutgoingCallWindow() const { return outgoingCallWindow; }
    ZDSearchBarControl* SearchBar() const { return searchBar; }
    QLabel* CaptionLabel() const { return captionLabel; }
    QWidget* Caption() const { return caption; }
    ZDControlsListView* ListView() const { return listView; }
    int GetTimerType() const { return timerType; }
    int GetTimerInterval() const;
    int GetPendingSearchId() const { return pendingSearchId; }
    int GetPendingCallId() const { return pendingCallId; }
    int GetRoomLockState() const { return roomLockState; }
    bool IsShowingSearchResults() const { return searchResultsShown; }
    int LastCallRequestId() const { return callRequestId; }
    int LastCancelRequestId() const { return cancelRequestId; }

    bool DidWeMakeThisWildCardSearchJustNow(const QString& text) const;
    bool RecentFavoritesRequest(unsigned n) const;
    bool IsFavoritesViewEmpty() const;
    void SetTimerInterval(int type, bool now);

public slots:
    void OnResponse(ZDRequestResponse* response);
    void OnUpdateTimerTick();
    void OnFavRequest();
    void OnSearchBarTextClear();
    void OnSearchBarTextChanged(QString text);
    void OnSearchBarTextChangedInstantly(QString text);
    void OnSearchBarTextChanged();
    void OnSettingsButton() { emit ShowConfiguration(); }
    void OnEmailInviteButton();
    void OnAddToFavorites(ZDContact* contact);
    void OnCompositeAddToFavorites(ZDContact* contact, QString parentEntityID);
    void OnRemoveFromFavorites(ZDContact* contact);
    void OnActivatePopover(ZDContact* contact, QPoint leftMost, QPoint rightmost, bool forcedRoom);
    void OnAbortedDirectCall();
    void OnPopoverClosed();
    void OnPoppopUpdateRequired() { popoverRefreshRequired = true; }
    void OnRemoveContactsFromFavoritesModel(QString entityID);
    void OnSearchBarGotFocus(ZDSearchBarControl*) {}
    void OnSearchBarLostFocus(ZDSearchBarControl*) {}
    void OnInviteByEmail(QString entityID);
    void OnInviteByEmailAfterCreateingLink(QString entityID);
    void OnSearchBarExtending();
    void OnSearchBarRetracting();
    void OnCheckSoftwareUpdateRequirement();
    void OnNotNowOnUpgrade();
    void OnFetchContactRooms(ZDContact* contact);
    void OnRoomLock(QString roomID);
    void OnScheduleMeetingButton();
    void OnCreateMeetingInvite(QString entityID, ZDRequestResponseInviteContent* request);
    void OnRemoveFromContacts(ZDContact* contact);
    void OnDisplayRoomDetails(ZDContact* contact);
    void OnInviteToRoom(ZDContacts* contacts, bool muteCamera, bool muteMic, bool muteSpeaker, bool shareScreen);
    void OnJoinRoomInstantShare(ZDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker);
    void OnJoinRoom(ZDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker, bool shareScreen);
    void OnCallDirect(ZDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker, bool shareScreen);

signals:
    void SendRequest(ZDRequestResponse* requestResponse);
    void ShowConfiguration();
    void ShowPreferences();
    void StartConference();
    void CheckForUpdates(bool manual);
    void ContactRoomsFetched(ZDRequestResponseRoomList* rooms, ZDContactsModel* favMOdel);
    // The room-details window for a room (the controller opens it).
    void ShowContactDetail(ZDContact* contact);
    // Invitations and the update prompt: the controller's checked prompt (it sends the request
    // afterwards, or frees it), the update window for an offer, a skipped offer.
    void ShowCheckedMessage(ZDCheckBoxMessageDefs::Operation operation, QString text, QString checkText,
                            ZDRequestResponse* request);
    void ShowSoftwareUpdate(QString offeredVersion, QString downloadUrl, bool newer, bool answering);
    void SkipUpdate(bool isGuest);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void HandlePortalStateChanged(ZDControllerPortalState state) override;
    void HandleActionStateChanged(ZDControllerActionState state) override;
    void HandleLanguageChanged() override;

private:
    void SetupUi();
    void RetranslateUi();
    void SearchNow();
    void RememberSearch(const QString& text);
    void showContactsModel();
    void UpdateCaption(bool favorites);
    void ProcessSeaarchResults(ZDRequestResponseContactSearch* response);
    void ProcessFavoritesUpdateResults(ZDRequestResponseBuddyList* response);
    void ProcessCallJoinInviteResponse(ZDRequestResponseCallJoinInvite* response);
    void ProcessInviteContent(ZDRequestResponseInviteContent* response);
    void AddBanners(const QString& text);
    void AddExternalCallEntry();
    void SetViewForNoContacts(bool on);
    void PostFavRequest(bool firstTime);
    void RequestForContactRooms(ZDContact* contact);
    void RequestForRoomParticipants(ZDContact* contact);
    ZDRequestResponseCallJoinInvite* NewCallRequest();
    ZDRequestResponseCallJoinInvite* NewCancelRequest();
    void SendCallRequest(ZDRequestResponseCallJoinInvite* request);
    void ClosePopover();
    void Send(ZDRequestResponse* request) { emit SendRequest(request); }
    QString ControllerText(const char* property) const;
    void SingleShot(int ms, void (ZDFavoritesWindow::*slot)());

    // The form.
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* clientArea = nullptr;
    QWidget* searchBarContent = nullptr;
    ZDSearchBarControl* searchBar = nullptr;
    ZDImageButton* scheduleMeetingButton = nullptr;
    QFrame* verticalLine = nullptr;
    ZDImageButton* settingsButton = nullptr;
    QWidget* caption = nullptr;
    QLabel* captionLabel = nullptr;
    ZDControlsListView* listView = nullptr;

    QPointer<QObject> controllerObject;
    ZDTimer* updateTimer = nullptr;
    ZDTimer* searchDelayTimer = nullptr;
    // The favorites request 7 s after a show or an activation; a hide cancels it.
    ZDTimer* showRefreshTimer = nullptr;
    ZDFavoritesListViewContext* listContext = nullptr;
    ZDContactsModel* favoritesModel = nullptr;
    ZDContactsModel* searchModel = nullptr;
    // The newest call, join or invite and the newest cancel sent, by identifier: the controller
    // and the bridge own the requests (they may be freed on the bridge's thread), so the window
    // keeps no pointer to them.
    int callRequestId = 0;
    int cancelRequestId = 0;
    int timerType = ZDContactsWindowDefs::TimerStopped;
    int quickRefreshCount = 0;
    int pendingSearchId = 0;
    QDateTime lastTimedRefresh;
    bool closedByUser = false;
    QElapsedTimer closedByUserTime;
    bool ready = false;
    QDateTime lastSearchTime;
    QString lastSearchText;
    // The call, join or invite whose answer is awaited: 0 none yet, -1 after the answer.
    int pendingCallId = 0;
    bool externalBannerShown = false;
    QPointer<ZDFavoritePopover> popover;
    QPointer<ZDOutgoingCallWindow> outgoingCallWindow;
    bool popoverRefreshRequired = false;
    bool resortPending = false;
    int roomLockState = 0;
    bool searchResultsShown = false;
};

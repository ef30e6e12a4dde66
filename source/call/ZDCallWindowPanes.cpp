// The call window's left-hand panes: the participants pane (shown or hidden as the user last
// chose, filled from the library's participant list, searched by words, polling the active
// speakers while shown) and the invite pane that slides over it (favorites, directory search,
// a typed address, the mail invitation). Also the set-up of every pane's parts and connections.
#include <QCoreApplication>
#include <QLabel>
#include <QMutexLocker>
#include <QVBoxLayout>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/call/ZDCallWindow.h"
#include "source/panels/ZDChatWidgets.h"
#include "source/panels/ZDControlsListViewAttendeesContext.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDInviteesContext.h"
#include "source/contacts/ZDPopoverButton.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/lists/ZDControlsListView.h"
#include "source/panels/ZDAttendeesModel.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

namespace {

// The count is appended to the translated text, so n = 3 gives the text followed by " (3)".
// OnInviteeSelectionChanged passes 0 too, which shows " (0)"; the resets elsewhere use the bare
// text without a number.
QString InviteText(int n) { return Tr("APP_STRINGS_ZUR_INVITE_BTN_TEXT") + QStringLiteral(" (%1)").arg(n); }

}  // namespace

// What the participants context asks of the window.
class ZDCallWindowAttendeesHost : public ZDAttendeesCallWindow
{
public:
    // The host only forwards: a moderator action chosen in a participant row reaches the window's
    // method of the same name, and the context needs to know no more than the
    // ZDAttendeesCallWindow interface.
    explicit ZDCallWindowAttendeesHost(ZDCallWindow* window) : window(window) {}
    void OnControlMeetingMicMute(const QString& uniqueId, bool mute) override { window->OnControlMeetingMicMute(uniqueId, mute); }
    void OnControlMeetingCameraMute(const QString& uniqueId, bool mute) override
    {
        window->OnControlMeetingCameraMute(uniqueId, mute);
    }
    void OnControlMeetingDisconnectParticipant(const QString& uniqueId) override
    {
        window->OnControlMeetingDisconnectParticipant(uniqueId);
    }
    bool IsCallWindowFullScreen() const override { return window->isFullScreen(); }

private:
    // Not owned. The window creates this host in SetupPanes and deletes it in ReleasePanes.
    ZDCallWindow* window;
};

// ---- set-up ----

void ZDCallWindow::SetupPanes()
{
    // The widgets looked up by object name from here on must already exist below the window,
    // because the results are mostly used without a null check. SetPanesHost and the pane methods
    // use the contexts and models made here, so this has to run before them.
    attendeesModel = new ZDAttendeesModel(this);
    auto* attendeesList = findChild<ZDControlsListView*>(QStringLiteral("AttendeesList"));
    attendeesContext = new ZDControlsListViewAttendeesContext(attendeesList);
    attendeesHost = new ZDCallWindowAttendeesHost(this);
    attendeesContext->SetCallWindow(attendeesHost);
    attendeesContext->SetModel(attendeesModel);
    attendeeSearchBar = findChild<ZDSearchBarControl*>(QStringLiteral("attendeeSearchBar"));
    attendeeSearchBar->SetTimerInterval(10);
    connect(attendeeSearchBar, &ZDSearchBarControl::TextChanged, this, &ZDCallWindow::OnSearchBarTextChanged);
    connect(attendeeSearchBar, &ZDSearchBarControl::SearchCleared, this, &ZDCallWindow::OnSearchBarTextClear);
    connect(attendeesContext, &ZDControlsListViewAttendeesContext::Pinned, this, &ZDCallWindow::OnAttendeePinned);
    connect(attendeesContext, &ZDControlsListViewAttendeesContext::UnPinned, this, &ZDCallWindow::OnAttendeeUnPinned);
    connect(attendeesContext, &ZDControlsListViewAttendeesContext::FECCButtonPressed, this, &ZDCallWindow::OnFECCButtonPressed);
    connect(attendeesContext, &ZDControlsListViewAttendeesContext::CameraControlState, this, &ZDCallWindow::OnCameraControlState);
    connect(attendeesContext, &ZDControlsListViewAttendeesContext::PrivateChatMessageOut, this,
            &ZDCallWindow::OnPrivateChatMessageOut);
    connect(attendeesContext, &ZDControlsListViewAttendeesContext::PrivateChatMessagePending, this,
            &ZDCallWindow::OnPrivateChatPending);
    // Pinning is a round trip: the context reports Pinned or UnPinned to the window, and these two
    // signals carry the window's confirmation back to the rows.
    connect(this, &ZDCallWindow::AttendeePinnedConformation, attendeesContext,
            &ZDControlsListViewAttendeesContext::OnPinnedConfirmation);
    connect(this, &ZDCallWindow::AttendeeUnPinnedConformation, attendeesContext,
            &ZDControlsListViewAttendeesContext::OnUnPinnedConfirmation);

    // The invite pane.
    inviteesModel = new ZDContactsModel(this, ZD_CONTACTS_MODEL_INVITEES);
    auto* inviteeList = findChild<ZDControlsListView*>(QStringLiteral("InviteeList"));
    inviteesContext = new ZDInviteesContext(inviteeList);
    inviteesContext->SetModel(inviteesModel);
    connect(inviteesContext, &ZDInviteesContext::SelectionChanged, this, &ZDCallWindow::OnInviteeSelectionChanged);
    inviteeSearchBar = findChild<ZDSearchBarControl*>(QStringLiteral("inviteeSearchBar"));
    // Only the clearing of this bar is connected here. Search answers come in through
    // ProcessSearchResults, which compares them with inviteeSearchId.
    connect(inviteeSearchBar, &ZDSearchBarControl::SearchCleared, this, &ZDCallWindow::OnInviteeSearchBarTextClear);
    auto* inviteeStatus = findChild<QWidget*>(QStringLiteral("invitee_status"));
    inviteButton = new ZDPopoverButton(inviteeStatus, QRect(10, 5, 270, 45), Tr("APP_STRINGS_ZUR_INVITE_BTN_TEXT"),
                                       Tr("APP_STRINGS_ZUR_INVITE_BTN_TEXT"));
    inviteButton->setObjectName(QStringLiteral("inviteButton"));
    // Stays inactive until OnInviteeSelectionChanged counts at least one selected contact.
    inviteButton->SetActive(false);
    connect(inviteButton, &ZDPopoverButton::clicked, this, &ZDCallWindow::OnInviteButtonClicked);
    // Looks a button up by its object name at any depth below the window. The result is null for a
    // name that does not exist, and the LockRoomButton calls below dereference it directly.
    auto button = [this](const char* name) { return findChild<ZDImageButton*>(QLatin1String(name)); };
    connect(button("InviteButton"), &ZDImageButton::clicked, this, &ZDCallWindow::OnInviteClicked);
    connect(button("emailButton"), &ZDImageButton::clicked, this, &ZDCallWindow::OnEmailClicked);
    connect(button("GoBackButton"), &ZDImageButton::clicked, this, &ZDCallWindow::OnGoBackToParticipantsClicked);

    // Meeting control.
    connect(button("LockRoomButton"), &ZDImageButton::clicked, this, &ZDCallWindow::OnLockRoomClicked);
    connect(button("ManageButton"), &ZDImageButton::clicked, this, &ZDCallWindow::OnControlMeetingClicked);
    connect(button("DTMFButton"), &ZDImageButton::clicked, this, &ZDCallWindow::OnDTMFClicked);
    // Hidden and disabled until SetLockRoomButtonByActionState finds the meeting action state that
    // allows locking.
    button("LockRoomButton")->hide();
    button("LockRoomButton")->setEnabled(false);

    // The group chat's history and input.
    auto* history = findChild<QWidget*>(QStringLiteral("ChatHistoryBox"));
    // A layout constructed with a widget installs itself on that widget, so the browser added
    // below fills ChatHistoryBox and follows its size.
    auto* historyLayout = new QVBoxLayout(history);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    chatBrowser = new ZDChatHistoryWidget(history);
    chatBrowser->setObjectName(QStringLiteral("ChatBrowser"));
    chatBrowser->ResetHistory();
    historyLayout->addWidget(chatBrowser);
    auto* boxContainer = findChild<QWidget*>(QStringLiteral("ChatBoxContainer"));
    chatBox = new ZDChatTextWidget(boxContainer);
    chatBox->setObjectName(QStringLiteral("ChatBox"));
    // The input box has a fixed place in its container and no layout, so a change to the size of
    // ChatBoxContainer needs a change here too.
    chatBox->setGeometry(4, 4, 236, 44);
    // Click focus keeps the box out of the Tab order; it takes the keyboard only after a mouse
    // click or an explicit setFocus.
    chatBox->setFocusPolicy(Qt::ClickFocus);
    chatBox->SetPlaceHolderText(Tr("APP_STRINGS_ZUR_CALL_CHAT_SAY_SOMETHING"));
    connect(chatBox, &ZDChatTextWidget::TextTyped, this, &ZDCallWindow::OnGroupChatTextTyped);
    connect(chatBox, &QTextEdit::textChanged, this, &ZDCallWindow::OnGroupChatTextChanged);
    connect(button("SendChatButton"), &ZDImageButton::clicked, this, &ZDCallWindow::OnSendChatClicked);
    // HideChatPane is overloaded, so the version without arguments has to be named explicitly; the
    // checked flag of clicked is dropped.
    connect(button("groupChatCloseBtn"), &ZDImageButton::clicked, this, qOverload<>(&ZDCallWindow::HideChatPane));
}

// Call this after SetupPanes, since it uses attendeesContext. The callbacks of the host are
// optional, and each use in this file tests its callback before calling it.
void ZDCallWindow::SetPanesHost(const PanesHost& host)
{
    panesHost = host;
    if (panesHost.loginIdentity)
        attendeesContext->SetLocalIdentity(panesHost.loginIdentity());
}

// Tears the panes down while both contexts still exist: attendeesContext is still called near the
// end. The pointers are set to null after deletion, so that later tests such as the one for
// inviteSearchModel see that the model is gone.
void ZDCallWindow::ReleasePanes()
{
    delete dtmfKeypad.data();
    // The list views (and their contexts) go after this, without touching a model again.
    delete filteredModel;
    filteredModel = nullptr;
    delete attendeesModel;
    attendeesModel = nullptr;
    // The search models are created without a parent, so no parent frees them; this and the
    // retired list are what release them at the end.
    delete inviteSearchModel;
    inviteSearchModel = nullptr;
    qDeleteAll(retiredSearchModels);
    retiredSearchModels.clear();
    delete inviteesModel;
    inviteesModel = nullptr;
    // The context must drop its pointer to the host before the host is deleted, or a row action
    // could call into freed memory.
    attendeesContext->SetCallWindow(nullptr);
    delete attendeesHost;
    attendeesHost = nullptr;
}

// ---- the participants pane ----

void ZDCallWindow::SetLockRoomButtonByActionState()
{
    // State 3 is the one that shows and enables the lock button. It is read afresh on each call,
    // so the button follows a change of state whenever the pane is shown or a new participant list
    // arrives.
    const bool owner = MeetingActionState() == 3;
    auto* lock = findChild<ZDImageButton*>(QStringLiteral("LockRoomButton"));
    lock->setVisible(owner);
    lock->setEnabled(owner);
    // Control over single participants needs more than the lock button does: the customization
    // flag must be on as well as the action state being 3.
    attendeesContext->SetCanControlMeeting(ZDCustomizationManager::IsRouterParticipantInformationEnabled() && owner);
}

// Shows the pane and stores that choice. The minimum width is enlarged only on a real change from
// hidden to shown, so calling this for a pane already shown just refreshes its buttons and sizes.
void ZDCallWindow::ShowParticipants()
{
    const bool manage = ZDCustomizationManager::IsFeatureEnabled(ZD_FEATURE_ROOM_MANAGEMENT) && canControlMeeting;
    manageButton->setVisible(manage);
    manageButton->setEnabled(manage);
    SetLockRoomButtonByActionState();
    // While this timer runs, the active speakers are requested over and over; HideParticipants
    // stops it. Starting a running QTimer only restarts its interval.
    activeUsersTimer->start();
    // Inviting needs control of the meeting and an action state other than 5. Both invite buttons
    // follow this one value, and so does the width of the search bar.
    const bool invite = canControlMeeting && GetActionState() != 5;
    findChild<QWidget*>(QStringLiteral("InviteButton"))->setVisible(invite);
    findChild<QWidget*>(QStringLiteral("emailButton"))->setVisible(invite);
    // Without the two buttons the search bar takes their place (once, however often the pane opens).
    QRect bar(6, 4, 215, 32);
    // QRect's right edge is left + width - 1, here 6 + 215 - 1 = 220. Moving it to 280 gives a
    // width of 275 and leaves the left edge at 6.
    if (!invite)
        bar.setRight(bar.right() + 60);
    attendeeSearchBar->setGeometry(bar);
    // Equal minimum and maximum widths pin the pane at 300, the same distance by which SlidePanes
    // moves the two panes. HideParticipants sets both to 0 instead.
    attendees->setMinimumWidth(300);
    attendees->setMaximumWidth(300);
    attendees->setGeometry(0, 0, 300, 200);
    // Lets pending layout events run first, so that OnUpdateParticipantPanesHeights reads the
    // height the pane has then and not the provisional 200 set above. Other slots can also run
    // inside this call, while participantsShown still has its old value.
    QCoreApplication::processEvents();
    delayedResizeTimer->start();
    OnUpdateParticipantPanesHeights();
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy)) {
        proxy.stateId = ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_ON;
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy);
    }
    // Must stay behind the participantsShown test, or every repeated call would add another 350. A
    // minimum of 500 becomes 850 here, and HideParticipants takes it back to 500 while the chat
    // pane is open.
    if (!participantsShown)
        setMinimumSize(minimumWidth() + 350, 300);
    participantsShown = true;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("User has chosen to show participants. This setting will be retained next time user joins a call."));
    // 0 means shown and 1 means hidden; OnShowParticipants reads this value back.
    ZDSettingsWriteValue(QString(), QStringLiteral("HideParticipantPane"), 0);
}

// With silent set, the pane closes without touching the stored choice, so a later
// OnShowParticipants still follows what was stored before.
void ZDCallWindow::HideParticipants(bool silent)
{
    activeUsersTimer->stop();
    for (ZDImageButton* button : activeSpeakerButtons)
        button->hide();
    // Leaves the invite pane and ends its search, so that the next opening starts with the
    // participants list.
    OnGoBackToParticipantsClicked();
    attendees->setMaximumWidth(0);
    attendees->setMinimumWidth(0);
    attendees->setGeometry(QRect());
    QCoreApplication::processEvents();
    delayedResizeTimer->start();
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy)) {
        proxy.stateId = ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_OFF;
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy);
    }
    // A minimum width other than 0 marks the chat pane as open. Then only the 350 of this pane are
    // given back, and only if it was shown; without the chat the window may shrink to 155 by 140.
    if (chatWidget->minimumWidth() != 0)
        setMinimumSize(participantsShown ? minimumWidth() - 350 : minimumWidth(), 300);
    else
        setMinimumSize(155, 140);
    participantsShown = false;
    if (!silent) {
        ZD_LOG(ZD_LOG_INFO,
               QStringLiteral("User has chosen to hide participants. This setting will be retained next time user joins a call."));
        ZDSettingsWriteValue(QString(), QStringLiteral("HideParticipantPane"), 1);
    }
}

void ZDCallWindow::OnShowParticipants()
{
    // The strip of single-screen share mode has no room for the pane (a conference's delayed
    // show may come after a share began): leaving the mode shows it as the setting says.
    if (singleScreenShareMode)
        return;
    // A value that cannot be read as a number converts to 0, so the pane is shown unless hiding
    // was stored. Either branch writes the same choice back.
    if (ZDSettingsReadValue(QString(), QStringLiteral("HideParticipantPane")).toUInt() != 0)
        HideParticipants(false);
    else
        ShowParticipants();
}

void ZDCallWindow::OnUpdateParticipantPanesHeights()
{
    // Both panes get the fixed height of their container, including the one that is slid out of
    // view, so it has the right height when it slides in. A pane that is not found is skipped.
    for (const char* name : {"AttendeeSearch", "InviteeSearch"})
        if (auto* pane = attendees->findChild<QWidget*>(QLatin1String(name))) {
            pane->setMinimumHeight(attendees->height());
            pane->setMaximumHeight(attendees->height());
        }
}

// Each answer is treated as the complete list, which is why the model is emptied first. The answer
// is only read here; HandleParticipantList frees it afterwards and holds participantListLock
// throughout.
void ZDCallWindow::UpdateAttendees(const ZDRequestResponseGetAttendeesList* answer)
{
    attendeesModel->Clear();
    // The open private chats follow lecture mode (once per answer: the state is the same for
    // every record).
    if (!answer->attendees.isEmpty()) {
        if (lectureMode || presenter)
            attendeesContext->onLectureFlushChatWindows();
        else
            attendeesContext->onLectureOffResetChatWindows();
    }
    for (const ZDAttendee& record : answer->attendees) {
        // The test for an empty prefix is needed because every string starts with the empty
        // string: without it each record would in turn be taken for the local participant.
        if (!answer->ownScipPrefix.isEmpty() && record.scipId.startsWith(answer->ownScipPrefix))
            attendeesContext->SetLocalScipId(record.scipId);
        attendeesModel->AddAttendee(record);
    }
    if (panesHost.loginIdentity)
        attendeesContext->SetLocalIdentity(panesHost.loginIdentity());
    SetLockRoomButtonByActionState();
    // While a search is shown its rows stay; the next search reads the new list.
    if (attendeesContext->GetModel() == attendeesModel) {
        // Rows added to a shown list lay the whole list out again each: hidden meanwhile.
        ZDControlsListView* view = attendeesContext->GetListView();
        view->BeginRepopulation();
        attendeesContext->RefreshView(true);
        view->EndRepopulation();
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Participants in room : %1").arg(attendeesModel->GetCount()));
    // The label counts the full list, even while a search shows fewer rows.
    attendeesLabel->setText(Tr("APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM") + QStringLiteral(" ") +
                            QString::number(attendeesModel->GetCount()));
}

// Runs the search over attendeesModel and shows the hits through filteredModel, which is made on
// the first search, refilled on later ones and deleted by OnSearchBarTextClear. The full model
// stays untouched and can keep taking updates meanwhile.
void ZDCallWindow::OnSearchBarTextChanged(QString text)
{
    if (!filteredModel)
        filteredModel = new ZDAttendeesModel(this);
    filteredModel->Clear();
    attendeesContext->GetListView()->ClearRows();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("#ATTENDEE-SEARCH: Searching for %1").arg(text.left(200)));
    ZDAttendee attendee;
    // GetAttendeeAt fills attendee and ends the loop by returning false past the last index.
    for (int i = 0; attendeesModel->GetAttendeeAt(i, &attendee); ++i) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("#ATTENDEE-SEARCH: querying attendee:  %1").arg(attendee.displayName.left(200)));
        if (MatchesSearchWords(attendee.displayName, text)) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("#ATTENDEE-SEARCH: Bingo"));
            filteredModel->AddAttendee(attendee);
        } else {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("#ATTENDEE-SEARCH: No Joy"));
        }
    }
    ZDControlsListView* view = attendeesContext->GetListView();
    view->BeginRepopulation();
    attendeesContext->SetModel(filteredModel);
    // SetModel does nothing for the model already shown: the next search fills the view here.
    attendeesContext->RefreshView(false);
    view->EndRepopulation();
    // Returns the keyboard to the search bar after the list was rebuilt, so typing can go on.
    attendeeSearchBar->setFocus(Qt::OtherFocusReason);
}

void ZDCallWindow::OnSearchBarTextClear()
{
    ZDControlsListView* view = attendeesContext->GetListView();
    view->BeginRepopulation();
    view->ClearRows();
    attendeesContext->SetModel(attendeesModel);
    // SetModel ignores the model it already shows (a blank typed and cleared never switched
    // models): the full list is put back explicitly, or the view would stay empty.
    attendeesContext->RefreshView(false);
    view->EndRepopulation();
    // Only now may the filtered model go, because the context was switched back to the full one
    // above. Deleting null does nothing if no search was made.
    delete filteredModel;
    filteredModel = nullptr;
    attendeesContext->GetListView()->repaint();
}

// Compares word by word without regard to case: the typed words must be parts of consecutive words
// of the name, in the same order. For "Anna Maria Berg" the text "mar be" fails at "anna" but fits
// "maria" and "berg"; "berg anna" finds nothing. An empty text matches every name.
bool ZDCallWindow::MatchesSearchWords(const QString& name, const QString& text)
{
    const QStringList nameWords = name.toLower().split(QLatin1Char(' '));
    const QStringList textWords = text.toLower().split(QLatin1Char(' '));
    const int n = int(nameWords.size());
    const int m = int(textWords.size());
    // More typed words than name words cannot fit, and past this test n - m is never negative.
    if (m > n)
        return false;
    // s is the name word against which the first typed word is tried. It stops at n - m, so s + j
    // stays below n: with n = 3 and m = 2 only s = 0 and s = 1 are tried.
    for (int s = 0; s <= n - m; ++s) {
        bool all = true;
        for (int j = 0; j < m && all; ++j) {
            const QString& word = textWords[j];
            // Splitting at single blanks yields empty words for doubled, leading or trailing
            // blanks; an empty typed word places no demand on the name.
            if (word.isEmpty())
                continue;
            const QString& candidate = nameWords[s + j];
            all = candidate.isEmpty() || candidate.contains(word);
        }
        if (all)
            return true;
    }
    return false;
}

// Takes ownership of the answer and deletes it. The count is stored before UpdateSelfViewPipOption
// is called, so that call already finds the new value.
void ZDCallWindow::OnUpdateVisibleParticipants(ZDRequestResponseVisibleStreams* answer)
{
    if (!answer) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("NULL VisibleParticipants to"));
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Updated VisibleParticipants to %1").arg(answer->count));
    visibleParticipants = answer->count;
    UpdateSelfViewPipOption();
    delete answer;
}

// The request goes out without waiting here; its answer arrives in OnResponse and ends in
// UpdateActiveSpeakers.
void ZDCallWindow::OnRequestActiveUsersAudioTimeout() { emit SendRequest(new ZDRequestResponseActiveUserAudio); }

// ---- the invite pane ----

void ZDCallWindow::SlidePanes(int attendeeLeft, int inviteeLeft, bool in)
{
    // The callers pass the target x of both panes: (-300, 0) brings the invite pane in and pushes
    // the participants out to the left, and (0, 300) reverses this with the invite pane parked on
    // the right.
    auto* attendeeSearch = attendees->findChild<QWidget*>(QStringLiteral("AttendeeSearch"));
    auto* inviteeSearch = attendees->findChild<QWidget*>(QStringLiteral("InviteeSearch"));
    const QPair<QWidget*, int> moves[] = {{attendeeSearch, attendeeLeft}, {inviteeSearch, inviteeLeft}};
    for (const auto& move : moves) {
        auto* animation = new QPropertyAnimation(move.first, "geometry");
        animation->setDuration(300);
        animation->setEasingCurve(in ? QEasingCurve::InQuad : QEasingCurve::OutQuad);
        // Starting from the current place lets a slide that interrupts another one go on from
        // where the pane is. Only x changes; the top and the size are kept.
        const QRect from = move.first->geometry();
        animation->setStartValue(from);
        animation->setEndValue(QRect(move.second, from.top(), from.width(), from.height()));
        // The animation has no parent, so this policy is what frees it when it ends.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Fills the invite pane with the available members among the favorites and slides it in. No
// favorites model means that inviting is not possible, and the participants pane stays.
void ZDCallWindow::OnInviteClicked()
{
    ZDContactsModel* favorites = panesHost.favoritesModel ? panesHost.favoritesModel() : nullptr;
    if (!favorites) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Guest user is not allowed to invite."));
        return;
    }
    // The list starts from nothing each time, so earlier entries and changed availability do not
    // linger. The view is refreshed while empty and again after the filling.
    inviteesModel->Clear();
    inviteesContext->RefreshView(false);
    inviteButton->SetActive(false);
    inviteeSearchBar->clear();
    for (int i = 0; i < favorites->GetCount(); ++i) {
        const ZDContact* contact = favorites->GetContact(i);
        if (!contact)
            continue;
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("!!! Evaluating: %1 -- entity type %2 available %3")
                                 .arg(contact->displayName.left(200))
                                 .arg(contact->kind)
                                 .arg(contact->IsAvailable()));
        if (contact->IsMember() && contact->IsAvailable())
            inviteesModel->AddContact(*contact);
    }
    inviteesContext->RefreshView(false);
    inviteesContext->SortView();
    SlidePanes(-300, 0, true);
}

// Shared by the back button, a sent invitation and HideParticipants. The search state is reset
// before the slide starts.
void ZDCallWindow::OnGoBackToParticipantsClicked()
{
    OnInviteeSearchBarTextClear();
    SlidePanes(0, 300, false);
}

// Sends one request for all selected contacts. Without a joined room nothing is sent and the pane
// stays open with its selection.
void ZDCallWindow::OnInviteButtonClicked()
{
    const QString room = panesHost.joinedRoomEntityId ? panesHost.joinedRoomEntityId() : QString();
    if (room.isEmpty()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No room enity obtained."));
        return;
    }
    auto* invite = new ZDRequestResponseCallJoinInvite;
    invite->action = 6;
    invite->inviteRoomId = room;
    // The selection has to be read before going back, because OnGoBackToParticipantsClicked clears
    // it.
    for (const ZDContact& contact : inviteesContext->GetSelectedContacts())
        invite->AddContact(contact);
    emit SendRequest(invite);
    OnGoBackToParticipantsClicked();
}

void ZDCallWindow::OnInviteeSelectionChanged()
{
    const int n = int(inviteesContext->GetSelectedContacts().size());
    inviteButton->SetActive(n > 0);
    inviteButton->SetText(InviteText(n));
    inviteButton->update();
    // Lets the new text and state be painted at once.
    QCoreApplication::processEvents();
}

// Puts the invite pane back on the favorites. A later batch of the abandoned search finds no
// search model, and ProcessSearchResults drops it unless it is a first batch.
void ZDCallWindow::OnInviteeSearchBarTextClear()
{
    inviteeSearchBar->AnimateResults(false);
    inviteesContext->SetModel(inviteesModel);
    // The selection goes with the model it was made in.
    inviteesContext->ClearView();
    inviteButton->SetActive(false);
    inviteButton->SetText(Tr("APP_STRINGS_ZUR_INVITE_BTN_TEXT"));
    inviteesContext->RefreshView(false);
    // The context shows the invitees model now: no search model is in use any more.
    delete inviteSearchModel;
    inviteSearchModel = nullptr;
    qDeleteAll(retiredSearchModels);
    retiredSearchModels.clear();
}

// Takes ownership of the answer and deletes it on each path. Results can come in several batches:
// the first starts a new model, later ones add to it, and the last one, or an empty one, finishes
// the search.
void ZDCallWindow::ProcessSearchResults(ZDRequestResponseContactSearch* answer)
{
    if (!answer) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null searchResults"));
        return;
    }
    // Only the most recently sent search counts; answers to earlier ones are discarded, so they
    // cannot mix with the current results.
    if (answer->GetId() != inviteeSearchId) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Mismatching SearchResult ID's between what was last sent and what is received now."));
        delete answer;
        return;
    }
    if (answer->firstBatch) {
        // The context may still list the old model: it is freed once the context has let go.
        if (inviteSearchModel)
            retiredSearchModels.append(inviteSearchModel);
        inviteSearchModel = new ZDContactsModel(nullptr, ZD_CONTACTS_MODEL_INVITE_SEARCH);
    }
    if (!inviteSearchModel) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Search results ignored, inviteeSearchModel has been terminated."));
        delete answer;
        return;
    }
    QVector<ZDContact> found;
    {
        // The contacts are copied under the answer's mutex and used after it is released. The
        // inner block also makes sure the lock is gone before the answer, and the mutex with it,
        // is deleted.
        QMutexLocker locker(&answer->mutex);
        found = answer->contacts;
    }
    // Batches may overlap, so a contact whose entity ID is already listed is skipped, as is
    // anything that is neither a member nor an endpoint.
    for (const ZDContact& contact : found)
        if ((contact.IsMember() || contact.IsEndpoint()) && !inviteSearchModel->Contains(contact.GetEntityID()))
            inviteSearchModel->AddContact(contact);
    if (answer->firstBatch) {
        // The selection belongs to the rows of the previous model, so it is cleared and the button
        // reset before the new model is attached.
        inviteesContext->ClearView();
        inviteButton->SetActive(false);
        inviteButton->SetText(Tr("APP_STRINGS_ZUR_INVITE_BTN_TEXT"));
        inviteesContext->SetModel(inviteSearchModel);
        inviteesContext->RefreshView(true);
        // The context lists the new model: the replaced ones are no longer in use.
        qDeleteAll(retiredSearchModels);
        retiredSearchModels.clear();
        // Slots can run inside this call. If the search is cleared meanwhile, inviteSearchModel is
        // null afterwards, which is why it is tested again below.
        QCoreApplication::processEvents();
    }
    if (!answer->lastBatch) {
        inviteesContext->RefreshView(true);
        // With contacts in this batch, more are awaited and the search stays open. An empty batch
        // goes on to the closing steps even if it is not marked as the last.
        if (!found.isEmpty()) {
            delete answer;
            return;
        }
    }
    // The model is counted and not the batch: the typed text is offered only if no batch brought a
    // usable contact.
    if (inviteSearchModel && inviteSearchModel->GetCount() == 0)
        AddTypedInvitee();
    inviteesContext->RefreshView(true);
    inviteeSearchBar->AnimateResults(false);
    inviteesContext->SortView();
    delete answer;
}

void ZDCallWindow::AddTypedInvitee()
{
    const QString typed = inviteeSearchBar->text();
    // An empty text or a single character is not offered as an address.
    if (typed.size() < 2 || !inviteSearchModel)
        return;
    ZDContact contact;
    // Kept as typed: an address is not limited to Latin-1.
    contact.SetDisplayName(typed);
    contact.externalCall = 1;
    contact.kind = ZDContact::KindLegacy;
    contact.MemberStatus = 1;
    contact.MemberMode = 1;
    inviteSearchModel->AddContact(contact);
}

// Only asks for the invitation's content. The mail itself is opened later by HandleInviteContent,
// when the answer arrives with subject and body.
void ZDCallWindow::OnEmailClicked()
{
    const QString room = panesHost.joinedRoomEntityId ? panesHost.joinedRoomEntityId() : QString();
    if (room.isEmpty()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No room enity obtained."));
        return;
    }
    auto* content = new ZDRequestResponseInviteContent(3);
    content->roomId = room;
    emit SendRequest(content);
}

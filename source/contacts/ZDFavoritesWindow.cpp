/*
 * Runs the contacts window: it keeps a favorites model and a temporary search model, shows one of
 * them through a single list context, and talks to the portal with request objects. User actions
 * and timers create requests; OnResponse routes the answers to handlers that update the models,
 * the popover or the outgoing call window, and frees them unless their sender keeps them.
 * Identifiers remembered at sending tell the current search from outdated ones. Rows point into
 * the models, so a view must leave a model before its contacts are freed, and data needed from a
 * popover's contact is copied before the popover closes.
 */
#include "source/contacts/ZDFavoritesWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "source/messages/ZDRequestResponse.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritesListViewContext.h"
#include "source/contacts/ZDOutgoingCallWindow.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/contacts/ZDTimerSource.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/lists/ZDControlsListView.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

namespace
{
const QString kImages = QStringLiteral(":/images/FavoritesWindow-4-2014/");
// The ID of the one row shown when nothing is saved; IsFavoritesViewEmpty() recognizes that row by
// it.
const QString kNoContactsId = QStringLiteral("ZD-NO-CONTACTS");
const QString kBannerId = QStringLiteral("ZD-BANNER-EXTERNAL");

// A restored connection still counts as unavailable, and so does the state value right after it.
// Rows return to normal only when a logged-in state arrives.
bool UnavailableState(int state)
{
    return state == ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY || state == ZD_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY ||
           state == ZD_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY || state == ZD_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY + 1;
}

bool LoggedIn(int state)
{
    return state == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN || state == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
}

// Milliseconds from a to b on the time of day, as an unsigned number: over midnight the
// difference is negative and so very large.
quint32 TimeOfDayMs(const QDateTime& a, const QDateTime& b) { return quint32(a.time().msecsTo(b.time())); }

// After this call the caller must not touch the response. Null is accepted, and a response kept by
// its sender is left alone.
void Release(ZDRequestResponse* response)
{
    if (response && !response->IsKeptBySender())
        delete response;
}
} // namespace

// The order matters: SetupUi creates the list view that the context needs, and the model must
// exist before the context is given it. The signals are connected once all the objects they join
// exist.
ZDFavoritesWindow::ZDFavoritesWindow(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller), controllerObject(controller)
{
    SetupUi();
    favoritesModel = new ZDContactsModel(this, 0);
    // The context starts with the portal's present state, as a change that happened earlier is not
    // reported again.
    listContext = new ZDFavoritesListViewContext(listView, UnavailableState(GetPortalState()));
    listContext->SetModel(favoritesModel);
    listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Starting from now makes RecentFavoritesRequest(30) true for the first 22.5 seconds, so a
    // show in that time does not send a request at once.
    lastTimedRefresh = ZDRequestResponse::Now();

    updateTimer = ZDMakeTimer(this);
    // Periodic: every tick arms the next one.
    connect(updateTimer, &ZDTimer::timeout, this,
            [this]
            {
                // Arming comes before the tick because the tick may itself stop the timer or
                // change its interval, and that later decision has to stand.
                if (timerType != ZDContactsWindowDefs::TimerStopped)
                    updateTimer->Start();
                OnUpdateTimerTick();
            });
    SetTimerInterval(ZDContactsWindowDefs::TimerStopped, false);
    searchDelayTimer = ZDMakeTimer(this);
    connect(searchDelayTimer, &ZDTimer::timeout, this, &ZDFavoritesWindow::SearchNow);
    // This timer sends one more favorites request 7 seconds after the window was shown or
    // activated; event() starts it and stops it on hide.
    showRefreshTimer = ZDMakeTimer(this);
    showRefreshTimer->SetInterval(7000);
    connect(showRefreshTimer, &ZDTimer::timeout, this, qOverload<>(&ZDFavoritesWindow::OnFavRequest));

    connect(searchBar, &ZDSearchBarControl::SearchCleared, this, &ZDFavoritesWindow::OnSearchBarTextClear);
    connect(searchBar, &ZDSearchBarControl::TextChanged, this, &ZDFavoritesWindow::OnSearchBarTextChangedInstantly);
    connect(searchBar, &QLineEdit::returnPressed, this, qOverload<>(&ZDFavoritesWindow::OnSearchBarTextChanged));
    connect(searchBar, &ZDSearchBarControl::ReceivedFocus, this, &ZDFavoritesWindow::OnSearchBarGotFocus);
    connect(searchBar, &ZDSearchBarControl::LostFocus, this, &ZDFavoritesWindow::OnSearchBarLostFocus);
    connect(settingsButton, &ZDImageButton::clicked, this, &ZDFavoritesWindow::OnSettingsButton);
    connect(scheduleMeetingButton, &ZDImageButton::clicked, this, &ZDFavoritesWindow::OnScheduleMeetingButton);
    // Row signals reach the window through the context, so rows can come and go without being
    // connected here. ContactRoomsFetched runs the other way, from the window to the context.
    connect(listContext, &ZDFavoritesListViewContext::AddToFavorites, this, &ZDFavoritesWindow::OnAddToFavorites);
    connect(listContext, &ZDFavoritesListViewContext::CompositeAddToFavorites, this, &ZDFavoritesWindow::OnCompositeAddToFavorites);
    connect(listContext, &ZDFavoritesListViewContext::ActivatePopover, this, &ZDFavoritesWindow::OnActivatePopover);
    connect(listContext, &ZDFavoritesListViewContext::RemoveContactFromFavoritesModel, this,
            &ZDFavoritesWindow::OnRemoveContactsFromFavoritesModel);
    connect(listContext, &ZDFavoritesListViewContext::FetchContactRooms, this, &ZDFavoritesWindow::OnFetchContactRooms);
    connect(this, &ZDFavoritesWindow::ContactRoomsFetched, listContext, &ZDFavoritesListViewContext::OnContactRoomsFetched);

    caption->setFixedHeight(22);
    caption->updateGeometry();
    caption->update();
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::PreferAntialias);
    captionLabel->setFont(font);
    // Qt's own item selection is off because the context keeps the selected rows itself.
    listView->setSelectionMode(QAbstractItemView::NoSelection);
    settingsButton->SetImages(kImages + QStringLiteral("btn_settings.png"), kImages + QStringLiteral("btn_settings_rollover.png"));
    settingsButton->SetPressedImage(kImages + QStringLiteral("btn_settings_tap.png"));
    scheduleMeetingButton->SetImages(kImages + QStringLiteral("btn_meeting.png"), kImages + QStringLiteral("btn_meeting_rollover.png"));
    scheduleMeetingButton->SetPressedImage(kImages + QStringLiteral("btn_meeting_tap.png"));
    // The window can thus be shown without becoming active, which is why event() tests
    // isActiveWindow() on a show.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Gives lastSearchTime a valid value before the first comparison in
    // DidWeMakeThisWildCardSearchJustNow().
    RememberSearch(QString());
}

// The call window is created without a parent, so no parent would free it. Deleting a null pointer
// does nothing, so missing windows or an absent search model need no test.
ZDFavoritesWindow::~ZDFavoritesWindow()
{
    delete popover;
    delete outgoingCallWindow;
    // The rows point into the models: the view goes first.
    listView->clear();
    delete searchModel;
    delete favoritesModel;
}

// Builds the widget tree without connecting anything. Each widget gets a parent, which frees it.
// The row order is search bar, meeting button, line, settings button, with the caption and the
// list below.
void ZDFavoritesWindow::SetupUi()
{
    setObjectName(QStringLiteral("ZDFavoritesWindow"));
    resize(374, 673);
    setMinimumSize(200, 400);
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    clientArea = new QWidget(this);
    clientArea->setObjectName(QStringLiteral("ClientArea"));
    clientArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* vertical = new QVBoxLayout(clientArea);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(0);
    vertical->setContentsMargins(0, 0, 0, 0);

    searchBarContent = new QWidget(clientArea);
    searchBarContent->setObjectName(QStringLiteral("SearchBarContent"));
    searchBarContent->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    searchBarContent->setFixedHeight(37);
    auto* row = new QHBoxLayout(searchBarContent);
    row->setObjectName(QStringLiteral("horizontalLayout_3"));
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    row->addSpacerItem(new QSpacerItem(5, 13, QSizePolicy::Fixed, QSizePolicy::Minimum));
    searchBar = new ZDSearchBarControl(searchBarContent);
    searchBar->setObjectName(QStringLiteral("SearchBar"));
    searchBar->setFixedHeight(30);
    row->addWidget(searchBar);
    row->addSpacerItem(new QSpacerItem(5, 13, QSizePolicy::Fixed, QSizePolicy::Minimum));
    scheduleMeetingButton = new ZDImageButton(searchBarContent);
    scheduleMeetingButton->setObjectName(QStringLiteral("scheduleMeetingButton"));
    scheduleMeetingButton->setMinimumSize(38, 35);
    scheduleMeetingButton->setMaximumHeight(35);
    scheduleMeetingButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(scheduleMeetingButton);
    verticalLine = new QFrame(searchBarContent);
    verticalLine->setObjectName(QStringLiteral("VerticalLine1"));
    verticalLine->setFrameShape(QFrame::VLine);
    verticalLine->setFrameShadow(QFrame::Plain);
    row->addWidget(verticalLine);
    settingsButton = new ZDImageButton(searchBarContent);
    settingsButton->setObjectName(QStringLiteral("SettingsButton"));
    settingsButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    settingsButton->setFixedSize(38, 35);
    settingsButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(settingsButton);
    vertical->addWidget(searchBarContent);

    caption = new QWidget(clientArea);
    caption->setObjectName(QStringLiteral("FixedCaption"));
    caption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    caption->setFixedHeight(20);
    auto* captionRow = new QHBoxLayout(caption);
    captionRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    captionRow->setContentsMargins(6, 2, 2, 2);
    captionLabel = new QLabel(caption);
    captionLabel->setObjectName(QStringLiteral("FixedCaptionLabel"));
    captionLabel->setFrameShape(QFrame::NoFrame);
    // Plain text keeps caption content from being read as markup.
    captionLabel->setTextFormat(Qt::PlainText);
    captionRow->addWidget(captionLabel);
    vertical->addWidget(caption);

    listView = new ZDControlsListView(clientArea);
    listView->setObjectName(QStringLiteral("FavoritesListWidget"));
    listView->setAutoFillBackground(false);
    vertical->addWidget(listView);
    horizontalLayout->addWidget(clientArea);
    // This comes last because it sets texts on the buttons and the caption label created above.
    RetranslateUi();
}

// Sets the caption without a count and the title to a fixed text, so callers that need the count
// or the real title set them afterwards, as HandleLanguageChanged does.
void ZDFavoritesWindow::RetranslateUi()
{
    setWindowTitle(Tr("Form"));
    setToolTip(QString());
    scheduleMeetingButton->setToolTip(Tr("APP_STRINGS_ZUR_SCHEDULE_A_MEETING"));
    scheduleMeetingButton->setText(QString());
    settingsButton->setToolTip(Tr("APP_STRINGS_MWBT_CONFIGURATION"));
    settingsButton->setAccessibleName(Tr("captionCloseButton"));
    settingsButton->setText(QString());
    captionLabel->setText(Tr("APP_STRINGS_MAINTABS_MYCONTACTS"));
}

// Reads a Qt property of the controller by name. Without a controller, or for a property it does
// not have, the result is an empty string.
QString ZDFavoritesWindow::ControllerText(const char* property) const
{
    return controllerObject ? controllerObject->property(property).toString() : QString();
}

// Each call makes its own timer, so several shots can be pending at once. The window is the
// parent, so pending shots end with it.
void ZDFavoritesWindow::SingleShot(int ms, void (ZDFavoritesWindow::*slot)())
{
    ZDTimer* timer = ZDMakeTimer(this);
    timer->SetInterval(ms);
    connect(timer, &ZDTimer::timeout, this, slot);
    // Qt calls slots in the order of connection, so the window's slot runs before the timer
    // schedules its own deletion, which waits for the event loop.
    connect(timer, &ZDTimer::timeout, timer, &QObject::deleteLater);
    timer->Start();
}

// ---- Lifecycle -------------------------------------------------------------------------------

void ZDFavoritesWindow::PrepareForShow(const ZDRequestResponse*)
{
    // Once per run, 1.5 s after the first show after a sign-in: is a newer client offered?
    if (UpdateCheckDue()) {
        // Cleared before the setting is read, so the check is also used up when upgrade checks are
        // disabled.
        SetUpdateCheckDue(false);
        if (ZDCustomizationManager::IsCheckForUpgradesEnabled())
            SingleShot(1500, &ZDFavoritesWindow::OnCheckSoftwareUpdateRequirement);
    }
    UpdateWindowTitle();
    searchBar->SetPlaceholderText(Tr("APP_STRINGS_ZUR_SEARCH_CONTACTS"));
    // The present states are fed in as if they had just changed, so a window that is about to be
    // shown matches them.
    OnActionStateChanged(GetActionState());
    OnPortalStateChanged(GetPortalState());
}

void ZDFavoritesWindow::SetUpForSignedInUser(const ZDRequestResponse* response)
{
    ready = true;
    PrepareForShow(response);
}

// The scheme is removed before splitting; otherwise the first piece before a slash would be
// "https:" and not the host. "host/path" gives "host".
void ZDFavoritesWindow::UpdateWindowTitle()
{
    QString address = ControllerText("portalAddress");
    address.remove(QStringLiteral("http://"));
    address.remove(QStringLiteral("https://"));
    const QString host = address.split(QLatin1Char('/')).value(0);
    setWindowTitle(*ZDCustomizationManager::GetProductName() + QStringLiteral(" ") + QStringLiteral(" - ") +
                   ControllerText("loginIdentity") + QStringLiteral(" - ") + host);
}

// Returns -1 as long as the user has not closed the window, which callers must tell apart from a
// small elapsed time.
qint64 ZDFavoritesWindow::MsSinceClosedByUser() const
{
    return closedByUserTime.isValid() ? closedByUserTime.elapsed() : -1;
}

void ZDFavoritesWindow::closeEvent(QCloseEvent* event)
{
    // The controller hides the window itself; only the user's close counts for the tray's rule.
    if (event->spontaneous()) {
        closedByUser = true;
        closedByUserTime.start();
    }
    // Emptying the search as well makes the next show start with the favorites and drops the
    // search model and the pending search.
    searchBar->setText(QString());
    OnSearchBarTextClear();
    ZDControlledWindowWidget::closeEvent(event);
}

// Signing out ends a visible outgoing call and closes the popover. Connection loss keeps both and
// just changes how the rows look. For lost, restored and then logged in, the rows stay offline
// through the first two states.
void ZDFavoritesWindow::HandlePortalStateChanged(ZDControllerPortalState state)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("FAVORITES: Portal State changed to: %1").arg(int(state)));
    if (state == ZD_CONTROLLER_PORTAL_STATE_LOGGING_OUT || state == ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT) {
        if (outgoingCallWindow && outgoingCallWindow->isVisible())
            outgoingCallWindow->OnAbortClicked();
        if (popover)
            ClosePopover();
    }
    if (LoggedIn(state))
        listContext->SetUnavailable(false);
    if (UnavailableState(state)) {
        listContext->SetUnavailable(true);
        listContext->RefreshView(false);
    }
    // Searching is possible in the two logged-in states only, so text typed during a connection
    // loss cannot start a request.
    searchBar->setEnabled(LoggedIn(state));
}

// The action state itself is just logged; the search bar follows the portal state, which is read
// again here.
void ZDFavoritesWindow::HandleActionStateChanged(ZDControllerActionState state)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("FAVORITES: Controller Action State changed to: %1").arg(int(state)));
    searchBar->setEnabled(LoggedIn(GetPortalState()));
}

void ZDFavoritesWindow::HandleLanguageChanged()
{
    RetranslateUi();
    // RetranslateUi has just written the caption without its count, so the count is put back here.
    captionLabel->setText(QStringLiteral("%1: %2").arg(Tr("APP_STRINGS_MAINTABS_MYCONTACTS")).arg(favoritesModel->GetCount()));
    UpdateWindowTitle();
    searchBar->setToolTip(Tr("APP_STRINGS_ZUR_CONTACTS_TIP_SEARCH_CONTACTS"));
    searchBar->SetPlaceholderText(Tr("APP_STRINGS_ZUR_SEARCH_CONTACTS"));
    update();
}

// Hiding both buttons leaves their room in the row's layout to the search bar;
// OnSearchBarRetracting undoes it.
void ZDFavoritesWindow::OnSearchBarExtending()
{
    settingsButton->hide();
    scheduleMeetingButton->hide();
}

void ZDFavoritesWindow::OnSearchBarRetracting()
{
    settingsButton->show();
    scheduleMeetingButton->show();
}

bool ZDFavoritesWindow::event(QEvent* e)
{
    // Without a model, as while the constructor is still building the widgets, events go straight
    // to the base class.
    if (favoritesModel) {
        const QEvent::Type type = e->type();
        switch (type) {
        case QEvent::Show:
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Favorites Window Shown"));
            if (isActiveWindow()) {
                ZD_LOG(ZD_LOG_INFO, QStringLiteral("...and Favorites Window is active"));
                SetTimerInterval(ZDContactsWindowDefs::TimerForeground, true);
            }
            // The argument counts units of 750 ms: 30 means 22.5 seconds since the last timed
            // refresh.
            if (!RecentFavoritesRequest(30)) {
                ZD_LOG(ZD_LOG_INFO, QStringLiteral("...and we'll update the favorites right now as we haven't done that in the last 30 secs."));
                OnFavRequest();
            }
            break;
        case QEvent::WindowActivate:
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Favorites Window Activated"));
            // An activation that arrives after a hide starts nothing.
            if (isVisible())
                SetTimerInterval(ZDContactsWindowDefs::TimerForeground, true);
            break;
        case QEvent::WindowDeactivate:
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Favorites Window Deactivated"));
            // An inactive window keeps refreshing, but every 5 minutes instead of every 30
            // seconds.
            SetTimerInterval(ZDContactsWindowDefs::TimerBackground, false);
            break;
        case QEvent::Hide:
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Favorites Window Hidden"));
            SetTimerInterval(ZDContactsWindowDefs::TimerStopped, false);
            // No favorites request leaves while the window is hidden.
            showRefreshTimer->Stop();
            break;
        default: break;
        }
        // Show and activation usually come close together. This delayed request comes in addition
        // to the timed ones, unless a timed refresh happened in the last 750 ms.
        if ((type == QEvent::Show || type == QEvent::WindowActivate) && isVisible() && !RecentFavoritesRequest(1)) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("...and we'll update the favorites right now as we haven't done that in the last 30 secs."));
            showRefreshTimer->Start();
        }
    }
    // The handling above only observes; the base class still gets the event, or showing and
    // closing would stop working.
    return ZDControlledWindowWidget::event(e);
}

// ---- Responses -------------------------------------------------------------------------------

void ZDFavoritesWindow::OnResponse(ZDRequestResponse* response)
{
    if (!response)
        return;
    // There are three ways out. The handlers that are returned to free the response themselves, a
    // break leads to the Release at the end, and the default and room lock cases leave it alone. A
    // response whose cast fails ends in a break and is freed too.
    switch (response->GetType()) {
    case ZD_REQUEST_TYPE_SEARCH_CONTACT:
        if (auto* search = dynamic_cast<ZDRequestResponseContactSearch*>(response))
            return ProcessSeaarchResults(search);
        break;
    case ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS:
        if (auto* list = dynamic_cast<ZDRequestResponseBuddyList*>(response))
            return ProcessFavoritesUpdateResults(list);
        break;
    case ZD_REQUEST_TYPE_CALL_JOIN_INVITE:
        if (auto* call = dynamic_cast<ZDRequestResponseCallJoinInvite*>(response)) {
            ProcessCallJoinInviteResponse(call);
            // The answer's last stop: the window only knew its identifier.
            Release(call);
            return;
        }
        break;
    case ZD_REQUEST_TYPE_ADD_REMOVE_FAVORITES:
        // While search results are shown, the favorites have no rows to refresh.
        if (listContext->GetModel() == favoritesModel)
            listContext->RefreshView(false);
        break;
    case ZD_REQUEST_TYPE_GET_ATTENDEE_LIST:
        if (auto* list = dynamic_cast<ZDRequestResponseGetAttendeesList*>(response); list && popover) {
            for (int i = 0; i < list->attendees.size(); ++i) {
                ZDAttendee attendee(list->attendees.at(i));
                // The position in the list serves as the unique ID, so two attendees with equal
                // data still stay apart in the popover.
                attendee.uniqueId = QStringLiteral("%1").arg(i);
                popover->AddUserInRoom(attendee);
            }
            popover->update();
        }
        break;
    case ZD_REQUEST_TYPE_ROOM_LOCK:
        // 2 stands for locked and 1 for unlocked; 0 means not known yet. OnRoomLock derives its
        // next request from this value.
        if (auto* lock = dynamic_cast<ZDRequestResponseRoomLock*>(response); lock && lock->operation == 0)
            roomLockState = lock->locked ? 2 : 1;
        // The controller frees it after every window saw it.
        return;
    case ZD_REQUEST_TYPE_SEARCH_ROOMS:
        if (auto* rooms = dynamic_cast<ZDRequestResponseRoomList*>(response); rooms && popover) {
            // The arrow goes first and returns only if rooms were added for the contact shown.
            popover->hideArrow = true;
            popover->update();
            const ZDContact* contact = popover->GetContact();
            // The popover may have moved on to another contact since the request was sent;
            // comparing the IDs drops such late answers.
            if (contact && rooms->roomId == contact->entityID && !rooms->contacts.isEmpty()) {
                for (const ZDContact& room : std::as_const(rooms->contacts))
                    popover->AddContactToList(room);
                // The added rooms change the popover's size, so its place is computed again from
                // the same anchor points.
                popover->move(popover->CalculatePosition(popover->LeftMost(), popover->RightMost(), popover->size()));
                popover->hideArrow = false;
                popover->update();
            }
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("********* got response for contact's rooms"));
        }
        break;
    case ZD_REQUEST_TYPE_GET_CONTACT_OWNER:
        if (auto* owner = dynamic_cast<ZDRequestResponseGetContactOwner*>(response)) {
            // Both pointers lead into the response. That is fine because OnAddToFavorites keeps a
            // copy, and the response is freed only after both calls.
            OnAddToFavorites(&owner->owner);
            OnAddToFavorites(&owner->contact);
        }
        break;
    case ZD_REQUEST_TYPE_INVITE_CONTENT:
        if (auto* invite = dynamic_cast<ZDRequestResponseInviteContent*>(response))
            ProcessInviteContent(invite);
        break;
    default:
        // Not this window's: left alone (ignored, as the routing table says).
        return;
    }
    Release(response);
}

// ---- Search ----------------------------------------------------------------------------------

void ZDFavoritesWindow::OnSearchBarTextChangedInstantly(QString text)
{
    if (text.size() < 2)
        return;
    // Two characters match a lot, so they wait 5 seconds; from three on, half a second is enough
    // for the typing to pause.
    searchDelayTimer->SetInterval(text.size() == 2 ? 5000 : 500);
    searchDelayTimer->Start();
}

void ZDFavoritesWindow::SearchNow() { OnSearchBarTextChanged(searchBar->text()); }

// The Enter key comes here and skips the delay. If the delay timer then fires for the same text,
// the 7-second check below stops a second request.
void ZDFavoritesWindow::OnSearchBarTextChanged() { OnSearchBarTextChanged(searchBar->text()); }

void ZDFavoritesWindow::OnSearchBarTextChanged(QString text)
{
    // Blank text means no search, so the favorites come back.
    if (text.trimmed().isEmpty()) {
        searchBar->AnimateResults(false);
        showContactsModel();
        return;
    }
    if (DidWeMakeThisWildCardSearchJustNow(text))
        return;
    // The animation runs until ProcessSeaarchResults sees an empty answer or the last batch, or
    // the search is cleared.
    searchBar->AnimateResults(true);
    auto* search = new ZDRequestResponseContactSearch;
    search->searchText = text;
    search->text = text;
    search->favoritesModel = favoritesModel;
    // The bridge marks the favorites among the results from these identifiers (it does not read
    // the model on its own thread).
    if (favoritesModel)
        for (int i = 0; i < favoritesModel->GetCount(); ++i)
            if (const ZDContact* contact = favoritesModel->GetContact(i))
                search->favoriteEntityIds.insert(contact->entityID);
    // Remembering the newest ID makes answers to earlier searches fail the comparison in
    // ProcessSeaarchResults.
    pendingSearchId = search->GetId();
    RememberSearch(text);
    Send(search);
}

// Both the time and the exact text must match: the same text after 3 seconds is skipped, after 8
// seconds or with one more letter it is sent. Over midnight the difference is huge, so the search
// is simply sent again.
bool ZDFavoritesWindow::DidWeMakeThisWildCardSearchJustNow(const QString& text) const
{
    return TimeOfDayMs(lastSearchTime, ZDRequestResponse::Now()) <= 7000 && text == lastSearchText;
}

void ZDFavoritesWindow::RememberSearch(const QString& text)
{
    lastSearchTime = ZDRequestResponse::Now();
    lastSearchText = text;
}

void ZDFavoritesWindow::OnSearchBarTextClear()
{
    // Forgetting the last text lets the user repeat the same search at once after clearing.
    RememberSearch(QString());
    searchDelayTimer->Stop();
    searchBar->AnimateResults(false);
    // With the pending ID at 0, a late answer to the cleared search no longer matches and cannot
    // bring the results back.
    pendingSearchId = 0;
    if (searchModel)
        showContactsModel();
}

// The context gets the favorites before the search model is deleted, because the rows on view
// point to that model's contacts. Calling it again without a search model just refreshes the
// caption.
void ZDFavoritesWindow::showContactsModel()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Show favorites screen"));
    listContext->SetModel(favoritesModel);
    caption->setFixedHeight(22);
    caption->updateGeometry();
    caption->update();
    UpdateCaption(true);
    if (searchModel) {
        delete searchModel;
        searchModel = nullptr;
        searchResultsShown = false;
    }
}

void ZDFavoritesWindow::UpdateCaption(bool favorites)
{
    // The favorites caption includes the number of contacts, so it must be set again after an add
    // or a removal.
    if (favorites)
        captionLabel->setText(QStringLiteral("%1: %2").arg(Tr("APP_STRINGS_MAINTABS_MYCONTACTS").toUpper()).arg(favoritesModel->GetCount()));
    else
        captionLabel->setText(Tr("APP_STRINGS_ZUR_TOO_MANY_RESULTS").arg(ZDCustomizationManager::GetMaxSearchResults()));
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Favorites caption: ") + captionLabel->text());
}

// Takes over the response and releases it on every path. A search may be answered in several
// batches with the same ID: the first replaces the old results, later ones add to them.
void ZDFavoritesWindow::ProcessSeaarchResults(ZDRequestResponseContactSearch* r)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Processing search results"));
    if (r->GetId() != pendingSearchId) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Search result passed does not match last search request ID. Ignoring."));
        Release(r);
        return;
    }
    // Created with the first accepted answer and deleted by showContactsModel(), so a null
    // searchModel means that no results are held.
    if (!searchModel)
        searchModel = new ZDContactsModel(listView, 1);
    if (r->firstBatch) {
        listContext->SetModel(searchModel);
        // With a maximum of 50 and 80 matches at the portal, the caption says that there are too
        // many; with 20 matches its height becomes 0 and it disappears.
        if (r->maxResults < r->totalAtPortal) {
            UpdateCaption(false);
            caption->setFixedHeight(22);
        } else {
            caption->setFixedHeight(0);
        }
        caption->updateGeometry();
        caption->update();
        searchModel->Clear();
        // Clear() has removed the banner row too, so the flag must fall with it or AddBanners
        // would skip the new results.
        externalBannerShown = false;
        searchResultsShown = true;
    }
    // When nobody is found, the typed text itself is offered as an external call, under a banner.
    if (r->contacts.isEmpty()) {
        AddBanners(r->searchText);
        AddExternalCallEntry();
        listContext->RefreshView(false);
        searchBar->AnimateResults(false);
    } else {
        // A portal that answers more than the customization's maximum shows only that many.
        const int limit = int(ZDCustomizationManager::GetMaxSearchResults());
        int added = 0;
        for (const ZDContact& contact : std::as_const(r->contacts)) {
            // The count includes the earlier batches, so the limit covers the whole search. With a
            // limit of 50 and 40 rows present, a batch of 20 adds 10 and logs a warning.
            if (searchModel->GetCount() >= limit)
                break;
            searchModel->AddContact(contact);
            ++added;
        }
        if (added < r->contacts.size())
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Search answer holds %1 contacts; %2 shown").arg(r->contacts.size()).arg(added));
        listContext->RefreshView(!r->firstBatch);
        // Sorting would move rows while a popover is open beside one of them, so it waits for
        // ClosePopover().
        if (popover)
            resortPending = true;
        else
            listContext->SortView();
        if (r->lastBatch)
            searchBar->AnimateResults(false);
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Search results listed for \"%1\": %2 rows").arg(r->searchText).arg(searchModel->GetCount()));
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Deleting search results response object"));
    // Last, because the log line above still reads the response's text.
    Release(r);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Dont processing search results"));
}

// Adds at most one banner per set of results; the flag is reset with the first batch of the next
// search.
void ZDFavoritesWindow::AddBanners(const QString& text)
{
    if (!searchModel || externalBannerShown || text.size() < 2)
        return;
    ZDContact banner;
    banner.kind = ZDContact::KindExternalCallBanner;
    banner.entityID = kBannerId;
    banner.displayName = Tr("APP_STRINGS_ZUR_HEADER_FOR_EXTERNAL") + QStringLiteral(" ") + Tr("APP_STRINGS_ZUR_HEADER_FOR_EXTERNAL_CALL");
    searchModel->AddContact(banner);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("NSEARCH--- Adding EXTERNAL banner"));
    externalBannerShown = true;
}

// Uses the text now in the search bar, which may be newer than the one that was answered. If fewer
// than two characters are left there, the banner goes as well, as it would head nothing.
void ZDFavoritesWindow::AddExternalCallEntry()
{
    const QString text = searchBar->text();
    if (text.size() < 2) {
        listContext->RemoveFavorite(kBannerId);
        return;
    }
    if (!searchModel)
        return;
    // Static, so the pattern is built once. It is anchored, so the whole text has to be an
    // address; an address within a longer sentence does not count.
    static const QRegularExpression email(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9._%-]+@[a-zA-Z0-9-.]+\\.[a-zA-Z0-9-]{2,}")));
    ZDContact entry;
    entry.displayName = text;
    entry.MemberStatus = 1;
    entry.MemberMode = 1;
    const QString prefix = ControllerText("portalPrefix");
    if (email.match(text).hasMatch()) {
        entry.kind = ZDContact::KindInterPortalRoom;
        entry.externalCall = 2;
        entry.RoomStatus = 1;
    } else if (!prefix.isEmpty() && text.startsWith(prefix)) {
        // An empty prefix is excluded because startsWith() is true for it with any text. With the
        // prefix 45, the text 4512 becomes an extension room and 812 falls through to a legacy
        // call.
        entry.kind = ZDContact::KindExtensionRoom;
        entry.externalCall = 3;
        entry.RoomStatus = 1;
    } else {
        entry.kind = ZDContact::KindLegacy;
        entry.externalCall = 1;
    }
    // Has to follow the choice of kind and status, from which the icon and status text are
    // derived.
    entry.UpdateStatusTextAndIcon();
    searchModel->AddContact(entry);
}

// ---- Favorites -------------------------------------------------------------------------------

void ZDFavoritesWindow::ProcessInitialFavorites(const ZDRequestResponseBuddyList* list)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Process initial favorites"));
    // The list stays the caller's and is not released here, on this or any later return.
    if (!list) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Invalid favoritesLst passed"));
        return;
    }
    // The rows show the model's contacts: they go before the contacts do.
    if (listContext->GetModel() == favoritesModel)
        listContext->ClearView();
    favoritesModel->Clear();
    // An empty answer may be premature, so the window shows the no-contacts row and asks again
    // shortly.
    if (list->contacts.isEmpty()) {
        SetViewForNoContacts(true);
        listContext->RefreshView(false);
        PostFavRequest(true);
        return;
    }
    for (ZDContact contact : list->contacts) {
        // Favorites carry ordering scheme 1 on the other paths that add or update them too; one
        // without it would be given a different sort setting from its neighbours.
        contact.orderingScheme = 1;
        favoritesModel->AddContact(contact);
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Populating favorite: ") + contact.displayName);
    }
    UpdateCaption(true);
    if (listContext->GetModel() == favoritesModel)
        listContext->RefreshView(false);
}

// Only the value true does something. The row saying that nothing is saved is an ordinary contact
// in the model, so the model then counts one entry though no favorite exists.
void ZDFavoritesWindow::SetViewForNoContacts(bool on)
{
    if (!on)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("....... Setting view for no contacts "));
    if (listContext->GetModel() == favoritesModel)
        listContext->ClearView();
    favoritesModel->Clear();
    AddBanners(QString());
    ZDContact none;
    none.kind = ZDContact::KindNoSavedContacts;
    none.entityID = kNoContactsId;
    none.displayName = Tr("There are no saved contacts");
    favoritesModel->AddContact(none);
}

// The first contact is read only when there is exactly one, so index 0 is valid.
bool ZDFavoritesWindow::IsFavoritesViewEmpty() const
{
    if (!favoritesModel || favoritesModel->GetCount() == 0)
        return true;
    if (favoritesModel->GetCount() > 1)
        return false;
    return favoritesModel->GetContact(0)->entityID == kNoContactsId;
}

// Contacts are updated only while the favorites are on view. An empty view with a filled answer is
// built anew, which also removes the no-contacts row; otherwise the contacts are merged one by one
// and the selection's popover is kept in step.
void ZDFavoritesWindow::ProcessFavoritesUpdateResults(ZDRequestResponseBuddyList* r)
{
    if (listContext->GetModel() == favoritesModel) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("refreshed Favorites: new size = %1 , old size = %2").arg(r->contacts.size()).arg(favoritesModel->GetCount()));
        if (IsFavoritesViewEmpty()) {
            if (!r->contacts.isEmpty()) {
                ZD_LOG(ZD_LOG_INFO, QStringLiteral("Interesting case: incoming value =%1 , existing value =  %2, model=%3")
                                        .arg(r->contacts.size()).arg(favoritesModel->GetCount()).arg(quintptr(favoritesModel), 0, 16));
                ProcessInitialFavorites(r);
                Release(r);
                return;
            }
            // Both sides are empty, so another of the quick retries is used, if one is left.
            PostFavRequest(false);
        }
        for (ZDContact contact : std::as_const(r->contacts)) {
            contact.orderingScheme = 1;
            listContext->UpdateContact(&contact);
            if (popover && listContext->IsContactSelected(&contact))
                popover->UpdateContact(contact);
        }
    }
    listContext->SortView();
    UpdateCaption(true);
    Release(r);
}

void ZDFavoritesWindow::OnFavRequest()
{
    // A refresh is skipped while there is search text. The show timer and the quick retries call
    // this directly and so do not move lastTimedRefresh.
    if (!searchBar->text().isEmpty())
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Let us retry the refresh"));
    Send(new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS));
}

// A first call sets the count to 2, takes one and asks after a second. If the answer is empty, the
// next call takes the other; at 0 the quick retries end and the regular timer takes over.
void ZDFavoritesWindow::PostFavRequest(bool firstTime)
{
    if (firstTime)
        quickRefreshCount = 2;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Quick refresh of contacts, firstTime=%1, refreshCount=%2").arg(firstTime).arg(quickRefreshCount));
    if (quickRefreshCount >= 1) {
        --quickRefreshCount;
        SingleShot(1000, &ZDFavoritesWindow::OnFavRequest);
    }
}

int ZDFavoritesWindow::GetTimerInterval() const
{
    return timerType == ZDContactsWindowDefs::TimerBackground ? 300000 : timerType == ZDContactsWindowDefs::TimerForeground ? 30000 : 0;
}

// Stopping first means that an interval of 0 simply leaves the timer off. With now set, an extra
// tick follows after one second and passes the same checks as a regular one.
void ZDFavoritesWindow::SetTimerInterval(int type, bool now)
{
    timerType = type;
    const int interval = GetTimerInterval();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Setting Favorites updates interval at %1 seconds (%2 minutes)")
                            .arg(interval / 1000).arg(interval / 60000.0, 0, 'g'));
    updateTimer->Stop();
    if (interval == 0)
        return;
    updateTimer->SetInterval(interval);
    updateTimer->Start();
    if (now)
        SingleShot(1000, &ZDFavoritesWindow::OnUpdateTimerTick);
}

// 30 gives 22500 ms, which is shorter than the 30-second foreground interval, so one regular tick
// does not suppress the next. Over midnight the difference is very large and the request counts as
// old.
bool ZDFavoritesWindow::RecentFavoritesRequest(unsigned n) const
{
    return TimeOfDayMs(lastTimedRefresh, ZDRequestResponse::Now()) < n * 750;
}

void ZDFavoritesWindow::OnUpdateTimerTick()
{
    // A minimized window sends nothing on a tick and drops from the 30-second interval to 5
    // minutes.
    if (isMinimized()) {
        if (timerType == ZDContactsWindowDefs::TimerForeground)
            SetTimerInterval(ZDContactsWindowDefs::TimerBackground, false);
        return;
    }
    if (!searchBar->text().isEmpty())
        return;
    // A one-second shot can still fire after the window was hidden; the type is stopped by then,
    // and no request leaves.
    if (timerType != ZDContactsWindowDefs::TimerStopped) {
        if (RecentFavoritesRequest(30)) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Skipping favorites update, due to recent request"));
            return;
        }
        lastTimedRefresh = ZDRequestResponse::Now();
        OnFavRequest();
    } else {
        SetTimerInterval(ZDContactsWindowDefs::TimerStopped, false);
    }
}

// ---- Contact actions -------------------------------------------------------------------------

void ZDFavoritesWindow::OnAddToFavorites(ZDContact* contact)
{
    // Testing the model first makes repeated clicks harmless: the second finds the ID and sends
    // nothing.
    if (!contact || favoritesModel->Contains(contact->entityID))
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Adding %1 to favorites").arg(contact->displayName));
    // The flag is set on the original before copying, so the search result and the new favorite
    // agree. The favorite appears at once, without waiting for the portal's answer.
    contact->isInMyContacts = true;
    ZDContact copy = *contact;
    copy.orderingScheme = 1;
    favoritesModel->AddContact(copy);
    UpdateCaption(true);
    auto* add = new ZDRequestResponseAddRemoveFromFavorites;
    add->mode = 1;
    add->entityId = contact->entityID;
    Send(add);
}

// The contact is not added here. The owner is asked for first, and OnResponse adds both the owner
// and the contact when the answer comes.
void ZDFavoritesWindow::OnCompositeAddToFavorites(ZDContact* contact, QString)
{
    if (!contact)
        return;
    auto* owner = new ZDRequestResponseGetContactOwner;
    owner->contact = *contact;
    Send(owner);
}

void ZDFavoritesWindow::OnRemoveFromFavorites(ZDContact* contact)
{
    if (!contact)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Removing %1 from favorites").arg(contact->displayName));
    auto* remove = new ZDRequestResponseAddRemoveFromFavorites;
    // Mode 2 removes and mode 1, used in OnAddToFavorites, adds. Nothing changes in the local list
    // here, unlike in OnRemoveFromContacts.
    remove->mode = 2;
    remove->entityId = contact->entityID;
    Send(remove);
}

void ZDFavoritesWindow::OnRemoveFromContacts(ZDContact* contact)
{
    if (!contact)
        return;
    // The popover owns the contact: its ID is taken before the popover goes.
    const QString id = contact->entityID;
    ClosePopover();
    auto* remove = new ZDRequestResponseAddRemoveFromFavorites;
    remove->mode = 2;
    remove->entityId = id;
    Send(remove);
    listContext->RemoveFavorite(id);
    UpdateCaption(true);
}

void ZDFavoritesWindow::OnRemoveContactsFromFavoritesModel(QString entityID) { favoritesModel->RemoveContact(entityID); }

void ZDFavoritesWindow::OnDisplayRoomDetails(ZDContact* contact) { emit ShowContactDetail(contact); }

void ZDFavoritesWindow::OnFetchContactRooms(ZDContact* contact) { RequestForContactRooms(contact); }

void ZDFavoritesWindow::RequestForContactRooms(ZDContact* contact)
{
    if (!contact)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("********* request for contact's rooms"));
    auto* rooms = new ZDRequestResponseRoomList;
    // The field carries the contact's ID, and OnResponse compares it in the answer with the
    // contact of the open popover.
    rooms->roomId = contact->entityID;
    Send(rooms);
}

void ZDFavoritesWindow::RequestForRoomParticipants(ZDContact* contact)
{
    if (!contact)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("********* request for room's participants"));
    auto* list = new ZDRequestResponseGetAttendeesList;
    list->roomId = contact->entityID;
    list->source = 1;
    // Asks for at most 100 participants; they reach the open popover through OnResponse.
    list->count = 100;
    Send(list);
}

void ZDFavoritesWindow::ClosePopover()
{
    if (popover) {
        // Disconnected first, so that hiding cannot lead back here through PopoverClosed.
        // deleteLater is needed because this often runs inside one of the popover's own signals.
        popover->disconnect(this);
        popover->hide();
        popover->deleteLater();
    }
    popover = nullptr;
    // Runs even without a popover, so a sort put off during a search is not lost.
    if (resortPending) {
        resortPending = false;
        listContext->SortView();
    }
}

void ZDFavoritesWindow::OnPopoverClosed() { ClosePopover(); }

void ZDFavoritesWindow::OnActivatePopover(ZDContact* contact, QPoint leftMost, QPoint rightmost, bool forcedRoom)
{
    if (popover) {
        const ZDContact* open = popover->GetContact();
        // A second click on the same contact only raises the popover. The kind is compared along
        // with the ID, and a required refresh forces a new one.
        if (!popoverRefreshRequired && contact && open && open->entityID == contact->entityID && open->kind == contact->kind) {
            popover->raise();
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("---------------- not re-activating!"));
            return;
        }
        ClosePopover();
    }
    const QList<ZDFavoritesRowWidget*> selected = listContext->SelectedRows();
    const int n = selected.size();
    ZDFavoritePopover* made = nullptr;
    // With no row selected, as for an unavailable invitee, the clicked contact is used. With one
    // selected row that row's contact counts, and from two on the popover gets the contacts of all
    // of them.
    if (n == 0) {
        made = new ZDFavoritePopover(contact, controllerObject, forcedRoom, searchResultsShown, listContext);
    } else if (n == 1) {
        made = new ZDFavoritePopover(selected.first()->GetContact(), controllerObject, forcedRoom, searchResultsShown, listContext);
    } else {
        // The old popover is closed by now, so a selection with nobody available ends with none
        // open.
        if (listContext->GetSelectedAvailableCount() == 0)
            return;
        QVector<ZDContact> contacts;
        for (ZDFavoritesRowWidget* row : selected)
            if (row->GetContact())
                contacts.append(*row->GetContact());
        made = new ZDFavoritePopover(&contacts, controllerObject, forcedRoom, searchResultsShown, listContext);
    }
    popover = made;
    const QSize size = made->GetPopoverSize();
    const QPoint corner = made->CalculatePosition(leftMost, rightmost, size);
    connect(made, &ZDFavoritePopover::JoinRoom, this, &ZDFavoritesWindow::OnJoinRoom);
    connect(made, &ZDFavoritePopover::CallDirect, this, &ZDFavoritesWindow::OnCallDirect);
    connect(made, &ZDFavoritePopover::JoinRoomInstantShare, this, &ZDFavoritesWindow::OnJoinRoomInstantShare);
    connect(made, &ZDFavoritePopover::InviteToRoom, this, &ZDFavoritesWindow::OnInviteToRoom);
    connect(made, &ZDFavoritePopover::PopoverClosed, this, &ZDFavoritesWindow::OnPopoverClosed);
    connect(made, &ZDFavoritePopover::RemoveFromContacts, this, &ZDFavoritesWindow::OnRemoveFromContacts);
    connect(made, &ZDFavoritePopover::DisplayRoomDetails, this, &ZDFavoritesWindow::OnDisplayRoomDetails);
    connect(made, &ZDFavoritePopover::InviteByEmail, this, &ZDFavoritesWindow::OnInviteByEmail);
    connect(made, &ZDFavoritePopover::RoomLock, this, &ZDFavoritesWindow::OnRoomLock);
    // The context outlives the popovers, so a plain connect would add one more call with each
    // popover. The connections above belong to the new popover and end with it.
    connect(listContext, &ZDFavoritesListViewContext::PoppopUpdateRequired, this, &ZDFavoritesWindow::OnPoppopUpdateRequired,
            Qt::UniqueConnection);
    made->setGeometry(QRect(corner, size));
    made->show();
    // A single member's rooms, or the participants of a room owned by the user, are fetched after
    // showing, so the popover opens without waiting and fills when the answer comes.
    if (n <= 1) {
        ZDContact* shown = const_cast<ZDContact*>(made->GetContact());
        if (shown && shown->IsMember())
            RequestForContactRooms(shown);
        else if (shown && shown->IsRoom() && shown->IsOwnedByMe())
            RequestForRoomParticipants(shown);
    }
    popoverRefreshRequired = false;
}

ZDRequestResponseCallJoinInvite* ZDFavoritesWindow::NewCallRequest()
{
    auto* request = new ZDRequestResponseCallJoinInvite;
    callRequestId = request->GetId();
    return request;
}

// A cancel has its own ID field, so it does not overwrite the ID of the call it is meant to end.
ZDRequestResponseCallJoinInvite* ZDFavoritesWindow::NewCancelRequest()
{
    auto* request = new ZDRequestResponseCallJoinInvite;
    cancelRequestId = request->GetId();
    return request;
}

// One call request is tracked at a time. A newer one takes the place of the older, which is logged
// but not cancelled here.
void ZDFavoritesWindow::SendCallRequest(ZDRequestResponseCallJoinInvite* request)
{
    if (pendingCallId > 0)
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("A call request (%1) is still waiting for its answer; %2 replaces it")
                                   .arg(pendingCallId).arg(request->GetId()));
    pendingCallId = request->GetId();
    Send(request);
}

void ZDFavoritesWindow::OnCallDirect(ZDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker, bool shareScreen)
{
    if (!contact) {
        ClosePopover();
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL contact passed"));
        return;
    }
    // The popover owns the contact: the request takes its copy before the popover goes.
    auto* request = NewCallRequest();
    request->instantShare = shareScreen;
    request->muteCamera = muteCamera;
    request->muteMicrophone = muteMic;
    request->muteSpeaker = muteSpeaker;
    request->action = 1;
    request->AddContact(*contact);
    const QString name = contact->displayName;
    ClosePopover();
    SendCallRequest(request);

    // An earlier call window is replaced; deleteLater lets handlers of that window that are still
    // running finish.
    if (outgoingCallWindow)
        outgoingCallWindow->deleteLater();
    auto* window = new ZDOutgoingCallWindow(nullptr);
    outgoingCallWindow = window;
    // Closing the window frees it, so the close() calls elsewhere are enough and no separate
    // delete follows.
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &ZDOutgoingCallWindow::SendRequest, this, &ZDFavoritesWindow::SendRequest);
    window->SetCallingText(QStringLiteral("%1 %2").arg(Tr("APP_STRINGS_ZUR_CONTACTS_MSG_CALLING2"), ZDOutgoingCallWindow::ElideName(name, 26)));
    ZDWindowWidget::CenterOnScreen(window);
    window->calleeName = name;
    ZDWindowWidget::CenterOnScreen(window);
    window->show();
    connect(window, &ZDOutgoingCallWindow::AbortingCall, this, &ZDFavoritesWindow::OnAbortedDirectCall);
}

void ZDFavoritesWindow::OnAbortedDirectCall()
{
    auto* cancel = NewCancelRequest();
    cancel->action = 2;
    // Sent directly and not through SendCallRequest, so pendingCallId still names the call that
    // waits for its answer.
    Send(cancel);
    if (outgoingCallWindow && outgoingCallWindow->isVisible())
        outgoingCallWindow->close();
}

void ZDFavoritesWindow::OnJoinRoom(ZDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker, bool shareScreen)
{
    if (contact) {
        auto* request = NewCallRequest();
        request->instantShare = shareScreen;
        request->muteCamera = muteCamera;
        request->muteMicrophone = muteMic;
        request->muteSpeaker = muteSpeaker;
        request->action = 3;
        request->AddContact(*contact);
        SendCallRequest(request);
    } else {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL contact passed"));
    }
    // Comes after the request was filled, because the contact belongs to the popover. With a null
    // contact nothing is sent, but the popover still closes.
    ClosePopover();
}

void ZDFavoritesWindow::OnJoinRoomInstantShare(ZDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker)
{
    OnJoinRoom(contact, muteCamera, muteMic, muteSpeaker, true);
}

void ZDFavoritesWindow::OnInviteToRoom(ZDContacts* contacts, bool muteCamera, bool muteMic, bool muteSpeaker, bool shareScreen)
{
    if (!contacts || contacts->isEmpty()) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("null contacts passed"));
        ClosePopover();
        return;
    }
    // The first contact decides. If it is a legacy one, a direct call (action 1) goes to it alone;
    // otherwise one request with action 6 invites them all.
    const bool legacy = contacts->first().kind == ZDContact::KindLegacy;
    // Signed in and idle, there is no conference to invite into, so one is started before the
    // request is sent. For three ordinary contacts that means StartConference, then a single
    // request with three contacts.
    if (GetActionState() == ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN && !legacy)
        emit StartConference();
    auto* request = NewCallRequest();
    request->instantShare = shareScreen;
    request->muteCamera = muteCamera;
    request->muteMicrophone = muteMic;
    request->muteSpeaker = muteSpeaker;
    if (legacy) {
        request->action = 1;
        request->AddContact(contacts->first());
    } else {
        request->action = 6;
        for (const ZDContact& c : std::as_const(*contacts))
            request->AddContact(c);
    }
    SendCallRequest(request);
    ClosePopover();
}

// The response stays the caller's to release. For a direct call, outcomes 0 and 3 close the call
// window, while 1 leaves it open to show that the callee declined.
void ZDFavoritesWindow::ProcessCallJoinInviteResponse(ZDRequestResponseCallJoinInvite* r)
{
    if (r->action == 1) {
        switch (r->outcome) {
        case 0:
        case 3:
            if (outgoingCallWindow)
                outgoingCallWindow->close();
            break;
        case 1:
            if (outgoingCallWindow)
                outgoingCallWindow->ShowCalleeDeclined();
            break;
        default: ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Unknown OutcomeType: %1").arg(r->outcome)); break;
        }
    }
    if (pendingCallId > 0)
        pendingCallId = -1;
}

void ZDFavoritesWindow::OnRoomLock(QString roomID)
{
    auto* lock = new ZDRequestResponseRoomLock;
    lock->operation = 1;
    // With no state reported so far, the room's row gives the starting point: a locked row means
    // 2, an unlocked or missing one means 1.
    if (roomLockState == 0) {
        ZDFavoritesRowWidget* row = listContext->GetRow(roomID);
        if (row && row->GetContact() && row->GetContact()->IsLocked()) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Lock state is NONE but room is locked so set state to locked"));
            roomLockState = 2;
        } else {
            roomLockState = 1;
        }
    }
    // The request asks for the opposite of the present state: 1 (unlocked) asks to lock, 2 asks to
    // unlock. roomLockState itself is not flipped here; it follows when OnResponse gets a room
    // lock answer.
    const bool locked = roomLockState == 1;
    if (popover && popover->GetContact()) {
        ZDContact* first = const_cast<ZDContact*>(popover->GetContact());
        // The popover's contact and button change at once, ahead of the portal's answer.
        first->isLocked = locked;
        first->UpdateStatusTextAndIcon();
    }
    lock->locked = locked;
    lock->roomId = roomID;
    Send(lock);
    if (popover)
        popover->UpdateRoomLockState(locked, roomID);
}

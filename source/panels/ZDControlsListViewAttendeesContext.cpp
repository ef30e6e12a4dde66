/*
 * Keeps the participants list's rows in step with an attendees model and ties each row to its
 * private chat, pin state and moderator actions. PopulateView adds, updates or drops rows and then
 * rebuilds rowMap, the SCIP id lookup most other methods work from. Unread messages and the chat
 * window live in the row's own attendee record, so before rows are destroyed StashChatState copies
 * them into carried, and RestoreChatState hands them to the new rows at the next fill. Row signals
 * arrive here with a SCIP id and leave as signals or as calls on the call window.
 */
#include "source/panels/ZDControlsListViewAttendeesContext.h"

#include <QMutexLocker>

#include "source/customization/ZDCustomizationManager.h"
#include "source/panels/ZDAttendeesModel.h"
#include "source/panels/ZDChatWidgets.h"
#include "source/panels/ZDPrivateChatWindow.h"
#include "source/shell/ZDLog.h"

namespace {

// Null both when the attendee has no window and when the stored object is of another class, so
// callers need a single test.
ZDPrivateChatWindow* WindowOf(const ZDAttendee& attendee)
{
    return qobject_cast<ZDPrivateChatWindow*>(attendee.chatWindow.data());
}

}  // namespace

ZDControlsListViewAttendeesContext::ZDControlsListViewAttendeesContext(ZDControlsListView* listView)
    : ZDControlsListViewContext(listView)
{
    ConnectModelReset();
}

ZDControlsListViewAttendeesContext::~ZDControlsListViewAttendeesContext()
{
    // A window the user has not closed stays readable; closing it then deletes it.
    for (const QPointer<ZDPrivateChatWindow>& window : windows)
        if (window && !window->IsOrphaned()) {
            // Cut first, so that nothing the window emits from here on, its closing signal
            // included, reaches this object while it is being destroyed.
            disconnect(window, nullptr, this, nullptr);
            window->Orphanize();
        }
}

void ZDControlsListViewAttendeesContext::ConnectModelReset()
{
    // Clearing the view (ours, or ClearRows of the call window before it switches models) takes
    // every row with it: their chat state is kept here first, while the rows still exist.
    watchedModel = listView->model();
    // Clearing rowMap straight after the stash keeps a second pass from finding the same rows and
    // adding their messages to carried again.
    connect(watchedModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        StashChatState();
        rowMap.clear();
    });
}

// Copies what a row alone knows into carried, keyed by SCIP id. It can run more than once before
// the next restore, so it adds to what is already kept instead of replacing it.
void ZDControlsListViewAttendeesContext::StashChatState()
{
    // With no pinned row the earlier carriedPinned stands, so a second stash in a row does not
    // lose the pin.
    if (pinnedRow)
        carriedPinned = pinnedRow->Attendee().scipId;
    pinnedRow = nullptr;
    for (auto it = rowMap.cbegin(); it != rowMap.cend(); ++it) {
        ZDControlsListViewAttendeeRowWidget* row = it.value();
        if (!row)
            continue;
        const ZDAttendee& record = row->Attendee();
        // Rows with neither unread messages nor a window are not kept: the model alone is enough
        // to make them again.
        if (record.pendingMessages.isEmpty() && !record.chatWindow)
            continue;
        auto kept = carried.find(it.key());
        if (kept == carried.end()) {
            carried.insert(it.key(), record);
            continue;
        }
        // Kept messages are the older ones and stay in front: two kept and one new on the row give
        // three, in order of arrival. The window is replaced only if this row has one.
        kept->pendingMessages += record.pendingMessages;
        if (record.chatWindow)
            kept->chatWindow = record.chatWindow;
    }
}

// Gives the kept state back to the rows now in the view. PopulateView has to call it before
// rebuilding rowMap, because it can add rows that must be registered there too.
void ZDControlsListViewAttendeesContext::RestoreChatState()
{
    if (carried.isEmpty())
        return;
    // Looked up in the view itself, since rows just made by AddAttendeeRow are not in rowMap yet.
    QMap<QString, ZDControlsListViewAttendeeRowWidget*> inView;
    for (int i = 0; i < listView->count(); ++i)
        if (auto* row = qobject_cast<ZDControlsListViewAttendeeRowWidget*>(listView->RowAt(i)))
            inView.insert(row->Attendee().scipId, row);
    for (auto it = carried.cbegin(); it != carried.cend(); ++it) {
        const ZDAttendee& state = it.value();
        if (state.pendingMessages.isEmpty() && !state.chatWindow)
            continue;  // the window was closed meanwhile and nothing waits
        ZDControlsListViewAttendeeRowWidget* row = inView.value(it.key());
        if (row) {
            ZDAttendee& record = row->Attendee();
            // The kept messages arrived before any the new row has collected, so they go in front.
            record.pendingMessages = state.pendingMessages + record.pendingMessages;
            if (!record.chatWindow)
                record.chatWindow = state.chatWindow;
            // One who had left and is in the list again can be written to again.
            ZDPrivateChatWindow* window = WindowOf(record);
            // Going online needs all of these: the participant had been marked left, the window is
            // not orphaned, chat is available and no lecture is on.
            if (state.leftCall && window && !window->IsOrphaned() && record.chatAvailable && !record.lecture)
                window->OnLectureOffSetOnline();
        } else {
            // Gone from the model with something unread or a window open: kept, marked left.
            ZDAttendee left = state;
            left.leftCall = true;
            // (Its window stays as it was: a search's model leaves out participants who are still
            // in the call.)
            row = AddAttendeeRow(left);
            row->SetLeftCall(true);
        }
        if (!row->Attendee().pendingMessages.isEmpty() && !row->Attendee().lecture)
            row->ShowPrivateChatIndication(true);
    }
    // Emptied so that the next fill does not put the same messages in front a second time.
    carried.clear();
}

// Empties only the bookkeeping; the widgets stay until the list itself is cleared. As rowMap is
// empty by then, the reset handler that fires during that clear finds nothing to stash twice.
void ZDControlsListViewAttendeesContext::ClearView()
{
    StashChatState();
    rowMap.clear();
}

// Builds list item and row widget together and wires the row's signals. The row is not entered in
// rowMap here: PopulateView does that for the whole view at the end, so a lookup by SCIP id finds
// it only after that.
ZDControlsListViewAttendeeRowWidget* ZDControlsListViewAttendeesContext::AddAttendeeRow(ZDAttendee attendee)
{
    // Made in the viewport, where the view puts its item widgets: moved there later, the row and
    // its buttons would be styled a second time.
    auto* row = new ZDControlsListViewAttendeeRowWidget(listView->viewport(), attendee);
    // Has to come before SetupContent, which relies on it to recognise the user's own row.
    row->SetLocalScipId(localScipId);
    auto* item = new QListWidgetItem(QString(), nullptr, QListWidgetItem::Type);
    item->setSizeHint(QSize(20, 40));
    listView->addItem(item);
    row->SetListWidgetItem(item);
    // The item's text is what sortItems compares; in lower case, "bob" and "Bob" sort alike.
    item->setText(attendee.displayName.toLower());
    row->SetupContent(canControlMeeting);
    // The buttons exist only after SetupContent, so the current mute states are applied to them
    // here.
    row->UpdateMicMuteButton(row->IsMicMuted());
    row->UpdateCamMuteButton(row->IsCamMuted());
    listView->AddRowWidget(item, row);

    using Row = ZDControlsListViewAttendeeRowWidget;
    // The row has two signals named Pinned; qOverload picks the one that carries the row, not the
    // SCIP id.
    connect(row, qOverload<Row*>(&Row::Pinned), this, &ZDControlsListViewAttendeesContext::OnPinned);
    connect(row, &Row::Unpinned, this, &ZDControlsListViewAttendeesContext::OnUnpinned);
    connect(row, &Row::FECCButtonPressed, this, &ZDControlsListViewAttendeesContext::FECCButtonPressed);
    connect(row, &Row::PrivateChatClicked, this, &ZDControlsListViewAttendeesContext::OnPrivateChatClicked);
    connect(row, &Row::CameraControlState, this, &ZDControlsListViewAttendeesContext::OnCameraControlState);
    connect(row, &Row::MicMuteClicked, this, &ZDControlsListViewAttendeesContext::OnMicMuteClicked);
    connect(row, &Row::CamMuteClicked, this, &ZDControlsListViewAttendeesContext::OnCamMuteClicked);
    connect(row, &Row::DisconnectParticipantClicked, this,
            &ZDControlsListViewAttendeesContext::OnDisconnectParticipantClicked);
    return row;
}

// The caller takes the row out of rowMap first; this method deals only with the view and the
// widgets.
void ZDControlsListViewAttendeesContext::RemoveRow(ZDControlsListViewAttendeeRowWidget* row)
{
    QListWidgetItem* item = row->ListWidgetItem();
    const int index = item ? listView->row(item) : -1;
    // takeItem hands ownership to the caller, hence the delete below. If the item is not in this
    // list, the index is -1, nothing is taken and only the row is deleted.
    QListWidgetItem* taken = index >= 0 ? listView->takeItem(index) : nullptr;
    delete row;
    delete taken;
}

// Brings the view in line with the model. With keepRows, existing rows are updated in place, so
// open pads and chats survive; without it, all rows are rebuilt and their chat state travels
// through carried. The order matters: add and update, drop the departed, restore, sort, rebuild
// rowMap, then re-mark the pin.
void ZDControlsListViewAttendeesContext::PopulateView(bool keepRows)
{
    if (!keepRows) {
        ClearView();
        listView->clear();
    }
    // With no attendees model set, the kept state stays in carried until a later fill can use it.
    auto* attendees = qobject_cast<ZDAttendeesModel*>(model);
    if (!attendees)
        return;

    attendees->ForEachAttendee([&](const QString& scipId, ZDAttendee& record) {
        ZDControlsListViewAttendeeRowWidget* row = rowMap.value(scipId);
        // A row the view no longer holds (its rows were cleared by someone else) counts as none.
        if (!row) {
            AddAttendeeRow(record);
            return;
        }
        // The row's own record, which holds its messages and window. Only selected fields are
        // taken over from the model, since copying the whole record would wipe the chat state.
        ZDAttendee& mine = row->Attendee();
        if (mine.leftCall) {
            row->SetLeftCall(false);
            // Back in the call: an open chat can be written to again (unless lecture mode holds it).
            if (ZDPrivateChatWindow* window = WindowOf(mine))
                if (!record.lecture && !window->IsOrphaned())
                    window->OnLectureOffSetOnline();
        }
        mine.uniqueId = record.uniqueId;
        // Compared first, so that a refresh touches the buttons only when the right has really
        // changed.
        if (mine.canDoFecc != record.canDoFecc)
            row->EnableFecc(record.canDoFecc);
        if (mine.chatAvailable != record.chatAvailable)
            row->EnableChat(record.chatAvailable);
        mine.lecture = record.lecture;
        if (record.lecture)
            row->ShowPrivateChatIndication(false);
        if (canControlMeeting) {
            row->UpdateMicMuteButton(row->IsMicMuted());
            row->UpdateCamMuteButton(row->IsCamMuted());
        }
    });

    // A copy of the keys, because the loop removes entries from rowMap.
    const QStringList scipIds = rowMap.keys();
    for (const QString& scipId : scipIds) {
        ZDControlsListViewAttendeeRowWidget* row = rowMap.value(scipId);
        if (!row || attendees->FindAttendee(scipId))
            continue;
        const ZDAttendee& record = row->Attendee();
        // A participant who left keeps the row as long as there is something unread or a chat
        // window; a later fill drops it once both are gone.
        if (!record.pendingMessages.isEmpty() || record.chatWindow) {
            if (!record.leftCall)
                row->SetLeftCall(true);
            // Nobody would read what is typed to a participant who left.
            if (ZDPrivateChatWindow* window = WindowOf(record))
                window->OnLectureSetOffline();
            continue;
        }
        rowMap.remove(scipId);
        RemoveRow(row);
    }

    RestoreChatState();
    listView->sortItems(Qt::AscendingOrder);

    // Rebuilt from the view, which registers the rows added above and sheds entries whose widget
    // has been deleted.
    rowMap.clear();
    for (int i = 0; i < listView->count(); ++i)
        if (auto* row = qobject_cast<ZDControlsListViewAttendeeRowWidget*>(listView->RowAt(i)))
            rowMap.insert(row->Attendee().scipId, row);

    // Re-marks the pin on the rebuilt row without emitting anything, and only if no other row has
    // been pinned meanwhile. The id is cleared either way, so a pinned participant who has no row
    // after this fill is forgotten.
    if (!carriedPinned.isEmpty()) {
        if (!pinnedRow)
            if (ZDControlsListViewAttendeeRowWidget* row = rowMap.value(carriedPinned)) {
                row->MarkPinned();
                pinnedRow = row;
            }
        carriedPinned.clear();
    }
}

ZDControlsListViewAttendeeRowWidget* ZDControlsListViewAttendeesContext::RowFor(const QString& scipId) const
{
    return rowMap.value(scipId);
}

// Read from the list, not from rowMap, so the rows come in the order shown.
QList<ZDControlsListViewAttendeeRowWidget*> ZDControlsListViewAttendeesContext::Rows() const
{
    QList<ZDControlsListViewAttendeeRowWidget*> rows;
    for (int i = 0; i < listView->count(); ++i)
        if (auto* row = qobject_cast<ZDControlsListViewAttendeeRowWidget*>(listView->RowAt(i)))
            rows << row;
    return rows;
}

ZDPrivateChatWindow* ZDControlsListViewAttendeesContext::ChatWindowFor(const QString& scipId) const
{
    ZDControlsListViewAttendeeRowWidget* row = rowMap.value(scipId);
    return row ? WindowOf(row->Attendee()) : nullptr;
}

// Tells two failures apart in the log: an id that was never entered in rowMap, and an entry whose
// widget has since been deleted. Callers get null for both.
ZDControlsListViewAttendeeRowWidget* ZDControlsListViewAttendeesContext::RowOrError(const QString& scipId) const
{
    auto it = rowMap.constFind(scipId);
    if (it == rowMap.cend()) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Can't find row for clicked scipID"));
        return nullptr;
    }
    if (!it.value()) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL widget from scipID or NULL attendee in row"));
        return nullptr;
    }
    return it.value();
}

// Only passes the request on. The row is marked when OnPinnedConfirmation is called, so a request
// that is not confirmed changes nothing here.
void ZDControlsListViewAttendeesContext::OnPinned(ZDControlsListViewAttendeeRowWidget* attendeeWidget)
{
    if (!attendeeWidget) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("NULL attendeeWidget"));
        return;
    }
    emit Pinned(attendeeWidget->Attendee().scipId);
}

void ZDControlsListViewAttendeesContext::OnUnpinned(ZDControlsListViewAttendeeRowWidget* attendeeWidget)
{
    if (!attendeeWidget) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("NULL attendeeWidget"));
        return;
    }
    emit UnPinned(attendeeWidget->Attendee().scipId);
}

void ZDControlsListViewAttendeesContext::OnPinnedConfirmation(const QString& scipID)
{
    if (!qobject_cast<ZDAttendeesModel*>(model))
        return;
    ZDControlsListViewAttendeeRowWidget* row = rowMap.value(scipID);
    if (!row)
        return;
    row->MarkPinned();
    // The test for the same row matters when a pin is confirmed twice: without it the row just
    // marked would be unmarked again.
    if (pinnedRow && pinnedRow != row)
        pinnedRow->MarkUnpinned();
    pinnedRow = row;
    row->update();
}

void ZDControlsListViewAttendeesContext::OnUnPinnedConfirmation(const QString& scipID)
{
    if (!qobject_cast<ZDAttendeesModel*>(model))
        return;
    ZDControlsListViewAttendeeRowWidget* row = rowMap.value(scipID);
    if (!row)
        return;
    row->MarkUnpinned();
    pinnedRow = nullptr;
    row->update();
}

// A null row means its pad has closed; listeners then get an empty id.
void ZDControlsListViewAttendeesContext::OnCameraControlState(ZDControlsListViewAttendeeRowWidget* attendeeWidget)
{
    emit CameraControlState(attendeeWidget ? attendeeWidget->Attendee().scipId : QString());
}

// The row reports a SCIP id, but the call window is addressed by uniqueId, which PopulateView
// refreshes from the model at each fill. The other two moderator actions translate the id in the
// same way.
void ZDControlsListViewAttendeesContext::OnMicMuteClicked(const QString& scipID, bool muteStatus)
{
    if (ZDControlsListViewAttendeeRowWidget* row = RowOrError(scipID))
        if (callWindow)
            callWindow->OnControlMeetingMicMute(row->Attendee().uniqueId, muteStatus);
}

void ZDControlsListViewAttendeesContext::OnCamMuteClicked(const QString& scipID, bool muteStatus)
{
    if (ZDControlsListViewAttendeeRowWidget* row = RowOrError(scipID))
        if (callWindow)
            callWindow->OnControlMeetingCameraMute(row->Attendee().uniqueId, muteStatus);
}

void ZDControlsListViewAttendeesContext::OnDisconnectParticipantClicked(const QString& scipID)
{
    if (ZDControlsListViewAttendeeRowWidget* row = RowOrError(scipID))
        if (callWindow)
            callWindow->OnControlMeetingDisconnectParticipant(row->Attendee().uniqueId);
}

// Opens the participant's chat window, or brings the existing one to the front, and then moves all
// waiting messages into it.
void ZDControlsListViewAttendeesContext::OnPrivateChatClicked(const QString& displayName, const QString& scipID)
{
    ZDControlsListViewAttendeeRowWidget* row = RowOrError(scipID);
    if (!row)
        return;
    ZDAttendee& record = row->Attendee();
    ZDPrivateChatWindow* window = WindowOf(record);
    if (window) {
        window->raise();
        window->show();
        ZDWindowWidget::CenterOnScreen(window);
    } else {
        // Without a parent, no widget deletes it: it goes through OnPrivateChatClosing, or
        // outlives this object once orphaned.
        window = new ZDPrivateChatWindow(nullptr);
        ZDWindowWidget::SetStayOnTop(window, callWindow && callWindow->IsCallWindowFullScreen());
        ZDWindowWidget::CenterOnScreen(window);
        window->setWindowTitle(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_CALL_PRIVATE_CHAT_WITH").arg(displayName));
        window->SetParticipantName(displayName);
        window->SetParticipantScipID(scipID);
        window->SetOwnDisplayName(localIdentity);
        window->show();
        window->raise();
        // The messages of a participant who left can be read, not answered.
        if (record.leftCall)
            window->OnLectureSetOffline();
        connect(window, &ZDPrivateChatWindow::PrivateChatClosing, this, &ZDControlsListViewAttendeesContext::OnPrivateChatClosing);
        connect(window, &ZDPrivateChatWindow::PrivateMessageOut, this, &ZDControlsListViewAttendeesContext::PrivateChatMessageOut);
        record.chatWindow = window;
        // Drops the entries of windows already deleted, so the list does not grow with each chat
        // opened.
        windows.removeAll(nullptr);
        windows << window;
    }
    // Each message is shown with the time it arrived, not the time the window was opened.
    for (const ZDAttendeePendingMessage& message : record.pendingMessages)
        window->AddIncomingChatText(message.arrival, message.text);
    record.pendingMessages.clear();
    // Emitted after the clear, so that a listener calling CountPendingChats no longer counts this
    // participant.
    emit PrivateChatMessagePending();
}

void ZDControlsListViewAttendeesContext::OnPrivateChatClosing(const QString& scipID)
{
    // The window is inside its own close handling: it goes once control has left it.
    auto* closing = qobject_cast<ZDPrivateChatWindow*>(sender());
    if (ZDControlsListViewAttendeeRowWidget* row = rowMap.value(scipID)) {
        ZDAttendee& record = row->Attendee();
        if (ZDPrivateChatWindow* window = WindowOf(record)) {
            // Forgotten before the delayed deletion, so that a click in between opens a new window
            // instead of raising the closing one.
            record.chatWindow = nullptr;
            if (window != closing)
                window->deleteLater();
        }
    }
    // Kept state of a row that is being rebuilt must not bring the closed window back.
    for (auto it = carried.begin(); it != carried.end(); ++it)
        if (it->chatWindow && it->chatWindow == closing)
            it->chatWindow = nullptr;
    // Null when this was not called through a window's signal; then only the window found on the
    // row is deleted.
    if (closing)
        closing->deleteLater();
}

// Text goes straight into an open chat window; otherwise it waits on the row with its arrival time
// until the user opens the chat. A sender without a row is logged and the text dropped.
void ZDControlsListViewAttendeesContext::ProcessIncomingPrivateChat(const QString& scipID, const QString& text)
{
    if (scipID.isEmpty() || text.isEmpty()) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Is scipID empty? %1. Is the text empty? %2")
                                 .arg(scipID.isEmpty() ? 1 : 0)
                                 .arg(text.isEmpty() ? 1 : 0));
        return;
    }
    ZDControlsListViewAttendeeRowWidget* row = RowOrError(scipID);
    if (!row)
        return;
    ZDAttendee& record = row->Attendee();
    if (ZDPrivateChatWindow* window = WindowOf(record)) {
        window->AddIncomingChatText(ZDChatHistoryWidget::Now(), text);
        return;
    }
    record.pendingMessages.append(ZDAttendeePendingMessage{ZDChatHistoryWidget::Now(), text});
    row->ShowPrivateChatIndication(true);
    emit PrivateChatMessagePending();
}

void ZDControlsListViewAttendeesContext::SetCanControlMeeting(bool on)
{
    // Asked again at every participant list: only a change touches the rows.
    if (canControlMeeting == on)
        return;
    // Stored before the rows are told, and also used by AddAttendeeRow, so rows made later get the
    // same right.
    canControlMeeting = on;
    for (const QPointer<ZDControlsListViewAttendeeRowWidget>& row : rowMap)
        if (row)
            row->EnableControlMeeting(on);
}

// Counts participants, not messages: three unread from one and one from another give 2.
int ZDControlsListViewAttendeesContext::CountPendingChats() const
{
    int count = 0;
    for (const QPointer<ZDControlsListViewAttendeeRowWidget>& row : rowMap)
        if (row && !row->Attendee().pendingMessages.isEmpty())
            ++count;
    return count;
}

// Both lecture slots hold the same lock, so a pass that sets windows offline and one that sets
// them online cannot interleave.
void ZDControlsListViewAttendeesContext::onLectureFlushChatWindows()
{
    QMutexLocker locker(&lock);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Set Offline open private chat windows"));
    for (const QPointer<ZDControlsListViewAttendeeRowWidget>& row : rowMap)
        if (row)
            if (ZDPrivateChatWindow* window = WindowOf(row->Attendee())) {
                ZD_LOG(ZD_LOG_INFO, QStringLiteral("...for attendee: ") + row->Attendee().displayName);
                window->OnLectureSetOffline();
            }
}

void ZDControlsListViewAttendeesContext::onLectureOffResetChatWindows()
{
    QMutexLocker locker(&lock);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Set Online open private chat windows"));
    for (const QPointer<ZDControlsListViewAttendeeRowWidget>& row : rowMap)
        if (row && !row->Attendee().leftCall)  // one who left stays offline
            if (ZDPrivateChatWindow* window = WindowOf(row->Attendee())) {
                ZD_LOG(ZD_LOG_INFO, QStringLiteral("...for attendee: ") + row->Attendee().displayName);
                window->OnLectureOffSetOnline();
            }
}

// Orphans the windows rather than deleting them here: they stay readable until the user closes
// them. The rows still refer to them, which is why PopulateView and RestoreChatState check
// IsOrphaned before setting a window online.
void ZDControlsListViewAttendeesContext::FlushAllPrivateChatWindows()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Deleteing open private chat windows"));
    for (const QPointer<ZDControlsListViewAttendeeRowWidget>& row : rowMap)
        if (row)
            if (ZDPrivateChatWindow* window = WindowOf(row->Attendee())) {
                ZD_LOG(ZD_LOG_INFO, QStringLiteral("...for attendee: ") + row->Attendee().displayName);
                window->Orphanize();
            }
}

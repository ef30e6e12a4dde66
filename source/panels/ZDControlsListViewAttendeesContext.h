// ZDControlsListViewAttendeesContext: runs the call window's participants list. It turns the
// records of the attached ZDAttendeesModel into participant rows kept in lower-case name order,
// brings them up to date at every refresh, passes the rows' pin, camera-control and moderator
// actions on to the call window, and owns the private chat windows: at most one per participant,
// with the messages that arrive while none is open queued on the row, switched read-only in
// lecture mode and orphaned (open, read-only) at the end of the conference.
//
// The chat state (pending messages, open window) lives in each row's copy of the record. A full
// repopulation (a search starting or ending) carries it over to the new row of the same SCIP id;
// a participant the new model no longer holds keeps a row marked left the call, as an incremental
// refresh keeps it. Rows, the pinned row and the windows are held by QPointer: a row or window
// destroyed elsewhere reads as none. GUI thread only.
#pragma once

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>

#include "source/lists/ZDControlsListView.h"
#include "source/panels/ZDControlsListViewAttendeeRowWidget.h"
#include "source/panels/ZDFECCWidget.h"

class ZDAttendeesModel;
class ZDPrivateChatWindow;

// What the context needs of the call window, which implements it (the call window is built after
// this module): the moderator requests, sent with the participant's unique id, and whether it is
// in full-screen mode (a new chat window then stays on top).
class ZDAttendeesCallWindow
{
public:
    virtual ~ZDAttendeesCallWindow() = default;
    // Sends a ZDRequestResponseControlMeeting (1072): action 0 mute / 1 unmute the microphone.
    virtual void OnControlMeetingMicMute(const QString& uniqueId, bool mute) = 0;
    // Action 2 stop / 3 restart the camera.
    virtual void OnControlMeetingCameraMute(const QString& uniqueId, bool mute) = 0;
    // Action 4 disconnect.
    virtual void OnControlMeetingDisconnectParticipant(const QString& uniqueId) = 0;
    // QWidget::isFullScreen of the call window.
    virtual bool IsCallWindowFullScreen() const = 0;
};

class ZDControlsListViewAttendeesContext : public ZDControlsListViewContext
{
    Q_OBJECT

public:
    // A child of the view.
    explicit ZDControlsListViewAttendeesContext(ZDControlsListView* listView);
    // Orphans the chat windows still open (they stay readable and delete themselves when closed).
    ~ZDControlsListViewAttendeesContext() override;

    void SetCallWindow(ZDAttendeesCallWindow* callWindow) { this->callWindow = callWindow; }
    // The local user's name, the own sender name of every new chat window.
    void SetLocalIdentity(const QString& identity) { localIdentity = identity; }
    // The local participant's SCIP id, given to every new row.
    void SetLocalScipId(const QString& scipId) { localScipId = scipId; }
    // Rows show the moderator buttons (set before every refresh).
    // The moderator's buttons: rows made later get them, rows shown now gain or lose them.
    void SetCanControlMeeting(bool on);

    void PopulateView(bool keepRows) override;
    void ClearView() override;
    void ModelAttached() override {}

    // One row for the record, appended to the view (the row map is rebuilt by PopulateView).
    ZDControlsListViewAttendeeRowWidget* AddAttendeeRow(ZDAttendee attendee);
    // A private message from a participant: shown in the open window, else queued on the row.
    void ProcessIncomingPrivateChat(const QString& scipID, const QString& text);
    // Rows holding at least one pending message.
    int CountPendingChats() const;
    // At the end of the conference: every open chat window becomes read-only for good and stays open.
    void FlushAllPrivateChatWindows();
    // Lecture mode on / off: open chat windows read-only / writable.
    void onLectureFlushChatWindows();
    void onLectureOffResetChatWindows();

    // The row of a SCIP id (null when none), the rows in list order, the pinned row.
    ZDControlsListViewAttendeeRowWidget* RowFor(const QString& scipId) const;
    QList<ZDControlsListViewAttendeeRowWidget*> Rows() const;
    ZDControlsListViewAttendeeRowWidget* PinnedRow() const { return pinnedRow; }
    // The open chat window with a participant, or null.
    ZDPrivateChatWindow* ChatWindowFor(const QString& scipId) const;

signals:
    void Pinned(const QString& scipID);
    void UnPinned(const QString& scipID);
    void FECCButtonPressed(ZDFeccWidgets::FECCButtonType buttonType, const QString& scipID);
    void PrivateChatMessageOut(const QString& scipID, const QString& text);
    void PrivateChatMessagePending();
    void CameraControlState(const QString& scipID);
    // Declared for the call window's wiring; the moderator actions call the call window directly.
    void ControlMeetingMicMute(const QString& scipID, bool muteStatus);
    void ControlMeetingCamMute(const QString& scipID, bool muteStatus);
    void ControlMeetingDisconnectParticipant(const QString& scipID);

public slots:
    void OnUnpinned(ZDControlsListViewAttendeeRowWidget* attendeeWidget);
    void OnPinned(ZDControlsListViewAttendeeRowWidget* attendeeWidget);
    void OnPinnedConfirmation(const QString& scipID);
    void OnUnPinnedConfirmation(const QString& scipID);
    void OnPrivateChatClicked(const QString& displayName, const QString& scipID);
    void OnPrivateChatClosing(const QString& scipID);
    void OnCameraControlState(ZDControlsListViewAttendeeRowWidget* attendeeWidget);
    void OnMicMuteClicked(const QString& scipID, bool muteStatus);
    void OnCamMuteClicked(const QString& scipID, bool muteStatus);
    void OnDisconnectParticipantClicked(const QString& scipID);

private:
    // The row of a clicked or messaging SCIP id, logging an error when there is none or it is gone.
    ZDControlsListViewAttendeeRowWidget* RowOrError(const QString& scipId) const;
    // Keeps the chat state of every row that has one, before the view's rows go.
    void StashChatState();
    // Hands the kept chat state to the rows of the same SCIP id, or to a row marked left.
    void RestoreChatState();
    void RemoveRow(ZDControlsListViewAttendeeRowWidget* row);
    void ConnectModelReset();

    QPointer<ZDControlsListViewAttendeeRowWidget> pinnedRow;
    QMap<QString, QPointer<ZDControlsListViewAttendeeRowWidget>> rowMap;
    QString localIdentity;
    QString localScipId;
    ZDAttendeesCallWindow* callWindow = nullptr;
    bool canControlMeeting = false;
    QMutex lock;  // non-recursive; held by the two lecture walks
    // Chat state of rows that went with a full repopulation or a cleared view, by SCIP id.
    QMap<QString, ZDAttendee> carried;
    QString carriedPinned;  // the pinned row's SCIP id across the same
    // Every chat window made, for the destructor.
    QList<QPointer<ZDPrivateChatWindow>> windows;
    QPointer<QAbstractItemModel> watchedModel;
};

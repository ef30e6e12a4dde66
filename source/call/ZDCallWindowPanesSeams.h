// The participants list and the group chat of the call window's panes, as the window sees them.
// The window speaks only to these small classes: the participants context (lists a
// ZDAttendeesModel in AttendeesList, with the moderator-control flag, the private chat windows'
// lecture state and the pending private chats) and the chat history and input boxes. They are
// least forms: one text row per participant, a text browser and a plain text box; the in-call
// panels' row widgets and chat widgets take their place behind the same calls. GUI thread only.
#pragma once

#include <QDateTime>
#include <QPlainTextEdit>
#include <QString>
#include <QTextBrowser>

#include "source/lists/ZDControlsListView.h"

class ZDCallWindowAttendeesContext : public ZDControlsListViewContext
{
    Q_OBJECT

public:
    explicit ZDCallWindowAttendeesContext(ZDControlsListView* listView) : ZDControlsListViewContext(listView) {}

    // One row per participant of the model, in its order; the row's text is the display name.
    void PopulateView(bool keepRows) override;
    void ClearView() override {}
    void ModelAttached() override {}
    // Whether the rows offer the moderator controls.
    void SetControlMeeting(bool on) { controlMeeting = on; }
    bool ControlMeeting() const { return controlMeeting; }
    // The open private chat windows go offline during lecture mode and online again after it.
    void onLectureFlushChatWindows() { privateChatsOnline = false; }
    void onLectureOffResetChatWindows() { privateChatsOnline = true; }
    bool PrivateChatsOnline() const { return privateChatsOnline; }
    // Participants with unread private messages.
    int GetPendingPrivateChatCount() const { return pendingPrivateChats; }
    void SetPendingPrivateChatCount(int count) { pendingPrivateChats = count; }
    void ProcessIncomingPrivateChat(const QString& participant, const QString& text);

signals:
    void ControlMeetingMicMute(QString uniqueId, bool muteStatus);
    void ControlMeetingCamMute(QString uniqueId, bool muteStatus);
    void ControlMeetingDisconnectParticipant(QString uniqueId);
    void Pinned(QString scipID);
    void UnPinned(QString scipID);
    void CameraControlState(QString scipID);
    void PrivateChatPending();

public slots:
    void OnPinnedConfirmation(QString scipID) { lastPinned = scipID; }
    void OnUnPinnedConfirmation(QString scipID)
    {
        if (lastPinned == scipID)
            lastPinned.clear();
    }

public:
    QString LastPinned() const { return lastPinned; }

private:
    bool controlMeeting = false;
    bool privateChatsOnline = true;
    int pendingPrivateChats = 0;
    QString lastPinned;
};

// The group chat's history ("ChatBrowser").
class ZDCallWindowChatHistory : public QTextBrowser
{
    Q_OBJECT

public:
    explicit ZDCallWindowChatHistory(QWidget* parent) : QTextBrowser(parent) {}
    // Appends one message: the sender, the time and the text (HTML, as the sender's side made it).
    void AddMessage(const QString& sender, const QString& text, const QDateTime& when = QDateTime::currentDateTime());
    int MessageCount() const { return messages; }
    QString LastText() const { return lastText; }

private:
    int messages = 0;
    QString lastText;
};

// The group chat's input box ("ChatBox"): Return sends, Shift+Return starts a new line.
class ZDCallWindowChatInput : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit ZDCallWindowChatInput(QWidget* parent) : QPlainTextEdit(parent) {}

signals:
    void SendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

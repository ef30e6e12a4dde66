// ZDPrivateChatWindow: the small top-level window of a private chat with one other participant.
// It shows the conversation, takes the user's input and reports it; the participants list context
// owns it (one per participant), hands it the incoming messages, switches it offline in lecture
// mode and back, orphans it at the end of the conference and disposes of it when the user closes
// it. An orphaned window stays open read-only and deletes itself when closed. GUI thread only.
#pragma once

#include <QDateTime>
#include <QString>

#include "source/widgets/ZDWindowWidget.h"

class QFrame;
class QLabel;
class ZDChatHistoryWidget;
class ZDChatTextWidget;
class ZDImageButton;

class ZDPrivateChatWindow : public ZDWindowWidget
{
    Q_OBJECT

public:
    explicit ZDPrivateChatWindow(QWidget* parent = nullptr);
    ~ZDPrivateChatWindow() override;

    void SetParticipantName(const QString& name) { participantName = name; }
    void SetParticipantScipID(const QString& scipId) { participantScipId = scipId; }
    void SetOwnDisplayName(const QString& name) { ownDisplayName = name; }
    QString ParticipantName() const { return participantName; }
    QString ParticipantScipID() const { return participantScipId; }
    QString OwnDisplayName() const { return ownDisplayName; }
    bool IsOrphaned() const { return orphaned; }

    // A message from the participant, shown with the given (arrival) time.
    void AddIncomingChatText(const QDateTime& time, const QString& text);
    // Read-only for good: the participant or the conference is gone.
    void Orphanize();
    // Read-only while lecture mode lasts, and writable again.
    void OnLectureSetOffline();
    void OnLectureOffSetOnline();

    ZDChatHistoryWidget* History() const { return history; }
    ZDChatTextWidget* Input() const { return input; }
    ZDImageButton* SendButton() const { return sendButton; }
    QLabel* Caption() const { return captionLabel; }

signals:
    // The user closed a window that is not orphaned.
    void PrivateChatClosing(const QString& scipID);
    // The user sent a message; its line breaks are "<br>".
    void PrivateMessageOut(const QString& targetScipID, const QString& message);

public slots:
    void OnNewChatText(const QString& text);
    void OnSendClicked();
    void OnTextChanged();

protected:
    void setVisible(bool visible) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildForm();
    void RetranslateForm();
    void SetReadOnly(bool readOnly);

    QString participantName;
    QString participantScipId;
    QString ownDisplayName;
    bool orphaned = false;

    QWidget* chatWidget = nullptr;
    QWidget* caption = nullptr;
    QLabel* captionLabel = nullptr;
    QFrame* historyBox = nullptr;
    ZDChatHistoryWidget* history = nullptr;
    QWidget* inputContainer = nullptr;
    ZDChatTextWidget* input = nullptr;
    ZDImageButton* sendButton = nullptr;
};

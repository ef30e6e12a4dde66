// The program's two small dialogs. ZDMessageBox: a text with Yes/No or OK (mode 3: OK that also
// fires by itself after 4 s), the 80 x 80 logo and the product name as title. ZDCheckBoxMessage:
// a warning with a "do not show again" box that, when ticked, stores 0 under the operation's key
// of the group "general". Both stay on top; the caller runs them with exec(). GUI thread only.
#pragma once

#include <QDialog>
#include <QSharedPointer>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class ZDImageWidget;

class ZDMessageBox : public QDialog
{
    Q_OBJECT

public:
    ZDMessageBox();
    ~ZDMessageBox() override;

    // 0 OK; 1 Yes and No; 2 OK reading "Devices..."; 3 OK and the automatic close. Others: nothing.
    void SetButtonMode(int mode);
    // Every "\r\n" written as the four characters becomes a line break; does not show the box.
    void ShowMessage(const QString& text);
    QString GetText() const;
    // Tests: the automatic close's delay (4000 ms).
    void SetAutoCloseInterval(int milliseconds);

public slots:
    void OnClickYes();
    void OnClickNo();
    void OnClickOk();

private:
    QLabel* textLabel;
    QPushButton* acceptButton;
    QPushButton* declineButton;
    QPushButton* okButton;
    QSharedPointer<QTimer> autoCloseTimer;
};

namespace ZDCheckBoxMessageDefs {
enum Operation
{
    ScheduledRoomWarning = 0,
    MultipleSharesWarning = 1,
    None = 2
};
}  // namespace ZDCheckBoxMessageDefs

class ZDCheckBoxMessage : public QDialog
{
    Q_OBJECT

public:
    ZDCheckBoxMessage(ZDCheckBoxMessageDefs::Operation operation, const QString& text, const QString& checkText);
    ZDCheckBoxMessageDefs::Operation GetOperation() const { return operation; }
    QCheckBox* CheckBox() const { return checkDoNotPrompt; }

public slots:
    void OnClickOk();

private:
    ZDCheckBoxMessageDefs::Operation operation;
    QLabel* labelText;
    QPushButton* okButton;
    QCheckBox* checkDoNotPrompt;
};

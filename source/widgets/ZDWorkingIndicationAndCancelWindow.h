// ZDWorkingIndicationAndCancelWindow, least form: the small window that says something is under
// way (joining a conference) with one Cancel button. The loader animation comes with the status
// windows. GUI thread only.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class QLabel;
class QPushButton;

class ZDWorkingIndicationAndCancelWindow : public ZDWindowWidget
{
    Q_OBJECT

public:
    explicit ZDWorkingIndicationAndCancelWindow(QWidget* parent = nullptr);
    void SetMessage(const QString& text);
    QString GetMessage() const;
    QPushButton* GetButton() const { return button; }

signals:
    // The user clicked Cancel.
    void ButtonClicked();

private:
    QLabel* message;
    QPushButton* button;
};

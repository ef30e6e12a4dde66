// ZDLoggingInWindow: the small progress window (250 x 230) shown while the program starts up and
// signs in, with one button that cancels: it sends one sign-out request, asks for the login window
// and closes. Shown without activation and on top; made once and reused. GUI thread only.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class QLabel;
class QPushButton;
class ZDRequestResponse;

class ZDLoggingInWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDLoggingInWindow(QWidget* parent, QObject* controller);

signals:
    void SendRequest(ZDRequestResponse* requestResponse);
    void SigShowLoginWindow();

public slots:
    void OnCancel();

protected:
    void HandleLanguageChanged() override { RetranslateUi(); }

private:
    void RetranslateUi();

    QPushButton* cancelButton = nullptr;
    QLabel* promptLabel = nullptr;
};

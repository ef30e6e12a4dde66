// The log filter window: one line edit whose text (the client library's log filter expression,
// not checked here) goes out as a log-control request, operation 0, when OK is pressed; the
// bridge hands it to the library. Nothing comes back. Cancel only hides; the text stays for the
// next showing. The controller makes it once. GUI thread only.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class QLineEdit;
class QPushButton;
class ZDRequestResponse;

class ZDConfigureLogStringWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDConfigureLogStringWindow(QWidget* parent, QObject* controller);
    ~ZDConfigureLogStringWindow() override;

signals:
    // The new request; its receiver owns it.
    void SendRequest(ZDRequestResponse* requestResponse);

public slots:
    void SetLogString();

private:
    struct Form;
    Form* ui;
};

// ZDSelectCertificate: the certificate choice of a smart-card sign-in (600 x 500). It lists the
// user's client-authentication certificates (the certificate manager's list), preselects the one
// chosen last ("general"/"LastCertificate"), and on Continue writes the choice (name and row) into
// the sign-in request it was made for and sends that request again. It owns the request until
// it sends it; closing without a choice sends nothing (the login window's attempt then times
// out). GUI thread only.
#pragma once

#include <QItemSelection>
#include <QStringList>

#include "source/widgets/ZDWindowWidget.h"

class QLabel;
class QListWidget;
class QPushButton;
class ZDRequestResponse;
class ZDRequestResponseLogin;

class ZDSelectCertificate : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDSelectCertificate(QWidget* parent, QObject* controller, ZDRequestResponseLogin* request);
    ~ZDSelectCertificate() override;
    // Null once sent.
    const ZDRequestResponseLogin* GetRequest() const { return loginRequest; }

signals:
    void SendRequest(ZDRequestResponse* requestResponse);

public slots:
    void OnContinue();
    void handleSelectionChanged(const QItemSelection& selection);

private:
    ZDRequestResponseLogin* loginRequest;
    QStringList certificateSerials;
    QListWidget* listCertificates = nullptr;
    QLabel* serialLabel = nullptr;
    QPushButton* continueButton = nullptr;
};

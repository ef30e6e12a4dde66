// The web-proxy credentials window: asked for when a request to the portal failed on the proxy's
// credentials. It reads the credentials the client library holds (operation 0), lets the user
// correct them and sets them (operation 1) with a remember-me choice; on hiding it hands every
// request that waited for it back to the controller, once: a sign-in marked 4 after a successful
// set (sent again) or 5 (answered as failed); a guest join unchanged. Credentials travel only in
// ZDRequestResponseWebProxy objects; the window stores nothing and empties the password field
// when it hides. GUI thread only.
#pragma once

#include <QList>

#include "source/widgets/ZDWindowWidget.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ZDRequestResponse;

class ZDWebProxyWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    // request: the first waiting request (a sign-in, type 1000, or a guest join, type 1051), or
    // null; the window holds it until it hands it back. The controller passes no parent.
    ZDWebProxyWindow(QWidget* parent, QObject* controller, ZDRequestResponse* request);
    ~ZDWebProxyWindow() override;

    // Another request that waits for the same credentials (a second sign-in, a guest join): held
    // beside the others and handed back with them. Null is ignored.
    void AddWaitingRequest(ZDRequestResponse* request);
    int WaitingRequestCount() const { return int(waiting.size()); }

    // The longest user name or password the client library keeps (its fields are 64 bytes).
    static constexpr int kMaxCredentialLength = 63;

signals:
    void SendRequest(ZDRequestResponse* requestResponse);
    void WebProxyWindowDone(ZDRequestResponse* requestResponse);

public slots:
    void SendProxyConfigure();
    void CancelProxyConfigure();
    // Takes the answer and frees it.
    void OnResult(ZDRequestResponse* requestResponse);
    void OnGetProxySettings();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ProcessGetRequest(ZDRequestResponse* answer);
    void ProcessSetRequest(ZDRequestResponse* answer);
    void MarkWaitingSignIns(int code);
    void BuildForm();

    QLineEdit* usernameEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QCheckBox* rememberMe = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QLabel* statusLabel = nullptr;
    QList<ZDRequestResponse*> waiting;
};

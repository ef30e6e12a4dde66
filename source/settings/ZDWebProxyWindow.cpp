#include "source/settings/ZDWebProxyWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "source/messages/ZDRequestResponse.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

namespace {

bool IsWaitingSignIn(const ZDRequestResponse* request)
{
    return request && request->GetType() == ZD_REQUEST_TYPE_LOGIN;
}

// Overwrites the characters before the text is released (a copy shared elsewhere is left alone).
void Wipe(QString& text)
{
    if (!text.isDetached())
        text.detach();
    text.fill(QChar(0));
    text.clear();
}

// What the client library can keep: printable ASCII, at most 63 characters.
bool IsStorableCredential(const QString& text)
{
    if (text.size() > ZDWebProxyWindow::kMaxCredentialLength)
        return false;
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

QVBoxLayout* Column(QWidget* owner, const char* name, int spacing)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QWidget* Nested(QWidget* parent, QVBoxLayout* into, const char* name)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    into->addWidget(widget);
    return widget;
}

}  // namespace

ZDWebProxyWindow::ZDWebProxyWindow(QWidget* parent, QObject* controller, ZDRequestResponse* request)
    : ZDControlledWindowWidget(parent, controller)
{
    BuildForm();
    connect(applyButton, &QPushButton::clicked, this, &ZDWebProxyWindow::SendProxyConfigure);
    connect(cancelButton, &QPushButton::clicked, this, &ZDWebProxyWindow::CancelProxyConfigure);
    QTimer::singleShot(10, this, &ZDWebProxyWindow::OnGetProxySettings);
    usernameEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    passwordEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    AddWaitingRequest(request);
}

ZDWebProxyWindow::~ZDWebProxyWindow()
{
    // Requests still held when the window goes (the program ends) are nobody else's.
    qDeleteAll(waiting);
    waiting.clear();
}

void ZDWebProxyWindow::BuildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ZDWebProxyWindow"));
    resize(400, 250);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(400, 250);
    setMaximumSize(400, 250);

    auto* clientArea = new QWidget(this);
    clientArea->setObjectName(QStringLiteral("ClientArea"));
    clientArea->setGeometry(0, 0, 400, 250);
    QWidget* content = Nested(clientArea, Column(clientArea, "verticalLayout_10", 0), "Content_3");
    QWidget* client = Nested(content, Column(content, "verticalLayout_11", 0), "LogStringClient");
    QVBoxLayout* clientLayout = Column(client, "verticalLayout_12", 0);
    clientLayout->setContentsMargins(5, 5, 5, 0);
    QWidget* bottom = Nested(client, clientLayout, "BottomWidget_LogString");
    QWidget* area = Nested(bottom, Column(bottom, "verticalLayout_13", 3), "LogStringWidget");
    QFont areaFont = area->font();
    areaFont.setPointSize(11);
    areaFont.setWeight(QFont::Normal);
    area->setFont(areaFont);
    area->setAutoFillBackground(false);

    auto* fields = new QWidget(area);
    fields->setObjectName(QStringLiteral("widget1"));
    fields->setGeometry(8, 17, 371, 141);
    QVBoxLayout* fieldLayout = Column(fields, "verticalLayout", -1);
    QFont labelFont(QStringLiteral("Arial"));
    labelFont.setPointSize(12);
    labelFont.setWeight(QFont::Normal);
    auto* userLabel = new QLabel(Tr("Username"), fields);
    userLabel->setObjectName(QStringLiteral("UsernameLabel"));
    userLabel->setFont(labelFont);
    usernameEdit = new QLineEdit(fields);
    usernameEdit->setObjectName(QStringLiteral("UsernameEdit"));
    auto* passwordLabel = new QLabel(Tr("Password"), fields);
    passwordLabel->setObjectName(QStringLiteral("PasswordLabel"));
    passwordLabel->setFont(labelFont);
    passwordEdit = new QLineEdit(fields);
    passwordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    rememberMe = new QCheckBox(Tr("Remember Me"), fields);
    rememberMe->setObjectName(QStringLiteral("RememberMe"));
    for (QWidget* w : {static_cast<QWidget*>(userLabel), static_cast<QWidget*>(usernameEdit),
                       static_cast<QWidget*>(passwordLabel), static_cast<QWidget*>(passwordEdit),
                       static_cast<QWidget*>(rememberMe)})
        fieldLayout->addWidget(w);

    auto* buttons = new QWidget(area);
    buttons->setObjectName(QStringLiteral("widget"));
    buttons->setGeometry(70, 170, 251, 28);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setObjectName(QStringLiteral("horizontalLayout"));
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    applyButton = new QPushButton(Tr("OK"), buttons);
    applyButton->setObjectName(QStringLiteral("WebProxyApplyButton"));
    applyButton->setEnabled(true);
    applyButton->setCursor(Qt::PointingHandCursor);
    // Screen readers tell the two buttons apart.
    applyButton->setAccessibleName(QStringLiteral("WebProxyApplyButton"));
    cancelButton = new QPushButton(Tr("Cancel"), buttons);
    cancelButton->setObjectName(QStringLiteral("WebProxyCancelButton"));
    cancelButton->setCursor(Qt::PointingHandCursor);
    cancelButton->setAccessibleName(QStringLiteral("cancelBtn"));
    buttonLayout->addWidget(applyButton);
    buttonLayout->addWidget(cancelButton);

    auto* statusLine = new QFrame(area);
    statusLine->setObjectName(QStringLiteral("StatusLineWidget"));
    statusLine->setGeometry(0, 210, 390, 25);
    statusLine->setFixedHeight(25);
    statusLine->setFrameShape(QFrame::StyledPanel);
    statusLine->setFrameShadow(QFrame::Sunken);
    statusLine->setLineWidth(0);
    auto* statusLayout = new QHBoxLayout(statusLine);
    statusLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLabel = new QLabel(area);
    statusLabel->setObjectName(QStringLiteral("StatusLabel"));
    statusLabel->setGeometry(9, 210, 371, 23);
    QFont statusFont = statusLabel->font();
    statusFont.setPointSize(10);
    statusLabel->setFont(statusFont);

    setWindowTitle(Tr("Web Proxy Credentials"));
}

void ZDWebProxyWindow::AddWaitingRequest(ZDRequestResponse* request)
{
    if (!request || waiting.contains(request))
        return;
    waiting.append(request);
    if (IsWaitingSignIn(request))
        request->SetReason(5);
}

void ZDWebProxyWindow::MarkWaitingSignIns(int code)
{
    for (ZDRequestResponse* request : std::as_const(waiting))
        if (IsWaitingSignIn(request))
            request->SetReason(code);
}

void ZDWebProxyWindow::OnGetProxySettings()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting configure web proxy"));
    emit SendRequest(new ZDRequestResponseWebProxy(0));
    statusLabel->setText(Tr("Web proxy user name / password are not correct"));
}

void ZDWebProxyWindow::SendProxyConfigure()
{
    QString user = usernameEdit->text();
    QString password = passwordEdit->text();
    if (!IsStorableCredential(user) || !IsStorableCredential(password)) {
        // The library would cut or mangle them, and the proxy would refuse what it got.
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Web proxy credentials refused: not printable ASCII of at most %1 characters")
                                   .arg(kMaxCredentialLength));
        statusLabel->setText(Tr("User name and password must be at most 63 plain ASCII characters"));
        Wipe(password);
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting configure web proxy"));
    auto* request = new ZDRequestResponseWebProxy(1);
    request->userName = user;
    request->password = password;
    request->rememberMe = rememberMe->isChecked();
    Wipe(password);
    emit SendRequest(request);
}

void ZDWebProxyWindow::CancelProxyConfigure()
{
    hide();
}

void ZDWebProxyWindow::OnResult(ZDRequestResponse* requestResponse)
{
    auto* answer = dynamic_cast<ZDRequestResponseWebProxy*>(requestResponse);
    if (!answer) {
        delete requestResponse;
        return;
    }
    if (answer->operation == 1)
        ProcessSetRequest(answer);
    else
        ProcessGetRequest(answer);
}

void ZDWebProxyWindow::ProcessGetRequest(ZDRequestResponse* response)
{
    auto* answer = static_cast<ZDRequestResponseWebProxy*>(response);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received result of configure webproxy"));
    if (answer->GetStatus() == 1) {
        usernameEdit->setText(answer->userName);
        passwordEdit->setText(answer->password);
    }
    Wipe(answer->password);
    delete answer;
}

void ZDWebProxyWindow::ProcessSetRequest(ZDRequestResponse* response)
{
    auto* answer = static_cast<ZDRequestResponseWebProxy*>(response);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received result of configure webproxy"));
    if (answer->GetStatus() == 1) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Success setting web proxy"));
        MarkWaitingSignIns(4);
        hide();
    }
    statusLabel->setText(Tr("Web proxy user name / password are not correct"));
    Wipe(answer->password);
    delete answer;
}

void ZDWebProxyWindow::showEvent(QShowEvent*)
{
    MarkWaitingSignIns(5);
    // Each showing starts at the user name, whatever was pressed last time.
    usernameEdit->setFocus(Qt::OtherFocusReason);
}

void ZDWebProxyWindow::hideEvent(QHideEvent*)
{
    // The password stays in no widget while nobody looks at it.
    passwordEdit->clear();
    // Each waiting request goes back once; a guest join keeps its code.
    const QList<ZDRequestResponse*> done = std::exchange(waiting, {});
    for (ZDRequestResponse* request : done) {
        if (request->GetType() == ZD_REQUEST_TYPE_LOGIN || request->GetType() == ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST)
            emit WebProxyWindowDone(request);
        else
            delete request;
    }
}

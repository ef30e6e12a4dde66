// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/login/ZDLoginWindow.h"

#include <QTextDocument>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>
#include <QMovie>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/login/ZDLoginDelays.h"
#include "source/login/ZDLoginHost.h"
#include "source/login/ZDLoginInfoCache.h"
#include "source/os/ZDDesktopHelpers.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"

namespace {

// Gives the trace lines of this window one prefix, so that an attempt can be followed in the log
// from the click to its answer.
void LoginLog(const QString& text)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("... Login... : %1)").arg(text));
}

// Installs the layout on the widget at once, so call it once per widget: Qt does not replace a
// layout that is already set. The margins come in Qt's order, left, top, right, bottom.
QVBoxLayout* VBox(QWidget* on, const char* name, int spacing, int left, int top, int right, int bottom)
{
    auto* layout = new QVBoxLayout(on);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(spacing);
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

QFont Arial(int points)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(points);
    return font;
}

// The smart-card form's password filler: the field must not be empty, and the portal ignores it.
const char kCacFiller[] = "plum7";

}  // namespace

// ---- Helpers -----------------------------------------------------------------------------------

ZDLoginScreenReturnKeyHandler::ZDLoginScreenReturnKeyHandler(QObject* target) : QObject(target)
{
    // The connection is made by name at run time: the target must declare OnReturnKeyPressed() as
    // a slot. If it is renamed, the code still compiles, and Qt only logs a warning while the key
    // stops working.
    connect(this, SIGNAL(ReturnKeyPressed()), target, SLOT(OnReturnKeyPressed()));
}

// Swallows the key press, so the watched field does not handle it as well; all other events go on
// to the field. The keypad's Enter has its own key code in Qt, Key_Enter, and is not taken here.
bool ZDLoginScreenReturnKeyHandler::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return) {
        emit ReturnKeyPressed();
        return true;
    }
    return false;
}

// Replaces each name between two percent signs by the value of that environment variable. With
// USER set to ann, "corp/%USER%-x" matches at 5, the result becomes "corp/ann", the search goes on
// from 11, and "-x" is appended at the end. Names are made of letters, digits and slashes; one
// with an underscore does not match and stays as text.
QString ZDExpandEnvironmentVariables(const QString& text)
{
    static const QRegularExpression variable(QStringLiteral("%([0-9A-Za-z\\/]*)%"));
    QString result;
    int from = 0;
    while (true) {
        const QRegularExpressionMatch match = variable.match(text, from);
        if (!match.hasMatch())
            break;
        const QByteArray value = qgetenv(match.captured(1).toLatin1().constData());
        // An unset or empty variable ends the search. It stays in the text with its percent signs,
        // and so does everything behind it.
        if (value.isEmpty())
            break;
        // The value goes in as it is and the search goes on behind it: a value naming a variable
        // (itself included) is not expanded again.
        result += text.mid(from, match.capturedStart() - from) + QString::fromLocal8Bit(value);
        from = match.capturedEnd();
    }
    return result + text.mid(from);
}

// The environment comes first, then the account of the effective user id. The result is empty when
// neither gives a name. The passwd record is in storage that a later getpwuid call may overwrite,
// so the name is copied out at once.
QString ZDCurrentLoginName()
{
    const QByteArray user = qgetenv("USER");
    if (!user.isEmpty())
        return QString::fromLocal8Bit(user);
    if (const passwd* entry = getpwuid(geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString();
}

// ---- The form ----------------------------------------------------------------------------------

ZDLoginWindow::ZDLoginWindow(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller), host(dynamic_cast<ZDLoginHost*>(controller))
{
    // The form comes first, since everything below uses its widgets. host is null when the
    // controller does not implement ZDLoginHost, so it is tested before each use.
    BuildForm();
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/images/trayIcon_enabled.png")));
    connect(loginButton, &QPushButton::clicked, this, &ZDLoginWindow::OnLoginOrCancelButton);
    connect(cancelButton, &QPushButton::clicked, this, &ZDLoginWindow::OnLoginOrCancelButton);
    // Picking an entry and typing a portal are two signals: the first fills in the remembered user
    // name, the second resets what is known about the portal and schedules the probe.
    connect(serverCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &ZDLoginWindow::OnServerIndexChanged);
    connect(serverCombo, &QComboBox::editTextChanged, this, &ZDLoginWindow::OnServerTextEdited);
    loginForgotPassword->setTextFormat(Qt::RichText);
    loginForgotPassword->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                                 Qt::LinksAccessibleByKeyboard);
    loginForgotPassword->setOpenExternalLinks(true);
    loginForgotPassword->setEnabled(false);
    forgotPasswordGuide->setVisible(true);
    connect(usernameEdit, &QLineEdit::textEdited, this, &ZDLoginWindow::OnDataChanged);
    connect(passwordEdit, &QLineEdit::textEdited, this, &ZDLoginWindow::OnDataChanged);
    // The fill blocks the combo's signals and calls the handlers itself, so it works the same here
    // as on a later show.
    PopulateServerCombo();
    cancelButton->hide();
    buttonState = 0;
    // Taken before any press: the press animation shrinks a button to nothing, and this copy (256,
    // 236, 130 x 29) is what brings it back. The cancel button gets the same place, so that the
    // two swap without a jump.
    loginButtonGeometry = loginButton->geometry();
    cancelButton->setGeometry(loginButtonGeometry);
    loadingLabel = new QLabel(this);
    loadingLabel->setObjectName(QStringLiteral("loadingLabel"));
    loadingLabel->setGeometry(510, 300, 24, 24);
    loadingLabel->hide();
    loadingMovie = new QMovie(QStringLiteral(":/images/loggingIn.gif"), QByteArray(), this);
    loadingLabel->setMovie(loadingMovie);
    loginTimeoutTimer.setSingleShot(true);
    // Login() sets the interval again, so a delay changed after the window was built still counts.
    loginTimeoutTimer.setInterval(ZDGetLoginDelays().attemptTimeoutMs);
    connect(&loginTimeoutTimer, &QTimer::timeout, this, &ZDLoginWindow::OnLoginTimeout);
    returnKeyHandler = new ZDLoginScreenReturnKeyHandler(this);
    passwordEdit->installEventFilter(returnKeyHandler);
    usernameEdit->installEventFilter(returnKeyHandler);
    serverCombo->installEventFilter(returnKeyHandler);
    // The editable combo's line edit gets the keys.
    if (serverCombo->lineEdit())
        serverCombo->lineEdit()->installEventFilter(returnKeyHandler);
    // Parks the logo above the visible area: it starts at -200 and is 179 high, so it ends at -21.
    // PlaceLogo() brings it into view.
    logoImage->setGeometry(12, -200, 195, 179);
    upperCaseWarning->hide();
    capsLockOn = false;
    // The key state is polled, 20 times a second. The timer is started by showEvent and stopped by
    // hideEvent, so a hidden window does not poll.
    capsLockTimer.setInterval(50);
    connect(&capsLockTimer, &QTimer::timeout, this, &ZDLoginWindow::OnCapsLockTimerTick);
    RetranslateWindow();
    logoImage->setStyleSheet(QStringLiteral("background-image: url(%1)")
                                 .arg(*ZDCustomizationManager::GetImagePath(ZDCustomizationManagerDefs::ZD_IMAGE_LOGO)));
    // Set back on purpose after the fill above, which ran while cacPortals was still empty and so
    // could not recognise a smart-card portal. The first showEvent fills the combo again with the
    // stored portals loaded, and sets the type from them.
    portalLoginType = 0;
    LoadCacPortals();
    loginButton->setEnabled(false);
    UpdateTooltips();

    // Quit stays reachable on desktops without a tray.
    auto* quit = new QAction(this);
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    addAction(quit);
    connect(quit, &QAction::triggered, this, &ZDLoginWindow::QuitRequested);
}

ZDLoginWindow::~ZDLoginWindow()
{
    capsLockTimer.stop();
    loginTimeoutTimer.stop();
}

// Builds the widget tree; the parents own all of it, and the members only point into it. The login
// fields have fixed positions inside loginWidget, so sizes must be checked by hand. Of the
// window's 371 px, 10 go to the status bar, 5 to the top margin, 25 to the status line and 3 to
// the spacing, which leaves 328; the lowest label ends at 281 + 16 = 297.
void ZDLoginWindow::BuildForm()
{
    setObjectName(QStringLiteral("ZDLoginWindow"));
    setFixedSize(545, 371);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* verticalLayout = VBox(this, "verticalLayout", 0, 0, 0, 0, 0);
    auto* clientArea = new QWidget(this);
    clientArea->setObjectName(QStringLiteral("ClientArea"));
    verticalLayout->addWidget(clientArea);
    auto* verticalLayout2 = VBox(clientArea, "verticalLayout_2", 0, 0, 0, 0, 0);
    auto* content = new QWidget(clientArea);
    content->setObjectName(QStringLiteral("Content"));
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout2->addWidget(content);
    auto* verticalLayout5 = VBox(content, "verticalLayout_5", 0, 0, 0, 0, 0);
    auto* client = new QWidget(content);
    client->setObjectName(QStringLiteral("LoginWindowClient"));
    client->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    verticalLayout5->addWidget(client);
    auto* verticalLayout3 = VBox(client, "verticalLayout_3", 0, 5, 5, 5, 0);
    auto* bottom = new QWidget(client);
    bottom->setObjectName(QStringLiteral("BottomWidget"));
    verticalLayout3->addWidget(bottom);
    auto* verticalLayout4 = VBox(bottom, "verticalLayout_4", 3, 0, 0, 0, 0);
    loginWidget = new QWidget(bottom);
    loginWidget->setObjectName(QStringLiteral("LoginWidget"));
    QFont widgetFont = loginWidget->font();
    widgetFont.setPointSize(11);
    widgetFont.setWeight(QFont::Normal);
    loginWidget->setFont(widgetFont);
    loginWidget->setAutoFillBackground(false);
    verticalLayout4->addWidget(loginWidget);

    // The labels share parent and font family; only name, place and point size differ.
    auto label = [this](const char* name, QRect geometry, int points) {
        auto* widget = new QLabel(loginWidget);
        widget->setObjectName(QLatin1String(name));
        widget->setGeometry(geometry);
        widget->setFont(Arial(points));
        return widget;
    };
    serverLabel = label("ServerLabel", QRect(256, 66, 249, 16), 12);
    QFont kerning = serverLabel->font();
    kerning.setKerning(true);
    serverLabel->setFont(kerning);
    usernameLabel = label("UsernameLabel", QRect(256, 120, 271, 16), 12);
    passwordLabel = label("PasswordLabel", QRect(256, 174, 271, 16), 12);
    serverCombo = new QComboBox(loginWidget);
    serverCombo->setObjectName(QStringLiteral("ServerCombo"));
    serverCombo->setGeometry(256, 84, 241, 22);
    serverCombo->setEditable(true);
    // Enter typed into the combo must not add the text as an item.
    serverCombo->setInsertPolicy(QComboBox::NoInsert);
    usernameEdit = new QLineEdit(loginWidget);
    usernameEdit->setObjectName(QStringLiteral("UsernameEdit"));
    usernameEdit->setGeometry(256, 138, 181, 22);
    passwordEdit = new QLineEdit(loginWidget);
    passwordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    passwordEdit->setGeometry(256, 192, 181, 22);
    passwordEdit->setEchoMode(QLineEdit::Password);
    // The fields are 22 px high: the program's style sheet pads line edits by 6 px all round,
    // which left 8 px for the text and cut it at the bottom. Only the sides keep the padding.
    for (QLineEdit* edit : {usernameEdit, passwordEdit})
        edit->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px 6px; }"));
    loginButton = new QPushButton(loginWidget);
    loginButton->setObjectName(QStringLiteral("loginButton"));
    loginButton->setGeometry(256, 236, 130, 29);
    loginButton->setCursor(Qt::PointingHandCursor);
    loginButton->setAccessibleName(QStringLiteral("loginBtn"));
    cancelButton = new QPushButton(loginWidget);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // A provisional place: the constructor moves this button onto the login button's geometry.
    cancelButton->setGeometry(238, 222, 130, 29);
    cancelButton->setCursor(Qt::PointingHandCursor);
    cancelButton->setAccessibleName(QStringLiteral("cancelBtn"));
    auto* line = new QFrame(loginWidget);
    line->setObjectName(QStringLiteral("line"));
    line->setGeometry(215, 22, 7, 261);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    logoImage = new QWidget(loginWidget);
    logoImage->setObjectName(QStringLiteral("LogoImage"));
    logoImage->setGeometry(12, 70, 192, 177);
    upperCaseWarning = new QWidget(loginWidget);
    upperCaseWarning->setObjectName(QStringLiteral("upperCaseWarning"));
    upperCaseWarning->setGeometry(440, 194, 16, 16);
    upperCaseWarning->setMaximumSize(16, 16);
    upperCaseWarning->setContextMenuPolicy(Qt::NoContextMenu);
    upperCaseWarning->setAttribute(Qt::WA_StyledBackground);
    upperCaseWarning->setStyleSheet(QStringLiteral("background-image: url(:/images/upperCaseWarning.png)"));
    loginForgotPassword = label("loginForgotPassword", QRect(256, 281, 250, 16), 10);
    loginForgotPassword->setCursor(Qt::PointingHandCursor);
    forgotPasswordGuide = new QWidget(loginWidget);
    forgotPasswordGuide->setObjectName(QStringLiteral("forgotPasswordGuide"));
    forgotPasswordGuide->setGeometry(230, 281, 16, 16);
    forgotPasswordGuide->setMaximumSize(16, 16);
    forgotPasswordGuide->setContextMenuPolicy(Qt::NoContextMenu);

    auto* statusLine = new QFrame(bottom);
    statusLine->setObjectName(QStringLiteral("StatusLineWidget"));
    statusLine->setFixedHeight(25);
    statusLine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    statusLine->setFrameShape(QFrame::StyledPanel);
    statusLine->setFrameShadow(QFrame::Sunken);
    statusLine->setLineWidth(0);
    auto* horizontalLayout3 = new QHBoxLayout(statusLine);
    horizontalLayout3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout3->setSpacing(0);
    horizontalLayout3->setContentsMargins(0, 0, 0, 0);
    statusLabel = new QLabel(statusLine);
    statusLabel->setObjectName(QStringLiteral("StatusLabel"));
    QFont statusFont = statusLabel->font();
    statusFont.setPointSize(10);
    statusLabel->setFont(statusFont);
    statusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // StatusText() returns coloured spans, which need rich text.
    statusLabel->setTextFormat(Qt::RichText);
    horizontalLayout3->addWidget(statusLabel);
    verticalLayout4->addWidget(statusLine);

    auto* statusBar = new QWidget(clientArea);
    statusBar->setObjectName(QStringLiteral("StatusBar"));
    statusBar->setFixedHeight(10);
    auto* horizontalLayout2 = new QHBoxLayout(statusBar);
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->setSpacing(0);
    horizontalLayout2->setContentsMargins(0, 0, 0, 0);
    auto* statusBarWidget = new QWidget(statusBar);
    statusBarWidget->setObjectName(QStringLiteral("StatusBarWidget"));
    statusBarWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    horizontalLayout2->addWidget(statusBarWidget);
    verticalLayout2->addWidget(statusBar);
}

void ZDLoginWindow::RetranslateWindow()
{
    serverLabel->setText(Tr("APP_STRINGS_ZUR_LOGIN_CONFERENCING_SERVER"));
    usernameLabel->setText(Tr("APP_STRINGS_CASWNT_USERNAME"));
    passwordLabel->setText(Tr("APP_STRINGS_CASWNT_PASSWORD"));
    loginButton->setText(Tr("APP_STRINGS_TIM_LOGIN"));
    cancelButton->setText(Tr("APP_STRINGS_CASWB_CANCEL"));
    loginForgotPassword->setText(Tr("APP_STRINGS_CASWNT_FORGOT_PASSWORD"));
    upperCaseWarning->setToolTip(Tr("APP_STRINGS_ZUR_LOGIN_CAPS_LOCK_WARNING"));
    setWindowTitle(*ZDCustomizationManager::GetProductName() + QStringLiteral(" - ") + Tr("APP_STRINGS_TIM_LOGIN"));
    // Sets the present status again, so that the line changes its language with the rest of the
    // form.
    SetStatus(statusIndex);
}

void ZDLoginWindow::HandleLanguageChanged()
{
    // The order counts: RetranslateWindow() writes the general server label, and UpdateTooltips()
    // then replaces it by the customised one.
    RetranslateWindow();
    UpdateTooltips();
}

void ZDLoginWindow::UpdateTooltips()
{
    const QString guide = ZDCustomizationManager::TranslateString("APP_STRINGS_CASWNT_FORGOT_PASSWORD_GUIDE");
    loginForgotPassword->setToolTip(guide);
    forgotPasswordGuide->setToolTip(guide);
    serverLabel->setText(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_LOGIN_CONFERENCING_SERVER"));
}

// The counterpart of the constructor's parking position; the size is the same, only the place
// changes.
void ZDLoginWindow::PlaceLogo()
{
    logoImage->setGeometry(12, 70, 195, 179);
}

// ---- Status line and input rules ---------------------------------------------------------------

QString ZDLoginWindow::StatusText(int index)
{
    // Both arguments go in with one arg() call, so a percent sign with a digit in the translated
    // text is not taken for a placeholder. The text is escaped because the label reads HTML.
    auto coloured = [](const char* colour, const QString& text) {
        return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(QLatin1String(colour), text.toHtmlEscaped());
    };
    auto custom = [](const char* key) { return ZDCustomizationManager::TranslateString(key); };
    switch (index) {
    case 1: return coloured("green", custom("APP_STRINGS_ZUR_LOGIN_WELCOME"));
    case 2: return coloured("red", Tr("APP_STRINGS_AUTH_FAIL_ACCOUNT_DISABLED"));
    case 3: return coloured("blue", custom("APP_STRINGS_ZUR_LOGIN_CONNECTING_TO_SERVER"));
    case 4: return coloured("red", Tr("APP_STRINGS_ZUR_LOGIN_CANCELLED"));
    case 5: return coloured("red", Tr("APP_STRINGS_ZUR_LOGIN_TIMEOUT"));
    case 6: return coloured("green", Tr("APP_STRINGS_ZUR_LOGIN_CONNECTED"));
    case 7: return QStringLiteral("<span style=\"color:green\">Secured Server, logging in using HTTPS</span>");
    case 10: return QStringLiteral("<span style=\"color:red\">Error: Internal server error. Contact your administrator.</span>");
    case 11: return QStringLiteral("<span style=\"color:red\">Error: Server is unreachable.</span>");
    case 12: return coloured("red", custom("APP_STRINGS_ERROR_CONTACTING_ZIVRA_PORTAL"));
    case 14: return QStringLiteral("<span style=\"color:red\">Error: Soft certificate error- untrusted root</span>");
    // Also reached on purpose: IndicateAnError() passes 13, which has no case of its own and so
    // reads as not signed in.
    default: return coloured("red", Tr("APP_STRINGS_CASWST_NOT_SIGNED_IN"));
    }
}

void ZDLoginWindow::SetStatus(int index)
{
    // Kept even for 0, the empty line, because RetranslateWindow() draws the line again from it.
    statusIndex = index;
    statusLabel->setText(index == 0 ? QString() : StatusText(index));
}

// Whether the fields suffice for an attempt. A smart-card portal asks for no typed credentials, so
// its type alone is enough; otherwise user name, password and portal must all be filled.
bool ZDLoginWindow::IsReadyToLogin() const
{
    if (portalLoginType == ZDEnumDefs::LoginTypeCac)
        return true;
    return !usernameEdit->text().isEmpty() && !passwordEdit->text().isEmpty() && !serverCombo->currentText().isEmpty();
}

// Stricter than IsReadyToLogin(): type 0 means that no portal has been looked at since the window
// was built, and the button stays off even if the fields are full.
bool ZDLoginWindow::IsLoginButtonEnabled() const
{
    if (portalLoginType == 0)
        return false;
    return IsReadyToLogin();
}

void ZDLoginWindow::OnDataChanged()
{
    loginButton->setEnabled(IsLoginButtonEnabled());
}

// Tests from the last field to the first. A later setFocus() overrides an earlier one, so with all
// three empty the portal gets the focus, and the password gets it only when it alone is empty. A
// locked user name is passed over.
void ZDLoginWindow::FocusFirstEmptyField()
{
    if (passwordEdit->text().trimmed().isEmpty())
        passwordEdit->setFocus(Qt::OtherFocusReason);
    if (usernameEdit->text().trimmed().isEmpty() && usernameEdit->isEnabled())
        usernameEdit->setFocus(Qt::OtherFocusReason);
    if (serverCombo->currentText().trimmed().isEmpty())
        serverCombo->setFocus(Qt::OtherFocusReason);
}

// ---- One attempt -------------------------------------------------------------------------------

void ZDLoginWindow::AnimateButton(QPushButton* button)
{
    // Remembers what the press meant. The action follows only when the animation ends, 100 ms
    // later, and OnAnimationFinished() compares the two states.
    pressedState = buttonState;
    auto* animation = new QPropertyAnimation(button, "geometry", this);
    animation->setDuration(100);
    animation->setStartValue(QRect(24, 343, 79, 27));
    // The button ends with no size at all. Whoever shows it next has to set its geometry first, as
    // RestoreLoginButton() and OnAnimationFinished() do.
    animation->setEndValue(QRect(64, 358, 0, 0));
    connect(animation, &QPropertyAnimation::finished, this, &ZDLoginWindow::OnAnimationFinished);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// One handler for both buttons and the Return key; buttonState tells what a press means: 0 starts
// an attempt, 1 cancels the one that runs.
void ZDLoginWindow::OnLoginOrCancelButton()
{
    if (buttonState == 0) {
        if (!IsReadyToLogin()) {
            // A missing portal is reported as 12; a missing user name or password as 2, the same
            // line as wrong credentials.
            SetStatus(serverCombo->currentText().isEmpty() ? 12 : 2);
            Shake(0);
            return;
        }
        // Asked before the animation, so that a refusal leaves the form as it was: no button has
        // moved and no request has been made.
        if (!PlainHttpConfirmed(serverCombo->currentText().trimmed()))
            return;
        AnimateButton(loginButton);
        return;
    }
    AnimateButton(cancelButton);
}

void ZDLoginWindow::OnAnimationFinished()
{
    // The attempt ended (answer, time-out, hide) while the pressed button shrank: that press is
    // spent; a cancel must not turn into a new sign-in.
    if (buttonState != pressedState) {
        LoginLog(QStringLiteral("Button press outlived by the attempt; ignored"));
        return;
    }
    if (buttonState == 0) {
        loginButton->hide();
        // An earlier cancel may have shrunk this button to nothing, so it gets its place back
        // before it is shown.
        cancelButton->setGeometry(loginButtonGeometry);
        cancelButton->show();
        // Must be 1 before Login() sends: HandleLoginResponse() treats an answer that arrives in
        // any other state as one without an attempt.
        buttonState = 1;
        StartAnimation();
        Login();
        return;
    }
    RestoreLoginButton();
    StopAnimation();
    usernameEdit->setEnabled(true);
    CancelLogin();
}

// Turns the fields into a request and starts the time limit. It does not touch the buttons;
// OnAnimationFinished() has swapped them before.
void ZDLoginWindow::Login()
{
    LoginLog(QStringLiteral("Login Clicked"));
    if (!IsReadyToLogin())
        return;
    SetStatus(3);
    auto* request = new ZDRequestResponseLogin(usernameEdit->text(), passwordEdit->text(), serverCombo->currentText(), true, false);
    if (portalLoginType == ZDEnumDefs::LoginTypeCac)
        request->cacLogin = true;
    loginTimeoutTimer.setInterval(ZDGetLoginDelays().attemptTimeoutMs);
    loginTimeoutTimer.start();
    // Stored before the request goes out, so that even an answer given during the emit finds its
    // id here.
    latestLoginRequestId = request->GetId();
    emit SendRequest(request);
}

void ZDLoginWindow::StartAnimation()
{
    LoginLog(QStringLiteral("Starting Animation"));
    // The casts give the braced list a single element type; without them the loop over different
    // widget classes would not compile.
    for (QWidget* widget : {static_cast<QWidget*>(passwordEdit), static_cast<QWidget*>(serverCombo),
                            static_cast<QWidget*>(usernameLabel), static_cast<QWidget*>(passwordLabel),
                            static_cast<QWidget*>(serverLabel)})
        widget->setEnabled(false);
    loadingLabel->show();
    loadingMovie->start();
    emit StartTrayIconLoginAnimation();
}

// Undoes StartAnimation() and may be called when nothing runs, as it is on every hide; the tray
// signal goes out in that case too.
void ZDLoginWindow::StopAnimation()
{
    LoginLog(QStringLiteral("Stopping Animation"));
    for (QWidget* widget : {static_cast<QWidget*>(passwordEdit), static_cast<QWidget*>(serverCombo),
                            static_cast<QWidget*>(usernameLabel), static_cast<QWidget*>(passwordLabel),
                            static_cast<QWidget*>(serverLabel)})
        widget->setEnabled(true);
    loadingMovie->stop();
    loadingLabel->hide();
    emit StopTrayIconLoginAnimation();
}

// Brings the login button back to full size after its press animation and marks the attempt as
// over. Whether it can be pressed is worked out anew, since the fields may have changed meanwhile.
void ZDLoginWindow::RestoreLoginButton()
{
    cancelButton->hide();
    loginButton->setGeometry(loginButtonGeometry);
    loginButton->setEnabled(IsLoginButtonEnabled());
    loginButton->show();
    buttonState = 0;
}

// The common end of an attempt after failure, cancel, time-out or hide. It sends nothing and
// leaves the status line alone, so the caller decides which message stays. With the state back at
// 0, HandleLoginResponse() no longer takes a late answer for a current one.
void ZDLoginWindow::DitchLoginRequest()
{
    LoginLog(QStringLiteral("Ditching login request"));
    StopAnimation();
    RestoreLoginButton();
    latestLoginRequestId = 0;
    loginTimeoutTimer.stop();
}

void ZDLoginWindow::CancelLogin()
{
    LoginLog(QStringLiteral("User Cancelled Login Request"));
    // The sign-in request cannot be called back from here; a sign-out is sent after it instead.
    // The new object is handed over with the signal and not freed here.
    emit SendRequest(new ZDRequestResponse(ZD_REQUEST_TYPE_LOGOUT));
    SetStatus(4);
    DitchLoginRequest();
}

// Ends the attempt in the window only: unlike CancelLogin() it sends no sign-out. If an answer
// still comes, HandleLoginResponse() frees a failure and leaves a success to the login controller.
void ZDLoginWindow::OnLoginTimeout()
{
    loginTimeoutTimer.stop();
    LoginLog(QStringLiteral("Sign-in request timed out"));
    SetStatus(5);
    DitchLoginRequest();
}

void ZDLoginWindow::OnReturnKeyPressed()
{
    // With an incomplete form the key does nothing, where a call to the button handler would shake
    // the window. While an attempt runs, the key takes the cancel branch.
    if (IsReadyToLogin())
        OnLoginOrCancelButton();
}

void ZDLoginWindow::OnCloseButton() { close(); }

// ---- Answers -----------------------------------------------------------------------------------

void ZDLoginWindow::OnResponse(ZDRequestResponse* response)
{
    if (!response)
        return;
    // Each answer has one end here: sign-in answers go to HandleLoginResponse(), which decides
    // about freeing them, the two portal answers are deleted after use, and whatever is left goes
    // to ZDReleaseUnusedResponse().
    switch (response->GetType()) {
    case ZD_REQUEST_TYPE_LOGIN:
        if (auto* login = dynamic_cast<ZDRequestResponseLogin*>(response)) {
            HandleLoginResponse(login);
            return;
        }
        break;
    case ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL:
        if (auto* page = dynamic_cast<ZDRequestResponseGetChangePasswordHtmlUrl*>(response))
            ShowPasswordLink(page->passwordLink);
        delete response;
        return;
    case ZD_REQUEST_TYPE_PORTAL_LOGIN_TYPE:
        if (auto* type = dynamic_cast<ZDRequestResponsePortalType*>(response)) {
            // A stale answer (for a portal no longer typed) changes nothing.
            if (type->portal.trimmed() == serverCombo->currentText().trimmed()) {
                portalLoginType = type->loginType;
                // Saved only when the portal is new to the set, so a repeated probe does not write
                // the settings again. Next time OnServerTextEdited() knows the type without
                // waiting for an answer.
                if (type->loginType == ZDEnumDefs::LoginTypeCac && !cacPortals.contains(type->portal)) {
                    cacPortals.insert(type->portal);
                    SaveCacPortals();
                }
                // false keeps the password: the user may have typed it while the probe was under
                // way.
                UpdateFieldsForLoginType(false);
            } else {
                LoginLog(QStringLiteral("Login type answer for another portal ignored"));
            }
        }
        delete response;
        return;
    default:
        break;
    }
    ZDReleaseUnusedResponse(QStringLiteral("login window"), response);
}

// Takes an answer only if an attempt runs and the id is that of the latest request. Ownership
// follows the result: a success is never deleted here, since the login controller goes on using
// it, while a failure is deleted or, for reason 3, sent again.
void ZDLoginWindow::HandleLoginResponse(ZDRequestResponseLogin* response)
{
    if (buttonState != 1) {
        // No attempt runs: a failure is this window's to free; a success is the login controller's.
        if (response->GetStatus() != 1)
            delete response;
        return;
    }
    LoginLog(QStringLiteral(">>> Response = ZD_LOGIN_REQUEST"));
    if (response->GetId() != latestLoginRequestId) {
        LoginLog(QStringLiteral(">>>> Received response for non-latest login request, ignoring."));
        if (response->GetStatus() != 1)
            delete response;
        return;
    }
    LoginLog(QStringLiteral(">>> Login Response matches lastest Login Req ID"));
    if (response->GetStatus() == 1) {
        LoginLog(QStringLiteral(">>> Response OK"));
        // Only the message and the host's data change. The cancel button, the animation and the
        // time limit stay as they are until the window is hidden, when CleanUpForNextUse() ends
        // them.
        SetStatus(6);
        if (host) {
            host->LoginHostSetLoginIdentity(response->loginIdentity);
            host->LoginHostSetUserName(response->GetUserName());
        }
        return;
    }
    LoginLog(QStringLiteral(">>> Response ERROR"));
    const int reason = response->GetReason();
    struct Row { int reason; const char* log; int status; };
    // Maps the reason of a failure to its log line and status index; a reason not listed counts as
    // an unreachable server, status 11.
    static const Row rows[] = {
        {1, ">>>>>>> Wrong Credentials", 2},
        {2, ">>>>>>> Internal error", 10},
        {3, ">>>>>>> HTTPS deteted, re-submitting request securely", 7},
        {17, ">>>>>>> Untrusted root", 14},
    };
    const Row* row = nullptr;
    for (const Row& candidate : rows)
        if (candidate.reason == reason)
            row = &candidate;
    LoginLog(QLatin1String(row ? row->log : ">>>>>>> Server Unreachable"));
    SetStatus(row ? row->status : 11);
    // The portal wants HTTPS: the same request is sent again with that scheme. A plain-HTTP scheme
    // is replaced, a missing one is put in front, and an existing HTTPS one stays. The attempt
    // goes on under the same time limit, and latestLoginRequestId is left as it is because the
    // object is the same.
    if (reason == 3) {
        QString portal = response->GetPortal().toLower();
        if (portal.contains(QStringLiteral("http://")))
            portal.replace(QStringLiteral("http://"), QStringLiteral("https://"));
        else if (!portal.contains(QStringLiteral("https://")))
            portal.prepend(QStringLiteral("https://"));
        response->portal = portal;
        // Clears the old result, so that the object goes out as a request again and not as a
        // failure.
        response->SetStatus(0);
        response->SetReason(0);
        emit SendRequest(response);
        return;
    }
    DitchLoginRequest();
    Shake(0);
    // The last use of the answer: everything above only reads it, and nothing keeps a pointer to
    // it.
    delete response;
}

// Shows a failure that reached the window from outside its own attempt. The request is only read
// and stays with the caller; null or another type is ignored.
void ZDLoginWindow::IndicateAnError(const ZDRequestResponse* base)
{
    const auto* request = dynamic_cast<const ZDRequestResponseLogin*>(base);
    if (!request)
        return;
    if (loginInfoCache) {
        // Held while the index is in use, so that the list cannot be reloaded in between.
        // FindEntry() and the combo's handler lock again inside it, which works because the lock
        // is recursive.
        QReadLocker guard(&loginInfoCache->Lock());
        const int index = loginInfoCache->FindEntry(request->GetPortal(), request->GetUserName(), request->GetPassword());
        if (index >= 0) {
            usernameEdit->setText(ZDExpandEnvironmentVariables(request->GetUserName()));
            passwordEdit->setText(request->GetPassword());
            serverCombo->setCurrentIndex(index);
        }
    }
    const int reason = request->GetReason();
    if (reason == 0)
        return;
    LoginLog(QStringLiteral(">>>>>>> Login failed %1").arg(reason));
    // Reason 1 becomes status 2, reason 2 becomes 10 and reason 15 the welcome line; the rest
    // become 13, the general text for not signed in.
    SetStatus(reason == 1 ? 2 : reason == 2 ? 10 : reason == 15 ? 1 : 13);
}

// Run on every hide. The password goes first, so that RestoreLoginButton() already counts it as
// missing and leaves the button off for a portal that needs one.
void ZDLoginWindow::CleanUpForNextUse(bool showWelcome)
{
    LoginLog(QStringLiteral("Clearing login window for next use"));
    passwordEdit->clear();
    RestoreLoginButton();
    if (showWelcome)
        SetStatus(1);
    FocusFirstEmptyField();
    DitchLoginRequest();
}

// ---- Remembered portals ------------------------------------------------------------------------

void ZDLoginWindow::PopulateServerCombo()
{
    // Clearing and refilling would otherwise fire the index and text handlers for each step, which
    // clear the password and restart the probe. The blocker stays until the function returns, so
    // the handlers needed are called directly at the end.
    const QSignalBlocker block(serverCombo);
    // Kept because clear() empties the edit field too, and the first item added becomes the
    // current one.
    const QString typed = serverCombo->currentText();
    serverCombo->clear();
    // Asked anew at each fill, since the host has no cache until the portal history has arrived.
    loginInfoCache = host ? host->LoginHostLoginInfoCache() : nullptr;
    if (!loginInfoCache || loginInfoCache->Count() == 0) {
        serverCombo->setEditText(typed);
        return;
    }
    {
        // One lock over the whole loop keeps the count and the entries consistent; Count() and
        // EntryAt() take it again, which the recursive lock allows.
        QReadLocker guard(&loginInfoCache->Lock());
        for (int i = 0; i < loginInfoCache->Count(); ++i)
            serverCombo->addItem(loginInfoCache->EntryAt(i)->portal);
    }
    if (buttonState == 1) {
        // An attempt runs: its fields stay as they were sent.
        serverCombo->setEditText(typed);
        return;
    }
    // The entry goes in first, because it selects the portal that the next line reads. The other
    // order would also clear the password filler which OnServerTextEdited() sets for a smart-card
    // portal.
    ApplyLoginInfoEntry(0);
    OnServerTextEdited(serverCombo->currentText());
}

void ZDLoginWindow::OnServerIndexChanged(int currentIndex)
{
    ApplyLoginInfoEntry(currentIndex);
}

// Fills the form from one remembered sign-in. An index outside the list, such as -1 for no
// selection, changes nothing.
void ZDLoginWindow::ApplyLoginInfoEntry(int index)
{
    if (!loginInfoCache)
        return;
    // The entry belongs to the cache; the lock is held until the last use of it below.
    QReadLocker guard(&loginInfoCache->Lock());
    const ZDLoginInfoEntry* entry = loginInfoCache->EntryAt(index);
    if (!entry)
        return;
    // When the combo itself reported this index, the call changes nothing and the handler does not
    // run again.
    serverCombo->setCurrentIndex(index);
    if (ZDCustomizationManager::IsUsernameEditLocked() && !entry->userName.isEmpty())
        usernameEdit->setEnabled(false);
    // A remembered name may hold variables, so it is expanded here for the present user; the cache
    // keeps the unexpanded form.
    usernameEdit->setText(ZDExpandEnvironmentVariables(entry->userName));
    passwordEdit->clear();
}

// ---- Caps Lock ---------------------------------------------------------------------------------

void ZDLoginWindow::OnCapsLockTimerTick()
{
    // On and released: a warning while the key is still held would flicker with every repeat.
    const bool on = ZDCapsLockState() == 1;
    // Acts on a change only; without this test the log would get a line at every tick.
    if (on == capsLockOn)
        return;
    capsLockOn = on;
    upperCaseWarning->setVisible(on);
    LoginLog(on ? QStringLiteral("Caps Lock warning shown") : QStringLiteral("Caps Lock warning hidden"));
}

// ---- Portal probing ----------------------------------------------------------------------------

void ZDLoginWindow::SetPasswordLinkGray()
{
    loginForgotPassword->setText(QStringLiteral("<font color = gray >%1").arg(Tr("APP_STRINGS_CASWNT_FORGOT_PASSWORD")));
    loginForgotPassword->setEnabled(false);
}

// Runs on every change of the portal text. It drops the link of the previous portal, takes a
// provisional type from the stored smart-card portals, and leaves the final word to the probe.
// Each edit restarts the delay: with 2000 ms and edits at 0, 500 and 1500 ms, one probe follows at
// 3500 ms.
void ZDLoginWindow::OnServerTextEdited(const QString& text)
{
    const QString portal = text.trimmed();
    SetPasswordLinkGray();
    if (portal.isEmpty()) {
        // Without this, a probe scheduled by an earlier edit would still fire after the field was
        // emptied.
        StopDelayTimer();
        return;
    }
    portalLoginType = cacPortals.contains(portal) ? ZDEnumDefs::LoginTypeCac : ZDEnumDefs::LoginTypePortal;
    // true because a password typed for one portal must not go to the next; it also removes the
    // filler left by a smart-card portal.
    UpdateFieldsForLoginType(true);
    RestartDelayTimer(ZDGetLoginDelays().probeDelayMs);
}

// The probe itself: it asks for the forgot-password page and for the sign-in type. The two answers
// come back through OnResponse() independently of each other.
void ZDLoginWindow::HandleDelayedAndFiltered()
{
    const QString portal = serverCombo->currentText().trimmed();
    if (portal.isEmpty()) {
        SetPasswordLinkGray();
        return;
    }
    const bool hasScheme = portal.startsWith(QLatin1String("http://")) || portal.startsWith(QLatin1String("https://"));
    auto* link = new ZDRequestResponseGetChangePasswordHtmlUrl(1);
    // The page request gets a full address, with https for a portal typed without a scheme; the
    // type request gets the portal as typed, because OnResponse() compares it with the field.
    link->portalUrl = (hasScheme ? QString() : QStringLiteral("https://")) + portal;
    emit SendRequest(link);
    emit SendRequest(new ZDRequestResponsePortalType(portal));
}

void ZDLoginWindow::ShowPasswordLink(const QString& link)
{
    // The bridge gives the link as an anchor ("<a href=...>"); its address comes from the
    // portal: only a web address becomes a link, and the label's own text is shown.
    QString address = link.trimmed();
    static const QRegularExpression anchor(QStringLiteral("^<a\\s+href\\s*=\\s*\"([^\"]*)\"[^>]*>"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = anchor.match(address);
    if (match.hasMatch()) {
        // The address inside the anchor is HTML text, in which an ampersand is written as an
        // entity. The text document decodes it; the plain address is then checked, and it is
        // escaped again for the label.
        QTextDocument decoded;
        decoded.setHtml(match.captured(1));
        address = decoded.toPlainText();
    }
    const QUrl url(address, QUrl::StrictMode);
    // On this way out the label stays as SetPasswordLinkGray() left it, gray and disabled.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        LoginLog(QStringLiteral("The forgot-password page is not a web address; not shown"));
        return;
    }
    // One arg() call with both values: an encoded address can contain sequences such as %20, which
    // a second, chained call would take for a placeholder.
    loginForgotPassword->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                     .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), Tr("APP_STRINGS_CASWNT_FORGOT_PASSWORD")));
    loginForgotPassword->setEnabled(true);
}

// Shows or hides the credential fields to match portalLoginType. For a smart card they are hidden
// and filled with the system user name and the filler; clearPassword matters only for the other
// types.
void ZDLoginWindow::UpdateFieldsForLoginType(bool clearPassword)
{
    const bool cac = portalLoginType == ZDEnumDefs::LoginTypeCac;
    for (QWidget* widget : {static_cast<QWidget*>(usernameLabel), static_cast<QWidget*>(usernameEdit),
                            static_cast<QWidget*>(passwordLabel), static_cast<QWidget*>(passwordEdit)})
        widget->setVisible(!cac);
    if (cac) {
        usernameEdit->setText(ZDCurrentLoginName());
        passwordEdit->setText(QLatin1String(kCacFiller));
    } else if (clearPassword) {
        passwordEdit->clear();
    }
    loginButton->setEnabled(IsLoginButtonEnabled());
}

void ZDLoginWindow::LoadCacPortals()
{
    cacPortals.clear();
    const QString stored = ZDSettingsReadValue(QStringLiteral("external"), QStringLiteral("CacPortals")).toString();
    // Splitting an empty setting gives one empty string, which the test in the loop keeps out of
    // the set.
    for (const QString& portal : stored.split(QLatin1Char(';')))
        if (!portal.isEmpty())
            cacPortals.insert(portal);
}

// Returns whether the attempt may go on. Only a plain-HTTP address with a host leads to a
// question, and a portal that was confirmed once is not asked about again. A portal typed without
// a scheme passes at once, as does one with HTTPS.
bool ZDLoginWindow::PlainHttpConfirmed(const QString& portal)
{
    const QUrl url(portal);
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return true;
    // One portal: its host and port, whatever path follows.
    const QString key = QStringLiteral("%1:%2").arg(url.host().toLower()).arg(url.port(80));
    const QString stored = ZDSettingsReadValue(QStringLiteral("external"), QStringLiteral("PlainHttpPortals")).toString();
    QStringList confirmed = stored.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (confirmed.contains(key))
        return true;
    const QSharedPointer<QString> product = ZDCustomizationManager::GetProductName();
    QString text = Tr("APP_STRINGS_PLAIN_HTTP_PASSWORD");
    // A translation may leave out the place for the portal; arg() is called only when there is
    // one.
    if (text.contains(QLatin1String("%1")))
        text = text.arg(portal);
    QMessageBox box(QMessageBox::Warning, product ? *product : QString(), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("PlainHttpWarning"));
    // Both Return and Escape mean No, so a key pressed out of habit does not agree.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    const bool yes = box.exec() == QMessageBox::Yes;
    LoginLog(QStringLiteral("Password over plain http to %1 %2").arg(key, yes ? QStringLiteral("confirmed") : QStringLiteral("declined")));
    // A refusal is not stored: the next attempt asks again.
    if (!yes)
        return false;
    confirmed.append(key);
    ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("PlainHttpPortals"), confirmed.join(QLatin1Char(';')));
    return true;
}

// Writes the whole set, joined by semicolons as LoadCacPortals() splits it; the order of the
// entries carries no meaning.
void ZDLoginWindow::SaveCacPortals()
{
    QStringList portals;
    for (const QString& portal : cacPortals)
        if (!portal.isEmpty())
            portals.append(portal);
    ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("CacPortals"), portals.join(QLatin1Char(';')));
}

// ---- Show, hide, close -------------------------------------------------------------------------

void ZDLoginWindow::showEvent(QShowEvent* event)
{
    ZDControlledWindowWidget::showEvent(event);
    capsLockTimer.start();
    // Refreshes the remembered portals, which may have arrived since the last show. This can
    // change the portal type, so UpdateFieldsForLoginType() comes after it; with no remembered
    // portals that call is also what restores the smart-card filler cleared on hide.
    PopulateServerCombo();
    UpdateTooltips();
    UpdateFieldsForLoginType(false);
}

void ZDLoginWindow::paintEvent(QPaintEvent* event)
{
    ZDControlledWindowWidget::paintEvent(event);
    // Once per window: the flag is not reset on hide, so later shows add no line.
    if (!firstPaintLogged) {
        firstPaintLogged = true;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Login window painted"));
    }
}

void ZDLoginWindow::hideEvent(QHideEvent* event)
{
    ZDControlledWindowWidget::hideEvent(event);
    // Hiding ends a running attempt without a sign-out request. The password is cleared and the
    // welcome line is set for the next show.
    CleanUpForNextUse(true);
    capsLockTimer.stop();
    // No portal is probed on behalf of a hidden window; the next show schedules a new probe if it
    // fills in a remembered portal.
    StopDelayTimer();
}

void ZDLoginWindow::closeEvent(QCloseEvent* event)
{
    if (trayPresent) {
        ZDControlledWindowWidget::closeEvent(event);
        return;
    }
    // Without a tray a hidden window could not be brought back: keep it in the task bar.
    SaveWindowBounds();
    // The event is refused so that Qt does not hide the window; hideEvent() would otherwise clear
    // the password and end a running attempt.
    event->ignore();
    showMinimized();
}

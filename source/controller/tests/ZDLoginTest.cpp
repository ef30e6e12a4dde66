// The sign-in side against the real controller and the scripted fake of the client library: the
// portal states and their transition step, start-up's fall-back, the login window's attempt
// (answers, re-submit, cancel, time-out, late answers), the certificate question, sign-out and
// the offline road, banners, the room-link sign-in, the logging-in window's cancel, the portal
// cache, %VAR% expansion and the portal probes.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QListWidget>
#include <QMessageBox>
#include <QMovie>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>

#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/controller/ZDController.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/login/ZDControllerLogin.h"
#include "source/login/ZDLoggingInWindow.h"
#include "source/login/ZDLoginBanner.h"
#include "tests/peers/KemTestPath.h"
#include "source/login/ZDLoginInfoCache.h"
#include "source/login/ZDLoginWindow.h"
#include "source/login/ZDRoomLinkWindows.h"
#include "source/login/ZDSelectCertificate.h"
#include "source/os/ZDCertificateManager.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/testing/ZDTestHome.h"
#include "source/widgets/ZDMessageBox.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

struct Sent
{
    int type;
    int id;
    QString user, password, portal;
    bool accept = false;
    bool autoLogin = false;
};

ZDRequestResponsePortalHistory* History(const QList<std::pair<QString, QString>>& rows)
{
    auto* history = new ZDRequestResponsePortalHistory;
    for (const auto& row : rows) {
        auto entry = QSharedPointer<ZDPortalHistoryEntry>::create();
        entry->portal = row.first;
        entry->userName = row.second;
        history->entries.append(entry);
    }
    return history;
}

}  // namespace

class ZDLoginTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZDController> controller;
    std::vector<Sent> sent;
    QTimer boxAnswerer;
    int boxAnswer = 1;  // 1 Yes/OK, 0 No
    bool answerAfterSignOut = false;  // the answerer waits for state 10 first
    QStringList boxes;
    QTemporaryDir certificates;

    ZDControllerLogin* Login() const { return controller->GetLoginController(); }
    int State() const { return int(controller->GetPortalState()); }

    int Count(int type) const
    {
        return int(std::count_if(sent.begin(), sent.end(), [type](const Sent& s) { return s.type == type; }));
    }

    const Sent* Last(int type) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->type == type)
                return &*it;
        return nullptr;
    }

    // The login window up, the three fields typed, Return pressed in the password field; returns
    // once the attempt's request has left.
    ZDLoginWindow* TypeAndSignIn(const QString& portal, const QString& user, const QString& password)
    {
        controller->OnShowLoginWindow();
        ZDLoginWindow* window = controller->GetLoginWindow();
        auto* combo = window->findChild<QComboBox*>(QStringLiteral("ServerCombo"));
        combo->setEditText(portal);
        auto* userEdit = window->findChild<QLineEdit*>(QStringLiteral("UsernameEdit"));
        userEdit->clear();
        Type(userEdit, user);
        auto* passwordEdit = window->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
        passwordEdit->clear();
        Type(passwordEdit, password);
        const int before = Count(ZD_REQUEST_TYPE_LOGIN);
        QTest::keyClick(passwordEdit, Qt::Key_Return);
        if (!QTest::qWaitFor([&] { return Count(ZD_REQUEST_TYPE_LOGIN) == before + 1; }, 5000))
            return nullptr;
        return window;
    }

    static ZDRequestResponseLogin* Answer(const Sent& request, int status, int reason)
    {
        auto* answer = new ZDRequestResponseLogin(request.user, QString(), request.portal, true, request.autoLogin);
        answer->SetId(request.id);
        answer->SetStatus(status);
        answer->SetReason(reason);
        answer->loginIdentity = QStringLiteral("Display ") + request.user;
        return answer;
    }

    // Records of the fake library: log lines holding a text, IN events of a number.
    static int LogCount(const char* text)
    {
        const std::vector<ZivraClientFakeRecord> records = ZivraClientFakeRecords();
        return int(std::count_if(records.begin(), records.end(), [text](const ZivraClientFakeRecord& r) {
            return r.kind == ZIVRA_FAKE_LOG && std::string(r.bytes.begin(), r.bytes.end()).find(text) != std::string::npos;
        }));
    }

    static int EventCount(uint32_t number)
    {
        const std::vector<ZivraClientFakeRecord> records = ZivraClientFakeRecords();
        return int(std::count_if(records.begin(), records.end(), [number](const ZivraClientFakeRecord& r) {
            return r.kind == ZIVRA_FAKE_EVENT && r.number == number;
        }));
    }

    // Types any text, non-ASCII letters too, as key presses that carry the text.
    static void Type(QWidget* widget, const QString& text)
    {
        for (QChar c : text)
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    ZDTestHome home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.Enter());
        QVERIFY(certificates.isValid());
        qputenv("XDG_DATA_HOME", certificates.path().toLocal8Bit());
        ZDGetBridgeDelays().shutdownMs = 20;
        ZDGetLoginDelays().startupFallbackMs = 50;
        ZDGetLoginDelays().signedOutMs = 50;
        ZDGetLoginDelays().firstContactsRetryMs = 20;
        ZDGetLoginDelays().entityIdRetryMs = 10;
        // An attempt outlasts any answer of a loaded machine; the time-out case shortens it.
        ZDGetLoginDelays().attemptTimeoutMs = 600000;
        ZDGetLoginDelays().probeDelayMs = 3600000;  // the probe test shortens it
        boxAnswerer.setInterval(5);
        connect(&boxAnswerer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<ZDMessageBox*>(QApplication::activeModalWidget())) {
                // The library's sign-out report of a refused sign-in arrives while the box is up.
                if (answerAfterSignOut && State() != 10)
                    return;
                boxes.append(box->GetText());
                boxAnswer ? box->OnClickYes() : box->OnClickNo();
            } else if (auto* warning = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.append(warning->text());
                warning->button(boxAnswer ? QMessageBox::Yes : QMessageBox::No)->click();
            }
        });
        boxAnswerer.start();
    }

    void init()
    {
        ZivraClientFakeReset();
        ZDGetSettings().clear();
        ZDCustomizationManager::SetEnabledFeatures(15);
        controller.reset(new ZDController(nullptr));
        sent.clear();
        boxes.clear();
        boxAnswer = 1;
        ZDController::SetRequestObserver([this](const ZDRequestResponse* request) {
            Sent seen{request->GetType(), request->GetId(), {}, {}, {}};
            if (const auto* login = dynamic_cast<const ZDRequestResponseLogin*>(request)) {
                seen.user = login->userName;
                seen.password = login->password;
                seen.portal = login->portal;
                seen.accept = login->acceptUnverifiedCertificate;
                seen.autoLogin = login->autoLogin;
            }
            sent.push_back(seen);
        });
    }

    void cleanup()
    {
        controller.reset();
        ZDController::SetRequestObserver(nullptr);
    }

    // The transition step: what is refused, what the menu shows, when the logging-in window is
    // asked for and when the first contacts are.
    void Transitions_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("after");
        QTest::addColumn<QList<int>>("menus");     // SigMenuStatusChanged of the step
        QTest::addColumn<QList<bool>>("loggingIn");  // SigShowLoggingIn of the step
        QTest::addColumn<int>("contacts");         // first-contacts requests of the step
        QTest::newRow("start to automatic") << 0 << 0 << 2 << 2 << QList<int>{} << QList<bool>{true} << 0;
        QTest::newRow("failed to automatic") << 4 << 0 << 2 << 2 << QList<int>{} << QList<bool>{true} << 0;
        QTest::newRow("signed in to automatic") << 5 << 1 << 2 << 2 << QList<int>{0} << QList<bool>{true} << 0;
        QTest::newRow("manual to signed in") << 1 << 0 << 6 << 6 << QList<int>{9} << QList<bool>{} << 1;
        QTest::newRow("to external") << 3 << 0 << 8 << 8 << QList<int>{10} << QList<bool>{} << 0;
        QTest::newRow("signed in to failed") << 5 << 1 << 4 << 4 << QList<int>{0} << QList<bool>{} << 0;
        QTest::newRow("to signed out") << 9 << 0 << 10 << 10 << QList<int>{0} << QList<bool>{false} << 0;
        QTest::newRow("lost back end") << 6 << 1 << 11 << 11 << QList<int>{} << QList<bool>{} << 0;
        QTest::newRow("restored back end") << 12 << 1 << 13 << 13 << QList<int>{} << QList<bool>{} << 0;
        QTest::newRow("resume without contacts") << 6 << 1 << 14 << 14 << QList<int>{} << QList<bool>{} << 1;
        for (int action : {3, 5, 7, 10})
            for (int to : {11, 12, 13, 14})
                QTest::addRow("in call %d refuses %d", action, to)
                    << 6 << action << to << 6 << QList<int>{} << QList<bool>{} << 1;
        QTest::newRow("in call, sign-out allowed") << 6 << 3 << 9 << 9 << QList<int>{0} << QList<bool>{} << 0;
        QTest::newRow("same state, signed in") << 5 << 1 << 5 << 5 << QList<int>{} << QList<bool>{} << 1;
        QTest::newRow("same state, signed out") << 10 << 0 << 10 << 10 << QList<int>{} << QList<bool>{} << 0;
    }

    void Transitions()
    {
        QFETCH(int, from);
        QFETCH(int, action);
        QFETCH(int, to);
        QFETCH(int, after);
        QFETCH(QList<int>, menus);
        QFETCH(QList<bool>, loggingIn);
        QFETCH(int, contacts);
        Login()->SetPortalState(ZDControllerPortalState(from));
        controller->SetActionState(ZDControllerActionState(action));
        sent.clear();
        QSignalSpy menu(Login(), &ZDControllerLogin::SigMenuStatusChanged);
        QSignalSpy shown(Login(), &ZDControllerLogin::SigShowLoggingIn);
        QSignalSpy changed(Login(), &ZDControllerLogin::SigPortalStateChanged);
        Login()->SetPortalState(ZDControllerPortalState(to));
        QCOMPARE(State(), after);
        QCOMPARE(changed.count(), after == from ? 0 : 1);
        QList<int> menusSeen;
        for (const auto& args : menu)
            menusSeen.append(int(args[0].value<AppMenuState::Options>()));
        QCOMPARE(menusSeen, menus);
        QList<bool> shownSeen;
        for (const auto& args : shown)
            shownSeen.append(args[0].toBool());
        QCOMPARE(shownSeen, loggingIn);
        QCOMPARE(Count(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS), contacts);
    }

    // Start-up: the plug-in message, the logging-in window, and the login window after the
    // (shortened) fall-back; a sign-in before it keeps the login window away.
    void StartupFallsBackToLoginWindow()
    {
        Login()->Startup();
        QCOMPARE(State(), 2);
        QCOMPARE(Count(ZD_REQUEST_TYPE_PLUGIN_MESSAGE), 1);
        QVERIFY(controller->GetLoggingInWindow() && controller->GetLoggingInWindow()->isVisible());
        QTRY_COMPARE(State(), 0);
        QVERIFY(controller->GetLoginWindow() && controller->GetLoginWindow()->isVisible());
        QVERIFY(!controller->GetLoggingInWindow()->isVisible());

        cleanup();
        init();
        Login()->Startup();
        auto* automatic = new ZDRequestResponseLogin(QStringLiteral("u"), QString(), QStringLiteral("portal"), false, true);
        automatic->SetStatus(1);
        automatic->secure = true;
        controller->OnPlugInResponse(automatic);
        QCOMPARE(State(), 6);
        QTest::qWait(100);
        QCOMPARE(State(), 6);
        QVERIFY(!controller->GetLoginWindow());
    }

    // One attempt from the login window: the request carries what was typed; each answer gives
    // its state, status line and form.
    void ManualSignIn_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("statusIndex");
        QTest::addColumn<int>("buttonState");
        QTest::newRow("signed in") << 1 << 0 << 6 << 6 << 1;
        QTest::newRow("wrong password") << 2 << 1 << 4 << 2 << 0;
        QTest::newRow("internal error") << 2 << 2 << 4 << 10 << 0;
        QTest::newRow("untrusted root") << 2 << 17 << 4 << 14 << 0;
        QTest::newRow("unreachable") << 2 << 0 << 4 << 11 << 0;
    }

    // Under the program's style sheet the three fields show a line of text whole: its lowest
    // ink (the descenders of "gjpqy") is as far below its highest as when drawn unclipped.
    void FieldsShowTheirTextWhole()
    {
        QFile style(QString::fromUtf8(ZD_STYLE_SHEET));
        QVERIFY(style.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
        controller->OnShowLoginWindow();
        ZDLoginWindow* window = controller->GetLoginWindow();
        QVERIFY(window && window->isVisible());
        auto inkRows = [](const QImage& image) {
            int top = -1, bottom = -1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) < 128) {
                        top = top < 0 ? y : top;
                        bottom = y;
                        break;
                    }
            return top < 0 ? 0 : bottom - top + 1;
        };
        const QString text = QStringLiteral("Tgjpqy");
        auto* combo = window->findChild<QComboBox*>(QStringLiteral("ServerCombo"));
        QList<QLineEdit*> edits{window->findChild<QLineEdit*>(QStringLiteral("UsernameEdit")),
                                window->findChild<QLineEdit*>(QStringLiteral("PasswordEdit")), combo->lineEdit()};
        for (QLineEdit* edit : edits) {
            QVERIFY(edit);
            const QLineEdit::EchoMode mode = edit->echoMode();
            edit->setEchoMode(QLineEdit::Normal);  // the dots of a password have no descenders
            edit->setText(text);
            edit->setCursorPosition(0);
            edit->deselect();
            edit->clearFocus();
            QImage shown = edit->grab().toImage();
            // The frame is not text: the inner area only.
            shown = shown.copy(shown.rect().adjusted(3, 2, -3, -2));
            QImage whole(QFontMetrics(edit->font()).horizontalAdvance(text) + 20, QFontMetrics(edit->font()).height() + 20,
                         QImage::Format_RGB32);
            whole.fill(Qt::white);
            QPainter painter(&whole);
            painter.setFont(edit->font());
            painter.setPen(Qt::black);
            painter.drawText(10, 10 + QFontMetrics(edit->font()).ascent(), text);
            painter.end();
            QVERIFY2(inkRows(shown) >= inkRows(whole) - 1,
                     qPrintable(QStringLiteral("%1: %2 of %3 rows of ink").arg(edit->objectName()).arg(inkRows(shown)).arg(inkRows(whole))));
            edit->clear();
            edit->setEchoMode(mode);
        }
        // The portal field is the wider one (a portal address is longer than a name), as laid out.
        QCOMPARE(combo->size(), QSize(241, 22));
        QCOMPARE(edits[0]->size(), QSize(181, 22));
        QCOMPARE(edits[1]->size(), QSize(181, 22));
        qApp->setStyleSheet(QString());
    }

    void ManualSignIn()
    {
        QFETCH(int, status);
        QFETCH(int, reason);
        QFETCH(int, state);
        QFETCH(int, statusIndex);
        QFETCH(int, buttonState);
        const QString user = QStringLiteral("\u00e5sa-m\u00fcller"), password = QStringLiteral("p\u00e4ss w\u00f6rd");
        ZDLoginWindow* window = TypeAndSignIn(QStringLiteral("https://portal.example"), user, password);
        QVERIFY(window);
        const Sent request = *Last(ZD_REQUEST_TYPE_LOGIN);
        QCOMPARE(request.user, user);
        QCOMPARE(request.password, password);
        QCOMPARE(State(), 1);
        QCOMPARE(window->GetButtonState(), 1);
        auto* loading = window->findChild<QLabel*>(QStringLiteral("loadingLabel"));
        QVERIFY(loading->isVisible());
        QVERIFY(loading->movie()->isValid());
        QCOMPARE(loading->movie()->state(), QMovie::Running);
        QCOMPARE(window->GetStatusIndex(), 3);
        // The library got the typed texts in UTF-8.
        auto seenInLibrary = [&user] {
            for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
                if (record.kind == ZIVRA_FAKE_EVENT && record.number == ZIVRA_CLIENT_IN_EVENT_LOGIN &&
                    std::string(record.bytes.begin(), record.bytes.end()).find(user.toStdString()) != std::string::npos)
                    return true;
            return false;
        };
        QTRY_VERIFY(seenInLibrary());

        sent.clear();
        ZDRequestResponseLogin* answer = Answer(request, status, reason);
        answer->secure = true;
        controller->OnPlugInResponse(answer);
        QCOMPARE(State(), state);
        QCOMPARE(window->GetStatusIndex(), statusIndex);
        QCOMPARE(window->GetButtonState(), buttonState);
        QCOMPARE(window->findChild<QComboBox*>(QStringLiteral("ServerCombo"))->currentText(), QStringLiteral("https://portal.example"));
        QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("UsernameEdit"))->text(), user);
        if (status == 1) {
            QCOMPARE(Login()->GetUserName(), user);
            QCOMPARE(controller->GetLoginIdentity(), QStringLiteral("Display ") + user);
            QCOMPARE(Count(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS), 1);
            // The first contacts end the road: the login window goes, the portal list is renewed.
            auto* contacts = new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
            contacts->SetStatus(1);
            controller->OnPlugInResponse(contacts);
            QVERIFY(!window->isVisible());
            QVERIFY(!Login()->GetPendingLoginResponse());
            QCOMPARE(Count(ZD_REQUEST_TYPE_PORTAL_HISTORY), 1);
        } else {
            QVERIFY(window->isVisible());
            QCOMPARE(window->GetLatestLoginRequestId(), 0);
        }
    }

    // Reason 3 sends the same request again with "https://"; cancel and time-out ditch the
    // attempt (cancel with one sign-out request); a late answer of a ditched attempt changes
    // nothing.
    void ResubmitCancelTimeout_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("resent");
        QTest::newRow("scheme in capitals") << "HTTP://Portal.Example" << "https://portal.example";
        QTest::newRow("no scheme") << "portal.example" << "https://portal.example";
        QTest::newRow("https already") << "https://portal.example" << "https://portal.example";
    }

    void ResubmitCancelTimeout()
    {
        QFETCH(QString, typed);
        QFETCH(QString, resent);
        ZDLoginWindow* window = TypeAndSignIn(typed, QStringLiteral("user"), QStringLiteral("secret"));
        QVERIFY(window);
        Sent request = *Last(ZD_REQUEST_TYPE_LOGIN);
        // The library's answers come through the bridge, which hands back the request itself.
        auto answerFromLibrary = [](int32_t result) {
            ZivraClientOutEventLogIn out{};
            out.result = result;
            return ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_LOGIN, &out, sizeof out);
        };
        QVERIFY(answerFromLibrary(302));
        QTRY_COMPARE(Count(ZD_REQUEST_TYPE_LOGIN), 2);
        QCOMPARE(Last(ZD_REQUEST_TYPE_LOGIN)->portal, resent);
        QCOMPARE(Last(ZD_REQUEST_TYPE_LOGIN)->id, request.id);
        QCOMPARE(window->GetStatusIndex(), 7);
        QCOMPARE(window->GetButtonState(), 1);

        // Cancel: the button's animation, then one sign-out request to the library.
        window->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        QTRY_COMPARE(window->GetButtonState(), 0);
        QCOMPARE(Count(ZD_REQUEST_TYPE_LOGOUT), 1);
        QCOMPARE(window->GetStatusIndex(), 4);
        QTRY_COMPARE(EventCount(ZIVRA_CLIENT_IN_EVENT_SIGNOFF), 1);
        const int stateAfterCancel = State();
        QSignalSpy changed(Login(), &ZDControllerLogin::SigPortalStateChanged);
        QVERIFY(answerFromLibrary(401));
        QTRY_COMPARE(LogCount("abandoned sign-in attempt"), 1);
        QCOMPARE(window->GetStatusIndex(), 4);
        QCOMPARE(State(), stateAfterCancel);
        QCOMPARE(changed.count(), 0);

        // Time-out: no sign-out request; the late answer is ignored too.
        struct ShortAttempt
        {
            int kept = ZDGetLoginDelays().attemptTimeoutMs;
            ShortAttempt() { ZDGetLoginDelays().attemptTimeoutMs = 400; }
            ~ShortAttempt() { ZDGetLoginDelays().attemptTimeoutMs = kept; }
        } shortAttempt;
        window = TypeAndSignIn(typed, QStringLiteral("user"), QStringLiteral("secret"));
        request = *Last(ZD_REQUEST_TYPE_LOGIN);
        QTRY_COMPARE(window->GetStatusIndex(), 5);
        QCOMPARE(window->GetButtonState(), 0);
        QCOMPARE(Count(ZD_REQUEST_TYPE_LOGOUT), 1);
        QVERIFY(answerFromLibrary(500));
        QTRY_COMPARE(LogCount("abandoned sign-in attempt"), 2);
        QCOMPARE(window->GetStatusIndex(), 5);
    }

    // A password goes to an "http://" portal only once the user agreed, once per portal (host
    // and port): No sends nothing; https and a bare host (asked over https) are not asked about.
    void PlainHttpWarningOncePerPortal()
    {
        boxAnswer = 0;
        QVERIFY(!TypeAndSignIn(QStringLiteral("http://portal.example"), QStringLiteral("user"), QStringLiteral("secret")));
        QCOMPARE(boxes.size(), 1);
        // The warning names the address (where the catalogue is loaded; here its key stands).
        const QString text = QCoreApplication::translate("QTZD", "APP_STRINGS_PLAIN_HTTP_PASSWORD");
        QCOMPARE(boxes[0], text.contains(QLatin1String("%1")) ? text.arg(QStringLiteral("http://portal.example")) : text);
        QCOMPARE(Count(ZD_REQUEST_TYPE_LOGIN), 0);
        ZDLoginWindow* window = controller->GetLoginWindow();
        QCOMPARE(window->GetButtonState(), 0);

        boxAnswer = 1;
        QVERIFY(TypeAndSignIn(QStringLiteral("http://portal.example"), QStringLiteral("user"), QStringLiteral("secret")));
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(Last(ZD_REQUEST_TYPE_LOGIN)->portal, QStringLiteral("http://portal.example"));
        window->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        QTRY_COMPARE(window->GetButtonState(), 0);

        struct Case
        {
            const char* portal;
            bool asked;
        } cases[] = {
            {"HTTP://Portal.Example/services/", false}, // the same portal: asked once
            {"http://portal.example:80", false},
            {"http://portal.example:8080", true},
            {"http://other.example", true},
            {"https://third.example", false},
            {"fourth.example", false},
        };
        for (const Case& c : cases) {
            const qsizetype before = boxes.size();
            window = TypeAndSignIn(QLatin1String(c.portal), QStringLiteral("user"), QStringLiteral("secret"));
            QVERIFY2(window, c.portal);
            QCOMPARE(boxes.size() - before, qsizetype(c.asked ? 1 : 0));
            window->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
            QTRY_COMPARE(window->GetButtonState(), 0);
        }
    }

    // Odd portal texts go out as typed and fail cleanly through the library.
    void OddPortalTexts_data()
    {
        QTest::addColumn<QString>("portal");
        QTest::newRow("4000 characters") << QString(4000, QLatin1Char('p'));
        QTest::newRow("scheme only") << "http://";
        QTest::newRow("IPv6 with port") << "[::1]:4443";
        QTest::newRow("spaces") << "my portal . example";
    }

    void OddPortalTexts()
    {
        QFETCH(QString, portal);
        ZDLoginWindow* window = TypeAndSignIn(portal, QStringLiteral("user"), QStringLiteral("secret"));
        QVERIFY(window);
        QCOMPARE(Last(ZD_REQUEST_TYPE_LOGIN)->portal, portal);
        ZivraClientOutEventLogIn out{};
        out.result = 500;
        QVERIFY(ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_LOGIN, &out, sizeof out));
        QTRY_COMPARE(window->GetStatusIndex(), 11);
        QCOMPARE(State(), 4);
        QCOMPARE(window->GetButtonState(), 0);
    }

    // A missing field: status 12 (no portal) or 2, nothing sent.
    void MissingFieldSendsNothing()
    {
        controller->OnShowLoginWindow();
        ZDLoginWindow* window = controller->GetLoginWindow();
        window->findChild<QLineEdit*>(QStringLiteral("UsernameEdit"))->setText(QStringLiteral("user"));
        window->OnLoginOrCancelButton();
        QCOMPARE(window->GetStatusIndex(), 12);
        window->findChild<QComboBox*>(QStringLiteral("ServerCombo"))->setEditText(QStringLiteral("portal"));
        window->OnLoginOrCancelButton();
        QCOMPARE(window->GetStatusIndex(), 2);
        QTest::qWait(150);
        QCOMPARE(Count(ZD_REQUEST_TYPE_LOGIN), 0);
    }

    // An unverified server certificate (OUT LOGIN 60, with the sign-out report the library sends
    // along): without the setting a failure; with it the question, where No fails with its
    // status line and Yes sends the same attempt again, marked, the window still waiting on it.
    void CertificateQuestion_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("boxCount");
        QTest::addColumn<bool>("resent");
        QTest::newRow("no setting") << QVariant() << 1 << 0 << false;
        QTest::newRow("setting 0") << QVariant(0) << 1 << 0 << false;
        QTest::newRow("No") << QVariant(1) << 0 << 1 << false;
        QTest::newRow("Yes") << QVariant(1) << 1 << 1 << true;
    }

    void CertificateQuestion()
    {
        QFETCH(QVariant, setting);
        QFETCH(int, answer);
        QFETCH(int, boxCount);
        QFETCH(bool, resent);
        if (setting.isValid())
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("ShowValidateCertificate"), setting);
        boxAnswer = answer;
        ZDLoginWindow* window = TypeAndSignIn(QStringLiteral("https://selfsigned.example"), QStringLiteral("u"), QStringLiteral("p"));
        QVERIFY(window);
        const Sent request = *Last(ZD_REQUEST_TYPE_LOGIN);
        ZivraClientOutEventLogIn out{};
        out.result = 60;
        QVERIFY(ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_LOGIN, &out, sizeof out));
        // As the library does, the refusal comes with a sign-out report; with the question up it
        // is handled under the box, and must leave the window's attempt to the answer.
        int signedOut[2] = {1, 0};
        QVERIFY(ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, signedOut, sizeof signedOut));
        answerAfterSignOut = boxCount > 0;
        QTRY_VERIFY(window->GetStatusIndex() == 11 || Count(ZD_REQUEST_TYPE_LOGIN) == 2);
        answerAfterSignOut = false;
        QCOMPARE(boxes.size(), boxCount);
        if (boxCount)
            QCOMPARE(boxes[0], QStringLiteral("APP_STRINGS_SC_SERVER_CERTIFICATE_VERIFICATION_FAILED"));
        QCOMPARE(Count(ZD_REQUEST_TYPE_LOGIN), resent ? 2 : 1);
        if (resent) {
            QVERIFY(Last(ZD_REQUEST_TYPE_LOGIN)->accept);
            QCOMPARE(Last(ZD_REQUEST_TYPE_LOGIN)->id, request.id);
            QCOMPARE(State(), 1);
            QCOMPARE(window->GetButtonState(), 1);
        } else {
            QCOMPARE(window->GetStatusIndex(), 11);
            QCOMPARE(window->GetButtonState(), 0);
        }
    }

    // Sign-out by the user (9, then 10 without the delayed login window) and by the bridge (10 at
    // once, then 0 and the login window after the shortened delay); identity and user name go,
    // the logged portal stays.
    void SignOutAndOffline()
    {
        auto signIn = [this] {
            auto* answer = new ZDRequestResponseLogin(QStringLiteral("user"), QString(), QStringLiteral("https://portal.example"), false, true);
            answer->SetStatus(1);
            answer->loginIdentity = QStringLiteral("User");
            controller->OnPlugInResponse(answer);
            QCOMPARE(State(), 5);
        };
        signIn();
        QSignalSpy menu(Login(), &ZDControllerLogin::SigMenuStatusChanged);
        controller->OnSignOutRequested();
        QCOMPARE(State(), 9);
        QCOMPARE(Count(ZD_REQUEST_TYPE_LOGOUT), 1);
        QCOMPARE(int(menu.last()[0].value<AppMenuState::Options>()), 0);
        int out[2] = {1, 0};
        QVERIFY(ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, out, sizeof out));
        QTRY_COMPARE(State(), 10);
        QVERIFY(controller->GetLoginWindow()->isVisible());
        QTest::qWait(120);
        QCOMPARE(State(), 10);
        QCOMPARE(int(controller->GetActionState()), 0);

        controller->GetLoginWindow()->hide();
        signIn();
        controller->OnSignedOut();
        QCOMPARE(State(), 10);
        QVERIFY(Login()->GetLoginIdentity().isEmpty());
        QVERIFY(Login()->GetUserName().isEmpty());
        QCOMPARE(Login()->GetLoggedPortal(), QStringLiteral("https://portal.example"));
        controller->GetLoginWindow()->hide();
        QTRY_COMPARE(State(), 0);
        QVERIFY(controller->GetLoginWindow()->isVisible());
    }

    // The manager connection of a signed-in session comes back (a call's end resets it): the
    // library's report of an active registration reaches the controller as an external sign-in.
    // For the same user at the same portal it restores the session (the favorites window and the
    // identity stay); another user is an external sign-in, which closes the signed-in windows.
    void RestoredConnectionKeepsTheSession_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("windowKept");
        QTest::newRow("same user") << QStringLiteral("USER") << 6 << true;
        QTest::newRow("another user") << QStringLiteral("other") << 8 << false;
    }

    void RestoredConnectionKeepsTheSession()
    {
        QFETCH(QString, user);
        QFETCH(int, state);
        QFETCH(bool, windowKept);
        auto* answer = new ZDRequestResponseLogin(QStringLiteral("user"), QString(), QStringLiteral("https://portal.example"), false, true);
        answer->SetStatus(1);
        answer->secure = true;
        answer->loginIdentity = QStringLiteral("User");
        controller->OnPlugInResponse(answer);
        QCOMPARE(State(), 6);
        auto* contacts = new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        contacts->SetStatus(1);
        controller->OnPlugInResponse(contacts);
        QPointer<ZDFavoritesWindow> favorites = controller->GetFavoritesWindow();
        QVERIFY(favorites);
        Login()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY);
        QCOMPARE(State(), 12);
        auto* external = new ZDRequestResponseLogin(user, QString(), QStringLiteral("https://portal.example/services/"), false, false);
        external->SetStatus(1);
        external->secure = true;
        external->external = true;
        external->externalStage = 2;
        external->loginKind = 2;
        controller->OnPlugInResponse(external);
        QCOMPARE(State(), state);
        QCOMPARE(!favorites.isNull(), windowKept);
        if (windowKept)
            QCOMPARE(controller->GetLoginIdentity(), QStringLiteral("User"));
    }

    // A successful sign-in with banners stops at the dialog until acknowledged; an automatic one
    // shows it only when "DoWeAlwaysShowBanner" allows it.
    void Banner_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QVariant>("always");
        QTest::addColumn<bool>("loginBanner");
        QTest::addColumn<bool>("welcomeBanner");
        QTest::addColumn<bool>("shown");
        QTest::newRow("manual, both") << false << QVariant() << true << true << true;
        QTest::newRow("manual, history only") << false << QVariant() << false << true << true;
        QTest::newRow("manual, text only") << false << QVariant() << true << false << true;
        QTest::newRow("automatic, default") << true << QVariant() << true << true << true;
        QTest::newRow("automatic, not always") << true << QVariant(0) << true << true << false;
    }

    void Banner()
    {
        QFETCH(bool, automatic);
        QFETCH(QVariant, always);
        QFETCH(bool, loginBanner);
        QFETCH(bool, welcomeBanner);
        QFETCH(bool, shown);
        if (always.isValid())
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("DoWeAlwaysShowBanner"), always);
        Login()->SetPortalState(automatic ? ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO : ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL);
        auto* answer = new ZDRequestResponseLogin(QStringLiteral("user"), QString(), QStringLiteral("portal"), !automatic, automatic);
        answer->SetStatus(1);
        answer->loginBannerEnabled = loginBanner;
        answer->welcomeBannerEnabled = welcomeBanner;
        auto banner = QSharedPointer<ZDRequestResponseLoginWelcomeBanner>::create();
        banner->bannerText = QStringLiteral("<p>Authorised use only.&lt;br&gt;Second line</p>");
        for (int i = 0; i < 8; ++i) {
            auto entry = QSharedPointer<ZDLoginHistoryEntry>::create();
            entry->result = QStringLiteral("true");
            entry->ipAddress = QStringLiteral("10.0.0.%1").arg(i);
            entry->time = i == 7 ? QStringLiteral("garbage") : QStringLiteral("2026-12-0%1T10:11:12.345+01:00").arg(i + 1);
            banner->history.append(entry);
        }
        answer->SetWelcomeBanner(banner);
        controller->OnPlugInResponse(answer);
        QDialog* dialog = Login()->GetBannerDialog();
        QCOMPARE(dialog != nullptr, shown);
        if (!shown) {
            QCOMPARE(State(), 5);
            return;
        }
        QVERIFY(dialog->isVisible());
        QCOMPARE(State(), automatic ? 2 : 1);
        auto* text = dialog->findChild<ZDDisaBannerMessageWidget*>();
        QCOMPARE(text != nullptr, loginBanner);
        if (text)
            QCOMPARE(text->GetBrowser()->toPlainText(), QStringLiteral("Authorised use only.\nSecond line"));
        auto* table = dialog->findChild<ZDDISALastIPWidget*>();
        QCOMPARE(table != nullptr, welcomeBanner);
        if (table) {
            QCOMPARE(table->GetEntries().size(), 8);
            QCOMPARE(table->PaintedRows(), 5);
            QCOMPARE(table->GetEntries()[0].time, QStringLiteral("12/01/2026 10:11:12 AM"));
            QCOMPARE(table->GetEntries()[7].time, QString());
        }
        dialog->findChild<ZDDisaButton*>(QStringLiteral("AbortOKActionButton"))->click();
        QVERIFY(!Login()->GetBannerDialog());
        QCOMPARE(State(), 5);
        QVERIFY(Login()->GetPendingLoginResponse() && Login()->GetPendingLoginResponse()->bannerAcknowledged);
    }

    // A join by link as a user signs in silently first: success sends the join once, wrong
    // credentials turn it into the guest screen, anything else drops it.
    void RoomLinkSignIn_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("joinSent");
        QTest::addColumn<bool>("guestScreen");
        QTest::newRow("signed in") << 1 << 0 << true << false;
        QTest::newRow("wrong credentials") << 2 << 1 << false << true;
        QTest::newRow("unreachable") << 2 << 0 << false << false;
    }

    void RoomLinkSignIn()
    {
        QFETCH(int, status);
        QFETCH(int, reason);
        QFETCH(bool, joinSent);
        QFETCH(bool, guestScreen);
        QSignalSpy started(controller.get(), &ZDController::SigStartedInternalLogin);
        QSignalSpy shown(Login(), &ZDControllerLogin::SigShowLoggingIn);
        auto* link = new ZDRequestResponseJoinLinkAsUser;
        link->portal = QStringLiteral(" https://portal.example ");
        link->roomKey = QStringLiteral("room");
        link->userName = QStringLiteral("user");
        link->password = QStringLiteral("secret");
        link->waitForLogin = true;
        controller->OnRequest(link);
        QCOMPARE(State(), 2);
        QCOMPARE(shown.count(), 0);
        QCOMPARE(started.count(), 1);
        QCOMPARE(started[0][0].toString(), QStringLiteral("https://portal.example"));
        const Sent request = *Last(ZD_REQUEST_TYPE_LOGIN);
        QVERIFY(request.autoLogin);
        ZDRequestResponseLogin* answer = Answer(request, status, reason);
        controller->OnPlugInResponse(answer);
        QCOMPARE(Count(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER), joinSent ? 1 : 0);
        QVERIFY(!Login()->GetPendingLinkRequest());
        QCOMPARE(controller->GetRoomLinkWindow() != nullptr && controller->GetRoomLinkWindow()->isVisible(), guestScreen);
        QCOMPARE(State(), status == 1 ? 5 : guestScreen ? 2 : 4);
    }

    // The logging-in window's cancel: one sign-out request, the login window as asked by the
    // user, the state left to the bridge's report.
    void LoggingInWindowCancel()
    {
        Login()->Startup();
        ZDLoggingInWindow* window = controller->GetLoggingInWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->size(), QSize(250, 230));
        window->findChild<QPushButton*>(QStringLiteral("LoggingInWindowCancelButton"))->click();
        QCOMPARE(Count(ZD_REQUEST_TYPE_LOGOUT), 1);
        QVERIFY(!window->isVisible());
        QVERIFY(controller->GetLoginWindow()->isVisible());
        QVERIFY(controller->GetLoginWindow()->IsUserDriven());
        QCOMPARE(State(), 2);
    }

    // The portal history fills the login window's list; a failed sign-in is looked up in it.
    // First contacts through the real bridge: a portal data cache that cannot start fails every
    // list; the login controller asks again after each failure (the retry shortened), and the
    // request after the eleventh failure asks the bridge to abandon what it holds. Then a cache
    // that works ends the retries with the list, and the login window goes.
    void FirstContactsRetriesAndAbandons()
    {
        std::atomic<bool> failing{true};
        ZivraClientFakeOnEvent([&failing](uint32_t event, const void* param, uint32_t size) {
            if (event != ZIVRA_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE || size != 140)
                return;
            uint32_t words[3];
            std::memcpy(words, param, sizeof words);
            // The start report: kind 1, request id, result, cache, capacity, portal, cached, first, last.
            int32_t report[9] = {1, int32_t(words[1]), failing ? 2 : 1, int32_t(words[2]), 100, 0, 0, 0, -1};
            ZivraClientFakeInjectOut(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, report, sizeof report);
        });
        std::vector<bool> abandon;
        ZDController::SetRequestObserver([&abandon](const ZDRequestResponse* request) {
            if (const auto* list = dynamic_cast<const ZDRequestResponseBuddyList*>(request))
                if (request->GetType() == ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS)
                    abandon.push_back(list->abandonEarlierRequest);
        });
        Login()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
        QTRY_VERIFY_WITH_TIMEOUT(abandon.size() >= 12, 20000);
        failing = false;
        const std::vector<bool> first(abandon.begin(), abandon.begin() + 12);
        std::vector<bool> expected(12, false);
        expected[11] = true;
        QCOMPARE(first, expected);
        QTRY_VERIFY_WITH_TIMEOUT(Login()->IsFirstContactsReceived(), 20000);
        const size_t settled = abandon.size();
        QTest::qWait(100);
        QCOMPARE(abandon.size(), settled);
        ZivraClientFakeOnEvent(nullptr);
    }

    // The bridge reports the user's entity with the first contacts it is asked for: the login
    // controller keeps it and looks again once, 200 ms later (here 1 s), when it changed; the
    // list has arrived by then, so nothing more is asked.
    void EntityChangeLooksAgainOnce()
    {
        ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, [](uint32_t, void* p, uint32_t) {
            auto* info = static_cast<ZivraClientPrivateRequestEntityInfo*>(static_cast<ZivraClientRequestPrivate*>(p)->record);
            std::strcpy(info->entityId, "E-1");
            return 0u;
        });
        ZivraClientFakeOnEvent([](uint32_t event, const void* param, uint32_t size) {
            if (event != ZIVRA_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE || size != 140)
                return;
            uint32_t words[3];
            std::memcpy(words, param, sizeof words);
            int32_t report[9] = {1, int32_t(words[1]), 1, int32_t(words[2]), 100, 0, 0, 0, -1};
            ZivraClientFakeInjectOut(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, report, sizeof report);
        });
        // Long enough for the list to arrive first however loaded the machine.
        ZDGetLoginDelays().entityIdRetryMs = 1000;
        Login()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
        QTRY_VERIFY(Login()->IsFirstContactsReceived());
        QTRY_COMPARE_WITH_TIMEOUT(LogCount("OnReattemptFirstContacts"), 2, 10000);
        ZDGetLoginDelays().entityIdRetryMs = 10;
        QCOMPARE(Login()->GetLastLoggedEntityId(), QStringLiteral("E-1"));
        QTest::qWait(50);
        QCOMPARE(LogCount("OnReattemptFirstContacts"), 2);
        QCOMPARE(Count(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS), 1);
        ZivraClientFakeOnEvent(nullptr);
    }

    void PortalCache()
    {
        ZDLoginInfoCache empty(nullptr);
        QCOMPARE(empty.Count(), 0);
        QVERIFY(!empty.EntryAt(0));
        QCOMPARE(empty.FindEntry(QString(), QString(), QString()), -1);
        std::unique_ptr<ZDRequestResponsePortalHistory> history(
            History({{QStringLiteral("https://One.example"), QStringLiteral("Alice")},
                     {QStringLiteral("https://two.example"), QStringLiteral("%ZDTESTHOME%\\bob")},
                     {QStringLiteral("https://one.example"), QStringLiteral("alice")}}));
        ZDLoginInfoCache cache(history.get());
        QCOMPARE(cache.Count(), 3);
        QVERIFY(!cache.EntryAt(-1) && !cache.EntryAt(3));
        QCOMPARE(cache.FindEntry(QStringLiteral("HTTPS://ONE.EXAMPLE"), QStringLiteral("ALICE"), QString()), 0);
        QCOMPARE(cache.FindEntry(QStringLiteral("https://one.example"), QStringLiteral("alice"), QStringLiteral("x")), -1);

        qputenv("ZDTESTHOME", "C:");
        controller->OnShowLoginWindow();
        ZDLoginWindow* window = controller->GetLoginWindow();
        controller->OnPlugInResponse(history.release());
        auto* combo = window->findChild<QComboBox*>(QStringLiteral("ServerCombo"));
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->currentText(), QStringLiteral("https://One.example"));
        combo->setCurrentIndex(1);
        QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("UsernameEdit"))->text(), QStringLiteral("C:\\bob"));
        QVERIFY(window->findChild<QPushButton*>(QStringLiteral("loginButton"))->isEnabled() == false);
        qunsetenv("ZDTESTHOME");
    }

    void ExpandEnvironmentVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("set") << "%ZDA%x" << "C:x";
        QTest::newRow("unset") << "%ZDUNSET%x" << "%ZDUNSET%x";
        QTest::newRow("two") << "%ZDA%%ZDB%" << "C:D";
        QTest::newRow("self-naming") << "%ZDSELF%" << "%ZDSELF%-";
        QTest::newRow("names another") << "%ZDNAMES%" << "%ZDA%";
        QTest::newRow("second unset") << "%ZDA%%ZDUNSET%" << "C:%ZDUNSET%";
        QTest::newRow("plain") << "user" << "user";
    }

    // One pass: a value is never expanded again (a self-naming variable used to loop forever).
    void ExpandEnvironmentVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expanded);
        qputenv("ZDA", "C:");
        qputenv("ZDB", "D");
        qputenv("ZDSELF", "%ZDSELF%-");
        qputenv("ZDNAMES", "%ZDA%");
        QCOMPARE(ZDExpandEnvironmentVariables(text), expanded);
        QVERIFY(!ZDCurrentLoginName().isEmpty());
    }

    // The portal probe: one pair of requests 2 s (shortened) after the last edit, the link probe
    // with "http://" added; a login-type answer counts only for the portal still typed; a CAC
    // portal hides the user-name and password rows, is remembered, and signs in with the
    // filler and the CAC flag (the certificate dialog then takes the request).
    void PortalProbe()
    {
        ZDGetLoginDelays().probeDelayMs = 30;
        controller->OnShowLoginWindow();
        ZDLoginWindow* window = controller->GetLoginWindow();
        ZDGetLoginDelays().probeDelayMs = 3600000;
        auto* combo = window->findChild<QComboBox*>(QStringLiteral("ServerCombo"));
        combo->setFocus();
        sent.clear();
        const QString typed = QStringLiteral("cac.example");
        ZDGetLoginDelays().probeDelayMs = 30;
        Type(combo, typed);
        ZDGetLoginDelays().probeDelayMs = 3600000;
        QTRY_COMPARE(Count(ZD_REQUEST_TYPE_PORTAL_LOGIN_TYPE), 1);
        QCOMPARE(Count(ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL), 1);
        QCOMPARE(window->GetPortalLoginType(), 1);

        auto* stale = new ZDRequestResponsePortalType(QStringLiteral("other.example"));
        stale->loginType = 4;
        controller->OnPlugInResponse(stale);
        QCOMPARE(window->GetPortalLoginType(), 1);
        auto* cac = new ZDRequestResponsePortalType(typed);
        cac->loginType = 4;
        controller->OnPlugInResponse(cac);
        QCOMPARE(window->GetPortalLoginType(), 4);
        QVERIFY(!window->findChild<QLineEdit*>(QStringLiteral("UsernameEdit"))->isVisible());
        QVERIFY(!window->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))->isVisible());
        QVERIFY(window->findChild<QPushButton*>(QStringLiteral("loginButton"))->isEnabled());
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("external"), QStringLiteral("CacPortals")).toString(), typed);
        // A link that is not a web address is not offered.
        auto* link = new ZDRequestResponseGetChangePasswordHtmlUrl(1);
        link->passwordLink = QStringLiteral("javascript:alert(1)");
        controller->OnPlugInResponse(link);
        QVERIFY(!window->findChild<QLabel*>(QStringLiteral("loginForgotPassword"))->isEnabled());
        // The bridge's anchors: a web page's becomes the link; a script's, or a page's that is
        // not a web address, does not.
        auto* label = window->findChild<QLabel*>(QStringLiteral("loginForgotPassword"));
        for (const char* bad : {"<a href=\"javascript:alert(1)\">x</a>", "<a href=\"file:///etc/passwd\">x</a>"}) {
            auto* refused = new ZDRequestResponseGetChangePasswordHtmlUrl(1);
            refused->passwordLink = QLatin1String(bad);
            controller->OnPlugInResponse(refused);
            QVERIFY(!label->isEnabled());
        }
        auto* anchor = new ZDRequestResponseGetChangePasswordHtmlUrl(1);
        anchor->passwordLink = ZDForgotPasswordLink(QStringLiteral("https://portal.example/a&b"));
        controller->OnPlugInResponse(anchor);
        QVERIFY(label->isEnabled());
        QVERIFY2(label->text().startsWith(QStringLiteral("<a href=\"https://portal.example/a&amp;b/forgotpassword.html\">")),
                 qPrintable(label->text()));

        window->findChild<QPushButton*>(QStringLiteral("loginButton"))->click();
        QTRY_COMPARE(window->GetButtonState(), 1);
        QCOMPARE(Count(ZD_REQUEST_TYPE_LOGIN), 0);  // held by the certificate dialog
    }
    // A smart-card sign-in: the dialog lists only the client-authentication certificate (made by
    // the openssl command), preselects the one chosen last, and sends the very request, filled,
    // through the controller to the bridge.
    void CertificateDialog()
    {
        QProcess probe;
        probe.start(QStringLiteral("openssl"), {QStringLiteral("version")});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            QSKIP("the openssl command is not installed");
        const QString folder = ZDCertificateFolderPath();
        QVERIFY(QDir().mkpath(folder));
        {
            QFile config(certificates.filePath("req.cnf"));
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n[dn]\n[ext]\n");
        }
        for (const auto& made : {std::make_pair(QStringLiteral("client"), QStringLiteral("clientAuth")),
                                 std::make_pair(QStringLiteral("server"), QStringLiteral("serverAuth"))}) {
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {"req", "-config", certificates.filePath("req.cnf"), "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:P-256", "-nodes", "-keyout", certificates.filePath(made.first + ".key"), "-out",
                           certificates.filePath(made.first + ".crt"), "-subj", "/O=Kem/CN=" + made.first + ".test", "-set_serial",
                           "0x0a0b", "-days", "2", "-addext", "extendedKeyUsage=" + made.second});
            QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
            QFile pem(folder + "/" + made.first + ".pem");
            QVERIFY(pem.open(QIODevice::WriteOnly));
            for (const char* part : {".crt", ".key"}) {
                QFile in(certificates.filePath(made.first + part));
                QVERIFY(in.open(QIODevice::ReadOnly));
                pem.write(in.readAll());
            }
        }
        auto* request = new ZDRequestResponseLogin(QStringLiteral("u"), QStringLiteral("plum7"), QStringLiteral("cac.example"), true, false);
        request->cacLogin = true;
        controller->OnRequest(request);
        QCOMPARE(Count(ZD_REQUEST_TYPE_LOGIN), 0);
        ZDSelectCertificate* dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<ZDSelectCertificate*>(widget))
                dialog = found;
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->size(), QSize(600, 500));
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("listCertificates"));
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("CN=client.test, O=Kem"));
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("label_CertificateSerial"))->text(), QStringLiteral("0b 0a "));
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("CertificateContinueButton"));
        QVERIFY(button->isEnabled());
        button->click();
        QCOMPARE(Count(ZD_REQUEST_TYPE_LOGIN), 1);
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("LastCertificate")).toString(),
                 QStringLiteral("CN=client.test, O=Kem"));
        QVERIFY(!dialog->GetRequest());
        QVERIFY(QDir(folder).removeRecursively());
    }
};

QTEST_MAIN(ZDLoginTest)
#include "ZDLoginTest.moc"

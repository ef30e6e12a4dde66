// The settings area's small windows against a controller double and the scripted client library:
// the web-proxy credentials window (every waiting request answered once, the codes 4 and 5, the
// password never logged and gone from the field on hide, credentials the library cannot keep
// refused), the log filter window (the text as typed, Cancel sends nothing), the developer
// dialog (the access code from the setting, the fresh-install values, the keys read back from
// the INI file by Python's configparser, the test room links), and the software-update prompt (signals in order,
// the opt-out key, the Cancel wording, the hidden check box).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>

#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/settings/ZDSettingsWindows.h"
#include "source/shell/ZDApplicationVersion.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/testing/ZDTestHome.h"
#include "source/widgets/ZDImageWidget.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

// Drives the four small settings windows through their named child widgets and checks the
// requests, signals and stored settings that come out. Requests a window emits land in sent, those
// the proxy window hands back land in done, and a join from the developer dialog lands in the
// controller double. These containers and the fake client library are shared by the test methods,
// so init resets the library and cleanup empties the containers around each row. The settings file
// lives for the whole run, so what one test stores is still there for the next, and some tests
// remove a key before or after use.
class WindowsControllerDouble : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int actionState MEMBER actionState)
    Q_PROPERTY(int portalState MEMBER portalState)
    Q_PROPERTY(int language MEMBER language)

public:
    int actionState = ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN;
    int portalState = ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN;
    int language = ZD_LANGUAGE_EN;
    // Owns the requests that arrive through OnRequest, so a test can inspect one after the click
    // that produced it has returned.
    std::vector<std::unique_ptr<ZDRequestResponse>> requests;

public slots:
    // Adopts the raw pointer: from here on the double deletes the request, so a sender must pass a
    // heap object and not free it.
    void OnRequest(ZDRequestResponse* request) { requests.emplace_back(request); }

signals:
    void SigPortalStateChanged(ZDControllerPortalState state);
    void ActionStateChanged(ZDControllerActionState state);
};

namespace {

// The same constant is typed, answered and searched for in the logs by cleanup; a password spelled
// out elsewhere would escape that search.
const char kProxyPassword[] = "Pr0xy-S3cret";

// Looks through all descendants by object name and type, so a right name on a widget of another
// type also counts as missing. qFatal ends the whole run, because QVERIFY cannot be used in a
// function that returns a value and callers use the result unchecked.
template <class T>
T* Find(QWidget* window, const char* name)
{
    T* widget = window->findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

QString Repeat(QChar c, int n)
{
    return QString(n, c);
}

}  // namespace

// QTest runs the private slots in the order they are declared, and a slot ending in _data feeds
// rows to the one of the same name. The home member is declared first and so is destroyed last,
// after the requests and the controller.
class ZDSettingsWindowsTest : public QObject
{
    Q_OBJECT

    ZDTestHome home;
    WindowsControllerDouble controller;
    // Owns what the windows emit through SendRequest. Tests compare its size with absolute
    // numbers, so it must be empty when a row starts.
    std::vector<std::unique_ptr<ZDRequestResponse>> sent;
    // Plain pointers, so that a test can compare identity and order with the requests it made.
    // Being listed here means the test owns the request; one listed twice would be deleted twice
    // in cleanup.
    QList<ZDRequestResponse*> done;

    // Connects only after construction, so a signal emitted inside the constructor would be lost.
    // The initial read is caught because it goes out later, from the event loop.
    std::unique_ptr<ZDWebProxyWindow> ProxyWindow(ZDRequestResponse* first)
    {
        auto window = std::make_unique<ZDWebProxyWindow>(nullptr, &controller, first);
        connect(window.get(), &ZDWebProxyWindow::SendRequest, this, [this](ZDRequestResponse* r) { sent.emplace_back(r); });
        connect(window.get(), &ZDWebProxyWindow::WebProxyWindowDone, this, [this](ZDRequestResponse* r) { done << r; });
        return window;
    }

    // Builds the library's reply: operation 0 is a read and 1 a set, status 1 is success and 2 a
    // failure. The credentials are filled in for a failure too, so fields that stay empty after
    // Answer(0, 2) show that the window looked at the status and not merely at blank strings.
    static ZDRequestResponseWebProxy* Answer(int operation, int status)
    {
        auto* answer = new ZDRequestResponseWebProxy(operation);
        answer->SetStatus(status);
        answer->userName = QStringLiteral("proxyuser");
        answer->password = QLatin1String(kProxyPassword);
        return answer;
    }

    // Gives null both when nothing was sent and when the latest request has another type. The
    // pointer is borrowed from sent and is good until cleanup.
    ZDRequestResponseWebProxy* LastSent()
    {
        return sent.empty() ? nullptr : dynamic_cast<ZDRequestResponseWebProxy*>(sent.back().get());
    }

    // Asks the settings object for its file instead of building the path, so the Python check
    // reads the very file that was written.
    QString IniPath() const { return ZDGetSettings().fileName(); }

    // Reports no result; the caller learns whether the code was accepted from which fields are
    // visible.
    void DevUnlock(ZDDevSettings* dialog, const QString& code)
    {
        Find<QLineEdit>(dialog, "lineEditEnter")->setText(code);
        Find<QPushButton>(dialog, "pushButtonEnter")->click();
    }

private slots:
    void initTestCase()
    {
        // Set before a test touches the settings, so keys are written below the test home and not
        // into the configuration of the user who runs the test.
        qputenv("XDG_CONFIG_HOME", (home.Path() + QStringLiteral("/.config")).toLocal8Bit());
        QVERIFY(home.Enter());
    }

    void init() { ZivraClientFakeReset(); }

    // Runs after each row, failed ones included. The windows are locals of the test methods, so
    // they are gone before the requests they handed back are freed here.
    void cleanup()
    {
        // qDeleteAll leaves the pointers in the list; without the clear the next row would free
        // them again.
        qDeleteAll(done);
        done.clear();
        sent.clear();
        controller.requests.clear();
        // No log record of the run carries the proxy password.
        for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords()) {
            // Records of other kinds are not searched, so a password passed on in such a record
            // does not fail the check.
            if (record.kind != ZIVRA_FAKE_LOG)
                continue;
            // The explicit size keeps zero bytes inside the record from cutting the searched text
            // short.
            const QByteArray text(reinterpret_cast<const char*>(record.bytes.data()), int(record.bytes.size()));
            QVERIFY2(!text.contains(kProxyPassword), text.constData());
        }
    }

    // The form, the read 10 ms after construction and what it fills in.
    void WebProxyFormAndRead()
    {
        auto* login = new ZDRequestResponse(ZD_REQUEST_TYPE_LOGIN);
        auto window = ProxyWindow(login);
        // The constructor alone marks the sign-in with 5; the window has not been shown yet.
        QCOMPARE(login->GetReason(), 5);
        QCOMPARE(window->objectName(), QStringLiteral("ZDWebProxyWindow"));
        QCOMPARE(window->size(), QSize(400, 250));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->windowTitle(), QStringLiteral("Web Proxy Credentials"));
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(Find<QLineEdit>(window.get(), "PasswordEdit")->echoMode(), QLineEdit::Password);
        const QString apply = Find<QPushButton>(window.get(), "WebProxyApplyButton")->accessibleName();
        const QString cancel = Find<QPushButton>(window.get(), "WebProxyCancelButton")->accessibleName();
        QCOMPARE(cancel, QStringLiteral("cancelBtn"));
        // The two buttons need different accessible names, or a screen reader would announce them
        // alike.
        QVERIFY(apply != cancel);

        // Spins the event loop until the delayed read goes out; a plain comparison here would
        // still see 0 requests.
        QTRY_COMPARE(sent.size(), size_t(1));
        QCOMPARE(LastSent()->operation, 0);
        QCOMPARE(Find<QLabel>(window.get(), "StatusLabel")->text(), QStringLiteral("Web proxy user name / password are not correct"));
        // A failed read leaves the fields; a good one fills them.
        window->OnResult(Answer(0, 2));
        QCOMPARE(Find<QLineEdit>(window.get(), "UsernameEdit")->text(), QString());
        window->OnResult(Answer(0, 1));
        QCOMPARE(Find<QLineEdit>(window.get(), "UsernameEdit")->text(), QStringLiteral("proxyuser"));
        QCOMPARE(Find<QLineEdit>(window.get(), "PasswordEdit")->text(), QLatin1String(kProxyPassword));
        // Still one request: neither the failed nor the good answer makes the window read again.
        QCOMPARE(sent.size(), size_t(1));
        // Held requests not handed back go with the window (the leak check sees them).
    }

    // A sign-in, a guest join and a second sign-in wait; every way out answers each once.
    void WebProxyEveryWaitingRequestAnswered_data()
    {
        QTest::addColumn<int>("setStatus");  // 0: Cancel; 1, 2: OK and the library's answer
        QTest::addColumn<int>("signInCode");
        QTest::addColumn<bool>("handedBack");
        QTest::newRow("cancel") << 0 << 5 << true;
        QTest::newRow("set accepted") << 1 << 4 << true;
        // A refusal keeps the window open with all three requests waiting, so the test hides it
        // itself and then expects 5, as for Cancel.
        QTest::newRow("set refused") << 2 << 5 << false;
    }

    void WebProxyEveryWaitingRequestAnswered()
    {
        QFETCH(int, setStatus);
        QFETCH(int, signInCode);
        QFETCH(bool, handedBack);
        auto* first = new ZDRequestResponse(ZD_REQUEST_TYPE_LOGIN);
        auto* guest = new ZDRequestResponseJoinLinkAsGuest;
        // 7 differs from both 4 and 5, so finding it unchanged at the end shows that the window
        // writes its codes to sign-ins only.
        guest->SetReason(7);
        auto* second = new ZDRequestResponse(ZD_REQUEST_TYPE_LOGIN);
        auto window = ProxyWindow(first);
        window->show();
        window->AddWaitingRequest(guest);
        window->AddWaitingRequest(second);
        window->AddWaitingRequest(second);  // the same object twice is held once
        // The constructor's request, the guest join and the second sign-in make 3. A duplicate
        // entry would be handed back twice and then freed twice in cleanup.
        QCOMPARE(window->WaitingRequestCount(), 3);
        if (setStatus == 0) {
            Find<QPushButton>(window.get(), "WebProxyCancelButton")->click();
        } else {
            Find<QLineEdit>(window.get(), "UsernameEdit")->setText(QStringLiteral("u"));
            Find<QLineEdit>(window.get(), "PasswordEdit")->setText(QLatin1String(kProxyPassword));
            Find<QPushButton>(window.get(), "WebProxyApplyButton")->click();
            ZDRequestResponseWebProxy* set = LastSent();
            // Operation 1 tells the set apart from the initial read, operation 0, which travels
            // through the same signal.
            QVERIFY(set && set->operation == 1);
            QCOMPARE(set->password, QLatin1String(kProxyPassword));
            QVERIFY(window->isVisible());  // until the answer comes
            window->OnResult(Answer(1, setStatus));
        }
        // The window closes exactly when the requests are handed back: on Cancel and on an
        // accepted set, not on a refused one.
        QCOMPARE(window->isVisible(), !handedBack);
        if (!handedBack) {
            QVERIFY(done.isEmpty());
            QCOMPARE(Find<QLabel>(window.get(), "StatusLabel")->text(), QStringLiteral("Web proxy user name / password are not correct"));
            QCOMPARE(first->GetReason(), 5);
            window->hide();  // the user gives up: Cancel's road
            signInCode = 5;
        }
        // Compares pointers in order, so this checks at once that none is missing, none is
        // repeated and they come back in the order they were added.
        QCOMPARE(done, (QList<ZDRequestResponse*>{first, guest, second}));
        QCOMPARE(first->GetReason(), signInCode);
        QCOMPARE(second->GetReason(), signInCode);
        QCOMPARE(guest->GetReason(), 7);
        QCOMPARE(window->WaitingRequestCount(), 0);
        QCOMPARE(Find<QLineEdit>(window.get(), "PasswordEdit")->text(), QString());
        // Shown and hidden again with nothing waiting: nothing more is handed back.
        window->show();
        // With the list already emptied, a second hide must leave the count at 3.
        window->hide();
        QCOMPARE(done.size(), 3);
    }

    // Showing again marks a live sign-in 5 again; empty credentials go as they are; what the
    // library cannot keep (64 bytes with the zero) is refused with a line the user reads.
    void WebProxyCredentialsAsTyped()
    {
        auto* login = new ZDRequestResponse(ZD_REQUEST_TYPE_LOGIN);
        auto window = ProxyWindow(login);
        // Waits for the initial read first; arriving later, it could upset the before and after
        // counts in the loop below.
        QTRY_COMPARE(sent.size(), size_t(1));
        // Overwrites the constructor's 5, so the next check passes only if showing the window
        // writes the code afresh.
        login->SetReason(4);
        window->show();
        QCOMPARE(login->GetReason(), 5);

        struct Case
        {
            const char* name;
            QString user;
            QString password;
            // The expected outcome, true when a request must go out; it is not the sent list of
            // the test class.
            bool sent;
        };
        // 63 characters and the closing zero fill the 64 bytes exactly, while 64 characters would
        // need 65. The zero character would end a C string after "p", and the six-letter non-ASCII
        // name is refused although it is short, so length is not the only test.
        const Case cases[] = {
            {"empty", QString(), QString(), true},
            {"63 characters", Repeat(QLatin1Char('u'), 63), Repeat(QLatin1Char('p'), 63), true},
            {"user of 64", Repeat(QLatin1Char('u'), 64), QStringLiteral("p"), false},
            {"password of 10000", QStringLiteral("u"), Repeat(QLatin1Char('p'), 10000), false},
            {"NUL in the password", QStringLiteral("u"), QStringLiteral("p") + QChar(0) + QStringLiteral("q"), false},
            {"non-ASCII user", QStringLiteral("Jürgen"), QStringLiteral("p"), false},
        };
        QLabel* status = Find<QLabel>(window.get(), "StatusLabel");
        for (const Case& c : cases) {
            const size_t before = sent.size();
            Find<QLineEdit>(window.get(), "UsernameEdit")->setText(c.user);
            Find<QLineEdit>(window.get(), "PasswordEdit")->setText(c.password);
            Find<QPushButton>(window.get(), "WebProxyApplyButton")->click();
            QVERIFY2((sent.size() == before + 1) == c.sent, c.name);
            if (c.sent) {
                QCOMPARE(LastSent()->userName, c.user);
                QCOMPARE(LastSent()->password, c.password);
            } else {
                // Looks only for the limit, so the wording may change; refusals for a zero
                // character or a non-ASCII name must state it as well.
                QVERIFY2(status->text().contains(QStringLiteral("63")), c.name);
            }
        }
        QVERIFY(window->isVisible());
    }

    // The filter goes out exactly as typed and the window hides; Cancel sends nothing and the
    // text stays; there is nothing to answer.
    void LogFilterSendsTheTextAsTyped()
    {
        ZDConfigureLogStringWindow window(nullptr, &controller);
        connect(&window, &ZDConfigureLogStringWindow::SendRequest, this, [this](ZDRequestResponse* r) { sent.emplace_back(r); });
        QCOMPARE(window.size(), QSize(391, 172));
        QCOMPARE(window.windowTitle(), QStringLiteral("Log Filter"));
        // -1 means that the meta-object has no such slot, so nothing can be connected to it by
        // name as an answer handler.
        QCOMPARE(window.metaObject()->indexOfSlot("OnResponse(ZDRequestResponse*)"), -1);
        QLineEdit* edit = Find<QLineEdit>(&window, "LogStringEdit");
        // Covers what a tidy-up step might change: the empty text is still sent, outer spaces
        // stay, and the text with a zero in the middle must arrive with all three characters.
        const QString texts[] = {QStringLiteral("debug@KemIce -info@AppGui"), QString(), QStringLiteral("  spaced  "),
                                 Repeat(QLatin1Char('x'), 10000), QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                                 QStringLiteral("débug@Kem€")};
        for (const QString& text : texts) {
            window.show();
            edit->setText(text);
            Find<QPushButton>(&window, "ConfigLogStringApplyButton")->click();
            auto* request = dynamic_cast<ZDRequestResponseLogControl*>(sent.back().get());
            QVERIFY(request);
            QCOMPARE(request->GetType(), int(ZD_REQUEST_TYPE_LOG_CONTROL));
            QCOMPARE(request->operation, 0);
            // The texts differ from round to round, so a request left over from the round before
            // would fail here.
            QCOMPARE(request->filter, text);
            QVERIFY(!window.isVisible());
        }
        const size_t count = sent.size();
        window.show();
        edit->setText(QStringLiteral("typed"));
        Find<QPushButton>(&window, "ConfigLogStringCancelButton")->click();
        QVERIFY(!window.isVisible());
        QCOMPARE(sent.size(), count);
        window.show();
        // Neither Cancel nor showing the window again resets the field.
        QCOMPARE(edit->text(), QStringLiteral("typed"));
    }

    // Compares each pair in both orders, because a comparison that runs over the length of one
    // argument only would accept a prefix one way round and refuse it the other.
    void SameSecretComparesWholeTexts()
    {
        struct Case
        {
            QByteArray a, b;
            bool same;
        };
        // The last case needs the explicit size of 8: it is the seven-character code plus a zero
        // byte, which a C string comparison would call equal to the code itself.
        const Case cases[] = {{"$QX4871", "$QX4871", true}, {"$QX4871", "$QX4871 ", false}, {"$qx4871", "$QX4871", false},
                              {"$QX487", "$QX4871", false}, {"", "", true},                {"", "$QX4871", false},
                              {QByteArray("$QX4871\0", 8), "$QX4871", false}};
        for (const Case& c : cases) {
            QCOMPARE(ZDDevSettings::SameSecret(c.a, c.b), c.same);
            QCOMPARE(ZDDevSettings::SameSecret(c.b, c.a), c.same);
        }
    }

    // Wrong codes keep the dialog locked; the stored code (or the default when none is stored)
    // unlocks it with the fresh-install values; OK writes the keys, which configparser reads.
    void DevSettingsCodeValuesAndKeys()
    {
        // A code left in the settings file would replace the default, so the key is removed before
        // the dialog is built.
        ZDSettingsRemoveValue(QStringLiteral("general"), QStringLiteral("DevSettingsAccessCode"));
        ZDDevSettings dialog(nullptr, &controller);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Some more setings"));
        QWidget* fields = Find<QWidget>(&dialog, "SamlPortalEdit");
        // Near misses: the entry is neither trimmed nor case-folded, and an empty entry does not
        // count as a match.
        for (const QString& wrong : {QStringLiteral("$QX4871 "), QStringLiteral("$qx4871"), QString(), Repeat(QLatin1Char('$'), 10000)}) {
            DevUnlock(&dialog, wrong);
            QVERIFY(!fields->isVisible());
            QVERIFY(Find<QWidget>(&dialog, "lineEditEnter")->isVisible());
        }
        // A code of the installation's own replaces the default.
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("DevSettingsAccessCode"), QStringLiteral("our-Code-7"));
        // The stored code changed while the dialog was already open, so this also shows that the
        // code is read at the time of the attempt and not once at construction.
        DevUnlock(&dialog, QLatin1String(ZDDevSettings::DefaultAccessCode()));
        QVERIFY(!fields->isVisible());
        DevUnlock(&dialog, QStringLiteral("our-Code-7"));
        QVERIFY(fields->isVisible());
        QVERIFY(!Find<QWidget>(&dialog, "lineEditEnter")->isVisible());
        // None of these keys has been written by the test, so the values from here on are the
        // dialog's own defaults.
        QCOMPARE(Find<QLineEdit>(&dialog, "AppListFromZc")->text(), QStringLiteral("2"));
        QCOMPARE(Find<QLineEdit>(&dialog, "txtMaxSearchResults")->text(), QStringLiteral("32"));
        QCOMPARE(Find<QLineEdit>(&dialog, "txtTransitionalTimeouts")->text(), QStringLiteral("1"));
        QVERIFY(Find<QCheckBox>(&dialog, "checkVerifyInstallCert")->isChecked());
        QVERIFY(Find<QCheckBox>(&dialog, "chk_DoWeAlwaysShowBanner")->isChecked());
        QVERIFY(!Find<QCheckBox>(&dialog, "validateCertificateDisplayOn")->isChecked());
        QVERIFY(!Find<QCheckBox>(&dialog, "checkBoxConfidentiality")->isChecked());
        QVERIFY(Find<QPushButton>(&dialog, "DevSettingsApplyButton")->accessibleName() !=
                Find<QPushButton>(&dialog, "DevSettingsCancelButton")->accessibleName());

        Find<QLineEdit>(&dialog, "SamlPortalEdit")->setText(QStringLiteral("https://idp.example/sso"));
        // "abc" is no number and is stored as 0, while " 5 " in the next field is stored as 5
        // without its spaces; both show up in the Python output below.
        Find<QLineEdit>(&dialog, "txtMaxSearchResults")->setText(QStringLiteral("abc"));
        Find<QLineEdit>(&dialog, "AppListFromZc")->setText(QStringLiteral(" 5 "));
        Find<QCheckBox>(&dialog, "validateCertificateDisplayOn")->setChecked(true);
        Find<QCheckBox>(&dialog, "chk_DoWeAlwaysShowBanner")->setChecked(false);
        Find<QCheckBox>(&dialog, "checkBoxConfidentiality")->setChecked(true);
        Find<QPushButton>(&dialog, "DevSettingsApplyButton")->click();
        QVERIFY(!dialog.isVisible());
        // OK also hands the confidentiality box to the client library straight away, besides
        // writing the file.
        QVERIFY(ZivraClientGetLogObfuscation());
        // QSettings writes with a delay; without the sync the Python process could read an old
        // file or none.
        ZDGetSettings().sync();

        // Turning interpolation off keeps a percent sign in a value literal, and optionxform = str
        // keeps the case of the keys, so a key written in another case is not found. A missing key
        // raises an error, which gives a non-zero exit code and puts the reason on standard error.
        const QString script = QStringLiteral(
            "import configparser, sys\n"
            "c = configparser.ConfigParser(interpolation=None)\n"
            "c.optionxform = str\n"
            "c.read(sys.argv[1])\n"
            // QSettings writes the group "general" as the section "%General" ("General" alone is
            // its section of keys without a group).
            "g, e = c['%General'], c['external']\n"
            "print(g['AppAndDesktopFromBackend'], g['MaxSearchResults'], g['VerifyInstallCert'], g['ShowValidateCertificate'],"
            " g['TransitionalTimeouts'], g['DoWeAlwaysShowBanner'], g['IsMultiShareOn'], e['AuthenticationMethod'],"
            " e['SAMLAuthenticationUrl'])\n");
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, IniPath()});
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        // In order: 5 from " 5 ", 0 from "abc", the untouched certificate check as true, 1 for the
        // box ticked above, the untouched timeout 1, 0 for the cleared banner, 0 for multi-share,
        // then the SAML pair. The check is on exact text, so true and 1 are not interchangeable
        // here.
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
                 QStringLiteral("5 0 true 1 1 0 0 SAML https://idp.example/sso"));

        // An empty SAML address clears both keys.
        dialog.show();
        Find<QLineEdit>(&dialog, "SamlPortalEdit")->clear();
        Find<QPushButton>(&dialog, "DevSettingsApplyButton")->click();
        // A removed key and a key stored empty both read as an empty string, so either way of
        // clearing passes.
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("external"), QStringLiteral("AuthenticationMethod")).toString(), QString());
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("external"), QStringLiteral("SAMLAuthenticationUrl")).toString(), QString());
        // The settings file outlives this test, and the room link test that follows unlocks its
        // dialog with the default code.
        ZDSettingsRemoveValue(QStringLiteral("general"), QStringLiteral("DevSettingsAccessCode"));
    }

    // The test join: what reaches the controller for each link, hostile ones refused.
    void DevSettingsRoomLinks()
    {
        ZDDevSettings dialog(nullptr, &controller);
        DevUnlock(&dialog, QLatin1String(ZDDevSettings::DefaultAccessCode()));
        struct Case
        {
            const char* name;
            QString link;
            QString portal, key, guest;  // guest "TestUser" means "TestUser - <n>"; portal empty: nothing sent
        };
        // A link is cut at /join/, giving the portal with its scheme and the key AbC123, and the
        // guest name is made up. The other form is portal;key;guest, taken as written. A single
        // part has no key, so nothing is sent.
        const Case cases[] = {
            {"link", QStringLiteral("https://portal.example/join/AbC123"), QStringLiteral("https://portal.example"), QStringLiteral("AbC123"),
             QStringLiteral("TestUser")},
            {"three parts", QStringLiteral("portal.example;key;Ann Lee"), QStringLiteral("portal.example"), QStringLiteral("key"),
             QStringLiteral("Ann Lee")},
            {"non-ASCII guest", QStringLiteral("p;k;Zoë"), QStringLiteral("p"), QStringLiteral("k"), QStringLiteral("Zoë")},
            {"one part", QStringLiteral("portal.example"), QString(), QString(), QString()},
            {"empty", QString(), QString(), QString(), QString()},
            {"NUL", QStringLiteral("p;k") + QChar(0) + QStringLiteral("x"), QString(), QString(), QString()},
            {"line feed in guest", QStringLiteral("p;k;a\nb"), QString(), QString(), QString()},
            {"10000 characters", QStringLiteral("p;") + Repeat(QLatin1Char('k'), 10000), QString(), QString(), QString()},
        };
        for (const Case& c : cases) {
            // Emptied for each case, so that index 0 below is the join of this case and a refused
            // link can be seen as an empty list.
            controller.requests.clear();
            Find<QLineEdit>(&dialog, "txtJoin")->setText(c.link);
            Find<QPushButton>(&dialog, "pushButtonJoin")->click();
            if (c.portal.isEmpty()) {
                QVERIFY2(controller.requests.empty(), c.name);
                continue;
            }
            QVERIFY2(controller.requests.size() == 1, c.name);
            auto* join = dynamic_cast<ZDRequestResponseJoinLinkAsGuest*>(controller.requests[0].get());
            QVERIFY(join);
            QCOMPARE(join->portal, c.portal);
            QCOMPARE(join->roomKey, c.key);
            if (c.guest == QStringLiteral("TestUser")) {
                // The number after the name may vary, so only its form of one to three digits is
                // checked.
                const QRegularExpression form(QStringLiteral("^TestUser - \\d{1,3}$"));
                QVERIFY2(form.match(join->guestName).hasMatch(), qPrintable(join->guestName));
            } else {
                QCOMPARE(join->guestName, c.guest);
            }
        }
    }

    // Pins the version that the update prompt tests also spell out in their settings keys and
    // label text; a new version has to be changed in all of these places.
    void ApplicationVersion() { QCOMPARE(ZDGetApplicationVersion(), QStringLiteral("3.6.16.0002")); }

    // Each button's signals in order, the opt-out key written on any close with the box ticked,
    // the Cancel wording, the hidden box when the pair was opted out before.
    void UpdatePromptSignalsAndOptOut_data()
    {
        QTest::addColumn<bool>("offerCancel");
        QTest::addColumn<bool>("install");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QStringList>("signalsSeen");
        // The signal's flag is printed as a number, so "Skip 1" means true. Declining emits NotNow
        // first and Skip second, whatever the button is called; installing emits its one signal
        // only.
        QTest::newRow("not now") << false << false << false << QStringList{QStringLiteral("NotNow"), QStringLiteral("Skip 1")};
        QTest::newRow("cancel, ticked") << true << false << true << QStringList{QStringLiteral("NotNow"), QStringLiteral("Skip 1")};
        QTest::newRow("install") << false << true << false << QStringList{QStringLiteral("Install 1")};
        QTest::newRow("install, ticked") << false << true << true << QStringList{QStringLiteral("Install 1")};
    }

    void UpdatePromptSignalsAndOptOut()
    {
        QFETCH(bool, offerCancel);
        QFETCH(bool, install);
        QFETCH(bool, tick);
        QFETCH(QStringList, signalsSeen);
        // The key is made of the portal's host without scheme or path, the running version and the
        // offered one, so an opt-out holds for that pair on that portal.
        const QString key = QStringLiteral("portal.example:3.6.16.0002->3.6.17.0001");
        // Rows share the settings file; a key left by a ticked row would count as an opt-out in
        // the next one.
        ZDSettingsRemoveValue(QStringLiteral("upgrade"), key);
        ZDSoftwareUpdateWindow window(nullptr, QStringLiteral("3.6.17.0001"), QStringLiteral("https://portal.example/dl/ZivraDesktop.deb"),
                                      true, offerCancel, true);
        QStringList seen;
        connect(&window, &ZDSoftwareUpdateWindow::NotNowOnUpgrade, this, [&] { seen << QStringLiteral("NotNow"); });
        connect(&window, &ZDSoftwareUpdateWindow::SkipUpdate, this, [&](bool g) { seen << QStringLiteral("Skip %1").arg(g); });
        connect(&window, &ZDSoftwareUpdateWindow::InstallUpdatate, this, [&](bool g) { seen << QStringLiteral("Install %1").arg(g); });
        window.show();
        QCOMPARE(window.size(), QSize(400, 400));
        QCOMPARE(window.GetPortalHost(), QStringLiteral("portal.example"));
        QCOMPARE(Find<QLabel>(&window, "CurrentVersionLabel")->text(), QStringLiteral("APP_STRINGS_ZUR_UPGRADE_CURRENT_VERSION3.6.16.0002"));
        QVERIFY(Find<QLabel>(&window, "ExplanationLabel")->text().contains(QStringLiteral("\n")));
        // Not now and Cancel are one button under one object name; only its text depends on
        // offerCancel.
        auto* left = Find<ZDImageButton>(&window, "NotNowButton");
        QCOMPARE(left->text(), offerCancel ? QStringLiteral("APP_STRINGS_CASWB_CANCEL") : QStringLiteral("APP_STRINGS_ZUR_UPGRADE_NOT_NOW"));
        Find<QCheckBox>(&window, "DoNotShowAgainCheckBox")->setChecked(tick);
        (install ? Find<ZDImageButton>(&window, "InstallButton") : left)->click();
        QCOMPARE(seen, signalsSeen);
        QVERIFY(!window.isVisible());
        // The key exists exactly when the box was ticked, and that holds for installing as well as
        // for declining.
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("upgrade"), key).isValid(), tick);
        if (tick) {
            QCOMPARE(ZDSettingsReadValue(QStringLiteral("upgrade"), key).toInt(), 1);
            // The address has another path but the same host, so the stored opt-out still applies
            // to this window.
            ZDSoftwareUpdateWindow again(nullptr, QStringLiteral("3.6.17.0001"), QStringLiteral("https://portal.example/x"), true, false, false);
            // isHidden is asked because this window is never shown: isVisible would be false for a
            // box that was not hidden as well.
            QVERIFY(Find<QCheckBox>(&again, "DoNotShowAgainCheckBox")->isHidden());
            QCOMPARE(again.size(), QSize(400, 380));
        }
    }

    // An address without a host gives an empty host name, and the key then starts with the colon,
    // as in ":3.6.16.0002->9". The window is closed without a button, which must store the opt-out
    // too.
    void UpdatePromptWithoutHost()
    {
        ZDSoftwareUpdateWindow window(nullptr, QStringLiteral("9"), QStringLiteral("not a url"), false, false, false);
        QCOMPARE(window.GetPortalHost(), QString());
        Find<QCheckBox>(&window, "DoNotShowAgainCheckBox")->setChecked(true);
        window.show();
        window.close();
        QVERIFY(ZDSettingsHasValue(QStringLiteral("upgrade"), QStringLiteral(":3.6.16.0002->9")));
    }
};

// The application object must exist before a widget is made. qExec returns the number of failed
// tests, so the process exits with 0 only when they all pass.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ZDSettingsWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDSettingsWindowsTest.moc"

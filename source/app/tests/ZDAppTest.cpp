// The program's start-up rules without the program: the tray menu's layouts per feature mask,
// the language choice with the lrelease-built catalogues, and the single-instance channel
// against outside clients (Python's AF_UNIX socket).
#include <QAction>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include "source/app/ZDIPC.h"
#include "source/app/ZDLanguageLoader.h"
#include "source/app/ZDTrayMenu.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/testing/ZDTestHome.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

// The menu as text: entry names by key, "-" for a separator, "!" before a disabled entry and
// hidden entries left out.
QString Layout(const ZDTrayMenu& tray)
{
    QStringList entries;
    for (QAction* action : tray.Menu()->actions()) {
        if (action->isSeparator())
            entries << QStringLiteral("-");
        else if (action->isVisible())
            entries << (action->isEnabled() ? QString() : QStringLiteral("!")) + action->objectName().section(QLatin1Char('_'), -1);
    }
    return entries.join(QLatin1Char(' '));
}

// Sends bytes from Python's AF_UNIX socket and keeps it open for hold seconds.
bool PythonSend(const QString& path, const QByteArray& hex, double hold)
{
    const QString script = QStringLiteral(
        "import socket,sys,time\n"
        "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM)\n"
        "s.connect(sys.argv[1])\n"
        "s.sendall(bytes.fromhex(sys.argv[2]))\n"
        "time.sleep(float(sys.argv[3]))\n"
        "s.close()\n");
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), script, path, QString::fromLatin1(hex),
                                                         QString::number(hold)}) == 0;
}

}  // namespace

class ZDAppTest : public QObject
{
    Q_OBJECT

    ZDTestHome home;

private slots:
    void initTestCase() { QVERIFY(home.Enter()); }

    void init()
    {
        ZivraClientFakeReset();
        ZDGetSettings().clear();
    }

    // The three layouts per features mask (1 account menu, 4 login and contacts; 50 always).
    void TrayLayouts_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("checkForUpgrades");
        QTest::addColumn<QString>("online");
        QTest::addColumn<QString>("external");
        QTest::addColumn<QString>("offline");
        QTest::newRow("all") << 15 << 1
                             << "ACCOUNT - CONFIGURATION CONTACTS UPDATES - MEETING - LOGOUT - QUIT"
                             << "ACCOUNT - CONFIGURATION UPDATES - LOGOUT - QUIT"
                             << "CONFIGURATION - LOGIN - QUIT -";
        QTest::newRow("no account menu") << 4 << 1 << "CONFIGURATION CONTACTS - QUIT" << "CONFIGURATION - QUIT"
                                         << "CONFIGURATION - LOGIN - QUIT -";
        QTest::newRow("nothing") << 0 << 1 << "CONFIGURATION - QUIT" << "CONFIGURATION - QUIT" << "CONFIGURATION - QUIT";
        QTest::newRow("account only") << 1 << 1
                                      << "ACCOUNT - CONFIGURATION CONTACTS UPDATES - MEETING - LOGOUT - QUIT"
                                      << "ACCOUNT - CONFIGURATION UPDATES - LOGOUT - QUIT" << "CONFIGURATION - QUIT";
        QTest::newRow("updates hidden") << 15 << 0 << "ACCOUNT - CONFIGURATION CONTACTS - MEETING - LOGOUT - QUIT"
                                        << "ACCOUNT - CONFIGURATION - LOGOUT - QUIT" << "CONFIGURATION - LOGIN - QUIT -";
    }

    void TrayLayouts()
    {
        QFETCH(int, mask);
        QFETCH(int, checkForUpgrades);
        QFETCH(QString, online);
        QFETCH(QString, external);
        QFETCH(QString, offline);
        ZDCustomizationManager::SetEnabledFeatures(mask);
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"), checkForUpgrades);
        ZDTrayMenu tray(nullptr, nullptr);
        tray.ShowOnlineMenu();
        QCOMPARE(Layout(tray), online);
        QVERIFY(!tray.loginAction->isEnabled());
        tray.ShowExternalMenu();
        QCOMPARE(Layout(tray), external);
        tray.ShowOfflineMenu();
        QCOMPARE(Layout(tray), offline);
        QVERIFY(tray.loginAction->isEnabled());
        QCOMPARE(tray.quitAction->text(), QStringLiteral("APP_STRINGS_TIM_QUIT"));
    }

    // The language: a stored one wins; else the system locale's name, cut at "_" for the number
    // and stored as the number's code.
    void LanguageChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("quit");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("stored fr") << "fr" << "de_DE" << 4 << "Quitter" << "fr";
        QTest::newRow("pt_BR") << "" << "pt_BR" << 8 << "Sair" << "pt";
        QTest::newRow("zh_CN") << "" << "zh_CN" << 0 << "Quit" << "";
        QTest::newRow("en_US") << "" << "en_US" << 1 << "Quit" << "en";
    }

    void LanguageChoice()
    {
        QFETCH(QString, stored);
        QFETCH(QString, locale);
        QFETCH(int, language);
        QFETCH(QString, quit);
        QFETCH(QString, storedAfter);
        if (!stored.isEmpty())
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("language"), stored);
        bool wasStored = false;
        const QString code = ZDInitialLanguageCode(&wasStored, locale);
        QCOMPARE(wasStored, !stored.isEmpty());
        QCOMPARE(code, stored.isEmpty() ? locale : stored);
        QTranslator* translator = nullptr;
        const ZDLanguage result = ZDLoadLanguage(translator, code);
        if (!wasStored)
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("language"), ZDLanguageToCode(result));
        QCOMPARE(int(result), language);
        QCOMPARE(QCoreApplication::translate("QTZD", "APP_STRINGS_TIM_QUIT"), quit);
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("language")).toString(), storedAfter);
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }

    // A key the chosen language's catalogue lacks reads in English, never as the key itself.
    void MissingKeysReadInEnglish()
    {
        QTranslator* translator = nullptr;
        QCOMPARE(int(ZDLoadLanguage(translator, QStringLiteral("fr"))), 4);
        QCOMPARE(QCoreApplication::translate("QTZD", "APP_STRINGS_TIM_QUIT"), QStringLiteral("Quitter"));
        QCOMPARE(QCoreApplication::translate("QTZD", "APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_RAISE_HAND"),
                 QStringLiteral("Request permission to speak"));
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }

    // The share menus of the call window's toolbars read French in French (they read English
    // beneath it once, "Stop Viewing Share" among them).
    void CallWindowShareMenusReadFrench()
    {
        QTranslator* translator = nullptr;
        QCOMPARE(int(ZDLoadLanguage(translator, QStringLiteral("fr"))), 4);
        const struct
        {
            const char* key;
            const char* french;
        } rows[] = {
            {"APP_STRINGS_ZUR_CALL_MENU_SEE_NO_SHARES", "Ne plus voir le partage"},
            {"APP_STRINGS_ZUR_CALL_MENU_NO_SHARES_AVAILABLE", "Il n’y a aucun partage dans la conférence"},
            {"APP_STRINGS_MWBT_STOP_SHARING", "Arrêter le partage"},
            {"APP_STRINGS_ZUR_EXIT_SHARE_SCREEN_MODE", "Quitter le mode de partage d’écran"},
        };
        for (const auto& row : rows)
            QCOMPARE(QCoreApplication::translate("QTZD", row.key), QString::fromUtf8(row.french));
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }

    // The system locale is the environment's: LANG=pt_BR.UTF-8 makes the code pt_BR (checked in
    // a copy of this program started with it, since the locale is read once per process).
    void SystemLocaleFromLang()
    {
        if (qEnvironmentVariable("ZD_EXPECT_LOCALE") == QLatin1String("pt_BR")) {
            bool wasStored = true;
            QCOMPARE(ZDInitialLanguageCode(&wasStored), QStringLiteral("pt_BR"));
            return;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), QStringLiteral("pt_BR.UTF-8"));
        environment.remove(QStringLiteral("LC_ALL"));
        environment.remove(QStringLiteral("LC_MESSAGES"));
        environment.insert(QStringLiteral("ZD_EXPECT_LOCALE"), QStringLiteral("pt_BR"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("SystemLocaleFromLang")});
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
    }

    void LanguageCodes()
    {
        QCOMPARE(ZDLanguageFromCode(QStringLiteral("zh_cn")), ZD_LANGUAGE_ZH_CN);
        QCOMPARE(ZDLanguageFromCode(QStringLiteral("ZH_CN")), ZD_LANGUAGE_NONE);
        QCOMPARE(ZDLanguageToCode(19), QStringLiteral("nl"));
        QCOMPARE(ZDLanguageToCode(20), QString());
        QCOMPARE(ZDLanguageToCode(0), QString());
    }

    // The channel: the exact 14 bytes of "HOWDY" give one message; 1 byte, a wild length or a
    // silent peer give none and never hold the thread; the socket folder without
    // XDG_RUNTIME_DIR is private. (A second instance's hand-over runs in the program's test.)
    void SingleInstanceChannel()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("QTZD-IPC-SERVER"));
        QObject owner;
        ZDIPCServer server(path, &owner);
        QVERIFY(!server.IsAlreadyRunning());
        server.SetSilenceLimit(300);
        QSignalSpy messages(&server, &ZDIPCServer::messageReceived);

        QVERIFY(PythonSend(path, "0000000a0048004f0057004400" "59", 0));
        QTRY_COMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("HOWDY"));
        QVERIFY(PythonSend(path, "00", 0.1));
        QVERIFY(PythonSend(path, "7fffffff0041", 0.1));
        QTest::qWait(100);
        QCOMPARE(messages.count(), 1);

        // A silent peer stays connected while another hands over at once; the silent one is
        // dropped after the limit.
        QLocalSocket silent;
        silent.connectToServer(path);
        QVERIFY(silent.waitForConnected(1000));
        QVERIFY(PythonSend(path, "0000000a0048004f00570044" "0059", 0));
        QTRY_COMPARE(messages.count(), 2);
        QTRY_COMPARE(silent.state(), QLocalSocket::UnconnectedState);

        qputenv("XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("missing")).toLocal8Bit());
        const QString missing = ZDIPCSocketPath(QStringLiteral("QTZD-IPC-SERVER"));
        qunsetenv("XDG_RUNTIME_DIR");
        const QString fallback = ZDIPCSocketPath(QStringLiteral("QTZD-IPC-SERVER"));
        QCOMPARE(missing, fallback);
        QVERIFY(!fallback.isEmpty());
        QFileInfo folder(QFileInfo(fallback).absolutePath());
        QCOMPARE(int(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                             QFile::WriteOther | QFile::ExeOther)),
                 0);
    }
};

QTEST_MAIN(ZDAppTest)
#include "ZDAppTest.moc"

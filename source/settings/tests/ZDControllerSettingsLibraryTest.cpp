// The one-time web-proxy password ("Temp WBPP" of the settings file, handed over by the
// customization step) through the settings controller and the bridge into the real client
// library's configuration: the library hands it back in its configuration record, and no file
// under the test's home (the library's and the program's logs, the stored configuration) holds
// it as written, in hexadecimal or in base64. The log filter window's filter changing what the
// library's file log holds. The developer dialog against the real library: log
// confidentiality switched on through it, and its Crash button in a child process with the
// library started (its crash handler installed): a crash report and a non-zero end.
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cstring>

#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/settings/ZDControllerSettings.h"
#include "source/settings/ZDConfigureLogStringWindow.h"
#include "source/settings/ZDDevSettings.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDProgramArguments.h"

namespace {

// Stands for the controller: takes the answers the settings controller makes.
class ControllerDouble : public QObject
{
    Q_OBJECT

public:
    QList<ZDRequestResponse*> answers;
    ~ControllerDouble() override { qDeleteAll(answers); }

public slots:
    void OnPlugInResponse(ZDRequestResponse* response) { answers.append(response); }
};

// The web-proxy password of the library's configuration record; the record's copy wiped.
QString LibraryWebProxyPassword()
{
    auto* record = new ZivraClientRequestConfiguration;
    std::memset(record, 0, sizeof *record);
    QString password;
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, record, sizeof *record) == 0)
        password = QString::fromUtf8(record->webProxyPassword, int(strnlen(record->webProxyPassword, sizeof record->webProxyPassword)));
    volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(record);
    for (size_t i = 0; i < sizeof *record; ++i)
        bytes[i] = 0;
    delete record;
    return password;
}

}  // namespace

class ZDControllerSettingsLibraryTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("ZIVRA_HELPER_PORT", "0");
        qRegisterMetaType<ZDRequestResponse*>("ZDRequestResponse*");
    }

    void OneTimeProxyPasswordReachesTheLibrary()
    {
        const QString secret = QStringLiteral("T3mp WBPP-s\u00e9cret");
        std::atomic<int> started{0};
        ZDZivraClientPlugIn::SetOutObserver([&](bool isPrivate, uint32_t event, const void*, uint32_t) {
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED)
                started.fetch_add(1);
        });
        {
            ZDZivraClientPlugIn bridge;
            QTRY_COMPARE_WITH_TIMEOUT(started.load(), 1, 60000);
            QVERIFY(LibraryWebProxyPassword() != secret);
            ControllerDouble controller;
            ZDControllerSettings settings(&controller);
            // As the controller forwards a settings request: onto the bridge's thread.
            connect(
                &settings, &ZDControllerSettings::SendRequest, this,
                [&bridge](ZDRequestResponse* request) {
                    QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
                },
                Qt::DirectConnection);
            settings.ApplyOneTimeSettings(false, secret, -1);
            // The single-field update answers nothing: the library's record shows it arrived.
            QTRY_COMPARE_WITH_TIMEOUT(LibraryWebProxyPassword(), secret, 20000);
        }  // the bridge stops the library: its logs are complete
        ZDZivraClientPlugIn::SetOutObserver(nullptr);

        const QByteArray bytes = secret.toUtf8();
        const QList<QByteArray> forms = {bytes, bytes.toHex(), bytes.toHex().toUpper(), bytes.toBase64()};
        int files = 0;
        for (QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            QFile file(it.next());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            const QByteArray content = file.readAll();
            for (const QByteArray& form : forms)
                QVERIFY2(!content.contains(form), qPrintable(file.fileName()));
            ++files;
        }
        QVERIFY2(files > 0, "the library wrote no log or settings file to search");
    }

    // The log filter window's OK through the bridge into the library: "+debug@AppGui" makes the
    // GUI's debug lines appear in the library's log file, "-info@AppGui" drops its information
    // lines (a warning logged after one shows it would have been written by then).
    void LogFilterChangesTheFileLog()
    {
        std::atomic<int> started{0};
        ZDZivraClientPlugIn::SetOutObserver([&](bool isPrivate, uint32_t event, const void*, uint32_t) {
            if (!isPrivate && event == ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED)
                started.fetch_add(1);
        });
        ZDZivraClientPlugIn bridge;
        QTRY_COMPARE_WITH_TIMEOUT(started.load(), 1, 60000);
        ZDConfigureLogStringWindow window(nullptr, nullptr);
        connect(&window, &ZDConfigureLogStringWindow::SendRequest, this, [&bridge](ZDRequestResponse* request) {
            QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
        });
        auto logText = [this] {
            QByteArray text;
            for (QDirIterator it(home.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly))
                    text += file.readAll();
            }
            return text;
        };
        auto apply = [&](const char* filter) {
            window.show();
            window.findChild<QLineEdit*>(QStringLiteral("LogStringEdit"))->setText(QLatin1String(filter));
            window.findChild<QPushButton*>(QStringLiteral("ConfigLogStringApplyButton"))->click();
            QVERIFY(!window.isVisible());
            const QByteArray applied = QByteArray("setting log levels and categories to ") + filter;
            QTRY_VERIFY_WITH_TIMEOUT(logText().contains(applied), 10000);
        };
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("debug line before the filter"));
        apply("+debug@AppGui");
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("debug line after the filter"));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("debug line after the filter"), 1000);
        QVERIFY(!logText().contains("debug line before the filter"));
        apply("-info@AppGui");
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("information line after the filter"));
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("warning line after the filter"));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("warning line after the filter"), 1000);
        QVERIFY(!logText().contains("information line after the filter"));
        // Texts the library cannot read are refused one by one and change nothing.
        const QString hostile[] = {QString(10000, QLatin1Char('x')), QStringLiteral("x") + QChar(0) + QStringLiteral("info"),
                                   QStringLiteral("d\u00e9bug@Kem\u20ac"), QStringLiteral("info@NoSuchCategory")};
        for (const QString& text : hostile) {
            const int refused = logText().count("bad log level/category string!");
            window.show();
            window.findChild<QLineEdit*>(QStringLiteral("LogStringEdit"))->setText(text);
            window.findChild<QPushButton*>(QStringLiteral("ConfigLogStringApplyButton"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(logText().count("bad log level/category string!") > refused, 10000);
        }
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("information line after the refusals"));
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("warning line after the refusals"));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("warning line after the refusals"), 1000);
        QVERIFY(!logText().contains("information line after the refusals"));
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
    }

    // Confidentiality ticked and OK: the library's log obfuscation is on (before the library is
    // initialised the call changes nothing); unticked: off again.
    void DevSettingsConfidentiality()
    {
        ZDDevSettings dialog(nullptr, nullptr);
        dialog.findChild<QLineEdit*>(QStringLiteral("lineEditEnter"))->setText(QLatin1String(ZDDevSettings::DefaultAccessCode()));
        dialog.OnChangeMode();
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxConfidentiality"));
        box->setChecked(true);
        dialog.OnApply();
        QVERIFY(!ZivraClientGetLogObfuscation());
        const QByteArray folder = home.filePath(QStringLiteral("logs")).toUtf8();
        QDir().mkpath(QString::fromUtf8(folder));
        ZivraClientLogSettings log{};
        log.dataDirectory = folder.constData();
        QVERIFY(ZivraClientInitialize(nullptr, nullptr, &log));
        dialog.OnApply();
        QVERIFY(ZivraClientGetLogObfuscation());
        ZDDevSettings again(nullptr, nullptr);
        again.findChild<QLineEdit*>(QStringLiteral("lineEditEnter"))->setText(QLatin1String(ZDDevSettings::DefaultAccessCode()));
        again.OnChangeMode();
        QVERIFY(again.findChild<QCheckBox*>(QStringLiteral("checkBoxConfidentiality"))->isChecked());
        box->setChecked(false);
        dialog.OnApply();
        QVERIFY(!ZivraClientGetLogObfuscation());
        ZivraClientUninitialize();
    }

    void DevSettingsCrashLeavesAReport()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-child"), folder.path()});
        QVERIFY(child.waitForFinished(120000));
        // Ended by the fault: by the signal, or by the sanitizer's report of it (which the
        // handler hands the signal on to).
        const QByteArray said = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || (child.exitCode() != 0 && said.contains("SEGV")), said.constData());
        QStringList reports;
        for (QDirIterator it(folder.path(), {QStringLiteral("*Exception_*.log")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            reports << it.next();
        QVERIFY2(reports.size() == 1, said.constData());
        QVERIFY(QFileInfo(reports[0]).size() > 0);
    }
};

namespace {

// The child of DevSettingsCrashLeavesAReport: the library started (its crash handler with it),
// then the dialog's Crash button.
int CrashChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    ZivraClientLogSettings log{};
    log.dataDirectory = argv[2];
    if (!ZivraClientStart(nullptr, nullptr, &log, 0, nullptr, nullptr, nullptr, false))
        return 3;
    ZDDevSettings dialog(nullptr, nullptr);
    dialog.OnCrash();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    ZDKeepProgramArguments(1, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--crash-child") == 0)
        return CrashChild(argc, argv);
    QApplication app(argc, argv);
    ZDControllerSettingsLibraryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDControllerSettingsLibraryTest.moc"

// The embedded browser of the SAML sign-in, against real servers: a page served by Python's
// http.server loads and shows its title; with the network configuration's proxy on it loads
// through tinyproxy, whose log holds the address; a page of `openssl s_server` with a
// self-signed certificate does not load and the error is logged. The test runs in a network
// namespace of its own with a second address on the loopback device (the browser sends loopback
// addresses past any proxy); screenshots go to artefacts/ of this folder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest>
#include <memory>

#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/controller/ZDController.h"
#include "source/controller/ZDSamlBrowser.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/testing/ZDTestHome.h"
#include "source/widgets/ZDMessageBox.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

// The address pages are served on: not a loopback address, so the browser uses the proxy.
const char* kHost = "10.77.9.9";

quint16 FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QString::fromLatin1(kHost)), 0))
        return 0;
    return probe.serverPort();
}

bool ToolPresent(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

QStringList LogLines()
{
    QStringList lines;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG)
            lines << QString::fromUtf8(reinterpret_cast<const char*>(record.bytes.data()), int(record.bytes.size()));
    return lines;
}

// A server process that is killed with the test case.
struct Server
{
    QProcess process;
    ~Server()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// Waits until something accepts connections on the port.
bool WaitForListener(quint16 port)
{
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QString::fromLatin1(kHost), port);
        if (socket.waitForConnected(500))
            return true;
        QTest::qWait(50);
    }
    return false;
}

}  // namespace

class ZDSamlBrowserTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    QString artefacts;
    std::unique_ptr<ZDController> controller;

    // Serves the folder's index.html over HTTP; returns the port, 0 on failure.
    quint16 StartHttpServer(Server& server)
    {
        const quint16 port = FreePort();
        server.process.setWorkingDirectory(folder.path());
        server.process.start(QStringLiteral("python3"),
                             {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                              QStringLiteral("--bind"), QString::fromLatin1(kHost)});
        return port && WaitForListener(port) ? port : 0;
    }

    void SetSamlAddress(const QString& address)
    {
        ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"), QStringLiteral("SAML"));
        ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("SAMLAuthenticationUrl"), address);
    }

    // Shows the sign-in page and waits for its end; returns whether it loaded.
    bool ShowAndWait(const QString& shot)
    {
        controller->ShowLoginWindow(nullptr, true);
        auto* view = qobject_cast<QWebEngineView*>(controller->GetSamlWindow());
        if (!view)
            return false;
        QSignalSpy finished(view, &QWebEngineView::loadFinished);
        if (!finished.wait(60000))
            return false;
        QTest::qWait(200);
        view->grab().save(artefacts + QLatin1Char('/') + shot + QStringLiteral(".png"));
        return finished.first().first().toBool();
    }

    ZDTestHome home;

private slots:
    void initTestCase()
    {
        // The settings go to the test's own folder, never the user's.
        QVERIFY(home.Enter());
        // Run as root: the browser's own sandbox needs a user that is not.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // The browser's module sits beside the program, not beside this test.
        ZDSamlBrowserSetModulePath(QStringLiteral(ZD_SAML_BROWSER_MODULE));
        if (QNetworkInterface::allAddresses().indexOf(QHostAddress(QString::fromLatin1(kHost))) < 0)
            QSKIP("the test's address is missing: it runs in the namespace its ctest command makes");
        QVERIFY(folder.isValid());
        QFile page(folder.filePath(QStringLiteral("index.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<html><head><title>Zivra Portal Sign In</title></head><body><h1>Sign in</h1></body></html>");
        page.close();
        artefacts = QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts");
        QDir().mkpath(artefacts);
    }

    void init()
    {
        ZivraClientFakeReset();
        ZDGetSettings().clear();
        ZDCustomizationManager::SetEnabledFeatures(15);
        controller.reset(new ZDController(nullptr));
    }

    void cleanup()
    {
        controller.reset();
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }

    // Before any case loads the browser's module (it stays loaded): without it, the sign-in
    // says so on screen and no window is left half made.
    void MissingBrowserSaysSoOnScreen()
    {
        // The box is modal: answered as soon as it is up, its text kept.
        QStringList boxes;
        QTimer closer;
        closer.setInterval(5);
        connect(&closer, &QTimer::timeout, this, [&boxes] {
            if (auto* box = qobject_cast<ZDMessageBox*>(QApplication::activeModalWidget())) {
                boxes.append(box->GetText());
                box->OnClickOk();
            }
        });
        closer.start();
        ZDSamlBrowserSetModulePath(QDir(artefacts).filePath(QStringLiteral("no-such-module")));
        SetSamlAddress(QStringLiteral("http://%1:1/index.html").arg(QString::fromLatin1(kHost)));
        controller->ShowLoginWindow(nullptr, true);
        ZDSamlBrowserSetModulePath(QStringLiteral(ZD_SAML_BROWSER_MODULE));
        QVERIFY(!controller->GetSamlWindow());
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 10000);
        QCOMPARE(boxes.first(), ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_SAML_BROWSER_MISSING"));
    }

    void PageLoadsAndShowsItsTitle()
    {
        Server http;
        const quint16 port = StartHttpServer(http);
        QVERIFY(port);
        SetSamlAddress(QStringLiteral("http://%1:%2/index.html").arg(QString::fromLatin1(kHost)).arg(port));
        QVERIFY(ShowAndWait(QStringLiteral("saml-page")));
        QCOMPARE(controller->GetSamlWindow()->property("title").toString(), QStringLiteral("Zivra Portal Sign In"));
        QVERIFY(controller->GetSamlWindow()->isVisible());
        // Shown again without force: the same window; closing it forgets it.
        QWidget* first = controller->GetSamlWindow();
        controller->ShowSamlWindow(ZDCustomizationManagerDefs::ZD_SAML_URL_LOGIN, false);
        QCOMPARE(controller->GetSamlWindow(), first);
        controller->HideLoginWindow();
        QVERIFY(!controller->GetSamlWindow());
    }

    // Whoever stands in the path cannot read the typed credentials: an unverifiable certificate
    // stops the page.
    void SelfSignedCertificateStopsThePage()
    {
        if (!ToolPresent(QStringLiteral("openssl")))
            QSKIP("openssl is not installed");
        const QString key = folder.filePath(QStringLiteral("key.pem")), cert = folder.filePath(QStringLiteral("cert.pem"));
        QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                                    QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(QString::fromLatin1(kHost)),
                                    QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert}),
                 0);
        const quint16 port = FreePort();
        Server tls;
        tls.process.setWorkingDirectory(folder.path());
        tls.process.start(QStringLiteral("openssl"), {QStringLiteral("s_server"), QStringLiteral("-accept"),
                                                      QStringLiteral("%1:%2").arg(QString::fromLatin1(kHost)).arg(port),
                                                      QStringLiteral("-cert"), cert, QStringLiteral("-key"), key,
                                                      QStringLiteral("-WWW"), QStringLiteral("-quiet")});
        QVERIFY(WaitForListener(port));
        const QString address = QStringLiteral("https://%1:%2/index.html").arg(QString::fromLatin1(kHost)).arg(port);
        SetSamlAddress(address);
        QVERIFY(!ShowAndWait(QStringLiteral("saml-self-signed-refused")));
        QVERIFY(controller->GetSamlWindow()->property("title").toString() != QStringLiteral("Zivra Portal Sign In"));
        QVERIFY2(!LogLines().filter(QStringLiteral("****SSl error****")).filter(address).isEmpty(),
                 qPrintable(LogLines().join(QLatin1Char('\n'))));
    }

    // Run in a process of its own (its ctest entry names it): the browser takes the application's
    // proxy when its first page is made and keeps it for the rest of the process.
    void PageThroughTheConfiguredProxy()
    {
        if (!ToolPresent(QStringLiteral("tinyproxy")))
            QSKIP("tinyproxy is not installed");
        Server http;
        const quint16 port = StartHttpServer(http);
        QVERIFY(port);
        const quint16 proxyPort = FreePort();
        const QString log = folder.filePath(QStringLiteral("tinyproxy.log"));
        QFile conf(folder.filePath(QStringLiteral("tinyproxy.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("Port %1\nListen %2\nTimeout 30\nLogFile \"%3\"\nLogLevel Info\nMaxClients 20\nAllow %2\n")
                       .arg(proxyPort)
                       .arg(QString::fromLatin1(kHost), log)
                       .toUtf8());
        conf.close();
        Server proxy;
        proxy.process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), conf.fileName()});
        QVERIFY(WaitForListener(proxyPort));

        // The network configuration's answer turns the proxy on, as at start-up.
        auto* network = new ZDRequestResponseGetOrUpdateConfiguration;
        network->operation = 1;
        network->owner = controller.get();
        network->useProxyServer = true;
        network->proxyServerAddress = QString::fromLatin1(kHost);
        network->proxyServerPort = proxyPort;
        emit controller->GetBridge()->SendPlugInResponse(network);
        QTRY_VERIFY(controller->IsWebProxyEnabled());

        const QString address = QStringLiteral("http://%1:%2/index.html").arg(QString::fromLatin1(kHost)).arg(port);
        SetSamlAddress(address);
        QVERIFY(ShowAndWait(QStringLiteral("saml-through-proxy")));
        QCOMPARE(controller->GetSamlWindow()->property("title").toString(), QStringLiteral("Zivra Portal Sign In"));
        QFile proxyLog(log);
        QVERIFY(proxyLog.open(QIODevice::ReadOnly));
        QVERIFY2(proxyLog.readAll().contains(address.toUtf8()), "the page did not go through the proxy");
        QVERIFY(LogLines().filter(QStringLiteral("Proxy settings enabled for SAML window")).size() == 1);
    }
};

QTEST_MAIN(ZDSamlBrowserTest)
#include "ZDSamlBrowserTest.moc"

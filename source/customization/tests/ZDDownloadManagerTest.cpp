// The download manager against real servers on 127.0.0.1: a Python HTTP peer and three
// `openssl s_server` (a certificate of the test's CA, which the process's default TLS
// configuration trusts; one of an unknown CA; an expired one). Each batch ends with one signal.
// The TLS servers run in -HTTP mode, each file a whole answer with its length: in -WWW mode the
// server ends its answer with a TLS close that Qt does not take for the end of the body, so no
// reply would ever finish.
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "source/customization/ZDDownloadManager.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

namespace {

bool g_privateMounts = false;

// Runs before any thread exists: a mount namespace of the test's own, so that it may mount a
// tiny tmpfs that nobody else sees and that goes with the process.
void EnterPrivateMountNamespace()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0)
        return;
    g_privateMounts = mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

const char* const kLogos[] = {"logoImage.png", "logo80x80.png", "logo40x40.png", "logo32x32.png", "aboutLogo80x80.png"};

QStringList LoggedTexts()
{
    QStringList texts;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG)
            texts << QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end())).section(QLatin1Char('\t'), 0, 0);
    return texts;
}

struct Batch
{
    int complete = 0;
    int incomplete = 0;
    int failed = 0;
    int succeeded = 0;
};

}  // namespace

class ZDDownloadManagerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QString served;     // what the servers hand out
    QString servedTls;  // the same files as whole HTTP answers
    QProcess http;
    QProcess tlsGood, tlsUnknownCa, tlsExpired;
    quint16 httpPort = 0, goodPort = 0, unknownPort = 0, expiredPort = 0;

    bool Run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setWorkingDirectory(work.path());
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            qWarning() << program << arguments << process.readAllStandardError();
            return false;
        }
        return true;
    }

    // Starts a server and reads the port it printed.
    static quint16 StartServer(QProcess& server, const QString& program, const QStringList& arguments, const QString& folder,
                               const QRegularExpression& portLine)
    {
        server.setWorkingDirectory(folder);
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(program, arguments);
        if (!server.waitForStarted(10000))
            return 0;
        QByteArray seen;
        while (server.waitForReadyRead(10000)) {
            seen += server.readAll();
            const QRegularExpressionMatch match = portLine.match(QString::fromLatin1(seen));
            if (match.hasMatch())
                return quint16(match.captured(1).toUInt());
        }
        qWarning() << program << seen;
        return 0;
    }

    static void Stop(QProcess& server)
    {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(10000);
        }
    }

    // One batch into the folder; waits for its end signal and checks that exactly one came.
    Batch Download(const QString& folder, const QStringList& urls, bool allowPlainHttp = true)
    {
        ZDDownloadManager manager;
        manager.downloadFolder = folder;
        manager.allowPlainHttp = allowPlainHttp;
        QSignalSpy complete(&manager, &ZDDownloadManager::DownloadComplete);
        QSignalSpy incomplete(&manager, &ZDDownloadManager::DownloadIncomplete);
        Batch batch;
        auto counts = [&batch](ZDDownloadManagerRequest* request) {
            batch.failed = request->numFailed;
            batch.succeeded = request->numSucceeded;
        };
        connect(&manager, &ZDDownloadManager::DownloadComplete, this, counts);
        connect(&manager, &ZDDownloadManager::DownloadIncomplete, this, counts);
        ZDDownloadManagerRequest request;
        for (const QString& url : urls)
            request.AddFile(url);
        manager.StartDownload(request);
        QEventLoop wait;  // the owner's bound on the wait
        connect(&manager, &ZDDownloadManager::DownloadComplete, &wait, &QEventLoop::quit);
        connect(&manager, &ZDDownloadManager::DownloadIncomplete, &wait, &QEventLoop::quit);
        QTimer::singleShot(20000, &wait, &QEventLoop::quit);
        wait.exec();
        QCoreApplication::processEvents();  // whatever was still queued (a second end signal would be)
        batch.complete = int(complete.count());
        batch.incomplete = int(incomplete.count());
        return batch;
    }

    QString Http(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(httpPort).arg(path); }
    static QString Https(quint16 port, const QString& path) { return QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(path); }

    QString NewFolder(const QString& name)
    {
        const QString folder = work.filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        return folder;
    }

    bool SameBytes(const QString& a, const QString& b) { return Run(QStringLiteral("cmp"), {a, b}); }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        served = work.filePath(QStringLiteral("served"));
        QVERIFY(QDir().mkpath(served));
        // Five logos of noise (so that no byte pattern hides a mix-up), an image too big for a tiny
        // disk and a PNG under a JPEG's name.
        for (int i = 0; i < 5; ++i) {
            QImage image(40 + 30 * i, 30 + 20 * i, QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    image.setPixel(x, y, QRandomGenerator::global()->generate());
            QVERIFY(image.save(served + QLatin1Char('/') + QLatin1String(kLogos[i]), "PNG"));
        }
        QImage big(300, 300, QImage::Format_ARGB32);
        for (int y = 0; y < big.height(); ++y)
            for (int x = 0; x < big.width(); ++x)
                big.setPixel(x, y, QRandomGenerator::global()->generate());
        QVERIFY(big.save(served + QStringLiteral("/big.png"), "PNG"));
        QVERIFY(QFileInfo(served + QStringLiteral("/big.png")).size() > 64 * 1024);
        QVERIFY(QFile::copy(served + QLatin1Char('/') + QLatin1String(kLogos[3]), served + QStringLiteral("/png.jpg")));
        servedTls = work.filePath(QStringLiteral("served-tls"));
        QVERIFY(QDir().mkpath(servedTls));
        for (const QString& name : QDir(served).entryList(QDir::Files)) {
            QFile in(served + QLatin1Char('/') + name), out(servedTls + QLatin1Char('/') + name);
            QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
            const QByteArray body = in.readAll();
            out.write("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\n\r\n" + body);
        }

        // A CA the process trusts, a server certificate it signed, one signed by an unknown CA
        // and one already expired.
        const QString ec = QStringLiteral("ec");
        const QStringList newKey{QStringLiteral("-newkey"), ec, QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                                 QStringLiteral("-nodes")};
        QFile ext(work.filePath(QStringLiteral("ext")));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
        ext.close();
        for (const char* ca : {"ca", "otherca"})
            QVERIFY(Run(QStringLiteral("openssl"), QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey +
                                                       QStringList{QStringLiteral("-keyout"), QStringLiteral("%1.key").arg(ca),
                                                                   QStringLiteral("-out"), QStringLiteral("%1.pem").arg(ca),
                                                                   QStringLiteral("-subj"), QStringLiteral("/CN=Test %1").arg(ca),
                                                                   QStringLiteral("-days"), QStringLiteral("2")}));
        QVERIFY(Run(QStringLiteral("openssl"), QStringList{QStringLiteral("req")} + newKey +
                                                   QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                                               QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}));
        const struct
        {
            const char* out;
            const char* ca;
            const char* days;
        } certs[] = {{"good.pem", "ca", "2"}, {"unknown.pem", "otherca", "2"}, {"expired.pem", "ca", "-1"}};
        for (const auto& cert : certs)
            QVERIFY(Run(QStringLiteral("openssl"),
                        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                         QStringLiteral("-CA"), QStringLiteral("%1.pem").arg(cert.ca), QStringLiteral("-CAkey"),
                         QStringLiteral("%1.key").arg(cert.ca), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                         QLatin1String(cert.days), QStringLiteral("-extfile"), QStringLiteral("ext"), QStringLiteral("-out"),
                         QLatin1String(cert.out)}));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(work.filePath(QStringLiteral("ca.pem"))));
        QSslConfiguration::setDefaultConfiguration(tls);

        const QRegularExpression httpLine(QStringLiteral("PORT (\\d+)"));
        httpPort = StartServer(http, QStringLiteral("python3"),
                               {QStringLiteral("-u"), QString::fromUtf8(ZD_DOWNLOAD_PEER), served}, served, httpLine);
        QVERIFY(httpPort != 0);
        const QRegularExpression tlsLine(QStringLiteral("ACCEPT 127\\.0\\.0\\.1:(\\d+)"));
        QProcess* servers[] = {&tlsGood, &tlsUnknownCa, &tlsExpired};
        quint16* ports[] = {&goodPort, &unknownPort, &expiredPort};
        for (int i = 0; i < 3; ++i) {
            *ports[i] = StartServer(*servers[i], QStringLiteral("openssl"),
                                    {QStringLiteral("s_server"), QStringLiteral("-HTTP"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:0"),
                                     QStringLiteral("-cert"), work.filePath(QLatin1String(certs[i].out)), QStringLiteral("-key"),
                                     work.filePath(QStringLiteral("server.key"))},
                                    servedTls, tlsLine);
            QVERIFY(*ports[i] != 0);
        }
    }

    void cleanupTestCase()
    {
        for (QProcess* server : {&http, &tlsGood, &tlsUnknownCa, &tlsExpired})
            Stop(*server);
    }

    void init() { ZivraClientFakeReset(); }

    // Five logos over each transport arrive byte for byte; the batch ends complete, once.
    void FiveLogosArriveWhole_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void FiveLogosArriveWhole()
    {
        QFETCH(bool, tls);
        const QString folder = NewFolder(QStringLiteral("logos"));
        QStringList urls;
        for (const char* logo : kLogos)
            urls << (tls ? Https(goodPort, QLatin1String(logo)) : Http(QLatin1String(logo)));
        const Batch batch = Download(folder, urls);
        QCOMPARE(batch.complete, 1);
        QCOMPARE(batch.incomplete, 0);
        QCOMPARE(batch.succeeded, 5);
        QCOMPARE(batch.failed, 0);
        for (const char* logo : kLogos)
            QVERIFY2(SameBytes(served + QLatin1Char('/') + QLatin1String(logo), folder + QLatin1Char('/') + QLatin1String(logo)), logo);
    }

    // One failing file among good ones: the batch ends incomplete, once; the failed file leaves
    // nothing behind and the others are saved.
    void OneFailureKeepsTheOthers_data()
    {
        QTest::addColumn<QString>("bad");
        QTest::addColumn<QString>("name");
        QTest::newRow("404") << Http(QStringLiteral("missing.png")) << "missing.png";
        QTest::newRow("closed mid-body") << Http(QStringLiteral("truncated/cut.png")) << "cut.png";
        QTest::newRow("unknown CA") << Https(unknownPort, QStringLiteral("logo40x40.png")) << "logo40x40.png";
        QTest::newRow("expired") << Https(expiredPort, QStringLiteral("logo40x40.png")) << "logo40x40.png";
    }

    void OneFailureKeepsTheOthers()
    {
        QFETCH(QString, bad);
        QFETCH(QString, name);
        const QString folder = NewFolder(QStringLiteral("mixed"));
        const Batch batch = Download(folder, {Http(QStringLiteral("logo80x80.png")), bad, Https(goodPort, QStringLiteral("logo32x32.png"))});
        QCOMPARE(batch.complete, 0);
        QCOMPARE(batch.incomplete, 1);
        QCOMPARE(batch.failed, 1);
        QCOMPARE(batch.succeeded, 2);
        QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"logo32x32.png", "logo80x80.png"}));
        QVERIFY(!QFile::exists(folder + QLatin1Char('/') + name));
    }

    // Every file failing still ends the batch once; two addresses with the same last segment
    // share one file (whichever finished last); without a folder, files land in the current one.
    void BatchShapes()
    {
        const QString folder = NewFolder(QStringLiteral("shapes"));
        Batch batch = Download(folder, {Http(QStringLiteral("missing.png")), Https(expiredPort, QStringLiteral("logo32x32.png"))});
        QCOMPARE(batch.incomplete, 1);
        QCOMPARE(batch.failed, 2);
        QCOMPARE(batch.succeeded, 0);
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());

        batch = Download(folder, {Http(QStringLiteral("logo32x32.png")), Https(goodPort, QStringLiteral("logo32x32.png"))});
        QCOMPARE(batch.complete, 1);
        QCOMPARE(batch.succeeded, 2);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"logo32x32.png"});
        QVERIFY(SameBytes(served + QStringLiteral("/logo32x32.png"), folder + QStringLiteral("/logo32x32.png")));

        const QString before = QDir::currentPath();
        const QString current = NewFolder(QStringLiteral("current"));
        QVERIFY(QDir::setCurrent(current));
        batch = Download(QString(), {Http(QStringLiteral("logo40x40.png"))});
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(batch.complete, 1);
        QVERIFY(SameBytes(served + QStringLiteral("/logo40x40.png"), current + QStringLiteral("/logo40x40.png")));
    }

    // The redirect's own answer is what the batch gets; its target is never asked for.
    void RedirectIsNotFollowed()
    {
        const QString folder = NewFolder(QStringLiteral("redirect"));
        QFile::remove(work.filePath(QStringLiteral("requests.log")));
        const Batch batch = Download(folder, {Http(QStringLiteral("redirect/logoImage.png"))});
        QCOMPARE(batch.incomplete + batch.complete, 1);
        QFile log(work.filePath(QStringLiteral("requests.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("/redirect/logoImage.png\n"));
        QFile saved(folder + QStringLiteral("/logoImage.png"));
        if (saved.open(QIODevice::ReadOnly))
            QCOMPARE(saved.readAll(), QByteArray("moved"));
    }

    // Addresses whose last segment is no plain name fail that file and write nothing outside the
    // folder (nor in it).
    void HostileAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("dot-dot") << Http(QStringLiteral("echo/a/.."));
        QTest::newRow("dot") << Http(QStringLiteral("echo/a/."));
        QTest::newRow("encoded slashes") << Http(QStringLiteral("echo/..%2F..%2Fescape.png"));
        QTest::newRow("encoded dot-dot") << Http(QStringLiteral("echo/%2E%2E"));
        QTest::newRow("encoded NUL") << Http(QStringLiteral("echo/a%00b"));
        QTest::newRow("empty last segment") << Http(QStringLiteral("echo/dir/"));
        QTest::newRow("10000 characters") << Http(QStringLiteral("echo/") + QString(10000, QLatin1Char('a')));
        QTest::newRow("no slash") << QStringLiteral("logo.png");
    }

    void HostileAddresses()
    {
        QFETCH(QString, url);
        const QString parent = NewFolder(QStringLiteral("hostile"));
        const QString folder = parent + QStringLiteral("/in/deep");
        QVERIFY(QDir().mkpath(folder));
        const Batch batch = Download(folder, {url, Http(QStringLiteral("logo32x32.png"))});
        QCOMPARE(batch.incomplete, 1);
        QCOMPARE(batch.failed, 1);
        QCOMPARE(batch.succeeded, 1);
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"in"});
        QCOMPARE(QDir(parent + QStringLiteral("/in")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"deep"});
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"logo32x32.png"});
        QVERIFY(QDir(served).entryList(QDir::Files).size() == 7);
    }

    // Branding comes from an address outside the program's control: a body that is no image of
    // the kind its name says, or one larger than the limit (announced or not), fails that file
    // and leaves nothing behind.
    void BodiesThatAreNoLogo_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("an HTML page") << Http(QStringLiteral("echo/logoImage.png")) << "logoImage.png";
        QTest::newRow("a PNG under a JPEG's name") << Http(QStringLiteral("png.jpg")) << "png.jpg";
        QTest::newRow("no image name") << Http(QStringLiteral("echo/branding.txt")) << "branding.txt";
        QTest::newRow("an endless body") << Http(QStringLiteral("huge/logo80x80.png")) << "logo80x80.png";
        QTest::newRow("cut short") << Http(QStringLiteral("truncated/cut.png")) << "cut.png";
    }

    void BodiesThatAreNoLogo()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        const QString folder = NewFolder(QStringLiteral("nologo"));
        const Batch batch = Download(folder, {url, Http(QStringLiteral("logo32x32.png"))});
        QCOMPARE(batch.incomplete, 1);
        QCOMPARE(batch.failed, 1);
        QCOMPARE(batch.succeeded, 1);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"logo32x32.png"});
    }

    // Unless the portal itself is plain http, an "http:" address is fetched over https: from a TLS
    // server it arrives, from a plain one it does not.
    void PlainHttpGoesOverHttps()
    {
        const QString folder = NewFolder(QStringLiteral("upgraded"));
        const Batch batch = Download(folder,
                                     {QStringLiteral("http://127.0.0.1:%1/logo32x32.png").arg(goodPort), Http(QStringLiteral("logo40x40.png"))},
                                     false);
        QCOMPARE(batch.incomplete, 1);
        QCOMPARE(batch.failed, 1);
        QCOMPARE(batch.succeeded, 1);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"logo32x32.png"});
        QVERIFY(SameBytes(served + QStringLiteral("/logo32x32.png"), folder + QStringLiteral("/logo32x32.png")));
    }

    // A file that does not fit fails whole and leaves nothing; the small ones are kept.
    void FullDiskFailsTheBigFile()
    {
        if (!g_privateMounts)
            QSKIP("no private mount namespace here (needs root and unshare): the full disk is not tried");
        const QString folder = NewFolder(QStringLiteral("tiny"));
        QVERIFY(mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") == 0);
        const Batch batch = Download(folder, {Http(QStringLiteral("logoImage.png")), Http(QStringLiteral("big.png")),
                                              Http(QStringLiteral("logo80x80.png"))});
        const QStringList left = QDir(folder).entryList(QDir::Files);
        const QStringList logged = LoggedTexts();
        QVERIFY(umount(QFile::encodeName(folder).constData()) == 0);
        QCOMPARE(batch.incomplete, 1);
        QCOMPARE(batch.failed, 1);
        QCOMPARE(batch.succeeded, 2);
        QCOMPARE(left, (QStringList{"logo80x80.png", "logoImage.png"}));
        QVERIFY2(logged.filter(QStringLiteral("Error writing (") + folder + QStringLiteral("/big.png)")).size() == 1,
                 qPrintable(logged.join(QLatin1Char('\n'))));
    }
};

int main(int argc, char** argv)
{
    EnterPrivateMountNamespace();
    QCoreApplication application(argc, argv);
    ZDDownloadManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDDownloadManagerTest.moc"

// The software update in the controller, against the scripted fake of the client library: the
// version tags as a table over the pure functions and the answer handler, the automatic checks
// (call end, the controller's clock moved on a day, a waiting guest link), the guest link that
// waits for the version answer, the download's answers, the private update folder, and the
// installer start with packages signed by the openssl command (good, changed, another signer,
// an untrusted CA, unsigned), whatever "VerifyInstallCert" says.
#include <QApplication>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/controller/ZDController.h"
#include "source/controller/ZDControllerUpdate.h"
#include "source/login/ZDControllerLogin.h"
#include "source/os/ZDCertificateManager.h"
#include "source/settings/ZDSoftwareUpdateWindow.h"
#include "source/shell/ZDApplicationVersion.h"
#include "source/shell/ZDSettings.h"
#include "source/widgets/ZDAlertWindows.h"
#include "source/widgets/ZDMessageBox.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

// What the request observer set in init() keeps of one request. The fields are copied out, so a
// test can compare them long after the request was handed on. Entries stand in the order of
// sending, which makes sent.back() the latest.
struct Sent
{
    int type;
    // Stays -1 for a request that is no software update. The tests meet 0 for the signed-in
    // version check, 1 for the guest link's version query, 2 for the download and 3 for its cancel
    // request.
    int operation;   // software update
    QString text4;   // software update: the portal asked as a guest
    QString localFile;
    // Copied at the moment of sending; false for a request of any other type.
    bool updateHandled;  // guest link
};

// Runs a tool to its end and tells failure from silence: a null result means it did not start, ran
// over 60 seconds, crashed or ended with a code other than 0. Callers must therefore test
// isNull(), not isEmpty().
QByteArray Run(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning() << program << arguments << tool.readAllStandardError();
        return QByteArray();
    }
    // A tool that writes its result to a file prints nothing, and the array read may then be null.
    // The non-null empty array keeps such a run a success; without it MakeCertificate() could
    // report failure after a good "req -out".
    const QByteArray out = tool.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

// True only if the file opened and took all the bytes; earlier content is cut off. The file is
// closed on return, so a path written here can go straight to another process.
bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A version answer as the library would give it: operation 0 answers the signed-in check, 1 the
// guest link's query. The failing rows pass a nonzero error.
ZDRequestResponseSoftwareUpdate* VersionAnswer(int operation, const QString& tag, const QString& url, int error = 0)
{
    auto* answer = new ZDRequestResponseSoftwareUpdate(operation);
    answer->version = tag;
    answer->downloadUrl = url;
    answer->soapError = error;
    return answer;
}

// An answer to a running download, hence the fixed operation 2. The tests use state 0 for
// progress, 1 for completed, 2 for an end that hides the window with no box, 3 for failure and 4
// for an unreliable connection.
ZDRequestResponseSoftwareUpdate* DownloadAnswer(int state, double progress = 0, int error = 0, int status = 0)
{
    auto* answer = new ZDRequestResponseSoftwareUpdate(2);
    answer->downloadState = state;
    answer->progress = progress;
    answer->soapError = error;
    answer->soapStatus = status;
    return answer;
}

// The time that the clock installed in init() returns. It is read anew on each call, so a test
// moves the time by assigning here and need not wait; it stands still otherwise.
QDateTime clockNow;

}  // namespace

class ZDControllerUpdateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    // One per test row: made in init(), destroyed in cleanup(). The temporary folder and the
    // certificates in it are shared by the whole run, so files a row leaves behind are seen by the
    // next.
    std::unique_ptr<ZDController> controller;
    std::vector<Sent> sent;
    // Texts of the message boxes that boxCloser has closed since init(), oldest first. Their
    // number is how the tests tell whether the user was told something.
    QStringList boxes;
    // Presses OK in modal message boxes. A modal box waits in its own event loop and would hold
    // the test; the timer goes on firing inside that loop.
    QTimer boxCloser;
    // False when the command could not be run. No certificates exist then, and Install() skips all
    // its rows; the other tests do not need them.
    bool openssl = false;

    // Path of a file in the certificate folder; an empty name gives the folder itself, which
    // initTestCase() uses to create it.
    QString At(const QString& name) const { return home.filePath(QStringLiteral("pki/") + name); }

    // Makes name.key and name.crt, valid for three days. With an empty issuer the certificate
    // signs itself; otherwise the issuer's two files must exist already, so authorities have to be
    // made before the certificates they sign.
    bool MakeCertificate(const QString& name, const QString& subject, const QString& serial, const QString& issuer,
                         const QStringList& extensions)
    {
        // "-nodes" leaves the key without a passphrase. Neither this call nor the later "cms
        // -sign" can then stop to ask for one, which nobody would answer.
        QStringList arguments = {"req", "-config", At("req.cnf"), "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:P-256", "-nodes", "-keyout", At(name + ".key"), "-out",
                                 At(name + ".crt"), "-subj", subject, "-set_serial", serial, "-days", "3"};
        if (!issuer.isEmpty())
            arguments << "-CA" << At(issuer + ".crt") << "-CAkey" << At(issuer + ".key");
        for (const QString& extension : extensions)
            arguments << "-addext" << extension;
        return !Run("openssl", arguments).isNull();
    }

    // content | DER CMS signature | its length, 4 bytes big-endian | "ZDSIGN01"; no signer: the
    // content alone.
    QByteArray Package(const QByteArray& content, const QString& signer)
    {
        if (signer.isEmpty())
            return content;
        // Without "-nodetach" the CMS signature is detached: signature.der does not repeat the
        // content. "-binary" keeps openssl from translating line ends, so the signature covers the
        // exact bytes that Package() puts in front of it.
        if (!WriteAll(At("content.bin"), content) ||
            Run("openssl", {"cms", "-sign", "-binary", "-outform", "DER", "-in", At("content.bin"), "-signer",
                            At(signer + ".crt"), "-inkey", At(signer + ".key"), "-out", At("signature.der")})
                .isNull())
            return QByteArray();
        QFile der(At("signature.der"));
        if (!der.open(QIODevice::ReadOnly))
            return QByteArray();
        const QByteArray signature = der.readAll();
        // Highest byte first: a signature of 1500 bytes is 0x05DC, and the shifts by 24, 16, 8 and
        // 0 give 00 00 05 DC. The cast to char keeps the low eight bits of each shift.
        QByteArray trailer(4, '\0');
        for (int i = 0; i < 4; ++i)
            trailer[i] = char(quint32(signature.size()) >> (24 - 8 * i));
        // The last 12 bytes have a fixed size, 4 for the length and 8 for the mark, so the start
        // of the signature can be found from the end of the file whatever the content's length.
        return content + signature + trailer + "ZDSIGN01";
    }

    // Counts since init(), not since the last look, so expected numbers grow within a test. A
    // negative operation matches all requests of the type.
    int Count(int type, int operation = -1) const
    {
        return int(std::count_if(sent.begin(), sent.end(), [&](const Sent& s) {
            return s.type == type && (operation < 0 || s.operation == operation);
        }));
    }

    // Null when no update window exists, as qobject_cast passes null through; the tests use this
    // as "nothing was offered".
    ZDSoftwareUpdateWindow* UpdateWindow() const
    {
        return qobject_cast<ZDSoftwareUpdateWindow*>(controller->GetSoftwareUpdateWindow());
    }

    // Hands the answer to the controller by the entry for library responses, then runs the events
    // already waiting, so that the caller can check windows and requests right after.
    void Answer(ZDRequestResponse* answer)
    {
        controller->OnPlugInResponse(answer);
        QCoreApplication::processEvents();
    }

    // A guest link through the controller, as the room-link screen sends it.
    void GuestLink()
    {
        auto* link = new ZDRequestResponseJoinLinkAsGuest;
        link->portal = QStringLiteral("https://guest.example");
        // ";" also separates the fields of the stored link and "%" has a meaning in some settings
        // readers, so this key tests that the link is stored in a form that survives being read
        // back.
        link->roomKey = QStringLiteral("k;ey%");
        link->guestName = QStringLiteral("Guest");
        controller->OnRequest(link);
    }

private slots:
    // Runs once, before the first init(). Without openssl it returns early and leaves the signing
    // authority and the default SSL configuration as they were.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // QSettings and QStandardPaths take their folders from these variables. They are set
        // before a settings file is opened, which keeps the tests away from the user's own
        // settings and cache; init() clears the settings for each row.
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
        // Shorter delays than in normal use. With the installer start at 0 ms, the 50 ms wait in
        // Install() is long enough to show that nothing was started.
        ZDGetBridgeDelays().shutdownMs = 20;
        ZDGetControllerDelays().startInstallMs = 0;
        boxCloser.setInterval(5);
        connect(&boxCloser, &QTimer::timeout, this, [this] {
            // Only message boxes are closed; another modal window stays for the test to handle.
            // The text is taken before OK, since the box may not outlast the click.
            if (auto* box = qobject_cast<ZDMessageBox*>(QApplication::activeModalWidget())) {
                boxes.append(box->GetText());
                box->OnClickOk();
            }
        });
        boxCloser.start();

        QVERIFY(QDir().mkpath(At(QString())));
        // A configuration of its own keeps the system's openssl.cnf out. [dn] and [ext] are empty,
        // so the subject comes from "-subj" and the extensions from "-addext" alone; "prompt=no"
        // stops questions on the terminal.
        QVERIFY(WriteAll(At("req.cnf"), "[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n[dn]\n[ext]\n"));
        openssl = !Run("openssl", {"version"}).isNull();
        if (!openssl)
            return;
        const QStringList ca = {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"};
        const QString maker = QString::fromLatin1(kZDMakerSigningName);
        const QString signing = "extendedKeyUsage=codeSigning";
        // Both authorities are made alike, but only "ca" is named as the signing authority and
        // added to the trusted certificates below.
        QVERIFY(MakeCertificate("ca", "/CN=Test CA", "1", QString(), ca));
        QVERIFY(MakeCertificate("otherca", "/CN=Other CA", "1", QString(), ca));
        // The good signer has the maker's name and the trusted authority. The next two each miss
        // one of these: "stranger" has " 2" after the name, and "untrusted" has the right name but
        // comes from "otherca".
        QVERIFY(MakeCertificate("signer", "/O=Zivra/CN=" + maker, "2", "ca", {signing}));
        QVERIFY(MakeCertificate("stranger", "/O=Zivra/CN=" + maker + " 2", "3", "ca", {signing}));
        QVERIFY(MakeCertificate("untrusted", "/O=Zivra/CN=" + maker, "6", "otherca", {signing}));
        // The administrator's setting names the test's CA as the maker's signing authority.
        const QByteArray hash = Run("sh", {"-c", "openssl x509 -in \"$0\" -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum",
                                           At("ca.crt")}).left(64);
        // The file holds one line: the SHA-256 of the authority's DER public key as 64 hex digits
        // and a line end, 65 bytes in all. left(64) cuts off the file name that sha256sum prints
        // after the digits.
        QFile authorities(At("authorities"));
        QVERIFY(hash.size() == 64 && authorities.open(QIODevice::WriteOnly) && authorities.write(hash + "\n") == 65);
        // Closing writes out the buffered line; before that a reader of the file could find it
        // empty.
        authorities.close();
        ZDSetUpdateSigningAuthorityFiles({At("authorities")});
        // defaultConfiguration() returns a copy, so the longer list takes effect only once it is
        // set back as the default. The system's authorities stay in the list.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> cas = configuration.caCertificates();
        cas += QSslCertificate::fromPath(At("ca.crt"));
        configuration.setCaCertificates(cas);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    // The order matters: the fake, the settings and the clock are in their starting state before
    // the controller is built, because its constructor may already use them.
    void init()
    {
        ZivraClientFakeReset();
        ZDGetSettings().clear();
        // Set before the controller exists, since its start counts as the last version check and
        // AutomaticChecks() measures a day from this value.
        clockNow = QDateTime::currentDateTime();
        ZDRequestResponse::SetClock([] { return clockNow; });
        controller.reset(new ZDController(nullptr));
        // As the application connects it.
        connect(controller.get(), &ZDController::CheckForUpdates, controller.get(),
                qOverload<bool>(&ZDController::OnCheckForUpdate));
        // Drops what the previous row left. The observer is installed after the constructor has
        // run, so requests sent during construction are not counted.
        sent.clear();
        boxes.clear();
        ZDController::SetRequestObserver([this](const ZDRequestResponse* request) {
            Sent s{request->GetType(), -1, QString(), QString(), false};
            if (auto* update = dynamic_cast<const ZDRequestResponseSoftwareUpdate*>(request)) {
                s.operation = update->operation;
                s.text4 = update->text4;
                s.localFile = update->localFile;
            }
            if (auto* link = dynamic_cast<const ZDRequestResponseJoinLinkAsGuest*>(request))
                s.updateHandled = link->updateHandled;
            sent.push_back(s);
        });
    }

    // The controller goes first, so the observer and the test clock are in place for its whole
    // life.
    void cleanup()
    {
        controller.reset();
        ZDController::SetRequestObserver(nullptr);
        ZDRequestResponse::SetClock(nullptr);
    }

    void VersionTags_data()
    {
        QTest::addColumn<QString>("portal");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<bool>("differs");  // against the program's TAG_ZD_3_6_16_0002
        QTest::addColumn<bool>("newer");
        QTest::addColumn<QString>("dotted");
        const QString local = QStringLiteral("TAG_ZD_3_6_16_0002");
        QTest::newRow("itself") << local << QStringList{"3", "6", "16", "0002"} << false << false << "3.6.16.002";
        QTest::newRow("newer") << "TAG_ZD_3_6_17_0002" << QStringList{"3", "6", "17", "0002"} << true << true
                               << "3.6.17.002";
        // Letters behind the last number are dropped: "2b" reads as 2, equal to the local "0002",
        // so the versions match.
        QTest::newRow("letters after the last number") << "TAG_ZD_3_6_16_2b" << QStringList{"3", "6", "16", "2"} << false
                                                      << false << "3.6.16.002";
        // Without the exact prefix there are no parts, and no parts means no difference, however
        // new the text looks.
        QTest::newRow("without the prefix") << "3.6.17.0002" << QStringList() << false << false << "";
        QTest::newRow("more parts than local") << "TAG_ZD_3_6_16_0002_9" << QStringList{"3", "6", "16", "0002", "9"}
                                               << false << false << "3.6.16.002";
        // The third part is 17 against 16, yet neither a difference nor a newer version is
        // reported: a tag with another number of parts than the local four is not compared. The
        // dotted form fills the absent fourth part with 000.
        QTest::newRow("three parts") << "TAG_ZD_3_6_17" << QStringList{"3", "6", "17"} << false << false << "3.6.17.000";
        QTest::newRow("short fourth") << "TAG_ZD_3_6_17_5" << QStringList{"3", "6", "17", "5"} << true << true
                                      << "3.6.17.005";
        // A part that is no number makes the tag different but never newer, so it cannot lead to
        // an offer.
        QTest::newRow("not a number") << "TAG_ZD_3_x_16_2" << QStringList{"3", "x", "16", "2"} << true << false
                                      << "3.x.16.002";
        // The empty part keeps its place; if it were dropped, 16 would move to the second position
        // and be compared with 6.
        QTest::newRow("empty parts kept") << "TAG_ZD_3__16_2" << QStringList{"3", "", "16", "2"} << true << false
                                          << "3..16.002";
        QTest::newRow("lower-case prefix") << "tag_zd_3_6_17_2" << QStringList() << false << false << "";
        // Numbers, not texts: 3.6.1 is older than 3.6.16, 3.6.100 newer, 4.0 newer whatever follows.
        QTest::newRow("older third part") << "TAG_ZD_3_6_1_001" << QStringList{"3", "6", "1", "001"} << true << false
                                          << "3.6.1.001";
        QTest::newRow("older build") << "TAG_ZD_3_6_16_0001" << QStringList{"3", "6", "16", "0001"} << true << false
                                     << "3.6.16.001";
        // The fourth part is shown as a number with at least three digits: 10 becomes "010",
        // "0002" becomes "002", and 9999 stays whole.
        QTest::newRow("newer build") << "TAG_ZD_3_6_16_10" << QStringList{"3", "6", "16", "10"} << true << true
                                     << "3.6.16.010";
        QTest::newRow("longer third part") << "TAG_ZD_3_6_100_0" << QStringList{"3", "6", "100", "0"} << true << true
                                           << "3.6.100.000";
        QTest::newRow("newer major") << "TAG_ZD_4_0_0_0" << QStringList{"4", "0", "0", "0"} << true << true
                                     << "4.0.0.000";
        // The first part that differs decides: 2 is below 3, and the large numbers behind it do
        // not count.
        QTest::newRow("older major") << "TAG_ZD_2_99_99_9999" << QStringList{"2", "99", "99", "9999"} << true << false
                                     << "2.99.99.9999";
    }
    // The expected columns hold only while GetVersionTag() returns TAG_ZD_3_6_16_0002; a new
    // program version means working through the table again.
    void VersionTags()
    {
        QFETCH(QString, portal);
        QFETCH(QStringList, parts);
        QFETCH(bool, differs);
        QFETCH(bool, newer);
        QFETCH(QString, dotted);
        QCOMPARE(ZDParseVersionTag(portal), parts);
        QCOMPARE(ZDVersionsDiffer(portal, controller->GetVersionTag()), differs);
        QCOMPARE(ZDPortalVersionIsNewer(portal, controller->GetVersionTag()), newer);
        QCOMPARE(ZDDottedPortalVersion(portal), dotted);
    }

    // A manual check's answer: a match shows the up-to-date box, another version the update
    // window with the dotted version; a failed answer, or one without address or version, shows
    // nothing.
    void ManualCheckAnswers_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("upToDateBoxes");
        QTest::addColumn<QString>("window");  // the version the update window offers; "" none
        const QString url = QStringLiteral("https://portal.example/dl/zd.run");
        QTest::newRow("itself: up to date") << "TAG_ZD_3_6_16_0002" << url << 0 << 1 << "";
        QTest::newRow("_2b: up to date") << "TAG_ZD_3_6_16_2b" << url << 0 << 1 << "";
        QTest::newRow("no prefix: up to date") << "3.6.17.0002" << url << 0 << 1 << "";
        QTest::newRow("newer: window") << "TAG_ZD_3_6_17_0002" << url << 0 << 0 << "3.6.17.002";
        // A downgrade the portal offers is not shown: the program is up to date.
        QTest::newRow("older: up to date") << "TAG_ZD_3_6_1_001" << url << 0 << 1 << "";
        QTest::newRow("error") << "TAG_ZD_3_6_17_0002" << url << 2000 << 0 << "";
        QTest::newRow("no address") << "TAG_ZD_3_6_17_0002" << "" << 0 << 0 << "";
        QTest::newRow("no version") << "" << url << 0 << 0 << "";
    }
    void ManualCheckAnswers()
    {
        QFETCH(QString, tag);
        QFETCH(QString, url);
        QFETCH(int, error);
        QFETCH(int, upToDateBoxes);
        QFETCH(QString, window);
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->OnCheckForUpdate(true);
        // Operation 0 shows that the signed-in form of the check was sent, not the guest query.
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE, 0), 1);
        Answer(VersionAnswer(0, tag, url, error));
        QCOMPARE(int(boxes.size()), upToDateBoxes);
        if (upToDateBoxes)
            QVERIFY(!boxes[0].isEmpty());
        // Compares both ways, so a window that opens in a row expecting none fails as well.
        QCOMPARE(UpdateWindow() != nullptr, !window.isEmpty());
        if (!window.isEmpty()) {
            QCOMPARE(controller->GetPortalVersionDotted(), window);
            QVERIFY(UpdateWindow()->isVisible());
        }
    }

    // Automatic checks: at a call's end right after the start none is made (the last check is
    // the start); with the controller's clock a day on, one is. Signed out, none. While a guest
    // link waits in "LinkOnRestart", an automatic check is suppressed; a manual one is not.
    void AutomaticChecks()
    {
        controller->CheckVersionAtCallEnd();
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE), 0);  // signed out
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        // Leaving a conference goes the whole way from the request to the check, while
        // CheckVersionAtCallEnd() is the direct call; the test uses both.
        controller->OnRequest(new ZDRequestResponseLeaveConference);
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE), 0);
        // The limit is a full day, inclusive: 86399 seconds after the start there is still no
        // check, and one second more, at 86400, makes it due.
        clockNow = clockNow.addSecs(24 * 3600 - 1);
        controller->CheckVersionAtCallEnd();
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE), 0);
        clockNow = clockNow.addSecs(1);
        controller->OnRequest(new ZDRequestResponseLeaveConference);
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE, 0), 1);

        // A stored link in the form the controller writes, five fields parted by ";". The count
        // staying at 1 shows that the login check was held back; the manual check then raises it
        // to 2.
        ZDSettingsWriteValue(QString(), QStringLiteral("LinkOnRestart"), QStringLiteral("https://guest.example;key;;G;0"));
        controller->CheckVersionAtLogin();
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE), 1);
        controller->OnCheckForUpdate(true);
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE), 2);
    }

    // A guest link with checks enabled is kept in "LinkOnRestart" and asks the portal's version
    // as a guest; it reaches the library only after the answer (as checked). An error answer lets
    // it go at once; a declined scenario lets it go with no window; another version shows the
    // window, whose Not Now lets it go; Install keeps it stored for the next start.
    void GuestLinkWaitsForTheCheck_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("declined");
        QTest::addColumn<int>("click");  // in the update window: 0 none, 1 Not Now, 2 Install
        QTest::addColumn<bool>("forwarded");
        const QString newer = QStringLiteral("TAG_ZD_3_6_17_0002");
        QTest::newRow("versions match") << 0 << "TAG_ZD_3_6_16_0002" << false << 0 << true;
        QTest::newRow("error answer") << 1 << newer << false << 0 << true;
        QTest::newRow("declined scenario") << 0 << newer << true << 0 << true;
        QTest::newRow("newer, not now") << 0 << newer << false << 1 << true;
        QTest::newRow("newer, install") << 0 << newer << false << 2 << false;
    }
    void GuestLinkWaitsForTheCheck()
    {
        QFETCH(int, error);
        QFETCH(QString, tag);
        QFETCH(bool, declined);
        QFETCH(int, click);
        QFETCH(bool, forwarded);
        const QString url = QStringLiteral("https://dl.example/zd/ZivraDesktop.run");
        if (declined)
            ZDSettingsWriteValue(QStringLiteral("upgrade"),
                                 ZDDeclinedUpdateKey(QStringLiteral("dl.example"), ZDGetApplicationVersion(), "3.6.17.002"), 1);
        GuestLink();
        // The link itself is held back, and the only thing sent for it is one version query, made
        // as a guest at the link's own portal.
        QCOMPARE(Count(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST), 0);
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE, 1), 1);
        QCOMPARE(sent.back().text4, QStringLiteral("https://guest.example"));
        const QString stored = ZDSettingsReadValue(QString(), QStringLiteral("LinkOnRestart")).toString();
        QVERIFY(stored.startsWith(QStringLiteral("https://guest.example;")));
        // As another reader of the settings file sees it (Python's configparser).
        ZDGetSettings().sync();
        QProcess python;
        // QSettings writes keys without a group under [General]. "interpolation=None" is needed
        // because configparser would otherwise take the "%" of a value for a reference to another
        // key.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import configparser, sys\n"
                                     "p = configparser.ConfigParser(interpolation=None)\n"
                                     "p.read(sys.argv[1], encoding='utf-8')\n"
                                     "sys.stdout.write(p['General']['LinkOnRestart'])\n"),
                      ZDGetSettings().fileName()});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        QString read = QString::fromUtf8(python.readAllStandardOutput());
        if (read.startsWith(QLatin1Char('"')) && read.endsWith(QLatin1Char('"')))
            read = read.mid(1, read.size() - 2);  // QSettings quotes a text holding ";"
        QCOMPARE(read, stored);

        // A failed answer carries neither version nor address, so the link must be let go on the
        // error alone.
        Answer(VersionAnswer(1, error ? QString() : tag, error ? QString() : url, error));
        if (ZDSoftwareUpdateWindow* window = UpdateWindow()) {
            QCOMPARE(declined || error, false);
            // The slots are called by name through the meta-object, as the buttons would trigger
            // them, without needing access to them from here.
            if (click == 1)
                QMetaObject::invokeMethod(window, "OnSkipClicked");
            else if (click == 2)
                QMetaObject::invokeMethod(window, "OnDownloadClicked");
        } else {
            // Without a window there is nothing to click; a row that expects a click fails here if
            // the window did not open.
            QCOMPARE(click, 0);
        }
        QCOMPARE(Count(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST), forwarded ? 1 : 0);
        if (forwarded) {
            // The link is sent on with updateHandled set, marking its check as done, and the
            // stored copy is emptied so that it is not opened again at the next start.
            QVERIFY(sent.back().type == ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST && sent.back().updateHandled);
            QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("LinkOnRestart")).toString(), QString());
        } else {
            QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("LinkOnRestart")).toString(), stored);
            QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE, 2), 1);
        }
    }

    // The same guest query while the favorites window shows: it decides. Only a newer offer (as
    // numbers: 3.6.9 is older than 3.6.16) that was not declined opens the update window; any
    // other lets the link go.
    void GuestLinkWithTheFavoritesWindowShown_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("declined");
        QTest::addColumn<bool>("prompt");
        QTest::newRow("newer") << "TAG_ZD_3_6_17_0002" << false << true;
        QTest::newRow("newer, declined") << "TAG_ZD_3_6_17_0002" << true << false;
        // As texts "9" sorts after "16"; as numbers 9 is below 16. A comparison by text would open
        // the window here.
        QTest::newRow("older by number, newer by text") << "TAG_ZD_3_6_9_0001" << false << false;
        QTest::newRow("older") << "TAG_ZD_3_5_99" << false << false;
    }

    void GuestLinkWithTheFavoritesWindowShown()
    {
        QFETCH(QString, tag);
        QFETCH(bool, declined);
        QFETCH(bool, prompt);
        if (declined)
            ZDSettingsWriteValue(QStringLiteral("upgrade"),
                                 ZDDeclinedUpdateKey(QStringLiteral("dl.example"), ZDGetApplicationVersion(), "3.6.17.002"), 1);
        // Not the timed check of a first show: this answer alone decides.
        ZDFavoritesWindow::SetUpdateCheckDue(false);
        controller->OnShowLoginWindow();
        controller->ShowFavoritesWindow(nullptr, false);
        QVERIFY(controller->GetFavoritesWindow() && controller->GetFavoritesWindow()->isVisible());
        GuestLink();
        Answer(VersionAnswer(1, tag, QStringLiteral("https://dl.example/zd/ZivraDesktop.run")));
        ZDSoftwareUpdateWindow* window = UpdateWindow();
        QCOMPARE(window != nullptr, prompt);
        QCOMPARE(Count(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST), prompt ? 0 : 1);
        if (window) {
            QVERIFY(window->GetVersionFlag());
            // Not Now must release the link that the window was holding, so the count goes from 0
            // to 1.
            QMetaObject::invokeMethod(window, "OnSkipClicked");
            QCOMPARE(Count(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST), 1);
        }
    }

    // Install: the download goes to the private 0700 folder under the cache location, named by
    // the local time and the address's last segment; a symbolic link planted as that folder is
    // refused. Then the download's answers: progress to the progress window, failure and an
    // unreliable connection (with a cancel request) hide it with the no-connection box.
    void DownloadAnswers()
    {
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->OnCheckForUpdate(true);
        Answer(VersionAnswer(0, QStringLiteral("TAG_ZD_3_6_17_0002"), QStringLiteral("https://dl.example/a/b/Zivra%20Desktop.run?x=1")));
        QVERIFY(UpdateWindow());
        // Moved after the offer and before the click: the file name takes the time of the click,
        // not that of the answer.
        clockNow = QDateTime(QDate(2026, 5, 4), QTime(10, 20, 30));
        QMetaObject::invokeMethod(UpdateWindow(), "OnDownloadClicked");
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE, 2), 1);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/update");
        // The last segment is decoded first: "Zivra%20Desktop.run" becomes "Zivra Desktop.run",
        // and the blank then becomes "_". The query "?x=1" is no part of the name.
        QCOMPARE(sent.back().localFile, folder + QStringLiteral("/2026_05_04T10_20_30_Zivra_Desktop.run"));
        QCOMPARE(controller->GetDownloadedInstallerPath(), sent.back().localFile);
        struct stat status = {};
        // lstat() looks at the entry itself and does not follow a link, so a symbolic link to a
        // folder would fail the S_ISDIR test.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(int(status.st_mode & 0777), 0700);

        ZDProgressWindow* progress = controller->GetProgressWindow();
        QVERIFY(progress && progress->isVisible());
        Answer(DownloadAnswer(0, 42.9));
        // The fraction is cut off, not rounded: 42.9 shows as 42.
        QCOMPARE(progress->GetProgressBar()->value(), 42);
        Answer(DownloadAnswer(3, 0, 404, 404));
        QVERIFY(!progress->isVisible());
        QCOMPARE(boxes.size(), 1);
        controller->ShowProgressWindow(QStringLiteral("again"));
        // Taken before the answer, so the checks below count only the cancel requests added from
        // here: one for the unreliable connection, a second for the Cancel button.
        const int cancels = Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE, 3);
        Answer(DownloadAnswer(4));
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE, 3), cancels + 1);
        QVERIFY(!progress->isVisible());
        QCOMPARE(boxes.size(), 2);
        controller->ShowProgressWindow(QStringLiteral("again"));
        // State 2 also hides the window but adds no box, so the number stays at 2.
        Answer(DownloadAnswer(2));
        QVERIFY(!progress->isVisible());
        QCOMPARE(boxes.size(), 2);
        // Cancel in the progress window sends the cancel request.
        controller->ShowProgressWindow(QStringLiteral("again"));
        progress->GetButton()->click();
        QCOMPARE(Count(ZD_REQUEST_TYPE_SOFTWARE_UPDATE, 3), cancels + 2);

        // A folder of someone else's making, as a symbolic link, is not used.
        QVERIFY(QDir(folder).removeRecursively());
        // The link points to an existing folder that can be written, so being a link is the only
        // reason for the refusal.
        QVERIFY(QFile::link(home.path(), folder));
        QCOMPARE(ZDUpdateFolder(), QString());
        // Removes the link, not the folder it points to. The last check shows that the refusal
        // does not last: with the link gone the folder is given out again, as Install() needs it.
        QVERIFY(QFile::remove(folder));
        QCOMPARE(ZDUpdateFolder(), folder);
    }

    void FileNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "https://x/dl/setup.run" << "2013_05_04T10_20_30_setup.run";
        QTest::newRow("query ignored") << "https://x/dl/setup.run?a=b/c" << "2013_05_04T10_20_30_setup.run";
        QTest::newRow("no segment") << "https://x/" << "2013_05_04T10_20_30_installer";
        // "%2E%2E" decodes to "..", which as a file name would mean the parent folder, so the
        // fixed name takes its place.
        QTest::newRow("dot dot") << "https://x/a/%2E%2E" << "2013_05_04T10_20_30_installer";
        // Decodes to "b/../c"; only what follows the last "/" is kept, so an encoded slash cannot
        // lead out of the update folder.
        QTest::newRow("encoded slash") << "https://x/a/b%2F..%2Fc" << "2013_05_04T10_20_30_c";
        QTest::newRow("backslash and blank") << "https://x/a\\b c" << "2013_05_04T10_20_30_a_b_c";
    }
    void FileNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(ZDUpdateFileName(QDateTime(QDate(2013, 5, 4), QTime(10, 20, 30)), url), name);
        QVERIFY(!name.contains(QLatin1Char('/')));
    }

    // The installer start after a completed download: only a package signed by the maker runs
    // (the program then quits); every bad package gives the "not signed" box with the path split
    // before its last "/", also with "VerifyInstallCert" 0; a download completed after the user's
    // cancel starts nothing.
    void Install_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("verifyOff");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("runs");
        QTest::newRow("signed") << "signer" << "" << false << false << true;
        QTest::newRow("signed, cancelled") << "signer" << "" << false << true << false;
        QTest::newRow("unsigned") << "" << "" << false << false << false;
        QTest::newRow("unsigned, VerifyInstallCert 0") << "" << "" << true << false << false;
        QTest::newRow("one byte changed") << "signer" << "byte" << false << false << false;
        QTest::newRow("another signer") << "stranger" << "" << false << false << false;
        QTest::newRow("untrusted CA") << "untrusted" << "" << true << false << false;
    }
    void Install()
    {
        QFETCH(QString, signer);
        QFETCH(QString, damage);
        QFETCH(bool, verifyOff);
        QFETCH(bool, cancelled);
        QFETCH(bool, runs);
        if (!openssl)
            QSKIP("the openssl command is not installed");
        if (verifyOff)
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("VerifyInstallCert"), 0);
        const QString marker = home.filePath(QStringLiteral("marker"));
        // The rows share the temporary folder, so a marker from an earlier row would look like a
        // run of this one.
        QFile::remove(marker);
        // The script leaves the marker as proof that it ran. "exit 0" ends the shell before it
        // reaches the signature bytes appended behind the script.
        QByteArray package = Package("#!/bin/sh\necho ran > '" + QFile::encodeName(marker) + "'\nexit 0\n", signer);
        QVERIFY(!package.isEmpty());
        // Byte 14 is the blank after "echo": ten bytes of "#!/bin/sh" with its line end, then four
        // letters. The length and the trailer stay correct, so only the check of the signature
        // against the content can notice the change.
        if (damage == QLatin1String("byte"))
            package[14] = 'X';
        const QString folder = ZDUpdateFolder();
        QVERIFY(!folder.isEmpty());
        const QString path = folder + QStringLiteral("/2026_01_01T00_00_00_zd.run");
        QVERIFY(WriteAll(path, package));
        // Sets the path that a click on Install would have set, so the test needs no version
        // answer or download request first.
        controller->SetDownloadedInstallerPath(path);
        controller->ShowProgressWindow(QStringLiteral("Upgrading"));
        // The cancel comes before the completed answer, as when the last bytes arrive just after
        // the user's click.
        if (cancelled)
            controller->GetProgressWindow()->GetButton()->click();
        int quits = 0;
        ZDController::SetRequestObserver([&quits](const ZDRequestResponse* r) { quits += r->GetType() == ZD_REQUEST_TYPE_QUIT; });
        Answer(DownloadAnswer(1));
        QTRY_VERIFY(!controller->GetProgressWindow()->isVisible());
        if (runs) {
            // The installer is a process of its own, so its marker may appear well after the
            // controller has finished; hence the longer limit.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);
            QCOMPARE(quits, 1);
            // The started file may be run by its owner, but group and others may neither run nor
            // change it.
            QCOMPARE(int(QFile::permissions(path) & (QFile::ExeGroup | QFile::ExeOther | QFile::WriteGroup | QFile::WriteOther)), 0);
            QVERIFY(QFile::permissions(path) & QFile::ExeOwner);
            QVERIFY(boxes.isEmpty());
        } else {
            QTest::qWait(50);  // the timer of the start has run by then
            QCOMPARE(quits, 0);
            QVERIFY(!QFile::exists(marker));
            if (!cancelled) {
                // The box is waited for, since it may come after the progress window is hidden,
                // and it is counted only once boxCloser has closed it.
                QTRY_COMPARE(boxes.size(), 1);
                QVERIFY2(boxes[0].contains(folder + QStringLiteral("\n/2026_01_01T00_00_00_zd.run")), qPrintable(boxes[0]));
            }
        }
    }
};

// Supplies main() with the application object that the windows need. The .moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(ZDControllerUpdateTest)
#include "ZDControllerUpdateTest.moc"

// The customization step: branding.txt written with xxd -p (an encoder of its own), logos served by
// the Python HTTP peer of the download tests, the settings file read back by Python's
// configparser; the one-time keys, the failure counter, the time-out with the GUI still running,
// and a program folder the program cannot write to. No log record may hold the test's password.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "source/customization/ZDCustomizationManager.h"
#include "source/customization/ZDCustomizationManagerPrivate.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/testing/ZDTestHome.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

namespace {

// Set once in main and read by ReadOnlyProgramFolderAppliesOnce, which uses a read-only mount when
// it is true and file permissions otherwise.
bool g_privateMounts = false;
// OneTimeKeys plants this value in the settings file, and SecretInLog searches the log for it
// after each test.
const char* const kPassword = "Wbpp-S3cret-7";

// Before any thread: a mount namespace of the test's own, for the read-only program folder.
void EnterPrivateMountNamespace()
{
    // unshare() with CLONE_NEWNS needs privileges, so for a normal user the flag stays false and
    // the read-only test takes its other way.
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0)
        return;
    // A new namespace starts with the propagation settings of the old one. Making the whole tree
    // private keeps the test's later mounts from spreading to the rest of the system.
    g_privateMounts = mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Returns the part of each log record before its first tab, so tests can compare whole messages
// with contains() and not only search for pieces.
QStringList LoggedTexts()
{
    QStringList texts;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG)
            texts << QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end())).section(QLatin1Char('\t'), 0, 0);
    return texts;
}

// Returns the first log record that holds the password, or an empty string when there is none. It
// searches the full record, including what LoggedTexts cuts off, for the plain text, hex in both
// cases and base64.
QString SecretInLog()
{
    const QByteArray secret(kPassword);
    const QList<QByteArray> forms{secret, secret.toHex(), secret.toHex().toUpper(), secret.toBase64()};
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords()) {
        if (record.kind != ZIVRA_FAKE_LOG)
            continue;
        const QByteArray text(reinterpret_cast<const char*>(record.bytes.data()), int(record.bytes.size()));
        for (const QByteArray& form : forms)
            if (text.contains(form))
                return QString::fromUtf8(text);
    }
    return QString();
}

// The text as xxd -p writes it, on one line.
QString Hex(const QString& text)
{
    QProcess xxd;
    xxd.start(QStringLiteral("xxd"), {QStringLiteral("-p")});
    if (!xxd.waitForStarted(10000))
        return QStringLiteral("<xxd missing>");
    xxd.write(text.toUtf8());
    // xxd reads until end of input; without closing the channel it would not finish and the wait
    // below would run its full 10 seconds.
    xxd.closeWriteChannel();
    xxd.waitForFinished(10000);
    // xxd -p breaks longer output into several lines, and a line break inside the hex would split
    // one branding line into two.
    return QString::fromLatin1(xxd.readAllStandardOutput()).remove(QLatin1Char('\n'));
}

// Runs the script with the arguments in sys.argv[1] onwards. A failure comes back as text starting
// with "<python failed", which WriteSettingsFile looks for and which makes the comparisons after
// ReadSettingsFile fail with the reason visible.
QString Python(const char* script, const QStringList& arguments)
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QLatin1String(script)} + arguments);
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QStringLiteral("<python failed: %1>").arg(QString::fromUtf8(python.readAllStandardError()));
    return QString::fromUtf8(python.readAllStandardOutput());
}

// The settings file written as an administrator's tool would (see the customization README).
void WriteSettingsFile(const QJsonObject& sections)
{
    // The settings object is emptied and synced first so that it has no change of its own left to
    // write over Python's file; the sync at the end lets it take in the new content.
    ZDGetSettings().clear();
    ZDGetSettings().sync();
    // RawConfigParser does not interpolate, so the percent sign in Temp%20WBPP stays literal, and
    // optionxform = str keeps the case of keys, which configparser would otherwise turn to lower
    // case.
    static const char* const script =
        "import configparser, json, os, sys\n"
        "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
        "c = configparser.RawConfigParser()\n"
        "c.optionxform = str\n"
        "for section, keys in json.loads(sys.argv[2]).items():\n"
        "    c.add_section(section)\n"
        "    for k, v in keys.items(): c.set(section, k, v)\n"
        "with open(sys.argv[1], 'w') as f: c.write(f)\n";
    const QString out = Python(script, {ZDGetSettings().fileName(), QString::fromUtf8(QJsonDocument(sections).toJson(QJsonDocument::Compact))});
    QVERIFY2(!out.startsWith(QLatin1String("<python failed")), qPrintable(out));
    ZDGetSettings().sync();
}

// Values of the settings file as configparser reads them ("-" when absent), "section/key" each.
QStringList ReadSettingsFile(const QStringList& keys)
{
    ZDGetSettings().sync();
    // A key is cut at its first slash: "%General/Features" asks for the option Features in the
    // section %General. An absent key prints "-", which holds its place in the list when empty
    // parts are skipped.
    static const char* const script =
        "import configparser, sys\n"
        "c = configparser.RawConfigParser()\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1])\n"
        "for k in sys.argv[2:]:\n"
        "    s, _, o = k.partition('/')\n"
        "    print(c.get(s, o, fallback='-'))\n";
    return Python(script, QStringList{ZDGetSettings().fileName()} + keys).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Wraps the hex in text before the marker and after the content, as a real line may have:
// Brand("O=3") gives "ZD.BRND_4f3d33_end".
QString Brand(const QString& content) { return QStringLiteral("ZD.BRND_") + Hex(content) + QStringLiteral("_end"); }

}  // namespace

// Drives the customization step as a whole, with one program folder, one logo server and one test
// home shared by all tests. init() puts settings, delays, branding file and downloaded logos back
// before each test or data row, so tests do not build on each other. Qt Test runs the slots in the
// order they are declared, which the last test relies on.
class ZDCustomizationStepTest : public QObject
{
    Q_OBJECT

    ZDTestHome home;
    QTemporaryDir work;
    QString program;  // the program's folder, where branding.txt lies
    QString served;   // the logos the peer hands out
    QProcess peer;
    // Stays 0 until the peer has printed its port, which is also what ends the reading loop in
    // initTestCase.
    quint16 port = 0;

    QString BrandingFile() const { return program + QStringLiteral("/branding.txt"); }

    // A failed check in here returns from this helper only; the calling test goes on, already
    // marked as failed. The file is closed when the helper returns, so its content is complete
    // before a start reads it.
    void WriteBranding(const QByteArray& bytes)
    {
        QFile file(BrandingFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    // Has no slash at its end; LogosDownloaded uses it both as it is and with one added, to cover
    // both ways of writing the address.
    QString LogoAddress(const QString& folder = QStringLiteral("logos")) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(folder);
    }

    QStringList ResourceLogos() const
    {
        return QDir(*ZDCustomizationManager::GetResourceFolder(false)).entryList(QDir::Files, QDir::Name);
    }

    // One start's step with a manager of its own (as each program start has).
    bool Customize()
    {
        // The parent owns the manager and both go at the end of the call, so the next start can
        // know of this one only through the settings and files.
        QObject application;
        auto* manager = new ZDCustomizationManager(&application);
        return manager->Customize();
    }

    // toInt() also gives 0 for text that is not a number, so tests that must see a written 0 read
    // the file through ReadSettingsFile as well.
    int Counter() { return ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("failedCustomizations")).toInt(); }

private slots:
    void initTestCase()
    {
        QVERIFY(home.Enter() && work.isValid());
        program = work.path() + QStringLiteral("/program");
        served = work.path() + QStringLiteral("/served");
        QVERIFY(QDir().mkpath(program) && QDir().mkpath(served + QStringLiteral("/logos")));
        ZDCustomizationManager::SetProgramFolder(program);
        int shade = 0;
        for (const char* name : kZDLogoNames) {
            // Each logo gets its own width, 16 for the first up to 20 for the fifth, so
            // LogosDownloaded can tell that every name received its own image and not another
            // one's.
            QImage image(16 + shade, 16, QImage::Format_RGB32);
            image.fill(QColor(40 * shade, 90, 200));
            QVERIFY(image.save(served + QStringLiteral("/logos/") + QLatin1String(name), "PNG"));
            ++shade;
        }
        // Keeps the peer's error output out of the text that is searched for the port.
        peer.setProcessChannelMode(QProcess::SeparateChannels);
        peer.start(QStringLiteral("python3"), {QString::fromUtf8(ZD_DOWNLOAD_PEER), served});
        QVERIFY(peer.waitForStarted(10000));
        QByteArray seen;
        // Output may come in pieces, so it is collected in seen and searched again each time. The
        // loop ends with the port, or when the peer exits or is silent for 10 seconds; then the
        // check below prints what did arrive.
        while (port == 0 && peer.waitForReadyRead(10000)) {
            seen += peer.readAllStandardOutput();
            const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("PORT (\\d+)")).match(QString::fromLatin1(seen));
            if (match.hasMatch())
                port = quint16(match.captured(1).toUInt());
        }
        QVERIFY2(port != 0, seen.constData());
    }

    void cleanupTestCase()
    {
        // The peer is stopped here and waited for, so that it does not outlive the tests and its
        // QProcess is not destroyed while it still runs.
        if (peer.state() != QProcess::NotRunning) {
            peer.kill();
            peer.waitForFinished(10000);
        }
    }

    void init()
    {
        ZivraClientFakeReset();
        ZDGetSettings().clear();
        // The test's logos are served over plain http, as a plain-http portal's are.
        ZDSettingsWriteValue(QString(), QStringLiteral("LastPortal"), QStringLiteral("http://127.0.0.1/"));
        // UnansweredServerTimesOut shortens the network time-out, and without this reset the tests
        // after it would run with 300 ms.
        ZDGetCustomizationDelays() = ZDCustomizationDelays();
        QFile::remove(BrandingFile());
        QDir(*ZDCustomizationManager::GetResourceFolder(false)).removeRecursively();
    }

    void cleanup()
    {
        // Runs after every test and every data row, so each path through the step is searched for
        // the password. It sees the records since the last ZivraClientFakeReset.
        const QString leaked = SecretInLog();
        QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("the password reached the log: ") + leaked));
    }

    // The line reader and the decoder, content encoded by xxd except where the hex is broken on
    // purpose.
    void BrandLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("decoded");  // "" when the line has no content
        // Rows without decoded content end before the mask and address are compared, so their 15
        // and "" are not checked by BrandLines.
        QTest::addColumn<int>("mask");
        QTest::addColumn<QString>("url");
        QTest::newRow("mask and address") << Brand(QStringLiteral("O=9|U=https://cdn.example/brand")) << "O=9|U=https://cdn.example/brand"
                                          << 9 << "https://cdn.example/brand";
        // The marker may follow and be followed by different separators, and text after the
        // content is not part of it.
        QTest::newRow("separators . space /") << QStringLiteral("a.b c/BRND/") + Hex(QStringLiteral("U=x|O=1")) + QStringLiteral(" tail")
                                              << "U=x|O=1" << 1 << "x";
        QTest::newRow("no marker") << QStringLiteral("ZD_") + Hex(QStringLiteral("O=1|U=x")) << "" << 15 << "";
        QTest::newRow("marker last") << QStringLiteral("ZD_BRND") << "" << 15 << "";
        QTest::newRow("marker in lower case") << QStringLiteral("brnd_") + Hex(QStringLiteral("O=1|U=x")) << "" << 15 << "";
        // Seven characters make 14 digits; the 15th has no partner and is dropped, so the address
        // stays "y".
        QTest::newRow("odd length: last digit ignored") << QStringLiteral("BRND_") + Hex(QStringLiteral("O=3|U=y")) + QStringLiteral("7")
                                                        << "O=3|U=y" << 3 << "y";
        // Decoding stops at "zz" and the valid hex after it is not picked up again, which leaves
        // the address empty and the mask at 3.
        QTest::newRow("invalid pair ends the text") << QStringLiteral("BRND_") + Hex(QStringLiteral("O=3|U=")) + QStringLiteral("zz") + Hex(QStringLiteral("abc"))
                                                    << "O=3|U=" << 3 << "";
        QTest::newRow("a pair of zeros ends the text") << QStringLiteral("BRND_") + Hex(QStringLiteral("O=6|U=z")) + QStringLiteral("00") + Hex(QStringLiteral("X"))
                                                       << "O=6|U=z" << 6 << "z";
        // Without a "|" the text is not read as items at all: the mask is the default 15 and not
        // 3.
        QTest::newRow("single item: neither key") << Brand(QStringLiteral("O=3")) << "O=3" << 15 << "";
        // An item that is present but not a number gives 0, unlike a missing one, which gives 15.
        QTest::newRow("mask not a number") << Brand(QStringLiteral("O=all|U=u")) << "O=all|U=u" << 0 << "u";
        // "junk" is passed over, "O=2=5" gives 2 and "U=a=b" gives "a"; the later O=4 and U=c are
        // ignored.
        QTest::newRow("first item wins, value up to a second =")
            << Brand(QStringLiteral("junk|O=2=5|O=4|U=a=b|U=c")) << "junk|O=2=5|O=4|U=a=b|U=c" << 2 << "a";
        // The ü takes two bytes in UTF-8, so this row fails if each decoded byte is turned into a
        // character by itself.
        QTest::newRow("UTF-8") << Brand(QStringLiteral("O=1|U=http://bücher.example/")) << QStringLiteral("O=1|U=http://bücher.example/") << 1
                               << QStringLiteral("http://bücher.example/");
    }

    void BrandLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, decoded);
        QFETCH(int, mask);
        QFETCH(QString, url);
        QString content = *ZDCustomizationManagerPrivate::ExtractBrandContent(line);
        if (decoded.isEmpty()) {
            QVERIFY(content.isEmpty());
            return;
        }
        // Decodes in place, so it has to come before the two extractors, which read the plain
        // text.
        ZDCustomizationManagerPrivate::DecodeHexContent(content);
        QCOMPARE(content, decoded);
        QCOMPARE(ZDCustomizationManagerPrivate::ExtractEnabledFeatures(content), mask);
        QCOMPARE(*ZDCustomizationManagerPrivate::ExtractLogoUrl(content), url);
    }

    // The five logos arrive (CRLF lines, the later mask wins), the mask is stored, the file is
    // gone and GetImagePath hands out the downloaded images.
    void LogosDownloaded()
    {
        // Two lines name the same folder, so each of the five logos is fetched twice; the masks 3
        // and 9 show which line is kept.
        WriteBranding((Brand(QStringLiteral("O=3|U=") + LogoAddress()) + QStringLiteral("\r\n") +
                       Brand(QStringLiteral("O=9|U=") + LogoAddress() + QStringLiteral("/")) + QStringLiteral("\r\n"))
                          .toUtf8());
        // Starts from 4 so that the 0 expected below proves a reset and not just an untouched
        // counter.
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("failedCustomizations"), 4);
        QVERIFY(Customize());
        QVERIFY(!QFile::exists(BrandingFile()));
        QCOMPARE(ZDCustomizationManager::GetEnabledFeatures(), 9);
        // The group "general" appears as %General in the file, because QSettings keeps the section
        // General for keys without a group.
        QCOMPARE(ReadSettingsFile({QStringLiteral("%General/Features"), QStringLiteral("%General/failedCustomizations"),
                                   QStringLiteral("%General/AlreadyImportedVideoPreferences")}),
                 (QStringList{"9", "0", "1"}));
        for (int i = 0; i < 5; ++i) {
            const QString path = *ZDCustomizationManager::GetImagePath(i);
            QCOMPARE(path, *ZDCustomizationManager::GetResourceFolder(false) + QLatin1String(kZDLogoNames[i]));
            const QImage image(path);
            QVERIFY(!image.isNull());
            QCOMPARE(image.width(), 16 + i);
        }
        QVERIFY(LoggedTexts().contains(QStringLiteral("Download complete with success")));
        // Five logos for each of the two lines.
        QCOMPARE(LoggedTexts().filter(QStringLiteral("Customization LOGO (")).size(), 10);
    }

    // Files the step rejects or that only clean: deleted, no download, the counter 0.
    void RejectedFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("cleaned");  // the downloaded logos removed
        QTest::addColumn<QString>("logged");
        QTest::newRow("no marker") << QByteArray("ZD_4f3d317c553d") << 15 << false << "Custom content format incorrect (%1)";
        // The first line break ends the branding line and the second makes an empty line, which
        // has no marker. The mask of the good line is still stored, but nothing is downloaded and
        // the old logos stay.
        QTest::newRow("trailing empty line") << (Brand(QStringLiteral("O=1|U=http://127.0.0.1:9/x")).toUtf8() + "\n\n") << 1 << false
                                             << "Custom content format incorrect (%1)";
        QTest::newRow("empty address") << Brand(QStringLiteral("O=5|U=")).toUtf8() << 5 << true
                                       << "Since Url is empty - we want to clear the existing resources (%1)";
        // A lone item has no address either, so it cleans like an empty one, and its mask is the
        // default 15 and not 2.
        QTest::newRow("single item") << Brand(QStringLiteral("O=2")).toUtf8() << 15 << true
                                     << "Since Url is empty - we want to clear the existing resources (%1)";
    }

    void RejectedFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, mask);
        QFETCH(bool, cleaned);
        QFETCH(QString, logged);
        // init() has removed this folder, so the call with true has to bring it back for the
        // copies below to succeed.
        const QString folder = *ZDCustomizationManager::GetResourceFolder(true);
        for (const char* name : kZDLogoNames)
            QVERIFY(QFile::copy(served + QStringLiteral("/logos/") + QLatin1String(name), folder + QLatin1String(name)));
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("failedCustomizations"), 3);
        WriteBranding(file);
        // The result tells whether a download was tried, not whether it worked: the tests with a
        // failing or silent server expect true.
        QVERIFY(!Customize());
        QVERIFY(!QFile::exists(BrandingFile()));
        QCOMPARE(ZDCustomizationManager::GetEnabledFeatures(), mask);
        QCOMPARE(ReadSettingsFile({QStringLiteral("%General/Features"), QStringLiteral("%General/failedCustomizations")}),
                 (QStringList{QString::number(mask), "0"}));
        QCOMPARE(ResourceLogos().isEmpty(), cleaned);
        // With the downloaded logos gone, the path falls back to the image built into the program.
        if (cleaned)
            QCOMPARE(*ZDCustomizationManager::GetImagePath(0), QStringLiteral(":images/logoImage.png"));
        QVERIFY(LoggedTexts().contains(logged.arg(BrandingFile())));
        QVERIFY(LoggedTexts().filter(QStringLiteral("Customization of logo")).isEmpty());  // no download ran
    }

    // Logos the server does not have: the counter counts 1 to 10 with the file kept; the
    // eleventh start deletes it and sets 0.
    void FailingServerGivesUpAfterTen()
    {
        const QByteArray file = Brand(QStringLiteral("O=1|U=") + LogoAddress(QStringLiteral("missing"))).toUtf8();
        WriteBranding(file);
        // Starts 1 to 10 leave the counter at 1 to 10 and keep the file; start 11 deletes it and
        // sets the counter to 0.
        for (int start = 1; start <= 11; ++start) {
            QVERIFY(Customize());
            QCOMPARE(QFile::exists(BrandingFile()), start <= 10);
            QCOMPARE(Counter(), start <= 10 ? start : 0);
        }
        QCOMPARE(ReadSettingsFile({QStringLiteral("%General/failedCustomizations")}), QStringList{"0"});
        // Eleven messages for eleven starts: the last start also tries the download before it
        // gives up.
        QCOMPARE(LoggedTexts().filter(QStringLiteral("Customization of logos complete but with errors")).size(), 11);
    }

    // A server that never answers, or a file without lines (nothing to download, so no end
    // signal): the (shortened) wait ends by the timer while the event loop keeps running; the
    // counter rises and the file stays.
    void UnansweredServerTimesOut_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<int>("mask");
        QTest::newRow("silent server") << false << 8;
        QTest::newRow("empty file") << true << 15;
    }

    void UnansweredServerTimesOut()
    {
        QFETCH(bool, empty);
        QFETCH(int, mask);
        // The system completes the connection for a listening socket, so the request is sent but
        // no reply follows, and only the step's own timer can end the wait.
        QTcpServer silent;  // accepts and keeps quiet
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ZDGetCustomizationDelays().networkTimeoutMs = 300;
        WriteBranding(empty ? QByteArray() : Brand(QStringLiteral("O=8|U=http://127.0.0.1:%1/").arg(silent.serverPort())).toUtf8());
        int ticks = 0;
        // The test itself runs no event loop before Customize(), so ticks can rise only if the
        // step waits in a loop of its own and does not block the thread.
        QTimer painter;
        painter.setInterval(5);
        connect(&painter, &QTimer::timeout, this, [&ticks] { ++ticks; });
        painter.start();
        QVERIFY(Customize());
        QVERIFY(ticks > 0);
        QVERIFY(LoggedTexts().contains(QStringLiteral("Customization of logos incomplete as network timed out")));
        QVERIFY(QFile::exists(BrandingFile()));
        QCOMPARE(Counter(), 1);
        QCOMPARE(ZDCustomizationManager::GetEnabledFeatures(), mask);
    }

    // The program's folder is read-only (a packaged install): the file is applied once, then
    // skipped by its digest.
    void ReadOnlyProgramFolderAppliesOnce()
    {
        const QByteArray folder = QFile::encodeName(program);
        bool mounted = false;
        if (g_privateMounts) {
            // The file has to be written before the folder becomes read-only.
            WriteBranding(Brand(QStringLiteral("O=6|U=") + LogoAddress()).toUtf8());
            // Two calls are needed because Linux ignores the read-only flag when a bind mount is
            // first made; it takes effect on the remount.
            mounted = mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) == 0 &&
                      mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        } else if (geteuid() != 0) {
            // Permissions do not hold root back, so this way is used only for other users.
            WriteBranding(Brand(QStringLiteral("O=6|U=") + LogoAddress()).toUtf8());
            mounted = QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
        }
        if (!mounted)
            QSKIP("cannot make the program folder read-only here (root without a private mount namespace)");
        // Results are collected first and checked only after the folder is writable again, because
        // a failed check leaves the test at once and would leave the folder read-only for the
        // tests that follow.
        const bool first = Customize();
        const QStringList afterFirst = LoggedTexts();
        // Clears the log so that afterSecond holds the second start's messages only.
        ZivraClientFakeReset();
        const bool second = Customize();
        const QStringList afterSecond = LoggedTexts();
        if (g_privateMounts)
            QVERIFY(umount(folder.constData()) == 0);
        else
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(first && second);
        QVERIFY(afterFirst.contains(QStringLiteral("Customization file (%1) could not be deleted").arg(BrandingFile())));
        // One branding line, so five logos.
        QCOMPARE(afterFirst.filter(QStringLiteral("Customization LOGO")).size(), 5);
        QCOMPARE(ResourceLogos().size(), 5);
        QVERIFY(afterSecond.contains(QStringLiteral("Customization (%1) already applied").arg(BrandingFile())));
        QVERIFY(afterSecond.filter(QStringLiteral("Customization LOGO")).isEmpty());
        QCOMPARE(ZDCustomizationManager::GetEnabledFeatures(), 6);
        QCOMPARE(Counter(), 0);
    }

    // The one-time keys: taken out of the file (as configparser sees it) and handed on once;
    // true and negative values stay.
    void OneTimeKeys_data()
    {
        QTest::addColumn<QJsonObject>("general");
        // In the order of the signal's arguments: auto-start to be switched off, the password,
        // application sharing. The first is the reverse of the stored text: "false" is handed on
        // as true. -1 means no choice on sharing.
        QTest::addColumn<QList<QVariant>>("handed");
        QTest::addColumn<QStringList>("left");  // General/EnableZivraAutoStart, Temp%20WBPP, TmpEnableAppShares
        QTest::newRow("all three") << QJsonObject{{"EnableZivraAutoStart", "false"}, {"Temp%20WBPP", kPassword}, {"TmpEnableAppShares", "0"}}
                                   << QList<QVariant>{true, QString::fromLatin1(kPassword), 0} << QStringList{"-", "-", "-"};
        // "true" and -1 ask for no change, so they are handed on as the neutral values and stay in
        // the file.
        QTest::newRow("kept values") << QJsonObject{{"EnableZivraAutoStart", "true"}, {"TmpEnableAppShares", "-1"}}
                                     << QList<QVariant>{false, QString(), -1} << QStringList{"true", "-", "-1"};
        QTest::newRow("nothing") << QJsonObject{} << QList<QVariant>{false, QString(), -1} << QStringList{"-", "-", "-"};
        QTest::newRow("sharing on") << QJsonObject{{"TmpEnableAppShares", "1"}} << QList<QVariant>{false, QString(), 1}
                                    << QStringList{"-", "-", "-"};
    }

    void OneTimeKeys()
    {
        QFETCH(QJsonObject, general);
        QFETCH(QList<QVariant>, handed);
        QFETCH(QStringList, left);
        QJsonObject sections{{"General", general}};
        WriteSettingsFile(sections);
        QObject application;
        auto* manager = new ZDCustomizationManager(&application);
        // The signal is emitted inside ConsumeOneTimeSettings, so the spy has to be connected
        // before that call.
        QSignalSpy spy(manager, &ZDCustomizationManager::ApplyOneTimeSettings);
        manager->ConsumeOneTimeSettings();
        // One signal is expected in every row, also when the file holds none of the keys.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toBool(), handed[0].toBool());
        QCOMPARE(spy[0][1].toString(), handed[1].toString());
        QCOMPARE(spy[0][2].toInt(), handed[2].toInt());
        QCOMPARE(ReadSettingsFile({QStringLiteral("General/EnableZivraAutoStart"), QStringLiteral("General/Temp%20WBPP"),
                                   QStringLiteral("General/TmpEnableAppShares"), QStringLiteral("%General/AlreadyImportedVideoPreferences")}),
                 left + QStringList{"1"});
    }

    // The program quits during the wait (every event loop of the thread ends): no success, so the
    // file stays and the counter rises. Last: the thread's loops stay told to quit.
    void QuitDuringTheWaitIsNoSuccess()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        WriteBranding(Brand(QStringLiteral("O=4|U=http://127.0.0.1:%1/").arg(silent.serverPort())).toUtf8());
        // The timer fires inside the step's waiting loop, well before the network time-out that
        // init() restored, so the wait ends by the quit and logs "interrupted".
        QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
        QVERIFY(Customize());
        QVERIFY(LoggedTexts().contains(QStringLiteral("Customization of logos interrupted")));
        QVERIFY(QFile::exists(BrandingFile()));
        QCOMPARE(Counter(), 1);
    }
};

int main(int argc, char** argv)
{
    // On Linux unshare() moves only the calling thread, so it comes before QCoreApplication and
    // anything else that may start threads; those started later inherit the new namespace.
    EnterPrivateMountNamespace();
    QCoreApplication application(argc, argv);
    ZDCustomizationStepTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDCustomizationStepTest.moc"

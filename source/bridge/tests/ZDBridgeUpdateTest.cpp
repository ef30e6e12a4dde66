// The software update through the bridge against the scripted fake of the client library: the
// version checks (as the user and as a guest) with their answers, the download record byte for
// byte, the progress filter (every tenth report, the cap at 100, the regressions), cancel, the
// library's end reports with what they leave on disk, and the watchdog.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <vector>

#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/bridge/tests/ZDBridgeTestReceiver.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<int32_t> words, size_t size)
{
    Bytes b(std::max(size, words.size() * 4));
    size_t at = 0;
    for (int32_t w : words) {
        std::memcpy(b.data() + at, &w, 4);
        at += 4;
    }
    return b;
}

// A download report (SOAP answer 2): type, error, status, id, state, 0, progress (double), the
// file's handle, its path (UTF-8, from 40; none by default).
Bytes Report(int32_t state, double progress, int32_t error = 0, int32_t status = 200, const QString& file = {})
{
    Bytes b = Words({2, error, status, 0, state}, 1064);
    std::memcpy(b.data() + 24, &progress, 8);
    const QByteArray path = file.toUtf8();
    std::memcpy(b.data() + 40, path.constData(), size_t(path.size()));
    return b;
}

uint32_t WordOf(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    if (b.size() >= at + 4)
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

QByteArray TextOf(const Bytes& b, size_t at)
{
    return at < b.size() ? QByteArray(reinterpret_cast<const char*>(b.data() + at)) : QByteArray();
}

QString WideTextOf(const Bytes& b, size_t at)
{
    QString text;
    for (size_t i = at; i + 1 < b.size(); i += 2) {
        const char16_t unit = char16_t(b[i] | (b[i + 1] << 8));
        if (!unit)
            break;
        text.append(QChar(unit));
    }
    return text;
}

class Receiver : public ZDBridgeTestReceiver
{
public:
    using ZDBridgeTestReceiver::ZDBridgeTestReceiver;
    void Soap(Bytes record) { Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, std::move(record)); }
    ZDRequestResponseSoftwareUpdate* Last() const
    {
        return answers.empty() ? nullptr : static_cast<ZDRequestResponseSoftwareUpdate*>(answers.back());
    }
};

bool Logged(const std::string& text)
{
    for (const auto& r : ZivraClientFakeRecords())
        if (r.kind == ZIVRA_FAKE_LOG && std::string(r.bytes.begin(), r.bytes.end()).find(text) != std::string::npos)
            return true;
    return false;
}

ZDRequestResponseSoftwareUpdate* Download(const QString& url, const QString& file)
{
    auto* r = new ZDRequestResponseSoftwareUpdate(2);
    r->downloadUrl = url;
    r->localFile = file;
    return r;
}

}  // namespace

class ZDBridgeUpdateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        ZDBridgeTestUseHome(home);
    }

    void init()
    {
        ZivraClientFakeReset();
        ZDGetBridgeDelays().fileDownloadMs = 60000;  // the watchdog case shortens it
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
    }

    // The user's check (SOAP 1) and the guest's (IN 1605), each with its answers: good, failed,
    // and an answer shorter than its record (dropped).
    void VersionChecks()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(new ZDRequestResponseSoftwareUpdate(0));
        const auto soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
        QCOMPARE(soap.size(), size_t(1));
        QCOMPARE(soap[0].bytes.size(), size_t(16));
        QCOMPARE(WordOf(soap[0].bytes, 0), 1u);
        QCOMPARE(WordOf(soap[0].bytes, 8), 2u);
        QCOMPARE(int(soap[0].bytes[12]), 1);

        Bytes good = Words({1, 0, 200, 0}, 988);
        std::memcpy(good.data() + 17, "TAG_ZD_3_6_17_0002", 18);
        std::memcpy(good.data() + 49, "https://portal.example/dl/zd.run", 32);
        gui.Soap(good);
        QCOMPARE(gui.answers.size(), size_t(1));
        QCOMPARE(gui.Last()->operation, 0);
        QCOMPARE(gui.Last()->soapError, 0);
        QCOMPARE(gui.Last()->version, QStringLiteral("TAG_ZD_3_6_17_0002"));
        QCOMPARE(gui.Last()->downloadUrl, QStringLiteral("https://portal.example/dl/zd.run"));

        Bytes failed = good;
        std::memcpy(failed.data() + 4, "\xd0\x07\0\0", 4);  // 2000
        gui.Soap(failed);
        QCOMPARE(gui.answers.size(), size_t(2));
        QCOMPARE(gui.Last()->soapError, 2000);
        QVERIFY(gui.Last()->version.isEmpty() && gui.Last()->downloadUrl.isEmpty());
        good.resize(100);
        gui.Soap(good);
        QCOMPARE(gui.answers.size(), size_t(2));

        auto* guest = new ZDRequestResponseSoftwareUpdate(1);
        guest->text4 = QStringLiteral("https://guest.example");
        gui.Request(guest);
        const auto asked = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER);
        QCOMPARE(asked.size(), size_t(1));
        QCOMPARE(asked[0].bytes.size(), sizeof(ZivraClientInEventClientVersionOnServer));
        QCOMPARE(TextOf(asked[0].bytes, 0), QByteArray("https://guest.example"));
        QCOMPARE(WordOf(asked[0].bytes, 260), 2u);
        Bytes onServer(sizeof(ZivraClientOutEventClientVersionOnServer));
        std::memcpy(onServer.data() + 4, "TAG_ZD_3_6_16_0002", 18);
        std::memcpy(onServer.data() + 36, "https://guest.example/dl/zd.run", 31);
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER, onServer);
        QCOMPARE(gui.Last()->operation, 1);
        QCOMPARE(gui.Last()->soapError, 0);
        QCOMPARE(gui.Last()->version, QStringLiteral("TAG_ZD_3_6_16_0002"));
        QCOMPARE(gui.Last()->text4, QStringLiteral("guest.example"));
        onServer[0] = 7;
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER, onServer);
        QCOMPARE(gui.Last()->soapError, 7);
        QVERIFY(gui.Last()->version.isEmpty());
    }

    // The 1,976-byte record: the address as UTF-8 from 8, the operation at 944, the file as
    // UTF-16 from 952; cancel is the same record with operation 4. An address or a file that does
    // not fit is refused whole (nothing is sent) and the GUI is told the download failed.
    void DownloadRecord()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        const QString url = QStringLiteral("https://portal.example/dl/Zivra\u00e9.run");
        const QString file = QStringLiteral("/home/j\u00fcrgen/.cache/zd/update/2026_01_02T03_04_05_Zivra.run");
        gui.Request(Download(url, file));
        gui.Request(new ZDRequestResponseSoftwareUpdate(3));
        auto soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
        QCOMPARE(soap.size(), size_t(2));
        const Bytes& start = soap[0].bytes;
        QCOMPARE(start.size(), size_t(1976));
        QCOMPARE(WordOf(start, 0), 2u);
        QCOMPARE(WordOf(start, 4), 0u);
        QCOMPARE(QString::fromUtf8(TextOf(start, 8)), url);
        QCOMPARE(WordOf(start, 944), 6u);
        QCOMPARE(WordOf(start, 948), 0u);
        QCOMPARE(WideTextOf(start, 952), file);
        QCOMPARE(WordOf(soap[1].bytes, 944), 4u);
        QCOMPARE(soap[1].bytes.size(), size_t(1976));
        QVERIFY(gui.answers.empty());

        struct Case { const char* name; QString url, file; };
        const Case tooLong[] = {
            {"address of 936 bytes", QStringLiteral("https://x/") + QString(926, QLatin1Char('a')), file},
            {"file of 512 units", url, QStringLiteral("/") + QString(511, QLatin1Char('f'))},
        };
        for (const Case& c : tooLong) {
            const size_t before = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).size();
            gui.Request(Download(c.url, c.file));
            QVERIFY2(ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).size() == before, c.name);
            QVERIFY2(gui.Last() && gui.Last()->operation == 2 && gui.Last()->downloadState == 3, c.name);
        }
        // The longest that fit.
        gui.Request(Download(QStringLiteral("https://x/") + QString(925, QLatin1Char('a')),
                             QStringLiteral("/") + QString(510, QLatin1Char('f'))));
        soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
        QCOMPARE(TextOf(soap.back().bytes, 8).size(), 935);
        QCOMPARE(WideTextOf(soap.back().bytes, 952).size(), 511);
    }

    // Progress: nine reports send nothing, the tenth one answer; above 100 is sent as 100 (and
    // logged); twenty regressions since the last 0 pass as they are, the twenty-first gives the
    // download up (state 4 with the answer's words) and its later "finished" sends nothing.
    void ProgressFilter()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(Download(QStringLiteral("http://portal.example/zd.run"), home.filePath(QStringLiteral("a.run"))));
        auto tenth = [&gui](double progress) {
            const size_t before = gui.answers.size();
            for (int i = 0; i < 9; ++i)
                gui.Soap(Report(2, progress));
            QCOMPARE(gui.answers.size(), before);
            gui.Soap(Report(2, progress, 3, 206));
            QCOMPARE(gui.answers.size(), before + 1);
        };
        tenth(12.9);
        QCOMPARE(gui.Last()->downloadState, 0);
        QCOMPARE(gui.Last()->progress, 12.0);
        tenth(130.0);
        QCOMPARE(gui.Last()->progress, 100.0);
        QVERIFY(Logged("**DL** Last download progress is 130"));

        tenth(0.0);  // a report of 0 starts the count again
        QCOMPARE(bridge.SoftwareUpdate().SetAndGetProgress(60), 60);
        for (int i = 1; i <= 19; ++i)
            QCOMPARE(bridge.SoftwareUpdate().SetAndGetProgress(60 - i), 60 - i);
        tenth(30.0);  // the twentieth regression passes
        QCOMPARE(gui.Last()->downloadState, 0);
        QCOMPARE(gui.Last()->progress, 30.0);
        tenth(29.0);
        QCOMPARE(gui.Last()->downloadState, 4);
        QCOMPARE(gui.Last()->soapError, 3);
        QCOMPARE(gui.Last()->soapStatus, 206);
        const size_t before = gui.answers.size();
        gui.Soap(Report(3, 100));
        QCOMPARE(gui.answers.size(), before);
    }

    // The library's end reports and what stays on disk: finished keeps the file and answers 1;
    // finished after a cancel is no "finished" (the GUI, waiting for the end, hears "cancelled")
    // and removes it; cancelled (2) and failed (3, with the answer's words) remove what arrived.
    // Each ends the watchdog.
    void EndReports_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("answered");  // the download state the GUI hears
        QTest::addColumn<bool>("fileKept");
        QTest::newRow("finished") << false << 3 << 1 << true;
        QTest::newRow("finished after a cancel: cancelled") << true << 3 << 2 << false;
        QTest::newRow("cancelled") << true << 4 << 2 << false;
        QTest::newRow("failed") << false << 5 << 3 << false;
    }
    void EndReports()
    {
        QFETCH(bool, cancel);
        QFETCH(int, state);
        QFETCH(int, answered);
        QFETCH(bool, fileKept);
        const QString path = home.filePath(QStringLiteral("end.run"));
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(Download(QStringLiteral("http://portal.example/zd.run"), path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        if (cancel)
            gui.Request(new ZDRequestResponseSoftwareUpdate(3));
        gui.Soap(Report(state, 100, state == 5 ? 404 : 0, state == 5 ? 404 : 200));
        if (cancel && state == 3)
            QVERIFY(Logged("Download is already cancelled"));
        {
            QCOMPARE(gui.answers.size(), size_t(1));
            QCOMPARE(gui.Last()->operation, 2);
            QCOMPARE(gui.Last()->downloadState, answered);
            if (state == 5) {
                QCOMPARE(gui.Last()->soapError, 404);
                QCOMPARE(gui.Last()->soapStatus, 404);
            }
        }
        QCOMPARE(QFile::exists(path), fileKept);
    }

    // A download without a forwarded report for the watchdog's time is reported stalled once; a
    // refused start starts no watchdog.
    void Watchdog()
    {
        ZDGetBridgeDelays().fileDownloadMs = 50;
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(Download(QStringLiteral("http://portal.example/zd.run"), home.filePath(QStringLiteral("w.run"))));
        QTRY_COMPARE_WITH_TIMEOUT(gui.answers.size(), size_t(1), 30000);
        QCOMPARE(gui.Last()->downloadState, 4);
        // Stopped: four more periods bring nothing.
        QTest::qWait(200);
        gui.Settle();
        QCOMPARE(gui.answers.size(), size_t(1));

    }

    // The reports of a download given up earlier, which still ends while the next one runs, are
    // dropped: they neither end the new one nor remove its file.
    void ReportsOfAnEarlierDownload()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        const QString first = home.filePath(QStringLiteral("first.run")), second = home.filePath(QStringLiteral("second.run"));
        gui.Request(Download(QStringLiteral("http://portal.example/zd.run"), first));
        gui.Request(new ZDRequestResponseSoftwareUpdate(3));
        gui.Request(Download(QStringLiteral("http://portal.example/zd.run"), second));
        QFile file(second);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        gui.Soap(Report(4, 50, 0, 200, first));
        gui.Soap(Report(5, 50, 3, 0, first));
        QVERIFY(gui.answers.empty());
        QVERIFY(QFile::exists(second));
        gui.Soap(Report(3, 100, 0, 200, second));
        QCOMPARE(gui.answers.size(), size_t(1));
        QCOMPARE(gui.Last()->downloadState, 1);
        QVERIFY(QFile::exists(second));
    }

    // A cancel holds until the next download: a progress report of 0 after it (which resets the
    // filter) does not let the finished download through; it ends the watchdog too.
    void CancelHoldsToTheEnd()
    {
        ZDGetBridgeDelays().fileDownloadMs = 1000;
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(Download(QStringLiteral("http://portal.example/zd.run"), home.filePath(QStringLiteral("c.run"))));
        gui.Request(new ZDRequestResponseSoftwareUpdate(3));
        for (int i = 0; i < 10; ++i)
            gui.Soap(Report(2, 0.4));
        gui.Soap(Report(3, 100));
        QCOMPARE(gui.answers.size(), size_t(2));
        QCOMPARE(static_cast<ZDRequestResponseSoftwareUpdate*>(gui.answers[0])->downloadState, 0);
        QCOMPARE(gui.Last()->downloadState, 2);
        QTest::qWait(1500);
        gui.Settle();
        QCOMPARE(gui.answers.size(), size_t(2));
    }
};

QTEST_GUILESS_MAIN(ZDBridgeUpdateTest)
#include "ZDBridgeUpdateTest.moc"

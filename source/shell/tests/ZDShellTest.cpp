// The shell's process-wide services: request identifiers, the GUI logger, the settings store,
// program arguments and the compiled-in tones.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "source/shell/LockButAutoUnlock.h"
#include "source/shell/ZDGUIException.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDRequestId.h"
#include "source/shell/ZDRunAtStartupManager.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDSounds.h"
#include "source/shell/testing/ZDTestHome.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

QStringList LoggedTexts()
{
    QStringList texts;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords()) {
        if (record.kind == ZIVRA_FAKE_LOG)
            texts << QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end()));
    }
    return texts;
}

}  // namespace

class ZDShellTest : public QObject
{
    Q_OBJECT

    ZDTestHome home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.Enter());
        QThread::currentThread()->setObjectName(QStringLiteral("ZivraDesktop-UI"));
    }

    void init() { ZivraClientFakeReset(); }

    // The first identifier is 1 (no request made before in this process); concurrent threads
    // never receive the same one.
    void RequestIdsAreUniqueAcrossThreads()
    {
        QCOMPARE(ZDGenerateRequestId(), 1);
        constexpr int kThreads = 8, kEach = 1000;
        std::vector<std::vector<int>> ids(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&ids, t] {
                for (int i = 0; i < kEach; ++i)
                    ids[t].push_back(ZDGenerateRequestId());
            });
        for (auto& thread : threads)
            thread.join();
        std::set<int> all;
        for (auto& list : ids) {
            QVERIFY(std::is_sorted(list.begin(), list.end()));
            all.insert(list.begin(), list.end());
        }
        QCOMPARE(int(all.size()), kThreads * kEach);
        QCOMPARE(*all.begin(), 2);
    }

    // The text is the message, a tab and the thread name in brackets, never a format.
    void LogTextCarriesThreadNameAndIsNotAFormat()
    {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("100%s %1 %n"));
        std::thread unnamed([] { ZD_LOG_USER(ZD_LOG_DEBUG, QStringLiteral("user")); });
        unnamed.join();
        QCOMPARE(LoggedTexts(), QStringList({QStringLiteral("100%s %1 %n\t[ZivraDesktop-UI]"), QStringLiteral("user\t[]")}));
        ZDLogDiscard(__FILE__, __LINE__, "", ZD_LOG_INFO, QStringLiteral("never"));
        QCOMPARE(LoggedTexts().size(), 2);
    }

    // A level the log does not take builds no text: the message is not even evaluated.
    void LogLevelsOffFormatNothing()
    {
        ZivraClientFakeSetLogLevel(ZD_LOG_INFO);
        int built = 0;
        const auto message = [&built](const char* text) {
            ++built;
            return QString::fromLatin1(text);
        };
        ZD_LOG(ZD_LOG_DEBUG, message("off"));
        QCOMPARE(built, 0);
        QVERIFY(LoggedTexts().isEmpty());
        ZD_LOG(ZD_LOG_INFO, message("on"));
        ZD_LOG(ZD_LOG_ERROR, message("on too"));
        QCOMPARE(built, 2);
        QCOMPARE(LoggedTexts(), QStringList({QStringLiteral("on\t[ZivraDesktop-UI]"), QStringLiteral("on too\t[ZivraDesktop-UI]")}));
    }

    // The GUI, bridge and customization threads use the one store at once: each reads back what
    // it wrote, and a key all three write ends with one of their values.
    void SettingsFromThreeThreads()
    {
        constexpr int kThreads = 3, kEach = 200;
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &mismatches] {
                const QString own = QStringLiteral("Thread%1").arg(t);
                for (int i = 0; i < kEach; ++i) {
                    ZDSettingsWriteValue(QStringLiteral("threads"), own, i);
                    ZDSettingsWriteValue(QStringLiteral("threads"), QStringLiteral("Shared"), t);
                    if (ZDSettingsReadValue(QStringLiteral("threads"), own).toInt() != i ||
                        !ZDSettingsHasValue(QStringLiteral("threads"), QStringLiteral("Shared")))
                        mismatches.fetch_add(1);
                }
            });
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(mismatches.load(), 0);
        for (int t = 0; t < kThreads; ++t)
            QCOMPARE(ZDSettingsReadValue(QStringLiteral("threads"), QStringLiteral("Thread%1").arg(t)).toInt(), kEach - 1);
        QVERIFY(ZDSettingsReadValue(QStringLiteral("threads"), QStringLiteral("Shared")).toInt() < kThreads);
    }

    // A key without a group sits in the file's [General] section, apart from the group "general";
    // the store is the INI file Zivra/ZivraDesktop3.conf of the user's configuration folder.
    void KeysWithoutAGroup()
    {
        ZDSettingsWriteValue(QString(), QStringLiteral("LastUser"), QStringLiteral("top"));
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("LastUser"), QStringLiteral("grouped"));
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("LastUser")).toString(), QStringLiteral("top"));
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("LastUser")).toString(), QStringLiteral("grouped"));
        ZDGetSettings().sync();
        const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                             QStringLiteral("/Zivra/ZivraDesktop3.conf");
        QCOMPARE(ZDGetSettings().fileName(), file);
        // As the next start reads it (a copy: QSettings shares what it read of one file in a
        // process): the group comes back as "General", in one [%General] section.
        const QString copy = file + QStringLiteral(".copy");
        QFile::remove(copy);
        QVERIFY(QFile::copy(file, copy));
        {
            QSettings ini(copy, QSettings::IniFormat);
            QCOMPARE(ini.value(QStringLiteral("LastUser")).toString(), QStringLiteral("top"));
            QCOMPARE(ini.value(QStringLiteral("General/LastUser")).toString(), QStringLiteral("grouped"));
        }
        QFile::remove(copy);
        // A file that already holds the section (an earlier run's, or an installer's), read, then
        // a value of the group written: one [%General] section with both values.
        {
            QFile raw(file);
            QVERIFY(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
            raw.write("[%General]\nAlreadyImportedVideoPreferences=1\nLastUser=grouped\n");
        }
        ZDGetSettings().sync();
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("LastUser")).toString(), QStringLiteral("grouped"));
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("language"), QStringLiteral("fr"));
        ZDGetSettings().sync();
        QFile text(file);
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QByteArray content = text.readAll();
        QCOMPARE(content.count("[%General]"), 1);
        QVERIFY2(content.contains("language=fr") && content.contains("AlreadyImportedVideoPreferences=1"), content.constData());
        text.close();
        // The same value again (a window's bounds at every hide) writes nothing: no file rewritten
        // and synced on the GUI thread. A new value is written.
        QVERIFY(QFile::remove(file));
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("language"), QStringLiteral("fr"));
        ZDGetSettings().sync();
        QVERIFY(!QFile::exists(file));
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("language"), QStringLiteral("de"));
        ZDGetSettings().sync();
        QVERIFY(QFile::exists(file));
    }

    // The guard unlocks what its owner locked, read or write, when it goes.
    void LockGuardUnlocksWhatWasTaken()
    {
        QReadWriteLock lock;
        {
            LockButAutoUnlock guard(&lock);
            lock.lockForWrite();
            QVERIFY(!lock.tryLockForRead());
        }
        QVERIFY(lock.tryLockForWrite());
        lock.unlock();
        {
            LockButAutoUnlock guard(&lock);
            lock.lockForRead();
            QVERIFY(!lock.tryLockForWrite());
        }
        QVERIFY(lock.tryLockForWrite());
        lock.unlock();
        LockButAutoUnlock none(nullptr);
    }

    void SettingsStoreReadsWhatWasWritten()
    {
        QVERIFY(!ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("NeverWritten")).isValid());
        QVERIFY(!ZDSettingsHasValue(QStringLiteral("general"), QStringLiteral("NeverWritten")));
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("Empty"), QString());
        QVERIFY(ZDSettingsHasValue(QStringLiteral("general"), QStringLiteral("Empty")));
        ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("CacPortals"), QStringLiteral("a|b"));
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("external"), QStringLiteral("CacPortals")).toString(),
                 QStringLiteral("a|b"));
        QCOMPARE(ZDGetSettings().value(QStringLiteral("external/CacPortals")).toString(), QStringLiteral("a|b"));
    }

    void AudioOnlyModeFromExactWordsAfterTheProgram_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("audioOnly");
        QTest::newRow("none") << QStringList{"zd"} << false;
        QTest::newRow("AudioOnly") << QStringList{"zd", "-x", "-AudioOnly"} << true;
        QTest::newRow("novideo") << QStringList{"zd", "-novideo"} << true;
        QTest::newRow("other case") << QStringList{"zd", "-audioonly", "-NoVideo"} << false;
        QTest::newRow("program path only") << QStringList{"-AudioOnly"} << false;
    }

    void AudioOnlyModeFromExactWordsAfterTheProgram()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, audioOnly);
        std::vector<std::string> kept;
        std::vector<const char*> argv;
        for (const QString& a : arguments)
            kept.push_back(a.toStdString());
        for (auto& k : kept)
            argv.push_back(k.c_str());
        argv.push_back(nullptr);
        ZDKeepProgramArguments(int(kept.size()), argv.data());
        QCOMPARE(ZDAudioOnlyMode(), audioOnly);
        QCOMPARE(ZDGetProgramArguments(), arguments);
    }

    void GuiExceptionKeepsItsFields()
    {
        try {
            throw ZDGUIException(2, 3, QStringLiteral("title"), QStringLiteral("text"));
        } catch (const ZDGUIException& e) {
            const ZDGUIException copy = e;
            QCOMPARE(copy.GetCode(), 2);
            QCOMPARE(copy.GetSeverity(), 3);
            QCOMPARE(copy.GetTitle(), QStringLiteral("title"));
            QCOMPARE(copy.GetText(), QStringLiteral("text"));
        }
    }

    // Every tone of the table is a whole RIFF WAVE image, read once (the same buffer each time),
    // that Python's wave module reads to its end (16-bit mono, 16 kHz; newChatText 44.1 kHz); a
    // name outside the table is 1001.
    void TonesLoadOnceFromResources()
    {
        const char* names[] = {"/conferenceEndedLogo.wav", "/entryTone.wav", "/exitTone.wav", "/incomingCall.wav",
                               "/newChat.wav", "/newChatText.wav", "/newPrivateChat.wav", "/directCall.wav"};
        int number = 4000;
        QTemporaryDir folder;
        QStringList files, formats;
        for (const char* name : names) {
            const QString path = ZDSoundResourcePath() + QLatin1String(name);
            QCOMPARE(ZDToneResourceNumber(path), number++);
            const QByteArray* first = nullptr;
            const QByteArray* second = nullptr;
            QCOMPARE(ZDLoadToneResource(path, &first), int(ZD_TONE_OK));
            QCOMPARE(ZDLoadToneResource(path, &second), int(ZD_TONE_OK));
            QVERIFY(first && first == second);
            QVERIFY(first->startsWith("RIFF") && first->mid(8, 4) == "WAVE");
            // Python's wave module reads the whole image as the player would.
            const QString file = folder.filePath(QString::fromLatin1(name + 1));
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(*first) == first->size());
            out.close();
            files << file;
            formats << (QLatin1String(name) == QLatin1String("/newChatText.wav") ? QStringLiteral("1 2 44100") : QStringLiteral("1 2 16000"));
        }
        QProcess python;
        python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QStringLiteral(
            "import sys, wave\n"
            "for path in sys.argv[1:]:\n"
            "    with wave.open(path) as w:\n"
            "        n = w.getnframes()\n"
            "        assert n > 0 and len(w.readframes(n)) == n * w.getsampwidth() * w.getnchannels(), path\n"
            "        print(w.getnchannels(), w.getsampwidth(), w.getframerate())\n")} + files);
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        QCOMPARE(QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), formats);
        const QByteArray* image = reinterpret_cast<const QByteArray*>(1);
        QCOMPARE(ZDLoadToneResource(QStringLiteral(":/sound/unknown.wav"), &image), int(ZD_TONE_NOT_FOUND));
        QVERIFY(image == nullptr);
        QCOMPARE(ZDLoadToneResource(QStringLiteral("/incomingCall.wav"), &image), int(ZD_TONE_NOT_FOUND));
    }
    // The Exec= value reads back as the same path, whatever characters it holds.
    void ExecQuotingRoundTrip_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/zivra/ZivraDesktop" << "/opt/zivra/ZivraDesktop";
        QTest::newRow("spaces") << "/opt/My Apps/Zivra Desktop" << "\"/opt/My Apps/Zivra Desktop\"";
        QTest::newRow("quote and dollar") << "/opt/a\"b$c/z" << "\"/opt/a\\\\\"b\\\\$c/z\"";
        QTest::newRow("percent") << "/opt/100%/z" << "/opt/100%%/z";
        QTest::newRow("backslash") << "/opt/a\\b/z" << "\"/opt/a\\\\\\\\b/z\"";
    }

    void ExecQuotingRoundTrip()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(ZDRunAtStartupManager::QuoteExec(path), exec);
        QCOMPARE(ZDRunAtStartupManager::UnquoteExec(exec), path);
    }

    // Enable writes an entry desktop-file-validate accepts; only the same path, letter for
    // letter, counts as enabled; disable removes it.
    void RunAtStartup()
    {
        const QString program = QStringLiteral("/opt/My Apps/Zivra Desktop/ZivraDesktop");
        ZDRunAtStartupManager manager(nullptr, program);
        manager.DisableRunAtStartup();
        QVERIFY(!manager.IsRunAtStartupEnabled());
        manager.EnableRunAtStartup();
        QVERIFY(QFile::exists(ZDRunAtStartupManager::EntryPath()));
        QVERIFY(manager.IsRunAtStartupEnabled());
        QCOMPARE(manager.ReadRunValue(), program);
        QVERIFY(!ZDRunAtStartupManager(nullptr, QStringLiteral("/opt/Other/ZivraDesktop")).IsRunAtStartupEnabled());
        QVERIFY(!ZDRunAtStartupManager(nullptr, program.toLower()).IsRunAtStartupEnabled());
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (!validator.isEmpty()) {
            QProcess validate;
            validate.start(validator, {ZDRunAtStartupManager::EntryPath()});
            QVERIFY(validate.waitForFinished(30000));
            QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());
        } else {
            qInfo("desktop-file-validate is not installed: the entry is not validated");
        }
        manager.DisableRunAtStartup();
        QVERIFY(!QFile::exists(ZDRunAtStartupManager::EntryPath()));
        QVERIFY(!manager.IsRunAtStartupEnabled());
    }
};

QTEST_GUILESS_MAIN(ZDShellTest)
#include "ZDShellTest.moc"

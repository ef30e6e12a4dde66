// The customization manager: the features mask, the portal flags and their log lines, the
// product name, the logo paths, the check-for-updates value and the start of its step.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <atomic>
#include <functional>
#include <map>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/testing/ZDTestHome.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

namespace {

// Reads the client fake's records in the order it returns them and keeps the log records. Each
// text is cut at its first tab, so "Customization complete" followed by a tab and more compares as
// "Customization complete"; a text without a tab is kept whole.
QStringList LoggedTexts()
{
    QStringList texts;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG)
            texts << QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end())).section(QLatin1Char('\t'), 0, 0);
    return texts;
}

// Writes the settings file the way an administrator's tool would: Python's configparser, keys
// kept case-sensitive, in the layout QSettings uses ([General] for top-level keys, a section per
// group, spaces in keys as %20; the group "general" is the section [%General], as QSettings
// reads every casing of [general] as the top level). The store is emptied first so that it rereads the new file.
void WriteSettingsFile(const QJsonObject& sections)
{
    // The clear has to reach the disk before the script runs. A clear still pending would be
    // merged into the file by the later sync and could take out keys the script has just written.
    ZDGetSettings().clear();
    ZDGetSettings().sync();
    // Under -c, argv[1] is the settings path and argv[2] the JSON object of sections. The raw
    // parser does no % interpolation, so names such as %General and Temp%20WBPP pass through
    // unchanged. The directory is made here because initTestCase removes the whole configuration
    // directory. An empty object gives an empty file.
    static const char* const script =
        "import configparser, json, os, sys\n"
        "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
        "c = configparser.RawConfigParser()\n"
        "c.optionxform = str\n"
        "for section, keys in json.loads(sys.argv[2]).items():\n"
        "    c.add_section(section)\n"
        "    for k, v in keys.items(): c.set(section, k, v)\n"
        "with open(sys.argv[1], 'w') as f: c.write(f)\n";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QLatin1String(script), ZDGetSettings().fileName(),
                                             QString::fromUtf8(QJsonDocument(sections).toJson(QJsonDocument::Compact))});
    // QVERIFY returns from this helper alone. The running test is marked as failed, but its caller
    // carries on with the next statement.
    QVERIFY(python.waitForFinished(30000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    // Makes the store take in what the script wrote, so that a manager built after this call sees
    // the new values.
    ZDGetSettings().sync();
}

// One value of the settings file as configparser reads it ("" when absent).
QString ReadSettingsFile(const QString& section, const QString& key)
{
    // Pushes values still held in memory to the file; without this Python could read the state
    // before the last write.
    ZDGetSettings().sync();
    // The fallback covers a missing section as well as a missing key. The value is printed without
    // a newline, so the caller can compare it exactly.
    static const char* const script =
        "import configparser, sys\n"
        "c = configparser.RawConfigParser()\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1])\n"
        "print(c.get(sys.argv[2], sys.argv[3], fallback=''), end='')\n";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QLatin1String(script), ZDGetSettings().fileName(), section, key});
    // QVERIFY can't be used in a function that returns a value, so a failure is reported as a
    // marker text. It must differ from the empty text, which stands for an absent key.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QStringLiteral("<python failed>");
    return QString::fromUtf8(python.readAllStandardOutput());
}

using Getter = std::function<QVariant()>;

// Maps the getter names used in the data rows to calls on the manager, with each result wrapped in
// a QVariant so that one test body can compare ints, bools and texts. The map is built once, but
// the lambdas call the manager anew each time, so no value is cached here. The names are labels of
// this test and need not equal the settings keys: "StartShare" covers external/EnableStartShare.
const std::map<QString, Getter>& Getters()
{
    using M = ZDCustomizationManager;
    static const std::map<QString, Getter> getters = {
        {"Features", [] { return QVariant(M::GetEnabledFeatures()); }},
        {"MaxSearchResults", [] { return QVariant(M::GetMaxSearchResults()); }},
        {"VerifyInstallCert", [] { return QVariant(M::IsVerifyInstallCertEnabled()); }},
        {"IsMultiShareOn", [] { return QVariant(M::IsMultiShareOn()); }},
        {"CheckForUpgrades", [] { return QVariant(M::IsCheckForUpgradesEnabled()); }},
        {"UsernameEditLock", [] { return QVariant(M::IsUsernameEditLocked()); }},
        {"HideLoginWindow", [] { return QVariant(M::IsLoginWindowHidden()); }},
        {"Saml", [] { return QVariant(M::IsSamlAuthentication()); }},
        {"SamlLogin", [] { return QVariant(*M::GetSamlLogoutUrl(ZDCustomizationManagerDefs::ZD_SAML_URL_LOGIN)); }},
        {"SamlLogout", [] { return QVariant(*M::GetSamlLogoutUrl(ZDCustomizationManagerDefs::ZD_SAML_URL_LOGOUT)); }},
        {"StartShare", [] { return QVariant(M::IsStartShareEnabled()); }},
        {"AlwaysUnmute", [] { return QVariant(M::IsAlwaysUnmute()); }},
        {"WebProxyPassword", [] { return QVariant(M::GetWebProxyPassword()); }},
    };
    return getters;
}

}  // namespace

// Qt Test runs the private slots in order, and a slot with a _data partner once per row. The
// manager is used mostly through static functions, so its values outlive a single test. Tests that
// depend on stored values at start therefore write the store first and then build a manager, which
// reads them in.
class ZDCustomizationTest : public QObject
{
    Q_OBJECT

    ZDTestHome home;

private slots:
    // Runs once before the tests. Enter has to succeed first: the next step deletes the whole
    // generic configuration directory, and a failed QVERIFY returns before reaching it.
    void initTestCase()
    {
        QVERIFY(home.Enter());
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).removeRecursively();
    }

    // Runs before every test and every data row, so neither log records nor stored settings carry
    // over from the previous one. Values the manager already holds are not touched here.
    void init()
    {
        ZivraClientFakeReset();
        ZDGetSettings().clear();
    }

    // Each row gives a stored mask and the feature numbers expected on and off under it. An
    // invalid QVariant stands for a key that was never written.
    void FeatureMask_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QList<unsigned>>("on");
        QTest::addColumn<QList<unsigned>>("off");
        QTest::newRow("absent: all") << QVariant() << QList<unsigned>{1, 2, 4, 5, 8, 50} << QList<unsigned>{};
        // Feature 50 does not depend on the mask: it is on even when no bit is set.
        QTest::newRow("0: only always") << QVariant(0) << QList<unsigned>{50} << QList<unsigned>{1, 2, 4, 5, 8};
        // Feature 5 follows bit 4. Mask 4 turns it on although 4 & 5 is 4 and not 5, so a test for
        // all bits of the number would fail this row.
        QTest::newRow("4: contacts entry") << QVariant(4) << QList<unsigned>{4, 5, 50} << QList<unsigned>{1, 2, 8};
        QTest::newRow("2: no contacts entry") << QVariant(2) << QList<unsigned>{2, 50} << QList<unsigned>{1, 4, 5, 8};
    }

    void FeatureMask()
    {
        QFETCH(QVariant, stored);
        QFETCH(QList<unsigned>, on);
        QFETCH(QList<unsigned>, off);
        // Nothing is written for the absent row, so the manager falls back to its default mask.
        if (stored.isValid())
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("Features"), stored);
        // Built after the write, because the manager picks up the stored mask when it is
        // constructed.
        ZDCustomizationManager manager;
        for (unsigned f : on)
            QVERIFY2(ZDCustomizationManager::IsFeatureEnabled(f), qPrintable(QString::number(f)));
        for (unsigned f : off)
            QVERIFY2(!ZDCustomizationManager::IsFeatureEnabled(f), qPrintable(QString::number(f)));
    }

    // Chat needs both the portal's permission and the mask's chat bit.
    void ChatNeedsPortalAndMask()
    {
        // The store is empty here, so the mask is the default 15, which includes bit 8, and both
        // kinds of chat start enabled.
        ZDCustomizationManager manager;
        QVERIFY(ZDCustomizationManager::IsPrivateChatEnabled());
        QVERIFY(ZDCustomizationManager::IsGroupChatEnabled());
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(false);
        QVERIFY(!ZDCustomizationManager::IsPrivateChatEnabled());
        QVERIFY(ZDCustomizationManager::IsGroupChatEnabled());
        // The portal's permission is given back first, so that the mask alone can be the cause of
        // the next result.
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(true);
        // 7 is 1 + 2 + 4 and lacks bit 8. Both kinds of chat go off together, unlike the portal
        // flag above, which affects private chat alone.
        ZDCustomizationManager::SetEnabledFeatures(7);
        QVERIFY(!ZDCustomizationManager::IsPrivateChatEnabled());
        QVERIFY(!ZDCustomizationManager::IsGroupChatEnabled());
    }

    // The four logging setters write "<name> =1|0" before storing; the others write nothing.
    void PortalSettersLog()
    {
        ZDCustomizationManager manager;
        // Drops whatever was logged while the manager was constructed, since the list below is
        // compared as a whole.
        ZivraClientFakeReset();
        ZDCustomizationManager::SetPortalFeaturesUpdated(true);
        ZDCustomizationManager::Set16TilesEnabledForPortal(true);
        ZDCustomizationManager::SetScheduledRoomEnabledForPortal(false);
        ZDCustomizationManager::SetWelcomeBannerEnabledForPortal(true);
        ZDCustomizationManager::SetLoginBannerEnabledForPortal(true);
        ZDCustomizationManager::SetParticipantMuteControlEnabledForPortal(true);
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(false);
        // The exact comparison fixes the order of the lines and also shows that the mute control
        // and private chat setters log nothing.
        QCOMPARE(LoggedTexts(), (QStringList{"SetPortalFeaturesUpdated =1", "Set16TilesEnabledForPortal =1",
                                             "SetScheduledRoomEnabledForPortal =0", "SetWelcomeBannerEnabledForPortal =1",
                                             "SetLoginBannerEnabledForPortal =1"}));
        QVERIFY(ZDCustomizationManager::IsPortalFeaturesUpdated());
        QVERIFY(ZDCustomizationManager::Is16TilesEnabledForPortal());
        QVERIFY(ZDCustomizationManager::IsWelcomeBannerEnabledForPortal());
        QVERIFY(ZDCustomizationManager::IsLoginBannerEnabledForPortal());
        QVERIFY(ZDCustomizationManager::IsParticipantMuteControlEnabledForPortal());
    }

    void ProductNameAndLogo()
    {
        QCOMPARE(*ZDCustomizationManager::GetProductName(), QStringLiteral("ZivraDesktop\u2122"));
        const QString folder = *ZDCustomizationManager::GetResourceFolder(false);
        // Starts without downloaded logos, so that the first lookups have to fall back to the
        // built-in images.
        QDir(folder).removeRecursively();
        QCOMPARE(*ZDCustomizationManager::GetImagePath(1), QStringLiteral(":images/logo80x80.png"));
        // Shows that the fallback path names an image really present in the program's resources.
        QVERIFY(QFile::exists(*ZDCustomizationManager::GetImagePath(1)));
        // An index past the last logo gives a valid pointer to an empty text, so callers test the
        // text and not the pointer.
        QVERIFY(ZDCustomizationManager::GetImagePath(5)->isEmpty());
        // Both forms of the call name the same folder. It was removed above and must exist again
        // before the logo file is opened, as QFile creates no directories.
        QCOMPARE(*ZDCustomizationManager::GetResourceFolder(true), folder);
        QVERIFY(folder.endsWith(QStringLiteral("/Zivra/Resources/")));
        QFile logo(folder + QStringLiteral("logo80x80.png"));
        // The file stays empty: its presence is enough for the next lookup to choose it.
        QVERIFY(logo.open(QIODevice::WriteOnly));
        logo.close();
        QCOMPARE(*ZDCustomizationManager::GetImagePath(1), logo.fileName());
        // The choice is made for each image separately. Only the 80x80 logo is in the folder, so
        // index 3 still gives the built-in one.
        QCOMPARE(*ZDCustomizationManager::GetImagePath(3), QStringLiteral(":images/logo32x32.png"));
        // Leaves no logo behind that would change the lookups of a later test.
        QDir(folder).removeRecursively();
    }

    // Every stored setting from a file written outside the program: the default when the key is
    // absent (an empty file), then the stored value in the file's own text forms.
    void GettersFromSettingsFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QVariant>("expected");
        const QString empty = QStringLiteral("{}");
        // The value each getter gives for an empty file. The logout address is the stored base
        // address plus "/saml/logout", so with no base the suffix remains on its own.
        const struct
        {
            const char* getter;
            QVariant absent;
        } defaults[] = {{"Features", 15},       {"MaxSearchResults", 32u}, {"VerifyInstallCert", true}, {"IsMultiShareOn", false},
                        {"CheckForUpgrades", true}, {"UsernameEditLock", false}, {"HideLoginWindow", false}, {"Saml", false},
                        {"SamlLogin", QString()},   {"SamlLogout", QStringLiteral("/saml/logout")},            {"StartShare", true},
                        {"AlwaysUnmute", false},    {"WebProxyPassword", QString()}};
        for (const auto& row : defaults)
            QTest::addRow("absent %s", row.getter) << empty << QString::fromLatin1(row.getter) << row.absent;
        // Each file is JSON of section, key and text, which WriteSettingsFile turns into the real
        // file. A key that is present but not a number reads as 0, not as the default: "lots"
        // gives 0, where an absent mask gives 15. A number other than 0 counts as true, as "2"
        // does for HideLoginWindow. The method matches the spellings "SAML" and "saml" but not
        // "Saml". Rows with a key in the wrong place or casing expect the default.
        const struct
        {
            const char* name;
            const char* file;
            const char* getter;
            QVariant expected;
        } stored[] = {
            {"int mask", R"({"%General":{"Features":"6"}})", "Features", 6},
            {"int not a number", R"({"%General":{"Features":"lots"}})", "Features", 0},
            {"unsigned", R"({"%General":{"MaxSearchResults":"200"}})", "MaxSearchResults", 200u},
            {"bool false", R"({"%General":{"VerifyInstallCert":"false"}})", "VerifyInstallCert", false},
            {"bool 1", R"({"%General":{"IsMultiShareOn":"1"}})", "IsMultiShareOn", true},
            {"bool true", R"({"external":{"EnableStartShare":"true"}})", "StartShare", true},
            {"bool false share", R"({"external":{"EnableStartShare":"false"}})", "StartShare", false},
            {"bool true unmute", R"({"callPref":{"AlwaysUnmute":"true"}})", "AlwaysUnmute", true},
            {"key with spaces", R"({"%General":{"Enable%20Check%20For%20Upgrades":"0"}})", "CheckForUpgrades", false},
            {"lock", R"({"%General":{"Enable%20UsernameEdit%20Lock":"1"}})", "UsernameEditLock", true},
            {"hide login", R"({"external":{"HideLoginWindow":"2"}})", "HideLoginWindow", true},
            {"SAML", R"({"external":{"AuthenticationMethod":"SAML"}})", "Saml", true},
            {"saml", R"({"external":{"AuthenticationMethod":"saml"}})", "Saml", true},
            {"Saml is not", R"({"external":{"AuthenticationMethod":"Saml"}})", "Saml", false},
            {"login address", R"({"external":{"SAMLAuthenticationUrl":"https://idp.example"}})", "SamlLogin",
             QStringLiteral("https://idp.example")},
            {"logout address", R"({"external":{"SAMLAuthenticationUrl":"https://idp.example"}})", "SamlLogout",
             QStringLiteral("https://idp.example/saml/logout")},
            {"top-level text", R"({"General":{"Temp%20WBPP":"pa ss"}})", "WebProxyPassword", QStringLiteral("pa ss")},
            {"group is not top level", R"({"%General":{"Temp%20WBPP":"x"}})", "WebProxyPassword", QString()},
            {"keys are case-sensitive", R"({"%General":{"features":"1"}})", "Features", 15},
            // QSettings reads any casing of [general] as the top level; its group is [%General].
            {"[general] is the top level", R"({"general":{"Features":"1"}})", "Features", 15},
        };
        for (const auto& row : stored)
            QTest::newRow(row.name) << QString::fromLatin1(row.file) << QString::fromLatin1(row.getter) << row.expected;
    }

    void GettersFromSettingsFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, getter);
        QFETCH(QVariant, expected);
        // The file must be complete before the manager is built in the next statement; the other
        // order would test the values of the previous row.
        WriteSettingsFile(QJsonDocument::fromJson(file.toUtf8()).object());
        ZDCustomizationManager manager;  // reads the values it keeps
        // The lookup with at throws on a name missing from the map, so a new row needs an entry in
        // Getters too.
        const QVariant value = Getters().at(getter)();
        QCOMPARE(value, expected);
    }

    // What the program writes is read back by another tool.
    void SettersWriteTheSettingsFile()
    {
        WriteSettingsFile({});
        ZDCustomizationManager manager;
        ZDCustomizationManager::SetMultiShareOn(true);
        QVERIFY(ZDCustomizationManager::IsMultiShareOn());
        // The flag is stored as the number 1 or 0 and not as "true" or "false", which is the text
        // another program will find.
        QCOMPARE(ReadSettingsFile(QStringLiteral("%General"), QStringLiteral("IsMultiShareOn")), QStringLiteral("1"));
        ZDCustomizationManager::SetMultiShareOn(false);
        QVERIFY(!ZDCustomizationManager::IsMultiShareOn());
        QCOMPARE(ReadSettingsFile(QStringLiteral("%General"), QStringLiteral("IsMultiShareOn")), QStringLiteral("0"));
        // The next start reads what this one wrote (the file parsed again).
        ZDCustomizationManager::SetMultiShareOn(true);
        // The inner read is evaluated as an argument, so it finishes before WriteSettingsFile
        // empties the store. The "1" therefore survives the clear and goes into the new file.
        WriteSettingsFile(QJsonObject{{"%General", QJsonObject{{"IsMultiShareOn", ReadSettingsFile("%General", "IsMultiShareOn")}}}});
        // A second manager plays the part of the next start: its constructor reads the flag from
        // the file just written.
        ZDCustomizationManager restarted;
        QVERIFY(ZDCustomizationManager::IsMultiShareOn());
        ZDCustomizationManager::SetMultiShareOn(false);
        // Read through the store in the same process, the value is the number 0, not a bool.
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("IsMultiShareOn")), QVariant(0));
        // A value written with no group belongs to the top level, so it lands in the section
        // [General], with the space in its key written as %20.
        ZDSettingsWriteValue(QString(), QStringLiteral("Temp WBPP"), QStringLiteral("x"));
        QCOMPARE(ReadSettingsFile(QStringLiteral("General"), QStringLiteral("Temp%20WBPP")), QStringLiteral("x"));
    }

    // The text has the form title;handle. A handle that is not a number becomes 0, further parts
    // are dropped and an empty title is accepted. A text without a semicolon is ignored, so the
    // record set before it, "Kept" with handle 1, stays in place.
    void HardCodedTopWindow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("handle");
        QTest::newRow("title and handle") << "Notes;4711" << "Notes" << 4711;
        QTest::newRow("handle no number") << "Notes;abc" << "Notes" << 0;
        QTest::newRow("third part ignored") << "Notes;12;x" << "Notes" << 12;
        QTest::newRow("empty title") << ";9" << "" << 9;
        QTest::newRow("no semicolon keeps") << "Notes" << "Kept" << 1;
        QTest::newRow("blank keeps") << "  " << "Kept" << 1;
    }

    void HardCodedTopWindow()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(int, handle);
        ZDCustomizationManager manager;
        // Sets a known record first, so that the rows with an ignored text can show that it was
        // kept.
        ZDCustomizationManager::SetHardCodedTopWindow(QStringLiteral("Kept;1"));
        const QSharedPointer<ZDTopScreenWindow> before = ZDCustomizationManager::GetHardCodedTopWindow();
        ZDCustomizationManager::SetHardCodedTopWindow(text);
        const QSharedPointer<ZDTopScreenWindow> after = ZDCustomizationManager::GetHardCodedTopWindow();
        QCOMPARE(after->title, title);
        QCOMPARE(after->windowHandle, handle);
        QVERIFY(!after->isPreselected);
        // Setting a new window has to put a new record in place rather than change the shared one,
        // or this holder would see its title change.
        QCOMPARE(before->title, QStringLiteral("Kept"));  // an earlier holder keeps its record
    }

    // The translation comes back as the catalogue has it, word for word; a key the catalogue
    // does not translate (or translates in another context) comes back as the key.
    void TranslateStringFromCatalogue()
    {
        // The catalogue's path comes from the macro ZD_TEST_QM, which must be defined when this
        // test is compiled.
        QTranslator translator;
        QVERIFY(translator.load(QString::fromUtf8(ZD_TEST_QM)));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCOMPARE(ZDCustomizationManager::TranslateString("APP_STRINGS_ABOUT_TITLE"), QStringLiteral("À propos de Zivra Desktop"));
        QCOMPARE(ZDCustomizationManager::TranslateString("APP_STRINGS_CHECK_FOR_UPDATES"),
                 QStringLiteral("Rechercher les mises à jour de ZivraDesktop…"));
        QCOMPARE(ZDCustomizationManager::TranslateString("APP_STRINGS_UNTRANSLATED"), QStringLiteral("APP_STRINGS_UNTRANSLATED"));
        QCOMPARE(ZDCustomizationManager::TranslateString("APP_STRINGS_OTHER_CONTEXT"), QStringLiteral("APP_STRINGS_OTHER_CONTEXT"));
        // Once the translator is gone the same key comes back untranslated, which shows that the
        // text is looked up on each call and not remembered.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(ZDCustomizationManager::TranslateString("APP_STRINGS_ABOUT_TITLE"), QStringLiteral("APP_STRINGS_ABOUT_TITLE"));
    }

    // Downloaded logos are used while they exist and decode; the built-in ones otherwise.
    void LogosFromTheResourceFolder()
    {
        // The call with true is needed because QImage::save does not create a missing folder.
        const QString folder = *ZDCustomizationManager::GetResourceFolder(true);
        // Sizes of the built-in images by index. They tell below which image was really loaded.
        const QSize builtIn[] = {{192, 177}, {80, 80}, {40, 40}, {32, 32}, {80, 80}};
        for (int i = 0; i < 5; ++i) {
            // The sizes run from 10x20 for index 0 to 14x24 for index 4, so they differ from each
            // other and from every built-in size. Indexes 1 and 4 are both 80x80 when built in; if
            // they shared a file name, the later save would overwrite the earlier one and the size
            // check for index 1 would fail.
            QImage image(10 + i, 20 + i, QImage::Format_ARGB32);
            image.fill(Qt::red);
            // A downloaded logo has the same file name as the built-in one, so the name is taken
            // from whichever path the lookup gives.
            const QString name = QFileInfo(*ZDCustomizationManager::GetImagePath(i)).fileName();
            QVERIFY(image.save(folder + name, "PNG"));
        }
        for (int i = 0; i < 5; ++i) {
            const QString path = *ZDCustomizationManager::GetImagePath(i);
            QVERIFY2(path.startsWith(folder), qPrintable(path));
            QCOMPARE(QImage(path).size(), QSize(10 + i, 20 + i));
        }
        // The removal itself is checked, because a leftover file would keep the lookup from
        // falling back.
        QVERIFY(QDir(folder).removeRecursively());
        for (int i = 0; i < 5; ++i) {
            const QString path = *ZDCustomizationManager::GetImagePath(i);
            QVERIFY2(path.startsWith(QStringLiteral(":images/")), qPrintable(path));
            QCOMPARE(QImage(path).size(), builtIn[i]);
        }
        // The earlier lookups may have logged, and the comparison below allows just the two lines
        // for the indexes on either side of 0 to 4.
        ZivraClientFakeReset();
        QVERIFY(ZDCustomizationManager::GetImagePath(-1)->isEmpty());
        QVERIFY(ZDCustomizationManager::GetImagePath(5)->isEmpty());
        QCOMPARE(LoggedTexts(), (QStringList{"No logo image of index -1", "No logo image of index 5"}));
    }

    // The bridge thread sets the portal flags and reads stored settings while the GUI thread
    // reads the flags and writes the store (checked under ThreadSanitizer).
    void PortalFlagsAcrossThreads()
    {
        ZDCustomizationManager manager;
        constexpr int kRounds = 300;
        // Starts at -1 so that a thread that never ran a round can't be confused with one that
        // finished round 0.
        std::atomic<int> lastSeen{-1};
        // The lambda captures locals by reference, so the thread has to end before this function
        // returns.
        QThread* bridge = QThread::create([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Even rounds set the flags and odd rounds clear them. The last round is 299, so
                // both flags end off, as checked after the join.
                const bool on = (i % 2) == 0;
                ZDCustomizationManager::SetPrivateChatEnabledForPortal(on);
                ZDCustomizationManager::Set16TilesEnabledForPortal(on);
                ZDCustomizationManager::SetRouterParticipantInformationEnabled(on);
                ZDCustomizationManager::IsSamlAuthentication();
                ZDCustomizationManager::IsStartShareEnabled();
                lastSeen.store(i);
            }
            ZDCustomizationManager::SetPortalFeaturesUpdated(true);
        });
        bridge->start();
        int reads = 0;
        // Goes on until the bridge has finished and at least 300 rounds have run here. The GUI
        // side thus stays busy as long as the bridge runs, and does its share even if the bridge
        // ends early.
        while (!bridge->isFinished() || reads < kRounds) {
            ZDCustomizationManager::IsPrivateChatEnabled();
            ZDCustomizationManager::Is16TilesEnabledForPortal();
            // Changes the same key that IsSamlAuthentication reads on the bridge thread, so that
            // reads and writes of the store overlap.
            ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"),
                                 (reads % 2) ? QStringLiteral("SAML") : QStringLiteral("forms"));
            ZDCustomizationManager::SetMultiShareOn(reads % 2);
            ++reads;
        }
        // QThread::create leaves ownership with the caller, and a thread object must not be
        // deleted while it runs, so the wait comes before the delete.
        QVERIFY(bridge->wait(30000));
        delete bridge;
        QCOMPARE(lastSeen.load(), kRounds - 1);
        QVERIFY(ZDCustomizationManager::IsPortalFeaturesUpdated());
        QVERIFY(!ZDCustomizationManager::IsPrivateChatEnabled());  // the last round set it off
        QVERIFY(!ZDCustomizationManager::Is16TilesEnabledForPortal());
    }

    // An absent key means enabled, 0 disables the check, and another number such as 2 counts as
    // enabled.
    void CheckForUpgrades_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("0") << QVariant(0) << false;
        QTest::newRow("2") << QVariant(2) << true;
    }

    void CheckForUpgrades()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, enabled);
        if (stored.isValid())
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"), stored);
        // No manager is built here, yet the result changes with each row, so this getter reads the
        // store when it is called.
        QCOMPARE(ZDCustomizationManager::IsCheckForUpgradesEnabled(), enabled);
    }

    // With a parent the manager stays on the GUI thread: its step runs there, from the event
    // queue, once; the worker thread ends with the manager.
    void StepRunsOnTheGuiThread()
    {
        QObject application;
        // The parent owns the manager and deletes it when application goes out of scope, also when
        // a check fails early.
        auto* manager = new ZDCustomizationManager(&application);
        QVERIFY(manager->StartThread());
        // The retrying macro handles events while it waits. The step arrives through this thread's
        // event queue, so a blocking wait would keep it from ever running.
        QTRY_VERIFY_WITH_TIMEOUT(LoggedTexts().contains(QStringLiteral("Customization complete")), 5000);
        QCOMPARE(manager->thread(), QThread::currentThread());
    }
};

// Supplies the main function with the application object that the translator and event queue tests
// need. The moc include after it is required because a class with Q_OBJECT is defined in this
// source file.
QTEST_MAIN(ZDCustomizationTest)
#include "ZDCustomizationTest.moc"

// The customization manager: the features mask, the portal flags and their log lines, the
// product name, the logo paths, the check-for-updates value and the start of its step.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDSettings.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

QStringList LoggedTexts()
{
    QStringList texts;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG)
            texts << QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end())).section(QLatin1Char('\t'), 0, 0);
    return texts;
}

}  // namespace

class ZDCustomizationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).removeRecursively();
    }

    void init()
    {
        ZivraClientFakeReset();
        ZDGetSettings().clear();
    }

    void FeatureMask_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QList<unsigned>>("on");
        QTest::addColumn<QList<unsigned>>("off");
        QTest::newRow("absent: all") << QVariant() << QList<unsigned>{1, 2, 4, 5, 8, 50} << QList<unsigned>{};
        QTest::newRow("0: only always") << QVariant(0) << QList<unsigned>{50} << QList<unsigned>{1, 2, 4, 5, 8};
        QTest::newRow("4: contacts entry") << QVariant(4) << QList<unsigned>{4, 5, 50} << QList<unsigned>{1, 2, 8};
        QTest::newRow("2: no contacts entry") << QVariant(2) << QList<unsigned>{2, 50} << QList<unsigned>{1, 4, 5, 8};
    }

    void FeatureMask()
    {
        QFETCH(QVariant, stored);
        QFETCH(QList<unsigned>, on);
        QFETCH(QList<unsigned>, off);
        if (stored.isValid())
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("Features"), stored);
        ZDCustomizationManager manager;
        for (unsigned f : on)
            QVERIFY2(ZDCustomizationManager::IsFeatureEnabled(f), qPrintable(QString::number(f)));
        for (unsigned f : off)
            QVERIFY2(!ZDCustomizationManager::IsFeatureEnabled(f), qPrintable(QString::number(f)));
    }

    // Chat needs both the portal's permission and the mask's chat bit.
    void ChatNeedsPortalAndMask()
    {
        ZDCustomizationManager manager;
        QVERIFY(ZDCustomizationManager::IsPrivateChatEnabled());
        QVERIFY(ZDCustomizationManager::IsGroupChatEnabled());
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(false);
        QVERIFY(!ZDCustomizationManager::IsPrivateChatEnabled());
        QVERIFY(ZDCustomizationManager::IsGroupChatEnabled());
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(true);
        ZDCustomizationManager::SetEnabledFeatures(7);
        QVERIFY(!ZDCustomizationManager::IsPrivateChatEnabled());
        QVERIFY(!ZDCustomizationManager::IsGroupChatEnabled());
    }

    // The four logging setters write "<name> =1|0" before storing; the others write nothing.
    void PortalSettersLog()
    {
        ZDCustomizationManager manager;
        ZivraClientFakeReset();
        ZDCustomizationManager::SetPortalFeaturesUpdated(true);
        ZDCustomizationManager::Set16TilesEnabledForPortal(true);
        ZDCustomizationManager::SetScheduledRoomEnabledForPortal(false);
        ZDCustomizationManager::SetWelcomeBannerEnabledForPortal(true);
        ZDCustomizationManager::SetLoginBannerEnabledForPortal(true);
        ZDCustomizationManager::SetParticipantMuteControlEnabledForPortal(true);
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(false);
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
        QDir(folder).removeRecursively();
        QCOMPARE(*ZDCustomizationManager::GetImagePath(1), QStringLiteral(":images/logo80x80.png"));
        QVERIFY(QFile::exists(*ZDCustomizationManager::GetImagePath(1)));
        QVERIFY(ZDCustomizationManager::GetImagePath(5)->isEmpty());
        QCOMPARE(*ZDCustomizationManager::GetResourceFolder(true), folder);
        QVERIFY(folder.endsWith(QStringLiteral("/Zivra/Resources/")));
        QFile logo(folder + QStringLiteral("logo80x80.png"));
        QVERIFY(logo.open(QIODevice::WriteOnly));
        logo.close();
        QCOMPARE(*ZDCustomizationManager::GetImagePath(1), logo.fileName());
        QCOMPARE(*ZDCustomizationManager::GetImagePath(3), QStringLiteral(":images/logo32x32.png"));
        QDir(folder).removeRecursively();
    }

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
        QCOMPARE(ZDCustomizationManager::IsCheckForUpgradesEnabled(), enabled);
    }

    // With a parent the manager stays on the GUI thread: its step runs there, from the event
    // queue, once; the worker thread ends with the manager.
    void StepRunsOnTheGuiThread()
    {
        QObject application;
        auto* manager = new ZDCustomizationManager(&application);
        QSignalSpy complete(manager, &ZDCustomizationManager::Complete);
        QVERIFY(manager->StartThread());
        QVERIFY(complete.wait(5000));
        QCOMPARE(manager->thread(), QThread::currentThread());
        QTest::qWait(0);
        QCOMPARE(complete.count(), 1);
        QVERIFY(LoggedTexts().contains(QStringLiteral("Customization complete")));
    }
};

QTEST_MAIN(ZDCustomizationTest)
#include "ZDCustomizationTest.moc"

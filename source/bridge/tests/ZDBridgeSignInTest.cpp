// The bridge's sign-in and OUT-event routing against the scripted fake of the client library: a
// Qt Test receiver stands in for the controller, OUT sequences are injected as the library sends
// them, and each sequence must give its one answer. Also the readers of the library's records on
// bad input, the settings file as an outside reader sees it, and the links the GUI may open.
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDContact.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDSettings.h"
#include "source/bridge/tests/ZDBridgeTestReceiver.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Step
{
    uint32_t event;
    Bytes record;
};
using Steps = std::vector<Step>;

template <class T>
void Put(Bytes& b, size_t at, T value)
{
    if (b.size() < at + sizeof value)
        b.resize(at + sizeof value);
    std::memcpy(b.data() + at, &value, sizeof value);
}

void PutText(Bytes& b, size_t at, const QByteArray& text)
{
    if (b.size() < at + size_t(text.size()) + 1)
        b.resize(at + size_t(text.size()) + 1);
    std::memcpy(b.data() + at, text.constData(), size_t(text.size()));
}

Bytes Word(int32_t value)
{
    Bytes b;
    Put(b, 0, value);
    return b;
}

Bytes LoginResult(int32_t result)
{
    Bytes b(sizeof(ZivraClientOutEventLogIn));
    Put(b, 0, result);
    PutText(b, 4, "https://portal.example");
    return b;
}

Bytes SignIn(bool guest, bool secure)
{
    Bytes b(16);
    Put(b, 0, 1);
    b[4] = guest;
    b[6] = 1;
    Put(b, 8, 3);
    b[12] = secure;
    return b;
}

Bytes CommunicationStatus(bool complete, bool token)
{
    return Bytes{uint8_t(complete), uint8_t(token)};
}

Bytes SoapHead(int32_t type, int32_t error, uint32_t size)
{
    Bytes b(size);
    Put(b, 0, type);
    Put(b, 4, error);
    Put(b, 8, error ? 0 : 200);
    return b;
}

// A features answer: library feature numbers with their enabled byte.
Bytes Features(int32_t error, std::vector<std::pair<uint32_t, bool>> features, int32_t type = 54)
{
    Bytes b = SoapHead(type, error, kZDFeaturesAnswerSize);
    Put(b, 16, 1000);
    Put(b, 20, uint32_t(features.size()));
    for (size_t i = 0; i < features.size(); ++i) {
        Put(b, 24 + i * 8, features[i].first);
        b[24 + i * 8 + 4] = features[i].second;
    }
    return b;
}

Bytes Banners(const QByteArray& login, const QByteArray& welcome, uint32_t result = 1000)
{
    Bytes b = SoapHead(61, 0, kZDBannerAnswerSize);
    PutText(b, 16, login);
    PutText(b, 2064, welcome);
    Put(b, 4176, 1u);
    Put(b, 4180, result);
    PutText(b, 4184, "success");
    PutText(b, 4184 + 64, "192.0.2.7");
    PutText(b, 4184 + 128, "2026-12-16T05:00:00.000+00:00");
    return b;
}

Bytes Entity(const QByteArray& entityId, const QByteArray& displayName, const QByteArray& tenant)
{
    Bytes b(kZDEntityRecordSize);
    PutText(b, 0, entityId);
    PutText(b, 393, displayName);
    PutText(b, 713, tenant);
    return b;
}

// The library as the sign-in sees it: its endpoint, the current user, the connection (secure)
// and the user's own entity.
void ScriptLibrary()
{
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_EID, [](uint32_t, void* p, uint32_t n) {
        std::strncpy(static_cast<char*>(p), "EID-0001", n);
        return 0u;
    });
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CURRENT_USER, [](uint32_t, void* p, uint32_t) {
        auto* user = static_cast<ZivraClientRequestCurrentUser*>(p);
        std::strcpy(user->userId, "ada");
        std::strcpy(user->displayName, "Ada Lovelace");
        return 0u;
    });
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, [](uint32_t, void* p, uint32_t) {
        auto* info = static_cast<ZivraClientRequestConnectivityInfo*>(p);
        std::strcpy(info->portalAddress, "https://portal.example");
        info->managerSecured = 1;
        return 0u;
    });
    ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, [](uint32_t, void* p, uint32_t) {
        auto* envelope = static_cast<ZivraClientRequestPrivate*>(p);
        auto* account = static_cast<ZivraClientPrivateRequestSelfAccountData*>(envelope->record);
        const Bytes entity = Entity("E-7", "Ada Lovelace (Tenant)", "Tenant-\xC3\xA4");
        account->present = 1;
        std::memcpy(account->entity, entity.data(), entity.size());
        return 0u;
    });
}

// The portal request types the bridge sent (private IN 201000), in order.
std::vector<int32_t> SoapSent()
{
    std::vector<int32_t> types;
    for (auto& record : ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP)) {
        int32_t type = 0;
        std::memcpy(&type, record.bytes.data(), 4);
        types.push_back(type);
    }
    return types;
}

QStringList Logged(int level)
{
    QStringList texts;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG && (level < 0 || int(record.number) == level))
            texts << QString::fromUtf8(reinterpret_cast<const char*>(record.bytes.data()), int(record.bytes.size()));
    return texts;
}

// Stands in for the controller: owns every object the bridge emits, on the test's thread.
class Receiver : public ZDBridgeTestReceiver
{
public:
    explicit Receiver(ZDZivraClientPlugIn* bridge) : ZDBridgeTestReceiver(bridge, true)
    {
        connect(bridge, &ZDZCPBase::SignedOut, this, [this] { ++signedOut; }, Qt::QueuedConnection);
        connect(bridge, &ZDZCPBase::ServerSignOut, this, [this] { ++serverSignOut; }, Qt::QueuedConnection);
    }
    void Play(const Steps& steps)
    {
        for (const Step& step : steps)
            Out(step.event, step.record);
    }

    int signedOut = 0, serverSignOut = 0;
};

ZDRequestResponseLogin* NewLogin(const QString& password = QStringLiteral("secret-1"))
{
    return new ZDRequestResponseLogin(QStringLiteral("ada"), password, QStringLiteral("https://portal.example"), true, false);
}

// From LOGIN 0 to the communication status with a token: what precedes the features.
Steps UpToFeatures()
{
    return {{ZIVRA_CLIENT_OUT_EVENT_LOGIN, LoginResult(0)},
            {ZIVRA_CLIENT_OUT_EVENT_SIGN_IN, SignIn(false, true)},
            {ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING, Word(2)},
            {ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN, {}},
            {ZIVRA_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, CommunicationStatus(true, true)}};
}

}  // namespace

Q_DECLARE_METATYPE(Steps)

class ZDBridgeSignInTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        // The settings file and the data folder live in a folder of this test's own.
        ZDBridgeTestUseHome(home);
        ZDGetBridgeDelays().retryPortalFeaturesMs = 0;
        // Chat allowed by the customization, so the portal's flags decide.
        ZDCustomizationManager::SetEnabledFeatures(0xffff);
    }

    void init()
    {
        ZivraClientFakeReset();
        ScriptLibrary();
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
        ZDSettingsWriteValue(QString(), QStringLiteral("IsValidToken"), false);
    }

    // A sign-in the GUI asked for comes back exactly once, with the identity, the tenant, the
    // secure flag and the banners; the login record carried the typed password in UTF-8 and the
    // answer carries only the mask.
    void FullSequenceAnswersOnce()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        const QString password = QStringLiteral("p\u00e4ssw\u00f6rd\u20ac");
        gui.Request(NewLogin(password));
        QCOMPARE(gui.answers.size(), size_t(0));
        const auto login = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_LOGIN);
        QCOMPARE(login.size(), size_t(1));
        QCOMPARE(login[0].bytes.size(), sizeof(ZivraClientInEventLogIn));
        const auto* record = reinterpret_cast<const ZivraClientInEventLogIn*>(login[0].bytes.data());
        QCOMPARE(QByteArray(record->portalAddress), QByteArray("https://portal.example"));
        QCOMPARE(QByteArray(record->userName), QByteArray("ada"));
        QCOMPARE(QByteArray(record->password), password.toUtf8());
        QCOMPARE(record->clientKind, 2u);

        gui.Play(UpToFeatures());
        QCOMPARE(gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN).size(), size_t(0));
        QCOMPARE(SoapSent(), (std::vector<int32_t>{54, 70}));
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Features(0, {{7, true}, {8, true}, {13, true}, {9, false}}));
        QCOMPARE(SoapSent(), (std::vector<int32_t>{54, 70, 61}));
        QVERIFY(ZDCustomizationManager::Is16TilesEnabledForPortal());
        QVERIFY(ZDCustomizationManager::IsGroupChatEnabled());
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Banners("Authorised use only", "Welcome, Ada"));
        // A late second banner answer finds no sign-in to complete.
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Banners("again", "again"));

        const auto answers = gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN);
        QCOMPARE(answers.size(), size_t(1));
        ZDRequestResponseLogin* answer = answers[0];
        QCOMPARE(answer->GetStatus(), 1);
        QVERIFY(answer->secure);
        QCOMPARE(answer->endpointId, QStringLiteral("EID-0001"));
        QCOMPARE(answer->loginIdentity, QStringLiteral("Ada Lovelace (Tenant)"));
        QCOMPARE(answer->tenant, QStringLiteral("Tenant-\u00c3\u00a4"));  // the tenant is read as 8-bit text
        QCOMPARE(answer->password, QStringLiteral("xxxxxx"));
        QVERIFY(answer->loginBannerEnabled && answer->welcomeBannerEnabled);
        QCOMPARE(answer->GetWelcomeBanner()->bannerText, QStringLiteral("Authorised use only"));
        QCOMPARE(answer->GetWelcomeBanner()->bannerText2, QStringLiteral("Welcome, Ada"));
        QCOMPARE(answer->GetWelcomeBanner()->history.size(), 1);
        QVERIFY(Logged(2).filter(QStringLiteral("login details are null")).size() == 1);
        // The connectivity notification of SUBSCRIBING, the prefix answer never came.
        QCOMPARE(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE).size(), size_t(1));

        // The token sign-in is remembered without user or password; nothing of the password
        // reached the log.
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("IsValidToken")).toBool(), true);
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("LastPortal")).toString(), QStringLiteral("https://portal.example"));
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("LastUser")).toString(), QString());
        QVERIFY(Logged(-1).filter(password).isEmpty());

        // A server sign-out after the sign-in, then a plain one.
        Bytes out(12);
        Put(out, 0, 2);
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, out);
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, out);
        QCOMPARE(gui.serverSignOut, 1);
        QCOMPARE(gui.signedOut, 2);
    }

    // The portal's refusal of a log-in: one answer, status 2, the reason of the result.
    void LoginResultsGiveReasons_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("reason");
        QTest::newRow("401 wrong password") << 401 << 1;
        QTest::newRow("302 redirected") << 302 << 3;
        QTest::newRow("406") << 406 << 17;
        QTest::newRow("407 proxy") << 407 << 4;
        QTest::newRow("60 certificate") << 60 << 6;
        QTest::newRow("500 keeps") << 500 << 9;
    }
    void LoginResultsGiveReasons()
    {
        QFETCH(int, result);
        QFETCH(int, reason);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        ZDRequestResponseLogin* login = NewLogin();
        login->SetReason(9);
        gui.Request(login);
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_LOGIN, LoginResult(result));
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_LOGIN, LoginResult(result));
        const auto answers = gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN);
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->GetStatus(), 2);
        QCOMPARE(answers[0]->GetReason(), reason);
        QCOMPARE(answers[0]->PortalService, result == 60 ? QStringLiteral("https://portal.example") : QString());
    }

    // A sign-out of type 0 while a sign-in waits fails it as the portal would have.
    void SignOutDuringSignIn_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("reason");
        QTest::newRow("60") << 60 << 6;
        QTest::newRow("6 as 408") << 6 << 9;
        QTest::newRow("other as 401") << 12 << 1;
    }
    void SignOutDuringSignIn()
    {
        QFETCH(int, error);
        QFETCH(int, reason);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        ZDRequestResponseLogin* login = NewLogin();
        login->SetReason(9);
        gui.Request(login);
        Bytes out(12);
        Put(out, 4, error);
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, out);
        const auto answers = gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN);
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->GetReason(), reason);
        QCOMPARE(gui.signedOut, 1);
        QCOMPARE(gui.serverSignOut, 0);
    }

    // A features request that timed out completes the sign-in without banners at once; the retry
    // (5 s, shortened here) asks again and its answer changes the flags only.
    void FeaturesTimeOutCompletesThenRetries()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(NewLogin());
        gui.Play(UpToFeatures());
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Features(28, {}));
        auto answers = gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN);
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->GetStatus(), 1);
        QVERIFY(!answers[0]->loginBannerEnabled && !answers[0]->welcomeBannerEnabled);
        QVERIFY(!ZDCustomizationManager::Is16TilesEnabledForPortal());
        QTRY_COMPARE(SoapSent(), (std::vector<int32_t>{54, 70, 54, 70}));
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Features(0, {{13, true}, {7, true}}));
        QVERIFY(ZDCustomizationManager::Is16TilesEnabledForPortal());
        QVERIFY(ZDCustomizationManager::IsLoginBannerEnabledForPortal());
        QCOMPARE(gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN).size(), size_t(1));
        QCOMPARE(SoapSent(), (std::vector<int32_t>{54, 70, 54, 70}));  // no banner request either
        QVERIFY(Logged(2).filter(QStringLiteral("login details are null")).isEmpty());
    }

    // Without banner features the sign-in completes with no banner request; an answer whose
    // error is not a time-out completes it and asks nothing again.
    void FeaturesWithoutBannersOrWithError()
    {
        for (int32_t error : {0, 5}) {
            ZivraClientFakeReset();
            ScriptLibrary();
            ZDZivraClientPlugIn bridge;
            Receiver gui(&bridge);
            gui.Request(NewLogin());
            gui.Play(UpToFeatures());
            gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Features(error, {{9, false}}));
            const auto answers = gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN);
            QCOMPARE(answers.size(), size_t(1));
            QCOMPARE(answers[0]->GetStatus(), 1);
            QCOMPARE(SoapSent(), (std::vector<int32_t>{54, 70}));
            QCOMPARE(ZDCustomizationManager::IsPrivateChatEnabled(), error != 0);
            QVERIFY(ZDCustomizationManager::IsGroupChatEnabled());
        }
    }

    // The automatic sign-in: no credential answers reason 15 also with a valid token, which is
    // then gone; the settings keep no password, and one left by an older version is removed.
    void NoCredentialAnswersReason15()
    {
        ZDSettingsWriteValue(QString(), QStringLiteral("IsValidToken"), true);
        ZDSettingsWriteValue(QString(), QStringLiteral("LastUser"), QStringLiteral("ada"));
        ZDSettingsWriteValue(QString(), QStringLiteral("LastPortal"), QStringLiteral("https://portal.example"));
        ZDSettingsWriteValue(QString(), QStringLiteral("LastPassword"), QStringLiteral("73656372657431"));
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, Word(0));
        auto answers = gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN);
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->GetStatus(), 2);
        QCOMPARE(answers[0]->GetReason(), 15);
        QCOMPARE(answers[0]->GetUserName(), QStringLiteral("ada"));
        QCOMPARE(answers[0]->GetPortal(), QStringLiteral("https://portal.example"));
        QVERIFY(answers[0]->password.isEmpty());
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("IsValidToken")).toBool(), false);
        QVERIFY(!ZDSettingsHasValue(QString(), QStringLiteral("LastPassword")));
        QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_LOGIN).size(), size_t(0));

        // A sign-in without a token remembers user and portal, never the password; sign-out
        // forgets all three.
        gui.Clear();
        gui.Request(NewLogin(QStringLiteral("hunter2-marker")));
        gui.Play({{ZIVRA_CLIENT_OUT_EVENT_LOGIN, LoginResult(0)},
                  {ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN, {}},
                  {ZIVRA_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, CommunicationStatus(true, false)}});
        ZDGetSettings().sync();
        QCOMPARE(ReadIni(), QStringList({"IsValidToken=false", "LastPortal=https://portal.example", "LastUser=ada"}));
        QVERIFY(FilesContaining("hunter2-marker").isEmpty());
        QVERIFY(Logged(-1).filter(QStringLiteral("hunter2-marker")).isEmpty());
        gui.Request(new ZDRequestResponse(ZD_REQUEST_TYPE_LOGOUT));
        ZDGetSettings().sync();
        QCOMPARE(ReadIni(), QStringList({"IsValidToken=false", "LastPortal=", "LastUser="}));
        QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF).size(), size_t(1));

        ZDStoreGuestFeature(QStringLiteral("https://guest.example"), QStringLiteral("PrivateChatEnabledForPortal"), false);
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("GuestFeatures"), QStringLiteral("https://guest.example-PrivateChatEnabledForPortal")),
                 QVariant(false));
    }

    // An external sign-in reports stage 1 (login started) and stage 2 (registered), each a login
    // object of its own.
    void ExternalStages()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        Bytes started(sizeof(ZivraClientPrivateOutEventLoginStarted));
        PutText(started, 4, "https://sso.example");
        PutText(started, 261, "grace");
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED, started);
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING, Word(1));
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING, Word(2));
        const auto answers = gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN);
        QCOMPARE(answers.size(), size_t(2));
        QCOMPARE(answers[0]->externalStage, 1);
        QCOMPARE(answers[0]->GetUserName(), QStringLiteral("grace"));
        QCOMPARE(answers[0]->GetPortal(), QStringLiteral("https://sso.example"));
        QCOMPARE(answers[1]->externalStage, 2);
        QVERIFY(answers[1]->external && answers[1]->secure);
        QCOMPARE(answers[1]->loginIdentity, QStringLiteral("Ada Lovelace"));
        QCOMPARE(answers[1]->tenant, QStringLiteral("Tenant-\u00e4"));
        // Kind 1 (automatic) of a user: nothing to report.
        Put(started, 0, 1);
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED, started);
        QCOMPARE(gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN).size(), size_t(2));
    }

    // A guest sign-in asks for the portal's features at once; their answer is the guest's (applied)
    // and completes no sign-in. A SIGN_IN the GUI did not ask for makes a login object of
    // the bridge's own, which fetches no user details.
    void GuestSignInAsksFeaturesAtOnce()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_SIGN_IN, SignIn(true, false));
        QCOMPARE(SoapSent(), (std::vector<int32_t>{54, 70}));
        ZDCustomizationManager::Set16TilesEnabledForPortal(false);
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Features(0, {{13, true}}));
        QVERIFY(ZDCustomizationManager::Is16TilesEnabledForPortal());  // taken as the guest's features
        QCOMPARE(gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN).size(), size_t(0));
        int requests = 0;
        for (const auto& record : ZivraClientFakeRecords())  // the start's preview label aside
            requests += record.kind == ZIVRA_FAKE_REQUEST && record.number != ZIVRA_CLIENT_REQUEST_SET_LABEL;
        QCOMPARE(requests, 0);
    }

    // The smart-card sign-in hands the login type and the chosen certificate over first and then
    // signs in with the portal alone; the override writes "<portal>/services/;<user>" into the configuration.
    void CertificateAndOverride()
    {
        std::vector<uint8_t> written;
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, [&written](uint32_t, void* p, uint32_t n) {
            const auto* bytes = static_cast<const uint8_t*>(p);
            written.assign(bytes, bytes + n);
            return 0u;
        });
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        ZDRequestResponseLogin* login = NewLogin();
        login->cacLogin = login->certificateChosen = true;
        login->certificateName = QStringLiteral("CN=Ada \u00c4");
        login->certificateIndex = 3;
        login->acceptUnverifiedCertificate = true;
        login->SetReason(6);
        gui.Request(login);
        const auto records = ZivraClientFakeRecords();
        const ZivraClientPrivateRequestAuthenticationCertificate* certificate = nullptr;
        for (auto& r : records)
            if (r.kind == ZIVRA_FAKE_PRIVATE && r.number == ZIVRA_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE)
                certificate = reinterpret_cast<const ZivraClientPrivateRequestAuthenticationCertificate*>(r.bytes.data());
        QVERIFY(certificate);
        // The smart-card login type goes first, so the library does not wait for its own look-up.
        int loginType = -1;
        for (auto& r : records)
            if (r.kind == ZIVRA_FAKE_PRIVATE && r.number == ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE)
                std::memcpy(&loginType, r.bytes.data(), sizeof loginType);
        QCOMPARE(loginType, 4);
        QCOMPARE(QByteArray(certificate->certificate), QStringLiteral("CN=Ada \u00c4").toUtf8());
        QCOMPARE(certificate->number, 3u);
        QCOMPARE(written.size(), sizeof(ZivraClientRequestConfiguration));
        const auto* configuration = reinterpret_cast<const ZivraClientRequestConfiguration*>(written.data());
        QCOMPARE(QByteArray(configuration->accountWithoutCertificate), QByteArray("https://portal.example/services/;ada"));
        const auto logins = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_LOGIN);
        const auto* record = reinterpret_cast<const ZivraClientInEventLogIn*>(logins.at(0).bytes.data());
        QCOMPARE(QByteArray(record->userName), QByteArray());
        QCOMPARE(QByteArray(record->password), QByteArray());
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_LOGIN, LoginResult(500));
        QCOMPARE(gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN).at(0)->GetReason(), 0);
    }

    // Texts are cut to their fields on a character boundary; the portal-password update sends
    // the same UTF-8 bytes as the sign-in and nothing for the placeholder or an empty text.
    void PasswordsAreUtf8InEveryRecord()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        const QString password = QStringLiteral("p\u00e4ssw\u00f6rd\u20ac");
        QMetaObject::invokeMethod(&bridge, [&bridge, password] {
            bridge.HandlePortalPassword(QString());
            bridge.HandlePortalPassword(QString::fromLatin1(kZDRetainedPasswordMark));
            bridge.HandlePortalPassword(password);
        }, Qt::BlockingQueuedConnection);
        const auto soap = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP);
        QCOMPARE(soap.size(), size_t(1));
        QCOMPARE(soap[0].bytes.size(), size_t(268));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(soap[0].bytes.data()) + 8), password.toUtf8());
        gui.Request(NewLogin(password));
        auto logins = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_LOGIN);
        const auto* record = reinterpret_cast<const ZivraClientInEventLogIn*>(logins.at(0).bytes.data());
        QCOMPARE(QByteArray(record->password), password.toUtf8());

        // 300 bytes of "€" (3 bytes each): 255 bytes kept, whole characters only; a user name is
        // cut to 127 bytes.
        gui.Request(new ZDRequestResponseLogin(QString(130, QLatin1Char('u')), QString(100, QChar(0x20ac)),
                                               QStringLiteral("https://portal.example"), true, false));
        logins = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_LOGIN);
        record = reinterpret_cast<const ZivraClientInEventLogIn*>(logins.at(1).bytes.data());
        QCOMPARE(QByteArray(record->password), QString(85, QChar(0x20ac)).toUtf8());
        QCOMPARE(QByteArray(record->userName), QByteArray(127, 'u'));
        // The first sign-in, still waiting, was answered when the second came.
        QCOMPARE(gui.Of<ZDRequestResponseLogin>(ZD_REQUEST_TYPE_LOGIN).size(), size_t(1));

        Bytes answer = SoapHead(42, 7, kZDResultAnswerSize);
        gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, answer);
        const auto portalPassword = gui.Of<ZDRequestResponsePortalPassword>(ZD_REQUEST_TYPE_PORTAL_PASSWORD);
        QCOMPARE(portalPassword.size(), size_t(1));
        QCOMPARE(portalPassword[0]->GetReason(), 11);
        QCOMPARE(portalPassword[0]->password, QString::fromLatin1(kZDRetainedPasswordMark));
    }

    // Login type, forgot-password and change-password links: only web links reach the GUI, the
    // token of the change-password address stays out of the log.
    void LoginTypeAndLinks()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        for (int32_t reported : {7, 4}) {
            auto* type = new ZDRequestResponsePortalType(QStringLiteral("https://portal.example"));
            gui.Request(type);
            Bytes answer = SoapHead(81, 0, kZDLoginTypeAnswerSize);
            PutText(answer, 20, "https://portal.example");
            Put(answer, 280, reported);
            gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, answer);
        }
        const auto types = gui.Of<ZDRequestResponsePortalType>(ZD_REQUEST_TYPE_PORTAL_LOGIN_TYPE);
        QCOMPARE(types.size(), size_t(2));
        QCOMPARE(types[0]->loginType, 1);
        QCOMPARE(types[1]->loginType, 4);

        struct Case
        {
            QString portal;
            std::vector<std::pair<uint32_t, bool>> features;
            bool answered;
            QString link;
        };
        const std::vector<Case> cases = {
            {"https://portal.example", {{14, true}}, true, "<a href=\"https://portal.example/forgotpassword.html\">"},
            {"https://portal.example", {{14, false}}, true, "<a href=\"https://portal.example/flex.html\">"},
            {"https://portal.example", {}, false, "<a href=\"https://portal.example/flex.html\">"},
            {"javascript:alert(1)", {{14, true}}, true, ""},
            {"https://a.example/x&y", {{14, true}}, true, "<a href=\"https://a.example/x&amp;y/forgotpassword.html\">"},
            {"https://a.example/\"><b>", {{14, true}}, true, ""},
        };
        for (const Case& c : cases) {
            gui.Clear();
            auto* request = new ZDRequestResponseGetChangePasswordHtmlUrl(1);
            request->portalUrl = c.portal;
            gui.Request(request);
            if (c.answered)
                gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Features(0, c.features, 55));
            else
                gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Features(28, {}, 55));
            const auto links = gui.Of<ZDRequestResponseGetChangePasswordHtmlUrl>(ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL);
            QCOMPARE(links.size(), size_t(1));
            QVERIFY2(c.link.isEmpty() ? links[0]->passwordLink.isEmpty() : links[0]->passwordLink.startsWith(c.link),
                     qPrintable(links[0]->passwordLink));
        }

        gui.Clear();
        for (const char* address : {"https://portal.example/pw?token=SECRET-TOKEN", "file:///etc/passwd"}) {
            gui.Request(new ZDRequestResponseGetChangePasswordHtmlUrl(0));
            Bytes answer = SoapHead(75, 0, kZDTextAnswerSize);
            PutText(answer, 20, address);
            gui.Out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, answer);
        }
        const auto pages = gui.Of<ZDRequestResponseGetChangePasswordHtmlUrl>(ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL);
        QCOMPARE(pages.size(), size_t(2));
        QCOMPARE(pages[0]->passwordLink, QStringLiteral("https://portal.example/pw?token=SECRET-TOKEN"));
        QCOMPARE(pages[1]->passwordLink, QString());
        QCOMPARE(pages[1]->GetReason(), 12);
        QVERIFY(Logged(-1).filter(QStringLiteral("SECRET-TOKEN")).isEmpty());
        QVERIFY(Logged(-1).contains(QStringLiteral("HTML5 change passwd URL is :https://portal.example/…\t[ZD-ZC Plug-In]")));
    }

    // Every number of the routing tables, with a record and without, also while shutting down:
    // each copy is freed once (the sanitizer checks), every object sent is the receiver's.
    // Answers shorter than their type's give an ERROR line and are not read. The actions the
    // events defer and that come due after the quit send nothing.
    void EveryRoutedEventIsFreedOnce()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto each = [](const std::function<void(uint32_t, Bytes)>& out) {
            for (bool isPrivate : {false, true})
                for (uint32_t event : ZDZivraClientPlugIn::RoutedOutEvents(isPrivate)) {
                    if (event == ZIVRA_CLIENT_OUT_EVENT_APP_EXIT)
                        continue;
                    out(event, Bytes(64, 0x41));
                    out(event, {});
                }
            for (int32_t type : ZDZivraClientPlugIn::RoutedSoapTypes()) {
                const uint32_t least = std::max<uint32_t>(ZDSoapAnswerSize(type), 300);
                out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, SoapHead(type, 0, least));
                out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, SoapHead(type, 0, 16));
            }
            out(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, Bytes(15, 0xff));
            out(99999, Bytes(8, 0));
        };
        auto all = [&] { each([&gui](uint32_t event, Bytes record) { gui.Out(event, record); }); };
        all();
        const QStringList errors = Logged(1);
        for (int32_t type : {15, 54, 55, 61, 70, 75, 81})
            QVERIFY2(errors.filter(QStringLiteral("ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP:(%1) answer of 16 bytes").arg(type)).size() == 1,
                     qPrintable(errors.join(QLatin1Char('\n'))));
        QVERIFY(errors.contains(QStringLiteral("Portal answer of 15 bytes has no head\t[ZD-ZC Plug-In]")));
        QVERIFY(Logged(2).contains(QStringLiteral("ZD <- Unknown ZIVRA_CLIENT_OUT_EVENT Code: 99999\t[ZD-ZC Plug-In]")));

        // Every routed event again, each deferred action without delay, and the quit queue up
        // while the bridge's thread is held: what the events defer comes due after the quit.
        const ZDBridgeDelays saved = ZDGetBridgeDelays();
        ZDBridgeDelays& delays = ZDGetBridgeDelays();
        for (int* ms : {&delays.getLayoutMs, &delays.getSelfViewMs, &delays.gridLayoutMs, &delays.preferredLayoutMs,
                        &delays.addShareMs, &delays.joinAsUserMs, &delays.joinAsUserSamlMs, &delays.visibleAttendeesMs,
                        &delays.layoutDelayedMs, &delays.attendeesListMs, &delays.conferenceIdMs,
                        &delays.retryPortalFeaturesMs})
            *ms = 0;
        QSemaphore held, hold;
        QMetaObject::invokeMethod(&bridge, [&held, &hold] {
            held.release();
            hold.acquire();
        }, Qt::QueuedConnection);
        held.acquire();
        each([](uint32_t event, Bytes record) {
            ZivraClientFakeInjectOut(event, record.empty() ? nullptr : record.data(), uint32_t(record.size()));
        });
        auto* quit = new ZDRequestResponseQuit(ZD_QUIT_I_DONT_WANT_ANY_EVENTS);
        QMetaObject::invokeMethod(&bridge, [&bridge, quit] { bridge.SynchronousQuit(quit); }, Qt::QueuedConnection);
        hold.release();
        gui.Settle();
        gui.Settle();
        ZDGetBridgeDelays() = saved;
        // The answers to the events before the quit.
        gui.Clear();
        all();
        gui.Out(ZIVRA_CLIENT_OUT_EVENT_APP_EXIT, {});
        // While shutting down only APP_EXIT (and END_PROCESSING) does anything: the quit answer.
        QCOMPARE(gui.answers.size(), size_t(1));
        QCOMPARE(gui.answers[0]->GetType(), int(ZD_REQUEST_TYPE_QUIT));
        // Nothing reached the library after the quit (its log line), and deferred actions came
        // due then.
        const auto records = ZivraClientFakeRecords();
        const std::string quitLine = "ZDRequestResponseQuitDefs::IDontWantAnyEvents";
        size_t quitAt = records.size();
        for (size_t i = 0; i < records.size() && quitAt == records.size(); ++i)
            if (records[i].kind == ZIVRA_FAKE_LOG &&
                std::string(records[i].bytes.begin(), records[i].bytes.end()).find(quitLine) != std::string::npos)
                quitAt = i;
        QVERIFY(quitAt < records.size());
        int sent = 0, dropped = 0;
        for (size_t i = quitAt; i < records.size(); ++i) {
            sent += records[i].kind == ZIVRA_FAKE_EVENT || records[i].kind == ZIVRA_FAKE_REQUEST;
            dropped += records[i].kind == ZIVRA_FAKE_LOG &&
                       std::string(records[i].bytes.begin(), records[i].bytes.end()).find("Deferred action dropped") != std::string::npos;
        }
        QCOMPARE(sent, 0);
        QVERIFY(dropped > 0);
    }

    // Four library threads send every routed number at once while the bridge routes them: each
    // event reaches the bridge thread once, every object the routing makes is handed over (and
    // here freed on the bridge thread itself), every copy is freed. Also run under
    // ThreadSanitizer.
    void RoutedStorm()
    {
        constexpr int kThreads = 4, kRounds = 40;
        std::atomic<int> seen{0}, objects{0};
        std::mutex lock;
        std::map<uint32_t, int> counts;
        ZDZivraClientPlugIn::SetOutObserver([&](bool, uint32_t event, const void*, uint32_t) {
            if (event == ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED)
                return;
            seen.fetch_add(1);
            std::lock_guard<std::mutex> guard(lock);
            ++counts[event];
        });
        std::vector<std::pair<uint32_t, Bytes>> events;
        for (bool isPrivate : {false, true})
            for (uint32_t event : ZDZivraClientPlugIn::RoutedOutEvents(isPrivate))
                if (event != ZIVRA_CLIENT_OUT_EVENT_APP_EXIT && event != ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED)
                    events.push_back({event, Bytes(64, 0x41)});
        for (int32_t type : ZDZivraClientPlugIn::RoutedSoapTypes())
            events.push_back({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, SoapHead(type, 0, std::max<uint32_t>(ZDSoapAnswerSize(type), 300))});
        {
            ZDZivraClientPlugIn bridge;
            auto take = [&objects](ZDRequestResponse* r) {
                objects.fetch_add(1);
                delete r;
            };
            connect(&bridge, &ZDZCPBase::SendPlugInResponse, &bridge, take, Qt::DirectConnection);
            connect(&bridge, &ZDZCPBase::SendPlugInRequest, &bridge, take, Qt::DirectConnection);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&events] {
                    for (int round = 0; round < kRounds; ++round)
                        for (auto& [event, record] : events) {
                            Bytes copy = record;
                            ZivraClientFakeInjectOut(event, copy.data(), uint32_t(copy.size()));
                        }
                });
            for (auto& thread : threads)
                thread.join();
        }
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
        std::map<uint32_t, int> expected;
        for (auto& [event, record] : events)
            expected[event] += kThreads * kRounds;
        QCOMPARE(counts, expected);
        QCOMPARE(seen.load(), int(events.size()) * kThreads * kRounds);
        QVERIFY(objects.load() > 0);
    }

    // Records with missing NULs, counts past their arrays and short sizes are read within their
    // bounds (every buffer here ends exactly where the record does).
    void ReadersStayInsideTheirRecords()
    {
        std::vector<uint8_t>* full = new std::vector<uint8_t>(kZDEntityRecordSize, 'A');
        ZDContact contact;
        QVERIFY(ZDFillContactFromEntity(&contact, full->data(), uint32_t(full->size())));
        QCOMPARE(contact.entityID, QString(129, QLatin1Char('A')));
        QCOMPARE(contact.displayName, QString(128, QLatin1Char('A')));
        QCOMPARE(contact.moderatorPIN, QString(17, QLatin1Char('A')));
        QCOMPARE(contact.Language, QString(6, QLatin1Char('A')));
        QCOMPARE(contact.kind, int(ZDContact::KindUnset));  // 0x41414141 is no entity type
        ZDContact untouched;
        untouched.displayName = QStringLiteral("kept");
        QVERIFY(!ZDFillContactFromEntity(&untouched, full->data(), kZDEntityRecordSize - 1));
        QCOMPARE(untouched.displayName, QStringLiteral("kept"));
        delete full;

        Bytes entity = Entity("E-1", "Room \xE2\x82\xAC", "T");
        Put(entity, 260, 4);
        Put(entity, 848, 11);
        Put(entity, 860, 2);
        entity[1158] = entity[1162] = 1;
        QVERIFY(ZDFillContactFromEntity(&contact, entity.data(), uint32_t(entity.size())));
        QCOMPARE(contact.kind, int(ZDContact::KindInterPortalRoom));
        QCOMPARE(contact.displayName, QStringLiteral("Room \u20ac"));
        QCOMPARE(contact.MemberStatus, 0);
        QCOMPARE(contact.RoomStatus, 2);
        QVERIFY(contact.canControl && contact.appshare && !contact.audio);

        // A features answer claiming 1000 entries in 40 bytes reads the two it holds.
        Bytes features = Features(0, {{7, true}, {13, true}});
        features.resize(40);
        Put(features, 20, 1000u);
        QVERIFY(ZDPortalFeatureEnabled(0, features.data(), uint32_t(features.size()), false));
        QVERIFY(ZDPortalFeatureEnabled(5, features.data(), uint32_t(features.size()), false));
        QVERIFY(!ZDPortalFeatureEnabled(1, features.data(), uint32_t(features.size()), false));
        QVERIFY(ZDPortalFeatureEnabled(3, features.data(), uint32_t(features.size()), true));
        QVERIFY(!ZDPortalFeatureEnabled(9, features.data(), uint32_t(features.size()), true));
        QVERIFY(!Logged(1).filter(QStringLiteral("Portal features answer claims 1000 entries, 2 read")).isEmpty());

        // A banner record with no NUL anywhere and a history count past its five entries.
        auto* banner = new std::vector<uint8_t>(kZDBannerAnswerSize, 'B');
        Put(*banner, 4176, 7u);
        ZDRequestResponseLoginWelcomeBanner read(banner->data(), uint32_t(banner->size()));
        QCOMPARE(read.bannerText.size(), 2048);
        QCOMPARE(read.bannerText3.size(), 64);
        QCOMPARE(read.history.size(), 5);
        delete banner;

        for (int i = 0; i < 50; ++i) {
            const QSharedPointer<QString> mask = ZDMakePinMask();
            QVERIFY(mask->size() >= 8 && mask->size() <= 17);
            QCOMPARE(mask->count(QLatin1Char('@')), mask->size());
        }
        QCOMPARE(ZDRoomLinkErrorOf(407, 1), 8);
        QCOMPARE(ZDRoomLinkErrorOf(1004, 1), 6);
        QCOMPARE(ZDRoomLinkErrorOf(1005, 1), 4);
        QCOMPARE(ZDRoomLinkErrorOf(1017, 1), 7);
        QCOMPARE(ZDRoomLinkErrorOf(1020, 3), 3);
        QCOMPARE(ZDRoomLinkErrorOf(5, 3), 1);
        QCOMPARE(ZDRoomLinkErrorOf(0, 3), 0);
    }

    // Portal history texts with extra "&" and "=" read as Python's parse_qsl reads them.
    void PortalHistoryReadsLikeParseQsl()
    {
        const QStringList texts = {
            QStringLiteral("portal=https://p.example/?a=b&c=d&un=ada"),
            QStringLiteral("un=x%3Dy&portal=https://p.example/%7Eu&un=grace+hopper"),
            QStringLiteral("&&portal==x&un&un=&portal=last"),
        };
        ZivraClientRequestPortalHistory history{};
        for (int i = 0; i < texts.size(); ++i)
            std::strncpy(history.portals[i], texts[i].toUtf8().constData(), sizeof history.portals[i]);
        history.count = uint32_t(texts.size());
        ZDRequestResponsePortalHistory read;
        read.Fill(&history, sizeof history);

        QStringList arguments = {QStringLiteral("-c"),
                                 QStringLiteral("import sys, urllib.parse\n"
                                                "for t in sys.argv[1:]:\n"
                                                "    d = dict(urllib.parse.parse_qsl(t))\n"
                                                "    print(d.get('portal', '') + '\\t' + d.get('un', ''))\n")};
        arguments += texts;
        QProcess python;
        python.start(QStringLiteral(ZD_PYTHON), arguments);
        QVERIFY(python.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList expected, got;
        for (const QString& line : lines)
            if (!line.section(QLatin1Char('\t'), 0, 0).isEmpty())
                expected << line;
        for (const auto& entry : read.entries)
            got << entry->portal + QLatin1Char('\t') + entry->userName;
        QCOMPARE(got, expected);
    }

private:
    QStringList ReadIni()
    {
        QProcess python;
        python.start(QStringLiteral(ZD_PYTHON),
                     {QStringLiteral("-c"),
                      QStringLiteral("import configparser, sys\n"
                                     "c = configparser.ConfigParser(interpolation=None)\n"
                                     "c.optionxform = str\n"
                                     "c.read(sys.argv[1])\n"
                                     "for k in ('IsValidToken', 'LastPortal', 'LastUser', 'LastPassword'):\n"
                                     "    if c.has_option('General', k): print(k + '=' + c.get('General', k))\n"),
                      ZDGetSettings().fileName()});
        if (!python.waitForFinished(30000))
            return {};
        return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Files under the test's XDG folders (settings, data, logs) that hold the text.
    QStringList FilesContaining(const QByteArray& text)
    {
        QStringList found;
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                found << file.fileName();
        }
        return found;
    }
};

QTEST_GUILESS_MAIN(ZDBridgeSignInTest)
#include "ZDBridgeSignInTest.moc"

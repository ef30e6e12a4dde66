// The controller's rules against the scripted fake of the client library: what it forwards to
// the bridge (its SendRequest), what it answers itself, the action state, the join time-out, the
// pending guest link and the quit road.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <memory>

#include "source/messages/ZDContact.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/controller/ZDController.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/login/ZDControllerLogin.h"
#include "source/login/ZDRoomLinkWindows.h"
#include "source/os/ZDScreenAppShareManager.h"
#include "source/shell/ZDSettings.h"
#include "source/call/ZDCallWindow.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/lists/ZDControlsListView.h"
#include "source/controller/ZDStatusWindow.h"
#include "source/shell/testing/ZDTestHome.h"
#include "source/shell/testing/ZDTestQtDisplay.h"
#include "source/widgets/ZDAlertWindows.h"
#include <QListWidget>
#include "source/widgets/ZDMessageBox.h"
#include "source/settings/ZDSettingsWindows.h"
#include "source/login/ZDLoginWindow.h"
#include <QStackedWidget>
#include <QTranslator>
#include <algorithm>
#include "source/widgets/ZDWorkingIndicationAndCancelWindow.h"
#include "source/widgets/ZDImageWidget.h"
#include <QPushButton>
#include "source/call/ZDIncomingCallWindow.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include <QScreen>

// Last: Xlib's macros (None, Bool, Status) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include "tests/peers/KemTestPath.h"
#undef Bool
#undef Status
#undef None
#undef Unsorted
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose

namespace {

struct Seen
{
    int type;
    int action;  // call/join/invite: the action it left with
    bool fromSettings;
    int resubmitted;
};

ZDContact Room(const QString& id, const QString& owner, bool pin)
{
    ZDContact room;
    room.entityID = id;
    room.ownerID = owner;
    room.kind = ZDContact::KindRoom;
    room.hasPIN = pin;
    room.displayName = QStringLiteral("Room ") + id;
    return room;
}

// Counts logind's PrepareForSleep as the program's own connection to the system bus sees it.
class SleepSignalCounter : public QObject
{
    Q_OBJECT

public:
    int count = 0;

public slots:
    void OnPrepareForSleep(bool) { ++count; }
};

// Catches the pages the controller opens in the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened.append(url); }
};

// One row of the dispatch table: the state before, the object, and where it must end up.
struct DispatchCase
{
    DispatchCase(QByteArray name, int portal, int action, std::function<ZDRequestResponse*()> make, QStringList consumers,
                 QStringList boxes, QList<int> actionStates, QList<int> lockStates, int portalAfter = -1,
                 std::function<void(ZDController&)> check = {})
        : name(std::move(name)), portal(portal), action(action), make(std::move(make)), consumers(std::move(consumers)),
          boxes(std::move(boxes)), actionStates(std::move(actionStates)), lockStates(std::move(lockStates)),
          portalAfter(portalAfter), check(std::move(check))
    {
    }
    QByteArray name;
    int portal;  // portal state before
    int action;  // action state before
    std::function<ZDRequestResponse*()> make;
    QStringList consumers;    // where the controller handed the object, in order
    QStringList boxes;        // texts of the modal boxes shown
    QList<int> actionStates;  // ActionStateChanged emissions
    QList<int> lockStates;    // RoomLockStateChanged emissions
    int portalAfter;          // -1: unchanged
    std::function<void(ZDController&)> check;
};

// The controller of the running row: the owner of the configuration answers it asked for.
QObject* rowController = nullptr;

ZDRequestResponse* Plain(int type) { return new ZDRequestResponse(type); }

ZDRequestResponse* Join(int action, int status, int joinResult, int outcome)
{
    auto* join = new ZDRequestResponseCallJoinInvite;
    join->action = action;
    join->SetStatus(status);
    join->joinResult = joinResult;
    join->outcome = outcome;
    return join;
}

ZDRequestResponse* Configuration(int kind, bool ownedByController, std::function<void(ZDRequestResponseGetOrUpdateConfiguration&)> fill = {})
{
    auto* configuration = new ZDRequestResponseGetOrUpdateConfiguration;
    configuration->operation = kind;
    configuration->selectedCamera = configuration->selectedMicrophone = configuration->selectedSpeaker = -1;
    if (fill)
        fill(*configuration);
    configuration->owner = ownedByController ? rowController : nullptr;
    return configuration;
}

// The program's English text of the device-lost warning (the catalogues are the application's).
class KioskText : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char*, int) const override
    {
        return qstrcmp(source, "APP_STRINGS_ZUR_KIOSK_DEVICE_LOST") == 0 ? QStringLiteral("%1 was disconnected.") : QString();
    }
};

// A device-lost notification of a camera with its name, as the library's record carries it.
ZDRequestResponse* Lost(const char* name)
{
    QByteArray record(8, 0);
    record[0] = 1;
    record[4] = 1;
    record.append(name);
    record.append('\0');
    return new ZDRequestResponseDeviceChanged(record.constData(), uint32_t(record.size()));
}

ZDRequestResponse* DeviceChanged(int what)
{
    const int32_t record[2] = {1, what};
    return new ZDRequestResponseDeviceChanged(record, sizeof(record));
}

std::vector<DispatchCase>& DispatchCases()
{
    static std::vector<DispatchCase> cases;
    if (!cases.empty())
        return cases;
    const QStringList call{QStringLiteral("call window")}, favorites{QStringLiteral("favorites window")},
        configuration{QStringLiteral("configuration window")}, roomDetails{QStringLiteral("room-details window")},
        login{QStringLiteral("login controller")}, controller{QStringLiteral("controller")},
        unprocessed{QStringLiteral("unprocessed")};
    auto simple = [&](const QByteArray& name, int type, const QStringList& to) {
        cases.push_back({name, 5, 1, [type] { return Plain(type); }, to, {}, {}, {}});
    };
    // Routed by type alone.
    simple("1003 search", 1003, favorites);
    cases.push_back({"1003 the call window's invitee search", 5, 1, [] {
                         auto* search = new ZDRequestResponseContactSearch;
                         search->callWindow = true;
                         return search;
                     }, call, {}, {}, {}});
    cases.push_back({"1003 the favorites window's search", 5, 1, [] { return new ZDRequestResponseContactSearch; }, favorites, {}, {}, {}});
    for (int type : {1004, 1016, 1058, 1071})
        simple(QByteArray::number(type) + " favorites", type, favorites);
    for (int type : {1006, 1008, 1010, 1011, 1012, 1018, 1019, 1020, 1023, 1024, 1031, 1032, 1033, 1034, 1035, 1037,
                     1040, 1041, 1064, 1065, 1069, 1070, 1077})
        simple(QByteArray::number(type) + " call", type, call);
    for (int type : {1038, 1050})
        simple(QByteArray::number(type) + " configuration", type, configuration);
    for (int type : {1044, 1045, 1046, 1047, 1048, 1049})
        simple(QByteArray::number(type) + " room details", type, roomDetails);
    for (int type : {1001, 1007, 1014, 1015, 1026, 1030, 1036, 1039, 1042, 1054, 1056, 1059, 1062, 1067, 1068, 1072, 1073, 1078})
        simple(QByteArray::number(type) + " unprocessed", type, unprocessed);
    simple("1000 login", 1000, login);
    simple("1002 first contacts", 1002, login);
    simple("1021 statistics", 1021, {QStringLiteral("statistics window")});
    cases.push_back({"1025 user message", 5, 1, [] { return new ZDRequestResponseUserMessage(0); }, {QStringLiteral("status window")}, {}, {}, {}});
    // A type whose class the dispatch reads, carried by another class: left alone, freed.
    for (int type : {1013, 1017, 1025, 1029, 1043, 1051, 1052, 1053, 1055, 1060, 1066, 1074, 1075})
        simple(QByteArray::number(type) + " of another class", type, unprocessed);
    simple("1027 software update", 1027, {QStringLiteral("software update")});
    simple("1028 web proxy", 1028, {QStringLiteral("web-proxy window")});
    simple("1061 portal history", 1061, login);
    simple("1076 portal type", 1076, {QStringLiteral("login window")});

    cases.push_back({"1005 start failed", 5, 4, [] { auto* r = new ZDRequestResponseStartMyConference; r->SetStatus(2); return r; },
                     controller, {}, {1}, {}});
    cases.push_back({"1005 start done", 5, 3, [] { return new ZDRequestResponseStartMyConference; }, controller, {}, {}, {}});
    cases.push_back({"1005 other class", 5, 1, [] { return Plain(1005); }, unprocessed, {}, {}, {}});
    cases.push_back({"1009 leave signed out", 0, 7, [] { return Plain(1009); }, call, {}, {0, 1}, {}});
    cases.push_back({"1009 leave signed in", 5, 3, [] { return Plain(1009); }, call, {}, {1}, {}});

    // Join failures: their message, the action state back to signed in or idle.
    const char* const keys[] = {"", "APP_STRINGS_ZUR_JOIN_MEETING_FAILED", "APP_STRINGS_ZUR_JOIN_MEETING_FAILED_WRONG_PIN",
                                "APP_STRINGS_ZUR_JOIN_MEETING_FAILED_ROOM_LOCKED",
                                "APP_STRINGS_ZUR_JOIN_MEETING_FAILED_ROOM_UNAVAILABLE", "APP_STRINGS_ZUR_JOIN_MEETING_FAILED"};
    for (int result : {1, 3, 4, 5}) {
        cases.push_back({"1013 join failed " + QByteArray::number(result), 5, 6, [result] { return Join(3, 2, result, 0); },
                         {}, {QLatin1String(keys[result])}, {1}, {}});
        cases.push_back({"1013 join result " + QByteArray::number(result), 5, 6, [result] { return Join(3, 1, result, 0); },
                         {}, {QLatin1String(keys[result])}, {1}, {}});
    }
    cases.push_back({"1013 join wrong PIN", 5, 6, [] { return Join(3, 2, 2, 0); }, {QStringLiteral("PIN entry window")}, {}, {1}, {},
                     -1, [](ZDController& c) {
                         QVERIFY(c.GetPinEntryWindow() && c.GetPinEntryWindow()->isVisible());
                         QVERIFY(c.GetPinEntryWindow()->GetRequest() && c.GetPinEntryWindow()->GetRequest()->joinResult != 0);
                     }});
    cases.push_back({"1013 joined", 5, 6, [] { return Join(3, 1, 0, 3); }, favorites, {}, {}, {}});
    cases.push_back({"1013 call declined", 5, 4, [] { return Join(1, 1, 0, 1); }, favorites, {}, {1}, {}});
    cases.push_back({"1013 call accepted", 5, 4, [] { return Join(1, 1, 0, 3); }, favorites, {}, {}, {}});

    // Configuration, by kind.
    cases.push_back({"1017 network, controller's", 5, 1,
                     [] {
                         return Configuration(1, true, [](ZDRequestResponseGetOrUpdateConfiguration& c) {
                             c.useProxyServer = true;
                             c.proxyServerAddress = QStringLiteral("proxy.example");
                             c.proxyServerPort = 3128;
                         });
                     },
                     controller, {}, {}, {}, -1, [](ZDController& c) { QVERIFY(c.IsWebProxyEnabled()); }});
    cases.push_back({"1017 network, window's", 5, 1, [] { return Configuration(1, false); }, configuration, {}, {}, {}});
    cases.push_back({"1017 options, controller's", 5, 1,
                     [] { return Configuration(4, true, [](ZDRequestResponseGetOrUpdateConfiguration& c) { c.autoAnswer = true; }); },
                     controller, {}, {}, {}, -1, [](ZDController& c) { QVERIFY(c.GetAutoAnswer()); }});
    cases.push_back({"1017 options, window's", 5, 1, [] { return Configuration(4, false); },
                     {QStringLiteral("call window"), QStringLiteral("configuration window")}, {}, {}, {}});
    cases.push_back({"1017 device list outside a call", 5, 1, [] { return Configuration(5, false); }, {QStringLiteral("ignored")}, {}, {}, {}});
    cases.push_back({"1017 must choose outside a call", 5, 1, [] { return Configuration(6, false); }, {QStringLiteral("ignored")}, {}, {}, {}});
    cases.push_back({"1017 device list in a call, none chosen", 5, 3,
                     [] { return Configuration(5, false, [](ZDRequestResponseGetOrUpdateConfiguration& c) { c.changedDeviceKind = 1; }); },
                     {QStringLiteral("configuration window devices")}, {}, {}, {}});
    cases.push_back({"1017 device list in a call, chosen", 5, 3,
                     [] {
                         return Configuration(5, false, [](ZDRequestResponseGetOrUpdateConfiguration& c) {
                             c.changedDeviceKind = 1;
                             c.selectedCamera = 0;
                             c.selectedMicrophone = 1;
                         });
                     },
                     controller, {}, {}, {}});
    cases.push_back({"1017 device list in a call, nothing to choose", 5, 3,
                     [] {
                         return Configuration(5, false, [](ZDRequestResponseGetOrUpdateConfiguration& c) {
                             c.changedDeviceKind = 3;
                             c.deviceSelectionMethod = 2;
                         });
                     },
                     controller, {}, {}, {}});
    cases.push_back({"1017 must choose in a call", 5, 7, [] { return Configuration(6, false); },
                     {QStringLiteral("configuration window devices")}, {}, {}, {}});
    cases.push_back({"1017 selection changed", 5, 1, [] { return Configuration(7, false); }, {QStringLiteral("status window")}, {}, {}, {}});
    cases.push_back({"1017 changed on the system", 5, 1, [] { return Configuration(8, false); }, controller, {}, {}, {}});
    cases.push_back({"1017 set", 5, 1,
                     [] { return Configuration(9, false, [](ZDRequestResponseGetOrUpdateConfiguration& c) { c.autoAnswer = true; }); },
                     configuration, {}, {}, {}, -1, [](ZDController& c) { QVERIFY(c.GetAutoAnswer()); }});
    for (int kind : {0, 2, 3, 10})
        cases.push_back({"1017 kind " + QByteArray::number(kind), 5, 1, [kind] { return Configuration(kind, false); },
                         configuration, {}, {}, {}});

    // Conference information.
    auto info = [](int kind, bool flag) {
        auto* r = new ZDRequestResponseUpdateConferenceInfo;
        r->kind = kind;
        r->flag = flag;
        r->text = QStringLiteral("room-7");
        return r;
    };
    cases.push_back({"1022 guest join of my room", 5, 6, [=] { return info(3, true); }, call, {}, {2}, {}, -1,
                     [](ZDController& c) { QCOMPARE(c.GetCurrentRoomId(), QStringLiteral("room-7")); }});
    cases.push_back({"1022 guest join", 5, 6, [=] { return info(3, false); }, call, {}, {}, {}});
    cases.push_back({"1022 my room, joining", 5, 6, [=] { return info(4, false); }, call, {}, {2}, {}});
    cases.push_back({"1022 my room, in it", 5, 7, [=] { return info(4, false); }, call, {}, {3}, {}});
    cases.push_back({"1022 other kind", 5, 6, [=] { return info(0, false); }, call, {}, {}, {}});
    cases.push_back({"1022 other class", 5, 6, [] { return Plain(1022); }, call, {}, {}, {}});

    // Attendees: the first whose identifier starts with the reference gives the own id.
    auto attendees = [](int source) {
        auto* r = new ZDRequestResponseGetAttendeesList;
        r->source = source;
        r->ownScipPrefix = QStringLiteral("scip:me;");
        for (const char* id : {"scip:you;1", "scip:me;2", "scip:me;3"}) {
            ZDAttendee attendee;
            attendee.scipId = QLatin1String(id);
            r->attendees.append(attendee);
        }
        return r;
    };
    cases.push_back({"1029 call's attendees", 5, 3, [=] { return attendees(0); }, call, {}, {}, {}, -1,
                     [](ZDController& c) { QCOMPARE(c.GetOwnAttendeeId(), QStringLiteral("scip:me;2")); }});
    cases.push_back({"1029 portal's attendees", 5, 1, [=] { return attendees(1); }, favorites, {}, {}, {}, -1,
                     [](ZDController& c) { QCOMPARE(c.GetOwnAttendeeId(), QString()); }});

    // Room lock.
    auto lock = [](int operation, bool locked) {
        auto* r = new ZDRequestResponseRoomLock;
        r->operation = operation;
        r->locked = locked;
        return r;
    };
    cases.push_back({"1043 lock state outside a call", 5, 1, [=] { return lock(0, true); },
                     {QStringLiteral("call window"), QStringLiteral("favorites window")}, {}, {}, {0}});
    cases.push_back({"1043 locked in a call", 5, 3, [=] { return lock(0, true); }, call, {}, {}, {2}});
    cases.push_back({"1043 unlocked in a call", 5, 7, [=] { return lock(0, false); }, call, {}, {}, {1}});
    cases.push_back({"1043 lock answer outside a call", 5, 1, [=] { return lock(1, true); }, favorites, {}, {}, {}});
    cases.push_back({"1043 lock answer in a call", 5, 3, [=] { return lock(1, true); }, {}, {}, {}, {}});

    // Joins by link.
    auto guest = [](int error) {
        auto* r = new ZDRequestResponseJoinLinkAsGuest;
        r->linkError = error;
        r->guestName = QStringLiteral("Guest");
        return r;
    };
    cases.push_back({"1051 guest join failed", 0, 0, [=] { return guest(4); }, {}, {QStringLiteral("APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED")}, {}, {}});
    cases.push_back({"1051 guest join asks a PIN", 0, 0, [=] { return guest(6); }, {QStringLiteral("room-link PIN window Guest")}, {}, {}, {}});
    cases.push_back({"1051 guest join needs the proxy", 0, 0, [=] { return guest(8); }, {QStringLiteral("web-proxy window")}, {}, {}, {}});
    cases.push_back({"1051 guest joined", 0, 0, [=] { return guest(0); }, login, {}, {}, {}, 7});
    auto user = [](int error) {
        auto* r = new ZDRequestResponseJoinLinkAsUser;
        r->joinError = error;
        return r;
    };
    cases.push_back({"1052 join failed", 5, 1, [=] { return user(7); }, {}, {QStringLiteral("APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED")}, {}, {}});
    cases.push_back({"1052 join asks a PIN", 5, 1, [=] { return user(6); }, {QStringLiteral("room-link PIN window ")}, {}, {}, {}});
    cases.push_back({"1052 joined", 5, 1, [=] { return user(0); }, controller, {}, {}, {}});

    // Room-link prompts.
    auto prompt = [](const char* portal, const char* key = "KEY-1") {
        auto* r = new ZDRequestResponsePromptForRoomLink;
        r->portal = QLatin1String(portal);
        r->roomKey = QLatin1String(key);
        return r;
    };
    cases.push_back({"1053 prompt in a call", 5, 3, [=] { return prompt("https://portal.example"); }, {},
                     {QStringLiteral("APP_STRINGS_LAL_CALL_ONGOING")}, {}, {}});
    cases.push_back({"1053 prompt, same portal", 5, 1, [=] { return prompt("portal.example"); },
                     {QStringLiteral("room-link window, same portal")}, {}, {}, {}});
    cases.push_back({"1053 prompt, other portal", 5, 1, [=] { return prompt("other.example"); }, {QStringLiteral("room-link window")}, {}, {}, {}});
    cases.push_back({"1053 prompt, signed out", 0, 0, [=] { return prompt("portal.example"); }, {QStringLiteral("room-link window")}, {}, {}, {}});
    cases.push_back({"1053 prompt without a room key", 0, 0, [=] { return prompt("portal.example", " "); }, controller, {}, {}, {}});
    cases.push_back({"1053 prompt without a portal", 5, 1, [=] { return prompt("", "KEY-1"); }, controller, {}, {}, {}});

    // Invite content, by its caller.
    const QStringList byCaller[] = {unprocessed, favorites, roomDetails, call, favorites};
    // A fresh object (status 0) is no answer the windows understand: the favorites window says
    // the portal does not support it (no room-details window exists here).
    for (int caller = 0; caller <= 4; ++caller)
        cases.push_back({"1055 caller " + QByteArray::number(caller), 5, 1,
                         [caller] { return new ZDRequestResponseInviteContent(caller); }, byCaller[caller],
                         caller == 1 || caller == 4 ? QStringList{QStringLiteral("APP_STRINGS_ZUR_OLD_PORTAL")}
                                                                   : QStringList{},
                         {}, {}});

    cases.push_back({"1060 device lost", 5, 1, [] { return DeviceChanged(1); }, {QStringLiteral("kiosk warning")}, {}, {}, {}});
    cases.push_back({"1060 device added", 5, 1, [] { return DeviceChanged(0); }, {}, {}, {}, {}});
    cases.push_back({"1063 quit", 5, 1, [] { return Plain(1063); }, controller, {}, {}, {}});

    // Back-end connectivity: only while signed in.
    auto backend = [](int status) { return new ZDRequestResponseBackendConnectivityStatusChange(status); };
    cases.push_back({"1066 lost", 5, 1, [=] { return backend(0); }, controller, {}, {}, {}, 11});
    cases.push_back({"1066 restoring", 6, 1, [=] { return backend(1); }, controller, {}, {}, {}, 12});
    cases.push_back({"1066 restored", 5, 1, [=] { return backend(2); }, controller, {}, {}, {}, 13});
    cases.push_back({"1066 lost while signed out", 0, 0, [=] { return backend(0); }, controller, {}, {}, {}, 0});
    // Once the back end is followed (11-13) its next reports move on: lost, re-connecting, back.
    cases.push_back({"1066 lost while re-connecting", 12, 1, [=] { return backend(0); }, controller, {}, {}, {}, 11});
    cases.push_back({"1066 re-connecting after lost", 11, 1, [=] { return backend(1); }, controller, {}, {}, {}, 12});
    cases.push_back({"1066 back after re-connecting", 12, 1, [=] { return backend(2); }, controller, {}, {}, {}, 13});
    cases.push_back({"1066 lost again after back", 13, 1, [=] { return backend(0); }, controller, {}, {}, {}, 11});
    cases.push_back({"1066 while resuming from sleep", 14, 1, [=] { return backend(2); }, controller, {}, {}, {}, 14});
    cases.push_back({"1066 while signed in externally", 8, 1, [=] { return backend(0); }, controller, {}, {}, {}, 8});

    auto page = [](int forLogin, const char* link) {
        auto* r = new ZDRequestResponseGetChangePasswordHtmlUrl(forLogin);
        r->passwordLink = QLatin1String(link);
        return r;
    };
    cases.push_back({"1074 change password", 5, 1, [=] { return page(0, "https://portal.example/password"); }, {QStringLiteral("browser")}, {}, {}, {}});
    cases.push_back({"1074 change password, not a web page", 5, 1, [=] { return page(0, "file:///etc/passwd"); },
                     {QStringLiteral("browser")}, {QStringLiteral("APP_STRINGS_ZUR_OLD_PORTAL")}, {}, {}});
    cases.push_back({"1074 change password, login window", 5, 1, [=] { return page(1, "https://portal.example/password"); },
                     {QStringLiteral("login window")}, {}, {}, {}});
    cases.push_back({"1075 portal info", 5, 1,
                     [] {
                         auto* r = new ZDRequestResponsePortalInfo;
                         r->portalPrefix = QStringLiteral("Welcome");
                         return r;
                     },
                     controller, {}, {}, {}, -1, [](ZDController& c) { QCOMPARE(c.GetPortalInfoText(), QStringLiteral("Welcome")); }});
    return cases;
}

}  // namespace

class ZDControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZDController> controller;
    std::vector<Seen> sent;  // filled by a direct connection, before the bridge can take the object
    QStringList boxes;       // texts of the modal boxes closed by the closer
    QTimer boxCloser;
    UrlCatcher browser;
    // A private bus standing in for the system bus, and logind's mock on it.
    QProcess systemBus;
    QProcess logind;
    QString skipSleep;
    SleepSignalCounter sleepSignals;

    // Before anything touches the system bus: the stand-in's address, and the mock on it.
    void StartSystemBus()
    {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer stops a child that QProcess forks from this threaded process; its run
        // is for the threaded cases, which need no system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
        skipSleep = QStringLiteral("not under ThreadSanitizer");
        return;
#endif
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
            skipSleep = QStringLiteral("dbus-daemon is not installed");
            return;
        }
        systemBus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                         QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:tmpdir=/tmp")});
        QByteArray address;
        while (!address.contains('\n') && systemBus.waitForReadyRead(10000))
            address += systemBus.readAllStandardOutput();
        address = address.trimmed();
        QVERIFY2(!address.isEmpty(), "dbus-daemon gave no address");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        // The first Python that has the Debian package's module (a user's own Python may not).
        QString python;
        for (const QString& candidate : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
            QProcess probe;
            probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
            if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
                python = candidate;
                break;
            }
        }
        if (python.isEmpty()) {
            skipSleep = QStringLiteral("python3-dbusmock is not installed");
            return;
        }
        logind.start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), QStringLiteral("logind")});
        QDBusConnection bus = QDBusConnection::systemBus();
        QVERIFY(bus.isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")), 20000);
        QVERIFY(bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), &sleepSignals,
                            SLOT(OnPrepareForSleep(bool))));
    }

    void EmitPrepareForSleep(bool start)
    {
        QDBusMessage emitSignal = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                                                 QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        emitSignal << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
                   << QVariantList{QVariant(start)};
        const QDBusMessage reply = QDBusConnection::systemBus().call(emitSignal);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    // The window rules a dispatch row cannot show: what the controller does with a window when
    // the moment is not the plain one (in a call, a second notification, customization).
    std::vector<std::pair<QByteArray, std::function<void()>>> WindowRuleTable()
    {
        std::vector<std::pair<QByteArray, std::function<void()>>> rules;
        auto inCall = [this] {
            controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
            controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_ROOM);
        };
        // In a call only hideToolBars() goes out; the window comes when the call window answers.
        rules.push_back({"configuration in a call waits for the call window", [this, inCall] {
            inCall();
            ZDCallWindow* call = controller->GetCallWindow();
            disconnect(controller.get(), &ZDController::hideToolBars, call, nullptr);
            QSignalSpy hide(controller.get(), &ZDController::hideToolBars);
            controller->OnShowConfigurationWindow();
            QCOMPARE(hide.count(), 1);
            QVERIFY(controller->GetConfigurationWindow() && !controller->GetConfigurationWindow()->isVisible());
            emit call->ConfigurationWindowRequestedInCall();
            QVERIFY(controller->GetConfigurationWindow()->isVisible());
        }});
        rules.push_back({"configuration in a call, the call window answers", [this, inCall] {
            inCall();
            QSignalSpy hide(controller.get(), &ZDController::hideToolBars);
            QSignalSpy answered(controller->GetCallWindow(), &ZDCallWindow::ConfigurationWindowRequestedInCall);
            controller->OnShowConfigurationWindow();
            QCOMPARE(hide.count(), 1);
            QCOMPARE(answered.count(), 1);
            QVERIFY(controller->GetConfigurationWindow()->isVisible());
        }});
        rules.push_back({"configuration outside a call", [this] {
            QSignalSpy hide(controller.get(), &ZDController::hideToolBars);
            controller->OnShowConfigurationWindow();
            QCOMPARE(hide.count(), 0);
            QVERIFY(controller->GetConfigurationWindow()->isVisible());
        }});
        // The devices page is chosen also while the window waits hidden for the call window.
        rules.push_back({"devices page in a call", [this, inCall] {
            inCall();
            disconnect(controller.get(), &ZDController::hideToolBars, controller->GetCallWindow(), nullptr);
            controller->OnShowConfigurationWindowWithDevices();
            ZDConfigurationWindow* window = controller->GetConfigurationWindow();
            QVERIFY(window && !window->isVisible());
            QCOMPARE(window->GetPageStack()->currentIndex(), int(ZDConfigurationWindow::SectionDevices));
            QCOMPARE(window->GetSectionList()->currentRow(), int(ZDConfigurationWindow::SectionDevices));
        }});
        // Two losses before the warning shows: one warning with the second device, one click
        // removes it and opens the devices page.
        rules.push_back({"kiosk: a second loss before the warning shows", [this] {
            KioskText text;
            QCoreApplication::installTranslator(&text);
            controller->OnPlugInResponse(Lost("Cam A"));
            QPointer<ZDKioskDeviceWarningWindow> warning = controller->GetKioskWarning();
            QVERIFY(warning && !warning->isVisible());
            controller->OnPlugInResponse(Lost("Cam B"));
            QCOMPARE(controller->GetKioskWarning(), warning.data());
            QTRY_VERIFY(warning->isVisible());
            QCOMPARE(warning->GetMessage(), QStringLiteral("Cam B was disconnected."));
            QTest::mouseClick(warning->GetButton(), Qt::LeftButton);
            QVERIFY(controller->GetKioskWarning() == nullptr);
            QVERIFY(controller->GetConfigurationWindow() && controller->GetConfigurationWindow()->isVisible());
            QCOMPARE(controller->GetConfigurationWindow()->GetPageStack()->currentIndex(), int(ZDConfigurationWindow::SectionDevices));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(warning.isNull());
        }});
        // A device back before the delay: the warning goes and its pending show with it.
        rules.push_back({"kiosk: the device is back before the warning shows", [this] {
            controller->OnPlugInResponse(Lost("Cam A"));
            QPointer<ZDKioskDeviceWarningWindow> warning = controller->GetKioskWarning();
            const int32_t added[2] = {1, 0};
            controller->OnPlugInResponse(new ZDRequestResponseDeviceChanged(added, sizeof(added)));
            QVERIFY(controller->GetKioskWarning() == nullptr);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(warning.isNull());
            QTest::qWait(ZDGetControllerDelays().kioskWarningMs * 3);
            for (QWidget* widget : QApplication::topLevelWidgets())
                QVERIFY(!(qobject_cast<ZDKioskDeviceWarningWindow*>(widget) && widget->isVisible()));
        }});
        // The check-box message: operation 0 forwards its request whether asked or not; another
        // operation frees it. Not asked again once its key holds 0.
        auto checked = [this](int operation, QVariant stored, QStringList shown, int forwarded) {
            if (stored.isValid())
                ZDSettingsWriteValue(QStringLiteral("general"), operation ? QStringLiteral("DoNotPromptMultipleShares")
                                                                          : QStringLiteral("DoNotPromptScheduledRoomWarning"), stored);
            QPointer<ZDRequestResponse> request(new ZDRequestResponse(ZD_REQUEST_TYPE_DTMF));
            controller->OnShowCheckedMessage(ZDCheckBoxMessageDefs::Operation(operation), QStringLiteral("text"),
                                             QStringLiteral("Do not ask again"), request);
            QCOMPARE(boxes, shown);
            QCOMPARE(int(std::count_if(sent.begin(), sent.end(), [](const Seen& s) { return s.type == ZD_REQUEST_TYPE_DTMF; })), forwarded);
            if (!forwarded)
                QVERIFY(request.isNull());
        };
        rules.push_back({"checked message 0, not to be asked", [=] { checked(0, 0, {}, 1); }});
        rules.push_back({"checked message 0, asked", [=] { checked(0, QVariant(), {QStringLiteral("checked message 0")}, 1); }});
        rules.push_back({"checked message 0, asked by value 1", [=] { checked(0, 1, {QStringLiteral("checked message 0")}, 1); }});
        rules.push_back({"checked message 1, not to be asked", [=] { checked(1, 0, {}, 0); }});
        rules.push_back({"checked message 1, asked", [=] { checked(1, QVariant(), {QStringLiteral("checked message 1")}, 0); }});
        // The web-proxy window's object: reason 5 is handled as an answer, any other is sent again.
        auto proxyDone = [this](int reason, QStringList consumers, int forwarded) {
            QStringList seen;
            ZDController::SetConsumerObserver([&](const QString& consumer, const ZDRequestResponse*) { seen.append(consumer); });
            auto* request = new ZDRequestResponse(ZD_REQUEST_TYPE_WEB_PROXY);
            request->SetReason(reason);
            controller->OnWebProxyWindowDone(request);
            QCOMPARE(seen, consumers);
            QCOMPARE(int(std::count_if(sent.begin(), sent.end(), [](const Seen& s) { return s.type == ZD_REQUEST_TYPE_WEB_PROXY; })), forwarded);
        };
        rules.push_back({"web-proxy window done, reason 5", [=] { proxyDone(5, {QStringLiteral("web-proxy window")}, 0); }});
        rules.push_back({"web-proxy window done, reason 0", [=] { proxyDone(0, {}, 1); }});
        // A second request waiting for the credentials joins the window that is open; both go back.
        rules.push_back({"web-proxy window holds every waiting request", [this] {
            // Without update checks: the joins go on at once instead of waiting for the version.
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"), 0);
            ZDLoginHost* host = controller.get();
            host->LoginHostShowWebProxyWindow(new ZDRequestResponseJoinLinkAsGuest);
            host->LoginHostShowWebProxyWindow(new ZDRequestResponseJoinLinkAsGuest);
            ZDWebProxyWindow* window = controller->GetWebProxyWindow();
            QVERIFY(window && window->isVisible());
            QCOMPARE(window->WaitingRequestCount(), 2);
            window->hide();
            QCOMPARE(window->WaitingRequestCount(), 0);
            QCOMPARE(int(std::count_if(sent.begin(), sent.end(), [](const Seen& s) { return s.type == ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST; })), 2);
        }});
        // A login window hidden by the customization: only a user-driven show makes it.
        rules.push_back({"login window hidden, not user-driven", [this] {
            ZDSettingsWriteValue(QStringLiteral("external"), QStringLiteral("HideLoginWindow"), 1);
            controller->ShowLoginWindow(nullptr, false);
            QVERIFY(controller->GetLoginWindow() == nullptr);
            controller->ShowLoggingInWindow();
            QVERIFY(controller->GetLoggingInWindow() == nullptr);
            controller->ShowLoginWindow(nullptr, true);
            QVERIFY(controller->GetLoginWindow() && controller->GetLoginWindow()->isVisible());
        }});
        rules.push_back({"login window shown, not user-driven", [this] {
            controller->ShowLoginWindow(nullptr, false);
            QVERIFY(controller->GetLoginWindow() && controller->GetLoginWindow()->isVisible());
        }});
        // A lost back end while signed in with a window active: the warning after the delay,
        // once, gone with the session back. In a call it never comes.
        auto lostBackend = [this](bool call) {
            controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
            controller->ShowFavoritesWindow(nullptr, false);
            QApplication::setActiveWindow(controller->GetFavoritesWindow());
            QTRY_VERIFY(QApplication::activeWindow() != nullptr);
            if (call)
                controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_ROOM);
            controller->OnPlugInResponse(new ZDRequestResponseBackendConnectivityStatusChange(0));
            // In a call the login controller refuses the connectivity states (11-14).
            QCOMPARE(int(controller->GetPortalState()),
                     int(call ? ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN : ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY));
            if (call) {
                QTest::qWait(ZDGetControllerDelays().networkLossWarningMs * 3);
                QVERIFY(!controller->IsNetworkLossWarningShown());
                return;
            }
            QTRY_VERIFY(controller->GetNetworkLossWarning() && controller->GetNetworkLossWarning()->isVisible());
            QPointer<ZDKioskDeviceWarningWindow> warning = controller->GetNetworkLossWarning();
            controller->OnPlugInResponse(new ZDRequestResponseBackendConnectivityStatusChange(1));
            QTest::qWait(ZDGetControllerDelays().networkLossWarningMs * 3);
            QCOMPARE(controller->GetNetworkLossWarning(), warning.data());
            int shown = 0;
            for (QWidget* widget : QApplication::topLevelWidgets())
                shown += qobject_cast<ZDKioskDeviceWarningWindow*>(widget) && widget->isVisible();
            QCOMPARE(shown, 1);
            controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
            QVERIFY(!controller->IsNetworkLossWarningShown());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(warning.isNull());
        };
        rules.push_back({"lost back end, network-loss warning once", [=] { lostBackend(false); }});
        rules.push_back({"lost back end in a call, no warning", [=] { lostBackend(true); }});
        return rules;
    }

    ZDTestHome home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.Enter());
        StartSystemBus();
        ZDGetBridgeDelays().shutdownMs = 20;
        ZDGetControllerDelays().minuteMs = 1000;
        ZDGetControllerDelays().wakeUpMs = 20;
        // Modal boxes are answered as soon as they are up; their texts are kept.
        boxCloser.setInterval(5);
        connect(&boxCloser, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<ZDMessageBox*>(QApplication::activeModalWidget())) {
                boxes.append(box->GetText());
                box->OnClickOk();
            } else if (auto* checked = qobject_cast<ZDCheckBoxMessage*>(QApplication::activeModalWidget())) {
                boxes.append(QStringLiteral("checked message %1").arg(int(checked->GetOperation())));
                checked->OnClickOk();
            }
        });
        boxCloser.start();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "Open");
    }

    void cleanupTestCase()
    {
        for (QProcess* process : {&logind, &systemBus}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished(5000);
            }
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void init()
    {
        ZivraClientFakeReset();
        ZDGetSettings().clear();
        ZDRequestResponse::SetClock(nullptr);
        ZDCustomizationManager::SetEnabledFeatures(15);
        controller.reset(new ZDController(nullptr));
        sent.clear();
        boxes.clear();
        browser.opened.clear();
        ZDController::SetRequestObserver([this](const ZDRequestResponse* request) {
            Seen seen{request->GetType(), 0, false, 0};
            if (request->GetType() == ZD_REQUEST_TYPE_CALL_JOIN_INVITE)
                seen.action = static_cast<const ZDRequestResponseCallJoinInvite*>(request)->action;
            if (request->GetType() == ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)
                seen.fromSettings = static_cast<const ZDRequestResponseGetOrUpdateConfiguration*>(request)->fromSettingsController;
            if (request->GetType() == ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST)
                seen.resubmitted = static_cast<const ZDRequestResponseJoinLinkAsGuest*>(request)->resubmitted;
            sent.push_back(seen);
        });
    }

    void cleanup()
    {
        ZDController::SetResponseObserver(nullptr);
        ZDController::SetConsumerObserver(nullptr);
        controller.reset();
        ZDController::SetRequestObserver(nullptr);
    }

    // States 2 and 6 answer a call or a join at once with outcome 5 and join result 5; nothing
    // goes toward the bridge or reaches the library. The refused join shows the join failure and
    // goes back to idle; the refused call goes to the favorites window, the state unchanged.
    void BusyStatesAnswerLocally_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("stateAfter");
        QTest::addColumn<QStringList>("shown");
        const QStringList failed{QStringLiteral("APP_STRINGS_ZUR_JOIN_MEETING_FAILED")};
        QTest::newRow("joining my room, call") << 2 << 1 << 2 << QStringList();
        QTest::newRow("joining my room, join") << 2 << 3 << 0 << failed;
        QTest::newRow("joining a room, call") << 6 << 1 << 6 << QStringList();
        QTest::newRow("joining a room, join") << 6 << 3 << 0 << failed;
    }

    void BusyStatesAnswerLocally()
    {
        QFETCH(int, state);
        QFETCH(int, action);
        QFETCH(int, stateAfter);
        QFETCH(QStringList, shown);
        controller->SetActionState(ZDControllerActionState(state));
        int outcome = -1, joinResult = -1;
        ZDController::SetResponseObserver([&](const ZDRequestResponse* response) {
            if (response->GetType() == ZD_REQUEST_TYPE_CALL_JOIN_INVITE) {
                outcome = static_cast<const ZDRequestResponseCallJoinInvite*>(response)->outcome;
                joinResult = static_cast<const ZDRequestResponseCallJoinInvite*>(response)->joinResult;
            }
        });
        ZivraClientFakeReset();
        auto* request = new ZDRequestResponseCallJoinInvite;
        request->action = action;
        request->AddContact(Room(QStringLiteral("r1"), QStringLiteral("other"), false));
        controller->OnRequest(request);
        QCOMPARE(outcome, 5);
        QCOMPARE(joinResult, 5);
        QVERIFY(sent.empty());
        QCOMPARE(int(controller->GetActionState()), stateAfter);
        QCOMPARE(boxes, shown);
        // One copy of the records (each call returns a new one).
        const std::vector<ZivraClientFakeRecord> records = ZivraClientFakeRecords();
        QVERIFY(std::none_of(records.begin(), records.end(), [](const ZivraClientFakeRecord& r) { return r.kind != ZIVRA_FAKE_LOG; }));
    }

    // An invitation in states 2 and 6 is for the conference being joined: it goes on toward the
    // bridge, nothing is answered locally and the state stays.
    void InvitationGoesOnWhileJoining()
    {
        for (const int state : {2, 6}) {
            controller->SetActionState(ZDControllerActionState(state));
            int outcome = -1;
            ZDController::SetResponseObserver([&](const ZDRequestResponse* response) {
                if (response->GetType() == ZD_REQUEST_TYPE_CALL_JOIN_INVITE)
                    outcome = static_cast<const ZDRequestResponseCallJoinInvite*>(response)->outcome;
            });
            sent.clear();
            auto* request = new ZDRequestResponseCallJoinInvite;
            request->action = 6;
            request->AddContact(Room(QStringLiteral("m1"), QStringLiteral("other"), false));
            controller->OnRequest(request);
            QCOMPARE(outcome, -1);
            QCOMPARE(int(std::count_if(sent.begin(), sent.end(),
                                       [](const Seen& s) { return s.type == ZD_REQUEST_TYPE_CALL_JOIN_INVITE; })), 1);
            QCOMPARE(int(controller->GetActionState()), state);
        }
    }

    // A join: the owner decides between state 2 and 6; a PIN room of another owner opens the PIN
    // stand-in and is not forwarded; a join with PIN goes on as a join and never asks for a PIN.
    void JoinRules_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("pin");
        QTest::addColumn<int>("forwardedAction");  // -1: not forwarded
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("pinWindow");
        QTest::newRow("own room") << 3 << "me" << false << 3 << 2 << false;
        QTest::newRow("own PIN room") << 3 << "me" << true << 3 << 2 << false;
        QTest::newRow("other's room") << 3 << "other" << false << 3 << 6 << false;
        QTest::newRow("other's PIN room") << 3 << "other" << true << -1 << 0 << true;
        QTest::newRow("join with PIN") << 4 << "other" << true << 3 << 6 << false;
        QTest::newRow("call") << 1 << "other" << false << 1 << 4 << false;
        QTest::newRow("invite") << 6 << "other" << false << 6 << 0 << false;
    }

    void JoinRules()
    {
        QFETCH(int, action);
        QFETCH(QString, owner);
        QFETCH(bool, pin);
        QFETCH(int, forwardedAction);
        QFETCH(int, state);
        QFETCH(bool, pinWindow);
        controller->OnRetainLastLoggedEntityID(QStringLiteral("me"));
        auto* request = new ZDRequestResponseCallJoinInvite;
        request->action = action;
        ZDContact contact = Room(QStringLiteral("r1"), owner, pin);
        if (action == 1)
            contact.kind = ZDContact::KindMember;
        request->AddContact(contact);
        controller->OnRequest(request);
        if (forwardedAction < 0) {
            QVERIFY(sent.empty());
        } else {
            QCOMPARE(int(sent.size()), 1);
            QCOMPARE(sent[0].action, forwardedAction);
        }
        QCOMPARE(int(controller->GetActionState()), state);
        QCOMPARE(controller->GetPinEntryWindow() != nullptr && controller->GetPinEntryWindow()->isVisible(), pinWindow);
        if (action == 3 || action == 4)
            QCOMPARE(controller->GetCurrentRoomId(), QStringLiteral("r1"));
    }

    // The room PIN dialog of a join from the lists: OK sends the join with the PIN (action 4,
    // which the controller turns into 3) and the bridge hands the PIN to the library; closing the
    // dialog after OK sends nothing; closing it while it waits sends the cancel (action 5) once.
    void RoomPinDialogRoundTrip()
    {
        controller->OnRetainLastLoggedEntityID(QStringLiteral("me"));
        auto join = [this](const char* room) {
            auto* request = new ZDRequestResponseCallJoinInvite;
            request->action = 3;
            request->AddContact(Room(QLatin1String(room), QStringLiteral("other"), true));
            controller->OnRequest(request);
        };
        join("r2");
        ZDContactPinEntryWindow* dialog = controller->GetPinEntryWindow();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(sent.empty());
        dialog->close();
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].action, 5);

        join("r1");
        QVERIFY(dialog->isVisible());
        QTest::keyClicks(dialog->GetForm().lineEdit, QStringLiteral("4242"));
        QTest::mouseClick(dialog->GetForm().okButton, Qt::LeftButton);
        QCOMPARE(int(sent.size()), 2);
        QCOMPARE(sent[1].action, 3);
        QCOMPARE(int(controller->GetActionState()), 6);
        auto pinSent = [] {
            for (const ZivraClientFakeRecord& r : ZivraClientFakeRecords())
                if (r.kind == ZIVRA_FAKE_EVENT && r.number == ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE && r.bytes.size() > 205 &&
                    std::strcmp(reinterpret_cast<const char*>(r.bytes.data()) + 201, "4242") == 0)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(pinSent(), 20000);
        dialog->close();
        QCOMPARE(int(sent.size()), 2);
    }

    // A configuration request goes through the settings controller's queue, whose thread sends it
    // back marked; one already marked goes straight to the bridge: either way it is forwarded once.
    void ConfigurationBypass()
    {
        auto* plain = new ZDRequestResponseGetOrUpdateConfiguration;
        controller->OnRequest(plain);
        auto* bypass = new ZDRequestResponseGetOrUpdateConfiguration;
        bypass->fromSettingsController = true;
        controller->OnRequest(bypass);
        QTRY_COMPARE(int(sent.size()), 2);
        QVERIFY(sent[0].fromSettings && sent[1].fromSettings);
    }

    // The customization's one-time keys, wired as the application wires them, leave for the
    // bridge at once as two marked single-field changes (web-proxy password, sharing off); the
    // keys are gone from the settings and the password from every log record.
    void OneTimeSettingsReachTheBridge()
    {
        const QString password = QStringLiteral("Wbpp-0ne-T1me");
        ZDGetSettings().setValue(QStringLiteral("Temp WBPP"), password);
        ZDGetSettings().setValue(QStringLiteral("TmpEnableAppShares"), 0);
        QObject application;
        auto* customization = new ZDCustomizationManager(&application);
        connect(customization, &ZDCustomizationManager::ApplyOneTimeSettings, controller.get(), &ZDController::ApplyOneTimeSettings);
        // Field selector, password or sharing switch; owned by the observer too, which stays set
        // until the case's cleanup (the controller may still send requests on its way out).
        auto fields = std::make_shared<QList<std::pair<int, QString>>>();
        // Seen before the bridge thread has the request (and may free it).
        ZDController::SetRequestObserver([fields](const ZDRequestResponse* request) {
            const auto* change = static_cast<const ZDRequestResponseGetOrUpdateConfiguration*>(request);
            if (request->GetType() == ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION && change->operation == 10 && change->fromSettingsController)
                fields->append({change->fieldSelector, change->fieldSelector == 1 ? change->webProxyPassword
                                                                                   : QString::number(change->appShareEnabled)});
        });
        customization->ConsumeOneTimeSettings();
        QCOMPARE(*fields, (QList<std::pair<int, QString>>{{1, password}, {3, QStringLiteral("0")}}));
        QVERIFY(!ZDGetSettings().contains(QStringLiteral("Temp WBPP")));
        QVERIFY(!ZDGetSettings().contains(QStringLiteral("TmpEnableAppShares")));
        // The log lines only: the library's own configuration record, which the bridge may have
        // written meanwhile, holds the password by design.
        for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
            if (record.kind == ZIVRA_FAKE_LOG)
                QVERIFY(std::string(record.bytes.begin(), record.bytes.end()).find("Wbpp-0ne-T1me") == std::string::npos);
    }

    // A sign-in is recorded as logging in (manual or automatic) and forwarded.
    void LoginAttemptIsRecorded_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("state");
        QTest::newRow("manual") << false << 1;
        QTest::newRow("automatic") << true << 2;
    }

    void LoginAttemptIsRecorded()
    {
        QFETCH(bool, automatic);
        QFETCH(int, state);
        QSignalSpy portal(controller.get(), &ZDController::SigPortalStateChanged);
        controller->OnRequest(new ZDRequestResponseLogin(QStringLiteral("user"), QStringLiteral("secret"),
                                                         QStringLiteral("https://portal.example"), true, automatic));
        QCOMPARE(int(controller->GetPortalState()), state);
        QCOMPARE(portal.count(), 1);
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].type, int(ZD_REQUEST_TYPE_LOGIN));
    }

    // A join by link that waits for a sign-in is kept and the sign-in goes first; one that does
    // not wait goes straight on.
    void JoinLinkAsUserWaitsForSignIn_data()
    {
        QTest::addColumn<bool>("wait");
        QTest::addColumn<int>("forwardedType");
        QTest::newRow("waits") << true << int(ZD_REQUEST_TYPE_LOGIN);
        QTest::newRow("signed in already") << false << int(ZD_REQUEST_TYPE_JOIN_LINK_AS_USER);
    }

    void JoinLinkAsUserWaitsForSignIn()
    {
        QFETCH(bool, wait);
        QFETCH(int, forwardedType);
        auto* link = new ZDRequestResponseJoinLinkAsUser;
        link->portal = QStringLiteral("https://portal.example");
        link->userName = QStringLiteral("user");
        link->password = QStringLiteral("secret");
        link->waitForLogin = wait;
        controller->OnRequest(link);
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].type, forwardedType);
        QCOMPARE(controller->GetLoginController()->GetPendingLinkRequest() == link, wait);
    }

    void ActionStateChangesOnlyOnChange()
    {
        QSignalSpy changed(controller.get(), &ZDController::ActionStateChanged);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT);
        QCOMPARE(changed.count(), 0);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        QCOMPARE(changed.count(), 1);
    }

    // The presentation applications, exact names only; the window-change watcher asks the
    // controller while it exists, and nothing is preselected once it is gone.
    void PresentationApplications_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("presentation");
        QTest::addColumn<bool>("slideShow");
        QTest::newRow("PowerPoint") << "Microsoft PowerPoint" << true << true;
        QTest::newRow("Keynote") << "Keynote" << true << true;
        QTest::newRow("slide show, with its blank") << "PowerPoint Slide Show " << false << true;
        QTest::newRow("slide show, trimmed") << "PowerPoint Slide Show" << false << false;
        QTest::newRow("case differs") << "keynote" << false << false;
        QTest::newRow("another application") << "Impress" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void PresentationApplications()
    {
        QFETCH(QString, name);
        QFETCH(bool, presentation);
        QFETCH(bool, slideShow);
        QCOMPARE(controller->IsPresentationApplication(name, false), presentation);
        QCOMPARE(controller->IsPresentationApplication(name, true), slideShow);
        QCOMPARE(ZDWindowChangeWatcher::IsPreselected(name), presentation);
        controller.reset();
        QVERIFY(!ZDWindowChangeWatcher::IsPreselected(name));
    }

    // The installer start runs nothing that is not signed: the user reads the path (a line break
    // before its file name), the program does not quit, and the installer never ran.
    void UnsignedInstallerIsNotStarted()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString installer = folder.filePath(QStringLiteral("setup.sh"));
        QFile file(installer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\ntouch \"$0.ran\"\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        boxes.clear();
        sent.clear();
        controller->SetDownloadedInstallerPath(installer);
        controller->OnStartInstall();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].endsWith(folder.path() + QStringLiteral("\n/setup.sh")), qPrintable(boxes[0]));
        for (const Seen& seen : sent)
            QVERIFY(seen.type != ZD_REQUEST_TYPE_QUIT);
        QVERIFY(!QFile::exists(installer + QStringLiteral(".ran")));
    }

    // Leaving an external conference for idle reissues the guest session once.
    void ExternalConferenceEndReissuesGuestSession()
    {
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE);
        QVERIFY(sent.empty());
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].type, int(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST));
        QCOMPARE(sent[0].resubmitted, 1);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT);
        QCOMPARE(int(sent.size()), 1);
    }

    // "TransitionalTimeouts" is the join time-out in minutes (the test's minute is 1000 ms).
    void JoinTimeout_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("ms");
        QTest::newRow("3") << QVariant(3) << 3000;
        QTest::newRow("none") << QVariant() << 1000;
    }

    void JoinTimeout()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, ms);
        if (stored.isValid())
            ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("TransitionalTimeouts"), stored);
        // One library at a time: the old controller's bridge stops it first.
        controller.reset();
        ZivraClientFakeReset();
        controller.reset(new ZDController(nullptr));
        QCOMPARE(controller->GetJoinTimeoutMs(), ms);
        QCOMPARE(ZDGetControllerDelays().minuteMs * (stored.isValid() ? stored.toInt() : 1), ms);
    }

    // At start-up a stored guest link is submitted only when it was saved 0 to 5 whole minutes
    // ago; the setting is emptied in every case. Without update checks, so that a submitted link
    // goes on at once (with them it waits for the version check again: ZDControllerUpdateTests).
    void PendingGuestLink_data()
    {
        QTest::addColumn<int>("secondsBack");
        QTest::addColumn<bool>("submitted");
        QTest::newRow("3 minutes back") << 180 << true;
        QTest::newRow("10 minutes back") << 600 << false;
        QTest::newRow("63 minutes back") << 63 * 60 << false;
        QTest::newRow("2 minutes ahead") << -120 << false;
    }

    void PendingGuestLink()
    {
        QFETCH(int, secondsBack);
        QFETCH(bool, submitted);
        static QDateTime now;
        now = QDateTime::currentDateTime();
        ZDRequestResponse::SetClock([] { return now; });
        ZDRequestResponseJoinLinkAsGuest link;
        link.portal = QStringLiteral("https://portal.example");
        link.roomKey = QStringLiteral("k;ey%");
        link.guestName = QStringLiteral("Guest");
        QString text = *link.Serialize();
        QStringList fields = text.split(QLatin1Char(';'));
        fields[5] = now.addSecs(-secondsBack).toString(Qt::TextDate);
        ZDSettingsWriteValue(QString(), QStringLiteral("LinkOnRestart"), fields.join(QLatin1Char(';')));
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"), 0);
        controller->StartUp();
        int links = 0;
        for (const Seen& seen : sent)
            links += seen.type == ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST;
        QCOMPARE(links, submitted ? 1 : 0);
        QCOMPARE(ZDSettingsReadValue(QString(), QStringLiteral("LinkOnRestart")).toString(), QString());
    }

    // The first requests of the start, in order (the plug-in message asks the bridge to repeat an
    // automatic sign-in it got early), and the logging-in window up. The two configuration requests
    // come back from the settings controller's thread, the second after the first's answer.
    void StartUpSendsTheFirstRequests()
    {
        controller->StartUp();
        QTRY_COMPARE(int(sent.size()), 5);
        std::vector<int> types;
        for (const Seen& seen : sent)
            types.push_back(seen.type);
        QCOMPARE(types, (std::vector<int>{ZD_REQUEST_TYPE_ROOM_LINK_NOTIFICATION, ZD_REQUEST_TYPE_PORTAL_HISTORY,
                                          ZD_REQUEST_TYPE_PLUGIN_MESSAGE, ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION,
                                          ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION}));
        QVERIFY(sent[3].fromSettings && sent[4].fromSettings);
        QVERIFY(controller->GetLoggingInWindow() != nullptr);
        QCOMPARE(int(controller->GetPortalState()), int(ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO));
    }

    // Every answer reaches its consumer, the states change as they must, and no object is left
    // behind: each is freed by its window or by the controller, also when its window does not
    // exist yet (the leak check of AddressSanitizer watches the rest).
    void Dispatch_data()
    {
        QTest::addColumn<int>("row");
        for (std::size_t i = 0; i < DispatchCases().size(); ++i)
            QTest::newRow(DispatchCases()[i].name.constData()) << int(i);
    }

    void Dispatch()
    {
        QFETCH(int, row);
        const DispatchCase& c = DispatchCases()[std::size_t(row)];
        // What the rows send on (a guest join asked again) stops here, so that no answer of the
        // bridge mixes with the row's.
        disconnect(controller.get(), &ZDController::SendRequest, controller->GetBridge(), &ZDZCPBase::OnIncomingRequest);
        connect(controller.get(), &ZDController::SendRequest, this, [](ZDRequestResponse* request) { delete request; });
        controller->OnShowLoginWindow();
        controller->ShowFavoritesWindow(nullptr, false);
        controller->GetLoginController()->SetLoggedPortal(QStringLiteral("https://portal.example"));
        controller->GetLoginController()->SetPortalState(ZDControllerPortalState(c.portal));
        controller->SetActionState(ZDControllerActionState(c.action));
        QStringList consumers;
        ZDController::SetConsumerObserver([&](const QString& consumer, const ZDRequestResponse*) { consumers.append(consumer); });
        QList<int> actionStates, lockStates;
        connect(controller.get(), &ZDController::ActionStateChanged, this, [&](ZDControllerActionState s) { actionStates.append(s); });
        connect(controller.get(), &ZDController::RoomLockStateChanged, this, [&](int s) { lockStates.append(s); });
        QSignalSpy terminate(controller.get(), &ZDController::Terminate);

        rowController = controller.get();
        ZDRequestResponse* response = c.make();
        const int type = response->GetType();
        QPointer<ZDRequestResponse> watched(response);
        // The bridge's own signal, as it delivers every answer.
        emit controller->GetBridge()->SendPlugInResponse(response);
        QCoreApplication::sendPostedEvents();

        QCOMPARE(consumers, c.consumers);
        QCOMPARE(boxes, c.boxes);
        QCOMPARE(actionStates, c.actionStates);
        QCOMPARE(lockStates, c.lockStates);
        // Freed, or held by the PIN entry window, which frees it with the next one or itself.
        const ZDContactPinEntryWindow* pin = controller->GetPinEntryWindow();
        QVERIFY2(watched.isNull() || (pin && pin->GetRequest() == watched.data()), "the object was not freed");
        QCOMPARE(int(controller->GetPortalState()), c.portalAfter < 0 ? c.portal : c.portalAfter);
        if (c.check)
            c.check(*controller);
        if (type == ZD_REQUEST_TYPE_QUIT)
            QCOMPARE(terminate.count(), 1);
    }

    void WindowRules_data()
    {
        QTest::addColumn<int>("row");
        const auto rules = WindowRuleTable();
        for (std::size_t i = 0; i < rules.size(); ++i)
            QTest::newRow(rules[i].first.constData()) << int(i);
    }

    void WindowRules()
    {
        QFETCH(int, row);
        ZDGetControllerDelays().kioskWarningMs = 30;
        ZDGetControllerDelays().networkLossWarningMs = 30;
        WindowRuleTable()[std::size_t(row)].second();
    }

    // The change-password page opens in the browser only when it is a web address.
    void ChangePasswordPageOpensOnlyWebAddresses()
    {
        for (const char* link : {"https://portal.example/password", "file:///etc/passwd", "javascript:alert(1)"}) {
            auto* page = new ZDRequestResponseGetChangePasswordHtmlUrl(0);
            page->passwordLink = QLatin1String(link);
            controller->OnPlugInResponse(page);
        }
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://portal.example/password"))});
        // The two refused ones, and a failed answer without a page, tell the user.
        auto* failed = new ZDRequestResponseGetChangePasswordHtmlUrl(0);
        failed->SetReason(12);
        controller->OnPlugInResponse(failed);
        QCOMPARE(boxes, QStringList(3, ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_OLD_PORTAL")));
    }

    // Manage Account asks for the portal's change-password page when the portal offers one,
    // otherwise for its account page (the portal page of kind 1, with the portal's address).
    void ManageAccountAsksForThePortalsPage()
    {
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        // (Read as they are sent: the bridge takes them over.)
        QStringList asked;
        ZDController::SetRequestObserver([&asked](const ZDRequestResponse* r) {
            if (auto* page = dynamic_cast<const ZDRequestResponseGetChangePasswordHtmlUrl*>(r))
                asked.append(QStringLiteral("password page %1").arg(page->forLoginWindow));
            else if (auto* nav = dynamic_cast<const ZDRequestResponsePortalURLNav*>(r))
                asked.append(QStringLiteral("portal page %1 %2").arg(nav->target).arg(nav->text1));
        });
        for (bool html : {true, false}) {
            ZDCustomizationManager::SetChangePasswordHtmlEnabledForPortal(html);
            controller->OnManageAccount();
        }
        ZDCustomizationManager::SetChangePasswordHtmlEnabledForPortal(false);
        ZDController::SetRequestObserver(nullptr);
        QCOMPARE(asked, (QStringList{QStringLiteral("password page 0"),
                                     QStringLiteral("portal page 1 ") + controller->GetPortalAddress()}));
    }

    // A failed guest join by link shows its message and then asks again for the guest session.
    void FailedGuestJoinIsReissued()
    {
        auto* answer = new ZDRequestResponseJoinLinkAsGuest;
        answer->linkError = 4;
        controller->OnPlugInResponse(answer);
        QCOMPARE(boxes, QStringList{QStringLiteral("APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED")});
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].type, int(ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST));
        QCOMPARE(sent[0].resubmitted, 1);
    }

    // Forming shows the joining window centred with its message and its turning loader; its
    // Cancel sends the cancel request and goes back to idle, the window goes. A second forming replaces a window left over.
    void JoiningWindowAndCancel()
    {
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_JOINING_ROOM);
        controller->OnConferenceForming(3);
        QPointer<ZDWorkingIndicationAndCancelWindow> first = controller->GetJoiningWindow();
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->GetMessage(), QStringLiteral("APP_STRINGS_LAL_JOINING"));
        // Centred; two pictures a loader step apart differ only where the loader is.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QVERIFY(qAbs(first->frameGeometry().center().x() - screen.center().x()) <= 2);
        QVERIFY(qAbs(first->frameGeometry().center().y() - screen.center().y()) <= 2);
        const int angle = first->GetLoaderAngle();
        const QImage before = first->grab().toImage();
        QTRY_VERIFY(first->GetLoaderAngle() != angle);
        const QImage after = first->grab().toImage();
        QDir().mkpath(QString::fromUtf8(ZD_ARTEFACTS));
        before.save(QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/joining-window-1.png"));
        after.save(QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/joining-window-2.png"));
        QRect changed;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        QVERIFY(!changed.isEmpty());
        const QRect loader(first->GetLoader()->mapTo(first.data(), QPoint(0, 0)), first->GetLoader()->size());
        QVERIFY2(loader.contains(changed), qPrintable(QStringLiteral("changed %1,%2 %3x%4").arg(changed.x()).arg(changed.y())
                                                          .arg(changed.width()).arg(changed.height())));
        controller->OnConferenceForming(3);
        QPointer<ZDWorkingIndicationAndCancelWindow> second = controller->GetJoiningWindow();
        QVERIFY(second && second != first);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
        sent.clear();
        QTest::mouseClick(second->GetButton(), Qt::LeftButton);
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].type, int(ZD_REQUEST_TYPE_CANCEL_CONFERENCE));
        QCOMPARE(int(controller->GetActionState()), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(second.isNull());
    }

    // An active conference: the action state follows the table, the call window carries the
    // conference title, favorites and the joining window go.
    void ConferenceActive_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        const int table[][2] = {{1, 10}, {2, 3}, {4, 5}, {8, 5}, {11, 5}, {6, 7}, {9, 7}, {0, 0}, {3, 3}};
        for (const auto& row : table)
            QTest::newRow(qPrintable(QStringLiteral("%1 to %2").arg(row[0]).arg(row[1]))) << row[0] << row[1];
    }

    void ConferenceActive()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->ShowFavoritesWindow(nullptr, false);
        controller->SetActionState(ZDControllerActionState(before));
        controller->OnConferenceForming(1);
        controller->OnConferenceActive(QStringLiteral("Room 7"), false);
        QCOMPARE(int(controller->GetActionState()), after);
        QCOMPARE(controller->GetCallWindow()->windowTitle(), *ZDCustomizationManager::GetProductName() + QStringLiteral(" - Room 7"));
        QVERIFY(controller->GetCallWindow()->isVisible());
        QVERIFY(!controller->GetFavoritesWindow()->isVisible());
        QVERIFY(controller->GetJoiningWindow() == nullptr);
        // The window follows the conference: active, its toolbars built.
        QCOMPARE(int(controller->GetCallWindow()->GetConferenceState()), int(ZD_CONFERENCE_ACTIVE_STATE_TRUE));
        QVERIFY(controller->GetCallWindow()->GetFloatingToolbar());
    }

    // The end: room lock 0, back to idle, favorites again, a new call window in place before the
    // old one goes; an external conference's end asks for the guest session again.
    void ConferenceEnded_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("reissued");
        QTest::addColumn<bool>("hangup");
        QTest::addColumn<bool>("lecture");
        QTest::newRow("in my room") << 3 << 0 << false << false;
        QTest::newRow("external") << 10 << 1 << false << false;
        QTest::newRow("the other party hung up") << 3 << 0 << true << false;
        QTest::newRow("lecture mode: favorites stay hidden") << 3 << 0 << false << true;
    }

    void ConferenceEnded()
    {
        QFETCH(int, before);
        QFETCH(int, reissued);
        QFETCH(bool, hangup);
        QFETCH(bool, lecture);
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->ShowFavoritesWindow(nullptr, false);
        controller->SetActionState(ZDControllerActionState(before));
        controller->OnConferenceActive(QStringLiteral("Room 7"), false);
        QVERIFY(!controller->GetFavoritesWindow()->isVisible());
        QSignalSpy lock(controller.get(), &ZDController::RoomLockStateChanged);
        QPointer<ZDCallWindow> old = controller->GetCallWindow();
        if (lecture) {
            // The window owns what it is given.
            old->OnLectureMode(new ZDRequestResponseLecture(ZDRequestResponseLectureDefs::LISTEN));
            QVERIFY(old->IsLectureMode());
        }
        QSignalSpy message(old.data(), &ZDCallWindow::ShowMessageBox);
        sent.clear();
        controller->OnConferenceEnded(hangup);
        // The old window said why, cleaned up and hid.
        QCOMPARE(message.count(), 1);
        QCOMPARE(message[0][0].toString(), hangup ? QStringLiteral("APP_STRINGS_OTHER_PARTY_HANGUP")
                                                  : QStringLiteral("APP_STRINGS_ZUR_CALL_MSG_CALL_ENDED"));
        QVERIFY(old->isHidden());
        QCOMPARE(int(old->GetConferenceState()), int(ZD_CONFERENCE_ACTIVE_STATE_NONE));
        QCOMPARE(lock.count(), 1);
        QCOMPARE(lock[0][0].toInt(), 0);
        QCOMPARE(int(controller->GetActionState()), 1);
        QCOMPARE(controller->GetFavoritesWindow()->isVisible(), !lecture);
        QVERIFY(controller->GetCallWindow() && controller->GetCallWindow() != old.data());
        QVERIFY(!old.isNull());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old.isNull());
        int links = 0;
        for (const Seen& seen : sent)
            links += seen.type == ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST;
        QCOMPARE(links, reissued);
        // Answers now reach the new call window, which frees them.
        QPointer<ZDRequestResponse> answer(new ZDRequestResponse(ZD_REQUEST_TYPE_DTMF));
        controller->OnPlugInResponse(answer);
        QVERIFY(answer.isNull());
    }

    // The conference as the library reports it, 200 times from a thread of its own: joining
    // (which reaches the GUI blocking), answers for the call window, cleared. No deadlock; each
    // joining shows a joining window, each end a new call window whose id reaches the library
    // (SET_GUI_WINDOW) while the old one still exists, and the old ones are all gone at the end.
    // (The library's CONFERENCE_ACTIVE is not turned into the active signal by the bridge yet.)
    void ConferenceCyclesFromOutEvents()
    {
        const int cycles = 200;
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        ZDZivraClientPlugIn* bridge = controller->GetBridge();
        int forming = 0, ended = 0, joiningShown = 0, answers = 0, registeredWhileOldLived = 0;
        QList<QPointer<ZDCallWindow>> old;
        // Queued to this thread, after the controller's own slot of the same signal.
        connect(bridge, &ZDZCPBase::ConferenceForming, this, [&] {
            ++forming;
            joiningShown += controller->GetJoiningWindow() != nullptr;
        });
        connect(bridge, &ZDZCPBase::ConferenceEnded, this, [&] {
            ++ended;
            // The id the library was last given is the new window's video area, and the old
            // window is still there.
            uint32_t last = 0;
            for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
                if (record.kind == ZIVRA_FAKE_REQUEST && record.number == ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW && record.bytes.size() >= 4)
                    std::memcpy(&last, record.bytes.data(), 4);
            registeredWhileOldLived += last == uint32_t(controller->GetCallWindow()->GetVideoWidget()->winId()) && !old.isEmpty() && !old.last().isNull();
            old.append(controller->GetCallWindow());
        });
        old.append(controller->GetCallWindow());
        ZDController::SetConsumerObserver([&](const QString& consumer, const ZDRequestResponse*) {
            answers += consumer == QLatin1String("call window");
        });
        std::atomic<bool> done{false};
        std::thread library([&] {
            for (int i = 0; i < cycles; ++i) {
                int32_t steps = 3;
                ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_JOINING, &steps, sizeof steps);
                uint8_t muted = uint8_t(i & 1);
                ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, &muted, sizeof muted);
                ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_MUTED_VIDEO, &muted, sizeof muted);
                ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, nullptr, 0);
            }
            done = true;
        });
        // Bounded only to end a hang; ThreadSanitizer makes every step slow.
        QTRY_VERIFY_WITH_TIMEOUT(done.load() && ended == cycles, 240000);
        library.join();
        QCOMPARE(forming, cycles);
        QCOMPARE(joiningShown, cycles);
        QCOMPARE(answers, 2 * cycles);
        QCOMPARE(registeredWhileOldLived, cycles);
        QVERIFY(controller->GetJoiningWindow() == nullptr);
        QCOMPARE(int(controller->GetActionState()), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int i = 0; i + 1 < old.size(); ++i)
            QVERIFY(old[i].isNull());
        QCOMPARE(old.last().data(), controller->GetCallWindow());
        int joiningWindows = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            joiningWindows += qobject_cast<ZDWorkingIndicationAndCancelWindow*>(widget) != nullptr;
        QCOMPARE(joiningWindows, 0);
    }

    // Start my meeting: once at a time; while a join is being set up it is refused locally.
    void StartConference()
    {
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_JOINING_ROOM);
        sent.clear();  // the first contacts of the sign-in
        controller->OnStartConference();
        QVERIFY(sent.empty());
        QCOMPARE(int(controller->GetActionState()), 1);
        controller->OnStartConference();
        controller->OnStartConference();
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].type, int(ZD_REQUEST_TYPE_START_MY_CONFERENCE));
        QCOMPARE(int(controller->GetActionState()), 2);
    }

    // Sleep and resume while signed in: restoring from sleep, then the saved state after the
    // (shortened) delay; a second resume starts no second timer; signed out nothing changes; a
    // session that came back meanwhile keeps its state.
    void SleepAndResume_data()
    {
        QTest::addColumn<int>("portal");
        QTest::addColumn<int>("resumes");
        QTest::addColumn<int>("meanwhile");  // portal state the login side sets during the wait, or -1
        QTest::addColumn<QList<int>>("states");
        QTest::newRow("signed in") << 5 << 1 << -1 << QList<int>{14, 5};
        QTest::newRow("two resumes") << 6 << 2 << -1 << QList<int>{14, 6};
        QTest::newRow("signed out") << 0 << 1 << -1 << QList<int>{};
        QTest::newRow("session back meanwhile") << 5 << 1 << 6 << QList<int>{14, 6};
    }

    void SleepAndResume()
    {
        QFETCH(int, portal);
        QFETCH(int, resumes);
        QFETCH(int, meanwhile);
        QFETCH(QList<int>, states);
        controller->GetLoginController()->SetPortalState(ZDControllerPortalState(portal));
        QList<int> seen;
        connect(controller.get(), &ZDController::SigPortalStateChanged, this, [&](ZDControllerPortalState s) { seen.append(s); });
        controller->ZDIEventNotification(ZDISystemEventReceiverDefs::Sleeping);
        for (int i = 0; i < resumes; ++i)
            controller->ZDIEventNotification(ZDISystemEventReceiverDefs::Resumed);
        if (meanwhile >= 0)
            controller->GetLoginController()->SetPortalState(ZDControllerPortalState(meanwhile));
        if (!states.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(seen.size(), states.size(), 5000);
        QTest::qWait(ZDGetControllerDelays().wakeUpMs * 3);
        QCOMPARE(seen, states);
    }

    // logind's PrepareForSleep on the (stand-in) system bus reaches the controller once it has
    // started: sleep then resume while signed in shows restoring from sleep, then the saved
    // state; two resumes start one timer; a resume while signed out changes nothing.
    void SleepAndResumeFromLogind_data()
    {
        QTest::addColumn<int>("portal");
        QTest::addColumn<QList<bool>>("events");
        QTest::addColumn<QList<int>>("states");
        QTest::newRow("signed in") << 5 << QList<bool>{true, false} << QList<int>{14, 5};
        QTest::newRow("two resumes") << 6 << QList<bool>{true, false, false} << QList<int>{14, 6};
        QTest::newRow("signed out") << 0 << QList<bool>{true, false} << QList<int>{};
        QTest::newRow("going to sleep only") << 5 << QList<bool>{true} << QList<int>{};
    }

    void SleepAndResumeFromLogind()
    {
        if (!skipSleep.isEmpty())
            QSKIP(qPrintable(skipSleep));
        QFETCH(int, portal);
        QFETCH(QList<bool>, events);
        QFETCH(QList<int>, states);
        controller->StartUp();
        controller->GetLoginController()->SetPortalState(ZDControllerPortalState(portal));
        QList<int> seen;
        connect(controller.get(), &ZDController::SigPortalStateChanged, this, [&](ZDControllerPortalState s) { seen.append(s); });
        const int before = sleepSignals.count;
        for (bool start : events)
            EmitPrepareForSleep(start);
        // Every signal has reached the program's connection, and so the controller too.
        QTRY_COMPARE_WITH_TIMEOUT(sleepSignals.count - before, int(events.size()), 10000);
        if (!states.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(seen.size(), states.size(), 5000);
        QTest::qWait(ZDGetControllerDelays().wakeUpMs * 3);
        QCOMPARE(seen, states);
    }

    // A language change stores the code and asks for the translation before the windows change;
    // the current language changes nothing.
    void LanguageChange()
    {
        QList<QByteArray> order;
        connect(controller.get(), &ZDController::LanguageRequired, this, [&](ZDLanguage) { order.append("required"); });
        connect(controller.get(), &ZDController::LanguageChanged, this, [&](ZDLanguage) { order.append("changed"); });
        controller->OnLanguageChanged(controller->GetLanguage());
        QVERIFY(order.isEmpty());
        QVERIFY(!ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("language")).isValid());
        controller->OnLanguageChanged(ZD_LANGUAGE_DE);
        QCOMPARE(order, (QList<QByteArray>{"required", "changed"}));
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("language")).toString(), QStringLiteral("de"));
        QCOMPARE(int(controller->GetLanguage()), int(ZD_LANGUAGE_DE));
    }

    // The first contacts after a sign-in fill the favorites window the login controller brings
    // up: its list, its caption with the count and its title from the controller's texts.
    void FirstFavoritesReachTheWindow()
    {
        auto* list = new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        list->SetStatus(1);
        for (int i = 0; i < 3; ++i) {
            ZDContact contact;
            contact.entityID = QStringLiteral("e%1").arg(i);
            contact.displayName = QStringLiteral("Favorite %1").arg(i);
            contact.kind = ZDContact::KindMember;
            list->AddContact(contact);
        }
        emit controller->GetBridge()->SendPlugInResponse(list);
        QCoreApplication::sendPostedEvents();
        ZDFavoritesWindow* window = controller->GetFavoritesWindow();
        QVERIFY(window);
        QCOMPARE(window->FavoritesModel()->GetCount(), 3);
        QCOMPARE(window->ListView()->count(), 3);
        QVERIFY(window->CaptionLabel()->text().endsWith(QStringLiteral(": 3")));
        QVERIFY(window->windowTitle().contains(QStringLiteral("  - ") + controller->GetLoginIdentity() + QStringLiteral(" - ")));
    }

    // The server ended the sign-in: a box, unless the user is signed out already.
    void ServerSignOut()
    {
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT);
        controller->OnServerSignOut();
        QVERIFY(boxes.isEmpty());
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->OnServerSignOut();
        QCOMPARE(boxes, QStringList{ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_CONTROLLER_MSG_SIGNED_OUT")});
    }

    // The network-loss warning: never in a call, once, and gone when the session is back.
    void NetworkLossWarning()
    {
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_ROOM);
        controller->OnTriggerNetworkLossWindow();
        QVERIFY(!controller->IsNetworkLossWarningShown());
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        controller->OnTriggerNetworkLossWindow();
        QVERIFY(controller->IsNetworkLossWarningShown());
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        QVERIFY(!controller->IsNetworkLossWarningShown());
    }

    // The status window: newest first with their icons, a code without a text adds nothing (and
    // is freed), closing empties it, the next message shows it again alone.
    void StatusWindow()
    {
        auto notice = [](const char* lost, const char* replacement) {
            auto* r = new ZDRequestResponseGetOrUpdateConfiguration;
            r->operation = 7;
            r->selectionText1 = QLatin1String(lost);
            r->selectionText2 = QLatin1String(replacement);
            return r;
        };
        controller->OnPlugInResponse(new ZDRequestResponseUserMessage(0));
        controller->OnPlugInResponse(notice("Cam A", "Cam B"));
        controller->OnPlugInResponse(notice("Mic A", ""));
        QPointer<ZDRequestResponse> silent(new ZDRequestResponseUserMessage(9));
        controller->OnPlugInResponse(silent);
        QVERIFY(silent.isNull());
        ZDStatusWindow* window = controller->GetStatusWindow();
        QVERIFY(window && window->isVisible());
        QListWidget* list = window->GetList();
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Mic A was lost. Please select an alternative."));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Cam A was lost. Using Cam B instead."));
        QVERIFY(list->item(2)->text().startsWith(QStringLiteral("Error trying to start camera.")));
        QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), QStringLiteral(":/images/status_icon_info.png"));
        QCOMPARE(list->item(2)->data(Qt::UserRole).toString(), QStringLiteral(":/images/status_icon_warning.png"));
        QDir().mkpath(QString::fromUtf8(ZD_ARTEFACTS));
        window->grab().save(QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/status-window-three-messages.png"));
        window->OnClickedClose();
        QVERIFY(!window->isVisible());
        QCOMPARE(list->count(), 0);
        controller->OnPlugInResponse(new ZDRequestResponseUserMessage(1));
        QVERIFY(window->isVisible());
        QCOMPARE(list->count(), 1);
        // The helper port another process holds: the text names the port.
        controller->OnPlugInResponse(new ZDRequestResponseUserMessage(5, 63457));
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), QStringLiteral(":/images/status_icon_warning.png"));
        QString expected = QCoreApplication::translate("QTZD", "APP_STRINGS_ZUR_USER_ERROR_HELPER_PORT_HELD");
        if (expected.contains(QLatin1String("%1")))
            expected = expected.arg(63457);
        QCOMPARE(list->item(0)->text(), expected);
    }

    // The network-loss warning: one window with OK, whose click dismisses it; in a call none.
    void NetworkLossWarningWindow()
    {
        controller->GetLoginController()->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
        controller->OnTriggerNetworkLossWindow();
        QPointer<ZDKioskDeviceWarningWindow> warning = controller->GetNetworkLossWarning();
        QVERIFY(warning && warning->isVisible());
        QCOMPARE(warning->GetMessage(), ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_NETWORK_LOSS_WARNING"));
        controller->OnTriggerNetworkLossWindow();
        QCOMPARE(controller->GetNetworkLossWarning(), warning.data());
        QTest::mouseClick(warning->GetButton(), Qt::LeftButton);
        QVERIFY(!controller->IsNetworkLossWarningShown());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(warning.isNull());
    }

    // An incoming call. With auto-answer the window stays hidden and is marked answered (2), and
    // a display whose screen saver is on wakes: the X server's own screen-saver state (on a
    // private Xvfb, switched on by xset) reads off. Without it the window rings, centred.
    void IncomingCall()
    {
        rowController = controller.get();
        auto* options = Configuration(4, true, [](ZDRequestResponseGetOrUpdateConfiguration& c) { c.autoAnswer = true; });
        controller->OnPlugInResponse(options);
        QVERIFY(controller->GetAutoAnswer());

        ZDTestQtDisplay server;
        QProcess& xvfb = server.xvfb;
        Display* display = nullptr;
        const bool haveX = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
                           !QStandardPaths::findExecutable(QStringLiteral("xset")).isEmpty();
        if (haveX) {
            QVERIFY2(server.StartServer(QStringLiteral("640x480x24")), "Xvfb gave no display number");
            const QByteArray name = server.name.toLatin1();
            qputenv("DISPLAY", name);
            display = XOpenDisplay(name.constData());
            QVERIFY(display);
            QProcess xset;
            xset.start(QStringLiteral("xset"), {QStringLiteral("-display"), QString::fromLatin1(name), QStringLiteral("s"),
                                                QStringLiteral("activate")});
            QVERIFY(xset.waitForFinished(30000) && xset.exitCode() == 0);
        } else {
            qInfo("Xvfb or xset is not installed: the display's wake-up is not checked");
        }
        auto saverState = [display] {
            XScreenSaverInfo info{};
            XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info);
            return info.state;
        };
        if (display)
            QCOMPARE(saverState(), ScreenSaverOn);

        controller->ShowIncomingCallWindow(QStringLiteral("Alice"), true);
        ZDIncomingCallWindow* window = controller->GetIncomingCallWindow();
        QVERIFY(window && !window->isVisible());
        // Auto-answer: state 2 answers at once (6, accepted).
        QCOMPARE(window->GetCallState(), 6);
        QCOMPARE(window->GetCallerName(), QStringLiteral("Alice"));
        QVERIFY(window->IsDirect());
        if (display) {
            QTRY_COMPARE_WITH_TIMEOUT(saverState(), ScreenSaverOff, 30000);
            XCloseDisplay(display);
            xvfb.terminate();
            xvfb.waitForFinished(10000);
            qunsetenv("DISPLAY");
        }

        controller->OnPlugInResponse(Configuration(4, true, [](ZDRequestResponseGetOrUpdateConfiguration& c) { c.autoAnswer = false; }));
        QVERIFY(!controller->GetAutoAnswer());
        controller->ShowIncomingCallWindow(QStringLiteral("Bob"), false);
        QVERIFY(window->isVisible());
        QCOMPARE(window->GetCallState(), 1);
        QCOMPARE(window->GetCallerName(), QStringLiteral("Bob"));
        QVERIFY(!window->IsDirect());
        // Centred by its own size; the frame the window system adds may shift it by its margins.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const int margin = window->frameGeometry().height() - window->geometry().height();
        QVERIFY(qAbs(window->frameGeometry().center().x() - screen.center().x()) <= margin);
        QVERIFY(qAbs(window->frameGeometry().center().y() - screen.center().y()) <= margin);
        QDir().mkpath(QString::fromUtf8(ZD_ARTEFACTS));
        window->grab().save(QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/incoming-call-ringing.png"));
    }

    // The bridge's incoming-call notifications (1014): a ring shows the window and sets the
    // ringing state; the caller's cancel records a missed call; an end while nothing rings (the
    // call answered) changes nothing.
    void IncomingCallNotifications()
    {
        controller->OnPlugInResponse(Configuration(4, true, [](ZDRequestResponseGetOrUpdateConfiguration& c) { c.autoAnswer = false; }));
        ZDSettingsWriteValue(QStringLiteral("ZDMissedCalls"), QStringLiteral("missedcalls"), QString());
        auto notify = [this](int kind, int reason, const QString& name = QString(), bool direct = true) {
            auto* call = new ZDRequestResponseIncomingCall;
            call->endReason = kind;
            call->callState = reason;
            call->callerName = name;
            call->directCall = direct;
            controller->OnRequest(call);
        };
        const int idle = controller->IsLoggedIn() ? 1 : 0;
        notify(1, 0, QStringLiteral("Ann"), true);
        ZDIncomingCallWindow* window = controller->GetIncomingCallWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->GetCallState(), 1);
        QCOMPARE(int(controller->GetActionState()), 8);
        notify(0, 3);
        QCOMPARE(window->GetCallState(), 3);
        QVERIFY(!window->isVisible());
        QCOMPARE(int(controller->GetActionState()), idle);
        QVERIFY(ZDSettingsReadValue(QStringLiteral("ZDMissedCalls"), QStringLiteral("missedcalls")).toString().endsWith(QStringLiteral("      Ann")));

        notify(1, 0, QStringLiteral("Room 7"), false);
        QCOMPARE(int(controller->GetActionState()), 9);
        notify(2, 0);
        QCOMPARE(window->GetCallState(), 5);
        QCOMPARE(int(controller->GetActionState()), idle);
        // The library ends the ring first, then says why: still a missed call, recorded once.
        notify(0, 4);
        QCOMPARE(window->GetCallState(), 4);
        notify(0, 4);
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("ZDMissedCalls"), QStringLiteral("missedcalls")).toString().count(QLatin1Char(';')), 1);
        QVERIFY(ZDSettingsReadValue(QStringLiteral("ZDMissedCalls"), QStringLiteral("missedcalls")).toString().contains(
            QStringLiteral("      Room 7;")));

        notify(1, 0, QStringLiteral("Bea"), true);
        window->OnAccept();
        QCOMPARE(window->GetCallState(), 6);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL);
        notify(2, 0);
        notify(0, 4);
        QCOMPARE(window->GetCallState(), 6);
        QCOMPARE(int(controller->GetActionState()), 5);
        // Only the cancelled and the timed-out calls were recorded.
        QCOMPARE(ZDSettingsReadValue(QStringLiteral("ZDMissedCalls"), QStringLiteral("missedcalls")).toString().count(QLatin1Char(';')), 1);
        controller->SetActionState(ZDControllerActionState(idle));
    }

    // A failed direct dial of a legacy endpoint recovers to idle on the call state idle.
    void CallStateIdle()
    {
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_CALLING);
        controller->OnCallStateIdle();
        QCOMPARE(int(controller->GetActionState()), 4);
        controller->SetActionState(ZD_CONTROLLER_ACTION_STATE_CALLING_LEGACY);
        controller->OnCallStateIdle();
        QCOMPARE(int(controller->GetActionState()), 1);
    }

    // Quit: the bridge answers through the fake library (the shortened wait stands in for
    // END_PROCESSING) and the controller emits Terminate once; LEAVE, DECLINE and CANCEL reached
    // the library.
    void QuitRoadEndsInTerminate()
    {
        QSignalSpy terminate(controller.get(), &ZDController::Terminate);
        controller->OnShutdownStart();
        QVERIFY(terminate.wait(5000));
        QTest::qWait(50);
        QCOMPARE(terminate.count(), 1);
        std::vector<uint32_t> events;
        for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
            if (record.kind == ZIVRA_FAKE_EVENT)
                events.push_back(record.number);
        QCOMPARE(events, (std::vector<uint32_t>{ZIVRA_CLIENT_IN_EVENT_LEAVE, ZIVRA_CLIENT_IN_EVENT_DECLINE,
                                                ZIVRA_CLIENT_IN_EVENT_CANCEL}));
    }
};

QTEST_MAIN(ZDControllerTest)
#include "ZDControllerTest.moc"

// The request/response objects: the type table and the base object's rules, the stored guest
// join, the mail link and the tones as outside readers see them, and the readers of the library's
// records.
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "ZivraClientRequests.h"
#include "source/messages/ZDAttendee.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDCallAlarm.h"
#include "source/messages/ZDContact.h"
#include "source/messages/ZDRequestResponse.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/messages/ZDRequestResponseScreenSharing.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/shell/ZDSounds.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

// Runs a Python snippet with the arguments; returns its standard output (trimmed).
QString Python(const QString& code, const QStringList& arguments)
{
    // With "-c" the code is itself the program, so the arguments start at sys.argv[1]. The
    // interpreter's path comes from the ZD_PYTHON macro, which must be a string literal.
    QProcess process;
    process.start(QStringLiteral(ZD_PYTHON), QStringList{QStringLiteral("-c"), code} + arguments);
    // A timeout after 60 seconds or a non-zero exit, such as a failed Python assert, gives a text
    // with Python's error output. The caller's comparison then fails and shows that text.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("python failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Picks the log lines out of what the client fake has recorded. The bytes carry no terminator to
// rely on, so the text is built from their begin and end.
QStringList LoggedTexts()
{
    QStringList texts;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG)
            texts << QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end()));
    return texts;
}

}  // namespace

// Stands in for the mail program. QDesktopServices calls the slot by its name, so the class needs
// Q_OBJECT and Open must stay a slot taking one QUrl.
class MailCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls << url; }
};

// Each private slot is one test, run by QtTest in the order of declaration. A slot whose name ends
// in "_data" is no test: it fills the rows for the slot of the same name, which then runs once per
// row and reads them with QFETCH.
class ZDRequestResponseTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test and each data row, so records and log lines of an earlier
    // one cannot satisfy a later check.
    void init() { ZivraClientFakeReset(); }

    void TypeTableLooksUpEveryNumber()
    {
        // Numbers inside the range that belong to no type. Giving one of them a type means taking
        // it out of this set.
        std::set<int> unassigned = {1026, 1030, 1035, 1057, 1073};
        // Starts below the first number and ends above the last, so the loop also covers both
        // outer edges. For 1026, inside the range but unassigned, the index must be negative and
        // the name null.
        for (int type = 990; type <= 1080; ++type) {
            const bool assigned = type >= 1000 && type <= 1077 && !unassigned.count(type);
            QCOMPARE(ZDRequestTypeIndex(type) >= 0, assigned);
            QCOMPARE(ZDRequestTypeName(type) != nullptr, assigned);
        }
        // These names are compared letter for letter, so changing the spelling in the table fails
        // here.
        QCOMPARE(QString(ZDRequestTypeName(1063)), QStringLiteral("ZD_REQUEST_TYPE_QUIT"));
        QCOMPARE(QString(ZDRequestTypeName(1022)), QStringLiteral("ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO"));
    }

    // A new object: status, reason and error 0, a creation time and no response time; ids never
    // repeat across threads and grow in creation order.
    void NewObjectsFollowTheBaseRules()
    {
        ZDRequestResponse first(ZD_REQUEST_TYPE_LOGOUT);
        QCOMPARE(first.GetType(), 1001);
        QCOMPARE(first.GetStatus(), 0);
        QCOMPARE(first.GetReason(), 0);
        QCOMPARE(first.GetErrorCode(), 0);
        QVERIFY(first.GetCreationTime().isValid());
        QVERIFY(first.GetResponseTime().isNull());
        QVERIFY(first.parent() == nullptr);
        // SetFailed sets two values at once: the status becomes 2 and the argument becomes the
        // reason.
        first.SetFailed(10);
        QCOMPARE(first.GetStatus(), 2);
        QCOMPARE(first.GetReason(), 10);
        first.StampResponseTime();
        // Equal times are allowed, since both stamps may fall within the same millisecond.
        QVERIFY(first.GetResponseTime() >= first.GetCreationTime());

        // Each vector is written by one thread alone, and b is read only after the join, so the
        // test itself needs no lock.
        std::vector<int> a, b;
        std::thread other([&b] {
            for (int i = 0; i < 2000; ++i)
                b.push_back(ZDRequestResponse(ZD_REQUEST_TYPE_LOGOUT).GetId());
        });
        for (int i = 0; i < 2000; ++i)
            a.push_back(ZDRequestResponseQuit().GetId());
        other.join();
        std::set<int> all(a.begin(), a.end());
        all.insert(b.begin(), b.end());
        // The set drops duplicates: 2000 ids from each thread give 4000 only if none was handed
        // out twice.
        QCOMPARE(int(all.size()), 4000);
        QVERIFY(*all.begin() > first.GetId());
        // The threads' ids may interleave, so growth is checked within each thread and not across
        // both.
        QVERIFY(std::is_sorted(a.begin(), a.end()) && std::is_sorted(b.begin(), b.end()));
    }

    void ClassesCarryTheirTypes()
    {
        QCOMPARE(ZDRequestResponseAttendeeHide().GetType(), 1034);
        QCOMPARE(ZDRequestResponseAttendeeConnection().GetType(), 1034);
        // Hide and connection requests share type 1034, so the flag is what tells them apart: 1
        // for hide, 0 for connection.
        QCOMPARE(ZDRequestResponseAttendeeHide().flag, 1);
        QCOMPARE(ZDRequestResponseAttendeeConnection().flag, 0);
        QCOMPARE(ZDRequestResponseRoomModeratorPinSetting().GetType(), 1048);
        QCOMPARE(ZDRequestResponsePrivateChatMessage().GetType(), 1041);
        QCOMPARE(ZDRequestResponseGetOrUpdateConfiguration().GetType(), 1017);
        QCOMPARE(ZDRequestResponseDtmf('5').tone, '5');
        ZDRequestResponsePin pin(1);
        // Set to a value other than the initial 0, so the check below shows that this copy
        // constructor carries the status along.
        pin.SetStatus(2);
        pin.attendeeUri = QStringLiteral("scip:a");
        ZDRequestResponsePin copy(pin);
        QCOMPARE(copy.GetStatus(), 2);
        QCOMPARE(copy.attendeeUri, pin.attendeeUri);
        ZDRequestResponseConferenceStartStatus status;
        // 8 must leave all five mute flags alone, while 4 below sets the microphone's.
        status.SetMuteState(8, true);
        QVERIFY(!status.micMuted && !status.speakerMuted && !status.videoMuted && !status.serverAudioMuted &&
                !status.serverVideoMuted);
        status.SetMuteState(4, true);
        QVERIFY(status.micMuted);
        // Pins only that the kind is set, not which value it has.
        QVERIFY(ZDRequestResponseUpdateConferenceInfo().kind != 0);
    }

    // The contact, attendee and alarm carriers: each class with its type and starting values.
    void ContactAndListClassesCarryTheirTypes()
    {
        // The classes take different constructor arguments, so each row brings a function that
        // makes its object. The function returns a bare pointer that the caller has to own.
        struct Row
        {
            const char* name;
            std::function<ZDRequestResponse*()> make;
            int type;
        };
        const Row rows[] = {
            {"first contacts", [] { return new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS); }, 1002},
            {"favorites refresh", [] { return new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS); }, 1004},
            {"search", [] { return new ZDRequestResponseContactSearch; }, 1003},
            {"rooms", [] { return new ZDRequestResponseRoomList; }, 1058},
            {"call", [] { return new ZDRequestResponseCallJoinInvite; }, 1013},
            {"owner", [] { return new ZDRequestResponseGetContactOwner; }, 1071},
            {"attendees", [] { return new ZDRequestResponseGetAttendeesList; }, 1029},
            {"alarms", [] { return new ZDRequestResponseAlarmReporting; }, 1023},
        };
        for (const Row& row : rows) {
            // Takes ownership on each pass, so the object is freed even when a check returns
            // early.
            std::unique_ptr<ZDRequestResponse> request(row.make());
            QVERIFY2(request->GetType() == row.type, row.name);
            // Gives null for rows that are no contact list, which skips the list checks for them.
            // Totals start at -1 while counts and positions start at 0, so the two groups must not
            // be set to one common value.
            if (auto* list = dynamic_cast<ZDRequestResponseBuddyList*>(request.get())) {
                QVERIFY2(list->totalContacts == -1 && list->totalRooms == -1, row.name);
                QVERIFY2(list->contactCount == 0 && list->roomCount == 0 && list->nextContactIndex == 0 &&
                             list->nextRoomIndex == 0 && list->cacheCapacity == 0,
                         row.name);
                QVERIFY2(!list->abandonEarlierRequest && list->requestTimer.isNull() && list->contacts.isEmpty(), row.name);
            }
        }
        ZDRequestResponseContactSearch search;
        // A new search is both first and last batch, so a search that ends after one batch needs
        // neither flag changed.
        QVERIFY(search.firstBatch && search.lastBatch && !search.skipFavoriteCheck && search.favoritesModel == nullptr);
        ZDRequestResponseCallJoinInvite call;
        QVERIFY(call.action == 0 && call.outcome == 0 && call.joinResult == 0 && !call.endCallProcessed &&
                !call.conferenceActive && !call.instantShare && !call.muteCamera && !call.muteMicrophone &&
                !call.muteSpeaker && call.roomPin.isEmpty() && call.inviteRoomId.isEmpty());
        ZDRequestResponseGetAttendeesList attendees;
        QVERIFY(attendees.source == 0 && attendees.count == 0 && attendees.offset == 0 && attendees.roomId.isEmpty());
    }

    // Lists keep their own copies; an index outside the list (the count included) gives null.
    void ContactListsHoldCopies()
    {
        // The contact is changed after it was added to both lists. If a list held a reference or a
        // pointer to it, the id would read "changed" instead of "42".
        ZDContact contact;
        contact.entityID = QStringLiteral("42");
        ZDRequestResponseCallJoinInvite call;
        ZDRequestResponseBuddyList list(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        call.AddContact(contact);
        list.AddContact(contact);
        contact.entityID = QStringLiteral("changed");
        QCOMPARE(call.GetContact(0)->entityID, QStringLiteral("42"));
        QCOMPARE(list.GetContact(0)->entityID, QStringLiteral("42"));
        QCOMPARE(list.GetContactCount(), 1);
        // With one contact in the list, 1 is the first index past the end and equals the count; -1
        // checks the lower side.
        for (int index : {-1, 1}) {
            QVERIFY(call.GetContact(index) == nullptr);
            QVERIFY(list.GetContact(index) == nullptr);
        }
    }

    // An answer made from the pending search takes its id, text, model, paging and counts, and
    // starts with no contacts.
    void SearchAnswerCopiesThePendingSearch()
    {
        // The values are chosen to differ from those of a new search, so a field that was not
        // copied shows up. The ones that must not be copied differ too: nextStart 40 has to come
        // back as 0 and totalContacts 5 as -1.
        ZDRequestResponseContactSearch pending;
        pending.searchText = QStringLiteral("ann");
        // Any distinct address will do here, since the test only compares the pointer and never
        // uses it as a model.
        pending.favoritesModel = reinterpret_cast<ZDContactsModel*>(&pending);
        pending.firstBatch = false;
        pending.skipFavoriteCheck = true;
        pending.maxResults = 30;
        pending.totalAtPortal = 75;
        pending.resultCount = 12;
        pending.nextStart = 40;
        pending.totalContacts = 5;
        pending.AddContact(ZDContact());
        pending.SetStatus(1);
        ZDRequestResponseContactSearch answer(pending);
        QCOMPARE(answer.GetType(), 1003);
        // The same id ties the answer to the pending request, while the status starts again at 0
        // although the pending search had 1.
        QCOMPARE(answer.GetId(), pending.GetId());
        QCOMPARE(answer.GetStatus(), 0);
        QCOMPARE(answer.searchText, pending.searchText);
        QVERIFY(answer.favoritesModel == pending.favoritesModel);
        QVERIFY(!answer.firstBatch && answer.lastBatch && answer.skipFavoriteCheck);
        QCOMPARE(answer.maxResults, 30);
        QCOMPARE(answer.totalAtPortal, 75);
        QCOMPARE(answer.resultCount, 12);
        QCOMPARE(answer.nextStart, 0);
        QCOMPARE(answer.totalContacts, -1);
        QVERIFY(answer.contacts.isEmpty());
    }

    // Kinds 4 and 5 are rooms and endpoints at once, so the predicates do not exclude each other
    // and code must not treat them as a choice of one. Kind 3 is an endpoint only, and 13 counts
    // as a member like 1.
    void ContactKindsAnswerThePredicates_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("room");
        QTest::addColumn<bool>("endpoint");
        QTest::newRow("unset") << 0 << false << false << false;
        QTest::newRow("member") << 1 << true << false << false;
        QTest::newRow("room") << 2 << false << true << false;
        QTest::newRow("legacy") << 3 << false << false << true;
        QTest::newRow("extension room") << 4 << false << true << true;
        QTest::newRow("inter-portal room") << 5 << false << true << true;
        QTest::newRow("entity 6") << 6 << false << false << false;
        QTest::newRow("popover copy") << 11 << false << false << false;
        QTest::newRow("invitee") << 13 << true << false << false;
    }

    void ContactKindsAnswerThePredicates()
    {
        QFETCH(int, kind);
        QFETCH(bool, member);
        QFETCH(bool, room);
        QFETCH(bool, endpoint);
        ZDContact contact;
        contact.kind = kind;
        QCOMPARE(contact.IsMember(), member);
        QCOMPARE(contact.IsRoom(), room);
        QCOMPARE(contact.IsEndpoint(), endpoint);
        // The contact has no entityID yet, and in that state each endpoint is also an ad hoc one.
        // The id set further down ends that for any kind: kind 3 goes from true to false.
        QCOMPARE(contact.IsAdHocEndpoint(), endpoint);
        QCOMPARE(contact.IsExtensionRoom(), kind == 4);
        QCOMPARE(contact.IsInterPortalRoom(), kind == 5);
        contact.entityID = QStringLiteral("7");
        QVERIFY(!contact.IsAdHocEndpoint());
    }

    // A new contact: texts empty but not null, may call and join, the external status; a copy
    // carries the derived texts as they are.
    void NewContactsAndTheirCopies()
    {
        ZDContact contact;
        // isNull tells QString() from an empty text, which a plain comparison with an empty string
        // would not.
        QVERIFY(!contact.entityID.isNull() && contact.entityID.isEmpty());
        QVERIFY(!contact.displayName.isNull() && !contact.roomPIN.isNull());
        QVERIFY(contact.canCallDirect && contact.canJoinMeeting && !contact.isLocked && !contact.myRoom);
        QCOMPARE(contact.kind, 0);
        QCOMPARE(contact.GetStatusText(), QStringLiteral("APP_STRINGS_ZUR_CONTACT_EXTERNAL_STATUS"));
        QCOMPARE(contact.GetListIcon(), QStringLiteral(":/images/FavoritesWindow-4-2014/list_contact_external.png"));
        // Replaces the text derived for a new contact. A copy that worked the text out again from
        // the kind would show the external status instead of "Busy".
        contact.SetStatusText(QStringLiteral("Busy"));
        contact.RoomStatus = 2;
        contact.ownerID = QStringLiteral("owner");
        ZDContact copy(contact);
        QCOMPARE(copy.GetStatusText(), QStringLiteral("Busy"));
        // RoomStatus 2 is what makes the room full, and the owner's id is compared with regard to
        // case, so "Owner" does not match "owner".
        QVERIFY(copy.IsRoomFull() && copy.IsOwnedBy(QStringLiteral("owner")) && !copy.IsOwnedBy(QStringLiteral("Owner")));
        // Assignment to an existing object is a path separate from the copy constructor, so it is
        // checked separately.
        ZDContact assigned;
        assigned = contact;
        QCOMPARE(assigned.GetStatusText(), QStringLiteral("Busy"));
    }

    // A copied or assigned attendee is a new parentless object with every field; order is by
    // display name, case-sensitive.
    void AttendeesCopyWithoutParent()
    {
        QObject owner;
        // Declared after its parent, so it is destroyed first and takes itself off the parent's
        // list of children. In the other order the parent would try to delete an object on the
        // stack.
        ZDAttendee bob(&owner);
        bob.displayName = QStringLiteral("Bob");
        bob.scipId = QStringLiteral("scip:bob");
        bob.uniqueId = QStringLiteral("u1");
        bob.canDoFecc = bob.guest = bob.lecture = true;
        bob.chatAvailable = false;
        ZDRequestResponseGetAttendeesList list;
        list.attendees.append(bob);
        // A reference into the list's storage, valid as long as nothing is added to the list.
        const ZDAttendee& copy = list.attendees[0];
        QVERIFY(copy.parent() == nullptr);
        QCOMPARE(copy.scipId, bob.scipId);
        QCOMPARE(copy.uniqueId, bob.uniqueId);
        QVERIFY(copy.canDoFecc && copy.guest && copy.lecture && !copy.chatAvailable && !copy.pinned);
        ZDAttendee alice;
        alice.displayName = QStringLiteral("alice");
        // Upper-case letters come before lower-case ones in this comparison, so "Bob" sorts ahead
        // of "alice". Checking the other direction as well shows the order is strict.
        QVERIFY(bob < alice && !(alice < bob));
        alice = bob;
        QVERIFY(alice.parent() == nullptr);
        QCOMPARE(alice.displayName, QStringLiteral("Bob"));
    }

    void AlarmKindsChooseTheirTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("indicator");
        QTest::addColumn<QString>("remedy");
        // Each group of kinds shares one prefix, and the suffix INDICATOR or REMEDY completes the
        // key. Kind 0 thus expects "APP_STRINGS_CASWSTA_HIGH_CPU_INDICATOR".
        const QString cpu = QStringLiteral("APP_STRINGS_CASWSTA_HIGH_CPU_"), band = QStringLiteral("APP_STRINGS_CASWSTA_BANDWIDTH_"),
                      power = QStringLiteral("APP_STRINGS_CASWSTA_POWER_");
        const int cpuKinds[] = {0, 3, 5}, bandKinds[] = {1, 2, 4}, powerKinds[] = {7, 8};
        // addRow formats the kind into the row's name, so a failure names the kind and not just
        // the group.
        for (int kind : cpuKinds)
            QTest::addRow("cpu %d", kind) << kind << cpu + "INDICATOR" << cpu + "REMEDY";
        for (int kind : bandKinds)
            QTest::addRow("bandwidth %d", kind) << kind << band + "INDICATOR" << band + "REMEDY";
        for (int kind : powerKinds)
            QTest::addRow("power %d", kind) << kind << power + "INDICATOR" << power + "REMEDY";
        // Kind 9 has an indicator but no remedy. The rows after it have neither: 6 is a gap
        // between the groups, 10 and -1 lie outside them.
        QTest::newRow("proxy") << 9 << QStringLiteral("APP_STRINGS_CASWSTA_USING_PROXY") << QString();
        QTest::newRow("6") << 6 << QString() << QString();
        QTest::newRow("10") << 10 << QString() << QString();
        QTest::newRow("-1") << -1 << QString() << QString();
    }

    void AlarmKindsChooseTheirTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, indicator);
        QFETCH(QString, remedy);
        ZDRequestResponseAlarmReporting report;
        report.alarms.append(ZDCallAlarm(kind, 2));
        // Read back out of the list, so the check covers the alarm's copy as well as its
        // constructor.
        const ZDCallAlarm alarm = report.alarms[0];
        QCOMPARE(alarm.type, kind);
        QCOMPARE(alarm.level, 2);
        QCOMPARE(alarm.indicator, indicator);
        QCOMPARE(alarm.remedy, remedy);
    }

    // A plain ten-field text (as stored before the fields were encoded) still reads as written.
    void GuestJoinReadsPlainText()
    {
        // The empty part at index 2 is the PIN's place. The closing "0;1;0;1" is read as
        // instantShare, microphone, camera and speaker, in that order, which gives false, true,
        // false, true.
        ZDRequestResponseJoinLinkAsGuest join(QStringLiteral("a;b;;c;1;Wed Dec 16 10:00:00 2026;0;1;0;1"));
        QCOMPARE(join.portal, QStringLiteral("a"));
        QCOMPARE(join.roomKey, QStringLiteral("b"));
        QVERIFY(join.roomPin.isEmpty());
        QCOMPARE(join.guestName, QStringLiteral("c"));
        QVERIFY(join.updateHandled);
        QCOMPARE(join.savedAt, QStringLiteral("Wed Dec 16 10:00:00 2026"));
        QVERIFY(!join.instantShare && join.muteMicrophone && !join.muteCamera && join.muteSpeaker);
        // A text that stops after the second field is accepted, and what is missing keeps its
        // default.
        ZDRequestResponseJoinLinkAsGuest twoParts(QStringLiteral("p;k"));
        QCOMPARE(twoParts.portal, QStringLiteral("p"));
        QCOMPARE(twoParts.roomKey, QStringLiteral("k"));
        QVERIFY(twoParts.guestName.isEmpty() && !twoParts.muteSpeaker && !twoParts.updateHandled);
        QCOMPARE(twoParts.resubmitted, 0);
    }

    // A room key or name holding ";" or "%" cannot shift the fields: each round-trips whole.
    void GuestJoinRoundTripsSemicolonsAndPercents_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("room");
        // This value looks like stored fields itself. Written without encoding, its parts would be
        // read as the fields that follow.
        QTest::newRow("semicolons") << QStringLiteral("R;;Name;1;t;1;0;0;0");
        // Mixes bare percent signs, one of them at the very end, with text that already looks like
        // a code.
        QTest::newRow("percents") << QStringLiteral("100%;%3B%25%");
        // Must come back exactly as typed, lower-case code included. It is stored as
        // "%253B%253b%2525", and one pass of decoding restores it.
        QTest::newRow("encoded-looking") << QStringLiteral("%3B%3b%25");
        QTest::newRow("empty") << QString();
        QTest::newRow("non-ASCII") << QStringLiteral("Zi\u00f1va;\u65e5\u672c");
    }

    void GuestJoinRoundTripsSemicolonsAndPercents()
    {
        QFETCH(QString, text);
        ZDRequestResponseJoinLinkAsGuest join;
        join.portal = QStringLiteral("https://p;") + text;
        join.roomKey = text;
        join.guestName = text + QStringLiteral(";x");
        // Set so that the test can show it does not reach the stored text: it is empty in the
        // object read back, while the copy made directly from the object still has it.
        join.roomPin = QStringLiteral("1234");
        join.muteMicrophone = true;
        join.muteSpeaker = true;
        const QSharedPointer<QString> stored = join.Serialize();
        // Nine separators make ten parts. A single ";" left raw in any field would raise the
        // number.
        QCOMPARE(stored->split(QLatin1Char(';')).size(), 10);
        ZDRequestResponseJoinLinkAsGuest back(*stored);
        QCOMPARE(back.portal, join.portal);
        QCOMPARE(back.roomKey, join.roomKey);
        QCOMPARE(back.guestName, join.guestName);
        QVERIFY(back.roomPin.isEmpty());
        // Microphone and speaker are on, camera and instant share are off, so exchanging the
        // neighbouring microphone and camera fields on one side would be noticed.
        QVERIFY(!back.instantShare && back.muteMicrophone && !back.muteCamera && back.muteSpeaker && !back.updateHandled);
        QVERIFY(!back.savedAt.isEmpty());
        ZDRequestResponseJoinLinkAsGuest copy(join);
        QCOMPARE(copy.roomPin, QStringLiteral("1234"));
    }

    // The mail handler receives a link that a standard reader decodes to the original texts.
    void MailInviteDecodesToTheOriginal_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::newRow("delimiters") << QStringLiteral("a&b=c?d#e") << QStringLiteral("x&subject=evil&body=y");
        QTest::newRow("percent and plus") << QStringLiteral("100% + 1 %2B %26") << QStringLiteral("a+b%20c");
        QTest::newRow("spaces and lines") << QStringLiteral("  two  spaces ") << QStringLiteral("line1\r\nline2\nline3\r");
        QTest::newRow("non-ASCII") << QStringLiteral("Gr\u00fc\u00dfe \u65e5\u672c") << QStringLiteral("caf\u00e9 \U0001F600");
        // RFC 6068 section 6's examples.
        QTest::newRow("rfc6068 current-issue") << QString() << QStringLiteral("send current-issue");
        QTest::newRow("rfc6068 two lines") << QString() << QStringLiteral("send current-issue\r\nsend index");
        QTest::newRow("rfc6068 mailto example") << QStringLiteral("mailto example")
                                                << QStringLiteral("http://www.example.com/a?b=c&d=e#f");
        QTest::newRow("rfc6068 not-a-header") << QStringLiteral("hello") << QStringLiteral("?In-Reply-To=<3469A91.D10AF4C@example.com>");
        QTest::newRow("rfc6068 coffee") << QStringLiteral("caf\u00e9") << QStringLiteral("\u00e9");
    }

    void MailInviteDecodesToTheOriginal()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        MailCatcher catcher;
        // Sends mailto links to the catcher, so the test opens no mail program.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "Open");
        QVERIFY(OpenMailInvite(subject, body));
        // Done ahead of the checks below, because a failing check returns at once and the catcher
        // lives only as long as this function.
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QCOMPARE(catcher.urls.size(), 1);
        // The encoded form is what a mail program would receive. Turning the link into display
        // text instead could hide a character that was left unencoded.
        const QByteArray link = catcher.urls[0].toEncoded();
        QVERIFY(link.startsWith("mailto:?subject="));
        // keep_blank_values keeps the rows with an empty subject from losing that name, and the
        // assert rejects any extra name that leaks out of a text. The result returns as JSON,
        // whose quotes protect outer blanks from the trimming in Python() and whose escapes carry
        // line breaks on a single line.
        const QString decoded = Python(
            QStringLiteral("import sys, urllib.parse, json\n"
                           "u = urllib.parse.urlsplit(sys.argv[1])\n"
                           "q = urllib.parse.parse_qs(u.query, keep_blank_values=True)\n"
                           "assert set(q) == {'subject', 'body'}, q\n"
                           "print(json.dumps([q['subject'][0], q['body'][0]]))\n"),
            {QString::fromLatin1(link)});
        // parse_qs turns "+" into a space: a link that left one raw would not come back whole.
        const QJsonArray pair = QJsonDocument::fromJson(decoded.toUtf8()).array();
        // If Python failed, its message is not JSON and the array is empty, so this stops the test
        // before the elements are read.
        QCOMPARE(pair.size(), 2);
        // Line breaks: CRLF in the body, blanks in the one-line subject.
        static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
        QCOMPARE(pair[0].toString(), QString(subject).replace(lineBreak, QStringLiteral(" ")));
        // The pattern tries CRLF before the single characters, so a CRLF counts as one break and
        // not two. "line1\r\nline2\nline3\r" is expected back with CRLF in all three places.
        QCOMPARE(pair[1].toString(), QString(body).replace(lineBreak, QStringLiteral("\r\n")));
        // Equal counts mean that each line feed in the link has a carriage return directly before
        // it.
        QVERIFY(!link.contains("%0A") || link.count("%0D%0A") == link.count("%0A"));
    }

    // PLAY_SOUND's bytes are a WAVE file a standard reader opens: 16-bit mono PCM at the table's
    // rate; the same buffer on every load.
    void PlaySoundBytesAreAWaveFile_data()
    {
        // The rate belongs to the individual file: three tones use 16000 samples a second,
        // newChatText uses 44100.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("rate");
        QTest::newRow("incomingCall") << QStringLiteral("/incomingCall.wav") << 16000;
        QTest::newRow("entryTone") << QStringLiteral("/entryTone.wav") << 16000;
        QTest::newRow("newChatText") << QStringLiteral("/newChatText.wav") << 44100;
        QTest::newRow("directCall") << QStringLiteral("/directCall.wav") << 16000;
    }

    void PlaySoundBytesAreAWaveFile()
    {
        QFETCH(QString, file);
        QFETCH(int, rate);
        ZDRequestResponsePlaySound sound(ZDSoundResourcePath() + file, ZDRequestResponsePlaySoundDefs::RING_TONE);
        // The constructor only notes the name; there are no bytes until Load has succeeded.
        QVERIFY(sound.GetWaveData() == nullptr);
        QVERIFY(sound.Load());
        const void* data = sound.GetWaveData();
        const uint32_t size = sound.GetWaveSize();
        // A plain PCM WAVE header takes 44 bytes, so a larger size means there is something after
        // it.
        QVERIFY(data && size > 44);
        ZDRequestResponsePlaySound again(ZDSoundResourcePath() + file, 0);
        QVERIFY(again.Load());
        // Compares addresses, not contents: a second object for the same file must hand out the
        // very same buffer, whatever its second argument was. The bytes are therefore shared and
        // must not be changed or freed through one object.
        QCOMPARE(again.GetWaveData(), data);
        QTemporaryDir dir;
        QFile out(dir.filePath(QStringLiteral("tone.wav")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(static_cast<const char*>(data), size);
        // Closing writes out what is still buffered, so Python reads the complete file. The
        // directory and the file vanish when dir goes out of scope.
        out.close();
        // Two bytes for each frame is what 16-bit mono requires, and reading all frames shows the
        // data is as long as the header claims. For a 16000 row the printed line is "1 2 16000
        // NONE True".
        const QString info = Python(QStringLiteral("import sys, wave\n"
                                                   "w = wave.open(sys.argv[1], 'rb')\n"
                                                   "frames = w.readframes(w.getnframes())\n"
                                                   "assert len(frames) == w.getnframes() * 2\n"
                                                   "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getcomptype(), "
                                                   "w.getnframes() > 0)\n"),
                                    {out.fileName()});
        QCOMPARE(info, QStringLiteral("1 2 %1 NONE True").arg(rate));
    }

    void PlaySoundOfAnUnknownNameFails()
    {
        // Loading a missing resource has to leave the object as it was before: no pointer and size
        // 0, with the failure told by the return value and the log.
        ZDRequestResponsePlaySound sound(QStringLiteral(":/sound/none.wav"), 0);
        QVERIFY(!sound.Load());
        QVERIFY(sound.GetWaveData() == nullptr);
        QCOMPARE(sound.GetWaveSize(), 0u);
        const QStringList logged = LoggedTexts();
        // Matches the beginning of any logged line, so other lines and further text after the name
        // do not disturb the check.
        QVERIFY(std::any_of(logged.begin(), logged.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("Error loading resource = 1001 for resource :/sound/none.wav"));
        }));
    }

    void DeviceRecordMapsKindAndChange_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("deviceKind");
        QTest::addColumn<int>("deviceChange");
        // The record's numbers are not the message's. Kinds 1 and 2 change places, 3 stays and an
        // unknown 9 becomes 0; change 1 becomes 2, 0 becomes 1 and an unknown 5 becomes 0.
        QTest::newRow("2/1") << 2 << 1 << 1 << 2;
        QTest::newRow("1/0") << 1 << 0 << 2 << 1;
        QTest::newRow("3/5") << 3 << 5 << 3 << 0;
        QTest::newRow("9/1") << 9 << 1 << 0 << 2;
    }

    void DeviceRecordMapsKindAndChange()
    {
        QFETCH(int, kind);
        QFETCH(int, change);
        QFETCH(int, deviceKind);
        QFETCH(int, deviceChange);
        // The layout is the kind in bytes 0 to 3, the change in 4 to 7 and the name from 8 to the
        // end of the record.
        char record[16] = {};
        std::memcpy(record, &kind, 4);
        std::memcpy(record + 4, &change, 4);
        std::memcpy(record + 8, "cam0abcd", 8);  // no terminator: the name ends with the record
        ZDRequestResponseDeviceChanged changed(record, sizeof record);
        QCOMPARE(changed.deviceKind, deviceKind);
        QCOMPARE(changed.change, deviceChange);
        QCOMPARE(changed.deviceName, QStringLiteral("cam0abcd"));
        // Six bytes hold the kind whole but cut the change in half. The kind must still stay 0, so
        // a short record is refused as a whole and not read in part.
        ZDRequestResponseDeviceChanged shortRecord(record, 6);
        QCOMPARE(shortRecord.deviceKind, 0);
    }

    void FeccRecordGivesOneEntryPerName()
    {
        // The braces zero the record, so the privacy value not set below, that of the second
        // camera, is 0.
        ZivraClientFeccListRecord list{};
        for (int i = 0; i < 3; ++i)
            std::snprintf(list.uri[i], sizeof list.uri[i], "scip:user%d", i);
        list.privacy[0] = 1;
        list.privacy[2] = 1;
        list.count = 3;
        ZDRequestResponseFecc fecc;
        // Filled twice from the same record: three cameras afterwards, not six, show that the list
        // is replaced and not extended.
        fecc.SetFromRecord(&list, sizeof list);
        fecc.SetFromRecord(&list, sizeof list);
        QCOMPARE(fecc.cameras.size(), 3);
        QCOMPARE(fecc.count, 3);
        QVERIFY(fecc.cameras[0]->flag && !fecc.cameras[1]->flag && fecc.cameras[2]->flag);
        QCOMPARE(fecc.cameras[2]->name, QStringLiteral("scip:user2"));
        // A count beyond the record's slots is cut to the maximum, so nothing after the last slot
        // is read.
        list.count = 1000;
        fecc.SetFromRecord(&list, sizeof list);
        QCOMPARE(fecc.cameras.size(), ZIVRA_CLIENT_FECC_LIST_MAX);
        // One byte short of the record empties the list; the cameras of the previous call must not
        // remain.
        fecc.SetFromRecord(&list, sizeof list - 1);
        QCOMPARE(fecc.cameras.size(), 0);
    }

    void ActiveUsersSkipZero()
    {
        ZDRequestResponseActiveUserAudio audio;
        // A user at level 0 is not stored at all, so the list holds only users with some level.
        audio.AddUser(QStringLiteral("a"), 0);
        QVERIFY(audio.activeUsers.isEmpty());
        audio.AddUser(QStringLiteral("b"), 40);
        QCOMPARE(audio.GetUser(0)->second, 40);
        // One user is stored, so 1 is just past the end; both sides outside the list give null.
        QVERIFY(audio.GetUser(1) == nullptr && audio.GetUser(-1) == nullptr);
    }

    void SharedScreensAndTheirCopies()
    {
        ZDSharedScreen screen;
        // The default constructor passes a name to Set on purpose, as an empty one with id 0 would
        // turn into "Screen0".
        QCOMPARE(screen.name, QStringLiteral("desktop empty"));
        QCOMPARE(screen.resolutionWidth + screen.left + screen.id + screen.logicalHeight, 0);
        screen.Set(QString(), 1920, 1080, 0, 0, 2, 1920, 1080);
        QCOMPARE(screen.name, QStringLiteral("Screen2"));
        // Seven different numbers, so a mix-up of neighbouring arguments can be seen. The last
        // one, 7, is the logical height that the copy is checked for below.
        screen.Set(QStringLiteral("Left"), 1, 2, 3, 4, 5, 6, 7);
        QCOMPARE(screen.name, QStringLiteral("Left"));
        ZDRequestResponseScreenSharingAction action;
        action.screens << screen;
        action.windows << qMakePair(QStringLiteral("editor"), WId(0x1c00007));
        action.ownShare = true;
        ZDRequestResponseScreenSharingAction copy(action);
        QCOMPARE(copy.screens[0].logicalHeight, 7);
        QCOMPARE(copy.windows[0].second, WId(0x1c00007));
        // Access through a non-const list detaches the shared storage of QVector, so the two
        // messages end up with separate screens.
        QVERIFY(&copy.screens[0] != &action.screens[0]);
        // This copy is a request of its own, unlike the copy of a login, which keeps the id.
        QVERIFY(copy.GetId() != action.GetId());
    }

    void DeviceListsAreReplacedWhole()
    {
        ZDRequestResponseGetOrUpdateConfiguration configuration;
        QCOMPARE(configuration.totalVideoResolution, 0.0f);
        QCOMPARE(configuration.selectedMicrophone, 0);
        QVERIFY(configuration.GetMicrophones().isEmpty());
        const QVector<ZDDeviceEntry> two = {{QStringLiteral("a"), QStringLiteral("A"), true, false},
                                            {QStringLiteral("b"), QStringLiteral("B"), false, true}};
        configuration.SetCameras(two);
        // Setting the same two cameras again must leave two, not four; setting an empty list
        // further down must leave none.
        configuration.SetCameras(two);
        QCOMPARE(configuration.GetCameras().size(), 2);
        configuration.SetCameras({});
        QVERIFY(configuration.GetCameras().isEmpty());
    }

    void PortalHistoryTakesEntriesWithAPortal()
    {
        // Zeroed, so the slots that are not filled hold empty texts, which matters for the count
        // of 99 below.
        ZivraClientRequestPortalHistory history{};
        std::strcpy(history.portals[0], "portal=p1&un=u1");
        // A single pair is too little for an entry, even though it names a portal.
        std::strcpy(history.portals[1], "portal=p2");
        // Has enough pairs but no portal, so it is dropped at the last check.
        std::strcpy(history.portals[2], "un=u3&x=y");
        // The portal may follow the user name, and the bare word at the end must not clear the
        // value p4 read before it.
        std::strcpy(history.portals[3], "un=u4&portal=p4&portal");
        history.count = 4;
        ZDRequestResponsePortalHistory answer;
        answer.Fill(&history, sizeof history);
        QCOMPARE(answer.entries.size(), 2);
        QCOMPARE(answer.entries[0]->portal, QStringLiteral("p1"));
        QCOMPARE(answer.entries[0]->userName, QStringLiteral("u1"));
        QCOMPARE(answer.entries[1]->portal, QStringLiteral("p4"));
        history.count = 99;  // more than the record holds
        // The count is cut to the number of slots and the empty ones give no entry. Still two
        // entries also shows that the first result was cleared before this call.
        answer.Fill(&history, sizeof history);
        QCOMPARE(answer.entries.size(), 2);
    }

    void BannerRecordReadsWithinItsSize()
    {
        // The entries begin at 4184 and take 192 bytes each: result at 0, address at 64 and time
        // at 128. The record holds exactly two of them.
        QByteArray record(4184 + 2 * 192, '\0');
        std::strcpy(record.data() + 16, "Welcome");
        const uint32_t count = 2;
        // The count is the word at 4176, eight bytes before the first entry.
        std::memcpy(record.data() + 4176, &count, 4);
        std::strcpy(record.data() + 4184, "true");
        std::strcpy(record.data() + 4184 + 64, "10.0.0.1");
        // This is the time of the second entry: 4184 to reach the entries, 192 past the first one
        // and 128 to the field.
        std::strcpy(record.data() + 4184 + 192 + 128, "2026-12-16T10:20:30.456+01:00");
        ZDRequestResponseLoginWelcomeBanner banner(record.constData(), uint32_t(record.size()));
        QCOMPARE(banner.bannerText, QStringLiteral("Welcome"));
        QCOMPARE(banner.history.size(), 2);
        QCOMPARE(banner.history[0]->ipAddress, QStringLiteral("10.0.0.1"));
        // The expected time is the clock time as written; the "+01:00" does not shift it.
        QCOMPARE(ZDLoginHistoryTime(banner.history[1]->time),
                 QDateTime(QDate(2026, 12, 16), QTime(10, 20, 30, 456)));
        // Claims two entries, holds one and a half: only the whole one is read.
        ZDRequestResponseLoginWelcomeBanner cut(record.constData(), 4184 + 192 + 100);
        // 192 + 100 bytes after 4184 make 292, and 292 / 192 leaves one whole entry.
        QCOMPARE(cut.history.size(), 1);
        const uint32_t none = 0;
        // The entries' bytes are still in the record, so an empty history shows that the count
        // decides and not what lies behind it.
        std::memcpy(record.data() + 4176, &none, 4);
        QCOMPARE(ZDRequestResponseLoginWelcomeBanner(record.constData(), uint32_t(record.size())).history.size(), 0);
    }

    void BannerRecordReadsAtMostFiveEntries()
    {
        // A record longer than the answer, its count past the five slots: the bytes after the
        // answer are not a sixth entry.
        QByteArray record(5144 + 2 * 192, '\0');
        // Writes the number of each slot as its address. Slots 5 and 6 lie past 5144, the end of
        // the answer, so a "5" or "6" in the history would mean reading too far.
        for (int i = 0; i < 7; ++i)
            std::strcpy(record.data() + 4184 + i * 192 + 64, QByteArray::number(i).constData());
        // The largest value has to be treated as unsigned: read as -1 it could slip below the
        // limit, and the log line checked below expects 4294967295.
        for (const uint32_t claimed : {6u, 7u, 0xFFFFFFFFu}) {
            std::memcpy(record.data() + 4176, &claimed, 4);
            // init runs once for the whole function, so the log is cleared here on each pass and a
            // message must come from the current claim.
            ZivraClientFakeReset();
            ZDRequestResponseLoginWelcomeBanner banner(record.constData(), uint32_t(record.size()));
            QCOMPARE(banner.history.size(), 5);
            QCOMPARE(banner.history[4]->ipAddress, QStringLiteral("4"));
            QVERIFY(LoggedTexts().join(QLatin1Char('\n')).contains(QStringLiteral("%1 history entries, 5 read").arg(claimed)));
        }
        // Exactly the answer's size with five entries: all read, the last to its final byte.
        const uint32_t five = 5;
        std::memcpy(record.data() + 4176, &five, 4);
        // These are the 64 bytes of the fifth entry's time: 4184 + 4 * 192 + 128 is 5080, which is
        // 5144 - 64. There is no NUL in them, so the text has to end by the width of the field.
        std::memset(record.data() + 5144 - 64, 'T', 64);
        ZDRequestResponseLoginWelcomeBanner exact(record.constData(), 5144);
        QCOMPARE(exact.history.size(), 5);
        QCOMPARE(exact.history[4]->time, QString(64, QLatin1Char('T')));
        // One byte short: the fifth entry is not whole.
        QCOMPARE(ZDRequestResponseLoginWelcomeBanner(record.constData(), 5143).history.size(), 4);
    }

    void RecordReadersEndAtTheRecordAndTheField()
    {
        // The record is the first `size` bytes of a longer buffer with no NUL: any byte read past
        // the record or past the field shows in the result.
        const char bytes[] = "abcdefghWXYZ";
        // Eight bytes count as the record, so a "W" in any result would come from beyond it.
        const uint32_t size = 8;
        struct TextCase { uint32_t offset, width; const char* expected; };
        // The offset 0xFFFFFFFF with width 4 is there for the arithmetic: added in 32 bits they
        // give 3, which would pass a simple test of the sum against the size.
        const TextCase texts[] = {
            {0, 8, "abcdefgh"},   // field ends where the record does
            {0, 9, "abcdefgh"},   // field ends a byte after the record
            {0, 12, "abcdefgh"},  // and a field's width after
            {4, 4, "efgh"},       // last field, exact
            {4, 8, "efgh"},       // field runs past the record
            {2, 3, "cde"},        // field ends inside the record
            {7, 1, "h"},          // last byte
            {7, 4, "h"},
            {8, 1, ""},           // at the record's end
            {9, 4, ""},
            {0xFFFFFFFFu, 4, ""},
            {0, 0, ""},
        };
        // The texts are plain ASCII, so both settings of the last argument must give the same
        // result and the limits are tested for each.
        for (const TextCase& c : texts) {
            QCOMPARE(ZDRecordText(bytes, size, c.offset, c.width, false), QString::fromLatin1(c.expected));
            QCOMPARE(ZDRecordText(bytes, size, c.offset, c.width, true), QString::fromUtf8(c.expected));
        }
        // A NUL inside the field ends the text there.
        QCOMPARE(ZDRecordText("ab\0d", 4, 0, 4, false), QStringLiteral("ab"));
        QCOMPARE(ZDRecordText(nullptr, size, 0, 4, false), QString());

        // The third word, 3, lies outside the eight bytes that most cases allow, so it must not
        // appear in a result. The expected values 1 and 2 assume little-endian byte order.
        int32_t words[3];
        std::memcpy(words, "\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00", 12);
        struct WordCase { uint32_t size, offset; int32_t expected; };
        // A word is returned only if its four bytes lie inside the record; otherwise the caller's
        // fallback comes back, here -1. 0xFFFFFFFC + 4 wraps to 0, so it would pass a check made
        // on the sum.
        const WordCase wordCases[] = {
            {8, 4, 2},            // last word, exact
            {8, 5, -1},           // ends a byte past the record
            {8, 7, -1},
            {8, 8, -1},           // a word's width past the last one
            {8, 0, 1},
            {7, 4, -1},           // the record ends inside the word
            {4, 0, 1},
            {3, 0, -1},           // shorter than a word
            {0, 0, -1},
            {8, 0xFFFFFFFCu, -1}, // an offset that wraps
            {8, 0xFFFFFFFFu, -1},
        };
        for (const WordCase& c : wordCases)
            QCOMPARE(ZDRecordWord(words, c.size, c.offset, -1), c.expected);
        QCOMPARE(ZDRecordWord(nullptr, 8, 0, -1), -1);

        // The array has one byte more than the largest size used, so a read at offset 3 would
        // return 40 where the fallback 99 is due.
        const uint8_t small[] = {10, 20, 30, 40};
        struct ByteCase { uint32_t size, offset; int expected; };
        const ByteCase byteCases[] = {{3, 2, 30}, {3, 3, 99}, {3, 4, 99}, {1, 0, 10}, {0, 0, 99}, {3, 0xFFFFFFFFu, 99}};
        for (const ByteCase& c : byteCases)
            QCOMPARE(int(ZDRecordByte(small, c.size, c.offset, 99)), c.expected);
        QCOMPARE(int(ZDRecordByte(nullptr, 3, 0, 99)), 99);
    }

    void LoginGettersTrimAndCopiesShareTheBanner()
    {
        // Outer blanks on the three texts let the checks tell the trimmed getters from the raw
        // fields.
        ZDRequestResponseLogin login(QStringLiteral(" user "), QStringLiteral(" pw "), QStringLiteral(" portal "), true, false);
        QCOMPARE(login.GetUserName(), QStringLiteral("user"));
        QCOMPARE(login.userName, QStringLiteral(" user "));
        QCOMPARE(login.loginKind, 3);
        QVERIFY(login.GetWelcomeBanner());
        ZDRequestResponseLogin copy(login);
        // Reads the field and not the getter: the copy constructor has stored the trimmed text, so
        // the blanks are gone for good in the copy.
        QCOMPARE(copy.userName, QStringLiteral("user"));
        // Compares the two pointers, so both logins must refer to the same banner object.
        QCOMPARE(copy.GetWelcomeBanner(), login.GetWelcomeBanner());
        ZDRequestResponsePortalType type;
        // 7 lies outside the range and falls back to 1; 4, the upper end, is kept.
        type.SetLoginType(7);
        QCOMPARE(type.loginType, 1);
        type.SetLoginType(4);
        QCOMPARE(type.loginType, 4);
    }
};

// Makes the main function with an application object and runs the tests. The moc file has to be
// included after it because the Q_OBJECT classes are declared in a source file and not in a
// header.
QTEST_MAIN(ZDRequestResponseTest)
#include "ZDRequestResponseTest.moc"

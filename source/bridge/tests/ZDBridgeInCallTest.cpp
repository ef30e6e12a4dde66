// In-call services through the bridge against the scripted fake of the client library: a Qt Test
// receiver stands in for the controller. One table of (request or OUT events, the library's
// scripted answers, the answers the GUI gets and the records the library got) for the
// participant lists, pinning, camera control, DTMF, chat both ways, alarms, the audio debug window
// and the controller's wake-up; then lecture mode, the lecture commands of chat lines (only the
// moderator's or presenter's drive it), the camera-control machine's hand-over, and the records
// decoded by the API's ctypes mirror.
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "source/messages/ZDBridgeInCallRecords.h"
#include "source/bridge/ZDFeccFsm.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/bridge/tests/ZDBridgeTestReceiver.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An event of the library with the record it carries, as Receiver::Send injects it. An empty
// record stands for an event that has no payload.
struct Out
{
    uint32_t event;
    Bytes record;
};

// Writes four bytes in the machine's own byte order and grows the record with zeros when it is too
// short: a word at 28 makes an empty buffer 32 bytes long. The offset need not be aligned, since
// the bytes are copied.
void PutWord(Bytes& b, size_t at, int32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    std::memcpy(b.data() + at, &v, 4);
}

// Makes room for the text and one byte more, but copies the text alone. The terminator is the zero
// the buffer was filled with, so the byte behind the text has to be zero already.
void PutText(Bytes& b, size_t at, const char* text)
{
    const size_t n = std::strlen(text);
    if (b.size() < at + n + 1)
        b.resize(at + n + 1);
    std::memcpy(b.data() + at, text, n);
}

// A word that does not lie wholly inside the record reads as 0, so comparing with 0 does not prove
// that the word is there. The size of the record has to be compared as well.
uint32_t WordOf(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    if (b.size() >= at + 4)
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Reads up to the first NUL, or to the end of the record when there is none, so a field without a
// terminator cannot lead the test past the buffer. An offset beyond the record gives an empty
// text.
QByteArray TextOf(const Bytes& b, size_t at)
{
    if (at >= b.size())
        return QByteArray();
    const char* s = reinterpret_cast<const char*>(b.data() + at);
    return QByteArray(s, int(strnlen(s, b.size() - at)));
}

// The conference the fake reports: the user is "scip:me@r"; the participants and who is moderator.
struct Participant
{
    const char* uri;
    const char* name;
    // Goes out as the first part of the user id and is expected back as the attendee's uniqueId.
    const char* id;
    // In the router list kind 1 shows up as a guest (Ann) and kind 2 does not (Cy).
    uint32_t kind;
    // Handed to the bridge as the clearance of the details record. The ownership rows use 1 for
    // the owner, 3 for a moderator and 0 for a plain participant.
    uint32_t role;
};

// What the scripted library answers from. The handlers look here at the moment they are asked, so
// a test changes the conference by changing these fields and need not install a script again;
// init() puts the defaults back before the next test or row.
struct Conference
{
    // The scripted handlers take this lock before they read a field. A test that makes a request
    // while holding it would keep the handler waiting, so the lock has to be released first.
    std::mutex lock;
    std::vector<Participant> participants;
    std::vector<std::string> fecc;  // URIs whose cameras can be controlled
    // Makes the count request return 1. The count itself is still filled in, so the bridge has to
    // go by the return value.
    bool countFails = false;
    // Index of the one participant whose details are refused; -1 refuses nobody.
    int failDetailsAt = -1;
    // One flag per alarm slot, with the level for the same slot in severities. The handler copies
    // as many bytes as the library's record holds, so both arrays must be at least that large.
    uint8_t alarms[14] = {};
    uint32_t severities[14] = {};
    uint32_t visible = 0;
};

// Built at the first call and kept until the program ends, so a handler that is asked late still
// finds it.
Conference& Conf()
{
    static Conference c;
    return c;
}

// Installs the library's side of a conference. A return value of 0 means the request was served,
// anything else that it was refused. The handlers hold no data of their own but read Conf().
void ScriptConference()
{
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_PID, [](uint32_t, void* p, uint32_t n) {
        // The name is written if the caller's buffer has at least 129 bytes. It has no "scip:" in
        // front and no ";" behind: the prefix "scip:me@r;" the router list is expected to carry is
        // put together by the bridge.
        if (n >= 129)
            std::strcpy(static_cast<char*>(p), "me@r");
        return 0u;
    });
    ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, [](uint32_t, void* p, uint32_t) {
        // A private request wraps its payload: the pointer leads to an envelope whose record
        // member points to the data. The public requests below get their record directly.
        auto* count = static_cast<int32_t*>(static_cast<ZivraClientRequestPrivate*>(p)->record);
        std::lock_guard<std::mutex> g(Conf().lock);
        *count = int32_t(Conf().participants.size());
        return Conf().countFails ? 1u : 0u;
    });
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, [](uint32_t, void* p, uint32_t n) {
        // A buffer too small for the record is answered with 2 before anything is written, which
        // keeps it apart from the 1 of a refused participant.
        if (n < sizeof(ZivraClientRequestParticipantDetailsAt))
            return 2u;
        auto* r = static_cast<ZivraClientRequestParticipantDetailsAt*>(p);
        std::lock_guard<std::mutex> g(Conf().lock);
        // An index past the end and the one chosen by failDetailsAt are refused alike. An index
        // that passes the first test is never -1 after the cast, so the default refuses none.
        if (r->index >= Conf().participants.size() || int(r->index) == Conf().failDetailsAt)
            return 1u;
        const Participant& q = Conf().participants[r->index];
        std::strcpy(r->details.uri, q.uri);
        std::strcpy(r->details.displayName, q.name);
        std::strcpy(r->details.userIdPart1, q.id);
        r->details.kind = q.kind;
        r->details.clearance = q.role;
        return 0u;
    });
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_FECC_LIST, [](uint32_t, void* p, uint32_t) {
        auto* list = static_cast<ZivraClientFeccListRecord*>(p);
        std::lock_guard<std::mutex> g(Conf().lock);
        // The count in the record is also the place to write to, so it is moved on with each URI
        // and ends up as the number of entries.
        for (const std::string& uri : Conf().fecc)
            std::strcpy(list->uri[list->count++], uri.c_str());
        return 0u;
    });
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_ALARMS, [](uint32_t, void* p, uint32_t) {
        auto* a = static_cast<ZivraClientRequestAlarms*>(p);
        std::lock_guard<std::mutex> g(Conf().lock);
        // The lengths come from the library's record, not from Conf(), so the record is filled
        // completely and never overrun.
        std::memcpy(a->raised, Conf().alarms, sizeof a->raised);
        std::memcpy(a->values, Conf().severities, sizeof a->values);
        return 0u;
    });
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_VISIBLE_STREAMS, [](uint32_t, void* p, uint32_t) {
        std::lock_guard<std::mutex> g(Conf().lock);
        static_cast<ZivraClientRequestParticipants*>(p)->count = Conf().visible;
        return 0u;
    });
}

// The portal's attendee page (SOAP answer 74): head, total, start, result, count, entries.
Out AttendeePage(int32_t error, int count, int entriesHeld, const char* prefix = "p")
{
    // The number of entries claimed (count) and the number there is room for (entriesHeld) are
    // separate, so a row can build a page that promises more than it holds. The zero fill ends the
    // texts written below.
    Bytes b(kZDAttendeeAnswerHead + size_t(entriesHeld) * kZDAttendeeEntrySize);
    PutWord(b, 0, 74);
    PutWord(b, 4, error);
    // A good page carries the result 200; a page with an error carries 0 here and the error in the
    // word before.
    PutWord(b, 8, error ? 0 : 200);
    PutWord(b, 28, count);
    for (int i = 0; i < entriesHeld; ++i) {
        // Inside an entry the id is at 0, the name at 393, the URI at 1164 and the guest byte at
        // 1421. Entry 1 with the prefix "p" becomes "p-id-1", "Name p1", "scip:p1@r".
        const size_t e = kZDAttendeeAnswerHead + size_t(i) * kZDAttendeeEntrySize;
        PutText(b, e, QByteArray(prefix).append("-id-").append(QByteArray::number(i)).constData());
        PutText(b, e + 393, QByteArray("Name ").append(prefix).append(QByteArray::number(i)).constData());
        PutText(b, e + 1164, QByteArray("scip:").append(prefix).append(QByteArray::number(i)).append("@r").constData());
        // Even entries are guests and odd ones are not, so a reader that takes the flag from the
        // wrong entry is noticed.
        b[e + 1421] = i % 2 == 0 ? 1 : 0;
    }
    return {ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, b};
}

// The sender's URI is at 0, the display name at 257 and the text at 385. The record has the full
// size of the library's type however short the text is.
Out Chat(uint32_t event, const char* uri, const char* name, const char* text)
{
    Bytes b(sizeof(ZivraClientChatRecord));
    PutText(b, 0, uri);
    PutText(b, 257, name);
    PutText(b, 385, text);
    return {event, b};
}

// An event whose record begins with one word. A larger size leaves the rest of the record zero.
Out Word(uint32_t event, int32_t value, size_t size = 4)
{
    Bytes b(size);
    PutWord(b, 0, value);
    return {event, b};
}

class Receiver : public ZDBridgeTestReceiver
{
public:
    // Both signals are connected queued, so the counters change in this object's own thread while
    // it handles events. They need no lock, but a test has to let events run before it reads them.
    explicit Receiver(ZDZivraClientPlugIn* bridge) : ZDBridgeTestReceiver(bridge, true)
    {
        connect(bridge, &ZDZivraClientPlugIn::FrontendRequestedClearFecc, this, [this] { ++clears; }, Qt::QueuedConnection);
        connect(bridge, &ZDZivraClientPlugIn::FeccPinned, this, [this] { ++pinned; }, Qt::QueuedConnection);
    }
    // Answers the bridge sends from now on are held by the bridge and freed with it; those on
    // their way are taken first.
    ~Receiver() override
    {
        // What the bridge still has in hand (an answer chain a late list started) is taken first:
        // one emitted just as the receiver goes could otherwise be queued to nobody.
        for (int pass = 0; pass < 3; ++pass)
            Settle();
        // The three steps depend on their order. Disconnecting stops new answers; the empty
        // blocking call returns once the bridge's thread has finished what it was doing, so
        // nothing can still be on its way; then the calls already queued to this object are
        // delivered while its members exist. The blocking call needs a bridge that lives in
        // another thread and outlives the receiver, so tests declare the bridge first.
        QObject::disconnect(bridge, nullptr, this, nullptr);
        QMetaObject::invokeMethod(bridge, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents(this);
    }
    // Inside this class the plain name Out finds the inherited method that injects an event. The
    // parameter therefore has to say struct Out to mean the record type.
    void Send(const struct Out& out) { Out(out.event, out.record); }
    // The lecture notifications, in order.
    QList<int> Lectures() const
    {
        QList<int> out;
        for (auto* l : Of<ZDRequestResponseLecture>(ZD_REQUEST_TYPE_LECTURE))
            out << int(l->notification);
        return out;
    }

    // How often the bridge asked for camera control to be cleared, and how often it reported a pin
    // for camera control.
    int clears = 0, pinned = 0;
};

// Counts the private requests the fake has recorded since init() reset it.
int PrivateRequests(uint32_t number)
{
    int n = 0;
    for (auto& r : ZivraClientFakeRecords())
        n += r.kind == ZIVRA_FAKE_PRIVATE && r.number == number;
    return n;
}

// Looks for the text anywhere in any line logged since the reset, not just after the last step. It
// cannot tell one occurrence from two; a test that cares has to count the records itself.
bool Logged(const char* text)
{
    for (auto& r : ZivraClientFakeRecords())
        if (r.kind == ZIVRA_FAKE_LOG && std::string(r.bytes.begin(), r.bytes.end()).find(text) != std::string::npos)
            return true;
    return false;
}

// Source 0 asks the router, which is answered through the scripted requests; source 1 asks the
// portal, which is answered by an AttendeePage the test injects. The room id is expected again in
// the portal record.
ZDRequestResponseGetAttendeesList* ListRequest(int source)
{
    auto* r = new ZDRequestResponseGetAttendeesList;
    r->source = source;
    r->roomId = QStringLiteral("R-9");
    return r;
}

// Mode 0 pins and reaches the library as video mode 2; mode 1 unpins and reaches it as video mode
// 1.
ZDRequestResponsePin* Pin(const char* uri, int mode)
{
    auto* p = new ZDRequestResponsePin(mode);
    p->attendeeUri = QLatin1String(uri);
    return p;
}

// The user's own entry: the URI begins with "scip:me@r;", the prefix by which the ownership check
// finds it. It stays at index 0, since that check's test changes the role there.
const Participant kAnn{"scip:me@r;tag=1", "Ann", "u-ann", 1, 1};
// The plain participant, and in the default conference the one whose camera can be controlled.
const Participant kBob{"scip:bob@r", "Bob", "u-bob", 1, 0};
// The moderator. The name has a two-byte UTF-8 character, so a list that reads names as Latin-1
// fails.
const Participant kCy{"scip:cy@r", "Cy \xc3\xa9", "u-cy", 2, 3};

using Act = std::function<void(Receiver&)>;
// The answers a row leaves: a type of its own, so the table holds both columns.
struct Check
{
    // Qt's meta type system builds an empty value before it copies one in, so a column type needs
    // this constructor.
    Check() = default;
    template <class F>
    Check(F f) : run(f)
    {
    }
    void operator()(Receiver& gui) const { run(gui); }
    std::function<void(Receiver&)> run;
};

}  // namespace

// These specialise a Qt template and have to stand outside the anonymous namespace. Were Check
// just another name for the same std::function, the second line would define the same
// specialisation again and not compile.
Q_DECLARE_METATYPE(Act)
Q_DECLARE_METATYPE(Check)

class ZDBridgeInCallTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    // Runs once, before a bridge exists. Configuration and data directories point into the
    // temporary home, so what is kept under them does not touch the user's own.
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        ZDBridgeDelays& d = ZDGetBridgeDelays();
        d.shutdownMs = 30;
        // With no delay the follow-up work, such as the visible participants after a router list,
        // is due at once. It still arrives by way of events, so the tests wait for it instead of
        // expecting it on return.
        d.attendeesListMs = d.visibleAttendeesMs = d.lectureCommandMs = d.getLayoutMs = 0;
    }

    // Qt Test calls this before each test function and again before each row of a table, so no row
    // sees what another one left in the fake or in Conf().
    void init()
    {
        // Empties the fake's records first. Logged() and ZDBridgeTestSent() would otherwise find
        // lines and records of the row before.
        ZivraClientFakeReset();
        {
            std::lock_guard<std::mutex> g(Conf().lock);
            Conf().participants = {kAnn, kBob, kCy};
            Conf().fecc = {"scip:bob@r"};
            Conf().countFails = false;
            Conf().failDetailsAt = -1;
            std::memset(Conf().alarms, 0, sizeof Conf().alarms);
            std::memset(Conf().severities, 0, sizeof Conf().severities);
            Conf().visible = 0;
        }
        ScriptConference();
        // The chat switches are static and outlive a bridge. One row turns public chat off and
        // leaves it so; setting all of them here keeps the later rows independent.
        ZDCustomizationManager::SetEnabledFeatures(ZD_FEATURE_CHAT);
        ZDCustomizationManager::SetPrivateChatEnabledForPortal(true);
        ZDCustomizationManager::SetPublicChatEnabledForPortal(true);
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
    }

    // A row is a pair: act drives the bridge and check looks at what came of it. The two share
    // nothing but the receiver and the fake's records. The values have to be wrapped in Act(...)
    // and Check(...), because Qt Test compares the type of a value with that of its column and a
    // bare lambda is neither.
    void Handlers_data()
    {
        QTest::addColumn<Act>("act");
        QTest::addColumn<Check>("check");

        QTest::newRow("router list: names, ids, kinds, camera control, own prefix")
            << Act([](Receiver& gui) {
                   Conf().visible = 2;
                   gui.Request(ListRequest(0));
               })
            << Check([](Receiver& gui) {
                   const auto lists = gui.Of<ZDRequestResponseGetAttendeesList>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST);
                   QCOMPARE(lists.size(), size_t(1));
                   const ZDRequestResponseGetAttendeesList* l = lists[0];
                   QCOMPARE(l->GetStatus(), 1);
                   QCOMPARE(l->count, 3);
                   // Made from the "me@r" of the scripted PID request.
                   QCOMPARE(l->ownScipPrefix, QStringLiteral("scip:me@r;"));
                   QCOMPARE(l->attendees.size(), 3);
                   QCOMPARE(l->attendees[0].displayName, QStringLiteral("Ann"));
                   QCOMPARE(l->attendees[0].uniqueId, QStringLiteral("u-ann"));
                   // Ann has kind 1, so she is a guest, and her URI is not in the camera-control
                   // list. Bob's is, which the next line relies on.
                   QVERIFY(l->attendees[0].guest && !l->attendees[0].canDoFecc);
                   QVERIFY(l->attendees[1].canDoFecc);
                   QCOMPARE(l->attendees[2].displayName, QString::fromUtf8("Cy \xc3\xa9"));
                   QVERIFY(!l->attendees[2].guest);
                   // The visible participants follow (action 17).
                   QTRY_COMPARE(gui.Of<ZDRequestResponseVisibleStreams>(ZD_REQUEST_TYPE_VISIBLE_STREAMS).size(), size_t(1));
                   QCOMPARE(gui.Of<ZDRequestResponseVisibleStreams>(ZD_REQUEST_TYPE_VISIBLE_STREAMS)[0]->count, 2);
               });
        QTest::newRow("router list of nobody: empty, status 1")
            << Act([](Receiver& gui) {
                   // The lock lasts until act returns. The request is therefore made in check: the
                   // handlers that serve it need the same lock.
                   std::lock_guard<std::mutex> g(Conf().lock);
                   Conf().participants.clear();
                   (void)gui;
               })
            << Check([](Receiver& gui) {
                   gui.Request(ListRequest(0));
                   const auto lists = gui.Of<ZDRequestResponseGetAttendeesList>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST);
                   QCOMPARE(lists.size(), size_t(1));
                   QCOMPARE(lists[0]->GetStatus(), 1);
                   QVERIFY(lists[0]->attendees.isEmpty());
               });
        QTest::newRow("router count refused: no answer")
            << Act([](Receiver& gui) {
                   // An empty conference is answered with an empty list, a refused count with
                   // nothing at all. Handlers() settles before check runs, so an answer would have
                   // arrived by then.
                   Conf().countFails = true;
                   gui.Request(ListRequest(0));
               })
            << Check([](Receiver& gui) { QVERIFY(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST).empty()); });
        QTest::newRow("router entry refused: status 2, the others listed")
            << Act([](Receiver& gui) {
                   // Index 1 is Bob. Ann and Cy are still listed, but status 2 tells the GUI that
                   // the list is not whole.
                   Conf().failDetailsAt = 1;
                   gui.Request(ListRequest(0));
               })
            << Check([](Receiver& gui) {
                   const auto lists = gui.Of<ZDRequestResponseGetAttendeesList>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST);
                   QCOMPARE(lists.size(), size_t(1));
                   QCOMPARE(lists[0]->GetStatus(), 2);
                   QCOMPARE(lists[0]->attendees.size(), 2);
               });
        QTest::newRow("portal list: the page record, three entries, offset + 3")
            << Act([](Receiver& gui) {
                   auto* r = ListRequest(1);
                   r->offset = 200;
                   gui.Request(r);
                   // The page is injected after the request record has been seen. Sent earlier, it
                   // would find no request waiting and be dropped, as in the row with the
                   // unmatched answer.
                   QTRY_COMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).size(), size_t(1));
                   gui.Send(AttendeePage(0, 3, 3));
               })
            << Check([](Receiver& gui) {
                   const Bytes rec = ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP)[0].bytes;
                   QCOMPARE(rec.size(), size_t(284));
                   QCOMPARE(WordOf(rec, 0), 74u);
                   // The word at 4 has no fixed value; it just must not be zero.
                   QVERIFY(WordOf(rec, 4) != 0);
                   QCOMPARE(TextOf(rec, 8), QByteArray("R-9"));
                   QCOMPARE(WordOf(rec, 140), 200u);
                   QCOMPARE(WordOf(rec, 144), 100u);
                   // The three words joined with OR are 0 only if all of them are. The size
                   // compared above proves that they lie inside the record.
                   QCOMPARE(WordOf(rec, 148) | WordOf(rec, 152) | WordOf(rec, 156), 0u);
                   const auto lists = gui.Of<ZDRequestResponseGetAttendeesList>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST);
                   QCOMPARE(lists.size(), size_t(1));
                   QCOMPARE(lists[0]->GetStatus(), 1);
                   // The offset in the answer is where the next page begins: 200 asked for plus
                   // the 3 entries received, not plus the 100 requested.
                   QCOMPARE(lists[0]->offset, 203);
                   QCOMPARE(lists[0]->roomId, QStringLiteral("R-9"));
                   QCOMPARE(lists[0]->count, 100);
                   QCOMPARE(lists[0]->attendees.size(), 3);
                   QCOMPARE(lists[0]->attendees[1].uniqueId, QStringLiteral("p-id-1"));
                   QCOMPARE(lists[0]->attendees[1].displayName, QStringLiteral("Name p1"));
                   QCOMPARE(lists[0]->attendees[1].scipId, QStringLiteral("scip:p1@r"));
                   QVERIFY(lists[0]->attendees[0].guest && !lists[0]->attendees[1].guest);
               });
        QTest::newRow("portal list twice: the second refused, counted")
            << Act([](Receiver& gui) {
                   // The second request comes while the first still waits for its page. It is
                   // neither sent nor answered, so the log line is its one trace, and the page
                   // that follows answers the first.
                   gui.Request(ListRequest(1));
                   gui.Request(ListRequest(1));
                   QTRY_COMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).size(), size_t(1));
                   gui.Send(AttendeePage(0, 1, 1));
               })
            << Check([](Receiver& gui) {
                   QVERIFY(Logged("There is already a participant list in the pipeline. So aborting this one - count = 1%"));
                   QCOMPARE(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST).size(), size_t(1));
                   QCOMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).size(), size_t(1));
               });
        QTest::newRow("portal error: answered as failed, the next one goes")
            << Act([](Receiver& gui) {
                   gui.Request(ListRequest(1));
                   QTRY_COMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).size(), size_t(1));
                   // The error page has to end the waiting as well as answer it. If the first
                   // request stayed pending, the next would be refused as in the row before and no
                   // second record would be sent.
                   gui.Send(AttendeePage(28, 0, 0));
                   gui.Request(ListRequest(1));
                   QTRY_COMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).size(), size_t(2));
               })
            << Check([](Receiver& gui) {
                   const auto lists = gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST);
                   QCOMPARE(lists.size(), size_t(1));
                   QCOMPARE(lists[0]->GetStatus(), 2);
                   QVERIFY(Logged("Error get attendees search 28"));
               });
        QTest::newRow("portal page claiming 40 entries, holding 2: ERROR, 2 read")
            << Act([](Receiver& gui) {
                   gui.Request(ListRequest(1));
                   QTRY_COMPARE(ZDBridgeTestSent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP).size(), size_t(1));
                   Out page = AttendeePage(0, 40, 2);
                   page.record.resize(page.record.size() - 1);  // the last entry's guest byte and NUL cut
                   gui.Send(page);
               })
            << Check([](Receiver& gui) {
                   const auto lists = gui.Of<ZDRequestResponseGetAttendeesList>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST);
                   QCOMPARE(lists.size(), size_t(1));
                   // The claimed 40 does not decide, the bytes do. Two entries less one byte leave
                   // room for one whole entry, and the cut one is not read in part.
                   QCOMPARE(lists[0]->attendees.size(), 1);
                   QVERIFY(Logged("Attendee answer claims 40 entries"));
               });
        // A page without a waiting request is logged and dropped; the GUI hears nothing of it.
        QTest::newRow("portal answer nobody waits for")
            << Act([](Receiver& gui) { gui.Send(AttendeePage(0, 1, 1)); })
            << Check([](Receiver& gui) {
                   QVERIFY(Logged("Unmatched pending attendee list"));
                   QVERIFY(gui.answers.empty());
               });
        QTest::newRow("camera command: 524 bytes, no answer")
            << Act([](Receiver& gui) {
                   auto* c = new ZDRequestResponseAttendeeFecc(4);
                   c->attendeeUri = QStringLiteral("scip:bob@r");
                   gui.Request(c);
               })
            << Check([](Receiver& gui) {
                   const auto sent = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_CONTROL_CAMERA);
                   QCOMPARE(sent.size(), size_t(1));
                   // The record has its full size although the command uses little of it: the URI
                   // at 0 and the command word at 260, which is the request's number unchanged.
                   QCOMPARE(sent[0].bytes.size(), size_t(524));
                   QCOMPARE(TextOf(sent[0].bytes, 0), QByteArray("scip:bob@r"));
                   QCOMPARE(WordOf(sent[0].bytes, 260), 4u);
                   QVERIFY(gui.answers.empty());
               });
        QTest::newRow("pin B while A is pinned: unpin A first; A again: no unpin")
            << Act([](Receiver& gui) {
                   gui.Request(Pin("scip:a@r", 0));
                   gui.Request(Pin("scip:b@r", 0));
                   gui.Request(Pin("scip:b@r", 0));
                   gui.Request(Pin("scip:b@r", 1));
                   gui.Request(Pin("scip:a@r", 0));
               })
            << Check([](Receiver& gui) {
                   QStringList seen;
                   for (const auto& r : ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE)) {
                       QCOMPARE(r.bytes.size(), size_t(268));
                       QCOMPARE(WordOf(r.bytes, 0), 0u);
                       seen << QStringLiteral("%1=%2").arg(QString::fromLatin1(TextOf(r.bytes, 4))).arg(WordOf(r.bytes, 264));
                   }
                   // Five requests give six records. Pinning B first takes A off (a=1, b=2);
                   // pinning B again sends its mode once more without an unpin; after B is
                   // unpinned nothing is pinned, so A follows directly.
                   QCOMPARE(seen, (QStringList{"scip:a@r=2", "scip:a@r=1", "scip:b@r=2", "scip:b@r=2", "scip:b@r=1",
                                               "scip:a@r=2"}));
                   const auto pins = gui.Of<ZDRequestResponsePin>(ZD_REQUEST_TYPE_PIN);
                   QCOMPARE(pins.size(), size_t(5));
                   for (auto* p : pins)
                       QCOMPARE(p->GetStatus(), 1);
               });
        QTest::newRow("a conference ended: its pinned participant is not unpinned in the next")
            << Act([](Receiver& gui) {
                   gui.Request(Pin("scip:a@r", 0));
                   // The end of the conference makes the bridge forget who was pinned. Otherwise
                   // "scip:a@r=1" would go out before B is pinned.
                   gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, {}});
                   gui.Request(Pin("scip:b@r", 0));
               })
            << Check([](Receiver&) {
                   QStringList seen;
                   for (const auto& r : ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE))
                       seen << QStringLiteral("%1=%2").arg(QString::fromLatin1(TextOf(r.bytes, 4))).arg(WordOf(r.bytes, 264));
                   QCOMPARE(seen, (QStringList{"scip:a@r=2", "scip:b@r=2"}));
               });
        QTest::newRow("pin result: modes mapped, failure status 2")
            << Act([](Receiver& gui) {
                   // Pairs of the library's video mode and its success byte. Mode 2 comes back as
                   // flag 0, mode 1 as flag 1, the failed mode 3 as flag 0 with status 2, and 7
                   // passes unchanged.
                   for (auto [mode, ok] : {std::pair<int, int>{2, 1}, {1, 1}, {3, 0}, {7, 1}}) {
                       Bytes b(sizeof(ZivraClientVideoModeDoneRecord));
                       PutText(b, 0, "scip:bob@r");
                       PutWord(b, 260, mode);
                       b[264] = uint8_t(ok);
                       gui.Send({ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, b});
                   }
                   // A record of 100 bytes ends before the mode at 260. It is not answered, so
                   // four results are expected for five events.
                   gui.Send({ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, Bytes(100)});
               })
            << Check([](Receiver& gui) {
                   QStringList seen;
                   for (auto* p : gui.Of<ZDRequestResponsePin>(ZD_REQUEST_TYPE_PIN))
                       seen << QStringLiteral("%1 %2 %3").arg(p->attendeeUri).arg(p->flag).arg(p->GetStatus());
                   QCOMPARE(seen, (QStringList{"scip:bob@r 0 1", "scip:bob@r 1 1", "scip:bob@r 0 2", "scip:bob@r 7 1"}));
                   QCOMPARE(gui.pinned, 0);  // no camera control in progress
               });
        QTest::newRow("DTMF 1 and #: one byte each, no answer")
            << Act([](Receiver& gui) {
                   gui.Request(new ZDRequestResponseDtmf('1'));
                   gui.Request(new ZDRequestResponseDtmf('#'));
               })
            << Check([](Receiver& gui) {
                   const auto sent = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE);
                   QCOMPARE(sent.size(), size_t(2));
                   // The braces make a list of one byte holding the character's code, so this
                   // compares the length of the record as well as the tone.
                   QCOMPARE(sent[0].bytes, Bytes{'1'});
                   QCOMPARE(sent[1].bytes, Bytes{'#'});
                   QVERIFY(gui.answers.empty());
               });
        QTest::newRow("chat out: group 1025 bytes, private 1282, UTF-8 cut whole")
            << Act([](Receiver& gui) {
                   auto* group = new ZDRequestResponseGroupChatMessage;
                   // 1023 letters and a character of two bytes make 1025 bytes of UTF-8, while the
                   // field of 1025 leaves 1024 beside its NUL. Half of the last character would
                   // fit, so it is left out whole and 1023 letters remain.
                   group->message = QString(1023, QLatin1Char('x')) + QString::fromUtf8("\xc3\xa9");
                   gui.Request(group);
                   auto* priv = new ZDRequestResponsePrivateChatMessage;
                   priv->uri = QStringLiteral("scip:bob@r");
                   priv->message = QString::fromUtf8("gr\xc3\xbc\xc3\x9f dich");
                   gui.Request(priv);
               })
            << Check([](Receiver& gui) {
                   const auto group = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT);
                   QCOMPARE(group.size(), size_t(1));
                   QCOMPARE(group[0].bytes.size(), size_t(1025));
                   QCOMPARE(TextOf(group[0].bytes, 0), QByteArray(1023, 'x'));
                   const auto priv = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_PRIVATE_CHAT);
                   QCOMPARE(priv.size(), size_t(1));
                   // 257 bytes for the URI and 1025 for the text.
                   QCOMPARE(priv[0].bytes.size(), size_t(1282));
                   QCOMPARE(TextOf(priv[0].bytes, 0), QByteArray("scip:bob@r"));
                   QCOMPARE(TextOf(priv[0].bytes, 257), QByteArray("gr\xc3\xbc\xc3\x9f dich"));
                   QCOMPARE(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE).at(0)->GetStatus(), 1);
                   QCOMPARE(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).at(0)->GetStatus(), 1);
               });
        QTest::newRow("chat in: both kinds; group off: dropped; a record too short: dropped")
            << Act([](Receiver& gui) {
                   gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_GROUP_CHAT, "scip:bob@r", "Bob", "hello all"));
                   gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, "scip:bob@r", "Bob", "hi \xc3\xa9"));
                   // Switched off between two group messages, so the same path shows the first and
                   // drops the second.
                   ZDCustomizationManager::SetPublicChatEnabledForPortal(false);
                   gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_GROUP_CHAT, "scip:bob@r", "Bob", "not shown"));
                   Out shortOne = Chat(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, "scip:bob@r", "Bob", "x");
                   // The text starts at 385, so the "x" is still inside the 400 bytes. The record
                   // is dropped for its length, not for lack of a text.
                   shortOne.record.resize(400);
                   gui.Send(shortOne);
               })
            << Check([](Receiver& gui) {
                   const auto group = gui.Of<ZDRequestResponseGroupChatMessage>(ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE);
                   QCOMPARE(group.size(), size_t(1));
                   QCOMPARE(group[0]->message, QStringLiteral("hello all"));
                   QCOMPARE(group[0]->displayName, QStringLiteral("Bob"));
                   QVERIFY(group[0]->flag);
                   const auto priv = gui.Of<ZDRequestResponsePrivateChatMessage>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE);
                   QCOMPARE(priv.size(), size_t(1));
                   QCOMPARE(priv[0]->uri, QStringLiteral("scip:bob@r"));
                   QCOMPARE(priv[0]->message, QString::fromUtf8("hi \xc3\xa9"));
                   QVERIFY(Logged("Chat record of 400 bytes"));
               });
        QTest::newRow("alarms: the first 13, kinds and levels")
            << Act([](Receiver& gui) {
                   // Six slots are raised and three alarms reported, so a raised slot does not
                   // always become an entry. Slot 13 lies behind the first 13, and the severity 5
                   // of slot 12 appears in none of the entries.
                   for (int i : {0, 1, 2, 9, 12, 13})
                       Conf().alarms[i] = 1;
                   Conf().severities[0] = 2;
                   Conf().severities[1] = 1;
                   Conf().severities[12] = 5;
                   gui.Send({ZIVRA_CLIENT_OUT_EVENT_ALARM_RAISED, {}});
               })
            << Check([](Receiver& gui) {
                   const auto reports = gui.Of<ZDRequestResponseAlarmReporting>(ZD_REQUEST_TYPE_ALARM_REPORTING);
                   QCOMPARE(reports.size(), size_t(1));
                   QStringList seen;
                   for (const ZDCallAlarm& a : reports[0]->alarms)
                       seen << QStringLiteral("%1:%2").arg(a.type).arg(a.level);
                   // Type and level of each entry. The severities 2 and 1 return as levels, and an
                   // alarm raised without a severity has level 0.
                   QCOMPARE(seen, (QStringList{"0:2", "2:1", "8:0"}));
                   QVERIFY(Logged("ZIVRA_CLIENT_ALARM_TYPE_RX_SOURCES_REDUCED_CPU"));
               });
        QTest::newRow("audio debug: the private request, no answer")
            << Act([](Receiver& gui) { gui.Request(new ZDRequestResponseAudioDebug); })
            << Check([](Receiver& gui) {
                   QCOMPARE(PrivateRequests(ZIVRA_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW), 1);
                   QVERIFY(Logged("Sending request for audio debug"));
                   QVERIFY(gui.answers.empty());
               });
        QTest::newRow("controller wake-up after an automatic sign-in that found nothing: a full login, once")
            << Act([](Receiver& gui) {
                   // The event's record is one word with the value 0, built from the bytes of this
                   // variable.
                   int32_t none = 0;
                   gui.Send({ZIVRA_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, Bytes(reinterpret_cast<uint8_t*>(&none),
                                                                                      reinterpret_cast<uint8_t*>(&none) + 4)});
                   gui.Request(new ZDRequestResponsePluginMessage(0));
                   // The first wake-up uses up the remembered sign-in result. This one finds
                   // nothing left and is expected to log that there is nothing to inform about.
                   gui.Request(new ZDRequestResponsePluginMessage(0));
               })
            << Check([](Receiver&) {
                   QVERIFY(Logged("Controller woke up after autologin. So let us inform it"));
                   QVERIFY(Logged("ZDPendingRequestsDefs::DoFullLogin"));
                   QVERIFY(Logged("We never received auto login. So nothing to inform"));
               });
        QTest::newRow("camera-control list changed and a camera answer: to the GUI")
            << Act([](Receiver& gui) {
                   // The word of the event becomes the count of the answer, and operation 0 marks
                   // it as a change of the list.
                   gui.Send(Word(ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, 3));
                   Bytes answer(sizeof(ZivraClientCameraControlRecord));
                   PutText(answer, 0, "scip:bob@r");
                   // The command word sits at 260, as in the record the bridge sends, and reaches
                   // the GUI as the flag.
                   PutWord(answer, 260, 6);
                   gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONTROL_CAMERA, answer});
               })
            << Check([](Receiver& gui) {
                   const auto lists = gui.Of<ZDRequestResponseFecc>(ZD_REQUEST_TYPE_FECC);
                   QCOMPARE(lists.size(), size_t(1));
                   QCOMPARE(lists[0]->operation, 0);
                   QCOMPARE(lists[0]->count, 3);
                   const auto commands = gui.Of<ZDRequestResponseAttendeeFecc>(ZD_REQUEST_TYPE_ATTENDEE_FECC);
                   QCOMPARE(commands.size(), size_t(1));
                   QCOMPARE(commands[0]->attendeeUri, QStringLiteral("scip:bob@r"));
                   QCOMPARE(commands[0]->flag, 6);
               });
        QTest::newRow("controller wake-up before any automatic sign-in: nothing")
            << Act([](Receiver& gui) {
                   // Message 3 is not one the bridge knows, so it is logged as unknown. Message 0
                   // is known but has no sign-in result to act on.
                   gui.Request(new ZDRequestResponsePluginMessage(3));
                   gui.Request(new ZDRequestResponsePluginMessage(0));
               })
            << Check([](Receiver& gui) {
                   QVERIFY(Logged("unknown message"));
                   QVERIFY(Logged("We never received auto login. So nothing to inform"));
                   QVERIFY(gui.answers.empty());
               });
    }

    // The bridge is declared before the receiver, so the receiver goes first and can still talk to
    // the bridge in its destructor.
    void Handlers()
    {
        QFETCH(Act, act);
        QFETCH(Check, check);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        // A comparison that fails inside a lambda returns from the lambda only. After a failed act
        // the row still goes on to check, so the first failure reported is the one to read.
        act(gui);
        gui.Settle();
        check(gui);
    }

    // After a join by extension the next participant list tells whether the user owns the room:
    // the first entry with the user's own prefix decides, once.
    void OwnershipFromTheParticipantList_data()
    {
        QTest::addColumn<uint32_t>("role");
        QTest::newRow("owner") << 1u;
        QTest::newRow("moderator") << 3u;
        QTest::newRow("plain participant") << 0u;
    }
    void OwnershipFromTheParticipantList()
    {
        QFETCH(uint32_t, role);
        // Index 0 is Ann, the entry with the user's own prefix; the roles of the others play no
        // part.
        Conf().participants[0].role = role;
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        // The ownership check needs this whole sequence: a join by extension, the portal's service
        // report, the conference becoming active and then a participant list.
        auto* join = new ZDRequestResponseCallJoinInvite;
        join->action = 3;
        ZDContact ext;
        ext.displayName = QStringLiteral("4711");
        ext.kind = ZDContact::KindExtensionRoom;
        join->AddContact(ext);
        gui.Request(join);
        Bytes service(200);
        PutWord(service, 0, ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE);
        PutWord(service, 8, 200);
        PutWord(service, 16, 1000);
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE, service});
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, {}});
        gui.Request(ListRequest(0));
        // The second list must not start the check again; the count of log lines at the end proves
        // it.
        gui.Request(ListRequest(0));
        QVERIFY(Logged("We are going to verify if I am the owner"));
        QVERIFY(Logged(role ? "I discovered I am the owner or moderator" : "I discovered I am not the owner or moderator"));
        int informed = 0;
        // The GUI is told when the user is owner or moderator. A plain participant gets no update
        // of kind 4, not one with the flag unset.
        for (auto* info : gui.Of<ZDRequestResponseUpdateConferenceInfo>(ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO))
            if (info->kind == 4) {
                QVERIFY(info->flag);
                ++informed;
            }
        QCOMPARE(informed, role ? 1 : 0);
        int checks = 0;
        // Counted by hand, because Logged() would be content with two checks.
        for (auto& r : ZivraClientFakeRecords())
            checks += r.kind == ZIVRA_FAKE_LOG &&
                      std::string(r.bytes.begin(), r.bytes.end()).find("We are going to verify if I am the owner") != std::string::npos;
        QCOMPARE(checks, 1);
    }

    // Lecture stages, the presenter, the hand, and what they do to private chat and the list.
    void LectureMode()
    {
        using namespace ZDRequestResponseLectureDefs;
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        // Stage 0 puts the user among the listeners. The bridge refreshes the participant list by
        // itself here, with no request from the GUI.
        const Out stage0 = Word(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, 0);
        gui.Send(stage0);
        QCOMPARE(gui.clears, 1);
        // Listening: a refreshed participant list, private chat held back.
        QCOMPARE(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST).size(), size_t(1));
        gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, "scip:bob@r", "Bob", "psst"));
        QVERIFY(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).empty());
        gui.Send(Word(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, 3));
        gui.Send(Word(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, 1));
        gui.Send(Word(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, 2));
        gui.Send(Word(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, 5));
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED, {}});
        // The presenter: the user (nothing), then someone else (3 with the name).
        Bytes me(257), other(257);
        // The user's own name without "scip:" and with a parameter behind it. The bridge has to
        // recognise it all the same, otherwise the GUI would be told of another presenter.
        PutText(me, 0, "me@r;x");
        PutText(other, 0, "scip:cy@r");
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, me});
        QVERIFY(Logged("Lecture mode :  I am the  presenter"));
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, other});
        // Still in lecture mode after the presenter changed: private chat held back.
        gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, "scip:bob@r", "Bob", "psst"));
        QVERIFY(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).empty());
        gui.Send(Word(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, 10));
        gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, "scip:bob@r", "Bob", "again"));
        // One message, the one sent after the lecture ended. The two held back earlier are
        // dropped, not delivered late.
        QCOMPARE(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).size(), size_t(1));
        // Nine events, seven notifications. Stages 0 and 3 both give LISTEN, 1 gives PRESENT and 2
        // ALLOWED_TO_SPEAK; stage 5 and the cleared hand leave one HAND_CLEARED between them, and
        // the user becoming presenter leaves none.
        QCOMPARE(gui.Lectures(), (QList<int>{LISTEN, LISTEN, PRESENT, ALLOWED_TO_SPEAK, HAND_CLEARED, PRESENTER_CHANGED,
                                             LECTURE_STOPPED}));
        QCOMPARE(gui.Of<ZDRequestResponseLecture>(ZD_REQUEST_TYPE_LECTURE)[5]->text, QStringLiteral("scip:cy@r"));
        // One more clear since stage 0, so the other stages do not each end camera control.
        QCOMPARE(gui.clears, 2);
        // Notifications 0 to 3 refresh the list (0, 0, 2, 1 here; not 6, 5 or the presenter).
        QCOMPARE(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST).size(), size_t(4));
    }

    void RaiseAndClearHand()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        // The numbers turn round on the way: request 0 raises the hand and sends the byte 1,
        // request 1 clears it and sends 0. Request 2 is neither and sends nothing.
        gui.Request(new ZDRequestResponseLecture(0));
        gui.Request(new ZDRequestResponseLecture(1));
        gui.Request(new ZDRequestResponseLecture(2));
        const auto sent = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND);
        QCOMPARE(sent.size(), size_t(2));
        QCOMPARE(sent[0].bytes, Bytes{1});
        QCOMPARE(sent[1].bytes, Bytes{0});
        QVERIFY(gui.answers.empty());
        QVERIFY(Logged("request to raise hand") && Logged("request to clear hand"));
    }

    // A private "@LectureOn" from a plain participant stays chat; from the moderator (or from the
    // presenter the library named) it starts lecture mode, and "@LectureOff" ends it although
    // private chat is held back meanwhile.
    void LectureCommandsOnlyFromTheModerator()
    {
        using namespace ZDRequestResponseLectureDefs;
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, "scip:bob@r", "Bob", "@LectureOn"));
        QTRY_COMPARE(gui.Of<ZDRequestResponse>(ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE).size(), size_t(1));
        // The chat line may arrive before a notification would. Letting everything finish first
        // makes the empty list below mean something.
        gui.Settle();
        QVERIFY(gui.Lectures().isEmpty());
        QVERIFY(Logged("who is neither moderator nor presenter"));
        // Cy is a moderator (role 3), with parameters on the URI the chat carries.
        gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, "scip:cy@r;gr=1", "Cy", "@LectureOn"));
        QTRY_COMPARE(gui.Lectures(), (QList<int>{LISTEN}));
        gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, "scip:bob@r", "Bob", "@LectureOff"));
        gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, "scip:cy@r", "Cy", "@LectureOff"));
        QTRY_COMPARE(gui.Lectures(), (QList<int>{LISTEN, LECTURE_STOPPED}));
        // The presenter the library named may drive it too.
        Bytes presenter(257);
        PutText(presenter, 0, "scip:bob@r");
        // Bob's role is still 0; it is this event alone that lets his next line count as a
        // command.
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, presenter});
        gui.Send(Chat(ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT, "scip:bob@r", "Bob", "@ClearHand"));
        QTRY_COMPARE(gui.Lectures(), (QList<int>{LISTEN, LECTURE_STOPPED, PRESENTER_CHANGED, HAND_CLEARED}));
    }

    // Camera control: one machine, the newest; a pin result while it is in progress hands it a
    // copy of its own (the GUI's object is another) and the hand-shake runs to control; the
    // participant leaving ends control in order; a failed pin leaves the hand-shake waiting for
    // its timer, and closing the pad then ends it with status 2. Nothing is freed twice (ASan).
    void CameraControlHandOver()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        // The statuses of the camera-control answers in the order they came, so one comparison
        // shows both a missing answer and one too many.
        auto answers = [&gui] {
            QList<int> out;
            for (auto* a : gui.Of<ZDRequestResponseAttendeeFeccControl>(ZD_REQUEST_TYPE_ATTENDEE_FECC_CONTROL))
                out << a->GetStatus();
            return out;
        };
        auto* control = new ZDRequestResponseAttendeeFeccControl(1);
        control->attendeeUri = QStringLiteral("scip:bob@r");
        gui.Request(control);
        QCOMPARE(gui.clears, 1);
        // The shared pointer keeps this machine alive after the bridge has moved on to another, so
        // its state can still be read.
        QSharedPointer<ZDFeccFsm> fsm = bridge.CurrentFeccFsm();
        QVERIFY(fsm && fsm->IsInProgress());
        QCOMPARE(fsm->ControlledUri(), QStringLiteral("scip:bob@r"));
        Bytes done(sizeof(ZivraClientVideoModeDoneRecord));
        PutText(done, 0, "scip:bob@r");
        PutWord(done, 260, 2);
        done[264] = 1;
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, done});
        QCOMPARE(gui.pinned, 1);
        // The same pin result serves twice: it drives the machine and still goes to the GUI as a
        // pin answer.
        QCOMPARE(gui.Of<ZDRequestResponsePin>(ZD_REQUEST_TYPE_PIN).size(), size_t(1));
        QCOMPARE(fsm->CurrentState(), ZDFeccFsm::FeccControlling);
        // Once control is reached the answer has been handed over, so the machine holds none and
        // no longer counts as in progress.
        QVERIFY(!fsm->LatestResponse() && !fsm->IsInProgress());
        QCOMPARE(answers(), (QList<int>{1}));
        // Bob leaves the camera-control list: the router list clears control.
        Conf().fecc.clear();
        // It is the next participant list, not an event, that lets the bridge notice the camera is
        // gone.
        gui.Request(ListRequest(0));
        QVERIFY(Logged("The user with uri scip:bob@r was being fecced but is no more available for that"));
        QCOMPARE(gui.clears, 2);
        QCOMPARE(fsm->CurrentState(), ZDFeccFsm::FeccReceivedClearRequest);
        QCOMPARE(answers(), (QList<int>{1, 1}));
        // A new request replaces the machine; a failed pin leaves it waiting for its timer.
        auto* again = new ZDRequestResponseAttendeeFeccControl(1);
        again->attendeeUri = QStringLiteral("scip:cy@r");
        gui.Request(again);
        // The old machine is still held by fsm, so the new one cannot have its address and the
        // comparison is sound.
        QVERIFY(bridge.CurrentFeccFsm() != fsm);
        PutText(done, 0, "scip:cy@r");
        done[264] = 0;
        gui.Send({ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, done});
        QVERIFY(Logged("There was an error pinning"));
        fsm = bridge.CurrentFeccFsm();
        // The failed pin moves nothing and answers nothing: the list of answers compared at the
        // end has no entry for it.
        QCOMPARE(fsm->CurrentState(), ZDFeccFsm::FeccReceivedControlRequest);
        // The pad closes (an empty participant): no new machine, the waiting one unpins Cy and
        // answers with status 2.
        const size_t modes = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE).size();
        gui.Request(new ZDRequestResponseAttendeeFeccControl(0));
        // Closing the pad is handled by the machine that waits. A new one would leave the waiting
        // request without its answer.
        QCOMPARE(bridge.CurrentFeccFsm(), fsm);
        QCOMPARE(fsm->CurrentState(), ZDFeccFsm::FeccIdle);
        const auto sent = ZDBridgeTestSent(ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE);
        // Exactly one record more than before the pad closed, and it names Cy.
        QCOMPARE(sent.size(), modes + 1);
        QCOMPARE(TextOf(sent.back().bytes, 4), QByteArray("scip:cy@r"));
        QCOMPARE(answers(), (QList<int>{1, 1, 2}));
    }

    // The records the library got, read by the API's ctypes mirror.
    void RecordsThroughTheMirror()
    {
        {
            // Bridge and receiver are gone at the end of this block, so the records no longer
            // change while they are read below.
            ZDZivraClientPlugIn bridge;
            Receiver gui(&bridge);
            auto* c = new ZDRequestResponseAttendeeFecc(5);
            c->attendeeUri = QStringLiteral("scip:bob@r");
            gui.Request(c);
            gui.Request(Pin("scip:a@r", 0));
            gui.Request(new ZDRequestResponseDtmf('#'));
            auto* priv = new ZDRequestResponsePrivateChatMessage;
            priv->uri = QStringLiteral("scip:bob@r");
            priv->message = QStringLiteral("hi");
            gui.Request(priv);
            gui.Request(new ZDRequestResponseLecture(0));
        }
        QJsonArray records;
        for (const auto& r : ZivraClientFakeRecords()) {
            // Names the mirror's type for the five events of interest. Other numbers give no name
            // and are left out; the kind is tested too, since requests and log lines are among the
            // records.
            const char* name = r.number == ZIVRA_CLIENT_IN_EVENT_CONTROL_CAMERA ? "ZivraClientCameraControlRecord"
                               : r.number == ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE ? "ZivraClientVideoModeRecord"
                               : r.number == ZIVRA_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE
                                   ? "ZivraClientInEventStartPlayingContinuousDialTone"
                               : r.number == ZIVRA_CLIENT_IN_EVENT_PRIVATE_CHAT ? "ZivraClientInEventPrivateChat"
                               : r.number == ZIVRA_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND ? "ZivraClientInEventLectureClearRaiseHand"
                                                                                             : nullptr;
            if (r.kind == ZIVRA_FAKE_EVENT && name)
                records.append(QJsonArray{QLatin1String(name),
                                          QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(r.bytes.data()), int(r.bytes.size())).toHex())});
        }
        QTemporaryDir dir;
        // The records go to Python as pairs of type name and hexadecimal text, because JSON cannot
        // carry raw bytes.
        QFile file(dir.filePath(QStringLiteral("records.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(records).toJson());
        // Closing writes out what is still buffered; the other process could otherwise read half a
        // file.
        file.close();
        QProcess python;
        // The script loads the mirror from its first argument and the records from its second. A
        // record shorter than the mirror's type makes from_buffer_copy raise, which ends the
        // script with an error code. It prints the length as sent and the whole-number and text
        // fields, leaving out the reserved ones.
        python.start(QString::fromUtf8(ZD_PYTHON),
                     {QStringLiteral("-c"),
                      QStringLiteral("import importlib.util, json, sys\n"
                                     "spec = importlib.util.spec_from_file_location('abi', sys.argv[1])\n"
                                     "abi = importlib.util.module_from_spec(spec)\n"
                                     "spec.loader.exec_module(abi)\n"
                                     "for name, data in json.load(open(sys.argv[2])):\n"
                                     "    raw = bytes.fromhex(data)\n"
                                     "    t, size = abi.RECORDS[name]\n"
                                     "    r = t.from_buffer_copy(raw[:size])\n"
                                     "    fields = []\n"
                                     "    for f in t._fields_:\n"
                                     "        v = getattr(r, f[0])\n"
                                     "        if isinstance(v, bytes): v = v.decode()\n"
                                     "        if isinstance(v, (int, str)) and not f[0].startswith('reserved'): fields.append(f'{f[0]}={v}')\n"
                                     "    print(name[len('ZivraClient'):], len(raw), *fields)\n"),
                      QString::fromUtf8(ZD_ABI_MIRROR), file.fileName()});
        // Also false when Python cannot be started, so a missing interpreter fails here.
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The lines follow the order of sending. The pin with request mode 0 shows as mode=2, '#'
        // as tone=35 and the raised hand as selector=1.
        QCOMPARE(lines, (QStringList{
                            "CameraControlRecord 524 participantUri=scip:bob@r command=5 commandId= commandData=",
                            "VideoModeRecord 268 action=0 participantUri=scip:a@r mode=2",
                            "InEventStartPlayingContinuousDialTone 1 tone=35",
                            "InEventPrivateChat 1282 destinationUri=scip:bob@r text=hi",
                            "InEventLectureClearRaiseHand 1 selector=1",
                        }));
    }
};

// Runs with an event loop, which the queued signals need, but without a display.
QTEST_GUILESS_MAIN(ZDBridgeInCallTest)
#include "ZDBridgeInCallTest.moc"

// In-call media services of the bridge against the scripted fake of the client library: call
// statistics, device controls, the conference layout with its hand-over to the camera-control
// and lecture machines, the video sizes, and sharing. Each table row is a request, what the
// library answers (and the OUT events it sends), and the answer and records that must follow;
// the records' bytes are read back by the client API's ctypes mirror.
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "source/messages/ZDBridgeMediaRecords.h"
#include "source/bridge/ZDFeccFsm.h"
#include "source/bridge/ZDLectureModeState.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDSettings.h"
#include "source/bridge/tests/ZDBridgeAbiMirror.h"
#include "source/bridge/tests/ZDBridgeTestReceiver.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads four bytes at a byte offset, in the machine's byte order; memcpy because the offset need
// not be aligned. On a little-endian machine {44, 1, 0, 0} at 0 gives 1 * 256 + 44 = 300.
uint32_t WordOf(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    // A record too short for the word gives 0, the same as a real zero. With 20 bytes, offset 16
    // is the last that is read. A check against 0 therefore says nothing about the length, which
    // needs a check of its own.
    if (b.size() >= at + 4)
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The texts logged at one level, oldest first, or at any level when the level is negative. Only
// the part before the first tab is kept, so a test compares the message and not what follows it in
// the line.
QStringList LoggedLines(int level)
{
    QStringList texts;
    for (const ZivraClientFakeRecord& r : ZivraClientFakeRecords())
        if (r.kind == ZIVRA_FAKE_LOG && (level < 0 || int(r.number) == level))
            texts << QString::fromStdString(std::string(r.bytes.begin(), r.bytes.end())).section(QLatin1Char('\t'), 0, 0);
    return texts;
}

// The records of one kind and number, in order.
std::vector<Bytes> Sent(int kind, uint32_t number)
{
    std::vector<Bytes> out;
    for (const ZivraClientFakeRecord& r : ZivraClientFakeRecords())
        if (r.kind == kind && r.number == number)
            out.push_back(r.bytes);
    return out;
}

// The three below differ in the kind alone. A private request is recorded twice: as an ordinary
// request numbered ZIVRA_CLIENT_REQUEST_PRIVATE, and under its own number as a private one. Count
// the first to learn how many went out, read the second to see what one carried.
std::vector<Bytes> Events(uint32_t event) { return Sent(ZIVRA_FAKE_EVENT, event); }
std::vector<Bytes> Privates(uint32_t request) { return Sent(ZIVRA_FAKE_PRIVATE, request); }
std::vector<Bytes> Requests(uint32_t request) { return Sent(ZIVRA_FAKE_REQUEST, request); }

// A private request's answer: its record's words, and the result.
void ScriptPrivate(uint32_t request, std::vector<int32_t> words, uint32_t result = 0)
{
    // The lambda keeps its own copy of the words, so the caller's list may be a temporary. A later
    // script for the same number takes the place of this one, which the tests use to script
    // everything and then refuse one request.
    ZivraClientFakeScript(request, [words, result](uint32_t, void* p, uint32_t) {
        auto* envelope = static_cast<ZivraClientRequestPrivate*>(p);
        // Nothing is written when the request is refused or has no record. The copy is bounded by
        // the smaller of the two sizes, so two words into a 40-byte record fill its first 8 bytes
        // and leave the rest as the bridge sent it.
        if (result == 0 && envelope->record)
            std::memcpy(envelope->record, words.data(), std::min<size_t>(envelope->size, words.size() * 4));
        return result;
    });
}

void Refuse(uint32_t request)
{
    // Serves ordinary and private requests alike. The result 7 is what the tests look for at the
    // end of log lines such as "error  7".
    ZivraClientFakeScript(request, [](uint32_t, void*, uint32_t) { return 7u; });
}

using Receiver = ZDBridgeDirectTestReceiver;

// A layout machine of the test: in progress or not, it keeps (and frees) what it is handed.
class Machine : public ZDLayoutHandOver
{
public:
    explicit Machine(bool inProgress) : progress(inProgress) {}
    // Asked by the bridge while the test thread may change the answer, hence the atomic.
    bool IsInProgress() const override { return progress.load(); }
    void TakeLayout(ZDRequestResponseConferenceLayout* layout, bool changed) override
    {
        // Takes ownership, so an object that the bridge also freed would be freed twice. Both
        // lists grow together: the same index in each describes one hand-over.
        taken.emplace_back(layout);
        changes.push_back(changed);
    }
    std::atomic<bool> progress;
    std::vector<std::unique_ptr<ZDRequestResponseConferenceLayout>> taken;
    std::vector<bool> changes;
};

// The library's received shares: (URI, name) in slots 1..n, the slot shown.
struct Shares
{
    // A slot is one more than the index here, so entries[0] is share 1. Slot 0 stands for no
    // share, which is also the value when a test names none.
    std::vector<std::pair<const char*, const char*>> entries;
    uint32_t shown = 0;
};

// Scripts the read and the switch of the shares over one record and returns that record. The two
// scripts and the test share it, so a test can change the count or the shown slot midway and the
// bridge's next request sees the change.
std::shared_ptr<ZivraClientRequestWindowShares> ScriptShares(const Shares& s)
{
    auto record = std::make_shared<ZivraClientRequestWindowShares>();
    // Zeroed as a whole, so slot 0 and the slots past the last entry read as empty texts.
    std::memset(record.get(), 0, sizeof *record);
    for (size_t i = 0; i < s.entries.size(); ++i) {
        std::strcpy(record->uris[i + 1], s.entries[i].first);
        std::strcpy(record->displayNames[i + 1], s.entries[i].second);
    }
    record->count = uint32_t(s.entries.size());
    record->watched = s.shown;
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_WINDOW_SHARES, [record](uint32_t, void* p, uint32_t n) {
        // A request of another size is refused before anything is copied, so a bridge whose record
        // differs in size fails the test and its memory is not overrun.
        if (n != sizeof *record)
            return 1u;
        std::memcpy(p, record.get(), n);
        return 0u;
    });
    // A switch shows the share asked for (none past the count) and, as the library does, hands
    // the whole record back.
    ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES, [record](uint32_t, void* p, uint32_t n) {
        auto* asked = static_cast<ZivraClientRequestWindowShares*>(p);
        if (n != sizeof *record)
            return 1u;
        // Operation 1 is a switch; with another operation the shown slot stays. With two shares,
        // asking for 2 shows 2, and asking for 3 shows 0, that is none.
        if (asked->operation == 1)
            record->watched = asked->toSelect <= record->count ? asked->toSelect : 0;
        // The kept record forgets the slot asked for, so what goes back to the bridge tells the
        // share shown and not the request.
        record->toSelect = 0;
        std::memcpy(p, record.get(), n);
        return 0u;
    });
    return record;
}

// The 257-byte record that names a share in the ADD_SHARE and REMOVE_SHARE events. The text is
// copied without its terminator and the zeros behind it end it, so a URI may have 256 characters
// at most.
Bytes OwnerRecord(const char* uri)
{
    Bytes b(257, 0);
    std::memcpy(b.data(), uri, std::strlen(uri));
    return b;
}

}  // namespace

using Script = std::function<void()>;
using StatisticsCheck = std::function<void(ZDRequestResponseGetCallStatistics*)>;
// Lets the function objects travel as columns of a data table. The macro has to stand outside any
// namespace, so the two aliases are declared here and not with the helpers above.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(StatisticsCheck)

class ZDBridgeMediaTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    // The delays as they were before the first test. Each init starts again from this copy, so a
    // test may change any delay and need not put it back.
    ZDBridgeDelays saved;

private slots:
    void initTestCase()
    {
        // Set before the first bridge is made, so that nothing is read from or written to the
        // user's own folders. The home is a member and so outlasts all the tests.
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        saved = ZDGetBridgeDelays();
    }

    // Runs before each test and before each row of a table, so no row sees the scripts, records,
    // delays or settings of the one before.
    void init()
    {
        ZivraClientFakeReset();
        // Only a program name: the options given to the test program stay out of what the bridge
        // sees.
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
        ZDBridgeDelays& d = ZDGetBridgeDelays();
        // A reference, so the assignment changes the delays in force. The whole set is restored
        // first and then shortened, which also undoes what the last test raised.
        d = saved;
        d.shutdownMs = 30;
        // With no delay the reads and layout changes that follow a request come promptly. A test
        // that must keep one of them out raises its delay again at its start.
        d.getLayoutMs = d.getSelfViewMs = d.gridLayoutMs = d.preferredLayoutMs = d.layoutDelayedMs = 0;
        // The switcher is static and outlives the test that set it. The one of StartAndStop refers
        // to a local of that test, so it must be gone before another bridge runs.
        ZDZivraClientPlugIn::SetWindowSwitcher(nullptr);
        // LocalList writes this option to the settings in the shared home; removed here, it cannot
        // reach another test.
        ZDSettingsRemoveValue(QStringLiteral("general"), QStringLiteral("GroupPresentationApps"));
    }

    void cleanupTestCase() { ZDGetBridgeDelays() = saved; }

    // The label font whose resource path the bridge gives the library is in the program.
    void LabelFontIsAResource()
    {
        QFile font(QStringLiteral(":/sound/System.tqf"));
        QVERIFY(font.open(QIODevice::ReadOnly));
        const QByteArray head = font.read(4);
        // The length is given because the text holds zero bytes; without it the array would be
        // empty.
        QCOMPARE(head, QByteArray("\x00\x01\x00\x00", 4));  // a TrueType font
        QVERIFY(font.size() > 10000);
    }

    // ---- call statistics --------------------------------------------------------------------

    void Statistics_data()
    {
        // In each row the script runs before the bridge is made, "answered" says whether the
        // object comes back, and the check reads the object afterwards, answered or not. An empty
        // script or check is skipped.
        QTest::addColumn<int>("operation");
        QTest::addColumn<Script>("script");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<StatisticsCheck>("check");

        // Every figure the library has, three participants of whom the second cannot be read.
        const Script everything = [] {
            // Groups video, audio, application, all: available send, available receive, send, receive.
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO,
                          {900, 800, 11, 12, 900, 800, 21, 22, 900, 800, 31, 32, 900, 800, 41, 42});
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, {1500});
            // A maximum of -1 has to pass through unchanged and not be taken for a failure.
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, {-1});
            // A rectangle, not a size: left 10, top 20, right 650, bottom 380. The answer must say
            // 650 - 10 = 640 wide and 380 - 20 = 360 high; an offset of zero would not show
            // whether the bridge subtracts.
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, {10, 20, 650, 380});
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO, {30, 29, 28});
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES, {5});
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS, {6});
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS, {7});
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, {8});
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, {2, 3});
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS, {-12});
            // delay, packets, frames, drops; each by queue: video, video again, app, app again.
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO,
                          {100, 101, 102, 103, 200, 201, 202, 203, 300, 301, 302, 303, 400, 401, 402, 403});
            ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, {55});
            ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, [](uint32_t, void* p, uint32_t) {
                *static_cast<int32_t*>(p) = 3;
                return 0u;
            });
            ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, [](uint32_t, void* p, uint32_t n) {
                auto* r = static_cast<ZivraClientRequestParticipantStatisticsAt*>(p);
                // Participant 1 is refused, in the middle of the three, so the row shows that the
                // loop goes on after a failure.
                if (n != sizeof *r || r->index == 1)
                    return 1u;
                // The index goes into the URI and, below, into the video rate, so each
                // participant's figures can be told apart: index 2 gives p2 and 700 + 2 = 702.
                std::snprintf(r->statistics.uri, sizeof r->statistics.uri, "scip:p%u@router", r->index);
                // The name is in UTF-8, with two bytes for its second letter; read as Latin-1 it
                // would come out one character longer.
                std::strcpy(r->statistics.displayName, "J\xc3\xbcrgen");
                r->statistics.videoResolution = {0, 0, 640, 360};
                r->statistics.videoKbpsReceived = 700 + r->index;
                r->statistics.audioKbpsReceived = 40;
                r->statistics.firsSent = 1;
                r->statistics.nacksSent = 2;
                r->statistics.videoFrameRateReceived = 30;
                r->statistics.videoFrameRateDecoded = 29;
                r->statistics.videoFrameRateDisplayed = 28;
                return 0u;
            });
        };
        QTest::newRow("op 0: every figure, a participant skipped") << 0 << everything << true
            << StatisticsCheck([](ZDRequestResponseGetCallStatistics* s) {
                   QCOMPARE(s->GetStatus(), 0);  // left as it came
                   // Send is the third and receive the fourth number of each scripted group: 11
                   // and 12 for video, 21 and 22 for audio, 31 and 32 for the application, 41 and
                   // 42 for the total. The available figures are the same in all four groups, so
                   // the row does not tell which group they are read from.
                   QCOMPARE(s->videoSendKbps, 11);
                   QCOMPARE(s->audioSendKbps, 21);
                   QCOMPARE(s->applicationSendKbps, 31);
                   QCOMPARE(s->availableSendKbps, 900);
                   QCOMPARE(s->totalSendKbps, 41);
                   QCOMPARE(s->videoReceiveKbps, 12);
                   QCOMPARE(s->audioReceiveKbps, 22);
                   QCOMPARE(s->applicationReceiveKbps, 32);
                   QCOMPARE(s->availableReceiveKbps, 800);
                   QCOMPARE(s->totalReceiveKbps, 42);
                   QCOMPARE(s->sendMaximumKbps, 1500);
                   QCOMPARE(s->receiveMaximumKbps, -1);
                   QCOMPARE(s->encodeWidth, 640);
                   QCOMPARE(s->encodeHeight, 360);
                   QCOMPARE(std::vector<int>(s->frameRates, s->frameRates + 3), (std::vector<int>{30, 29, 28}));
                   QCOMPARE(s->intraFrames, 5);
                   QCOMPARE(s->firs, 6);
                   QCOMPARE(s->nacks, 7);
                   QCOMPARE(s->mediaRoundTripMs, 8);
                   QCOMPARE(s->encoderLayers[1], 3);
                   QCOMPARE(s->audioStatistic, -12);
                   // Each queue takes one number from each scripted group of four. Video takes the
                   // first (100, 200, 300, 400), application the third (102 and 402 are checked),
                   // and the two retransmit queues the second and fourth, here with delay and
                   // packets only.
                   QCOMPARE(s->videoNormalQueue.delay, 100);
                   QCOMPARE(s->videoNormalQueue.packets, 200);
                   QCOMPARE(s->videoNormalQueue.frames, 300);
                   QCOMPARE(s->videoNormalQueue.drops, 400);
                   QCOMPARE(s->applicationNormalQueue.delay, 102);
                   QCOMPARE(s->applicationNormalQueue.drops, 402);
                   QCOMPARE(s->videoRetransmitDelay, 101);
                   QCOMPARE(s->videoRetransmitPackets, 201);
                   QCOMPARE(s->applicationRetransmitDelay, 103);
                   QCOMPARE(s->applicationRetransmitPackets, 203);
                   QCOMPARE(s->cpuUtilisation, 55);
                   // The refused participant leaves no empty entry. The position in the list and
                   // the participant's index therefore part company: position 1 holds index 2.
                   QCOMPARE(s->participants.size(), 2);
                   QCOMPARE(s->participants[0]->index, 0);
                   QCOMPARE(s->participants[1]->index, 2);
                   QCOMPARE(s->participants[1]->uri, QStringLiteral("scip:p2@router"));
                   QCOMPARE(s->participants[1]->displayName, QStringLiteral("J\u00fcrgen"));
                   QCOMPARE(s->participants[1]->videoWidth, 640);
                   QCOMPARE(s->participants[1]->videoHeight, 360);
                   QCOMPARE(s->participants[1]->videoReceiveKbps, 702);
                   QCOMPARE(s->participants[1]->frameRateRendered, 28);
                   QVERIFY(LoggedLines(1).contains(QStringLiteral("ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT return error")));
                   // Fourteen requests and one per participant.
                   QCOMPARE(int(Requests(ZIVRA_CLIENT_REQUEST_PRIVATE).size()), 13);
                   // The number of participants is asked once, and each of the three is asked for,
                   // the refused one included.
                   QCOMPARE(int(Requests(ZIVRA_CLIENT_REQUEST_GET_NUM_PARTICIPANTS).size()), 1);
                   QCOMPARE(int(Requests(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT).size()), 3);
               });
        QTest::newRow("op 0: only the round trip refused") << 0
            << Script([everything] {
                   everything();
                   Refuse(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT);
               })
            << true << StatisticsCheck([](ZDRequestResponseGetCallStatistics* s) {
                   // Statistics() puts 77 there before it sends the object. A refused figure
                   // leaves its field alone, and the figures asked after it still arrive, so one
                   // failure does not cost the whole answer.
                   QCOMPARE(s->mediaRoundTripMs, 77);  // as the window left it
                   QCOMPARE(s->nacks, 7);
                   QCOMPARE(s->cpuUtilisation, 55);
                   // The whole list is compared, so a further error would fail the row. The order
                   // shows that the round trip is asked before the participants.
                   QCOMPARE(LoggedLines(1), QStringList({"ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT return error",
                                                         "ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT return error"}));
               });
        QTest::newRow("op 0: a participant's texts without NUL") << 0
            << Script([everything] {
                   everything();
                   // Replaces the count of 3 that the common script sets, so a single participant
                   // is read.
                   ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, [](uint32_t, void* p, uint32_t) {
                       *static_cast<int32_t*>(p) = 1;
                       return 0u;
                   });
                   ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, [](uint32_t, void* p, uint32_t n) {
                       // The first 8 bytes stay as the bridge sent them, and everything after
                       // them, terminators included, becomes 'x'.
                       std::memset(static_cast<char*>(p) + 8, 'x', n - 8);  // texts and figures alike
                       return 0u;
                   });
               })
            << true << StatisticsCheck([](ZDRequestResponseGetCallStatistics* s) {
                   QCOMPARE(s->participants.size(), 1);
                   // Each text stops at the size of its own field, 257 for the URI and 128 for the
                   // name, and does not run on into the next.
                   QCOMPARE(s->participants[0]->uri, QString(257, QLatin1Char('x')));
                   QCOMPARE(s->participants[0]->displayName, QString(128, QLatin1Char('x')));
                   // The letter 'x' is 0x78, so a four-byte figure filled with it reads
                   // 0x78787878.
                   QCOMPARE(s->participants[0]->frameRateRendered, 0x78787878);
               });
        QTest::newRow("op 0: bandwidth refused, no answer") << 0
            << Script([] { Refuse(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO); }) << false
            << StatisticsCheck([](ZDRequestResponseGetCallStatistics* s) {
                   // Unlike the round trip, a refused bandwidth ends the whole request: one error
                   // line, no figure filled in, and no answer.
                   QCOMPARE(LoggedLines(1), QStringList{"ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO return error"});
                   QCOMPARE(s->videoSendKbps, 0);
               });
        QTest::newRow("op 1: server address") << 1
            << Script([] {
                   ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, [](uint32_t, void* p, uint32_t) {
                       auto* e = static_cast<ZivraClientRequestPrivate*>(p);
                       // The record must be the full 257-byte address field; another size is
                       // refused and the row fails for want of an answer.
                       if (e->size != 257)
                           return 1u;
                       std::strcpy(static_cast<char*>(e->record), "198.51.100.7");
                       return 0u;
                   });
               })
            << true << StatisticsCheck([](ZDRequestResponseGetCallStatistics* s) {
                   QCOMPARE(s->server, QStringLiteral("198.51.100.7"));
                   QCOMPARE(s->GetStatus(), 0);
               });
        QTest::newRow("op 1: refused, no answer") << 1 << Script([] { Refuse(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP); })
            << false << StatisticsCheck();
        QTest::newRow("op 2: receive maximum -1, no answer") << 2 << Script() << false
            << StatisticsCheck([](ZDRequestResponseGetCallStatistics*) {
                   const auto sent = Privates(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS);
                   QCOMPARE(sent.size(), size_t(1));
                   // The -1 comes from receiveMaximumKbps, set in Statistics(), and crosses as a
                   // plain 32-bit word. The cast turns the unsigned word back into the signed
                   // value.
                   QCOMPARE(int32_t(WordOf(sent[0], 0)), -1);
                   QVERIFY(Privates(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS).empty());
               });
        QTest::newRow("op 3: send maximum, no answer") << 3 << Script() << false
            << StatisticsCheck([](ZDRequestResponseGetCallStatistics*) {
                   const auto sent = Privates(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS);
                   QCOMPARE(sent.size(), size_t(1));
                   // The 2048 comes from sendMaximumKbps of the same object. Operations 2 and 3
                   // each read their own field, so the -1 in the other one must not appear here.
                   QCOMPARE(WordOf(sent[0], 0), 2048u);
               });
        QTest::newRow("op 4: on") << 4 << Script() << true << StatisticsCheck([](ZDRequestResponseGetCallStatistics* s) {
            QCOMPARE(s->GetStatus(), 1);
            // A list with one empty record, which is not the same as an empty list: the request
            // went out once and carried nothing.
            QCOMPARE(Privates(ZIVRA_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE), std::vector<Bytes>{Bytes()});
        });
        QTest::newRow("op 5: off refused") << 5 << Script([] { Refuse(ZIVRA_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE); }) << true
            << StatisticsCheck([](ZDRequestResponseGetCallStatistics* s) {
                   // A refused switch is still answered, with status 2 and reason 2, whereas a
                   // refused bandwidth or address request is not answered at all.
                   QCOMPARE(s->GetStatus(), 2);
                   QCOMPARE(s->GetReason(), 2);
                   QCOMPARE(LoggedLines(1), QStringList{"StartOrStopStatistics return error"});
               });
        // The numbers on either side of the known operations 0 to 5. Neither may ask the library
        // for anything.
        for (int op : {6, -1})
            QTest::newRow(qPrintable(QStringLiteral("op %1: nothing").arg(op))) << op << Script() << false
                << StatisticsCheck([](ZDRequestResponseGetCallStatistics*) { QVERIFY(Requests(ZIVRA_CLIENT_REQUEST_PRIVATE).empty()); });
    }

    // The object is answered at most once, as the same pointer; one its sender marked kept is
    // never freed by the bridge (the sanitizer build sees a double free else).
    void Statistics()
    {
        QFETCH(int, operation);
        QFETCH(Script, script);
        QFETCH(bool, answered);
        QFETCH(StatisticsCheck, check);
        if (script)
            script();
        // The test owns the object throughout. It is marked as kept below, so the bridge may
        // answer with it but must not free it.
        auto request = std::make_unique<ZDRequestResponseGetCallStatistics>(operation);
        QVERIFY(!request->IsKeptBySender());
        request->SetKeptBySender(true);
        // These three give the rows something to look for: 77 shows a field left untouched, -1 and
        // 2048 are the caps that operations 2 and 3 send.
        request->mediaRoundTripMs = 77;
        request->receiveMaximumKbps = -1;
        request->sendMaximumKbps = 2048;
        {
            // The bridge and the receiver end with this block, before the request is freed, so
            // neither can hold a pointer to a dead object.
            ZDZivraClientPlugIn bridge;
            Receiver gui(&bridge);
            gui.Request(request.get());
            QCOMPARE(gui.Answers().size(), size_t(answered ? 1 : 0));
            if (answered)
                QCOMPARE(gui.Answers()[0], static_cast<ZDRequestResponse*>(request.get()));
            // Also run for rows without an answer: the object is still the test's own and shows
            // what the bridge did or did not fill in.
            if (check)
                check(request.get());
        }
    }

    // A request the bridge does not answer is the bridge's to free (its sender keeps no pointer):
    // the caps (two quick changes apply their own values), a refused figure or address request,
    // an unknown operation. Nothing is answered, nothing leaks (the sanitizer build).
    void UnansweredRequestsAreFreed()
    {
        Refuse(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO);
        Refuse(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        // A QPointer turns null when its object is destroyed, so the test can see that a request
        // was freed without touching freed memory.
        QList<QPointer<ZDRequestResponse>> sent;
        const QList<QPair<int, int>> requests{{ZD_CALL_STATISTICS_SET_SEND_MAXIMUM, 200},
                                             {ZD_CALL_STATISTICS_SET_SEND_MAXIMUM, 100},
                                             {ZD_CALL_STATISTICS_GET, 0},
                                             {ZD_CALL_STATISTICS_GET_SERVER_ADDRESS, 0},
                                             {6, 0}};
        // Sent one after another with no wait between them, so the two caps, 200 and 100, can both
        // be pending at once. None is marked as kept, so all five are the bridge's to free.
        for (const auto& [operation, kbps] : requests) {
            auto* request = new ZDRequestResponseGetCallStatistics(operation);
            request->sendMaximumKbps = kbps;
            sent << request;
            QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
        }
        // Without this wait the pointers could be read before the bridge has come to the requests.
        gui.Settle();
        for (const auto& request : std::as_const(sent))
            QVERIFY(request.isNull());
        QVERIFY(gui.Answers().empty());
        const auto applied = Privates(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS);
        // Two records, 200 and then 100. Had the bridge merged the changes, or read the value
        // later from a shared place, there would be one record, or 100 twice.
        QCOMPARE(applied.size(), size_t(2));
        QCOMPARE(WordOf(applied[0], 0), 200u);
        QCOMPARE(WordOf(applied[1], 0), 100u);
    }

    // ---- devices ------------------------------------------------------------------------------

    // Volume, mute and restart requests: the record each kind sends, never an answer.
    void VolumeAndMute_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("sentKind");  // ZIVRA_FAKE_EVENT or ZIVRA_FAKE_REQUEST, -1 nothing
        QTest::addColumn<uint32_t>("number");
        QTest::addColumn<Bytes>("bytes");
        QTest::newRow("speaker volume") << 1 << 70 << int(ZIVRA_FAKE_REQUEST) << uint32_t(ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT) << Bytes{70, 0, 0, 0};
        // A volume crosses as a 32-bit word and is not cut to 100: 300 is 1 * 256 + 44, so the
        // bytes are 44, 1, 0, 0. In this request kind 1 is the speaker and kind 2 the microphone.
        QTest::newRow("microphone volume") << 2 << 300 << int(ZIVRA_FAKE_REQUEST) << uint32_t(ZIVRA_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN) << Bytes{44, 1, 0, 0};
        QTest::newRow("speaker mute") << 3 << 1 << int(ZIVRA_FAKE_EVENT) << uint32_t(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_OUT) << Bytes{1};
        // A mute crosses as a single byte. The value 256 has a zero low byte and must give 0, so a
        // non-zero value is not by itself a mute.
        QTest::newRow("microphone mute, 256 is not muted") << 4 << 256 << int(ZIVRA_FAKE_EVENT) << uint32_t(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_IN) << Bytes{0};
        QTest::newRow("camera privacy") << 5 << 1 << int(ZIVRA_FAKE_EVENT) << uint32_t(ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO) << Bytes{1};
        // This event carries no record at all, hence the empty bytes; the value -1 goes nowhere.
        QTest::newRow("speaker manager restart") << 8 << -1 << int(ZIVRA_FAKE_EVENT)
            << uint32_t(ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER) << Bytes{};
        QTest::newRow("server audio mute kind: nothing") << 6 << 1 << -1 << 0u << Bytes{};
        QTest::newRow("server video mute kind: nothing") << 7 << 1 << -1 << 0u << Bytes{};
    }
    void VolumeAndMute()
    {
        QFETCH(int, kind);
        QFETCH(int, value);
        QFETCH(int, sentKind);
        QFETCH(uint32_t, number);
        QFETCH(Bytes, bytes);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        // Lets the bridge finish what it asks for at its start, so that the mark below lies after
        // all of it.
        gui.Settle();
        const size_t mark = ZivraClientFakeRecords().size();  // after the start's own requests
        gui.Request(new ZDRequestResponseSetVolumeOrMute(kind, value));
        QVERIFY(gui.Answers().empty());
        std::vector<ZivraClientFakeRecord> sent;
        // One copy of the records, so that both iterators below belong to the same container.
        const auto all = ZivraClientFakeRecords();
        // Keeps events and ordinary requests and drops the rest, such as log lines, which would
        // upset the count of one.
        for (const auto& r : std::vector<ZivraClientFakeRecord>(all.begin() + long(mark), all.end()))
            if (r.kind == ZIVRA_FAKE_EVENT || r.kind == ZIVRA_FAKE_REQUEST)
                sent.push_back(r);
        if (sentKind < 0) {
            QVERIFY(sent.empty());
            return;
        }
        // Exactly one, so a kind that sent its record twice, or sent a second one beside it, fails
        // as well.
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].kind, sentKind);
        QCOMPARE(sent[0].number, number);
        QCOMPARE(sent[0].bytes, bytes);
    }

    void LevelQueries_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("value");
        // Here kind 1 is the microphone and kind 2 the speaker, the other way round from the
        // request that sets a volume. The values 61 and 62 differ so that a mix-up shows.
        QTest::newRow("microphone volume") << 1 << false << 0 << 0 << 61;
        QTest::newRow("speaker volume") << 2 << false << 0 << 0 << 62;
        QTest::newRow("microphone level") << 3 << false << 0 << 0 << -40;
        QTest::newRow("speaker level") << 4 << false << 0 << 0 << -20;
        // The script writes -20 even when it refuses, so the -1 shows that the bridge goes by the
        // result and does not take what stands in the record.
        QTest::newRow("speaker level refused") << 4 << true << 2 << 10 << -1;
        QTest::newRow("kind 0") << 0 << false << 2 << 10 << -1;
        QTest::newRow("kind 5") << 5 << false << 2 << 10 << -1;
    }
    void LevelQueries()
    {
        QFETCH(int, kind);
        QFETCH(bool, refuse);
        QFETCH(int, status);
        QFETCH(int, reason);
        QFETCH(int, value);
        // Makes a script that answers with one number. The number is written in either case, and
        // only the result says whether it counts.
        auto word = [refuse](int32_t v) {
            return [v, refuse](uint32_t, void* p, uint32_t) {
                *static_cast<int32_t*>(p) = v;
                return refuse ? 1u : 0u;
            };
        };
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, word(61));
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, word(62));
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_AUDIO_ENERGY_INFO, [refuse](uint32_t, void* p, uint32_t) {
            auto* e = static_cast<ZivraClientRequestAudioEnergyInfo*>(p);
            e->speakerEnergy = -20;
            e->microphoneEnergy = -40;
            return refuse ? 1u : 0u;
        });
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(new ZDRequestResponseQueryMicVolumeGain(kind));
        const auto answers = gui.Of<ZDRequestResponseQueryMicVolumeGain>(ZD_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN);
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->GetStatus(), status);
        QCOMPARE(answers[0]->GetReason(), reason);
        QCOMPARE(answers[0]->value, value);
        // A refused request and an unknown kind give the same status, reason and log text; only
        // the kind at the end of the line differs.
        if (status == 2)
            QCOMPARE(LoggedLines(1), QStringList{QStringLiteral("ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO returned error for  %1").arg(kind)});
    }

    // The preview event carries the mode; the mode in force comes back a moment later on a new
    // object (also after a null request), and nothing when the library cannot say.
    void SelfView()
    {
        // The script refers to these two variables, so the test can change the library's answer
        // between requests. They are declared before the bridge and so outlive it.
        uint32_t mode = 2;
        bool refuse = false;
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_PREVIEW_MODE, [&](uint32_t, void* p, uint32_t n) {
            if (n != 8)
                return 1u;
            static_cast<ZivraClientRequestPreviewMode*>(p)->mode = mode;
            return refuse ? 1u : 0u;
        });
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(new ZDRequestResponsePreviewMode(1));
        // Eight bytes: the mode asked for, 1, as the first word, and a zero second word.
        QCOMPARE(Events(ZIVRA_CLIENT_IN_EVENT_PREVIEW), (std::vector<Bytes>{{1, 0, 0, 0, 0, 0, 0, 0}}));
        QTRY_COMPARE(gui.Answers().size(), size_t(1));
        auto* answer = static_cast<ZDRequestResponsePreviewMode*>(gui.Answers()[0]);
        // The library says 2 although 1 was asked for. The answer must tell the mode in force and
        // not echo the request.
        QCOMPARE(answer->previewMode, 2);
        QCOMPARE(answer->option, 0);
        QCOMPARE(answer->GetStatus(), 1);
        mode = 3;  // a window of its own: the call window shows it as off
        gui.OnBridge([&bridge] { bridge.SetPreviewMode(nullptr); });
        QTRY_COMPARE(gui.Answers().size(), size_t(2));
        // The library's 3 is told as 0; modes such as the 2 above pass through.
        QCOMPARE(static_cast<ZDRequestResponsePreviewMode*>(gui.Answers()[1])->previewMode, 0);
        refuse = true;
        gui.Request(new ZDRequestResponsePreviewMode(0));
        // Waits until the third read has been made. Only then does the unchanged number of answers
        // mean that the bridge stayed silent, and not that the read was still to come.
        QTRY_COMPARE(int(Requests(ZIVRA_CLIENT_REQUEST_GET_PREVIEW_MODE).size()), 3);
        gui.Settle();
        QCOMPARE(gui.Answers().size(), size_t(2));
    }

    void EchoAdvice_data()
    {
        QTest::addColumn<int>("microphone");
        QTest::addColumn<bool>("configuration");  // the record can be read
        QTest::addColumn<uint8_t>("advice");      // the library's answer byte
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("client");
        QTest::addColumn<bool>("os");
        // Microphone 2 is the one whose flag the script sets, so the "os" column is true in this
        // row alone.
        QTest::newRow("microphone cancelling echo itself") << 2 << true << uint8_t(0) << 0 << true << true;
        // The library's byte says "not recommended", so its sense is reversed: 1 gives a client
        // setting of false and 0 gives true.
        QTest::newRow("advised against our canceller") << 1 << true << uint8_t(1) << 0 << false << false;
        QTest::newRow("no microphone (-1): nothing read before the array") << -1 << true << uint8_t(0) << 0 << true << false;
        // The script sets the byte right behind the array to 1. Reading one place too far would
        // make "os" true here.
        QTest::newRow("index 30: nothing read past the array") << 30 << true << uint8_t(0) << 0 << true << false;
        QTest::newRow("configuration unreadable") << 2 << false << uint8_t(0) << 2 << false << false;
    }
    void EchoAdvice()
    {
        QFETCH(int, microphone);
        QFETCH(bool, configuration);
        QFETCH(uint8_t, advice);
        QFETCH(int, status);
        QFETCH(bool, client);
        QFETCH(bool, os);
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, [configuration](uint32_t, void* p, uint32_t n) {
            if (!configuration || n != sizeof(ZivraClientRequestConfiguration))
                return 1u;
            auto* r = static_cast<ZivraClientRequestConfiguration*>(p);
            r->microphoneVoiceProcessing[2] = 1;
            r->unused1[0] = 1;  // the byte after the array: never an answer
            r->microphoneCount = 3;
            return 0u;
        });
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, [advice](uint32_t, void* p, uint32_t) {
            static_cast<ZivraClientRequestEchoRecommendation*>(p)->notRecommended = advice;
            return 0u;
        });
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* request = new ZDRequestResponseEchoCancellation;
        request->microphoneIndex = microphone;
        request->speakerIndex = 4;
        gui.Request(request);
        QCOMPARE(gui.Answers().size(), size_t(1));
        auto* answer = static_cast<ZDRequestResponseEchoCancellation*>(gui.Answers()[0]);
        QCOMPARE(answer->GetStatus(), status);
        QCOMPARE(answer->clientSetting, client);
        QCOMPARE(answer->osSetting, os);
        // With a readable configuration the library is asked once, the speaker's word first and
        // the microphone's second. The index goes out as it came, -1 and 30 included; only the
        // look into the array is held to its range.
        if (configuration) {
            const auto sent = Requests(ZIVRA_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION);
            QCOMPARE(sent.size(), size_t(1));
            QCOMPARE(WordOf(sent[0], 0), 4u);
            QCOMPARE(int32_t(WordOf(sent[0], 4)), microphone);
        } else {
            // Without the configuration the answer still comes, with status 2 and both settings
            // false, and the reason goes to the log at level 2.
            QVERIFY(LoggedLines(2).contains(QStringLiteral("Error ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CONFIGURATION_EX  ")));
        }
    }

    // The echo report's two bytes, the camera set-up dialog and the active talkers.
    void EchoGainSetupAndTalkers()
    {
        ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, [](uint32_t, void* p, uint32_t) {
            auto* e = static_cast<ZivraClientRequestPrivate*>(p);
            if (e->size != 40)
                return 1u;
            // The two bytes the bridge reads from the 40-byte report, 12 for voice processing and
            // 14 for the canceller. They differ, so exchanging them would fail the checks below.
            static_cast<uint8_t*>(e->record)[12] = 1;
            static_cast<uint8_t*>(e->record)[14] = 0;
            return 0u;
        });
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, [](uint32_t, void* p, uint32_t n) {
            if (n != kZDActiveUsersSize)
                return 1u;
            auto* u = static_cast<ZivraClientRequestAudioActiveUsers*>(p);
            // Ann and Cy get a name but no value, and the entry between them gets both. Only that
            // one may be listed, so a gap before it must not end the list.
            std::strcpy(u->users[0].name, "Ann");
            std::memset(u->users[1].name, 'B', sizeof u->users[1].name);  // no NUL in its field
            u->users[1].value = 250;
            std::strcpy(u->users[2].name, "Cy");
            return 0u;
        });
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(new ZDRequestResponseGetEchoAndGainInfo);
        gui.Request(new ZDRequestResponseDeviceSetup(0));
        // Device 0 opens the camera's set-up. Device 1 is unknown and leaves a log line, which is
        // why a single camera request is counted below.
        gui.Request(new ZDRequestResponseDeviceSetup(1));
        gui.Request(new ZDRequestResponseActiveUserAudio);
        // So the echo report is answer 0 and the talkers are answer 1, although two set-up
        // requests were sent between them.
        QCOMPARE(gui.Answers().size(), size_t(2));  // the set-up dialog answers nothing
        auto* echo = static_cast<ZDRequestResponseGetEchoAndGainInfo*>(gui.Answers()[0]);
        QCOMPARE(echo->GetStatus(), 1);
        QVERIFY(echo->voiceProcessingOn);
        QVERIFY(!echo->echoCancellerOn);
        QCOMPARE(Requests(ZIVRA_CLIENT_REQUEST_SETUP_CAMERA).size(), size_t(1));
        QVERIFY(LoggedLines(2).contains(QStringLiteral("Error - unknown device ")));
        auto* talkers = static_cast<ZDRequestResponseActiveUserAudio*>(gui.Answers()[1]);
        QCOMPARE(talkers->GetStatus(), 1);
        QCOMPARE(talkers->activeUsers.size(), 1);
        QCOMPARE(talkers->activeUsers[0].first, QString(257, QLatin1Char('B')));
        QCOMPARE(talkers->activeUsers[0].second, 250);

        // Scripts may change while the bridge lives, and the next request meets the new one. Both
        // requests are now refused, and both must still be answered, with status 2.
        Refuse(ZIVRA_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS);
        Refuse(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION);
        gui.Request(new ZDRequestResponseActiveUserAudio);
        gui.Request(new ZDRequestResponseGetEchoAndGainInfo);
        QCOMPARE(gui.Answers().size(), size_t(4));
        QCOMPARE(gui.Answers()[2]->GetStatus(), 2);
        QCOMPARE(gui.Answers()[3]->GetStatus(), 2);
        QVERIFY(LoggedLines(1).contains(QStringLiteral("ZIVRA_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS error  7")));
    }

    // ---- layout -------------------------------------------------------------------------------

    // The record each subfunction sends (the library reports the preferred layout with 6
    // participants), and the read queued after every change, also a refused one.
    void LayoutChange_data()
    {
        QTest::addColumn<int>("subfunction");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<std::vector<int32_t>>("record");
        QTest::addColumn<int>("choice");
        // The record is five words: the preferred flag, the number of participants drawn, and
        // three that stay the same in all rows. The flag follows the subfunction and the 6 comes
        // from the library. The last column is the choice the bridge remembers: 2 preferred, 1
        // grid, 0 none.
        QTest::newRow("preferred") << 0 << 0 << false << std::vector<int32_t>{1, 6, 16, 16, 1} << 2;
        QTest::newRow("grid") << 1 << 0 << false << std::vector<int32_t>{0, 6, 16, 16, 1} << 1;
        // Subfunctions 2 and 3 change the number only. The flag of 1 is the one the library
        // reported, and the user's choice stays unset.
        QTest::newRow("nine keeps the flag") << 3 << 0 << false << std::vector<int32_t>{1, 9, 16, 16, 1} << 0;
        QTest::newRow("limit 4 keeps the flag") << 2 << 4 << false << std::vector<int32_t>{1, 4, 16, 16, 1} << 0;
        // When the layout cannot be read the change is sent all the same, with 9 in place of the
        // library's 6.
        QTest::newRow("preferred, library's layout unknown") << 0 << 0 << true << std::vector<int32_t>{1, 9, 16, 16, 1} << 2;
    }
    void LayoutChange()
    {
        QFETCH(int, subfunction);
        QFETCH(int, value);
        QFETCH(bool, readFails);
        QFETCH(std::vector<int32_t>, record);
        QFETCH(int, choice);
        // The same script serves the read before the change, which supplies flag and number, and
        // the read queued after it. In the failing row both are refused.
        ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, {1, 6}, readFails ? 1 : 0);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* request = new ZDRequestResponseConferenceLayout(subfunction);
        request->value = value;
        gui.Request(request);
        const auto sent = Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT);
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].size(), size_t(20));
        std::vector<int32_t> words(5);
        std::memcpy(words.data(), sent[0].data(), 20);
        QCOMPARE(words, record);
        QCOMPARE(bridge.GetLayoutChoice(), choice);
        // The change itself answers nothing; the read after it reaches the GUI.
        QTRY_COMPARE(gui.Answers().size(), size_t(1));
        auto* read = static_cast<ZDRequestResponseConferenceLayout*>(gui.Answers()[0]);
        QCOMPARE(read->subfunction, 4);
        // A failed read is still told to the GUI, with status 2; its number and flag then mean
        // nothing and are not checked.
        QCOMPARE(read->GetStatus(), readFails ? 2 : 1);
        if (!readFails) {
            QCOMPARE(read->value, 6);
            QVERIFY(read->flag);
        }
    }

    // A read answers at once on the request and again a moment later on a new object; the
    // user's grid choice holds the layout against the shares until the conference ends.
    void LayoutReadAndChoice()
    {
        // Flag 0 and 8 participants, unlike the other layout tests, so that a value carried over
        // from a default would show.
        ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, {0, 8});
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* read = new ZDRequestResponseConferenceLayout(4);
        gui.Request(read);
        // Not a count of one: with no delay the second answer may already be there.
        QVERIFY(!gui.Answers().empty());
        QCOMPARE(gui.Answers()[0], static_cast<ZDRequestResponse*>(read));
        QCOMPARE(read->value, 8);
        QVERIFY(!read->flag);
        QTRY_COMPARE(gui.Answers().size(), size_t(2));
        // A second object is needed because the first is the receiver's once it has been answered.
        QVERIFY(gui.Answers()[1] != read);

        gui.Request(new ZDRequestResponseConferenceLayout(1));  // the user's grid
        QTRY_COMPARE(gui.Answers().size(), size_t(3));
        gui.OnBridge([&bridge] { bridge.OnSetPreferredLayoutIfRequired(); });
        // The one record is the user's own grid change. The shares' call for the preferred layout
        // sent nothing, because the choice stands against it.
        QCOMPARE(Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT).size(), size_t(1));
        QVERIFY(LoggedLines(4).contains(QStringLiteral("User specified grid")));
        gui.OnBridge([&bridge] { bridge.SwitchToUi(ZDPendingRequestsDefs::DoConferenceEnded, nullptr, 0); });
        // The end of the conference sets the choice back to 0, and the same call then does send
        // its record, with the preferred flag on.
        QCOMPARE(bridge.GetLayoutChoice(), 0);
        gui.OnBridge([&bridge] { bridge.OnSetPreferredLayoutIfRequired(); });
        const auto sent = Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT);
        QCOMPARE(sent.size(), size_t(2));
        QCOMPARE(WordOf(sent[1], 0), 1u);
        // The preferred choice holds against the grid the same way.
        gui.Request(new ZDRequestResponseConferenceLayout(0));
        gui.OnBridge([&bridge] { bridge.OnSetGridLayoutIfRequired(); });
        // Three in all: the grid, the shares' preferred layout, and the user's preferred choice.
        // The call for the grid adds none.
        QCOMPARE(Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT).size(), size_t(3));
    }

    // While a machine's hand-shake runs it gets its own copy of each layout, the caller keeps
    // and frees its object: every object is freed once (the sanitizer build sees a double free,
    // a use after free or a leak).
    void LayoutHandOver()
    {
        ZDGetBridgeDelays().layoutDelayedMs = 600000;  // the read's second answer stays out of this test
        ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, {1, 5});
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        QSignalSpy got(&bridge, &ZDZivraClientPlugIn::FeccGotLayout);
        QSignalSpy set(&bridge, &ZDZivraClientPlugIn::FeccSetLayout);
        // Shared pointers, so the test can still read what the machines took while the bridge
        // holds them too. Both begin with a hand-shake running.
        auto fecc = QSharedPointer<Machine>::create(true);
        auto lecture = QSharedPointer<Machine>::create(true);
        // Set on the bridge's own thread, like the other direct calls here, so that they cannot
        // cross a request being handled.
        gui.OnBridge([&] { bridge.SetLayoutMachines(fecc, lecture); });

        // A change from the GUI: both machines get a copy, the handler frees the request.
        gui.Request(new ZDRequestResponseConferenceLayout(1));
        // The read queued after it goes to the camera-control machine, not to the GUI.
        QTRY_COMPARE(got.count(), 1);
        QCOMPARE(set.count(), 1);
        // The camera-control machine has the change and the read queued after it; the lecture
        // machine has the change only.
        QCOMPARE(fecc->taken.size(), size_t(2));
        QCOMPARE(lecture->taken.size(), size_t(1));
        QVERIFY(fecc->changes[0] && lecture->changes[0]);
        QCOMPARE(fecc->taken[0]->subfunction, 1);
        QCOMPARE(fecc->taken[0]->GetStatus(), 1);
        QVERIFY(!fecc->changes[1]);
        QCOMPARE(fecc->taken[1]->value, 5);
        // While the camera-control machine is busy its signals stand in for the answers, so
        // neither the change nor the read reaches the GUI.
        QVERIFY(gui.Answers().empty());

        // The shares' own changes, whose callers free their object after the call.
        gui.OnBridge([&bridge] { bridge.OnSetGridLayoutIfRequired(); });
        QCOMPARE(lecture->taken.size(), size_t(2));
        QTRY_COMPARE(got.count(), 2);

        // Camera control done: a read keeps its lecture copy and reaches the GUI.
        fecc->progress = false;
        auto* read = new ZDRequestResponseConferenceLayout(4);
        gui.Request(read);
        QCOMPARE(lecture->taken.size(), size_t(3));
        QVERIFY(!lecture->changes[2]);
        // The original goes to the GUI, so the machine must hold a copy. With one object in both
        // places it would be freed twice.
        QVERIFY(lecture->taken[2].get() != read);
        const auto seen = gui.Answers();
        QVERIFY(std::find(seen.begin(), seen.end(), read) != seen.end());
        // A machine's own change with an object it frees itself.
        ZDRequestResponseConferenceLayout own(2);
        // On the stack, so a bridge that freed it or kept the pointer would be caught by the
        // sanitizer build.
        own.value = 1;
        gui.OnBridge([&] {
            // Raised on the bridge's thread just before the call, so that the read this change
            // queues already has the long delay.
            ZDGetBridgeDelays().getLayoutMs = 600000;  // its read after stays out of this test
            bridge.SetConferenceLayout(&own);
        });
        QCOMPARE(lecture->taken.size(), size_t(4));
        QCOMPARE(lecture->taken[3]->value, 1);
        // The machines leave the bridge before it is destroyed, and the test's own pointers free
        // them at the end.
        gui.OnBridge([&] { bridge.SetLayoutMachines({}, {}); });
    }

    // The bridge's own machines: a camera-control request makes a machine that, while its
    // hand-shake runs, holds the layout read or changed last in its hand-over slot (nothing of it
    // reaches the GUI); closing the pad before the pin came ends the hand-shake;
    // lecture mode keeps the layout in force, limits the drawn participants while listening and
    // puts the limit and the preferred flag back when it stops. Each object is freed once (ASan).
    void BridgeMachinesTakeTheLayouts()
    {
        using namespace ZDRequestResponseLectureDefs;
        ZDGetBridgeDelays().getLayoutMs = ZDGetBridgeDelays().layoutDelayedMs = 600000;  // no later reads here
        ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, {1, 5});
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* control = new ZDRequestResponseAttendeeFeccControl(1);
        control->attendeeUri = QStringLiteral("scip:bob@r");
        gui.Request(control);
        QSharedPointer<ZDFeccFsm> fecc;
        gui.OnBridge([&] { fecc = bridge.CurrentFeccFsm(); });
        QVERIFY(fecc && fecc->IsInProgress());
        // Looks into the slot afresh at each call, because a newer layout takes the place of the
        // older one. It gives null when the slot is empty or holds another kind of answer.
        auto handed = [&fecc] { return dynamic_cast<const ZDRequestResponseConferenceLayout*>(fecc->LatestResponse()); };
        gui.Request(new ZDRequestResponseConferenceLayout(4));
        QVERIFY(handed());
        QCOMPARE(handed()->value, 5);
        QVERIFY(handed()->flag && handed()->subfunction == 4);
        auto* limit = new ZDRequestResponseConferenceLayout(2);
        limit->value = 3;
        gui.Request(limit);
        // The slot now holds the change with its limit of 3 and no longer the read with its 5: one
        // place, the latest wins.
        QCOMPARE(handed()->value, 3);
        QCOMPARE(handed()->subfunction, 2);
        QVERIFY(gui.Of<ZDRequestResponseConferenceLayout>(ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT).empty());
        // The pad closes before the pin came (an empty request): the hand-shake ends with an
        // answer of status 2, and reads reach the GUI again.
        gui.Request(new ZDRequestResponseAttendeeFeccControl(0));
        QVERIFY(!fecc->IsInProgress());
        const auto answers = gui.Of<ZDRequestResponseAttendeeFeccControl>(ZD_REQUEST_TYPE_ATTENDEE_FECC_CONTROL);
        // One answer in all: the opening request got none by itself, and the closing one ends the
        // hand-shake that was still waiting.
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->GetStatus(), 2);
        gui.Request(new ZDRequestResponseConferenceLayout(4));
        QCOMPARE(gui.Of<ZDRequestResponseConferenceLayout>(ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT).size(), size_t(1));

        // Listening: the layout read (also to the GUI) is kept, one participant drawn.
        const size_t before = Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT).size();
        int32_t stage = 0;
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &stage, sizeof stage);
        gui.Settle();
        QSharedPointer<ZDLectureModeState> lecture;
        gui.OnBridge([&] { lecture = bridge.CurrentLectureModeState(); });
        QVERIFY(lecture);
        QCOMPARE(lecture->CurrentState(), ZDLectureModeState::InLectureNoPresenter);
        // No hand-shake is running, yet there are settings to restore: the limit of 5 and the
        // preferred flag that the scripted library reported.
        QVERIFY(!lecture->IsInProgress() && lecture->HasRestoreSettings());
        QCOMPARE(lecture->RestoreLimit(), 5);
        QVERIFY(lecture->RestorePreferred());
        QCOMPARE(gui.Of<ZDRequestResponseConferenceLayout>(ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT).size(), size_t(2));
        auto sent = Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT);
        QCOMPARE(sent.size(), before + 1);
        QCOMPARE(WordOf(sent.back(), 0), 1u);
        // The flag stays 1 and only the number of participants drawn falls from 5 to 1.
        QCOMPARE(WordOf(sent.back(), 4), 1u);
        // Listening again changes nothing; the stop restores limit and flag.
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &stage, sizeof stage);
        gui.Settle();
        QCOMPARE(Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT).size(), before + 1);
        stage = 10;
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &stage, sizeof stage);
        gui.Settle();
        QCOMPARE(lecture->CurrentState(), ZDLectureModeState::NonLecture);
        sent = Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT);
        // Stage 10 stops lecture mode with two records: the first, at before + 1, brings the limit
        // of 5 back, and the second, at before + 2, the preferred flag.
        QCOMPARE(sent.size(), before + 3);
        QCOMPARE(WordOf(sent[before + 1], 4), 5u);
        QCOMPARE(WordOf(sent[before + 2], 0), 1u);
        // Presenting draws nobody else.
        stage = 1;
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &stage, sizeof stage);
        gui.Settle();
        sent = Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT);
        QCOMPARE(sent.size(), before + 4);
        // The limit is 0 when presenting, against 1 when listening.
        QCOMPARE(WordOf(sent.back(), 4), 0u);
    }

    void ResizeAndSnap()
    {
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_SNAP_RESIZE, [](uint32_t, void* p, uint32_t n) {
            // Nine 32-bit words.
            if (n != 36)
                return 1u;
            auto* s = static_cast<ZivraClientRequestSnapResize*>(p);
            s->width = 1280;
            s->height = 720;
            return 0u;
        });
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        gui.Request(new ZDRequestResponseResizeVideo(800, 450));
        auto* snap = new ZDRequestResponseEvaluateResizeSnap;
        // The edges are inclusive, so a size is the difference plus one: 99 - 0 + 1 = 100 by 50
        // for the first, and 1289 - 10 + 1 = 1280 by 739 - 20 + 1 = 720 for the second.
        const int first[4] = {0, 0, 99, 49}, second[4] = {10, 20, 1289, 739};
        std::copy(first, first + 4, snap->rect1);
        std::copy(second, second + 4, snap->rect2);
        gui.Request(snap);
        // Four words: left and top are zero, then 800 = 3 * 256 + 32 and 450 = 1 * 256 + 194, low
        // byte first.
        QCOMPARE(Events(ZIVRA_CLIENT_IN_EVENT_RESIZE), (std::vector<Bytes>{{0, 0, 0, 0, 0, 0, 0, 0, 32, 3, 0, 0, 194, 1, 0, 0}}));
        const auto sent = Requests(ZIVRA_CLIENT_REQUEST_SNAP_RESIZE);
        QCOMPARE(sent.size(), size_t(1));
        std::vector<uint32_t> words(9);
        std::memcpy(words.data(), sent[0].data(), 36);
        // The size of the second rectangle comes first and that of the first rectangle next. The
        // last five words do not depend on the request.
        QCOMPARE(words, (std::vector<uint32_t>{1280, 720, 100, 50, 0, 0, 5000, 5000, 2}));
        QCOMPARE(gui.Answers().size(), size_t(2));
        QCOMPARE(gui.Answers()[0]->GetStatus(), 1);
        QCOMPARE(snap->GetStatus(), 1);
        QCOMPARE(snap->snappedWidth, 1280);
        QCOMPARE(snap->snappedHeight, 720);
        Refuse(ZIVRA_CLIENT_REQUEST_SNAP_RESIZE);
        gui.Request(new ZDRequestResponseEvaluateResizeSnap);
        QCOMPARE(gui.Answers().size(), size_t(3));
        // A refused snap is answered as well, with status 2.
        QCOMPARE(gui.Answers()[2]->GetStatus(), 2);
        QVERIFY(LoggedLines(1).contains(QStringLiteral("ZIVRA_CLIENT_REQUEST_SNAP_RESIZE error  7")));
    }

    // ---- sharing ------------------------------------------------------------------------------

    // The local list: windows by title (and application), presentation applications grouped
    // under the developer option, screens with their geometry; counts past the arrays and
    // texts without NUL are cut, with an ERROR line.
    void LocalList_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<QStringList>("windows");
        // With the option clear, a window that has an application is listed as title, hyphen,
        // application. With it set, the three presentation windows become one entry at the place
        // of the first, and the others keep their order.
        QTest::newRow("option clear") << false
            << QStringList{"xterm", "Deck-Microsoft PowerPoint", "Notes - Microsoft PowerPoint", "Microsoft PowerPoint", "Keynote"};
        QTest::newRow("option set") << true << QStringList{"xterm", "Microsoft PowerPoint", "Keynote"};
    }
    void LocalList()
    {
        QFETCH(bool, group);
        QFETCH(QStringList, windows);
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("GroupPresentationApps"), group);
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, [](uint32_t, void* p, uint32_t n) {
            if (n != sizeof(ZivraClientRequestGetWindowsAndDesktops))
                return 1u;
            auto* r = static_cast<ZivraClientRequestGetWindowsAndDesktops*>(p);
            // Six windows, the second without a title: it is left out of both lists. "Notes " and
            // " Microsoft PowerPoint" carry their own blanks, so joining them with a bare hyphen
            // gives the spaced form.
            const char* titles[] = {"xterm", "", "Deck", "Notes ", "Microsoft PowerPoint", "Keynote"};
            const char* apps[] = {"", "", "Microsoft PowerPoint", " Microsoft PowerPoint", "", ""};
            for (int i = 0; i < 6; ++i) {
                std::strcpy(r->windowTitles[i], titles[i]);
                std::strcpy(r->notFilled[i], apps[i]);
                r->windowHandles[i] = 0x200001u + uint32_t(i);
            }
            r->windowCount = 6;
            r->screenCount = 2;
            std::strcpy(r->screenNames[0], "DP-1");
            std::strcpy(r->screenDeviceNames[0], ":0.0");
            std::strcpy(r->screenDeviceNames[1], ":0.1");
            r->screenAreas[0] = {0, 0, 1024, 768};
            // The work area is 28 lines lower than the screen's 768. The answer must take its
            // logical height, 740, from here and its resolution from the screen area.
            r->workAreas[0] = {0, 0, 1024, 740};
            r->screenAreas[1] = {1024, 0, 800, 600};
            r->workAreas[1] = {1024, 0, 800, 600};
            return 0u;
        });
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* request = new ZDRequestResponseScreenSharingAction;
        request->action = ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
        // The bridge has no use for this number here; it must come back unchanged with the list.
        request->option = 3;
        gui.Request(request);
        QCOMPARE(gui.Answers().size(), size_t(1));
        auto* list = static_cast<ZDRequestResponseScreenSharingAction*>(gui.Answers()[0]);
        QCOMPARE(list->action, 9);
        QCOMPARE(list->option, 3);
        QStringList names;
        for (const auto& w : list->windows)
            names << w.first;
        QCOMPARE(names, windows);
        QCOMPARE(list->windows[0].second, WId(0x200001));
        QCOMPARE(list->screens.size(), 2);
        QCOMPARE(list->screens[0].name, QStringLiteral("DP-1"));
        QCOMPARE(list->screens[0].resolutionWidth, 1024);
        QCOMPARE(list->screens[0].logicalHeight, 740);
        // The script gives the second screen no name, so the bridge makes one from its number,
        // which counts from 1.
        QCOMPARE(list->screens[1].name, QStringLiteral("Screen2"));
        QCOMPARE(list->screens[1].left, 1024);
        QCOMPARE(list->screens[1].id, 2);
    }

    void LocalListPastItsArrays()
    {
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, [](uint32_t, void* p, uint32_t n) {
            // The counts are written after the fill, so that they hold the two values chosen and
            // not bytes of 'x'.
            std::memset(p, 'x', n);  // no NUL anywhere
            auto* r = static_cast<ZivraClientRequestGetWindowsAndDesktops*>(p);
            r->windowCount = 100000;
            r->screenCount = 17;
            return 3u;  // and the library says it failed: what it wrote is read all the same
        });
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* request = new ZDRequestResponseScreenSharingAction;
        request->action = ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
        gui.Request(request);
        auto* list = static_cast<ZDRequestResponseScreenSharingAction*>(gui.Answers().at(0));
        // 100000 windows are cut to the 128 the array holds, and 17 screens to 16.
        QCOMPARE(list->windows.size(), 128);
        QCOMPARE(list->windows[0].first.size(), 257 * 2 + 1);  // "<title>-<application>", each cut at its field
        QCOMPARE(list->screens.size(), 16);
        QCOMPARE(LoggedLines(1), (QStringList{"Windows count 100000 outside 0 to 128", "Screens count 17 outside 0 to 16"}));
    }

    // Starting a share: a window is brought to the front and shared by its id; a screen by the
    // identifier of the last local list, refused outside it; a share still running is ended
    // first.
    void StartAndStop()
    {
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, [](uint32_t, void* p, uint32_t) {
            auto* r = static_cast<ZivraClientRequestGetWindowsAndDesktops*>(p);
            r->screenCount = 2;
            std::strcpy(r->screenDeviceNames[0], ":0.0");
            std::strcpy(r->screenDeviceNames[1], ":0.1");
            return 0u;
        });
        std::vector<uint32_t> switched;
        // Stands in for bringing a window to the front: it notes the window and reports success.
        ZDZivraClientPlugIn::SetWindowSwitcher([&switched](uint32_t w) {
            switched.push_back(w);
            return true;
        });
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto start = [&](WId index, bool screen) {
            auto* r = new ZDRequestResponseScreenSharingAction;
            r->action = ZD_REQUEST_RESPONSE_SSA_START_SHARING;
            r->index = index;
            r->shareScreen = screen;
            gui.Request(r);
        };
        // Comes first because a screen is named by its place in the last local list; without a
        // list no screen would be known.
        auto* list = new ZDRequestResponseScreenSharingAction;
        list->action = ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
        gui.Request(list);
        start(0x400007, false);
        // Screens count from 1 in the request and from 0 in the log, so asking for 3 is logged as
        // 2 against a size of 2.
        start(3, true);  // the last list had two screens
        start(2, true);
        auto* stop = new ZDRequestResponseScreenSharingAction;
        stop->action = ZD_REQUEST_RESPONSE_SSA_STOP_SHARING;
        gui.Request(stop);
        // Only the window is brought to the front; sharing a screen leaves the switcher alone.
        QCOMPARE(switched, std::vector<uint32_t>{0x400007});
        QVERIFY(LoggedLines(2).contains(QStringLiteral("out of bounds : SIZE = 2, ASKING = 2")));
        const auto shares = Events(ZIVRA_CLIENT_IN_EVENT_SHARE);
        QCOMPARE(shares.size(), size_t(2));
        QCOMPARE(shares[0].size(), size_t(152));
        // The first word tells a window (1) from a screen (2). For a window the second word is its
        // id; for a screen the device name at byte 8 says which one.
        QCOMPARE(WordOf(shares[0], 0), 1u);
        QCOMPARE(WordOf(shares[0], 4), 0x400007u);
        QCOMPARE(WordOf(shares[1], 0), 2u);
        QCOMPARE(WordOf(shares[1], 4), 1u);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(shares[1].data()) + 8), QByteArray(":0.1"));
        // UNSHARE before the refused screen (a window was shared), before the screen, and the stop.
        std::vector<uint32_t> order;
        for (const auto& r : ZivraClientFakeRecords())
            if (r.kind == ZIVRA_FAKE_EVENT)
                order.push_back(r.number);
        // 600 is the share and 601 the unshare: the window shared, the unshare of the refused
        // screen, the unshare and share of the accepted one, and the stop. The refused start thus
        // ends the running share although nothing takes its place.
        QCOMPARE(order, (std::vector<uint32_t>{600, 601, 601, 600, 601}));
        QCOMPARE(gui.Answers().size(), size_t(1));  // the local list only
    }

    // A burst of three new shares: only the last is brought to view (the earlier two notify
    // with action 1, "newer shares are waiting"), then the layout follows it.
    void AddShareBurst()
    {
        ZDGetBridgeDelays().addShareMs = 3000;  // the three events all arrive within it, also on a loaded machine
        ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, {0, 6});
        // The library's name for this endpoint. The bridge finds it in the second share's URI and
        // so knows that share as the user's own.
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_PID, [](uint32_t, void* p, uint32_t n) {
            std::strncpy(static_cast<char*>(p), "me@portal", n);
            return 0u;
        });
        auto record = ScriptShares({{{"scip:ann@r;share=1", "Ann's screen"}, {"scip:me@portal;share=2", "My screen"},
                                     {"scip:cy@r;share=3", "Cy's deck"}}});
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        // The events arrive in the order of the slots, so the last one, slot 3, is the newest
        // share.
        for (const char* uri : {"scip:ann@r;share=1", "scip:me@portal;share=2", "scip:cy@r;share=3"}) {
            Bytes owner = OwnerRecord(uri);
            ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE, owner.data(), uint32_t(owner.size()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(gui.Of<ZDRequestResponseScreenSharingAction>(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION).size(),
                                  size_t(3), 30000);
        auto notes = gui.Of<ZDRequestResponseScreenSharingAction>(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION);
        QCOMPARE(notes[0]->action, 1);
        QCOMPARE(notes[0]->shareText, QStringLiteral("Ann's screen"));
        QVERIFY(!notes[0]->ownShare);
        QCOMPARE(notes[1]->action, 1);
        QVERIFY(notes[1]->ownShare);
        QCOMPARE(notes[2]->action, 0);
        QCOMPARE(notes[2]->shareName, QStringLiteral("scip:cy@r;share=3"));
        QCOMPARE(notes[2]->shareText, QStringLiteral("Cy's deck"));
        QVERIFY(LoggedLines(3).contains(QStringLiteral("New share but not switching as more newer shares waiting = scip:ann@r;share=1")));
        const auto sets = Requests(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES);
        // A single switch for three new shares: word 0 is the switch operation, and the word at
        // byte 20832 is the slot asked for, 3.
        QCOMPARE(sets.size(), size_t(1));
        QCOMPARE(WordOf(sets[0], 0), 1u);
        QCOMPARE(WordOf(sets[0], 20832), 3u);
        // The preferred layout follows the first share shown.
        QTRY_VERIFY(!Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT).empty());
        QCOMPARE(WordOf(Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT)[0], 0), 1u);
        QCOMPARE(record->watched, 3u);
        // The next refresh after the library changed the share shown by itself tells the GUI.
        record->watched = 1;
        auto* next = new ZDRequestResponseScreenSharingAction;
        next->action = ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE;
        next->shareText = QStringLiteral("Cy's deck");
        gui.Request(next);
        notes = gui.Of<ZDRequestResponseScreenSharingAction>(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION);
        QCOMPARE(notes.size(), size_t(4));
        // Action 8 tells the share that the library was showing, Ann's, and not the one that this
        // request goes on to switch to.
        QCOMPARE(notes[3]->action, 8);
        QCOMPARE(notes[3]->shareName, QStringLiteral("scip:ann@r;share=1"));
        QCOMPARE(notes[3]->shareText, QStringLiteral("Ann's screen"));
    }

    // The user's own share coming back from the conference is told to the GUI as the own one but
    // never brought to view (this endpoint has no picture of it): no switch, no layout change.
    void TheOwnShareIsNotViewed()
    {
        ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, {0, 6});
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_PID, [](uint32_t, void* p, uint32_t n) {
            std::strncpy(static_cast<char*>(p), "p-1", n);
            return 0u;
        });
        // The URI has a prefix and a parameter around the endpoint's "p-1", so an exact comparison
        // would not recognise the share as the user's own.
        ScriptShares({{{"scip:me@p-1;transport=TLS", "me"}}});
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        Bytes owner = OwnerRecord("scip:me@p-1;transport=TLS");
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE, owner.data(), uint32_t(owner.size()));
        QTRY_COMPARE_WITH_TIMEOUT(gui.Of<ZDRequestResponseScreenSharingAction>(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION).size(),
                                  size_t(1), 30000);
        const auto notes = gui.Of<ZDRequestResponseScreenSharingAction>(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION);
        // The notice has the same action 0 as a share that is brought to view; only ownShare tells
        // the GUI that there is no picture to show.
        QCOMPARE(notes[0]->action, 0);
        QVERIFY(notes[0]->ownShare);
        QCOMPARE(notes[0]->shareText, QStringLiteral("me"));
        QVERIFY(Requests(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES).empty());
        QVERIFY(Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT).empty());
    }

    // Switching between received shares, and their removal.
    void SwitchAndRemove()
    {
        ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, {1, 6});
        auto record = ScriptShares({{{"scip:ann@r", "Ann's screen"}, {"scip:bo@r", "Bo's deck"}}, 2});
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto action = [&](int a, const QString& text = QString(), bool single = false) {
            auto* r = new ZDRequestResponseScreenSharingAction;
            r->action = a;
            r->shareText = text;
            r->singleScreenMode = single;
            gui.Request(r);
        };
        // The slot asked for in each switch so far, oldest first, from the word at byte 20832.
        auto selected = [] {
            std::vector<uint32_t> out;
            for (const Bytes& b : Requests(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES))
                out.push_back(WordOf(b, 20832));
            return out;
        };
        // The names come from the bridge's copy of the shares, refreshed by every switch.
        action(ZD_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING);
        action(ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE, QStringLiteral("Nobody's"));
        // Only the turning off has sent a request, for slot 0. A name that no share bears sends
        // nothing.
        QCOMPARE(selected(), std::vector<uint32_t>{0});
        action(ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE, QStringLiteral("Ann's screen"));
        action(ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT);
        action(ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT);  // past the last: none
        action(ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT);  // and round again
        action(ZD_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING);
        // Traced: off gives 0, Ann's name gives 1, next gives 2, next past the last of two gives
        // 0, next from none gives 1, and off gives 0 again.
        QCOMPARE(selected(), (std::vector<uint32_t>{0, 1, 2, 0, 1, 0}));
        // Each switch is followed by the layout: preferred with a share, the grid without.
        QTRY_COMPARE(Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT).size(), size_t(6));
        std::vector<uint32_t> preferred;
        for (const Bytes& b : Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT))
            preferred.push_back(WordOf(b, 0));
        // One layout for each switch, with the flag set exactly where the slot above is not 0.
        QCOMPARE(preferred, (std::vector<uint32_t>{0, 1, 1, 0, 1, 0}));

        // Single-screen share mode: removing a known share ends it, the grid follows the last.
        action(ZD_REQUEST_RESPONSE_SSA_START_SHARING, QString(), true);
        QVERIFY(LoggedLines(4).contains(QStringLiteral("start sharing in single screen share mode")));
        // The library's record changes before the event is sent, so the bridge meets the new count
        // when it reads the record on the removal.
        record->count = 1;
        record->watched = 0;
        const int layoutsBefore = int(Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT).size());
        Bytes owner = OwnerRecord("scip:bo@r");
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE, owner.data(), uint32_t(owner.size()));
        gui.Settle();
        const auto notes = gui.Of<ZDRequestResponseScreenSharingAction>(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION);
        QVERIFY(!notes.empty());
        QCOMPARE(notes.back()->action, 2);
        // The notice still bears the text of the removed share, although the library's count no
        // longer covers its slot.
        QCOMPARE(notes.back()->shareText, QStringLiteral("Bo's deck"));
        QVERIFY(LoggedLines(4).contains(QStringLiteral("End of Single screen share mode")));
        QVERIFY(LoggedLines(3).contains(QStringLiteral("Last share is removed")));
        QTRY_COMPARE(int(Events(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT).size()), layoutsBefore + 1);
    }

    // The library's window-shares record with a count past its slots and a shown slot outside
    // them: ERROR lines, nothing read past the record, nothing shown.
    void SharesPastTheirSlots()
    {
        auto record = ScriptShares({{{"scip:ann@r", "Ann"}}});
        // Changed through the shared record after the scripts are in place, so the bridge's first
        // read already meets the bad numbers.
        record->count = 500;
        record->watched = 99;
        std::memset(record->displayNames, 'n', sizeof record->displayNames);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* next = new ZDRequestResponseScreenSharingAction;
        next->action = ZD_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT;
        gui.Request(next);
        QVERIFY(LoggedLines(1).contains(QStringLiteral("Window shares count 500 outside 0 to 39")));
        QVERIFY(LoggedLines(1).contains(QStringLiteral("Shown share slot 99 outside 0 to 39")));
        // The request is still carried out and one switch is sent, so a bad record does not block
        // the user's next step.
        QCOMPARE(Requests(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES).size(), size_t(1));
    }

    // The records the library gets, read by the client API's ctypes mirror (written from the
    // interface's tables, not from our headers).
    void RecordsReadByTheApiMirror()
    {
        ZDGetBridgeDelays().getLayoutMs = 600000;  // no read after the change within this test
        ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, {1, 6});
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, [](uint32_t, void* p, uint32_t) {
            auto* r = static_cast<ZivraClientRequestGetWindowsAndDesktops*>(p);
            r->screenCount = 1;
            std::strcpy(r->screenDeviceNames[0], ":0.0");
            return 0u;
        });
        ZDZivraClientPlugIn::SetWindowSwitcher([](uint32_t) { return true; });
        {
            ZDZivraClientPlugIn bridge;
            Receiver gui(&bridge);
            gui.Request(new ZDRequestResponseConferenceLayout(3));
            gui.Request(new ZDRequestResponseResizeVideo(640, 360));
            auto* snap = new ZDRequestResponseEvaluateResizeSnap;
            // Only the right and bottom edges are set, so the second rectangle is 320 by 180, and
            // the first, all zeros with inclusive edges, is 1 by 1.
            snap->rect2[2] = 319;
            snap->rect2[3] = 179;
            gui.Request(snap);
            gui.Request(new ZDRequestResponsePreviewMode(2));
            auto* list = new ZDRequestResponseScreenSharingAction;
            // The screen shared next needs this list, as in StartAndStop.
            list->action = ZD_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS;
            gui.Request(list);
            auto* share = new ZDRequestResponseScreenSharingAction;
            share->action = ZD_REQUEST_RESPONSE_SSA_START_SHARING;
            share->shareScreen = true;
            share->index = 1;
            gui.Request(share);
            auto* echo = new ZDRequestResponseEchoCancellation;
            echo->speakerIndex = 1;
            echo->microphoneIndex = 2;
            gui.Request(echo);
        }
        // Which structure of the mirror reads which record. The kind belongs to the key because a
        // number has its meaning within one kind.
        const std::map<std::pair<int, uint32_t>, const char*> names = {
            {{ZIVRA_FAKE_EVENT, ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT}, "ZivraClientPrivateInEventLayout"},
            {{ZIVRA_FAKE_EVENT, ZIVRA_CLIENT_IN_EVENT_RESIZE}, "ZivraClientRect"},
            {{ZIVRA_FAKE_EVENT, ZIVRA_CLIENT_IN_EVENT_PREVIEW}, "ZivraClientInEventPreview"},
            {{ZIVRA_FAKE_EVENT, ZIVRA_CLIENT_IN_EVENT_SHARE}, "ZivraClientInEventShare"},
            {{ZIVRA_FAKE_REQUEST, ZIVRA_CLIENT_REQUEST_SNAP_RESIZE}, "ZivraClientRequestSnapResize"},
            {{ZIVRA_FAKE_REQUEST, ZIVRA_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION}, "ZivraClientRequestEchoRecommendation"},
            {{ZIVRA_FAKE_REQUEST, ZIVRA_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS}, "ZivraClientRequestGetWindowsAndDesktops"},
            {{ZIVRA_FAKE_PRIVATE, ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT}, "ZivraClientPrivateRequestLayout"},
        };
        QJsonArray records;
        // Keeps the order in which the records were sent, which the expected lines rely on; a
        // record without a name in the table is passed over.
        for (const auto& r : ZivraClientFakeRecords()) {
            auto found = names.find({r.kind, r.number});
            if (found != names.end())
                records.append(ZDMirrorEntry(found->second, r));
        }
        // Each record: its name, its size against the mirror's, and its fields that are numbers
        // or texts (arrays of numbers as lists).
        QStringList lines;
        QString error;
        // The text is the body that the mirror runs for each record. It prints one JSON line: the
        // name, whether the bytes cover the structure, then the fields. Reserved fields are left
        // out, and so are arrays longer than 8 or not made of numbers, which keeps the large
        // tables out of the comparison.
        QVERIFY2(ZDReadWithAbiMirror(
                     records,
                     QStringLiteral("    out = [name, len(raw) >= size]\n"
                                    "    for f in t._fields_:\n"
                                    "        v = getattr(r, f[0])\n"
                                    "        if f[0].startswith('reserved'): continue\n"
                                    "        if isinstance(v, bytes): out.append(v.decode('latin-1'))\n"
                                    "        elif isinstance(v, int): out.append(v)\n"
                                    "        elif isinstance(v, ctypes.Array) and len(v) <= 8 and isinstance(v[0], int): out.append(list(v))\n"
                                    "    print(json.dumps(out))\n"),
                     &lines, &error),
                 qPrintable(error));
        // The records show what the bridge sent, so the zeros in the layout read and in the local
        // list are fields the library had yet to fill. In the echo record 1 is the speaker, 2 the
        // microphone, and the last 0 the advice not yet given.
        QCOMPARE(lines, (QStringList{
                            R"(["ZivraClientPrivateRequestLayout", true, 0, 0])",  // the read before the change
                            R"(["ZivraClientPrivateInEventLayout", true, 1, 9, 16, 16, 1])",
                            R"(["ZivraClientRect", true, 0, 0, 640, 360])",
                            R"(["ZivraClientRequestSnapResize", true, 320, 180, [1, 1, 0, 0, 5000, 5000], 2])",
                            R"(["ZivraClientInEventPreview", true, 2, 0])",
                            R"(["ZivraClientRequestGetWindowsAndDesktops", true, 0, 0, 0])",
                            R"(["ZivraClientInEventShare", true, 2, 1, ":0.0"])",
                            R"(["ZivraClientRequestEchoRecommendation", true, 1, 2, 0])",
                        }));
    }

    // Share notices from the library naming shares its record does not hold (an identifier never
    // added, an empty one, an owner record filled to its end without a terminator): no notice to
    // the GUI, no switch, nothing read past the records; a known share's removal still goes.
    void UnknownSharesAreHarmless()
    {
        // No gathering of new shares, so each notice is dealt with by itself and cannot hide
        // behind a newer one.
        ZDGetBridgeDelays().addShareMs = 0;
        ScriptPrivate(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, {1, 6});
        ZivraClientFakeScript(ZIVRA_CLIENT_REQUEST_GET_PID, [](uint32_t, void* p, uint32_t n) {
            std::strncpy(static_cast<char*>(p), "me@portal", n);
            return 0u;
        });
        auto record = ScriptShares({{{"scip:ann@r;share=1", "Ann's screen"}}, 1});
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        // The unterminated owner fills all 257 bytes, so code that looked for its end would run
        // past the record.
        Bytes unknown = OwnerRecord("scip:nobody@r;share=9"), empty(257, 0), unterminated(257, 'u');
        for (Bytes* owner : {&unknown, &empty, &unterminated})
            ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE, owner->data(), uint32_t(owner->size()));
        for (Bytes* owner : {&unknown, &unterminated})
            ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE, owner->data(), uint32_t(owner->size()));
        const QString added = QStringLiteral("UI thread:  ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE");
        const QString removed = QStringLiteral("UI thread:  ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE");
        // Three additions and two removals make five lines. Waiting for all of them is what makes
        // the checks for silence below mean something.
        QTRY_COMPARE_WITH_TIMEOUT(LoggedLines(-1).count(added) + LoggedLines(-1).count(removed), 5, 30000);
        gui.Settle();
        // (The first read of the record tells the GUI the share the library shows: 8, Ann's.)
        for (auto* note : gui.Of<ZDRequestResponseScreenSharingAction>(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION))
            QVERIFY2(note->action == 8 && note->shareText == QStringLiteral("Ann's screen"),
                     qPrintable(QStringLiteral("%1 %2").arg(note->action).arg(note->shareText)));
        QVERIFY(Requests(ZIVRA_CLIENT_REQUEST_SET_WINDOW_SHARES).empty());
        QVERIFY(!LoggedLines(-1).contains(QStringLiteral("Last share is removed")));

        // The share leaves the library's record before the removal is told, so the read that
        // follows finds none.
        record->count = 0;
        record->watched = 0;
        Bytes ann = OwnerRecord("scip:ann@r;share=1");
        ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE, ann.data(), uint32_t(ann.size()));
        QTRY_VERIFY_WITH_TIMEOUT(LoggedLines(-1).contains(QStringLiteral("Last share is removed")), 30000);
        gui.Settle();
        QStringList notes;
        for (auto* note : gui.Of<ZDRequestResponseScreenSharingAction>(ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION))
            notes << QStringLiteral("%1 %2").arg(note->action).arg(note->shareText);
        // Ann's removal, then the record read again shows none.
        QCOMPARE(notes, (QStringList{"8 Ann's screen", "2 Ann's screen", "8 "}));
    }
};

// Makes a main with a core application only: the event loop that the queued calls and waits need,
// and no display.
QTEST_GUILESS_MAIN(ZDBridgeMediaTest)
#include "ZDBridgeMediaTest.moc"

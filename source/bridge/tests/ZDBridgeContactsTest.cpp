// The user's contacts and rooms, the directory search and favorites through the bridge, against
// the scripted fake of the client library: a Qt Test receiver stands in for the controller, the
// portal data cache's reports are injected as the library sends them, and the cache commands the
// bridge sends are read back byte for byte.
#include <QtTest>
#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "source/messages/ZDBridgeRecords.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDSettings.h"
#include "source/bridge/tests/ZDBridgeTestReceiver.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kCacheOut = ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE;

void PutWord(Bytes& b, size_t at, int32_t value)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    std::memcpy(b.data() + at, &value, 4);
}

void PutText(Bytes& b, size_t at, const QByteArray& text)
{
    std::memcpy(b.data() + at, text.constData(), size_t(text.size()));
}

uint32_t WordOf(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    if (b.size() >= at + 4)
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

// An entity: member (type 1) or room (type 2).
Bytes Entity(const QByteArray& id, const QByteArray& name, int32_t type)
{
    Bytes b(kZDEntityRecordSize);
    PutText(b, 0, id);
    PutWord(b, 260, type);
    PutText(b, 393, name);
    return b;
}

// Start report: kind 1, request id, result, cache, capacity, at the portal, cached, first, last.
Bytes Start(int32_t cache, int32_t portal, int32_t result = 1, int32_t capacity = 100000)
{
    Bytes b(36);
    PutWord(b, 0, 1);
    PutWord(b, 8, result);
    PutWord(b, 12, cache);
    PutWord(b, 16, capacity);
    PutWord(b, 20, portal);
    PutWord(b, 24, portal);
    PutWord(b, 28, 0);
    PutWord(b, 32, portal - 1);
    return b;
}

// Completed report: kind 2, request id, cache, result, capacity, at the portal, cached, first, last.
Bytes Completed(int32_t cache, int32_t portal, int32_t capacity = 100000)
{
    Bytes b(36);
    PutWord(b, 0, 2);
    PutWord(b, 8, cache);
    PutWord(b, 12, 1);
    PutWord(b, 16, capacity);
    PutWord(b, 20, portal);
    PutWord(b, 28, 0);
    PutWord(b, 32, portal - 1);
    return b;
}

// A page: kind 3, request id, cache, start, count, ..., at the portal (36), entities from 48
// every 1168 bytes.
Bytes Page(int32_t requestId, int32_t cache, int32_t start, const std::vector<Bytes>& entities, int32_t portal)
{
    Bytes b(48 + entities.size() * 1168);
    PutWord(b, 0, 3);
    PutWord(b, 4, requestId);
    PutWord(b, 8, cache);
    PutWord(b, 12, start);
    PutWord(b, 16, int32_t(entities.size()));
    PutWord(b, 36, portal);
    for (size_t i = 0; i < entities.size(); ++i)
        std::memcpy(b.data() + 48 + i * 1168, entities[i].data(), entities[i].size());
    return b;
}

std::vector<Bytes> Members(const char* prefix, int from, int count)
{
    std::vector<Bytes> out;
    for (int i = from; i < from + count; ++i)
        out.push_back(Entity(QByteArray(prefix) + QByteArray::number(i), QByteArray("Name ") + QByteArray::number(i), 1));
    return out;
}

// The cache commands the bridge sent (private IN 201100), as records.
std::vector<Bytes> CacheCommands()
{
    std::vector<Bytes> out;
    for (const auto& r : ZivraClientFakeRecords())
        if (r.kind == ZIVRA_FAKE_EVENT && r.number == ZIVRA_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE)
            out.push_back(r.bytes);
    return out;
}

// The retrieve commands as (cache, request id, start, count).
std::vector<std::vector<uint32_t>> Retrieves()
{
    std::vector<std::vector<uint32_t>> out;
    for (const Bytes& b : CacheCommands())
        if (WordOf(b, 0) == 3)
            out.push_back({WordOf(b, 4), WordOf(b, 8), WordOf(b, 16), WordOf(b, 20)});
    return out;
}

class Receiver : public ZDBridgeTestReceiver
{
public:
    explicit Receiver(ZDZivraClientPlugIn* bridge) : ZDBridgeTestReceiver(bridge)
    {
        connect(bridge, &ZDZCPBase::RetainLoggedEntityID, this, [this](QString id) { entityIds << id; },
                Qt::QueuedConnection);
    }
    // A report of the portal data cache.
    void Out(const Bytes& record) { ZDBridgeTestReceiver::Out(kCacheOut, record); }
    template <class T = ZDRequestResponseBuddyList>
    std::vector<T*> Of(int type) const
    {
        return ZDBridgeTestReceiver::Of<T>(type);
    }

    QStringList entityIds;
};

ZDRequestResponseBuddyList* FirstContacts(bool abandon = false)
{
    auto* r = new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    r->abandonEarlierRequest = abandon;
    return r;
}

// The library knows the user as entity "me".
void ScriptOwnEntity()
{
    ZivraClientFakeScript(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, [](uint32_t, void* p, uint32_t) {
        auto* info = static_cast<ZivraClientPrivateRequestEntityInfo*>(static_cast<ZivraClientRequestPrivate*>(p)->record);
        std::strcpy(info->entityId, "me");
        std::strcpy(info->displayName, "Ada");
        return 0u;
    });
}

}  // namespace

class ZDBridgeContactsTest : public QObject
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
        ScriptOwnEntity();
        const char* argv[] = {"zd", nullptr};
        ZDKeepProgramArguments(1, argv);
        ZDGetBridgeDelays().firstContactsMs = 600000;
    }

    // The own contacts arrive in pages of 50 chained by their start index, the rooms after the
    // completion report; the user is counted, not listed; one answer with everything, and the
    // commands carry the sizes and words the cache reads.
    void OwnContactsInPages()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* request = FirstContacts();
        const int id = request->GetId();
        gui.Request(request);
        QCOMPARE(gui.entityIds, QStringList{QStringLiteral("me")});
        const std::vector<Bytes> sent = CacheCommands();
        QCOMPARE(sent.size(), size_t(4));
        QCOMPARE(sent[0].size(), size_t(12));  // refresh of my contacts, then my rooms
        QCOMPARE(WordOf(sent[0], 0), 4u);
        QCOMPARE(WordOf(sent[0], 8), 1u);
        QCOMPARE(WordOf(sent[1], 8), 2u);
        QCOMPARE(sent[2].size(), size_t(140));  // start of my contacts under the request's id
        QCOMPARE(WordOf(sent[2], 0), 1u);
        QCOMPARE(WordOf(sent[2], 4), uint32_t(id));
        QCOMPARE(WordOf(sent[2], 8), 1u);
        QCOMPARE(sent[3].size(), size_t(140));
        QCOMPARE(WordOf(sent[3], 8), 2u);
        QVERIFY(WordOf(sent[3], 4) != uint32_t(id));

        // 120 contacts at the portal (one of them the user), 3 rooms.
        gui.Out(Start(1, 120));
        gui.Out(Start(2, 3));
        QCOMPARE(Retrieves(), (std::vector<std::vector<uint32_t>>{{1, uint32_t(id), 0, 50}, {2, uint32_t(id), 0, 3}}));
        gui.Out(Completed(1, 120));  // asks from the next index on and chains the next pages
        QCOMPARE(Retrieves().back(), (std::vector<uint32_t>{1, uint32_t(id), 50, 120}));
        std::vector<Bytes> first = Members("c", 0, 49);
        first.push_back(Entity("me", "Ada", 1));
        gui.Out(Page(id, 1, 0, first, 120));
        gui.Out(Page(id, 1, 50, Members("c", 50, 50), 120));
        QCOMPARE(Retrieves().back(), (std::vector<uint32_t>{1, uint32_t(id), 100, 120}));
        gui.Out(Page(id, 2, 0, {Entity("r0", "Room 0", 2), Entity("r1", "Room 1", 2), Entity("r2", "Room 2", 2)}, 3));
        // A page under another id is not this request's.
        gui.Out(Page(id + 1000, 1, 100, Members("x", 0, 20), 120));
        QCOMPARE(gui.Of(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS).size(), size_t(0));
        gui.Out(Page(id, 1, 100, Members("c", 100, 20), 120));

        const auto answers = gui.Of(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        QCOMPARE(answers.size(), size_t(1));
        ZDRequestResponseBuddyList* list = answers[0];
        QCOMPARE(list->GetStatus(), 1);
        QCOMPARE(list->GetContactCount(), 119 + 3);
        QCOMPARE(list->contactCount, 120);
        QCOMPARE(list->roomCount, 3);
        int rooms = 0;
        for (const ZDContact& c : list->contacts) {
            QVERIFY(c.entityID != QStringLiteral("me") && !c.entityID.startsWith(QLatin1Char('x')));
            rooms += c.IsRoom() ? 1 : 0;
            // The contacts are favorites; the own rooms are not.
            QCOMPARE(c.isInMyContacts, !c.IsRoom());
        }
        QCOMPARE(rooms, 3);
        // Later reports find nothing pending.
        gui.Out(Page(id, 1, 100, Members("c", 100, 20), 120));
        QCOMPARE(gui.Of(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS).size(), size_t(1));
    }

    // A list that cannot complete: the time-out answers with what arrived; a failed cache start
    // is a failure, never an empty success; the cache's stop and the user's sign-out answer a
    // failure too. Each one once.
    void EndsOtherThanComplete_data()
    {
        QTest::addColumn<int>("ending");
        QTest::newRow("time-out gives the partial list") << 0;
        QTest::newRow("cache start failed") << 1;
        QTest::newRow("cache stopped") << 2;
        QTest::newRow("signed out") << 3;
    }
    void EndsOtherThanComplete()
    {
        QFETCH(int, ending);
        if (ending == 0)
            ZDGetBridgeDelays().firstContactsMs = 50;
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* request = FirstContacts();
        const int id = request->GetId();
        // The request and the first reports queued at once: they are handled before a time-out
        // can run out, however loaded the machine.
        QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, request));
        for (Bytes report : {Start(1, 100, ending == 1 ? 2 : 1), Page(id, 1, 0, Members("c", 0, 50), 100)})
            ZivraClientFakeInjectOut(kCacheOut, report.data(), uint32_t(report.size()));
        gui.Settle();
        if (ending == 0)
            QTRY_COMPARE(gui.Of(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS).size(), size_t(1));
        if (ending == 2)
            gui.Out(Bytes{7, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
        if (ending == 3) {
            Bytes signedOut{1, 0, 0, 0, 0, 0, 0, 0};
            ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, signedOut.data(), uint32_t(signedOut.size()));
            gui.Settle();
        }
        gui.Out(Start(2, 0));
        gui.Out(Page(id, 1, 50, Members("c", 50, 50), 100));
        const auto answers = gui.Of(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(answers[0]->GetStatus(), ending == 0 ? 1 : 2);
        QCOMPARE(answers[0]->GetContactCount(), ending == 1 ? 0 : 50);
    }

    // A second request while one is collected is refused (reason 10) and the first goes on; one
    // that asks to abandon the earlier answers the earlier as failed and is served, and the
    // earlier one's timer cannot end it.
    void SecondRequestRefusedOrReplacing()
    {
        ZDGetBridgeDelays().firstContactsMs = 300;
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* first = FirstContacts();
        const int firstId = first->GetId();
        auto* refused = FirstContacts();
        auto* replacing = FirstContacts(true);
        // All queued at once, so the first one's 300 ms cannot run out before the others are
        // handled however loaded the machine; the replacing one gets a long time-out.
        auto post = [&bridge](ZDRequestResponse* r) {
            QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, r));
        };
        post(first);
        post(refused);
        QMetaObject::invokeMethod(&bridge, [] { ZDGetBridgeDelays().firstContactsMs = 600000; }, Qt::QueuedConnection);
        post(replacing);
        gui.Settle();
        QCOMPARE(gui.answers.size(), size_t(2));
        QCOMPARE(gui.answers[0], static_cast<ZDRequestResponse*>(refused));
        QCOMPARE(refused->GetStatus(), 2);
        QCOMPARE(refused->GetReason(), 10);
        QCOMPARE(gui.answers[1]->GetId(), firstId);
        QCOMPARE(gui.answers[1]->GetStatus(), 2);
        // Past the first one's time-out: the replacing request is still collected.
        QTest::qWait(400);
        gui.Settle();
        QCOMPARE(gui.answers.size(), size_t(2));
        gui.Out(Start(1, 1));
        gui.Out(Start(2, 0));
        gui.Out(Page(replacing->GetId(), 1, 0, Members("c", 0, 1), 1));
        QCOMPARE(gui.answers.size(), size_t(3));
        QCOMPARE(gui.answers[2], static_cast<ZDRequestResponse*>(replacing));
        QCOMPARE(replacing->GetStatus(), 1);
    }

    // Fifty requests, each abandoning the one before, sent from another thread in a burst: every
    // one is answered exactly once and nothing is left behind (the sanitizers see the rest).
    void ReplacedInABurst()
    {
        ZDGetBridgeDelays().firstContactsMs = 5;
        std::vector<int> ids;
        {
            ZDZivraClientPlugIn bridge;
            Receiver gui(&bridge);
            std::vector<ZDRequestResponseBuddyList*> burst;
            for (int i = 0; i < 50; ++i) {
                burst.push_back(FirstContacts(true));
                ids.push_back(burst.back()->GetId());
            }
            std::thread sender([&] {
                for (ZDRequestResponseBuddyList* r : burst)
                    QMetaObject::invokeMethod(&bridge, "OnIncomingRequest", Qt::QueuedConnection, Q_ARG(ZDRequestResponse*, r));
            });
            sender.join();
            QTRY_COMPARE(gui.Of(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS).size(), size_t(50));
            QTest::qWait(20);
            gui.Settle();
            std::vector<int> answered;
            for (auto* r : gui.Of(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS))
                answered.push_back(r->GetId());
            std::sort(answered.begin(), answered.end());
            QCOMPARE(answered, ids);
        }
    }

    // Fifty own-contacts requests made on the bridge thread in a burst, each abandoning the one
    // before, with a time-out of 1 ms: every one answered exactly once (on the bridge thread,
    // where the answers are freed), none left. Runs under ThreadSanitizer.
    void BurstOnTheBridgeThread()
    {
        ZDGetBridgeDelays().firstContactsMs = 1;
        std::atomic<ZDZivraClientPlugIn*> target{nullptr};
        std::atomic<int> made{0}, answered{0};
        ZDZivraClientPlugIn::SetOutObserver([&](bool, uint32_t event, const void*, uint32_t) {
            if (event != ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS)
                return;
            if (ZDZivraClientPlugIn* bridge = target.load()) {
                made.fetch_add(1);
                bridge->InitialBuddyRequest(FirstContacts(true));
            }
        });
        {
            ZDZivraClientPlugIn bridge;
            connect(&bridge, &ZDZCPBase::SendPlugInResponse, &bridge, [&answered](ZDRequestResponse* r) {
                if (r->GetType() == ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS)
                    answered.fetch_add(1);
                delete r;
            }, Qt::DirectConnection);
            target = &bridge;
            std::thread burst([] {
                for (int i = 0; i < 50; ++i)
                    ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS, nullptr, 0);
            });
            burst.join();
            QTRY_COMPARE(answered.load(), 50);
            target = nullptr;
        }
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
        QCOMPARE(made.load(), 50);
        QCOMPARE(answered.load(), 50);
    }

    // The program's pending room-lock list: the bridge thread adds lock states (lock requests)
    // while this thread applies them to contacts, which use each record up in three applications.
    // Runs under ThreadSanitizer.
    void PendingLocksAcrossThreads()
    {
        {
            ZDPendingRoomLockList* list = ZDGetPendingRoomLockList();
            std::lock_guard<std::mutex> guard(list->lock);
            qDeleteAll(list->records);
            list->records.clear();
        }
        std::atomic<ZDZivraClientPlugIn*> target{nullptr};
        std::atomic<int> locks{0};
        ZDZivraClientPlugIn::SetOutObserver([&](bool, uint32_t event, const void*, uint32_t) {
            if (event != ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS)
                return;
            if (ZDZivraClientPlugIn* bridge = target.load()) {
                auto* lock = new ZDRequestResponseRoomLock;
                lock->operation = 1;
                lock->locked = true;
                lock->roomId = QStringLiteral("R-%1").arg(locks.fetch_add(1) % 5);
                bridge->HandleRoomLock(lock);
            }
        });
        int applied = 0;
        {
            ZDZivraClientPlugIn bridge;
            target = &bridge;
            std::thread adder([] {
                for (int i = 0; i < 200; ++i)
                    ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS, nullptr, 0);
            });
            while (locks.load() < 200) {
                ZDContact room;
                room.kind = ZDContact::KindRoom;
                room.entityID = QStringLiteral("R-%1").arg(applied % 5);
                room.SetPendingRoomLocks(ZDGetPendingRoomLockList());
                applied += room.isLocked ? 1 : 0;
                QThread::yieldCurrentThread();
            }
            adder.join();
            target = nullptr;
        }
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
        // Whatever is left is at most one record per room, each with uses left.
        ZDPendingRoomLockList* list = ZDGetPendingRoomLockList();
        std::lock_guard<std::mutex> guard(list->lock);
        QVERIFY(list->records.size() <= 5);
        for (ZDPendingRoomLocks* record : list->records)
            QVERIFY(record->useCount > 0 && record->useCount <= 3);
    }

    // A search with the limit 32 and pages of 50 ends with its first page; a second search
    // replaces the first (whose later pages are ignored); a search found among the favorites is
    // marked.
    void SearchPagesEnd()
    {
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("MaxSearchResults"), 32);
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        auto* first = new ZDRequestResponseContactSearch;
        first->searchText = QStringLiteral("\u00e4da");
        const int firstId = first->GetId();
        gui.Request(first);
        std::vector<Bytes> sent = CacheCommands();
        QCOMPARE(sent.size(), size_t(2));
        QCOMPARE(sent[0].size(), size_t(8));  // clear of cache 0
        QCOMPARE(WordOf(sent[0], 0), 6u);
        QCOMPARE(WordOf(sent[1], 4), uint32_t(firstId));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sent[1].data() + 12)), QStringLiteral("\u00e4da").toUtf8());

        auto* second = new ZDRequestResponseContactSearch;
        second->searchText = QStringLiteral("bob");
        second->favoriteEntityIds = {QStringLiteral("c3")};
        const int secondId = second->GetId();
        gui.Request(second);
        gui.Out(Start(0, 1200, 1, 100));
        QCOMPARE(Retrieves().back(), (std::vector<uint32_t>{0, uint32_t(secondId), 0, 50}));
        gui.Out(Page(firstId, 0, 0, Members("old", 0, 50), 1200));
        QCOMPARE(gui.Of(ZD_REQUEST_TYPE_SEARCH_CONTACT).size(), size_t(0));
        gui.Out(Page(secondId, 0, 0, Members("c", 0, 50), 1200));
        gui.Out(Page(secondId, 0, 50, Members("c", 50, 50), 1200));
        const auto answers = gui.Of<ZDRequestResponseContactSearch>(ZD_REQUEST_TYPE_SEARCH_CONTACT);
        QCOMPARE(answers.size(), size_t(1));
        QVERIFY(answers[0]->firstBatch && answers[0]->lastBatch);
        QCOMPARE(answers[0]->maxResults, 32);
        QCOMPARE(answers[0]->totalAtPortal, 1200);
        QCOMPARE(answers[0]->GetContactCount(), 50);
        QVERIFY(answers[0]->contacts[3].isInMyContacts);
        QVERIFY(!answers[0]->contacts[4].isInMyContacts);
        ZDSettingsRemoveValue(QStringLiteral("general"), QStringLiteral("MaxSearchResults"));
    }

    // Favorites: add is portal function 21, remove 22, each with the entity ID at 8; no mode
    // sends nothing and answers nothing.
    void Favorites()
    {
        ZDZivraClientPlugIn bridge;
        Receiver gui(&bridge);
        for (int mode : {1, 2, 0}) {
            auto* request = new ZDRequestResponseAddRemoveFromFavorites;
            request->mode = mode;
            request->entityId = QStringLiteral("E-%1").arg(mode);
            gui.Request(request);
        }
        std::vector<Bytes> soap;
        for (const auto& r : ZivraClientFakeRecords())
            if (r.kind == ZIVRA_FAKE_EVENT && r.number == ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP)
                soap.push_back(r.bytes);
        QCOMPARE(soap.size(), size_t(2));
        // The library's portal request: type, tag, the call's entity type, conference ID (129)
        // and the entity ID at 141 (129), where its add and remove read it.
        QCOMPARE(soap[0].size(), size_t(270));
        QCOMPARE(WordOf(soap[0], 0), 21u);
        QCOMPARE(WordOf(soap[1], 0), 22u);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(soap[0].data() + 141)), QByteArray("E-1"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(soap[1].data() + 141)), QByteArray("E-2"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(soap[1].data() + 12)), QByteArray());
        QCOMPARE(gui.answers.size(), size_t(2));
        QCOMPARE(gui.answers[0]->GetStatus(), 1);
    }
};

QTEST_GUILESS_MAIN(ZDBridgeContactsTest)
#include "ZDBridgeContactsTest.moc"

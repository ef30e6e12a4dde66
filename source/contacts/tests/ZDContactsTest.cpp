// The contact record and the contacts model, offscreen: entity records written by a ctypes
// mirror of the library's record (full-width texts without NUL, bad UTF-8, empty records, the
// status edge cases), the sort keys, the pending lock states, the own room, and the model's
// duplicate-name and domain bookkeeping.
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPropertyAnimation>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDContact.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritesListViewContext.h"
#include "source/contacts/ZDFavoritesRowWidget.h"
#include "source/widgets/testing/ZDTestShownText.h"
#include "source/contacts/ZDInviteesContext.h"
#include "source/contacts/ZDPopoverButton.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/contacts/ZDTimerSource.h"
#include "source/widgets/ZDImageWidget.h"
#include "tests/peers/KemTestPath.h"

namespace
{

// The expected icon paths are this prefix followed by "list_" or "detail_" and a stem, or by the
// name of a button picture.
const QString kIcons = QStringLiteral(":/images/FavoritesWindow-4-2014/");

// A member with an ID, a name and an address, and whatever a new contact has in its other fields.
// This is enough for the duplicate-name and domain cases, which compare names and addresses.
ZDContact Named(const QString& id, const QString& name, const QString& email)
{
    ZDContact c;
    c.entityID = id;
    c.displayName = name;
    c.emailAddress = email;
    c.kind = ZDContact::KindMember;
    return c;
}

// A contact with the favorites ordering (scheme 1). Its status text and icons are derived from the
// kind and the states, so UpdateStatusTextAndIcon comes last; a caller that changes a state
// afterwards must call it again, as RowLooks does for its room.
ZDContact Favorite(const QString& id, const QString& name, int kind, int memberStatus, bool favorite)
{
    ZDContact c;
    c.entityID = id;
    c.displayName = name;
    c.kind = kind;
    c.MemberStatus = memberStatus;
    c.MemberMode = ZDContact::MemberAvailable;
    c.isInMyContacts = favorite;
    c.orderingScheme = 1;
    c.UpdateStatusTextAndIcon();
    return c;
}

// The entity IDs in the order of the view's items, not of the model. An item without a row widget
// or a contact gives "-", so that the places of the others do not shift.
QStringList Order(const QListWidget& view)
{
    QStringList ids;
    for (int i = 0; i < view.count(); ++i)
    {
        auto* row = qobject_cast<ZDFavoritesRowWidget*>(view.itemWidget(view.item(i)));
        ids << (row && row->GetContact() ? row->GetContact()->entityID : QStringLiteral("-"));
    }
    return ids;
}

// Duplicate and domain flags of a model's entries, in list order: "id:d" for duplicateName, "s"
// for sameDomain.
QString Flags(const ZDContactsModel& model)
{
    // An entry with neither flag gives its ID and a bare colon, such as "1:", so a missing entry
    // and an unflagged one look different in a comparison.
    QStringList out;
    for (int i = 0; i < model.GetCount(); ++i)
    {
        const ZDContact* c = model.GetContact(i);
        out << c->entityID + QStringLiteral(":") + (c->duplicateName ? QStringLiteral("d") : QString()) +
                   (c->sameDomain ? QStringLiteral("s") : QString());
    }
    return out.join(QLatin1Char(' '));
}

// The duplicate-name rule as a plain walk of the list, to hold the model's own bookkeeping
// against: the first listed entry of the name pairs with a new one; a removed duplicate whose
// count is 1 or 2 clears the first listed entry of its name (itself included); favorites hide a
// domain all pairs share until a pair of another one.
struct ReferenceModel
{
    // Domains are compared in mode 0 alone; in the other mode tested, 1, just the duplicate names
    // are tracked.
    int mode = 0;
    std::vector<ZDContact> list;
    std::vector<int> serials;        // of the entries of list, in step
    // A second entry with an ID already present gets no place here, and Remove drops the key even
    // if that second entry stays listed.
    std::map<QString, int> indexed;  // ID -> serial of the entry Update reaches
    int nextSerial = 0;
    // Per name, 0 until a pair forms, then 2, then one more for each further entry that finds its
    // name listed. Neither Remove nor Clear lowers it, so it is not the number of entries listed
    // now.
    std::map<QString, int> counts;
    // False while the domain in commonDomain is hidden, true before the first shared pair and
    // again after a pair of another domain.
    bool showDomains = true;
    // Set by the first pair with a shared domain and not emptied again, not even by Clear. As
    // hiding starts only while this is empty, it starts at most once in the life of the model.
    QString commonDomain;

    static QString Domain(const QString& address)
    {
        // The part after the first "@" and before a second one, if there is any: "a@b@c" gives
        // "b". An address without "@" gives an empty text.
        const QStringList parts = address.split(QLatin1Char('@'));
        return parts.size() < 2 ? QString() : parts.at(1);
    }

    // Taken by value, because the flags are set on this copy before it joins the list.
    void Add(ZDContact c)
    {
        for (ZDContact& e : list)
        {
            // Entries of other names are passed over; the first one of the same name is handled
            // and ends the loop.
            if (e.displayName != c.displayName)
                continue;
            e.duplicateName = c.duplicateName = true;
            // The first pair counts both its entries at once, 0 to 2; a third entry makes it 3.
            int& n = counts[c.displayName];
            n += n ? 1 : 2;
            const QString d = Domain(e.emailAddress);
            // Both addresses must hold an "@"; otherwise two addresses without a domain would
            // agree on an empty one and start the hiding.
            if (mode == 0 && e.emailAddress.contains('@') && c.emailAddress.contains('@') &&
                d == Domain(c.emailAddress))
            {
                if (showDomains && commonDomain.isEmpty())
                {
                    showDomains = false;
                    commonDomain = d;
                    e.sameDomain = c.sameDomain = true;
                }
                else if (!showDomains && d == commonDomain)
                    e.sameDomain = c.sameDomain = true;
                else if (!showDomains)
                {
                    // A pair sharing another domain ends the hiding for the whole list. A pair
                    // whose two domains differ does not get here and changes nothing.
                    showDomains = true;
                    for (ZDContact& x : list)
                        x.sameDomain = false;
                    // The new contact is not in the list yet, so the loop above does not reach it.
                    c.sameDomain = false;
                }
            }
            // Later entries of the name were flagged when they were added, or lost the flag
            // through a removal; they are left as they are.
            break;
        }
        // emplace does nothing if the ID is present, so the first entry keeps its place in the
        // index.
        indexed.emplace(c.entityID, nextSerial);
        serials.push_back(nextSerial++);
        list.push_back(c);
    }

    // The entry Update of the ID reaches, or null.
    ZDContact* Indexed(const QString& id)
    {
        // Goes by serial and not by ID, as the two can part. Add ID 1 twice, remove it, add it a
        // third time: the second entry is now the first one listed, but the index leads to the
        // third.
        const auto found = indexed.find(id);
        if (found == indexed.end())
            return nullptr;
        for (size_t i = 0; i < list.size(); ++i)
            if (serials[i] == found->second)
                return &list[i];
        return nullptr;
    }

    void Clear()
    {
        // Counts, domain state and the next serial stay, so names added after a clear go on from
        // the old counts.
        list.clear();
        serials.clear();
        indexed.clear();
    }

    void Remove(const QString& id)
    {
        // The first listed entry of the ID goes, which need not be the one the index leads to.
        auto it = std::find_if(list.begin(), list.end(), [&](const ZDContact& e) { return e.entityID == id; });
        if (it == list.end())
            return;
        // The count is read but not changed. With 3 no flag is cleared; with a pair, removing its
        // first entry clears that entry's own flag and the one left keeps "d".
        const int n = counts[it->displayName];
        if (it->duplicateName && (n == 1 || n == 2))
            for (ZDContact& e : list)
                if (e.displayName == it->displayName)
                {
                    e.duplicateName = false;
                    break;
                }
        it = std::find_if(list.begin(), list.end(), [&](const ZDContact& e) { return e.entityID == id; });
        // The position is worked out while both vectors still match; the contact itself is erased
        // after its serial.
        serials.erase(serials.begin() + (it - list.begin()));
        list.erase(it);
        indexed.erase(id);
    }

    // Written in the same form as the free function Flags, so that model and reference can be
    // compared as texts.
    QString Flags() const
    {
        QStringList out;
        for (const ZDContact& c : list)
            out << c.entityID + QStringLiteral(":") + (c.duplicateName ? QStringLiteral("d") : QString()) +
                       (c.sameDomain ? QStringLiteral("s") : QString());
        return out.join(QLatin1Char(' '));
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first and
// cleanupTestCase last. The cases share the signed-in user, which is static in ZDContact; a case
// that changes it must leave "me-1" behind for those after it.
class ZDContactsTest : public QObject
{
    Q_OBJECT

private:
    // Record name to the record's octets, filled by LoadRecords. The vectors outlive the temporary
    // file they were read from.
    std::map<QString, std::vector<uint8_t>> records;

    // Made by the ctypes mirror here, not in initTestCase: the threaded case runs alone under
    // ThreadSanitizer, which cannot start threads after a fork.
    void LoadRecords()
    {
        // Removed with its content when this method returns, so everything needed must be in the
        // map by then.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("records.bin"));
        QProcess python;
        python.start(QString::fromUtf8(ZD_PYTHON), {QString::fromUtf8(ZD_ENTITY_RECORDS), file});
        // Up to one minute for the script. A failure in here returns from this method alone, and
        // the caller has to ask whether the test has failed.
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray all = in.readAll();
        // The file is a plain row of entries: a name field of 32 octets, then one record of the
        // library's size. A remainder means that the script and this program disagree about the
        // record's size.
        const int step = 32 + int(kZDEntityRecordSize);
        QCOMPARE(all.size() % step, 0);
        for (int at = 0; at < all.size(); at += step)
        {
            // Reads up to the first NUL, so a name must be shorter than its 32 octets.
            const QString name = QString::fromLatin1(all.constData() + at);
            records[name].assign(all.constData() + at + 32, all.constData() + at + step);
        }
    }

private slots:
    void initTestCase()
    {
        // Two functions, giving the ID and the name of the signed-in user. Contacts with "me-1" as
        // their ID or owner count as the user's own in the cases below.
        ZDContact::SetSignedInUser({[] { return QStringLiteral("me-1"); }, [] { return QStringLiteral("Me Myself"); }});
    }

    void cleanupTestCase() { ZDContact::SetSignedInUser({}); }

    // Every record is read from a heap buffer that ends where the record does.
    void EntityRecordsFromOutside()
    {
        LoadRecords();
        // A failed check inside LoadRecords ends only that method; without this test the loop
        // below would go on with an empty or partial map.
        if (QTest::currentTestFailed())
            return;
        struct Case
        {
            const char* record;
            int kind;
            const char* status; // the text's catalogue key (no catalogue is loaded here)
            const char* icon;   // list icon stem
            QString sortKey;    // scheme 0
            bool available;
        };
        // The record's invalid octets are expected as replacement characters, three of them here,
        // and not as a cut-off or dropped name.
        const QString ann = QStringLiteral("ann \ufffd\ufffd\ufffd");
        // The display name of the "full" record is 128 times "D", as it is the fourth text checked
        // further down; its sort key holds it in lower case.
        const QString full = QString(128, QLatin1Char('d'));
        // Keys are those of scheme 0: a group digit, then the name in lower case. The rooms
        // locked_pin and locked_mine share text and icon and differ in availability, and a room
        // that is full as well as locked is expected to show as full.
        const std::vector<Case> cases = {
            {"full", 1, "APP_STRINGS_ZUR_STATUS_AVAILABLE", "contact_available", QStringLiteral("0") + full, true},
            {"bad_utf8", 1, "APP_STRINGS_ZUR_STATUS_OFFLINE", "contact_offline", QStringLiteral("0") + ann, false},
            {"empty", 0, "APP_STRINGS_ZUR_CONTACT_EXTERNAL_STATUS", "contact_external", QStringLiteral("0"), false},
            // Online and Away keeps the texts of a new contact.
            {"online_away", 1, "APP_STRINGS_ZUR_CONTACT_EXTERNAL_STATUS", "contact_external", QStringLiteral("0away"),
             false},
            {"busy_dnd", 1, "APP_STRINGS_ZUR_STATUS_BUSY", "contact_busy", QStringLiteral("0busy"), false},
            {"offline_dnd", 1, "APP_STRINGS_ZUR_STATUS_BUSY", "contact_busy", QStringLiteral("0off"), false},
            {"owned_member", 1, "APP_STRINGS_ZUR_CONTACT_EXTERNAL_STATUS", "contact_external", QStringLiteral("0"),
             false},
            {"full_locked", 2, "APP_STRINGS_ROOMSTATUS_FULL", "room_full", QStringLiteral("0"), false},
            {"locked_pin", 2, "APP_STRINGS_ROOMSTATUS_LOCKED", "room_lock", QStringLiteral("0"), false},
            {"locked_mine", 2, "APP_STRINGS_ROOMSTATUS_LOCKED", "room_lock", QStringLiteral("0"), true},
            {"empty_room", 2, "APP_STRINGS_ROOMSTATUS_AVAILABLE", "room_empty", QStringLiteral("0"), true},
            {"occupied_room", 2, "APP_STRINGS_ROOMSTATUS_OCCUPIED", "room_occupied", QStringLiteral("0"), true},
            {"legacy_id", 3, "APP_STRINGS_ZUR_CONTACT_LEGACY_STATUS", "contact_external", QStringLiteral("0codec"),
             false},
            {"legacy_no_id", 3, "APP_STRINGS_ZUR_CONTACT_EXTERNAL_STATUS", "contact_external",
             QStringLiteral("210.0.0.9"), false},
            {"inter_portal", 5, "APP_STRINGS_ZUR_CONTACT_EXTERNAL_STATUS", "contact_external", QStringLiteral("2"),
             false},
            {"unknown_codes", 0, "APP_STRINGS_ZUR_CONTACT_EXTERNAL_STATUS", "contact_external", QStringLiteral("0"),
             false},
            {"own_entry", 1, "APP_STRINGS_ZUR_STATUS_AVAILABLE", "contact_available", QStringLiteral("0portal me"),
             true},
        };
        // Keeps table and script in step: a record added to the script without a row here fails at
        // once.
        QCOMPARE(records.size(), cases.size());
        for (const Case& c : cases)
        {
            const QString name = QString::fromLatin1(c.record);
            QVERIFY2(records.count(name), c.record);
            std::vector<uint8_t>& bytes = records[name];
            // Sized to the record exactly, so that a memory checker notices a read even one octet
            // past its end.
            auto* exact = new uint8_t[bytes.size()];
            std::copy(bytes.begin(), bytes.end(), exact);
            ZDContact contact;
            QVERIFY(ZDFillContactFromEntity(&contact, exact, uint32_t(bytes.size())));
            // Freed before anything is checked: the contact must hold copies of its texts and not
            // point into the record.
            delete[] exact;
            // Shown when one of the checks below fails; it names the record, since all of them
            // share the same lines.
            const QString what = name + QStringLiteral(": ") + contact.statusText + QLatin1Char(' ') +
                                 contact.listIcon + QStringLiteral(" key=") + contact.GetSortKey(true);
            QVERIFY2(contact.kind == c.kind, qPrintable(what));
            QVERIFY2(contact.statusText == QLatin1String(c.status), qPrintable(what));
            QVERIFY2(contact.listIcon == kIcons + QStringLiteral("list_%1.png").arg(QLatin1String(c.icon)),
                     qPrintable(what));
            QVERIFY2(contact.detailIcon == kIcons + QStringLiteral("detail_%1.png").arg(QLatin1String(c.icon)),
                     qPrintable(what));
            QVERIFY2(contact.GetSortKey(true) == c.sortKey, qPrintable(what));
            QVERIFY2(contact.IsAvailable() == c.available, qPrintable(what));
        }

        // Each text field up to its width and no further, each its own letter (no neighbour read in).
        ZDContact whole;
        QVERIFY(ZDFillContactFromEntity(&whole, records["full"].data(), kZDEntityRecordSize));
        // The number is the length expected when a field is filled to the last octet. The order of
        // the fields matters, as the loop below derives each letter from the position.
        const std::vector<std::pair<QString, int>> texts = {
            {whole.entityID, 129}, {whole.participantID, 129}, {whole.ownerID, 129},    {whole.displayName, 128},
            {whole.extension, 64}, {whole.emailAddress, 128},  {whole.tenant, 128},     {whole.Language, 6},
            {whole.roomURL, 257},  {whole.roomPIN, 17},        {whole.moderatorPIN, 17}};
        // Field i is filled with the letter "A" + i: entityID is 129 times "A", roomPIN, at index
        // 9, is 17 times "J". A letter of the next field would show that a read ran on.
        for (size_t i = 0; i < texts.size(); ++i)
            QCOMPARE(texts[i].first, QString(texts[i].second, QLatin1Char(char('A' + i))));
        QVERIFY(whole.audio && !whole.video && whole.canCallDirect);

        ZDContact bad;
        QVERIFY(ZDFillContactFromEntity(&bad, records["bad_utf8"].data(), kZDEntityRecordSize));
        // One invalid octet between two good letters costs itself alone; the "x" after it must
        // survive.
        QCOMPARE(bad.tenant, QStringLiteral("T\ufffdx"));

        // The user's own entry becomes "my room"; someone else's keeps its name and kind.
        ZDContact own;
        QVERIFY(ZDFillContactFromEntity(&own, records["own_entry"].data(), kZDEntityRecordSize));
        QVERIFY(own.IsMe());
        // The user's own member entry turns into a room (kind 2) named after the signed-in user,
        // and the name from the record moves to priorDisplayName.
        own.SetDefaultRoomIfItIs();
        QVERIFY(own.myRoom);
        QCOMPARE(own.kind, 2);
        QCOMPARE(own.displayName, QStringLiteral("Me Myself"));
        QCOMPARE(own.priorDisplayName, QStringLiteral("Portal Me"));
        // With the favorites scheme the own room gets the prefix "00", which sorts before the
        // prefixes expected for other rooms, "01" to "03".
        own.orderingScheme = 1;
        QCOMPARE(own.GetSortKey(true), QStringLiteral("00me myself"));
        ZDContact other;
        QVERIFY(ZDFillContactFromEntity(&other, records["busy_dnd"].data(), kZDEntityRecordSize));
        other.SetDefaultRoomIfItIs();
        QVERIFY(!other.myRoom);
        QCOMPARE(other.kind, 1);
        // The prior name is filled here as well, so it does not show that an entry was turned into
        // the own room; myRoom does.
        QCOMPARE(other.priorDisplayName, QStringLiteral("Busy"));

        // Without a signed-in source nothing is "mine".
        ZDContact::SetSignedInUser({});
        ZDContact mine;
        // The record that counted as available above, locked but owned by "me-1", is now nobody's
        // and so not available.
        QVERIFY(ZDFillContactFromEntity(&mine, records["locked_mine"].data(), kZDEntityRecordSize));
        QVERIFY(!mine.IsOwnedByMe() && !mine.IsAvailable());
        // Restores the user for the cases that follow, which rely on "me-1" as well.
        ZDContact::SetSignedInUser({[] { return QStringLiteral("me-1"); }, [] { return QStringLiteral("Me Myself"); }});
    }

    // Sort keys of the windows' own kinds and the favorites scheme's groups.
    void SortKeys()
    {
        struct Case
        {
            int scheme;
            int kind;
            int memberStatus;
            bool favorite;
            // Passed to GetSortKey: whether favorites go before the others within their group.
            bool favoritesFirst;
            QString entity;
            QString owner;
            QString key;
        };
        const QString n = QStringLiteral("n");
        // Keys are compared as texts, so the leading digits form the groups. In scheme 1 a member
        // has three: "111" is an online favorite and "112" an online member who is not one, and
        // both come before "121", "131" and "201". If favorites do not go first, the last digit
        // stays 1. Kind 8 in scheme 1, and scheme 2 altogether, give the bare name.
        const std::vector<Case> cases = {
            {0, 10, 0, false, true, n, QString(), QStringLiteral("1name")},
            {0, 13, 0, false, true, n, QString(), QStringLiteral("0name")},
            {0, 5, 0, false, true, n, QString(), QStringLiteral("2name")},
            {1, 1, 1, true, true, n, QString(), QStringLiteral("111name")},
            {1, 1, 1, false, true, n, QString(), QStringLiteral("112name")},
            {1, 1, 1, false, false, n, QString(), QStringLiteral("111name")},
            {1, 1, 2, true, true, n, QString(), QStringLiteral("201name")},
            {1, 1, 3, true, true, n, QString(), QStringLiteral("121name")},
            {1, 1, 4, true, true, n, QString(), QStringLiteral("121name")},
            {1, 1, 5, true, true, n, QString(), QStringLiteral("131name")},
            {1, 2, 0, false, true, n, QStringLiteral("me-1"), QStringLiteral("03name")},
            {1, 2, 0, true, true, n, QStringLiteral("me-1"), QStringLiteral("01name")},
            {1, 2, 0, true, true, n, QStringLiteral("x"), QStringLiteral("02name")},
            {1, 3, 0, true, true, n, QString(), QStringLiteral("11name")},
            {1, 4, 0, true, true, n, QString(), QStringLiteral("11name")},
            {1, 10, 0, true, true, n, QString(), QStringLiteral("20name")},
            {1, 8, 0, true, true, n, QString(), QStringLiteral("name")},
            {2, 1, 1, true, true, n, QString(), QStringLiteral("name")},
        };
        for (const Case& c : cases)
        {
            ZDContact contact;
            contact.orderingScheme = c.scheme;
            contact.kind = c.kind;
            contact.MemberStatus = c.memberStatus;
            contact.isInMyContacts = c.favorite;
            contact.entityID = c.entity;
            contact.ownerID = c.owner;
            // Mixed case on purpose: the expected keys all end in "name", so the name must be put
            // into lower case.
            contact.displayName = QStringLiteral("NaMe");
            QCOMPARE(contact.GetSortKey(c.favoritesFirst), c.key);
        }
        ZDContact twin = Named(QStringLiteral("a"), QStringLiteral("Twin"), QStringLiteral("Z@X.org"));
        // For a duplicate name the address is added to the key, which gives twins a fixed order.
        // It keeps its capitals, unlike the name.
        twin.duplicateName = true;
        QCOMPARE(twin.GetSortKey(true), QStringLiteral("0twinZ@X.org"));
    }

    // A record applies its lock state on each match; its third use removes it; the last match wins.
    void PendingRoomLocks()
    {
        ZDPendingRoomLockList pending;
        // Appends at the end; the order of the calls matters, since records are applied from first
        // to last.
        auto add = [&](const char* room, bool locked, int uses)
        {
            auto* record = new ZDPendingRoomLocks;
            record->roomEntityID = QString::fromLatin1(room);
            record->roomLockStatus = locked;
            record->useCount = uses;
            pending.records.append(record);
        };
        // Room r-1 gets two records with opposite states and different use counts, so that the
        // result tells which of them was applied last.
        add("r-1", true, 2);
        add("r-2", true, 3);
        add("r-1", false, 3);
        ZDContact room;
        room.entityID = QStringLiteral("r-1");
        room.kind = ZDContact::KindRoom;
        // First pass: the first record locks the room and falls from 2 uses to 1, then the third
        // unlocks it and falls from 3 to 2. The record of r-2 does not match and keeps its 3.
        room.SetPendingRoomLocks(&pending);
        QVERIFY(!room.isLocked); // the later record of r-1 applied last
        QCOMPARE(pending.records.size(), 3);
        QCOMPARE(pending.records[0]->useCount, 1);
        // Put back to a known value, so that the lock seen after the second pass must come from
        // that pass.
        room.isLocked = false;
        room.SetPendingRoomLocks(&pending);
        QVERIFY(room.isLocked); // the first record's last use returns before the second
        QCOMPARE(pending.records.size(), 2);
        QCOMPARE(pending.records[0]->roomEntityID, QStringLiteral("r-2"));
        // Still 2 as after the first pass, which shows that the second pass ended before reaching
        // this record.
        QCOMPARE(pending.records[1]->useCount, 2);
        // Neither no list at all nor an empty one changes the state; the room stays locked from
        // the pass before.
        room.SetPendingRoomLocks(nullptr);
        ZDPendingRoomLockList none;
        room.SetPendingRoomLocks(&none);
        QVERIFY(room.isLocked);
    }

    void ModelBookkeeping()
    {
        // One run: the contacts are added in order, then the IDs removed in order, and the flags
        // of what is left are compared as one text.
        struct Case
        {
            const char* what;
            int mode;
            std::vector<ZDContact> add;
            QStringList remove;
            QString flags;
            // As DuplicateCount gives it after the removals. It stays at 2 when one of a pair is
            // removed, because removals do not lower it.
            int count; // of the name "A"
        };
        const QString a = QStringLiteral("A");
        // The long reset case in steps: the pair A hides d.com, the pair B shares e.com and ends
        // the hiding for all, and the pair C shares d.com again but hides nothing, since a common
        // domain was already chosen once. In "add twice then remove" both contacts have ID 1; the
        // first, named A, goes and B stays, so A was never part of a pair.
        const std::vector<Case> cases = {
            {"a pair", 1, {Named("1", a, "x@d.com"), Named("2", a, "y@d.com")}, {}, "1:d 2:d", 2},
            {"a third joins",
             1,
             {Named("1", a, "x@d.com"), Named("2", a, "y@d.com"), Named("3", a, "z@d.com")},
             {},
             "1:d 2:d 3:d",
             3},
            {"mode 1 never hides domains", 1, {Named("1", a, "x@d.com"), Named("2", a, "y@d.com")}, {}, "1:d 2:d", 2},
            {"favorites hide a shared domain",
             0,
             {Named("1", a, "x@d.com"), Named("2", a, "y@d.com")},
             {},
             "1:ds 2:ds",
             2},
            {"a second pair in the same domain",
             0,
             {Named("1", a, "x@d.com"), Named("2", a, "y@d.com"), Named("3", "B", "u@d.com"),
              Named("4", "B", "v@d.com")},
             {},
             "1:ds 2:ds 3:ds 4:ds",
             2},
            {"a pair of another domain resets all",
             0,
             {Named("1", a, "x@d.com"), Named("2", a, "y@d.com"), Named("3", "B", "u@e.com"),
              Named("4", "B", "v@e.com"), Named("5", "C", "p@d.com"), Named("6", "C", "q@d.com")},
             {},
             "1:d 2:d 3:d 4:d 5:d 6:d",
             2},
            {"different domains from the start",
             0,
             {Named("1", a, "x@d.com"), Named("2", a, "y@e.com")},
             {},
             "1:d 2:d",
             2},
            {"an address without @", 0, {Named("1", a, "x"), Named("2", a, "y@d.com")}, {}, "1:d 2:d", 2},
            {"removing the first of a pair clears its flag only",
             1,
             {Named("1", a, "x@d.com"), Named("2", a, "y@d.com")},
             {"1"},
             "2:d",
             2},
            {"removing the second of a pair clears the first",
             1,
             {Named("1", a, "x@d.com"), Named("2", a, "y@d.com")},
             {"2"},
             "1:",
             2},
            {"removing one of three keeps both flags",
             1,
             {Named("1", a, "x@d.com"), Named("2", a, "y@d.com"), Named("3", a, "z@d.com")},
             {"3"},
             "1:d 2:d",
             3},
            {"add twice then remove", 1, {Named("1", a, "x@d.com"), Named("1", "B", "x@d.com")}, {"1"}, "1:", 0},
            {"removing an unknown ID", 1, {Named("1", a, "x@d.com")}, {"9"}, "1:", 0},
        };
        for (const Case& c : cases)
        {
            // A new model for each row, because counts and domain state would otherwise carry over
            // from the row before.
            ZDContactsModel model(nullptr, c.mode);
            for (const ZDContact& contact : c.add)
                model.AddContact(contact);
            for (const QString& id : c.remove)
                model.RemoveContact(id);
            QVERIFY2(Flags(model) == c.flags, qPrintable(QLatin1String(c.what) + QStringLiteral(": ") + Flags(model)));
            QVERIFY2(model.DuplicateCount(a) == c.count, c.what);
        }

        // The index keeps the first of an ID; removing it drops the key while the second stays listed.
        ZDContactsModel model(nullptr, 1);
        // The pointer is used again after another contact has been added and this one updated, so
        // the entry must keep its address through both.
        ZDContact* first = model.AddContact(Named("1", "First", "f@d.com"));
        model.AddContact(Named("1", "Second", "s@d.com"));
        QVERIFY(model.Contains(QStringLiteral("1")));
        ZDContact update = Named("1", "Renamed", "f@d.com");
        // Two entries have ID 1; the update is expected to change the first and leave "Second"
        // alone.
        model.Update(update);
        QCOMPARE(first->displayName, QStringLiteral("Renamed"));
        QCOMPARE(model.GetContact(1)->displayName, QStringLiteral("Second"));
        model.RemoveContact(QStringLiteral("1"));
        QVERIFY(!model.Contains(QStringLiteral("1")));
        QCOMPARE(model.GetCount(), 1);
        QCOMPARE(model.GetContact(0)->displayName, QStringLiteral("Second"));
        // An index past the end or below zero gives null.
        QVERIFY(!model.GetContact(1) && !model.GetContact(-1));

        // Update keeps the duplicate flags and a kind 11; an unknown ID changes nothing.
        ZDContactsModel popover(nullptr, 2);
        // The first of a pair is a popover copy (kind 11). The update that follows brings another
        // kind and another name, and both the copy's kind and its duplicate flag must survive it.
        ZDContact copy = Named("p", "Pair", "a@d.com");
        copy.kind = ZDContact::KindPopoverCopy;
        popover.AddContact(copy);
        popover.AddContact(Named("q", "Pair", "b@d.com"));
        ZDContact room = Named("p", "Room", "a@d.com");
        room.kind = ZDContact::KindRoom;
        popover.Update(room);
        QCOMPARE(popover.GetContact(0)->kind, int(ZDContact::KindPopoverCopy));
        QVERIFY(popover.GetContact(0)->duplicateName);
        // An update is not an add: the count stays at 2 for an ID that is not listed.
        popover.Update(Named("zz", "Nobody", ""));
        QCOMPARE(popover.GetCount(), 2);
        popover.Clear();
        QCOMPARE(popover.GetCount(), 0);
        QVERIFY(!popover.Contains(QStringLiteral("p")));
        // Clearing empties the list and the index and keeps the counts of names, as the reference
        // model does.
        QCOMPARE(popover.DuplicateCount(QStringLiteral("Pair")), 2);
    }

    // Long mixed runs of adds (names from a small pool, so pairs and triples form and break),
    // removals, renames through Update and clears, in the favorites and a search model: after
    // every step the model's flags, counts and domain state are those of the plain list walk.
    void ModelDuplicateNamesAgainstListWalk()
    {
        // Five names for up to 120 steps, so that most adds meet a name already listed.
        const QStringList names = {"Ann", "Bob", "Cy", "Dee", "Eve"};
        // d.com stands twice, so it is drawn for half of the contacts and shared pairs are common.
        // The empty entry leads to an address without "@".
        const QStringList domains = {"d.com", "e.com", "", "d.com"};
        for (int mode : {0, 1})
        {
            // Fixed seeds make a failure repeatable: its message names mode, seed and step. In all
            // there are 2 x 40 x 120 = 9600 steps.
            for (quint32 seed = 1; seed <= 40; ++seed)
            {
                QRandomGenerator random(seed);
                ZDContactsModel model(nullptr, mode);
                ReferenceModel reference;
                reference.mode = mode;
                int nextId = 0;
                for (int step = 0; step < 120; ++step)
                {
                    // Out of 100 values, 55 add, 30 remove, 13 rename and 2 clear. An empty list
                    // always adds, so the other branches have an entry to pick.
                    const int what = random.bounded(100);
                    const int listed = int(reference.list.size());
                    QString did;
                    if (what < 55 || listed == 0)
                    {
                        // Now and then an ID that is already listed.
                        const QString id = listed && what % 9 == 0
                                               ? reference.list[random.bounded(listed)].entityID
                                               : QString::number(nextId++);
                        // Drawn anew for every contact, also for one that takes an ID already
                        // listed, so entries of one ID may differ in name and address.
                        const QString domain = domains.at(random.bounded(domains.size()));
                        const QString address =
                            domain.isEmpty() ? QStringLiteral("x%1").arg(step) : QStringLiteral("u%1@%2").arg(step).arg(domain);
                        const ZDContact c = Named(id, names.at(random.bounded(names.size())), address);
                        // The same contact goes to both sides, with no flags set; each side has to
                        // find them by itself.
                        model.AddContact(c);
                        reference.Add(c);
                        did = QStringLiteral("add %1 %2").arg(id, c.displayName);
                    }
                    else if (what < 85)
                    {
                        // Five of the thirty values (56, 63, 70, 77 and 84) ask for an ID that is
                        // not listed. Real IDs are numbers here, so "none" cannot be one of them.
                        const QString id = what % 7 == 0 ? QStringLiteral("none")
                                                         : reference.list[random.bounded(listed)].entityID;
                        model.RemoveContact(id);
                        reference.Remove(id);
                        did = QStringLiteral("remove %1").arg(id);
                    }
                    else if (what < 98)
                    {
                        // Update reaches the indexed entry of the ID (a later copy of a
                        // removed ID has none: nothing changes then).
                        const QString id = reference.list[random.bounded(listed)].entityID;
                        ZDContact* target = reference.Indexed(id);
                        // The model must agree on whether the ID is indexed, and not merely on
                        // whether an entry with it is listed.
                        QCOMPARE(model.Contains(id), target != nullptr);
                        // Without an indexed entry the address does not matter, because the update
                        // must then change nothing.
                        ZDContact renamed = Named(id, names.at(random.bounded(names.size())),
                                                  target ? target->emailAddress : QString());
                        model.Update(renamed);
                        if (target)
                        {
                            // An update replaces the contact but keeps both flags, even if the new
                            // name would form or break a pair. They are copied over before the
                            // entry is replaced.
                            renamed.duplicateName = target->duplicateName;
                            renamed.sameDomain = target->sameDomain;
                            *target = renamed;
                        }
                        did = QStringLiteral("rename %1 %2").arg(id, renamed.displayName);
                    }
                    else
                    {
                        model.Clear();
                        reference.Clear();
                        did = QStringLiteral("clear");
                    }
                    // Says where a failing step is and what it did, so that it can be run again
                    // from its seed.
                    const QString where = QStringLiteral("mode %1 seed %2 step %3 (%4)").arg(mode).arg(seed).arg(step).arg(did);
                    QVERIFY2(Flags(model) == reference.Flags(),
                             qPrintable(where + QStringLiteral(": ") + Flags(model) + QStringLiteral(" vs ") + reference.Flags()));
                    // A name the reference has not seen yet is created with 0 by the lookup, which
                    // is also what the model must give for it.
                    for (const QString& name : names)
                        QVERIFY2(model.DuplicateCount(name) == reference.counts[name], qPrintable(where + name));
                    // Compared directly, because the flags alone would show a wrong domain state
                    // only some steps later.
                    QVERIFY2(model.ShowsDomains() == reference.showDomains && model.CommonDomain() == reference.commonDomain,
                             qPrintable(where));
                }
            }
        }
    }

    // One contact per ordering group, added in reverse, sorted by the list itself through the
    // context: the documented favorites order; equal names by e-mail address.
    void FavoritesOrder()
    {
        // Declared before the model and the view, and therefore destroyed after them.
        ZDImageResourceManager cache;
        ZDContactsModel model(nullptr, ZD_CONTACTS_MODEL_FAVORITES);
        // The names run against the wanted order: "Zed Own" must come first, "Alpha Room" before
        // "Aardvark Room", "Bea" before "Abe". A sort by name alone would fail.
        ZDContact own = Favorite("me-1", "Zed Own", ZDContact::KindRoom, 0, true);
        own.myRoom = true;
        ZDContact owned = Favorite("r-owned", "Zulu Owned", ZDContact::KindRoom, 0, true);
        owned.ownerID = QStringLiteral("me-1");
        ZDContact banner = Favorite("ZD-BANNER-EXTERNAL", "Call someone", ZDContact::KindExternalCallBanner, 0, false);
        // Grouped in the expected order, except for the two entries named Twin, which are put in
        // order by their addresses.
        const std::vector<ZDContact> groups = {
            own,
            owned,
            Favorite("r-fav", "Alpha Room", ZDContact::KindRoom, 0, true),
            Favorite("r-other", "Aardvark Room", ZDContact::KindRoom, 0, false),
            Favorite("m-online-fav", "Yves", ZDContact::KindMember, ZDContact::MemberOnline, true),
            Favorite("m-online", "Adam", ZDContact::KindMember, ZDContact::MemberOnline, false),
            Favorite("e-1", "Codec", ZDContact::KindLegacy, 0, true),
            Favorite("m-busy", "Bea", ZDContact::KindMember, ZDContact::MemberBusyInOwnRoom, true),
            Favorite("m-ringing", "Abe", ZDContact::KindMember, ZDContact::MemberRinging, true),
            Favorite("m-twin-b", "Twin", ZDContact::KindMember, ZDContact::MemberOffline, true),
            Favorite("m-twin-a", "Twin", ZDContact::KindMember, ZDContact::MemberOffline, true),
            banner,
        };
        // Added back to front, so that the expected order cannot come from the order of adding.
        for (auto it = groups.rbegin(); it != groups.rend(); ++it)
        {
            ZDContact c = *it;
            if (c.displayName == QLatin1String("Twin"))
                c.emailAddress =
                    c.entityID == QLatin1String("m-twin-a") ? QStringLiteral("a@x.org") : QStringLiteral("b@y.org");
            model.AddContact(c);
        }
        ZDControlsListView view;
        auto* context = new ZDFavoritesListViewContext(&view, false);
        context->SetModel(&model);
        QCOMPARE(Order(view), (QStringList{"me-1", "r-owned", "r-fav", "r-other", "m-online-fav", "m-online", "e-1",
                                           "m-busy", "m-ringing", "m-twin-a", "m-twin-b", "ZD-BANNER-EXTERNAL"}));
        // Every entry whose owner has a row became that row's child (here: the room the user owns).
        QCOMPARE(context->GetRow(QStringLiteral("me-1"))->ChildContacts().size(), 1);
        QCOMPARE(context->GetRow(QStringLiteral("me-1"))->ChildContacts().first()->entityID, QStringLiteral("r-owned"));
        // An incremental population makes no second row of an entity.
        context->RefreshView(true);
        // Still one row per contact after the second population.
        QCOMPARE(view.count(), int(groups.size()));
        // An online favorite whose name sorts before "Yves" in the same group. Four rooms come
        // before that group, so the new row belongs at index 4.
        model.AddContact(Favorite("m-new", "Aaron", ZDContact::KindMember, ZDContact::MemberOnline, true));
        context->RefreshView(true);
        QCOMPARE(view.count(), int(groups.size()) + 1);
        QCOMPARE(Order(view).indexOf(QStringLiteral("m-new")), 4);

        // Removing a room its owner's row holds as a child: the row forgets it before it is deleted.
        context->RemoveFavorite(QStringLiteral("r-owned"));
        QVERIFY(context->GetRow(QStringLiteral("me-1"))->ChildContacts().isEmpty());
        // Removing a favorite in the favorites list drops its row's widget and the model's entry.
        context->RemoveFavorite(QStringLiteral("m-online"));
        QVERIFY(!model.Contains(QStringLiteral("m-online")));
        QVERIFY(!context->GetRow(QStringLiteral("m-online")));
        // Carries out the deletions that were put off, since no event loop runs here to do it,
        // while the model and the cache still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Selection, the star of a search result, and a member's fetched rooms.
    void SearchResultsContext()
    {
        ZDImageResourceManager cache;
        ZDContactsModel model(nullptr, ZD_CONTACTS_MODEL_SEARCH_RESULTS);
        ZDContactsModel favorites(nullptr, ZD_CONTACTS_MODEL_FAVORITES);
        // Holds r-2 as a favorite; further down this decides the star of the fetched room of the
        // same ID.
        favorites.AddContact(Favorite("r-2", "Second Room", ZDContact::KindRoom, 0, true));
        for (const char* id : {"m-1", "m-2", "m-3", "m-4"})
            model.AddContact(Favorite(id, QStringLiteral("Name %1").arg(QLatin1String(id)), ZDContact::KindMember,
                                      ZDContact::MemberOnline, true));
        // Changed before SetModel, as the rows made there look at the flag when they decide on the
        // add button.
        model.GetContact(3)->isInMyContacts = false;
        ZDControlsListView view;
        view.resize(320, 400);
        auto* context = new ZDFavoritesListViewContext(&view, false);
        context->SetModel(&model);
        QSignalSpy popoverUpdates(context, &ZDFavoritesListViewContext::PoppopUpdateRequired);
        // Plain pointers to the four member rows, used until the repopulation near the end of this
        // case.
        ZDFavoritesRowWidget* rows[4];
        for (int i = 0; i < 4; ++i)
            rows[i] = context->GetRow(QStringLiteral("m-%1").arg(i + 1));
        // Only the search result that is not a favorite offers the add button.
        QVERIFY(!rows[0]->AddButton() && rows[3]->AddButton());
        QSignalSpy added(context, &ZDFavoritesListViewContext::AddToFavorites);
        // Calls the slot directly in place of a click; the context must pass it on as one
        // AddToFavorites.
        rows[3]->OnAddToFavoritesPressed();
        QCOMPARE(added.count(), 1);

        for (int i = 0; i < 3; ++i)
            context->OnFavoriteRowMultiSelected(rows[i]);
        QCOMPARE(context->SelectedRows().size(), 3);
        // The three selected members are online, so the number of available ones equals the
        // selection.
        QCOMPARE(context->GetSelectedAvailableCount(), 3);
        context->OnFavoriteRowMultiSelected(rows[1]); // a selected row is deselected
        QVERIFY(!rows[1]->IsSelected() && !context->IsContactSelected(rows[1]->GetContact()));
        // Three selections and one deselection, each with its own update request.
        QCOMPARE(popoverUpdates.count(), 4);
        // A plain selection replaces the rows 0 and 2 still selected with row 3.
        context->OnFavoriteRowSelected(rows[3]);
        QCOMPARE(context->SelectedRows(), (QList<ZDFavoritesRowWidget*>{rows[3]}));
        QVERIFY(!rows[0]->IsSelected() && rows[3]->IsSelected());
        // A null row is ignored and does not clear the selection.
        context->OnFavoriteRowSelected(nullptr);
        QCOMPARE(context->SelectedRows().size(), 1);

        // A favorite leaves the favorites: the search row stays, loses its star and moves.
        QSignalSpy removed(context, &ZDFavoritesListViewContext::RemoveContactFromFavoritesModel);
        // The search context asks for the removal by a signal and keeps its own row, unlike the
        // favorites list in the case before, where the row goes.
        context->RemoveFavorite(QStringLiteral("m-1"));
        QCOMPARE(removed.count(), 1);
        QVERIFY(context->GetRow(QStringLiteral("m-1")));
        QVERIFY(!model.GetContact(0)->isInMyContacts);
        // m-1 and m-4 are now both without a star, and m-4 has the later name, so it stays at the
        // end.
        QCOMPARE(Order(view).last(), QStringLiteral("m-4"));

        // One room adds nothing; two rooms and a member add the two rooms, starred as the
        // favorites model says, owned by the context.
        ZDRequestResponseRoomList one;
        // The response belongs to the row of member m-2. With a single room in it the view keeps
        // its four rows.
        one.roomId = QStringLiteral("m-2");
        one.AddContact(Favorite("r-1", "First Room", ZDContact::KindRoom, 0, false));
        context->OnContactRoomsFetched(&one, &favorites);
        QCOMPARE(view.count(), 4);
        ZDRequestResponseRoomList two;
        // Four rows and the two rooms make six; the member m-9 in the same response gets no row.
        two.roomId = QStringLiteral("m-2");
        two.AddContact(Favorite("r-1", "First Room", ZDContact::KindRoom, 0, false));
        two.AddContact(Favorite("r-2", "Second Room", ZDContact::KindRoom, 0, false));
        two.AddContact(Favorite("m-9", "Member", ZDContact::KindMember, 1, false));
        context->OnContactRoomsFetched(&two, &favorites);
        QCOMPARE(view.count(), 6);
        // The fetched records have isInMyContacts false for both rooms, so the star on r-2 must
        // come from the favorites model.
        QVERIFY(!context->GetRow(QStringLiteral("r-1"))->GetContact()->isInMyContacts);
        QVERIFY(context->GetRow(QStringLiteral("r-2"))->GetContact()->isInMyContacts);
        context->OnContactRoomsFetched(nullptr, &favorites);
        ZDRequestResponseRoomList gone;
        // A response for a member who has no row is ignored, although it holds the same two rooms;
        // so is a null one just before.
        gone.roomId = QStringLiteral("m-gone");
        gone.contacts = two.contacts;
        context->OnContactRoomsFetched(&gone, &favorites);
        QCOMPARE(view.count(), 6);
        // A full repopulation drops the fetched rooms' rows; their copies go after the rows.
        context->RefreshView(false);
        QCOMPARE(view.count(), 4);
        // The dropped rows are deleted here, before the response is applied a second time.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        context->OnContactRoomsFetched(&two, &favorites); // freed with the context
    }

    // Names as drawn, the busy mark of a popover entry, the offline look of an unavailable list
    // drawn without touching the contact.
    void RowLooks()
    {
        ZDImageResourceManager cache;
        // A duplicate name is drawn with the address in brackets, and with just the part before
        // "@" once the domain is shared. The flag changes after the row was made, so the row must
        // read it from the contact again.
        ZDContact twin = Named("t-1", "Twin", "ann@corp.example");
        twin.duplicateName = true;
        ZDFavoritesRowWidget plain(nullptr, &twin, ZD_CONTACTS_MODEL_FAVORITES);
        QCOMPARE(plain.DrawnText(), QStringLiteral("Twin [ann@corp.example]"));
        twin.sameDomain = true;
        QCOMPARE(plain.DrawnText(), QStringLiteral("Twin [ann]"));

        ZDContact copy = Named("c-1", "Carl", "c@x");
        copy.kind = ZDContact::KindPopoverCopy;
        copy.MemberStatus = ZDContact::MemberBusy;
        ZDFavoritesRowWidget popover(nullptr, &copy, ZD_CONTACTS_MODEL_POPOVER_ROOMS);
        // The status appears as its catalogue key, because no texts are loaded for this case yet.
        QCOMPARE(popover.DrawnText(), QStringLiteral("Carl ( APP_STRINGS_ZUR_STATUS_BUSY)"));

        ZDContact online = Favorite("m-1", "Olga", ZDContact::KindMember, ZDContact::MemberOnline, true);
        ZDContact room = Favorite("r-1", "Room", ZDContact::KindRoom, 0, true);
        // Set after Favorite has derived text and icons, hence the second call to
        // UpdateStatusTextAndIcon.
        room.RoomStatus = ZDContact::RoomEmpty;
        room.UpdateStatusTextAndIcon();
        QCOMPARE(online.listIcon, kIcons + QStringLiteral("list_contact_available.png"));
        ZDFavoritesRowWidget member(nullptr, &online, ZD_CONTACTS_MODEL_FAVORITES);
        ZDFavoritesRowWidget roomRow(nullptr, &room, ZD_CONTACTS_MODEL_FAVORITES);
        member.resize(300, 31);
        roomRow.resize(300, 31);
        for (ZDFavoritesRowWidget* row : {&member, &roomRow})
            row->SetUnavailable(true);
        // grab paints the row into a picture without a window on screen, which is enough to run
        // the drawing code.
        member.grab();
        roomRow.grab();
        QCOMPARE(member.DrawnListIcon(), kIcons + QStringLiteral("list_contact_offline.png"));
        // The offline look is a matter of drawing alone: status and icon of both contacts must be
        // what they were before.
        QCOMPARE(online.MemberStatus, int(ZDContact::MemberOnline));
        QCOMPARE(room.RoomStatus, int(ZDContact::RoomEmpty));
        QCOMPARE(online.listIcon, kIcons + QStringLiteral("list_contact_available.png"));
        member.SetUnavailable(false);
        // Back to the contact's own icon, which could not be if the unavailable look had been
        // written into the contact.
        QCOMPARE(member.DrawnListIcon(), kIcons + QStringLiteral("list_contact_available.png"));

        // A lock change on the row recomputes its contact's status.
        roomRow.OnLockStatusChanged(true, nullptr);
        // Read from the room itself and not from the row: the row works on the contact it was
        // given, not on a copy.
        QCOMPARE(room.statusText, QStringLiteral("APP_STRINGS_ROOMSTATUS_LOCKED"));
        ZDFavoritesRowWidget none(nullptr, nullptr, 0);
        none.resize(100, 31);
        none.grab(); // logs and draws only the background

        // The portal's names and addresses in the rows' tooltips show as typed.
        const zd_test::ScopedTexts texts({{"APP_STRINGS_ZUR_CONTACTS_TIP_ADD_X_TO_FAVS", "Add %1 to favorites"}});
        // A name with markup characters in it. The tooltip must show them as typed instead of
        // treating them as rich text.
        const QString name = zd_test::MarkupName();
        ZDContact found = Named("s-1", name, "<i>e</i>@corp.example");
        ZDFavoritesRowWidget result(nullptr, &found, ZD_CONTACTS_MODEL_SEARCH_RESULTS);
        result.CreateButtons();
        auto* add = result.findChild<QWidget*>(QStringLiteral("rowAddToFavButton"));
        QVERIFY(add);
        QVERIFY(add->toolTip().contains(QStringLiteral("Eve")));
        // The expected text is built from the untouched name, so both a tag that took effect and
        // an escape left visible would fail.
        QCOMPARE(zd_test::ShownText(add->toolTip()), QStringLiteral("Add %1 to favorites").arg(name));
        // Here the address holds markup as well, and an invitee's tooltip shows it in brackets
        // after the name.
        ZDContact invitee = Named("i-1", name, "<i>e</i>@corp.example");
        invitee.kind = ZDContact::KindInvitee;
        ZDFavoritesRowWidget inviteeRow(nullptr, &invitee, ZD_CONTACTS_MODEL_INVITEES);
        inviteeRow.CreateButtons();
        QCOMPARE(zd_test::ShownText(inviteeRow.toolTip()), name + QStringLiteral(" [<i>e</i>@corp.example]"));
    }

    // Clicks on rows: a click selects the row alone, Ctrl+click adds it to the selection or takes
    // it out, an unavailable invitee is selected by neither; the popover request always.
    // Invitees: kinds, selection order, selected contacts by entity ID.
    void InviteesAndClicks()
    {
        ZDImageResourceManager cache;
        ZDContactsModel model(nullptr, ZD_CONTACTS_MODEL_INVITEES);
        // Added out of order by name and kind; the view is sorted by the explicit SortView below.
        model.AddContact(Favorite("m-3", "Cleo", ZDContact::KindMember, ZDContact::MemberOnline, false));
        model.AddContact(Favorite("l-1", "Codec", ZDContact::KindLegacy, 0, false));
        model.AddContact(Favorite("m-1", "Ann", ZDContact::KindMember, ZDContact::MemberOnline, false));
        model.AddContact(Favorite("m-2", "Away", ZDContact::KindMember, ZDContact::MemberOffline, false));
        // Set before SetModel, because the tooltip checked below is made along with the row.
        model.GetContact(0)->emailAddress = QStringLiteral("cleo@x.org");
        ZDControlsListView view;
        view.resize(300, 300);
        auto* context = new ZDInviteesContext(&view);
        context->SetModel(&model);
        context->SortView();
        view.show();
        // The simulated clicks below go to rows of this view, so it must be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Setting the model changes a member's kind to invitee in the model's own entry; a legacy
        // endpoint keeps its kind.
        QCOMPARE(model.GetContact(0)->kind, int(ZDContact::KindInvitee));
        QCOMPARE(model.GetContact(1)->kind, int(ZDContact::KindLegacy));
        QCOMPARE(context->GetRow(QStringLiteral("m-3"))->toolTip(), QStringLiteral("Cleo [cleo@x.org]"));
        QSignalSpy changed(context, &ZDInviteesContext::SelectionChanged);
        // Clicks one row and returns how many popover requests that click caused. The spy lives
        // for a single click, so earlier ones do not count.
        auto click = [&](const char* id, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
        {
            ZDFavoritesRowWidget* row = context->GetRow(QString::fromLatin1(id));
            QSignalSpy popover(row, &ZDFavoritesRowWidget::ActivatePopover);
            QTest::mouseClick(row, Qt::LeftButton, modifiers, QPoint(50, 10));
            return popover.count();
        };
        QCOMPARE(click("m-3"), 1);
        context->OnFavoriteRowMultiSelected(context->GetRow(QStringLiteral("l-1")));
        QCOMPARE(click("m-1"), 1);
        // A click, a multi-selection and another click: three changes. The last, plain click
        // leaves m-1 as the one selected row.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(context->GetSelectedContacts().size(), 1);
        QCOMPARE(click("m-3", Qt::ControlModifier), 1); // added to the selection
        QCOMPARE(context->GetSelectedContacts().size(), 2);
        QCOMPARE(click("m-2"), 1);                      // offline invitee: not selectable
        QCOMPARE(click("m-2", Qt::ControlModifier), 1); // nor by Ctrl+click
        // The Ctrl+click on m-3 made it 4. The two clicks on the offline invitee asked for the
        // popover but changed no selection.
        QCOMPARE(changed.count(), 4);
        QCOMPARE(click("l-1", Qt::ControlModifier), 1);
        QCOMPARE(click("m-3", Qt::ControlModifier), 1); // taken out again
        // m-3 is now the entry selected last, behind m-1 and l-1, so the order checked below
        // cannot be the order of selection.
        QCOMPARE(click("m-3", Qt::ControlModifier), 1); // and back
        QStringList ids;
        for (const ZDContact& c : context->GetSelectedContacts())
            ids << c.entityID;
        // By entity ID, not by the time of the click.
        QCOMPARE(ids, (QStringList{"l-1", "m-1", "m-3"}));
        // Incremental: one new contact gives one row, at the end until sorted.
        model.AddContact(Favorite("m-0", "Aaron", ZDContact::KindMember, ZDContact::MemberOnline, false));
        context->RefreshView(true);
        // The four old rows and the new one; the population adds nothing for contacts that have a
        // row.
        QCOMPARE(view.count(), 5);
        QCOMPARE(Order(view).last(), QStringLiteral("m-0"));
        context->SortView(); // invitees have no group prefix; the endpoint's is "11"
        // The endpoint's key starts with "11" and digits sort before letters, so it comes first.
        // The rest follow by name: Aaron, Ann, Away, Cleo.
        QCOMPARE(Order(view), (QStringList{"l-1", "m-0", "m-1", "m-2", "m-3"}));
        // The selection of three survives both the incremental population and the sorting.
        QCOMPARE(context->GetSelectedContacts().size(), 3);
    }

    // The pause before TextChanged on a virtual clock; blanks and the clear button; the sweep.
    void SearchBar()
    {
        ZDImageResourceManager cache;
        // Must exist before the search bar, which takes its timer from the installed source in its
        // constructor. Declared first, it is also destroyed last, after the bar's timer.
        ZDVirtualTimers clock;
        ZDSearchBarControl bar;
        bar.resize(300, 30);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QSignalSpy changed(&bar, &ZDSearchBarControl::TextChanged);
        QSignalSpy cleared(&bar, &ZDSearchBarControl::SearchCleared);
        QVERIFY(bar.MagnifierButton()->isVisible() && !bar.ClearButton()->isVisible());
        // 300 wide less 25 gives x = 275.
        QCOMPARE(bar.MagnifierButton()->geometry(), QRect(275, 7, 14, 16));
        QTest::keyClicks(&bar, QStringLiteral("ab"));
        // The last edit falls at 500 on this clock, so the pause ends at 1300. The step of 799
        // stops at 1299, one short of it, and the next single millisecond fires it.
        clock.Advance(500);
        QTest::keyClicks(&bar, QStringLiteral("c "));
        clock.Advance(799);
        QCOMPARE(changed.count(), 0);
        clock.Advance(1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("abc ")); // untrimmed
        QVERIFY(bar.ClearButton()->isVisible() && !bar.MagnifierButton()->isVisible());
        QTest::mouseClick(bar.ClearButton(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        // The clear button reports the cleared search by itself, without any edit.
        QCOMPARE(cleared.count(), 1);
        QVERIFY(bar.text().isEmpty() && bar.MagnifierButton()->isVisible());
        QTest::keyClicks(&bar, QStringLiteral("  "));
        clock.Advance(2000);
        // Two blanks are two edits, and each leaves the field blank and reports it: 1 + 2 = 3.
        QCOMPARE(cleared.count(), 3);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!bar.ClearButton()->isVisible());
        // Typing then emptying the field: the earlier pause reports nothing.
        bar.clear();
        QTest::keyClicks(&bar, QStringLiteral("x"));
        // Leaves the field empty while the pause for "x" is still pending.
        QTest::keyClick(&bar, Qt::Key_Backspace);
        clock.Advance(2000);
        QCOMPARE(changed.count(), 1);
        bar.SetTimerInterval(10);
        QTest::keyClicks(&bar, QStringLiteral("y"));
        clock.Advance(10);
        // One report more, after the 10 ms pause set just before.
        QCOMPARE(changed.count(), 2);

        bar.AnimateResults(true);
        QVERIFY(bar.IndicatorAnimation() && bar.SearchingIndicator()->isVisible());
        // The sweep ends at the bar's width, where the strip has just left the field.
        QCOMPARE(bar.IndicatorAnimation()->endValue().toRect(), QRect(300, 27, 206, 3));
        bar.resize(400, 30);
        QCOMPARE(bar.IndicatorAnimation()->endValue().toRect(), QRect(400, 27, 206, 3));
        // Resizing makes a new animation that starts from the beginning; the old end value of 300
        // would stop the strip short of the new edge.
        QCOMPARE(bar.IndicatorAnimation()->currentTime(), 0);
        // Called directly in place of waiting 1500 ms for the end of a pass. The first call turns
        // the strip back, the second one forward again.
        bar.OnAnimationEnded();
        QCOMPARE(bar.IndicatorAnimation()->direction(), QAbstractAnimation::Backward);
        QVERIFY(bar.SearchingIndicator()->styleSheet().contains(QStringLiteral("searching_leftbound.png")));
        bar.OnAnimationEnded();
        QCOMPARE(bar.IndicatorAnimation()->direction(), QAbstractAnimation::Forward);
        bar.AnimateResults(false);
        // Stopping deletes the animation, so the pointer is null and not just an animation at
        // rest.
        QVERIFY(!bar.IndicatorAnimation() && !bar.SearchingIndicator()->isVisible());

        QCOMPARE(bar.toolTip(), QStringLiteral("APP_STRINGS_ZUR_SEARCH_FOR_CONTACTS"));
        ZDSearchBarControl participants;
        // Set before show, because the tooltip is chosen when the widget is shown.
        participants.participantSearch = true;
        participants.show();
        QCOMPARE(participants.toolTip(), QStringLiteral("APP_STRINGS_ZUR_SEARCH_FOR_PARTICIPANTS"));
        QSignalSpy focused(&participants, &ZDSearchBarControl::ReceivedFocus);
        // Sent directly, so the result does not depend on whether the window system gives this
        // window the focus.
        QFocusEvent in(QEvent::FocusIn);
        QCoreApplication::sendEvent(&participants, &in);
        QCOMPARE(focused.count(), 1);
    }

    // Sizes from the measuring font's metrics, the label's margins, states and the two signals.
    void PopoverButton()
    {
        ZDImageResourceManager cache;
        QWidget parent;
        parent.resize(800, 200);
        // A short text gets the least size, 340 by 40. The label keeps 10 pixels left and right
        // and 5 above and below: 320 by 30.
        ZDPopoverButton call(&parent, 5, 6, QStringLiteral("Call"), QStringLiteral("Call"));
        QCOMPARE(call.geometry(), QRect(5, 6, 340, 40));
        QCOMPARE(call.Label()->geometry(), QRect(10, 5, 320, 30));
        const QString wide = QString(60, QLatin1Char('W'));
        const QFontMetrics metrics(ZDPopoverButton::MeasureFont());
        const int width = metrics.horizontalAdvance(wide);
        // Makes sure that the text is wider than the label of the least size; otherwise the next
        // checks would not test any growth.
        QVERIFY2(width > 320, qPrintable(QString::number(width)));
        ZDPopoverButton long_(&parent, 0, 0, wide, wide);
        // The text's width and twice 10 pixels. The height grows in the same way with twice 5, but
        // stays at 40 or more.
        QCOMPARE(long_.size(), QSize(width + 20, std::max(40, metrics.height() + 10)));
        QCOMPARE(long_.Label()->geometry().left(), 10);
        ZDPopoverButton atRect(&parent, QRect(1, 2, 100, 20), QStringLiteral("Join"), QStringLiteral("Join"));
        QCOMPARE(atRect.pos(), QPoint(1, 2));
        // The size in the rectangle is a lower limit; the text may need more.
        QVERIFY(atRect.width() >= 100 && atRect.height() >= 20);

        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // Two buttons of different widths made equally wide keep their labels 10 pixels in.
        long_.resize(500, long_.height());
        call.resize(500, 40);
        // 500 less the two margins of 10.
        QCOMPARE(long_.Label()->width(), 480);
        QCOMPARE(call.Label()->width(), 480);
        call.resize(340, 40);
        QSignalSpy clicked(&call, &ZDPopoverButton::clicked);
        QSignalSpy withContact(&call, &ZDPopoverButton::clickedWithInternalContact);
        // The point (3, 3) lies in the margin, outside the label that starts at (10, 5), so the
        // button itself gets the click. It sends both signals.
        QTest::mouseClick(&call, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(withContact.count(), 1);
        QTest::mouseClick(call.Label(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(clicked.count(), 2); // no internal contact: the label clicks
        // From here on a click on the label sends clickedWithInternalContact alone, while a click
        // on the margin still sends both. The two counts therefore go from 2 and 1 to 2 and 2,
        // then to 3 and 3.
        call.internalContact.entityID = QStringLiteral("r-1");
        QTest::mouseClick(call.Label(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(clicked.count(), 2);
        QCOMPARE(withContact.count(), 2);
        // The signal carries the address of the button's own member, so a receiver must not keep
        // it longer than the button lives.
        QCOMPARE(withContact.last().first().value<ZDContact*>(), &call.internalContact);
        QTest::mouseClick(&call, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QCOMPARE(clicked.count(), 3);
        QCOMPARE(withContact.count(), 3);

        call.SetActive(false);
        QCOMPARE(call.BackgroundImage(), kIcons + QStringLiteral("btn_green_disabled.png"));
        QCOMPARE(call.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!call.Label()->isEnabled());
        // Goes to the margin once more; an inactive button sends neither signal.
        QTest::mouseClick(&call, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QCOMPARE(clicked.count(), 3);
        QCOMPARE(withContact.count(), 3);
        call.SetActive(true);
        QTest::mousePress(&call, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QCOMPARE(call.BackgroundImage(), kIcons + QStringLiteral("btn_green_tap.png"));
        // Leaving while pressed ends the pressed state without any release event.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&call, &leave);
        QVERIFY(!call.IsPressed());
        // No image and an empty rectangle are accepted, also when no image was set before.
        call.SetCustomImage(nullptr, QRect());
        call.SetCustomImage(new ZDImage(kIcons + QStringLiteral("list_room_lock.png")), QRect(4, 4, 28, 28));
        call.SetText(QStringLiteral("Connect"));
        QCOMPARE(call.Label()->text(), QStringLiteral("Connect"));
        QVERIFY(!call.grab().isNull());
        ZDGuestLoginButton guest(&parent);
        // The name comes from the meta-object. A subclass without its own Q_OBJECT would report
        // the name of its base class here.
        QCOMPARE(QString::fromLatin1(guest.metaObject()->className()), QStringLiteral("ZDGuestLoginButton"));
    }

    // The bridge thread and a window apply pending lock states to their own contacts at once
    // while the signed-in source changes: the list's lock and the source's lock keep them apart
    // (run under ThreadSanitizer), and every record is used up exactly three times.
    void PendingLocksAcrossThreads()
    {
        // Shared by both threads, while the contacts they work on are local to each. The use count
        // is not set in the loop, so every record starts with that of a new one.
        ZDPendingRoomLockList pending;
        for (int i = 0; i < 100; ++i)
        {
            auto* record = new ZDPendingRoomLocks;
            record->roomEntityID = QStringLiteral("r-%1").arg(i);
            // Fifty of the hundred rooms, those with an even number, are to be locked.
            record->roomLockStatus = i % 2 == 0;
            pending.records.append(record);
        }
        // Atomic, because both threads add to it.
        std::atomic<int> locked{0};
        auto apply = [&](int rounds, bool swapUser)
        {
            for (int round = 0; round < rounds; ++round)
                for (int i = 0; i < 100; ++i)
                {
                    // A new, unlocked contact each time, so isLocked after the call shows what the
                    // pending record did to it.
                    ZDContact room;
                    room.entityID = QStringLiteral("r-%1").arg(i);
                    room.kind = ZDContact::KindRoom;
                    room.ownerID = QStringLiteral("me-1");
                    room.SetPendingRoomLocks(&pending);
                    room.UpdateStatusTextAndIcon();
                    locked += room.isLocked ? 1 : 0;
                    // Ten changes of the user in a round, while the other thread reads the same
                    // source through its own contacts.
                    if (swapUser && i % 10 == 0)
                        ZDContact::SetSignedInUser(
                            {[] { return QStringLiteral("me-1"); }, [] { return QStringLiteral("Me"); }});
                    room.SetDefaultRoomIfItIs();
                }
        };
        // Two rounds there and one here use each record three times. Every round locks 50 rooms,
        // whichever thread comes first: 3 x 50 = 150.
        std::thread bridge(apply, 2, true);
        apply(1, false);
        // Joined before the checks, since they read the list directly, without a lock.
        bridge.join();
        QVERIFY(pending.records.isEmpty());
        QCOMPARE(locked.load(), 150);
    }
};

// Makes the application object the widgets need and runs the slots. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ZDContactsTest)
#include "ZDContactsTest.moc"

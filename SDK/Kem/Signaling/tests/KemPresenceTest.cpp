/*
 * Covers the presence record, its conversion to and from the package document, its place in
 * publish commands, and the conversions between property and identity lists. Records are built
 * with the append functions, turned into documents and text, read back and compared field by
 * field. Failure tests arm the allocator with FailAt(n) and raise n until the call succeeds, which
 * takes them through the call's allocations one by one. FailAt(0) must come right after the armed
 * call, or the checks would meet the failure instead. A saved copy, an element count or the number
 * of live blocks then shows what a failed call left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Signaling/KemPresence.h"
#include "Signaling/KemPresenceIdentities.h"
#include "Signaling/KemScip.h"
#include "Xml/testing/KemXsdTestSupport.h"

namespace
{

// 2024-03-01 12:00:00 UTC; its local form depends on the zone, so tests compare shapes.
const KemTime kWallClock = 1709294400LL * KEM_TIME_NS_PER_S;

// True for "YYYY-MM-DD hh:mm:ss.mmm".
bool IsStamp(const std::string& s)
{
    // The letter d stands for any digit and other characters for themselves. Equal length is
    // tested first, so that the loop can index both strings; the numbers are not range-checked,
    // and month 99 would pass.
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
    if (s.size() != shape.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i])
            return false;
    return true;
}

// Adds a checked writer and a sample record to the shared fixture. Write reports a refusal as text
// and does not end the test, so the caller's comparison fails and shows it.
class KemPresenceTest : public KemXsdTestFixture
{
  protected:
    // The written document (checked with libxml2), or "(failed)".
    std::string Write(const KemPresencePackagePresence* doc)
    {
        // The writer appends, so text from an earlier call would otherwise stand in front of this
        // document.
        KemStringClear(&out);
        if (!KemPresencePackageWrite(doc, false, true, &out))
            return "(failed)";
        const std::string text = KemXsdTestText(&out);
        Conforms(text);
        return text;
    }

    // A record with two tuples and entity notes.
    void Fill(KemPresence* p)
    {
        // The record is constructed here and the test must destruct it. The ASSERT macros return
        // from the function they stand in, so a failure ends Fill and not the calling test.
        KemPresenceConstruct(p, alloc.get());
        ASSERT_NE(KemPresenceSetEntity(p, "scip:alice@zivra.example"), nullptr);
        const char* notes[] = {"Back at 3", "Zurück um 3"};
        ASSERT_TRUE(KemPresenceAppendNoteCStr(p, "Available", 1));
        // The count is 2 and the English flag 0 applies to both texts. With the note before them
        // the record has three entity notes, in the order of the calls.
        ASSERT_TRUE(KemPresenceAppendNotes(p, notes, 2, 0));
        const char* tupleNotes[] = {"desk & phone"};
        // The ampersand in the note has to be escaped in the written text and decoded again, which
        // the round trip below depends on.
        ASSERT_TRUE(KemPresenceAppendTuple(p, "pc", true, "scip:alice@192.0.2.1", 5, tupleNotes, 1, 1));
        // The smallest tuple: closed, an empty contact and priority 0. A null note array is
        // accepted because its count is 0.
        ASSERT_TRUE(KemPresenceAppendTuple(p, "phone", false, "", 0, nullptr, 0, 0));
    }
};

TEST_F(KemPresenceTest, RecordsCopyAssignAndCompare)
{
    KemPresence p;
    Fill(&p);
    ASSERT_EQ(KemVector_KemPresenceTupleSize(KemPresenceGetTuples(&p)), 2u);
    const KemPresenceTuple* pc = p.tuples.begin;
    EXPECT_TRUE(KemPresenceTupleGetOpen(pc));
    EXPECT_STREQ(KemPresenceTupleGetIdCStr(pc), "pc");
    EXPECT_STREQ(KemPresenceContactGetUriCStr(KemPresenceTupleGetContact(pc)), "scip:alice@192.0.2.1");
    EXPECT_EQ(KemPresenceContactGetPriority(&pc->contact), 5u);
    ASSERT_EQ(KemVector_KemPresenceNoteSize(KemPresenceTupleGetNotes(pc)), 1u);
    EXPECT_EQ(KemPresenceNoteGetEnglish(pc->notes.begin), 1u);
    // Appending a tuple does not stamp it; the timestamp stays empty until one is set.
    EXPECT_EQ(KemPresenceTupleGetTimestamp(pc)->length, 0u);
    ASSERT_EQ(KemVector_KemPresenceNoteSize(KemPresenceGetNotes(&p)), 3u);
    EXPECT_STREQ(KemPresenceNoteGetTextCStr(p.notes.begin + 2), "Zurück um 3");

    KemPresence copy;
    ASSERT_NE(KemPresenceConstructCopy(&copy, &p), nullptr);
    EXPECT_TRUE(KemPresenceEqual(&copy, &p));
    // Each field takes part in equality.
    KemPresenceTupleSetOpen(copy.tuples.begin, false);
    EXPECT_FALSE(KemPresenceEqual(&copy, &p));
    // Each change is taken back before the next one, so an unequal result is due to a single
    // field. The timestamp comes last and stays changed, as the copy is not compared again.
    KemPresenceTupleSetOpen(copy.tuples.begin, true);
    KemPresenceNoteSetEnglish(copy.tuples.begin->notes.begin, 0);
    EXPECT_FALSE(KemPresenceEqual(&copy, &p));
    KemPresenceNoteSetEnglish(copy.tuples.begin->notes.begin, 1);
    KemPresenceContactSetPriority(&copy.tuples.begin->contact, 6);
    EXPECT_FALSE(KemPresenceEqual(&copy, &p));
    KemPresenceContactSetPriority(&copy.tuples.begin->contact, 5);
    ASSERT_NE(KemPresenceTupleSetTimestamp(copy.tuples.begin, "t"), nullptr);
    EXPECT_FALSE(KemPresenceEqual(&copy, &p));

    // Assign over a record with other content; a failed assign leaves the target as it was.
    KemPresence other;
    KemPresenceConstruct(&other, alloc.get());
    ASSERT_TRUE(KemPresenceAppendTuple(&other, "x", true, "c", 1, nullptr, 0, 0));
    KemPresence before;
    // Taken before the first attempt, so that the target can be compared with its old content
    // after each failed assign.
    ASSERT_NE(KemPresenceConstructCopy(&before, &other), nullptr);
    // The loop has no upper bound; it ends at the first n beyond the number of allocations an
    // assign makes.
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        const bool assigned = KemPresenceAssign(&other, &p) != nullptr;
        alloc.FailAt(0);
        if (assigned)
            break;
        ASSERT_TRUE(KemPresenceEqual(&other, &before)) << "allocation " << n;
    }
    EXPECT_TRUE(KemPresenceEqual(&other, &p));
    // Assigning a record to itself must give back the target and keep the content, which freeing
    // the old content before copying would destroy.
    EXPECT_EQ(KemPresenceAssign(&other, &other), &other);
    EXPECT_TRUE(KemPresenceEqual(&other, &p));

    KemPresenceDestruct(&before);
    KemPresenceDestruct(&other);
    KemPresenceDestruct(&copy);
    KemPresenceDestruct(&p);
}

TEST_F(KemPresenceTest, EntityFromAUri)
{
    KemUri uri;
    ASSERT_NE(KemUriConstructCStr(&uri, "scip:bob@zivra.example:5060;transport=tcp", alloc.get()), nullptr);
    KemPresence p;
    ASSERT_NE(KemPresenceConstructFromUri(&p, &uri, alloc.get()), nullptr);
    // The port and the parameter are part of the entity, not just the scheme, user and host.
    EXPECT_STREQ(KemPresenceGetEntityCStr(&p), "scip:bob@zivra.example:5060;transport=tcp");
    EXPECT_EQ(KemVector_KemPresenceTupleSize(&p.tuples), 0u);
    KemPresenceDestruct(&p);
    // The storage was destructed above and is not destructed again after either failed call below,
    // so a failed construct must leave nothing that needs releasing.
    EXPECT_EQ(KemPresenceConstructFromUri(&p, nullptr, alloc.get()), nullptr);
    alloc.FailAt(1);
    EXPECT_EQ(KemPresenceConstructFromUri(&p, &uri, alloc.get()), nullptr);
    alloc.FailAt(0);
    KemUriDestruct(&uri);
}

TEST_F(KemPresenceTest, AppendsAreAllOrNothing)
{
    KemPresence p;
    KemPresenceConstruct(&p, alloc.get());
    const char* texts[] = {"one", "two", "three", "four"};
    uint64_t n = 1;
    for (;; ++n)
    {
        alloc.FailAt(n);
        const bool appended = KemPresenceAppendNotes(&p, texts, 4, 1);
        alloc.FailAt(0);
        if (appended)
            break;
        // Notes copied before the failing allocation must be gone again: the list has none of the
        // four or all of them.
        ASSERT_EQ(KemVector_KemPresenceNoteSize(&p.notes), 0u) << "allocation " << n;
    }
    // The value of n is that of the first successful attempt, so more than 4 means that at least
    // four attempts failed first and the failures reached beyond the start of the list.
    EXPECT_GT(n, 4u);
    ASSERT_EQ(KemVector_KemPresenceNoteSize(&p.notes), 4u);
    EXPECT_STREQ(KemPresenceNoteGetTextCStr(p.notes.begin + 3), "four");
    for (n = 1;; ++n)
    {
        alloc.FailAt(n);
        const bool appended = KemPresenceAppendTuple(&p, "t", true, "c", 3, texts, 2, 0);
        alloc.FailAt(0);
        if (appended)
            break;
        ASSERT_EQ(KemVector_KemPresenceTupleSize(&p.tuples), 0u) << "allocation " << n;
    }
    ASSERT_EQ(KemVector_KemPresenceTupleSize(&p.tuples), 1u);
    // The array has four texts, but a count of 2 was passed, and the count decides.
    EXPECT_EQ(KemVector_KemPresenceNoteSize(&p.tuples.begin->notes), 2u);
    // A null array with a count of 1 fails, unlike the null array with count 0 that the sample
    // record uses.
    EXPECT_FALSE(KemPresenceAppendNotes(&p, nullptr, 1, 0));
    EXPECT_FALSE(KemPresenceAppendNote(&p, nullptr, 0));
    EXPECT_EQ(KemVector_KemPresenceNoteSize(&p.notes), 4u);
    KemPresenceDestruct(&p);
}

TEST_F(KemPresenceTest, RecordToDocument)
{
    // The build steps are lambdas without captures, which convert to plain function pointers, so
    // the table needs no wrapper type.
    struct Case
    {
        const char* name;
        void (*build)(KemPresence* p);
        const char* written; // with every timestamp as "@"
    };
    const Case cases[] = {
        {"only entity", [](KemPresence* p) { KemPresenceSetEntity(p, "scip:a@z"); },
         "<content entity=\"scip:a@z\"></content>"},
        {"entity notes, English only for the flag 1",
         [](KemPresence* p) {
             // The flags 1, 0 and 2 are tried. The note with 2 gets no language, so the flag is
             // compared with 1 and not just tested for being non-zero.
             KemPresenceAppendNoteCStr(p, "a", 1);
             KemPresenceAppendNoteCStr(p, "b", 0);
             KemPresenceAppendNoteCStr(p, "c", 2);
         },
         "<content entity=\"\"><note lang=\"en\">a</note><note>b</note><note>c</note></content>"},
        {"open and closed tuples, contact always written",
         [](KemPresence* p) {
             const char* notes[] = {"n1", "n2"};
             KemPresenceAppendTuple(p, "t1", true, "scip:a@h", 7, notes, 2, 1);
             // Contact and priority are optional in the package, yet the conversion writes them
             // for an empty contact and priority 0 too, as the expected text shows.
             KemPresenceAppendTuple(p, "t2", false, "", 0, nullptr, 0, 0);
         },
         "<content entity=\"\"><tuple id=\"t1\"><status><basic>open</basic></status>"
         "<contact priority=\"7\">scip:a@h</contact><note lang=\"en\">n1</note><note lang=\"en\">n2</note>"
         "<timestamp>@</timestamp></tuple>"
         "<tuple id=\"t2\"><status><basic>closed</basic></status><contact priority=\"0\"></contact>"
         "<timestamp>@</timestamp></tuple></content>"},
    };
    for (const Case& c : cases)
    {
        KemPresence p;
        KemPresenceConstruct(&p, alloc.get());
        c.build(&p);
        KemPresencePackagePresence doc;
        // The call constructs the document in the storage it is given; the test destructs it after
        // a success.
        ASSERT_NE(KemPresenceToDocumentAt(&p, kWallClock, &doc, alloc.get()), nullptr) << c.name;
        // No empty lists are set.
        EXPECT_EQ(KemPresencePackagePresenceGetTuple(&doc) != nullptr, KemVector_KemPresenceTupleSize(&p.tuples) > 0)
            << c.name;
        EXPECT_EQ(KemPresencePackagePresenceGetNote(&doc) != nullptr, KemVector_KemPresenceNoteSize(&p.notes) > 0)
            << c.name;
        // The stamp's digits depend on the local time zone, so the text is not fixed. The first
        // tuple's stamp is remembered, required of later tuples and then replaced by the
        // placeholder.
        std::string stamps;
        for (const KemPresencePackageTuple* t = doc.tuple.begin; t != doc.tuple.end; ++t)
        {
            const std::string s = KemPresencePackageTupleGetTimestampCStr(t);
            EXPECT_TRUE(IsStamp(s)) << s;
            EXPECT_TRUE(stamps.empty() || stamps == s) << "one stamp for every tuple";
            stamps = s;
        }
        std::string written = Write(&doc);
        // The test for an empty stamp is needed in the first two cases, which have no tuples: an
        // empty string is found at position 0 each time, and the loop would insert placeholders
        // without end.
        for (size_t at; !stamps.empty() && (at = written.find(stamps)) != std::string::npos;)
            written.replace(at, stamps.size(), "@");
        EXPECT_EQ(written, c.written) << c.name;
        KemPresencePackagePresenceDestruct(&doc);
        KemPresenceDestruct(&p);
    }

    // The current time gives a stamp of the same shape.
    KemPresence p;
    Fill(&p);
    KemPresencePackagePresence doc;
    ASSERT_NE(KemPresenceToDocument(&p, &doc, alloc.get()), nullptr);
    EXPECT_TRUE(IsStamp(KemPresencePackageTupleGetTimestampCStr(doc.tuple.begin)));
    KemPresencePackagePresenceDestruct(&doc);
    EXPECT_EQ(KemPresenceToDocument(nullptr, &doc, alloc.get()), nullptr);
    KemPresenceDestruct(&p);
}

TEST_F(KemPresenceTest, DocumentToRecord)
{
    struct Case
    {
        const char* name;
        const char* document;
        bool open;
        const char* contact;
        uint32_t priority;
        std::vector<std::pair<std::string, uint32_t>> notes; // of the first tuple
        const char* timestamp;
    };
    // A note counts as English when its language is exactly en: the first case gives 1 for en, and
    // 0 for EN, for no language and for fr. Likewise a basic that is missing, or written in
    // capitals, reads as closed.
    const Case cases[] = {
        {"everything", "<tuple id=\"t\"><status><basic>open</basic></status><contact priority=\"3\">c</contact>"
                       "<note lang=\"en\">a</note><note lang=\"EN\">b</note><note>c</note><note lang=\"fr\">d</note>"
                       "<timestamp>ts</timestamp></tuple>",
         true, "c", 3, {{"a", 1}, {"b", 0}, {"c", 0}, {"d", 0}}, "ts"},
        {"closed", "<tuple id=\"t\"><status><basic>closed</basic></status></tuple>", false, "", 0, {}, ""},
        {"no basic", "<tuple id=\"t\"><status/></tuple>", false, "", 0, {}, ""},
        {"basic no literal", "<tuple id=\"t\"><status><basic>OPEN</basic></status></tuple>", false, "", 0, {}, ""},
        {"contact without priority", "<tuple id=\"t\"><status/><contact>scip:x@y</contact></tuple>", false,
         "scip:x@y", 0, {}, ""},
    };
    for (const Case& c : cases)
    {
        // The text of the case sits inside a fixed root with one English entity note, so the
        // checks on the entity and its note are the same for each case.
        const std::string text = std::string("<content entity=\"scip:e@z\">") + c.document +
                                 "<note lang=\"en\">whole</note></content>";
        KemPresencePackagePresence* doc = KemPresencePackageParse(text.c_str(), alloc.get());
        ASSERT_NE(doc, nullptr) << c.name << ": " << text;
        KemPresence p;
        ASSERT_NE(KemPresenceFromDocument(doc, &p, alloc.get()), nullptr) << c.name;
        EXPECT_STREQ(KemPresenceGetEntityCStr(&p), "scip:e@z");
        ASSERT_EQ(KemVector_KemPresenceNoteSize(&p.notes), 1u);
        EXPECT_EQ(KemPresenceNoteGetEnglish(p.notes.begin), 1u);
        ASSERT_EQ(KemVector_KemPresenceTupleSize(&p.tuples), 1u) << c.name;
        const KemPresenceTuple* t = p.tuples.begin;
        EXPECT_EQ(KemPresenceTupleGetOpen(t), c.open) << c.name;
        EXPECT_STREQ(KemPresenceTupleGetIdCStr(t), "t");
        // A missing contact gives an empty address and a missing priority gives 0, so the record
        // does not tell a missing value from an empty or zero one.
        EXPECT_EQ(KemXsdTestText(&t->contact.uri), c.contact) << c.name;
        EXPECT_EQ(t->contact.priority, c.priority) << c.name;
        EXPECT_EQ(KemXsdTestText(&t->timestamp), c.timestamp) << c.name;
        // A fatal check, because the loop below indexes both lists by the expected size.
        ASSERT_EQ(KemVector_KemPresenceNoteSize(&t->notes), c.notes.size()) << c.name;
        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            EXPECT_EQ(KemXsdTestText(&t->notes.begin[i].text), c.notes[i].first) << c.name;
            EXPECT_EQ(t->notes.begin[i].english, c.notes[i].second) << c.name << " note " << i;
        }
        KemPresenceDestruct(&p);
        KemPresencePackagePresenceDelete(doc);
    }
    KemPresence p;
    EXPECT_EQ(KemPresenceFromDocument(nullptr, &p, alloc.get()), nullptr);
}

TEST_F(KemPresenceTest, RecordSurvivesTheWireAndConversionsFailCleanly)
{
    KemPresence p;
    Fill(&p);
    ASSERT_TRUE(KemStringReserve(&out, 4096)); // the output string has its room before counting

    // Record -> document -> text -> document -> record: the same record, now stamped.
    KemPresencePackagePresence doc;
    ASSERT_NE(KemPresenceToDocumentAt(&p, kWallClock, &doc, alloc.get()), nullptr);
    const std::string text = Write(&doc);
    KemPresencePackagePresence* read = KemPresencePackageParse(text.c_str(), alloc.get());
    ASSERT_NE(read, nullptr);
    KemPresence back;
    ASSERT_NE(KemPresenceFromDocument(read, &back, alloc.get()), nullptr);
    const std::string stamp = KemPresencePackageTupleGetTimestampCStr(doc.tuple.begin);
    // The conversion stamps the document and leaves the source record alone. The timestamp takes
    // part in equality, so the stamp is copied to both tuples before the records are compared.
    for (KemPresenceTuple* t = p.tuples.begin; t != p.tuples.end; ++t)
        ASSERT_NE(KemPresenceTupleSetTimestamp(t, stamp.c_str()), nullptr);
    EXPECT_TRUE(KemPresenceEqual(&back, &p));
    KemPresenceDestruct(&back);
    KemPresencePackagePresenceDelete(read);
    KemPresencePackagePresenceDestruct(&doc);
    // Counted after the document, the parsed copy and the second record are gone, so what remains
    // is the baseline that a failed conversion must return to.
    const size_t live = alloc.LiveBlocks();

    // Every allocation of each conversion fails once: null and nothing left behind.
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        KemPresencePackagePresence* made = KemPresenceToDocumentAt(&p, kWallClock, &doc, alloc.get());
        alloc.FailAt(0);
        if (made)
        {
            // The allocator is normal again at this point, so writing and checking the text cannot
            // meet the armed failure.
            EXPECT_EQ(Write(made), text);
            KemPresencePackagePresenceDestruct(made);
            break;
        }
        ASSERT_EQ(alloc.LiveBlocks(), live) << "allocation " << n;
    }
    read = KemPresencePackageParse(text.c_str(), alloc.get());
    ASSERT_NE(read, nullptr);
    // The parsed document stays alive through the loop below, so it belongs to a new baseline; the
    // earlier count would be too low.
    const size_t withRead = alloc.LiveBlocks();
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        KemPresence* made = KemPresenceFromDocument(read, &back, alloc.get());
        alloc.FailAt(0);
        if (made)
        {
            EXPECT_TRUE(KemPresenceEqual(made, &p));
            KemPresenceDestruct(made);
            break;
        }
        ASSERT_EQ(alloc.LiveBlocks(), withRead) << "allocation " << n;
    }
    KemPresencePackagePresenceDelete(read);
    KemPresenceDestruct(&p);
}

// A publish carries the package's presence under "presence" (also in the compact form),
// without prefix; the stack makes the application's record from it.
TEST_F(KemPresenceTest, PublishCommandsCarryThePresence)
{
    // The root is named presence here, a name the package's own parser refuses; inside a publish
    // the enclosing command's reader accepts it in place of content.
    const std::string presence = "<presence entity=\"scip:alice@z\"><tuple id=\"pc\"><status><basic>open</basic>"
                                 "</status><contact priority=\"2\">scip:alice@h</contact><note lang=\"en\">here</note>"
                                 "</tuple></presence>";
    // The two forms differ in the root's prefix and namespace and in the name publish or pub. The
    // dialog id has a local number and no remote one.
    const std::string longForm = "<KemScip:commands xmlns:KemScip=\"http://www.zivra.example/ns/KemScip.xsd\" "
                                 "version=\"1\"><from>scip:alice@z</from><command><dialogId><local>4</local>"
                                 "</dialogId><publish><ifMatch>e1</ifMatch>" + presence +
                                 "</publish></command></KemScip:commands>";
    const std::string compact = "<commands version=\"1\"><from>scip:alice@z</from><command><dialogId><local>4</local>"
                                "</dialogId><pub><ifMatch>e1</ifMatch>" + presence + "</pub></command></commands>";
    for (const std::string& text : {longForm, compact})
    {
        KemScipCommands* doc = KemScipCommandsParseCStr(text.c_str(), alloc.get());
        ASSERT_NE(doc, nullptr) << text;
        const KemScipPublish* publish = KemScipCommandGetPublish(doc->command.begin);
        ASSERT_NE(publish, nullptr);
        const KemPresencePackagePresence* body = KemScipPublishGetPresence(publish);
        ASSERT_NE(body, nullptr);
        KemPresence record;
        ASSERT_NE(KemPresenceFromDocument(body, &record, alloc.get()), nullptr);
        EXPECT_STREQ(KemPresenceGetEntityCStr(&record), "scip:alice@z");
        ASSERT_EQ(KemVector_KemPresenceTupleSize(&record.tuples), 1u);
        EXPECT_TRUE(KemPresenceTupleGetOpen(record.tuples.begin));
        EXPECT_EQ(record.tuples.begin->contact.priority, 2u);
        KemPresenceDestruct(&record);

        KemStringClear(&out);
        ASSERT_TRUE(KemScipCommandsWriteDocument(doc, false, true, &out));
        // Both inputs must give this compact text, which means that the compact input comes back
        // byte for byte.
        EXPECT_EQ(KemXsdTestText(&out),
                  "<commands version=\"1\"><from>scip:alice@z</from><command><dialogId><local>4</local>"
                  "</dialogId><pub><ifMatch>e1</ifMatch><presence entity=\"scip:alice@z\"><tuple id=\"pc\">"
                  "<status><basic>open</basic></status><contact priority=\"2\">scip:alice@h</contact>"
                  "<note lang=\"en\">here</note></tuple></presence></pub></command></commands>");
        std::string error;
        EXPECT_TRUE(KemLibXmlRead(KemXsdTestText(&out), &error)) << error;
        KemScipCommandsDelete(doc);
    }

    // The publication builds its command from the record the same way.
    KemPresence p;
    Fill(&p);
    KemPresencePackagePresence body;
    ASSERT_NE(KemPresenceToDocumentAt(&p, kWallClock, &body, alloc.get()), nullptr);
    KemScipPublish publish;
    KemScipPublishConstructDefault(&publish, alloc.get());
    // The body is destructed separately from the publish below, so the setter leaves the caller's
    // document to the caller.
    ASSERT_NE(KemScipPublishSetPresence(&publish, &body), nullptr);
    KemStringClear(&out);
    ASSERT_TRUE(KemScipPublishWriteXml(&publish, "pub", nullptr, nullptr, 1, &out));
    KemScipPublishDestruct(&publish);
    KemPresencePackagePresenceDestruct(&body);
    const std::string written = KemXsdTestText(&out);
    // The presence follows the start tag at once because no ifMatch was set. The front alone is
    // compared, since the timestamps further on depend on the time zone.
    EXPECT_EQ(written.rfind("<pub><presence entity=\"scip:alice@zivra.example\"><tuple id=\"pc\">", 0), 0u) << written;
    KemPresenceDestruct(&p);

    // An undeclared attribute inside the presence fails the whole commands document.
    std::string bad = compact;
    // The count 9 is the length of the text searched for, so the tuple's start is replaced as a
    // whole and its id value stays in place.
    bad.replace(bad.find("<tuple id"), 9, "<tuple x=\"1\" id");
    KemScipCommands* refused = KemScipCommandsParseCStr(bad.c_str(), alloc.get());
    EXPECT_EQ(refused, nullptr) << bad;
    KemScipCommandsDelete(refused);
}

// ---- Identity lists ------------------------------------------------------------------------

class KemPresenceIdentitiesTest : public ::testing::Test
{
  protected:
    // Runs after each test of this fixture, so the lists a test made must be destructed by its
    // end; a block still live or a wrong free fails that test.
    void TearDown() override
    {
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    typedef std::vector<std::pair<std::string, std::string>> Pairs;

    // Copies a list into standard pairs, which gtest can compare and print. They use the standard
    // heap, so they do not change the block counts of the test allocator.
    static Pairs Of(const KemVector_KemProperty* v)
    {
        Pairs r;
        for (const KemProperty* p = v->begin; p != v->end; ++p)
            r.emplace_back(KemXsdTestText(&p->name), KemXsdTestText(&p->value));
        return r;
    }
    // An identity's version takes the place of a property's value, which lets lists of both kinds
    // be compared with the same expected pairs.
    static Pairs Of(const KemVector_KemProtocolIdentity* v)
    {
        Pairs r;
        for (const KemProtocolIdentity* i = v->begin; i != v->end; ++i)
            r.emplace_back(KemXsdTestText(&i->name), KemXsdTestText(&i->version));
        return r;
    }
    void Identities(KemVector_KemProtocolIdentity* v, const Pairs& pairs)
    {
        // The list is constructed here, so it must be raw storage on entry, and the test destructs
        // it.
        KemVector_KemProtocolIdentityConstructDefault(v, alloc.get());
        for (const auto& p : pairs)
        {
            KemProtocolIdentity i;
            ASSERT_NE(KemProtocolIdentityConstructCStr(&i, p.first.c_str(), p.second.c_str(), alloc.get()), nullptr);
            ASSERT_TRUE(KemVector_KemProtocolIdentityPushBack(v, &i));
            // The local is destructed right after the push, so the list's element must not depend
            // on it.
            KemProtocolIdentityDestruct(&i);
        }
    }
    void Properties(KemVector_KemProperty* v, const Pairs& pairs)
    {
        KemVector_KemPropertyConstructDefault(v, alloc.get());
        for (const auto& p : pairs)
        {
            KemProperty prop;
            ASSERT_NE(KemPropertyConstruct(&prop, p.first.c_str(), p.second.c_str(), alloc.get()), nullptr);
            ASSERT_TRUE(KemVector_KemPropertyPushBack(v, &prop));
            KemPropertyDestruct(&prop);
        }
    }

    KemTestAllocator alloc;
};

TEST_F(KemPresenceIdentitiesTest, ListsAppendInOrder)
{
    // The third table holds an empty pair and a repeated one; both must arrive, so entries are
    // neither dropped for being empty nor merged.
    const Pairs tables[] = {
        {},
        {{"ZivraDesktop", "5.1"}},
        {{"ZivraDesktop", "5.1"}, {"H264", "SVC"}, {"", ""}, {"ZivraDesktop", "5.1"}},
    };
    for (const Pairs& pairs : tables)
    {
        KemVector_KemProtocolIdentity ids;
        Identities(&ids, pairs);
        KemVector_KemProperty props;
        // An entry that is there beforehand shows that the conversion appends and does not replace
        // the list.
        Properties(&props, {{"existing", "1"}});
        EXPECT_TRUE(KemProtocolIdentitiesToProperties(&ids, &props));
        Pairs expected = {{"existing", "1"}};
        expected.insert(expected.end(), pairs.begin(), pairs.end());
        EXPECT_EQ(Of(&props), expected);

        KemVector_KemProtocolIdentity back;
        Identities(&back, {{"first", "0"}});
        EXPECT_TRUE(KemPropertiesToProtocolIdentities(&props, &back));
        // The way back starts from the list that was just extended. For the one-entry table the
        // result has three elements: first, existing and then the table's own entry.
        expected.insert(expected.begin(), {"first", "0"});
        EXPECT_EQ(Of(&back), expected);

        KemVector_KemProtocolIdentityDestruct(&back);
        KemVector_KemPropertyDestruct(&props);
        KemVector_KemProtocolIdentityDestruct(&ids);
    }
}

TEST_F(KemPresenceIdentitiesTest, NullListsFailAndChangeNothing)
{
    KemVector_KemProperty props;
    Properties(&props, {{"a", "1"}});
    KemVector_KemProtocolIdentity ids;
    Identities(&ids, {{"b", "2"}});
    // Null is tried as source and as target in both directions, and the lists that were passed
    // along must still hold their one element.
    EXPECT_FALSE(KemProtocolIdentitiesToProperties(nullptr, &props));
    EXPECT_FALSE(KemPropertiesToProtocolIdentities(nullptr, &ids));
    EXPECT_FALSE(KemProtocolIdentitiesToProperties(&ids, nullptr));
    EXPECT_FALSE(KemPropertiesToProtocolIdentities(&props, nullptr));
    EXPECT_EQ(Of(&props), (Pairs{{"a", "1"}}));
    EXPECT_EQ(Of(&ids), (Pairs{{"b", "2"}}));
    KemVector_KemProtocolIdentityDestruct(&ids);
    KemVector_KemPropertyDestruct(&props);
}

TEST_F(KemPresenceIdentitiesTest, AnElementThatCannotBeCopiedIsLeftOutTheRestFollowAndFailureIsReported)
{
    // The names are all different, so each element of a result can match one place in this list
    // alone.
    const Pairs pairs = {{"n1", "v1"}, {"n2", "v2"}, {"n3", "v3"}, {"n4", "v4"}, {"n5", "v5"}};
    // True when got is pairs with some elements left out, in order.
    auto subsequence = [&](const Pairs& got) {
        // The index moves on at each match. For n1 and n3 it goes to 1, stays at n2 and ends at 2,
        // the size, so the result is true. For n3 and n1 it stops at 1, because n1 has already
        // been passed.
        size_t j = 0;
        for (const auto& p : pairs)
            if (j < got.size() && got[j] == p)
                ++j;
        return j == got.size();
    };
    // Direction 0 goes from identities to properties, direction 1 the other way.
    for (int direction = 0; direction < 2; ++direction)
    {
        bool sawSkip = false;
        for (uint64_t n = 1;; ++n)
        {
            KemVector_KemProtocolIdentity ids;
            KemVector_KemProperty props;
            // Both lists are built anew for each n, before the allocator is armed: the call fills
            // its target, and building the lists must not use up the count.
            Identities(&ids, direction == 0 ? pairs : Pairs{});
            Properties(&props, direction == 1 ? pairs : Pairs{});
            alloc.FailAt(n);
            const bool all = direction == 0 ? KemProtocolIdentitiesToProperties(&ids, &props)
                                            : KemPropertiesToProtocolIdentities(&props, &ids);
            alloc.FailAt(0);
            // The result is copied out first, so that both lists can be released before the loop
            // is left or the block count is checked.
            const Pairs got = direction == 0 ? Of(&props) : Of(&ids);
            KemVector_KemProtocolIdentityDestruct(&ids);
            KemVector_KemPropertyDestruct(&props);
            if (all)
            {
                EXPECT_EQ(got, pairs);
                break;
            }
            EXPECT_TRUE(subsequence(got)) << "allocation " << n;
            // A false return must mean that something is missing, so fewer than five elements are
            // expected.
            EXPECT_LT(got.size(), pairs.size()) << "allocation " << n;
            // When the last pair is present although the list is short, an earlier element was
            // skipped and the loop inside the conversion went on after it.
            sawSkip = sawSkip || (!got.empty() && got.back() == pairs.back());
            ASSERT_EQ(alloc.LiveBlocks(), 0u) << "allocation " << n;
        }
        // At least one failure early in the list still let the last element through.
        EXPECT_TRUE(sawSkip) << "direction " << direction;
    }
}

} // namespace

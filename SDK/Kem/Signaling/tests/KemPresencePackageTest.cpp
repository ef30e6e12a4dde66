/*
 * Checks the presence package's reader, writer, setters and enumeration names against literal
 * documents. Some tests parse a text, look at the record through getters or fields and write it
 * again; others build records on the stack with constructors and setters. Parsed documents are
 * freed with Delete, constructed ones are ended with Destruct. The two long constants belong
 * together: the second is the exact output for the first, so a change to one needs the matching
 * change to the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Signaling/KemPresencePackage.h"
#include "Xml/testing/KemXsdTestSupport.h"

namespace
{

// Every part of the package, unknown children at every level, escaped characters, in the
// long form with the package's namespace.
const char kLongWithNamespace[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<KemPresencePackage:content xmlns:KemPresencePackage=\"http://www.zivra.example/ns/KemPresencePackage.xsd\"\n"
    "    entity=\"scip:alice@zivra.example;x=a&amp;b\">\n"
    "  <tuple id=\"t1\" xmlns:z=\"urn:z\">\n"
    "    <status><basic>open</basic><mood kind=\"x\">happy</mood></status>\n"
    "    <contact priority=\"7\">scip:alice@192.0.2.1</contact>\n"
    "    <note lang=\"en\">In a &lt;meeting&gt;</note>\n"
    "    <note>Sans langue</note>\n"
    "    <timestamp>2024-05-06 07:08:09.010</timestamp>\n"
    "    <device>laptop</device>\n"
    "    <place/>\n"
    "  </tuple>\n"
    "  <tuple id=\"t2\"><status/></tuple>\n"
    "  <note lang=\"de\">Abwesend</note>\n"
    "  <future a=\"1\"><deep>kept</deep></future>\n"
    "</KemPresencePackage:content>\n";

// What the writer gives for it without namespace (long and compact are the same text).
const char kWritten[] =
    "<content entity=\"scip:alice@zivra.example;x=a&amp;b\">"
    "<tuple id=\"t1\"><status><basic>open</basic><mood kind=\"x\">happy</mood></status>"
    "<contact priority=\"7\">scip:alice@192.0.2.1</contact>"
    "<note lang=\"en\">In a &lt;meeting&gt;</note><note>Sans langue</note>"
    "<timestamp>2024-05-06 07:08:09.010</timestamp><device>laptop</device><place></place></tuple>"
    "<tuple id=\"t2\"><status></status></tuple>"
    "<note lang=\"de\">Abwesend</note>"
    "<future a=\"1\"><deep>kept</deep></future>"
    "</content>";

// Binds the shared fixture's generic helpers to this package's parse and write functions, so that
// tests pass text and flags alone. The allocator alloc and the output string out are inherited.
class KemPresencePackageTest : public KemXsdTestFixture
{
  protected:
    KemPresencePackagePresence* Parse(const std::string& text)
    {
        // Gives null for a refused text; otherwise the test owns the document and must delete it.
        return ParseWith(KemPresencePackageParseBuffer, text);
    }
    // Writes the document, checks it with libxml2 and gives the text.
    std::string Write(const KemPresencePackagePresence* doc, bool ns, bool compact)
    {
        return WriteConformingWith(KemPresencePackageWrite, doc, ns, compact);
    }
};

TEST_F(KemPresencePackageTest, ReadsEveryPartOfTheLongForm)
{
    KemPresencePackagePresence* doc = Parse(kLongWithNamespace);
    ASSERT_NE(doc, nullptr);
    // The escaped ampersand is decoded on reading, so the value holds the bare character.
    EXPECT_STREQ(KemPresencePackagePresenceGetEntityCStr(doc), "scip:alice@zivra.example;x=a&b");
    const KemVector_KemPresencePackageTuple* tuples = KemPresencePackagePresenceGetTuple(doc);
    ASSERT_NE(tuples, nullptr);
    ASSERT_EQ(KemVector_KemPresencePackageTupleSize(tuples), 2u);

    const KemPresencePackageTuple* t1 = KemVector_KemPresencePackageTupleAt(tuples, 0);
    EXPECT_STREQ(KemPresencePackageTupleGetIdCStr(t1), "t1");
    const KemPresencePackageStatus* status = KemPresencePackageTupleGetStatus(t1);
    ASSERT_NE(KemPresencePackageStatusGetBasic(status), nullptr);
    EXPECT_EQ(*KemPresencePackageStatusGetBasic(status), (uint32_t)KEMPRESENCEPACKAGEBASIC_open);
    ASSERT_NE(KemPresencePackageStatusGetUnparsed(status), nullptr);
    // An unknown child is kept as its complete text, attributes and tags included, one string for
    // each child.
    EXPECT_EQ(KemXsdTestText(status->unparsed.begin), "<mood kind=\"x\">happy</mood>");
    const KemPresencePackageContact* contact = KemPresencePackageTupleGetContact(t1);
    ASSERT_NE(contact, nullptr);
    EXPECT_STREQ(KemPresencePackageContactGetAddressCStr(contact), "scip:alice@192.0.2.1");
    ASSERT_NE(KemPresencePackageContactGetPriority(contact), nullptr);
    EXPECT_EQ(*KemPresencePackageContactGetPriority(contact), 7u);
    const KemVector_KemPresencePackageNote* notes = KemPresencePackageTupleGetNote(t1);
    ASSERT_EQ(KemVector_KemPresencePackageNoteSize(notes), 2u);
    EXPECT_STREQ(KemPresencePackageNoteGetTextCStr(notes->begin), "In a <meeting>");
    EXPECT_STREQ(KemPresencePackageNoteGetLangCStr(notes->begin), "en");
    // The second note has no lang attribute, which the getter reports as null and not as an empty
    // string.
    EXPECT_EQ(KemPresencePackageNoteGetLang(notes->begin + 1), nullptr);
    EXPECT_STREQ(KemPresencePackageTupleGetTimestampCStr(t1), "2024-05-06 07:08:09.010");
    // The unknown children of the first tuple are device and place, in document order, so index 1
    // is place. It was self-closed in the input and is kept as a start and end tag.
    ASSERT_EQ(KemVector_KemStringSize(KemPresencePackageTupleGetUnparsed(t1)), 2u);
    EXPECT_EQ(KemXsdTestText(t1->unparsed.begin + 1), "<place></place>");

    // A tuple with an empty status: no basic, no contact, notes or timestamp.
    const KemPresencePackageTuple* t2 = KemVector_KemPresencePackageTupleAt(tuples, 1);
    EXPECT_EQ(KemPresencePackageStatusGetBasic(&t2->status), nullptr);
    EXPECT_EQ(KemPresencePackageTupleGetContact(t2), nullptr);
    // A list without elements is reported as null, not as an empty vector, so callers must test
    // the pointer before asking for a size.
    EXPECT_EQ(KemPresencePackageTupleGetNote(t2), nullptr);
    EXPECT_EQ(KemPresencePackageTupleGetTimestamp(t2), nullptr);
    // This tuple does have its status element, yet the mask is zero: the required status leaves no
    // mark, and none of the optional children is there.
    EXPECT_EQ(t2->elementPresence, 0u);

    ASSERT_EQ(KemVector_KemPresencePackageNoteSize(KemPresencePackagePresenceGetNote(doc)), 1u);
    EXPECT_STREQ(KemPresencePackageNoteGetLangCStr(doc->note.begin), "de");
    ASSERT_EQ(KemVector_KemStringSize(KemPresencePackagePresenceGetUnparsed(doc)), 1u);
    EXPECT_EQ(KemXsdTestText(doc->unparsed.begin), "<future a=\"1\"><deep>kept</deep></future>");
    KemPresencePackagePresenceDelete(doc);
}

TEST_F(KemPresencePackageTest, LongAndCompactFormsRoundTrip)
{
    KemPresencePackagePresence* doc = Parse(kLongWithNamespace);
    ASSERT_NE(doc, nullptr);
    // The XML declaration, the indentation and the namespace declarations are gone from the
    // output, while the unknown children stay. They come after the known children of their parent.
    EXPECT_EQ(Write(doc, false, false), kWritten);
    // Compact names are the long names.
    EXPECT_EQ(Write(doc, false, true), kWritten);

    const std::string withNs = Write(doc, true, true);
    // A reverse search from position 0 can match at the very front alone, so this is a test for
    // the start of the text; it does not scan the rest.
    EXPECT_EQ(withNs.rfind("<KemPresencePackage:content xmlns:KemPresencePackage=\""
                           "http://www.zivra.example/ns/KemPresencePackage.xsd\" entity=",
                           0),
              0u)
        << withNs;
    EXPECT_NE(withNs.find("</KemPresencePackage:content>"), std::string::npos);

    // What was written reads back to a document that writes the same bytes.
    for (const std::string& text : {std::string(kWritten), withNs})
    {
        KemPresencePackagePresence* again = Parse(text);
        ASSERT_NE(again, nullptr) << text;
        EXPECT_EQ(Write(again, false, false), kWritten);
        KemPresencePackagePresenceDelete(again);
    }

    // libxml2 decodes what was written to the values that were read.
    KemLibXmlDoc xml;
    {
        std::string error;
        // An independent parser is used because a matching mistake in this package's reader and
        // writer would cancel out in the round trip above.
        xml = KemLibXmlRead(kWritten, &error);
        ASSERT_TRUE(xml) << error;
    }
    xmlNode* root = xmlDocGetRootElement(xml.get());
    std::string entity;
    ASSERT_TRUE(KemLibXmlAttribute(root, "entity", &entity));
    EXPECT_EQ(entity, "scip:alice@zivra.example;x=a&b");
    // The expected text is that of the first note in the first tuple; its angle brackets were
    // escaped in the written form.
    EXPECT_EQ(KemLibXmlText(KemLibXmlChild(KemLibXmlChild(root, "tuple"), "note")), "In a <meeting>");
    KemPresencePackagePresenceDelete(doc);
}

TEST_F(KemPresencePackageTest, BuiltRecordsWriteOnlyWhatIsSet)
{
    // An empty presence: the start tag with its entity and the end tag at once.
    KemPresencePackagePresence presence;
    ASSERT_NE(KemPresencePackagePresenceConstructCStr(&presence, "", alloc.get()), nullptr);
    // An empty entity is still written, since the attribute is required and a reader refuses a
    // root without it.
    EXPECT_EQ(Write(&presence, false, false), "<content entity=\"\"></content>");
    ASSERT_NE(KemPresencePackagePresenceSetEntityCStr(&presence, "scip:bob@z"), nullptr);
    EXPECT_EQ(Write(&presence, false, true), "<content entity=\"scip:bob@z\"></content>");

    // A tuple with a status without basic and nothing optional.
    KemPresencePackageStatus status;
    KemPresencePackageStatusConstructDefault(&status, alloc.get());
    KemPresencePackageTuple tuple;
    ASSERT_NE(KemPresencePackageTupleConstructCStr(&tuple, &status, "a&b", alloc.get()), nullptr);
    // The element writers append to the string, so what an earlier step left must be cleared
    // first.
    KemStringClear(&out);
    ASSERT_TRUE(KemPresencePackageTupleWriteXml(&tuple, "tuple", nullptr, nullptr, 1, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<tuple id=\"a&amp;b\"><status></status></tuple>");

    // A contact without priority, a note without language, then with both.
    KemPresencePackageContact contact;
    ASSERT_NE(KemPresencePackageContactConstructCStr(&contact, "scip:c@z", alloc.get()), nullptr);
    KemPresencePackageNote note;
    ASSERT_NE(KemPresencePackageNoteConstructCStr(&note, "busy", alloc.get()), nullptr);
    KemStringClear(&out);
    ASSERT_TRUE(KemPresencePackageContactWriteXml(&contact, "contact", nullptr, nullptr, 0, &out));
    // There is no clearing between these two writes, so the note follows the contact directly in
    // the expected text.
    ASSERT_TRUE(KemPresencePackageNoteWriteXml(&note, "note", nullptr, nullptr, 0, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<contact>scip:c@z</contact><note>busy</note>");
    KemPresencePackageContactSetPriority(&contact, 7);
    ASSERT_NE(KemPresencePackageNoteSetLangCStr(&note, "en"), nullptr);
    KemPresencePackageStatusSetBasic(&status, KEMPRESENCEPACKAGEBASIC_closed);
    // The status was changed after the tuple had been constructed from it, so it is set again
    // here.
    ASSERT_NE(KemPresencePackageTupleSetStatus(&tuple, &status), nullptr);
    ASSERT_NE(KemPresencePackageTupleSetContact(&tuple, &contact), nullptr);
    KemVector_KemPresencePackageNote notes;
    // Two copies of the one note are made. The vector then goes to the tuple and to the presence,
    // so the expected text has the note four times, twice inside the tuple and twice after it.
    ASSERT_NE(KemVector_KemPresencePackageNoteConstructN(&notes, 2, &note, alloc.get()), nullptr);
    ASSERT_NE(KemPresencePackageTupleSetNote(&tuple, &notes), nullptr);
    ASSERT_NE(KemPresencePackageTupleSetTimestampCStr(&tuple, "2024-01-02 03:04:05.006"), nullptr);
    KemVector_KemPresencePackageTuple tuples;
    ASSERT_NE(KemVector_KemPresencePackageTupleConstructN(&tuples, 1, &tuple, alloc.get()), nullptr);
    ASSERT_NE(KemPresencePackagePresenceSetTuple(&presence, &tuples), nullptr);
    ASSERT_NE(KemPresencePackagePresenceSetNote(&presence, &notes), nullptr);
    EXPECT_EQ(Write(&presence, false, false),
              "<content entity=\"scip:bob@z\"><tuple id=\"a&amp;b\"><status><basic>closed</basic></status>"
              "<contact priority=\"7\">scip:c@z</contact><note lang=\"en\">busy</note><note lang=\"en\">busy</note>"
              "<timestamp>2024-01-02 03:04:05.006</timestamp></tuple>"
              "<note lang=\"en\">busy</note><note lang=\"en\">busy</note></content>");

    // The setters leave ownership of their arguments with the caller, so each of the seven records
    // constructed above is destructed once here, the vectors and the parts handed to setters
    // included.
    KemVector_KemPresencePackageTupleDestruct(&tuples);
    KemVector_KemPresencePackageNoteDestruct(&notes);
    KemPresencePackageNoteDestruct(&note);
    KemPresencePackageContactDestruct(&contact);
    KemPresencePackageTupleDestruct(&tuple);
    KemPresencePackageStatusDestruct(&status);
    KemPresencePackagePresenceDestruct(&presence);
}

// A priority is an unsigned decimal number without bounds of its own; any other text
// refuses the document rather than reading as some other number.
TEST_F(KemPresencePackageTest, PriorityTextsReadAsUnsignedDecimalNumbersWithoutBounds)
{
    struct Case
    {
        const char* text;
        bool accepted;
        uint32_t value;
    };
    // The text 010 gives 10 and not octal 8, and 0x0A is refused, so a prefix never changes the
    // base. The upper end is that of the 32-bit field: 4294967295 is 2^32 - 1 and still fits,
    // while 4294967296 is refused and does not wrap to 0.
    const Case cases[] = {{"7", true, 7},      {"11", true, 11},   {"010", true, 10},  {"4294967295", true, 4294967295u},
                          {"0.5", false, 0},   {"0x0A", false, 0}, {"high", false, 0}, {"", false, 0},
                          {"-1", false, 0},    {"4294967296", false, 0}};
    for (const Case& c : cases)
    {
        const std::string text = std::string("<content entity=\"e\"><tuple id=\"t\"><status/><contact priority=\"") +
                                 c.text + "\">scip:a@z</contact></tuple></content>";
        KemPresencePackagePresence* doc = Parse(text);
        if (!c.accepted)
        {
            EXPECT_EQ(doc, nullptr) << c.text;
            // The expectation above does not end the test when it fails, so a document accepted
            // against expectation is freed before the next case.
            if (doc)
                KemPresencePackagePresenceDelete(doc);
            continue;
        }
        ASSERT_NE(doc, nullptr) << c.text;
        const uint32_t* priority = KemPresencePackageContactGetPriority(&doc->tuple.begin->contact);
        ASSERT_NE(priority, nullptr) << c.text;
        EXPECT_EQ(*priority, c.value) << c.text;
        KemPresencePackagePresenceDelete(doc);
    }
}

TEST_F(KemPresencePackageTest, UndeclaredAttributesFailTheDocumentNamespaceDeclarationsDoNot)
{
    // Each text departs from an acceptable document in one point, so a null result can be put down
    // to that point. The undeclared attributes go through content, tuple, status, basic, contact
    // and note in turn.
    const char* refused[] = {
        "<content entity=\"e\" mood=\"x\"/>",
        "<content entity=\"e\"><tuple id=\"t\" extra=\"1\"><status/></tuple></content>",
        "<content entity=\"e\"><tuple id=\"t\"><status x=\"1\"/></tuple></content>",
        "<content entity=\"e\"><tuple id=\"t\"><status><basic x=\"1\">open</basic></status></tuple></content>",
        "<content entity=\"e\"><tuple id=\"t\"><status/><contact x=\"1\">c</contact></tuple></content>",
        "<content entity=\"e\"><note x=\"1\">n</note></content>",
        // Required attributes.
        "<content/>",
        "<content entity=\"e\"><tuple><status/></tuple></content>",
        // Another root.
        "<presence entity=\"e\"/>",
    };
    for (const char* text : refused)
    {
        KemPresencePackagePresence* doc = KemPresencePackageParse(text, alloc.get());
        EXPECT_EQ(doc, nullptr) << text;
        // The pointer is null whenever the expectation above holds, so this also relies on Delete
        // accepting null.
        KemPresencePackagePresenceDelete(doc);
    }
    // Three spellings of a declaration are tried: the default one, a prefixed one and a prefixed
    // one in capitals. The output below has none of them, so they are skipped on reading and not
    // kept as unknown content.
    KemPresencePackagePresence* doc = KemPresencePackageParse(
        "<content entity=\"e\" xmlns=\"urn:x\"><tuple id=\"t\" xmlns:a=\"urn:a\" XMLNS:b=\"urn:b\"><status/></tuple>"
        "</content>",
        alloc.get());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(Write(doc, false, false), "<content entity=\"e\"><tuple id=\"t\"><status></status></tuple></content>");
    KemPresencePackagePresenceDelete(doc);
    EXPECT_EQ(KemPresencePackageParse(nullptr, alloc.get()), nullptr);
    // The text is acceptable by itself, so the null result comes from the missing allocator.
    EXPECT_EQ(KemPresencePackageParse("<content entity=\"e\"/>", nullptr), nullptr);
}

TEST_F(KemPresencePackageTest, BasicOutsideTheEnumerationIsNamedErrorAndNeverWritten)
{
    EXPECT_STREQ(KemPresencePackageBasicToString(KEMPRESENCEPACKAGEBASIC_closed), "closed");
    EXPECT_STREQ(KemPresencePackageBasicToString(KEMPRESENCEPACKAGEBASIC_open), "open");
    EXPECT_STREQ(KemPresencePackageBasicToString(2), "ERROR!");
    EXPECT_EQ(KemPresencePackageBasicFromString("open"), (uint32_t)KEMPRESENCEPACKAGEBASIC_open);

    // A basic text that is no literal (the match is exact) is read, as the invalid value.
    KemPresencePackagePresence* doc = KemPresencePackageParse(
        "<content entity=\"e\"><tuple id=\"t\"><status><basic>Open</basic></status></tuple></content>", alloc.get());
    ASSERT_NE(doc, nullptr);
    const KemPresencePackageBasic* basic = KemPresencePackageStatusGetBasic(&doc->tuple.begin->status);
    // A non-null pointer shows that the element counts as present; a reader must therefore look at
    // the value too before taking it as open or closed.
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(*basic, KEM_XSD_ENUM_INVALID);
    EXPECT_STREQ(KemPresencePackageBasicToString(*basic), "ERROR!");

    // Such a value is never sent on: the writer refuses and appends nothing.
    for (uint32_t value : {KEM_XSD_ENUM_INVALID, 2u})
    {
        KemPresencePackageStatusSetBasic(&doc->tuple.begin->status, value);
        // Text put in beforehand tells an untouched string from one that was cleared or partly
        // filled before the refusal.
        ASSERT_NE(KemStringAssignCStr(&out, "kept"), nullptr);
        EXPECT_FALSE(KemPresencePackageWrite(doc, false, false, &out));
        EXPECT_EQ(KemXsdTestText(&out), "kept");
    }
    KemPresencePackagePresenceDelete(doc);
}

TEST_F(KemPresencePackageTest, AllocationFailuresWhileReadingCopyingAndWritingAreClean)
{
    KemPresencePackagePresence* reference = Parse(kLongWithNamespace);
    ASSERT_NE(reference, nullptr);
    Write(reference, false, false); // the output string has its room before counting
    // A fatal failure inside a helper returns from the helper alone; this macro is what makes it
    // stop the test as well.
    ASSERT_NO_FATAL_FAILURE(KemXsdWalkParseFailures(
        alloc, [&] { return Parse(kLongWithNamespace); }, KemPresencePackagePresenceDelete,
        [&](const KemPresencePackagePresence* doc) { return Write(doc, false, false); }, kWritten));
    ASSERT_NO_FATAL_FAILURE(KemXsdWalkCopyFailures(alloc, reference, KemPresencePackagePresenceConstructCopy,
                                                   KemPresencePackagePresenceDestruct));

    // A write into a string that cannot grow fails and leaves the string as it was.
    for (uint64_t n = 1; n <= 8; ++n)
    {
        KemString small;
        ASSERT_NE(KemStringConstructCStr(&small, "x", alloc.get()), nullptr);
        // Armed after the string is constructed, so that the count starts with the write itself,
        // and turned off again before the text is compared.
        alloc.FailFrom(n);
        const bool written = KemPresencePackageWrite(reference, true, false, &small);
        alloc.FailFrom(0);
        if (!written)
        {
            EXPECT_EQ(KemXsdTestText(&small), "x") << "allocation " << n;
        }
        KemStringDestruct(&small);
    }
    KemPresencePackagePresenceDelete(reference);
}

} // namespace

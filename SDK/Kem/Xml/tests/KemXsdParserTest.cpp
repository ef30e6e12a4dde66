// The schema-driven reader and the generated records, through the test family
// KemXsdTest.schema, which uses every feature of the binding generator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Xml/KemXsdParser.h"
#include "Xml/KemXsdTest.h"
#include "Xml/testing/KemXsdTestSupport.h"

namespace
{

// Input shared by the tests that need a fully populated record. It deliberately mixes spellings
// the writer does not produce, such as flag="1", n as 016, a single-quoted attribute, the empty
// tag <y/> and line breaks between elements. Written output therefore differs from this text, and
// round-trip tests compare one written form with another. Changing a member here means changing
// the counts and values expected in ReadsEveryKindOfMember too.
const char kRich[] =
    "<t:doc xmlns:t=\"http://www.zivra.example/ns/KemXsdTest.xsd\" version=\"3\" colour=\"green\""
    " x-extra=\"1\" other='a\"b'>\n"
    "  <t:title>Title &amp; more</t:title>\n"
    "  <item flag=\"1\" level=\"5\" custom=\"c\"><id>7</id><lbl>seven</lbl><c>dark-blue</c>"
    "<note lang=\"en\" n=\"1\">note &lt;text&gt;</note><future a=\"1\">x<y/></future></item>\n"
    "  <item><id>8</id></item>\n"
    "  <n>1</n><n>016</n><signed>-3</signed><names>a</names><names>b</names>\n"
    "  <blob>AP8QIA==</blob><big>-9000000000</big><huge>18446744073709551615</huge><port>65535</port>\n"
    "  <flag>1</flag><extra k=\"v\">raw <b>bold</b></extra><payload>text <i>nested</i> &amp; more</payload>\n"
    "  <class>keyword</class><circle><r>5</r></circle><t>hello</t><count>3</count><mystery q=\"1\"/>\n"
    "</t:doc>";

// Adds the doc-specific shorthand to the shared fixture. The tests also use alloc, the allocator
// that can be told to fail, and out, the output string, both of which come from the base class.
class KemXsdParserTest : public KemXsdTestFixture
{
  protected:
    // Returns null when the document is refused. Otherwise the caller owns the record and must
    // release it with KemXsdTestDocDelete, or the live-block checks further down no longer add up.
    KemXsdTestDoc* Parse(const std::string& text) { return ParseWith(KemXsdTestDocParse, text); }
    std::string Write(const KemXsdTestDoc* doc, bool ns, bool compact)
    {
        // ns selects the prefixed root with its namespace declaration, compact the short element
        // names, for instance tt instead of title.
        return WriteWith(KemXsdTestDocWriteDocument, doc, ns, compact);
    }
};

TEST_F(KemXsdParserTest, ReadsEveryKindOfMember)
{
    // Members are checked partly through getters and partly through the fields, so both views of a
    // record have to agree. An optional member's getter returns a pointer, which is null when the
    // member is absent.
    KemXsdTestDoc* doc = Parse(kRich);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->version, 3);
    EXPECT_EQ(*KemXsdTestDocGetColour(doc), (uint32_t)KEMXSDTESTCOLOUR_green);
    // Undeclared attributes are gathered into one raw text, each with a leading space and
    // rewritten in double quotes. That is why other='a"b' comes back as other="a&quot;b". The
    // xmlns:t declaration is not part of it.
    EXPECT_EQ(KemXsdTestText(KemXsdTestDocGetUnparsedAttr(doc)), " x-extra=\"1\" other=\"a&quot;b\"");
    EXPECT_STREQ(KemXsdTestDocGetTitleCStr(doc), "Title & more");

    // An ASSERT rather than an EXPECT, because the lines below dereference items 0 and 1 and would
    // read past the vector if there were fewer.
    ASSERT_EQ(KemVector_KemXsdTestItemSize(&doc->item), 2u);
    const KemXsdTestItem* item = KemVector_KemXsdTestItemAt(&doc->item, 0);
    EXPECT_EQ(*KemXsdTestBaseGetId(KemXsdTestItemGetBase(item)), 7u);
    EXPECT_STREQ(KemXsdTestBaseGetLabelCStr(&item->base), "seven");
    EXPECT_EQ(*KemXsdTestItemGetFlag(item), 1) << "a boolean \"1\" is true";
    EXPECT_EQ(*KemXsdTestItemGetLevel(item), 5u);
    EXPECT_EQ(*KemXsdTestItemGetColour(item), (uint32_t)KEMXSDTESTCOLOUR_dark_blue);
    EXPECT_STREQ(KemXsdTestNoteGetValueCStr(KemXsdTestItemGetNote(item)), "note <text>");
    EXPECT_STREQ(KemXsdTestNoteGetLangCStr(&item->note), "en");
    EXPECT_STREQ(KemXsdTestNoteGetUnparsedAttrCStr(&item->note), " n=\"1\"");
    ASSERT_EQ(KemVector_KemStringSize(KemXsdTestItemGetUnparsed(item)), 1u);
    // Kept elements are rebuilt from what was read, not copied byte for byte: the input's <y/>
    // returns as <y></y>, with the same meaning.
    EXPECT_EQ(KemXsdTestText(KemVector_KemStringAt(&item->unparsed, 0)), "<future a=\"1\">x<y></y></future>");
    EXPECT_STREQ(KemXsdTestItemGetUnparsedAttrCStr(item), " custom=\"c\"");
    // The second item carries nothing but its id, so it shows the absent case: flag, note and
    // label must come back as null, not as 0 or an empty text left over from the first item.
    const KemXsdTestItem* second = KemVector_KemXsdTestItemAt(&doc->item, 1);
    EXPECT_EQ(second->base.id, 8u);
    EXPECT_EQ(KemXsdTestItemGetFlag(second), nullptr);
    EXPECT_EQ(KemXsdTestItemGetNote(second), nullptr);
    EXPECT_EQ(KemXsdTestBaseGetLabelCStr(&second->base), nullptr);

    ASSERT_EQ(KemVector_KemUintSize(&doc->numbers), 2u);
    // 016 must give 16. Read as octal it would give 14.
    EXPECT_EQ(*KemVector_KemUintAt(&doc->numbers, 1), 16u);
    EXPECT_EQ(*KemVector_KemIntAt(&doc->signed_, 0), -3);
    EXPECT_EQ(KemXsdTestText(KemVector_KemStringAt(&doc->names, 1)), "b");
    ASSERT_NE(KemXsdTestDocGetBlob(doc), nullptr);
    EXPECT_EQ(doc->blob.length, 4u);
    // The first byte is zero, so the comparison has to go by length. A C string comparison would
    // stop at once and prove nothing.
    EXPECT_EQ(memcmp(doc->blob.data, "\x00\xFF\x10\x20", 4), 0);
    EXPECT_EQ(*KemXsdTestDocGetBig(doc), -9000000000ll);
    EXPECT_EQ(*KemXsdTestDocGetHuge(doc), 18446744073709551615ull);
    EXPECT_EQ(*KemXsdTestDocGetPort(doc), 65535);
    EXPECT_EQ(*KemXsdTestDocGetFlag(doc), 1);
    // Two ways of keeping markup meet here. extra is held as raw XML including its own tags, while
    // payload holds just its content as text, with references resolved, so &amp; has become a
    // plain ampersand.
    EXPECT_STREQ(KemXsdTestDocGetExtraCStr(doc), "<extra k=\"v\">raw <b>bold</b></extra>");
    EXPECT_STREQ(KemXsdTestDocGetPayloadCStr(doc), "text <i>nested</i> & more");
    EXPECT_STREQ(KemXsdTestDocGetClassCStr(doc), "keyword");

    // Four differently named elements, circle, t, count and mystery, land in one vector in
    // document order. The unknown mystery does not cause a refusal, since the union has an
    // alternative for unparsed elements.
    ASSERT_EQ(KemVector_KemXsdTestShapeSize(&doc->shapes), 4u);
    // Points straight into the vector's storage, so it holds good only while nothing is appended
    // to doc->shapes.
    const KemXsdTestShape* s = doc->shapes.begin;
    EXPECT_EQ(*KemXsdTestCircleGetRadius(KemXsdTestShapeGetCircle(&s[0])), 5);
    EXPECT_EQ(KemXsdTestShapeGetText(&s[0]), nullptr);
    EXPECT_STREQ(KemXsdTestShapeGetTextCStr(&s[1]), "hello");
    EXPECT_EQ(*KemXsdTestShapeGetCount(&s[2]), 3u);
    EXPECT_STREQ(KemXsdTestShapeGetUnparsedCStr(&s[3]), "<mystery q=\"1\"></mystery>");
    EXPECT_STREQ(KemXsdTestShapeKindToString(KemXsdTestShapeGetKind(&s[3])), "KEMXSDTESTSHAPE_unparsed");
    // Kind 0 stands for a union without an alternative, so it has no name of its own.
    EXPECT_STREQ(KemXsdTestShapeKindToString(0), "Unknown enum");
    KemXsdTestDocDelete(doc);
}

TEST_F(KemXsdParserTest, WritesBackWhatItReadInLongAndCompactForm)
{
    // One record is written in all four combinations of namespace and compact form. Each text is
    // read again and must write back identically, so a member lost on the way in or out shows up
    // as a difference.
    KemXsdTestDoc* doc = Parse(kRich);
    ASSERT_NE(doc, nullptr);
    for (bool ns : {false, true})
    {
        for (bool compact : {false, true})
        {
            const std::string first = Write(doc, ns, compact);
            Conforms(first);
            KemXsdTestDoc* again = Parse(first);
            ASSERT_NE(again, nullptr) << first;
            // Compares with the first written text and not with kRich, whose spelling the writer
            // normalizes. Once normalized, a further read and write must change nothing.
            EXPECT_EQ(Write(again, ns, compact), first);
            // Long and compact forms read into records with the same members.
            EXPECT_EQ(Write(again, false, false), Write(doc, false, false));
            KemXsdTestDocDelete(again);
        }
    }
    const std::string compact = Write(doc, false, true);
    EXPECT_NE(compact.find("<tt>Title &amp; more</tt>"), std::string::npos) << compact;
    // The whole item is matched as one string, which also fixes the order of its parts: declared
    // attributes before the undeclared one, and the unknown future element after the members it
    // followed in the input. The flag read as "1" is written as "true".
    EXPECT_NE(compact.find("<item flag=\"true\" level=\"5\" custom=\"c\"><id>7</id><lbl>seven</lbl><c>dark-blue</c>"
                           "<note lang=\"en\" n=\"1\">note &lt;text&gt;</note><future a=\"1\">x<y></y></future></item>"),
              std::string::npos)
        << compact;
    // anyType content comes back as character data.
    EXPECT_NE(compact.find("<payload>text &lt;i&gt;nested&lt;/i&gt; &amp; more</payload>"), std::string::npos);
    // In contrast to payload, whose markup is escaped on writing, extra goes out as the markup it
    // came in as.
    EXPECT_NE(compact.find("<extra k=\"v\">raw <b>bold</b></extra>"), std::string::npos);
    // rfind with start position 0 can match at the very beginning and nowhere else, so a result of
    // 0 means that the text starts with this string.
    EXPECT_EQ(Write(doc, true, false).rfind("<t:doc xmlns:t=\"http://www.zivra.example/ns/KemXsdTest.xsd\" version=\"3\"", 0),
              0u);
    KemXsdTestDocDelete(doc);
}

TEST_F(KemXsdParserTest, UnknownContentSurvivesInPlace)
{
    // The unknown zzz stands between the declared id and c, and more stands at the end, so the
    // output shows whether position is kept. The values hold characters that need escaping. The
    // tab given as &#9; must stay a reference, because an XML reader turns a literal tab in an
    // attribute value into a space.
    const std::string in = "<doc version=\"1\" a=\"1\" b=\"2\" c=\"&lt;&#9;\"><title>x</title>"
                           "<item><id>1</id><zzz k=\"&amp;\">t&gt;</zzz><c>red</c><more/></item></doc>";
    KemXsdTestDoc* doc = Parse(in);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(Write(doc, false, false),
              "<doc version=\"1\" a=\"1\" b=\"2\" c=\"&lt;&#9;\"><title>x</title>"
              "<item><id>1</id><zzz k=\"&amp;\">t&gt;</zzz><c>red</c><more></more></item></doc>");
    // Relies on out still holding the text of the Write call just above; another write in between
    // would change what is checked here.
    Conforms(KemXsdTestText(&out));
    KemXsdTestDocDelete(doc);
}

TEST_F(KemXsdParserTest, SimpleValueConversions)
{
    // Booleans are read leniently, unlike the numbers in the next test. Case and surrounding white
    // space do not matter, and a text that is not a form of true, such as "yes" or the empty text,
    // gives 0 without refusing the document.
    struct Case
    {
        const char* flag;
        uint8_t expected;
    } flags[] = {{"true", 1}, {"TRUE", 1}, {"1", 1}, {" true\n", 1}, {"0", 0}, {"false", 0}, {"yes", 0}, {"", 0}};
    for (const Case& c : flags)
    {
        KemXsdTestDoc* doc = Parse(std::string("<doc version='1'><title/><flag>") + c.flag + "</flag></doc>");
        ASSERT_NE(doc, nullptr) << c.flag;
        EXPECT_EQ(*KemXsdTestDocGetFlag(doc), c.expected) << c.flag;
        KemXsdTestDocDelete(doc);
    }
}

// Numbers are decimal within their kind's range, or the document is refused: no octal, no
// hexadecimal, no sign on an unsigned kind, no trailing characters, no silent wrap.
TEST_F(KemXsdParserTest, NumbersAreDecimalInRangeOrTheDocumentIsRefused)
{
    // The rows sit on the edges of each range: the largest value is accepted and the next one
    // refused. Others would pass if digits were silently cut to size. 4294967298 is 2 more than 2
    // to the 32nd and would wrap to 2, and 70000 would wrap to 4464 in 16 bits.
    struct Case
    {
        const char* kind; // where the number stands
        const char* text;
        bool accepted;
        const char* value; // as read back, when accepted
    } cases[] = {
        // signed 32-bit, as an attribute (version) and as an element (signed)
        {"version", "3", true, "3"},
        {"version", " 12\n", true, "12"},
        {"version", "010", true, "10"},
        {"version", "-2147483648", true, "-2147483648"},
        {"version", "2147483647", true, "2147483647"},
        {"version", "-0", true, "0"},
        {"version", "2147483648", false, nullptr},
        {"version", "-2147483649", false, nullptr},
        {"version", "4294967298", false, nullptr},
        {"version", "0x10", false, nullptr},
        {"version", "5x", false, nullptr},
        {"version", "+5", false, nullptr},
        {"version", "- 5", false, nullptr},
        {"version", "1 2", false, nullptr},
        {"version", "", false, nullptr},
        {"version", "-", false, nullptr},
        {"signed", "-3", true, "-3"},
        {"signed", "12abc", false, nullptr},
        {"signed", "99999999999", false, nullptr},
        // unsigned 32-bit (n)
        {"n", "0", true, "0"},
        {"n", "4294967295", true, "4294967295"},
        {"n", "017", true, "17"},
        {"n", "4294967296", false, nullptr},
        {"n", "4294967298", false, nullptr},
        {"n", "-1", false, nullptr},
        {"n", "0x10", false, nullptr},
        {"n", "5x", false, nullptr},
        {"n", "1e3", false, nullptr},
        {"n", "", false, nullptr},
        // unsigned 16-bit (port)
        {"port", "65535", true, "65535"},
        {"port", "00080", true, "80"},
        {"port", "65536", false, nullptr},
        {"port", "70000", false, nullptr},
        {"port", "-1", false, nullptr},
        // signed 64-bit (big)
        {"big", "-9223372036854775808", true, "-9223372036854775808"},
        {"big", "9223372036854775807", true, "9223372036854775807"},
        {"big", "9223372036854775808", false, nullptr},
        {"big", "-9223372036854775809", false, nullptr},
        {"big", "0x10", false, nullptr},
        // unsigned 64-bit (huge)
        {"huge", "18446744073709551615", true, "18446744073709551615"},
        {"huge", "18446744073709551616", false, nullptr},
        {"huge", "99999999999999999999999", false, nullptr},
        {"huge", "-1", false, nullptr},
        {"huge", "7 ", true, "7"},
    };
    for (const Case& c : cases)
    {
        // Every failure reported during this round carries the kind and the text, which tells the
        // rows apart, since they share the same assertions.
        SCOPED_TRACE(std::string(c.kind) + " \"" + c.text + "\"");
        const std::string kind = c.kind;
        // Puts the number under test in its place and keeps the rest of the document valid, so a
        // refusal can come from that number alone. The row port 65536 becomes <doc
        // version='1'><title/><port>65536</port></doc>. For version the text goes into the
        // attribute and no element is added.
        std::string text = "<doc version='";
        text += kind == "version" ? c.text : "1";
        text += "'><title/>";
        if (kind != "version")
            text += "<" + kind + ">" + c.text + "</" + kind + ">";
        text += "</doc>";
        KemXsdTestDoc* doc = Parse(text);
        if (!c.accepted)
        {
            EXPECT_EQ(doc, nullptr);
            // Reached when a row that should be refused was accepted. Deleting the record keeps
            // that one failure from causing a leak as well.
            if (doc)
                KemXsdTestDocDelete(doc);
            continue;
        }
        ASSERT_NE(doc, nullptr);
        // The value is compared as decimal text, so one table can serve signed and unsigned kinds
        // up to 64 bits. It also shows normalization: "010" reads back as "10" and "-0" as "0".
        // Index 0 is enough for the two vectors, because each document holds a single number.
        std::string read;
        if (kind == "version")
            read = std::to_string(doc->version);
        else if (kind == "signed")
            read = std::to_string(*KemVector_KemIntAt(&doc->signed_, 0));
        else if (kind == "n")
            read = std::to_string(*KemVector_KemUintAt(&doc->numbers, 0));
        else if (kind == "port")
            read = std::to_string(doc->port);
        else if (kind == "big")
            read = std::to_string(doc->big);
        else
            read = std::to_string(doc->huge);
        EXPECT_EQ(read, c.value);
        KemXsdTestDocDelete(doc);
    }
}

// The refusal names the element or attribute and the kind, so a peer's mistake is plain in
// the log.
TEST_F(KemXsdParserTest, ARefusedNumberSaysWhereAndWhy)
{
    // The reader is built by hand here instead of through Parse, because Parse returns just a
    // record or null, and the error text lives in the reader's tokenizer.
    KemXsdParser reader;
    ASSERT_NE(KemXsdParserConstruct(&reader, KemXsdTestDocGetSchema(), KemAllocatorGetDefault()), nullptr);
    const std::string doc = "<doc version='1'><title/><port>70000</port></doc>";
    EXPECT_FALSE(KemXsdParserParseBytes(&reader, doc.data(), (uint32_t)doc.size(), true));
    EXPECT_STREQ(KemStringGetCStr(&reader.tokenizer.errorText), "Value of port is not a decimal unsigned 16-bit number");
    const std::string attr = "<doc version='-1x'><title/></doc>";
    // The same reader takes a second document straight after a refusal. The text checked next must
    // describe this one, so the earlier message about port may not linger. The wording also tells
    // an attribute from an element.
    EXPECT_FALSE(KemXsdParserParseBytes(&reader, attr.data(), (uint32_t)attr.size(), true));
    EXPECT_STREQ(KemStringGetCStr(&reader.tokenizer.errorText),
                 "Value of attribute version is not a decimal signed 32-bit number");
    KemXsdParserDestruct(&reader);
}

TEST_F(KemXsdParserTest, AnUnknownEnumerationLiteralIsKeptInvalidAndNeverWritten)
{
    // Three unknown literals in one document: purple, level 7, and Red, which differs from a known
    // colour in case alone. Reading succeeds and the members count as present, holding the invalid
    // marker.
    KemXsdTestDoc* doc = Parse("<doc version='1' colour='purple'><title/><item level='7'><id>1</id><c>Red</c></item></doc>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(*KemXsdTestDocGetColour(doc), KEM_XSD_ENUM_INVALID);
    EXPECT_STREQ(KemXsdTestColourToString(doc->colour), "ERROR!");
    EXPECT_EQ(doc->item.begin->level, KEM_XSD_ENUM_INVALID);
    EXPECT_EQ(doc->item.begin->colour, KEM_XSD_ENUM_INVALID);
    // Fills the output beforehand, so the check below can tell an untouched string from one that
    // was cleared or partly written.
    KemStringAssignCStr(&out, "kept");
    EXPECT_FALSE(KemXsdTestDocWriteDocument(doc, false, false, &out));
    EXPECT_EQ(KemXsdTestText(&out), "kept");
    // All three invalid members are replaced, after which the same record can be written. Level is
    // set by its plain number, while the colour is looked up from its literal.
    KemXsdTestDocSetColour(doc, KEMXSDTESTCOLOUR_red);
    KemXsdTestItemSetLevel(doc->item.begin, 10);
    KemXsdTestItemSetColour(doc->item.begin, KemXsdTestColourFromString("dark-blue"));
    EXPECT_EQ(Write(doc, false, true),
              "<doc version=\"1\" colour=\"red\"><tt></tt><item level=\"10\"><id>1</id><c>dark-blue</c></item></doc>");
    KemXsdTestDocDelete(doc);
}

TEST_F(KemXsdParserTest, RefusedDocuments)
{
    // Each entry breaks one kind of rule, named beside it, and all must yield null. The entries
    // with a circle matter because that type has no catch-all: the unknown content that doc and
    // item would keep is a reason for refusal there.
    const char* bad[] = {
        "<doc><title>x</title></doc>",                                    // missing required attribute
        "<doc version='1' version='2'><title/></doc>",                    // repeated attribute
        "<doc version='1'><title/></doc><doc version='1'><title/></doc>", // a second root
        "<doc version='1'><nope/></doc>",                                 // required title missing
        "<doc version='1'><title/><circle z='1'><r>1</r></circle></doc>", // undeclared attribute, no catch-all
        "<doc version='1'><title/><circle><r>1</r><bad/></circle></doc>", // unknown child, no catch-all
        "<other version='1'/>",                                           // wrong root
        "<doc version='1'><title>&#1;<x/></title></doc>",                 // nested element in a string
        "<doc version='1'><title/><extra>&#1;</extra></doc>",             // raw text XML forbids
        "<doc version='1'><title/>",                                      // unfinished
        "",
    };
    for (const char* b : bad)
        EXPECT_EQ(Parse(b), nullptr) << b;
    EXPECT_EQ(KemXsdTestDocParse(nullptr, 0, alloc.get()), nullptr);
    EXPECT_EQ(KemXsdTestDocParse("<doc/>", 6, nullptr), nullptr);
}

TEST_F(KemXsdParserTest, InvalidBase64IsLoggedAndLeftEmpty)
{
    // Unlike a malformed number, malformed base64 does not cost the whole document: the record is
    // returned with a blob of length 0.
    KemXsdTestDoc* doc = Parse("<doc version='1'><title/><blob>A=B=</blob></doc>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->blob.length, 0u);
    KemXsdTestDocDelete(doc);
}

// Document handler for the stream test. data is the vector registered together with the handler.
// The title is copied into it as a std::string, so the list does not depend on how long the record
// lives.
bool Count(KemXsdParser*, void* root, void* data)
{
    auto* titles = static_cast<std::vector<std::string>*>(data);
    titles->push_back(KemXsdTestDocGetTitleCStr(static_cast<KemXsdTestDoc*>(root)));
    return true;
}

TEST_F(KemXsdParserTest, StreamDeliversEachDocumentToTheHandler)
{
    // One reader serves the whole stream without being reset. Passing true as the last argument
    // marks the end of a document, and the next call starts a new one.
    KemXsdParser reader;
    ASSERT_NE(KemXsdParserConstruct(&reader, KemXsdTestDocGetSchema(), alloc.get()), nullptr);
    std::vector<std::string> titles;
    KemXsdParserSetDocumentHandler(&reader, &Count, &titles);
    const std::string docs[] = {"<doc version='1'><title>one</title></doc>", "<doc version='1'><title>two</title></doc>",
                                "<doc version='1'><title>three</title><n>1</n></doc>"};
    for (const std::string& d : docs)
    {
        // In chunks: the document ends with its last chunk.
        const size_t half = d.size() / 2;
        // Splitting at half the length cuts through the markup. The first document has 41 bytes,
        // so this chunk is 20 bytes and ends in "<ti", inside the title's start tag. The reader
        // has to carry that state over to the second call.
        ASSERT_TRUE(KemXsdParserParseBytes(&reader, d.data(), (uint32_t)half, false));
        ASSERT_TRUE(KemXsdParserParseBytes(&reader, d.data() + half, (uint32_t)(d.size() - half), true));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"one", "two", "three"}));
    // A document that fails must not reach the handler, and the reader must be usable afterwards.
    // The good document that follows brings the list from three titles to four, so the failed one
    // has added none.
    EXPECT_FALSE(KemXsdParserParseBytes(&reader, "<doc version='1'><bad/>", 23, true));
    ASSERT_TRUE(KemXsdParserParseBytes(&reader, docs[0].data(), (uint32_t)docs[0].size(), true));
    EXPECT_EQ(titles.size(), 4u);
    KemXsdParserDestruct(&reader);
}

// Fails each allocation of a successful read in turn: the read either reports failure
// (null) with nothing left allocated, or succeeds with the whole document (an allocation
// that only reserves room may fail harmlessly).
TEST_F(KemXsdParserTest, EveryAllocationFailureWhileReadingIsCleanAndReported)
{
    // The undisturbed read provides the text that any read surviving a failed allocation must
    // still produce.
    KemXsdTestDoc* reference = Parse(kRich);
    ASSERT_NE(reference, nullptr);
    const std::string expected = Write(reference, false, false);
    KemXsdTestDocDelete(reference);
    // The difference between the two counter readings is the number of allocations in one read,
    // and so the number of rounds the loop needs.
    const uint64_t before = alloc.Allocations();
    KemXsdTestDocDelete(Parse(kRich));
    const uint64_t total = alloc.Allocations() - before;
    const size_t live = alloc.LiveBlocks(); // the output string
    int failed = 0;
    for (uint64_t n = 1; n <= total; ++n)
    {
        alloc.FailAt(n);
        KemXsdTestDoc* doc = Parse(kRich);
        // Failing is switched off before the result is examined, so that Write and Delete run
        // undisturbed and the round tests the read alone.
        alloc.FailAt(0);
        if (doc)
        {
            EXPECT_EQ(Write(doc, false, false), expected) << "allocation " << n;
            KemXsdTestDocDelete(doc);
        }
        else
            ++failed;
        // Stops at the first leak, because a lost block would raise the count in all later rounds
        // too and hide where it came from.
        ASSERT_EQ(alloc.LiveBlocks(), live) << "allocation " << n;
        ASSERT_EQ(alloc.BadFrees(), 0u);
    }
    // Guards the test itself. If the injected failures stopped taking effect, every read would
    // succeed and the loop would pass without testing anything.
    EXPECT_GT(failed, (int)total / 2);
}

// Gives the tests of record operations a suite name of their own while keeping Parse and Write.
class KemXsdRecordTest : public KemXsdParserTest
{
};

TEST_F(KemXsdRecordTest, ConstructCopyAndAssignFollowPresence)
{
    KemXsdTestDoc* doc = Parse(kRich);
    ASSERT_NE(doc, nullptr);
    // Records placed on the stack are paired with Construct and Destruct, whereas the one from
    // Parse is released with Delete, as the end of the test shows.
    KemXsdTestDoc copy;
    ASSERT_NE(KemXsdTestDocConstructCopy(&copy, doc), nullptr);
    const std::string written = Write(doc, false, false);
    EXPECT_EQ(Write(&copy, false, false), written);

    KemXsdTestDoc bare;
    // The constructor takes the required members, title and version. Everything optional starts
    // absent, which makes this record the right source for testing removal.
    ASSERT_NE(KemXsdTestDocConstructCStr(&bare, "bare", 9, alloc.get()), nullptr);
    EXPECT_EQ(Write(&bare, false, true), "<doc version=\"9\"><tt>bare</tt></doc>");
    // Assign from a record without the optional members removes them.
    ASSERT_NE(KemXsdTestDocAssign(&copy, &bare), nullptr);
    EXPECT_EQ(KemXsdTestDocGetBlob(&copy), nullptr);
    EXPECT_EQ(KemXsdTestDocGetColour(&copy), nullptr);
    EXPECT_EQ(Write(&copy, false, true), "<doc version=\"9\"><tt>bare</tt></doc>");
    // AssignElements keeps the attributes.
    ASSERT_NE(KemXsdTestDocAssignElements(&copy, doc), nullptr);
    // The version stays 9 although doc has 3, and doc's undeclared attributes are not taken over,
    // while the title, an element, does change.
    EXPECT_EQ(copy.version, 9);
    EXPECT_EQ(KemXsdTestDocGetUnparsedAttr(&copy), nullptr);
    EXPECT_STREQ(KemXsdTestDocGetTitleCStr(&copy), "Title & more");
    // Self-assignment and setting a member from itself.
    ASSERT_NE(KemXsdTestDocAssign(&copy, &copy), nullptr);
    // The source is the very member being set. A setter that released the old text before copying
    // the new one would read freed memory here.
    ASSERT_NE(KemXsdTestDocSetTitle(&copy, KemXsdTestDocGetTitle(&copy)), nullptr);
    EXPECT_STREQ(KemXsdTestDocGetTitleCStr(&copy), "Title & more");
    // An optional number set to 0 is written: presence decides, not the value.
    KemXsdTestDocSetPort(&bare, 0);
    EXPECT_EQ(Write(&bare, false, true), "<doc version=\"9\"><tt>bare</tt><port>0</port></doc>");

    KemXsdTestDocDestruct(&bare);
    KemXsdTestDocDestruct(&copy);
    KemXsdTestDocDelete(doc);
}

TEST_F(KemXsdRecordTest, UnionsHoldOneAlternative)
{
    KemXsdTestCircle circle;
    // The circle and the shape built from it are each destructed separately at the end, so neither
    // may be left out.
    KemXsdTestCircleConstruct(&circle, 4, alloc.get());
    KemXsdTestShape shape;
    ASSERT_NE(KemXsdTestShapeConstructCircle(&shape, &circle, alloc.get()), nullptr);
    EXPECT_EQ(KemXsdTestShapeGetKind(&shape), (uint32_t)KEMXSDTESTSHAPE_circle);
    EXPECT_EQ(KemXsdTestShapeGetTextCStr(&shape), nullptr);
    ASSERT_NE(KemXsdTestShapeSetTextCStr(&shape, "a<b"), nullptr);
    // Setting the text has replaced the circle. The getter of an alternative that is not held
    // returns null, so callers can test the pointer instead of the kind.
    EXPECT_EQ(KemXsdTestShapeGetCircle(&shape), nullptr);
    KemStringClear(&out);
    // The element name passed is empty: a union writes the name that belongs to the alternative it
    // holds, here t.
    ASSERT_TRUE(KemXsdTestShapeWriteXml(&shape, "", nullptr, nullptr, 1, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<t>a&lt;b</t>");
    KemXsdTestShape other;
    KemXsdTestShapeConstructDefault(&other, alloc.get());
    KemStringClear(&out);
    EXPECT_TRUE(KemXsdTestShapeWriteXml(&other, "", nullptr, nullptr, 1, &out));
    EXPECT_EQ(out.length, 0u) << "kind 0 writes nothing";
    ASSERT_NE(KemXsdTestShapeAssign(&other, &shape), nullptr);
    EXPECT_STREQ(KemXsdTestShapeGetTextCStr(&other), "a<b");
    ASSERT_NE(KemXsdTestShapeSetUnparsedCStr(&other, "<x/>"), nullptr);
    EXPECT_STREQ(KemXsdTestShapeGetUnparsedCStr(&other), "<x/>");
    KemXsdTestShapeDestruct(&other);
    KemXsdTestShapeDestruct(&shape);
    KemXsdTestCircleDestruct(&circle);
}

TEST_F(KemXsdRecordTest, EveryAllocationFailureOfCopyAppendAndSetIsCleanAndReported)
{
    KemXsdTestDoc* doc = Parse(kRich);
    ASSERT_NE(doc, nullptr);
    const std::string written = Write(doc, false, false);
    // ConstructCopy, failing each of its allocations in turn.
    const uint64_t before = alloc.Allocations();
    {
        // A trial copy, made just to count its allocations. The inner scope ends its life before
        // the live blocks are counted, so it does not distort the baseline.
        KemXsdTestDoc copy;
        ASSERT_NE(KemXsdTestDocConstructCopy(&copy, doc), nullptr);
        KemXsdTestDocDestruct(&copy);
    }
    const uint64_t total = alloc.Allocations() - before;
    const size_t live = alloc.LiveBlocks();
    for (uint64_t n = 1; n <= total; ++n)
    {
        alloc.FailAt(n);
        KemXsdTestDoc copy;
        KemXsdTestDoc* made = KemXsdTestDocConstructCopy(&copy, doc);
        alloc.FailAt(0);
        // Stricter than the test for reading, where some failures may be harmless: a copy that
        // misses an allocation has to report it. The local record is then not destructed, so the
        // failed constructor must have released what it had taken.
        EXPECT_EQ(made, nullptr) << "every allocation of a copy is needed";
        if (made)
            KemXsdTestDocDestruct(&copy);
        ASSERT_EQ(alloc.LiveBlocks(), live) << "allocation " << n;
    }
    // Append to a vector of records: a copy or growth that fails reports failure and
    // leaves the vector as it was.
    for (uint64_t n = 1;; ++n)
    {
        // Read anew in each round, and distinct from the allocation counter of the same name
        // outside the loop. Starting from two items, a failed round must leave two and the
        // successful one three.
        const uint32_t before = KemVector_KemXsdTestItemSize(&doc->item);
        alloc.FailAt(n);
        // The item appended is the vector's own first element, so growth that moves the storage
        // must not lose the source before it has been copied.
        const bool pushed = KemVector_KemXsdTestItemPushBack(&doc->item, doc->item.begin);
        alloc.FailAt(0);
        if (pushed)
        {
            EXPECT_EQ(KemVector_KemXsdTestItemSize(&doc->item), before + 1);
            break;
        }
        EXPECT_EQ(KemVector_KemXsdTestItemSize(&doc->item), before);
        // Bounds the loop, which otherwise ends only when an append succeeds.
        ASSERT_LT(n, 100u);
    }
    // A setter whose copy fails keeps the member.
    alloc.FailFrom(1);
    // At 22 characters against the 12 now held, the new title needs memory that is not granted.
    // The old title is checked once allocations work again.
    EXPECT_EQ(KemXsdTestDocSetTitleCStr(doc, "a new and longer title"), nullptr);
    EXPECT_EQ(KemXsdTestDocSetNames(doc, &doc->names), nullptr);
    EXPECT_EQ(KemXsdTestDocAssign(doc, doc), doc) << "self-assignment copies nothing";
    KemXsdTestDoc empty;
    KemXsdTestDocConstructDefault(&empty, alloc.get());
    // The target was built while allocations were already failing, and after the refused
    // assignment it must still be a usable record, with an empty title and fit to be destructed.
    EXPECT_EQ(KemXsdTestDocAssign(&empty, doc), nullptr);
    alloc.FailFrom(0);
    EXPECT_STREQ(KemXsdTestDocGetTitleCStr(doc), "Title & more");
    EXPECT_EQ(std::string(KemXsdTestDocGetTitleCStr(&empty)), "");
    KemXsdTestDocDestruct(&empty);
    KemXsdTestDocDelete(doc);
}

TEST_F(KemXsdRecordTest, AWriterThatFailsLeavesNothingBehind)
{
    KemXsdTestDoc* doc = Parse(kRich);
    ASSERT_NE(doc, nullptr);
    // The second item cannot be written: the vector, and with it the document, write nothing.
    KemXsdTestItemSetUnparsedAttrCStr(KemVector_KemXsdTestItemAt(&doc->item, 1), " bad");
    // The first item is writable and the failure comes with the second, so part of the output has
    // been produced by then. The text set here must be all that remains, for the document writer
    // as well as for the vector writer alone.
    KemStringAssignCStr(&out, "<before/>");
    EXPECT_FALSE(KemXsdTestDocWriteDocument(doc, false, true, &out));
    EXPECT_FALSE(KemVector_KemXsdTestItemWriteXml(&doc->item, "item", nullptr, nullptr, 0, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<before/>");
    // Kept raw text set by hand is checked too.
    KemXsdTestItemSetUnparsedAttrCStr(KemVector_KemXsdTestItemAt(&doc->item, 1), " ok=\"1\"");
    // The attribute text was made valid just before, so the unclosed element is now the one thing
    // that can stop the writer.
    KemXsdTestDocSetExtraCStr(doc, "<open>");
    EXPECT_FALSE(KemXsdTestDocWriteDocument(doc, false, true, &out));
    EXPECT_EQ(KemXsdTestText(&out), "<before/>");
    KemXsdTestDocDelete(doc);
}

} // namespace

// Fixed kind numbers, an element holding a choice, a bounded vector and a single kept
// raw element, read and written back.
TEST_F(KemXsdParserTest, ChoiceElementsFixedKindsBoundsAndOneKeptElement)
{
    // Checked at compile time, because code may store or compare these kinds as numbers. A shift
    // in the generated values breaks the build instead of a test run.
    static_assert(KEMXSDTESTREASON_wrong == 3 && KEMXSDTESTREASON_full == 7 && KEMXSDTESTREASON_later == 8,
                  "kinds follow the schema's numbers");
    struct Case
    {
        const char* text;
        // The value ~0u lies far outside the kinds in use and so can mark a refusal. Kind 0 could
        // not serve, since it is a valid result for an empty choice.
        uint32_t kind;      // of reason; ~0u: the document is refused
        uint32_t codes;
        const char* kept;   // the kept raw element, or null when absent
    };
    // The bound on code is three. With four, the vector holds 1 to 3 and the fourth is kept as the
    // raw text <code>4</code>. With five, the place for a kept element is already taken and the
    // document is refused, just as with the two unknown elements x and y.
    const Case cases[] = {
        {"<p:reply xmlns:p='urn:x'><p:reason><p:full>room</p:full></p:reason><code>1</code><code>2</code>"
         "<code>3</code><extra a='1'>t</extra></p:reply>",
         KEMXSDTESTREASON_full, 3, "<extra a=\"1\">t</extra>"},
        {"<reply><reason><wrong><r>4</r></wrong></reason></reply>", KEMXSDTESTREASON_wrong, 0, nullptr},
        {"<reply><reason/></reply>", 0, 0, nullptr},                        // the choice may be empty
        {"<reply><reason>  </reason><code>9</code></reply>", 0, 1, nullptr},
        // Past its bound an element is unknown content: kept once, then refused.
        {"<reply><reason/><code>1</code><code>2</code><code>3</code><code>4</code></reply>", 0, 3,
         "<code>4</code>"},
        {"<reply><reason/><code>1</code><code>2</code><code>3</code><code>4</code><code>5</code></reply>", ~0u, 0,
         nullptr},
        {"<reply><reason><full>a</full><full>b</full></reason></reply>", ~0u, 0, nullptr},
        {"<reply><reason/><x/><y/></reply>", ~0u, 0, nullptr},             // one kept element only
        {"<reply><reason><other/></reason></reply>", ~0u, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        KemXsdTestReply* reply = ParseWith(KemXsdTestReplyParse, c.text);
        if (c.kind == ~0u)
        {
            EXPECT_EQ(reply, nullptr) << c.text;
            KemXsdTestReplyDelete(reply);
            continue;
        }
        ASSERT_NE(reply, nullptr) << c.text;
        EXPECT_EQ(KemXsdTestReasonGetKind(&reply->reason), c.kind) << c.text;
        EXPECT_EQ(KemVector_KemUintSize(&reply->code), c.codes) << c.text;
        EXPECT_EQ(KemXsdTestReplyHasUnparsed(reply), c.kept != nullptr) << c.text;
        if (c.kept)
        {
            EXPECT_EQ(KemXsdTestText(KemXsdTestReplyGetUnparsed(reply)), c.kept);
        }
        // Written back, the document reads again to the same values.
        const std::string written = WriteConformingWith(KemXsdTestReplyWriteDocument, reply, false, false);
        KemXsdTestReply* again = ParseWith(KemXsdTestReplyParse, written);
        ASSERT_NE(again, nullptr) << written;
        // Compared with the written text and not with the input, because prefixes and white space,
        // as in the first and fourth cases, need not come back.
        EXPECT_EQ(WriteWith(KemXsdTestReplyWriteDocument, again, false, false), written);
        KemXsdTestReplyDelete(again);
        KemXsdTestReplyDelete(reply);
    }
    // One document with a choice, a vector entry and a kept element, so that failing allocations
    // reach all three. It spells the circle's member radius, where the table above has r.
    const std::string full = "<reply><reason><wrong><radius>4</radius></wrong></reason><code>5</code><k>1</k></reply>";
    // A fatal assertion inside a helper ends just the helper. This wrapper makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(KemXsdWalkParseFailures(
        alloc, [&] { return ParseWith(KemXsdTestReplyParse, full); }, KemXsdTestReplyDelete,
        [&](const KemXsdTestReply* d) { return WriteWith(KemXsdTestReplyWriteDocument, d, false, false); }, full));
}

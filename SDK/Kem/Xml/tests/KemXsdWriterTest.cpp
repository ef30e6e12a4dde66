/*
 * Drives the XML writer functions and compares the exact bytes they append to one output string
 * shared by the fixture. Input strings and the output come from a single test allocator, which
 * tear-down asks for live blocks and bad frees once everything has been released. Refused input is
 * tested as strictly as accepted input: the output must stay as it was before the call. The last
 * test hands whole documents to libxml2 and compares the decoded strings with the ones that went
 * in, so escaping is checked by an independent parser as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemBase64.h"
#include "Xml/KemXsdWriter.h"
#include "Xml/testing/KemLibXml2.h"

namespace
{

// Copies by stored length and not up to the terminator, so an embedded NUL or stray trailing byte
// shows up in a comparison.
std::string Text(const KemString& s)
{
    return std::string(KemStringGetCStr(&s), s.length);
}

class KemXsdWriterTest : public ::testing::Test
{
  protected:
    void SetUp() override { KemStringConstructDefault(&out, alloc.get()); }
    void TearDown() override
    {
        // Both the inputs and the output must be released before the allocator is asked for its
        // counts. A test that constructs a KemString or buffer itself has to destruct it in its
        // own body, or the live block check fails here.
        for (KemString& s : strings)
            KemStringDestruct(&s);
        strings.clear();
        KemStringDestruct(&out);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    // A KemString holding bytes (embedded NULs allowed); released at tear-down.
    KemString* Str(const std::string& bytes)
    {
        // The entry is added first and constructed in its final place, so no KemString is copied
        // and each block has one owner.
        strings.emplace_back();
        KemString& s = strings.back();
        KemStringConstructCStrLen(&s, bytes.data(), (uint32_t)bytes.size(), alloc.get());
        return &s;
    }

    KemTestAllocator alloc;
    KemString out;
    std::deque<KemString> strings; // stable addresses
};

TEST_F(KemXsdWriterTest, EscapesCharacterDataAndAttributeValues)
{
    struct Case
    {
        // Expected results differ by position because a parser turns a literal tab or line feed in
        // an attribute value into a space. Text keeps both as they are, while attributes need &#9;
        // and &#10;. A carriage return is a reference in both, since parsers normalise line ends
        // to a line feed.
        std::string in, text, attribute;
    } cases[] = {
        {"a\"b&c<d>e'f", "a&quot;b&amp;c&lt;d&gt;e'f", "a&quot;b&amp;c&lt;d&gt;e'f"},
        {"]]>", "]]&gt;", "]]&gt;"},
        {"x\ty\nz\r", "x\ty\nz&#13;", "x&#9;y&#10;z&#13;"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        KemStringClear(&out);
        // The text writer takes a KemString and the attribute writer takes a pointer with a
        // length; the same input goes through both.
        ASSERT_TRUE(KemXsdWriteEscapedText(Str(c.in), &out)) << c.in;
        EXPECT_EQ(Text(out), c.text);
        KemStringClear(&out);
        ASSERT_TRUE(KemXsdWriteEscapedAttributeValue(c.in.data(), (uint32_t)c.in.size(), &out));
        EXPECT_EQ(Text(out), c.attribute);
    }
}

TEST_F(KemXsdWriterTest, RefusesCharactersXmlForbidsAndWritesNothing)
{
    // The first entry needs an explicit length, as the plain constructor would stop at the NUL.
    // The others are control characters, a lone continuation byte, an overlong form, cut-off
    // sequences, a surrogate (ED A0 80 is U+D800), U+FFFE and U+FFFF, a value past the top (F4 90
    // 80 80 is U+110000) and a five-byte lead. The last one has valid characters before the bad
    // byte, which catches a writer that emits as it goes.
    const std::string bad[] = {
        std::string("a\0b", 3), "\x01", "\x1F", "\x80", "\xC0\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80",
        "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "ok\x0B",
    };
    // Existing content tells a true rollback from a writer that merely empties the output on
    // failure.
    KemStringAppendCStr(&out, "<keep>");
    for (const std::string& b : bad)
    {
        EXPECT_FALSE(KemXsdWriteEscapedText(Str(b), &out));
        EXPECT_FALSE(KemXsdWriteStringElement(Str(b), "e", nullptr, nullptr, 0, &out));
        EXPECT_FALSE(KemXsdWriteStringAttribute("a", Str(b), &out));
        EXPECT_EQ(Text(out), "<keep>");
    }
}

TEST_F(KemXsdWriterTest, TagsPrefixAndNamespace)
{
    // The namespace is written as an attribute value, so its ampersand becomes &amp;.
    ASSERT_TRUE(KemXsdWriteStartTag("commands", "p", "urn:x&y", &out));
    ASSERT_TRUE(KemXsdWriteEndTag("commands", "p", &out));
    EXPECT_EQ(Text(out), "<p:commands xmlns:p=\"urn:x&amp;y\"></p:commands>");
    KemStringClear(&out);
    // With only one of the two the name is plain, in both tags.
    KemString v;
    KemStringConstructCStr(&v, "1", alloc.get());
    ASSERT_TRUE(KemXsdWriteStringElement(&v, "a", "p", nullptr, 0, &out));
    ASSERT_TRUE(KemXsdWriteStringElement(&v, "b", nullptr, "urn:x", 0, &out));
    // An empty name writes the value bare.
    ASSERT_TRUE(KemXsdWriteStringElement(&v, "", nullptr, nullptr, 0, &out));
    EXPECT_EQ(Text(out), "<a>1</a><b>1</b>1");
    // This string was not made by Str, so tear-down does not know it and it has to go here.
    KemStringDestruct(&v);
}

TEST_F(KemXsdWriterTest, NumbersBooleansAndDataBuffers)
{
    // The values sit at or beyond 32-bit limits to expose a narrowing conversion, and 7 shows that
    // a nonzero boolean is written as true.
    ASSERT_TRUE(KemXsdWriteIntElement(-5, "i", nullptr, nullptr, 0, &out));
    ASSERT_TRUE(KemXsdWriteUintElement(4294967295u, "u", nullptr, nullptr, 0, &out));
    ASSERT_TRUE(KemXsdWriteInt64Element(-9000000000ll, "l", nullptr, nullptr, 0, &out));
    ASSERT_TRUE(KemXsdWriteUint64Element(18446744073709551615ull, "q", nullptr, nullptr, 0, &out));
    ASSERT_TRUE(KemXsdWriteBoolElement(0, "f", nullptr, nullptr, 0, &out));
    ASSERT_TRUE(KemXsdWriteBoolElement(7, "t", nullptr, nullptr, 0, &out));
    EXPECT_EQ(Text(out), "<i>-5</i><u>4294967295</u><l>-9000000000</l><q>18446744073709551615</q>"
                         "<f>false</f><t>true</t>");
    KemStringClear(&out);
    KemDataBuffer b;
    ASSERT_TRUE(KemDataBufferConstruct(&b, 4, alloc.get()));
    // Three bytes make four characters, so 00 FF 10 gives AP8Q and the remaining 20 gives IA plus
    // two padding signs. The leading zero byte shows that the length counts, not a terminator.
    ASSERT_TRUE(KemDataBufferWriteBytes(&b, "\x00\xFF\x10\x20", 4));
    ASSERT_TRUE(KemXsdWriteDataBufferElement(&b, "d", nullptr, nullptr, 0, &out));
    EXPECT_EQ(Text(out), "<d>AP8QIA==</d>");
    KemDataBufferDestruct(&b);
}

TEST_F(KemXsdWriterTest, KeptRawXmlIsCheckedBeforeItIsWritten)
{
    // Content needs no single root: nothing at all, bare text, and text after an element are
    // accepted, as is a space before the closing bracket of either tag.
    const char* good[] = {"", "text", "<a/>", "<a x=\"1\" y='2'>t&amp;&#x1F600;<b></b></a>", "<a:b>x</a:b> tail",
                          "<a >&lt;&gt;&quot;&apos;</a >"};
    for (const char* g : good)
    {
        EXPECT_TRUE(KemXsdIsXmlContent(g, (uint32_t)strlen(g))) << g;
        KemStringClear(&out);
        // With an empty name no element is wrapped around the value, so the output has to equal
        // the input byte for byte.
        ASSERT_TRUE(KemXsdWriteRawElement(Str(g), "", nullptr, nullptr, 0, &out)) << g;
        EXPECT_EQ(Text(out), g);
    }
    // Covers unbalanced tags, undeclared entities, references to forbidden characters, and
    // attributes that are unquoted, repeated or not separated by a space. The comment is
    // well-formed XML, yet this checker refuses it too.
    const char* bad[] = {"<a>", "</a>", "<a></b>", "a<b", "&foo;", "&#1;", "&#xD800;", "<a x=1/>",
                         "<a x=\"1\" x=\"2\"/>", "]]>", "<!-- c -->", "<a x=\"<\"/>", "<1a/>", "&#;",
                         "<a\x01/>", "<a x=\"1\"y=\"2\"/>"};
    KemStringClear(&out);
    for (const char* b : bad)
    {
        EXPECT_FALSE(KemXsdIsXmlContent(b, (uint32_t)strlen(b))) << b;
        EXPECT_FALSE(KemXsdWriteRawElement(Str(b), "", nullptr, nullptr, 0, &out)) << b;
        EXPECT_EQ(out.length, 0u);
    }
}

TEST_F(KemXsdWriterTest, KeptAttributesAreCheckedAgainstEachOtherAndTheDeclaredOnes)
{
    // The list of declared names ends with a null pointer.
    const char* declared[] = {"isFocus", "result", nullptr};
    ASSERT_TRUE(KemXsdWriteUnparsedAttributes(Str(" a=\"1\" b=\"x&amp;y&#10;\""), declared, &out));
    ASSERT_TRUE(KemXsdWriteUnparsedAttributes(Str(""), declared, &out));
    EXPECT_EQ(Text(out), " a=\"1\" b=\"x&amp;y&#10;\"");
    // A leading space is required because the text is appended directly behind a tag name or
    // another attribute. The isFocus entry is well formed and fails only because that name is
    // declared.
    const char* bad[] = {"a=\"1\"", " a=\"1\"b=\"2\"", " a=\"<\"", " a=\"1\" a=\"2\"", " isFocus=\"true\"",
                         " a=1", " a=\"1", " =\"1\""};
    for (const char* b : bad)
    {
        KemStringClear(&out);
        EXPECT_FALSE(KemXsdWriteUnparsedAttributes(Str(b), declared, &out)) << b;
        EXPECT_EQ(out.length, 0u);
    }
}

TEST_F(KemXsdWriterTest, VectorWritersAreAllOrNothing)
{
    KemVector_KemString v;
    KemVector_KemStringConstructDefault(&v, alloc.get());
    for (const char* s : {"a", "b&", "c"})
    {
        KemString item;
        KemStringConstructCStr(&item, s, alloc.get());
        // The item is destructed right after the push, so the test relies on the vector keeping
        // its own copy.
        KemVector_KemStringPushBack(&v, &item);
        KemStringDestruct(&item);
    }
    ASSERT_TRUE(KemXsdWriteStringElementVector(&v, "s", nullptr, nullptr, 0, &out));
    EXPECT_EQ(Text(out), "<s>a</s><s>b&amp;</s><s>c</s>");
    KemStringClear(&out);
    // Only the last of three elements is made invalid, so two good elements come before the
    // failure and must be taken back.
    KemStringAssignCStr(KemVector_KemStringAt(&v, 2), "\x01");
    EXPECT_FALSE(KemXsdWriteStringElementVector(&v, "s", nullptr, nullptr, 0, &out));
    EXPECT_EQ(out.length, 0u);
    KemVector_KemStringDestruct(&v);
}

TEST_F(KemXsdWriterTest, AnOutputThatCannotGrowIsLeftAsItWas)
{
    KemStringAssignCStr(&out, "<x>");
    KemStringReserve(&out, out.length); // no spare room
    // Made before the allocator is told to fail, because Str allocates from the same one.
    KemString* value = Str("a fairly long value with & and < in it");
    alloc.FailFrom(1);
    EXPECT_FALSE(KemXsdWriteStringElement(value, "element", nullptr, nullptr, 0, &out));
    EXPECT_FALSE(KemXsdWriteStringAttribute("name", value, &out));
    EXPECT_FALSE(KemXsdWriteUintElement(12345, "n", nullptr, nullptr, 0, &out));
    alloc.FailFrom(0);
    EXPECT_EQ(Text(out), "<x>");
}

// Every document written from hostile strings is accepted by libxml2 and decodes to the
// strings that were written, in element text and in attribute values alike.
TEST_F(KemXsdWriterTest, LibXml2ReadsBackEveryWrittenString)
{
    // Text that already looks escaped must be escaped again, or "&amp; stays text" would read back
    // as a bare ampersand. The CR LF pair would come back as one line feed if the CR were written
    // literally.
    std::vector<std::string> inputs = {
        "plain", "\"quoted\" 'apos'", "a & b && c", "]]>", "]]]]>>", "<not a tag>", "&amp; stays text",
        "tab\there", "lf\nhere", "cr\rhere", "crlf\r\nhere", " lead and trail ", "\t\n\r",
        "UTF-8: \xC3\xA9\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", "",
    };
    // And pseudo-random texts over every kind of XML character, specials and line ends included.
    std::mt19937 rng(12345);
    // The code points lie on the edges where the UTF-8 length changes (0x7F and 0x80, 0x7FF and
    // 0x800, 0xFFFD and 0x10000) and around the surrogate gap (0xD7FF and 0xE000). The fixed seed
    // repeats the same texts on every run, so a failure can be reproduced.
    const uint32_t pool[] = {'a', 'Z', '0', ' ', '\t', '\n', '\r', '&', '<', '>', '"', '\'', ']', ';', '#',
                             0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0x10000, 0x10FFFF};
    for (int n = 0; n < 300; ++n)
    {
        std::string s;
        const int len = (int)(rng() % 24);
        for (int i = 0; i < len; ++i)
        {
            uint32_t cp = pool[rng() % (sizeof(pool) / sizeof(pool[0]))];
            // Encodes by hand into one to four bytes. For example 0xE9 gives 0xC0 | 3 = C3 and
            // 0x80 | 0x29 = A9. The pool holds no surrogates, so none has to be filtered out.
            if (cp < 0x80)
                s += (char)cp;
            else if (cp < 0x800)
                s += (char)(0xC0 | (cp >> 6)), s += (char)(0x80 | (cp & 0x3F));
            else if (cp < 0x10000)
                s += (char)(0xE0 | (cp >> 12)), s += (char)(0x80 | ((cp >> 6) & 0x3F)),
                    s += (char)(0x80 | (cp & 0x3F));
            else
                s += (char)(0xF0 | (cp >> 18)), s += (char)(0x80 | ((cp >> 12) & 0x3F)),
                    s += (char)(0x80 | ((cp >> 6) & 0x3F)), s += (char)(0x80 | (cp & 0x3F));
        }
        inputs.push_back(s);
    }
    for (const std::string& in : inputs)
    {
        KemStringClear(&out);
        KemString* value = Str(in);
        ASSERT_TRUE(KemXsdWriteStartTagOpen("r", "p", "urn:zivra:test", &out));
        ASSERT_TRUE(KemXsdWriteStringAttribute("a", value, &out));
        // Attributes can only be added between the open and close calls; element content may
        // follow only after this one.
        ASSERT_TRUE(KemXsdWriteStartTagClose("r", &out));
        ASSERT_TRUE(KemXsdWriteStringElement(value, "v", nullptr, nullptr, 0, &out));
        ASSERT_TRUE(KemXsdWriteEndTag("r", "p", &out));
        std::string error;
        KemLibXmlDoc doc = KemLibXmlRead(Text(out), &error);
        // A parse failure has to end the test here, since the lines below walk the tree that the
        // document owns.
        ASSERT_TRUE(doc) << error << " in " << Text(out);
        xmlNode* root = xmlDocGetRootElement(doc.get());
        std::string attribute;
        ASSERT_TRUE(KemLibXmlAttribute(root, "a", &attribute));
        EXPECT_EQ(attribute, in) << Text(out);
        EXPECT_EQ(KemLibXmlText(KemLibXmlChild(root, "v")), in) << Text(out);
    }
}

} // namespace

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Xml/tests/KemXmlTestRecorder.h"

namespace
{

typedef std::vector<std::string> Events;

struct EventCase
{
    const char* doc;
    Events events;
};

// Documents that parse, with every event they must produce in order.
const EventCase kEventCases[] = {
    {"<a>x &amp; y</a>", {"T", "<a", ">a", "Tx ", "T& y", "/a"}},
    {"<a> <b/><c></c></a>", {"T", "<a", ">a", "T ", "<b", ">b", "/b", "T", "<c", ">c", "T", "/c", "T", "/a"}},
    {"<e x='1' y=\"2\"/>", {"T", "<e", "@x=1", "@y=2", ">e", "/e"}},
    {"< e >< /e >", {"T", "<e", ">e", "T", "/e"}},
    {"<e a=\"<'\" b='\"' c='&lt;&#60;&#x3c;'/>", {"T", "<e", "@a=<'", "@b=\"", "@c=<<<", ">e", "/e"}},
    {"<e>&#x41;&#65;&#x1F600;&apos;&quot;&gt;</e>", {"T", "<e", ">e", "T", "TA", "TA", "T\xF0\x9F\x98\x80", "T'", "T\"", "T>", "/e"}},
    {"<e>&#233;&#x20AC;</e>", {"T", "<e", ">e", "T", "T\xC3\xA9", "T\xE2\x82\xAC", "/e"}},
    {"<e><![CDATA[a]b]]c<&]]]></e>", {"T", "<e", ">e", "T", "Ta]b]]c<&]", "T", "/e"}},
    {"<e><!-- a -- b ---></e>", {"T", "<e", ">e", "T", "T", "/e"}},
    {"<?xml version=\"1.0\"?><e><?pi data??x?></e>", {"T", "T", "<e", ">e", "T", "T", "/e"}},
    {"<a:b-c.d_e attr:x='v'></a:b-c.d_e >", {"T", "<a:b-c.d_e", "@attr:x=v", ">a:b-c.d_e", "T", "/a:b-c.d_e"}},
    {"<e\tx = 'v' />", {"T", "<e", "@x=v", ">e", "/e"}},
    // An element is opened only when its name is complete: a trailing partial tag is no error.
    {"<a/><b", {"T", "<a", ">a", "/a", "T"}},
    // Character data after the last markup is never delivered.
    {"<a/>tail", {"T", "<a", ">a", "/a"}},
    {"", {}},
};

struct ErrorCase
{
    const char* doc;
    const char* error;
};

const ErrorCase kErrorCases[] = {
    {"<!DOCTYPE a><a/>", "XML: Syntax error"},
    {"<![FOO[x]]>", "XML: Syntax Error"},
    {"<a>a & b</a>", "XML: Syntax error"},
    {"<a x=1/>", "XML: Syntax error"},
    {"<a>&foo;</a>", "XML: Unknown entity reference foo"},
    {"<a x='&Amp;'/>", "XML: Unknown entity reference Amp"},
    {"<a>&#X41;</a>", "XML: Invalid Character Reference"},
    // Digits only: no prefix, sign or space a library number reader would take.
    {"<a>&#x0x41;</a>", "XML: Invalid Character Reference"},
    {"<a>&#x0X41;</a>", "XML: Invalid Character Reference"},
    {"<a x='&#x0x41;'/>", "XML: Invalid Character Reference"},
    {"<a>&#0x41;</a>", "XML: Invalid Character Reference"},
    {"<a>&#x00000041;&#00065;&#x10fFfF;</a>", nullptr},
    {"<a>&#65a;</a>", "XML: Invalid Character Reference"},
    {"<a>&#x110000;</a>", "XML: Invalid Character Reference"},
    {"<a x='&#x110000;'/>", "XML: Invalid Character Reference"},
    {"<a>&#99999999999999999999;</a>", "XML: Invalid Character Reference"},
    // Only what the writer could write back: references to characters XML does not hold
    // and text that is not well-formed UTF-8 of XML characters are refused.
    {"<a>&#xD800;</a>", "XML: Invalid Character Reference"},
    {"<a>&#57343;</a>", "XML: Invalid Character Reference"},
    {"<a>&#0;</a>", "XML: Invalid Character Reference"},
    {"<a>&#x0;</a>", "XML: Invalid Character Reference"},
    {"<a>&#;</a>", "XML: Invalid Character Reference"},
    {"<a>&#x;</a>", "XML: Invalid Character Reference"},
    {"<a>&#1;</a>", "XML: Invalid Character Reference"},
    {"<a>&#x1F;</a>", "XML: Invalid Character Reference"},
    {"<a>&#xFFFE;</a>", "XML: Invalid Character Reference"},
    {"<a>&#xFFFF;</a>", "XML: Invalid Character Reference"},
    {"<a x='&#xDFFF;'/>", "XML: Invalid Character Reference"},
    {"<a x='&#0;'/>", "XML: Invalid Character Reference"},
    {"<a>\x01</a>", "XML: Invalid character"},
    {"<a>x\x7F\x1B</a>", "XML: Invalid character"},
    {"<a>\xC3</a>", "XML: Invalid character"},          // cut short
    {"<a>\xC3(</a>", "XML: Invalid character"},         // bad continuation
    {"<a>\xC0\xAF</a>", "XML: Invalid character"},      // overlong
    {"<a>\xE0\x80\xAF</a>", "XML: Invalid character"},  // overlong
    {"<a>\xED\xA0\x80</a>", "XML: Invalid character"},  // encoded surrogate
    {"<a>\xEF\xBF\xBE</a>", "XML: Invalid character"},  // U+FFFE
    {"<a>\xF4\x90\x80\x80</a>", "XML: Invalid character"}, // beyond U+10FFFF
    {"<a>\xFF</a>", "XML: Invalid character"},
    {"<a>\x80</a>", "XML: Invalid character"},
    {"<a><![CDATA[\x02]]></a>", "XML: Invalid character"},
    {"<a x='\x01'/>", "XML: Invalid character"},
    {"<a x='\xC3'/>", "XML: Invalid character"},
    // Comments and processing instructions are not reported but hold XML characters too, and
    // so does the text after the root.
    {"<a><!-- \xC3 --></a>", "XML: Invalid character"},
    {"<a><!-- \x01 --></a>", "XML: Invalid character"},
    {"<a><!-- \xED\xA0\x80 --></a>", "XML: Invalid character"},
    {"<!-- \xFF --><a/>", "XML: Invalid character"},
    {"<a><?pi \xC3?></a>", "XML: Invalid character"},
    {"<a><?pi \x02?></a>", "XML: Invalid character"},
    {"<?pi x\xF4\x90\x80\x80?><a/>", "XML: Invalid character"},
    {"<a/>\xC3", "XML: Invalid character"},
    {"<a/>\xE2\x82", "XML: Invalid character"},
    {"<a/>\x01", "XML: Invalid character"},
    {"<a><!-- \xC3\xA9 --><?pi \xE2\x82\xAC?></a>\xC3\xA9", nullptr},
    // Long runs are checked in blocks: a stranger anywhere in one, or in its tail, is found.
    {"<a>0123456789abcdef0123456789\x01</a>", "XML: Invalid character"},
    {"<a>0123456\x1F" "89abcdef0123456789</a>", "XML: Invalid character"},
    {"<a>0123456789abcdef\xFF" "123456789</a>", "XML: Invalid character"},
    {"<a x='0123456789abcdef\x08" "0123456789'/>", "XML: Invalid character"},
    {"<a>0123456789\xC3\xA9" "cdef0123456789 ~</a>", nullptr},
    // Names must be qualified names, as a namespace-aware reader of what is written back
    // requires.
    {"<a:b:c/>", "XML: Invalid name a:b:c"},
    {"<a:/>", "XML: Invalid name a:"},
    {"<a:1/>", "XML: Invalid name a:1"},
    {"<a x:y:z='1'/>", "XML: Invalid name x:y:z"},
    {"<a x:-='1'/>", "XML: Invalid name x:-"},
    {"<a p:x='1' q:_y='2'><p:b/></a>", nullptr},
    // The characters XML does hold pass, written out or as references.
    {"<a x='\t&#9;&#xA;&#13;\xC3\xA9\xEF\xBF\xBD\xF4\x8F\xBF\xBF'>\t\r\n\xE2\x82\xAC&#xD7FF;&#xE000;&#x10FFFF;</a>",
     nullptr},
    {"<?xml?><a/>", "XML: Invalid Processing Instruction"},
    {"<a></b>", "XML: Expecting End-Tag a, but found End-Tag b"},
    {"</a>", "XML: No End-Tag expected, but found End-Tag a"},
    {"<a/></a>", "XML: No End-Tag expected, but found End-Tag a"},
    {"<a><b>", "XML: Missing end-tag(s)"},
    {"<a x='v", "XML: Missing end-tag(s)"},
    {"<1a/>", "XML: Syntax error"},
    {"<a x='1'x='2'/>x", nullptr}, // attributes need no space between them: accepted
};

// The same events whatever the chunking: whole, byte by byte through a source, and in
// pieces through ParseBytes.
TEST(KemXmlParser, EventsOfDocumentsInEveryChunking)
{
    for (const EventCase& c : kEventCases)
    {
        for (size_t chunk : {0, 1, 2, 3, 7})
        {
            SCOPED_TRACE(std::string(c.doc) + " chunk " + std::to_string(chunk));
            XmlRecorder viaSource;
            EXPECT_TRUE(ParseThroughSource(viaSource, c.doc, chunk)) << viaSource.Error();
            EXPECT_EQ(viaSource.events, c.events);
            XmlRecorder viaBytes;
            EXPECT_TRUE(ParseInPieces(viaBytes, c.doc, chunk)) << viaBytes.Error();
            EXPECT_EQ(viaBytes.events, c.events);
        }
    }
}

TEST(KemXmlParser, ErrorTexts)
{
    for (const ErrorCase& c : kErrorCases)
    {
        for (size_t chunk : {0, 1})
        {
            SCOPED_TRACE(std::string(c.doc) + " chunk " + std::to_string(chunk));
            XmlRecorder r;
            bool ok = ParseThroughSource(r, c.doc, chunk);
            if (!c.error)
            {
                EXPECT_TRUE(ok) << r.Error();
                continue;
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(r.Error(), c.error);
            EXPECT_EQ(r.parser.state, KEM_XML_STATE_DONE);
            XmlRecorder r2;
            EXPECT_FALSE(ParseInPieces(r2, c.doc, chunk));
            EXPECT_EQ(r2.Error(), c.error);
        }
    }
}

// A NUL byte is no XML character wherever it stands, reported or not.
TEST(KemXmlParser, NulIsRefusedInTextCommentsInstructionsAndAfterTheRoot)
{
    using namespace std::string_literals;
    for (const std::string& doc : {"<a>x\0y</a>"s, "<a x='\0'/>"s, "<a><!-- \0 --></a>"s, "<a><?pi \0?></a>"s,
                                   "<?pi x\0?><a/>"s, "<a/>\0"s})
    {
        for (size_t chunk : {0, 1})
        {
            SCOPED_TRACE(std::to_string(doc.size()) + " bytes, chunk " + std::to_string(chunk));
            XmlRecorder r;
            EXPECT_FALSE(ParseThroughSource(r, doc, chunk));
            EXPECT_EQ(r.Error(), "XML: Invalid character");
            XmlRecorder r2;
            EXPECT_FALSE(ParseInPieces(r2, doc, chunk));
            EXPECT_EQ(r2.Error(), "XML: Invalid character");
        }
    }
}

TEST(KemXmlParser, LimitsAreExactAndCheckedBeforeTheByte)
{
    struct Limit
    {
        std::string ok;
        std::string bad;
        const char* error;
    };
    const std::string n64(64, 'n');
    const std::string t10240(10240, 't');
    const std::string r32(32, 'r');
    const std::string d31(31, '1');
    const Limit limits[] = {
        {"<" + n64 + "/>", "<" + n64 + "n/>", "XML: Maximum name length exceeded"},
        {"<a>" + t10240 + "</a>", "<a>" + t10240 + "t</a>", "XML: Maximum content length exceeded"},
        {"<a><![CDATA[" + t10240 + "]]></a>", "<a><![CDATA[" + t10240 + "t]]></a>",
         "XML: Maximum content length exceeded"},
        {"<a><!--" + t10240 + "--></a>", "<a><!--" + t10240 + "t--></a>", "XML: Maximum comment length exceeded"},
        {"<a><?p " + t10240.substr(2) + "?></a>", "<a><?p " + t10240.substr(1) + "?></a>",
         "XML: Maximum processing instruction length exceeded"},
        {"<a x='" + t10240 + "'/>", "<a x='" + t10240 + "t'/>", "XML: Maximum attribute value length exceeded"},
        {"<a x='" + t10240.substr(1) + "&amp;'/>", "<a x='" + t10240 + "&amp;'/>",
         "XML: Maximum attribute length exceeded"},
        {"<a x='" + t10240.substr(1) + "&#65;'/>", "<a x='" + t10240 + "&#65;'/>",
         "XML: Maximum attribute value length exceeded"},
        // A four-byte character needs room for all four bytes.
        {"<a x='" + t10240.substr(4) + "&#x1F600;'/>", "<a x='" + t10240.substr(3) + "&#x1F600;'/>",
         "XML: Maximum attribute value length exceeded"},
        {"<a>&" + r32 + ";</a>", "<a>&" + r32 + "r;</a>", "XML: Maximum reference name length exceeded"},
        {"<a>&#" + d31 + ";</a>", "<a>&#" + d31 + "1;</a>", "XML: Maximum reference name length exceeded"},
    };
    for (const Limit& l : limits)
    {
        SCOPED_TRACE(l.error);
        XmlRecorder good;
        bool ok = ParseInPieces(good, l.ok);
        // A 32-letter name is not one of the five and a 31-digit number is too large, but
        // neither fails on length.
        if (!ok)
        {
            EXPECT_EQ(good.Error().find("length exceeded"), std::string::npos) << good.Error();
        }
        XmlRecorder bad;
        EXPECT_FALSE(ParseInPieces(bad, l.bad));
        EXPECT_EQ(bad.Error(), l.error);
    }
}

TEST(KemXmlParser, NestingDepthLimitWhateverEndsTheName)
{
    std::string open128;
    for (int i = 0; i < 128; ++i)
        open128 += "<e>";
    std::string close128;
    for (int i = 0; i < 128; ++i)
        close128 += "</e>";
    XmlRecorder deep;
    EXPECT_TRUE(ParseInPieces(deep, open128 + close128)) << deep.Error();
    for (const char* tag : {"<f>", "<f/>", "<f >"})
    {
        XmlRecorder r;
        EXPECT_FALSE(ParseInPieces(r, open128 + tag));
        EXPECT_EQ(r.Error(), "XML: Maximum stack depth exceeded");
        EXPECT_EQ(KemVector_KemStringSize(&r.parser.openElements), 128u);
    }
}

TEST(KemXmlParser, LineAndColumnAcrossChunks)
{
    // The position after a failure is the one just past the offending byte.
    const std::string doc = "<a>\n\t<b>\n</a x>";
    for (size_t chunk : {0, 1, 5})
    {
        XmlRecorder r;
        EXPECT_FALSE(ParseThroughSource(r, doc, chunk));
        EXPECT_EQ(r.parser.line, 3u);
        EXPECT_EQ(r.parser.column, 6u); // "</a x" read: 1 + 5
        EXPECT_EQ(r.Error(), "XML: Syntax error");
    }
    XmlRecorder tab;
    EXPECT_FALSE(ParseInPieces(tab, "\t\t<1"));
    EXPECT_EQ(tab.parser.line, 1u);
    EXPECT_EQ(tab.parser.column, 1u + 4 + 4 + 2);
}

// Long text runs are scanned in blocks: new lines and tabs anywhere in them, near the block
// edges included, count as they do byte by byte, and the text arrives whole.
TEST(KemXmlParser, LineAndColumnThroughLongTextRuns)
{
    for (size_t at : {0, 1, 14, 15, 16, 17, 31, 40})
    {
        for (char special : {'\n', '\t'})
        {
            std::string text(45, 'x');
            text[at] = special;
            text[at + 3] = special;
            const std::string doc = "<a>" + text + "</a x>";
            uint32_t line = 1, column = 1;
            for (char c : doc.substr(0, doc.size() - 1))
            {
                if (c == '\n')
                    ++line, column = 1;
                else
                    column += c == '\t' ? 4 : 1;
            }
            for (size_t chunk : {0, 7})
            {
                XmlRecorder r;
                EXPECT_FALSE(ParseThroughSource(r, doc, chunk));
                EXPECT_EQ(r.parser.line, line) << at << ' ' << chunk;
                EXPECT_EQ(r.parser.column, column) << at << ' ' << chunk;
                ASSERT_GE(r.events.size(), 4u);
                std::string delivered;
                for (const std::string& e : r.events)
                    if (e.size() > 1 && e[0] == 'T')
                        delivered += e.substr(1);
                EXPECT_EQ(delivered, text);
            }
        }
    }
}

TEST(KemXmlParser, HandlerFailures)
{
    // A handler's own text stands; without one the parse reports a semantic error; later
    // handlers of the same action are not called.
    {
        XmlRecorder r;
        r.failOn = "<b";
        EXPECT_FALSE(ParseInPieces(r, "<a><b/></a>"));
        EXPECT_EQ(r.Error(), "XML: Semantic error");
        EXPECT_EQ(r.events.back(), "<b");
    }
    {
        XmlRecorder r;
        r.failOn = "@x=1";
        r.failMessage = "bad x";
        EXPECT_FALSE(ParseInPieces(r, "<a x='1' y='2'/>"));
        EXPECT_EQ(r.Error(), "bad x");
        EXPECT_EQ(r.events.back(), "@x=1");
    }
    {
        // The pop of a closing element happens even when its handler fails.
        XmlRecorder r;
        r.failOn = "/b";
        EXPECT_FALSE(ParseInPieces(r, "<a><b/></a>"));
        EXPECT_EQ(KemVector_KemStringSize(&r.parser.openElements), 1u);
        r.events.clear();
        r.failOn.clear();
        KemStringClear(&r.parser.errorText);
        EXPECT_TRUE(ParseInPieces(r, "<c/>"));
        EXPECT_EQ(r.events, (Events{"T", "<c", ">c", "/c"}));
    }
}

TEST(KemXmlParser, ParserIsReusedAfterFailureAndKeepsTheErrorText)
{
    XmlRecorder r;
    EXPECT_FALSE(ParseInPieces(r, "<a>\n<b></a>"));
    EXPECT_EQ(r.parser.line, 2u);
    const std::string first = r.Error();
    EXPECT_EQ(first, "XML: Expecting End-Tag b, but found End-Tag a");
    r.events.clear();
    // Suspended mid-document: state and buffers survive the Wait.
    EXPECT_TRUE(KemXmlParserParseBytes(&r.parser, "<x y='a", 7, false));
    EXPECT_EQ(r.parser.line, 1u);
    EXPECT_EQ(r.Error(), first);
    EXPECT_TRUE(KemXmlParserParseBytes(&r.parser, "b'>t</x>", 8, true));
    EXPECT_EQ(r.events, (Events{"T", "<x", "@y=ab", ">x", "Tt", "/x"}));
    EXPECT_EQ(r.Error(), first);
    // A finished document is followed by a fresh one.
    r.events.clear();
    EXPECT_TRUE(KemXmlParserParseBytes(&r.parser, "<z/>", 4, true));
    EXPECT_EQ(r.events, (Events{"T", "<z", ">z", "/z"}));
}

TEST(KemXmlParser, ConstructAndGrowthUnderAllocationFailure)
{
    // Every failing reservation leaves nothing behind.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator t;
        t.FailAt(n);
        KemXmlParser p;
        if (KemXmlParserConstruct(&p, 4, nullptr, t.get()))
        {
            KemXmlParserDestruct(&p);
            EXPECT_EQ(t.LiveBlocks(), 0u);
            EXPECT_GT(n, 4u);
            break;
        }
        EXPECT_EQ(t.LiveBlocks(), 0u);
        EXPECT_EQ(t.BadFrees(), 0u);
    }
    // A buffer that cannot grow fails the document instead of dropping bytes.
    KemTestAllocator t;
    {
        XmlRecorder r(t.get());
        t.FailFrom(1);
        EXPECT_FALSE(ParseInPieces(r, "<a>" + std::string(300, 'x') + "</a>"));
        EXPECT_EQ(r.Error(), "XML: Out of memory");
        t.FailFrom(0);
        r.events.clear();
        EXPECT_TRUE(ParseInPieces(r, "<a>" + std::string(300, 'x') + "</a>"));
        EXPECT_EQ(r.events.at(3), "T" + std::string(300, 'x'));
    }
    EXPECT_EQ(t.LiveBlocks(), 0u);
    EXPECT_EQ(t.BadFrees(), 0u);
}

TEST(KemXmlParser, RandomBytesNeverEscapeTheInput)
{
    // Arbitrary bytes, mixed with markup characters: whatever the outcome, whole and
    // byte-by-byte feeding agree (the sanitizers watch the reads).
    std::mt19937 rng(12345);
    const char alphabet[] = "<>/!?-[]&#;=:'\"aZ_9x. \t\n\r\x80\xff\x00";
    for (int round = 0; round < 2000; ++round)
    {
        std::string doc;
        size_t len = rng() % 64;
        for (size_t i = 0; i < len; ++i)
            doc += (rng() % 4) ? alphabet[rng() % (sizeof(alphabet) - 1)] : (char)(rng() & 0xFF);
        XmlRecorder whole;
        XmlRecorder bytewise;
        bool a = ParseInPieces(whole, doc);
        bool b = ParseThroughSource(bytewise, doc, 1);
        ASSERT_EQ(a, b);
        ASSERT_EQ(whole.events, bytewise.events);
        ASSERT_EQ(whole.Error(), bytewise.Error());
        ASSERT_EQ(whole.parser.line, bytewise.parser.line);
        ASSERT_EQ(whole.parser.column, bytewise.parser.column);
    }
}

TEST(KemXmlParser, HandlersReturnTheOnesTheyReplace)
{
    XmlRecorder r;
    EXPECT_EQ(KemXmlParserSetStartElementHandler(&r.parser, nullptr), &XmlRecorder::Start);
    EXPECT_EQ(KemXmlParserSetEndOfStartElementHandler(&r.parser, nullptr), &XmlRecorder::EndOfStart);
    EXPECT_EQ(KemXmlParserSetEndElementHandler(&r.parser, nullptr), &XmlRecorder::End);
    EXPECT_EQ(KemXmlParserSetAttributeHandler(&r.parser, nullptr), &XmlRecorder::Attribute);
    EXPECT_EQ(KemXmlParserSetCharacterDataHandler(&r.parser, nullptr), &XmlRecorder::Text);
    // Without handlers the structure is still checked.
    EXPECT_TRUE(ParseInPieces(r, "<a x='1'>t</a>"));
    EXPECT_FALSE(ParseInPieces(r, "<a></b>"));
    EXPECT_TRUE(r.events.empty());
}

} // namespace

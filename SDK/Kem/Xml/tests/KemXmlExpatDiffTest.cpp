// The tokenizer against expat on documents of the supported subset (no document type, the
// five predefined entities, no namespaces, attribute values without literal tab, line feed
// or carriage return, which expat normalises to spaces): the same element, attribute and
// text stream and the same accept/reject decision, whatever the chunking.
#include <gtest/gtest.h>

#include <expat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Xml/tests/KemXmlTestRecorder.h"

namespace
{

// Each event is one string whose first character gives its kind: '<' start tag, '@' attribute, '/'
// end tag, 'T' text. Plain string comparison therefore compares both streams, order included.
typedef std::vector<std::string> Events;

// Text runs are merged and empty ones dropped, text outside the root element is dropped
// (expat does not report it), and the end of a start tag, which expat has no event for, is
// left out.
struct Normalizer
{
    Events out;
    int depth = 0;
    // Text gathered since the last tag. Only a start or end tag, or the final Flush, turns it into
    // an event, so "a<!--x-->b" becomes the single event "Tab" however many pieces the parser
    // reported.
    std::string pending;

    void Text(const std::string& t)
    {
        if (depth > 0)
            pending += t;
    }
    void Flush()
    {
        if (!pending.empty())
            out.push_back("T" + pending);
        pending.clear();
    }
    void Start(const std::string& n)
    {
        Flush();
        out.push_back("<" + n);
        ++depth;
    }
    // Does not flush: attributes directly follow their start tag, which has already emptied
    // pending.
    void Attribute(const std::string& n, const std::string& v) { out.push_back("@" + n + "=" + v); }
    void End(const std::string& n)
    {
        Flush();
        out.push_back("/" + n);
        --depth;
    }
};

struct Outcome
{
    bool accepted;
    // Also filled for a rejected document, with whatever was reported before the error.
    Events events;
};

// cuts are ascending offsets into doc; each ends one chunk, and the rest after the last cut goes
// in as the final chunk. With viaSource the offsets themselves are not used: an empty list passes
// 0 to ParseThroughSource, any other list passes 1.
Outcome RunKem(const std::string& doc, const std::vector<size_t>& cuts, bool viaSource)
{
    XmlRecorder r;
    bool ok = true;
    if (viaSource)
        ok = ParseThroughSource(r, doc, cuts.empty() ? 0 : 1);
    else
    {
        size_t at = 0;
        for (size_t cut : cuts)
        {
            if (!KemXmlParserParseBytes(&r.parser, doc.data() + at, (uint32_t)(cut - at), false))
            {
                ok = false;
                break;
            }
            at = cut;
        }
        // Skipped after a failed chunk, so a parser that has reported an error gets no more input.
        if (ok)
            ok = KemXmlParserParseBytes(&r.parser, doc.data() + at, (uint32_t)(doc.size() - at), true);
    }
    Normalizer n;
    for (const std::string& e : r.events)
    {
        std::string body = e.substr(1);
        switch (e[0])
        {
        case '<':
            n.Start(body);
            break;
        case '@':
        {
            // Splits at the first '=', which cannot be part of an XML name, so a value may hold
            // more of them: "@a=b=c" gives name "a" and value "b=c".
            size_t eq = body.find('=');
            n.Attribute(body.substr(0, eq), body.substr(eq + 1));
            break;
        }
        case '/':
            n.End(body);
            break;
        case 'T':
            n.Text(body);
            break;
        // Recorder events with no expat counterpart are dropped here, and without a flush, so they
        // do not split a text run.
        default:
            break;
        }
    }
    // Matters for a document that stops inside an element: for "<a>x" no end tag follows to flush
    // the "x".
    n.Flush();
    return {ok, n.out};
}

void XMLCALL ExpatStart(void* user, const XML_Char* name, const XML_Char** attrs)
{
    auto* n = static_cast<Normalizer*>(user);
    n->Start(name);
    // expat passes names and values alternately in one array that ends with a null name.
    for (int i = 0; attrs[i]; i += 2)
        n->Attribute(attrs[i], attrs[i + 1]);
}
void XMLCALL ExpatEnd(void* user, const XML_Char* name)
{
    static_cast<Normalizer*>(user)->End(name);
}
void XMLCALL ExpatText(void* user, const XML_Char* s, int len)
{
    // The text is not null-terminated, so len must be used. expat may split one run over several
    // calls; Normalizer joins them again.
    static_cast<Normalizer*>(user)->Text(std::string(s, (size_t)len));
}

Outcome RunExpat(const std::string& doc, const std::vector<size_t>& cuts)
{
    // This parser does no namespace processing: prefixed names arrive as written, and an
    // undeclared prefix, which DocGenerator produces freely, is no error.
    XML_Parser p = XML_ParserCreate("UTF-8");
    Normalizer n;
    XML_SetUserData(p, &n);
    XML_SetElementHandler(p, &ExpatStart, &ExpatEnd);
    XML_SetCharacterDataHandler(p, &ExpatText);
    bool ok = true;
    size_t at = 0;
    for (size_t cut : cuts)
    {
        if (XML_Parse(p, doc.data() + at, (int)(cut - at), 0) != XML_STATUS_OK)
        {
            ok = false;
            break;
        }
        at = cut;
    }
    if (ok)
        ok = XML_Parse(p, doc.data() + at, (int)(doc.size() - at), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    n.Flush();
    return {ok, n.out};
}

// Random well-formed documents inside the subset.
class DocGenerator
{
public:
    explicit DocGenerator(uint32_t seed) : rng_(seed) {}

    std::string Document()
    {
        std::string d;
        // The declaration has to come before Misc, since XML allows it only at the very start of a
        // document.
        if (Chance(2))
            d += Chance(2) ? "<?xml version=\"1.0\"?>" : "<?xml version='1.0' encoding='UTF-8'?>\n";
        d += Misc();
        Element(d, 0);
        d += Misc();
        return d;
    }

private:
    // True once in n on average; n must not be 0, here or in Below, which gives 0 to n - 1.
    bool Chance(uint32_t n) { return rng_() % n == 0; }
    uint32_t Below(uint32_t n) { return rng_() % n; }

    std::string Misc()
    {
        std::string m;
        for (uint32_t i = Below(3); i > 0; --i)
        {
            switch (Below(3))
            {
            case 0:
                m += " \n\t";
                break;
            case 1:
                // Excluding '<' keeps the text around the root free of tag-like sequences. The
                // truncation test relies on this when it searches for the root's start and end
                // tags.
                m += "<!--" + Plain(10, "<>&'\"") + "-->";
                break;
            default:
                m += "<?pi " + Plain(10, "<>&'\"") + "?>";
                break;
            }
        }
        return m;
    }

    // A qualified name (the tokenizer takes no other): at most one ":", a letter after it.
    std::string Name()
    {
        static const char first[] = "abcXYZ_";
        static const char rest[] = "abcdeXYZ_019.-";
        std::string n(1, first[Below(sizeof(first) - 1)]);
        bool colon = false;
        // Characters still to add after the first: usually 0 to 7, once in twenty draws 0 to 61.
        // The letters available cannot spell "xml", so no reserved name or namespace declaration
        // arises.
        for (uint32_t i = Below(Chance(20) ? 62 : 8); i > 0; --i)
        {
            // A colon uses up two characters, itself and a name-start letter, hence i > 1 and the
            // extra decrement. Starting with i = 3, the pair leaves one more, and the name is 4
            // long.
            if (!colon && i > 1 && Chance(10))
            {
                n += ':';
                n += first[Below(sizeof(first) - 1)];
                colon = true;
                --i;
                continue;
            }
            n += rest[Below(sizeof(rest) - 1)];
        }
        return n;
    }

    // Printable ASCII without the excluded characters, with some UTF-8 mixed in; never
    // holds "--" or "?>" or "]]>" since "-", "?" and "]" only appear singly.
    std::string Plain(uint32_t max, const char* exclude)
    {
        std::string s;
        char last = 0;
        for (uint32_t i = Below(max + 1); i > 0; --i)
        {
            if (Chance(12))
            {
                // Sequences of two, three and four bytes, so that byte-by-byte chunking also cuts
                // inside a character.
                static const char* utf8[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
                s += utf8[Below(3)];
                last = 0;
                continue;
            }
            char c = (char)(' ' + Below(95));
            // A '-', '?' or ']' straight after any of these three becomes 'q', a character no
            // caller excludes: "]-" turns into "]q".
            if (strchr(exclude, c) || ((c == '-' || c == '?' || c == ']') && (last == '-' || last == '?' || last == ']')))
                c = 'q';
            s += c;
            last = c;
        }
        // A trailing '-' would join the "-->" that callers append and put a forbidden "--" inside
        // the comment.
        if (!s.empty() && (s.back() == '-' || s.back() == ']'))
            s += 'z';
        return s;
    }

    std::string Reference()
    {
        static const char* named[] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"};
        // Includes the edges of the permitted ranges: 0xD7FF and 0xE000 on either side of the
        // surrogates, 0xFFFD, and 0x10FFFF, the last code point. Tab, line feed and carriage
        // return are fine in attribute values in this form, because normalisation leaves
        // referenced characters alone.
        static const uint32_t chars[] = {9, 10, 13, 0x41, 0xE9, 0x3C, 0x20AC, 0xD7FF, 0xE000, 0xFFFD, 0x1F600, 0x10FFFF};
        if (Chance(2))
            return named[Below(5)];
        uint32_t v = chars[Below(sizeof(chars) / sizeof(chars[0]))];
        char buf[16];
        // Decimal half the time, else hexadecimal in either case: 0x20AC gives "&#8364;",
        // "&#x20AC;" or "&#x20ac;". The 'x' itself must stay lower case. The longest result,
        // "&#1114111;", is 10 characters and fits buf.
        snprintf(buf, sizeof(buf), Chance(2) ? "&#%u;" : (Chance(2) ? "&#x%X;" : "&#x%x;"), v);
        return buf;
    }

    std::string Space() { return Chance(3) ? (Chance(2) ? " " : "\n\t ") : ""; }

    void Element(std::string& d, int depth)
    {
        std::string name = Name();
        d += "<" + name;
        std::vector<std::string> used;
        for (uint32_t i = Below(4); i > 0; --i)
        {
            std::string a = Name();
            bool dup = false;
            for (const std::string& u : used)
                dup = dup || u == a;
            // A repeated attribute name would make the document malformed, so the repeat is left
            // out.
            if (dup)
                continue;
            used.push_back(a);
            char q = Chance(2) ? '"' : '\'';
            std::string value;
            for (uint32_t k = Below(4); k > 0; --k)
                value += Chance(3) ? Reference() : Plain(12, q == '"' ? "<&\"" : "<&'");
            d += " " + a + Space() + "=" + Space() + q + value + q;
        }
        d += Space();
        // The root never closes itself, so it always has an end tag. Depth 7 always does, which
        // bounds the recursion.
        if (depth > 0 && (Chance(4) || depth > 6))
        {
            d += "/>";
            return;
        }
        d += ">";
        for (uint32_t i = Below(depth == 0 ? 12 : 6); i > 0; --i)
        {
            switch (Below(7))
            {
            case 0:
            case 1:
                Element(d, depth + 1);
                break;
            case 2:
                d += Reference();
                break;
            case 3:
                d += "<![CDATA[" + Plain(20, "") + "]]>";
                break;
            case 4:
                d += Chance(2) ? "<!--" + Plain(10, "") + "-->" : "<?pi " + Plain(10, "") + "?>";
                break;
            default:
                // Leaving ']' out keeps "]]>", which character data may not contain, from forming
                // within a run or across two adjoining ones.
                d += Plain(30, "<&]") + (Chance(3) ? "\n\t" : "");
                break;
            }
        }
        d += "</" + name + Space() + ">";
    }

    std::mt19937 rng_;
};

// Steps of 1 to 17 bytes, with every cut strictly inside the document, so no chunk is empty, the
// last one included.
std::vector<size_t> RandomCuts(size_t size, std::mt19937& rng)
{
    std::vector<size_t> cuts;
    for (size_t at = 0; size > 0;)
    {
        at += 1 + rng() % 17;
        if (at >= size)
            break;
        cuts.push_back(at);
    }
    return cuts;
}

std::vector<size_t> EveryByte(size_t size)
{
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size; ++i)
        cuts.push_back(i);
    return cuts;
}

void ExpectAgreement(const std::string& doc, std::mt19937& rng)
{
    SCOPED_TRACE("document: " + doc);
    const Outcome reference = RunExpat(doc, {});
    // Confirms first that expat's own events do not depend on the chunking; otherwise the
    // whole-document run could not serve as reference.
    ASSERT_EQ(RunExpat(doc, EveryByte(doc.size())).events, reference.events);
    const std::vector<std::vector<size_t>> chunkings = {{}, RandomCuts(doc.size(), rng), EveryByte(doc.size())};
    for (const auto& cuts : chunkings)
    {
        Outcome kem = RunKem(doc, cuts, false);
        EXPECT_EQ(kem.accepted, reference.accepted) << "cuts " << cuts.size();
        // For a rejected document only the verdict counts, since the two parsers may have reported
        // different amounts before stopping.
        if (reference.accepted)
        {
            EXPECT_EQ(kem.events, reference.events) << "cuts " << cuts.size();
        }
    }
    Outcome bytewise = RunKem(doc, {1}, true);
    EXPECT_EQ(bytewise.accepted, reference.accepted);
    if (reference.accepted)
    {
        EXPECT_EQ(bytewise.events, reference.events);
    }
}

// The media content mixes references and CDATA but must come out as one event, "T<caps> AB<raw &
// data>".
const char* const kScipLike =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<packet xmlns:scip=\"urn:x\" src=\"scip:router@10.0.0.1:5060;transport=tcp\" dst=\"scip:ep&amp;1@host\">\n"
    "  <scip:commands version=\"1\">\n"
    "    <initiate><dialogId><local>17</local><remote>4</remote></dialogId>\n"
    "      <scel><media type='video' id=\"2\">&lt;caps&gt; &#x41;&#66;<![CDATA[<raw & data>]]></media></scel>\n"
    "      <!-- comment -->\n"
    "    </initiate>\n"
    "  </scip:commands>\n"
    "</packet>\n";

TEST(KemXmlExpatDiff, WellFormedDocumentsGiveTheSameEvents)
{
    std::mt19937 rng(2024);
    ExpectAgreement(kScipLike, rng);
    // Agreement alone would also hold if both parsers rejected the document.
    EXPECT_TRUE(RunExpat(kScipLike, {}).accepted);
    DocGenerator gen(7);
    for (int i = 0; i < 300; ++i)
    {
        std::string doc = gen.Document();
        ASSERT_TRUE(RunExpat(doc, {}).accepted) << "generator left the subset: " << doc;
        ExpectAgreement(doc, rng);
        // A fatal assertion in ExpectAgreement only leaves that helper, so the loop has to stop
        // itself.
        if (HasFailure())
            return;
    }
}

TEST(KemXmlExpatDiff, MalformedDocumentsAreRejectedByBoth)
{
    // Each entry is malformed as a whole. In the last but one, "]]&gt;" is legal text; the
    // unfinished "<" and the unclosed element cause the rejection.
    static const char* const bad[] = {
        "<a>", "<a></b>", "</a>", "<a><b></a></b>", "<a>&foo;</a>", "<a x='&bar;'/>", "<a>&#x110000;</a>",
        "<a>&#X41;</a>", "<a>&#65a;</a>", "<a>&amp</a>", "<a>&#x41</a>", "<a x=1/>", "<a x></a>", "<a>a & b</a>",
        "<1a/>", "<a/><b></a>", "<a><![FOO[x]]></a>", "<a><!-x--></a>", "<?xml?><a/>", "<a x='1></a>",
        "<a b='&lt'/>", "<a><b/></a></a>", "<a>]]&gt;<", "<a><!--x--",
    };
    std::mt19937 rng(99);
    for (const char* doc : bad)
    {
        ASSERT_FALSE(RunExpat(doc, {}).accepted) << doc;
        ExpectAgreement(doc, rng);
    }
    // Cut short anywhere after the root start tag, a document is rejected by both.
    DocGenerator gen(11);
    for (int i = 0; i < 100; ++i)
    {
        std::string doc = gen.Document();
        size_t root = doc.find('<');
        // Steps over the declaration, comments and processing instructions to the root's own '<'.
        while (doc.compare(root, 2, "<?") == 0 || doc.compare(root, 2, "<!") == 0)
            root = doc.find('<', root + 1);
        size_t open = doc.find('>', root) + 1;
        // The root's end tag is the last one; a root without one has no inside to cut.
        size_t rootEnd = doc.rfind("</");
        if (rootEnd == std::string::npos || rootEnd < open)
            continue;
        // The cut runs from open to rootEnd + 1, so at most the '<' of the end tag survives. For
        // "<a>xy</a>", open is 3 and rootEnd 5: the cut is 3 to 6, and 6 leaves "<a>xy<".
        size_t cut = open + rng() % (rootEnd + 2 - open);
        std::string truncated = doc.substr(0, cut);
        ASSERT_FALSE(RunExpat(truncated, {}).accepted) << truncated;
        ExpectAgreement(truncated, rng);
        if (HasFailure())
            return;
    }
}

} // namespace

// The log mask: secrets in every form the reader accepts are masked, and a text gives the
// same masked text whole or in pieces cut anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Xml/KemXmlLogMask.h"

namespace
{

std::string Mask(const std::string& in)
{
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    EXPECT_TRUE(KemXmlLogMaskText(in.data(), (uint32_t)in.size(), &out));
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
}

// Masks the text in pieces cut at the given positions (in increasing order).
std::string MaskCut(const std::string& in, const std::vector<size_t>& cuts)
{
    KemXmlLogMaskStream stream;
    KemXmlLogMaskStreamReset(&stream);
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    size_t from = 0;
    for (size_t cut : cuts)
    {
        EXPECT_TRUE(KemXmlLogMaskStreamAppend(&stream, in.data() + from, (uint32_t)(cut - from), false, &out));
        from = cut;
    }
    EXPECT_TRUE(KemXmlLogMaskStreamAppend(&stream, in.data() + from, (uint32_t)(in.size() - from), true, &out));
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
}

// Whole, at every single cut, and byte by byte: one and the same text.
void ExpectSameEverywhere(const std::string& in, const std::string& whole)
{
    for (size_t cut = 0; cut <= in.size(); ++cut)
        ASSERT_EQ(whole, MaskCut(in, {cut})) << "cut at " << cut << " of " << in;
    std::vector<size_t> every;
    for (size_t i = 1; i < in.size(); ++i)
        every.push_back(i);
    ASSERT_EQ(whole, MaskCut(in, every)) << "byte by byte: " << in;
}

const std::string M = KEM_XML_LOG_MASK;

// Every form in which the reader takes a secret from a peer.
TEST(KemXmlLogMask, SecretsInEveryFormTheReaderAccepts)
{
    struct Case
    {
        std::string in;
        std::string out;
    } cases[] = {
        // CDATA, a comment or a processing instruction before or inside the value; a "</"
        // inside them does not end it.
        {"<pw><![CDATA[ice-pass]]></pw>", "<pw>" + M + "</pw>"},
        {"<pw><!-- c -->ice-pass</pw>", "<pw>" + M + "</pw>"},
        {"<pw><?pi data?>ice-pass</pw>", "<pw>" + M + "</pw>"},
        {"<pw><![CDATA[a</pw>ice-pass]]></pw>", "<pw>" + M + "</pw>"},
        {"<pw><!-- </pw> -->ice-pass</pw>", "<pw>" + M + "</pw>"},
        {"<pw><!-- ]]> </x> -->ice-pass</pw>", "<pw>" + M + "</pw>"},
        {"<pw><?p </x>?>ice-pass</pw>", "<pw>" + M + "</pw>"},
        {"<pw>< !-- c -->ice-pass</pw>", "<pw>" + M + "</pw>"},
        // Markers and names as character references, in a document carried as text.
        {"<b>&#60;pw&#62;ice-pass&#60;/pw&#62;</b>", "<b>&#60;pw&#62;" + M + "&#60;/pw&#62;</b>"},
        {"<b>&#x3C;salt&#x3e;c2FsdA==&#x3c;/salt&#x3E;</b>", "<b>&#x3C;salt&#x3e;" + M + "&#x3c;/salt&#x3E;</b>"},
        {"<b>&#060;&#107;ey&gt;a2V5&lt;&#47;key&gt;</b>", "<b>&#060;&#107;ey&gt;" + M + "&lt;&#47;key&gt;</b>"},
        {"<b>&lt;k&gt;&lt;![CDATA[a2V5]]&gt;&lt;/k&gt;</b>", "<b>&lt;k&gt;" + M + "&lt;/k&gt;</b>"},
        {"<b>&amp;#60;pwd&#38;gt;deep&#38;#60;/pwd&amp;gt;</b>", "<b>&amp;#60;pwd&#38;gt;" + M + "&#38;#60;/pwd&amp;gt;</b>"},
        {"<b><![CDATA[<salt>c2FsdA==</salt>]]></b>", "<b><![CDATA[<salt>" + M + "</salt>]]></b>"},
        // Quotes: a ">" or "/>" inside an attribute value does not end the start tag.
        {"<key a=\"/>\">a2V5</key>", "<key a=\"/>\">" + M + "</key>"},
        {"<key a='>' b=\"'\">a2V5</key>", "<key a='>' b=\"'\">" + M + "</key>"},
        {"<b>&lt;key a=&quot;/&gt;&quot;&gt;a2V5&lt;/key&gt;</b>", "<b>&lt;key a=&quot;/&gt;&quot;&gt;" + M + "&lt;/key&gt;</b>"},
        // Long prefixes: the name counts from its last ":".
        {"<" + std::string(61, 'p') + ":key>a2V5</" + std::string(61, 'p') + ":key>",
         "<" + std::string(61, 'p') + ":key>" + M + "</" + std::string(61, 'p') + ":key>"},
        {"<" + std::string(200, 'p') + ":pw>x</" + std::string(200, 'p') + ":pw>",
         "<" + std::string(200, 'p') + ":pw>" + M + "</" + std::string(200, 'p') + ":pw>"},
        {"<a:b:salt>s</a:b:salt>", "<a:b:salt>" + M + "</a:b:salt>"},
        // The text of a document carried as text ends where its enclosing text ends.
        {"<b>&lt;pw&gt;x</b><c>clear</c>", "<b>&lt;pw&gt;" + M + "</b><c>clear</c>"},
        // Look-alikes and non-secrets stay.
        {"<keys><salted>1</salted><keyframe>2</keyframe><pwx>3</pwx></keys>",
         "<keys><salted>1</salted><keyframe>2</keyframe><pwx>3</pwx></keys>"},
        {"<" + std::string(62, 'p') + "key>open</" + std::string(62, 'p') + "key>",
         "<" + std::string(62, 'p') + "key>open</" + std::string(62, 'p') + "key>"},
        {"a &amp; b &lt; c &#38; d &#x26;amp; e &", "a &amp; b &lt; c &#38; d &#x26;amp; e &"},
        {"<k/>after<k a='1'/>after", "<k/>after<k a='1'/>after"},
        // Room PINs, moderator PINs and room keys, as the portal's requests and answers carry them.
        {"<user:JoinConferenceRequest><user:conferenceID>7</user:conferenceID><user:PIN>7319</user:PIN>",
         "<user:JoinConferenceRequest><user:conferenceID>7</user:conferenceID><user:PIN>" + M + "</user:PIN>"},
        {"<pin>7319</pin><v1:moderatorPIN>4242</v1:moderatorPIN><roomPIN>1</roomPIN>",
         "<pin>" + M + "</pin><v1:moderatorPIN>" + M + "</v1:moderatorPIN><roomPIN>" + M + "</roomPIN>"},
        {"<gues:roomKey>Zk3qW</gues:roomKey><roomURL>https://p/join/Zk3qW</roomURL>",
         "<gues:roomKey>" + M + "</gues:roomKey><roomURL>" + M + "</roomURL>"},
        {"<b>&lt;PIN&gt;7319&lt;/PIN&gt;</b>", "<b>&lt;PIN&gt;" + M + "&lt;/PIN&gt;</b>"},
        // Attributes named like a secret: their value is masked, in either quote, with a prefix,
        // around "=" spaces and escaped; the others stay.
        {"<join pin=\"7319\" room=\"r\"/>", "<join pin=\"" + M + "\" room=\"r\"/>"},
        {"<join a:roomKey = 'Zk\"3' x='1'>t</join>", "<join a:roomKey = '" + M + "' x='1'>t</join>"},
        {"<j key=\"\" pwd=\"a>b\">t</j>", "<j key=\"\" pwd=\"" + M + "\">t</j>"},
        {"<b>&lt;j PIN=&quot;7319&quot;/&gt;</b>", "<b>&lt;j PIN=&quot;" + M + "&quot;/&gt;</b>"},
        {"<j pinned=\"1\" apin=\"2\" Pin=\"3\"/>", "<j pinned=\"1\" apin=\"2\" Pin=\"3\"/>"},
        // An attribute value cut short by the end of its enclosing text.
        {"<b>&lt;j pin=&quot;73</b><c pin='1'>x</c>", "<b>&lt;j pin=&quot;" + M + "</b><c pin='" + M + "'>x</c>"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.out, Mask(c.in)) << c.in;
        ExpectSameEverywhere(c.in, c.out);
    }
}

// Texts that once gave a different text in two pieces than whole.
TEST(KemXmlLogMask, WholeAndSplitAgreeOnTheCasesFuzzingFound)
{
    const std::string p61(61, 'a');
    struct Case
    {
        std::string in;
        size_t cut;
        std::string out; // masked
    } cases[] = {
        // A secret element whose prefixed name is longer than what was held back, cut
        // inside the name: the split text was logged in the clear.
        {"<" + p61 + ":key>c2VjcmV0</" + p61 + ":key>", 64, "<" + p61 + ":key>" + M + "</" + p61 + ":key>"},
        {"<" + p61 + ":key>c2VjcmV0</" + p61 + ":key>", 63, "<" + p61 + ":key>" + M + "</" + p61 + ":key>"},
        // The reverse: a name cut short by a length limit read as a secret one whole.
        {"<" + std::string(70, 'a') + ":kx>open</x>", 30, "<" + std::string(70, 'a') + ":kx>open</x>"},
        {"<" + std::string(71, 'a') + ":k" + std::string(30, 'z') + ">open</x>", 74,
         "<" + std::string(71, 'a') + ":k" + std::string(30, 'z') + ">open</x>"},
        // A reference cut in the middle, at every depth.
        {"<b>&amp;amp;lt;pw&amp;amp;gt;x&amp;amp;lt;/pw&amp;amp;gt;</b>", 9,
         "<b>&amp;amp;lt;pw&amp;amp;gt;" + M + "&amp;amp;lt;/pw&amp;amp;gt;</b>"},
        // A held "&" that turns out to be a lone one.
        {"<pw>a&am", 7, "<pw>" + M},
        {"x &amz <pw>s</pw>", 5, "x &amz <pw>" + M + "</pw>"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.out, Mask(c.in)) << c.in;
        EXPECT_EQ(c.out, MaskCut(c.in, {c.cut})) << c.in << " cut at " << c.cut;
        ExpectSameEverywhere(c.in, c.out);
    }
    // The input the fuzzer found first, as it found it.
    const unsigned char found[] = {
        0x6d, 0x3a, 0x69, 0x23, 0x3a, 0x61, 0x52, 0x52, 0x6c, 0x74, 0x52, 0x52, 0x52, 0x52, 0x52, 0x52, 0x52, 0x52,
        0x52, 0x52, 0x52, 0x52, 0x52, 0x65, 0x3e, 0x26, 0x6c, 0x74, 0x3b, 0x52, 0x52, 0x52, 0x01, 0xce, 0x52, 0x52,
        0x52, 0xff, 0xff, 0xff, 0xff, 0x61, 0x40, 0x3c, 0x4b, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a,
        0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x36, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a,
        0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a,
        0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x72, 0x63, 0x55, 0x72, 0x69, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a,
        0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x73, 0x61, 0x6c, 0x74, 0x61, 0x30, 0x76, 0x44, 0x87, 0xa4, 0x00,
        0x40, 0x61, 0x00, 0x00, 0x06, 0x3c, 0x3e, 0xeb, 0x6b, 0x40, 0x61};
    const std::string in(reinterpret_cast<const char*>(found), sizeof found);
    ExpectSameEverywhere(in, Mask(in));
}

TEST(KemXmlLogMask, SecretNames)
{
    const char* secret[] = {"key",  "k",          "salt",      "password", "pw",   "pwd",
                            "auth", "authinfo",   "scel:pw",   "a:b:key",  "pak",  "user:pak2",
                            "token", "passphrase", "authToken", "SAK",      "ns2:BrowserAccessKey",
                            "Challenge", "ZCAP20:ChallengeResponse", "Token", "PIN", "user:pin",
                            "roomPIN", "v1:moderatorPIN", "webCastPIN", "gues:roomKey", "roomURL"};
    const char* other[] = {"keys", "kk", "salted", "pass", "", "auth:x", "Key", "PW", "username", "paks",
                           "BrowserAccessKeys", "authTokenX", "Pin", "hasPIN", "setPIN",
                           "hasModeratorPIN", "roomKeys"};
    for (const char* n : secret)
        EXPECT_TRUE(KemXmlLogMaskIsSecretName(n, (uint32_t)strlen(n))) << n;
    for (const char* n : other)
        EXPECT_FALSE(KemXmlLogMaskIsSecretName(n, (uint32_t)strlen(n))) << n;
    // The longest name is read whole in a stream too.
    EXPECT_EQ(Mask("<ChallengeResponse>r-77</ChallengeResponse>").find("r-77"), std::string::npos);
}

} // namespace

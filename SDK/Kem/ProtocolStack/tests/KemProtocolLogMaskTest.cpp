/*
 * Tests that secret values are replaced by the mask in logged protocol text while everything
 * around them stays as it was. Mask handles a text in one call; MaskInPieces feeds the same text
 * through a stream and must give the same result for every piece size. The last test looks at each
 * piece of output on its own, since a log line is written before the rest has arrived.
 */
#include <gtest/gtest.h>

#include <string>

#include "ProtocolStack/KemProtocolLogMask.h"
#include "Xml/testing/KemLogSecretWatch.h"

// The whole test program runs at the most verbose log with known secrets searched for.
KEM_LOG_SECRET_WATCH_INSTALL();

namespace
{

std::string Mask(const std::string& in)
{
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    EXPECT_TRUE(KemProtocolLogMaskText(in.data(), (uint32_t)in.size(), &out));
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
}

// Masks the text fed in pieces of every size from 1 up.
std::string MaskInPieces(const std::string& in, size_t piece)
{
    // One stream object serves all pieces, because a tag or value cut by a piece boundary can only
    // be recognised from the state kept between calls.
    KemProtocolLogMaskStream stream;
    KemProtocolLogMaskStreamReset(&stream);
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    for (size_t i = 0; i < in.size(); i += piece)
    {
        // The last piece may be shorter: 10 bytes in pieces of 4 go in as 4, 4 and 2, and only the
        // call that reaches the end passes true as its final flag. Empty input makes no call at
        // all.
        const size_t n = std::min(piece, in.size() - i);
        EXPECT_TRUE(KemProtocolLogMaskStreamAppend(&stream, in.data() + i, (uint32_t)n, i + n == in.size(), &out));
    }
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
}

const std::string M = KEM_PROTOCOL_LOG_MASK;

TEST(KemProtocolLogMask, SecretsAreMaskedInPlainAndEscapedForms)
{
    // Between them the rows require that attributes on the tag and a namespace prefix do not
    // prevent masking, that names match as a whole, and that an empty value gets no mask. A start
    // tag that is never closed has no value yet and is left alone.
    struct Case
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"<srtp><key><salt>c2FsdHNhbHQ=</salt><k>a2V5a2V5</k><lt>0</lt></key></srtp>",
         "<srtp><key><salt>" + M + "</salt><k>" + M + "</k><lt>0</lt></key></srtp>"},
        {"<conn><username>u</username><pw>ice-pass</pw><password x=\"1\">p2</password></conn>",
         "<conn><username>u</username><pw>" + M + "</pw><password x=\"1\">" + M + "</password></conn>"},
        {"<command><dialogId><local>1</local></dialogId><auth algorithm=\"h\">c2VjcmV0</auth></command>",
         "<command><dialogId><local>1</local></dialogId><auth algorithm=\"h\">" + M + "</auth></command>"},
        {"<authinfo>v</authinfo><scel:salt>s</scel:salt><pwd>x</pwd>",
         "<authinfo>" + M + "</authinfo><scel:salt>" + M + "</scel:salt><pwd>" + M + "</pwd>"},
        // A CMCP document inside a generic command: escaped once; a package inside it: twice.
        {"<cnt>&lt;auth&gt;secret&lt;/auth&gt;&amp;lt;salt&amp;gt;deep&amp;lt;/salt&amp;gt;</cnt>",
         "<cnt>&lt;auth&gt;" + M + "&lt;/auth&gt;&amp;lt;salt&amp;gt;" + M + "&amp;lt;/salt&amp;gt;</cnt>"},
        // Look-alikes stay.
        {"<keyframe>1</keyframe><kk>2</kk><salted>3</salted><key/><pw></pw>a &amp; b &lt; c",
         "<keyframe>1</keyframe><kk>2</kk><salted>3</salted><key/><pw></pw>a &amp; b &lt; c"},
        // A value that runs to the end is masked to the end.
        {"<salt>c2FsdHNhbHQ=", "<salt>" + M},
        {"<salt a=\"x\"", "<salt a=\"x\""},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.out, Mask(c.in)) << c.in;
        // A piece size of k puts the first cut after byte k, so over all sizes a boundary falls at
        // every position inside tags, entities and values.
        for (size_t piece = 1; piece <= c.in.size(); ++piece)
            EXPECT_EQ(c.out, MaskInPieces(c.in, piece)) << c.in << " in pieces of " << piece;
    }
}

TEST(KemProtocolLogMask, NoPieceEverHoldsPartOfASecret)
{
    const std::string secret = "Zm3aZwCmGyC1sXT7";
    const std::string in = "<packet><request transactionId=\"1\"><commands><key><salt>" + secret +
                           "</salt></key></commands></request></packet>";
    for (size_t piece = 1; piece < in.size(); ++piece)
    {
        KemProtocolLogMaskStream stream;
        KemProtocolLogMaskStreamReset(&stream);
        for (size_t i = 0; i < in.size(); i += piece)
        {
            const size_t n = std::min(piece, in.size() - i);
            // Each call gets a fresh string, so a fragment that leaked into one piece cannot be
            // hidden by looking only at the joined text.
            KemString out;
            KemStringConstructDefault(&out, KemAllocatorGetDefault());
            ASSERT_TRUE(KemProtocolLogMaskStreamAppend(&stream, in.data() + i, (uint32_t)n, i + n == in.size(), &out));
            // Pairs are searched because single characters prove nothing: the "m" of the secret
            // also occurs in "commands". The 16 characters give 15 pairs.
            const std::string logged(KemStringGetCStr(&out), out.length);
            // No logged piece shows two consecutive characters of the secret.
            for (size_t k = 0; k + 1 < secret.size(); ++k)
                EXPECT_EQ(std::string::npos, logged.find(secret.substr(k, 2))) << piece << ": " << logged;
            KemStringDestruct(&out);
        }
    }
}

} // namespace

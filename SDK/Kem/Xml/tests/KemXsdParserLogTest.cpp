// The reader's own log lines on element texts and attribute values keep secrets out, in
// every form the reader takes them from a peer. The whole test program runs under the
// secret watch at the most verbose level.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "Xml/KemXsdParser.h"
#include "Xml/KemXsdTest.h"
#include "Xml/testing/KemLogSecretWatch.h"
#include "Xml/testing/KemXsdTestSupport.h"

KEM_LOG_SECRET_WATCH_INSTALL();

namespace
{

void LogAKnownSecret()
{
    KEM_LOG_DEBUG(KemXsdGetLogCategory(), "value %s", "pw=IcePa55Qz7");
}

void LogAKnownKeyInHex()
{
    KEM_LOG_INFO(KemXsdGetLogCategory(), "key e1f97a0d3e018be0d64fa32c06de4139");
}

// The watch itself: a record with a known secret, in any of its forms, fails the test.
TEST(KemLogSecretWatch, ARecordHoldingAKnownSecretFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(LogAKnownSecret(), "a known secret (IcePa55Qz7)");
    EXPECT_NONFATAL_FAILURE(LogAKnownKeyInHex(), "a known secret (e1f97a0d3e018be0d64fa32c06de4139)");
    EXPECT_EQ(kem_test::KemLogSecretFind("nothing to see"), nullptr);
    ASSERT_NE(kem_test::KemLogSecretFind("SWNlUGE1NVF6Nw=="), nullptr) << "the base64 form of a clear secret";
}

class KemXsdParserLogTest : public KemXsdTestFixture
{
};

TEST_F(KemXsdParserLogTest, SecretTextsAndValuesAreMaskedInTheReadersLines)
{
    // Secrets in kept raw XML (plain, CDATA, after a comment or a processing instruction,
    // in an undeclared attribute), in a document carried escaped in a text (markers as
    // named and numeric references), and in an anyType payload.
    const std::string doc =
        "<doc version='1' pwd='IcePa55Qz7'>"
        "<title>&lt;salt&gt;c2FsdFNhbHRzYWx0&lt;/salt&gt;&#60;pw&#62;IcePa55Qz7&#x3C;/pw&#x3E;</title>"
        "<extra><pw>IcePa55Qz7</pw><k><![CDATA[a2V5S2V5a2V5S2V5a2V5]]></k><salt><!-- c -->c2FsdFNhbHRzYWx0</salt>"
        "<auth><?pi x?>c2VjcmV0</auth><a password=\"IcePa55Qz7\"/></extra>"
        "<payload>x<authinfo>c2VjcmV0</authinfo></payload>"
        "</doc>";
    kem_test::KemLogCapture log;
    KemXsdTestDoc* parsed = ParseWith(KemXsdTestDocParse, doc);
    ASSERT_NE(parsed, nullptr);
    // The values reached the records unchanged.
    EXPECT_EQ(KemXsdTestText(&parsed->title), "<salt>c2FsdFNhbHRzYWx0</salt><pw>IcePa55Qz7</pw>");
    KemXsdTestDocDelete(parsed);

    for (const std::string& line : log.Lines())
        EXPECT_EQ(kem_test::KemLogSecretFind(line.c_str()), nullptr) << line;
    // The lines are there, masked.
    EXPECT_FALSE(log.Containing("Appended [" KEM_XML_LOG_MASK "]").empty());
    EXPECT_FALSE(log.Containing("Processing A<pwd>=<" KEM_XML_LOG_MASK ">").empty());
    EXPECT_FALSE(log.Containing(">" KEM_XML_LOG_MASK).empty());
}

} // namespace

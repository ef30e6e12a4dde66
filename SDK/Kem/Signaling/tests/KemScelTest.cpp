/*
 * Parses small SCEL descriptions, inspects the resulting objects and writes them back as XML in
 * the compact or the long form. The fixture supplies a counting allocator and a shared output
 * string, and its teardown turns any block a test leaves behind into a failure. Two tests go
 * further and make memory run short, by failing chosen allocations during copy and assignment or
 * by capping the size of the output. What must hold then is all or nothing: no leak, no
 * half-changed target, no partial text.
 */
#include <gtest/gtest.h>

#include <string>

#include "KemScelTestSupport.h"
#include "Os/testing/KemTestAllocator.h"

using namespace scel_test;

namespace
{

// Each test gets a fresh allocator and must release whatever it took from it before its body ends,
// since the counts are checked right after.
class KemScelTest : public ::testing::Test
{
  protected:
    KemTestAllocator alloc;
    KemString out;
    void SetUp() override { KemStringConstructDefault(&out, alloc.get()); }
    // The output string goes first, because its buffer comes from the same allocator and would
    // otherwise count as a live block.
    void TearDown() override
    {
        KemStringDestruct(&out);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    // Wraps the description in an update document and parses it with the counting allocator. The
    // caller deletes the result, and tests assert that it is not null before using it.
    KemScipCommands* Parse(const std::string& caps)
    {
        const std::string doc = UpdateDocument(caps);
        return KemScipCommandsParse(doc.data(), (uint32_t)doc.size(), alloc.get());
    }
    // The description written back alone.
    std::string Write(const KemScelCapabilities* caps, bool compact)
    {
        // The buffer is shared by all calls in a test, so old text is dropped first. The result is
        // returned as a separate std::string, which lets a test hold one output while producing
        // the next.
        KemStringClear(&out);
        EXPECT_TRUE(KemScelCapabilitiesWriteXml(caps, compact ? "caps" : "capabilities", nullptr, nullptr, compact, &out));
        return Text(&out);
    }
};

TEST_F(KemScelTest, MasterKeyChildrenInOrderAndTheMkiGroup)
{
    const std::string caps = "<caps><con id=\"1\" type=\"video\" profile=\"AVPF\"><srtp><keys><salt>s</salt><k>k</k>"
                             "<mki>7</mki><len>2</len><kdr>25</kdr><rws>64</rws></keys>"
                             "<keys><salt>t</salt><key>l</key><lifeTime>9</lifeTime></keys></srtp></con></caps>";
    KemScipCommands* doc = Parse(caps);
    ASSERT_NE(doc, nullptr);
    const KemScelSrtp* srtp = KemScelConnectionGetSrtp(CapsOf(doc)->connections.begin);
    ASSERT_NE(srtp, nullptr);
    ASSERT_EQ(KemVector_KemScelMasterKeySize(&srtp->keys), 2u);
    const KemScelMasterKey* k = srtp->keys.begin;
    // mki and len are siblings of the key in the XML but form one object here. The second key has
    // neither, so its getter returns null.
    const KemScelMasterKeyMki* mki = KemScelMasterKeyGetMki(k);
    ASSERT_NE(mki, nullptr);
    EXPECT_STREQ(KemScelMasterKeyMkiGetMkiCStr(mki), "7");
    EXPECT_EQ(*KemScelMasterKeyMkiGetLength(mki), 2u);
    EXPECT_EQ(*KemScelMasterKeyGetKeyDerivationRate(k), 25u) << "the schema bounds are not enforced";
    EXPECT_EQ(KemScelMasterKeyGetMki(&k[1]), nullptr);
    EXPECT_EQ(*KemScelMasterKeyGetLifeTime(&k[1]), 9u);
    const std::string compact = Write(CapsOf(doc), true);
    EXPECT_NE(compact.find("<keys><salt>s</salt><k>k</k><mki>7</mki><len>2</len><kdr>25</kdr><rws>64</rws></keys>"),
              std::string::npos)
        << compact;
    // The second key was written with the long names key and lifeTime inside an otherwise
    // short-named document. The parser takes both spellings, and the long form gives these names
    // back.
    EXPECT_NE(Write(CapsOf(doc), false).find("<keys><salt>t</salt><key>l</key><lifeTime>9</lifeTime></keys>"),
              std::string::npos);
    KemScipCommandsDelete(doc);
}

TEST_F(KemScelTest, ExtensionItemsKeepTheirKindsAndOrder)
{
    KemScipCommands* doc = Parse("<caps><ext><body id=\"b\"><command>info</command></body><future a=\"1\">x</future>"
                                 "<algorithm id=\"g\"/></ext></caps>");
    ASSERT_NE(doc, nullptr);
    const KemScelExtension* ext = KemScelCapabilitiesGetExtensions(CapsOf(doc));
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(KemVector_KemScelCategorySize(&ext->items), 3u);
    EXPECT_EQ(KemScelCategoryGetKind(&ext->items.begin[0]), (uint32_t)KEMSCELCATEGORY_body);
    // An element the schema does not know is kept in its place between the two known ones,
    // attribute and text included, so writing loses nothing.
    EXPECT_EQ(KemScelCategoryGetKind(&ext->items.begin[1]), (uint32_t)KEMSCELCATEGORY_unparsed);
    EXPECT_EQ(KemScelCategoryGetKind(&ext->items.begin[2]), (uint32_t)KEMSCELCATEGORY_algorithm);
    // An element without content comes back with a separate end tag, not in the self-closing form
    // it was read from.
    EXPECT_EQ(Write(CapsOf(doc), true), "<caps><ext><body id=\"b\"><command>info</command></body>"
                                        "<future a=\"1\">x</future><algorithm id=\"g\"></algorithm></ext></caps>");
    EXPECT_STREQ(KemScelCategoryKindToString(0), "Unknown enum");
    // Setting another kind destroys the value held before.
    KemScelCategory item;
    // Works on a copy so that the parsed document stays intact. If the replaced body were not
    // released, the block count in the teardown would show it.
    ASSERT_TRUE(KemScelCategoryConstructCopy(&item, &ext->items.begin[0]));
    KemScelAlgorithm algorithm;
    KemScelAlgorithmConstructCStr(&algorithm, "a2", alloc.get());
    ASSERT_TRUE(KemScelCategorySetAlgorithm(&item, &algorithm));
    EXPECT_EQ(KemScelCategoryGetBody(&item), nullptr);
    EXPECT_EQ(KemScelCategoryGetKind(&item), (uint32_t)KEMSCELCATEGORY_algorithm);
    KemScelAlgorithmDestruct(&algorithm);
    KemScelCategoryDestruct(&item);
    KemScipCommandsDelete(doc);
}

TEST_F(KemScelTest, MediaAndHeaderForms)
{
    KemScelMedia m;
    ASSERT_TRUE(KemScelMediaConstructCStr(&m, 96, "H264", alloc.get()));
    // 3000000000 does not fit a signed 32-bit integer and wraps to 3000000000 - 4294967296 =
    // -1294967296, the text expected below. Casting the parsed value back to unsigned restores it.
    KemScelMediaSetClockRate(&m, (int32_t)3000000000u);
    KemStringClear(&out);
    ASSERT_TRUE(KemScelMediaWriteXml(&m, "rcv", nullptr, nullptr, 1, &out));
    EXPECT_EQ(Text(&out), "<rcv id=\"96\" name=\"H264\"><cr>-1294967296</cr></rcv>") << "written signed";
    KemScelMediaDestruct(&m);
    KemScipCommands* doc = Parse("<caps><con id=\"1\" type=\"video\" profile=\"AVP\"><rcv id=\"96\" name=\"H\">"
                                 "<cr>-1294967296</cr></rcv><eh direction=\"sendonly\"><uri>u</uri><id>3</id></eh>"
                                 "</con></caps>");
    ASSERT_NE(doc, nullptr);
    const KemScelConnection* con = CapsOf(doc)->connections.begin;
    EXPECT_EQ((uint32_t)*KemScelMediaGetClockRate(con->receiveMedia.begin), 3000000000u) << "and read as unsigned";
    EXPECT_EQ(*KemScelRtpExtensionHeaderGetDirection(con->extHeaders.begin), (uint32_t)KEMSCELDIRECTION_sendonly);
    KemStringClear(&out);
    KemVector_KemScelRtpExtensionHeaderWriteXml(&con->extHeaders, "eh", nullptr, nullptr, 1, &out);
    const std::string compact = Text(&out);
    KemStringClear(&out);
    KemVector_KemScelRtpExtensionHeaderWriteXml(&con->extHeaders, "eh", nullptr, nullptr, 0, &out);
    EXPECT_EQ(compact, Text(&out)) << "uri and id have one name";
    KemScipCommandsDelete(doc);
}

TEST_F(KemScelTest, CopiesReportEveryFailedNestedCopy)
{
    // Fills many kinds of nested element, each with content of its own, so that the failures below
    // strike at many depths of the copy.
    KemScipCommands* doc = Parse(
        "<caps><sup>x</sup><con id=\"1\" type=\"video\" profile=\"AVPF\"><comp type=\"RTP\"><addr transport=\"UDP\">"
        "<val>192.0.2.1:1</val></addr><enc><meth>AES</meth></enc></comp><rcv id=\"1\" name=\"n\"><prop><nm>a</nm>"
        "<val>b</val></prop><bnds>1</bnds></rcv><srtp><keys><salt>s</salt><k>k</k><mki>1</mki><len>1</len></keys>"
        "</srtp></con><src id=\"1\" type=\"audio\"><prop><nm>c</nm><val>d</val></prop></src>"
        "<rxsrc><sid>3</sid><p><fps>30</fps></p></rxsrc><ext><body id=\"e\"><command>info</command></body></ext>"
        "<bw>1</bw><unknown/></caps>");
    ASSERT_NE(doc, nullptr);
    const KemScelCapabilities* src = CapsOf(doc);
    const std::string expected = Write(src, true);
    // Taken after the first Write, whose buffer in out may itself be a live block.
    const size_t live = alloc.LiveBlocks();
    // Moves the failure one allocation further each round. Once n lies beyond the last allocation
    // the copy makes, the copy succeeds and the loop ends: a copy of 12 allocations would first
    // succeed at n = 13.
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        KemScelCapabilities copy;
        KemScelCapabilities* r = KemScelCapabilitiesConstructCopy(&copy, src);
        // Disarms the failure before anything else runs, since Write draws on the same allocator.
        alloc.FailAt(0);
        if (r)
        {
            EXPECT_EQ(Write(&copy, true), expected);
            KemScelCapabilitiesDestruct(&copy);
            break;
        }
        // After a failed construction there is no copy to destruct, so the constructor itself must
        // have given back whatever it had already taken.
        ASSERT_EQ(alloc.LiveBlocks(), live) << "failure at allocation " << n;
    }
    // A failed assignment leaves the target as it was.
    KemScelCapabilities target;
    KemScelCapabilitiesConstruct(&target, alloc.get());
    // A bandwidth of 7 differs from the 1 in the source, so an assignment that failed halfway
    // could not pass for an untouched target.
    KemScelCapabilitiesSetBandwidth(&target, 7);
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        KemScelCapabilities* r = KemScelCapabilitiesAssign(&target, src);
        alloc.FailAt(0);
        if (r)
            break;
        EXPECT_EQ(*KemScelCapabilitiesGetBandwidth(&target), 7u);
        EXPECT_TRUE(KemVector_KemScelConnectionEmpty(&target.connections));
    }
    EXPECT_EQ(Write(&target, true), expected);
    KemScelCapabilitiesDestruct(&target);
    KemScipCommandsDelete(doc);
}

TEST_F(KemScelTest, ListWritersNeverReportSuccessAfterAFailedElement)
{
    KemScipCommands* doc = Parse("<caps><con id=\"1\" type=\"video\" profile=\"AVPF\"/>"
                                 "<con id=\"2\" type=\"audio\" profile=\"AVP\"/><bw>5</bw></caps>");
    ASSERT_NE(doc, nullptr);
    const KemScelCapabilities* caps = CapsOf(doc);
    KemTestAllocator small;
    // The full text is 46 + 45 = 91 characters, so the smallest rooms fail within the first
    // element and larger ones within the second. The latter is the telling case, as the finished
    // first element must disappear too.
    for (uint32_t room = 1; room < 200; ++room)
    {
        // An output that cannot grow beyond room bytes.
        small.SetMaxSize(room);
        // A new string each round, taken from the capped allocator and not from the fixture's, so
        // a failed round cannot affect the next.
        KemString text;
        KemStringConstructDefault(&text, small.get());
        const bool ok = KemVector_KemScelConnectionWriteXml(&caps->connections, "con", nullptr, nullptr, 1, &text);
        if (ok)
            EXPECT_EQ(Text(&text), "<con id=\"1\" type=\"video\" profile=\"AVPF\"></con>"
                                   "<con id=\"2\" type=\"audio\" profile=\"AVP\"></con>");
        else
            EXPECT_EQ(text.length, 0u) << "nothing is left of a failed list";
        KemStringDestruct(&text);
        if (ok)
            break;
    }
    KemScipCommandsDelete(doc);
}

TEST_F(KemScelTest, UnknownEnumerationTextsAreKeptButNeverWritten)
{
    KemScipCommands* doc = Parse("<caps><con id=\"1\" type=\"video\" profile=\"SAVPF\"/></caps>");
    ASSERT_NE(doc, nullptr);
    // An unrecognised profile does not fail the parse; the attribute gets a marker value instead.
    EXPECT_EQ(CapsOf(doc)->connections.begin->profile, KEM_XSD_ENUM_INVALID);
    KemStringClear(&out);
    // The marker has no text to write, so the whole description is refused, and the opening tags
    // that precede it must not stay in the output.
    EXPECT_FALSE(KemScelCapabilitiesWriteXml(CapsOf(doc), "caps", nullptr, nullptr, 1, &out));
    EXPECT_EQ(out.length, 0u);
    KemScipCommandsDelete(doc);
}

} // namespace

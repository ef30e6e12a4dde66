/*
 * Tests the packet envelope by writing packets and comparing the exact text, and by parsing text
 * and looking at the items found. Most cases go both ways, so writer and parser are held to the
 * same form. Packets built in place are destructed by hand, while parsed ones come from the heap
 * and are freed by PacketPtr. The cases about ownership run on a KemTestAllocator and require that
 * no block is left alive.
 */
#include <gtest/gtest.h>

#include <string>

#include "Os/testing/KemTestAllocator.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "Xml/testing/KemLibXml2.h"

namespace
{

std::string Text(const KemString* s)
{
    return std::string(KemStringGetCStr(s), s->length);
}

std::string Write(const KemPacket* p, bool ns = false)
{
    // The text is copied into a std::string before out is destructed. EXPECT is used because a
    // fatal ASSERT returns without a value and cannot stand in a function that returns one; it
    // also lets the cleanup run.
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    EXPECT_TRUE(KemPacketWrite(p, ns, true, &out));
    std::string s = Text(&out);
    KemStringDestruct(&out);
    return s;
}

// Owns a packet returned by KemPacketParse, so an ASSERT that leaves the test early still frees
// it. It also takes the null of a refused text, which then goes to KemPacketFree. It must not be
// copied, as both copies would free the same packet.
struct PacketPtr
{
    KemPacket* p;
    explicit PacketPtr(KemPacket* packet) : p(packet) {}
    ~PacketPtr() { KemPacketFree(p); }
};

TEST(KemPacketEnvelope, EmptyPacketIsStartTagThenEndTagAndReadsBackWithoutItems)
{
    KemPacket p;
    ASSERT_TRUE(KemPacketConstructCStr(&p, "scip:a@h;transport=TCP", "scip:b@h", KemPacketGetCurrentVersion(),
                                       KemAllocatorGetDefault()));
    const std::string text = Write(&p);
    // The start tag must not close itself even without items: with "/>" the last "<" would belong
    // to the start tag, and cutting there would leave nothing. The literal also fixes the current
    // version at 2.
    EXPECT_EQ("<packet srcUri=\"scip:a@h;transport=TCP\" dstUri=\"scip:b@h\" version=\"2\"></packet>", text);
    // The remote entity cuts the frame before the last "<".
    EXPECT_EQ("</packet>", text.substr(text.rfind('<')));
    KemPacketDestruct(&p);

    PacketPtr back(KemPacketParse(text.c_str(), KemAllocatorGetDefault()));
    ASSERT_TRUE(back.p);
    // No items means a null vector pointer, not an empty vector, so callers have to test the
    // pointer before walking the items.
    EXPECT_EQ(nullptr, KemPacketGetContents(back.p));
    EXPECT_FALSE(KemPacketHasContents(back.p));
    EXPECT_TRUE(KemPacketIsVersionSupported(back.p));
    EXPECT_STREQ("scip:a@h;transport=TCP", KemPacketGetSrcUriCStr(back.p));
    EXPECT_EQ(nullptr, KemPacketGetSrcUriCStr(nullptr));
}

TEST(KemPacketEnvelope, ItemsKeepOrderBodiesAndUnknownElementsRoundTrip)
{
    // The body mixes quotes, an ampersand and a less-than sign in escaped form, so it matches only
    // if each is escaped again as it was.
    const std::string body1 = "<commands version=\"1\"><from>scip:a</from><x a=\"&quot;q&quot;\">1 &amp; 2 &lt; 3</x></commands>";
    const std::string body2 = "<replies version=\"1\"><from>scip:b</from></replies>";
    // The unknown attribute x-extra and the unknown element future, with text and a child in it,
    // must survive. future stands between known items, so losing its place would show as well.
    const std::string in = "<packet srcUri=\"a&amp;b\" dstUri=\"d\" version=\"2\" x-extra=\"e\">"
                           "<request transactionId=\"7\">" + body1 + "</request>"
                           "<future kind=\"1\">text <i>kept</i></future>"
                           "<ack>16</ack>"
                           "<response transactionId=\"8\">" + body2 + "</response>"
                           "</packet>";
    PacketPtr p(KemPacketParse(in.c_str(), KemAllocatorGetDefault()));
    ASSERT_TRUE(p.p);
    const KemVector_KemContent* items = KemPacketGetContents(p.p);
    ASSERT_TRUE(items);
    // Fatal on purpose: the checks below index items 0 to 3.
    ASSERT_EQ(4, items->end - items->begin);
    EXPECT_EQ((uint32_t)KemContentTypeRequest, KemContentGetType(&items->begin[0]));
    EXPECT_EQ(body1, KemRequestGetBodyCStr(KemContentGetRequest(&items->begin[0])));
    EXPECT_EQ(7u, KemRequestGetTransactionIdValue(KemContentGetRequest(&items->begin[0])));
    EXPECT_EQ((uint32_t)KemContentTypeUnparsed, KemContentGetType(&items->begin[1]));
    EXPECT_EQ(16u, *KemContentGetAck(&items->begin[2]));
    // Asking an item for a type it does not hold gives null rather than a reinterpreted value.
    EXPECT_EQ(nullptr, KemContentGetRequest(&items->begin[2]));
    EXPECT_EQ(body2, KemResponseGetBodyCStr(KemContentGetResponse(&items->begin[3])));
    // The accessor gives the unescaped value; the output below has to carry "a&amp;b" again.
    EXPECT_STREQ("a&b", KemPacketGetSrcUriCStr(p.p));

    const std::string out = Write(p.p);
    EXPECT_EQ("<packet srcUri=\"a&amp;b\" dstUri=\"d\" version=\"2\" x-extra=\"e\">"
              "<request transactionId=\"7\">" + body1 + "</request>"
              "<future kind=\"1\">text <i>kept</i></future>"
              "<ack>16</ack>"
              "<response transactionId=\"8\">" + body2 + "</response></packet>",
              out);
    std::string error;
    // A second XML reader must accept both forms, so an error shared by this writer and parser
    // would not pass unnoticed.
    EXPECT_TRUE(KemLibXmlRead(out, &error)) << error;
    EXPECT_TRUE(KemLibXmlRead(Write(p.p, true), &error)) << error;
}

TEST(KemPacketEnvelope, NamespacedFormPrefixesOnlyTheDocumentElement)
{
    KemPacket p;
    ASSERT_TRUE(KemPacketConstructCStr(&p, "s", "d", 2, KemAllocatorGetDefault()));
    // Request, item, vector and packet are each destructed at the end, because every step up
    // leaves its argument with the caller.
    KemRequest r;
    ASSERT_TRUE(KemRequestConstructCStr(&r, "<commands/>", 3, KemAllocatorGetDefault()));
    KemContent c;
    ASSERT_TRUE(KemContentConstructRequest(&c, &r, KemAllocatorGetDefault()));
    KemVector_KemContent v;
    KemVector_KemContentConstructDefault(&v, KemAllocatorGetDefault());
    ASSERT_TRUE(KemVector_KemContentPushBack(&v, &c));
    ASSERT_TRUE(KemPacketSetContents(&p, &v));
    const std::string text = Write(&p, true);
    EXPECT_EQ(0u, text.find("<Kem:packet xmlns:Kem=\"http://"));
    // The prefix belongs on the packet tags alone; request and the body keep their bare names.
    EXPECT_NE(std::string::npos, text.find("<request transactionId=\"3\"><commands/></request></Kem:packet>"));
    PacketPtr back(KemPacketParse(text.c_str(), KemAllocatorGetDefault()));
    ASSERT_TRUE(back.p);
    // The body was given as "<commands/>" and written that way, but parsing renders it as a start
    // and an end tag, so body text is not always returned byte for byte.
    EXPECT_STREQ("<commands></commands>", KemRequestGetBodyCStr(KemContentGetRequest(KemPacketGetContents(back.p)->begin)));
    KemVector_KemContentDestruct(&v);
    KemContentDestruct(&c);
    KemRequestDestruct(&r);
    KemPacketDestruct(&p);
}

TEST(KemPacketEnvelope, VersionNotationsAndRefusedTexts)
{
    // For refused texts the version column is only a placeholder and is not compared. 4294967298
    // is 2^32 + 2, so a reader that cut it to 32 bits would see a supported 2; the row requires
    // refusal. The last rows cover a request without its transactionId, a missing end tag and
    // empty text.
    struct Case
    {
        const char* text;
        bool parses;
        int32_t version;
    } cases[] = {
        // The version is read as decimal within its range, or the packet is refused.
        {"<packet srcUri=\"s\" dstUri=\"d\" version=\"02\"/>", true, 2},
        {"<packet srcUri=\"s\" dstUri=\"d\" version=\"0x2\"/>", false, 0},
        {"<packet srcUri=\"s\" dstUri=\"d\" version=\"2abc\"/>", false, 0},
        {"<packet srcUri=\"s\" dstUri=\"d\" version=\"4294967298\"/>", false, 0},
        {"<packet srcUri=\"s\" dstUri=\"d\" version=\"1\"/>", true, 1},
        {"<packet srcUri=\"s\" dstUri=\"d\"/>", false, 0},         // no version
        {"<packet srcUri=\"s\" version=\"2\"/>", false, 0},        // no dstUri
        {"<other srcUri=\"s\" dstUri=\"d\" version=\"2\"/>", false, 0},
        {"<packet srcUri=\"s\" dstUri=\"d\" version=\"2\"><request/></packet>", false, 0},
        {"<packet srcUri=\"s\" dstUri=\"d\" version=\"2\"><ack>1</ack>", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases)
    {
        PacketPtr p(KemPacketParse(c.text, KemAllocatorGetDefault()));
        EXPECT_EQ(c.parses, p.p != nullptr) << c.text;
        if (p.p)
        {
            EXPECT_EQ(c.version, p.p->version) << c.text;
            // Parsing and support are separate: version 1 is read, yet reported as unsupported.
            EXPECT_EQ(c.version == 2, KemPacketIsVersionSupported(p.p));
        }
    }
    // A null text, allocator or buffer yields null, even when the buffer comes with a nonzero
    // length.
    EXPECT_EQ(nullptr, KemPacketParse(nullptr, KemAllocatorGetDefault()));
    EXPECT_EQ(nullptr, KemPacketParse("<packet/>", nullptr));
    EXPECT_EQ(nullptr, KemPacketParseBuffer(nullptr, 3, KemAllocatorGetDefault()));
}

TEST(KemPacketEnvelope, ContentTypeNamesAndChangingTheType)
{
    // Values 0 and 5 lie just outside the range of named types, so both ends of the lookup are
    // checked.
    EXPECT_STREQ("Unknown enum", KemContentTypeToString(0));
    EXPECT_STREQ("KEMCONTENT_request", KemContentTypeToString(1));
    EXPECT_STREQ("KEMCONTENT_response", KemContentTypeToString(2));
    EXPECT_STREQ("KEMCONTENT_ack", KemContentTypeToString(3));
    EXPECT_STREQ("KEMCONTENT_unparsed", KemContentTypeToString(4));
    EXPECT_STREQ("Unknown enum", KemContentTypeToString(5));

    KemTestAllocator a;
    {
        KemRequest r;
        ASSERT_TRUE(KemRequestConstructCStr(&r, "<commands version=\"1\"/>", 9, a.get()));
        KemContent c;
        ASSERT_TRUE(KemContentConstructRequest(&c, &r, a.get()));
        const uint32_t n = 12;
        // The item holds a request at this point, so the change has to release it while keeping
        // the allocator; a request left behind would show in the block count at the end.
        ASSERT_TRUE(KemContentSetAck(&c, &n));
        EXPECT_EQ((uint32_t)KemContentTypeAck, KemContentGetType(&c));
        EXPECT_EQ(a.get(), c.allocator);
        EXPECT_EQ(nullptr, KemContentGetRequest(&c));
        KemContentDestruct(&c);
        KemRequestDestruct(&r);
    }
    EXPECT_EQ(0u, a.LiveBlocks());
}

TEST(KemPacketEnvelope, BodyThatIsNotXmlIsNotWritten)
{
    KemRequest r;
    // The x element is never closed. Construction accepts the body as plain text, and it is the
    // write that refuses it, leaving out empty.
    ASSERT_TRUE(KemRequestConstructCStr(&r, "<commands><x></commands>", 1, KemAllocatorGetDefault()));
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    EXPECT_FALSE(KemRequestWriteXml(&r, "request", nullptr, nullptr, 1, &out));
    EXPECT_EQ(0u, out.length);
    KemStringDestruct(&out);
    KemRequestDestruct(&r);
}

TEST(KemPacketEnvelope, ConstructAndParseFailuresLeaveNothing)
{
    KemTestAllocator a;
    // Moves the failure one allocation further each round. If construction needs three
    // allocations, rounds 1 to 3 fail and must leave no block, and round 4 succeeds and ends the
    // loop.
    for (uint64_t n = 1;; ++n)
    {
        a.FailAt(n);
        KemResponse r;
        if (KemResponseConstructCStr(&r, "<replies/>", 5, a.get()))
        {
            KemResponseDestruct(&r);
            break;
        }
        ASSERT_EQ(0u, a.LiveBlocks());
    }
    const char text[] = "<packet srcUri=\"s\" dstUri=\"d\" version=\"2\"><request transactionId=\"1\"><c/></request>"
                        "<ack>2</ack></packet>";
    // The same walk over a parse with a request, its body and an ack, so that failures also strike
    // while some items are already built.
    for (uint64_t n = 1;; ++n)
    {
        a.FailAt(n);
        KemPacket* p = KemPacketParse(text, a.get());
        if (p)
        {
            KemPacketFree(p);
            break;
        }
        ASSERT_EQ(0u, a.LiveBlocks()) << n;
    }
    a.FailAt(0);
    EXPECT_EQ(0u, a.LiveBlocks());
}

} // namespace

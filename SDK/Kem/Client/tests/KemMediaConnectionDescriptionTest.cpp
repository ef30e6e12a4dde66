// What a media connection puts into descriptions: payload types, feedback capabilities and
// header extensions of the local side.
#include <gtest/gtest.h>

#include "Client/tests/KemMediaConnectionTestSupport.h"

using namespace kem_media_connection_test;

namespace
{

// Checks descriptions by flattening them into short strings and comparing these with literals, so
// order counts as well as content. For payload types, rows of Codec go through SetMedia into
// connection parameters, an endpoint is built from them, numbers are assigned with or without a
// peer, and Describe prints the result. The feedback and extension tests need no endpoint: they
// call the parameter functions on a bare KemConnection, and so start and stop the OS layer
// themselves. The Kem structures are plain C, which is why constructs are paired with explicit
// destructs throughout.
struct Codec
{
    const char* name;
    uint32_t payloadType;
    uint32_t clockRate;
    int32_t apt; // -1: none
};

// Replaces the connection's receive media with one description per row, in row order. The
// temporary list and its elements are destructed here, so the caller has nothing to free.
void SetMedia(KemConnection* c, const std::vector<Codec>& codecs)
{
    KemVector_KemMedia list;
    KemVector_KemMediaConstructDefault(&list, Alloc());
    for (const Codec& k : codecs)
    {
        KemMedia m;
        // The apt value, not the name, selects an RTX description: {"rtx", 97, 90000, 96} becomes
        // type 97 repairing type 96, and the name in the row is ignored.
        if (k.apt >= 0)
            KemMediaConstructRtx(&m, k.payloadType, k.clockRate, (uint32_t)k.apt, Alloc());
        else
        {
            KemMediaConstruct(&m, k.payloadType, k.name, Alloc());
            m.clockRate = k.clockRate;
        }
        KemVector_KemMediaPushBack(&list, &m);
        KemMediaDestruct(&m);
    }
    KemConnectionSetReceiveMedia(c, &list);
    KemVector_KemMediaDestruct(&list);
}

// "name:pt" or "rtx:pt/apt" for each local description.
std::string Describe(KemMediaConnection* c)
{
    // Works on a copy of the local parameters, which has to be destructed after the string is
    // built.
    KemConnection p;
    KemMediaConnectionCopyLocalParameters(c, &p);
    std::string out;
    for (uint32_t i = 0; i < KemVector_KemMediaSize(&p.receiveMedia); ++i)
    {
        const KemMedia* m = KemVector_KemMediaAt(&p.receiveMedia, i);
        // The "none" marker prints as -1, so a codec left without a number stays visible in the
        // expected string, as in "Y:-1".
        out += (i ? " " : "") + std::string(KemStringGetCStr(&m->name)) + ":" +
               (m->payloadType == KEM_MEDIA_CONNECTION_PAYLOAD_TYPE_NONE ? "-1" : std::to_string(m->payloadType));
        if (m->hasApt)
            out += "/" + std::to_string(m->apt);
    }
    KemConnectionDestruct(&p);
    return out;
}

} // namespace

// Payload types: shared codecs take the peer's numbers, others static ones or the lowest
// dynamic number no description holds, and "rtx" descriptions follow their codec.
TEST_F(MediaConnectionNetwork, PayloadTypeAssignment)
{
    // Asks for a number to be assigned. It is an input only; a codec for which no number is left
    // reads back as the "none" marker instead.
    const uint32_t U = KEM_MEDIA_CONNECTION_PAYLOAD_TYPE_UNASSIGNED;
    struct Case
    {
        const char* name;
        std::vector<Codec> local;
        std::vector<Codec> remote; // empty: no remote description
        std::vector<Codec> added;  // through KemMediaConnectionAddMediaDescription afterwards
        const char* expected;
    };
    // Fills 96 to 127, the whole dynamic range, so that the codec added later finds no free
    // number.
    std::vector<Codec> all32;
    for (uint32_t i = 0; i < 32; ++i)
        all32.push_back({"X", 96 + i, 90000, -1});
    // Has to be complete before the table below takes its c_str(), since appending could move the
    // buffer, and it must outlive the table.
    std::string full;
    for (uint32_t i = 0; i < 32; ++i)
        full += "X:" + std::to_string(96 + i) + " ";
    full += "Y:-1";
    // In the "unshared codec" row the peer uses 97 for H264, so the local H264 moves from 96 to
    // 97. VP8 loses its 97, cannot take 96 because the peer has it for OTHER, and ends at 98. In
    // the last row H264 becomes 111, and its rtx, which pointed at 96, takes the peer's rtx for
    // 111, which is 113. The local order of the descriptions is kept although the peer lists them
    // differently.
    const std::vector<Case> cases = {
        {"dynamic in order", {{"H264-SVC", U, 90000, -1}, {"H264", U, 90000, -1}}, {}, {}, "H264-SVC:96 H264:97"},
        {"static type kept for its clock rate",
         {{"PCMU", U, 8000, -1}, {"PCMU", U, 16000, -1}},
         {},
         {},
         "PCMU:0 PCMU:96"},
        {"every dynamic type taken", all32, {}, {{"Y", U, 90000, -1}}, full.c_str()},
        // A later description never gets a number another one already holds.
        {"held types count as used", {{"OPUS", 96, 48000, -1}}, {}, {{"SILK", U, 16000, -1}}, "OPUS:96 SILK:97"},
        {"a second holder of one type moves",
         {{"H264", 96, 90000, -1}, {"H264-SVC", 96, 90000, -1}},
         {},
         {},
         "H264:96 H264-SVC:97"},
        {"peer's numbers, rtx follows",
         {{"H264", 96, 90000, -1}, {"rtx", 97, 90000, 96}},
         {{"H264", 100, 90000, -1}, {"rtx", 101, 90000, 100}},
         {},
         "H264:100 rtx:101/100"},
        {"unshared codec avoids the peer's numbers",
         {{"H264", 96, 90000, -1}, {"VP8", 97, 90000, -1}},
         {{"OTHER", 96, 90000, -1}, {"H264", 97, 90000, -1}},
         {},
         "H264:97 VP8:98"},
        {"two rtx against the peer's",
         {{"H264", 96, 90000, -1}, {"H264-SVC", 97, 90000, -1}, {"rtx", 98, 90000, 96}, {"rtx", 99, 90000, 97}},
         {{"H264-SVC", 110, 90000, -1}, {"H264", 111, 90000, -1}, {"rtx", 112, 90000, 110}, {"rtx", 113, 90000, 111}},
         {},
         "H264:111 H264-SVC:110 rtx:113/111 rtx:112/110"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LocalParams pa(Udp(), KemMediaTypeVideo, false), pb(Udp(), KemMediaTypeVideo, false);
        SetMedia(pa.Get(), c.local);
        Endpoint* a = NewEndpoint(pa.Get());
        ASSERT_TRUE(a->built);
        // Without a peer the assignment is requested directly; otherwise it happens as the peer's
        // description is applied.
        if (c.remote.empty())
            ASSERT_TRUE(KemMediaConnectionAssignPayloadTypes(&a->connection));
        else
        {
            SetMedia(pb.Get(), c.remote);
            Endpoint* b = NewEndpoint(pb.Get());
            ASSERT_TRUE(b->built);
            ASSERT_TRUE(Apply(a, b));
        }
        // Added one at a time after the first assignment, so each has to respect the numbers
        // already held: with OPUS on 96, SILK gets 97. The call succeeds even when no number is
        // left.
        for (const Codec& k : c.added)
        {
            KemMedia m;
            KemMediaConstruct(&m, k.payloadType, k.name, Alloc());
            m.clockRate = k.clockRate;
            ASSERT_TRUE(KemMediaConnectionAddMediaDescription(&a->connection, &m));
            KemMediaDestruct(&m);
        }
        EXPECT_EQ(Describe(&a->connection), c.expected);
        // Drops the endpoints while the parameters they were built from still exist, and gives the
        // next case a clean start.
        endpoints.clear();
    }
}

// The lookup ignores case ("pcma" finds 8) and needs the clock rate to match: PCMU is 0 at 8000
// but has no static type at 16000. A result of -1 means none, hence the signed field.
TEST(MediaConnectionDescription, StaticPayloadTypes)
{
    struct Case
    {
        const char* name;
        uint32_t clockRate;
        int32_t expected;
    } cases[] = {{"PCMU", 8000, 0}, {"pcma", 8000, 8}, {"G722", 8000, 9}, {"PCMU", 16000, -1},
                 {"H261", 90000, 31}, {"OPUS", 48000, -1}, {"H264", 90000, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(KemRtpGetStaticPayloadType(c.name, c.clockRate), c.expected) << c.name << "/" << c.clockRate;
}

// ---- Feedback capabilities ---------------------------------------------------------------------

namespace
{

// Entries are joined by commas and each attribute follows its entry as ";name=value". "nack,ccm
// fir" is therefore two entries without attributes, the second with a space in its name.
std::string Feedback(const KemVector_KemMediaFeedback* list)
{
    std::string out;
    for (uint32_t i = 0; i < KemVector_KemMediaFeedbackSize(list); ++i)
    {
        const KemMediaFeedback* f = KemVector_KemMediaFeedbackAt(list, i);
        out += (i ? "," : "") + std::string(KemStringGetCStr(&f->name));
        for (uint32_t j = 0; j < KemVector_KemPair_KemString__KemStringSize(&f->attributes); ++j)
        {
            const KemPair_KemString__KemString* p = KemVector_KemPair_KemString__KemStringAt(&f->attributes, j);
            out += std::string(";") + KemStringGetCStr(&p->first) + "=" + KemStringGetCStr(&p->second);
        }
    }
    return out;
}

} // namespace

TEST(MediaConnectionDescription, FeedbackCapabilities)
{
    ASSERT_TRUE(KemOsInitialize());
    const std::string app = KEM_RTP_EXTENSION_URI_PREFIX;
    // Expected for audio and video alike under AVPF. The table keeps pointers into this string, so
    // it has to outlive the cases.
    const std::string connectionLevel = "abafb;app=" + app + ",albr;app=" + app;
    struct Case
    {
        KemMediaType type;
        uint32_t profile;
        const char* codec;
        const char* connection;
        const char* codecFeedback;
    };
    // Codec feedback needs video, AVPF and a known H.264 name, compared without case; Draft03 and
    // VP8 get none. Audio still receives the connection-level entries even when its codec is
    // called H264, and plain AVP receives nothing at either level.
    const Case cases[] = {
        {KemMediaTypeVideo, KemConnectionProfileAvpf, "H264", connectionLevel.c_str(), "nack,ccm fir"},
        {KemMediaTypeVideo, KemConnectionProfileAvpf, "h264-svc", connectionLevel.c_str(), "nack,ccm fir"},
        {KemMediaTypeVideo, KemConnectionProfileAvpf, "H264-SVC-Draft02", connectionLevel.c_str(), "nack,ccm fir"},
        {KemMediaTypeVideo, KemConnectionProfileAvpf, "H264-SVC-Draft03", connectionLevel.c_str(), ""},
        {KemMediaTypeVideo, KemConnectionProfileAvpf, "VP8", connectionLevel.c_str(), ""},
        {KemMediaTypeAudio, KemConnectionProfileAvpf, "H264", connectionLevel.c_str(), ""},
        {KemMediaTypeVideo, KemConnectionProfileAvp, "H264", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.codec);
        KemConnection p;
        KemConnectionConstruct(&p, 1, c.type, c.profile, Alloc());
        SetMedia(&p, {{c.codec, 96, 90000, -1}});
        ASSERT_TRUE(KemMediaConnectionParametersAddFeedback(&p, Alloc()));
        // Adding again does not repeat an entry.
        ASSERT_TRUE(KemMediaConnectionParametersAddFeedback(&p, Alloc()));
        EXPECT_EQ(Feedback(&p.feedbackMessages), c.connection);
        EXPECT_EQ(Feedback(&KemVector_KemMediaAt(&p.receiveMedia, 0)->feedbackMessages), c.codecFeedback);
        KemConnectionDestruct(&p);
    }
    KemOsUninitialize();
}

// The first "abafb" or "albr" in list order decides, compared without case, and other names are
// skipped. {"nack", "ALBR", "abafb"} gives 2 because ALBR comes first, while {"abafb", "albr"}
// gives 1. With neither present the mode is 1.
TEST(MediaConnectionDescription, AbaFeedbackMode)
{
    ASSERT_TRUE(KemOsInitialize());
    const struct
    {
        std::vector<const char*> names;
        uint32_t expected;
    } cases[] = {{{}, 1}, {{"albr"}, 2}, {{"abafb", "albr"}, 1}, {{"nack", "ALBR", "abafb"}, 2}, {{"nack"}, 1}};
    for (const auto& c : cases)
    {
        KemConnection p;
        KemConnectionConstruct(&p, 1, KemMediaTypeVideo, KemConnectionProfileAvpf, Alloc());
        KemVector_KemMediaFeedback list;
        KemVector_KemMediaFeedbackConstructDefault(&list, Alloc());
        // Pushed in table order, since the order is what the test is about.
        for (const char* n : c.names)
        {
            KemMediaFeedback f;
            KemMediaFeedbackConstruct(&f, n, Alloc());
            KemVector_KemMediaFeedbackPushBack(&list, &f);
            KemMediaFeedbackDestruct(&f);
        }
        KemConnectionSetFeedbackMessages(&p, &list);
        KemVector_KemMediaFeedbackDestruct(&list);
        EXPECT_EQ(KemMediaConnectionGetAbaFeedbackMode(&p), c.expected) << c.names.size();
        KemConnectionDestruct(&p);
    }
    KemOsUninitialize();
}

TEST(MediaConnectionDescription, LocalExtensionHeaders)
{
    ASSERT_TRUE(KemOsInitialize());
    for (KemMediaType type : {KemMediaTypeVideo, KemMediaTypeAudio})
    {
        KemConnection p;
        KemConnectionConstruct(&p, 1, type, KemConnectionProfileAvpf, Alloc());
        ASSERT_TRUE(KemMediaConnectionParametersAddLocalExtensionHeaders(&p, Alloc()));
        // Collects "id=uri " for each header, with a trailing space, so a wrong id, a wrong order
        // or an extra header all fail the one comparison below.
        std::string got;
        for (uint32_t i = 0; i < KemVector_KemMediaExtensionHeaderSize(&p.extHeaders); ++i)
        {
            const KemMediaExtensionHeader* h = KemVector_KemMediaExtensionHeaderAt(&p.extHeaders, i);
            got += std::to_string(h->id) + "=" + KemStringGetCStr(&h->uri) + " ";
            EXPECT_EQ(h->direction, KemMediaDirectionSendRecv);
        }
        // The URI macros are string literals and join with their neighbours at compile time.
        std::string expected = "6=" KEM_RTP_EXTENSION_URI_TFRC " 7=" KEM_RTP_EXTENSION_URI_SESSION_SEQUENCE " ";
        // The energy header is for audio only and comes last, so ids 6 and 7 are the same for both
        // media types.
        if (type == KemMediaTypeAudio)
            expected += "8=" KEM_RTP_EXTENSION_URI_ENERGY " ";
        EXPECT_EQ(got, expected);
        // Parameters that do not allow extensions get none.
        KemConnection q;
        KemConnectionConstruct(&q, 1, type, KemConnectionProfileAvpf, Alloc());
        q.extHeadersEnabled = 0;
        // Having extensions disabled is not an error: the call still returns true.
        ASSERT_TRUE(KemMediaConnectionParametersAddLocalExtensionHeaders(&q, Alloc()));
        EXPECT_EQ(KemVector_KemMediaExtensionHeaderSize(&q.extHeaders), 0u);
        KemConnectionDestruct(&q);
        KemConnectionDestruct(&p);
    }
    KemOsUninitialize();
}

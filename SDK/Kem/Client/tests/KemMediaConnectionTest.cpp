// The media connection: packets between two connections over loopback UDP, plain and with
// SRTP keys the connections generate, with the system's header extensions; payload-type
// assignment; feedback capabilities; FIR and NACK forwarding; queued packets; construction
// failures with a failing allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Client/tests/KemMediaConnectionTestSupport.h"
#include "Os/testing/KemTestAllocator.h"

using namespace kem_media_connection_test;

namespace
{

std::string Bytes(const KemString* s)
{
    return std::string(KemStringGetCStr(s), KemStringGetLength(s));
}

// Gives the first master key of the connection's own description. Null covers both a plain
// connection without SRTP settings and settings that hold no key, so callers check for null before
// they read the key or the salt.
const KemMasterKey* LocalKey(KemMediaConnection* c)
{
    const KemSrtp* srtp = KemConnectionGetSrtp(&c->localParameters);
    return srtp && KemSrtpGetMasterKeyCount(srtp) ? KemSrtpGetMasterKey(srtp, 0) : nullptr;
}

// An extension of one audio-level element (id 8), as the sender starts it.
struct LevelExtension
{
    KemDataBuffer b;
    // Encodes level and voice flag into one byte, wraps it as an element with id 8 and pads the
    // result. For level 30 with voice the byte is 0x80 | 30 = 0x9E, and it lands at index 1,
    // behind the element's own header byte. With that header byte the element takes 2 bytes before
    // padding.
    LevelExtension(uint8_t level, bool voice)
    {
        KemDataBufferConstruct(&b, 0, Alloc());
        uint8_t byte;
        KemRtpExtensionHeaderEncodeEnergy(&byte, level, voice);
        KemRtpExtensionHeaderAddElement(&b, 8, &byte, 1, Alloc());
        KemRtpExtensionHeaderPad(&b);
    }
    ~LevelExtension() { KemDataBufferDestruct(&b); }
};

} // namespace

// ---- Packets between two connections ----------------------------------------------------------

class MediaConnectionLoopbackTest : public MediaConnectionNetwork, public ::testing::WithParamInterface<bool>
{
};

// Runs once plain and once with SRTP. Both runs expect the same byte counts from the send call and
// the same decoded items at the receiver, so encryption has to stay invisible at both ends of the
// path.
TEST_P(MediaConnectionLoopbackTest, PacketsCarryPayloadAndTheNegotiatedExtensions)
{
    const bool srtp = GetParam();
    LocalParams pa(Udp(), KemMediaTypeAudio, srtp), pb(Udp(), KemMediaTypeAudio, srtp);
    Endpoint* a = NewEndpoint(pa.Get());
    Endpoint* b = NewEndpoint(pb.Get());
    ASSERT_TRUE(a->built && b->built);
    // Before the peer's description nothing is written.
    EXPECT_EQ(KemMediaConnectionGetTfrcId(&a->connection), 15);
    ASSERT_TRUE(Connect(a, b));
    // An identifier of 15 means that the extension is not negotiated. After Connect the three
    // identifiers come from the description of b, and the mask holds bit id - 1 for each of them:
    // id 6 sets 1 << 5, id 7 sets 1 << 6 and id 8 sets 1 << 7.
    EXPECT_EQ(KemMediaConnectionGetTfrcId(&a->connection), 6);
    EXPECT_EQ(KemMediaConnectionGetSessionSequenceId(&a->connection), 7);
    EXPECT_EQ(KemMediaConnectionGetAudioLevelId(&a->connection), 8);
    EXPECT_EQ(a->connection.extensionIdMask, (1u << 5) | (1u << 6) | (1u << 7));
    if (srtp)
    {
        const KemMasterKey* k = LocalKey(&a->connection);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(KemStringGetLength(&k->key), 16u);
        EXPECT_EQ(KemStringGetLength(&k->salt), 14u);
        // Two connections built from equal settings must still draw different keys, because each
        // generates its own and hands it to the peer inside its description.
        EXPECT_NE(Bytes(&k->key), Bytes(&LocalKey(&b->connection)->key));
    }
    else
        EXPECT_EQ(LocalKey(&a->connection), nullptr);

    // The reset comes before the round trip time is set and before the first send, as the expected
    // session sequence numbers 1 and 2 below count from this point.
    KemAbaReset(&aba);
    aba.roundTripTime = 0x123456;
    clock.Advance(7 * KEM_TIME_NS_PER_S + 250000);
    // The virtual clock stands still between the two sends, so the expected send time can be
    // worked out beforehand. The wire carries microseconds in 32 bits, hence the division by 1000
    // and the cast that keeps only the low 32 bits.
    const uint32_t sendTimeUs = (uint32_t)(uint64_t)(clock.Now() / 1000);
    LevelExtension level(30, true);
    const std::string payload(1000, 'x');
    // Header 12 + extension header 4 + elements (2 + 8 + 3, padded to 16) + payload + 28.
    EXPECT_EQ(Send(a, 100, payload, &level.b), 12u + 4 + 16 + 1000 + 28);
    // Without a level element from the caller, 8 bytes of TFRC and 3 of session sequence make 11,
    // padded to 12. The sum is 12 + 4 + 12 + 6 + 28 = 62, against 1060 for the packet before.
    EXPECT_EQ(Send(a, 101, "second"), 12u + 4 + 12 + 6 + 28);
    // Sending returns before the packet has passed through the socket loop, so the arrivals may be
    // read only after the count has reached 2.
    ASSERT_TRUE(WaitUntil([&] { return b->Count() == 2; }));
    const std::vector<Arrival> got = b->Arrivals();
    EXPECT_EQ(got[0].payload, payload);
    EXPECT_EQ(got[0].profile, KEM_RTP_EXTENSION_PROFILE_ONE_BYTE);
    EXPECT_TRUE(got[0].hasEnergy);
    EXPECT_EQ(got[0].level, 30);
    EXPECT_EQ(got[0].voice, 1);
    EXPECT_EQ((uint8_t)got[0].extensionBytes[1], 0x9E); // voice at -30 dBov
    EXPECT_TRUE(got[0].hasTfrc);
    EXPECT_EQ(got[0].tfrcValue, 0x123456u);
    EXPECT_EQ(got[0].tfrcSendTime, sendTimeUs);
    // The session sequence starts at 1 after a reset and rises by one per packet.
    EXPECT_EQ(got[0].ssq, 1u);
    EXPECT_EQ(got[1].ssq, 2u);
    // The level identifier is negotiated, but the connection adds no level of its own: the item is
    // present only when the sender passes an extension that holds it.
    EXPECT_FALSE(got[1].hasEnergy);
    EXPECT_EQ(got[1].payload, "second");
    EXPECT_EQ(KemMediaConnectionGetPacketsSent(&a->connection), 2u);
    EXPECT_EQ(KemMediaConnectionGetPacketsReceived(&b->connection), 2u);

    KemString text;
    KemStringConstructDefault(&text, Alloc());
    ASSERT_TRUE(KemMediaConnectionGetRemoteAddressText(&a->connection, &text));
    // Only the first 10 characters are compared, since the port behind them is picked by the
    // system and differs from run to run.
    EXPECT_EQ(Bytes(&text).compare(0, 10, "127.0.0.1:"), 0) << Bytes(&text);
    KemStringDestruct(&text);
}

// A restart for a new call draws new keys, and both sides still understand each other once
// they exchanged descriptions again.
TEST_P(MediaConnectionLoopbackTest, RestartDrawsNewKeysAndKeepsThePathWorking)
{
    const bool srtp = GetParam();
    LocalParams pa(Udp(), KemMediaTypeVideo, srtp), pb(Udp(), KemMediaTypeVideo, srtp);
    Endpoint* a = NewEndpoint(pa.Get());
    Endpoint* b = NewEndpoint(pb.Get());
    ASSERT_TRUE(a->built && b->built);
    ASSERT_TRUE(Connect(a, b));
    // The key is copied into a string because the restart replaces the key in the connection's own
    // description. A pointer from LocalKey would not preserve the earlier bytes for the
    // comparison.
    const std::string before = srtp ? Bytes(&LocalKey(&a->connection)->key) : "";
    // Both sides are stopped and restarted before any description is exchanged again. The
    // descriptions from the first Connect carry the earlier keys, so with SRTP the second Connect
    // is what lets b decrypt what a sends now.
    KemMediaConnectionStop(&a->connection);
    KemMediaConnectionStop(&b->connection);
    ASSERT_TRUE(KemMediaConnectionRestart(&a->connection));
    ASSERT_TRUE(KemMediaConnectionRestart(&b->connection));
    if (srtp)
    {
        EXPECT_NE(Bytes(&LocalKey(&a->connection)->key), before);
    }
    ASSERT_TRUE(Connect(a, b));
    EXPECT_GT(Send(a, 7, "after restart"), 0u);
    ASSERT_TRUE(WaitUntil([&] { return b->Count() == 1; }));
    EXPECT_EQ(b->Arrivals()[0].payload, "after restart");
}

// Bool yields false and then true, and the generator turns these values into the readable suffixes
// Plain and Srtp.
INSTANTIATE_TEST_SUITE_P(PlainAndSrtp, MediaConnectionLoopbackTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Srtp" : "Plain"; });

// Which identifiers the peer's description gives decides what is written.
TEST_F(MediaConnectionNetwork, ExtensionsFollowTheRemoteDescription)
{
    struct Case
    {
        const char* name;
        uint32_t profile;
        std::vector<std::pair<const char*, uint32_t>> remote; // URI, id
        // The identifiers the sender should hold after taking the description. 15 stands for an
        // extension that is not written.
        uint8_t tfrc, ssq;
        // The sizes follow from padding to a multiple of 4: TFRC alone takes 8 bytes, and session
        // sequence alone takes 3, padded to 4.
        uint32_t extensionBytes; // on the wire after the 4-byte extension header; 0: no extension bit
    };
    const std::vector<Case> cases = {
        {"none offered", KemConnectionProfileAvpf, {}, 15, 15, 0},
        {"AVP ignores them", KemConnectionProfileAvp, {{KEM_RTP_EXTENSION_URI_TFRC, 6}}, 15, 15, 0},
        {"ids 0 and 15 ignored",
         KemConnectionProfileAvpf,
         {{KEM_RTP_EXTENSION_URI_TFRC, 0}, {KEM_RTP_EXTENSION_URI_SESSION_SEQUENCE, 15}},
         15,
         15,
         0},
        {"other ids, URI case ignored",
         KemConnectionProfileAvpf,
         {{"HTTP://ZIVRADESKTOP.EXAMPLE.NET/022009/extheaders.htm#TFRC", 3}},
         3,
         15,
         8},
        {"session sequence only", KemConnectionProfileAvpf, {{KEM_RTP_EXTENSION_URI_SESSION_SEQUENCE, 14}}, 15, 14, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LocalParams pa(Udp(), KemMediaTypeVideo, false), pb(Udp(), KemMediaTypeVideo, false);
        Endpoint* a = NewEndpoint(pa.Get());
        Endpoint* b = NewEndpoint(pb.Get());
        ASSERT_TRUE(a->built && b->built);
        KemConnection remote;
        // Starting from the real description of b keeps its addresses valid, so packets still
        // arrive. Only the profile and the extension list are then replaced by those of the case.
        ASSERT_TRUE(KemMediaConnectionCopyLocalParameters(&b->connection, &remote));
        remote.profile = c.profile;
        KemVector_KemMediaExtensionHeader list;
        KemVector_KemMediaExtensionHeaderConstructDefault(&list, Alloc());
        for (auto& e : c.remote)
        {
            KemMediaExtensionHeader h;
            KemMediaExtensionHeaderConstruct(&h, e.first, e.second, KemMediaDirectionSendRecv, Alloc());
            KemVector_KemMediaExtensionHeaderPushBack(&list, &h);
            KemMediaExtensionHeaderDestruct(&h);
        }
        // Replaces the list copied from b as a whole. With an empty case list this leaves no
        // extensions, instead of the system's own set.
        KemConnectionSetExtHeaders(&remote, &list);
        KemVector_KemMediaExtensionHeaderDestruct(&list);
        ASSERT_TRUE(KemMediaConnectionSetRemoteParameters(&a->connection, &remote, false));
        KemConnectionDestruct(&remote);
        // The receiver takes the unchanged description of a. The case therefore varies only what a
        // writes, and the checks below use the raw extension bytes, which do not depend on how b
        // would parse them.
        ASSERT_TRUE(Apply(b, a));
        EXPECT_EQ(KemMediaConnectionGetTfrcId(&a->connection), c.tfrc);
        EXPECT_EQ(KemMediaConnectionGetSessionSequenceId(&a->connection), c.ssq);
        EXPECT_GT(Send(a, 1, "p"), 0u);
        ASSERT_TRUE(WaitUntil([&] { return b->Count() == 1; }));
        const Arrival got = b->Arrivals()[0];
        // With nothing negotiated the header must lack the extension bit altogether. An extension
        // of length zero would still cost its 4-byte header on the wire.
        EXPECT_EQ(got.extension, c.extensionBytes != 0);
        EXPECT_EQ(got.extensionBytes.size(), c.extensionBytes);
        // Destroys both connections at the end of each case, so that the next one starts with new
        // sockets and an arrival count of zero.
        endpoints.clear();
    }
}

// A remote description without an RTP or RTCP component is refused.
TEST_F(MediaConnectionNetwork, RemoteDescriptionNeedsBothComponents)
{
    LocalParams pa(Udp(), KemMediaTypeAudio, false);
    Endpoint* a = NewEndpoint(pa.Get());
    ASSERT_TRUE(a->built);
    // Each round leaves out one of the two components and supplies the other. Both rounds use the
    // same connection, so the second also shows that the first refusal left no trace in it.
    for (uint32_t missing : {KemComponentRtp, KemComponentRtcp})
    {
        KemConnection remote;
        KemConnectionConstruct(&remote, 1, KemMediaTypeAudio, KemConnectionProfileAvpf, Alloc());
        // The address only has to parse, as nothing is sent in this test.
        Addresses addr(Udp(), {"127.0.0.1:9"});
        KemComponent k;
        KemComponentConstruct(&k, missing == KemComponentRtp ? KemComponentRtcp : KemComponentRtp, addr.Get(), Alloc());
        KemConnectionAddComponent(&remote, &k);
        KemComponentDestruct(&k);
        EXPECT_FALSE(KemMediaConnectionSetRemoteParameters(&a->connection, &remote, true));
        // A refusal must not leave a partly applied description behind, because the connection
        // would then count as having a peer.
        EXPECT_FALSE(KemMediaConnectionHasRemoteParameters(&a->connection));
        KemConnectionDestruct(&remote);
    }
}

// FEC packets built over placeholder elements carry the final header once the packet left:
// subtracting the received packet leaves nothing of it in the parity.
TEST_F(MediaConnectionNetwork, FecPacketsFollowTheFinalHeader)
{
    LocalParams pa(Udp(), KemMediaTypeVideo, false), pb(Udp(), KemMediaTypeVideo, false);
    Endpoint* a = NewEndpoint(pa.Get());
    Endpoint* b = NewEndpoint(pb.Get());
    ASSERT_TRUE(a->built && b->built);
    ASSERT_TRUE(Connect(a, b));
    KemAbaReset(&aba);
    aba.roundTripTime = 5000;

    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, Alloc());
    h.payloadType = 96;
    h.sequenceNumber = 500;
    h.timestamp = 9000;
    h.ssrc = 0xABCD;
    // Reserves room for the elements whose values are known only at send time. 8 + 3 bytes padded
    // to 12 give a header of 12 + 4 + 12 = 28, and this size must already be right here because
    // the parity is computed over it.
    ASSERT_TRUE(KemMediaConnectionAddDummyExtensionHeaders(&a->connection, &h, nullptr));
    EXPECT_EQ(KemRtpHeaderGetSize(&h), 12u + 4 + 12);
    KemDataBuffer payload;
    KemDataBufferConstruct(&payload, 64, Alloc());
    memcpy(payload.data, "protected payload", 17);
    payload.length = 17;

    // The packet is allocated rather than placed on the stack because the shared pointer made
    // below takes it over and frees it with the last reference.
    auto* fec = static_cast<KemUlpFecPacket*>(KemAllocatorAllocate(Alloc(), sizeof(KemUlpFecPacket)));
    KemUlpFecPacketConstruct(fec, Alloc());
    ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(fec, &h, &payload));
    KemVector_KemUlpFecPacketRef list;
    KemVector_KemUlpFecPacketRefConstructDefault(&list, Alloc());
    KemSharedPtr ref = {};
    ASSERT_TRUE(KemUlpFecPacketMakeShared(&ref, fec, Alloc()));
    KemVector_KemUlpFecPacketRefPushBack(&list, &ref);
    // Drops the local reference and leaves the one in the list. The raw pointer fec stays usable
    // for the checks further down until that list is destroyed.
    KemSharedPtrDestruct(&ref);

    // Passing the list lets the send call correct the parity when it replaces the placeholders
    // with the final values. The expected size is 28 + 17 + 28 = 73 bytes.
    const uint32_t sent = KemMediaConnectionSendRtp(&a->connection, &h, nullptr, &payload, INT64_MAX, -1, &aba, &list);
    EXPECT_EQ(sent, KemRtpHeaderGetSize(&h) + 17 + 28);
    ASSERT_TRUE(WaitUntil([&] { return b->Count() == 1; }));
    const Arrival got = b->Arrivals()[0];
    ASSERT_TRUE(got.hasTfrc && got.hasSsq);
    EXPECT_EQ(got.tfrcValue, 5000u);

    // Rebuild the received packet and take it out of the parity.
    KemRtpHeader r;
    // The fixed fields come from the sent header, while the extension is replaced by the bytes
    // that b received. The check thus rests on what was on the wire and not on what the sender
    // kept in h.
    KemRtpHeaderConstructCopy(&r, &h);
    KemDataBuffer ext;
    KemDataBufferConstruct(&ext, (uint32_t)got.extensionBytes.size(), Alloc());
    memcpy(ext.data, got.extensionBytes.data(), got.extensionBytes.size());
    ext.length = (uint32_t)got.extensionBytes.size();
    KemRtpHeaderSetExtension(&r, KEM_RTP_EXTENSION_PROFILE_ONE_BYTE, &ext);
    ASSERT_TRUE(KemUlpFecPacketSubtractMediaPacket(fec, &r, &payload));
    // The parity is an exclusive or and covers a single packet, so taking that same packet out
    // must leave zero in every byte. A placeholder byte that was not corrected would show up here
    // as a nonzero one. The timestamp cancels likewise: 9000 ^ 9000 = 0.
    bool allZero = true;
    for (uint32_t i = 0; i < fec->payload.length; ++i)
        allZero &= fec->payload.data[i] == 0;
    EXPECT_TRUE(allZero);
    EXPECT_EQ(fec->tsRecovery, 0u);

    KemDataBufferDestruct(&ext);
    KemRtpHeaderDestruct(&r);
    // Releases the last reference to the FEC packet, so fec must not be used after this.
    KemVector_KemUlpFecPacketRefDestruct(&list);
    KemDataBufferDestruct(&payload);
    KemRtpHeaderDestruct(&h);
}

// FIR and NACK requests reach the RTCP session for a source the connection heard.
TEST_F(MediaConnectionNetwork, FirAndNackRequestsAreForwarded)
{
    LocalParams pa(Udp(), KemMediaTypeVideo, false), pb(Udp(), KemMediaTypeVideo, false);
    Endpoint* a = NewEndpoint(pa.Get());
    Endpoint* b = NewEndpoint(pb.Get());
    ASSERT_TRUE(a->built && b->built);
    ASSERT_TRUE(Connect(a, b));
    // Source 0x77 has to be heard first: b can track requests only for a source from which a
    // packet has arrived. The contrast is 0x99 below, which never sent anything.
    EXPECT_GT(Send(a, 1, "p", nullptr, 0x77), 0u);
    ASSERT_TRUE(WaitUntil([&] { return b->Count() == 1; }));
    KemMediaConnection* c = &b->connection;

    EXPECT_FALSE(KemMediaConnectionIsFirPending(c, 0x77));
    EXPECT_TRUE(KemMediaConnectionSendFir(c, 0x77));
    EXPECT_TRUE(KemMediaConnectionIsFirPending(c, 0x77));
    EXPECT_TRUE(KemMediaConnectionSendFir(c, 0x77)); // already pending: nothing new
    EXPECT_TRUE(KemMediaConnectionClearFir(c, 0x77));
    EXPECT_FALSE(KemMediaConnectionIsFirPending(c, 0x77));

    // The window comes before the first NACK request, as it sets up the tracker that the requests
    // for this source are stored in.
    ASSERT_TRUE(KemMediaConnectionSetNackWindow(c, 0x77, 64));
    EXPECT_TRUE(KemMediaConnectionSendNack(c, 0x77, 5));
    EXPECT_TRUE(KemMediaConnectionSendNack(c, 0x77, 6));
    EXPECT_TRUE(KemMediaConnectionIsNackPending(c, 0x77, 5));
    // Clearing 5 must leave 6 alone, which is why two numbers were requested.
    EXPECT_TRUE(KemMediaConnectionClearNack(c, 0x77, 5));
    EXPECT_FALSE(KemMediaConnectionIsNackPending(c, 0x77, 5));
    // Number 6 is the one still open here. Number 7 was never requested, and the call succeeds all
    // the same.
    EXPECT_TRUE(KemMediaConnectionClearNacks(c, 0x77, 6, 7));
    EXPECT_FALSE(KemMediaConnectionIsNackPending(c, 0x77, 6));
    // An unknown source has no tracker.
    EXPECT_FALSE(KemMediaConnectionSendNack(c, 0x99, 1));
    // Statistics of an unknown source read as zero, so a caller cannot tell them from those of a
    // source without losses.
    EXPECT_EQ(KemMediaConnectionGetNackStatisticA(c, 0x99), 0u);

    // The member that reports on the peer stays while it is the only local one.
    EXPECT_TRUE(KemMediaConnectionRemoveLocalSource(c, 1, "bye"));
    // Source 1 is the local one that NewEndpoint passes by default. The removal call reports
    // success, yet the member count stays at 1.
    EXPECT_EQ(KemRtcpSessionGetNumLocalMembers(KemMediaConnectionGetRtcpSession(c)), 1u);
}

// Without AVPF no NACK tracker is set up; without a peer the address is "unknown".
TEST_F(MediaConnectionNetwork, NackWindowNeedsAvpf)
{
    LocalParams pa(Udp(), KemMediaTypeVideo, false, KemConnectionProfileAvp);
    Endpoint* a = NewEndpoint(pa.Get());
    ASSERT_TRUE(a->built);
    EXPECT_EQ(KemMediaConnectionGetFeedbackMode(&a->connection), 1u);
    // The refusal comes from the AVP profile given above, before any peer is known.
    EXPECT_FALSE(KemMediaConnectionSetNackWindow(&a->connection, 0x77, 64));
    KemString text;
    KemStringConstructDefault(&text, Alloc());
    // Having no peer is not a failure of this call: it returns true and writes a fixed word
    // instead of an address.
    ASSERT_TRUE(KemMediaConnectionGetRemoteAddressText(&a->connection, &text));
    EXPECT_EQ(Bytes(&text), "unknown");
    KemStringDestruct(&text);
}

// Threads of a call: an application thread re-applies the peer's description and enables and
// disables the connection while an encoder thread sends and another reads the address text.
class MediaConnectionThreads : public MediaConnectionNetwork
{
};

// Three threads work on connection a at once: this one changes its state, the encoder sends and
// the reader queries. The checks are loose on purpose, since how many packets get through depends
// on scheduling.
TEST_F(MediaConnectionThreads, SendingAndReadingWhileDescriptionsChange)
{
    LocalParams pa(Udp(), KemMediaTypeAudio, false), pb(Udp(), KemMediaTypeAudio, false);
    Endpoint* a = NewEndpoint(pa.Get());
    Endpoint* b = NewEndpoint(pb.Get());
    ASSERT_TRUE(a->built && b->built);
    ASSERT_TRUE(Connect(a, b));
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    std::thread reader(
        [&]
        {
            KemString text;
            KemStringConstructDefault(&text, Alloc());
            while (!stop)
            {
                KemMediaConnectionGetRemoteAddressText(&a->connection, &text);
                // The text may change between rounds but must never be seen empty, not even while
                // a description is being applied.
                EXPECT_GT(KemStringGetLength(&text), 0u);
                KemMediaConnectionIsEnabled(&a->connection);
            }
            KemStringDestruct(&text);
        });
    std::thread encoder(
        [&]
        {
            // The sequence number is 16 bits wide and wraps from 65535 to 0, so the loop can run
            // for as long as needed. A send that reports 0 bytes is tolerated and simply not
            // counted.
            for (uint16_t seq = 0; !stop; ++seq)
                if (Send(a, seq, "media") > 0)
                    ++sent;
        });
    for (int i = 0; i < 100; ++i)
    {
        KemMediaConnectionEnable(&a->connection);
        ASSERT_TRUE(Apply(a, b));
        // The last round ends with this call, which is why the connection must read as disabled
        // once the threads are done.
        KemMediaConnectionDisable(&a->connection);
    }
    ASSERT_TRUE(WaitUntil([&] { return b->Count() > 0; }));
    // Both threads use locals of this function and the endpoint, so they have to be joined before
    // the function returns and the fixture destroys the connections.
    stop = true;
    reader.join();
    encoder.join();
    EXPECT_FALSE(KemMediaConnectionIsEnabled(&a->connection));
    EXPECT_GT(sent.load(), 0u);
}

// ---- Construction -------------------------------------------------------------------------------

TEST_F(MediaConnectionNetwork, ConstructionRefusesExtensionIdsOutsideTheOneByteForm)
{
    // The one-byte form has 4 bits for the identifier, where 0 marks padding and 15 is reserved.
    // That leaves 1 to 14 for use, and these two values are the edges just outside.
    for (uint32_t id : {0u, 15u})
    {
        LocalParams p(Udp(), KemMediaTypeAudio, false);
        KemMediaExtensionHeader* h = KemVector_KemMediaExtensionHeaderAt(&p.Get()->extHeaders, 1);
        h->id = id;
        KemMediaConnection c;
        KemMediaConnectionRtpOptions o = Options();
        // A null result means that nothing was constructed, so c is not destructed here.
        EXPECT_EQ(KemMediaConnectionConstructWithOptions(&c, &o, p.Get(), "c", "n", 1, nullptr, nullptr, nullptr,
                                                         Alloc()),
                  nullptr);
    }
}

// Every allocation of construction (with SRTP keys) may fail; each failure leaves nothing.
TEST_F(MediaConnectionNetwork, ConstructionSurvivesEveryAllocationFailure)
{
    // The description and the options are built outside the loop with the ordinary allocator, so
    // the counting allocator sees only what construction itself asks for.
    LocalParams p(Udp(), KemMediaTypeAudio, true);
    KemMediaConnectionRtpOptions o = Options();
    bool built = false;
    uint64_t n = 1;
    // Construction that needs k allocations fails for n = 1 to k and succeeds at n = k + 1, where
    // the failure point is never reached. The loop then steps n once more to k + 2. The bound of
    // 2000 ends the loop if construction never succeeds.
    for (; !built && n < 2000; ++n)
    {
        KemTestAllocator alloc;
        alloc.FailAt(n);
        KemMediaConnection c;
        built = KemMediaConnectionConstructWithOptions(&c, &o, p.Get(), "c", "n", 1, nullptr, nullptr, nullptr,
                                                       alloc.get()) != nullptr;
        if (built)
            KemMediaConnectionDestruct(&c);
        // Checked in every round, after the destructor when construction succeeded. A block left
        // over after a failure points to a cleanup path that forgot something, and the message
        // names the allocation.
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << "failing allocation " << n;
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    EXPECT_TRUE(built);
    // With k failures n ends at k + 2, so a value above 2 proves that at least one allocation did
    // fail.
    EXPECT_GT(n, 2u); // the failures were walked, not skipped
}

// ---- Queued packets -----------------------------------------------------------------------------

TEST(MediaConnectionPacket, TakesReferencesAndCopies)
{
    // Everything in this test comes from one counting allocator, so the final check for zero live
    // blocks covers the packets as well as their inputs.
    KemTestAllocator alloc;
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, alloc.get());
    h.ssrc = 42;
    KemDataBuffer payload, ext;
    KemDataBufferConstruct(&payload, 8, alloc.get());
    KemDataBufferConstruct(&ext, 4, alloc.get());
    KemMedia m;
    KemMediaConstruct(&m, 96, "H264", alloc.get());
    KemVector_KemUlpFecPacketRef list;
    KemVector_KemUlpFecPacketRefConstructDefault(&list, alloc.get());
    KemMediaConnectionPacket p;
    ASSERT_NE(KemMediaConnectionPacketConstruct(&p, nullptr, 0, &h, &ext, &payload, nullptr, &m, &list, 77, 3, true,
                                                9, alloc.get()),
              nullptr);
    EXPECT_EQ(p.ssrc, 42u);
    // The payload is shared and not copied: both buffers point to the same storage, whose count
    // rises from 1 to 2. The caller may drop its own buffer while the packet waits in a queue.
    EXPECT_EQ(p.payload.storage, payload.storage);
    EXPECT_EQ(p.payload.storage->refCount.load(), 2);
    EXPECT_TRUE(p.hasExtension && p.hasFecList && !p.hasExtension2);
    EXPECT_EQ(KemStringGetCStr(&p.description->name), std::string("H264"));
    KemMediaConnectionPacketDestruct(&p);
    // Destroying the packet gives back just its own reference, and the caller's payload remains
    // usable for the second packet below.
    EXPECT_EQ(payload.storage->refCount.load(), 1);

    // The heap form, with neither extension nor FEC list. It pairs with the delete call, which
    // also frees the packet itself, whereas p above lives on the stack and is only destructed.
    KemMediaConnectionPacket* q =
        KemMediaConnectionPacketNew(nullptr, 1, &h, nullptr, &payload, nullptr, INT64_MAX, -1, false, 1, alloc.get());
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(q->hasExtension || q->hasFecList);
    KemMediaConnectionPacketDelete(q);

    KemVector_KemUlpFecPacketRefDestruct(&list);
    KemMediaDestruct(&m);
    KemDataBufferDestruct(&ext);
    KemDataBufferDestruct(&payload);
    KemRtpHeaderDestruct(&h);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

// ICE candidates gathered by libnice on loopback (host candidates over UDP and TCP in its
// three connection modes), and candidates of the kinds a loopback gathering cannot give
// (server and peer reflexive, relayed, with their related addresses), go to SCEL
// addresses, through the document and back with every attribute intact.
#include <gtest/gtest.h>

#include <agent.h>

#include <string>
#include <vector>

#include "KemScelTestSupport.h"

using namespace scel_test;

namespace
{

// Holds the attributes a candidate must still have at the end of the trip. The strings own their
// text, so entries outlive the libnice objects they came from, and gathered and hand-written
// candidates can share one list.
struct Candidate
{
    std::string transport; // "UDP" / "TCP"
    std::string address;   // with port
    std::string foundation;
    uint32_t priority;
    int32_t type;
    std::string related; // empty: none
    int32_t mode;        // 0: none
};

// Runs one libnice gathering to its end on a private main context and returns plain copies of the
// local candidates of component 1. The callbacks run only while this function iterates the
// context, so ordinary bools on the stack serve as completion flags.
std::vector<Candidate> GatherLoopback()
{
    std::vector<Candidate> out;
    GMainContext* context = g_main_context_new();
    NiceAgent* agent = nice_agent_new(context, NICE_COMPATIBILITY_RFC5245);
    g_object_set(agent, "ice-tcp", TRUE, "ice-udp", TRUE, "upnp", FALSE, NULL);
    NiceAddress local;
    nice_address_init(&local);
    nice_address_set_from_string(&local, "127.0.0.1");
    // With a local address set, libnice gathers from that address alone; without one it would
    // discover the machine's interfaces, and the result would depend on the host.
    nice_agent_add_local_address(agent, &local);
    const guint stream = nice_agent_add_stream(agent, 1);
    bool done = false;
    bool timedOut = false;
    // The unary plus turns the captureless lambda into a function pointer, which G_CALLBACK can
    // cast. The address of done travels as user data.
    g_signal_connect(agent, "candidate-gathering-done",
                     G_CALLBACK(+[](NiceAgent*, guint, gpointer flag) { *static_cast<bool*>(flag) = true; }), &done);
    // A guard against a gathering that never ends; the test does not wait on it otherwise.
    GSource* guard = g_timeout_source_new_seconds(30);
    // Sets the flag and removes itself, so it fires at most once. It has its own flag so that the
    // expectation after the loop can tell a timeout from a finished gathering.
    g_source_set_callback(
        guard, +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(guard, context);
    // Ties the component's sockets to the same context that the loop below iterates. Received data
    // is of no interest here, so the callback is empty.
    nice_agent_attach_recv(agent, stream, 1, context,
                           +[](NiceAgent*, guint, guint, guint, gchar*, gpointer) {}, nullptr);
    EXPECT_TRUE(nice_agent_gather_candidates(agent, stream));
    // TRUE makes each iteration block until a source is ready. The guard is attached to the same
    // context, so even a silent agent wakes the loop after about 30 seconds and the condition is
    // tested again.
    while (!done && !timedOut)
        g_main_context_iteration(context, TRUE);
    EXPECT_FALSE(timedOut);
    GSList* list = nice_agent_get_local_candidates(agent, stream, 1);
    for (GSList* i = list; i; i = i->next)
    {
        const NiceCandidate* c = static_cast<const NiceCandidate*>(i->data);
        char text[NICE_ADDRESS_STRING_LEN];
        nice_address_to_string(&c->addr, text);
        Candidate k;
        k.address = std::string(text) + ":" + std::to_string(nice_address_get_port(&c->addr));
        k.foundation = c->foundation;
        k.priority = c->priority;
        // The two libraries have separate enumerations, so the values are mapped by name and not
        // cast. Whatever is not host, server reflexive or peer reflexive becomes relay.
        k.type = c->type == NICE_CANDIDATE_TYPE_HOST               ? KemTransportAddressTypeHost
                 : c->type == NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE ? KemTransportAddressTypeServerReflexive
                 : c->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE   ? KemTransportAddressTypePeerReflexive
                                                                   : KemTransportAddressTypeRelay;
        switch (c->transport)
        {
        case NICE_CANDIDATE_TRANSPORT_UDP:
            k.transport = "UDP";
            k.mode = 0;
            break;
        case NICE_CANDIDATE_TRANSPORT_TCP_ACTIVE:
            k.transport = "TCP";
            k.mode = KemTransportAddressConnectionModeActive;
            break;
        case NICE_CANDIDATE_TRANSPORT_TCP_PASSIVE:
            k.transport = "TCP";
            k.mode = KemTransportAddressConnectionModePassive;
            break;
        // UDP and the active and passive TCP modes are handled above, which leaves simultaneous
        // open for this branch.
        default:
            k.transport = "TCP";
            k.mode = KemTransportAddressConnectionModeSimultaneous;
            break;
        }
        // A host candidate keeps related empty, and the test later takes that as the sign to leave
        // the related-address presence bit unset.
        if (c->type != NICE_CANDIDATE_TYPE_HOST)
        {
            nice_address_to_string(&c->base_addr, text);
            k.related = std::string(text) + ":" + std::to_string(nice_address_get_port(&c->base_addr));
        }
        out.push_back(k);
    }
    // The caller owns both the list nodes and the candidates in them, so both are freed. Nothing
    // in out points into them.
    g_slist_free_full(list, (GDestroyNotify)&nice_candidate_free);
    nice_agent_remove_stream(agent, stream);
    g_object_unref(agent);
    // Destroying detaches the guard if it has not fired yet, which is the normal case, and is
    // harmless if it has. The unref then gives up the reference held since the source was created.
    g_source_destroy(guard);
    g_source_unref(guard);
    // Dispatches without blocking whatever the agent's teardown left pending on the context,
    // before the last reference to the context goes.
    while (g_main_context_iteration(context, FALSE))
    {
    }
    g_main_context_unref(context);
    return out;
}

// Builds one generic connection holding all the candidates, converts it to SCEL, writes and parses
// the XML, converts back, and compares the addresses by position. Order therefore has to survive
// as well as the values.
TEST(KemScelIce, CandidatesSurviveTheTripThroughScelAddresses)
{
    std::vector<Candidate> candidates = GatherLoopback();
    bool udp = false, tcpActive = false, tcpPassive = false;
    for (const Candidate& c : candidates)
    {
        udp |= c.transport == "UDP";
        tcpActive |= c.mode == KemTransportAddressConnectionModeActive;
        tcpPassive |= c.mode == KemTransportAddressConnectionModePassive;
    }
    // Simultaneous mode is not required of the gathering; the hand-written peer reflexive
    // candidate below supplies it.
    EXPECT_TRUE(udp && tcpActive && tcpPassive) << candidates.size() << " candidates gathered";
    candidates.push_back({"UDP", "203.0.113.5:61000", "srflx1", 1694498815, KemTransportAddressTypeServerReflexive,
                          "192.168.1.20:50000", 0});
    // Brackets keep the colons of an IPv6 address apart from the port. The related address also
    // carries a zone suffix, %3, inside the brackets.
    candidates.push_back({"UDP", "[2001:db8::5]:3478", "relay1", 16777215, KemTransportAddressTypeRelay,
                          "[2001:db8::20%3]:50002", 0});
    candidates.push_back({"TCP", "198.51.100.9:50100", "prflx1", 1845501695, KemTransportAddressTypePeerReflexive,
                          "192.168.1.20:50100", KemTransportAddressConnectionModeSimultaneous});

    Transports transports;
    KemAllocator* a = KemAllocatorGetDefault();
    KemMediaCapabilities caps;
    KemMediaCapabilitiesConstruct(&caps, a);
    KemConnection connection;
    KemConnectionConstruct(&connection, 1, KemMediaTypeVideo, KemConnectionProfileAvpf, a);
    KemComponent component;
    KemComponentConstruct(&component, KemComponentRtp, nullptr, a);
    for (const Candidate& c : candidates)
    {
        KemTransport* t = c.transport == "UDP" ? &transports.udp : &transports.tcp;
        KemTransportAddress address;
        ASSERT_TRUE(KemTransportAddressConstructFromString(&address, t, c.address.c_str(), (uint32_t)c.address.size()))
            << c.address;
        KemStringConstructCStr(&address.foundation, c.foundation.c_str(), a);
        address.priority = c.priority;
        address.type = c.type;
        // An attribute is announced by its presence bit as well as by its value. Related address
        // and connection mode get their bits only when the candidate has them, so a UDP candidate
        // with mode 0 goes out without the mode bit.
        address.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY | KEM_TRANSPORT_ADDRESS_TYPE;
        if (!c.related.empty())
        {
            ASSERT_TRUE(KemSocketAddressConstructFromString(&address.relatedAddress, c.related.c_str())) << c.related;
            address.presence |= KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS;
        }
        if (c.mode)
        {
            address.connectionMode = c.mode;
            address.presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
        }
        KemComponentAddAddress(&component, &address);
        KemTransportAddressDestruct(&address);
    }
    KemConnectionAddComponent(&connection, &component);
    KemComponentDestruct(&component);
    KemVector_KemConnectionPushBack(&caps.connections, &connection);
    KemConnectionDestruct(&connection);
    // The connection was pushed straight into the vector, so the flag that goes with it is set by
    // hand.
    caps.hasConnections = 1;

    KemScelCapabilities scel;
    ASSERT_TRUE(KemScelCapabilitiesConstructFromGeneric(&scel, &caps, a));
    KemString text;
    KemStringConstructDefault(&text, a);
    ASSERT_TRUE(KemScelCapabilitiesWriteXml(&scel, "caps", nullptr, nullptr, 1, &text));
    // doc owns its characters, so the output string and the SCEL description can both be
    // destructed before the parse.
    const std::string doc = UpdateDocument(Text(&text));
    KemStringDestruct(&text);
    KemScelCapabilitiesDestruct(&scel);
    KemScipCommands* parsed = KemScipCommandsParse(doc.data(), (uint32_t)doc.size(), a);
    ASSERT_NE(parsed, nullptr);
    KemMediaCapabilities back;
    ASSERT_TRUE(KemMediaCapabilitiesConstructFromScel(&back, CapsOf(parsed), &transports.manager, a));
    // The document goes before the comparison, so back is read with the parsed tree already gone.
    KemScipCommandsDelete(parsed);
    const KemComponent* before = caps.connections.begin->components.begin;
    const KemComponent* after = back.connections.begin->components.begin;
    // Has to stop the test on a mismatch, because the loop below indexes both address vectors by
    // the candidate count.
    ASSERT_EQ(KemVector_KemTransportAddressSize(&after->addresses), candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        SCOPED_TRACE(candidates[i].address);
        ExpectAddressEqual(before->addresses.begin[i], after->addresses.begin[i]);
        // Checks the mode bit against the candidate list itself, not against the address built
        // from it: mode 0 must come back with the bit clear, not as a present zero.
        EXPECT_EQ(after->addresses.begin[i].presence & KEM_TRANSPORT_ADDRESS_CONNECTION_MODE,
                  candidates[i].mode ? KEM_TRANSPORT_ADDRESS_CONNECTION_MODE : 0u);
    }
    KemMediaCapabilitiesDestruct(&back);
    KemMediaCapabilitiesDestruct(&caps);
}

} // namespace

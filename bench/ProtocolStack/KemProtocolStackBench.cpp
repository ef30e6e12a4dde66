/*
 * Measures the protocol stack at two levels that share no state. The first benchmark builds one
 * document up front, then repeatedly serializes it and parses the text back, all in memory. The
 * second starts a peer process and a local node, then sends batches of requests over TCP and waits
 * for every answer. It is built only when KEM_SCIP_PEER is defined, and that macro also names the
 * program to start.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Signaling/KemScip.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"
#include "tests/peers/scippeer/KemScipNode.h"

namespace
{

// One commands document as a session start sends it: a sessionInitiate with identities
// and conference list, written compact and read back.
void BM_ScipDocumentWriteAndRead(benchmark::State& state)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemScipSessionInitiate init;
    KemScipSessionInitiateConstructCStr(&init, "Alice & Bob's room", a);
    KemString uri;
    KemStringConstructCStr(&uri, "scip:room42@conference.zivra.example;transport=TLS", a);
    KemVector_KemString conferences;
    KemVector_KemStringConstructDefault(&conferences, a);
    KemVector_KemStringPushBack(&conferences, &uri);
    KemScipSessionInitiateSetConferenceList(&init, &conferences);
    KemScipSessionInitiateSetEndpointIdCStr(&init, "EP-0123456789");
    KemScipCommandBody body;
    KemScipCommandBodyConstructSessionInitiate(&body, &init, a);
    KemProtocolDialogId id;
    KemProtocolDialogIdConstruct(&id, 17, a);
    KemScipCommand command;
    KemScipCommandConstruct(&command, &id, &body, a);
    KemScipCommands doc;
    KemScipCommandsConstructCStr(&doc, "scip:alice@127.0.0.1:5060;transport=TCP", &command, 1, 1, a);
    KemString text;
    KemStringConstructDefault(&text, a);
    for (auto _ : state)
    {
        // Emptying the text first keeps its length that of a single document, which both the parse
        // and the byte count rely on.
        KemStringClear(&text);
        if (!KemScipCommandsWriteDocument(&doc, false, true, &text))
            state.SkipWithError("write failed");
        // A successful parse returns an object that this loop must delete on each pass.
        KemScipCommands* back = KemScipCommandsParse(KemStringGetCStr(&text), text.length, a);
        if (!back)
            state.SkipWithError("read failed");
        else
            KemScipCommandsDelete(back);
    }
    // The last length stands for every pass because doc never changes. Each document counts once,
    // though it is both written and read.
    state.SetBytesProcessed((int64_t)state.iterations() * text.length);
    // Teardown runs in exact reverse of construction; a new object should keep to that order.
    KemStringDestruct(&text);
    KemScipCommandsDestruct(&doc);
    KemScipCommandDestruct(&command);
    KemProtocolDialogIdDestruct(&id);
    KemScipCommandBodyDestruct(&body);
    KemVector_KemStringDestruct(&conferences);
    KemStringDestruct(&uri);
    KemScipSessionInitiateDestruct(&init);
}
BENCHMARK(BM_ScipDocumentWriteAndRead);

#ifdef KEM_SCIP_PEER
// Requests answered per second between this process's stack and the peer's over loopback
// TCP, with range(0) requests in flight.
void BM_TransactionsPerSecondTcp(benchmark::State& state)
{
    KemPeerProcess peer;
    if (!peer.Start(KEM_SCIP_PEER, {"--transport", "TCP"}))
    {
        state.SkipWithError("peer did not start");
        return;
    }
    KemScipNode node;
    if (!node.Start("TCP", "bench"))
    {
        state.SkipWithError("stack did not start");
        return;
    }
    const int inFlight = (int)state.range(0);
    // The tag keeps counting across iterations, so requests of different batches do not repeat
    // one.
    uint32_t tag = 1;
    for (auto _ : state)
    {
        std::vector<int> keys;
        // The whole batch is sent before the first wait. With 16, up to 16 requests overlap, and
        // the next batch starts only after all have been waited for.
        for (int i = 0; i < inFlight; ++i)
            keys.push_back(node.Send(peer.port(), "d1", tag++));
        // A negative key means the send failed, and the short circuit keeps it from reaching Wait.
        for (int key : keys)
            if (key < 0 || !node.Wait(key).response)
                state.SkipWithError("request not answered");
    }
    state.SetItemsProcessed((int64_t)state.iterations() * inFlight);
    node.Stop();
}
// Real time counts the waits for the peer, which CPU time would leave out.
BENCHMARK(BM_TransactionsPerSecondTcp)->Arg(1)->Arg(16)->UseRealTime();
#endif

} // namespace

// Fuzz target of the EMCP message reader: each input is read as an EMCP document, whole and
// in two pieces through a stream reader (both ways must agree), written back (a written
// document must be well-formed, read again and write again to the same bytes), and decoded
// as the endpoint receives messages, with every getter tried on it.
#include <cstdint>
#include <cstdlib>

#include "../KemFuzzXsd.h"
#include "Cs/emcp/KemCsEmcp.h"

namespace
{

typedef KemFuzzXsdFamily<KemCsEmcpParserMessage, KemCsEmcpParserGetSchemaRoot, KemCsEmcpParserWrite,
                         KemCsEmcpParserMessageDelete>
    Emcp;

// Every getter on the decoded message: at most the one of its kind succeeds, and what it
// hands out points into the message.
void UseGetters(const KemCsEmcpMessage* m)
{
    const KemString *a, *b, *c, *d, *e, *f;
    const KemDataBuffer *x;
    uint32_t n = 0, kind = 0;
    bool flag;
    int taken = 0;
    taken += KemCsEmcpMessageGetCommandConnect(m, &a);
    taken += KemCsEmcpMessageGetCommandStartUpdates(m);
    taken += KemCsEmcpMessageGetCommandJoinConf(m, &a, &b, &flag, &c, &d, &e, &x);
    taken += KemCsEmcpMessageGetCommandLeaveConf(m);
    taken += KemCsEmcpMessageGetCommandStartRing(m, &a, &n, &x);
    taken += KemCsEmcpMessageGetCommandStopRing(m);
    taken += KemCsEmcpMessageGetCommandStartAlert(m, &a, &x);
    taken += KemCsEmcpMessageGetCommandStopAlert(m, &n);
    taken += KemCsEmcpMessageGetCommandEndpointStatus(m);
    taken += KemCsEmcpMessageGetCommandAppMsg(m, &x);
    taken += KemCsEmcpMessageGetCommandReset(m, &n);
    taken += KemCsEmcpMessageGetAcknowledgementJoin(m, &n, &a, &b, &f);
    taken += KemCsEmcpMessageGetAcknowledgementExit(m);
    taken += KemCsEmcpMessageGetAcknowledgementHeartbeat(m, &n);
    taken += KemCsEmcpMessageGetAcknowledgementEndpointChanged(m, &n);
    taken += KemCsEmcpMessageGetAcknowledgementAppEvent(m, &n);
    taken += KemCsEmcpMessageGetAcknowledgementConnCheck(m);
    KemFuzzCheck(taken <= 1);
    uint32_t id;
    KemFuzzCheck(KemCsEmcpMessageGetInfo(m, &a, &b, &id, &kind));
    KemFuzzCheck(kind >= KemCsEmcpContentCommand && kind <= KemCsEmcpContentMessageError);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kKemFuzzXsdMaxInput)
        return 0;
    static const bool started = [] {
        KemFuzzCheck(KemCsEmcpInitialize());
        return true;
    }();
    (void)started;
    KemFuzzXsdExercise<Emcp>(data, size);
    KemCsEmcpMessage m;
    if (KemCsEmcpMessageConstruct(&m, reinterpret_cast<const char*>(data), uint32_t(size)))
    {
        UseGetters(&m);
        KemCsEmcpMessageDestruct(&m);
    }
    return 0;
}

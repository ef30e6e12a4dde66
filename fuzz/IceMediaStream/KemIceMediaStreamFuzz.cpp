// Fuzz target of the ICE media stream's receive paths: datagrams (checks, responses,
// indications, media) are fed through the STUN endpoint of a host candidate of a stream
// with fixed credentials, before or during checking, with timers in virtual time between
// them. Nothing may crash and the stream's counters must stay consistent.
//
// Input: byte 0 selects the phase (bit 0: checking started, bit 1: controlled, bit 2: the
// peer does not use ICE). Then chunks of [length high, length low, flags, delay] and the
// datagram. Flags: bit 0 takes the transaction ID of a request the stream has outstanding
// (so responses match), bit 1 signs the datagram anew (MESSAGE-INTEGRITY under the stream's
// password for requests, the peer's for responses), bit 2 sends from a second source.
// The delay advances virtual time by delay x 10 ms before the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Ice/KemIce.h"
#include "Ice/KemIceMediaStream.h"
#include "Ice/KemIceMultimediaSession.h"
#include "Os/testing/KemVirtualClock.h"
#include "Stun/KemStunMessage.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemUdpTransport.h"

namespace
{

const char kPeerPassword[] = "peer-password-0123456789";

struct World
{
    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    KemTimerManager timers;
    KemVirtualClock clock;
};

World* TheWorld()
{
    static World* w = []
    {
        if (!KemIceInitialize())
            abort();
        auto* world = new World;
        if (!KemSocketTimerLoopConstructAndStart(&world->loop, "Ice fuzz loop", 0, KemAllocatorGetDefault()) ||
            !KemUdpTransportConstruct(&world->udp, KemSocketTimerLoopGetSocketEngine(&world->loop),
                                      KemAllocatorGetDefault()) ||
            !KemTimerManagerConstruct(&world->timers, 64, 1, KemAllocatorGetDefault()))
            abort();
        KemTimerManagerSetClock(&world->timers, world->clock.clock());
        return world;
    }();
    return w;
}

void Ignore(KemIceMediaStream*, uint32_t, const uint8_t*, uint32_t, uintptr_t) {}
void IgnoreClosed(KemIceMediaStream*, uint32_t) {}
void IgnoreChecked(KemIceMediaStream*, bool, void*) {}

KemTransportAddress Address(KemTransport* t, const char* text)
{
    KemTransportAddress a;
    if (!KemTransportAddressConstructFromString(&a, t, text, (uint32_t)strlen(text)))
        abort();
    return a;
}

// The transaction ID of some outstanding request of the stream (under the lock), if any.
bool OutstandingId(KemIceMediaStream* s, uint8_t* id)
{
    KemMutexGuard g(&s->session->lock);
    KemIceComponent* comp = &s->components[0];
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&comp->pairs); ++i)
    {
        auto* p = static_cast<KemIceCandidatePair*>(*KemVector_KemVoidPtrAt(&comp->pairs, i));
        if (p->request.kind != KemIceRequestNone && p->request.transactionId.length == 16)
        {
            memcpy(id, p->request.transactionId.data, 16);
            return true;
        }
    }
    return false;
}

// Re-signs a STUN datagram; false when it is not one.
bool Resign(const uint8_t* data, uint32_t length, const std::string& key, KemDataBuffer* out)
{
    KemDataBuffer in;
    KemDataBufferConstruct(&in, length, KemAllocatorGetDefault());
    KemDataBufferWriteBytes(&in, data, length);
    KemStunMessage m;
    bool isError = false;
    const bool decoded = KemStunMessageConstructFromBuffer(&m, &in, true, &isError, KemAllocatorGetDefault());
    bool ok = decoded && !isError;
    if (decoded && !ok)
        KemStunMessageDestruct(&m); // a malformed request decodes into its error response
    if (ok)
    {
        // Everything from the first MESSAGE-INTEGRITY on is replaced.
        for (uint32_t i = 0; i < KemVector_KemStunAttributeSize(&m.attributes); ++i)
            if (KemVector_KemStunAttributeAt(&m.attributes, i)->type == KEM_STUN_ATTR_MESSAGE_INTEGRITY)
            {
                KemVector_KemStunAttributeEraseRange(&m.attributes, KemVector_KemStunAttributeAt(&m.attributes, i),
                                                     m.attributes.end);
                break;
            }
        ok = KemStunMessageAddMessageIntegrity(&m, key.data(), key.size(), KemAllocatorGetDefault()) &&
             KemStunMessageEncode(&m, out, KemAllocatorGetDefault());
        KemStunMessageDestruct(&m);
    }
    KemDataBufferDestruct(&in);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    World* w = TheWorld();
    KemTransport* udp = KemUdpTransportGetTransport(&w->udp);
    const uint8_t phase = data[0];
    KemIceMultimediaSession session;
    if (!KemIceMultimediaSessionConstruct(&session, &w->timers, KemAllocatorGetDefault()))
        return 0;
    {
        KemMutexGuard g(&session.lock);
        KemStringAssignCStr(&session.localUserFragment, "fuzz");
        KemStringAssignCStr(&session.localPassword, "fuzz-password-0123456789");
        session.tieBreaker = 0x8000000000000000ull;
        session.localOfferer = !(phase & 2);
        session.offerAnswerKnown = true;
    }
    KemVector_KemTransportAddress locals;
    KemVector_KemTransportAddressConstructDefault(&locals, KemAllocatorGetDefault());
    KemTransportAddress local = Address(udp, "127.0.0.1:0");
    KemVector_KemTransportAddressPushBack(&locals, &local);
    KemTransportAddressDestruct(&local);
    KemIceMediaStream stream;
    if (!KemIceMediaStreamConstruct(&stream, 1, &session, &locals, &Ignore, &IgnoreClosed, nullptr,
                                    KemAllocatorGetDefault()))
        abort();
    KemVector_KemTransportAddressDestruct(&locals);
    if (!KemIceMediaStreamStartAddressGathering(&stream, nullptr, nullptr))
        abort();
    const bool usesIce = !(phase & 4);
    KemIceMediaStreamSetRemoteIceState(&stream, usesIce ? "peer" : nullptr, usesIce ? kPeerPassword : nullptr, false);
    KemTransportAddress remote = Address(udp, "127.0.0.1:9");
    KemStringConstructCStr(&remote.foundation, "R1", KemAllocatorGetDefault());
    remote.priority = 0x7EFFFFFF;
    remote.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY;
    KemVector_KemTransportAddress remotes;
    KemVector_KemTransportAddressConstructDefault(&remotes, KemAllocatorGetDefault());
    KemVector_KemTransportAddressPushBack(&remotes, &remote);
    KemIceMediaStreamSetRemoteAddresses(&stream, 1, &remotes);
    KemVector_KemTransportAddressDestruct(&remotes);
    if (phase & 1)
        KemIceMediaStreamStartConnectivityChecking(&stream, &IgnoreChecked, nullptr);

    KemTransportAddress sources[2] = {remote, Address(udp, "127.0.0.2:4000")};
    size_t at = 1;
    while (at + 4 <= size)
    {
        uint32_t length = (uint32_t)data[at] << 8 | data[at + 1];
        const uint8_t flags = data[at + 2], delay = data[at + 3];
        at += 4;
        if (length > size - at)
            length = (uint32_t)(size - at);
        std::string packet(reinterpret_cast<const char*>(data + at), length);
        at += length;
        if ((flags & 1) && packet.size() >= 20)
        {
            uint8_t id[16];
            if (OutstandingId(&stream, id))
                memcpy(&packet[4], id, 16);
        }
        KemDataBuffer signed_;
        KemDataBufferConstruct(&signed_, 0, nullptr);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet.data());
        uint32_t n = (uint32_t)packet.size();
        if (flags & 2)
        {
            const bool request =
                packet.size() >= 2 && ((uint8_t)packet[0] & 0x01) == 0 && ((uint8_t)packet[1] & 0x10) == 0;
            if (Resign(bytes, n, request ? "fuzz-password-0123456789" : kPeerPassword, &signed_))
            {
                bytes = signed_.data;
                n = signed_.length;
            }
        }
        if (delay)
            w->clock.AdvanceAndExecute(&w->timers, (KemTime)delay * 10 * 1000000);
        // The host candidate, unless the release 10 s after completion took it.
        KemIceLocalCandidate* host = nullptr;
        {
            KemMutexGuard g(&session.lock);
            KemVector_KemVoidPtr* list = &stream.components[0].localCandidates;
            for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(list) && !host; ++i)
            {
                auto* c = static_cast<KemIceLocalCandidate*>(*KemVector_KemVoidPtrAt(list, i));
                if (c->socket && c->hasEndpoint)
                    host = c;
            }
        }
        if (!host)
        {
            KemDataBufferDestruct(&signed_);
            break;
        }
        KemStunEndpoint* ep = &host->endpoint;
        ep->receiverTable.processPacket(&ep->receiver.base, host->socket, bytes, n, udp, &sources[(flags >> 2) & 1],
                                        nullptr);
        KemDataBufferDestruct(&signed_);
        if (!KemIceMediaStreamCountersConsistent(&stream))
            abort();
    }
    w->clock.AdvanceAndExecute(&w->timers, 11000 * 1000000LL); // keep-alives and release
    if (!KemIceMediaStreamCountersConsistent(&stream))
        abort();
    KemTransportAddressDestruct(&sources[0]);
    KemTransportAddressDestruct(&sources[1]);
    KemIceMediaStreamDestruct(&stream);
    KemIceMultimediaSessionDestruct(&session);
    return 0;
}

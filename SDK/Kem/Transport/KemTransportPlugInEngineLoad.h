// KemTransportEngineLoad: the received-traffic counters that the TCP and UDP transports keep
// per socket engine to place new sockets on the least busy engine. Counts halve every 5
// seconds. The engine thread adds to them while any thread may decay and read them without
// a lock: a lost update only shifts the balance, so relaxed atomics suffice.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemOsTypes.h"

#define KEM_TRANSPORT_ENGINE_LOAD_HALF_LIFE (5 * KEM_TIME_NS_PER_S)

struct KemTransportEngineLoad
{
    std::atomic<uint32_t> packets;
    std::atomic<uint32_t> bytes;
    std::atomic<KemTime> decayStart;
};

// Zero counts, decay starting at now.
inline void KemTransportEngineLoadInit(KemTransportEngineLoad* load, KemTime now)
{
    load->packets.store(0, std::memory_order_relaxed);
    load->bytes.store(0, std::memory_order_relaxed);
    load->decayStart.store(now, std::memory_order_relaxed);
}

// Halves the counts once per whole half-life elapsed since the decay start (zero after 32).
inline void KemTransportEngineLoadDecay(KemTransportEngineLoad* load, KemTime now)
{
    KemTime start = load->decayStart.load(std::memory_order_relaxed);
    if (now <= start)
        return;
    int64_t periods = (now - start) / KEM_TRANSPORT_ENGINE_LOAD_HALF_LIFE;
    if (periods <= 0)
        return;
    load->decayStart.store(start + periods * KEM_TRANSPORT_ENGINE_LOAD_HALF_LIFE, std::memory_order_relaxed);
    if (periods >= 32)
    {
        load->packets.store(0, std::memory_order_relaxed);
        load->bytes.store(0, std::memory_order_relaxed);
        return;
    }
    load->packets.store(load->packets.load(std::memory_order_relaxed) >> periods, std::memory_order_relaxed);
    load->bytes.store(load->bytes.load(std::memory_order_relaxed) >> periods, std::memory_order_relaxed);
}

// Decays, then counts one received packet of length bytes.
inline void KemTransportEngineLoadAdd(KemTransportEngineLoad* load, KemTime now, uint32_t length)
{
    KemTransportEngineLoadDecay(load, now);
    load->packets.fetch_add(1, std::memory_order_relaxed);
    load->bytes.fetch_add(length, std::memory_order_relaxed);
}

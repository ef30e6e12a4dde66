// Test support shared by the session tests and the call peer: whether a session's connection
// descriptions carry their gathered ICE candidates. Header-only.
#pragma once

#include "MediaDescription/KemConnection.h"
#include "Transport/KemTransportAddress.h"

// Every component of every description has a first address with an ICE foundation.
inline bool KemClientCandidatesGathered(const KemVector_KemConnection* descriptions)
{
    for (uint32_t i = 0; i < KemVector_KemConnectionSize(descriptions); ++i)
    {
        const KemConnection* d = KemVector_KemConnectionAt(descriptions, i);
        for (uint32_t k = 0; k < KemVector_KemComponentSize(&d->components); ++k)
        {
            const KemVector_KemTransportAddress* a = &KemVector_KemComponentAt(&d->components, k)->addresses;
            if (KemVector_KemTransportAddressSize(a) == 0 ||
                !(KemVector_KemTransportAddressAt(a, 0)->presence & KEM_TRANSPORT_ADDRESS_FOUNDATION))
                return false;
        }
    }
    return true;
}

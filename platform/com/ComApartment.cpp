#include "com/ComApartment.h"

#include <atomic>

namespace
{
struct ApartmentState
{
    int mode = -1;
    uint32_t references = 0;
    uint64_t token = 0;
};

thread_local ApartmentState t_state;
std::atomic<uint64_t> g_nextToken{1};
std::atomic<ComApartmentStatus> g_pendingFailure{COM_APARTMENT_OK};
} // namespace

ComApartmentStatus ComApartmentInitialize(int mode)
{
    ApartmentState& s = t_state;
    if (g_pendingFailure.load(std::memory_order_relaxed) != COM_APARTMENT_OK)
    {
        ComApartmentStatus failure = g_pendingFailure.exchange(COM_APARTMENT_OK);
        if (failure != COM_APARTMENT_OK)
            return failure;
    }
    if (mode != ComApartmentSingleThreaded && mode != ComApartmentMultiThreaded)
        return COM_APARTMENT_INVALID_ARGUMENT;
    if (s.references == 0)
    {
        s.mode = mode;
        s.references = 1;
        s.token = g_nextToken.fetch_add(1, std::memory_order_relaxed);
        return COM_APARTMENT_OK;
    }
    if (s.mode != mode)
        return COM_APARTMENT_CHANGED_MODE;
    ++s.references;
    return COM_APARTMENT_ALREADY;
}

void ComApartmentUninitialize()
{
    ApartmentState& s = t_state;
    if (s.references == 0)
        return;
    if (--s.references == 0)
    {
        s.mode = -1;
        s.token = 0;
    }
}

ComApartmentStatus ComApartmentGetContextToken(uint64_t* token)
{
    *token = t_state.token;
    return t_state.references ? COM_APARTMENT_OK : COM_APARTMENT_NOT_INITIALIZED;
}

int ComApartmentGetMode()
{
    return t_state.mode;
}

uint32_t ComApartmentGetReferenceCount()
{
    return t_state.references;
}

void ComApartmentFailNextInitialize(ComApartmentStatus status)
{
    g_pendingFailure.store(status);
}

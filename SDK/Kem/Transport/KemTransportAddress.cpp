#include "Transport/KemTransportAddress.h"

#include <cstring>
#include <strings.h>

#include "Os/KemLog.h"
#include "Transport/KemTransport.h"

KEM_VECTOR_IMPLEMENT_IN(KemTransportAddress, KemTransportAddress, "KemTransportAddress");

namespace
{

void Defaults(KemTransportAddress* address, KemTransport* transport)
{
    address->transport = transport;
    address->presence = KEM_TRANSPORT_ADDRESS_PORT_RANGE_LOW | KEM_TRANSPORT_ADDRESS_PORT_RANGE_HIGH;
    address->portRangeLow = 0;
    address->portRangeHigh = 65535;
    address->state = KemTransportAddressStateValid;
    address->plugInData = nullptr;
}

const KemTransportPlugIn* Table(const KemTransportAddress* address)
{
    return address->transport ? address->transport->plugIn : nullptr;
}

const char* const kModes[] = {"act", "pass", "so"};
const char* const kTypes[] = {"host", "srflx", "prflx", "relay"};
const char* const kStates[] = {"valid", "pending", "invalid", "duplicate"};

bool FromName(const char* const* names, int count, const char* text, int32_t* value)
{
    if (!text)
        return false;
    for (int i = 0; i < count; ++i)
        if (strcasecmp(names[i], text) == 0)
        {
            *value = i + 1;
            return true;
        }
    return false;
}

} // namespace

KemTransportAddress* KemTransportAddressConstructDefault(KemTransportAddress* address, KemTransport* transport)
{
    Defaults(address, transport);
    const KemTransportPlugIn* table = Table(address);
    if (table && table->constructDefaultAddress && !table->constructDefaultAddress(transport, address))
    {
        KemTransportAddressDestruct(address);
        return nullptr;
    }
    return address;
}

KemTransportAddress* KemTransportAddressConstructFromSocketAddress(KemTransportAddress* address,
                                                                   KemTransport* transport,
                                                                   const KemSocketAddress* socketAddress)
{
    Defaults(address, transport);
    const KemTransportPlugIn* table = Table(address);
    if (table && table->constructFromSocketAddress)
    {
        if (!table->constructFromSocketAddress(transport, address, socketAddress))
        {
            KemTransportAddressDestruct(address);
            return nullptr;
        }
        return address;
    }
    KemTransportAddressSetSocketAddress(address, socketAddress);
    return address;
}

KemTransportAddress* KemTransportAddressConstructFromString(KemTransportAddress* address, KemTransport* transport,
                                                            const char* text, uint32_t length)
{
    Defaults(address, transport);
    const KemTransportPlugIn* table = Table(address);
    if (table && table->constructFromString)
    {
        if (!table->constructFromString(transport, address, text, length))
        {
            KemTransportAddressDestruct(address);
            return nullptr;
        }
        return address;
    }
    if (length == 0)
        return address;
    KemSocketAddress parsed;
    if (!KemSocketAddressConstructFromStringLen(&parsed, text, length))
    {
        KemTransportAddressDestruct(address);
        return nullptr;
    }
    KemTransportAddressSetSocketAddress(address, &parsed);
    return address;
}

KemTransportAddress* KemTransportAddressConstructCopy(KemTransportAddress* destination,
                                                      const KemTransportAddress* source)
{
    destination->transport = source->transport;
    destination->presence = source->presence;
    destination->plugInData = nullptr;
    uint32_t p = source->presence;
    if (p & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS)
        KemSocketAddressAssign(&destination->socketAddress, &source->socketAddress);
    if (p & KEM_TRANSPORT_ADDRESS_CONNECTION_MODE)
        destination->connectionMode = source->connectionMode;
    if (p & KEM_TRANSPORT_ADDRESS_FOUNDATION)
    {
        if (!KemStringConstructCopy(&destination->foundation, &source->foundation))
        {
            destination->presence = 0;
            return nullptr;
        }
    }
    if (p & KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS)
        KemSocketAddressAssign(&destination->relatedAddress, &source->relatedAddress);
    if (p & KEM_TRANSPORT_ADDRESS_PRIORITY)
        destination->priority = source->priority;
    if (p & KEM_TRANSPORT_ADDRESS_TYPE)
        destination->type = source->type;
    if (p & KEM_TRANSPORT_ADDRESS_PLUGIN_DATA)
    {
        destination->presence &= ~KEM_TRANSPORT_ADDRESS_PLUGIN_DATA;
        const KemTransportPlugIn* table = Table(source);
        if (!table || !table->copyPlugInData ||
            !table->copyPlugInData(source->transport, destination, source, source->plugInData))
        {
            KEM_LOG_ERROR(KemTransportGetLogCategory(), "Transport plug-in %s CopyAddressPlugInData method failed",
                          KemTransportAddressGetTransportName(source));
            if (destination->presence & KEM_TRANSPORT_ADDRESS_FOUNDATION)
                KemStringDestruct(&destination->foundation);
            destination->presence = 0;
            return nullptr;
        }
    }
    if (p & KEM_TRANSPORT_ADDRESS_PORT_RANGE_LOW)
        destination->portRangeLow = source->portRangeLow;
    if (p & KEM_TRANSPORT_ADDRESS_PORT_RANGE_HIGH)
        destination->portRangeHigh = source->portRangeHigh;
    destination->state = source->state;
    return destination;
}

void KemTransportAddressDestruct(KemTransportAddress* address)
{
    if (address->presence & KEM_TRANSPORT_ADDRESS_PLUGIN_DATA)
    {
        const KemTransportPlugIn* table = Table(address);
        if (table && table->destructPlugInData)
            table->destructPlugInData(address->transport, address, address->plugInData);
        address->plugInData = nullptr;
    }
    if (address->presence & KEM_TRANSPORT_ADDRESS_FOUNDATION)
        KemStringDestruct(&address->foundation);
    address->presence = 0;
}

bool KemTransportAddressSetPlugInData(KemTransportAddress* address, void* data)
{
    if (address->presence & KEM_TRANSPORT_ADDRESS_PLUGIN_DATA)
    {
        const KemTransportPlugIn* table = Table(address);
        if (table && table->destructPlugInData)
            table->destructPlugInData(address->transport, address, address->plugInData);
    }
    address->plugInData = data;
    address->presence |= KEM_TRANSPORT_ADDRESS_PLUGIN_DATA;
    return true;
}

KemSocketAddress* KemTransportAddressGetSocketAddress(KemTransportAddress* address)
{
    return (address->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS) ? &address->socketAddress : nullptr;
}

bool KemTransportAddressSetSocketAddress(KemTransportAddress* address, const KemSocketAddress* socketAddress)
{
    KemSocketAddressAssign(&address->socketAddress, socketAddress);
    address->presence |= KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS;
    return true;
}

uint32_t KemTransportAddressGetAddressAsStr(const KemTransportAddress* address, char* buffer, uint32_t size)
{
    const KemTransportPlugIn* table = Table(address);
    if (table && table->getAddressAsStr)
        return table->getAddressAsStr(address->transport, address, buffer, size);
    if (address->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS)
        return KemSocketAddressToStringWithPort(&address->socketAddress, buffer, size);
    if (size > 0)
        buffer[0] = 0;
    return 0;
}

const char* KemTransportAddressGetTransportName(const KemTransportAddress* address)
{
    const KemTransportPlugIn* table = Table(address);
    return table && table->name ? table->name : "";
}

const char* KemTransportAddressConnectionModeGetName(int32_t mode)
{
    return mode >= 1 && mode <= 3 ? kModes[mode - 1] : "xxx-invalid-transport-connection-mode";
}

bool KemTransportAddressConnectionModeFromName(const char* text, int32_t* mode)
{
    return FromName(kModes, 3, text, mode);
}

const char* KemTransportAddressTypeGetName(int32_t type)
{
    return type >= 1 && type <= 4 ? kTypes[type - 1] : "xxx-invalid-transport-address-type";
}

bool KemTransportAddressTypeFromName(const char* text, int32_t* type) { return FromName(kTypes, 4, text, type); }

const char* KemTransportAddressStateGetName(int32_t state)
{
    return state >= 1 && state <= 4 ? kStates[state - 1] : "xxx-invalid-transport-address-state";
}

void KemTransportAddressSetFullPortRange(KemTransportAddress* address)
{
    address->portRangeLow = 0;
    address->portRangeHigh = 65535;
    address->presence |= KEM_TRANSPORT_ADDRESS_PORT_RANGE_LOW | KEM_TRANSPORT_ADDRESS_PORT_RANGE_HIGH;
}

bool KemIpTransportConstructDefaultAddress(KemTransport*, KemTransportAddress* address)
{
    KemTransportAddressSetFullPortRange(address);
    return true;
}

bool KemIpTransportConstructAddressFromSocketAddress(KemTransport*, KemTransportAddress* address,
                                                     const KemSocketAddress* socketAddress)
{
    KemTransportAddressSetSocketAddress(address, socketAddress);
    KemTransportAddressSetFullPortRange(address);
    return true;
}

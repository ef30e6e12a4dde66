// KemCsZivraProxyHop: what the TCP and UDP tunnel transports share - the hop to the conference
// proxy (the optional TLS transport over the lower transport, its TLS settings and the proxy's
// address), the plug-in tables, the registered name, and the helpers both tunnels' plug-in
// functions use. Each tunnel's transport record starts with a KemCsZivraProxyHop, whose first
// member is the plug-in table pointer that makes the record a transport object.
#pragma once

#include <cstdint>

#include "Cs/transport/KemCsTlsTransport.h"
#include "Cs/transport/KemCsZivraProxy.h"
#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Transport/KemPacketStreamFramer.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemTransportPlugIn.h"

// The cipher list the proxy hop names when no CA list is configured (the TLS transport
// removes null encryption and anonymous suites from it).
#define KEM_CS_ZIVRA_PROXY_CIPHER_LIST "HIGH+AES:eNULL:!aNULL"

struct KemCsZivraProxyHop
{
    const KemTransportPlugIn* plugIn; // points to transportTable
    KemTransportPlugIn transportTable;
    KemTransportSocketPlugIn socketTable;
    KemTransportConnectionPlugIn connectionTable;
    KemTransportReceiverPlugIn receiverTable;
    KemString registerName;
    KemTransport* proxyReachingTransport; // the lower transport, or the TLS transport
    KemTransport* lowerTransport;
    KemCsTlsTransport tlsTransport; // built only when useTls
    bool useTls;
    bool caListGiven;
    bool useTls12Only;
    KemString caList;
    KemString cipherList;
    KemTransportAddress proxyAddress; // of the proxy-reaching transport
    KemAllocator* allocator;
};

// The conversions between the transport layer's objects and a tunnel's records (Transport,
// Socket, Connection), each of which starts with its plug-in table pointer as the objects do.
template <class Transport, class Socket, class Connection> struct KemCsZivraProxyRecords
{
    static Transport* FromBase(KemTransport* t) { return reinterpret_cast<Transport*>(t); }
    static KemTransport* Base(Transport* t) { return reinterpret_cast<KemTransport*>(t); }
    static Socket* SocketOf(KemTransportSocket* s) { return reinterpret_cast<Socket*>(s); }
    static KemTransportSocket* SocketBase(Socket* s) { return reinterpret_cast<KemTransportSocket*>(s); }
    static Connection* ConnectionOf(KemTransportConnection* c) { return reinterpret_cast<Connection*>(c); }
    static KemTransportConnection* ConnectionBase(Connection* c)
    {
        return reinterpret_cast<KemTransportConnection*>(c);
    }
};

// Gives a lower address of the proxy-reaching transport the TLS settings of the proxy hop:
// with a CA list, that list with server-certificate verification; without one, the cipher
// list above (the chain is then checked against the system's trust store by the TLS
// transport). In both, host-name verification and the TLS 1.2-only flag. False when a
// setting fails.
bool KemCsZivraProxyApplyTlsSettings(KemTransportAddress* lowerAddress, bool caListGiven, const KemString* caList,
                                     bool useTls12Only);
// "ip:port" or "[ipv6]:port" texts also give the address its socket address; other texts
// leave it alone.
void KemCsZivraProxySetSocketAddressFromText(KemTransportAddress* address, const char* text, uint32_t length);

// Builds the proxy hop into hop: the optional TLS transport over lowerTransport, the CA and
// cipher lists, the proxy's address on the proxy-reaching transport, the registered name
// (defaultName when null) and the allocator. Each failure is logged as "<constructName>: ...
// failed." and undoes what was built; the plug-in tables are left to the tunnel.
bool KemCsZivraProxyHopConstruct(KemCsZivraProxyHop* hop, const char* constructName, const char* registerName,
                                 const char* defaultName, KemTransport* lowerTransport, bool useTls, bool useTls12Only,
                                 const KemString* caList, const KemString* proxyAddress, KemAllocator* allocator);
// Frees what KemCsZivraProxyHopConstruct built into hop (the record of transport, named in the
// log line "Destructing Zivra Proxy <kind> Client transport <transport>") and leaves it without
// its plug-in table; nothing for null.
void KemCsZivraProxyHopDestruct(KemCsZivraProxyHop* hop, const void* transport, const char* kind);

// The plug-in data (a record D with its addressText) of an address of transport; null for
// an address of another transport or without plug-in data.
template <class D> D* KemCsZivraProxyAddressDataOf(const KemTransportAddress* address, const KemTransport* transport)
{
    if (!address || address->transport != transport || !(address->presence & KEM_TRANSPORT_ADDRESS_PLUGIN_DATA))
        return nullptr;
    return static_cast<D*>(address->plugInData);
}

// The address-as-text operation of both tunnels: the text of the address's plug-in data
// copied as KemCsZivraProxyCopyText does; "" (when there is room) and 0 without data.
template <class D>
uint32_t KemCsZivraProxyGetAddressAsStr(const KemTransportAddress* address, const KemTransport* transport, char* buffer,
                                        uint32_t size)
{
    D* data = KemCsZivraProxyAddressDataOf<D>(address, transport);
    if (!data)
    {
        if (buffer && size > 0)
            buffer[0] = 0;
        return 0;
    }
    return KemCsZivraProxyCopyText(&data->addressText, buffer, size);
}

// The stream framer's send function of both tunnels: the buffers go out on the lower
// connection given as sendContext.
bool KemCsZivraProxyLowerSendMsg(void* framer, const KemStreamFramerBuffer* buffers, uint32_t count, void* sendContext);

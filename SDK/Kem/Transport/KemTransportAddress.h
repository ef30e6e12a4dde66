// KemTransportAddress: the endpoint the layers above the sockets pass around. It belongs
// to a transport plug-in (the transport decides how its addresses are built, copied,
// printed and destroyed) and carries an optional socket address, the attributes of an ICE
// candidate (connection mode, foundation, priority, type, related address), a local port
// range, data private to the transport, and a state. Every field but the transport and
// the state is optional and announced by a presence bit.
//
// This header also holds the transport table (KemTransportPlugIn): every transport object
// begins with a pointer to it (KemTransport), and addresses call its address entries 3
// to 8. The socket, connection and receiver tables, the call-through wrappers and the
// transport manager live with the transport plug-in interfaces.
#pragma once

#include <cstdint>

#include "Os/KemString.h"
#include "Os/KemVector.h"
#include "Transport/KemSocketAddress.h"

struct KemTransport;
struct KemTransportAddress;
struct KemTransportSocket; // a socket of a transport: begins with a pointer to its socket table

// Transport table entries, in slot order.
typedef KemTransportSocket* (*KemTransportCreateSocketFunc)(KemTransport* transport,
                                                            const KemTransportAddress* localAddress);
typedef bool (*KemTransportCreateSocketPairFunc)(KemTransport* transport, const KemTransportAddress* firstLocal,
                                                 const KemTransportAddress* secondLocal, KemTransportSocket** first,
                                                 KemTransportSocket** second);
typedef void (*KemTransportDestroySocketFunc)(KemTransport* transport, KemTransportSocket* socket);
typedef bool (*KemTransportConstructDefaultAddressFunc)(KemTransport* transport, KemTransportAddress* address);
typedef bool (*KemTransportConstructAddressFromSocketAddressFunc)(KemTransport* transport,
                                                                  KemTransportAddress* address,
                                                                  const KemSocketAddress* socketAddress);
typedef bool (*KemTransportConstructAddressFromStringFunc)(KemTransport* transport, KemTransportAddress* address,
                                                           const char* text, uint32_t length);
typedef bool (*KemTransportCopyAddressPlugInDataFunc)(KemTransport* transport, KemTransportAddress* destination,
                                                      const KemTransportAddress* source, void* sourcePlugInData);
typedef void (*KemTransportDestructAddressPlugInDataFunc)(KemTransport* transport, KemTransportAddress* address,
                                                          void* plugInData);
typedef uint32_t (*KemTransportGetAddressAsStrFunc)(KemTransport* transport, const KemTransportAddress* address,
                                                    char* buffer, uint32_t size);

// The transport table. Null entries take the documented defaults.
struct KemTransportPlugIn
{
    KemTransportCreateSocketFunc createSocket;                                   // 0
    KemTransportCreateSocketPairFunc createSocketPair;                           // 1: null in stream transports
    KemTransportDestroySocketFunc destroySocket;                                 // 2
    KemTransportConstructDefaultAddressFunc constructDefaultAddress;             // 3: null, nothing to add
    KemTransportConstructAddressFromSocketAddressFunc constructFromSocketAddress; // 4: null, copy the address
    KemTransportConstructAddressFromStringFunc constructFromString;             // 5: null, numeric parse
    KemTransportCopyAddressPlugInDataFunc copyPlugInData;                        // 6
    KemTransportDestructAddressPlugInDataFunc destructPlugInData;                // 7
    KemTransportGetAddressAsStrFunc getAddressAsStr;                             // 8: null, numeric form
    const char* name;                                                            // registered name
    uint8_t reliable;
    uint8_t connectionless;
    uint8_t messageOriented;
};

// The head of every transport object.
struct KemTransport
{
    const KemTransportPlugIn* plugIn;
};

// Presence bits.
#define KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS 0x001u
#define KEM_TRANSPORT_ADDRESS_CONNECTION_MODE 0x002u
#define KEM_TRANSPORT_ADDRESS_FOUNDATION 0x004u
#define KEM_TRANSPORT_ADDRESS_PRIORITY 0x008u
#define KEM_TRANSPORT_ADDRESS_TYPE 0x010u
#define KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS 0x020u
#define KEM_TRANSPORT_ADDRESS_PLUGIN_DATA 0x040u
#define KEM_TRANSPORT_ADDRESS_PORT_RANGE_LOW 0x080u
#define KEM_TRANSPORT_ADDRESS_PORT_RANGE_HIGH 0x100u
// The ICE default-candidate mark: a flag without a value, carried by copies.
#define KEM_TRANSPORT_ADDRESS_ICE_DEFAULT 0x200u

// Connection modes of TCP candidates.
enum
{
    KemTransportAddressConnectionModeActive = 1,       // "act"
    KemTransportAddressConnectionModePassive = 2,      // "pass"
    KemTransportAddressConnectionModeSimultaneous = 3  // "so"
};
// Candidate types.
enum
{
    KemTransportAddressTypeHost = 1,            // "host"
    KemTransportAddressTypeServerReflexive = 2, // "srflx"
    KemTransportAddressTypePeerReflexive = 3,   // "prflx"
    KemTransportAddressTypeRelay = 4            // "relay"
};
// States.
enum
{
    KemTransportAddressStateValid = 1,
    KemTransportAddressStatePending = 2,
    KemTransportAddressStateInvalid = 3,
    KemTransportAddressStateDuplicate = 4
};

struct KemTransportAddress
{
    KemTransport* transport;         // not owned
    KemSocketAddress socketAddress;  // 0x001
    int32_t connectionMode;          // 0x002
    KemString foundation;            // 0x004
    uint32_t priority;               // 0x008
    int32_t type;                    // 0x010
    KemSocketAddress relatedAddress; // 0x020
    void* plugInData;                // 0x040, owned by the transport
    int32_t state;                   // always present; 1 by default
    uint16_t portRangeLow;           // 0x080
    uint16_t portRangeHigh;          // 0x100
    uint32_t presence;
};

// ---- Construction (each returns the address, or null after undoing what it built) --------

// Defaults (presence 0x180, ports 0-65535, state 1), then the transport's entry 3.
KemTransportAddress* KemTransportAddressConstructDefault(KemTransportAddress* address, KemTransport* transport);
// Defaults, then entry 4, or a copy of the socket address (bit 0x001) when there is none.
KemTransportAddress* KemTransportAddressConstructFromSocketAddress(KemTransportAddress* address,
                                                                   KemTransport* transport,
                                                                   const KemSocketAddress* socketAddress);
// Defaults, then entry 5, or the text as exactly an address with port (length 0: no
// socket address) when there is none.
KemTransportAddress* KemTransportAddressConstructFromString(KemTransportAddress* address, KemTransport* transport,
                                                            const char* text, uint32_t length);
// Group-by-group copy; plug-in data through entry 6. A failure leaves the destination with
// presence 0 (destructible) and gives null.
KemTransportAddress* KemTransportAddressConstructCopy(KemTransportAddress* destination,
                                                      const KemTransportAddress* source);
// Releases the plug-in data (entry 7) and the foundation.
void KemTransportAddressDestruct(KemTransportAddress* address);

// Replaces the plug-in data (the old one destroyed through entry 7); true.
bool KemTransportAddressSetPlugInData(KemTransportAddress* address, void* data);
// The socket address, or null when bit 0x001 is clear.
KemSocketAddress* KemTransportAddressGetSocketAddress(KemTransportAddress* address);
// Assigns the socket address and sets bit 0x001; true.
bool KemTransportAddressSetSocketAddress(KemTransportAddress* address, const KemSocketAddress* socketAddress);

// Marks the whole port range 0 to 65535 as present: what the IP transports (TCP, UDP) give
// every address they build.
void KemTransportAddressSetFullPortRange(KemTransportAddress* address);
// Address entries shared by the IP transports' tables: a default address, and one from a
// socket address, both with the full port range; always true.
bool KemIpTransportConstructDefaultAddress(KemTransport* transport, KemTransportAddress* address);
bool KemIpTransportConstructAddressFromSocketAddress(KemTransport* transport, KemTransportAddress* address,
                                                     const KemSocketAddress* socketAddress);
// Text of the address: entry 8, else the socket address with port, else "" (0).
uint32_t KemTransportAddressGetAddressAsStr(const KemTransportAddress* address, char* buffer, uint32_t size);
// The transport's registered name, or "" without transport.
const char* KemTransportAddressGetTransportName(const KemTransportAddress* address);

// ---- ICE attribute names (FromName ignores ASCII case) --------------------------------------

const char* KemTransportAddressConnectionModeGetName(int32_t mode);
bool KemTransportAddressConnectionModeFromName(const char* text, int32_t* mode);
const char* KemTransportAddressTypeGetName(int32_t type);
bool KemTransportAddressTypeFromName(const char* text, int32_t* type);
const char* KemTransportAddressStateGetName(int32_t state);

// ---- Vector family -------------------------------------------------------------------------
// Elements are copied with KemTransportAddressConstructCopy and destroyed with
// KemTransportAddressDestruct. Transport addresses have no equality: two vectors are
// equal only when both are empty.
inline KemTransportAddress* KemTransportAddressCopyOp(KemTransportAddress* destination,
                                                      const KemTransportAddress* source)
{
    return KemTransportAddressConstructCopy(destination, source);
}
inline bool KemTransportAddressNeverEqualOp(const KemTransportAddress*, const KemTransportAddress*) { return false; }
typedef KemElementOps<KemTransportAddress, &KemTransportAddressCopyOp, &KemTransportAddressDestruct, nullptr,
                      &KemTransportAddressNeverEqualOp, nullptr>
    KemTransportAddressOps;
KEM_VECTOR_DECLARE(KemTransportAddress, KemTransportAddress, KemTransportAddressOps);

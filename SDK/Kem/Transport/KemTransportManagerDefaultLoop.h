// The transport module's default transports: one socket and timer loop "Socket/Timer loop"
// at the highest thread priority, with a TCP and a UDP transport on its engine, registered
// with the default transport manager under "TCP" and "UDP". The application framework's
// module table starts and stops them (KemTransportDefaultLoopInitialize / Uninitialize);
// the application logic unregisters the default TCP or UDP transport to route that name
// through a transport of its own, and registers it again when it removes its own.
#pragma once

#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "Transport/KemUdpTransport.h"

struct KemTransportDefaultLoop
{
    int32_t state; // 1 when built
    KemSocketTimerLoop loop;
    KemTcpTransport tcp;
    KemUdpTransport udp;
};

// Starts the loop, builds both transports on it and registers them with the default
// manager (which must be running). Any failure undoes the steps done and gives null.
KemTransportDefaultLoop* KemTransportDefaultLoopConstruct(KemAllocator* allocator, KemTransportDefaultLoop* record);
// For a built record: unregisters and destroys both transports and the loop.
void KemTransportDefaultLoopDestruct(KemTransportDefaultLoop* record);

// The process-wide record, and the counted pair that builds it on the default allocator
// (an entry of the application framework's module table).
KemTransportDefaultLoop* KemTransportDefaultLoopGet();
bool KemTransportDefaultLoopInitialize();
void KemTransportDefaultLoopUninitialize();

// (Un)register the process-wide record's TCP or UDP transport with the default manager.
// Register is false when the record is not built or the name is taken.
void KemTransportUnregisterDefaultTcp();
void KemTransportUnregisterDefaultUdp();
bool KemTransportRegisterDefaultTcp();
bool KemTransportRegisterDefaultUdp();

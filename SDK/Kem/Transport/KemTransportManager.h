// KemTransportManager: the process-wide registry that maps a registered transport name
// ("TCP", "UDP", "TLS", "WebProxy", ... or any name a transport was built with) to the
// transport object. Stacks look transports up by the transport parameter of their URIs;
// the application routes all traffic of a name through another transport by unregistering
// the default one and registering its own under the same name. Every function is
// thread-safe; the manager does not own the transports.
#pragma once

#include "Os/KemMutex.h"
#include "Os/KemStringContainers.h"
#include "Transport/KemTransportPlugIn.h"

struct KemTransportManager
{
    KemUnordered_KemString__KemVoidPtr transports; // name -> KemTransport*; nodes and buckets from allocator
    KemMutex lock;
    KemAllocator* allocator;
};

// The process-wide manager; valid between KemTransportManagerInitialize and the matching
// KemTransportManagerUninitialize, null otherwise.
KemTransportManager* KemTransportManagerGetDefault();

// Counted start and stop of the manager module (an entry of the transport module's table):
// the first start registers the log category "KemTransportManager" and builds the default
// manager on the default allocator; false when that fails. The last stop destroys it.
bool KemTransportManagerInitialize();
void KemTransportManagerUninitialize();

// Builds an empty manager on allocator; null when memory runs out or the lock cannot be made.
KemTransportManager* KemTransportManagerConstruct(KemTransportManager* manager, KemAllocator* allocator);
// Forgets every registration (the transports are not touched).
void KemTransportManagerDestruct(KemTransportManager* manager);
KemAllocator* KemTransportManagerGetAllocator(KemTransportManager* manager);

// Registers the transport under its table's name. False, keeping the registration in place,
// when the name is already registered ("Transport %s already registered."), and false when
// memory runs out ("Could not register transport %s").
bool KemTransportManagerRegisterTransport(KemTransportManager* manager, KemTransport* transport);
// Removes the transport's name when it is registered to this very transport; otherwise
// warns and changes nothing.
void KemTransportManagerUnregisterTransport(KemTransportManager* manager, KemTransport* transport);
// The transport registered under name, or null (logged) when there is none.
KemTransport* KemTransportManagerGetTransport(KemTransportManager* manager, const char* name);

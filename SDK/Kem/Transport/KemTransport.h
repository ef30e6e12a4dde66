// KemTransport: start-up of the transport module as a whole. KemTransportInitialize runs
// the module's table once (counted): the utilities and operating-system layers, the log
// categories "KemTransport" and "KemSocketEngine", the socket layer, the interface
// helper, the network-interface manager, the transport manager, the per-flow marking
// service and host resolution; KemTransportUninitialize takes it down in reverse with the
// last user. Call both from the thread that starts and stops the system.
#pragma once

// Counted start and stop of the module. False (nothing left started) when an entry fails.
bool KemTransportInitialize();
void KemTransportUninitialize();

// Start-up and clean-up of the system's socket layer (an entry of the table). False, with
// ERROR "Error initializing Windows Sockets 2", when the layer cannot start.
bool KemTransportWinSockInit();
void KemTransportWinSockUninit();

// Registers "KemTransport" and "KemSocketEngine"; false when either cannot be registered.
bool KemTransportCategoriesInitialize();
// The categories' indexes, registering them on first use when start-up has not done so.
int KemTransportGetLogCategory();
int KemSocketEngineGetLogCategory();

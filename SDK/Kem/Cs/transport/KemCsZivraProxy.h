// KemCsZivraProxy: start-up of the conference-proxy tunnel module (the TCP and UDP tunnel
// transports and their messages). Its table starts the utilities module, the OS layer,
// the transport module and the conference-server utilities (which start the TLS library),
// then registers the log category "KemCsZivraProxy" ("Zivra Proxy Client") that both
// tunnels log under. Start and stop it from the thread that starts the system.
#pragma once

#include <cstdint>

#include "Os/KemString.h"

// Counted start; false (nothing left started) when an entry fails.
bool KemCsZivraProxyInitialize();
// Counted stop; the last call undoes the start in reverse.
void KemCsZivraProxyUninitialize();
// The "KemCsZivraProxy" category, registering it on first use.
int KemCsZivraProxyGetLogCategory();
// Copies an address text into a caller's buffer of size bytes, cut and terminated as
// needed (nothing copied for a null buffer); returns the whole text's length.
uint32_t KemCsZivraProxyCopyText(const KemString* text, char* buffer, uint32_t size);

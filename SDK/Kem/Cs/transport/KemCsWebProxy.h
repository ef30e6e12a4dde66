// KemCsWebProxy: start-up of the web-proxy client module (the CONNECT transport with its
// Basic, NTLM and Negotiate authentication). Starting it starts the layers it stands on
// and registers the log category "KemCsWebProxy" ("Web Proxy Client") that the transport,
// NTLM and Negotiate code log under. Call both from the thread that starts the system.
#pragma once

// Counted start and stop; false (nothing left started) when an entry fails.
bool KemCsWebProxyInitialize();
void KemCsWebProxyUninitialize();
// The category index; -1 until the module was first started.
int KemCsWebProxyGetLogCategory();

// What the stack object and its sessions share inside the module.
#pragma once

#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"

// The stack's socket loop and the TCP transport on it; every attempt stacks its TLS and
// web-proxy transports on this TCP transport.
struct KemWinHttpStackState
{
    KemSocketTimerLoop loop;
    KemTcpTransport tcp;
};

struct KemHttpSessionPlugIn;
// The session table of this stack (tells its sessions from others).
const KemHttpSessionPlugIn* KemWinHttpSessionTable();

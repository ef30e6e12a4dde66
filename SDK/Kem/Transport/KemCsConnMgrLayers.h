// The layered transports the conference-server connection manager stacks over TCP. Each is
// built into the manager when its module is part of the library.
#pragma once

#if __has_include("Transport/KemCsTlsTransport.h")
#include "Transport/KemCsTlsTransport.h"
#include "Transport/KemCsUtils.h"
#define KEM_CS_CONNMGR_HAS_TLS 1
#else
#define KEM_CS_CONNMGR_HAS_TLS 0
#endif

#if __has_include("Transport/KemCsWebProxyTransport.h")
#include "Transport/KemCsWebProxy.h"
#include "Transport/KemCsWebProxyTransport.h"
#define KEM_CS_CONNMGR_HAS_WEB_PROXY 1
#else
#define KEM_CS_CONNMGR_HAS_WEB_PROXY 0
#endif

#if __has_include("Transport/KemCsZivraProxyTcpTransport.h")
#include "Transport/KemCsZivraProxy.h"
#include "Transport/KemCsZivraProxyTcpTransport.h"
#define KEM_CS_CONNMGR_HAS_ZIVRA_PROXY 1
#else
#define KEM_CS_CONNMGR_HAS_ZIVRA_PROXY 0
#endif

// The layered transports the conference-server connection manager stacks over TCP.
#pragma once

#include "Transport/KemCsTlsTransport.h"
#include "Transport/KemCsUtils.h"
#include "Transport/KemCsWebProxy.h"
#include "Transport/KemCsWebProxyTransport.h"
#include "Transport/KemCsZivraProxy.h"
#include "Transport/KemCsZivraProxyTcpTransport.h"

#define KEM_CS_CONNMGR_HAS_TLS 1
#define KEM_CS_CONNMGR_HAS_WEB_PROXY 1
#define KEM_CS_CONNMGR_HAS_ZIVRA_PROXY 1

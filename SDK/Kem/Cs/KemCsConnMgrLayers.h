// The layered transports the conference-server connection manager stacks over TCP.
#pragma once

#include "Cs/KemCsTlsTransport.h"
#include "Cs/KemCsUtils.h"
#include "Cs/KemCsWebProxy.h"
#include "Cs/KemCsWebProxyTransport.h"
#include "Cs/KemCsZivraProxy.h"
#include "Cs/KemCsZivraProxyTcpTransport.h"

#define KEM_CS_CONNMGR_HAS_TLS 1
#define KEM_CS_CONNMGR_HAS_WEB_PROXY 1
#define KEM_CS_CONNMGR_HAS_ZIVRA_PROXY 1

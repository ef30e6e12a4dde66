// The media addresses the logic's own participant uses in tests: the netif memory back end with
// one ordinary interface "eth0" whose only address is 127.0.0.1 (loopback as the one valid
// address, so media stays on this machine).
#pragma once

#include <cstdio>

#include "netif/PlatformNetif.h"

inline bool AppLogicTestUseLoopbackAsEthernet()
{
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifMemoryReset();
    PlatformNetifAddress a{};
    a.family = PLATFORM_NETIF_FAMILY_INET;
    a.bytes[0] = 127, a.bytes[3] = 1;
    a.preferred = 1;
    PlatformNetifAdapter eth{};
    snprintf(eth.name, sizeof(eth.name), "eth0");
    eth.index = 2;
    eth.ifType = PLATFORM_NETIF_IFTYPE_ETHERNET;
    eth.operational = 1;
    eth.addresses.count = 1;
    eth.addresses.addresses = &a;
    return PlatformNetifMemorySetAdapters(&eth, 1);
}

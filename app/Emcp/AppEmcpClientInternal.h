// Shared between the files of the application's EMCP client: the start item the "EMCP" thread
// works from and the helpers of the start.
#pragma once

#include <string>

#include "AppEmcpClient.h"
#include "Os/KemMemory.h"

// The start record as the thread keeps it: copies of what it needs, defaults applied.
struct AppEmcpStartItem
{
    std::string managerAddress;
    uint32_t proxyKind = 0;
    std::string zivraProxyAddress;
    uint16_t zivraProxyPort = 443;
    bool zivraProxyTls = false;
    std::string reverseProxyAddress;
    uint16_t reverseProxyPort = 443;
    bool reverseProxyTls = false;
    std::string webProxyAddress;
    uint16_t webProxyPort = 0;
    std::string webProxyUser;
    std::string webProxyAuth; // "user:password"; wiped with the item
    bool webProxyTls = false;
    std::string caList;
    std::string zmId;
    bool hasZmId = false;
    std::string locationTag;
    bool verify = false;
    bool verifyChainOnly = false;
    bool forceProxy = false;
    std::string scriptUrl;
    std::string destinationUrl;
    uint32_t managerDiscoveryFlags = 0;
    uint32_t proxyDiscoveryFlags = 0;
    std::string managerHost;
    uint32_t preferredPath = 1;
    std::string sysVersion;
    uint32_t heartbeatTimeout = 40;
    uint32_t compatibilityMode = 0;
    std::string externalAddress;
    int32_t precedence = 0;
    AppEmcpFindWebProxyFunc findWebProxy = nullptr;
    void* findWebProxyContext = nullptr;

    ~AppEmcpStartItem()
    {
        if (!webProxyAuth.empty())
            KemMemoryWipe(&webProxyAuth[0], webProxyAuth.size());
    }
};

int AppEmcpClientGetLogCategory();
bool AppEmcpBuildItem(const AppEmcpClientStartInfo* info, AppEmcpStartItem* item);
AppEmcpPathChoice AppEmcpChoosePathOfItem(const AppEmcpStartItem& item);
// The endpoint client's callbacks of this client (tests drive the status table through them).
const KemCsEpClientCallbacks* AppEmcpClientCallbacks();
// The event-0 handler on the "EMCP" thread.
void AppEmcpClientStartOnThread(AppEmcpClient* client, AppEmcpStartItem* item);

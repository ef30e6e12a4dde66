// AppLogicServices: what the configuration and log services need of the application
// logic that sits above them, reached through one table of functions that the logic fills
// at its start (tests fill it with a fake). Every entry may be null; a missing entry, a
// missing table or an empty text means the default.
#pragma once

#include <cstdint>

struct AppLogicServices
{
    void* context;
    // The registry path of the product key (start parameter), e.g. "SOFTWARE\Maker\Product\".
    const char* (*getRegistryPath)(void* context);
    // The log folder, the log file-name prefix and the largest log file in bytes.
    const char* (*getLogFolder)(void* context);
    const char* (*getLogFilePrefix)(void* context);
    uint32_t (*getMaxLogSize)(void* context);
    // The key constants of the protected block (see AppLogicServicesGetCipherConstants);
    // false keeps the defaults.
    bool (*getCipherConstants)(void* context, uint8_t first[8], uint8_t second[8], uint8_t* multiplier);

    // ---- what the portal requests and the sign-in need of the application logic ----
    // The sign-in state word (0 cancelled, 1 idle, 2 to 10 the steps of an attempt).
    int32_t (*getLoginState)(void* context);
    void (*setLoginState)(void* context, int32_t state);
    // The number of the current sign-in attempt: a new sign-in and a sign-out during one both
    // change it, so that a request thread of an older attempt knows it has been given up.
    uint32_t (*getLoginAttempt)(void* context);
    // The link wait: the wait word (0 idle, 1 a thread waits, 2 cancelled) and the semaphore
    // the logic posts when the manager registration changes or a sign-in is cancelled; the
    // wait answers false after timeoutMs.
    int32_t (*getLinkWaitWord)(void* context);
    void (*setLinkWaitWord)(void* context, int32_t word);
    bool (*waitLinkSemaphore)(void* context, uint32_t timeoutMs);
    // The manager registration: 0 stopped, 1 registered, 2 active.
    int32_t (*getRegistrationState)(void* context);
    // Internal events (10 request thread ended, 13 self account, 14 signed in, 15 signed out,
    // 17 portal account, 31); false when the logic could not take it.
    bool (*sendInternalEvent)(void* context, uint32_t event, const void* payload, uint32_t size);
    // Reports an OUT event (public or private) to the logic's owner.
    void (*outEvent)(void* context, uint32_t event, const void* payload, uint32_t size);
    // Sends an IN event to the logic itself (e.g. the private stop of the manager client).
    void (*sendEvent)(void* context, uint32_t event, const void* payload, uint32_t size);
    // Fills the web-proxy question (an AppWpadClient) and the configured proxy (an
    // AppWpadWebProxyInfo) for destination; false when no discovery is needed.
    bool (*collectWebProxyConfiguration)(void* context, const char* destination, void* wpadClient, void* proxyInfo);
    // Texts into the caller's buffer (always terminated).
    void (*getPassword)(void* context, char* buffer, uint32_t size);
    void (*getEndpointId)(void* context, char* buffer, uint32_t size);
    void (*getSessionAccessKey)(void* context, char* buffer, uint32_t size);
    void (*getCacCertificate)(void* context, char* buffer, uint32_t size);
    bool (*isClientStarted)(void* context);
    bool (*isGuestSignedIn)(void* context);
    int32_t (*getLoginType)(void* context);
    int32_t (*getCallState)(void* context);
    int32_t (*getClientType)(void* context);
    void (*setClientType)(void* context, int32_t clientType);
    void (*setPortalIsCac2)(void* context, bool on);
    // The portal-feature lists (user or guest): whether a client feature is enabled, and
    // the list a features answer replaces (numbers and flags, count entries).
    bool (*isPortalFeatureEnabled)(void* context, bool guest, uint32_t feature);
    void (*setPortalFeatures)(void* context, bool guest, uint32_t count, const uint32_t* features,
                              const uint8_t* enabled);
    // Machine information: product name (24), version tag (32), system model (24, false when
    // none) and the operating-system number.
    void (*getProductName)(void* context, char* buffer, uint32_t size);
    void (*getVersionTag)(void* context, char* buffer, uint32_t size);
    bool (*getSystemModel)(void* context, char* buffer, uint32_t size);
    int32_t (*getOsVersion)(void* context);
    // The settings record (an AppConfiguration), or null when there is none.
    void* (*getConfiguration)(void* context);
    // What the portal request types read and store: the current conference identifier, the
    // cached portal prefix (and a new portal-prefix request, made for login type 4 only), the
    // self-account entity identifier, the guest's identifier and user name, the login type,
    // the download-cancel flag, and the my-contacts cache (action 1 add, 2 remove).
    void (*getConferenceId)(void* context, char* buffer, uint32_t size);
    void (*setConferenceId)(void* context, const char* conferenceId);
    void (*getPortalPrefix)(void* context, char* buffer, uint32_t size);
    void (*refreshPortalPrefix)(void* context);
    void (*getSelfEntityId)(void* context, char* buffer, uint32_t size);
    int32_t (*getGuestId)(void* context);
    void (*getGuestUserName)(void* context, char* buffer, uint32_t size);
    void (*setLoginType)(void* context, int32_t loginType);
    bool (*getDownloadCancel)(void* context);
    void (*setDownloadCancel)(void* context, bool cancel);
    void (*manageContactsCache)(void* context, int32_t action, const char* entityId);
    // Whether the guest's portal-feature list is valid (cleared when a guest road fails).
    void (*setGuestFeaturesValid)(void* context, bool valid);
    // The signed-in user's portal address and user name (the portal data cache's searches).
    void (*getPortalAddress)(void* context, char* buffer, uint32_t size);
    void (*getUserName)(void* context, char* buffer, uint32_t size);

    // ---- the loopback helper server ----
    // Its events (sign-in, room link, quit; the payload is valid only during the call, which
    // must not block) and the client state its answers report.
    void (*onHelperEvent)(void* context, int32_t event, const void* payload, uint32_t size);
    bool (*getClientLinkEnabled)(void* context);
    int32_t (*getManagerStatus)(void* context); // 0 inactive, 1 registered, 2 active with the user bound
    bool (*isCallInProgress)(void* context);
    const char* (*getClientVersion)(void* context);

    // ---- the GUI's own requests ----
    // Shows the logging settings window of the file log (nothing without one).
    void (*showLogSettings)(void* context);
};

// The product key used when the start parameters name none.
#define APP_DEFAULT_REGISTRY_PATH "SOFTWARE\\Zivra\\Zivra Desktop\\"

// Installs the table (copied; null removes it). Done before the configuration is built.
void AppLogicServicesSet(const AppLogicServices* services);
// The product key path: the table's text when given and not empty, else the default.
// The text stays valid until the table is next set.
const char* AppLogicServicesGetRegistryPath();
// A copy of the installed table (all null when none is installed).
AppLogicServices AppLogicServicesGet();

// The program constants of the protected block's key: two 8-byte constants and a
// multiplier. They are a setting of the application (entry getCipherConstants of the table)
// whose default keeps the blocks that earlier runs stored readable.
void AppLogicServicesGetCipherConstants(uint8_t first[8], uint8_t second[8], uint8_t* multiplier);

// The helper server's sink: hands a helper event to the table's onHelperEvent (nothing when
// there is none). The last argument is the sink data the server was given (unused here).
void AppLogicOnHelperEvent(int32_t event, const void* payload, uint32_t size, void* logic);
// The state the helper reports, from the table (off, 0, false and "" without one).
bool AppLogicServicesGetClientLinkEnabled();
int32_t AppLogicServicesGetManagerStatus();
bool AppLogicServicesIsCallInProgress();
// Copies the client version text into buffer (size bytes, terminated).
void AppLogicServicesGetClientVersion(char* buffer, uint32_t size);

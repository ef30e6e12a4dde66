// The client API: the process-wide client state, initialise, the start sequence with its
// undo, stop, the small query entries, and the start parameters the logic's services read.
#include "ZivraClient.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>

#include "Cs/confdata/KemCsConfData.h"
#include "Cs/confdata/KemCsConfMsg.h"
#include "Cs/emcp/KemCsEmcp.h"
#include "Cs/emcp/KemCsEpClient.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "Cs/transport/KemCsContactMgr.h"
#include "Cs/transport/KemCsTlsCert.h"
#include "Cs/transport/KemCsTlsTransport.h"
#include "Cs/transport/KemCsWebProxy.h"
#include "Cs/transport/KemCsZivraProxy.h"
#include "Os/KemComGuard.h"
#include "Os/KemCpuInfo.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/KemMutex.h"
#include "Os/KemOs.h"
#include "Os/KemThread.h"
#include "Transport/KemTransport.h"
#include "Transport/KemTransportManagerDefaultLoop.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/CertificateStore/AppCertificateStore.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppFileLogListener.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogDialog.h"
#include "app/Config/AppLogSettings.h"
#include "app/Config/AppLogicServices.h"
#include "app/Config/AppStrings.h"
#include "app/AppLogic/AppLogicAccount.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/DeviceSelection/ZivraClientDeviceSelection.h"
#include "app/Emcp/AppEmcpClient.h"
#include "app/Helper/AppHelperServer.h"
#include "app/Portal/AppZcsoapClient.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/Wpad/AppWpad.h"
#include "app/ZivraClient/ZivraClientInternal.h"
#include "crash/PlatformCrash.h"
#include "netif/PlatformNetif.h"
#include "registry/PlatformRegistry.h"

// Keeps the one client state of the process and moves it through 0 (not initialised), 1
// (initialised), 2 (starting), 3 (started) and 4 (stopping). Initialise goes from 0 to 1, start
// from 0 or 1 to 3, stop from 3 back to 1, and uninitialise from 1 to 0. Start copies its
// parameters, installs the service functions through which the logic reads them, then builds the
// parts one after another; a failed step after the lock is taken goes to Undo, which ends in state
// 0. Events and requests from outside reach the logic only in state 3.
KEM_LOG_CATEGORY(KemAppLogCategory, "KemApp", "Application framework")
KEM_LOG_CATEGORY(AppGuiLogCategory, "AppGui", "Application GUI")
KEM_LOG_CATEGORY(AppGuiUserLogCategory, "AppGuiUser", "Application Gui User Actions")

#define APP_CAT AppLogCategory()

namespace
{

// The compiled-in tag; a "BRANCH_ZC_" tag gives no build tag of its own.
const char kCompiledTag[] = "TAG_ZC_3_5_13_0001 $";
const char kClientTag[] = "$Name: TAG_ZC_3_5_13_0001 $";
// Longer texts are cut to 259 characters and a terminator.
constexpr size_t kTextSize = 260;

// Own copies of the caller's texts, so the start record need not outlive the start call for them.
struct StartTexts
{
    char appDataSubPath[kTextSize];
    char registryKey[kTextSize];
    char productName[kTextSize];
    char productFolder[kTextSize];
    char companyFolder[kTextSize];
    char certificateDirectory[kTextSize];
    char baseCertificateDirectory[kTextSize];
};

struct LogTexts
{
    char levelsAndCategories[1024];
    uint32_t logSize;
    char dataDirectory[kTextSize];
    char filePrefix[kTextSize];
};

// Stands in for a null callback, so start can call s.callback without a test.
void NoCallback(uint32_t, void*, uint32_t, void*) {}

// Everything the entry points, services and request hooks share. The "built" flags say which parts
// exist; code that may run before start or after stop has to test them before touching a part.
struct ClientState
{
    ZivraClientOutEventCallback callback = nullptr;
    void* data = nullptr;
    // The callback pair in force before the last start; stop puts it back.
    ZivraClientOutEventCallback savedCallback = nullptr;
    void* savedData = nullptr;
    // Held by start from state 2 until state 3 or the undo, and by stop for its whole teardown.
    KemMutex controlMutex{};
    KemMutex applicationMutex{};
    // Keeps Uninitialize from destructing mutexes that were never constructed.
    bool mutexesBuilt = false;
    AppLogSettings logSettings{};
    bool logSettingsConstructed = false;
    KemAllocator* allocator = nullptr;
    KemAllocator* testAllocator = nullptr;
    // Holds up to 27 characters. While it is empty, ZivraClientGetBuildTag falls back to the
    // compiled-in tag.
    char buildTag[28] = {};
    StartTexts texts{};
    LogTexts log{};
    // One byte more than the data directory, for the slash that may be added: 259 characters, the
    // slash and the terminator make 261.
    char logFolder[kTextSize + 1] = {};
    uint32_t miniDumpType = 0;
    AppConfiguration configuration{};
    std::atomic<bool> configurationBuilt{false}; // read by the services from any thread
    AppStrings strings{};
    bool stringsBuilt = false;
    AppHelperServer* helper = nullptr;
    AppLogic logic;
    // True between a successful AppLogicConstruct and the destruct. Atomic because services on
    // other threads test it before they use the logic.
    std::atomic<bool> logicBuilt{false};
    bool wpadInitialized = false;
    char endpointId[APP_LOGIC_ENDPOINT_ID_SIZE] = {};
    // Long enough for eight bytes in hex with dashes, which take 23 characters and a terminator.
    char machineAddress[36] = {};
};

// The state is built on first use, and the language makes that happen once even when several
// threads arrive together.
ClientState& S()
{
    static ClientState* state = new ClientState(); // never destroyed: threads may still read it at exit
    return *state;
}

// Copies at most size - 1 bytes of text and terminates (size > 0).
void CopyText(char* out, size_t size, const char* text)
{
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

// Null and empty input both take the fallback, and a text too long for the buffer is cut and
// terminated.
void Bounded(char* out, size_t size, const char* in, const char* fallback)
{
    const char* text = in && *in ? in : fallback;
    snprintf(out, size, "%s", text ? text : "");
}

// Takes the callback as an argument, so Initialize can report to the one it was given. The message
// lives on this stack frame, so the callback must copy what it wants to keep.
void Report(ZivraClientOutEventCallback callback, void* data, uint32_t type, uint32_t detail)
{
    AppLogicUserMessage message;
    memset(&message, 0, sizeof(message));
    message.messageType = type;
    message.detail = detail;
    if (callback)
        callback(APP_LOGIC_OUT_USER_MESSAGE, &message, sizeof(message), data);
}

void ReportS(uint32_t type, uint32_t detail)
{
    Report(S().callback, S().data, type, detail);
}

// The ten categories, in this order.
struct CategoryRow
{
    const char* name;
    const char* description;
};
const CategoryRow kCategories[] = {
    {"KemApp", "Application framework"},
    {"AppEmcpClient", "XML-based protocol with Server"},
    {"App", "Main Application"},
    {"AppEvents", "Application events"},
    {"AppStats", "Media, network and performance statistics"},
    {"AppGui", "Application GUI"},
    {"ClientPlugins", "Client plugins logs"},
    {"AppGuiUser", "Application Gui User Actions"},
    {"AppWebProxy", "ZivraClient WebProxy"},
    {"KemCsZivraProxy", "Zivra Proxy Client"},
};

// The application's initialisation table: the transports and protocol clients it uses.
const KemInitTableEntry kInitTable[] = {
    {KemTransportInitialize, KemTransportUninitialize},
    {KemTransportDefaultLoopInitialize, KemTransportDefaultLoopUninitialize}, // TCP and UDP

    {KemCsTlsTransportInitialize, KemCsTlsTransportUninitialize},
    {KemCsWebProxyInitialize, KemCsWebProxyUninitialize},
    {KemCsZivraProxyInitialize, KemCsZivraProxyUninitialize},
    {KemCsConnMgrInitialize, KemCsConnMgrUninitialize},
    {KemCsContactMgrInitialize, KemCsContactMgrUninitialize},
    {KemCsEmcpInitialize, KemCsEmcpUninitialize},
    {KemCsEpClientInitialize, KemCsEpClientUninitialize},
    {AppEmcpClientInitialize, AppEmcpClientUninitialize},
    {AppZcsoapClientInitialize, AppZcsoapClientUninitialize},
    {KemCsConfDataInitialize, KemCsConfDataUninitialize},
    {KemCsConfMsgInitialize, KemCsConfMsgUninitialize},
};
// Stops the build when a pair is added or dropped without this count being changed too.
static_assert(sizeof(kInitTable) / sizeof(kInitTable[0]) == 13, "thirteen module pairs");
constexpr size_t kInitTableSize = sizeof(kInitTable) / sizeof(kInitTable[0]);

// Brings up the OS layer, log categories, mutexes, log settings and module table in that order.
// Each fatal failure takes down what came before it, so the caller has nothing to undo after a
// false result.
bool Initialize(const char* levels, const char* prefix, const char* folder, uint32_t logSize,
                ZivraClientOutEventCallback callback, void* data)
{
    ClientState& s = S();
    // The audio layer reads ZIVRA_AUDIO_FRAMEWORK as the environment gives it (empty: the
    // sound server; "DirectSound": ALSA).
    setenv("ZIVRA_COM_MODE", "any", 1);
    // Failures this early go to stderr, since the log settings are only constructed further down.
    if (!KemOsInitialize())
    {
        fprintf(stderr, "Initialize(): KemOsInitialize() returned error!\n");
        Report(callback, data, 5, 6);
        return false;
    }
    // Needs a matching KemComLeave, made in the failure paths below and in Uninitialize.
    KemComEnter(0);
    for (const CategoryRow& row : kCategories)
    {
        // The names have to be registered before the level string is applied below, because a
        // selection that names an unknown category is refused.
        if (KemLogRegisterCategory(row.name, row.description) < 0)
        {
            fprintf(stderr, "Initialize(): KemLogRegisterCategory() returned error for category %s!\n", row.name);
            // A failure on "KemApp" is reported as 6 with detail 7, on any other category as 7
            // with detail 9.
            bool first = strcmp(row.name, "KemApp") == 0;
            Report(callback, data, first ? 6 : 7, first ? 7 : 9);
            KemComLeave();
            KemOsUninitialize();
            return false;
        }
    }
    KemMutexConstruct(&s.controlMutex);
    KemMutexConstruct(&s.applicationMutex);
    s.mutexesBuilt = true;

    KemAllocator* allocator = KemAllocatorGetDefault();
    s.logSettingsConstructed =
        AppLogSettingsConstruct(&s.logSettings, false, folder, prefix, (int32_t)logSize, allocator) != nullptr;
    // Not fatal: the user is told and the client runs without these log settings. That is why
    // later uses test the flag first.
    if (!s.logSettingsConstructed)
    {
        fprintf(stderr, "Initialize(): AppLogSettingsConstruct() returned error!\n");
        Report(callback, data, 3, 0);
    }
    else
        AppLogDialogInstall(allocator); // the window is built when first asked for
    if (!KemInitTableInitialize(kInitTable, kInitTableSize))
    {
        KEM_LOG_ERROR(APP_CAT, "KemInitTableInitialize() returned error!\n");
        Report(callback, data, 9, 12);
        // Takes down only what this function built itself; unlike Uninitialize, this path does not
        // call KemInitTableUninitialize.
        KemMutexDestruct(&s.applicationMutex);
        KemMutexDestruct(&s.controlMutex);
        s.mutexesBuilt = false;
        if (s.logSettingsConstructed)
        {
            AppLogDialogUninstall();
            AppLogSettingsDestruct(&s.logSettings);
        }
        s.logSettingsConstructed = false;
        KemComLeave();
        KemOsUninitialize();
        return false;
    }
    if (s.logSettingsConstructed)
    {
        // Listeners 0 and 1 get the same selection. A string that is refused is only noted on
        // stderr and does not fail the initialisation.
        if (!AppLogSettingsSetLevelsAndCategories(&s.logSettings, 0, levels))
            fprintf(stderr, "Initialize(): bad log level/category string!\n");
        if (!AppLogSettingsSetLevelsAndCategories(&s.logSettings, 1, levels))
            fprintf(stderr, "Initialize(): bad log level/category string!\n");
    }
    const char* framework = getenv("ZIVRA_AUDIO_FRAMEWORK");
    if (framework && strcmp(framework, "DirectSound") == 0)
        KEM_LOG_INFO(APP_CAT, "ZIVRA_AUDIO_FRAMEWORK is DirectSound: using ALSA as audio framework");
    else
        KEM_LOG_INFO(APP_CAT, "Using the sound server as audio framework");
    // Set last, so it is non-null only after everything above has succeeded.
    s.allocator = allocator;
    return true;
}

// The reverse of Initialize for a client that is no longer running. The control mutex must be
// unlocked before this call, because it is destructed here. The modules go down before the log
// settings, so the log settings still exist while they shut down.
void Uninitialize()
{
    ClientState& s = S();
    s.allocator = nullptr;
    if (s.mutexesBuilt)
    {
        KemMutexDestruct(&s.applicationMutex);
        KemMutexDestruct(&s.controlMutex);
        s.mutexesBuilt = false;
    }
    KemInitTableUninitialize(kInitTable, kInitTableSize);
    if (s.logSettingsConstructed)
    {
        AppLogDialogUninstall();
        AppLogSettingsDestruct(&s.logSettings);
    }
    s.logSettingsConstructed = false;
    KemComLeave();
    KemOsUninitialize();
}

void FillLogTexts(const ZivraClientLogSettings* settings)
{
    ClientState& s = S();
    Bounded(s.log.levelsAndCategories, sizeof(s.log.levelsAndCategories),
            settings ? settings->levelsAndCategories : nullptr, APP_LOG_DEFAULT_SELECTION);
    // A log size of 0 counts as not given and becomes 50000000, as it does when there is no
    // settings record.
    s.log.logSize = settings && settings->logSize ? settings->logSize : 50000000u;
    Bounded(s.log.dataDirectory, sizeof(s.log.dataDirectory), settings ? settings->dataDirectory : nullptr, "./");
    Bounded(s.log.filePrefix, sizeof(s.log.filePrefix), settings ? settings->filePrefix : nullptr, "ZivraDesktop_");
    // Adds the final slash if it is missing: "/tmp/logs" becomes "/tmp/logs/", while "./" stays as
    // it is. File names can then be appended directly.
    size_t n = strlen(s.log.dataDirectory);
    snprintf(s.logFolder, sizeof(s.logFolder), "%s%s", s.log.dataDirectory,
             n && s.log.dataDirectory[n - 1] != '/' ? "/" : "");
}

// Works without a start record, in which case every text takes its default. The folder defaults
// keep their backslashes; RelativeFolder converts two of them during start.
void FillStartTexts(const ZivraClientStartParams* p)
{
    StartTexts& t = S().texts;
    Bounded(t.appDataSubPath, kTextSize, p ? p->appDataSubPath : nullptr, "\\Zivra\\Zivra Desktop\\");
    Bounded(t.registryKey, kTextSize, p ? p->registryKey : nullptr, APP_DEFAULT_REGISTRY_PATH);
    Bounded(t.productName, kTextSize, p ? p->productName : nullptr, "ZivraDesktop");
    Bounded(t.productFolder, kTextSize, p ? p->productFolder : nullptr, "\\Zivra Desktop\\");
    Bounded(t.companyFolder, kTextSize, p ? p->companyFolder : nullptr, "\\Zivra");
    Bounded(t.certificateDirectory, kTextSize, p ? p->certificateDirectory : nullptr, "");
    Bounded(t.baseCertificateDirectory, kTextSize, p ? p->baseCertificateDirectory : nullptr, "");
}

// A tag from the start record wins; otherwise the compiled-in one is used.
void FillBuildTag(const ZivraClientStartParams* p)
{
    char* tag = S().buildTag;
    if (p && p->buildTag && *p->buildTag)
    {
        snprintf(tag, sizeof(S().buildTag), "%s", p->buildTag);
        return;
    }
    if (strncmp(kCompiledTag, "BRANCH_ZC_", 10) == 0)
    {
        tag[0] = '\0';
        return;
    }
    snprintf(tag, sizeof(S().buildTag), "%s", kCompiledTag);
    size_t n = strlen(tag);
    // Strips the keyword's tail: "TAG_ZC_3_5_13_0001 $" loses the '$', then the space, and 18
    // characters remain.
    while (n && (tag[n - 1] == ' ' || tag[n - 1] == '$'))
        tag[--n] = '\0';
}

// ---- the logic's services: start parameters, log folder, machine information, state ----
const char* ServiceRegistryPath(void*)
{
    // The pointer leads into the state itself, which is never freed, but the next start rewrites
    // the text behind it. The same holds for the two services that follow.
    return S().texts.registryKey;
}
const char* ServiceLogFolder(void*)
{
    return S().logFolder;
}
const char* ServiceLogPrefix(void*)
{
    return S().log.filePrefix;
}
uint32_t ServiceMaxLogSize(void*)
{
    return S().log.logSize;
}
bool ServiceIsStarted(void*)
{
    return AppLogicGetClientState() == 3;
}
// Writes at most 24 bytes with the terminator: a buffer of 64 gets up to 23 characters, one of 10
// up to 9. Size 0 is left alone, since CopyText computes size - 1.
void ServiceProductName(void*, char* buffer, uint32_t size)
{
    if (size)
        CopyText(buffer, size < 24 ? size : 24, S().texts.productName);
}
void ServiceVersionTag(void*, char* buffer, uint32_t size)
{
    if (size)
        snprintf(buffer, size < 32 ? size : 32, "%s", ZivraClientGetBuildTag());
}
bool ServiceSystemModel(void*, char* buffer, uint32_t size)
{
    return ZivraClientMachineInformationGetSystsemModel(buffer, size);
}
int32_t ServiceOsVersion(void*)
{
    return (int32_t)ZivraClientMachineInformationGetOsVersion();
}
// Null until the configuration has been read and again after it is destructed, so callers must
// expect null.
void* ServiceConfiguration(void*)
{
    return S().configurationBuilt ? &S().configuration : nullptr;
}
// Without a logic the answer is 0. The relaxed load gives just the number and says nothing about
// other data written at the same time.
int32_t ServiceCallState(void*)
{
    return S().logicBuilt ? S().logic.callState.load(std::memory_order_relaxed) : 0;
}
// Without a logic the answer is 1, not 0 as for the call state.
int32_t ServiceLoginState(void*)
{
    return S().logicBuilt ? S().logic.loginState.load(std::memory_order_relaxed) : 1;
}
// A state set while no logic exists is dropped, not kept for later.
void ServiceSetLoginState(void*, int32_t state)
{
    if (S().logicBuilt)
        S().logic.loginState.store(state, std::memory_order_relaxed);
}
bool ServiceInternalEvent(void*, uint32_t event, const void* payload, uint32_t size)
{
    return S().logicBuilt && AppLogicPostInternalEvent(event, payload, size, &S().logic);
}
void ServiceOutEvent(void*, uint32_t event, const void* payload, uint32_t size)
{
    if (S().logicBuilt)
        AppLogicSendOutEvent(&S().logic, event, payload, size);
}
// Tests only that the logic exists, not for state 3 and not the payload size as
// ZivraClientSendEvent does. Services can therefore send events while the client is still starting
// or stopping.
void ServiceSendEvent(void*, uint32_t event, const void* payload, uint32_t size)
{
    if (S().logicBuilt)
        AppLogicOnGuiEvent(event, payload, size, &S().logic);
}
void ServiceHelperEvent(void*, int32_t event, const void* payload, uint32_t size)
{
    if (S().logicBuilt)
        AppLogicPostHelperEvent(event, payload, size, &S().logic);
}
void ServiceEndpointId(void*, char* buffer, uint32_t size)
{
    if (size)
        snprintf(buffer, size, "%s", S().endpointId);
}
const char* ServiceClientVersion(void*)
{
    return ZivraClientGetBuildTag();
}
void ServiceShowLogSettings(void*)
{
    if (S().logSettingsConstructed)
        AppLogSettingsShowDialog(&S().logSettings, 1);
}

// Start calls this before Initialize, so the functions are in place when the modules come up. Many
// of the parts they read do not exist yet at that point, hence their tests of the "built" flags.
void InstallServices()
{
    AppLogicServices services{};
    services.getRegistryPath = ServiceRegistryPath;
    services.getLogFolder = ServiceLogFolder;
    services.getLogFilePrefix = ServiceLogPrefix;
    services.getMaxLogSize = ServiceMaxLogSize;
    services.isClientStarted = ServiceIsStarted;
    services.getProductName = ServiceProductName;
    services.getVersionTag = ServiceVersionTag;
    services.getSystemModel = ServiceSystemModel;
    services.getOsVersion = ServiceOsVersion;
    services.getConfiguration = ServiceConfiguration;
    services.getCallState = ServiceCallState;
    services.getLoginState = ServiceLoginState;
    services.setLoginState = ServiceSetLoginState;
    services.sendInternalEvent = ServiceInternalEvent;
    services.outEvent = ServiceOutEvent;
    services.sendEvent = ServiceSendEvent;
    services.onHelperEvent = ServiceHelperEvent;
    services.getEndpointId = ServiceEndpointId;
    services.getClientVersion = ServiceClientVersion;
    services.showLogSettings = ServiceShowLogSettings;
    // The account part adds its own entries to the record, so this has to come before the record
    // is set. Only the address of the logic is passed; it is constructed later.
    AppLogicAccountFillServices(&services, &S().logic);
    AppLogicServicesSet(&services);
}

// ---- start steps ----
struct Built
{
    // Each flag is set once its step has succeeded, and Undo takes down only the parts whose flag
    // is set. The crash flag carries the installer's own result.
    bool strings = false;
    bool crash = false;
    bool configuration = false;
    bool logic = false;
    bool wpad = false;
};

// A manager address the user did not ask to keep (no automatic log-in) is not kept past the
// client's run.
void ForgetServerAddressUnlessAutoLogIn()
{
    ClientState& s = S();
    // The configuration must still exist, so stop and Undo call this before they destruct it.
    if (s.configurationBuilt && !AppConfigurationGetAutoLogIn(&s.configuration))
        AppConfigurationSetServerAddress(&s.configuration, "");
}

// Call it with the control mutex held and the logic not running: it destructs the logic but does
// not stop it. Afterwards the state is 0, even if the client had been initialised separately
// before start, so the next start initialises again.
void Undo(const Built& built)
{
    ClientState& s = S();
    if (built.logic)
        ForgetServerAddressUnlessAutoLogIn();
    if (built.logic)
    {
        AppLogicDestruct(&s.logic);
        s.logicBuilt = false;
    }
    if (built.wpad)
        AppWpadUninitialize();
    if (built.configuration)
    {
        AppConfigurationDestruct(&s.configuration);
        s.configurationBuilt = false;
    }
    if (built.crash)
        PlatformCrashUninstall();
    if (built.strings)
    {
        AppStringsDestruct(&s.strings);
        s.stringsBuilt = false;
    }
    AppLogicSleep(100 * KEM_TIME_NS_PER_MS);
    // Unlocked first, because Uninitialize destructs this mutex.
    KemMutexUnlock(&s.controlMutex);
    Uninitialize();
    AppLogicSetClientState(0);
}

void PlatformInit()
{
    // A negative nice value raises the priority, which Linux normally allows only with extra
    // privilege. A refusal is therefore logged and the start goes on.
    if (setpriority(PRIO_PROCESS, 0, -5) != 0)
        KEM_LOG_WARNING(APP_CAT, "SetPriorityClass() returned error!");
}

// The registry's log selection. The library's modules register their categories when they
// first start, so a selection naming one of them is refused this early: the caller gives it a
// second try (later) once those modules run. False when a listener refused it.
bool SetLogLevelsAndCategoriesFromConfig(bool secondTry)
{
    ClientState& s = S();
    char levels[1024];
    AppConfigurationGetLogLevelsAndCategories(&s.configuration, levels, sizeof(levels));
    // An empty selection means there is nothing to change and counts as taken, so no second try
    // follows.
    if (!levels[0])
        return true;
    if (!secondTry)
        KEM_LOG_WARNING(APP_CAT, "log levels and categories set in registry, will be changed to %s!", levels);
    // With no log settings a second try could not do better, so this also counts as taken.
    if (!s.logSettingsConstructed)
        return true;
    bool taken = true;
    // Both listeners are tried even if the first refuses. A refusal is logged as an error only on
    // the second try, since the first one may simply have come too early.
    for (uint32_t listener = 0; listener < 2; ++listener)
        if (!AppLogSettingsSetLevelsAndCategories(&s.logSettings, listener, levels))
        {
            taken = false;
            if (secondTry)
                KEM_LOG_ERROR(APP_CAT, "bad log level/category string!");
        }
    return taken;
}

// What the requests need of the library: the log listeners and the string tables.
bool RequestSetLogLevels(void*, uint32_t listener, const char* text)
{
    ClientState& s = S();
    return s.logSettingsConstructed && AppLogSettingsSetLevelsAndCategories(&s.logSettings, listener, text);
}

uint32_t RequestGetLogCategories(void*, char* buffer, uint32_t size)
{
    ClientState& s = S();
    // Returns 0, with the buffer untouched, when there is no file listener to read from.
    if (!s.logSettingsConstructed || !s.logSettings.hasFile)
        return 0;
    return (uint32_t)KemLogListenerGetConfig(&s.logSettings.file.file.base, buffer, size);
}

bool RequestSwitchLanguage(void*, uint32_t language)
{
    return AppStringsSetCurrentLanguage(&S().strings, language);
}

bool RequestApplyAudioSetting(void*, bool echoCancellation, bool gainControl)
{
    OnGuiSetAudioSetting(&S().logic, echoCancellation, gainControl);
    return true;
}

// The logic's own entry of a device by name: its identifier and whether it is disabled.
// Linux back ends offer no system voice processing, so the flag stays 0.
bool RequestFindLocalDevice(void*, uint32_t kind, const char* name, char* id, uint32_t idSize,
                            uint8_t* voiceProcessing, bool* excluded)
{
    // One cache per thread, refilled on every call. The search runs on a copy, so a device change
    // during the loop cannot disturb it, and the record stays off the stack.
    static thread_local AppLogicDeviceCache cache;
    AppLogicDevicesCopyCache(&S().logic, kind, &cache);
    for (uint32_t i = 0; i < cache.count && i < APP_DEVICE_MAX; ++i)
    {
        // The first entry with this name wins, so of two devices with equal names the later one is
        // not found.
        if (strncmp(cache.names[i], name, APP_DEVICE_NAME_SIZE) != 0)
            continue;
        if (id && idSize)
        {
            // strncpy() writes no terminator when the identifier fills the buffer, so the last
            // byte is set by hand. Any output pointer may be null and is then skipped.
            strncpy(id, cache.ids[i], idSize - 1);
            id[idSize - 1] = 0;
        }
        if (voiceProcessing)
            *voiceProcessing = 0;
        if (excluded)
            *excluded = cache.disabled[i] != 0;
        return true;
    }
    return false;
}

// A manager-connection field of the configuration changed: idle, the manager connection is
// reset (it connects anew with the new fields); in a call only its choice of path is reset, so
// the change takes effect on the next connection.
void RequestRestartManagerConnection(void*)
{
    LogicResetEmcp(&S().logic);
}

void RequestResetManagerPathChoice(void*)
{
    AppLogicAccount& a = S().logic.account;
    // Both fields change under the account's lock, so code that takes this lock never sees one
    // reset and the other not.
    KemMutexGuard hold(&a.lock);
    a.connectionPath = 0;
    a.connectionPathChosen = 0;
}

// A device of the configuration record chosen by its index in the device selection's list:
// through the devices' own selection, which also hands it to the media framework.
bool RequestSelectDevice(void*, uint32_t kind, uint32_t index)
{
    return AppLogicDevicesSelectByIndex(&S().logic, kind, (int32_t)index, 1, 2) == 0;
}

// Start calls this between constructing and starting the logic, so the hooks are there before the
// logic runs.
void InstallRequestHooks()
{
    AppLogicRequestHooks hooks{};
    hooks.setLogLevels = RequestSetLogLevels;
    hooks.getLogCategories = RequestGetLogCategories;
    hooks.switchLanguage = RequestSwitchLanguage;
    hooks.applyAudioSetting = RequestApplyAudioSetting;
    hooks.findLocalDevice = RequestFindLocalDevice;
    hooks.selectDevice = RequestSelectDevice;
    hooks.restartManagerConnection = RequestRestartManagerConnection;
    hooks.resetManagerPathChoice = RequestResetManagerPathChoice;
    AppLogicSetRequestHooks(&S().logic, &hooks);
}

// A folder text of the start record ("\\Zivra\\Zivra Desktop\\") as the relative folder the
// local services take ("Zivra/Zivra Desktop/").
std::string RelativeFolder(const char* text)
{
    std::string folder(text ? text : "");
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    // "\\Zivra" has become "/Zivra" here; the leading slash goes and a final one is added, giving
    // "Zivra/". A text of slashes only gives an empty string, which start passes on as a null
    // folder.
    size_t first = folder.find_first_not_of('/');
    folder = first == std::string::npos ? std::string() : folder.substr(first);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Leading dashes and letter case do not count, so "AudioOnly", "-audioonly" and "--AUDIOONLY" all
// match. The rest must match as a whole.
bool WordMatches(const char* argument, const char* word)
{
    while (*argument == '-')
        ++argument;
    return strcasecmp(argument, word) == 0;
}

void ReadCommandLine(const ZivraClientStartParams* p)
{
    ClientState& s = S();
    bool audioOnly = false, logWindow = false;
    // argv must end with a null pointer; a null argv is read as no arguments.
    for (const char* const* a = p->argv; a && *a; ++a)
    {
        audioOnly = audioOnly || WordMatches(*a, "AudioOnly");
        logWindow = logWindow || WordMatches(*a, "novideo") || WordMatches(*a, "LogWindow");
    }
    // Both settings are written on every start with a start record, so a word left out this time
    // switches off what an earlier run switched on.
    AppConfigurationSetAudioOnly(&s.configuration, audioOnly);
    AppConfigurationSetLogWindow(&s.configuration, logWindow);
}

} // namespace

// ---- internal accessors ----
int32_t ZivraClientGetState()
{
    return AppLogicGetClientState();
}

// Takes effect at the next start, where it replaces the default allocator for the parts built
// there. Initialize still uses the default one.
void ZivraClientSetAllocatorForTesting(KemAllocator* allocator)
{
    S().testAllocator = allocator;
}

bool ZivraClientHasHelperServer()
{
    return S().helper != nullptr;
}

// Never null, even when no logic is constructed, so the pointer says nothing about whether the
// logic may be used; the client state does.
AppLogic* ZivraClientGetLogic()
{
    return &S().logic;
}

const char* ZivraClientGetLogFolder()
{
    return S().logFolder;
}

// Before the first start fills the tag, this returns the compiled-in text with its trailing " $"
// still on it.
const char* ZivraClientGetBuildTag()
{
    return S().buildTag[0] ? S().buildTag : kCompiledTag;
}

// Hashes the machine identifier with HMAC-SHA-256 under a key that contains the user number, and
// writes the first 16 bytes as 32 hex digits. The same user on the same machine gets the same
// result each time, and another user gets a different one. An identifier is written even when the
// file can't be read; false then tells the caller that it rests on the user number alone.
bool ZivraClientMakeEndpointId(const char* root, uint32_t userId, char* out, size_t size)
{
    std::string path = std::string(root ? root : "") + "/etc/machine-id";
    char machineId[128] = {};
    bool read = false;
    if (FILE* f = fopen(path.c_str(), "r"))
    {
        read = fgets(machineId, sizeof(machineId), f) != nullptr;
        fclose(f);
    }
    size_t n = strlen(machineId);
    // Trimmed so that a file with a final newline and one without give the same identifier.
    while (n && (machineId[n - 1] == '\n' || machineId[n - 1] == '\r' || machineId[n - 1] == ' '))
        machineId[--n] = '\0';
    char key[64];
    // The fixed part has 32 characters and the number at most 10, so the key fits in its 64 bytes.
    int keyLength = snprintf(key, sizeof(key), "ZivraClient endpoint identifier/%u", userId);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    HMAC(EVP_sha256(), key, keyLength, reinterpret_cast<const unsigned char*>(machineId), n, digest, &digestLength);
    static const char kHex[] = "0123456789abcdef";
    size_t i = 0;
    // Writes whole pairs and keeps room for the terminator. Size 33 takes all 16 bytes; size 10
    // stops after four pairs and ends the text at out[8].
    for (; i < 16 && 2 * i + 2 < size; ++i)
    {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    if (size)
        out[2 * i < size ? 2 * i : size - 1] = '\0';
    return read && n > 0;
}

// Writes the hardware address of the first usable adapter in hex with dashes. The text stays empty
// when the list can't be read or no adapter qualifies.
void ZivraClientMakeMachineAddress(char* out, size_t size)
{
    if (!size)
        return;
    out[0] = '\0';
    PlatformNetifAdapterList list{};
    if (!PlatformNetifGetAdapters(&list))
        return;
    for (uint32_t a = 0; a < list.count; ++a)
    {
        const PlatformNetifAdapter& adapter = list.adapters[a];
        if (adapter.ifType == PLATFORM_NETIF_IFTYPE_LOOPBACK || adapter.physicalLength == 0)
            continue;
        uint32_t length = adapter.physicalLength > 8 ? 8 : adapter.physicalLength;
        bool nonZero = false;
        for (uint32_t b = 0; b < length; ++b)
            nonZero = nonZero || adapter.physical[b] != 0;
        // An address of zeros only identifies nothing, so the search moves on to the next adapter.
        if (!nonZero)
            continue;
        size_t at = 0;
        // A step adds at most three characters, so at + 3 < size leaves room for the terminator.
        // Six bytes make 2 + 5 * 3 = 17 characters.
        for (uint32_t b = 0; b < length && at + 3 < size; ++b)
            at += (size_t)snprintf(out + at, size - at, b ? "-%02X" : "%02X", adapter.physical[b]);
        // Leaves the loop rather than the function, so the adapter list is still freed.
        break;
    }
    PlatformNetifFreeAdapters(&list);
}

// ---- entry points ----
extern "C" {

// An optional early step, since start initialises by itself from state 0. It refuses any state but
// 0, so a second call returns false and leaves the first callback in place.
bool ZivraClientInitialize(ZivraClientOutEventCallback callback, ZivraVoidPtr data,
                           const ZivraClientLogSettings* logSettings)
{
    ClientState& s = S();
    if (AppLogicGetClientState() != 0)
        return false;
    s.callback = callback ? callback : &NoCallback;
    s.data = data;
    FillLogTexts(logSettings);
    if (!Initialize(s.log.levelsAndCategories, s.log.filePrefix, s.log.dataDirectory, s.log.logSize, s.callback,
                    s.data))
        return false;
    AppLogicSetClientState(1);
    return true;
}

// Builds the client in numbered steps and returns true once it runs, or at once if it is running
// already. From step 7 on a fatal failure is logged, reported to the callback and undone; only
// failure code 2 of the helper server goes unreported. Lesser failures are logged and the start
// goes on.
bool ZivraClientStart(ZivraClientOutEventCallback callback, ZivraVoidPtr data, const ZivraClientLogSettings* logSettings,
                      uint32_t guiWindow, const ZivraClientRect* videoRect, const char* stringDirectory,
                      const ZivraClientStartParams* startParams, bool roomSystem)
{
    ClientState& s = S();
    int32_t state = AppLogicGetClientState();
    if (state == 3)
    {
        KEM_LOG_INFO(APP_CAT, "ZivraClient is already running");
        return true;
    }
    if (s.logicBuilt && s.logic.started.load(std::memory_order_relaxed))
    {
        KEM_LOG_ERROR(APP_CAT, "ZivraClient logic is already initialized. Can not be reinitialized");
        return true;
    }
    // This leaves states 2 and 4, a start or a stop in progress, which are refused.
    if (state != 0 && state != 1)
    {
        KEM_LOG_WARNING(APP_CAT, "ZivraClient cannot be started as it is not in initialized state (%d)", state);
        return false;
    }
    // 2
    s.savedCallback = s.callback;
    s.savedData = s.data;
    s.callback = callback ? callback : &NoCallback;
    s.data = data;
    fprintf(stderr, "SetEventCallback(): eventCb = %p data = %p\n", (void*)callback, data);
    // 3, 4
    FillLogTexts(logSettings);
    // The texts are filled before the services are installed and the modules initialised, because
    // the services hand these texts out.
    FillStartTexts(startParams);
    FillBuildTag(startParams);
    InstallServices();
    // 5
    if (state == 0)
    {
        // Nothing needs undoing on failure: Initialize has cleaned up after itself and the state
        // is still 0.
        if (!Initialize(s.log.levelsAndCategories, s.log.filePrefix, s.log.dataDirectory, s.log.logSize, s.callback,
                        s.data))
        {
            fprintf(stderr, "ZivraClientStart(): Initialize() returned error!\n");
            return false;
        }
        AppLogicSetClientState(1);
    }
    KemAllocator* allocator = s.testAllocator ? s.testAllocator : s.allocator;
    // 6
    KemMutexLock(&s.controlMutex);
    // The control mutex is held from here on, so every way out has to go through Undo or reach the
    // unlock in step 19.
    AppLogicSetClientState(2);
    KEM_LOG_INFO(APP_CAT, "Build tag is %s", ZivraClientGetBuildTag());
    KEM_LOG_INFO(APP_CAT, "ZivraClient tag is %s", kClientTag);
    Built built;
    // 7
    AppStringsDescription description{};
    description.folder = stringDirectory;
    if (!AppStringsConstruct(&s.strings, &description, allocator))
    {
        KEM_LOG_FATAL(APP_CAT, "AppStringsConstruct() returned error!");
        fprintf(stderr, "ZivraClientStart(): AppStringsConstruct() returned error!\n");
        // Reported before Undo, while the callback and the library are still in place.
        ReportS(14, 24);
        Undo(built);
        return false;
    }
    s.stringsBuilt = built.strings = true;
    // 8
    if (!KemCpuHasSse2())
    {
        KEM_LOG_FATAL(APP_CAT, "KemProcessorHasSse2() returned FALSE!");
        fprintf(stderr, "ZivraClientStart(): KemProcessorHasSse2() returned FALSE!\n");
        ReportS(15, 26);
        Undo(built);
        return false;
    }
    // 9: the crash handler's settings are completed once the configuration is read.
    PlatformInit();
    // Installed with dump type 0 before the configuration is read, so that a crash while reading
    // it is already covered.
    PlatformCrashSettings crash{s.logFolder, s.texts.productName, ZivraClientGetBuildTag(), 0};
    built.crash = PlatformCrashInstall(&crash);
    // 10
    const std::string company = RelativeFolder(s.texts.companyFolder);
    const std::string product = RelativeFolder(s.texts.appDataSubPath);
    AppCertificateStoreSetFolders(company.empty() ? nullptr : company.c_str(),
                                  product.empty() ? nullptr : product.c_str());
    AppHelperServerSetFolders(s.texts.companyFolder, s.texts.appDataSubPath);
    // The settings live in the user's configuration folder, one file per product key.
    if (!PlatformRegistryUseFile(s.texts.registryKey))
        KEM_LOG_WARNING(APP_CAT, "no configuration folder: settings are kept in memory only");
    // Comes after the choice of the settings file, since the settings it holds are kept there.
    if (!AppConfigurationConstruct(&s.configuration, s.log.dataDirectory, allocator))
    {
        KEM_LOG_FATAL(APP_CAT, "AppConfigurationConstruct() returned error!");
        ReportS(9, 12);
        Undo(built);
        return false;
    }
    s.configurationBuilt = built.configuration = true;
    // 11
    s.miniDumpType = AppConfigurationGetMiniDumpType(&s.configuration);
    // Only dump types 1 and 2 lead to a second installation; with any other value the first one
    // stays as it was.
    if (built.crash && (s.miniDumpType == 1 || s.miniDumpType == 2))
    {
        crash.dumpType = s.miniDumpType;
        built.crash = PlatformCrashInstall(&crash);
    }
    // A refused language is worth a warning only if any languages were loaded at all.
    if (!AppStringsSetCurrentLanguage(&s.strings, AppConfigurationGetCurrentLanguage(&s.configuration)) &&
        s.strings.languageCount)
        KEM_LOG_WARNING(APP_CAT, "Could not set language!");
    // Remembered for later: a refused selection is tried again near the end, when more modules
    // have registered their categories.
    const bool logSelectionTaken = SetLogLevelsAndCategoriesFromConfig(false);
    if (!AppCertificateStoreInitialize(s.log.dataDirectory, s.texts.certificateDirectory,
                                       s.texts.baseCertificateDirectory))
        KEM_LOG_WARNING(APP_CAT, "AppCertificateStoreInitialize() returned error!");
    // 12
    AppLogicRect rect{};
    if (!videoRect)
        KEM_LOG_DEBUG(APP_CAT, "will pass NULL for videoRect");
    else
    {
        KEM_LOG_DEBUG(APP_CAT, "videoRect: x = %d y = %d w = %u h = %u", videoRect->x, videoRect->y, videoRect->width,
                      videoRect->height);
        // Turns position and size into edges: x 100 and width 640 give a right edge of 740. The
        // sum is made in 64 bits because x is signed and the width is not.
        rect = {videoRect->x, videoRect->y, (int32_t)(videoRect->x + (int64_t)videoRect->width),
                (int32_t)(videoRect->y + (int64_t)videoRect->height)};
    }
    // 13
    s.logic.roomSystem = roomSystem;
    // The room system flag is set before this call, so it is already in place while the logic is
    // being constructed.
    if (!AppLogicConstruct(&s.logic, s.callback, s.data, guiWindow, videoRect ? &rect : nullptr, allocator))
    {
        KEM_LOG_FATAL(APP_CAT, "AppLogicConstruct() returned error!");
        ReportS(10, 14);
        Undo(built);
        return false;
    }
    // From here on the services reach the logic instead of returning their defaults.
    s.logicBuilt = built.logic = true;
    InstallRequestHooks();
    // 14
    AppWpadInitialize();
    s.wpadInitialized = built.wpad = true;
    // 15
    if (!ZivraClientMakeEndpointId("", (uint32_t)getuid(), s.endpointId, sizeof(s.endpointId)))
        KEM_LOG_WARNING(APP_CAT, "machine identifier not readable; end point ID made from the user alone");
    ZivraClientMakeMachineAddress(s.machineAddress, sizeof(s.machineAddress));
    KEM_LOG_INFO(APP_CAT, "Determined end point ID (%s)", s.endpointId);
    // 16
    if (!AppLogicStart(&s.logic, s.endpointId))
    {
        KEM_LOG_FATAL(APP_CAT, "AppLogicStart() returned error!");
        ReportS(11, 15);
        Undo(built);
        return false;
    }
    // The manager and ZCAP clients of the sign-in.
    if (!AppLogicAccountStart(&s.logic, &s.configuration,
                              KemSocketTimerLoopGetTimerService(&KemTransportDefaultLoopGet()->loop)))
    {
        KEM_LOG_FATAL(APP_CAT, "AppLogicAccountStart() returned error!");
        ReportS(11, 15);
        // The logic is already running at this point and Undo only destructs it, so it has to be
        // stopped first. The helper server's failures below do the same.
        AppLogicStop(&s.logic);
        Undo(built);
        return false;
    }
    // The call's join, leave and re-post timers run on the transports' shared timer service.
    AppLogicCallSetTimerManager(&s.logic, KemSocketTimerLoopGetTimerService(&KemTransportDefaultLoopGet()->loop));
    ZivraClientSoapInitializeListOfThreads(&s.logic);
    // 17
    if (startParams && startParams->helperPort)
    {
        AppHelperServerStartRecord record{};
        CopyText(record.endpointId, sizeof(record.endpointId), s.endpointId);
        CopyText(record.macAddress, sizeof(record.macAddress), s.machineAddress);
        record.port = (uint16_t)startParams->helperPort;
        record.configuration = &s.configuration;
        s.helper = new (std::nothrow) AppHelperServer();
        // The allocation returns null instead of throwing, so both failures take the same path;
        // deleting a null pointer does nothing.
        if (!s.helper ||
            !AppHelperServerConstruct(s.helper, &record, &AppLogicOnHelperEvent, &s.logic, allocator))
        {
            KEM_LOG_FATAL(APP_CAT, "AppHelperServerConstruct() returned error!");
            ReportS(12, 16);
            delete s.helper;
            s.helper = nullptr;
            AppLogicStop(&s.logic);
            Undo(built);
            return false;
        }
        if (!roomSystem && !GenerateSessionId())
            KEM_LOG_WARNING(APP_CAT, "failed to generate unique session ID");
        int32_t failure = 0;
        if (!AppHelperServerStart(s.helper, &failure))
        {
            KEM_LOG_FATAL(APP_CAT, "AppHelperServerStart() returned error!");
            // Code 2 is the one failure that is logged but not reported to the user.
            if (failure != 2)
                ReportS(13, 17);
            AppHelperServerDestruct(s.helper);
            delete s.helper;
            s.helper = nullptr;
            AppLogicStop(&s.logic);
            Undo(built);
            return false;
        }
        // The client runs, but a page's sign-in may go to whoever holds the other address:
        // the user is told, not only the log.
        if (AppHelperServerPortHeldElsewhere(s.helper))
            ReportS(ZIVRA_CLIENT_USER_MESSAGE_TYPE_HELPER_PORT_HELD, record.port);
    }
    // The devices: the managers attached, the selection's lists brought in line with them and
    // lists stored in the older format converted.
    if (!AppLogicDevicesStart(&s.logic, &s.configuration))
        KEM_LOG_ERROR(APP_CAT, "AppLogicDevicesStart() returned error!");
    AppLogicValidateDeviceList(&s.logic);
    // Sharing: the screen manager and the screen list; the shared-memory export only when the
    // configuration asks for it (off by default).
    AppLogicShareStart(&s.logic, true, AppConfigurationGetVideoSharedMemory(&s.configuration));
    if (!logSelectionTaken)
        SetLogLevelsAndCategoriesFromConfig(true);
    // 18
    KEM_LOG_INFO(APP_CAT, "Client started");
    if (startParams)
        ReadCommandLine(startParams);
    // 19
    AppLogicSetClientState(3);
    // Released before the sign-in and the callback, so a callback that calls ZivraClientStop does
    // not find the lock held. The state is already 3, so events sent from that callback are
    // accepted.
    KemMutexUnlock(&s.controlMutex);
    // 20
    AppLogicInitiateAutoLogin(&s.logic);
    ReportUserCredentialToConnectToPortal(&s.logic);
    s.callback(APP_LOGIC_OUT_LOGIC_STARTED, nullptr, 0, s.data);
    KEM_LOG_INFO(APP_CAT, "Client start Completed");
    return true;
}

// Takes the client down to state 1, in which it can be started again without a new initialisation.
// Returns true when the client is not running, as there is nothing to stop.
bool ZivraClientStop(void)
{
    ClientState& s = S();
    if (AppLogicGetClientState() != 3)
        return true;
    KemMutexLock(&s.controlMutex);
    // Leaving state 3 comes first, so new events and requests are refused while the parts go down.
    AppLogicSetClientState(4);
    KEM_LOG_INFO(APP_CAT, "Stopping client - started");
    // Done while the configuration still exists; it is destructed further down.
    ForgetServerAddressUnlessAutoLogIn();
    if (!AppLogicStop(&s.logic))
    {
        KEM_LOG_ERROR(APP_CAT, "AppLogicStop() returned error!");
        KemMutexUnlock(&s.controlMutex);
        return false;
    }
    AppLogicShareStop(&s.logic);
    AppLogicDevicesStop(&s.logic);
    // The helper server holds pointers to the logic and the configuration, so it has to be gone
    // before either of them is destructed.
    if (s.helper)
    {
        AppHelperServerStop(s.helper);
        AppHelperServerDestruct(s.helper);
        delete s.helper;
        s.helper = nullptr;
    }
    AppLogicDestruct(&s.logic);
    s.logicBuilt = false;
    if (s.wpadInitialized)
        AppWpadUninitialize();
    s.wpadInitialized = false;
    AppConfigurationDestruct(&s.configuration);
    s.configurationBuilt = false;
    PlatformCrashUninstall();
    AppStringsDestruct(&s.strings);
    s.stringsBuilt = false;
    // Messages go back to the callback that was in force before start, not to the one start was
    // given.
    s.callback = s.savedCallback;
    s.data = s.savedData;
    KEM_LOG_INFO(APP_CAT, "Stopping client - completed");
    AppLogicSetClientState(1);
    KemMutexUnlock(&s.controlMutex);
    return true;
}

void ZivraClientUninitialize(void)
{
    ClientState& s = S();
    // State 1 runs the full teardown and state 0 only clears the pointers. In states 2, 3 and 4
    // nothing happens, so a running client must be stopped first.
    if (AppLogicGetClientState() == 1)
        Uninitialize();
    else if (AppLogicGetClientState() != 0)
        return;
    s.callback = nullptr;
    s.data = nullptr;
    AppLogicServicesSet(nullptr);
    AppLogicSetClientState(0);
}

// The way in for outside events, used by the plug-in host too. False means the client is not
// started or the size does not suit the event; true means only that the event was handed to the
// logic.
bool ZivraClientSendEvent(uint32_t event, const void* param, uint32_t size)
{
    if (AppLogicGetClientState() != 3)
        return false;
    if (!AppLogicCheckInEventSize(event, param, size))
        return false;
    AppLogicOnGuiEvent(event, param, size, &S().logic);
    return true;
}

// Returns 1 when the client is not started; otherwise the result is the logic's own.
uint32_t ZivraClientSendRequest(uint32_t request, void* param, uint32_t size)
{
    if (AppLogicGetClientState() != 3)
        return 1;
    return AppLogicOnGuiRequest(request, param, size, &S().logic);
}

bool ZivraClientIsStarted(void)
{
    return AppLogicGetClientState() == 3;
}

void ZivraClientLogGuiUser(int level, const char* file, int line, const char* function, const char* text)
{
    KemLog(level, AppGuiUserLogCategory(), file, line, function, "%s", text ? text : "");
}

void ZivraClientLogGui(int level, const char* file, int line, const char* function, const char* text)
{
    KemLog(level, AppGuiLogCategory(), file, line, function, "%s", text ? text : "");
}

// Lets a caller find out whether a message would be logged before it builds the text.
bool ZivraClientIsLogGuiOn(int level)
{
    return KemLogIsEnabled(level, AppGuiLogCategory());
}

void ZivraClientGetClientTag(char* buffer, uint32_t length)
{
    if (!buffer || !length)
        return;
    // Writes at most 32 bytes. The tag has 27 characters, so the whole text and its terminator
    // take a buffer of 28.
    uint32_t limit = length < 32 ? length : 32;
    strncpy(buffer, kClientTag, limit);
    if (strlen(kClientTag) < limit)
        buffer[strlen(kClientTag)] = '\0';
}

// No size is passed, so the buffer must have 32 bytes.
void ZivraClientGetVersionTag(char* buffer)
{
    if (buffer)
        snprintf(buffer, 32, "%s", ZivraClientGetBuildTag());
}

// The buffer must have 24 bytes, which leaves 23 characters for the name. Before the first start
// no name has been stored, and the default is given.
void ZivraClientGetProductName(char* buffer)
{
    if (buffer)
        CopyText(buffer, 24, S().texts.productName[0] ? S().texts.productName : "ZivraDesktop");
}

bool ZivraClientGetLogObfuscation(void)
{
    return KemLogGetObfuscationMode() == 1;
}

bool ZivraClientSetLogObfuscation(int mode)
{
    // Refused in state 0, before the library has been initialised. Any mode other than 1 is stored
    // as 0.
    if (AppLogicGetClientState() == 0)
        return false;
    KemLogSetObfuscationMode(mode == 1 ? 1 : 0);
    return true;
}

void ZivraClientSetLogFileCount(uint32_t count)
{
    AppFileLogListenerSetMaxFiles(count);
}

// Another name for ZivraClientSetLogFileCount; both set the same limit.
void ZivraClientSetMaxLogFiles(uint32_t count)
{
    ZivraClientSetLogFileCount(count);
}

void ZivraClientDeviceSelectionSetFlags(int first, int second)
{
    // Any value other than zero becomes 1, so the device selection sees only 0 or 1.
    const int values[2] = {first ? 1 : 0, second ? 1 : 0};
    DeviceSelectionSetRecommendedDevicePolicy(values);
}

} // extern "C"

/*
 * Starts one thread for each portal request and cleans up after it. The caller's thread allocates
 * a request with its operation record, fills it and starts the thread, which picks a service and
 * credential, decides on a web proxy, builds a client and hands over to ZivraClientSoapRunType. At
 * its end the thread posts an event, and ZivraClientSoapRequestEnded must then release it from
 * another thread. The proxy decision, the saved password and the lists of running and unreaped
 * requests are shared between threads, behind atomics or locks. Shutdown waits for the running
 * list to empty and then releases what no event took.
 */
#include "app/PortalRequest/ZivraClientSoapInterface.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "app/CertificateStore/AppCertificateStore.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "app/Portal/AppZcsoapConferenceOperations.h"
#include "app/Portal/AppZcsoapOperations.h"
#include "app/PortalRequest/ZivraClientSoapGuest.h"
#include "app/PortalRequest/ZivraClientSoapInterfaceInternal.h"
#include "app/PortalRequest/ZivraClientSoapSignIn.h"
#include "app/Wpad/AppWpad.h"

namespace
{

// Shared by every request thread: atomics and a guarded password, so no read is torn and no
// two requests share a sequence number.
std::atomic<int32_t> g_webProxyUse{0};
std::atomic<uint32_t> g_requestCounter{0};
std::mutex g_passwordLock;
char g_savedPassword[257];

std::mutex g_threadsLock;
// The requests whose threads are made and not yet ended: counted from before the thread starts,
// so a shutdown never misses a thread that is slow to run (a request made by another request's
// thread just before that one ends).
std::vector<const void*> g_threads;
// Requests whose end event could not be posted (the logic was stopping): joined and released
// by the shutdown wait instead of the event thread.
std::vector<ZivraClientSoapRequest> g_unreaped;

// The factor turns milliseconds into nanoseconds. The cast stands before the multiplication
// because 5000 ms would already give 5,000,000,000, more than 32 bits hold.
void RealSleep(uint32_t ms) { KemThreadSleep((KemTime)ms * 1000000); }
std::atomic<void (*)(uint32_t)> g_sleep{&RealSleep};


void RegisterThread(const void* id)
{
    std::lock_guard<std::mutex> hold(g_threadsLock);
    g_threads.push_back(id);
}

// Removes the first entry with this address; an unknown one changes nothing. The caller must not
// hold g_threadsLock, which is not recursive.
void UnregisterThread(const void* id)
{
    std::lock_guard<std::mutex> hold(g_threadsLock);
    for (size_t i = 0; i < g_threads.size(); ++i)
        if (g_threads[i] == id)
        {
            g_threads.erase(g_threads.begin() + (long)i);
            break;
        }
}

bool TypeIn(int32_t type, std::initializer_list<int32_t> list)
{
    for (int32_t t : list)
        if (t == type)
            return true;
    return false;
}

bool InRange(int32_t type, int32_t low, int32_t high) { return type >= low && type <= high; }

// What the request runs with: service path, credential, user name and class.
struct Choice
{
    char servicePath[64];
    char credential[257];
    char userName[257];
    int32_t requestClass; // 1 user, 2 guest
    bool ruleA;
    bool refusedForGuest;
};

// Tests the rows from top to bottom and returns at the first match, so their order matters: the
// types that either side may use reach the guest row when a guest is signed in. Whatever a row
// leaves unset stays empty from the clearing below.
void ChooseService(const ZivraClientSoapRequest* request, const AppLogicServices& s, Choice* c)
{
    const int32_t type = request->requestType;
    const bool guestSignedIn = s.isGuestSignedIn && s.isGuestSignedIn(s.context);
    const int32_t loginType = s.getLoginType ? s.getLoginType(s.context) : 0;
    memset(c, 0, sizeof(*c));
    c->requestClass = 1;
    ZivraClientSoapCopy(c->userName, sizeof(c->userName), request->userName);
    const bool userRow = TypeIn(type, {5, 6, 9, 10, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28, 30, 32,
                                       40, 41, 42, 56, 58, 59, 73});
    const bool versionedRow = TypeIn(type, {24, 29, 31, 33, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 74, 75, 76, 77,
                                            78, 79, 80, 82, 83, 84, 85}) ||
                              InRange(type, 35, 38) || InRange(type, 61, 70);
    // These three go to the versioned user service for a user and to the guest service for a
    // signed-in guest.
    const bool either = TypeIn(type, {54, 71, 72});
    if (userRow || versionedRow || (either && !guestSignedIn))
    {
        if (userRow)
            ZivraClientSoapCopy(c->servicePath, sizeof(c->servicePath),
                 type == 10 && loginType == AppZcsoapLoginTypeCac ? "ZivraPortalCACService" : "ZivraPortalUserService");
        else
            ZivraClientSoapCopy(c->servicePath, sizeof(c->servicePath), "v1_1/ZivraPortalUserService");
        c->ruleA = true;
        c->refusedForGuest = true;
        // Signing out uses the token and name stored in its own record, so it does not depend on
        // what the configuration holds by now.
        if (type == ZivraClientSoapLogout)
        {
            auto* op = static_cast<const ZivraClientSoapLogoutOperation*>(request->operationRecord);
            ZivraClientSoapCopy(c->credential, sizeof(c->credential), op->authToken);
            ZivraClientSoapCopy(c->userName, sizeof(c->userName), op->userName);
        }
        else
        {
            void* config = s.getConfiguration ? s.getConfiguration(s.context) : nullptr;
            if (config)
                AppConfigurationGetAuthToken(static_cast<AppConfiguration*>(config), c->credential,
                                             sizeof(c->credential));
            // A token goes with the endpoint id as user name. Without a token the request's own
            // user name stays, to be paired with the saved password below.
            if (c->credential[0] && s.getEndpointId)
                s.getEndpointId(s.context, c->userName, sizeof(c->userName));
        }
        if (!c->credential[0])
            ZivraClientSoapGetSavedPassword(c->credential, sizeof(c->credential));
        return;
    }
    if (either || TypeIn(type, {11, 55, 57, 60}))
    {
        ZivraClientSoapCopy(c->servicePath, sizeof(c->servicePath), "ZivraPortalGuestService");
        c->requestClass = 2;
        return;
    }
    if (type == 81)
    {
        ZivraClientSoapCopy(c->servicePath, sizeof(c->servicePath), "ZivraPortalGeneralService");
        return;
    }
    if (type == 1)
    {
        ZivraClientSoapCopy(c->servicePath, sizeof(c->servicePath), "ZivraClientVersionService");
        if (s.getPassword)
            s.getPassword(s.context, c->credential, sizeof(c->credential));
        c->refusedForGuest = true;
        return;
    }
    if (type == ZivraClientSoapLogIn)
    {
        ZivraClientSoapCopy(c->servicePath, sizeof(c->servicePath),
             loginType == AppZcsoapLoginTypeCac ? "ZivraPortalCACService" : "ZivraPortalUserService");
        ZivraClientSoapCopy(c->credential, sizeof(c->credential), request->credential);
        return;
    }
    ZivraClientSoapCopy(c->servicePath, sizeof(c->servicePath),
         type == 53 && loginType == AppZcsoapLoginTypeCac ? "ZivraPortalCACService" : "ZivraDesktopService");
    if (s.getSessionAccessKey)
        s.getSessionAccessKey(s.context, c->credential, sizeof(c->credential));
}

// Decides direct or web proxy for destination; fills proxy (empty when direct) and, for a
// guest request, the guest's own proxy flag.
void DecideWebProxy(const ZivraClientSoapRequest* request, const AppLogicServices& s, int32_t requestClass,
                    const char* destination, AppWpadWebProxyInfo* proxy, int32_t* guestProxy)
{
    // Both results start as direct: an empty proxy, and 2 for the guest flag, where 1 means
    // through the proxy.
    memset(proxy, 0, sizeof(*proxy));
    *guestProxy = 2;
    const int32_t type = request->requestType;
    // One choice for the whole session: 0 until decided or after a reset, 1 through the proxy, 2
    // direct. Requests of class 1 write it here; a guest request writes its own flag instead, so
    // it does not change a user's route.
    const int32_t state = g_webProxyUse.load();
    const bool user = requestClass == 1;
    if (!destination[0])
    {
        // Nothing to decide for: this request goes direct, and the session's choice stays (it
        // was set to direct here, so every later request of a user behind a proxy went past it).
        KEM_LOG_DEBUG(AppLogCategory(), "No destination for request %d: no web proxy, the usage state kept (%d)", type,
                      state);
        return;
    }
    // The search is skipped once a user's requests are known to go direct. With state 2 an
    // ordinary type 13 of class 1 returns here, while a sign-in or a guest request goes on and
    // decides anew. State 1 goes on as well, because the proxy's address is not kept and has to be
    // found again.
    if (!(state == 0 || state == 1 || type == ZivraClientSoapLogIn || !user))
    {
        KEM_LOG_DEBUG(AppLogCategory(), "WebProxy is not required for %s. UsingWebproxy = %d Request = %d Feature Type = %d",
                      destination, state, type, requestClass);
        return;
    }
    KEM_LOG_DEBUG(AppLogCategory(), "WebProxy might be required for %s", destination);
    AppWpadClient wpad;
    memset(&wpad, 0, sizeof(wpad));
    if (!s.collectWebProxyConfiguration || !s.collectWebProxyConfiguration(s.context, destination, &wpad, proxy))
    {
        if (user)
            g_webProxyUse = 2;
        memset(proxy, 0, sizeof(*proxy));
        KEM_LOG_INFO(AppLogCategory(),
                     "WebProxy is not required for destination %s. UsingWebproxy = %d Request = %d Feature Type = %d",
                     destination, g_webProxyUse.load(), type, requestClass);
        return;
    }
    KEM_LOG_DEBUG(AppLogCategory(), "Starting to Discover WebProxy for %s", destination);
    if (!AppWpadGetWebProxy(&wpad, proxy, APP_WPAD_MODE_NORMAL))
    {
        if (user)
            g_webProxyUse = 2;
        // A failed search may have left partial values, which ConfigureClient would pass on as a
        // proxy.
        memset(proxy, 0, sizeof(*proxy));
        KEM_LOG_INFO(AppLogCategory(),
                     "WebProxy is not required for destination %s. UsingWebproxy = %d Request = %d Feature Type = %d",
                     destination, g_webProxyUse.load(), type, requestClass);
        return;
    }
    KEM_LOG_DEBUG(AppLogCategory(), "Discover WebProxy for %s success", destination);
    const bool useProxy = proxy->accessMethod == APP_WPAD_ACCESS_PROXY;
    if (user)
        g_webProxyUse = useProxy ? 1 : 2;
    else
        *guestProxy = useProxy ? 1 : 2;
    const char* kind = user ? "user" : "guest";
    if (useProxy)
        KEM_LOG_INFO(AppLogCategory(), "Using WebProxy %s:%s for destination %s and %s request %d", proxy->proxyAddress,
                     proxy->proxyPort, destination, kind, type);
    else
    {
        memset(proxy, 0, sizeof(*proxy));
        KEM_LOG_INFO(AppLogCategory(), "WebProxy is not required for destination %s and %s request %d", destination,
                     kind, type);
    }
}

// destination: the portal address the request goes to.
void ConfigureClient(AppZcsoapClient* client, const ZivraClientSoapRequest* request, const AppLogicServices& s,
                     const Choice& c, const AppWpadWebProxyInfo& proxy, const char* destination)
{
    uint8_t verifyPeer = 1;
    void* config = s.getConfiguration ? s.getConfiguration(s.context) : nullptr;
    if (config)
    {
        auto* record = static_cast<AppConfiguration*>(config);
        // The certificate goes unchecked only for the one account the user accepted that for:
        // any other user or portal is verified as usual.
        char exception[385 + 128 + 2];
        // A returned length of 515 or more means that the account did not fit the buffer. A
        // cut-off name is not compared, so the certificate is checked.
        if (AppConfigurationGetAccountWithoutCertificate(record, exception, sizeof(exception)) < sizeof(exception) &&
            AppConfigurationAccountWithoutCertificateNames(exception, request->userName, destination))
            verifyPeer = 0;
        // The namespace hosts the portal's schema expects, as configured.
        char portalHost[257], desktopHost[257];
        AppConfigurationGetPortalNamespaceHost(record, portalHost, sizeof(portalHost));
        AppConfigurationGetDesktopNamespaceHost(record, desktopHost, sizeof(desktopHost));
        AppZcsoapClientSetNamespaceHosts(portalHost[0] ? portalHost : nullptr, desktopHost[0] ? desktopHost : nullptr);
    }
    AppZcsoapClientConstruct(client, KemAllocatorGetDefault(), request->portalAddress, c.servicePath, c.userName,
                             c.credential, proxy.proxyAddress, proxy.proxyPort, proxy.userName, proxy.password,
                             verifyPeer);
    AppZcsoapClientSetCertificate(client, AppCertificateStoreFilePath);
    AppZcsoapClientSetNamespaceVersion(client, "");
    AppZcsoapClientSetPortalVersion(client, "");
    const bool guestList =
        c.requestClass == 2 || (s.isGuestSignedIn && s.isGuestSignedIn(s.context) && c.requestClass != 1);
    const bool level2 = s.isPortalFeatureEnabled && s.isPortalFeatureEnabled(s.context, guestList, 11);
    AppZcsoapClientSetRequestLevel(client, level2 ? 2 : 1);
    AppZcsoapClientSetEndpointDetailsSupported(
        client, s.isPortalFeatureEnabled && s.isPortalFeatureEnabled(s.context, guestList, 12) ? 1 : 0);
}

// Refusals come first, before a proxy search or a client is started. Then destination, certificate
// exception, proxy and client are settled in that order, because the later ones read what the
// earlier ones settled.
void RunRequest(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client)
{
    Choice c;
    ChooseService(request, s, &c);
    const int32_t type = request->requestType;
    if (c.ruleA && (!c.credential[0] || !c.userName[0]))
    {
        KEM_LOG_ERROR(AppLogCategory(), "Invalid authentication credentials. SOAP request %d is rejected", type);
        ZivraClientSoapReportRefusal(request, s);
        return;
    }
    if (c.refusedForGuest && s.isGuestSignedIn && s.isGuestSignedIn(s.context))
    {
        KEM_LOG_ERROR(AppLogCategory(), "Rejecting SOAP request %d received when Guest is loggedin", type);
        ZivraClientSoapReportRefusal(request, s);
        return;
    }
    char destination[385];
    ZivraClientSoapCopy(destination, sizeof(destination), request->portalAddress);
    // The record of a sign-in may name another portal than the request does; the proxy and
    // certificate decisions have to be made for that one.
    if (type == ZivraClientSoapLogIn)
    {
        auto* op = static_cast<const AppZcsoapLogInOperation*>(request->operationRecord);
        if (op->portalAddress[0])
            ZivraClientSoapCopy(destination, sizeof(destination), op->portalAddress);
    }
    else if (type == 60)
    {
        // The guest version is asked where its record says.
        auto* op = static_cast<const AppZcsoapClientVersionRecord*>(request->operationRecord);
        if (op->portalAddress[0])
            ZivraClientSoapCopyField(destination, op->portalAddress);
    }
    else if (type == ZivraClientSoapGuestLogIn)
    {
        // A guest's link names its portal in its record: the proxy is the one for that portal
        // (for an empty destination the join went direct, past a proxy it needed).
        auto* op = static_cast<const ZivraClientSoapGuestLogInOperation*>(request->operationRecord);
        if (op->portalAddress[0])
            ZivraClientSoapCopyField(destination, op->portalAddress);
    }
    // Has to run before ConfigureClient, which reads the same exception to decide on certificate
    // checking. A failure is logged and the sign-in goes on.
    if (type == ZivraClientSoapLogIn && s.getConfiguration)
    {
        // An exception kept for another account ends at this sign-in.
        if (void* config = s.getConfiguration(s.context))
            if (!AppConfigurationCheckAccountWithoutCertificate(static_cast<AppConfiguration*>(config),
                                                                request->userName, destination))
                KEM_LOG_ERROR(AppLogCategory(), "AppConfigurationSetverifyCertPortalAcct() returned error!");
    }
    AppWpadWebProxyInfo proxy;
    int32_t guestProxy = 2;
    DecideWebProxy(request, s, c.requestClass, destination, &proxy, &guestProxy);
    ConfigureClient(client, request, s, c, proxy, destination);
    // Holds the proxy's user name and password, so it is cleared once the client is configured.
    KemMemoryWipe(&proxy, sizeof(proxy));
    const ZivraClientSoapFrame frame = {c.requestClass, guestProxy};
    const uint32_t outcome = ZivraClientSoapRunType(request, s, client, frame);
    // Only a real 401 answer of the portal means the token is no longer accepted; a
    // transport or TLS failure never signs the user out.
    if (outcome == 401 && type != ZivraClientSoapLogIn && type != ZivraClientSoapLogout &&
        !strstr(c.servicePath, "ZivraPortalGuestService") && !(s.isGuestSignedIn && s.isGuestSignedIn(s.context)))
        ZivraClientSoapPostSignedOut(s, 3);
    // Comes last because the test above still reads servicePath.
    KemMemoryWipe(&c, sizeof(c));
}

// Owns request until its end. The thread object and the operation record are not freed here: this
// code still runs on that thread, so both pass to ZivraClientSoapRequestEnded, with the end event
// or through g_unreaped.
int32_t ZcSoapRequestThreadEntry(KemThread*, void* argument)
{
    auto* request = static_cast<ZivraClientSoapRequest*>(argument);
    const AppLogicServices s = AppLogicServicesGet();
    KemAllocator* allocator = KemAllocatorGetDefault();
    auto* client = static_cast<AppZcsoapClient*>(KemAllocatorAllocate(allocator, sizeof(AppZcsoapClient)));
    // Without a client no request is sent, but the end event below still goes out, or the thread
    // and record would stay unreleased.
    if (client)
    {
        memset(client, 0, sizeof(*client));
        RunRequest(request, s, client);
        AppZcsoapClientWipe(client);
        KemAllocatorDeallocate(allocator, client, sizeof(AppZcsoapClient));
    }
    else
        KEM_LOG_ERROR(AppLogCategory(), "KemAllocatorAllocate() returned error!");
    // The request is freed below, so the receiver has to work from the bytes handed over and not
    // keep this address.
    bool posted = s.sendInternalEvent &&
                  s.sendInternalEvent(s.context, APP_INTERNALEVENT_ZCSOAPTHREADEND, request, sizeof(*request));
    if (!posted)
    {
        KEM_LOG_ERROR(AppLogCategory(), "AppLogicSendEventSoapDestructThread() returned error!");
        // Stored as a copy, pointers included, which hands the thread and record to the shutdown.
        // The lock ends with this block; UnregisterThread takes the same lock and would block on
        // it otherwise.
        std::lock_guard<std::mutex> hold(g_threadsLock);
        g_unreaped.push_back(*request);
    }
    // Comes after the push above: a shutdown that finds no running thread can then rely on
    // g_unreaped being complete.
    UnregisterThread(request);
    KemMemoryWipe(request->credential, sizeof(request->credential));
    KemAllocatorDeallocate(allocator, request, sizeof(*request));
    return 0;
}

} // namespace

// A callback given with the request takes the report; otherwise it goes to the general event hook,
// and with neither it is dropped.
void ZivraClientSoapReport(const ZivraClientSoapRequest* request, const AppLogicServices& s, const void* payload,
                           uint32_t size)
{
    if (request->callback)
        request->callback(request->logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, payload, size);
    else if (s.outEvent)
        s.outEvent(s.context, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, payload, size);
}

void ZivraClientSoapSleep(uint32_t ms) { g_sleep.load()(ms); }

void ZivraClientSoapPostSignedOut(const AppLogicServices& s, int32_t reason)
{
    if (s.sendInternalEvent)
        s.sendInternalEvent(s.context, APP_INTERNALEVENT_USER_SIGNED_OUT, &reason, sizeof(reason));
}

// True means refuse. The listed types need call state 6; without a getCallState hook the state
// counts as 0, so they are refused, while the other types pass in any state.
bool IsPortalInterfaceInvalidInCurrentState(int32_t type, void* logic)
{
    (void)logic;
    if (!(TypeIn(type, {33, 52, 71}) || InRange(type, 35, 38) || InRange(type, 64, 68) || InRange(type, 76, 80)))
        return false;
    const AppLogicServices s = AppLogicServicesGet();
    const int32_t state = s.getCallState ? s.getCallState(s.context) : 0;
    if (state == 6)
        return false;
    KEM_LOG_WARNING(AppLogCategory(), "Soap request %d is allowed only in connected state. Current state is %d", type,
                    state);
    return true;
}

// True means that a thread was started, not that the portal answered; the result comes later
// through the callback or the event hook. On false nothing stays allocated.
bool ZivraClientSoapInterfaceMakeSoapRequest(void* logic, const ZivraClientPrivateSoapInEvent* input,
                                             const char* portalAddress, const char* userName, const char* credential,
                                             ZivraClientSoapCallback callback)
{
    if (!input || IsPortalInterfaceInvalidInCurrentState(input->requestType, logic))
        return false;
    const int32_t type = input->requestType;
    uint32_t size = 0;
    ZivraClientSoapFill fill = nullptr;
    if (!ZivraClientSoapTypeRecord(input, &size, &fill))
    {
        KEM_LOG_INFO(AppLogCategory(), "Make Soap request for %d is not handled", type);
        return false;
    }
    KemAllocator* allocator = KemAllocatorGetDefault();
    auto* request = static_cast<ZivraClientSoapRequest*>(KemAllocatorAllocate(allocator, sizeof(ZivraClientSoapRequest)));
    // Each allocation depends on the one before, so a null thread stands for a failure of any of
    // the three, and the branch below frees those that worked.
    void* record = request ? KemAllocatorAllocate(allocator, size) : nullptr;
    auto* thread = record ? static_cast<KemThread*>(KemAllocatorAllocate(allocator, sizeof(KemThread))) : nullptr;
    if (!thread)
    {
        KEM_LOG_ERROR(AppLogCategory(), "KemAllocatorAllocate() returned error!");
        if (record)
            KemAllocatorDeallocate(allocator, record, size);
        if (request)
            KemAllocatorDeallocate(allocator, request, sizeof(ZivraClientSoapRequest));
        return false;
    }
    memset(request, 0, sizeof(*request));
    memset(record, 0, size);
    request->callback = callback;
    ZivraClientSoapCopy(request->portalAddress, sizeof(request->portalAddress), portalAddress);
    ZivraClientSoapCopy(request->userName, sizeof(request->userName), userName);
    ZivraClientSoapCopy(request->credential, sizeof(request->credential), credential);
    request->requestType = type;
    {
        const AppLogicServices s = AppLogicServicesGet();
        request->loginAttempt = s.getLoginAttempt ? s.getLoginAttempt(s.context) : 0;
    }
    request->operationRecord = record;
    request->operationSize = size;
    request->thread = thread;
    // Every operation record must begin with this head, as it is written through a cast whatever
    // the type.
    auto* head = static_cast<AppZcsoapRecordHead*>(record);
    head->requestType = (uint32_t)type;
    head->pluginResult = 0;
    head->httpStatus = 200;
    head->requestTag = input->requestTag;
    // The head and the portal address are set before this call: a fill may read the request's
    // address, as the guest one does, or change the type in the head, which the next line takes
    // over.
    fill(record, input, request);
    request->requestType = (int32_t)head->requestType; // a search by own entity runs as 13
    head->sequenceNumber = ++g_requestCounter;
    request->logic = logic;
    char name[64];
    snprintf(name, sizeof(name), "%s_%i", "ZivraClientZcsoapThread", (int)head->sequenceNumber);
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    bool ok = KemThreadConstruct(thread, name, priority, 0, &ZcSoapRequestThreadEntry, request) != nullptr;
    if (!ok)
        KEM_LOG_ERROR(AppLogCategory(), "KemThreadConstruct() returned error!");
    else
    {
        // Registered before the start. A fast thread could otherwise unregister first, and the
        // late entry would stay in the list and hold up the shutdown for its full wait.
        RegisterThread(request);
        if (!KemThreadStart(thread))
        {
            KEM_LOG_ERROR(AppLogCategory(), "KemThreadStart() returned error!");
            UnregisterThread(request);
            KemThreadDestruct(thread);
            ok = false;
        }
    }
    // On failure the thread never ran, so everything is still owned here. After a successful start
    // the request belongs to the thread and may be freed already, so it is not touched again.
    if (!ok)
    {
        KemAllocatorDeallocate(allocator, thread, sizeof(KemThread));
        KemAllocatorDeallocate(allocator, record, size);
        KemMemoryWipe(request, sizeof(*request));
        KemAllocatorDeallocate(allocator, request, sizeof(*request));
    }
    return ok;
}

// Takes the request as posted or as kept for shutdown, and frees what it points to but not the
// struct itself, which may be an element of a vector.
void ZivraClientSoapRequestEnded(const ZivraClientSoapRequest* request)
{
    if (!request)
        return;
    KemAllocator* allocator = KemAllocatorGetDefault();
    if (request->thread)
    {
        KemThreadDestruct(request->thread);
        KemAllocatorDeallocate(allocator, request->thread, sizeof(KemThread));
    }
    if (request->operationRecord)
    {
        // Wiped in full, since a sign-out record holds a token and a guest's holds a PIN.
        // operationSize has to stay the allocated size.
        KemMemoryWipe(request->operationRecord, request->operationSize);
        KemAllocatorDeallocate(allocator, request->operationRecord, request->operationSize);
    }
}

void ZivraClientSoapInitializeListOfThreads(void*)
{
    std::lock_guard<std::mutex> hold(g_threadsLock);
    g_threads.clear();
}

uint32_t ZivraClientSoapActiveThreads()
{
    std::lock_guard<std::mutex> hold(g_threadsLock);
    return (uint32_t)g_threads.size();
}

// Waits up to 18 times 2000 ms, so 36 seconds, for the threads to end. False means that some were
// still running; their requests are not released here.
bool ZivraClientSoapUninitializeListOfThreads(void*)
{
    uint32_t active = 0;
    for (int i = 0; i < 18; ++i)
    {
        active = ZivraClientSoapActiveThreads();
        if (active == 0)
            break;
        KEM_LOG_WARNING(AppLogCategory(), "SOAP threads active = %d, shutdown delayed", (int)active);
        g_sleep.load()(2000);
        active = ZivraClientSoapActiveThreads();
    }
    if (active != 0)
        KEM_LOG_WARNING(AppLogCategory(), "SOAP threads active = %d, shutdown continues", (int)active);
    std::vector<ZivraClientSoapRequest> ended;
    {
        // The entries are moved out under the lock and released without it: a thread on that list
        // may still be on its way to UnregisterThread, and waiting for it with the lock held would
        // stop both.
        std::lock_guard<std::mutex> hold(g_threadsLock);
        ended.swap(g_unreaped);
    }
    for (ZivraClientSoapRequest& request : ended)
    {
        ZivraClientSoapRequestEnded(&request);
        KemMemoryWipe(&request, sizeof(request));
    }
    return active == 0;
}

void ZivraClientSoapSetSleep(void (*sleepMs)(uint32_t ms)) { g_sleep = sleepMs ? sleepMs : &RealSleep; }

void ZivraClientSoapClearSavedPassword()
{
    std::lock_guard<std::mutex> hold(g_passwordLock);
    KemMemoryWipe(g_savedPassword, sizeof(g_savedPassword));
}

void ZivraClientSoapSetSavedPassword(const char* password)
{
    std::lock_guard<std::mutex> hold(g_passwordLock);
    // The whole buffer is cleared first, so a shorter password leaves no tail of a longer one
    // behind it.
    KemMemoryWipe(g_savedPassword, sizeof(g_savedPassword));
    ZivraClientSoapCopy(g_savedPassword, sizeof(g_savedPassword), password);
}

bool ZivraClientSoapGetSavedPassword(char* buffer, uint32_t size)
{
    std::lock_guard<std::mutex> hold(g_passwordLock);
    ZivraClientSoapCopy(buffer, size, g_savedPassword);
    return g_savedPassword[0] != 0;
}

// Back to undecided: the next user request with a destination searches for a proxy again.
void ZivraClientSoapResetWebProxyUse() { g_webProxyUse = 0; }
int32_t ZivraClientSoapGetWebProxyUse() { return g_webProxyUse.load(); }
void ZivraClientSoapSetWebProxyUse(int32_t state) { g_webProxyUse = state; }
int32_t ZivraClientSoapDefaultClientType() { return 2; }

// Lets the listed codes through and turns others into the general failure: 1019 stays 1019, while
// 1500 is logged and becomes AppZcsoapResultFailure.
uint32_t ZivraClientPrivateMapResultCode(uint32_t code)
{
    if (code == 500 || (code >= 1000 && code <= 1019) || code == 1021 || code == 1022 || code == 1023 ||
        code == 1024 || code == 1026)
        return code;
    KEM_LOG_ERROR(AppLogCategory(), "SOAP response has unexpected result = %d", (int)code);
    return AppZcsoapResultFailure;
}

// Folds plugin result p, HTTP status h and result word r into one code. p from 1 to 99 wins at
// once, so 28 stays 28. With p at 0, h at 301 gives 302, h at 408 gives 408, and h at 500 with r
// at 1010 gives 1010. With p and h both 0 the answer is 65535, so a missing status is not read as
// success.
uint32_t ZivraClientSoapCombineResult(uint32_t p, uint32_t h, uint32_t r)
{
    if (p >= 1 && p <= 99)
        return p;
    if ((p >= 100 && p <= 599) || (h >= 100 && h <= 599))
    {
        // A 200 from either side is success here; r is not looked at, so a caller that needs the
        // result word has to test it separately.
        if (p == 200 || h == 200)
            return 0;
        if (p == 301 || h == 301)
            return 302;
        if (p == 500 || h == 500)
            return r == AppZcsoapResultSuccess ? 500 : r;
        return h;
    }
    return p >= 2000 && p <= 2999 ? p : 65535;
}

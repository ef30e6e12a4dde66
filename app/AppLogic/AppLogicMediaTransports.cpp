// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The participant's two transport stacks. Signalling: TCP, then optionally a web-proxy hop
// (TLS to the proxy when its port is 443), a conference-proxy tunnel, and TLS to the router.
// Media: UDP when direct, TCP under the proxies. The top of each stack is registered with the
// transport manager under "TCP"/"TLS" or "UDP", taking the default transport's name for the
// life of the participant.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemString.h"
#include "Transport/KemTransportManager.h"
#include "Transport/KemTransportManagerDefaultLoop.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/CertificateStore/AppCertificateStore.h"
#include "app/Config/AppLog.h"
#include "app/Wpad/AppWpad.h"

#define APP_CAT AppLogCategory()

namespace
{

// A KemString for the length of a call.
struct Text
{
    KemString s;
    bool ok;
    explicit Text(const std::string& text) { ok = KemStringConstructCStr(&s, text.c_str(), KemAllocatorGetDefault()); }
    ~Text()
    {
        if (ok)
        {
            KemMemoryWipe(const_cast<char*>(KemStringGetCStr(&s)), KemStringGetLength(&s));
            KemStringDestruct(&s);
        }
    }
};

bool Given(const char* text)
{
    return text && *text;
}

template <typename T> T* New()
{
    void* memory = KemAllocatorAllocate(KemAllocatorGetDefault(), sizeof(T));
    if (memory)
        memset(memory, 0, sizeof(T));
    return static_cast<T*>(memory);
}

template <typename T> void Free(T*& p)
{
    if (p)
        KemAllocatorDeallocate(KemAllocatorGetDefault(), p, sizeof(T));
    p = nullptr;
}

// Takes every layer and the loop down, top first.
void Undo(AppLogicTransportStack* stack)
{
    if (stack->tls)
    {
        KemCsTlsTransportDestruct(stack->tls);
        Free(stack->tls);
    }
    if (stack->tcpTunnel)
    {
        KemCsZivraProxyTcpTransportDestruct(stack->tcpTunnel);
        Free(stack->tcpTunnel);
    }
    if (stack->udpTunnel)
    {
        KemCsZivraProxyUdpTransportDestruct(stack->udpTunnel);
        Free(stack->udpTunnel);
    }
    if (stack->webProxy)
    {
        KemCsWebProxyTransportDestruct(stack->webProxy);
        Free(stack->webProxy);
    }
    if (stack->tcpBuilt)
        KemTcpTransportDestruct(&stack->tcp);
    if (stack->udpBuilt)
        KemUdpTransportDestruct(&stack->udp);
    if (stack->loopBuilt)
        KemSocketTimerLoopDestruct(&stack->loop);
    if (stack->defaultsHeld)
        KemTransportDefaultLoopUninitialize();
    memset(static_cast<void*>(stack), 0, sizeof(*stack));
}

// The web-proxy and conference-proxy layers shared by both stacks. name: the registered name
// ("TCP" or "UDP"); what: the log lines' subject.
bool AddProxyLayers(AppLogic* logic, AppLogicTransportStack* stack, const AppLogicStackProxies* proxies,
                    const char* name, bool media)
{
    const char* what = media ? "media" : "conference control signaling";
    if (proxies && Given(proxies->webProxyAddress))
    {
        const uint16_t port = AppLogicProxyPort(proxies->webProxyPort);
        const std::string address = std::string(proxies->webProxyAddress) + ":" + std::to_string(port);
        std::string credentials;
        if (Given(proxies->webProxyUser) || Given(proxies->webProxyPassword))
            credentials = std::string(proxies->webProxyUser ? proxies->webProxyUser : "") + ":" +
                          (proxies->webProxyPassword ? proxies->webProxyPassword : "");
        stack->webProxyTls = port == 443;
        if (stack->webProxyTls)
            KEM_LOG_DEBUG(APP_CAT, media ? "TLS enabled for Web Porxy for media"
                                         : "TLS enabled for Web Porxy for conference control signaling");
        Text registered(name), proxyAddress(address), auth(credentials), bundle(AppCertificateStoreFilePath);
        KemMemoryWipe(&credentials[0], credentials.size());
        stack->webProxy = New<KemCsWebProxyTransport>();
        if (!stack->webProxy || !registered.ok || !proxyAddress.ok || !auth.ok || !bundle.ok)
        {
            KEM_LOG_ERROR(APP_CAT, "KemStringConstructFormatted() returned error!");
            return false;
        }
        if (!KemCsWebProxyTransportConstruct(stack->webProxy, &registered.s, stack->current, stack->webProxyTls, false,
                                             AppCertificateStoreFilePath[0] ? &bundle.s : nullptr, &proxyAddress.s,
                                             credentials.empty() ? nullptr : &auth.s, KemAllocatorGetDefault()))
        {
            KEM_LOG_ERROR(APP_CAT, "KemCsWebProxyTransportConstruct() returned error!");
            Free(stack->webProxy);
            return false;
        }
        stack->current = KemCsWebProxyTransportGetTransport(stack->webProxy);
        KEM_LOG_INFO(APP_CAT, "Connecting through web proxy at %s for %s  with WebProxy TLS = %d", address.c_str(),
                     what, stack->webProxyTls ? 1 : 0);
        // The password never reaches the log.
        KEM_LOG_DEBUG(APP_CAT, "Connecting through web proxy for %s using webproxy auth %s:%s", what,
                      Given(proxies->webProxyUser) ? proxies->webProxyUser : "",
                      Given(proxies->webProxyPassword) ? "<hidden>" : "");
    }
    if (proxies && Given(proxies->zivraProxyAddress))
    {
        const uint16_t port = AppLogicProxyPort(proxies->zivraProxyPort);
        const std::string address = std::string(proxies->zivraProxyAddress) + ":" + std::to_string(port);
        Text proxyAddress(address), bundle(AppCertificateStoreFilePath);
        const KemString* caList = AppCertificateStoreFilePath[0] ? &bundle.s : nullptr;
        if (media)
        {
            stack->udpTunnel = New<KemCsZivraProxyUdpTransport>();
            if (!stack->udpTunnel ||
                !KemCsZivraProxyUdpTransportConstruct(stack->udpTunnel, name, stack->current, proxies->zivraProxyTls,
                                                      false, caList, &proxyAddress.s,
                                                      KemSocketTimerLoopGetTimerService(&stack->loop),
                                                      KemAllocatorGetDefault()))
            {
                KEM_LOG_ERROR(APP_CAT, "KemCsZivraProxyUdpTransportConstruct() returned error!");
                Free(stack->udpTunnel);
                return false;
            }
            stack->current = KemCsZivraProxyUdpTransportGetTransport(stack->udpTunnel);
        }
        else
        {
            stack->tcpTunnel = New<KemCsZivraProxyTcpTransport>();
            if (!stack->tcpTunnel ||
                !KemCsZivraProxyTcpTransportConstruct(stack->tcpTunnel, name, stack->current, proxies->zivraProxyTls,
                                                      false, caList, &proxyAddress.s, KemAllocatorGetDefault()))
            {
                KEM_LOG_ERROR(APP_CAT, "KemCsZivraProxyTcpTransportConstruct() returned error!");
                Free(stack->tcpTunnel);
                return false;
            }
            stack->current = KemCsZivraProxyTcpTransportGetTransport(stack->tcpTunnel);
        }
        KEM_LOG_INFO(APP_CAT, "Using ZivraProxy at %s for %s. ZivraProxy TLS = %d", address.c_str(), what,
                     proxies->zivraProxyTls ? 1 : 0);
    }
    (void)logic;
    return true;
}

bool StartLoop(AppLogicTransportStack* stack, const char* name)
{
    // The default transports exist first, so that their names can be taken over and given
    // back (the participant would otherwise build them over this stack's names).
    if (!KemTransportDefaultLoopInitialize())
    {
        KEM_LOG_ERROR(APP_CAT, "KemTransportDefaultLoopInitialize() returned error!");
        return false;
    }
    stack->defaultsHeld = true;
    if (!KemSocketTimerLoopConstructAndStart(&stack->loop, name, KemThreadGetMaxPriority(), KemAllocatorGetDefault()))
    {
        KEM_LOG_ERROR(APP_CAT, "KemSocketTimerLoopConstructAndStart() returned error!");
        return false;
    }
    stack->loopBuilt = true;
    return true;
}

} // namespace

uint16_t AppLogicProxyPort(const char* text)
{
    if (!text || !*text)
        return 443;
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > 65535)
        return 443;
    return (uint16_t)value;
}

bool CreateCsSignalingTransport(AppLogic* logic, AppLogicTransportStack* stack, const AppLogicStackProxies* proxies,
                                bool overTls)
{
    memset(static_cast<void*>(stack), 0, sizeof(*stack));
    if (!StartLoop(stack, "Sig Socket/Timer loop"))
    {
        Undo(stack);
        return false;
    }
    if (!KemTcpTransportConstruct(&stack->tcp, KemSocketTimerLoopGetSocketEngine(&stack->loop),
                                  KemAllocatorGetDefault()))
    {
        KEM_LOG_ERROR(APP_CAT, "KemTcpTransportConstruct() returned error!");
        Undo(stack);
        return false;
    }
    stack->tcpBuilt = true;
    stack->current = KemTcpTransportGetTransport(&stack->tcp);
    if (!AddProxyLayers(logic, stack, proxies, "TCP", false))
    {
        Undo(stack);
        return false;
    }
    if (overTls)
    {
        stack->tls = New<KemCsTlsTransport>();
        if (!stack->tls || !KemCsTlsTransportConstruct(stack->tls, "TLS", stack->current,
                                                       KemSocketTimerLoopGetTimerService(&stack->loop),
                                                       KemAllocatorGetDefault()))
        {
            KEM_LOG_ERROR(APP_CAT, "KemCsTlsTransportConstruct() returned error!");
            Free(stack->tls);
            Undo(stack);
            return false;
        }
        stack->current = KemCsTlsTransportGetTransport(stack->tls);
        KEM_LOG_INFO(APP_CAT, "Using TLS for conference control signaling with router");
    }
    else
    {
        // This stack takes the name "TCP" while the participant lives.
        KemTransportUnregisterDefaultTcp();
        stack->defaultRemoved = true;
    }
    if (!KemTransportManagerRegisterTransport(KemTransportManagerGetDefault(), stack->current))
    {
        KEM_LOG_ERROR(APP_CAT, "KemTransportManagerRegisterTransport() returned error!");
        if (stack->defaultRemoved)
            KemTransportRegisterDefaultTcp();
        Undo(stack);
        return false;
    }
    stack->registered = true;
    return true;
}

bool CreateCsMediaTransport(AppLogic* logic, AppLogicTransportStack* stack, const AppLogicStackProxies* proxies)
{
    memset(static_cast<void*>(stack), 0, sizeof(*stack));
    if (!StartLoop(stack, "Media Socket/Timer loop"))
    {
        Undo(stack);
        return false;
    }
    KemSocketEngine* engine = KemSocketTimerLoopGetSocketEngine(&stack->loop);
    const bool tunnelled = proxies && (Given(proxies->webProxyAddress) || Given(proxies->zivraProxyAddress));
    if (tunnelled)
    {
        if (!KemTcpTransportConstruct(&stack->tcp, engine, KemAllocatorGetDefault()))
        {
            KEM_LOG_ERROR(APP_CAT, "KemTcpTransportConstruct() returned error!");
            Undo(stack);
            return false;
        }
        stack->tcpBuilt = true;
        stack->current = KemTcpTransportGetTransport(&stack->tcp);
    }
    else
    {
        if (!KemUdpTransportConstruct(&stack->udp, engine, KemAllocatorGetDefault()))
        {
            KEM_LOG_ERROR(APP_CAT, "KemUdpTransportConstruct() returned error!");
            Undo(stack);
            return false;
        }
        stack->udpBuilt = true;
        stack->current = KemUdpTransportGetTransport(&stack->udp);
    }
    if (!AddProxyLayers(logic, stack, proxies, "UDP", true))
    {
        Undo(stack);
        return false;
    }
    KemTransportUnregisterDefaultUdp();
    stack->defaultRemoved = true;
    if (!KemTransportManagerRegisterTransport(KemTransportManagerGetDefault(), stack->current))
    {
        KEM_LOG_ERROR(APP_CAT, "KemTransportManagerRegisterTransport() returned error!");
        KemTransportRegisterDefaultUdp();
        Undo(stack);
        return false;
    }
    stack->registered = true;
    return true;
}

void DestroyCsSignalingTransport(AppLogicTransportStack* stack, bool)
{
    if (!stack->registered)
        return;
    KemTransportManagerUnregisterTransport(KemTransportManagerGetDefault(), stack->current);
    if (stack->defaultRemoved)
        KemTransportRegisterDefaultTcp();
    Undo(stack);
}

void DestroyCsMediaTransport(AppLogicTransportStack* stack)
{
    if (!stack->registered)
        return;
    KemTransportManagerUnregisterTransport(KemTransportManagerGetDefault(), stack->current);
    if (stack->defaultRemoved)
        KemTransportRegisterDefaultUdp();
    Undo(stack);
}

bool LogicSetSecureSignalingAddress(AppLogic* logic, KemTransportAddress* address)
{
    applogic_account::Field<512> account(applogic_account::Config(logic), AppConfigurationGetAccountWithoutCertificate);
    const bool verify = account.text[0] == '\0';
    Text empty(""), bundle(AppCertificateStoreFilePath);
    if (!empty.ok || !bundle.ok)
    {
        KEM_LOG_ERROR(APP_CAT, "KemStringConstructCStr() returned error!");
        return false;
    }
    if (!KemCsTlsTransportAddressSetTlsInfo(address, &empty.s, &empty.s, &empty.s,
                                            AppCertificateStoreFilePath[0] ? &bundle.s : nullptr, false, verify))
    {
        KEM_LOG_ERROR(APP_CAT, "KemCsTlsTransportAddressSetTlsInfo() returned error!");
        return false;
    }
    if (verify)
    {
        KEM_LOG_INFO(APP_CAT, "Enabling host name verification of certificate");
        return KemCsTlsTransportAddressEnableHostNameVerification(address);
    }
    // The chain is still checked against the trusted bundle: only the name is not.
    KEM_LOG_WARNING(APP_CAT, "Disabling host name verification of certificate");
    return true;
}

// ---- the web proxy of a call through the conference proxy ----

AppLogicParticipantWebProxy::~AppLogicParticipantWebProxy()
{
    KemMemoryWipe(this, sizeof(*this));
}

bool AppLogicMediaFindWebProxy(AppLogic* logic, const char* destination, AppLogicParticipantWebProxy* out)
{
    memset(static_cast<void*>(out), 0, sizeof(*out));
    if (!destination || !*destination)
        return false;
    AppWpadClient question;
    AppWpadWebProxyInfo answer;
    // The same question the manager connection and the portal requests ask, with the configured
    // proxy and the credentials of the run (else the settings') in the answer.
    bool proxied = AppLogicCollectPortalWebProxyConfiguration(logic, destination, &question, &answer) &&
                   AppWpadGetWebProxy(&question, &answer, APP_WPAD_MODE_NORMAL) &&
                   answer.accessMethod == APP_WPAD_ACCESS_PROXY && answer.proxyAddress[0] != '\0';
    if (proxied)
    {
        snprintf(out->address, sizeof(out->address), "%s", answer.proxyAddress);
        snprintf(out->port, sizeof(out->port), "%s", answer.proxyPort);
        snprintf(out->user, sizeof(out->user), "%s", answer.userName);
        snprintf(out->password, sizeof(out->password), "%s", answer.password);
        KEM_LOG_INFO(APP_CAT, "Web proxy %s:%s carries the call to the conference proxy %s", out->address, out->port,
                     destination);
    }
    else
        KEM_LOG_DEBUG(APP_CAT, "No web proxy for the conference proxy %s", destination);
    KemMemoryWipe(&answer, sizeof(answer));
    return proxied;
}

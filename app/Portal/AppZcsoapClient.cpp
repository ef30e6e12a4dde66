/*
 * Runs SOAP operations against a portal over a pluggable HTTP stack. AppZcsoapRun drives one
 * operation: its generate callback writes the request text with the AppZcsoap helpers,
 * DoSoapRequest builds the URL and options and sends it, and its read callback parses the answer
 * into the caller's record. When the exchange succeeds but the status is not 200, fault details or
 * fault text can be mapped to a numeric result. The HTTP stack and the two namespace hosts are
 * shared by the whole process, so a stack must be installed before the first request, while
 * addresses and credentials live in each AppZcsoapClient.
 */
#include "app/Portal/AppZcsoapClient.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Xml/KemXmlLogMask.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapClientInternal.h"
#include "app/Portal/AppZcsoapResponse.h"

KEM_LOG_CATEGORY(AppZcsoapClientLogCategory, "AppZcsoapClient", "ZCSOAP Protocol Client")

namespace
{

// Requests load this pointer without taking a reference. The atomic makes the read well defined
// but does not keep the stack alive, so no request may be running when the stack is replaced or
// destroyed.
std::atomic<KemHttpStack*> g_stack{nullptr};
// True only for a stack built by AppZcsoapClientInitialize. It decides whether
// AppZcsoapClientUninitialize destroys the stack. It is a plain bool, so the calls that install or
// remove a stack must not overlap.
bool g_ownStack = false;
std::atomic<bool> g_sslLogged{false};

// Guards the two host buffers below. They are rewritten in place, so a reader without the lock
// could see half of an old host and half of a new one.
std::mutex g_hostsLock;
char g_userHost[257] = "http://portal.zivra.example";
char g_cacHost[257] = "http://desktop.zivra.example";

// Copies text into a fixed field and always terminates it. A longer text is cut to size - 1 bytes,
// and null clears the field. Because snprintf does not allow overlap, text must not point into the
// field itself.
void CopyCut(char* field, size_t size, const char* text)
{
    snprintf(field, size, "%s", text ? text : "");
}
// Works only on a real array, because sizeof is taken of the argument. Given a char pointer on a
// 64-bit build, it would see 8 bytes and cut the text to 7 characters.
#define APP_ZCSOAP_SET(field, text) CopyCut(field, sizeof(field), text)

const char kEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

// Prefix, whether its host is the CAC one, path.
struct ServiceNamespace
{
    const char* prefix;
    bool cacHost;
    const char* path;
};
// Looked up by exact prefix. The flag picks which of the two configurable hosts goes before the
// path, so "lic" yields the CAC host plus "/clientversion" and "user" the user host plus "/user".
const ServiceNamespace kNamespaces[] = {
    {"user", false, "/user"}, {"v1", false, "/user/v1_1"}, {"gues", false, "/guest"},       {"gen", false, "/general"},
    {"cac", true, "/cac"},    {"des", true, "/desktop"},   {"lic", true, "/clientversion"},
};

int Cat()
{
    return AppZcsoapClientLogCategory();
}

void LogSslOnce()
{
    // exchange returns the old value and sets the flag in one step, so when several threads send
    // their first request together just one of them logs the lines.
    if (g_sslLogged.exchange(true))
        return;
    KEM_LOG_DEBUG(Cat(), "SSL Version:    %s", OpenSSL_version(OPENSSL_VERSION));
    KEM_LOG_DEBUG(Cat(), "SSL Flags:      %s", OpenSSL_version(OPENSSL_CFLAGS));
    KEM_LOG_DEBUG(Cat(), "SSL Build Date: %s", OpenSSL_version(OPENSSL_BUILT_ON));
    KEM_LOG_DEBUG(Cat(), "SSL Platform:   %s", OpenSSL_version(OPENSSL_PLATFORM));
    KEM_LOG_DEBUG(Cat(), "SSL Dir:        %s", OpenSSL_version(OPENSSL_DIR));
}

// A dump of a request or an answer with the contents of secret elements (passwords, access
// keys, tokens) masked.
struct MaskedText
{
    explicit MaskedText(const KemString* text, KemAllocator* allocator)
    {
        KemStringConstructDefault(&masked, allocator);
        // If masking fails, the whole text is replaced by the mask, so a dump that could not be
        // processed does not reach the log with its secrets readable.
        if (!KemXmlLogMaskText(KemStringGetCStr(text), text->length, &masked))
            KemStringAssignCStr(&masked, KEM_XML_LOG_MASK);
    }
    ~MaskedText() { KemStringDestruct(&masked); }
    // The pointer belongs to masked and dies with this object, so the object must outlive the log
    // call that uses it.
    const char* get() const { return KemStringGetCStr(&masked); }
    KemString masked;
};

bool SetOption(KemHttpRequestOptions* options, const char* name, const char* value)
{
    return KemHttpRequestOptionsSet(options, name, value);
}

// Compares the first 21 characters, the full length of the literal, so a service path that
// continues after that name also counts as a CAC service.
bool IsCacService(const AppZcsoapClient* client)
{
    return strncmp(client->servicePath, "ZivraPortalCACService", 21) == 0;
}

// The options of one SOAP request (the names the HTTP stack reads, and the credentials).
bool SetRequestOptions(const AppZcsoapClient* client, const char* action, const char* userPass, bool secure,
                       KemHttpRequestOptions* options)
{
    // The && chain stops at the first option that cannot be set, and ok then skips the later
    // groups. A null action leaves the SOAP action option out altogether, which is how downloads
    // use this function.
    bool ok = SetOption(options, "UserName", client->userName) && SetOption(options, "Password", client->password) &&
              SetOption(options, KEM_HTTP_OPTION_USER_PASS, userPass) &&
              (!action || SetOption(options, KEM_HTTP_OPTION_SOAP_ACTION, action)) &&
              SetOption(options, KEM_HTTP_OPTION_USER_AGENT, "ZivraDesktop");
    // The smart-card services, and any request made for a smart-card sign-in with its chosen
    // certificate, present that certificate.
    if (ok && (IsCacService(client) || client->cacCertificateName[0]))
        ok = SetOption(options, KEM_HTTP_OPTION_CAC, "True") &&
             SetOption(options, KEM_HTTP_OPTION_CAC_CERTIFICATE, client->cacCertificateName);
    if (ok && client->webProxyAddress[0])
        ok = SetOption(options, KEM_HTTP_OPTION_WEB_PROXY_ADDRESS, client->webProxyAddress);
    // Address, port and credentials are tested one by one, so a proxy without a port or without a
    // login simply omits that option.
    if (ok && client->webProxyPort[0])
        ok = SetOption(options, KEM_HTTP_OPTION_WEB_PROXY_PORT, client->webProxyPort);
    if (ok && client->webProxyUserName[0])
    {
        // Holds "user:password" for the proxy. The buffer is wiped right after the option is set,
        // so the joined credentials do not linger on the call stack.
        char auth[128 + 1 + 257];
        snprintf(auth, sizeof(auth), "%s:%s", client->webProxyUserName, client->webProxyPassword);
        ok = SetOption(options, KEM_HTTP_OPTION_WEB_PROXY_AUTH_INFO, auth);
        KemMemoryWipe(auth, sizeof(auth));
    }
    ok = ok && SetOption(options, KEM_HTTP_OPTION_CONNECTION, secure ? "Secure" : "NonSecure");
    // Peer verification and the certificate path are passed on for https only. Just the value 1
    // turns verification on; 0, 2 or another value sends "False".
    if (ok && secure)
        ok = SetOption(options, KEM_HTTP_OPTION_VERIFY_PEER, client->verifyPeer == 1 ? "True" : "False") &&
             SetOption(options, KEM_HTTP_OPTION_CERTIFICATE, client->certificatePath);
    return ok;
}

// One exchange through the stack: the answer's result, or 2000 when nothing was sent.
uint32_t DoHttpPluginSoapRequest(AppZcsoapClient* client, const KemString* url, const char* action,
                                 const KemString* request, KemString* response, uint32_t* httpStatus,
                                 const KemHttpRequestOptions* options, KemString* redirect)
{
    // The pointer is loaded once and used for the whole exchange, so the null check and the
    // session creation refer to the same stack.
    KemHttpStack* stack = g_stack.load();
    if (!stack)
    {
        KEM_LOG_ERROR(Cat(), "HttpStackGetBase failed!");
        return AppZcsoapNotSent;
    }
    KemHttpResponse answer;
    KemHttpResponseConstruct(&answer, client->allocator);
    answer.httpStatus = 0;
    answer.result = 0;
    KemHttpSession* session = KemHttpStackCreateSession(stack, url, client->allocator);
    if (!session)
    {
        KEM_LOG_ERROR(Cat(), "Could not create http session %s", KemStringGetCStr(url));
        KemHttpResponseDestruct(&answer);
        return AppZcsoapNotSent;
    }
    uint32_t result = 0;
    // A failed send does not return early. The status, the result and whatever body arrived are
    // still copied out below, because the caller needs them to report the failure.
    if (!KemHttpSessionSendRequest(session, request, options, &answer))
    {
        *httpStatus = answer.httpStatus;
        KEM_LOG_ERROR(Cat(), "Soap Request %s failed, result code %d", action, (int)answer.httpStatus);
        // The redirect target is copied only for a failed send with status 302 and when the caller
        // asked for it by passing a string.
        if (answer.httpStatus == 302 && redirect && !KemStringAssign(redirect, &answer.redirectUrl))
            KEM_LOG_ERROR(Cat(), "KemStringAssign failed for redirect URL");
    }
    result = (uint32_t)answer.result;
    *httpStatus = answer.httpStatus;
    // An answer that cannot be copied is reported as not sent, whatever the server replied,
    // although httpStatus keeps the real status. Otherwise the caller would parse a body that is
    // not there.
    if (!KemStringAssign(response, &answer.body))
    {
        KEM_LOG_ERROR(Cat(), "KemStringAssign failed for HTTP response");
        result = AppZcsoapNotSent;
    }
    KemHttpSessionDestroy(session);
    KemHttpResponseDestruct(&answer);
    return result;
}

} // namespace

// Builds the default stack and makes it the shared one. Returns false, leaving g_stack as it was,
// when the stack cannot be built.
bool AppZcsoapClientInitialize()
{
    AppZcsoapClientLogCategory();
    KemHttpStack* stack = KemWinHttpStackConstruct(KemAllocatorGetDefault());
    if (!stack)
    {
        KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate failed for httpStack!");
        return false;
    }
    const std::string certificates = AppZcsoapClientCertificateFolder();
    // A refused certificate folder is only logged. Start-up goes on, since requests that need no
    // certificate from that folder can still be sent.
    if (!KemWinHttpStackSetCertificateFolder(stack, certificates.c_str()))
        KEM_LOG_ERROR(Cat(), "KemWinHttpStackSetCertificateFolder failed");
    // The stack is published after its folder has been set, so a thread that loads g_stack does
    // not meet it before this configuration step.
    g_stack.store(stack);
    g_ownStack = true;
    return true;
}

// Picks the per-user data folder. Relative values are ignored, as the XDG convention requires.
// With XDG_DATA_HOME unset and HOME "/home/u" the result is
// "/home/u/.local/share/Zivra/Certificates"; with neither usable it is an empty string. The folder
// is not created here.
std::string AppZcsoapClientCertificateFolder()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/Zivra/Certificates";
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/Zivra/Certificates";
    return std::string();
}

KemHttpStack* AppZcsoapClientGetHttpStack()
{
    return g_stack.load();
}

void AppZcsoapClientUninitialize()
{
    // Taking the pointer out and leaving null in one step means a repeated call finds nothing to
    // destroy. Later requests then fail with the not-sent code.
    KemHttpStack* stack = g_stack.exchange(nullptr);
    if (stack && g_ownStack)
        KemWinHttpStackDestroy(stack);
    g_ownStack = false;
}

// Installs a stack that the caller keeps owning. The previous one is removed first, and destroyed
// if it was built here; that call also clears g_ownStack, so the new stack is never destroyed by
// AppZcsoapClientUninitialize. Passing null just removes the current stack.
void AppZcsoapClientUseHttpStack(KemHttpStack* stack)
{
    AppZcsoapClientUninitialize();
    g_stack.store(stack);
}

// Sets the allocator, portal, proxy and verifyPeer fields. The certificate path, the versions, the
// request level and the endpoint flag are not touched, and keep what the struct already held until
// their own setters run.
void AppZcsoapClientConstruct(AppZcsoapClient* client, KemAllocator* allocator, const char* portalAddress,
                              const char* servicePath, const char* userName, const char* password,
                              const char* webProxyAddress, const char* webProxyPort, const char* webProxyUserName,
                              const char* webProxyPassword, uint8_t verifyPeer)
{
    client->allocator = allocator;
    AppZcsoapClientSetPortal(client, portalAddress, servicePath, userName, password);
    AppZcsoapClientSetWebProxy(client, webProxyAddress, webProxyPort, webProxyUserName, webProxyPassword);
    client->verifyPeer = verifyPeer;
}

// Replaces all four fields together. A null argument clears its field and does not keep the old
// value, so a caller that wants to change just the service path should use
// AppZcsoapClientSetService.
void AppZcsoapClientSetPortal(AppZcsoapClient* client, const char* portalAddress, const char* servicePath,
                              const char* userName, const char* password)
{
    APP_ZCSOAP_SET(client->portalAddress, portalAddress);
    APP_ZCSOAP_SET(client->servicePath, servicePath);
    APP_ZCSOAP_SET(client->userName, userName);
    APP_ZCSOAP_SET(client->password, password);
}

void AppZcsoapClientSetWebProxy(AppZcsoapClient* client, const char* address, const char* port, const char* userName,
                                const char* password)
{
    APP_ZCSOAP_SET(client->webProxyAddress, address);
    APP_ZCSOAP_SET(client->webProxyPort, port);
    APP_ZCSOAP_SET(client->webProxyUserName, userName);
    APP_ZCSOAP_SET(client->webProxyPassword, password);
}

void AppZcsoapClientSetService(AppZcsoapClient* client, const char* servicePath)
{
    APP_ZCSOAP_SET(client->servicePath, servicePath);
}

void AppZcsoapClientSetCertificate(AppZcsoapClient* client, const char* path)
{
    APP_ZCSOAP_SET(client->certificatePath, path);
}

void AppZcsoapClientSetNamespaceVersion(AppZcsoapClient* client, const char* text)
{
    APP_ZCSOAP_SET(client->namespaceVersion, text);
}

void AppZcsoapClientSetPortalVersion(AppZcsoapClient* client, const char* text)
{
    APP_ZCSOAP_SET(client->portalVersion, text);
}

void AppZcsoapClientSetRequestLevel(AppZcsoapClient* client, uint32_t level)
{
    client->requestLevel = level;
}

void AppZcsoapClientSetEndpointDetailsSupported(AppZcsoapClient* client, uint8_t flag)
{
    client->endpointDetailsSupported = flag;
}

// Wipes the two passwords and leaves user names and addresses in place. To send authenticated
// requests again, the passwords have to be set once more through the portal and proxy setters.
void AppZcsoapClientWipe(AppZcsoapClient* client)
{
    KemMemoryWipe(client->password, sizeof(client->password));
    KemMemoryWipe(client->webProxyPassword, sizeof(client->webProxyPassword));
}

// Null leaves that host unchanged, unlike the client setters, where null clears. Both hosts change
// under one lock, so no reader sees the new user host beside the old CAC host.
void AppZcsoapClientSetNamespaceHosts(const char* userHost, const char* cacHost)
{
    std::lock_guard<std::mutex> guard(g_hostsLock);
    if (userHost)
        APP_ZCSOAP_SET(g_userHost, userHost);
    if (cacHost)
        APP_ZCSOAP_SET(g_cacHost, cacHost);
}

// Writes host plus path without a version suffix. An unknown or null prefix returns false and
// leaves out as it was.
bool AppZcsoapClientNamespaceUri(const char* prefix, KemString* out)
{
    for (const ServiceNamespace& n : kNamespaces)
    {
        if (prefix && strcmp(prefix, n.prefix) == 0)
        {
            // The lock is held while the text is formatted, because g_cacHost and g_userHost are
            // read directly from the shared buffers.
            std::lock_guard<std::mutex> guard(g_hostsLock);
            return KemStringAssignFormatted(out, "%s%s", n.cacHost ? g_cacHost : g_userHost, n.path) != nullptr;
        }
    }
    return false;
}

// Writes the opening Envelope tag. The buffer must hold at least 512 bytes, since that size is
// fixed here and not passed in. On failure the buffer holds an empty string.
bool AppZcsoapClientBuildEnvelopeStart(const char* version, const char* prefix, char* buffer)
{
    buffer[0] = '\0';
    const ServiceNamespace* found = nullptr;
    for (const ServiceNamespace& n : kNamespaces)
        if (prefix && strcmp(prefix, n.prefix) == 0)
            found = &n;
    if (!found)
        return false;
    // A version adds one more path step to the namespace: prefix "v1" with version "7" gives the
    // user host followed by "/user/v1_1/7". With null or empty it ends at "/user/v1_1", without a
    // trailing slash.
    const bool versioned = version && version[0];
    int written;
    {
        std::lock_guard<std::mutex> guard(g_hostsLock);
        written = snprintf(buffer, 512, "<soapenv:Envelope xmlns:soapenv=\"%s\" xmlns:%s=\"%s%s%s%s\">",
                           kEnvelopeNamespace, found->prefix, found->cacHost ? g_cacHost : g_userHost, found->path,
                           versioned ? "/" : "", versioned ? version : "");
    }
    // snprintf returns the length it needed, not counting the terminator, so 511 is the longest
    // tag that fits. A cut tag would be broken XML, hence the refusal.
    if (written < 0 || written >= 512)
    {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// Appends value with the five XML special characters replaced, so "a<b" becomes "a&lt;b". Null
// counts as empty text. If a character is refused or an append fails, out is cut back to its
// length at entry.
bool AppZcsoapAppendEscaped(KemString* out, const char* value)
{
    const uint32_t mark = out->length;
    bool ok = true;
    // The bytes are read as unsigned. With a signed char, UTF-8 bytes from 0x80 up would be
    // negative, fall below 0x20 and be refused; this way they pass through unchanged.
    for (const unsigned char* p = (const unsigned char*)(value ? value : ""); ok && *p; ++p)
    {
        const unsigned char c = *p;
        // XML 1.0 permits no control characters below 0x20 except tab, line feed and carriage
        // return, not even in escaped form, so the value is rejected as a whole.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            ok = false;
        else if (c == '&')
            ok = KemStringAppendCStr(out, "&amp;") != nullptr;
        else if (c == '<')
            ok = KemStringAppendCStr(out, "&lt;") != nullptr;
        else if (c == '>')
            ok = KemStringAppendCStr(out, "&gt;") != nullptr;
        else if (c == '"')
            ok = KemStringAppendCStr(out, "&quot;") != nullptr;
        else if (c == '\'')
            ok = KemStringAppendCStr(out, "&apos;") != nullptr;
        else
            ok = KemStringAppendChar(out, (char)c) != nullptr;
    }
    if (!ok)
        KemStringErase(out, mark, out->length - mark);
    return ok;
}

bool AppZcsoapAppendElement(KemString* out, const char* indent, const char* prefix, const char* name, const char* value)
{
    // A second mark is needed because AppZcsoapAppendEscaped removes just its own text. Erasing
    // back to this one also removes the opening tag, so out never keeps half an element. Only
    // value is escaped; prefix and name must already be valid XML names.
    const uint32_t mark = out->length;
    const bool ok = KemStringAppendFormatted(out, "%s<%s:%s>", indent, prefix, name) &&
                    AppZcsoapAppendEscaped(out, value) && KemStringAppendFormatted(out, "</%s:%s>\n", prefix, name);
    if (!ok)
        KemStringErase(out, mark, out->length - mark);
    return ok;
}

// The type is the index into the table: 0 gives "M" and 10 gives "I", while -1 or 11 gives
// "ERROR!". The range test must follow the table's size when a letter is added.
const char* AppZcsoapClientTypeLetter(int32_t clientType)
{
    static const char* const kLetters[] = {"M", "V", "W", "R", "L", "S", "U", "T", "X", "A", "I"};
    return clientType >= 0 && clientType <= 10 ? kLetters[clientType] : "ERROR!";
}

// Searches the fault text for known phrases and stores the number of the first one found. When
// none matches, *result keeps its value, so callers must set a fallback beforehand.
void GetResultFromFaultString(uint32_t* result, const char* faultText)
{
    static const struct
    {
        const char* text;
        uint32_t result;
    } kTexts[] = {
        {"WrongPinFault", 1004},
        {"Wrong PIN", 1004},
        {"ConferenceLockedFault", 1005},
        {"GeneralFault", 1007},
        {"Operation not found", 500},
        {"InvalidArgumentFault", 1008},
        {"Extension is invalid", 1024},
        {"Status of invited member is not Online", 1009},
        {"You are not an owner of room", 1010},
        {"Unexpected subelement", 1012},
        {"RoomDisabledFault", 1006},
        {"The endpoint reference (EPR) for the operation not found", 1013},
        {"Failed to place Direct Call", 1014},
        {"UserNotFoundFaultException", 1011},
        {"User not found", 1011},
        {"Federation not allowed for this tenant", 1015},
        {"All Lines in use", 1016},
        {"All Ports in use, please try later", 1016},
        {"EndpointNotBoundFault", 1019},
        {"Endpoint not bound to the user requesting the operation", 1019},
        {"Room is full", 1021},
        {"invalid.room", 1026},
        {"invalid room", 1026},
        {"Invalid room", 1026},
    };
    const char* text = faultText ? faultText : "";
    for (const auto& t : kTexts)
    {
        if (strstr(text, t.text))
        {
            *result = t.result;
            return;
        }
    }
    KEM_LOG_ERROR(Cat(), "Cannot parse fault string '%s' !!", text);
}

// Maps a parsed fault to a kind and a result. Both outputs are set first, so a null body or an
// answer without a fault gives kind 0 and the general failure result.
void GetResultFromFault(uint32_t* faultKind, uint32_t* result, const ZcsoapResponseBody* body)
{
    *faultKind = 0;
    *result = AppZcsoapResultFailure;
    const ZcsoapFaultResponseParam* fault = body ? ZcsoapResponsesGetFault(&body->Body) : nullptr;
    if (!fault)
        return;
    const char* text = ZcsoapFaultResponseParamGetFaultstringCStr(fault);
    switch (ZcsoapDetailParamGetKind(ZcsoapFaultResponseParamGetDetail(fault)))
    {
    // This kind and the general fault are broad, so the text may replace the result with a more
    // exact one. A general fault whose text contains "Room is full" keeps kind 3 but gets result
    // 1021.
    case ZCSOAPDETAILPARAM_InvalidArgumentFault:
        *faultKind = 1;
        *result = AppZcsoapResultInvalidArgument;
        GetResultFromFaultString(result, text);
        break;
    case ZCSOAPDETAILPARAM_GeneralFault:
        *faultKind = 3;
        *result = AppZcsoapResultGeneralFault;
        GetResultFromFaultString(result, text);
        break;
    case ZCSOAPDETAILPARAM_ConferenceLockedFault:
        *faultKind = 4;
        *result = AppZcsoapResultConferenceLocked;
        break;
    case ZCSOAPDETAILPARAM_WrongPinFault:
    case ZCSOAPDETAILPARAM_WrongPINFault:
        *faultKind = 6;
        *result = AppZcsoapResultWrongPin;
        break;
    case ZCSOAPDETAILPARAM_ResourceNotAvailableFault:
        *faultKind = 7;
        *result = AppZcsoapResultResourceNotAvailable;
        break;
    case ZCSOAPDETAILPARAM_AccessRestrictedFault:
        *faultKind = 8;
        *result = AppZcsoapResultAccessRestricted;
        break;
    case ZCSOAPDETAILPARAM_EndpointNotBoundFault:
        *faultKind = 9;
        *result = AppZcsoapResultEndpointNotBound;
        break;
    case ZCSOAPDETAILPARAM_RoomIsFullFault:
        *faultKind = 10;
        *result = AppZcsoapResultRoomIsFull;
        break;
    case ZCSOAPDETAILPARAM_PrefixNotConfiguredFault:
        *faultKind = 11;
        *result = AppZcsoapResultPrefixNotConfigured;
        break;
    case ZCSOAPDETAILPARAM_ControlMeetingFault:
        *faultKind = 12;
        *result = AppZcsoapResultControlMeeting;
        break;
    // An unrecognised detail keeps kind 0. The text is the last source for a result; if it matches
    // nothing, the general failure set at the top remains.
    default:
        GetResultFromFaultString(result, text);
        break;
    }
}

// On true the caller owns *body and must release it with ZcsoapResponseBodyDelete. On false *body
// is null, also for null or empty text, which is reported without calling the parser.
bool ParseResponse(const char* text, KemAllocator* allocator, ZcsoapResponseBody** body)
{
    *body = nullptr;
    if (!text || !*text)
    {
        KEM_LOG_ERROR(Cat(), "no data to parse!");
        return false;
    }
    *body = ZcsoapResponseBodyCreateFromXml(text, allocator);
    if (!*body)
    {
        KEM_LOG_ERROR(Cat(), "ZcsoapResponseBodyCreateFromXml() returned error!");
        return false;
    }
    return true;
}

// Sends one request and returns the stack's result, or the not-sent code if URL, options or
// session could not be prepared. httpStatus and redirect may be null. The HTTP status is handed
// over separately, because a result of 0 does not by itself mean status 200.
uint32_t DoSoapRequest(AppZcsoapClient* client, const char* action, const KemString* request, KemString* response,
                       uint32_t* httpStatus, KemString* redirect)
{
    LogSslOnce();
    const bool secure = strncmp(client->portalAddress, "https", 5) == 0;
    const size_t length = strlen(client->portalAddress);
    if (length == 0 || client->portalAddress[length - 1] != '/')
    {
        // The slash is written into the client's own address, so later requests find it there. Two
        // bytes must be free, one for the slash and one for the terminator.
        if (length + 1 < sizeof(client->portalAddress))
        {
            client->portalAddress[length] = '/';
            client->portalAddress[length + 1] = '\0';
        }
    }
    KemString url;
    const bool schemed = strncmp(client->portalAddress, "http", 4) == 0;
    if (!KemStringConstructFormatted(&url, client->allocator, "%s%s%s", schemed ? "" : "http://", client->portalAddress,
                                     client->servicePath))
    {
        KEM_LOG_ERROR(Cat(), "KemStringConstructFormatted() returned error!");
        return AppZcsoapNotSent;
    }
    {
        MaskedText dump(request, client->allocator);
        KEM_LOG_SENT(Cat(), "URL = %s data to send:\n%s", KemStringGetCStr(&url), dump.get());
    }
    char userPass[128 + 1 + 257] = "";
    // Credentials are joined only when both name and password are present; otherwise the option is
    // an empty string.
    if (client->userName[0] && client->password[0])
        snprintf(userPass, sizeof(userPass), "%s:%s", client->userName, client->password);
    uint32_t result = AppZcsoapNotSent;
    uint32_t status = 0;
    KemHttpRequestOptions options;
    if (!KemHttpRequestOptionsConstruct(&options, client->allocator))
    {
        KEM_LOG_ERROR(Cat(), "KemHttpRequestOptionsConstruct() returned error!");
    }
    else
    {
        if (SetRequestOptions(client, action, userPass, secure, &options))
            result = DoHttpPluginSoapRequest(client, &url, action, request, response, &status, &options, redirect);
        else
            KEM_LOG_ERROR(Cat(), "AppZcsoapClientSetRequestOptions() returned error!");
        KemHttpRequestOptionsDestruct(&options);
    }
    // Wiped after both the success and the failure branch. An early return added between the
    // snprintf and this line would leave the password on the call stack.
    KemMemoryWipe(userPass, sizeof(userPass));
    if (httpStatus)
    {
        *httpStatus = status;
        KEM_LOG_DEBUG(Cat(),
                      "sent request with URL = %s custom HTTP header = %s HTTP response code = %u Plugin response "
                      "code = %u",
                      KemStringGetCStr(&url), action ? action : "<>", status, result);
    }
    {
        MaskedText dump(response, client->allocator);
        KEM_LOG_RECEIVED(Cat(), "URL = %s data received:\n%s", KemStringGetCStr(&url), dump.get());
    }
    // Status 500 is how SOAP 1.1 carries faults over HTTP, so the exchange is repeated at error
    // level. Depending on the log mode this is just the code or both masked bodies.
    if (status == 500)
    {
        if (KemLogGetObfuscationMode())
        {
            KEM_LOG_ERROR(Cat(), "on request: responseCode = %d ", (int)status);
        }
        else
        {
            MaskedText sent(request, client->allocator);
            MaskedText received(response, client->allocator);
            KEM_LOG_ERROR(Cat(), "on request: %s ", sent.get());
            KEM_LOG_ERROR(Cat(), "server returned: %s ", received.get());
        }
    }
    KemStringDestruct(&url);
    return result;
}

// Fetches a file from a complete URL; the client's portal address and service path do not form the
// target. httpStatus must not be null and is 0 if nothing was sent. The file stays open and
// remains the caller's to close.
uint32_t DoHttpPluginSoapFileDownloadRequest(AppZcsoapClient* client, const char* url, uint32_t* httpStatus,
                                             KemHttpProgressFunc progress, void* userData, FILE* file)
{
    const bool secure = strncmp(url, "https", 5) == 0;
    *httpStatus = 0;
    KemHttpRequestOptions options;
    if (!KemHttpRequestOptionsConstruct(&options, client->allocator))
    {
        KEM_LOG_ERROR(Cat(), "AppZcsoapClientSetDownloadOptions() returned error!");
        return AppZcsoapNotSent;
    }
    // A download sends the user name alone when there is no password.
    char userPass[128 + 1 + 257] = "";
    if (client->password[0])
        snprintf(userPass, sizeof(userPass), "%s:%s", client->userName, client->password);
    else
        snprintf(userPass, sizeof(userPass), "%s", client->userName);
    const bool ok = SetRequestOptions(client, nullptr, userPass, secure, &options) &&
                    SetOption(&options, KEM_HTTP_OPTION_FILE_DOWNLOAD, "True");
    // Done before the branches below, so the joined credentials are gone on each path out of the
    // function.
    KemMemoryWipe(userPass, sizeof(userPass));
    options.progress = progress;
    options.progressUserData = userData;
    options.outputFile = file;
    uint32_t result = AppZcsoapNotSent;
    KemHttpStack* stack = g_stack.load();
    KemString target;
    if (!ok)
        KEM_LOG_ERROR(Cat(), "AppZcsoapClientSetDownloadOptions() returned error!");
    else if (!stack)
        KEM_LOG_ERROR(Cat(), "KemCurlHttpStackGetBase failed!");
    else if (!KemStringConstructCStr(&target, url, client->allocator))
        KEM_LOG_ERROR(Cat(), "KemStringConstructCStr() returned error!");
    else
    {
        KemHttpSession* session = KemHttpStackCreateSession(stack, &target, client->allocator);
        if (!session)
            KEM_LOG_ERROR(Cat(), "Could not construct the http session %s", url);
        else
        {
            KemHttpResponse answer;
            KemHttpResponseConstruct(&answer, client->allocator);
            if (!KemHttpSessionSendRequest(session, nullptr, &options, &answer))
                KEM_LOG_ERROR(Cat(), "File Download request failed with result code %d", (int)answer.httpStatus);
            *httpStatus = answer.httpStatus;
            result = (uint32_t)answer.result;
            KemHttpSessionDestroy(session);
            KemHttpResponseDestruct(&answer);
        }
        KemStringDestruct(&target);
    }
    KemHttpRequestOptionsDestruct(&options);
    return result;
}

// ---- The common shape of an operation ----------------------------------------------------------

void AppZcsoapCopyText(char* field, size_t size, const char* text)
{
    CopyCut(field, size, text);
}

// Appends the XML declaration, the envelope, an optional empty Header and the opening Body tag,
// then the operation element if one is given. Close it with AppZcsoapEndRequest, using the same
// prefix and element. Unlike AppZcsoapAppendElement, a failure here can leave partial text in out.
bool AppZcsoapBeginRequest(KemString* out, const char* prefix, const char* version, bool header, const char* element)
{
    char envelope[512];
    if (!AppZcsoapClientBuildEnvelopeStart(version, prefix, envelope))
        return false;
    bool ok = KemStringAppendFormatted(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n%s\n%s<soapenv:Body>\n",
                                       envelope, header ? "<soapenv:Header/>\n" : "") != nullptr;
    if (ok && element)
        ok = KemStringAppendFormatted(out, "<%s:%s>\n", prefix, element) != nullptr;
    return ok;
}

bool AppZcsoapAppendEmptyElement(KemString* out, const char* prefix, const char* element)
{
    return KemStringAppendFormatted(out, "<%s:%s/>\n", prefix, element) != nullptr;
}

bool AppZcsoapEmptyRequest(KemString* out, const char* prefix, const char* version, bool header, const char* element)
{
    // The element is passed as null to both ends because it closes itself; the empty indent stops
    // AppZcsoapEndRequest from adding a line of its own.
    return AppZcsoapBeginRequest(out, prefix, version, header, nullptr) &&
           AppZcsoapAppendEmptyElement(out, prefix, element) && AppZcsoapEndRequest(out, "", prefix, nullptr);
}

// With an element, indent precedes its closing tag. Without one, a non-empty indent is written as
// a line by itself, and an empty indent adds nothing before the Body is closed.
bool AppZcsoapEndRequest(KemString* out, const char* indent, const char* prefix, const char* element)
{
    bool ok = true;
    if (element)
        ok = KemStringAppendFormatted(out, "%s</%s:%s>\n", indent, prefix, element) != nullptr;
    else if (*indent)
        ok = KemStringAppendFormatted(out, "%s\n", indent) != nullptr;
    return ok && KemStringAppendCStr(out, "</soapenv:Body>\n</soapenv:Envelope>\n") != nullptr;
}

namespace
{

// Copies four bytes with memcpy, so the field needs no particular type or alignment, just room for
// a 32-bit value. A null field is ignored.
void StoreWord(void* field, uint32_t value)
{
    if (field)
        memcpy(field, &value, sizeof(value));
}

// A conference-wide command answered with another status: the fault's code stays in the
// result word, so that the moderator learns why the command failed ("conference locked").
uint32_t ConferenceWideFailure(AppZcsoapClient* client, const AppZcsoapOperation& op, void* record, const char* text,
                               uint32_t status)
{
    // A missing status must not become 0, since 0 means success to the caller of AppZcsoapRun.
    const uint32_t failed = status != 0 ? status : AppZcsoapNotSent;
    ZcsoapResponseBody* body = nullptr;
    // If the answer is not readable XML, the result word keeps the general failure that
    // AppZcsoapRun stored before calling.
    if (!ParseResponse(text, client->allocator, &body))
    {
        KEM_LOG_ERROR(Cat(), "ParseResponse() returned error!");
        return failed;
    }
    uint32_t result = AppZcsoapResultFailure;
    if (ZcsoapResponsesGetFault(&body->Body))
    {
        uint32_t kind = 0;
        GetResultFromFault(&kind, &result, body);
    }
    ZcsoapResponseBodyDelete(body);
    // The reader parses the text itself, so the body can be released before this call. For a 500
    // answer with a locked-conference fault: if the reader accepts it, the word becomes success
    // and 500 is returned; if it refuses, the word holds the locked code and the unreadable code
    // is returned.
    if (op.read(client, text, record))
    {
        StoreWord(op.result, AppZcsoapResultSuccess);
        return failed;
    }
    KEM_LOG_ERROR(Cat(), "%s() returned error!", op.readerName);
    StoreWord(op.result, result);
    return AppZcsoapUnreadable;
}

} // namespace

// Returns 0 when the answer was read, otherwise an HTTP status or one of the client's own codes.
// The operation's result word is separate and tells the caller why it failed. head receives the
// transport result and the status; it must not be null once a request is generated.
uint32_t AppZcsoapRun(AppZcsoapClient* client, const AppZcsoapOperation& op, AppZcsoapRecordHead* head, void* record)
{
    KemString request, response, redirect;
    if (!KemStringConstructDefault(&request, client->allocator) ||
        !KemStringConstructDefault(&response, client->allocator) ||
        !KemStringConstructDefault(&redirect, client->allocator))
    {
        KEM_LOG_ERROR(Cat(), "KemStringConstructDefault() returned error!");
        if (op.result)
            StoreWord(op.result, AppZcsoapResultFailure);
        return AppZcsoapNotSent;
    }
    uint32_t outcome = AppZcsoapNotSent;
    uint32_t status = 0;
    // Nothing has been sent at this point, so a generator failure leaves head unchanged and
    // returns the not-sent code.
    if (!op.generate(client, record, &request))
    {
        KEM_LOG_ERROR(Cat(), "%s() returned error!", op.generatorName);
        if (op.result)
            StoreWord(op.result, AppZcsoapResultFailure);
        goto done;
    }
    {
        // The inner block keeps this initialised constant out of the scope of the label. C++
        // rejects a goto that jumps past an initialisation into its scope, so the earlier goto
        // would not compile if it were declared at function level.
        const uint32_t stack =
            DoSoapRequest(client, op.action, &request, &response, &status, op.redirect ? &redirect : nullptr);
        if (op.variant == AppZcsoapVariant::Unchecked)
        {
            // The answer decides; a failed exchange shows as a failed read, with its real status.
            head->pluginResult = 0;
            head->httpStatus = status;
            if (op.read(client, KemStringGetCStr(&response), record))
            {
                if (op.result)
                    StoreWord(op.result, AppZcsoapResultSuccess);
                outcome = 0;
            }
            else
            {
                KEM_LOG_ERROR(Cat(), "%s() returned error!", op.readerName);
                if (op.result)
                    StoreWord(op.result, AppZcsoapResultFailure);
                outcome = AppZcsoapUnreadable;
            }
            goto done;
        }
        head->pluginResult = stack;
        head->httpStatus = status;
        if (stack != 0)
        {
            if (op.result && !op.keepResultOnStackFailure)
                StoreWord(op.result, AppZcsoapResultFailure);
            // A known HTTP status says more than the stack's own code: stack result 2000 with
            // status 401 returns 401, while with status 0 it returns 2000.
            outcome = status != 0 ? status : stack;
            goto done;
        }
        if (status == 200)
        {
            if (op.read(client, KemStringGetCStr(&response), record))
            {
                // resultOnFailureOnly keeps this status-200 branch from writing the result word,
                // whether or not the answer is readable. The other failure branches can still
                // write it.
                if (op.result && !op.resultOnFailureOnly)
                    StoreWord(op.result, AppZcsoapResultSuccess);
                outcome = 0;
            }
            else
            {
                KEM_LOG_ERROR(Cat(), "%s() returned error!", op.readerName);
                if (op.result && !op.resultOnFailureOnly)
                    StoreWord(op.result, AppZcsoapResultFailure);
                outcome = AppZcsoapUnreadable;
            }
            goto done;
        }
        head->pluginResult = AppZcsoapOtherStatus;
        KEM_LOG_ERROR(Cat(), "DoSoapRequest() returned HTTP code %i !", (int)status);
        // A general failure is stored first, as the fallback for the steps below, which overwrite
        // it when the answer holds something more exact.
        if (op.result)
            StoreWord(op.result, AppZcsoapResultFailure);
        if (op.redirect && status == 302)
            CopyCut(op.redirect, op.redirectSize, KemStringGetCStr(&redirect));
        if (op.variant == AppZcsoapVariant::ConferenceWide)
        {
            outcome = ConferenceWideFailure(client, op, record, KemStringGetCStr(&response), status);
            goto done;
        }
        if (op.readFault)
        {
            ZcsoapResponseBody* body = nullptr;
            if (!ParseResponse(KemStringGetCStr(&response), client->allocator, &body))
                KEM_LOG_ERROR(Cat(), "ParseResponse() returned error!");
            uint32_t result = AppZcsoapResultFailure;
            // The Detail variant uses the typed fault and stores both kind and result. With an
            // unparsed body this still stores kind 0 and the general failure.
            if (op.variant == AppZcsoapVariant::Detail && op.faultKind && op.result)
            {
                uint32_t kind = 0;
                GetResultFromFault(&kind, &result, body);
                StoreWord(op.faultKind, kind);
                StoreWord(op.result, result);
            }
            else if (op.result)
            {
                const ZcsoapFaultResponseParam* fault = body ? ZcsoapResponsesGetFault(&body->Body) : nullptr;
                // Here only the fault text is consulted. Without a fault, the general failure
                // stored above stays in the result word.
                if (fault)
                {
                    GetResultFromFaultString(&result, ZcsoapFaultResponseParamGetFaultstringCStr(fault));
                    StoreWord(op.result, result);
                }
            }
            ZcsoapResponseBodyDelete(body);
        }
        // A refused exchange that names no status is still a failure, never outcome 0.
        outcome = status != 0 ? status : AppZcsoapNotSent;
    }
done:
    // Request and answer can hold passwords, keys or tokens, so their memory is wiped on release.
    // The redirect address gets the ordinary release.
    KemStringDestructWiped(&request);
    KemStringDestructWiped(&response);
    KemStringDestruct(&redirect);
    return outcome;
}

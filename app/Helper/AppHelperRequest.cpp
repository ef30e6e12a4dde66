#include "app/Helper/AppHelperRequest.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "Os/KemLog.h"
#include "Transport/KemUrl.h"
#include "app/Config/AppLog.h"

namespace
{

const char kPolicyRequest[] = "<policy-file-request/>";
const char k200[] = "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: %s; "
                    "charset=UTF-8\r\nContent-Length: %d\r\n\r\n%s";
const char k302[] = "HTTP/1.1 302 Found\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: text/html; "
                    "charset=UTF-8\r\nContent-Length: 0\r\nLocation: ";
const char k400[] = "HTTP/1.1 400 Bad Request\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
                    "text/html; charset=UTF-8\r\nContent-Length: 0\r\n";
const char k403[] = "HTTP/1.1 403 Forbidden\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
                    "text/html; charset=UTF-8\r\nContent-Length: 0\r\n";

// Names after the path that one request may carry, and the longest name or value read:
// every field of the sign-in record is shorter, so anything longer is not a request a page
// of the portal makes.
const uint32_t kMaxNames = 15;
const size_t kMaxName = 64;
const size_t kMaxValue = 1023;
const size_t kBodyMax = 511;
const size_t kSecureIdLength = 38;

enum Name
{
    N_URL, N_ZM, N_TRANSPORT, N_UN, N_PAK, N_GUEST, N_PROXY, N_REVERSEPROXY, N_CLIENTIP, N_PORTAL,
    N_PORTALVERSION, N_SHOWDIALPAD, N_SHOWSTARTMEETING, N_LOCTAG, N_PASSPHRASE, N_TOKEN, N_KEY,
    N_CANHANDLEGUESTLINK, N_RETRIEVE, N_COUNT, N_OTHER = N_COUNT
};
const char* const kNames[N_COUNT] = {"url",      "zm",         "transport", "un",          "pak",
                                     "guest",    "proxy",      "reverseproxy", "clientipaddress", "portal",
                                     "portalVersion", "showdialpad", "showstartmeeting", "loctag", "passphrase",
                                     "token",    "key",        "canhandleguestlink", "retrieve"};

bool IsDelimiter(char c)
{
    return c == '=' || c == '&' || c == ';' || c == '?';
}

bool EqualNoCase(const std::string& a, const char* b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return true;
}

void CopyCut(char* field, size_t size, const std::string& value)
{
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    memcpy(field, value.data(), n);
    field[n] = 0;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void SetReply(AppHelperReply* r, const char* data, size_t length)
{
    if (length > APP_HELPER_REPLY_MAX)
        length = APP_HELPER_REPLY_MAX;
    memcpy(r->data, data, length);
    r->length = (uint32_t)length;
}

AppHelperReply* NextReply(AppHelperOutcome* out)
{
    // The last slot is reused: a request never carries more names than there are slots.
    if (out->replyCount < APP_HELPER_REPLIES_MAX)
        ++out->replyCount;
    return &out->replies[out->replyCount - 1];
}

void Reply200(AppHelperOutcome* out, const std::string& bodyIn)
{
    std::string body = bodyIn.substr(0, kBodyMax);
    char buffer[APP_HELPER_REPLY_MAX];
    int n = snprintf(buffer, sizeof buffer, k200, "text/plain", (int)body.size(), body.c_str());
    SetReply(NextReply(out), buffer, (size_t)n < sizeof buffer ? (size_t)n : sizeof buffer - 1);
}

void ReplyHead(AppHelperOutcome* out, const char* head, const char* ending)
{
    std::string text = std::string(head) + ending;
    SetReply(NextReply(out), text.data(), text.size());
}

// Where an address leads, as the HTTP stack reads it (KemUrlSplit): scheme and host in lower
// case and the port, the scheme's own when none is written. A text without a scheme is read
// as https, the scheme a bare host is signed in with. Empty for a text that is no http or
// https URL and for one with user-info ("https://evil.example:443@portal.example.com/"):
// whatever host a check found there, another reader could connect elsewhere.
struct Origin
{
    std::string scheme;
    std::string host;
    int32_t port = 0;
    bool Empty() const { return host.empty(); }
    bool operator==(const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

std::string Lower(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

Origin OriginOf(const std::string& address)
{
    Origin o;
    KemUrlParts parts;
    if (!KemUrlSplit(address.data(), (uint32_t)address.size(), &parts) || parts.userInfo)
        return o;
    const std::string scheme = parts.schemeLength ? Lower(address.substr(0, parts.schemeLength)) : "https";
    if (scheme != "http" && scheme != "https")
        return o;
    o.scheme = scheme;
    o.host = Lower(address.substr(parts.hostStart, parts.hostLength));
    o.port = parts.port > 0 ? parts.port : (scheme == "https" ? 443 : 80);
    return o;
}

// A browser sign-in may only name the configured portal or an approved domain, each with its
// scheme and port: otherwise any page could make the client sign in to a server of its
// choosing, or to the right host over plain http or at another port.
bool IsApprovedPortal(const AppHelperState* state, const std::string& portal)
{
    const Origin given = OriginOf(portal);
    if (given.Empty())
        return false;
    if (state->portalAddress && OriginOf(state->portalAddress) == given)
        return true;
    for (uint32_t i = 0; i < state->approvedDomainCount; ++i)
        if (state->approvedDomains[i] && OriginOf(state->approvedDomains[i]) == given)
            return true;
    return false;
}

// The room link's portal must be a web address: a page must not hand the guest road a
// "javascript:", "file:" or any other kind of address.
bool IsWebPortal(const std::string& portal)
{
    KemUrlParts parts;
    if (!KemUrlSplit(portal.data(), (uint32_t)portal.size(), &parts) || parts.userInfo || !parts.schemeLength)
        return false;
    const std::string scheme = Lower(portal.substr(0, parts.schemeLength));
    return scheme == "http" || scheme == "https";
}

// The value of the request's one "Host" header; false when there is none or more than one.
bool HostHeaderOf(const std::string& text, std::string* host)
{
    int found = 0;
    size_t line = text.find('\n');
    while (line != std::string::npos && line + 1 < text.size())
    {
        const size_t start = line + 1;
        size_t end = text.find('\n', start);
        std::string header = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!header.empty() && header.back() == '\r')
            header.pop_back();
        if (header.empty())
            break; // the blank line ends the head
        if (header.size() >= 5 && strncasecmp(header.c_str(), "host:", 5) == 0)
        {
            size_t a = 5, b = header.size();
            while (a < b && (header[a] == ' ' || header[a] == '\t'))
                ++a;
            while (b > a && (header[b - 1] == ' ' || header[b - 1] == '\t'))
                --b;
            *host = header.substr(a, b - a);
            ++found;
        }
        line = end;
    }
    return found == 1;
}

// Only a request addressed to the helper itself is answered: a page on a name that a DNS
// server rebinds to 127.0.0.1 sends its own name as Host, and must learn nothing.
bool IsOwnHost(const AppHelperState* state, const std::string& text)
{
    std::string host;
    if (!HostHeaderOf(text, &host))
        return false;
    const std::string port = ":" + std::to_string(state->port);
    host = Lower(host);
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
        if (host == name + port)
            return true;
    return false;
}

// The 38 characters after "SecureID:" and one separator, when the text holds them.
std::string SecureIdOf(const std::string& text)
{
    size_t at = text.find("SecureID:");
    if (at == std::string::npos || text.size() - at < 50)
        return std::string();
    return text.substr(at + 9 + 1, kSecureIdLength);
}

bool SecureIdMatches(const AppHelperState* state, const std::string& text)
{
    // No identifier generated means nothing is protected by one: an empty header must not pass.
    std::string given = SecureIdOf(text);
    return state->sessionId && state->sessionId[0] && !given.empty() && given == state->sessionId;
}

const char* VepState(const AppHelperState* state)
{
    switch (state->managerStatus)
    {
    case 0: return "VE_STATUS_INACTIVE";
    case 1: return "VE_STATUS_REGISTERED";
    case 2: return state->callInProgress ? "VE_STATUS_BUSY" : "VE_STATUS_BOUND";
    default: return "VE_STATUS_UNKNOWN";
    }
}

// One host[:port] list entry into its fields; a missing port is "443".
void SplitHostPort(const std::string& entry, char* host, char* port)
{
    size_t colon = entry.find(':');
    CopyCut(host, 128, entry.substr(0, colon));
    CopyCut(port, 8, colon == std::string::npos ? std::string("443") : entry.substr(colon + 1));
}

void FillProxies(AppSignInInfo* info, const std::string& list, bool proxyMark, bool reverseMark)
{
    if (!proxyMark && !reverseMark)
        return;
    int32_t count = 0;
    size_t start = 0;
    while (count < APP_SIGNIN_PROXY_MAX && start <= list.size())
    {
        size_t comma = list.find(',', start);
        std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (proxyMark)
            SplitHostPort(entry, info->proxyHosts[count], info->proxyPorts[count]);
        else
        {
            size_t schemeLength = 0;
            if (entry.find("https") != std::string::npos || entry.find("HTTPS") != std::string::npos)
                schemeLength = 8;
            else if (entry.find("http") != std::string::npos || entry.find("HTTP") != std::string::npos)
                schemeLength = 7;
            if (schemeLength > entry.size())
                schemeLength = entry.size();
            std::string rest = entry.substr(schemeLength);
            size_t colon = rest.find(':');
            CopyCut(info->reverseProxyHosts[count], 128, entry.substr(0, schemeLength) + rest.substr(0, colon));
            CopyCut(info->reverseProxyPorts[count], 8,
                    colon == std::string::npos ? std::string("443") : rest.substr(colon + 1));
        }
        ++count;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    info->proxyCount = count;
    info->proxyKind = proxyMark ? 1 : 2;
}

void FillManager(AppSignInInfo* info, const std::string& zm)
{
    std::string address = zm;
    size_t at = zm.find('@');
    if (at != std::string::npos)
    {
        CopyCut(info->managerIdentity, sizeof info->managerIdentity, zm.substr(0, at));
        address = zm.substr(at + 1);
    }
    else if (!zm.empty())
        KEM_LOG(KemLogLevelError, AppLogCategory(), "ProcessDataTcp: ZM ID is unknown:<%s>", zm.c_str());
    size_t from = address.find(']');
    size_t colon = address.find(':', from == std::string::npos ? 0 : from);
    CopyCut(info->managerHost, 128, address.substr(0, colon));
    CopyCut(info->managerPort, sizeof info->managerPort,
            colon == std::string::npos ? std::string("17992") : address.substr(colon + 1));
}

bool IsYes(const std::string& v)
{
    return EqualNoCase(v, "yes");
}

// The request line for the log, with the values of secrets replaced.
std::string MaskedLine(const std::string& line)
{
    std::string out = line;
    static const char* const secret[] = {"pak=", "token=", "passphrase="};
    for (const char* key : secret)
    {
        size_t klen = strlen(key);
        for (size_t i = 0; i + klen <= out.size(); ++i)
        {
            if ((i && !IsDelimiter(out[i - 1])) || strncasecmp(out.c_str() + i, key, klen) != 0)
                continue;
            size_t end = out.find_first_of("&;? ", i + klen);
            if (end == std::string::npos)
                end = out.size();
            out.replace(i + klen, end - i - klen, "***");
        }
    }
    return out;
}

} // namespace

void AppHelperRequestBufferClear(AppHelperRequestBuffer* buffer)
{
    buffer->length = 0;
    buffer->data[0] = 0;
}

AppHelperJoinState AppHelperRequestBufferAppend(AppHelperRequestBuffer* buffer, const uint8_t* data, uint32_t length)
{
    if (length > APP_HELPER_REQUEST_MAX - buffer->length)
        return AppHelperJoinTooLong;
    memcpy(buffer->data + buffer->length, data, length);
    buffer->length += length;
    buffer->data[buffer->length] = 0;
    std::string text(buffer->data, buffer->length);
    // A zero byte ends the policy request of browser plug-ins; a blank line ends an HTTP head.
    if (text.find('\0') != std::string::npos || text.compare(0, std::string::npos, kPolicyRequest) == 0 ||
        text.find("\r\n\r\n") != std::string::npos || text.find("\n\n") != std::string::npos)
        return AppHelperJoinComplete;
    return buffer->length == APP_HELPER_REQUEST_MAX ? AppHelperJoinTooLong : AppHelperJoinMore;
}

void AppHelperBadRequestReply(AppHelperReply* reply)
{
    std::string text = std::string(k400) + "\r\n\r\n";
    SetReply(reply, text.data(), text.size());
}

bool AppHelperPercentDecode(const char* text, size_t length, char* out, size_t size)
{
    size_t o = 0;
    for (size_t i = 0; i < length; ++i)
    {
        char c = text[i];
        if (c == '%')
        {
            int hi = i + 1 < length ? HexValue(text[i + 1]) : -1;
            int lo = i + 2 < length ? HexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            c = (char)(hi * 16 + lo);
            i += 2;
        }
        if (c == 0 || o + 1 >= size)
            return false;
        out[o++] = c;
    }
    if (size == 0)
        return false;
    out[o] = 0;
    return true;
}

void AppHelperHandleRequest(const AppHelperState* state, const char* data, uint32_t length, AppHelperOutcome* out)
{
    out->replyCount = 0;
    out->event = APP_HELPEREVENT_NONE;
    out->logLine[0] = 0;
    if (!length)
        return;
    const int cat = AppLogCategory();
    const std::string text(data, length);

    // Socket policy of browser plug-ins: one block of exactly 2,048 bytes.
    if (strcmp(text.c_str(), kPolicyRequest) == 0)
    {
        KEM_LOG(KemLogLevelReceived, cat, "Received policy request\n%s", kPolicyRequest);
        AppHelperReply* r = NextReply(out);
        memset(r->data, 0, APP_HELPER_REPLY_MAX);
        snprintf(r->data, APP_HELPER_REPLY_MAX,
                 "<cross-domain-policy>  <allow-access-from domain=\"*\" to-ports=\"%d\" /></cross-domain-policy>",
                 (int)state->port);
        r->length = APP_HELPER_REPLY_MAX;
        KEM_LOG(KemLogLevelSent, cat, "Sent policy response\n%s", r->data);
        return;
    }
    size_t version = text.find("HTTP/1.1");
    if (version == std::string::npos)
    {
        KEM_LOG(KemLogLevelError, cat, "Rejected a malformed HTTP/1.1 request");
        return;
    }
    if (version < 2)
    {
        KEM_LOG(KemLogLevelError, cat, "Rejected - NULL method");
        return;
    }
    // The request line without the blank before "HTTP/1.1"; escapes that do not decode, or
    // decode to a zero byte, make a request that cannot be read as its sender meant.
    std::string raw = text.substr(0, version - 1);
    std::string decodedBuffer(raw.size() + 1, '\0');
    if (!AppHelperPercentDecode(raw.data(), raw.size(), &decodedBuffer[0], decodedBuffer.size()))
    {
        KEM_LOG(KemLogLevelError, cat, "Error converting to UTF8");
        AppHelperBadRequestReply(NextReply(out));
        return;
    }
    std::string line(decodedBuffer.c_str());
    line = line.substr(0, line.find_first_of("\r\n"));
    if (line.empty())
    {
        KEM_LOG(KemLogLevelError, cat, "Rejected - NULL method");
        return;
    }
    CopyCut(out->logLine, sizeof out->logLine, MaskedLine(line));
    KEM_LOG(KemLogLevelReceived, cat, "Received helper request\n%s", out->logLine);
    size_t blank = line.find(' ');
    if (!EqualNoCase(line.substr(0, blank), "GET"))
    {
        KEM_LOG(KemLogLevelError, cat, "Rejected a request that is not a GET request");
        return;
    }
    if (!IsOwnHost(state, text))
    {
        KEM_LOG(KemLogLevelError, cat, "Rejected a helper request for another host");
        AppHelperBadRequestReply(NextReply(out));
        return;
    }
    std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);

    // Tokens: runs of delimiters separate them; the first is the path.
    size_t pos = 0;
    auto nextToken = [&](bool untilAmp) {
        while (pos < rest.size() && IsDelimiter(rest[pos]))
            ++pos;
        size_t start = pos;
        while (pos < rest.size() && (untilAmp ? (rest[pos] != '&' && rest[pos] != ';' && rest[pos] != '?')
                                              : !IsDelimiter(rest[pos])))
            ++pos;
        return rest.substr(start, pos - start);
    };
    nextToken(false);
    std::string values[N_COUNT];
    bool seen[N_COUNT] = {};
    bool proxyMark = false, reverseMark = false, answered = false, linkAsked = false, tooLong = false;
    uint32_t names = 0;
    for (;;)
    {
        while (pos < rest.size() && IsDelimiter(rest[pos]))
            ++pos;
        if (pos >= rest.size())
            break;
        if (++names > kMaxNames)
        {
            tooLong = true;
            break;
        }
        std::string name = nextToken(false);
        if (name.size() > kMaxName)
        {
            tooLong = true;
            break;
        }
        int n = N_OTHER;
        for (int i = 0; i < N_COUNT; ++i)
            if (EqualNoCase(name, kNames[i]))
                n = i;
        if (n == N_OTHER)
            continue;
        if (n == N_CANHANDLEGUESTLINK)
        {
            linkAsked = answered = true;
            std::string body = std::string("canhandleguestlink=") + (state->clientLinkEnabled ? "yes" : "no");
            Reply200(out, body);
            KEM_LOG(KemLogLevelSent, cat, "Response to canhandleguestlink \n%s", out->replies[out->replyCount - 1].data);
            continue;
        }
        std::string value = nextToken(n == N_UN || n == N_PAK || n == N_KEY);
        if (value.size() > kMaxValue)
        {
            tooLong = true;
            break;
        }
        seen[n] = true;
        values[n] = value;
        if (n == N_PROXY)
            proxyMark = true;
        if (n == N_REVERSEPROXY)
        {
            reverseMark = true;
            values[N_PROXY] = value; // one list for both kinds
        }
        if (n == N_PROXY)
            values[N_REVERSEPROXY] = value;
        if (n != N_RETRIEVE)
            continue;
        answered = true;
        if (value.empty())
        {
            KEM_LOG(KemLogLevelError, cat, "ProcessDataTcp: Missing retreive argument");
            AppHelperBadRequestReply(NextReply(out));
        }
        else if (EqualNoCase(value, "eid"))
            Reply200(out, std::string("eid=") + (state->endpointId ? state->endpointId : ""));
        else if (EqualNoCase(value, "epstatus"))
        {
            // The two protected values are answered only to a caller that knows the identifier.
            bool trusted = SecureIdMatches(state, text);
            Reply200(out, std::string("userId=") + (trusted && state->userId ? state->userId : "") +
                              ",portalAddr=" + (trusted && state->portalAddress ? state->portalAddress : "") +
                              ",vepState=" + VepState(state));
        }
        else if (!SecureIdMatches(state, text))
            ReplyHead(out, k403, "\r\n");
        else if (EqualNoCase(value, "userid"))
            Reply200(out, std::string("userId=") + (state->userId ? state->userId : ""));
        else if (EqualNoCase(value, "portaladdr"))
            Reply200(out, std::string("portalAddr=") + (state->portalAddress ? state->portalAddress : ""));
        else if (EqualNoCase(value, "pak") || EqualNoCase(value, "sak"))
            AppHelperBadRequestReply(NextReply(out));
        else
        {
            KEM_LOG(KemLogLevelError, cat, "ProcessDataTcp: Unknown retreive argument:<%s>", value.c_str());
            AppHelperBadRequestReply(NextReply(out));
        }
    }
    if (tooLong)
    {
        // Nothing of a request that cannot be read whole is acted on.
        KEM_LOG(KemLogLevelError, cat, "Rejected an over-long helper request");
        out->replyCount = 0;
        AppHelperBadRequestReply(NextReply(out));
        return;
    }

    AppSignInInfo* info = &out->signIn;
    memset(info, 0, sizeof *info);
    const std::string& portal = seen[N_PORTAL] ? values[N_PORTAL] : values[N_URL];
    FillManager(info, values[N_ZM]);
    CopyCut(info->userName, sizeof info->userName, values[N_UN]);
    CopyCut(info->portalAccessKey, sizeof info->portalAccessKey, values[N_PAK]);
    CopyCut(info->portalAddress, sizeof info->portalAddress, portal);
    CopyCut(info->portalVersion, sizeof info->portalVersion, values[N_PORTALVERSION]);
    CopyCut(info->locationTag, sizeof info->locationTag, values[N_LOCTAG]);
    CopyCut(info->externalAddress, sizeof info->externalAddress, values[N_CLIENTIP]);
    CopyCut(info->passphrase, sizeof info->passphrase, values[N_PASSPHRASE]);
    CopyCut(info->token, sizeof info->token, values[N_TOKEN]);
    FillProxies(info, values[N_PROXY], proxyMark, reverseMark);
    info->secured = EqualNoCase(values[N_TRANSPORT], "tls") ? 1 : 0;
    info->guestLogin = IsYes(values[N_GUEST]);
    info->showDialPad = IsYes(values[N_SHOWDIALPAD]);
    info->showStartMeeting = IsYes(values[N_SHOWSTARTMEETING]);

    if (linkAsked && state->clientLinkEnabled && !IsWebPortal(portal))
        KEM_LOG(KemLogLevelError, cat, "Rejected a room link whose portal is not an http or https address");
    else if (linkAsked && state->clientLinkEnabled)
    {
        memset(&out->clientLink, 0, sizeof out->clientLink);
        CopyCut(out->clientLink.portalAddress, 128, portal);
        CopyCut(out->clientLink.roomKey, 128, values[N_KEY]);
        out->event = APP_HELPEREVENT_CLIENT_LINK;
    }
    else if (!answered)
    {
        if (!seen[N_URL])
            AppHelperBadRequestReply(NextReply(out));
        else
        {
            char buffer[APP_HELPER_REPLY_MAX + 1];
            int n = snprintf(buffer, sizeof buffer, "%s%s%cid=%s&version=%s%s&clientType=%s\r\n\r\n", k302,
                             values[N_URL].c_str(), '?', state->endpointId ? state->endpointId : "",
                             state->clientVersion ? state->clientVersion : "", "", "W");
            if (n < 0 || (size_t)n > APP_HELPER_REPLY_MAX)
            {
                // A cut redirect would send the page somewhere else.
                KEM_LOG(KemLogLevelError, cat, "Rejected an over-long helper request");
                AppHelperBadRequestReply(NextReply(out));
                return;
            }
            SetReply(NextReply(out), buffer, (size_t)n);
            if (info->userName[0] && info->managerHost[0] && info->portalAccessKey[0] && info->portalAddress[0] &&
                IsApprovedPortal(state, portal))
                out->event = APP_HELPEREVENT_SIGNIN;
            else
                KEM_LOG(KemLogLevelError, cat, "Invalid helper message received is ignored");
        }
    }
    if (out->replyCount)
        KEM_LOG(KemLogLevelSent, cat, "Sent helper response\n%.*s", (int)out->replies[out->replyCount - 1].length,
                out->replies[out->replyCount - 1].data);
}

bool AppHelperParseCommand(const char* data, uint32_t length, int32_t* command)
{
    const int cat = AppLogCategory();
    const std::string text(data, length);
    if (text.empty())
    {
        KEM_LOG(KemLogLevelError, cat, "parse error: empty URI!");
        return false;
    }
    if (text.compare(0, 6, "kem://") != 0)
    {
        KEM_LOG(KemLogLevelError, cat, "parse error: incorrect or missing protocol prefix!");
        return false;
    }
    size_t slash = text.find('/', 6);
    if (slash == std::string::npos)
    {
        KEM_LOG(KemLogLevelError, cat, "parse error: invalid URI!");
        return false;
    }
    // Items "key[=value]" separated by "&"; only the key matters to the one command there is.
    size_t start = slash + 1;
    for (;;)
    {
        size_t amp = text.find('&', start);
        std::string item = text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (EqualNoCase(item.substr(0, item.find('=')), "quit"))
        {
            *command = APP_HELPEREVENT_QUIT;
            return true;
        }
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    KEM_LOG(KemLogLevelWarning, cat, "unexpected helper command received on UDP port!");
    return false;
}

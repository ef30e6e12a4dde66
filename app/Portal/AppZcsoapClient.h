// AppZcsoapClient: the client side of the portal's SOAP 1.1 web services. For each portal
// operation it writes the request document as text (every inserted value escaped), posts it
// through the process-wide HTTP stack, decodes the answer into the generated portal records
// and maps SOAP faults to result codes. It keeps no state between requests: every call gets
// a client record with the connection settings and runs synchronously on the caller's
// thread. A client record is used by one thread at a time (DoSoapRequest may append "/" to
// its portal address). Logs to the category "AppZcsoapClient".
#pragma once

#include <cstdint>
#include <string>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Portal/Zcsoap.h"
#include "app/Http/KemHttpStack.h"

// Result codes of operations (besides 0 and an HTTP status or the stack's own result).
enum : uint32_t
{
    AppZcsoapNotSent = 2000,     // the request was not formed or not sent
    AppZcsoapUnreadable = 2001,  // status 200 but the answer could not be read
    AppZcsoapOtherStatus = 65535 // written into a record's plug-in result after a status other than 200
};

// Result words of operation records.
enum : uint32_t
{
    AppZcsoapResultSuccess = 1000,
    AppZcsoapResultFailure = 1001,
    AppZcsoapResultWrongPin = 1004,
    AppZcsoapResultConferenceLocked = 1005,
    AppZcsoapResultGeneralFault = 1007,
    AppZcsoapResultInvalidArgument = 1008,
    AppZcsoapResultResourceNotAvailable = 1017,
    AppZcsoapResultAccessRestricted = 1018,
    AppZcsoapResultEndpointNotBound = 1019,
    AppZcsoapResultRoomIsFull = 1021,
    AppZcsoapResultPrefixNotConfigured = 1022,
    AppZcsoapResultControlMeeting = 1023
};

struct AppZcsoapClient
{
    KemAllocator* allocator; // every string of a request, and the HTTP stack's session
    char portalAddress[257];
    char servicePath[257];
    char userName[128];
    char password[257];
    char webProxyAddress[257];
    char webProxyPort[257];
    char webProxyUserName[128];
    char webProxyPassword[257];
    char certificatePath[260];
    char namespaceVersion[8];
    char portalVersion[256];
    char cacCertificateName[513];
    uint32_t requestLevel;
    uint8_t verifyPeer;
    uint8_t endpointDetailsSupported;
};

// Registers the log category and builds the process-wide HTTP stack on the default
// allocator; false (ERROR "KemAllocatorAllocate failed for httpStack!") when it cannot. The
// stack takes the user's client certificates from AppZcsoapClientCertificateFolder().
bool AppZcsoapClientInitialize();
// "<XDG data>/Zivra/Certificates" ($XDG_DATA_HOME when absolute, else $HOME/.local/share): the
// folder the desktop lists the user's client certificates from; "" when neither is known.
std::string AppZcsoapClientCertificateFolder();
// The process-wide stack (null when none).
KemHttpStack* AppZcsoapClientGetHttpStack();
void AppZcsoapClientUninitialize();
// Puts stack in place of the process-wide one (null: none, every request ends with 2000);
// the caller keeps it. For a stack the caller configured itself, and for tests.
void AppZcsoapClientUseHttpStack(KemHttpStack* stack);

// Setters: texts are copied cut to their field (null as empty); the other fields keep their values.
void AppZcsoapClientConstruct(AppZcsoapClient* client, KemAllocator* allocator, const char* portalAddress,
                              const char* servicePath, const char* userName, const char* password,
                              const char* webProxyAddress, const char* webProxyPort, const char* webProxyUserName,
                              const char* webProxyPassword, uint8_t verifyPeer);
void AppZcsoapClientSetPortal(AppZcsoapClient* client, const char* portalAddress, const char* servicePath,
                              const char* userName, const char* password);
void AppZcsoapClientSetWebProxy(AppZcsoapClient* client, const char* address, const char* port, const char* userName,
                                const char* password);
void AppZcsoapClientSetService(AppZcsoapClient* client, const char* servicePath);
void AppZcsoapClientSetCertificate(AppZcsoapClient* client, const char* path);
void AppZcsoapClientSetNamespaceVersion(AppZcsoapClient* client, const char* text);
void AppZcsoapClientSetPortalVersion(AppZcsoapClient* client, const char* text);
void AppZcsoapClientSetRequestLevel(AppZcsoapClient* client, uint32_t level);
void AppZcsoapClientSetEndpointDetailsSupported(AppZcsoapClient* client, uint8_t flag);
// Clears the record's passwords (wiped) before it is freed.
void AppZcsoapClientWipe(AppZcsoapClient* client);

// The hosts of the service namespace URIs: one for the user, guest and general services,
// one for the CAC, desktop and client-version services (both given as "scheme://host").
// Null keeps the current value. Set before requests are made.
void AppZcsoapClientSetNamespaceHosts(const char* userHost, const char* cacHost);
// The namespace URI of a service prefix ("user", "v1", "gues", "cac", "des", "gen", "lic"),
// unversioned, into out (assigned); false for an unknown prefix or when memory runs out.
bool AppZcsoapClientNamespaceUri(const char* prefix, KemString* out);

// The opening Envelope line of a request with the prefix's namespace, with "/" and version
// appended to the service URI when version is not empty, into the 512-byte buffer. False
// (buffer empty) for an unknown prefix or a line that does not fit.
bool AppZcsoapClientBuildEnvelopeStart(const char* version, const char* prefix, char* buffer);

// Appends value to out with "&", "<", ">", '"' and "'" escaped. False, out unchanged, when
// value holds a character XML 1.0 forbids (control characters other than tab, line feed and
// carriage return) or memory runs out.
bool AppZcsoapAppendEscaped(KemString* out, const char* value);
// Appends one child line: indent, "<prefix:name>", the escaped value, "</prefix:name>", "\n".
bool AppZcsoapAppendElement(KemString* out, const char* indent, const char* prefix, const char* name,
                            const char* value);

// The client-type letter of a number 0 to 10, or "ERROR!".
const char* AppZcsoapClientTypeLetter(int32_t clientType);

// Sets *result from the fault text by the first known text it contains; logs ERROR
// "Cannot parse fault string '%s' !!" and leaves *result when none matches.
void GetResultFromFaultString(uint32_t* result, const char* faultText);
// Maps a Fault body to a fault kind and a result code (kind 0 and 1001 when the body is
// absent or not a fault).
void GetResultFromFault(uint32_t* faultKind, uint32_t* result, const ZcsoapResponseBody* body);

// Reads text as a portal answer; true with *body the caller's to delete.
bool ParseResponse(const char* text, KemAllocator* allocator, ZcsoapResponseBody** body);

// Posts request under action to the client's portal address and service path. Returns the
// stack's result (0 when an exchange took place) or 2000; response receives the body of
// the answer, *httpStatus its status, and redirect (when given) the Location of a 302.
uint32_t DoSoapRequest(AppZcsoapClient* client, const char* action, const KemString* request, KemString* response,
                       uint32_t* httpStatus, KemString* redirect);

// Downloads url (no body sent) into file with progress, through the stack's download mode,
// with the client's credentials and web proxy; secure when url begins with "https". Returns
// the stack's result (0 when an exchange took place) or 2000; *httpStatus the status.
uint32_t DoHttpPluginSoapFileDownloadRequest(AppZcsoapClient* client, const char* url, uint32_t* httpStatus,
                                             KemHttpProgressFunc progress, void* userData, FILE* file);

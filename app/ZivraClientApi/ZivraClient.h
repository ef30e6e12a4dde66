/* ZivraClient: the client library's entry points. A program initialises the library, starts
 * it with its OUT-event callback, sends IN events and synchronous requests while it runs, and
 * stops and uninitialises it at shutdown. Every record that crosses this interface is a plain
 * C struct; the event and request numbers and records are in ZivraClientEvents.h and
 * ZivraClientRequests.h, the device plug-in interface in ZivraClientPlugin.h.
 *
 * Initialise, start, stop and uninitialise are called from one thread. Send-event and
 * send-request may be called from any thread while the client is started. The OUT callback
 * runs on whichever library thread produces the event; its parameter is valid only during
 * the call. */
#ifndef ZIVRA_CLIENT_H
#define ZIVRA_CLIENT_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"

#if defined(__GNUC__)
#define ZIVRA_CLIENT_API __attribute__((visibility("default")))
#else
#define ZIVRA_CLIENT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* OUT-event callback: event number, parameter record (null with size 0 when none), its size in
 * bytes and the user data given at start. Copy what you keep. */
typedef void (*ZivraClientOutEventCallback)(ZivraClientOutEvent event, ZivraVoidPtr param, ZivraUint paramSize,
                                            ZivraVoidPtr data);

/* Log settings; every field is optional (null, empty text or 0 keeps the default). */
typedef struct ZivraClientLogSettings
{
    const char* levelsAndCategories; /* filter of the file and console listeners */
    uint32_t logSize;                /* bytes per log file; default 50,000,000 */
    const char* dataDirectory;       /* log folder; at start also the configuration's folder */
    const char* filePrefix;          /* default "ZivraDesktop_" */
    const char* reserved;            /* read, not used */
} ZivraClientLogSettings;

/* The start record (may be null). Texts are copied (at most 259 characters each). */
typedef struct ZivraClientStartParams
{
    const char* appDataSubPath;
    const char* registryKey;
    const char* productName;
    const char* buildTag; /* at most 27 characters kept */
    const char* productFolder;
    const char* companyFolder;
    const char* certificateDirectory;
    const char* baseCertificateDirectory;
    uint32_t helperPort; /* 0: no local helper server */
    const char* const* argv; /* the program's command line, null-terminated; may be null */
} ZivraClientStartParams;

/* Only before the first start, or after uninitialise: stores callback and data (null: a
 * callback that does nothing), starts logging. False when already initialised or a step fails. */
ZIVRA_CLIENT_API bool ZivraClientInitialize(ZivraClientOutEventCallback callback, ZivraVoidPtr data,
                                            const ZivraClientLogSettings* logSettings);
/* Starts the client (initialising it first when needed) and sends OUT 200 on the calling
 * thread. guiWindow is an X11 window id (0: none); videoRect and stringDirectory may be null.
 * True when started (or already started); false leaves the library uninitialised. */
ZIVRA_CLIENT_API bool ZivraClientStart(ZivraClientOutEventCallback callback, ZivraVoidPtr data,
                                       const ZivraClientLogSettings* logSettings, uint32_t guiWindow,
                                       const ZivraClientRect* videoRect, const char* stringDirectory,
                                       const ZivraClientStartParams* startParams, bool roomSystem);
/* Stops a started client; true when not started. */
ZIVRA_CLIENT_API bool ZivraClientStop(void);
/* Undoes initialise (only when initialised and not started). */
ZIVRA_CLIENT_API void ZivraClientUninitialize(void);
/* Queues an IN event (the record is copied). False when the client is not started or the record
 * is shorter than the event's record; true otherwise, also when the queue refused it (that is
 * reported as OUT 100). */
ZIVRA_CLIENT_API bool ZivraClientSendEvent(uint32_t event, const void* param, uint32_t size);
/* Runs a synchronous request on the calling thread: 0 on success, 1 when not started. */
ZIVRA_CLIENT_API uint32_t ZivraClientSendRequest(uint32_t request, void* param, uint32_t size);
ZIVRA_CLIENT_API bool ZivraClientIsStarted(void);

/* One log line in "AppGuiUser" / "AppGui" (level as the core's log levels). */
ZIVRA_CLIENT_API void ZivraClientLogGuiUser(int level, const char* file, int line, const char* function,
                                            const char* text);
ZIVRA_CLIENT_API void ZivraClientLogGui(int level, const char* file, int line, const char* function,
                                        const char* text);
/* True when a line of the level in "AppGui" would be written (some log listener takes it), so
 * that the caller formats only such lines; false for a level out of range. Any thread. */
ZIVRA_CLIENT_API bool ZivraClientIsLogGuiOn(int level);

/* The compiled-in tag, at most min(length, 32) bytes (terminated when it fits). */
ZIVRA_CLIENT_API void ZivraClientGetClientTag(char* buffer, uint32_t length);
/* The build tag, at most 32 bytes. */
ZIVRA_CLIENT_API void ZivraClientGetVersionTag(char* buffer);
/* The product name, at most 24 bytes. */
ZIVRA_CLIENT_API void ZivraClientGetProductName(char* buffer);
ZIVRA_CLIENT_API bool ZivraClientGetLogObfuscation(void);
/* Mode 1 obfuscates user names in the log, anything else does not; false when uninitialised. */
ZIVRA_CLIENT_API bool ZivraClientSetLogObfuscation(int mode);
/* Number of log files kept, the current one included. Both names do the same. */
ZIVRA_CLIENT_API void ZivraClientSetLogFileCount(uint32_t count);
ZIVRA_CLIENT_API void ZivraClientSetMaxLogFiles(uint32_t count);
/* The recommended-device policy flags, each stored as 0 or 1. */
ZIVRA_CLIENT_API void ZivraClientDeviceSelectionSetFlags(int first, int second);

/* Plug-in hooks (the GUI's calling order: create, initialise, start, load ... stop, client stop,
 * uninitialise, destroy). */
/* Asked for a plug-in file that is not safely installed (not a regular file owned by the user or
 * root, or writable by group or others): true loads it anyway. */
typedef bool (*ZivraClientPlugInApproveFunc)(void* data, const char* question, const char* path);
ZIVRA_CLIENT_API bool ZivraClientPlugInHooksCreate(uint32_t argument);
/* Installs (or with null removes) the question for unsafely installed plug-ins. */
ZIVRA_CLIENT_API void ZivraClientPlugInHooksSetApprover(ZivraClientPlugInApproveFunc approve, void* data);
/* Loads the plug-ins listed in directory + "ZivraClient.ini" (directory ends with '/'); question
 * is the text passed to the approver. */
ZIVRA_CLIENT_API void ZivraClientPlugInHooksLoad(const char* directory, const char* question);
ZIVRA_CLIENT_API void ZivraClientPlugInHooksPostEvent(uint32_t event, ZivraVoidPtr data, ZivraUint size,
                                                      ZivraVoidPtr extra);
ZIVRA_CLIENT_API void ZivraClientPlugInHooksStop(void);
ZIVRA_CLIENT_API bool ZivraClientPlugInHooksDestroy(void);

/* Operating-system code (13 on this platform). */
ZIVRA_CLIENT_API uint32_t ZivraClientMachineInformationGetOsVersion(void);
/* Manufacturer " - " model in at most 24 bytes; false when length < 24. */
ZIVRA_CLIENT_API bool ZivraClientMachineInformationGetSystsemModel(char* buffer, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif

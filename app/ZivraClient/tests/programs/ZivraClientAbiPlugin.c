/* A device plug-in written in C from the interface's own tables, without the project's headers:
 * its objects are tables of four function pointers in slot order, each taking the object first.
 * On OUT event 999998 it reads the configuration (request 100100, 26660 bytes) and keeps the
 * values at the tables' offsets, posts IN 1400 with a 524-byte camera-control record, and logs
 * from a thread of its own. The test reads what it saw through the ZivraAbiPlugin* exports. */
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Builds a plug-in object whose first member is a function table, and lets the host drive it
   through that table. PostEvent records what arrives and, on the trigger event, runs Act, which
   calls back into the host through the host's own table before PostEvent returns. Results go into
   file-level statics rather than the object, so the exports can still read them after Destroy;
   nothing resets them, so a second instance in the same loaded library adds to the first one's
   record. */
#define EXPORT __attribute__((visibility("default")))

struct Host;
typedef struct HostTable
{
    /* Member order is the contract: a call picks its function by position, so moving or removing
       an entry redirects the ones after it. The third entry is never called here, but it keeps log
       at slot 3. */
    uint32_t (*sendRequest)(struct Host* self, uint32_t request, void* buffer, uint32_t size); /* slot 0 */
    bool (*sendEvent)(struct Host* self, uint32_t event, const void* data, uint32_t size);     /* slot 1 */
    void (*third)(struct Host* self);                                                         /* slot 2 */
    void (*log)(struct Host* self, int level, const char* file, int line, const char* function,
                const char* text);                                                            /* slot 3 */
} HostTable;
typedef struct Host
{
    const HostTable* table;
} Host;

struct Plugin;
typedef struct PluginTable
{
    void (*destroy)(struct Plugin* self);                                                  /* slot 0 */
    bool (*postEvent)(struct Plugin* self, int32_t event, void* data, int32_t size, int32_t extra); /* 1 */
    void (*stop)(struct Plugin* self);                                                     /* slot 2 */
    const char* (*getVersion)(struct Plugin* self);                                        /* slot 3 */
} PluginTable;
typedef struct Plugin
{
    const PluginTable* table;
    Host* host;
} Plugin;

/* Both tables have functions returning bool, so its size is part of the binary interface; a
   mismatch stops the build. */
_Static_assert(sizeof(bool) == 1, "bool is one byte");

enum
{
    kConfigurationSize = 26660,
    kCameraNames = 15408,
    kCameraCount = 23088,
    kSelectedCamera = 23092,
    kFeccEndpoint = 23096,
    kControlSize = 524,
};

static uint32_t g_events[512];
static uint32_t g_sizes[512];
static int g_nullData[512];
static int g_count;
static int g_stopped;
static int g_afterStop;
/* The starting values mark "never happened": they differ from the 0 that means a successful
   request, and g_eventResult stays -1 until sendEvent has returned 0 or 1. */
static uint32_t g_requestResult = 0xFFFFFFFFu;
static int32_t g_cameraCount = -100, g_selectedCamera = -100, g_fecc = -100;
static char g_firstCamera[129];
static int g_eventResult = -1;
static int g_threadLogged;

static void* LogFromThread(void* argument)
{
    Plugin* plugin = (Plugin*)argument;
    plugin->host->table->log(plugin->host, 3, __FILE__, __LINE__, __func__, "abi plugin: a line from its own thread");
    g_threadLogged = 1;
    return NULL;
}

/* Runs on the thread that delivered the event. If the allocation fails it returns early, leaving
   the request, event and thread results at their starting values. */
static void Act(Plugin* plugin)
{
    uint8_t* configuration = (uint8_t*)calloc(1, kConfigurationSize);
    if (!configuration)
        return;
    g_requestResult = plugin->host->table->sendRequest(plugin->host, 100100, configuration, kConfigurationSize);
    if (g_requestResult == 0)
    {
        memcpy(&g_cameraCount, configuration + kCameraCount, 4);
        memcpy(&g_selectedCamera, configuration + kSelectedCamera, 4);
        memcpy(&g_fecc, configuration + kFeccEndpoint, 4);
        memcpy(g_firstCamera, configuration + kCameraNames, 128);
        /* The copy takes 128 bytes whether or not they hold a terminator; the 129th byte
           guarantees one. */
        g_firstCamera[128] = 0;
    }
    free(configuration);

    uint8_t control[kControlSize];
    uint32_t command = 7;
    memset(control, 0, sizeof(control));
    memcpy(control + 260, &command, 4);
    memcpy(control + 264, "Custom", 7);
    /* The length counts the terminator: 14 characters plus 1, filling bytes 392 to 406. */
    memcpy(control + 392, "81 01 06 04 ff", 15);
    g_eventResult = plugin->host->table->sendEvent(plugin->host, 1400, control, sizeof(control)) ? 1 : 0;

    pthread_t thread;
    /* Joining keeps plugin alive for the thread and ensures g_threadLogged is set before the event
       call returns. */
    if (pthread_create(&thread, NULL, LogFromThread, plugin) == 0)
        pthread_join(thread, NULL);
}

static void Destroy(Plugin* self)
{
    free(self);
}

static bool PostEvent(Plugin* self, int32_t event, void* data, int32_t size, int32_t extra)
{
    (void)extra;
    if (g_stopped)
        g_afterStop = 1;
    /* Beyond 512 events recording stops, but the trigger below still works. The entry is stored
       before Act runs, so the trigger itself is in the record. */
    if (g_count < 512)
    {
        g_events[g_count] = (uint32_t)event;
        g_sizes[g_count] = (uint32_t)size;
        g_nullData[g_count] = data == NULL;
        ++g_count;
    }
    if (event == 999998)
        Act(self);
    return false;
}

static void Stop(Plugin* self)
{
    (void)self;
    g_stopped = 1;
}

static const char* GetVersion(Plugin* self)
{
    (void)self;
    return "abi-c11";
}

static const PluginTable kTable = {Destroy, PostEvent, Stop, GetVersion};

EXPORT Plugin* PtcServerCreateIrpClassInstance(Host* host)
{
    Plugin* plugin = (Plugin*)calloc(1, sizeof(Plugin));
    if (!plugin)
        return NULL;
    plugin->table = &kTable;
    /* The host is borrowed: Destroy frees only the plug-in, so the host must outlive every event
       posted to it. */
    plugin->host = host;
    return plugin;
}

EXPORT int ZivraAbiPluginCount(void) { return g_count; }
/* Valid indexes run from 0 to ZivraAbiPluginCount() - 1. */
EXPORT uint32_t ZivraAbiPluginEvent(int i, uint32_t* size, int* nullData)
{
    *size = g_sizes[i];
    *nullData = g_nullData[i];
    return g_events[i];
}
EXPORT int ZivraAbiPluginAfterStop(void) { return g_afterStop; }
EXPORT uint32_t ZivraAbiPluginRequestResult(void) { return g_requestResult; }
EXPORT void ZivraAbiPluginCameras(int32_t* count, int32_t* selected, int32_t* fecc, const char** first)
{
    *count = g_cameraCount;
    *selected = g_selectedCamera;
    *fecc = g_fecc;
    *first = g_firstCamera;
}
EXPORT int ZivraAbiPluginEventResult(void) { return g_eventResult; }
EXPORT int ZivraAbiPluginThreadLogged(void) { return g_threadLogged; }

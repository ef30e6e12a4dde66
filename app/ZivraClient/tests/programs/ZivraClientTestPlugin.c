/* A device plug-in written in C against the plug-in header only: it records the OUT events it
 * gets, and on event 999999 calls the host's sendEvent (IN 200) and sendRequest back. The test
 * reads its records through the extra ZivraTestPlugin* exports. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZivraClientPlugin.h"

/* Records the host's calls in file-wide arrays and flags instead of in the plug-in instance, so
   the exported readers need no instance pointer and still answer after Destroy has freed it. The
   host gets the instance and its function table from the creation export, and later calls arrive
   through that table. The records start empty when the library is loaded and are not reset when
   another instance is created. */
#define TEST_PLUGIN_TRIGGER 999999u
#define TEST_PLUGIN_MAX_EVENTS 256

#define EXPORT __attribute__((visibility("default")))

typedef struct TestPlugin
{
    /* Must stay the first member: PostEvent casts the base pointer back to TestPlugin, and Destroy
       frees the whole allocation through it. */
    ZivraClientPlugin base;
    ZivraClientPluginHost* host;
} TestPlugin;

static uint32_t g_events[TEST_PLUGIN_MAX_EVENTS];
static const void* g_data[TEST_PLUGIN_MAX_EVENTS];
static uint32_t g_sizes[TEST_PLUGIN_MAX_EVENTS];
/* Taken during the call, because g_data keeps only the address and the record behind it may be
   gone afterwards. */
static uint8_t g_firstBytes[TEST_PLUGIN_MAX_EVENTS];
static int g_count;
static int g_stopped;
/* -1 until the trigger event arrives, then 1 or 0 for what sendEvent returned. */
static int g_eventResult = -1;
static uint32_t g_requestResult = 0xFFFFFFFFu;

static void Destroy(ZivraClientPlugin* self)
{
    free(self);
}

static bool PostEvent(ZivraClientPlugin* self, uint32_t event, void* data, uint32_t size, void* extra)
{
    TestPlugin* plugin = (TestPlugin*)self;
    (void)extra;
    /* From the 257th event on nothing is stored and the count stays at 256, but the trigger below
       still works. */
    if (g_count < TEST_PLUGIN_MAX_EVENTS)
    {
        g_events[g_count] = event;
        g_data[g_count] = data;
        g_sizes[g_count] = size;
        g_firstBytes[g_count] = data && size ? *(const uint8_t*)data : 0;
        ++g_count;
    }
    if (event == TEST_PLUGIN_TRIGGER)
    {
        uint32_t buffer[4] = {0};
        g_eventResult = plugin->host->table->sendEvent(plugin->host, 200, NULL, 0) ? 1 : 0;
        g_requestResult = plugin->host->table->sendRequest(plugin->host, 100000, buffer, sizeof(buffer));
        plugin->host->table->log(plugin->host, 4, __FILE__, __LINE__, __func__, "test plugin called the host");
    }
    return true;
}

static void Stop(ZivraClientPlugin* self)
{
    (void)self;
    g_stopped = 1;
}

static const char* GetVersion(ZivraClientPlugin* self)
{
    (void)self;
    return "1.0-test";
}

/* Filled by position, so the order must match the members of ZivraClientPluginTable. */
static const ZivraClientPluginTable kTable = {Destroy, PostEvent, Stop, GetVersion};

#ifdef ZIVRA_TEST_PLUGIN_INTERFACE_VERSION
EXPORT const uint32_t ZivraClientPluginInterfaceVersion = ZIVRA_TEST_PLUGIN_INTERFACE_VERSION;
#else
ZIVRA_CLIENT_PLUGIN_DECLARE_INTERFACE_VERSION;
#endif

#ifndef ZIVRA_TEST_PLUGIN_NO_EXPORT
EXPORT ZivraClientPlugin* PtcServerCreateIrpClassInstance(ZivraClientPluginHost* host)
{
    TestPlugin* plugin = (TestPlugin*)calloc(1, sizeof(TestPlugin));
    if (!plugin)
        return NULL;
    plugin->base.table = &kTable;
    plugin->host = host;
    return &plugin->base;
}
#else
EXPORT const ZivraClientPluginTable* ZivraTestPluginTable(void)
{
    return &kTable;
}
#endif

EXPORT int ZivraTestPluginEventCount(void)
{
    return g_count;
}

EXPORT uint32_t ZivraTestPluginEvent(int index, const void** data, uint32_t* size, uint8_t* firstByte)
{
    *data = g_data[index];
    *size = g_sizes[index];
    *firstByte = g_firstBytes[index];
    return g_events[index];
}

EXPORT int ZivraTestPluginStopped(void)
{
    return g_stopped;
}

EXPORT int ZivraTestPluginEventResult(void)
{
    return g_eventResult;
}

EXPORT uint32_t ZivraTestPluginRequestResult(void)
{
    return g_requestResult;
}

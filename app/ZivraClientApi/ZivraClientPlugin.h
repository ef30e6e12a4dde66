/* ZivraClientPlugin: the device plug-in interface. A plug-in is a shared library that exports
 *
 *     ZivraClientPlugin* PtcServerCreateIrpClassInstance(ZivraClientPluginHost* host);
 *
 * with C linkage. The host calls it once after loading the library and gets the plug-in's owner
 * object (null refuses the load). Both objects are C tables of function pointers, each entry
 * taking its object first, in a fixed slot order:
 *
 *   plug-in: 0 destroy, 1 PostEvent, 2 Stop, 3 GetVersion
 *   host:    0 sendRequest, 1 sendEvent, 2 reserved, 3 log
 *
 * The host posts every OUT event it distributes to PostEvent (the data is valid only during the
 * call), calls Stop once at shutdown, then destroy, then unloads the library. The plug-in may
 * call the host from any of its threads until Stop returns.
 *
 * A plug-in also says which form of these tables it was built for by exporting, beside the create
 * function,
 *
 *     const uint32_t ZivraClientPluginInterfaceVersion;   (ZIVRA_CLIENT_PLUGIN_INTERFACE_VERSION)
 *
 * (ZIVRA_CLIENT_PLUGIN_DECLARE_INTERFACE_VERSION writes it). The host refuses, before calling the
 * create function, a plug-in whose value is another version than its own; a plug-in without it
 * was built before the value existed and is taken for version 1, these four slots.
 *
 * For C++ the optional wrappers below declare exactly these four virtuals and no virtual
 * destructor (a virtual destructor would take two slots under the Itanium ABI), so a class
 * derived from them has the same layout as the C tables. */
#ifndef ZIVRA_CLIENT_PLUGIN_H
#define ZIVRA_CLIENT_PLUGIN_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZivraClientPlugin ZivraClientPlugin;
typedef struct ZivraClientPluginHost ZivraClientPluginHost;

typedef struct ZivraClientPluginTable
{
    /* 0: frees the object; the host calls it after Stop and before unloading. */
    void (*destroy)(ZivraClientPlugin* self);
    /* 1: one OUT event (number, record or null, size, extra word of the poster). */
    bool (*PostEvent)(ZivraClientPlugin* self, uint32_t event, void* data, uint32_t size, void* extra);
    /* 2: ends the plug-in's activity; no host call may follow. */
    void (*Stop)(ZivraClientPlugin* self);
    /* 3: the plug-in's version text (owned by the plug-in). */
    const char* (*GetVersion)(ZivraClientPlugin* self);
} ZivraClientPluginTable;

struct ZivraClientPlugin
{
    const ZivraClientPluginTable* table;
};

typedef struct ZivraClientPluginHostTable
{
    /* 0: a synchronous request, as ZivraClientSendRequest (0 = success). */
    uint32_t (*sendRequest)(ZivraClientPluginHost* self, uint32_t request, void* buffer, uint32_t size);
    /* 1: an IN event, as ZivraClientSendEvent. */
    bool (*sendEvent)(ZivraClientPluginHost* self, uint32_t event, const void* data, uint32_t size);
    /* 2: not used; never null. */
    void (*reserved)(ZivraClientPluginHost* self);
    /* 3: one line in the client's log, category "ClientPlugins". */
    void (*log)(ZivraClientPluginHost* self, int level, const char* file, int line, const char* function,
                const char* text);
} ZivraClientPluginHostTable;

struct ZivraClientPluginHost
{
    const ZivraClientPluginHostTable* table;
};

/* The export that makes a plug-in library's object. */
typedef ZivraClientPlugin* (*ZivraClientPluginCreateFunc)(ZivraClientPluginHost* host);
#define ZIVRA_CLIENT_PLUGIN_CREATE_SYMBOL "PtcServerCreateIrpClassInstance"

/* The form of the tables above; raised whenever a slot is added, removed or changes meaning. */
#define ZIVRA_CLIENT_PLUGIN_INTERFACE_VERSION 1u
#define ZIVRA_CLIENT_PLUGIN_INTERFACE_VERSION_SYMBOL "ZivraClientPluginInterfaceVersion"
/* Defines the exported version value in one source file of a plug-in (C or C++). */
#ifdef __cplusplus
#define ZIVRA_CLIENT_PLUGIN_DECLARE_INTERFACE_VERSION                                                  \
    extern "C" __attribute__((visibility("default"))) const uint32_t ZivraClientPluginInterfaceVersion = \
        ZIVRA_CLIENT_PLUGIN_INTERFACE_VERSION
#else
#define ZIVRA_CLIENT_PLUGIN_DECLARE_INTERFACE_VERSION                                                  \
    __attribute__((visibility("default"))) const uint32_t ZivraClientPluginInterfaceVersion =            \
        ZIVRA_CLIENT_PLUGIN_INTERFACE_VERSION
#endif

#ifdef __cplusplus
}

/* C++ form of the plug-in object: derive, implement the four members, and return the object from
 * the export with reinterpret_cast<ZivraClientPlugin*>. Destroy deletes the object itself. */
class ZivraClientPluginObject
{
public:
    virtual void Destroy() = 0;
    virtual bool PostEvent(uint32_t event, void* data, uint32_t size, void* extra) = 0;
    virtual void Stop() = 0;
    virtual const char* GetVersion() = 0;

protected:
    ~ZivraClientPluginObject() = default;
};

/* C++ view of the host object given to the export (reinterpret_cast from ZivraClientPluginHost*). */
class ZivraClientPluginHostObject
{
public:
    virtual uint32_t sendRequest(uint32_t request, void* buffer, uint32_t size) = 0;
    virtual bool sendEvent(uint32_t event, const void* data, uint32_t size) = 0;
    virtual void reserved() = 0;
    virtual void log(int level, const char* file, int line, const char* function, const char* text) = 0;

protected:
    ~ZivraClientPluginHostObject() = default;
};
#endif

#endif

// The plug-in library's exports: the create function and the interface version it was built for.
#include <new>

#include "CustomPluginOwner.h"

extern "C" __attribute__((visibility("default"))) ZivraClientPlugin*
PtcServerCreateIrpClassInstance(ZivraClientPluginHost* host)
{
    CustomPluginOwner* owner = new (std::nothrow) CustomPluginOwner(host);
    return reinterpret_cast<ZivraClientPlugin*>(static_cast<ZivraClientPluginObject*>(owner));
}

ZIVRA_CLIENT_PLUGIN_DECLARE_INTERFACE_VERSION;

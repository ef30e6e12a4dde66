// The plug-in library's one export.
#include <new>

#include "CustomPluginOwner.h"

extern "C" __attribute__((visibility("default"))) ZivraClientPlugin*
PtcServerCreateIrpClassInstance(ZivraClientPluginHost* host)
{
    CustomPluginOwner* owner = new (std::nothrow) CustomPluginOwner(host);
    return reinterpret_cast<ZivraClientPlugin*>(static_cast<ZivraClientPluginObject*>(owner));
}

// What the web-proxy facility's files share.
#pragma once

#include <gio/gio.h>

// GNOME's proxy settings (g_object_unref when done), null when the schema or its keys are
// not installed.
GSettings* PlatformWebProxyOpenGnomeProxySettings();
// True while the memory back end is selected.
bool PlatformWebProxyUsesMemory();

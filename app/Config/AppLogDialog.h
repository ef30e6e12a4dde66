// AppLogDialog: the "Logging" window behind AppLogSettingsShowDialog. Installing puts its hook
// in place; the first request builds the log-settings window for the listener it is asked
// about (the file listener), and every request shows it (nothing when it is open already).
#pragma once

#include "Os/KemAllocator.h"

// Sets the log settings' dialog hook; the window is built with allocator on first use.
void AppLogDialogInstall(KemAllocator* allocator);
// Removes the hook, closes the window and waits for its thread, and frees it.
void AppLogDialogUninstall();

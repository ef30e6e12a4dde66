// What the library's own parts and its in-process tests reach behind the public entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"

struct AppLogic;

// The client state (0 uninitialised, 1 initialised, 2 starting, 3 started, 4 stopping).
int32_t ZivraClientGetState();
// The allocator the next start uses (null: the default one), for fault injection.
void ZivraClientSetAllocatorForTesting(KemAllocator* allocator);
// Whether the local helper server runs.
bool ZivraClientHasHelperServer();
// The one application-logic record.
AppLogic* ZivraClientGetLogic();
// The folder that holds the log files ("" until initialised; ends with '/').
const char* ZivraClientGetLogFolder();
const char* ZivraClientGetBuildTag();

// ---- endpoint identity ----
// HMAC-SHA-256 of the machine identifier (root + "/etc/machine-id") keyed with the user id and a
// fixed label, as 32 lower-case hex characters. False when the machine identifier is unreadable
// (the identifier is then made from the user id alone).
bool ZivraClientMakeEndpointId(const char* root, uint32_t userId, char* out, size_t size);
// The hardware address of the first non-loopback adapter with a non-zero address, as
// "XX-XX-XX-XX-XX-XX"; empty when there is none.
void ZivraClientMakeMachineAddress(char* out, size_t size);

// ---- machine information ----
// The root the readers below prefix to "/sys/..." and "/etc/..." ("" is the real system).
void ZivraClientMachineInformationSetRoot(const char* root);
// Operating-system version text: uname's system, release and machine, and the PRETTY_NAME of
// root + "/etc/os-release" when there is one.
std::string ZivraClientMachineInformationGetVersionText();

// ---- plug-ins ----
// Reads [Plugins] PluginList of directory + "ZivraClient.ini" into out (empty on any failure,
// logged at INFO in "ClientPlugins").
void getPluginList(std::string& out, const std::string& directory);
// Splits the list at every ';' (empty names dropped).
std::vector<std::string> EventDistributorSplitList(const std::string& list);
// Whether a list entry is a bare file name: not empty, no '/', not starting with '.'.
bool EventDistributorIsBareName(const std::string& name);
// The folder plug-ins are loaded from (ends with '/').
std::string EventDistributorPluginFolder();
// Replaces the plug-in folder (tests); empty restores the default.
void EventDistributorSetPluginFolder(const std::string& folder);
// Number of loaded plug-ins.
size_t EventDistributorGetPluginCount();

int ClientPluginsLogCategory();

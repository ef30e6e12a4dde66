// InstallHelperProcess: ends a running installed program by name, for the install helper.
// Only a process whose executable lies directly inside the installation folder counts:
// the helper runs as root under dpkg, and a name alone is something any user can choose.
#pragma once

#include <cstddef>

// The folder the package installs the programs into (with the closing slash).
#define INSTALL_HELPER_INSTALL_FOLDER "/usr/lib/zivradesktop/"
// Longest program name accepted.
#define INSTALL_HELPER_NAME_MAX 260

// Result codes of InstallHelperKillProcByName.
enum
{
    INSTALL_HELPER_KILLED = 0,
    INSTALL_HELPER_KILL_FAILED = 602,   // the signal could not be sent
    INSTALL_HELPER_NOT_RUNNING = 603,   // no installed program of that name runs
    INSTALL_HELPER_KILL_REFUSED = 604,  // the system refused the signal (not permitted)
    INSTALL_HELPER_BAD_NAME = 632,      // the name is empty or longer than 260 characters
    INSTALL_HELPER_NO_PROCESSES = 701,  // the process list could not be read
};

// True when exePath (as /proc/<pid>/exe reads, perhaps with the kernel's " (deleted)" after
// an upgrade replaced the file) names a file directly inside folder (ending in '/') whose
// base name, upper-cased byte by byte, equals upperName.
bool InstallHelperIsInstalledProgram(const char* exePath, const char* folder, const char* upperName);

// Walks the processes under procRoot ("/proc") in process-id order and ends the first one
// that runs the program name from folder, with SIGKILL. Returns one of the codes above.
int InstallHelperKillProcByNameIn(const char* name, const char* procRoot, const char* folder);

// The same for the installed programs: "/proc" and INSTALL_HELPER_INSTALL_FOLDER.
int InstallHelperKillProcByName(const char* name);

// True when a process that runs the program name from folder holds a UDP socket bound to
// the local port, as procRoot ("/proc") shows it: net/udp and net/udp6 give the socket's
// inode, the processes' fd folders whose it is. Only such a program is asked to quit: any
// other program of any user may listen on that port (a developer's build among them).
bool InstallHelperPortHeldByProgramIn(unsigned port, const char* name, const char* procRoot, const char* folder);
bool InstallHelperPortHeldByProgram(unsigned port, const char* name);

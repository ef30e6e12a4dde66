// Serial lines (USB serial adapters and pseudo-terminals) through termios, the adapters' stable
// names under /dev/serial/by-id, and a monotonic wait for the pollers that drive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens an existing serial device for reading and writing, for this process alone (TIOCEXCL:
// a second open by anyone but root fails with EBUSY). A descriptor, or -1 with errno set.
int PlatformSerialOpen(const char* path);
// Raw 8N1 at the given baud rate (9600, 19200, 38400, 57600 or 115200): no parity, one stop
// bit, no hardware or software flow control, no character translation, DTR and RTS cleared.
// readTimeoutDs is the read time-out in tenths of a second (0: a read returns at once). False
// when the line refuses the settings (errno set); clearing DTR and RTS on a line without modem
// signals (a pseudo-terminal) is not a failure.
bool PlatformSerialConfigure(int fd, uint32_t baud, uint8_t readTimeoutDs);
// Changes only the read time-out; false when the line refuses it.
bool PlatformSerialSetReadTimeout(int fd, uint8_t readTimeoutDs);
// Writes every byte (retrying short writes and EINTR); false on an error.
bool PlatformSerialWrite(int fd, const uint8_t* bytes, size_t size);
void PlatformSerialClose(int fd);
// The first link, in name order, of a USB serial adapter (a name beginning "usb-") in the
// folder (normally /dev/serial/by-id), as a full path; empty when there is none.
std::string PlatformSerialFirstUsbAdapter(const char* folder = "/dev/serial/by-id");

// The monotonic clock in nanoseconds, and a wait until a point of it (clock_nanosleep with an
// absolute deadline, so a late wake does not shift the next period). False on an error.
uint64_t PlatformSerialMonotonicNs();
bool PlatformSerialSleepUntil(uint64_t monotonicNs);

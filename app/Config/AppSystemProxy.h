// The operating system's proxy settings as the configuration reads them (platform
// webproxy's PlatformSystemProxy): the fixed proxy server's address and port, the script
// URL, the bypass list and the connection flags. Every text goes into the caller's buffer,
// so threads reading at once never share one.
#pragma once

#include <cstdint>

// The address / port part of the fixed proxy server: after the first "http=" when there is
// one, up to the first ';' when a ':' follows; the empty text when there is none. Each
// returns the length of its whole part; the buffer holds at most 255 characters of it.
uint32_t SystemWebProxyAddress(char* buffer, uint32_t size);
uint32_t SystemWebProxyPort(char* buffer, uint32_t size);
// The automatic configuration script URL (at most 255 characters; a longer one is refused
// and gives the empty text).
uint32_t SystemWebProxyConfigScriptUrl(char* buffer, uint32_t size);
// The bypass list; false (buffer empty) when there is none or it is 2,048 bytes or more.
bool GetSystemWebProxyExceptionList(char* buffer, uint32_t size);
// ORs the system's bits into *bits: fixed proxy 0x100, script 0x80, detection 0x40.
bool SystemReadDefaultConnectionSettings(uint32_t* bits);

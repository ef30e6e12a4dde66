// KemUrl: the one reading of a URL's scheme, authority and rest that every part of the
// client uses, so that a check on an address (the helper's portal approval) and the
// connection made to it (the HTTP stack) can never see two different hosts in one text.
// A pure function over bytes; it allocates nothing and never reads past the given length.
//
// Form read: [scheme "://"] authority [rest], where the scheme is a letter followed by
// letters, digits, "+", "-" or "."; the authority runs to the first "/", "?" or "#" (or
// the end) and is [user-info "@"] host [":" port]; host is a name of letters, digits,
// "-", ".", "_" and "~", or an IPv6 literal in brackets (hex digits, ":" and "."); the
// user-info is whatever precedes the last "@". A text without "://" has no scheme and
// starts with its authority.
#pragma once

#include <cstdint>

struct KemUrlParts
{
    uint32_t schemeLength;    // bytes of the scheme before "://"; 0 when the text has none
    uint32_t authorityStart;  // offset of the authority (after "://", or 0)
    uint32_t authorityEnd;    // offset of the rest: the first "/", "?" or "#", or the length
    uint32_t hostStart;       // the host, without the brackets of an IPv6 literal
    uint32_t hostLength;
    uint32_t portStart;       // offset of the ":" before the port; authorityEnd when none
    int32_t port;             // 1 to 65535, or -1 when the authority names no port
    bool userInfo;            // the authority holds a user-info part before "@"
    bool ipv6;                // the host was written in brackets
};

// Splits text (length bytes, NUL bytes included as characters) into parts. False, with
// parts zeroed, when the text is no such URL: an empty or malformed host, a port that is
// not 1 to 65535 in decimal digits, a byte outside the forms above in the authority.
// A user-info part is not refused here: it is reported, and every caller that takes the
// URL as a server's address refuses it.
bool KemUrlSplit(const char* text, uint32_t length, KemUrlParts* parts);

// KemCsProxyInfo: what lies between the client and a conference server, as the
// conference-server managers consume it. Three optional parts, each absent when its
// address is null: a ZivraProxy tunnel, an HTTP web proxy and a reverse proxy (a second
// web-proxy hop). Strings are borrowed: the record and its strings only need to live
// during the manager's construction, which copies what it keeps.
#pragma once

#include <cstdint>

#include "Os/KemString.h"

struct KemCsZivraProxyInfo
{
    const KemString* address; // null: no ZivraProxy
    uint16_t port;
    uint8_t useTls;           // TLS hop to the proxy
    uint8_t useTls12Only;
    const KemString* caList;  // PEM file of trusted authorities; null: the system's store
};

struct KemCsWebProxyInfo
{
    const KemString* address; // null: no web proxy
    uint16_t port;
    uint8_t useTls;
    uint8_t useTls12Only;
    const KemString* authInfo; // "[domain\]user:password" or null (Negotiate only)
};

struct KemCsReverseProxyInfo
{
    const KemString* address; // null: no reverse proxy
    uint16_t port;
    uint8_t useTls;
    uint8_t useTls12Only;
    const KemString* caList;
    const KemString* authInfo;
};

struct KemCsProxyInfo
{
    KemCsZivraProxyInfo zivraProxy;
    KemCsWebProxyInfo webProxy;
    KemCsReverseProxyInfo reverseProxy;
};

// Clears every part (no proxy at all) and returns the record.
inline KemCsProxyInfo* KemCsProxyInfoConstruct(KemCsProxyInfo* info)
{
    *info = KemCsProxyInfo{};
    return info;
}

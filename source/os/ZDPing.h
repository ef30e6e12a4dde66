// Round-trip time to a host by ICMP echo. The call statistics ask one at every refresh of their
// text: a value of 0 or more is milliseconds, a negative one a failure (codes below).
//
// The socket is an ICMP datagram socket where net.ipv4.ping_group_range lets the user open one
// (the kernel then writes the identifier and the checksum, and filters the replies by the
// socket's identifier); else a raw ICMP socket, which needs CAP_NET_RAW. The program is given
// no capabilities, so the raw socket is the fallback of a system that closed the ping group.
//
// A ping is synchronous and blocks its caller at most the 1 s reply time-out; a ZDPing (and its
// copies, which share one state) is used by one thread at a time, which need not be the GUI's.
#pragma once

#include <QSharedPointer>
#include <QString>

class ZDPing
{
public:
    // Results of Ping() below 0.
    static constexpr double kSendFailed = -1;     // "sendto() returned error!"
    static constexpr double kWaitFailed = -2;     // "select() returned error!"
    static constexpr double kTimedOut = -3;       // "select() returned time out!"
    static constexpr double kReadFailed = -4;     // "recvfrom() returned error!"
    static constexpr double kStaleReply = -6;     // "recvfrom() returned packet lost!"
    static constexpr double kNoSocket = -7;       // not logged

    // No socket yet; every ping gives kNoSocket until SetHost.
    ZDPing();

    // host: an IPv4 address or name, possibly after a scheme of at most four letters and ":",
    // and followed by ":" and a port or by ";" and parameters ("sip:10.0.0.1:5060;transport=tcp").
    // Closes the socket of an earlier host and opens a new one. True when a socket is open
    // afterwards, also when the name could not be resolved (then every ping fails with
    // kSendFailed); false when no ICMP socket could be opened.
    bool SetHost(const QString& host);

    // One measurement: the round-trip time in whole milliseconds, or one of the codes above.
    // Only echo replies to this object's requests count; other ICMP datagrams that arrive within
    // the time-out are passed over. A reply to an earlier request gives kStaleReply, and the
    // pings after it send nothing and only drain replies until one times out.
    double Ping();

    // The host name SetHost takes out of a text (exposed for its tests).
    static QString HostName(const QString& text);

    // Whether the open socket is the datagram kind (false also without a socket).
    bool UsesDatagramSocket() const;

    class ZDPingPrivate;

private:
    QSharedPointer<ZDPingPrivate> d;
};

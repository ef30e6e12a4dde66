#include "ZDPing.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "source/shell/ZDLog.h"

namespace {

constexpr int kPacketSize = 49;
constexpr int kReplyBufferSize = 325;
constexpr int kTimeStampOffset = 9;  // in the ICMP message
constexpr int kFillOffset = 17;
constexpr int kTimeOutMs = 1000;
// A reply to a request this many or fewer requests back is ours but stale; an echo reply with
// any other identifier belongs to someone else's ping on the machine.
constexpr uint16_t kStaleWindow = 1024;

enum Once { kOnceClose, kOnceSocket, kOnceResolve, kOnceSend, kOnceWait, kOnceTimeOut, kOnceRead,
            kOnceStale, kOnceCount };

// RFC 1071 over the bytes as they stand: 16-bit words in the machine's order, an odd last byte
// as the low byte of a word whose high byte is 0.
uint16_t InternetChecksum(const unsigned char* bytes, int size)
{
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < size; i += 2) {
        uint16_t word;
        std::memcpy(&word, bytes + i, 2);
        sum += word;
    }
    if (i < size)
        sum += bytes[i];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

}  // namespace

class ZDPing::ZDPingPrivate
{
public:
    ~ZDPingPrivate()
    {
        if (socket >= 0)
            ::close(socket);
    }

    bool SetHost(const QString& host);
    double Ping();

    void LogOnce(Once which, const char* text)
    {
        if (logged[which])
            return;
        logged[which] = true;
        ZD_LOG(ZD_LOG_ERROR, QString::fromLatin1(text));
    }

    unsigned char packet[kPacketSize] = {};
    uint32_t identifierCounter = 0;
    uint32_t sequenceCounter = 0;
    int timeOutMs = kTimeOutMs;
    int socket = -1;
    bool datagram = false;
    bool resolved = false;
    sockaddr_in destination = {};
    sockaddr_in replySource = {};
    bool staleReply = false;
    bool logged[kOnceCount] = {};
    QElapsedTimer stopwatch;
};

QString ZDPing::HostName(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    const int colon = bytes.indexOf(':');
    const int start = (colon >= 0 && colon <= 4) ? colon + 1 : 0;
    int end = bytes.indexOf(':', start);
    if (end < 0) {
        end = bytes.indexOf(';');
        if (end < start)
            end = bytes.size();
    }
    return QString::fromLocal8Bit(bytes.mid(start, end - start));
}

bool ZDPing::ZDPingPrivate::SetHost(const QString& host)
{
    if (socket >= 0) {
        const int closing = socket;
        socket = -1;
        if (::close(closing) != 0) {
            LogOnce(kOnceClose, "closesocket() returned error!");
            return false;
        }
    }
    resolved = false;
    destination = {};
    const QByteArray name = HostName(host).toLocal8Bit();

    // The datagram kind where the ping group admits us, else the raw kind.
    datagram = true;
    socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socket < 0) {
        datagram = false;
        socket = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (socket < 0) {
        datagram = false;
        LogOnce(kOnceSocket, "socket() returned error! ");
        return false;
    }

    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (name.isEmpty() || ::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found) {
        LogOnce(kOnceResolve, "gethostbyname() returned error!");
        return true;
    }
    std::memcpy(&destination.sin_addr, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr,
                sizeof destination.sin_addr);
    ::freeaddrinfo(found);
    destination.sin_family = AF_INET;
    destination.sin_port = 0;
    resolved = true;
    timeOutMs = kTimeOutMs;
    staleReply = false;
    return true;
}

double ZDPing::ZDPingPrivate::Ping()
{
    if (socket < 0)
        return kNoSocket;

    std::memset(packet, 0, sizeof packet);
    packet[0] = 8;
    const uint16_t identifier = static_cast<uint16_t>(identifierCounter++);
    const uint16_t sequence = static_cast<uint16_t>(sequenceCounter++);
    std::memcpy(packet + 4, &identifier, 2);
    std::memcpy(packet + 6, &sequence, 2);
    std::memset(packet + kFillOffset, static_cast<unsigned char>(identifierCounter), kPacketSize - kFillOffset);
    const int64_t sent = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch();
    std::memcpy(packet + kTimeStampOffset, &sent, 8);
    const uint16_t checksum = InternetChecksum(packet, kPacketSize);
    std::memcpy(packet + 2, &checksum, 2);

    stopwatch.start();
    if (!staleReply) {
        // Without a resolved host there is nowhere to send: the zero address would reach this
        // machine and report a round trip for a host that does not exist.
        if (!resolved || ::sendto(socket, packet, kPacketSize, 0, reinterpret_cast<sockaddr*>(&destination),
                                  sizeof destination) != kPacketSize) {
            LogOnce(kOnceSend, "sendto() returned error!");
            return kSendFailed;
        }
    }

    for (;;) {
        const qint64 left = timeOutMs - stopwatch.elapsed();
        pollfd waiting = {socket, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&waiting, 1, static_cast<int>(left)) : 0;
        const qint64 elapsed = stopwatch.elapsed();
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            staleReply = false;
            LogOnce(kOnceWait, "select() returned error!");
            return kWaitFailed;
        }
        if (ready == 0) {
            staleReply = false;
            LogOnce(kOnceTimeOut, "select() returned time out!");
            return kTimedOut;
        }

        unsigned char reply[kReplyBufferSize];
        socklen_t sourceSize = sizeof replySource;
        const ssize_t got = ::recvfrom(socket, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&replySource),
                                       &sourceSize);
        if (got <= 0) {
            LogOnce(kOnceRead, "recvfrom() returned error!");
            return kReadFailed;
        }

        // The raw kind receives the IPv4 header in front, and every ICMP datagram of the
        // machine: our own requests on loopback, other programs' pings, errors.
        int header = 0;
        if (!datagram) {
            header = (reply[0] & 0x0f) * 4;
            if (header < 20)
                continue;
        }
        if (got < header + kTimeStampOffset + 8 || reply[header] != 0 || reply[header + 1] != 0)
            continue;
        uint16_t replyIdentifier, replySequence;
        std::memcpy(&replyIdentifier, reply + header + 4, 2);
        std::memcpy(&replySequence, reply + header + 6, 2);
        // The datagram kind's identifier is the kernel's (it delivers only ours); the raw kind
        // sends identifier and sequence alike.
        if (!datagram && replyIdentifier != replySequence)
            continue;
        const uint16_t back = static_cast<uint16_t>(sequence - replySequence);
        if (back > kStaleWindow || back >= sequenceCounter)
            continue;

        int64_t echoed;
        std::memcpy(&echoed, reply + header + kTimeStampOffset, 8);
        if (back == 0 && echoed == sent) {
            staleReply = false;
            return static_cast<double>(elapsed);
        }
        staleReply = true;
        LogOnce(kOnceStale, "recvfrom() returned packet lost!");
        return kStaleReply;
    }
}

ZDPing::ZDPing() : d(QSharedPointer<ZDPingPrivate>::create()) {}

bool ZDPing::SetHost(const QString& host)
{
    return d->SetHost(host);
}

double ZDPing::Ping()
{
    return d->Ping();
}

bool ZDPing::UsesDatagramSocket() const
{
    return d->socket >= 0 && d->datagram;
}
